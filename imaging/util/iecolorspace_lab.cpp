// RGB <-> CIE L*a*b*, one pixel and whole rows. The fast forms give the bytes of the formulas taken in
// full: forward, the cube roots come from a table unless a result lies so near a whole number that the
// table's small error could move its truncation; backward, the gamma curve's 8-bit result is read from
// the places where it steps, unless the value lies next to one of them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesimd.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_LAB_AVX2 1
#endif

namespace {

inline int8_t ClampSByte(int32_t v) { return static_cast<int8_t>(v < -128 ? -128 : (v > 127 ? 127 : v)); }

inline double LabF(double t) { return t <= 0.008856 ? 7.787 * t + 16.0 / 116.0 : std::cbrt(t); }
inline double LabFInv(double f) {
  double f3 = f * f * f;
  return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
}
inline double SRGBLinear(double c) { return c <= 0.04045 ? c / 12.92 : IEPower2((c + 0.055) / 1.055, 2.4); }
inline double SRGBGamma(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * IEPower2(c, 0.41666666667) - 0.055; }

// Linearised channel values; the input has only 256 values, so they are worked out once.
const double* LinearTable() {
  static const std::vector<double> t = [] {
    std::vector<double> v(256);
    for (int i = 0; i < 256; ++i) v[size_t(i)] = SRGBLinear(i / 255.0);
    return v;
  }();
  return t.data();
}

// Cube roots of 0 .. 1 at 65536 steps, each with the difference to the next one. Above 0.008856, where
// LabF takes the root, a straight line between two steps is within 2e-8 of the root: the root's second
// derivative is at most 587 there and a step is 1 / 65536 wide.
constexpr int32_t kCbrtSteps = 65536;
struct TRootStep {
  double v, d;
};
const TRootStep* CbrtTable() {
  static const std::vector<TRootStep> t = [] {
    std::vector<TRootStep> s(kCbrtSteps + 1);
    for (int32_t i = 0; i <= kCbrtSteps; ++i) {
      const double a = std::cbrt(double(i) / kCbrtSteps), b = std::cbrt(double(i + 1) / kCbrtSteps);
      s[size_t(i)] = {a, b - a};
    }
    return s;
  }();
  return t.data();
}

inline double LabFNear(double t, const TRootStep* cbrt) {
  if (t <= 0.008856) return 7.787 * t + 16.0 / 116.0;
  if (!(t <= 1.0)) return std::cbrt(t);
  const double p = t * kCbrtSteps;
  const int32_t i = static_cast<int32_t>(p);
  return cbrt[i].v + cbrt[i].d * (p - i);
}

// Bound of the error the table brings into 2.55 L*, a* and b* (at most 6e-6, 2e-5 and 8e-6), with room.
constexpr double kLabNear = 1e-4;

inline bool SameTrunc(double v) { return Trunc(v - kLabNear) == Trunc(v + kLabNear); }

struct TXYZ {
  double X, Y, Z;
};

inline TXYZ ToXYZ(const TRGB& rgb, const double* lin) {
  const double r = lin[rgb.r];
  const double g = lin[rgb.g];
  const double b = lin[rgb.b];
  return {(0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047, 0.212671 * r + 0.71516 * g + 0.072169 * b,
          (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883};
}

inline TCIELab LabOf(double Y, double fx, double fy, double fz) {
  const double L = Y <= 0.008856 ? 903.3 * Y : 116 * fy - 16;
  TCIELab lab;
  lab.l = IEClampByte(Trunc(2.55 * L));
  lab.a = ClampSByte(Trunc(500 * (fx - fy)));
  lab.b = ClampSByte(Trunc(200 * (fy - fz)));
  return lab;
}

inline TCIELab RGB2CIELABWith(const TRGB& rgb, const double* lin, const TRootStep* cbrt) {
  const TXYZ c = ToXYZ(rgb, lin);
  const double fx = LabFNear(c.X, cbrt), fy = LabFNear(c.Y, cbrt), fz = LabFNear(c.Z, cbrt);
  const double L = c.Y <= 0.008856 ? 903.3 * c.Y : 116 * fy - 16;
  if (!SameTrunc(2.55 * L) || !SameTrunc(500 * (fx - fy)) || !SameTrunc(200 * (fy - fz)))
    return ieinternal::RGB2CIELABExact(rgb);
  return LabOf(c.Y, fx, fy, fz);
}

// The gamma curve's 8-bit result, Round(SRGBGamma(c) × 255) clamped, as it steps over [0, 1): the
// interval is cut into buckets of equal width (so c × kBuckets finds one exactly); each bucket holds the
// result at its start and the place of the one step inside it (2 when none). The curve rises by less
// than 0.25 per bucket, so no bucket holds two steps. A value within kNear of a step or of a bucket's
// edge is worked out in full, which keeps the last-bit wobble of the power function out of the result.
constexpr int32_t kGammaBuckets = 16384;
constexpr double kGammaNear = 1e-9;

inline uint8_t GammaByte(double c) { return IEClampByte(Round(SRGBGamma(c) * 255)); }

struct TGammaSteps {
  uint8_t Base[kGammaBuckets + 3];  // 3 more, so a 4-byte read at the last bucket stays inside
  double Next[kGammaBuckets];
};

const TGammaSteps& GammaSteps() {
  static const std::unique_ptr<TGammaSteps> t = [] {
    // Smallest value whose result is at least v, for v = 1 .. 255, by halving [0, 1].
    double step[257];
    for (int v = 1; v <= 255; ++v) {
      double lo = 0, hi = 1;
      for (;;) {
        const double mid = lo + (hi - lo) / 2;
        if (!(mid > lo && mid < hi)) break;
        (GammaByte(mid) >= v ? hi : lo) = mid;
      }
      step[v] = hi;
    }
    step[256] = 2;
    auto s = std::make_unique<TGammaSteps>();
    std::fill(std::begin(s->Base), std::end(s->Base), uint8_t(0));
    int v = 0;
    for (int32_t b = 0; b < kGammaBuckets; ++b) {
      const double start = double(b) / kGammaBuckets, end = double(b + 1) / kGammaBuckets;
      while (v < 255 && step[v + 1] <= start) ++v;
      s->Base[b] = uint8_t(v);
      // -1 marks a bucket with two steps: its values are worked out in full.
      s->Next[b] = step[v + 1] >= end ? 2.0 : (step[std::min(v + 2, 256)] < end ? -1.0 : step[v + 1]);
    }
    return s;
  }();
  return *t;
}

inline uint8_t GammaByteNear(double c, const TGammaSteps& g) {
  if (!(c > 0)) return 0;
  if (c >= 1) return 255;
  const double p = c * kGammaBuckets;
  const int32_t b = static_cast<int32_t>(p);
  const double f = p - b, next = g.Next[b];
  if (next < 0 || f < kGammaNear * kGammaBuckets || f > 1 - kGammaNear * kGammaBuckets ||
      std::fabs(c - next) < kGammaNear)
    return GammaByte(c);
  return static_cast<uint8_t>(g.Base[b] + (c >= next ? 1 : 0));
}

struct TLinearRGB {
  double r, g, b;
};

inline TLinearRGB LinearOf(const TCIELab& lab) {
  const double fy = (lab.l * 0.39215686275 + 16) / 116;
  const double fx = fy + lab.a / 500.0;
  const double fz = fy - lab.b / 200.0;
  const double X = LabFInv(fx) * 0.95047;
  const double Y = LabFInv(fy);
  const double Z = LabFInv(fz) * 1.08883;
  return {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
          0.0557 * X - 0.204 * Y + 1.057 * Z};
}

// The parts of LinearOf that depend on one byte each, worked out once: fy and its inverse by l, a / 500
// and b / 200 by a and b (indexed by the byte as unsigned).
struct TLabTerms {
  double Fy[256], InvFy[256], A[256], B[256];
};

const TLabTerms& LabTerms() {
  static const std::unique_ptr<TLabTerms> t = [] {
    auto s = std::make_unique<TLabTerms>();
    for (int i = 0; i < 256; ++i) {
      s->Fy[i] = (i * 0.39215686275 + 16) / 116;
      s->InvFy[i] = LabFInv(s->Fy[i]);
      s->A[i] = int8_t(i) / 500.0;
      s->B[i] = int8_t(i) / 200.0;
    }
    return s;
  }();
  return *t;
}

inline TLinearRGB LinearOf(const TCIELab& lab, const TLabTerms& t) {
  const double fy = t.Fy[lab.l];
  const double X = LabFInv(fy + t.A[uint8_t(lab.a)]) * 0.95047;
  const double Y = t.InvFy[lab.l];
  const double Z = LabFInv(fy - t.B[uint8_t(lab.b)]) * 1.08883;
  return {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
          0.0557 * X - 0.204 * Y + 1.057 * Z};
}

inline TRGB CIELAB2RGBWith(const TCIELab& lab, const TLabTerms& t, const TGammaSteps& g) {
  const TLinearRGB c = LinearOf(lab, t);
  TRGB out;
  out.r = GammaByteNear(c.r, g);
  out.g = GammaByteNear(c.g, g);
  out.b = GammaByteNear(c.b, g);
  return out;
}

#ifdef IE_LAB_AVX2
#define IE_AVX2 __attribute__((target("avx2")))

// LabFNear on four values; lanes above 1 are looked up at 1 (the caller works them out in full).
IE_AVX2 inline __m256d LabFNear4(__m256d t, const TRootStep* cbrt) {
  const __m256d p = _mm256_mul_pd(_mm256_min_pd(t, _mm256_set1_pd(1.0)), _mm256_set1_pd(kCbrtSteps));
  const __m128i i = _mm256_cvttpd_epi32(p);
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
  // Entries 0 and 2, 1 and 3 side by side, so the unpacks give v and d in lane order.
  const __m256d e02 = _mm256_set_m128d(_mm_loadu_pd(&cbrt[at[2]].v), _mm_loadu_pd(&cbrt[at[0]].v));
  const __m256d e13 = _mm256_set_m128d(_mm_loadu_pd(&cbrt[at[3]].v), _mm_loadu_pd(&cbrt[at[1]].v));
  const __m256d v = _mm256_unpacklo_pd(e02, e13), d = _mm256_unpackhi_pd(e02, e13);
  const __m256d root = _mm256_add_pd(v, _mm256_mul_pd(d, _mm256_sub_pd(p, _mm256_cvtepi32_pd(i))));
  const __m256d line = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(7.787), t), _mm256_set1_pd(16.0 / 116.0));
  return _mm256_blendv_pd(root, line, _mm256_cmp_pd(t, _mm256_set1_pd(0.008856), _CMP_LE_OQ));
}

// kr × r + kg × g + kb × b, added from the left.
IE_AVX2 inline __m256d Sum3(__m256d r, __m256d g, __m256d b, double kr, double kg, double kb) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kr), r), _mm256_mul_pd(_mm256_set1_pd(kg), g)),
                       _mm256_mul_pd(_mm256_set1_pd(kb), b));
}

