// Pixel-format row kernels: the plain loops, and SSSE3, AVX2 and AVX-512 shuffles that move whole groups
// of pixels per instruction; the narrower steps, then the plain loops, finish the pixels the wider ones
// leave at the end of a row.
#include "imaging/bitmaps/iepixelrows.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "imaging/util/iesimd.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_PIXELROWS_SSSE3 1
#endif

namespace ieinternal {

void Row24To32Plain(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  for (int32_t x = 0; x < Width; ++x, Src += 3, Dst += 4) {
    Dst[0] = Src[0];
    Dst[1] = Src[1];
    Dst[2] = Src[2];
    Dst[3] = 255;
  }
}

void Row32To24Plain(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  for (int32_t x = 0; x < Width; ++x, Src += 4, Dst += 3) {
    Dst[0] = Src[0];
    Dst[1] = Src[1];
    Dst[2] = Src[2];
  }
}

void Row8gTo24Plain(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  for (int32_t x = 0; x < Width; ++x, Dst += 3) Dst[0] = Dst[1] = Dst[2] = Src[x];
}

void Row24To8gPlain(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t KR, int32_t KG, int32_t KB) {
  for (int32_t x = 0; x < Width; ++x, Src += 3)
    Dst[x] = static_cast<uint8_t>((int64_t(Src[2]) * KR + int64_t(Src[1]) * KG + int64_t(Src[0]) * KB) / 100);
}

// The three bytes are read before any is written, so a row may be swapped in place.
void Row24SwapRBPlain(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  for (int32_t x = 0; x < Width; ++x, Src += 3, Dst += 3) {
    const uint8_t b = Src[0], g = Src[1], r = Src[2];
    Dst[0] = r;
    Dst[1] = g;
    Dst[2] = b;
  }
}

// Eight bytes at a time, then the bytes left.
void SwapRowsPlain(uint8_t* A, uint8_t* B, size_t Bytes) {
  size_t i = 0;
  for (; i + 8 <= Bytes; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, A + i, 8);
    std::memcpy(&b, B + i, 8);
    std::memcpy(A + i, &b, 8);
    std::memcpy(B + i, &a, 8);
  }
  for (; i < Bytes; ++i) std::swap(A[i], B[i]);
}

}  // namespace ieinternal

using namespace ieinternal;

#ifdef IE_PIXELROWS_SSSE3
namespace {

#define IE_SSSE3 __attribute__((target("ssse3")))

// Four pixels per step between 3-byte and 4-byte pixels: one 16-byte load, one shuffle (the alpha bytes
// set when widening), one 16-byte store. On the 3-byte side a step needs 16 bytes from its first pixel:
// read ones when widening; when narrowing, written ones whose last 4 the next step overwrites.
template <int SrcBytes, int DstBytes>
IE_SSSE3 int32_t Row34SSSE3(const uint8_t* Src, uint8_t* Dst, int32_t Width, __m128i Shuffle, __m128i Fill) {
  int32_t x = 0;
  for (; int64_t(x) * 3 + 16 <= int64_t(Width) * 3; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + size_t(x) * SrcBytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + size_t(x) * DstBytes), _mm_or_si128(_mm_shuffle_epi8(v, Shuffle), Fill));
  }
  return x;
}

IE_SSSE3 int32_t Row24To32SSSE3(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  return Row34SSSE3<3, 4>(Src, Dst, Width, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1),
                          _mm_set1_epi32(int32_t(0xFF000000u)));
}

IE_SSSE3 int32_t Row32To24SSSE3(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  return Row34SSSE3<4, 3>(Src, Dst, Width, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1),
                          _mm_setzero_si128());
}

// Sixteen levels into 48 bytes per step.
IE_SSSE3 int32_t Row8gTo24SSSE3(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  int32_t x = 0;
  for (; x + 16 <= Width; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + x));
    __m128i* d = reinterpret_cast<__m128i*>(Dst + size_t(x) * 3);
    _mm_storeu_si128(d, _mm_shuffle_epi8(v, m0));
    _mm_storeu_si128(d + 1, _mm_shuffle_epi8(v, m1));
    _mm_storeu_si128(d + 2, _mm_shuffle_epi8(v, m2));
  }
  return x;
}

