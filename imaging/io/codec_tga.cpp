// Truevision TGA: colour-mapped, true-colour and grey pictures, raw or run-length coded, with alpha.
#include <algorithm>
#include <cstring>

#include "imaging/io/iocodecs.h"

namespace {

// Scales each 5-bit channel to 0..255 with rounding, so 31 becomes 255 and 16 becomes (16 * 255 +
// 15) / 31 = 132. The lowest five bits go to bgr[0], and the top bit of v is ignored.
void Unpack16(uint16_t v, uint8_t* bgr) {
  bgr[0] = static_cast<uint8_t>(((v & 31) * 255 + 15) / 31);
  bgr[1] = static_cast<uint8_t>((((v >> 5) & 31) * 255 + 15) / 31);
  bgr[2] = static_cast<uint8_t>((((v >> 10) & 31) * 255 + 15) / 31);
}

}  // namespace

// Parses the header through r, validates it, allocates the picture, then walks the pixels with its
// own offset p. The code after each check counts on IEDamaged and IEUnsupported not returning.
// Returns the offset just past the last pixel data consumed, so a footer is left unread.
size_t IEReadTGA(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  const char* F = "TGA";
  TIEByteReader r(Data, Size, F);
  // Each declarator is evaluated fully before the next, so these reads follow the header's byte
  // order. Reordering the names would shift every field.
  const uint8_t idLen = r.U8(), cmType = r.U8(), type = r.U8();
  const uint16_t cmFirst = r.LE16(), cmLen = r.LE16();
  const uint8_t cmBits = r.U8();
  r.LE16(); r.LE16();
  const int32_t W = r.LE16(), H = r.LE16();
  const uint8_t bpp = r.U8(), desc = r.U8();
  const std::string name(reinterpret_cast<const char*>(r.Take(idLen)), idLen);
  // The text ends at the first NUL; without one, find gives npos and substr keeps the whole field.
  Params.TGA_ImageName = name.substr(0, name.find('\0'));
  // Types 9 to 11 are the run-length forms of 1 to 3. Type 8 keeps base 8 and is rejected below.
  const bool rle = type >= 9;
  const int base = rle ? type - 8 : type;
  if (base != 1 && base != 2 && base != 3) IEUnsupported(F, "image type " + IntToStr(type));
  if (cmType > 1) IEDamaged(F, "unknown colour map type");
  std::vector<TRGB> pal;
  std::vector<uint8_t> palAlpha;
  // The map is read even for true-colour and grey pictures, because r has to move past it to reach
  // the pixels.
  if (cmType == 1) {
    if (cmBits != 15 && cmBits != 16 && cmBits != 24 && cmBits != 32) IEDamaged(F, "colour map entries of " + IntToStr(cmBits) + " bits");
    const int eb = (cmBits + 7) / 8;
    for (int i = 0; i < cmLen; ++i) {
      const uint8_t* e = r.Take(static_cast<size_t>(eb));
      TRGB c;
      if (eb == 2) {
        uint8_t t[3];
        Unpack16(static_cast<uint16_t>(e[0] | (e[1] << 8)), t);
        c = TRGB{t[0], t[1], t[2]};
      } else {
        c = TRGB{e[0], e[1], e[2]};
      }
      pal.push_back(c);
      palAlpha.push_back(eb == 4 ? e[3] : 255);
    }
  }
  if (W <= 0 || H <= 0) IEDamaged(F, "the picture size is " + IntToStr(W) + " x " + IntToStr(H));
  if (base == 1 && (bpp != 8 || pal.empty())) IEUnsupported(F, "colour-mapped pictures need 8-bit indices and a colour map");
  if (base == 3 && bpp != 8 && bpp != 16) IEUnsupported(F, IntToStr(bpp) + "-bit grey");
  if (base == 2 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) IEUnsupported(F, IntToStr(bpp) + "-bit true colour");
  const int pb = (bpp + 7) / 8;
  const size_t total = static_cast<size_t>(W) * H;
  // Upper bound on pixels per input byte: a run packet of 1 + pb bytes yields at most 128 pixels,
  // so 24-bit data gives 32 per byte. Testing it before Allocate stops a tiny file from claiming a
  // huge picture. The extra 1.0 absorbs rounding, and next() makes the exact checks.
  const double ratio = rle ? 128.0 / (1 + pb) : 1.0 / pb;
  if (static_cast<double>(total) > static_cast<double>(r.Left()) * ratio + 1.0) IEDamaged(F, "the pixel data is truncated");
  const int alphaBits = desc & 15;
  const bool hasAlpha = (bpp == 32 && alphaBits > 0) || (bpp == 16 && base == 3) ||
                        (base == 1 && std::any_of(palAlpha.begin(), palAlpha.end(), [](uint8_t a) { return a != 255; }));
  const TIEPixelFormat pf = base == 1 ? ie8p : (base == 3 ? ie8g : ie24RGB);
  Img.Allocate(W, H, pf, F);
  // With 32 bits but no declared alpha bits, the plane is allocated provisionally and judged after
  // decoding.
  if (hasAlpha || (bpp == 32 && alphaBits == 0)) Img.AllocateAlpha();
  if (pf == ie8p) Img.Palette = pal;
  Params.ColorMap = pal;
  Params.TGA_Compressed = rle;
  Params.BitsPerSample = bpp == 15 || bpp == 16 ? 5 : 8;
  Params.SamplesPerPixel = base == 2 ? (bpp == 32 ? 4 : 3) : 1;

  const bool topDown = (desc & 0x20) != 0, rightToLeft = (desc & 0x10) != 0;
  // Holds the repeated pixel of a run packet, since next() hands out the same pointer until the
  // run ends.
  std::vector<uint8_t> px(static_cast<size_t>(pb));
  size_t p = r.Pos();
  // Packet state lives outside the row loop, so a packet that crosses a row boundary still
  // decodes.
  int runLeft = 0;
  bool runRaw = false;
  // Yields the next pixel in file order as pb bytes, pointing into Data or px. Use the bytes
  // before calling again, as a new run overwrites px.
  auto next = [&]() -> const uint8_t* {
    if (!rle) {
      if (p + pb > Size) IEDamaged(F, "the pixel data is truncated");
      const uint8_t* q = Data + p;
      p += pb;
      return q;
    }
    if (runLeft == 0) {
      if (p >= Size) IEDamaged(F, "the pixel data is truncated");
      uint8_t c = Data[p++];
      // The low seven bits store the count less one: 0x83 repeats one pixel 4 times, 0x03 is
      // followed by 4 separate pixels.
      runLeft = (c & 127) + 1;
      runRaw = !(c & 128);
      if (!runRaw) {
        if (p + pb > Size) IEDamaged(F, "the pixel data is truncated");
        std::memcpy(px.data(), Data + p, static_cast<size_t>(pb));
        p += pb;
      }
    }
    --runLeft;
    if (runRaw) {
      if (p + pb > Size) IEDamaged(F, "the pixel data is truncated");
      const uint8_t* q = Data + p;
      p += pb;
      return q;
    }
    return px.data();
  };
  for (int32_t fy = 0; fy < H; ++fy) {
    // fy counts rows as stored and y is where they belong; with H = 4 and bottom-up storage, the
    // first stored row lands in row 3.
    const int32_t y = topDown ? fy : H - 1 - fy;
    uint8_t* d = Img.Row(y);
    uint8_t* a = Img.HasAlpha() ? Img.AlphaRow(y) : nullptr;
    for (int32_t fx = 0; fx < W; ++fx) {
      const int32_t x = rightToLeft ? W - 1 - fx : fx;
      const uint8_t* s = next();
      if (base == 1) {
        uint32_t i = s[0];
        // File indices start at cmFirst while pal starts at 0. With cmFirst 16 and 20 entries, 18
        // becomes 2, 5 falls back to 0, and 200 is clamped to 19. The earlier pal.empty() check
        // keeps size() - 1 from wrapping.
        i = i >= cmFirst ? i - cmFirst : 0;
        if (i >= pal.size()) i = static_cast<uint32_t>(pal.size() - 1);
        d[x] = static_cast<uint8_t>(i);
        if (a) a[x] = palAlpha[i];
      } else if (base == 3) {
        d[x] = s[0];
        if (a) a[x] = bpp == 16 ? s[1] : 255;
      } else if (pb == 2) {
        Unpack16(static_cast<uint16_t>(s[0] | (s[1] << 8)), d + 3 * x);
        if (a) a[x] = 255;
      } else {
        d[3 * x] = s[0]; d[3 * x + 1] = s[1]; d[3 * x + 2] = s[2];
        if (a) a[x] = pb == 4 ? s[3] : 255;
      }
    }
    if ((fy & 63) == 0) Progress.Step(fy, H);
  }
  // A 32-bit picture that declares no alpha bits but carries them anyway keeps them unless all zero.
  if (Img.HasAlpha() && bpp == 32 && alphaBits == 0 &&
      std::all_of(Img.Alpha.begin(), Img.Alpha.end(), [](uint8_t v) { return v == 0; }))
    Img.Alpha.clear();
  return p;
}

