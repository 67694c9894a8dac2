// The editing view as a control: creation, placement, zoom, scroll, coordinates, scroll bars and wheel,
// driven through a shown form on the offscreen platform.
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Streams.h"
#include "platform/system/Desktop.h"
#include "view_control_util.h"

// Drives the view at two levels. The plain tests build a TDuvarEzView on the stack without a
// window and check its layers, bitmap, mouse item set, callbacks and messages. The ViewControlTest
// cases work on the fixture's View and Widget, load a picture, set zoom or scroll, and then
// compare coordinates, grabbed pixels or scroll bar values. Expected numbers there rest on a 500 x
// 500 client area, so many of them turn the scroll bars off before loading. Handlers record into
// local variables, and posted messages, smooth steps and delayed filtering show results only after
// the Qt event loop has run.
TEST(ViewControlCreation, ANewViewIsEmptyAtFullSizeWithOneLockedImageLayerWithoutBox) {
  TDuvarEzView view;
  EXPECT_TRUE(view.IsEmpty());
  EXPECT_TRUE(view.IsEmpty2());
  EXPECT_EQ(view.Zoom(), 100.0);
  ASSERT_EQ(view.LayersCount(), 1);
  TIELayer* l = view.Layers(0);
  EXPECT_EQ(l->Kind(), ielkImage);
  EXPECT_TRUE(l->Locked());
  EXPECT_FALSE(l->VisibleBox());
  EXPECT_EQ(view.Width(), 105);
  EXPECT_EQ(view.Height(), 105);
  EXPECT_TRUE(view.LegacyBitmap());
  EXPECT_FALSE(view.Modified());
}

TEST(ViewControlCreation, AnImageSetOnLayerZeroMakesTheViewNonEmpty) {
  TDuvarEzView view;
  view.IEBitmap()->Allocate(30, 20, ie24RGB);
  view.Update();
  view.ImageChange();
  EXPECT_FALSE(view.IsEmpty());
  EXPECT_FALSE(view.IsEmpty2());
  EXPECT_TRUE(view.Modified());
}

TEST(ViewControlCreation, ABlankedViewIsEmpty) {
  TDuvarEzView view;
  view.Blank();
  EXPECT_TRUE(view.IsEmpty());
  EXPECT_TRUE(view.IsEmpty2());
  // A blanked view still owns a bitmap one pixel wide, so emptiness cannot be judged by a missing
  // bitmap or a zero width.
  EXPECT_EQ(view.IEBitmap()->Width(), 1);
}

TEST(ViewControlCreation, AViewWithoutWindowWorksWithAFiftyPixelClientArea) {
  TDuvarEzView view;
  // Without a window the client area is a fixed 50 x 50 although the view itself measures 105.
  // Painting off screen makes the client width follow the view's own width.
  EXPECT_EQ(view.ClientWidth(), 50);
  EXPECT_EQ(view.ClientHeight(), 50);
  view.SetOffScreenPaint(true);
  EXPECT_EQ(view.ClientWidth(), 105);
}

TEST(ViewControlCreation, UnlockingWithoutALockKeepsTheCountAtZeroAndUpdates) {
  TDuvarEzView view;
  view.LockUpdate();
  view.IEBitmap()->Allocate(20, 10, ie24RGB);
  // This releases the lock but runs no update, so the layer rectangle still has width 0 although
  // the bitmap is already 20 wide.
  view.UnLockUpdateEx();
  EXPECT_EQ(view.fLayersRect.width, 0);  // no update yet
  // The count is already zero here. The call must leave it at zero and still update, which is what
  // brings the width to 20.
  view.UnLockUpdate();
  EXPECT_EQ(view.LockUpdateCount(), 0);
  EXPECT_EQ(view.fLayersRect.width, 20);
}

