// Storage of a buffer's pixels in a platform bitmap.
// PENDING: the platform bitmap storage, once the platform bitmap class is available.
#include "imaging/bitmaps/iebitmap.h"

TIEBitmap::TIEBitmap(TBitmap* image, const TRect& Rect) : TIEBitmap() {
  (void)image;
  (void)Rect;
  fModified = false;
}

bool TIEBitmap::AllocatePlatformBitmap() { return false; }
void TIEBitmap::FreePlatformBitmap() { fBitmap = nullptr; }
void TIEBitmap::BuildBitmapScanlines() { fBitmapScanlines.clear(); }
void TIEBitmap::FreeBitmapScanlines() { fBitmapScanlines.clear(); }
void TIEBitmap::UpdateFromTBitmap() {}
void TIEBitmap::EncapsulateTBitmap(TBitmap* obj, bool DoFreeImage) {
  if (DoFreeImage) FreeImage(true);
  (void)obj;
}
TBitmap* TIEBitmap::GetVclBitmap() {
  SetLocation(ieTBitmap);
  AdjustCanvasOrientation();
  return fBitmap;
}
void TIEBitmap::UpdateTBitmapPalette() {}
void TIEBitmap::CopyPaletteFromTBitmap(TBitmap* bitmap, int32_t count) {
  (void)bitmap;
  (void)count;
}
