// The filter component: progress over a chain, undo, selections, the preview scale, parameters kept, the
// display check, and the convenience methods against the processing operations they stand for.
#include <QCoreApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ImageProcessing_Addon/filtercatalogue.h"
#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"
#include "ImageProcessing_Addon/ieprocex.h"
#include "imaging/bitmaps/iemask.h"
#include "view/view_control_util.h"

namespace {

// Each channel follows its own formula, so swapped channels, rows or columns show up in a
// comparison. Values beyond 255 wrap, as green does from x = 86 on.
void FillGradient(TIEBitmap* b, int32_t W, int32_t H) {
  b->Allocate(W, H, ie24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(40 + y), uint8_t(3 * x), uint8_t((x * 7 + y * 5) % 256)});
}

// Copies three bytes a pixel from each row and leaves out whatever padding follows, so two bitmaps
// compare by picture content alone. The bitmap must be ie24RGB.
std::vector<uint8_t> Bytes(TIEBitmap* b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b->Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b->GetScanLine(y));
    out.insert(out.end(), row, row + int64_t(b->Width()) * 3);
  }
  return out;
}

// A chain of three negatives (each changes the picture).
std::unique_ptr<TIEProc_EX_Filter_Collection> ThreeFilters() {
  // AddFilter makes the place at the end and SetFilter then fills it, which is why the index is
  // Count() - 1. The odd number of negatives matters: all three together equal one negative, while
  // two cancel out.
  auto c = std::make_unique<TIEProc_EX_Filter_Collection>();
  for (int i = 0; i < 3; ++i) {
    c->AddFilter();
    c->SetFilter(c->Count() - 1, std::make_unique<TIEProc_EX_Filter_IE_Negative>());
  }
  c->SetUserCaption(u"Chain");
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Applying to a bitmap

TEST(FilterComponent, FiftyPercentOfTheSecondOfThreeFiltersIsProgress49) {
  TIEBitmap b;
  FillGradient(&b, 8, 8);
  TIEProc_EX proc;
  proc.SetAttachedIEBitmap(&b);
  auto chain = ThreeFilters();
  std::vector<int> reported;
  proc.SetOnFilter_Progress([&](TObject*, int per) { reported.push_back(per); });
  int seen = -1;
  // OnDebug is handed each filter as the chain reaches it, which gives the test a way to report
  // progress from the middle of an apply.
  proc.OnDebug = [&](TObject* f) {
    if (f != chain->GetFilter(1)) return;
    reported.clear();
    proc.FilterProgress(nullptr, 50);
    seen = proc.ProgressRcd().Progress;
  };
  proc.Process_Apply(chain.get());
  // Each of three filters has a share of 100 / 3 = 33. The first is done and the second is half
  // way, so the total is 33 + 16 = 49, with fractions dropped.
  EXPECT_EQ(seen, 49);
  EXPECT_FALSE(proc.ProgressRcd().Enabled);
  // Outside an apply the combiner is off.
  reported.clear();
  proc.FilterProgress(nullptr, 50);
  EXPECT_TRUE(reported.empty());
}

TEST(FilterComponent, AChainFiresFinishWorkOnceAfterTheLastFilter) {
  TIEBitmap b;
  FillGradient(&b, 8, 8);
  TIEProc_EX proc;
  proc.SetAttachedIEBitmap(&b);
  auto chain = ThreeFilters();
  int finished = 0;
  int inheritedFinished = 0;
  proc.SetOnFinishWork([&](TObject* s) {
    EXPECT_EQ(s, &proc);
    ++finished;
  });
  EXPECT_TRUE(proc.OnFinishWork);
  // Overwriting the inherited member must not divert the notice: the handler given to
  // SetOnFinishWork still runs, once for the whole chain, and this one does not run at all.
  proc.OnFinishWork = [&](TObject*) { ++inheritedFinished; };
  proc.Process_Apply(chain.get());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(inheritedFinished, 0);
}

TEST(FilterComponent, AnInactiveFilterIsSkippedButCountsInTheTotal) {
  TIEBitmap b;
  FillGradient(&b, 8, 8);
  const std::vector<uint8_t> before = Bytes(&b);
  TIEProc_EX proc;
  proc.SetAttachedIEBitmap(&b);
  auto chain = ThreeFilters();
  // Switches off the middle filter, so that there is a filter after the gap whose progress can
  // show whether the gap was counted.
  chain->GetFilter(1)->SetActive(false);
  std::vector<TObject*> ran;
  int lastProgress = -1;
  proc.OnDebug = [&](TObject* f) {
    ran.push_back(f);
    if (f == chain->GetFilter(2)) {
      proc.FilterProgress(nullptr, 50);
      lastProgress = proc.ProgressRcd().Progress;
    }
  };
  proc.Process_Apply(chain.get());
  EXPECT_EQ(ran, (std::vector<TObject*>{chain->GetFilter(0), chain->GetFilter(2)}));
  // The skipped filter keeps its share: two shares of 33 plus half of the third give 82. Had it
  // been left out of the total, two filters would share the scale and the result would differ.
  EXPECT_EQ(lastProgress, 33 * 2 + 16);
  EXPECT_EQ(Bytes(&b), before);  // two negatives
}

TEST(FilterComponent, ParametersAndFlagsAreTheSameAfterAnApply) {
  TIEBitmap b;
  FillGradient(&b, 16, 16);
  TIEProc_EX proc;
  proc.SetAttachedIEBitmap(&b);
  TIEProc_EX_Filter_IE_Blur f;
  f.SetParamValue(u"RADIUS", 3.0);
  TIEProc_EX_Filter_Params copy;
  // A separate set of values taken before the apply, as the filter's own set could not reveal a
  // change to itself.
  copy.Assign(f.Params());
  // Remembers the address as well as the value, since callers may hold on to a parameter object
  // across an apply.
  TIEProc_EX_Filter_Param* radius = f.Params()->Param_Byname(u"RADIUS");
  proc.Process_Apply(&f);
  EXPECT_EQ(f.Params()->Param_Byname(u"RADIUS"), radius);  // the same objects
  // Must hold before the loop, which indexes the filter's parameters by the count of the copy.
  ASSERT_EQ(f.Params()->Count(), copy.Count());
  for (int32_t i = 0; i < copy.Count(); ++i)
    EXPECT_TRUE(f.Params()->GetParam(i)->SameValue(copy.GetParam(i))) << i;
}

TEST(FilterComponent, APlatformBitmapIsProcessedThroughACopy) {
  TBitmap tb(6, 4, pf24bit);
  tb.Canvas().SetPixels(2, 1, TColor(0x102030));
  TIEProc_EX proc;
  proc.SetAttachedBitmap(&tb);
  proc.Negative();
  // Each channel is subtracted from 255: 0x10 becomes 0xEF, 0x20 becomes 0xDF and 0x30 becomes
  // 0xCF. The result is back in the platform bitmap when Negative returns, with no further call.
  EXPECT_EQ(tb.Canvas().Pixels(2, 1), TColor(0xEFDFCF));
}

// The platform bitmap takes the whole result or stays as it was, whichever allocation (operator new or C
// memory) is refused.
TEST(FilterComponent, APlatformBitmapRefusedMemoryStaysWholeOrTakesTheWholeResult) {
  // Without counting of operator new no refusal could be provoked in that round, and the check for
  // at least one failure would not hold.
  if (!TAllocFailScope::CountsHeap()) GTEST_SKIP() << "operator new is not counted in this build";
  // Size and pixel format lead the list, so a bitmap left with another shape or format also counts
  // as changed.
  auto print = [](const TBitmap& b) {
    std::vector<int64_t> out{b.Width(), b.Height(), int64_t(b.PixelFormat())};
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelColor(x, y));
    return out;
  };
  // At 24 x 18 the terms reach at most 207 and 85, so each stays within its own byte of the colour
  // and every pixel is different.
  auto paint = [](TBitmap& b) {
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) b.SetPixelColor(x, y, TColor((x * 9) | (y * 5) << 8 | 0x300000));
  };
  // One run with nothing refused supplies the only two states that are accepted later: the
  // untouched picture and the complete result.
  std::vector<int64_t> before, after;
  {
    TBitmap tb(24, 18, pf24bit);
    paint(tb);
    before = print(tb);
    TIEProc_EX proc;
    proc.SetAttachedBitmap(&tb);
    TIEProc_EX_Filter_IE_Negative f;
    proc.Process_Apply(&f);
    after = print(tb);
  }
  // If the filter changed nothing, the two accepted states would be the same and the loop below
  // would prove nothing.
  ASSERT_NE(before, after);
  for (const bool cMemory : {false, true}) {
    int64_t failures = 0;
    // Moves the refusal one allocation further on each pass. The loop ends at the first pass in
    // which nothing was refused, when k has gone past the last allocation of the apply.
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(cMemory ? "C memory" : "operator new") + " refusal " + std::to_string(k));
      // Bitmap, component and filter are made anew and before the refusal is armed, so that no
      // pass inherits state and only allocations of the apply are counted.
      TBitmap tb(24, 18, pf24bit);
      paint(tb);
      TIEProc_EX proc;
      proc.SetAttachedBitmap(&tb);
      TIEProc_EX_Filter_IE_Negative f;
      bool refused = false, raised = false;
      {
        // Held by pointers so that just the chosen kind of scope exists, and both end with this
        // block; the allocations made by print afterwards are not refused.
        std::unique_ptr<TAllocFailScope> fail;
        std::unique_ptr<TCAllocFailScope> cfail;
        if (cMemory)
          cfail = std::make_unique<TCAllocFailScope>(k);
        else
          fail = std::make_unique<TAllocFailScope>(k);
        try {
          proc.Process_Apply(&f);
        } catch (...) {
          raised = true;
        }
        refused = cMemory ? cfail->Refused() : fail->Refused();
      }
      const std::vector<int64_t> now = print(tb);
      // The outcome is judged by whether the apply raised, not by whether memory was refused: a
      // refusal that is absorbed inside must still end in the complete result.
      if (raised) {
        ++failures;
        EXPECT_EQ(now, before);
      } else {
        EXPECT_EQ(now, after);
      }
      // HasFailure stops at the first broken pass, which would otherwise be followed by many
      // alike.
      if (!refused || HasFailure()) break;
    }
    // At least one refusal must have surfaced as an exception, or the branch that compares with
    // the untouched picture never ran.
    EXPECT_GT(failures, 0);
  }
}

