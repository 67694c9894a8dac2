// Separable Gaussian blur with integer taps.
#include "imaging/proc/filters/iegblur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/resample/ieresample_internal.h"
#include "imaging/util/iesimd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace ieinternal;

void _IEMakeGaussKernel(TIEGaussKernel& Kernel, double Radius) {
  if (!(Radius > 0) || !std::isfinite(Radius)) {
    // No blur: one tap of the whole weight.
    Kernel = TIEGaussKernel{};
    Kernel.RealWeights[100] = 1.0;
    Kernel.IntWeights[100] = 65536;
    Kernel.Size = 1;
    return;
  }
  double sum = 0;
  for (int32_t i = -100; i <= 100; ++i) {
    const double a = i / Radius;
    Kernel.RealWeights[i + 100] = std::exp(-a * a / 2.0);
    sum += Kernel.RealWeights[i + 100];
  }
  for (int32_t i = 0; i < 201; ++i) Kernel.IntWeights[i] = Round(Kernel.RealWeights[i] * 65536.0 / sum);
  Kernel.Size = 100;
  while (Kernel.Size > 1 && Kernel.Int(Kernel.Size) == 0 && Kernel.Int(-Kernel.Size) == 0) --Kernel.Size;
}

namespace {

// Lines are held as 16-bit samples (values 0 .. 255), so the taps load them without widening, and the
// sum for sample j is ((w[0] × L(0)[j] + Σ_{k = 1 .. S} w[k] × (L(-k)[j] + L(k)[j])) + 32768) shr 16,
// limited to 255, for a symmetric kernel; L(k) is the line k taps from the centre. The taps of equal
// weight are added first, which gives the same unsigned integers as summing each tap.

// The row pass's lines: one padded line whose taps lie C samples apart.
template <int C>
struct TPadLines {
  const uint16_t* Centre;
  const uint16_t* operator()(int32_t k) const { return Centre + ptrdiff_t(k) * C; }
};

// The column pass's lines: Centre[k] is the line of the row k rows below the centre one (above for
// k < 0); Shifted(o) is the centre o rows lower.
struct TRingLines {
  const uint16_t* const* Centre;
  const uint16_t* operator()(int32_t k) const { return Centre[k]; }
  TRingLines Shifted(int32_t o) const { return TRingLines{Centre + o}; }
};

template <typename O, typename L>
void SymTapsScalar(L line, const uint32_t* w, int32_t S, O* Dst, size_t n) {
  for (size_t j = 0; j < n; ++j) {
    uint32_t acc = w[0] * line(0)[j] + 32768u;
    for (int32_t k = 1; k <= S; ++k) acc += w[k] * (uint32_t(line(-k)[j]) + line(k)[j]);
    acc >>= 16;
    Dst[j] = static_cast<O>(acc > 255 ? 255 : acc);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define IE_GBLUR_AVX2 1

__attribute__((target("avx2"), always_inline)) inline __m256i LoadLine16(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen samples with pmaddwd: two taps per multiply, as pairs of 16-bit sums (at most 510) times
// 16-bit weights, so the 32-bit sums are those of the plain loop. The centre is taken as a pair of
// itself with its weight split in two halves. Pairs[0] is the centre's pair, Pairs[(k + 1) / 2] that of
// taps k and k + 1 (k odd; 0 beyond S).
template <typename O, typename L>
__attribute__((target("avx2"), always_inline)) inline void SymStep(L line, const int32_t* Pairs, int32_t S, O* Dst,
                                                                   size_t j) {
  const __m256i c = LoadLine16(line(0) + j), w0 = _mm256_set1_epi32(Pairs[0]), half = _mm256_set1_epi32(32768);
  __m256i lo = _mm256_add_epi32(half, _mm256_madd_epi16(_mm256_unpacklo_epi16(c, c), w0));
  __m256i hi = _mm256_add_epi32(half, _mm256_madd_epi16(_mm256_unpackhi_epi16(c, c), w0));
  int32_t k = 1;
  for (; k < S; k += 2) {
    const __m256i a = _mm256_add_epi16(LoadLine16(line(-k) + j), LoadLine16(line(k) + j));
    const __m256i b = _mm256_add_epi16(LoadLine16(line(-k - 1) + j), LoadLine16(line(k + 1) + j));
    const __m256i wk = _mm256_set1_epi32(Pairs[(k + 1) / 2]);
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wk));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wk));
  }
  if (k == S) {
    const __m256i a = _mm256_add_epi16(LoadLine16(line(-k) + j), LoadLine16(line(k) + j)), z = _mm256_setzero_si256();
    const __m256i wk = _mm256_set1_epi32(Pairs[(k + 1) / 2]);
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, z), wk));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, z), wk));
  }
  // The unpacks took samples 0-3 and 8-11 into lo, 4-7 and 12-15 into hi; packing per lane restores
  // the order.
  const __m256i v = _mm256_packus_epi32(_mm256_srli_epi32(lo, 16), _mm256_srli_epi32(hi, 16));
  if constexpr (sizeof(O) == 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + j), _mm256_min_epu16(v, _mm256_set1_epi16(255)));
  } else {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + j), _mm256_castsi256_si128(bytes));
  }
}

