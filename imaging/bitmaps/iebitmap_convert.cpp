// Pixel-format change and content copies.
// PENDING: minimal SetPixelFormat (colour by colour), Assign, AssignImage, CopyRectTo (same format only)
// and Read (answers false) until the conversion and content-copy code lands.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"

namespace {

void CopyPixelsSameFormat(TIEBitmap* src, TIEBitmap* dst) {
  const int32_t h = std::min(src->GetHeight(), dst->GetHeight());
  const size_t n = static_cast<size_t>(std::min(src->GetRowLen(), dst->GetRowLen()));
  std::vector<uint8_t> row(n);
  TIEAccessScope rd(src, {iedRead});
  TIEAccessScope wr(dst, {iedWrite});
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(row.data(), src->GetScanLine(y), n);
    std::memcpy(dst->GetScanLine(y), row.data(), n);
  }
}

}  // namespace

void TIEBitmap::SetPixelFormat(TIEPixelFormat Value) {
  if (Value == fPixelFormat) return;
  if (IsEmpty() || GetIsVirtual()) {
    fPixelFormat = Value;
    return;
  }
  TIEBitmap tmp;
  tmp.fLocation = fLocation;
  if (!tmp.Allocate(fWidth, fHeight, Value)) throw EIEException("Not enough memory to convert the image");
  for (int32_t y = 0; y < fHeight; ++y)
    for (int32_t x = 0; x < fWidth; ++x) tmp.SetPixels(x, y, GetPixels(x, y));
  tmp.fAlphaChannel = std::move(fAlphaChannel);
  auto onChanged = std::move(OnChanged);
  tmp.SwitchTo(this);
  OnChanged = std::move(onChanged);
}

void TIEBitmap::Assign(TObject* Source) {
  TIEBitmap* src = dynamic_cast<TIEBitmap*>(Source);
  if (!src) {
    fFullReallocate = true;
    return;
  }
  if (src == this) return;
  AssignImage(src);
  if (src->fAlphaChannel) {
    GetAlphaChannel();
    if (fAlphaChannel) fAlphaChannel->AssignImage(src->fAlphaChannel.get());
    if (fAlphaChannel) fAlphaChannel->fFull = src->fAlphaChannel->fFull;
  } else {
    fAlphaChannel.reset();
  }
  fFull = src->fFull;
}

void TIEBitmap::AssignImage(TIEBaseBitmap* Source) {
  TIEBitmap* src = dynamic_cast<TIEBitmap*>(Source);
  if (!src) throw Exception("Invalid class typecast");
  if (src == this) return;
  fFullReallocate = true;
  if (!Allocate(src->GetWidth(), src->GetHeight(), src->GetPixelFormat())) return;
  CopyPixelsSameFormat(src, this);
  src->CopyPaletteTo(this);
}

void TIEBitmap::CopyRectTo(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                           int32_t RectWidth, int32_t RectHeight, bool CopyAlpha) {
  if (!Dest) return;
  if (SrcX < 0) { RectWidth += SrcX; DstX -= SrcX; SrcX = 0; }
  if (SrcY < 0) { RectHeight += SrcY; DstY -= SrcY; SrcY = 0; }
  if (DstX < 0) { RectWidth += DstX; SrcX -= DstX; DstX = 0; }
  if (DstY < 0) { RectHeight += DstY; SrcY -= DstY; DstY = 0; }
  RectWidth = std::min({RectWidth, GetWidth() - SrcX, Dest->GetWidth() - DstX});
  RectHeight = std::min({RectHeight, GetHeight() - SrcY, Dest->GetHeight() - DstY});
  if (RectWidth > 0 && RectHeight > 0 && GetPixelFormat() == Dest->GetPixelFormat()) {
    const int32_t bpp = GetBitCount();
    std::vector<uint8_t> row(static_cast<size_t>(GetRowLen()));
    for (int32_t y = 0; y < RectHeight; ++y) {
      std::memcpy(row.data(), GetScanLine(SrcY + y), row.size());
      uint8_t* d = static_cast<uint8_t*>(Dest->GetScanLine(DstY + y));
      if (bpp == 1) {
        for (int32_t x = 0; x < RectWidth; ++x) {
          const int32_t sx = SrcX + x, dx = DstX + x;
          const bool bit = (row[sx >> 3] & (0x80 >> (sx & 7))) != 0;
          if (bit) d[dx >> 3] |= static_cast<uint8_t>(0x80 >> (dx & 7));
          else d[dx >> 3] &= static_cast<uint8_t>(~(0x80 >> (dx & 7)));
        }
      } else {
        const int32_t b = bpp / 8;
        std::memcpy(d + static_cast<int64_t>(DstX) * b, row.data() + static_cast<int64_t>(SrcX) * b,
                    static_cast<size_t>(RectWidth) * b);
      }
    }
    if (CopyAlpha && (fAlphaChannel || Dest->fAlphaChannel))
      GetAlphaChannel()->CopyRectTo(Dest->GetAlphaChannel(), SrcX, SrcY, DstX, DstY, RectWidth, RectHeight, false);
  }
  Dest->Changed();
}

bool TIEBitmap::Read(const std::string& FileName, TIOParams* IOParams, bool bCheckUnknown) {
  (void)IOParams;
  (void)bCheckUnknown;
  fFilename = FileName;
  return false;
}

bool TIEBitmap::Read(const void* Buffer, int64_t BufferSize, int32_t FileType, TIOParams* IOParams) {
  (void)Buffer;
  (void)BufferSize;
  (void)FileType;
  (void)IOParams;
  return false;
}
