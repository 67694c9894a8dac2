// Every writable format and pixel format, written and read back.
#include <string>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ieicc.h"
#include "io_test_util.h"

using namespace iotest;

namespace {

// One row of the table that drives the round trip: a picture of format In is written as Type, and
// the reading must give Out. Name becomes the suffix of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct TRoundTrip {
  TIOFileType Type;
  TIEPixelFormat In;
  bool Alpha;
  TIEPixelFormat Out;  // format read back (ienull: do not check)
  bool Exact;          // pixels equal byte for byte (else: same colours after conversion)
  const char* Name;
};

// Where Out differs from In, the row pins the change a file type forces: a palette with alpha
// comes back from PNG as ie24RGB, a grey or 1-bit picture from GIF as ie8p, 48 bits from BMP as
// ie24RGB. Those rows must have Exact false, since bytes of two formats cannot be compared. A new
// writer or pixel format needs only a row here.
const TRoundTrip kCases[] = {
    {ioPNG, ie1g, false, ie1g, true, "png_1g"},
    {ioPNG, ie8p, false, ie8p, true, "png_8p"},
    {ioPNG, ie8g, false, ie8g, true, "png_8g"},
    {ioPNG, ie8g, true, ie8g, true, "png_8g_alpha"},
    {ioPNG, ie16g, false, ie16g, true, "png_16g"},
    {ioPNG, ie16g, true, ie16g, true, "png_16g_alpha"},
    {ioPNG, ie24RGB, false, ie24RGB, true, "png_24"},
    {ioPNG, ie24RGB, true, ie24RGB, true, "png_24_alpha"},
    {ioPNG, ie48RGB, false, ie48RGB, true, "png_48"},
    {ioPNG, ie48RGB, true, ie48RGB, true, "png_48_alpha"},
    {ioPNG, ie8p, true, ie24RGB, false, "png_8p_alpha"},
    {ioTIFF, ie1g, false, ie1g, true, "tiff_1g"},
    {ioTIFF, ie8g, false, ie8g, true, "tiff_8g"},
    {ioTIFF, ie8g, true, ie8g, true, "tiff_8g_alpha"},
    {ioTIFF, ie16g, false, ie16g, true, "tiff_16g"},
    {ioTIFF, ie8p, false, ie8p, true, "tiff_8p"},
    {ioTIFF, ie24RGB, false, ie24RGB, true, "tiff_24"},
    {ioTIFF, ie24RGB, true, ie24RGB, true, "tiff_24_alpha"},
    {ioTIFF, ie48RGB, false, ie48RGB, true, "tiff_48"},
    {ioTIFF, ie48RGB, true, ie48RGB, false, "tiff_48_alpha"},
    {ioTIFF, ieCMYK, false, ieCMYK, true, "tiff_cmyk"},
    {ioTIFF, ieCMYK, true, ieCMYK, true, "tiff_cmyk_alpha"},
    {ioTIFF, ieCIELab, false, ieCIELab, true, "tiff_lab"},
    {ioTIFF, ie32f, false, ie32f, true, "tiff_32f"},
    {ioBMP, ie1g, false, ie1g, true, "bmp_1g"},
    {ioBMP, ie8p, false, ie8p, true, "bmp_8p"},
    {ioBMP, ie8g, false, ie8g, true, "bmp_8g"},
    {ioBMP, ie24RGB, false, ie24RGB, true, "bmp_24"},
    {ioBMP, ie24RGB, true, ie24RGB, true, "bmp_24_alpha"},
    {ioBMP, ie48RGB, false, ie24RGB, false, "bmp_48"},
    {ioPCX, ie1g, false, ie1g, true, "pcx_1g"},
    {ioPCX, ie8p, false, ie8p, false, "pcx_8p"},
    {ioPCX, ie8g, false, ie8p, false, "pcx_8g"},
    {ioPCX, ie24RGB, false, ie24RGB, true, "pcx_24"},
    {ioPCX, ie24RGB, true, ie24RGB, true, "pcx_24_alpha"},
    {ioDCX, ie24RGB, false, ie24RGB, true, "dcx_24"},
    {ioTGA, ie8p, false, ie8p, false, "tga_8p"},
    {ioTGA, ie8g, false, ie8g, true, "tga_8g"},
    {ioTGA, ie24RGB, false, ie24RGB, true, "tga_24"},
    {ioTGA, ie24RGB, true, ie24RGB, true, "tga_24_alpha"},
    {ioPXM, ie1g, false, ie1g, true, "pnm_1g"},
    {ioPXM, ie8g, false, ie8g, true, "pnm_8g"},
    {ioPXM, ie16g, false, ie16g, true, "pnm_16g"},
    {ioPXM, ie24RGB, false, ie24RGB, true, "pnm_24"},
    {ioPXM, ie48RGB, false, ie48RGB, true, "pnm_48"},
    {ioWBMP, ie1g, false, ie1g, true, "wbmp_1g"},
    {ioICO, ie24RGB, true, ie24RGB, true, "ico_24_alpha"},
    {ioCUR, ie24RGB, true, ie24RGB, true, "cur_24_alpha"},
    {ioGIF, ie8p, false, ie8p, false, "gif_8p"},
    {ioGIF, ie8g, false, ie8p, false, "gif_8g"},
    {ioGIF, ie1g, false, ie8p, false, "gif_1g"},
    {ioPSD, ie8g, false, ie8g, true, "psd_8g"},
    {ioPSD, ie8g, true, ie8g, true, "psd_8g_alpha"},
    {ioPSD, ie16g, false, ie16g, true, "psd_16g"},
    {ioPSD, ie24RGB, false, ie24RGB, true, "psd_24"},
    {ioPSD, ie24RGB, true, ie24RGB, true, "psd_24_alpha"},
    {ioPSD, ie48RGB, true, ie48RGB, true, "psd_48_alpha"},
    {ioJP2, ie8g, false, ie8g, true, "jp2_8g"},
    {ioJP2, ie24RGB, false, ie24RGB, true, "jp2_24"},
    {ioJP2, ie24RGB, true, ie24RGB, true, "jp2_24_alpha"},
    {ioJP2, ie48RGB, false, ie48RGB, true, "jp2_48"},
    {ioJ2K, ie24RGB, false, ie24RGB, true, "j2k_24"},
    {ioJ2K, ie16g, false, ie16g, true, "j2k_16g"},
};

