/*
 * Tests what the engine does around its filters: skipping runs that change nothing, reporting
 * progress, limiting work to a rectangle, handling pixel formats, dispatching by ID, caching
 * preview masks and deciding about threads. A typical test sets a filter's parameters by name,
 * runs ExecFilter on a small bitmap and compares it with a clone. Preview masks live in the TBE
 * object and outlast a run, so the cache tests make several runs on one engine. SetPreview
 * switches a filter from full application to a preview under an identifier, and masks are looked
 * up by that identifier and a text key.
 */
#include <gtest/gtest.h>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtercatalogue.h"
#include "engine_test_util.h"
#include "platform/core/Strings.h"

using namespace fetest;

namespace {

// Collects the percentages and senders of the engine's progress reports in parallel vectors.
struct Recorder {
  std::vector<int> per;
  std::vector<TObject*> senders;
  // The handler captures this, so the Recorder must stay where it is and outlive the last run on
  // that engine.
  void Attach(TBE& e) {
    e.OnProgress = [this](TObject* s, int p) {
      per.push_back(p);
      senders.push_back(s);
    };
  }
};

// Both parameters are needed: the first turns full application off, the second carries the
// identifier as text.
void SetPreview(TIEProc_EX_Filter& f, const TGUID& g) {
  f.SetParamValue(u"Flags_ID1_FullApply", false);
  f.SetParamValue(u"Flags_ID2_PreviewID", IEGUIDToString(g));
}

// Right and bottom edges are inclusive, hence the - 1.
TRect Whole(TIEBitmap& b) { return TRect(0, 0, b.Width() - 1, b.Height() - 1); }

}  // namespace

// Amount is left at its initial value, and setting Radius alone must not count as a change. The
// single report names the engine as its sender.
TEST(EngineSkip, AmountZeroLeavesEveryByteAndReportsOnce) {
  TBE e;
  Recorder r;
  r.Attach(e);
  auto b = Photo(30, 20);
  auto before = Clone(*b);
  TIEProc_EX_Filter_SmartFlash f;
  f.SetParamValue(u"Radius", int32_t(50));
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_EQ(Bytes(*b), Bytes(*before));
  EXPECT_EQ(r.per, std::vector<int>{100});
  EXPECT_EQ(r.senders[0], &e);
}

// The same filter object goes from skipped to run once CHANGE is 40, so the decision is taken from
// the current values on each call.
TEST(EngineSkip, FreshContrastAndTemperatureAreSkippedUntilChanged) {
  TBE e;
  auto b = Photo(16, 16);
  auto before = Clone(*b);
  TIEProc_EX_Filter_IE_Contrast3 c3;
  e.ExecFilter(nullptr, &c3, b.get(), Whole(*b));
  EXPECT_EQ(Bytes(*b), Bytes(*before));
  c3.SetParamValue(u"CHANGE", int32_t(40));
  c3.SetParamValue(u"MIDPOINT", int32_t(0));
  e.ExecFilter(nullptr, &c3, b.get(), Whole(*b));
  EXPECT_NE(Bytes(*b), Bytes(*before));
}

// The filter has no parameter set, yet it must run: lack of an amount is not the same as an amount
// of zero.
TEST(EngineSkip, FiltersWithoutNoChangeParametersAlwaysRun) {
  TBE e;
  Recorder r;
  r.Attach(e);
  auto b = Photo(8, 8);
  auto before = Clone(*b);
  TIEProc_EX_Filter_IE_Negative f;
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_EQ(b->GetPixels_ie24RGB(3, 2).r, 255 - before->GetPixels_ie24RGB(3, 2).r);
}

// In a uniform picture blurring has no edges to mix, so the middle and a corner must both show the
// plain table value of 20. The corner also covers the blur at the picture's border.
TEST(EngineToneFilters, FullStrengthTakesTheCurvedValuesWhereTheMaskIsFull) {
  TBE e;
  auto b = Make(24, 24, ie24RGB, [](int, int) { return Rgb(20, 20, 20); });
  TIEProc_EX_Filter_SmartFlash f;
  f.SetParamValue(u"Amount", int32_t(255));
  f.SetParamValue(u"Radius", int32_t(3));
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  uint8_t t[256];
  BuildCurveTable(t, SmartFlashCurve);
  EXPECT_EQ(b->GetPixels_ie24RGB(12, 12), Rgb(t[20], t[20], t[20]));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 23), Rgb(t[20], t[20], t[20]));
}

