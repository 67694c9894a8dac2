// Histogram-driven tone operations: weighted cumulative remapping of brightness and saturation, and the
// neighbourhood equalisation, pinned on small fixtures worked out by hand.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/tone/ietone.h"
#include "imaging/util/iecolorspace.h"

#include "imaging/tone_test_util.h"

namespace {


std::vector<int> GrayValues(TIEBitmap& b) {
  std::vector<int> r;
  for (const TRGB& p : Pixels(b)) {
    EXPECT_TRUE(p.r == p.g && p.g == p.b);
    r.push_back(p.r);
  }
  return r;
}
std::unique_ptr<TIEBitmap> Grays(int w, int h, const std::vector<int>& v) {
  return Make24(w, h, [&](int x, int y) { return Gray(v[size_t(y * w + x)]); });
}
TRGB HSB(TRGB p) {
  uint16_t h, s, b;
  IERGBtoHSB(p.r, p.g, p.b, h, s, b);
  return TRGB{uint8_t(b), uint8_t(s), uint8_t(h & 0xFF)};
}
std::unique_ptr<TIEBitmap> Colourful() {
  return Make24(7, 5, [](int x, int y) { return Rgb((x * 41 + y * 13) % 256, (x * 7 + y * 61) % 256, (x * 89) % 256); });
}

}  // namespace

// ---- weighted cumulative remapping ----------------------------------------------------------------------------------

TEST(ToneContrast2, AmountOneEqualisesTheBrightness) {
  // Brightness counts h[10] = 2, h[20] = 1, h[30] = 1; total 4; B' = Trunc(255 / 4 * c): 127, 191, 255.
  auto b = Grays(4, 1, {10, 20, 10, 30});
  IEContrast2(b.get(), 1.0f);
  EXPECT_EQ(GrayValues(*b), (std::vector<int>{127, 191, 127, 255}));
}

TEST(ToneContrast2, AmountFlattensTheCounts) {
  // Amount 0.5: w[10] = sqrt 2, w[20] = w[30] = 1, empty levels 0; B'(10) = 255 * 1.41421 / 3.41421 = 105.6,
  // B'(20) = 255 * 2.41421 / 3.41421 = 180.3.
  auto b = Grays(4, 1, {10, 20, 10, 30});
  IEContrast2(b.get(), 0.5f);
  const auto v = GrayValues(*b);
  EXPECT_EQ(v[0], 105);
  EXPECT_EQ(v[1], 180);
  EXPECT_EQ(v[2], 105);
}

TEST(ToneContrast2, AmountZeroKeepsEveryBrightnessLevel) {
  auto b = Colourful();
  const auto before = Pixels(*b);
  IEContrast2(b.get(), 0.0f);
  const auto after = Pixels(*b);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(HSB(after[i]).b, HSB(before[i]).b) << i;
}

TEST(ToneContrast2, NegativeOrOverflowingAmountChangesNothing) {
  // Counts of 100 raised to 30 overflow single precision.
  for (float a : {-0.5f, 30.0f, std::numeric_limits<float>::quiet_NaN()}) {
    auto b = Make24(10, 10, [](int x, int) { return Gray(x < 5 ? 40 : 90); });
    const auto before = Pixels(*b);
    IEContrast2(b.get(), a);
    EXPECT_EQ(Pixels(*b), before) << a;
  }
}

TEST(ToneContrast2, ProgressByTheBufferRule) {
  auto b = Colourful();  // 5 rows: 0, 20, 40, 60, 80
  std::vector<int> log;
  IEContrast2(b.get(), 1.0f, [&](TObject*, int p) { log.push_back(p); }, nullptr);
  EXPECT_EQ(log, (std::vector<int>{0, 20, 40, 60, 80}));
}