// The fixture holds no state; it only ties the parameter type to the suite.
class IORoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

}  // namespace

TEST_P(IORoundTrip, ReadsBackWhatItWrote) {
  const TRoundTrip& c = GetParam();
  // A width of 37 leaves rows that do not end on a boundary: at 1 bit they take 5 bytes with 3
  // bits to spare, at 24 bits 111 bytes, which BMP pads to 112. Icons and cursors use 32 instead.
  const int32_t w = c.Type == ioICO || c.Type == ioCUR ? 32 : 37, h = 23;
  TIEDecodedImage src = MakeImage(c.In, w, h, c.Alpha);
  TIOParams p;
  // The two resolutions differ so that a swap of the axes shows.
  p.DpiX = 150;
  p.DpiY = 200;
  std::vector<uint8_t> data = Encode(src, c.Type, p);
  ASSERT_FALSE(data.empty());
  // Found by content again (WBMP has no signature).
  const TIOFileType found = IEDetectFormat(data.data(), data.size());
  if (c.Type != ioWBMP) {
    EXPECT_EQ(found, c.Type);
  }
  TIOParams rp;
  // The type is passed in rather than taken from the detection above, so WBMP can go through the
  // same path.
  TIEDecodedImage back = Decode(data, c.Type, &rp);
  // The sizes are asserted, not just expected, because the loops below index rows of the picture
  // read back by the source's height and row length.
  ASSERT_EQ(back.Width, w);
  ASSERT_EQ(back.Height, h);
  if (c.Out != ienull) {
    EXPECT_EQ(back.PixelFormat, c.Out);
  }
  // The byte comparison uses the source's row length, so it makes sense only if both pictures have
  // the same format. If they differ, the colours are compared instead.
  if (c.Exact && back.PixelFormat == src.PixelFormat) {
    for (int32_t y = 0; y < h; ++y) ASSERT_EQ(0, std::memcmp(back.Row(y), src.Row(y), src.RowLen)) << "row " << y;
    // Equal indexes mean equal colours only when the palettes agree too.
    if (src.PixelFormat == ie8p) {
      for (size_t i = 0; i < src.Palette.size(); ++i) EXPECT_EQ(back.Palette[i], src.Palette[i]);
    }
  } else {
    // No tolerance even here: a picture that changed format or palette must still show the same
    // colours.
    EXPECT_EQ(MaxColorDiff(src, back), 0);
  }
  if (c.Alpha) {
    ASSERT_TRUE(back.HasAlpha());
    EXPECT_EQ(back.Alpha, src.Alpha);
  } else {
    // A reader that makes up an alpha channel for an opaque picture fails here.
    EXPECT_FALSE(back.HasAlpha());
  }
  // Only these types are checked for resolution. The tolerance of 1 is for units: PNG and BMP
  // store whole dots per metre, so 150 dpi becomes 5906, which is 150.01 dpi on the way back.
  if (c.Type == ioPNG || c.Type == ioTIFF || c.Type == ioBMP || c.Type == ioPSD) {
    EXPECT_NEAR(rp.DpiX, 150, 1);
    EXPECT_NEAR(rp.DpiY, 200, 1);
  }
}

// The lambda names each case after its row; without it the cases would carry bare numbers.
INSTANTIATE_TEST_SUITE_P(AllFormats, IORoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TRoundTrip>& i) { return std::string(i.param.Name); });

