// Layer creation, alignment, groups and selection of the view, baking display settings into pixels, the
// resolution change, content transfer between views, display settings, and layers through the clipboard.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/frame/ieclipboard.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/view/ieviewcreate.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/Clipboard.h"

namespace {

// A view with a W x H picture and shape layers at the given positions (each 20 x 10).
std::unique_ptr<TDuvarEzView> ViewWithLayers(int32_t W, int32_t H, const std::vector<TPoint>& At) {
  // The picture becomes layer 0 and At[i] becomes layer i + 1, so a test with three points has
  // layers 0 to 3.
  auto v = std::make_unique<TDuvarEzView>();
  v->IEBitmap()->Allocate(W, H, ie24RGB);
  // White, so that black pixels set later stand out as a region for the edge tests.
  v->IEBitmap()->Fill(static_cast<double>(clWhite));
  for (const TPoint& p : At) v->LayersAddEx(ielkShape, p.X, p.Y, 20, 10, nullptr, true, false, false, true);
  // An added layer becomes the current one. Going back to layer 0 gives the tests the same
  // starting point however many shapes were added.
  v->SetLayersCurrent(0);
  return v;
}

// Goes in layer order and includes layer 0, so the result has one entry more than the list given
// to ViewWithLayers.
std::vector<int32_t> PosXs(TDuvarEzView& V) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < V.GetLayersCount(); ++i) out.push_back(V.GetLayer(i)->PosX());
  return out;
}

}  // namespace

// ---- alignment ----------------------------------------------------------------------------------------------

struct TAlignCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold nothing but
  // letters, digits and underscores.
  const char* Name;
  // Size of the picture in layer 0, which serves as the reference for the alignments to the
  // background.
  int32_t L0W, L0H;
  TIEAlignLayers Alignment;
  // A layer's index, or -1 to take the layers above layer 0 together. The tests below also use -2,
  // for the selected layers.
  int32_t Index;
  std::vector<int32_t> X;  // PosX of every layer afterwards
  std::vector<int32_t> Y;
};

class ViewAlign : public ::testing::TestWithParam<TAlignCase> {};

TEST_P(ViewAlign, MovesTheTargetLayersAsTheTableSays) {
  const TAlignCase& c = GetParam();
  auto v = ViewWithLayers(c.L0W, c.L0H, {{30, 40}, {50, 5}, {70, 60}});
  // Moves the background off 0, so that aligning to it (3) can be told from aligning to the view's
  // origin (0).
  v->GetLayer(0)->fPosX = 3;
  v->LayersAlign(c.Alignment, c.Index);
  std::vector<int32_t> y;
  for (int32_t i = 0; i < v->GetLayersCount(); ++i) y.push_back(v->GetLayer(i)->PosY());
  EXPECT_EQ(PosXs(*v), c.X);
  EXPECT_EQ(y, c.Y);
}

