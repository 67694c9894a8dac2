// Alpha compositing (MergeWithAlpha), stretched copies with alpha (StretchRectTo), masked cut and paste
// and the 32-bit alpha synchronisation.
#include <gtest/gtest.h>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/render_test_util.h"

TEST(MergeWithAlpha, OpaqueSourceReplaces) {
  TIEBitmap dst, src;
  dst.Allocate(3, 3, ie24RGB);
  FillRGB(dst, Px(1, 2, 3));
  dst.AlphaChannel()->Fill(0);
  src.Allocate(2, 2, ie24RGB);
  FillRGB(src, Px(200, 100, 50));
  // The 2 x 2 source covers destination pixels 1 and 2 each way. There colour and alpha are
  // replaced outright; the rest keeps its own colour and its alpha of 0.
  dst.MergeWithAlpha(&src, 1, 1);
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 1), Px(200, 100, 50));
  EXPECT_EQ(dst.GetAlpha(2, 2), 255);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(1, 2, 3));
  EXPECT_EQ(dst.GetAlpha(0, 0), 0);
}

TEST(MergeWithAlpha, BothTransparentTakesBlendedColour) {
  TIEBitmap dst, src;
  dst.Allocate(1, 1, ie24RGB);
  dst.SetPixels_ie24RGB(0, 0, Px(100, 100, 100));
  dst.AlphaChannel()->Fill(0);
  src.Allocate(1, 1, ie24RGB);
  src.SetPixels_ie24RGB(0, 0, Px(50, 60, 70));
  src.AlphaChannel()->Fill(0);
  // With both alphas 0 the weighted mean would divide by zero. The blended colour is stored as it
  // is, here 100 + 50, 100 + 60 and 100 + 70, and the result stays transparent.
  dst.MergeWithAlpha(&src, 0, 0, -1, -1, 255, rfNone, ielAdd);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(150, 160, 170));
  EXPECT_EQ(dst.GetAlpha(0, 0), 0);
}

TEST(MergeWithAlpha, HalfAlphaOverOpaque) {
  TIEBitmap dst, src;
  dst.Allocate(1, 1, ie24RGB);
  dst.SetPixels_ie24RGB(0, 0, Px(0, 0, 200));
  src.Allocate(1, 1, ie24RGB);
  src.SetPixels_ie24RGB(0, 0, Px(200, 0, 0));
  src.AlphaChannel()->Fill(128);
  // Red is 200 * 128 / 255 = 100.4 and blue is 200 * 127 / 255 = 99.6. Both round to 100; cutting
  // the fraction would leave blue at 99.
  dst.MergeWithAlpha(&src);
  // ws = 128/255, wd = 1 - ws: each channel is the weighted mean, rounded.
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(100, 0, 100));
  EXPECT_EQ(dst.GetAlpha(0, 0), 255);
}

TEST(MergeWithAlpha, Rgba32SourceUsesItsFourthByte) {
  TIEBitmap dst, src;
  dst.Allocate(1, 1, ie24RGB);
  dst.SetPixels_ie24RGB(0, 0, Px(0, 0, 0));
  dst.AlphaChannel()->Fill(0);
  src.Allocate(1, 1, ie32RGB);
  // The bytes are blue, green, red, alpha. The destination is fully transparent, so it adds
  // nothing: the source colour arrives unmixed and the result takes the source's alpha of 51.
  src.SetPixels_ie32RGB(0, 0, TRGBA{30, 20, 10, 51});
  dst.MergeWithAlpha(&src);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(10, 20, 30));
  EXPECT_EQ(dst.GetAlpha(0, 0), 51);
}