// ---------------------------------------------------------------------------------------------------
// The convenience methods

struct ConvenienceCase {
  // Becomes the last part of the test name, so it must be unique in the list and made of letters,
  // digits and underscores only.
  const char* Name;
  // The two calls of a case must carry the same arguments; the test cannot tell a wrong argument
  // from a wrong method.
  std::function<void(TIEProc_EX&)> Component;
  std::function<void(TDuvarEzProc&)> Operation;
};

// GoogleTest finds this overload by the argument type and prints the name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const ConvenienceCase& c, std::ostream* os) { *os << c.Name; }

class FilterComponentConvenience : public ::testing::TestWithParam<ConvenienceCase> {};

// Runs the component's method on one bitmap and the plain operation on an identical one. The
// comparison is byte for byte with no tolerance, so even a rounding difference fails.
TEST_P(FilterComponentConvenience, EqualsTheProcessingOperation) {
  TIEBitmap a, b;
  FillGradient(&a, 48, 32);
  FillGradient(&b, 48, 32);
  TIEProc_EX px;
  px.SetAttachedIEBitmap(&a);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  GetParam().Component(px);
  GetParam().Operation(p);
  EXPECT_EQ(Bytes(&a), Bytes(&b));
}

// A new convenience method is covered by adding a case here. Arguments are chosen away from
// neutral values where there are any, and WhiteAt needs a point inside the 48 x 32 picture.
INSTANTIATE_TEST_SUITE_P(
    Methods, FilterComponentConvenience,
    ::testing::Values(
        ConvenienceCase{"Contrast", [](TIEProc_EX& x) { x.Contrast(30); }, [](TDuvarEzProc& p) { p.Contrast(30); }},
        ConvenienceCase{"Contrast2", [](TIEProc_EX& x) { x.Contrast2(0.4); },
                        [](TDuvarEzProc& p) { p.Contrast2(0.4); }},
        ConvenienceCase{"Contrast3", [](TIEProc_EX& x) { x.Contrast3(40, 120, true, false, true); },
                        [](TDuvarEzProc& p) { p.Contrast3(40, 120, true, false, true); }},
        ConvenienceCase{"GammaCorrect", [](TIEProc_EX& x) { x.GammaCorrect(1.6, TIEChannels{iecRed, iecBlue}); },
                        [](TDuvarEzProc& p) { p.GammaCorrect(1.6, TIEChannels{iecRed, iecBlue}); }},
        ConvenienceCase{"UnsharpMask", [](TIEProc_EX& x) { x.UnsharpMask(2, 1.5, 3); },
                        [](TDuvarEzProc& p) { p.UnsharpMask(2, 1.5, 3); }},
        ConvenienceCase{"WhiteBalance_AutoWhite", [](TIEProc_EX& x) { x.WhiteBalance_AutoWhite(); },
                        [](TDuvarEzProc& p) { p.WhiteBalance_AutoWhite(); }},
        ConvenienceCase{"WhiteBalance_coef", [](TIEProc_EX& x) { x.WhiteBalance_coef(1.1, 0.9, 1.2); },
                        [](TDuvarEzProc& p) { p.WhiteBalance_coef(1.1, 0.9, 1.2); }},
        ConvenienceCase{"WhiteBalance_GrayWorld", [](TIEProc_EX& x) { x.WhiteBalance_GrayWorld(); },
                        [](TDuvarEzProc& p) { p.WhiteBalance_GrayWorld(); }},
        ConvenienceCase{"WhiteBalance_WhiteAt", [](TIEProc_EX& x) { x.WhiteBalance_WhiteAt(10, 12); },
                        [](TDuvarEzProc& p) { p.WhiteBalance_WhiteAt(10, 12); }},
        ConvenienceCase{"HSLvar", [](TIEProc_EX& x) { x.HSLvar(20, -10, 5); },
                        [](TDuvarEzProc& p) { p.HSLvar(20, -10, 5); }},
        ConvenienceCase{"HSVvar", [](TIEProc_EX& x) { x.HSVvar(-15, 10, 8); },
                        [](TDuvarEzProc& p) { p.HSVvar(-15, 10, 8); }},
        ConvenienceCase{"Intensity", [](TIEProc_EX& x) { x.Intensity(10, 200, 30, false, true, true, false); },
                        [](TDuvarEzProc& p) { p.Intensity(10, 200, 30, false, true, true, false); }},
        ConvenienceCase{"IntensityRGBAll", [](TIEProc_EX& x) { x.IntensityRGBAll(10, -20, 30); },
                        [](TDuvarEzProc& p) { p.IntensityRGBAll(10, -20, 30); }},
        ConvenienceCase{"Negative", [](TIEProc_EX& x) { x.Negative(); }, [](TDuvarEzProc& p) { p.Negative(); }},
        ConvenienceCase{"AdjustBrightnessContrastSaturation",
                        [](TIEProc_EX& x) { x.AdjustBrightnessContrastSaturation(10, 20, -30); },
                        [](TDuvarEzProc& p) { p.AdjustBrightnessContrastSaturation(10, 20, -30); }},
        ConvenienceCase{"AdjustLumSatHistogram", [](TIEProc_EX& x) { x.AdjustLumSatHistogram(20, -10); },
                        [](TDuvarEzProc& p) { p.AdjustLumSatHistogram(20, -10); }},
        ConvenienceCase{"AdjustSaturation", [](TIEProc_EX& x) { x.AdjustSaturation(40); },
                        [](TDuvarEzProc& p) { p.AdjustSaturation(40); }},
        ConvenienceCase{"AdjustTemperature", [](TIEProc_EX& x) { x.AdjustTemperature(5500); },
                        [](TDuvarEzProc& p) { p.AdjustTemperature(5500); }},
        ConvenienceCase{"AdjustTint", [](TIEProc_EX& x) { x.AdjustTint(30); },
                        [](TDuvarEzProc& p) { p.AdjustTint(30); }},
        ConvenienceCase{"AutoDuvarEzhance1", [](TIEProc_EX& x) { x.AutoDuvarEzhance1(100, 10, 4, 1); },
                        [](TDuvarEzProc& p) { p.AutoDuvarEzhance1(100, 10, 4, 1); }},
        ConvenienceCase{"AutoDuvarEzhance2", [](TIEProc_EX& x) { x.AutoDuvarEzhance2(3, 0, 1.5, 5, true); },
                        [](TDuvarEzProc& p) { p.AutoDuvarEzhance2(3, 0, 1.5, 5, true); }},
        ConvenienceCase{"AutoDuvarEzhance3", [](TIEProc_EX& x) { x.AutoDuvarEzhance3(1.2, 10); },
                        [](TDuvarEzProc& p) { p.AutoDuvarEzhance3(1.2, 10); }},
        ConvenienceCase{"AutoSharp", [](TIEProc_EX& x) { x.AutoSharp(20, 0.5); },
                        [](TDuvarEzProc& p) { p.AutoSharp(20, 0.5); }},
        ConvenienceCase{"Blur", [](TIEProc_EX& x) { x.Blur(2.5); }, [](TDuvarEzProc& p) { p.Blur(2.5); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------
// On the view

class FilterComponentOnView : public ViewControlTest {
 protected:
  void SetUp() override {
    ViewControlTest::SetUp();
    FillGradient(View->IEBitmap(), 200, 100);
    View->Update();
    // Copied before the component exists, so it stays the unprocessed reference that the tests
    // compare with.
    Original = std::make_unique<TIEBitmap>(View->IEBitmap());
    Proc = std::make_unique<TIEProc_EX>(Form.get());
    Proc->SetAttachedDuvarEz(View);
  }
  void TearDown() override {
    // The component goes first, while the view it is attached to still stands.
    Proc.reset();
    ViewControlTest::TearDown();
  }
  static void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  std::unique_ptr<TIEBitmap> Original;
  std::unique_ptr<TIEProc_EX> Proc;
};

TEST_F(FilterComponentOnView, AChainIsAppliedWithOneUndoSnapshotCaptionedByTheChain) {
  // The snapshot expected below depends on automatic undo being on from the start, as the test
  // does not switch it on.
  ASSERT_TRUE(Proc->AutoUndo());
  auto chain = ThreeFilters();
  Proc->Process_Apply(chain.get());
  EXPECT_EQ(Proc->UndoCount(), 1);
  // The caption is the one set on the chain, not that of any of its filters.
  EXPECT_EQ(Proc->UndoCaptions(0), u"Chain");
  // Three negatives: one negative.
  const TRGB o = Original->GetPixels_ie24RGB(7, 9);
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(7, 9),
            (TRGB{uint8_t(255 - o.b), uint8_t(255 - o.g), uint8_t(255 - o.r)}));
  // A single undo must take back all three filters.
  Proc->Undo();
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(7, 9), o);
}

// An apply that fails leaves the undo lists and the notices as they were; one that holds tells of one step.
TEST_F(FilterComponentOnView, AnApplyRefusedMemoryTakesAStepOnlyForWhatHolds) {
  if (!TAllocFailScope::CountsHeap()) GTEST_SKIP() << "operator new is not counted in this build";
  // Sizes are compared first because the loops read both bitmaps at the same coordinates.
  auto same = [&] {
    TIEBitmap* b = View->IEBitmap();
    if (b->Width() != Original->Width() || b->Height() != Original->Height()) return false;
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x)
        if (!(b->GetPixels_ie24RGB(x, y) == Original->GetPixels_ie24RGB(x, y))) return false;
    return true;
  };
  {
    int64_t failures = 0;
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE("refusal " + std::to_string(k));
      // Puts picture and undo list back to the start for each pass, since an earlier pass may have
      // completed its apply.
      View->IEBitmap()->Assign(Original.get());
      View->Update();
      Proc->ClearUndo();
      int notices = 0;
      Proc->OnSaveUndo = [&](TObject*, TIEUndoSource) { ++notices; };
      TIEProc_EX_Filter_IE_Negative f;
      bool refused = false;
      {
        TAllocFailScope fail(k);
        try {
          Proc->Process_Apply(&f);
        } catch (...) {
        }
        refused = fail.Refused();
      }
      // The handler refers to notices, which ends with this pass, so it must be detached before
      // the next one.
      Proc->OnSaveUndo = nullptr;
      // An unchanged picture after a refusal means the apply failed, and then neither a notice nor
      // an undo step may remain. If the picture did change, the refusal was survived and exactly
      // one of each is due.
      if (same() && refused) {
        ++failures;
        EXPECT_EQ(notices, 0);
        EXPECT_EQ(Proc->UndoCount(), 0);
      } else {
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(Proc->UndoCount(), 1);
      }
      if (!refused || HasFailure()) break;
    }
    EXPECT_GT(failures, 0);
  }
}

