// The editing view's back-buffer rebuild: a 6000 x 4000 ie24RGB picture with an alpha channel and one
// multiply layer at half opacity in a 1920 x 1080 view, at fit, 100 % and 200 %, without and with the fast
// linear zoom filter (milliseconds per rebuild); and flattening three 6000 x 4000 layers, in megapixels per
// second, beside a memory pass over the same bytes; and merging a polyline layer whose points lie far outside.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/benchfixture.h"
#include "imaging/layers/ievectlayers.h"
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

// A closed polyline layer of 1000 points, filled, with a 3-pixel smooth pen, in a 100 x 80 box over a 200 x 160
// picture, merged: what the anti-aliasing canvas hands the rasterizer decides the cost. Points alternating near
// the two 32-bit corners (Arg 0; each held within 65,536 px of the box, so every line crosses it), or 300 to
// 400 px beyond it (Arg 1: near, but long in all), are cut near the box.
void BM_ViewMergeFarPolyline(benchmark::State& state) {
  std::vector<TPoint> pts;
  for (int k = 0; k < 1000; ++k) {
    if (state.range(0) == 0)
      pts.push_back(k % 2 ? TPoint(INT32_MAX - k, INT32_MAX - 3 * k) : TPoint(INT32_MIN + 5 * k, INT32_MIN + k));
    else
      pts.push_back(k % 2 ? TPoint(5000 - k, 6000 - 3 * k) : TPoint(-3000 + 5 * k, -4000 + k));
  }
  for (auto _ : state) {
    state.PauseTiming();
    TDuvarEzView v;
    v.SetLegacyBitmap(false);
    TIEBitmap* b = v.IEBitmap();
    b->SetLocation(ieMemory);
    b->Allocate(200, 160, ie24RGB);
    b->Fill(static_cast<double>(clWhite));
    v.Update();
    auto* l = static_cast<TIEPolylineLayer*>(
        v.Layers(v.LayersAddEx(ielkPolyline, 20, 20, 100, 80, nullptr, false, false, false, false)));
    l->fPolyPoints = pts;
    l->SetPolylineClosed(true);
    l->SetFillColor(clBlue);
    l->SetBorderWidth(3);
    state.ResumeTiming();
    v.LayersMergeAll();
    benchmark::DoNotOptimize(v.IEBitmap());
  }
}
BENCHMARK(BM_ViewMergeFarPolyline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
