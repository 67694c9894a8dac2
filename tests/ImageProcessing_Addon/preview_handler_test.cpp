// The live preview on a real editing view: buffers per zoom, the one-shot repaint guard, toggles, the
// preview modes, the lock counter, event chaining, layer changes and the flat composition, checked on the
// layer's pixels and on what the view paints.
#include <QCoreApplication>

#include <vector>

#include "ImageProcessing_Addon/filtertypes.h"
#include "ImageProcessing_Addon/iepreview.h"
#include "imaging/bitmaps/iemask.h"
#include "view/view_control_util.h"

namespace {

// Blue, green, red. The gradient has blue 100 throughout, so an unprocessed pixel cannot be taken
// for a processed one.
constexpr TRGB Processed{10, 200, 30};

// What the processing callback was given. Tests read from it whether the processing ran, how
// often, and on which buffer size.
struct PreviewCall {
  int32_t Width, Height;
  TRect Rect;
  bool UseMask;
  TGUID Id;
};

// Tests first prepare the view (layers, selection, event handlers), then call Register to hook the
// handler in, then act on the view or the handler. They judge the outcome by Calls, the layer's
// pixels or a grabbed screen image.
class PreviewHandlerTest : public ViewControlTest {
 protected:
  void SetUp() override {
    ViewControlTest::SetUp();
    LoadGradient(200, 100);
  }
  void TearDown() override {
    // The handler is hooked into the view's events, so it goes before the base fixture is torn
    // down.
    Handler.reset();
    ViewControlTest::TearDown();
  }
  // Pixel (x, y) is red x, green y, blue 100.
  void LoadGradient(int32_t W, int32_t H) {
    TIEBitmap* b = View->IEBitmap();
    b->Allocate(W, H, ie24RGB);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) b->SetPixels_ie24RGB(x, y, Orig(x, y));
    View->Update();
  }
  // The colour tells the position: (20, 10) gives blue 100, green 10, red 20. Coordinates above
  // 255 would wrap, which the 200 x 100 picture avoids.
  static TRGB Orig(int32_t x, int32_t y) { return TRGB{100, uint8_t(y), uint8_t(x)}; }
  // Registers a handler whose processing paints the rectangle in one colour and records the call.
  void Register(TIEUtils_IEPreview_Mode Mode) {
    Handler = std::make_unique<TIEUtils_IEPreviewEventsHandler>();
    Handler->SetPreviewMode(Mode);
    Handler->RegisterIEView(View, [this](const TGUID& id, TIEBitmap* b, TIEMask*, const TRect& r, bool useMask) {
      Calls.push_back({b->Width(), b->Height(), r, useMask, id});
      for (int32_t y = r.Top; y <= r.Bottom; ++y)
        for (int32_t x = r.Left; x <= r.Right; ++x) b->SetPixels_ie24RGB(x, y, Processed);
    });
    // Drops calls made while registering, so that a test counts only what it causes itself.
    Calls.clear();
  }
  // Several rounds, because handling one event can post another, such as the paint that a preview
  // asks for.
  static void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The screen colour of the bitmap pixel (x, y) of layer 0.
  QRgb ScreenAt(const QImage& img, int32_t x, int32_t y) { return img.pixel(View->XBmp2Scr(x), View->YBmp2Scr(y)); }
  // Converts by field name, since TRGB and QRgb order the channels differently.
  static QRgb Q(TRGB c) { return qRgb(c.r, c.g, c.b); }

  std::unique_ptr<TIEUtils_IEPreviewEventsHandler> Handler;
  std::vector<PreviewCall> Calls;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Full update

struct ZoomCase {
  // Width and Height are the expected buffer size. For the 200 x 100 picture, zoom 40 gives half
  // of it and zoom 20 a quarter, so a preview shown smaller also has fewer pixels to process.
  const char* Name;
  double Zoom;
  int32_t Width, Height;
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.Name; }

// Adds just the parameter interface, because the fixture already derives from a GoogleTest class.
class PreviewBufferPerZoom : public PreviewHandlerTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(PreviewBufferPerZoom, TheProcessingGetsACopyOfTheSavedPixelsSizedForTheZoom) {
  Register(pm_FullUpdate);
  View->SetZoom(GetParam().Zoom);
  Settle();  // the zoom's own paint and its preview
  Calls.clear();
  Handler->RefreshPreview();
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Width, GetParam().Width);
  EXPECT_EQ(Calls[0].Height, GetParam().Height);
  EXPECT_FALSE(Calls[0].UseMask);
  // The copy is written back enlarged into the layer itself.
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(0, 0), Processed);
  // The last pixel is checked too, so a small buffer written back without being enlarged would be
  // noticed.
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(199, 99), Processed);
  // Ending the preview puts the unprocessed pixels back.
  Handler->UnregisterIEView();
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(199, 99), Orig(199, 99));
}

