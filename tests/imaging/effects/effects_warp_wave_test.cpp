// Red eyes, field warp, wave, radial stretch, reflection and rounded corners: values worked out from their
// formulas on small fixtures, the refusals, and the frame's undo and selection handling.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/view_probe_util.h"
#include "imaging/tone_test_util.h"

namespace {

std::unique_ptr<TIEBitmap> Distinct(int w, int h) {
  return Make24(w, h, [](int x, int y) { return Rgb(x * 10 + 1, y * 10 + 2, (x + y) * 5 + 3); });
}

// A processor on its own buffer that keeps undo entries.
struct TUndoProc {
  TDuvarEzProc p;
  explicit TUndoProc(TIEBitmap* b) {
    p.SetAttachedIEBitmap(b);
    p.SetAutoUndo(true);
  }
};

std::vector<uint8_t> AlphaOf(TIEBitmap& b) {
  std::vector<uint8_t> r;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) r.push_back(b.GetAlpha(x, y));
  return r;
}

}  // namespace

// ---- red eyes --------------------------------------------------------------------------------------------------

TEST(EffectsRedEyes, GrayStaysPureRedGoesBlackAndAReddishPixelIsDesaturated) {
  auto b = Make24(3, 1, [](int x, int) { return x == 0 ? Gray(100) : x == 1 ? Rgb(255, 0, 0) : Rgb(200, 60, 60); });
  TDuvarEzProc::CreateFromBitmap(b.get())->RemoveRedEyes();
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(100));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Rgb(0, 0, 0));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 0), Rgb(15, 46, 32));
}

TEST(EffectsRedEyes, OnlyTheRectangleChangesAndProgressFollowsItsRows) {
  auto b = Make24(3, 4, [](int, int) { return Rgb(255, 0, 0); });
  std::vector<int> log;
  _IERemoveRedEyes(b.get(), 1, 1, 2, 3, [&](TObject*, int p) { log.push_back(p); });
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Rgb(0, 0, 0));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 2), Rgb(0, 0, 0));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 1), Rgb(255, 0, 0));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 2), Rgb(255, 0, 0));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 3), Rgb(255, 0, 0));
  // Trunc((y - 1 + 1) * (100 / (3 - 1 - 1 + 0.5))).
  EXPECT_EQ(log, (std::vector<int>{66, 133}));
}

// ---- field warp ------------------------------------------------------------------------------------------------

TEST(EffectsFieldWarp, EqualLinesGiveCopiesAndThreeFramesAppendTwoPictures) {
  auto src = Distinct(6, 5);
  const std::vector<TIELine> lines = {{{1, 1}, {4, 1}}, {{0, 4}, {5, 2}}};
  std::vector<std::unique_ptr<TIEBitmap>> out;
  IEFields_warp(src.get(), lines, lines, 2, 3, out);
  ASSERT_EQ(out.size(), 2u);
  for (auto& f : out) EXPECT_EQ(Pixels(*f), Pixels(*src));
}

TEST(EffectsFieldWarp, OneLineMovedSidewaysShiftsTheHalfwayFrame) {
  // Frame line x = 2 against source line x = 0: every pixel takes the source at x - 2; the rounding
  // Trunc(x - 2 + 0.5) toward zero and the limit to the picture give columns 0, 0, 0, 1, 2, 3.
  auto src = Distinct(6, 3);
  const std::vector<TIELine> s = {{{0, 0}, {0, 10}}}, d = {{{4, 0}, {4, 10}}};
  std::vector<std::unique_ptr<TIEBitmap>> out;
  IEFields_warp(src.get(), s, d, 1, 2, out);
  ASSERT_EQ(out.size(), 1u);
  const int expect[6] = {0, 0, 0, 1, 2, 3};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(out[0]->GetPixels_ie24RGB(x, y), src->GetPixels_ie24RGB(expect[x], y));
}

