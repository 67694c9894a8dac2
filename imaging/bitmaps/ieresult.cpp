// Putting a finished result into the picture it replaces: storage exchanged where it can be, else a copy
// that never empties the picture first.
#include "imaging/bitmaps/ieresult.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

namespace {

// Buffers whose storage is their own to give away.
bool OwnsStorage(TIEBitmap* b) {
  return !b->EncapsulatedFromTBitmap() && !b->EncapsulatedFromMemory() && !b->IsVirtual() && !b->IsAlpha() &&
         !b->fROIOriginalBitmap && (b->Location() == ieMemory || b->Location() == ieFile);
}

// Swaps the pixel storage (pixels, size, format, palette, alpha channel, temporary file) of two buffers
// of one storage kind. Nothing is allocated or freed, so nothing can fail; everything else stays with
// each buffer.
void SwapStorage(TIEBitmap* a, TIEBitmap* b) noexcept {
  // A canvas draws on the storage it was made for.
  a->fIECanvas.reset();
  b->fIECanvas.reset();
  a->fmemmap.Swap(b->fmemmap);
  std::swap(a->fRGBPalette, b->fRGBPalette);
  std::swap(a->fRGBPaletteLen, b->fRGBPaletteLen);
  std::swap(a->fPaletteUsed, b->fPaletteUsed);
  std::swap(a->fAlphaChannel, b->fAlphaChannel);
  std::swap(a->fMemory, b->fMemory);
  std::swap(a->fRealMemory, b->fRealMemory);
  std::swap(a->fBitmap, b->fBitmap);
  std::swap(a->fBitmapScanlines, b->fBitmapScanlines);
  std::swap(a->fOrigin, b->fOrigin);
  std::swap(a->fWidth, b->fWidth);
  std::swap(a->fHeight, b->fHeight);
  std::swap(a->fBitCount, b->fBitCount);
  std::swap(a->fChannelCount, b->fChannelCount);
  std::swap(a->fRowLen, b->fRowLen);
  std::swap(a->fPixelFormat, b->fPixelFormat);
  std::swap(a->fFull, b->fFull);
  std::swap(a->fBitAlignment, b->fBitAlignment);
  // A memory block goes back to the allocator that gave it.
  std::swap(a->fMemoryAllocator, b->fMemoryAllocator);
  std::swap(a->fFragmentsCount, b->fFragmentsCount);
  std::swap(a->fRowsPerFragment, b->fRowsPerFragment);
  std::swap(a->fFragments, b->fFragments);
  std::swap(a->fLocation, b->fLocation);
  a->fFullReallocate = true;
  b->fFullReallocate = true;
}

// Copies Result's pixels, palette and alpha channel into Target of the same size and format, where
// Target keeps them: the alpha channel it needs is had before any pixel changes.
void CopyInPlace(TIEBitmap* Target, TIEBitmap* Result, bool KeepAlpha) {
  TIEBitmap* ra = KeepAlpha ? nullptr : Result->GetAlphaChannelOpt();
  TIEBitmap* ta = nullptr;
  if (ra && !Target->IsAlpha()) {
    ta = Target->GetAlphaChannel();
    if (!ta || ta->Width() != ra->Width() || ta->Height() != ra->Height())
      throw EOutOfMemory("Not enough memory for the alpha channel of a " + std::to_string(Target->Width()) + " x " +
                         std::to_string(Target->Height()) + " picture");
  }
  const size_t n = size_t(std::min(Result->GetRowLen(), Target->GetRowLen()));
  for (int32_t y = 0; y < Target->Height(); ++y) std::memcpy(Target->GetScanLine(y), Result->GetScanLine(y), n);
  if (Target->PixelFormat() == ie8p || Target->PixelFormat() == ie1g) Result->CopyPaletteTo(Target);
  Target->SetFull(Result->Full());
  if (ta) {
    const size_t an = size_t(std::min(ra->GetRowLen(), ta->GetRowLen()));
    for (int32_t y = 0; y < ta->Height(); ++y) std::memcpy(ta->GetScanLine(y), ra->GetScanLine(y), an);
    ta->SetFull(ra->Full());
  } else if (!Target->IsAlpha() && !KeepAlpha) {
    Target->fAlphaChannel.reset();
  }
}

// Holds back a platform bitmap's own change notice while a put changes it in steps: its owner hears once,
// from the caller, when the buffer and the bitmap hold the whole new picture.
class TQuietBitmap {
 public:
  explicit TQuietBitmap(TBitmap& B) noexcept : fBitmap(B), fNotice(std::move(B.OnChange)) { B.OnChange = nullptr; }
  ~TQuietBitmap() { fBitmap.OnChange = std::move(fNotice); }
  TQuietBitmap(const TQuietBitmap&) = delete;
  TQuietBitmap& operator=(const TQuietBitmap&) = delete;

