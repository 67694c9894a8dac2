// Mouse gestures on the shown view, driven with real Qt mouse events and checked by mask pixels, events,
// layer positions and cursors.
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include <string>
#include <vector>

#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Strings.h"
#include "view_control_util.h"

namespace {

// Gives the tests one route from picture coordinates to gestures. Picture loads a plain image and
// hooks the selection event, Scr turns a bitmap position into a widget point, and the press, move,
// release and drag helpers send the events there. The mouse mode has to be set before the press,
// and zoom and scroll before Scr is called, because Scr converts with the view's state at that
// moment. Results are then read back through Mask, the layers or the cursor.
class ViewMouse : public ViewControlTest {
 protected:
  // A picture of W x H at 100 %, the selection events counted.
  void Picture(int32_t W, int32_t H) {
    LoadPicture(W, H, clGray);
    // The handler is installed after the picture is loaded, so Changes counts only what happens
    // from here on. GoogleTest builds a new fixture for each test, so the count starts at 0 every
    // time.
    View->OnSelectionChange = [this](TObject*) { ++Changes; };
  }
  QPoint Scr(int32_t bx, int32_t by) { return QPoint(View->XBmp2Scr(bx, true), View->YBmp2Scr(by, true)); }
  // Press and release at one point with no move between them, for gestures that must not be taken
  // as a drag.
  void Click(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton) {
    Press(p, m, b);
    Release(p, m, b);
  }
  TIEMask* Mask() { return View->SelectionMask(); }
  int Changes = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Rectangles, ellipses, polygons, lasso, wand

TEST_F(ViewMouse, ARectangleDragSelectsItAndReportsOneChange) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelect});
  Drag(Scr(20, 20), Scr(80, 60));
  EXPECT_EQ(Changes, 1);
  EXPECT_TRUE(View->Selected());
  // A first drag leaves out the pixel it ends on: from 20 to 80 the mask covers columns 20 to 79,
  // which is 60 pixels. X2 and Y2 name the last pixel inside.
  EXPECT_EQ(Mask()->X1(), 20);
  EXPECT_EQ(Mask()->Y1(), 20);
  EXPECT_EQ(Mask()->X2(), 79);
  EXPECT_EQ(Mask()->Y2(), 59);
  EXPECT_EQ(View->SelectionBase(), iesbClientArea);
}

TEST_F(ViewMouse, ShiftAddsASecondRectangle) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelect});
  Drag(Scr(10, 10), Scr(30, 30));
  Drag(Scr(100, 100), Scr(120, 120), Qt::ShiftModifier);
  // Two rectangles have eight corners between them, yet the list holds nine entries, so anything
  // walking the points must not take the count as corners alone.
  EXPECT_EQ(View->PolySelCount(), 9);
  EXPECT_TRUE(Mask()->IsPointInside(15, 15));
  EXPECT_TRUE(Mask()->IsPointInside(110, 110));
}

TEST_F(ViewMouse, AltMakesASquare) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelect});
  // The drag is 60 wide and 20 high. The longer side wins, so both sides become 60 and the last
  // row is 20 + 60 - 1 = 79.
  Drag(Scr(20, 20), Scr(80, 40), Qt::AltModifier);
  EXPECT_EQ(Mask()->X2(), 79);
  EXPECT_EQ(Mask()->Y2(), 79);
}

TEST_F(ViewMouse, AFixedSizeRectangleAppearsCentredOnThePressAtZoom200) {
  Picture(200, 200);
  // The zoom is set before Scr is called, since a point converted at 100 % would no longer lie on
  // bitmap pixel (100, 100).
  View->SetZoom(200);
  // An aspect ratio of 0 is what switches the rectangle to a fixed size here. It then exists from
  // the press on, so its corners are read while the button is still down.
  View->SetSelectionAspectRatio(0);
  View->SetMouseInteract(TIEMouseInteractItems{miSelect});
  const QPoint c = Scr(100, 100);
  Press(c);
  // Half-size 100 screen pixels each way: bitmap 50 .. 149 at zoom 200.
  EXPECT_EQ(View->GetPolySel(0).X, 50);
  EXPECT_EQ(View->GetPolySel(0).Y, 50);
  EXPECT_EQ(View->GetPolySel(2).X, 149);
  EXPECT_EQ(View->GetPolySel(2).Y, 149);
  Move(c + QPoint(10, 0));
  Release(c + QPoint(10, 0));
  EXPECT_TRUE(View->Selected());
  // The pointer moved 10 screen pixels, which is 5 bitmap pixels at zoom 200, so the left edge
  // goes from 50 to 55.
  EXPECT_EQ(Mask()->X1(), 55);
}