// n div 100 as (n × 5243) shr 19, exact for every sum of weights the vector step admits.
constexpr bool DivisionByMultiplyHolds() {
  for (int32_t n = 0; n <= 25500; ++n)
    if ((n * 5243) >> 19 != n / 100) return false;
  return true;
}
static_assert(DivisionByMultiplyHolds());

// Weighted sums of the four pixels at p, as 32-bit lanes.
IE_SSSE3 __attribute__((always_inline)) inline __m128i GraySums(const uint8_t* p, __m128i bg, __m128i r, __m128i kbg,
                                                                  __m128i kr) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(v, bg), kbg), _mm_madd_epi16(_mm_shuffle_epi8(v, r), kr));
}

// Eight pixels per step from two 16-byte loads 12 bytes apart; each pixel's B, G and R are spread into
// 16-bit lanes and weighed with pmaddwd. Only for weights that are not negative and add up to at most
// 100, so every sum is at most 25500.
IE_SSSE3 int32_t Row24To8gSSSE3(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t KR, int32_t KG, int32_t KB) {
  const __m128i bg = _mm_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m128i r = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m128i kbg = _mm_set1_epi32((KG << 16) | KB);
  const __m128i kr = _mm_set1_epi32(KR);
  const __m128i m = _mm_set1_epi16(5243);
  int32_t x = 0;
  for (; int64_t(x) * 3 + 28 <= int64_t(Width) * 3; x += 8) {
    const uint8_t* p = Src + size_t(x) * 3;
    const __m128i n = _mm_packs_epi32(GraySums(p, bg, r, kbg, kr), GraySums(p + 12, bg, r, kbg, kr));
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(n, m), 3);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + x), _mm_packus_epi16(q, q));
  }
  return x;
}

// Five pixels per step: a 16-byte load, one shuffle, a 16-byte store whose last byte is the next pixel's
// first byte as the source holds it, so in place it is unchanged and otherwise the next step (or the
// plain loop) writes it.
IE_SSSE3 int32_t Row24SwapRBSSSE3(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int32_t x = 0;
  for (; int64_t(x) * 3 + 16 <= int64_t(Width) * 3; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + size_t(x) * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + size_t(x) * 3), _mm_shuffle_epi8(v, swap));
  }
  return x;
}

// Sixteen pixels from each end per step, as three 16-byte blocks: every byte of a mirrored block comes
// from one of the three, picked by a shuffle of each and joined. Whole blocks are loaded before any is
// stored and no store overlaps a later load, so the stores never hold up the loads behind them.
IE_SSSE3 inline void Mirror48(const __m128i (&In)[3], __m128i (&Out)[3]) {
  // Out[k] takes bytes of In[r] through the shuffle kkr (the other blocks give it none).
  const __m128i k01 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 14);
  const __m128i k02 = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -1);
  const __m128i k10 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, -1);
  const __m128i k11 = _mm_setr_epi8(15, -1, 11, 12, 13, 8, 9, 10, 5, 6, 7, 2, 3, 4, -1, 0);
  const __m128i k12 = _mm_setr_epi8(-1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i k20 = _mm_setr_epi8(-1, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2);
  const __m128i k21 = _mm_setr_epi8(1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  Out[0] = _mm_or_si128(_mm_shuffle_epi8(In[1], k01), _mm_shuffle_epi8(In[2], k02));
  Out[1] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(In[0], k10), _mm_shuffle_epi8(In[1], k11)),
                        _mm_shuffle_epi8(In[2], k12));
  Out[2] = _mm_or_si128(_mm_shuffle_epi8(In[0], k20), _mm_shuffle_epi8(In[1], k21));
}

IE_SSSE3 int32_t MirrorEndsSSSE3(uint8_t* Row, int32_t Width, int32_t x) {
  for (; 2 * int64_t(x) + 32 <= Width; x += 16) {
    uint8_t* f = Row + size_t(x) * 3;
    uint8_t* b = Row + (size_t(Width) - 16 - size_t(x)) * 3;
    __m128i front[3], back[3], newFront[3], newBack[3];
    for (int k = 0; k < 3; ++k) {
      front[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16 * k));
      back[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    }
    Mirror48(back, newFront);
    Mirror48(front, newBack);
    for (int k = 0; k < 3; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 16 * k), newFront[k]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 16 * k), newBack[k]);
    }
  }
  return x;
}

