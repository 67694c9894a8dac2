// Small services around packed DIBs: gamma in place, byte-order swaps, and drawing into DIB sections.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/bitmaps/iedib.h"
#include "imaging/proc/iebwconv.h"

namespace {
uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

void IEDIBGamma(TIEDIBHandle DIB, double Gamma) {
  if (!DIB || !(Gamma > 0) || !std::isfinite(Gamma)) return;
  uint8_t* p = DIB->Lock();
  const size_t size = DIB->Size();
  if (p && size >= 40) {
    const uint32_t biSize = LE32(p);
    const int64_t w = static_cast<int32_t>(LE32(p + 4));
    int64_t h = static_cast<int32_t>(LE32(p + 8));
    const uint32_t bits = uint32_t(p[14]) | uint32_t(p[15]) << 8;
    if (h < 0) h = -h;
    const int64_t stride = ((w * 24 + 31) / 32) * 4;
    // Only uncompressed 24-bit DIBs whose rows lie inside the block are changed.
    if (LE32(p + 16) == 0 && bits == 24 && w > 0 && h > 0 && biSize >= 40 &&
        static_cast<uint64_t>(biSize) + static_cast<uint64_t>(stride) * static_cast<uint64_t>(h) <= size) {
      uint8_t t[256];
      const double inv = 1.0 / 255, e = 1.0 / Gamma;
      for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(std::clamp(Round(std::pow(i * inv, e) * 255), 0, 255));
      for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = p + biSize + y * stride;
        for (int64_t i = 0; i < w * 3; ++i) row[i] = t[row[i]];
      }
    }
  }
  DIB->Unlock();
}

void _CopyBGR_RGB(TRGB* Dest, const TRGB* Source, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Dest[i] = TRGB{Source[i].r, Source[i].g, Source[i].b};
}

void _BGR2RGB(TRGB* Pixels, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) std::swap(Pixels[i].b, Pixels[i].r);
}

void _BGR2RGB48(TRGB48* Pixels, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) std::swap(Pixels[i].r, Pixels[i].b);
}

void _RGB2BGR(std::vector<TRGB>& Pixels, int32_t Count) {
  _BGR2RGB(Pixels.data(), std::min<int32_t>(Count, static_cast<int32_t>(Pixels.size())));
}

int32_t _IECopyDIB2Bitmap2Ex(const void* DIB, size_t DIBSize, TIEDibBitmap* Dest, const void* Bits, size_t BitsSize) {
  if (!DIB || !Dest || DIBSize < 40) return 0;
  return _CopyDIB2BitmapEx(DIB, DIBSize, Dest, Bits, BitsSize);
}
