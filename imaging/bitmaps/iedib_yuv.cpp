// Video frames in YUV layouts into 24-bit image buffers.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "imaging/bitmaps/iedib.h"
#include "imaging/util/iecolorspace.h"

namespace {

// Clamp tables of the integer conversion, indexed from the lowest reachable value of each channel.
constexpr int kRLo = -222, kRHi = 481, kGLo = -170, kGHi = 432, kBLo = -276, kBHi = 534;
// The bounds come from the extreme byte inputs of YUVInt. Red is lowest at Y = 0, V = 0, where
// (-4640 - 52352) / 256 gives -222, and highest at Y = V = 255, where 123293 / 256 gives 481. A
// change to the coefficients needs new bounds.
uint8_t gClampR[kRHi - kRLo + 1], gClampG[kGHi - kGLo + 1], gClampB[kBHi - kBLo + 1];
std::once_flag gClampsBuilt;

void BuildClamps() {
  auto fill = [](uint8_t* t, int lo, int hi) {
    for (int v = lo; v <= hi; ++v) t[v - lo] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  };
  fill(gClampR, kRLo, kRHi);
  fill(gClampG, kGLo, kGHi);
  fill(gClampB, kBLo, kBHi);
}

// Integer conversion (YUY2, NV12); the sums stay inside the tables for every byte input.
inline TRGB YUVInt(int Y, int U, int V) {
  // 4640 is 298 * 16 - 128: it removes the black level of 16 and adds half of 256 for rounding.
  // With neutral chroma, Y = 16 gives 128 / 256 = 0 and Y = 235 gives 65390 / 256 = 255.
  const int e = 298 * Y - 4640;
  const int u = U - 128, v = V - 128;
  TRGB c;
  // The division truncates towards zero, and the table bounds count on that. A right shift would
  // turn -56992 into -223, one place before the table's start.
  c.r = gClampR[(e + 409 * v) / 256 - kRLo];
  c.g = gClampG[(e - 100 * u - 208 * v) / 256 - kGLo];
  c.b = gClampB[(e + 516 * u) / 256 - kBLo];
  return c;
}

inline TRGB YUVFloat(int Y, int U, int V) {
  TRGB c;
  YUV2RGB(Y, U, V, c);
  return c;
}

// Number of groups of G pixels a row converts: those whose first column is below W - 1.
inline int64_t Groups(int64_t W, int64_t G) { return W >= 2 ? (W - 2) / G + 1 : 0; }

// Bytes a frame needs, computed in 64 bits (sizes come from outside).
size_t PackedSize(int64_t W, int64_t H, int64_t Px, int64_t Bytes) {
  // Rows follow each other without padding. Six columns in groups of four pixels and six bytes
  // make two groups, so 12 bytes a row.
  return W > 0 && H > 0 ? static_cast<size_t>(Groups(W, Px) * Bytes * H) : 0;
}
size_t PlanarSize(int64_t W, int64_t H, int64_t Sub) {
  // Chroma dimensions round down: a 5 x 5 frame with Sub 2 needs 25 + 2 * 2 * 2 = 33 bytes.
  return W > 0 && H > 0 ? static_cast<size_t>(W * H + 2 * (W / Sub) * (H / Sub)) : 0;
}
size_t IYU2Size(int64_t W, int64_t H) { return W > 0 && H > 0 ? static_cast<size_t>(W * 3 * H) : 0; }
size_t NV12Size(int64_t W, int64_t H) {
  if (W <= 0 || H <= 0) return 0;
  // Both kinds of row are padded to four bytes, and chroma rows round up for odd heights. A 6 x 5
  // frame takes 8 * 5 + 8 * 3 = 64 bytes.
  const int64_t yRow = (W + 3) & ~int64_t(3), cRow = ((W / 2) * 2 + 3) & ~int64_t(3);
  return static_cast<size_t>(yRow * H + cRow * ((H + 1) / 2));
}

// The destination of a frame: the bitmap must be ie24RGB; its size is the frame's.
struct Frame {
  TIEBaseBitmap* bmp;
  int32_t W, H;
  bool topDown;
  Frame(TIEBaseBitmap* b, bool td) : bmp(b), W(0), H(0), topDown(td) {
    // The format is checked before the size is read, because Row hands out the scan line as an
    // array of TRGB.
    if (!b || b->GetPixelFormat() != ie24RGB) throw EIEException("A video frame needs a 24-bit bitmap");
    W = b->GetWidth();
    H = b->GetHeight();
  }
  // Takes a source row number and answers the bitmap row that receives it. With H = 4 and topDown
  // false, source row 0 lands in bitmap row 3.
  TRGB* Row(int32_t k) { return static_cast<TRGB*>(bmp->GetScanLine(topDown ? k : H - 1 - k)); }
};

// Runs before the converters write a pixel, so a short frame leaves the bitmap unchanged.
void Need(size_t Needed, size_t Avail) {
  if (Needed > Avail) throw EIEException("Invalid video frame: data shorter than its layout");
}

// Packed layouts: each group of Px pixels takes Bytes bytes; Conv writes the group's pixels (only
// those inside the row).
template <class Conv>
void Packed(const uint8_t* Src, size_t Size, TIEBaseBitmap* Bitmap, bool TopDown, int Px, int Bytes, Conv conv) {
  Frame f(Bitmap, TopDown);
  if (f.W <= 0 || f.H <= 0) return;
  // A last group that would start in the final column is left out: width 5 with four-pixel groups
  // converts columns 0 to 3 only, while width 6 gets a second group.
  const int64_t groups = Groups(f.W, Px);
  const size_t rowBytes = static_cast<size_t>(groups * Bytes);
  Need(PackedSize(f.W, f.H, Px, Bytes), Size);
  if (!Src) return;
  // Holds one whole group, because conv fills all of its pixels even where the row ends earlier.
  // Eight is the largest group in use, that of Y41P.
  TRGB px[8];
  for (int32_t k = 0; k < f.H; ++k) {
    TRGB* d = f.Row(k);
    const uint8_t* s = Src + rowBytes * static_cast<size_t>(k);
    for (int64_t g = 0; g < groups; ++g, s += Bytes) {
      conv(s, px);
      const int64_t x0 = g * Px;
      // Width 6 with groups of four leaves two pixels for the second group, and the other two in
      // px are dropped.
      const int64_t n = std::min<int64_t>(Px, f.W - x0);
      for (int64_t i = 0; i < n; ++i) d[x0 + i] = px[i];
    }
  }
}

// Planar 4:2:0-like layouts: a Y plane, then two chroma planes of (W div Sub) x (H div Sub) bytes, the
// first holding U (UFirst) or V. Chroma positions past the plane take its last row or column; a frame
// too small to have chroma is converted as grey.
void Planar(const uint8_t* Src, size_t Size, TIEBaseBitmap* Bitmap, bool TopDown, int Sub, bool UFirst) {
  Frame f(Bitmap, TopDown);
  if (f.W <= 0 || f.H <= 0) return;
  const size_t ySize = static_cast<size_t>(f.W) * static_cast<size_t>(f.H);
  const int64_t cw = f.W / Sub, ch = f.H / Sub;
  const size_t cSize = static_cast<size_t>(cw * ch);
  Need(PlanarSize(f.W, f.H, Sub), Size);
  if (!Src) return;
  const uint8_t* first = Src + ySize;
  // Only the order of the two chroma planes differs between the layouts, so swapping the pointers
  // covers both.
  const uint8_t* uPlane = UFirst ? first : first + cSize;
  const uint8_t* vPlane = UFirst ? first + cSize : first;
  const int64_t groups = Groups(f.W, Sub);
  for (int32_t k = 0; k < f.H; ++k) {
    TRGB* d = f.Row(k);
    const uint8_t* y = Src + static_cast<size_t>(k) * static_cast<size_t>(f.W);
    // At height 5 with Sub 2 there are two chroma rows. Row 4 would ask for index 2 and takes 1
    // instead.
    const int64_t cr = std::min<int64_t>(k / Sub, ch - 1);
    for (int64_t g = 0; g < groups; ++g) {
      const int64_t x0 = g * Sub;
      // 128 is the zero point of both chroma values, which leaves a grey when there are no chroma
      // planes.
      int U = 128, V = 128;
      if (cw > 0 && ch > 0) {
        // A group is exactly Sub pixels wide, so its number is also the chroma column. Width 6
        // with Sub 4 has one chroma column but two groups, and both use column 0.
        const int64_t ci = cr * cw + std::min<int64_t>(g, cw - 1);
        U = uPlane[ci];
        V = vPlane[ci];
      }
      const int64_t n = std::min<int64_t>(Sub, f.W - x0);
      for (int64_t i = 0; i < n; ++i) d[x0 + i] = YUVFloat(y[x0 + i], U, V);
    }
  }
}

// The first character becomes the lowest byte, so I420 is 0x30323449. The array size of five
// admits only four-character literals with their terminator.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

}  // namespace