TEST(IOCodecs, TiffCompressionsReadBack) {
  TIEDecodedImage src = MakeImage(ie24RGB, 41, 19, true);
  // These four lose nothing, so colours and alpha must match exactly, and the reader must report
  // the compression it met.
  for (TIOTIFFCompression c : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_ZIP, ioTIFF_PACKBITS}) {
    TIOParams p;
    p.TIFF_Compression = c;
    TIOParams rp;
    TIEDecodedImage back = Decode(Encode(src, ioTIFF, p), ioTIFF, &rp);
    EXPECT_EQ(MaxColorDiff(src, back), 0) << c;
    EXPECT_EQ(back.Alpha, src.Alpha);
    EXPECT_EQ(rp.TIFF_Compression, c);
  }
  TIEDecodedImage bw = MakeImage(ie1g, 45, 17, false);
  // The fax compressions work on 1-bit pictures only. A width of 45 ends each row 5 bits into its
  // sixth byte, and comparing the whole pixel buffer covers that part too.
  for (TIOTIFFCompression c : {ioTIFF_G4FAX, ioTIFF_G3FAX1D, ioTIFF_CCITT1D}) {
    TIOParams p;
    p.TIFF_Compression = c;
    TIEDecodedImage back = Decode(Encode(bw, ioTIFF, p), ioTIFF);
    ASSERT_EQ(back.PixelFormat, ie1g);
    EXPECT_EQ(back.Pixels, bw.Pixels) << c;
  }
  TIOParams pj;
  // JPEG inside TIFF is lossy, so only the mean difference is bounded.
  pj.TIFF_Compression = ioTIFF_JPEG;
  TIEDecodedImage photo = MakeImage(ie24RGB, 64, 32, false);
  EXPECT_LT(MeanColorDiff(photo, Decode(Encode(photo, ioTIFF, pj), ioTIFF)), 6.0);
}

// A tiled, 2-page TIFF built by hand: 20 x 20 grey in 16 x 16 tiles, the second page 4 x 4.
static std::vector<uint8_t> HandMadeTiledTiff() {
  std::vector<uint8_t> f;
  auto put16 = [&](uint32_t v) { IEPutLE16(f, v); };
  auto put32 = [&](uint32_t v) { IEPutLE32(f, v); };
  f.insert(f.end(), {'I', 'I', 42, 0});
  put32(8);
  // The offsets are worked out before anything is written, so the puts below must follow this
  // layout exactly. The directory starts at 8 and takes 2 + 10 * 12 + 4 = 126 bytes, which puts
  // the tile offsets at 134, the tile sizes at 150, the pixels at 166 and the second directory at
  // 1190. Adding an entry means raising the count too, or every later offset is wrong.
  const uint32_t tags = 10, ifd1 = 8, ifdSize = 2 + tags * 12 + 4;
  const uint32_t offsArr = ifd1 + ifdSize, countsArr = offsArr + 16, pix = countsArr + 16;
  const uint32_t ifd2 = pix + 4 * 256;
  // One 12-byte directory entry. A 16-bit value (type 3) may be written as 32 bits, because in
  // little-endian order its low half lands in the first two bytes, where a reader looks for it.
  // TIFF wants the entries in ascending order of tag.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) { put16(tag); put16(type); put32(count); put32(value); };
  put16(tags);
  entry(256, 4, 1, 20);
  entry(257, 4, 1, 20);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  entry(277, 3, 1, 1);
  entry(322, 3, 1, 16);
  entry(323, 3, 1, 16);
  // Four 32-bit numbers do not fit the 4-byte value field, so this entry and the next hold the
  // place of an array instead.
  entry(324, 4, 4, offsArr);
  entry(325, 4, 4, countsArr);
  // The link to the next directory; this is what makes the file have a second page.
  put32(ifd2);
  for (int i = 0; i < 4; ++i) put32(pix + 256 * i);
  for (int i = 0; i < 4; ++i) put32(256);
  // Tiles go left to right, then down, and each is stored whole, so the four cover 32 x 32 and
  // everything past column or row 19 is padding. Tile 3 starts at gx = 16, gy = 16 with the value
  // 176. Inside the picture the largest value is 19 * 10 + 19 = 209, so only padding wraps round.
  for (int t = 0; t < 4; ++t)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int gx = (t % 2) * 16 + x, gy = (t / 2) * 16 + y;
        f.push_back(uint8_t(gx * 10 + gy));
      }
  // Page 2: 4 x 4 strips.
  const uint32_t tags2 = 9, data2 = ifd2 + 2 + tags2 * 12 + 4;
  put16(tags2);
  entry(256, 4, 1, 4);
  entry(257, 4, 1, 4);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  // With a single strip the offset fits the value field, so it points straight at the pixels,
  // which follow the directory.
  entry(273, 4, 1, data2);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, 4);
  entry(279, 4, 1, 16);
  // A zero link ends the chain of pages.
  put32(0);
  for (int i = 0; i < 16; ++i) f.push_back(uint8_t(200 + i));
  return f;
}

