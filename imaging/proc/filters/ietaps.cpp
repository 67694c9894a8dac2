// Integer row kernels. The vector forms take two taps per pmaddwd (16-bit samples times 16-bit weights,
// summed in pairs into 32 bits), so their sums are the plain loops' sums taken in another order, which
// for integers that never overflow is the same result. Sums known to fit 16 bits are made in 16-bit
// lanes, whose wrapping arithmetic is exact modulo 2^16 and so exact for a result within 16 bits.
#include "imaging/proc/filters/ietaps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/util/iesimd.h"

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 intrinsics start from a deliberately undefined register, which -Wmaybe-uninitialized
// reports wherever they are inlined; the warning's place is the header, so it is silenced there.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#define IE_TAPS_AVX2 1
#endif

namespace ieinternal {

namespace {

// Out[j] = Init + sum of the taps (bytes: minus Bias, which Init is then 0 for).
template <typename S, typename O>
void TapsPlain(const S* const* Src, const int16_t* W, int32_t Taps, O* Out, size_t From, size_t N, int32_t Init) {
  for (size_t j = From; j < N; ++j) {
    int32_t acc = Init;
    for (int32_t t = 0; t < Taps; ++t) acc += int32_t(W[t]) * Src[t][j];
    Out[j] = static_cast<O>(acc);
  }
}

void BoxSumPlain(const uint8_t* Src, int32_t Taps, int32_t Stride, int16_t* Out, size_t From, size_t N) {
  for (size_t j = From; j < N; ++j) {
    int32_t a = 0;
    for (int32_t i = 0; i < Taps; ++i) a += Src[j + size_t(Stride) * i];
    Out[j] = static_cast<int16_t>(a);
  }
}

inline uint8_t ScaleRoundByte(int32_t a, double F) {
  const double r = std::nearbyint(a * F);
  return r <= 0 ? 0 : (r >= 255 ? 255 : static_cast<uint8_t>(r));
}

inline uint8_t AbsDivByte(int32_t a, int32_t D) {
  const int32_t q = std::abs(a) / D;
  return static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
}

// The weights W[t], W[t + 1] (0 past the last tap) as one pmaddwd operand, read where they lie, lower
// one first. Never gathered into a buffer: a routine called for every row of a picture rewritten in place
// must not run short of memory half-way, whatever the kernel's size.
inline int32_t WeightPair(const int16_t* W, int32_t t, int32_t Taps) {
  if (t + 1 >= Taps) return int32_t(uint16_t(W[t]));
  int32_t p;
  std::memcpy(&p, W + t, sizeof(p));
  return p;
}

#ifdef IE_TAPS_AVX2

__attribute__((target("avx2"), always_inline)) inline __m256i Load16U8(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen consecutive samples from p as 16-bit lanes: bytes widened, 16-bit samples as they are.
template <typename S>
__attribute__((target("avx2"), always_inline)) inline __m256i Load16(const S* p) {
  if constexpr (sizeof(S) == 1)
    return Load16U8(p);
  else
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sums of 16 consecutive samples from j: Lo holds samples 0-3 and 8-11, Hi 4-7 and 12-15 (the
// per-lane order of the unpacks).
template <typename S>
__attribute__((target("avx2"), always_inline)) inline void Sums(const S* const* Src, const int16_t* W, int32_t Taps,
                                                                size_t j, __m256i Init, __m256i& Lo, __m256i& Hi) {
  Lo = Hi = Init;
  int32_t t = 0;
  for (; t + 1 < Taps; t += 2) {
    const __m256i a = Load16(Src[t] + j), b = Load16(Src[t + 1] + j);
    const __m256i w = _mm256_set1_epi32(WeightPair(W, t, Taps));
    Lo = _mm256_add_epi32(Lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
    Hi = _mm256_add_epi32(Hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
  }
  if (t < Taps) {
    const __m256i a = Load16(Src[t] + j), z = _mm256_setzero_si256();
    const __m256i w = _mm256_set1_epi32(WeightPair(W, t, Taps));
    Lo = _mm256_add_epi32(Lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, z), w));
    Hi = _mm256_add_epi32(Hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, z), w));
  }
}

__attribute__((target("avx2"), always_inline)) inline void Store32InOrder(int32_t* Out, __m256i Lo, __m256i Hi) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out), _mm256_permute2x128_si256(Lo, Hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + 8), _mm256_permute2x128_si256(Lo, Hi, 0x31));
}

