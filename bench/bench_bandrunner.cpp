// The band runner's scaling: full applies of "Smart Flash" and "IE_UNSHARPMASK" on a 6000 x 4000 ie24RGB
// picture, in megapixels per second, on the calling thread (1) and on 2 and 4 band workers.
#include <benchmark/benchmark.h>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtercatalogue.h"
#include "benchfixture.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// One worker means the calling thread alone (threading off); more split the picture over the runner.
void Threads(TBE& engine, int n) {
  engine.SetMultiThreadEnabled(n > 1);
  engine.SetMultiThreadNrThreads(uint32_t(n));
  engine.OnFilter_CustomMultiThreadInfo = [](TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled& mt, uint32_t&,
                                             uint32_t&, bool&, TIEMultiProc_EX_OverlapMethod&) {
    mt = mtAlwaysEnabled;
  };
}

void Run(benchmark::State& state, TIEProc_EX_Filter& f) {
  TIEBitmap b;
  if (!IEBenchPrepare(b, state, kW, kH)) return;
  TBE engine;
  Threads(engine, int(state.range(0)));
  for (auto _ : state) engine.ExecFilter(nullptr, &f, &b, TRect(0, 0, kW - 1, kH - 1));
  IEBenchRate(state, kW, kH);
}

void BM_BandsSmartFlash(benchmark::State& state) {
  TIEProc_EX_Filter_SmartFlash f;
  f.SetParamValue(u"Amount", int32_t(180));
  f.SetParamValue(u"Radius", int32_t(15));
  Run(state, f);
}

void BM_BandsUnsharpMask(benchmark::State& state) {
  TIEProc_EX_Filter_IE_UnsharpMask f;
  f.SetParamValue(u"RADIUS", 3.0);
  f.SetParamValue(u"AMOUNT", 1.0);
  Run(state, f);
}

}  // namespace

BENCHMARK(BM_BandsSmartFlash)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BandsUnsharpMask)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