TEST(IOCodecs, TiffTilesAndPages) {
  std::vector<uint8_t> f = HandMadeTiledTiff();
  TIOParams p;
  TIEDecodedImage img = Decode(f, ioTIFF, &p);
  ASSERT_EQ(img.PixelFormat, ie8g);
  ASSERT_EQ(img.Width, 20);
  EXPECT_EQ(p.ImageCount, 2);
  // Every pixel is checked, so tiles put in the wrong place or padding taken as picture would
  // show. The pixel at 17,3 comes from column 1 of the second tile and must be 173.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(img.Row(y)[x], uint8_t(x * 10 + y)) << x << "," << y;
  TIOParams p2;
  // The index counts from 0, so this is the 4 x 4 page.
  p2.ImageIndex = 1;
  TIEDecodedImage page2 = Decode(f, ioTIFF, &p2);
  ASSERT_EQ(page2.Width, 4);
  // The last of 16 pixels counting up from 200: 200 + 3 * 4 + 3.
  EXPECT_EQ(page2.Row(3)[3], 215);
  // A page beyond the readable ones is an error, not page 0.
  for (int index : {2, 5}) {
    // Two pages allow the indexes 0 and 1, so 2 tests the very edge and 5 a place well past it.
    TIOParams pn;
    pn.ImageIndex = index;
    EXPECT_THROW(Decode(f, ioTIFF, &pn), EIEException) << index;
  }
}

TEST(IOCodecs, JpegIsCloseAndKeepsSettings) {
  TIEDecodedImage src = MakeImage(ie24RGB, 64, 48, false);
  for (int q : {50, 90}) {
    TIOParams p;
    p.JPEG_Quality = q;
    // Quality 50 is written progressive and 90 is not, so two passes cover both kinds of file.
    p.JPEG_Progressive = q == 50;
    TIOParams rp;
    TIEDecodedImage back = Decode(Encode(src, ioJPEG, p), ioJPEG, &rp);
    ASSERT_EQ(back.PixelFormat, ie24RGB);
    // The lower quality is allowed a larger mean error.
    EXPECT_LT(MeanColorDiff(src, back), q == 90 ? 7.0 : 10.0);
    EXPECT_EQ(rp.JPEG_Progressive, q == 50);
    EXPECT_EQ(rp.JPEG_ColorSpace, ioJPEG_YCbCr);
  }
  TIEDecodedImage g = MakeImage(ie8g, 40, 40, false);
  TIOParams rp;
  TIEDecodedImage gb = Decode(Encode(g, ioJPEG), ioJPEG, &rp);
  EXPECT_EQ(gb.PixelFormat, ie8g);
  EXPECT_EQ(rp.JPEG_ColorSpace, ioJPEG_GRAYLEV);
  EXPECT_LT(MeanColorDiff(g, gb), 4.0);
  // Four channels must stay four: CMYK is to come back as CMYK, not turned into RGB.
  TIEDecodedImage k = MakeImage(ieCMYK, 40, 40, false);
  TIEDecodedImage kb = Decode(Encode(k, ioJPEG), ioJPEG, &rp);
  EXPECT_EQ(kb.PixelFormat, ieCMYK);
  EXPECT_EQ(rp.JPEG_ColorSpace, ioJPEG_CMYK);
  EXPECT_LT(MeanColorDiff(k, kb), 6.0);
}

TEST(IOCodecs, JpegGrayParamsDoNotDropColours) {
  // Parameters left at grey from an earlier grey file must not turn a colour picture grey.
  TIEDecodedImage src = MakeImage(ie24RGB, 32, 32, false);
  TIOParams p;
  p.JPEG_ColorSpace = ioJPEG_GRAYLEV;
  TIEDecodedImage back = Decode(Encode(src, ioJPEG, p), ioJPEG);
  EXPECT_EQ(back.PixelFormat, ie24RGB);
}

