// Buffer geometry: width and height setters, row alignment, canvas resize, region moves, crops, and
// the entry points that hand flips, rotation and resampling to the processing code.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/io/ieimage.h"
#include "imaging/proc/geometry/iegeomops.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/geometry/ierotate.h"
#include "imaging/util/iepixfmt.h"
#include "platform/graphics/Graphics.h"

namespace {

inline uint8_t* Row(TIEBitmap* b, int32_t y) { return static_cast<uint8_t*>(b->GetScanLine(y)); }

// Clears the bits of columns From .. To - 1 of a 1-bit row.
void ClearBits(uint8_t* row, int32_t From, int32_t To) {
  for (int32_t x = From; x < To; ++x) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

// Zeroes what lies beyond OldWidth x OldHeight (new columns and rows).
void ZeroNewArea(TIEBitmap* b, int32_t OldWidth, int32_t OldHeight) {
  const int32_t W = b->Width(), H = b->Height();
  if (W <= 0 || H <= 0) return;
  const int32_t bpp = b->BitCount();
  const int64_t rowLen = b->RowLen();
  TIEAccessScope acc(b, TIEDataAccess{iedRead, iedWrite});
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = Row(b, y);
    if (y >= OldHeight) {
      std::memset(r, 0, static_cast<size_t>(rowLen));
    } else if (OldWidth < W) {
      if (bpp == 1) {
        ClearBits(r, OldWidth, W);
      } else {
        const int64_t from = static_cast<int64_t>(OldWidth) * (bpp / 8);
        std::memset(r + from, 0, static_cast<size_t>(static_cast<int64_t>(W) * (bpp / 8) - from));
      }
    }
  }
}

void DoAlignBefore(TIEBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight, double bk, TIEHAlign HorizAlign,
                   TIEVAlign VertAlign) {
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (NewWidth < W) {
    if (HorizAlign == iehCenter) {
      const int32_t cx = (W - NewWidth) / 2;
      Bitmap->MoveRegion(cx, 0, cx + NewWidth - 1, H - 1, 0, 0, bk, true);
    } else if (HorizAlign == iehRight) {
      Bitmap->MoveRegion(W - NewWidth, 0, W - 1, H - 1, 0, 0, bk, true);
    }
  }
  if (NewHeight < H) {
    if (VertAlign == ievCenter) {
      const int32_t cy = (H - NewHeight) / 2;
      Bitmap->MoveRegion(0, cy, W - 1, cy + NewHeight - 1, 0, 0, bk, true);
    } else if (VertAlign == ievBottom) {
      Bitmap->MoveRegion(0, H - NewHeight, W - 1, H - 1, 0, 0, bk, true);
    }
  }
}

void DoAlignAfter(TIEBitmap* Bitmap, int32_t OldWidth, int32_t OldHeight, double bk, TIEHAlign HorizAlign,
                  TIEVAlign VertAlign) {
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (OldWidth < W) {
    Bitmap->FillRect(OldWidth, 0, W - 1, H - 1, bk);
    if (HorizAlign == iehCenter)
      Bitmap->MoveRegion(0, 0, OldWidth - 1, OldHeight - 1, (W - OldWidth) / 2, 0, bk, true);
    else if (HorizAlign == iehRight)
      Bitmap->MoveRegion(0, 0, OldWidth - 1, OldHeight - 1, W - OldWidth, 0, bk, true);
  }
  if (OldHeight < H) {
    Bitmap->FillRect(0, OldHeight, W - 1, H - 1, bk);
    if (VertAlign == ievCenter)
      Bitmap->MoveRegion(0, 0, W - 1, OldHeight - 1, 0, (H - OldHeight) / 2, bk, true);
    else if (VertAlign == ievBottom)
      Bitmap->MoveRegion(0, 0, W - 1, OldHeight - 1, 0, H - OldHeight, bk, true);
  }
}

// An empty buffer readied to take self's place: kept where self keeps its picture, with its row alignment
// and origin, so that putting it in changes the picture only.
void ReadyBeside(TIEBitmap* Result, TIEBitmap* self) {
  IEPrepareResult(Result, self);
  Result->SetBitAlignment(self->BitAlignment());
  Result->SetOrigin(self->Origin());
}

// Copies the w x h rectangle at (x, y) of Source to the top-left corner of Dest, a new buffer of that size
// and format. Dest kept in a temporary file takes its rows through the file's descriptor, a band at a
// time: writing a fresh file through its view would cost a page fault per page.
void CopyRectInto(TIEBitmap* Source, TIEBitmap* Dest, int32_t x, int32_t y, int32_t w, int32_t h) {
  constexpr int64_t kBandBytes = 4 << 20;
  TIEBitmap band;
  if (Dest->Location() == ieFile) {
    band.SetMinFileSize(INT64_MAX);
    band.SetBitAlignment(Dest->BitAlignment());
    const int32_t rows = int32_t(std::clamp<int64_t>(kBandBytes / std::max<int64_t>(Dest->RowLen(), 1), 1, h));
    band.Allocate(w, rows, Dest->PixelFormat());
  }
  if (band.IsEmpty() || band.RowLen() != Dest->RowLen()) {
    Source->CopyRectTo(Dest, x, y, 0, 0, w, h, false);
    return;
  }
  std::vector<const uint8_t*> rows(static_cast<size_t>(band.Height()));
  for (int32_t y0 = 0; y0 < h; y0 += band.Height()) {
    const int32_t n = std::min(band.Height(), h - y0);
    Source->CopyRectTo(&band, x, y + y0, 0, 0, w, n, false);
    for (int32_t i = 0; i < n; ++i) rows[size_t(i)] = static_cast<const uint8_t*>(band.GetScanLine(i));
    Dest->PutRows(y0, n, rows.data());
  }
}

// Fills the part of a new buffer around its w x h rectangle at (dx, dy) (none: the whole buffer) with
// Value, as the step-by-step growth fills its new area: zeroed first, since FillRect leaves the fourth byte
// of an ie32RGB pixel alone, and the row padding zeroed too.
void FillAround(TIEBitmap* b, int32_t dx, int32_t dy, int32_t w, int32_t h, double Value) {
  const int32_t W = b->Width(), H = b->Height();
  if (w <= 0 || h <= 0) dx = dy = w = h = 0;
  const int32_t bpp = b->BitCount();
  const size_t rowLen = static_cast<size_t>(b->RowLen());
  const size_t used = static_cast<size_t>((static_cast<int64_t>(W) * bpp + 7) / 8);
  // The bytes of the kept columns; in 1-bit rows every pixel bit is set by FillRect or the copy, and only
  // the padding is zeroed.
  size_t from = 0, to = used;
  if (bpp >= 8) {
    from = static_cast<size_t>(dx) * size_t(bpp / 8);
    to = static_cast<size_t>(dx + w) * size_t(bpp / 8);
  }
  {
    TIEAccessScope acc(b, TIEDataAccess{iedWrite});
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* r = Row(b, y);
      if (y < dy || y >= dy + h) {
        std::memset(r, 0, rowLen);
      } else {
        std::memset(r, 0, from);
        std::memset(r + to, 0, rowLen - to);
      }
    }
  }
  auto fill = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x2 >= x1 && y2 >= y1) b->FillRect(x1, y1, x2, y2, Value);
  };
  fill(0, 0, W - 1, dy - 1);
  fill(0, dy + h, W - 1, H - 1);
  fill(0, dy, dx - 1, dy + h - 1);
  fill(dx + w, dy, W - 1, dy + h - 1);
}