INSTANTIATE_TEST_SUITE_P(Zooms, PreviewBufferPerZoom,
                         ::testing::Values(ZoomCase{"Full_at_100", 100, 200, 100}, ZoomCase{"Half_at_40", 40, 100, 50},
                                           ZoomCase{"Quarter_at_20", 20, 50, 25}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PreviewHandlerTest, TheHalfSizeCopyIsMadeOnceAndKeptForTheNextPreviews) {
  Register(pm_FullUpdate);
  View->SetZoom(40);
  Handler->RefreshPreview();
  TIEUtils_IEPreview* p = Handler->Preview();
  ASSERT_TRUE(p->AssignedBuffers.Buf50p);
  EXPECT_EQ(p->fBuffer, p->fBuffer_50p.get());
  // A mark in the kept copy reaches the next preview: the copy was not made again.
  p->fBuffer_50p->SetPixels_ie24RGB(0, 0, TRGB{1, 2, 3});
  std::vector<TRGB> seen;
  // Replaces the fixture's processing with a probe that only reads the first pixel, so Calls gets
  // no entry from the next refresh.
  Handler->Preview()->OnApplyChanges = [&](const TGUID&, TIEBitmap* b, TIEMask*, const TRect&, bool) {
    seen.push_back(b->GetPixels_ie24RGB(0, 0));
  };
  Handler->RefreshPreview();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (TRGB{1, 2, 3}));
}

// A full-update preview asks for a paint, and a paint asks for a preview. Without the guard the
// two would keep setting each other off.
TEST_F(PreviewHandlerTest, TheRepaintsOwnDrawRequestDoesNotRunTheProcessingAgainButTheNextOneDoes) {
  Register(pm_FullUpdate);
  Settle();
  Calls.clear();
  View->Repaint();  // the view draws: one preview, which asks for one more paint
  EXPECT_EQ(Calls.size(), 1u);
  Settle();  // that paint's preview request is swallowed
  EXPECT_EQ(Calls.size(), 1u);
  // The guard is used up by the one swallowed request, so the next Repaint gets its preview again.
  EXPECT_EQ(Handler->Preview()->fPreviewCount, 0);
  // The processed pixels are what the view shows now.
  EXPECT_EQ(ScreenAt(Grab(), 50, 50), Q(Processed));
  View->Repaint();
  EXPECT_EQ(Calls.size(), 2u);
}

TEST_F(PreviewHandlerTest, WithTheToggleOffAFullUpdatePreviewShowsTheUnprocessedPixels) {
  Register(pm_FullUpdate);
  Handler->RefreshPreview();
  ASSERT_EQ(View->IEBitmap()->GetPixels_ie24RGB(20, 10), Processed);
  Calls.clear();
  // Switching off puts the saved pixels back without calling the processing. Switching on shows
  // the processed pixels at once, with no RefreshPreview in between.
  Handler->TogglePreview(false);
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(20, 10), Orig(20, 10));
  Handler->TogglePreview(true);
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(20, 10), Processed);
}