// Sixteen 32-bit values in order (A: 0-7, B: 8-15), each within 16 bits, to 16 saturated bytes.
__attribute__((target("avx2"), always_inline)) inline void StoreBytes(uint8_t* Dst, __m256i A, __m256i B) {
  const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(A, B), 0xD8);
  const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), _mm256_castsi256_si128(b));
}

// Sums of bytes or 16-bit samples into 32-bit sums, or (bytes only) into 16-bit ones the caller knows
// to fit.
// K > 0: the number of taps known when compiled, so the loops over them unroll and the weights stay
// in registers.
template <int K, typename S, typename O>
__attribute__((target("avx2"))) void TapsAVX2K(const S* const* Src, const int16_t* W, int32_t Taps, O* Out, size_t N,
                                               int32_t Init) {
  if constexpr (K > 0) Taps = K;
  size_t j = 0;
  if constexpr (sizeof(S) == 1 && sizeof(O) == 2) {
    // 16-bit products and sums: they wrap, but the result fits 16 bits, so the wrapped sum is exact.
    for (; j + 16 <= N; j += 16) {
      __m256i a = _mm256_set1_epi16(int16_t(Init));
      for (int32_t t = 0; t < Taps; ++t)
        a = _mm256_add_epi16(a, _mm256_mullo_epi16(Load16U8(Src[t] + j), _mm256_set1_epi16(W[t])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + j), a);
    }
    return TapsPlain(Src, W, Taps, Out, j, N, Init);
  }
  const __m256i init = _mm256_set1_epi32(Init);
  for (; j + 16 <= N; j += 16) {
    __m256i lo, hi;
    Sums(Src, W, Taps, j, init, lo, hi);
    if constexpr (sizeof(O) == 2)
      // Packing per lane puts 0-3, 4-7 | 8-11, 12-15: the samples' order.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + j), _mm256_packs_epi32(lo, hi));
    else
      Store32InOrder(Out + j, lo, hi);
  }
  TapsPlain(Src, W, Taps, Out, j, N, Init);
}

template <typename S, typename O>
void TapsAVX2(const S* const* Src, const int16_t* W, int32_t Taps, O* Out, size_t N, int32_t Init) {
  switch (Taps) {
    case 3: return TapsAVX2K<3>(Src, W, Taps, Out, N, Init);
    case 5: return TapsAVX2K<5>(Src, W, Taps, Out, N, Init);
    case 7: return TapsAVX2K<7>(Src, W, Taps, Out, N, Init);
    case 9: return TapsAVX2K<9>(Src, W, Taps, Out, N, Init);
    default: return TapsAVX2K<0>(Src, W, Taps, Out, N, Init);
  }
}

// Eight sums to eight rounded values limited to -1 .. 256 (which the byte packing saturates).
__attribute__((target("avx2"), always_inline)) inline __m256i ScaleRound8(__m256i A, __m256d F) {
  const __m256d lo = _mm256_set1_pd(-1.0), hi = _mm256_set1_pd(256.0);
  const __m256d a = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(A)), F), lo), hi);
  const __m256d b =
      _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(A, 1)), F), lo), hi);
  // The conversion rounds in the current mode: to nearest, halves to even, as nearbyint.
  return _mm256_set_m128i(_mm256_cvtpd_epi32(b), _mm256_cvtpd_epi32(a));
}

// Acc x 2^-K rounded, halves to even: the floor, plus one above half or at half with an odd floor.
__attribute__((target("avx2"), always_inline)) inline __m256i ShiftRound8(__m256i A, __m128i K, __m256i Mask,
                                                                          __m256i Half) {
  const __m256i q = _mm256_sra_epi32(A, K), r = _mm256_and_si256(A, Mask), one = _mm256_set1_epi32(1);
  const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(q, one), one);
  const __m256i up = _mm256_or_si256(_mm256_cmpgt_epi32(r, Half), _mm256_and_si256(_mm256_cmpeq_epi32(r, Half), odd));
  return _mm256_sub_epi32(q, up);
}

