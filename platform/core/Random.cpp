/*
 * Keeps one seed behind a mutex; both Random functions step it through NextSeed and scale the
 * result to their range.
 */
#include "platform/core/Random.h"

#include <chrono>
#include <mutex>

namespace {

std::mutex gRandLock;
uint32_t gRandSeed = 0;

// Advances the shared seed; the caller holds the lock.
uint32_t NextSeed() {
  gRandSeed = gRandSeed * 134775813u + 1u;
  return gRandSeed;
}

}  // namespace

void Randomize() {
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count() ^
               std::chrono::system_clock::now().time_since_epoch().count();
  std::lock_guard<std::mutex> lock(gRandLock);
  // Folds the high half of the mixed clocks into the low one, so both affect the seed.
  gRandSeed = static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
}

void SetRandSeed(uint32_t Seed) {
  std::lock_guard<std::mutex> lock(gRandLock);
  gRandSeed = Seed;
}

uint32_t RandSeed() {
  std::lock_guard<std::mutex> lock(gRandLock);
  return gRandSeed;
}

double Random() {
  std::lock_guard<std::mutex> lock(gRandLock);
  return NextSeed() * (1.0 / 4294967296.0);
}

int32_t Random(int32_t Range) {
  // Returns before the seed advances, so such a call leaves the sequence unchanged.
  if (Range <= 0) return 0;
  std::lock_guard<std::mutex> lock(gRandLock);
  // Scales by the high 32 bits of the product: a seed of 2^31 with Range 6 gives 3.
  return static_cast<int32_t>((static_cast<uint64_t>(NextSeed()) * static_cast<uint32_t>(Range)) >> 32);
}
