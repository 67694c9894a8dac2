/*
 * Runs filter objects through TBE::ExecFilter and compares the resulting bytes with those of the
 * same operation called straight on a TDuvarEzProc. A table of cases pairs a maker for the filter
 * with a lambda for the direct call, and one parameterised test drives both over copies of the
 * same picture. The later tests go below ExecFilter through an access class: they build the
 * reduced pair of bitmaps, carry the difference between the two back to the full picture, and
 * check which bitmap an analysis operation receives. Rectangles are inclusive, so a picture of
 * width 37 is covered by columns 0 to 36.
 */
#include <gtest/gtest.h>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtercatalogue.h"
#include "engine_test_util.h"
#include "imaging/proc/frame/duvarezproc.h"

using namespace fetest;

// Reaches the analysis-filter frame, so that it can be checked with any operation.
class TBETestAccess {
 public:
  // Hands the operation over as a callback, so a test can record which bitmap it was given and how
  // often it ran. The stretch flag picks between the two ways of building the reduced copy.
  static void Analysis(TBE& e, TIEBitmap* b, const TRect& r, bool fullApply, bool wholeInPlace, bool stretch,
                       const std::function<void(TDuvarEzProc*, TIEBitmap*)>& op) {
    e.AnalysisFilter(b, r, nullptr, fullApply, wholeInPlace, stretch ? TBE::rbStretch : TBE::rbInternalProc, op);
  }
  // R0 and R1 are filled by the call and owned by the test afterwards. The operation is meant for
  // one of them while the other keeps the starting state.
  static void Reduced(TBE& e, TIEBitmap* b, bool stretch, std::unique_ptr<TIEBitmap>& R0,
                      std::unique_ptr<TIEBitmap>& R1) {
    e.MakeReducedPair(b, stretch ? TBE::rbStretch : TBE::rbInternalProc, R0, R1);
  }
  // Static on the engine too, so the transfer can be tested on tiny handmade bitmaps without any
  // engine state.
  static void Transfer(TIEBitmap* B, const TRect& r, TIEBitmap* R0, TIEBitmap* R1) {
    TBE::TransferDifference(B, r, R0, R1);
  }
};

namespace {

// One row of the table. The values given to make and those written in direct have to be the same
// numbers, as nothing else ties the two together. name becomes the test's suffix, so it must be
// unique and use characters googletest accepts in a name.
struct WrapCase {
  const char* name;
  std::function<std::unique_ptr<TIEProc_EX_Filter>()> make;
  std::function<void(TDuvarEzProc&)> direct;
};
// Found by googletest through argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

// Returns a maker instead of a filter, so each test run builds its own object and no parameter
// state is carried from one run to another. T has to derive from TIEProc_EX_Filter for the final
// conversion.
template <class T>
std::function<std::unique_ptr<TIEProc_EX_Filter>()> With(std::vector<std::pair<const char16_t*, TIEFilterValue>> v) {
  // The list is captured by value because the parameter v is gone by the time the test calls the
  // maker. The name pointers are copied as pointers, which works since the callers pass string
  // literals.
  return [v] {
    auto f = std::make_unique<T>();
    // Parameters that are not listed stay as the constructor of T left them, so a case with a
    // short list also checks those defaults against the direct call.
    for (const auto& [n, val] : v) f->SetParamValue(n, val);
    return std::unique_ptr<TIEProc_EX_Filter>(std::move(f));
  };
}

class WrappedFilter : public ::testing::TestWithParam<WrapCase> {};

}  // namespace

TEST_P(WrappedFilter, GivesThePixelsOfTheDirectOperation) {
  const WrapCase& c = GetParam();
  TBE e;
  auto viaEngine = Photo(37, 23);
  // The copy has to be taken before the engine runs, because ExecFilter changes viaEngine in
  // place.
  auto direct = Clone(*viaEngine);
  auto f = c.make();
  // The rectangle spans the whole 37 x 23 picture. The analysis filters in the table need that:
  // with a smaller one the direct call, which works on the whole bitmap, would change pixels the
  // engine leaves alone.
  e.ExecFilter(nullptr, f.get(), viaEngine.get(), TRect(0, 0, 36, 22));
  // The processor works on direct itself, so the result of c.direct is read from that bitmap and
  // not from the processor.
  auto proc = TDuvarEzProc::CreateFromBitmap(direct.get());
  c.direct(*proc);
  EXPECT_EQ(Bytes(*viaEngine), Bytes(*direct));
  // The operation changes the picture (so the comparison means something).
  auto original = Photo(37, 23);
  // Photo must draw the same picture on each call for this to hold. A new table row needs values
  // strong enough to change at least one byte of it.
  EXPECT_NE(Bytes(*viaEngine), Bytes(*original));
}