// The picture is split at column 30 and the radius is 2, so the checks use the outermost columns,
// far from the blurred boundary. The dark side may lose one level.
TEST(EngineToneFilters, ReduceHighlightsDarkensOnlyTheBrightSide) {
  TBE e;
  auto b = Make(60, 20, ie24RGB, [](int x, int) { return x < 30 ? Rgb(30, 30, 30) : Rgb(240, 240, 240); });
  TIEProc_EX_Filter_ReduceHighlights f;
  f.SetParamValue(u"Amount", int32_t(255));
  f.SetParamValue(u"Radius", int32_t(2));
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_GE(b->GetPixels_ie24RGB(0, 10).r, 29);  // only the blurred edge of the mask reaches here
  EXPECT_LT(b->GetPixels_ie24RGB(59, 10).r, 220);
}

// Only the back light amount is set, and the run must still pass through the steps 10, 50 and 75
// before it ends at 100.
TEST(EngineToneFilters, BackLightAloneReportsEachStep) {
  TBE e;
  Recorder r;
  r.Attach(e);
  auto b = Photo(40, 30);
  auto before = Clone(*b);
  TIEProc_EX_Filter_FillBackLight f;
  f.SetParamValue(u"Back Light Amount", int32_t(40));
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_EQ(r.per, (std::vector<int>{10, 50, 75, 100}));
  EXPECT_NE(Bytes(*b), Bytes(*before));
}

// The engine selects the work by ID and reads parameters by name, so a base object with ID 4 and
// two hand-added parameters is enough.
TEST(EngineToneFilters, MidtoneFilterHasNoClassButRuns) {
  TBE e;
  auto b = Photo(30, 30);
  auto before = Clone(*b);
  TIEProc_EX_Filter f;
  f.SetID(4);
  f.Params()->AddParam(u"Amount", pt_Int)->SetValue(int32_t(200), pt_Int);
  f.Params()->AddParam(u"Radius", pt_Int)->SetValue(int32_t(2), pt_Int);
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_NE(Bytes(*b), Bytes(*before));
}

// Pins what makes a cached mask reusable: the identifier, the key and the size of the bitmap.
TEST(EngineToneFilters, PreviewMasksAreBuiltOncePerIdentifierAndKey) {
  TBE e;
  auto b = Photo(40, 30);
  TIEProc_EX_Filter_SmartFlash f;
  f.SetParamValue(u"Amount", int32_t(100));
  f.SetParamValue(u"Radius", int32_t(0));  // behaves as 1
  const TGUID pid = CreateGUID();
  SetPreview(f, pid);
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  ASSERT_EQ(e.PreviewMasks()->Count(), 1);
  TBEMask* m = e.PreviewMasks()->RequireMask(pid, u"SmartID->010");
  ASSERT_NE(m, nullptr);
  // Amount is not part of the key: the run at 180 must find the same mask object, not merely an
  // equal one.
  f.SetParamValue(u"Amount", int32_t(180));
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_EQ(e.PreviewMasks()->Count(), 1);
  EXPECT_EQ(e.PreviewMasks()->RequireMask(pid, u"SmartID->010"), m);
  // Radius is part of the key, so this run adds a second mask beside the first.
  f.SetParamValue(u"Radius", int32_t(4));
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_EQ(e.PreviewMasks()->Count(), 2);
  // A cached mask of another size is not used: a smaller preview bitmap builds and saves its own.
  auto small = Photo(20, 10);
  // The key for radius 4 already exists with a 40-pixel-wide mask. The new mask replaces it, so
  // the count stays 2 while the width becomes 20.
  e.ExecFilter(nullptr, &f, small.get(), Whole(*small));
  EXPECT_EQ(e.PreviewMasks()->Count(), 2);
  EXPECT_EQ(e.PreviewMasks()->RequireMask(pid, u"SmartID->040")->Width(), 20);
}

// SetPreview isn't called, so the filter keeps its initial state of full application and the cache
// must stay empty.
TEST(EngineToneFilters, FullApplyNeverTouchesTheCache) {
  TBE e;
  auto b = Photo(20, 20);
  TIEProc_EX_Filter_SmartFlash f;
  f.SetParamValue(u"Amount", int32_t(100));
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_EQ(e.PreviewMasks()->Count(), 0);
}

// Runs one picture three ways: without the cache, filling it and reading from it. Equal bytes in
// the last two also show that the first use left the stored mask unaltered.
TEST(EngineToneFilters, CachedMaskGivesTheSamePixelsAsANewOne) {
  TBE e;
  auto a = Photo(40, 30);
  auto b = Clone(*a);
  auto c = Clone(*a);
  TIEProc_EX_Filter_FillBackLight f;
  f.SetParamValue(u"Fill Light Amount", int32_t(150));
  f.SetParamValue(u"Radius", int32_t(3));
  e.ExecFilter(nullptr, &f, a.get(), Whole(*a));  // full apply, no cache
  SetPreview(f, CreateGUID());
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));  // builds and caches
  e.ExecFilter(nullptr, &f, c.get(), Whole(*c));  // reuses
  EXPECT_EQ(Bytes(*a), Bytes(*b));
  EXPECT_EQ(Bytes(*b), Bytes(*c));
}