// N >= 16. A tail shorter than a step is done as the last 16 samples again: the outputs never feed the
// inputs, so the overlap writes the same values twice.
template <typename O, typename L>
__attribute__((target("avx2"))) void SymTapsAVX2(L line, const int32_t* Pairs, int32_t S, O* Dst, size_t n) {
  size_t j = 0;
  for (; j + 16 <= n; j += 16) SymStep(line, Pairs, S, Dst, j);
  if (j < n) SymStep(line, Pairs, S, Dst, n - 16);
}

// G rows of the column pass at once, as SymRows512 below.
template <int G>
__attribute__((target("avx2"))) void SymRowsAVX2(TRingLines line, const int32_t* Pairs, int32_t S, uint8_t* const* Dst,
                                                 size_t n) {
  size_t j = 0;
  for (; j + 16 <= n; j += 16)
    for (int o = 0; o < G; ++o) SymStep(line.Shifted(o), Pairs, S, Dst[o], j);
  if (j < n)
    for (int o = 0; o < G; ++o) SymStep(line.Shifted(o), Pairs, S, Dst[o], n - 16);
}

#define IE_GBLUR_AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni")))

IE_GBLUR_AVX512 __attribute__((always_inline)) inline __m512i LoadLine32(const uint16_t* p) { return _mm512_loadu_si512(p); }

// The same sums over 32 V samples, each pmaddwd and its addition fused into one vpdpwssd. SS > 0 builds
// the size in (S = SS), so the taps unroll into straight code; V > 1 reads each line's address once
// for V vectors of it.
template <int SS, int V = 1, typename O, typename L>
IE_GBLUR_AVX512 __attribute__((always_inline)) inline void SymStep512(L line, const int32_t* Pairs, int32_t Size, O* Dst,
                                                                      size_t j) {
  const int32_t S = SS > 0 ? SS : Size;
  const __m512i w0 = _mm512_set1_epi32(Pairs[0]), half = _mm512_set1_epi32(32768);
  __m512i lo[V], hi[V];
  const uint16_t* const c = line(0) + j;
  for (int v = 0; v < V; ++v) {
    const __m512i x = LoadLine32(c + 32 * v);
    lo[v] = _mm512_dpwssd_epi32(half, _mm512_unpacklo_epi16(x, x), w0);
    hi[v] = _mm512_dpwssd_epi32(half, _mm512_unpackhi_epi16(x, x), w0);
  }
  int32_t k = 1;
#pragma GCC unroll 16
  for (; k < S; k += 2) {
    const uint16_t *l0 = line(-k) + j, *h0 = line(k) + j, *l1 = line(-k - 1) + j, *h1 = line(k + 1) + j;
    const __m512i wk = _mm512_set1_epi32(Pairs[(k + 1) / 2]);
    for (int v = 0; v < V; ++v) {
      const __m512i a = _mm512_add_epi16(LoadLine32(l0 + 32 * v), LoadLine32(h0 + 32 * v));
      const __m512i b = _mm512_add_epi16(LoadLine32(l1 + 32 * v), LoadLine32(h1 + 32 * v));
      lo[v] = _mm512_dpwssd_epi32(lo[v], _mm512_unpacklo_epi16(a, b), wk);
      hi[v] = _mm512_dpwssd_epi32(hi[v], _mm512_unpackhi_epi16(a, b), wk);
    }
  }
  if (k == S) {
    const uint16_t *l0 = line(-k) + j, *h0 = line(k) + j;
    const __m512i wk = _mm512_set1_epi32(Pairs[(k + 1) / 2]), z = _mm512_setzero_si512();
    for (int v = 0; v < V; ++v) {
      const __m512i a = _mm512_add_epi16(LoadLine32(l0 + 32 * v), LoadLine32(h0 + 32 * v));
      lo[v] = _mm512_dpwssd_epi32(lo[v], _mm512_unpacklo_epi16(a, z), wk);
      hi[v] = _mm512_dpwssd_epi32(hi[v], _mm512_unpackhi_epi16(a, z), wk);
    }
  }
  // Per 128-bit lane as in SymStep: the packing restores the order. (The zero-masked forms compute the
  // same as the plain ones, without the unset operand GCC warns about.)
  for (int v = 0; v < V; ++v) {
    const __m512i r = _mm512_packus_epi32(_mm512_maskz_srli_epi32(0xFFFF, lo[v], 16), _mm512_maskz_srli_epi32(0xFFFF, hi[v], 16));
    if constexpr (sizeof(O) == 2)
      _mm512_storeu_si512(Dst + j + 32 * v, _mm512_min_epu16(r, _mm512_set1_epi16(255)));
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + j + 32 * v), _mm512_maskz_cvtusepi16_epi8(0xFFFFFFFFu, r));
  }
}

// N >= 32, the tail as in SymTapsAVX2.
template <int SS, typename O, typename L>
IE_GBLUR_AVX512 void SymTaps512(L line, const int32_t* Pairs, int32_t S, O* Dst, size_t n) {
  size_t j = 0;
  for (; j + 32 <= n; j += 32) SymStep512<SS>(line, Pairs, S, Dst, j);
  if (j < n) SymStep512<SS>(line, Pairs, S, Dst, n - 32);
}

