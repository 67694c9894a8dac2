#pragma once
// The 32-bit bitmap the correction program's tone tools work on: one word per pixel, alpha in bits
// 24-31, red 16-23, green 8-15, blue 0-7, rows top down without padding.
#include <cstdint>
#include <vector>

using TColor32 = uint32_t;

constexpr TColor32 Color32(uint8_t R, uint8_t G, uint8_t B, uint8_t A = 0xFF) {
  return (TColor32(A) << 24) | (TColor32(R) << 16) | (TColor32(G) << 8) | TColor32(B);
}
constexpr uint8_t AlphaComponent(TColor32 C) { return uint8_t(C >> 24); }
constexpr uint8_t RedComponent(TColor32 C) { return uint8_t(C >> 16); }
constexpr uint8_t GreenComponent(TColor32 C) { return uint8_t(C >> 8); }
constexpr uint8_t BlueComponent(TColor32 C) { return uint8_t(C); }

class TBitmap32 {
 public:
  TBitmap32() = default;
  TBitmap32(int W, int H) { SetSize(W, H); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  // New pixels are 0; a negative or absurd size raises EIEException and keeps the bitmap.
  void SetSize(int W, int H);
  void Assign(const TBitmap32& Source) { *this = Source; }
  void Clear(TColor32 C);

  TColor32* Bits() { return pixels_.data(); }
  const TColor32* Bits() const { return pixels_.data(); }
  TColor32* ScanLine(int Y) { return pixels_.data() + int64_t(Y) * width_; }
  const TColor32* ScanLine(int Y) const { return pixels_.data() + int64_t(Y) * width_; }
  int64_t PixelCount() const { return int64_t(width_) * height_; }

  // Out-of-range reads answer 0 and writes do nothing.
  TColor32 PixelS(int X, int Y) const;
  void SetPixelS(int X, int Y, TColor32 C);
  // Inclusive ends, clipped to the bitmap.
  void FillRectS(int X1, int Y1, int X2, int Y2, TColor32 C);
  void VertLineS(int X, int Y1, int Y2, TColor32 C) { FillRectS(X, Y1, X, Y2, C); }
  void HorzLineS(int X1, int Y, int X2, TColor32 C) { FillRectS(X1, Y, X2, Y, C); }
  // A one-pixel line between two points (both ends drawn), clipped.
  void LineS(int X1, int Y1, int X2, int Y2, TColor32 C);
  // Copies Source with its top-left corner at (X, Y), clipped.
  void Draw(int X, int Y, const TBitmap32& Source);

  bool operator==(const TBitmap32& O) const {
    return width_ == O.width_ && height_ == O.height_ && pixels_ == O.pixels_;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<TColor32> pixels_;
};
