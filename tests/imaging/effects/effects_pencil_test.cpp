// Pencil sketch: repeatable with a seeded generator, empty textures for white cells, the edge factor's
// floor, gray output, the lowering of the levels, the refusals, and both stroke rasterisers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/effects/iepencil.h"
#include "imaging/util/iecontainers.h"
#include "platform/core/Random.h"
#include "imaging/tone_test_util.h"

namespace {

std::unique_ptr<TIEBitmap> Scene(int w = 24, int h = 18) {
  return Make24(w, h, [w, h](int x, int y) {
    if (x < w / 3) return Rgb(200, 40, 40);
    if (y < h / 2) return Rgb(30, 160, 220);
    return Rgb((x * 9) % 256, (y * 13) % 256, 90);
  });
}

// Sketches a copy of the scene from a fixed seed.
std::vector<TRGB> Sketch(uint32_t seed, bool gray = false, double edge = 1.0, int levels = 4) {
  auto b = Scene();
  SetRandSeed(seed);
  IEPencilSketch(b.get(), gray, levels, 200, 3, edge, 1.0, 0.2, 0.3, 1.0, 1.0, false);
  return Pixels(*b);
}

std::vector<uint8_t> Tex(int w, int h) { return std::vector<uint8_t>(size_t(w) * h, 255); }

}  // namespace

TEST(EffectsPencilSketch, ASeededGeneratorRepeatsTheSketch) {
  const auto a = Sketch(1234), b = Sketch(1234), c = Sketch(99);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, Pixels(*Scene()));
}

TEST(EffectsPencilSketch, GrayOutputHasEqualChannels) {
  for (const TRGB& p : Sketch(7, true)) {
    EXPECT_EQ(p.r, p.g);
    EXPECT_EQ(p.g, p.b);
  }
}

TEST(EffectsPencilSketch, EdgesAtMostHalveTheBrightness) {
  // An edge amount far beyond any deviation gives f = max(0.5, 0) where the deviation is not 0.
  const auto plain = Sketch(5, false, 0.0), edged = Sketch(5, false, 1e9);
  int halved = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    const TRGB& p = plain[i];
    const TRGB& e = edged[i];
    if (e == p) continue;
    EXPECT_EQ(e, Rgb(Round(p.r * 0.5), Round(p.g * 0.5), Round(p.b * 0.5))) << i;
    ++halved;
  }
  EXPECT_GT(halved, 0);
}

TEST(EffectsPencilSketch, AWhiteCellHasAnEmptyTexture) {
  auto b = Make24(8, 8, [](int, int) { return Gray(255); });
  SetRandSeed(3);
  TIEPencilSketch s(b.get(), false, 4, 100, 3, 1.0, 1.0, 0.0, 0.5, 5.0, 1.0, false, {}, nullptr);
  s.CalcRequiredColours();
  s.CreateTextures();
  const int L = s.m_levelSteps;
  EXPECT_EQ(s.m_requiredColours->KeysCount(), 27);
  const auto& white = s.m_textures[s.CellIndex(L, L, L)];
  ASSERT_EQ(white.size(), 64u);
  EXPECT_TRUE(std::all_of(white.begin(), white.end(), [](uint8_t t) { return t == 255; }));
  EXPECT_EQ(s.m_texturesColor[s.CellIndex(L, L, L)], Gray(255));
  // The cell below white, (L - 2) * 255 / (L - 1) = 170 in each channel, is drawn on.
  const auto& gray = s.m_textures[s.CellIndex(L - 1, L - 1, L - 1)];
  EXPECT_TRUE(std::any_of(gray.begin(), gray.end(), [](uint8_t t) { return t < 255; }));
}

TEST(EffectsPencilSketch, LevelsAreLoweredUntilTheCellsFit) {
  // Black and gray 128 need 54 cells while their cubes are apart; from 5 levels down they share one plane
  // of cells (53). The map is emptied before each try, so it can shrink.
  auto b = Make24(4, 2, [](int x, int) { return x < 2 ? Gray(0) : Gray(128); });
  TIEPencilSketch s(b.get(), false, 10, 53, 3, 1.0, 1.0, 0.0, 0.5, 1.0, 1.0, false, {}, nullptr);
  s.CalcRequiredColours();
  EXPECT_EQ(s.m_levelSteps, 5);
  EXPECT_EQ(s.m_requiredColours->KeysCount(), 53);
  // Black and white never fit 27 cells: lowering stops at 2 levels.
  auto c = Make24(4, 2, [](int x, int) { return x < 2 ? Gray(0) : Gray(255); });
  TIEPencilSketch t(c.get(), false, 6, 27, 3, 1.0, 1.0, 0.0, 0.5, 1.0, 1.0, false, {}, nullptr);
  t.CalcRequiredColours();
  EXPECT_EQ(t.m_levelSteps, 2);
  EXPECT_EQ(t.m_requiredColours->KeysCount(), 46);
  // Levels below 2 count as 2.
  TIEPencilSketch u(c.get(), false, -3, 1000, 3, 1.0, 1.0, 0.0, 0.5, 1.0, 1.0, false, {}, nullptr);
  EXPECT_EQ(u.m_levelSteps, 2);
}