 private:
  TBitmap& fBitmap;
  TNotifyEvent fNotice;
};

}  // namespace

void IEPrepareResult(TIEBitmap* Result, TIEBitmap* Target) {
  if (!Result || !Target || !OwnsStorage(Target)) return;
  Result->SetMemoryAllocator(Target->MemoryAllocator());
  Result->SetLocation(Target->Location());
  // The threshold decides between memory and file: pinned so that the result lands where Target is kept.
  Result->SetMinFileSize(Target->Location() == ieFile ? -1 : INT64_MAX);
}

bool IECanExchangeStorage(TIEBitmap* Target, TIEBitmap* Result) {
  return Target && Result && Target != Result && OwnsStorage(Target) && OwnsStorage(Result) &&
         Target->Location() == Result->Location();
}

void IEPutResult(TIEBitmap* Target, TIEBitmap* Result, bool KeepAlpha) {
  if (!Target || !Result || Target == Result) return;
  // A result is empty only when its storage could not be had.
  if (Result->IsEmpty()) throw EOutOfMemory("Not enough memory for the result of the operation");
  auto exchange = [&](TIEBitmap* With) {
    SwapStorage(Target, With);
    if (KeepAlpha) std::swap(Target->fAlphaChannel, With->fAlphaChannel);
    Target->Changed();
  };
  if (IECanExchangeStorage(Target, Result)) {
    exchange(Result);
    return;
  }
  if (Target->Width() == Result->Width() && Target->Height() == Result->Height() &&
      Target->PixelFormat() == Result->PixelFormat() && !OwnsStorage(Target)) {
    CopyInPlace(Target, Result, KeepAlpha);
    Target->Changed();
    return;
  }
  if (Target->Location() == ieTBitmap && Target->fBitmap) {
    // A platform bitmap, the caller's or a view's, stays the one its owner holds: it takes the new picture.
    IEPutIntoPlatformBitmap(Target, Result, KeepAlpha);
    Target->fBitmap->Changed();
    Target->Changed();
    return;
  }
  if (!OwnsStorage(Target)) {
    // Lent storage of another size or format: only the lender can give it new pixels.
    KeepAlpha ? Target->AssignImage(Result) : Target->Assign(Result);
    return;
  }
  // Storage of another kind: a copy is made where Target keeps its picture, then exchanged.
  TIEBitmap fresh;
  IEPrepareResult(&fresh, Target);
  KeepAlpha ? fresh.AssignImage(Result) : fresh.Assign(Result);
  if (fresh.Width() != Result->Width() || fresh.Height() != Result->Height())
    throw EOutOfMemory("Not enough memory for a copy of a " + std::to_string(Result->Width()) + " x " +
                       std::to_string(Result->Height()) + " picture");
  exchange(&fresh);
}

void IERaiseNoMemoryFor(int64_t Width, int64_t Height) {
  throw EOutOfMemory("Not enough memory for a picture of " + IntToStr(Width) + " x " + IntToStr(Height) + " pixels");
}

