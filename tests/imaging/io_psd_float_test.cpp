// PSD documents with 32-bit float channels: samples become integers with NaN read as 0 and the
// infinities limited to the range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/io/ieimage.h"
#include "imaging/io/ioparams.h"

namespace {

// Builds small PSD documents in memory and decodes them straight from the bytes, with no file
// involved. Be16 and Be32 append header fields and sample bits high byte first, FloatPsd assembles
// the document from them, and both tests feed it the same samples. Each then compares every
// channel of the decoded row with one expected list.
void Be16(std::vector<uint8_t>& d, uint16_t v) {
  d.push_back(uint8_t(v >> 8));
  d.push_back(uint8_t(v));
}
void Be32(std::vector<uint8_t>& d, uint32_t v) {
  Be16(d, uint16_t(v >> 16));
  Be16(d, uint16_t(v));
}

// An uncompressed one-row document of the colour mode whose every channel holds the samples.
std::vector<uint8_t> FloatPsd(uint16_t mode, uint16_t channels, const std::vector<float>& samples) {
  std::vector<uint8_t> d{'8', 'B', 'P', 'S'};
  Be16(d, 1);
  d.resize(d.size() + 6, 0);
  Be16(d, channels);
  Be32(d, 1);                        // height
  Be32(d, uint32_t(samples.size()));  // width
  Be16(d, 32);
  Be16(d, mode);
  Be32(d, 0);  // colour data
  Be32(d, 0);  // resources
  Be32(d, 0);  // layers and masks
  Be16(d, 0);  // raw
  // Channels are stored one after another, each a full row, whereas the decoded row interleaves
  // them by pixel.
  for (int c = 0; c < channels; ++c)
    for (float f : samples) {
      uint32_t u;
      // Copying the bits keeps a NaN's sign and payload, which a numeric conversion would not.
      std::memcpy(&u, &f, 4);
      Be32(d, u);
    }
  return d;
}

// The tests' expected lists and loops rely on these six entries and their order; 2.0 checks a
// finite value above the range.
const std::vector<float> kSamples{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                  0.5f, std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 2.0f};

}  // namespace

TEST(PsdFloat, RgbSamplesBecomeWordsWithNaNAsZero) {
  const std::vector<uint8_t> d = FloatPsd(3, 3, kSamples);
  TIEDecodedImage img;
  TIOParams p;
  TIEIOProgress prog;
  TDuvarEzIO::DecodeImage(d.data(), d.size(), ioPSD, img, p, prog);
  ASSERT_EQ(img.PixelFormat, ie48RGB);
  ASSERT_EQ(img.Width, 6);
  // Half scales to 0.5 * 65535 = 32767.5 and is expected to round up to 32768.
  const uint16_t expected[] = {0, 0, 32768, 65535, 0, 65535};
  for (int x = 0; x < 6; ++x)
    for (int c = 0; c < 3; ++c) {
      uint16_t v;
      // Pixels take six bytes: x = 2, c = 1 reads at offset 14.
      std::memcpy(&v, img.Row(0) + 6 * x + 2 * c, 2);
      EXPECT_EQ(v, expected[x]) << "sample " << x << " channel " << c;
    }
}

TEST(PsdFloat, CmykSamplesBecomeBytesWithNaNAsZero) {
  const std::vector<uint8_t> d = FloatPsd(4, 4, kSamples);
  TIEDecodedImage img;
  TIOParams p;
  TIEIOProgress prog;
  TDuvarEzIO::DecodeImage(d.data(), d.size(), ioPSD, img, p, prog);
  ASSERT_EQ(img.PixelFormat, ieCMYK);
  // Here 0.5 * 255 = 127.5 gives 128, and ink values are expected uninverted.
  const uint8_t expected[] = {0, 0, 128, 255, 0, 255};
  for (int x = 0; x < 6; ++x)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(img.Row(0)[4 * x + c], expected[x]) << "sample " << x << " channel " << c;
}