#define IE_AVX2 __attribute__((target("avx2")))

// Two 16-byte loads into the lanes of one register.
IE_AVX2 inline __m256i Load2x128(const uint8_t* Lo, const uint8_t* Hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hi)), 1);
}

// Stores of 32 bytes through the caches, or around them (the streamed forms below; Dst aligned).
template <bool Stream>
IE_AVX2 inline void StoreRow32Bytes(uint8_t* Dst, __m256i v) {
  if constexpr (Stream)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(Dst), v);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst), v);
}

// Eight pixels per step from pixel x on: the SSSE3 step in each lane, the second lane loaded 12 bytes on.
template <bool Stream>
IE_AVX2 int32_t Row24To32StepsAVX2(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t x) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1,
                                          6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
  for (; int64_t(x) * 3 + 28 <= int64_t(Width) * 3; x += 8) {
    const uint8_t* s = Src + size_t(x) * 3;
    StoreRow32Bytes<Stream>(Dst + size_t(x) * 4, _mm256_or_si256(_mm256_shuffle_epi8(Load2x128(s, s + 12), spread), alpha));
  }
  return x;
}

IE_AVX2 int32_t Row24To32AVX2(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  return Row24To32StepsAVX2<false>(Src, Dst, Width, 0);
}

// Eight pixels per step: each lane packs its four pixels into 12 bytes, a dword permute closes the gap,
// and exactly 24 bytes are stored.
IE_AVX2 int32_t Row32To24AVX2(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i close = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int32_t x = 0;
  for (; x + 8 <= Width; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + size_t(x) * 4));
    const __m256i p = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), close);
    uint8_t* d = Dst + size_t(x) * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(p));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(p, 1));
  }
  return x;
}

// Thirty-two pixels from each end per step: each 96-byte end as two groups of 16 pixels, one per lane,
// mirrored by the SSSE3 step's shuffles; the lanes are gathered from and put back into three whole
// 32-byte loads and stores by lane permutes, and the two groups change places.
// Lane 0 takes the 16-byte blocks of the first group (bytes 0-47), lane 1 those of the second (48-95).
IE_AVX2 inline void Gather96(const uint8_t* p, __m256i (&In)[3]) {
  const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i l2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
  In[0] = _mm256_permute2x128_si256(l0, l1, 0x30);
  In[1] = _mm256_permute2x128_si256(l0, l2, 0x21);
  In[2] = _mm256_permute2x128_si256(l1, l2, 0x30);
}

// The mirrored second group (lane 1) comes first.
IE_AVX2 inline void Scatter96(uint8_t* p, const __m256i (&Out)[3]) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(Out[0], Out[1], 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_permute2x128_si256(Out[2], Out[0], 0x21));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), _mm256_permute2x128_si256(Out[1], Out[2], 0x20));
}

// Mirror48 in each lane.
IE_AVX2 inline void Mirror48x2(const __m256i (&In)[3], __m256i (&Out)[3]) {
  const __m256i k01 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 14, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 14);
  const __m256i k02 = _mm256_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -1, 13, 14, 15, 10, 11, 12, 7, 8,
                                       9, 4, 5, 6, 1, 2, 3, -1);
  const __m256i k10 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, -1);
  const __m256i k11 = _mm256_setr_epi8(15, -1, 11, 12, 13, 8, 9, 10, 5, 6, 7, 2, 3, 4, -1, 0, 15, -1, 11, 12, 13, 8, 9, 10,
                                       5, 6, 7, 2, 3, 4, -1, 0);
  const __m256i k12 = _mm256_setr_epi8(-1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i k20 = _mm256_setr_epi8(-1, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -1, 12, 13, 14, 9, 10, 11, 6,
                                       7, 8, 3, 4, 5, 0, 1, 2);
  const __m256i k21 = _mm256_setr_epi8(1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  Out[0] = _mm256_or_si256(_mm256_shuffle_epi8(In[1], k01), _mm256_shuffle_epi8(In[2], k02));
  Out[1] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(In[0], k10), _mm256_shuffle_epi8(In[1], k11)),
                           _mm256_shuffle_epi8(In[2], k12));
  Out[2] = _mm256_or_si256(_mm256_shuffle_epi8(In[0], k20), _mm256_shuffle_epi8(In[1], k21));
}