// Worked from a background at (3, 0) and shapes of 20 x 10. To the right: 3 + 100 - 20 = 83. To
// the bottom: 0 + 80 - 10 = 70. To the vertical centre: 3 + 50 - 10 = 43. The edge alignments take
// their reference from the targets instead: the right edges are 50, 70 and 90, so the largest
// gives 90 - 20 = 70, and the smallest top is 5. A background one pixel wide is no reference
// either, so the leftmost target, at 30, is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewAlign,
    ::testing::Values(
        TAlignCase{"ToLeftOfAOnePixelBackgroundAlignsToTheLeftmost", 1, 1, ilaAlignToLeft, -1, {3, 30, 30, 30}, {0, 40, 5, 60}},
        TAlignCase{"ToLeftOfATwoPixelBackgroundAlignsToIt", 2, 1, ilaAlignToLeft, -1, {3, 3, 3, 3}, {0, 40, 5, 60}},
        TAlignCase{"ToRight", 100, 80, ilaAlignToRight, -1, {3, 83, 83, 83}, {0, 40, 5, 60}},
        TAlignCase{"ToBottomOfOneLayer", 100, 80, ilaAlignToBottom, 2, {3, 30, 50, 70}, {0, 40, 70, 60}},
        TAlignCase{"ToVerticalCenter", 100, 80, ilaAlignToVerticalCenter, -1, {3, 43, 43, 43}, {0, 40, 5, 60}},
        TAlignCase{"LeftEdgesOfOneTargetChangeNothing", 100, 80, ilaAlignLeftEdges, 3, {3, 30, 50, 70}, {0, 40, 5, 60}},
        TAlignCase{"ToLeftOfLayerZeroChangesNothing", 100, 80, ilaAlignToLeft, 0, {3, 30, 50, 70}, {0, 40, 5, 60}},
        TAlignCase{"RightEdges", 100, 80, ilaAlignRightEdges, -1, {3, 70, 70, 70}, {0, 40, 5, 60}},
        TAlignCase{"TopEdges", 100, 80, ilaAlignTopEdges, -1, {3, 30, 50, 70}, {0, 5, 5, 5}},
        TAlignCase{"HorizontalCentersFollowTheLowestIndex", 100, 80, ilaAlignHorizontalCenters, -1, {3, 30, 50, 70},
                   {0, 40, 40, 40}}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(ViewAlignSelected, HorizontalCentresOfTheSelectedLayersFollowTheLowerOne) {
  auto v = ViewWithLayers(100, 80, {{0, 0}, {0, 10}, {0, 20}, {0, 33}, {0, 50}});
  // With a height of its own, layer 5 ends at a different top when centres are aligned (0) than
  // when tops are (10).
  v->GetLayer(5)->SetHeight(30);
  // The flags are written directly, which also clears those of the other layers. Index -2 below
  // then has layers 2 and 5 as its targets.
  for (int32_t i = 0; i < v->GetLayersCount(); ++i) v->GetLayer(i)->fSelected = i == 2 || i == 5;
  v->LayersAlign(ilaAlignHorizontalCenters, -2);
  // Layer 2's middle is 10 + 10 / 2 = 15.
  EXPECT_EQ(v->GetLayer(2)->PosY(), 10);
  EXPECT_EQ(v->GetLayer(5)->PosY(), 15 - 30 / 2);
  // Layer 3 lies between the two targets but is not selected, so it keeps its place.
  EXPECT_EQ(v->GetLayer(3)->PosY(), 20);
}

// The largest width is sought among the targets. Layer 0 is 100 wide, yet layer 1 grows from 20 to
// 45 and not to 100, and layer 0 keeps its own width.
TEST(ViewAlignSelected, MatchWidthGivesEveryTargetTheLargestWidth) {
  auto v = ViewWithLayers(100, 80, {{0, 0}, {0, 0}});
  v->GetLayer(2)->SetWidth(45);
  v->LayersAlign(ilaMatchWidth, -1);
  EXPECT_EQ(v->GetLayer(1)->Width(), 45);
  EXPECT_EQ(v->GetLayer(0)->Width(), 100);
}

// ---- selection and groups -----------------------------------------------------------------------------------

TEST(ViewLayerSelection, SelectAllNeedsMultiSelectAndSkipsLockedLayersAndLayerZero) {
  auto v = ViewWithLayers(50, 50, {{0, 0}, {0, 0}, {0, 0}});
  v->GetLayer(2)->SetLocked(true);
  // Without loAllowMultiSelect the call selects nothing at all, not even a first layer.
  v->SetLayerOptions(TIELayerOptionsSet{});
  v->LayersSelectAll(false);
  for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(v->GetLayer(i)->fSelected);
  v->SetLayerOptions(TIELayerOptionsSet{loAllowMultiSelect});
  // Set beforehand to show that LayersSelectAll(false) clears layer 0 rather than just passing
  // over it.
  v->GetLayer(0)->fSelected = true;
  v->LayersSelectAll(false);
  EXPECT_FALSE(v->GetLayer(0)->fSelected);
  EXPECT_TRUE(v->GetLayer(1)->fSelected);
  EXPECT_FALSE(v->GetLayer(2)->fSelected);
  EXPECT_TRUE(v->GetLayer(3)->fSelected);
  EXPECT_EQ(v->LayersSelCount(false), 2);
  v->LayersDeselectAll();
  // With true the count takes in layer 0 as well, so 0 means that no layer is left selected.
  EXPECT_EQ(v->LayersSelCount(true), 0);
}

TEST(ViewLayerSelection, WithoutMultiSelectTheCurrentLayerCounts) {
  auto v = ViewWithLayers(50, 50, {{0, 0}, {0, 0}, {0, 0}});
  v->SetLayerOptions(TIELayerOptionsSet{});
  v->SetLayersCurrent(0);
  // Layer 0 is current here, and it counts when the argument is true but not when it is false.
  EXPECT_EQ(v->LayersSelCount(false), 0);
  EXPECT_EQ(v->LayersSelCount(true), 1);
  v->SetLayersCurrent(3);
  EXPECT_EQ(v->LayersSelCount(false), 1);
}

TEST(ViewLayerGroups, GroupNumbersStartAt1000AndFollowTheLargest) {
  auto v = ViewWithLayers(50, 50, {{0, 0}, {0, 0}});
  // With false the selection does not matter: layer 0 and both shapes go into the group.
  v->LayersGroup(false);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(v->GetLayer(i)->GroupIndex(), 1000);
  // Leaves a gap after 1000. The next number is the largest in use plus one, 1004, and not the
  // first free one, 1001.
  v->GetLayer(1)->SetGroupIndex(1003);
  v->LayersGroup(false);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(v->GetLayer(i)->GroupIndex(), 1004);
  v->LayersDeselectAll();  // grouping selected the whole group
  // A write to the field touches this layer's flag alone. LayersUngroup(true) therefore takes
  // layer 2 out, while layer 1 stays in group 1004.
  v->GetLayer(2)->fSelected = true;
  v->LayersUngroup(true);
  EXPECT_EQ(v->GetLayer(2)->GroupIndex(), 0);
  EXPECT_EQ(v->GetLayer(1)->GroupIndex(), 1004);
}

// ---- layers made from something else ---------------------------------------------------------------------------

TEST(ViewCreateLayer, FromSelectionWithoutOneCopiesTheCurrentLayer) {
  auto v = ViewWithLayers(30, 20, {});
  // A marked pixel and a shifted position let the checks below tell a real copy from a new layer
  // of the same size.
  v->IEBitmap()->SetPixels_ie24RGB(4, 5, TRGB{1, 2, 3});
  v->GetLayer(0)->fPosX = 7;
  const int32_t idx = v->LayersCreateFromSelection();
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(v->LayersCurrent(), 1);
  EXPECT_FALSE(v->GetLayer(0)->Selected());  // the new layer alone is selected
  EXPECT_TRUE(v->GetLayer(1)->Selected());
  TIELayer* l = v->GetLayer(1);
  EXPECT_EQ(l->GetBitmap()->Width(), 30);
  // Green is the middle value of a TRGB, so this check does not depend on which end holds red.
  EXPECT_EQ(l->GetBitmap()->GetPixels(4, 5).g, 2);
  EXPECT_EQ(l->PosX(), 7);
}

TEST(ViewCreateLayer, FromAFileThatFailsOrACancelledDialogAddsNothing) {
  auto v = ViewWithLayers(30, 20, {{0, 0}});
  const std::string bad = ::testing::TempDir() + "view_create_bad.png";
  TMemoryStream junk;
  // The eight bytes of the PNG signature, seven of text and the terminating zero make 16. The file
  // thus starts like a PNG but has no valid chunk after that.
  junk.WriteBuffer("\x89PNG\r\n\x1a\n broken", 16);
  junk.SaveToFile(bad);
  EXPECT_EQ(v->LayersCreateFromFile(bad), -1);
  EXPECT_EQ(v->GetLayersCount(), 2);
  // The hook is global, so it is put back afterwards. Otherwise later tests would get the
  // cancelled dialog too.
  auto keep = IEOpenPictureDialogHook;
  IEOpenPictureDialogHook = [](TDuvarEzIO*) { return std::string(); };
  // An empty name makes the view ask the hook for one, and an empty answer counts as cancelled.
  EXPECT_EQ(v->LayersCreateFromFile(""), -1);
  IEOpenPictureDialogHook = keep;
  EXPECT_EQ(v->GetLayersCount(), 2);
  std::remove(bad.c_str());
}

TEST(ViewCreateLayer, FromAFileLoadsThePictureIntoANewLayer) {
  TIEBitmap pic(12, 7, ie24RGB);
  pic.Fill(static_cast<double>(clRed));
  const std::string name = ::testing::TempDir() + "view_create_good.png";
  // Stops the test when the file can't be written, since a failed load below would then say
  // nothing about the view.
  ASSERT_TRUE(pic.Write(name));
  auto v = ViewWithLayers(30, 20, {});
  const int32_t idx = v->LayersCreateFromFile(name);
  ASSERT_EQ(idx, 1);
  // 12 is the file's width and not the 30 of the background, so the layer took the size of the
  // loaded picture.
  EXPECT_EQ(v->GetLayer(1)->GetBitmap()->Width(), 12);
  std::remove(name.c_str());
}

TEST(ViewCreateLayer, FromAnEdgeTracesTheRegionIntoAClosedPolyline) {
  auto v = ViewWithLayers(40, 40, {});
  TIEBitmap* b = v->IEBitmap();
  // A black square covering columns 5 to 24 and rows 10 to 29 of the white picture.
  for (int32_t y = 10; y < 30; ++y)
    for (int32_t x = 5; x < 25; ++x) b->SetPixels_ie24RGB(x, y, TRGB{0, 0, 0});
  v->SetZoom(100);
  // The start point is passed in client coordinates, so the bitmap pixel (12, 15), which lies
  // inside the square, is converted first.
  const int32_t idx = v->LayersCreateFromEdge(v->XBmp2Scr(12, true), v->YBmp2Scr(15, true), 10, false);
  ASSERT_GT(idx, 0);
  auto* p = dynamic_cast<TIEPolylineLayer*>(v->GetLayer(idx));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->PolylineClosed());
  EXPECT_GE(p->PointCount(), 4);
  EXPECT_NEAR(p->PosX(), 5, 1);
  EXPECT_NEAR(p->PosY(), 10, 1);
  // The distance between the outer columns is 24 - 5 = 19. The tolerance of 1 also admits 20, the
  // width counted in pixels.
  EXPECT_NEAR(p->Width(), 19, 1);
}

