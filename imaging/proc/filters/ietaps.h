#pragma once
// Row kernels of the integer neighbourhood filters: weighted sums of whole rows with 16-bit weights,
// and the steps that turn the 32-bit sums into bytes. Each has AVX2 and AVX-512 forms and a plain loop
// that give the same integers; the vector forms run when the processor has them (iesimd.h). Not part of
// the library's interface.
#include <cstddef>
#include <cstdint>

namespace ieinternal {

// Out[j] = Σ_t W[t] × Src[t][j] for j < N. The caller guarantees that every partial sum fits 32 bits.
void IETapsU8(const uint8_t* const* Src, const int16_t* W, int32_t Taps, int32_t* Out, size_t N);
// The same less Bias, with those differences known to fit 16 bits.
void IETapsU8To16(const uint8_t* const* Src, const int16_t* W, int32_t Taps, int16_t* Out, size_t N, int32_t Bias = 0);
// Out[j] = Init + Σ_t W[t] × Src[t][j] over 16-bit samples.
void IETapsI16(const int16_t* const* Src, const int16_t* W, int32_t Taps, int32_t* Out, size_t N, int32_t Init = 0);

// Dst[j] = Round(Acc[j] × F) (halves to even) limited to 0 .. 255; F is finite.
void IEScaleRoundBytes(const int32_t* Acc, double F, uint8_t* Dst, size_t N);
// Dst[j] = min(|Acc[j]| div D, 255), D >= 1; |Acc[j]| below 2^31.
void IEAbsDivBytes(const int32_t* Acc, int32_t D, uint8_t* Dst, size_t N);

// Out[j] = Σ_{i < Taps} Src[j + Stride i] for j < N; the caller guarantees Taps x 255 fits 16 bits.
void IEBoxSumU8To16(const uint8_t* Src, int32_t Taps, int32_t Stride, int16_t* Out, size_t N);

// Round(Mul × S × F) (halves to even) limited to 0 .. 255 for sums S in 0 .. SMax, with Mul x SMax within
// 32 bits. Where a fixed-point form (min(S, Cap) × M + R) >> Shift gives the same byte for every such S
// (checked at each of the function's steps when made), the vector kernels use it.
struct TIEBoxRound {
  int32_t Mul = 1;
  double F = 0;
  bool Fixed = false;
  int32_t Cap = 0, M = 0, R = 0, Shift = 0;
};
TIEBoxRound IEMakeBoxRound(int32_t Mul, double F, int32_t SMax);
// Running column sums: S[j] += In[j] - Out[j], then Dst[j] = the rounding of S[j] (R's SMax bounds S).
void IEBoxStep(int32_t* S, const int16_t* In, const int16_t* Out, const TIEBoxRound& R, uint8_t* Dst, size_t N);

// Sobel magnitude of the middle row O (rows A above and B below, Width bytes each) for columns
// 1 .. Width - 2: Dst[x] = min(Trunc(sqrt(Gx² + Gy²) / 4), 255). Scratch holds 2 x Width values.
void IESobelRow(const uint8_t* A, const uint8_t* O, const uint8_t* B, uint8_t* Dst, int32_t Width, int16_t* Scratch);

// Unsharp step over N bytes: where 2 |P - B| >= Thr2, P becomes Round(P + (P - B) × Amount) limited to
// 0 .. 255 (the Double formula); elsewhere P stays. Amount is finite.
void IEUnsharpRow(uint8_t* P, const uint8_t* B, size_t N, double Amount, int32_t Thr2);

}  // namespace ieinternal
