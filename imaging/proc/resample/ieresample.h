#pragma once
// imaging/proc/resample/: kernel, fast, area, 1-bit and projective resampling.
//
// Resampling of image buffers: the kernel resampler with its eight kernels, the fast box-and-linear
// resampler, the 1-bit, projective and nearest resamplers, and the area-interpolating resampler.
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"

class TIEBaseBitmap;
class TIEBitmap;

// ---- kernels -------------------------------------------------------------------------------------

double SinC(double x);
double TriangleFilter(double x);
double HermiteFilter(double x);
double BellFilter(double x);
double SplineFilter(double x);
double Lanczos3Filter(double x);
double MitchellFilter(double x);
double NearestFilter(double x);
double LinearFilter(double x);

using TIEFilterProc = double (*)(double);
struct TIEResampleKernel {
  TIEFilterProc Filter;
  double Support;
};
// Kernel of a filter value 1 .. 8 (rfTriangle .. rfLinear); nullptr for every other filter.
const TIEResampleKernel* IEResampleKernel(TResampleFilter f);

// One weight of a destination column or row: the source position and its weight scaled by 256.
struct TContributor {
  int32_t pixel;
  int32_t weight;
};
struct TCList {
  int32_t n = 0;
  std::vector<TContributor> p;
};

// Scale of one axis as the kernel resampler computes it.
double IEKernelScale(int32_t SrcSize, int32_t DstSize);
// Weight lists of every destination position of one axis. With Clamp the mirrored position is also
// limited to 0 .. SrcSize - 1 (the column lists are; the row lists limit it when they are read).
std::vector<TCList> IEBuildContributors(int32_t SrcSize, int32_t DstSize, const TIEResampleKernel& k, bool Clamp);

// ---- sizes and entry points ---------------------------------------------------------------------

// Turns requested sizes into final sizes. Answers false (sizes unchanged) when both requested sizes
// are negative; then nothing must be resampled.
bool _IEAdjustResampleDimensions(int32_t& iTargetWidth, int32_t& iTargetHeight, int32_t iBitmapWidth,
                                 int32_t iBitmapHeight, bool bMaintainAspectRatio);

void _IEResampleIEBitmap(TIEBitmap* source, TIEBitmap* dest, TResampleFilter FilterType,
                         const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void _IEResampleIEBitmap2(TIEBitmap* sourceANDdest, TResampleFilter FilterType, int32_t NewWidth, int32_t NewHeight,
                          const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void _ResampleEx(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, TIEBitmap* SrcAlpha, TResampleFilter FilterType,
                 const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void _Resampleie8g(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter FilterType);
void _Resampleie16g(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter FilterType);
void _Resample1bitEx(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter FilterType);
void Resample1x1(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg);
void _IESetAlpha0Color(TIEBitmap* bitmap, TRGB cl);

// The filters that stood for the platform's scaler, done by the library's own resamplers: nearest,
// bilinear, bicubic and area averaging.
void IEWICResample(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, TIEBitmap* SrcAlpha, TResampleFilter FilterType,
                   const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);

// ---- fast, 1-bit, projective and nearest resampling ---------------------------------------------

void _ResampleLinearEx(TIEBaseBitmap* Src, TIEBaseBitmap* Dst, const TIEProgressEvent& fOnProgress = nullptr,
                       TObject* Sender = nullptr);
void _ResampleLinear8g(TIEBitmap* Src, TIEBitmap* Dst, const TIEProgressEvent& fOnProgress = nullptr,
                       TObject* Sender = nullptr);
void _ResampleLinear16g(TIEBitmap* Src, TIEBitmap* Dst, const TIEProgressEvent& fOnProgress = nullptr,
                        TObject* Sender = nullptr);
void _ResampleLinear1BitEx(TIEBitmap* Src, TIEBitmap* Dst, const TIEProgressEvent& fOnProgress = nullptr,
                           TObject* Sender = nullptr);
void _SubResample1bitFilteredEx(TIEBaseBitmap* src, int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2,
                                TIEBitmap* dst);
void _ResampleProject1Bit(TIEBitmap* OrigBmp, TIEBitmap* DestBmp, bool Negative,
                          const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void _ResampleProject24Bit(TIEBitmap* OrigBmp, TIEBitmap* DestBmp, bool Negative,
                           const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void _IEBmpStretchEx(TIEBaseBitmap* origBmp, TIEBaseBitmap* destBmp, const TIEProgressEvent& fOnProgress = nullptr,
                     TObject* Sender = nullptr);

// The quantizer's palette index of a colour (its GetRGBIndex); the 24 to 4 and 24 to 8 bit row
// conversions ask it.
using TIERGBIndexFunc = std::function<int32_t(const TRGB&)>;
int32_t _ConvertXBitsToYBits(uint8_t* Input, uint8_t* Output, uint16_t Xbits, uint16_t Ybits, uint16_t Width,
                             const TRGB* Palette, const TIERGBIndexFunc& Quantizer);

// ---- area-interpolating resampling ---------------------------------------------------------------

void _IEQResampleBytes(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, TIEBitmap* SrcAlpha, int32_t filter,
                       const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void _IEQResampleWords(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, int32_t filter,
                       const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
double Cubic(double dx, int32_t jm1, int32_t j, int32_t jp1, int32_t jp2, double min, double max);
void CopyAlpha(double* Dst, const uint8_t* Src, int32_t count);
void FillAlpha(double* Dst, int32_t count);
// Lengths of the pieces into which source and destination boundaries cut an axis (SrcSize + DstSize
// entries).
std::vector<double> IEQResamplePieces(int32_t SrcSize, int32_t DstSize);
