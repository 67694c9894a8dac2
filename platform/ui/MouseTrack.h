#pragma once
// Mouse positions a control's window received, safe to read from any thread. The windowing system sends
// moves to the pressed window while a button is held, also outside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ui/Controls.h"

// The client position of the latest mouse press, move or release; (0, 0) before the first event.
TPoint IELastMousePos(const TCustomControl* Control);

// The number of presses the control received so far: each press has its own, counted from 1.
uint32_t IEMousePressSerial(const TCustomControl* Control);

// The latest position of press Serial, recorded from that press up to its release (the release position
// once the button is up), so that a drag never reads where the mouse went after it nor the next press.
// Serial 0 (no press yet) follows every event. False when that press is no longer the latest nor the one
// before it.
bool IEPressMousePos(const TCustomControl* Control, uint32_t Serial, TPoint& Pos);

// The positions press Serial went through, from the press to its release (recorded while it was held):
// appends those from index From up to (not including) Limit to Out when given, and answers how many
// there are so far; 0 once that press is no longer the latest nor the one before it.
size_t IEPressMousePath(const TCustomControl* Control, uint32_t Serial, size_t From = 0, size_t Limit = SIZE_MAX,
                        std::vector<TPoint>* Out = nullptr);