// Both unlock calls return the number of locks left. Two locks give 1, then 0, and one more unlock
// stays at 0 instead of turning negative, which would swallow a later lock.
TEST(ViewControlCreation, PaintLocksNeverGoBelowZero) {
  TDuvarEzView view;
  EXPECT_EQ(view.UnLockPaint(), 0);
  view.LockPaint();
  view.LockPaint();
  EXPECT_EQ(view.NPUnLockPaint(), 1);
  EXPECT_EQ(view.UnLockPaint(), 0);
  EXPECT_EQ(view.NPUnLockPaint(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Mouse interaction

struct InteractCase {
  // Becomes the last part of the generated test name, so it must be unique in the table and hold
  // only characters GoogleTest accepts there.
  const char* Name;
  // Set first, so that New is judged as a change from a known state: which item gives way can
  // depend on what was already there.
  TIEMouseInteractItems Old;
  TIEMouseInteractItems New;
  TIEMouseInteractItems Expected;
};

class ViewMouseInteract : public ::testing::TestWithParam<InteractCase> {};

TEST_P(ViewMouseInteract, KeepsTheSetConsistent) {
  const InteractCase& c = GetParam();
  TDuvarEzView view;
  view.SetMouseInteract(c.Old);
  view.SetMouseInteract(c.New);
  // Comparing the bits checks the whole set at once, so an item left over fails just as a missing
  // one does.
  EXPECT_EQ(view.MouseInteract().ToBits(), c.Expected.ToBits());
}

// Each row names two sets applied in turn and the set that must remain. For example, with zoom and
// scroll active, asking for zoom, scroll and select leaves zoom and select, because the newly
// added select pushes scroll out.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewMouseInteract,
    ::testing::Values(
        InteractCase{"ZoomAndScrollFromEmptyKeepBoth", {}, {miZoom, miScroll}, {miZoom, miScroll}},
        InteractCase{"SelectAddedToZoomAndScrollReplacesScroll", {miZoom, miScroll}, {miZoom, miScroll, miSelect},
                     {miZoom, miSelect}},
        InteractCase{"MagicWandAddedToZoomStandsAlone", {miZoom}, {miZoom, miSelectMagicWand}, {miSelectMagicWand}},
        InteractCase{"PolygonAndLassoTogetherEndAsLasso", {}, {miSelectPolygon, miSelectLasso}, {miSelectLasso}},
        InteractCase{"RotateWithMoveAndResizeDropsResize", {}, {miMoveLayers, miResizeLayers, miRotateLayers},
                     {miMoveLayers, miRotateLayers}},
        InteractCase{"CropToolDropsScrollAndLayerEditing", {}, {miCropTool, miScroll, miMoveLayers},
                     {miScroll}}),
    [](const ::testing::TestParamInfo<InteractCase>& i) { return std::string(i.param.Name); });

TEST(ViewMouseInteractTools, CreationItemsEnableTheCreateLayerToolWithTheirKind) {
  TDuvarEzView view;
  view.SetMouseInteract({miCreateTextLayers});
  EXPECT_TRUE(view.CreateLayersEnabled());
  EXPECT_EQ(view.CreateLayersKind(), ielkText);
  // The same view is reused on purpose: choosing another tool must also switch layer creation off
  // again.
  view.SetMouseInteract({miCropTool});
  EXPECT_FALSE(view.CreateLayersEnabled());
  EXPECT_TRUE(view.CropToolEnabled());
}

// Leaving or keeping the rotation tool bakes what the options ask for into a turned layer: a 40 x 30 red
// picture turned by 30 degrees at (40, 50), whose outer 10 columns and rows are transparent.
struct RotationToolCase {
  const char* Name;
  TIELayerOptionsSet Options;
  // The pair describes a transition. The rotation tool is kept when both hold miRotateLayers, left
  // when only Before has it, and entered when only After has it.
  TIEMouseInteractItems Before, After;
  int32_t Width, Height;  // of the bitmap afterwards
  // Angle the layer must report afterwards. It is 0 once the turn has been worked into the pixels,
  // and 30 while it is still only a layer property.
  double Rotate;
};

class ViewMouseInteractRotation : public ::testing::TestWithParam<RotationToolCase> {};

TEST_P(ViewMouseInteractRotation, FixesBordersOrRotationsAsTheOptionsSay) {
  const RotationToolCase& c = GetParam();
  TDuvarEzView view;
  view.IEBitmap()->Allocate(200, 200, ie24RGB);
  view.Update();
  const int32_t idx = view.LayersAddEx(ielkImage, 40, 50, 40, 30, nullptr, true, false, false, false);
  TIELayer* l = view.GetLayer(idx);
  TIEBitmap* b = l->GetBitmap();
  b->Fill(static_cast<double>(clRed));
  // Everything is made transparent first, then a block of 20 x 10 pixels, columns 10 to 29 and
  // rows 10 to 19, is made opaque. Trimming must therefore give exactly 20 x 10.
  b->AlphaChannel()->Fill(0);
  for (int32_t y = 10; y < 20; ++y)
    for (int32_t x = 10; x < 30; ++x) b->AlphaChannel()->SetPixels_ie8(x, y, 255);
  // The alpha values were written pixel by pixel, so the flag for a fully opaque channel is
  // cleared by hand.
  b->AlphaChannel()->SetFull(false);
  l->SetWidth(0);
  l->SetHeight(0);
  l->SetRotate(30);
  // Options and angle must be in place before the tool changes, because the second
  // SetMouseInteract call is the one expected to trim or bake.
  view.SetLayerOptions(c.Options);
  view.SetMouseInteract(c.Before);
  view.SetMouseInteract(c.After);
  // The pointer was fetched before the tool change and is still read here, so the layer has to
  // keep the same bitmap object and alter it in place.
  EXPECT_EQ(b->Width(), c.Width);
  EXPECT_EQ(b->Height(), c.Height);
  EXPECT_EQ(l->Rotate(), c.Rotate);
  if (c.Rotate != 0) {  // a trimmed border keeps the place
    EXPECT_EQ(l->PosX(), 40);
    EXPECT_EQ(l->PosY(), 50);
  }
}

// The 22 x 18 of the baked case fits the opaque 20 x 10 block, not the whole layer. Turned by 30
// degrees the block spans 20 * 0.866 + 10 * 0.5 = 22.3 by 20 * 0.5 + 10 * 0.866 = 18.7, cut to
// whole pixels, while the full 40 x 30 would need about 50 x 46. Entering the tool changes
// nothing, even with the border option set.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewMouseInteractRotation,
    ::testing::Values(
        RotationToolCase{"StayingTrimsTheBorders", {loAutoFixBorders}, {miRotateLayers}, {miRotateLayers, miZoom},
                         20, 10, 30},
        RotationToolCase{"StayingWithoutTheOptionKeepsThem", {}, {miRotateLayers}, {miRotateLayers, miZoom}, 40, 30,
                         30},
        RotationToolCase{"EnteringKeepsThem", {loAutoFixBorders}, {miZoom}, {miRotateLayers, miZoom}, 40, 30, 30},
        RotationToolCase{"LeavingBakesTheTurn", {loAutoFixRotation}, {miRotateLayers}, {miZoom}, 22, 18, 0},
        RotationToolCase{"LeavingWithoutTheOptionKeepsTheTurn", {loAutoFixBorders}, {miRotateLayers}, {miZoom}, 40,
                         30, 30}),
    [](const ::testing::TestParamInfo<RotationToolCase>& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// Content, bitmap and messages

TEST(ViewControlContent, LegacyBitmapOffAndOnKeepsThePixelsAndTellsTheCallbacks) {
  TDuvarEzView view;
  TIEBitmap* b = view.IEBitmap();
  b->Allocate(4, 3, ie24RGB);
  // TRGB lists blue first, so {10, 20, 30} is the colour that reads back below as RGB(30, 20, 10).
  // An off-centre pixel also shows up a flipped or shifted copy.
  b->SetPixels_ie24RGB(2, 1, TRGB{10, 20, 30});
  int calls = 0;
  view.RegisterBitmapChangeEvent([&](TObject*, bool Destroying) { calls += Destroying ? 0 : 1; });
  view.SetLegacyBitmap(false);
  EXPECT_EQ(view.Bitmap(), nullptr);
  // With the legacy bitmap off there is no platform bitmap to hand out, and the pixels are held in
  // ieFile storage instead.
  EXPECT_EQ(view.IEBitmap()->Location(), ieFile);
  view.SetLegacyBitmap(true);
  ASSERT_NE(view.Bitmap(), nullptr);
  EXPECT_EQ(view.Bitmap()->Width(), 4);
  EXPECT_EQ(view.Bitmap()->GetPixelColor(2, 1), RGB(30, 20, 10));
  // One call for switching off and one for switching on.
  EXPECT_EQ(calls, 2);
}

TEST(ViewControlContent, DestroyingTheViewTellsEveryCallbackOnce) {
  int destroying = 0;
  {
    // The inner block ends the view's life before the check, while the counter outside it is still
    // there for the callbacks to write to.
    TDuvarEzView view;
    view.RegisterBitmapChangeEvent([&](TObject*, bool d) { destroying += d ? 1 : 0; });
    view.RegisterBitmapChangeEvent([&](TObject*, bool d) { destroying += d ? 1 : 0; });
  }
  EXPECT_EQ(destroying, 2);
}

// The view and its callers hold the platform bitmap it shows: a load through the view's buffer puts the
// picture into that bitmap, which the view keeps showing.
TEST(ViewControlContent, ALoadIntoTheViewsBufferKeepsTheBitmapTheViewShows) {
  TIEBitmap pic;
  pic.Allocate(9, 7, ie24RGB);
  pic.Fill(0.0);
  pic.SetPixels_ie24RGB(4, 3, TRGB{10, 20, 30});
  // The picture goes through an in-memory PNG, so the load below takes the real decoding path and
  // not a plain bitmap copy.
  TMemoryStream png;
  ASSERT_TRUE(TDuvarEzIO(&pic).SaveToStream(png, ioPNG));
  TDuvarEzView view;
  // Size and pixel format differ from the PNG on purpose: the load has to reshape the existing
  // bitmap, which is when replacing it would be tempting.
  view.IEBitmap()->Allocate(4, 3, ie8g);
  view.Update();
  TBitmap* shown = view.Bitmap();
  ASSERT_NE(shown, nullptr);
  TDuvarEzIO io(view.IEBitmap());
  ASSERT_TRUE(io.LoadFromBuffer(png.Memory(), png.Size()));
  // These must be fatal checks, since the pointer taken before the load is dereferenced right
  // after them.
  ASSERT_EQ(view.IEBitmap()->VclBitmap(), shown);
  ASSERT_EQ(view.Bitmap(), shown);
  EXPECT_EQ(shown->Width(), 9);
  EXPECT_EQ(shown->GetPixelColor(4, 3), RGB(30, 20, 10));
}

TEST(ViewControlContent, AssignCopiesEveryLayerWithItsKindAndFiresOneImageChange) {
  TDuvarEzView src, dst;
  src.LayersAddEx(ielkShape, 5, 6, 30, 20, nullptr, false, false, false, false);
  src.LayersAddEx(ielkText, 7, 8, 40, 10, nullptr, false, false, false, false);
  int changes = 0;
  dst.OnImageChange = [&](TObject*) { ++changes; };
  dst.Assign(&src);
  // The image layer each view starts with, plus the two added to the source. The added ones
  // therefore sit at index 1 and 2.
  ASSERT_EQ(dst.LayersCount(), 3);
  EXPECT_EQ(dst.Layers(1)->Kind(), ielkShape);
  EXPECT_EQ(dst.Layers(2)->Kind(), ielkText);
  EXPECT_EQ(dst.Layers(1)->PosX(), 5);
  EXPECT_EQ(dst.Layers(2)->Width(), 40);
  EXPECT_EQ(changes, 1);
}

TEST(ViewControlContent, SelectionMaskDepthAcceptsOnlyOneAndEight) {
  TDuvarEzView view;
  view.SetSelectionMaskDepth(4);
  // A depth of 4 is ignored, and the starting depth of 1 stays.
  EXPECT_EQ(view.SelectionMaskDepth(), 1);
  // Fakes an existing selection, so the change of depth has something to drop. The mask is then
  // expected at 8 bits with full intensity.
  view.fSel = true;
  view.SetSelectionMaskDepth(8);
  EXPECT_FALSE(view.Selected());
  EXPECT_EQ(view.SelectionIntensity(), 255);
  EXPECT_EQ(view.fSelectionMask->BitsPerPixel(), 8);
}

TEST(ViewControlMessages, APostedProgressReachesOnProgressAndIsDroppedOnceTheViewIsGone) {
  std::vector<int> seen;
  {
    TDuvarEzView view;
    view.SetOnProgress([&](TObject*, int per) { seen.push_back(per); });
    view.PostMessage(IEM_PROGRESS, 40, 0);
    QApplication::processEvents();
    // This one is still queued when the view is destroyed. The processEvents call after the block
    // must discard it and not deliver it to a dead object, so only 40 is recorded.
    view.PostMessage(IEM_PROGRESS, 70, 0);
  }
  QApplication::processEvents();
  EXPECT_EQ(seen, std::vector<int>{40});
}

TEST(ViewControlMessages, ProgressSetOnTheViewServesItsProcessingObject) {
  TDuvarEzView view;
  int per = -1;
  view.SetOnProgress([&](TObject*, int p) { per = p; });
  TDuvarEzProc* proc = view.Proc();
  // The handler was given to the view alone. The processing object must carry one as well, and
  // calling it has to reach the same code.
  ASSERT_TRUE(static_cast<bool>(proc->OnProgress));
  proc->OnProgress(proc, 33);
  EXPECT_EQ(per, 33);
}

TEST(ViewControlTimers, PlayingASingleFrameImageStartsNoTimer) {
  TDuvarEzView view;
  view.SetPlaying(true);
  // The playing state is remembered even though there is no second frame to advance to.
  EXPECT_TRUE(view.Playing());
  EXPECT_FALSE(view.PlayTimerRunning());
}

// ---------------------------------------------------------------------------------------------------
// Placement, zoom and coordinates in a shown form

TEST_F(ViewControlTest, AWidePictureAtAQuarterIsCentredAndPaintedExactlyThere) {
  LoadPicture(1000, 500, clRed);
  View->SetZoom(25);
  // A quarter of 1000 x 500 is 250 x 125. Centring in 500 x 500 leaves (500 - 250) / 2 = 125 on
  // the left and (500 - 125) / 2 = 187.5, cut to 187, on top.
  EXPECT_EQ(View->ExtentX(), 250);
  EXPECT_EQ(View->ExtentY(), 125);
  EXPECT_EQ(View->OffsetX(), 125);
  EXPECT_EQ(View->OffsetY(), 187);
  // Starting at -1 proves that the call writes the zeros itself.
  int32_t mx = -1, my = -1;
  View->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
  const QImage g = Grab();
  ASSERT_EQ(g.width(), 500);
  const QRgb red = qRgb(255, 0, 0), bg = Rgb(clBtnFace);
  EXPECT_EQ(g.pixel(125, 187), red);
  // Last painted pixel: 125 + 250 - 1 = 374 and 187 + 125 - 1 = 311. The four checks after it look
  // one pixel beyond each edge, so an error of one in position or size fails.
  EXPECT_EQ(g.pixel(374, 311), red);
  EXPECT_EQ(g.pixel(124, 187), bg);
  EXPECT_EQ(g.pixel(125, 186), bg);
  EXPECT_EQ(g.pixel(375, 311), bg);
  EXPECT_EQ(g.pixel(374, 312), bg);
}

TEST_F(ViewControlTest, AtThreeHundredPercentColumnsAreThreePixelBlocksFromAColumnBoundary) {
  View->SetScrollBars(ssNone);
  LoadStripes(1000, 500);
  View->SetZoom(300);
  View->SetViewX(100);  // inside column 33 (99..101): the view starts at its boundary
  const int32_t ox = View->OffsetX();
  const int32_t col = View->XScr2Bmp(ox + 0);
  EXPECT_EQ(col, 33);
  EXPECT_EQ(View->XScr2Bmp(ox + 1), col);
  EXPECT_EQ(View->XScr2Bmp(ox + 2), col);
  EXPECT_EQ(View->XScr2Bmp(ox + 3), col + 1);
  EXPECT_EQ(View->XBmp2Scr(col), ox);
  const QImage g = Grab();
  // Column 33 is white; 34 black: blocks of three.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(g.pixel(x, 10), qRgb(255, 255, 255)) << x;
  for (int x = 3; x < 6; ++x) EXPECT_EQ(g.pixel(x, 10), qRgb(0, 0, 0)) << x;
}

TEST_F(ViewControlTest, SetZoomKeepsTheMiddlePointWithinAPixel) {
  View->SetScrollBars(ssNone);
  LoadStripes(1000, 800);
  View->SetViewXY(130, 70);
  // 250 is the middle of the 500-pixel client area. The bitmap point there has to be read before
  // the zoom changes the mapping.
  const int32_t bx = View->XScr2Bmp(250), by = View->YScr2Bmp(250);
  View->SetZoom(200);
  // One pixel of tolerance covers the rounding of the view origin and of the screen to bitmap
  // conversion.
  EXPECT_LE(std::abs(View->XScr2Bmp(250) - bx), 1);
  EXPECT_LE(std::abs(View->YScr2Bmp(250) - by), 1);
}

TEST_F(ViewControlTest, SetZoomWithZeroOrTheSameZoomChangesNothing) {
  View->SetScrollBars(ssNone);
  LoadStripes(1000, 800);
  View->SetZoom(150);
  View->SetViewXY(40, 30);
  int changes = 0;
  // Installed only after the view has been set up, so that the zoom and scroll calls above are not
  // counted.
  View->OnViewChange = [&](TObject*, int32_t) { ++changes; };
  // Zero and a negative zoom are ignored, and the zoom already in use must not raise a change
  // notice.
  for (double z : {0.0, -5.0, 150.0}) {
    View->SetZoom(z);
    EXPECT_EQ(View->Zoom(), 150.0);
    EXPECT_EQ(View->ViewX(), 40);
    EXPECT_EQ(View->ViewY(), 30);
  }
  EXPECT_EQ(changes, 0);
}

TEST_F(ViewControlTest, FitEnlargesASmallPictureOnlyWhenAsked) {
  LoadPicture(100, 50, clBlue);
  View->Fit(false);
  EXPECT_EQ(View->Zoom(), 100.0);
  View->Fit(true);
  // The width allows 500 / 100 = 5 times and the height 500 / 50 = 10 times. The smaller factor
  // wins, so that the whole picture stays visible.
  EXPECT_DOUBLE_EQ(View->Zoom(), 500.0);  // no border: the whole width of 500
}

TEST_F(ViewControlTest, ZoomInAndOutFollowTheLadder) {
  LoadPicture(100, 100, clBlue);
  View->ZoomIn();
  EXPECT_EQ(View->Zoom(), 125.0);
  View->ZoomIn();
  EXPECT_EQ(View->Zoom(), 150.0);
  // Three steps down from 150 pass 125 and 100 and end at 75, so both directions use the same
  // rungs.
  View->ZoomOut();
  View->ZoomOut();
  View->ZoomOut();
  EXPECT_EQ(View->Zoom(), 75.0);
}

struct MaxViewCase {
  const char* Name;
  int32_t W, H;
  double Zoom;
  // Largest scroll origin for each axis: the zoomed size less 500, but never below 0. TallAtDouble
  // gives 300 * 2 - 500 = 100 and 1000 * 2 - 500 = 1500.
  int32_t Mx, My;
};

// The fixture already derives from the GoogleTest base class, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in that base a second time.
class ViewMaxOrigin : public ViewControlTest, public ::testing::WithParamInterface<MaxViewCase> {};

TEST_P(ViewMaxOrigin, IsTheZoomedSizeLessTheClientArea) {
  const MaxViewCase& c = GetParam();
  View->SetScrollBars(ssNone);
  LoadPicture(c.W, c.H, clGreen);
  View->SetZoom(c.Zoom);
  int32_t mx = -1, my = -1;
  View->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, c.Mx);
  EXPECT_EQ(my, c.My);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewMaxOrigin,
                         ::testing::Values(MaxViewCase{"WideAtFull", 1000, 500, 100, 500, 0},
                                           MaxViewCase{"WideAtQuarter", 1000, 500, 25, 0, 0},
                                           MaxViewCase{"WideAtHalfFitsExactly", 1000, 500, 50, 0, 0},
                                           MaxViewCase{"SquareAtThreeHundred", 200, 200, 300, 100, 100},
                                           MaxViewCase{"TallAtDouble", 300, 1000, 200, 100, 1500}),
                         [](const ::testing::TestParamInfo<MaxViewCase>& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// Scroll bars and wheel

TEST_F(ViewControlTest, ScrollBarsRunFromZeroTo65535WithThePageOfTheClientArea) {
  LoadPicture(1000, 500, clRed);
  ASSERT_TRUE(View->ScrollBarVisible(sbHorizontal));
  EXPECT_EQ(View->ScrollMin(sbHorizontal), 0);
  EXPECT_EQ(View->ScrollMax(sbHorizontal), 65535);
  int32_t mx = 0, my = 0;
  View->GetMaxViewXY(mx, my);
  // Zoomed pixels for one scroll bar unit. Client width and largest origin add up to the picture's
  // 1000 pixels, so r is about 0.01526 and an origin of 200 reads as position 13107. The client
  // width is asked for because visible bars can make it smaller than 500.
  const double r = (View->ClientWidth() + static_cast<double>(mx)) / 65536.0;
  EXPECT_EQ(View->ScrollPage(sbHorizontal), static_cast<int32_t>(View->ClientWidth() / r));
  EXPECT_EQ(View->ScrollPos(sbHorizontal), 0);
  View->SetViewX(200);
  EXPECT_EQ(View->ScrollPos(sbHorizontal), static_cast<int32_t>(200 / r));
}

TEST_F(ViewControlTest, ClicksOnTheScrollBarMoveByALineAndByAPage) {
  LoadPicture(2000, 500, clRed);
  QScrollBar* bar = Widget->fBars[sbHorizontal];
  ASSERT_TRUE(bar->isVisible());
  const int y = bar->height() / 2;
  // Four pixels from the right end hits the arrow button, which moves by one line, here a single
  // pixel.
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() - 4, y));
  EXPECT_EQ(View->ViewX(), 1);
  // Thirty pixels from the end lies past the arrow but still right of the thumb, which is near the
  // left end. A click in that trough moves by one page, the client width, on top of the 1 already
  // scrolled.
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() - 30, y));
  EXPECT_EQ(View->ViewX(), 1 + View->ClientWidth());
}