TEST(MergeWithAlpha, NegativeStartAndSourceBounds) {
  TIEBitmap dst, src;
  dst.Allocate(4, 1, ie24RGB);
  FillRGB(dst, Px(1, 1, 1));
  MakeRamp(src, 8, 1);
  // The first five source columns fall left of the destination and are skipped. Columns 5 to 7
  // land on 0 to 2, and column 3 would need source column 8, which does not exist.
  dst.MergeWithAlpha(&src, -5, 0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0).r, 50);  // source column 5
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 0).r, 70);
  EXPECT_EQ(dst.GetPixels_ie24RGB(3, 0), Px(1, 1, 1));  // would read past the source
  // A source offset beyond the source draws nothing past it.
  TIEBitmap d2;
  d2.Allocate(4, 1, ie24RGB);
  FillRGB(d2, Px(1, 1, 1));
  // Starting at source column 6 leaves only columns 6 and 7, although a width of 4 is asked for.
  // The missing two are skipped, not filled with a repeated edge.
  d2.MergeWithAlpha(&src, 0, 0, 4, 1, 255, rfNone, ielNormal, false, 6, 0, 1.0);
  EXPECT_EQ(d2.GetPixels_ie24RGB(1, 0).r, 70);
  EXPECT_EQ(d2.GetPixels_ie24RGB(2, 0), Px(1, 1, 1));
}

TEST(MergeWithAlpha, OtherDestinationFormatGoesThroughPixels) {
  TIEBitmap dst, src;
  dst.Allocate(1, 1, ie48RGB);
  src.Allocate(1, 1, ie24RGB);
  src.SetPixels_ie24RGB(0, 0, Px(255, 0, 0));
  dst.MergeWithAlpha(&src);
  EXPECT_EQ(dst.GetPixels(0, 0), Px(255, 0, 0));
}

TEST(StretchRectTo, FillsAlphaFromOpacityWithoutSourceAlpha) {
  TIEBitmap src, dst;
  MakeRamp(src, 2, 2);
  dst.Allocate(4, 4, ie24RGB);
  // Without a source alpha the destination alpha is 255 * 0.5, cut to 127. Columns map by x * 2 /
  // 4, so column 3 reads source 1 and column 1 reads source 0.
  src.StretchRectTo(&dst, 0, 0, 4, 4, 0, 0, 2, 2, rfNone, 255, 0.5);
  EXPECT_EQ(dst.GetAlpha(3, 3), 127);
  EXPECT_EQ(dst.GetPixels_ie24RGB(3, 3), Px(10, 10, 100));
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), Px(0, 0, 100));
}

TEST(StretchRectTo, CopiesSourceAlphaScaled) {
  TIEBitmap src, dst;
  MakeRamp(src, 2, 1);
  src.AlphaChannel()->SetPixels_ie8(0, 0, 40);
  src.AlphaChannel()->SetPixels_ie8(1, 0, 200);
  // The alpha values were written one by one and are below 255, so the flag is cleared by hand to
  // agree with them.
  src.AlphaChannel()->SetFull(false);
  dst.Allocate(3, 1, ie24RGB);
  // Column 0 reads source 0 and column 2 reads source 2 * 2 / 3 = 1. The first alpha, 40, is under
  // the limit of 100 and passes; the second, 200, is capped.
  src.StretchRectTo(&dst, 0, 0, 3, 1, 0, 0, 2, 1, rfNone, 100, 1.0);
  EXPECT_EQ(dst.GetAlpha(0, 0), 40);
  EXPECT_EQ(dst.GetAlpha(2, 0), 100);  // min(Transparency, alpha)
}

TEST(StretchRectTo, OneBitSourceAndSourceBounds) {
  TIEBitmap src, dst;
  src.Allocate(2, 1, ie1g);
  src.SetPixels_ie1g(1, 0, true);
  dst.Allocate(4, 1, ie24RGB);
  FillRGB(dst, Px(7, 7, 7));
  // The four columns sample 1, 1, 2 and 2. The source is two columns wide, so the last two
  // destination pixels must keep their old colour.
  src.StretchRectTo(&dst, 0, 0, 4, 1, 1, 0, 2, 1, rfNone);  // source columns 1 and 2: 2 is outside
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(255, 255, 255));
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), Px(255, 255, 255));
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 0), Px(7, 7, 7));
}