TEST(ViewCreateLayer, FromAnEdgeOfAOnePixelWideRegionGivesALayerAroundIt) {
  // The outline runs around the pixels, so even a one-pixel column has an extent to scale the points into.
  auto v = ViewWithLayers(40, 40, {});
  TIEBitmap* b = v->IEBitmap();
  for (int32_t y = 10; y < 30; ++y) b->SetPixels_ie24RGB(12, y, TRGB{0, 0, 0});
  const int32_t idx = v->LayersCreateFromEdge(v->XBmp2Scr(12, true), v->YBmp2Scr(15, true), 0, false);
  ASSERT_GT(idx, 0);
  auto* p = dynamic_cast<TIEPolylineLayer*>(v->GetLayer(idx));
  ASSERT_NE(p, nullptr);
  EXPECT_GE(p->Width(), 1);
  for (int32_t i = 0; i < p->PointCount(); ++i) {
    // Points are held relative to the layer's box, on a scale from 0 to 1000, and not in pixels of
    // the picture.
    EXPECT_GE(p->Points(i).X, 0);
    EXPECT_LE(p->Points(i).X, 1000);
  }
}

TEST(ViewCreateLayer, FromAnEdgeOutsideThePictureAddsNothing) {
  auto v = ViewWithLayers(40, 40, {});
  // Far to the left of and above the picture there is no pixel to start from, so the call returns
  // -1 and layer 0 stays the one layer.
  EXPECT_EQ(v->LayersCreateFromEdge(-500, -500, 0, false), -1);
  EXPECT_EQ(v->GetLayersCount(), 1);
}

