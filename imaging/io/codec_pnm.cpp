// Portable bit, grey and pixel maps (P1 to P6, 8 and 16 bits) and wireless bitmaps (WBMP type 0).
#include <algorithm>
#include <cstring>

#include "imaging/io/iocodecs.h"

namespace {

// Cursor over the bytes of a PNM file. IEReadPNM uses it for the header and again for the samples
// of the ASCII kinds, handing the position back and forth through p.
struct TPnmHeader {
  const uint8_t* d;
  size_t n;
  size_t p = 0;
  std::string comments;

  // Stops at the first byte that is neither white space nor part of a comment, or at the end of
  // the data, so callers must test p against n before they read.
  void SkipSpace() {
    while (p < n) {
      if (d[p] == '#') {
        size_t s = ++p;
        while (p < n && d[p] != '\n' && d[p] != '\r') ++p;
        // The limit is tested before the append, so the comment that crosses 4096 bytes is still
        // kept whole and later ones are dropped.
        if (comments.size() < 4096) comments.append(reinterpret_cast<const char*>(d + s), p - s).append("\n");
      } else if (d[p] == ' ' || d[p] == '\t' || d[p] == '\n' || d[p] == '\r' || d[p] == '\v' || d[p] == '\f') {
        ++p;
      } else {
        break;
      }
    }
  }
  uint32_t Number() {
    SkipSpace();
    if (p >= n) IEDamaged("PNM", "the header ends too early");
    if (d[p] < '0' || d[p] > '9') IEDamaged("PNM", "a number is expected in the header");
    // The 64-bit sum cannot overflow: v is at most 0x7FFFFFFF before each multiplication by ten,
    // and the test after it stops larger values. Results therefore also fit an int32_t.
    uint64_t v = 0;
    while (p < n && d[p] >= '0' && d[p] <= '9') {
      v = v * 10 + (d[p++] - '0');
      if (v > 0x7FFFFFFF) IEDamaged("PNM", "a header value is too large");
    }
    return static_cast<uint32_t>(v);
  }
};

}  // namespace

