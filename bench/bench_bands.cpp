// What a call of the band helper costs beside its bands' work: bands that do nothing, on 2 to 8
// workers, without and with a progress handler (the caller then waits instead of taking bands).
#include <benchmark/benchmark.h>

#include "imaging/proc/threads/iebands.h"

namespace {

void BM_BandsEmpty(benchmark::State& state) {
  const int workers = int(state.range(0));
  const bool progress = state.range(1) != 0;
  const std::function<void(int32_t, int32_t, int)> body = [](int32_t first, int32_t count, int) {
    benchmark::DoNotOptimize(first + count);
  };
  const std::function<void()> onWait = [] {};
  for (auto _ : state) IEParallelBands(4000, workers, body, progress ? onWait : nullptr);
}

}  // namespace

BENCHMARK(BM_BandsEmpty)->ArgsProduct({{2, 4, 8}, {0, 1}})->ArgNames({"workers", "progress"})->UseRealTime()->Unit(benchmark::kMicrosecond);
