// What the TIFF reader and writer take for a failure: errno that the caller's code left behind is none, a
// valid file the reader does not handle is unsupported, not damaged, and a damaged file is damaged whatever
// words of a shortage its reports hold.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io_test_util.h"
#include "imaging/io/duvarezio.h"
#include "platform/core/Streams.h"
#include "platform/system/System.h"

namespace {

// Checks what verdict the TIFF reader and writer reach when something looks like a failure. The
// errno tests plant ENOMEM from a progress handler or a stream and demand the same result as an
// undisturbed run. The other file tests build a TIFF with libtiff in the temporary folder, take
// its bytes into memory, delete it and load it through TDuvarEzIO: it must give the expected
// pixels, or raise an error whose message starts with the unsupported or the damaged prefix. Those
// prefixes are therefore part of what the reader promises. A last test sends resolutions through a
// save and a load.
struct TErrnoCase {
  const char* Name;
  TIEPixelFormat Format;
  TIOTIFFCompression Compression;
};

class TiffErrno : public ::testing::TestWithParam<TErrnoCase> {};

// A memory stream whose writes succeed and leave errno at ENOMEM, as one that tried a large block first may.
class TErrnoStream : public TMemoryStream {
 public:
  // errno is set after the inherited write, so nothing in that call can overwrite it, and the
  // count returned still reports success.
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t n = TMemoryStream::Write(Buffer, Count);
    errno = ENOMEM;
    return n;
  }
};

// A progress handler that tried a large block, was refused and did without it leaves errno at ENOMEM.
void LeaveNoMemory(TObject*, int) { errno = ENOMEM; }

// An undisturbed save gives the reference bytes; the disturbed saves must match them exactly,
// which relies on the writer giving the same bytes for the same picture and parameters.
TEST_P(TiffErrno, LeftAtNoMemoryByTheCallersHandlerOrStreamFailsNoSaveOrLoad) {
  const TErrnoCase& c = GetParam();
  TIEBitmap b;
  iotest::FillPattern(b, c.Format, false, 300, 400);
  TDuvarEzIO io(&b);
  io.Params().TIFF_Compression = c.Compression;
  TMemoryStream plain;
  ASSERT_TRUE(io.SaveToStream(plain, ioTIFF));
  const std::vector<uint8_t> file(plain.Memory(), plain.Memory() + plain.Size());

  io.OnProgress = LeaveNoMemory;
  TMemoryStream handled;
  TErrnoStream stream;
  EXPECT_NO_THROW(EXPECT_TRUE(io.SaveToStream(handled, ioTIFF)));
  // The handler is taken off again so that the next save meets ENOMEM from the stream alone, and a
  // failure points to one source.
  io.OnProgress = nullptr;
  EXPECT_NO_THROW(EXPECT_TRUE(io.SaveToStream(stream, ioTIFF)));
  EXPECT_EQ(std::vector<uint8_t>(handled.Memory(), handled.Memory() + handled.Size()), file);
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), file);

  TIEBitmap normal, handledLoad;
  TDuvarEzIO normalIo(&normal), handledIo(&handledLoad);
  // The reference picture is loaded from the file, not taken from b, because JPEG compression does
  // not give back the exact pixels.
  ASSERT_TRUE(normalIo.LoadFromBuffer(file.data(), int64_t(file.size()), ioTIFF));
  int reports = 0;
  handledIo.OnProgress = [&](TObject* o, int p) {
    ++reports;
    LeaveNoMemory(o, p);
  };
  EXPECT_NO_THROW(EXPECT_TRUE(handledIo.LoadFromBuffer(file.data(), int64_t(file.size()), ioTIFF)));
  // Shows that the handler really ran during the load. A single report might come after the last
  // read, when a leftover errno could no longer disturb anything.
  EXPECT_GE(reports, 2);
  ASSERT_EQ(handledLoad.PixelFormat(), normal.PixelFormat());
  const size_t bytes = IEPackedRowLen(normal.Width(), normal.PixelFormat());  // not the padding
  for (int y = 0; y < normal.Height(); ++y)
    EXPECT_EQ(0, std::memcmp(handledLoad.GetScanLine(y), normal.GetScanLine(y), bytes)) << y;
}

