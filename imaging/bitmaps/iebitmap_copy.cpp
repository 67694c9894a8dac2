// Content copies of image buffers: whole buffers, rectangles, alpha of a rectangle, caller's memory and
// selection masks.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/bitmaps/iedib.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/io/duvarezio.h"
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

}  // namespace

void TIEBitmap::Assign(TObject* Source) {
  if (Source == this) return;
  if (TBitmap* tb = dynamic_cast<TBitmap*>(Source)) {
    CopyFromTBitmap(tb);
    return;
  }
  TIEBitmap* src = dynamic_cast<TIEBitmap*>(Source);
  if (!src) {
    fFullReallocate = true;
    return;
  }
  fFullReallocate = true;
  if (fLocation == ieTBitmap && src->IsEmpty()) return;
  // The caller's platform bitmap is resized in place, and only once its new pixels are had: until then it
  // keeps its picture. Any other storage is given up first.
  const bool lent = fEncapsulatedFromTBitmap;
  const int32_t align0 = fBitAlignment;
  const TIEBitmapOrigin origin0 = fOrigin;
  const bool full0 = fFull;
  if (!lent) FreeImage(true);
  fWidth = src->GetWidth();
  fHeight = src->GetHeight();
  fPixelFormat = src->GetPixelFormat();
  fBitAlignment = src->fBitAlignment;
  fOrigin = src->fOrigin;
  const bool wanted = fWidth > 0 && fHeight > 0 && fPixelFormat != ienull;
  bool ok = fPixelFormat != ienull && AllocateImage();
  fFullReallocate = false;
  if (!ok) {
    const int32_t w = fWidth, h = fHeight;
    const TIEPixelFormat pf = fPixelFormat;
    if (lent) {
      fBitAlignment = align0;
      fOrigin = origin0;
      fFull = full0;
      UpdateFromTBitmap();  // the bitmap is as it was: the buffer shows it again
    } else {
      fWidth = 0;
      fHeight = 0;
    }
    // A copy that cannot be made whole is an error: the caller must never take an empty buffer for it.
    if (wanted) CannotHold(w, h, pf, fLocation);
  } else {
    if (lent) fAlphaChannel.reset();
    fFull = src->fFull;
    CopyRows(src, this);
  }
  if (!fIsAlpha) {
    if (src->fAlphaChannel) {
      TIEBitmap* a = GetAlphaChannel();
      if (!a) CannotHold(fWidth, fHeight, ie8g, fLocation);
      a->Assign(src->fAlphaChannel.get());
    } else {
      fAlphaChannel.reset();
    }
  }
  AssignMetaInfo(src);
  Changed();
}

void TIEBitmap::AssignImage(TIEBaseBitmap* Source) {
  TIEBitmap* src = dynamic_cast<TIEBitmap*>(Source);
  if (!src) throw Exception("Invalid class typecast");
  if (src == this || src->IsEmpty()) return;
  fFullReallocate = true;
  // The caller's platform bitmap is resized in place once its new pixels are had; the alpha channel stays.
  const bool lent = fEncapsulatedFromTBitmap;
  const bool full0 = fFull;
  if (!lent) FreeImage(false);
  fWidth = src->GetWidth();
  fHeight = src->GetHeight();
  fPixelFormat = src->GetPixelFormat();
  fFull = false;
  const bool ok = AllocateImage();
  fFullReallocate = false;
  if (!ok) {
    const int32_t w = fWidth, h = fHeight;
    const TIEPixelFormat pf = fPixelFormat;
    if (lent) {
      fFull = full0;
      UpdateFromTBitmap();
    } else {
      fWidth = 0;
      fHeight = 0;
    }
    CannotHold(w, h, pf, fLocation);
  }
  fFull = false;
  CopyRows(src, this);
  src->CopyPaletteTo(this);
  if (fColorProfile && src->fColorProfile) IEAssignColorProfile(fColorProfile.get(), src->fColorProfile.get());
  Changed();
}

void TIEBitmap::AssignMetaInfo(TIEBitmap* bitmap) {
  if (!bitmap || bitmap == this) return;
  bitmap->CopyPaletteTo(this);
  fDefaultDitherMethod = bitmap->fDefaultDitherMethod;
  fBlackValue = bitmap->fBlackValue;
  fWhiteValue = bitmap->fWhiteValue;
  for (int i = 0; i < 4; ++i) fChannelOffset[i] = bitmap->fChannelOffset[i];
  fEnableChannelOffset = bitmap->fEnableChannelOffset;
  fContrast = bitmap->fContrast;
  if (fColorProfile && bitmap->fColorProfile) IEAssignColorProfile(fColorProfile.get(), bitmap->fColorProfile.get());
  if (fIOParams && bitmap->fIOParams) fIOParams->Assign(*bitmap->fIOParams);
}

// ---------------------------------------------------------------------------------------------------------------
// Rectangles

void TIEBitmap::AssignRect(TObject* Source, const TRect& SourceRect) {
  if (SourceRect.Right < SourceRect.Left || SourceRect.Bottom < SourceRect.Top) return;
  const int32_t w = SourceRect.Right - SourceRect.Left + 1, h = SourceRect.Bottom - SourceRect.Top + 1;
  if (TIEBitmap* src = dynamic_cast<TIEBitmap*>(Source)) {
    if (src == this) return;
    Allocate(w, h, src->GetPixelFormat());
    src->CopyRectTo(this, SourceRect.Left, SourceRect.Top, 0, 0, GetWidth(), GetHeight(), false);
    if (!fIsAlpha) {
      if (src->fAlphaChannel) {
        if (TIEBitmap* a = GetAlphaChannel()) a->AssignRect(src->fAlphaChannel.get(), SourceRect);
      } else {
        fAlphaChannel.reset();
      }
    }
    AssignMetaInfo(src);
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
  if (!Allocate(SrcWidth, SrcHeight, SrcPixelFormat)) return;
  const size_t n = static_cast<size_t>(std::min(SrcRowLen, GetRowLen()));
  TIEAccessScope wr(this, TIEDataAccess{iedWrite});
  for (int32_t y = 0; y < SrcHeight; ++y) std::memcpy(GetScanLine(y), wrap.GetScanLine(y), n);
  fFull = false;
}

void TIEBitmap::CopyFromTIEMask(TIEMask* Source) {
  if (!Source) {
    Fill(255);
  } else if (Source->BitsPerPixel() == 1 || Source->BitsPerPixel() == 8) {
    if (Allocate(Source->Width(), Source->Height(), Source->BitsPerPixel() == 1 ? ie1g : ie8g)) {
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
