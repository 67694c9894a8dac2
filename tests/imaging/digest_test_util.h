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

// Folds the first Bytes bytes of each of the first Rows rows of a bitmap (anything with GetScanLine).
template <typename TBitmap>
uint64_t FnvRows(uint64_t H, TBitmap& B, int Rows, size_t Bytes) {
  for (int y = 0; y < Rows; ++y) H = Fnv(H, static_cast<const uint8_t*>(B.GetScanLine(y)), Bytes);
  return H;
}

}  // namespace ietest
