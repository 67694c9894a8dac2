// The view's colour selections on the 6000 x 4000 ie24RGB picture, in megapixels per second: the magic wand
// (the connected region's outline polygon, the connected region and the whole picture) and a colour range;
// and the mask outline of a wand selection drawn at fit zoom, in milliseconds (the outline timer runs at
// five times that).
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/analysis/iewand.h"
#include "platform/graphics/Graphics.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// A windowless view over a copy of the benchmark picture, in bitmap coordinates.
struct TBenchView {
  TDuvarEzView V;
  TBenchView() {
    V.SetLegacyBitmap(false);
    V.IEBitmap()->Assign(&IEBenchPhoto());
    V.Update();
    V.SetSelectionBase(iesbBitmap);
  }
};

void BM_SelectMagicWand(benchmark::State& state, TIEMagicWandMode Mode) {
  TBenchView t;
  t.V.MagicWandMode = Mode;
  t.V.MagicWandTolerance = 40;
  for (auto _ : state) {
    t.V.SelectMagicWand(kW / 2, kH / 2, iespReplace);
    benchmark::DoNotOptimize(t.V.SelectionMask()->X1());
  }
  IEBenchRate(state, kW, kH);
}
BENCHMARK_CAPTURE(BM_SelectMagicWand, Inclusive, iewInclusive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SelectMagicWand, Exclusive, iewExclusive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SelectMagicWand, Global, iewGlobal)->Unit(benchmark::kMillisecond)->UseRealTime();

// The connected wand alone, as a flood fill into an 8-bit mask that is allocated once and cleared before
// each fill (the view's replace does the same); tolerance 40 selects 1.2 M pixels, 85 selects 8.8 M.
void BM_MagicWandFill(benchmark::State& state) {
  TIEBitmap& pic = IEBenchPhoto();
  TIEMask mask;
  mask.AllocateBits(kW, kH, 8);
  for (auto _ : state) {
    mask.Empty();
    _MakeMagicWandPointsEx(&pic, kW / 2, kH / 2, false, int32_t(state.range(0)), &mask, 255);
    benchmark::DoNotOptimize(mask.X1());
  }
  IEBenchRate(state, kW, kH);
}
BENCHMARK(BM_MagicWandFill)->Arg(40)->Arg(85)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectColors(benchmark::State& state) {
  TBenchView t;
  for (auto _ : state) {
    t.V.SelectColors(TRGB{40, 40, 40}, TRGB{200, 200, 200}, iespReplace);
    benchmark::DoNotOptimize(t.V.SelectionMask()->X1());
  }
  IEBenchRate(state, kW, kH);
}
BENCHMARK(BM_SelectColors)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dashed outline of a whole-picture wand selection shrunk onto a 1000 x 667 screen (fit zoom).
void BM_WandOutlineAtFit(benchmark::State& state) {
  TBenchView t;
  t.V.MagicWandMode = iewGlobal;
  t.V.MagicWandTolerance = 40;
  t.V.SelectMagicWand(kW / 2, kH / 2, iespReplace);
  TBitmap screen;
  screen.SetPixelFormat(pf24bit);
  screen.SetSize(1000, 667);
  int32_t phase = 0;
  for (auto _ : state)
    t.V.SelectionMask()->DrawOutline(&screen.Canvas(), 0, 0, 1000, 667, 0, 0, kW, kH, phase++, clWhite, clBlack);
}
BENCHMARK(BM_WandOutlineAtFit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
