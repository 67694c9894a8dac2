// The crop tool and the create-layer tool on the shown view, driven with real Qt mouse and key events.
#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>
#include <vector>

#include "imaging/view/ieinteractions.h"
#include "view_control_util.h"

namespace {

// The tests name points in bitmap pixels and let Scr turn them into view positions, so the
// expected polygon corners and layer boxes can be written as plain bitmap numbers.
class ViewInteractions : public ViewControlTest {
 protected:
  void SetUp() override {
    ViewControlTest::SetUp();
    // A 200 x 200 picture whose pixel (x, y) is (x, y, 0), centred at 100 %.
    TIEBitmap* b = View->IEBitmap();
    b->Allocate(200, 200, ie24RGB);
    // Each pixel stores its own coordinates, so a pixel read after a crop tells where it came
    // from. TRGB takes blue first, hence x goes last to end up in r. 199 is the highest value and
    // fits a uint8_t.
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 200; ++x) b->SetPixels_ie24RGB(x, y, TRGB{0, uint8_t(y), uint8_t(x)});
    View->Update();
  }
  // The mapping is the view's at the moment of the call: a point taken before a zoom must be asked
  // for again afterwards.
  QPoint Scr(int32_t bx, int32_t by) { return QPoint(View->XBmp2Scr(bx), View->YBmp2Scr(by)); }
  TIECropToolInteraction* Crop() { return View->CropToolInteraction(); }
};

}  // namespace

TEST_F(ViewInteractions, TheViewOwnsACropToolThenACreateLayerToolEnabledByMouseInteract) {
  // An assertion that stops the test, because the next two lines index entries 0 and 1.
  ASSERT_EQ(View->UserInteractions().size(), 2u);
  EXPECT_NE(dynamic_cast<TIECropToolInteraction*>(View->UserInteractions()[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<TIECreateLayerInteraction*>(View->UserInteractions()[1].get()), nullptr);
  EXPECT_FALSE(Crop()->Enabled());
  View->SetMouseInteract({miCreateTextLayers});
  EXPECT_TRUE(View->CreateLayerInteraction()->Enabled());
  EXPECT_EQ(View->CreateLayerInteraction()->LayerKind, ielkText);
  // The new set replaces the old one: the crop tool comes on and the create-layer tool, not named
  // any more, goes off.
  View->SetMouseInteract({miCropTool});
  EXPECT_TRUE(Crop()->Enabled());
  EXPECT_FALSE(View->CreateLayerInteraction()->Enabled());
}

TEST_F(ViewInteractions, ACreateRectangleOfFourPixelsMakesNothingAndOneOfFiveMakesALayer) {
  View->SetMouseInteract({miCreateShapeLayers});
  int newLayers = 0;
  // Starts as a kind the test does not expect, so that ielkShape below can come from the callback
  // alone.
  TIELayerKind kind = ielkImage;
  View->OnNewLayer = [&](TObject*, int32_t, TIELayerKind k) {
    ++newLayers;
    kind = k;
  };
  std::vector<TIELayerEvent> events;
  View->OnLayerNotify = [&](TObject*, int32_t, TIELayerEvent e) { events.push_back(e); };
  // 4 wide but 40 high: one side that is too short is enough to refuse the rectangle.
  Drag(Scr(20, 20), Scr(24, 60));
  EXPECT_EQ(View->LayersCount(), 1);
  EXPECT_EQ(newLayers, 0);
  EXPECT_FALSE(View->CreateLayerInteraction()->Creating());

  // 35 - 30 = 5 and 45 - 40 = 5, the smallest box this test expects to become a layer.
  Drag(Scr(30, 40), Scr(35, 45));
  ASSERT_EQ(View->LayersCount(), 2);
  EXPECT_EQ(newLayers, 1);
  EXPECT_EQ(kind, ielkShape);
  EXPECT_NE(std::find(events.begin(), events.end(), ielCreated), events.end());
  TIELayer* l = View->Layers(1);
  EXPECT_EQ(l->Kind(), ielkShape);
  EXPECT_EQ(l->PosX(), 30);
  EXPECT_EQ(l->PosY(), 40);
  EXPECT_EQ(l->Width(), 5);
  EXPECT_EQ(l->Height(), 5);
}

TEST_F(ViewInteractions, APressOnALayerMovesItWhenLayersMayMove) {
  View->LayersAddEx(ielkShape, 50, 50, 40, 40, nullptr, true, false, false, true);
  View->SetMouseInteract({miMoveLayers, miCreateShapeLayers});
  // Layer boxes on the screen are known once painted.
  Widget->repaint();
  // Reading the set back separates a flag the view did not keep from a drag that failed.
  ASSERT_TRUE(View->MouseInteract().Contains(miMoveLayers));
  // The press lands inside the shape, which covers 50 to 90 both ways. The drag is (10, 15), so
  // the position goes from (50, 50) to (60, 65).
  Drag(Scr(60, 60), Scr(70, 75));
  // The create-layer tool is on as well; still two layers means the press on the shape did not
  // also start a new one.
  EXPECT_EQ(View->LayersCount(), 2);
  EXPECT_EQ(View->Layers(1)->PosX(), 60);
  EXPECT_EQ(View->Layers(1)->PosY(), 65);
}

TEST_F(ViewInteractions, EnterCropsToTheDraggedRectangle) {
  View->SetMouseInteract({miCropTool});
  Drag(Scr(20, 30), Scr(120, 110));
  ASSERT_TRUE(Crop()->Selected());
  // Corner 0 is the top left and corner 2 the bottom right, in bitmap pixels whatever the view
  // shows.
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[0].X, 20);
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[0].Y, 30);
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[2].X, 120);
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[2].Y, 110);
  QTest::keyClick(Widget, Qt::Key_Return);
  EXPECT_EQ(Crop()->State(), iectisUNSELECTED);
  TIEBitmap* b = View->IEBitmap();
  // Both corners are inside the crop.
  EXPECT_EQ(b->Width(), 101);
  // Rows 30 to 110 with both ends counted: 110 - 30 + 1 = 81. Columns 20 to 120 make 101 the same
  // way.
  EXPECT_EQ(b->Height(), 81);
  // The new origin must be the old pixel (20, 30), and the last pixel (100, 80) the old (120,
  // 110); together they catch a shift by one at either end.
  const TRGB p = b->GetPixels_ie24RGB(0, 0);
  EXPECT_EQ(p.r, 20);
  EXPECT_EQ(p.g, 30);
  const TRGB q = b->GetPixels_ie24RGB(100, 80);
  EXPECT_EQ(q.r, 120);
  EXPECT_EQ(q.g, 110);
}

