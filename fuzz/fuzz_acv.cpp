// Curves presets (".acv") as the curves dialog reads them from the "Curves" folder, where any file may
// lie: the record loads whole, or is refused with a message and the curves unchanged. A loaded preset
// writes back as a record that reads to the same curves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "apps/tonevale/core/curvesdata.h"

namespace {
bool SameCurves(const TCurvesState& A, const TCurvesState& B) {
  for (int c = 0; c < 4; ++c) {
    if (A.nPts[c] != B.nPts[c]) return false;
    for (int k = 0; k < A.nPts[c]; ++k)
      if (A.ptX[c][k] != B.ptX[c][k] || A.ptY[c][k] != B.ptY[c][k]) return false;
    if (std::memcmp(A.CurveLUT[c], B.CurveLUT[c], 256) != 0) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> Bytes(Data, Data + Size);
  TCurvesState S;
  S.CurveChannel = 2;
  const TCurvesState Before = S;
  if (!ReadCurvesPreset(Bytes, S).empty()) {
    if (!SameCurves(S, Before) || S.CurveChannel != 2) __builtin_trap();
    return 0;
  }
  if (S.CurveChannel != 2) __builtin_trap();
  uint8_t R[256], G[256], B[256];
  S.CombinedTables(R, G, B);
  TCurvesState Again;
  if (!ReadCurvesPreset(CurvesPresetRecord(S), Again).empty() || !SameCurves(S, Again)) __builtin_trap();
  return 0;
}