TEST(ToneAutoSBHist, ZeroExponentsKeepHueSaturationAndBrightness) {
  auto b = Colourful();
  const auto before = Pixels(*b);
  IEAutoSBHist(b.get(), 0.0f, 0.0f);
  const auto after = Pixels(*b);
  for (size_t i = 0; i < before.size(); ++i) {
    uint16_t h, s, br;
    IERGBtoHSB(before[i].r, before[i].g, before[i].b, h, s, br);
    TRGB expect;
    IEHSBtoRGB(h, s, br, expect.r, expect.g, expect.b);
    EXPECT_EQ(after[i], expect) << i;
  }
}

TEST(ToneAutoSBHist, SaturationHistogram) {
  // Saturations 255, 0, 0, 127 (red, white, gray 128, (200, 100, 100)); exponent 1: S' = 127, 191, 255 for
  // S = 0, 127, 255. Brightness exponent 0 keeps B; hue kept.
  auto b = Make24(4, 1, [](int x, int) {
    const TRGB p[] = {Rgb(255, 0, 0), Rgb(255, 255, 255), Rgb(128, 128, 128), Rgb(200, 100, 100)};
    return p[x];
  });
  IEAutoSBHist(b.get(), 1.0f, 0.0f);
  struct Expect {
    uint16_t h, s, br;
  } e[] = {{0, 255, 255}, {0, 127, 255}, {0, 127, 128}, {0, 191, 200}};
  for (int x = 0; x < 4; ++x) {
    TRGB want;
    IEHSBtoRGB(e[x].h, e[x].s, e[x].br, want.r, want.g, want.b);
    EXPECT_EQ(b->GetPixels_ie24RGB(x, 0), want) << x;
  }
}

TEST(ToneAutoSBHist, LuminanceAloneMatchesContrast2OnGrays) {
  auto a = Grays(4, 1, {10, 20, 10, 30}), b = Grays(4, 1, {10, 20, 10, 30});
  IEAutoSBHist(a.get(), 0.0f, 1.0f);
  IEContrast2(b.get(), 1.0f);
  EXPECT_EQ(Pixels(*a), Pixels(*b));
  auto c = Colourful();
  const auto before = Pixels(*c);
  IEAutoSBHist(c.get(), -1.0f, 1.0f);
  EXPECT_EQ(Pixels(*c), before);
}

// ---- neighbourhood equalisation -------------------------------------------------------------------------------------

TEST(ToneHistAutoEqualize, SingleColourIsUnchanged) {
  auto b = Make24(6, 4, [](int, int) { return Rgb(90, 140, 30); });
  const auto before = Pixels(*b);
  _HistAutoEqualize(b.get(), 0, 0, 6, 4);
  EXPECT_EQ(Pixels(*b), before);
}

TEST(ToneHistAutoEqualize, DarkCentreTakesTheTopOfItsInterval) {
  // Levels 0 (1 pixel) and 255 (8): avg 9/256; Lo[0] = 0, Hi[0] = 28; Lo[255] = 28, Hi[255] = 255.
  // Centre: Z = 2040 div 9 = 226 > Hi[0], so 0 -> Hi[0] = 28; the others take their mean 226.
  auto b = Grays(3, 3, {255, 255, 255, 255, 0, 255, 255, 255, 255});
  _HistAutoEqualize(b.get(), 0, 0, 3, 3);
  EXPECT_EQ(GrayValues(*b), (std::vector<int>{226, 226, 226, 226, 28, 226, 226, 226, 226}));
}

TEST(ToneHistAutoEqualize, BrightCentreTakesTheBottomOfItsInterval) {
  // Levels 0 (8) and 255 (1): Lo[0] = 0, Hi[0] = 227, Lo[255] = 227. Centre: Z = 28 < Lo[255] -> 227.
  auto b = Grays(3, 3, {0, 0, 0, 0, 255, 0, 0, 0, 0});
  _HistAutoEqualize(b.get(), 0, 0, 3, 3);
  EXPECT_EQ(GrayValues(*b), (std::vector<int>{28, 28, 28, 28, 227, 28, 28, 28, 28}));
}

