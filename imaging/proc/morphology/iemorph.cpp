// Morphology of 24-bit and 1-bit pictures (maximum, minimum, opening, closing) by grey level.
//
// A pass copies into each pixel the first window pixel, in scan order (rows top down, columns left to
// right, coordinates clamped into the rectangle), of the highest grey, or keeps the centre when that grey
// is the start value 0. Ordering pixels by grey, then row, then column is a total order, so the window's
// first highest is the first highest among its rows' first highest: one search along each row's window,
// then one down the rows' results starting from grey 0 and the centre. Each search is a run of "first
// strictly greater" steps over whole rows that carries the winner's colour along in planes (blue, green,
// red apart), so no step needs the winner's position and no pixel is fetched twice (with byte permutes,
// the search along a row carries only the winner's offset and fetches its colour once). The cost is
// about 2 (2W + 1) steps per pixel instead of (2W + 1)^2, less where two rows share the search down their
// common window rows. A minimum pass is a maximum pass on inverted grey.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iepixelrows.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/filters/ieplanes.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"
#include "platform/core/SysUtils.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_MORPH_VECTORS 1
#define IE_MORPH_AVX2 __attribute__((target("avx2")))
#define IE_MORPH_AVX512 __attribute__((target("avx512f,avx512bw")))
#define IE_MORPH_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif

namespace {

// The search over column spans. Best and the P carried planes start from InitKey (0 when null) and
// InitPay; then for each source k in order, where its key is strictly above the best so far, the best takes
// it and the carried planes take the source's planes. Source k's key is Keys[k], its plane c Pays[k * P + c].
template <int P>
struct TSearch {
  const uint8_t* InitKey;
  const uint8_t* const* InitPay;
  const uint8_t* const* Keys;
  const uint8_t* const* Pays;
  int32_t Count;
  uint8_t* OutKey;
  uint8_t* const* OutPay;
};

template <int P>
void SearchPlain(const TSearch<P>& s, int32_t x0, int32_t n) {
  for (int32_t x = x0; x < n; ++x) s.OutKey[x] = s.InitKey ? s.InitKey[x] : 0;
  for (int c = 0; c < P; ++c) std::memcpy(s.OutPay[c] + x0, s.InitPay[c] + x0, size_t(n - x0));
  for (int32_t k = 0; k < s.Count; ++k) {
    const uint8_t* key = s.Keys[k];
    uint8_t* best = s.OutKey;
    for (int32_t x = x0; x < n; ++x) {
      const bool take = key[x] > best[x];
      best[x] = take ? key[x] : best[x];
      for (int c = 0; c < P; ++c) s.OutPay[c][x] = take ? s.Pays[k * P + c][x] : s.OutPay[c][x];
    }
  }
}

#ifdef IE_MORPH_VECTORS
__attribute__((target("avx2"), always_inline)) inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Thirty-two columns a step, the state in registers across the sources; answers the columns done.
template <int P>
IE_MORPH_AVX2 int32_t SearchAVX2(const TSearch<P>& s, int32_t n) {
  int32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i best = s.InitKey ? Load32(s.InitKey + x) : _mm256_setzero_si256();
    __m256i pay[P > 0 ? P : 1];
    for (int c = 0; c < P; ++c) pay[c] = Load32(s.InitPay[c] + x);
    for (int32_t k = 0; k < s.Count; ++k) {
      const __m256i key = Load32(s.Keys[k] + x);
      const __m256i top = _mm256_max_epu8(key, best);
      const __m256i keep = _mm256_cmpeq_epi8(top, best);
      best = top;
      for (int c = 0; c < P; ++c) pay[c] = _mm256_blendv_epi8(Load32(s.Pays[k * P + c] + x), pay[c], keep);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.OutKey + x), best);
    for (int c = 0; c < P; ++c) _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.OutPay[c] + x), pay[c]);
  }
  return x;
}

// Sixty-four columns a step, the last step masked: every column. K > 0 fixes the count of sources (the
// short searches down the rows of small windows), so that their addresses stay in registers.
template <int P, int K>
IE_MORPH_AVX512 void SearchAVX512(const TSearch<P>& s, int32_t n) {
  const int32_t count = K > 0 ? K : s.Count;
  const uint8_t* fixedKeys[K > 0 ? K : 1] = {};
  const uint8_t* fixedPays[K > 0 ? K * P + 1 : 1] = {};
  for (int k = 0; k < K; ++k) {
    fixedKeys[k] = s.Keys[k];
    for (int c = 0; c < P; ++c) fixedPays[k * P + c] = s.Pays[k * P + c];
  }
  const uint8_t* const* keys = K > 0 ? fixedKeys : s.Keys;
  const uint8_t* const* pays = K > 0 ? fixedPays : s.Pays;
  for (int32_t x = 0; x < n; x += 64) {
    const __mmask64 lanes = n - x >= 64 ? ~__mmask64(0) : (__mmask64(1) << (n - x)) - 1;
    __m512i best = s.InitKey ? _mm512_maskz_loadu_epi8(lanes, s.InitKey + x) : _mm512_setzero_si512();
    __m512i pay[P > 0 ? P : 1];
    for (int c = 0; c < P; ++c) pay[c] = _mm512_maskz_loadu_epi8(lanes, s.InitPay[c] + x);
    for (int32_t k = 0; k < count; ++k) {
      const __m512i key = _mm512_maskz_loadu_epi8(lanes, keys[k] + x);
      const __mmask64 take = _mm512_cmpgt_epu8_mask(key, best);
      best = _mm512_max_epu8(key, best);
      for (int c = 0; c < P; ++c) pay[c] = _mm512_mask_loadu_epi8(pay[c], take, pays[k * P + c] + x);
    }
    _mm512_mask_storeu_epi8(s.OutKey + x, lanes, best);
    for (int c = 0; c < P; ++c) _mm512_mask_storeu_epi8(s.OutPay[c] + x, lanes, pay[c]);
  }
}

