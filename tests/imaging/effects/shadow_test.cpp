// Soft and inner shadows from the alpha channel, and the framed Gaussian blur.
#include <gtest/gtest.h>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/effects/ieshadow.h"

#include "imaging/proc_threads_util.h"
#include "imaging/tone_test_util.h"

namespace {

// An opaque red square of side s at (o, o) on a transparent w x w picture.
std::unique_ptr<TIEBitmap> Square(int w, int o, int s) {
  // Red fills the whole picture, transparent part included, so a colour change shows whether a
  // shadow reached a pixel. The opaque pixels run from o to o + s - 1 on both axes.
  auto b = Make24(w, w, [](int, int) { return Rgb(200, 0, 0); });
  TIEBitmap* a = b->GetAlphaChannel();
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) a->SetPixels_ie8(x, y, (x >= o && x < o + s && y >= o && y < o + s) ? 255 : 0);
  return b;
}

}  // namespace

TEST(SoftShadow, AdaptSizeGrowsAPictureByTheShadowSizeAndCentresIt) {
  TDuvarEzProc p;
  auto b = Make24(100, 100, [](int x, int y) { return Rgb(x, y, 5); });
  p.IEBitmap()->AssignImage(b.get());
  // TColor holds blue in its third byte, so 0x00FF0000 is the blue expected below. The picture
  // grows by 26, 13 on each side, so its pixel (x, y) moves to (x + 13, y + 13) and its last
  // column and row become 112.
  p.AddSoftShadow(4, 3, 3, true, 0x00FF0000, 100);
  ASSERT_EQ(p.IEBitmap()->Width(), 126);
  ASSERT_EQ(p.IEBitmap()->Height(), 126);
  EXPECT_EQ(p.IEBitmap()->GetPixels_ie24RGB(13, 13), Rgb(0, 0, 5));
  EXPECT_EQ(p.IEBitmap()->GetPixels_ie24RGB(13 + 40, 13 + 7), Rgb(40, 7, 5));
  EXPECT_EQ(p.IEBitmap()->AlphaChannel()->GetPixels_ie8(50, 50), 255);
  // Beyond the picture, down and right of it, the shadow: colour blue, some alpha.
  EXPECT_EQ(p.IEBitmap()->GetPixels_ie24RGB(114, 114), Rgb(0, 0, 255));
  EXPECT_GT(p.IEBitmap()->AlphaChannel()->GetPixels_ie8(114, 114), 0);
  // This corner lies 13 pixels up and left of the picture while the shadow is moved 3 pixels the
  // other way, so the blur leaves nothing here.
  EXPECT_EQ(p.IEBitmap()->AlphaChannel()->GetPixels_ie8(0, 0), 0);
}

TEST(SoftShadow, Intensity100KeepsTheBlurredAlphaAnd0DividesItByThree) {
  auto full = Square(30, 10, 10), faint = Square(30, 10, 10);
  TIEBitmap blurred;
  // The reference has to be copied before the shadow is added, because _IEAddSoftShadow rewrites
  // the alpha channel of the picture it gets.
  blurred.Assign(full->GetAlphaChannel());
  _IEGBlur(&blurred, 2);
  _IEAddSoftShadow(full.get(), 2, 0, 0, 100, false, Rgb(0, 0, 0));
  _IEAddSoftShadow(faint.get(), 2, 0, 0, 0, false, Rgb(0, 0, 0));
  // Column 8 is two pixels left of the square, where the alpha was 0. With both offsets at 0, what
  // is found there afterwards is the shadow alone.
  const int an = blurred.GetPixels_ie8(8, 15);
  // Above 3, the integer quotient an / 3 is at least 1 and differs from an, so the two intensities
  // cannot be confused.
  ASSERT_GT(an, 3);
  EXPECT_EQ(full->GetAlphaChannel()->GetPixels_ie8(8, 15), an);
  EXPECT_EQ(faint->GetAlphaChannel()->GetPixels_ie8(8, 15), an / 3);
  EXPECT_EQ(full->GetPixels_ie24RGB(8, 15), Rgb(0, 0, 0));
  EXPECT_EQ(full->GetAlphaChannel()->GetPixels_ie8(15, 15), 255);  // the picture itself stays
  EXPECT_EQ(full->GetPixels_ie24RGB(15, 15), Rgb(200, 0, 0));
  EXPECT_FALSE(full->GetAlphaChannel()->Full());
}

