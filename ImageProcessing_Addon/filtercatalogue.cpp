/*
 * Sets up the ready-made filters, giving each its name, ID and parameters with start values,
 * limits and no-change values. Every constructor hands one table to Build, which adds the rows to
 * the flag parameters the base constructor has already created. The IDs from 1000001 up select the
 * operation in TBE::Wrapped, and GetMultiThreadInfo picks the threading rules by ID. Both look
 * parameters up by the names written here, so a name or ID has to be changed in all these places
 * together.
 */
#include "ImageProcessing_Addon/filtercatalogue.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

// One table row. The rows are filled by position, so the order of the fields is the order of the
// columns, and moving a field would shift values in every table below.
struct TParamSpec {
  const char16_t* Name;
  TIEProc_EX_Filter_Param_Type Type;
  TIEFilterValue Initial, Min, Max, Def;  // empty: not set
  // Marks a parameter whose default stands for no effect; Build collects the marked ones for
  // DefineDefNoChangesParams.
  bool NoChange;
};

// A numeric constant as the classes store it: whole numbers 0 to 255 as bytes, other whole numbers as
// 32-bit integers, fractions as doubles.
TIEFilterValue K(double v) {
  // K(5) becomes a byte, K(-255) and K(7100) become 32-bit integers and K(0.02) stays a double.
  // The storage type follows the number and not the parameter: K(1) is a byte even in a pt_double
  // row, where the declared type is passed separately.
  if (v == std::floor(v)) {
    if (v >= 0 && v <= 255) return TIEFilterValue(static_cast<uint8_t>(v));
    return TIEFilterValue(static_cast<int32_t>(v));
  }
  return TIEFilterValue(v);
}
// Stands for an absent limit or default. It is not the same as K(0), which is a real value and
// sets a limit of 0.
const TIEFilterValue None;
// Short aliases that keep a table row on one line; they are visible in this file alone.
constexpr auto I = pt_Int;
constexpr auto D = pt_double;
constexpr auto B = pt_boolean;

// Runs inside the constructor of the derived class, when the base part is complete and Params()
// already exists. The parameters are added in table order, and the user caption starts out equal
// to the name.
void Build(TIEProc_EX_Filter& f, const char16_t* name, int32_t id, std::initializer_list<TParamSpec> specs) {
  f.SetName(name);
  f.SetUserCaption(name);
  f.SetID(id);
  std::vector<TIEProc_EX_Filter_Param*> noChange;
  for (const TParamSpec& s : specs) {
    TIEProc_EX_Filter_Param* p = f.Params()->AddParam(s.Name, s.Type);
    p->SetValue(s.Initial, s.Type);
    // Min, max and default are set just when given, so an empty cell leaves that side open.
    if (!s.Min.IsEmpty()) p->SetMin(s.Min, s.Type);
    if (!s.Max.IsEmpty()) p->SetMax(s.Max, s.Type);
    if (!s.Def.IsEmpty()) p->SetDefValue(s.Def);
    if (s.NoChange) noChange.push_back(p);
  }
  // Also called with an empty list, for filters in which no parameter is marked, such as
  // IE_Negative.
  f.Params()->DefineDefNoChangesParams(&noChange);
}

}  // namespace

TIEProc_EX_Filter_SmartFlash::TIEProc_EX_Filter_SmartFlash() {
  Build(*this, u"Smart Flash", 1,
        {{u"Amount", I, K(0), K(0), K(255), K(0), true}, {u"Radius", I, K(0), K(1), None, None, false}});
}

TIEProc_EX_Filter_ReduceHighlights::TIEProc_EX_Filter_ReduceHighlights() {
  // Just the amount is marked, with 0 as its no-change value; the radius shapes the mask and has
  // no upper limit.
  Build(*this, u"Reduce Highlights", 2,
        {{u"Amount", I, K(0), K(0), K(255), K(0), true}, {u"Radius", I, K(1), K(1), None, None, false}});
}

