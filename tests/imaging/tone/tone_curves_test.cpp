// Lookup-table tone operations: each table pinned by values worked out from its formula, the channel
// choice, the rectangle (x2, y2 exclusive), the format check and both progress rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/tone/iegraymap.h"
#include "imaging/proc/tone/ietone.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iesimd.h"
#include "imaging/view_probe_util.h"

#include "imaging/tone_test_util.h"

namespace {


// One row of gray pixels with the given values.
std::unique_ptr<TIEBitmap> GrayRow(const std::vector<int>& v) {
  // The width is the length of v and x is the column, so the lookup stays inside the vector. All
  // three channels get the same value, which lets a test read one channel for the result of a
  // table.
  return Make24(int(v.size()), 1, [&](int x, int) { return Gray(v[size_t(x)]); });
}
// Reads row 0 and the red channel only. Green and blue, and the further rows of a taller bitmap,
// need GetPixels_ie24RGB or Pixels.
std::vector<int> RedOf(TIEBitmap& b) {
  std::vector<int> r;
  for (int x = 0; x < b.Width(); ++x) r.push_back(b.GetPixels_ie24RGB(x, 0).r);
  return r;
}


// Collects the percentages an operation reports, in order, so that a test can compare the whole
// sequence and also see that nothing was reported.
struct TProgressLog {
  std::vector<int> values;
  TIEProgressEvent Event() {
    // The handler holds a pointer to this log, so the log has to stay in place and outlive the
    // operation it is passed to. The sender is ignored.
    return [this](TObject*, int per) { values.push_back(per); };
  }
};

// The channels use different factors, so a table applied to the wrong channel shows up. Pixel (4,
// 3), for example, is red 212 + 21 = 233, green 394 % 256 = 138 and blue 391 % 256 = 135. Pixel
// (0, 0) is 0 in all three, which the threshold test below relies on.
std::unique_ptr<TIEBitmap> Sample(int w = 5, int h = 4) {
  return Make24(w, h, [](int x, int y) { return Rgb((x * 53 + y * 7) % 256, (x * 31 + y * 90) % 256, (x * 97 + y) % 256); });
}

}  // namespace

// ---- gamma -----------------------------------------------------------------------------------------------------------

TEST(ToneGamma, EightBitTableOfGammaTwo) {
  // T[i] = Round(sqrt(i / 255) * 255): 63.87 -> 64, 127.75 -> 128, 180.67 -> 181, 225.83 -> 226.
  auto b = GrayRow({0, 16, 64, 128, 200, 255});
  _IEGammaCorrect_RGB8(b.get(), 2.0, TIEChannels{iecRed, iecGreen, iecBlue});
  EXPECT_EQ(RedOf(*b), (std::vector<int>{0, 64, 128, 181, 226, 255}));
  // RedOf saw red only. This pixel, 64 before the call, shows that green and blue went through the
  // same table.
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 0), Gray(128));
}

TEST(ToneGamma, OnlyTheChosenChannelsChange) {
  auto b = Make24(1, 1, [](int, int) { return Rgb(16, 64, 128); });
  // The calls work on the same pixel one after the other. Red goes 16 -> 64 here and has to stay
  // 64 below; mapped a second time it would become 128.
  _IEGammaCorrect_RGB8(b.get(), 2.0, TIEChannels{iecRed});
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(64, 64, 128));
  _IEGammaCorrect_RGB8(b.get(), 2.0, TIEChannels{iecGreen, iecBlue});
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(64, 128, 181));
  // An empty channel set is valid and leaves the pixel as it is.
  _IEGammaCorrect_RGB8(b.get(), 2.0, TIEChannels{});
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(64, 128, 181));
}

TEST(ToneGamma, EveryPixelOfALongRowKeepsItsChannels) {
  // Rows are mapped four pixels at a time with the rest one by one: each position must see its own tables.
  auto b = Make24(9, 2, [](int, int) { return Rgb(16, 64, 128); });
  // Nine pixels make two groups of four and one left over, and the second row starts a new group.
  // In the later call red must stay at 64 while blue goes 128 -> 181.
  _IEGammaCorrect_RGB8(b.get(), 2.0, TIEChannels{iecRed});
  for (const TRGB& p : Pixels(*b)) EXPECT_EQ(p, Rgb(64, 64, 128));
  _IEGammaCorrect_RGB8(b.get(), 2.0, TIEChannels{iecBlue});
  for (const TRGB& p : Pixels(*b)) EXPECT_EQ(p, Rgb(64, 64, 181));
}