TEST(ViewCreateLayer, FromTextHoldsTheTextsExtentWithTransparentSurroundings) {
  auto v = ViewWithLayers(200, 100, {});
  // The flag after the font styles turns the shadow on. The last number before the final flag is
  // the angle, 0 here and 30 in the test of turned text.
  const int32_t idx = v->LayersCreateFromText(u"Hi", u"DejaVu Sans", 30, clRed, TFontStyles{}, false, 0, 0, 0, true);
  TIEBitmap* b = v->GetLayer(idx)->GetBitmap();
  ASSERT_GT(b->Width(), 5);
  ASSERT_GT(b->Height(), 5);
  ASSERT_TRUE(b->HasAlphaChannel());
  // Cropped to the text: every border row and column holds a visible pixel.
  bool top = false, left = false;
  // One visible pixel in row 0 and one in column 0 are enough: had the crop left a margin there,
  // that row or column would be fully transparent.
  for (int32_t x = 0; x < b->Width(); ++x) top = top || b->AlphaChannel()->GetPixels_ie8(x, 0) > 0;
  for (int32_t y = 0; y < b->Height(); ++y) left = left || b->AlphaChannel()->GetPixels_ie8(0, y) > 0;
  EXPECT_TRUE(top);
  EXPECT_TRUE(left);
  const int32_t w = b->Width();
  const int32_t withShadow =
      v->LayersCreateFromText(u"Hi", u"DejaVu Sans", 30, clRed, TFontStyles{}, true, 3, 6, 0, true);
  // The shadow lies beside the letters and belongs to the extent, so the cropped bitmap must be
  // wider than without it.
  EXPECT_GT(v->GetLayer(withShadow)->GetBitmap()->Width(), w);
}