// Picks a storage form, appends header, name and palette to Out, then converts and packs one row
// at a time before adding the footer.
void IEWriteTGA(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  const int32_t W = Src.Width, H = Src.Height;
  if (W <= 0 || H <= 0) throw EIEException("Cannot write an empty picture");
  if (W > 65535 || H > 65535) throw EIEException("TGA pictures cannot exceed 65535 pixels per side");
  const bool alpha = Src.HasAlpha();
  int base, bpp;
  // Indexed and grey forms are used only without alpha, so a grey picture with alpha becomes
  // 32-bit colour. An indexed one with an empty or oversized palette becomes 24-bit.
  if (Src.PixelFormat == ie8p && !alpha && !Src.Palette.empty() && Src.Palette.size() <= 256) { base = 1; bpp = 8; }
  else if ((Src.PixelFormat == ie8g || Src.PixelFormat == ie1g || Src.PixelFormat == ie16g) && !alpha) { base = 3; bpp = 8; }
  else { base = 2; bpp = alpha ? 32 : 24; }
  const bool rle = Params.TGA_Compressed;
  // The length is stored in a single byte, hence the cut at 255.
  std::string name = Params.TGA_ImageName.substr(0, 255);
  Out.push_back(static_cast<uint8_t>(name.size()));
  Out.push_back(base == 1 ? 1 : 0);
  Out.push_back(static_cast<uint8_t>(base + (rle ? 8 : 0)));
  IEPutLE16(Out, 0);
  IEPutLE16(Out, base == 1 ? static_cast<uint32_t>(Src.Palette.size()) : 0);
  Out.push_back(base == 1 ? 24 : 0);
  IEPutLE16(Out, 0);
  IEPutLE16(Out, 0);
  IEPutLE16(Out, static_cast<uint32_t>(W));
  IEPutLE16(Out, static_cast<uint32_t>(H));
  Out.push_back(static_cast<uint8_t>(bpp));
  // The 8 declares the alpha depth; with 0 there, IEReadTGA would drop an alpha plane that is
  // entirely zero.
  Out.push_back(static_cast<uint8_t>(0x20 | (bpp == 32 ? 8 : 0)));  // top-down rows
  Out.insert(Out.end(), name.begin(), name.end());
  if (base == 1)
    for (const TRGB& c : Src.Palette) { Out.push_back(c.b); Out.push_back(c.g); Out.push_back(c.r); }
  const int pb = bpp / 8;
  std::vector<uint8_t> line(static_cast<size_t>(W) * pb), bgr(static_cast<size_t>(W) * 3);
  for (int32_t y = 0; y < H; ++y) {
    if (base == 1) {
      std::memcpy(line.data(), Src.Row(y), static_cast<size_t>(W));
    } else if (base == 3) {
      IERowToGray(Src, y, line.data());
    } else if (bpp == 24) {
      IERowToBGR(Src, y, line.data());
    } else {
      IERowToBGR(Src, y, bgr.data());
      const uint8_t* a = Src.AlphaRow(y);
      for (int32_t x = 0; x < W; ++x) {
        line[4 * x] = bgr[3 * x]; line[4 * x + 1] = bgr[3 * x + 1]; line[4 * x + 2] = bgr[3 * x + 2]; line[4 * x + 3] = a[x];
      }
    }
    if (!rle) {
      Out.insert(Out.end(), line.begin(), line.end());
    } else {
      // Packets never cross a row, as readers expect.
      int32_t x = 0;
      // Compares whole pixels, alpha included, so pixels differing only in alpha never share a
      // run.
      auto same = [&](int32_t i, int32_t j) { return std::memcmp(&line[static_cast<size_t>(i) * pb], &line[static_cast<size_t>(j) * pb], static_cast<size_t>(pb)) == 0; };
      while (x < W) {
        int32_t n = 1;
        while (x + n < W && n < 128 && same(x, x + n)) ++n;
        if (n >= 2) {
          Out.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
          Out.insert(Out.end(), line.begin() + static_cast<std::ptrdiff_t>(x) * pb, line.begin() + static_cast<std::ptrdiff_t>(x + 1) * pb);
          x += n;
        } else {
          // Pixel x is already known to differ from its successor or to end the row. The stretch
          // stops before a pixel that begins an equal pair, leaving it for a run: A A A B C C
          // becomes 0x82 A, 0x00 B, 0x81 C.
          int32_t m = 1;
          while (x + m < W && m < 128 && !(x + m + 1 < W && same(x + m, x + m + 1))) ++m;
          Out.push_back(static_cast<uint8_t>(m - 1));
          Out.insert(Out.end(), line.begin() + static_cast<std::ptrdiff_t>(x) * pb, line.begin() + static_cast<std::ptrdiff_t>(x + m) * pb);
          x += m;
        }
      }
    }
    if ((y & 63) == 0) Progress.Step(y, H);
  }
  // TGA 2.0 footer, so readers can tell the file by its end.
  for (int i = 0; i < 8; ++i) Out.push_back(0);
  const char sig[] = "TRUEVISION-XFILE.";
  // sizeof counts the terminating NUL, which belongs to the signature: 18 bytes here after 8 zero
  // bytes make the 26-byte footer.
  Out.insert(Out.end(), sig, sig + sizeof sig);
}