// The search along a padded row (key plane Row[0], carried planes Row[1 .. 3], each Pitch bytes apart):
// column x looks at padded columns x .. x + Span, Span <= 64, the first from the start. Only the winner's
// offset is carried along the search; one byte permute over the 128 bytes from column x then takes each
// carried plane's winning byte. Writes the key to Key and the carried planes to Pay.
IE_MORPH_VBMI void RowSearchVBMI(const uint8_t* Row, size_t Pitch, int32_t Span, int32_t n, uint8_t* Key,
                                 uint8_t* const* Pay) {
  const __m512i iota = _mm512_set_epi64(0x3f3e3d3c3b3a3938, 0x3736353433323130, 0x2f2e2d2c2b2a2928,
                                        0x2726252423222120, 0x1f1e1d1c1b1a1918, 0x1716151413121110,
                                        0x0f0e0d0c0b0a0908, 0x0706050403020100);
  const int64_t pw = int64_t(n) + Span;
  const auto maskOf = [](int64_t count) {
    return count >= 64 ? ~__mmask64(0) : count <= 0 ? __mmask64(0) : (__mmask64(1) << count) - 1;
  };
  for (int32_t x = 0; x < n; x += 64) {
    const __mmask64 lanes = maskOf(n - x), high = maskOf(pw - x - 64);
    __m512i best = _mm512_maskz_loadu_epi8(lanes, Row + x), at = _mm512_setzero_si512();
    for (int32_t k = 1; k <= Span; ++k) {
      const __m512i key = _mm512_maskz_loadu_epi8(lanes, Row + x + k);
      const __mmask64 take = _mm512_cmpgt_epu8_mask(key, best);
      best = _mm512_max_epu8(key, best);
      at = _mm512_mask_mov_epi8(at, take, _mm512_set1_epi8(static_cast<char>(k)));
    }
    _mm512_mask_storeu_epi8(Key + x, lanes, best);
    const __m512i from = _mm512_add_epi8(iota, at);
    for (int c = 0; c < 3; ++c) {
      const uint8_t* plane = Row + size_t(c + 1) * Pitch + x;
      const __m512i lo = _mm512_maskz_loadu_epi8(maskOf(pw - x), plane),
                    hi = _mm512_maskz_loadu_epi8(high, plane + 64);
      _mm512_mask_storeu_epi8(Pay[c] + x, lanes, _mm512_permutex2var_epi8(lo, from, hi));
    }
  }
}


// The small-window search of 24-bit rows with byte permutes. Each step of a search takes a source where
// its key is strictly above the best so far, so the first highest in scan order wins. Along a row the
// search carries only the winner's offset (0 .. 2 Wx); one byte permute per plane then fetches the
// winners' colours from the 128 bytes from the column. Down the rows the colours ride along in registers
// through blends. Every row keeps its padded planes (the centre's colour), its row search's keys and
// colours in a ring.
constexpr int32_t kFastMaxWx = 32, kFastMaxWy = 64;
// Bytes past each row buffer, so whole vector steps never need a mask inside the ring.
constexpr size_t kFastSlack = 256;

__attribute__((target("avx512f,avx512bw"), always_inline)) inline __mmask64 FastLanes(int64_t count) {
  return count >= 64 ? ~__mmask64(0) : count <= 0 ? __mmask64(0) : (__mmask64(1) << count) - 1;
}

// A row entering the window: its planes from the 24-bit source (Planes[c][0 .. n)) and its keys
// Key[0 .. n), each with Wx copies of its edge columns on either side. The key is the grey
// (r Kr + g Kg + b Kb) div 100 for coefficients 0 .. 100 of sum at most 100, inverted when Invert; as in
// the shared grey kernel, the division is a multiply-high by 5243 and a shift by 3.
IE_MORPH_VBMI void FastEnterVBMI(const uint8_t* Src, int32_t n, int32_t Wx, int32_t Kr, int32_t Kg, int32_t Kb,
                                 bool Invert, uint8_t* const* Planes, uint8_t* Key) {
  const TIEPlaneIndex& t = IEPlaneIndex();
  __m512i lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    lo[c] = _mm512_load_si512(t.Lo[c]);
    hi[c] = _mm512_load_si512(t.Hi[c]);
  }
  const __m512i kbg = _mm512_set1_epi16(static_cast<short>((Kg << 8) | Kb)), kr = _mm512_set1_epi16(static_cast<short>(Kr));
  const __m512i m = _mm512_set1_epi16(5243), zero = _mm512_setzero_si512();
  const __m512i flip = Invert ? _mm512_set1_epi8(-1) : zero;
  uint8_t *b = Planes[0], *g = Planes[1], *r = Planes[2];
  for (int32_t x = 0; x < n; x += 64) {
    const int64_t bytes = 3 * int64_t(n - x);
    const uint8_t* p = Src + size_t(x) * 3;
    const __m512i s0 = _mm512_maskz_loadu_epi8(FastLanes(bytes), p),
                  s1 = _mm512_maskz_loadu_epi8(FastLanes(bytes - 64), p + 64),
                  s2 = _mm512_maskz_loadu_epi8(FastLanes(bytes - 128), p + 128);
    const __m512i pb = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(s0, lo[0], s1), t.FromHi[0], hi[0], s2);
    const __m512i pg = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(s0, lo[1], s1), t.FromHi[1], hi[1], s2);
    const __m512i pr = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(s0, lo[2], s1), t.FromHi[2], hi[2], s2);
    _mm512_storeu_si512(b + x, pb);
    _mm512_storeu_si512(g + x, pg);
    _mm512_storeu_si512(r + x, pr);
    // In-lane unpacks to 16 bits and the in-lane pack back keep the pixels in order.
    const __m512i sLo = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(pb, pg), kbg),
                                         _mm512_maddubs_epi16(_mm512_unpacklo_epi8(pr, zero), kr));
    const __m512i sHi = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(pb, pg), kbg),
                                         _mm512_maddubs_epi16(_mm512_unpackhi_epi8(pr, zero), kr));
    const __m512i qLo = _mm512_srli_epi16(_mm512_mulhi_epu16(sLo, m), 3), qHi = _mm512_srli_epi16(_mm512_mulhi_epu16(sHi, m), 3);
    _mm512_storeu_si512(Key + x, _mm512_xor_si512(_mm512_packus_epi16(qLo, qHi), flip));
  }
  for (int32_t i = 1; i <= Wx; ++i) {
    for (int c = 0; c < 3; ++c) {
      Planes[c][-i] = Planes[c][0];
      Planes[c][n - 1 + i] = Planes[c][n - 1];
    }
    Key[-i] = Key[0];
    Key[n - 1 + i] = Key[n - 1];
  }
}

