// PCX (and DCX, a list of PCX pages): 1, 2, 4 and 8 bits per plane, 1 to 4 planes, run-length coded.
#include <algorithm>
#include <cstring>

#include "imaging/io/iocodecs.h"

namespace {

// Used for pictures below 8 bits when the header's own palette is all zero. TRGB takes blue first,
// while the file stores red first, which is why the palette reads below reverse each triple.
const TRGB kEGA[16] = {{0, 0, 0},     {170, 0, 0},   {0, 170, 0},   {170, 170, 0}, {0, 0, 170},   {170, 0, 170},
                       {0, 85, 170},  {170, 170, 170}, {85, 85, 85},  {255, 85, 85}, {85, 255, 85}, {255, 255, 85},
                       {85, 85, 255}, {255, 85, 255}, {85, 255, 255}, {255, 255, 255}};

}  // namespace

// Takes the 128-byte header, then the rows plane by plane, then the palette. An 8-bit palette is
// looked for at the end of Data, so Data has to end where the page ends. Returns the position
// after the pixel data, without the palette.
size_t IEReadPCX(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  const char* F = "PCX";
  TIEByteReader r(Data, Size, F);
  const uint8_t* h = r.Take(128);
  if (h[0] != 0x0A) IEDamaged(F, "the signature byte is missing");
  const bool rle = h[2] == 1;
  const int bits = h[3];
  const int x0 = h[4] | (h[5] << 8), y0 = h[6] | (h[7] << 8), x1 = h[8] | (h[9] << 8), y1 = h[10] | (h[11] << 8);
  const int planes = h[65];
  const int bpl = h[66] | (h[67] << 8);
  if (x1 < x0 || y1 < y0) IEDamaged(F, "the picture window is inverted");
  const int32_t W = x1 - x0 + 1, H = y1 - y0 + 1;
  const bool ok = (bits == 1 && planes >= 1 && planes <= 4) || (bits == 2 && planes == 1) || (bits == 4 && planes == 1) ||
                  (bits == 8 && (planes == 1 || planes == 3 || planes == 4));
  if (!ok) IEUnsupported(F, IntToStr(bits) + " bits in " + IntToStr(planes) + " planes");
  // The width is rounded up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2. The loops
  // below index each plane by W, so a smaller bpl would let them run into the next plane or past
  // the line.
  if (bpl < (W * bits + 7) / 8 || bpl == 0) IEDamaged(F, "the bytes per line do not cover the width");
  const int dpix = h[12] | (h[13] << 8), dpiy = h[14] | (h[15] << 8);
  if (dpix > 0 && dpiy > 0) { Params.DpiX = dpix; Params.DpiY = dpiy; }
  // One decoded line over all planes. The size test below runs before Allocate, so that a tiny
  // file cannot claim a huge picture: 640 bytes in 480 rows make 307200, for which RLE data must
  // have at least 4860 bytes left.
  const size_t scan = static_cast<size_t>(bpl) * planes;
  // RLE pairs expand at most 63 times.
  if (static_cast<double>(scan) * H > static_cast<double>(r.Left()) * (rle ? 63.0 : 1.0) + 1024.0)
    IEDamaged(F, "the picture size does not match the data");
  TIEPixelFormat pf = (bits == 8 && planes >= 3) ? ie24RGB : ((bits == 1 && planes == 1) ? ie1g : ie8p);
  Img.Allocate(W, H, pf, F);
  if (bits == 8 && planes == 4) Img.AllocateAlpha();
  Params.BitsPerSample = bits;
  Params.SamplesPerPixel = planes;
  Params.PCX_Compression = rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;

  std::vector<uint8_t> line(scan);
  size_t p = r.Pos();
  for (int32_t y = 0; y < H; ++y) {
    size_t k = 0;
    while (k < scan) {
      if (p >= Size) IEDamaged(F, "the pixel data is truncated");
      uint8_t b = Data[p++];
      // The two top bits mark a count and the low six hold it: 0xC5, 0x07 stands for five bytes of
      // 0x07. Without RLE such a byte is ordinary data.
      if (rle && (b & 0xC0) == 0xC0) {
        int n = b & 0x3F;
        if (p >= Size) IEDamaged(F, "the pixel data is truncated");
        uint8_t v = Data[p++];
        // A run may cross the end of a line; the rest continues on the next.
        while (n-- > 0 && k < scan) line[k++] = v;
      } else {
        line[k++] = b;
      }
    }
    uint8_t* d = Img.Row(y);
    if (pf == ie1g) {
      std::memcpy(d, line.data(), Img.RowLen);
    } else if (pf == ie24RGB) {
      // The planes lie bpl bytes apart in line, red first, and are interleaved here into blue,
      // green, red.
      for (int32_t x = 0; x < W; ++x) {
        d[3 * x + 2] = line[x];
        d[3 * x + 1] = line[bpl + x];
        d[3 * x] = line[2 * bpl + x];
      }
      if (planes == 4) std::memcpy(Img.AlphaRow(y), line.data() + 3 * bpl, static_cast<size_t>(W));
    } else if (bits == 8) {
      std::memcpy(d, line.data(), static_cast<size_t>(W));
    } else if (bits == 1) {  // 2 to 4 bit planes
      for (int32_t x = 0; x < W; ++x) {
        uint8_t v = 0;
        // Each plane gives one bit of the index, plane 0 the lowest. x = 10 reads bit 5 of byte 1
        // in each plane; bits 1, 0, 1 from planes 0 to 2 make index 5.
        for (int pl = 0; pl < planes; ++pl) v |= static_cast<uint8_t>(((line[pl * bpl + (x >> 3)] >> (7 - (x & 7))) & 1) << pl);
        d[x] = v;
      }
    } else if (bits == 2) {
      // Four pixels share a byte, the leftmost in the top bits: x = 5 reads byte 1 shifted right
      // by 4.
      for (int32_t x = 0; x < W; ++x) d[x] = (line[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    } else {
      for (int32_t x = 0; x < W; ++x) d[x] = (x & 1) ? (line[x >> 1] & 15) : (line[x >> 1] >> 4);
    }
    if ((y & 63) == 0) Progress.Step(y, H);
  }
  if (pf == ie8p) {
    std::vector<TRGB> pal;
    if (bits == 8) {
      // The 256-colour palette follows a 0x0C byte at the end of the file, after the pixel data; a file
      // cut before it is truncated like any other.
      if (Size < 769 || Size - 769 < p || Data[Size - 769] != 0x0C) IEDamaged(F, "the palette is truncated");
      for (int i = 0; i < 256; ++i) pal.push_back(TRGB{Data[Size - 768 + 3 * i + 2], Data[Size - 768 + 3 * i + 1], Data[Size - 768 + 3 * i]});
    } else {
      // bits * planes is at most 4 here, so n stays within the 16 entries that both kEGA and the
      // header hold.
      const int n = 1 << (bits * planes);
      bool headerEmpty = true;
      for (int i = 16; i < 64; ++i) headerEmpty = headerEmpty && h[i] == 0;
      for (int i = 0; i < n; ++i)
        pal.push_back(headerEmpty ? kEGA[i] : TRGB{h[16 + 3 * i + 2], h[16 + 3 * i + 1], h[16 + 3 * i]});
      if (n == 2 && headerEmpty) pal[1] = TRGB{255, 255, 255};
    }
    Img.Palette = pal;
    Params.ColorMap = pal;
  }
  return p;
}

void IEWritePCX(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  const int32_t W = Src.Width, H = Src.Height;
  if (W <= 0 || H <= 0) throw EIEException("Cannot write an empty picture");
  if (W > 65535 || H > 65535) throw EIEException("PCX pictures cannot exceed 65535 pixels per side");
  int bits, planes;
  std::vector<TRGB> pal;
  // A palette or grey picture with alpha is written as 24 bits with an alpha plane, so the alpha is kept.
  if (Src.PixelFormat == ie1g && !Src.HasAlpha()) {
    bits = 1; planes = 1;
  } else if (!Src.HasAlpha() &&
             ((Src.PixelFormat == ie8p && !Src.Palette.empty() && Src.Palette.size() <= 256) || Src.PixelFormat == ie8g)) {
    bits = 8; planes = 1;
    if (Src.PixelFormat == ie8p) pal = Src.Palette;
    else for (int i = 0; i < 256; ++i) pal.push_back(TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
    // The palette block has a fixed length of 1 + 768 bytes, because IEReadPCX looks for its 0x0C
    // exactly 769 bytes before the end. Shorter palettes are filled up.
    pal.resize(256);
  } else {
    bits = 8; planes = Src.HasAlpha() ? 4 : 3;
  }
  int bpl = (W * bits + 7) / 8;
  // Lines take an even number of bytes: a width of 5 at 8 bits gives 6.
  bpl += bpl & 1;
  const bool rle = Params.PCX_Compression == ioPCX_RLE;
  const size_t start = Out.size();
  Out.resize(start + 128, 0);
  // h points into Out, whose bytes may move when it grows, so the header is completed before the
  // first row is appended.
  uint8_t* h = Out.data() + start;
  h[0] = 0x0A; h[1] = 5; h[2] = rle ? 1 : 0; h[3] = static_cast<uint8_t>(bits);
  // The window holds the last coordinates, not the size: a width of 640 is stored as 639, bytes
  // 0x7F and 0x02. The first corner stays at zero.
  h[8] = static_cast<uint8_t>((W - 1) & 255); h[9] = static_cast<uint8_t>((W - 1) >> 8);
  h[10] = static_cast<uint8_t>((H - 1) & 255); h[11] = static_cast<uint8_t>((H - 1) >> 8);
  const int dx = std::clamp(Params.DpiX, 0, 65535), dy = std::clamp(Params.DpiY, 0, 65535);
  h[12] = static_cast<uint8_t>(dx); h[13] = static_cast<uint8_t>(dx >> 8);
  h[14] = static_cast<uint8_t>(dy); h[15] = static_cast<uint8_t>(dy >> 8);
  if (bits == 1) { h[16 + 3] = h[16 + 4] = h[16 + 5] = 255; }
  h[65] = static_cast<uint8_t>(planes);
  h[66] = static_cast<uint8_t>(bpl & 255); h[67] = static_cast<uint8_t>(bpl >> 8);
  h[68] = 1;
  std::vector<uint8_t> line(static_cast<size_t>(bpl) * planes), bgr(static_cast<size_t>(W) * 3);
  for (int32_t y = 0; y < H; ++y) {
    std::fill(line.begin(), line.end(), 0);
    if (bits == 1) {
      std::memcpy(line.data(), Src.Row(y), IEPackedRowLen(W, ie1g));
    } else if (planes == 1) {
      std::memcpy(line.data(), Src.Row(y), static_cast<size_t>(W));
    } else {
      IERowToBGR(Src, y, bgr.data());
      for (int32_t x = 0; x < W; ++x) {
        line[x] = bgr[3 * x + 2];
        line[bpl + x] = bgr[3 * x + 1];
        line[2 * bpl + x] = bgr[3 * x];
      }
      if (planes == 4) std::memcpy(line.data() + 3 * bpl, Src.AlphaRow(y), static_cast<size_t>(W));
    }
    if (!rle) {
      Out.insert(Out.end(), line.begin(), line.end());
    } else {
      // Runs stay inside each plane's line.
      for (int pl = 0; pl < planes; ++pl) {
        const uint8_t* s = line.data() + static_cast<size_t>(pl) * bpl;
        int i = 0;
        while (i < bpl) {
          int n = 1;
          while (i + n < bpl && n < 63 && s[i + n] == s[i]) ++n;
          // A lone byte of 0xC0 or more needs a count as well, or it would be read as one: 0xC8
          // becomes 0xC1, 0xC8. A run of 100 equal bytes is split into 63 and 37, with the counts
          // 0xFF and 0xE5.
          if (n > 1 || (s[i] & 0xC0) == 0xC0) Out.push_back(static_cast<uint8_t>(0xC0 | n));
          Out.push_back(s[i]);
          i += n;
        }
      }
    }
    if ((y & 63) == 0) Progress.Step(y, H);
  }
  if (bits == 8 && planes == 1) {
    Out.push_back(0x0C);
    for (const TRGB& c : pal) { Out.push_back(c.r); Out.push_back(c.g); Out.push_back(c.b); }
  }
}

size_t IEReadDCX(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  TIEByteReader r(Data, Size, "DCX");
  if (r.LE32() != 0x3ADE68B1u) IEDamaged("DCX", "the signature is missing");
  std::vector<uint32_t> offs;
  // A zero offset ends the list early; otherwise it stops after 1023 pages.
  for (int i = 0; i < 1023; ++i) {
    uint32_t o = r.LE32();
    if (!o) break;
    offs.push_back(o);
  }
  if (offs.empty()) IEDamaged("DCX", "the file holds no page");
  Params.ImageCount = static_cast<int32_t>(offs.size());
  const size_t page = static_cast<size_t>(std::clamp<int32_t>(Params.ImageIndex, 0, Params.ImageCount - 1));
  const uint32_t o = offs[page];
  if (o >= Size) IEDamaged("DCX", "a page lies outside the file");
  // The page runs to the next offset if that lies behind it and inside the file, otherwise to the
  // end of the file. The bound matters because IEReadPCX finds the 256-colour palette from the end
  // of what it is given.
  const uint32_t end = page + 1 < offs.size() && offs[page + 1] > o && offs[page + 1] <= Size ? offs[page + 1] : static_cast<uint32_t>(Size);
  IEReadPCX(Data + o, end - o, Img, Params, Progress);
  return Size;
}

void IEWriteDCX(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  IEPutLE32(Out, 0x3ADE68B1u);
  // The single page follows the signature and a table of 1024 entries: 4 + 4096 = 4100. The other
  // 1023 entries are zero, which ends the list for IEReadDCX. The offset counts from the start of
  // the file, so Out has to be empty on entry.
  IEPutLE32(Out, 4 + 4 * 1024);
  Out.resize(Out.size() + 4 * 1023, 0);
  IEWritePCX(Out, Src, Params, Progress);
}