// Checks the header and the amount of data before allocating, then converts row by row. The result
// is the offset just past the last pixel byte consumed.
size_t IEReadPNM(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  const char* F = "PNM";
  if (Size < 3 || Data[0] != 'P' || Data[1] < '1' || Data[1] > '6') IEDamaged(F, "the signature is missing");
  const int kind = Data[1] - '0';
  TPnmHeader h{Data, Size, 0, {}};
  h.p = 2;
  const int32_t W = static_cast<int32_t>(h.Number());
  const int32_t H = static_cast<int32_t>(h.Number());
  // Bitmaps carry no maximum value in their header; reading one here would swallow the first
  // pixels.
  const uint32_t maxv = (kind == 1 || kind == 4) ? 1 : h.Number();
  if (maxv == 0 || maxv > 65535) IEDamaged(F, "the maximum value " + IntToStr(maxv) + " is out of range");
  if (h.p >= Size) IEDamaged(F, "the pixel data is missing");
  // Taken before the pixels are read, so comments that Number meets among ASCII samples do not
  // reach Params.
  Params.PXM_Comments = h.comments;
  const bool ascii = kind <= 3;
  // h.p is below Size here, so after the step it is at most Size and the subtraction for left
  // cannot wrap.
  if (!ascii) ++h.p;  // one white-space byte ends the header
  const bool bits = kind == 1 || kind == 4;
  const bool color = kind == 3 || kind == 6;
  const bool wide = maxv > 255;
  const TIEPixelFormat pf = bits ? ie1g : (color ? (wide ? ie48RGB : ie24RGB) : (wide ? ie16g : ie8g));
  if (W <= 0 || H <= 0) IEDamaged(F, "the picture size is " + IntToStr(W) + " x " + IntToStr(H));
  const size_t left = Size - h.p;
  const size_t samples = static_cast<size_t>(W) * (color ? 3 : 1);
  // Binary rows have a fixed byte length, and dividing avoids an overflowing product. ASCII
  // samples need a digit and a separator each, except that the last needs no separator; P1 digits
  // may touch, so one byte each is enough. That estimate is a lower bound, and the row loop still
  // checks for the end.
  if (!ascii) {
    const size_t rowBytes = bits ? (static_cast<size_t>(W) + 7) / 8 : samples * (wide ? 2 : 1);
    if (left / rowBytes < static_cast<size_t>(H)) IEDamaged(F, "the pixel data is truncated");
  } else if (static_cast<double>(samples) * H > static_cast<double>(left) / (bits ? 1.0 : 2.0) + 1.0) {
    IEDamaged(F, "the pixel data is truncated");
  }
  Img.Allocate(W, H, pf, F);
  Params.BitsPerSample = bits ? 1 : (wide ? 16 : 8);
  Params.SamplesPerPixel = color ? 3 : 1;
  // Stretches 0..maxv to the full 8 or 16 bits, rounding to nearest. With maxv 15, a sample of 7
  // gives (1785 + 7) / 15 = 119 and 15 gives 255. The largest wide product, 65535 * 65535 plus
  // 32767, still fits in 32 bits.
  auto scale = [maxv, wide](uint32_t v) -> uint32_t {
    if (v > maxv) v = maxv;
    return wide ? (v * 65535 + maxv / 2) / maxv : (v * 255 + maxv / 2) / maxv;
  };
  size_t p = h.p;
  std::vector<uint32_t> vals(samples);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* d = Img.Row(y);
    if (bits && !ascii) {
      // P4: a set bit is black; the buffer's set bit is white.
      for (size_t i = 0; i < Img.RowLen; ++i) d[i] = static_cast<uint8_t>(~Data[p + i]);
      // Clears the unused low bits that the inversion may have set. For W = 10, 0xFF00 >> 2 leaves
      // 0xC0 in the low byte, keeping the two real pixels.
      if (W & 7) d[Img.RowLen - 1] &= static_cast<uint8_t>(0xFF00 >> (W & 7));
      p += Img.RowLen;
    } else if (bits) {
      // Starts the row all black, so only the '0' digits, which mean white, have to set a bit.
      std::memset(d, 0, Img.RowLen);
      for (int32_t x = 0; x < W; ++x) {
        while (p < Size && (Data[p] == ' ' || Data[p] == '\n' || Data[p] == '\r' || Data[p] == '\t' || Data[p] == '#')) {
          if (Data[p] == '#') while (p < Size && Data[p] != '\n') ++p;
          else ++p;
        }
        if (p >= Size || (Data[p] != '0' && Data[p] != '1')) IEDamaged(F, "the pixel data is truncated");
        if (Data[p++] == '0') d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    } else {
      if (ascii) {
        // Number works on h.p, so the position goes in before the row and comes back after it.
        h.p = p;
        for (size_t i = 0; i < samples; ++i) vals[i] = h.Number();
        p = h.p;
      } else {
        for (size_t i = 0; i < samples; ++i) {
          // Two-byte samples are stored high byte first.
          vals[i] = wide ? static_cast<uint32_t>((Data[p] << 8) | Data[p + 1]) : Data[p];
          p += wide ? 2 : 1;
        }
      }
      for (int32_t x = 0; x < W; ++x) {
        if (color && wide) {
          TRGB48 c{static_cast<uint16_t>(scale(vals[3 * x])), static_cast<uint16_t>(scale(vals[3 * x + 1])),
                   static_cast<uint16_t>(scale(vals[3 * x + 2]))};
          std::memcpy(d + 6 * x, &c, 6);
        } else if (color) {
          // The file has red first, while the 24-bit buffer has blue first.
          d[3 * x + 2] = static_cast<uint8_t>(scale(vals[3 * x]));
          d[3 * x + 1] = static_cast<uint8_t>(scale(vals[3 * x + 1]));
          d[3 * x] = static_cast<uint8_t>(scale(vals[3 * x + 2]));
        } else if (wide) {
          uint16_t v = static_cast<uint16_t>(scale(vals[x]));
          std::memcpy(d + 2 * x, &v, 2);
        } else {
          d[x] = static_cast<uint8_t>(scale(vals[x]));
        }
      }
    }
    if ((y & 63) == 0) Progress.Step(y, H);
  }
  return p;
}

