#pragma once
// 24-bit rows to planes (blue, green, red apart) and back, for filters that select or compare whole
// pixels in vectors: on planes one byte mask selects a pixel's three channels alike.
#include <cstdint>

// Planes[c][x] = byte c of pixel x.
void IERow24ToPlanes(const uint8_t* Src, uint8_t* const* Planes, int32_t Width);
// Byte c of pixel x = Planes[c][x].
void IERowPlanesTo24(const uint8_t* const* Planes, uint8_t* Dst, int32_t Width);
