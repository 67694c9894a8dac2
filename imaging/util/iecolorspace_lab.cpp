// RGB <-> CIE L*a*b*, one pixel and whole rows. The fast forms give the bytes of the formulas taken in
// full: forward, the cube roots come from a table (or, in the vector kernels, everything is worked out
// in single precision) unless a result lies so near a whole number that the small error could move its
// truncation; backward, the gamma curve's 8-bit result is read from
// the places where it steps, unless the value lies next to one of them.
#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 intrinsics start from a deliberately undefined register, which -Wmaybe-uninitialized
// reports wherever they are inlined; the warning's place is the header, so it is silenced there (clang
// has no such warning, and would report the unknown name).
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#define IE_LAB_AVX2 1
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesimd.h"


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
#define IE_AVX2F __attribute__((target("avx2,fma")))

bool HasAVX2FMA() {
  static const bool fma = __builtin_cpu_supports("fma");
  return fma && IEHasAVX2();
}

// Linearised channel values in single precision.
const float* LinearTableSingle() {
  static const std::vector<float> t = [] {
    std::vector<float> v(256);
    for (int i = 0; i < 256; ++i) v[size_t(i)] = float(LinearTable()[i]);
    return v;
  }();
  return t.data();
}

// Pixels of a row the single-precision kernels leave open (bit k: pixel k), by the double form. Kept
// out of line so that no fused multiply-add of the kernel's target reaches its arithmetic.
__attribute__((noinline)) void RedoLab(const TRGB* Src, TCIELab* Dst, uint32_t Lanes, const double* lin,
                                       const TRootStep* cbrt) {
  for (; Lanes; Lanes &= Lanes - 1) {
    const int k = __builtin_ctz(Lanes);
    Dst[k] = RGB2CIELABWith(Src[k], lin, cbrt);
  }
}

// The single-precision kernels compute l, a and b to within a few 1e-4 (the linear values rounded to
// float, sums of three products, cube roots within 2e-7) and truncate v - m and v + m: where the two
// differ, or an X, Y or Z lies within 1e-7 of f's bound 0.008856 (where the double form may take the
// other branch), the pixel is worked out in double. The margins m hold several times the largest error
// seen over every 24-bit colour; the exhaustive test checks every path against the exact formula.
constexpr float kMarginL = 4e-4f, kMarginA = 1.2e-3f, kMarginB = 5e-4f, kNearBound = 1e-7f;

// Powers t^k in single precision, to within 2e-7 of the value: the scale 2^(k e) of the exponent e of t
// (clamped to -Top .. 0) times a polynomial of degree 7 for the mantissa m in [1, 2), in u = 2m - 3. Each
// power has its scales (for e = -Top .. 0, then 1) and coefficients (constant term first).
// The cube root of LabF, t in [2^-7, 2):
constexpr float kCbrtScale[16] = {1.984251291e-01f, 2.5e-01f, 3.149802685e-01f, 3.968502581e-01f,
                                  5e-01f, 6.299605370e-01f, 7.937005162e-01f, 1.0f,
                                  1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
constexpr float kCbrtPoly[8] = {1.144714236e+00f, 1.271904409e-01f, -1.413291600e-02f, 2.617449034e-03f,
                                -5.781148793e-04f, 1.407836680e-04f, -4.263624578e-05f, 1.183515360e-05f};
constexpr int kCbrtTop = 7;
// c^0.41666666667 of the gamma curve, c in [2^-9, 1]:
constexpr float kGammaScale[16] = {7.432544231e-02f, 9.921256453e-02f, 1.324328929e-01f, 1.767766923e-01f,
                                   2.359685749e-01f, 3.149802685e-01f, 4.204482138e-01f, 5.612310171e-01f,
                                   7.491535544e-01f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
constexpr float kGammaPoly[8] = {1.184053659e+00f, 1.644518673e-01f, -1.598899812e-02f, 2.813116182e-03f,
                                 -6.021729205e-04f, 1.433314173e-04f, -4.243912917e-05f, 1.160594002e-05f};
constexpr int kGammaTop = 9;

// One of the powers above on eight values, the scale from one register or from two where Top passes 7.
// Lanes outside [2^-Top, 2) give finite values that the callers' blends drop.
IE_AVX2F inline __m256 PowerPoly8(__m256 t, int Top, const float (&Scale)[16], const float (&Poly)[8]) {
  const __m256i bits = _mm256_castps_si256(t);
  const __m256i e = _mm256_min_epi32(
      _mm256_max_epi32(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127 - Top)), _mm256_setzero_si256()),
      _mm256_set1_epi32(Top));
  __m256 scale = _mm256_permutevar8x32_ps(_mm256_loadu_ps(Scale), e);
  if (Top > 7)
    scale = _mm256_blendv_ps(scale, _mm256_permutevar8x32_ps(_mm256_loadu_ps(Scale + 8), e),
                             _mm256_castsi256_ps(_mm256_cmpgt_epi32(e, _mm256_set1_epi32(7))));
  const __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7fffff)), _mm256_set1_epi32(0x3f800000)));
  const __m256 u = _mm256_fmsub_ps(m, _mm256_set1_ps(2.0f), _mm256_set1_ps(3.0f));
  __m256 p = _mm256_set1_ps(Poly[7]);
  for (int i = 6; i >= 0; --i) p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(Poly[i]));
  return _mm256_mul_ps(p, scale);
}

