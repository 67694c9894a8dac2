// Chroma key: the CbCr formula, removal by tolerance and saturation, the white key's lightness rule,
// hue reduction, the 3 x 3 guess, transparent colours and the dominant colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iechromakey.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iesimd.h"
#include "platform/core/SysUtils.h"
#include "imaging/proc_threads_util.h"
#include "imaging/tone_test_util.h"

namespace {

// One row of the given colours.
std::unique_ptr<TIEBitmap> Row(const std::vector<TRGB>& c) {
  return Make24(int(c.size()), 1, [&](int x, int) { return c[size_t(x)]; });
}
// Reads row 0 alone, which is enough for the one-row pictures made by Row.
std::vector<int> AlphaOf(TIEBitmap& b) {
  std::vector<int> r;
  for (int x = 0; x < b.Width(); ++x) r.push_back(b.AlphaChannel()->GetPixels_ie8(x, 0));
  return r;
}

}  // namespace

TEST(ChromaKey, CbCrOfGreen) {
  double cb, cr;
  RGBToCbCr(Rgb(0, 255, 0), cb, cr);
  // Green weighs -0.00129906 in Cb, so 0.5 - 255 * 0.00129906 = 0.16874. For a grey the three
  // weights cancel out and both values stay at 0.5.
  EXPECT_NEAR(cb, 0.16874, 1e-5);
  EXPECT_NEAR(cr, 0.08131, 1e-5);
  RGBToCbCr(Gray(77), cb, cr);
  EXPECT_NEAR(cb, 0.5, 1e-9);
  EXPECT_NEAR(cr, 0.5, 1e-9);
}

TEST(ChromaKey, GreenKeyRemovesGreensAndKeepsBlue) {
  auto b = Row({Rgb(0, 255, 0), Rgb(0, 230, 0), Rgb(0, 0, 255), Gray(128)});
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  // A tolerance of 0.3 allows a distance of 0.3 / 3 = 0.1. The darker green lies about 0.037 from
  // the key, while the grey lies about 0.378 away.
  p->RemoveChromaKey(Rgb(0, 255, 0), 0.3, 50, 0, 0, false);
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{0, 0, 255, 255}));
  // A removed pixel loses its colour as well as its alpha.
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Gray(0));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 0), Rgb(0, 0, 255));
}

TEST(ChromaKey, WhiteKeyTakesLightPixelsOnly) {
  auto b = Row({Gray(255), Gray(230), Gray(0), Gray(128)});
  // The saturation limit of 50 must not count for a white key, since greys have saturation 0 and
  // none would be removed.
  IERemoveChromaKey(b.get(), Gray(255), 0.3, 50, 0, 0, false);
  // (255 - Y) / 255 <= 0.1: 230 (0.098) goes, 128 and black stay.
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{0, 0, 255, 255}));
}

TEST(ChromaKey, HueReductionFiveTurnsKeyHuesGrey) {
  auto b = Row({Rgb(60, 200, 60)});
  // With tolerance 0 the pixel is not removed, so only the hue reduction acts. Its hue equals the
  // key's, and setting 5 takes off three times the saturation, which must end at zero.
  IERemoveChromaKey(b.get(), Rgb(0, 255, 0), 0.0, 0, 0, 5, false);
  const TRGB c = b->GetPixels_ie24RGB(0, 0);
  EXPECT_EQ(c.r, c.g);
  EXPECT_EQ(c.g, c.b);
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{255}));
}

TEST(ChromaKey, HueClosenessRunsRoundTheCircle) {
  // Hue 355 against a key of hue 0: 5 degrees apart, so reduced to grey like the key's own hue.
  auto b = Row({Rgb(200, 40, 53)});
  // The short way round gives a closeness of 1 - 5 / 180 = 0.972; squared and tripled that is
  // about 2.84, enough to take all the saturation. A plain difference of 355 would leave the pixel
  // untouched.
  IERemoveChromaKey(b.get(), Rgb(255, 0, 0), 0.0, 0, 0, 5, false);
  const TRGB c = b->GetPixels_ie24RGB(0, 0);
  EXPECT_EQ(c.r, c.g);
}

