/*
 * Converts pixel rows between 1-bit and 24-bit storage and unpacks a device-independent bitmap
 * held in memory into a buffer. Widening goes row by row through a lookup table; narrowing turns
 * each colour into a grey and compares it with a Bayer matrix entry or with one threshold for the
 * whole picture. The in-place narrowing functions build the result in a temporary bitmap and hand
 * it over at the end, since the source rows are read until then. The DIB reader makes its own size
 * and format checks before it allocates the target.
 */
#include "imaging/proc/colour/iebwconv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iedib.h"
#include "imaging/io/ieimage.h"
#include "imaging/io/ioparams.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/analysis/iehist_internal.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/graphics/Graphics.h"

// Holds each of 0..63 once, so a grey level L from 0 to 64 turns on exactly L of the 64 pixels in
// a tile. The first index is the column, the second the row.
const uint8_t IEBayerMatrix8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},     {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},  {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},    {63, 31, 55, 23, 61, 29, 53, 21}};

namespace {
using ietone::TGrayCoefs;
using ietone::ReadGrayCoefs;
using ietone::GrayOf;

// Maximum-entropy threshold over the grey histogram; -2 when no level wins.
int32_t EntropyThreshold(TIEBitmap* src) {
  const int32_t w = src->Width(), h = src->Height();
  // Returning early also keeps the division by total below away from zero.
  if (w <= 0 || h <= 0) return -2;
  int32_t hist[256];
  _IEGetHistogram(src, hist);
  const double total = static_cast<double>(w) * h;
  std::array<float, 256> p{};
  for (int i = 0; i < 256; ++i) p[i] = static_cast<float>(hist[i] / total);
  // Entropy of the whole histogram. Empty levels are skipped because log(0) is not finite.
  float Hn = 0;
  for (int i = 0; i < 256; ++i)
    if (p[i] != 0) Hn -= p[i] * std::log(p[i]);
  int32_t threshold = -2;
  float best = 0, psi = 0, Ps = 0, Hs = 0;
  // At step t, Ps and Hs cover the greys 0..t-1, the same split as the test "grey < threshold"
  // that makes a pixel black.
  for (int t = 1; t <= 255; ++t) {
    Ps += p[t - 1];
    if (p[t - 1] > 0) Hs -= p[t - 1] * std::log(p[t - 1]);
    // Scores the split by the entropies of its two sides; the guard avoids log(0) and division by
    // zero while one side is empty. Four equally frequent greys 0..3 score about 1.10, 1.39 and
    // 1.10 at t = 1, 2 and 3, so 2 is returned.
    if (Ps > 0 && Ps < 1) psi = std::log(Ps - Ps * Ps) + Hs / Ps + (Hn - Hs) / (1 - Ps);
    // The strict comparison keeps the lowest t among equal scores. A picture of a single grey
    // never computes a score, so -2 is returned.
    if (psi > best) {
      best = psi;
      threshold = t;
    }
  }
  return threshold;
}

}  // namespace

// Each source byte selects a 24-byte table entry, eight finished pixels. A width of 10 copies one
// whole entry and then 6 bytes of the next, so exactly 30 bytes are written and nothing past the
// row's last pixel.
void _ConvRow1To24(const uint8_t* Source, uint8_t* Dest, int32_t Width) {
  if (Width <= 0) return;
  MakeC1TO24();
  const int32_t whole = Width >> 3;
  for (int32_t i = 0; i < whole; ++i, Dest += 24) std::memcpy(Dest, C1TO24[Source[i]], 24);
  const int32_t rest = Width & 7;
  if (rest) std::memcpy(Dest, C1TO24[Source[whole]], static_cast<size_t>(rest) * 3);
}

// The source must hold 1-bit rows; its format is not checked here. Source and Dest must differ
// because Dest is reallocated before the first source row is read.
void _Conv1to24Ex(TIEBitmap* Source, TIEBitmap* Dest, TProgressRec& Progress) {
  if (!Source || !Dest || Source == Dest) return;
  const int32_t w = Source->Width(), h = Source->Height();
  IEAllocateOrRaise(Dest, w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y) {
    _ConvRow1To24(static_cast<const uint8_t*>(Source->GetScanLine(y)), static_cast<uint8_t*>(Dest->GetScanLine(y)), w);
    IEReportRowProgress(Progress, y, h);
  }
}