TIEProc_EX_Filter_FillBackLight::TIEProc_EX_Filter_FillBackLight() {
  // Both amounts are marked, which fits TBE::FillBackLight: it skips the pass of an amount that is
  // not above 0, so with both at 0 the pixels stay as they are.
  Build(*this, u"Fill / Back Light", 3,
        {{u"Fill Light Amount", I, K(0), K(0), K(255), K(0), true},
         {u"Back Light Amount", I, K(0), K(0), K(255), K(0), true},
         {u"Radius", I, K(1), K(1), None, None, false}});
}

TIEProc_EX_Filter_AutoColor::TIEProc_EX_Filter_AutoColor() {
  // Strength runs from 1 to 10 and starts at 4. It has neither a default nor a no-change mark.
  Build(*this, u"AutoColor", 6, {{u"Strength", I, K(4), K(1), K(10), None, false}});
}

TIEProc_EX_Filter_IE_UnsharpMask::TIEProc_EX_Filter_IE_UnsharpMask() {
  // AMOUNT alone decides whether anything happens, so RADIUS and THRESHOLD carry no mark. RADIUS
  // is also read by GetMultiThreadInfo to size the overlap.
  Build(*this, u"IE_UNSHARPMASK", 1000001,
        {{u"AMOUNT", D, K(0), K(0), K(5), K(0), true},
         {u"RADIUS", D, K(1), K(1), None, None, false},
         {u"THRESHOLD", D, K(0), K(0), K(1), None, false}});
}

TIEProc_EX_Filter_IE_Blur::TIEProc_EX_Filter_IE_Blur() {
  // Here the radius itself is the strength, so 0 is allowed and marked as no change, unlike the
  // unsharp mask, whose radius starts at 1.
  Build(*this, u"IE_BLUR", 1000002, {{u"RADIUS", D, K(0), K(0), None, K(0), true}});
}

TIEProc_EX_Filter_IE_HSLVar::TIEProc_EX_Filter_IE_HSLVar() {
  Build(*this, u"IE_HSLVar", 1000003,
        {{u"Hue", I, K(0), K(0), K(360), K(0), true},
         {u"Sat", I, K(0), K(0), K(100), K(0), true},
         {u"Lum", I, K(0), K(0), K(100), K(0), true}});
}

TIEProc_EX_Filter_IE_HSVVar::TIEProc_EX_Filter_IE_HSVVar() {
  // The third parameter is called VALUE, not Lum as in the HSL filter, and Wrapped reads it under
  // that name.
  Build(*this, u"IE_HSVVAR", 1000004,
        {{u"Hue", I, K(0), K(0), K(360), K(0), true},
         {u"Sat", I, K(0), K(0), K(100), K(0), true},
         {u"VALUE", I, K(0), K(0), K(100), K(0), true}});
}

TIEProc_EX_Filter_IE_Negative::TIEProc_EX_Filter_IE_Negative() { Build(*this, u"IE_Negative", 1000005, {}); }

TIEProc_EX_Filter_IE_IntensityRGBAll::TIEProc_EX_Filter_IE_IntensityRGBAll() {
  // The limits of -255 and 255 cover the full swing of an 8-bit channel in both directions.
  Build(*this, u"IE_INTENSITYRGBALL", 1000006,
        {{u"INTENSITYRED", I, K(0), K(-255), K(255), K(0), true},
         {u"INTENSITYGREEN", I, K(0), K(-255), K(255), K(0), true},
         {u"INTENSITYBLUE", I, K(0), K(-255), K(255), K(0), true}});
}

