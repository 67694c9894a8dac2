/*
 * Turns lists of control points into splines, samples curves into byte tables and runs bitmap
 * pixels through those tables. The splines are shared by the whole program, filled once on first
 * demand and only read afterwards. Readers reach them through BEPresetCurve, which triggers the
 * build, so no caller depends on an earlier setup call. ApplyCurveTables takes curves as plain
 * function pointers and therefore works with presets, blends or other functions alike.
 */
#include "ImageProcessing_Addon/becurves.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "ImageProcessing_Addon/bemask.h"
#include "imaging/bitmaps/iebitmap.h"
#include "platform/core/SysUtils.h"

namespace {

// Written only by BuildPresets under the once flag; later reads need no lock because nothing
// changes it again.
std::array<TRGBCurves_DSplinevector, 16> gPresets;
std::once_flag gPresetsOnce;

// Curves 0 and 1 keep their decimal values; the others were single-precision numbers.
double S(double v) { return static_cast<double>(static_cast<float>(v)); }

// The position in the list is the curve number used by callers, such as 0 to 3 for the tone bands
// and 11 and 12 for the blends, so reordering entries would change filters. Each list holds input
// and output levels, with inputs ascending from 0 to 255.
void BuildPresets() {
  const TRGBCurves_DoublePointsarray pts[16] = {
      {{0, 0}, {20.97, 81.964}, {54.523, 133.571}, {128.338, 145.714}, {192.088, 193.273}, {255, 255}},
      {{0, 0}, {66.266, 69.821}, {93.947, 110.297}, {123.306, 193.273}, {180.345, 246.904}, {255, 255}},
      {{0, 0}, {S(38.5855), S(3.0357)}, {S(97.3026), S(20.2381)}, {S(134.2105), S(108.2738)}, {255, 255}},
      {{0, 0},
       {S(115.7566), S(106.25)},
       {S(152.6645), S(123.4524)},
       {S(199.6382), S(139.6429)},
       {S(244.0954), S(191.25)},
       {255, 255}},
      {{0, 0}, {18, 64}, {32, 90}, {64, 112}, {96, 122}, {128, 128}, {192, 144}, {224, 160}, {247, 192},
       {251, 224}, {255, 255}},
      {{0, 0}, {32, 4}, {64, 8}, {96, 32}, {112, 64}, {128, 128}, {144, 192}, {160, 224}, {192, 250}, {224, 253},
       {255, 255}},
      {{0, 0}, {S(30.2698), S(58.9082)}, {127.5, 127.5}, {S(205.4676), S(171.0759)}, {255, 255}},
      {{0, 0},
       {S(23.6293), S(16.009)},
       {S(74.8263), S(51.4574)},
       {S(123.0695), S(126.9283)},
       {S(178.2046), S(216.1211)},
       {S(233.3398), S(246.9955)},
       {255, 255}},
      {{0, 0},
       {S(29.6918), 8.25},
       {S(59.3836), 24.75},
       {S(93.4418), 57.75},
       {S(153.6986), 153},
       {S(170.2911), 171},
       {192, 192},
       {217, 217},
       {255, 255}},
      {{0, 0},
       {S(22.7055), 23.25},
       {S(38.4247), 39.75},
       {S(65.4966), 65.25},
       {S(96.9349), 99},
       {134, 163},
       {172, 214},
       {205, 238},
       {255, 255}},
      {{0, 0},
       {S(14.8459), 35.25},
       {S(28.8185), 69.75},
       {S(58.5103), 131.25},
       {S(93.4418), 185.25},
       {S(114.4007), 204.75},
       {S(137.9794), 216.75},
       {S(184.6552), S(228.48)},
       {255, 255}},
      {{0, 0},
       {S(10.8301), S(23.2826)},
       {S(26.583), S(63.1957)},
       {S(45.2896), S(113.087)},
       {S(64.9807), S(155.2174)},
       {S(205.7753), 255},
       {255, 255}},
      {{0, 0}, {S(31.2451), S(103.2911)}, {S(54.4269), S(151.7089)}, {S(154.2095), 255}, {255, 255}},
      {{0, 0}, {136, 10}, {S(189.4862), S(61.9626)}, {255, 255}},
      {{0, 0}, {190, 135}, {220, 192}, {255, 255}},
      {{0, 0},
       {S(32.9032), S(58.6981)},
       {S(66.7204), S(132.7924)},
       {S(106.9355), S(192.4528)},
       {160, 217},
       {255, 255}},
  };
  for (int k = 0; k < 16; ++k) RGBCurves_CalcSpline(gPresets[size_t(k)], pts[k]);
}

}  // namespace