IE_AVX2 int32_t MirrorEndsAVX2(uint8_t* Row, int32_t Width) {
  int32_t x = 0;
  for (; 2 * int64_t(x) + 64 <= Width; x += 32) {
    uint8_t* f = Row + size_t(x) * 3;
    uint8_t* b = Row + (size_t(Width) - 32 - size_t(x)) * 3;
    __m256i front[3], back[3], newFront[3], newBack[3];
    Gather96(f, front);
    Gather96(b, back);
    Mirror48x2(back, newFront);
    Mirror48x2(front, newBack);
    Scatter96(f, newFront);
    Scatter96(b, newBack);
  }
  return x;
}

// Rows of 1-byte and 4-byte pixels: 32 bytes from each end per step, the pixels of each reversed by a
// byte shuffle and lane swap or a dword permute, the two ends stored in each other's place.
template <int Bytes>
IE_AVX2 inline __m256i Reverse32(__m256i v) {
  if constexpr (Bytes == 1)
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15,
                                                                            14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)),
                                    0x4E);
  else
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

template <int Bytes>
IE_AVX2 int32_t MirrorEndsSimpleAVX2(uint8_t* Row, int32_t Width) {
  constexpr int32_t n = 32 / Bytes;  // pixels per end and step
  int32_t x = 0;
  for (; 2 * int64_t(x) + 2 * n <= Width; x += n) {
    __m256i* f = reinterpret_cast<__m256i*>(Row + size_t(x) * Bytes);
    __m256i* b = reinterpret_cast<__m256i*>(Row + (size_t(Width) - n - size_t(x)) * Bytes);
    const __m256i front = _mm256_loadu_si256(f), back = _mm256_loadu_si256(b);
    _mm256_storeu_si256(f, Reverse32<Bytes>(back));
    _mm256_storeu_si256(b, Reverse32<Bytes>(front));
  }
  return x;
}

// Thirty-two levels into 96 bytes per step from pixel x on: each 16-byte piece of the output takes its
// levels from a copy of the first or the second 16 levels in its lane.
template <bool Stream>
IE_AVX2 int32_t Row8gTo24StepsAVX2(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t x) {
  const __m256i m01 = _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8,
                                       9, 9, 9, 10, 10);
  const __m256i m20 = _mm256_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15, 0, 0, 0, 1, 1,
                                       1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m256i m12 = _mm256_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12, 13,
                                       13, 13, 14, 14, 14, 15, 15, 15);
  for (; x + 32 <= Width; x += 32) {
    const uint8_t* s = Src + x;
    uint8_t* d = Dst + size_t(x) * 3;
    StoreRow32Bytes<Stream>(d, _mm256_shuffle_epi8(Load2x128(s, s), m01));
    StoreRow32Bytes<Stream>(d + 32, _mm256_shuffle_epi8(Load2x128(s, s + 16), m20));
    StoreRow32Bytes<Stream>(d + 64, _mm256_shuffle_epi8(Load2x128(s + 16, s + 16), m12));
  }
  return x;
}

IE_AVX2 int32_t Row8gTo24AVX2(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  return Row8gTo24StepsAVX2<false>(Src, Dst, Width, 0);
}

// Weighted sums of the eight pixels at p (four per lane, the second four 12 bytes on), as 32-bit lanes.
IE_AVX2 inline __m256i GraySums8(const uint8_t* p, __m256i bg, __m256i r, __m256i kbg, __m256i kr) {
  const __m256i v = Load2x128(p, p + 12);
  return _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, bg), kbg), _mm256_madd_epi16(_mm256_shuffle_epi8(v, r), kr));
}

// Sixteen pixels per step: the SSSE3 step's sums for four pixels in each lane of two registers, put back
// in pixel order after the per-lane pack. Same weights and division as the SSSE3 step.
IE_AVX2 int32_t Row24To8gAVX2(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t KR, int32_t KG, int32_t KB) {
  const __m256i bg = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 0, -1, 1, -1, 3, -1, 4,
                                      -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i r = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1, -1, 5, -1,
                                     -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m256i kbg = _mm256_set1_epi32((KG << 16) | KB);
  const __m256i kr = _mm256_set1_epi32(KR);
  const __m256i m = _mm256_set1_epi16(5243);
  int32_t x = 0;
  for (; int64_t(x) * 3 + 52 <= int64_t(Width) * 3; x += 16) {
    const uint8_t* p = Src + size_t(x) * 3;
    // Lanes hold pixels 0-3 | 4-7 and 8-11 | 12-15; the pack interleaves them as 0-3, 8-11 | 4-7, 12-15.
    const __m256i n = _mm256_permute4x64_epi64(_mm256_packs_epi32(GraySums8(p, bg, r, kbg, kr), GraySums8(p + 24, bg, r, kbg, kr)), 0xD8);
    const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(n, m), 3);
    const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + x), b);
  }
  return x;
}