// Lanes whose truncation the table's error could move.
IE_AVX2 inline int NearWhole4(__m256d v) {
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_sub_pd(v, _mm256_set1_pd(kLabNear)));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_add_pd(v, _mm256_set1_pd(kLabNear)));
  return ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi))) & 15;
}

// Four pixels per step, every operation of RGB2CIELABWith in the same order on doubles (no fused
// multiply-add, so each product is rounded as in the one-pixel form); pixels the table cannot settle and
// values above 1 are redone one by one.
IE_AVX2 int32_t RGB2CIELABRowAVX2(const TRGB* Src, TCIELab* Dst, int32_t Count, const double* lin,
                                  const TRootStep* cbrt) {
  const __m128i order = _mm_setr_epi8(0, 4, 12, 1, 5, 13, 2, 6, 14, 3, 7, 15, -1, -1, -1, -1);
  int32_t x = 0;
  for (; x + 4 <= Count; x += 4) {
    const TRGB* s = Src + x;
    const __m256d r = _mm256_setr_pd(lin[s[0].r], lin[s[1].r], lin[s[2].r], lin[s[3].r]);
    const __m256d g = _mm256_setr_pd(lin[s[0].g], lin[s[1].g], lin[s[2].g], lin[s[3].g]);
    const __m256d b = _mm256_setr_pd(lin[s[0].b], lin[s[1].b], lin[s[2].b], lin[s[3].b]);
    const __m256d X = _mm256_div_pd(Sum3(r, g, b, 0.412453, 0.35758, 0.180423), _mm256_set1_pd(0.95047));
    const __m256d Y = Sum3(r, g, b, 0.212671, 0.71516, 0.072169);
    const __m256d Z = _mm256_div_pd(Sum3(r, g, b, 0.019334, 0.119193, 0.950227), _mm256_set1_pd(1.088883));
    const __m256d one = _mm256_set1_pd(1.0);
    const int above = _mm256_movemask_pd(_mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(X, one, _CMP_GT_OQ), _mm256_cmp_pd(Y, one, _CMP_GT_OQ)), _mm256_cmp_pd(Z, one, _CMP_GT_OQ)));
    const __m256d fx = LabFNear4(X, cbrt), fy = LabFNear4(Y, cbrt), fz = LabFNear4(Z, cbrt);
    const __m256d L = _mm256_blendv_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(116), fy), _mm256_set1_pd(16)),
                                       _mm256_mul_pd(_mm256_set1_pd(903.3), Y),
                                       _mm256_cmp_pd(Y, _mm256_set1_pd(0.008856), _CMP_LE_OQ));
    const __m256d vl = _mm256_mul_pd(_mm256_set1_pd(2.55), L);
    const __m256d va = _mm256_mul_pd(_mm256_set1_pd(500), _mm256_sub_pd(fx, fy));
    const __m256d vb = _mm256_mul_pd(_mm256_set1_pd(200), _mm256_sub_pd(fy, fz));
    const int redo = above | NearWhole4(vl) | NearWhole4(va) | NearWhole4(vb);
    // l saturates to 0..255, a and b to -128..127, as IEClampByte and ClampSByte.
    const __m128i zero = _mm_setzero_si128();
    const __m128i l8 = _mm_packus_epi16(_mm_packus_epi32(_mm256_cvttpd_epi32(vl), zero), zero);
    const __m128i ab8 = _mm_packs_epi16(_mm_packs_epi32(_mm256_cvttpd_epi32(va), _mm256_cvttpd_epi32(vb)), zero);
    const __m128i out = _mm_shuffle_epi8(_mm_unpacklo_epi32(l8, ab8), order);
    uint8_t* d = reinterpret_cast<uint8_t*>(Dst + x);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), out);
    const int32_t tail = _mm_extract_epi32(out, 2);
    std::memcpy(d + 8, &tail, 4);
    if (redo)
      for (int k = 0; k < 4; ++k)
        if (redo & (1 << k)) Dst[x + k] = RGB2CIELABWith(s[k], lin, cbrt);
  }
  return x;
}
// kx × X + ky × Y + kz × Z added from the left, a negative weight taken as the subtraction of its
// magnitude's product, as the one-pixel form writes it.
IE_AVX2 inline __m256d Mix3(__m256d X, __m256d Y, __m256d Z, double kx, double ky, double kz) {
  const __m256d x = _mm256_mul_pd(_mm256_set1_pd(kx), X);
  const __m256d xy = ky < 0 ? _mm256_sub_pd(x, _mm256_mul_pd(_mm256_set1_pd(-ky), Y)) : _mm256_add_pd(x, _mm256_mul_pd(_mm256_set1_pd(ky), Y));
  return kz < 0 ? _mm256_sub_pd(xy, _mm256_mul_pd(_mm256_set1_pd(-kz), Z)) : _mm256_add_pd(xy, _mm256_mul_pd(_mm256_set1_pd(kz), Z));
}