// call_once lets several threads ask at the same time: one builds the tables and the others wait
// until they are ready.
void IESetupYUVClamps() { std::call_once(gClampsBuilt, BuildClamps); }

void _CopyI420ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  Planar(Source, SourceSize, Bitmap, TopDown, 2, true);
}

void _CopyYV12ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  Planar(Source, SourceSize, Bitmap, TopDown, 2, false);
}

void _CopyYVU9ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  Planar(Source, SourceSize, Bitmap, TopDown, 4, false);
}

void _CopyIYU1ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  // Bytes are U, Y0, Y1, V, Y2, Y3, so four pixels share one chroma pair.
  Packed(Source, SourceSize, Bitmap, TopDown, 4, 6, [](const uint8_t* s, TRGB* p) {
    p[0] = YUVFloat(s[1], s[0], s[3]);
    p[1] = YUVFloat(s[2], s[0], s[3]);
    p[2] = YUVFloat(s[4], s[0], s[3]);
    p[3] = YUVFloat(s[5], s[0], s[3]);
  });
}

// Each pixel has its own U, Y and V. Packed is not used because groups of one pixel would stop
// before the last column, while this loop converts all W.
void _CopyIYU2ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  Frame f(Bitmap, TopDown);
  if (f.W <= 0 || f.H <= 0) return;
  const size_t rowBytes = static_cast<size_t>(f.W) * 3;
  Need(IYU2Size(f.W, f.H), SourceSize);
  if (!Source) return;
  for (int32_t k = 0; k < f.H; ++k) {
    TRGB* d = f.Row(k);
    const uint8_t* s = Source + rowBytes * static_cast<size_t>(k);
    for (int32_t x = 0; x < f.W; ++x, s += 3) d[x] = YUVFloat(s[1], s[0], s[2]);
  }
}

