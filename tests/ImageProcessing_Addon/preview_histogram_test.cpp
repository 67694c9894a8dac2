/*
 * Exercises the two helpers behind the preview: a cache of masks kept for one preview identifier
 * at a time, and a histogram counted over a rectangle of a bitmap. The mask tests count destructor
 * calls to learn when the cache lets go of a mask. The histogram tests paint flat colours, so
 * expected levels can be worked out by hand; counting must come before the range, average and
 * density figures are read. Index 3 is alpha, which a 24-bit picture leaves empty, and index 4 is
 * gray.
 */
#include <gtest/gtest.h>

#include "ImageProcessing_Addon/bepreview.h"
#include "engine_test_util.h"

using namespace fetest;

namespace {

// A mask that reports its destruction.
struct TrackedMask : TBEMask {
  int* freed;
  explicit TrackedMask(int* f) : freed(f) {}
  // The override compiles only if the base destructor is virtual, which lets a delete through a
  // TBEMask pointer reach this counter.
  ~TrackedMask() override { ++*freed; }
};

}  // namespace

TEST(PreviewMasks, ANewPreviewIdentifierFreesAll) {
  TbePreviewMasks cache;
  int freed = 0;
  const TGUID a = CreateGUID(), b = CreateGUID();
  for (const char16_t* key : {u"k1", u"k2", u"k3"}) cache.SaveMask(a, key, std::make_unique<TrackedMask>(&freed));
  EXPECT_EQ(cache.Count(), 3);
  EXPECT_NE(cache.RequireMask(a, u"k2"), nullptr);
  EXPECT_EQ(cache.RequireMask(a, u"K2"), nullptr);
  // A lookup is enough to switch previews: asking with b drops the three masks of a, without any
  // save.
  EXPECT_EQ(cache.RequireMask(b, u"k2"), nullptr);
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(cache.Count(), 0);
}

TEST(PreviewMasks, SavingUnderAnExistingKeyReplacesInPlace) {
  TbePreviewMasks cache;
  int freed = 0;
  const TGUID a = CreateGUID();
  cache.SaveMask(a, u"k1", std::make_unique<TrackedMask>(&freed));
  cache.SaveMask(a, u"k2", std::make_unique<TrackedMask>(&freed));
  auto replacement = std::make_unique<TrackedMask>(&freed);
  // Taken before the move, which leaves replacement null.
  TBEMask* raw = replacement.get();
  cache.SaveMask(a, u"k1", std::move(replacement));
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(cache.Count(), 2);
  EXPECT_EQ(cache.RequireMask(a, u"k1"), raw);
  cache.SaveMask(CreateGUID(), u"k9", std::make_unique<TrackedMask>(&freed));  // another preview: all go
  // One mask was replaced earlier and two go now; the k9 mask lives on.
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(cache.Count(), 1);
}

TEST(Histogram, WhitePictureCountsInTheTopLevel) {
  auto b = Make(10, 10, ie24RGB, [](int, int) { return Rgb(255, 255, 255); });
  TbeHistogram h;
  h.GetHistogramfromBMP(b.get(), TRect(0, 0, 9, 9));
  EXPECT_EQ(h.NumberofValues(), 100);
  for (int c : {0, 1, 2, 4}) EXPECT_EQ(h.Count(255, c), 100) << c;
  EXPECT_EQ(h.Count(255, 3), 0);
  // Columns 0 to 3 and rows 5 to 9 remain. The total of 20, not 120, also shows that each call
  // starts counting afresh.
  h.GetHistogramfromBMP(b.get(), TRect(-4, 5, 3, 50));  // clipped to 4 x 5
  EXPECT_EQ(h.NumberofValues(), 20);
}

