// Wrapped filters run on part of a picture (a rectangle, a selection, bands) give the colours of the
// whole-picture run there: palette pictures included, and the filters whose result rests on statistics
// or on a point of the whole picture never split into bands.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtercatalogue.h"
#include "ImageProcessing_Addon/ieprocex.h"
#include "engine_test_util.h"
#include "imaging/bitmaps/iemask.h"
#include "view/view_control_util.h"

using namespace fetest;

namespace {

// A 40 x 40 palette picture: 64 colours spread over the rows and columns.
std::unique_ptr<TIEBitmap> PalettePicture() {
  // The index (x + 3y) % 64 moves by 3 from row to row, for example 70 % 64 = 6 at (10, 20). The
  // first component i * 4 alone already differs between the 64 entries, so another index shows
  // another colour.
  auto b = std::make_unique<TIEBitmap>(40, 40, ie8p);
  for (int i = 0; i < 64; ++i) b->SetPalette(i, Rgb(i * 4, 255 - i * 3, (i * 37) % 256));
  for (int y = 0; y < 40; ++y) {
    uint8_t* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < 40; ++x) row[x] = uint8_t((x + 3 * y) % 64);
  }
  return b;
}

// The colour shown at (x, y), whatever the pixel format.
TRGB ColourAt(TIEBitmap& b, int x, int y) {
  // An index says nothing without its palette, and a run may change either, so the palette tests
  // compare shown colours and not bytes.
  if (b.PixelFormat() == ie8p) return b.Palette(static_cast<const uint8_t*>(b.GetScanLine(y))[x]);
  return b.GetPixels_ie24RGB(x, y);
}

int Distance(TRGB a, TRGB c) {
  // The largest difference over the three channels, 0 only for equal colours. The 8-bit values
  // become int before the subtraction, so 10 - 12 gives -2 and then 2 instead of wrapping round.
  return std::max({std::abs(a.r - c.r), std::abs(a.g - c.g), std::abs(a.b - c.b)});
}

// Made from the base class with no subclass: the ID and the parameters are set by hand.
std::unique_ptr<TIEProc_EX_Filter> Colorize() {
  auto f = std::make_unique<TIEProc_EX_Filter>();
  f->SetID(1000013);
  f->Params()->AddParam(u"Hue", pt_Int, TIEFilterValue(int32_t(200)));
  f->Params()->AddParam(u"Sat", pt_Int, TIEFilterValue(int32_t(70)));
  f->Params()->AddParam(u"Lum", pt_double, TIEFilterValue(1.0));
  return f;
}

// Make builds a new filter for each call, so the reference run and the partial run share no filter
// object.
struct PaletteCase {
  const char* Name;
  std::function<std::unique_ptr<TIEProc_EX_Filter>()> Make;
};
// GoogleTest finds this through argument-dependent lookup and prints the name for a failing case
// instead of raw bytes.
void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.Name; }

class PaletteParts : public ::testing::TestWithParam<PaletteCase> {
 protected:
  // The whole-picture run on one thread: what every partial run must show on its rows.
  std::unique_ptr<TIEBitmap> Reference() {
    auto whole = PalettePicture();
    auto f = GetParam().Make();
    TBE e;
    e.ExecFilter(nullptr, f.get(), whole.get(), TRect(0, 0, 39, 39));
    return whole;
  }
  // Rows Top..Bottom show the reference's colours, the others the original ones.
  void ExpectRows(TIEBitmap& got, int Top, int Bottom) {
    // Top and Bottom both belong to the processed part. The worst distance is kept separately for
    // inside and outside, so a failure tells wrong colours in the processed rows from a change
    // that spilled over.
    auto ref = Reference();
    auto orig = PalettePicture();
    int worstIn = 0, worstOut = 0, changedRef = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        // A filter that did nothing would pass both distance checks, so the pixels changed by the
        // reference run are counted as well, out of 1600.
        if (Distance(ColourAt(*ref, x, y), ColourAt(*orig, x, y)) > 0) ++changedRef;
        if (y >= Top && y <= Bottom)
          worstIn = std::max(worstIn, Distance(ColourAt(got, x, y), ColourAt(*ref, x, y)));
        else
          worstOut = std::max(worstOut, Distance(ColourAt(got, x, y), ColourAt(*orig, x, y)));
      }
    EXPECT_GT(changedRef, 1000);  // the filter does change the picture
    EXPECT_EQ(worstIn, 0);
    EXPECT_EQ(worstOut, 0);
  }
};

}  // namespace