// G rows of the column pass at once, step by step: the rows share all but G of their lines, so the
// second-level cache delivers each line once for the G of them and the other rows find it in the first.
template <int G, int SS>
IE_GBLUR_AVX512 void SymRows512(TRingLines line, const int32_t* Pairs, int32_t S, uint8_t* const* Dst, size_t n) {
  size_t j = 0;
  for (; j + 64 <= n; j += 64)
    for (int o = 0; o < G; ++o) SymStep512<SS, 2>(line.Shifted(o), Pairs, S, Dst[o], j);
  for (; j + 32 <= n; j += 32)
    for (int o = 0; o < G; ++o) SymStep512<SS>(line.Shifted(o), Pairs, S, Dst[o], j);
  if (j < n)
    for (int o = 0; o < G; ++o) SymStep512<SS>(line.Shifted(o), Pairs, S, Dst[o], n - 32);
}

// Kernels with the size built in, for sizes 1 .. kBuiltSizes (entry 0: any size).
constexpr int32_t kBuiltSizes = 16;
using TRows512 = void (*)(TRingLines, const int32_t*, int32_t, uint8_t* const*, size_t);

template <int G, size_t... I>
constexpr std::array<TRows512, sizeof...(I)> RowKernels512(std::index_sequence<I...>) {
  return {&SymRows512<G, int(I)>...};
}

inline bool HasVNNI512() {
  static const bool has = __builtin_cpu_supports("avx512vnni");
  return has && IEHasAVX512VBMI();
}

// The row pass straight from the picture's bytes, with byte permutes (VBMI) and vpdpbusd: each weight w
// is split as 256 h + l with l in -128 .. 127, so sample j's sum is 256 Σ h x + Σ l x, the same integer
// as the 16-bit taps give. Lane i of a step holds, gathered by one permute, the bytes of four taps
// t .. t + 3 of sample j + i, which vpdpbusd multiplies and adds at once; one 64-byte window of the line
// serves QW such quads of taps.
#define IE_GBLUR_VBMI __attribute__((target("avx512f,avx512bw,avx512vnni,avx512vbmi")))

template <int C>
constexpr int kQuadsPerWindow = C == 1 ? 8 : 4;

// Permute indices of quad q of a window: byte 4 i + u of lane i is tap u of sample i.
template <int C>
constexpr std::array<uint8_t, 64 * kQuadsPerWindow<C>> QuadIndex() {
  std::array<uint8_t, 64 * kQuadsPerWindow<C>> r{};
  for (int q = 0; q < kQuadsPerWindow<C>; ++q)
    for (int i = 0; i < 16; ++i)
      for (int u = 0; u < 4; ++u) r[size_t(64 * q + 4 * i + u)] = uint8_t(i + u * C + 4 * q * C);
  return r;
}

template <int C>
alignas(64) constexpr std::array<uint8_t, 64 * kQuadsPerWindow<C>> kQuadIndex = QuadIndex<C>();

// Sixteen V samples from j; H and L hold the quads' high and low weight bytes.
template <int C, int SS, int V = 1>
IE_GBLUR_VBMI __attribute__((always_inline)) inline void BytesStep512(const uint8_t* Pad, const __m512i* Index,
                                                                      const int32_t* H, const int32_t* L,
                                                                      int32_t Quads, uint16_t* Dst, size_t j) {
  constexpr int QW = kQuadsPerWindow<C>;
  const int32_t quads = SS > 0 ? (2 * SS + 4) / 4 : Quads;
  __m512i hi[V], lo[V];
  for (int v = 0; v < V; ++v) {
    hi[v] = _mm512_setzero_si512();
    lo[v] = _mm512_set1_epi32(32768);
  }
#pragma GCC unroll 16
  for (int32_t m0 = 0; m0 < quads; m0 += QW) {
    __m512i win[V];
    for (int v = 0; v < V; ++v) win[v] = _mm512_loadu_si512(Pad + j + size_t(16 * v + 4 * m0 * C));
#pragma GCC unroll 8
    for (int32_t q = 0; q < QW; ++q) {
      if (m0 + q >= quads) break;
      const __m512i wh = _mm512_set1_epi32(H[m0 + q]), wl = _mm512_set1_epi32(L[m0 + q]);
      for (int v = 0; v < V; ++v) {
        const __m512i x = _mm512_maskz_permutexvar_epi8(~0ULL, Index[q], win[v]);
        hi[v] = _mm512_dpbusd_epi32(hi[v], x, wh);
        lo[v] = _mm512_dpbusd_epi32(lo[v], x, wl);
      }
    }
  }
  // The sum is at least 0 and the shifted sum at most 256 or so: limited to 255, it fits 16 bits. (The
  // zero-masked forms, as in SymStep512.)
  for (int v = 0; v < V; ++v) {
    const __m512i sum = _mm512_add_epi32(_mm512_maskz_slli_epi32(0xFFFF, hi[v], 8), lo[v]);
    const __m512i r = _mm512_maskz_min_epu32(0xFFFF, _mm512_maskz_srli_epi32(0xFFFF, sum, 16), _mm512_set1_epi32(255));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + j + 16 * v), _mm512_maskz_cvtepi32_epi16(0xFFFF, r));
  }
}