TEST(ChromaKey, NoiseRemovalClearsSpecksLeftInTheKey) {
  // A green field with one grey pixel: it stays opaque unless the alpha channel is cleaned.
  auto field = [] { return Make24(12, 12, [](int x, int y) { return x == 6 && y == 6 ? Gray(128) : Rgb(0, 255, 0); }); };
  // Removal changes the picture in place, so each run needs a new field.
  auto kept = field();
  IERemoveChromaKey(kept.get(), Rgb(0, 255, 0), 0.3, 50, 0, 0, false);
  EXPECT_EQ(kept->AlphaChannel()->GetPixels_ie8(6, 6), 255);
  auto cleaned = field();
  IERemoveChromaKey(cleaned.get(), Rgb(0, 255, 0), 0.3, 50, 0, 0, true);
  EXPECT_EQ(cleaned->AlphaChannel()->GetPixels_ie8(6, 6), 0);
  // Cleaning must not bring back the removed area around the speck.
  EXPECT_EQ(cleaned->AlphaChannel()->GetPixels_ie8(3, 3), 0);
}

TEST(ChromaKey, GuessTakesTheCellOfLeastHueSpread) {
  // Left two columns of cells noisy in hue, the rest plain blue: the first plain cell wins.
  auto b = Make24(30, 30, [](int x, int y) {
    // The picture splits into cells of 10 x 10, so x < 20 covers exactly two columns of cells.
    if (x < 20) return (x + y) % 2 ? Rgb(255, 0, 0) : Rgb(0, 255, 0);
    return Rgb(10, 20, 200);
  });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  double t = 0;
  EXPECT_EQ(p->GuessChromaKeyColor(t), Rgb(10, 20, 200));
  // A cell of one plain colour has no hue spread, so the suggested tolerance is zero.
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(p->GuessChromaKeyColor(), Rgb(10, 20, 200));
}

TEST(ChromaKey, TinyPicturesTakeTheirAverage) {
  auto b = Row({Gray(10), Gray(30)});
  TRGB key{};
  double t = 0;
  IEGuessChromaKeyColor(b.get(), key, false, t);
  // A picture of 2 x 1 cannot fill a 3 x 3 grid of cells, so the key is the mean, (10 + 30) / 2 =
  // 20.
  EXPECT_EQ(key, Gray(20));
  EXPECT_EQ(t, 210.0);
}

TEST(ChromaKey, KeyPixelOutsideChangesNothing) {
  auto b = Row({Rgb(0, 255, 0)});
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->RemoveChromaKey(5, 0, 0.3, 0, 0, 0, false);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(0, 255, 0));
  // The same call with a pixel inside takes that pixel's own colour as the key, at distance 0, so
  // it is removed even with the same small tolerance.
  p->RemoveChromaKey(0, 0, 0.3, 0, 0, 0, false);
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{0}));
}

TEST(ChromaKey, TransparentColoursOnOneBitAndRgb) {
  TIEBitmap g(4, 1, ie1g);
  g.Fill(0.0);
  g.SetPixels_ie1g(1, 0, true);
  auto p = TDuvarEzProc::CreateFromBitmap(&g);
  // The alpha value goes to the pixels within the colour range, here the black ones; the set bit
  // reads as white and stays opaque.
  p->SetTransparentColors(Gray(0), Gray(0), 7);
  EXPECT_EQ(AlphaOf(g), (std::vector<int>{7, 255, 7, 7}));
  auto b = Row({Gray(10), Gray(20), Gray(30)});
  std::vector<int> seen;
  _SetTransparentColors(b.get(), 0, 0, 3, 1, Gray(15), Gray(30), 300, [&](TObject*, int v) { seen.push_back(v); });
  // The range includes its upper end 30, and the alpha value keeps only its low byte: 300 - 256 =
  // 44.
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{255, 44, 44}));
  EXPECT_EQ(seen, (std::vector<int>{200}));
}

