// Measures and neighbourhood filters on a 6000 x 4000 ie24RGB picture, in megapixels per second; each
// iteration starts from the same picture (the copy is not timed). bench/compare sets them beside the
// peer libraries.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/proc/colour/iechromakey.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const TIEBitmap& Source() { return IEBenchPhoto(); }

// Page faults the process took so far (the memory it maps afresh and first touches).
int64_t MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

template <typename Op>
void Run(benchmark::State& state, Op&& op) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    state.PauseTiming();
    b.AssignImage(const_cast<TIEBitmap*>(&Source()));
    state.ResumeTiming();
    op(&b);
    benchmark::ClobberMemory();
  }
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  // The untimed copy included: it lands in a kept block of the picture's size after the first.
  state.counters["faults"] =
      benchmark::Counter(double(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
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
// The three kernels above by index (range 0), with the worker limit of range 1 and, when range 2 is 1, a
// progress handler (which lets a stop put the picture back): the handler should cost next to nothing.
void BM_ConvolveHandler(benchmark::State& s) {
  std::vector<double> k;
  int32_t side = 9;
  double factor = 1.0 / 65536;
  switch (s.range(0)) {
    case 0:
      k = {1, 2, 1, 2, 4, 2, 1, 2, 1};
      side = 3;
      factor = 1.0 / 16;
      break;
    case 1:
      k.assign(81, 1.0);
      factor = 1.0 / 81;
      break;
    default: {
      const double t[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
      k.resize(81);
      for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) k[size_t(j * 9 + i)] = t[j] * t[i];
    }
  }
  const int32_t saved = IEGlobalSettings().ImageProcMaxThreads();
  IEGlobalSettings().SetImageProcMaxThreads(int32_t(s.range(1)));
  int64_t reports = 0;
  const TIEProgressEvent handler = [&](TObject*, int32_t) { ++reports; };
  const TIEProgressEvent none;
  const TIEProgressEvent& progress = s.range(2) ? handler : none;
  Run(s, [&](TIEBitmap* b) { IEConvolve(b, k, side, side, factor, 0, 0, kW, kH, progress); });
  IEGlobalSettings().SetImageProcMaxThreads(saved);
  benchmark::DoNotOptimize(reports);
}
// The 3 x 3 kernel with a progress handler as the first call on a picture of its size (worker limit of
// range 0): no freed pixel block of that size is kept for its result, whose memory is mapped afresh.
void BM_ConvolveHandlerFirstCall(benchmark::State& s) {
  const std::vector<double> k = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  const int32_t saved = IEGlobalSettings().ImageProcMaxThreads();
  IEGlobalSettings().SetImageProcMaxThreads(int32_t(s.range(0)));
  int64_t reports = 0;
  const TIEProgressEvent handler = [&](TObject*, int32_t) { ++reports; };
  TIEBitmap b;
  b.SetLocation(ieMemory);
  for (auto _ : s) {
    s.PauseTiming();
    b.AssignImage(const_cast<TIEBitmap*>(&Source()));
    IEReleaseKeptPixelBlocks();
    s.ResumeTiming();
    IEConvolve(&b, k, 3, 3, 1.0 / 16, 0, 0, kW, kH, handler);
    benchmark::ClobberMemory();
  }
  IEGlobalSettings().SetImageProcMaxThreads(saved);
  benchmark::DoNotOptimize(reports);
  s.counters["MPixels/s"] = benchmark::Counter(double(kW) * kH * s.iterations() / 1e6, benchmark::Counter::kIsRate);
}
// The component's Convolve of the 3 x 3 kernel with automatic undo in memory, with the worker limit of
// range 0 and, when range 1 is 1, a progress handler: the undo snapshot taken anyway holds the old
// pixels, so the handler should cost nothing.
void BM_ComponentConvolveHandler(benchmark::State& s) {
  const std::vector<double> k = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  const int32_t saved = IEGlobalSettings().ImageProcMaxThreads();
  IEGlobalSettings().SetImageProcMaxThreads(int32_t(s.range(0)));
  int64_t reports = 0;
  TIEBitmap b;
  b.SetLocation(ieMemory);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.SetAutoUndo(true);
  p.SetUndoLimit(1);
  p.SetUndoLocation(ieMemory);
  if (s.range(1)) p.OnProgress = [&](TObject*, int32_t) { ++reports; };
  for (auto _ : s) {
    s.PauseTiming();
    b.AssignImage(const_cast<TIEBitmap*>(&Source()));
    p.ClearAllUndo();
    s.ResumeTiming();
    p.Convolve(k, 3, 3, 1.0 / 16);
    benchmark::ClobberMemory();
  }
  IEGlobalSettings().SetImageProcMaxThreads(saved);
  benchmark::DoNotOptimize(reports);
  s.counters["MPixels/s"] = benchmark::Counter(double(kW) * kH * s.iterations() / 1e6, benchmark::Counter::kIsRate);
}
// The 3 x 3 convolution with 8 workers, with (range 2 = 1) and without a progress handler: on a picture in
// memory (range 0 = 0) or in a temporary file (1), called directly (range 1 = 0) or through the component
// without automatic undo (1), with undo snapshots in memory (2) or in temporary files (3). A handler that
// can stop the work should cost next to nothing in every case.
void BM_ConvolveStores(benchmark::State& s) {
  const std::vector<double> k = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  const int32_t saved = IEGlobalSettings().ImageProcMaxThreads();
  IEGlobalSettings().SetImageProcMaxThreads(8);
  int64_t reports = 0;
  const TIEProgressEvent handler = [&](TObject*, int32_t) { ++reports; };
  TIEBitmap b;
  b.SetLocation(s.range(0) ? ieFile : ieMemory);
  b.SetMinFileSize(s.range(0) ? -1 : INT64_MAX);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.SetAutoUndo(s.range(1) >= 2);
  p.SetUndoLimit(1);
  p.SetUndoLocation(s.range(1) == 3 ? ieFile : ieMemory);
  if (s.range(2)) p.OnProgress = handler;
  int64_t faults = 0;
  for (auto _ : s) {
    s.PauseTiming();
    b.AssignImage(const_cast<TIEBitmap*>(&Source()));
    p.ClearAllUndo();
    const int64_t before = MinorFaults();
    s.ResumeTiming();
    if (s.range(1) == 0)
      IEConvolve(&b, k, 3, 3, 1.0 / 16, 0, 0, kW, kH, s.range(2) ? handler : TIEProgressEvent());
    else
      p.Convolve(k, 3, 3, 1.0 / 16);
    benchmark::ClobberMemory();
    faults += MinorFaults() - before;
  }
  IEGlobalSettings().SetImageProcMaxThreads(saved);
  benchmark::DoNotOptimize(reports);
  s.counters["MPixels/s"] = benchmark::Counter(double(kW) * kH * s.iterations() / 1e6, benchmark::Counter::kIsRate);
  // The timed calls' own page faults, a call.
  s.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}
// The component's turn by 3 degrees with its empty corners cut away, without undo: each call frees the
// picture it started from and makes ones of other sizes.
void BM_RotateAndCrop(benchmark::State& s) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(&b);
  p.SetAutoUndo(false);
  for (auto _ : s) {
    s.PauseTiming();
    b.AssignImage(const_cast<TIEBitmap*>(&Source()));
    s.ResumeTiming();
    p.RotateAndCrop(3.0);
    benchmark::ClobberMemory();
  }
  s.counters["MPixels/s"] = benchmark::Counter(double(kW) * kH * s.iterations() / 1e6, benchmark::Counter::kIsRate);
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
// The operations that rewrite the picture in place by bands, with the worker limit of range 1: range 0
// picks blur radius 2, unsharp mask (2, 0.9, 0.05), median 5 x 5, maximum 1, minimum 3, symmetric nearest
// neighbour radius 2, chroma-key removal, the same with a saturation limit, feathering and hue reduction,
// or with noise removal too.
void BM_InPlaceBands(benchmark::State& s) {
  const int32_t saved = IEGlobalSettings().ImageProcMaxThreads();
  IEGlobalSettings().SetImageProcMaxThreads(int32_t(s.range(1)));
  Run(s, [&](TIEBitmap* b) {
    switch (s.range(0)) {
      case 0: _IEGBlur(b, 2); break;
      case 1: IEUnsharpMask(b, 0, 0, kW, kH, 2, 0.9, 0.05); break;
      case 2: _IEMedianFilter(b, 5, 5, 50, 1, 0, 50, mfMedianFilter); break;
      case 3: IEMorphFilter(b, 1, 0, 0, 0, kW, kH); break;
      case 4: IEMorphFilter(b, 3, 1, 0, 0, kW, kH); break;
      case 5: IESymmetricNearestNeighbourOpt(b, 2); break;
      case 6: IERemoveChromaKey(b, TRGB{40, 200, 30}, 0.21, 0, 0, 0, false); break;
      case 7: IERemoveChromaKey(b, TRGB{40, 200, 30}, 0.21, 20, 4, 2, false); break;
      default: IERemoveChromaKey(b, TRGB{40, 200, 30}, 0.21, 20, 4, 2, true); break;
    }
  });
  IEGlobalSettings().SetImageProcMaxThreads(saved);
}
// Blur radius 2 with 8 workers right after a chroma-key removal of the same picture (range 0: plain; 1: with
// a saturation limit, feathering and hue reduction), as a program runs one after the other: the key's own
// memory must not push the blur's out. Counter faults: the blur's own page faults a pass.
void BM_BlurAfterChromaKey(benchmark::State& s) {
  const int32_t saved = IEGlobalSettings().ImageProcMaxThreads();
  IEGlobalSettings().SetImageProcMaxThreads(8);
  TIEBitmap b;
  b.SetLocation(ieMemory);
  int64_t faults = 0;
  for (auto _ : s) {
    s.PauseTiming();
    b.AssignImage(const_cast<TIEBitmap*>(&Source()));
    if (s.range(0))
      IERemoveChromaKey(&b, TRGB{40, 200, 30}, 0.21, 20, 4, 2, false);
    else
      IERemoveChromaKey(&b, TRGB{40, 200, 30}, 0.21, 0, 0, 0, false);
    const int64_t before = MinorFaults();
    s.ResumeTiming();
    _IEGBlur(&b, 2);
    benchmark::ClobberMemory();
    faults += MinorFaults() - before;
  }
  IEGlobalSettings().SetImageProcMaxThreads(saved);
  s.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}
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
BENCHMARK(BM_ConvolveHandler)
    ->ArgNames({"kernel", "workers", "handler"})
    ->ArgsProduct({{0, 1, 2}, {1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConvolveHandlerFirstCall)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComponentConvolveHandler)
    ->ArgNames({"workers", "handler"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConvolveStores)
    ->ArgNames({"file", "call", "handler"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RotateAndCrop)->Unit(benchmark::kMillisecond)->UseRealTime();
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
BENCHMARK(BM_InPlaceBands)
    ->ArgNames({"op", "workers"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BlurAfterChromaKey)->ArgName("feather")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetHistogram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sobel)->Unit(benchmark::kMillisecond)->UseRealTime();
