/*
 * Moves pixels between three storage forms: the bottom-up DIB-section buffer TIEDibBitmap, packed
 * DIBs in memory blocks, and platform TBitmap objects. AllocateBits and FreeBits own the buffer's
 * whole state, so size, row length and pixel memory change together, and the other methods only
 * read it. Rows are addressed top-down through scan-line accessors, which hide the stored order.
 * Packing a 1-bit rectangle relies on the bit-run copy at the top, because the rectangle may start
 * in the middle of a byte.
 */
#include "imaging/bitmaps/iedib.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/util/iepixfmt.h"

namespace {

void PrintLog(const std::string& line) { IEPrintLogWrite(line); }

}  // namespace

// Reads the 8 bits that start at bit offset o of Src (most significant bit first); bytes outside
// 0 .. SrcSize - 1 read as 0.
static inline uint8_t BitsAt(const uint8_t* Src, int64_t SrcSize, int64_t o) {
  // For o = -3 this gives byte -1 and shift 5, so the result is three zero bits followed by the
  // top five bits of Src[0].
  const int64_t byte = o >> 3;  // floor for negative offsets
  const int sh = static_cast<int>(o & 7);
  const uint32_t hi = (byte >= 0 && byte < SrcSize) ? Src[byte] : 0;
  const uint32_t lo = (byte + 1 >= 0 && byte + 1 < SrcSize) ? Src[byte + 1] : 0;
  return static_cast<uint8_t>(((hi << 8 | lo) << sh) >> 8);
}

void IECopyBits_large(uint8_t* Dest, const uint8_t* Src, int32_t DestBitPos, int32_t SrcSize, int32_t BitCount,
                      int32_t SrcBitPos) {
  if (BitCount < 1 || DestBitPos < 0 || SrcBitPos < 0 || !Dest || !Src) return;
  // Whole bytes are skipped first, leaving bit offsets of 0 to 7. The remaining size shrinks with
  // them, so BitsAt still knows where the source ends.
  Src += SrcBitPos >> 3;
  const int64_t srcSize = static_cast<int64_t>(SrcSize) - (SrcBitPos >> 3);
  Dest += DestBitPos >> 3;
  const int s = SrcBitPos & 7, d = DestBitPos & 7;
  // Counts from the start of the first destination byte, not from the run: 4 bits at offset 3 give
  // total 7 and touch one byte.
  const int64_t total = static_cast<int64_t>(BitCount) + d;
  const int64_t bytes = (total + 7) >> 3;
  for (int64_t i = 0; i < bytes; ++i) {
    uint8_t v = BitsAt(Src, srcSize, i * 8 - d + s);
    // Bits set in keep retain the old destination. Both masks can apply to one byte: with 4 bits
    // at offset 3, the leading mask is 0xE0 and the trailing one 0x01, so only the four bits
    // between them change.
    uint8_t keep = 0;
    if (i == 0) keep = static_cast<uint8_t>(0xFF00 >> d);  // leading bits before DestBitPos
    const int64_t endBit = total - i * 8;                   // bits of this byte up to the last copied
    if (endBit < 8) keep |= static_cast<uint8_t>(0xFF >> endBit);
    Dest[i] = static_cast<uint8_t>((Dest[i] & keep) | (v & ~keep));
  }
}