// The row search: column x looks at padded columns x .. x + 2 Wx (Key and Planes from their padded
// start). Writes the first highest key to Best and its colour to Colour. Span > 0 fixes 2 Wx + 1, so that
// the steps unroll.
template <int Span>
IE_MORPH_VBMI void FastRowVBMI(const uint8_t* Key, const uint8_t* const* Planes, int32_t n, int32_t Wx,
                               uint8_t* Best, uint8_t* const* Colour) {
  const int32_t span = Span > 0 ? Span : 2 * Wx + 1;
  const uint8_t *b = Planes[0], *g = Planes[1], *r = Planes[2];
  uint8_t *cb = Colour[0], *cg = Colour[1], *cr = Colour[2];
  const __m512i iota = _mm512_set_epi64(0x3f3e3d3c3b3a3938, 0x3736353433323130, 0x2f2e2d2c2b2a2928,
                                        0x2726252423222120, 0x1f1e1d1c1b1a1918, 0x1716151413121110,
                                        0x0f0e0d0c0b0a0908, 0x0706050403020100);
  for (int32_t x = 0; x < n; x += 64) {
    __m512i best = _mm512_loadu_si512(Key + x), at = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int32_t k = 1; k < span; ++k) {
      const __m512i key = _mm512_loadu_si512(Key + x + k);
      const __mmask64 take = _mm512_cmpgt_epu8_mask(key, best);
      best = _mm512_max_epu8(key, best);
      at = _mm512_mask_mov_epi8(at, take, _mm512_set1_epi8(static_cast<char>(k)));
    }
    _mm512_storeu_si512(Best + x, best);
    const __m512i from = _mm512_add_epi8(iota, at);
    _mm512_storeu_si512(cb + x, _mm512_permutex2var_epi8(_mm512_loadu_si512(b + x), from, _mm512_loadu_si512(b + x + 64)));
    _mm512_storeu_si512(cg + x, _mm512_permutex2var_epi8(_mm512_loadu_si512(g + x), from, _mm512_loadu_si512(g + x + 64)));
    _mm512_storeu_si512(cr + x, _mm512_permutex2var_epi8(_mm512_loadu_si512(r + x), from, _mm512_loadu_si512(r + x + 64)));
  }
}

// Writes 64 pixels (the last step: the pixels left of n - x) from their planes as 24-bit pixels.
IE_MORPH_VBMI inline void FastStore24(const TIEPlaneIndex& t, __m512i b, __m512i g, __m512i r, uint8_t* Dst,
                                      int32_t x, int32_t n) {
  const int64_t bytes = 3 * int64_t(n - x);
  uint8_t* p = Dst + size_t(x) * 3;
  for (int j = 0; j < 3; ++j) {
    const __m512i out = _mm512_load_si512(t.Out[j]);
    const __m512i v = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(b, out, g), t.Red[j], out, r);
    _mm512_mask_storeu_epi8(p + 64 * j, FastLanes(bytes - 64 * j), v);
  }
}

// Where Take, the colour of the three planes From instead.
IE_MORPH_VBMI inline void FastTake(__mmask64 Take, const uint8_t* const* From, int32_t x, __m512i& b, __m512i& g,
                                   __m512i& r) {
  b = _mm512_mask_mov_epi8(b, Take, _mm512_loadu_si512(From[0] + x));
  g = _mm512_mask_mov_epi8(g, Take, _mm512_loadu_si512(From[1] + x));
  r = _mm512_mask_mov_epi8(r, Take, _mm512_loadu_si512(From[2] + x));
}

// The centre's colour (Centre) where the highest key Top is the start value 0: black (white for a minimum)
// comes in whole areas, so the test is well predicted and the loads are mostly saved.
IE_MORPH_VBMI inline void FastCentre(__m512i Top, const uint8_t* const* Centre, int32_t x, __m512i& b, __m512i& g,
                                     __m512i& r) {
  const __mmask64 zero = _mm512_testn_epi8_mask(Top, Top);
  if (zero) FastTake(zero, Centre, x, b, g, r);
}


// The first highest key over rows d = 0 .. span - 1 (Best[d], the row searches' keys) for 64 columns from
// x, and its colour (Colour[d * 3 + c]). Whole loads and register blends: loads merging into the colour
// would chain each plane's steps at load latency.
template <int Span>
IE_MORPH_VBMI inline void FastDown(const uint8_t* const* Best, const uint8_t* const* Colour, int32_t span,
                                   int32_t x, __m512i& best, __m512i& b, __m512i& g, __m512i& r) {
  best = _mm512_loadu_si512(Best[0] + x);
  b = _mm512_loadu_si512(Colour[0] + x), g = _mm512_loadu_si512(Colour[1] + x), r = _mm512_loadu_si512(Colour[2] + x);
#pragma GCC unroll 16
  for (int32_t d = 1; d < (Span > 0 ? Span : span); ++d) {
    const __m512i key = _mm512_loadu_si512(Best[d] + x);
    const __mmask64 take = _mm512_cmpgt_epu8_mask(key, best);
    best = _mm512_max_epu8(key, best);
    FastTake(take, Colour + 3 * d, x, b, g, r);
  }
}

// The column search of one row: Best[d] and Colour[d * 3 + c] are the row searches' results of window
// row d (0 .. 2 Wy, top down, clamped rows repeated). The first highest key's colour, or the centre's
// (Centre[c]) where the highest key is the start value 0, is written as 24-bit pixels to Dst[0 .. 3 n).
// Span > 0 fixes 2 Wy + 1 (the common small windows), so that the steps unroll and the rows' addresses
// stay in registers.
template <int Span>
IE_MORPH_VBMI void FastColumnVBMI(const uint8_t* const* Best, const uint8_t* const* Colour,
                                  const uint8_t* const* Centre, int32_t n, int32_t Wy, uint8_t* Dst) {
  const TIEPlaneIndex& t = IEPlaneIndex();
  const int32_t span = 2 * Wy + 1;
  const uint8_t* best[Span > 0 ? Span : 1];
  const uint8_t* colour[Span > 0 ? 3 * Span : 1];
  for (int d = 0; d < Span; ++d) {
    best[d] = Best[d];
    for (int c = 0; c < 3; ++c) colour[3 * d + c] = Colour[3 * d + c];
  }
  const uint8_t* const* bestOf = Span > 0 ? best : Best;
  const uint8_t* const* colourOf = Span > 0 ? colour : Colour;
  for (int32_t x = 0; x < n; x += 64) {
    __m512i top, b, g, r;
    FastDown<Span>(bestOf, colourOf, span, x, top, b, g, r);
    FastCentre(top, Centre, x, b, g, r);
    FastStore24(t, b, g, r, Dst, x, n);
  }
}

