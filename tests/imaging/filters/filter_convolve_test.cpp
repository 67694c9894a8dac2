// Convolution, the 3 x 3 filters and their presets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/filters/iefilter.h"

#include "imaging/proc_threads_util.h"
#include "imaging/tone_test_util.h"
#include "imaging/view_probe_util.h"

namespace {

// On a picture of one level, repeating the edge changes nothing, so the result shows only the
// ratio of the kernel's coefficient sum to its divisor.
std::unique_ptr<TIEBitmap> Uniform(int w, int h, int v) {
  return Make24(w, h, [&](int, int) { return Gray(v); });
}
// With one lit pixel in black, each result shows the coefficient through which that pixel is
// reached, or several of them where the edge is repeated.
std::unique_ptr<TIEBitmap> Lone(int w, int h, int x0, int y0, int v) {
  return Make24(w, h, [&](int x, int y) { return Gray(x == x0 && y == y0 ? v : 0); });
}
void Preset(TIEBitmap* b, int i) {
  TProgressRec pr;
  _ApplyFilter(b, *IEGetFilter(i), 0, 0, b->Width(), b->Height(), pr);
}

}  // namespace

TEST(FilterPresets, NineBuiltInEntriesInOrder) {
  ASSERT_GE(IEGetFiltersCount(), 9);
  const char16_t* names[9] = {u"None",        u"Blur",        u"Edges",      u"Emboss",    u"High Pass 1",
                              u"High Pass 2", u"High Pass 3", u"Low Pass 1", u"Low Pass 2"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(IEGetFilterName(i), String(names[i]));
    EXPECT_EQ(FiltPresNames(i), String(names[i]));
  }
  EXPECT_EQ(FiltPresNames(9), String());
  EXPECT_EQ(IEGetFilter(8)->Values[1][1], 4);
  EXPECT_EQ(IEGetFilter(8)->Divisor, 16);
  EXPECT_EQ(IEGetFilter(3)->Values[1][0], -1);
  // A bad index throws here, while FiltPresNames above answers an empty name for one past the
  // built-in entries.
  EXPECT_THROW(IEGetFilter(-1), EIEException);
}

TEST(FilterPresets, AddingAfterTheBuiltInsAnswersIndexNine) {
  // The preset list is shared by the whole program, so it is dropped and rebuilt first. Otherwise
  // an entry added elsewhere would shift the new index away from 9.
  IEFreeFilterPresets();
  IEInitFilterPresets();
  TGraphFilter f{{{0, 0, 0}, {0, 2, 0}, {0, 0, 0}}, 1};
  EXPECT_EQ(IEAddNewFilter(f, u"Twice"), 9);
  EXPECT_EQ(IEGetFiltersCount(), 10);
  EXPECT_EQ(IEGetFilterName(9), String(u"Twice"));
  EXPECT_THROW(IEGetFilterName(10), EIEException);
  // Drops the added entry as well, so that later tests find only the nine built-in ones.
  IEFreeFilterPresets();
  EXPECT_EQ(IEGetFiltersCount(), 9);  // made again on first use
}

struct PresetCase {
  int index;
  int in;
  int out;
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << "preset " << c.index << " on " << c.in; }
class UniformPreset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(UniformPreset, MapsAUniformPicture) {
  const PresetCase c = GetParam();
  auto b = Uniform(5, 4, c.in);
  Preset(b.get(), c.index);
  for (const TRGB& p : Pixels(*b)) EXPECT_EQ(p, Gray(c.out));
}
// Nearly all presets keep a uniform level because their coefficient sum equals the divisor. Edges
// has eight ones around -8, so 77 gives 8 x 77 - 8 x 77 = 0. Low Pass 1 sums nine pixels but
// divides by 10, so 200 gives 1800 / 10 = 180.
INSTANTIATE_TEST_SUITE_P(Filters, UniformPreset,
                         ::testing::Values(PresetCase{0, 77, 77}, PresetCase{1, 77, 77}, PresetCase{2, 77, 0},
                                           PresetCase{3, 77, 77}, PresetCase{4, 77, 77}, PresetCase{5, 77, 77},
                                           PresetCase{6, 77, 77}, PresetCase{7, 200, 180}, PresetCase{8, 77, 77}),
                         [](const auto& i) {
                           // The index and the input level together keep the generated test names
                           // distinct.
                           return "Preset" + std::to_string(i.param.index) + "On" + std::to_string(i.param.in);
                         });

