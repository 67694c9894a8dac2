// A TIFF with associated alpha (colour samples multiplied by the alpha) reads as the same picture stored
// with unassociated alpha, whatever its samples, depth and layout.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "platform/core/Streams.h"
#include "temp_file_util.h"

namespace {

// Writes one generated picture twice with libtiff, once with associated and once with unassociated
// alpha, loads both files through TDuvarEzIO and expects identical pixels and alpha. Samples
// computes the values for either file, File packs them into the strips, tiles or planes that a
// TAssocLayout asks for and returns the bytes, and the parameterised test compares the two loaded
// bitmaps. The comparison is exact because the unassociated file already holds the colours,
// rounding loss included, that the premultiplied ones divide back to. The size is no multiple of
// the tile side or strip height, so edge tiles and the last strip are partly filled.
constexpr int kW = 37, kH = 21;

// Bits is the depth of the colour samples and of the alpha alike. Name ends up in the file name
// and in the gtest name, so it has to be unique and made of letters, digits or underscores.
struct TAssocLayout {
  const char* Name;
  uint16_t Photometric, Bits, Planar, Compression;
  bool Tiled;
};

// The result is also the index of the alpha sample within a pixel, as alpha follows the colours.
// RGB and CIELab both take the final 3.
int ColourSamples(uint16_t Photometric) {
  return Photometric == PHOTOMETRIC_SEPARATED ? 4 : Photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
}

// Idx counts samples, not bytes. Bits are only ever set, never cleared, so Row must start zeroed;
// 16-bit values go in with the host's byte order.
void Put(std::vector<uint8_t>& Row, size_t Idx, uint16_t Bits, uint32_t V) {
  if (Bits == 16) {
    const uint16_t v = uint16_t(V);
    std::memcpy(Row.data() + 2 * Idx, &v, 2);
    return;
  }
  // Packs from the highest bit down: with Bits 4, Idx 1 and V 0xA, bits 4 and 6 of the row are
  // set, which makes the low half of byte 0 equal to 0xA.
  for (uint16_t b = 0; b < Bits; ++b)
    if ((V >> (Bits - 1 - b)) & 1) Row[(Idx * Bits + b) >> 3] |= uint8_t(0x80 >> ((Idx * Bits + b) & 7));
}

// The samples of the picture, colour then alpha, pixel by pixel: the colours as stored with unassociated
// alpha, or the same colours multiplied by the alpha (rounded) with the colours it reads as (the quotient
// cut to a whole value and to the range) - the a* and b* samples of CIELab are signed.
std::vector<uint32_t> Samples(const TAssocLayout& l, bool Associated) {
  const int colour = ColourSamples(l.Photometric), spp = colour + 1;
  const int64_t maxv = (int64_t(1) << l.Bits) - 1;
  std::vector<uint32_t> s(size_t(kW) * kH * spp);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = (size_t(y) * kW + x) * spp;
      // A fixed hash of the position, with unsigned wrap-around, so that both calls of Samples for
      // a layout start from the same alpha and colours.
      const uint32_t h = uint32_t(x * 2654435761u ^ y * 40503u);
      // Transparent, opaque and everything between.
      const int64_t a = x % 7 == 0 ? 0 : x % 7 == 1 ? maxv : int64_t(h % uint32_t(maxv + 1));
      s[i + colour] = uint32_t(a);
      for (int c = 0; c < colour; ++c) {
        const bool sign = l.Photometric == PHOTOMETRIC_CIELAB && c > 0;
        int64_t v = int64_t((h >> (3 * c)) * 7919u % uint32_t(maxv + 1));
        if (sign) v = int64_t(int8_t(uint8_t(v)));
        // The premultiplied sample, rounded half away from zero, and the colour it stands for.
        const int64_t p = (v * a + (v < 0 ? -maxv / 2 : maxv / 2)) / maxv;
        // With 8 bits, a colour of 200 under alpha 100 is stored as 20127 / 255 = 78 and reads
        // back as 19890 / 100 = 198. Under alpha 0 the product is 0, and taking it as it is avoids
        // a division by zero. A signed sample can leave its range: -128 under alpha 1 gives -1,
        // then -255, which the clamp below brings to -128.
        int64_t e = a == 0 ? p : std::min(maxv, p * maxv / a);
        if (sign) e = std::clamp<int64_t>(e, -128, 127);
        // The unassociated file gets the recovered colour (198 in the example), not the one
        // started from (200), since the multiplication has already lost the difference.
        const int64_t stored = Associated ? p : e;
        s[i + size_t(c)] = sign ? uint32_t(uint8_t(int8_t(stored))) : uint32_t(stored);
      }
    }
  return s;
}

