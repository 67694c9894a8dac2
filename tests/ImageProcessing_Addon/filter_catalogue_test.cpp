/*
 * Holds the built-in filter classes to a table of expected names, IDs and parameters. One row per
 * class carries a factory; the parameterised test builds the filter and walks the row in step with
 * the filter's own list, which starts with three flag parameters. It ends by asking the filter for
 * a new instance and comparing class and parameter count. Parameters are matched by index, so a
 * row must list them in the order the filter adds them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ImageProcessing_Addon/filtercatalogue.h"
#include "platform/core/Strings.h"

namespace {

using Opt = std::optional<double>;
// Marks a bound or default that must be absent. It is not the same as 0: a 0 in the min column
// demands that Has_Min is true and the minimum reads 0, while no demands that Has_Min is false.
constexpr Opt no = std::nullopt;

// Rows are filled by position, in the order name, type, initial, min, max, def, noChange. The
// initial value need not lie within the bounds: Smart Flash's Radius starts at 0 although its
// minimum is 1.
struct ParamRow {
  const char16_t* name;
  TIEProc_EX_Filter_Param_Type type;
  double initial;
  Opt min, max, def;
  // True if the parameter must be in the filter's no-change list. Such a row also needs a def,
  // because DefineDefNoChangesParams refuses a parameter without a default.
  bool noChange;
};

// Holds a factory rather than a filter, so the rows can be copied by the test framework and each
// test run gets its own filter.
struct ClassRow {
  // Becomes the last part of the test name, so it has to be unique in the table and made of
  // letters, digits or underscores.
  const char* cls;
  std::function<std::unique_ptr<TIEProc_EX_Filter>()> make;
  const char16_t* name;
  int32_t id;
  std::vector<ParamRow> params;
};
void PrintTo(const ClassRow& r, std::ostream* os) { *os << r.cls; }

// Gives each class a plain function with one common signature, so that it fits the make field; the
// unique_ptr to T converts to one to the base class on return.
template <class T>
std::unique_ptr<TIEProc_EX_Filter> Mk() {
  return std::make_unique<T>();
}

constexpr auto I = pt_Int;
constexpr auto D = pt_double;
constexpr auto B = pt_boolean;

// The catalogue as documented: True and False are written 1 and 0.
const ClassRow kCatalogue[] = {
    {"SmartFlash", Mk<TIEProc_EX_Filter_SmartFlash>, u"Smart Flash", 1,
     {{u"Amount", I, 0, 0, 255, 0, true}, {u"Radius", I, 0, 1, no, no, false}}},
    {"ReduceHighlights", Mk<TIEProc_EX_Filter_ReduceHighlights>, u"Reduce Highlights", 2,
     {{u"Amount", I, 0, 0, 255, 0, true}, {u"Radius", I, 1, 1, no, no, false}}},
    {"FillBackLight", Mk<TIEProc_EX_Filter_FillBackLight>, u"Fill / Back Light", 3,
     {{u"Fill Light Amount", I, 0, 0, 255, 0, true},
      {u"Back Light Amount", I, 0, 0, 255, 0, true},
      {u"Radius", I, 1, 1, no, no, false}}},
    {"AutoColor", Mk<TIEProc_EX_Filter_AutoColor>, u"AutoColor", 6, {{u"Strength", I, 4, 1, 10, no, false}}},
    {"UnsharpMask", Mk<TIEProc_EX_Filter_IE_UnsharpMask>, u"IE_UNSHARPMASK", 1000001,
     {{u"AMOUNT", D, 0, 0, 5, 0, true}, {u"RADIUS", D, 1, 1, no, no, false}, {u"THRESHOLD", D, 0, 0, 1, no, false}}},
    {"Blur", Mk<TIEProc_EX_Filter_IE_Blur>, u"IE_BLUR", 1000002, {{u"RADIUS", D, 0, 0, no, 0, true}}},
    {"HSLVar", Mk<TIEProc_EX_Filter_IE_HSLVar>, u"IE_HSLVar", 1000003,
     {{u"Hue", I, 0, 0, 360, 0, true}, {u"Sat", I, 0, 0, 100, 0, true}, {u"Lum", I, 0, 0, 100, 0, true}}},
    {"HSVVar", Mk<TIEProc_EX_Filter_IE_HSVVar>, u"IE_HSVVAR", 1000004,
     {{u"Hue", I, 0, 0, 360, 0, true}, {u"Sat", I, 0, 0, 100, 0, true}, {u"VALUE", I, 0, 0, 100, 0, true}}},
    {"Negative", Mk<TIEProc_EX_Filter_IE_Negative>, u"IE_Negative", 1000005, {}},
    {"IntensityRGBAll", Mk<TIEProc_EX_Filter_IE_IntensityRGBAll>, u"IE_INTENSITYRGBALL", 1000006,
     {{u"INTENSITYRED", I, 0, -255, 255, 0, true},
      {u"INTENSITYGREEN", I, 0, -255, 255, 0, true},
      {u"INTENSITYBLUE", I, 0, -255, 255, 0, true}}},
    {"Intensity", Mk<TIEProc_EX_Filter_IE_Intensity>, u"IE_INTENSITY", 1000007,
     {{u"LOLIMIT", I, 0, 0, 255, no, false},
      {u"HILIMIT", I, 0, 0, 255, no, false},
      {u"CHANGE", I, -255, -255, 255, no, false},
      {u"USEAVERAGERGB", B, 1, no, no, no, false},
      {u"DORED", B, 1, no, no, no, false},
      {u"DOGREEN", B, 1, no, no, no, false},
      {u"DOBLUE", B, 1, no, no, no, false}}},
    {"Contrast", Mk<TIEProc_EX_Filter_IE_Contrast>, u"IE_CONTRAST", 1000008,
     {{u"AMOUNT", D, -100, -100, 100, -100, true}}},
    {"Contrast2", Mk<TIEProc_EX_Filter_IE_Contrast2>, u"IE_CONTRAST2", 1000009, {{u"AMOUNT", D, 0, 0, 1, 0, true}}},
    {"Contrast3", Mk<TIEProc_EX_Filter_IE_Contrast3>, u"IE_CONTRAST3", 1000010,
     {{u"CHANGE", I, -255, -255, 255, -255, true},
      {u"MIDPOINT", I, -100, -100, 100, no, false},
      {u"DORED", B, 1, no, no, no, false},
      {u"DOGREEN", B, 1, no, no, no, false},
      {u"DOBLUE", B, 1, no, no, no, false}}},
    {"GammaCorrect", Mk<TIEProc_EX_Filter_IE_GammaCorrect>, u"IE_GAMMACORRECT", 1000011,
     {{u"GAMMA", D, 1, 0.02, 10, 1, true},
      {u"DORED", B, 1, no, no, no, false},
      {u"DOGREEN", B, 1, no, no, no, false},
      {u"DOBLUE", B, 1, no, no, no, false}}},
    {"AutoSharp", Mk<TIEProc_EX_Filter_IE_AutoSharp>, u"IE_AUTOSHARP", 1000012,
     {{u"INTENSITY", I, 0, 0, 100, no, false}, {u"RATE", D, 0, 0, 1, no, false}}},
    {"BrightnessContrastSaturation", Mk<TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation>,
     u"IE_BRIGHTNESS_CONTRAST_SATURATION", 1000014,
     {{u"BRIGHTNESS", I, 0, -100, 512, 0, true},
      {u"CONTRAST", I, 0, -100, 100, 0, true},
      {u"SAT", I, 0, 0, 512, 0, true}}},
    {"AdjustTint", Mk<TIEProc_EX_Filter_IE_AdjustTint>, u"IE_ADJUST_TINT", 1000015,
     {{u"AMOUNT", I, 0, -180, 180, 0, true}}},
    {"AdjustSaturation", Mk<TIEProc_EX_Filter_IE_AdjustSaturation>, u"IE_ADJUST_SATURATION", 1000016,
     {{u"AMOUNT", I, 0, -100, 100, 0, true}}},
    {"AdjustTemperature", Mk<TIEProc_EX_Filter_IE_AdjustTemperature>, u"IE_ADJUST_TEMPERATURE", 1000017,
     {{u"AMOUNT", I, 7100, 1000, 40000, 7100, true}}},
    {"AdjustLumSatHistogram", Mk<TIEProc_EX_Filter_IE_AdjustLumSatHistogram>, u"IE_ADJUST_LUM_SAT_HISTOGRAM",
     1000018, {{u"LUM", D, 0, 0, 1, 0, true}, {u"SAT", D, 0, 0, 1, 0, true}}},
    {"WhiteBalanceCoef", Mk<TIEProc_EX_Filter_IE_WhiteBalance_coef>, u"IE_WHITEBALANCE_COEF", 1000019,
     {{u"RED", D, 1, 0, 1, 1, true}, {u"GREEN", D, 1, 0, 1, 1, true}, {u"BLUE", D, 1, 0, 1, 1, true}}},
    {"GrayWorld", Mk<TIEProc_EX_Filter_IE_WhiteBalance_Grayworld>, u"IE_WHITEBALANCE_GRAYWORLD", 1000020, {}},
    {"WhiteAt", Mk<TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt>, u"IE_WHITEBALANCE_WHITEAT", 1000021,
     {{u"WHITEX", I, 0, 0, no, no, false}, {u"WHITEY", I, 0, 0, no, no, false}}},
    {"AutoWhite", Mk<TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite>, u"IE_WHITEBALANCE_AUTOWHITE", 1000022, {}},
    {"AutoEnhance1", Mk<TIEProc_EX_Filter_IE_AutoDuvarEzhance1>, u"IE_AUTODUVAREZHANCE1", 1000023,
     {{u"SUBSAMPLEDSIZE", I, 60, 20, no, no, false},
      {u"SLOPE", I, 20, 0, 90, no, false},
      {u"CUT", I, 25, 0, 100, no, false},
      {u"NEIGHBOUR", I, 2, 1, no, no, false}}},
    {"AutoEnhance2", Mk<TIEProc_EX_Filter_IE_AutoDuvarEzhance2>, u"IE_AUTODUVAREZHANCE2", 1000024,
     {{u"SCALECOUNT", I, 3, 1, no, no, false},
      {u"SCALECURVE", I, 2, 0, 2, no, false},
      {u"VARIANCE", D, 1.8, 0, no, no, false},
      {u"SCALEHIGH", I, 200, 16, 250, no, false},
      {u"LUMINANCE", B, 1, 0, 1, no, false}}},
    {"AutoEnhance3", Mk<TIEProc_EX_Filter_IE_AutoDuvarEzhance3>, u"IE_AUTODUVAREZHANCE3", 1000025,
     {{u"GAMMA", D, 0.35, 0.0001, no, no, false}, {u"SATURATION", I, 80, -100, 100, no, false}}},
};

class FilterCatalogue : public ::testing::TestWithParam<ClassRow> {};

// Checks one slot of a parameter, chosen by qt. present is the caller's finding that the slot is
// set, and what labels the failure.
void ExpectValue(const TIEProc_EX_Filter_Param* p, TIEProc_EX_Filter_Param_QueryType qt, bool present, Opt want,
                 const char* what) {
  if (!want) return;
  // An unset bound reads as 0, so comparing values alone would let a missing minimum of 0 pass.
  EXPECT_TRUE(present) << what;
  // The table writes booleans as 1 and 0, so they are compared as truth values. LUMINANCE takes
  // this path for its bounds as well.
  if (p->ValueType() == pt_boolean)
    EXPECT_EQ(p->GetValue_bool(qt), *want != 0) << what;
  else
    EXPECT_DOUBLE_EQ(p->GetValue_double(qt), *want) << what;
}

}  // namespace

TEST_P(FilterCatalogue, ClassBuildsItsDocumentedParameters) {
  const ClassRow& row = GetParam();
  auto f = row.make();
  EXPECT_EQ(f->Name(), row.name);
  EXPECT_EQ(f->UserCaption(), row.name);
  EXPECT_EQ(f->ID(), row.id);
  EXPECT_TRUE(f->Active());
  // The three flags come first, so Smart Flash with two rows must count 5. This has to be an
  // ASSERT, since GetParam below fails on an index past the end.
  ASSERT_EQ(f->Params()->Count(), 3 + int32_t(row.params.size()));
  size_t noChange = 0;
  for (size_t i = 0; i < row.params.size(); ++i) {
    const ParamRow& pr = row.params[i];
    const TIEProc_EX_Filter_Param* p = f->Params()->GetParam(3 + int32_t(i));
    SCOPED_TRACE(StringToUTF8(pr.name));
    EXPECT_EQ(p->Name(), pr.name);
    EXPECT_FALSE(p->IsFlag());
    EXPECT_EQ(p->ValueType(), pr.type);
    ExpectValue(p, qt_Value, true, pr.initial, "initial");
    EXPECT_EQ(p->Has_Min(), pr.min.has_value());
    EXPECT_EQ(p->Has_Max(), pr.max.has_value());
    EXPECT_EQ(p->Has_Default(), pr.def.has_value());
    ExpectValue(p, qt_Min, p->Has_Min(), pr.min, "min");
    ExpectValue(p, qt_Max, p->Has_Max(), pr.max, "max");
    if (pr.def) {
      EXPECT_DOUBLE_EQ(p->DefValue().AsDouble(), *pr.def);
    }
    EXPECT_EQ(f->Params()->IsParamDefNoChange(p), pr.noChange);
    noChange += pr.noChange;
  }
  // The loop proves the listed parameters; the total also catches extra entries, such as a flag in
  // the no-change list.
  EXPECT_EQ(f->Params()->DefaultNoChangeParams().size(), noChange);
  // The factory by class gives a fresh filter of the same class.
  auto again = f->NewInstance();
  // The pointers are dereferenced so that typeid yields the dynamic class, not the base class of
  // the pointer.
  EXPECT_EQ(typeid(*again), typeid(*f));
  EXPECT_EQ(again->Params()->Count(), f->Params()->Count());
}

INSTANTIATE_TEST_SUITE_P(Table, FilterCatalogue, ::testing::ValuesIn(kCatalogue),
                         [](const ::testing::TestParamInfo<ClassRow>& i) { return std::string(i.param.cls); });

TEST(FilterCatalogueValues, SmallWholeConstantsAreStoredAsBytes) {
  TIEProc_EX_Filter_IE_AdjustTemperature t;
  // 7100 does not fit a byte, so it is held as an integer.
  EXPECT_EQ(t.Params()->Param_Byname(u"AMOUNT")->Value().Kind(), fvkInt);
  TIEProc_EX_Filter_IE_Blur b;
  // 0 is held as a byte although the parameter is declared pt_double: the stored kind follows the
  // constant, not the declared type.
  EXPECT_EQ(b.Params()->Param_Byname(u"RADIUS")->Value().Kind(), fvkByte);
  TIEProc_EX_Filter_IE_AutoDuvarEzhance3 a;
  EXPECT_EQ(a.Params()->Param_Byname(u"GAMMA")->Value().Kind(), fvkDouble);
}