TIEProc_EX_Filter_IE_Intensity::TIEProc_EX_Filter_IE_Intensity() {
  // Booleans are given as plain true instead of through K, which would turn them into a byte
  // number. Their limits stay empty.
  Build(*this, u"IE_INTENSITY", 1000007,
        {{u"LOLIMIT", I, K(0), K(0), K(255), None, false},
         {u"HILIMIT", I, K(0), K(0), K(255), None, false},
         {u"CHANGE", I, K(-255), K(-255), K(255), None, false},
         {u"USEAVERAGERGB", B, true, None, None, None, false},
         {u"DORED", B, true, None, None, None, false},
         {u"DOGREEN", B, true, None, None, None, false},
         {u"DOBLUE", B, true, None, None, None, false}});
}

TIEProc_EX_Filter_IE_Contrast::TIEProc_EX_Filter_IE_Contrast() {
  Build(*this, u"IE_CONTRAST", 1000008, {{u"AMOUNT", D, K(-100), K(-100), K(100), K(-100), true}});
}

TIEProc_EX_Filter_IE_Contrast2::TIEProc_EX_Filter_IE_Contrast2() {
  Build(*this, u"IE_CONTRAST2", 1000009, {{u"AMOUNT", D, K(0), K(0), K(1), K(0), true}});
}

TIEProc_EX_Filter_IE_Contrast3::TIEProc_EX_Filter_IE_Contrast3() {
  Build(*this, u"IE_CONTRAST3", 1000010,
        {{u"CHANGE", I, K(-255), K(-255), K(255), K(-255), true},
         {u"MIDPOINT", I, K(-100), K(-100), K(100), None, false},
         {u"DORED", B, true, None, None, None, false},
         {u"DOGREEN", B, true, None, None, None, false},
         {u"DOBLUE", B, true, None, None, None, false}});
}

TIEProc_EX_Filter_IE_GammaCorrect::TIEProc_EX_Filter_IE_GammaCorrect() {
  // The neutral gamma is 1, since raising to the power 1 changes nothing, and the lower limit of
  // 0.02 keeps the value off 0. The channel switches are not marked, as they only choose where the
  // gamma applies.
  Build(*this, u"IE_GAMMACORRECT", 1000011,
        {{u"GAMMA", D, K(1), K(0.02), K(10), K(1), true},
         {u"DORED", B, true, None, None, None, false},
         {u"DOGREEN", B, true, None, None, None, false},
         {u"DOBLUE", B, true, None, None, None, false}});
}

TIEProc_EX_Filter_IE_AutoSharp::TIEProc_EX_Filter_IE_AutoSharp() {
  Build(*this, u"IE_AUTOSHARP", 1000012,
        {{u"INTENSITY", I, K(0), K(0), K(100), None, false}, {u"RATE", D, K(0), K(0), K(1), None, false}});
}

TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation::TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation() {
  // The marked defaults, all 0, are the same combination for which Wrapped skips the operation.
  // The upper limit is 512 for brightness and saturation but 100 for contrast.
  Build(*this, u"IE_BRIGHTNESS_CONTRAST_SATURATION", 1000014,
        {{u"BRIGHTNESS", I, K(0), K(-100), K(512), K(0), true},
         {u"CONTRAST", I, K(0), K(-100), K(100), K(0), true},
         {u"SAT", I, K(0), K(0), K(512), K(0), true}});
}

TIEProc_EX_Filter_IE_AdjustTint::TIEProc_EX_Filter_IE_AdjustTint() {
  Build(*this, u"IE_ADJUST_TINT", 1000015, {{u"AMOUNT", I, K(0), K(-180), K(180), K(0), true}});
}

TIEProc_EX_Filter_IE_AdjustSaturation::TIEProc_EX_Filter_IE_AdjustSaturation() {
  Build(*this, u"IE_ADJUST_SATURATION", 1000016, {{u"AMOUNT", I, K(0), K(-100), K(100), K(0), true}});
}

TIEProc_EX_Filter_IE_AdjustTemperature::TIEProc_EX_Filter_IE_AdjustTemperature() {
  // The neutral value is 7100 and not 0, so a test for no change has to compare with the default.
  Build(*this, u"IE_ADJUST_TEMPERATURE", 1000017, {{u"AMOUNT", I, K(7100), K(1000), K(40000), K(7100), true}});
}

