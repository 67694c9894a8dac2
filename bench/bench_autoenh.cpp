// The automatic enhancements, white balance and the Fourier round trip on a 6000 x 4000 ie24RGB picture in
// memory, one thread (IE_BENCH_THREADS sets another count), in megapixels per second, beside a plain
// in-place pass over the same buffer. Each reports the rise of the process's peak resident memory over
// the picture while it ran (meaningful when the benchmark runs alone: --benchmark_filter).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/benchfixture.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ieftimage.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/colour/iewhitebal.h"
#include "imaging/util/iesettings.h"

namespace {

constexpr int kW = 6000, kH = 4000;

double PeakMiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

int32_t BenchThreads() {
  const char* t = std::getenv("IE_BENCH_THREADS");
  return t && std::atoi(t) >= 1 ? std::atoi(t) : 1;
}

// Each iteration starts from the photograph; restoring it is not timed. One worker unless
// IE_BENCH_THREADS says otherwise.
template <typename Op>
void Timed(benchmark::State& state, Op op) {
  auto& s = IEGlobalSettings();
  const int32_t keep = s.ImageProcMaxThreads();
  s.SetImageProcMaxThreads(BenchThreads());
  TIEBitmap& photo = IEBenchPhoto();
  TIEBitmap b;
  b.SetLocation(ieMemory);
  if (!b.Allocate(kW, kH, ie24RGB)) {
    state.SkipWithError("allocation failed");
    return;
  }
  // The copy's pages are touched once before the peak is read, so that the rise is the operation's own.
  for (int y = 0; y < kH; ++y) std::memcpy(b.GetScanLine(y), photo.GetScanLine(y), size_t(kW) * 3);
  const double before = PeakMiB();
  for (auto _ : state) {
    state.PauseTiming();
    for (int y = 0; y < kH; ++y) std::memcpy(b.GetScanLine(y), photo.GetScanLine(y), size_t(kW) * 3);
    state.ResumeTiming();
    op(&b);
    benchmark::ClobberMemory();
  }
  IEBenchRate(state, kW, kH);
  state.counters["PeakMiB_over_picture"] = PeakMiB() - before;
  s.SetImageProcMaxThreads(keep);
}

void BM_AutoEnhMemoryPass(benchmark::State& state) {
  Timed(state, [](TIEBitmap* b) {
    for (int y = 0; y < kH; ++y) {
      auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
      for (int i = 0; i < kW * 3; ++i) p[i] = static_cast<uint8_t>(p[i] ^ 0x5A);
    }
  });
}
void BM_AutoDuvarEzhance1(benchmark::State& s) { Timed(s, [](TIEBitmap* b) { IEACE(b, 60, 20, 25, 2); }); }
void BM_AutoDuvarEzhance2(benchmark::State& s) { Timed(s, [](TIEBitmap* b) { IERetinex(b, 3, 2, 1.8f, 200, true); }); }
void BM_AutoDuvarEzhance3(benchmark::State& s) { Timed(s, [](TIEBitmap* b) { IELuminanceEnhancement(b, 0.35, 80); }); }
void BM_AutoSharp(benchmark::State& s) { Timed(s, [](TIEBitmap* b) { IEAutoSharp(b, 68, 0.035); }); }
void BM_WhiteBalance_AutoWhite(benchmark::State& s) { Timed(s, [](TIEBitmap* b) { IEWhiteBalance_2(b); }); }
void BM_FourierRoundTrip(benchmark::State& s) {
  Timed(s, [](TIEBitmap* b) {
    TIEFtImage ft;
    ft.BuildFT(b, ieitRGB);
    ft.BuildBitmap(b);
  });
}

}  // namespace

BENCHMARK(BM_AutoEnhMemoryPass)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AutoDuvarEzhance1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AutoDuvarEzhance2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AutoDuvarEzhance3)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AutoSharp)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WhiteBalance_AutoWhite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FourierRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(2);