TEST_F(FilterComponentOnView, AnEightBitSelectionMixesByItsValueAndLeavesTheRestUntouched) {
  // Depth 8 is what allows a selection value between nothing and full, such as the 100 used for
  // the second rectangle.
  View->SetSelectionMaskDepth(8);
  View->SelectionMask()->SetRectangle(10, 10, 19, 19, 255);
  View->SelectionMask()->SetRectangle(20, 10, 29, 19, 100);
  TIEProc_EX_Filter_IE_Negative f;
  Proc->Process_Apply(&f);
  TIEBitmap* b = View->IEBitmap();
  // Weighs the negative by m and the old value by 255 - m. For v = 100 and m = 100 that is (15500
  // + 15500) / 255 = 121; with m = 255 it is the plain negative.
  auto mix = [](int m, uint8_t v) { return uint8_t((m * (255 - v) + (255 - m) * v) / 255); };
  const TRGB full = Original->GetPixels_ie24RGB(15, 15), part = Original->GetPixels_ie24RGB(25, 15);
  EXPECT_EQ(b->GetPixels_ie24RGB(15, 15), (TRGB{mix(255, full.b), mix(255, full.g), mix(255, full.r)}));
  EXPECT_EQ(b->GetPixels_ie24RGB(25, 15), (TRGB{mix(100, part.b), mix(100, part.g), mix(100, part.r)}));
  // Samples the ground before the selection, just to the right of it, below it, and the last pixel
  // of the layer.
  for (const TPoint pt : {TPoint{5, 5}, TPoint{35, 15}, TPoint{15, 25}, TPoint{199, 99}})
    EXPECT_EQ(b->GetPixels_ie24RGB(pt.X, pt.Y), Original->GetPixels_ie24RGB(pt.X, pt.Y)) << pt.X << "," << pt.Y;
}