// G4 is a bilevel coding, so its case uses the 1-bit format.
INSTANTIATE_TEST_SUITE_P(Saves, TiffErrno,
                         ::testing::Values(TErrnoCase{"Lzw", ie24RGB, ioTIFF_LZW},
                                           TErrnoCase{"Uncompressed", ie24RGB, ioTIFF_UNCOMPRESSED},
                                           TErrnoCase{"PackBits", ie24RGB, ioTIFF_PACKBITS},
                                           TErrnoCase{"Zip", ie24RGB, ioTIFF_ZIP},
                                           TErrnoCase{"Jpeg", ie24RGB, ioTIFF_JPEG},
                                           TErrnoCase{"G4", ie1g, ioTIFF_G4FAX},
                                           TErrnoCase{"CmykLzw", ieCMYK, ioTIFF_LZW}),
                         [](const ::testing::TestParamInfo<TErrnoCase>& i) { return std::string(i.param.Name); });

// A CMYK file as other programs write it, made with libtiff: Bits bits per sample, with an alpha sample
// when Alpha; ink (x, y, c) is Ink(x, y, c) scaled to the depth.
constexpr int kW = 7, kH = 5;
// The sum is cut to 16 bits and may wrap: (6, 4, 4) gives 86259, stored as 20723. Ink (0, 0, 0) is
// 255, whose high byte is 0 while rounding to 8 bits would give 1, so the test can tell the two
// conversions apart.
uint16_t Ink16(int x, int y, int c) { return static_cast<uint16_t>(x * 9000 + y * 5000 + c * 3001 + 255); }

// Bits may be 16 or 8; any other value is packed as 4. The random part of the name keeps test
// processes that run side by side from sharing a file. An empty result means that the file could
// not be created.
std::vector<uint8_t> CmykFile(int Bits, bool Alpha) {
  const std::string name = GetTempFolder() + "tiffcmyk-" + RandomHex8() + ".tif";
  TIFF* t = TIFFOpen(name.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  const uint16_t spp = Alpha ? 5 : 4;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kW));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kH));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(Bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
  if (Alpha) {
    uint16_t es = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &es);
  }
  // Sized for 16-bit samples; at lower depths only the front of the buffer is filled, and libtiff
  // takes just the length of a scanline from it.
  std::vector<uint8_t> row(size_t(kW) * spp * 2);
  for (int y = 0; y < kH; ++y) {
    // The 4-bit branch merges half bytes with OR, so what the previous row left must be cleared
    // first.
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < spp; ++c) {
        const uint16_t v = Ink16(x, y, c);
        // Index of the sample within the row. At 4 bits, ink (1, 0, 0) is 9255, or 0x2427: its top
        // digit 2 goes to sample 4, the high half of byte 2, which becomes 0x20.
        const size_t i = size_t(x) * spp + size_t(c);
        if (Bits == 16) std::memcpy(&row[2 * i], &v, 2);
        else if (Bits == 8) row[i] = uint8_t(v >> 8);
        else row[i / 2] |= uint8_t((v >> 12) << (i % 2 ? 0 : 4));  // 4 bits
      }
    EXPECT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
  }
  TIFFClose(t);
  TMemoryStream f;
  f.LoadFromFile(name);
  std::remove(name.c_str());
  return std::vector<uint8_t>(f.Memory(), f.Memory() + f.Size());
}

