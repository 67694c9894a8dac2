// Buffer geometry.
// PENDING: minimal SetWidth, SetHeight, SetBitAlignment and a nearest-pixel Resample until the geometry
// code lands.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"

// A virtual buffer only records the new width. Otherwise Allocate is called with the current
// height and pixel format, and only when the width really changes.
void TIEBitmap::SetWidth(int32_t Value) {
  if (GetIsVirtual()) {
    fWidth = Value;
    return;
  }
  if (Value != fWidth) Allocate(Value, fHeight, fPixelFormat);
}

void TIEBitmap::SetHeight(int32_t Value) {
  if (GetIsVirtual()) {
    fHeight = Value;
    return;
  }
  if (Value != fHeight) Allocate(fWidth, Value, fPixelFormat);
}

void TIEBitmap::SetBitAlignment(int32_t Value) {
  if (Value <= 0 || Value % 8 != 0) throw EIEException("Bit alignment must be a multiple of 8");
  if (Value == fBitAlignment) return;
  // With no pixels to move, or with virtual storage, recording the number is enough.
  if (IsEmpty() || GetIsVirtual()) {
    fBitAlignment = Value;
    return;
  }
  // The rows are rebuilt in a second buffer, so a failed Allocate returns with this one still
  // whole.
  TIEBitmap tmp;
  tmp.fLocation = fLocation;
  tmp.fBitAlignment = Value;
  if (!tmp.Allocate(fWidth, fHeight, fPixelFormat)) return;
  // Bytes that hold pixels, without the padding: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes.
  // The two buffers differ in padding, so whole rows must not be copied.
  const size_t n = static_cast<size_t>((static_cast<int64_t>(fWidth) * fBitCount + 7) / 8);
  std::vector<uint8_t> row(n);
  for (int32_t y = 0; y < fHeight; ++y) {
    std::memcpy(row.data(), GetScanLine(y), n);
    std::memcpy(tmp.GetScanLine(y), row.data(), n);
  }
  CopyPaletteTo(&tmp);
  tmp.fAlphaChannel = std::move(fAlphaChannel);
  // The handler is set aside during the switch and put back afterwards, so it stays with this
  // object.
  auto onChanged = std::move(OnChanged);
  tmp.SwitchTo(this);
  OnChanged = std::move(onChanged);
  Changed();
}

void TIEBitmap::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType, bool bMaintainAspectRatio) {
  (void)FilterType;
  (void)bMaintainAspectRatio;
  const int32_t w = GetWidth(), h = GetHeight();
  if (NewWidth <= 0 || NewHeight <= 0 || w <= 0 || h <= 0) return;
  if (NewWidth == w && NewHeight == h) return;
  TIEBitmap tmp;
  tmp.fLocation = fLocation;
  tmp.fIsAlpha = fIsAlpha;
  if (!tmp.Allocate(NewWidth, NewHeight, fPixelFormat)) return;
  const int32_t bpp = fBitCount;
  std::vector<uint8_t> row(static_cast<size_t>(fRowLen));
  for (int32_t y = 0; y < NewHeight; ++y) {
    // The product is taken in 64 bits and rounds down, so sy stays below h: from 100 rows to 40,
    // row 39 reads 39 * 100 / 40 = 97.
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * h / NewHeight);
    std::memcpy(row.data(), GetScanLine(sy), row.size());
    uint8_t* d = static_cast<uint8_t*>(tmp.GetScanLine(y));
    for (int32_t x = 0; x < NewWidth; ++x) {
      const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * w / NewWidth);
      // The leftmost pixel is the highest bit: x = 10 is mask 0x20 of byte 1. Bits are cleared as
      // well as set, so the earlier content of the new row does not matter.
      if (bpp == 1) {
        if (row[sx >> 3] & (0x80 >> (sx & 7))) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        else d[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      } else {
        const int32_t b = bpp / 8;
        std::memcpy(d + static_cast<int64_t>(x) * b, row.data() + static_cast<int64_t>(sx) * b, static_cast<size_t>(b));
      }
    }
  }
  CopyPaletteTo(&tmp);
  // The alpha channel is held apart while the pixels are switched, then resampled from its own
  // size to the same target and attached again.
  std::unique_ptr<TIEBitmap> alpha = std::move(fAlphaChannel);
  auto onChanged = std::move(OnChanged);
  tmp.SwitchTo(this);
  OnChanged = std::move(onChanged);
  if (alpha) {
    alpha->Resample(NewWidth, NewHeight, FilterType, false);
    fAlphaChannel = std::move(alpha);
  }
  Changed();
}