TEST_F(FilterComponentOnView, WithoutASelectionTheWholeLayerChanges) {
  TIEProc_EX_Filter_IE_Negative f;
  Proc->Process_Apply(&f);
  // The last corner is sampled because a rectangle cut one short would miss it.
  const TRGB o = Original->GetPixels_ie24RGB(199, 99);
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(199, 99),
            (TRGB{uint8_t(255 - o.b), uint8_t(255 - o.g), uint8_t(255 - o.r)}));
}

TEST_F(FilterComponentOnView, ApplyingThePreviewWithoutADisplayRaises) {
  // Uses a component of its own, since the one of the fixture is attached to a view.
  TIEProc_EX proc;
  try {
    proc.Preview_Apply();
    // Reached only if nothing was raised.
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "No Display for Preview is Attached");
  }
}

TEST_F(FilterComponentOnView, AHalfSizePreviewRunsTheRadiusHalvedAndTheApplyRunsItWhole) {
  TIEProc_EX_Filter_SmartFlash f;
  f.SetParamValue(u"Amount", int32_t(100));
  f.SetParamValue(u"Radius", int32_t(20));
  TIEProc_EX_Filter_Params copy;
  copy.Assign(f.Params());
  std::vector<int32_t> radii;
  std::vector<double> scales;
  Proc->SetMultiThreadEnabled(true);
  Proc->SetMultiThreadNrThreads(1);
  // Serves as a probe: the callback receives the filter during a run, so it can read the radius
  // and the preview scale in force for that run. The settings passed by reference are left as they
  // are.
  Proc->SetOnFilter_CustomMultiThreadInfo([&](TIEProc_EX_Filter* filter, TIEProc_EX_Filter_MultiThreadEnabled&,
                                              uint32_t&, uint32_t&, bool&, TIEMultiProc_EX_OverlapMethod&) {
    radii.push_back(filter->Params()->Param_Byname(u"Radius")->GetValue_int());
    scales.push_back(filter->Params()->Param_Byname(IEFlag_PreviewScale)->GetValue_double());
  });
  Proc->SetPreviewMode(pm_FullUpdate);
  View->SetZoom(40);
  Proc->Preview_Register(View, &f);
  // Registering may already have run a preview; clearing both lists makes the next refresh the
  // first entry.
  radii.clear();
  scales.clear();
  Proc->PreviewHandler()->RefreshPreview();
  ASSERT_EQ(radii.size(), 1u);
  // The scale of 0.5 turns the radius of 20 into 10 for the preview alone.
  EXPECT_EQ(radii[0], 10);
  EXPECT_DOUBLE_EQ(scales[0], 0.5);
  Proc->Preview_Apply();
  // The lists are not cleared before the apply, so entry 1 belongs to it. More entries are
  // allowed, as a further preview may follow.
  ASSERT_GE(radii.size(), 2u);
  EXPECT_EQ(radii[1], 20);
  EXPECT_DOUBLE_EQ(scales[1], 1.0);
  // Neither the halved radius nor the changed scale may stay behind in the caller's filter.
  for (int32_t i = 0; i < copy.Count(); ++i)
    EXPECT_TRUE(f.Params()->GetParam(i)->SameValue(copy.GetParam(i))) << i;
  Proc->Preview_Unregister();
}

