// Small services around packed DIBs: gamma in place, byte-order swaps, and drawing into DIB sections.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/bitmaps/iedib.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/util/iepixfmt.h"


void IEDIBGamma(TIEDIBHandle DIB, double Gamma) {
  // Writing the test as a negated comparison also catches NaN, for which Gamma > 0 is false.
  if (!DIB || !(Gamma > 0) || !std::isfinite(Gamma)) return;
  uint8_t* p = DIB->Lock();
  const size_t size = DIB->Size();
  if (p && size >= 40) {
    const uint32_t biSize = IEReadLE32(p);
    const int64_t w = static_cast<int32_t>(IEReadLE32(p + 4));
    int64_t h = static_cast<int32_t>(IEReadLE32(p + 8));
    const uint32_t bits = uint32_t(p[14]) | uint32_t(p[15]) << 8;
    // Only the magnitude matters, because each row gets the same treatment in either order. In 64
    // bits even -2^31 can be negated.
    if (h < 0) h = -h;
    // Rows are padded to 32 bits. With positive 32-bit dimensions, stride times height stays below
    // 2^64, so the size test that follows cannot wrap.
    const int64_t stride = ((w * 24 + 31) / 32) * 4;
    // Only uncompressed 24-bit DIBs whose rows lie inside the block are changed.
    if (IEReadLE32(p + 16) == 0 && bits == 24 && w > 0 && h > 0 && biSize >= 40 &&
        static_cast<uint64_t>(biSize) + static_cast<uint64_t>(stride) * static_cast<uint64_t>(h) <= size) {
      uint8_t t[256];
      const double inv = 1.0 / 255, e = 1.0 / Gamma;
      // One table serves all three channels. With Gamma 2, byte 64 maps to sqrt(64 / 255) * 255 =
      // 127.75, stored as 128.
      for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(std::clamp(Round(std::pow(i * inv, e) * 255), 0, 255));
      for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = p + biSize + y * stride;
        for (int64_t i = 0; i < w * 3; ++i) row[i] = t[row[i]];
      }
    }
  }
  DIB->Unlock();
}

// Fields are given in b, g, r order, so passing r first performs the swap. Each pixel is built
// whole before it is stored, which lets Dest equal Source.
void _CopyBGR_RGB(TRGB* Dest, const TRGB* Source, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Dest[i] = TRGB{Source[i].r, Source[i].g, Source[i].b};
}

// The swap is its own inverse, so the same call converts in either direction and a second call
// restores the pixels.
void _BGR2RGB(TRGB* Pixels, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) std::swap(Pixels[i].b, Pixels[i].r);
}

void _BGR2RGB48(TRGB48* Pixels, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) std::swap(Pixels[i].r, Pixels[i].b);
}

void _RGB2BGR(std::vector<TRGB>& Pixels, int32_t Count) {
  // A negative Count passes through the minimum and makes the loop in _BGR2RGB run zero times.
  _BGR2RGB(Pixels.data(), std::min<int32_t>(Count, static_cast<int32_t>(Pixels.size())));
}

int32_t _IECopyDIB2Bitmap2Ex(const void* DIB, size_t DIBSize, TIEDibBitmap* Dest, const void* Bits, size_t BitsSize) {
  // Anything shorter than the 40-byte information header is answered with 0 before
  // _CopyDIB2BitmapEx is called.
  if (!DIB || !Dest || DIBSize < 40) return 0;
  return _CopyDIB2BitmapEx(DIB, DIBSize, Dest, Bits, BitsSize);
}

// ---- polygon copies between platform bitmaps ----------------------------------------------------------

