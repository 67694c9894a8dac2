// The row-wise convolution and 3 x 3 filter give the per-pixel formulas' bytes on every kernel kind
// (separable integer, other integer, fractions of powers of two, any Double), with the vector kernels
// and with the plain loops, and their byte-finishing steps agree on every input that matters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/filters/ietaps.h"
#include "imaging/util/iesimd.h"

#include "imaging/proc_threads_util.h"
#include "imaging/tone_test_util.h"

namespace {

// The generator's state is a parameter passed by value and advanced inside the callback, so the
// same size and seed give the same picture on each call. The tests depend on this to make two
// equal pictures, one for the library and one for the reference. The arithmetic is unsigned and
// wraps at 32 bits. The lowest byte is not used, because the low bits of such a generator repeat
// after short periods.
std::unique_ptr<TIEBitmap> Noise(int w, int h, uint32_t seed) {
  return Make24(w, h, [&](int, int) {
    seed = seed * 1664525u + 1013904223u;
    return Rgb(int(seed >> 24), int((seed >> 16) & 255), int((seed >> 8) & 255));
  });
}

// Points at the first of the pixel's three channel bytes. There is no range check, so callers
// clamp the coordinates first where they may leave the picture.
const uint8_t* Px(TIEBitmap& b, int x, int y) {
  return static_cast<const uint8_t*>(b.GetScanLine(y)) + size_t(x) * 3;
}

// Convolution as written down: per pixel, Double sums coefficient after coefficient, edges repeated.
void ReferenceConvolve(TIEBitmap& b, const std::vector<double>& k, int kw, int kh, double f, int x1, int y1, int x2,
                       int y2) {
  // All reads go to this copy, since the results are written over the picture and later pixels
  // still need the old values.
  TIEBitmap src;
  src.Assign(&b);
  const int W = b.Width(), H = b.Height();
  // Limits past the picture are cut here, so a rectangle of 1000 x 1000 means all of it. The lower
  // limits are not cut and must not be negative. On a picture one pixel wide, a rectangle starting
  // at column 3 is empty.
  for (int y = y1; y < std::min(y2, H); ++y)
    for (int x = x1; x < std::min(x2, W); ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        // Runs through the coefficients row by row in step with dy and dx. This works only for odd
        // sizes: a width of 3 gives dx from -1 to 1, but a width of 2 would do so as well and run
        // past the end of the kernel.
        int i = 0;
        for (int dy = -(kh / 2); dy <= kh / 2; ++dy)
          for (int dx = -(kw / 2); dx <= kw / 2; ++dx, ++i)
            sum += k[size_t(i)] * Px(src, std::clamp(x + dx, 0, W - 1), std::clamp(y + dy, 0, H - 1))[c];
        // Rounds halves to even under the default rounding mode: 2.5 gives 2 and 3.5 gives 4. The
        // limits are applied before the cast, because converting a double outside the byte range
        // is undefined.
        const double r = std::nearbyint(sum * f);
        static_cast<uint8_t*>(b.GetScanLine(y))[size_t(x) * 3 + c] = uint8_t(r <= 0 ? 0 : (r >= 255 ? 255 : r));
      }
}

struct KernelCase {
  const char* name;
  int kw, kh;
  std::vector<double> k;
  double factor;
};

std::vector<KernelCase> KernelCases() {
  std::vector<double> box9(81, 1.0), frac(25), odd(15), wide(7 * 5), binomial(81), biased(5 * 3);
  // The values are -0.625, -0.375 and so on up to 0.875. Times 8 they are the integers -5, -3 up
  // to 7, so the kernel is a whole-number one in disguise.
  for (size_t i = 0; i < frac.size(); ++i) frac[i] = (int(i) % 7 - 2.5) * 0.25;
  // The first row is -4, 1, 6, 0, 5 and the second begins -1, 4. Neither is a multiple of the
  // other, so the kernel cannot be split into a column times a row.
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = int(i * 5 % 11) - 4;
  // Rank one: (1, -2, 3, -2, 1, 0, 4) times (2, 1, 0, -1, 3).
  const int col[5] = {2, 1, 0, -1, 3}, row[7] = {1, -2, 3, -2, 1, 0, 4};
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 7; ++i) wide[size_t(j * 7 + i)] = col[j] * row[i];
  // 1 8 28 56 70 56 28 8 1 times itself: row sums up to 65280, beyond 16 signed bits.
  const int bin[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 9; ++i) binomial[size_t(j * 9 + i)] = bin[j] * bin[i];
  // Row sums from -38250 to 27285: 16 bits wide, but not signed ones.
  const int bcol[3] = {1, -2, 3}, brow[5] = {60, -100, 40, -50, 7};
  // The row factors sum to 107 over the positive ones and -150 over the negative ones. Times 255
  // that gives 27285 and -38250, a span of 65535.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 5; ++i) biased[size_t(j * 5 + i)] = bcol[j] * brow[i];
  // Sizes are given as width, then height, and the coefficients row by row, as ReferenceConvolve
  // reads them. Box3x5OfMinusOnes has a negative factor as well, so it still averages.
  // BoxHalvesTies3x3 meets exact halves, such as a sum of 5 giving 0.5. HugeCoefficients3x1
  // reaches 80000 x 255 = 20400000, which still fits 32 bits although its coefficients exceed 16.
  return {
      {"LowPass3x3", 3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 1.0 / 16},
      {"Box9x9", 9, 9, box9, 1.0 / 81},
      {"Box3x3", 3, 3, std::vector<double>(9, 1.0), 1.0 / 9},
      {"Box5x5", 5, 5, std::vector<double>(25, 1.0), 0.04},
      {"Box7x3", 7, 3, std::vector<double>(21, 1.0), 1.0 / 21},
      {"Box1x9", 1, 9, std::vector<double>(9, 1.0), 1.0 / 9},
      {"Box11x1", 11, 1, std::vector<double>(11, 1.0), 1.0 / 11},
      {"Box5x5OfTwos", 5, 5, std::vector<double>(25, 2.0), 1.0 / 50},
      {"Box3x5OfMinusOnes", 3, 5, std::vector<double>(15, -1.0), -1.0 / 15},
      {"BoxHalvesTies3x3", 3, 3, std::vector<double>(9, 1.0), 0.1},
      {"Binomial9x9", 9, 9, binomial, 1.0 / 65536},
      {"SeparableBiased5x3", 5, 3, biased, 0.003},
      {"SeparableWithNegatives7x5", 7, 5, wide, 0.05},
      {"NonSeparableIntegers5x3", 5, 3, odd, 0.3},
      {"QuartersOfIntegers5x5", 5, 5, frac, 0.1},
      {"Ninths3x3", 3, 3, std::vector<double>(9, 1.0 / 9), 1.0},
      {"SharpenHalves3x3", 3, 3, {0, -0.5, 0, -0.5, 3, -0.5, 0, -0.5, 0}, 1.0},
      {"RowOnly7x1", 7, 1, {1, 6, 15, 20, 15, 6, 1}, 1.0 / 64},
      {"ColumnOnly1x3", 1, 3, {-1, 3, -1}, 1.0},
      {"HugeCoefficients3x1", 3, 1, {40000, -80000, 40000}, 1e-3},
  };
}