// N >= 16, the tail as in SymTapsAVX2.
template <int C, int SS>
IE_GBLUR_VBMI void RowBytes512(const uint8_t* Pad, const int32_t* H, const int32_t* L, int32_t Quads, uint16_t* Dst,
                               size_t n) {
  __m512i index[kQuadsPerWindow<C>];
  for (int q = 0; q < kQuadsPerWindow<C>; ++q) index[q] = _mm512_load_si512(kQuadIndex<C>.data() + 64 * q);
  size_t j = 0;
  for (; j + 32 <= n; j += 32) BytesStep512<C, SS, 2>(Pad, index, H, L, Quads, Dst, j);
  for (; j + 16 <= n; j += 16) BytesStep512<C, SS>(Pad, index, H, L, Quads, Dst, j);
  if (j < n) BytesStep512<C, SS>(Pad, index, H, L, Quads, Dst, n - 16);
}

template <int C>
using TBytes512 = void (*)(const uint8_t*, const int32_t*, const int32_t*, int32_t, uint16_t*, size_t);
template <int C, size_t... I>
constexpr std::array<TBytes512<C>, sizeof...(I)> BytesKernels512(std::index_sequence<I...>) {
  return {&RowBytes512<C, int(I)>...};
}
#endif

// The kernel's taps 0 .. Size as the line sums use them.
class TSymTaps {
 public:
  // Rows the column pass computes at once.
  static constexpr int32_t kRowsAtOnce = 8;

  explicit TSymTaps(const TIEGaussKernel& k) : fS(std::clamp<int32_t>(k.Size, 0, 100)) {
    for (int32_t i = 0; i <= fS; ++i) fW[i] = static_cast<uint32_t>(k.Int(i));
#ifdef IE_GBLUR_AVX2
    fVector = IEHasAVX2() && fW[0] <= 65534;
    for (int32_t i = 1; fVector && i <= fS; ++i) fVector = fW[i] <= 32767;
    fVector512 = fVector && HasVNNI512();
    fBuilt = fS <= kBuiltSizes ? fS : 0;
    fPairs[0] = int32_t(((fW[0] / 2) << 16) | (fW[0] - fW[0] / 2));
    for (int32_t i = 1; i <= fS; i += 2) fPairs[(i + 1) / 2] = int32_t(((i < fS ? fW[i + 1] : 0u) << 16) | fW[i]);
    fBytes = fVector512;
    for (int32_t i = 0; fBytes && i <= fS; ++i) fBytes = fW[i] <= 32639;  // high byte at most 127
    fQuads = (2 * fS + 4) / 4;
    for (int32_t m = 0; fBytes && m < fQuads; ++m) {
      uint32_t h = 0, l = 0;
      for (int32_t u = 0; u < 4; ++u) {
        const int32_t t = 4 * m + u - fS;
        const uint32_t w = t <= fS ? fW[std::abs(t)] : 0u, wh = (w + 128) >> 8;
        h |= wh << (8 * u);
        l |= (uint32_t(w - 256 * wh) & 0xFFu) << (8 * u);
      }
      fQuadH[m] = int32_t(h);
      fQuadL[m] = int32_t(l);
    }
#endif
  }
  int32_t Size() const { return fS; }

  // True when RunBytes may be used for lines of N samples.
  bool BytePass(size_t N) const {
#ifdef IE_GBLUR_AVX2
    return fBytes && N >= 16;
#else
    (void)N;
    return false;
#endif
  }
  // Dst[j] for j < N straight from bytes, when BytePass(N): Pad[j + (k + Size) C] is tap k of sample j,
  // and Pad holds 64 readable bytes beyond the last tap of the last sample.
  template <int C>
  void RunBytes(const uint8_t* Pad, uint16_t* Dst, size_t N) const {
#ifdef IE_GBLUR_AVX2
    static constexpr auto kernels = BytesKernels512<C>(std::make_index_sequence<kBuiltSizes + 1>());
    kernels[size_t(fBuilt)](Pad, fQuadH, fQuadL, fQuads, Dst, N);
#else
    (void)Pad, (void)Dst, (void)N;
#endif
  }

  // Dst[j] for j < N from one padded line of pixels of C samples: Centre[j + k C] is tap k of sample j.
  template <int C, typename O>
  void RunLine(const uint16_t* Centre, O* Dst, size_t N) const {
    const TPadLines<C> line{Centre};
#ifdef IE_GBLUR_AVX2
    // (The blur's strips take RunBytes unless a weight exceeds 32639 or a line is short.)
    if (fVector512 && N >= 32) return SymTaps512<0>(line, fPairs, fS, Dst, N);
    if (fVector && N >= 16) return SymTapsAVX2(line, fPairs, fS, Dst, N);
#endif
    SymTapsScalar(line, fW, fS, Dst, N);
  }

  // Dst[o][j] for o < G (1 .. kRowsAtOnce) and j < N, row o from the lines Lines[o .. o + 2 Size].
  void RunRows(const uint16_t* const* Lines, int32_t G, uint8_t* const* Dst, size_t N) const {
    const TRingLines line{Lines + fS};
#ifdef IE_GBLUR_AVX2
    if (fVector512 && N >= 32) {
      static constexpr auto kernels = RowKernels512<kRowsAtOnce>(std::make_index_sequence<kBuiltSizes + 1>());
      if (G == kRowsAtOnce) return kernels[size_t(fBuilt)](line, fPairs, fS, Dst, N);
      for (int32_t o = 0; o < G; ++o) SymRows512<1, 0>(line.Shifted(o), fPairs, fS, Dst + o, N);
      return;
    }
#endif
#ifdef IE_GBLUR_AVX2
    if (fVector && N >= 16) {
      if (G == kRowsAtOnce) return SymRowsAVX2<kRowsAtOnce>(line, fPairs, fS, Dst, N);
      for (int32_t o = 0; o < G; ++o) SymRowsAVX2<1>(line.Shifted(o), fPairs, fS, Dst + o, N);
      return;
    }
#endif
    for (int32_t o = 0; o < G; ++o) SymTapsScalar(line.Shifted(o), fW, fS, Dst[o], N);
  }