__attribute__((target("avx2"))) void ScaleRoundAVX2(const int32_t* Acc, double F, uint8_t* Dst, size_t N) {
  const __m256d f = _mm256_set1_pd(F);
  size_t j = 0;
  int k = 0;
  const double m = std::frexp(F, &k);
  if (m == 0.5 && k <= 0 && k >= -29) {
    // F = 2^-K (K >= 1): Acc x F is exact, so its rounding is an integer one.
    const int32_t K = 1 - k;
    const __m128i kk = _mm_cvtsi32_si128(K);
    const __m256i mask = _mm256_set1_epi32((1 << K) - 1), half = _mm256_set1_epi32(1 << (K - 1));
    for (; j + 16 <= N; j += 16) {
      const __m256i a = ShiftRound8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + j)), kk, mask, half);
      const __m256i b = ShiftRound8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + j + 8)), kk, mask, half);
      StoreBytes(Dst + j, a, b);
    }
  }
  for (; j + 16 <= N; j += 16) {
    const __m256i a = ScaleRound8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + j)), f);
    const __m256i b = ScaleRound8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + j + 8)), f);
    StoreBytes(Dst + j, a, b);
  }
  for (; j < N; ++j) Dst[j] = ScaleRoundByte(Acc[j], F);
}

// |a| div D for D in 1 .. 65536: |a| is first limited to 256 D (whose quotient is clamped to 255 in any
// case), which a float holds exactly; the float quotient is then off by at most one, which the
// remainder corrects.
__attribute__((target("avx2"), always_inline)) inline __m256i AbsDiv8(__m256i A, __m256i D, __m256i Dm1, __m256i Cap,
                                                                      __m256 Inv) {
  const __m256i a = _mm256_min_epi32(_mm256_abs_epi32(A), Cap);
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), Inv));
  const __m256i r = _mm256_sub_epi32(a, _mm256_mullo_epi32(q, D));
  q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));
  q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, Dm1));
  return _mm256_min_epi32(q, _mm256_set1_epi32(255));
}

__attribute__((target("avx2"))) void AbsDivAVX2(const int32_t* Acc, int32_t D, uint8_t* Dst, size_t N) {
  const __m256i d = _mm256_set1_epi32(D), dm1 = _mm256_set1_epi32(D - 1), cap = _mm256_set1_epi32(256 * D);
  const __m256 inv = _mm256_set1_ps(1.0f / float(D));
  size_t j = 0;
  if ((D & (D - 1)) == 0) {
    // A power of two: the quotient is a shift.
    const __m128i k = _mm_cvtsi32_si128(__builtin_ctz(uint32_t(D)));
    const __m256i top = _mm256_set1_epi32(255);
    for (; j + 16 <= N; j += 16) {
      const __m256i a = _mm256_srl_epi32(_mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + j))), k);
      const __m256i b =
          _mm256_srl_epi32(_mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + j + 8))), k);
      StoreBytes(Dst + j, _mm256_min_epi32(a, top), _mm256_min_epi32(b, top));
    }
  }
  for (; j + 16 <= N; j += 16) {
    const __m256i a = AbsDiv8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + j)), d, dm1, cap, inv);
    const __m256i b = AbsDiv8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Acc + j + 8)), d, dm1, cap, inv);
    StoreBytes(Dst + j, a, b);
  }
  for (; j < N; ++j) Dst[j] = AbsDivByte(Acc[j], D);
}


// The AVX-512 forms: the same sums and roundings on twice the lanes. Where another file of a unity build
// included the intrinsics first, the header's false -Wmaybe-uninitialized reports land here instead.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i Load32(const uint8_t* p) {
  return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i Load32(const int16_t* p) {
  return _mm512_loadu_si512(p);
}

// Sums of 32 consecutive samples from j; per 128-bit lane Lo holds the first four, Hi the next four.
template <typename S>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void Sums32(const S* const* Src, const int16_t* W,
                                                                             int32_t Taps, size_t j, __m512i Init,
                                                                             __m512i& Lo, __m512i& Hi) {
  Lo = Hi = Init;
  int32_t t = 0;
  for (; t + 1 < Taps; t += 2) {
    const __m512i a = Load32(Src[t] + j), b = Load32(Src[t + 1] + j);
    const __m512i w = _mm512_set1_epi32(WeightPair(W, t, Taps));
    Lo = _mm512_add_epi32(Lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), w));
    Hi = _mm512_add_epi32(Hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), w));
  }
  if (t < Taps) {
    const __m512i a = Load32(Src[t] + j), z = _mm512_setzero_si512();
    const __m512i w = _mm512_set1_epi32(WeightPair(W, t, Taps));
    Lo = _mm512_add_epi32(Lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(a, z), w));
    Hi = _mm512_add_epi32(Hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(a, z), w));
  }
}

