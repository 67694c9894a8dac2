#pragma once
// Vector row kernels of the 24-bit kernel resampler; not part of the library's interface. Each kernel
// gives the integers of the plain loops in ieresample.cpp: the weighted sums are the same 32-bit
// integers, and the truncating division is done in single precision only where that is exact (divisor
// magnitude at most 65535, sums below 2^24 in magnitude; then a quotient below 256 never rounds up
// to the next integer). A kernel answers false (or 0 bytes done) where it cannot stand in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/proc/resample/ieresample.h"

namespace ieinternal {

// The weight lists of one axis in a dense form: output i reads Taps consecutive source pixels from
// First[i]; a position the list lacks has weight 0 and a position mirroring repeats carries the sum
// of its weights, so each weighted sum equals the list's. Weights are stored as the horizontal kernel
// multiplies them: per group of four taps, the pairs (w0, w1) three times and (w2, w3) three times.
struct TIEDenseTaps {
  int32_t Taps = 0;  // a multiple of 4
  std::vector<int32_t> First;
  std::vector<int16_t> W;
  std::vector<float> Div;
  bool Usable = false;
};

// Dense taps of the (limited) lists of a SrcSize axis; Usable is false when a vector kernel could not
// give the plain results (or no vector kernel runs on this processor).
TIEDenseTaps IEMakeDenseTaps(const std::vector<TCList>& Lists, int32_t SrcSize);

// Bytes a source row needs after its last pixel for IEKernelRow24H.
inline size_t IEDenseRowPadding(const TIEDenseTaps& t) { return (static_cast<size_t>(t.Taps) + 8) * 3; }

// One row of the horizontal pass: Src holds the source row followed by IEDenseRowPadding zero bytes.
void IEKernelRow24H(const uint8_t* Src, uint8_t* Out, const TIEDenseTaps& t, int32_t DstW);

// Part of one row of the vertical pass: Out[j] = Sum_k W[k] * Rows[k][j] div Total, limited to
// 0 .. 255, for j from 0 on in whole blocks; answers how many bytes it wrote (the caller does the rest).
size_t IEKernelRowV8(const uint8_t* const* Rows, const int32_t* W, int32_t K, int32_t Total, uint8_t* Out, size_t n);

}  // namespace ieinternal