// Pairs named parameters with positional arguments, so order matters on the direct side:
// LumSatHistogram sets LUM 0.4 and SAT 0.3 but calls (0.3, 0.4), saturation first. Cases that
// switch off one channel rely on defaults for the others: Intensity lists DOGREEN as false and its
// direct call passes true, false, true for the three channels, while the gamma case turns the same
// switch into the set of red and blue.
INSTANTIATE_TEST_SUITE_P(
    Table, WrappedFilter,
    ::testing::Values(
        WrapCase{"UnsharpMask",
                 With<TIEProc_EX_Filter_IE_UnsharpMask>({{u"RADIUS", 2.0}, {u"AMOUNT", 1.5}, {u"THRESHOLD", 0.02}}),
                 [](TDuvarEzProc& p) { p.UnsharpMask(2.0, 1.5, 0.02); }},
        WrapCase{"Blur", With<TIEProc_EX_Filter_IE_Blur>({{u"RADIUS", 1.5}}), [](TDuvarEzProc& p) { p.Blur(1.5); }},
        WrapCase{"HSLvar", With<TIEProc_EX_Filter_IE_HSLVar>({{u"Hue", int32_t(40)}, {u"Sat", int32_t(20)}, {u"Lum", int32_t(10)}}),
                 [](TDuvarEzProc& p) { p.HSLvar(40, 20, 10); }},
        WrapCase{"HSVvar",
                 With<TIEProc_EX_Filter_IE_HSVVar>({{u"Hue", int32_t(90)}, {u"Sat", int32_t(15)}, {u"VALUE", int32_t(25)}}),
                 [](TDuvarEzProc& p) { p.HSVvar(90, 15, 25); }},
        WrapCase{"Contrast", With<TIEProc_EX_Filter_IE_Contrast>({{u"AMOUNT", 35.0}}),
                 [](TDuvarEzProc& p) { p.Contrast(35.0); }},
        WrapCase{"Tint", With<TIEProc_EX_Filter_IE_AdjustTint>({{u"AMOUNT", int32_t(-60)}}),
                 [](TDuvarEzProc& p) { p.AdjustTint(-60); }},
        WrapCase{"Saturation", With<TIEProc_EX_Filter_IE_AdjustSaturation>({{u"AMOUNT", int32_t(45)}}),
                 [](TDuvarEzProc& p) { p.AdjustSaturation(45); }},
        WrapCase{"Temperature", With<TIEProc_EX_Filter_IE_AdjustTemperature>({{u"AMOUNT", int32_t(3500)}}),
                 [](TDuvarEzProc& p) { p.AdjustTemperature(3500); }},
        WrapCase{"Negative", With<TIEProc_EX_Filter_IE_Negative>({}), [](TDuvarEzProc& p) { p.Negative(); }},
        WrapCase{"IntensityRGBAll",
                 With<TIEProc_EX_Filter_IE_IntensityRGBAll>(
                     {{u"INTENSITYRED", int32_t(30)}, {u"INTENSITYGREEN", int32_t(-20)}, {u"INTENSITYBLUE", int32_t(5)}}),
                 [](TDuvarEzProc& p) { p.IntensityRGBAll(30, -20, 5); }},
        WrapCase{"Intensity",
                 With<TIEProc_EX_Filter_IE_Intensity>({{u"LOLIMIT", int32_t(20)},
                                                       {u"HILIMIT", int32_t(200)},
                                                       {u"CHANGE", int32_t(40)},
                                                       {u"USEAVERAGERGB", false},
                                                       {u"DOGREEN", false}}),
                 [](TDuvarEzProc& p) { p.Intensity(20, 200, 40, false, true, false, true); }},
        WrapCase{"Contrast2", With<TIEProc_EX_Filter_IE_Contrast2>({{u"AMOUNT", 0.6}}),
                 [](TDuvarEzProc& p) { p.Contrast2(0.6); }},
        WrapCase{"Contrast3",
                 With<TIEProc_EX_Filter_IE_Contrast3>(
                     {{u"CHANGE", int32_t(60)}, {u"MIDPOINT", int32_t(10)}, {u"DOBLUE", false}}),
                 [](TDuvarEzProc& p) { p.Contrast3(60, 10, true, true, false); }},
        WrapCase{"GammaCorrectRedAndBlue",
                 With<TIEProc_EX_Filter_IE_GammaCorrect>({{u"GAMMA", 2.2}, {u"DOGREEN", false}}),
                 [](TDuvarEzProc& p) { p.GammaCorrect(2.2, TIEChannels{iecRed, iecBlue}); }},
        WrapCase{"BrightnessContrastSaturation",
                 With<TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation>(
                     {{u"BRIGHTNESS", int32_t(20)}, {u"CONTRAST", int32_t(-10)}, {u"SAT", int32_t(30)}}),
                 [](TDuvarEzProc& p) { p.AdjustBrightnessContrastSaturation(20, -10, 30); }},
        WrapCase{"LumSatHistogram", With<TIEProc_EX_Filter_IE_AdjustLumSatHistogram>({{u"LUM", 0.4}, {u"SAT", 0.3}}),
                 [](TDuvarEzProc& p) { p.AdjustLumSatHistogram(0.3, 0.4); }},
        WrapCase{"AutoSharp", With<TIEProc_EX_Filter_IE_AutoSharp>({{u"INTENSITY", int32_t(68)}, {u"RATE", 0.035}}),
                 [](TDuvarEzProc& p) { p.AutoSharp(68, 0.035); }},
        WrapCase{"Colorize",
                 [] {
                   // Built by hand from the base class, so the engine has the ID and the parameter
                   // names to go by, and no derived type.
                   auto f = std::make_unique<TIEProc_EX_Filter>();
                   f->SetID(1000013);
                   f->Params()->AddParam(u"Hue", pt_Int)->SetValue(int32_t(200), pt_Int);
                   f->Params()->AddParam(u"Sat", pt_Int)->SetValue(int32_t(60), pt_Int);
                   // Lum is added as a double while Hue and Sat are integers, matching the 1.2 of
                   // the direct call. The type tag is given twice, to AddParam and to SetValue,
                   // and the two have to agree.
                   f->Params()->AddParam(u"Lum", pt_double)->SetValue(1.2, pt_double);
                   return f;
                 },
                 [](TDuvarEzProc& p) { p.Colorize(200, 60, 1.2); }},
        WrapCase{"WhiteBalanceCoef",
                 With<TIEProc_EX_Filter_IE_WhiteBalance_coef>({{u"RED", 0.8}, {u"GREEN", 1.0}, {u"BLUE", 0.5}}),
                 [](TDuvarEzProc& p) { p.WhiteBalance_coef(0.8, 1.0, 0.5); }},
        // The analysis filters compute on the whole picture when the whole of it is applied.
        WrapCase{"WhiteBalanceGrayWorld", With<TIEProc_EX_Filter_IE_WhiteBalance_Grayworld>({}),
                 [](TDuvarEzProc& p) { p.WhiteBalance_GrayWorld(); }},
        WrapCase{"WhiteBalanceWhiteAt",
                 With<TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt>({{u"WHITEX", int32_t(5)}, {u"WHITEY", int32_t(7)}}),
                 [](TDuvarEzProc& p) { p.WhiteBalance_WhiteAt(5, 7); }},
        WrapCase{"WhiteBalanceAutoWhite", With<TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite>({}),
                 [](TDuvarEzProc& p) { p.WhiteBalance_AutoWhite(); }},
        WrapCase{"AutoEnhance1",
                 With<TIEProc_EX_Filter_IE_AutoDuvarEzhance1>({{u"SUBSAMPLEDSIZE", int32_t(20)},
                                                                {u"SLOPE", int32_t(20)},
                                                                {u"CUT", int32_t(25)},
                                                                {u"NEIGHBOUR", int32_t(2)}}),
                 [](TDuvarEzProc& p) { p.AutoDuvarEzhance1(20, 20, 25, 2); }},
        WrapCase{"AutoEnhance2",
                 With<TIEProc_EX_Filter_IE_AutoDuvarEzhance2>({{u"SCALECOUNT", int32_t(3)},
                                                                {u"SCALECURVE", int32_t(2)},
                                                                {u"VARIANCE", 1.8},
                                                                {u"SCALEHIGH", int32_t(20)},
                                                                {u"LUMINANCE", true}}),
                 [](TDuvarEzProc& p) { p.AutoDuvarEzhance2(3, 2, 1.8, 20, true); }},
        WrapCase{"AutoEnhance3", With<TIEProc_EX_Filter_IE_AutoDuvarEzhance3>({{u"GAMMA", 0.35}, {u"SATURATION", int32_t(80)}}),
                 [](TDuvarEzProc& p) { p.AutoDuvarEzhance3(0.35, 80); }}),
    [](const ::testing::TestParamInfo<WrapCase>& i) { return std::string(i.param.name); });

