// The median-window filter. Each band of rows keeps, for its current row, a ring of key rows and the
// per-column channel sums of the window's rows; along the row the key histogram, its three quantiles and
// the window's channel sums slide by one column. The substitute pixel is then a search over the window
// with the others' mean taken from the sums, in integers (the mean of whole numbers truncated is their
// integer quotient). Windows of up to 64 keys take their quantiles from sorting networks over many
// centres at once instead of the histogram (3 x 3 and 5 x 5 windows with AVX-512 merge keys sorted once
// per row and column). With AVX-512 the median runs one pass per row after the networks, sixty-four
// centres a step in registers: the means (16-bit lanes, a multiply-high for the quotient), the test of the
// centre and the search in byte lanes, all from the window rows' byte planes.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_MEDIAN_AVX512 1
#define IE_MEDIAN_FN512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define IE_MEDIAN_INLINE512 __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline
#define IE_MEDIAN_FN256 __attribute__((target("avx2")))
#define IE_MEDIAN_INLINE256 __attribute__((target("avx2"), always_inline)) inline
#endif

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/filters/ieplanes.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesimd.h"
#include "platform/core/SysUtils.h"

namespace {

// A quantile of the window's key histogram: bin Q and the count LT of the bins below it.
struct TQuantile {
  int32_t T = 0, Q = 0, LT = 0;
  // First bin whose cumulative count exceeds T.
  void Find(const int32_t* hist) {
    LT = 0;
    Q = 0;
    while (Q < 255 && LT + hist[Q] <= T) LT += hist[Q++];
  }
  // One pixel of key Out left the window and one of key In entered it.
  void Swap(int32_t Out, int32_t In) { LT += int32_t(Q > In) - int32_t(Q > Out); }
  void Move(const int32_t* hist) {
    if (T == 0) {
      // The lowest occupied bin, as the first search finds it.
      Find(hist);
      return;
    }
    if (LT < T) {
      while (Q < 255 && LT + hist[Q] < T) LT += hist[Q++];
    } else {
      while (Q > 0 && LT >= T) LT -= hist[--Q];
    }
  }
};

// Quotients by a fixed divisor D >= 1 of numerators below 2^32 as a multiply-high (exact for every such
// numerator); larger numerators divide.
class TDivider {
 public:
  explicit TDivider(uint64_t D) : fD(D), fM(D > 1 ? UINT64_MAX / D + 1 : 0) {}
  uint64_t operator()(uint64_t N) const {
    if (fD == 1) return N;
    if (N >> 32) return N / fD;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(fM) * N) >> 64);
  }

 private:
  uint64_t fD, fM;
};

// For each centre column x in [x0, x1) with need[x]: at[x] = the window position j * wx + i (window
// rows j top down, columns i left to right, the centre excluded) of the pixel nearest the mean of the
// others, |B - avgB| + |G - avgG| + |R - avgR|, the first of equals. P holds each window row's three
// 16-bit channel planes, avg the means' planes (stride w).
void SubstituteSearchPlain(const int16_t* const* P, const int16_t* avg, size_t w, const uint8_t* need, int32_t x0,
                           int32_t x1, int32_t wx, int32_t wy, int32_t* at) {
  const int32_t nx = wx / 2, ny = wy / 2;
  for (int32_t x = x0; x < x1; ++x) {
    if (!need[x]) continue;
    const int32_t a0 = avg[x], a1 = avg[w + size_t(x)], a2 = avg[2 * w + size_t(x)];
    int32_t best = INT32_MAX, pos = 0;
    for (int32_t j = 0; j < wy; ++j) {
      const int16_t *b = P[j * 3] + (x - nx), *g = P[j * 3 + 1] + (x - nx), *r = P[j * 3 + 2] + (x - nx);
      for (int32_t i = 0; i < wx; ++i) {
        const int32_t dist = std::abs(b[i] - a0) + std::abs(g[i] - a1) + std::abs(r[i] - a2);
        const bool take = dist < best && !(j == ny && i == nx);
        best = take ? dist : best;
        pos = take ? j * wx + i : pos;
      }
    }
    at[x] = pos;
  }
}

#ifdef IE_MEDIAN_AVX512
// Thirty-two centres per step in 16-bit lanes; answers the first centre not done.
IE_MEDIAN_FN512 int32_t SubstituteSearchAVX512(const int16_t* const* P, const int16_t* avg, size_t w, const uint8_t* need,
                                         int32_t x0, int32_t x1, int32_t wx, int32_t wy, int32_t* at) {
  int32_t x = x0;
  const int32_t nx = wx / 2, ny = wy / 2;
  for (; x + 32 <= x1; x += 32) {
    if (_mm256_testz_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(need + x)),
                           _mm256_set1_epi8(-1)))
      continue;
    const __m512i a0 = _mm512_loadu_si512(avg + x), a1 = _mm512_loadu_si512(avg + w + size_t(x)),
                  a2 = _mm512_loadu_si512(avg + 2 * w + size_t(x));
    __m512i best = _mm512_set1_epi16(INT16_MAX), pos = _mm512_setzero_si512();
    for (int32_t j = 0; j < wy; ++j) {
      const int16_t *b = P[j * 3] + (x - nx), *g = P[j * 3 + 1] + (x - nx), *r = P[j * 3 + 2] + (x - nx);
      for (int32_t i = 0; i < wx; ++i) {
        if (j == ny && i == nx) continue;
        const __m512i db = _mm512_abs_epi16(_mm512_sub_epi16(_mm512_loadu_si512(b + i), a0));
        const __m512i dg = _mm512_abs_epi16(_mm512_sub_epi16(_mm512_loadu_si512(g + i), a1));
        const __m512i dr = _mm512_abs_epi16(_mm512_sub_epi16(_mm512_loadu_si512(r + i), a2));
        const __m512i dist = _mm512_add_epi16(_mm512_add_epi16(db, dg), dr);
        const __mmask32 less = _mm512_cmplt_epi16_mask(dist, best);
        best = _mm512_min_epi16(dist, best);
        pos = _mm512_mask_mov_epi16(pos, less, _mm512_set1_epi16(static_cast<int16_t>(j * wx + i)));
      }
    }
    alignas(64) int16_t lanes[32];
    _mm512_store_si512(lanes, pos);
    for (int l = 0; l < 32; ++l) at[x + l] = lanes[l];
  }
  return x;
}
#endif

#ifdef IE_MEDIAN_AVX512
// ---- the same searches with AVX2: sixteen centres a step in 16-bit lanes, thirty-two in byte lanes ----

IE_MEDIAN_INLINE256 __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Sixteen bytes widened to 16-bit lanes.
IE_MEDIAN_INLINE256 __m256i Widen256(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen 16-bit lanes of 0 .. 255 stored as bytes.
IE_MEDIAN_INLINE256 void StoreBytes256(uint8_t* p, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// SubstituteSearchAVX512 sixteen centres a step; answers the first centre not done.
IE_MEDIAN_FN256 int32_t SubstituteSearchAVX2(const int16_t* const* P, const int16_t* avg, size_t w, const uint8_t* need,
                                             int32_t x0, int32_t x1, int32_t wx, int32_t wy, int32_t* at) {
  int32_t x = x0;
  const int32_t nx = wx / 2, ny = wy / 2;
  for (; x + 16 <= x1; x += 16) {
    const __m128i needs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(need + x));
    if (_mm_testz_si128(needs, needs)) continue;
    const __m256i a0 = Load256(avg + x), a1 = Load256(avg + w + size_t(x)), a2 = Load256(avg + 2 * w + size_t(x));
    __m256i best = _mm256_set1_epi16(INT16_MAX), pos = _mm256_setzero_si256();
    for (int32_t j = 0; j < wy; ++j) {
      const int16_t *b = P[j * 3] + (x - nx), *g = P[j * 3 + 1] + (x - nx), *r = P[j * 3 + 2] + (x - nx);
      for (int32_t i = 0; i < wx; ++i) {
        if (j == ny && i == nx) continue;
        const __m256i db = _mm256_abs_epi16(_mm256_sub_epi16(Load256(b + i), a0));
        const __m256i dg = _mm256_abs_epi16(_mm256_sub_epi16(Load256(g + i), a1));
        const __m256i dr = _mm256_abs_epi16(_mm256_sub_epi16(Load256(r + i), a2));
        const __m256i dist = _mm256_add_epi16(_mm256_add_epi16(db, dg), dr);
        const __m256i less = _mm256_cmpgt_epi16(best, dist);
        best = _mm256_min_epi16(dist, best);
        pos = _mm256_blendv_epi8(pos, _mm256_set1_epi16(static_cast<int16_t>(j * wx + i)), less);
      }
    }
    alignas(32) int16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), pos);
    for (int l = 0; l < 16; ++l) at[x + l] = lanes[l];
  }
  return x;
}

// The filtered centres x .. x + 15 into the byte planes out (blue, green, red): the window pixel nearest
// the mean of the others where need (the first of equals), else the centre. P holds each window row's
// three 16-bit channel planes, avg the means' planes (stride w).
IE_MEDIAN_FN256 void SubstituteColours16AVX2(const int16_t* const* P, const int16_t* avg, size_t w, const uint8_t* need,
                                             int32_t x, int32_t wx, int32_t wy, uint8_t* const* out) {
  const int32_t nx = wx / 2, ny = wy / 2;
  const __m256i want = _mm256_xor_si256(_mm256_cmpeq_epi16(Widen256(need + x), _mm256_setzero_si256()),
                                        _mm256_set1_epi8(-1));
  __m256i res[3], a[3], near[3];
  for (int c = 0; c < 3; ++c) {
    res[c] = near[c] = Load256(P[ny * 3 + c] + x);
    a[c] = Load256(avg + size_t(c) * w + size_t(x));
  }
  __m256i best = _mm256_set1_epi16(INT16_MAX);
  for (int32_t j = 0; j < wy; ++j)
    for (int32_t i = 0; i < wx; ++i) {
      if (j == ny && i == nx) continue;
      __m256i v[3], dist = _mm256_setzero_si256();
      for (int c = 0; c < 3; ++c) {
        v[c] = Load256(P[j * 3 + c] + (x - nx + i));
        dist = _mm256_add_epi16(dist, _mm256_abs_epi16(_mm256_sub_epi16(v[c], a[c])));
      }
      const __m256i less = _mm256_cmpgt_epi16(best, dist);
      best = _mm256_min_epi16(dist, best);
      for (int c = 0; c < 3; ++c) near[c] = _mm256_blendv_epi8(near[c], v[c], less);
    }
  for (int c = 0; c < 3; ++c) StoreBytes256(out[c] + x, _mm256_blendv_epi8(res[c], near[c], want));
}

