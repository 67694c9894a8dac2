// RenderToTIEBitmap of a 6000 x 4000 layer with alpha onto another, per blend operation, at 1:1 and at
// 50 %, in megapixels per second (destination pixels drawn).
#include <benchmark/benchmark.h>

#include <memory>

#include "imaging/bitmaps/iebitmap.h"

namespace {

// Blends one synthetic picture onto another with four operations at two scales, eight runs in all.
// Shared() builds the pair once and the runs reuse it. The destination is not reset, so each pass
// blends onto the result of the one before.
constexpr int kW = 6000, kH = 4000;

struct Fixture {
  TIEBitmap src, dst;
  Fixture() {
    src.Allocate(kW, kH, ie24RGB);
    dst.Allocate(kW, kH, ie24RGB);
    for (int y = 0; y < kH; ++y) {
      TRGB* s = static_cast<TRGB*>(src.GetScanLine(y));
      TRGB* d = static_cast<TRGB*>(dst.GetScanLine(y));
      uint8_t* a = static_cast<uint8_t*>(src.AlphaChannel()->GetScanLine(y));
      for (int x = 0; x < kW; ++x) {
        s[x] = TRGB{uint8_t(x), uint8_t(y), uint8_t(x + y)};
        d[x] = TRGB{uint8_t(y * 3), uint8_t(x * 5), uint8_t(x ^ y)};
        // As 7 is odd, 256 neighbouring pixels of a row take all 256 alpha values, from
        // transparent to opaque.
        a[x] = uint8_t((x * 7 + y) & 255);
      }
    }
    // The alpha rows were written directly, so the channel's full flag is cleared by hand.
    src.AlphaChannel()->SetFull(false);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_Render(benchmark::State& state) {
  Fixture& f = Shared();
  const auto op = TIERenderOperation(state.range(0));
  const int scalePct = int(state.range(1));
  // At 50 this gives 3000 x 2000, 6 MP a pass against 24 at 100; the source rectangle stays whole.
  const int dw = kW * scalePct / 100, dh = kH * scalePct / 100;
  for (auto _ : state) {
    f.src.RenderToTIEBitmapEx(&f.dst, 0, 0, dw, dh, 0, 0, kW, kH, true, 255, rfNone, op, 1.0);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(dw) * dh / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Render)
    ->ArgNames({"op", "scale%"})
    ->ArgsProduct({{ielNormal, ielMul, ielSoftLight, ielHue}, {100, 50}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
