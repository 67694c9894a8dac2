// BMP files, the device-independent bitmaps inside them and inside icons, and the icon and cursor
// containers. Every size and offset in a header is checked against the data before use.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/io/iocodecs.h"
#include "platform/graphics/Graphics.h"

namespace {

// BI_RGB and BI_BITFIELDS come with the platform's bitmap header.
constexpr uint32_t BI_RLE8 = 1, BI_RLE4 = 2, BI_JPEG = 4, BI_PNG = 5, BI_ALPHABITFIELDS = 6;

// Extracts one colour channel from a packed pixel and scales it to 8 bits. Set derives the
// position of the lowest set bit and the length of the run of ones from there; Get relies on both.
struct TMask {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  void Set(uint32_t m) {
    mask = m;
    shift = 0;
    bits = 0;
    // Without this return the search for the lowest set bit would not find one and would shift
    // past the width of the value.
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint8_t Get(uint32_t v) const {
    // An absent channel reads as 0.
    if (!mask) return 0;
    uint32_t c = (v & mask) >> shift;
    // Wide channels keep their top 8 bits. Handling them here also keeps the shift below from
    // reaching 32.
    if (bits >= 8) return static_cast<uint8_t>(c >> (bits - 8));
    uint32_t maxv = (1u << bits) - 1;
    // Scales with rounding so that the largest value becomes 255. For 5 bits maxv is 31, and the
    // value 16 gives (4080 + 15) / 31 = 132.
    return static_cast<uint8_t>((c * 255 + maxv / 2) / maxv);
  }
};

// Tells whether a two-entry palette is pure black and white, so the picture can be kept as 1-bit.
// inverted is set only when the result is true; it means that index 0 is white and the bits have
// to be flipped.
bool IsBlackWhite(const std::vector<TRGB>& pal, bool& inverted) {
  if (pal.size() != 2) return false;
  const TRGB k{0, 0, 0}, w{255, 255, 255};
  if (pal[0] == k && pal[1] == w) { inverted = false; return true; }
  if (pal[0] == w && pal[1] == k) { inverted = true; return true; }
  return false;
}

// In such a palette each index equals its grey value, so the pixel bytes can be used directly
// without a palette.
bool IsGrayRamp(const std::vector<TRGB>& pal) {
  if (pal.size() != 256) return false;
  for (int i = 0; i < 256; ++i)
    if (pal[i].r != i || pal[i].g != i || pal[i].b != i) return false;
  return true;
}

// Run-length decoding of RLE8 / RLE4 into one index per pixel; rows bottom-up in the file.
void DecodeRLE(const uint8_t* d, size_t n, bool rle4, int32_t w, int32_t h, std::vector<uint8_t>& idx,
               TIEIOProgress& prog) {
  // Pixels that the data skips, through a delta or an early end, keep index 0.
  idx.assign(static_cast<size_t>(w) * h, 0);
  size_t p = 0;
  int32_t x = 0, y = 0;  // y counts file rows from the bottom
  // Pixels outside the picture are dropped while x still advances, so an overlong run cannot spill
  // into the next row. The row is flipped here, which makes idx top-down.
  auto put = [&](uint8_t v) {
    if (x < w && y < h) idx[static_cast<size_t>(h - 1 - y) * w + x] = v;
    ++x;
  };
  // Decoding also stops once h rows are finished, so a missing end-of-bitmap code is accepted.
  while (y < h) {
    if (p + 2 > n) IEDamaged("BMP", "the compressed data ends too early");
    uint8_t a = d[p], b = d[p + 1];
    p += 2;
    if (a > 0) {
      // In RLE4 the two halves of the byte alternate, high half first: count 5 with byte 0x12
      // gives 1, 2, 1, 2, 1.
      for (int i = 0; i < a; ++i) put(rle4 ? ((i & 1) ? (b & 15) : (b >> 4)) : b);
    } else if (b == 0) {  // end of line
      x = 0;
      ++y;
      if ((y & 63) == 0) prog.Step(y, h);
    } else if (b == 1) {  // end of bitmap
      break;
    } else if (b == 2) {  // delta
      if (p + 2 > n) IEDamaged("BMP", "the compressed data ends too early");
      // The offsets are unsigned bytes, so a delta moves only to the right and to later file rows.
      // If y passes h, the loop ends.
      x += d[p];
      y += d[p + 1];
      p += 2;
    } else {  // absolute run of b pixels, padded to a word
      // Five RLE4 pixels take 3 bytes, and one padding byte brings that to 4. Only the data bytes
      // are checked here; a missing padding byte shows up at the next code, whose own check then
      // fails.
      size_t bytes = rle4 ? (b + 1u) / 2 : b;
      if (p + bytes > n) IEDamaged("BMP", "the compressed data ends too early");
      for (int i = 0; i < b; ++i) put(rle4 ? ((i & 1) ? (d[p + i / 2] & 15) : (d[p + i / 2] >> 4)) : d[p + i]);
      p += bytes + (bytes & 1);
    }
  }
}

}  // namespace

// Decodes a header, an optional colour table and the pixels, and returns how many bytes of Data
// were used. PixelOffset counts from the start of the header; 0 means that the pixels directly
// follow the header, masks and colour table. With IconMask the block comes from an icon, and a
// transparency mask may follow the pixels.
size_t IEReadDIB(const uint8_t* Data, size_t Size, size_t PixelOffset, TIEDecodedImage& Img, TIOParams& Params,
                 TIEIOProgress& Progress, bool IconMask) {
  const char* F = IconMask ? "ICO" : "BMP";
  TIEByteReader r(Data, Size, F);
  const uint32_t hs = r.LE32();
  int64_t w, h;
  uint32_t bpp, comp = BI_RGB, clrUsed = 0;
  int32_t xppm = 0, yppm = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  bool core = false;
  // The 12-byte header has 16-bit sizes and no compression field, and its colour table entries
  // take 3 bytes instead of 4.
  if (hs == 12) {
    core = true;
    w = r.LE16();
    h = static_cast<int16_t>(r.LE16());
    r.LE16();
    bpp = r.LE16();
  } else if (hs >= 16 && hs <= 124) {
    w = static_cast<int32_t>(r.LE32());
    h = static_cast<int32_t>(r.LE32());
    r.LE16();
    bpp = r.LE16();
    // Shorter headers simply end earlier, and the fields they lack keep the defaults set above.
    if (hs >= 20) comp = r.LE32();
    if (hs >= 24) r.LE32();
    if (hs >= 32) {
      xppm = static_cast<int32_t>(r.LE32());
      yppm = static_cast<int32_t>(r.LE32());
    }
    if (hs >= 36) clrUsed = r.LE32();
    r.Seek(std::min<size_t>(hs, Size));
    // The replacement value matches none of the known codes, so the compression check further down
    // refuses it.
    if (hs == 64) comp = comp == 3 ? 99 : comp;  // OS/2 v2: 3 is Huffman 1D
    if (hs >= 52) {
      // From 52 bytes on the masks are part of the header, at offset 40, and the position is then
      // put back to the header's end.
      r.Seek(40);
      masks[0] = r.LE32(); masks[1] = r.LE32(); masks[2] = r.LE32();
      if (hs >= 56) masks[3] = r.LE32();
      r.Seek(hs);
    } else if (comp == BI_BITFIELDS || comp == BI_ALPHABITFIELDS) {
      // With a shorter header the masks come after it. Reading them moves the position on, so the
      // colour table or pixels are looked for behind them.
      masks[0] = r.LE32(); masks[1] = r.LE32(); masks[2] = r.LE32();
      if (comp == BI_ALPHABITFIELDS) masks[3] = r.LE32();
    }
  } else {
    IEDamaged(F, "unknown header size " + IntToStr(hs));
  }
  if (r.Pos() < hs) r.Seek(hs);
  // A negative height marks rows stored from the top down. h has 64 bits, so even -2147483648 can
  // be negated; the result is then refused by the range check.
  const bool topDown = h < 0;
  if (topDown) h = -h;
  // An icon's header height covers the picture and its mask together: 64 stands for 32 rows of
  // each.
  if (IconMask) h /= 2;
  if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
    IEDamaged(F, "the picture size is " + IntToStr(w) + " x " + IntToStr(h));
  // The resolution is in pixels per metre, so 3780 becomes 96 dpi. Zero or negative values leave
  // the caller's settings alone.
  if (xppm > 0 && yppm > 0) {
    Params.DpiX = static_cast<int32_t>(std::lround(xppm * 0.0254));
    Params.DpiY = static_cast<int32_t>(std::lround(yppm * 0.0254));
  }
  Params.BMP_HeaderSize = static_cast<int32_t>(hs);
  Params.BMP_Compression = (comp == BI_RLE4 || comp == BI_RLE8) ? ioBMP_RLE : ioBMP_UNCOMPRESSED;

  // The pixel data is a complete JPEG or PNG stream. It is decoded with a copy of the parameters,
  // so Params keeps the values taken from the bitmap header, and the whole block counts as used.
  if (comp == BI_JPEG || comp == BI_PNG) {
    size_t off = PixelOffset ? PixelOffset : r.Pos();
    if (off >= Size) IEDamaged(F, "the pixel data is missing");
    TIOParams inner = Params;
    if (comp == BI_JPEG)
      IEReadJPEG(Data + off, Size - off, Img, inner, Progress);
    else
      IEReadPNG(Data + off, Size - off, Img, inner, Progress);
    return Size;
  }
  if (!(bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
    IEUnsupported(F, IntToStr(bpp) + " bits per pixel");
  // The index width of the run-length decoder follows from the compression code, so it has to
  // agree with the bit depth.
  if ((comp == BI_RLE8 && bpp != 8) || (comp == BI_RLE4 && bpp != 4))
    IEDamaged(F, "run-length compression does not match the bit depth");
  if (comp != BI_RGB && comp != BI_RLE8 && comp != BI_RLE4 && comp != BI_BITFIELDS && comp != BI_ALPHABITFIELDS)
    IEUnsupported(F, "compression " + IntToStr(comp));
  if ((comp == BI_BITFIELDS || comp == BI_ALPHABITFIELDS) && bpp != 16 && bpp != 32)
    IEDamaged(F, "bit-field masks need 16 or 32 bits per pixel");

  std::vector<TRGB> pal;
  if (bpp <= 8) {
    // A count of 0 means a full table, for example 16 entries at 4 bits. The count is then limited
    // to 256 and to the entries that fit before the pixels: with 40 bytes of room and 4-byte
    // entries, only 10 are read.
    uint32_t count = clrUsed ? clrUsed : (1u << bpp);
    if (count > 256) count = 256;
    const size_t entry = core ? 3 : 4;
    size_t avail = r.Left() / entry;
    if (PixelOffset > r.Pos()) avail = std::min(avail, (PixelOffset - r.Pos()) / entry);
    if (count > avail) count = static_cast<uint32_t>(avail);
    // Later code uses pal.size() - 1 as the last valid index, so a palette picture must have at
    // least one colour.
    if (count == 0) IEDamaged(F, "the colour table is missing");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = r.Take(entry);
      pal.push_back(TRGB{e[0], e[1], e[2]});
    }
  }
  const size_t off = PixelOffset ? PixelOffset : r.Pos();
  if (off > Size) IEDamaged(F, "the pixel data is missing");
  const uint8_t* px = Data + off;
  const size_t avail = Size - off;
  const int32_t W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
  // Rows are padded to a multiple of 4 bytes. Five pixels at 24 bits need 15 bytes and occupy 16.
  const size_t stride = ((static_cast<size_t>(W) * bpp + 31) / 32) * 4;
  Params.BitsPerSample = bpp <= 8 ? static_cast<int32_t>(bpp) : 8;
  Params.SamplesPerPixel = bpp <= 8 ? 1 : (bpp == 32 ? 4 : 3);
  Params.ColorMap = pal;

  // The index of a palette picture whose entries are out of range is clamped to the last entry.
  bool bwInverted = false;
  const bool bw = bpp == 1 && IsBlackWhite(pal, bwInverted);
  // Only a black and white palette stays 1-bit. Other pictures of 1, 2 or 4 bits are widened to
  // one index byte per pixel, and 8-bit pictures with a grey ramp need no palette.
  TIEPixelFormat pf = bpp <= 8 ? (bw ? ie1g : (bpp == 8 && IsGrayRamp(pal) ? ie8g : ie8p)) : ie24RGB;
  size_t used;
  if (comp == BI_RLE8 || comp == BI_RLE4) {
    // The size test below runs before memory is allocated, so a small block of data cannot claim a
    // huge picture. The extra 65536 pixels leave room for small pictures that are mostly skipped.
    if (topDown) IEDamaged(F, "a compressed bitmap cannot be top-down");
    // One RLE pair covers at most 255 pixels.
    if (static_cast<double>(W) * H > static_cast<double>(avail) * 255.0 + 65536.0)
      IEDamaged(F, "the picture size does not match the data");
    Img.Allocate(W, H, pf == ie1g ? ie8p : pf, F);
    std::vector<uint8_t> idx;
    DecodeRLE(px, avail, comp == BI_RLE4, W, H, idx, Progress);
    const uint8_t last = static_cast<uint8_t>(pal.size() - 1);
    // DecodeRLE has already turned the rows, so they are copied in order here.
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* d = Img.Row(y);
      const uint8_t* s = idx.data() + static_cast<size_t>(y) * W;
      for (int32_t x = 0; x < W; ++x) d[x] = std::min(s[x], last);
    }
    if (Img.PixelFormat == ie8p) Img.Palette = pal;
    return Size;
  }
  // The last row may come without its padding, so only its used bytes are demanded. The sum is
  // done in double because large sizes could overflow an integer.
  const size_t lastRow = (static_cast<size_t>(W) * bpp + 7) / 8;
  if (static_cast<double>(stride) * (H - 1) + static_cast<double>(lastRow) > static_cast<double>(avail))
    IEDamaged(F, "the pixel data is truncated");
  // The minimum accounts for that missing padding, which would otherwise push the result past the
  // end of the data.
  used = off + std::min(avail, stride * H);
  Img.Allocate(W, H, pf, F);
  if (pf == ie8p) Img.Palette = pal;

  TMask mr, mg, mb, ma;
  if (bpp == 16 || bpp == 32) {
    if (comp == BI_RGB) {
      // Without masks in the data, 16-bit pixels are read with 5 bits per channel. For 32 bits the
      // top byte is taken as alpha for now and discarded after the loop if it is zero throughout.
      if (bpp == 16) { masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F; }
      else { masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF; masks[3] = 0xFF000000u; }
    }
    mr.Set(masks[0]); mg.Set(masks[1]); mb.Set(masks[2]); ma.Set(masks[3]);
    if (ma.mask) Img.AllocateAlpha();
  }
  // True-colour pictures have no palette, and without the test the subtraction would wrap around.
  const uint8_t last = pal.empty() ? 0 : static_cast<uint8_t>(pal.size() - 1);
  for (int32_t y = 0; y < H; ++y) {
    // Rows are stored from the bottom up unless the height was negative, while Img is filled from
    // the top.
    const uint8_t* s = px + stride * static_cast<size_t>(topDown ? y : H - 1 - y);
    uint8_t* d = Img.Row(y);
    switch (bpp) {
      case 1:
        if (bw) {
          for (size_t i = 0; i < Img.RowLen; ++i) d[i] = bwInverted ? static_cast<uint8_t>(~s[i]) : s[i];
          // Clears the bits after the last pixel, which inverting may have set. For W = 10 the
          // mask is 0xFF00 >> 2, whose low byte 0xC0 keeps the two pixels in use.
          if (W & 7) d[Img.RowLen - 1] &= static_cast<uint8_t>(0xFF00 >> (W & 7));
        } else {
          // The leftmost pixel is in the highest bit. A palette with a single entry makes last 0,
          // so set bits also map to that entry.
          for (int32_t x = 0; x < W; ++x) d[x] = std::min<uint8_t>((s[x >> 3] >> (7 - (x & 7))) & 1, last);
        }
        break;
      case 2:
        // Four pixels share a byte, taken with shifts of 6, 4, 2 and 0.
        for (int32_t x = 0; x < W; ++x) d[x] = std::min<uint8_t>((s[x >> 2] >> (6 - 2 * (x & 3))) & 3, last);
        break;
      case 4:
        for (int32_t x = 0; x < W; ++x) d[x] = std::min<uint8_t>((x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4), last);
        break;
      case 8:
        if (pf == ie8g) std::memcpy(d, s, static_cast<size_t>(W));
        else for (int32_t x = 0; x < W; ++x) d[x] = std::min(s[x], last);
        break;
      case 24:
        // File and image rows both hold blue, green, red, so the bytes can be copied unchanged.
        std::memcpy(d, s, static_cast<size_t>(W) * 3);
        break;
      case 16:
      case 32: {
        uint8_t* a = ma.mask ? Img.AlphaRow(y) : nullptr;
        for (int32_t x = 0; x < W; ++x, d += 3) {
          // The value is put together from its low byte up, independent of the machine's byte
          // order. The casts keep the top byte from being shifted into the sign bit of an int.
          uint32_t v = bpp == 16 ? static_cast<uint32_t>(s[2 * x] | (s[2 * x + 1] << 8))
                                 : static_cast<uint32_t>(s[4 * x]) | (static_cast<uint32_t>(s[4 * x + 1]) << 8) |
                                       (static_cast<uint32_t>(s[4 * x + 2]) << 16) | (static_cast<uint32_t>(s[4 * x + 3]) << 24);
          d[0] = mb.Get(v); d[1] = mg.Get(v); d[2] = mr.Get(v);
          if (a) a[x] = ma.Get(v);
        }
        break;
      }
    }
    if ((y & 63) == 0) Progress.Step(y, H);
  }
  // A 32-bit bitmap whose fourth bytes are all zero has no alpha, only unused bytes.
  if (Img.HasAlpha() && std::all_of(Img.Alpha.begin(), Img.Alpha.end(), [](uint8_t v) { return v == 0; }))
    Img.Alpha.clear();
  if (IconMask) {
    // The AND mask: 1 = transparent. 32-bit icons carry their own alpha and ignore it.
    const size_t mstride = ((static_cast<size_t>(W) + 31) / 32) * 4;
    const size_t moff = off + stride * H;
    // A 32-bit icon whose alpha was just dropped as all zero takes this path too. If the data ends
    // before the mask is complete, the mask is ignored and the picture is returned without it.
    if (!Img.HasAlpha() && moff + mstride * H <= Size) {
      Img.AllocateAlpha();
      for (int32_t y = 0; y < H; ++y) {
        const uint8_t* m = Data + moff + mstride * static_cast<size_t>(topDown ? y : H - 1 - y);
        uint8_t* a = Img.AlphaRow(y);
        // Eight pixels share a mask byte, leftmost in the highest bit; a set bit gives alpha 0, a
        // clear one 255.
        for (int32_t x = 0; x < W; ++x) a[x] = ((m[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
      }
      Img.DropOpaqueAlpha();
      used = moff + mstride * H;
    }
  }
  return used;
}

// Checks the 14-byte file header and passes the rest to IEReadDIB. Offsets in the file count from
// its start, those of IEReadDIB from byte 14, hence the corrections by 14 in both directions.
size_t IEReadBMP(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  TIEByteReader r(Data, Size, "BMP");
  if (r.U8() != 'B' || r.U8() != 'M') IEDamaged("BMP", "the signature \"BM\" is missing");
  r.LE32();
  r.LE32();
  uint32_t offBits = r.LE32();
  // The 14 header bytes and the 4-byte size field of the next header must exist, which also keeps
  // Size - 14 from wrapping.
  if (Size < 18) r.Truncated();
  size_t pixelOffset = 0;
  if (offBits >= Size) IEDamaged("BMP", "the pixel data lies outside the file");
  // An offset below 26 would point into the smallest possible header. It is treated as not given,
  // so the pixels are expected right after the colours; an offset of 54 becomes 40.
  if (offBits >= 14 + 12) pixelOffset = offBits - 14;
  size_t used = IEReadDIB(Data + 14, Size - 14, pixelOffset, Img, Params, Progress, false);
  return std::min(Size, used + 14);
}

namespace {

// Writes the 40 bytes that both header sizes share; for a larger hs the caller appends the rest.
// IEWriteBMP later reads the header size at offset 0 and the colour count at offset 32, so the
// field order must not change.
void PutBitmapInfoHeader(std::vector<uint8_t>& o, uint32_t hs, int32_t w, int32_t h, int bpp, uint32_t comp,
                         uint32_t imageSize, const TIOParams& p, uint32_t colors) {
  IEPutLE32(o, hs);
  IEPutLE32(o, static_cast<uint32_t>(w));
  IEPutLE32(o, static_cast<uint32_t>(h));
  IEPutLE16(o, 1);
  IEPutLE16(o, static_cast<uint32_t>(bpp));
  IEPutLE32(o, comp);
  IEPutLE32(o, imageSize);
  // Converts dpi to pixels per metre: 96 / 0.0254 rounds to 3780, which the reader turns back into
  // 96. Negative settings are written as 0, which the reader treats as no resolution.
  IEPutLE32(o, static_cast<uint32_t>(std::lround(std::max(0, p.DpiX) / 0.0254)));
  IEPutLE32(o, static_cast<uint32_t>(std::lround(std::max(0, p.DpiY) / 0.0254)));
  IEPutLE32(o, colors);
  IEPutLE32(o, 0);
}

// RLE8 of one row of indices, ending with the end-of-line escape.
void EncodeRLE8Row(const uint8_t* s, int32_t w, std::vector<uint8_t>& o) {
  // The values 7 7 7 5 6 become the pairs 3 7, 1 5 and 1 6, followed by the closing 0 0.
  int32_t x = 0;
  while (x < w) {
    int32_t run = 1;
    while (x + run < w && run < 255 && s[x + run] == s[x]) ++run;
    // A run costs two bytes whatever its length, so two equal pixels are already worth one. Its
    // count has to fit a byte, so longer runs are split at 255.
    if (run >= 2) {
      o.push_back(static_cast<uint8_t>(run));
      o.push_back(s[x]);
      x += run;
      continue;
    }
    // Literal stretch up to the next run of 2 or more.
    int32_t lit = 1;
    while (x + lit < w && lit < 255 && !(x + lit + 1 < w && s[x + lit] == s[x + lit + 1])) ++lit;
    // After a zero byte the values 0, 1 and 2 are escapes, so one or two single pixels cannot be
    // written as a literal stretch and become runs of length 1.
    if (lit < 3) {
      for (int32_t i = 0; i < lit; ++i) { o.push_back(1); o.push_back(s[x + i]); }
    } else {
      o.push_back(0);
      o.push_back(static_cast<uint8_t>(lit));
      o.insert(o.end(), s + x, s + x + lit);
      // Literal stretches are padded to an even length, as DecodeRLE expects.
      if (lit & 1) o.push_back(0);
    }
    x += lit;
  }
  o.push_back(0);
  o.push_back(0);
}

// The DIB (header, colours, pixels; for icons also the AND mask) of a picture.
void WriteDIB(std::vector<uint8_t>& o, const TIEImageRows& src, const TIOParams& p, TIEIOProgress& prog, bool icon) {
  const int32_t w = src.Width, h = src.Height;
  const bool alpha = src.HasAlpha() || src.PixelFormat == ie32RGB;
  int bpp;
  std::vector<TRGB> pal;
  if (icon || alpha) {
    bpp = 32;
  } else if (src.PixelFormat == ie1g) {
    bpp = 1;
    // Black comes first so that the bits of an ie1g row can be copied as they are.
    pal = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  } else if (src.PixelFormat == ie8p && !src.Palette.empty() && src.Palette.size() <= 256) {
    bpp = 8;
    pal = src.Palette;
  } else if (src.PixelFormat == ie8g) {
    bpp = 8;
    // A full grey ramp lets IsGrayRamp recognise the picture as ie8g when it is read back.
    for (int i = 0; i < 256; ++i) pal.push_back(TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  } else {
    bpp = 24;
  }
  // Only 8-bit pictures are run-length coded; for the others the compression setting has no
  // effect.
  const bool rle = !icon && bpp == 8 && p.BMP_Compression == ioBMP_RLE;
  const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  // The longer header has room for an alpha mask, which tells the reader that the fourth byte is
  // in use. Icons keep the short header.
  const uint32_t hs = (bpp == 32 && !icon) ? 108 : 40;
  const size_t start = o.size();
  // For icons the height counts picture and mask rows together, which IEReadDIB halves again.
  PutBitmapInfoHeader(o, hs, w, icon ? h * 2 : h, bpp, (bpp == 32 && !icon) ? BI_BITFIELDS : (rle ? BI_RLE8 : BI_RGB),
                      rle ? 0 : static_cast<uint32_t>(stride * h), p, static_cast<uint32_t>(pal.size()));
  // Completes the 108 bytes: 40 from the common part, 16 for the masks, 4 for the colour space and
  // 48 zeros.
  if (hs == 108) {
    IEPutLE32(o, 0x00FF0000); IEPutLE32(o, 0x0000FF00); IEPutLE32(o, 0x000000FF); IEPutLE32(o, 0xFF000000);
    IEPutLE32(o, 0x73524742);  // 'sRGB'
    o.insert(o.end(), 36 + 12, 0);
  }
  for (const TRGB& c : pal) { o.push_back(c.b); o.push_back(c.g); o.push_back(c.r); o.push_back(0); }
  (void)start;
  std::vector<uint8_t> row(stride + 8, 0), bgr(static_cast<size_t>(w) * 3);
  for (int32_t i = 0; i < h; ++i) {
    const int32_t y = h - 1 - i;
    // The buffer is reused, so clearing it keeps the padding bytes of each row at zero.
    std::fill(row.begin(), row.end(), 0);
    if (bpp == 1) {
      std::memcpy(row.data(), src.Row(y), IEPackedRowLen(w, ie1g));
    } else if (bpp == 8) {
      if (src.PixelFormat == ie8p || src.PixelFormat == ie8g) std::memcpy(row.data(), src.Row(y), static_cast<size_t>(w));
    } else if (bpp == 24) {
      IERowToBGR(src, y, row.data());
    } else {
      IERowToBGR(src, y, bgr.data());
      const uint8_t* a = src.HasAlpha() ? src.AlphaRow(y) : nullptr;
      const uint8_t* s32 = src.PixelFormat == ie32RGB ? src.Row(y) : nullptr;
      for (int32_t x = 0; x < w; ++x) {
        row[4 * x] = bgr[3 * x]; row[4 * x + 1] = bgr[3 * x + 1]; row[4 * x + 2] = bgr[3 * x + 2];
        // A separate alpha plane takes precedence over the fourth byte of an ie32RGB row; with
        // neither, the pixel is opaque.
        row[4 * x + 3] = a ? a[x] : (s32 ? s32[4 * x + 3] : 255);
      }
    }
    // The encoder gets only the w index bytes, as padding is not part of compressed rows.
    // Uncompressed rows are written with their full stride.
    if (rle) EncodeRLE8Row(row.data(), w, o);
    else o.insert(o.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(stride));
    if ((i & 63) == 0) prog.Step(i, h);
  }
  // The end-of-bitmap code follows the end-of-line code of the last row.
  if (rle) {
    o.push_back(0);
    o.push_back(1);
  }
  // The mask has one bit per pixel, in rows padded to 4 bytes, and is stored from the bottom up
  // like the picture. Without a separate alpha plane it stays all zero, meaning opaque.
  if (icon) {
    const size_t mstride = ((static_cast<size_t>(w) + 31) / 32) * 4;
    for (int32_t i = 0; i < h; ++i) {
      const int32_t y = h - 1 - i;
      std::vector<uint8_t> m(mstride, 0);
      const uint8_t* a = src.HasAlpha() ? src.AlphaRow(y) : nullptr;
      // Alpha has to be reduced to on or off, so values below 128 become transparent. Column 3
      // sets the bit 0x80 >> 3, which is 0x10.
      if (a)
        for (int32_t x = 0; x < w; ++x)
          if (a[x] < 128) m[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      o.insert(o.end(), m.begin(), m.end());
    }
  }
}

// Reads the directory, picks one image and decodes only that one. kind is 1 for icons and 2 for
// cursors and must match the number in the header. The largest area wins, and between equal areas
// the greater bit depth; on a full tie the earlier entry stays.
size_t ReadIconFile(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress,
                    uint16_t kind, const char* F) {
  TIEByteReader r(Data, Size, F);
  if (r.LE16() != 0 || r.LE16() != kind) IEDamaged(F, "the header is not an icon header");
  const uint16_t count = r.LE16();
  if (count == 0) IEDamaged(F, "the file holds no image");
  struct TEntry { uint32_t w, h, bpp, size, off; int hx, hy; };
  TEntry best{};
  bool have = false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = r.Take(16);
    TEntry t;
    // The sizes are single bytes, in which 0 stands for 256.
    t.w = e[0] ? e[0] : 256;
    t.h = e[1] ? e[1] : 256;
    t.hx = e[4] | (e[5] << 8);
    t.hy = e[6] | (e[7] << 8);
    // Cursors keep their hot spot in these bytes, so no bit depth can be read from them and 0 is
    // used.
    t.bpp = kind == 1 ? static_cast<uint32_t>(e[6] | (e[7] << 8)) : 0;
    t.size = static_cast<uint32_t>(e[8] | (e[9] << 8) | (e[10] << 16)) | (static_cast<uint32_t>(e[11]) << 24);
    t.off = static_cast<uint32_t>(e[12] | (e[13] << 8) | (e[14] << 16)) | (static_cast<uint32_t>(e[15]) << 24);
    // Entries that start beyond the data or are empty are passed over, so one bad entry does not
    // spoil the rest.
    if (t.off >= Size || t.size == 0) continue;
    if (!have || t.w * t.h > best.w * best.h || (t.w * t.h == best.w * best.h && t.bpp > best.bpp)) {
      best = t;
      have = true;
    }
  }
  if (!have) IEDamaged(F, "no image lies inside the file");
  // An entry that claims more than the data holds is cut at the end of the data. The offset was
  // checked above, so the subtraction cannot wrap.
  const size_t len = std::min<size_t>(best.size, Size - best.off);
  const uint8_t* d = Data + best.off;
  static const uint8_t kPNG[] = {0x89, 'P', 'N', 'G'};
  // This is the number of directory entries, including those that were passed over.
  Params.ImageCount = count;
  if (kind == 2) {
    Params.ICO_HotSpotX = best.hx;
    Params.ICO_HotSpotY = best.hy;
  }
  // An entry may hold a complete PNG stream instead of a bitmap. A bitmap block begins with its
  // header size, so the first four bytes tell the two apart.
  if (len >= 8 && std::memcmp(d, kPNG, 4) == 0) {
    IEReadPNG(d, len, Img, Params, Progress);
  } else {
    // Icon bitmaps have no separate pixel offset, so 0 makes the pixels follow the colour table.
    IEReadDIB(d, len, 0, Img, Params, Progress, true);
  }
  return Size;
}

// Writes a directory with a single entry followed by its bitmap. The bitmap is built first because
// the entry must state its length.
void WriteIconFile(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress,
                   uint16_t kind) {
  if (Src.Width <= 0 || Src.Height <= 0) throw EIEException("Cannot write an empty picture");
  if (Src.Width > 256 || Src.Height > 256) throw EIEException("Icons cannot be larger than 256 x 256 pixels");
  std::vector<uint8_t> dib;
  WriteDIB(dib, Src, Params, Progress, true);
  IEPutLE16(Out, 0);
  IEPutLE16(Out, kind);
  IEPutLE16(Out, 1);
  // The size has to fit a byte: 256 is stored as 0, which ReadIconFile takes as 256 again.
  Out.push_back(static_cast<uint8_t>(Src.Width & 255));
  Out.push_back(static_cast<uint8_t>(Src.Height & 255));
  Out.push_back(0);
  Out.push_back(0);
  if (kind == 2) {
    // The hot spot is kept inside the picture, so for a width of 32 it lies between 0 and 31.
    IEPutLE16(Out, static_cast<uint32_t>(std::clamp(Params.ICO_HotSpotX, 0, Src.Width - 1)));
    IEPutLE16(Out, static_cast<uint32_t>(std::clamp(Params.ICO_HotSpotY, 0, Src.Height - 1)));
  } else {
    // An icon entry holds the plane count and the bit depth where a cursor has its hot spot;
    // WriteDIB writes icons with 32 bits.
    IEPutLE16(Out, 1);
    IEPutLE16(Out, 32);
  }
  IEPutLE32(Out, static_cast<uint32_t>(dib.size()));
  // The bitmap starts at byte 22, after the 6-byte header and the one 16-byte entry.
  IEPutLE32(Out, 6 + 16);
  Out.insert(Out.end(), dib.begin(), dib.end());
}

}  // namespace

// Puts the 14-byte file header in front of the block made by WriteDIB. That block is built first,
// because the header needs its total size and the start of its pixels.
void IEWriteBMP(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  if (Src.Width <= 0 || Src.Height <= 0) throw EIEException("Cannot write an empty picture");
  std::vector<uint8_t> dib;
  WriteDIB(dib, Src, Params, Progress, false);
  // Header size and colour count are read back from the finished block, so the pixel offset
  // matches what was written. An 8-bit grey picture gives 14 + 40 + 256 * 4 = 1078.
  uint32_t hs = dib[0] | (dib[1] << 8);
  uint32_t colors = dib[32] | (dib[33] << 8) | (dib[34] << 16);
  const uint64_t total = 14 + dib.size();
  // The size field has 32 bits, so a larger total could not be stored in it.
  if (total > 0xFFFFFFFFull) throw EIEException("The picture is too large for a BMP file");
  Out.push_back('B');
  Out.push_back('M');
  IEPutLE32(Out, static_cast<uint32_t>(total));
  IEPutLE32(Out, 0);
  IEPutLE32(Out, 14 + hs + colors * 4);
  Out.insert(Out.end(), dib.begin(), dib.end());
}

// Icons and cursors share one reader and one writer; the number passed on selects the directory
// layout and whether the hot spot is used.
size_t IEReadICO(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  return ReadIconFile(Data, Size, Img, Params, Progress, 1, "ICO");
}
size_t IEReadCUR(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  return ReadIconFile(Data, Size, Img, Params, Progress, 2, "CUR");
}
void IEWriteICO(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  WriteIconFile(Out, Src, Params, Progress, 1);
}
void IEWriteCUR(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  WriteIconFile(Out, Src, Params, Progress, 2);
}