TEST(ApplyFilter, EdgesOnALonePixelGiveItsMagnitudeAndTheNeighboursTheValue) {
  auto b = Lone(5, 5, 2, 2, 100);
  Preset(b.get(), 2);
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 2), Gray(255));  // |-800| clamped
  // A neighbour sees the lone pixel through a coefficient of 1, so it takes the value 100 itself.
  // The corner at (0, 0) is two pixels away and is not reached.
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(100));
  EXPECT_EQ(b->GetPixels_ie24RGB(3, 2), Gray(100));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(0));
}

TEST(ApplyFilter, EdgePixelsStandInBeyondThePicture) {
  // Corner pixel 90 in a field of 0: Low Pass 1 counts it four times (itself and three stand-ins).
  auto b = Lone(4, 4, 0, 0, 90);
  Preset(b.get(), 7);
  // Four counts of 90 make 360, and 360 / 10 = 36. The pixel at (1, 1) meets the corner only once,
  // which gives 90 / 10 = 9.
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(36));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(9));
}

TEST(ApplyFilter, OnlyTheRectangleChangesAndGrayFormWorksOnBytes) {
  auto b = Uniform(4, 4, 200);
  TProgressRec pr;
  std::vector<int> per;
  pr.fOnProgress = [&](TObject*, int p) { per.push_back(p); };
  // The right and bottom limits are exclusive, and the bottom limit 9 lies beyond the four rows,
  // so it is cut to the picture: columns 1 and 2 of rows 1 to 3 change.
  _ApplyFilter(b.get(), *IEGetFilter(7), 1, 1, 3, 9, pr);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(200));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(180));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 3), Gray(180));
  // The third row would come to 3 x 100 / 2.5 = 120, which is reported as 100.
  EXPECT_EQ(per, (std::vector<int>{40, 80, 100}));  // rows 1..3: Trunc(n x 100 / 2.5)
  TIEBitmap g(3, 3, ie8g);
  g.Fill(200.0);
  _ApplyFilter8g(&g, *IEGetFilter(7), 0, 0, 3, 3);
  EXPECT_EQ(g.GetPixels_ie8(1, 1), 180);
}

// ---- convolution ------------------------------------------------------------------------------------------------

TEST(Convolve, OneCoefficientKernelRoundsHalvesToEvenAndClamps) {
  auto b = Make24(3, 1, [](int x, int) { return Gray(x == 0 ? 101 : x == 1 ? 200 : 3); });
  const double k[] = {1.0};
  IEConvolve(b.get(), k, 1, 1, 1.5, 0, 0, 3, 1);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(152));  // 151.5
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Gray(255));
  // This value tells the two rounding rules apart: rounding halves up would give 5, whereas 151.5
  // becomes 152 under either rule.
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 0), Gray(4));  // 4.5
}

TEST(Convolve, FactorZeroBadSizesAndShortKernelsChangeNothing) {
  auto b = Make24(4, 3, [](int x, int y) { return Rgb(x * 50, y * 60, 7); });
  const auto before = Pixels(*b);
  const std::vector<double> k(9, 1.0);
  // Four calls that must be refused: a factor of zero, an even width, a negative height, and eight
  // coefficients where a 3 x 3 kernel needs nine.
  IEConvolve(b.get(), k, 3, 3, 0.0, 0, 0, 4, 3);
  IEConvolve(b.get(), k, 2, 3, 1.0, 0, 0, 4, 3);
  IEConvolve(b.get(), k, 3, -3, 1.0, 0, 0, 4, 3);
  IEConvolve(b.get(), std::span<const double>(k.data(), 8), 3, 3, 1.0, 0, 0, 4, 3);
  const double two[] = {2.0};
  // This call is valid, yet each pixel p becomes p x 2 x 0.5 = p, so the picture still equals the
  // copy taken before.
  IEConvolve(b.get(), two, 1, 1, 0.5, 0, 0, 4, 3);
  EXPECT_EQ(Pixels(*b), before);
}

