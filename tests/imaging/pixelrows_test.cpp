// The shuffled row kernels of the pixel-format conversions give the bytes of the plain loops on every
// kernel family the processor has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmaps/iepixelrows.h"
#include "imaging/util/iesimd.h"

using namespace ieinternal;

namespace {

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct GrayWeights {
  int32_t r, g, b;
};

std::string WeightsName(const testing::TestParamInfo<GrayWeights>& i) {
  auto n = [](int32_t v) {
    std::string s = v < 0 ? "minus" : "";
    return s += std::to_string(v < 0 ? -v : v);
  };
  std::string name = "R";
  name += n(i.param.r);
  name += "_G";
  name += n(i.param.g);
  name += "_B";
  return name += n(i.param.b);
}

class RowTo8g : public testing::TestWithParam<GrayWeights> {};

// Kernel families the dispatch may pick: every one up to AVX-512, up to AVX2, SSSE3 alone.
class RowLevels : public testing::TestWithParam<int> {};

}  // namespace

// Every width up to 70 leaves each possible tail after the vector steps; the rows are exactly as long as
// their pixels, so a step that read or wrote beyond them would be caught by the address checks.
TEST_P(RowLevels, ShufflesGiveThePlainBytesForEveryWidth) {
  TIEVectorLevelScope scope(GetParam());
  for (int32_t w = 0; w <= 70; ++w) {
    const auto s3 = RandomBytes(size_t(w) * 3, w), s4 = RandomBytes(size_t(w) * 4, w + 100), s1 = RandomBytes(size_t(w), w);
    std::vector<uint8_t> a(size_t(w) * 4), b(size_t(w) * 4);
    IERow24To32(s3.data(), a.data(), w);
    Row24To32Plain(s3.data(), b.data(), w);
    EXPECT_EQ(a, b) << "24 to 32, width " << w;
    std::vector<uint8_t> c(size_t(w) * 3), d(size_t(w) * 3);
    IERow32To24(s4.data(), c.data(), w);
    Row32To24Plain(s4.data(), d.data(), w);
    EXPECT_EQ(c, d) << "32 to 24, width " << w;
    IERow8gTo24(s1.data(), c.data(), w);
    Row8gTo24Plain(s1.data(), d.data(), w);
    EXPECT_EQ(c, d) << "grey to 24, width " << w;
    IERow24SwapRB(s3.data(), c.data(), w);
    Row24SwapRBPlain(s3.data(), d.data(), w);
    EXPECT_EQ(c, d) << "red and blue swapped, width " << w;
    std::vector<uint8_t> inPlace = s3;
    IERow24SwapRB(inPlace.data(), inPlace.data(), w);
    EXPECT_EQ(inPlace, d) << "red and blue swapped in place, width " << w;
  }
}

// Stores around the caches start at the first aligned pixel of the destination: every offset of the
// row from an alignment boundary, with widths on both sides of the aligned steps.
TEST_P(RowLevels, StreamedStoresGiveThePlainBytesAtEveryDestinationOffset) {
  TIEVectorLevelScope scope(GetParam());
  for (int32_t w : {0, 1, 15, 16, 31, 33, 47, 48, 63, 64, 65, 70, 97, 130}) {
    const auto s3 = RandomBytes(size_t(w) * 3, w), s4 = RandomBytes(size_t(w) * 4, w + 100), s1 = RandomBytes(size_t(w), w);
    std::vector<uint8_t> plain4(size_t(w) * 4), plain3(size_t(w) * 3), plainGrey(size_t(w) * 3);
    Row24To32Plain(s3.data(), plain4.data(), w);
    Row32To24Plain(s4.data(), plain3.data(), w);
    Row8gTo24Plain(s1.data(), plainGrey.data(), w);
    for (size_t at = 0; at < 64; ++at) {
      // The row ends where its buffer ends, so a store beyond it would be caught by the address checks.
      std::vector<uint8_t> b4(at + size_t(w) * 4), b3(at + size_t(w) * 3);
      IERow24To32(s3.data(), b4.data() + at, w, TIERowStores::Streamed);
      EXPECT_TRUE(std::equal(plain4.begin(), plain4.end(), b4.begin() + ptrdiff_t(at))) << "24 to 32, width " << w << " at " << at;
      IERow32To24(s4.data(), b3.data() + at, w, TIERowStores::Streamed);
      EXPECT_TRUE(std::equal(plain3.begin(), plain3.end(), b3.begin() + ptrdiff_t(at))) << "32 to 24, width " << w << " at " << at;
      IERow8gTo24(s1.data(), b3.data() + at, w, TIERowStores::Streamed);
      IEFinishStreamedRows();
      EXPECT_TRUE(std::equal(plainGrey.begin(), plainGrey.end(), b3.begin() + ptrdiff_t(at))) << "grey to 24, width " << w << " at " << at;
    }
  }
}