// The column search of two neighbouring rows y and y + 1, whose windows share all rows but y - Wy and
// y + 1 + Wy: the shared rows' first highest is found once. Best[d] and Colour[d * 3 + c] for d = 0 ..
// 2 Wy + 1 are the rows y - Wy .. y + 1 + Wy (clamped rows repeated); Centre[c] and Centre[3 + c] the
// centres' planes of y and y + 1, Dst[0], Dst[1] their rows. Next[0 .. Ahead) are 24-bit rows that enter
// next, fetched into the cache meanwhile.
template <int Span>
IE_MORPH_VBMI void FastPairVBMI(const uint8_t* const* Best, const uint8_t* const* Colour,
                                const uint8_t* const* Centre, int32_t n, int32_t Wy, uint8_t* const* Dst,
                                const uint8_t* const* Next, int32_t Ahead) {
  const TIEPlaneIndex& t = IEPlaneIndex();
  const int32_t shared = 2 * Wy;
  const uint8_t* best[Span > 0 ? Span - 1 : 1];
  const uint8_t* colour[Span > 0 ? 3 * (Span - 1) : 1];
  for (int d = 0; d < Span - 1; ++d) {
    best[d] = Best[1 + d];
    for (int c = 0; c < 3; ++c) colour[3 * d + c] = Colour[3 * (1 + d) + c];
  }
  const uint8_t* const* bestOf = Span > 0 ? best : Best + 1;
  const uint8_t* const* colourOf = Span > 0 ? colour : Colour + 3;
  const uint8_t *top = Best[0], *bottom = Best[shared + 1];
  const uint8_t* const* topColour = Colour;
  const uint8_t* const* bottomColour = Colour + 3 * size_t(shared + 1);
  for (int32_t x = 0; x < n; x += 64) {
    for (int32_t k = 0; k < Ahead; ++k)
      for (int j = 0; j < 3; ++j)
        _mm_prefetch(reinterpret_cast<const char*>(Next[k] + size_t(x) * 3 + 64 * j), _MM_HINT_T0);
    // The shared rows are the window rows 1 .. 2 Wy of row y and 0 .. 2 Wy - 1 of row y + 1.
    __m512i m, sb, sg, sr;
    FastDown<Span - 1>(bestOf, colourOf, shared, x, m, sb, sg, sr);
    // Row y: its top row comes first, so it wins on an equal key; row y + 1: its bottom row comes last,
    // so it wins on a higher key only.
    const __m512i up = _mm512_loadu_si512(top + x), down = _mm512_loadu_si512(bottom + x);
    __m512i b = sb, g = sg, r = sr;
    FastTake(_mm512_cmpge_epu8_mask(up, m), topColour, x, b, g, r);
    FastCentre(_mm512_max_epu8(up, m), Centre, x, b, g, r);
    FastStore24(t, b, g, r, Dst[0], x, n);
    FastTake(_mm512_cmpgt_epu8_mask(down, m), bottomColour, x, sb, sg, sr);
    FastCentre(_mm512_max_epu8(down, m), Centre + 3, x, sb, sg, sr);
    FastStore24(t, sb, sg, sr, Dst[1], x, n);
  }
}
#endif

template <int P>
void Search(const TSearch<P>& s, int32_t n) {
  int32_t x = 0;
#ifdef IE_MORPH_VECTORS
  if (IEHasAVX512VBMI()) {
    if (s.Count == 1)
      SearchAVX512<P, 1>(s, n);
    else if (s.Count == 2)
      SearchAVX512<P, 2>(s, n);
    else
      SearchAVX512<P, 0>(s, n);
    return;
  }
  if (IEHasAVX2()) x = SearchAVX2(s, n);
#endif
  SearchPlain(s, x, n);
}

// A band's scratch memory for one pass, sized for the path its rows take: the small-window search
// (Fast) or the general one. Had for every band before any band rewrites a row (IEBandScratch).
struct TMorphScratch {
  TMorphScratch(const TMorphScratch& Sized, std::pmr::memory_resource* Pool)
      : Fast(Sized.Fast), w(Sized.w), Wx(Sized.Wx), Wy(Sized.Wy), P(Sized.P), rows(Pool), out(Pool),
        shared(Pool), keyRow(Pool), best(Pool), keys(Pool), pays(Pool), bests(Pool), colours(Pool),
        centres(Pool), ahead(Pool) {}
  TMorphScratch() = default;
  bool Fast = false;
  size_t w = 0, Wx = 0, Wy = 0, P = 0;
  std::pmr::vector<uint8_t> rows, out, shared, keyRow, best;
  std::pmr::vector<const uint8_t*> keys, pays, bests, colours, centres, ahead;
  void Size(bool Touch) {
    const size_t ring = 2 * Wy + 2;
#ifdef IE_MORPH_VECTORS
    if (Fast) {
      const size_t pw = w + 2 * Wx + kFastSlack, cw = w + kFastSlack, slot = 3 * pw + 3 * cw + 2 * cw;
      IEBandScratch(rows, ring * slot, Touch);
      IEBandScratch(keyRow, pw, Touch);
      IEBandScratch(best, ring * cw, Touch);
      IEBandScratch(bests, ring, Touch);
      IEBandScratch(colours, ring * 3, Touch);
      IEBandScratch(centres, 6, Touch);
      IEBandScratch(ahead, 2, Touch);
      return;
    }
#endif
    const size_t planes = 1 + P, pw = w + 2 * Wx, most = 2 * std::max(Wx, Wy) + 1;
    IEBandScratch(rows, ring * (planes * w + planes * pw), Touch);
    IEBandScratch(out, planes * w, Touch);
    IEBandScratch(shared, planes * w, Touch);
    IEBandScratch(keys, most, Touch);
    IEBandScratch(pays, most * P + 1, Touch);
  }
};

#ifdef IE_MORPH_VECTORS
// Whether FastPassBand serves a pass: the band's key is the plain grey, the processor has byte permutes
// and the window is small.
template <typename Band>
bool FastPassFits(const Band& band, int32_t Wx, int32_t Wy) {
  return band.Plain && IEHasAVX512VBMI() && Wx >= 1 && Wx <= kFastMaxWx && Wy >= 1 && Wy <= kFastMaxWy;
}