TEST(Histogram, GrayUsesTheWeights) {
  auto b = Make(1, 1, ie24RGB, [](int, int) { return Rgb(100, 200, 50); });
  TbeHistogram h;
  h.GetHistogramfromBMP(b.get(), TRect(0, 0, 0, 0));
  // The sum is 15350, and the integer division drops the remainder to give level 153.
  EXPECT_EQ(h.Count((100 * 33 + 200 * 58 + 50 * 9) / 100, 4), 1);
  h.SetGrayConsts(100, 100, 100);  // weights beyond 100 in all stay on the scale
  h.GetHistogramfromBMP(b.get(), TRect(0, 0, 0, 0));
  // The weighted value would be 350, past the last level, so it is counted at 255.
  EXPECT_EQ(h.Count(255, 4), 1);
}

TEST(Histogram, BudgetsAndPictureScale) {
  auto b = Make(400, 250, ie24RGB, [](int, int) { return Rgb(77, 77, 77); });
  TbeHistogram h;
  h.GetHistogramfromBMP(b.get(), TRect(0, 0, 399, 249));
  h.AdjournHistogramData(false, 1.0f);
  EXPECT_EQ(h.Budget(0), 150);
  EXPECT_EQ(h.Budget(1), 40);
  EXPECT_EQ(h.Budget(2), 200);
  EXPECT_EQ(h.Budget(3), 80);
  for (int c : {0, 1, 2, 4}) {
    EXPECT_EQ(h.BGRAGrayMinEntry()[c], 77) << c;
    EXPECT_EQ(h.BGRAGrayMaxEntry()[c], 77) << c;
    EXPECT_EQ(h.BGRAGrayAverage()[c], 77) << c;
  }
  EXPECT_EQ(h.BGRAGrayMaxEntry()[3], 0);
  TIEBitmap big(2000, 1000, ie8g);
  EXPECT_FLOAT_EQ(TbeHistogram::PicScaleOf(&big, true), 1.5f);
  EXPECT_FLOAT_EQ(TbeHistogram::PicScaleOf(&big, false), 1.0f);
}

TEST(Histogram, ZeroBudgetsLeaveTheFullRange) {
  auto b = Make(10, 10, ie24RGB, [](int, int) { return Rgb(77, 77, 77); });
  TbeHistogram h;
  h.GetHistogramAndDatafromBMP(b.get(), TRect(0, 0, 9, 9), false, false);
  // With only 100 pixels the budgets are zero, so the range stays 0 to 255 although every pixel is
  // at 77.
  EXPECT_EQ(h.BGRAGrayMinEntry()[0], 0);
  EXPECT_EQ(h.BGRAGrayMaxEntry()[0], 255);
}

TEST(Histogram, DensitiesAndVariances) {
  // 60 dark (level 40), 40 bright (level 240) gray pixels.
  auto b = Make(10, 10, ie24RGB, [](int, int y) { return y < 6 ? Rgb(40, 40, 40) : Rgb(240, 240, 240); });
  TbeHistogram h;
  h.GetHistogramAndDatafromBMP(b.get(), TRect(0, 0, 9, 9), false, false);
  EXPECT_FLOAT_EQ(h.BGRAGrayDensityS()[4], 0.6f);
  EXPECT_FLOAT_EQ(h.BGRAGrayDensityH()[4], 0.4f);
  EXPECT_FLOAT_EQ(h.Ssignificant_shadows_ratio(), 1.0f);
  EXPECT_FLOAT_EQ(h.Highest_hilights_ratio(), 1.0f);
  EXPECT_FLOAT_EQ(h.AverageGrayDensityS() + h.AverageGrayDensityM() + h.AverageGrayDensityH(), 1.0f);
  EXPECT_FLOAT_EQ(h.AverageGrayDensityS(), 0.6f);
  // The 7 is a marker: it must survive, as the alpha entry is not written.
  float v[5] = {0, 0, 0, 7, 0};
  int64_t s[5], m[5], hi[5];
  h.GetHistogramvariances(v, s, m, hi);
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[4], 1.0f);
  EXPECT_FLOAT_EQ(v[3], 7.0f);
  // Each sum is pixel count times level, here 2400 for the dark part.
  EXPECT_EQ(s[0], 60 * 40);
  EXPECT_EQ(hi[0], 40 * 240);
  EXPECT_EQ(m[0], 0);
}