class ConvolveRows : public testing::TestWithParam<std::tuple<KernelCase, int>> {};

}  // namespace

TEST_P(ConvolveRows, GivesThePerPixelFormulasBytes) {
  const auto& [kc, level] = GetParam();
  // Holds the vector level until the end of the test, so the library runs with plain loops for 0,
  // AVX2 for 2 and AVX-512 for 3. The reference has only its own scalar loops.
  TIEVectorLevelScope vec(level);
  // Eight workers cut bands shorter than the tallest kernels' reach; a column and a row of pixels have
  // every tap beyond the picture.
  const int sizes[][2] = {{41, 23}, {1, 9}, {70, 1}};
  for (const auto& size : sizes)
    for (const int workers : {1, 3, 8})
      for (const auto& rect : {std::vector<int>{0, 0, 1000, 1000}, std::vector<int>{3, 2, 35, 20}}) {
        auto got = Noise(size[0], size[1], 7), want = Noise(size[0], size[1], 7);
        WithThreads(workers,
                    [&] { IEConvolve(got.get(), kc.k, kc.kw, kc.kh, kc.factor, rect[0], rect[1], rect[2], rect[3]); });
        // The reference gets the same uncut rectangle, so the library's clipping is compared too.
        ReferenceConvolve(*want, kc.k, kc.kw, kc.kh, kc.factor, rect[0], rect[1], rect[2], rect[3]);
        ASSERT_EQ(Pixels(*got), Pixels(*want)) << size[0] << " x " << size[1] << ", " << workers
                                               << " workers, rectangle from " << rect[0] << "," << rect[1];
      }
}

