// Effects on a 2000 x 1500 ie24RGB buffer in memory, in megapixels per second. The symmetric nearest
// neighbour filter runs with 1 and 4 workers (its (R + 1)^2 pairs per pixel make it the costly one).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/util/iesettings.h"

namespace {

// Times five effects, each on a bitmap that is prepared once before the loop and passed to the
// effect again in every iteration without being restored. A benchmark whose preparation fails
// returns before its loop and reports no rate. Rate counts the full 3 megapixels per iteration, so
// the calls are given the whole picture where they take an area.
constexpr int kW = 2000, kH = 1500;

bool Prepare(TIEBitmap& b, benchmark::State& state) { return IEBenchPrepare(b, state, kW, kH); }

void Rate(benchmark::State& state) { IEBenchRate(state, kW, kH); }

// Arguments: radius, worker limit.
void BM_SymmetricNearestNeighbour(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  // The worker limit is process-wide, so it is restored after the loop for the benchmarks that
  // follow. It is read only after Prepare has succeeded, so the early return leaves it untouched.
  const int32_t saved = IEGlobalSettings().ImageProcMaxThreads();
  IEGlobalSettings().SetImageProcMaxThreads(int32_t(state.range(1)));
  for (auto _ : state) {
    IESymmetricNearestNeighbourOpt(&b, int32_t(state.range(0)));
    benchmark::ClobberMemory();
  }
  IEGlobalSettings().SetImageProcMaxThreads(saved);
  Rate(state);
}
// Radius 2 means 9 pairs per pixel, about 27 million per pass. Wall-clock time is needed to
// compare 1 with 4 workers, as the calling thread's CPU time leaves out what other threads do.
BENCHMARK(BM_SymmetricNearestNeighbour)->Args({2, 1})->Args({2, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Wave(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  TProgressRec rec;
  for (auto _ : state) {
    IEWave(&b, 5, 20, 0, false, rec);
    benchmark::ClobberMemory();
  }
  Rate(state);
}
BENCHMARK(BM_Wave)->Unit(benchmark::kMillisecond);

void BM_RadialStretch(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  for (auto _ : state) {
    _IERadialStretch(&b, 0, 0, 0.02, 1, 0, 0, 0, 1, 0, 0, 0.01, 1);
    benchmark::ClobberMemory();
  }
  Rate(state);
}
BENCHMARK(BM_RadialStretch)->Unit(benchmark::kMillisecond);

void BM_Lens(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  TProgressRec rec;
  for (auto _ : state) {
    _lens(&b, kW / 2, kH / 2, kW, kH, 1.5, rec);
    benchmark::ClobberMemory();
  }
  Rate(state);
}
BENCHMARK(BM_Lens)->Unit(benchmark::kMillisecond);

void BM_Pixelize(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  TIEMask m;
  // The mask has the picture's size and is filled with 1 throughout, so it excludes no pixel;
  // making it stays outside the timed loop.
  m.AllocateBits(kW, kH, 1);
  m.Fill(1);
  for (auto _ : state) {
    IEPixelize(&b, &m, 0.005, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  Rate(state);
}
BENCHMARK(BM_Pixelize)->Unit(benchmark::kMillisecond);

}  // namespace
