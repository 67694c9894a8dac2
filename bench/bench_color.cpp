// Colour-space operations and the magic wand on a 6000 x 4000 ie24RGB picture in memory, in megapixels
// per second. The threaded operations use IE_BENCH_THREADS workers (see bench_resample.cpp).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/colour/iechromakey.h"
#include "imaging/proc/colour/iecoloradj.h"
#include "imaging/proc/analysis/iewand.h"

namespace {

constexpr int kW = 6000, kH = 4000;


const TIEBitmap& Original() { return IEBenchPhoto(); }

void Restore(TIEBitmap& b) {
  auto& o = const_cast<TIEBitmap&>(Original());
  for (int y = 0; y < kH; ++y) std::memcpy(b.GetScanLine(y), o.GetScanLine(y), size_t(kW) * 3);
}

void Rate(benchmark::State& state) { IEBenchRate(state, kW, kH); }

// Page faults the process took so far (the memory it maps afresh and first touches).
int64_t MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Each iteration starts from the same pixels; restoring them is not timed. Counter faults: the timed
// calls' own page faults, a call.
template <typename Op>
void Timed(benchmark::State& state, Op op) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  b.Allocate(kW, kH, ie24RGB);
  int64_t faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Restore(b);
    const int64_t before = MinorFaults();
    state.ResumeTiming();
    op(&b);
    benchmark::ClobberMemory();
    faults += MinorFaults() - before;
  }
  Rate(state);
  state.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}

void BM_HSLvar(benchmark::State& s) { Timed(s, [](TIEBitmap* b) { _HSLvar(b, 20, 10, 0, 0, 0, kW, kH); }); }
void BM_HSVvar(benchmark::State& s) { Timed(s, [](TIEBitmap* b) { _HSVvar(b, 20, 10, 0, 0, 0, kW, kH); }); }
void BM_AdjustSaturation(benchmark::State& s) {
  Timed(s, [](TIEBitmap* b) {
    TProgressRec pr;
    IEAdjustSaturation(b, 130, pr);
  });
}
void BM_AdjustTint(benchmark::State& s) {
  Timed(s, [](TIEBitmap* b) { IEAdjustTint(b, 20, false, TRGB{}, TRGB{}); });
}
void BM_AdjustTemperature(benchmark::State& s) {
  Timed(s, [](TIEBitmap* b) { IEAdjustTemperature(b, 0, 0, kW, kH, 4000); });
}
// Chroma-key removal with the cutting program's values (tolerance 0.21, saturation 0, feather 2, no hue
// reduction), on the caller's thread, beside a plain pass writing the pixels and a new alpha channel.
void BM_RemoveChromaKey(benchmark::State& s) {
  Timed(s, [](TIEBitmap* b) { IERemoveChromaKey(b, TRGB{40, 200, 30}, 0.21, 0, 2, 0, false); });
}
void BM_ChromaMemoryPass(benchmark::State& s) {
  Timed(s, [](TIEBitmap* b) {
    TIEBitmap* a = b->AlphaChannel();
    for (int y = 0; y < kH; ++y) {
      auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
      auto* q = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < kW; ++x) {
        q[x] = p[x * 3 + 1] > 128 ? 0 : 255;
        p[x * 3] ^= 0x5A;
      }
    }
  });
}

// A flat background (grain of +-6 around grey 128, within tolerance 15) holding dark blocks.
TIEBitmap& FlatArea() {
  static std::unique_ptr<TIEBitmap> pic = [] {
    auto b = std::make_unique<TIEBitmap>();
    b->SetLocation(ieMemory);
    b->Allocate(kW, kH, ie24RGB);
    std::mt19937 rng(2);
    for (int y = 0; y < kH; ++y) {
      auto* r = static_cast<uint8_t*>(b->GetScanLine(y));
      for (int x = 0; x < kW; ++x) {
        const bool block = (x / 500) % 3 == 1 && (y / 400) % 3 == 1;
        const int v = block ? 20 : 128 + static_cast<int>(rng() % 13) - 6;
        r[x * 3] = r[x * 3 + 1] = r[x * 3 + 2] = static_cast<uint8_t>(v);
      }
    }
    return b;
  }();
  return *pic;
}

// Peak resident memory of the process so far, in MiB.
double PeakMiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_MagicWandMask(benchmark::State& state) {
  TIEBitmap& b = FlatArea();
  TIEMask mask;
  mask.AllocateBits(kW, kH, 8);
  for (auto _ : state) {
    mask.Empty();
    _MakeMagicWandPointsEx(&b, 0, 0, false, 15, &mask, 255);
    benchmark::DoNotOptimize(mask.GetBits());
  }
  Rate(state);
}

void BM_MagicWandOutline(benchmark::State& state) {
  TIEBitmap& b = FlatArea();
  const double before = PeakMiB();
  size_t n = 0;
  for (auto _ : state) n = IEMakeMagicWandPoints(&b, 0, 0, false, 15).size();
  Rate(state);
  state.counters["vertices"] = double(n);
  // Meaningful when this benchmark runs alone in its process.
  state.counters["PeakMiB_over_picture"] = PeakMiB() - before;
}

}  // namespace

BENCHMARK(BM_HSLvar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HSVvar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdjustSaturation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdjustTint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdjustTemperature)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveChromaKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromaMemoryPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagicWandMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagicWandOutline)->Unit(benchmark::kMillisecond)->Iterations(2);
