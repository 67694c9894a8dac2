// Pixel-format conversion speed on a 6000 x 4000 picture, in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/colour/iebwconv.h"

namespace {

// Times CopyAndConvertFormat for nine pairs of pixel formats. Each benchmark only names its pair
// and dither method; Convert builds the source, allocates the target once, repeats the conversion
// into it and reports the rate. Both pictures are set up before the loop, so neither their
// allocation nor the filling of the source is measured.
constexpr int32_t kW = 6000, kH = 4000;

// A deterministic picture with varied content, so no conversion meets only one value.
std::unique_ptr<TIEBitmap> MakeSource(TIEPixelFormat pf) {
  auto bmp = std::make_unique<TIEBitmap>();
  bmp->SetLocation(ieMemory);
  // The threshold of 2^40 is far above the size of this picture, which keeps file-backed storage
  // out of the timing. It is set before Allocate, which creates the buffer.
  bmp->SetMinFileSize(int64_t(1) << 40);
  bmp->Allocate(kW, kH, pf);
  for (int32_t y = 0; y < kH; ++y) {
    uint8_t* row = static_cast<uint8_t*>(bmp->GetScanLine(y));
    const int64_t len = bmp->RowLen();
    // Filling raw bytes over RowLen lets one loop serve every format, whatever its pixel size. For
    // y = 0 and i = 40 the value is 280 ^ 1 = 281, stored as 25; the next row has 293 ^ 1 = 292,
    // stored as 36.
    for (int64_t i = 0; i < len; ++i) row[i] = static_cast<uint8_t>((i * 7 + y * 13) ^ (i >> 5));
  }
  return bmp;
}

void Report(benchmark::State& state) {
  state.counters["MPix/s"] =
      benchmark::Counter(double(kW) * kH / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

void Convert(benchmark::State& state, TIEPixelFormat from, TIEPixelFormat to, TIEDitherMethod dither) {
  auto src = MakeSource(from);
  TIEBitmap dst;
  dst.SetLocation(ieMemory);
  dst.SetMinFileSize(int64_t(1) << 40);
  dst.SetDefaultDitherMethod(dither);
  // The target format is given only here; the conversion call itself receives just the source.
  dst.Allocate(kW, kH, to);
  for (auto _ : state) {
    dst.CopyAndConvertFormat(src.get());
    benchmark::DoNotOptimize(dst.GetScanLine(0));
  }
  Report(state);
}

void BM_24RGB_to_8g(benchmark::State& s) { Convert(s, ie24RGB, ie8g, ieThreshold); }
void BM_24RGB_to_32RGB(benchmark::State& s) { Convert(s, ie24RGB, ie32RGB, ieThreshold); }
void BM_24RGB_to_CIELab(benchmark::State& s) { Convert(s, ie24RGB, ieCIELab, ieThreshold); }
void BM_32RGB_to_24RGB(benchmark::State& s) { Convert(s, ie32RGB, ie24RGB, ieThreshold); }
void BM_CIELab_to_24RGB(benchmark::State& s) { Convert(s, ieCIELab, ie24RGB, ieThreshold); }
void BM_8g_to_24RGB(benchmark::State& s) { Convert(s, ie8g, ie24RGB, ieThreshold); }
void BM_48RGB_to_24RGB(benchmark::State& s) { Convert(s, ie48RGB, ie24RGB, ieThreshold); }
// This pair and the next share source and target format and differ only in the dither method, so
// their gap is the cost of that choice.
void BM_24RGB_to_1g_Threshold(benchmark::State& s) { Convert(s, ie24RGB, ie1g, ieThreshold); }
void BM_24RGB_to_1g_Ordered(benchmark::State& s) { Convert(s, ie24RGB, ie1g, ieOrdered); }

}  // namespace

BENCHMARK(BM_24RGB_to_8g)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_24RGB_to_32RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_24RGB_to_CIELab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_32RGB_to_24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CIELab_to_24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_8g_to_24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without UseRealTime the rate of these last three rests on the calling thread's CPU time, not on
// wall-clock time as above, so the two groups are not directly comparable.
BENCHMARK(BM_48RGB_to_24RGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_24RGB_to_1g_Threshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_24RGB_to_1g_Ordered)->Unit(benchmark::kMillisecond);
