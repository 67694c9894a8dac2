#pragma once
// Small, heavily used primitives over the pixel formats and colour records: bit and channel counts,
// row lengths, colour construction and conversion, clamps, swaps, byte and bit order, progress records.
#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"
#include "platform/core/Colors.h"
#include "platform/core/Types.h"
#include "platform/graphics/Graphics.h"

// Pixel formats.
int IEPixelFormat2BitCount(TIEPixelFormat Format);
int IEPixelFormat2ChannelCount(TIEPixelFormat Format);
// Bytes of one row of Width pixels of BitCount bits, padded to Alignment bits (32 for DIB rows).
int64_t IEBitmapRowLen(int32_t Width, int32_t BitCount, int32_t Alignment);
void IEPixelFormatToBPSAndSPP(TIEPixelFormat Format, int& BitsPerSample, int& SamplesPerPixel);
void BitCountToBPSAndSPP(int BitCount, bool HasAlpha, int& BitsPerSample, int& SamplesPerPixel);
// Length of the run of 1 bits starting at the lowest set bit (searched among bits 0..30).
int _GetBitCount(uint32_t Mask);
// 1-based position of the lowest set bit; 0 when none.
int IEGetFirstSetBit(uint32_t Value);
// Bits needed for ColorCount colours (ceiling of log2); -1 for no colours.
int _NColToBitsPixel(int32_t ColorCount);

// Platform bitmap formats.
int IEVCLPixelFormat2BitCount(TPixelFormat Format);
// pf1bit gives ie1g, pf4bit and pf8bit ie8p, every other format (pf32bit too) ie24RGB.
TIEPixelFormat IEVCLPixelFormat2DuvarEzPixelFormat(TPixelFormat Format);
int64_t IEVCLPixelFormat2RowLen(int32_t Width, TPixelFormat Format);

// Colour construction and conversion.
inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }
inline TRGB48 CreateRGB48(uint16_t r, uint16_t g, uint16_t b) { return TRGB48{r, g, b}; }
inline TRGBA CreateRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return TRGBA{b, g, r, a}; }
inline TColor TRGB2TColor(const TRGB& rgb) { return rgb.r | (rgb.g << 8) | (rgb.b << 16); }
inline int32_t RGB2TColor(int32_t r, int32_t g, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(r) + static_cast<uint32_t>(g) * 256u +
                              static_cast<uint32_t>(b) * 65536u);
}
TRGB TColor2TRGB(TColor Color);
TRGBA TColor2TRGBA(TColor Color);
inline bool EqualRGB(const TRGB& x, const TRGB& y) { return x.r == y.r && x.g == y.g && x.b == y.b; }
TRGB IEAverageColor(const TRGB& x, const TRGB& y);
TColor IEAverageColor(TColor x, TColor y);
// "#RRGGBB" from the value's own bytes (system colours are not resolved).
std::string ColorToHex(TColor Color);
// Index of the first palette entry nearest to Color (squared distance); 0 for an empty palette.
int IEFindNearestColor(const TRGB& Color, const TRGB* Palette, int Count);
// A TRGB as a 32-bit key: blue + green * 256 + red * 65536.
inline uint32_t IERGBToKey(const TRGB& c) { return c.b | (c.g << 8) | (static_cast<uint32_t>(c.r) << 16); }

