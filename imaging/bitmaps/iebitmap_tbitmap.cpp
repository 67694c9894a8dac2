// Storage of a buffer's pixels in a platform bitmap: allocation, wrapping, the row cache and the palette.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/graphics/Graphics.h"

namespace {

// A table shorter than 256 entries does not count as gray, and neither does one with a single
// entry i that differs from (i, i, i).
bool IsGrayTable(const TBitmap& b) {
  TRGBQuad t[256];
  if (b.GetColorTable(0, 256, t) < 256) return false;
  for (int i = 0; i < 256; ++i)
    if (t[i].rgbRed != i || t[i].rgbGreen != i || t[i].rgbBlue != i) return false;
  return true;
}

// Both the colour table and the palette entries get the ramp, so that either way of reading the
// bitmap's colours gives the same grays.
void SetGrayTable(TBitmap& b) {
  TRGBQuad t[256];
  TPaletteEntry e[256];
  for (int i = 0; i < 256; ++i) {
    const uint8_t v = static_cast<uint8_t>(i);
    t[i] = TRGBQuad{v, v, v, 0};
    e[i] = TPaletteEntry{v, v, v, 0};
  }
  b.SetColorTable(0, 256, t);
  b.SetPaletteEntries(0, 256, e);
}

// Platform formats whose rows the buffer cannot address directly are converted to the nearest one it can:
// 4 bits to 8 (palette kept), 15 and 16 bits and custom formats to 24.
void MakeAddressable(TBitmap& b) {
  switch (b.PixelFormat()) {
    case pf4bit:
      b.SetPixelFormat(pf8bit);
      break;
    case pf15bit:
    case pf16bit:
    case pfCustom:
      b.SetPixelFormat(pf24bit);
      break;
    default:
      break;
  }
}

// An 8-bit bitmap becomes ie8p here even when its colours are a gray ramp; UpdateFromTBitmap is
// the one that tests for that. Formats without a case, 32 bits included, become ie24RGB.
TIEPixelFormat VclToPixelFormat(TPixelFormat f) {
  switch (f) {
    case pf1bit:
      return ie1g;
    case pf4bit:
    case pf8bit:
      return ie8p;
    default:
      return ie24RGB;
  }
}

}  // namespace

TIEBitmap::TIEBitmap(TBitmap* image, const TRect& Rect) : TIEBitmap() {
  if (image) {
    // Right and Bottom belong to the rectangle: 0 to 99 is 100 pixels. The 64-bit arithmetic keeps
    // extreme coordinates from overflowing before the range test.
    const int64_t w = static_cast<int64_t>(Rect.Right) - Rect.Left + 1;
    const int64_t h = static_cast<int64_t>(Rect.Bottom) - Rect.Top + 1;
    if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX &&
        Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), VclToPixelFormat(image->PixelFormat()))) {
      // The wrapper only borrows the image: EncapsulateTBitmap marks it as lent, and
      // FreePlatformBitmap does not delete a lent bitmap.
      TIEBitmap wrapper;
      wrapper.EncapsulateTBitmap(image, false);
      wrapper.CopyRectTo(this, Rect.Left, Rect.Top, 0, 0, fWidth, fHeight, false);
    }
  }
  fModified = false;
}