void IEAllocateOrRaise(TIEBitmap* Buffer, int32_t Width, int32_t Height, TIEPixelFormat Format) {
  // A picture without pixels is no shortage: the caller meets it as an empty buffer, as before.
  if (!Buffer->Allocate(Width, Height, Format) && Width > 0 && Height > 0) IERaiseNoMemoryFor(Width, Height);
}

bool IEPlatformBitmapHolds(TIEPixelFormat Format) {
  return Format == ie1g || Format == ie8p || Format == ie8g || Format == ie24RGB || Format == ie32RGB;
}

void IEPutIntoPlatformBitmap(TIEBitmap* Target, TIEBitmap* Result, bool KeepAlpha) {
  if (!Target || !Result || Target == Result || Target->Location() != ieTBitmap || !Target->fBitmap) return;
  if (Result->IsEmpty()) throw EOutOfMemory("Not enough memory for the result of the operation");
  const int32_t w = Result->Width(), h = Result->Height();
  const TIEPixelFormat pf = Result->PixelFormat();
  if (!IEPlatformBitmapHolds(pf))
    throw EIEException("A platform bitmap cannot hold the pixel format of a " + std::to_string(w) + " x " +
                       std::to_string(h) + " picture");
  const TPixelFormat format = pf == ie1g ? pf1bit : pf == ie24RGB ? pf24bit : pf == ie32RGB ? pf32bit : pf8bit;
  TBitmap& bitmap = *Target->fBitmap;
  TQuietBitmap quiet(bitmap);
  // Everything that can fail comes first, and the bitmap changes only in its last step.
  Target->fBitmapScanlines.reserve(static_cast<size_t>(h));
  if (bitmap.PixelFormat() == format) {
    bitmap.SetSize(w, h);
  } else {
    TBitmap fresh;
    fresh.SetPixelFormat(format);
    fresh.SetSize(w, h);
    bitmap.Assign(fresh);
  }
  // From here nothing can fail: the rows go in and the palette and alpha channel are exchanged.
  Target->fIECanvas.reset();
  Target->fWidth = w;
  Target->fHeight = h;
  Target->fPixelFormat = pf;
  Target->fBitCount = IEPixelFormat2BitCount(pf);
  Target->fChannelCount = IEPixelFormat2ChannelCount(pf);
  Target->fRowLen = bitmap.RowLength();
  Target->fFullReallocate = false;
  Target->BuildBitmapScanlines();
  const size_t n = size_t(std::min(Result->GetRowLen(), Target->GetRowLen()));
  for (int32_t y = 0; y < h; ++y) std::memcpy(Target->GetScanLine(y), Result->GetScanLine(y), n);
  if (pf == ie8g) {
    TRGBQuad gray[256];
    for (int i = 0; i < 256; ++i) gray[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    bitmap.SetColorTable(0, 256, gray);
  }
  if (pf == ie8p || pf == ie1g) {
    std::swap(Target->fRGBPalette, Result->fRGBPalette);
    std::swap(Target->fRGBPaletteLen, Result->fRGBPaletteLen);
    std::swap(Target->fPaletteUsed, Result->fPaletteUsed);
    if (Target->fRGBPalette && Target->fRGBPaletteLen > 0) {
      TRGBQuad table[256];
      const int count = std::min(Target->fRGBPaletteLen, 256);
      for (int i = 0; i < count; ++i) {
        const TRGB c = Target->fRGBPalette[i];
        table[i] = TRGBQuad{c.b, c.g, c.r, 0};
      }
      bitmap.SetColorTable(0, count, table);
    }
  }
  Target->fFull = Result->Full();
  if (KeepAlpha) return;
  Target->fAlphaChannel.reset();
  if (!Target->IsAlpha()) std::swap(Target->fAlphaChannel, Result->fAlphaChannel);
}
