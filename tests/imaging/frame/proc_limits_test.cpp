// Processing operations given extreme but finite parameters: the work stays bounded by what the picture
// can show and gives the same pixels as the largest meaningful value; integer arithmetic never overflows;
// a request that cannot be met says so.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/proc/effects/ieshadow.h"
#include "platform/core/Random.h"
#include "platform/core/SysUtils.h"
#include "imaging/proc_test_util.h"
#include "imaging/tone_test_util.h"

namespace {

// Every pixel as a colour, whatever the pixel format.
std::vector<TRGB> Colours(TIEBitmap& b) {
  std::vector<TRGB> r;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) r.push_back(b.GetPixels(x, y));
  return r;
}

std::vector<TRGB> Outcome(std::unique_ptr<TIEBitmap> b, const std::function<void(TDuvarEzProc&)>& op) {
  TProcOn t(std::move(b));
  op(*t.p);
  return Colours(*t.b);
}

// Bytes the heap holds right now (ordinary blocks and mapped ones).
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace

// ---- Retinex -----------------------------------------------------------------------------------------------

// Every column is one value from top to bottom, so the blurred planes and the result are too, once the
// mirrored lead-in of a column (its own height) is long against the largest sigma; single precision
// recursion at sigma 100 and 200 used to drift down each column by tens of levels.
TEST(ProcLimits, RetinexKeepsAColumnConstantPictureConstantDownEachColumn) {
  for (bool luminance : {true, false}) {
    TProcOn t(Make24(40, 1800, [](int x, int) { return Rgb(100 + x % 7, 110 + x % 5, 105 + x % 3); }));
    t.p->AutoDuvarEzhance2(3, 2, 1.8, 200, luminance);
    int worst = 0;
    for (int x = 0; x < t.b->Width(); ++x) {
      int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
      for (int y = 0; y < t.b->Height(); ++y) {
        const TRGB c = t.b->GetPixels_ie24RGB(x, y);
        const int v[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
      }
      for (int k = 0; k < 3; ++k) worst = std::max(worst, hi[k] - lo[k]);
    }
    EXPECT_LE(worst, 1) << "luminance " << luminance;
  }
}

// ---- local threshold ---------------------------------------------------------------------------------------

TEST(ProcLimits, LocalThresholdWindowsBeyondThePictureGiveTheWholePictureWindow) {
  const auto picture = [] { return Make24(9, 7, [](int x, int y) { return Gray((x * 53 + y * 29) % 256); }); };
  for (TIEThreshMode mode : {ietMean, ietMedian, ietMeanMinMax}) {
    const auto whole = Outcome(picture(), [&](TDuvarEzProc& p) { p.ConvertToBWLocalThreshold(32, mode, 0); });
    for (int32_t win : {20000, INT32_MAX}) {
      std::vector<TRGB> got;
      ASSERT_NO_THROW(got = Outcome(picture(), [&](TDuvarEzProc& p) { p.ConvertToBWLocalThreshold(win, mode, 0); }))
          << win;
      EXPECT_EQ(got, whole) << "window " << win << " mode " << int(mode);
    }
  }
}

// ---- tile, pen marker, pencil sketch ------------------------------------------------------------------------

TEST(ProcLimits, TilingAnEmptyPictureLeavesItAsItIsWithoutUndo) {
  for (int32_t n : {3, 10000, INT32_MAX}) {
    TIEBitmap b;
    TDuvarEzProc p;
    p.SetAttachedIEBitmap(&b);
    p.SetAutoUndo(true);
    p.MakeTile(n, n);
    EXPECT_EQ(b.Width(), 0) << n;
    EXPECT_EQ(b.Height(), 0) << n;
    EXPECT_EQ(p.UndoCount(), 0) << n;
  }
}

// Radii beyond the picture's diagonal only reach border pixels already painted by the first such radius.
TEST(ProcLimits, PenMarkerWiderThanThePictureEqualsOneThatJustCoversIt) {
  const auto picture = [] {
    return Make24(8, 8, [](int x, int y) { return (x + 2 * y) % 5 == 0 ? Gray(120) : Gray(255); });
  };
  const auto mark = [&](int32_t width) {
    return Outcome(picture(), [&](TDuvarEzProc& p) { p.PaintPenMarker(3, 4, width, TColor(0x0000FF), clWhite, 0); });
  };
  const auto covering = mark(40);
  EXPECT_EQ(covering[7], Rgb(255, 0, 0));   // a corner
  EXPECT_EQ(covering[63], Rgb(255, 0, 0));  // the far corner
  EXPECT_EQ(covering[0], Gray(120));        // not background: kept
  for (int32_t width : {20000, INT32_MAX}) EXPECT_EQ(mark(width), covering) << width;
  // A pen narrower than the picture is unchanged by the bound.
  const auto small = mark(5);
  EXPECT_EQ(small[1], Gray(255));
  EXPECT_EQ(small[4 * 8 + 3], Rgb(255, 0, 0));
}

// With LineAlpha 1 every stroke clears the texels it touches; a density that already touches every texel
// and an absurd one leave the same (fully inked) textures, so the same pixels whatever the random strokes.
TEST(ProcLimits, PencilSketchAbsurdLineDensityEqualsOneThatInksEverything) {
  const auto picture = [] { return Make24(8, 8, [](int x, int y) { return Rgb(30 * x, 20 * y + 40, 200 - 10 * x); }); };
  const auto sketch = [&](double density) {
    SetRandSeed(7);
    return Outcome(picture(), [&](TDuvarEzProc& p) { p.PencilSketch(false, 4, 1000, 3, 0.5, 1, 0.2, 1.0, density, 1.0, false); });
  };
  const auto inked = sketch(200);
  EXPECT_EQ(sketch(50000), inked);
  EXPECT_EQ(sketch(1e12), inked);
}

// The textures are kept only for the colour cells the picture needs: many levels on a tiny picture do
// not allocate a table over every possible cell.
TEST(ProcLimits, PencilSketchManyLevelsOnATinyPictureStaysSmall) {
  const auto picture = [] { return Make24(5, 4, [](int x, int y) { return Rgb(50 * x, 60 * y, 7 * x * y); }); };
  const size_t before = HeapInUse();
  size_t peak = 0;
  const auto sketch = [&](int32_t levels, bool watch) {
    SetRandSeed(11);
    TProcOn t(picture());
    if (watch) t.p->OnProgress = [&](TObject*, int32_t) { peak = std::max(peak, HeapInUse()); };
    t.p->PencilSketch(true, levels, INT32_MAX, 3, 0.5, 1, 0.2, 1.0, 0.5, 1.0, false);
    return Pixels(*t.b);
  };
  const auto most = sketch(254, false);
  EXPECT_EQ(sketch(1000, true), most);
  if (before > 0 && peak > 0) {  // the heap's own count (a sanitizer's allocator keeps its own)
    EXPECT_LT(peak - std::min(peak, before), size_t(64) << 20);
  }
}

// ---- signed overflow (shown by the sanitizer build) ----------------------------------------------------------

TEST(ProcLimits, WallisFilterTakesTheLargestDeviationAndLimit) {
  for (auto [stdev, limit] : {std::pair{INT32_MAX, 40}, std::pair{60, INT32_MAX}, std::pair{INT32_MAX, INT32_MAX}}) {
    TProcOn t(Sample(30, 26));
    ASSERT_NO_THROW(t.p->WallisFilter(40, 40, 50, stdev, 2, 50, limit, false));
    EXPECT_EQ(t.b->Width(), 30);
  }
  // A window wider than the picture fits nowhere: the picture stays as it was.
  TProcOn t(Sample(30, 26));
  const auto before = Pixels(*t.b);
  ASSERT_NO_THROW(t.p->WallisFilter(INT32_MAX, INT32_MAX, 50, 60, 2, 50, 40, false));
  EXPECT_EQ(Pixels(*t.b), before);
}

TEST(ProcLimits, ShadowsWithOffsetsAndRadiiNearTheIntegerLimits) {
  const auto picture = [] {
    auto b = Make24(12, 10, [](int x, int y) { return Rgb(10 * x, 20 * y, 90); });
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) b->SetAlpha(x, y, x > 2 && x < 9 && y > 2 && y < 7 ? 255 : 0);
    return b;
  };
  struct TCase {
    double radius;
    int32_t dx, dy;
  };
  for (const TCase c : {TCase{2.0, INT32_MAX, INT32_MIN}, TCase{2.0, INT32_MIN, 3}, TCase{4.3e8, 1, 1},
                        TCase{2e9, INT32_MAX, INT32_MAX}, TCase{1e300, 0, INT32_MIN}}) {
    {
      TProcOn t(picture());
      ASSERT_NO_THROW(t.p->AddSoftShadow(c.radius, c.dx, c.dy, false, clBlack, 100));
      EXPECT_EQ(t.b->Width(), 12);
    }
    {
      TProcOn t(picture());
      ASSERT_NO_THROW(t.p->AddInnerShadow(c.radius, c.dx, c.dy, clBlack));
      EXPECT_EQ(t.b->Width(), 12);
    }
    {
      // The core routine, as layer rendering calls it: a margin that cannot be had is not added.
      auto b = picture();
      ASSERT_NO_THROW(_IEAddSoftShadow(b.get(), c.radius, c.dx, c.dy, 100, true, TRGB{0, 0, 0}));
      EXPECT_EQ(b->Width(), 12);
    }
    {
      // The component refuses a margin beyond any picture before it changes anything.
      TUndoProcOn t(picture());
      EXPECT_THROW(t.p.AddSoftShadow(c.radius, c.dx, c.dy, true, clBlack, 100), EIEException);
      EXPECT_EQ(t.b->Width(), 12);
      EXPECT_EQ(t.p.UndoCount(), 0);
    }
  }
}

