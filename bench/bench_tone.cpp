// Tone operations on a 6000 x 4000 ie24RGB buffer in memory, in megapixels per second, beside a plain
// in-place pass over the same buffer (the speed a lookup-table operation should come close to).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/tone/ietone.h"

namespace {

// Times three tone operations and a bare byte pass as their yardstick. Each benchmark prepares its
// own bitmap before the loop and leaves early if that fails. The operations work in place and the
// pixels are not restored, so each iteration starts from the previous one's output.
constexpr int kW = 6000, kH = 4000;

bool Prepare(TIEBitmap& b, benchmark::State& state) { return IEBenchPrepare(b, state, kW, kH); }

void Rate(benchmark::State& state) { IEBenchRate(state, kW, kH); }

void BM_ToneMemoryPass(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
      // Reads and writes each of the 72 million colour bytes once. XOR undoes itself on the next
      // pass: 0x10 becomes 0x4A, then 0x10 again.
      for (int i = 0; i < kW * 3; ++i) p[i] = static_cast<uint8_t>(p[i] ^ 0x5A);
    }
    // Makes the compiler treat the written pixels as observed, so it cannot drop or merge passes.
    benchmark::ClobberMemory();
  }
  Rate(state);
}

void BM_GammaCorrect(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  for (auto _ : state) {
    _IEGammaCorrect_RGB8(&b, 1.1, TIEChannels{iecRed, iecGreen, iecBlue});
    benchmark::ClobberMemory();
  }
  Rate(state);
}

void BM_AdjustBrightnessContrastSaturation(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  for (auto _ : state) {
    IEAdjustBrightnessContrastSaturation(&b, 270, 10, 300);
    benchmark::ClobberMemory();
  }
  Rate(state);
}

void BM_HistEqualize(benchmark::State& state) {
  TIEBitmap b;
  if (!Prepare(b, state)) return;
  for (auto _ : state) {
    // The area given, 0, 0 to kW, kH, spans the whole picture.
    IEHistEqualize(&b, TRGB{10, 12, 14}, TRGB{240, 245, 250}, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  Rate(state);
}

}  // namespace

BENCHMARK(BM_ToneMemoryPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GammaCorrect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdjustBrightnessContrastSaturation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistEqualize)->Unit(benchmark::kMillisecond);
