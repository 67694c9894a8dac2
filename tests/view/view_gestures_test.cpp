// Touch gestures of the view: the options and their defaults, and the gesture handler fed with decoded
// gesture messages (pinch zoom, pan, layer move and rotation with snapping).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/view/iegestures.h"
#include "platform/ui/Gestures.h"

namespace {
// Converts the degrees in the tests to the radians that IERotateAngleToArgument takes.
constexpr double kPi = 3.14159265358979323846;

// Args depends on the gesture: the distance between the fingers for a zoom, an encoded angle for a
// rotation. A pan is read from X and Y.
TGestureInfo Gesture(uint32_t Id, uint32_t Flags, uint64_t Args, int16_t X = 0, int16_t Y = 0) {
  TGestureInfo g;
  g.ID = Id;
  g.Flags = Flags;
  g.Arguments = Args;
  g.X = X;
  g.Y = Y;
  return g;
}

std::unique_ptr<TDuvarEzView> MakeView() {
  auto v = std::make_unique<TDuvarEzView>();
  // Large enough to leave room for scrolling at 100 %.
  v->IEBitmap()->Allocate(2000, 2000, ie24RGB);
  v->Update();
  return v;
}
}  // namespace

TEST(ViewGestures, DefaultsAreOffWithTheDocumentedSnapping) {
  TIEViewerGestures g;
  EXPECT_FALSE(g.Enabled());
  EXPECT_TRUE(g.Pan.Inertia);
  EXPECT_FALSE(g.Pan.SnapValues);
  // The extreme values mean that panning is not limited by default.
  EXPECT_EQ(g.Pan.BoundingBox.Left, INT32_MIN);
  EXPECT_EQ(g.Pan.BoundingBox.Right, INT32_MAX);
  EXPECT_TRUE(g.Zoom.SnapValues);
  EXPECT_EQ(g.Zoom.SnapDelta, 5);
  EXPECT_EQ(g.Zoom.Min, 1);
  EXPECT_EQ(g.Zoom.Max, 8000);
  EXPECT_FALSE(g.LayerRotate.Inertia);
  EXPECT_FALSE(g.LayerMove.Inertia);
  EXPECT_TRUE(g.LayerMove.SnapValues);
}

TEST(ViewGestures, EnablingLayerMoveTurnsPanOffAndTheOtherWayRound) {
  TIEViewerGestures g;
  g.Pan.SetEnabled(true);
  // Both options are driven by GID_PAN messages, so one message could not serve the two at once.
  // Zoom has messages of its own and leaves Pan on.
  g.LayerMove.SetEnabled(true);
  EXPECT_FALSE(g.Pan.Enabled());
  EXPECT_TRUE(g.Enabled());
  g.Pan.SetEnabled(true);
  EXPECT_FALSE(g.LayerMove.Enabled());
  g.Zoom.SetEnabled(true);
  EXPECT_TRUE(g.Pan.Enabled());
}

TEST(ViewGestures, APinchNearTheStartDistanceSnapsTo100AndAWiderOneZooms) {
  auto v = MakeView();
  EXPECT_FALSE(v->HandleGesture(Gesture(GID_ZOOM, GF_BEGIN, 1000)));
  v->Gestures()->Zoom.SetEnabled(true);
  // The first message just records the start distance of 1000 and reports nothing handled.
  EXPECT_FALSE(v->HandleGesture(Gesture(GID_ZOOM, GF_BEGIN, 1000)));
  // 1030 / 1000 gives 103 %, which is within the snap delta of 5 around 100.
  EXPECT_TRUE(v->HandleGesture(Gesture(GID_ZOOM, 0, 1030)));
  EXPECT_DOUBLE_EQ(v->ZoomX(), 100);
  // Measured from the start distance and not from the last message: 1200 / 1000 gives 120 %.
  EXPECT_TRUE(v->HandleGesture(Gesture(GID_ZOOM, GF_END, 1200)));
  EXPECT_DOUBLE_EQ(v->ZoomX(), 120);
  // Inertia messages count only with Inertia.
  v->Gestures()->Zoom.Inertia = false;
  EXPECT_FALSE(v->HandleGesture(Gesture(GID_ZOOM, GF_INERTIA, 1500)));
  EXPECT_DOUBLE_EQ(v->ZoomX(), 120);
}

TEST(ViewGestures, ARotationEndingAt43DegreesTurnsTheLayerTo45) {
  auto v = MakeView();
  v->LayersAddEx(ielkShape, 10, 10, 100, 100, nullptr, true, false, false, true);
  v->Gestures()->LayerRotate.SetEnabled(true);
  v->HandleGesture(Gesture(GID_ROTATE, GF_BEGIN, IERotateAngleToArgument(0)));
  EXPECT_TRUE(v->HandleGesture(Gesture(GID_ROTATE, 0, IERotateAngleToArgument(20 * kPi / 180))));
  // The angle travels as an integer argument, so it comes back slightly rounded. 20 is too far
  // from a multiple of 45 to snap.
  EXPECT_NEAR(v->CurrentLayer()->Rotate(), 20, 0.02);
  EXPECT_TRUE(v->HandleGesture(Gesture(GID_ROTATE, GF_END, IERotateAngleToArgument(43 * kPi / 180))));
  // 43 is 2 away from 45, inside the delta of 5, and the snapped value is exact.
  EXPECT_DOUBLE_EQ(v->CurrentLayer()->Rotate(), 45);
}