// The same for the centres x0 .. x1 - 1 in byte lanes, thirty-two a step, from the byte planes B8 and the
// means as bytes avg8: the distance saturates at 255, which changes no choice while the nearest pixel lies
// closer than 255; blocks where some nearest pixel does not go to 16-bit lanes. The last step overlaps the
// one before, so the row needs at least 32 centres.
IE_MEDIAN_FN256 void SubstituteColoursBytesAVX2(const uint8_t* const* B8, const uint8_t* avg8, const int16_t* const* P,
                                                const int16_t* avg, size_t w, const uint8_t* need, int32_t x0,
                                                int32_t x1, int32_t wx, int32_t wy, uint8_t* const* out) {
  const int32_t nx = wx / 2, ny = wy / 2;
  const __m256i top = _mm256_set1_epi8(-1), zero = _mm256_setzero_si256();
  for (int32_t step = x0;; step += 32) {
    const int32_t x = std::min(step, x1 - 32);
    const __m256i needs = Load256(need + x);
    __m256i res[3];
    for (int c = 0; c < 3; ++c) res[c] = Load256(B8[ny * 3 + c] + x);
    if (!_mm256_testz_si256(needs, needs)) {
      const __m256i want = _mm256_xor_si256(_mm256_cmpeq_epi8(needs, zero), top);
      __m256i a[3], near[3];
      for (int c = 0; c < 3; ++c) {
        a[c] = Load256(avg8 + size_t(c) * w + size_t(x));
        near[c] = res[c];
      }
      __m256i best = top;
      for (int32_t j = 0; j < wy; ++j)
        for (int32_t i = 0; i < wx; ++i) {
          if (j == ny && i == nx) continue;
          __m256i v[3], dist = zero;
          for (int c = 0; c < 3; ++c) {
            v[c] = Load256(B8[j * 3 + c] + (x - nx + i));
            dist = _mm256_adds_epu8(dist, _mm256_sub_epi8(_mm256_max_epu8(v[c], a[c]), _mm256_min_epu8(v[c], a[c])));
          }
          // Not nearer: the minimum is the best so far.
          const __m256i lower = _mm256_min_epu8(dist, best), keep = _mm256_cmpeq_epi8(lower, best);
          best = lower;
          for (int c = 0; c < 3; ++c) near[c] = _mm256_blendv_epi8(v[c], near[c], keep);
        }
      if (!_mm256_testz_si256(want, _mm256_cmpeq_epi8(best, top))) {
        SubstituteColours16AVX2(P, avg, w, need, x, wx, wy, out);
        SubstituteColours16AVX2(P, avg, w, need, x + 16, wx, wy, out);
        if (x + 32 >= x1) return;
        continue;
      }
      for (int c = 0; c < 3; ++c) res[c] = _mm256_blendv_epi8(res[c], near[c], want);
    }
    for (int c = 0; c < 3; ++c) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[c] + x), res[c]);
    if (x + 32 >= x1) return;
  }
}
#endif

void SubstituteSearch(const int16_t* const* P, const int16_t* avg, size_t w, const uint8_t* need, int32_t x0,
                      int32_t x1, int32_t wx, int32_t wy, int32_t* at) {
  int32_t x = x0;
#ifdef IE_MEDIAN_AVX512
  if (int64_t(wx) * wy <= 32767 && IEHasAVX512VBMI())
    x = SubstituteSearchAVX512(P, avg, w, need, x, x1, wx, wy, at);
  else if (int64_t(wx) * wy <= 32767 && IEHasAVX2())
    x = SubstituteSearchAVX2(P, avg, w, need, x, x1, wx, wy, at);
#endif
#if defined(__SSE2__)
  // Eight centres per step; positions are kept in 16-bit lanes.
  if (int64_t(wx) * wy <= 32767) {
    const int32_t nx = wx / 2, ny = wy / 2;
    for (; x + 8 <= x1; x += 8) {
      uint64_t any;
      std::memcpy(&any, need + x, 8);
      if (!any) continue;
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(avg + x));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(avg + w + size_t(x)));
      const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(avg + 2 * w + size_t(x)));
      __m128i best = _mm_set1_epi16(INT16_MAX), pos = _mm_setzero_si128();
      for (int32_t j = 0; j < wy; ++j) {
        const int16_t *b = P[j * 3] + (x - nx), *g = P[j * 3 + 1] + (x - nx), *r = P[j * 3 + 2] + (x - nx);
        for (int32_t i = 0; i < wx; ++i) {
          if (j == ny && i == nx) continue;
          const __m128i vb = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), a0);
          const __m128i vg = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i)), a1);
          const __m128i vr = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i)), a2);
          const __m128i zero = _mm_setzero_si128();
          const __m128i dist =
              _mm_add_epi16(_mm_add_epi16(_mm_max_epi16(vb, _mm_sub_epi16(zero, vb)), _mm_max_epi16(vg, _mm_sub_epi16(zero, vg))),
                            _mm_max_epi16(vr, _mm_sub_epi16(zero, vr)));
          const __m128i less = _mm_cmplt_epi16(dist, best);
          best = _mm_min_epi16(dist, best);
          pos = _mm_or_si128(_mm_and_si128(less, _mm_set1_epi16(static_cast<int16_t>(j * wx + i))),
                             _mm_andnot_si128(less, pos));
        }
      }
      alignas(16) int16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), pos);
      for (int l = 0; l < 8; ++l) at[x + l] = lanes[l];
    }
  }
#endif
  SubstituteSearchPlain(P, avg, w, need, x, x1, wx, wy, at);
}

// ---- quantiles through sorting networks ----
//
// Along a row the sliding histogram's quantile for a target T >= 1 is the first bin whose cumulative
// count reaches T, except at the row's first centre, where the first search gives the first bin whose
// count exceeds T; for T = 0 it is always the latter. These are order statistics of the window's keys:
// the key of rank T - 1, or of rank T. Sixteen centres are ranked at once by Batcher's odd-even merge
// sort on byte lanes, the window padded with 255 up to the network's size. The common window sizes
// (3 x 3, 5 x 5, 7 x 7) sort exactly their keys: the network of the next power of two without the
// comparators that reach a padding wire, which would leave both wires as they are.

template <int N>
constexpr int BatcherWires() {
  int p = 1;
  while (p < N) p <<= 1;
  return p;
}
// Calls Pair(lo, hi) for each comparator of the network over N keys, in order.
template <int N, typename F>
constexpr void BatcherNetwork(F&& Pair) {
  constexpr int M = BatcherWires<N>();
  for (int p = 1; p < M; p <<= 1)
    for (int k = p; k >= 1; k >>= 1)
      for (int j = k % p; j <= M - 1 - k; j += 2 * k)
        for (int i = 0; i <= std::min(k - 1, M - j - k - 1); ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < N) Pair(i + j, i + j + k);
}
template <int N>
constexpr int BatcherCount() {
  int n = 0;
  BatcherNetwork<N>([&](int, int) { ++n; });
  return n;
}
template <int N>
constexpr std::array<std::array<uint8_t, 2>, BatcherCount<N>()> BatcherPairs() {
  std::array<std::array<uint8_t, 2>, BatcherCount<N>()> a{};
  int n = 0;
  BatcherNetwork<N>([&](int lo, int hi) { a[size_t(n++)] = {uint8_t(lo), uint8_t(hi)}; });
  return a;
}

#if defined(__SSE2__)
// The network is unrolled in chunks: one fold over every comparator exceeds some compilers' nesting limit.
constexpr size_t kSortChunk = 128;

template <int N, size_t Base, size_t... I>
inline void SortLanesChunk(__m128i* v, std::index_sequence<I...>) {
  static constexpr auto pairs = BatcherPairs<N>();
  ((void)(
       [&] {
         const __m128i a = v[pairs[Base + I][0]], b = v[pairs[Base + I][1]];
         v[pairs[Base + I][0]] = _mm_min_epu8(a, b);
         v[pairs[Base + I][1]] = _mm_max_epu8(a, b);
       }()),
   ...);
}

template <int N, size_t... C>
inline void SortLanes(__m128i* v, std::index_sequence<C...>) {
  constexpr size_t count = size_t(BatcherCount<N>());
  (SortLanesChunk<N, C * kSortChunk>(
       v, std::make_index_sequence<std::min(kSortChunk, count - C * kSortChunk)>()),
   ...);
}

// Ranks the windows of the sixteen centres x .. x + 15; out[t] the lanes of rank rank[t].
template <int N>
void RankBlock(const uint8_t* const* K, int32_t wx, int32_t wy, int32_t left, const int32_t* rank, int nRanks,
               __m128i* out) {
  __m128i v[N];
  int32_t n = 0;
  for (int32_t j = 0; j < wy; ++j)
    for (int32_t i = 0; i < wx; ++i) v[n++] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(K[j] + left + i));
  for (; n < N; ++n) v[n] = _mm_set1_epi8(-1);
  SortLanes<N>(v, std::make_index_sequence<(size_t(BatcherCount<N>()) + kSortChunk - 1) / kSortChunk>());
  for (int t = 0; t < nRanks; ++t) out[t] = v[rank[t]];
}
#endif

#ifdef IE_MEDIAN_AVX512
template <size_t A, size_t B>
IE_MEDIAN_INLINE512 void Exchange512(__m512i* v) {
  const __m512i a = v[A], b = v[B];
  v[A] = _mm512_min_epu8(a, b);
  v[B] = _mm512_max_epu8(a, b);
}

