// Measures and neighbourhood filters on a 6000 x 4000 ie24RGB picture, in megapixels per second; each
// iteration starts from the same picture (the copy is not timed). bench/compare sets them beside the
// peer libraries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/util/iesimd.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const TIEBitmap& Source() { return IEBenchPhoto(); }

template <typename Op>
void Run(benchmark::State& state, Op&& op) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  for (auto _ : state) {
    state.PauseTiming();
    b.AssignImage(const_cast<TIEBitmap*>(&Source()));
    state.ResumeTiming();
    op(&b);
    benchmark::ClobberMemory();
  }
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_Convolve3x3(benchmark::State& s) {
  const std::vector<double> k = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  Run(s, [&](TIEBitmap* b) { IEConvolve(b, k, 3, 3, 1.0 / 16, 0, 0, kW, kH); });
}
void BM_Convolve9x9(benchmark::State& s) {
  const std::vector<double> k(81, 1.0);
  Run(s, [&](TIEBitmap* b) { IEConvolve(b, k, 9, 9, 1.0 / 81, 0, 0, kW, kH); });
}
// The binomial 9 x 9: the product of 1 8 28 56 70 56 28 8 1 with itself, divisor 65536.
void BM_Convolve9x9Separable(benchmark::State& s) {
  const double t[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
  std::vector<double> k(81);
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 9; ++i) k[size_t(j * 9 + i)] = t[j] * t[i];
  Run(s, [&](TIEBitmap* b) { IEConvolve(b, k, 9, 9, 1.0 / 65536, 0, 0, kW, kH); });
}
void BM_ApplyFilterLowPass2(benchmark::State& s) {
  const TGraphFilter f = *IEGetFilter(8);
  Run(s, [&](TIEBitmap* b) {
    TProgressRec pr;
    _ApplyFilter(b, f, 0, 0, kW, kH, pr);
  });
}
void BM_Blur2(benchmark::State& s) { Run(s, [](TIEBitmap* b) { _IEGBlur(b, 2); }); }
void BM_Blur2Level(benchmark::State& s) {
  TIEVectorLevelScope v(int(s.range(0)));
  Run(s, [](TIEBitmap* b) { _IEGBlur(b, 2); });
}
void BM_Blur10(benchmark::State& s) { Run(s, [](TIEBitmap* b) { _IEGBlur(b, 10); }); }
void BM_Unsharp2(benchmark::State& s) { Run(s, [](TIEBitmap* b) { IEUnsharpMask(b, 0, 0, kW, kH, 2, 0.9, 0.05); }); }
void BM_Unsharp4(benchmark::State& s) { Run(s, [](TIEBitmap* b) { IEUnsharpMask(b, 0, 0, kW, kH, 4, 1.0, 0.05); }); }
void BM_Median5x5(benchmark::State& s) {
  Run(s, [](TIEBitmap* b) { _IEMedianFilter(b, 5, 5, 50, 1, 0, 50, mfMedianFilter); });
}
void BM_Median5x5Level(benchmark::State& s) {
  TIEVectorLevelScope v(int(s.range(0)));
  Run(s, [](TIEBitmap* b) { _IEMedianFilter(b, 5, 5, 50, 1, 0, 50, mfMedianFilter); });
}
void BM_Maximum1(benchmark::State& s) { Run(s, [](TIEBitmap* b) { IEMorphFilter(b, 1, 0, 0, 0, kW, kH); }); }
void BM_Maximum3(benchmark::State& s) { Run(s, [](TIEBitmap* b) { IEMorphFilter(b, 3, 0, 0, 0, kW, kH); }); }
void BM_GetHistogram(benchmark::State& s) {
  Run(s, [](TIEBitmap* b) {
    benchmark::DoNotOptimize(IEGetHistogram(b, 0, 0, kW, kH, nullptr, {iehcRed, iehcGreen, iehcBlue, iehcGray}));
  });
}
void BM_Sobel(benchmark::State& s) { Run(s, [](TIEBitmap* b) { IESobel(b); }); }

}  // namespace

BENCHMARK(BM_Convolve3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convolve9x9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convolve9x9Separable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyFilterLowPass2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur2Level)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unsharp2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unsharp4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Median5x5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Median5x5Level)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Maximum1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Maximum3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetHistogram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sobel)->Unit(benchmark::kMillisecond)->UseRealTime();