 private:
  int32_t fS;
  uint32_t fW[101] = {};
#ifdef IE_GBLUR_AVX2
  bool fVector = false, fVector512 = false;
  int32_t fPairs[52] = {};
  int32_t fBuilt = 0;
  bool fBytes = false;
  int32_t fQuads = 0, fQuadH[51] = {}, fQuadL[51] = {};
#endif
};

// Widens Count pixels of C bytes into 16-bit samples.
inline void Widen(const uint8_t* Src, uint16_t* Dst, size_t Bytes) {
  for (size_t i = 0; i < Bytes; ++i) Dst[i] = Src[i];
}

// Copies Bytes bytes while the same span of Next (the row the following line reads) is brought into the
// cache: the strips read a piece of each row, too short for the processor to see the stream coming.
inline void CopyAhead(const uint8_t* Src, uint8_t* Dst, size_t Bytes, const uint8_t* Next) {
  size_t i = 0;
  for (; i + 64 <= Bytes; i += 64) {
    __builtin_prefetch(Next + i);
    std::memcpy(Dst + i, Src + i, 64);
  }
  if (i < Bytes) {
    __builtin_prefetch(Next + i);
    std::memcpy(Dst + i, Src + i, Bytes - i);
  }
}

// Line blur of Count pixels of C bytes each. The line is first widened with Size copies of its end
// pixels on each side, so the taps need no test; the taps then run over the interleaved samples.
void BlurLine(const TIEGaussKernel& k, int C, const uint8_t* Src, uint8_t* Dst, int32_t Count) {
  if (Count <= 0) return;
  const TSymTaps taps(k);
  const size_t c = size_t(C), S = size_t(taps.Size()), bytes = size_t(Count) * c;
  std::vector<uint16_t> pad(bytes + 2 * S * c);
  for (size_t i = 0; i < S; ++i) {
    Widen(Src, pad.data() + i * c, c);
    Widen(Src + bytes - c, pad.data() + (S + size_t(Count) + i) * c, c);
  }
  Widen(Src, pad.data() + S * c, bytes);
  if (C == 1)
    taps.RunLine<1>(pad.data() + S, Dst, bytes);
  else
    taps.RunLine<3>(pad.data() + S * 3, Dst, bytes);
}

}  // namespace

void _IEBlurRow24Bit(const TIEGaussKernel& Kernel, const TRGB* Src, TRGB* Dst, int32_t Count) {
  if (!Src || !Dst) return;
  static_assert(sizeof(TRGB) == 3);
  BlurLine(Kernel, 3, reinterpret_cast<const uint8_t*>(Src), reinterpret_cast<uint8_t*>(Dst), Count);
}

void _IEBlurRow8Bit(const TIEGaussKernel& Kernel, const uint8_t* Src, uint8_t* Dst, int32_t Count) {
  if (!Src || !Dst) return;
  BlurLine(Kernel, 1, Src, Dst, Count);
}

namespace {

// Bytes of 2 Size + 1 row-blurred lines a band keeps for its column sums, which the column taps read each
// sample 2 Size + 1 times from: about a fifth of a second-level cache, which the ring's further lines,
// the picture rows, the padded line and the output pass through too. (A whole megabyte spilled: radius
// 10 took a quarter longer on one worker and on eight; 320 KB ran 5-10 % slower than 192 once the
// column pass summed eight rows at a time. Narrower strips, for the first-level cache, were slower: each
// strip row pays its own set-up and the rows' pieces get too short for the processor's prefetching.)
constexpr size_t kRingBytes = 192 * 1024;

}  // namespace

std::atomic<size_t> ieinternal::IEGBlurRingBytes{kRingBytes};

