/*
 * Describes the effect pages as one table, built on first use, and runs a page's effect on a
 * processor. Each page pairs a list of settings with a function that reads the chosen values back
 * by position, so the order in MakePages and the indices in the Apply functions have to change
 * together. Ranges and defaults that depend on the picture are kept as shares and resolved only
 * when a width and height are given. IEPreviewClamp brings a raw value into range; the Apply
 * functions do no full range check of their own and count on values that went through it.
 */
#include "imaging_ui/previews/iepreviewspages.h"

#include <algorithm>
#include <cmath>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iepixfmt.h"

namespace {
using V = std::vector<double>;
// Drops the fraction toward zero. The value has to fit 32 bits and not be NaN, or the cast is
// undefined; clamped values meet both for ordinary picture sizes.
int32_t I(double v) { return static_cast<int32_t>(v); }

void ApplyContrast(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  P->AdjustBrightnessContrastSaturation(I(v[0]), I(v[1]), I(v[2]));
}
void ApplyHSV(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) { P->HSVvar(I(v[0]), I(v[1]), I(v[2])); }
void ApplyHSL(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) { P->HSLvar(I(v[0]), I(v[1]), I(v[2])); }
void ApplyRGB(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  P->IntensityRGBAll(I(v[0]), I(v[1]), I(v[2]));
}
void ApplyUserFilter(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  TGraphFilter f;
  // The nine cells are stored row by row: i = 5 goes to Values[1][2], the cell captioned "3,2", as
  // captions give the column first.
  for (int i = 0; i < 9; ++i) f.Values[i / 3][i % 3] = I(v[size_t(i)]);
  f.Divisor = I(v[9]);
  P->ApplyFilter(f);
}
void ApplyEqualize(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  // Both settings range over 0 to 255, so narrowing to a byte loses nothing. The same limits go to
  // all three channels.
  const uint8_t lo = uint8_t(I(v[0])), hi = uint8_t(I(v[1]));
  P->HistEqualize(TRGB{lo, lo, lo}, TRGB{hi, hi, hi});
}
void ApplyBumpMap(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  P->BumpMapping(I(v[0]), I(v[1]), I(v[2]), I(v[3]), I(v[4]), TColor2TRGB(static_cast<TColor>(v[5])));
}
void ApplyLens(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  P->Lens(I(v[0]), I(v[1]), I(v[2]), I(v[3]), v[4]);
}
void ApplyWave(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  P->Wave(I(v[0]), I(v[1]), I(v[2]), v[3] != 0);
}
// The case numbers are positions in the page's Operation list; the last entry, Closing, is reached
// through default. Reordering the list means reordering the cases.
void ApplyMorph(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  switch (I(v[0])) {
    case 0: P->Maximum(I(v[1])); break;
    case 1: P->Minimum(I(v[1])); break;
    case 2: P->Opening(I(v[1])); break;
    default: P->Closing(I(v[1])); break;
  }
}
void ApplyRotate(TDuvarEzProc* P, const V& v, const TPreviewApplyContext& c) {
  // The choice's index is cast straight to the enum, so the Antialias items must stay in the
  // enum's order. The background comes from the context because it is not one of the page's
  // settings.
  P->Rotate(v[0], static_cast<TIEAntialiasMode>(I(v[1])), c.RotateBackground);
}
// The live result may show the spectrum; the applied result clears the zone (spectrum coordinates).
void ApplyFFT(TDuvarEzProc* P, const V& v, const TPreviewApplyContext& c) {
  const bool gray = v[0] != 0;
  // The spectrum replaces the picture only in the live result, and the early return leaves the
  // zone uncleared there. With the spectrum switched off, the preview falls through and shows the
  // cleared zone instead.
  if (c.Preview && v[1] != 0) {
    if (auto ft = P->FTCreateImage(gray ? ieitGrayscale : ieitRGB, -1, -1)) P->FTDisplayFrom(ft.get());
    return;
  }
  // Right and bottom default to -1 while left and top default to 0, so this test fails on an
  // untouched page and nothing is cleared. That is what lets the page count as neutral. Equal
  // edges pass: the zone 5,5 to 5,5 is still cleared.
  if (v[4] >= v[2] && v[5] >= v[3]) P->FTClearZone(I(v[2]), I(v[3]), I(v[4]), I(v[5]), gray);
}
void ApplyGamma(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  TIEChannels ch;
  if (v[1] != 0) ch.Include(iecRed);
  if (v[2] != 0) ch.Include(iecGreen);
  if (v[3] != 0) ch.Include(iecBlue);
  P->GammaCorrect(v[0], ch);
}
void ApplySharpen(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) { P->Sharpen(I(v[0]), I(v[1])); }
void ApplyResize(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  // As with Rotate, the filter's list position is the enum value, so items can't be reordered on
  // their own.
  P->Resample(I(v[0]), I(v[1]), static_cast<TResampleFilter>(I(v[2])), v[3] != 0);
}
void ApplySoftShadow(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  P->AddSoftShadow(v[0], I(v[1]), I(v[2]), v[3] != 0, static_cast<TColor>(v[4]), I(v[5]));
}
void ApplyAutoEnhance(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  switch (I(v[0])) {
    case 0: P->AutoDuvarEzhance1(); break;
    case 1: P->AutoDuvarEzhance2(); break;
    case 2: P->AutoDuvarEzhance3(); break;
    default: P->AutoSharp(); break;
  }
}
void ApplyCrop(TDuvarEzProc* P, const V& v, const TPreviewApplyContext&) {
  // Right and bottom are raised to at least left and top, since each setting is clamped separately
  // and they may cross: left 300 with right 100 crops with right 300.
  P->Crop(I(v[0]), I(v[1]), std::max(I(v[2]), I(v[0])), std::max(I(v[3]), I(v[1])));
}

TPreviewParam Param(const char16_t* Name, TPreviewParamKind Kind, double Min, double Max, double Def) {
  TPreviewParam p;
  p.Name = Name;
  p.Kind = Kind;
  p.Min = Min;
  p.Max = Max;
  p.Default = Def;
  return p;
}
TPreviewParam PInt(const char16_t* Name, double Min, double Max, double Def) { return Param(Name, ppkInt, Min, Max, Def); }
TPreviewParam PFloat(const char16_t* Name, double Min, double Max, double Def, int32_t Decimals) {
  TPreviewParam p = Param(Name, ppkFloat, Min, Max, Def);
  p.Decimals = Decimals;
  return p;
}
TPreviewParam PBool(const char16_t* Name, bool Def) { return Param(Name, ppkBool, 0, 1, Def ? 1.0 : 0.0); }
// The range admits plain 0x00BBGGRR values only; a system colour is negative, so clamping would
// turn it into 0, black.
TPreviewParam PColor(const char16_t* Name, TColor Def) { return Param(Name, ppkColor, 0, 0xFFFFFF, double(Def)); }
TPreviewParam PChoice(const char16_t* Name, std::vector<const char16_t*> Items, int32_t Def) {
  // The largest index is taken from Items before the list is moved away below, so these steps
  // can't be swapped. The list must hold at least one item, as the size is unsigned.
  TPreviewParam p = Param(Name, ppkChoice, 0, double(Items.size() - 1), double(Def));
  p.Items = std::move(Items);
  return p;
}
// A position along the width (AlongW) or the height, default at Share of it.
TPreviewParam PPos(const char16_t* Name, bool AlongW, double Share) {
  // Max of -1 plus one full width gives the last valid column: for a width of 640 the range is 0
  // to 639, and a Share of 0.5 starts at 320.
  TPreviewParam p = Param(Name, ppkInt, 0, -1, 0);
  (AlongW ? p.DefaultW : p.DefaultH) = Share;
  (AlongW ? p.MaxW : p.MaxH) = 1;
  return p;
}
// A size along the width or the height, default at Share of it, at most MaxShare of it.
TPreviewParam PSize(const char16_t* Name, bool AlongW, double Share, double MaxShare) {
  // Sizes start at 1, so zero is never offered. For a width of 640, Share 0.25 and MaxShare 1 give
  // a default of 160 and a maximum of 640; Resize passes 8 and so allows 5120.
  TPreviewParam p = Param(Name, ppkInt, 1, 0, 0);
  (AlongW ? p.DefaultW : p.DefaultH) = Share;
  (AlongW ? p.MaxW : p.MaxH) = MaxShare;
  return p;
}

std::vector<TPreviewPage> MakePages() {
  std::vector<TPreviewPage> p;
  p.push_back({peContrast, u"Contrast", true,
               {PInt(u"Brightness", -100, 100, 0), PInt(u"Contrast", -100, 100, 0), PInt(u"Saturation", -100, 100, 0)},
               ApplyContrast});
  p.push_back({peHSV, u"HSV", true,
               {PInt(u"Hue", -180, 180, 0), PInt(u"Saturation", -100, 100, 0), PInt(u"Value", -100, 100, 0)}, ApplyHSV});
  p.push_back({peHSL, u"HSL", true,
               {PInt(u"Hue", -180, 180, 0), PInt(u"Saturation", -100, 100, 0), PInt(u"Luminosity", -100, 100, 0)},
               ApplyHSL});
  p.push_back({peRGB, u"RGB", true,
               {PInt(u"Red", -255, 255, 0), PInt(u"Green", -255, 255, 0), PInt(u"Blue", -255, 255, 0)}, ApplyRGB});
  {
    TPreviewPage u{peUserFilt, u"User filter", false, {}, ApplyUserFilter};
    static const char16_t* kCells[9] = {u"1,1", u"2,1", u"3,1", u"1,2", u"2,2", u"3,2", u"1,3", u"2,3", u"3,3"};
    // Only the centre cell, i = 4, starts at 1; with the divisor 1 added below, the default kernel
    // is the identity.
    for (int i = 0; i < 9; ++i) u.Params.push_back(PInt(kCells[i], -1000, 1000, i == 4 ? 1 : 0));
    u.Params.push_back(PInt(u"Divisor", 1, 10000, 1));
    p.push_back(u);
  }
  p.push_back({peEqualize, u"Equalization", false, {PInt(u"Low", 0, 255, 0), PInt(u"High", 0, 255, 255)}, ApplyEqualize});
  p.push_back({peBumpMap, u"Bump map", false,
               {PPos(u"Light X", true, 0.5), PPos(u"Light Y", false, 0.5), PSize(u"Lamp width", true, 0.25, 1),
                PSize(u"Lamp height", false, 0.25, 1), PInt(u"Image %", 0, 100, 50), PColor(u"Colour", 0xFFFFFF)},
               ApplyBumpMap});
  p.push_back({peLens, u"Lens", false,
               {PPos(u"Centre X", true, 0.5), PPos(u"Centre Y", false, 0.5), PSize(u"Width", true, 0.5, 1),
                PSize(u"Height", false, 0.5, 1), PFloat(u"Refraction", 1, 10, 1.7, 2)},
               ApplyLens});
  p.push_back({peWave, u"Wave", false,
               {PInt(u"Amplitude", 0, 1000, 10), PInt(u"Wavelength", 1, 1000, 20), PInt(u"Phase", 0, 359, 0),
                PBool(u"Reflective", false)},
               ApplyWave});
  p.push_back({peMorph, u"Morphing", false,
               {PChoice(u"Operation", {u"Maximum", u"Minimum", u"Opening", u"Closing"}, 0), PInt(u"Window", 1, 20, 1)},
               ApplyMorph});
  p.push_back({peRotate, u"Rotate", true,
               {PFloat(u"Angle", -360, 360, 0, 2), PChoice(u"Antialias", {u"None", u"Fast", u"Bilinear", u"Bicubic"}, 1)},
               ApplyRotate});
  p.push_back({peFFT, u"FFT", true,
               {PBool(u"Gray scale", false), PBool(u"Show spectrum", true), PInt(u"Zone left", 0, 65535, 0),
                PInt(u"Zone top", 0, 65535, 0), PInt(u"Zone right", -1, 65535, -1), PInt(u"Zone bottom", -1, 65535, -1)},
               ApplyFFT});
  p.push_back({peGamma, u"Gamma", true,
               {PFloat(u"Gamma", 0.01, 10, 1, 2), PBool(u"Red", true), PBool(u"Green", true), PBool(u"Blue", true)},
               ApplyGamma});
  p.push_back({peSharpen, u"Sharpen", false, {PInt(u"Intensity", 1, 100, 10), PInt(u"Neighbourhood", 1, 50, 4)},
               ApplySharpen});
  p.push_back({peResize, u"Resize", true,
               {PSize(u"Width", true, 1, 8), PSize(u"Height", false, 1, 8),
                PChoice(u"Filter", {u"None", u"Triangle", u"Hermite", u"Bell", u"B-spline", u"Lanczos 3", u"Mitchell",
                                   u"Nearest", u"Linear", u"Fast linear", u"Bilinear", u"Bicubic"},
                       0),
                PBool(u"Keep aspect ratio", false)},
               ApplyResize});
  p.push_back({peSoftShadow, u"Soft shadow", false,
               {PFloat(u"Radius", 1, 100, 3, 1), PInt(u"Offset X", -100, 100, 3), PInt(u"Offset Y", -100, 100, 3),
                PBool(u"Adapt size", true), PColor(u"Colour", 0), PInt(u"Intensity", 0, 100, 100)},
               ApplySoftShadow});
  p.push_back({peAutoEnhance, u"Auto enhance", false,
               {PChoice(u"Method", {u"Equalise colours", u"Retinex", u"Luminance", u"Auto sharpen"}, 0)},
               ApplyAutoEnhance});
  p.push_back({peCrop, u"Crop", true,
               {PPos(u"Left", true, 0), PPos(u"Top", false, 0), PPos(u"Right", true, 1), PPos(u"Bottom", false, 1)},
               ApplyCrop});
  // Right and bottom start at the last column and row.
  p.back().Params[2].Default = -1;
  // A Share of 1 would give the height itself, one past the last row; with -1 a height of 480
  // gives 479.
  p.back().Params[3].Default = -1;
  return p;
}
}  // namespace

