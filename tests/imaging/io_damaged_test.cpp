// Damaged input: every case gives a clear EIEException, never a crash, a hang or a huge allocation.
#include <string>

#include "fuzz/bomb_seeds.h"
#include "imaging/bitmaps/iebitmap.h"
#include "io_test_util.h"

using namespace iotest;

namespace {

// A good 24 x 16 file of the type, the starting point that the tests then damage. WBMP gets a
// 1-bit picture and the others 24-bit colour; PNG, PSD and ICO also carry alpha.
std::vector<uint8_t> Valid(TIOFileType t) {
  TIEDecodedImage img = MakeImage(t == ioWBMP ? ie1g : ie24RGB, 24, 16, t == ioPNG || t == ioPSD || t == ioICO);
  return Encode(img, t);
}

// Gives "" when the data decodes, else the exception's message, so callers test for failure with
// empty(). An abort comes back as the word "aborted", which lets a test tell it from a real
// refusal. Other exception types are not caught and fail the test that called.
std::string DecodeError(const std::vector<uint8_t>& d, TIOFileType t) {
  TIEDecodedImage img;
  TIOParams p;
  TIEIOProgress prog;
  try {
    TDuvarEzIO::DecodeImage(d.data(), d.size(), t, img, p, prog);
  } catch (const EIEAborted&) {
    return "aborted";
  } catch (const EIEException& e) {
    return e.what();
  }
  return "";
}

// Least significant byte first: 0x7FFFFFFF is stored as FF FF FF 7F. There is no range check, so
// the caller keeps at + 4 within the data; the same goes for the two helpers below.
void Put32LE(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
}
// Most significant byte first: 290000 is 0x00046CD0 and is stored as 00 04 6C D0.
void Put32BE(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (24 - 8 * i));
}
void Put16LE(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}

const TIOFileType kAll[] = {ioJPEG, ioPNG, ioTIFF, ioGIF, ioJP2, ioJ2K, ioBMP, ioICO, ioPCX, ioDCX, ioTGA, ioPXM, ioWBMP, ioPSD};

}  // namespace

TEST(IODamaged, TruncatedFilesFailClearly) {
  for (TIOFileType t : kAll) {
    std::vector<uint8_t> d = Valid(t);
    // Cuts from a single byte up to a file that lacks only its tail, which is 300 bytes for ICO
    // and 40 for the rest. The subtraction is unsigned: for a file shorter than the tail it wraps
    // to a huge number, which the next line skips along with cuts that would remove nothing.
    for (size_t keep : {size_t(1), size_t(8), size_t(30), d.size() / 2, d.size() - (t == ioICO ? 300 : 40)}) {
      if (keep >= d.size()) continue;
      std::vector<uint8_t> cut(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(keep));
      std::string msg = DecodeError(cut, t);
      EXPECT_FALSE(msg.empty()) << IEFileTypeName(t) << " cut to " << keep;
      // An abort would also give a non-empty message, so it has to be ruled out separately.
      EXPECT_EQ(msg.find("aborted"), std::string::npos);
    }
  }
}

TEST(IODamaged, WrongMagicFails) {
  for (TIOFileType t : kAll) {
    if (t == ioTGA || t == ioWBMP) continue;  // no magic of their own
    std::vector<uint8_t> d = Valid(t);
    // XOR with a nonzero value changes a byte whatever it held: the FF D8 that opens a JPEG
    // becomes AA 8D.
    d[0] ^= 0x55;
    d[1] ^= 0x55;
    EXPECT_FALSE(DecodeError(d, t).empty()) << IEFileTypeName(t);
  }
}

// One header field, or a pair, overwritten in a good file. Patch is a plain function pointer, so
// the lambdas in the table cannot capture anything. An empty Expect accepts any message, as long
// as there is one.
struct TSizeCase {
  TIOFileType Type;
  const char* Name;
  void (*Patch)(std::vector<uint8_t>&);
  const char* Expect;  // part of the message
};