TEST_F(ViewMouse, DraggingACornerGripResizesTheRectangle) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelect});
  Drag(Scr(20, 20), Scr(80, 60));
  // The first drag has already reported its own change; clearing the count leaves only the resize
  // to be checked.
  Changes = 0;
  Drag(Scr(80, 60), Scr(120, 90));
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Mask()->X1(), 20);
  // A resized corner lands on the pointer's pixel and includes it: 120, not 119. This differs from
  // drawing a new rectangle, where the end pixel is left out.
  EXPECT_EQ(Mask()->X2(), 120);
  EXPECT_EQ(Mask()->Y2(), 90);
}

TEST_F(ViewMouse, DraggingInsideMovesTheSelection) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelect});
  Drag(Scr(20, 20), Scr(80, 60));
  Drag(Scr(50, 40), Scr(60, 45));
  // The press falls inside the mask and away from its grips, so the drag shifts it by (10, 5) and
  // keeps its 60 x 40 size: 20 becomes 30 and 79 becomes 89.
  EXPECT_EQ(Mask()->X1(), 30);
  EXPECT_EQ(Mask()->Y1(), 25);
  EXPECT_EQ(Mask()->X2(), 89);
  EXPECT_EQ(Mask()->Y2(), 64);
}

TEST_F(ViewMouse, AClickWithoutMovingRemovesTheRectangle) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelect});
  Drag(Scr(20, 20), Scr(80, 60));
  // The click lies well outside columns 20 to 79 and rows 20 to 59, so it hits neither a grip nor
  // the inside, which would start a resize or a move.
  Click(Scr(150, 150));
  EXPECT_FALSE(View->Selected());
}

TEST_F(ViewMouse, ACircleDragSelectsAnEllipseAroundThePress) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelectCircle});
  // The press is the centre and the drag gives the two radii, 40 across and 20 down. Column 135 is
  // 35 away and inside, column 145 is 45 away and outside, and row 125 is 25 away and outside.
  Drag(Scr(100, 100), Scr(140, 120));
  EXPECT_EQ(Changes, 1);
  EXPECT_TRUE(Mask()->IsPointInside(100, 100));
  EXPECT_TRUE(Mask()->IsPointInside(135, 100));
  EXPECT_FALSE(Mask()->IsPointInside(100, 125));
  EXPECT_FALSE(Mask()->IsPointInside(145, 100));
}

// One run of the lasso test: whether the option is set, and whether the selection should outlive a
// click that does not move.
struct TLassoCase {
  const char* Name;
  bool DisableOneClickDeselect;
  bool SelectedAfterClick;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const TLassoCase& c, std::ostream* os) { *os << c.Name; }
class ViewMouseLasso : public ViewMouse, public ::testing::WithParamInterface<TLassoCase> {};

TEST_P(ViewMouseLasso, AClickWithoutMovingRemovesTheSelectionUnlessDisabled) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelectLasso});
  // The option is added to the set already in force, so the other selection options keep their
  // values.
  if (GetParam().DisableOneClickDeselect)
    View->SetSelectionOptions(View->SelectionOptions() + TIESelectionOptions{iesoDisableOneClickDeselect});
  Press(Scr(20, 20));
  Move(Scr(80, 20));
  Move(Scr(80, 80));
  Release(Scr(80, 80));
  ASSERT_TRUE(View->Selected());
  // The release closes the path into the triangle (20, 20), (80, 20), (80, 80). A point is inside
  // when its column exceeds its row, as 70 exceeds 30.
  EXPECT_TRUE(Mask()->IsPointInside(70, 30));
  Click(Scr(150, 150));
  EXPECT_EQ(View->Selected(), GetParam().SelectedAfterClick);
}
INSTANTIATE_TEST_SUITE_P(Cases, ViewMouseLasso,
                         ::testing::Values(TLassoCase{"Default", false, false},
                                           TLassoCase{"DisableOneClickDeselect", true, true}),
                         [](const auto& i) { return std::string(i.param.Name); });

struct TPolyCase {
  const char* Name;
  // Offset of the closing click from the first vertex. At 100 % a bitmap pixel is a screen pixel,
  // so it is the screen distance as well.
  int32_t dx, dy;
  bool Closed;
};
void PrintTo(const TPolyCase& c, std::ostream* os) { *os << c.Name; }
class ViewMousePolygon : public ViewMouse, public ::testing::WithParamInterface<TPolyCase> {};

