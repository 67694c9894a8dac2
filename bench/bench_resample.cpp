// Resampling, rotation, flips, crop and canvas resize of a 6000 x 4000 24-bit picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <sys/resource.h>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/geometry/ierotate.h"
#include "imaging/util/iesettings.h"

namespace {

// Times geometry operations on one shared photograph, with small wrappers that pass a filter,
// direction or operation to a common loop. Resampling and rotation write to a separate bitmap, the
// buffer operations and the file turn work on copies, and Flip changes the shared picture itself
// and so has to put it back. Rates count source pixels, 24 million an iteration, whatever the size
// of the result. Wall time is used because the work may be spread over worker threads.
constexpr int kW = 6000, kH = 4000;

TIEBitmap& Picture() { return IEBenchPhoto(); }

// IE_BENCH_THREADS limits the worker threads.
[[maybe_unused]] const bool kThreadsSet = [] {
  // Runs during static initialisation, before any benchmark starts. An unset variable, or text
  // that atoi reads as less than 1, leaves the limit as it was.
  const char* t = std::getenv("IE_BENCH_THREADS");
  if (!t || std::atoi(t) < 1) return false;
  IEGlobalSettings().SetImageProcMaxThreads(std::atoi(t));
  return true;
}();

void Resample(benchmark::State& state, TResampleFilter f, double scale) {
  TIEBitmap& src = Picture();
  TIEBitmap dst;
  dst.SetLocation(ieMemory);
  // The resampler gets no scale; the destination's size sets it: 0.5 gives 3000 x 2000, 2.0 gives
  // 12000 x 8000. Allocating once here keeps that cost out of the loop.
  dst.Allocate(static_cast<int>(kW * scale), static_cast<int>(kH * scale), ie24RGB);
  for (auto _ : state) {
    _IEResampleIEBitmap(&src, &dst, f);
    benchmark::DoNotOptimize(dst.GetScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

void BM_Lanczos3_50(benchmark::State& s) { Resample(s, rfLanczos3, 0.5); }
void BM_Lanczos3_200(benchmark::State& s) { Resample(s, rfLanczos3, 2.0); }
void BM_FastLinear_25(benchmark::State& s) { Resample(s, rfFastLinear, 0.25); }

void BM_RotateBilinear17(benchmark::State& state) {
  TIEBitmap& src = Picture();
  for (auto _ : state) {
    // A new destination each time, so making and freeing the result is part of the measured time,
    // unlike in Resample.
    TIEBitmap dst;
    dst.SetLocation(ieMemory);
    IEQRotateTo(&src, &dst, 17, clBlack, ierBilinear);
    benchmark::DoNotOptimize(dst.GetScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

void BM_QuarterTurn(benchmark::State& state) {
  TIEBitmap& src = Picture();
  for (auto _ : state) {
    TIEBitmap dst;
    dst.SetLocation(ieMemory);
    _Rot90Ex(&src, &dst);
    benchmark::DoNotOptimize(dst.GetScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

// A quarter turn of a picture kept in a temporary file, as the image's own Rotate does it (the turned
// picture is made in a temporary file too, then copied back); range(0) = worker limit. Reports the minor
// page faults of one turn.
void BM_QuarterTurnFile(benchmark::State& state) {
  auto& settings = IEGlobalSettings();
  // Both settings are global, so they are saved here and put back at the end; the failure branch
  // below skips the loop rather than returning, so that the restore still runs.
  const int64_t savedMin = settings.DefMinFileSize;
  const int32_t savedThreads = settings.ImageProcMaxThreads();
  settings.DefMinFileSize = 0;
  settings.SetImageProcMaxThreads(static_cast<int32_t>(state.range(0)));
  {
    // The inner scope ends before the settings are restored, so the picture is created, turned and
    // released under the file settings.
    TIEBitmap pic;
    pic.SetMinFileSize(0);
    pic.Assign(&Picture());
    if (pic.Location() != ieFile) {
      state.SkipWithError("the picture is not in a temporary file");
    } else {
      rusage before{}, after{};
      // RUSAGE_SELF counts the faults of all threads in the process, workers included. The
      // readings sit just outside the loop, so making the copy is not counted.
      getrusage(RUSAGE_SELF, &before);
      for (auto _ : state) {
        pic.Rotate(90);
        benchmark::DoNotOptimize(pic.GetScanLine(0));
      }
      getrusage(RUSAGE_SELF, &after);
      // The max keeps the division valid if no iteration ran.
      state.counters["minflt/turn"] =
          double(after.ru_minflt - before.ru_minflt) / double(std::max<int64_t>(1, state.iterations()));
      state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
    }
  }
  settings.SetImageProcMaxThreads(savedThreads);
  settings.DefMinFileSize = savedMin;
}

// Mirroring in place; each flip undoes the one before, so the picture stays the same.
void Flip(benchmark::State& state, TFlipDir dir) {
  TIEBitmap& pic = Picture();
  for (auto _ : state) {
    pic.Flip(dir);
    benchmark::DoNotOptimize(pic.GetScanLine(0));
  }
  // After an odd count, say 7, the shared picture is still mirrored; an eighth, untimed flip
  // restores it for the benchmarks that follow.
  if (state.iterations() % 2) pic.Flip(dir);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}
void BM_FlipHorizontal(benchmark::State& s) { Flip(s, fdHorizontal); }
void BM_FlipVertical(benchmark::State& s) { Flip(s, fdVertical); }

// The buffer's own crop and canvas resize; range(0) = 1 for a picture kept in a temporary file. Each
// runs on a fresh copy of the picture, made while the clock is stopped.
void BufferGeometry(benchmark::State& state, void (*Op)(TIEBitmap&)) {
  const bool inFile = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    TIEBitmap pic;
    // A threshold of 0 sends the copy to a temporary file, INT64_MAX keeps it in memory. It must
    // be set before Assign, which allocates the pixels.
    pic.SetMinFileSize(inFile ? 0 : INT64_MAX);
    pic.Assign(&Picture());
    state.ResumeTiming();
    Op(pic);
    benchmark::DoNotOptimize(pic.GetScanLine(0));
    state.PauseTiming();
    // An operation that moved the picture between file and memory would be timed under the wrong
    // label, so the run is reported as an error.
    if (pic.Location() != (inFile ? ieFile : ieMemory)) state.SkipWithError("the picture changed its storage");
    pic.FreeImage(true);  // freed with the clock stopped
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
  state.SetLabel(inFile ? "temporary file" : "memory");
}
void BM_BufferCrop(benchmark::State& s) {
  BufferGeometry(s, [](TIEBitmap& b) { b.Crop(1000, 500, 4999, 3499); });
}
void BM_BufferResizeGrow(benchmark::State& s) {
  // Adds 400 pixels in each direction; centred, that is a border of 200 on every side.
  BufferGeometry(s, [](TIEBitmap& b) { b.Resize(6400, 4400, 0x336699, 255, iehCenter, ievCenter); });
}
void BM_BufferResizeShrink(benchmark::State& s) {
  BufferGeometry(s, [](TIEBitmap& b) { b.Resize(5000, 3000, 0x336699, 255, iehRight, ievBottom); });
}
void BM_BufferResizeSides(benchmark::State& s) {
  // The amounts mix signs and a zero, so one call changes sides in opposite directions.
  BufferGeometry(s, [](TIEBitmap& b) { b.Resize(100, -200, 300, 0, 0x336699, 255); });
}

}  // namespace

BENCHMARK(BM_BufferCrop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BufferResizeGrow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BufferResizeShrink)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BufferResizeSides)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlipHorizontal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlipVertical)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos3_50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos3_200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastLinear_25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateBilinear17)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarterTurnFile)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
