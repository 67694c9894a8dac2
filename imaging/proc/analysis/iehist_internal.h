#pragma once
// Per-format row readers shared by the measures and the black-and-white conversions.
#include <cstdint>

class TIEBitmap;

// Grey levels (R x cR + G x cG + B x cB) div 100 of one row of any pixel format (0 for unknown formats).
void IERowGray(TIEBitmap* src, const uint8_t* row, int32_t w, int32_t cr, int32_t cg, int32_t cb, int32_t* out);