void _Conv1to24(TBitmap* Source, TBitmap* Dest, TProgressRec& Progress) {
  if (!Source || !Dest || Source == Dest) return;
  const int32_t w = Source->Width(), h = Source->Height();
  // Shrinking to one pixel first leaves the format change almost nothing to convert; the real size
  // is set afterwards.
  Dest->SetSize(1, 1);
  Dest->SetPixelFormat(pf24bit);
  Dest->SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    _ConvRow1To24(Source->ScanLine(y), Dest->ScanLine(y), w);
    IEReportRowProgress(Progress, y, h);
  }
}

// Ordered dithering, done only on ie24RGB buffers; other formats are left unchanged.
void _ConvertToBWOrdered(TIEBitmap* bitmap, TProgressRec& Progress) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  const TGrayCoefs k = ReadGrayCoefs();
  TIEBitmap bw;
  IEPrepareResult(&bw, bitmap);
  IEAllocateOrRaise(&bw, w, h, ie1g);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
    uint8_t* d = static_cast<uint8_t*>(bw.GetScanLine(y));
    // The loop below only ever sets bits, so each row has to start all black.
    std::memset(d, 0, static_cast<size_t>((w + 7) >> 3));
    const int32_t ym = y & 7;
    for (int32_t x = 0; x < w; ++x, s += 3) {
      int32_t level;
      // Near-white gets level 64, above every matrix entry, so it stays solid white. Through the
      // shift, grey 255 gives only 63, which would leave the cell holding 63 black.
      if (s[0] > 250 && s[1] > 250 && s[2] > 250)
        level = 64;
      else
        level = GrayOf(s[2], s[1], s[0], k) >> 2;
      // Grey 128 gives level 32, which passes for the entries 0..31, half the tile. The leftmost
      // pixel of a byte is its highest bit.
      if (IEBayerMatrix8[x & 7][ym] < level) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    IEReportRowProgress(Progress, y, h);
  }
  IEPutResult(bitmap, &bw, true);
}

// Allocates a result of the exact size and format that _ConvertToBWThresholdEx demands, then lets
// that function fill it.
void _ConvertToBWThreshold(TIEBitmap* bitmap, int32_t Threshold, TProgressRec& Progress) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  TIEBitmap bw;
  IEPrepareResult(&bw, bitmap);
  IEAllocateOrRaise(&bw, bitmap->Width(), bitmap->Height(), ie1g);
  _ConvertToBWThresholdEx(bitmap, &bw, Threshold, Progress);
  IEPutResult(bitmap, &bw, true);
}

// A Threshold of -2 selects the entropy method and -1 the grey of the media contrast colour; other
// values are used as the grey level itself. Dest must already be an ie1g buffer at least as large
// as Source, except when Source is ie1g and is simply assigned.
void _ConvertToBWThresholdEx(TIEBitmap* Source, TIEBitmap* Dest, int32_t Threshold, TProgressRec& Progress) {
  if (!Source || !Dest || Source == Dest) return;
  if (Source->PixelFormat() == ie1g) {
    Dest->AssignImage(Source);
    return;
  }
  const int32_t w = Source->Width(), h = Source->Height();
  // The destination is the caller's; refuse one that cannot hold the picture.
  if (Dest->PixelFormat() != ie1g || Dest->Width() < w || Dest->Height() < h) return;
  // The extra half row keeps the divisor above zero for an empty picture and the last report below
  // 100: with 100 rows it is 99.
  Progress.per1 = 100.0 / (h + 0.5);
  const TGrayCoefs k = ReadGrayCoefs();
  if (Threshold == -2) {
    Threshold = EntropyThreshold(Source);
  } else if (Threshold == -1) {
    int32_t R, G, B;
    _GetMediaContrastRGB(Source, R, G, B);
    // The contrast colour goes through the same coefficients as the pixels, so both sides of the
    // comparison are on one scale.
    Threshold = GrayOf(R, G, B, k);
  }
  std::vector<int32_t> gray(std::max(w, 0));
  for (int32_t y = 0; y < h; ++y) {
    IERowGray(Source, static_cast<const uint8_t*>(Source->GetScanLine(y)), w, k.r, k.g, k.b, gray.data());
    uint8_t* d = static_cast<uint8_t*>(Dest->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      // A grey equal to the threshold becomes white. Both branches write the bit because the
      // caller's buffer may hold old contents; bits beyond the picture's width are left alone.
      if (gray[x] < Threshold)
        d[x >> 3] &= static_cast<uint8_t>(~bit);
      else
        d[x >> 3] |= bit;
    }
    if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, Trunc((y + 1) * Progress.per1));
  }
}