// Rows mapped through three different tables on every kernel family the processor has give the bytes
// of a lookup per byte; widths around the 64-pixel blocks leave every tail.
TEST(ToneTables, EveryKernelMapsEachChannelThroughItsOwnTable) {
  // The fixed seed gives the same tables and pixels on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  uint8_t T[3][256];
  for (auto& t : T)
    for (uint8_t& v : t) v = uint8_t(rng());
  // Width 0 must be accepted and write nothing. 63, 64 and 65 lie around one block, 127, 128 and
  // 130 around two, and 200 is three blocks with 8 pixels over.
  for (int32_t w : {0, 1, 5, 63, 64, 65, 127, 128, 130, 200}) {
    std::vector<uint8_t> src(size_t(w) * 3);
    for (uint8_t& v : src) v = uint8_t(rng());
    std::vector<uint8_t> expect = src;
    // Pixels are stored blue first, so byte 0 of a pixel takes T[2], byte 1 takes T[1] and byte 2
    // takes T[0]. expect starts as a copy of src, and each entry is read before it is overwritten.
    for (size_t i = 0; i < expect.size(); ++i) expect[i] = T[2 - i % 3][expect[i]];  // blue, green, red
    for (int level : {3, 0}) {
      // The level is set for the lifetime of this object, so it has to stay alive across both
      // MapSpan24 calls of the pass.
      TIEVectorLevelScope scope(level);
      std::vector<uint8_t> a = src, b = src;
      ietone::MapSpan24(a.data(), w, T[0], T[1], T[2]);
      EXPECT_EQ(a, expect) << "width " << w << " level " << level;
      // With one table for all channels the position of a byte no longer matters, so the expected
      // value is simply T[0] of the source byte.
      ietone::MapSpan24(b.data(), w, T[0], T[0], T[0]);
      // ASSERT ends the test at the first wrong byte. At width 200 there are 600 bytes, which
      // could otherwise each report a failure.
      for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], T[0][src[i]]) << "width " << w << " level " << level;
    }
  }
}

TEST(ToneGamma, SixteenBitTableAndRedWord) {
  // T[i] = Round(sqrt(i / 65535) * 65535): 1000 -> 8095.37, 30000 -> 44340.16, 50000 -> 57242.90.
  TIEBitmap b(2, 1, ie48RGB);
  b.SetPixels_ie48RGB(0, 0, TRGB48{1000, 30000, 50000});
  // The ends of the range map to themselves, since sqrt(0) = 0 and sqrt(1) = 1. The 1000 in the
  // last word must give the same 8095 as the 1000 in the first word of the other pixel.
  b.SetPixels_ie48RGB(1, 0, TRGB48{0, 65535, 1000});
  _IEGammaCorrect_RGB16(&b, 2.0, TIEChannels{iecRed, iecGreen, iecBlue});
  EXPECT_EQ(b.GetPixels_ie48RGB(0, 0), (TRGB48{8095, 44340, 57243}));
  EXPECT_EQ(b.GetPixels_ie48RGB(1, 0), (TRGB48{0, 65535, 8095}));
  // The first call has already mapped this pixel, so it is set back before the red-only call.
  b.SetPixels_ie48RGB(0, 0, TRGB48{1000, 30000, 50000});
  _IEGammaCorrect_RGB16(&b, 2.0, TIEChannels{iecRed});  // word 0 only
  EXPECT_EQ(b.GetPixels_ie48RGB(0, 0), (TRGB48{8095, 30000, 50000}));
}

TEST(ToneGamma, NeutralAndInvalidGammaChangeNothing) {
  // 1.0 is the identity, and the other values give no usable curve. Both depths have to treat them
  // all as no operation instead of filling a table from them.
  for (double g : {1.0, 0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto b = Sample();
    const auto before = Pixels(*b);
    _IEGammaCorrect_RGB8(b.get(), g, TIEChannels{iecRed, iecGreen, iecBlue});
    EXPECT_EQ(Pixels(*b), before) << g;
    TIEBitmap w(3, 2, ie48RGB);
    w.SetPixels_ie48RGB(1, 1, TRGB48{1, 32767, 65534});
    _IEGammaCorrect_RGB16(&w, g, TIEChannels{iecRed, iecGreen, iecBlue});
    EXPECT_EQ(w.GetPixels_ie48RGB(1, 1), (TRGB48{1, 32767, 65534})) << g;
  }
}

TEST(ToneGamma, ProgressByTheBufferRuleFactorForm) {
  auto b = Sample(3, 4);
  TProgressLog log;
  _IEGammaCorrect_RGB8(b.get(), 1.5, TIEChannels{iecRed, iecGreen, iecBlue}, log.Event(), nullptr);
  // The value is taken from the row index before it is complete: 0, 1, 2 and 3 of 4 rows. The
  // routine itself does not report 100; that comes from the processing component when it finishes.
  EXPECT_EQ(log.values, (std::vector<int>{0, 25, 50, 75}));
}

// ---- brightness / contrast / saturation --------------------------------------------------------------------------

TEST(ToneBCS, NeutralFactorsLeaveThePicture) {
  // Red, x * 16 + y, and blue, y * 16 + x, each run through all 256 values exactly once over the
  // 16 x 16 picture, so one wrong entry in a neutral table would be seen.
  auto b = Make24(16, 16, [](int x, int y) { return Rgb(x * 16 + y, 255 - x * 16, y * 16 + x); });
  const auto before = Pixels(*b);
  IEAdjustBrightnessContrastSaturation(b.get(), 256, 0, 256);
  EXPECT_EQ(Pixels(*b), before);
}

TEST(ToneBCS, SaturationTables) {
  // SatFactor 384: s = 350, V[j] = 384 * (j + 1) >> 8, G[350] = 116 - V[116] = 116 - 175 = -59;
  // red 200 -> -59 + 301, green 100 -> -59 + 151, blue 50 -> -59 + 76.
  auto b = Make24(1, 1, [](int, int) { return Rgb(200, 100, 50); });
  IEAdjustBrightnessContrastSaturation(b.get(), 256, 0, 384);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(242, 92, 17));
  // SatFactor 0 gives gray before the brightness/contrast table: 350 div 3 = 116.
  b->SetPixels_ie24RGB(0, 0, Rgb(200, 100, 50));
  // With factor 0 every V[j] is 0, so the three channels all end at G[350] = 116 and only the sum
  // of the pixel still counts.
  IEAdjustBrightnessContrastSaturation(b.get(), 256, 0, 0);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(116));
}