// Streamed forms: the same steps with stores that go around the caches, for destinations far larger than
// them. A stored line then need not be fetched first, which spares a third of the memory traffic when
// every core converts at once. The stores must be aligned, so each form starts with the plain loop up to
// the first pixel whose bytes start on an alignment boundary (none when no pixel does). The fence comes
// once after all the rows (IEFinishStreamedRows): a fence after each row waits for the row's stores to
// reach memory, and one thread then converted a fifth slower than with stores through the caches.

// The first pixel of a row of PixelBytes-byte pixels at Dst whose bytes start on a multiple of Align (a
// power of two up to 64), or -1 when none does. Pixels of 3 bytes cycle through every offset; 4-byte
// pixels reach one only from a 4-byte-aligned row.
inline int32_t FirstAlignedPixel(const uint8_t* Dst, int PixelBytes, int Align) {
  const uint32_t a = uint32_t(reinterpret_cast<uintptr_t>(Dst) % uint32_t(Align));
  if (a == 0) return 0;
  for (int32_t x = 1; x < Align; ++x)
    if ((a + uint32_t(x * PixelBytes)) % uint32_t(Align) == 0) return x;
  return -1;
}

IE_AVX2 int32_t Row24To32StreamAVX2(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const int32_t head = FirstAlignedPixel(Dst, 4, 32);
  if (head < 0 || head >= Width) return 0;
  Row24To32Plain(Src, Dst, head);
  return Row24To32StepsAVX2<true>(Src, Dst, Width, head);
}

// Thirty-two pixels into 96 bytes per step: each 32-byte load packed to 12 bytes in each lane (dwords 0-2
// and 4-6), and the three stores gathered from them by dword permutes and blends.
IE_AVX2 int32_t Row32To24StreamAVX2(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const int32_t head = FirstAlignedPixel(Dst, 3, 32);
  if (head < 0 || head >= Width) return 0;
  Row32To24Plain(Src, Dst, head);
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i i0a = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0), i0b = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1);
  const __m256i i1a = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 0), i1b = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 4);
  const __m256i i2a = _mm256_setr_epi32(5, 6, 0, 0, 0, 0, 0, 0), i2b = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
  int32_t x = head;
  for (; x + 32 <= Width; x += 32) {
    const __m256i* s = reinterpret_cast<const __m256i*>(Src + size_t(x) * 4);
    const __m256i q0 = _mm256_shuffle_epi8(_mm256_loadu_si256(s), pack);
    const __m256i q1 = _mm256_shuffle_epi8(_mm256_loadu_si256(s + 1), pack);
    const __m256i q2 = _mm256_shuffle_epi8(_mm256_loadu_si256(s + 2), pack);
    const __m256i q3 = _mm256_shuffle_epi8(_mm256_loadu_si256(s + 3), pack);
    __m256i* d = reinterpret_cast<__m256i*>(Dst + size_t(x) * 3);
    _mm256_stream_si256(d, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(q0, i0a), _mm256_permutevar8x32_epi32(q1, i0b), 0xC0));
    _mm256_stream_si256(d + 1, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(q1, i1a), _mm256_permutevar8x32_epi32(q2, i1b), 0xF0));
    _mm256_stream_si256(d + 2, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(q2, i2a), _mm256_permutevar8x32_epi32(q3, i2b), 0xFC));
  }
  return x;
}

IE_AVX2 int32_t Row8gTo24StreamAVX2(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const int32_t head = FirstAlignedPixel(Dst, 3, 32);
  if (head < 0 || head >= Width) return 0;
  Row8gTo24Plain(Src, Dst, head);
  return Row8gTo24StepsAVX2<true>(Src, Dst, Width, head);
}

