#pragma once
// FNV-1a digests that pin whole outputs (pixel rows, written files) in the tests: a changed byte
// anywhere changes the digest.
#include <cstddef>
#include <cstdint>

namespace ietest {

constexpr uint64_t kFnvBasis = 1469598103934665603ull;

// Folds N bytes into the digest H (a new digest starts from kFnvBasis).
inline uint64_t Fnv(uint64_t H, const uint8_t* P, size_t N) {
  for (size_t i = 0; i < N; ++i) {
    H ^= P[i];
    H *= 1099511628211ull;
  }
  return H;
}

inline uint64_t Fnv(const uint8_t* P, size_t N) { return Fnv(kFnvBasis, P, N); }

}  // namespace ietest