TEST(ToneBCS, ContrastPivotsAt170) {
  // Contrast 50: k = 1 / cos(pi / 4); 100 -> Round(-70k + 170) = 71.005 -> 71, 200 -> 212.43 -> 212.
  // Contrast -50: k = cos(50 * 0.015708); 100 -> 120.503 -> 121, 200 -> 191.21 -> 191; 170 stays.
  struct Case {
    int contrast;
    std::vector<int> out;
  } cases[] = {{50, {71, 212, 170}}, {-50, {121, 191, 170}}};
  for (const auto& c : cases) {
    auto b = GrayRow({100, 200, 170});
    // Brightness and saturation are at their neutral 256, so the contrast curve alone makes the
    // result.
    IEAdjustBrightnessContrastSaturation(b.get(), 256, c.contrast, 256);
    EXPECT_EQ(RedOf(*b), c.out) << c.contrast;
  }
}

TEST(ToneBCS, BrightnessFactor) {
  // BrightFactor 281 (Brightness 10): t = (281 i - 25) div 256: 100 -> 109, 0 -> 0 (clamped), 255 -> 255.
  auto b = GrayRow({100, 0, 255, 1});
  // The input 1 sits exactly on a step: 281 - 25 = 256, and 256 div 256 = 1. Input 100 gives 28075
  // div 256 = 109 with the fraction dropped.
  IEAdjustBrightnessContrastSaturation(b.get(), 281, 0, 256);
  EXPECT_EQ(RedOf(*b), (std::vector<int>{109, 0, 255, 1}));
}

TEST(ToneBCS, ContrastLimits) {
  auto a = Sample(), b = Sample(), c = Sample(), d = Sample();
  // At 100 the cosine in k = 1 / cos(contrast * pi / 200) would reach zero, so 99 is the steepest
  // curve, with k about 63.7. Both pictures must therefore come out the same.
  IEAdjustBrightnessContrastSaturation(a.get(), 256, 100, 256);
  IEAdjustBrightnessContrastSaturation(b.get(), 256, 99, 256);
  IEAdjustBrightnessContrastSaturation(c.get(), 256, 250, 256);  // limited to 100, then 99
  EXPECT_EQ(Pixels(*a), Pixels(*b));
  EXPECT_EQ(Pixels(*c), Pixels(*b));
  // Saturation factors beyond 0..512 are limited to it.
  auto e = Sample();
  // -300 is limited to 0, so d becomes gray exactly as e does.
  IEAdjustBrightnessContrastSaturation(d.get(), 256, 0, -300);
  IEAdjustBrightnessContrastSaturation(e.get(), 256, 0, 0);
  EXPECT_EQ(Pixels(*d), Pixels(*e));
}

TEST(ToneBCS, ProgressByTheBufferRule) {
  auto b = Sample(2, 4);
  TProgressLog log;
  // Four rows give the same list as the factor form in the gamma test. The two rules differ only
  // at certain row numbers, which the ToneProgress test at the end picks out.
  IEAdjustBrightnessContrastSaturation(b.get(), 300, 10, 200, log.Event(), nullptr);
  EXPECT_EQ(log.values, (std::vector<int>{0, 25, 50, 75}));
}

// ---- RGB offsets and the rectangle convention -----------------------------------------------------------------------

TEST(ToneIntensityRGBAll, OffsetsAreClamped) {
  auto b = Make24(2, 1, [](int x, int) { return x ? Rgb(0, 250, 3) : Rgb(100, 10, 200); });
  // An offset may exceed 255; only the sum is clamped: 100 + 300 and 0 + 300 both give 255. The
  // next call works on this result and reaches both ends, 250 + 10 -> 255 and 3 - 5 -> 0.
  _IntensityRGBAll(b.get(), 300, 0, 0, 0, 0, 2, 1);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(255, 10, 200));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Rgb(255, 250, 3));
  _IntensityRGBAll(b.get(), 0, 10, -5, 0, 0, 2, 1);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(255, 20, 195));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Rgb(255, 255, 0));
}