TEST(ViewCreateLayer, FromTurnedWhiteTextKeepsTheText) {
  auto v = ViewWithLayers(200, 100, {});
  const int32_t idx = v->LayersCreateFromText(u"Hi", u"DejaVu Sans", 30, clWhite, TFontStyles{}, false, 0, 0, 30, true);
  TIEBitmap* b = v->GetLayer(idx)->GetBitmap();
  ASSERT_TRUE(b->HasAlphaChannel());
  // Counts pixels that are both visible and white. White text would be lost if it were mistaken
  // for the background around it, and this count would then be 0.
  int32_t whiteVisible = 0;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x)
      if (b->AlphaChannel()->GetPixels_ie8(x, y) > 0 && b->GetPixels(x, y).r == 255) ++whiteVisible;
  // A low bound, because the exact number depends on how the font is rendered.
  EXPECT_GT(whiteVisible, 10);
}

// ---- baking into pixels ---------------------------------------------------------------------------------------

TEST(ViewFixLayers, FixRotationsPlacesTheTurnedBoxByItsCorners) {
  auto v = ViewWithLayers(300, 300, {});
  const int32_t idx = v->LayersAddEx(ielkImage, 10, 20, 100, 50, nullptr, true, false, false, true);
  TIELayer* l = v->GetLayer(idx);
  // An opaque bitmap without alpha keeps the crop after the turn from trimming anything, so the
  // position below comes from the rotation alone.
  l->GetBitmap()->Fill(static_cast<double>(clRed));
  l->GetBitmap()->RemoveAlphaChannel();
  l->SetPosX(10);
  l->SetPosY(20);
  l->SetRotate(90);
  l->SetRotateCenterX(0.5);
  l->SetRotateCenterY(0.5);
  v->SetLayersCurrent(0);
  v->LayersFixRotations(-1);
  // The turn is now in the pixels. An angle left at 90 would turn the layer a second time when it
  // is drawn.
  EXPECT_EQ(l->Rotate(), 0);
  // The whole turned bitmap is visible: the crop adds nothing to the corner position.
  EXPECT_EQ(l->PosX(), 35);
  // The box's centre is (10 + 50, 20 + 25) = (60, 45) and stays put. The turned box is 50 x 100,
  // so its corner is (60 - 25, 45 - 50) = (35, -5).
  EXPECT_EQ(l->PosY(), -5);
  EXPECT_EQ(l->GetBitmap()->Width(), 50);
  EXPECT_EQ(l->GetBitmap()->Height(), 100);
  EXPECT_EQ(v->LayersCurrent(), 0);
}

TEST(ViewFixLayers, ALayerWithNoVisiblePixelIsNeitherCroppedNorMoved) {
  auto v = ViewWithLayers(300, 300, {});
  const int32_t idx = v->LayersAddEx(ielkImage, 10, 20, 100, 50, nullptr, true, false, false, true);
  TIELayer* l = v->GetLayer(idx);
  // With alpha 0 throughout there is no visible extent to crop to.
  l->GetBitmap()->AlphaChannel()->Fill(0);
  l->SetPosX(10);
  l->SetPosY(20);
  l->SetRotate(90);
  v->LayersFixRotations(idx);
  // The same corner as in the test above, although no rotation centre is set here: the default
  // centre is the middle of the layer.
  EXPECT_EQ(l->PosX(), 35);
  EXPECT_EQ(l->PosY(), -5);
}

TEST(ViewFixLayers, FixSizesResamplesToTheDisplaySize) {
  auto v = ViewWithLayers(100, 100, {});
  const int32_t idx = v->LayersAddEx(ielkImage, 0, 0, 40, 30, nullptr, true, false, false, true);
  TIELayer* l = v->GetLayer(idx);
  // The bitmap stays 40 x 30 while the layer is shown at 20 x 60. The fix then brings the pixels
  // to the shown size, each direction by its own factor.
  l->SetWidth(20);
  l->SetHeight(60);
  v->LayersFixSizes(idx);
  EXPECT_EQ(l->GetBitmap()->Width(), 20);
  EXPECT_EQ(l->GetBitmap()->Height(), 60);
  // The bitmap now has the shown size itself, so no display width is kept apart from it.
  EXPECT_EQ(l->WidthD(), 0);
}