// LabF on eight values; lanes next to the bound are marked in Near.
IE_AVX2F inline __m256 LabF8(__m256 t, __m256& Near) {
  const __m256 bound = _mm256_set1_ps(0.008856f);
  const __m256 dist = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(t, bound));
  Near = _mm256_or_ps(Near, _mm256_cmp_ps(dist, _mm256_set1_ps(kNearBound), _CMP_LT_OQ));
  const __m256 line = _mm256_fmadd_ps(t, _mm256_set1_ps(7.787f), _mm256_set1_ps(float(16.0 / 116.0)));
  return _mm256_blendv_ps(PowerPoly8(t, kCbrtTop, kCbrtScale, kCbrtPoly), line, _mm256_cmp_ps(t, bound, _CMP_LE_OQ));
}

// A row of a colour matrix in single precision: a × ka + b × kb + c × kc, both ways.
IE_AVX2F inline __m256 Sum3f(__m256 a, __m256 b, __m256 c, double ka, double kb, double kc) {
  return _mm256_fmadd_ps(a, _mm256_set1_ps(float(ka)),
                         _mm256_fmadd_ps(b, _mm256_set1_ps(float(kb)), _mm256_mul_ps(c, _mm256_set1_ps(float(kc)))));
}

// Trunc(v) of eight values, with the lanes where Trunc(v - m) and Trunc(v + m) differ marked in Near.
IE_AVX2F inline __m256i TruncNear8(__m256 v, float m, __m256i& Near) {
  const __m256i lo = _mm256_cvttps_epi32(_mm256_sub_ps(v, _mm256_set1_ps(m)));
  const __m256i hi = _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(m)));
  Near = _mm256_or_si256(Near, _mm256_xor_si256(lo, hi));
  return lo;
}