TEST(ChromaKey, DominantColour) {
  auto b = Make24(4, 1, [](int x, int) { return x < 2 ? Rgb(1, 2, 3) : Rgb(0, 0, 9); });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  TRGB c{};
  // Two colours hold two of four pixels each, a tie at 50 percent. The keys are the packed
  // colours, 1 * 65536 + 2 * 256 + 3 = 66051 and 9, and the order of the map decides the tie.
  EXPECT_EQ(p->GetDominantColor(c), 50.0);
  // Keys 9 and 66051 share no chain: the map's first chain is key 9's.
  EXPECT_EQ(c, Rgb(0, 0, 9));
  b->SetPixels_ie24RGB(3, 0, Rgb(1, 2, 3));
  EXPECT_EQ(p->GetDominantColor(c), 75.0);
  EXPECT_EQ(c, Rgb(1, 2, 3));
  TIEBitmap empty;
  auto pe = TDuvarEzProc::CreateFromBitmap(&empty);
  TRGB keep = Gray(5);
  // An empty picture is reported as -1, and the caller's colour is left as it was.
  EXPECT_EQ(pe->GetDominantColor(keep), -1.0);
  EXPECT_EQ(keep, Gray(5));
}

namespace {

// The removal of one pixel as written down, the distance in extended precision.
void ReferenceKey(TRGB& c, uint8_t& a, TRGB key, double tol, int sat, int hueRed) {
  auto cbcr = [](TRGB p, double& cb, double& cr) {
    // The sum is rounded to double once, at the end, so the reference adds little error of its own
    // when a pixel lies right on the limit.
    cb = double(0.5L - 0.000661725490196L * p.r - 0.00129905882353L * p.g + 0.00196078431373L * p.b);
    cr = double(0.5L + 0.00196078431373L * p.r - 0.00164192156863L * p.g - 0.000318862745098L * p.b);
  };
  const bool white = key.r == 255 && key.g == 255 && key.b == 255;
  // White itself has saturation 0, so a limit above that would keep the very pixels the key is
  // meant for.
  if (white) sat = 0;
  double cb0, cr0, cb, cr;
  cbcr(key, cb0, cr0);
  cbcr(c, cb, cr);
  const double d = std::sqrt((cb - cb0) * (cb - cb0) / 2 + (cr - cr0) * (cr - cr0) / 2);
  int32_t h0, s0, v0, h, s, v;
  RGB2HSV(key, h0, s0, v0);
  RGB2HSV(c, h, s, v);
  // Both limits are inclusive, so a pixel exactly on the tolerance is removed.
  bool in = d <= tol / 3 && s >= sat;
  // Distance alone cannot tell white from black or grey, since all greys share Cb and Cr of 0.5;
  // the lightness settles it.
  if (in && white) in = (255 - (0.299 * c.r + 0.587 * c.g + 0.114 * c.b)) / 255 <= tol / 3;
  if (in) {
    c = TRGB{0, 0, 0};
    a = 0;
    return;
  }
  // Kept pixels become fully opaque, whatever the hue reduction does to their colour.
  a = 255;
  if (hueRed <= 0) return;
  // The exponent and factor are picked by the reduction setting, which must be 1 to 5 here because
  // zero and below have already returned. A larger exponent narrows the effect to hues near the
  // key.
  const double ex[] = {2, 8, 4, 2, 2, 2}, fa[] = {3, 1, 1, 1, 2, 3};
  // Hue is an angle, so the gap is taken the shorter way round: 355 against 0 gives 5.
  const int gap = std::min(std::abs(h - h0) % 360, 360 - std::abs(h - h0) % 360);
  const double closeness = 1 - gap / 180.0;
  // Setting 2 at closeness 0.5 takes off 0.5 to the fourth, 0.0625, of the saturation: 80 becomes
  // 75. At a gap of 180 degrees the pixel is left alone.
  if (closeness > 0) HSV2RGB(c, h, s - Trunc(std::pow(closeness, ex[hueRed]) * s * fa[hueRed]), v);
}

struct KeyCase {
  const char* name;
  TRGB key;
  // Zero makes the test derive the tolerance from one of its pixels.
  double tol;
  int sat, hueRed;
};

// GoogleTest finds this overload by its name and prints the case name in place of the raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ChromaKeyCases : public testing::TestWithParam<KeyCase> {};

}  // namespace