TEST(IOCodecs, JpegMetadataSurvives) {
  TIOParams p;
  // The smallest EXIF block: a little-endian TIFF header pointing at offset 8, where a directory
  // with no entries stands.
  p.EXIF_Data = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  p.XMP_Data.assign(300, 'x');
  // The length field of a JPEG marker has 16 bits and counts itself, leaving at most 65533 bytes,
  // so this profile must be split on writing and joined again on reading.
  p.ICC_Profile.assign(70000, 7);  // more than one marker's worth
  // A Photoshop resource block: the signature, the id 0x0404, an empty padded name, a big-endian
  // length of 2 and the two bytes of data.
  p.IPTC_Data = {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 2, 1, 2};
  p.JPEG_MarkerList.push_back({0xFE, {'h', 'i'}});
  TIOParams rp;
  Decode(Encode(MakeImage(ie24RGB, 16, 16, false), ioJPEG, p), ioJPEG, &rp);
  EXPECT_EQ(rp.EXIF_Data, p.EXIF_Data);
  EXPECT_EQ(rp.XMP_Data, p.XMP_Data);
  EXPECT_EQ(rp.ICC_Profile, p.ICC_Profile);
  EXPECT_EQ(rp.IPTC_Data, p.IPTC_Data);
  // EXIF, XMP, ICC and IPTC travel in markers as well, but they have fields of their own. The list
  // must hold just the comment marker (0xFE) and not repeat them.
  ASSERT_EQ(rp.JPEG_MarkerList.size(), 1u);
  EXPECT_EQ(rp.JPEG_MarkerList[0], p.JPEG_MarkerList[0]);
}

// A minimal well-formed RGB display profile: header and an empty tag table.
static std::vector<uint8_t> MinimalIcc() {
  // 128 bytes of header and a 4-byte tag count, which stays 0.
  std::vector<uint8_t> icc(132, 0);
  // The profile's size is big-endian in bytes 0 to 3, so 132 goes into the last of them.
  icc[3] = 132;
  icc[8] = 2;  // version 2.1
  icc[9] = 0x10;
  // Device class, colour space, connection space and the signature that marks a profile, each at
  // its fixed offset in the header.
  std::memcpy(&icc[12], "mntr", 4);
  std::memcpy(&icc[16], "RGB ", 4);
  std::memcpy(&icc[20], "XYZ ", 4);
  std::memcpy(&icc[36], "acsp", 4);
  // D50 illuminant
  const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
  // Three big-endian 16.16 fixed-point numbers: 0xF6D6 / 65536 = 0.9642, then 1.0, then 0xD32D /
  // 65536 = 0.8249.
  std::memcpy(&icc[68], d50, 12);
  return icc;
}

TEST(IOCodecs, PngTiffPsdKeepIccAndResolution) {
  TIOParams p;
  p.ICC_Profile = MinimalIcc();
  p.DpiX = p.DpiY = 72;
  for (TIOFileType t : {ioPNG, ioTIFF, ioPSD}) {
    TIOParams rp;
    Decode(Encode(MakeImage(ie24RGB, 8, 8, false), t, p), t, &rp);
    // Equality is stricter than it looks for PNG: 72 dpi is stored as 2835 dots per metre, which
    // is 72.009 dpi, so the result has to be rounded to whole dots.
    EXPECT_EQ(rp.DpiX, 72) << t;
    // libpng checks profiles itself on reading and refuses this minimal one.
    if (t != ioPNG) {
      EXPECT_EQ(rp.ICC_Profile, p.ICC_Profile) << t;
    }
  }
  // A profile the PNG library rejects is left out; the picture is still written.
  p.ICC_Profile.assign(300, 9);
  TIOParams rp;
  TIEDecodedImage img = Decode(Encode(MakeImage(ie24RGB, 8, 8, false), ioPNG, p), ioPNG, &rp);
  EXPECT_EQ(img.Width, 8);
  EXPECT_TRUE(rp.ICC_Profile.empty());
}

TEST(IOCodecs, GifKeepsTransparencyAsAlpha) {
  TIEDecodedImage src = MakeImage(ie8p, 30, 20, true, 12);
  // A GIF pixel is either transparent or opaque, so partial alpha could not come back unchanged.
  MakeBinaryAlpha(src);
  TIEDecodedImage back = Decode(Encode(src, ioGIF), ioGIF);
  ASSERT_TRUE(back.HasAlpha());
  EXPECT_EQ(back.Alpha, src.Alpha);
  // Opaque pixels keep their colours.
  std::vector<uint8_t> a(30 * 3), b(30 * 3);
  // The rows are compared as BGR, not as indexes, so the writer is free to arrange the palette
  // differently. Transparent pixels are left out, since the transparent index does not keep the
  // colour that was under it.
  for (int y = 0; y < 20; ++y) {
    IERowToBGR(IERowsOf(src), y, a.data());
    IERowToBGR(IERowsOf(back), y, b.data());
    for (int x = 0; x < 30; ++x)
      if (src.AlphaRow(y)[x]) {
        ASSERT_EQ(0, std::memcmp(&a[3 * x], &b[3 * x], 3));
      }
  }
}

TEST(IOCodecs, GifQuantisesManyColours) {
  // A 64 x 64 picture can hold 4096 colours, while a GIF palette ends at 256, so only closeness
  // can be asked for.
  TIEDecodedImage src = MakeImage(ie24RGB, 64, 64, false);
  TIEDecodedImage back = Decode(Encode(src, ioGIF), ioGIF);
  EXPECT_EQ(back.PixelFormat, ie8p);
  EXPECT_LT(MeanColorDiff(src, back), 12.0);
}