TEST_F(FilterComponentOnView, ApplyingTheShownPreviewProcessesTheUnprocessedPixelsOnceWithOneSnapshot) {
  TIEProc_EX_Filter_IE_Negative f;
  Proc->SetPreviewMode(pm_FullUpdate);
  Proc->Preview_Register(View, &f);
  Proc->PreviewHandler()->RefreshPreview();
  const TRGB o = Original->GetPixels_ie24RGB(40, 30);
  const TRGB neg{uint8_t(255 - o.b), uint8_t(255 - o.g), uint8_t(255 - o.r)};
  ASSERT_EQ(View->IEBitmap()->GetPixels_ie24RGB(40, 30), neg);  // previewed
  // Were the shown pixels used as the source, the negative of a negative would bring the original
  // back and the check below would fail.
  Proc->Preview_Apply();
  EXPECT_EQ(Proc->UndoCount(), 1);
  Proc->Preview_Unregister();  // the layer keeps what was applied
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(40, 30), neg);
}

TEST_F(FilterComponentOnView, AChangeBetweenLockAndUnlockSurvivesTheNextPreview) {
  TIEProc_EX_Filter_IE_Negative f;
  Proc->SetPreviewMode(pm_FullUpdate);
  Proc->Preview_Register(View, &f);
  Proc->Preview_Lock();
  // Written straight into the layer while the preview is locked, so it counts as a change to the
  // unprocessed picture.
  View->IEBitmap()->SetPixels_ie24RGB(3, 3, TRGB{7, 7, 7});
  Proc->Preview_Unlock();
  Proc->PreviewHandler()->RefreshPreview();
  // The preview shows 255 - 7 = 248, which means it worked from the pixel written under the lock.
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(3, 3), (TRGB{248, 248, 248}));
  Proc->Preview_Unregister();
  // Unregistering restores the edited value, not the gradient from before the lock.
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(3, 3), (TRGB{7, 7, 7}));
}