void _CopyUYVYToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  // Bytes are U, Y0, V, Y1.
  Packed(Source, SourceSize, Bitmap, TopDown, 2, 4, [](const uint8_t* s, TRGB* p) {
    p[0] = YUVFloat(s[1], s[0], s[2]);
    p[1] = YUVFloat(s[3], s[0], s[2]);
  });
}

void _CopyYVYUToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  // Bytes are Y0, V, Y1, U, so the chroma positions are the reverse of those in YUY2.
  Packed(Source, SourceSize, Bitmap, TopDown, 2, 4, [](const uint8_t* s, TRGB* p) {
    p[0] = YUVFloat(s[0], s[3], s[1]);
    p[1] = YUVFloat(s[2], s[3], s[1]);
  });
}

void _CopyYUY2ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  // Must come before the conversion, since YUVInt reads the tables this call fills.
  IESetupYUVClamps();
  Packed(Source, SourceSize, Bitmap, TopDown, 2, 4, [](const uint8_t* s, TRGB* p) {
    p[0] = YUVInt(s[0], s[1], s[3]);
    p[1] = YUVInt(s[2], s[1], s[3]);
  });
}

void _CopyY41PToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  Packed(Source, SourceSize, Bitmap, TopDown, 8, 12, [](const uint8_t* s, TRGB* p) {
    // The first eight bytes interleave two chroma pairs with Y0 to Y3, and the last four hold Y4
    // to Y7. The first pair colours pixels 0 to 3, the second pixels 4 to 7.
    const int u0 = s[0], v0 = s[2], u4 = s[4], v4 = s[6];
    p[0] = YUVFloat(s[1], u0, v0);
    p[1] = YUVFloat(s[3], u0, v0);
    p[2] = YUVFloat(s[5], u0, v0);
    p[3] = YUVFloat(s[7], u0, v0);
    for (int i = 4; i < 8; ++i) p[i] = YUVFloat(s[i + 4], u4, v4);
  });
}

void _CopyY211ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  // Bytes are Y0, U, Y2, V. Each luma value covers two columns, and the chroma covers all four.
  Packed(Source, SourceSize, Bitmap, TopDown, 4, 4, [](const uint8_t* s, TRGB* p) {
    p[0] = p[1] = YUVFloat(s[0], s[1], s[3]);
    p[2] = p[3] = YUVFloat(s[2], s[1], s[3]);
  });
}

void _CopyCLJRToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  Packed(Source, SourceSize, Bitmap, TopDown, 4, 4, [](const uint8_t* s, TRGB* p) {
    const uint32_t w = static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8) |
                       (static_cast<uint32_t>(s[2]) << 16) | (static_cast<uint32_t>(s[3]) << 24);
    // The low 12 bits of the little-endian word hold V and then U, six bits each. Shifting by two
    // scales them to bytes, so 63 becomes 252.
    const int U = static_cast<int>((w >> 6) & 63) << 2, V = static_cast<int>(w & 63) << 2;
    // Four 5-bit luma values start at bits 12, 17, 22 and 27. Shifting by three scales them, so 31
    // becomes 248.
    for (int i = 0; i < 4; ++i) p[i] = YUVFloat(static_cast<int>((w >> (12 + 5 * i)) & 31) << 3, U, V);
  });
}