// 128 bytes of each row per step, all eight loads before the stores. Each step also asks for the lines
// 4 KB ahead, running on into the next pair near a row's end: two rows walked at once from their starts
// leave the processor's own prefetching behind (a top-bottom flip on one thread took 1.6 times as long).
IE_AVX2 size_t SwapRowsAVX2(uint8_t* A, uint8_t* B, size_t Bytes, const uint8_t* NextA, const uint8_t* NextB) {
  constexpr size_t kAhead = 4096;
  auto fetch = [](const uint8_t* Row, size_t Len, size_t At) {
    if (At < Len) _mm_prefetch(reinterpret_cast<const char*>(Row + At), _MM_HINT_T0);
  };
  size_t i = 0;
  for (; i + 128 <= Bytes; i += 128) {
    const size_t f = i + kAhead;
    if (f < Bytes) {
      fetch(A, Bytes, f);
      fetch(A, Bytes, f + 64);
      fetch(B, Bytes, f);
      fetch(B, Bytes, f + 64);
    } else if (NextA) {
      fetch(NextA, Bytes, f - Bytes);
      fetch(NextA, Bytes, f - Bytes + 64);
      fetch(NextB, Bytes, f - Bytes);
      fetch(NextB, Bytes, f - Bytes + 64);
    }
    __m256i a[4], b[4];
    for (int k = 0; k < 4; ++k) {
      a[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(A + i + 32 * k));
      b[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(B + i + 32 * k));
    }
    for (int k = 0; k < 4; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(A + i + 32 * k), b[k]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(B + i + 32 * k), a[k]);
    }
  }
  return i;
}

#define IE_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Byte orders of the 64-byte permutes, made once at compile time rather than on every row.
struct TVbmiOrders {
  alignas(64) uint8_t Spread24To32[64];     // pixel i % 4 == 3's byte is the alpha, set after
  alignas(64) uint8_t Pack32To24[3][64];    // byte j of the 192 stored: its pixel's byte from load k on
  alignas(64) uint8_t Spread8gTo24[3][64];  // byte j of the 192 stored: level j / 3
  alignas(64) uint8_t SwapRB[64];           // red and blue of 21 pixels; the last byte kept
};

constexpr TVbmiOrders MakeVbmiOrders() {
  TVbmiOrders t{};
  for (int i = 0; i < 64; ++i) {
    t.Spread24To32[i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : i / 4 * 3 + i % 4);
    t.SwapRB[i] = static_cast<uint8_t>(i == 63 ? 63 : i - i % 3 + 2 - i % 3);
    for (int k = 0; k < 3; ++k) {
      const int j = k * 64 + i;
      t.Pack32To24[k][i] = static_cast<uint8_t>(j / 3 * 4 + j % 3 - k * 64);
      t.Spread8gTo24[k][i] = static_cast<uint8_t>(j / 3);
    }
  }
  return t;
}

constexpr TVbmiOrders kVbmiOrders = MakeVbmiOrders();

// Sixteen pixels per step, streamed: one 64-byte load (48 bytes used), one byte permute, the alpha bytes
// set, one 64-byte store that fills a whole cache line.
IE_VBMI int32_t Row24To32StreamVBMI(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const int32_t head = FirstAlignedPixel(Dst, 4, 64);
  if (head < 0 || head >= Width) return 0;
  Row24To32Plain(Src, Dst, head);
  const __m512i spread = _mm512_load_si512(kVbmiOrders.Spread24To32);
  const __m512i alpha = _mm512_set1_epi32(int32_t(0xFF000000u));
  int32_t x = head;
  for (; int64_t(x) * 3 + 64 <= int64_t(Width) * 3; x += 16)
    _mm512_stream_si512(reinterpret_cast<__m512i*>(Dst + size_t(x) * 4),
                        _mm512_or_si512(_mm512_maskz_permutexvar_epi8(~__mmask64(0), spread, _mm512_loadu_si512(Src + size_t(x) * 3)), alpha));
  return x;
}