// MaxPassBand for 24-bit rows through the small-window search above, when the band's key is the plain
// grey, the processor has byte permutes and the window is small (1 <= Wx <= 32, 1 <= Wy <= 64:
// FastPassFits).
// The band object supplies Source(r) (row r as it enters), Target(y) (row y to write), Kr, Kg, Kb,
// InvertKey and InMemory (whether rows stay where Source and Target put them, so that several may be looked
// up at once; rows of a picture in a file are looked up one at a time, right before their use). Its
// scratch is sized for it (Fast).
template <typename Band, typename RowDone>
void FastPassBand(int32_t ww, int32_t hh, int32_t Wx, int32_t Wy, int32_t first, int32_t count, bool upwards,
                  Band& band, TMorphScratch& scratch, RowDone& rowDone) {
  const size_t w = size_t(ww), pw = w + 2 * size_t(Wx) + kFastSlack, cw = w + kFastSlack;
  const size_t ring = size_t(2 * Wy + 2), slot = 3 * pw + 3 * cw + 2 * cw;
  scratch.Size(true);
  std::pmr::vector<uint8_t>& rows = scratch.rows;
  std::pmr::vector<uint8_t>& keys = scratch.keyRow;
  std::pmr::vector<uint8_t>& best = scratch.best;
  const auto planesOf = [&](int32_t r, uint8_t** p) {
    uint8_t* s = rows.data() + size_t(r) % ring * slot;
    for (int c = 0; c < 3; ++c) p[c] = s + size_t(c) * pw + size_t(Wx);
  };
  const auto coloursOf = [&](int32_t r, const uint8_t** p) {
    const uint8_t* s = rows.data() + size_t(r) % ring * slot + 3 * pw;
    for (int c = 0; c < 3; ++c) p[c] = s + size_t(c) * cw;
  };
  const auto bestOf = [&](int32_t r) { return best.data() + size_t(r) % ring * cw; };
  const int32_t step = upwards ? -1 : 1;
  int32_t next = upwards ? std::min(hh - 1, first + count - 1 + Wy) : std::max(0, first - Wy);
  const auto enter = [&](int32_t r) {
    uint8_t* planes[3];
    planesOf(r, planes);
    FastEnterVBMI(band.Source(r), ww, Wx, band.Kr, band.Kg, band.Kb, band.InvertKey, planes, keys.data() + Wx);
    const uint8_t* padded[3] = {planes[0] - Wx, planes[1] - Wx, planes[2] - Wx};
    const uint8_t* colour[3];
    coloursOf(r, colour);
    uint8_t* const out[3] = {const_cast<uint8_t*>(colour[0]), const_cast<uint8_t*>(colour[1]),
                             const_cast<uint8_t*>(colour[2])};
    const auto along = Wx == 1 ? FastRowVBMI<3> : Wx == 2 ? FastRowVBMI<5> : Wx == 3 ? FastRowVBMI<7> : FastRowVBMI<0>;
    along(keys.data(), padded, ww, Wx, bestOf(r), out);
  };
  std::pmr::vector<const uint8_t*>& bests = scratch.bests;
  std::pmr::vector<const uint8_t*>& colours = scratch.colours;
  std::pmr::vector<const uint8_t*>& centres = scratch.centres;
  std::pmr::vector<const uint8_t*>& ahead = scratch.ahead;
  uint8_t* targets[2];
  // Pairs of rows y0, y0 + 1, taken from the band's first row down or from its last row up; a row left
  // over, and every row of a picture in a file, alone.
  for (int32_t i = 0; i < count;) {
    const int32_t rows = std::min(band.InMemory ? 2 : 1, count - i);
    const int32_t y0 = upwards ? first + count - i - rows : first + i;
    const int32_t lo = std::max(0, y0 - Wy), hi = std::min(hh - 1, y0 + rows - 1 + Wy);
    for (; upwards ? next >= lo : next <= hi; next += step) enter(next);
    for (int32_t d = 0; d < 2 * Wy + rows; ++d) {
      const int32_t r = std::clamp(y0 - Wy + d, 0, hh - 1);
      bests[size_t(d)] = bestOf(r);
      coloursOf(r, colours.data() + size_t(d) * 3);
    }
    for (int32_t g = 0; g < rows; ++g) {
      uint8_t* centre[3];
      planesOf(y0 + g, centre);
      for (int c = 0; c < 3; ++c) centres[size_t(g) * 3 + size_t(c)] = centre[c];
    }
    if (rows == 2) {
      // The rows the next pair enters, as far as the band reaches.
      int32_t coming = 0;
      for (int32_t r = next; coming < 2 && r >= 0 && r < hh && r >= first - Wy && r <= first + count - 1 + Wy; r += step)
        ahead[size_t(coming++)] = band.Source(r);
      targets[0] = band.Target(y0);
      targets[1] = band.Target(y0 + 1);
      const auto pair = Wy == 1 ? FastPairVBMI<3> : Wy == 2 ? FastPairVBMI<5> : Wy == 3 ? FastPairVBMI<7> : FastPairVBMI<0>;
      pair(bests.data(), colours.data(), centres.data(), ww, Wy, targets, ahead.data(), coming);
    } else {
      const auto column = Wy == 1 ? FastColumnVBMI<3> : Wy == 2 ? FastColumnVBMI<5> : Wy == 3 ? FastColumnVBMI<7> : FastColumnVBMI<0>;
      column(bests.data(), colours.data(), centres.data(), ww, Wy, band.Target(y0));
    }
    for (int32_t g = 0; g < rows; ++g) rowDone();
    i += rows;
  }
}
#endif