// Appends to Out, leaving what it already holds. Formats without a case of their own are written
// as 8-bit RGB.
void IEWritePNM(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  const int32_t W = Src.Width, H = Src.Height;
  if (W <= 0 || H <= 0) throw EIEException("Cannot write an empty picture");
  int kind;
  uint32_t maxv = 255;
  switch (Src.PixelFormat) {
    case ie1g: kind = 4; break;
    case ie8g: kind = 5; break;
    case ie16g: kind = 5; maxv = 65535; break;
    case ie48RGB: kind = 6; maxv = 65535; break;
    default: kind = 6;
  }
  // Appended piece by piece: GCC 12 warns falsely on a literal prefixed to a temporary string.
  std::string head = "P";
  head += static_cast<char>('0' + kind);
  head += '\n';
  if (!Params.PXM_Comments.empty()) {
    size_t s = 0;
    // Each line of the comment text gets its own '#', because a line without it would be parsed as
    // header values. "a\nb" becomes "#a" and "#b"; a final newline adds no empty comment.
    while (s < Params.PXM_Comments.size()) {
      size_t e = Params.PXM_Comments.find('\n', s);
      if (e == std::string::npos) e = Params.PXM_Comments.size();
      head += '#';
      head.append(Params.PXM_Comments, s, e - s);
      head += '\n';
      s = e + 1;
    }
  }
  head += std::to_string(W) + " " + std::to_string(H) + "\n";
  if (kind != 4) head += std::to_string(maxv) + "\n";
  Out.insert(Out.end(), head.begin(), head.end());
  // Sized for the widest row, six bytes per pixel in 48-bit colour.
  std::vector<uint8_t> line(static_cast<size_t>(W) * 6 + 8);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* s = Src.Row(y);
    size_t len;
    if (kind == 4) {
      len = IEPackedRowLen(W, ie1g);
      // The buffer's set bit is white and P4's is black, so bits are inverted, and the padding is
      // cleared afterwards.
      for (size_t i = 0; i < len; ++i) line[i] = static_cast<uint8_t>(~s[i]);
      if (W & 7) line[len - 1] &= static_cast<uint8_t>(0xFF00 >> (W & 7));
    } else if (maxv == 65535 && kind == 5) {
      len = static_cast<size_t>(W) * 2;
      for (int32_t x = 0; x < W; ++x) { uint16_t v; std::memcpy(&v, s + 2 * x, 2); line[2 * x] = uint8_t(v >> 8); line[2 * x + 1] = uint8_t(v); }
    } else if (maxv == 65535) {
      len = static_cast<size_t>(W) * 6;
      for (int32_t x = 0; x < W; ++x) {
        TRGB48 c; std::memcpy(&c, s + 6 * x, 6);
        uint8_t* o = line.data() + 6 * x;
        o[0] = uint8_t(c.r >> 8); o[1] = uint8_t(c.r); o[2] = uint8_t(c.g >> 8); o[3] = uint8_t(c.g); o[4] = uint8_t(c.b >> 8); o[5] = uint8_t(c.b);
      }
    } else if (kind == 5) {
      len = static_cast<size_t>(W);
      std::memcpy(line.data(), s, len);
    } else {
      len = static_cast<size_t>(W) * 3;
      IERowToBGR(Src, y, line.data());
      // IERowToBGR delivers blue first; P6 wants red first.
      for (int32_t x = 0; x < W; ++x) std::swap(line[3 * x], line[3 * x + 2]);
    }
    Out.insert(Out.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(len));
    if ((y & 63) == 0) Progress.Step(y, H);
  }
}