TIEProc_EX_Filter_IE_AdjustLumSatHistogram::TIEProc_EX_Filter_IE_AdjustLumSatHistogram() {
  Build(*this, u"IE_ADJUST_LUM_SAT_HISTOGRAM", 1000018,
        {{u"LUM", D, K(0), K(0), K(1), K(0), true}, {u"SAT", D, K(0), K(0), K(1), K(0), true}});
}

TIEProc_EX_Filter_IE_WhiteBalance_coef::TIEProc_EX_Filter_IE_WhiteBalance_coef() {
  // The three factors start at 1, which is both their maximum and their no-change value.
  Build(*this, u"IE_WHITEBALANCE_COEF", 1000019,
        {{u"RED", D, K(1), K(0), K(1), K(1), true},
         {u"GREEN", D, K(1), K(0), K(1), K(1), true},
         {u"BLUE", D, K(1), K(0), K(1), K(1), true}});
}

TIEProc_EX_Filter_IE_WhiteBalance_Grayworld::TIEProc_EX_Filter_IE_WhiteBalance_Grayworld() {
  // An empty table still leaves the flag parameters of the base class, and Wrapped reads the
  // full-apply flag for this filter.
  Build(*this, u"IE_WHITEBALANCE_GRAYWORLD", 1000020, {});
}

TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt::TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt() {
  // The point is in coordinates of the whole picture. No maximum is set because the constructor
  // knows no picture size; Wrapped scales the point when it works on a reduced copy.
  Build(*this, u"IE_WHITEBALANCE_WHITEAT", 1000021,
        {{u"WHITEX", I, K(0), K(0), None, None, false}, {u"WHITEY", I, K(0), K(0), None, None, false}});
}

TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite::TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite() {
  Build(*this, u"IE_WHITEBALANCE_AUTOWHITE", 1000022, {});
}

TIEProc_EX_Filter_IE_AutoDuvarEzhance1::TIEProc_EX_Filter_IE_AutoDuvarEzhance1() {
  Build(*this, u"IE_AUTODUVAREZHANCE1", 1000023,
        {{u"SUBSAMPLEDSIZE", I, K(60), K(20), None, None, false},
         {u"SLOPE", I, K(20), K(0), K(90), None, false},
         {u"CUT", I, K(25), K(0), K(100), None, false},
         {u"NEIGHBOUR", I, K(2), K(1), None, None, false}});
}

TIEProc_EX_Filter_IE_AutoDuvarEzhance2::TIEProc_EX_Filter_IE_AutoDuvarEzhance2() {
  // LUMINANCE is the one boolean here with limits, false and true; false is a given value and not
  // an empty cell.
  Build(*this, u"IE_AUTODUVAREZHANCE2", 1000024,
        {{u"SCALECOUNT", I, K(3), K(1), None, None, false},
         {u"SCALECURVE", I, K(2), K(0), K(2), None, false},
         {u"VARIANCE", D, K(1.8), K(0), None, None, false},
         {u"SCALEHIGH", I, K(200), K(16), K(250), None, false},
         {u"LUMINANCE", B, true, false, true, None, false}});
}

TIEProc_EX_Filter_IE_AutoDuvarEzhance3::TIEProc_EX_Filter_IE_AutoDuvarEzhance3() {
  // The minimum of 0.0001 keeps gamma above 0 while leaving it open upwards. Of the three
  // AutoDuvarEzhance filters, this is the one GetMultiThreadInfo allows to run threaded.
  Build(*this, u"IE_AUTODUVAREZHANCE3", 1000025,
        {{u"GAMMA", D, K(0.35), K(0.0001), None, None, false},
         {u"SATURATION", I, K(80), K(-100), K(100), None, false}});
}