TEST(ViewFixLayers, FixBordersCropsTheTransparentBorderInPlace) {
  auto v = ViewWithLayers(100, 100, {});
  const int32_t idx = v->LayersAddEx(ielkImage, 5, 6, 40, 30, nullptr, true, false, false, true);
  TIELayer* l = v->GetLayer(idx);
  TIEBitmap* a = l->GetBitmap()->AlphaChannel();
  a->Fill(0);
  // The opaque block covers columns 8 to 11 and rows 10 to 19, which gives the 4 x 10 bitmap
  // below.
  for (int32_t y = 10; y < 20; ++y)
    for (int32_t x = 8; x < 12; ++x) a->SetPixels_ie8(x, y, 255);
  v->LayersFixBorders(idx);
  EXPECT_EQ(l->GetBitmap()->Width(), 4);
  EXPECT_EQ(l->GetBitmap()->Height(), 10);
  // Eight transparent columns were cut off on the left, yet the position is not moved by them.
  EXPECT_EQ(l->PosX(), 5);
}

TEST(ViewResolution, HalvingTheResolutionHalvesPicturesAndPositions) {
  auto v = ViewWithLayers(1000, 600, {{200, 100}});
  v->IO()->Params().DpiX = 300;
  v->IO()->Params().DpiY = 300;
  // The factor is 150 / 300 = 0.5. It applies to the picture (1000 x 600 to 500 x 300) as well as
  // to the shape's position and size (200, 100 and 20 to 100, 50 and 10).
  v->ChangeResolution(150, rfFastLinear);
  EXPECT_EQ(v->GetLayer(0)->GetBitmap()->Width(), 500);
  EXPECT_EQ(v->GetLayer(0)->GetBitmap()->Height(), 300);
  EXPECT_EQ(v->IO()->Params().DpiY, 150);
  EXPECT_EQ(v->IO()->Params().DpiX, 150);
  EXPECT_EQ(v->GetLayer(1)->PosX(), 100);
  EXPECT_EQ(v->GetLayer(1)->PosY(), 50);
  EXPECT_EQ(v->GetLayer(1)->Width(), 10);
}

TEST(ViewResolution, WithoutAResolutionNothingChanges) {
  auto v = ViewWithLayers(100, 60, {});
  // A resolution of 0 gives no ratio to scale by, so the call must leave the picture as it is.
  v->IO()->Params().DpiX = 0;
  v->ChangeResolution(150, rfFastLinear);
  EXPECT_EQ(v->IEBitmap()->Width(), 100);
}

TEST(ViewImport, AnUpperCaseDxfNameIsReadAsDxfAndNothingIsAdded) {
  EXPECT_EQ(IELayersImportFormat("drawing.DXF", nullptr), IEImportFormatDXF);
  // The last extension decides: a name that merely contains .dxf is not taken for a drawing.
  EXPECT_EQ(IELayersImportFormat("drawing.dxf.png", nullptr), ioUnknown);
  auto v = ViewWithLayers(10, 10, {});
  // Recognising the name is not enough. The import returns -1 and the view keeps just its layer 0.
  EXPECT_EQ(v->LayersImport("drawing.DXF", nullptr, 0, false), -1);
  EXPECT_EQ(v->GetLayersCount(), 1);
}

// ---- content transfer and display settings ----------------------------------------------------------------------

TEST(ViewContent, MovingContentToItselfChangesNothing) {
  auto a = ViewWithLayers(30, 20, {{1, 1}});
  // A transfer replaces what the target holds. With source and target the same view, that would
  // discard the very layers to be moved.
  a->MoveContentTo(a.get());
  EXPECT_EQ(a->GetLayersCount(), 2);
  EXPECT_EQ(a->IEBitmap()->Width(), 30);
}

TEST(ViewContent, MovingContentHandsLayersAndParametersOver) {
  auto a = ViewWithLayers(30, 20, {{1, 1}, {2, 2}});
  auto b = ViewWithLayers(5, 5, {{9, 9}});
  a->IO()->Params().DpiX = 123;
  // Kept to show below that the layer object itself changes hands, and is not copied.
  TIELayer* moved = a->GetLayer(2);
  a->MoveContentTo(b.get());
  // The source is left with a layer 0 that has an empty picture, is locked and shows no box, so it
  // can still be used as a view.
  EXPECT_EQ(a->GetLayersCount(), 1);
  EXPECT_TRUE(a->GetLayer(0)->Locked());
  EXPECT_FALSE(a->GetLayer(0)->VisibleBox());
  EXPECT_EQ(a->IEBitmap()->Width(), 0);
  // The picture and two shapes from the source. The target's own shape at (9, 9) is gone.
  EXPECT_EQ(b->GetLayersCount(), 3);
  EXPECT_EQ(b->GetLayer(2), moved);
  // The owner must follow the move, or the layer would still refer to the view it left.
  EXPECT_EQ(moved->Owner(), b.get());
  EXPECT_EQ(b->IEBitmap()->Width(), 30);
  EXPECT_EQ(b->IO()->Params().DpiX, 123);
}