namespace {
// Sends one wheel event straight to the widget and returns after it has been handled, so callers
// can check the result at once. Delta is in eighths of a degree: 120 is one notch away from the
// user, -120 one towards the user.
void SendWheel(QWidget* w, QPoint Pos, int Delta, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
  QWheelEvent ev(QPointF(Pos), QPointF(w->mapToGlobal(Pos)), QPoint(), QPoint(0, Delta), Qt::NoButton, Mods,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &ev);
}
}  // namespace

TEST_F(ViewControlTest, AWheelNotchAwayZoomsOutByEightPercentAndTowardsZoomsIn) {
  LoadPicture(400, 400, clRed);
  int outs = 0, ins = 0;
  View->OnZoomOut = [&](TObject*, double& z) {
    ++outs;
    // The handler receives the proposed zoom by reference before it is checked on the view: 100
    // less 8 % is 92.
    EXPECT_EQ(z, 92.0);
  };
  View->OnZoomIn = [&](TObject*, double&) { ++ins; };
  SendWheel(Widget, QPoint(250, 250), 120);
  EXPECT_EQ(View->Zoom(), 92.0);
  EXPECT_EQ(outs, 1);
  SendWheel(Widget, QPoint(250, 250), -120);
  EXPECT_EQ(View->Zoom(), 92.0 + 7);  // 8 % of 92 rounds to 7
  EXPECT_EQ(ins, 1);
}

