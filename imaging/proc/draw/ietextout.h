#pragma once
// Placement of text written onto a picture.
#include <cstdint>

#include "platform/core/Types.h"

// Position of a box of BoxSize within AreaSize for a coordinate or placement code (0 edge, -901 margin of
// a twentieth of the area, -902 centred, -903 margin before the far edge, -904 far edge).
int32_t IETextPlacement(int32_t Code, int32_t BoxSize, int32_t AreaSize);
// Bounds of a w x h text turned by Angle degrees (truncated).
TSize IERotatedTextBox(int32_t w, int32_t h, int32_t Angle);