TEST(Convolve, BoxKernelRepeatsTheEdgePixels) {
  auto b = Lone(3, 3, 0, 0, 90);
  const std::vector<double> k(9, 1.0);
  IEConvolve(b.get(), k, 3, 3, 1.0 / 9, 0, 0, 3, 3);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(40));  // 4 x 90 / 9
  // The centre's window covers the whole picture and holds the 90 once, so 90 / 9 = 10. The window
  // of (2, 2) starts at (1, 1) and misses it.
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(10));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 2), Gray(0));
}

TEST(Convolve, AsymmetricKernelReadsRowsAboveFirst) {
  // 1 x 3 vertical kernel [1, 0, 0]: each pixel takes the one above it.
  auto b = Make24(2, 3, [](int, int y) { return Gray(10 * (y + 1)); });
  const double k[] = {1.0, 0.0, 0.0};
  IEConvolve(b.get(), k, 1, 3, 1.0, 0, 0, 2, 3);
  // Row 0 has nothing above it, so the repeated edge gives it its own level, 10.
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Gray(10));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(10));
  // The 20 is the old level of row 1. If results were read back while the work goes on, row 1
  // would already hold 10 and this pixel would become 10 as well.
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 2), Gray(20));
}

TEST(Convolve, BandsOfAWideTwoRowPicture) {
  // Two rows shared among four workers: First and Last are both inclusive, so a band of one row
  // has them equal and an empty band has First greater than Last. A worker given an empty band
  // must do nothing.
  const auto bands = IEConvolveBands(0, 2, 4);
  ASSERT_EQ(bands.size(), 4u);
  EXPECT_EQ(bands[0].First, 0);
  EXPECT_EQ(bands[0].Last, 0);
  EXPECT_EQ(bands[1].First, 1);
  EXPECT_EQ(bands[1].Last, 1);
  EXPECT_GT(bands[2].First, bands[2].Last);
  EXPECT_EQ(bands[3].Last, 1);
  EXPECT_GT(bands[3].First, bands[3].Last);
  // And the picture itself convolves the same with four workers.
  auto one = Make24(40000, 2, [](int x, int y) { return Gray((x * 7 + y * 100) % 256); });
  auto four = Make24(40000, 2, [](int x, int y) { return Gray((x * 7 + y * 100) % 256); });
  // The coefficients sum to 6, matching the factor 1/6. Both rows read each other, so each worker
  // needs the old pixels of a row that another worker is changing.
  const std::vector<double> k = {0, 1, 0, 1, 2, 1, 0, 1, 0};
  WithThreads(1, [&] { IEConvolve(one.get(), k, 3, 3, 1.0 / 6, 0, 0, 40000, 2); });
  WithThreads(4, [&] { IEConvolve(four.get(), k, 3, 3, 1.0 / 6, 0, 0, 40000, 2); });
  EXPECT_EQ(Pixels(*one), Pixels(*four));
}

TEST(Convolve, SameResultForOneAndFourWorkers) {
  const auto f = [](int x, int y) { return Rgb((x * 31 + y * 7) % 256, (x * y) % 256, (y * 13) % 256); };
  auto one = Make24(67, 53, f), four = Make24(67, 53, f);
  std::vector<double> k(25);
  for (size_t i = 0; i < k.size(); ++i) k[i] = (static_cast<int>(i) % 7) - 2.5;
  // The rectangle lies inside the picture, so near its sides the 5 x 5 kernel reads pixels that
  // are outside the rectangle but still real, not repeated edges.
  WithThreads(1, [&] { IEConvolve(one.get(), k, 5, 5, 0.1, 3, 2, 60, 50); });
  WithThreads(4, [&] { IEConvolve(four.get(), k, 5, 5, 0.1, 3, 2, 60, 50); });
  EXPECT_EQ(Pixels(*one), Pixels(*four));
}