// LabFInv on four values.
IE_AVX2 inline __m256d LabFInv4(__m256d f) {
  const __m256d f3 = _mm256_mul_pd(_mm256_mul_pd(f, f), f);
  const __m256d line = _mm256_div_pd(_mm256_sub_pd(f, _mm256_set1_pd(0.13793103448)), _mm256_set1_pd(7.787));
  return _mm256_blendv_pd(line, f3, _mm256_cmp_pd(f3, _mm256_set1_pd(0.008856), _CMP_GT_OQ));
}

// Four whole-lane compare masks as 32-bit lanes (the low half of each).
IE_AVX2 inline __m128i Low32(__m256d m) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// GammaByteNear on four values, as 32-bit lanes; lanes next to a step are marked in Redo.
IE_AVX2 inline __m128i GammaBytes4(__m256d c, const TGammaSteps& g, int& Redo) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d above = _mm256_cmp_pd(c, zero, _CMP_GT_OQ), below1 = _mm256_cmp_pd(c, one, _CMP_LT_OQ);
  const __m256d inside = _mm256_and_pd(above, below1);
  const __m256d cc = _mm256_blendv_pd(_mm256_set1_pd(0.5), c, inside);  // a harmless place outside (0, 1)
  const __m256d p = _mm256_mul_pd(cc, _mm256_set1_pd(kGammaBuckets));
  const __m128i b = _mm256_cvttpd_epi32(p);
  const __m256d f = _mm256_sub_pd(p, _mm256_cvtepi32_pd(b));
  const __m256d next = _mm256_mask_i32gather_pd(zero, g.Next, b, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
  const __m128i base = _mm_and_si128(
      _mm_mask_i32gather_epi32(_mm_setzero_si128(), reinterpret_cast<const int*>(g.Base), b, _mm_set1_epi32(-1), 1),
      _mm_set1_epi32(255));
  const __m256d edge = _mm256_set1_pd(kGammaNear * kGammaBuckets);
  const __m256d absDiff = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(cc, next));
  const __m256d nearStep = _mm256_or_pd(
      _mm256_or_pd(_mm256_cmp_pd(next, zero, _CMP_LT_OQ), _mm256_cmp_pd(absDiff, _mm256_set1_pd(kGammaNear), _CMP_LT_OQ)),
      _mm256_or_pd(_mm256_cmp_pd(f, edge, _CMP_LT_OQ), _mm256_cmp_pd(f, _mm256_sub_pd(one, edge), _CMP_GT_OQ)));
  Redo = _mm256_movemask_pd(_mm256_and_pd(nearStep, inside));
  const __m128i up = Low32(_mm256_cmp_pd(cc, next, _CMP_GE_OQ)), in = Low32(inside);
  const __m128i top = Low32(_mm256_cmp_pd(c, one, _CMP_GE_OQ));
  const __m128i v = _mm_sub_epi32(base, up);  // a true compare is -1
  return _mm_or_si128(_mm_and_si128(in, v), _mm_andnot_si128(in, _mm_and_si128(top, _mm_set1_epi32(255))));
}