TEST(ViewContent, ARectangleWithEqualTopAndBottomChangesNeitherZoomNorScroll) {
  auto v = ViewWithLayers(400, 300, {});
  // A zoom other than 100 makes it visible if the call fell back to a default.
  v->SetZoom(50);
  const double z = v->Zoom();
  const int32_t x = v->ViewX(), y = v->ViewY();
  // The rectangle has no height or width, so no zoom factor can be derived from it.
  v->SetVisibleBitmapRect(TRect{10, 20, 10, 20});
  EXPECT_EQ(v->Zoom(), z);
  EXPECT_EQ(v->ViewX(), x);
  EXPECT_EQ(v->ViewY(), y);
}

TEST(ViewContent, AssigningNoWallpaperLeavesAnEmptyPicture) {
  auto v = ViewWithLayers(10, 10, {});
  TBitmap pic;
  pic.SetSize(4, 3);
  v->SetWallpaper(&pic);
  EXPECT_EQ(v->Wallpaper()->Width(), 4);
  v->SetWallpaper(nullptr);
  // The wallpaper stays a valid object with width 0, so a caller can ask for its size without a
  // null check.
  ASSERT_NE(v->Wallpaper(), nullptr);
  EXPECT_EQ(v->Wallpaper()->Width(), 0);
}

TEST(ViewContent, InteractionHintAndSoftCropAreStored) {
  auto v = ViewWithLayers(10, 10, {});
  v->SetInteractionHint(u"X=1", 3, 4, u"X=000");
  EXPECT_EQ(v->fInteractionHint, u"X=1");
  EXPECT_EQ(v->fInteractionHintY, 4);
  v->SetSoftCrop(iesfGrid);
  v->SetSoftCropValue(40);
  EXPECT_EQ(v->SoftCrop(), iesfGrid);
  EXPECT_EQ(v->SoftCropValue(), 40);
  v->SetHighlightedPixel(TPoint{2, 3});
  // The second call replaces the first pixel: one highlighted pixel is held, not a list.
  v->SetHighlightedPixel(TPoint{4, 5});
  EXPECT_EQ(v->HighlightedPixel(), (TPoint{4, 5}));
}

// ---- layers through the clipboard --------------------------------------------------------------------------------

namespace {

// Puts Bytes on the clipboard under the layer format alone.
void PutLayerBlockOnly(const std::vector<uint8_t>& Bytes) {
  // ASSERT_TRUE returns from this helper alone and needs it to be void. The calling test goes on
  // after a failure here.
  ASSERT_TRUE(OpenClipboard());
  // Drops the formats an earlier copy left, so that the layer format is the one format present.
  EmptyClipboard();
  SetClipboardData(IELayerClipboardFormat(), Bytes);
  CloseClipboard();
}

}  // namespace

TEST(ViewClipboardLayers, LayersCopiedFromOneViewPasteIntoAnother) {
  auto a = ViewWithLayers(30, 20, {{1, 1}, {2, 2}});
  static_cast<TIEShapeLayer*>(a->GetLayer(2))->SetShape(iesStar5);
  a->LayersAddEx(ielkText, 3, 3, 30, 10, nullptr, true, false, false, true);
  // Selects the star and the text layer, and leaves out the picture and the first shape.
  for (int32_t i = 0; i < a->GetLayersCount(); ++i) a->GetLayer(i)->fSelected = i >= 2;
  ASSERT_TRUE(a->Proc()->CanCopyToClipboard(iecpLayer));
  ASSERT_TRUE(a->Proc()->CopyToClipboard(iecpLayer));
  // Copying layers also puts a picture on the clipboard. With true the question is about that
  // picture, with false the layer format counts too.
  EXPECT_TRUE(a->Proc()->CanPasteFromClipboard(iecpLayer, true));
  EXPECT_TRUE(a->Proc()->CanPasteFromClipboard(iecpLayer, false));
  auto b = ViewWithLayers(10, 10, {});
  EXPECT_TRUE(b->Proc()->PasteFromClipboard(iecpLayer, true, false, true));
  ASSERT_EQ(b->GetLayersCount(), 3);
  EXPECT_EQ(static_cast<TIEShapeLayer*>(b->GetLayer(1))->Shape(), iesStar5);
  EXPECT_EQ(b->GetLayer(2)->Kind(), ielkText);
  // The pasted layers keep their order behind layer 0, and the last of them becomes current.
  EXPECT_EQ(b->LayersCurrent(), 2);
}