TEST(Convolve, ProgressOfOneWorkerNeverExceeds100) {
  auto b = Uniform(5, 6, 9);
  std::vector<int> per;
  const double k[] = {1.0};
  // Rows 2 to 5 are four rows, and row n of them reports n x 100 / 3 cut to an integer: 0, 33, 66,
  // 100.
  WithThreads(1, [&] { IEConvolve(b.get(), k, 1, 1, 1.0, 0, 2, 5, 6, [&](TObject*, int p) { per.push_back(p); }); });
  EXPECT_EQ(per, (std::vector<int>{0, 33, 66, 100}));
  per.clear();
  // With a single row there is no span to divide by, and the one report is 100.
  WithThreads(1, [&] { IEConvolve(b.get(), k, 1, 1, 1.0, 0, 5, 5, 6, [&](TObject*, int p) { per.push_back(p); }); });
  EXPECT_EQ(per, (std::vector<int>{100}));
}

TEST(Convolve, ComponentAppliesPresetsThroughTheHook) {
  IEInitFilterPresets();
  TDuvarEzProc p;
  auto b = Uniform(3, 3, 200);
  p.IEBitmap()->AssignImage(b.get());
  p.ApplyFilterPreset(7);
  EXPECT_EQ(p.IEBitmap()->GetPixels_ie24RGB(1, 1), Gray(180));
  const double k[] = {1.0};
  // Works on what the preset left behind: 180 x 0.5 = 90.
  p.Convolve(k, 1, 1, 0.5);
  EXPECT_EQ(p.IEBitmap()->GetPixels_ie24RGB(1, 1), Gray(90));
}

// A progress handler that raises stops the convolution: whether it comes at the first report or the
// last one of the work, with one worker or several, with automatic undo or without, the picture and both
// undo lists are as they were. The report the component makes once the work is done (a second 100) is
// not a stop of the work and is let through.
TEST(Convolve, AStopAtAnyReportLeavesThePictureAndTheUndoListsAsTheyWere) {
  const std::vector<double> box(9, 1.0), sharp = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  std::vector<double> odd(25);
  // The coefficients run through -2.5, -1.5 and so on up to 3.5, so this kernel is neither
  // integral nor symmetric.
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = (static_cast<int>(i) % 7) - 2.5;
  const struct {
    const char* Name;
    const std::vector<double>* Kernel;
    int Size;
    double Factor;
  } kernels[] = {{"Box", &box, 3, 1.0 / 9}, {"Sharpen", &sharp, 3, 1.0}, {"Fractional5x5", &odd, 5, 0.1}};
  const auto f = [](int x, int y) { return Rgb((x * 31 + y * 7) % 256, (x * y) % 256, (y * 13 + x) % 256); };
  for (const auto& k : kernels)
    for (int workers : {1, 4})
      for (bool autoUndo : {false, true}) {
        WithThreads(workers, [&] {
          auto b = Make24(160, 120, f);
          TDuvarEzProc p;
          p.SetAttachedIEBitmap(b.get());
          // Undo is switched on here in both variants, because the two lists have to be filled
          // before the variant under test is chosen.
          p.SetAutoUndo(true);
          p.SetUndoLimit(5);
          p.SetUndoLocation(ieMemory);
          // One entry in each list.
          p.Convolve(*k.Kernel, k.Size, k.Size, k.Factor);
          p.Convolve(*k.Kernel, k.Size, k.Size, k.Factor);
          // Two convolutions leave two undo entries. Undoing one moves it to the redo list, so
          // each list holds one and a change to either would show.
          p.Undo(true);
          ASSERT_EQ(p.UndoCount(), 1);
          ASSERT_EQ(p.RedoCount(), 1);
          p.SetAutoUndo(autoUndo);
          // Taken after the undo, so it is the picture as every stopped run finds it and must
          // leave it.
          const std::vector<TRGB> before = Pixels(*b);
          bool stopped = true;
          // Each pass repeats the same convolution and raises one report later than the pass
          // before. The loop ends with the first pass in which nothing was raised, so the number
          // of reports need not be known beforehand. Since a stopped pass restores everything, all
          // passes start from the same state.
          for (int stop = 1; stopped; ++stop) {
            const std::string what = std::string(k.Name) + ", " + std::to_string(workers) + " workers, " +
                                     (autoUndo ? "undo" : "no undo") + ", report " + std::to_string(stop);
            int seen = 0, last = -1;
            stopped = false;
            p.OnProgress = [&](TObject*, int per) {
              // For reports ending in 66, 100, 100 the first 100 belongs to the work and can be
              // stopped, and only the second counts as the finish. The test uses the previous
              // value, so last is updated after it.
              const bool finish = per == 100 && last == 100;
              last = per;
              // The counter has to advance on every report, so it comes first in the condition,
              // ahead of the part that may be skipped.
              if (++seen == stop && !finish) {
                stopped = true;
                throw EIEException("stopped");
              }
            };
            try {
              p.Convolve(*k.Kernel, k.Size, k.Size, k.Factor);
            } catch (const EIEException& e) {
              // Makes sure that the exception caught is the handler's own and arrived unchanged,
              // even from a run with several workers.
              EXPECT_STREQ(e.what(), "stopped") << what;
            }
            // Bounds the loop should the reports never run out. A failed ASSERT leaves only the
            // lambda, so the remaining combinations still run.
            ASSERT_LE(stop, 200) << what;
            if (!stopped) break;
            EXPECT_EQ(Pixels(*b), before) << what;
            EXPECT_EQ(p.UndoCount(), 1) << what;
            EXPECT_EQ(p.RedoCount(), 1) << what;
          }
          // The last run was let through to its end.
          EXPECT_NE(Pixels(*b), before) << k.Name;
        });
      }
}

