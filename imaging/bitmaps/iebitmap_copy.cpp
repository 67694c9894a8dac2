// Content copies of image buffers: whole buffers, rectangles, alpha of a rectangle, caller's memory and
// selection masks. A copy that replaces a buffer's whole content has all it gives (pixels, alpha channel,
// palette, profile, values) beside the buffer before it puts any of it in, so that a shortage on the way
// leaves the buffer as it was.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/bitmaps/iedib.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/io/duvarezio.h"
#include "imaging/io/ieimage.h"
#include "imaging/io/ioparams.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/graphics/Graphics.h"

std::function<TIEBitmap*(TObject*)> IEViewBitmapHook;
std::function<void(TObject*)> IEViewImageChangedHook;

namespace {

// Clips a copy of a W x H rectangle from (sx, sy) of a source of size sw x sh to (dx, dy) of a destination of
// size dw x dh: parts outside either buffer are cut off and the other side shifted to match.
bool ClipCopy(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy,
              int32_t& w, int32_t& h) {
  int64_t SX = sx, SY = sy, DX = dx, DY = dy, W = w, H = h;
  if (SX < 0) {
    W += SX;
    DX -= SX;
    SX = 0;
  }
  if (SY < 0) {
    H += SY;
    DY -= SY;
    SY = 0;
  }
  if (DX < 0) {
    W += DX;
    SX -= DX;
    DX = 0;
  }
  if (DY < 0) {
    H += DY;
    SY -= DY;
    DY = 0;
  }
  W = std::min({W, sw - SX, dw - DX});
  H = std::min({H, sh - SY, dh - DY});
  if (W <= 0 || H <= 0) return false;
  sx = static_cast<int32_t>(SX);
  sy = static_cast<int32_t>(SY);
  dx = static_cast<int32_t>(DX);
  dy = static_cast<int32_t>(DY);
  w = static_cast<int32_t>(W);
  h = static_cast<int32_t>(H);
  return true;
}

// Copies the common part of the rows of two buffers of equal format. The source is only read through its
// rows, or by offset when it lies in a temporary file, never through its stream position or its state, so
// that any number of threads may copy one picture at once. Whole rows into a temporary file go through the
// file's descriptor (PutRows).
void CopyRows(TIEBitmap* src, TIEBitmap* dst) {
  const int32_t h = std::min(src->fHeight, dst->fHeight);
  if (h <= 0) return;
  // A temporary file is read by offset: an idle one is neither mapped nor faulted in.
  if (src->CopyFileRowsTo(dst)) return;
  const int64_t n = std::min(src->GetRowLen(), dst->GetRowLen());
  if (dst->fLocation == ieFile && !dst->GetIsVirtual() && n == dst->GetRowLen()) {
    // A virtual source renders every row into the same buffer: one row at a time.
    constexpr int32_t kBatch = 256;
    const int32_t batch = src->GetIsVirtual() ? 1 : kBatch;
    const uint8_t* rows[kBatch];
    for (int32_t y = 0; y < h; y += batch) {
      const int32_t k = std::min(batch, h - y);
      for (int32_t i = 0; i < k; ++i) rows[i] = static_cast<const uint8_t*>(src->GetScanLine(y + i));
      dst->PutRows(y, k, rows);
    }
    return;
  }
  for (int32_t y = 0; y < h; ++y) {
    const void* s = src->GetScanLine(y);
    std::memcpy(dst->GetScanLine(y), s, static_cast<size_t>(n));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Whole content

namespace {

// Whether a platform bitmap can hold pixels of this format.
bool PlatformHolds(TIEPixelFormat pf) {
  return pf == ie1g || pf == ie8p || pf == ie8g || pf == ie16g || pf == ie24RGB || pf == ie32RGB;
}

[[noreturn]] void CannotHold(int32_t Width, int32_t Height, TIEPixelFormat pf, TIELocation Location) {
  const std::string size = std::to_string(Width) + " x " + std::to_string(Height);
  if (Location == ieTBitmap && !PlatformHolds(pf))
    throw EIEException("A platform bitmap cannot hold the pixel format of a " + size + " picture");
  throw EOutOfMemory("Not enough memory for a copy of a " + size + " picture");
}

// The palette a copy gives its destination, had before anything of the destination changes; Give puts it in
// and takes the destination's old one, which goes with this holder.
struct TPaletteCopy {
  TRGB* Entries = nullptr;
  int32_t Len = 0;
  int32_t Used = 256;

  TPaletteCopy() = default;
  TPaletteCopy(const TPaletteCopy&) = delete;
  TPaletteCopy& operator=(const TPaletteCopy&) = delete;
  ~TPaletteCopy() { std::free(Entries); }

  void Take(TIEBitmap* Source) {
    if (!Source->fRGBPalette || Source->fRGBPaletteLen <= 0) return;
    Entries = static_cast<TRGB*>(std::calloc(256, sizeof(TRGB)));
    if (!Entries) throw EOutOfMemory();
    Len = std::min(Source->fRGBPaletteLen, 256);
    std::memcpy(Entries, Source->fRGBPalette, static_cast<size_t>(Len) * sizeof(TRGB));
    Used = Source->fPaletteUsed;
  }

  void Give(TIEBitmap* Dest) noexcept {
    std::swap(Dest->fRGBPalette, Entries);
    Dest->fRGBPaletteLen = Len;
    Dest->fPaletteUsed = Used;
    TBitmap* b = Dest->fLocation == ieTBitmap ? Dest->fBitmap : nullptr;
    if (!b || !Dest->fRGBPalette || Len <= 0) return;
    // The platform bitmap's colour table follows, as the palette setter keeps it (without its change notice:
    // the copy gives one when it is whole).
    TPaletteEntry e[256];
    TRGBQuad t[256];
    for (int32_t i = 0; i < Len; ++i) {
      const TRGB c = Dest->fRGBPalette[i];
      e[i] = TPaletteEntry{c.r, c.g, c.b, 0};
      t[i] = TRGBQuad{c.b, c.g, c.r, 0};
    }
    b->SetPaletteEntries(0, Len, e);
    b->SetColorTable(0, Len, t);
  }
};

// What a copy takes of its source beside the pixels: the palette and colour profile, and with Values the
// display values and the params. Take has all of it, raising when memory is short, before Give puts it in
// without allocating or raising.
struct TMetaCopy {
  TPaletteCopy Palette;
  TIEOwned<TIEICC> Profile;  // null: the destination's profile is cleared
  bool Values = false;
  TIEDitherMethod Dither = ieThreshold;
  double Black = 0, White = 0;
  int32_t Offsets[4] = {0, 0, 0, 0};
  bool OffsetsOn = false;
  int32_t Contrast = 0;
  std::optional<TIOParams> Params;

  void Take(TIEBitmap* Source, TIEBitmap* Dest, bool WithValues) {
    Palette.Take(Source);
    if (Dest->fColorProfile && IEColorProfileHeld(Source->fColorProfile.get())) {
      Profile = IECreateColorProfile(false);
      IEAssignColorProfile(Profile.get(), Source->fColorProfile.get());
    }
    Values = WithValues;
    if (!WithValues) return;
    Dither = Source->fDefaultDitherMethod;
    Black = Source->fBlackValue;
    White = Source->fWhiteValue;
    std::copy(std::begin(Source->fChannelOffset), std::end(Source->fChannelOffset), Offsets);
    OffsetsOn = Source->fEnableChannelOffset;
    Contrast = Source->fContrast;
    if (Dest->fIOParams && Source->fIOParams) Params.emplace(*Source->fIOParams);
  }

  void Give(TIEBitmap* Dest) noexcept {
    Palette.Give(Dest);
    if (Profile)
      IESwapColorProfiles(Dest->fColorProfile.get(), Profile.get());
    else
      IEClearColorProfile(Dest->fColorProfile.get());
    if (!Values) return;
    Dest->fDefaultDitherMethod = Dither;
    Dest->fBlackValue = Black;
    Dest->fWhiteValue = White;
    std::copy(std::begin(Offsets), std::end(Offsets), Dest->fChannelOffset);
    Dest->fEnableChannelOffset = OffsetsOn;
    Dest->fContrast = Contrast;
    if (Params) *Dest->fIOParams = std::move(*Params);
  }
};

}  // namespace

void TIEBitmap::Assign(TObject* Source) {
  if (Source == this) return;
  if (TBitmap* tb = dynamic_cast<TBitmap*>(Source)) {
    CopyFromTBitmap(tb);
    return;
  }
  TIEBitmap* src = dynamic_cast<TIEBitmap*>(Source);
  // Another class, or an empty picture for a platform bitmap, only has the next allocation made anew.
  if (!src || (fLocation == ieTBitmap && src->IsEmpty())) {
    fFullReallocate = true;
    return;
  }
  TakeWhole(src, true, nullptr);
}

void TIEBitmap::AssignImage(TIEBaseBitmap* Source) {
  TIEBitmap* src = dynamic_cast<TIEBitmap*>(Source);
  if (!src) throw Exception("Invalid class typecast");
  if (src == this || src->IsEmpty()) return;
  TakeWhole(src, false, nullptr);
}

bool TIEBitmap::CanRefill(TIEBitmap* Source, int32_t Width, int32_t Height, TIEPixelFormat PixelFormat,
                          int32_t Alignment, TIEBitmapOrigin Origin) {
  if (GetIsVirtual() || Source->GetIsVirtual() || fEncapsulatedFromMemory || fEncapsulatedFromTBitmap) return false;
  if (Width != fWidth || Height != fHeight || PixelFormat != fPixelFormat || Alignment != fBitAlignment ||
      Origin != fOrigin || fRowLen <= 0)
    return false;
  if (fPixelFormat == ie8p && !fRGBPalette) return false;
  switch (fLocation) {
    case ieMemory:
      // Where a new allocation would go too: the size decides between memory and a file.
      return (fMemory || fFragments) && fHeight <= INT64_MAX / fRowLen && fRowLen * fHeight <= fMinFileSize;
    case ieTBitmap:
      return fBitmap && fBitmapScanlines.size() == static_cast<size_t>(fHeight);
    default:
      // A temporary file is written through its descriptor, which may be refused halfway: it is built beside.
      return false;
  }
}

void TIEBitmap::TakeWhole(TIEBitmap* Source, bool Content, const TRect* SourceRect) {
  GetWidth();  // a platform bitmap changed behind this buffer's back is taken in first
  const TIEPixelFormat pf = Source->GetPixelFormat();
  const int64_t w64 = SourceRect ? int64_t(SourceRect->Right) - SourceRect->Left + 1 : Source->GetWidth();
  const int64_t h64 = SourceRect ? int64_t(SourceRect->Bottom) - SourceRect->Top + 1 : Source->GetHeight();
  const int32_t w = static_cast<int32_t>(std::min<int64_t>(w64, INT32_MAX));
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(h64, INT32_MAX));
  if (SourceRect && (w64 > INT32_MAX || h64 > INT32_MAX || IEAbovePixelLimit(w, h))) CannotHold(w, h, pf, ieMemory);
  // Assign takes the source's layout and full flag; AssignImage and AssignRect keep this buffer's layout.
  const bool layout = Content && !SourceRect;
  const int32_t align = layout ? Source->fBitAlignment : fBitAlignment;
  const TIEBitmapOrigin origin = layout ? Source->fOrigin : fOrigin;
  const bool wanted = w > 0 && h > 0 && pf != ienull;
  const bool full = layout && wanted && Source->fFull;
  // A caller's platform bitmap stays this buffer's storage: it takes the new picture, built beside, at the end.
  const bool lent = fEncapsulatedFromTBitmap && fBitmap;
  if (lent && !wanted) return;
  auto fill = [&](TIEBitmap* Dest) {
    if (!SourceRect) {
      CopyRows(Source, Dest);
      return;
    }
    int32_t sx = SourceRect->Left, sy = SourceRect->Top, dx = 0, dy = 0, cw = w, ch = h;
    const bool any = ClipCopy(Source->GetWidth(), Source->GetHeight(), w, h, sx, sy, dx, dy, cw, ch);
    // An alpha channel is opaque where the rectangle reaches past its source.
    if (Dest->fIsAlpha && (!any || cw < w || ch < h)) Dest->Fill(255);
    if (any) Source->CopyRectPixels(Dest, sx, sy, dx, dy, cw, ch);
  };

  // Everything the copy gives is had first, beside what the buffer holds; what may fail fails here. The
  // pixels go into new storage, unless this buffer's own takes them as it is (then they are copied last).
  TIEBitmap aside(*this, TAsideTag{});
  const bool refill = !SourceRect && !lent && wanted && CanRefill(Source, w, h, pf, align, origin);
  if (refill) {
    // A parked file is brought back now: its rows are then read by offset, which asks for nothing.
    if (Source->fLocation == ieFile && Source->fmemmap.IsAllocated()) {
      uint8_t probe = 0;
      uint8_t* at = &probe;
      Source->fmemmap.ReadRows(0, &at, 1, 1);
    }
  } else {
    aside.fBitAlignment = align;
    aside.fOrigin = origin;
    aside.fPixelFormat = pf;
    if (wanted) {
      aside.fWidth = w;
      aside.fHeight = h;
      // A virtual buffer takes only the size and format.
      if (GetIsVirtual()) aside.OnRenderVirtualPixel = [](TObject*, int32_t, int32_t, void*&) {};
      if (!aside.AllocateImage()) CannotHold(w, h, pf, aside.fLocation);
      if (!GetIsVirtual()) fill(&aside);
    }
  }
  TMetaCopy meta;
  meta.Take(Source, this, Content);
  // The alpha channel: a new one is made beside; one this buffer has takes the source's by the same rule, as
  // the last step that may fail.
  std::unique_ptr<TIEBitmap> alpha;  // the new channel, and after the exchange the old one
  bool dropAlpha = false;
  TIEBitmap* const sa = Content && !fIsAlpha ? Source->fAlphaChannel.get() : nullptr;
  if (Content && !fIsAlpha && !sa) dropAlpha = true;
  if (sa && (!fAlphaChannel || lent)) {
    alpha = std::make_unique<TIEBitmap>();
    alpha->fIsAlpha = true;
    alpha->fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
    if (SourceRect)
      alpha->AssignRect(sa, *SourceRect);
    else
      alpha->Assign(sa);
  } else if (sa) {
    if (SourceRect)
      fAlphaChannel->AssignRect(sa, *SourceRect);
    else
      fAlphaChannel->Assign(sa);
  }
  if (lent) {
    // The caller's bitmap takes the picture whole or not at all (its own copy is had before its pixels go).
    fBitmapScanlines.reserve(static_cast<size_t>(aside.fHeight));
    fBitmap->Assign(*aside.fBitmap);
  }

  // From here nothing fails.
  if (refill) {
    // Rows of memory, of a platform bitmap or, by offset, of a file already open: plain reads.
    fill(this);
  } else if (lent) {
    fWidth = aside.fWidth;
    fHeight = aside.fHeight;
    fPixelFormat = aside.fPixelFormat;
    fBitCount = aside.fBitCount;
    fChannelCount = aside.fChannelCount;
    fRowLen = fBitmap->RowLength();
    BuildBitmapScanlines();  // within the room reserved above
    FreeIECanvas();
  } else {
    ExchangeStorage(aside);  // the old storage goes with the aside buffer
  }
  if (!refill) {
    std::free(fVirtualBitmapRowBuffer);
    fVirtualBitmapRowBuffer = nullptr;
  }
  fBitAlignment = align;
  fOrigin = origin;
  fFull = full;
  meta.Give(this);
  if (alpha)
    fAlphaChannel.swap(alpha);
  else if (dropAlpha)
    alpha = std::move(fAlphaChannel);
  fFullReallocate = false;
  Changed();
}

bool TIEBitmap::AllocateForCopy(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) {
  if (AllocateQuiet(ImageWidth, ImageHeight, ImagePixelFormat)) return true;
  if (ImageWidth > 0 && ImageHeight > 0 && ImagePixelFormat != ienull)
    CannotHold(ImageWidth, ImageHeight, ImagePixelFormat, fLocation);
  return false;
}

void TIEBitmap::AssignMetaInfo(TIEBitmap* bitmap) {
  if (!bitmap || bitmap == this) return;
  TMetaCopy meta;
  meta.Take(bitmap, this, true);
  meta.Give(this);
}

// ---------------------------------------------------------------------------------------------------------------
// Rectangles

void TIEBitmap::AssignRect(TObject* Source, const TRect& SourceRect) {
  if (SourceRect.Right < SourceRect.Left || SourceRect.Bottom < SourceRect.Top) return;
  if (TIEBitmap* src = dynamic_cast<TIEBitmap*>(Source)) {
    if (src != this) TakeWhole(src, true, &SourceRect);
    return;
  }
  if (TBitmap* tb = dynamic_cast<TBitmap*>(Source)) {
    TIEBitmap wrap;
    wrap.EncapsulateTBitmap(tb, false);
    AssignRect(&wrap, SourceRect);
    return;
  }
  if (Source && IEViewBitmapHook) {
    if (TIEBitmap* viewBitmap = IEViewBitmapHook(Source)) AssignRect(viewBitmap, SourceRect);
  }
}

void TIEBitmap::CopyRectPixels(TIEBitmap* Dest, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                               int32_t h) {
  const TIEPixelFormat sf = GetPixelFormat(), df = Dest->GetPixelFormat();
  if (OnRenderVirtualPixel && df == ie24RGB) {
    for (int32_t i = 0; i < h; ++i) {
      uint8_t* d = SL(Dest, dy + i) + static_cast<int64_t>(dx) * 3;
      for (int32_t k = 0; k < w; ++k, d += 3) {
        void* px = d;
        OnRenderVirtualPixel(this, sx + k, sy + i, px);
        if (px && px != d) std::memcpy(d, px, 3);
      }
    }
    return;
  }
  const bool self = Dest == this;
  TIEAccessScope rd(self ? nullptr : this, TIEDataAccess{iedRead});
  if (sf == ie1g && df == ie1g) {
    std::vector<uint8_t> tmp;
    const int64_t srl = GetRowLen();
    for (int32_t i = 0; i < h; ++i) {
      const uint8_t* s = SL(this, sy + i);
      if (self) {
        tmp.assign(s, s + srl);
        s = tmp.data();
      }
      IECopyBits_large(SL(Dest, dy + i), s, dx, static_cast<int32_t>(std::min<int64_t>(srl, INT32_MAX)), w, sx);
    }
  } else if (sf == ie1g && df == ie24RGB) {
    for (int32_t i = 0; i < h; ++i) {
      const uint8_t* s = SL(this, sy + i);
      std::vector<uint8_t> bits(s + (sx >> 3), s + ((static_cast<int64_t>(sx) + w + 7) >> 3));
      uint8_t* d = SL(Dest, dy + i) + static_cast<int64_t>(dx) * 3;
      const int off = sx & 7;
      for (int32_t k = 0; k < w; ++k, d += 3) {
        const int32_t b = k + off;
        std::memset(d, (bits[b >> 3] & (0x80 >> (b & 7))) ? 255 : 0, 3);
      }
    }
  } else if (sf == df && sf != ienull) {
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(GetBitCount() / 8);
    std::vector<uint8_t> tmp(self ? n : 0);
    for (int32_t i = 0; i < h; ++i) {
      const void* s = GetSegment(sy + i, sx, w);
      if (self) {
        // A file store hands out one working row at a time: keep the source row before asking again.
        std::memcpy(tmp.data(), s, n);
        s = tmp.data();
      }
      std::memmove(Dest->GetSegment(dy + i, dx, w), s, n);
    }
  }
}

void TIEBitmap::CopyRectTo(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                           int32_t RectWidth, int32_t RectHeight, bool CopyAlpha) {
  if (!Dest) return;
  if (CopyAlpha && !fIsAlpha && !Dest->fIsAlpha) {
    if (TIEBitmap* sa = GetAlphaChannelOpt()) {
      TIEBitmap* da = Dest->GetAlphaChannel();
      if (da) {
        sa->CopyRectTo(da, SrcX, SrcY, DstX, DstY, RectWidth, RectHeight, false);
        da->fFull = da->fFull && sa->fFull;
      }
    } else if (TIEBitmap* da = Dest->GetAlphaChannelOpt()) {
      // A source without alpha is opaque: so is what it covers in the destination.
      int32_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = RectWidth, h = RectHeight;
      if (ClipCopy(GetWidth(), GetHeight(), da->GetWidth(), da->GetHeight(), sx, sy, dx, dy, w, h))
        da->FillRect(dx, dy, dx + w - 1, dy + h - 1, 255);
    }
  }
  int32_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = RectWidth, h = RectHeight;
  if (ClipCopy(GetWidth(), GetHeight(), Dest->GetWidth(), Dest->GetHeight(), sx, sy, dx, dy, w, h))
    CopyRectPixels(Dest, sx, sy, dx, dy, w, h);
  Dest->Changed();
}

void TIEBitmap::MergeAlphaRectTo(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                                 int32_t RectWidth, int32_t RectHeight) {
  if (!Dest) return;
  TIEBitmap* sa = fIsAlpha ? this : GetAlphaChannel();
  TIEBitmap* da = Dest->fIsAlpha ? Dest : Dest->GetAlphaChannel();
  if (!sa || !da || sa->GetPixelFormat() != ie8g || da->GetPixelFormat() != ie8g) return;
  int32_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = RectWidth, h = RectHeight;
  if (ClipCopy(sa->GetWidth(), sa->GetHeight(), da->GetWidth(), da->GetHeight(), sx, sy, dx, dy, w, h)) {
    std::vector<uint8_t> row(static_cast<size_t>(w));
    for (int32_t i = 0; i < h; ++i) {
      std::memcpy(row.data(), SL(sa, sy + i) + sx, row.size());
      uint8_t* d = SL(da, dy + i) + dx;
      for (int32_t k = 0; k < w; ++k) d[k] = std::max(d[k], row[k]);
    }
    da->fFull = false;
    da->SyncFull();
  }
  Dest->Changed();
}

// ---------------------------------------------------------------------------------------------------------------
// Caller's memory and masks

void TIEBitmap::CopyFromMemory(const void* SrcBuffer, int32_t SrcWidth, int32_t SrcHeight,
                               TIEPixelFormat SrcPixelFormat, TIEBitmapOrigin SrcOrigin, int64_t SrcRowLen) {
  if (!SrcBuffer || SrcWidth <= 0 || SrcHeight <= 0 || SrcPixelFormat == ienull || SrcRowLen < 0) return;
  TIEBitmap wrap;
  wrap.EncapsulateMemory(const_cast<void*>(SrcBuffer), SrcWidth, SrcHeight, SrcPixelFormat, false, SrcOrigin);
  wrap.SetRowLen(SrcRowLen);
  if (!AllocateForCopy(SrcWidth, SrcHeight, SrcPixelFormat)) return;
  const size_t n = static_cast<size_t>(std::min(SrcRowLen, GetRowLen()));
  TIEAccessScope wr(this, TIEDataAccess{iedWrite});
  for (int32_t y = 0; y < SrcHeight; ++y) std::memcpy(GetScanLine(y), wrap.GetScanLine(y), n);
  fFull = false;
  Changed();
}

void TIEBitmap::CopyFromTIEMask(TIEMask* Source) {
  if (!Source) {
    Fill(255);
  } else if (Source->BitsPerPixel() == 1 || Source->BitsPerPixel() == 8) {
    if (AllocateForCopy(Source->Width(), Source->Height(), Source->BitsPerPixel() == 1 ? ie1g : ie8g)) {
      const int32_t h = GetHeight();
      const size_t n = static_cast<size_t>(std::min(Source->Rowlen(), GetRowLen()));
      TIEAccessScope wr(this, TIEDataAccess{iedWrite});
      for (int32_t y = 0; y < h; ++y) std::memcpy(GetScanLine(y), Source->GetScanLine(y), n);
      fFull = Source->Full();
    }
  }
  Changed();
}

void TIEBitmap::CopyToTIEMask(TIEMask* Dest) {
  if (!Dest) return;
  const int32_t w = GetWidth(), h = GetHeight();
  const TIEPixelFormat pf = GetPixelFormat();
  if (pf != ie1g && pf != ie8g && pf != ie24RGB) return;
  Dest->AllocateBits(w, h, pf == ie1g ? 1 : 8);
  TIEAccessScope rd(this, TIEDataAccess{iedRead});
  if (pf == ie24RGB) {
    const auto& gs = IEGlobalSettings();
    const int32_t rc = gs.RedToGrayCoef, gc = gs.GreenToGrayCoef, bc = gs.BlueToGrayCoef;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = SL(this, y);
      uint8_t* d = Dest->GetScanLine(y);
      for (int32_t x = 0; x < w; ++x, s += 3) d[x] = static_cast<uint8_t>(((s[2] * rc + s[1] * gc + s[0] * bc) / 100) / 4);
    }
    Dest->SyncRect();  // the bounding box follows the copied values
    return;
  }
  const size_t n = static_cast<size_t>(std::min(Dest->Rowlen(), GetRowLen()));
  for (int32_t y = 0; y < h; ++y) std::memcpy(Dest->GetScanLine(y), GetScanLine(y), n);
  Dest->SyncRect();
  Dest->SetFull(fFull);
}

// ---------------------------------------------------------------------------------------------------------------
// Files and streams

void TIEBitmap::UpdateOwner() {
  if (fOwner && IEViewImageChangedHook) IEViewImageChangedHook(fOwner);
}

namespace {

// Params for a read or write: the caller's, else the buffer's when enabled.
void TakeParams(TDuvarEzIO& io, TIEBitmap* bmp, TIOParams* IOParams) {
  if (IOParams)
    io.Params().Assign(*IOParams);
  else if (bmp->ParamsEnabled())
    io.Params().Assign(*bmp->Params());
}

void GiveParams(TDuvarEzIO& io, TIEBitmap* bmp, TIOParams* IOParams) {
  if (IOParams) IOParams->Assign(io.Params());
  if (bmp->ParamsEnabled()) bmp->Params()->Assign(io.Params());
}

}  // namespace

bool TIEBitmap::Read(const std::string& FileName, TIOParams* IOParams, bool bCheckUnknown) {
  TDuvarEzIO io(this);
  TakeParams(io, this, IOParams);
  fFilename = FileName;
  io.LoadFromFile(FileName, bCheckUnknown);
  const bool ok = !io.Aborting();
  fFileType = io.Params().FileType;
  GiveParams(io, this, IOParams);
  UpdateOwner();
  return ok;
}

bool TIEBitmap::Read(TStream& Stream, int32_t FileType, TIOParams* IOParams) {
  TDuvarEzIO io(this);
  TakeParams(io, this, IOParams);
  if (fIsResource) io.Params().SetIsResource(true);
  io.LoadFromStream(Stream, FileType);
  const bool ok = !io.Aborting();
  GiveParams(io, this, IOParams);
  UpdateOwner();
  return ok;
}

bool TIEBitmap::Read(const void* Buffer, int64_t BufferSize, int32_t FileType, TIOParams* IOParams) {
  TDuvarEzIO io(this);
  TakeParams(io, this, IOParams);
  io.LoadFromBuffer(Buffer, BufferSize, FileType);
  const bool ok = !io.Aborting();
  GiveParams(io, this, IOParams);
  UpdateOwner();
  return ok;
}

bool TIEBitmap::Write(const std::string& FileName, TIOParams* IOParams) {
  TDuvarEzIO io(this);
  if (IOParams) {
    io.Params().Assign(*IOParams);
  } else if (ParamsEnabled()) {
    io.Params().Assign(*Params());
  } else if (GetPixelFormat() == ie8g) {
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 1;
    io.Params().JPEG_ColorSpace = ioJPEG_GRAYLEV;
  } else {
    int bps = 8, spp = 3;
    IEPixelFormatToBPSAndSPP(GetPixelFormat(), bps, spp);
    io.Params().BitsPerSample = bps;
    io.Params().SamplesPerPixel = spp;
  }
  std::string name = FileName;  // made before the save: once the file is in place nothing here may fail
  io.SaveToFile(FileName, -1);
  const bool ok = !io.Aborting();
  fFilename.swap(name);
  fFileType = io.Params().FileType;
  return ok;
}

bool TIEBitmap::Write(TStream& Stream, int32_t FileType, TIOParams* IOParams) {
  TDuvarEzIO io(this);
  TakeParams(io, this, IOParams);
  io.SaveToStream(Stream, FileType);
  return !io.Aborting();
}