// Eight pixels per step in single precision: the blue, green and red bytes of a 24-byte group picked into
// 32-bit lanes, their linear values gathered, X, Y and Z as sums of products, f, then l, a and b
// truncated, saturated and stored as 24 bytes; the pixels the margins cannot settle are redone.
IE_AVX2F int32_t RGB2CIELABRowAVX2(const TRGB* Src, TCIELab* Dst, int32_t Count, const float* linf,
                                   const double* lin, const TRootStep* cbrt) {
  // The second 128-bit lane is read from byte 8, so pixels 4 .. 7 start at its bytes 4, 7, 10, 13.
  const __m256i pickB = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1, 7,
                                         -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
  const __m256i pickG = _mm256_add_epi32(pickB, _mm256_set1_epi32(1));
  const __m256i pickR = _mm256_add_epi32(pickB, _mm256_set1_epi32(2));
  // Bytes l - 128, a, b of four pixels to l, a, b of each in turn (l flipped back by the xor).
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2, 6,
                                         10, 3, 7, 11, -1, -1, -1, -1);
  const __m256i flipL = _mm256_setr_epi32(int32_t(0x80808080), 0, 0, 0, int32_t(0x80808080), 0, 0, 0);
  const __m256i gather24 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int32_t x = 0;
  for (; x + 8 <= Count; x += 8) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(Src + x);
    const __m256i v = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    const __m256 b = _mm256_i32gather_ps(linf, _mm256_shuffle_epi8(v, pickB), 4);
    const __m256 g = _mm256_i32gather_ps(linf, _mm256_shuffle_epi8(v, pickG), 4);
    const __m256 r = _mm256_i32gather_ps(linf, _mm256_shuffle_epi8(v, pickR), 4);
    const __m256 X = Sum3f(r, g, b, 0.412453 / 0.95047, 0.35758 / 0.95047, 0.180423 / 0.95047);
    const __m256 Y = Sum3f(r, g, b, 0.212671, 0.71516, 0.072169);
    const __m256 Z = Sum3f(r, g, b, 0.019334 / 1.088883, 0.119193 / 1.088883, 0.950227 / 1.088883);
    __m256 nearBound = _mm256_setzero_ps();
    const __m256 fx = LabF8(X, nearBound), fy = LabF8(Y, nearBound), fz = LabF8(Z, nearBound);
    const __m256 vl = _mm256_blendv_ps(_mm256_fmsub_ps(fy, _mm256_set1_ps(2.55f * 116), _mm256_set1_ps(2.55f * 16)),
                                       _mm256_mul_ps(Y, _mm256_set1_ps(float(2.55 * 903.3))),
                                       _mm256_cmp_ps(Y, _mm256_set1_ps(0.008856f), _CMP_LE_OQ));
    __m256i nearWhole = _mm256_castps_si256(nearBound);
    const __m256i li = TruncNear8(vl, kMarginL, nearWhole);
    const __m256i ai = TruncNear8(_mm256_mul_ps(_mm256_sub_ps(fx, fy), _mm256_set1_ps(500.0f)), kMarginA, nearWhole);
    const __m256i bi = TruncNear8(_mm256_mul_ps(_mm256_sub_ps(fy, fz), _mm256_set1_ps(200.0f)), kMarginB, nearWhole);
    // Saturation as IEClampByte and ClampSByte: l goes through the signed packs as l - 128.
    const __m256i lab = _mm256_xor_si256(
        _mm256_packs_epi16(_mm256_packs_epi32(_mm256_sub_epi32(li, _mm256_set1_epi32(128)), ai), _mm256_packs_epi32(bi, bi)),
        flipL);
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lab, order), gather24);
    uint8_t* d = reinterpret_cast<uint8_t*>(Dst + x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(out));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(out, 1));
    const uint32_t redo = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(
        _mm256_xor_si256(_mm256_cmpeq_epi32(nearWhole, _mm256_setzero_si256()), _mm256_set1_epi32(-1)))));
    if (redo) RedoLab(Src + x, Dst + x, redo, lin, cbrt);
  }
  return x;
}

// Pixels the single-precision backward kernel leaves open, by the double form (out of line, as RedoLab).
__attribute__((noinline)) void RedoRGB(const TCIELab* Src, TRGB* Dst, uint32_t Lanes, const TLabTerms& t,
                                       const TGammaSteps& g) {
  for (; Lanes; Lanes &= Lanes - 1) {
    const int k = __builtin_ctz(Lanes);
    Dst[k] = CIELAB2RGBWith(Src[k], t, g);
  }
}

// Backward in single precision: a linear value c lies within Err = kErrAbs + kErrRel × (|X| + |Y| + |Z|)
// of the double one; its 8-bit result within the slope of 255 × SRGBGamma times Err, plus the power's
// own error; where that could cross a rounding boundary, or c or an f³ lies next to the bounds of the
// two formulas' branches, the pixel is worked out in double.
constexpr float kErrAbs = 1e-7f, kErrRel = 2e-6f;

