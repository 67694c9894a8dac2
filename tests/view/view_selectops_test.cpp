// Colour selections and the operations through the view's selection, on windowless views.
#include <gtest/gtest.h>

#include <string>

#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

namespace {

// These tests drive the colour selections of TDuvarEzView and the operations that work through its
// selection. A test typically builds a TOpsView, a view without a window over a one-colour bitmap,
// paints a few odd pixels, makes a selection and calls one operation. It then reads the result
// back from the bitmap, the alpha channel, the selection mask or the layer list. The steps of a
// test share one view, so a later expectation often depends on the state an earlier call left
// behind.
constexpr TRGB kWhite{255, 255, 255};
constexpr TRGB kBlack{0, 0, 0};

// The bitmap is allocated and filled before Update, and the selection base is set to bitmap
// pixels, so coordinates given to the select calls match those of Px and In. In and Count read the
// live mask, so they show the effect of the latest operation.
struct TOpsView {
  TDuvarEzView V;
  TOpsView(int32_t W, int32_t H, TRGB Fill) {
    V.IEBitmap()->Allocate(W, H, ie24RGB);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) V.IEBitmap()->SetPixels_ie24RGB(x, y, Fill);
    V.Update();
    V.SetSelectionBase(iesbBitmap);
  }
  void Set(int32_t x, int32_t y, TRGB c) { V.IEBitmap()->SetPixels_ie24RGB(x, y, c); }
  TRGB Px(int32_t x, int32_t y) { return V.IEBitmap()->GetPixels_ie24RGB(x, y); }
  bool In(int32_t x, int32_t y) { return V.SelectionMask()->IsPointInside(x, y); }
  int32_t Count() {
    int32_t n = 0;
    for (int32_t y = 0; y < V.IEBitmap()->Height(); ++y)
      for (int32_t x = 0; x < V.IEBitmap()->Width(); ++x) n += In(x, y);
    return n;
  }
};