// The offsets are those of each format's header: BMP has its data offset at 10, width at 18,
// height at 22 and depth at 28; PCX has its left edge at 4 and its right and bottom edges at 8 and
// 10; PSD has height at 14 and width at 18, big-endian. In pcx_inverted a left edge of 100 lies
// beyond the right edge of a picture 24 wide.
const TSizeCase kSizes[] = {
    {ioBMP, "bmp_huge", [](std::vector<uint8_t>& d) { Put32LE(d, 18, 0x7FFFFFFF); Put32LE(d, 22, 0x7FFFFFFF); }, ""},
    {ioBMP, "bmp_zero", [](std::vector<uint8_t>& d) { Put32LE(d, 18, 0); }, "picture size"},
    {ioBMP, "bmp_wide", [](std::vector<uint8_t>& d) { Put32LE(d, 18, 100000); }, "truncated"},
    {ioBMP, "bmp_offset", [](std::vector<uint8_t>& d) { Put32LE(d, 10, 0xFFFFFFF0); }, ""},
    {ioBMP, "bmp_depth", [](std::vector<uint8_t>& d) { Put16LE(d, 28, 7); }, "bits per pixel"},
    {ioPCX, "pcx_huge", [](std::vector<uint8_t>& d) { Put16LE(d, 8, 0xFFFF); Put16LE(d, 10, 0xFFFF); }, ""},
    {ioPCX, "pcx_inverted", [](std::vector<uint8_t>& d) { Put16LE(d, 4, 100); }, "inverted"},
    {ioTGA, "tga_huge", [](std::vector<uint8_t>& d) { Put16LE(d, 12, 0xFFFF); Put16LE(d, 14, 0xFFFF); }, "truncated"},
    {ioTGA, "tga_zero", [](std::vector<uint8_t>& d) { Put16LE(d, 12, 0); }, "picture size"},
    {ioPSD, "psd_huge", [](std::vector<uint8_t>& d) { Put32BE(d, 14, 290000); Put32BE(d, 18, 290000); }, ""},
    {ioPSD, "psd_zero", [](std::vector<uint8_t>& d) { Put32BE(d, 18, 0); }, "picture size"},
    {ioPSD, "psd_channels", [](std::vector<uint8_t>& d) { Put16LE(d, 12, 0); }, "channels"},
    {ioICO, "ico_offset", [](std::vector<uint8_t>& d) { Put32LE(d, 18, 0x7FFFFFF0); }, "no image"},
    {ioGIF, "gif_huge", [](std::vector<uint8_t>& d) { Put16LE(d, 6, 0xFFFF); Put16LE(d, 8, 0xFFFF); }, ""},
    {ioPNG, "png_huge", [](std::vector<uint8_t>& d) { Put32BE(d, 16, 0x7FFFFF); }, ""},
    {ioJPEG, "jpeg_sof", [](std::vector<uint8_t>& d) {
       // Looks for the baseline frame header FF C0 from just after the two-byte start marker. The
       // height follows the marker, a two-byte length and a precision byte, so it sits at i + 5
       // and i + 6, and it is set to 0. The bound keeps both writes inside the data.
       for (size_t i = 2; i + 9 < d.size(); ++i)
         if (d[i] == 0xFF && d[i + 1] == 0xC0) { d[i + 5] = 0; d[i + 6] = 0; break; }
     }, ""},
};

class IODamagedSizes : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(IODamagedSizes, GiveAClearError) {
  const TSizeCase& c = GetParam();
  std::vector<uint8_t> d = Valid(c.Type);
  c.Patch(d);
  std::string msg = DecodeError(d, c.Type);
  ASSERT_FALSE(msg.empty());
  // Searching for an empty string succeeds at position 0, so for cases without an Expect the
  // assertion above is the real check.
  EXPECT_NE(msg.find(c.Expect), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Table, IODamagedSizes, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<TSizeCase>& i) { return std::string(i.param.Name); });

// The limit is shared state, so it is put back before the message is checked. The picture has 24 x
// 16 = 384 pixels, over the limit of 100; the last decode shows that the same bytes load once the
// old limit is back.
TEST(IODamaged, PixelLimitIsASetting) {
  const int64_t old = IEGetMaxImagePixels();
  EXPECT_GE(old, int64_t(200000000));
  std::vector<uint8_t> d = Valid(ioPNG);
  IESetMaxImagePixels(100);
  std::string msg = DecodeError(d, ioPNG);
  IESetMaxImagePixels(old);
  EXPECT_NE(msg.find("too large"), std::string::npos) << msg;
  EXPECT_TRUE(DecodeError(d, ioPNG).empty());
}

TEST(IODamaged, RandomDamageNeverEscapes) {
  // Flipped bytes anywhere: the decoder either reads a picture or raises EIEException.
  uint32_t seed = 99;
  auto rnd = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (TIOFileType t : kAll) {
    const std::vector<uint8_t> d = Valid(t);
    for (int round = 0; round < 60; ++round) {
      std::vector<uint8_t> m = d;
      const int flips = 1 + int(rnd() % 4);
      // A new value may equal the old one, and two writes may hit the same place, so a round can
      // leave the file intact; success is therefore allowed.
      for (int i = 0; i < flips; ++i) m[rnd() % m.size()] = uint8_t(rnd());
      TIEDecodedImage img;
      TIOParams p;
      TIEIOProgress prog;
      try {
        TDuvarEzIO::DecodeImage(m.data(), m.size(), t, img, p, prog);
        EXPECT_GT(img.Width, 0);
        // A picture that does come back must be consistent: its buffer holds exactly Height rows
        // of RowLen bytes.
        EXPECT_EQ(img.Pixels.size(), img.RowLen * size_t(img.Height));
      } catch (const EIEException&) {
      }
    }
  }
}

