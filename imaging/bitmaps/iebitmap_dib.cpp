// Copies between image buffers and platform bitmaps, DIB-section buffers and packed DIBs.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/bitmaps/iedib.h"
#include "imaging/io/ioparams.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/proc/frame/ieclipboard.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/graphics/Graphics.h"

namespace {

// Tests for exactly black at entry 0 and white at entry 1. A reversed table, or two other colours,
// fails, and CopyFromTBitmap then keeps the colours in a palette rather than in an ie1g buffer.
bool IsBlackWhiteTable(const TBitmap* b) {
  const TRGBQuad c0 = b->ColorTable(0), c1 = b->ColorTable(1);
  return c0.rgbRed == 0 && c0.rgbGreen == 0 && c0.rgbBlue == 0 && c1.rgbRed == 255 && c1.rgbGreen == 255 &&
         c1.rgbBlue == 255;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Platform bitmaps

void TIEBitmap::CopyToTBitmap(TBitmap* Dest) {
  if (!Dest) return;
  const TIEPixelFormat pf = GetPixelFormat();
  // Formats a platform bitmap cannot hold are refused before the destination is touched.
  if (pf == ieCMYK) throw EIEException("CMYK to TBitmap not supported");
  if (pf == ie48RGB) throw EIEException("RGB48 to TBitmap not supported");
  if (pf == ieCIELab) throw EIEException("CIELab to TBitmap not supported");
  const int32_t w = GetWidth(), h = GetHeight();
  // The destination is cut to a single pixel first, so the format and colour table are set on a
  // tiny bitmap. Its real size is given once both are in place.
  Dest->SetSize(1, 1);
  TIEAccessScope rd(this, TIEDataAccess{iedRead});
  switch (pf) {
    case ie1g: {
      Dest->SetPixelFormat(pf1bit);
      // Bit 0 shows black and bit 1 white, which lets the packed rows be copied as they are.
      const TRGBQuad bw[2] = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
      Dest->SetColorTable(0, 2, bw);
      break;
    }
    case ie8p: {
      Dest->SetPixelFormat(pf8bit);
      TRGBQuad q[256];
      const TRGB* pal = GetPaletteBuffer();
      const int32_t len = GetPaletteLen();
      // All 256 entries are written. Those past the palette's length, or all of them when there is
      // no palette, become black, so no index is left without a colour.
      for (int i = 0; i < 256; ++i) {
        const TRGB c = (pal && i < len) ? pal[i] : TRGB{0, 0, 0};
        // TRGBQuad stores blue first, then green, red and a reserved byte.
        q[i] = TRGBQuad{c.b, c.g, c.r, 0};
      }
      Dest->SetColorTable(0, 256, q);
      break;
    }
    // The three gray formats share an 8-bit bitmap with a gray palette. ie8g rows are then copied
    // whole, while ie16g and ie32f are reduced to a byte per pixel further down.
    case ie8g:
    case ie16g:
    case ie32f:
      Dest->SetPixelFormat(pf8bit);
      IESetGrayPalette(Dest);
      break;
    case ie24RGB:
      Dest->SetPixelFormat(pf24bit);
      break;
    case ie32RGB:
      Dest->SetPixelFormat(pf32bit);
      break;
    default:
      return;
  }
  Dest->SetSize(w, h);
  if (pf == ie16g) {
    for (int32_t y = 0; y < h; ++y) {
      const uint16_t* s = static_cast<const uint16_t*>(GetScanLine(y));
      uint8_t* d = Dest->ScanLine(y);
      // Keeps the high byte without rounding: 65535 gives 255, 256 gives 1 and 255 gives 0.
      for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(s[x] >> 8);
    }
  } else if (pf == ie32f) {
    for (int32_t y = 0; y < h; ++y) {
      const float* s = static_cast<const float*>(GetScanLine(y));
      uint8_t* d = Dest->ScanLine(y);
      for (int32_t x = 0; x < w; ++x) d[x] = F255(s[x]);
    }
  } else {
    // The two sides may pad their rows differently, so the shorter length bounds each copy and
    // neither row is overrun.
    const size_t n = static_cast<size_t>(std::min(GetRowLen(), Dest->RowLength()));
    for (int32_t y = 0; y < h; ++y) std::memcpy(Dest->ScanLine(y), GetScanLine(y), n);
  }
}

// Takes one of two routes. A buffer that lives in a platform bitmap gets a bitmap-to-bitmap copy;
// any other storage is allocated in the format nearest to the source and filled row by row.
void TIEBitmap::CopyFromTBitmap(TBitmap* Source) {
  if (!Source) return;
  const int32_t w = Source->Width(), h = Source->Height();
  TPixelFormat spf = Source->PixelFormat();

  if (fLocation == ieTBitmap) {
    // Formats other than 1, 24 and 32 bits arrive as 24 bits; the caller's bitmap keeps its own.
    std::unique_ptr<TBitmap> converted;
    TBitmap* src = Source;
    if (spf != pf1bit && spf != pf24bit && spf != pf32bit) {
      // The conversion is done on a clone owned by this scope, which must outlive the copy because
      // src points into it.
      converted.reset(IECloneBitmap(Source));
      converted->SetPixelFormat(pf24bit);
      src = converted.get();
      spf = pf24bit;
    }
    const TIEPixelFormat pf = spf == pf1bit ? ie1g : (spf == pf32bit ? ie32RGB : ie24RGB);
    // Refused, the copy raises with the buffer as it was; had, the new bitmap has the source's size and format,
    // and the copy into it asks for nothing.
    if (AllocateForCopy(w, h, pf) && fBitmap) {
      IECopyBitmap(src, fBitmap);
      // The row table is rebuilt after the copy and before Changed, so whoever reacts to the
      // change finds rows that match the bitmap.
      BuildBitmapScanlines();
    }
    Changed();
    return;
  }

  // Fills the palette from the source's colour table, bounded by both count and the palette's own
  // length; without a palette it does nothing. It has to run after AllocateForCopy, which sets up
  // the buffer the palette belongs to.
  auto readTable = [&](int count) {
    if (!fRGBPalette) return;
    for (int i = 0; i < count && i < fRGBPaletteLen; ++i) {
      const TRGBQuad q = Source->ColorTable(i);
      fRGBPalette[i] = TRGB{q.rgbBlue, q.rgbGreen, q.rgbRed};
    }
  };
  TIEAccessScope wr(this, TIEDataAccess{iedWrite});
  switch (spf) {
    case pf1bit:
      // With a plain black and white table the bits already mean the same in ie1g. Any other pair
      // of colours needs ie8p, where each bit widens to index 0 or 1.
      if (IsBlackWhiteTable(Source)) {
        if (!AllocateForCopy(w, h, ie1g)) break;
        const size_t n = static_cast<size_t>(std::min(GetRowLen(), Source->RowLength()));
        for (int32_t y = 0; y < h; ++y) std::memcpy(GetScanLine(y), Source->ScanLine(y), n);
      } else {
        if (!AllocateForCopy(w, h, ie8p)) break;
        readTable(2);
        for (int32_t y = 0; y < h; ++y) {
          const uint8_t* s = Source->ScanLine(y);
          uint8_t* d = SL(this, y);
          // The leftmost pixel is the highest bit. For x = 10 the byte is s[1] and the shift is 7
          // - 2 = 5.
          for (int32_t x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
        }
      }
      break;
    case pf4bit:
      if (!AllocateForCopy(w, h, ie8p)) break;
      readTable(16);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Source->ScanLine(y);
        uint8_t* d = SL(this, y);
        // Two pixels share a byte, the left one in the high half: 0xA3 gives index 10 at even x
        // and 3 at odd x.
        for (int32_t x = 0; x < w; ++x) d[x] = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
      }
      break;
    case pf8bit: {
      // Even a gray source becomes ie8p here: indexes are copied unchanged and their meaning stays
      // in the table.
      if (!AllocateForCopy(w, h, ie8p)) break;
      readTable(256);
      const size_t n = static_cast<size_t>(std::min(GetRowLen(), Source->RowLength()));
      for (int32_t y = 0; y < h; ++y) std::memcpy(GetScanLine(y), Source->ScanLine(y), n);
      break;
    }
    case pf15bit:
    case pf16bit:
      if (!AllocateForCopy(w, h, ie24RGB)) break;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Source->ScanLine(y);
        uint8_t* d = SL(this, y);
        for (int32_t x = 0; x < w; ++x, d += 3) {
          // Joins two bytes, low byte first, so the result does not depend on the machine's byte
          // order or alignment.
          const uint32_t v = s[2 * x] | (s[2 * x + 1] << 8);
          // 15 bits hold 5 each of red, green and blue; 16 bits give green a sixth. Values are
          // shifted up with zeros below, so full red becomes 31 << 3 = 248 and full 6-bit green 63
          // << 2 = 252, not 255.
          if (spf == pf15bit) {
            d[2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
            d[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
          } else {
            d[2] = static_cast<uint8_t>((v >> 11) << 3);
            d[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2);
          }
          d[0] = static_cast<uint8_t>((v & 31) << 3);
        }
      }
      break;
    case pf24bit:
    case pf32bit: {
      if (!AllocateForCopy(w, h, spf == pf24bit ? ie24RGB : ie32RGB)) break;
      const size_t n = static_cast<size_t>(std::min(GetRowLen(), Source->RowLength()));
      for (int32_t y = 0; y < h; ++y) std::memcpy(GetScanLine(y), Source->ScanLine(y), n);
      break;
    }
    default:
      break;
  }
  fFull = false;
  Changed();
}

// ---------------------------------------------------------------------------------------------------------------
// DIB-section buffers

void TIEBitmap::CopyFromTDibBitmap(TIEDibBitmap* Source) {
  if (Source) {
    const int32_t bits = Source->GetBitCount();
    // 8 bits are taken as gray levels and no colour table is read. Other depths map to ienull,
    // which skips the copy and leaves the pixels as they were.
    const TIEPixelFormat pf = bits == 1 ? ie1g : (bits == 8 ? ie8g : (bits == 24 ? ie24RGB : ienull));
    if (pf != ienull && AllocateForCopy(Source->GetWidth(), Source->GetHeight(), pf)) {
      TIEAccessScope wr(this, TIEDataAccess{iedWrite});
      const size_t n = static_cast<size_t>(std::min(GetRowLen(), Source->GetRowLen()));
      for (int32_t y = 0; y < GetHeight(); ++y) std::memcpy(GetScanLine(y), Source->GetScanLine(y), n);
    }
  }
  Changed();
}

// Overwrites part of the existing picture without resizing or blending. Depths must match, 1 bit
// with ie1g or 24 bits with ie24RGB; otherwise no pixel changes.
void TIEBitmap::MergeFromTDibBitmap(TIEDibBitmap* Source, int32_t x, int32_t y) {
  if (!Source) return;
  const int32_t bits = Source->GetBitCount();
  const TIEPixelFormat pf = GetPixelFormat();
  if ((bits == 1 && pf == ie1g) || (bits == 24 && pf == ie24RGB)) {
    // Clipped to both: a position left of or above the buffer skips the source's first pixels.
    int32_t sx = 0, sy = 0, dx = x, dy = y;
    int64_t w = Source->GetWidth(), n = Source->GetHeight();
    // With x = -3 and a source 10 wide, w becomes 7, sx 3 and dx 0: three source columns are
    // dropped and the rest start at the left edge.
    if (dx < 0) {
      w += dx;
      sx = -dx;
      dx = 0;
    }
    if (dy < 0) {
      n += dy;
      sy = -dy;
      dy = 0;
    }
    // A position beyond the right or bottom edge makes w or n zero or negative, which the loop
    // condition then turns into no copy at all.
    w = std::min<int64_t>(w, static_cast<int64_t>(GetWidth()) - dx);
    n = std::min<int64_t>(n, static_cast<int64_t>(GetHeight()) - dy);
    const int32_t srcRowLen = static_cast<int32_t>(std::min<int64_t>(Source->GetRowLen(), INT32_MAX));
    for (int64_t i = 0; w > 0 && i < n; ++i) {
      const uint8_t* s = SL(Source, static_cast<int32_t>(sy + i));
      uint8_t* d = SL(this, static_cast<int32_t>(dy + i));
      // One-bit pixels may start in the middle of a byte on either side, hence a bit copy with
      // both offsets; 24-bit pixels are addressed at 3 bytes each.
      if (bits == 1)
        IECopyBits_large(d, s, dx, srcRowLen, static_cast<int32_t>(w), sx);
      else
        std::memmove(d + static_cast<int64_t>(dx) * 3, s + static_cast<int64_t>(sx) * 3, static_cast<size_t>(w) * 3);
    }
  }
  Changed();
}

// Copies a rectangle of the buffer to the top left corner of Dest, which keeps its own size and
// depth. Pixels of Dest outside the copied area are untouched.
void TIEBitmap::CopyToTDibBitmap(TIEDibBitmap* Dest, int32_t source_x, int32_t source_y, int32_t sourceWidth,
                                 int32_t sourceHeight) {
  if (!Dest) return;
  const int32_t bits = Dest->GetBitCount();
  const TIEPixelFormat pf = GetPixelFormat();
  if (!((bits == 1 && pf == ie1g) || (bits == 24 && pf == ie24RGB))) return;
  // The source rectangle is limited to the buffer and the copy to the destination.
  int64_t sx = source_x, sy = source_y, w = sourceWidth, n = sourceHeight;
  // The part left of the buffer is cut off and the destination is not shifted: source_x = -4 with
  // width 10 copies 6 columns from column 0 to column 0.
  if (sx < 0) {
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    n += sy;
    sy = 0;
  }
  // The tightest of three limits wins. With a buffer 100 wide, sx = 90, a requested 20 and a
  // destination 15 wide, 10 columns are copied.
  w = std::min<int64_t>({w, static_cast<int64_t>(GetWidth()) - sx, Dest->GetWidth()});
  n = std::min<int64_t>({n, static_cast<int64_t>(GetHeight()) - sy, Dest->GetHeight()});
  if (w <= 0 || n <= 0) return;
  TIEAccessScope rd(this, TIEDataAccess{iedRead});
  const int32_t srcRowLen = static_cast<int32_t>(std::min<int64_t>(GetRowLen(), INT32_MAX));
  for (int64_t i = 0; i < n; ++i) {
    uint8_t* d = SL(Dest, static_cast<int32_t>(i));
    if (bits == 1)
      IECopyBits_large(d, SL(this, static_cast<int32_t>(sy + i)), 0, srcRowLen, static_cast<int32_t>(w),
                       static_cast<int32_t>(sx));
    else
      std::memcpy(d, GetSegment(static_cast<int32_t>(sy + i), static_cast<int32_t>(sx), static_cast<int32_t>(w)),
                  static_cast<size_t>(w) * 3);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Packed DIBs

void TIEBitmap::CopyFromDIB(TIEDIBHandle Source) {
  if (!Source) return;
  // Header and pixels share one block here, so a single pointer and size describe both. The lock
  // is held just for the conversion.
  _CopyDIB2BitmapEx(Source->Lock(), Source->Size(), this);
  Source->Unlock();
  Changed();
}

// For a header and pixels kept in separate blocks, each passed with its own size.
void TIEBitmap::CopyFromDIB(const void* BitmapInfo, size_t BitmapInfoSize, const void* Pixels, size_t PixelsSize) {
  _CopyDIB2BitmapEx(BitmapInfo, BitmapInfoSize, this, Pixels, PixelsSize);
  Changed();
}

TIEDIBHandle TIEBitmap::CreateDIB() { return CreateDIB(0, 0, 0, 0); }

TIEDIBHandle TIEBitmap::CreateDIB(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The resolution written to the DIB comes from the buffer's params when enabled, otherwise from
  // the global settings.
  if (ParamsEnabled()) return _CopyBitmaptoDIBEx(this, x1, y1, x2, y2, Params()->DpiX, Params()->DpiY);
  const auto& gs = IEGlobalSettings();
  return _CopyBitmaptoDIBEx(this, x1, y1, x2, y2, gs.DefaultDPIX, gs.DefaultDPIY);
}

// ---------------------------------------------------------------------------------------------------------------
// Clipboard

bool TIEBitmap::CopyToClipboard(bool IncludeDuvarEzFormat, int32_t DpiX, int32_t DpiY) {
  // A resolution of 0 or less stands for the buffer's own (its params, else the global default).
  const auto& gs = IEGlobalSettings();
  // Each axis is settled by itself: DpiX = 300 with DpiY = 0 keeps 300 across and takes the
  // default down.
  if (DpiX <= 0) DpiX = ParamsEnabled() ? Params()->DpiX : gs.DefaultDPIX;
  if (DpiY <= 0) DpiY = ParamsEnabled() ? Params()->DpiY : gs.DefaultDPIY;
  return _CopyBitmaptoClipboardEx(this, true, IncludeDuvarEzFormat, 0, 0, 0, 0, nullptr, 0, nullptr, clWhite, DpiX,
                                  DpiY);
}

bool TIEBitmap::PasteFromClipboard() {
  // A temporary processor bound to this buffer does the paste, so the result lands here; it is
  // destroyed on return and its success flag passed on.
  std::unique_ptr<TDuvarEzProc> proc = TDuvarEzProc::CreateFromBitmap(this);
  return proc->PasteFromClipboard(iecpFullImage, true, true, true);
}