TEST(EffectsFieldWarp, RefusedMorphsAppendNothing) {
  auto src = Distinct(4, 4);
  const std::vector<TIELine> one = {{{0, 0}, {3, 3}}}, point = {{{1, 1}, {1, 1}}}, reversed = {{{3, 3}, {0, 0}}};
  const std::vector<TIELine> many(101, TIELine{{0, 0}, {3, 3}});
  std::vector<std::unique_ptr<TIEBitmap>> out;
  IEFields_warp(src.get(), one, one, 0, 3, out);         // no line
  IEFields_warp(src.get(), many, many, 101, 3, out);     // beyond the 100 lines
  IEFields_warp(src.get(), one, one, 2, 3, out);         // more lines than given
  IEFields_warp(src.get(), point, point, 1, 3, out);     // a line without length
  EXPECT_TRUE(out.empty());
  // Lines that swap their ends keep a length at 1/3 and 2/3 but shrink to a point halfway.
  IEFields_warp(src.get(), one, reversed, 1, 3, out);
  EXPECT_EQ(out.size(), 2u);
  out.clear();
  IEFields_warp(src.get(), one, reversed, 1, 2, out);
  IEFields_warp(src.get(), one, one, 1, 1, out);         // fewer than two frames
  TIEBitmap gray(4, 4, ie8g);
  IEFields_warp(&gray, one, one, 1, 3, out);             // three-byte pixels only
  EXPECT_TRUE(out.empty());
}

// ---- wave ------------------------------------------------------------------------------------------------------

TEST(EffectsWave, ZeroAmplitudeOrWavelengthLeavesThePictureButTakesUndo) {
  auto b = Distinct(5, 4);
  const auto before = Pixels(*b);
  TUndoProc u(b.get());
  u.p.Wave(0, 10, 0, false);
  u.p.Wave(5, 0, 0, true);
  EXPECT_EQ(Pixels(*b), before);
  EXPECT_EQ(u.p.UndoCount(), 1);  // the undo limit is 1
  EXPECT_EQ(u.p.UndoCaptions(0), u"Wave");
}

TEST(EffectsWave, PlainWaveAtItsCrestShiftsDiagonallyByTheAmplitude) {
  // Phase 90 and a very long wavelength make sin v = 1 everywhere: the source is (x + 1, y + 1) at exact
  // positions (no blending); the pair index is held within 0..W - 2, so position 3 reads index 2 with its
  // whole weight and the last row and column are never reached.
  auto b = Distinct(4, 4);
  auto src = Distinct(4, 4);
  TProgressRec rec;
  std::vector<int> log;
  rec.fOnProgress = [&](TObject*, int p) { log.push_back(p); };
  IEWave(b.get(), 1, 1 << 30, 90, false, rec);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), src->GetPixels_ie24RGB(1, 1));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 1), src->GetPixels_ie24RGB(1, 2));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 2), src->GetPixels_ie24RGB(2, 2));
  EXPECT_EQ(b->GetPixels_ie24RGB(3, 3), src->GetPixels_ie24RGB(2, 2));
  EXPECT_EQ(log, (std::vector<int>{0, 25, 50, 75}));
  EXPECT_DOUBLE_EQ(rec.per1, 25.0);
}

TEST(EffectsWave, AlphaChannelAndGrayPicturesAreWavedTheSameWay) {
  TIEBitmap g(4, 4, ie8g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      g.SetPixels_ie8(x, y, uint8_t(x * 4 + y));
      g.AlphaChannel()->SetPixels_ie8(x, y, uint8_t(200 + x * 4 + y));
    }
  TProgressRec rec;
  IEWave(&g, 1, 1 << 30, 90, false, rec);
  EXPECT_EQ(g.GetPixels_ie8(0, 0), 1 * 4 + 1);
  EXPECT_EQ(g.GetAlpha(0, 0), 200 + 1 * 4 + 1);
  EXPECT_EQ(g.GetAlpha(3, 3), 200 + 2 * 4 + 2);
  EXPECT_FALSE(g.AlphaChannel()->Full());
}