TEST(IOCodecs, BmpRleAndInterlacedPngReadBack) {
  TIEDecodedImage src = MakeImage(ie8p, 53, 21, false, 40);
  TIOParams p;
  p.BMP_Compression = ioBMP_RLE;
  TIOParams rp;
  TIEDecodedImage b = Decode(Encode(src, ioBMP, p), ioBMP, &rp);
  EXPECT_EQ(rp.BMP_Compression, ioBMP_RLE);
  // The indexes themselves must survive the run-length coding, not just the colours.
  EXPECT_EQ(b.Pixels, src.Pixels);
  TIOParams pi;
  pi.PNG_Interlaced = true;
  // Both sides are one more than a multiple of 8, the cell of PNG interlacing, so the passes have
  // to deal with cells cut off at the right and bottom.
  TIEDecodedImage rgba = MakeImage(ie24RGB, 33, 17, true);
  TIEDecodedImage back = Decode(Encode(rgba, ioPNG, pi), ioPNG);
  EXPECT_EQ(back.Pixels, rgba.Pixels);
  EXPECT_EQ(back.Alpha, rgba.Alpha);
  TIOParams pt;
  pt.TGA_Compressed = false;
  TIEDecodedImage tga = MakeImage(ie24RGB, 19, 7, true);
  EXPECT_EQ(Decode(Encode(tga, ioTGA, pt), ioTGA).Pixels, tga.Pixels);
}

TEST(IOCodecs, BmpOldAndTopDownForms) {
  // 2 x 2, 16 bits 5-6-5 bit fields, top-down (negative height).
  std::vector<uint8_t> f = {'B', 'M'};
  // The file header, the info header, three colour masks and 8 bytes of pixels. Each row is 2 * 2
  // = 4 bytes and needs no padding.
  IEPutLE32(f, 14 + 40 + 12 + 8);
  IEPutLE32(f, 0);
  IEPutLE32(f, 14 + 40 + 12);
  IEPutLE32(f, 40); IEPutLE32(f, 2); IEPutLE32(f, uint32_t(-2)); IEPutLE16(f, 1); IEPutLE16(f, 16);
  // Compression 3 says that the masks that follow tell where each colour lies in a pixel.
  IEPutLE32(f, 3); IEPutLE32(f, 8); IEPutLE32(f, 0); IEPutLE32(f, 0); IEPutLE32(f, 0); IEPutLE32(f, 0);
  IEPutLE32(f, 0xF800); IEPutLE32(f, 0x07E0); IEPutLE32(f, 0x001F);
  IEPutLE16(f, 0xF800); IEPutLE16(f, 0x07E0);  // top row: red, green
  IEPutLE16(f, 0x001F); IEPutLE16(f, 0xFFFF);  // blue, white
  TIEDecodedImage img = Decode(f, ioBMP);
  ASSERT_EQ(img.PixelFormat, ie24RGB);
  // Rows are stored blue, green, red, so byte 2 is the red of the first pixel and byte 4 the green
  // of the second. A full 5-bit value of 31 must widen to 255; a plain shift would give 248.
  EXPECT_EQ(img.Row(0)[2], 255);
  EXPECT_EQ(img.Row(0)[4], 255);
  EXPECT_EQ(img.Row(1)[0], 255);
  EXPECT_EQ(img.Row(1)[3], 255);
  EXPECT_EQ(img.Row(1)[5], 255);
  // OS/2 core header, 4 bits, bottom-up.
  std::vector<uint8_t> g = {'B', 'M'};
  // The file size is left at 0, so the reader must do without it. The pixel offset covers the
  // 14-byte and 12-byte headers and 16 palette entries of 3 bytes.
  IEPutLE32(g, 0); IEPutLE32(g, 0); IEPutLE32(g, 14 + 12 + 48);
  IEPutLE32(g, 12); IEPutLE16(g, 3); IEPutLE16(g, 2); IEPutLE16(g, 1); IEPutLE16(g, 4);
  for (int i = 0; i < 16; ++i) { g.push_back(uint8_t(i)); g.push_back(uint8_t(i * 2)); g.push_back(uint8_t(i * 3)); }
  // Two pixels share a byte, the left one in the high half, and the 2 bytes of each row are padded
  // to 4.
  g.insert(g.end(), {0x12, 0x30, 0, 0});  // bottom row: 1, 2, 3
  g.insert(g.end(), {0x45, 0x60, 0, 0});  // top row: 4, 5, 6
  TIEDecodedImage c = Decode(g, ioBMP);
  ASSERT_EQ(c.PixelFormat, ie8p);
  // Row 0 is the top of the picture, though it comes last in the file.
  EXPECT_EQ(c.Row(0)[0], 4);
  EXPECT_EQ(c.Row(1)[2], 3);
  EXPECT_EQ(c.Palette[5], (TRGB{5, 10, 15}));
}

