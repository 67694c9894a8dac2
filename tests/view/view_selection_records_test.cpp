// Selection records read from streams and carried across layer changes: a record is checked before it
// changes the view, a carried selection costs no more than the layers' overlap, and a layer change either
// completes or leaves the view as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Streams.h"

// Array allocations (the masks' pixel memory among them) can be capped for the length of a scope, so that a
// test proves that reading a record never asks for a huge block: such a request fails at once instead. Below
// the cap they are the program's operator new, which the allocation sweeps count and refuse.
namespace {
std::atomic<size_t> gArrayCap{0};  // 0: no cap

bool AboveCap(size_t n) {
  const size_t cap = gArrayCap.load(std::memory_order_relaxed);
  return cap != 0 && n > cap;
}

struct TArrayCap {
  explicit TArrayCap(size_t Bytes) { gArrayCap = Bytes; }
  ~TArrayCap() { gArrayCap = 0; }
  TArrayCap(const TArrayCap&) = delete;
  TArrayCap& operator=(const TArrayCap&) = delete;
};
}  // namespace

void* operator new[](size_t n) {
  if (AboveCap(n)) throw std::bad_alloc();
  return ::operator new(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return AboveCap(n) ? nullptr : ::operator new(n, std::nothrow);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

constexpr size_t kSmall = size_t(1) << 20;  // far above any mask of these tests' pictures

// The fields of one selection record, written in the stream's order.
struct TRecord {
  int32_t W = 0, H = 0;
  std::vector<TPoint> Points;
  int32_t RX1 = 0, RY1 = 0, RX2 = 0, RY2 = 0;
  uint8_t Selected = 1;
  int32_t OX = 0, OY = 0;
  int32_t Bpp = 1;
  int32_t X1 = 2147483647, Y1 = 2147483647, X2 = 0, Y2 = 0;
  uint8_t Full = 0;
  std::vector<uint8_t> Rows;  // bottom row first

  // One selected pixel in a 1-bit mask of W x H.
  void SelectPixel(int32_t x, int32_t y) {
    const size_t rowlen = size_t((W + 31) / 32) * 4;
    Rows.assign(rowlen * size_t(H), 0);
    Rows[size_t(H - 1 - y) * rowlen + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    X1 = X2 = x;
    Y1 = Y2 = y;
  }
  void Write(TMemoryStream& s) const {
    s.WriteValue<int32_t>(W);
    s.WriteValue<int32_t>(H);
    s.WriteValue<int32_t>(int32_t(Points.size()));
    for (const TPoint& p : Points) {
      s.WriteValue<int32_t>(p.X);
      s.WriteValue<int32_t>(p.Y);
    }
    for (int32_t v : {RX1, RY1, RX2, RY2}) s.WriteValue<int32_t>(v);
    s.WriteValue<uint8_t>(Selected);
    s.WriteValue<int32_t>(OX);
    s.WriteValue<int32_t>(OY);
    s.WriteValue<int32_t>(Bpp);
    for (int32_t v : {X1, Y1, X2, Y2}) s.WriteValue<int32_t>(v);
    s.WriteValue<uint8_t>(Full);
    if (!Rows.empty()) s.WriteBuffer(Rows.data(), int64_t(Rows.size()));
    s.SetPosition(0);
  }
};

// A windowless view over a W x H picture (layer 0 filled with black), working in bitmap coordinates.
struct TBmpView {
  TDuvarEzView V;
  TBmpView(int32_t W, int32_t H) {
    V.IEBitmap()->Allocate(W, H, ie24RGB);
    V.IEBitmap()->Fill(0);
    V.Update();
    V.SetSelectionBase(iesbBitmap);
  }
  // A 50 x 40 image layer at (x, y), made current.
  int32_t AddLayer(int32_t x, int32_t y) {
    TIEBitmap b(50, 40, ie24RGB);
    const int32_t i = V.LayersAddEx(ielkImage, x, y, 50, 40, &b, true, false, false, true);
    V.Layers(i)->SetPosX(x);
    V.Layers(i)->SetPosY(y);
    V.SetLayersCurrent(i);
    return i;
  }
  TIEMask* Mask() { return V.SelectionMask(); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// A layer change

TEST(ViewLayerChange, FromAFarLayerWithASelectionCompletesAndRebindsTheProcessingObject) {
  TBmpView t(200, 100);
  const int32_t far = t.AddLayer(131072, 131072);
  t.V.Select(0, 0, 10, 10);
  ASSERT_EQ(t.V.Proc()->IEBitmap(), t.V.Layers(far)->GetBitmap());
  EXPECT_NO_THROW(t.V.SetLayersCurrent(0));
  EXPECT_EQ(t.V.LayersCurrent(), 0);
  EXPECT_EQ(t.V.SavedSelectionsCount(), 0);
  EXPECT_FALSE(t.V.Selected());  // the selection lies over no pixel of layer 0
  EXPECT_EQ(t.V.Proc()->IEBitmap(), t.V.Layers(0)->GetBitmap());
  // The processing object works on layer 0 once the far layer and its bitmap are gone.
  t.V.LayersRemoveEx(far, false);
  t.V.Proc()->SetAutoUndo(false);
  t.V.Proc()->Negative();
  EXPECT_EQ(t.V.Layers(0)->GetBitmap()->GetPixels_ie24RGB(5, 5).r, 255);
}

// A view whose selection reader fails on demand, as a record that cannot be laid back would.
class TFailingSelectionView : public TDuvarEzView {
 public:
  bool LoadSelectionFromStream(TStream& Stream, TIERSOptions Options) override {
    if (Fail) throw EIEException("Invalid selection data: test");
    return TDuvarEzView::LoadSelectionFromStream(Stream, Options);
  }
  bool Fail = false;
};

TEST(ViewLayerChange, ThatFailsHalfWayLeavesIndexStackSelectionAndProcessingObjectAsTheyWere) {
  TFailingSelectionView v;
  v.IEBitmap()->Allocate(200, 100, ie24RGB);
  v.SetSelectionBase(iesbBitmap);
  TIEBitmap b(50, 40, ie24RGB);
  const int32_t one = v.LayersAddEx(ielkImage, 30, 20, 50, 40, &b, true, false, false, true);
  v.SetLayersCurrent(one);
  v.Select(5, 6, 15, 16);
  TIEBitmap* mine = v.Layers(one)->GetBitmap();
  ASSERT_EQ(v.Proc()->IEBitmap(), mine);
  v.Fail = true;
  EXPECT_THROW(v.SetLayersCurrent(0), EIEException);
  EXPECT_EQ(v.LayersCurrent(), one);
  EXPECT_EQ(v.IEBitmap(), mine);
  EXPECT_EQ(v.Proc()->IEBitmap(), mine);
  EXPECT_EQ(v.SavedSelectionsCount(), 0);
  EXPECT_TRUE(v.Selected());
  EXPECT_EQ(v.SelectionMask()->X1(), 5);
  EXPECT_EQ(v.SelectionMask()->Y2(), 15);
  v.Fail = false;
  v.SetLayersCurrent(0);
  EXPECT_EQ(v.LayersCurrent(), 0);
  EXPECT_EQ(v.SelectionMask()->X1(), 35);  // laid back at the same place of the picture
  EXPECT_EQ(v.SelectionMask()->Y1(), 26);
}

TEST(ViewLayerChange, FromALayerFarAwayNeverBuildsAMaskOfTheDistance) {
  TBmpView t(200, 100);
  t.AddLayer(100000, 100000);
  t.V.Select(0, 0, 50, 40);
  const TArrayCap cap(kSmall);
  EXPECT_NO_THROW(t.V.SetLayersCurrent(0));
  EXPECT_EQ(t.V.LayersCurrent(), 0);
  EXPECT_FALSE(t.V.Selected());
  EXPECT_EQ(t.Mask()->Width(), 200);
}

TEST(ViewLayerChange, ALayersStreamWhoseLastLayerLiesFarAwayLoadsOverAViewWithASelection) {
  TBmpView src(120, 80);
  const int32_t far = src.AddLayer(0, 0);
  src.V.Layers(far)->SetPosX(16000000);
  TMemoryStream s;
  src.V.LayersSaveToStream(s, -1, false, false, false, nullptr);
  s.SetPosition(0);

  TBmpView t(60, 60);
  t.V.Select(10, 10, 20, 20);
  ASSERT_TRUE(t.V.LayersLoadFromStream(s, false, nullptr));
  EXPECT_EQ(t.V.LayersCount(), 2);
  EXPECT_EQ(t.V.Layers(1)->PosX(), 16000000);
  EXPECT_EQ(t.V.LayersCurrent(), 0);
  EXPECT_EQ(t.V.SavedSelectionsCount(), 0);
  EXPECT_EQ(t.V.Proc()->IEBitmap(), t.V.Layers(0)->GetBitmap());
}

// ---------------------------------------------------------------------------------------------------
// Carrying a selection to another layer (iersSyncLayers)

struct TSyncCase {
  const char* Name;
  int32_t W, H;        // saved mask
  int32_t PixX, PixY;  // its one selected pixel (-1: none)
  int32_t OX, OY;      // layer position it was saved over
  int32_t PosX, PosY;  // position of the current layer (200 x 100, above the picture)
  int32_t X, Y;        // where the pixel lands, -1 when nowhere
};
void PrintTo(const TSyncCase& c, std::ostream* os) { *os << c.Name; }

class ViewSelectionSync : public ::testing::TestWithParam<TSyncCase> {};

TEST_P(ViewSelectionSync, LaysThePixelAtItsPlaceOfThePictureWithSmallMasksOnly) {
  const TSyncCase& c = GetParam();
  TBmpView t(200, 100);
  TIEBitmap b(200, 100, ie24RGB);
  const int32_t cur = t.V.LayersAddEx(ielkImage, 0, 0, 200, 100, &b, true, false, false, true);
  // Placed past what the setters take, as a foreign value may stand: the carrying must still hold.
  t.V.Layers(cur)->fPosX = c.PosX;
  t.V.Layers(cur)->fPosY = c.PosY;
  ASSERT_EQ(t.V.LayersCurrent(), cur);
  TRecord r;
  r.W = c.W;
  r.H = c.H;
  if (c.PixX >= 0) r.SelectPixel(c.PixX, c.PixY);
  r.OX = c.OX;
  r.OY = c.OY;
  TMemoryStream s;
  r.Write(s);
  {
    const TArrayCap cap(kSmall);
    ASSERT_NO_THROW(t.V.LoadSelectionFromStream(s, iersSyncLayers));
  }
  EXPECT_EQ(t.Mask()->Width(), 200);
  EXPECT_EQ(t.Mask()->Height(), 100);
  EXPECT_EQ(t.V.PolySelCount(), 0);
  if (c.X < 0) {
    EXPECT_TRUE(t.Mask()->IsEmpty());
    EXPECT_FALSE(t.V.Selected());
  } else {
    ASSERT_TRUE(t.V.Selected());
    EXPECT_EQ(t.Mask()->X1(), c.X);
    EXPECT_EQ(t.Mask()->Y1(), c.Y);
    EXPECT_EQ(t.Mask()->X2(), c.X);
    EXPECT_EQ(t.Mask()->Y2(), c.Y);
    EXPECT_NE(t.Mask()->GetPixel(c.X, c.Y), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewSelectionSync,
    ::testing::Values(
        TSyncCase{"SavedOverALayerSixteenMillionToTheRight", 1, 1, 0, 0, 16000000, 900, 0, 0, -1, -1},
        TSyncCase{"SavedAndRestoredFarAwayOverlapping", 1, 1, 0, 0, 16000000, 900, 15999990, 890, 10, 10},
        TSyncCase{"SavedOverALayerSixteenMillionDown", 1, 1, 0, 0, 0, 16000000, 0, 0, -1, -1},
        TSyncCase{"SavedAtTheSmallestPosition", 8, 8, 3, 4, INT32_MIN, INT32_MIN, 0, 0, -1, -1},
        TSyncCase{"RestoredAtTheSmallestPosition", 8, 8, 3, 4, 0, 0, INT32_MIN, INT32_MIN, -1, -1},
        TSyncCase{"SavedAndRestoredTwoBillionAway", 8, 8, 3, 4, 2000000000, 2000000000, 1999999995, 2000000000, 8,
                  4},
        TSyncCase{"ShiftedRightAndDown", 50, 40, 7, 2, 100, 50, 0, 0, 107, 52},
        TSyncCase{"LeftOfThePictureOriginIsCutBeforeTheSecondShift", 50, 40, 5, 2, -10, 0, -20, 0, -1, -1},
        TSyncCase{"LeftOfTheLayerButRightOfTheOrigin", 50, 40, 12, 2, -10, 0, -20, 0, 22, 2}),
    [](const ::testing::TestParamInfo<TSyncCase>& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// Outline points

struct TOutlineCase {
  const char* Name;
  std::vector<TPoint> Points;
  int32_t RX1, RY1, RX2, RY2;
  const char* Error;  // nullptr: accepted
};
void PrintTo(const TOutlineCase& c, std::ostream* os) { *os << c.Name; }

class ViewSelectionOutline : public ::testing::TestWithParam<TOutlineCase> {};

TEST_P(ViewSelectionOutline, IsCheckedAgainstItsBoxAndTheMaskBeforeTheViewChanges) {
  const TOutlineCase& c = GetParam();
  TBmpView t(100, 80);
  t.V.Select(20, 20, 30, 30);
  TRecord r;
  r.W = 100;
  r.H = 80;
  r.SelectPixel(60, 30);
  r.Points = c.Points;
  r.RX1 = c.RX1;
  r.RY1 = c.RY1;
  r.RX2 = c.RX2;
  r.RY2 = c.RY2;
  TMemoryStream s;
  r.Write(s);
  if (c.Error) {
    try {
      t.V.LoadSelectionFromStream(s, iersNone);
      FAIL() << "accepted";
    } catch (const EIEException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid selection data: ") + c.Error);
    }
    EXPECT_EQ(t.V.PolySelCount(), 4);  // the rectangle selected before
    EXPECT_EQ(t.Mask()->X1(), 20);
    EXPECT_EQ(t.Mask()->X2(), 29);
  } else {
    ASSERT_NO_THROW(t.V.LoadSelectionFromStream(s, iersNone));
    EXPECT_EQ(t.V.PolySelCount(), int32_t(c.Points.size()));
    t.V.MoveSelection(1, 1);  // the arrow key
    EXPECT_TRUE(t.V.Selected());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewSelectionOutline,
    ::testing::Values(
        TOutlineCase{"APointFarAboveItsBox", {{0, 0}, {10, 0}, {10, -20000000}, {0, 10}}, 0, 0, 32767, 10,
                     "points"},
        TOutlineCase{"APointLeftOfItsBox", {{5, 5}, {50, 5}, {-1, 40}}, 5, 5, 50, 40, "points"},
        TOutlineCase{"ABoxReachingFarAboveTheMask", {{0, 0}, {10, 0}, {10, -20000000}}, 0, -20000000, 10, 0,
                     "outline box"},
        TOutlineCase{"ABoxReachingFarRightOfTheMask", {{0, 0}, {2000000, 0}, {0, 10}}, 0, 0, 2000000, 10,
                     "outline box"},
        TOutlineCase{"AnUpsideDownBox", {{0, 0}, {10, 0}, {0, 10}}, 10, 10, 0, 0, "outline box"},
        TOutlineCase{"AHalfBreakMarker", {{0, 0}, {10, 0}, {IEPOLYBREAK, 3}, {0, 10}}, 0, 0, 10, 10, "points"},
        TOutlineCase{"ALassoPastThePictureEdge", {{-50, -40}, {160, -40}, {60, 70}}, -50, -40, 160, 70, nullptr},
        TOutlineCase{"TwoPolygons",
                     {{1, 1}, {20, 1}, {1, 20}, {IEPOLYBREAK, IEPOLYBREAK}, {50, 50}, {90, 50}, {50, 79}},
                     1, 1, 90, 79, nullptr}),
    [](const ::testing::TestParamInfo<TOutlineCase>& i) { return std::string(i.param.Name); });

TEST(ViewSelectionOutlineReach, AnOutlineBeyondReachOfTheBitmapItIsLaidOverLeavesTheMaskAlone) {
  TRecord r;  // saved over a picture two million pixels wide, its outline far right of a small one
  r.W = 2000000;
  r.H = 1;
  r.SelectPixel(8, 0);
  r.Points = {{1500000, 0}, {1500010, 0}, {1500000, 1}};
  r.RX1 = 1500000;
  r.RX2 = 1500010;
  r.RY2 = 1;
  TMemoryStream s;
  r.Write(s);
  TBmpView t(100, 80);
  ASSERT_NO_THROW(t.V.LoadSelectionFromStream(s, iersNone));
  EXPECT_EQ(t.V.PolySelCount(), 0);
  EXPECT_TRUE(t.V.Selected());
  EXPECT_EQ(t.Mask()->X1(), 8);
  EXPECT_EQ(t.Mask()->Y1(), 0);
  TMemoryStream again;  // what the view took it writes and reads back
  t.V.SaveSelectionToStream(again);
  again.SetPosition(0);
  TBmpView u(100, 80);
  EXPECT_NO_THROW(u.V.LoadSelectionFromStream(again, iersNone));
  EXPECT_EQ(u.Mask()->X1(), 8);
}

// ---------------------------------------------------------------------------------------------------
// Moving a mask by any offset

TEST(MaskTranslate, OffsetsAtTheEndsOfTheIntegerRangeEmptyOrStopTheMove) {
  for (const int32_t o : {INT32_MIN, INT32_MAX}) {
    TIEMask m;
    m.AllocateBits(64, 32, 1);
    m.SetRectangle(10, 5, 20, 9, 1);
    int32_t ox = o, oy = o;
    m.TranslateBitmap(ox, oy, true);
    EXPECT_TRUE(m.IsEmpty()) << o;

    TIEMask n;
    n.AllocateBits(64, 32, 8);
    n.SetRectangle(10, 5, 20, 9, 200);
    ox = o;
    oy = o;
    n.TranslateBitmap(ox, oy, false);  // reduced so that the box stays inside
    EXPECT_EQ(ox, o < 0 ? -10 : 43) << o;
    EXPECT_EQ(oy, o < 0 ? -5 : 22) << o;
    EXPECT_EQ(n.GetPixel(o < 0 ? 0 : 63, o < 0 ? 0 : 31), 200) << o;
  }
}

// Rows above the mask are not walked one by one: a polygon reaching far above draws what it draws when the
// same polygon lies lower in a taller mask and every row is walked.
TEST(MaskPolygon, AVertexAboveTheMaskFillsTheSameRowsAsTheSamePolygonDrawnLower) {
  const int32_t W = 97, H = 40, Lift = 2500;
  const std::vector<std::vector<TPoint>> polygons = {
      {{3, -2400}, {90, 35}, {10, 30}},
      {{-30, -1000}, {120, -7}, {50, 39}, {5, 12}},
      {{48, -2499}, {96, 0}, {80, 39}, {60, 5}, {20, 39}, {0, 0}},
      {{7, -1}, {8, -1777}, {9, 38}, {95, -3}},
  };
  for (size_t i = 0; i < polygons.size(); ++i) {
    TIEMask a, b;
    a.AllocateBits(W, H, 8);
    b.AllocateBits(W, H + Lift, 8);
    std::vector<TPoint> lower = polygons[i];
    for (TPoint& p : lower) p.Y += Lift;
    a.DrawPolygon(255, polygons[i].data(), int32_t(polygons[i].size()));
    b.DrawPolygon(255, lower.data(), int32_t(lower.size()));
    int32_t set = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y + Lift)) << i << " at " << x << "," << y;
        set += a.GetPixel(x, y) != 0;
      }
    EXPECT_GT(set, 0) << i;
  }
}

// ---------------------------------------------------------------------------------------------------
// A selection load short of memory

namespace {
// The view's selection as its stream holds it, and whether it is on.
std::vector<uint8_t> SelectionOf(TDuvarEzView& V) {
  TMemoryStream s;
  V.SaveSelectionToStream(s);
  std::vector<uint8_t> b(s.Memory(), s.Memory() + s.Size());
  b.push_back(V.Selected() ? 1 : 0);
  return b;
}

struct TSelLoadCase {
  const char* Name;
  int32_t W, H;  // of the picture the selection was made on
  TIERSOptions Options;
};
void PrintTo(const TSelLoadCase& c, std::ostream* os) { *os << c.Name; }

class ViewSelectionLoadShortage : public ::testing::TestWithParam<TSelLoadCase> {};
}  // namespace

TEST_P(ViewSelectionLoadShortage, CompletesOrLeavesTheSelectionAsItWas) {
  const TSelLoadCase& c = GetParam();
  // An ellipse near the far corner of a larger picture: laid over the smaller one it is moved and cut.
  TMemoryStream record;
  {
    TBmpView source(c.W, c.H);
    source.V.SelectEllipse(c.W - 12, c.H - 10, 16, 12);
    source.V.SaveSelectionToStream(record);
  }
  const auto target = [] {
    auto t = std::make_unique<TBmpView>(40, 30);
    t->V.Select(2, 3, 12, 9);
    return t;
  };
  std::vector<uint8_t> loaded;
  {
    auto t = target();
    record.SetPosition(0);
    t->V.LoadSelectionFromStream(record, c.Options);
    loaded = SelectionOf(t->V);
  }
  int64_t k = 1;
  for (; k < 100000; ++k) {
    auto t = target();
    const std::vector<uint8_t> before = SelectionOf(t->V);
    ASSERT_NE(before, loaded);
    std::string error;
    bool refused = false;
    record.SetPosition(0);
    {
      TAllocFailScope fail(k);
      try {
        t->V.LoadSelectionFromStream(record, c.Options);
      } catch (const std::exception& e) {
        error = e.what();
      }
      refused = fail.Refused();
    }
    const std::vector<uint8_t> after = SelectionOf(t->V);
    if (!refused) {
      EXPECT_EQ(after, loaded);
    } else if (after != loaded) {
      EXPECT_EQ(after, before) << "allocation " << k << " refused: " << error;
    }
    if (::testing::Test::HasFailure() || !refused) break;
  }
  EXPECT_LT(k, 100000);
}

INSTANTIATE_TEST_SUITE_P(Records, ViewSelectionLoadShortage,
                         ::testing::Values(TSelLoadCase{"SameSize", 40, 30, iersMoveToAdapt},
                                           TSelLoadCase{"Larger", 70, 50, iersMoveToAdapt},
                                           TSelLoadCase{"LargerAsItLies", 70, 50, iersNone},
                                           TSelLoadCase{"SyncLayers", 70, 50, iersSyncLayers}),
                         [](const ::testing::TestParamInfo<TSelLoadCase>& i) { return std::string(i.param.Name); });