template <int N, size_t Base, size_t... I>
IE_MEDIAN_INLINE512 void SortLanesChunk512(__m512i* v, std::index_sequence<I...>) {
  static constexpr auto pairs = BatcherPairs<N>();
  (Exchange512<pairs[Base + I][0], pairs[Base + I][1]>(v), ...);
}

template <int N, size_t... C>
IE_MEDIAN_INLINE512 void SortLanes512(__m512i* v, std::index_sequence<C...>) {
  constexpr size_t count = size_t(BatcherCount<N>());
  (SortLanesChunk512<N, C * kSortChunk>(
       v, std::make_index_sequence<std::min(kSortChunk, count - C * kSortChunk)>()),
   ...);
}

// Ranks the windows of the sixty-four centres x .. x + 63; lanes[t] the keys of rank rank[t].
template <int N>
IE_MEDIAN_FN512 void RankBlock512(const uint8_t* const* K, int32_t wx, int32_t wy, int32_t left, const int32_t* rank,
                            int nRanks, uint8_t (*lanes)[64]) {
  __m512i v[N];
  int32_t n = 0;
  for (int32_t j = 0; j < wy; ++j)
    for (int32_t i = 0; i < wx; ++i) v[n++] = _mm512_loadu_si512(K[j] + left + i);
  for (; n < N; ++n) v[n] = _mm512_set1_epi8(-1);
  SortLanes512<N>(v, std::make_index_sequence<(size_t(BatcherCount<N>()) + kSortChunk - 1) / kSortChunk>());
  for (int t = 0; t < nRanks; ++t) _mm512_storeu_si512(lanes[t], v[rank[t]]);
}
#endif

#ifdef IE_MEDIAN_AVX512
// Windows whose columns come sorted merge them: column i's keys, ascending, on wires i WY .. i WY + WY - 1,
// the left half of the columns and the right half merged by Batcher's odd-even merge of two sorted lists of
// any lengths, recursively (5 x 5: 101 comparators instead of the 140 that sort 25 keys; 3 x 3: 18 of 28).
struct TWireList {
  std::array<uint8_t, 64> W{};
  size_t N = 0;
  constexpr void Add(uint8_t w) { W[N++] = w; }
};
struct TMergeNetwork {
  std::array<std::array<uint8_t, 2>, 256> Pairs{};
  size_t Count = 0;
  TWireList Order;  // the wires in ascending order of their keys once the comparators ran
};

// Appends the comparators merging the sorted lists a and b to Net; answers the merged order.
constexpr TWireList OddEvenMerge(const TWireList& a, const TWireList& b, TMergeNetwork& Net) {
  if (a.N == 0) return b;
  if (b.N == 0) return a;
  TWireList r;
  if (a.N == 1 && b.N == 1) {
    Net.Pairs[Net.Count++] = {a.W[0], b.W[0]};
    r.Add(a.W[0]);
    r.Add(b.W[0]);
    return r;
  }
  TWireList ae, ao, be, bo;
  for (size_t i = 0; i < a.N; ++i) (i % 2 ? ao : ae).Add(a.W[i]);
  for (size_t i = 0; i < b.N; ++i) (i % 2 ? bo : be).Add(b.W[i]);
  const TWireList v = OddEvenMerge(ae, be, Net), w = OddEvenMerge(ao, bo, Net);
  r.Add(v.W[0]);
  for (size_t k = 0, i = 1; k < w.N || i < v.N; ++k, ++i) {
    if (k < w.N && i < v.N) Net.Pairs[Net.Count++] = {w.W[k], v.W[i]};
    if (k < w.N) r.Add(w.W[k]);
    if (i < v.N) r.Add(v.W[i]);
  }
  return r;
}

constexpr TWireList MergeColumns(int First, int Count, int WY, TMergeNetwork& Net) {
  if (Count == 1) {
    TWireList c;
    for (int j = 0; j < WY; ++j) c.Add(uint8_t(First * WY + j));
    return c;
  }
  const TWireList l = MergeColumns(First, Count / 2, WY, Net);
  const TWireList r = MergeColumns(First + Count / 2, Count - Count / 2, WY, Net);
  return OddEvenMerge(l, r, Net);
}

template <int WX, int WY>
struct TPresortedNetwork {
  static constexpr TMergeNetwork Make() {
    TMergeNetwork net;
    net.Order = MergeColumns(0, WX, WY, net);
    return net;
  }
  static constexpr TMergeNetwork kNet = Make();
  static_assert(kNet.Order.N == size_t(WX * WY));
};
static_assert(TPresortedNetwork<5, 5>::kNet.Count == 101 && TPresortedNetwork<3, 3>::kNet.Count == 18);

template <typename Net, size_t... I>
IE_MEDIAN_INLINE512 void SortPresorted512(__m512i* v, std::index_sequence<I...>) {
  (Exchange512<Net::kNet.Pairs[I][0], Net::kNet.Pairs[I][1]>(v), ...);
}

// S[j][x] = the key of rank j among the WY keys K[0 .. WY - 1][x], for the columns 0 .. W - 1.
template <int WY>
IE_MEDIAN_FN512 void SortColumns512(const uint8_t* const* K, int32_t W, uint8_t* const* S) {
  for (int32_t x = 0; x < W; x += 64) {
    const __mmask64 lanes = W - x >= 64 ? ~__mmask64(0) : (__mmask64(1) << (W - x)) - 1;
    __m512i v[WY];
    for (int j = 0; j < WY; ++j) v[j] = _mm512_maskz_loadu_epi8(lanes, K[j] + x);
    SortLanes512<WY>(v, std::make_index_sequence<(size_t(BatcherCount<WY>()) + kSortChunk - 1) / kSortChunk>());
    for (int j = 0; j < WY; ++j) _mm512_mask_storeu_epi8(S[j] + x, lanes, v[j]);
  }
}

// RankBlock512 for a WX x WY window from the sorted columns S (SortColumns512).
template <int WX, int WY>
IE_MEDIAN_FN512 void RankBlockPresorted512(const uint8_t* const* S, int32_t left, const int32_t* rank, int nRanks,
                                           uint8_t (*lanes)[64]) {
  using Net = TPresortedNetwork<WX, WY>;
  __m512i v[WX * WY];
  for (int i = 0; i < WX; ++i)
    for (int j = 0; j < WY; ++j) v[i * WY + j] = _mm512_loadu_si512(S[j] + left + i);
  SortPresorted512<Net>(v, std::make_index_sequence<Net::kNet.Count>());
  for (int t = 0; t < nRanks; ++t) _mm512_storeu_si512(lanes[t], v[Net::kNet.Order.W[size_t(rank[t])]]);
}
#endif

#ifdef IE_MEDIAN_AVX512
template <size_t A, size_t B>
IE_MEDIAN_INLINE256 void Exchange256(__m256i* v) {
  const __m256i a = v[A], b = v[B];
  v[A] = _mm256_min_epu8(a, b);
  v[B] = _mm256_max_epu8(a, b);
}

template <int N, size_t Base, size_t... I>
IE_MEDIAN_INLINE256 void SortLanesChunk256(__m256i* v, std::index_sequence<I...>) {
  static constexpr auto pairs = BatcherPairs<N>();
  (Exchange256<pairs[Base + I][0], pairs[Base + I][1]>(v), ...);
}

template <int N, size_t... C>
IE_MEDIAN_INLINE256 void SortLanes256(__m256i* v, std::index_sequence<C...>) {
  constexpr size_t count = size_t(BatcherCount<N>());
  (SortLanesChunk256<N, C * kSortChunk>(
       v, std::make_index_sequence<std::min(kSortChunk, count - C * kSortChunk)>()),
   ...);
}

// Ranks the windows of the thirty-two centres x .. x + 31; lanes[t] the keys of rank rank[t].
template <int N>
IE_MEDIAN_FN256 void RankBlock256(const uint8_t* const* K, int32_t wx, int32_t wy, int32_t left, const int32_t* rank,
                                  int nRanks, uint8_t (*lanes)[64]) {
  __m256i v[N];
  int32_t n = 0;
  for (int32_t j = 0; j < wy; ++j)
    for (int32_t i = 0; i < wx; ++i) v[n++] = Load256(K[j] + left + i);
  for (; n < N; ++n) v[n] = _mm256_set1_epi8(-1);
  SortLanes256<N>(v, std::make_index_sequence<(size_t(BatcherCount<N>()) + kSortChunk - 1) / kSortChunk>());
  for (int t = 0; t < nRanks; ++t) _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[t]), v[rank[t]]);
}
#endif

