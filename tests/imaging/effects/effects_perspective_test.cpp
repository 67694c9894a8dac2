// Perspective and projected drawing: the mapping on rectangles where the sample positions are worked out by
// hand (kept half a pixel clear of every rounding edge), the alpha modes, the blend, the refusals and the
// 3D helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/effects/ieperspective.h"
#include "imaging/tone_test_util.h"

namespace {

std::unique_ptr<TIEBitmap> Black(int w, int h) { return Make24(w, h, [](int, int) { return Gray(0); }); }
std::unique_ptr<TIEBitmap> Quad2x2() {
  return Make24(2, 2, [](int x, int y) { return Rgb(10 + 100 * x, 20 + 100 * y, 30); });
}

}  // namespace

TEST(EffectsPerspective, AxisAlignedRectangleIsAStretchedCopy) {
  // Corners (0, 0)-(5, 5): cols = rows = 6, u = 0.4 j + 0.5, so columns 0, 1 read source column 0,
  // columns 2, 3 read column 1, and 4, 5 fall outside the source.
  auto dst = Black(8, 8);
  auto src = Quad2x2();
  TDuvarEzProc::CreateFromBitmap(dst.get())->PerspectiveDraw(src.get(), 0, 0, 5, 0, 5, 5, 0, 5, -1, -1, false);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const TRGB want = (x < 4 && y < 4) ? src->GetPixels_ie24RGB(x / 2, y / 2) : Gray(0);
      EXPECT_EQ(dst->GetPixels_ie24RGB(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(dst->GetAlpha(1, 1), 255);
  EXPECT_TRUE(src->HasAlphaChannel());  // reading the source's alpha made an opaque one
  EXPECT_EQ(src->GetAlpha(0, 0), 255);
}

TEST(EffectsPerspective, RefusedQuadrilateralsDrawNothing) {
  auto src = Quad2x2();
  struct Case {
    int c[8];
  };
  const Case cases[] = {
      {{3, 0, 3, 0, 5, 5, 0, 5}},     // x0 = x1
      {{0, 2, 5, 0, 5, 2, 0, 5}},     // y0 = y2
      {{0, 0, 4, 4, 2, 2, 0, 0}},     // inverse degenerates: den = 0
      {{-9, -9, -1, -9, -1, -1, -9, -1}},  // wholly left of and above the picture
  };
  for (const Case& k : cases) {
    auto dst = Black(8, 8);
    IEPerspectiveTransform(src.get(), dst.get(), k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], k.c[5], k.c[6], k.c[7], -1,
                           -1, false, 255);
    EXPECT_EQ(Pixels(*dst), Pixels(*Black(8, 8)));
    EXPECT_FALSE(dst->HasAlphaChannel());
  }
  auto dst = Black(8, 8);
  IEPerspectiveTransform(src.get(), dst.get(), 0, 0, 5, 0, 5, 5, 0, 5, -1, -1, false, 0);  // alpha 0
  EXPECT_EQ(Pixels(*dst), Pixels(*Black(8, 8)));
}

TEST(EffectsPerspective, GradientAlphaFadesDownTheSourceWithinTheLimits) {
  // Upright quadrilateral (y0 < y3): k = 1 - row / H: source row 0 gives 255, row 1 gives Trunc(0.5 * 255).
  auto src = Quad2x2();
  auto dst = Black(8, 8);
  IEPerspectiveTransform(src.get(), dst.get(), 0, 0, 5, 0, 5, 5, 0, 5, 0, 255, false, 255);
  EXPECT_EQ(dst->GetAlpha(0, 1), 255);
  EXPECT_EQ(dst->GetAlpha(0, 2), 127);
  EXPECT_FALSE(dst->AlphaChannel()->Full());
  IEPerspectiveTransform(src.get(), dst.get(), 0, 0, 5, 0, 5, 5, 0, 5, 150, 200, false, 255);
  EXPECT_EQ(dst->GetAlpha(0, 1), 200);
  EXPECT_EQ(dst->GetAlpha(0, 3), 150);
  // Flipped (y0 > y3): k = row / H, so source row 0 is transparent.
  auto flip = Black(8, 8);
  IEPerspectiveTransform(src.get(), flip.get(), 0, 5, 5, 5, 5, 0, 0, 0, 0, 255, false, 255);
  EXPECT_EQ(flip->GetPixels_ie24RGB(0, 4), src->GetPixels_ie24RGB(0, 0));
  EXPECT_EQ(flip->GetAlpha(0, 4), 0);
  EXPECT_EQ(flip->GetAlpha(0, 2), 127);
}

TEST(EffectsPerspective, MergeBlendFloorsTowardsADarkerSource) {
  // t = 255: 100 + (255 * -50 >> 8) = 100 - 50 (floor of -49.8); 100 + (255 * 100 >> 8) = 199.
  auto dark = Make24(2, 2, [](int, int) { return Gray(50); });
  auto light = Make24(2, 2, [](int, int) { return Gray(200); });
  auto d1 = Make24(8, 8, [](int, int) { return Gray(100); });
  auto d2 = Make24(8, 8, [](int, int) { return Gray(100); });
  IEPerspectiveTransform(dark.get(), d1.get(), 0, 0, 5, 0, 5, 5, 0, 5, -1, -1, true, 255);
  IEPerspectiveTransform(light.get(), d2.get(), 0, 0, 5, 0, 5, 5, 0, 5, -1, -1, true, 255);
  EXPECT_EQ(d1->GetPixels_ie24RGB(1, 1), Gray(50));
  EXPECT_EQ(d2->GetPixels_ie24RGB(1, 1), Gray(199));
  EXPECT_FALSE(d1->HasAlphaChannel());  // merging leaves the destination's alpha alone
  // Gradient merge on an upright quadrilateral: source row 1 gives t = min(255 - 127, ...) = 128.
  auto d3 = Make24(8, 8, [](int, int) { return Gray(100); });
  IEPerspectiveTransform(light.get(), d3.get(), 0, 0, 5, 0, 5, 5, 0, 5, 0, 255, true, 255);
  EXPECT_EQ(d3->GetPixels_ie24RGB(1, 3), Gray(100 + (128 * 100 >> 8)));
}

TEST(EffectsPerspective, OtherSourceFormatsAreDrawnFromATwentyFourBitCopy) {
  TIEBitmap g(2, 2, ie8g);
  g.Fill(77.0);
  auto dst = Black(8, 8);
  IEPerspectiveTransform(&g, dst.get(), 0, 0, 5, 0, 5, 5, 0, 5, -1, -1, false, 255);
  EXPECT_EQ(dst->GetPixels_ie24RGB(3, 3), Gray(77));
  EXPECT_EQ(g.PixelFormat(), ie8g);
  EXPECT_TRUE(g.HasAlphaChannel());
}

TEST(EffectsProjectDraw, WithoutRotationDrawsTheScaledSourceCentredAndAnswersItsCorners) {
  // 4 x 2 fitted into 8 x 4: corners (20 -+ 4, 15 -+ 2). Columns 16 + 2k read source column k, rows 13 and
  // 15 read rows 0 and 1.
  auto src = Make24(4, 2, [](int x, int y) { return Rgb(50 * x + 10, 100 * y + 20, 40); });
  auto dst = Black(40, 30);
  auto p = TDuvarEzProc::CreateFromBitmap(dst.get());
  const TIEQuadCoords q = p->ProjectDraw(src.get(), 20, 15, 8, 4, 100.0, 0, 0, 0.0, 0.0, -1, -1, false);
  EXPECT_EQ(q, (TIEQuadCoords{16, 13, 24, 13, 24, 17, 16, 17}));
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dst->GetPixels_ie24RGB(16 + 2 * k, 13), src->GetPixels_ie24RGB(k, 0));
    EXPECT_EQ(dst->GetPixels_ie24RGB(16 + 2 * k, 15), src->GetPixels_ie24RGB(k, 1));
  }
  EXPECT_EQ(dst->GetPixels_ie24RGB(15, 13), Gray(0));
  EXPECT_EQ(dst->GetPixels_ie24RGB(24, 13), Gray(0));
  // specularAlphaMin -1: nothing below the picture.
  for (int y = 17; y < 30; ++y) EXPECT_EQ(dst->GetPixels_ie24RGB(18, y), Gray(0));
  // The scale form: 4 x 2 times 2 is the same drawing.
  auto dst2 = Black(40, 30);
  const TIEQuadCoords q2 =
      TDuvarEzProc::CreateFromBitmap(dst2.get())->ProjectDraw(src.get(), 20, 15, 2.0, 100.0, 0, 0, 0.0, 0.0, -1, -1, false);
  EXPECT_EQ(q2, q);
  EXPECT_EQ(Pixels(*dst2), Pixels(*dst));
}

