#pragma once
// The engine's sixteen preset tone curves (numbered 0 to 15 in build order), their blends, and the
// application of curves to a bitmap through 256-entry tables.
#include <cstdint>

#include "ImageProcessing_Addon/rgbcurves.h"
#include "platform/core/Types.h"

class TIEBitmap;

// A tone curve of a single-precision level.
using TBECurveFunc = float (*)(float x);

// Builds the presets once (thread-safe): every engine does so when it is created, and every reader makes
// sure of it.
void BEBuildPresetCurves();
const TRGBCurves_DSplinevector& BEPresetCurve(int32_t k);
// Curve k (0..15) at x, narrowed to single precision; 0 for another k.
float BECurveValue(int32_t k, float x);
template <int32_t K>
float BECurve(float x) {
  return BECurveValue(K, x);
}
// 0.35 x curve 11 + 0.65 x curve 12, and 0.72 x curve 11 + 0.28 x curve 12.
float FillLightCurve(float x);
float SmartFlashCurve(float x);

void IdentityTable(uint8_t (&table)[256]);
// table[i] = Round(curve(i)) clamped to 0..255.
void BuildCurveTable(uint8_t (&table)[256], TBECurveFunc curve);
// Every colour byte v of the clipped inclusive rect becomes master[table_k[v]] (k: blue, green, red;
// the byte of an 8-bit pixel uses curveB); null curves are identities; alpha bytes are left alone.
// Only ie8p, ie8g, ie24RGB and ie32RGB are processed.
void ApplyCurveTables(TIEBitmap* bitmap, const TRect& rect, TBECurveFunc curveR, TBECurveFunc curveG,
                      TBECurveFunc curveB, TBECurveFunc curveMaster);
