// The cutting program's two hot paths on a 6000 x 4000 ie24RGB photograph: one chroma-key application
// (restore of layer 0 from the unedited copy, then the removal), in megapixels per second, and restore
// strokes of radius 50 and 400 walked as the paint thread walks them, in dabs per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "PaintEngine/pe_dab.h"
#include "benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"

namespace {

constexpr int kW = 6000, kH = 4000;

void BM_ApplyChromaKey(benchmark::State& state) {
  TIEBitmap& src = IEBenchPhoto();
  auto layer = std::make_unique<TIEBitmap>();
  layer->SetLocation(ieMemory);
  TDuvarEzProc proc;
  proc.SetAutoUndo(false);
  proc.SetAttachedIEBitmap(layer.get());
  for (auto _ : state) {
    layer->Assign(&src);
    proc.RemoveChromaKey(TRGB{40, 200, 30}, 0.21, 0, 2, 0, false);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(double(kW) * kH / 1e6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// The dab walk of one segment (the thread's DrawLine) from x 300 to x 5700 at the cutting program's step.
void BM_RestoreStroke(benchmark::State& state) {
  const int radius = int(state.range(0));
  struct TParts {
    tPePaintParams Paint;
    tPeColorParams Color;
    tPeHistoryParams History;
    tPeTabletParams Tablet;
    TpeBitmapEditor Be;
    TIEBitmap Layer, HistoryBitmap;
    TPeDabContext Ctx;
  };
  auto p = std::make_unique<TParts>();
  if (!IEBenchPrepare(p->Layer, state, kW, kH) || !IEBenchPrepare(p->HistoryBitmap, state, kW, kH)) return;
  p->Layer.AlphaChannel()->Fill(0.0);
  p->HistoryBitmap.AlphaChannel()->Fill(255.0);
  p->Paint.SetMode(pemHistory);
  p->Paint.SetSessionMode(sm_IgnoreSessionMemory);
  p->Paint.SetRadius(uint32_t(radius));
  p->Paint.SetFeather(50);
  p->History.SetHistoryBitmap(&p->HistoryBitmap);
  TPeDabContext& c = p->Ctx;
  c.Paint = &p->Paint;
  c.Color = &p->Color;
  c.History = &p->History;
  c.Tablet = &p->Tablet;
  c.Be = &p->Be;
  c.SetLayer(&p->Layer);
  TPeDabContext::TakeRows(&p->HistoryBitmap, c.pHistory, &c.pHistoryAlpha);
  Brush_Reset(c.Brush, p->Paint);
  PeResetTables(c);
  PeResetUtils(c);
  PeResetBlending(c);
  const int step = std::max(1, int(std::nearbyint((radius / 12000.0 + 0.18) * radius)));
  const int n = std::max(1, int(std::nearbyint((5700.0 - 300.0) / step)));
  int64_t dabs = 0;
  for (auto _ : state) {
    for (int i = 1; i <= n; ++i) {
      c.SetDabBox(300 + int(std::nearbyint(i * double(5400) / n)), 2000);
      DoPaint(c);
    }
    dabs += n;
    benchmark::ClobberMemory();
  }
  state.counters["Dabs/s"] = benchmark::Counter(double(dabs), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ApplyChromaKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestoreStroke)->Arg(50)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();