template <int K, typename S, typename O>
__attribute__((target("avx512f,avx512bw"))) void TapsAVX512K(const S* const* Src, const int16_t* W, int32_t Taps, O* Out,
                                                            size_t N, int32_t Init) {
  if constexpr (K > 0) Taps = K;
  size_t j = 0;
  if constexpr (sizeof(S) == 1 && sizeof(O) == 2) {
    // 16-bit products and sums: they wrap, but the result fits 16 bits, so the wrapped sum is exact.
    for (; j + 32 <= N; j += 32) {
      __m512i a = _mm512_set1_epi16(int16_t(Init));
      for (int32_t t = 0; t < Taps; ++t)
        a = _mm512_add_epi16(a, _mm512_mullo_epi16(Load32(Src[t] + j), _mm512_set1_epi16(W[t])));
      _mm512_storeu_si512(Out + j, a);
    }
    return TapsPlain(Src, W, Taps, Out, j, N, Init);
  }
  const __m512i init = _mm512_set1_epi32(Init);
  // 64-bit lanes of Lo and Hi in the samples' order.
  const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  for (; j + 32 <= N; j += 32) {
    __m512i lo, hi;
    Sums32(Src, W, Taps, j, init, lo, hi);
    if constexpr (sizeof(O) == 2) {
      _mm512_storeu_si512(Out + j, _mm512_packs_epi32(lo, hi));
    } else {
      _mm512_storeu_si512(Out + j, _mm512_permutex2var_epi64(lo, first, hi));
      _mm512_storeu_si512(Out + j + 16, _mm512_permutex2var_epi64(lo, second, hi));
    }
  }
  TapsPlain(Src, W, Taps, Out, j, N, Init);
}

template <typename S, typename O>
void TapsAVX512(const S* const* Src, const int16_t* W, int32_t Taps, O* Out, size_t N, int32_t Init) {
  switch (Taps) {
    case 3: return TapsAVX512K<3>(Src, W, Taps, Out, N, Init);
    case 5: return TapsAVX512K<5>(Src, W, Taps, Out, N, Init);
    case 7: return TapsAVX512K<7>(Src, W, Taps, Out, N, Init);
    case 9: return TapsAVX512K<9>(Src, W, Taps, Out, N, Init);
    default: return TapsAVX512K<0>(Src, W, Taps, Out, N, Init);
  }
}

// Sixteen values to bytes, below 0 as 0 and above 255 as 255.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void StoreBytes16(uint8_t* Dst, __m512i V) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst), _mm512_cvtusepi32_epi8(_mm512_max_epi32(V, _mm512_setzero_si512())));
}

__attribute__((target("avx512f,avx512bw"))) void ScaleRoundAVX512(const int32_t* Acc, double F, uint8_t* Dst, size_t N) {
  size_t j = 0;
  int k = 0;
  const double m = std::frexp(F, &k);
  if (m == 0.5 && k <= 0 && k >= -29) {
    // F = 2^-K: the floor, plus one above half or at half with an odd floor.
    const int32_t K = 1 - k;
    const __m512i mask = _mm512_set1_epi32((1 << K) - 1), half = _mm512_set1_epi32(1 << (K - 1)), one = _mm512_set1_epi32(1);
    const __m128i kk = _mm_cvtsi32_si128(K);
    for (; j + 16 <= N; j += 16) {
      const __m512i a = _mm512_loadu_si512(Acc + j);
      const __m512i q = _mm512_sra_epi32(a, kk), r = _mm512_and_si512(a, mask);
      const __mmask16 up = _mm512_cmpgt_epi32_mask(r, half) |
                           (_mm512_cmpeq_epi32_mask(r, half) & _mm512_test_epi32_mask(q, one));
      StoreBytes16(Dst + j, _mm512_mask_add_epi32(q, up, q, one));
    }
  }
  const __m512d f = _mm512_set1_pd(F), lo = _mm512_set1_pd(-1.0), hi = _mm512_set1_pd(256.0);
  for (; j + 16 <= N; j += 16) {
    const __m512i a = _mm512_loadu_si512(Acc + j);
    const __m512d d0 = _mm512_min_pd(_mm512_max_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(a)), f), lo), hi);
    const __m512d d1 =
        _mm512_min_pd(_mm512_max_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(a, 1)), f), lo), hi);
    // The conversion rounds in the current mode: to nearest, halves to even, as nearbyint.
    const __m512i r = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtpd_epi32(d0)), _mm512_cvtpd_epi32(d1), 1);
    StoreBytes16(Dst + j, r);
  }
  for (; j < N; ++j) Dst[j] = ScaleRoundByte(Acc[j], F);
}