// Fills qs[t * w + x] with quantile t (targets T[t]) of the windows centred at x0 .. x1 - 1; false when
// the window is beyond the networks (more than 64 keys) or no vector unit is there.
// Sorted holds wy rows of w bytes of scratch.
bool WindowQuantiles(const uint8_t* const* K, int32_t wx, int32_t wy, int32_t x0, int32_t x1, const int32_t* T,
                     uint8_t* qs, size_t w, uint8_t* sorted) {
#if defined(__SSE2__)
  const int32_t keysCount = wx * wy;
  if (keysCount > 64) return false;
  const int32_t nx = wx / 2;
  // Ranks 0..2: along the row; 3..5: at the row's first centre.
  int32_t rank[6];
  for (int t = 0; t < 3; ++t) {
    rank[t] = T[t] == 0 ? 0 : T[t] - 1;
    rank[3 + t] = T[t];
  }
  const auto block = [&](int32_t x, __m128i* out) {
    if (keysCount == 9)
      RankBlock<9>(K, wx, wy, x - nx, rank, 6, out);
    else if (keysCount == 25)
      RankBlock<25>(K, wx, wy, x - nx, rank, 6, out);
    else if (keysCount == 49)
      RankBlock<49>(K, wx, wy, x - nx, rank, 6, out);
    else if (keysCount <= 16)
      RankBlock<16>(K, wx, wy, x - nx, rank, 6, out);
    else if (keysCount <= 32)
      RankBlock<32>(K, wx, wy, x - nx, rank, 6, out);
    else
      RankBlock<64>(K, wx, wy, x - nx, rank, 6, out);
  };
  // Ranks 0..2 of the block's lanes from..to go to the centres; the row's first centre takes 3..5.
  const auto put = [&](int32_t x, const uint8_t (*lanes)[64], int32_t from, int32_t to) {
    for (size_t t = 0; t < 3; ++t) {
      std::memcpy(qs + t * w + size_t(x + from), lanes[t] + from, size_t(to - from));
      if (x0 >= x + from && x0 < x + to) qs[t * w + size_t(x0)] = lanes[3 + t][x0 - x];
    }
  };
  alignas(64) uint8_t lanes[6][64];
  // Blocks of the given width; the last block overlaps the one before.
  const auto blocks = [&](int32_t width, const auto& block) {
    int32_t x = x0;
    for (; x + width <= x1; x += width) {
      block(x);
      put(x, lanes, 0, width);
    }
    if (x < x1) {
      block(x1 - width);
      put(x1 - width, lanes, width - (x1 - x), width);
    }
  };
#ifdef IE_MEDIAN_AVX512
  if (x1 - x0 >= 64 && IEHasAVX512VBMI() && ((wx == 3 && wy == 3) || (wx == 5 && wy == 5))) {
    // The common windows sort each column's keys once for the row, then merge them in each window.
    uint8_t* S[5] = {};
    for (int32_t j = 0; j < wy; ++j) S[j] = sorted + size_t(j) * w;
    if (wx == 3) {
      SortColumns512<3>(K, x1 + nx, S);
      blocks(64, [&](int32_t x) { RankBlockPresorted512<3, 3>(S, x - nx, rank, 6, lanes); });
    } else {
      SortColumns512<5>(K, x1 + nx, S);
      blocks(64, [&](int32_t x) { RankBlockPresorted512<5, 5>(S, x - nx, rank, 6, lanes); });
    }
    return true;
  }
  if (x1 - x0 >= 64 && IEHasAVX512VBMI()) {
    blocks(64, [&](int32_t x) {
      if (keysCount == 9)
        RankBlock512<9>(K, wx, wy, x - nx, rank, 6, lanes);
      else if (keysCount == 25)
        RankBlock512<25>(K, wx, wy, x - nx, rank, 6, lanes);
      else if (keysCount == 49)
        RankBlock512<49>(K, wx, wy, x - nx, rank, 6, lanes);
      else if (keysCount <= 16)
        RankBlock512<16>(K, wx, wy, x - nx, rank, 6, lanes);
      else if (keysCount <= 32)
        RankBlock512<32>(K, wx, wy, x - nx, rank, 6, lanes);
      else
        RankBlock512<64>(K, wx, wy, x - nx, rank, 6, lanes);
    });
    return true;
  }
  if (x1 - x0 >= 32 && IEHasAVX2()) {
    blocks(32, [&](int32_t x) {
      if (keysCount == 9)
        RankBlock256<9>(K, wx, wy, x - nx, rank, 6, lanes);
      else if (keysCount == 25)
        RankBlock256<25>(K, wx, wy, x - nx, rank, 6, lanes);
      else if (keysCount == 49)
        RankBlock256<49>(K, wx, wy, x - nx, rank, 6, lanes);
      else if (keysCount <= 16)
        RankBlock256<16>(K, wx, wy, x - nx, rank, 6, lanes);
      else if (keysCount <= 32)
        RankBlock256<32>(K, wx, wy, x - nx, rank, 6, lanes);
      else
        RankBlock256<64>(K, wx, wy, x - nx, rank, 6, lanes);
    });
    return true;
  }
#endif
  if (x1 - x0 >= 16) {
    blocks(16, [&](int32_t x) {
      __m128i out[6];
      block(x, out);
      for (int t = 0; t < 6; ++t) _mm_store_si128(reinterpret_cast<__m128i*>(lanes[t]), out[t]);
    });
  } else {
    // Fewer than sixteen centres: sort each window's keys.
    uint8_t k[64];
    for (int32_t x = x0; x < x1; ++x) {
      int32_t n = 0;
      for (int32_t j = 0; j < wy; ++j)
        for (int32_t i = 0; i < wx; ++i) k[n++] = K[j][x - nx + i];
      std::sort(k, k + n);
      for (size_t t = 0; t < 3; ++t) qs[t * w + size_t(x)] = k[rank[x == x0 ? 3 + t : t]];
    }
  }
  return true;
#else
  return false;
#endif
}

struct TMedianParams {
  int32_t W, H, Nwx2, Nwy2, WinTot, Thresh;
  TIEMedFilType Op;
  double CP, Gain, Off;
  int32_t T[3];  // TQ25, WinTot2, TQ75
  // floor(N / (WinTot - 1)) = (N * Magic) >> (16 + Shift) for every N up to 255 (WinTot - 1), when
  // HasMagic; with at most 128 keys every window sum fits a 16-bit lane.
  bool HasMagic;
  uint16_t Magic;
  int32_t Shift;
};

// A 16-bit multiplier for the quotients by D of 0 .. 255 D, checked on every one of them.
bool FindMagic16(int32_t D, uint16_t& Magic, int32_t& Shift) {
  for (int32_t l = 15; l >= 0; --l) {
    const uint64_t m = ((uint64_t(1) << (16 + l)) + uint64_t(D) - 1) / uint64_t(D);
    if (m > 65535) continue;
    bool exact = true;
    uint64_t q = 0, r = 0;  // n div D and n mod D
    for (uint64_t n = 0; exact && n <= 255 * uint64_t(D); ++n) {
      exact = (n * m) >> (16 + l) == q;
      if (++r == uint64_t(D)) {
        r = 0;
        ++q;
      }
    }
    if (exact) {
      Magic = uint16_t(m);
      Shift = l;
      return true;
    }
  }
  return false;
}

#ifdef IE_MEDIAN_AVX512
// The bytes of the lanes widened to 16 bits: byte i moves to the low byte of lane i.
IE_MEDIAN_INLINE512 __m512i Bytes16(__mmask32 lanes, const uint8_t* p) {
  const __m512i spread = _mm512_set_epi64(0x001f001e001d001c, 0x001b001a00190018, 0x0017001600150014,
                                          0x0013001200110010, 0x000f000e000d000c, 0x000b000a00090008,
                                          0x0007000600050004, 0x0003000200010000);
  return _mm512_maskz_permutexvar_epi8(0x5555555555555555, spread, _mm512_maskz_loadu_epi8(lanes, p));
}

// For the centres x0 .. x1 - 1: need[x] = 1 where the centre takes the substitute (every centre when
// All), and the means of the other window pixels, avg[c * w + x] = (window sum - centre) div (WinTot - 1),
// also as bytes in avg8.
// P holds each window row's three 16-bit channel planes; cols (3 w) takes their column sums.
// The column sums of the row before slide by the planes of the row entering (In) and the row leaving (Out)
// when those are given.
IE_MEDIAN_FN512 void NeedAndMeansAVX512(const TMedianParams& m, const int16_t* const* P, const int16_t* const* In,
                                        const int16_t* const* Out, const uint8_t* qs, size_t w, bool All,
                                        int16_t* cols, uint8_t* need, int16_t* avg, uint8_t* avg8) {
  const int32_t nx = m.Nwx2, ny = m.Nwy2, wx = 2 * nx + 1, wy = 2 * ny + 1, x0 = nx, x1 = m.W - nx;
  const auto lanesFrom = [](int32_t x, int32_t end) {
    return end - x >= 32 ? ~__mmask32(0) : (__mmask32(1) << (end - x)) - 1;
  };
  for (int c = 0; c < 3; ++c)
    for (int32_t x = 0; x < m.W; x += 32) {
      const __mmask32 lanes = lanesFrom(x, m.W);
      int16_t* col = cols + size_t(c) * w + size_t(x);
      __m512i sum;
      if (In) {
        sum = _mm512_add_epi16(_mm512_maskz_loadu_epi16(lanes, col), _mm512_maskz_loadu_epi16(lanes, In[c] + x));
        sum = _mm512_sub_epi16(sum, _mm512_maskz_loadu_epi16(lanes, Out[c] + x));
      } else {
        sum = _mm512_setzero_si512();
        for (int32_t j = 0; j < wy; ++j) sum = _mm512_add_epi16(sum, _mm512_maskz_loadu_epi16(lanes, P[j * 3 + c] + x));
      }
      _mm512_mask_storeu_epi16(col, lanes, sum);
    }
  const __m512i magic = _mm512_set1_epi16(static_cast<int16_t>(m.Magic)), top = _mm512_set1_epi16(255);
  const __m128i shift = _mm_cvtsi32_si128(m.Shift);
  for (int32_t x = x0; x < x1; x += 32) {
    const __mmask32 lanes = lanesFrom(x, x1);
    const __m512i med = Bytes16(lanes, qs + w + size_t(x)),
                  spread = _mm512_sub_epi16(Bytes16(lanes, qs + 2 * w + size_t(x)), Bytes16(lanes, qs + size_t(x)));
    __mmask32 far = 0;
    for (int c = 0; c < 3; ++c) {
      const int16_t* col = cols + size_t(c) * w + size_t(x - nx);
      __m512i sum = _mm512_setzero_si512();
      for (int32_t i = 0; i < wx; ++i) sum = _mm512_add_epi16(sum, _mm512_maskz_loadu_epi16(lanes, col + i));
      const __m512i centre = _mm512_maskz_loadu_epi16(lanes, P[ny * 3 + c] + x);
      const __m512i q = _mm512_srl_epi16(_mm512_mulhi_epu16(_mm512_sub_epi16(sum, centre), magic), shift);
      const __m512i mean = _mm512_min_epu16(q, top);
      _mm512_mask_storeu_epi16(avg + size_t(c) * w + size_t(x), lanes, mean);
      _mm512_mask_cvtepi16_storeu_epi8(avg8 + size_t(c) * w + size_t(x), lanes, mean);
      far |= _mm512_cmpge_epi16_mask(_mm512_abs_epi16(_mm512_sub_epi16(centre, med)), spread);
    }
    const __mmask64 take = All ? __mmask64(lanes) : __mmask64(far & lanes);
    _mm512_mask_storeu_epi8(need + x, lanes, _mm512_maskz_mov_epi8(take, _mm512_set1_epi8(1)));
  }
}

