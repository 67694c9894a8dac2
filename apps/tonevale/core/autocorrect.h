#pragma once
// The arithmetic of the correction window's one-click corrections, apart from the window so that it
// can be checked on plain numbers: sparse histogram levels, the average-colour balance and the
// fill/back-light radius of a picture size.
#include <cstdint>

// Counts the sparse levels of one channel's 256 counts. A grows by every count above it (so it ends
// between the largest count and twice it); a level of a band is sparse when its count is at most
// Round(A / 2 / N). Bands are inclusive. Answers false, leaving Low and High alone, when N is not
// positive: there is no threshold to count against.
bool GlowCountSparseLevels(const uint32_t Counts[256], int32_t N, int32_t LowFrom, int32_t LowTo, int32_t HighFrom,
                           int32_t HighTo, int32_t& Low, int32_t& High);

// The channel offsets that pull the average colour (R, G, B) towards gray by E percent: the highest
// channel down by E % of (highest - lowest), the lowest up by the same, the middle one up by E % of
// (highest - middle). A gray average gives no offsets.
void GlowAutoColorOffsets(int32_t R, int32_t G, int32_t B, int32_t E, int32_t& dR, int32_t& dG, int32_t& dB);

// The fill/back-light radius for a picture: (Width + Height) div 550 kept within 2..15, when the slider
// stands at 0 or 1; any other position is kept.
int32_t GlowFillBackLightRadius(int32_t Position, int32_t Width, int32_t Height);