// A picture of the key's neighbourhood and of colours all round, with pixels placed exactly on the
// tolerance: every path and worker count removes and keeps the pixels the formula does.
TEST_P(ChromaKeyCases, RemoveAndKeepThePixelsOfTheFormula) {
  const KeyCase k = GetParam();
  // Neither side divides evenly: 103 leaves a remainder for steps of 4, 8 or 16 pixels, and 37
  // rows do not split equally among 3 workers.
  const int W = 103, H = 37;
  std::vector<TRGB> pix(size_t(W) * H);
  unsigned seed = 5;
  for (size_t i = 0; i < pix.size(); ++i) {
    // The fixed seed and the defined wrap of unsigned arithmetic give the same picture on every
    // run.
    seed = seed * 1103515245u + 12345u;
    const int j = int(seed >> 16);
    // Two pixels in three lie within 30 of the key in each channel, where the limits decide; the
    // others are spread over all colours.
    pix[i] = i % 3 ? Rgb(std::clamp(k.key.r + j % 61 - 30, 0, 255), std::clamp(k.key.g + (j >> 6) % 61 - 30, 0, 255),
                         std::clamp(k.key.b + (j >> 12) % 61 - 30, 0, 255))
                   : Rgb(j & 255, (j >> 8) & 255, (j * 7) & 255);
  }
  // A tolerance meeting one pixel's distance exactly.
  double cb0, cr0, cb, cr;
  RGBToCbCr(k.key, cb0, cr0);
  RGBToCbCr(pix[50], cb, cr);
  // Pixel 50 is one of those near the key, as 50 % 3 is 2. Multiplying its distance by 3 undoes
  // the division in the formula and puts it on the limit.
  const double tol = k.tol > 0 ? k.tol : 3 * std::sqrt((cb - cb0) * (cb - cb0) / 2 + (cr - cr0) * (cr - cr0) / 2);
  std::vector<TRGB> expect = pix;
  std::vector<uint8_t> expectAlpha(pix.size());
  for (size_t i = 0; i < pix.size(); ++i) ReferenceKey(expect[i], expectAlpha[i], k.key, tol, k.sat, k.hueRed);
  for (int level : {3, 0})
    for (int workers : {1, 3}) {
      TIEVectorLevelScope scope(level);
      // The picture is built anew for each combination, because the removal overwrites it.
      auto b = Make24(W, H, [&](int x, int y) { return pix[size_t(y) * W + x]; });
      WithThreads(workers, [&] { IERemoveChromaKey(b.get(), k.key, tol, k.sat, 0, k.hueRed, false); });
      int differ = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          differ += !(b->GetPixels_ie24RGB(x, y) == expect[size_t(y) * W + x]) ||
                    b->AlphaChannel()->GetPixels_ie8(x, y) != expectAlpha[size_t(y) * W + x];
      // One count per run keeps a failure to a single message instead of up to 103 * 37 = 3811.
      EXPECT_EQ(differ, 0) << "level " << level << ", " << workers << " workers";
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ChromaKeyCases,
                         testing::Values(KeyCase{"GreenPlain", Rgb(40, 200, 30), 0.21, 0, 0},
                                         KeyCase{"GreenOnTheTolerance", Rgb(40, 200, 30), 0, 0, 0},
                                         KeyCase{"BlueSaturationLimit", Rgb(20, 40, 220), 0.3, 60, 0},
                                         KeyCase{"GreenHueReduction", Rgb(40, 200, 30), 0.15, 20, 2},
                                         KeyCase{"RedHueReductionFive", Rgb(230, 20, 20), 0.1, 0, 5},
                                         KeyCase{"WhiteKey", Rgb(255, 255, 255), 0.2, 30, 0}),
                         [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST(ChromaKey, ProgressOnSeveralWorkersRisesToOneHundred) {
  auto b = Make24(40, 300, [](int x, int y) { return Rgb(x * 6, y % 256, 30); });
  std::vector<int> seen;
  WithThreads(3, [&] {
    // The callback appends to a plain vector without a lock, so the calls must not overlap even
    // with three workers.
    IERemoveChromaKey(b.get(), Rgb(0, 255, 0), 0.3, 0, 0, 0, false, [&](TObject*, int p) { seen.push_back(p); });
  });
  ASSERT_FALSE(seen.empty());
  // Repeated values pass; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
}
