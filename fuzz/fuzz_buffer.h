#pragma once
// What the buffer-level fuzz targets compare: a loader that refuses its input must leave the buffer as
// it was, and one that accepts it must leave a buffer whose every row can be read whole.
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"

namespace iefuzz {

// A small patterned buffer with an alpha channel, as a paste target holds one.
inline void Prepare(TIEBitmap& b) {
  b.Allocate(5, 3, ie24RGB);
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int64_t i = 0; i < b.RowLen(); ++i) p[i] = uint8_t(i * 29 + y * 7);
  }
  b.GetAlphaChannel()->Fill(128);
}

struct TState {
  int32_t Width = 0, Height = 0;
  TIEPixelFormat Format = ienull;
  bool HasAlpha = false;
  std::vector<uint8_t> Bytes;
};

inline TState Capture(TIEBitmap& b) {
  TState s{b.Width(), b.Height(), b.PixelFormat(), b.HasAlphaChannel(), {}};
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<const uint8_t*>(b.GetScanLine(y));
    s.Bytes.insert(s.Bytes.end(), p, p + b.RowLen());
  }
  if (b.HasAlphaChannel())
    for (int32_t y = 0; y < b.Height(); ++y) {
      auto* p = static_cast<const uint8_t*>(b.GetAlphaChannel()->GetScanLine(y));
      s.Bytes.insert(s.Bytes.end(), p, p + b.GetAlphaChannel()->RowLen());
    }
  return s;
}

inline bool Same(const TState& a, const TState& b) {
  return a.Width == b.Width && a.Height == b.Height && a.Format == b.Format && a.HasAlpha == b.HasAlpha &&
         a.Bytes == b.Bytes;
}

// Reads the first and last byte of every row, so that the sanitizer sees a row shorter than its length.
inline void Touch(TIEBitmap& b) {
  volatile uint8_t sink = 0;
  const int64_t len = b.RowLen();
  if (len <= 0) return;
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<const uint8_t*>(b.GetScanLine(y));
    sink = sink ^ p[0] ^ p[len - 1];
  }
  (void)sink;
}

}  // namespace iefuzz