// GammaByte of eight values known to within Err; lanes the error could move are marked in Near.
IE_AVX2F inline __m256i GammaBytes8(__m256 c, __m256 Err, __m256& Near) {
  const __m256 cc = _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  const __m256 bound = _mm256_set1_ps(0.0031308f);
  const __m256 line = _mm256_cmp_ps(cc, bound, _CMP_LE_OQ);
  const __m256 p = PowerPoly8(cc, kGammaTop, kGammaScale, kGammaPoly);
  const __m256 g = _mm256_blendv_ps(_mm256_fmsub_ps(p, _mm256_set1_ps(float(255 * 1.055)), _mm256_set1_ps(float(255 * 0.055))),
                                    _mm256_mul_ps(cc, _mm256_set1_ps(float(255 * 12.92))), line);
  // Slope of g: 255 × 1.055 × 0.41666666667 × p / c on the power, 255 × 12.92 on the line.
  const __m256 slope = _mm256_blendv_ps(
      _mm256_mul_ps(_mm256_mul_ps(p, _mm256_set1_ps(float(255 * 1.055 * 0.41666666667))), _mm256_rcp_ps(cc)),
      _mm256_set1_ps(float(255 * 12.92)), line);
  // 1.5 × for rcp's error, the power's 2e-7 of 269, and g's own rounding.
  const __m256 margin = _mm256_fmadd_ps(_mm256_mul_ps(slope, _mm256_set1_ps(1.5f)), Err,
                                        _mm256_fmadd_ps(p, _mm256_set1_ps(1e-4f), _mm256_set1_ps(4e-5f)));
  const __m256 half = _mm256_sub_ps(_mm256_sub_ps(g, _mm256_floor_ps(g)), _mm256_set1_ps(0.5f));
  const __m256 abs = _mm256_set1_ps(-0.0f);
  Near = _mm256_or_ps(Near, _mm256_cmp_ps(_mm256_andnot_ps(abs, half), margin, _CMP_LT_OQ));
  Near = _mm256_or_ps(Near, _mm256_cmp_ps(_mm256_andnot_ps(abs, _mm256_sub_ps(c, bound)), Err, _CMP_LT_OQ));
  return _mm256_cvtps_epi32(g);
}

// LabFInv on eight values; lanes whose f³ lies next to the bound are marked in Near.
IE_AVX2F inline __m256 LabFInv8(__m256 f, __m256& Near) {
  const __m256 f3 = _mm256_mul_ps(_mm256_mul_ps(f, f), f);
  const __m256 bound = _mm256_set1_ps(0.008856f);
  const __m256 line = _mm256_mul_ps(_mm256_sub_ps(f, _mm256_set1_ps(0.13793103448f)), _mm256_set1_ps(float(1 / 7.787)));
  Near = _mm256_or_ps(Near, _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(f3, bound)),
                                          _mm256_set1_ps(kNearBound), _CMP_LT_OQ));
  return _mm256_blendv_ps(line, f3, _mm256_cmp_ps(f3, bound, _CMP_GT_OQ));
}