namespace {

// One colour channel from a bit-field mask: the field's bits scaled to 8 bits.
struct MaskField {
  uint32_t mask = 0;
  int shift = 0;  // position of the lowest set bit
  int bits = 0;   // length of the run of set bits
  // Mask 0x03E0 gives shift 5 and bits 5. An empty mask returns early, as the search for its
  // lowest set bit would never end.
  explicit MaskField(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  // Wide fields lose their low bits and narrow ones are shifted up without filling: a full 5-bit
  // field, 31, becomes 248, not 255. An absent field reads as 0.
  uint8_t Get(uint32_t p) const {
    if (!bits) return 0;
    const uint32_t v = (p & mask) >> shift;
    return static_cast<uint8_t>(bits >= 8 ? (v >> (bits - 8)) : (v << (8 - bits)));
  }
};

// True when all four bytes are printable ASCII, which separates video codes from small numeric
// compression values such as 4.
bool IsFourCC(uint32_t c) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t ch = static_cast<uint8_t>(c >> (8 * i));
    if (ch < 0x20 || ch > 0x7E) return false;
  }
  return true;
}

}  // namespace

// Returns the DIB's bit count on success and 0 for a null DIB or Bitmap or a failed allocation;
// malformed or unsupported input throws. Bits, when given, supplies the pixels separately from the
// header block.
int32_t _CopyDIB2BitmapEx(const void* DIB, size_t DIBSize, TIEBaseBitmap* Bitmap, const void* Bits,
                          size_t BitsSize) {
  if (!DIB || !Bitmap) return 0;
  const uint8_t* hdr = static_cast<const uint8_t*>(DIB);
  if (DIBSize < 40) throw EIEException("Invalid DIB: header truncated");
  const uint32_t biSize = IEReadLE32(hdr);
  // Bounding biSize by DIBSize also keeps the later subtraction DIBSize - biSize from wrapping.
  if (biSize < 40 || biSize > DIBSize) throw EIEException("Invalid DIB: bad header size");
  const int32_t biWidth = static_cast<int32_t>(IEReadLE32(hdr + 4));
  const int32_t biHeight = static_cast<int32_t>(IEReadLE32(hdr + 8));
  const int32_t bitCount = IEReadLE16(hdr + 14);
  const uint32_t compression = IEReadLE32(hdr + 16);
  const int32_t xPels = static_cast<int32_t>(IEReadLE32(hdr + 24));
  const int32_t yPels = static_cast<int32_t>(IEReadLE32(hdr + 28));
  const uint32_t clrUsed = IEReadLE32(hdr + 32);

  // The DIB's resolution goes into the buffer's file parameters (pixels per metre to dots per inch).
  auto takeResolution = [&] {
    TIEBitmap* ieb = dynamic_cast<TIEBitmap*>(Bitmap);
    if (!ieb || !ieb->ParamsEnabled()) return;
    // 2835 pixels per metre come out as 72 dpi. Zero or negative values leave the existing
    // resolution in place.
    if (xPels > 0) ieb->Params()->DpiX = Round(xPels / 100.0 * 2.54);
    if (yPels > 0) ieb->Params()->DpiY = Round(yPels / 100.0 * 2.54);
  };

  // INT32_MIN is refused because its negation below would overflow.
  if (biWidth <= 0 || biHeight == 0 || biHeight == INT32_MIN) throw EIEException("Invalid DIB: bad size");
  const bool topDown = biHeight < 0;
  const int32_t w = biWidth;
  const int32_t h = topDown ? -biHeight : biHeight;
  if (IEAbovePixelLimit(w, h)) throw EIEException("Invalid DIB: the picture is larger than the pixel limit");

  if (compression == 1 || compression == 2) throw EIEException("Compressed DIB not supported");
  const bool fourCC = compression > 3 && IsFourCC(compression);
  if (compression > 3 && !fourCC) throw EIEException("Compressed DIB not supported");

  // Video layouts: the frame is Bits, or the bytes after the header when no Bits are given.
  if (fourCC) {
    const TIEYUVLayout* layout = IEFindYUVLayout(compression);
    const uint8_t* frame = Bits ? static_cast<const uint8_t*>(Bits) : hdr + biSize;
    const size_t frameSize = Bits ? BitsSize : DIBSize - biSize;
    // A layout this code does not know has no size to check the frame against: refused rather than
    // sized from the header alone.
    if (!layout) throw EIEException("Unsupported DIB video layout");
    // A frame too narrow for one group of the layout has no size: refused, not taken as empty.
    const size_t need = layout->FrameSize(w, h);
    if (need == 0 || need > frameSize) throw EIEException("Invalid DIB: video frame outside the block");
    takeResolution();
    if (!Bitmap->Allocate(w, h, ie24RGB)) return 0;
    // For RowsReversed layouts a negative height means top-down, as for RGB rows; for the others a
    // positive height does.
    const bool rowsTopDown = layout->RowsReversed ? biHeight < 0 : biHeight > 0;
    layout->Copy(frame, frameSize, Bitmap, rowsTopDown);
    return bitCount;
  }

  // Colour table: biClrUsed entries, or 2^bits for 8 bits and fewer when 0.
  uint64_t tableCount = clrUsed;
  // A 4-bit DIB with no count gets 16 entries. A 24-bit one may still state a count, and that
  // table is then skipped to reach the pixels.
  if (tableCount == 0 && bitCount <= 8 && bitCount > 0) tableCount = uint64_t(1) << bitCount;
  if (tableCount > 65536) throw EIEException("Invalid DIB: bad colour count");
  const bool bitfields = compression == 3;
  const bool masksInHeader = bitfields && biSize >= 52;
  // With a 40-byte header the three masks take 12 bytes between header and table, so the table
  // starts at 52. When Bits is given, they are read from its start instead.
  const size_t tableOffset = biSize + ((bitfields && !masksInHeader && !Bits) ? 12 : 0);
  if (tableOffset + tableCount * 4 > DIBSize) throw EIEException("Invalid DIB: colour table outside the block");
  const uint8_t* table = hdr + tableOffset;

  // Bit-field masks: in a large header, else just before the pixels.
  uint32_t masks[3] = {0, 0, 0};
  const uint8_t* pix;
  size_t pixAvail;
  if (Bits) {
    pix = static_cast<const uint8_t*>(Bits);
    pixAvail = BitsSize;
  } else {
    pix = table + tableCount * 4;
    pixAvail = DIBSize - (tableOffset + tableCount * 4);
  }
  if (bitfields) {
    if (masksInHeader) {
      for (int i = 0; i < 3; ++i) masks[i] = IEReadLE32(hdr + 40 + 4 * i);
    } else if (Bits) {
      if (pixAvail < 12) throw EIEException("Invalid DIB: bit-field masks outside the block");
      for (int i = 0; i < 3; ++i) masks[i] = IEReadLE32(pix + 4 * i);
      pix += 12;
      pixAvail -= 12;
    } else {
      // In bounds, since the table offset checked above already includes these 12 bytes.
      for (int i = 0; i < 3; ++i) masks[i] = IEReadLE32(hdr + biSize + 4 * i);
    }
  }

  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 15 bytes and take 16. The 64-bit
  // arithmetic keeps wide rows from overflowing.
  const int64_t stride = ((static_cast<int64_t>(w) * bitCount + 31) / 32) * 4;
  const bool known = bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
                     bitCount == 32;
  // A depth without a layout has no rows to measure: refused rather than sized from the header alone.
  if (!known) throw EIEException("Unsupported DIB bit depth");
  if (stride <= 0 || static_cast<uint64_t>(stride) * static_cast<uint64_t>(h) > pixAvail)
    throw EIEException("Invalid DIB: pixel rows outside the block");

  takeResolution();
  if (!Bitmap->Allocate(w, h, bitCount == 1 ? ie1g : ie24RGB)) return 0;

  // Source row of picture row y: bottom-up unless the height was negative.
  auto srcRow = [&](int32_t y) { return pix + static_cast<int64_t>(topDown ? y : h - 1 - y) * stride; };
  // 16- and 32-bit pixels: the colour masks of the header, or the format's defaults without bit fields.
  auto copyMasked = [&](int Bytes, uint32_t R, uint32_t G, uint32_t B) {
    const MaskField r(bitfields ? masks[0] : R), g(bitfields ? masks[1] : G), b(bitfields ? masks[2] : B);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
      const uint8_t* s = srcRow(y);
      for (int32_t x = 0; x < w; ++x, d += 3) {
        const uint32_t p = Bytes == 2 ? IEReadLE16(s + 2 * x) : IEReadLE32(s + 4 * x);
        // Buffer pixels are stored blue, green, red.
        d[0] = b.Get(p);
        d[1] = g.Get(p);
        d[2] = r.Get(p);
      }
    }
  };
  TRGB pal[256];
  // Indexes beyond the table map to black, so a pixel value cannot read past a short table. The
  // fourth byte of each entry is dropped.
  for (uint32_t i = 0; i < 256; ++i)
    pal[i] = i < tableCount ? TRGB{table[i * 4], table[i * 4 + 1], table[i * 4 + 2]} : TRGB{0, 0, 0};

  switch (bitCount) {
    case 1: {
      const size_t bytes = static_cast<size_t>((w + 7) / 8);
      // A table whose first colour is white stores white as 0: flip so a set bit means white.
      const bool invert = tableCount > 0 && table[2] == 255;
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
        const uint8_t* s = srcRow(y);
        if (invert)
          for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(~s[i]);
        else
          std::memcpy(d, s, bytes);
      }
      break;
    }
    case 4:
      for (int32_t y = 0; y < h; ++y) {
        TRGB* d = reinterpret_cast<TRGB*>(static_cast<uint8_t*>(Bitmap->GetScanLine(y)));
        const uint8_t* s = srcRow(y);
        // The high nibble is the left pixel of each pair.
        for (int32_t x = 0; x < w; ++x) d[x] = pal[(x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4)];
      }
      break;
    case 8:
      for (int32_t y = 0; y < h; ++y) {
        TRGB* d = reinterpret_cast<TRGB*>(static_cast<uint8_t*>(Bitmap->GetScanLine(y)));
        const uint8_t* s = srcRow(y);
        for (int32_t x = 0; x < w; ++x) d[x] = pal[s[x]];
      }
      break;
    case 16:
      copyMasked(2, 0x7C00, 0x03E0, 0x001F);
      break;
    case 24:
      if (compression != 0) break;
      // Copies only the pixel bytes, leaving out the source row's padding.
      for (int32_t y = 0; y < h; ++y) std::memcpy(static_cast<uint8_t*>(Bitmap->GetScanLine(y)), srcRow(y), static_cast<size_t>(w) * 3);
      break;
    case 32:
      if (compression != 0 && compression != 3) break;
      copyMasked(4, 0xFF0000, 0xFF00, 0xFF);
      break;
    default:
      break;
  }
  return bitCount;
}