TEST(IOCodecs, PsdWritesOneLayerWithTransparency) {
  TIEDecodedImage src = MakeImage(ie24RGB, 10, 6, true);
  std::vector<uint8_t> f = Encode(src, ioPSD);
  // Header: RGB, 4 channels in the composite.
  EXPECT_EQ(f[12], 0);
  // Three colours and the transparency.
  EXPECT_EQ(f[13], 4);
  EXPECT_EQ(f[25], 3);
  // Layer section: a negative layer count (-1) and channel -1 (transparency) first.
  const std::vector<uint8_t> needle = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 10, 0, 4, 0xFF, 0xFF};
  // After the count come the layer's top 0, left 0, bottom 6 and right 10, then its 4 channels. By
  // the PSD format, a negative count says that the first alpha channel of the composite is the
  // transparency of the merged picture.
  EXPECT_NE(std::search(f.begin(), f.end(), needle.begin(), needle.end()), f.end());
  const std::string blend = "8BIMnorm";
  EXPECT_NE(std::search(f.begin(), f.end(), blend.begin(), blend.end()), f.end());
}

TEST(IOCodecs, DetectionByContent) {
  TIEDecodedImage img = MakeImage(ie24RGB, 8, 8, false);
  for (TIOFileType t : {ioJPEG, ioPNG, ioTIFF, ioGIF, ioBMP, ioPCX, ioTGA, ioPXM, ioICO, ioPSD, ioJP2, ioJ2K, ioDCX}) {
    // The icon is written from a picture with alpha, as in the round-trip table.
    std::vector<uint8_t> d = Encode(t == ioICO ? MakeImage(ie24RGB, 8, 8, true) : img, t);
    EXPECT_EQ(IEDetectFormat(d.data(), d.size()), t) << IEFileTypeName(t);
  }
  const char pdf[] = "%PDF-1.4";
  EXPECT_EQ(IEDetectFormat(reinterpret_cast<const uint8_t*>(pdf), 8), ioPDF);
  // Two bytes are too few to match a signature and must give unknown.
  EXPECT_EQ(IEDetectFormat(reinterpret_cast<const uint8_t*>("xx"), 2), ioUnknown);
  // The name alone decides here: folders are skipped and the case of the extension does not
  // matter.
  EXPECT_EQ(IEExtToFileType("a/b/Photo.JPG"), ioJPEG);
  EXPECT_EQ(IEExtToFileType("cut.psd"), ioPSD);
  EXPECT_EQ(IEExtToFileType("noext"), ioUnknown);
}

TEST(IOCodecs, FormatNumbersAreStable) {
  // The values are written out so that adding or moving an enumerator ahead of others fails here
  // instead of quietly renumbering the types. Gaps, such as the one between 8 and 11, must stay.
  EXPECT_EQ(ioTIFF, 1);
  EXPECT_EQ(ioGIF, 2);
  EXPECT_EQ(ioJPEG, 3);
  EXPECT_EQ(ioPCX, 4);
  EXPECT_EQ(ioBMP, 5);
  EXPECT_EQ(ioICO, 6);
  EXPECT_EQ(ioCUR, 7);
  EXPECT_EQ(ioPNG, 8);
  EXPECT_EQ(ioTGA, 11);
  EXPECT_EQ(ioPXM, 12);
  EXPECT_EQ(ioJP2, 13);
  EXPECT_EQ(ioJ2K, 14);
  EXPECT_EQ(ioPSD, 24);
  EXPECT_EQ(ioDICOM, 28);
  EXPECT_EQ(ioSVG, 31);
}

TEST(IOCodecs, RefusedFormatsSaySo) {
  std::vector<uint8_t> d = {'%', 'P', 'D', 'F', '-', '1'};
  TIEDecodedImage img;
  TIOParams p;
  TIEIOProgress prog;
  try {
    // No type is given, so the content has to be recognised as PDF before it can be refused with a
    // message that names it.
    TDuvarEzIO::DecodeImage(d.data(), d.size(), ioUnknown, img, p, prog);
    // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "PDF files cannot be read on this platform");
  }
  std::vector<uint8_t> out;
  TIEDecodedImage src = MakeImage(ie24RGB, 4, 4, false);
  EXPECT_THROW(TDuvarEzIO::EncodeImage(out, IERowsOf(src), ioWMF, p, prog), EIEException);
}

