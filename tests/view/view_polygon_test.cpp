// The view's polygon copies with platform bitmaps, and the two settings that read and write other settings.
#include <vector>

#include "view_control_util.h"

namespace {

// A 10 x 10 red square: the polygon is its left-top triangle.
const std::vector<TPoint> kTriangle = {{0, 0}, {10, 0}, {0, 10}};

// Goes through the canvas pixel by pixel, so the bitmap must already have its size.
void Fill(TBitmap& B, TColor C) {
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x) B.Canvas().SetPixels(x, y, C);
}

// The parameter is the LegacyBitmap setting: true runs a test on the platform bitmap, false on the
// library's own buffer, and both must give the same result.
class ViewPolygonCopy : public ViewControlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ViewPolygonCopy, CopiesTheAreaInsideThePolygonIntoTheViewAtThePosition) {
  View->SetLegacyBitmap(GetParam());
  LoadPicture(40, 30, clWhite);
  TBitmap src(10, 10, pf24bit);
  Fill(src, clRed);
  // The polygon is in source coordinates and the point says where its box lands in the view. Pixel
  // (21, 6) is source (1, 1), inside the triangle; (29, 14) is source (9, 9), where 9 + 9 exceeds
  // 10 and so lies beyond the slanted side.
  View->CopyFromPolygon(&src, kTriangle, 3, TPoint{20, 5});
  TIEBitmap* b = View->IEBitmap();
  EXPECT_EQ(b->Width(), 40);
  EXPECT_EQ(b->Height(), 30);
  const auto rgb = [b](int x, int y) { return b->GetPixels_ie24RGB(x, y); };
  // TRGB lists blue, green, red, so this is red.
  EXPECT_EQ(rgb(21, 6), (TRGB{0, 0, 255}));    // inside the triangle
  EXPECT_EQ(rgb(29, 14), (TRGB{255, 255, 255}));  // in the box, outside the triangle
  EXPECT_EQ(rgb(5, 6), (TRGB{255, 255, 255}));
  // The view shows it (it updated).
  const QImage g = Grab();
  EXPECT_EQ(g.pixel(View->XBmp2Scr(21) , View->YBmp2Scr(6)), qRgb(255, 0, 0));
}

TEST_P(ViewPolygonCopy, GrowsTheViewBitmapToTakeTheBox) {
  View->SetLegacyBitmap(GetParam());
  LoadPicture(12, 12, clWhite);
  TBitmap src(10, 10, pf24bit);
  Fill(src, clRed);
  View->CopyFromPolygon(&src, kTriangle, 3, TPoint{8, 9});
  // The box ends at 8 + 10 = 18 and 9 + 10 = 19, past the 12 x 12 picture. Only the minimum size
  // is checked, and (9, 10) is source (1, 1).
  EXPECT_GE(View->IEBitmap()->Width(), 18);
  EXPECT_GE(View->IEBitmap()->Height(), 19);
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(9, 10), (TRGB{0, 0, 255}));
}

TEST_P(ViewPolygonCopy, CopiesTheViewAreaAtThePositionIntoThePolygonOfDest) {
  View->SetLegacyBitmap(GetParam());
  LoadPicture(40, 30, clWhite);
  TIEBitmap* b = View->IEBitmap();
  for (int y = 5; y < 15; ++y)
    for (int x = 20; x < 30; ++x) b->SetPixels_ie24RGB(x, y, TRGB{255, 0, 0});  // blue
  View->Update();
  TBitmap dest(12, 12, pf24bit);
  Fill(dest, clBlack);
  // Here the point is where reading starts in the view, while the polygon stays in the coordinates
  // of dest: dest (1, 1) takes view pixel (21, 6).
  View->CopyToPolygon(&dest, kTriangle, 3, TPoint{20, 5});
  EXPECT_EQ(dest.Canvas().Pixels(1, 1), clBlue);
  EXPECT_EQ(dest.Canvas().Pixels(9, 9), clBlack);  // outside the triangle
  // Outside even the polygon's 10 x 10 box, which the 12 x 12 bitmap exceeds.
  EXPECT_EQ(dest.Canvas().Pixels(11, 11), clBlack);
  EXPECT_EQ(b->Width(), 40);  // the view is not changed
  EXPECT_EQ(b->GetPixels_ie24RGB(21, 6), (TRGB{255, 0, 0}));
}

TEST_P(ViewPolygonCopy, FewerThanThreePointsCopyNothing) {
  View->SetLegacyBitmap(GetParam());
  LoadPicture(20, 20, clWhite);
  TBitmap src(10, 10, pf24bit);
  Fill(src, clRed);
  // The count decides, not the length of the vector, which still holds three points. A null source
  // is ignored in the same way.
  View->CopyFromPolygon(&src, kTriangle, 2, TPoint{0, 0});
  View->CopyFromPolygon(nullptr, kTriangle, 3, TPoint{0, 0});
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(1, 1), (TRGB{255, 255, 255}));
}

INSTANTIATE_TEST_SUITE_P(LegacyBitmap, ViewPolygonCopy, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Platform" : "Buffer"; });

// The property has no state of its own: it reads and writes one flag in LayerOptions and must keep
// the others.
TEST(ViewRotationSettings, AutoFixRotationBordersIsTheLayerOption) {
  TDuvarEzView v;
  EXPECT_TRUE(v.AutoFixRotationBorders());  // on by default
  v.SetAutoFixRotationBorders(false);
  EXPECT_FALSE(v.LayerOptions().Contains(loAutoFixBorders));
  EXPECT_TRUE(v.LayerOptions().Contains(loAllowMultiSelect));  // the others stay
  EXPECT_FALSE(v.AutoFixRotationBorders());
  v.SetAutoFixRotationBorders(true);
  EXPECT_TRUE(v.LayerOptions().Contains(loAutoFixBorders));
}

// One three-valued setting lies behind this boolean. True maps to iefDelayed and false to
// iefNormal, while iefFast also reads as false, so the boolean alone cannot restore it.
TEST(ViewRotationSettings, DelayFilterOnPreviewIsTheDelayedFastDrawing) {
  TDuvarEzView v;
  EXPECT_TRUE(v.LayersRotationDelayFilterOnPreview());  // iefDelayed by default
  v.SetLayersRotationDelayFilterOnPreview(false);
  EXPECT_EQ(v.LayersFastDrawing(), iefNormal);
  EXPECT_FALSE(v.LayersRotationDelayFilterOnPreview());
  v.SetLayersRotationDelayFilterOnPreview(true);
  EXPECT_EQ(v.LayersFastDrawing(), iefDelayed);
  v.SetLayersFastDrawing(iefFast);
  EXPECT_FALSE(v.LayersRotationDelayFilterOnPreview());
}

}  // namespace