TEST(TiffCmyk, SixteenBitInksAreReadToTheirHighBytes) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
    const std::vector<uint8_t> file = CmykFile(16, alpha);
    TIEBitmap b;
    TDuvarEzIO io(&b);
    // The checks below read rows as four ink bytes a pixel, so the picture has to stay in CMYK.
    io.SetNativePixelFormat(true);
    ASSERT_NO_THROW(ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioTIFF)));
    ASSERT_EQ(b.PixelFormat(), ieCMYK);
    ASSERT_EQ(b.Width(), kW);
    ASSERT_EQ(b.Height(), kH);
    // The parameters report the depth of the file, although the bitmap holds 8 bits an ink.
    EXPECT_EQ(io.Params().BitsPerSample, 16);
    EXPECT_EQ(b.HasAlphaChannel(), alpha);
    // The bitmap holds inks inverted and alpha as it is: ink (1, 0, 0) is 9255, high byte 36, and
    // is expected as 219, while the alpha at (0, 0) is 12259 and expected as 47.
    for (int y = 0; y < kH; ++y) {
      const auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
      for (int x = 0; x < kW; ++x) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(r[4 * x + c], 255 - (Ink16(x, y, c) >> 8)) << x << "," << y << "," << c;
        if (alpha) {
          EXPECT_EQ(static_cast<const uint8_t*>(b.AlphaChannel()->GetScanLine(y))[x], Ink16(x, y, 4) >> 8) << x << "," << y;
        }
      }
    }
  }
}

// Loading File raises with a message that starts with Verdict, and the picture loaded into stays as it was.
void ExpectRefused(const std::vector<uint8_t>& File, const std::string& Verdict) {
  TIEBitmap b;
  // The 3 x 2 size differs from that of the files loaded here, so a refused load that had already
  // resized the bitmap would show in the checks at the end.
  iotest::FillPattern(b, ie24RGB, false, 3, 2);
  TDuvarEzIO io(&b);
  try {
    io.LoadFromBuffer(File.data(), int64_t(File.size()), ioTIFF);
    ADD_FAILURE() << "the file was read";
  } catch (const std::exception& e) {
    // Searching backwards from position 0 can match only at the very start, so the result is 0
    // exactly when the message begins with Verdict.
    EXPECT_EQ(std::string(e.what()).rfind(Verdict, 0), 0u) << e.what();
  }
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
}

TEST(TiffCmyk, AValidLayoutTheReaderDoesNotHandleIsUnsupportedNotDamaged) {
  ExpectRefused(CmykFile(4, false), "Unsupported TIFF file: ");
}

// A file of a layout that libtiff writes as asked: Bits-bit samples of Format, Samples per pixel (those past
// the colour ones extra), planar or interleaved. The pixels are a ramp; only the reader's verdict matters.
struct TLayout {
  const char* Name;
  uint16_t Photometric, Bits, Samples, Format, Planar;
};

// Writes each plane, or the whole interleaved picture, as one uncompressed strip and returns the
// file's bytes, or nothing if the file could not be created.
std::vector<uint8_t> LayoutFile(const TLayout& l) {
  const std::string name = GetTempFolder() + "tifflayout-" + RandomHex8() + ".tif";
  TIFF* t = TIFFOpen(name.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  const int colour = l.Photometric == PHOTOMETRIC_RGB ? 3 : l.Photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kW));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kH));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.Samples);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.Format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.Photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.Planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // One strip covers the full height, which is what lets the loop below use the strip number as
  // the plane number.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(kH));
  // libtiff needs one entry for each extra sample: a grey layout of 20 samples declares 19 of
  // them.
  if (l.Samples > colour) {
    std::vector<uint16_t> es(size_t(l.Samples - colour), EXTRASAMPLE_UNSPECIFIED);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(es.size()), es.data());
  }
  const bool planar = l.Planar == PLANARCONFIG_SEPARATE;
  // Rounded up to whole bytes for each row: 12-bit grey takes 7 * 12 = 84 bits, so 11 bytes a row
  // and 55 for the strip.
  const size_t rowBytes = (size_t(kW) * (planar ? 1 : l.Samples) * l.Bits + 7) / 8;
  std::vector<uint8_t> strip(rowBytes * kH);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = uint8_t(i * 37 + 11);
  for (uint32_t s = 0; s < (planar ? l.Samples : 1u); ++s)
    EXPECT_EQ(TIFFWriteEncodedStrip(t, s, strip.data(), tmsize_t(strip.size())), tmsize_t(strip.size())) << s;
  TIFFClose(t);
  TMemoryStream f;
  f.LoadFromFile(name);
  std::remove(name.c_str());
  return std::vector<uint8_t>(f.Memory(), f.Memory() + f.Size());
}

