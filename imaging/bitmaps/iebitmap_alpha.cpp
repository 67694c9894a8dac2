// The alpha channel: a second ie8g buffer of the owner's size, created on demand fully opaque.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"

TIEBitmap* TIEBitmap::GetAlphaChannel() {
  if (fIsAlpha) return nullptr;
  if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(GetWidth(), GetHeight(), fLocation);
  return fAlphaChannel.get();
}

TIEBitmap* TIEBitmap::GetAlphaChannelOpt() { return fAlphaChannel.get(); }

void TIEBitmap::ReplaceAlphaChannel(std::unique_ptr<TIEBitmap>&& Value) {
  if (Value && Value.get() == fAlphaChannel.get()) {
    // Already ours: the second owner must not free it.
    (void)Value.release();
    return;
  }
  if (Value) {
    if (fIsAlpha) throw EIEException("An alpha channel cannot have an alpha channel");
    if (Value->GetWidth() != GetWidth() || Value->GetHeight() != GetHeight())
      throw EIEException("The alpha channel must have the size of the image");
  }
  fAlphaChannel = std::move(Value);
  if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
  Changed();
}

std::unique_ptr<TIEBitmap> TIEBitmap::DetachAlphaChannel(bool CreateIfNotExists) {
  if (CreateIfNotExists && !fAlphaChannel) GetAlphaChannel();
  std::unique_ptr<TIEBitmap> r = std::move(fAlphaChannel);
  if (r) Changed();
  return r;
}

void TIEBitmap::SyncAlphaChannel(bool AntiAlias) {
  if (!fAlphaChannel) {
    GetAlphaChannel();
    return;
  }
  if (fAlphaChannel->GetPixelFormat() != ie8g) fAlphaChannel->SetPixelFormat(ie8g);
  const int32_t w = GetWidth(), h = GetHeight();
  if (fAlphaChannel->GetWidth() != w || fAlphaChannel->GetHeight() != h)
    fAlphaChannel->Resample(w, h, AntiAlias ? rfBicubic : rfNone, false);
  fAlphaChannel->SyncFull();
  SyncFull();
}

void TIEBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
  if (fIsAlpha || !fAlphaChannel) return;
  if (Merge) BlendAlpha(BackgroundColor);
  fAlphaChannel.reset();
  Changed();
}

void TIEBitmap::BlendAlpha(TColor Color) {
  if (fPixelFormat != ie24RGB || !fAlphaChannel) return;
  TIEBitmap* a = fAlphaChannel.get();
  const int32_t w = std::min(fWidth, a->fWidth), h = std::min(fHeight, a->fHeight);
  const TRGB bk = TColor2TRGB(Color);
  const int32_t bB = bk.b, bG = bk.g, bR = bk.r;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* arow = static_cast<const uint8_t*>(a->GetScanLine(y));
    TRGB* px = static_cast<TRGB*>(GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      const int32_t al = arow[x];
      if (al == 255) continue;  // opaque: exactly the pixel
      TRGB& p = px[x];
      if (al == 0) {
        p.b = static_cast<uint8_t>(bB);
        p.g = static_cast<uint8_t>(bG);
        p.r = static_cast<uint8_t>(bR);
        continue;
      }
      // bc + floor(a * (c - bc) / 256), with an arithmetic shift for the floor.
      p.b = static_cast<uint8_t>(bB + (((al * 1024) * (p.b - bB)) >> 18));
      p.g = static_cast<uint8_t>(bG + (((al * 1024) * (p.g - bG)) >> 18));
      p.r = static_cast<uint8_t>(bR + (((al * 1024) * (p.r - bR)) >> 18));
    }
  }
}

void TIEBitmap::FeatherAlphaEdges(int32_t iFeatherDepth) {
  if (fIsAlpha || !fAlphaChannel) return;
  TIEBitmap* A = fAlphaChannel.get();
  const int32_t w = A->GetWidth(), h = A->GetHeight();
  if (w > 0 && h > 0 && !A->IsEmpty()) {
    const size_t W = static_cast<size_t>(w);
    std::vector<uint8_t> a(W * static_cast<size_t>(h));
    {
      TIEAccessScope rd(A, {iedRead});
      for (int32_t y = 0; y < h; ++y) std::memcpy(&a[y * W], A->GetScanLine(y), W);
    }
    // A depth beyond 255 would give a step of 0 and wipe out every non-zero value.
    const int32_t depth = std::min(iFeatherDepth, 255);
    if (depth > 0) {
      const int32_t step = 256 / depth;
      auto ramp = [step](uint8_t* p, ptrdiff_t stride, int32_t n) {
        int32_t v = 0;
        for (int32_t i = 0; i < n; ++i, p += stride) {
          const int32_t val = *p;
          if (v < val) {
            v = std::min(v + step, 255);
            *p = static_cast<uint8_t>(v);
          } else {
            v = val;
          }
        }
      };
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = &a[y * W];
        ramp(row, 1, w);
        ramp(row + (w - 1), -1, w);
      }
      const ptrdiff_t stride = static_cast<ptrdiff_t>(W);
      for (int32_t x = 0; x < w; ++x) {
        ramp(&a[static_cast<size_t>(x)], stride, h);
        ramp(&a[(h - 1) * W + static_cast<size_t>(x)], -stride, h);
      }
    }
    const std::vector<uint8_t> c = a;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* up = &c[static_cast<size_t>(std::max(y - 1, 0)) * W];
      const uint8_t* dn = &c[static_cast<size_t>(std::min(y + 1, h - 1)) * W];
      const uint8_t* cur = &c[y * W];
      uint8_t* dst = &a[y * W];
      for (int32_t x = 0; x < w; ++x) {
        if (dst[x] == 0) continue;
        const int32_t left = x > 0 ? cur[x - 1] : 0;
        const int32_t right = x < w - 1 ? cur[x + 1] : 0;
        dst[x] = static_cast<uint8_t>((left + right + up[x] + dn[x]) / 4);
      }
    }
    {
      TIEAccessScope wr(A, {iedWrite});
      bool full = true;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = &a[y * W];
        std::memcpy(A->GetScanLine(y), src, W);
        if (full)
          for (size_t x = 0; x < W; ++x)
            if (src[x] != 255) {
              full = false;
              break;
            }
      }
      A->fFull = full;
    }
  }
  Changed();
}