// One maximum pass over a ww x hh rectangle with half window Wn (>= 0) on the rows of one band, carrying
// P planes with the grey key. The band object supplies the rows and writes the results:
//   Enter(r, planes): row r enters the window (each row once, before it is written); fills the key
//   planes[0][0 .. ww) and the carried planes[1 .. P].
//   Put(y, planes): writes row y from the winners' key and carried planes, laid out alike.
// Rows go top down, or bottom up when Upwards (the order of their addresses in a bottom-up picture, which
// lets the processor prefetch); the results are the same. Two neighbouring rows share all but one row of
// their windows: the shared rows' first highest is found once, and each row's search takes it as one
// source in its place in scan order, which gives the same winner as its rows one by one.
// The band's scratch is sized for the pass (TMorphScratch).
template <int P, typename Band, typename RowDone>
void MaxPassBand(int32_t ww, int32_t hh, int32_t Wn, int32_t first, int32_t count, bool upwards, Band& band,
                 TMorphScratch& scratch, RowDone& rowDone) {
  // Offsets beyond the rectangle only repeat its edge pixels, which never come first.
  const int32_t Wx = std::min(Wn, ww - 1), Wy = std::min(Wn, hh - 1);
#ifdef IE_MORPH_VECTORS
  if constexpr (P == 3)
    if (scratch.Fast) return FastPassBand(ww, hh, Wx, Wy, first, count, upwards, band, scratch, rowDone);
#endif
  scratch.Size(true);
  constexpr size_t Planes = 1 + P;
  // A pair of rows holds the rows of both windows.
  const size_t w = size_t(ww), pw = w + 2 * size_t(Wx), ring = size_t(2 * Wy + 2);
  // Per window row: the row search's key and carried planes, then the row itself, each plane padded with
  // Wx copies of its edge columns on either side (its carried planes are the centre's start value when
  // the row is the centre).
  const size_t slot = Planes * w + Planes * pw;
  std::pmr::vector<uint8_t>& rows = scratch.rows;
  std::pmr::vector<uint8_t>& out = scratch.out;
  std::pmr::vector<uint8_t>& shared = scratch.shared;
  std::pmr::vector<const uint8_t*>& keys = scratch.keys;
  std::pmr::vector<const uint8_t*>& pays = scratch.pays;
  const uint8_t* initPay[P > 0 ? P : 1] = {};
  uint8_t* outPay[P > 0 ? P : 1] = {};
  uint8_t* sharedPay[P > 0 ? P : 1] = {};
  for (int c = 0; c < P; ++c) {
    outPay[c] = out.data() + (1 + size_t(c)) * w;
    sharedPay[c] = shared.data() + (1 + size_t(c)) * w;
  }
  uint8_t* planes[Planes];
  const auto slotOf = [&](int32_t r) { return rows.data() + size_t(r) % ring * slot; };
  const int32_t step = upwards ? -1 : 1;
  int32_t next = upwards ? std::min(hh - 1, first + count - 1 + Wy) : std::max(0, first - Wy);
  // Enters the rows up to lo (bottom up) or hi (top down).
  const auto enter = [&](int32_t lo, int32_t hi) {
    for (; upwards ? next >= lo : next <= hi; next += step) {
      uint8_t* s = slotOf(next);
      uint8_t* padded = s + Planes * w;
      for (size_t i = 0; i < Planes; ++i) planes[i] = padded + i * pw + size_t(Wx);
      band.Enter(next, planes);
      for (size_t i = 0; i < Planes; ++i) {
        std::memset(planes[i] - Wx, planes[i][0], size_t(Wx));
        std::memset(planes[i] + w, planes[i][w - 1], size_t(Wx));
      }
      // Along the row: padded column x + k stands for column x - Wx + k clamped into the rectangle.
      for (int32_t k = 1; k <= 2 * Wx; ++k) {
        keys[size_t(k - 1)] = padded + k;
        for (int c = 0; c < P; ++c) pays[size_t(k - 1) * P + size_t(c)] = padded + (1 + size_t(c)) * pw + k;
      }
      const uint8_t* rowPay[P > 0 ? P : 1] = {};
      uint8_t* resultPay[P > 0 ? P : 1] = {};
      for (int c = 0; c < P; ++c) {
        rowPay[c] = padded + (1 + size_t(c)) * pw;
        resultPay[c] = s + (1 + size_t(c)) * w;
      }
#ifdef IE_MORPH_VECTORS
      if (P == 3 && Wx <= 32 && IEHasAVX512VBMI()) {
        RowSearchVBMI(padded, pw, 2 * Wx, ww, s, resultPay);
        continue;
      }
#endif
      Search<P>({padded, rowPay, keys.data(), pays.data(), 2 * Wx, s, resultPay}, ww);
    }
  };
  // Appends the row results of rows r0 .. r1 (or the shared rows' result) to the sources.
  int32_t n = 0;
  const auto source = [&](const uint8_t* key, uint8_t* const* pay) {
    keys[size_t(n)] = key;
    for (int c = 0; c < P; ++c) pays[size_t(n) * P + size_t(c)] = pay[c];
    ++n;
  };
  const auto rowsOf = [&](int32_t r0, int32_t r1) {
    for (int32_t r = r0; r <= r1; ++r) {
      uint8_t* s = slotOf(r);
      uint8_t* pay[P > 0 ? P : 1] = {};
      for (int c = 0; c < P; ++c) pay[c] = s + (1 + size_t(c)) * w;
      source(s, pay);
    }
  };
  // Row y from grey 0 and the centre over the sources gathered, then written.
  const auto finish = [&](int32_t y) {
    for (int c = 0; c < P; ++c) initPay[c] = slotOf(y) + Planes * w + (1 + size_t(c)) * pw + size_t(Wx);
    Search<P>({nullptr, initPay, keys.data(), pays.data(), n, out.data(), outPay}, ww);
    for (size_t i = 0; i < Planes; ++i) planes[i] = out.data() + i * w;
    band.Put(y, planes);
    rowDone();
  };
  for (int32_t i = 0; i < count;) {
    if (Wy > 0 && i + 1 < count) {
      // Rows ya and ya + 1: windows a0 .. a1 and b0 .. b1, sharing b0 .. a1.
      const int32_t ya = upwards ? first + count - 2 - i : first + i, yb = ya + 1;
      const int32_t a0 = std::max(0, ya - Wy), a1 = std::min(hh - 1, ya + Wy);
      const int32_t b0 = std::max(0, yb - Wy), b1 = std::min(hh - 1, yb + Wy);
      enter(a0, b1);
      // The shared rows' first highest: from the first of them over the others.
      n = 0;
      rowsOf(b0 + 1, a1);
      uint8_t* s = slotOf(b0);
      for (int c = 0; c < P; ++c) initPay[c] = s + (1 + size_t(c)) * w;
      Search<P>({s, initPay, keys.data(), pays.data(), n, shared.data(), sharedPay}, ww);
      n = 0;
      rowsOf(a0, b0 - 1);
      source(shared.data(), sharedPay);
      finish(ya);
      n = 0;
      source(shared.data(), sharedPay);
      rowsOf(a1 + 1, b1);
      finish(yb);
      i += 2;
    } else {
      const int32_t y = upwards ? first + count - 1 - i : first + i;
      const int32_t y0 = std::max(0, y - Wy), y1 = std::min(hh - 1, y + Wy);
      enter(y0, y1);
      // Down the rows' results, top row first, from grey 0 and the centre.
      n = 0;
      rowsOf(y0, y1);
      finish(y);
      i += 1;
    }
  }
}

