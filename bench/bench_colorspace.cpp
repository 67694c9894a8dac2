// Colour-space conversions over one megapixel, reported in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"

namespace {

// Measures round trips from RGB through HSL, HSV, HSB, YCbCr and CIELAB, the way back from CMYK
// under two settings, and RGB to CIELAB alone in two variants. The benchmarks draw on one shared
// set of random pixels, fetched before the timed loop so that building it is not measured. Results
// go into a buffer allocated beforehand, and handing its pointer to DoNotOptimize keeps the
// compiler from dropping the work. Report runs last because it needs the final iteration count.
// Speed alone is measured: no result is compared with its source.
constexpr int kPixels = 1024 * 1024;

// Built on the first call and kept for the process, so later benchmarks reuse the same pixels. The
// fixed seed makes the draws repeat from run to run, which keeps timings comparable.
const std::vector<TRGB>& Source() {
  static std::vector<TRGB> v = [] {
    std::vector<TRGB> p(kPixels);
    std::mt19937 gen(7);
    for (TRGB& c : p) c = CreateRGB(gen() & 255, gen() & 255, gen() & 255);
    return p;
  }();
  return v;
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPixels);
  // One iteration is 1048576 pixels, so 100 iterations in one second give about 104.9 MP/s;
  // kIsRate does the division by time.
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_HSL_RoundTrip(benchmark::State& state) {
  const auto& src = Source();
  std::vector<TRGB> dst(kPixels);
  for (auto _ : state) {
    for (int i = 0; i < kPixels; ++i) {
      double h, s, l;
      RGB2HSL(src[i], h, s, l);
      HSL2RGB(dst[i], h, s, l);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
}
BENCHMARK(BM_HSL_RoundTrip)->Unit(benchmark::kMillisecond);

void BM_HSV_RoundTrip(benchmark::State& state) {
  const auto& src = Source();
  std::vector<TRGB> dst(kPixels);
  for (auto _ : state) {
    for (int i = 0; i < kPixels; ++i) {
      // The two calls exchange whole numbers here, where the HSL round trip passes doubles.
      int32_t h, s, v;
      RGB2HSV(src[i], h, s, v);
      HSV2RGB(dst[i], h, s, v);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
}
BENCHMARK(BM_HSV_RoundTrip)->Unit(benchmark::kMillisecond);

void BM_HSB_RoundTrip(benchmark::State& state) {
  const auto& src = Source();
  std::vector<TRGB> dst(kPixels);
  for (auto _ : state) {
    for (int i = 0; i < kPixels; ++i) {
      uint16_t h, s, b;
      IERGBtoHSB(src[i].r, src[i].g, src[i].b, h, s, b);
      IEHSBtoRGB(h, s, b, dst[i].r, dst[i].g, dst[i].b);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
}
BENCHMARK(BM_HSB_RoundTrip)->Unit(benchmark::kMillisecond);

void BM_YCbCr_RoundTrip(benchmark::State& state) {
  const auto& src = Source();
  std::vector<TRGB> dst(kPixels);
  for (auto _ : state) {
    for (int i = 0; i < kPixels; ++i) {
      int32_t y, cb, cr;
      IERGB2YCbCr(src[i], y, cb, cr);
      IEYCbCr2RGB(dst[i], y, cb, cr);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
}
BENCHMARK(BM_YCbCr_RoundTrip)->Unit(benchmark::kMillisecond);

void BM_CIELab_RoundTrip(benchmark::State& state) {
  const auto& src = Source();
  std::vector<TRGB> dst(kPixels);
  for (auto _ : state) {
    for (int i = 0; i < kPixels; ++i) dst[i] = IECIELAB2RGB(IERGB2CIELAB(src[i]));
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
}
BENCHMARK(BM_CIELab_RoundTrip)->Unit(benchmark::kMillisecond);

// The profile switch is a process-wide setting, so it is saved first and put back after the loop;
// otherwise benchmarks that run later would inherit it.
void CMYKRows(benchmark::State& state, bool profile) {
  const auto& src = Source();
  const bool saved = IEGlobalSettings().UseCMYKProfile;
  IEGlobalSettings().UseCMYKProfile = profile;
  std::vector<TCMYK> cmyk(kPixels);
  // The CMYK input is made ahead of the loop, so only the conversion back to RGB is timed.
  for (int i = 0; i < kPixels; ++i) cmyk[i] = IERGB2CMYKPlain(src[i]);
  std::vector<TRGB> dst(kPixels);
  constexpr int kRow = 1024;
  for (auto _ : state) {
    // Converts 1024 rows of 1024 pixels; the last starts at 1047552 and ends exactly at 1048576.
    // kRow must divide kPixels, or the leftover pixels would be skipped while Report still counted
    // them.
    for (int y = 0; y < kPixels / kRow; ++y) IECMYK2RGBROW(&cmyk[y * kRow], &dst[y * kRow], kRow);
    benchmark::DoNotOptimize(dst.data());
  }
  IEGlobalSettings().UseCMYKProfile = saved;
  Report(state);
}
void BM_CMYKRow_Plain(benchmark::State& state) { CMYKRows(state, false); }
void BM_CMYKRow_Profile(benchmark::State& state) { CMYKRows(state, true); }
BENCHMARK(BM_CMYKRow_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CMYKRow_Profile)->Unit(benchmark::kMillisecond);

}  // namespace

// RGB to L*a*b* alone: through the cube-root table, and with every root taken in full.
template <TCIELab (*F)(const TRGB&)>
void BM_CIELab_FromRGB(benchmark::State& state) {
  const auto& src = Source();
  std::vector<TCIELab> dst(kPixels);
  for (auto _ : state) {
    // F is a template argument, so each variant gets a loop of its own with the callee known at
    // compile time, not a call through a run-time pointer.
    for (int i = 0; i < kPixels; ++i) dst[i] = F(src[i]);
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
}
BENCHMARK(BM_CIELab_FromRGB<IERGB2CIELAB>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CIELab_FromRGB<ieinternal::RGB2CIELABExact>)->Unit(benchmark::kMillisecond);
