// The editing view's back-buffer rebuild: a 6000 x 4000 ie24RGB picture with an alpha channel and one
// multiply layer at half opacity in a 1920 x 1080 view, at fit, 100 % and 200 %, without and with the fast
// linear zoom filter (milliseconds per rebuild); and flattening three 6000 x 4000 layers, in megapixels per
// second, beside a memory pass over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/benchfixture.h"
#include "imaging/layers/ieview_intf.h"

namespace {

constexpr int kW = 6000, kH = 4000;

void FillLayerBitmap(TIEBitmap* b, int Seed) {
  b->SetMinFileSize(INT64_MAX);
  b->Allocate(kW, kH, ie24RGB);
  TIEBitmap& photo = IEBenchPhoto();
  for (int y = 0; y < kH; ++y) {
    auto* d = static_cast<uint8_t*>(b->GetScanLine(y));
    const auto* s = static_cast<const uint8_t*>(photo.GetScanLine(y));
    for (int i = 0; i < kW * 3; ++i) d[i] = static_cast<uint8_t>(s[i] + Seed * 40);
  }
}

// A headless view of 1920 x 1080 (painting off screen) with the picture and the effect layer.
std::unique_ptr<TDuvarEzView> MakeView() {
  auto v = std::make_unique<TDuvarEzView>();
  v->SetBorderStyle(bsNone);
  v->SetOffScreenPaint(true);
  v->SetBounds(0, 0, 1920, 1080);
  v->SetLegacyBitmap(false);
  TIEBitmap* b = v->IEBitmap();
  b->SetLocation(ieMemory);
  FillLayerBitmap(b, 0);
  TIEBitmap* a = b->AlphaChannel();
  for (int y = 0; y < kH; ++y) {
    auto* q = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int x = 0; x < kW; ++x) q[x] = static_cast<uint8_t>(x < 200 ? x : 255);
  }
  auto* effect = new TIEBitmap();
  FillLayerBitmap(effect, 1);
  const int32_t i = v->LayersAddEx(ielkImage, 0, 0, 0, 0, effect, false, false, false, false);
  v->Layers(i)->SetOperation(ielMul);
  v->Layers(i)->SetOpacity(0.5);
  v->SetLayersFastDrawing(iefNormal);
  v->Update();
  return v;
}

// Arg 0: zoom (0 = fit), arg 1: 0 rfNone, 1 rfFastLinear.
void BM_ViewBackBufferRebuild(benchmark::State& state) {
  auto v = MakeView();
  v->SetZoomFilter(state.range(1) ? rfFastLinear : rfNone);
  if (state.range(0) == 0)
    v->Fit();
  else
    v->SetZoom(static_cast<double>(state.range(0)));
  TIEBitmap back;
  back.SetLocation(ieTBitmap);
  back.Allocate(1920, 1080, ie24RGB);
  for (auto _ : state) {
    v->PaintToEx(&back, nullptr, true, true);
    benchmark::DoNotOptimize(back.GetScanLine(0));
  }
}
BENCHMARK(BM_ViewBackBufferRebuild)
    ->ArgsProduct({{0, 100, 200}, {0, 1}})
    ->ArgNames({"zoom", "linear"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ViewLayersMergeAll(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TDuvarEzView v;
    v.SetLegacyBitmap(false);
    v.IEBitmap()->SetLocation(ieMemory);
    FillLayerBitmap(v.IEBitmap(), 0);
    for (int k = 1; k < 3; ++k) {
      auto* b = new TIEBitmap();
      FillLayerBitmap(b, k);
      v.LayersAddEx(ielkImage, 0, 0, 0, 0, b, false, false, false, false);
    }
    state.ResumeTiming();
    v.LayersMergeAll(true);
    benchmark::DoNotOptimize(v.IEBitmap());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH * 1e-6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewLayersMergeAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading three layers and writing one, as a flattening must at the least.
void BM_ViewMergeMemoryPassReference(benchmark::State& state) {
  const size_t n = size_t(kW) * kH * 3;
  std::vector<uint8_t> a(n, 1), b(n, 2), c(n, 3), d(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(a[i] + b[i] + c[i]);
    benchmark::DoNotOptimize(d.data());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH * 1e-6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewMergeMemoryPassReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