template <int K>
__attribute__((target("avx2"))) size_t BoxSumAVX2K(const uint8_t* Src, int32_t Taps, int32_t Stride, int16_t* Out, size_t N) {
  if constexpr (K > 0) Taps = K;
  size_t j = 0;
  for (; j + 16 <= N; j += 16) {
    __m256i a = Load16U8(Src + j);
    for (int32_t i = 1; i < Taps; ++i) a = _mm256_add_epi16(a, Load16U8(Src + j + size_t(Stride) * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + j), a);
  }
  return j;
}

template <int K>
__attribute__((target("avx512f,avx512bw"))) size_t BoxSumAVX512K(const uint8_t* Src, int32_t Taps, int32_t Stride,
                                                                int16_t* Out, size_t N) {
  if constexpr (K > 0) Taps = K;
  size_t j = 0;
  for (; j + 32 <= N; j += 32) {
    __m512i a = Load32(Src + j);
    for (int32_t i = 1; i < Taps; ++i) a = _mm512_add_epi16(a, Load32(Src + j + size_t(Stride) * i));
    _mm512_storeu_si512(Out + j, a);
  }
  return j;
}

size_t BoxSumAVX2(const uint8_t* Src, int32_t Taps, int32_t Stride, int16_t* Out, size_t N) {
  switch (Taps) {
    case 3: return BoxSumAVX2K<3>(Src, Taps, Stride, Out, N);
    case 5: return BoxSumAVX2K<5>(Src, Taps, Stride, Out, N);
    case 7: return BoxSumAVX2K<7>(Src, Taps, Stride, Out, N);
    case 9: return BoxSumAVX2K<9>(Src, Taps, Stride, Out, N);
    default: return BoxSumAVX2K<0>(Src, Taps, Stride, Out, N);
  }
}

size_t BoxSumAVX512(const uint8_t* Src, int32_t Taps, int32_t Stride, int16_t* Out, size_t N) {
  switch (Taps) {
    case 3: return BoxSumAVX512K<3>(Src, Taps, Stride, Out, N);
    case 5: return BoxSumAVX512K<5>(Src, Taps, Stride, Out, N);
    case 7: return BoxSumAVX512K<7>(Src, Taps, Stride, Out, N);
    case 9: return BoxSumAVX512K<9>(Src, Taps, Stride, Out, N);
    default: return BoxSumAVX512K<0>(Src, Taps, Stride, Out, N);
  }
}

// The running sums and their fixed-point rounding (R.Fixed), eight or sixteen at a time.
__attribute__((target("avx2"), always_inline)) inline __m256i BoxStep8(int32_t* S, const int16_t* In, const int16_t* Out,
                                                                       __m256i Cap, __m256i M, __m256i R, __m128i K) {
  const __m256i in = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In)));
  const __m256i out = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Out)));
  const __m256i s = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S)), _mm256_sub_epi32(in, out));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(S), s);
  return _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_min_epi32(s, Cap), M), R), K);
}

__attribute__((target("avx2"))) size_t BoxStepAVX2(int32_t* S, const int16_t* In, const int16_t* Out, const TIEBoxRound& R,
                                                   uint8_t* Dst, size_t N) {
  const __m256i cap = _mm256_set1_epi32(R.Cap), m = _mm256_set1_epi32(R.M), r = _mm256_set1_epi32(R.R);
  const __m128i k = _mm_cvtsi32_si128(R.Shift);
  size_t j = 0;
  for (; j + 16 <= N; j += 16) {
    const __m256i a = BoxStep8(S + j, In + j, Out + j, cap, m, r, k);
    const __m256i b = BoxStep8(S + j + 8, In + j + 8, Out + j + 8, cap, m, r, k);
    StoreBytes(Dst + j, a, b);
  }
  return j;
}

