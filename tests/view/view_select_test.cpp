// The view's selection: rectangles, ellipses, rounded rectangles and polygons into the mask, moving and
// resizing, grips, the outline on the control, and the selection stream and stack.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/proc/frame/duvarezproc.h"
#include "view_control_util.h"

namespace {

// A windowless view over a W x H picture, working in bitmap coordinates.
struct TBmpView {
  // Public because the tests drive the view directly and reach into its mask, layers, stack and
  // undo.
  TDuvarEzView V;
  // The selection base is switched to bitmap last, so coordinates passed to Select afterwards are
  // picture pixels and do not depend on zoom or scrolling.
  TBmpView(int32_t W, int32_t H) {
    V.IEBitmap()->Allocate(W, H, ie24RGB);
    V.IEBitmap()->Fill(0);
    V.Update();
    V.SetSelectionBase(iesbBitmap);
  }
  // Both ends are inclusive here, unlike the far corner given to Select: Select(0, 0, 10, 10) is
  // covered by Count(0, 0, 9, 9). A pixel counts as one whatever its intensity, so partly selected
  // pixels of an 8-bit mask count in full.
  int32_t Count(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t n = 0;
    for (int32_t y = y1; y <= y2; ++y)
      for (int32_t x = x1; x <= x2; ++x) n += V.SelectionMask()->GetPixel(x, y) > 0;
    return n;
  }
  // Takes its extent from IEBitmap(), the bitmap of the current layer, so the result after a layer
  // change refers to that layer.
  int32_t Selected() { return Count(0, 0, V.IEBitmap()->Width() - 1, V.IEBitmap()->Height() - 1); }
};

// Copies bytes because record fields after a single-byte flag are not aligned to four. The value
// is read in the machine's byte order, and at + 4 must not exceed the stream's size, which is why
// callers assert the size first.
int32_t I32(const TMemoryStream& s, size_t at) {
  int32_t v;
  std::memcpy(&v, s.Memory() + at, 4);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Rectangles, ellipses, polygons

struct TRectCase {
  const char* Name;
  int32_t x1, y1, x2, y2;
  bool Selected;
  int32_t Pixels;
};
// GoogleTest finds this overload by argument type and prints the case name on failure instead of
// the raw bytes of the struct.
void PrintTo(const TRectCase& c, std::ostream* os) { *os << c.Name; }

class SelectRectangle : public ::testing::TestWithParam<TRectCase> {};

// The flag and the mask are checked separately, since an empty rectangle has to leave the flag off
// as well as the mask blank.
TEST_P(SelectRectangle, SelectsTheOrderedRectangleWithExclusiveEnds) {
  const TRectCase& c = GetParam();
  TBmpView t(100, 80);
  t.V.Select(c.x1, c.y1, c.x2, c.y2, iespReplace);
  EXPECT_EQ(t.V.Selected(), c.Selected);
  EXPECT_EQ(t.Selected(), c.Pixels);
}

// The far edge is excluded, so 10 to 50 covers columns 10 to 49, which is 40. The clamped case is
// cut to 0..100 by 0..80 and fills the whole picture, 8000 pixels.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectRectangle,
    ::testing::Values(TRectCase{"ZeroWidth", 10, 10, 10, 50, false, 0}, TRectCase{"ZeroHeight", 10, 10, 50, 10, false, 0},
                      TRectCase{"Plain", 10, 20, 50, 60, true, 40 * 40},
                      TRectCase{"Swapped", 50, 60, 10, 20, true, 40 * 40},
                      TRectCase{"ClampedToTheBitmap", -10, -10, 500, 500, true, 100 * 80}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(ViewSelect, ASwappedRectangleGivesTheSameMaskAsTheOrderedOne) {
  TBmpView a(100, 80), b(100, 80);
  a.V.Select(10, 20, 50, 60);
  b.V.Select(50, 60, 10, 20);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(a.V.SelectionMask()->GetPixel(x, y), b.V.SelectionMask()->GetPixel(x, y));
  EXPECT_EQ(a.V.SelectionMask()->X1(), 10);
  // The mask's box is inclusive: the exclusive end 50 becomes last column 49.
  EXPECT_EQ(a.V.SelectionMask()->X2(), 49);
}

TEST(ViewSelect, AddingASecondRectangleKeepsTheFirstBehindABreakMarker) {
  TBmpView t(100, 80);
  t.V.Select(0, 0, 10, 10);
  t.V.Select(50, 50, 60, 60, iespAdd);
  // Four corners, one marker and four more corners make nine entries, which puts the marker at
  // index 4.
  ASSERT_EQ(t.V.PolySelCount(), 9);
  EXPECT_EQ(t.V.GetPolySel(4).X, IEPOLYBREAK);
  EXPECT_EQ(t.V.GetPolySel(4).Y, IEPOLYBREAK);
  EXPECT_EQ(t.Selected(), 200);
  // Index 9 is one past the end. An index out of range on either side yields a zero point, so
  // callers can't tell it from a real vertex at the origin and should compare with PolySelCount()
  // first.
  EXPECT_EQ(t.V.GetPolySel(9).X, 0);
  EXPECT_EQ(t.V.GetPolySel(9).Y, 0);
  EXPECT_EQ(t.V.GetPolySel(-1).X, 0);
}

TEST(ViewSelect, ReplacingDropsTheEarlierSelection) {
  TBmpView t(100, 80);
  t.V.Select(0, 0, 10, 10);
  // Without a mode argument Select replaces, which the count of 4 rather than 9 shows.
  t.V.Select(50, 50, 60, 60);
  EXPECT_EQ(t.V.PolySelCount(), 4);
  EXPECT_EQ(t.Count(0, 0, 9, 9), 0);
  EXPECT_EQ(t.Selected(), 100);
}

TEST(ViewSelect, AnAspectRatioOfOneHalfMakesTheRectangleHalfAsHighAsWide) {
  TBmpView t(200, 200);
  t.V.SetSelectionAspectRatio(0.5);
  // The given bottom of 999 is overridden by the ratio: width 100 times 0.5 gives height 50.
  t.V.SelectEx(0, 0, 100, 999, iespReplace, false, false);
  // The mask is examined after EndSelect has finished the selection that SelectEx began; the
  // polygon can be read earlier, as the confine test does.
  t.V.EndSelect();
  EXPECT_EQ(t.V.SelectionMask()->X2() - t.V.SelectionMask()->X1() + 1, 100);
  EXPECT_EQ(t.V.SelectionMask()->Y2() - t.V.SelectionMask()->Y1() + 1, 50);
}

TEST(ViewSelect, SquareMakesTheHeightEqualTheWidth) {
  TBmpView t(200, 200);
  // The width is 60, so the bottom becomes 10 + 60 = 70 instead of 30, and the last mask row is
  // 69.
  t.V.SelectEx(10, 10, 70, 30, iespReplace, true, false);
  t.V.EndSelect();
  EXPECT_EQ(t.V.SelectionMask()->Y2(), 69);
}

TEST(ViewSelect, ConfineShiftsTheRectangleInsideKeepingItsSize) {
  TBmpView t(100, 100);
  // The box is 50 by 30. It moves right by 20 to start at 0, and up by 21 so that its bottom
  // vertex lands on 99, the last row index, not on the exclusive edge 100.
  t.V.SelectEx(-20, 90, 30, 120, iespReplace, false, true);
  EXPECT_EQ(t.V.GetPolySel(0).X, 0);
  EXPECT_EQ(t.V.GetPolySel(0).Y, 69);
  EXPECT_EQ(t.V.GetPolySel(2).X, 50);
  EXPECT_EQ(t.V.GetPolySel(2).Y, 99);
}

// The expected counts equal pi / 4 times the smaller of W and H, rounded down: 4 gives 3.14, so 3,
// and 200 gives 157.08, so 157.
struct TEllipseCase {
  int32_t W, H, Vertices;
};
void PrintTo(const TEllipseCase& c, std::ostream* os) { *os << c.W << "x" << c.H; }
class SelectEllipseVertices : public ::testing::TestWithParam<TEllipseCase> {};

TEST_P(SelectEllipseVertices, FollowTheSmallerRadius) {
  TBmpView t(400, 400);
  t.V.SelectEllipse(200, 200, GetParam().W, GetParam().H);
  EXPECT_EQ(t.V.PolySelCount(), GetParam().Vertices);
  EXPECT_TRUE(t.V.Selected());
}
INSTANTIATE_TEST_SUITE_P(Cases, SelectEllipseVertices,
                         ::testing::Values(TEllipseCase{4, 100, 3}, TEllipseCase{200, 200, 157}),
                         [](const auto& i) { return std::to_string(i.param.W) + "x" + std::to_string(i.param.H); });

TEST(ViewSelect, AnEllipseWithoutSizeSelectsNothing) {
  TBmpView t(100, 100);
  // One zero dimension is enough to select nothing, even though the other is 40.
  t.V.SelectEllipse(50, 50, 0, 40);
  EXPECT_FALSE(t.V.Selected());
  EXPECT_EQ(t.V.PolySelCount(), 0);
}

TEST(ViewSelect, ARoundRectangleSamplesEachCornerWithinBounds) {
  TBmpView t(200, 200);
  t.V.SelectRoundRect(10, 10, 110, 90, 0, 0);
  EXPECT_EQ(t.V.PolySelCount(), 8);  // two samples per corner at the least
  // Samples per corner are capped at 4096, so a huge radius cannot make the outline grow without
  // limit.
  t.V.SelectRoundRect(10, 10, 110, 90, 2000, 2000);
  EXPECT_EQ(t.V.PolySelCount(), 4 * 4096);
  // Radii far larger than the rectangle must not throw vertices outside the picture's width of
  // 200.
  for (int32_t i = 0; i < t.V.PolySelCount(); ++i) {
    ASSERT_GE(t.V.GetPolySel(i).X, 0);
    ASSERT_LE(t.V.GetPolySel(i).X, 200);
  }
  t.V.SelectRoundRect(10, 10, 110, 90, 10, 10);
  EXPECT_TRUE(t.V.SelectionMask()->IsPointInside(60, 50));
  EXPECT_FALSE(t.V.SelectionMask()->IsPointInside(11, 11));  // the rounded corner
}

TEST(ViewSelect, PointsAndBreaksMakeSubPolygonsClosedByEndSelect) {
  TBmpView t(100, 100);
  t.V.AddSelPoint(10, 10);
  t.V.AddSelPoint(40, 10);
  t.V.AddSelPoint(40, 40);
  t.V.AddSelPoint(10, 40);
  t.V.AddSelBreak();
  t.V.AddSelBreak();  // a second break in a row is not added
  t.V.AddSelPoint(500, 500);  // clamped to the bitmap
  // Four points, one break and the clamped point: the repeated break adds no entry.
  EXPECT_EQ(t.V.PolySelCount(), 6);
  // A point clamps to 100, the exclusive edge, and not to the last column 99. Otherwise an outline
  // could not enclose that column.
  EXPECT_EQ(t.V.GetPolySel(5).X, 100);
  // Removing the point alone would leave a trailing break that introduces an empty polygon.
  t.V.DelLastSelPoint();
  EXPECT_EQ(t.V.PolySelCount(), 4);  // the break before it went too
  t.V.EndSelect();
  EXPECT_TRUE(t.V.Selected());
  EXPECT_TRUE(t.V.IsPointInsideSelection(25, 25));
  EXPECT_FALSE(t.V.IsPointInsideSelection(50, 50));
}

TEST(ViewSelect, DeselectClearsPolygonMaskAndFlags) {
  TBmpView t(100, 100);
  t.V.Select(10, 10, 50, 50);
  t.V.Deselect();
  EXPECT_FALSE(t.V.Selected());
  EXPECT_EQ(t.V.PolySelCount(), 0);
  EXPECT_TRUE(t.V.SelectionMask()->IsEmpty());
}

TEST(ViewSelect, MovingARectangleRedrawsItsMaskAtTheNewPlace) {
  TBmpView t(100, 100);
  t.V.Select(10, 10, 30, 30);
  // Columns 10..29 become 15..34 and rows 10..29 become 17..36; the size stays 20 by 20.
  t.V.MoveSelection(5, 7);
  EXPECT_EQ(t.V.SelectionMask()->X1(), 15);
  EXPECT_EQ(t.V.SelectionMask()->Y1(), 17);
  EXPECT_EQ(t.Selected(), 400);
  // The offset is reduced from 500 to 65, which brings columns 15..34 to 80..99, so all 400 pixels
  // survive.
  t.V.MoveSelection(500, 0);  // stops at the edge without cutting
  EXPECT_EQ(t.V.SelectionMask()->X2(), 99);
  EXPECT_EQ(t.Selected(), 400);
}

TEST(ViewSelect, SizingKeepsAtLeastOnePixel) {
  TBmpView t(100, 100);
  t.V.Select(10, 10, 30, 30);
  // With true the offset moves the right and bottom edges instead of the whole box. The right edge
  // goes from 30 to 40, so the last column is 39; the bottom would reach -70 and is stopped before
  // it crosses the top at 10.
  t.V.MoveSelection(10, -100, true);
  EXPECT_EQ(t.V.SelectionMask()->X2(), 39);
  EXPECT_EQ(t.V.SelectionMask()->Y2(), 11);
}

TEST(ViewSelect, ResizingByTheTopLeftGripPastTheRightEdgeFlipsToTopRight) {
  TBmpView t(200, 200);
  t.V.Select(50, 50, 100, 100);
  // The right edge at 100 stays put and becomes the left one when the pointer passes it, giving
  // 100..150. The returned grip names the corner now under the pointer, so a drag has to continue
  // with it and not with the one passed in. The top merely moves from 50 to 60, hence no vertical
  // flip.
  const TIEGrip g = t.V.SelectResizeEx(ieTopLeft, 150, 60, false);
  EXPECT_EQ(g, ieTopRight);
  EXPECT_EQ(t.V.GetPolySel(0).X, 100);
  EXPECT_EQ(t.V.GetPolySel(2).X, 150);
  EXPECT_EQ(t.V.GetPolySel(0).Y, 60);
}

TEST(ViewSelect, ResizingWithAFixedRatioFollowsTheRatio) {
  TBmpView t(400, 400);
  t.V.SetSelectionAspectRatio(0.5);
  t.V.Select(0, 0, 100, 50);
  // The anchor box is set by hand because no mouse gesture runs here. Its corners are inclusive:
  // 0..99 by 0..49 matches the 100 by 50 selection.
  t.V.flx1 = 0, t.V.fly1 = 0, t.V.flx2 = 99, t.V.fly2 = 49;
  // The pointer's column decides: 0..199 is 200 wide, and 200 times 0.5 gives height 100. The
  // pointer's row 10 is ignored, and the far vertex is the exclusive (200, 100).
  t.V.SelectResizeEx(ieBottomRight, 199, 10, true);
  EXPECT_EQ(t.V.GetPolySel(2).X, 200);
  EXPECT_EQ(t.V.GetPolySel(2).Y, 100);
}

TEST(ViewSelect, ResizingWithAZeroHighAnchorChangesNothing) {
  TBmpView t(400, 400);
  t.V.Select(0, 0, 100, 50);
  // The inclusive height is 4 - 5 + 1 = 0, which leaves no proportion to keep. The call must
  // return the grip it was given and leave the outline alone.
  t.V.flx1 = 0, t.V.fly1 = 5, t.V.flx2 = 99, t.V.fly2 = 4;
  EXPECT_EQ(t.V.SelectResizeEx(ieTopLeft, 10, 10, true), ieTopLeft);
  EXPECT_EQ(t.V.GetPolySel(0).X, 0);
}

// ---------------------------------------------------------------------------------------------------
// Settings

TEST(ViewSelectSettings, EightBitDepthRemovesTheSelectionAndRaisesTheIntensity) {
  TBmpView t(50, 50);
  t.V.Select(0, 0, 10, 10);
  // A depth change drops the current selection, so it has to be made again before the mask can be
  // examined.
  t.V.SetSelectionMaskDepth(8);
  EXPECT_FALSE(t.V.Selected());
  EXPECT_EQ(t.V.SelectionIntensity(), 255);
  t.V.Select(0, 0, 10, 10);
  EXPECT_EQ(t.V.SelectionMask()->GetPixel(5, 5), 255);
}

TEST(ViewSelectSettings, FeatheringSoftensTheEdgeOfAnEightBitSelection) {
  TBmpView t(100, 100);
  t.V.SetSelectionMaskDepth(8);
  t.V.Select(30, 30, 70, 70);
  t.V.MakeSelectionFeather(3);
  // The outline goes because a softened mask no longer matches the polygon's hard edge.
  EXPECT_EQ(t.V.PolySelCount(), 0);
  const int32_t edge = t.V.SelectionMask()->GetPixel(30, 50);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
  // Softening also spreads outwards: column 27 lies three pixels outside the original left edge at
  // 30, while the centre, 20 pixels from any edge, keeps full intensity.
  EXPECT_GT(t.V.SelectionMask()->GetPixel(27, 50), 0);
  EXPECT_EQ(t.V.SelectionMask()->GetPixel(50, 50), 255);
}

TEST(ViewSelectSettings, AnAspectRatioOfZeroRemovesSizeable) {
  TDuvarEzView v;
  v.SetSelectionAspectRatio(0);
  EXPECT_FALSE(v.SelectionOptions().Contains(iesoSizeable));
  // The same flag returns with a nonzero ratio, so the setter overwrites whatever iesoSizeable
  // state was there.
  v.SetSelectionAspectRatio(1.5);
  EXPECT_TRUE(v.SelectionOptions().Contains(iesoSizeable));
}

// ---------------------------------------------------------------------------------------------------
// Stream and stack

TEST(ViewSelectionStream, AnEmptySelectionOf640x480WritesTheHeaderAndTheRows) {
  TBmpView t(640, 480);
  TMemoryStream s;
  t.V.SaveSelectionToStream(s);
  // The fixed part is 58 bytes: width, height and point count (12), outline box (16), selected
  // flag (1), layer position (8), bit depth (4), mask box (16) and full flag (1). Then come 480
  // rows of 640 / 8 = 80 bytes, 38400 in all.
  ASSERT_EQ(s.Size(), 38458);
  EXPECT_EQ(I32(s, 0), 640);
  EXPECT_EQ(I32(s, 4), 480);
  EXPECT_EQ(I32(s, 8), 0);
  EXPECT_EQ(I32(s, 37), 1);           // bits per pixel
  // An empty mask has an inverted box, with X1 and Y1 at the largest integer and X2 and Y2 at 0.
  // Readers must not take it for a real area.
  EXPECT_EQ(I32(s, 41), 2147483647);  // X1
  EXPECT_EQ(I32(s, 45), 2147483647);  // Y1
  EXPECT_EQ(I32(s, 49), 0);
  EXPECT_EQ(I32(s, 53), 0);
}

TEST(ViewSelectionStream, ARectangleIsWrittenFieldByField) {
  TBmpView t(64, 8);
  t.V.Layers(0)->SetPosX(3);
  t.V.Select(8, 2, 16, 4);
  TMemoryStream s;
  t.V.SaveSelectionToStream(s);
  // The 32 bytes are four points of two integers, which sit between the point count and the
  // outline box; the 64 bytes are eight rows of 64 / 8 bytes. Together with the fixed part that
  // makes 154.
  ASSERT_EQ(s.Size(), 58 + 8 * 4 + 8 * 8);
  // Width, height and point count, then the corners clockwise from the top left, then the outline
  // box. These 15 integers fill bytes 0 to 59, so the selected flag follows at 60.
  const int32_t expect[] = {64, 8, 4, 8, 2, 16, 2, 16, 4, 8, 4, 8, 2, 16, 4};
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(I32(s, 4 * i), expect[i]) << i;
  EXPECT_EQ(s.Memory()[60], 1);  // selected
  EXPECT_EQ(I32(s, 61), 3);      // layer position
  EXPECT_EQ(I32(s, 65), 0);
  EXPECT_EQ(I32(s, 69), 1);
  // The mask box ends inclusively at 15 and 3, whereas the outline box above ends at 16 and 4.
  EXPECT_EQ(I32(s, 73), 8);
  EXPECT_EQ(I32(s, 77), 2);
  EXPECT_EQ(I32(s, 81), 15);
  EXPECT_EQ(I32(s, 85), 3);
  EXPECT_EQ(s.Memory()[89], 0);  // not full
  // Rows bottom-up, 8 bytes each: row 2 (the first selected) is the sixth stored row.
  const uint8_t* rows = s.Memory() + 90;
  // Row y is stored at index 8 - 1 - y, so y = 2 is at 5. Columns 8..15 are exactly the second
  // byte of the row.
  EXPECT_EQ(rows[5 * 8 + 1], 0xFF);
  EXPECT_EQ(rows[5 * 8 + 0], 0x00);
  EXPECT_EQ(rows[7 * 8 + 1], 0x00);
}

TEST(ViewSelectionStream, ASelectionComesBackFromItsStream) {
  TBmpView a(100, 80), b(100, 80);
  a.V.SelectEllipse(50, 40, 60, 40);
  TMemoryStream s;
  a.V.SaveSelectionToStream(s);
  // Saving leaves the position at the end and loading reads from the current position, so the
  // stream must be rewound first.
  s.SetPosition(0);
  EXPECT_TRUE(b.V.LoadSelectionFromStream(s, iersNone));
  EXPECT_TRUE(b.V.Selected());
  EXPECT_EQ(b.V.PolySelCount(), a.V.PolySelCount());
  EXPECT_EQ(b.Selected(), a.Selected());
}

TEST(ViewSelectionStream, MoveToAdaptShiftsAWideSelectionToEndAtTheLastColumn) {
  TBmpView a(400, 300);
  a.V.Select(290, 10, 391, 50);
  TMemoryStream s;
  a.V.SaveSelectionToStream(s);
  TBmpView b(200, 300);
  s.SetPosition(0);
  // The selection covers columns 290..390. Moving it left by 191 puts its end on 199 and its start
  // on 99, with all 101 columns kept.
  b.V.LoadSelectionFromStream(s, iersMoveToAdapt);
  EXPECT_EQ(b.V.SelectionMask()->X2(), 199);
  EXPECT_EQ(b.V.SelectionMask()->X1(), 99);
  EXPECT_EQ(b.V.SelectionMask()->Width(), 200);
  TBmpView c(200, 300);
  s.SetPosition(0);
  c.V.LoadSelectionFromStream(s, iersNone);
  EXPECT_TRUE(c.V.SelectionMask()->IsEmpty());  // all of it lay beyond the new width
  EXPECT_FALSE(c.V.Selected());
}

TEST(ViewSelectionStream, NoneCutsThePartBeyondTheNewWidth) {
  TBmpView a(400, 300);
  // Columns 150..390 are selected; unlike the case above, a part lies inside the narrower picture
  // and stays where it is.
  a.V.Select(150, 10, 391, 50);
  TMemoryStream s;
  a.V.SaveSelectionToStream(s);
  TBmpView b(200, 300);
  s.SetPosition(0);
  b.V.LoadSelectionFromStream(s, iersNone);
  EXPECT_EQ(b.V.SelectionMask()->X1(), 150);
  EXPECT_EQ(b.V.SelectionMask()->X2(), 199);
}

TEST(ViewSelectionStream, SyncLayersPlacesASelectionOverAnotherLayerAtTheSamePlaceOfThePicture) {
  TBmpView t(300, 200);
  TIEBitmap small(50, 40, ie24RGB);
  const int32_t idx = t.V.LayersAddEx(ielkImage, 100, 50, 50, 40, &small, true, false, false, true);
  t.V.Layers(idx)->SetPosX(100);
  t.V.Layers(idx)->SetPosY(50);
  t.V.SetLayersCurrent(idx);
  // These coordinates belong to the small layer, so the selected area is 100..109 by 50..59 of the
  // picture.
  t.V.Select(0, 0, 10, 10);
  t.V.SaveSelection();
  t.V.SetLayersCurrent(0);
  // The first argument removes the entry from the stack, hence the count of 0 below. Syncing
  // carries over the mask alone, so no outline points remain.
  ASSERT_TRUE(t.V.RestoreSelection(true, iersSyncLayers));
  EXPECT_EQ(t.V.SelectionMask()->Width(), 300);
  EXPECT_EQ(t.V.SelectionMask()->X1(), 100);
  EXPECT_EQ(t.V.SelectionMask()->Y1(), 50);
  EXPECT_EQ(t.V.SelectionMask()->X2(), 109);
  EXPECT_EQ(t.V.PolySelCount(), 0);
  EXPECT_EQ(t.V.SavedSelectionsCount(), 0);
}

TEST(ViewSelectionStack, RestoringWithoutRemovingGivesTheSameSelectionTwice) {
  TBmpView t(100, 100);
  t.V.Select(10, 10, 20, 20);
  t.V.SaveSelection();
  t.V.Deselect();
  for (int i = 0; i < 2; ++i) {
    // Clearing inside the loop makes sure the second pass sees a fresh restore and not what the
    // first one left.
    t.V.Deselect();
    ASSERT_TRUE(t.V.RestoreSelection(false, iersNone));
    EXPECT_EQ(t.Selected(), 100);
    EXPECT_EQ(t.V.SavedSelectionsCount(), 1);
  }
  EXPECT_TRUE(t.V.DiscardSavedSelection());
  // An empty stack is reported by false, both here and when restoring, and not by an exception.
  EXPECT_FALSE(t.V.DiscardSavedSelection());
  EXPECT_FALSE(t.V.RestoreSelection(true, iersNone));
}

TEST(ViewSelectionStream, MergingTheLeftHalfIntoTheRightHalfSelectsEverything) {
  TBmpView t(100, 60);
  t.V.Select(0, 0, 50, 60);
  TMemoryStream s;
  t.V.SaveSelectionToStream(s);
  // This replaces the left half, so the view holds 50 by 60 pixels on the right until the merge
  // adds the other 3000 from the stream.
  t.V.Select(50, 0, 100, 60);
  s.SetPosition(0);
  EXPECT_TRUE(t.V.MergeSelectionFromStream(s));
  EXPECT_EQ(t.Selected(), 6000);
  EXPECT_EQ(t.V.PolySelCount(), 0);
  EXPECT_TRUE(t.V.Selected());
}

TEST(ViewSelectionStream, AFileRoundTripsAndReplacesTheTarget) {
  TBmpView t(40, 30);
  t.V.Select(5, 5, 15, 15);
  const std::string name = ::testing::TempDir() + "sel_roundtrip.sel";
  t.V.SaveSelectionToFile(name);
  // The second save meets a file that already exists and must succeed too.
  t.V.SaveSelectionToFile(name);
  TBmpView u(40, 30);
  u.V.LoadSelectionFromFile(name, iersNone);
  EXPECT_EQ(u.Selected(), 100);
  u.V.Deselect();
  // Merging into an empty selection gives just the file's own 100 pixels.
  u.V.MergeSelectionFromFile(name);
  EXPECT_EQ(u.Selected(), 100);
  std::remove(name.c_str());
}

struct TDamage {
  const char* Name;
  // Alters a complete, valid record in place; the test rewinds the stream afterwards.
  std::function<void(TMemoryStream&)> Spoil;
};
void PrintTo(const TDamage& d, std::ostream* os) { *os << d.Name; }
class DamagedSelectionRecord : public ::testing::TestWithParam<TDamage> {};

TEST_P(DamagedSelectionRecord, RaisesAndLeavesTheSelectionAsItWas) {
  TBmpView src(64, 8);
  src.V.Select(8, 2, 16, 4);
  TMemoryStream s;
  src.V.SaveSelectionToStream(s);
  GetParam().Spoil(s);
  s.SetPosition(0);
  TBmpView t(64, 8);
  // Deliberately different from the record's rectangle: 8 by 8 pixels at column 40, so even a
  // partly applied record would show in the checks below.
  t.V.Select(40, 0, 48, 8);
  EXPECT_THROW(t.V.LoadSelectionFromStream(s, iersSyncLayers), EIEException);
  // A failed read may stop anywhere in the stream, so each attempt starts again from the
  // beginning.
  s.SetPosition(0);
  EXPECT_THROW(t.V.LoadSelectionFromStream(s, iersNone), EIEException);
  s.SetPosition(0);
  EXPECT_THROW(t.V.MergeSelectionFromStream(s), EIEException);
  EXPECT_TRUE(t.V.Selected());
  EXPECT_EQ(t.V.PolySelCount(), 4);
  EXPECT_EQ(t.V.GetPolySel(0).X, 40);
  EXPECT_EQ(t.Selected(), 64);
}

namespace {
// Overwrites four bytes without growing the stream, so at + 4 must lie within its size.
void Put(TMemoryStream& s, size_t at, int32_t v) { std::memcpy(s.Memory() + at, &v, 4); }
}  // namespace

// Offsets 0, 4 and 8 are width, height and point count. A size of 20 keeps just the first of four
// points. 0x40000000 points of 8 bytes make 2^33 bytes, which wraps to 0 in 32 bits, so the count
// must be checked without such a product. The long sum comes to 69, the bit depth's place when
// there are four points.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSelectionRecord,
    ::testing::Values(TDamage{"Empty", [](TMemoryStream& s) { s.SetSize(0); }},
                      TDamage{"CutInThePoints", [](TMemoryStream& s) { s.SetSize(20); }},
                      TDamage{"CutInTheRows", [](TMemoryStream& s) { s.SetSize(s.Size() - 1); }},
                      TDamage{"NegativeWidth", [](TMemoryStream& s) { Put(s, 0, -5); }},
                      TDamage{"HugeHeight", [](TMemoryStream& s) { Put(s, 4, 2000000000); }},
                      TDamage{"HugePointCount", [](TMemoryStream& s) { Put(s, 8, 0x40000000); }},
                      TDamage{"NegativePointCount", [](TMemoryStream& s) { Put(s, 8, -1); }},
                      TDamage{"BitsPerPixelFour", [](TMemoryStream& s) { Put(s, 8 + 4 + 32 + 16 + 1 + 8 - 4 + 4, 4); }}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(ViewSelectionStream, AHugeLayerShiftLaysNothingOverALayerItDoesNotReach) {
  TBmpView src(64, 8);
  src.V.Layers(0)->SetPosX(20000000);
  src.V.Select(8, 2, 16, 4);
  TMemoryStream s;
  src.V.SaveSelectionToStream(s);
  s.SetPosition(0);
  TBmpView t(64, 8);
  t.V.Select(40, 0, 48, 8);
  // The record itself is valid, so nothing is raised. The old selection is replaced by an empty
  // one, unlike with a damaged record, which leaves it alone.
  EXPECT_NO_THROW(t.V.LoadSelectionFromStream(s, iersSyncLayers));
  EXPECT_FALSE(t.V.Selected());
  EXPECT_TRUE(t.V.SelectionMask()->IsEmpty());
}

TEST(ViewSelectionStream, AMaskBoxOutsideTheMaskIsRecomputedFromTheRows) {
  TBmpView src(64, 8);
  src.V.Select(8, 2, 16, 4);
  TMemoryStream s;
  src.V.SaveSelectionToStream(s);
  Put(s, 73, 500);  // the mask box's X1, beyond the width
  s.SetPosition(0);
  TBmpView t(64, 8);
  t.V.LoadSelectionFromStream(s, iersNone);
  // A bad mask box is repaired and not refused, since the set bits in the rows are enough to find
  // columns 8..15 again.
  EXPECT_EQ(t.V.SelectionMask()->X1(), 8);
  EXPECT_EQ(t.V.SelectionMask()->X2(), 15);
}

// ---------------------------------------------------------------------------------------------------
// On the control

using ViewSelectControl = ViewControlTest;

TEST_F(ViewSelectControl, TheOutlineDashesMovePerTimerTick) {
  LoadPicture(200, 200, clGray);
  View->SetSelectionBase(iesbBitmap);
  View->SetSelectionOptions(TIESelectionOptions{iesoAnimated});  // no grips
  // Grips would cover the corner pixel at which the dash pattern is sampled.
  View->fHPolySel->Sizeable = false;
  View->SelectEx(20, 20, 120, 120, iespReplace, false, false);
  View->fRectSelecting = true;  // drawn as a polygon while the gesture runs
  QApplication::processEvents();
  const QImage a = Grab();
  const int32_t ox = View->XBmp2Scr(20, true), oy = View->YBmp2Scr(20, true);
  const QRgb c1 = Rgb(clBlack), c2 = Rgb(clWhite);
  // Dashes of four pixels along the top edge, starting with the first colour.
  EXPECT_EQ(a.pixel(ox, oy), c1);
  EXPECT_EQ(a.pixel(ox + 3, oy), c1);
  EXPECT_EQ(a.pixel(ox + 4, oy), c2);
  EXPECT_EQ(a.pixel(ox + 7, oy), c2);
  // The pattern repeats after eight pixels, four of each colour.
  EXPECT_EQ(a.pixel(ox + 8, oy), c1);
  View->fRectSelecting = false;
  View->Deselect();
  View->Select(20, 20, 120, 120);
  // Calling the timer's handler directly advances the dashes without waiting for real time;
  // processEvents then lets the repaint happen before the grab.
  View->AniPolyFunc(View->AnimPolyTimer(), true);
  QApplication::processEvents();
  const QImage b = Grab();
  View->AniPolyFunc(View->AnimPolyTimer(), true);
  QApplication::processEvents();
  const QImage c = Grab();
  EXPECT_NE(b, c);
  EXPECT_GE(View->AnimPolyTimer()->Interval(), 210u);
}

TEST_F(ViewSelectControl, GripsSitAtTheCornersOnScreen) {
  LoadPicture(200, 200, clGray);
  View->SetSelectionBase(iesbBitmap);
  View->Select(20, 20, 120, 120);
  const int32_t x1 = View->XBmp2Scr(20, true), y1 = View->YBmp2Scr(20, true);
  const int32_t x2 = View->XBmp2Scr(120, true), y2 = View->YBmp2Scr(120, true);
  EXPECT_EQ(View->GetGripAt(x1, y1), ieTopLeft);
  // Grips have a tolerance: five pixels outside the corner in both directions still hits.
  EXPECT_EQ(View->GetGripAt(x2 + 5, y1 - 5), ieTopRight);
  EXPECT_EQ(View->GetGripAt(x2, y2), ieBottomRight);
  EXPECT_EQ(View->GetGripAt(x1, y2), ieBottomLeft);
  EXPECT_EQ(View->GetGripAt(x1 + 1, (y1 + y2) / 2), ieLeftSide);
  EXPECT_EQ(View->GetGripAt(x2 - 2, (y1 + y2) / 2), ieRightSide);
  EXPECT_EQ(View->GetGripAt((x1 + x2) / 2, y1), ieTopSide);
  EXPECT_EQ(View->GetGripAt((x1 + x2) / 2, y2 + 2), ieBottomSide);
  EXPECT_EQ(View->GetGripAt((x1 + x2) / 2, (y1 + y2) / 2), ieNone);
  // Shift suppresses the resizing grip at a point that GetGripAt reports as the top left one.
  EXPECT_EQ(View->GetResizingGrip(x1, y1, TShiftState{ssShift}), ieNone);
  // Returns 0 inside the selection and -1 outside it, so the result must not be used as a truth
  // value.
  EXPECT_EQ(View->GetMovingGrip((x1 + x2) / 2, (y1 + y2) / 2, TShiftState{}), 0);
  EXPECT_EQ(View->GetMovingGrip(x1 - 10, y1 - 10, TShiftState{}), -1);
}

TEST_F(ViewSelectControl, ZoomSelectionFillsTheClientWithTheSelectedBox) {
  LoadPicture(400, 300, clGray);
  View->SetSelectionBase(iesbBitmap);
  View->Select(100, 100, 200, 150);
  double asked = 0;
  // The handler receives the zoom by reference; it records the value and leaves it unchanged.
  View->OnZoomIn = [&](TObject*, double& z) { asked = z; };
  View->ZoomSelectionEx(true, true);
  // The box is 100 by 50. Filling the width takes 500 percent and filling the height 1000, and a
  // single zoom for both axes must use the smaller or the box would not fit.
  EXPECT_EQ(asked, 500);
  EXPECT_EQ(View->Zoom(), 500);
  EXPECT_FALSE(View->Selected());
  EXPECT_NEAR(View->XScr2Bmp(0), 100, 2);  // a scroll bar may take part of the width
  // The first call changed the zoom and removed the selection, so both are set up again before the
  // axes are zoomed independently.
  View->SetZoom(100);
  View->Select(100, 100, 200, 150);
  View->ZoomSelectionEx(false, false);
  EXPECT_EQ(View->ZoomX(), 500);
  EXPECT_EQ(View->ZoomY(), 1000);
}

TEST(ViewSelectUndo, UndoingASelectionSnapshotBringsItBack) {
  TBmpView t(100, 80);
  t.V.Select(10, 10, 30, 30);
  // The snapshot has to be taken before the change it is meant to undo. It holds the outline as
  // well as the mask, as the four points at the end show.
  t.V.Proc()->SaveUndo(ieuSelection);
  t.V.Select(50, 50, 60, 60);
  ASSERT_TRUE(t.V.Proc()->Undo());
  EXPECT_EQ(t.V.SelectionMask()->X1(), 10);
  EXPECT_EQ(t.Selected(), 400);
  EXPECT_EQ(t.V.PolySelCount(), 4);
}

TEST_F(ViewSelectControl, MarkOuterShadesTheUnselectedAreaAndFilledInvertsTheSelection) {
  LoadPicture(200, 200, clWhite);
  View->SetSelectionBase(iesbBitmap);
  View->SetSelectionMarkOuterStyle(128, clBlack);
  View->SetSelectionOptions(View->SelectionOptions() + TIESelectionOptions{iesoMarkOuter});
  View->Select(50, 50, 150, 150);
  QImage g = Grab();
  EXPECT_EQ(g.pixel(View->XBmp2Scr(100, true), View->YBmp2Scr(100, true)), qRgb(255, 255, 255));
  // White darkened with black at 128 of 255 leaves 255 - 128 = 127.
  EXPECT_EQ(g.pixel(View->XBmp2Scr(20, true), View->YBmp2Scr(20, true)), qRgb(127, 127, 127));
  // Assigning a fresh set also drops iesoMarkOuter, which is why the outside is plain white again.
  View->SetSelectionOptions(TIESelectionOptions{iesoFilled});
  g = Grab();
  EXPECT_EQ(g.pixel(View->XBmp2Scr(100, true), View->YBmp2Scr(100, true)), qRgb(0, 0, 0));
  EXPECT_EQ(g.pixel(View->XBmp2Scr(20, true), View->YBmp2Scr(20, true)), qRgb(255, 255, 255));
}

TEST(ViewSelectionCarry, ASelectionFollowsTheCurrentLayerToTheSamePlaceOfThePicture) {
  TBmpView t(300, 200);
  TIEBitmap bmp(60, 40, ie24RGB);
  const int32_t a = t.V.LayersAddEx(ielkImage, 100, 50, 60, 40, &bmp, true, false, false, false);
  t.V.SetLayersCurrent(0);
  t.V.Select(120, 70, 130, 80);
  // Switching layers carries the selection by the difference in positions: (120, 70) less the
  // layer's (100, 50) gives (20, 20) in a 60 by 40 mask. It fits completely, so the way back
  // restores it without loss.
  t.V.SetLayersCurrent(a);
  EXPECT_TRUE(t.V.Selected());
  EXPECT_EQ(t.V.SelectionMask()->Width(), 60);
  EXPECT_EQ(t.V.SelectionMask()->X1(), 20);
  EXPECT_EQ(t.V.SelectionMask()->Y1(), 20);
  t.V.SetLayersCurrent(0);
  EXPECT_EQ(t.V.SelectionMask()->Width(), 300);
  EXPECT_EQ(t.V.SelectionMask()->X1(), 120);
  EXPECT_EQ(t.V.SelectionMask()->Y2(), 79);
  // Carrying must leave no entry of its own behind on the user's selection stack.
  EXPECT_EQ(t.V.SavedSelectionsCount(), 0);
}