// NeedAndMeansAVX512 sixteen columns a step; the centres' last step overlaps the one before (so the row
// needs at least sixteen centres).
IE_MEDIAN_FN256 void NeedAndMeansAVX2(const TMedianParams& m, const int16_t* const* P, const int16_t* const* In,
                                      const int16_t* const* Out, const uint8_t* qs, size_t w, bool All,
                                      int16_t* cols, uint8_t* need, int16_t* avg, uint8_t* avg8) {
  const int32_t nx = m.Nwx2, ny = m.Nwy2, wx = 2 * nx + 1, wy = 2 * ny + 1, x0 = nx, x1 = m.W - nx;
  for (int c = 0; c < 3; ++c) {
    int16_t* col = cols + size_t(c) * w;
    int32_t x = 0;
    for (; x + 16 <= m.W; x += 16) {
      __m256i sum;
      if (In) {
        sum = _mm256_sub_epi16(_mm256_add_epi16(Load256(col + x), Load256(In[c] + x)), Load256(Out[c] + x));
      } else {
        sum = _mm256_setzero_si256();
        for (int32_t j = 0; j < wy; ++j) sum = _mm256_add_epi16(sum, Load256(P[j * 3 + c] + x));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(col + x), sum);
    }
    for (; x < m.W; ++x) {
      int32_t sum = In ? col[x] + In[c][x] - Out[c][x] : 0;
      for (int32_t j = 0; j < wy && !In; ++j) sum += P[j * 3 + c][x];
      col[x] = static_cast<int16_t>(sum);
    }
  }
  const __m256i magic = _mm256_set1_epi16(static_cast<int16_t>(m.Magic)), top = _mm256_set1_epi16(255);
  const __m256i one = _mm256_set1_epi16(1);
  const __m128i shift = _mm_cvtsi32_si128(m.Shift);
  for (int32_t step = x0;; step += 16) {
    const int32_t x = std::min(step, x1 - 16);
    const __m256i med = Widen256(qs + w + size_t(x)),
                  spread = _mm256_sub_epi16(Widen256(qs + 2 * w + size_t(x)), Widen256(qs + size_t(x)));
    // Lanes where every channel lies nearer the median than the spread.
    __m256i near = _mm256_set1_epi16(-1);
    for (int c = 0; c < 3; ++c) {
      const int16_t* col = cols + size_t(c) * w + size_t(x - nx);
      __m256i sum = _mm256_setzero_si256();
      for (int32_t i = 0; i < wx; ++i) sum = _mm256_add_epi16(sum, Load256(col + i));
      const __m256i centre = Load256(P[ny * 3 + c] + x);
      const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_sub_epi16(sum, centre), magic), shift);
      const __m256i mean = _mm256_min_epu16(q, top);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(avg + size_t(c) * w + size_t(x)), mean);
      StoreBytes256(avg8 + size_t(c) * w + size_t(x), mean);
      near = _mm256_and_si256(near, _mm256_cmpgt_epi16(spread, _mm256_abs_epi16(_mm256_sub_epi16(centre, med))));
    }
    StoreBytes256(need + x, All ? one : _mm256_andnot_si256(near, one));
    if (x + 16 >= x1) break;
  }
}

// Sixty-four bytes widened to 16-bit lanes, the low or the high thirty-two (byte i + 32 h to the low byte
// of lane i), by one byte permute.
IE_MEDIAN_INLINE512 __m512i MedianHalf16(__m512i v, int h) {
  const __m512i spread = _mm512_add_epi16(
      _mm512_set_epi64(0x001f001e001d001c, 0x001b001a00190018, 0x0017001600150014, 0x0013001200110010,
                       0x000f000e000d000c, 0x000b000a00090008, 0x0007000600050004, 0x0003000200010000),
      _mm512_set1_epi16(static_cast<int16_t>(32 * h)));
  return _mm512_maskz_permutexvar_epi8(0x5555555555555555, spread, v);
}

// The low bytes of the 16-bit lanes of lo, then of hi.
IE_MEDIAN_INLINE512 __m512i MedianNarrow8(__m512i lo, __m512i hi) {
  const __m512i even = _mm512_set_epi64(0x7e7c7a7876747270, 0x6e6c6a6866646260, 0x5e5c5a5856545250,
                                        0x4e4c4a4846444240, 0x3e3c3a3836343230, 0x2e2c2a2826242220,
                                        0x1e1c1a1816141210, 0x0e0c0a0806040200);
  return _mm512_permutex2var_epi8(lo, even, hi);
}

IE_MEDIAN_INLINE512 __mmask64 MedianLanes64(int32_t Left) {
  return Left >= 64 ? ~__mmask64(0) : (__mmask64(1) << Left) - 1;
}

IE_MEDIAN_INLINE512 __m512i MedianAbsDiff8(__m512i a, __m512i b) {
  return _mm512_sub_epi8(_mm512_max_epu8(a, b), _mm512_min_epu8(a, b));
}

// The nearest-pixel search of MedianRowAVX512 for one block again in 16-bit lanes, for blocks where some
// nearest pixel lies 255 or more from the mean (byte distances saturate there).
IE_MEDIAN_FN512 void NearestWideAVX512(const uint8_t* const* B8, const __m512i* Mean, const __m512i* Centre,
                                       int32_t x, __mmask64 Lanes, __mmask64 Take, int32_t wx, int32_t wy,
                                       uint8_t* const* out) {
  const int32_t nx = wx / 2, ny = wy / 2;
  for (int h = 0; h < 2; ++h) {
    __m512i a[3], near[3];
    for (int c = 0; c < 3; ++c) {
      a[c] = MedianHalf16(Mean[c], h);
      near[c] = MedianHalf16(Centre[c], h);
    }
    __m512i best = _mm512_set1_epi16(INT16_MAX);
    for (int32_t j = 0; j < wy; ++j)
      for (int32_t i = 0; i < wx; ++i) {
        if (j == ny && i == nx) continue;
        __m512i v[3], dist = _mm512_setzero_si512();
        for (int c = 0; c < 3; ++c) {
          v[c] = MedianHalf16(_mm512_maskz_loadu_epi8(Lanes, B8[j * 3 + c] + (x - nx + i)), h);
          dist = _mm512_add_epi16(dist, _mm512_abs_epi16(_mm512_sub_epi16(v[c], a[c])));
        }
        const __mmask32 less = _mm512_cmplt_epi16_mask(dist, best);
        best = _mm512_min_epi16(dist, best);
        for (int c = 0; c < 3; ++c) near[c] = _mm512_mask_mov_epi16(near[c], less, v[c]);
      }
    const __mmask32 take = __mmask32(Take >> (32 * h)), lanes = __mmask32(Lanes >> (32 * h));
    for (int c = 0; c < 3; ++c)
      _mm512_mask_cvtepi16_storeu_epi8(out[c] + x + 32 * h, lanes,
                                       _mm512_mask_mov_epi16(MedianHalf16(Centre[c], h), take, near[c]));
  }
}

// The keys (r 54 + g 182 + b 20) >> 8 of a row's byte planes, sixty-four a step in 16-bit lanes.
IE_MEDIAN_FN512 void KeysAVX512(const uint8_t* b, const uint8_t* g, const uint8_t* r, uint8_t* k, int32_t W) {
  const __m512i wr = _mm512_set1_epi16(54), wg = _mm512_set1_epi16(182), wb = _mm512_set1_epi16(20);
  for (int32_t x = 0; x < W; x += 64) {
    const __mmask64 lanes = MedianLanes64(W - x);
    const __m512i vb = _mm512_maskz_loadu_epi8(lanes, b + x), vg = _mm512_maskz_loadu_epi8(lanes, g + x),
                  vr = _mm512_maskz_loadu_epi8(lanes, r + x);
    __m512i half[2];
    for (int h = 0; h < 2; ++h)
      half[h] = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(MedianHalf16(vr, h), wr),
                                                                    _mm512_mullo_epi16(MedianHalf16(vg, h), wg)),
                                                   _mm512_mullo_epi16(MedianHalf16(vb, h), wb)),
                                  8);
    _mm512_mask_storeu_epi8(k + x, lanes, MedianNarrow8(half[0], half[1]));
  }
}

