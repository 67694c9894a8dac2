#pragma once
// The client position of the latest mouse press, move or release a control's window received (the
// windowing system sends moves to the pressed window while a button is held, also outside it); safe to
// read from any thread. (0, 0) before the first event.
#include "platform/ui/Controls.h"

TPoint IELastMousePos(const TCustomControl* Control);
