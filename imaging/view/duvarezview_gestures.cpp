// Touch gestures of the editing view: a pinch zooms, a pan scrolls the view or moves the current layer, a
// rotation turns the current layer. Each gesture starts with a beginning message that records the base
// values; the later messages set the value from the base and the gesture's progress.
#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/view/ieviewutil.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iegeom.h"
#include "imaging/view/iegestures.h"
#include "platform/ui/Gestures.h"

namespace {
using ieview::kPi;

// The limit counts as near: with Target 100 and SnapDelta 5, 95 becomes 100 and 94 stays 94.
double SnapNear(double v, double Target, const TIEGestureOptions& o) {
  return o.SnapValues && std::fabs(v - Target) <= o.SnapDelta ? Target : v;
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Options

void TIEGestureOptions::SetEnabled(bool Value) {
  // Only switching on reaches the linked options, and it switches them off. Two options that
  // disable each other therefore cannot call back and forth without end.
  fEnabled = Value;
  if (Value)
    for (TIEGestureOptions* o : fDisables) o->SetEnabled(false);
}

// The full integer range as the box means that a pan is not limited until a smaller box is set.
TIEGesturePanOptions::TIEGesturePanOptions() : BoundingBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX) {}

TIEGestureZoomOptions::TIEGestureZoomOptions() {
  SnapValues = true;
  SnapDelta = 5;
}

TIEGestureLayerRotateOptions::TIEGestureLayerRotateOptions() {
  Inertia = false;
  SnapValues = true;
  SnapDelta = 5;
}

TIEGestureLayerMoveOptions::TIEGestureLayerMoveOptions() : BoundingBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX) {
  Inertia = false;
  SnapValues = true;
  SnapDelta = 5;
}

// Both are driven by the same pan gesture, so the links run both ways: the one enabled last wins.
TIEViewerGestures::TIEViewerGestures() {
  Pan.AddDisables(&LayerMove);
  LayerMove.AddDisables(&Pan);
}

bool TIEViewerGestures::GetEnabled() const {
  return Pan.Enabled() || Zoom.Enabled() || LayerRotate.Enabled() || LayerMove.Enabled();
}

// The targets are the multiples of 45 from 0 to 360, taken with the sign of Angle. A hit replaces
// Angle, and the remaining rounds go on from the snapped value.
double IESnapGestureAngle(double Angle, double Delta) {
  for (int i = 0; i <= 8; ++i) {
    const double r = IEGetReferenceAngle(Angle);
    const double target = Angle < 0 ? -45.0 * i : 45.0 * i;
    if (std::fabs(target - r) <= Delta) Angle = target;
  }
  return Angle;
}

// ---------------------------------------------------------------------------------------------------
// The view

TIEViewerGestures* TDuvarEzView::Gestures() { return fGestures.get(); }

// Without a handler, Handled keeps the value the caller gave it.
void TDuvarEzView::DoDuvarEzGestureEvent(TIEGestureFlags Flags, TIEGestureID ID, TIEGesturePoint Location,
                                         int32_t Value, int16_t InertiaX, int16_t InertiaY,
                                         int32_t PressAndTapDistance, bool& Handled) {
  if (OnDuvarEzGesture)
    OnDuvarEzGesture(this, Flags, ID, Location, Value, InertiaX, InertiaY, PressAndTapDistance, Handled);
}

TGestureConfig TDuvarEzView::GestureConfiguration() {
  TGestureConfig c;
  const TIEViewerGestures& g = *fGestures;
  if (!g.GetEnabled() || !IEHasGestures()) return c;
  // Moving a layer needs the pan gesture too, so either option asks for it. Inertia is always
  // requested here; HandleGesture drops the inertia messages an option does not want.
  if (g.Pan.Enabled() || g.LayerMove.Enabled()) {
    c.Pan = true;
    c.PanWithInertia = true;
    c.PanSingleFingerVertically = g.Pan.PanWithSingleFingerVertically;
    c.PanSingleFingerHorizontally = g.Pan.PanWithSingleFingerHorizontally;
    c.PanGutter = false;
  }
  c.Zoom = g.Zoom.Enabled();
  c.Rotate = g.LayerRotate.Enabled();
  return c;
}

void TDuvarEzView::GestureNotify() {
  if (fGestures->GetEnabled() && IEHasGestures()) SetGestureConfig(GestureConfiguration());
}

bool TDuvarEzView::GestureMessage(const TGestureInfo& Info) {
  if (!IEHasGestures()) return false;
  return HandleGesture(Info);
}