TEST(EffectsPencilSketch, RefusedPicturesAndParametersLeaveThePicture) {
  // Under 2 pixels wide: unchanged, the undo step still taken (the store keeps no picture that small, but
  // reports the step).
  auto thin = Make24(1, 5, [](int, int y) { return Gray(y * 40); });
  const auto before = Pixels(*thin);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(thin.get());
  p.SetAutoUndo(true);
  int saves = 0;
  p.OnSaveUndo = [&](TObject*, TIEUndoSource) { ++saves; };
  p.PencilSketch(false, 4, 100, 3, 1.0, 1.0, 0.2, 0.3, 1.0, 1.0, false);
  EXPECT_EQ(Pixels(*thin), before);
  EXPECT_EQ(saves, 1);
  // On a picture of 2 x 2 or more the entry carries the caption.
  auto scene = Scene(6, 4);
  TDuvarEzProc q;
  q.SetAttachedIEBitmap(scene.get());
  q.SetAutoUndo(true);
  q.PencilSketch(false, 4, 100, 3, 1.0, 1.0, 0.2, 0.3, 1.0, 1.0, false);
  EXPECT_EQ(q.UndoCount(), 1);
  EXPECT_EQ(q.UndoCaptions(0), u"Pencil Sketch");
  struct Bad {
    double thickness, alpha, density, lightness;
  };
  for (const Bad& k : {Bad{0, 0.3, 1, 1}, Bad{1, 0, 1, 1}, Bad{1, -0.3, 1, 1}, Bad{1, 0.3, -1, 1}, Bad{1, 0.3, 1, 0}}) {
    auto b = Scene();
    IEPencilSketch(b.get(), false, 4, 100, 3, 1.0, k.thickness, 0.2, k.alpha, k.density, k.lightness, false);
    EXPECT_EQ(Pixels(*b), Pixels(*Scene()));
  }
}

TEST(EffectsPencilSketch, ProgressRunsOverTheCells) {
  auto b = Scene(8, 6);
  std::vector<int> log;
  SetRandSeed(11);
  IEPencilSketch(b.get(), false, 3, 100, 3, 1.0, 2.0, 0.2, 0.3, 1.0, 1.0, true,
                 [&](TObject*, int per) { log.push_back(per); });
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), 0);
  EXPECT_LT(log.back(), 100);
  EXPECT_TRUE(std::is_sorted(log.begin(), log.end()));
}

TEST(EffectsPencilStrokes, BresenhamIncludesBothEnds) {
  auto t = Tex(5, 4);
  IEPencilSketchPlotLine(t.data(), 5, 4, 0, 0, 4, 2, 0.5);
  std::vector<uint8_t> want = Tex(5, 4);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 1}, std::pair{3, 2}, std::pair{4, 2}})
    want[size_t(y) * 5 + x] = 127;
  EXPECT_EQ(t, want);
}

TEST(EffectsPencilStrokes, PointsPastARowsEndLandOnTheNextRowAndOthersAreDropped) {
  auto t = Tex(4, 3);
  IEPencilSketchPlotLine(t.data(), 4, 3, 3, 0, 5, 0, 1.0);   // indices 3, 4, 5
  IEPencilSketchPlotLine(t.data(), 4, 3, -2, 0, -1, 0, 1.0);  // before the first texel
  IEPencilSketchPlotLine(t.data(), 4, 3, 0, 3, 1, 3, 1.0);    // after the last
  std::vector<uint8_t> want = Tex(4, 3);
  want[3] = want[4] = want[5] = 0;
  EXPECT_EQ(t, want);
}

TEST(EffectsPencilStrokes, AntialiasedLineCoversByTheErrorTerm) {
  // A single point: ed = 1, full coverage.
  auto p = Tex(4, 3);
  IEPencilSketchPlotLineAntialias(p.data(), 4, 3, 2, 1, 2, 1, 1.0, 1.0);
  std::vector<uint8_t> want = Tex(4, 3);
  want[1 * 4 + 2] = 0;
  EXPECT_EQ(p, want);
  // Horizontal, thickness 2 (w = 1.5), alpha 0.5: the line's own row has coverage 1 -> Trunc(0.5 * 255);
  // the side row (this rasteriser widens towards -y here) has e = 4, ed = 4: coverage 0.5 -> Trunc(0.75 * 255).
  auto t = Tex(8, 5);
  IEPencilSketchPlotLineAntialias(t.data(), 8, 5, 1, 2, 5, 2, 2.0, 0.5);
  std::vector<uint8_t> w2 = Tex(8, 5);
  for (int x = 1; x <= 5; ++x) {
    w2[2 * 8 + x] = 127;
    w2[1 * 8 + x] = 191;
  }
  EXPECT_EQ(t, w2);
}