__attribute__((target("avx512f,avx512bw"))) size_t BoxStepAVX512(int32_t* S, const int16_t* In, const int16_t* Out,
                                                                const TIEBoxRound& R, uint8_t* Dst, size_t N) {
  const __m512i cap = _mm512_set1_epi32(R.Cap), m = _mm512_set1_epi32(R.M), r = _mm512_set1_epi32(R.R);
  const __m128i k = _mm_cvtsi32_si128(R.Shift);
  size_t j = 0;
  for (; j + 16 <= N; j += 16) {
    const __m512i in = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(In + j)));
    const __m512i out = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Out + j)));
    const __m512i s = _mm512_add_epi32(_mm512_loadu_si512(S + j), _mm512_sub_epi32(in, out));
    _mm512_storeu_si512(S + j, s);
    StoreBytes16(Dst + j, _mm512_sra_epi32(_mm512_add_epi32(_mm512_mullo_epi32(_mm512_min_epi32(s, cap), m), r), k));
  }
  return j;
}

#pragma GCC diagnostic pop

__attribute__((target("avx2"), always_inline)) inline __m256i Load16I16(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sobel on 16 columns at a time, from the column sums V = A + 2 O + B and differences D = B - A of the
// row (16-bit, in Scratch): Gx = V[x + 1] - V[x - 1], Gy = D[x - 1] + 2 D[x] + D[x + 1], the same
// integers as the formula's. Gx² + Gy² (at most 2 080 800) comes from pmaddwd, then the float square
// root: a float holds the sum exactly and its correctly rounded root never crosses an integer (the root
// of a non-square lies at least 1 / 2900 from one, far above half a float step there), so the truncated
// root is the Double one's, and Trunc(r / 4) = Trunc(r) shr 2.
__attribute__((target("avx2"))) int32_t SobelRowAVX2(const uint8_t* A, const uint8_t* O, const uint8_t* B,
                                                     uint8_t* Dst, int32_t Width, int16_t* Scratch) {
  int16_t* V = Scratch;
  int16_t* D = Scratch + Width;
  int32_t x = 0;
  for (; x + 16 <= Width; x += 16) {
    const __m256i a = Load16U8(A + x), o = Load16U8(O + x), b = Load16U8(B + x);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(V + x), _mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_slli_epi16(o, 1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(D + x), _mm256_sub_epi16(b, a));
  }
  for (; x < Width; ++x) {
    V[x] = static_cast<int16_t>(A[x] + 2 * O[x] + B[x]);
    D[x] = static_cast<int16_t>(B[x] - A[x]);
  }
  for (x = 1; x + 16 <= Width - 1; x += 16) {
    const __m256i gx = _mm256_sub_epi16(Load16I16(V + x + 1), Load16I16(V + x - 1));
    const __m256i gy = _mm256_add_epi16(_mm256_add_epi16(Load16I16(D + x - 1), Load16I16(D + x + 1)), _mm256_slli_epi16(Load16I16(D + x), 1));
    const __m256i l = _mm256_unpacklo_epi16(gx, gy), h = _mm256_unpackhi_epi16(gx, gy);
    const __m256i ml = _mm256_madd_epi16(l, l), mh = _mm256_madd_epi16(h, h);
    const __m256i rl = _mm256_srli_epi32(_mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(ml))), 2);
    const __m256i rh = _mm256_srli_epi32(_mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(mh))), 2);
    // Per lane the packs restore the column order; packus limits 256 .. 360 to 255.
    const __m256i w = _mm256_packs_epi32(rl, rh);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + x), _mm256_castsi256_si128(bytes));
  }
  return x;
}

__attribute__((target("avx2"), always_inline)) inline __m128i UnsharpRound4(__m128i P, __m128i D, __m256d A) {
  const __m256d u = _mm256_add_pd(_mm256_cvtepi32_pd(P), _mm256_mul_pd(_mm256_cvtepi32_pd(D), A));
  return _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(u, _mm256_set1_pd(-1.0)), _mm256_set1_pd(256.0)));
}