// Offsets beyond the picture move the shadow wholly out of it: the same as an offset of the picture's size.
TEST(ProcLimits, ShadowOffsetsBeyondThePictureEqualTheLargestThatStillMoves) {
  const auto picture = [] {
    auto b = Make24(12, 10, [](int x, int y) { return Rgb(10 * x, 20 * y, 90); });
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) b->SetAlpha(x, y, x > 2 && x < 9 && y > 2 && y < 7 ? 255 : 0);
    return b;
  };
  const auto inner = [&](int32_t dx, int32_t dy, double r) {
    return Outcome(picture(), [&](TDuvarEzProc& p) { p.AddInnerShadow(r, dx, dy, TColor(0x00FF00)); });
  };
  const auto soft = [&](int32_t dx, int32_t dy) {
    TProcOn t(picture());
    t.p->AddSoftShadow(2, dx, dy, false, TColor(0x00FF00), 100);
    std::vector<int> a;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) a.push_back(t.b->GetAlpha(x, y) * 1000 + t.b->GetPixels_ie24RGB(x, y).g);
    return a;
  };
  EXPECT_EQ(inner(INT32_MAX, 0, 2), inner(400, 0, 2));
  EXPECT_EQ(inner(0, INT32_MIN, 2), inner(0, -400, 2));
  EXPECT_EQ(inner(30, 0, 2), inner(400, 0, 2));
  EXPECT_NE(inner(3, -2, 2), inner(400, 0, 2));
  // Beyond about 1e5 the blur's taps are all equal.
  EXPECT_EQ(inner(3, -2, 1e9), inner(3, -2, 1e7));
  EXPECT_EQ(soft(INT32_MAX, 1), soft(12, 1));
  EXPECT_EQ(soft(-3, INT32_MIN), soft(-3, -10));
}