// Concurrent callers wait until the build is complete. If it throws, the flag stays unset and a
// later call tries again.
void BEBuildPresetCurves() { std::call_once(gPresetsOnce, BuildPresets); }

const TRGBCurves_DSplinevector& BEPresetCurve(int32_t k) {
  BEBuildPresetCurves();
  // Lets a number outside 0 to 15 still return a valid reference.
  static const TRGBCurves_DSplinevector empty;
  return k >= 0 && k < 16 ? gPresets[size_t(k)] : empty;
}

float BECurveValue(int32_t k, float x) { return static_cast<float>(RGBCurves_SplineValue(BEPresetCurve(k), x)); }

float FillLightCurve(float x) {
  // The weights sum to 1, so the result lies between the two curves; it is narrowed only after
  // blending.
  const long double v = 0.35L * BECurveValue(11, x) + 0.65L * BECurveValue(12, x);
  return static_cast<float>(v);
}

float SmartFlashCurve(float x) {
  const long double v = 0.72L * BECurveValue(11, x) + 0.28L * BECurveValue(12, x);
  return static_cast<float>(v);
}

void IdentityTable(uint8_t (&table)[256]) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
}

void BuildCurveTable(uint8_t (&table)[256], TBECurveFunc curve) {
  // The clamp must precede the cast: a curve overshooting to 256 would otherwise wrap to 0. The
  // curve must not be null.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(std::clamp(Round(curve(float(i))), 0, 255));
}

void ApplyCurveTables(TIEBitmap* bitmap, const TRect& rect, TBECurveFunc curveR, TBECurveFunc curveG,
                      TBECurveFunc curveB, TBECurveFunc curveMaster) {
  uint8_t t[4][256];
  // Reorders the arguments to the blue, green, red byte order of a pixel, with the master last.
  TBECurveFunc curves[4] = {curveB, curveG, curveR, curveMaster};
  for (int k = 0; k < 4; ++k) curves[k] ? BuildCurveTable(t[k], curves[k]) : IdentityTable(t[k]);
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  const int32_t kind = PixelFormatKind(bitmap);
  // Kind 4 marks a format that is not processed, so it leaves before a layout is requested.
  if (kind == 4) return;
  int32_t bpp = 0, last = 0;
  PixelLayout(kind, false, bpp, last);
  const TRect r = ClipRect(rect, bitmap->Width(), bitmap->Height());
  if (r.Right < r.Left || r.Bottom < r.Top) return;
  // One combined table per byte position: master applied after the channel's own curve.
  uint8_t comb[3][256];
  // Folds two lookups into one per byte. If blue maps 100 to 120 and the master maps 120 to 130,
  // comb[0][100] is 130.
  for (int k = 0; k < 3; ++k)
    for (int v = 0; v < 256; ++v) comb[k][v] = t[3][t[k][v]];
  for (int32_t y = r.Top; y <= r.Bottom; ++y) {
    uint8_t* p = static_cast<uint8_t*>(bitmap->GetScanLine(y)) + int64_t(r.Left) * bpp;
    // The loop stops at the last colour byte, which keeps alpha out. Palette indexes of an 8-bit
    // picture are mapped like levels, and the palette itself is not touched.
    for (int32_t x = r.Left; x <= r.Right; ++x, p += bpp)
      for (int32_t k = 0; k <= last; ++k) p[k] = comb[k][p[k]];
  }
}
