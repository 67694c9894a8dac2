#pragma once
// Small fixtures shared by the resampling, rotation and geometry tests.
#include <cstdint>
#include <cstring>
#include <random>

#include "imaging/bitmaps/iebitmap.h"

namespace ietest {

inline uint8_t* Row(TIEBitmap& b, int y) { return static_cast<uint8_t*>(b.GetScanLine(y)); }

// Bytes of a row that hold pixels (1-bit rows: whole bytes).
inline size_t PixelBytes(TIEBitmap& b) { return (static_cast<size_t>(b.Width()) * b.BitCount() + 7) / 8; }

// Fills every pixel byte with reproducible noise; 1-bit rows keep their spare bits clear.
inline void Noise(TIEBitmap& b, unsigned seed) {
  std::mt19937 rng(seed);
  const size_t n = PixelBytes(b);
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = Row(b, y);
    for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(rng());
    if (b.BitCount() == 1 && b.Width() % 8) r[n - 1] &= static_cast<uint8_t>(0xFF << (8 - b.Width() % 8));
  }
}

inline bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const size_t n = PixelBytes(a);
  const int spare = a.BitCount() == 1 ? (8 - a.Width() % 8) % 8 : 0;
  const uint8_t lastMask = static_cast<uint8_t>(0xFF << spare);
  for (int y = 0; y < a.Height(); ++y) {
    if (n > 1 && std::memcmp(Row(a, y), Row(b, y), n - 1) != 0) return false;
    const uint8_t m = a.BitCount() == 1 ? lastMask : 0xFF;
    if (n > 0 && ((Row(a, y)[n - 1] ^ Row(b, y)[n - 1]) & m) != 0) return false;
  }
  return true;
}

inline TRGB Px(TIEBitmap& b, int x, int y) { return reinterpret_cast<TRGB*>(Row(b, y))[x]; }
inline void SetPx(TIEBitmap& b, int x, int y, TRGB c) { reinterpret_cast<TRGB*>(Row(b, y))[x] = c; }
inline TRGB Gray(uint8_t v) { return TRGB{v, v, v}; }

}  // namespace ietest