TEST(ToneRectangle, ExclusiveCornersAndLimits) {
  // Columns 1..2 and row 1 of a 4 x 3 picture; x2 beyond the width is limited to it.
  for (int x2 : {3, 4, 100}) {
    auto b = Make24(4, 3, [](int, int) { return Gray(10); });
    _IntensityRGBAll(b.get(), 1, 1, 1, 1, 1, x2, 2);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        // The min repeats the limit expected of the routine: x2 = 3 covers columns 1 and 2, while
        // 4 and 100 both cover columns 1 to 3. Row 1 is the only one inside because y1 = 1 and y2
        // = 2.
        const bool inside = y == 1 && x >= 1 && x < std::min(x2, 4);
        EXPECT_EQ(b->GetPixels_ie24RGB(x, y), Gray(inside ? 11 : 10)) << x << "," << y << " x2=" << x2;
      }
  }
}

TEST(ToneRectangle, TenRowsReport105) {
  auto b = Make24(2, 12, [](int, int) { return Gray(0); });
  TProgressLog log;
  _IntensityRGBAll(b.get(), 1, 1, 1, 0, 1, 2, 11, log.Event(), nullptr);
  // The rectangle rule reports after a row rather than before it, so it starts at 10 instead of 0,
  // grows by about 10.5 a row and ends above 100. Handlers of these routines have to accept 105.
  EXPECT_EQ(log.values, (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105}));
}

TEST(ToneRectangle, GuardedRoutinesLeaveOtherFormats) {
  TIEBitmap g(4, 2, ie8g);
  // One byte per pixel here against three in ie24RGB: a routine that skipped the check would run
  // past the row. Many of the calls would also alter a 77; the limits of IEApplyThreshold, for
  // instance, would turn it into 0.
  g.Fill(77.0);
  _IntensityRGBAll(&g, 10, 10, 10, 0, 0, 4, 2);
  _ContrastRGB(&g, 3, 128, 128, 128, 0, 0, 4, 2);
  IEApplyThreshold(&g, Gray(100), Gray(120), Gray(0), Gray(255), 0, 0, 4, 2);
  IEThreshold2(&g, 10, 20, true, true, true, 0, 0, 4, 2);
  IEHistEqualize(&g, Gray(10), Gray(100), 0, 0, 4, 2);
  // The whole-bitmap routines check the format as well, so that no row is read past its end.
  _IEGammaCorrect_RGB8(&g, 2.0, TIEChannels{iecRed, iecGreen, iecBlue});
  IEAdjustBrightnessContrastSaturation(&g, 300, 20, 300);
  IEContrast3(&g, 50, 0, true, true, true);
  IEIntensity(&g, 0, 255, 50, false, true, true, true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(g.GetPixels_ie8(x, y), 77);
}

// ---- contrast curves -------------------------------------------------------------------------------------------------

TEST(ToneContrastRGB, CurvePerChannelPivot) {
  // Amount 5: f = 1.5; pivots red 128, green 0, blue 255; halves go to even.
  // 129: red 129.5 -> 130, green 193.5 -> 194, blue 255 - 189 = 66.
  // 131: red 132.5 -> 132, green 196.5 -> 196, blue 69.  100: red 86, green 150, blue 22.5 -> 22.
  auto b = GrayRow({129, 131, 100});
  // Input pixels are gray, so the differences between the channels of a result come from the three
  // pivots alone.
  _ContrastRGB(b.get(), 5, 128, 0, 255, 0, 0, 3, 1);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(130, 194, 66));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Rgb(132, 196, 69));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 0), Rgb(86, 150, 22));
}

TEST(ToneContrastRGB, NegativeAmount) {
  // Amount -4: f = 1 - sqrt(4) / 10 = 0.8. Pivot 128: 100 -> 105.6 -> 106, 200 -> 185.6 -> 186.
  auto b = GrayRow({100, 200});
  _ContrastRGB(b.get(), -4, 128, 128, 128, 0, 0, 2, 1);
  EXPECT_EQ(RedOf(*b), (std::vector<int>{106, 186}));
}

// ---- Contrast3 -------------------------------------------------------------------------------------------------------

TEST(ToneContrast3, Tables) {
  // Each result is q + f * (i - q), clamped to 0..255, with the fraction dropped. For f = 0.2 and
  // q = 100, input 33 gives 100 - 13.4 = 86.6 -> 86; for f = 2, input 40 gives -20 -> 0.
  struct Case {
    int change, mid;
    std::vector<int> in, out;
  } cases[] = {
      // f = 2, q = 100: 2i - 100, clamped.
      {50, 0, {40, 120, 200, 63}, {0, 140, 255, 26}},
      // f = 1 / (5 - 0) = 0.2, q = 100: 33 -> 86.6 -> 86, 67 -> 93.4 -> 93, 147 -> 109.4 -> 109.
      {-100, 0, {33, 67, 147}, {86, 93, 109}},
      // Change beyond 255 is limited: f = 255 / 50 + 1 = 6.1, q = 0 (Midpoint -100 after limiting).
      {1000, -500, {11, 41, 42}, {67, 250, 255}},
  };
  for (const auto& c : cases) {
    auto b = GrayRow(c.in);
    IEContrast3(b.get(), c.change, c.mid, true, true, true);
    EXPECT_EQ(RedOf(*b), c.out) << c.change;
  }
}