// Four pixels per step: the linear values in doubles with LinearOf's operations in its order, the gamma
// steps looked up by gathers; values next to a step are worked out in full.
IE_AVX2 int32_t CIELAB2RGBRowAVX2(const TCIELab* Src, TRGB* Dst, int32_t Count, const TLabTerms& t, const TGammaSteps& g) {
  int32_t x = 0;
  for (; x + 4 <= Count; x += 4) {
    const TCIELab* s = Src + x;
    const __m256d fy = _mm256_setr_pd(t.Fy[s[0].l], t.Fy[s[1].l], t.Fy[s[2].l], t.Fy[s[3].l]);
    const __m256d Y = _mm256_setr_pd(t.InvFy[s[0].l], t.InvFy[s[1].l], t.InvFy[s[2].l], t.InvFy[s[3].l]);
    const __m256d A = _mm256_setr_pd(t.A[uint8_t(s[0].a)], t.A[uint8_t(s[1].a)], t.A[uint8_t(s[2].a)], t.A[uint8_t(s[3].a)]);
    const __m256d B = _mm256_setr_pd(t.B[uint8_t(s[0].b)], t.B[uint8_t(s[1].b)], t.B[uint8_t(s[2].b)], t.B[uint8_t(s[3].b)]);
    const __m256d X = _mm256_mul_pd(LabFInv4(_mm256_add_pd(fy, A)), _mm256_set1_pd(0.95047));
    const __m256d Z = _mm256_mul_pd(LabFInv4(_mm256_sub_pd(fy, B)), _mm256_set1_pd(1.08883));
    const __m256d r = Mix3(X, Y, Z, 3.2406, -1.5372, -0.4986);
    const __m256d gr = Mix3(X, Y, Z, -0.9689, 1.8758, 0.0415);
    const __m256d b = Mix3(X, Y, Z, 0.0557, -0.204, 1.057);
    int redoR, redoG, redoB;
    const __m128i vr = GammaBytes4(r, g, redoR), vg = GammaBytes4(gr, g, redoG), vb = GammaBytes4(b, g, redoB);
    alignas(16) int32_t R[4], G[4], Bl[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(R), vr);
    _mm_store_si128(reinterpret_cast<__m128i*>(G), vg);
    _mm_store_si128(reinterpret_cast<__m128i*>(Bl), vb);
    if (redoR | redoG | redoB) {
      alignas(32) double cr[4], cg[4], cb[4];
      _mm256_store_pd(cr, r);
      _mm256_store_pd(cg, gr);
      _mm256_store_pd(cb, b);
      for (int i = 0; i < 4; ++i) {
        if (redoR & (1 << i)) R[i] = GammaByte(cr[i]);
        if (redoG & (1 << i)) G[i] = GammaByte(cg[i]);
        if (redoB & (1 << i)) Bl[i] = GammaByte(cb[i]);
      }
    }
    for (int i = 0; i < 4; ++i) Dst[x + i] = CreateRGB(uint8_t(R[i]), uint8_t(G[i]), uint8_t(Bl[i]));
  }
  return x;
}
#endif

}  // namespace

