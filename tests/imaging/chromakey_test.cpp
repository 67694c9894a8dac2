// Chroma key: the CbCr formula, removal by tolerance and saturation, the white key's lightness rule,
// hue reduction, the 3 x 3 guess, transparent colours and the dominant colour.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/duvarezproc.h"
#include "imaging/proc/iechromakey.h"
#include "platform/core/SysUtils.h"
#include "tone_test_util.h"

namespace {

// One row of the given colours.
std::unique_ptr<TIEBitmap> Row(const std::vector<TRGB>& c) {
  return Make24(int(c.size()), 1, [&](int x, int) { return c[size_t(x)]; });
}
std::vector<int> AlphaOf(TIEBitmap& b) {
  std::vector<int> r;
  for (int x = 0; x < b.Width(); ++x) r.push_back(b.AlphaChannel()->GetPixels_ie8(x, 0));
  return r;
}

}  // namespace

TEST(ChromaKey, CbCrOfGreen) {
  double cb, cr;
  RGBToCbCr(Rgb(0, 255, 0), cb, cr);
  EXPECT_NEAR(cb, 0.16874, 1e-5);
  EXPECT_NEAR(cr, 0.08131, 1e-5);
  RGBToCbCr(Gray(77), cb, cr);
  EXPECT_NEAR(cb, 0.5, 1e-9);
  EXPECT_NEAR(cr, 0.5, 1e-9);
}

TEST(ChromaKey, GreenKeyRemovesGreensAndKeepsBlue) {
  auto b = Row({Rgb(0, 255, 0), Rgb(0, 230, 0), Rgb(0, 0, 255), Gray(128)});
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->RemoveChromaKey(Rgb(0, 255, 0), 0.3, 50, 0, 0, false);
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Gray(0));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 0), Rgb(0, 0, 255));
}

TEST(ChromaKey, WhiteKeyTakesLightPixelsOnly) {
  auto b = Row({Gray(255), Gray(230), Gray(0), Gray(128)});
  IERemoveChromaKey(b.get(), Gray(255), 0.3, 50, 0, 0, false);
  // (255 - Y) / 255 <= 0.1: 230 (0.098) goes, 128 and black stay.
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{0, 0, 255, 255}));
}

TEST(ChromaKey, HueReductionFiveTurnsKeyHuesGrey) {
  auto b = Row({Rgb(60, 200, 60)});
  IERemoveChromaKey(b.get(), Rgb(0, 255, 0), 0.0, 0, 0, 5, false);
  const TRGB c = b->GetPixels_ie24RGB(0, 0);
  EXPECT_EQ(c.r, c.g);
  EXPECT_EQ(c.g, c.b);
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{255}));
}

TEST(ChromaKey, HueClosenessRunsRoundTheCircle) {
  // Hue 355 against a key of hue 0: 5 degrees apart, so reduced to grey like the key's own hue.
  auto b = Row({Rgb(200, 40, 53)});
  IERemoveChromaKey(b.get(), Rgb(255, 0, 0), 0.0, 0, 0, 5, false);
  const TRGB c = b->GetPixels_ie24RGB(0, 0);
  EXPECT_EQ(c.r, c.g);
}

TEST(ChromaKey, NoiseRemovalClearsSpecksLeftInTheKey) {
  // A green field with one grey pixel: it stays opaque unless the alpha channel is cleaned.
  auto field = [] { return Make24(12, 12, [](int x, int y) { return x == 6 && y == 6 ? Gray(128) : Rgb(0, 255, 0); }); };
  auto kept = field();
  IERemoveChromaKey(kept.get(), Rgb(0, 255, 0), 0.3, 50, 0, 0, false);
  EXPECT_EQ(kept->AlphaChannel()->GetPixels_ie8(6, 6), 255);
  auto cleaned = field();
  IERemoveChromaKey(cleaned.get(), Rgb(0, 255, 0), 0.3, 50, 0, 0, true);
  EXPECT_EQ(cleaned->AlphaChannel()->GetPixels_ie8(6, 6), 0);
  EXPECT_EQ(cleaned->AlphaChannel()->GetPixels_ie8(3, 3), 0);
}

TEST(ChromaKey, GuessTakesTheCellOfLeastHueSpread) {
  // Left two columns of cells noisy in hue, the rest plain blue: the first plain cell wins.
  auto b = Make24(30, 30, [](int x, int y) {
    if (x < 20) return (x + y) % 2 ? Rgb(255, 0, 0) : Rgb(0, 255, 0);
    return Rgb(10, 20, 200);
  });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  double t = 0;
  EXPECT_EQ(p->GuessChromaKeyColor(t), Rgb(10, 20, 200));
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(p->GuessChromaKeyColor(), Rgb(10, 20, 200));
}

TEST(ChromaKey, TinyPicturesTakeTheirAverage) {
  auto b = Row({Gray(10), Gray(30)});
  TRGB key{};
  double t = 0;
  IEGuessChromaKeyColor(b.get(), key, false, t);
  EXPECT_EQ(key, Gray(20));
  EXPECT_EQ(t, 210.0);
}

TEST(ChromaKey, KeyPixelOutsideChangesNothing) {
  auto b = Row({Rgb(0, 255, 0)});
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->RemoveChromaKey(5, 0, 0.3, 0, 0, 0, false);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(0, 255, 0));
  p->RemoveChromaKey(0, 0, 0.3, 0, 0, 0, false);
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{0}));
}

TEST(ChromaKey, TransparentColoursOnOneBitAndRgb) {
  TIEBitmap g(4, 1, ie1g);
  g.Fill(0.0);
  g.SetPixels_ie1g(1, 0, true);
  auto p = TDuvarEzProc::CreateFromBitmap(&g);
  p->SetTransparentColors(Gray(0), Gray(0), 7);
  EXPECT_EQ(AlphaOf(g), (std::vector<int>{7, 255, 7, 7}));
  auto b = Row({Gray(10), Gray(20), Gray(30)});
  std::vector<int> seen;
  _SetTransparentColors(b.get(), 0, 0, 3, 1, Gray(15), Gray(30), 300, [&](TObject*, int v) { seen.push_back(v); });
  EXPECT_EQ(AlphaOf(*b), (std::vector<int>{255, 44, 44}));
  EXPECT_EQ(seen, (std::vector<int>{200}));
}

TEST(ChromaKey, DominantColour) {
  auto b = Make24(4, 1, [](int x, int) { return x < 2 ? Rgb(1, 2, 3) : Rgb(0, 0, 9); });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  TRGB c{};
  EXPECT_EQ(p->GetDominantColor(c), 50.0);
  // Keys 9 and 66051 share no chain: the map's first chain is key 9's.
  EXPECT_EQ(c, Rgb(0, 0, 9));
  b->SetPixels_ie24RGB(3, 0, Rgb(1, 2, 3));
  EXPECT_EQ(p->GetDominantColor(c), 75.0);
  EXPECT_EQ(c, Rgb(1, 2, 3));
  TIEBitmap empty;
  auto pe = TDuvarEzProc::CreateFromBitmap(&empty);
  TRGB keep = Gray(5);
  EXPECT_EQ(pe->GetDominantColor(keep), -1.0);
  EXPECT_EQ(keep, Gray(5));
}
