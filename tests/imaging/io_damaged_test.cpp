// Damaged input: every case gives a clear EIEException, never a crash, a hang or a huge allocation.
#include <string>

#include "imaging/bitmaps/iebitmap.h"
#include "io_test_util.h"

using namespace iotest;

namespace {

std::vector<uint8_t> Valid(TIOFileType t) {
  TIEDecodedImage img = MakeImage(t == ioWBMP ? ie1g : ie24RGB, 24, 16, t == ioPNG || t == ioPSD || t == ioICO);
  return Encode(img, t);
}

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

void Put32LE(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
}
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
    for (size_t keep : {size_t(1), size_t(8), size_t(30), d.size() / 2, d.size() - (t == ioICO ? 300 : 40)}) {
      if (keep >= d.size()) continue;
      std::vector<uint8_t> cut(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(keep));
      std::string msg = DecodeError(cut, t);
      EXPECT_FALSE(msg.empty()) << IEFileTypeName(t) << " cut to " << keep;
      EXPECT_EQ(msg.find("aborted"), std::string::npos);
    }
  }
}

TEST(IODamaged, WrongMagicFails) {
  for (TIOFileType t : kAll) {
    if (t == ioTGA || t == ioWBMP) continue;  // no magic of their own
    std::vector<uint8_t> d = Valid(t);
    d[0] ^= 0x55;
    d[1] ^= 0x55;
    EXPECT_FALSE(DecodeError(d, t).empty()) << IEFileTypeName(t);
  }
}

struct TSizeCase {
  TIOFileType Type;
  const char* Name;
  void (*Patch)(std::vector<uint8_t>&);
  const char* Expect;  // part of the message
};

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
  EXPECT_NE(msg.find(c.Expect), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Table, IODamagedSizes, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<TSizeCase>& i) { return std::string(i.param.Name); });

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
      for (int i = 0; i < flips; ++i) m[rnd() % m.size()] = uint8_t(rnd());
      TIEDecodedImage img;
      TIOParams p;
      TIEIOProgress prog;
      try {
        TDuvarEzIO::DecodeImage(m.data(), m.size(), t, img, p, prog);
        EXPECT_GT(img.Width, 0);
        EXPECT_EQ(img.Pixels.size(), img.RowLen * size_t(img.Height));
      } catch (const EIEException&) {
      }
    }
  }
}

namespace {
// A valid JPEG whose scan data stops after a few bytes with an end-of-image marker; with Huge the frame
// header claims 16000 x 16000.
std::vector<uint8_t> JpegStoppingEarly(bool Huge) {
  std::vector<uint8_t> d = Valid(ioJPEG);
  size_t sos = 0;
  for (size_t i = 2; i + 3 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == 0xDA) {
      sos = i;
      break;
    }
  EXPECT_GT(sos, 0u);
  const size_t scan = sos + 2 + ((size_t(d[sos + 2]) << 8) | d[sos + 3]);
  d.resize(scan + 4);
  d.push_back(0xFF);
  d.push_back(0xD9);
  if (Huge)
    for (size_t i = 2; i + 9 < d.size(); ++i)
      if (d[i] == 0xFF && d[i + 1] == 0xC0) {
        d[i + 5] = 16000 >> 8, d[i + 6] = 16000 & 0xFF, d[i + 7] = 16000 >> 8, d[i + 8] = 16000 & 0xFF;
        break;
      }
  return d;
}

// A GIF whose logical screen is 16000 x 16000 and whose one frame has no data.
std::vector<uint8_t> GifHugeScreenNoData() {
  std::vector<uint8_t> d = {'G', 'I', 'F', '8', '9', 'a', 0x80, 0x3E, 0x80, 0x3E, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  const uint8_t desc[] = {0x2C, 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 0, 8, 0x3B};
  d.insert(d.end(), std::begin(desc), std::end(desc));
  d.resize(100, 0);
  return d;
}
}  // namespace

// Data that stops before the declared size is a damaged file, never a success padded with grey: a tiny
// file with a huge header fails at once, and the component's target stays as it was.
TEST(IODamaged, JpegAndGifWhoseDataStopsEarlyFail) {
  for (bool huge : {false, true}) {
    const std::string msg = DecodeError(JpegStoppingEarly(huge), ioJPEG);
    EXPECT_NE(msg.find("Damaged JPEG file"), std::string::npos) << msg;
  }
  EXPECT_FALSE(DecodeError(GifHugeScreenNoData(), ioGIF).empty());

  TIEBitmap target;
  ASSERT_TRUE(target.Allocate(3, 2, ie24RGB));
  target.Fill(TRGBA{9, 8, 7, 255});
  TDuvarEzIO io(&target);
  const std::vector<uint8_t> d = JpegStoppingEarly(true);
  EXPECT_THROW(io.LoadFromBuffer(d.data(), int64_t(d.size()), ioJPEG), EIEException);
  EXPECT_EQ(target.Width(), 3);
  EXPECT_EQ(static_cast<uint8_t*>(target.GetScanLine(1))[0], 9);
}