// Sixteen bytes at a time; blocks where no difference passes the threshold are left as they are.
__attribute__((target("avx2"))) size_t UnsharpRowAVX2(uint8_t* P, const uint8_t* B, size_t N, double Amount,
                                                      int32_t Thr2) {
  const __m256d a = _mm256_set1_pd(Amount);
  const __m256i lim = _mm256_set1_epi16(int16_t(Thr2 - 1));
  size_t j = 0;
  for (; j + 16 <= N; j += 16) {
    const __m256i p = Load16U8(P + j), d = _mm256_sub_epi16(p, Load16U8(B + j));
    const __m256i pass = _mm256_cmpgt_epi16(_mm256_slli_epi16(_mm256_abs_epi16(d), 1), lim);
    if (_mm256_testz_si256(pass, pass)) continue;
    const __m256i p0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(p)), p1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(p, 1));
    const __m256i d0 = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(d)), d1 = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(d, 1));
    const __m256i r0 = _mm256_set_m128i(UnsharpRound4(_mm256_extracti128_si256(p0, 1), _mm256_extracti128_si256(d0, 1), a),
                                        UnsharpRound4(_mm256_castsi256_si128(p0), _mm256_castsi256_si128(d0), a));
    const __m256i r1 = _mm256_set_m128i(UnsharpRound4(_mm256_extracti128_si256(p1, 1), _mm256_extracti128_si256(d1, 1), a),
                                        UnsharpRound4(_mm256_castsi256_si128(p1), _mm256_castsi256_si128(d1), a));
    const __m256i r = _mm256_permute4x64_epi64(_mm256_packs_epi32(r0, r1), 0xD8);
    const __m256i v = _mm256_blendv_epi8(p, r, pass);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(P + j), _mm256_castsi256_si128(bytes));
  }
  return j;
}

#endif

void UnsharpRowPlain(uint8_t* P, const uint8_t* B, size_t From, size_t N, double Amount, int32_t Thr2) {
  for (size_t j = From; j < N; ++j) {
    const int32_t p = P[j], d = p - B[j];
    if (2 * std::abs(d) < Thr2) continue;
    const double r = std::nearbyint(p + d * Amount);
    P[j] = static_cast<uint8_t>(r <= 0 ? 0 : (r >= 255 ? 255 : r));
  }
}

void SobelRowPlain(const uint8_t* a, const uint8_t* o, const uint8_t* b, uint8_t* d, int32_t from, int32_t W) {
  for (int32_t x = from; x < W - 1; ++x) {
    const int32_t gx = (a[x + 1] + 2 * o[x + 1] + b[x + 1]) - (a[x - 1] + 2 * o[x - 1] + b[x - 1]);
    const int32_t gy = (b[x - 1] + 2 * b[x] + b[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
    const int32_t v = static_cast<int32_t>(std::sqrt(static_cast<double>(gx * gx + gy * gy)) / 4);
    d[x] = static_cast<uint8_t>(std::min(255, v));
  }
}

}  // namespace

void IESobelRow(const uint8_t* A, const uint8_t* O, const uint8_t* B, uint8_t* Dst, int32_t Width, int16_t* Scratch) {
  int32_t x = 1;
#ifdef IE_TAPS_AVX2
  if (IEHasAVX2()) x = SobelRowAVX2(A, O, B, Dst, Width, Scratch);
#endif
  SobelRowPlain(A, O, B, Dst, x, Width);
}

void IEUnsharpRow(uint8_t* P, const uint8_t* B, size_t N, double Amount, int32_t Thr2) {
  size_t j = 0;
#ifdef IE_TAPS_AVX2
  if (IEHasAVX2()) j = UnsharpRowAVX2(P, B, N, Amount, Thr2);
#endif
  UnsharpRowPlain(P, B, j, N, Amount, Thr2);
}

void IETapsU8(const uint8_t* const* Src, const int16_t* W, int32_t Taps, int32_t* Out, size_t N) {
#ifdef IE_TAPS_AVX2
  if (IEHasAVX512VBMI()) return TapsAVX512(Src, W, Taps, Out, N, 0);
  if (IEHasAVX2()) return TapsAVX2(Src, W, Taps, Out, N, 0);
#endif
  TapsPlain(Src, W, Taps, Out, 0, N, 0);
}

void IETapsU8To16(const uint8_t* const* Src, const int16_t* W, int32_t Taps, int16_t* Out, size_t N, int32_t Bias) {
#ifdef IE_TAPS_AVX2
  if (IEHasAVX512VBMI()) return TapsAVX512(Src, W, Taps, Out, N, -Bias);
  if (IEHasAVX2()) return TapsAVX2(Src, W, Taps, Out, N, -Bias);
#endif
  TapsPlain(Src, W, Taps, Out, 0, N, -Bias);
}

void IETapsI16(const int16_t* const* Src, const int16_t* W, int32_t Taps, int32_t* Out, size_t N, int32_t Init) {
#ifdef IE_TAPS_AVX2
  if (IEHasAVX512VBMI()) return TapsAVX512(Src, W, Taps, Out, N, Init);
  if (IEHasAVX2()) return TapsAVX2(Src, W, Taps, Out, N, Init);
#endif
  TapsPlain(Src, W, Taps, Out, 0, N, Init);
}

void IEBoxSumU8To16(const uint8_t* Src, int32_t Taps, int32_t Stride, int16_t* Out, size_t N) {
  size_t j = 0;
#ifdef IE_TAPS_AVX2
  if (IEHasAVX512VBMI())
    j = BoxSumAVX512(Src, Taps, Stride, Out, N);
  else if (IEHasAVX2())
    j = BoxSumAVX2(Src, Taps, Stride, Out, N);
#endif
  BoxSumPlain(Src, Taps, Stride, Out, j, N);
}

TIEBoxRound IEMakeBoxRound(int32_t Mul, double F, int32_t SMax) {
  TIEBoxRound r;
  r.Mul = Mul;
  r.F = F;
  if (SMax < 1 || !std::isfinite(F)) return r;
  auto g = [&](int32_t S) { return int32_t(ScaleRoundByte(Mul * S, F)); };
  if (!(Mul * F > 0)) {
    // Sums of one sign against a factor of the other: every byte is 0 (the sums are not negative).
    r.Fixed = true;
    return r;
  }
  // The byte is a non-decreasing step function of S; T[v] is where it reaches v (v = 1 .. top).
  const int32_t top = g(SMax);
  std::vector<int32_t> T(size_t(top) + 1, 0);
  for (int32_t v = 1; v <= top; ++v) {
    int32_t lo = T[size_t(v - 1)], hi = SMax;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (g(mid) >= v)
        hi = mid;
      else
        lo = mid + 1;
    }
    T[size_t(v)] = lo;
  }
  const int32_t cap = top == 255 ? T[255] : SMax;
  for (int32_t k = 22; k >= 8; --k) {
    const double mf = std::ldexp(Mul * F, k);
    for (const double md : {std::floor(mf), std::ceil(mf)})
      for (const int64_t add : {int64_t(1) << (k - 1), (int64_t(1) << (k - 1)) - 1}) {
        if (md < 1 || md > INT32_MAX || int64_t(cap) * int64_t(md) + add > INT32_MAX) continue;
        const int64_t m = int64_t(md);
        auto q = [&](int32_t S) { return int32_t((std::min(S, cap) * m + add) >> k); };
        bool same = q(cap) == g(cap);
        for (int32_t v = 1; same && v <= top; ++v) same = q(T[size_t(v)]) >= v && q(T[size_t(v)] - 1) < v;
        if (!same) continue;
        r.Fixed = true;
        r.Cap = cap;
        r.M = int32_t(m);
        r.R = int32_t(add);
        r.Shift = k;
        return r;
      }
  }
  return r;
}