// One row of the median filter, sixty-four centres a step, every stage in registers: whether the centre
// takes the substitute (its channels against the key quantiles qs), the means of the others from the
// column sums (16-bit lanes, a multiply-high for the quotient, then bytes) and the nearest pixel's search
// in byte lanes. B8 holds each window row's three byte planes; the column sums cols (3 w) slide by the
// byte planes of the row entering (In) and the row leaving (Out), or are summed afresh when In is null.
// out takes the planes of the filtered centres. WX, WY: the window when fixed at compile time, else 0.
template <int WX, int WY>
IE_MEDIAN_FN512 void MedianRowAVX512(const TMedianParams& m, const uint8_t* const* B8, const uint8_t* const* In,
                                     const uint8_t* const* Out, const uint8_t* qs, size_t w, bool All,
                                     int16_t* cols, uint8_t* const* out) {
  const int32_t nx = WX ? WX / 2 : m.Nwx2, ny = WY ? WY / 2 : m.Nwy2;
  const int32_t wx = 2 * nx + 1, wy = 2 * ny + 1, x1 = m.W - nx;
  for (int c = 0; c < 3; ++c)
    for (int32_t x = 0; x < m.W; x += 64) {
      const __mmask64 lanes = MedianLanes64(m.W - x);
      int16_t* col = cols + size_t(c) * w + size_t(x);
      __m512i lo, hi;
      if (In) {
        const __m512i a = _mm512_maskz_loadu_epi8(lanes, In[c] + x), b = _mm512_maskz_loadu_epi8(lanes, Out[c] + x);
        lo = _mm512_add_epi16(_mm512_maskz_loadu_epi16(__mmask32(lanes), col),
                              _mm512_sub_epi16(MedianHalf16(a, 0), MedianHalf16(b, 0)));
        hi = _mm512_add_epi16(_mm512_maskz_loadu_epi16(__mmask32(lanes >> 32), col + 32),
                              _mm512_sub_epi16(MedianHalf16(a, 1), MedianHalf16(b, 1)));
      } else {
        lo = hi = _mm512_setzero_si512();
        for (int32_t j = 0; j < wy; ++j) {
          const __m512i v = _mm512_maskz_loadu_epi8(lanes, B8[j * 3 + c] + x);
          lo = _mm512_add_epi16(lo, MedianHalf16(v, 0));
          hi = _mm512_add_epi16(hi, MedianHalf16(v, 1));
        }
      }
      _mm512_mask_storeu_epi16(col, __mmask32(lanes), lo);
      _mm512_mask_storeu_epi16(col + 32, __mmask32(lanes >> 32), hi);
    }
  const __m512i magic = _mm512_set1_epi16(static_cast<int16_t>(m.Magic)), top16 = _mm512_set1_epi16(255);
  const __m512i top = _mm512_set1_epi8(-1);
  const __m128i shift = _mm_cvtsi32_si128(m.Shift);
  for (int32_t x = nx; x < x1; x += 64) {
    const __mmask64 lanes = MedianLanes64(x1 - x);
    const __m512i q25 = _mm512_maskz_loadu_epi8(lanes, qs + x),
                  med = _mm512_maskz_loadu_epi8(lanes, qs + w + size_t(x)),
                  q75 = _mm512_maskz_loadu_epi8(lanes, qs + 2 * w + size_t(x));
    const __m512i spread = _mm512_sub_epi8(q75, q25);
    // A spread below zero (quantile targets crossed at low thresholds): every centre lies beyond it.
    __mmask64 far = _mm512_cmplt_epu8_mask(q75, q25);
    __m512i centre[3];
    for (int c = 0; c < 3; ++c) {
      centre[c] = _mm512_maskz_loadu_epi8(lanes, B8[ny * 3 + c] + x);
      far |= _mm512_cmpge_epu8_mask(MedianAbsDiff8(centre[c], med), spread);
    }
    const __mmask64 take = (All ? ~__mmask64(0) : far) & lanes;
    if (!take) {
      for (int c = 0; c < 3; ++c) _mm512_mask_storeu_epi8(out[c] + x, lanes, centre[c]);
      continue;
    }
    // The means of the others: (window sum - centre) div (WinTot - 1), at most 255.
    __m512i a[3];
    for (int c = 0; c < 3; ++c) {
      const int16_t* col = cols + size_t(c) * w + size_t(x - nx);
      __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
      for (int32_t i = 0; i < wx; ++i) {
        lo = _mm512_add_epi16(lo, _mm512_maskz_loadu_epi16(__mmask32(lanes), col + i));
        hi = _mm512_add_epi16(hi, _mm512_maskz_loadu_epi16(__mmask32(lanes >> 32), col + 32 + i));
      }
      lo = _mm512_sub_epi16(lo, MedianHalf16(centre[c], 0));
      hi = _mm512_sub_epi16(hi, MedianHalf16(centre[c], 1));
      lo = _mm512_min_epu16(_mm512_srl_epi16(_mm512_mulhi_epu16(lo, magic), shift), top16);
      hi = _mm512_min_epu16(_mm512_srl_epi16(_mm512_mulhi_epu16(hi, magic), shift), top16);
      a[c] = MedianNarrow8(lo, hi);
    }
    // The window pixel nearest the means, the first of equals; distances saturate at 255.
    __m512i near[3] = {centre[0], centre[1], centre[2]}, best = top;
    for (int32_t j = 0; j < wy; ++j)
      for (int32_t i = 0; i < wx; ++i) {
        if (j == ny && i == nx) continue;
        __m512i v[3];
        for (int c = 0; c < 3; ++c) v[c] = _mm512_maskz_loadu_epi8(lanes, B8[j * 3 + c] + (x - nx + i));
        const __m512i dist =
            _mm512_adds_epu8(_mm512_adds_epu8(MedianAbsDiff8(v[0], a[0]), MedianAbsDiff8(v[1], a[1])),
                             MedianAbsDiff8(v[2], a[2]));
        const __mmask64 less = _mm512_cmplt_epu8_mask(dist, best);
        best = _mm512_min_epu8(dist, best);
        for (int c = 0; c < 3; ++c) near[c] = _mm512_mask_mov_epi8(near[c], less, v[c]);
      }
    if (_mm512_mask_cmpeq_epu8_mask(take, best, top)) {
      NearestWideAVX512(B8, a, centre, x, lanes, take, wx, wy, out);
      continue;
    }
    for (int c = 0; c < 3; ++c)
      _mm512_mask_storeu_epi8(out[c] + x, lanes, _mm512_mask_mov_epi8(centre[c], take, near[c]));
  }
}
#endif

// The paths the rows of a band take, and the band's scratch memory, whose amount they decide. Had for every
// band before any band rewrites a row (IEBandScratch).
struct TMedianScratch {
  bool edge, sums, wide16 = false, avx512 = false, fused = false, running;
  std::pmr::memory_resource* pool;
  std::pmr::vector<int16_t> cols{pool}, planes{pool}, avg{pool};
  std::pmr::vector<uint8_t> keys{pool}, need{pool}, qs{pool}, sortedKeys{pool}, ring{pool}, split{pool},
      outPlanes{pool}, avg8{pool};
  std::pmr::vector<int64_t> col{pool};
  std::pmr::vector<const uint8_t*> win{pool}, K{pool}, B8{pool};
  std::pmr::vector<const int16_t*> P{pool};
  std::pmr::vector<int32_t> at{pool}, atRow{pool}, atCol{pool};

  TMedianScratch(const TMedianParams& m, std::pmr::memory_resource* Pool) : pool(Pool) {
    edge = m.Op == mfEdgeExtract;
    sums = !edge;  // the substitute pixel needs the window's channel sums
    // The window's sums in 16-bit lanes, from the channel planes: the running sums are not kept.
#ifdef IE_MEDIAN_AVX512
    // AVX2 steps overlap at the row's end, which needs a row of 32 centres.
    avx512 = IEHasAVX512VBMI();
    const bool avx2 = !avx512 && IEHasAVX2() && m.W - 2 * m.Nwx2 >= 32;
    wide16 = sums && m.HasMagic && m.WinTot <= 128 && (avx512 || avx2);
    // The AVX-512 median takes everything from the byte planes: no 16-bit planes.
    fused = wide16 && avx512 && m.Op == mfMedianFilter;
#endif
    running = sums && !wide16;
  }

  void Size(const TMedianParams& m, bool Touch) {
    const size_t w = size_t(m.W), wy = size_t(2 * m.Nwy2 + 1), wx = size_t(2 * m.Nwx2 + 1);
    IEBandScratch(cols, wide16 ? 3 * w : 0, Touch);
    IEBandScratch(keys, wy * w, Touch);
    IEBandScratch(col, running ? 3 * w : 0, Touch);
    // Window rows, their key rows and their channel planes (16-bit, B, G, R), top down.
    IEBandScratch(win, wy, Touch);
    IEBandScratch(K, wy, Touch);
    IEBandScratch(P, 3 * wy, Touch);
    // Window rows and the row that just left it, as for the rows themselves.
    IEBandScratch(planes, sums && !fused ? 3 * (wy + 1) * w : 0, Touch);
    // Per centre column of the row: whether it takes the substitute, and the mean of the others.
    IEBandScratch(need, w, Touch);
    IEBandScratch(avg, sums ? 3 * w : 0, Touch);
    IEBandScratch(at, w, Touch);
    IEBandScratch(qs, 3 * w, Touch);  // the three quantile keys of each centre column
    IEBandScratch(sortedKeys, wy * w, Touch);
    IEBandScratch(atRow, wy * wx, Touch);  // window position -> row, column
    IEBandScratch(atCol, wy * wx, Touch);
    // The original rows of the window and the one that just left it; their byte planes, and the
    // filtered row's.
    IEBandScratch(ring, (wy + 1) * w * 3, Touch);
    IEBandScratch(split, (wy + 1) * 3 * w, Touch);
    IEBandScratch(outPlanes, 3 * w, Touch);
    IEBandScratch(avg8, 3 * w, Touch);
    IEBandScratch(B8, 3 * wy, Touch);
  }
};