TEST(WrappedFilters, GammaWithoutGreenLeavesGreen) {
  TBE e;
  auto b = Photo(10, 10);
  auto before = Clone(*b);
  // The trailing pair of parentheses calls the maker at once, so f is the filter and not the
  // function that builds it.
  auto f = With<TIEProc_EX_Filter_IE_GammaCorrect>({{u"GAMMA", 2.2}, {u"DOGREEN", false}})();
  e.ExecFilter(nullptr, f.get(), b.get(), TRect(0, 0, 9, 9));
  // Compares green alone. That red and blue do change is covered by the GammaCorrectRedAndBlue
  // case of the table.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(b->GetPixels_ie24RGB(x, y).g, before->GetPixels_ie24RGB(x, y).g);
}

TEST(WrappedFilters, BrightnessContrastSaturationAllZero) {
  TBE e;
  std::vector<int> per;
  // Collects each reported percentage in order, which lets the test tell a skipped filter (a
  // single 100) from an operation that ran without reporting.
  e.OnProgress = [&](TObject*, int p) { per.push_back(p); };
  auto b = Photo(10, 10);
  auto before = Clone(*b);
  TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation f;
  e.ExecFilter(nullptr, &f, b.get(), TRect(0, 0, 9, 9));  // skipped by the engine
  EXPECT_EQ(per, std::vector<int>{100});
  // Cleared so that the 100 of the first run cannot be taken for a report of the second.
  per.clear();
  TIEProc_EX_Filter hand;  // no no-change list: reaches the zero check, which reports nothing
  // No parameters are added, so the operation picked by this ID finds nothing but zero amounts.
  hand.SetID(1000014);
  e.ExecFilter(nullptr, &hand, b.get(), TRect(0, 0, 9, 9));
  EXPECT_TRUE(per.empty());
  // One comparison serves both runs, since b is not redrawn between them.
  EXPECT_EQ(Bytes(*b), Bytes(*before));
}

