// Bump mapping, motion blur and Gaussian noise: the lit disc on a flat picture, the trail's direction,
// the noise's fixed values and the polar method over a seeded generator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/effects/iebumpblur.h"
#include "platform/core/Random.h"
#include "imaging/tone_test_util.h"

namespace {

std::unique_ptr<TIEBitmap> Solid(TRGB c, int w, int h) {
  return Make24(w, h, [&](int, int) { return c; });
}

// A grey ie8g picture with one bright pixel at (x, y).
std::unique_ptr<TIEBitmap> Dot(int w, int h, int x, int y) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie8g);
  b->Fill(0.0);
  b->SetPixels_ie8(x, y, 240);
  return b;
}

}  // namespace

TEST(BumpMapping, ZeroRadiusOrFullKeepLeavesTheImage) {
  auto b = Make24(5, 4, [](int x, int y) { return Rgb(x * 40, y * 60, 90); });
  auto ref = Pixels(*b);
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->BumpMapping(2, 2, 0, 5, 50, Gray(255));
  EXPECT_EQ(Pixels(*b), ref);
  p->BumpMapping(2, 2, 5, 5, 100, Gray(255));
  EXPECT_EQ(Pixels(*b), ref);
}

TEST(BumpMapping, FlatPictureLightsADiscAroundTheLamp) {
  auto b = Solid(Gray(100), 21, 21);
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->BumpMapping(10, 10, 8, 4, 50, Rgb(255, 0, 0));
  // Centre: M[128][128] = (253 + 253) div 2; red 50 + 126.5 = 176.5 -> 176 (halves to even).
  EXPECT_EQ(b->GetPixels_ie24RGB(10, 10), Rgb(176, 50, 50));
  // Beyond the radii (towards the light map's zero edge) only c * kp is left.
  EXPECT_EQ(b->GetPixels_ie24RGB(20, 10), Gray(50));
  EXPECT_EQ(b->GetPixels_ie24RGB(10, 15), Gray(50));
  // Within them the light falls off: (14, 10) is half the horizontal radius away.
  const TRGB half = b->GetPixels_ie24RGB(14, 10);
  EXPECT_GT(half.r, 50);
  EXPECT_LT(half.r, 176);
  EXPECT_EQ(half.g, 50);
}

TEST(MotionBlur, SigmaZeroChangesNothing) {
  auto b = Dot(9, 9, 4, 4);
  IEMotionBlur(b.get(), 0, 3, 0);
  EXPECT_EQ(b->GetPixels_ie8(4, 4), 240);
}

TEST(MotionBlur, TrailRunsAgainstTheDirection) {
  struct Case {
    double angle;
    int ax, ay;  // a pixel the dot reaches, besides the dot itself
  };
  // Each pixel averages itself and the taps towards angle: so the dot spreads to the pixels before it.
  for (const Case& c : {Case{0, 3, 4}, Case{90, 4, 3}, Case{45, 3, 3}}) {
    auto b = Dot(9, 9, 4, 4);
    IEMotionBlur(b.get(), c.angle, 2, 2);
    EXPECT_GT(b->GetPixels_ie8(c.ax, c.ay), 0) << c.angle;
    EXPECT_GT(b->GetPixels_ie8(4, 4), 0) << c.angle;
    EXPECT_LT(b->GetPixels_ie8(4, 4), 240) << c.angle;
    // Nothing on the far side of the dot.
    EXPECT_EQ(b->GetPixels_ie8(8 - c.ax, 8 - c.ay), 0) << c.angle;
  }
}

TEST(MotionBlur, RadiusZeroStillUsesThreeTaps) {
  auto b = Dot(5, 1, 2, 0);
  std::vector<int> seen;
  IEMotionBlur(b.get(), 0, 0, 1, [&](TObject*, int p) { seen.push_back(p); });
  EXPECT_GT(b->GetPixels_ie8(1, 0), 0);
  EXPECT_GT(b->GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(seen, (std::vector<int>{100}));
}

TEST(MotionBlur, ColourAndAlphaBlurTheSameWay) {
  auto b = Solid(Gray(0), 7, 3);
  b->SetPixels_ie24RGB(3, 1, Rgb(240, 0, 0));
  b->AlphaChannel()->Fill(0.0);
  b->AlphaChannel()->SetPixels_ie8(3, 1, 240);
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  std::vector<int> seen;
  p->OnProgress = [&](TObject*, int v) { seen.push_back(v); };
  p->MotionBlur(0, 2, 1);
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 1).r, b->AlphaChannel()->GetPixels_ie8(2, 1));
  EXPECT_GT(b->GetPixels_ie24RGB(2, 1).r, 0);
  EXPECT_EQ(seen, (std::vector<int>{0, 50, 100, 100}));
}

TEST(MotionBlur, AbsurdTapCountsLeaveThePicture) {
  auto b = Dot(5, 5, 2, 2);
  IEMotionBlur(b.get(), 0, INT32_MAX, INT32_MAX);
  EXPECT_EQ(b->GetPixels_ie8(2, 2), 240);
}

TEST(Noise, FixedValuesWithoutSpread) {
  struct Case {
    TIEPixelFormat pf;
    double mean;
    int expected;
  };
  for (const Case& c : {Case{ie24RGB, 0.5, 128}, Case{ie24RGB, 0, 0}, Case{ie8g, 0.5, 128}, Case{ie8g, 2, 255},
                        Case{ie1g, 1, 1}, Case{ie1g, 0.5, 0}}) {
    TIEBitmap b(9, 2, c.pf);
    b.Fill(c.pf == ie1g ? 1.0 - c.expected : 77.0);
    auto p = TDuvarEzProc::CreateFromBitmap(&b);
    p->Random(c.mean, 0);
    for (int x = 0; x < 9; ++x) {
      const int v = c.pf == ie24RGB ? b.GetPixels_ie24RGB(x, 1).g : c.pf == ie8g ? b.GetPixels_ie8(x, 1) : b.GetPixels_ie1g(x, 1);
      EXPECT_EQ(v, c.expected) << c.pf << " " << c.mean << " " << x;
    }
  }
}

TEST(Noise, PolarMethodOverTheSeededGenerator) {
  SetRandSeed(1234);
  double u, v, s;
  do {
    u = 2 * Random() - 1;
    v = 2 * Random() - 1;
    s = u * u + v * v;
  } while (s >= 1 || s == 0);
  const double expected = u * std::sqrt(-2 * std::log(s) / s) * 0.2 + 0.4;
  SetRandSeed(1234);
  EXPECT_DOUBLE_EQ(IERandG(0.4, 0.2), expected);
  // Many draws: mean and spread as asked.
  double sum = 0, sq = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double g = IERandG(1, 2);
    sum += g;
    sq += g * g;
  }
  EXPECT_NEAR(sum / n, 1, 0.05);
  EXPECT_NEAR(std::sqrt(sq / n - (sum / n) * (sum / n)), 2, 0.05);
}
