#pragma once
// The editing view's cursors: 37 pictures drawn here and registered in the screen cursor table under
// 1778 to 1814 (zoom out, zoom in, crosses, eraser, hand, pen, move and rotate arrows).
#include <cstdint>

// Registers them once; later calls do nothing. Needs the GUI application (nothing happens without it).
void IELoadViewCursors();
