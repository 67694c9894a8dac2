// Vector row kernels of the 24-bit kernel resampler (AVX2, chosen at run time). The plain loops they
// stand in for are in ieresample.cpp; see ieresample_rows.h for why both give the same bytes.
#include "imaging/proc/resample/ieresample_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/util/iesimd.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_RESAMPLE_AVX2 1
#endif

namespace ieinternal {

namespace {

constexpr int64_t kExactSums = int64_t(1) << 24;  // sums below this are exact floats
constexpr int32_t kExactDivisor = 65535;

// Single-precision truncating division gives the integer quotient for these operands.
bool FloatDivisionExact(int64_t Total, int64_t AbsWeights) {
  const int64_t d = Total != 0 ? Total : 256;
  return std::llabs(d) <= kExactDivisor && AbsWeights * 255 < kExactSums;
}

}  // namespace

TIEDenseTaps IEMakeDenseTaps(const std::vector<TCList>& Lists, int32_t SrcSize) {
  TIEDenseTaps t;
#ifdef IE_RESAMPLE_AVX2
  if (!IEHasAVX2() || Lists.empty() || SrcSize <= 0) return t;
  int32_t span = 1;
  for (const TCList& l : Lists) {
    if (l.p.empty()) continue;
    int32_t lo = SrcSize, hi = -1;
    for (const TContributor& c : l.p) {
      if (c.pixel < 0 || c.pixel >= SrcSize) return t;
      lo = std::min(lo, c.pixel);
      hi = std::max(hi, c.pixel);
    }
    span = std::max(span, hi - lo + 1);
  }
  t.Taps = (span + 3) / 4 * 4;
  // A table far larger than the lists (a few very wide outputs) is not worth it.
  if (static_cast<int64_t>(t.Taps) * static_cast<int64_t>(Lists.size()) > (int64_t(1) << 24)) return t;
  const size_t n = Lists.size(), groups = size_t(t.Taps) / 4;
  t.First.resize(n);
  t.Div.resize(n);
  t.W.assign(n * groups * 16, 0);
  std::vector<int32_t> dense(size_t(t.Taps));
  for (size_t i = 0; i < n; ++i) {
    const TCList& l = Lists[i];
    int32_t lo = SrcSize;
    int64_t total = 0, absSum = 0;
    for (const TContributor& c : l.p) {
      lo = std::min(lo, c.pixel);
      total += c.weight;
      absSum += std::llabs(c.weight);
    }
    if (l.p.empty()) lo = 0;
    if (!FloatDivisionExact(total, absSum)) return TIEDenseTaps{};
    std::fill(dense.begin(), dense.end(), 0);
    for (const TContributor& c : l.p) dense[size_t(c.pixel - lo)] += c.weight;
    for (int32_t v : dense)
      if (v < -32768 || v > 32767) return TIEDenseTaps{};
    t.First[i] = lo;
    t.Div[i] = static_cast<float>(total != 0 ? total : 256);
    int16_t* w = t.W.data() + i * groups * 16;
    for (size_t g = 0; g < groups; ++g, w += 16) {
      const int32_t* q = dense.data() + g * 4;
      for (int c = 0; c < 3; ++c) {
        w[c * 2] = static_cast<int16_t>(q[0]);
        w[c * 2 + 1] = static_cast<int16_t>(q[1]);
        w[8 + c * 2] = static_cast<int16_t>(q[2]);
        w[8 + c * 2 + 1] = static_cast<int16_t>(q[3]);
      }
    }
  }
  t.Usable = true;
#else
  (void)Lists;
  (void)SrcSize;
#endif
  return t;
}

#ifdef IE_RESAMPLE_AVX2

namespace {

// Four source pixels (twelve bytes) become, per 128-bit lane, the 16-bit pairs (b, b', g, g', r, r', 0, 0)
// of pixels 0 and 1 (low lane) and 2 and 3 (high lane); one pmaddwd then adds two taps per channel.
__attribute__((target("avx2"))) void Row24HAVX2(const uint8_t* Src, uint8_t* Out, const TIEDenseTaps& t, int32_t DstW) {
  const __m256i shuf = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                        6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const int32_t groups = t.Taps / 4;
  const int16_t* w = t.W.data();
  for (int32_t i = 0; i < DstW; ++i) {
    const uint8_t* p = Src + 3 * static_cast<size_t>(t.First[size_t(i)]);
    __m256i acc = _mm256_setzero_si256();
    for (int32_t g = 0; g < groups; ++g, p += 12, w += 16) {
      const __m256i px =
          _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), shuf);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
    }
    const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(t.Div[size_t(i)])));
    q = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(q));
    // Four bytes at once; the spare one is overwritten by the next pixel.
    std::memcpy(Out + 3 * static_cast<size_t>(i), &v, i + 1 < DstW ? 4 : 3);
  }
}

// Sixteen bytes at a time: two tap rows per pmaddwd as 16-bit pairs.
__attribute__((target("avx2"))) size_t RowV8AVX2(const uint8_t* const* Rows, const int32_t* W, int32_t K, int32_t Total,
                                                 uint8_t* Out, size_t n) {
  const __m256 d = _mm256_set1_ps(static_cast<float>(Total != 0 ? Total : 256));
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t k = 0; k < K; k += 2) {
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Rows[k] + j)));
      const bool two = k + 1 < K;
      const __m256i b = two ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Rows[k + 1] + j)))
                            : _mm256_setzero_si256();
      const __m256i wk = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(two ? W[k + 1] : 0) << 16) |
                                                                (static_cast<uint32_t>(W[k]) & 0xFFFFu)));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wk));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wk));
    }
    lo = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(lo), d));
    hi = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(hi), d));
    // The unpacks took bytes 0-3 and 8-11 into lo, 4-7 and 12-15 into hi; packing per lane restores
    // the order.
    const __m256i v = _mm256_packs_epi32(lo, hi);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + j), _mm256_castsi256_si128(bytes));
  }
  return j;
}

}  // namespace

void IEKernelRow24H(const uint8_t* Src, uint8_t* Out, const TIEDenseTaps& t, int32_t DstW) {
  Row24HAVX2(Src, Out, t, DstW);
}

size_t IEKernelRowV8(const uint8_t* const* Rows, const int32_t* W, int32_t K, int32_t Total, uint8_t* Out, size_t n) {
  if (!IEHasAVX2() || K <= 0) return 0;
  int64_t absSum = 0;
  for (int32_t k = 0; k < K; ++k) {
    if (W[k] < -32768 || W[k] > 32767) return 0;
    absSum += std::llabs(W[k]);
  }
  if (!FloatDivisionExact(Total, absSum)) return 0;
  return RowV8AVX2(Rows, W, K, Total, Out, n);
}

#else

void IEKernelRow24H(const uint8_t*, uint8_t*, const TIEDenseTaps&, int32_t) {}

size_t IEKernelRowV8(const uint8_t* const*, const int32_t*, int32_t, int32_t, uint8_t*, size_t) { return 0; }

#endif

}  // namespace ieinternal
