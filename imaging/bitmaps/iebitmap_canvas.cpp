// Storage location, row origin and canvas access.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"

namespace {

void CopyRowsBetween(TIEBitmap* src, TIEBitmap* dst) {
  const int32_t h = std::min(src->GetHeight(), dst->GetHeight());
  const size_t n = static_cast<size_t>(std::min(src->GetRowLen(), dst->GetRowLen()));
  std::vector<uint8_t> row(n);
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(row.data(), src->GetScanLine(y), n);
    std::memcpy(dst->GetScanLine(y), row.data(), n);
  }
}

}  // namespace

void TIEBitmap::SetLocation(TIELocation Value) {
  if (Value == fLocation) return;
  if (IsEmpty() || GetIsVirtual()) {
    fLocation = Value;
    return;
  }
  TIEBitmap tmp;
  SwitchTo(&tmp);
  const int64_t savedMin = fMinFileSize;
  fLocation = Value;
  if (Value == ieFile) fMinFileSize = -1;
  if (Value == ieMemory) fMinFileSize = INT64_MAX;
  fFullReallocate = true;
  const bool ok = Allocate(tmp.fWidth, tmp.fHeight, tmp.fPixelFormat);
  fMinFileSize = savedMin;
  if (!ok) {
    tmp.SwitchTo(this);
    return;
  }
  CopyRowsBetween(&tmp, this);
  tmp.CopyPaletteTo(this);
  fAlphaChannel = std::move(tmp.fAlphaChannel);
  fFull = tmp.fFull;
  OnChanged = std::move(tmp.OnChanged);
}

void TIEBitmap::SetOrigin(TIEBitmapOrigin Value) {
  if (Value == fOrigin) return;
  if (IsEmpty() || GetIsVirtual()) {
    fOrigin = Value;
    return;
  }
  const int32_t h = fHeight;
  const size_t n = static_cast<size_t>(fRowLen);
  std::vector<uint8_t> all(n * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) std::memcpy(&all[n * y], GetScanLine(y), n);
  fOrigin = Value;
  for (int32_t y = 0; y < h; ++y) std::memcpy(GetScanLine(y), &all[n * y], n);
  FreeAllMaps();
}

void TIEBitmap::AdjustCanvasOrientation() {}