// Eight pixels per step in single precision: l, a and b picked into 32-bit lanes (a and b with their
// sign), f, X, Y and Z, the linear values, the gamma curve by power and polynomial; pixels the error
// bound cannot settle are redone.
IE_AVX2F int32_t CIELAB2RGBRowAVX2(const TCIELab* Src, TRGB* Dst, int32_t Count, const TLabTerms& t,
                                   const TGammaSteps& g) {
  const __m256i pickL = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1, 7,
                                         -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
  // a and b land in each lane's top byte, so an arithmetic shift extends their sign.
  const __m256i pickA = _mm256_setr_epi8(-1, -1, -1, 1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 5, -1,
                                         -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 14);
  const __m256i pickB = _mm256_add_epi32(pickA, _mm256_set1_epi32(1 << 24));
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2, 6,
                                         10, 3, 7, 11, -1, -1, -1, -1);
  const __m256i gather24 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256 abs = _mm256_set1_ps(-0.0f);
  int32_t x = 0;
  for (; x + 8 <= Count; x += 8) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(Src + x);
    const __m256i v = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    const __m256 l = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, pickL));
    const __m256 a = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_shuffle_epi8(v, pickA), 24));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_shuffle_epi8(v, pickB), 24));
    const __m256 fy = _mm256_fmadd_ps(l, _mm256_set1_ps(float(0.39215686275 / 116)), _mm256_set1_ps(float(16.0 / 116)));
    const __m256 fx = _mm256_fmadd_ps(a, _mm256_set1_ps(float(1 / 500.0)), fy);
    const __m256 fz = _mm256_fnmadd_ps(b, _mm256_set1_ps(float(1 / 200.0)), fy);
    __m256 nearFlag = _mm256_setzero_ps();
    const __m256 X = _mm256_mul_ps(LabFInv8(fx, nearFlag), _mm256_set1_ps(0.95047f));
    const __m256 Y = LabFInv8(fy, nearFlag);
    const __m256 Z = _mm256_mul_ps(LabFInv8(fz, nearFlag), _mm256_set1_ps(1.08883f));
    const __m256 size = _mm256_add_ps(_mm256_add_ps(_mm256_andnot_ps(abs, X), Y), _mm256_andnot_ps(abs, Z));
    const __m256 err = _mm256_fmadd_ps(size, _mm256_set1_ps(kErrRel), _mm256_set1_ps(kErrAbs));
    const __m256i ri = GammaBytes8(Sum3f(X, Y, Z, 3.2406, -1.5372, -0.4986), err, nearFlag);
    const __m256i gi = GammaBytes8(Sum3f(X, Y, Z, -0.9689, 1.8758, 0.0415), err, nearFlag);
    const __m256i bi = GammaBytes8(Sum3f(X, Y, Z, 0.0557, -0.204, 1.057), err, nearFlag);
    const __m256i bgr = _mm256_packus_epi16(_mm256_packus_epi32(bi, gi), _mm256_packus_epi32(ri, ri));
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bgr, order), gather24);
    uint8_t* d = reinterpret_cast<uint8_t*>(Dst + x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(out));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(out, 1));
    const uint32_t redo = uint32_t(_mm256_movemask_ps(nearFlag));
    if (redo) RedoRGB(Src + x, Dst + x, redo, t, g);
  }
  return x;
}

#define IE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

constexpr uint64_t k48Bytes = (uint64_t(1) << 48) - 1;

// Permute indices that bring byte c + 3k of 48 into every byte of 32-bit lane k; PickByte0 and
// PickByte3 keep it in the lane's low byte (zero above) or its top byte (zero below).
IE_AVX512 inline __m512i ChannelIndex16(int c) {
  alignas(64) uint8_t idx[64];
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 4; ++j) idx[4 * k + j] = uint8_t(3 * k + c);
  return _mm512_load_si512(idx);
}
constexpr __mmask64 kPickByte0 = 0x1111111111111111ull, kPickByte3 = 0x8888888888888888ull;

// Permute indices that interleave three vectors of 16 bytes, held in a register's first three 128-bit
// lanes, as 48 bytes.
IE_AVX512 inline __m512i InterleaveIndex48() {
  alignas(64) uint8_t idx[64] = {};
  for (int k = 0; k < 16; ++k)
    for (int c = 0; c < 3; ++c) idx[3 * k + c] = uint8_t(16 * c + k);
  return _mm512_load_si512(idx);
}

IE_AVX512 inline void Store48(uint8_t* d, __m512i Order, __m128i c0, __m128i c1, __m128i c2) {
  const __m512i all = _mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(c0), c1, 1), c2, 2);
  _mm512_mask_storeu_epi8(d, k48Bytes, _mm512_permutexvar_epi8(Order, all));
}

