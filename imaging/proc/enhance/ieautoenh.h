#pragma once
// imaging/proc/enhance/: automatic enhancement: ACE, Retinex and luminance compression.
//
// One-call automatic enhancements of ie24RGB pictures: automatic colour equalisation (ACE) with a local
// lookup back to full size, sharpening near edges, multi-scale Retinex with colour restoration over
// recursive Gaussians, and two-stage luminance compression (Naka-Rushton) over recursive Gaussians with
// Triggs-Sdika ends. Every routine works on the whole bitmap in place; an empty bitmap, another format or
// a parameter that would divide by zero or take the logarithm of a non-positive number leaves it as it is.
#include <cstdint>
#include <memory>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TObject;

// ---- automatic colour equalisation and automatic sharpening ----
// Progress 0..49 over the subsampled rows, then 50..99 from the lookup.
void IEACE(TIEBitmap* bitmap, int32_t SubsampledSize, int32_t Slope, int32_t Cut, int32_t Neighbour,
           const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// Maps Bitmap through the pairs (SubOriginal value, SubFiltered value) found in the window of three
// subsampled rows and 2 Neighbour + 1 columns around each pixel, interpolating between the nearest pair
// below and above. Progress Trunc(y / H * ProgressMultiplier + ProgressOffset), on change.
void IELLLUT(TIEBitmap* SubOriginal, TIEBitmap* SubFiltered, TIEBitmap* Bitmap, int32_t Neighbour,
             const TIEProgressEvent& OnProgress, TObject* Sender, int32_t ProgressOffset, double ProgressMultiplier);
// Sharpens each pixel by up to Intensity / 10 against its neighbourhood, the more the nearer a
// Shen-Castan edge (found with Ratio = rate) is.
void IEAutoSharp(TIEBitmap* bitmap, int32_t Intensity, double rate, const TIEProgressEvent& OnProgress = {},
                 TObject* Sender = nullptr);

// ---- multi-scale Retinex ----
// Coefficients of the third-order recursive Gaussian of sigma (Young - van Vliet): gain B and feedback b.
void CalcCoef(float sigma, float& B, float b[3]);
// Blur of n samples of src (stride between samples) into dst (stride), mirrored ends; work holds 3 n. The
// recursion runs in double: at large sigmas the poles lie so near 1 that single precision drifts.
void GaussX(const float* src, float* dst, double* work, int32_t n, float B, const float b[3]);
void GaussY(const float* src, int64_t srcStride, float* dst, int64_t dstStride, double* work, int32_t n, float B,
            const float b[3]);
// Rows with GaussX into dst, then every column of dst in place with GaussY.
void DoGauss(const float* src, float* dst, int32_t width, int32_t height, float B, const float b[3]);
// ln v, or the logarithm of the smallest positive double (about -744.44) for v <= 0.
double IELN(double v);
// Mean and standard deviation of count values, in single precision.
void CalcMeanVar(const float* values, int64_t count, float& mean, float& deviation);
// The scales of IERetinex: ScaleCount values (at least one).
void IERetinexScales(int32_t ScaleCount, int32_t ScaleCurve, int32_t ScaleHigh, float* scales);
// Planes of W x H: 0..2 input (plus 1), 3..5 blurred, 6..8 output; with Luminance only 0, 3 and 6.
void MRSCR(float* planes, int32_t width, int32_t height, const float* scales, int32_t ScaleCount, bool Luminance,
           const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// ScaleCount 1 .. 65536.
void IERetinex(TIEBitmap* bitmap, int32_t ScaleCount, int32_t ScaleCurve, float Variance, int32_t ScaleHigh,
               bool Luminance, const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// ---- luminance enhancement ----
// The working record of one IELuminanceEnhancement call. filter: a3, a2, a1, B, a1, a2, a3.
struct TISCommonData {
  double filter[7] = {};
  double M[9] = {};
  double MeanLuminance2 = 0;
  TProgressRec pr;
};
// Every plane is an ie32f bitmap the size of its source.
std::unique_ptr<TIEBitmap> ISMakeLuminanceBitmap(TISCommonData& ctx, TIEBitmap* SourceBitmap);
void ISYvVfilterCoef(TISCommonData& ctx, double sigma);
void ISTriggsM(TISCommonData& ctx);
std::unique_ptr<TIEBitmap> ISGaussX(TISCommonData& ctx, TIEBitmap* SourceBitmap);
std::unique_ptr<TIEBitmap> ISGaussY(TISCommonData& ctx, TIEBitmap* SourceBitmap);
std::unique_ptr<TIEBitmap> ISNRprocess(TISCommonData& ctx, TIEBitmap* InputBitmap, TIEBitmap* X0Bitmap);
// LUT[i] = clamped Round(255 (i / 255)^(1 / AValue)).
void ISBuildLUT(double AValue, uint8_t LUT[256]);
std::unique_ptr<TIEBitmap> ISRestoreChrominance(TISCommonData& ctx, double Gamma, double Gamma2,
                                                TIEBitmap* SourceBitmap, TIEBitmap* LuminanceBitmap,
                                                TIEBitmap* NRBitmap);
// Gamma <= 0 or not finite changes nothing.
void IELuminanceEnhancement(TIEBitmap* Bitmap, double Gamma, int32_t Saturation,
                            const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