TEST(EngineFrame, ARectangleChangesOnlyItsPixelsEdgesIncluded) {
  TBE e;
  auto b = Photo(12, 9);
  auto before = Clone(*b);
  TIEProc_EX_Filter_IE_Negative f;
  // Covers columns 2 to 6 and rows 1 to 5, edges included, so 25 pixels must be inverted.
  const TRect r(2, 1, 6, 5);
  e.ExecFilter(nullptr, &f, b.get(), r);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      const TRGB o = before->GetPixels_ie24RGB(x, y), n = b->GetPixels_ie24RGB(x, y);
      const bool in = x >= r.Left && x <= r.Right && y >= r.Top && y <= r.Bottom;
      EXPECT_EQ(n, in ? Rgb(255 - o.r, 255 - o.g, 255 - o.b) : o) << x << "," << y;
    }
}

TEST(EngineFrame, ToneFilterOnARectangleEqualsTheFilterOnThatPart) {
  TBE e;
  auto b = Photo(40, 30);
  const TRect r(5, 4, 24, 20);
  // The part must be cut out before the filter runs on b. Its 20 x 17 pixels know nothing of their
  // former neighbours, so equality means that the mask for a rectangle is built from its inside
  // alone, even near the edges.
  auto part = std::make_unique<TIEBitmap>(b.get(), r);
  TIEProc_EX_Filter_SmartFlash f;
  f.SetParamValue(u"Amount", int32_t(200));
  f.SetParamValue(u"Radius", int32_t(2));
  auto before = Clone(*b);
  e.ExecFilter(nullptr, &f, b.get(), r);
  e.ExecFilter(nullptr, &f, part.get(), Whole(*part));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in = x >= r.Left && x <= r.Right && y >= r.Top && y <= r.Bottom;
      ASSERT_EQ(b->GetPixels_ie24RGB(x, y),
                in ? part->GetPixels_ie24RGB(x - r.Left, y - r.Top) : before->GetPixels_ie24RGB(x, y))
          << x << "," << y;
    }
}

// 48-bit pictures are refused for both filters: the pixel stays and each run reports 100 once.
TEST(EngineFrame, UnprocessableBitmapsPassUnchanged) {
  TBE e;
  Recorder r;
  r.Attach(e);
  TIEBitmap deep(4, 4, ie48RGB);
  deep.Fill(4000.0);
  const TRGB48 px = deep.GetPixels_ie48RGB(2, 2);
  TIEProc_EX_Filter_SmartFlash sf;
  sf.SetParamValue(u"Amount", int32_t(100));
  e.ExecFilter(nullptr, &sf, &deep, Whole(deep));
  TIEProc_EX_Filter_IE_Negative neg;
  e.ExecFilter(nullptr, &neg, &deep, Whole(deep));
  EXPECT_EQ(deep.GetPixels_ie48RGB(2, 2), px);
  EXPECT_EQ(r.per, (std::vector<int>{100, 100}));
}

// Both amounts are at full strength, and the filter runs over the whole picture and then over a
// rectangle, so alpha is checked for both cases. The two loops read in the same order, which lets
// the vectors be compared directly.
TEST(EngineFrame, AlphaOfA32BitPictureIsKept) {
  TBE e;
  auto b = Photo(20, 20, ie32RGB);
  std::vector<uint8_t> alpha;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) alpha.push_back(b->GetPixels_ie32RGB(x, y).a);
  TIEProc_EX_Filter_FillBackLight f;
  f.SetParamValue(u"Fill Light Amount", int32_t(255));
  f.SetParamValue(u"Back Light Amount", int32_t(255));
  e.ExecFilter(nullptr, &f, b.get(), TRect(0, 0, 19, 19));
  e.ExecFilter(nullptr, &f, b.get(), TRect(3, 3, 10, 10));
  std::vector<uint8_t> after;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) after.push_back(b->GetPixels_ie32RGB(x, y).a);
  EXPECT_EQ(after, alpha);
}

// Concerns the separate alpha channel of a 24-bit picture. Point 4, 5 lies inside the rectangle
// and holds 4 * 20 + 5 = 85; point 9, 9 lies outside with 189.
TEST(EngineFrame, ARectangleKeepsTheAlphaChannel) {
  TBE e;
  auto b = Photo(10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) b->SetAlpha(x, y, uint8_t(x * 20 + y));
  TIEProc_EX_Filter_IE_Negative f;
  e.ExecFilter(nullptr, &f, b.get(), TRect(2, 2, 6, 6));
  EXPECT_EQ(b->GetAlpha(4, 5), 85);
  EXPECT_EQ(b->GetAlpha(9, 9), 189);
}