// PowerPoly8 on sixteen values, the scale from one register.
IE_AVX512 inline __m512 PowerPoly16(__m512 t, int Top, const float (&Scale)[16], const float (&Poly)[8]) {
  const __m512i bits = _mm512_castps_si512(t);
  const __m512i e = _mm512_min_epi32(
      _mm512_max_epi32(_mm512_sub_epi32(_mm512_srli_epi32(bits, 23), _mm512_set1_epi32(127 - Top)), _mm512_setzero_si512()),
      _mm512_set1_epi32(Top));
  const __m512 m = _mm512_castsi512_ps(
      _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x7fffff)), _mm512_set1_epi32(0x3f800000)));
  const __m512 u = _mm512_fmsub_ps(m, _mm512_set1_ps(2.0f), _mm512_set1_ps(3.0f));
  __m512 p = _mm512_set1_ps(Poly[7]);
  for (int i = 6; i >= 0; --i) p = _mm512_fmadd_ps(p, u, _mm512_set1_ps(Poly[i]));
  return _mm512_mul_ps(p, _mm512_permutexvar_ps(e, _mm512_loadu_ps(Scale)));
}

IE_AVX512 inline __m512 LabF16(__m512 t, __mmask16& Near) {
  const __m512 bound = _mm512_set1_ps(0.008856f);
  Near |= _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(t, bound)), _mm512_set1_ps(kNearBound), _CMP_LT_OQ);
  const __m512 root = PowerPoly16(t, kCbrtTop, kCbrtScale, kCbrtPoly);
  const __m512 line = _mm512_fmadd_ps(t, _mm512_set1_ps(7.787f), _mm512_set1_ps(float(16.0 / 116.0)));
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(t, bound, _CMP_LE_OQ), root, line);
}

IE_AVX512 inline __m512i TruncNear16(__m512 v, float m, __mmask16& Near) {
  const __m512i lo = _mm512_cvttps_epi32(_mm512_sub_ps(v, _mm512_set1_ps(m)));
  const __m512i hi = _mm512_cvttps_epi32(_mm512_add_ps(v, _mm512_set1_ps(m)));
  Near |= _mm512_cmpneq_epi32_mask(lo, hi);
  return lo;
}

// Sum3f on sixteen values.
IE_AVX512 inline __m512 Sum3x16(__m512 a, __m512 b, __m512 c, double ka, double kb, double kc) {
  return _mm512_fmadd_ps(a, _mm512_set1_ps(float(ka)),
                         _mm512_fmadd_ps(b, _mm512_set1_ps(float(kb)), _mm512_mul_ps(c, _mm512_set1_ps(float(kc)))));
}