TEST_P(ViewMousePolygon, ClosesWhenAClickFallsWithinTwoPixelsOfTheFirstVertex) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelectPolygon});
  View->SetSelectionOptions(View->SelectionOptions() + TIESelectionOptions{iesoAutoTerminatePolySelect});
  Click(Scr(20, 20));
  Click(Scr(120, 20));
  Click(Scr(120, 120));
  // Placing vertices reports nothing; the change event comes once, when the polygon closes.
  EXPECT_EQ(Changes, 0);
  // An offset of (2, 1) is within two pixels on both axes and closes the polygon. With (3, 0) the
  // column is one too far, so the selection stays open and no change is reported.
  Click(Scr(20 + GetParam().dx, 20 + GetParam().dy));
  EXPECT_EQ(View->fPolySelecting, !GetParam().Closed);
  EXPECT_EQ(Changes, GetParam().Closed ? 1 : 0);
  if (GetParam().Closed) {
    EXPECT_TRUE(Mask()->IsPointInside(100, 40));
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, ViewMousePolygon,
                         ::testing::Values(TPolyCase{"TwoPixelsAway", 2, 1, true},
                                           TPolyCase{"ThreePixelsAway", 3, 0, false}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ViewMouse, TheRightButtonEndsAPolygonWhenAsked) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelectPolygon});
  View->SetSelectionOptions(View->SelectionOptions() + TIESelectionOptions{iesoRightButtonTerminatePolySelect});
  Click(Scr(20, 20));
  Click(Scr(120, 20));
  Click(Scr(120, 120));
  // The right click repeats the position of the last vertex, so the shape stays the same triangle
  // whether or not the click adds a point.
  Click(Scr(120, 120), Qt::NoModifier, Qt::RightButton);
  EXPECT_FALSE(View->fPolySelecting);
  EXPECT_EQ(Changes, 1);
  EXPECT_TRUE(Mask()->IsPointInside(100, 40));
}

TEST_F(ViewMouse, ADoubleClickEndsAPolygon) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelectPolygon});
  Click(Scr(20, 20));
  Click(Scr(120, 20));
  Click(Scr(120, 120));
  // No termination option is set in this test: a double click ends the polygon with the options
  // left as they are.
  QTest::mouseDClick(Widget, Qt::LeftButton, Qt::NoModifier, Scr(120, 120));
  QTest::mouseRelease(Widget, Qt::LeftButton, Qt::NoModifier, Scr(120, 120));  // a double-click ends with one
  EXPECT_FALSE(View->fPolySelecting);
  EXPECT_TRUE(Mask()->IsPointInside(100, 40));
}

TEST_F(ViewMouse, TheWandSelectsOnReleaseAndShiftAdds) {
  // The wand needs two distinct colours, so the test loads white instead of the plain grey of
  // Picture and has to install the counting handler itself.
  LoadPicture(200, 200, clWhite);
  TIEBitmap* b = View->IEBitmap();
  // A black bar over columns 90 to 109 runs the full height and cuts the white into two areas that
  // do not touch.
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 90; x < 110; ++x) b->SetPixels_ie24RGB(x, y, TRGB{0, 0, 0});
  View->Update();
  View->OnSelectionChange = [this](TObject*) { ++Changes; };
  View->SetMouseInteract(TIEMouseInteractItems{miSelectMagicWand});
  // In this mode the wand takes only the area connected to the clicked pixel: (150, 150) is just
  // as white but lies beyond the bar, so the first click leaves it out.
  View->MagicWandMode = iewExclusive;
  Click(Scr(20, 20));
  EXPECT_EQ(Changes, 1);
  EXPECT_TRUE(Mask()->IsPointInside(80, 150));
  EXPECT_FALSE(Mask()->IsPointInside(150, 150));
  Click(Scr(150, 20), Qt::ShiftModifier);
  EXPECT_TRUE(Mask()->IsPointInside(80, 150));
  EXPECT_TRUE(Mask()->IsPointInside(150, 150));
  EXPECT_FALSE(Mask()->IsPointInside(100, 150));
}

// ---------------------------------------------------------------------------------------------------
// Zoom and scroll

TEST_F(ViewMouse, ZoomClicksStepUpAndDownThroughTheFixedSteps) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miZoom});
  // 30 is not one of the steps, so the first click must go to the next step above it, 33, rather
  // than move on by a whole step from a known position.
  View->SetZoom(30);
  std::vector<double> up, down;
  for (int i = 0; i < 6; ++i) {
    // The clicks use a fixed widget point and not Scr, so the target stays put while the zoom
    // changes under it.
    Click(QPoint(250, 250));
    up.push_back(View->Zoom());
  }
  for (int i = 0; i < 10; ++i) {
    Click(QPoint(250, 250), Qt::NoModifier, Qt::RightButton);
    down.push_back(View->Zoom());
  }
  EXPECT_EQ(up, (std::vector<double>{33, 50, 75, 100, 200, 300}));
  // The tenth click finds the zoom already at the lowest step and leaves it at 2.
  EXPECT_EQ(down, (std::vector<double>{200, 100, 75, 50, 33, 25, 10, 5, 2, 2}));
}

TEST_F(ViewMouse, AScrollDragMovesTheViewOppositeToThePointer) {
  Picture(1000, 1000);
  View->SetMouseInteract(TIEMouseInteractItems{miScroll});
  View->SetViewXY(200, 200);
  Drag(QPoint(300, 300), QPoint(200, 250));
  // The pointer goes 100 left and 50 up, so the origin grows by the same amounts: 200 + 100 and
  // 200 + 50.
  EXPECT_EQ(View->ViewX(), 300);
  EXPECT_EQ(View->ViewY(), 250);
}