// The rows of one band, rewritten in place, with the band's Scratch. Orig(y) is row y as it was before
// the filter, read once when the row enters the band's window (so before the band rewrites it); Dst(y) is
// the row written. Rows go top down, or bottom up when Upwards (the order of their addresses in a
// bottom-up picture, which lets the processor prefetch); the results are the same. BeforeRow takes the
// rows in top-down order whatever the direction, so that the progress of one band reads as before.
template <typename SrcRow, typename DstRow>
void MedianBand(const TMedianParams& m, TMedianScratch& Scratch, int32_t first, int32_t count, bool upwards,
                SrcRow&& Orig, DstRow&& Dst, const std::function<void(int32_t y)>& beforeRow) {
  const int32_t W = m.W, Nwx2 = m.Nwx2, Nwy2 = m.Nwy2, wy = 2 * Nwy2 + 1, wx = 2 * Nwx2 + 1;
  Scratch.Size(m, true);
  const bool edge = Scratch.edge, sums = Scratch.sums, wide16 = Scratch.wide16, fused = Scratch.fused;
  const bool running = Scratch.running;
#ifdef IE_MEDIAN_AVX512
  const bool avx512 = Scratch.avx512;
  auto& cols = Scratch.cols;
#endif
  const size_t w = size_t(W);
  auto& keys = Scratch.keys;
  auto& col = Scratch.col;
  auto& win = Scratch.win;
  auto& K = Scratch.K;
  auto& P = Scratch.P;
  auto& planes = Scratch.planes;
  auto& need = Scratch.need;
  auto& avg = Scratch.avg;
  auto& at = Scratch.at;
  auto& qs = Scratch.qs;
  auto& sortedKeys = Scratch.sortedKeys;
  auto& atRow = Scratch.atRow;
  auto& atCol = Scratch.atCol;
  for (int32_t j = 0; j < wy; ++j)
    for (int32_t i = 0; i < wx; ++i) {
      atRow[size_t(j * wx + i)] = j;
      atCol[size_t(j * wx + i)] = i;
    }
  const TDivider div(uint64_t(m.WinTot - 1));
  const int32_t ringRows = wy + 1;
  auto& ring = Scratch.ring;
  auto& split = Scratch.split;
  auto& outPlanes = Scratch.outPlanes;
  auto& avg8 = Scratch.avg8;
  auto& B8 = Scratch.B8;
  const auto Src = [&](int32_t y) -> const uint8_t* { return ring.data() + size_t(y % ringRows) * w * 3; };
  // The vector median writes every pixel from the byte planes: the rows themselves need no copy.
  const bool keepRows = !(wide16 && m.Op == mfMedianFilter);
  const auto keyRow = [&](int32_t y) {
    const uint8_t* s = Orig(y);
    if (keepRows) {
      uint8_t* copy = ring.data() + size_t(y % ringRows) * w * 3;
      std::memcpy(copy, s, w * 3);
      s = copy;
    }
    // Through byte planes, where the loops below run in vectors.
    uint8_t* const sp = split.data() + size_t(y % ringRows) * 3 * w;
    uint8_t* const bytePlanes[3] = {sp, sp + w, sp + 2 * w};
    IERow24ToPlanes(s, bytePlanes, W);
    const uint8_t *b = bytePlanes[0], *g = bytePlanes[1], *r = bytePlanes[2];
    uint8_t* k = keys.data() + size_t(y % wy) * w;
#ifdef IE_MEDIAN_AVX512
    if (avx512)
      KeysAVX512(b, g, r, k, W);
    else
#endif
      for (size_t x = 0; x < w; ++x) k[x] = static_cast<uint8_t>((r[x] * 54 + g[x] * 182 + b[x] * 20) >> 8);
    if (sums && !fused) {
      int16_t* pl = planes.data() + size_t(y % ringRows) * 3 * w;
      for (size_t i = 0; i < 3 * w; ++i) pl[i] = sp[i];
    }
  };
  const auto addRow = [&](const uint8_t* s, int64_t sign) {
    int64_t* c = col.data();
    for (size_t i = 0; i < 3 * w; ++i) c[i] += sign * s[i];
  };
  int32_t hist[256];
  TQuantile q[3];
  int64_t S[3] = {0, 0, 0};
  for (int32_t i = 0; i < count; ++i) {
    beforeRow(first + i);
    const int32_t y = upwards ? first + count - 1 - i : first + i;
    // Window rows y - Nwy2 .. y + Nwy2: all of them for the band's first row, then the one entering.
    if (i == 0) {
      for (int32_t r = y - Nwy2; r <= y + Nwy2; ++r) {
        keyRow(r);
        if (running) addRow(Src(r), 1);
      }
    } else {
      const int32_t in = upwards ? y - Nwy2 : y + Nwy2, out = upwards ? y + Nwy2 + 1 : y - Nwy2 - 1;
      keyRow(in);
      if (running) {
        addRow(Src(in), 1);
        addRow(Src(out), -1);
      }
    }
    for (int32_t j = 0; j < wy; ++j) win[size_t(j)] = Src(y - Nwy2 + j);
    const uint8_t* own = win[size_t(Nwy2)];
    const uint8_t* ownPlanes = split.data() + size_t(y % ringRows) * 3 * w;
    uint8_t* d = Dst(y);
    for (int32_t x = 0; x < Nwx2; ++x)
      for (int32_t x2 : {x, W - 1 - x})
        for (int c = 0; c < 3; ++c)
          d[size_t(x2) * 3 + c] = edge ? 255 : ownPlanes[size_t(c) * w + size_t(x2)];
    for (int32_t j = 0; j < wy; ++j) {
      K[size_t(j)] = keys.data() + size_t((y - Nwy2 + j) % wy) * w;
      if (sums && !fused)
        for (size_t c = 0; c < 3; ++c)
          P[size_t(j) * 3 + c] = planes.data() + (size_t((y - Nwy2 + j) % ringRows) * 3 + c) * w;
    }
    if (!WindowQuantiles(K.data(), wx, wy, Nwx2, W - Nwx2, m.T, qs.data(), w, sortedKeys.data())) {
      // Windows too large for the sorting networks: the sliding histogram.
      std::fill(hist, hist + 256, 0);
      for (int32_t j = 0; j < wy; ++j)
        for (int32_t x = 0; x < wx; ++x) ++hist[K[size_t(j)][x]];
      for (int t = 0; t < 3; ++t) {
        q[t].T = m.T[t];
        q[t].Find(hist);
      }
      for (int32_t x = Nwx2; x < W - Nwx2; ++x) {
        if (x > Nwx2) {
          const size_t out = size_t(x - Nwx2 - 1), in = size_t(x + Nwx2);
          for (int32_t j = 0; j < wy; ++j) {
            const int32_t ko = K[size_t(j)][out], ki = K[size_t(j)][in];
            --hist[ko];
            ++hist[ki];
            q[0].Swap(ko, ki);
            q[1].Swap(ko, ki);
            q[2].Swap(ko, ki);
          }
          for (auto& t : q) t.Move(hist);
        }
        for (size_t t = 0; t < 3; ++t) qs[t * w + size_t(x)] = static_cast<uint8_t>(q[t].Q);
      }
    }
#ifdef IE_MEDIAN_AVX512
    if (fused) {
      for (int32_t j = 0; j < wy; ++j)
        for (size_t c = 0; c < 3; ++c)
          B8[size_t(j) * 3 + c] = split.data() + (size_t((y - Nwy2 + j) % ringRows) * 3 + c) * w;
      const uint8_t* inBytes[3] = {};
      const uint8_t* leaveBytes[3] = {};
      if (i > 0) {
        const int32_t in = upwards ? y - Nwy2 : y + Nwy2, out = upwards ? y + Nwy2 + 1 : y - Nwy2 - 1;
        for (size_t c = 0; c < 3; ++c) {
          inBytes[c] = split.data() + (size_t(in % ringRows) * 3 + c) * w;
          leaveBytes[c] = split.data() + (size_t(out % ringRows) * 3 + c) * w;
        }
      }
      const uint8_t* const* In = i > 0 ? inBytes : nullptr;
      uint8_t* const out[3] = {outPlanes.data(), outPlanes.data() + w, outPlanes.data() + 2 * w};
      const bool all = m.Thresh == 0;
      if (wx == 3 && wy == 3)
        MedianRowAVX512<3, 3>(m, B8.data(), In, leaveBytes, qs.data(), w, all, cols.data(), out);
      else if (wx == 5 && wy == 5)
        MedianRowAVX512<5, 5>(m, B8.data(), In, leaveBytes, qs.data(), w, all, cols.data(), out);
      else if (wx == 7 && wy == 7)
        MedianRowAVX512<7, 7>(m, B8.data(), In, leaveBytes, qs.data(), w, all, cols.data(), out);
      else
        MedianRowAVX512<0, 0>(m, B8.data(), In, leaveBytes, qs.data(), w, all, cols.data(), out);
      const uint8_t* const from[3] = {out[0] + Nwx2, out[1] + Nwx2, out[2] + Nwx2};
      IERowPlanesTo24(from, d + size_t(Nwx2) * 3, W - 2 * Nwx2);
      continue;
    }
    if (wide16) {
      // After the band's first row the column sums slide by the rows entering and leaving.
      const int16_t* inPlanes[3] = {};
      const int16_t* leavePlanes[3] = {};
      if (i > 0) {
        const int32_t in = upwards ? y - Nwy2 : y + Nwy2, out = upwards ? y + Nwy2 + 1 : y - Nwy2 - 1;
        for (size_t c = 0; c < 3; ++c) {
          inPlanes[c] = planes.data() + (size_t(in % ringRows) * 3 + c) * w;
          leavePlanes[c] = planes.data() + (size_t(out % ringRows) * 3 + c) * w;
        }
      }
      const int16_t* const* In = i > 0 ? inPlanes : nullptr;
      const bool all = m.Op == mfSharpen || m.Thresh == 0;
      if (avx512)
        NeedAndMeansAVX512(m, P.data(), In, leavePlanes, qs.data(), w, all, cols.data(), need.data(), avg.data(),
                           avg8.data());
      else
        NeedAndMeansAVX2(m, P.data(), In, leavePlanes, qs.data(), w, all, cols.data(), need.data(), avg.data(),
                         avg8.data());
    }
#endif
    if (running) {
      S[0] = S[1] = S[2] = 0;
      for (int32_t x = 0; x < wx; ++x)
        for (int c = 0; c < 3; ++c) S[c] += col[size_t(x) * 3 + c];
    }
    for (int32_t x = Nwx2; x < W - Nwx2 && !wide16; ++x) {
      if (x > Nwx2 && running) {
        const size_t out = size_t(x - Nwx2 - 1), in = size_t(x + Nwx2);
        for (int c = 0; c < 3; ++c) S[c] += col[in * 3 + size_t(c)] - col[out * 3 + size_t(c)];
      }
      const int32_t Q25 = qs[size_t(x)], Med = qs[w + size_t(x)], Q75 = qs[2 * w + size_t(x)];
      const uint8_t* p = own + size_t(x) * 3;
      uint8_t* o = d + size_t(x) * 3;
      if (edge) {
        const int32_t v = IEClampTruncByte((p[1] * m.CP - Med * static_cast<double>(m.WinTot)) * m.Gain + m.Off);
        std::memset(o, 255 - v < m.Thresh ? 0 : 255, 3);
        continue;
      }
      need[size_t(x)] = m.Op == mfSharpen || m.Thresh == 0 || std::abs(p[1] - Med) >= Q75 - Q25 ||
                        std::abs(p[2] - Med) >= Q75 - Q25 || std::abs(p[0] - Med) >= Q75 - Q25;
      if (!need[size_t(x)]) {
        std::memcpy(o, p, 3);
        continue;
      }
      for (size_t c = 0; c < 3; ++c)
        avg[c * w + size_t(x)] = static_cast<int16_t>(std::min<uint64_t>(255, div(uint64_t(S[c] - p[c]))));
    }
    if (edge) continue;
#ifdef IE_MEDIAN_AVX512
    if (wide16 && m.Op == mfMedianFilter) {
      uint8_t* const out[3] = {outPlanes.data(), outPlanes.data() + w, outPlanes.data() + 2 * w};
      for (int32_t j = 0; j < wy; ++j)
        for (size_t c = 0; c < 3; ++c)
          B8[size_t(j) * 3 + c] = split.data() + (size_t((y - Nwy2 + j) % ringRows) * 3 + c) * w;
      SubstituteColoursBytesAVX2(B8.data(), avg8.data(), P.data(), avg.data(), w, need.data(), Nwx2, W - Nwx2, wx, wy,
                                 out);
      const uint8_t* const from[3] = {out[0] + Nwx2, out[1] + Nwx2, out[2] + Nwx2};
      IERowPlanesTo24(from, d + size_t(Nwx2) * 3, W - 2 * Nwx2);
      continue;
    }
#endif
    SubstituteSearch(P.data(), avg.data(), w, need.data(), Nwx2, W - Nwx2, wx, wy, at.data());
    for (int32_t x = Nwx2; x < W - Nwx2; ++x) {
      if (!need[size_t(x)]) {
        if (wide16) std::memcpy(d + size_t(x) * 3, own + size_t(x) * 3, 3);
        continue;
      }
      const int32_t a = at[size_t(x)];
      const uint8_t* sp = win[size_t(atRow[size_t(a)])] + size_t(x - Nwx2 + atCol[size_t(a)]) * 3;
      const uint8_t* p = own + size_t(x) * 3;
      uint8_t* o = d + size_t(x) * 3;
      if (m.Op == mfMedianFilter) {
        std::memcpy(o, sp, 3);
      } else {
        for (int c = 0; c < 3; ++c)
          o[c] = IEClampTruncByte((p[c] * m.CP - sp[c] * static_cast<double>(m.WinTot)) * m.Gain + m.Off);
      }
    }
  }
}

}  // namespace