// Makes a NewWidth x NewHeight canvas beside the buffer, with the old picture at (DstX, DstY) (clipped) and
// BackgroundValue around it (in the alpha channel FillAlpha), and puts it in: memory that runs short leaves
// the buffer as it was. Without KeepPicture the canvas holds the background only and no palette, as the
// step-by-step resize of a cleared buffer gives.
void PlaceOnCanvas(TIEBitmap* self, int32_t NewWidth, int32_t NewHeight, int32_t DstX, int32_t DstY,
                   double BackgroundValue, int32_t FillAlpha, bool KeepPicture) {
  const int32_t W = self->Width(), H = self->Height();
  const TIEPixelFormat pf = self->PixelFormat();
  TIEBitmap canvas;
  ReadyBeside(&canvas, self);
  if (!canvas.Allocate(NewWidth, NewHeight, pf)) return;
  if (pf == ie8p) {
    if (KeepPicture)
      self->CopyPaletteTo(&canvas);
    else
      TIEBitmap().CopyPaletteTo(&canvas);
  }
  // The part of the old picture that lands on the canvas.
  const int32_t sx = std::max(0, -DstX), sy = std::max(0, -DstY);
  const int32_t dx = std::max(0, DstX), dy = std::max(0, DstY);
  int32_t w = std::min(W - sx, NewWidth - dx), h = std::min(H - sy, NewHeight - dy);
  if (!KeepPicture || w <= 0 || h <= 0) w = h = 0;
  FillAround(&canvas, dx, dy, w, h, BackgroundValue);
  if (w > 0) self->CopyRectTo(&canvas, sx, sy, dx, dy, w, h, false);
  if (TIEBitmap* a = self->GetAlphaChannelOpt()) {
    TIEBitmap* ca = canvas.GetAlphaChannel();
    if (!ca || ca->Width() != NewWidth || ca->Height() != NewHeight) return;
    FillAround(ca, dx, dy, w, h, FillAlpha);
    if (w > 0) a->CopyRectTo(ca, sx, sy, dx, dy, w, h, false);
    ca->SyncFull();
  }
  IEPutResult(self, &canvas);
}

}  // namespace

