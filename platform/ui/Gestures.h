#pragma once
// System touch gestures, over Qt's gesture events: pinch (zoom and rotate) and pan, delivered to a control as
// gesture messages with the flags, identifiers and arguments of the gesture messages the programs were
// written for. Without a touch device there are no gestures.
#include <cstdint>

// Gesture message flags and identifiers.
constexpr uint32_t GF_BEGIN = 1;
constexpr uint32_t GF_INERTIA = 2;
constexpr uint32_t GF_END = 4;
constexpr uint32_t GID_BEGIN = 1;
constexpr uint32_t GID_END = 2;
constexpr uint32_t GID_ZOOM = 3;
constexpr uint32_t GID_PAN = 4;
constexpr uint32_t GID_ROTATE = 5;
constexpr uint32_t GID_TWOFINGERTAP = 6;
constexpr uint32_t GID_PRESSANDTAP = 7;

// One gesture message. Zoom: Arguments is the distance between the fingers (any fixed unit); rotate: the
// angle as (radians + 2 pi) / (4 pi) x 65535; pan: 0. Location is in screen pixels.
struct TGestureInfo {
  uint32_t Flags = 0;
  uint32_t ID = 0;
  int16_t X = 0, Y = 0;
  uint64_t Arguments = 0;
};

// The gestures a control asks for.
struct TGestureConfig {
  bool Pan = false;
  bool PanWithInertia = false;
  bool PanSingleFingerVertically = false;
  bool PanSingleFingerHorizontally = false;
  bool PanGutter = false;
  bool Zoom = false;
  bool Rotate = false;
};

// Looks for a touch device once; answers whether gestures can reach the programs' windows.
bool IEInitialize_gestures();
bool IEHasGestures();
// Windows-style argument of a rotation by Radians.
uint64_t IERotateAngleToArgument(double Radians);