namespace {
// The probe takes no arguments, so its count and limit are kept here. A test must set both before
// it installs the probe, or it would continue from an earlier test's count.
int gPixelBlocks = 0, gGrantedBlocks = 1;
// Grants the first gGrantedBlocks pixel blocks (the undo snapshot, a selection's box) and refuses every
// later one.
bool RefuseAfterTheGrantedBlocks() { return ++gPixelBlocks > gGrantedBlocks; }
}  // namespace

// The snapshot automatic undo takes in memory already holds the old pixels: a convolution that a handler
// may stop needs no block of its own, so it runs to its end even when no more pixel memory can be had.
TEST(Convolve, UnderAutomaticUndoInMemoryAStoppableConvolutionNeedsNoBlockBeyondTheSnapshot) {
  const auto f = [](int x, int y) { return Rgb((x * 31 + y * 7) % 256, (x * y) % 256, (y * 13 + x) % 256); };
  const std::vector<double> k = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  for (int workers : {1, 4})
    WithThreads(workers, [&] {
      auto expected = Make24(160, 120, f);
      // The expected picture is computed before the probe is installed, because its own pixel
      // memory would otherwise be counted.
      IEConvolve(expected.get(), k, 3, 3, 1.0 / 16, 0, 0, 160, 120);
      auto b = Make24(160, 120, f);
      TDuvarEzProc p;
      p.SetAttachedIEBitmap(b.get());
      p.SetAutoUndo(true);
      p.SetUndoLimit(5);
      p.SetUndoLocation(ieMemory);
      int reports = 0;
      // The handler never raises, but its presence is what makes the convolution one that could be
      // stopped.
      p.OnProgress = [&](TObject*, int) { ++reports; };
      gPixelBlocks = 0;
      gGrantedBlocks = 1;
      IESetAllocationProbe(&RefuseAfterTheGrantedBlocks);
      p.Convolve(k, 3, 3, 1.0 / 16);
      // The probe is removed before anything else allocates pixel memory.
      IESetAllocationProbe(nullptr);
      // A refused request is counted too, so exactly 1 shows that a second block was not even
      // asked for, rather than asked for and done without.
      EXPECT_EQ(gPixelBlocks, 1) << workers << " workers";
      EXPECT_GT(reports, 0) << workers << " workers";
      EXPECT_EQ(Pixels(*b), Pixels(*expected)) << workers << " workers";
      EXPECT_EQ(p.UndoCount(), 1) << workers << " workers";
    });
}