TEST(ToneHistAutoEqualize, LevelWithAnEmptyIntervalMapsThroughLo) {
  // 17 x 16 pixels, avg 1.0625: the single pixel at level 10 does not fill an output level, Lo[10] = Hi[10] = 0.
  auto b = Make24(17, 16, [](int x, int y) { return x == 5 && y == 5 ? Gray(10) : Gray(200); });
  _HistAutoEqualize(b.get(), 0, 0, 17, 16);
  EXPECT_EQ(b->GetPixels_ie24RGB(5, 5), Gray(0));
}

TEST(ToneHistAutoEqualize, OnePixelWideColumn) {
  // Levels 0 (2) and 255 (1), avg 3/256: Hi[0] = 170, Lo[255] = 170. Every neighbourhood sums 765 -> 85;
  // the middle pixel (255) has Lo[255] = 170 > 85 and becomes 170.
  auto b = Grays(1, 3, {0, 255, 0});
  _HistAutoEqualize(b.get(), 0, 0, 1, 3);
  EXPECT_EQ(GrayValues(*b), (std::vector<int>{85, 170, 85}));
}

TEST(ToneHistAutoEqualize, RectangleOnlyAndProgress) {
  // The same 3 x 3 picture, processing only the centre column of the middle row: neighbours keep 255.
  auto b = Grays(3, 3, {255, 255, 255, 255, 0, 255, 255, 255, 255});
  std::vector<int> log;
  _HistAutoEqualize(b.get(), 1, 1, 2, 2, [&](TObject*, int p) { log.push_back(p); }, nullptr);
  EXPECT_EQ(GrayValues(*b), (std::vector<int>{255, 255, 255, 255, 28, 255, 255, 255, 255}));
  EXPECT_EQ(log, (std::vector<int>{200}));  // one row: Trunc(1 * 100 / 0.5)
  TIEBitmap g(3, 3, ie8g);
  g.Fill(9.0);
  _HistAutoEqualize(&g, 0, 0, 3, 3);
  EXPECT_EQ(g.GetPixels_ie8(1, 1), 9);
}

TEST(ToneHistAutoEqualize, TemporaryFileStorage) {
  // Rows reached through the file store's row maps give the same result as in memory.
  TIEBitmap b;
  b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(3, 3, ie24RGB));
  ASSERT_EQ(b.Location(), ieFile);
  const int v[] = {255, 255, 255, 255, 0, 255, 255, 255, 255};
  for (int i = 0; i < 9; ++i) b.SetPixels_ie24RGB(i % 3, i / 3, Gray(v[i]));
  _HistAutoEqualize(&b, 0, 0, 3, 3);
  EXPECT_EQ(GrayValues(b), (std::vector<int>{226, 226, 226, 226, 28, 226, 226, 226, 226}));
  IEContrast2(&b, 1.0f);  // 8 pixels at 226, 1 at 28: 28 -> Trunc(255 / 9) = 28, 226 -> 255
  EXPECT_EQ(GrayValues(b), (std::vector<int>{255, 255, 255, 255, 28, 255, 255, 255, 255}));
}

TEST(ToneHistOperations, ThroughTheProcessor) {
  auto a = Grays(4, 1, {10, 20, 10, 30});
  TDuvarEzProc::CreateFromBitmap(a.get())->Contrast2(1.0);
  EXPECT_EQ(GrayValues(*a), (std::vector<int>{127, 191, 127, 255}));
  auto b = Grays(4, 1, {10, 20, 10, 30});
  TDuvarEzProc::CreateFromBitmap(b.get())->AdjustLumSatHistogram(0.0, 1.0);
  EXPECT_EQ(GrayValues(*b), (std::vector<int>{127, 191, 127, 255}));
  auto c = Grays(3, 3, {255, 255, 255, 255, 0, 255, 255, 255, 255});
  TDuvarEzProc::CreateFromBitmap(c.get())->HistAutoEqualize();
  EXPECT_EQ(GrayValues(*c), (std::vector<int>{226, 226, 226, 226, 28, 226, 226, 226, 226}));
}
