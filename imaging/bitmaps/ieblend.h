#pragma once
// The 44 ways a source (upper) pixel is combined with a destination (lower) pixel.
#include <cstdint>

#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"

// 64 - 64*cos(i*pi/255), rounded: read only by ielInterpolation.
extern int32_t IECosineTab[256];
// Fills IECosineTab; the table is also filled when the library is loaded, so this may be called again.
void InitIECosineTab();

// dst becomes src blended onto dst. row is the destination row (only the interleaved stereo operations
// read it). An operation outside the enumeration leaves dst unchanged.
void IEBlend(const TRGB& src, TRGB& dst, TIERenderOperation RenderOperation, int32_t row);
// The same on the colour bytes of 4-byte pixels; both alpha bytes stay as they were.
void IEBlendRGBA(const TRGBA& src, TRGBA& dst, TIERenderOperation RenderOperation, int32_t row);
// IEBlend over count pixels of one destination row: src[i] onto dst[i]. The operation is chosen once
// per call, so renderers call this per row instead of IEBlend per pixel.
void IEBlendRow(const TRGB* src, TRGB* dst, int64_t count, TIERenderOperation RenderOperation, int32_t row);
