// Colour reduction, the format converter's palette targets, vectorising and object separation, in
// megapixels per second. Reductions run on a 2000 x 1500 part of the shared picture (the quantiser and
// the nearest-entry search dominate); vectorising on a mask of scattered blobs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/extras/ieformatconv.h"
#include "imaging/proc/colour/iecolorreduce.h"
#include "imaging/proc/analysis/ievectorize.h"

namespace {

// Times palette reductions on a shared picture, and outline tracing and object separation on grids
// of rectangles. The inputs sit in function statics, built on first use and kept for later runs,
// so a benchmark must not change them. Reductions write to a local bitmap instead. Each benchmark
// closes with IEBenchRate over kW x kH, 3 megapixels of input an iteration, whatever the operation
// produced.
constexpr int kW = 2000, kH = 1500;

TIEBitmap& Picture() {
  static std::unique_ptr<TIEBitmap> pic = [] {
    auto b = std::make_unique<TIEBitmap>();
    IEBenchPaint(*b, kW, kH);
    return b;
  }();
  return *pic;
}

void BM_ConvertToEx256(benchmark::State& state) {
  TIEBitmap b;
  for (auto _ : state) {
    state.PauseTiming();
    // The conversion works in place, so b gets the full-colour picture back before each pass;
    // without this, later passes would start from an already reduced one. The copy stays off the
    // clock.
    b.Assign(&Picture());
    state.ResumeTiming();
    _ConvertToEx(&b, 256, nullptr, nullptr, nullptr);
  }
  IEBenchRate(state, kW, kH);
}
BENCHMARK(BM_ConvertToEx256)->Unit(benchmark::kMillisecond);

void BM_ColorFloydSteinberg256(benchmark::State& state) {
  TIEBitmap d;
  for (auto _ : state) IEColorFloydSteinberg(&Picture(), &d, 256);
  IEBenchRate(state, kW, kH);
}
BENCHMARK(BM_ColorFloydSteinberg256)->Unit(benchmark::kMillisecond);

void BM_ConverterPalette(benchmark::State& state) {
  TIEWICFormatConverter c;
  // The property takes the enum value plus one, while DitherType below takes its value unshifted.
  c.PaletteType = int32_t(state.range(0)) + 1;
  c.DitherType = int32_t(state.range(1));
  TIEBitmap d;
  TProgressRec pr;
  for (auto _ : state) c.Convert(&Picture(), &d, ie8p, false, pr);
  IEBenchRate(state, kW, kH);
}
BENCHMARK(BM_ConverterPalette)
    ->Args({ieptMedianCut, iedtSolid})
    ->Args({ieptMedianCut, iedtErrorDiffusion})
    ->Args({ieptFixedWebPalette, iedtOrdered8x8})
    ->Args({ieptFixedGray16, iedtSpiral8x8})
    ->Unit(benchmark::kMillisecond);

// Blobs of 40 x 30 pixels on a grid, selected in an 8-bit mask.
TIEMask& Blobs() {
  static std::unique_ptr<TIEMask> m = [] {
    auto mask = std::make_unique<TIEMask>();
    mask->AllocateBits(kW, kH, 8);
    mask->Fill(0);
    // The bounds give 25 rows (y = 10 to 1450) of 25 blobs (x = 10 to 1930), 625 in all, none
    // touching an edge. SetRectangle includes its far corner, hence + 39 and + 29 for 40 x 30.
    for (int y = 10; y + 30 < kH; y += 60)
      for (int x = 10; x + 40 < kW; x += 80) mask->SetRectangle(x, y, x + 39, y + 29, 255);
    return mask;
  }();
  return *m;
}

void BM_Vectorize(benchmark::State& state) {
  const int32_t scale = int32_t(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(IEVectorize(&Blobs(), 0, 0, kW - 1, kH - 1, scale));
  IEBenchRate(state, kW, kH);
}
BENCHMARK(BM_Vectorize)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_SeparateObjects(benchmark::State& state) {
  static std::unique_ptr<TIEBitmap> pic = [] {
    auto b = std::make_unique<TIEBitmap>(kW, kH, ie24RGB);
    b->Fill(TRGBA{255, 255, 255, 255});
    // Same 25 x 25 layout as Blobs(), here as dark rectangles on white.
    for (int y = 10; y + 30 < kH; y += 60)
      for (int x = 10; x + 40 < kW; x += 80) b->FillRect(x, y, x + 39, y + 29, 0.0);
    return b;
  }();
  for (auto _ : state)
    benchmark::DoNotOptimize(IESeparateObjects(pic.get(), false, int32_t(state.range(0)), false, TRGB{}, TRGB{}));
  IEBenchRate(state, kW, kH);
}
BENCHMARK(BM_SeparateObjects)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