class TiffLayouts : public ::testing::TestWithParam<TLayout> {};

// Either outcome passes, a picture of the right width or an EIEException with the unsupported
// prefix. An exception of another type is not caught here, and gtest reports it as a failure.
TEST_P(TiffLayouts, AValidLayoutIsReadOrUnsupportedNeverDamaged) {
  const std::vector<uint8_t> file = LayoutFile(GetParam());
  ASSERT_FALSE(file.empty());
  TIEBitmap b;
  TDuvarEzIO io(&b);
  try {
    io.LoadFromBuffer(file.data(), int64_t(file.size()), ioTIFF);
    EXPECT_EQ(b.Width(), kW);
  } catch (const EIEException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unsupported TIFF file: ", 0), 0u) << e.what();
  }
}

constexpr uint16_t kUInt = SAMPLEFORMAT_UINT, kInt = SAMPLEFORMAT_INT, kFloat = SAMPLEFORMAT_IEEEFP;
constexpr uint16_t kContig = PLANARCONFIG_CONTIG, kSeparate = PLANARCONFIG_SEPARATE;
// The table does not say which layouts are read and which are refused, so an entry stays valid
// when the reader learns to handle its layout.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffLayouts,
    ::testing::Values(TLayout{"Grey64Float", PHOTOMETRIC_MINISBLACK, 64, 1, kFloat, kContig},
                      TLayout{"Grey64UInt", PHOTOMETRIC_MINISBLACK, 64, 1, kUInt, kContig},
                      TLayout{"Grey16Float", PHOTOMETRIC_MINISBLACK, 16, 1, kFloat, kContig},
                      TLayout{"Grey24Float", PHOTOMETRIC_MINISBLACK, 24, 1, kFloat, kContig},
                      TLayout{"Grey32UInt", PHOTOMETRIC_MINISBLACK, 32, 1, kUInt, kContig},
                      TLayout{"Grey16Int", PHOTOMETRIC_MINISBLACK, 16, 1, kInt, kContig},
                      TLayout{"Grey8Int", PHOTOMETRIC_MINISBLACK, 8, 1, kInt, kContig},
                      TLayout{"Grey12", PHOTOMETRIC_MINISBLACK, 12, 1, kUInt, kContig},
                      TLayout{"GreyTwentySamples", PHOTOMETRIC_MINISBLACK, 8, 20, kUInt, kContig},
                      TLayout{"GreyTwentyPlanes", PHOTOMETRIC_MINISBLACK, 8, 20, kUInt, kSeparate},
                      TLayout{"Rgb32Float", PHOTOMETRIC_RGB, 32, 3, kFloat, kContig},
                      TLayout{"Rgb64Float", PHOTOMETRIC_RGB, 64, 3, kFloat, kContig},
                      TLayout{"Rgb16Float", PHOTOMETRIC_RGB, 16, 3, kFloat, kContig},
                      TLayout{"Rgb32UInt", PHOTOMETRIC_RGB, 32, 3, kUInt, kContig},
                      TLayout{"Rgb4", PHOTOMETRIC_RGB, 4, 3, kUInt, kContig},
                      TLayout{"Rgb4Planes", PHOTOMETRIC_RGB, 4, 3, kUInt, kSeparate},
                      TLayout{"Rgb2", PHOTOMETRIC_RGB, 2, 3, kUInt, kContig},
                      TLayout{"Rgb8Int", PHOTOMETRIC_RGB, 8, 3, kInt, kContig},
                      TLayout{"Rgb16Planes", PHOTOMETRIC_RGB, 16, 3, kUInt, kSeparate},
                      TLayout{"Palette16", PHOTOMETRIC_PALETTE, 16, 1, kUInt, kContig},
                      TLayout{"Cmyk32", PHOTOMETRIC_SEPARATED, 32, 4, kUInt, kContig},
                      TLayout{"Cmyk16Planes", PHOTOMETRIC_SEPARATED, 16, 4, kUInt, kSeparate},
                      TLayout{"Cmyk8Float", PHOTOMETRIC_SEPARATED, 32, 4, kFloat, kContig},
                      TLayout{"Lab16", PHOTOMETRIC_CIELAB, 16, 3, kUInt, kContig},
                      TLayout{"Lab8Planes", PHOTOMETRIC_CIELAB, 8, 3, kUInt, kSeparate},
                      TLayout{"Lab8Float", PHOTOMETRIC_CIELAB, 32, 3, kFloat, kContig},
                      TLayout{"Mask1", PHOTOMETRIC_MASK, 1, 1, kUInt, kContig},
                      TLayout{"Ycbcr8", PHOTOMETRIC_YCBCR, 8, 3, kUInt, kContig}),
    [](const ::testing::TestParamInfo<TLayout>& i) { return std::string(i.param.Name); });