TEST_F(ViewMouse, TheZoomRectangleZoomsAndGivesBackTheSelection) {
  Picture(400, 300);
  // Select reads its coordinates in the current base, so the base is the bitmap while the
  // selection is made and returns to the client area before the gesture.
  View->SetSelectionBase(iesbBitmap);
  View->Select(10, 10, 20, 20);
  View->SetSelectionBase(iesbClientArea);
  View->SetMouseInteract(TIEMouseInteractItems{miSelectZoom});
  Drag(Scr(100, 100), Scr(200, 150));
  EXPECT_EQ(View->Zoom(), 500);
  EXPECT_TRUE(View->Selected());
  EXPECT_EQ(Mask()->X1(), 10);
  EXPECT_EQ(Mask()->X2(), 19);
  // The zoom rectangle took the place of the user's selection during the drag. Besides giving it
  // back, the gesture must leave no saved entry behind.
  EXPECT_EQ(View->SavedSelectionsCount(), 0);
}

TEST_F(ViewMouse, MovingScrollPansWithThePointerPlaceAcrossTheClient) {
  Picture(1000, 1000);
  // Smooth scrolling is set to 0 because the position is read straight after the single move.
  View->SetSmoothScrollValue(0);
  View->SetMouseInteract(TIEMouseInteractItems{miMovingScroll});
  int32_t mx = 0, my = 0;
  View->GetMaxViewXY(mx, my);
  const int32_t x = View->ClientWidth() / 2, y = View->ClientHeight() / 4;
  Move(QPoint(x, y), Qt::NoModifier, Qt::NoButton);
  // The pointer's share of the client, less a 2 % margin and stretched by 1.05, is applied to the
  // scroll range. Halfway across gives (0.5 - 0.02) * 1.05 = 0.504 of mx, and a quarter of the way
  // down gives 0.2415 of my, both cut to whole pixels.
  EXPECT_EQ(View->ViewX(), Trunc((double(x) / View->ClientWidth() - 0.02) * 1.05 * mx));
  EXPECT_EQ(View->ViewY(), Trunc((double(y) / View->ClientHeight() - 0.02) * 1.05 * my));
}

// ---------------------------------------------------------------------------------------------------
// Layers

namespace {
// Puts an image layer at the given place and size and returns its index, ready for mouse hits.
int32_t AddLayer(TDuvarEzView* v, int32_t x, int32_t y, int32_t w, int32_t h) {
  TIEBitmap bmp(w, h, ie24RGB);
  const int32_t i = v->LayersAddEx(ielkImage, x, y, w, h, &bmp, true, false, false, true);
  v->Update();
  // Layer hit tests read the boxes the last painting placed.
  v->Repaint();
  return i;
}
}  // namespace

TEST_F(ViewMouse, DraggingALayerMovesItAndReportsTheMove) {
  Picture(300, 300);
  const int32_t idx = AddLayer(View, 50, 50, 60, 40);
  View->SetMouseInteract(TIEMouseInteractItems{miMoveLayers});
  std::vector<TIELayerEvent> events;
  // The handler is set after the layer is added, so the list holds events of the gesture only.
  View->OnLayerNotify = [&](TObject*, int32_t, TIELayerEvent e) { events.push_back(e); };
  const QPoint a(View->XBmp2Scr(70), View->YBmp2Scr(60));
  Press(a);
  Move(a + QPoint(10, 5));
  // Offsets count from the press point, not from the previous move: the layer ends at 50 + 30 and
  // 50 + 20, not at the sum of both moves.
  Move(a + QPoint(30, 20));
  Release(a + QPoint(30, 20));
  EXPECT_EQ(View->Layers(idx)->PosX(), 80);
  EXPECT_EQ(View->Layers(idx)->PosY(), 70);
  // Two moves still make one begin event, and the moved event comes once, on completion, as the
  // last of all.
  EXPECT_EQ(std::count(events.begin(), events.end(), ielBeginMoving), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), ielMoved), 1);
  EXPECT_EQ(events.back(), ielMoved);
}

