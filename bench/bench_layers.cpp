// Layer merging of two 6000 x 4000 ie24RGB layers with alpha channels, in megapixels of result per second:
// the plain blend (ielNormal) and a multiply at half opacity. And a property change on every layer of a view
// of 50 and 500 shape or image layers, on the layers and through the view (which updates after each), with
// and without an undo snapshot each.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// Page faults the process took so far (the memory it maps afresh and first touches).
int64_t MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

std::unique_ptr<TIEImageLayer> MakeLayer(int seed) {
  auto l = std::make_unique<TIEImageLayer>(nullptr);
  TIEBitmap* b = l->GetBitmap();
  b->SetMinFileSize(INT64_MAX);
  if (!b->Allocate(kW, kH, ie24RGB)) return nullptr;
  TIEBitmap* a = b->AlphaChannel();
  for (int y = 0; y < kH; ++y) {
    auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int i = 0; i < kW * 3; ++i) p[i] = static_cast<uint8_t>(i * 7 + y * 13 + seed);
    auto* q = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int x = 0; x < kW; ++x) q[x] = static_cast<uint8_t>(x * 3 + y + seed * 5);
  }
  a->SetFull(false);
  return l;
}

void Merge(benchmark::State& state, TIERenderOperation op, double opacity) {
  auto lower = MakeLayer(1), upper = MakeLayer(2);
  if (!lower || !upper) {
    state.SkipWithError("allocation failed");
    return;
  }
  upper->SetOperation(op);
  upper->SetOpacity(opacity);
  TIEBitmap out;
  out.SetMinFileSize(INT64_MAX);
  for (auto _ : state) {
    IELayersMerge(lower.get(), upper.get(), nullptr, &out, rfNone, clWhite, false, false);
    benchmark::ClobberMemory();
  }
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_LayersMergeNormal(benchmark::State& state) { Merge(state, ielNormal, 1.0); }
void BM_LayersMergeMulHalf(benchmark::State& state) { Merge(state, ielMul, 0.5); }

BENCHMARK(BM_LayersMergeNormal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayersMergeMulHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

// A headless view holding Count layers above layer 0: shape layers, or image layers of 64 x 64 when Image.
std::unique_ptr<TDuvarEzView> ViewOfLayers(int64_t Count, bool Image = false) {
  auto v = std::make_unique<TDuvarEzView>();
  v->SetOffScreenPaint(true);
  for (int64_t i = 0; i < Count; ++i)
    v->LayersAddEx(Image ? ielkImage : ielkShape, 0, 0, Image ? 64 : 20, Image ? 64 : 20, nullptr, false, false,
                   false, false);
  return v;
}

void BM_LayersSetTransparencyEach(benchmark::State& state) {
  auto v = ViewOfLayers(state.range(0));
  int32_t t = 0;
  for (auto _ : state) {
    t = t == 100 ? 200 : 100;
    for (int32_t i = 1; i < v->LayersCount(); ++i) v->Layers(i)->SetTransparency(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Through the view by name, on shape layers or (range 1) image layers; with range 2 an undo snapshot of the
// layers is taken for each change, as for a change by code with automatic undo (undo limit 10).
void BM_ViewLayersSetPropertiesEach(benchmark::State& state) {
  auto v = ViewOfLayers(state.range(0), state.range(1) != 0);
  if (state.range(2)) {
    TIELayerOptionsSet o = v->LayerOptions();
    v->SetLayerOptions(o.Include(loAutoUndoChangesByCode));
    v->Proc()->SetAutoUndo(true);
    v->Proc()->SetUndoLimit(10);
  }
  bool odd = false;
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    odd = !odd;
    for (int32_t i = 1; i < v->LayersCount(); ++i) v->LayersSetProperties(i, u"IELP_Transparency", odd ? u"100" : u"200");
  }
  state.counters["faults"] = benchmark::Counter(double(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
  if (state.range(2) && v->Proc()->GetUndoCount() == 0) state.SkipWithError("no undo snapshot was taken");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LayersSetTransparencyEach)->Arg(50)->Arg(500);
BENCHMARK(BM_ViewLayersSetPropertiesEach)
    ->ArgNames({"layers", "image", "undo"})
    ->ArgsProduct({{50, 500}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