bool Same(TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// 60 x 60 white; a black ring (radius 10 .. 14) around (20, 20) that is white within; a black wall at
// x = 40 cutting off a white area on the right; one near-white pixel in the outer area.
void RingFixture(TOpsView& t) {
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      // Squared distances avoid a root: 100 is 10 squared and 196 is 14 squared. The probe (32,
      // 20) gives 144 and is black, while (20, 20) gives 0 and stays white. The wall runs the full
      // height, so no white path leads past it.
      const int32_t d2 = (x - 20) * (x - 20) + (y - 20) * (y - 20);
      if ((d2 >= 100 && d2 <= 196) || x == 40) t.Set(x, y, kBlack);
    }
  // One step of red away from white, which is enough to be another colour at tolerance 0. White
  // surrounds it, so a mode that takes in enclosed spots selects it and one that goes by colour
  // alone does not.
  t.Set(2, 50, TRGB{254, 255, 255});
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Magic wand and colours

struct TWandCase {
  const char* Name;
  TIEMagicWandMode Mode;
  // Whether the probes (20, 20), (32, 20), (50, 30) and (2, 50) are expected in the selection, in
  // that order.
  bool Inner, Ring, Right, NearWhite;
};
// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TWandCase& c, std::ostream* os) { *os << c.Name; }
class ViewMagicWand : public ::testing::TestWithParam<TWandCase> {};

TEST_P(ViewMagicWand, OnTheRingFixtureWithToleranceZero) {
  TOpsView t(60, 60, kWhite);
  RingFixture(t);
  t.V.MagicWandTolerance = 0;
  t.V.MagicWandMode = GetParam().Mode;
  t.V.SelectMagicWand(2, 2, iespReplace);
  EXPECT_TRUE(t.V.Selected());
  EXPECT_TRUE(t.In(2, 2));
  // The last column before the wall, in the bottom row. The ring ends at x = 34 and y = 34, so
  // white runs around it from the click to here.
  EXPECT_TRUE(t.In(39, 59));
  EXPECT_EQ(t.In(20, 20), GetParam().Inner);
  EXPECT_EQ(t.In(32, 20), GetParam().Ring);
  EXPECT_EQ(t.In(50, 30), GetParam().Right);
  EXPECT_EQ(t.In(2, 50), GetParam().NearWhite);
  EXPECT_FALSE(t.In(40, 30));  // the wall
}
// Inclusive takes the clicked area and what it encloses: ring, inside and near-white pixel.
// Exclusive takes only the connected white. Global takes white anywhere, even inside the ring and
// behind the wall.
INSTANTIATE_TEST_SUITE_P(Modes, ViewMagicWand,
                         ::testing::Values(TWandCase{"Inclusive", iewInclusive, true, true, false, true},
                                           TWandCase{"Exclusive", iewExclusive, false, false, false, false},
                                           TWandCase{"Global", iewGlobal, true, false, true, false}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST(ViewMagicWandEdges, AClickOutsideTheBitmapLeavesTheSelection) {
  TOpsView t(20, 20, kWhite);
  // The right and bottom edges are exclusive: columns and rows 0 to 4 make the 25 pixels counted
  // below.
  t.V.Select(0, 0, 5, 5);
  t.V.SelectMagicWand(25, 5, iespReplace);
  EXPECT_EQ(t.Count(), 25);
}

TEST(ViewMagicWandEdges, AddKeepsTheEarlierRegion) {
  TOpsView t(60, 60, kWhite);
  RingFixture(t);
  t.V.MagicWandMode = iewExclusive;
  t.V.MagicWandTolerance = 0;
  t.V.SelectMagicWand(2, 2, iespReplace);
  // The wall keeps this click's area apart from the first one, so both probes can only be inside
  // if the two masks were joined.
  t.V.SelectMagicWand(50, 30, iespAdd);
  EXPECT_TRUE(t.In(2, 2));
  EXPECT_TRUE(t.In(50, 30));
}

TEST(ViewSelectColors, TheFullRangeSelectsAllAndASwappedRangeNothing) {
  TOpsView t(20, 10, TRGB{10, 200, 90});
  t.Set(3, 3, kBlack);
  // Both ends of the range belong to it, so the black pixel counts too: 20 x 10 = 200.
  t.V.SelectColors(TRGB{0, 0, 0}, TRGB{255, 255, 255}, iespReplace);
  EXPECT_EQ(t.Count(), 200);
  // No channel value is at least 255 and at most 0. Replacing with that empty result also drops
  // the 200 pixels selected before.
  t.V.SelectColors(TRGB{255, 255, 255}, TRGB{0, 0, 0}, iespReplace);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_FALSE(t.V.Selected());
  t.V.SelectColors(kBlack, iespReplace);
  EXPECT_EQ(t.Count(), 1);
  EXPECT_TRUE(t.In(3, 3));
  // The other 199 pixels join the black one already selected.
  t.V.SelectColors(TRGB{10, 200, 90}, iespAdd);
  EXPECT_EQ(t.Count(), 200);
}

TEST(ViewSelectColors, APaletteIndexSelectsNothingOnAnRgbBitmap) {
  TOpsView t(20, 10, kBlack);
  // The bitmap is black throughout, so taking 0 for the colour black would select all 200 pixels.
  t.V.SelectColors(0, iespReplace);
  EXPECT_EQ(t.Count(), 0);
}

TEST(ViewSelectNonAlpha, TakesTheAlphaChannelAsTheMask) {
  TOpsView t(10, 10, kWhite);
  TIEBitmap* a = t.V.IEBitmap()->GetAlphaChannel();
  a->Fill(255);
  t.V.SelectNonAlpha(iespReplace);
  EXPECT_EQ(t.Count(), 100);
  a->Fill(0);
  // The smallest alpha above 0 is enough for a pixel to count as selected.
  static_cast<uint8_t*>(a->GetScanLine(4))[4] = 1;
  t.V.SelectNonAlpha(iespAdd);
  EXPECT_EQ(t.Count(), 1);  // the result equals the alpha channel in either mode
  // With the alpha channel disabled the call changes nothing: the count stays 1 although every
  // alpha value is now 255.
  t.V.SetEnableAlphaChannel(false);
  a->Fill(255);
  t.V.SelectNonAlpha(iespReplace);
  EXPECT_EQ(t.Count(), 1);
}

// ---------------------------------------------------------------------------------------------------
// Operations

TEST(ViewInvertSelection, TwiceGivesBackTheFirstMask) {
  TOpsView t(30, 20, kWhite);
  t.V.SelectEllipse(15, 10, 16, 12);
  TIEMask first;
  // The comparison needs a copy, as the inversions change the view's own mask.
  first.Assign(t.V.SelectionMask());
  t.V.InvertSelection();
  EXPECT_FALSE(t.In(15, 10));
  EXPECT_TRUE(t.In(0, 0));
  EXPECT_EQ(t.V.PolySelCount(), 0);
  t.V.InvertSelection();
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(t.V.SelectionMask()->GetPixel(x, y), first.GetPixel(x, y));
}

TEST(ViewInvertSelection, AFullSelectionIsRemoved) {
  TOpsView t(30, 20, kWhite);
  t.V.Select(0, 0, 30, 20);
  // Inverting a full mask leaves no pixel, and the view then reports no selection at all.
  t.V.InvertSelection();
  EXPECT_FALSE(t.V.Selected());
}

TEST(ViewInvertSelection, EightBitDegreesAreMirrored) {
  TOpsView t(30, 20, kWhite);
  // The depth is set before selecting, so that the rectangle is stored with the full degree 255.
  t.V.SetSelectionMaskDepth(8);
  t.V.Select(0, 0, 10, 10);
  // A partial degree v becomes 255 - v, here 255 - 100 = 155; unselected 0 becomes 255 and
  // selected 255 becomes 0.
  t.V.SelectionMask()->SetPixel(5, 5, 100);
  t.V.InvertSelection();
  EXPECT_EQ(t.V.SelectionMask()->GetPixel(5, 5), 155);
  EXPECT_EQ(t.V.SelectionMask()->GetPixel(20, 5), 255);
  EXPECT_EQ(t.V.SelectionMask()->GetPixel(2, 2), 0);
}

TEST(ViewSelectedAreaAlpha, WithoutSelectionTheWholeLayerWithOneOnlyTheRectangle) {
  TOpsView t(20, 10, kWhite);
  t.V.SetSelectedAreaAlpha(0);
  TIEBitmap* a = t.V.IEBitmap()->AlphaChannel();
  EXPECT_EQ(a->GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(a->GetPixels_ie8(19, 9), 0);
  // Back to opaque, so that what the second call writes can be told from the zeros of the first.
  a->Fill(255);
  t.V.Select(2, 2, 5, 5);
  t.V.SetSelectedAreaAlpha(7);
  EXPECT_EQ(a->GetPixels_ie8(2, 2), 7);
  EXPECT_EQ(a->GetPixels_ie8(4, 4), 7);
  // Columns and rows 2 to 4 are selected, so (5, 5) is the first pixel past the corner.
  EXPECT_EQ(a->GetPixels_ie8(5, 5), 255);
  EXPECT_EQ(a->GetPixels_ie8(0, 0), 255);
}

TEST(ViewSelectedPixelsColor, ColoursOnlySelectedPixelsOfARgbLayer) {
  TOpsView t(20, 10, kWhite);
  t.V.Select(2, 2, 5, 5);
  t.V.SetSelectedPixelsColor(kBlack);
  EXPECT_TRUE(Same(t.Px(3, 3), kBlack));
  EXPECT_TRUE(Same(t.Px(6, 6), kWhite));
  t.V.IEBitmap()->SetPixelFormat(ie32RGB);
  t.V.SetSelectedPixelsColor(TRGB{1, 2, 3});
  // This pixel was painted black while the layer was ie24RGB. Red still at 0 rather than 1 shows
  // that the call left the ie32RGB layer alone.
  EXPECT_EQ(t.V.IEBitmap()->GetPixels(4, 4).r, 0);
}

TEST(ViewAlphaRangePixelsColor, ColoursPixelsWhoseAlphaIsInRange) {
  TOpsView t(10, 1, kWhite);
  TIEBitmap* a = t.V.IEBitmap()->GetAlphaChannel();
  // Alpha runs 0, 20, 40 and so on to 180. The range 40 to 100 includes both ends, so x = 2 to 5
  // turn black, while 20 at x = 1 and 120 at x = 6 stay out.
  for (int32_t x = 0; x < 10; ++x) static_cast<uint8_t*>(a->GetScanLine(0))[x] = uint8_t(x * 20);
  t.V.SetAlphaRangePixelsColor(40, 100, kBlack);
  EXPECT_TRUE(Same(t.Px(1, 0), kWhite));
  EXPECT_TRUE(Same(t.Px(2, 0), kBlack));
  EXPECT_TRUE(Same(t.Px(5, 0), kBlack));
  EXPECT_TRUE(Same(t.Px(6, 0), kWhite));
}

TEST(ViewApplyBitmapToSelection, KeepsTheSourceSizeAtTheSelectionsCorner) {
  TOpsView t(300, 300, kBlack);
  t.V.Select(50, 50, 250, 250);
  TIEBitmap src(100, 50, ie24RGB);
  src.Fill(static_cast<double>(0x0000FF));  // red
  t.V.ApplyBitmapToSelection(&src, false, true, false);
  // The expected colour is read from the source, so the checks do not depend on the byte order of
  // the fill value.
  const TRGB red = src.GetPixels_ie24RGB(0, 0);
  EXPECT_TRUE(Same(t.Px(50, 50), red));
  // The 100 x 50 source put at (50, 50) ends at (149, 99). The rest of the 200 x 200 selection
  // keeps its black.
  EXPECT_TRUE(Same(t.Px(149, 99), red));
  EXPECT_TRUE(Same(t.Px(150, 50), kBlack));
  EXPECT_TRUE(Same(t.Px(50, 100), kBlack));
  EXPECT_TRUE(Same(t.Px(49, 49), kBlack));
}

TEST(ViewApplyBitmapToSelection, WithoutSelectionCoversTheWholeBitmap) {
  TOpsView t(30, 20, kBlack);
  TIEBitmap src(10, 5, ie24RGB);
  src.Fill(static_cast<double>(0x00FF00));
  t.V.ApplyBitmapToSelection(&src, false, false, true);
  const TRGB green = src.GetPixels_ie24RGB(0, 0);
  EXPECT_TRUE(Same(t.Px(0, 0), green));
  // A 10 x 5 source that kept its size would never reach this far corner.
  EXPECT_TRUE(Same(t.Px(29, 19), green));
}

TEST(ViewCopySelectionToBitmap, CopiesTheBoxWithTransparentUnselectedPixels) {
  TOpsView t(30, 20, kWhite);
  t.V.SelectEllipse(15, 10, 10, 10);
  TIEBitmap dest;
  t.V.CopySelectionToBitmap(&dest, false);
  // X2 is the last selected column, not the one after it, hence the + 1.
  EXPECT_EQ(dest.Width(), t.V.SelectionMask()->X2() - t.V.SelectionMask()->X1() + 1);
  ASSERT_TRUE(dest.HasAlphaChannel());
  // The corner of the box lies outside the ellipse and becomes transparent; the centre stays
  // opaque.
  EXPECT_EQ(dest.AlphaChannel()->GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(dest.AlphaChannel()->GetPixels_ie8(dest.Width() / 2, dest.Height() / 2), 255);
}

TEST(ViewCropBackground, FitsTheBackgroundToTheOtherLayers) {
  TOpsView t(100, 80, kWhite);
  const int32_t text = t.V.LayersAddEx(ielkText, 50, 0, 70, 80, nullptr, false, false, false, false);
  t.V.SetLayersCurrent(0);
  t.V.LayersCropBackground(false, 0, true, true);
  // The text layer spans columns 50 to 119, so the background becomes 70 wide and the text moves
  // from 50 to 0. Old columns 50 to 99 are now 0 to 49 and opaque; 50 to 69 are new and
  // transparent.
  EXPECT_EQ(t.V.IEBitmap()->Width(), 70);
  EXPECT_EQ(t.V.IEBitmap()->Height(), 80);
  EXPECT_EQ(t.V.Layers(text)->PosX(), 0);
  EXPECT_EQ(t.V.IEBitmap()->AlphaChannel()->GetPixels_ie8(69, 0), 0);
  EXPECT_EQ(t.V.IEBitmap()->AlphaChannel()->GetPixels_ie8(49, 0), 255);
}

TEST(ViewCropBackground, WithoutReducingItOnlyGrows) {
  TOpsView t(100, 80, kWhite);
  const int32_t text = t.V.LayersAddEx(ielkText, 50, 0, 70, 80, nullptr, false, false, false, false);
  t.V.SetLayersCurrent(0);
  t.V.LayersCropBackground(false, 0, false, true);
  // The right edge grows to 50 + 70 = 120. Nothing is cut on the left, so the text keeps its
  // position.
  EXPECT_EQ(t.V.IEBitmap()->Width(), 120);
  EXPECT_EQ(t.V.Layers(text)->PosX(), 50);
}

TEST(ViewLayersAlpha, CopyToAlphaIgnoresABadTargetAndCreateFromAlphaAddsALayer) {
  TOpsView t(10, 10, TRGB{100, 100, 100});
  t.V.LayersCopyToAlpha(5);
  t.V.LayersCopyToAlpha(-1);
  EXPECT_FALSE(t.V.IEBitmap()->HasAlphaChannel());
  TIEBitmap other(10, 10, ie24RGB);
  const int32_t i = t.V.LayersAddEx(ielkImage, 0, 0, 10, 10, &other, true, false, false, false);
  t.V.SetLayersCurrent(0);
  t.V.LayersCopyToAlpha(i);
  ASSERT_TRUE(t.V.Layers(i)->GetBitmap()->HasAlphaChannel());
  // The grey level of the current layer, 100 in each channel, becomes the alpha of the target.
  EXPECT_EQ(t.V.Layers(i)->GetBitmap()->AlphaChannel()->GetPixels_ie8(3, 3), 100);
  const int32_t n = t.V.LayersCount();
  // The new layer goes on top, so its index equals the former count.
  EXPECT_EQ(t.V.LayersCreateFromAlpha(), n);
  EXPECT_EQ(t.V.LayersCount(), n + 1);
}

TEST(ViewSelectionOps, NonImageLayersRaiseForTheImageOnlyOperations) {
  TOpsView t(10, 10, kWhite);
  t.V.SetLayersCurrent(t.V.LayersAddEx(ielkText, 0, 0, 10, 10, nullptr, false, false, false, false));
  TIEBitmap dest;
  try {
    t.V.CopySelectionToBitmap(&dest, true);
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // sees only the view's own exception.
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Method only supported for image layers");
  }
  EXPECT_THROW(t.V.SetSelectedPixelsColor(kBlack), EIEException);
  EXPECT_THROW(t.V.LayersCreateFromAlpha(), EIEException);
  t.V.SelectColors(kWhite, iespReplace);  // the others do nothing
  EXPECT_FALSE(t.V.Selected());
}

TEST(ViewAssignSelTo, GivesAnotherViewTheSelectedPartOnTheBackground) {
  TOpsView t(30, 20, kBlack);
  t.V.Select(5, 5, 15, 10);
  TDuvarEzView other;
  t.V.AssignSelTo(&other);
  EXPECT_EQ(other.IEBitmap()->Width(), 10);
  EXPECT_EQ(other.IEBitmap()->Height(), 5);
  // Without a selection the whole bitmap is handed over, 30 wide instead of 10.
  t.V.Deselect();
  t.V.AssignSelTo(&other);
  EXPECT_EQ(other.IEBitmap()->Width(), 30);
  TBitmap b;
  t.V.Select(0, 0, 4, 3);
  t.V.AssignSelTo(&b);
  EXPECT_EQ(b.Width(), 4);
}

TEST(ViewCopyToBitmapWithAlpha, RequiresAnAlphaChannelAndBlendsByIt) {
  TOpsView t(4, 4, kWhite);
  TBitmap b;
  b.SetSize(6, 6);
  try {
    t.V.CopyToBitmapWithAlpha(&b, 1, 1);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Bitmap does not have an alpha channel");
  }
  b.Canvas().Brush().SetColor(clBlack);
  b.Canvas().FillRect(TRect(0, 0, 6, 6));
  t.V.IEBitmap()->GetAlphaChannel()->Fill(255);
  static_cast<uint8_t*>(t.V.IEBitmap()->AlphaChannel()->GetScanLine(0))[0] = 0;
  // The zero was written straight into the row memory, so the channel is explicitly marked as no
  // longer full.
  t.V.IEBitmap()->AlphaChannel()->SetFull(false);
  t.V.CopyToBitmapWithAlpha(&b, 1, 1);
  // The copy starts at (1, 1), so the transparent source pixel (0, 0) leaves black here. The
  // opaque source pixel (1, 0) lands on (2, 1), and (0, 0) lies outside the copy. The mask
  // compares only the three colour bytes.
  EXPECT_EQ(b.Canvas().Pixels(1, 1) & 0xFFFFFF, 0);
  EXPECT_EQ(b.Canvas().Pixels(2, 1) & 0xFFFFFF, 0xFFFFFF);
  EXPECT_EQ(b.Canvas().Pixels(0, 0) & 0xFFFFFF, 0);
}

TEST(ViewLayersFromSelection, TheNewLayerHoldsTheSelectedPixelsAtTheirPlaceInThePicture) {
  TOpsView t(300, 200, kWhite);
  TIEBitmap src(60, 40, ie24RGB);
  src.Fill(static_cast<double>(TRGB2TColor(TRGB{10, 20, 30})));
  const int32_t a = t.V.LayersAddEx(ielkImage, 100, 50, 60, 40, &src, true, false, false, true);
  t.V.SetLayersCurrent(a);
  // These are pixels of the current layer, so its offset is added for the new one: 100 + 10 = 110
  // and 50 + 5 = 55. The size is 30 - 10 by 25 - 5.
  t.V.Select(10, 5, 30, 25);
  const int32_t n = t.V.LayersCreateFromSelection();
  // The new layer sits directly above its source and becomes the current one.
  EXPECT_EQ(n, a + 1);
  EXPECT_EQ(t.V.LayersCurrent(), n);
  TIELayer* l = t.V.Layers(n);
  EXPECT_EQ(l->PosX(), 110);
  EXPECT_EQ(l->PosY(), 55);
  EXPECT_EQ(l->GetBitmap()->Width(), 20);
  EXPECT_EQ(l->GetBitmap()->Height(), 20);
  EXPECT_TRUE(Same(l->GetBitmap()->GetPixels_ie24RGB(5, 5), TRGB{10, 20, 30}));
}

TEST(ViewLayersFromSelection, WithoutASelectionTheNewLayerCopiesTheCurrentOne) {
  TOpsView t(30, 20, kBlack);
  const int32_t n = t.V.LayersCreateFromSelection();
  EXPECT_EQ(t.V.Layers(n)->GetBitmap()->Width(), 30);
  EXPECT_EQ(t.V.Layers(n)->PosX(), 0);
}