TEST_F(FilterComponentOnView, AFlatPreviewScalesTheRadiusByTheZoom) {
  TIEProc_EX_Filter_IE_Blur f;
  f.SetParamValue(u"RADIUS", 4.0);
  std::vector<double> radii;
  Proc->SetMultiThreadEnabled(true);
  Proc->SetOnFilter_CustomMultiThreadInfo([&](TIEProc_EX_Filter* filter, TIEProc_EX_Filter_MultiThreadEnabled&,
                                              uint32_t&, uint32_t&, bool&, TIEMultiProc_EX_OverlapMethod&) {
    radii.push_back(filter->Params()->Param_Byname(u"RADIUS")->GetValue_double());
  });
  Proc->SetPreviewMode(pm_Flat);
  View->SetZoom(50);
  Proc->Preview_Register(View, &f);
  // Drops whatever registering has recorded, so that the size check below concerns the one
  // refresh.
  radii.clear();
  Proc->PreviewHandler()->RefreshPreview();
  ASSERT_EQ(radii.size(), 1u);
  // At a zoom of 50 percent the radius of 4 becomes 2.
  EXPECT_DOUBLE_EQ(radii[0], 2.0);
  Proc->Preview_Unregister();
}

TEST_F(FilterComponentOnView, ASliderChangeOfTheRegisteredChainRefreshesThePreview) {
  auto chain = ThreeFilters();
  Proc->SetPreviewMode(pm_FullUpdate);
  Proc->Preview_Register(View, chain.get());
  int runs = 0;
  // Attached after registering, so runs made by the registration are not counted.
  Proc->OnDebug = [&](TObject*) { ++runs; };
  chain->Update();
  // One update gives exactly one pass over the three filters, and it is finished when Update
  // returns, as no events are processed in between.
  EXPECT_EQ(runs, 3);
  Proc->Preview_Toggle(false);
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(9, 9), Original->GetPixels_ie24RGB(9, 9));
  Proc->Preview_Unregister();
  EXPECT_EQ(Proc->PreviewFilterList(), chain.get());  // the chain stays registered
}