// A 16 x 16 file that libtiff writes with Set's tags, then with the value of each tag of Patch (a LONG that
// fits its entry) replaced; Bytes is the strip or tile, written as it is (the file is little-endian).
std::vector<uint8_t> PatchedFile(const std::function<void(TIFF*)>& Set, const std::vector<uint8_t>& Bytes,
                                 const std::vector<std::pair<uint16_t, uint32_t>>& Patch) {
  const std::string name = GetTempFolder() + "tiffwords-" + RandomHex8() + ".tif";
  TIFF* t = TIFFOpen(name.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(16));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(16));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Set runs before the question whether the file is tiled, because the tile tags it may set
  // decide the answer and so which raw write is used.
  Set(t);
  const bool tiled = TIFFIsTiled(t);
  // The raw calls skip the codec, so Bytes reaches the file unencoded even though the tags name a
  // compression. The casts are there because libtiff takes a non-const pointer.
  EXPECT_GT(tiled ? TIFFWriteRawTile(t, 0, const_cast<uint8_t*>(Bytes.data()), tmsize_t(Bytes.size()))
                  : TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(Bytes.data()), tmsize_t(Bytes.size())), 0);
  TIFFClose(t);
  TMemoryStream f;
  f.LoadFromFile(name);
  std::remove(name.c_str());
  std::vector<uint8_t> file(f.Memory(), f.Memory() + f.Size());
  uint32_t ifd = 0;
  uint16_t entries = 0;
  // Bytes 4 to 7 of the header hold the offset of the directory, which starts with a 2-byte count
  // of entries.
  std::memcpy(&ifd, &file[4], 4);
  std::memcpy(&entries, &file[ifd], 2);
  for (const auto& [tag, value] : Patch) {
    bool found = false;
    for (uint16_t i = 0; i < entries; ++i) {
      // Entries are 12 bytes long and follow the count: tag (2), type (2), number of values (4),
      // value (4). Entry 2 thus starts 26 bytes into the directory.
      uint8_t* e = &file[ifd + 2 + 12 * size_t(i)];
      if (e[0] != (tag & 0xFF) || e[1] != tag >> 8) continue;
      // The entry may have been written as a SHORT for a small value such as 16, so type and count
      // are rewritten too; a single LONG fits into the entry itself and needs no offset.
      const uint16_t type = TIFF_LONG;
      const uint32_t count = 1;
      std::memcpy(e + 2, &type, 2);
      std::memcpy(e + 4, &count, 4);
      std::memcpy(e + 8, &value, 4);
      found = true;
    }
    // A patch whose tag is absent would leave the file unchanged, and the test would then examine
    // something other than what it claims.
    EXPECT_TRUE(found) << tag;
  }
  return file;
}