TEST_F(PreviewHandlerTest, APartlySelectedPixelMixesTheProcessedAndTheSavedValue) {
  // The 8-bit depth is set before the rectangles are drawn, because the partial value 100 needs a
  // mask that can hold more than selected or not.
  View->SetSelectionMaskDepth(8);
  View->SelectionMask()->SetRectangle(0, 0, 9, 9, 255);
  View->SelectionMask()->SetRectangle(10, 0, 19, 9, 100);
  Register(pm_FullUpdate);
  Handler->RefreshPreview();
  TIEBitmap* b = View->IEBitmap();
  EXPECT_EQ(b->GetPixels_ie24RGB(5, 5), Processed);
  const TRGB o = Orig(15, 5);
  // The weights 100 and 155 add up to 255, and the division drops the fraction. The saved pixel
  // has blue 100, green 5, red 15, so blue becomes (10 * 100 + 155 * 100) / 255 = 64, green 81 and
  // red 20.
  const TRGB mixed{uint8_t((Processed.b * 100 + 155 * o.b) / 255), uint8_t((Processed.g * 100 + 155 * o.g) / 255),
                   uint8_t((Processed.r * 100 + 155 * o.r) / 255)};
  EXPECT_EQ(b->GetPixels_ie24RGB(15, 5), mixed);
  EXPECT_EQ(b->GetPixels_ie24RGB(25, 5), Orig(25, 5));
}

// ---------------------------------------------------------------------------------------------------
// Modes

TEST_F(PreviewHandlerTest, AutoModePreviewsFlatForOneLayerWithoutAlphaAndByFullUpdateOnceALayerIsAdded) {
  Register(pm_Auto);
  EXPECT_EQ(Handler->Preview()->fPreview_Kind, pk_Flat);
  View->LayersAddEx(ielkImage, 10, 10, 20, 20, nullptr, true, false, true, true);
  EXPECT_EQ(Handler->Preview()->fPreview_Kind, pk_Flat);  // nothing re-evaluated the mode yet
  // The kind of preview is chosen anew when the handler is told that buffers are needed, not at
  // the moment a layer is added.
  Handler->FireBufferNeeded(nullptr);
  EXPECT_EQ(Handler->Preview()->fPreview_Kind, pk_FullUpdate);
}

TEST_F(PreviewHandlerTest, AFlatPreviewPaintsOverTheViewAndLeavesTheLayerAlone) {
  Register(pm_Flat);
  View->Repaint();
  Settle();
  const QImage img = Grab();
  EXPECT_EQ(ScreenAt(img, 50, 50), Q(Processed));
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(50, 50), Orig(50, 50));
  ASSERT_FALSE(Calls.empty());
  // The flat buffer has the size of the view's extent and not of the layer, as its result goes to
  // the screen only.
  EXPECT_EQ(Calls.back().Width, View->ExtentX());
  EXPECT_EQ(Calls.back().Height, View->ExtentY());
}

TEST_F(PreviewHandlerTest, WithTheToggleOffAFlatPreviewPaintsNothingOverTheView) {
  Register(pm_Flat);
  Handler->TogglePreview(false);
  View->Repaint();
  Settle();
  EXPECT_EQ(ScreenAt(Grab(), 50, 50), Q(Orig(50, 50)));
}

TEST_F(PreviewHandlerTest, FlatPixelsUnderAnUpperLayerOrOutsideTheSelectionKeepTheirColours) {
  TIEBitmap top(20, 20, ie24RGB);
  // Red sits in the low byte of the fill value, as the qRgb(255, 0, 0) expected below shows.
  top.Fill(double(0x0000FF));
  View->LayersAddEx(ielkImage, 150, 50, 20, 20, &top, true, false, true, true);
  // Makes the lower layer current again before registering, so that the preview works on it and
  // not on the layer just added.
  View->SetLayersCurrent(0);
  // Columns 180 to 199 stay unselected. The upper layer covers columns 150 to 169, inside the
  // selection, so its colour survives because it lies on top and not because of the mask.
  View->SelectionMask()->SetRectangle(0, 0, 179, 99, 255);
  Register(pm_Flat);
  View->Repaint();
  Settle();
  const QImage img = Grab();
  EXPECT_EQ(ScreenAt(img, 50, 50), Q(Processed));                 // selected, on the layer
  EXPECT_EQ(ScreenAt(img, 190, 50), Q(Orig(190, 50)));             // outside the selection
  EXPECT_EQ(ScreenAt(img, 160, 60), qRgb(255, 0, 0));              // under the upper layer
}

// ---------------------------------------------------------------------------------------------------
// Lock counter and events