std::vector<uint8_t> File(const TOwnTempFolder& Dir, const TAssocLayout& l, bool Associated) {
  const std::string name = Dir.path + "/" + l.Name + (Associated ? "-assoc.tif" : "-unassoc.tif");
  TIFF* t = TIFFOpen(name.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  const int colour = ColourSamples(l.Photometric), spp = colour + 1;
  const bool planar = l.Planar == PLANARCONFIG_SEPARATE;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kW));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kH));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.Photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.Planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.Compression);
  if (l.Photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  // This tag and the colour samples are what differ between the two files of a layout; the alpha
  // values are the same.
  const uint16_t es = Associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &es);
  const std::vector<uint32_t> s = Samples(l, Associated);
  // Row y of plane Plane (of every sample when interleaved), columns X0 to X0 + Width.
  auto row = [&](int y, int Plane, int X0, int Width) {
    // Rounded up to whole bytes and zeroed, as Put needs. Columns past the picture's right edge
    // are skipped below and so stay 0.
    std::vector<uint8_t> r((size_t(Width) * (planar ? 1 : spp) * l.Bits + 7) / 8, 0);
    for (int x = X0; x < std::min(kW, X0 + Width); ++x)
      for (int c = 0; c < spp; ++c)
        if (!planar || c == Plane)
          Put(r, size_t(x - X0) * (planar ? 1 : spp) + (planar ? 0 : c), l.Bits, s[(size_t(y) * kW + x) * spp + c]);
    return r;
  };
  const int planes = planar ? spp : 1;
  if (l.Tiled) {
    constexpr int kTile = 16;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(kTile));
    TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(kTile));
    for (int p = 0; p < planes; ++p)
      for (int ty = 0; ty < kH; ty += kTile)
        for (int tx = 0; tx < kW; tx += kTile) {
          std::vector<uint8_t> tile;
          for (int y = ty; y < ty + kTile; ++y) {
            // Tile rows below the picture still need their full length: starting at column kW, row
            // copies no pixel and returns zeros. The tiles starting at column 32 hold 5 real
            // columns, and those starting at row 16 hold 5 real rows.
            const std::vector<uint8_t> r = y < kH ? row(y, p, tx, kTile) : row(0, p, kW, kTile);
            tile.insert(tile.end(), r.begin(), r.end());
          }
          EXPECT_GE(TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, uint16_t(p)), 0);
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(8));
    // Planes form the outer loop so that the rows of each plane are written in order, which
    // libtiff needs for compressed strips.
    for (int p = 0; p < planes; ++p)
      for (int y = 0; y < kH; ++y) {
        std::vector<uint8_t> r = row(y, p, 0, kW);
        EXPECT_EQ(TIFFWriteScanline(t, r.data(), uint32_t(y), uint16_t(p)), 1);
      }
  }
  // Closing writes out the last strip and the directory, so it has to come before the file is read
  // back.
  TIFFClose(t);
  TMemoryStream f;
  f.LoadFromFile(name);
  return std::vector<uint8_t>(f.Memory(), f.Memory() + f.Size());
}

class TiffAssociatedAlpha : public ::testing::TestWithParam<TAssocLayout> {};

TEST_P(TiffAssociatedAlpha, ReadsAsTheUnassociatedPicture) {
  const TAssocLayout l = GetParam();
  TOwnTempFolder dir;
  const std::vector<uint8_t> assoc = File(dir, l, true), unassoc = File(dir, l, false);
  ASSERT_FALSE(assoc.empty());
  ASSERT_FALSE(unassoc.empty());
  TIEBitmap got, expected;
  TDuvarEzIO(&got).LoadFromBuffer(assoc.data(), int64_t(assoc.size()), ioTIFF);
  TDuvarEzIO(&expected).LoadFromBuffer(unassoc.data(), int64_t(unassoc.size()), ioTIFF);
  ASSERT_EQ(got.Width(), kW);
  ASSERT_EQ(got.PixelFormat(), expected.PixelFormat());
  ASSERT_TRUE(got.HasAlphaChannel());
  ASSERT_TRUE(expected.HasAlphaChannel());
  const size_t rowBytes = (size_t(kW) * size_t(got.BitCount()) + 7) / 8;
  // Counts every differing byte but reports only the first three, so that a wrong conversion does
  // not flood the output.
  int differ = 0;
  for (int y = 0; y < kH; ++y) {
    const auto* g = static_cast<const uint8_t*>(got.GetScanLine(y));
    const auto* e = static_cast<const uint8_t*>(expected.GetScanLine(y));
    for (size_t i = 0; i < rowBytes; ++i)
      if (g[i] != e[i] && ++differ <= 3) ADD_FAILURE() << "row " << y << " byte " << i << ": " << int(g[i]) << " not " << int(e[i]);
    EXPECT_EQ(std::memcmp(got.AlphaChannel()->GetScanLine(y), expected.AlphaChannel()->GetScanLine(y), size_t(kW)), 0)
        << "alpha of row " << y;
  }
  EXPECT_EQ(differ, 0) << "bytes of other colours";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffAssociatedAlpha,
    ::testing::Values(
        TAssocLayout{"Grey8", PHOTOMETRIC_MINISBLACK, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false},
        TAssocLayout{"Grey4", PHOTOMETRIC_MINISBLACK, 4, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false},
        TAssocLayout{"Grey16Lzw", PHOTOMETRIC_MINISBLACK, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false},
        TAssocLayout{"Grey16TilesPlanes", PHOTOMETRIC_MINISBLACK, 16, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, true},
        TAssocLayout{"Rgb8", PHOTOMETRIC_RGB, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false},
        TAssocLayout{"Rgb8TilesZip", PHOTOMETRIC_RGB, 8, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, true},
        TAssocLayout{"Rgb16", PHOTOMETRIC_RGB, 16, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false},
        TAssocLayout{"Rgb16Lzw", PHOTOMETRIC_RGB, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false},
        TAssocLayout{"Rgb16Zip", PHOTOMETRIC_RGB, 16, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, false},
        TAssocLayout{"Rgb16Planes", PHOTOMETRIC_RGB, 16, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, false},
        TAssocLayout{"Rgb16Tiles", PHOTOMETRIC_RGB, 16, PLANARCONFIG_CONTIG, COMPRESSION_NONE, true},
        TAssocLayout{"Cmyk8", PHOTOMETRIC_SEPARATED, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false},
        TAssocLayout{"Cmyk16Lzw", PHOTOMETRIC_SEPARATED, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false},
        TAssocLayout{"Lab8", PHOTOMETRIC_CIELAB, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