void _CopyNV12ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown) {
  IESetupYUVClamps();
  Frame f(Bitmap, TopDown);
  if (f.W <= 0 || f.H <= 0) return;
  // Row lengths must follow the same rounding as NV12Size, or the size check would no longer cover
  // the bytes read here.
  const size_t yRow = (static_cast<size_t>(f.W) + 3) & ~size_t(3);
  const int64_t pairs = f.W / 2;
  const size_t cRow = (static_cast<size_t>(pairs) * 2 + 3) & ~size_t(3);
  Need(NV12Size(f.W, f.H), SourceSize);
  if (!Source) return;
  const uint8_t* chroma = Source + yRow * static_cast<size_t>(f.H);
  for (int32_t k = 0; k < f.H; ++k) {
    TRGB* d = f.Row(k);
    const uint8_t* y = Source + yRow * static_cast<size_t>(k);
    // Two luma rows share one chroma row of interleaved U and V. In a frame five rows high, row 4
    // uses chroma row 2, the third.
    const uint8_t* c = chroma + cRow * static_cast<size_t>(k / 2);
    for (int32_t x = 0; x < f.W; ++x) {
      int U = 128, V = 128;
      if (pairs > 0) {
        // An odd last column has no pair of its own and takes the one before: at width 5, column 4
        // asks for pair 2 and gets 1. A width of 1 has no pairs and stays grey.
        const int64_t p = std::min<int64_t>(x / 2, pairs - 1);
        U = c[2 * p];
        V = c[2 * p + 1];
      }
      d[x] = YUVInt(y[x], U, V);
    }
  }
}

const TIEYUVLayout* IEFindYUVLayout(uint32_t FourCCCode) {
  using S = size_t (*)(int32_t, int32_t);
  // These size functions are declared before the table because its entries copy their pointers
  // when it is initialised.
  static const S p420 = [](int32_t w, int32_t h) { return PlanarSize(w, h, 2); };
  static const S p9 = [](int32_t w, int32_t h) { return PlanarSize(w, h, 4); };
  static const S iyu1 = [](int32_t w, int32_t h) { return PackedSize(w, h, 4, 6); };
  static const S iyu2 = [](int32_t w, int32_t h) { return IYU2Size(w, h); };
  static const S k422 = [](int32_t w, int32_t h) { return PackedSize(w, h, 2, 4); };
  static const S y41p = [](int32_t w, int32_t h) { return PackedSize(w, h, 8, 12); };
  static const S k4x4 = [](int32_t w, int32_t h) { return PackedSize(w, h, 4, 4); };
  // Several codes share a converter, and each size function must match the byte layout its
  // converter reads. Codes are compared exactly, so cyuv matches in lower case only.
  static const TIEYUVLayout kLayouts[] = {
      {FourCC("I420"), _CopyI420ToBitmap, p420, false}, {FourCC("IYUV"), _CopyI420ToBitmap, p420, false},
      {FourCC("YV12"), _CopyYV12ToBitmap, p420, false}, {FourCC("YVU9"), _CopyYVU9ToBitmap, p9, false},
      {FourCC("IYU1"), _CopyIYU1ToBitmap, iyu1, false}, {FourCC("IYU2"), _CopyIYU2ToBitmap, iyu2, false},
      {FourCC("UYVY"), _CopyUYVYToBitmap, k422, false}, {FourCC("UYNV"), _CopyUYVYToBitmap, k422, false},
      {FourCC("cyuv"), _CopyUYVYToBitmap, k422, true},  {FourCC("YVYU"), _CopyYVYUToBitmap, k422, false},
      {FourCC("YUY2"), _CopyYUY2ToBitmap, k422, false}, {FourCC("YUNV"), _CopyYUY2ToBitmap, k422, false},
      {FourCC("Y41P"), _CopyY41PToBitmap, y41p, true},  {FourCC("Y211"), _CopyY211ToBitmap, k4x4, false},
      {FourCC("CLJR"), _CopyCLJRToBitmap, k4x4, false},
  };
  for (const TIEYUVLayout& l : kLayouts)
    if (l.FourCC == FourCCCode) return &l;
  return nullptr;
}

// NV12 has no table entry, so its frame size is offered through this separate function, using the
// same calculation as the converter's own check.
size_t IENV12FrameSize(int32_t Width, int32_t Height) { return NV12Size(Width, Height); }