// Moves one bit per step and needs no edge masks, since each step touches a single destination
// bit. Destination bit 10, for example, is mask 0x20 of byte 1.
void IECopyBits_small(uint8_t* Dest, const uint8_t* Src, int32_t DestBitPos, int32_t /*SrcSize*/, int32_t BitCount,
                      int32_t SrcBitPos) {
  if (BitCount < 1 || DestBitPos < 0 || SrcBitPos < 0 || !Dest || !Src) return;
  for (int64_t i = 0; i < BitCount; ++i) {
    const int64_t sp = SrcBitPos + i, dp = DestBitPos + i;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (dp & 7));
    if (Src[sp >> 3] & (0x80 >> (sp & 7)))
      Dest[dp >> 3] |= mask;
    else
      Dest[dp >> 3] &= static_cast<uint8_t>(~mask);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// TIEDibBitmap

TIEDibBitmap::TIEDibBitmap() {
  // Fixes the meaning of 1-bit pixels: 0 is black and 1 is white, the same pair CopyToTBitmap
  // hands to the platform bitmap.
  fBitmapInfoHeader1.bmiColors[0] = TRGBQuad{0, 0, 0, 0};
  fBitmapInfoHeader1.bmiColors[1] = TRGBQuad{255, 255, 255, 0};
}

TIEDibBitmap::~TIEDibBitmap() { FreeBits(); }

// Arguments out of range are refused before FreeBits, so the old image survives them. After that
// point the old pixels are gone, and a failure leaves the buffer empty.
bool TIEDibBitmap::AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount) {
  if (BmpWidth <= 0 || BmpHeight <= 0 || BmpBitCount <= 0 || BmpBitCount > 32) return false;
  FreeBits();
  const int64_t rowLen = IEBitmapRowLen(BmpWidth, BmpBitCount, 32);
  const int64_t size = rowLen * BmpHeight;
  // fRowLen holds 32 bits, so longer rows are refused: a width near 2^31 at 32 bits per pixel
  // would need about 8.6 billion bytes. The division confirms that the product did not overflow.
  if (rowLen <= 0 || rowLen > UINT32_MAX || size / BmpHeight != rowLen) return false;
  // The trailing parentheses zero the memory, and nothrow turns a shortage into a false result
  // instead of an exception.
  uint8_t* mem = new (std::nothrow) uint8_t[static_cast<size_t>(size)]();
  if (!mem) return false;
  fDIB.reset(mem);
  fBits = mem;
  fWidth = static_cast<uint32_t>(BmpWidth);
  fHeight = static_cast<uint32_t>(BmpHeight);
  fBitCount = static_cast<uint32_t>(BmpBitCount);
  fRowLen = static_cast<uint32_t>(rowLen);
  TBitmapInfoHeader& h = fBitmapInfoHeader1.bmiHeader;
  h.biBitCount = static_cast<uint16_t>(BmpBitCount);
  h.biWidth = BmpWidth;
  // A positive height marks the rows as bottom-up, which GetScanLine depends on.
  h.biHeight = BmpHeight;
  h.biSizeImage = static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
  return true;
}

void TIEDibBitmap::FreeBits() {
  fDIB.reset();
  fBits = nullptr;
  fWidth = fHeight = fBitCount = 0;
  fRowLen = 0;
}

void* TIEDibBitmap::GetScanLine(int32_t Row) {
  // The unsigned cast makes a negative Row huge, so one comparison rejects both ends.
  if (!fBits || static_cast<uint32_t>(Row) >= fHeight) throw EIEException("Row outside the DIB");
  // Row 0 is the top of the image and lies last in memory: with four rows it starts at 3 *
  // fRowLen.
  return fBits + static_cast<int64_t>(fHeight - 1 - static_cast<uint32_t>(Row)) * fRowLen;
}
int32_t TIEDibBitmap::GetBitCount() { return static_cast<int32_t>(fBitCount); }
int32_t TIEDibBitmap::GetHeight() { return static_cast<int32_t>(fHeight); }
int32_t TIEDibBitmap::GetWidth() { return static_cast<int32_t>(fWidth); }
void TIEDibBitmap::SetWidth(int32_t) { throw EIEException("Cannot resize TIEDibBitmap"); }
void TIEDibBitmap::SetHeight(int32_t) { throw EIEException("Cannot resize TIEDibBitmap"); }
// Depths that AllocateBits accepts but that have no matching format here, such as 32, answer
// ienull.
TIEPixelFormat TIEDibBitmap::GetPixelFormat() {
  if (fBitCount == 1) return ie1g;
  if (fBitCount == 24) return ie24RGB;
  return ienull;
}
int64_t TIEDibBitmap::GetRowLen() { return fRowLen; }
// The buffer has no palette of its own: the palette getters answer null, black or zero, and the
// setters do nothing.
TRGB* TIEDibBitmap::GetPaletteBuffer() { return nullptr; }
TRGB TIEDibBitmap::GetPalette(int32_t) { return TRGB{0, 0, 0}; }
void TIEDibBitmap::SetPalette(int32_t, TRGB) {}
int32_t TIEDibBitmap::GetPaletteLen() { return 0; }
int32_t TIEDibBitmap::GetPaletteUsed() { return 0; }
void TIEDibBitmap::SetPaletteUsed(int32_t) {}
void TIEDibBitmap::CopyPaletteTo(TIEBaseBitmap*) {}