TRGB GetAveragePixelColor(TIEBitmap* image, int32_t x, int32_t y, int32_t Nwx2, int32_t Nwy2, int32_t WinTot) {
  const int32_t W = image->Width(), H = image->Height();
  const int32_t r1 = std::max(0, y - Nwy2), r2 = std::min(H - 1, y + Nwy2);
  const int32_t c1 = std::max(0, x - Nwx2), c2 = std::min(W - 1, x + Nwx2);
  int64_t s[3] = {0, 0, 0};
  for (int32_t r = r1; r <= r2; ++r) {
    const uint8_t* row = static_cast<const uint8_t*>(image->GetScanLine(r));
    for (int32_t c = c1; c <= c2; ++c) {
      if (r == y && c == x) continue;
      for (int i = 0; i < 3; ++i) s[i] += row[size_t(c) * 3 + i];
    }
  }
  const double div = std::max(WinTot - 1, 1);
  int32_t avg[3];
  for (int i = 0; i < 3; ++i) avg[i] = IEClampTruncByte(s[i] / div);
  TRGB answer{255, 255, 255};
  int32_t best = INT32_MAX;
  for (int32_t r = r1; r <= r2; ++r) {
    const uint8_t* row = static_cast<const uint8_t*>(image->GetScanLine(r));
    for (int32_t c = c1; c <= c2; ++c) {
      if (r == y && c == x) continue;
      const uint8_t* p = row + size_t(c) * 3;
      const int32_t d = std::abs(p[0] - avg[0]) + std::abs(p[1] - avg[1]) + std::abs(p[2] - avg[2]);
      if (d == 0) return TRGB{p[0], p[1], p[2]};
      if (d < best) {
        best = d;
        answer = TRGB{p[0], p[1], p[2]};
      }
    }
  }
  return answer;
}

void _IEMedianFilter(TIEBitmap* image, int32_t WindowX, int32_t WindowY, int32_t Brightness, int32_t Contrast,
                     int32_t Multiplier, int32_t Threshold, TIEMedFilType MedianOp,
                     const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!image || image->PixelFormat() != ie24RGB) return;
  const int32_t W = image->Width(), H = image->Height();
  if (W <= 0 || H <= 0 || WindowX <= 0 || WindowY <= 0) return;
  const int32_t Nwx2 = WindowX / 2, Nwy2 = WindowY / 2;
  const int64_t WinTot64 = static_cast<int64_t>(WindowX) * WindowY;
  if (WinTot64 <= 1) return;  // no pixel besides the centre: nothing to compare with
  const bool edge = MedianOp == mfEdgeExtract;
  // The window holds several row addresses at once: a picture kept in a file is read from a copy.
  TIEBitmap memCopy;
  TIEBitmap* src = image;
  if (IEStoredInFile(image)) {
    memCopy.SetLocation(ieMemory);
    memCopy.Assign(image);
    src = &memCopy;
  }
  const size_t rowBytes = size_t(W) * 3;
  const auto rowOf = [&](TIEBitmap* b, int32_t y) { return static_cast<uint8_t*>(b->GetScanLine(y)); };
  // The rows outside the window's reach keep their pixels, or turn white for edge extraction.
  const auto whiten = [&](int32_t y) {
    if (edge) std::memset(rowOf(image, y), 255, rowBytes);
  };
  // A window that does not fit: nothing is filtered.
  if (int64_t(2) * Nwx2 + 1 > W || int64_t(2) * Nwy2 + 1 > H) {
    for (int32_t y = 0; y < H; ++y) whiten(y);
    image->Changed();
    return;
  }
  TMedianParams m{};
  m.W = W;
  m.H = H;
  m.Nwx2 = Nwx2;
  m.Nwy2 = Nwy2;
  m.Op = MedianOp;
  m.WinTot = static_cast<int32_t>(WinTot64);
  m.Off = (Brightness - 50) * 5.1;
  m.CP = m.WinTot;
  m.Gain = Contrast;
  m.Thresh = Trunc(Threshold * 2.56);
  const int32_t WinTot = m.WinTot;
  int32_t TQ25 = WinTot / 4, TQ75 = (WinTot / 4) * 3;
  switch (MedianOp) {
    case mfMedianFilter: {
      const double E = (Threshold - 50) * 0.02;
      TQ25 = WinTot / 4 - Trunc(E * (WinTot / 4));
      TQ75 = Trunc(E * TQ25) + (WinTot / 4) * 3;
      break;
    }
    case mfSharpen: {
      const double CPM = (6.36 - (Multiplier * 0.04 + 1)) * (WinTot - 1);
      m.CP = CPM + 1;
      // CP = WinTot makes the gain infinite; decimal steps of Multiplier reach it only within rounding.
      if (std::fabs(m.CP - WinTot) < 1e-9) return;
      m.Gain = 1 / (m.CP - WinTot);
      break;
    }
    case mfEdgeExtract:
      m.CP = WinTot;
      m.Gain = Contrast * 0.5 / (WinTot - 1);
      break;
  }
  m.HasMagic = WinTot <= 128 && FindMagic16(WinTot - 1, m.Magic, m.Shift);
  m.T[0] = std::clamp(TQ25, 0, WinTot - 1);
  m.T[1] = WinTot / 2;
  m.T[2] = std::clamp(TQ75, 0, WinTot - 1);
  const int workers = IEBandWorkers(W, H, {image});
  const bool rowProgress = workers <= 1 && fOnProgress;
  const auto report = [&](int32_t y) {
    fOnProgress(Sender, static_cast<int32_t>(Trunc(static_cast<double>(y) / H * 100)) + 1);
  };
  for (int32_t y = 0; y < Nwy2; ++y)
    if (fOnProgress) report(y);
  for (int32_t y = H - Nwy2; y < H; ++y)
    if (fOnProgress) report(y);
  const int32_t rows = H - 2 * Nwy2;
  const bool upwards = H > 1 && src == image && !IEStoredInFile(image) &&
                       reinterpret_cast<uintptr_t>(rowOf(image, H - 1)) < reinterpret_cast<uintptr_t>(rowOf(image, 0));
  const std::function<void(int32_t)> beforeRow = [&](int32_t y) {
    if (rowProgress && y % 10 == 0) report(y);
  };
  // Rows near the boundaries of the bands, as they were: the band beside may rewrite them first.
  const TIEBandEdgeRows edgeRows(rows, workers, Nwy2, rowBytes,
                                 [&](int32_t i, uint8_t* d) { std::memcpy(d, rowOf(src, Nwy2 + i), rowBytes); });
  const int bandCount = IEBandCount(rows, workers);
  TIEBandScratch memory(bandCount);
  std::vector<TMedianScratch> scratch;
  scratch.reserve(size_t(bandCount));
  for (int b = 0; b < bandCount; ++b) scratch.emplace_back(m, memory.Pool(b)).Size(m, false);
  memory.Reserve();
  IEParallelBands(rows, workers, [&](int32_t first, int32_t count, int band) {
    const auto orig = [&](int32_t y) -> const uint8_t* {
      const int32_t i = y - Nwy2;
      if (i >= first && i < first + count) return rowOf(src, y);
      const uint8_t* e = edgeRows.Row(i);
      return e ? e : rowOf(src, y);  // the top and bottom rows, written only after the bands
    };
    MedianBand(
        m, scratch[size_t(band)], Nwy2 + first, count, upwards, orig, [&](int32_t y) { return rowOf(image, y); },
        beforeRow);
  });
  if (fOnProgress && !rowProgress && rows > 0) report(H - Nwy2 - 1);
  for (int32_t y = 0; y < Nwy2; ++y) whiten(y);
  for (int32_t y = H - Nwy2; y < H; ++y) whiten(y);
  image->Changed();
}