// One palette serves the whole picture, so changing its entries for rows 0..19 would recolour rows
// 20..39 as well. ExpectRows looks at both halves.
TEST_P(PaletteParts, ARectangleGetsTheColoursOfTheWholePictureRun) {
  auto b = PalettePicture();
  auto f = GetParam().Make();
  TBE e;
  e.ExecFilter(nullptr, f.get(), b.get(), TRect(0, 0, 39, 19));
  ExpectRows(*b, 0, 19);
}

TEST_P(PaletteParts, BandsGetTheColoursOfTheWholePictureRun) {
  auto b = PalettePicture();
  auto f = GetParam().Make();
  TBE e;
  e.SetMultiThreadEnabled(true);
  e.SetMultiThreadNrThreads(3);
  e.OnFilter_CustomMultiThreadInfo = [](TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled& mt, uint32_t&,
                                        uint32_t& overlap, bool&, TIEMultiProc_EX_OverlapMethod&) {
    mt = mtAlwaysEnabled;
    // Without overlap no rows are mixed at the band edges.
    overlap = 0;
  };
  // Proves that bands were really used; equal colours alone would also come from a run on one
  // thread.
  bool banded = false;
  e.OnProgress = [&](TObject*, int) { banded = banded || e.MultiIsRunning(); };
  e.ExecFilter(nullptr, f.get(), b.get(), TRect(0, 0, 39, 39));
  EXPECT_TRUE(banded);
  ExpectRows(*b, 0, 39);
}

// The generator supplies the last part of the test name, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Filters, PaletteParts,
                         ::testing::Values(PaletteCase{"Negative",
                                                       [] {
                                                         return std::unique_ptr<TIEProc_EX_Filter>(
                                                             std::make_unique<TIEProc_EX_Filter_IE_Negative>());
                                                       }},
                                           PaletteCase{"Colorize", Colorize}),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------------------------------------------
// Through a selection of the filter component

namespace {

class PaletteSelection : public ViewControlTest {
 protected:
  // Proc is built on Form and attached to View, both of which come from the base fixture. It is
  // therefore created after the base set-up and freed before the base tear-down.
  void SetUp() override {
    ViewControlTest::SetUp();
    View->IEBitmap()->Assign(PalettePicture().get());
    View->Update();
    Proc = std::make_unique<TIEProc_EX>(Form.get());
    Proc->SetAttachedDuvarEz(View);
  }
  void TearDown() override {
    Proc.reset();
    ViewControlTest::TearDown();
  }
  std::unique_ptr<TIEProc_EX> Proc;
};

}  // namespace

