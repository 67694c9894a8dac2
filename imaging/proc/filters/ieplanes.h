#pragma once
// 24-bit rows to planes (blue, green, red apart) and back, for filters that select or compare whole
// pixels in vectors: on planes one byte mask selects a pixel's three channels alike.
#include <cstdint>

// Planes[c][x] = byte c of pixel x.
void IERow24ToPlanes(const uint8_t* Src, uint8_t* const* Planes, int32_t Width);
// Byte c of pixel x = Planes[c][x].
void IERowPlanesTo24(const uint8_t* const* Planes, uint8_t* Dst, int32_t Width);

// Byte-permute indices between 24-bit pixels and planes, 64 pixels (192 bytes) a step, for kernels with
// AVX-512 VBMI that split or join rows as part of their own work. Plane c of the step takes byte 3 i + c:
// Lo[c] through a two-register permute of the first 128 bytes, the lanes of FromHi[c] through Hi[c] from
// the third 64. Output block j, byte t, holds plane (64 j + t) mod 3 of pixel (64 j + t) div 3: Out[j]
// through a two-register permute of blue and green, the lanes of Red[j] from red.
struct TIEPlaneIndex {
  alignas(64) uint8_t Lo[3][64], Hi[3][64];
  alignas(64) uint8_t Out[3][64];
  uint64_t FromHi[3], Red[3];
  TIEPlaneIndex();
};
const TIEPlaneIndex& IEPlaneIndex();