TEST_F(ViewControlTest, AWheelNotchTowardsTheUserAtFullSizeGives108) {
  LoadPicture(400, 400, clRed);
  SendWheel(Widget, QPoint(250, 250), -120);
  EXPECT_EQ(View->Zoom(), 108.0);
}

TEST_F(ViewControlTest, WheelZoomAtTheMouseKeepsThePointUnderThePointer) {
  View->SetScrollBars(ssNone);
  LoadStripes(2000, 2000);
  View->MouseWheelParams()->SetZoomPosition(iemwMouse);
  // The point lies off the middle on purpose. A zoom to 108 around the middle would shift the
  // picture under it by about 10 columns and 7 rows, far beyond the tolerance of one.
  const QPoint p(120, 340);
  const int32_t bx = View->XScr2Bmp(p.x()), by = View->YScr2Bmp(p.y());
  SendWheel(Widget, p, -120);
  EXPECT_EQ(View->Zoom(), 108.0);
  EXPECT_LE(std::abs(View->XScr2Bmp(p.x()) - bx), 1);
  EXPECT_LE(std::abs(View->YScr2Bmp(p.y()) - by), 1);
}

TEST_F(ViewControlTest, WheelScrollMovesVerticallyAndWithCtrlHorizontally) {
  View->SetScrollBars(ssNone);
  LoadPicture(2000, 2000, clRed);
  View->MouseWheelParams()->SetAction(iemwVScroll);
  SendWheel(Widget, QPoint(250, 250), -120);
  EXPECT_EQ(View->ViewY(), 40);  // 8 % of the 500-pixel client height
  EXPECT_EQ(View->ViewX(), 0);
  SendWheel(Widget, QPoint(250, 250), -120, Qt::ControlModifier);
  EXPECT_EQ(View->ViewX(), 40);
  // The opposite notch without Ctrl takes back the 40 rows and ends at the top again.
  SendWheel(Widget, QPoint(250, 250), 120);
  EXPECT_EQ(View->ViewY(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Smooth scroll and zoom, delayed zoom filter

namespace {
// Scrolls the view smoothly to x = 400 and expects it to step an eighth of the way, then end exactly once.
void ExpectSmoothScrollStepsToTheEnd(TDuvarEzView* View) {
  std::vector<int32_t> xs;
  int finished = 0;
  View->OnViewChange = [&](TObject*, int32_t c) {
    // Change code 0 comes with a scroll and code 1 with a zoom, as the smooth zoom test uses it.
    // Filtering keeps other notices out of the list of steps.
    if (c == 0) xs.push_back(View->ViewX());
  };
  View->OnFinishSmoothTask = [&](TObject*, TIESmoothTask t) {
    EXPECT_EQ(t, iestScroll);
    ++finished;
  };
  View->SetViewXYSmooth(400, 0);
  // Runs the event loop until the task reports its end, or gives up after ten seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished > 0; }, 10000));
  ASSERT_GE(xs.size(), 3u);
  // Each step covers an eighth of the distance left: 400 / 8 = 50, then 50 + 350 / 8 = 93.75,
  // rounded to 94, then about 132. Such steps shrink without end, so the last entry must be
  // exactly 400 to show that the task closes the gap.
  EXPECT_EQ(xs[0], 50);
  EXPECT_EQ(xs[1], 94);
  EXPECT_EQ(xs[2], 132);
  EXPECT_EQ(xs.back(), 400);
  // Keeps the event loop running a little longer, so that a second finish notice would be caught.
  QTest::qWait(100);
  EXPECT_EQ(finished, 1);
  // The handlers refer to variables of this function, while the view lives on after it returns.
  View->OnViewChange = nullptr;
  View->OnFinishSmoothTask = nullptr;
}
}  // namespace

TEST_F(ViewControlTest, SmoothScrollStepsAnEighthOfTheWayAndEndsExactlyOnce) {
  View->SetScrollBars(ssNone);
  // At full size a width of 2000 allows origins up to 1500, so the target of 400 is not cut short.
  LoadPicture(2000, 500, clRed);
  ExpectSmoothScrollStepsToTheEnd(View);
}

// A smooth scroll stops while the left button is held. A view closed in the middle of a press never gets
// its release: the button must not read as held for the views after it.
TEST_F(ViewControlTest, AViewClosedWhileItsButtonIsDownLeavesItNotHeld) {
  const QPoint p(100, 100);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), QPointF(Widget->mapToGlobal(p)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Widget, &press);
  // A negative result means that the high bit is set, which is how GetKeyState reports a key held
  // down. Without this check the test could pass although the press never registered.
  ASSERT_LT(GetKeyState(VK_LBUTTON), 0);
  // Run by hand to close the form during the press and open a new one. View and Widget must be
  // read afresh after this.
  TearDown();
  SetUp();
  EXPECT_GE(GetKeyState(VK_LBUTTON), 0);
  View->SetScrollBars(ssNone);
  LoadPicture(2000, 500, clRed);
  // Shows the effect as well as the key state: with the button still read as held, this scroll
  // would stop before reaching 400.
  ExpectSmoothScrollStepsToTheEnd(View);
}

TEST_F(ViewControlTest, SmoothZoomStepsAnEighthOfTheWayAndFinishesExactlyAtTheTarget) {
  LoadPicture(400, 400, clRed);
  std::vector<double> zs;
  int finished = 0;
  View->OnViewChange = [&](TObject*, int32_t c) {
    if (c == 1) zs.push_back(View->Zoom());
  };
  View->OnFinishSmoothTask = [&](TObject*, TIESmoothTask t) {
    if (t == iestZoom) ++finished;
  };
  View->SetZoomSmooth(200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished > 0; }, 10000));
  ASSERT_GE(zs.size(), 3u);
  // Again an eighth of the remaining way, but without rounding: 100 + 100 / 8 = 112.5, then 112.5
  // + 87.5 / 8 = 123.4375.
  EXPECT_DOUBLE_EQ(zs[0], 112.5);
  EXPECT_DOUBLE_EQ(zs[1], 123.4375);
  EXPECT_EQ(zs.back(), 200.0);
  EXPECT_EQ(View->Zoom(), 200.0);
}