TEST_F(ViewMouse, ALayerMoveTakesOneMoveLayersSnapshotAndShowsThePositionWhileDragging) {
  Picture(300, 300);
  const int32_t idx = AddLayer(View, 50, 50, 60, 40);
  View->Proc()->SetAutoUndo(true);
  // Entries left from setting up the layer would upset the count of 1 below, so the list is
  // emptied after the layer is in place.
  View->Proc()->ClearAllUndo();
  View->SetMouseInteract(TIEMouseInteractItems{miMoveLayers});
  const QPoint a(View->XBmp2Scr(70), View->YBmp2Scr(60));
  Press(a);
  Move(a + QPoint(10, 5));
  Move(a + QPoint(30, 20));
  // The hint shows where the layer would land and must be read before the release, which clears
  // it.
  EXPECT_EQ(View->fInteractionHint, u"X=80 Y=70");
  EXPECT_EQ(View->fInteractionHintMinText, u"X=000 Y=000");
  Release(a + QPoint(30, 20));
  EXPECT_TRUE(View->fInteractionHint.empty());
  ASSERT_EQ(View->Proc()->UndoCount(), 1);
  EXPECT_EQ(View->Proc()->UndoCaptions(0), u"Move Layers");
  TIEUndoSource src;
  int32_t op = 0;
  View->Proc()->GetUndoInfo(0, src, op);
  EXPECT_EQ(src, ieuLayer);
  EXPECT_EQ(op, 119);
  EXPECT_EQ(View->Layers(idx)->PosX(), 80);
}

TEST_F(ViewMouse, DelayZoomFilterDrawsUnfilteredWhileTheButtonIsDown) {
  View->SetScrollBars(ssNone);
  LoadStripes(1000, 1000);
  View->SetZoomFilter(rfLanczos3);
  View->SetZoom(25);
  View->SetDelayZoomFilter(true);
  View->SetMouseInteract(TIEMouseInteractItems{miSelect});
  const QPoint p(250, 250);
  // Pressing without moving is enough to switch the filter off. The sampled point lies away from
  // the press, so no selection drawing touches it.
  Press(QPoint(20, 20));
  View->Update();
  const QRgb fast = Grab().pixel(p);
  // At 25 % the Lanczos filter blends neighbouring stripes into greys. A pixel that is pure black
  // or white therefore shows that the filter was skipped; after the release a middle value shows
  // it is back.
  EXPECT_TRUE(fast == qRgb(0, 0, 0) || fast == qRgb(255, 255, 255));
  Release(QPoint(20, 20));
  const QRgb filtered = Grab().pixel(p);
  EXPECT_GT(qRed(filtered), 40);
  EXPECT_LT(qRed(filtered), 215);
}

TEST_F(ViewMouse, ALockedLayerBecomesCurrentButDoesNotMove) {
  Picture(300, 300);
  const int32_t idx = AddLayer(View, 50, 50, 60, 40);
  View->Layers(idx)->SetLocked(true);
  // Layer 0 is made current first, so that the later check proves the press itself picked the
  // locked layer.
  View->SetLayersCurrent(0);
  View->SetMouseInteract(TIEMouseInteractItems{miMoveLayers});
  const QPoint a(View->XBmp2Scr(70), View->YBmp2Scr(60));
  Press(a);
  EXPECT_EQ(View->LayersCurrent(), idx);
  // 1790 is the cursor that the hover test expects inside a selection, where a drag moves it; a
  // locked layer must not promise that.
  EXPECT_NE(View->Cursor(), 1790);
  Move(a + QPoint(30, 20));
  Release(a + QPoint(30, 20));
  EXPECT_EQ(View->Layers(idx)->PosX(), 50);
}

TEST_F(ViewMouse, ShiftClickDeselectsASelectedLayerAndItsMask) {
  Picture(300, 300);
  const int32_t idx = AddLayer(View, 50, 50, 60, 40);
  const int32_t mask = AddLayer(View, 50, 50, 60, 40);
  // The mask sits directly above its image at the same place. The flags are written to the fields
  // directly, which sets up the selected pair without going through a gesture.
  View->Layers(mask)->fIsMask = true;
  View->Layers(idx)->fSelected = true;
  View->Layers(mask)->fSelected = true;
  // With the mask hidden, the click falls through to the image layer; the mask must then be
  // deselected along with it.
  View->Layers(mask)->SetVisible(false);
  View->SetMouseInteract(TIEMouseInteractItems{miMoveLayers});
  Click(QPoint(View->XBmp2Scr(70), View->YBmp2Scr(60)), Qt::ShiftModifier);
  EXPECT_FALSE(View->Layers(idx)->fSelected);
  EXPECT_FALSE(View->Layers(mask)->fSelected);
  EXPECT_EQ(View->Layers(idx)->PosX(), 50);
}

TEST_F(ViewMouse, ShiftRotationSnapsToTheRotateStep) {
  Picture(300, 300);
  const int32_t idx = AddLayer(View, 100, 100, 60, 40);
  View->SetMouseInteract(TIEMouseInteractItems{miRotateLayers});
  const QPoint a(View->XBmp2Scr(40), View->YBmp2Scr(40));
  Press(a, Qt::ShiftModifier);
  std::vector<double> seen;
  for (int i = 1; i <= 20; ++i) {
    // The pointer slides left along one row. From the layer's centre (130, 120) it starts at (-90,
    // -80), about 41.6 degrees above the horizontal, and ends at (-350, -80), about 12.9. The turn
    // of some 28.8 degrees lies nearer to 45 than to 0, hence the final 45.
    Move(a + QPoint(-i * 13, 0), Qt::ShiftModifier);
    seen.push_back(View->Layers(idx)->Rotate());
  }
  Release(a + QPoint(-20 * 13, 0), Qt::ShiftModifier);
  for (double r : seen) EXPECT_EQ(std::fmod(r, 45.0), 0.0) << r;
  EXPECT_EQ(View->Layers(idx)->Rotate(), 45);
}

