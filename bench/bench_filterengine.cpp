// Filter engine on a 6000 x 4000 ie24RGB picture, one thread, in megapixels per second: the tone-mask
// Gaussian at radius 10 (compared with vips and ImageMagick by bench/compare), a "Smart Flash" full
// apply and "AutoColor".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtercatalogue.h"
#include "imaging/bitmaps/iebitmap.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// Smooth gradients with grain, as the resampling benchmarks use.
bool Prepare(TIEBitmap& b, benchmark::State& state) {
  b.SetLocation(ieMemory);
  if (!b.Allocate(kW, kH, ie24RGB)) {
    state.SkipWithError("allocation failed");
    return false;
  }
  std::mt19937 rng(1);
  for (int y = 0; y < kH; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < kW; ++x) {
      const int n = static_cast<int>(rng() & 31) - 16;
      r[x * 3] = static_cast<uint8_t>(std::clamp((x * 255) / kW + n, 0, 255));
      r[x * 3 + 1] = static_cast<uint8_t>(std::clamp((y * 255) / kH + n, 0, 255));
      r[x * 3 + 2] = static_cast<uint8_t>(std::clamp(((x + y) * 255) / (kW + kH) - n, 0, 255));
    }
  }
  return true;
}

void Rate(benchmark::State& state) {
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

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
  f.SetParamValue(u"Amount", int32_t(180));
  f.SetParamValue(u"Radius", int32_t(15));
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

BENCHMARK(BM_EngineGaussianBlur_r10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineSmartFlash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineAutoColor)->Unit(benchmark::kMillisecond)->UseRealTime();