namespace {

// An area of n x m pixels whose edges act as the line ends (rows at the area's first column), and the
// rectangle of it whose blurred pixels are wanted (x2, y2 exclusive).
struct TBlurArea {
  std::vector<uint8_t*> Rows;
  int32_t n = 0, m = 0;
  int32_t ox1 = 0, oy1 = 0, ox2 = 0, oy2 = 0;
};

// Progress of the row-then-column sequence: event i of Events has the value Value(i).
struct TBlurProgress {
  TIEProgressReporter Rep;
  int64_t Events = 0;
  std::function<int32_t(int64_t)> Value;
};

// The rows of each band that its neighbours read beyond their own edges (its first and last Reach rows),
// as they were: every band copies its own in a pass of their own before the blur's bands start, so the
// copies run in parallel instead of on the caller's thread.
class TBlurEdgeRows {
 public:
  TBlurEdgeRows(const TBlurArea& a, int32_t Rows, int Workers, int32_t Reach, size_t RowBytes) : fBytes(RowBytes) {
    if (Workers <= 1 || Rows <= 1 || Reach <= 0) return;
    const size_t perBand = size_t(std::min(Rows, 2 * Reach));
    // The index and the copies in one scratch block, which a call repeated finds still mapped.
    size_t bytes = 0;
    if (__builtin_mul_overflow(size_t(std::min(Workers, Rows)) * perBand, RowBytes, &bytes) ||
        __builtin_add_overflow(bytes, size_t(Rows) * sizeof(int64_t), &bytes))
      throw std::bad_alloc();
    fBlock.Reset(bytes);
    auto* at = reinterpret_cast<int64_t*>(fBlock.Data());
    uint8_t* rows = fBlock.Data() + size_t(Rows) * sizeof(int64_t);
    std::fill_n(at, Rows, int64_t(-1));
    fAt = at;
    fRows = rows;
    fCount = Rows;
    IEParallelBands(Rows, Workers, [&](int32_t first, int32_t count, int band) {
      int64_t next = int64_t(band) * int64_t(perBand);
      for (int32_t r = first; r < first + count; ++r) {
        if ((first > 0 && r < first + Reach) || (first + count < Rows && r >= first + count - Reach)) {
          at[r] = next;
          std::memcpy(rows + size_t(next) * RowBytes, a.Rows[size_t(a.oy1 + r)], RowBytes);
          ++next;
        }
      }
    });
  }
  // The copy of output row r, or nullptr when no neighbour reads it.
  const uint8_t* Row(int32_t r) const {
    if (r < 0 || r >= fCount || fAt[r] < 0) return nullptr;
    return fRows + size_t(fAt[r]) * fBytes;
  }