// ---- width, height, alignment --------------------------------------------------------------------

namespace {

// Reallocates a buffer in memory or in a file at a new size, keeping the common part anchored at the
// top-left corner; new columns and rows are 0.
void ResizeStored(TIEBitmap* self, int32_t NewWidth, int32_t NewHeight) {
  TIEBitmap tmp;
  const auto onChanged = self->OnChanged;
  self->SwitchTo(&tmp);
  self->OnChanged = onChanged;
  const int32_t ow = tmp.Width(), oh = tmp.Height();
  const TIEPixelFormat pf = tmp.PixelFormat();
  self->SetOrigin(tmp.Origin());
  if (self->Allocate(NewWidth, NewHeight, pf)) {
    const int32_t bpp = self->BitCount();
    // Only the old pixels are copied: the row padding of the old rows must not become new columns.
    const size_t len = static_cast<size_t>((static_cast<int64_t>(std::min(ow, NewWidth)) * bpp + 7) / 8);
    const int32_t rows = std::min(oh, NewHeight);
    {
      TIEAccessScope accS(&tmp, TIEDataAccess{iedRead});
      TIEAccessScope accD(self, TIEDataAccess{iedWrite});
      for (int32_t y = 0; y < rows; ++y) {
        uint8_t* d = Row(self, y);
        std::memcpy(d, tmp.GetScanLine(y), len);
        if (static_cast<size_t>(self->RowLen()) > len) std::memset(d + len, 0, static_cast<size_t>(self->RowLen()) - len);
        if (bpp == 1 && ow < NewWidth) ClearBits(d, ow, NewWidth);
      }
      for (int32_t y = rows; y < NewHeight; ++y) std::memset(Row(self, y), 0, static_cast<size_t>(self->RowLen()));
    }
    if (pf == ie8p) tmp.CopyPaletteTo(self);
  }
  if (tmp.fAlphaChannel) self->fAlphaChannel = std::move(tmp.fAlphaChannel);
  self->SetFull(false);
}

// A buffer held by a platform bitmap: the platform bitmap is resized in place.
void ResizePlatform(TIEBitmap* self, int32_t NewWidth, int32_t NewHeight) {
  const int32_t ow = self->fWidth, oh = self->fHeight;
  if (!self->fBitmap) {
    if (self->fPixelFormat != ienull && NewWidth > 0 && NewHeight > 0) {
      auto alpha = std::move(self->fAlphaChannel);
      self->Allocate(NewWidth, NewHeight, self->fPixelFormat);
      ZeroNewArea(self, 0, 0);
      if (alpha && !self->IsEmpty()) self->fAlphaChannel = std::move(alpha);
    } else {
      self->fWidth = NewWidth;
      self->fHeight = NewHeight;
    }
    return;
  }
  try {
    self->fBitmap->SetSize(NewWidth, NewHeight);
  } catch (const std::exception&) {
    return;  // the platform bitmap is unchanged
  }
  self->fWidth = self->fBitmap->Width();
  self->fHeight = self->fBitmap->Height();
  self->fRowLen = IEBitmapRowLen64(self->fWidth, self->fBitCount, self->fBitAlignment);
  self->BuildBitmapScanlines();
  ZeroNewArea(self, ow, oh);
}

}  // namespace

