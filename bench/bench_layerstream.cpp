// Layer records of the layers stream for one 6000 x 4000 ie24RGB layer with alpha, in megapixels per second:
// writing and reading with code -2 (plain raw dump: undo store, clipboard) and -1 (deflated: view state),
// beside a plain copy of the same bytes (one memory pass) and zlib level 6 (gzip -6) on the raw dump. And a
// view's whole layers stream (code -2) into a memory stream and into a file: the photograph as layer 0, and
// many small vector layers, where the per-record work shows.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/core/Streams.h"

namespace {

constexpr int kW = 6000, kH = 4000;

std::unique_ptr<TIEImageLayer> MakeLayer() {
  auto l = std::make_unique<TIEImageLayer>(nullptr);
  TIEBitmap* b = l->GetBitmap();
  b->SetMinFileSize(INT64_MAX);
  if (!b->Allocate(kW, kH, ie24RGB)) return nullptr;
  TIEBitmap* a = b->AlphaChannel();
  // A photograph-like gradient with some noise, so that deflate has work of a realistic kind.
  uint32_t seed = 12345;
  for (int y = 0; y < kH; ++y) {
    auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int i = 0; i < kW * 3; ++i) {
      seed = seed * 1103515245u + 12345u;
      p[i] = static_cast<uint8_t>((i / 3 + y) / 40 + ((seed >> 16) & 7));
    }
    auto* q = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int x = 0; x < kW; ++x) q[x] = x < kW / 2 ? 255 : static_cast<uint8_t>(x / 24);
  }
  a->SetFull(false);
  return l;
}

void Rate(benchmark::State& state) {
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void Save(benchmark::State& state, int32_t code) {
  auto l = MakeLayer();
  if (!l) return state.SkipWithError("allocation failed");
  for (auto _ : state) {
    TMemoryStream s;
    l->SaveToStream(s, false, code);
    benchmark::DoNotOptimize(s.Memory());
  }
  Rate(state);
}

void Load(benchmark::State& state, int32_t code) {
  auto l = MakeLayer();
  if (!l) return state.SkipWithError("allocation failed");
  TMemoryStream s;
  l->SaveToStream(s, false, code);
  TIEImageLayer target(nullptr);
  for (auto _ : state) {
    s.SetPosition(0);
    target.LoadFromStream(s);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = double(s.Size());
  Rate(state);
}

void BM_LayerRecordSaveRaw(benchmark::State& state) { Save(state, -2); }
void BM_LayerRecordLoadRaw(benchmark::State& state) { Load(state, -2); }
void BM_LayerRecordSaveDeflated(benchmark::State& state) { Save(state, -1); }
void BM_LayerRecordLoadDeflated(benchmark::State& state) { Load(state, -1); }

// The reference: one copy of the pixels and alpha, what any save or load touches at the least.
void BM_LayerRecordMemoryPass(benchmark::State& state) {
  auto l = MakeLayer();
  if (!l) return state.SkipWithError("allocation failed");
  TMemoryStream dump;
  l->GetBitmap()->SaveRAWToBufferOrStream(nullptr, &dump, true);
  std::vector<uint8_t> out(dump.Bytes().size());
  for (auto _ : state) {
    std::memcpy(out.data(), dump.Memory(), out.size());
    benchmark::ClobberMemory();
  }
  Rate(state);
}

// gzip -6 on the same raw dump (zlib's deflate at level 6 is what gzip -6 runs).
void BM_LayerRecordGzip6(benchmark::State& state) {
  auto l = MakeLayer();
  if (!l) return state.SkipWithError("allocation failed");
  TMemoryStream dump;
  l->GetBitmap()->SaveRAWToBufferOrStream(nullptr, &dump, true);
  std::vector<uint8_t> out(compressBound(uLong(dump.Size())));
  uLongf n = 0;
  for (auto _ : state) {
    n = uLongf(out.size());
    compress2(out.data(), &n, dump.Memory(), uLong(dump.Size()), 6);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = double(n);
  Rate(state);
}

// A view with the photograph as layer 0 (Photo) or a small picture under Shapes shape layers.
std::unique_ptr<TDuvarEzView> MakeView(bool Photo, int Shapes) {
  auto v = std::make_unique<TDuvarEzView>();
  if (Photo) {
    auto l = MakeLayer();
    if (!l) return nullptr;
    v->IEBitmap()->SetMinFileSize(INT64_MAX);
    v->IEBitmap()->Assign(l->GetBitmap());
  } else {
    v->IEBitmap()->Allocate(64, 48, ie24RGB);
  }
  v->Update();
  for (int i = 0; i < Shapes; ++i) v->LayersAddEx(ielkShape, i % 50, i / 50, 30, 20, nullptr, true, false, false, false);
  return v;
}

void SaveView(benchmark::State& state, bool Photo, int Shapes, bool File) {
  auto v = MakeView(Photo, Shapes);
  if (!v) return state.SkipWithError("allocation failed");
  const std::string name = "/tmp/bench_layers_" + std::to_string(getpid()) + ".ien";
  int64_t bytes = 0;
  for (auto _ : state) {
    if (File) {
      TSafeFileStream f(name);
      v->LayersSaveToStream(f, -2, false, false, false, nullptr);
      bytes = f.Position();
      f.Commit();
    } else {
      TMemoryStream s;
      v->LayersSaveToStream(s, -2, false, false, false, nullptr);
      bytes = s.Size();
      benchmark::DoNotOptimize(s.Memory());
    }
  }
  std::remove(name.c_str());
  state.counters["bytes"] = double(bytes);
}

void BM_LayersSavePhotoToMemory(benchmark::State& state) { SaveView(state, true, 0, false); }
void BM_LayersSavePhotoToFile(benchmark::State& state) { SaveView(state, true, 0, true); }
void BM_LayersSave500ShapesToMemory(benchmark::State& state) { SaveView(state, false, 500, false); }
void BM_LayersSave500ShapesToFile(benchmark::State& state) { SaveView(state, false, 500, true); }

BENCHMARK(BM_LayersSavePhotoToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayersSavePhotoToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayersSave500ShapesToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayersSave500ShapesToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerRecordMemoryPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerRecordSaveRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerRecordLoadRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerRecordSaveDeflated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LayerRecordLoadDeflated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LayerRecordGzip6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