 private:
  size_t fBytes;
  int32_t fCount = 0;
  const int64_t* fAt = nullptr;
  const uint8_t* fRows = nullptr;
  TIEScratchBlock fBlock;
};

// Rows, then columns, in one pass over the rows. The wanted rectangle is cut into bands of rows (one per
// worker) and each band into strips of columns; a strip keeps the last 2 Size + 1 row-blurred lines of
// its columns in a ring (and G - 1 more) and sums them, weighted, as whole lines into G output rows at
// once, so the ring stays in the cache and each of its lines is fetched once for G rows. Output replaces
// the picture's bytes in place (or goes to Sink), so what a later read needs is kept first: the rows
// another band reads beyond its own edges are copied before any band writes, and a strip hands the last
// Size pixels of each line it read, as they were, to the next strip as its left margin. With one worker
// the progress is the row-then-column sequence, spread over the work as it finishes; with several it is
// the share of the work done.
template <int C>
void BlurArea(const TBlurArea& a, const TIEGaussKernel& k, int workers, const TIEBlurSink* sink, TBlurProgress& prog) {
  const TSymTaps taps(k);
  constexpr int32_t G = TSymTaps::kRowsAtOnce;
  // The ring holds the lines of G output rows.
  const int32_t S = taps.Size(), R = 2 * S + G;
  const int32_t outRows = a.oy2 - a.oy1, outCols = a.ox2 - a.ox1;
  if (outRows <= 0 || outCols <= 0) return;
  const size_t rowBytes = size_t(a.n) * C;
  // Strip width: a multiple of 32 pixels (whole vector steps), at least Size (the next strip's margin
  // lies within it).
  const size_t ringBytes = IEGBlurRingBytes.load(std::memory_order_relaxed);
  int32_t X = std::max<int32_t>(32, int32_t(std::min<size_t>(ringBytes, kRingBytes) / (size_t(2 * S + 1) * C * 2)) / 32 * 32);
  X = std::min(std::max(X, S), outCols);
  const int32_t strips = (outCols + X - 1) / X;
  TIEProgressReporter& rep = prog.Rep;
  const bool lineProgress = workers <= 1 && rep.Active();
  const TBlurEdgeRows edges(a, outRows, workers, S, rowBytes);
  const int64_t units = int64_t(outRows) * strips;
  int64_t sent = 0;
  TIEBandProgress bands(units, [&](int32_t p) { rep.Always(p); });
  const size_t stripBytes = size_t(X) * C, margin = size_t(S) * C;
  // Ring lines an odd number of cache lines apart, so that the lines the column taps read at one offset
  // fall in different cache sets (strips whose lines were a multiple of 2 KiB ran at half speed).
  const size_t cacheLines = (stripBytes + 31) / 32, slot = (cacheLines | 1) * 32;
  // The strip's line as bytes with its margins (and 64 more for the byte taps' last window), and widened
  // for the 16-bit taps when a strip is too narrow for the byte taps: the last strip may be when the full
  // ones are not.
  const size_t lastBytes = size_t(outCols - (strips - 1) * X) * C;
  const bool widens = !taps.BytePass(stripBytes) || !taps.BytePass(lastBytes);
  // Every band's scratch is had before any band rewrites a row (IEBandScratch).
  struct TScratch {
    std::pmr::memory_resource* pool;
    std::pmr::vector<uint8_t> pad{pool}, left{pool}, out{pool};
    std::pmr::vector<uint16_t> wide{pool}, ring{pool};
    std::pmr::vector<const uint16_t*> lines{pool};
  };
  const auto sizeScratch = [&](TScratch& b, int32_t count, bool Touch) {
    IEBandScratch(b.pad, stripBytes + 2 * margin + 64, Touch);
    IEBandScratch(b.wide, widens ? stripBytes + 2 * margin : 0, Touch);
    IEBandScratch(b.ring, size_t(R) * slot + 32, Touch);
    IEBandScratch(b.left, size_t(count + 2 * S) * margin, Touch);
    IEBandScratch(b.out, sink ? G * stripBytes : 0, Touch);
    IEBandScratch(b.lines, static_cast<size_t>(R), Touch);
  };
  const int bandCount = IEBandCount(outRows, workers);
  TIEBandScratch memory(bandCount);
  std::vector<TScratch> scratch;
  scratch.reserve(size_t(bandCount));
  for (int b = 0; b < bandCount; ++b)
    sizeScratch(scratch.emplace_back(TScratch{memory.Pool(b)}), IEBandSpan(outRows, workers, b).second, false);
  memory.Reserve();

  IEParallelBands(
      outRows, workers,
      [&](int32_t first, int32_t count, int band) {
        const int32_t b0 = a.oy1 + first, b1 = b0 + count;
        TScratch& own = scratch[size_t(band)];
        sizeScratch(own, count, true);
        auto& pad = own.pad;
        auto& wide = own.wide;
        // Lines on cache-line boundaries: the column taps' loads then never straddle two lines.
        uint16_t* const ring = own.ring.data() + (64 - reinterpret_cast<uintptr_t>(own.ring.data()) % 64) % 64 / 2;
        auto& left = own.left;
        auto& out = own.out;
        auto& lines = own.lines;
        const auto slotIndex = [R](int32_t yy) { return ((yy % R) + R) % R; };
        // Area row ys as it was: rows of other bands come from their copies.
        const auto source = [&](int32_t ys) -> const uint8_t* {
          if ((ys < b0 || ys >= b1) && ys >= a.oy1 && ys < a.oy2)
            if (const uint8_t* e = edges.Row(ys - a.oy1)) return e;
          return a.Rows[size_t(ys)];
        };
        for (int32_t s = 0; s < strips; ++s) {
          const int32_t xs = a.ox1 + s * X, xe = std::min(a.ox2, xs + X);
          const size_t wb = size_t(xe - xs) * C;
          const bool hasLeft = s > 0, passLeft = s + 1 < strips;
          int32_t lastSource = -1;
          // Line yy of the row-blurred strip into its ring slot; beyond the area the end rows and
          // columns repeat.
          const auto rowBlur = [&](int32_t yy) {
            const int32_t ys = std::clamp(yy, 0, a.m - 1);
            uint8_t* l = left.data() + size_t(yy - (b0 - S)) * margin;
            uint16_t* d = ring + size_t(slotIndex(yy)) * slot;
            if (ys == lastSource) {
              // The end row again (it may have been rewritten since): the line before, and its margin.
              std::memmove(d, ring + size_t(slotIndex(yy - 1)) * slot, wb * 2);
              if (passLeft) std::copy_n(l - margin, margin, l);
              return;
            }
            lastSource = ys;
            const uint8_t* src = source(ys);
            uint8_t* p = pad.data();
            if (hasLeft) {
              std::copy_n(l, margin, p);
            } else {
              for (int32_t x = xs - S; x < xs; ++x) std::memcpy(p + size_t(x - xs + S) * C, src + size_t(std::max(x, 0)) * C, C);
            }
            const int32_t end = std::min(xe + S, a.n);
            CopyAhead(src + size_t(xs) * C, p + margin, size_t(end - xs) * C, source(std::min(ys + 1, a.m - 1)) + size_t(xs) * C);
            for (int32_t x = end; x < xe + S; ++x) std::memcpy(p + size_t(x - xs + S) * C, src + rowBytes - C, C);
            if (passLeft) std::copy_n(p + wb, margin, l);
            if (taps.BytePass(wb)) {
              taps.RunBytes<C>(p, d, wb);
            } else {
              Widen(p, wide.data(), wb + 2 * margin);
              taps.RunLine<C>(wide.data() + margin, d, wb);
            }
          };
          for (int32_t yy = b0 - S; yy < b0 + S; ++yy) rowBlur(yy);
          for (int32_t y = b0; y < b1; y += G) {
            // Rows y .. y + g - 1 are written only after every line they feed has been read.
            const int32_t g = std::min(G, b1 - y);
            for (int32_t t = 0; t < g; ++t) rowBlur(y + S + t);
            int32_t i = slotIndex(y - S);
            for (int32_t t = 0; t < 2 * S + g; ++t, ++i) {
              if (i == R) i = 0;
              lines[size_t(t)] = ring + size_t(i) * slot;
            }
            uint8_t* dst[G];
            for (int32_t o = 0; o < g; ++o) dst[o] = sink ? out.data() + size_t(o) * stripBytes : a.Rows[size_t(y + o)] + size_t(xs) * C;
            taps.RunRows(lines.data(), g, dst, wb);
            for (int32_t o = 0; o < g; ++o) {
              if (sink) (*sink)(a.Rows[size_t(y + o)] + size_t(xs) * C, dst[o], wb);
              if (lineProgress) {
                const int64_t done = int64_t(s) * outRows + (y + o - b0 + 1);
                const int64_t upTo = done * prog.Events / units;
                for (; sent < upTo; ++sent) rep.Always(prog.Value(sent));
              } else if (rep.Active()) {
                bands.Add(1);
              }
            }
          }
        }
      },
      rep.Active() && !lineProgress ? std::function<void()>([&] { bands.Report(); }) : nullptr);
}

// Row addresses are taken once: only buffers whose rows stay put are blurred in place,
// the others through a copy in memory.
template <typename F>
void OnStableRows(TIEBitmap* bitmap, F&& f) {
  if (bitmap->Location() != ieFile) {
    f(bitmap);
    return;
  }
  TIEBitmap copy;
  copy.Assign(bitmap);
  copy.SetLocation(ieMemory);
  f(&copy);
  for (int32_t y = 0; y < bitmap->Height(); ++y)
    std::copy_n(static_cast<uint8_t*>(copy.GetScanLine(y)), copy.GetRowLen(), static_cast<uint8_t*>(bitmap->GetScanLine(y)));
}

// Blur of the area (x1, y1)-(x2, y2) of b (inclusive; its edges are the line ends), output for the
// rectangle (ox1, oy1)-(ox2, oy2) of it (exclusive ends, area coordinates). orig is the caller's
// bitmap, b the one whose rows stay put.
void RunBlur(TIEBitmap* b, TIEBitmap* orig, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t ox1, int32_t oy1,
             int32_t ox2, int32_t oy2, const TIEGaussKernel& k, const TIEBlurSink* sink, TBlurProgress& prog) {
  const int C = b->PixelFormat() == ie8g ? 1 : 3;
  TBlurArea a;
  a.n = x2 - x1 + 1;
  a.m = y2 - y1 + 1;
  a.ox1 = ox1;
  a.oy1 = oy1;
  a.ox2 = ox2;
  a.oy2 = oy2;
  a.Rows.resize(size_t(a.m));
  for (int32_t y = 0; y < a.m; ++y) a.Rows[size_t(y)] = static_cast<uint8_t*>(b->GetScanLine(y1 + y)) + size_t(x1) * C;
  const int workers = IEBandWorkers(ox2 - ox1, oy2 - oy1, {orig});
  if (C == 1)
    BlurArea<1>(a, k, workers, sink, prog);
  else
    BlurArea<3>(a, k, workers, sink, prog);
}

// The documented progress of a whole picture's blur: after row y Trunc(y × per), after column x
// Trunc((x + H) × per), per = 100 / (H + W).
TBlurProgress WholeProgress(int32_t W, int32_t H, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  const double per = 100.0 / (static_cast<double>(H) + W);
  // Row y is event y and column x event x + H, so both values are Trunc(event × per).
  return TBlurProgress{TIEProgressReporter(fOnProgress, Sender), int64_t(H) + W,
                       [per](int64_t i) { return Trunc(static_cast<double>(i) * per); }};
}

}  // namespace

