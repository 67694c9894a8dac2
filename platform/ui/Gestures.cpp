// Qt's gesture events as gesture messages. A pinch carries the zoom (its scale as the finger distance, in
// thousandths of the starting distance) and the rotation; a pan carries the pointer position. Qt reports
// no inertia phase, so GF_INERTIA is never set.
#include "platform/ui/Gestures.h"

#include <QApplication>
#include <QGestureEvent>
#include <QInputDevice>
#include <QPanGesture>
#include <QPinchGesture>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

#include "platform/ui/ControlPeer.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// -1 until the devices have been looked through, then 0 for none or 1 for a touch screen or touch
// pad.
int g_hasGestures = -1;

// An update in between gives 0. A cancelled gesture ends like a finished one, so a receiver that
// saw the beginning also sees an end.
uint32_t FlagsOf(Qt::GestureState S) {
  if (S == Qt::GestureStarted) return GF_BEGIN;
  if (S == Qt::GestureFinished || S == Qt::GestureCanceled) return GF_END;
  return 0;
}

// Clamped before the cast, as converting a double outside the target's range is undefined: 40000
// gives 32767.
int16_t Clamp16(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }
}  // namespace

bool IEInitialize_gestures() {
  if (g_hasGestures < 0) {
    g_hasGestures = 0;
    // The first call settles the answer for the run, so it belongs after the application object is
    // made.
    if (QCoreApplication::instance())
      for (const QInputDevice* d : QInputDevice::devices())
        if (d->type() == QInputDevice::DeviceType::TouchScreen || d->type() == QInputDevice::DeviceType::TouchPad)
          g_hasGestures = 1;
  }
  return g_hasGestures == 1;
}

bool IEHasGestures() { return IEInitialize_gestures(); }

uint64_t IERotateAngleToArgument(double Radians) {
  // Maps -2 pi to 2 pi onto 0 to 65535: no rotation gives 32767 after truncation, a quarter turn
  // of pi / 2 gives 40959.
  const double v = (Radians + 2 * kPi) / (4 * kPi) * 65535.0;
  // NaN would pass through the clamp and make the cast undefined.
  if (!std::isfinite(v)) return 0;
  return static_cast<uint64_t>(std::clamp(v, 0.0, 65535.0));
}

void TCustomControl::SetGestureConfig(const TGestureConfig& Config) {
  QWidget* w = IEControlWidget(this);
  if (!w) return;
  // One Qt pinch gesture carries both zoom and rotation, so it is let go only when neither is
  // wanted.
  if (Config.Zoom || Config.Rotate)
    w->grabGesture(Qt::PinchGesture);
  else
    w->ungrabGesture(Qt::PinchGesture);
  if (Config.Pan)
    w->grabGesture(Qt::PanGesture);
  else
    w->ungrabGesture(Qt::PanGesture);
}

void IEPrepareGestureWidget(QWidget* W) {
  if (IEHasGestures()) W->setAttribute(Qt::WA_AcceptTouchEvents);
}

bool IEDispatchGestureEvent(TCustomControl* Control, QEvent* E) {
  if (E->type() == QEvent::TouchBegin) {
    Control->GestureNotify();
    // Not reported as handled: the notice leaves the touch itself to its further handling.
    return false;
  }
  if (E->type() != QEvent::Gesture) return false;
  auto* ge = static_cast<QGestureEvent*>(E);
  bool handled = false;
  if (auto* pinch = static_cast<QPinchGesture*>(ge->gesture(Qt::PinchGesture))) {
    const QPointF c = pinch->centerPoint();
    TGestureInfo zoom;
    zoom.Flags = FlagsOf(pinch->state());
    zoom.ID = GID_ZOOM;
    zoom.X = Clamp16(c.x());
    zoom.Y = Clamp16(c.y());
    // A scale of 1.5 becomes 1500; the upper limit is the largest 32-bit value.
    zoom.Arguments = static_cast<uint64_t>(std::clamp(pinch->totalScaleFactor() * 1000.0, 0.0, 4294967295.0));
    const bool z = Control->DoGesture(zoom);
    // The copy keeps the flags and the position, so both messages of a pinch agree on them.
    TGestureInfo rot = zoom;
    rot.ID = GID_ROTATE;
    // Qt turns clockwise for positive angles; the messages count counter-clockwise.
    rot.Arguments = IERotateAngleToArgument(-pinch->totalRotationAngle() * kPi / 180.0);
    // Sent whether or not the zoom was taken; either answer accepts the pinch.
    const bool r = Control->DoGesture(rot);
    if (z || r) ge->accept(pinch);
    handled = handled || z || r;
  }
  if (auto* pan = static_cast<QPanGesture*>(ge->gesture(Qt::PanGesture))) {
    const QPointF p = pan->hotSpot() + pan->offset();
    TGestureInfo info;
    info.Flags = FlagsOf(pan->state());
    info.ID = GID_PAN;
    info.X = Clamp16(p.x());
    info.Y = Clamp16(p.y());
    if (Control->DoGesture(info)) {
      ge->accept(pan);
      handled = true;
    }
  }
  return handled;
}