TEST(WrappedFilters, ProgressOfTheOperationReachesTheEngine) {
  TBE e;
  std::vector<int> per;
  e.OnProgress = [&](TObject*, int p) { per.push_back(p); };
  auto b = Photo(10, 10);
  TIEProc_EX_Filter_IE_Negative f;
  // A rectangle inside the picture: the progress has to end at 100 for a part as well as for the
  // whole.
  e.ExecFilter(nullptr, &f, b.get(), TRect(2, 2, 5, 5));
  // ASSERT and not EXPECT, because back() on an empty vector is undefined and the test must stop
  // first.
  ASSERT_FALSE(per.empty());
  EXPECT_EQ(per.back(), 100);
}

TEST(WrappedFilters, APreviewOfAnAutoEnhancementWorksOnTheReducedPair) {
  // The reduced pair of a 37 x 23 picture is 400 pixels wide: the preview differs from the full apply.
  TBE e;
  auto full = Photo(37, 23), preview = Photo(37, 23);
  // The same filter object serves both runs, so the flag set in between is the one thing that
  // differs. The first run relies on full apply being the default.
  auto f = With<TIEProc_EX_Filter_IE_AutoDuvarEzhance3>({{u"GAMMA", 0.35}, {u"SATURATION", int32_t(80)}})();
  e.ExecFilter(nullptr, f.get(), full.get(), TRect(0, 0, 36, 22));
  f->SetParamValue(u"Flags_ID1_FullApply", false);
  e.ExecFilter(nullptr, f.get(), preview.get(), TRect(0, 0, 36, 22));
  EXPECT_NE(Bytes(*full), Bytes(*preview));
  // Guards against a preview that does nothing, which would also differ from the full result and
  // so pass the check above.
  EXPECT_NE(Bytes(*preview), Bytes(*Photo(37, 23)));
}