TEST_F(FilterComponentOnView, AChainThatOutlivesTheComponentUpdatesWithoutIt) {
  auto chain = ThreeFilters();
  Proc->SetPreviewMode(pm_FullUpdate);
  Proc->Preview_Register(View, chain.get());
  Proc.reset();  // the view gets its unprocessed pixels back
  // The chain was registered with a component that is now gone; its update must neither reach that
  // component nor touch the view.
  chain->Update();
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(9, 9), Original->GetPixels_ie24RGB(9, 9));
}

TEST(FilterComponent, AProgressHandlerMayReachTheCombinerAgain) {
  TIEBitmap b;
  FillGradient(&b, 8, 8);
  TIEProc_EX proc;
  proc.SetAttachedIEBitmap(&b);
  TIEProc_EX_Filter_IE_Negative f;
  std::vector<int> reported;
  proc.SetOnFilter_Progress([&](TObject*, int per) {
    reported.push_back(per);
    // Reports again from inside the handler. The size test lets this happen once; without it each
    // nested report would call for another.
    if (reported.size() == 1) proc.FilterProgress(nullptr, 100);
  });
  proc.OnDebug = [&](TObject*) { proc.FilterProgress(nullptr, 30); };
  proc.Process_Apply(&f);
  ASSERT_GE(reported.size(), 2u);
  // The only filter has the whole scale, so 30 arrives unchanged. It comes before 100 because the
  // outer call records its value before it makes the nested one.
  EXPECT_EQ(reported[0], 30);
  EXPECT_EQ(reported[1], 100);
}