// One pass (maximum, or minimum through inverted grey) over the rectangle on the band workers; MakeBand
// (first, count) gives the band object of MaxPassBand. With one worker the progress counts the rows done,
// which in either row order is the documented sequence.
template <int P, typename MakeBand>
void MorphPass(int32_t ww, int32_t hh, int32_t Wn, int workers, bool upwards, int32_t pass, int32_t passes,
               const TIEProgressEvent& prog, TObject* Sender, MakeBand&& makeBand) {
  const double f = 100.0 / (hh - 0.5) / passes;
  const bool rowProgress = workers <= 1 && prog;
  TIEBandProgress bands(hh, [&](int32_t p) { prog(Sender, (pass * 100 + p) / passes); });
  TMorphScratch sized;
  sized.w = size_t(ww);
  sized.Wx = size_t(std::min(Wn, ww - 1));
  sized.Wy = size_t(std::min(Wn, hh - 1));
  sized.P = P;
#ifdef IE_MORPH_VECTORS
  if constexpr (P == 3) sized.Fast = FastPassFits(makeBand(0, 0), int32_t(sized.Wx), int32_t(sized.Wy));
#endif
  const int bandCount = IEBandCount(hh, workers);
  TIEBandScratch memory(bandCount);
  std::vector<TMorphScratch> scratch;
  scratch.reserve(size_t(bandCount));
  for (int b = 0; b < bandCount; ++b) scratch.emplace_back(sized, memory.Pool(b)).Size(false);
  memory.Reserve();
  IEParallelBands(
      hh, workers,
      [&](int32_t first, int32_t count, int b) {
        int32_t done = 0;
        const auto rowDone = [&] {
          ++done;
          if (rowProgress)
            prog(Sender, Trunc((done + pass * hh) * f));
          else if (prog)
            bands.Add(1);
        };
        auto band = makeBand(first, count);
        MaxPassBand<P>(ww, hh, Wn, first, count, upwards, band, scratch[size_t(b)], rowDone);
      },
      prog && !rowProgress ? std::function<void()>([&] { bands.Report(); }) : nullptr);
}

// The passes of an op: 0 max, 1 min, 2 min then max, 3 max then min.
int32_t PassList(int32_t op, bool out[2]) {
  switch (op) {
    case 0:
      out[0] = true;
      return 1;
    case 1:
      out[0] = false;
      return 1;
    case 2:
      out[0] = false;
      out[1] = true;
      return 2;
    case 3:
      out[0] = true;
      out[1] = false;
      return 2;
    default:
      return 0;
  }
}

struct TRectArea {
  int32_t x1, y1, ww, hh;
};
// The passes of op (kinds as PassList) over the selection within the picture, r; 0 where there is nothing
// to do: no bitmap, another format, no pass, a negative window or an empty area.
int32_t MorphPlan(TIEBitmap* b, TIEPixelFormat Format, int32_t WindowSize, int32_t op, int32_t fSelx1,
                  int32_t fSely1, int32_t fSelx2, int32_t fSely2, bool kinds[2], TRectArea& r) {
  if (!b || b->PixelFormat() != Format) return 0;
  const int32_t passes = PassList(op, kinds);
  if (passes == 0 || WindowSize < 0) return 0;
  const int32_t x1 = std::max(fSelx1, 0), y1 = std::max(fSely1, 0);
  const int32_t x2 = std::min(fSelx2, b->Width()), y2 = std::min(fSely2, b->Height());
  r = {x1, y1, x2 - x1, y2 - y1};
  return r.ww > 0 && r.hh > 0 ? passes : 0;
}

void Invert(uint8_t* p, int32_t n) {
  for (int32_t x = 0; x < n; ++x) p[x] = static_cast<uint8_t>(255 - p[x]);
}

// Two passes cannot both run in place: memory the second cannot have would leave the picture half
// done. The first writes the rectangle into a result made beside the picture, the second runs in place
// on it, and the result then takes the picture's place (the whole picture) or is copied into the
// rectangle, neither of which needs memory.
bool PrepareSecondPassResult(TIEBitmap* b, const TRectArea& r, TIEBitmap& result) {
  IEPrepareResult(&result, b);
  IEAllocateOrRaise(&result, r.ww, r.hh, b->PixelFormat());
  if (b->PixelFormat() == ie8p) b->CopyPaletteTo(&result);
  return true;
}

void PutSecondPassResult(TIEBitmap* b, const TRectArea& r, TIEBitmap& result) {
  if (r.x1 == 0 && r.y1 == 0 && r.ww == b->Width() && r.hh == b->Height() && IECanExchangeStorage(b, &result))
    IEPutResult(b, &result, true);
  else
    result.CopyRectTo(b, 0, 0, r.x1, r.y1, r.ww, r.hh, false);
}

}  // namespace