// Sixty-four pixels per step, streamed: four 64-byte loads, each 64-byte store's bytes picked from the
// two loads it spans by one two-register byte permute.
IE_VBMI int32_t Row32To24StreamVBMI(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const int32_t head = FirstAlignedPixel(Dst, 3, 64);
  if (head < 0 || head >= Width) return 0;
  Row32To24Plain(Src, Dst, head);
  const auto& order = kVbmiOrders.Pack32To24;
  const __m512i o0 = _mm512_load_si512(order[0]), o1 = _mm512_load_si512(order[1]), o2 = _mm512_load_si512(order[2]);
  int32_t x = head;
  for (; x + 64 <= Width; x += 64) {
    const uint8_t* s = Src + size_t(x) * 4;
    const __m512i v0 = _mm512_loadu_si512(s), v1 = _mm512_loadu_si512(s + 64);
    const __m512i v2 = _mm512_loadu_si512(s + 128), v3 = _mm512_loadu_si512(s + 192);
    __m512i* d = reinterpret_cast<__m512i*>(Dst + size_t(x) * 3);
    _mm512_stream_si512(d, _mm512_permutex2var_epi8(v0, o0, v1));
    _mm512_stream_si512(d + 1, _mm512_permutex2var_epi8(v1, o1, v2));
    _mm512_stream_si512(d + 2, _mm512_permutex2var_epi8(v2, o2, v3));
  }
  return x;
}

// Sixty-four levels per step, streamed: one 64-byte load, each of the three 64-byte stores one byte permute
// (zero-masked with every bit set: the unmasked form leaves GCC warning of an uninitialised register).
IE_VBMI int32_t Row8gTo24StreamVBMI(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const int32_t head = FirstAlignedPixel(Dst, 3, 64);
  if (head < 0 || head >= Width) return 0;
  Row8gTo24Plain(Src, Dst, head);
  const auto& order = kVbmiOrders.Spread8gTo24;
  const __m512i o0 = _mm512_load_si512(order[0]), o1 = _mm512_load_si512(order[1]), o2 = _mm512_load_si512(order[2]);
  int32_t x = head;
  for (; x + 64 <= Width; x += 64) {
    const __m512i v = _mm512_loadu_si512(Src + x);
    __m512i* d = reinterpret_cast<__m512i*>(Dst + size_t(x) * 3);
    _mm512_stream_si512(d, _mm512_maskz_permutexvar_epi8(~__mmask64(0), o0, v));
    _mm512_stream_si512(d + 1, _mm512_maskz_permutexvar_epi8(~__mmask64(0), o1, v));
    _mm512_stream_si512(d + 2, _mm512_maskz_permutexvar_epi8(~__mmask64(0), o2, v));
  }
  return x;
}

// Twenty-one pixels per step: one 64-byte load, one byte permute, one 64-byte store whose last byte is
// the source's, as in the SSSE3 step.
IE_VBMI int32_t Row24SwapRBVBMI(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  const __m512i swap = _mm512_load_si512(kVbmiOrders.SwapRB);
  int32_t x = 0;
  for (; int64_t(x) * 3 + 64 <= int64_t(Width) * 3; x += 21)
    _mm512_storeu_si512(Dst + size_t(x) * 3,
                        _mm512_maskz_permutexvar_epi8(~__mmask64(0), swap, _mm512_loadu_si512(Src + size_t(x) * 3)));
  return x;
}

}  // namespace
#endif

void IEFinishStreamedRows() {
#ifdef IE_PIXELROWS_SSSE3
  _mm_sfence();
#endif
}

int32_t IEMirrorRow24Ends(uint8_t* Row, int32_t Width) {
  int32_t x = 0;
#ifdef IE_PIXELROWS_SSSE3
  if (IEHasAVX2()) x = MirrorEndsAVX2(Row, Width);
  if (IEHasSSSE3()) x = MirrorEndsSSSE3(Row, Width, x);
#else
  (void)Row;
  (void)Width;
#endif
  return x;
}

int32_t IEMirrorRowEnds(uint8_t* Row, int32_t Width, int32_t PixelBytes) {
#ifdef IE_PIXELROWS_SSSE3
  if (PixelBytes == 3) return IEMirrorRow24Ends(Row, Width);
  if (IEHasAVX2()) {
    if (PixelBytes == 1) return MirrorEndsSimpleAVX2<1>(Row, Width);
    if (PixelBytes == 4) return MirrorEndsSimpleAVX2<4>(Row, Width);
  }
#else
  (void)Row;
  (void)Width;
  (void)PixelBytes;
#endif
  return 0;
}