// RGB2CIELABRowAVX2's steps on sixteen pixels, with byte permutes for the picking and interleaving.
IE_AVX512 int32_t RGB2CIELABRowAVX512(const TRGB* Src, TCIELab* Dst, int32_t Count, const float* linf,
                                     const double* lin, const TRootStep* cbrt) {
  const __m512i pick0 = ChannelIndex16(0), pick1 = ChannelIndex16(1), pick2 = ChannelIndex16(2);
  const __m512i order = InterleaveIndex48();
  int32_t x = 0;
  for (; x + 16 <= Count; x += 16) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(Src + x);
    const __m512i v = _mm512_maskz_loadu_epi8(k48Bytes, s);
    const __m512 b = _mm512_i32gather_ps(_mm512_maskz_permutexvar_epi8(kPickByte0, pick0, v), linf, 4);
    const __m512 g = _mm512_i32gather_ps(_mm512_maskz_permutexvar_epi8(kPickByte0, pick1, v), linf, 4);
    const __m512 r = _mm512_i32gather_ps(_mm512_maskz_permutexvar_epi8(kPickByte0, pick2, v), linf, 4);
    const __m512 X = Sum3x16(r, g, b, 0.412453 / 0.95047, 0.35758 / 0.95047, 0.180423 / 0.95047);
    const __m512 Y = Sum3x16(r, g, b, 0.212671, 0.71516, 0.072169);
    const __m512 Z = Sum3x16(r, g, b, 0.019334 / 1.088883, 0.119193 / 1.088883, 0.950227 / 1.088883);
    __mmask16 near = 0;
    const __m512 fx = LabF16(X, near), fy = LabF16(Y, near), fz = LabF16(Z, near);
    const __m512 vl = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(Y, _mm512_set1_ps(0.008856f), _CMP_LE_OQ),
                                           _mm512_fmsub_ps(fy, _mm512_set1_ps(2.55f * 116), _mm512_set1_ps(2.55f * 16)),
                                           _mm512_mul_ps(Y, _mm512_set1_ps(float(2.55 * 903.3))));
    const __m512i li = _mm512_max_epi32(TruncNear16(vl, kMarginL, near), _mm512_setzero_si512());
    const __m512i ai = TruncNear16(_mm512_mul_ps(_mm512_sub_ps(fx, fy), _mm512_set1_ps(500.0f)), kMarginA, near);
    const __m512i bi = TruncNear16(_mm512_mul_ps(_mm512_sub_ps(fy, fz), _mm512_set1_ps(200.0f)), kMarginB, near);
    Store48(reinterpret_cast<uint8_t*>(Dst + x), order, _mm512_cvtusepi32_epi8(li), _mm512_cvtsepi32_epi8(ai),
            _mm512_cvtsepi32_epi8(bi));
    if (near) RedoLab(Src + x, Dst + x, near, lin, cbrt);
  }
  return x;
}

IE_AVX512 inline __m512 LabFInv16(__m512 f, __mmask16& Near) {
  const __m512 f3 = _mm512_mul_ps(_mm512_mul_ps(f, f), f);
  const __m512 bound = _mm512_set1_ps(0.008856f);
  const __m512 line = _mm512_mul_ps(_mm512_sub_ps(f, _mm512_set1_ps(0.13793103448f)), _mm512_set1_ps(float(1 / 7.787)));
  Near |= _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(f3, bound)), _mm512_set1_ps(kNearBound), _CMP_LT_OQ);
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(f3, bound, _CMP_GT_OQ), line, f3);
}

IE_AVX512 inline __m512i GammaBytes16(__m512 c, __m512 Err, __mmask16& Near) {
  const __m512 cc = _mm512_min_ps(_mm512_max_ps(c, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  const __m512 bound = _mm512_set1_ps(0.0031308f);
  const __mmask16 line = _mm512_cmp_ps_mask(cc, bound, _CMP_LE_OQ);
  const __m512 p = PowerPoly16(cc, kGammaTop, kGammaScale, kGammaPoly);
  const __m512 g = _mm512_mask_blend_ps(
      line, _mm512_fmsub_ps(p, _mm512_set1_ps(float(255 * 1.055)), _mm512_set1_ps(float(255 * 0.055))),
      _mm512_mul_ps(cc, _mm512_set1_ps(float(255 * 12.92))));
  const __m512 slope = _mm512_mask_blend_ps(
      line, _mm512_mul_ps(_mm512_mul_ps(p, _mm512_set1_ps(float(255 * 1.055 * 0.41666666667))), _mm512_rcp14_ps(cc)),
      _mm512_set1_ps(float(255 * 12.92)));
  const __m512 margin = _mm512_fmadd_ps(_mm512_mul_ps(slope, _mm512_set1_ps(1.5f)), Err,
                                        _mm512_fmadd_ps(p, _mm512_set1_ps(1e-4f), _mm512_set1_ps(4e-5f)));
  const __m512 half = _mm512_sub_ps(_mm512_sub_ps(g, _mm512_roundscale_ps(g, _MM_FROUND_TO_NEG_INF)), _mm512_set1_ps(0.5f));
  Near |= _mm512_cmp_ps_mask(_mm512_abs_ps(half), margin, _CMP_LT_OQ);
  Near |= _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(c, bound)), Err, _CMP_LT_OQ);
  return _mm512_cvtps_epi32(g);
}