TEST(ToneContrast3, ChannelChoiceAndZeroChange) {
  auto b = Make24(1, 1, [](int, int) { return Rgb(120, 120, 120); });
  // Only green is enabled: 2 * 120 - 100 = 140.
  IEContrast3(b.get(), 50, 0, false, true, false);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(120, 140, 120));
  auto s = Sample();
  const auto before = Pixels(*s);
  TProgressLog log;
  // A zero change returns before any row is worked on, so the midpoint has no effect and no
  // progress is reported.
  IEContrast3(s.get(), 0, 30, true, true, true, log.Event(), nullptr);
  EXPECT_EQ(Pixels(*s), before);
  EXPECT_TRUE(log.values.empty());
}

// ---- Intensity -------------------------------------------------------------------------------------------------------

TEST(ToneIntensity, BandTables) {
  // Lo 100, Hi 110, Change 10: h = 105, step 2. Offsets 2, 4, .., 12 over 100..105, then 10, 8, .., 2.
  auto b = GrayRow({99, 100, 101, 105, 106, 110, 111});
  // 99 and 111 lie just outside the band and stay. The rise already starts with one step at 100,
  // so the peak at 105 is six steps, 105 + 12 = 117, which is more than Change itself.
  IEIntensity(b.get(), 100, 110, 10, false, true, true, true);
  EXPECT_EQ(RedOf(*b), (std::vector<int>{99, 102, 105, 117, 116, 112, 111}));
}

TEST(ToneIntensity, AverageOffsetsTheEnabledChannels) {
  // avg (110 + 100 + 90) div 3 = 100 -> D = 2; blue disabled.
  auto b = Make24(1, 1, [](int, int) { return Rgb(110, 100, 90); });
  // The offset is looked up once, by the average, and added to each enabled channel: 110 + 2, 100
  // + 2, while blue keeps 90.
  IEIntensity(b.get(), 100, 110, 10, true, true, true, false);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(112, 102, 90));
  // A large negative change drives the band to 0 through the clamping.
  auto c = Make24(1, 1, [](int, int) { return Rgb(110, 100, 90); });
  IEIntensity(c.get(), 0, 255, -5000, true, true, true, true);
  EXPECT_EQ(c->GetPixels_ie24RGB(0, 0), Rgb(0, 0, 0));
}

TEST(ToneIntensity, NoChangeCasesAndLimits) {
  struct Case {
    int lo, hi, change;
  } none[] = {{10, 11, 50}, {255, 255, 50}, {0, 0, 50}, {40, 20, 50}, {10, 200, 0}, {300, 400, 10}};
  for (const auto& c : none) {
    auto b = Sample();
    const auto before = Pixels(*b);
    IEIntensity(b.get(), c.lo, c.hi, c.change, false, true, true, true);
    EXPECT_EQ(Pixels(*b), before) << c.lo << " " << c.hi;
  }
  // Limits outside 0..255 are limited before the tables are built.
  auto a = Sample(), b = Sample();
  IEIntensity(a.get(), -20, 900, 30, false, true, true, true);
  IEIntensity(b.get(), 0, 255, 30, false, true, true, true);
  EXPECT_EQ(Pixels(*a), Pixels(*b));
}

// ---- thresholds ------------------------------------------------------------------------------------------------------

TEST(ToneThreshold, DownThenUp) {
  auto b = GrayRow({40, 50, 51, 200, 201});
  // The lower limit is inclusive and the upper one is not: 50 is replaced by 0, while 200 stays
  // and 201 becomes 255.
  IEApplyThreshold(b.get(), Gray(50), Gray(200), Gray(0), Gray(255), 0, 0, 5, 1);
  EXPECT_EQ(RedOf(*b), (std::vector<int>{0, 0, 51, 200, 255}));
  // The replaced value is tested against the upper limit: 30 -> 220 -> 250.
  auto c = GrayRow({30});
  IEApplyThreshold(c.get(), Gray(50), Gray(200), Gray(220), Gray(250), 0, 0, 1, 1);
  EXPECT_EQ(RedOf(*c), (std::vector<int>{250}));
  // Per channel limits.
  auto d = Make24(1, 1, [](int, int) { return Rgb(100, 100, 100); });
  // Red 100 is at its lower limit and becomes 1. Green 100 is above 99 and within 255, so it
  // stays. Blue 100 is above 0 but also above 99, so it becomes 9.
  IEApplyThreshold(d.get(), Rgb(100, 99, 0), Rgb(255, 255, 99), Rgb(1, 2, 3), Rgb(7, 8, 9), 0, 0, 1, 1);
  EXPECT_EQ(d->GetPixels_ie24RGB(0, 0), Rgb(1, 100, 9));
}