bool TDuvarEzView::HandleGesture(const TGestureInfo& Info) {
  TIEViewerGestures& g = *fGestures;
  // The range check comes before the cast below, which turns the platform's ID into the enum value
  // one lower.
  if (!g.GetEnabled() || Info.ID < GID_BEGIN || Info.ID > GID_PRESSANDTAP) return false;
  TIEGestureFlags flags;
  if (Info.Flags & GF_BEGIN) flags.Include(iegfBegin);
  if (Info.Flags & GF_INERTIA) flags.Include(iegfInertia);
  if (Info.Flags & GF_END) flags.Include(iegfEnd);
  const auto id = static_cast<TIEGestureID>(Info.ID - 1);
  const uint64_t args = Info.Arguments;
  bool handled = false;
  // The low 32 bits of the arguments are the value. The high 32 bits are passed twice: as two
  // signed 16-bit inertia parts and whole as the press-and-tap distance.
  DoDuvarEzGestureEvent(flags, id, TIEGesturePoint{Info.X, Info.Y}, static_cast<int32_t>(args & 0xFFFFFFFFu),
                        static_cast<int16_t>((args >> 32) & 0xFFFF), static_cast<int16_t>((args >> 48) & 0xFFFF),
                        static_cast<int32_t>(args >> 32), handled);
  // A handler that claims a beginning message also keeps the base values below from being
  // recorded.
  if (handled) return true;

  const bool begin = flags.Contains(iegfBegin);
  const bool inertia = flags.Contains(iegfInertia);
  TIELayer* layer = GetCurrentLayer();
  switch (id) {
    case iegiZoom:
      // Recording the base leaves handled false, so the beginning message is reported as not
      // consumed.
      if (begin) {
        fGestureStartValue = static_cast<double>(args);
        fGestureBaseZoom = fZoomX;
      } else if (g.Zoom.Enabled() && (!inertia || g.Zoom.Inertia) && fGestureStartValue > 0) {
        // The zoom follows the ratio of the values: a start of 200, a value of 300 and a base zoom
        // of 80 give 120. The test for a start above 0 protects the division.
        double z = static_cast<double>(args) / fGestureStartValue * fGestureBaseZoom;
        // The limits apply before the multiplier, so a multiplier other than 1 can carry the
        // result past Min or Max. Min must not exceed Max, as std::clamp requires.
        z = std::clamp(z, g.Zoom.Min, g.Zoom.Max) * g.Zoom.Multiplier;
        z = SnapNear(z, 100, g.Zoom);
        if (std::isfinite(z) && z > 0) SetZoom(z);
        handled = true;
      }
      break;
    case iegiPan:
      if (begin) {
        fGestureStartX = Info.X;
        fGestureStartY = Info.Y;
        fGestureBaseViewX = fViewX;
        fGestureBaseViewY = fViewY;
        fGestureBasePosX = layer ? layer->PosX() : 0;
        fGestureBasePosY = layer ? layer->PosY() : 0;
      } else if (g.Pan.Enabled() && (!inertia || g.Pan.Inertia)) {
        const TRect& b = g.Pan.BoundingBox;
        // The view moves against the finger: a start at 300 with the view at 100 and the finger
        // now at 250 gives 150. The sum is made in double so that it cannot overflow an integer.
        const double x = std::clamp<double>(double(fGestureStartX) + fGestureBaseViewX - Info.X, b.Left, b.Right);
        const double y = std::clamp<double>(double(fGestureStartY) + fGestureBaseViewY - Info.Y, b.Top, b.Bottom);
        SetViewX(Trunc(x * g.Pan.Multiplier));
        SetViewY(Trunc(y * g.Pan.Multiplier));
        handled = true;
      } else if (g.LayerMove.Enabled() && (!inertia || g.LayerMove.Inertia) && layer && fZoomX > 0 && fZoomY > 0) {
        const TIEGestureLayerMoveOptions& o = g.LayerMove;
        const TRect& b = o.BoundingBox;
        // Screen distance becomes layer distance through the zoom: at 200 percent, a finger 50
        // pixels to the right moves the layer 25. Working from the base position keeps truncation
        // errors from adding up over the messages.
        double x = fGestureBasePosX - Trunc((double(fGestureStartX) - Info.X) / (fZoomX / 100));
        double y = fGestureBasePosY - Trunc((double(fGestureStartY) - Info.Y) / (fZoomY / 100));
        // The box limits the layer's position, not its far edges, and snapping pulls a position
        // near 0 onto 0.
        x = SnapNear(std::clamp<double>(x, b.Left, b.Right) * o.Multiplier, 0, o);
        y = SnapNear(std::clamp<double>(y, b.Top, b.Bottom) * o.Multiplier, 0, o);
        layer->SetPosX(Trunc(x));
        layer->SetPosY(Trunc(y));
        Update();
        handled = true;
      }
      break;
    case iegiRotate:
      if (begin) {
        fGestureBaseRotate = layer ? layer->Rotate() : 0;
      } else if (g.LayerRotate.Enabled() && (!inertia || g.LayerRotate.Inertia) && layer) {
        const TIEGestureLayerRotateOptions& o = g.LayerRotate;
        // The argument range 0 to 65535 maps to -2π to 2π; 40960, for example, is about 90
        // degrees.
        const double angle = static_cast<double>(args) / 65535.0 * 4 * kPi - 2 * kPi;
        // The angle is added to the rotation the layer had at the beginning, then limited,
        // multiplied and snapped, in that order.
        double deg = std::clamp(angle * 180 / kPi + fGestureBaseRotate, o.Min, o.Max) * o.Multiplier;
        if (o.SnapValues) deg = IESnapGestureAngle(deg, o.SnapDelta);
        if (std::isfinite(deg)) layer->SetRotate(deg);
        Update();
        handled = true;
      }
      break;
    default:
      break;
  }
  return handled;
}