TEST_F(ViewInteractions, EscapeRemovesTheCropRectangleAndKeepsThePicture) {
  View->SetMouseInteract({miCropTool});
  Drag(Scr(20, 30), Scr(120, 110));
  ASSERT_TRUE(Crop()->Selected());
  QTest::keyClick(Widget, Qt::Key_Escape);
  EXPECT_EQ(Crop()->State(), iectisUNSELECTED);
  // A crop would have left a width of 101.
  EXPECT_EQ(View->IEBitmap()->Width(), 200);
}

TEST_F(ViewInteractions, RotatingTheCropToolWithShiftTurnsInFifteenDegreeSteps) {
  View->SetMouseInteract({miCropTool});
  Drag(Scr(60, 60), Scr(140, 140));
  ASSERT_TRUE(Crop()->Selected());
  // The middle of the 60 to 140 rectangle, about which the pointer is turned.
  const QPoint c = Scr(100, 100);
  // 37 degrees lies between two steps of 15 and nearer to 30 than to 45, so snapping gives a value
  // clearly different from the free angle.
  const double a = 37 * 3.14159265358979 / 180;
  // Both points are 120 screen pixels from the centre, outside the crop rectangle, so the press
  // starts a rotation instead of a move or a resize. The second one rounds to (96, 72).
  const QPoint from = c + QPoint(120, 0), to = c + QPoint(int(std::lround(120 * std::cos(a))), int(std::lround(120 * std::sin(a))));
  Press(from, Qt::ShiftModifier);
  EXPECT_EQ(Crop()->State(), iectisROTATE);
  Move(to, Qt::ShiftModifier);
  // Screen y grows downwards, so the pointer turns clockwise, and the tool reports that as a
  // negative angle.
  EXPECT_DOUBLE_EQ(Crop()->Rotation(), -30);
  // The same point without Shift: the snap follows the modifier of each move, not that of the
  // press.
  Move(to);
  // The end point was rounded to whole pixels, so the real angle is atan(72 / 96), about 36.87
  // degrees; hence the tolerance.
  EXPECT_NEAR(Crop()->Rotation(), -37, 0.5);
  Release(to);
  EXPECT_TRUE(Crop()->Selected());
}

TEST_F(ViewInteractions, WithoutMovingTheCropToolNeitherMovesNorShowsTheMoveCursor) {
  View->SetMouseInteract({miCropTool});
  Drag(Scr(60, 60), Scr(140, 140));
  // A hover, with no button held, inside the rectangle.
  Move(Scr(100, 100), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(View->Cursor(), 1790);

  Crop()->Options.Exclude(iecoAllowMoving);
  // A new point, so that the pointer really moves after the option has been taken out.
  Move(Scr(101, 101), Qt::NoModifier, Qt::NoButton);
  EXPECT_NE(View->Cursor(), 1790);
  Drag(Scr(100, 100), Scr(120, 130));
  // The drag of (20, 30) starts inside the rectangle; had it moved, corner 0 would be at (80, 90).
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[0].X, 60);
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[0].Y, 60);
}