TEST(ToneThreshold, BlackAndWhiteLimitsChangeNothing) {
  auto b = Sample();
  const auto before = Pixels(*b);
  TProgressLog log;
  // These limits are treated as no operation. The plain rule would not be neutral, because a 0
  // counts as at or below a lower limit of 0: pixel (0, 0) of the sample would turn into 9.
  IEApplyThreshold(b.get(), Gray(0), Gray(255), Gray(9), Gray(9), 0, 0, 5, 4, log.Event(), nullptr);
  EXPECT_EQ(Pixels(*b), before);
  EXPECT_TRUE(log.values.empty());
}

TEST(ToneThreshold2, Table) {
  // Lo 100, Hi 200: k1 = 2.55, k2 = 1.275. 0 -> 100 (not above Lo), 50 -> 130 -> 101, 200 -> 221 -> 173,
  // 255 -> 255 -> 200.
  auto b = GrayRow({0, 50, 200, 255});
  // The second step matches a division by k2 = 255 / 200 with the fraction dropped: 130 / 1.275 =
  // 101.96 -> 101 and 221 / 1.275 = 173.3 -> 173.
  IEThreshold2(b.get(), 100, 200, true, false, true, 0, 0, 4, 1);
  EXPECT_EQ(RedOf(*b), (std::vector<int>{100, 101, 173, 200}));
  // Green is switched off in the call, so it keeps the 50.
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Rgb(101, 50, 101));
  // Thresholds beyond 0..255 are limited.
  auto c = GrayRow({0, 50, 200, 255}), d = GrayRow({0, 50, 200, 255});
  IEThreshold2(c.get(), -7, 999, true, true, true, 0, 0, 4, 1);
  IEThreshold2(d.get(), 0, 255, true, true, true, 0, 0, 4, 1);
  EXPECT_EQ(Pixels(*c), Pixels(*d));
}

// ---- levels stretch --------------------------------------------------------------------------------------------------

TEST(ToneHistEqualize, Stretch) {
  // lo 50, hi 200: T1 = Round((i - 50) / 205 * 255), T2 = Round(j / 200 * 255).
  // 100 -> 62.20 -> 62 -> 79.05 -> 79; 150 -> 124.39 -> 124 -> 158.1 -> 158; 30 -> 0; 255 -> 255.
  auto b = GrayRow({100, 150, 30, 255});
  // The second table is applied to the stretched value, not to the original: 150 gives 158 by way
  // of 124, where T2 alone would give 191. Both tables clamp: 30 falls below lo and gives 0, and
  // 255 goes to 325 and back to 255.
  IEHistEqualize(b.get(), Gray(50), Gray(200), 0, 0, 4, 1);
  EXPECT_EQ(RedOf(*b), (std::vector<int>{79, 158, 0, 255}));
}

TEST(ToneHistEqualize, NeutralAndDegenerateThresholds) {
  auto b = Sample();
  const auto before = Pixels(*b);
  IEHistEqualize(b.get(), Gray(0), Gray(255), 0, 0, 5, 4);
  EXPECT_EQ(Pixels(*b), before);
  IEHistEqualize(b.get(), Gray(1), Gray(0), 0, 0, 5, 4);  // HiThresh becomes 1, equal to LoThresh
  EXPECT_EQ(Pixels(*b), before);
  // HiThresh 0 becomes 1: every value above 0 becomes 255.
  auto c = GrayRow({0, 1, 128});
  // Lo 0 makes the first table the identity. The second then multiplies by 255, so 1 already
  // reaches white and 128 is clamped to it.
  IEHistEqualize(c.get(), Gray(0), Gray(0), 0, 0, 3, 1);
  EXPECT_EQ(RedOf(*c), (std::vector<int>{0, 255, 255}));
}

// ---- operations of the processing component ------------------------------------------------------------------------