namespace ieinternal {

TCIELab RGB2CIELABExact(const TRGB& rgb) {
  const TXYZ c = ToXYZ(rgb, LinearTable());
  return LabOf(c.Y, LabF(c.X), LabF(c.Y), LabF(c.Z));
}

TRGB CIELAB2RGBExact(const TCIELab& lab) {
  const TLinearRGB c = LinearOf(lab);
  return CreateRGB(GammaByte(c.r), GammaByte(c.g), GammaByte(c.b));
}

void RGB2CIELABRowPlain(const TRGB* Src, TCIELab* Dst, int32_t Count) {
  const double* lin = LinearTable();
  const TRootStep* cbrt = CbrtTable();
  for (int32_t x = 0; x < Count; ++x) Dst[x] = RGB2CIELABWith(Src[x], lin, cbrt);
}

}  // namespace ieinternal

TCIELab IERGB2CIELAB(const TRGB& rgb) { return RGB2CIELABWith(rgb, LinearTable(), CbrtTable()); }

TRGB IECIELAB2RGB(const TCIELab& lab) { return CIELAB2RGBWith(lab, LabTerms(), GammaSteps()); }

void IERGB2CIELABRow(const TRGB* Src, TCIELab* Dst, int32_t Count) {
  int32_t x = 0;
#ifdef IE_LAB_AVX2
  if (IEHasAVX2()) x = RGB2CIELABRowAVX2(Src, Dst, Count, LinearTable(), CbrtTable());
#endif
  ieinternal::RGB2CIELABRowPlain(Src + x, Dst + x, Count - x);
}

void IECIELAB2RGBRow(const TCIELab* Src, TRGB* Dst, int32_t Count) {
  const TLabTerms& t = LabTerms();
  const TGammaSteps& g = GammaSteps();
  int32_t x = 0;
#ifdef IE_LAB_AVX2
  if (IEHasAVX2()) x = CIELAB2RGBRowAVX2(Src, Dst, Count, t, g);
#endif
  for (; x < Count; ++x) Dst[x] = CIELAB2RGBWith(Src[x], t, g);
}
