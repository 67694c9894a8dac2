#pragma once
// Helpers shared by the resampling and rotation sources; not part of the library's interface.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/ietypes.h"

namespace ieinternal {

// Reports a percentage through a progress callback, optionally only when it changed.
struct TIEProgressReporter {
  const TIEProgressEvent& cb;
  TObject* sender;
  int32_t last = std::numeric_limits<int32_t>::min();
  TIEProgressReporter(const TIEProgressEvent& c, TObject* s) : cb(c), sender(s) {}
  bool Active() const { return static_cast<bool>(cb); }
  void Changed(int32_t v) {
    if (cb && v != last) {
      last = v;
      cb(sender, v);
    }
  }
  void Always(int32_t v) {
    if (cb) cb(sender, v);
  }
};

// Every row of a buffer held at once: plain addresses in memory, held copies (GetRow) for a
// buffer in a temporary file; the copies are released when the object goes.
class TIEHeldRows {
 public:
  explicit TIEHeldRows(TIEBaseBitmap* b) : fBmp(b) {
    int32_t h = b->GetHeight();
    fRows.resize(h > 0 ? h : 0);
    auto* ib = dynamic_cast<TIEBitmap*>(b);
    fHeld = ib && ib->Location() == ieFile;
    for (int32_t y = 0; y < h; ++y) fRows[y] = static_cast<uint8_t*>(fHeld ? ib->GetRow(y) : b->GetScanLine(y));
  }
  ~TIEHeldRows() {
    if (fHeld) {
      auto* ib = static_cast<TIEBitmap*>(fBmp);
      for (int32_t y = static_cast<int32_t>(fRows.size()) - 1; y >= 0; --y) ib->FreeRow(y);
    }
  }
  TIEHeldRows(const TIEHeldRows&) = delete;
  TIEHeldRows& operator=(const TIEHeldRows&) = delete;
  uint8_t* operator[](int32_t y) const { return fRows[y]; }
  uint8_t* const* data() const { return fRows.data(); }

 private:
  TIEBaseBitmap* fBmp;
  std::vector<uint8_t*> fRows;
  bool fHeld = false;
};

// Round to nearest, halves to even, for values well inside +-2^51: the processor's default rounding
// does the work, with no call into the maths library.
inline int32_t RoundSmall(double v) {
  constexpr double kMagic = 6755399441055744.0;  // 1.5 * 2^52
  return static_cast<int32_t>(static_cast<int64_t>((v + kMagic) - kMagic));
}

// Division of 32-bit numerators by a fixed divisor through one multiplication: with the multiplier
// ceil(2^64 / d), the high half of the product is the quotient for every numerator below 2^32.
struct TIEFastDiv {
  uint32_t d;
  uint64_t m;
  explicit TIEFastDiv(uint32_t D) : d(D ? D : 1), m(d == 1 ? 0 : UINT64_MAX / d + 1) {}
  uint32_t operator()(uint32_t n) const {
    return d == 1 ? n : static_cast<uint32_t>((static_cast<unsigned __int128>(m) * n) >> 64);
  }
};

// Test support: off makes the kernel resamplers filter every source row into a whole intermediate
// picture before the vertical pass instead of streaming rows through a ring; both give the same pixels.
void IESetResampleStreamRows(bool On);

// True when the two buffers may share pixel memory (the same buffer, or rows of one inside the other's).
bool IEMayOverlap(TIEBaseBitmap* A, TIEBaseBitmap* B);
// The source to read when writing into Dst: Src itself, or, when Dst may share its pixels, a copy of it
// in memory held by Copy (raises when the copy cannot be had).
TIEBaseBitmap* IEUnsharedSource(TIEBaseBitmap* Src, TIEBaseBitmap* Dst, std::unique_ptr<TIEBitmap>& Copy);

// A 24-bit copy of a buffer of any format; false when it cannot be made.
inline bool IECopyAs24(TIEBitmap* src, TIEBitmap& dst) {
  dst.Assign(src);
  if (dst.PixelFormat() != ie24RGB) dst.SetPixelFormat(ie24RGB);
  return dst.PixelFormat() == ie24RGB && !dst.IsEmpty();
}

inline void IESetBit(uint8_t* row, int32_t x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
inline void IEClearBit(uint8_t* row, int32_t x) { row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7))); }

// Bytes per pixel of a format (0 for ie1g and ienull).
inline int32_t IEBytesPerPixel(TIEPixelFormat pf) {
  switch (pf) {
    case ie8p:
    case ie8g:
      return 1;
    case ie16g:
      return 2;
    case ie24RGB:
    case ieCIELab:
      return 3;
    case ie32f:
    case ieCMYK:
    case ie32RGB:
      return 4;
    case ie48RGB:
      return 6;
    default:
      return 0;
  }
}

}  // namespace ieinternal
