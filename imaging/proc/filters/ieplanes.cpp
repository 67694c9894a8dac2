// Byte permutes with AVX-512 VBMI where the processor has them (64 pixels a step), the plain loops for
// the rest of a row and elsewhere; both give the same bytes.
#include "imaging/proc/filters/ieplanes.h"

#include <cstddef>

#include "imaging/util/iesimd.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_PLANES_VBMI 1
#define IE_PLANES_FN __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif

// Byte v = 3 i + c of the step feeds lane i of plane c. For c = 1, lane 42 reads byte 127 through
// Lo; lane 43 reads byte 130, so its FromHi bit is set and Hi holds 2.
TIEPlaneIndex::TIEPlaneIndex() {
  for (int c = 0; c < 3; ++c) {
    FromHi[c] = Red[c] = 0;
    for (int i = 0; i < 64; ++i) {
      const int v = 3 * i + c;
      Lo[c][i] = uint8_t(v & 127);
      // Below 128 the masked value is in range but means nothing; the clear FromHi bit keeps it
      // from being used.
      Hi[c][i] = uint8_t((v - 128) & 63);
      if (v >= 128) FromHi[c] |= uint64_t(1) << i;
      const int o = 64 * c + i, plane = o % 3, pixel = o / 3;
      // Adding 64 selects the second register, green. Output byte 64 is green of pixel 21, so
      // Out[1][0] is 85; byte 65 is red of pixel 21, so Out[1][1] is 21 and bit 1 of Red[1] is
      // set.
      Out[c][i] = uint8_t(pixel + (plane == 1 ? 64 : 0));
      if (plane == 2) Red[c] |= uint64_t(1) << i;
    }
  }
}

// Built on the first call; C++ guarantees that concurrent first calls construct it once.
const TIEPlaneIndex& IEPlaneIndex() {
  static const TIEPlaneIndex index;
  return index;
}

namespace {

#ifdef IE_PLANES_VBMI
// Returns the pixels done, a multiple of 64; the caller's plain loop must go on from there.
IE_PLANES_FN int32_t ToPlanesVBMI(const uint8_t* src, uint8_t* const* planes, int32_t n) {
  const TIEPlaneIndex& t = IEPlaneIndex();
  __m512i lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    // The aligned loads rely on the alignas(64) of the tables, whose rows are 64 bytes each.
    lo[c] = _mm512_load_si512(t.Lo[c]);
    hi[c] = _mm512_load_si512(t.Hi[c]);
  }
  int32_t x = 0;
  for (; x + 64 <= n; x += 64) {
    const uint8_t* p = src + size_t(x) * 3;
    const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64), c2 = _mm512_loadu_si512(p + 128);
    for (int c = 0; c < 3; ++c) {
      const __m512i v = _mm512_permutex2var_epi8(a, lo[c], b);
      _mm512_storeu_si512(planes[c] + x, _mm512_mask_permutexvar_epi8(v, t.FromHi[c], hi[c], c2));
    }
  }
  return x;
}

IE_PLANES_FN int32_t FromPlanesVBMI(const uint8_t* const* planes, uint8_t* dst, int32_t n) {
  const TIEPlaneIndex& t = IEPlaneIndex();
  __m512i out[3];
  for (int j = 0; j < 3; ++j) out[j] = _mm512_load_si512(t.Out[j]);
  int32_t x = 0;
  for (; x + 64 <= n; x += 64) {
    const __m512i b = _mm512_loadu_si512(planes[0] + x), g = _mm512_loadu_si512(planes[1] + x),
                  r = _mm512_loadu_si512(planes[2] + x);
    uint8_t* p = dst + size_t(x) * 3;
    for (int j = 0; j < 3; ++j) {
      // Red lanes briefly hold blue bytes here; the masked permute replaces just those lanes from
      // r.
      const __m512i v = _mm512_permutex2var_epi8(b, out[j], g);
      _mm512_storeu_si512(p + 64 * j, _mm512_mask_permutexvar_epi8(v, t.Red[j], out[j], r));
    }
  }
  return x;
}
#endif

}  // namespace

void IERow24ToPlanes(const uint8_t* Src, uint8_t* const* Planes, int32_t Width) {
  int32_t x = 0;
#ifdef IE_PLANES_VBMI
  // A width of 100 takes one vector step and leaves x = 64, so the loop below does the last 36
  // pixels.
  if (IEHasAVX512VBMI()) x = ToPlanesVBMI(Src, Planes, Width);
#endif
  for (; x < Width; ++x)
    for (int c = 0; c < 3; ++c) Planes[c][x] = Src[size_t(x) * 3 + size_t(c)];
}
void IERowPlanesTo24(const uint8_t* const* Planes, uint8_t* Dst, int32_t Width) {
  int32_t x = 0;
#ifdef IE_PLANES_VBMI
  if (IEHasAVX512VBMI()) x = FromPlanesVBMI(Planes, Dst, Width);
#endif
  for (; x < Width; ++x)
    for (int c = 0; c < 3; ++c) Dst[size_t(x) * 3 + size_t(c)] = Planes[c][x];
}