// CIELAB2RGBRowAVX2's steps on sixteen pixels.
IE_AVX512 int32_t CIELAB2RGBRowAVX512(const TCIELab* Src, TRGB* Dst, int32_t Count, const TLabTerms& t,
                                     const TGammaSteps& g) {
  const __m512i pick0 = ChannelIndex16(0), pick1 = ChannelIndex16(1), pick2 = ChannelIndex16(2);
  const __m512i order = InterleaveIndex48();
  int32_t x = 0;
  for (; x + 16 <= Count; x += 16) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(Src + x);
    const __m512i v = _mm512_maskz_loadu_epi8(k48Bytes, s);
    const __m512 l = _mm512_cvtepi32_ps(_mm512_maskz_permutexvar_epi8(kPickByte0, pick0, v));
    const __m512 a = _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_maskz_permutexvar_epi8(kPickByte3, pick1, v), 24));
    const __m512 b = _mm512_cvtepi32_ps(_mm512_srai_epi32(_mm512_maskz_permutexvar_epi8(kPickByte3, pick2, v), 24));
    const __m512 fy = _mm512_fmadd_ps(l, _mm512_set1_ps(float(0.39215686275 / 116)), _mm512_set1_ps(float(16.0 / 116)));
    const __m512 fx = _mm512_fmadd_ps(a, _mm512_set1_ps(float(1 / 500.0)), fy);
    const __m512 fz = _mm512_fnmadd_ps(b, _mm512_set1_ps(float(1 / 200.0)), fy);
    __mmask16 near = 0;
    const __m512 X = _mm512_mul_ps(LabFInv16(fx, near), _mm512_set1_ps(0.95047f));
    const __m512 Y = LabFInv16(fy, near);
    const __m512 Z = _mm512_mul_ps(LabFInv16(fz, near), _mm512_set1_ps(1.08883f));
    const __m512 size = _mm512_add_ps(_mm512_add_ps(_mm512_abs_ps(X), Y), _mm512_abs_ps(Z));
    const __m512 err = _mm512_fmadd_ps(size, _mm512_set1_ps(kErrRel), _mm512_set1_ps(kErrAbs));
    const __m512i ri = GammaBytes16(Sum3x16(X, Y, Z, 3.2406, -1.5372, -0.4986), err, near);
    const __m512i gi = GammaBytes16(Sum3x16(X, Y, Z, -0.9689, 1.8758, 0.0415), err, near);
    const __m512i bi = GammaBytes16(Sum3x16(X, Y, Z, 0.0557, -0.204, 1.057), err, near);
    Store48(reinterpret_cast<uint8_t*>(Dst + x), order, _mm512_cvtusepi32_epi8(bi), _mm512_cvtusepi32_epi8(gi),
            _mm512_cvtusepi32_epi8(ri));
    if (near) RedoRGB(Src + x, Dst + x, near, t, g);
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
  if (IEHasAVX512VBMI())
    x = RGB2CIELABRowAVX512(Src, Dst, Count, LinearTableSingle(), LinearTable(), CbrtTable());
  else if (HasAVX2FMA())
    x = RGB2CIELABRowAVX2(Src, Dst, Count, LinearTableSingle(), LinearTable(), CbrtTable());
#endif
  ieinternal::RGB2CIELABRowPlain(Src + x, Dst + x, Count - x);
}

void IECIELAB2RGBRow(const TCIELab* Src, TRGB* Dst, int32_t Count) {
  const TLabTerms& t = LabTerms();
  const TGammaSteps& g = GammaSteps();
  int32_t x = 0;
#ifdef IE_LAB_AVX2
  if (IEHasAVX512VBMI())
    x = CIELAB2RGBRowAVX512(Src, Dst, Count, t, g);
  else if (HasAVX2FMA())
    x = CIELAB2RGBRowAVX2(Src, Dst, Count, t, g);
#endif
  for (; x < Count; ++x) Dst[x] = CIELAB2RGBWith(Src[x], t, g);
}