void TIEBitmap::SetWidth(int32_t Value) {
  if (Value == fWidth) return;
  if (Value < 0 || (!GetIsVirtual() && IEAbovePixelLimit(Value, fHeight))) return;
  if (fAlphaChannel) fAlphaChannel->SetWidth(Value);
  if (GetIsVirtual()) {
    fWidth = Value;
    return;
  }
  if (fLocation == ieTBitmap) {
    ResizePlatform(this, Value, fHeight);
  } else if (fPixelFormat != ienull && fHeight > 0) {
    ResizeStored(this, Value, fHeight);
  } else {
    fWidth = Value;
  }
  Changed();
}

void TIEBitmap::SetHeight(int32_t Value) {
  if (Value == fHeight) return;
  if (Value < 0 || (!GetIsVirtual() && IEAbovePixelLimit(fWidth, Value))) return;
  if (fAlphaChannel) fAlphaChannel->SetHeight(Value);
  if (GetIsVirtual()) {
    fHeight = Value;
    return;
  }
  if (fLocation == ieTBitmap) {
    ResizePlatform(this, fWidth, Value);
  } else if (fPixelFormat != ienull && fWidth > 0) {
    ResizeStored(this, fWidth, Value);
  } else {
    fHeight = Value;
  }
  Changed();
}

void TIEBitmap::SetBitAlignment(int32_t Value) {
  if (Value == fBitAlignment) return;
  if (Value <= 0 || Value % 8 != 0) throw EIEException("Bit alignment must be a multiple of 8");
  if (GetIsVirtual()) {
    fBitAlignment = Value;
    return;
  }
  fFullReallocate = true;
  if (IsEmpty()) {
    fBitAlignment = Value;  // nothing to realign: the next allocation uses it
  } else if (fLocation != ieTBitmap) {
    // Memory and temporary files are realigned alike; a platform bitmap keeps its own row layout.
    TIEBitmap tmp;
    const auto onChanged = OnChanged;
    SwitchTo(&tmp);
    OnChanged = onChanged;
    fBitAlignment = Value;
    SetOrigin(tmp.Origin());
    if (Allocate(tmp.Width(), tmp.Height(), tmp.PixelFormat())) {
      const size_t len = static_cast<size_t>(std::min(RowLen(), tmp.RowLen()));
      TIEAccessScope accS(&tmp, TIEDataAccess{iedRead});
      TIEAccessScope accD(this, TIEDataAccess{iedWrite});
      for (int32_t y = 0; y < fHeight; ++y) {
        uint8_t* d = Row(this, y);
        std::memcpy(d, tmp.GetScanLine(y), len);
        if (static_cast<size_t>(RowLen()) > len) std::memset(d + len, 0, static_cast<size_t>(RowLen()) - len);
      }
      tmp.CopyPaletteTo(this);
    }
    if (tmp.fAlphaChannel) fAlphaChannel = std::move(tmp.fAlphaChannel);
  }
  Changed();
}

// ---- canvas resize and regions -------------------------------------------------------------------

void TIEBitmap::Resize(int32_t NewWidth, int32_t NewHeight, double BackgroundValue, int32_t FillAlpha,
                       TIEHAlign HorizAlign, TIEVAlign VertAlign) {
  if (NewWidth < 0 || NewHeight < 0) return;
  if (!GetIsVirtual() && IEAbovePixelLimit(NewWidth, NewHeight)) return;
  if (GetIsVirtual()) {
    SetWidth(NewWidth);
    SetHeight(NewHeight);
    return;
  }
  const int32_t lw = Width(), lh = Height();
  if (!IsEmpty() && NewWidth > 0 && NewHeight > 0 && (NewWidth != lw || NewHeight != lh)) {
    // The new canvas is made beside the picture and put in whole.
    auto offset = [](int32_t Old, int32_t New, bool Centre, bool Far) {
      return Centre ? (New - Old) / 2 : Far ? New - Old : 0;
    };
    PlaceOnCanvas(this, NewWidth, NewHeight, offset(lw, NewWidth, HorizAlign == iehCenter, HorizAlign == iehRight),
                  offset(lh, NewHeight, VertAlign == ievCenter, VertAlign == ievBottom), BackgroundValue, FillAlpha,
                  true);
    return;
  }
  // No picture to place, none to keep, or the same size: step by step, with no second picture.
  DoAlignBefore(this, NewWidth, NewHeight, BackgroundValue, HorizAlign, VertAlign);
  if (fAlphaChannel) DoAlignBefore(fAlphaChannel.get(), NewWidth, NewHeight, FillAlpha, HorizAlign, VertAlign);
  SetWidth(NewWidth);
  SetHeight(NewHeight);
  DoAlignAfter(this, lw, lh, BackgroundValue, HorizAlign, VertAlign);
  if (fAlphaChannel) {
    DoAlignAfter(fAlphaChannel.get(), lw, lh, FillAlpha, HorizAlign, VertAlign);
    fAlphaChannel->SyncFull();
  }
}