namespace {
// Centre of a layer's grip in widget coordinates. The rectangles are stored from index 0 while the
// grips count from 1, so g must lie in 1 to 9.
QPoint GripAt(TDuvarEzView* v, int32_t layer, TIEGrip g) {
  TRect r[9];
  v->CalcLayerGripCoords(layer, r);
  const TRect& k = r[g - 1];
  return QPoint((k.Left + k.Right) / 2, (k.Top + k.Bottom) / 2);
}
}  // namespace

struct TResizeCase {
  const char* Name;
  Qt::KeyboardModifiers Keys;
  int32_t Width, Height;
};
void PrintTo(const TResizeCase& c, std::ostream* os) { *os << c.Name; }
class ViewMouseLayerResize : public ViewMouse, public ::testing::WithParamInterface<TResizeCase> {};

// 60 x 40 dragged by its bottom-right grip 20 right and 10 down; Alt keeps 40 / 60 of the new width.
TEST_P(ViewMouseLayerResize, TheBottomRightGripFollowsThePointer) {
  Picture(300, 300);
  const int32_t idx = AddLayer(View, 50, 50, 60, 40);
  View->SetMouseInteract(TIEMouseInteractItems{miResizeLayers});
  std::vector<TIELayerEvent> events;
  View->OnLayerNotify = [&](TObject*, int32_t, TIELayerEvent e) { events.push_back(e); };
  const QPoint a = GripAt(View, idx, ieBottomRight);
  Press(a, GetParam().Keys);
  Move(a + QPoint(10, 5), GetParam().Keys);
  Move(a + QPoint(20, 10), GetParam().Keys);
  // The hint follows the size during the drag. With Alt the height comes from the new width: 80 *
  // 40 / 60 = 53.3, shown and stored as 53.
  EXPECT_EQ(View->fInteractionHint,
            UTF8ToString(std::to_string(GetParam().Width) + " x " + std::to_string(GetParam().Height)));
  Release(a + QPoint(20, 10), GetParam().Keys);
  EXPECT_EQ(View->Layers(idx)->Width(), GetParam().Width);
  EXPECT_EQ(View->Layers(idx)->Height(), GetParam().Height);
  EXPECT_EQ(View->Layers(idx)->PosX(), 50);
  EXPECT_EQ(events.front(), ielBeginResizing);
  EXPECT_EQ(events.back(), ielResized);
}
INSTANTIATE_TEST_SUITE_P(Keys, ViewMouseLayerResize,
                         ::testing::Values(TResizeCase{"Free", Qt::NoModifier, 80, 50},
                                           TResizeCase{"AltKeepsAspect", Qt::AltModifier, 80, 53}),
                         [](const auto& i) { return std::string(i.param.Name); });

// One resize of a turned layer. By is the pointer's way in screen pixels, while Width and Height
// are measured along the layer's own axes.
struct TRotatedResizeCase {
  const char* Name;
  TIEGrip Grip;
  Qt::KeyboardModifiers Keys;
  QPoint By;
  int32_t Width, Height;
  // Index into RotatedDest, where 0 is the layer's top-left corner and 2 its bottom-right,
  // wherever the turn puts them on screen.
  int Anchor;  // the drawn corner that stays put
};
void PrintTo(const TRotatedResizeCase& c, std::ostream* os) { *os << c.Name; }
class ViewMouseRotatedResize : public ViewMouse, public ::testing::WithParamInterface<TRotatedResizeCase> {};