TEST_F(PaletteSelection, OnlyTheSelectedPixelsTakeTheFiltersColours) {
  auto orig = PalettePicture();
  // A band of rows, and two single pixels whose bounding box is the whole picture.
  View->SelectionMask()->SetRectangle(0, 5, 39, 9, 1);
  View->SelectionMask()->SetPixel(0, 0, 1);
  View->SelectionMask()->SetPixel(39, 39, 1);
  TIEProc_EX_Filter_IE_Negative f;
  Proc->Process_Apply(&f);
  TIEBitmap* b = View->IEBitmap();
  int wrong = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const TRGB o = ColourAt(*orig, x, y);
      // The band has 5 * 40 = 200 pixels and the two corners make 202. A run that went by the
      // bounding box of the selection would change the other 1398 too.
      const bool selected = (y >= 5 && y <= 9) || (x == 0 && y == 0) || (x == 39 && y == 39);
      // TRGB is filled in the order blue, green, red.
      const TRGB want = selected ? TRGB{uint8_t(255 - o.b), uint8_t(255 - o.g), uint8_t(255 - o.r)} : o;
      if (Distance(ColourAt(*b, x, y), want) != 0) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------------------------------
// Filters of the whole picture stay whole when threads are on

namespace {

struct WholeCase {
  const char* Name;
  std::function<std::unique_ptr<TIEProc_EX_Filter>()> Make;
};
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.Name; }

template <class T>
std::function<std::unique_ptr<TIEProc_EX_Filter>()> Set(std::vector<std::pair<const char16_t*, TIEFilterValue>> v) {
  // Returns a factory rather than a filter. The list is captured by value because the closure is
  // called long after the argument is gone; an empty list leaves the filter's own defaults.
  return [v] {
    auto f = std::make_unique<T>();
    for (const auto& [n, val] : v) f->SetParamValue(n, val);
    return std::unique_ptr<TIEProc_EX_Filter>(std::move(f));
  };
}

class WholePictureFilters : public ::testing::TestWithParam<WholeCase> {};

}  // namespace

TEST_P(WholePictureFilters, GiveTheOneThreadResultWithThreadsOn) {
  // Dark at the top, bright at the bottom: every band has statistics of its own.
  auto one = Make(48, 90, ie24RGB, [](int x, int y) { return Rgb(y * 2 + x, y * 2 + 30, 255 - y * 2); });
  auto many = Clone(*one);
  auto original = Clone(*one);
  auto f = GetParam().Make();
  TBE single;
  single.ExecFilter(nullptr, f.get(), one.get(), TRect(0, 0, 47, 89));
  // Makes sure the filter has an effect on this picture; if it had none, the comparison below
  // would prove nothing.
  ASSERT_NE(Bytes(*one), Bytes(*original));

  // No OnFilter_CustomMultiThreadInfo is set here, so the engine's own decision for the filter is
  // what the test exercises.
  TBE e;
  e.SetMultiThreadEnabled(true);
  e.SetMultiThreadNrThreads(3);
  e.ExecFilter(nullptr, f.get(), many.get(), TRect(0, 0, 47, 89));
  const std::vector<uint8_t> a = Bytes(*many), b = Bytes(*one);
  ASSERT_EQ(a.size(), b.size());
  int differing = 0;
  // Counting the differing bytes makes a failure print one number instead of two whole buffers.
  for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  EXPECT_EQ(differing, 0);
}

// Three bands of the 90-row picture would have 30 rows each. The white point at row 70 lies beyond
// that height, so a band could not find it at the given coordinates.
INSTANTIATE_TEST_SUITE_P(
    Filters, WholePictureFilters,
    ::testing::Values(
        WholeCase{"Contrast", Set<TIEProc_EX_Filter_IE_Contrast>({{u"AMOUNT", 40.0}})},
        WholeCase{"Contrast2", Set<TIEProc_EX_Filter_IE_Contrast2>({{u"AMOUNT", 0.6}})},
        WholeCase{"LumSatHistogram", Set<TIEProc_EX_Filter_IE_AdjustLumSatHistogram>({{u"LUM", 0.7}, {u"SAT", 0.5}})},
        WholeCase{"WhiteAtPoint",
                  Set<TIEProc_EX_Filter_IE_WhiteBalance_WhiteAt>({{u"WHITEX", int32_t(10)}, {u"WHITEY", int32_t(70)}})},
        WholeCase{"AutoSharp", Set<TIEProc_EX_Filter_IE_AutoSharp>({{u"INTENSITY", int32_t(60)}, {u"RATE", 0.5}})},
        WholeCase{"AutoEnhance3", Set<TIEProc_EX_Filter_IE_AutoDuvarEzhance3>({})}),
    [](const auto& i) { return std::string(i.param.Name); });