TEST_F(ViewControlTest, DelayedZoomFilterDrawsUnfilteredFirstAndFilteredAfterFourTicks) {
  View->SetScrollBars(ssNone);
  LoadStripes(1000, 1000);
  View->SetZoomFilter(rfLanczos3);
  View->SetDelayZoomFilter(true);
  View->SetZoom(50);
  // Lets the first zoom settle, so that the countdown seen below belongs to the change from 50 to
  // 25 alone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return View->fStable == 0; }, 5000));
  View->SetZoom(25);
  // Must be checked before the event loop gets a chance to run, since timer ticks count this value
  // down to 0.
  EXPECT_EQ(View->fStable, 4);
  const QRgb fast = Grab().pixel(250, 250);
  // Without the filter each screen pixel is copied from one stripe, so only pure black or pure
  // white can appear.
  EXPECT_TRUE(fast == qRgb(0, 0, 0) || fast == qRgb(255, 255, 255));
  ASSERT_TRUE(QTest::qWaitFor([&] { return View->fStable == 0; }, 5000));
  QApplication::processEvents();
  const QRgb filtered = Grab().pixel(250, 250);
  // At 25 % one screen pixel stands for four stripe columns, and filtering mixes black and white
  // into a grey. The wide range allows for the filter's own weighting and still rules out both
  // pure colours.
  EXPECT_GT(qRed(filtered), 40);
  EXPECT_LT(qRed(filtered), 215);
}

TEST_F(ViewControlTest, AZoomFromFullSizeDrawsWithTheFilterAtOnce) {
  View->SetScrollBars(ssNone);
  LoadStripes(1000, 1000);
  View->SetZoomFilter(rfLanczos3);
  View->SetDelayZoomFilter(true);
  View->SetZoom(25);
  // Starting from 100 % there is no countdown, unlike the change from 50 to 25 in the test above.
  // The grab can follow directly and must already show the mixed grey.
  EXPECT_EQ(View->fStable, 0);
  const QRgb filtered = Grab().pixel(250, 250);
  EXPECT_GT(qRed(filtered), 40);
  EXPECT_LT(qRed(filtered), 215);
}