// Wherever the snapshot is kept, or with none, a stop at the first report leaves the picture and the
// undo list as they were.
TEST(Convolve, AStopLeavesThePictureAsItWasWhereverTheSnapshotIsKept) {
  const auto f = [](int x, int y) { return Rgb((x * 5 + y) % 256, (x ^ y) % 256, (y * 3) % 256); };
  const std::vector<double> k(25, 1.0);
  const struct {
    const char* Name;
    bool AutoUndo;
    TIELocation Location;
  } cases[] = {{"memory", true, ieMemory}, {"file", true, ieFile}, {"none", false, ieMemory}};
  for (const auto& c : cases)
    for (int workers : {1, 4})
      WithThreads(workers, [&] {
        const std::string what = std::string(c.Name) + ", " + std::to_string(workers) + " workers";
        auto b = Make24(150, 110, f);
        const std::vector<TRGB> before = Pixels(*b);
        TDuvarEzProc p;
        p.SetAttachedIEBitmap(b.get());
        p.SetAutoUndo(c.AutoUndo);
        p.SetUndoLimit(5);
        p.SetUndoLocation(c.Location);
        // Raises at the very first report, by which time any snapshot has already been taken.
        p.OnProgress = [&](TObject*, int) { throw EIEException("stopped"); };
        EXPECT_THROW(p.Convolve(k, 5, 5, 1.0 / 25), EIEException) << what;
        EXPECT_EQ(Pixels(*b), before) << what;
        // With undo on, the entry made for the stopped run must be gone again, otherwise the user
        // could undo a change that never happened.
        EXPECT_EQ(p.UndoCount(), 0) << what;
      });
}

// Within a selection the work is done on a copy of the selection's box, which a stop simply drops.
TEST(Convolve, AStopWithinASelectionLeavesThePictureAndTheUndoListAsTheyWere) {
  const std::vector<double> k = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  for (bool autoUndo : {false, true})
    for (int workers : {1, 4})
      WithThreads(workers, [&] {
        const std::string what = std::string(autoUndo ? "undo, " : "no undo, ") + std::to_string(workers) + " workers";
        viewtest::TProbeView v(40, 30);
        TIEBitmap* b = v.GetIEBitmap();
        // The pixels are set below through the 24-bit accessor, so the view's bitmap must have
        // that format.
        ASSERT_EQ(b->PixelFormat(), ie24RGB);
        for (int y = 0; y < 30; ++y)
          for (int x = 0; x < 40; ++x) b->SetPixels_ie24RGB(x, y, Rgb((x * 9 + y) % 256, (x * y) % 256, 77));
        const std::vector<TRGB> before = Pixels(*b);
        TDuvarEzProc p;
        // Attached to the view rather than to its bitmap, since the selection belongs to the view.
        p.SetAttachedDuvarEz(&v);
        p.SetAutoUndo(autoUndo);
        p.SetUndoLimit(5);
        p.SetUndoLocation(ieMemory);
        v.fSel = true;
        // The mask is allocated with the picture's size. The rectangle set in it leaves out pixel
        // (0, 0), which the last check relies on.
        v.fSelectionMask->AllocateBits(40, 30, 1);
        v.fSelectionMask->SetRectangle(5, 4, 30, 20, 1);
        p.OnProgress = [&](TObject*, int) { throw EIEException("stopped"); };
        EXPECT_THROW(p.Convolve(k, 3, 3, 1.0), EIEException) << what;
        EXPECT_EQ(Pixels(*b), before) << what;
        EXPECT_EQ(p.UndoCount(), 0) << what;
        // Let through, it changes the selected pixels only, and needs no pixel memory beyond the box and
        // the snapshot.
        int reports = 0;
        // Replaces the raising handler while keeping the convolution stoppable.
        p.OnProgress = [&](TObject*, int) { ++reports; };
        gPixelBlocks = 0;
        // The box always takes one block, and automatic undo adds the snapshot as a second. The
        // equality below then demands that both are used and no third is requested.
        gGrantedBlocks = autoUndo ? 2 : 1;
        IESetAllocationProbe(&RefuseAfterTheGrantedBlocks);
        p.Convolve(k, 3, 3, 1.0);
        IESetAllocationProbe(nullptr);
        EXPECT_GT(reports, 0) << what;
        EXPECT_EQ(gPixelBlocks, gGrantedBlocks) << what;
        EXPECT_NE(Pixels(*b), before) << what;
        // Pixel (0, 0) is outside the selection, so it must keep its value although the picture as
        // a whole has changed.
        EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), before[0]) << what;
      });
}