TEST(ViewGestures, PanScrollsTheViewAndLayerMoveMovesTheCurrentLayer) {
  auto v = MakeView();
  v->SetViewXY(100, 100);
  v->Gestures()->Pan.SetEnabled(true);
  v->HandleGesture(Gesture(GID_PAN, GF_BEGIN, 0, 300, 300));
  EXPECT_TRUE(v->HandleGesture(Gesture(GID_PAN, 0, 0, 290, 280)));
  // The view scrolls against the finger: 100 + (300 - 290) = 110 and 100 + (300 - 280) = 120.
  EXPECT_EQ(v->ViewX(), 110);
  EXPECT_EQ(v->ViewY(), 120);

  v->LayersAddEx(ielkShape, 50, 60, 100, 100, nullptr, true, false, false, true);
  v->SetZoom(200);
  // This also turns Pan off, so the same kind of message now moves the layer just added, which is
  // the current one.
  v->Gestures()->LayerMove.SetEnabled(true);
  v->HandleGesture(Gesture(GID_PAN, GF_BEGIN, 0, 300, 300));
  EXPECT_TRUE(v->HandleGesture(Gesture(GID_PAN, 0, 0, 340, 320)));
  // At 200 % a finger movement of (40, 20) is (20, 10) in the picture: 50 + 20 = 70 and 60 + 10 =
  // 70.
  EXPECT_EQ(v->CurrentLayer()->PosX(), 70);
  EXPECT_EQ(v->CurrentLayer()->PosY(), 70);
  // Within the snap distance of 0 a position becomes 0.
  EXPECT_TRUE(v->HandleGesture(Gesture(GID_PAN, 0, 0, 220, 170)));
  // Counted from the start of the gesture: 50 - 80 / 2 = 10 stays, while 60 - 130 / 2 = -5 snaps
  // to 0.
  EXPECT_EQ(v->CurrentLayer()->PosX(), 10);
  EXPECT_EQ(v->CurrentLayer()->PosY(), 0);
}

TEST(ViewGestures, AHandledGestureEventStopsTheViewAndSeesTheDecodedArguments) {
  auto v = MakeView();
  v->Gestures()->Zoom.SetEnabled(true);
  TIEGestureID id = iegiBegin;
  int32_t value = 0, distance = 0;
  int16_t ix = 0, iy = 0;
  v->OnDuvarEzGesture = [&](TObject*, TIEGestureFlags, TIEGestureID Id, TIEGesturePoint, int32_t Value, int16_t X,
                            int16_t Y, int32_t Distance, bool& Handled) {
    id = Id;
    value = Value;
    ix = X;
    iy = Y;
    distance = Distance;
    Handled = true;
  };
  // The low half carries the value 5000. The high half is the distance, whose low word 2 arrives
  // as X and high word 3 as Y.
  EXPECT_TRUE(v->HandleGesture(Gesture(GID_ZOOM, 0, (uint64_t(0x00030002) << 32) | 5000)));
  EXPECT_EQ(id, iegiZoom);
  EXPECT_EQ(value, 5000);
  EXPECT_EQ(ix, 2);
  EXPECT_EQ(iy, 3);
  EXPECT_EQ(distance, 0x00030002);
  // Setting Handled makes the message count as handled but keeps the view from zooming.
  EXPECT_DOUBLE_EQ(v->ZoomX(), 100);
}

TEST(ViewGestures, RotationSnapsToMultiplesOf45WithinTheDelta) {
  EXPECT_DOUBLE_EQ(IESnapGestureAngle(43, 5), 45);
  EXPECT_DOUBLE_EQ(IESnapGestureAngle(-43, 5), -45);
  EXPECT_DOUBLE_EQ(IESnapGestureAngle(30, 5), 30);
  // The nearest multiple is returned without wrapping, so 358 gives 360 and not 0.
  EXPECT_DOUBLE_EQ(IESnapGestureAngle(358, 5), 360);
  EXPECT_DOUBLE_EQ(IESnapGestureAngle(2, 5), 0);
}

TEST(ViewGestures, WithoutATouchDeviceNoGestureIsConfiguredOrHandled) {
  // The result depends on the machine, so the test is skipped where a touch device exists.
  if (IEHasGestures()) GTEST_SKIP() << "a touch device is present";
  auto v = MakeView();
  v->Gestures()->Zoom.SetEnabled(true);
  const TGestureConfig c = v->GestureConfiguration();
  EXPECT_FALSE(c.Zoom);
  // GestureMessage refuses although Zoom is on. The other tests call HandleGesture directly and so
  // need no device.
  EXPECT_FALSE(v->GestureMessage(Gesture(GID_ZOOM, GF_BEGIN, 1000)));
}