TEST(ViewClipboardLayers, OnlyTheLayerFormatIsNoPictureToPaste) {
  auto a = ViewWithLayers(30, 20, {{1, 1}});
  a->GetLayer(1)->fSelected = true;
  TMemoryStream s;
  // Index -2 stands for the selected layers, as in LayersAlign. The stream gets the same kind of
  // block that a copy puts on the clipboard.
  a->LayersSaveToStream(s, -2, true, false, false, nullptr);
  PutLayerBlockOnly(s.Bytes());
  EXPECT_FALSE(a->Proc()->CanPasteFromClipboard(iecpLayer, true));
  EXPECT_TRUE(a->Proc()->CanPasteFromClipboard(iecpLayer, false));
}

TEST(ViewClipboardLayers, PastingReplacesTheSelectedLayersButNeverLayerZero) {
  auto a = ViewWithLayers(30, 20, {{1, 1}});
  a->LayersDeselectAll();
  a->GetLayer(1)->fSelected = true;
  ASSERT_TRUE(a->Proc()->CopyToClipboard(iecpLayer));
  auto b = ViewWithLayers(10, 10, {{5, 5}, {6, 6}});
  // Layer 0 is selected on purpose: the paste removes the selected layer 1 but must spare the
  // picture.
  b->GetLayer(0)->fSelected = true;
  b->GetLayer(1)->fSelected = true;
  b->GetLayer(2)->fSelected = false;
  TIELayer* kept = b->GetLayer(2);
  ASSERT_NE(b->Proc()->PasteFromClipboard_Layer(), -1);
  ASSERT_EQ(b->GetLayersCount(), 3);
  EXPECT_EQ(b->GetLayer(0)->GetBitmap()->Width(), 10);
  // Layer 2 moves down to index 1 when layer 1 is removed, and the pasted layer, with the source's
  // PosX of 1, comes after it.
  EXPECT_EQ(b->GetLayer(1), kept);
  EXPECT_EQ(b->GetLayer(2)->PosX(), 1);
}

TEST(ViewClipboardLayers, CutWithAutoAndNothingSelectedDoesNothing) {
  auto a = ViewWithLayers(30, 20, {{1, 1}});
  // Clears layer 0 as well, so that iecpAuto finds no selected layer to cut.
  for (int32_t i = 0; i < a->GetLayersCount(); ++i) a->GetLayer(i)->fSelected = false;
  EXPECT_FALSE(a->Proc()->CanCutToClipboard(iecpAuto));
  EXPECT_FALSE(a->Proc()->CutToClipboard(iecpAuto, false));
  EXPECT_EQ(a->GetLayersCount(), 2);
}

TEST(ViewClipboardLayers, CutRemovesTheSelectedLayersWithOneUndoEntry) {
  auto a = ViewWithLayers(30, 20, {{1, 1}, {2, 2}});
  // Needed for the cut to record an undo entry, whose single step brings the layer back below.
  a->Proc()->SetAutoUndo(true);
  a->LayersDeselectAll();
  a->GetLayer(1)->fSelected = true;
  ASSERT_TRUE(a->Proc()->CutToClipboard(iecpAuto, false));
  EXPECT_EQ(a->GetLayersCount(), 2);
  EXPECT_EQ(a->Proc()->UndoCount(), 1);
  ASSERT_TRUE(a->Proc()->Undo());
  EXPECT_EQ(a->GetLayersCount(), 3);
}

TEST(ViewClipboardLayers, ADamagedBlockPastesNothingAndTakesNoUndo) {
  auto a = ViewWithLayers(30, 20, {{1, 1}});
  a->GetLayer(1)->fSelected = true;
  TMemoryStream s;
  a->LayersSaveToStream(s, -2, true, false, false, nullptr);
  std::vector<uint8_t> bytes = s.Bytes();
  // Cuts off the end, so the block still starts correctly and the damage shows up later in the
  // reading.
  bytes.resize(bytes.size() - 7);
  PutLayerBlockOnly(bytes);
  auto b = ViewWithLayers(10, 10, {{5, 5}});
  // With automatic undo on, a count of 0 proves that the failed paste recorded nothing. The
  // selected layer must survive too, so the block has to be read before anything is replaced.
  b->Proc()->SetAutoUndo(true);
  b->GetLayer(1)->fSelected = true;
  EXPECT_EQ(b->Proc()->PasteFromClipboard_Layer(), -1);
  EXPECT_EQ(b->GetLayersCount(), 2);
  EXPECT_EQ(b->Proc()->UndoCount(), 0);
}