TEST(EffectsWave, ReflectiveAmplitudeOneKeepsTheCentre) {
  auto b = Distinct(5, 5);
  const TRGB centre = b->GetPixels_ie24RGB(2, 2);
  for (int phase : {0, 45, 90}) {
    auto c = Distinct(5, 5);
    TProgressRec rec;
    IEWave(c.get(), 1, 3, phase, true, rec);
    EXPECT_EQ(c->GetPixels_ie24RGB(2, 2), centre) << phase;
  }
  // Phase 0 on the centre's row: d = 2, v = 2 pi / 3, a = sin v = 0.866: the pixel at x = 4 samples
  // x = 2 + 1.732 = 3.732, between columns 3 and 4.
  // Red 31 and 41 there: 31 + 10 * 0.732 = 38.3.
  TProgressRec rec;
  IEWave(b.get(), 1, 3, 0, true, rec);
  EXPECT_EQ(b->GetPixels_ie24RGB(4, 2).r, 38);
}

// ---- radial stretch ---------------------------------------------------------------------------------------------

TEST(EffectsRadialStretch, IdentityCoefficientsCopy) {
  for (auto [w, h] : {std::pair{7, 5}, std::pair{6, 8}}) {
    auto b = Distinct(w, h);
    const auto before = Pixels(*b);
    TDuvarEzProc::CreateFromBitmap(b.get())->RadialStretch(0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1);
    EXPECT_EQ(Pixels(*b), before);
  }
}

TEST(EffectsRadialStretch, StretchingRedMovesOnlyRed) {
  // 20 x 20, centre (10, 10), unit 10, D = 1.1 for red: (17, 10) reads red at 10 + Round(7.7) = 18;
  // (19, 10) at 10 + Round(9.9) = 20, outside, so 0; (0, 10) at 10 + Round(-11) = -1, outside.
  auto b = Make24(20, 20, [](int x, int y) { return Rgb(100 + x, 50 + y, 7); });
  b->AlphaChannel()->Fill(200.0);
  _IERadialStretch(b.get(), 0, 0, 0, 1.1, 0, 0, 0, 1, 0, 0, 0, 1);
  EXPECT_EQ(b->GetPixels_ie24RGB(17, 10), Rgb(118, 60, 7));
  EXPECT_EQ(b->GetPixels_ie24RGB(19, 10), Rgb(0, 60, 7));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 10), Rgb(0, 60, 7));
  EXPECT_EQ(b->GetPixels_ie24RGB(10, 10), Rgb(110, 60, 7));
  EXPECT_EQ(b->GetAlpha(19, 10), 200);
  // The alpha follows the blue coefficients.
  _IERadialStretch(b.get(), 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1.1);
  EXPECT_EQ(b->GetAlpha(19, 10), 0);
  EXPECT_EQ(b->GetAlpha(17, 10), 200);
}

TEST(EffectsRadialStretch, NonFiniteCoefficientsBlankThePicture) {
  auto b = Distinct(4, 4);
  _IERadialStretch(b.get(), 0, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 1e300, 0, 0, 0, 1);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0).r, 0);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0).g, 0);
  // 1e300 * 0 at the centre is 0: the centre keeps its green.
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 2).g, 22);
}

// ---- reflection ------------------------------------------------------------------------------------------------

TEST(EffectsReflection, DoublesTheHeightWithAFadingMirror) {
  auto b = Distinct(3, 4);
  auto src = Distinct(3, 4);
  IEReflectionEffect(b.get(), 0, 255, 100);
  ASSERT_EQ(b->Height(), 8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(b->GetPixels_ie24RGB(x, y), src->GetPixels_ie24RGB(x, y));
      EXPECT_EQ(b->GetPixels_ie24RGB(x, 7 - y), src->GetPixels_ie24RGB(x, y));
      EXPECT_EQ(b->GetAlpha(x, y), 255);
    }
  // Row y of the picture, mirrored to 7 - y: Trunc(y / 4 * 255).
  EXPECT_EQ(b->GetAlpha(0, 7), 0);
  EXPECT_EQ(b->GetAlpha(1, 6), 63);
  EXPECT_EQ(b->GetAlpha(2, 5), 127);
  EXPECT_EQ(b->GetAlpha(0, 4), 191);
  EXPECT_FALSE(b->AlphaChannel()->Full());
}