// A damaged file whose reports hold words of a shortage.
struct TWordsCase {
  // Make is a plain function pointer, so the lambdas in the table must not capture anything. The
  // file is built only when its test runs.
  const char* Name;
  std::vector<uint8_t> (*Make)();
};

// gtest finds this function through the argument's type and prints the case by name instead of
// dumping its bytes.
void PrintTo(const TWordsCase& c, std::ostream* os) { *os << c.Name; }

class TiffShortageWords : public ::testing::TestWithParam<TWordsCase> {};

TEST_P(TiffShortageWords, OfADamagedFileDoNotMakeItAShortage) {
  const std::vector<uint8_t> file = GetParam().Make();
  ASSERT_FALSE(file.empty());
  ExpectRefused(file, "Damaged TIFF file: ");
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiffShortageWords,
    ::testing::Values(
        // Tiles so large that their size as RGB overflows: libtiff says "No space for tile buffer".
        TWordsCase{"TileTooLargeToSize",
                   [] {
                     return PatchedFile(
                         [](TIFF* t) {
                           TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
                           TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
                           // Tiles of 16 x 16 let libtiff write the file normally; the patch then
                           // claims a side of 2^31. At three bytes a pixel such a tile would take
                           // 3 * 2^62 bytes, more than a signed 64-bit size can hold.
                           TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(16));
                           TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(16));
                         },
                         std::vector<uint8_t>(64, 0), {{TIFFTAG_TILEWIDTH, 1u << 31}, {TIFFTAG_TILELENGTH, 1u << 31}});
                   }},
        // Text tags that speak of a shortage, and a strip that does not decode.
        TWordsCase{"TextOfAShortage", [] {
                     return PatchedFile(
                         [](TIFF* t) {
                           // With all bits set, the first 9-bit LZW code is 511, which no table
                           // entry defines at that point. The patch list is empty because the
                           // damage lies in the strip alone.
                           TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                           TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
                           const char* words = "Out of memory: not enough memory, failed to allocate, no space";
                           for (ttag_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_DOCUMENTNAME, TIFFTAG_SOFTWARE,
                                              TIFFTAG_ARTIST, TIFFTAG_PAGENAME})
                             TIFFSetField(t, tag, words);
                         },
                         std::vector<uint8_t>(64, 0xFF), {});
                   }}),
    [](const ::testing::TestParamInfo<TWordsCase>& i) { return std::string(i.param.Name); });

// Every resolution the writer takes is read back as written.
TEST(TiffResolution, EveryResolutionWrittenIsReadBack) {
  for (const int32_t dpi : {1, 72, 999999, 1000000, 16000000}) {
    TIEBitmap b;
    iotest::FillPattern(b, ie24RGB, false, 4, 3);
    TDuvarEzIO io(&b);
    io.Params().DpiX = dpi;
    // Differs from DpiX for all values but 1, so mixed-up axes would show: 72 goes with 37, and
    // 16000000 with 8000001. These numbers stay below 2^24, up to which a float, the type libtiff
    // uses for resolutions, holds whole numbers exactly.
    io.Params().DpiY = dpi / 2 + 1;
    TMemoryStream s;
    ASSERT_TRUE(io.SaveToStream(s, ioTIFF));
    TIEBitmap r;
    TDuvarEzIO in(&r);
    // 5 is none of the values written, so a load that left the parameters untouched would fail the
    // checks.
    in.Params().DpiX = in.Params().DpiY = 5;
    ASSERT_TRUE(in.LoadFromBuffer(s.Memory(), s.Size(), ioTIFF));
    EXPECT_EQ(in.Params().DpiX, dpi);
    EXPECT_EQ(in.Params().DpiY, dpi / 2 + 1);
  }
}

}  // namespace