namespace {

// The maxima are the largest coordinates found, but callers take max - min as the size. Points
// from 10 to 20 therefore span ten columns, 10 to 19.
struct TPolyBox {
  int32_t minX, minY, maxX, maxY;
};

// The bounding box of the points that are not separators; false for fewer than three entries or when
// fewer than two points remain.
bool PolygonBox(const std::vector<TPoint>& Polygon, int32_t Len, TPolyBox& b) {
  // Separators count towards Len, so two points and one separator pass this test. Callers must
  // already have limited Len to the vector's size.
  if (Len < 3) return false;
  int32_t n = 0;
  for (int32_t i = 0; i < Len; ++i) {
    const TPoint& p = Polygon[static_cast<size_t>(i)];
    // A separator's X is a marker, not a coordinate, and would distort the box.
    if (p.X == IEPOLYBREAK) continue;
    if (n == 0) {
      b = {p.X, p.Y, p.X, p.Y};
    } else {
      b.minX = std::min(b.minX, p.X);
      b.minY = std::min(b.minY, p.Y);
      b.maxX = std::max(b.maxX, p.X);
      b.maxY = std::max(b.maxY, p.Y);
    }
    ++n;
  }
  return n >= 2;
}

// Zero means that pixels cannot be copied as whole bytes, which sends CopyThroughPolygon to the
// canvas path.
int32_t BytesPerPixel(TPixelFormat f) {
  switch (f) {
    case pf8bit: return 1;
    case pf24bit: return 3;
    case pf32bit: return 4;
    default: return 0;
  }
}

// Copies the pixels of Source's rectangle at (sx, sy) onto Dest's rectangle (dx, dy, w x h) where the
// polygon (in Dest's coordinates, alternate filling, runs split by separators) covers them.
void CopyThroughPolygon(TBitmap* Source, TBitmap* Dest, const TPoint* Poly, int32_t Len, int32_t sx, int32_t sy,
                        int32_t dx, int32_t dy, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || Dest->Width() <= 0 || Dest->Height() <= 0) return;
  TIEMask m;
  // The mask has Dest's full size, so the polygon is drawn and tested in Dest's coordinates
  // without any shift.
  m.AllocateBits(Dest->Width(), Dest->Height(), 1);
  m.DrawPolygon(1, Poly, Len);
  if (m.IsEmpty()) return;
  const int32_t bpp = BytesPerPixel(Source->PixelFormat());
  // Equal formats with whole-byte pixels are copied as raw memory. For pf8bit that moves palette
  // indices rather than colours, so Dest's own palette decides how they look.
  const bool raw = bpp > 0 && Source->PixelFormat() == Dest->PixelFormat();
  for (int32_t y = 0; y < h; ++y) {
    const int32_t ty = dy + y, fy = sy + y;
    // Both rectangles may reach outside their bitmaps. Those pixels are skipped one by one, so the
    // two rectangles stay aligned.
    if (ty < 0 || ty >= Dest->Height() || fy < 0 || fy >= Source->Height()) continue;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t tx = dx + x, fx = sx + x;
      if (tx < 0 || tx >= Dest->Width() || fx < 0 || fx >= Source->Width() || !m.GetPixel(tx, ty)) continue;
      if (raw)
        std::memcpy(Dest->ScanLine(ty) + int64_t(tx) * bpp, Source->ScanLine(fy) + int64_t(fx) * bpp,
                    static_cast<size_t>(bpp));
      else
        Dest->Canvas().SetPixels(tx, ty, Source->Canvas().Pixels(fx, fy));
    }
  }
}

}  // namespace

void _CopyPolygonToPoint(TBitmap* Source, const std::vector<TPoint>& Polygon, int32_t PolygonLen, TBitmap* Dest,
                         TPoint Point) {
  if (!Source || !Dest) return;
  PolygonLen = std::min<int32_t>(PolygonLen, static_cast<int32_t>(Polygon.size()));
  TPolyBox b;
  if (!PolygonBox(Polygon, PolygonLen, b)) return;
  const int32_t w = b.maxX - b.minX, h = b.maxY - b.minY;
  // The caller's polygon is constant, so a shifted copy is made. PolygonBox has already refused
  // lengths below three, which keeps the iterator range valid.
  std::vector<TPoint> moved(Polygon.begin(), Polygon.begin() + PolygonLen);
  for (TPoint& p : moved)
    if (p.X != IEPOLYBREAK) {
      // With minX 10 and Point.X 100, a vertex at 15 moves to 105. Separators are not shifted, so
      // they still split the runs.
      p.X += Point.X - b.minX;
      p.Y += Point.Y - b.minY;
    }
  // Dest grows but is not shrunk: a box 10 wide placed at 100 needs width 110, covering columns
  // 100 to 109.
  if (Point.X + w >= Dest->Width()) Dest->SetWidth(Point.X + w);
  if (Point.Y + h >= Dest->Height()) Dest->SetHeight(Point.Y + h);
  CopyThroughPolygon(Source, Dest, moved.data(), PolygonLen, b.minX, b.minY, Point.X, Point.Y, w, h);
}

void _CopyPointToPolygon(TBitmap* Source, const std::vector<TPoint>& Polygon, int32_t PolygonLen, TBitmap* Dest,
                         TPoint Point) {
  if (!Source || !Dest) return;
  PolygonLen = std::min<int32_t>(PolygonLen, static_cast<int32_t>(Polygon.size()));
  TPolyBox b;
  if (!PolygonBox(Polygon, PolygonLen, b)) return;
  // The polygon already lies in Dest's coordinates, so it is not moved. The box's last column is
  // maxX - 1, so a width of maxX is enough.
  if (Dest->Width() < b.maxX) Dest->SetWidth(b.maxX);
  if (Dest->Height() < b.maxY) Dest->SetHeight(b.maxY);
  CopyThroughPolygon(Source, Dest, Polygon.data(), PolygonLen, Point.X, Point.Y, b.minX, b.minY, b.maxX - b.minX,
                     b.maxY - b.minY);
}
