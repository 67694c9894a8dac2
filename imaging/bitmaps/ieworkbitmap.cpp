/*
 * Provides the storage behind the work bitmap's typed row access. AllocateBits tries one block
 * first and falls back to AllocateFragments, which relies on the height and row length already
 * being set; FreeBits returns everything to the empty state.
 */
#include "imaging/bitmaps/ieworkbitmap.h"

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/util/iesettings.h"

TIEWorkBitmap::TIEWorkBitmap(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount) {
  if (BmpWidth > 0 && BmpHeight > 0) AllocateBits(BmpWidth, BmpHeight, BmpBitCount);
}

TIEWorkBitmap::~TIEWorkBitmap() { FreeBits(); }

void TIEWorkBitmap::RowError(int32_t row) {
  throw EIEException("Row " + IntToStr(row) + " is outside the work bitmap");
}

void TIEWorkBitmap::AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount) {
  if (BmpWidth == fWidth && BmpHeight == fHeight && BmpBitCount == fBitCount && (fBits || !fFragments.empty()))
    return;
  // The old contents go before the new size is checked, so a refused request leaves the bitmap
  // empty.
  FreeBits();
  if (BmpWidth <= 0 || BmpHeight <= 0 || BmpBitCount <= 0) return;
  const int64_t rowLen = IEBitmapRowLen64(BmpWidth, BmpBitCount, 32);
  if (rowLen <= 0 || rowLen > INT32_MAX || rowLen > INT64_MAX / BmpHeight) throw EOutOfMemory();
  fWidth = BmpWidth;
  fHeight = BmpHeight;
  fBitCount = BmpBitCount;
  fRowLen = static_cast<int32_t>(rowLen);
  fBits = static_cast<uint8_t*>(IEAutoAlloc(rowLen * BmpHeight));
  if (!fBits && !AllocateFragments()) {
    // Left empty, so that the next request allocates again.
    FreeBits();
    throw EOutOfMemory();
  }
}

bool TIEWorkBitmap::AllocateFragments() {
  FreeFragments();
  if (!IEGlobalSettings().AutoFragmentBitmap) return false;
  // Starts with 4 fragments and doubles the count after each failure, so the pieces shrink: 1000
  // rows are tried as 4 x 250, then 8 x 125. Rows per fragment round up, so the last may have
  // spare room. The search ends when pieces beyond the first try fall under 10485760 bytes or the
  // count reaches the height.
  int64_t n = 4;
  for (;;) {
    const int64_t rowsPer = (static_cast<int64_t>(fHeight) + n - 1) / n;
    const int64_t fragSize = rowsPer * fRowLen;
    if (fragSize < 10485760 && n > 4) return false;
    fFragments.assign(static_cast<size_t>(n), nullptr);
    bool ok = true;
    for (auto& f : fFragments) {
      f = static_cast<uint8_t*>(IESystemAlloc(fragSize));
      if (!f) {
        ok = false;
        break;
      }
    }
    if (ok) {
      fRowsPerFragment = static_cast<int32_t>(rowsPer);
      return true;
    }
    FreeFragments();
    n *= 2;
    if (n >= fHeight) return false;
  }
}

void TIEWorkBitmap::FreeFragments() {
  for (auto& f : fFragments) IESystemFree(f);
  fFragments.clear();
  fRowsPerFragment = 0;
}

void TIEWorkBitmap::FreeBits() {
  IEAutoFree(fBits);
  FreeFragments();
  fWidth = 0;
  fHeight = 0;
  fBitCount = 0;
  fRowLen = 0;
}