TEST_F(ViewInteractions, TheBottomRightGripResizesAndAnAspectLockKeepsTheRatio) {
  View->SetMouseInteract({miCropTool});
  Drag(Scr(60, 60), Scr(140, 100));
  // Starts exactly on corner 2, so it takes hold of the grip there: (140, 100) plus (20, 30) is
  // (160, 130), while the opposite corner stays.
  Drag(Scr(140, 100), Scr(160, 130));
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[2].X, 160);
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[2].Y, 130);
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[0].X, 60);

  // Drops the first rectangle, so that the next drag draws a new one under the lock instead of
  // working on the old one.
  Crop()->Cancel();
  Crop()->LockAspectRatio = 2;
  Drag(Scr(20, 20), Scr(120, 100));
  const TIE2DQuad& b = Crop()->BitmapPolygon;
  // The drag itself is 100 by 80, a ratio of 1.25, so a value near 2 can only come from the lock.
  EXPECT_NEAR((b[2].X - b[0].X) / (b[2].Y - b[0].Y), 2.0, 0.05);
}

TEST_F(ViewInteractions, SwitchingFromPerspectiveToRectangleTakesTheLargerOfOppositeValues) {
  View->SetMouseInteract({miCropTool});
  Crop()->SetBitmapPolygon(TRect(20, 20, 120, 100));
  Crop()->SetMode(iectmPERSPECTIVE);
  // In perspective mode a corner grip moves only its corner.
  Drag(Scr(120, 100), Scr(130, 110));
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[2].X, 130);
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[2].Y, 110);
  // Corner 1 is the top right; a rectangle would have taken it along to 130.
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[1].X, 120);
  // The corners are now (10, 25), (120, 20), (130, 110) and (20, 100), no longer a rectangle.
  Drag(Scr(20, 20), Scr(10, 25));
  Crop()->SetMode(iectmRECTANGLE);
  EXPECT_TRUE(Crop()->Selected());
  const TIE2DQuad& b = Crop()->BitmapPolygon;
  // The larger value wins, not the outer one: the left side goes to 20, inside the corner that was
  // dragged out to 10.
  EXPECT_DOUBLE_EQ(b[0].X, 20);   // max(10, 20)
  EXPECT_DOUBLE_EQ(b[0].Y, 25);   // max(25, 20)
  EXPECT_DOUBLE_EQ(b[2].X, 130);  // max(120, 130)
  EXPECT_DOUBLE_EQ(b[2].Y, 110);  // max(110, 100)
}

TEST_F(ViewInteractions, TheCropRectangleStaysOnTheBitmapWhenTheViewZooms) {
  View->SetMouseInteract({miCropTool});
  Drag(Scr(20, 30), Scr(120, 110));
  View->SetZoom(200);
  Widget->repaint();
  // The bitmap polygon keeps its numbers through the zoom, and the screen polygon must agree with
  // the view's new mapping.
  EXPECT_DOUBLE_EQ(Crop()->BitmapPolygon[0].X, 20);
  EXPECT_DOUBLE_EQ(Crop()->ScreenPolygon[0].X, View->XBmp2Scr(20));
  EXPECT_DOUBLE_EQ(Crop()->ScreenPolygon[2].Y, View->YBmp2Scr(110));
}

TEST_F(ViewInteractions, OnLayerMoveSizeSeesTheCreatingRectangleAndMayChangeIt) {
  View->SetMouseInteract({miCreateShapeLayers});
  int calls = 0;
  TObject* sender = nullptr;
  // The rectangle comes by reference, so what the handler writes is what the tool goes on with.
  View->OnLayerMoveSize = [&](TObject* s, int32_t layer, TIELayerEvent e, double& x, double& y, double& w, double& h) {
    ++calls;
    sender = s;
    // No layer exists yet while the rectangle is being drawn, so the index is -1.
    EXPECT_EQ(layer, -1);
    EXPECT_EQ(e, ielCreating);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    // Written on each call, so the layer ends at 50 by 20 although the drag covers 30 by 30.
    w = 50;
    h = 20;
  };
  Drag(Scr(30, 40), Scr(60, 70));
  EXPECT_GT(calls, 0);
  // The sender is the tool, not the view, unlike what a handler might expect from an event of the
  // view.
  EXPECT_EQ(sender, View->CreateLayerInteraction());
  ASSERT_EQ(View->LayersCount(), 2);
  EXPECT_EQ(View->Layers(1)->Width(), 50);
  EXPECT_EQ(View->Layers(1)->Height(), 20);
}
