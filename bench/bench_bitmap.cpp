// Image buffer speed: allocate-and-fill and a full read pass of a 6000 x 4000 ie24RGB buffer, in memory and
// in a temporary file, in megapixels per second. The memory read pass is the reference for pixel loops.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/proc/morphology/ieedges.h"

namespace {

constexpr int kW = 6000, kH = 4000;

void Place(TIEBitmap& b, bool inFile) { b.SetMinFileSize(inFile ? 0 : INT64_MAX); }

void BM_AllocateAndFill(benchmark::State& state) {
  const bool inFile = state.range(0) != 0;
  for (auto _ : state) {
    TIEBitmap b;
    Place(b, inFile);
    if (!b.Allocate(kW, kH, ie24RGB)) {
      state.SkipWithError("allocation failed");
      return;
    }
    b.Fill(0x00336699);
    benchmark::ClobberMemory();
  }
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.SetLabel(inFile ? "temporary file" : "memory");
}

void BM_ReadPass(benchmark::State& state) {
  const bool inFile = state.range(0) != 0;
  TIEBitmap b;
  Place(b, inFile);
  if (!b.Allocate(kW, kH, ie24RGB)) {
    state.SkipWithError("allocation failed");
    return;
  }
  b.Fill(0x00336699);
  uint64_t sum = 0;
  for (auto _ : state) {
    TIEAccessScope ro(&b, {iedRead});
    for (int y = 0; y < kH; ++y) {
      const TRGB* row = static_cast<const TRGB*>(b.GetScanLine(y));
      uint32_t s = 0;
      for (int x = 0; x < kW; ++x) s += row[x].r + row[x].g + row[x].b;
      sum += s;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.SetLabel(inFile ? "temporary file" : "memory");
}

// A 6000 x 4000 picture with an alpha channel copied whole into a buffer in memory that holds one of the same
// size (range 0 = 0, as an undo step or a working copy made again), or of another size each time (range 0 = 1).
void BM_AssignInMemory(benchmark::State& state) {
  const bool newSize = state.range(0) != 0;
  TIEBitmap a, b;
  for (TIEBitmap* p : {&a, &b}) {
    Place(*p, false);
    if (!p->Allocate(kW, p == &a || !newSize ? kH : kH - 200, ie24RGB)) {
      state.SkipWithError("allocation failed");
      return;
    }
    p->Fill(p == &a ? 0x00336699 : 0x00996633);
    p->GetAlphaChannel()->Fill(p == &a ? 200 : 100);
  }
  TIEBitmap dst;
  Place(dst, false);
  dst.Assign(&b);
  bool fromA = true;
  for (auto _ : state) {
    dst.Assign(fromA ? &a : &b);
    fromA = !fromA;
    benchmark::ClobberMemory();
  }
  state.counters["MPixels/s"] =
      benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.SetLabel(newSize ? "another size each time" : "the same size");
}

// Small buffers made and copied, as the operations' scratch and the undo snapshots of small pictures
// are: range 0 is the side of the square ie24RGB picture, 0 for an empty buffer.
void BM_CreateSmallBuffer(benchmark::State& state) {
  const int side = int(state.range(0));
  for (auto _ : state) {
    TIEBitmap b;
    if (side > 0 && !b.Allocate(side, side, ie24RGB)) {
      state.SkipWithError("allocation failed");
      return;
    }
    benchmark::DoNotOptimize(&b);
  }
}
void BM_CopySmallBuffer(benchmark::State& state) {
  TIEBitmap src(64, 64, ie24RGB);
  for (auto _ : state) {
    TIEBitmap b(&src);
    benchmark::DoNotOptimize(&b);
  }
}

// The resident memory of the process in MiB (VmRSS).
double ResidentMiB() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10) / 1024.0;
  return 0;
}

// The clock of the kept memory's idle rule, which the footprint below moves on.
std::atomic<int64_t> gIdleClock{0};

// What an idle program holds: pictures of changing sizes go through an operation that makes pictures of
// its own, then every picture goes; counter workMiB, the resident memory then, with what is kept for more
// work, and idleMiB, once the program has been idle for a minute and its event loop's timer has looked at
// the kept memory (IETrimKeptPixelBlocks, as apps/app_idle.h does).
void BM_IdleFootprint(benchmark::State& state) {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  gIdleClock = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
  IESetKeptPixelClock([] { return gIdleClock.load(); });
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) {
      TIEBitmap b;
      Place(b, false);
      b.Allocate(3000 + 250 * i, 2000 + 125 * i, ie24RGB);
      b.Fill(0x00336699);
      IEMorphFilter(&b, 1, 0, 0, 0, b.Width(), b.Height());
      TIEBitmap copy(&b);
      benchmark::DoNotOptimize(copy.GetScanLine(0));
    }
  }
  state.counters["workMiB"] = ResidentMiB();
  gIdleClock += int64_t(60) * 1000000000;
  IETrimKeptPixelBlocks();
  state.counters["idleMiB"] = ResidentMiB();
  IESetKeptPixelClock(nullptr);
}

}  // namespace

BENCHMARK(BM_CreateSmallBuffer)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopySmallBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssignInMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllocateAndFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleFootprint)->Iterations(1)->Unit(benchmark::kMillisecond);
