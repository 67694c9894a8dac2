// Filter engine on a 6000 x 4000 ie24RGB picture, one thread, in megapixels per second: the tone-mask
// Gaussian at radius 10, a "Smart Flash" full
// apply and "AutoColor".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtercatalogue.h"
#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"

namespace {

// Each benchmark has the shared fixture prepare a bitmap, runs one filter on it for every timed
// iteration and reports the rate after the loop. The picture is prepared once and not reloaded
// between iterations. When preparation returns false, the benchmark returns before its loop and
// reports no rate.
constexpr int kW = 6000, kH = 4000;

bool Prepare(TIEBitmap& b, benchmark::State& state) { return IEBenchPrepare(b, state, kW, kH); }

void Rate(benchmark::State& state) { IEBenchRate(state, kW, kH); }

void BM_EngineGaussianBlur_r10(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  for (auto _ : state) GaussianBlur(&b, 10);
  Rate(state);
}

void BM_EngineSmartFlash(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  TBE engine;
  TIEProc_EX_Filter_SmartFlash f;
  // Both parameters are set before the loop, so their cost stays out of the timing.
  f.SetParamValue(u"Amount", int32_t(180));
  f.SetParamValue(u"Radius", int32_t(15));
  // The rectangle's far corner is the last pixel, 5999, 3999, not the picture's size.
  for (auto _ : state) engine.ExecFilter(nullptr, &f, &b, TRect(0, 0, kW - 1, kH - 1));
  Rate(state);
}

void BM_EngineAutoColor(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  TBE engine;
  TIEProc_EX_Filter_AutoColor f;
  for (auto _ : state) engine.ExecFilter(nullptr, &f, &b, TRect(0, 0, kW - 1, kH - 1));
  Rate(state);
}

}  // namespace

// Wall-clock time, not the main thread's CPU time, decides how many iterations run.
BENCHMARK(BM_EngineGaussianBlur_r10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineSmartFlash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineAutoColor)->Unit(benchmark::kMillisecond)->UseRealTime();