const std::vector<TPreviewPage>& IEPreviewPages() {
  // Built once, and thread-safe, by the first call; the table is const afterwards, so references
  // and pointers into it stay valid until the program ends.
  static const std::vector<TPreviewPage> pages = MakePages();
  return pages;
}

// Answers null for an id that has no page, so callers must test the result. The pointer belongs to
// the shared table and must not be freed.
const TPreviewPage* IEFindPreviewPage(TPreviewEffect Id) {
  for (const auto& p : IEPreviewPages())
    if (p.Id == Id) return &p;
  return nullptr;
}

double IEPreviewParamMax(const TPreviewParam& P, int32_t W, int32_t H) {
  const double m = P.Max + P.MaxW * W + P.MaxH * H;
  // Keeps the maximum from falling below the minimum, which std::clamp requires. A position on a
  // picture of width 0 would otherwise have -1 as its maximum; here it gets 0.
  return std::max(m, P.Min);
}

double IEPreviewParamDefault(const TPreviewParam& P, int32_t W, int32_t H) {
  // Goes through the clamp so that a default computed from shares is also whole and in range: a
  // lamp width on a picture 101 wide is 25.25 and becomes 25.
  return IEPreviewClamp(P, P.Default + P.DefaultW * W + P.DefaultH * H, W, H);
}

double IEPreviewClamp(const TPreviewParam& P, double Value, int32_t W, int32_t H) {
  // NaN has to go first: it compares false with both bounds, so std::clamp would let it through to
  // the integer casts.
  if (std::isnan(Value)) Value = P.Min;
  Value = std::clamp(Value, P.Min, IEPreviewParamMax(P, W, H));
  // Truncating after clamping can't leave the range, because the table gives whole bounds to the
  // kinds other than ppkFloat.
  if (P.Kind != ppkFloat) Value = std::trunc(Value);
  return Value;
}