TEST(ReducedPair, SizesOfTheReducedCopy) {
  // The longer side becomes 400 and the other follows in proportion, cut to a whole number: 300 x
  // 900 gives 300 * 400 / 900 = 133. A side never drops to 0: for 5000 x 2 the quotient is 0.16
  // and the result is 1.
  EXPECT_EQ(BEReducedPairSize(1200, 1200), (TSize{400, 400}));
  EXPECT_EQ(BEReducedPairSize(300, 900), (TSize{133, 400}));
  EXPECT_EQ(BEReducedPairSize(1600, 800), (TSize{400, 200}));
  EXPECT_EQ(BEReducedPairSize(5000, 2), (TSize{400, 1}));
  // Maps a point of the full picture into the reduced one: x = 800 * 400 / 1600 = 200 and y = 400
  // * 200 / 800 = 100.
  EXPECT_EQ(BEScaleToReduced(800, 400, 1600, 800, 400, 200), (TPoint{200, 100}));
}

TEST(ReducedPair, BothWaysGiveThePictureAt400Pixels) {
  TBE e;
  auto b = Photo(800, 300);
  for (bool stretch : {false, true}) {
    std::unique_ptr<TIEBitmap> R0, R1;
    TBETestAccess::Reduced(e, b.get(), stretch, R0, R1);
    EXPECT_EQ(R0->Width(), 400);
    EXPECT_EQ(R0->Height(), 150);
    // Both copies must start out byte for byte equal. Any difference between them at this stage
    // would later be added to the picture as if the operation had made it.
    EXPECT_EQ(Bytes(*R0), Bytes(*R1));
    EXPECT_EQ(R0->PixelFormat(), ie24RGB);
  }
  // A picture smaller than the limit is enlarged: height 300 becomes 400 and width 90 becomes 90 *
  // 400 / 300 = 120. The copy keeps the one-channel format of its source.
  auto g = Make(90, 300, ie8g, [](int x, int y) { return Rgb(0, 0, (x + y) % 256); });
  std::unique_ptr<TIEBitmap> R0, R1;
  TBETestAccess::Reduced(e, g.get(), true, R0, R1);
  EXPECT_EQ(R0->PixelFormat(), ie8g);
  EXPECT_EQ(R0->Width(), 120);
  EXPECT_EQ(R0->Height(), 400);
}

TEST(ReducedPair, DifferenceIsTransferredAtTheSampledPixel) {
  // Blue falls by one per column, so a value read from the wrong column of B shows up in the
  // result.
  auto B = Make(8, 4, ie24RGB, [](int x, int) { return Rgb(100, 100, 250 - x); });
  auto R0 = Make(2, 1, ie24RGB, [](int, int) { return Rgb(50, 50, 50); });
  // Against R0 the left pixel differs by (+10, -10, 0) and the right one by (0, 0, +10). B is four
  // times as wide, so its columns 0 to 3 sample the left pixel and 4 to 7 the right.
  auto R1 = Make(2, 1, ie24RGB, [](int x, int) { return x == 0 ? Rgb(60, 40, 50) : Rgb(50, 50, 60); });
  TBETestAccess::Transfer(B.get(), TRect(1, 1, 6, 2), R0.get(), R1.get());
  EXPECT_EQ(B->GetPixels_ie24RGB(1, 1), Rgb(110, 90, 249));  // xs = Trunc(1 * 0.25) = 0
  EXPECT_EQ(B->GetPixels_ie24RGB(4, 2), Rgb(100, 100, 255));  // xs = 1: blue 246 + 10, clamped
  EXPECT_EQ(B->GetPixels_ie24RGB(1, 0), Rgb(100, 100, 249));  // outside the rectangle
  // R1 now has another pixel format than R0. The transfer must then write nothing, even though the
  // rectangle covers all of B.
  auto wrong = Make(2, 1, ie32RGB, [](int, int) { return Rgb(0, 0, 0); });
  auto before = Clone(*B);
  TBETestAccess::Transfer(B.get(), TRect(0, 0, 7, 3), R0.get(), wrong.get());
  EXPECT_EQ(Bytes(*B), Bytes(*before));
}

