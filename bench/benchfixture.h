// The picture every processing benchmark works on: smooth gradients with grain, as a photograph has,
// so that neither flat areas nor noise flatter an operation. Kept in memory (never a temporary file).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"

// Fills b with a W x H ie24RGB picture; false when it cannot be allocated.
inline bool IEBenchPaint(TIEBitmap& b, int W, int H) {
  b.SetLocation(ieMemory);
  if (!b.Allocate(W, H, ie24RGB)) return false;
  std::mt19937 rng(1);
  for (int y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      const int n = static_cast<int>(rng() & 31) - 16;
      r[x * 3] = static_cast<uint8_t>(std::clamp((x * 255) / W + n, 0, 255));
      r[x * 3 + 1] = static_cast<uint8_t>(std::clamp((y * 255) / H + n, 0, 255));
      r[x * 3 + 2] = static_cast<uint8_t>(std::clamp(((x + y) * 255) / (W + H) - n, 0, 255));
    }
  }
  return true;
}

// IEBenchPaint that marks the benchmark skipped when the picture cannot be allocated.
inline bool IEBenchPrepare(TIEBitmap& b, benchmark::State& state, int W, int H) {
  if (IEBenchPaint(b, W, H)) return true;
  state.SkipWithError("allocation failed");
  return false;
}

// The 6000 x 4000 picture, made once for the whole program.
inline TIEBitmap& IEBenchPhoto() {
  static std::unique_ptr<TIEBitmap> pic = [] {
    auto b = std::make_unique<TIEBitmap>();
    IEBenchPaint(*b, 6000, 4000);
    return b;
  }();
  return *pic;
}

// With IE_BENCH_DUMP naming a file, the program first writes the picture there as a binary PPM (red,
// green, blue), so that the comparison scripts hand their peers the very same pixels.
inline const bool IEBenchDumped = [] {
  const char* file = std::getenv("IE_BENCH_DUMP");
  if (!file || !*file) return false;
  TIEBitmap& b = IEBenchPhoto();
  const int W = b.Width(), H = b.Height();
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << W << ' ' << H << "\n255\n";
  std::vector<char> row(size_t(W) * 3);
  for (int y = 0; y < H; ++y) {
    const auto* p = static_cast<const uint8_t*>(b.GetScanLine(y));  // blue, green, red
    for (int x = 0; x < W; ++x) {
      row[size_t(x) * 3] = char(p[x * 3 + 2]);
      row[size_t(x) * 3 + 1] = char(p[x * 3 + 1]);
      row[size_t(x) * 3 + 2] = char(p[x * 3]);
    }
    out.write(row.data(), std::streamsize(row.size()));
  }
  return bool(out);
}();

// Reports W x H pixels per iteration as megapixels per second.
inline void IEBenchRate(benchmark::State& state, int W, int H) {
  state.counters["MPixels/s"] =
      benchmark::Counter(double(W) * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
