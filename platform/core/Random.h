#pragma once
// The process-wide pseudo-random generator of the run-time library: one linear congruential sequence
// (seed × 134775813 + 1, modulo 2^32) shared by every thread behind a mutex. A fixed seed makes a
// sequence repeatable; Randomize seeds it from the clock.
#include <cstdint>

// Seeds the generator from the clock.
void Randomize();
// Seeds the generator with a fixed value, so the numbers that follow are repeatable.
void SetRandSeed(uint32_t Seed);
uint32_t RandSeed();
// A uniform number with 0 <= r < 1.
double Random();
// A uniform whole number with 0 <= r < Range; 0 when Range is not positive.
int32_t Random(int32_t Range);