// Every kernel is combined with each of the three levels. The name generator joins them with an
// underscore because test names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kernels, ConvolveRows,
                         testing::Combine(testing::ValuesIn(KernelCases()), testing::Values(0, 2, 3)),
                         [](const testing::TestParamInfo<std::tuple<KernelCase, int>>& i) {
                           const int level = std::get<1>(i.param);
                           return std::string(std::get<0>(i.param).name) +
                                  (level == 0 ? "_plain" : level == 2 ? "_avx2" : "_avx512");
                         });

namespace {

// The 3 x 3 filter as written down: clamped |sum| div Divisor per channel, edges repeated.
void ReferenceFilter(TIEBitmap& b, const TGraphFilter& f, int x1, int y1, int x2, int y2) {
  TIEBitmap src;
  src.Assign(&b);
  const int W = b.Width(), H = b.Height();
  // A divisor of zero counts as 1, which also keeps the division below defined.
  const int64_t div = f.Divisor == 0 ? 1 : f.Divisor;
  // Unlike ReferenceConvolve this does not cut the rectangle, so callers must pass one that lies
  // within the picture.
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x)
      for (int c = 0; c < 3; ++c) {
        int64_t s = 0;
        for (int r = 0; r < 3; ++r)
          for (int q = 0; q < 3; ++q)
            s += int64_t(f.Values[r][q]) * Px(src, std::clamp(x + q - 1, 0, W - 1), std::clamp(y + r - 1, 0, H - 1))[c];
        // The magnitude is taken before dividing, so -800 and 800 give the same byte. A negative
        // divisor therefore yields zero or less, which is limited to 0: 1800 / -3 = -600 becomes
        // black.
        const int64_t v = std::llabs(s) / div;
        static_cast<uint8_t*>(b.GetScanLine(y))[size_t(x) * 3 + c] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
}

struct FilterCase {
  const char* name;
  TGraphFilter f;
};

// The divisor 70001 lies above 65536, the largest one tried directly in the quotient test below.
// With NegativeDivisor the whole filtered rectangle turns black, whatever the noise holds.
const FilterCase kFilterCases[] = {
    {"LowPass2", {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16}},
    {"Edges", {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1}},
    {"DivisorSeven", {{{3, -1, 2}, {5, 7, -4}, {1, 0, 9}}, 7}},
    {"DivisorThousand", {{{300, 200, 100}, {250, 999, 17}, {40, 80, 120}}, 1000}},
    {"DivisorBeyondTheVectorRange", {{{30000, 20000, 10000}, {25000, 32000, 1700}, {400, 800, 1200}}, 70001}},
    {"NegativeDivisor", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, -3}},
    {"CoefficientsBeyond16Bits", {{{100000, 0, 0}, {0, -3, 0}, {0, 0, 0}}, 977}},
    // (1, -1, 2) times (130, 1, 1): row sums up to 33660, beyond 16 signed bits.
    {"RankOneWideRowSums", {{{130, 1, 1}, {-130, -1, -1}, {260, 2, 2}}, 9}},
};

class FilterRows : public testing::TestWithParam<std::tuple<FilterCase, int>> {};

}  // namespace

