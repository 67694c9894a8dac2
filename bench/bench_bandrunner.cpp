// The band runner's scaling: full applies of "Smart Flash" and "IE_UNSHARPMASK" on a 6000 x 4000 ie24RGB
// picture, in megapixels per second, on the calling thread (1) and on 2 and 4 band workers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtercatalogue.h"
#include "imaging/bitmaps/iebitmap.h"

namespace {

constexpr int kW = 6000, kH = 4000;

bool Picture(TIEBitmap& b, benchmark::State& state) {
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
  if (!Picture(b, state)) return;
  TBE engine;
  Threads(engine, int(state.range(0)));
  for (auto _ : state) engine.ExecFilter(nullptr, &f, &b, TRect(0, 0, kW - 1, kH - 1));
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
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