// Refusing a format leaves the current pixels untouched, because AllocateBits is not reached.
bool TIEDibBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) {
  if (ImagePixelFormat == ie1g) return AllocateBits(ImageWidth, ImageHeight, 1);
  if (ImagePixelFormat == ie24RGB) return AllocateBits(ImageWidth, ImageHeight, 24);
  return false;
}

void TIEDibBitmap::Assign(TObject* Source) {
  TIEDibBitmap* src = dynamic_cast<TIEDibBitmap*>(Source);
  // Assigning to itself must stop here, since AllocateBits would free the very pixels about to be
  // copied. Sources of another class are ignored.
  if (!src || src == this) return;
  if (!src->fBits) {
    FreeBits();
    return;
  }
  if (!AllocateBits(static_cast<int32_t>(src->fWidth), static_cast<int32_t>(src->fHeight),
                    static_cast<int32_t>(src->fBitCount)))
    return;
  // One block copy is enough because equal width, height and depth give both buffers the same row
  // length and row order.
  std::memcpy(fBits, src->fBits, static_cast<size_t>(fRowLen) * fHeight);
}

void TIEDibBitmap::AssignImage(TIEBaseBitmap* Source) { Assign(Source); }

void TIEDibBitmap::CopyToTBitmap(TBitmap* Dest) {
  if (!Dest) return;
  // Shrinking to one pixel first keeps the format change from having to convert the old image.
  Dest->SetSize(1, 1);
  if (fBitCount == 1)
    Dest->SetPixelFormat(pf1bit);
  else if (fBitCount == 24)
    Dest->SetPixelFormat(pf24bit);
  else if (fBitCount == 32)
    Dest->SetPixelFormat(pf32bit);
  Dest->SetSize(static_cast<Integer>(fWidth), static_cast<Integer>(fHeight));
  if (fBitCount == 1) {
    const TRGBQuad bw[2] = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
    Dest->SetColorTable(0, 2, bw);
  }
  // Row lengths may differ between the two bitmaps, so the shorter one bounds each copy.
  const size_t n = static_cast<size_t>(std::min<int64_t>(fRowLen, Dest->RowLength()));
  for (uint32_t y = 0; y < fHeight; ++y)
    std::memcpy(Dest->ScanLine(static_cast<Integer>(y)), GetScanLine(static_cast<int32_t>(y)), n);
}

// ---------------------------------------------------------------------------------------------------------------
// Packed DIBs