void IEMorphFilter_ie24RGB(TIEBitmap* bitmap, int32_t WindowSize, int32_t op, int32_t fSelx1, int32_t fSely1,
                           int32_t fSelx2, int32_t fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  bool kinds[2];
  TRectArea r;
  const int32_t passes = MorphPlan(bitmap, ie24RGB, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, kinds, r);
  if (passes == 0) return;
  const auto& s = IEGlobalSettings();
  const int32_t kr = s.RedToGrayCoef, kg = s.GreenToGrayCoef, kb = s.BlueToGrayCoef;
  // Within these bounds the grey never leaves 0..255, so the shared row kernel gives it unclamped.
  const bool plainCoefs = kr >= 0 && kg >= 0 && kb >= 0 && int64_t(kr) + kg + kb <= 100;
  const size_t bytes = size_t(r.ww) * 3;
  const int32_t Wy = std::min(WindowSize, r.hh - 1);
  const int workers = IEBandWorkers(r.ww, r.hh, {bitmap});
  TIEBitmap result;
  if (passes == 2 && !PrepareSecondPassResult(bitmap, r, result)) return;
  // The rows a pass reads (from) and writes (to): the picture's rectangle or the whole result.
  struct TRows {
    TIEBitmap* b;
    int32_t x1, y1;
    uint8_t* operator()(int32_t y) const { return static_cast<uint8_t*>(b->GetScanLine(y1 + y)) + size_t(x1) * 3; }
  };
  const TRows picture{bitmap, r.x1, r.y1}, beside{&result, 0, 0};
  const TRows& rowOf = picture;
  const bool upwards = r.hh > 1 && !IEStoredInFile(bitmap) &&
                       reinterpret_cast<uintptr_t>(rowOf(r.hh - 1)) < reinterpret_cast<uintptr_t>(rowOf(0));
  // A band reads each window row once as it enters, from the picture before the band rewrites it; rows
  // of the neighbouring bands come from copies made before the pass.
  struct TColourBand {
    int32_t First, End, N;
    bool InvertKey;
    const TIEBandEdgeRows& Boundary;
    const TRows& RowOf;
    const TRows& TargetOf;
    int32_t Kr, Kg, Kb;
    bool Plain;
    bool InMemory;
    const uint8_t* Source(int32_t y) const {
      const uint8_t* e = y >= First && y < End ? nullptr : Boundary.Row(y);
      return e ? e : RowOf(y);
    }
    uint8_t* Target(int32_t y) const { return TargetOf(y); }
    void Enter(int32_t y, uint8_t* const* planes) {
      const uint8_t* c = Source(y);
      uint8_t* g = planes[0];
      if (Plain) {
        IERow24To8g(c, g, N, Kr, Kg, Kb);
      } else {
        for (int32_t x = 0; x < N; ++x) {
          const uint8_t* p = c + size_t(x) * 3;
          const int64_t v = (int64_t(p[2]) * Kr + int64_t(p[1]) * Kg + int64_t(p[0]) * Kb) / 100;
          g[x] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
        }
      }
      if (InvertKey) Invert(g, N);
      IERow24ToPlanes(c, planes + 1, N);
    }
    void Put(int32_t y, const uint8_t* const* planes) { IERowPlanesTo24(planes + 1, Target(y), N); }
  };
  for (int32_t pass = 0; pass < passes; ++pass) {
    // A pass into the result reads the picture, which it does not change: no band needs copies of its
    // neighbours' rows.
    const TRows& from = passes == 2 && pass == 1 ? beside : picture;
    const TRows& to = passes == 2 ? beside : picture;
    const TIEBandEdgeRows boundary(&from == &to ? r.hh : 0, workers, Wy, bytes,
                                   [&](int32_t y, uint8_t* d) { std::memcpy(d, from(y), bytes); });
    // Rows of a buffer kept in a file are written one at a time by the single worker.
    MorphPass<3>(r.ww, r.hh, WindowSize, workers, upwards, pass, passes, fOnProgress, Sender,
                 [&](int32_t first, int32_t count) {
                   return TColourBand{first, first + count, r.ww, !kinds[pass], boundary, from, to, kr, kg, kb,
                                      plainCoefs, !IEStoredInFile(bitmap)};
                 });
  }
  if (passes == 2) PutSecondPassResult(bitmap, r, result);
  bitmap->Changed();
}

void IEMorphFilter_ie1g(TIEBitmap* bitmap, int32_t WindowSize, int32_t op, int32_t fSelx1, int32_t fSely1,
                        int32_t fSelx2, int32_t fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  bool kinds[2];
  TRectArea r;
  const int32_t passes = MorphPlan(bitmap, ie1g, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, kinds, r);
  if (passes == 0) return;
  const size_t ww = size_t(r.ww);
  std::vector<uint8_t> gray(ww * size_t(r.hh));
  const int workers = IEBandWorkers(r.ww, r.hh, {bitmap});
  // Reads the bytes copy of the bits, written back bit by bit; the winner's byte is its grey, so nothing
  // is carried. Bits of one byte belong to one row, so bands of rows never share a byte.
  TIEBitmap result;
  if (passes == 2 && !PrepareSecondPassResult(bitmap, r, result)) return;
  struct TBitBand {
    const std::vector<uint8_t>& gray;
    const TRectArea& r;
    TIEBitmap* bitmap;
    bool invert;
    void Enter(int32_t y, uint8_t* const* planes) {
      std::memcpy(planes[0], gray.data() + size_t(y) * size_t(r.ww), size_t(r.ww));
      if (invert) Invert(planes[0], r.ww);
    }
    // The winner's grey is 255 exactly where the winner was a set bit (inverted for a minimum pass).
    void Put(int32_t y, const uint8_t* const* planes) {
      uint8_t* d = static_cast<uint8_t*>(bitmap->GetScanLine(r.y1 + y));
      const uint8_t set = invert ? 0 : 255;
      for (int32_t x = 0; x < r.ww; ++x) {
        const size_t bx = size_t(r.x1) + size_t(x);
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (bx & 7));
        if (planes[0][x] == set)
          d[bx >> 3] |= bit;
        else
          d[bx >> 3] &= static_cast<uint8_t>(~bit);
      }
    }
  };
  // The rectangle of the whole result, for the passes that read or write it.
  const TRectArea whole{0, 0, r.ww, r.hh};
  for (int32_t pass = 0; pass < passes; ++pass) {
    const bool fromResult = passes == 2 && pass == 1;
    TIEBitmap* from = fromResult ? &result : bitmap;
    const TRectArea& fr = fromResult ? whole : r;
    for (int32_t y = 0; y < r.hh; ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(from->GetScanLine(fr.y1 + y));
      for (size_t x = 0; x < ww; ++x) {
        const size_t bx = size_t(fr.x1) + x;
        gray[size_t(y) * ww + x] = (s[bx >> 3] & (0x80 >> (bx & 7))) ? 255 : 0;
      }
    }
    MorphPass<0>(r.ww, r.hh, WindowSize, workers, false, pass, passes, fOnProgress, Sender, [&](int32_t, int32_t) {
      return passes == 2 ? TBitBand{gray, whole, &result, !kinds[pass]} : TBitBand{gray, r, bitmap, !kinds[pass]};
    });
  }
  if (passes == 2) PutSecondPassResult(bitmap, r, result);
  bitmap->Changed();
}

void IEMorphFilter(TIEBitmap* bitmap, int32_t WindowSize, int32_t op, int32_t fSelx1, int32_t fSely1, int32_t fSelx2,
                   int32_t fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap) return;
  if (bitmap->PixelFormat() == ie1g)
    IEMorphFilter_ie1g(bitmap, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, fOnProgress, Sender);
  else if (bitmap->PixelFormat() == ie24RGB)
    IEMorphFilter_ie24RGB(bitmap, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, fOnProgress, Sender);
}
