/*
 * Three independent calculations that keep no state between calls: one counts histogram levels at
 * or below a derived threshold, one turns an average colour into channel offsets, and one picks a
 * radius from a picture's size.
 */
#include "apps/tonevale/core/autocorrect.h"

#include "platform/core/SysUtils.h"

bool GlowCountSparseLevels(const uint32_t Counts[256], int32_t N, int32_t LowFrom, int32_t LowTo, int32_t HighFrom,
                           int32_t HighTo, int32_t& Low, int32_t& High) {
  if (N <= 0) return false;
  int64_t A = 0;
  // Counts 10, 30, 20 give A = 10, then 40, and 20 adds nothing; the result depends on the order
  // of the levels.
  for (int i = 0; i < 256; ++i)
    if (int64_t(Counts[i]) > A) A += Counts[i];
  const double T = double(Round64(double(A) / 2.0 / double(N)));
  int32_t lo = 0, hi = 0;
  for (int i = LowFrom; i <= LowTo; ++i)
    if (double(Counts[i]) <= T) ++lo;
  for (int i = HighFrom; i <= HighTo; ++i)
    if (double(Counts[i]) <= T) ++hi;
  Low = lo;
  High = hi;
  return true;
}

void GlowAutoColorOffsets(int32_t R, int32_t G, int32_t B, int32_t E, int32_t& dR, int32_t& dG, int32_t& dB) {
  const int32_t v[3] = {R, G, B};
  int hiC, loC;
  if (R >= G && R >= B)
    hiC = 0;
  else if (G >= R && G >= B)
    hiC = 1;
  else
    hiC = 2;
  if (R <= G && R <= B)
    loC = 0;
  else if (G <= R && G <= B)
    loC = 1;
  else
    loC = 2;
  int32_t d[3] = {0, 0, 0};
  const int64_t D1 = int64_t(v[hiC]) - v[loC];
  d[hiC] -= Round((double(E) * double(D1) / 100.0));
  d[loC] += Round((double(E) * double(D1) / 100.0));
  if (hiC != loC) {
    // The three indices add up to 3, which leaves the middle one. For (200, 150, 100) and E = 10
    // the offsets are -10, +5, +10.
    const int midC = 3 - hiC - loC;
    const int64_t D2 = int64_t(v[hiC]) - v[midC];
    d[midC] += Round((double(E) * double(D2) / 100.0));
  }
  dR = d[0];
  dG = d[1];
  dB = d[2];
}

int32_t GlowFillBackLightRadius(int32_t Position, int32_t Width, int32_t Height) {
  if (Position != 0 && Position != 1) return Position;
  int64_t r = (int64_t(Width) + Height) / 550;
  if (r > 15) r = 15;
  if (r < 2) r = 2;
  return int32_t(r);
}