namespace {
// Seven bits per byte, highest group first; a set top bit means another byte follows. 0x82 0x2C
// gives 2 * 128 + 44 = 300.
uint32_t ReadMultiByte(TIEByteReader& r) {
  uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t b = r.U8();
    v = (v << 7) | (b & 127);
    if (!(b & 128)) return v;
  }
  IEDamaged("WBMP", "a header value is too long");
}
void PutMultiByte(std::vector<uint8_t>& o, uint32_t v) {
  uint8_t tmp[5];
  int n = 0;
  // Groups come out lowest first and are pushed in reverse, with the top bit set on all but the
  // last. The do-while makes zero still yield one byte.
  do { tmp[n++] = static_cast<uint8_t>(v & 127); v >>= 7; } while (v);
  while (n-- > 0) o.push_back(static_cast<uint8_t>(tmp[n] | (n ? 128 : 0)));
}
}  // namespace

size_t IEReadWBMP(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  TIEByteReader r(Data, Size, "WBMP");
  if (ReadMultiByte(r) != 0) IEUnsupported("WBMP", "only type 0 is known");
  const uint8_t fix = r.U8();
  // Bits 5 and 6 are tolerated; any other set bit is refused.
  if (fix & 0x9F) IEUnsupported("WBMP", "extension headers");
  const uint32_t W = ReadMultiByte(r), H = ReadMultiByte(r);
  if (W == 0 || H == 0 || W > 0x7FFFFFFF || H > 0x7FFFFFFF) IEDamaged("WBMP", "the picture size is " + IntToStr(W) + " x " + IntToStr(H));
  const size_t rowLen = (W + 7) / 8;
  // Dividing keeps the test free of overflow, and rowLen is at least 1 because W is not zero.
  if (r.Left() / rowLen < H) IEDamaged("WBMP", "the pixel data is truncated");
  Img.Allocate(static_cast<int32_t>(W), static_cast<int32_t>(H), ie1g, "WBMP");
  for (uint32_t y = 0; y < H; ++y) {
    // WBMP's set bit is white like the buffer's, so rows are copied without inversion.
    std::memcpy(Img.Row(static_cast<int32_t>(y)), r.Take(rowLen), rowLen);
    if ((y & 63) == 0) Progress.Step(y, H);
  }
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  return r.Pos();
}

// Writes the type, the fixed header byte, width and height in the order IEReadWBMP expects, then
// the packed rows.
void IEWriteWBMP(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams&, TIEIOProgress& Progress) {
  if (Src.Width <= 0 || Src.Height <= 0) throw EIEException("Cannot write an empty picture");
  PutMultiByte(Out, 0);
  Out.push_back(0);
  PutMultiByte(Out, static_cast<uint32_t>(Src.Width));
  PutMultiByte(Out, static_cast<uint32_t>(Src.Height));
  const size_t rowLen = IEPackedRowLen(Src.Width, ie1g);
  std::vector<uint8_t> g(static_cast<size_t>(Src.Width));
  for (int32_t y = 0; y < Src.Height; ++y) {
    if (Src.PixelFormat == ie1g) {
      const uint8_t* s = Src.Row(y);
      Out.insert(Out.end(), s, s + rowLen);
    } else {
      IERowToGray(Src, y, g.data());
      std::vector<uint8_t> row(rowLen, 0);
      // Grey of 128 and above becomes white; darker pixels and the padding keep the zero bits the
      // row starts with.
      for (int32_t x = 0; x < Src.Width; ++x)
        if (g[x] >= 128) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      Out.insert(Out.end(), row.begin(), row.end());
    }
    if ((y & 63) == 0) Progress.Step(y, Src.Height);
  }
}