TEST(SoftShadow, RectangleFormWithRadiusZeroUsesTheBoxBlur) {
  auto b = Square(20, 8, 4);
  // The corners 8 and 11 are the first and last opaque pixels of the square on each axis.
  const int s = _IEAddSoftShadowRect(b.get(), 0, 0, 0, 100, Rgb(0, 0, 0), 8, 8, 11, 11);
  EXPECT_EQ(s, 10);  // IESoftShadowSize(2, 0, 0)
  // Just outside the square, left of its middle: 3 of the 9 box pixels are opaque.
  EXPECT_EQ(b->GetAlphaChannel()->GetPixels_ie8(7, 9), 255 * 3 / 9);
  EXPECT_EQ(b->GetPixels_ie24RGB(7, 9), Rgb(0, 0, 0));
  EXPECT_EQ(b->GetAlphaChannel()->GetPixels_ie8(0, 0), 0);
}

TEST(SoftShadow, EmptyPictureIsLeftAlone) {
  TIEBitmap b(0, 0, ie24RGB);
  // Size adaptation is on here, so a width still at 0 also shows that an empty picture is not
  // enlarged to hold a shadow.
  _IEAddSoftShadow(&b, 3, 2, 2, 50, true, Rgb(0, 0, 0));
  _IEAddInnerShadow(&b, 3, 2, 2, Rgb(0, 0, 0));
  EXPECT_EQ(b.Width(), 0);
}

TEST(InnerShadow, OpaqueInteriorStaysAndEdgesMoveTowardsTheShadowByFloors) {
  auto b = Square(40, 10, 20);
  _IEAddInnerShadow(b.get(), 1, 0, 0, Rgb(0, 0, 100));
  // The square covers 10 to 29, which puts this pixel ten away from the nearest transparent one,
  // out of reach of a blur of radius 1.
  EXPECT_EQ(b->GetPixels_ie24RGB(20, 20), Rgb(200, 0, 0));
  // Column 10 is the first opaque one. The blur mixes in the transparent neighbour, so the pixel
  // is only partly shadowed; the checks fix the direction of the change, not its amount.
  const TRGB edge = b->GetPixels_ie24RGB(10, 20);
  EXPECT_LT(edge.r, 200);
  EXPECT_GT(edge.b, 0);
  // Fully transparent around: a = 0, so red 200 -> 200 + floor(255 x 1024 x (0 - 200) / 2^18) = 0,
  // blue 0 -> floor(255 x 1024 x 100 / 2^18) = 99.
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(0, 0, 99));
  EXPECT_EQ(b->GetAlphaChannel()->GetPixels_ie8(0, 0), 0);
}

TEST(Blur, ComponentBlursAndBandsGiveTheSamePixels) {
  // The multipliers make neighbouring pixels differ in every channel, so a row taken from the
  // wrong place at a band's edge would show.
  const auto f = [](int x, int y) { return Rgb((x * 37) % 256, (y * 53) % 256, ((x ^ y) * 11) % 256); };
  auto one = Make24(71, 45, f), four = Make24(71, 45, f);
  // Neither 45 rows here nor 37 in the gray picture divide evenly by four, so the comparison
  // includes bands of unequal height.
  WithThreads(1, [&] { _IEGBlur(one.get(), 3.5); });
  WithThreads(4, [&] { _IEGBlur(four.get(), 3.5); });
  EXPECT_EQ(Pixels(*one), Pixels(*four));
  TIEBitmap g1(50, 37, ie8g), g4(50, 37, ie8g);
  for (int y = 0; y < 37; ++y)
    for (int x = 0; x < 50; ++x) {
      g1.SetPixels_ie8(x, y, uint8_t((x * y) % 256));
      g4.SetPixels_ie8(x, y, uint8_t((x * y) % 256));
    }
  WithThreads(1, [&] { _IEGBlur(&g1, 10); });
  WithThreads(4, [&] { _IEGBlur(&g4, 10); });
  for (int y = 0; y < 37; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(g1.GetPixels_ie8(x, y), g4.GetPixels_ie8(x, y));

  TDuvarEzProc p;
  // On an even picture a blur must return the same value; weights that did not add up to one would
  // shift 77.
  auto u = Make24(9, 9, [](int, int) { return Gray(77); });
  p.IEBitmap()->AssignImage(u.get());
  p.Blur(2);
  EXPECT_EQ(p.IEBitmap()->GetPixels_ie24RGB(4, 4), Gray(77));
}