void TIEBitmap::Resize(int32_t AddLeft, int32_t AddTop, int32_t AddRight, int32_t AddBottom, double BackgroundValue,
                       int32_t FillAlpha) {
  const int32_t W = Width(), H = Height();
  const int64_t fw = static_cast<int64_t>(AddLeft) + W + AddRight;
  const int64_t fh = static_cast<int64_t>(AddTop) + H + AddBottom;
  if (fw < 0 || fh < 0 || fw > INT32_MAX || fh > INT32_MAX) return;
  if (!GetIsVirtual() && IEAbovePixelLimit(int32_t(fw), int32_t(fh))) return;
  const bool keeps = -static_cast<int64_t>(AddLeft) < W && -static_cast<int64_t>(AddTop) < H;
  if (keeps && AddLeft == 0 && AddTop == 0 && AddRight == 0 && AddBottom == 0) return;
  if (!GetIsVirtual() && !IsEmpty() && fw > 0 && fh > 0) {
    // One canvas with the old picture at (AddLeft, AddTop); a removal that eats the whole picture leaves
    // the background only, as a Clear would.
    PlaceOnCanvas(this, int32_t(fw), int32_t(fh), AddLeft, AddTop, BackgroundValue, FillAlpha, keeps);
  } else if (keeps) {
    if (AddLeft != 0 || AddTop != 0) Resize(W + AddLeft, H + AddTop, BackgroundValue, FillAlpha, iehRight, ievBottom);
    if (AddRight != 0 || AddBottom != 0)
      Resize(Width() + AddRight, Height() + AddBottom, BackgroundValue, FillAlpha, iehLeft, ievTop);
  } else {
    Clear();
    Resize(static_cast<int32_t>(fw), static_cast<int32_t>(fh), BackgroundValue, FillAlpha, iehLeft, ievTop);
  }
}

void TIEBitmap::MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX, int32_t DstY,
                           double BackgroundValue, bool FillSource) {
  if (x2 < x1 || y2 < y1 || IsEmpty()) return;
  const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
  TIEBitmap tmp;
  tmp.SetLocation(ieMemory);
  if (!tmp.Allocate(w, h, PixelFormat())) return;
  CopyRectTo(&tmp, x1, y1, 0, 0, w, h, false);
  if (FillSource) FillRect(x1, y1, x2, y2, BackgroundValue);
  tmp.CopyRectTo(this, 0, 0, DstX, DstY, w, h, false);
}

// ---- crops ---------------------------------------------------------------------------------------

void TIEBitmap::Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (IsEmpty()) return;
  const int32_t W = Width(), H = Height();
  x1 = std::max(0, x1);
  y1 = std::max(0, y1);
  x2 = std::min(W - 1, x2);
  y2 = std::min(H - 1, y2);
  if (x2 < x1 || y2 < y1) return;
  if (x1 == 0 && y1 == 0 && x2 == W - 1 && y2 == H - 1) return;
  const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
  // The cut picture is made beside this one, its alpha channel with it, and put in whole: memory that runs
  // short leaves the buffer as it was.
  TIEBitmap part;
  ReadyBeside(&part, this);
  if (!part.Allocate(w, h, PixelFormat())) return;
  if (PixelFormat() == ie8p) CopyPaletteTo(&part);
  CopyRectInto(this, &part, x1, y1, w, h);
  if (fAlphaChannel) {
    TIEBitmap* pa = part.GetAlphaChannel();
    if (!pa || pa->Width() != w || pa->Height() != h) return;
    CopyRectInto(fAlphaChannel.get(), pa, x1, y1, w, h);
  }
  IEPutResult(this, &part);
  if (fAlphaChannel) fAlphaChannel->SyncFull();
}