TEST(AnalysisFrame, WholeRectangleRunsInPlaceOrOnTheReducedPair) {
  TBE e;
  auto neg = [](TDuvarEzProc* p, TIEBitmap*) { p->Negative(); };
  auto a = Photo(40, 20);
  auto before = Clone(*a);
  TBETestAccess::Analysis(e, a.get(), TRect(0, 0, 39, 19), false, true, false, neg);  // preview, in place
  // Exactly 255 minus the old value shows that the operation ran on the picture itself, with no
  // detour through a resampled copy.
  EXPECT_EQ(a->GetPixels_ie24RGB(7, 7).r, 255 - before->GetPixels_ie24RGB(7, 7).r);
  auto b = Photo(800, 400);
  auto b0 = Clone(*b);
  std::vector<int> targets;
  // With wholeInPlace false a preview of the whole rectangle goes to the reduced copy. 800 x 400
  // becomes 400 wide, and the single entry in targets shows that the operation ran once.
  TBETestAccess::Analysis(e, b.get(), TRect(0, 0, 799, 399), false, false, true,
                          [&](TDuvarEzProc* p, TIEBitmap* t) {
                            targets.push_back(t->Width());
                            p->Negative();
                          });
  EXPECT_EQ(targets, std::vector<int>{400});
  // The operation saw just the copy, so a changed b means that the difference was carried back to
  // it.
  EXPECT_NE(Bytes(*b), Bytes(*b0));
}

TEST(AnalysisFrame, PartialFullApplyComputesOnTheWholeAndWritesTheRectangle) {
  TBE e;
  auto b = Photo(30, 20);
  auto before = Clone(*b);
  std::vector<int> widths;
  const TRect r(4, 3, 10, 9);
  // The operation must see all 30 columns and not the 7 of the rectangle, as a filter that
  // measures the picture would otherwise get other figures for a part than for the whole.
  TBETestAccess::Analysis(e, b.get(), r, true, false, true, [&](TDuvarEzProc* p, TIEBitmap* t) {
    widths.push_back(t->Width());
    p->Negative();
  });
  EXPECT_EQ(widths, std::vector<int>{30});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      // Inclusive on all four sides: column 10 is inverted and column 11 keeps its old value.
      const bool in = x >= r.Left && x <= r.Right && y >= r.Top && y <= r.Bottom;
      const TRGB o = before->GetPixels_ie24RGB(x, y);
      EXPECT_EQ(b->GetPixels_ie24RGB(x, y), in ? Rgb(255 - o.r, 255 - o.g, 255 - o.b) : o);
    }
}

TEST(AnalysisFrame, PreviewOfOtherFormatsLeavesThePicture) {
  TBE e;
  // ie32RGB in place of the 24-bit pictures used above. Neither fullApply nor wholeInPlace is set,
  // so the call would need a reduced pair.
  auto b = Photo(30, 20, ie32RGB);
  auto before = Clone(*b);
  bool ran = false;
  TBETestAccess::Analysis(e, b.get(), TRect(0, 0, 29, 19), false, false, false,
                          [&](TDuvarEzProc*, TIEBitmap*) { ran = true; });
  // Both checks are needed: the picture could stay the same although the operation ran on a copy,
  // and ran tells the two apart.
  EXPECT_FALSE(ran);
  EXPECT_EQ(Bytes(*b), Bytes(*before));
}
