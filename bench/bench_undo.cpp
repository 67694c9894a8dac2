// Undo and redo of a 6000 x 4000 ie24RGB picture kept in a temporary file, from snapshots kept in temporary
// files (parked between steps, as an undo list holds them), with and without alpha; and the copy of a
// parked file picture on its own, into a temporary file and into memory, parked within the budget of kept
// descriptors and beyond it. Milliseconds per step or copy.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iesettings.h"

namespace {

// Minor page faults of the process so far: a file picture read through a fresh mapping faults its pages in.
int64_t MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Page faults per iteration of the timed loop that started with Faults0.
void ReportFaults(benchmark::State& state, int64_t Faults0) {
  state.counters["faults"] = benchmark::Counter(double(MinorFaults() - Faults0), benchmark::Counter::kAvgIterations);
}

// Every buffer, alpha channels and snapshots included, goes to a temporary file while it lives.
struct TAllInFiles {
  int64_t Saved = IEGlobalSettings().DefMinFileSize;
  TAllInFiles() { IEGlobalSettings().DefMinFileSize = 0; }
  ~TAllInFiles() { IEGlobalSettings().DefMinFileSize = Saved; }
};

// The photograph in a temporary file, with an alpha channel (a gradient) when asked.
bool FilePicture(TIEBitmap& b, bool Alpha) {
  b.SetMinFileSize(0);
  b.Assign(&IEBenchPhoto());
  if (b.Location() != ieFile || b.Width() != 6000) return false;
  if (Alpha) {
    TIEBitmap* a = b.GetAlphaChannel();
    if (!a || a->Location() != ieFile) return false;
    for (int y = 0; y < b.Height(); ++y) {
      auto* r = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < b.Width(); ++x) r[x] = static_cast<uint8_t>(x + y);
    }
  }
  return true;
}

// Parked stores keep their descriptors within the budget while the scope lives; beyond it (Beyond) none does.
struct TBudget {
  explicit TBudget(bool Beyond) { IESetKeptTempFileBudget(Beyond ? IEKeptTempFileCount() : -1); }
  ~TBudget() { IESetKeptTempFileBudget(-1); }
};

// One step per iteration, undo and redo in turn, each moving the present state to the other list.
void BM_UndoRedoFromFileSnapshots(benchmark::State& state) {
  const bool alpha = state.range(0) != 0;
  TAllInFiles files;
  TIEBitmap b;
  if (!FilePicture(b, alpha)) {
    state.SkipWithError("the picture could not be placed in a temporary file");
    return;
  }
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.SetUndoLimit(4);
  p.SetUndoLocation(ieFile);
  p.SaveUndo(ieuImage, true);
  if (p.GetUndoCount() != 1) {
    state.SkipWithError("no snapshot");
    return;
  }
  bool undo = true;
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    const bool ok = undo ? p.Undo(true) : p.Redo(true);
    if (!ok) {
      state.SkipWithError("the step failed");
      return;
    }
    undo = !undo;
  }
  ReportFaults(state, faults);
  state.SetLabel(alpha ? "with alpha" : "no alpha");
}

// A copy of a parked file picture (view released, as a snapshot between steps), which is parked again after
// each copy; the copy goes to a temporary file or to memory. Beyond the budget of kept descriptors (second
// argument 1) the parked picture gives up its descriptor too.
void BM_AssignFromParkedFilePicture(benchmark::State& state) {
  const bool toFile = state.range(0) != 0;
  const bool beyond = state.range(1) != 0;
  TAllInFiles files;
  TBudget budget(beyond);
  TIEBitmap src;
  if (!FilePicture(src, false)) {
    state.SkipWithError("the picture could not be placed in a temporary file");
    return;
  }
  src.ParkFileStore();
  TIEBitmap dst;
  dst.SetMinFileSize(toFile ? 0 : INT64_MAX);
  dst.SetLocation(toFile ? ieFile : ieMemory);
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    dst.Assign(&src);
    src.ParkFileStore();
    benchmark::ClobberMemory();
  }
  ReportFaults(state, faults);
  if (dst.Location() != (toFile ? ieFile : ieMemory)) state.SkipWithError("the copy is not where it was asked");
  state.SetLabel(std::string(toFile ? "into a temporary file" : "into memory") +
                 (beyond ? ", parked beyond the budget" : ""));
}

// A file picture's park and its return, within the budget of kept descriptors and beyond it (range 0 = 1),
// where the store gives its descriptor up. Range 1 says what is timed: 0 the park of a picture just in use
// (a row read brings it back, not timed), 1 that row read right after a park (the return), 2 the first
// park of a picture just made.
void BM_ParkFilePicture(benchmark::State& state) {
  const bool beyond = state.range(0) != 0;
  const int64_t timed = state.range(1);
  TAllInFiles files;
  TBudget budget(beyond);
  TIEBitmap src;
  if (!FilePicture(src, false)) {
    state.SkipWithError("the picture could not be placed in a temporary file");
    return;
  }
  const auto rowRead = [&src] { return *static_cast<const uint8_t*>(src.GetScanLine(src.Height() / 2)); };
  uint64_t sum = 0;
  // Parked and back once first, so that the park and the return timed are those of a picture at work.
  if (timed != 2) {
    src.ParkFileStore();
    sum += rowRead();
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (timed == 2) {
      src.FreeImage(true);
      if (!FilePicture(src, false)) {
        state.SkipWithError("the picture could not be placed in a temporary file");
        break;
      }
    } else {
      sum += rowRead();
    }
    if (timed == 1) src.ParkFileStore();
    state.ResumeTiming();
    if (timed == 1)
      sum += rowRead();
    else
      src.ParkFileStore();
  }
  benchmark::DoNotOptimize(sum);
  static const char* const kTimed[] = {"park", "return", "first park"};
  state.SetLabel(std::string(kTimed[timed]) + (beyond ? ", beyond the budget" : ", within the budget"));
}

}  // namespace

BENCHMARK(BM_ParkFilePicture)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UndoRedoFromFileSnapshots)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssignFromParkedFilePicture)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
