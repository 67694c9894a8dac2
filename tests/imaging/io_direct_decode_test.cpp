// JPEG and PNG files are decoded straight into the picture that replaces the target: the pixels are the
// codec's own, for every kind of target storage, and a damaged file leaves the target as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "io_test_util.h"

using namespace iotest;

namespace {

struct TDirectCase {
  const char* Name;
  TIOFileType Type;
  TIEPixelFormat Format;
  bool Alpha;
  bool Interlaced;
};

struct TStorage {
  const char* Name;
  TIELocation Location;
  int64_t MinFileSize;
};

// MinFileSize is at one extreme or the other, the largest value for memory and 0 for the other
// two, so the size of the test picture does not sway where it is stored.
const TStorage kStorages[] = {{"Memory", ieMemory, INT64_MAX}, {"TemporaryFile", ieFile, 0}, {"PlatformBitmap", ieTBitmap, 0}};

class DirectDecode : public ::testing::TestWithParam<TDirectCase> {};

// Encodes one picture, decodes it on its own for reference, then loads the same bytes into a
// target of each storage kind and compares rows and alpha. The reference is the decoded file and
// not the source picture, because JPEG does not keep the pixels exactly.
TEST_P(DirectDecode, GivesTheCodecsPixelsInEveryStorage) {
  const TDirectCase& c = GetParam();
  TIOParams p;
  p.PNG_Interlaced = c.Interlaced;
  p.JPEG_ColorSpace = c.Format == ie8g ? ioJPEG_GRAYLEV : ioJPEG_YCbCr;
  // Neither 53 nor 37 is a multiple of 8, so 1-bit rows end inside a byte and JPEG blocks run over
  // the right and bottom edges.
  const std::vector<uint8_t> file = Encode(MakeImage(c.Format, 53, 37, c.Alpha), c.Type, p);
  const TIEDecodedImage want = Decode(file, c.Type);
  ASSERT_FALSE(want.Empty());
  for (const TStorage& s : kStorages) {
    SCOPED_TRACE(s.Name);
    TIEBitmap target;
    target.SetLocation(s.Location);
    target.SetMinFileSize(s.MinFileSize);
    // The target already holds a picture of another size, so the load has to replace it and cannot
    // just fill it.
    target.Allocate(4, 3, ie24RGB);
    TDuvarEzIO io(&target);
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), c.Type));
    ASSERT_EQ(target.Width(), want.Width);
    ASSERT_EQ(target.Height(), want.Height);
    ASSERT_EQ(target.PixelFormat(), want.PixelFormat);
    for (int32_t y = 0; y < want.Height; ++y)
      ASSERT_EQ(0, std::memcmp(target.GetScanLine(y), want.Row(y), want.RowLen)) << "row " << y;
    // Checked before the alpha rows, so that the target's alpha channel is read only when it has
    // one.
    ASSERT_EQ(target.HasAlphaChannel(), want.HasAlpha());
    if (want.HasAlpha()) {
      for (int32_t y = 0; y < want.Height; ++y)
        ASSERT_EQ(0, std::memcmp(target.AlphaChannel()->GetScanLine(y), want.AlphaRow(y), size_t(want.Width)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DirectDecode,
                         ::testing::Values(TDirectCase{"JpegColour", ioJPEG, ie24RGB, false, false},
                                           TDirectCase{"JpegGrey", ioJPEG, ie8g, false, false},
                                           TDirectCase{"PngColour", ioPNG, ie24RGB, false, false},
                                           TDirectCase{"PngColourAlpha", ioPNG, ie24RGB, true, false},
                                           TDirectCase{"PngInterlaced", ioPNG, ie24RGB, false, true},
                                           TDirectCase{"PngPalette", ioPNG, ie8p, false, false},
                                           TDirectCase{"PngBlackWhite", ioPNG, ie1g, false, false}),
                         [](const ::testing::TestParamInfo<TDirectCase>& i) { return std::string(i.param.Name); });

// A plain test can share the name DirectDecode, since the parameterized ones are registered as
// Files/DirectDecode.
TEST(DirectDecode, ADamagedJpegLeavesTheTargetAsItWas) {
  std::vector<uint8_t> file = Encode(MakeImage(ie24RGB, 64, 48, false), ioJPEG);
  // The first two thirds stay intact, so the file begins like a good one and its data runs out
  // later.
  file.resize(file.size() * 2 / 3);
  TIEBitmap target;
  target.Allocate(5, 4, ie24RGB);
  // A row of 5 pixels at 3 bytes is 15 bytes; the check at the end reads byte 14, the last one
  // written here.
  for (int y = 0; y < 4; ++y) std::memset(target.GetScanLine(y), 0x3C, 15);
  TDuvarEzIO io(&target);
  EXPECT_THROW(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioJPEG), EIEException);
  ASSERT_EQ(target.Width(), 5);
  ASSERT_EQ(target.Height(), 4);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(static_cast<uint8_t*>(target.GetScanLine(y))[14], 0x3C);
}

}  // namespace
