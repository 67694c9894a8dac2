// Paint engine dabs on a 6000 x 4000 ie24RGB layer with alpha, in dab pixels per second: direct history
// restore and erase, the two modes the cutting program paints with. A radius-400 dab has to stay well
// under the stroke's sampling sleep (tens of milliseconds).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "PaintEngine/pe_dab.h"
#include "imaging/bitmaps/iebitmap.h"

namespace {

constexpr int kW = 6000, kH = 4000;

struct TPaintBench {
  tPePaintParams Paint;
  tPeColorParams Color;
  tPeHistoryParams History;
  tPeTabletParams Tablet;
  TpeBitmapEditor Be;
  TIEBitmap Layer, HistoryBitmap;
  TPeDabContext Ctx;

  bool Prepare(tpemode mode, int radius, benchmark::State& state) {
    for (TIEBitmap* b : {&Layer, &HistoryBitmap}) {
      b->SetMinFileSize(INT64_MAX);
      if (!b->Allocate(kW, kH, ie24RGB)) {
        state.SkipWithError("allocation failed");
        return false;
      }
      for (int y = 0; y < kH; ++y) {
        auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
        for (int i = 0; i < kW * 3; ++i) p[i] = static_cast<uint8_t>(i * 7 + y * 13 + (b == &Layer ? 0 : 91));
      }
      b->AlphaChannel()->Fill(200.0);
    }
    Paint.SetMode(mode);
    Paint.SetRadius(uint32_t(radius));
    Paint.SetTransparence(30);
    Paint.SetSessionMode(sm_IgnoreSessionMemory);
    History.SetHistoryBitmap(&HistoryBitmap);
    Ctx.Paint = &Paint;
    Ctx.Color = &Color;
    Ctx.History = &History;
    Ctx.Tablet = &Tablet;
    Ctx.Be = &Be;
    Ctx.SetLayer(&Layer);
    TPeDabContext::TakeRows(&HistoryBitmap, Ctx.pHistory, &Ctx.pHistoryAlpha);
    Brush_Reset(Ctx.Brush, Paint);
    PeResetTables(Ctx);
    PeResetUtils(Ctx);
    PeResetBlending(Ctx);
    return true;
  }
};

void BM_PaintDab(benchmark::State& state, tpemode mode) {
  const int radius = int(state.range(0));
  auto b = std::make_unique<TPaintBench>();
  if (!b->Prepare(mode, radius, state)) return;
  int i = 0;
  for (auto _ : state) {
    // Walk along a line so that consecutive dabs overlap as in a stroke.
    b->Ctx.SetDabBox(1000 + (i % 4000), 2000);
    DoPaint(b->Ctx);
    ++i;
    benchmark::ClobberMemory();
  }
  state.counters["DabPixels/s"] =
      benchmark::Counter(4.0 * radius * radius * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_PaintDab, HistoryRestore, pemHistory)->Arg(50)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaintDab, Erase, pemEraseLayer)->Arg(50)->Arg(400)->Unit(benchmark::kMillisecond);