TEST(IOCodecs, PnmAsciiForms) {
  const std::string p3 = "P3\n# c\n2 1\n15\n15 0 0  0 15 0\n";
  TIOParams p;
  // The file's largest value is 15, so its 15 must be scaled up to 255.
  TIEDecodedImage img = Decode(std::vector<uint8_t>(p3.begin(), p3.end()), ioPXM, &p);
  ASSERT_EQ(img.PixelFormat, ie24RGB);
  EXPECT_EQ(img.Row(0)[2], 255);
  EXPECT_EQ(img.Row(0)[4], 255);
  // The comment is kept from just after the # up to and including the line's end.
  EXPECT_EQ(p.PXM_Comments, " c\n");
  // Size and pixels share one line here. The pixels 1 0 1 turn into the bits 0 1 0 from the top of
  // the byte, which is 0x40 with the spare bits at 0.
  const std::string p1 = "P1 3 1 1 0 1";
  TIEDecodedImage b = Decode(std::vector<uint8_t>(p1.begin(), p1.end()), ioPXM);
  ASSERT_EQ(b.PixelFormat, ie1g);
  EXPECT_EQ(b.Row(0)[0], 0x40);  // 1 = black, the buffer's set bit = white
}

// A real profile embedded in a PNG survives loading and saving again through the component, and the
// loaded buffer carries it as the colour profile of its pixels.
TEST(IOComponentIcc, PngProfileKeptThroughLoadAndSave) {
  const std::vector<uint8_t>& srgb = TIEICC::sRGBProfileData();
  TIEBitmap src;
  src.Allocate(6, 4, ie24RGB);
  src.Fill(TRGBA{10, 120, 230, 255});
  TDuvarEzIO out(&src);
  // The profile is given through the parameters, not the buffer, so the first file shows that the
  // writer takes it from there.
  out.Params().ICC_Profile = srgb;
  TMemoryStream first;
  ASSERT_TRUE(out.SaveToStream(first, ioPNG));

  TIEBitmap loaded;
  loaded.ColorProfile()->Assign_CMYKProfile();  // replaced by the file's own
  TDuvarEzIO in(&loaded);
  // Saving leaves the stream at its end, so it must be rewound before reading.
  first.SetPosition(0);
  ASSERT_TRUE(in.LoadFromStream(first, -1));
  EXPECT_EQ(in.Params().ICC_Profile, srgb);
  ASSERT_TRUE(loaded.ColorProfile()->IsValid());
  EXPECT_EQ(loaded.ColorProfile()->Raw(), srgb);

  TMemoryStream second;
  // Nothing is set by hand here: the profile that loading put into the parameters must reach the
  // second file.
  ASSERT_TRUE(in.SaveToStream(second, ioPNG));
  TIEBitmap again;
  TDuvarEzIO in2(&again);
  second.SetPosition(0);
  ASSERT_TRUE(in2.LoadFromStream(second, -1));
  EXPECT_EQ(in2.Params().ICC_Profile, srgb);
  EXPECT_EQ(again.GetPixels(5, 3), (TRGB{10, 120, 230}));

  // A file without a profile leaves the buffer without one; a profile of another colour space than the
  // pixels is not taken as theirs.
  TDuvarEzIO plain(&src);
  TMemoryStream none;
  ASSERT_TRUE(plain.SaveToStream(none, ioPNG));
  none.SetPosition(0);
  // The same component and buffer still hold the profile of the load before, so this shows that
  // loading clears an old one.
  ASSERT_TRUE(in2.LoadFromStream(none, -1));
  EXPECT_TRUE(in2.Params().ICC_Profile.empty());
  EXPECT_FALSE(again.ColorProfile()->IsValid());
  TIEBitmap gray;
  gray.Allocate(3, 3, ie8g);
  gray.Fill(100.0);
  TDuvarEzIO grayOut(&gray);
  // An RGB profile on a grey picture. Whether or not the file ends up holding it, the grey buffer
  // must not take it on.
  grayOut.Params().ICC_Profile = srgb;
  TMemoryStream g;
  ASSERT_TRUE(grayOut.SaveToStream(g, ioPNG));
  g.SetPosition(0);
  ASSERT_TRUE(in2.LoadFromStream(g, -1));
  if (again.PixelFormat() == ie8g) {
    EXPECT_FALSE(again.ColorProfile()->IsValid());
  }
}

// No writer drops an alpha channel: formats that cannot hold it beside a palette, a 1-bit or a float
// picture promote the picture and keep the alpha.
TEST(IOCodecs, EveryAlphaWriterKeepsTheAlphaOfEveryFormat) {
  for (TIOFileType t : {ioTIFF, ioPCX, ioBMP, ioTGA, ioPSD, ioPNG})
    for (TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie16g, ie32f, ie24RGB, ie48RGB}) {
      // The trace names the file type and pixel format in a failure, which the assertions alone
      // would not tell.
      SCOPED_TRACE(testing::Message() << IEFileTypeName(t) << ", format " << int(pf));
      const TIEDecodedImage img = MakeImage(pf, 13, 7, true);
      const TIEDecodedImage back = Decode(Encode(img, t), t);
      ASSERT_TRUE(back.HasAlpha());
      // Only the alpha is compared, since the picture itself may come back in another format.
      EXPECT_EQ(back.Alpha, img.Alpha);
    }
}