TEST(ToneOperations, IdentifiersCaptionsAndUndo) {
  // One call per operation with the identifier and caption it has to record. The name only labels
  // failures.
  struct Case {
    const char* name;
    std::function<void(TDuvarEzProc&)> run;
    TIEProcOp op;
  } cases[] = {
      {"GammaCorrect", [](TDuvarEzProc& p) { p.GammaCorrect(2.0); }, IEOP_GammaCorrect},
      {"BCS", [](TDuvarEzProc& p) { p.AdjustBrightnessContrastSaturation(5, 5, 5); },
       IEOP_AdjustBrightnessContrastSaturation},
      {"IntensityRGBAll", [](TDuvarEzProc& p) { p.IntensityRGBAll(1, 2, 3); }, IEOP_IntensityRGBAll},
      {"Contrast3", [](TDuvarEzProc& p) { p.Contrast3(0, 0, true, true, true); }, IEOP_Contrast3},
      {"Intensity", [](TDuvarEzProc& p) { p.Intensity(10, 200, 20, false, true, true, true); }, IEOP_Intensity},
      {"Threshold", [](TDuvarEzProc& p) { p.Threshold(Gray(9), Gray(200), Gray(0), Gray(255)); }, IEOP_Threshold},
      {"Threshold2", [](TDuvarEzProc& p) { p.Threshold2(50, 200, true, true, true); }, IEOP_Threshold2},
      {"HistEqualize", [](TDuvarEzProc& p) { p.HistEqualize(Gray(10), Gray(240)); }, IEOP_HistEqualize},
      {"Contrast2", [](TDuvarEzProc& p) { p.Contrast2(0.5); }, IEOP_Contrast2},
      {"LumSat", [](TDuvarEzProc& p) { p.AdjustLumSatHistogram(0.5, 0.5); }, IEOP_AdjustLumSatHistogram},
      {"HistAutoEqualize", [](TDuvarEzProc& p) { p.HistAutoEqualize(); }, IEOP_HistAutoEqualize},
      {"Negative", [](TDuvarEzProc& p) { p.Negative(); }, IEOP_Negative},
      {"ConvertToGray", [](TDuvarEzProc& p) { p.ConvertToGray(); }, IEOP_ConvertToGray},
      {"ConvertToSepia", [](TDuvarEzProc& p) { p.ConvertToSepia(20); }, IEOP_ConvertToSepia},
      {"MapGrayToColor", [](TDuvarEzProc& p) { p.MapGrayToColor(std::vector<TRGB>(256, Gray(3))); },
       IEOP_MapGrayToColor},
  };
  for (const auto& c : cases) {
    TComponent owner;
    auto* p = new TDuvarEzProc(&owner);  // AutoUndo on with an owner
    auto b = Sample();
    p->SetAttachedIEBitmap(b.get());
    p->SetUndoLocation(ieMemory);
    std::vector<int> log;
    p->OnProgress = [&](TObject* s, int per) {
      EXPECT_EQ(s, p);
      log.push_back(per);
    };
    int finished = 0;
    p->OnFinishWork = [&](TObject*) { ++finished; };
    // Contrast3 is run with a change of 0, so an operation that alters nothing must still record
    // its undo entry, finish once and report 100.
    c.run(*p);
    // ASSERT, because the lines below read undo entry 0.
    ASSERT_EQ(p->UndoCount(), 1) << c.name;
    TIEUndoSource src;
    // Starts at -1 so that a call that left it unset would not match by chance.
    int32_t op = -1;
    p->GetUndoInfo(0, src, op);
    EXPECT_EQ(op, c.op.ID) << c.name;
    EXPECT_EQ(p->UndoCaptions(0), iemsg(c.op.Caption)) << c.name;
    EXPECT_EQ(finished, 1) << c.name;
    // back() on an empty vector is undefined, so the emptiness check has to stop the test.
    ASSERT_FALSE(log.empty()) << c.name;
    EXPECT_EQ(log.back(), 100) << c.name;
  }
}

TEST(ToneOperations, GammaOnBothFormats) {
  auto b = GrayRow({16, 64});
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->GammaCorrect(2.0, TIEChannels{iecRed, iecGreen, iecBlue});
  EXPECT_EQ(RedOf(*b), (std::vector<int>{64, 128}));
  TIEBitmap w(1, 1, ie48RGB);
  w.SetPixels_ie48RGB(0, 0, TRGB48{1000, 1000, 1000});
  auto q = TDuvarEzProc::CreateFromBitmap(&w);
  q->GammaCorrect(2.0, TIEChannels{iecRed});
  // Both depths are handled in their own format: the 48-bit bitmap must not be converted on the
  // way.
  EXPECT_EQ(w.PixelFormat(), ie48RGB);
  EXPECT_EQ(w.GetPixels_ie48RGB(0, 0), (TRGB48{8095, 1000, 1000}));
}

TEST(ToneOperations, BrightnessContrastSaturationParameters) {
  // Brightness 10 -> factor Trunc(1.1 * 256) = 281; Saturation -100 -> factor 0 (gray); 0, 0, 0 is neutral.
  auto a = GrayRow({100, 0, 255, 1});
  auto p = TDuvarEzProc::CreateFromBitmap(a.get());
  p->AdjustBrightnessContrastSaturation(10, 0, 0);
  EXPECT_EQ(RedOf(*a), (std::vector<int>{109, 0, 255, 1}));
  auto s = Sample();
  const auto before = Pixels(*s);
  auto q = TDuvarEzProc::CreateFromBitmap(s.get());
  q->AdjustBrightnessContrastSaturation(0, 0, 0);
  EXPECT_EQ(Pixels(*s), before);
  auto c = Make24(1, 1, [](int, int) { return Rgb(200, 100, 50); });
  auto r = TDuvarEzProc::CreateFromBitmap(c.get());
  r->AdjustBrightnessContrastSaturation(0, 0, -100);
  EXPECT_EQ(c->GetPixels_ie24RGB(0, 0), Gray(116));
  // Contrast 100 acts as 99; Saturation beyond 100 as 100.
  auto x = Sample(), y = Sample();
  // Two limits in one comparison: contrast 100 against 99 and saturation 250 against 100, with the
  // same brightness on both sides.
  TDuvarEzProc::CreateFromBitmap(x.get())->AdjustBrightnessContrastSaturation(20, 100, 250);
  TDuvarEzProc::CreateFromBitmap(y.get())->AdjustBrightnessContrastSaturation(20, 99, 100);
  EXPECT_EQ(Pixels(*x), Pixels(*y));
}

