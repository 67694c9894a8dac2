#pragma once
// Separable Gaussian blur with 16-bit fixed-point integer taps, on 8-bit gray and 24-bit pictures.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TObject;

// Taps of a Gaussian, indexed -100 .. 100 through Real(i) and Int(i); Size is the half-width in use
// (1 .. 100), the taps beyond it being 0.
struct TIEGaussKernel {
  int32_t Size = 1;
  double RealWeights[201] = {};
  int32_t IntWeights[201] = {};
  double Real(int32_t i) const { return RealWeights[i + 100]; }
  int32_t Int(int32_t i) const { return IntWeights[i + 100]; }
};

void _IEMakeGaussKernel(TIEGaussKernel& Kernel, double Radius);

// Blur of one line of Count samples; samples before the first and beyond the last repeat the end ones.
void _IEBlurRow24Bit(const TIEGaussKernel& Kernel, const TRGB* Src, TRGB* Dst, int32_t Count);
void _IEBlurRow8Bit(const TIEGaussKernel& Kernel, const uint8_t* Src, uint8_t* Dst, int32_t Count);

// Blur of a whole ie8g or ie24RGB bitmap in place (rows first, then columns).
void _IEGBlur(TIEBitmap* bitmap, double radius, const TIEProgressEvent& fOnProgress = nullptr,
              TObject* Sender = nullptr);
// Blur of the inclusive rectangle (x1, y1)-(x2, y2) of an ie8g bitmap in place; the rectangle's edges
// act as the line ends.
void _IEGBlurRect8(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double radius);

// Margin that a soft shadow of this radius and offset needs.
int32_t IESoftShadowSize(double Radius, int32_t OffSetX, int32_t OffSetY);

namespace ieinternal {
// Bytes of row-blurred lines that each band keeps for a strip of columns, which sets the strips' width
// (at most the built-in budget). Tests lower it so that small pictures are cut into many strips;
// nothing else changes it.
extern std::atomic<size_t> IEGBlurRingBytes;
// Receives blurred bytes: Dst points at Bytes bytes of one row of the picture, Blurred at their blurred
// values. It may rewrite those bytes of the picture, no others.
using TIEBlurSink = std::function<void(uint8_t* Dst, const uint8_t* Blurred, size_t Bytes)>;
// _IEGBlur of the whole ie8g or ie24RGB picture, with its progress, but only the pixels of the rectangle
// (x1, y1)-(x2, y2) (exclusive ends) computed, handed to Sink piece by piece instead of stored. Nothing
// when radius <= 0 or the rectangle is empty within the picture.
void IEGBlurInto(TIEBitmap* bitmap, double radius, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 const TIEBlurSink& Sink, const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
}  // namespace ieinternal