// 60 x 40 at (100, 100) turned by 90 degrees: its top edge runs upwards on screen, so dragging the
// bottom-right corner 10 right and 20 up makes it 80 wide and 50 high along its own axes.
TEST_P(ViewMouseRotatedResize, TheLayerGrowsAlongItsOwnAxesAndTheOppositeCornerStays) {
  const TRotatedResizeCase& c = GetParam();
  Picture(300, 300);
  const int32_t idx = AddLayer(View, 100, 100, 60, 40);
  View->Layers(idx)->SetRotate(90);
  View->SetMouseInteract(TIEMouseInteractItems{miResizeLayers});
  // The drawn corners and grips come from the last painting, so the turn must be painted before
  // they are read.
  View->Repaint();
  TPoint before[4];
  // The corners are copied because the repaint after the drag updates the drawing info they come
  // from.
  std::copy_n(View->Layers(idx)->DrawingInfo().RotatedDest, 4, before);
  EXPECT_EQ(before[2].X - before[0].X, 40);  // bottom-right lies right of and above top-left
  EXPECT_EQ(before[2].Y - before[0].Y, -60);
  std::vector<TIELayerEvent> events;
  View->OnLayerNotify = [&](TObject*, int32_t, TIELayerEvent e) { events.push_back(e); };
  const QPoint a = GripAt(View, idx, c.Grip);
  Press(a, c.Keys);
  Move(a + c.By / 2, c.Keys);
  Move(a + c.By, c.Keys);
  Release(a + c.By, c.Keys);
  TIELayer* l = View->Layers(idx);
  // A side grip sits between two drawn corners, which lie within a pixel of the exact turn.
  EXPECT_NEAR(l->Width(), c.Width, 1);
  EXPECT_NEAR(l->Height(), c.Height, 1);
  EXPECT_EQ(l->Rotate(), 90);
  View->Repaint();
  const TPoint* after = l->DrawingInfo().RotatedDest;
  EXPECT_EQ(after[c.Anchor].X, before[c.Anchor].X);
  EXPECT_EQ(after[c.Anchor].Y, before[c.Anchor].Y);
  // Only a free corner drag lands exactly under the pointer. Alt derives the height from the
  // width, and a side grip ignores one direction.
  if (c.Grip == ieBottomRight && c.Keys == Qt::NoModifier) {
    EXPECT_EQ(after[2].X, a.x() + c.By.x());
    EXPECT_EQ(after[2].Y, a.y() + c.By.y());
  }
  EXPECT_EQ(events.front(), ielBeginResizing);
  EXPECT_EQ(events.back(), ielResized);
}
// At 90 degrees, 20 up on screen adds 20 to the width and 10 right adds 10 to the height. For the
// top-left grip the signs turn round and corner 2 stays. The right side ignores the 7 across, the
// bottom side ignores the 4 down and takes 40 + 15 = 55.
INSTANTIATE_TEST_SUITE_P(
    Grips, ViewMouseRotatedResize,
    ::testing::Values(TRotatedResizeCase{"BottomRightCorner", ieBottomRight, Qt::NoModifier, QPoint(10, -20), 80, 50, 0},
                      TRotatedResizeCase{"BottomRightKeepingAspectWithAlt", ieBottomRight, Qt::AltModifier,
                                         QPoint(10, -20), 80, 53, 0},
                      TRotatedResizeCase{"TopLeftCorner", ieTopLeft, Qt::NoModifier, QPoint(-10, 20), 80, 50, 2},
                      TRotatedResizeCase{"RightSideOnlyWidens", ieRightSide, Qt::NoModifier, QPoint(7, -20), 80, 40, 0},
                      TRotatedResizeCase{"BottomSideOnlyHeightens", ieBottomSide, Qt::NoModifier, QPoint(15, 4), 60,
                                         55, 0}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ViewMouse, AGripPressWithAutoFixRotationBakesTheRotationFirst) {
  Picture(300, 300);
  const int32_t idx = AddLayer(View, 100, 100, 60, 40);
  View->Layers(idx)->SetRotate(90);
  View->SetLayerOptions(View->LayerOptions() + TIELayerOptionsSet{loAutoFixRotation});
  View->SetMouseInteract(TIEMouseInteractItems{miResizeLayers});
  View->Repaint();
  const QPoint a = GripAt(View, idx, ieTopLeft);
  Press(a);
  // The press alone does the baking: before any move the angle is 0 and the 60 x 40 layer has
  // become 40 x 60.
  EXPECT_EQ(View->Layers(idx)->Rotate(), 0);
  EXPECT_EQ(View->Layers(idx)->Width(), 40);
  EXPECT_EQ(View->Layers(idx)->Height(), 60);
  Release(a);
}

TEST_F(ViewMouse, DraggingTheRotationCentreMovesItWithinTheLayer) {
  Picture(300, 300);
  const int32_t idx = AddLayer(View, 100, 100, 60, 40);
  View->SetMouseInteract(TIEMouseInteractItems{miRotateLayers});
  View->Repaint();
  const QPoint c = GripAt(View, idx, ieRotationCenter);
  Press(c);
  Move(c + QPoint(15, 10));
  // The centre is kept as a fraction of the layer's size, starting at the middle: 0.5 + 15 / 60
  // and 0.5 + 10 / 40 are both 0.75. The hint shows the same place in pixels from the layer's
  // corner, 45 and 30.
  EXPECT_DOUBLE_EQ(View->Layers(idx)->RotateCenterX(), 0.75);
  EXPECT_DOUBLE_EQ(View->Layers(idx)->RotateCenterY(), 0.75);
  EXPECT_EQ(View->fInteractionHint, u"X=45 Y=30");
  Release(c + QPoint(15, 10));
  EXPECT_EQ(View->Layers(idx)->Rotate(), 0);
  EXPECT_EQ(View->Layers(idx)->PosX(), 100);
}

TEST_F(ViewMouse, HoveringAroundARotatableLayerShowsTheQuadrantsRotationCursor) {
  Picture(300, 300);
  AddLayer(View, 100, 100, 60, 40);
  View->SetMouseInteract(TIEMouseInteractItems{miRotateLayers});
  // The middle of the layer. Offsets of 60 and 40 are twice its half-sizes, so each hover point
  // lies clearly outside, in one quadrant; over the layer itself the ordinary cursor returns.
  const QPoint c(View->XBmp2Scr(130), View->YBmp2Scr(120));
  Move(c + QPoint(-60, -40), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1814);
  Move(c + QPoint(-60, 40), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1811);
  Move(c + QPoint(60, -40), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1812);
  Move(c + QPoint(60, 40), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1813);
  Move(c, Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1785);
}

TEST_F(ViewMouse, HoveringOverGripsAndInsideShowsTheirCursors) {
  Picture(200, 200);
  View->SetMouseInteract(TIEMouseInteractItems{miSelect});
  Drag(Scr(20, 20), Scr(80, 60));
  // No button is held in these moves, so they only test what lies under the pointer: two corners,
  // the top and left sides, the inside, and then a place clear of the selection.
  Move(Scr(20, 20), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1786);
  Move(Scr(80, 20), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1788);
  Move(Scr(50, 20), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1787);
  Move(Scr(20, 40), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1789);
  Move(Scr(50, 40), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1790);
  Move(Scr(150, 150), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1785);
}

TEST(ViewLayersProgrammatic, RepositionSkipsLockedLayersAndSizingKeepsOnePixel) {
  TDuvarEzView v;
  v.IEBitmap()->Allocate(100, 100, ie24RGB);
  TIEBitmap bmp(10, 10, ie24RGB);
  const int32_t a = v.LayersAddEx(ielkImage, 5, 5, 10, 10, &bmp, true, false, false, true);
  v.LayersRepositionAll(3, 4, false, false);
  EXPECT_EQ(v.Layers(a)->PosX(), 8);
  EXPECT_EQ(v.Layers(0)->PosX(), 0);  // layer 0 is locked
  // With the last argument true the offset goes to the size instead of the position: 10 - 50 would
  // be negative, so the width stops at 1 and the layer stays at column 8.
  v.LayersRepositionAll(-50, 0, false, true);
  EXPECT_EQ(v.Layers(a)->Width(), 1);
  v.LayersSizeAll(2, 2, false, false, true);
  EXPECT_EQ(v.Layers(a)->PosX(), 8);  // a width of 1 keeps its place
  EXPECT_EQ(v.Layers(a)->Height(), 20);
}

TEST(ViewLayersProgrammatic, RotatingWithFixBakesTheTurnIntoThePixels) {
  TDuvarEzView v;
  v.IEBitmap()->Allocate(400, 400, ie24RGB);
  TIEBitmap bmp(100, 50, ie24RGB);
  const int32_t a = v.LayersAddEx(ielkImage, 10, 20, 100, 50, &bmp, true, false, false, true);
  v.LayersRotateAll(90, false, false);
  EXPECT_EQ(v.Layers(a)->Rotate(), 90);
  // Without the fix only the angle changes and the layer keeps its unturned width.
  EXPECT_EQ(v.Layers(a)->Width(), 100);
  // The angle is added to the present one, so 0 keeps the 90 degrees and the fix turns the pixels
  // by them. The sides swap to 50 x 100 and the angle returns to 0.
  v.LayersRotateAll(0, false, true);
  EXPECT_EQ(v.Layers(a)->Rotate(), 0);
  EXPECT_EQ(v.Layers(a)->Width(), 50);
  EXPECT_EQ(v.Layers(a)->Height(), 100);
}

TEST(ViewLayersProgrammatic, SizingWithFixResamplesThePixelsAndKeepsTheCentre) {
  TDuvarEzView v;
  v.IEBitmap()->Allocate(400, 400, ie24RGB);
  TIEBitmap bmp(100, 50, ie24RGB);
  const int32_t a = v.LayersAddEx(ielkImage, 100, 100, 100, 50, &bmp, true, false, false, true);
  v.LayersSizeAll(2, 0.5, false, true, false);
  auto* l = static_cast<TIEImageLayer*>(v.Layers(a));
  EXPECT_EQ(l->fBitmap->Width(), 200);
  EXPECT_EQ(l->fBitmap->Height(), 25);
  EXPECT_EQ(l->WidthD(), 0);
  // The centre stays while the size goes from 100 x 50 to 200 x 25: 100 - 100 / 2 = 50 across, and
  // 100 + 25 / 2 = 112.5 down, which is cut to 112.
  EXPECT_EQ(l->PosX(), 50);
  EXPECT_EQ(l->PosY(), 112);
}