bool TIEBitmap::AllocatePlatformBitmap() {
  const uint64_t total = IEGetMemory(false);
  // Refuses early when the pixels alone exceed the figure IEGetMemory gives; a figure of 0 skips
  // the test.
  if (total != 0 && static_cast<uint64_t>(fRowLen) * static_cast<uint64_t>(fHeight) > total) return false;
  TPixelFormat format = pf24bit;
  switch (fPixelFormat) {
    case ie1g:
      format = pf1bit;
      break;
    case ie8p:
    case ie8g:
      format = pf8bit;
      break;
    // 16-bit gray is stored as 8-bit gray, and the buffer's own description changes with it. Code
    // that asked for ie16g must read fPixelFormat again afterwards.
    case ie16g:
      format = pf8bit;
      fPixelFormat = ie8g;
      fBitCount = 8;
      fChannelCount = 1;
      fRowLen = IEBitmapRowLen64(fWidth, 8, fBitAlignment);
      break;
    case ie24RGB:
      format = pf24bit;
      break;
    case ie32RGB:
      format = pf32bit;
      break;
    default:
      // ie32f, ieCMYK, ie48RGB and ieCIELab need LegacyBitmap off in a view.
      return false;
  }
  // A lent bitmap is resized in place, because its owner holds the same pointer. Without one the
  // flag is cleared, so that the bitmap created below is owned and later deleted.
  const bool lent = fEncapsulatedFromTBitmap && fBitmap;
  if (!lent) fEncapsulatedFromTBitmap = false;
  std::unique_ptr<TBitmap> created;
  try {
    // The row cache is rebuilt below, when nothing may fail any more.
    fBitmapScanlines.reserve(static_cast<size_t>(fHeight));
    if (!lent) {
      created = std::make_unique<TBitmap>();
      // The formats are set while the bitmap is a single pixel, so no full-size picture has to be
      // converted; the real size comes last.
      created->SetSize(1, 1);
      created->SetPixelFormat(pfDevice);
      created->SetPixelFormat(format);
      created->SetSize(fWidth, fHeight);
    } else if (fBitmap->PixelFormat() == format) {
      // The caller's bitmap keeps its picture until the new pixels are had (nothing is had at the same size).
      fBitmap->SetSize(fWidth, fHeight);
    } else {
      TBitmap fresh;
      fresh.SetPixelFormat(format);
      fresh.SetSize(fWidth, fHeight);
      fBitmap->Assign(fresh);
    }
  } catch (...) {
    // A created bitmap that failed goes away; a lent one is as it was.
    return false;
  }
  // Ownership passes to the raw pointer. The old value is overwritten, not deleted, so a bitmap
  // owned earlier must already have been freed.
  if (created) fBitmap = created.release();
  if (fPixelFormat == ie8g) SetGrayTable(*fBitmap);
  // The platform pads its rows to 32 bits whatever the buffer's alignment.
  fRowLen = fBitmap->RowLength();
  BuildBitmapScanlines();
  return true;
}

// A lent bitmap is only forgotten. The row cache is not touched here, so its pointers must not be
// used until it is rebuilt or cleared.
void TIEBitmap::FreePlatformBitmap() {
  if (fBitmap && !fEncapsulatedFromTBitmap) delete fBitmap;
  fBitmap = nullptr;
}

// Counts rows from the bitmap, not from fHeight, and leaves the cache empty for a missing or empty
// bitmap. The pointers hold only as long as the bitmap keeps its pixel memory, so each
// reallocation needs a new call.
void TIEBitmap::BuildBitmapScanlines() {
  fBitmapScanlines.clear();
  if (!fBitmap) return;
  const int32_t h = fBitmap->Height();
  if (h <= 0 || fBitmap->Width() <= 0) return;
  fBitmapScanlines.resize(static_cast<size_t>(h));
  for (int32_t r = 0; r < h; ++r) fBitmapScanlines[static_cast<size_t>(r)] = fBitmap->ScanLine(r);
}

void TIEBitmap::FreeBitmapScanlines() { fBitmapScanlines.clear(); }

// Brings the buffer's description back in line after the platform bitmap was changed directly. The
// bitmap is the authority here: size, format, row length, row cache and palette all follow it.
void TIEBitmap::UpdateFromTBitmap() {
  if (!fBitmap || GetIsVirtual()) return;
  MakeAddressable(*fBitmap);
  TIEPixelFormat pf;
  switch (fBitmap->PixelFormat()) {
    case pf1bit:
      pf = ie1g;
      break;
    case pf8bit:
      // 8 bits can mean gray or palette: an alpha plane is gray by definition, other buffers only
      // if their table is an exact gray ramp.
      pf = (fIsAlpha || IsGrayTable(*fBitmap)) ? ie8g : ie8p;
      break;
    case pf32bit:
    case pfDevice:
      pf = ie32RGB;
      break;
    default:
      pf = ie24RGB;
      break;
  }
  const int32_t w = fBitmap->Width(), h = fBitmap->Height();
  if (w != fWidth || h != fHeight || pf != fPixelFormat) {
    fWidth = w;
    fHeight = h;
    fPixelFormat = pf;
    fBitCount = IEPixelFormat2BitCount(pf);
    fChannelCount = IEPixelFormat2ChannelCount(pf);
    fRowLen = fBitmap->RowLength();
    if (fAlphaChannel && (fAlphaChannel->fWidth != w || fAlphaChannel->fHeight != h))
      fAlphaChannel->Allocate(w, h, ie8g);
    BuildBitmapScanlines();
  }
  // The pixel memory can be replaced while size and format stay the same. A changed address of the
  // first row reveals that the cached pointers are out of date.
  if (fHeight > 0 && (fBitmapScanlines.size() != static_cast<size_t>(fHeight) ||
                      fBitmap->ScanLine(0) != fBitmapScanlines[0]))
    BuildBitmapScanlines();
  if (fPixelFormat == ie8p) {
    if (!fRGBPalette) {
      fRGBPalette = static_cast<TRGB*>(std::calloc(256, sizeof(TRGB)));
      if (!fRGBPalette) throw EOutOfMemory();
    }
    fRGBPaletteLen = 256;
    TRGBQuad t[256];
    const int n = fBitmap->GetColorTable(0, 256, t);
    // When the bitmap returns fewer than 256 colours, the remaining palette entries keep their
    // earlier values.
    for (int i = 0; i < n && i < 256; ++i) fRGBPalette[i] = TRGB{t[i].rgbBlue, t[i].rgbGreen, t[i].rgbRed};
  }
}

