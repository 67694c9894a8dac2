#pragma once
// Small 24-bit fixtures of the drawing tests.
#include "imaging/bitmaps/iebitmap.h"

inline TRGB Px(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }

inline void FillRGB(TIEBitmap& b, TRGB c) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetPixels_ie24RGB(x, y, c);
}

// A source whose pixel (x, y) is (10x, 10y, 100): each pixel tells where it came from.
inline void MakeRamp(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels_ie24RGB(x, y, Px(10 * x, 10 * y, 100));
}
