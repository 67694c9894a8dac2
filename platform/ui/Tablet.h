#pragma once
// Pen tablet events of a form: presses, moves and releases over the form's windows, and the pen
// entering and leaving the tablet's proximity (which the application receives). The system's tablet
// driver stays behind this: a listener only sees what the windowing system reports.
#include <cstdint>
#include <functional>

#include "platform/ui/Controls.h"

enum TTabletEventKind { tekPress, tekMove, tekRelease, tekEnterProximity, tekLeaveProximity };

struct TTabletEventInfo {
  TTabletEventKind Kind = tekMove;
  double Pressure = 0;            // 0..1
  double TangentialPressure = 0;  // -1..1
  TPoint GlobalPos;
  uint32_t Buttons = 0;  // bit 0 left (tip), 1 right, 2 middle
  double XTilt = 0, YTilt = 0, Rotation = 0;  // degrees
};

using TTabletListenerHandle = void*;
// Filters the form's tablet events (its own window and its children) and the application's proximity
// events; the events go on as before. Answers null without an application or a window.
TTabletListenerHandle InstallTabletListener(TCustomControl* Form, std::function<void(const TTabletEventInfo&)> Handler);
// A null handle is ignored.
void RemoveTabletListener(TTabletListenerHandle Handle);