void _IEGBlur(TIEBitmap* bitmap, double radius, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || !(radius > 0)) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie8g && pf != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  TIEGaussKernel k;
  _IEMakeGaussKernel(k, radius);
  TBlurProgress prog = WholeProgress(W, H, fOnProgress, Sender);
  OnStableRows(bitmap, [&](TIEBitmap* b) { RunBlur(b, bitmap, 0, 0, W - 1, H - 1, 0, 0, W, H, k, nullptr, prog); });
  bitmap->Changed();
}

void _IEGBlurRect8(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double radius) {
  if (!Bitmap || Bitmap->PixelFormat() != ie8g) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (W <= 0 || H <= 0) return;
  x1 = std::clamp(x1, 0, W - 1);
  x2 = std::clamp(x2, 0, W - 1);
  y1 = std::clamp(y1, 0, H - 1);
  y2 = std::clamp(y2, 0, H - 1);
  if (!(radius > 0) || x2 < x1 || y2 < y1) return;
  TIEGaussKernel k;
  _IEMakeGaussKernel(k, radius);
  const TIEProgressEvent none;
  TBlurProgress prog{TIEProgressReporter(none, nullptr), 0, nullptr};
  OnStableRows(Bitmap, [&](TIEBitmap* b) {
    RunBlur(b, Bitmap, x1, y1, x2, y2, 0, 0, x2 - x1 + 1, y2 - y1 + 1, k, nullptr, prog);
  });
  Bitmap->Changed();
}

void ieinternal::IEGBlurInto(TIEBitmap* bitmap, double radius, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             const TIEBlurSink& Sink, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || !(radius > 0)) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie8g && pf != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, W);
  y2 = std::min(y2, H);
  if (x2 <= x1 || y2 <= y1) return;
  TIEGaussKernel k;
  _IEMakeGaussKernel(k, radius);
  TBlurProgress prog = WholeProgress(W, H, fOnProgress, Sender);
  OnStableRows(bitmap, [&](TIEBitmap* b) { RunBlur(b, bitmap, 0, 0, W - 1, H - 1, x1, y1, x2, y2, k, &Sink, prog); });
  bitmap->Changed();
}

int32_t IESoftShadowSize(double Radius, int32_t OffSetX, int32_t OffSetY) {
  const int64_t off = std::max(std::llabs(static_cast<long long>(OffSetX)), std::llabs(static_cast<long long>(OffSetY)));
  const double r = std::isfinite(Radius) ? std::clamp(Radius * 5, -2e9, 2e9) : 0.0;
  return static_cast<int32_t>(std::clamp<int64_t>(2 * off + Trunc64(r), 1, INT32_MAX));
}