// Data that stops before the declared size is a damaged file, never a success padded with grey: a tiny
// file with a huge header fails at once, and the component's target stays as it was.
TEST(IODamaged, JpegAndGifWhoseDataStopsEarlyFail) {
  for (uint16_t side : {uint16_t(24), uint16_t(16000)}) {
    const std::string msg = DecodeError(iebombs::JpegStoppingEarly(Valid(ioJPEG), side, side), ioJPEG);
    EXPECT_NE(msg.find("Damaged JPEG file"), std::string::npos) << msg;
  }
  EXPECT_FALSE(DecodeError(iebombs::GifHugeScreenNoData(), ioGIF).empty());

  // A small filled picture stands in the target before the failing load; its width and the first
  // byte of its last row show afterwards that it was not replaced.
  TIEBitmap target;
  ASSERT_TRUE(target.Allocate(3, 2, ie24RGB));
  target.Fill(TRGBA{9, 8, 7, 255});
  TDuvarEzIO io(&target);
  const std::vector<uint8_t> d = iebombs::JpegStoppingEarly(Valid(ioJPEG), 16000, 16000);
  EXPECT_THROW(io.LoadFromBuffer(d.data(), int64_t(d.size()), ioJPEG), EIEException);
  EXPECT_EQ(target.Width(), 3);
  EXPECT_EQ(static_cast<uint8_t*>(target.GetScanLine(1))[0], 9);
}

// Headers that promise far more than the data holds are refused before the decoder allocates from them:
// a PNG of 2147483647 x 1, a PSD whose run-length rows are too short for their width, a JPEG 2000 stream
// of 65280 empty tiles.
TEST(IODamaged, TinyFilesWithHugeHeadersAreRefusedAtOnce) {
  const struct {
    TIOFileType type;
    std::vector<uint8_t> data;
  } cases[] = {{ioPNG, iebombs::PngHugeRow(Valid(ioPNG))},
               {ioPSD, iebombs::PsdShortRows()},
               {ioJ2K, iebombs::Jpeg2000ManyTiles(Valid(ioJ2K))},
               {ioJP2, iebombs::Jpeg2000ManyTiles(Valid(ioJP2))},
               {ioJ2K, iebombs::Jpeg2000ManyLayers(Valid(ioJ2K))},
               {ioJP2, iebombs::Jpeg2000ManyLayers(Valid(ioJP2))}};
  for (const auto& c : cases) {
    const std::string msg = DecodeError(c.data, c.type);
    EXPECT_FALSE(msg.empty()) << IEFileTypeName(c.type);
    EXPECT_EQ(msg.find("aborted"), std::string::npos);
  }
  // These two also check the reason given, so that a refusal for some unrelated cause does not
  // pass.
  EXPECT_NE(DecodeError(iebombs::Jpeg2000ManyTiles(Valid(ioJ2K)), ioJ2K).find("tiles"), std::string::npos);
  EXPECT_NE(DecodeError(iebombs::PsdShortRows(), ioPSD).find("row"), std::string::npos);
}

// A JPEG 2000 stream of a small picture declaring 63998 quality layers (two million decoding steps) is
// refused; one declaring a few layers decodes the layers it has (its writer put all in one).
TEST(IODamaged, Jpeg2000LayersBeyondTheDataAreRefused) {
  for (TIOFileType t : {ioJ2K, ioJP2}) {
    const std::vector<uint8_t> valid = Valid(t);
    const std::string msg = DecodeError(iebombs::Jpeg2000ManyLayers(valid), t);
    EXPECT_NE(msg.find("63998 quality layers"), std::string::npos) << IEFileTypeName(t) << ": " << msg;
    TIEDecodedImage want;
    TIOParams p;
    TIEIOProgress prog;
    TDuvarEzIO::DecodeImage(valid.data(), valid.size(), t, want, p, prog);
    std::vector<uint8_t> d = valid;
    // Marker FF 52 opens the coding style segment. After the marker come a two-byte length, a
    // style byte and a progression byte, so the layer count is at cod + 6. With 40 declared there,
    // the pixels must equal those of the untouched file.
    const size_t cod = iebombs::FindMarker(d, 0x52, 0);
    ASSERT_NE(cod, 0u);
    iebombs::PutBE16(d, cod + 6, 40);
    TIEDecodedImage got;
    TDuvarEzIO::DecodeImage(d.data(), d.size(), t, got, p, prog);
    EXPECT_EQ(got.Pixels, want.Pixels) << IEFileTypeName(t);
  }
}

// An 8-bit PCX cut within or before its trailing palette is truncated like any other file.
TEST(IODamaged, PcxCutBeforeItsPaletteFails) {
  const std::vector<uint8_t> d = Encode(MakeImage(ie8p, 24, 16, false), ioPCX);
  // The palette is 256 x 3 = 768 bytes behind a 0x0C byte, 769 in all. The cuts below take its
  // last byte, part of it, all of it with the 0x0C, and one byte of picture data more.
  ASSERT_EQ(d[d.size() - 769], 0x0C);
  EXPECT_TRUE(DecodeError(d, ioPCX).empty());
  for (size_t cut : {size_t(1), size_t(300), size_t(769), size_t(770)}) {
    const std::vector<uint8_t> c(d.begin(), d.end() - std::ptrdiff_t(cut));
    EXPECT_NE(DecodeError(c, ioPCX).find("Damaged PCX file"), std::string::npos) << cut;
  }
}
