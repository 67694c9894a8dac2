#pragma once
// Touch-gesture settings of the editing view: pan and zoom of the view, move and rotation of the current
// layer. Each kind is off until enabled; enabling one may switch off the kinds it conflicts with.
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "platform/core/Sets.h"
#include "platform/core/Types.h"
#include "platform/ui/Gestures.h"

class TIEGestureOptions {
 public:
  virtual ~TIEGestureOptions() = default;
  bool Enabled() const { return fEnabled; }
  // Stores the value; true switches off every option added with AddDisables.
  void SetEnabled(bool Value);
  void AddDisables(TIEGestureOptions* Option) { fDisables.push_back(Option); }

  // Also act on the inertia messages that follow when the fingers leave.
  bool Inertia = true;
  double Multiplier = 1;
  bool SnapValues = false;
  double SnapDelta = 0;

 private:
  bool fEnabled = false;
  std::vector<TIEGestureOptions*> fDisables;
};

class TIEGesturePanOptions : public TIEGestureOptions {
 public:
  TIEGesturePanOptions();
  TRect BoundingBox;
  bool PanWithSingleFingerVertically = true;
  bool PanWithSingleFingerHorizontally = true;
};

class TIEGestureZoomOptions : public TIEGestureOptions {
 public:
  TIEGestureZoomOptions();
  double Min = 1;
  double Max = 8000;
};

class TIEGestureLayerRotateOptions : public TIEGestureOptions {
 public:
  TIEGestureLayerRotateOptions();
  double Min = std::numeric_limits<double>::lowest();
  double Max = std::numeric_limits<double>::max();
};

class TIEGestureLayerMoveOptions : public TIEGestureOptions {
 public:
  TIEGestureLayerMoveOptions();
  TRect BoundingBox;
};

// The view's gesture settings; enabling Pan switches LayerMove off and the other way round.
class TIEViewerGestures {
 public:
  TIEViewerGestures();
  TIEGesturePanOptions Pan;
  TIEGestureZoomOptions Zoom;
  TIEGestureLayerRotateOptions LayerRotate;
  TIEGestureLayerMoveOptions LayerMove;
  // True when any of the four is enabled.
  bool GetEnabled() const;
  bool Enabled() const { return GetEnabled(); }
};

// Gesture flags and identifiers (the system's gesture number minus 1).
enum TIEGestureFlag : uint8_t { iegfBegin, iegfInertia, iegfEnd };
using TIEGestureFlags = TSet<TIEGestureFlag, 8>;
enum TIEGestureID : uint8_t { iegiBegin, iegiEnd, iegiZoom, iegiPan, iegiRotate, iegiTwoFingerTap, iegiPressAndTap };

// A gesture location, 16 bits per axis.
struct TIEGesturePoint {
  int16_t X = 0, Y = 0;
};

using TIEDuvarEzGestureEvent =
    std::function<void(TObject* Sender, TIEGestureFlags Flags, TIEGestureID ID, TIEGesturePoint Location, int32_t Value,
                       int16_t InertiaX, int16_t InertiaY, int32_t PressAndTapDistance, bool& Handled)>;

// For i = 0 to 8: when the angle, reduced into [0, 360) (or (-360, 0] when negative), lies within Delta of
// 45 x i (with the angle's sign), the angle becomes that multiple.
double IESnapGestureAngle(double Angle, double Delta);