TEST_F(PreviewHandlerTest, DrawingASelectionLocksThePreviewOnceUntilTheSelectionChanged) {
  Register(pm_FullUpdate);
  // The test calls the hooks directly instead of drawing with the mouse. Two changing events take
  // a single lock, so the one change event below is enough to release it.
  View->OnSelectionChanging(View);
  View->OnSelectionChanging(View);
  EXPECT_EQ(Handler->LockCount(), 1);
  EXPECT_FALSE(Handler->Preview()->fFullUpdateInitialized);
  View->OnSelectionChange(View);
  EXPECT_EQ(Handler->LockCount(), 0);
  EXPECT_TRUE(Handler->Preview()->fFullUpdateInitialized);
}

TEST_F(PreviewHandlerTest, AMousePressLocksThePreviewAndTheReleaseUnlocksIt) {
  Register(pm_FullUpdate);
  int32_t atPress = -1;
  // Taken after Register, so this is the handler's own hook. Wrapping it lets the test read the
  // counter during the press; a value of -1 would mean that the event never came.
  TMouseEvent hooked = View->OnMouseDown;
  View->OnMouseDown = [&](TObject* s, TMouseButton b, TShiftState sh, int32_t x, int32_t y) {
    hooked(s, b, sh, x, y);
    atPress = Handler->LockCount();
  };
  QTest::mousePress(Widget, Qt::LeftButton, Qt::NoModifier, QPoint(250, 250));
  EXPECT_EQ(atPress, 1);
  QTest::mouseRelease(Widget, Qt::LeftButton, Qt::NoModifier, QPoint(250, 250));
  EXPECT_EQ(Handler->LockCount(), 0);
}

TEST_F(PreviewHandlerTest, SurplusUnlocksLeaveTheCounterAtZero) {
  Register(pm_FullUpdate);
  Handler->UnlockPreview(false);
  Handler->UnlockPreview(true);
  EXPECT_EQ(Handler->LockCount(), 0);
  // The surplus unlocks are not remembered as a debt: the counter goes to 1 here. A negative
  // counter would have cancelled this lock.
  Handler->LockPreview();
  EXPECT_EQ(Handler->LockCount(), 1);
  Handler->UnlockPreview(false);
  Handler->UnlockPreview(false);
  EXPECT_EQ(Handler->LockCount(), 0);
}

TEST_F(PreviewHandlerTest, NoPreviewRunsWhileLocked) {
  Register(pm_FullUpdate);
  Handler->LockPreview();
  // Neither an explicit refresh nor a paint gets past the lock.
  Handler->RefreshPreview();
  View->Repaint();
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(5, 5), Orig(5, 5));
}

TEST_F(PreviewHandlerTest, EveryChangeMadeWhileLockedIsWhatTheNextPreviewStartsFrom) {
  Register(pm_FullUpdate);
  Handler->RefreshPreview();
  Handler->LockPreview();
  View->IEBitmap()->SetPixels_ie24RGB(3, 3, TRGB{7, 7, 7});
  View->ImageChange();  // asks for new buffers while locked
  // This change comes after the notice sent by ImageChange. If the buffers were saved at that
  // notice, unregistering would put back pixels without it.
  View->IEBitmap()->SetPixels_ie24RGB(4, 4, TRGB{8, 8, 8});
  Handler->UnlockPreview(false);
  Handler->RefreshPreview();
  Handler->UnregisterIEView();
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(3, 3), (TRGB{7, 7, 7}));
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(4, 4), (TRGB{8, 8, 8}));
}

TEST_F(PreviewHandlerTest, SelectingAnotherLayerStartsNewBuffersFromItAndRestoresThePreviousOne) {
  TIEBitmap second(30, 20, ie24RGB);
  second.Fill(double(0x336699));
  View->LayersAddEx(ielkImage, 0, 0, 30, 20, &second, true, false, true, true);
  View->SetLayersCurrent(0);
  Register(pm_FullUpdate);
  Handler->RefreshPreview();
  ASSERT_EQ(View->Layers(0)->GetBitmap()->GetPixels_ie24RGB(5, 5), Processed);
  View->SetLayersCurrent(1);
  // Selecting takes two steps here: the view's current layer is set first, then the notification
  // tells the handler, which ties its buffers to the new layer by GUID.
  View->DoLayerNotify(1, ielSelected);
  TIEUtils_IEPreview* p = Handler->Preview();
  EXPECT_EQ(p->fBuffer_LayGUID, View->Layers(1)->Guid());
  EXPECT_EQ(p->fBuffer_Orig->Width(), 30);
  EXPECT_EQ(View->Layers(0)->GetBitmap()->GetPixels_ie24RGB(5, 5), Orig(5, 5));
}