TEST(CopyWithMask, CutAndPasteBack) {
  TIEBitmap img, cut;
  MakeRamp(img, 6, 5);
  TIEMask m;
  m.AllocateBits(6, 5, 1);
  // Mask rectangles include both corners: 1 to 3 by 1 to 2 is a 3 x 2 box, which sets the size of
  // the cut picture.
  m.SetRectangle(1, 1, 3, 2, 1);
  // A hole in the corner of the box: the cut keeps this pixel but makes it transparent.
  m.SetPixel(1, 1, 0);
  img.CopyWithMask1(&cut, &m);
  ASSERT_EQ(cut.Width(), 3);
  ASSERT_EQ(cut.Height(), 2);
  EXPECT_EQ(cut.GetPixels_ie24RGB(1, 0), Px(20, 10, 100));
  EXPECT_EQ(cut.GetAlpha(0, 0), 0);
  EXPECT_EQ(cut.GetAlpha(1, 0), 255);

  TIEBitmap dst;
  dst.Allocate(6, 5, ie24RGB);
  FillRGB(dst, Px(1, 1, 1));
  // The mask supplies the position as well as the shape, so cut pixel (1, 0) goes back to (2, 1).
  // The hole at (1, 1) keeps the colour and alpha of the destination.
  cut.CopyWithMask2(&dst, &m);
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 1), Px(20, 10, 100));
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 1), Px(1, 1, 1));
  EXPECT_EQ(dst.GetAlpha(1, 1), 255);
  EXPECT_EQ(dst.GetAlpha(2, 1), 255);
  EXPECT_FALSE(dst.AlphaChannel()->Full());
}

TEST(CopyWithMask, BackgroundAndEmptyMask) {
  TIEBitmap img, cut;
  MakeRamp(img, 4, 4);
  TIEMask m;
  m.AllocateBits(4, 4, 8);
  cut.Allocate(1, 1, ie24RGB);
  cut.SetPixels_ie24RGB(0, 0, Px(9, 9, 9));
  // An empty mask has no box to cut. The call returns without touching the output, so what cut
  // held before is still there.
  img.CopyWithMask1(&cut, &m);
  EXPECT_EQ(cut.Width(), 1);
  EXPECT_EQ(cut.GetPixels_ie24RGB(0, 0), Px(9, 9, 9));
  m.SetRectangle(0, 0, 1, 0, 255);
  // Clearing a pixel does not shrink the mask's box. The cut is still two wide, and the unselected
  // pixel takes the background colour given to CopyWithMask1.
  m.SetPixel(1, 0, 0);
  img.CopyWithMask1(&cut, &m, TColor(0x0000FF));
  ASSERT_EQ(cut.Width(), 2);
  EXPECT_EQ(cut.GetPixels_ie24RGB(0, 0), Px(0, 0, 100));
  EXPECT_EQ(cut.GetPixels_ie24RGB(1, 0), Px(255, 0, 0));
}

TEST(CopyWithMask, EightBitMaskMixesAndReachesTheValue) {
  TIEBitmap src, dst;
  src.Allocate(3, 1, ie8g);
  src.Fill(200);
  dst.Allocate(3, 1, ie8g);
  dst.Fill(100);
  TIEMask m;
  m.AllocateBits(3, 1, 8);
  m.SetPixel(0, 0, 255);
  m.SetPixel(1, 0, 128);
  // An 8-bit mask value is a weight out of 255. At 128 the result is (200 * 128 + 100 * 127) / 255
  // = 150.2, stored as 150, while 255 must give exactly 200 and 0 exactly 100.
  m.CopyIEBitmap(&dst, &src, false, false, false);
  EXPECT_EQ(dst.GetPixels_ie8(0, 0), 200);
  EXPECT_EQ(dst.GetPixels_ie8(1, 0), 150);
  EXPECT_EQ(dst.GetPixels_ie8(2, 0), 100);
}