TIEDIBHandle _CopyBitmaptoDIBEx(TIEBaseBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                int32_t DPIX, int32_t DPIY) {
  PrintLog("_CopyBitmaptoDIBEx: begin");
  if (!Bitmap) return nullptr;
  const TIEPixelFormat pf = Bitmap->GetPixelFormat();
  if (pf != ie1g && pf != ie8p && pf != ie8g && pf != ie24RGB) {
    PrintLog("_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse");
    if (TIEBitmap* src = dynamic_cast<TIEBitmap*>(Bitmap)) {
      if (!src->IsEmpty()) {
        // A 24-bit copy is packed; the caller's buffer keeps its format.
        TIEBitmap copy;
        if (!copy.Allocate(src->GetWidth(), src->GetHeight(), ie24RGB)) return nullptr;
        if (!copy.CopyAndConvertFormat(src)) return nullptr;
        // The copy is ie24RGB and passes the format test, so the recursion is one level deep. The
        // block holds its own bytes and outlives the copy.
        return _CopyBitmaptoDIBEx(&copy, x1, y1, x2, y2, DPIX, DPIY);
      }
    }
    return nullptr;
  }
  const int32_t W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  // Zero is replaced before clamping, so an x2 or y2 of 0 means the far edge and not an empty
  // rectangle.
  if (x2 == 0) x2 = W;
  if (y2 == 0) y2 = H;
  // The rectangle is limited to the buffer.
  x1 = std::clamp(x1, 0, W);
  y1 = std::clamp(y1, 0, H);
  x2 = std::clamp(x2, 0, W);
  y2 = std::clamp(y2, 0, H);
  const int32_t w = x2 - x1, h = y2 - y1;
  if (w <= 0 || h <= 0) return nullptr;
  const int bpp = pf == ie1g ? 1 : (pf == ie24RGB ? 24 : 8);
  // Rounds each row up to 32 bits: 10 pixels at 24 bits are 240 bits, hence 8 units or 32 bytes,
  // two of them padding.
  const int64_t rowlen = ((static_cast<int64_t>(w) * bpp + 31) / 32) * 4;
  const int64_t table = pf == ie1g ? 8 : (pf == ie24RGB ? 0 : 1024);
  // The 40-byte header, the colour table and the rows are followed by four spare bytes. A 10 x 10
  // rectangle at 24 bits takes 44 + 0 + 320 = 364.
  const int64_t size = 44 + table + rowlen * h;
  PrintLog("_CopyBitmaptoDIBEx: allocate " + IntToStr(size) + " bytes");
  TIEDIBBlock* block = nullptr;
  try {
    block = new TIEDIBBlock(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  uint8_t* p = block->Lock();
  TBitmapInfoHeader hdr;
  hdr.biWidth = w;
  hdr.biHeight = h;
  hdr.biBitCount = static_cast<uint16_t>(bpp);
  // Converts dots per inch to dots per metre: 300 becomes 11811 after truncation.
  hdr.biXPelsPerMeter = Trunc(DPIX * 39.3700787);
  hdr.biYPelsPerMeter = Trunc(DPIY * 39.3700787);
  std::memcpy(p, &hdr, sizeof(hdr));
  uint8_t* t = p + 40;
  if (pf == ie1g) {
    PrintLog("_CopyBitmaptoDIBEx: ie1g");
    const uint8_t tab[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    std::memcpy(t, tab, 8);
  } else if (pf == ie8p || pf == ie8g) {
    PrintLog("_CopyBitmaptoDIBEx: ie8g or ie8p");
    const TRGB* pal = Bitmap->GetPaletteBuffer();
    const int32_t len = Bitmap->GetPaletteLen();
    for (int i = 0; i < 256; ++i) {
      TRGB c{uint8_t(i), uint8_t(i), uint8_t(i)};
      // ie8g gets a plain grey ramp whatever palette the bitmap has. ie8p takes the bitmap's own
      // colours, with black for entries past its length.
      if (pf == ie8p) c = (pal && i < len) ? pal[i] : TRGB{0, 0, 0};
      t[i * 4] = c.b;
      t[i * 4 + 1] = c.g;
      t[i * 4 + 2] = c.r;
      t[i * 4 + 3] = 0;
    }
  } else {
    PrintLog("_CopyBitmaptoDIBEx: ie24RGB");
  }
  uint8_t* rows = t + table;
  TIEAccessScope rd(Bitmap, TIEDataAccess{iedRead});
  const int64_t srcRowLen = Bitmap->GetRowLen();
  // Source rows run upwards while k counts stored rows, giving the bottom-up order that the
  // positive biHeight announces.
  for (int32_t y = y2 - 1, k = 0; y >= y1; --y, ++k) {
    const uint8_t* s = SL(Bitmap, y);
    uint8_t* d = rows + k * rowlen;
    // Only the rectangle's own pixels are taken; the row padding stays zero.
    if (pf == ie1g)
      IECopyBits_large(d, s, 0, static_cast<int32_t>(std::min<int64_t>(srcRowLen, INT32_MAX)), w, x1);
    else if (bpp == 8)
      std::memcpy(d, s + x1, static_cast<size_t>(w));
    else
      std::memcpy(d, s + static_cast<int64_t>(x1) * 3, static_cast<size_t>(w) * 3);
  }
  block->Unlock();
  return block;
}

// ---------------------------------------------------------------------------------------------------------------
// Platform bitmaps

void IECopyBitmap(TBitmap* Src, TBitmap* Dst) {
  if (!Src || !Dst || Src == Dst) return;
  // An empty source gives a 1 x 1 destination in the source's format, not an empty one.
  if (Src->Width() == 0 || Src->Height() == 0) {
    Dst->SetSize(1, 1);
    Dst->SetPixelFormat(Src->PixelFormat());
    return;
  }
  // When size and format already match, the destination is not resized and its rows are simply
  // overwritten.
  if (Dst->Width() != Src->Width() || Dst->Height() != Src->Height() || Dst->PixelFormat() != Src->PixelFormat()) {
    Dst->SetSize(1, 1);
    Dst->SetPixelFormat(Src->PixelFormat());
    Dst->SetSize(Src->Width(), Src->Height());
  }
  TRGBQuad table[256];
  const int n = Src->GetColorTable(0, 256, table);
  if (n > 0) Dst->SetColorTable(0, n, table);
  const size_t len = static_cast<size_t>(std::min(Src->RowLength(), Dst->RowLength()));
  for (Integer y = 0; y < Src->Height(); ++y) std::memcpy(Dst->ScanLine(y), Src->ScanLine(y), len);
}

// The caller owns the result. A null Src still yields a new bitmap, left as constructed.
TBitmap* IECloneBitmap(TBitmap* Src) {
  auto* b = new TBitmap();
  IECopyBitmap(Src, b);
  return b;
}

void IESetGrayPalette(TBitmap* Bitmap) {
  if (!Bitmap) return;
  TRGBQuad q[256];
  TPaletteEntry e[256];
  for (int k = 0; k < 256; ++k) {
    q[k] = TRGBQuad{uint8_t(k), uint8_t(k), uint8_t(k), 0};
    e[k] = TPaletteEntry{uint8_t(k), uint8_t(k), uint8_t(k), 0};
  }
  Bitmap->SetColorTable(0, 256, q);
  Bitmap->SetPaletteEntries(0, 256, e);
}

// Entry k must be exactly (k, k, k), so a two-entry black and white table fails at entry 1, which
// holds 255. A null bitmap or one without a colour table counts as grey.
bool IEIsGrayPalette(TBitmap* Bitmap) {
  if (!Bitmap) return true;
  TRGBQuad q[256];
  const int n = Bitmap->GetColorTable(0, 256, q);
  for (int k = 0; k < n; ++k)
    if (q[k].rgbRed != k || q[k].rgbGreen != k || q[k].rgbBlue != k) return false;
  return true;
}

void IECopyTBitmapPaletteToTIEBitmap(TBitmap* Bitmap, TIEBitmap* Buffer) {
  if (!Bitmap || !Buffer || Bitmap->PixelFormat() != pf8bit || Buffer->GetPixelFormat() != ie8p) return;
  TRGBQuad q[256];
  // The shorter of the two tables sets the limit, so later entries of Buffer keep their colours.
  const int n = std::min(Bitmap->GetColorTable(0, 256, q), Buffer->GetPaletteLen());
  for (int k = 0; k < n; ++k) Buffer->SetPalette(k, TRGB{q[k].rgbBlue, q[k].rgbGreen, q[k].rgbRed});
}