void IEBoxStep(int32_t* S, const int16_t* In, const int16_t* Out, const TIEBoxRound& R, uint8_t* Dst, size_t N) {
  size_t j = 0;
#ifdef IE_TAPS_AVX2
  if (R.Fixed && IEHasAVX512VBMI())
    j = BoxStepAVX512(S, In, Out, R, Dst, N);
  else if (R.Fixed && IEHasAVX2())
    j = BoxStepAVX2(S, In, Out, R, Dst, N);
#endif
  for (size_t i = j; i < N; ++i) S[i] += In[i] - Out[i];
  if (R.Mul == 1) return IEScaleRoundBytes(S + j, R.F, Dst + j, N - j);
  for (; j < N; ++j) Dst[j] = ScaleRoundByte(R.Mul * S[j], R.F);
}

void IEScaleRoundBytes(const int32_t* Acc, double F, uint8_t* Dst, size_t N) {
#ifdef IE_TAPS_AVX2
  if (IEHasAVX512VBMI()) return ScaleRoundAVX512(Acc, F, Dst, N);
  if (IEHasAVX2()) return ScaleRoundAVX2(Acc, F, Dst, N);
#endif
  for (size_t j = 0; j < N; ++j) Dst[j] = ScaleRoundByte(Acc[j], F);
}

void IEAbsDivBytes(const int32_t* Acc, int32_t D, uint8_t* Dst, size_t N) {
#ifdef IE_TAPS_AVX2
  if (IEHasAVX2() && D >= 1 && D <= 65536) return AbsDivAVX2(Acc, D, Dst, N);
#endif
  for (size_t j = 0; j < N; ++j) Dst[j] = AbsDivByte(Acc[j], D);
}

}  // namespace ieinternal