TEST(EffectsProjectDraw, SpecularLimitsDrawAFadingMirrorBelow) {
  // Mirror corners (16, 21), (24, 21), (24, 17), (16, 17): row 21 reads source row 0 (alpha 0), row 19
  // reads source row 1 (alpha Trunc(0.5 * 255)).
  auto src = Make24(4, 2, [](int x, int y) { return Rgb(50 * x + 10, 100 * y + 20, 40); });
  auto dst = Black(40, 30);
  TIEQuadCoords q;
  IEProjectBitmap1(src.get(), dst.get(), 20, 15, 8, 4, 0, 0, 100.0, 0, 0, 0, 255, q, ieovoFULLOP, false, 255);
  EXPECT_EQ(dst->GetPixels_ie24RGB(18, 21), src->GetPixels_ie24RGB(1, 0));
  EXPECT_EQ(dst->GetAlpha(18, 21), 0);
  EXPECT_EQ(dst->GetPixels_ie24RGB(18, 19), src->GetPixels_ie24RGB(1, 1));
  EXPECT_EQ(dst->GetAlpha(18, 19), 127);
  EXPECT_EQ(dst->GetAlpha(18, 13), 255);
}

TEST(EffectsProjectDraw, OnlyCornersOrOnlyDrawing) {
  auto src = Make24(4, 2, [](int, int) { return Gray(90); });
  auto dst = Black(40, 30);
  TIEQuadCoords q;
  IEProjectBitmap1(src.get(), dst.get(), 20, 15, 8, 4, 0, 0, 100.0, 0, 0, -1, -1, q, ieovoCALCRECTONLY, false, 255);
  EXPECT_EQ(q, (TIEQuadCoords{16, 13, 24, 13, 24, 17, 16, 17}));
  EXPECT_EQ(Pixels(*dst), Pixels(*Black(40, 30)));
  const TIEQuadCoords given{0, 0, 5, 0, 5, 5, 0, 5};
  q = given;
  IEProjectBitmap1(src.get(), dst.get(), 20, 15, 8, 4, 0, 0, 100.0, 0, 0, -1, -1, q, ieovoDRAWONLY, false, 255);
  EXPECT_EQ(q, given);
  EXPECT_EQ(dst->GetPixels_ie24RGB(2, 2), Gray(90));
}

