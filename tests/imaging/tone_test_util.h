#pragma once
// Small ie24RGB fixtures shared by the tone operation tests.
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"

// A w x h ie24RGB bitmap whose pixel (x, y) is f(x, y).
template <typename F>
std::unique_ptr<TIEBitmap> Make24(int w, int h, F f) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixels_ie24RGB(x, y, f(x, y));
  return b;
}
inline TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }
inline TRGB Gray(int v) { return Rgb(v, v, v); }

// Every pixel, row by row.
inline std::vector<TRGB> Pixels(TIEBitmap& b) {
  std::vector<TRGB> r;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) r.push_back(b.GetPixels_ie24RGB(x, y));
  return r;
}