// Rows of every length up to a few vector steps, and rows long enough that the lines fetched ahead lie
// within the row and then in the next pair; each row ends where its buffer ends.
TEST_P(RowLevels, RowSwapsGiveThePlainBytesForEveryLength) {
  TIEVectorLevelScope scope(GetParam());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {4095, 4096, 4224, 5000, 9001}) lengths.push_back(n);
  for (size_t n : lengths) {
    const auto a0 = RandomBytes(n, unsigned(n)), b0 = RandomBytes(n, unsigned(n + 7));
    std::vector<uint8_t> a = a0, b = b0, nextA = RandomBytes(n, 1), nextB = RandomBytes(n, 2);
    IESwapRows(a.data(), b.data(), n, nextA.data(), nextB.data());
    EXPECT_EQ(a, b0) << "length " << n;
    EXPECT_EQ(b, a0) << "length " << n;
    IESwapRows(a.data(), b.data(), n);
    EXPECT_EQ(a, a0) << "length " << n << ", no next pair";
    EXPECT_EQ(b, b0) << "length " << n << ", no next pair";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RowLevels, testing::Values(3, 2, 1),
                         [](const testing::TestParamInfo<int>& i) { return "UpToLevel" + std::to_string(i.param); });

TEST_P(RowTo8g, GivesThePlainLevelsForEveryWidth) {
  const GrayWeights k = GetParam();
  for (int level : {3, 1}) {
    TIEVectorLevelScope scope(level);
    for (int32_t w = 0; w <= 70; ++w) {
      const auto s = RandomBytes(size_t(w) * 3, w);
      std::vector<uint8_t> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
      IERow24To8g(s.data(), a.data(), w, k.r, k.g, k.b);
      Row24To8gPlain(s.data(), b.data(), w, k.r, k.g, k.b);
      EXPECT_EQ(a, b) << "width " << w << " level " << level;
    }
  }
}

// Weights the vector step takes (at most 100 in all, none negative) and weights left to the plain loop.
INSTANTIATE_TEST_SUITE_P(Weights, RowTo8g,
                         testing::Values(GrayWeights{21, 71, 8}, GrayWeights{0, 0, 100}, GrayWeights{100, 0, 0},
                                         GrayWeights{33, 33, 33}, GrayWeights{60, 60, 0}, GrayWeights{-5, 100, 5},
                                         GrayWeights{0, 0, 0}),
                         WeightsName);

TEST(PixelRows, GreyOfEveryColourWithTheDefaultWeights) {
  // 4096 rows of 4096 pixels hold every 24-bit colour once.
  std::vector<uint8_t> row(4096 * 3), a(4096), b(4096);
  int64_t differ = 0;
  for (int32_t hi = 0; hi < 4096; ++hi) {
    for (int32_t lo = 0; lo < 4096; ++lo) {
      const int32_t c = hi * 4096 + lo;
      row[size_t(lo) * 3] = uint8_t(c);
      row[size_t(lo) * 3 + 1] = uint8_t(c >> 8);
      row[size_t(lo) * 3 + 2] = uint8_t(c >> 16);
    }
    Row24To8gPlain(row.data(), b.data(), 4096, 21, 71, 8);
    for (int level : {3, 1}) {
      TIEVectorLevelScope scope(level);
      IERow24To8g(row.data(), a.data(), 4096, 21, 71, 8);
      differ += a != b;
    }
  }
  EXPECT_EQ(differ, 0);
}

TEST(PixelRows, GreyWeighsRedGreenAndBlueFromMemoryOrder) {
  const uint8_t bgr[3 * 8] = {10, 20, 200, 0, 0, 255, 255, 0, 0, 0, 255, 0, 1, 2, 3, 9, 9, 9, 255, 255, 255, 0, 0, 0};
  uint8_t out[8];
  IERow24To8g(bgr, out, 8, 21, 71, 8);
  // (200 × 21 + 20 × 71 + 10 × 8) div 100 = 57.
  const uint8_t expect[8] = {57, 53, 20, 181, 2, 9, 255, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expect[i]) << i;
}

TEST(PixelRows, SwapExchangesTheFirstAndThirdByteOfEachPixel) {
  const uint8_t bgr[3 * 3] = {1, 2, 3, 10, 20, 30, 255, 0, 7};
  const uint8_t expect[3 * 3] = {3, 2, 1, 30, 20, 10, 7, 0, 255};
  uint8_t out[3 * 3];
  IERow24SwapRB(bgr, out, 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expect[i]) << i;
}

TEST_P(RowLevels, MirroredEndsAndTheSwappedMiddleReverseTheRow) {
  TIEVectorLevelScope scope(GetParam());
  for (int32_t c : {1, 3, 4})
    for (int32_t w = 0; w <= 200; ++w) {
      auto row = RandomBytes(size_t(w) * size_t(c), w + 7);
      const auto before = row;
      int32_t x = IEMirrorRowEnds(row.data(), w, c);
      for (int32_t z = w - 1 - x; x < z; ++x, --z)
        for (int k = 0; k < c; ++k) std::swap(row[size_t(x * c + k)], row[size_t(z * c + k)]);
      for (int32_t p = 0; p < w; ++p)
        for (int k = 0; k < c; ++k)
          ASSERT_EQ(row[size_t(p * c + k)], before[size_t((w - 1 - p) * c + k)]) << c << "-byte pixels, width " << w << " pixel " << p;
    }
}