TEST(EffectsReflection, PercentageZeroGivesMinAlphaAndLimitsHold) {
  auto b = Distinct(2, 4);
  IEReflectionEffect(b.get(), 10, 255, 0);
  for (int y = 4; y < 8; ++y) EXPECT_EQ(b->GetAlpha(1, y), 10);
  // Half: (m - 0.5) * 255 is 63 at m = 0.75, within maxAlpha 50 -> 50; limits beyond a byte are held to it.
  auto c = Distinct(2, 4);
  IEReflectionEffect(c.get(), 0, 50, 50);
  EXPECT_EQ(c->GetAlpha(0, 4), 50);
  EXPECT_EQ(c->GetAlpha(0, 5), 0);
  auto d = Distinct(2, 4);
  IEReflectionEffect(d.get(), 300, 400, 100);
  EXPECT_EQ(d->GetAlpha(0, 7), 255);
}

TEST(EffectsReflection, WithASelectionThePictureKeepsItsSize) {
  viewtest::TProbeView v;  // 8 x 6
  TIEBitmap* b = v.GetIEBitmap();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) b->SetPixels_ie24RGB(x, y, Rgb(x * 20, y * 30, 5));
  const auto before = Pixels(*b);
  TDuvarEzProc p;
  p.SetAttachedDuvarEz(&v);
  v.fSel = true;
  v.fSelectionMask->AllocateBits(8, 6, 1);
  v.fSelectionMask->SetRectangle(1, 1, 4, 2, 1);
  p.Reflection(0, 255, 100);
  EXPECT_EQ(b->Height(), 6);
  EXPECT_EQ(Pixels(*b), before);
}

// ---- rounded corners --------------------------------------------------------------------------------------------

TEST(EffectsRoundImage, CreatesTheAlphaChannelCuttingTheCornersAlongTheCurves) {
  // Reference: every curve point clears its rectangle, as the curves are sampled.
  const int W = 12, H = 9, RW = 4, RH = 3;
  std::vector<uint8_t> expect(W * H, 255);
  std::vector<TPoint> pts(RW + RH);
  IEBezier2D4Controls({0, RH}, {0, 0}, {RW, 0}, {RW, 0}, pts.data(), RW + RH);
  for (const TPoint& p : pts)
    for (int x = 0; x <= std::min(p.X, W - 1); ++x)
      for (int y = 0; y <= std::min(p.Y, H - 1); ++y) expect[y * W + x] = expect[y * W + W - 1 - x] = 0;
  IEBezier2D4Controls({W, H - RH}, {W, H}, {W - RW, H}, {W - RW, H}, pts.data(), RW + RH);
  for (const TPoint& p : pts)
    for (int x = W - 1; x >= std::max(p.X, 1) - 1; --x)
      for (int y = H - 1; y >= std::max(p.Y, 1) - 1; --y) expect[y * W + x] = expect[y * W + W - 1 - x] = 0;

  auto b = Distinct(W, H);
  ASSERT_FALSE(b->HasAlphaChannel());
  TDuvarEzProc::CreateFromBitmap(b.get())->RoundImage(RW, RH);
  ASSERT_TRUE(b->HasAlphaChannel());
  EXPECT_EQ(AlphaOf(*b), expect);
  EXPECT_EQ(b->GetAlpha(0, 0), 0);
  EXPECT_EQ(b->GetAlpha(W - 1, H - 1), 0);
  EXPECT_EQ(b->GetAlpha(W / 2, H / 2), 255);
  EXPECT_FALSE(b->AlphaChannel()->Full());
}

TEST(EffectsRoundImage, ZeroOrNegativeSizesDoNothing) {
  for (auto [rw, rh] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-2, 3}, std::pair{3, -1}}) {
    auto b = Distinct(6, 5);
    _IERoundImage(b.get(), rw, rh);
    EXPECT_FALSE(b->HasAlphaChannel()) << rw << " " << rh;
  }
}
