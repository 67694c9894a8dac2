/*
 * Tests the runner that cuts a rectangle of a bitmap into horizontal bands, hands them to worker
 * threads and merges the results, first on TIEMultiProc_EX itself and then through TBE and
 * TBEMask. A test passes Run a procedure that paints or inverts the band's bitmap and often
 * records the band in a Bands collector. After Run has returned, the recorded geometry and the
 * picture are compared with hand-computed values or an inverted clone. Band procedures run on
 * several threads at once, which is why Bands locks and the flags they set are atomic. The timing
 * tests use sleeps to order what the workers do.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtercatalogue.h"
#include "ImageProcessing_Addon/iemultiproc.h"
#include "engine_test_util.h"

using namespace fetest;

namespace {

// One band as its worker saw it: dest holds the rows the band answers for, ov1 and ov2 the overlap
// above and below, rows the height of its bitmap. The seam bands of omAddExtraThreads report -1
// for both overlaps.
struct BandSeen {
  TRect dest;
  int32_t ov1, ov2, rows;
};

// Records every band a run hands out.
struct Bands {
  std::mutex cs;
  std::vector<BandSeen> seen;
  // Runs on the worker thread. The ASSERT checks leave only this function, so with a wrong sender
  // the failure is reported and the band is missing from seen.
  void Add(TObject* sender) {
    auto* w = dynamic_cast<TIEMultiProc_EX_Thread*>(sender);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->OvObj(), nullptr);
    const TIEMultiProc_EX_Overlap* o = w->OvObj();
    std::lock_guard<std::mutex> lock(cs);
    seen.push_back({o->DestRect(), o->DeltaOv1(), o->DeltaOv2(), o->IEBitmap()->Height()});
  }
  // Workers arrive in no fixed order, so tests that index the bands sort them by top row first. It
  // takes no lock and sorts seen in place, so call it after Run has returned.
  std::vector<BandSeen> Sorted() {
    std::sort(seen.begin(), seen.end(), [](const BandSeen& a, const BandSeen& b) {
      return a.dest.Top != b.dest.Top ? a.dest.Top < b.dest.Top : a.ov1 > b.ov1;
    });
    return seen;
  }
};

// Replaces v by 255 - v in place, so a second call restores the bitmap. A byte's result depends on
// that byte alone, which lets a banded run match a whole-picture run exactly.
void Invert(TIEBitmap* b) {
  // Bytes of pixel data in a row, without padding: 7 pixels of 24 bits give 7 * 24 / 8 = 21.
  const int64_t n = int64_t(b->Width()) * b->BitCount() / 8;
  for (int y = 0; y < b->Height(); ++y) {
    uint8_t* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int64_t i = 0; i < n; ++i) row[i] = uint8_t(255 - row[i]);
  }
}

// Gives the whole band one value, so that after the merge a row's value tells which band it came
// from or in what proportion two were mixed.
void FillBand(TIEBitmap* b, uint8_t v) {
  for (int y = 0; y < b->Height(); ++y)
    std::memset(b->GetScanLine(y), v, size_t(int64_t(b->Width()) * b->BitCount() / 8));
}

TIEMultiProc_EX_Overlap* Band(TObject* sender) { return dynamic_cast<TIEMultiProc_EX_Thread*>(sender)->OvObj(); }

// The value is (31x + 7y + seed) mod 256, for example 62 + 21 = 83 at (2, 3) with seed 0. Down a
// column it repeats only after 256 rows, so in a lower picture a row merged into the wrong place
// shows.
std::unique_ptr<TIEBitmap> Gray(int w, int h, int seed = 0) {
  return Make(w, h, ie8g, [&](int x, int y) { return Rgb(0, 0, (x * 31 + y * 7 + seed) % 256); });
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// A single band has no neighbour to fade into, so both overlaps are 0 and the bitmap has just the
// rectangle's 100 rows, although 20 overlap rows were asked for.
TEST(BandRunnerSplit, OneThreadKeepsTheOverlapButNeedsNoContextRows) {
  TIEMultiProc_EX mp;
  Bands bands;
  auto b = Gray(5, 100);
  auto expect = Clone(*b);
  Invert(expect.get());
  const auto r = mp.Run(
      1, b.get(), TRect(0, 0, 4, 99),
      [&](TObject* s, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) {
        bands.Add(s);
        Invert(bm);
      },
      20, omAddExtraPixels, false);
  EXPECT_EQ(r, RunOk);
  ASSERT_EQ(bands.seen.size(), 1u);
  EXPECT_EQ(bands.seen[0].ov1, 0);
  EXPECT_EQ(bands.seen[0].ov2, 0);
  EXPECT_EQ(bands.seen[0].rows, 100);
  EXPECT_EQ(Bytes(*b), Bytes(*expect));
}

// 1002 / 4 is 250 with 2 rows left over: three bands get 250 rows and the last runs from 750 to
// 1001, which is 252.
TEST(BandRunnerSplit, FourThreadsGiveTheRemainderRowsToTheLastBand) {
  TIEMultiProc_EX mp;
  Bands bands;
  auto b = Gray(3, 1002);
  mp.Run(
      4, b.get(), TRect(0, 0, 2, 1001),
      [&](TObject* s, TIEBitmap*, const TRect&, const TIEProgressEvent&) { bands.Add(s); }, 0, omAddExtraPixels,
      false);
  const auto seen = bands.Sorted();
  ASSERT_EQ(seen.size(), 4u);
  const int tops[] = {0, 250, 500, 750}, bottoms[] = {249, 499, 749, 1001};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].dest.Top, tops[i]);
    EXPECT_EQ(seen[i].dest.Bottom, bottoms[i]);
  }
}

// Eight threads cannot share three rows, so there are three bands. The size check also shows that
// no seam bands were added, although the method and the overlap of 5 ask for them.
TEST(BandRunnerSplit, MoreThreadsThanRowsGiveOneRowBands) {
  TIEMultiProc_EX mp;
  Bands bands;
  auto b = Gray(4, 3);
  auto expect = Clone(*b);
  Invert(expect.get());
  EXPECT_EQ(mp.Run(
                8, b.get(), TRect(0, 0, 3, 2),
                [&](TObject* s, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) {
                  bands.Add(s);
                  Invert(bm);
                },
                5, omAddExtraThreads, true),
            RunOk);
  EXPECT_EQ(bands.seen.size(), 3u);
  EXPECT_EQ(Bytes(*b), Bytes(*expect));
}

// The rectangle starts at (10, 10), outside the 4 x 4 bitmap, so nothing of it is left to process.
// Run still ends normally, with one progress value of 100 and one OnFinished call for a caller
// that waits for them.
TEST(BandRunnerSplit, AnEmptyRectangleRunsNoBandAndReportsDone) {
  TIEMultiProc_EX mp;
  std::vector<int> per;
  int finished = 0;
  mp.OnProgress = [&](TObject*, int p) { per.push_back(p); };
  mp.OnFinished = [&](TObject*) { ++finished; };
  auto b = Gray(4, 4);
  auto before = Clone(*b);
  int calls = 0;
  EXPECT_EQ(mp.Run(
                2, b.get(), TRect(10, 10, 20, 20),
                [&](TObject*, TIEBitmap*, const TRect&, const TIEProgressEvent&) { ++calls; }, 0, omAddExtraPixels,
                false),
            RunOk);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(per, std::vector<int>{100});
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(Bytes(*b), Bytes(*before));
}

// The bands own rows 0..99 and 100..199, and both get 10 context rows across the boundary, so rows
// 90..109 are computed twice.
TEST(BandRunnerMerge, ExtraPixelsFadeTheUpperBandIntoTheLowerOne) {
  TIEMultiProc_EX mp;
  Bands bands;
  auto b = Gray(3, 200);
  // Band 0 paints 0, band 1 paints 255: the faded rows show the weights.
  mp.Run(
      2, b.get(), TRect(0, 0, 2, 199),
      [&](TObject* s, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) {
        bands.Add(s);
        FillBand(bm, Band(s)->DestRect().Top == 0 ? 0 : 255);
      },
      10, omAddExtraPixels, false);
  const auto seen = bands.Sorted();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].dest.Top - seen[0].ov1, 0);
  EXPECT_EQ(seen[0].dest.Bottom + seen[0].ov2, 109);
  EXPECT_EQ(seen[1].dest.Top - seen[1].ov1, 90);
  EXPECT_EQ(seen[1].dest.Bottom + seen[1].ov2, 199);
  EXPECT_EQ(seen[0].rows, 110);
  EXPECT_EQ(seen[1].rows, 110);
  // Weight of the lower band in the ten rows above the boundary, 255 * i / 10 cut to a whole
  // number: i = 1 gives 25, i = 3 gives 76. From row 100 on the lower band counts alone, and the
  // upper band's context rows 100..109 are dropped.
  const int weights[] = {0, 25, 51, 76, 102, 127, 153, 178, 204, 229};
  for (int y = 0; y < 200; ++y) {
    const int want = y < 90 ? 0 : y < 100 ? weights[y - 90] : 255;
    for (int x = 0; x < 3; ++x) ASSERT_EQ(b->GetPixels_ie8(x, y), want) << "row " << y;
  }
}

// A third band, rows 89..109, is computed across the boundary, and the merge fades twice: from the
// upper band into the seam band, then from that into the lower one. The fill values 0, 100 and 200
// keep the two fades apart.
TEST(BandRunnerMerge, ExtraThreadsFadeThroughTheSeamBand) {
  TIEMultiProc_EX mp;
  Bands bands;
  auto b = Gray(2, 200);
  mp.Run(
      2, b.get(), TRect(0, 0, 1, 199),
      [&](TObject* s, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) {
        bands.Add(s);
        const TIEMultiProc_EX_Overlap* o = Band(s);
        // The seam band has to be recognised first, by its negative overlap; its top row 89 would
        // otherwise make it pass for the lower band.
        FillBand(bm, o->DeltaOv1() < 0 ? 100 : o->DestRect().Top == 0 ? 0 : 200);
      },
      10, omAddExtraThreads, false);
  const auto seen = bands.Sorted();
  ASSERT_EQ(seen.size(), 3u);
  // Bands hold their own rows only; the seam band holds the boundary with context on both sides.
  EXPECT_EQ(seen[0].rows, 100);
  EXPECT_EQ(seen[0].ov2, 10);
  EXPECT_EQ(seen[1].dest.Top, 89);
  EXPECT_EQ(seen[1].dest.Bottom, 109);
  EXPECT_EQ(seen[1].ov1, -1);
  EXPECT_EQ(seen[1].ov2, -1);
  EXPECT_EQ(seen[2].rows, 100);
  EXPECT_EQ(seen[2].ov1, 10);
  // Both fades move in steps of 255 / 10, cut to whole numbers. Row 90 is one step into the seam
  // band: 25 * 100 / 255 = 9. Row 101 is one step into the lower band: (25 * 200 + 230 * 100) /
  // 255 = 109. Rows 99 and 100 show the seam band alone.
  struct {
    int y, v;
  } const rows[] = {{0, 0}, {88, 0}, {89, 0}, {90, 9}, {94, 49}, {99, 100}, {100, 100},
                    {101, 109}, {105, 149}, {109, 189}, {110, 200}, {199, 200}};
  for (const auto& r : rows) EXPECT_EQ(b->GetPixels_ie8(1, r.y), r.v) << "row " << r.y;
}

TEST(BandRunnerMerge, RowsAboveAndBesideTheRectangleStayUntouched) {
  TIEMultiProc_EX mp;
  Bands bands;
  auto b = Gray(10, 200);
  auto before = Clone(*b);
  mp.Run(
      2, b.get(), TRect(2, 50, 6, 149),
      [&](TObject* s, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) {
        bands.Add(s);
        Invert(bm);
      },
      10, omAddExtraPixels, false);
  const auto seen = bands.Sorted();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].dest.Top, 50);
  // The picture has rows above 50, but context stops at the rectangle. The bitmap therefore holds
  // 50 own rows and 10 below them.
  EXPECT_EQ(seen[0].ov1, 0);
  EXPECT_EQ(seen[0].rows, 60);
  EXPECT_EQ(seen[1].ov2, 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 10; ++x) {
      const uint8_t v = before->GetPixels_ie8(x, y);
      const bool inside = x >= 2 && x <= 6 && y >= 50 && y <= 149;
      // The faded rows are exact too: both bands inverted the same source values, and mixing two
      // equal values gives that value.
      ASSERT_EQ(b->GetPixels_ie8(x, y), inside ? 255 - v : v) << x << "," << y;
    }
}

TEST(BandRunnerMerge, AlphaComesBackWithThePixels) {
  TIEMultiProc_EX mp;
  auto b = Photo(7, 90, ie24RGB);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 7; ++x) b->SetAlpha(x, y, uint8_t(x * 30 + y));
  auto expect = Clone(*b);
  Invert(expect.get());
  Invert(expect->AlphaChannel());
  // The unary plus turns the captureless lambda into a plain function pointer, so Run gets a
  // different kind of procedure than a closure.
  mp.Run(
      3, b.get(), TRect(0, 0, 6, 89),
      +[](TObject*, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) {
        Invert(bm);
        Invert(bm->AlphaChannel());
      },
      6, omAddExtraThreads, false);
  EXPECT_EQ(Bytes(*b), Bytes(*expect));
}

namespace {

void InvertProc(TObject*, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) { Invert(bm); }

}  // namespace

TEST(BandRunnerRun, EveryProcedureKindRunsOnWorkerThreads) {
  TIEMultiProc_EX mp;
  auto b = Gray(6, 40);
  auto expect = Clone(*b);
  Invert(expect.get());
  EXPECT_EQ(mp.Run(2, b.get(), TRect(0, 0, 5, 39), &InvertProc, 4, omAddExtraPixels, false), RunOk);
  EXPECT_EQ(Bytes(*b), Bytes(*expect));

  TIEProc_EX_Filter filter;
  std::atomic<int> withFilter{0};
  EXPECT_EQ(mp.Run(
                2, b.get(), TRect(0, 0, 5, 39),
                [&](TObject* s, TIEProc_EX_Filter* f, TIEBitmap* bm, const TRect& r, const TIEProgressEvent& p) {
                  if (f == &filter && dynamic_cast<TIEMultiProc_EX_Thread*>(s)) ++withFilter;
                  InvertProc(s, bm, r, p);
                },
                &filter, 4, omAddExtraThreads, false),
            RunOk);
  // The two bands call the procedure, and omAddExtraThreads may add a seam band, hence at least 2.
  EXPECT_GE(withFilter.load(), 2);
  Invert(expect.get());
  EXPECT_EQ(Bytes(*b), Bytes(*expect));
}

// The first report gives 40 and not 20, so a worker that has reported nothing is not averaged in
// as 0. The second gives (40 + 60) / 2 = 50, with the ended worker still counting as 40. No band
// reports 100; that value comes from the runner.
TEST(BandRunnerRun, ProgressIsTheMeanOfTheWorkersThenHundred) {
  TIEMultiProc_EX mp;
  std::vector<int> per;
  mp.OnProgress = [&](TObject* s, int p) {
    EXPECT_EQ(s, &mp);
    per.push_back(p);
  };
  auto b = Gray(2, 20);
  // Reports closer than 100 ms to the last accepted one are dropped: the workers wait that long.
  mp.Run(
      2, b.get(), TRect(0, 0, 1, 19),
      +[](TObject* s, TIEBitmap*, const TRect&, const TIEProgressEvent& progress) {
        if (Band(s)->DestRect().Top == 0) {
          Sleep(150);
          progress(s, 40);
        } else {
          Sleep(400);
          progress(s, 60);
        }
      },
      0, omAddExtraPixels, false);
  EXPECT_EQ(per, (std::vector<int>{40, 50, 100}));
}

// Both bands invert their bitmaps, but only the one that ended before Abort reaches the picture.
// The second band's work is dropped, which also shows that a band does not write to the picture
// directly.
TEST(BandRunnerRun, AbortKeepsTheBandsFinishedBeforeIt) {
  TIEMultiProc_EX mp;
  auto b = Gray(3, 100);
  auto before = Clone(*b);
  std::atomic<bool> firstDone{false};
  const auto r = mp.Run(
      2, b.get(), TRect(0, 0, 2, 99),
      [&](TObject* s, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) {
        Invert(bm);
        if (Band(s)->DestRect().Top == 0) {
          firstDone = true;
          return;
        }
        while (!firstDone) Sleep(5);
        Sleep(300);  // the first band's finish is recorded meanwhile
        mp.Abort();
      },
      0, omAddExtraPixels, false);
  EXPECT_EQ(r, RunAborted);
  for (int y = 0; y < 100; ++y) {
    const uint8_t v = before->GetPixels_ie8(1, y);
    ASSERT_EQ(b->GetPixels_ie8(1, y), y < 50 ? 255 - v : v) << "row " << y;
  }
}

// 60 rows on three threads give bands starting at 0, 20 and 40. The first throws on its worker,
// and Run raises the error in the calling thread only after the slow band has ended, as slowEnded
// proves. The bands that succeeded are dropped too, so the picture is not left half processed.
TEST(BandRunnerRun, ABandsErrorIsRaisedAfterEveryWorkerEndedAndNothingIsMerged) {
  TIEMultiProc_EX mp;
  int finished = 0;
  mp.OnFinished = [&](TObject*) { ++finished; };
  auto b = Gray(3, 60);
  auto before = Clone(*b);
  std::atomic<bool> slowEnded{false};
  try {
    mp.Run(
        3, b.get(), TRect(0, 0, 2, 59),
        [&](TObject* s, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) {
          Invert(bm);
          if (Band(s)->DestRect().Top == 0) throw EIEException("band failed");
          if (Band(s)->DestRect().Top == 40) {
            Sleep(200);
            slowEnded = true;
          }
        },
        0, omAddExtraPixels, false);
    FAIL() << "no error";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "band failed");
  }
  EXPECT_TRUE(slowEnded.load());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(Bytes(*b), Bytes(*before));
  // The runner is ready for the next run.
  EXPECT_EQ(mp.Run(2, b.get(), TRect(0, 0, 2, 59), &InvertProc, 0, omAddExtraPixels, false), RunOk);
  Invert(before.get());
  EXPECT_EQ(Bytes(*b), Bytes(*before));
}

TEST(BandRunnerRun, TheWatchdogStopsWaitingForAStuckBandAndMergesNothing) {
  auto b = Gray(3, 100);
  auto before = Clone(*b);
  // Declared outside the block that owns the runner, because the stuck worker reads it until the
  // runner's destructor has waited for that worker.
  std::atomic<bool> release{false};
  {
    TIEMultiProc_EX mp;
    const auto r = mp.Run(
        2, b.get(), TRect(0, 0, 2, 99),
        [&](TObject* s, TIEBitmap* bm, const TRect&, const TIEProgressEvent&) {
          Invert(bm);
          if (Band(s)->DestRect().Top != 0)
            while (!release) Sleep(5);
        },
        0, omAddExtraPixels, false);
    // The first band was not stuck, yet its rows are not merged either, unlike after an Abort.
    EXPECT_EQ(r, RunAbortedWithError);
    EXPECT_EQ(Bytes(*b), Bytes(*before));
    // The stuck worker still holds its band; the next run is not disturbed when it ends.
    std::thread late([&] {
      Sleep(50);
      release = true;
    });
    EXPECT_EQ(mp.Run(2, b.get(), TRect(0, 0, 2, 99), &InvertProc, 0, omAddExtraThreads, false), RunOk);
    // Must come before the block ends, since destroying a std::thread that is still joinable
    // terminates the program.
    late.join();
    Invert(before.get());
    EXPECT_EQ(Bytes(*b), Bytes(*before));
  }  // freeing the runner waits for the late worker
}

// ==== the engine's threaded branches ===================================================================

namespace {

struct ThreadedCase {
  const char* name;
  TIEPixelFormat fmt;
  uint32_t threads;
  TIEMultiProc_EX_OverlapMethod method;
};

class EngineThreadedRun : public ::testing::TestWithParam<ThreadedCase> {};

}  // namespace

// Runs one filter on a single thread and in bands and demands equal bytes. This works for a filter
// that treats pixels one by one: where bands overlap they hold the same values, so fading between
// them changes nothing.
TEST_P(EngineThreadedRun, PerPixelFilterGivesTheSingleThreadedBytes) {
  const ThreadedCase& c = GetParam();
  auto one = Photo(37, 81, c.fmt);
  if (c.fmt == ie32RGB)
    for (int y = 0; y < 81; ++y)
      for (int x = 0; x < 37; ++x) one->SetAlpha(x, y, uint8_t(x + 3 * y));
  auto many = Clone(*one);
  TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation f;
  f.SetParamValue(u"BRIGHTNESS", int32_t(30));
  f.SetParamValue(u"CONTRAST", int32_t(-20));
  f.SetParamValue(u"SAT", int32_t(40));
  const TRect rect(3, 5, 30, 77);

  TBE single;
  single.ExecFilter(nullptr, &f, one.get(), rect);

  TBE e;
  e.SetMultiThreadEnabled(true);
  e.SetMultiThreadNrThreads(c.threads);
  e.SetMultiThreadDefOverlapMethod(c.method);
  e.OnFilter_CustomMultiThreadInfo = [](TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled& mt, uint32_t&,
                                        uint32_t& overlap, bool&, TIEMultiProc_EX_OverlapMethod&) {
    // Asks for bands whatever the engine would choose itself, with 6 overlap rows so that the
    // merge has something to fade.
    mt = mtAlwaysEnabled;
    overlap = 6;
  };
  bool threaded = false;
  // MultiIsRunning is false again once ExecFilter returns, so it is sampled from the progress
  // events.
  e.OnProgress = [&](TObject*, int) { threaded = threaded || e.MultiIsRunning(); };
  e.ExecFilter(nullptr, &f, many.get(), rect);
  EXPECT_TRUE(threaded);
  EXPECT_FALSE(e.MultiIsRunning());
  EXPECT_EQ(Bytes(*many), Bytes(*one));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineThreadedRun,
    ::testing::Values(ThreadedCase{"rgb24_two_pixels", ie24RGB, 2, omAddExtraPixels},
                      ThreadedCase{"rgb24_four_seams", ie24RGB, 4, omAddExtraThreads},
                      ThreadedCase{"rgb32_three_seams", ie32RGB, 3, omAddExtraThreads},
                      ThreadedCase{"gray_three_pixels", ie8g, 3, omAddExtraPixels}),
    [](const ::testing::TestParamInfo<ThreadedCase>& i) { return std::string(i.param.name); });

// Checks that the picture changes and that progress ends at 100; the pixels are not compared with
// a single-threaded run.
TEST(EngineThreadedRun, SmartFlashRunsOnBandsWithTheirOwnMasks) {
  auto b = Photo(120, 90);
  auto before = Clone(*b);
  TIEProc_EX_Filter_SmartFlash f;
  f.SetParamValue(u"Amount", int32_t(80));
  f.SetParamValue(u"Radius", int32_t(5));
  TBE e;
  e.SetMultiThreadEnabled(true);
  e.SetMultiThreadNrThreads(3);
  std::vector<int> per;
  e.OnProgress = [&](TObject*, int p) { per.push_back(p); };
  e.ExecFilter(nullptr, &f, b.get(), TRect(0, 0, 119, 89));
  EXPECT_NE(Bytes(*b), Bytes(*before));
  ASSERT_FALSE(per.empty());
  EXPECT_EQ(per.back(), 100);
}

TEST(EngineThreadedRun, ToneMaskBlurOnTheMasksRunnerStaysCloseToTheSingleThreadedOne) {
  auto b = Photo(300, 240);
  TBEMask one, many;
  one.GetFromBMPTones(false, sm_shadows, b.get(), 10, false);
  many.GetFromBMPTones(true, sm_shadows, b.get(), 10, false);
  // The loops take their limits from one and read many with them, so the sizes must agree first.
  ASSERT_EQ(many.Width(), one.Width());
  ASSERT_EQ(many.Height(), one.Height());
  int worst = 0;
  for (int y = 0; y < one.Height(); ++y)
    for (int x = 0; x < one.Width(); ++x) worst = std::max(worst, std::abs(one.GetValue(x, y) - many.GetValue(x, y)));
  // Bands blur with at most a third of their height as context, less than the kernel reaches: the seams
  // differ a little, and the cross-fade smooths them.
  EXPECT_LE(worst, 64) << worst;
}