TEST(CopyWithMask, AlphaCopyTakesMinimumOfMaskAndAlpha) {
  TIEBitmap src, dst;
  src.Allocate(3, 1, ie24RGB);
  src.AlphaChannel()->Fill(150);
  dst.Allocate(3, 1, ie24RGB);
  TIEMask m;
  m.AllocateBits(3, 1, 8);
  m.SetPixel(0, 0, 100);
  m.SetPixel(1, 0, 255);
  m.CopyIEBitmapAlpha(&dst, &src, false, false);
  EXPECT_EQ(dst.GetAlpha(0, 0), 100);
  EXPECT_EQ(dst.GetAlpha(1, 0), 150);
  EXPECT_EQ(dst.GetAlpha(2, 0), 255);  // outside the box: untouched
}

TEST(MaskAlpha, CombineWithAlphaAndAssignFromBitmap) {
  TIEMask m;
  m.AllocateBits(4, 2, 8);
  m.Fill(200);
  TIEBitmap a;
  a.Allocate(2, 1, ie8g);
  a.SetPixels_ie8(0, 0, 50);
  a.SetPixels_ie8(1, 0, 250);
  // The alpha picture is laid with its corner at (1, 1) and the smaller value wins: min(200, 50) =
  // 50 and min(200, 250) = 200. Combining can lower a mask value but not raise it.
  m.CombineWithAlpha(&a, 1, 1, true);
  EXPECT_EQ(m.GetPixel(1, 1), 50);
  EXPECT_EQ(m.GetPixel(2, 1), 200);
  EXPECT_FALSE(m.Full());

  TIEBitmap g;
  g.Allocate(2, 1, ie8g);
  g.SetPixels_ie8(0, 0, 0);
  g.SetPixels_ie8(1, 0, 90);
  TIEMask b;
  b.AllocateBits(2, 1, 1);
  // In a one-bit mask any grey above zero counts as selected, at least from 90 on: there is no
  // threshold at mid-grey. The box reaches column 1, the selected pixel.
  b.Assign(&g);
  EXPECT_EQ(b.GetPixel(0, 0), 0);
  EXPECT_NE(b.GetPixel(1, 0), 0);
  EXPECT_FALSE(b.Full());
  EXPECT_EQ(b.X2(), 1);
}

TEST(SynchronizeRGBA, BothDirectionsAndOtherFormats) {
  TIEBitmap b;
  b.Allocate(2, 1, ie32RGB);
  b.SetPixels_ie32RGB(0, 0, TRGBA{1, 2, 3, 255});
  b.SetPixels_ie32RGB(1, 0, TRGBA{4, 5, 6, 255});
  // With true first, the fourth bytes are copied into the alpha channel. They are all 255, so the
  // channel is marked full.
  b.SynchronizeRGBA(true, false);
  EXPECT_TRUE(b.AlphaChannel()->Full());
  b.SetPixels_ie32RGB(1, 0, TRGBA{4, 5, 6, 9});
  // The second true also turns the picture into ie24RGB, which has no fourth byte. The alpha has
  // to be copied out first, or the 9 would be lost.
  b.SynchronizeRGBA(true, true);
  EXPECT_FALSE(b.AlphaChannel()->Full());
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetAlpha(1, 0), 9);
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), Px(6, 5, 4));

  TIEBitmap c;
  c.Allocate(1, 1, ie32RGB);
  c.AlphaChannel()->Fill(77);
  // With false first, the copy runs the other way, from the alpha channel into the fourth bytes.
  c.SynchronizeRGBA(false, false);
  EXPECT_EQ(c.GetPixels_ie32RGB(0, 0).a, 77);

  TIEBitmap d;
  d.Allocate(1, 1, ie24RGB);
  d.SynchronizeRGBA(true, true);
  EXPECT_EQ(d.PixelFormat(), ie24RGB);
  // HasAlphaChannel is asked here because AlphaChannel() hands out a channel on demand and would
  // defeat the check. A format without a fourth byte is left alone and gains no alpha.
  EXPECT_FALSE(d.HasAlphaChannel());
}