void TIEBitmap::Crop(const TRect& Rect) { Crop(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom); }

bool TIEBitmap::CropAlpha() {
  const TRect r = IEGetVisibleArea(this);
  if (r.Right >= 0 && r.Bottom >= 0) {
    Crop(r);
    return true;
  }
  return false;
}

// ---- flips, rotation, resampling -----------------------------------------------------------------

void TIEBitmap::Flip(TFlipDir Dir) {
  _FlipEx(this, Dir);
  Changed();
}

void TIEBitmap::Rotate(double Angle, TIEAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  RotateEx(Angle, AntiAliasMode, BackgroundColor, nullptr, nullptr);
}

void TIEBitmap::Rotate(double Angle, bool AntiAlias, TIEAntialiasMode AntialiasMode, TColor BackgroundColor) {
  RotateEx(Angle, AntiAlias ? AntialiasMode : ierNone, BackgroundColor, nullptr, nullptr);
}

void TIEBitmap::RotateEx(double Angle, TIEAntialiasMode AntialiasMode, TColor BackgroundColor,
                         const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (IsEmpty() || !std::isfinite(Angle)) return;
  std::unique_ptr<TIEBitmap> copy;
  if (fAlphaChannel) {
    copy = std::make_unique<TIEBitmap>();
    copy->Assign(fAlphaChannel.get());
    // The rotation routines raise when memory runs short; so does the copy of the channel they turn.
    if (copy->Width() != fAlphaChannel->Width() || copy->Height() != fAlphaChannel->Height())
      IERaiseNoMemoryFor(fAlphaChannel->Width(), fAlphaChannel->Height());
  }
  const TIEPixelFormat pf = PixelFormat();
  if (AntialiasMode == ierNone || (pf != ie24RGB && pf != ie1g)) {
    if (copy) IEGRotate(copy.get(), Angle, 0);
    IEGRotate(this, Angle, BackgroundColor, OnProgress, Sender);
  } else {
    const bool rightAngle = Angle == std::trunc(Angle) && std::fabs(Angle) < 2147483647.0 && Trunc(Angle) % 90 == 0;
    if (AntialiasMode == ierFast || rightAngle || pf != ie24RGB) {
      if (copy) {
        if (pf == ie1g)
          _rotate8bit(copy.get(), Angle, 0);
        else
          _RotateEx8(copy.get(), Angle, true, 0, OnProgress, Sender);
      }
      _RotateEx(this, Angle, true, TColor2TRGB(ColorToRGB(BackgroundColor)), OnProgress, Sender);
    } else {
      if (copy) IEQRotate8(copy.get(), Angle, 0, AntialiasMode);
      IEQRotate(this, Angle, BackgroundColor, AntialiasMode, OnProgress, Sender);
    }
  }
  if (copy) {
    // The turned channel is taken over as it is; nothing is allocated once the picture is turned. A
    // picture that could not be turned keeps the channel it had.
    if (copy->Width() == Width() && copy->Height() == Height()) {
      ReplaceAlphaChannel(std::move(copy));
    } else if (fAlphaChannel && (fAlphaChannel->Width() != Width() || fAlphaChannel->Height() != Height())) {
      fAlphaChannel->Assign(copy.get());
    }
    if (fAlphaChannel) fAlphaChannel->SyncFull();
  }
  Changed();
}

void TIEBitmap::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType, bool bMaintainAspectRatio) {
  if (IsEmpty()) return;
  if (Width() == NewWidth && Height() == NewHeight) return;
  if (!_IEAdjustResampleDimensions(NewWidth, NewHeight, Width(), Height(), bMaintainAspectRatio)) return;
  _IEResampleIEBitmap2(this, FilterType, NewWidth, NewHeight);
  Changed();
}

void TIEBitmap::Resample(double ScaleBy, TResampleFilter FilterType) {
  if (IsEmpty() || ScaleBy == 0 || !std::isfinite(ScaleBy)) return;
  const double s = std::fabs(ScaleBy);
  Resample(Round(s * Width()), Round(s * Height()), FilterType, false);
}