void IESwapRows(uint8_t* A, uint8_t* B, size_t Bytes, const uint8_t* NextA, const uint8_t* NextB) {
  size_t i = 0;
#ifdef IE_PIXELROWS_SSSE3
  if (IEHasAVX2()) i = SwapRowsAVX2(A, B, Bytes, NextB ? NextA : nullptr, NextA ? NextB : nullptr);
#else
  (void)NextA;
  (void)NextB;
#endif
  SwapRowsPlain(A + i, B + i, Bytes - i);
}

void IERow24To32(const uint8_t* Src, uint8_t* Dst, int32_t Width, TIERowStores Stores) {
  int32_t x = 0;
#ifdef IE_PIXELROWS_SSSE3
  if (Stores == TIERowStores::Streamed) {
    if (IEHasAVX512VBMI()) x = Row24To32StreamVBMI(Src, Dst, Width);
    else if (IEHasAVX2()) x = Row24To32StreamAVX2(Src, Dst, Width);
  }
  if (IEHasAVX2()) x += Row24To32AVX2(Src + size_t(x) * 3, Dst + size_t(x) * 4, Width - x);
  if (IEHasSSSE3()) x += Row24To32SSSE3(Src + size_t(x) * 3, Dst + size_t(x) * 4, Width - x);
#endif
  Row24To32Plain(Src + size_t(x) * 3, Dst + size_t(x) * 4, Width - x);
}

void IERow32To24(const uint8_t* Src, uint8_t* Dst, int32_t Width, TIERowStores Stores) {
  int32_t x = 0;
#ifdef IE_PIXELROWS_SSSE3
  if (Stores == TIERowStores::Streamed) {
    if (IEHasAVX512VBMI()) x = Row32To24StreamVBMI(Src, Dst, Width);
    else if (IEHasAVX2()) x = Row32To24StreamAVX2(Src, Dst, Width);
  }
  if (IEHasAVX2()) x += Row32To24AVX2(Src + size_t(x) * 4, Dst + size_t(x) * 3, Width - x);
  if (IEHasSSSE3()) x += Row32To24SSSE3(Src + size_t(x) * 4, Dst + size_t(x) * 3, Width - x);
#endif
  Row32To24Plain(Src + size_t(x) * 4, Dst + size_t(x) * 3, Width - x);
}

void IERow8gTo24(const uint8_t* Src, uint8_t* Dst, int32_t Width, TIERowStores Stores) {
  int32_t x = 0;
#ifdef IE_PIXELROWS_SSSE3
  if (Stores == TIERowStores::Streamed) {
    if (IEHasAVX512VBMI()) x = Row8gTo24StreamVBMI(Src, Dst, Width);
    else if (IEHasAVX2()) x = Row8gTo24StreamAVX2(Src, Dst, Width);
  }
  if (IEHasAVX2()) x += Row8gTo24AVX2(Src + x, Dst + size_t(x) * 3, Width - x);
  if (IEHasSSSE3()) x += Row8gTo24SSSE3(Src + x, Dst + size_t(x) * 3, Width - x);
#endif
  Row8gTo24Plain(Src + x, Dst + size_t(x) * 3, Width - x);
}

void IERow24To8g(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t KR, int32_t KG, int32_t KB) {
  int32_t x = 0;
#ifdef IE_PIXELROWS_SSSE3
  if (KR >= 0 && KG >= 0 && KB >= 0 && int64_t(KR) + KG + KB <= 100) {
    if (IEHasAVX2()) x = Row24To8gAVX2(Src, Dst, Width, KR, KG, KB);
    if (IEHasSSSE3()) x += Row24To8gSSSE3(Src + size_t(x) * 3, Dst + x, Width - x, KR, KG, KB);
  }
#endif
  Row24To8gPlain(Src + size_t(x) * 3, Dst + x, Width - x, KR, KG, KB);
}

void IERow24SwapRB(const uint8_t* Src, uint8_t* Dst, int32_t Width) {
  int32_t x = 0;
#ifdef IE_PIXELROWS_SSSE3
  if (IEHasAVX512VBMI()) x = Row24SwapRBVBMI(Src, Dst, Width);
  if (IEHasSSSE3()) x += Row24SwapRBSSSE3(Src + size_t(x) * 3, Dst + size_t(x) * 3, Width - x);
#endif
  Row24SwapRBPlain(Src + size_t(x) * 3, Dst + size_t(x) * 3, Width - x);
}