TEST(EffectsProjectDraw, ACornerAtTheViewersPlaneDrawsNothing) {
  // depth 0 with no turn: every corner has z = 0, so depth + z = 0.
  auto src = Make24(4, 2, [](int, int) { return Gray(90); });
  auto dst = Black(40, 30);
  const TIEQuadCoords q =
      TDuvarEzProc::CreateFromBitmap(dst.get())->ProjectDraw(src.get(), 20, 15, 8, 4, 0.0, 0, 0, 0.0, 0.0, 0, 255, false);
  EXPECT_EQ(q, TIEQuadCoords{});
  EXPECT_EQ(Pixels(*dst), Pixels(*Black(40, 30)));
}

TEST(EffectsProjectDraw, TurnsAndProjection) {
  TIE3DPoint p{1, 0, 0};
  IERotateCoordsY(p, std::numbers::pi / 2);
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.z, -1, 1e-12);
  TIE3DPoint q{0, 1, 0};
  IERotateCoordsX(q, std::numbers::pi / 2);
  EXPECT_NEAR(q.y, 0, 1e-12);
  EXPECT_NEAR(q.z, 1, 1e-12);
  double x = 0, y = 0;
  EXPECT_TRUE(IEProjectCoords({2, 4, 100}, 100, x, y));
  EXPECT_DOUBLE_EQ(x, 1);
  EXPECT_DOUBLE_EQ(y, 2);
  EXPECT_FALSE(IEProjectCoords({2, 4, -100}, 100, x, y));
  EXPECT_DOUBLE_EQ(x, 1);
  // A quarter turn about the vertical axis puts the rectangle's right edge towards the viewer (z < 0).
  TIE3DPoint c[4];
  IERotateRectangle(TRect(0, 0, 8, 4), 0, 0, c[0], c[1], c[2], c[3], 0, std::numbers::pi / 2);
  EXPECT_NEAR(c[1].z, -4, 1e-12);
  EXPECT_NEAR(c[0].z, 4, 1e-12);
  EXPECT_NEAR(c[2].y, 2, 1e-12);
}