// Numeric helpers.
inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
inline double dmin(double a, double b) { return b >= a ? a : b; }
inline double dmax(double a, double b) { return b > a ? b : a; }
inline uint32_t dwmax(uint32_t a, uint32_t b) { return a > b ? a : b; }
inline uint64_t u64min(uint64_t a, uint64_t b) { return a < b ? a : b; }
inline int64_t i64min(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t i64max(int64_t a, int64_t b) { return a > b ? a : b; }
inline int32_t ilimit(int32_t v, int32_t low, int32_t high) {
  if (v <= low) return low;
  if (v < high) return v;
  return high;
}
// A wide sum clamped to a byte.
inline uint8_t IEClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// A value truncated toward zero into a byte; NaN gives 0.
inline uint8_t IEClampTruncByte(double v) {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<uint8_t>(v);
}
// Little-endian reads at any alignment.
inline uint16_t IEReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t IEReadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Pixels of a one-bit row, the leftmost in each byte's high bit.
inline bool IEGetBit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void IESetBit(uint8_t* row, int32_t x, bool on) {
  const uint8_t m = static_cast<uint8_t>(0x80u >> (x & 7));
  if (on)
    row[x >> 3] |= m;
  else
    row[x >> 3] &= static_cast<uint8_t>(~m);
}
inline int32_t blimit(int32_t v) { return v < 0 ? 0 : (v < 256 ? v : 255); }
inline int32_t wlimit(int32_t v) { return v < 0 ? 0 : (v < 65536 ? v : 65535); }
inline void iswap(int32_t& a, int32_t& b) { std::swap(a, b); }
inline void iedswap(double& a, double& b) { std::swap(a, b); }
inline void bswap(uint8_t& a, uint8_t& b) { std::swap(a, b); }
// Orders the corners so that (x1, y1) is the top-left one.
void OrdCor(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);
inline TIE2DPoint IE2DPoint(double X, double Y) { return TIE2DPoint{X, Y}; }
inline TIERectangle IERectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
  return TIERectangle{x, y, width, height};
}
inline TIERectangle IERectangle(const TRect& r) { return TIERectangle{r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top}; }
inline TRect IECreateRect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return TRect{left, top, right, bottom}; }

// Exchanges of two values (layers swap their properties through these).
inline void IESwap(int32_t& a, int32_t& b) { std::swap(a, b); }
inline void IESwap(double& a, double& b) { std::swap(a, b); }
inline void IESwap(bool& a, bool& b) { std::swap(a, b); }
inline void IESwap(TIELayerMagnification& a, TIELayerMagnification& b) { std::swap(a, b); }
inline void IESwap(TIERenderOperation& a, TIERenderOperation& b) { std::swap(a, b); }
template <typename T>
inline void IESwap(T*& a, T*& b) {
  std::swap(a, b);
}
inline void IESwap(TResampleFilter& a, TResampleFilter& b) { std::swap(a, b); }
inline void IESwap(String& a, String& b) { a.swap(b); }
inline void IESwap(TGUID& a, TGUID& b) { std::swap(a, b); }
inline void IESwap(TRGB& a, TRGB& b) { std::swap(a, b); }
inline void IESwap(std::vector<TRGB>& a, std::vector<TRGB>& b) { a.swap(b); }
inline void IESwap(TRect& a, TRect& b) { std::swap(a, b); }
inline void IESwap(TIEShape& a, TIEShape& b) { std::swap(a, b); }
inline void IESwap(TPoint& a, TPoint& b) { std::swap(a, b); }
// (TColor is the 32-bit integer overload.)
// Exchanges Charset, Color, Height, Name and Style through the setters; the fonts stay where they are.
void IESwap(TFont& a, TFont& b);

// Byte and bit order.
inline uint16_t IESwapWord(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t IESwapDWord(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t IESwapInt64(uint64_t v) { return __builtin_bswap64(v); }
void IEChangeEndiannessWordArray(uint16_t* Data, int64_t Count);
void IEChangeEndiannessDWordArray(uint32_t* Data, int64_t Count);
void ReverseBitsB(uint8_t& b);
void ReverseBits(uint32_t& v);

// Progress records. The operation that receives one sets val, tot, per1 and per2 itself.
TProgressRec ProgressRec(TObject* Sender, const TIEProgressEvent& OnProgress, bool& Aborting);
TProgressRec ProgressRec(TObject* Sender, const TIEProgressEvent& OnProgress, bool* Aborting);
TProgressRec NullProgressRec(bool& Aborting, bool Reset = true);
TProgressRec NullProgressRec(bool* Aborting, bool Reset = true);