TEST_F(PreviewHandlerTest, TheReplacedHandlersAreChainedAndPutBackOnUnregistering) {
  int down = 0, up = 0, selChange = 0, selChanging = 0, draw = 0, image = 0, viewChange = 0, notify = 0;
  // The counters are installed before Register, so the handler finds them in place, puts its own
  // hooks over them and calls them on. From then on View's event members are those hooks.
  View->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { ++down; };
  View->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { ++up; };
  View->OnSelectionChange = [&](TObject*) { ++selChange; };
  View->OnSelectionChanging = [&](TObject*) { ++selChanging; };
  View->OnDrawCanvas = [&](TObject*, TCanvas*, const TRect&) { ++draw; };
  View->OnImageChange = [&](TObject*) { ++image; };
  View->OnViewChange = [&](TObject*, int32_t) { ++viewChange; };
  View->OnLayerNotify = [&](TObject*, int32_t, TIELayerEvent) { ++notify; };
  Register(pm_FullUpdate);
  const TGUID before = Handler->Preview()->PreviewGUID();
  View->OnMouseDown(View, mbLeft, TShiftState(), 1, 1);
  View->OnMouseUp(View, mbLeft, TShiftState(), 1, 1);
  View->OnSelectionChanging(View);
  View->OnSelectionChange(View);
  View->OnImageChange(View);
  View->OnLayerNotify(View, 0, ielMoved);
  View->OnViewChange(View, 0);
  View->Repaint();
  EXPECT_EQ(down, 1);
  EXPECT_EQ(up, 1);
  EXPECT_EQ(selChanging, 1);
  EXPECT_EQ(selChange, 1);
  EXPECT_EQ(image, 1);
  EXPECT_EQ(notify, 1);
  // At least 1, because the preview asks for a further paint of its own.
  EXPECT_GE(draw, 1);
  EXPECT_EQ(viewChange, 0);  // not called while registered; the preview identifier changes instead
  EXPECT_NE(Handler->Preview()->PreviewGUID(), before);
  Handler->UnregisterIEView();
  // The members are the counters again, so the calls reach them directly. That is also why the
  // press below leaves the lock counter at 0.
  View->OnViewChange(View, 0);
  View->OnMouseDown(View, mbLeft, TShiftState(), 1, 1);
  EXPECT_EQ(viewChange, 1);
  EXPECT_EQ(down, 2);
  EXPECT_EQ(Handler->LockCount(), 0);
}

TEST_F(PreviewHandlerTest, ApplyingThePreviewProcessesTheWholeBitmapOnceAndSavesItAgain) {
  Register(pm_FullUpdate);
  Handler->RefreshPreview();
  Calls.clear();
  Handler->ApplyPreview();
  // Further calls may come from the preview starting again after the apply, so only the first one
  // is examined. It has a null identifier and the full rectangle.
  ASSERT_GE(Calls.size(), 1u);
  EXPECT_TRUE(IEIsNullGUID(Calls[0].Id));
  EXPECT_EQ(Calls[0].Rect, TRect(0, 0, 199, 99));
  EXPECT_EQ(Handler->LockCount(), 0);
  Handler->UnregisterIEView();
  // Unregistering puts the saved pixels back, and these are now the processed ones because
  // applying saved the layer anew. Without an apply the same step brings back the originals.
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(199, 99), Processed);
}

TEST_F(PreviewHandlerTest, AHandlerFreedWhileRegisteredLeavesTheViewWorking) {
  int image = 0;
  View->OnImageChange = [&](TObject*) { ++image; };
  Register(pm_FullUpdate);
  Handler->RefreshPreview();
  // Freeing the handler has to do the work of UnregisterIEView: restore the layer's pixels and
  // give the view its own event handlers back. Otherwise ImageChange below would call into a freed
  // object.
  Handler.reset();
  View->ImageChange();
  View->Repaint();
  EXPECT_EQ(image, 1);
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(5, 5), Orig(5, 5));
}
