#pragma once
// Small fixtures shared by the filter engine tests.
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"

namespace fetest {

inline TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }

// A w x h bitmap of the format whose pixel (x, y) has the colour f(x, y) (gray formats take the blue).
template <typename F>
std::unique_ptr<TIEBitmap> Make(int w, int h, TIEPixelFormat fmt, F f) {
  auto b = std::make_unique<TIEBitmap>(w, h, fmt);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const TRGB c = f(x, y);
      switch (fmt) {
        case ie8g:
        case ie8p: row[x] = c.b; break;
        case ie24RGB: row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r; break;
        case ie32RGB: row[4 * x] = c.b, row[4 * x + 1] = c.g, row[4 * x + 2] = c.r, row[4 * x + 3] = uint8_t(x * 7 + y); break;
        default: break;
      }
    }
  }
  return b;
}

// A photograph-like ie24RGB picture: smooth gradients with darker and brighter areas.
inline std::unique_ptr<TIEBitmap> Photo(int w, int h, TIEPixelFormat fmt = ie24RGB) {
  return Make(w, h, fmt, [&](int x, int y) {
    return Rgb((x * 255) / std::max(w - 1, 1), (y * 200) / std::max(h - 1, 1) + 20,
               ((x + y) * 97) % 256);
  });
}

// Every byte of the rows (padding left out) and of the alpha channel.
inline std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> r;
  const int64_t n = int64_t(b.Width()) * b.BitCount() / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(b.GetScanLine(y));
    r.insert(r.end(), row, row + n);
  }
  if (b.HasAlphaChannel()) {
    auto a = Bytes(*b.AlphaChannel());
    r.insert(r.end(), a.begin(), a.end());
  }
  return r;
}

inline std::unique_ptr<TIEBitmap> Clone(TIEBitmap& b) {
  auto c = std::make_unique<TIEBitmap>();
  c->Assign(&b);
  return c;
}

}  // namespace fetest