// Makes the caller's bitmap the storage of this buffer without taking ownership. MakeAddressable
// works on obj itself, so a 4-bit or 16-bit bitmap changes its format for the caller too. A null
// obj still frees the image if DoFreeImage is set.
void TIEBitmap::EncapsulateTBitmap(TBitmap* obj, bool DoFreeImage) {
  if (DoFreeImage) FreeImage(true);
  if (!obj) return;
  MakeAddressable(*obj);
  TIEPixelFormat pf = fPixelFormat;
  switch (obj->PixelFormat()) {
    case pf1bit:
      pf = ie1g;
      break;
    case pf8bit:
      pf = ie8p;
      break;
    case pf24bit:
      pf = ie24RGB;
      break;
    case pf32bit:
    case pfDevice:
      pf = ie32RGB;
      break;
    default:
      break;
  }
  // The same bitmap with an unchanged description needs no work, and its row cache is kept.
  if (obj == fBitmap && obj->Width() == fWidth && obj->Height() == fHeight && pf == fPixelFormat) return;
  // If obj is already the storage it must not be released here, since the lines below go on using
  // it.
  if (obj != fBitmap) {
    // Whatever storage the buffer held is given up for the caller's bitmap.
    FreeAllMaps();
    fmemmap.DeAllocate();
    FreeMemoryBlock();
    FreePlatformBitmap();
    FreeFragments();
  }
  fWidth = obj->Width();
  fHeight = obj->Height();
  fPixelFormat = pf;
  if (pf == ie8p) CopyPaletteFromTBitmap(obj, 256);
  fBitCount = IEPixelFormat2BitCount(pf);
  fChannelCount = IEPixelFormat2ChannelCount(pf);
  fRowLen = obj->RowLength();
  fLocation = ieTBitmap;
  fEncapsulatedFromTBitmap = true;
  fEncapsulatedFromMemory = false;
  fBitmap = obj;
  FreeIECanvas();
  BuildBitmapScanlines();
}

// Moves the pixels into a platform bitmap if they are elsewhere. The result still belongs to the
// buffer or to its lender, so callers must not delete it; after changing its size or format,
// UpdateFromTBitmap is needed.
TBitmap* TIEBitmap::GetVclBitmap() {
  SetLocation(ieTBitmap);
  AdjustCanvasOrientation();
  return fBitmap;
}

void TIEBitmap::UpdateTBitmapPalette() {
  if (fLocation != ieTBitmap || !fBitmap || !fRGBPalette || fRGBPaletteLen <= 0) return;
  const int n = std::min(fRGBPaletteLen, 256);
  TPaletteEntry e[256];
  TRGBQuad t[256];
  // The two structures order their channels differently: palette entries start with red, colour
  // table entries with blue.
  for (int i = 0; i < n; ++i) {
    e[i] = TPaletteEntry{fRGBPalette[i].r, fRGBPalette[i].g, fRGBPalette[i].b, 0};
    t[i] = TRGBQuad{fRGBPalette[i].b, fRGBPalette[i].g, fRGBPalette[i].r, 0};
  }
  fBitmap->SetPaletteEntries(0, n, e);
  fBitmap->SetColorTable(0, n, t);
  Changed();
}

void TIEBitmap::CopyPaletteFromTBitmap(TBitmap* bitmap, int32_t count) {
  if (!bitmap) return;
  if (!fRGBPalette) {
    fRGBPalette = static_cast<TRGB*>(std::calloc(256, sizeof(TRGB)));
    if (!fRGBPalette) throw EOutOfMemory();
    fRGBPaletteLen = 256;
  }
  // The local array has 256 entries, so count is limited to that; a negative count copies nothing.
  count = std::clamp(count, 0, 256);
  TPaletteEntry e[256];
  const int n = bitmap->GetPaletteEntries(0, count, e);
  for (int i = 0; i < n && i < count; ++i) fRGBPalette[i] = TRGB{e[i].peBlue, e[i].peGreen, e[i].peRed};
  Changed();
}