TEST(ToneOperations, ProgressOfTenRowsThenFinish) {
  auto b = Make24(2, 10, [](int, int) { return Gray(1); });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  std::vector<int> log;
  p->OnProgress = [&](TObject*, int per) { log.push_back(per); };
  p->IntensityRGBAll(1, 1, 1);
  // The row values are the same as for rows 1 to 10 of the rectangle test, so they depend on the
  // number of rows and not on the first one. The closing 100 follows 105, so a handler cannot
  // count on rising values.
  EXPECT_EQ(log, (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105, 100}));
}

TEST(ToneOperations, SelectionKeepsPixelsOutsideTheMask) {
  viewtest::TProbeView v;  // 8 x 6, black
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  v.fSel = true;
  TIEMask& m = *v.fSelectionMask;
  m.AllocateBits(8, 6, 1);
  // The corners of the mask rectangle are inclusive: (6, 4) is selected and changes below. This
  // differs from x2 and y2 of the tone routines, which are exclusive.
  m.SetRectangle(1, 1, 6, 4, 1);
  m.SetPixel(1, 1, 0);  // inside the box, not selected
  p.IntensityRGBAll(50, 60, 70);
  TIEBitmap* b = v.GetIEBitmap();
  // Inside the bounding box but cleared in the mask. Working on the box alone would change it, so
  // this is the pixel that proves the mask is followed.
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(0));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(0));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 1), Rgb(50, 60, 70));
  EXPECT_EQ(b->GetPixels_ie24RGB(6, 4), Rgb(50, 60, 70));
  EXPECT_EQ(b->GetPixels_ie24RGB(7, 5), Gray(0));
}

TEST(ToneOperations, OtherFormatsAreConvertedOrRefused) {
  TIEBitmap g(3, 2, ie8g);
  g.Fill(100.0);
  auto p = TDuvarEzProc::CreateFromBitmap(&g);
  p->IntensityRGBAll(5, 5, 5);
  // The next line reads the bitmap as ie24RGB, so the converted format is checked first with
  // ASSERT.
  ASSERT_EQ(g.PixelFormat(), ie24RGB);
  EXPECT_EQ(g.GetPixels_ie24RGB(2, 1), Gray(105));
  TIEBitmap h(3, 2, ie8g);
  h.Fill(100.0);
  auto q = TDuvarEzProc::CreateFromBitmap(&h);
  // With conversion switched off the operation leaves the bitmap alone: neither its format nor its
  // values may change.
  q->SetAutoConvertFormat(false);
  q->Contrast3(50, 0, true, true, true);
  EXPECT_EQ(h.PixelFormat(), ie8g);
  EXPECT_EQ(h.GetPixels_ie8(2, 1), 100);
}

TEST(ToneProgress, PlainAndFactorFormsOfTheBufferRule) {
  // 100 rows: the plain rule computes y / 100 * 100 in extended precision, which falls just below the whole
  // number for rows 53 and 59; the factor form y * 1.0 does not.
  auto a = Make24(1, 100, [](int, int) { return Gray(9); });
  auto b = Make24(1, 100, [](int, int) { return Gray(9); });
  TProgressLog plain, factor;
  IEAdjustBrightnessContrastSaturation(a.get(), 300, 0, 256, plain.Event(), nullptr);
  _IEGammaCorrect_RGB8(b.get(), 2.0, TIEChannels{iecRed, iecGreen, iecBlue}, factor.Event(), nullptr);
  // The sizes are checked with ASSERT because the lines below index up to 99.
  ASSERT_EQ(plain.values.size(), 100u);
  ASSERT_EQ(factor.values.size(), 100u);
  EXPECT_EQ(plain.values[53], 52);
  EXPECT_EQ(plain.values[59], 58);
  // Row 57 tells extended precision from double: in double, 0.57 * 100 falls just below 57 and
  // would be cut to 56. Rows 53 and 59 behave the other way round, so the three together pin the
  // precision of the plain rule.
  EXPECT_EQ(plain.values[57], 57);
  EXPECT_EQ(factor.values[53], 53);
  EXPECT_EQ(factor.values[59], 59);
  EXPECT_EQ(plain.values[99], 99);
}