TEST_F(FilterComponentOnView, ApplyingTheCurrentRegistrationAppliesTheRegisteredFilter) {
  TIEProc_EX_Filter_IE_Negative f;
  Proc->SetPreviewMode(pm_Flat);
  Proc->Preview_Register(View, &f);
  // Takes no filter: the one given to Preview_Register is applied, with an undo step like any
  // other apply.
  Proc->Process_ApplyCurrent();
  EXPECT_EQ(Proc->UndoCount(), 1);
  const TRGB o = Original->GetPixels_ie24RGB(11, 12);
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(11, 12),
            (TRGB{uint8_t(255 - o.b), uint8_t(255 - o.g), uint8_t(255 - o.r)}));
  Proc->Preview_Unregister();
}

TEST(FilterComponent, AViewFreedWhileRegisteredIsForgottenByThePreview) {
  // The test owns this view itself, so that it can be destroyed while the handler is still
  // registered on it.
  auto view = std::make_unique<TDuvarEzView>();
  view->IEBitmap()->Allocate(20, 10, ie24RGB);
  view->Update();
  TIEUtils_IEPreviewEventsHandler handler;
  handler.SetPreviewMode(pm_FullUpdate);
  handler.RegisterIEView(view.get(), [](const TGUID&, TIEBitmap*, TIEMask*, const TRect&, bool) {});
  view.reset();
  EXPECT_FALSE(handler.Registered);
  EXPECT_EQ(handler.AttachedIEView(), nullptr);
  // Both calls come after the view is gone and have no expectation of their own: they must simply
  // return without using it.
  handler.RefreshPreview();
  handler.UnregisterIEView();
}