// A tone filter needs colours the palette may not hold, so the bitmap is converted to 24 bits in
// place. Gray pictures keep their format.
TEST(EngineFrame, PalettePicturesBecomeTrueColourForTheToneFilters) {
  TBE e;
  auto p = Make(8, 8, ie8p, [](int x, int) { return Rgb(0, 0, x); });
  for (int i = 0; i < 8; ++i) p->SetPalette(i, Rgb(200, 10 * i, 0));
  TIEProc_EX_Filter_SmartFlash f;
  f.SetParamValue(u"Amount", int32_t(100));
  e.ExecFilter(nullptr, &f, p.get(), Whole(*p));
  EXPECT_EQ(p->PixelFormat(), ie24RGB);
  auto g = Make(8, 8, ie8g, [](int x, int) { return Rgb(0, 0, 10 * x); });
  e.ExecFilter(nullptr, &f, g.get(), Whole(*g));
  EXPECT_EQ(g->PixelFormat(), ie8g);
}

// An unknown ID is silent, whereas a skipped filter reports 100; callers can't count on a final
// report here.
TEST(EngineDispatch, UnknownIDChangesNothingAndReportsNothing) {
  TBE e;
  Recorder r;
  r.Attach(e);
  auto b = Photo(8, 8);
  auto before = Clone(*b);
  TIEProc_EX_Filter f;
  f.SetID(999);
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_EQ(Bytes(*b), Bytes(*before));
  EXPECT_TRUE(r.per.empty());
}

TEST(EngineThreads, PreviewsOfFiltersThreadedExceptPreviewStayOnTheCallingThread) {
  TBE e;
  e.SetMultiThreadEnabled(true);
  auto b = Photo(20, 20);
  auto before = Clone(*b);
  // 99 marks that the handler has not been called; the handler stores the thread count the engine
  // offers.
  uint32_t seenThreads = 99;
  e.OnFilter_CustomMultiThreadInfo = [&](TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled& mt, uint32_t& n,
                                         uint32_t&, bool&, TIEMultiProc_EX_OverlapMethod&) {
    seenThreads = n;
    mt = mtEnabledExceptPreview;
  };
  TIEProc_EX_Filter_IE_Negative neg;
  SetPreview(neg, CreateGUID());
  EXPECT_NO_THROW(e.ExecFilter(nullptr, &neg, b.get(), Whole(*b)));
  EXPECT_EQ(seenThreads, 2u);
  EXPECT_EQ(b->GetPixels_ie24RGB(4, 4).g, 255 - before->GetPixels_ie24RGB(4, 4).g);
  // A band worker never decides again: it dispatches at once.
  TIEMultiProc_EX_Thread worker;
  // The marker is reset, and passing a worker must leave it at 99. The filter still runs:
  // inverting a second time gives 255 - (255 - v) = v, which is why the bytes equal the original
  // again.
  seenThreads = 99;
  SetPreview(neg, TGUID{});
  e.ExecFilterProc(&worker, &neg, b.get(), Whole(*b), nullptr);
  EXPECT_EQ(seenThreads, 99u);
  EXPECT_EQ(Bytes(*b), Bytes(*before));
  // A count of zero is raised to one.
  e.SetMultiThreadNrThreads(0);
  EXPECT_EQ(e.MultiThreadNrThreads(), 1u);
}

TEST(EngineHelpers, CopyEditRectAndWholeRect) {
  auto b = Photo(10, 6);
  std::unique_ptr<TIEBitmap> none;
  // A try block instead of EXPECT_THROW lets the message be checked too; FAIL leaves the test if
  // nothing is thrown.
  try {
    TBE::CopyEditRect(b.get(), TRect(0, 0, 3, 3), none);
    FAIL();
  } catch (const EIEException& ex) {
    EXPECT_STREQ(ex.what(), "Destination cannot be nil");
  }
  auto d = std::make_unique<TIEBitmap>();
  // The rectangle is clipped to the 10 x 6 picture: columns 0 to 4 and rows 4 to 5 remain, so the
  // copy is 5 x 2 and its row 0 is row 4 of the source.
  TBE::CopyEditRect(b.get(), TRect(-2, 4, 4, 20), d);
  EXPECT_EQ(d->Width(), 5);
  EXPECT_EQ(d->Height(), 2);
  EXPECT_EQ(d->GetPixels_ie24RGB(1, 0), b->GetPixels_ie24RGB(1, 4));
  // Without a source the destination is emptied, so callers must test it before use.
  TBE::CopyEditRect(nullptr, TRect(0, 0, 1, 1), d);
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(TBE::IsWholeBitmapRect(TRect(0, 0, 9, 5), 10, 6));
  // This rectangle has the full size but is shifted by one column, so comparing sizes alone would
  // not do.
  EXPECT_FALSE(TBE::IsWholeBitmapRect(TRect(1, 0, 10, 5), 10, 6));
  EXPECT_FALSE(TBE::CanProcess(nullptr));
}