TEST(ProcLimits, PointPasteAtTheSmallestCoordinatesPastesNothing) {
  TIEBitmap piece;
  piece.Allocate(3, 3, ie24RGB);
  piece.Fill(TRGBA{1, 2, 3, 255});
  ASSERT_TRUE(piece.CopyToClipboard(true, 96, 96));
  TUndoProcOn t(Make24(6, 5, [](int, int) { return Gray(9); }));
  for (auto [x, y] : {std::pair{INT32_MIN, 0}, std::pair{0, INT32_MIN}, std::pair{INT32_MIN, INT32_MIN},
                      std::pair{INT32_MAX, INT32_MAX}}) {
    ASSERT_TRUE(t.p.PointPasteFromClip(x, y, true));
    for (const TRGB& c : Pixels(*t.b)) EXPECT_EQ(c, Gray(9));
  }
  ASSERT_TRUE(t.p.PointPasteFromClip(-2, -1, true));
  EXPECT_EQ(t.b->GetPixels_ie24RGB(0, 0), Rgb(3, 2, 1));
  EXPECT_EQ(t.b->GetPixels_ie24RGB(1, 0), Gray(9));
}

// ---- sizes that cannot be made -------------------------------------------------------------------------------

TEST(ProcLimits, ResizesBeyondThePixelLimitRaiseAndChangeNothing) {
  TUndoProcOn t(Sample(7, 5));
  const auto before = Pixels(*t.b);
  EXPECT_THROW(t.p.ImageResize(INT32_MAX, INT32_MAX, iehLeft, ievTop, 255), EIEException);
  EXPECT_THROW(t.p.ImageResize(0, 0, INT32_MAX, INT32_MAX, 255), EIEException);
  EXPECT_THROW(t.p.Resample(INT32_MAX, INT32_MAX, rfTriangle, false), EIEException);
  EXPECT_THROW(t.p.Resample(1e12, rfTriangle), EIEException);
  try {
    t.p.ImageResize(INT32_MAX, 3, iehLeft, ievTop, 255);
    ADD_FAILURE() << "no error";
  } catch (const EIEException& e) {
    EXPECT_NE(std::string(e.what()).find("2147483647 x 3"), std::string::npos) << e.what();
  }
  EXPECT_EQ(t.b->Width(), 7);
  EXPECT_EQ(t.b->Height(), 5);
  EXPECT_EQ(Pixels(*t.b), before);
  EXPECT_EQ(t.p.UndoCount(), 0);
}