TEST_P(FilterRows, GivesTheTableFormulasBytes) {
  const auto& [fc, level] = GetParam();
  TIEVectorLevelScope vec(level);
  for (const auto& r : {std::vector<int>{0, 0, 37, 19}, std::vector<int>{3, 2, 30, 15}}) {
    for (bool inFile : {false, true}) {
      auto got = Noise(37, 19, 11), want = Noise(37, 19, 11);
      // Only the library's picture is moved to a file. The reference stays in memory, so any
      // difference comes from the way rows are fetched or written back.
      if (inFile) got->SetLocation(ieFile);
      TProgressRec pr;
      _ApplyFilter(got.get(), fc.f, r[0], r[1], r[2], r[3], pr);
      ReferenceFilter(*want, fc.f, r[0], r[1], r[2], r[3]);
      EXPECT_EQ(Pixels(*got), Pixels(*want)) << "from " << r[0] << "," << r[1] << (inFile ? " in a file" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterRows, testing::Combine(testing::ValuesIn(kFilterCases), testing::Values(0, 2, 3)),
                         [](const testing::TestParamInfo<std::tuple<FilterCase, int>>& i) {
                           const int level = std::get<1>(i.param);
                           return std::string(std::get<0>(i.param).name) +
                                  (level == 0 ? "_plain" : level == 2 ? "_avx2" : "_avx512");
                         });

TEST(RowKernels, QuotientsAgreeWithIntegerDivisionForEveryDivisorShape) {
  std::vector<int32_t> acc;
  for (int32_t a = -70000; a <= 70000; a += 7) acc.push_back(a);
  // INT32_MIN is left out because its magnitude does not fit 32 bits. The value 16777217 is 2^24 +
  // 1, the first integer a float cannot hold, so a quotient computed in floats would have to cope
  // with it.
  for (int32_t a : {INT32_MAX, -INT32_MAX, 16777216, 16777217, 33554431}) acc.push_back(a);
  std::vector<uint8_t> vec(acc.size()), plain(acc.size());
  for (int32_t d : {1, 2, 3, 7, 9, 16, 255, 256, 257, 1000, 4097, 65535, 65536}) {
    // Places sums on both sides of each step of the quotient. For divisor 7 and k = 3 they are 21,
    // 20 and -22, with quotients 3, 2 and 3. Going up to k = 256 includes the step where clamping
    // begins. The sums of earlier divisors stay in the list, so the outputs are resized each time.
    for (int32_t k = 0; k <= 256; ++k) acc.push_back(k * d), acc.push_back(k * d - 1), acc.push_back(-k * d - 1);
    vec.resize(acc.size());
    plain.resize(acc.size());
    ieinternal::IEAbsDivBytes(acc.data(), d, vec.data(), acc.size());
    {
      // The plain loops are forced for this block only; the call before it ran at the level in
      // force outside.
      TIEVectorLevelScope off(0);
      ieinternal::IEAbsDivBytes(acc.data(), d, plain.data(), acc.size());
    }
    ASSERT_EQ(vec, plain) << "divisor " << d;
    // Agreement of the two paths would not reveal an error they share, so the plain result is also
    // checked against 64-bit integer division.
    for (size_t i = 0; i < acc.size(); ++i)
      ASSERT_EQ(plain[i], std::min<int64_t>(255, std::llabs(acc[i]) / d)) << acc[i] << " div " << d;
  }
}

TEST(RowKernels, ScaledSumsRoundHalvesToEvenAndClamp) {
  // Besides ties the list holds values just beside them, such as 7/16 = 0.4375 giving 0 and 9/16 =
  // 0.5625 giving 1. Its length of 22 is no multiple of 4, 8 or 16, so a loop working in such
  // blocks has a remainder to finish.
  const int32_t acc[] = {8, 24, 40, -8, -24, 4087, 4088, 4104, -1, 0, 1, 2, 3, 5, 7, 9, 11, 13, 15, 17, 4080, 100000};
  uint8_t vec[std::size(acc)], plain[std::size(acc)];
  ieinternal::IEScaleRoundBytes(acc, 1.0 / 16, vec, std::size(acc));
  {
    TIEVectorLevelScope off(0);
    ieinternal::IEScaleRoundBytes(acc, 1.0 / 16, plain, std::size(acc));
  }
  // 8/16 = 0.5 -> 0, 24/16 = 1.5 -> 2, 40/16 = 2.5 -> 2, 4088/16 = 255.5 -> 255 (clamped).
  const uint8_t want[] = {0, 2, 2, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 255, 255};
  EXPECT_EQ(std::vector<uint8_t>(vec, vec + std::size(acc)), std::vector<uint8_t>(want, want + std::size(acc)));
  EXPECT_EQ(std::vector<uint8_t>(plain, plain + std::size(acc)), std::vector<uint8_t>(want, want + std::size(acc)));
}

TEST(RowKernels, RunningBoxSumsRoundLikeTheDoubleFormulaForEverySum) {
  struct Case {
    int32_t mul;
    double f;
    // The largest sum a box can reach: 81 x 255 = 20655 for 9 x 9 and 25 x 255 = 6375 for 5 x 5.
    // The last case uses 32767, the most an int16_t input can carry.
    int32_t sMax;
    bool fixed;  // a fixed-point form exists
  };
  // Sums of a 9 x 9, 3 x 3 and 5 x 5 box; 0.1 makes ties (5 x 0.1 = 0.5 -> 0, 15 x 0.1 = 1.5 -> 2) that
  // no fixed-point form rounds both ways.
  const Case cases[] = {{1, 1.0 / 81, 20655, true},  {1, 1.0 / 9, 2295, true},      {2, 1.0 / 50, 6375, true},
                        {-1, -1.0 / 15, 3825, true}, {-1, 1.0 / 15, 3825, true},    {1, 0.1, 2295, false},
                        {1, 1 / 3.3, 2295, true},     {1, 1e-5, 20655, true},        {3, 1.0 / 77, 32767, true}};
  for (const Case& c : cases) {
    const ieinternal::TIEBoxRound r = ieinternal::IEMakeBoxRound(c.mul, c.f, c.sMax);
    // With 1/81 no sum can tie: s / 81 = n + 0.5 would need 2s = 81 x (2n + 1), which is odd. With
    // 0.1 the sums 5, 15, 25 all tie and need rounding in alternating directions, so the double
    // formula has to be kept.
    EXPECT_EQ(r.Fixed, c.fixed) << c.mul << " x " << c.f;
    std::vector<int16_t> in(size_t(c.sMax) + 1), out(in.size(), 0);
    // Element i enters with value i and nothing leaves, so one step turns zeroed sums into 0, 1, 2
    // up to sMax, and a single call covers every possible sum.
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(i);
    for (int level : {0, 2, 3}) {
      TIEVectorLevelScope vec(level);
      // The step updates the sums in place, so each level needs them zeroed again.
      std::vector<int32_t> sums(in.size(), 0);
      std::vector<uint8_t> got(in.size());
      ieinternal::IEBoxStep(sums.data(), in.data(), out.data(), r, got.data(), in.size());
      for (int32_t v = 0; v <= c.sMax; ++v) {
        const double want = std::nearbyint(double(c.mul * v) * c.f);
        ASSERT_EQ(got[size_t(v)], uint8_t(want <= 0 ? 0 : (want >= 255 ? 255 : want)))
            << c.mul << " x " << v << " x " << c.f << " at level " << level;
        // The step must also store the new sum, not just the byte, because the next row continues
        // from it.
        ASSERT_EQ(sums[size_t(v)], v);
      }
    }
  }
}

// The limit is 2080800, below 2^24, so float(m) is exact and only the root could round up to the
// next integer. The tightest spots are just under a square: for 1442² - 1 the root lies about
// 0.00035 below 1442, while floats there are about 0.00012 apart, so it still truncates to 1441.
TEST(RowKernels, TruncatedFloatRootEqualsTheDoubleOneOverEverySobelSum) {
  // Gx² + Gy² never exceeds 2 x 1020².
  for (int32_t m = 0; m <= 2 * 1020 * 1020; ++m)
    ASSERT_EQ(int32_t(std::sqrt(float(m))), int32_t(std::sqrt(double(m)))) << m;
}

namespace {

// Sobel as written down over the buffer's own grey conversion, magnitudes limited to 255.
std::vector<uint8_t> ReferenceSobel(TIEBitmap& src) {
  TIEBitmap g;
  g.Assign(&src);
  if (g.PixelFormat() != ie8g) g.ConvertToPixelFormat(ie8g);
  const int W = g.Width(), H = g.Height();
  // Starts as zeros, and the loops below skip the outermost rows and columns, so the one-pixel
  // frame stays 0. A picture less than 3 pixels wide or high comes out all zero.
  std::vector<uint8_t> out(size_t(W) * H);
  auto at = [&](int x, int y) { return int(static_cast<const uint8_t*>(g.GetScanLine(y))[x]); };
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x) {
      // The right column minus the left one, weighted 1, 2, 1, so the value lies between -1020 and
      // 1020. The next line does the same with the row below and the row above.
      const int gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) - (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
      const int gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) - (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
      // The root is divided by 4 before it is cut to an integer. A hard vertical edge has gx =
      // 1020 and gy = 0, which gives 255 exactly; slanted edges can exceed that, hence the limit.
      out[size_t(y) * W + x] = uint8_t(std::min(255, int(std::sqrt(double(gx * gx + gy * gy)) / 4)));
    }
  return out;
}

}  // namespace

TEST(SobelRows, VectorAndPlainPathsGiveTheFormulasBytesOnNoiseAndHardEdges) {
  for (int level : {0, 2}) {
    TIEVectorLevelScope vec(level);
    for (int kind = 0; kind < 2; ++kind) {
      // Noise, and black/white blocks whose corners reach the largest magnitudes.
      auto b = kind == 0 ? Noise(53, 17, 5) : Make24(53, 17, [](int x, int y) { return Gray(((x / 3 + y / 2) % 2) * 255); });
      // Must come before IESobel, which replaces the picture with its 8-bit result. The reference
      // works on a copy and leaves the picture alone.
      const std::vector<uint8_t> want = ReferenceSobel(*b);
      IESobel(b.get());
      ASSERT_EQ(b->PixelFormat(), ie8g);
      std::vector<uint8_t> got;
      // Collects Width bytes of each row, so padding at the end of a scan line does not enter the
      // comparison.
      for (int y = 0; y < b->Height(); ++y)
        got.insert(got.end(), static_cast<const uint8_t*>(b->GetScanLine(y)), static_cast<const uint8_t*>(b->GetScanLine(y)) + b->Width());
      EXPECT_EQ(got, want) << "level " << level << " kind " << kind;
    }
  }
}

TEST(UnsharpRows, VectorAndPlainPathsGiveTheFormulasBytes) {
  struct Case {
    double radius, amount, threshold;
  };
  // Halves of amounts give ties that must round to even; a huge amount saturates.
  const Case cases[] = {{2, 0.9, 0.05}, {1, 0.5, 0}, {3, 1.5, 0.2}, {2, -0.7, 0}, {2, 1e6, 0.01}, {1, 2.5, 1}};
  for (int level : {0, 2}) {
    TIEVectorLevelScope vec(level);
    for (const Case& c : cases) {
      auto got = Noise(45, 21, 3), want = Noise(45, 21, 3);
      IEUnsharpMask(got.get(), 2, 1, 40, 20, c.radius, c.amount, c.threshold);
      TIEBitmap blur;
      // The blur is made from a full copy before any pixel changes, so sharpening in place below
      // never feeds back into it.
      blur.Assign(want.get());
      // This is the library's own blur at the same level, so the test judges the sharpening step
      // and not the blur.
      _IEGBlur(&blur, c.radius);
      for (int y = 1; y < 20; ++y)
        for (int x = 2; x < 40; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            // Taken by reference, since the same byte supplies the old value and receives the new
            // one.
            uint8_t& p = static_cast<uint8_t*>(want->GetScanLine(y))[size_t(x) * 3 + ch];
            const int d = p - Px(blur, x, y)[ch];
            // The threshold compares twice the difference with a share of 255: 0.05 gives 12.75,
            // so differences below 7 leave the pixel as it is, and 0 lets every pixel through.
            // With p = 100 and amount 0.5, d = 1 gives 100.5 and so 100, while d = 3 gives 101.5
            // and so 102. The sum is limited before the cast, which an amount of 1e6 makes
            // necessary.
            if (std::abs(2 * d) >= c.threshold * 255) p = uint8_t(std::clamp(std::nearbyint(p + d * c.amount), 0.0, 255.0));
          }
      EXPECT_EQ(Pixels(*got), Pixels(*want)) << "level " << level << " amount " << c.amount;
    }
  }
}
