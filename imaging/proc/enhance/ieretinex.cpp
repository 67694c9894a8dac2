// Multi-scale Retinex with colour restoration over third-order recursive Gaussians (Young - van Vliet),
// whose cost per sample does not depend on the scale. Planes and filter coefficients are single precision;
// the recursion itself runs in double, over several lines at once in vector lanes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iesimd.h"
#include "platform/core/SysUtils.h"

namespace {
// Each scale is a blur of the whole picture: beyond this count a call would not end in any useful time,
// and its scale array alone would be a huge allocation.
constexpr int32_t kMaxRetinexScales = 65536;
}  // namespace

void CalcCoef(float sigma, float& B, float b[3]) {
  float q;
  if (sigma >= 2.5f)
    q = 0.98711f * sigma - 0.96330f;
  else if (sigma >= 0.5f)
    q = 3.97156f - 4.14554f * std::sqrt(1.0f - 0.26891f * sigma);
  else
    q = 0.1147705f;
  const float q2 = q * q, q3 = q2 * q;
  const float b0 = 1.57825f + 2.44413f * q + 1.4281f * q2 + 0.422205f * q3;
  b[0] = (2.44413f * q + 2.85619f * q2 + 1.26661f * q3) / b0;
  b[1] = -(1.4281f * q2 + 1.26661f * q3) / b0;
  b[2] = 0.422205f * q3 / b0;
  B = 1.0f - (b[0] + b[1] + b[2]);
}

namespace {

// The recursive pair over the row mirrored on both sides; work holds 3 n values, w and then v in place.
// Both passes are carried in double: near sigma 100 the feedback sums to within 1e-5 of 1, and single
// precision rounding then drifts along a line of constant samples.
void GaussLine(double* work, int32_t n, float B, const float b[3]) {
  const int32_t m = 3 * n;
  const double G = B, b1 = b[0], b2 = b[1], b3 = b[2];
  for (int32_t k = 0; k < m; ++k) {
    double w = G * work[k];
    if (k >= 1) w += b1 * work[k - 1];
    if (k >= 2) w += b2 * work[k - 2];
    if (k >= 3) w += b3 * work[k - 3];
    work[k] = w;
  }
  for (int32_t k = m - 1; k >= n; --k) {
    double v = G * work[k];
    if (k + 1 < m) v += b1 * work[k + 1];
    if (k + 2 < m) v += b2 * work[k + 2];
    if (k + 3 < m) v += b3 * work[k + 3];
    work[k] = v;
  }
}

// x[n-1] .. x[0], x[0] .. x[n-1], x[n-1] .. x[0].
void Mirror(const float* src, int64_t stride, double* work, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const double v = src[int64_t(i) * stride];
    work[n - 1 - i] = v;
    work[n + i] = v;
    work[3 * n - 1 - i] = v;
  }
}

// ---- several lines side by side ----
// The recursion of GaussLine carried for kLanes lines at once, one line per vector lane: the lines are
// independent, so each lane performs exactly the operations of GaussLine in the same order (and without
// fused multiply-adds: this part is compiled without contraction), which gives the same bits. A tile
// holds n samples of every line interleaved, sample i of line l at tile[i * kLanes + l], and is filtered
// in place; work holds 2 n kLanes doubles (w over the last two thirds of the extended line).
constexpr int32_t kLanes = 16;

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

// Vector types of VL doubles and of VL floats.
template <int VL>
struct TLaneVec;
template <>
struct TLaneVec<2> {
  typedef double D __attribute__((vector_size(16)));
  typedef float F __attribute__((vector_size(8)));
};
template <>
struct TLaneVec<4> {
  typedef double D __attribute__((vector_size(32)));
  typedef float F __attribute__((vector_size(16)));
};
template <>
struct TLaneVec<8> {
  typedef double D __attribute__((vector_size(64)));
  typedef float F __attribute__((vector_size(32)));
};

template <int VL>
__attribute__((always_inline)) inline void GaussLanesT(float* tile, double* work, int32_t n, double G, double b1,
                                                        double b2, double b3) {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
  using V = typename TLaneVec<VL>::D;
  using F = typename TLaneVec<VL>::F;
  constexpr int K = kLanes / VL;
  V g, c1, c2, c3;
  for (int l = 0; l < VL; ++l) g[l] = G, c1[l] = b1, c2[l] = b2, c3[l] = b3;
  const int64_t nn = n, m = 3 * nn;
  V p1[K], p2[K], p3[K];  // the last three values of the running pass
  for (int j = 0; j < K; ++j) p1[j] = p2[j] = p3[j] = V{};
  // Causal pass over the extended line (mirrored before and after); the first three steps leave out the
  // terms before its start.
  for (int64_t k = 0; k < m; ++k) {
    const int64_t i = k < nn ? nn - 1 - k : k < 2 * nn ? k - nn : m - 1 - k;
    const float* in = tile + i * kLanes;
    double* out = work + (k - nn) * kLanes;
    if (k >= 3) {
      for (int j = 0; j < K; ++j) {
        F f;
        std::memcpy(&f, in + j * VL, sizeof f);
        V w = g * __builtin_convertvector(f, V);
        w = w + c1 * p1[j];
        w = w + c2 * p2[j];
        w = w + c3 * p3[j];
        p3[j] = p2[j], p2[j] = p1[j], p1[j] = w;
        if (k >= nn) std::memcpy(out + j * VL, &w, sizeof w);
      }
    } else {
      for (int j = 0; j < K; ++j) {
        F f;
        std::memcpy(&f, in + j * VL, sizeof f);
        V w = g * __builtin_convertvector(f, V);
        if (k >= 1) w = w + c1 * p1[j];
        if (k >= 2) w = w + c2 * p2[j];
        p3[j] = p2[j], p2[j] = p1[j], p1[j] = w;
        if (k >= nn) std::memcpy(out + j * VL, &w, sizeof w);
      }
    }
  }
  // Anti-causal pass from the end down to the line itself, which it writes back as floats.
  for (int j = 0; j < K; ++j) p1[j] = p2[j] = p3[j] = V{};
  for (int64_t k = m - 1; k >= nn; --k) {
    const double* in = work + (k - nn) * kLanes;
    const int64_t ahead = m - 1 - k;
    for (int j = 0; j < K; ++j) {
      V v;
      std::memcpy(&v, in + j * VL, sizeof v);
      v = g * v;
      if (ahead >= 3) {
        v = v + c1 * p1[j];
        v = v + c2 * p2[j];
        v = v + c3 * p3[j];
      } else {
        if (ahead >= 1) v = v + c1 * p1[j];
        if (ahead >= 2) v = v + c2 * p2[j];
      }
      p3[j] = p2[j], p2[j] = p1[j], p1[j] = v;
      if (k < 2 * nn) {
        const F f = __builtin_convertvector(v, F);
        std::memcpy(tile + (k - nn) * kLanes + j * VL, &f, sizeof f);
      }
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f"), flatten)) void GaussLanes512(float* tile, double* work, int32_t n, double G,
                                                                double b1, double b2, double b3) {
  GaussLanesT<8>(tile, work, n, G, b1, b2, b3);
}
__attribute__((target("avx2"), flatten)) void GaussLanes256(float* tile, double* work, int32_t n, double G,
                                                             double b1, double b2, double b3) {
  GaussLanesT<4>(tile, work, n, G, b1, b2, b3);
}
#endif
__attribute__((flatten)) void GaussLanes128(float* tile, double* work, int32_t n, double G, double b1, double b2,
                                            double b3) {
  GaussLanesT<2>(tile, work, n, G, b1, b2, b3);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

using TGaussLanes = void (*)(float*, double*, int32_t, double, double, double, double);

TGaussLanes PickGaussLanes() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (IEHasAVX512F()) return GaussLanes512;
  if (IEHasAVX2()) return GaussLanes256;
#endif
  return GaussLanes128;
}

// The buffers of one band: a tile and the recursion's values, for lines of up to n samples.
struct TLaneBuffers {
  std::vector<float> tile;
  std::vector<double> work;
  explicit TLaneBuffers(int32_t n) : tile(size_t(n) * kLanes), work(size_t(2) * size_t(n) * kLanes) {}
};

// Rows [y0, y0 + rows) (rows <= kLanes) of a W-wide plane through the row filter: Load(y, t) puts row y
// into the tile at t (stride kLanes), Store(y, t) takes the filtered row from there.
template <typename LoadRow, typename StoreRow>
void FilterRowGroup(TGaussLanes lanes, TLaneBuffers& buf, int32_t W, int32_t y0, int32_t rows, float B,
                    const float b[3], LoadRow&& Load, StoreRow&& Store) {
  float* tile = buf.tile.data();
  for (int32_t r = 0; r < rows; ++r) Load(y0 + r, tile + r);
  // Spare lanes carry a line of ones.
  for (int32_t r = rows; r < kLanes; ++r)
    for (int32_t i = 0; i < W; ++i) tile[size_t(i) * kLanes + r] = 1.0f;
  lanes(tile, buf.work.data(), W, B, b[0], b[1], b[2]);
  for (int32_t r = 0; r < rows; ++r) Store(y0 + r, tile + r);
}

// Columns [x0, x0 + cols) (cols <= kLanes) of a W x H plane gathered into the tile and filtered there.
void FilterColumnStrip(TGaussLanes lanes, TLaneBuffers& buf, const float* plane, int32_t W, int32_t H, int32_t x0,
                       int32_t cols, float B, const float b[3]) {
  float* tile = buf.tile.data();
  for (int32_t y = 0; y < H; ++y) {
    const float* s = plane + int64_t(y) * W + x0;
    float* t = tile + size_t(y) * kLanes;
    int32_t c = 0;
    for (; c < cols; ++c) t[c] = s[c];
    for (; c < kLanes; ++c) t[c] = 1.0f;
  }
  lanes(tile, buf.work.data(), H, B, b[0], b[1], b[2]);
}

}  // namespace

void GaussX(const float* src, float* dst, double* work, int32_t n, float B, const float b[3]) {
  GaussY(src, 1, dst, 1, work, n, B, b);
}

void GaussY(const float* src, int64_t srcStride, float* dst, int64_t dstStride, double* work, int32_t n, float B,
            const float b[3]) {
  if (n <= 0) return;
  Mirror(src, srcStride, work, n);
  GaussLine(work, n, B, b);
  for (int32_t i = 0; i < n; ++i) dst[int64_t(i) * dstStride] = float(work[n + i]);
}

void DoGauss(const float* src, float* dst, int32_t width, int32_t height, float B, const float b[3]) {
  if (width <= 0 || height <= 0) return;
  const int64_t W = width;
  const TGaussLanes lanes = PickGaussLanes();
  const int32_t groups = (height + kLanes - 1) / kLanes;
  IEParallelRows(groups, IEBandWorkers(width, height), [&](int32_t first, int32_t count, int) {
    TLaneBuffers buf(width);
    for (int32_t g = first; g < first + count; ++g) {
      const int32_t y0 = g * kLanes;
      FilterRowGroup(
          lanes, buf, width, y0, std::min(kLanes, height - y0), B, b,
          [&](int32_t y, float* t) {
            const float* s = src + y * W;
            for (int32_t i = 0; i < width; ++i) t[size_t(i) * kLanes] = s[i];
          },
          [&](int32_t y, const float* t) {
            float* d = dst + y * W;
            for (int32_t i = 0; i < width; ++i) d[i] = t[size_t(i) * kLanes];
          });
    }
  });
  // Columns in strips of kLanes: a strip is gathered row by row, so the column pass reads memory in row
  // order.
  const int32_t strips = (width + kLanes - 1) / kLanes;
  IEParallelRows(strips, IEBandWorkers(strips, height), [&](int32_t first, int32_t count, int) {
    TLaneBuffers buf(height);
    for (int32_t st = first; st < first + count; ++st) {
      const int32_t x0 = st * kLanes, nc = std::min(kLanes, width - x0);
      FilterColumnStrip(lanes, buf, dst, width, height, x0, nc, B, b);
      for (int32_t y = 0; y < height; ++y)
        for (int32_t c = 0; c < nc; ++c) dst[y * W + x0 + c] = buf.tile[size_t(y) * kLanes + c];
    }
  });
}

double IELN(double v) {
  if (v > 0) return std::log(v);
  return std::log(std::numeric_limits<double>::denorm_min());
}

void CalcMeanVar(const float* values, int64_t count, float& mean, float& deviation) {
  mean = 0;
  deviation = 0;
  if (!values || count <= 0) return;
  // Sums in double: a single-precision running sum over millions of values loses the low digits.
  double s = 0;
  for (int64_t i = 0; i < count; ++i) s += values[i];
  mean = float(s / double(count));
  double v = 0;
  for (int64_t i = 0; i < count; ++i) {
    const double d = double(values[i]) - mean;
    v += d * d;
  }
  deviation = float(std::sqrt(v / double(count)));
}

void IERetinexScales(int32_t ScaleCount, int32_t ScaleCurve, int32_t ScaleHigh, float* scales) {
  if (ScaleCount < 1) return;
  std::fill(scales, scales + ScaleCount + 1, 0.0f);
  scales[0] = float(ScaleHigh / 2.0);
  scales[1] = float(ScaleHigh);
  if (ScaleCount <= 2) return;
  for (int32_t i = 0; i < ScaleCount; ++i) {
    switch (ScaleCurve) {
      case 0:
        scales[i] = float(2 + std::pow(10.0, std::log(ScaleHigh - 2.0) / ScaleCount * i / std::log(10.0)));
        break;
      case 1:
        scales[i] = float(ScaleHigh - std::pow(10.0, std::log(ScaleHigh - 2.0) / ScaleCount * i / std::log(10.0)));
        break;
      case 2: scales[i] = float(2 + double(ScaleHigh) / ScaleCount * i); break;
      default: break;
    }
  }
}

void MRSCR(float* planes, int32_t width, int32_t height, const float* scales, int32_t ScaleCount, bool Luminance,
           const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (width <= 0 || height <= 0 || ScaleCount < 1) return;
  const int64_t N = int64_t(width) * height;
  // With Luminance only planes 0, 3 and 6 exist, stored as 0, 1 and 2.
  const int chans = Luminance ? 1 : 3;
  auto plane = [&](int i) { return planes + (Luminance ? i / 3 : i) * N; };
  const float weight = 1.0f / float(ScaleCount);
  const int workers = IEBandWorkers(width, height);
  for (int32_t s = 0; s < ScaleCount; ++s) {
    if (OnProgress) OnProgress(Sender, Trunc(double(s) / ScaleCount * 50 + 20));
    float B, b[3];
    CalcCoef(scales[s], B, b);
    for (int c = 0; c < chans; ++c) DoGauss(plane(c), plane(3 + c), width, height, B, b);
    IEParallelBands(height, workers, [&](int32_t first, int32_t count, int) {
      const int64_t i0 = int64_t(first) * width, i1 = int64_t(first + count) * width;
      for (int c = 0; c < chans; ++c) {
        const float *in = plane(c), *bl = plane(3 + c);
        float* out = plane(6 + c);
        for (int64_t i = i0; i < i1; ++i) out[i] = float(out[i] + weight * (IELN(in[i]) - IELN(bl[i])));
      }
    });
  }
  if (OnProgress) OnProgress(Sender, 80);
  IEParallelBands(height, workers, [&](int32_t first, int32_t count, int) {
    const int64_t i0 = int64_t(first) * width, i1 = int64_t(first + count) * width;
    if (Luminance) {
      float *p0 = plane(0), *p6 = plane(6);
      for (int64_t i = i0; i < i1; ++i) p6[i] = float((std::log(128.0 * p0[i]) - std::log(double(p0[i]))) * p6[i]);
      return;
    }
    float *p0 = plane(0), *p1 = plane(1), *p2 = plane(2), *p6 = plane(6), *p7 = plane(7), *p8 = plane(8);
    for (int64_t i = i0; i < i1; ++i) {
      const double logl = std::log(double(p0[i]) + p1[i] + p2[i]);
      p6[i] = float((std::log(128.0 * p0[i]) - logl) * p6[i]);
      p7[i] = float((std::log(128.0 * p1[i]) - logl) * p7[i]);
      p8[i] = float((std::log(128.0 * p2[i]) - logl) * p8[i]);
    }
  });
}

namespace {

// The planes of IERetinex kept in column strips of kLanes: strip st holds rows 0..H-1 of columns
// st kLanes .. st kLanes + kLanes - 1, each row's kLanes values together, so that a strip is the tile of
// its column pass. Columns beyond the picture (the last strip's) carry harmless values.
struct TStripPlanes {
  int32_t W, H, strips;
  int64_t size;  // values per plane
  TStripPlanes(int32_t w, int32_t h)
      : W(w), H(h), strips((w + kLanes - 1) / kLanes), size(int64_t(strips) * h * kLanes) {}
  int64_t At(int32_t x, int32_t y) const { return (int64_t(x / kLanes) * H + y) * kLanes + x % kLanes; }
  int64_t Strip(int32_t st) const { return int64_t(st) * H * kLanes; }
};

// The band buffers of one call, made once per band (a band runs on one thread at a time).
class TBandBuffers {
 public:
  TBandBuffers(int bands, int32_t n) : fN(n), fBufs(size_t(bands)) {}
  TLaneBuffers& operator[](int band) {
    if (!fBufs[size_t(band)]) fBufs[size_t(band)] = std::make_unique<TLaneBuffers>(fN);
    return *fBufs[size_t(band)];
  }

 private:
  int32_t fN;
  std::vector<std::unique_ptr<TLaneBuffers>> fBufs;
};

}  // namespace

void IERetinex(TIEBitmap* bitmap, int32_t ScaleCount, int32_t ScaleCurve, float Variance, int32_t ScaleHigh,
               bool Luminance, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  // No scale at all divides the weight by zero; a spread curve over ScaleHigh - 2 <= 0 takes the
  // logarithm of a non-positive number.
  if (ScaleCount < 1 || ScaleCount > kMaxRetinexScales || !std::isfinite(Variance)) return;
  if (ScaleCount > 2 && (ScaleCurve == 0 || ScaleCurve == 1) && ScaleHigh <= 2) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  // MRSCR on the plane array, in less memory and in column strips: the input planes are whole numbers
  // 1..256, kept as bytes (value - 1); a blur's row pass goes to one plane whose strips its column pass
  // filters in place and adds to the output at once, so the blurred planes are never stored whole.
  const TStripPlanes P(W, H);
  const int chans = Luminance ? 1 : 3;
  const int64_t S = P.size;
  TIESystemArray<uint8_t> in(S * chans);
  TIESystemArray<float> rowPass(S);
  TIESystemArray<float> out(S * chans);
  // Raised before the picture is touched, as the luminance enhancement does.
  if (!in || !rowPass || !out) IERaiseNoMemory("Not enough memory for the Retinex planes");
  std::vector<float> scales(size_t(ScaleCount) + 1 + 1);
  IERetinexScales(ScaleCount, ScaleCurve, ScaleHigh, scales.data());
  const int pixelWorkers = IEBandWorkers(W, H, {bitmap});
  if (OnProgress) OnProgress(Sender, 0);
  IEParallelBands(H, pixelWorkers, [&](int32_t first, int32_t count, int) {
    for (int32_t y = first; y < first + count; ++y) {
      const TRGB* p = static_cast<const TRGB*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < W; ++x) {
        const int64_t i = P.At(x, y);
        if (Luminance) {
          int32_t Y, Cb, Cr;
          IERGB2YCbCr(p[x], Y, Cb, Cr);
          in[size_t(i)] = uint8_t(Y);
        } else {
          in[size_t(i)] = p[x].b;
          in[size_t(S + i)] = p[x].g;
          in[size_t(2 * S + i)] = p[x].r;
        }
      }
      for (int32_t x = W; x < P.strips * kLanes; ++x)
        for (int c = 0; c < chans; ++c) in[size_t(c * S + P.At(x, y))] = 0;
    }
  });
  if (OnProgress) OnProgress(Sender, 10);

  // The logarithms of the input planes, by byte.
  double lnIn[256];
  for (int v = 0; v < 256; ++v) lnIn[v] = IELN(double(float(v + 1)));
  const float weight = 1.0f / float(ScaleCount);
  const TGaussLanes lanes = PickGaussLanes();
  const int32_t groups = (H + kLanes - 1) / kLanes;
  const int rowWorkers = IEBandWorkers(W, H), stripWorkers = IEBandWorkers(P.strips, H);
  TBandBuffers rowBufs(rowWorkers, W), stripBufs(stripWorkers, H);
  for (int32_t s = 0; s < ScaleCount; ++s) {
    if (OnProgress) OnProgress(Sender, Trunc(double(s) / ScaleCount * 50 + 20));
    float B, b[3];
    CalcCoef(scales[s], B, b);
    for (int c = 0; c < chans; ++c) {
      const uint8_t* src = in.get() + c * S;
      float* acc = out.get() + c * S;
      float* rp = rowPass.get();
      IEParallelBands(groups, rowWorkers, [&](int32_t first, int32_t count, int band) {
        TLaneBuffers& buf = rowBufs[band];
        for (int32_t g = first; g < first + count; ++g) {
          const int32_t y0 = g * kLanes, rows = std::min(kLanes, H - y0);
          float* tile = buf.tile.data();
          // Each strip's block of kLanes rows turns over into the tile, rows side by side.
          for (int32_t st = 0; st < P.strips; ++st) {
            const uint8_t* blk = src + P.Strip(st) + int64_t(y0) * kLanes;
            const int32_t nc = std::min(kLanes, W - st * kLanes);
            float* t = tile + size_t(st) * kLanes * kLanes;
            for (int32_t k = 0; k < nc; ++k)
              for (int32_t r = 0; r < kLanes; ++r) t[k * kLanes + r] = r < rows ? float(blk[r * kLanes + k] + 1) : 1.0f;
          }
          lanes(tile, buf.work.data(), W, B, b[0], b[1], b[2]);
          for (int32_t st = 0; st < P.strips; ++st) {
            float* blk = rp + P.Strip(st) + int64_t(y0) * kLanes;
            const int32_t nc = std::min(kLanes, W - st * kLanes);
            const float* t = tile + size_t(st) * kLanes * kLanes;
            for (int32_t r = 0; r < rows; ++r)
              for (int32_t k = 0; k < kLanes; ++k) blk[r * kLanes + k] = k < nc ? t[k * kLanes + r] : 1.0f;
          }
        }
      });
      IEParallelBands(P.strips, stripWorkers, [&](int32_t first, int32_t count, int band) {
        TLaneBuffers& buf = stripBufs[band];
        for (int32_t st = first; st < first + count; ++st) {
          float* t = rp + P.Strip(st);
          lanes(t, buf.work.data(), H, B, b[0], b[1], b[2]);
          const uint8_t* v = src + P.Strip(st);
          float* a = acc + P.Strip(st);
          const int64_t n = int64_t(H) * kLanes;
          // The output starts at zero.
          if (s == 0)
            for (int64_t i = 0; i < n; ++i) a[i] = float(0.0f + weight * (lnIn[v[i]] - IELN(t[i])));
          else
            for (int64_t i = 0; i < n; ++i) a[i] = float(a[i] + weight * (lnIn[v[i]] - IELN(t[i])));
        }
      });
    }
  }
  rowPass.reset();
  if (OnProgress) OnProgress(Sender, 80);
  // Colour restoration, with the logarithms of the inputs (and of their sums) by value.
  double ln128[256], gain[256], lnSum[766];
  for (int v = 0; v < 256; ++v) ln128[v] = std::log(128.0 * float(v + 1));
  for (int v = 0; v < 256; ++v) gain[v] = ln128[v] - std::log(double(float(v + 1)));
  for (int v = 0; v < 766; ++v) lnSum[v] = std::log(double(float(v + 3)));
  IEParallelBands(P.strips, stripWorkers, [&](int32_t first, int32_t count, int) {
    const int64_t i0 = P.Strip(first), i1 = P.Strip(first + count);
    if (Luminance) {
      const uint8_t* p0 = in.get();
      float* p6 = out.get();
      for (int64_t i = i0; i < i1; ++i) p6[i] = float(gain[p0[i]] * p6[i]);
      return;
    }
    const uint8_t *p0 = in.get(), *p1 = p0 + S, *p2 = p1 + S;
    float *p6 = out.get(), *p7 = p6 + S, *p8 = p7 + S;
    for (int64_t i = i0; i < i1; ++i) {
      const double logl = lnSum[p0[i] + p1[i] + p2[i]];
      p6[i] = float((ln128[p0[i]] - logl) * p6[i]);
      p7[i] = float((ln128[p1[i]] - logl) * p7[i]);
      p8[i] = float((ln128[p2[i]] - logl) * p8[i]);
    }
  });
  in.reset();
  const float* res = out.get();
  // CalcMeanVar over the output planes in row order.
  const int64_t count = int64_t(chans) * W * H;
  double sum = 0;
  for (int c = 0; c < chans; ++c)
    for (int32_t y = 0; y < H; ++y)
      for (int32_t st = 0; st < P.strips; ++st) {
        const float* r = res + c * S + P.Strip(st) + int64_t(y) * kLanes;
        for (int32_t k = 0, nc = std::min(kLanes, W - st * kLanes); k < nc; ++k) sum += r[k];
      }
  const float mean = float(sum / double(count));
  double var = 0;
  for (int c = 0; c < chans; ++c)
    for (int32_t y = 0; y < H; ++y)
      for (int32_t st = 0; st < P.strips; ++st) {
        const float* r = res + c * S + P.Strip(st) + int64_t(y) * kLanes;
        for (int32_t k = 0, nc = std::min(kLanes, W - st * kLanes); k < nc; ++k) {
          const double d = double(r[k]) - mean;
          var += d * d;
        }
      }
  const float dev = float(std::sqrt(var / double(count)));
  const float mini = mean - Variance * dev, maxi = mean + Variance * dev;
  float range = maxi - mini;
  if (range == 0) range = 1;
  if (!std::isfinite(mini) || !std::isfinite(range)) return;
  if (OnProgress) OnProgress(Sender, 90);
  auto level = [&](float v) { return std::clamp(Trunc((double(v) - mini) * 255.0 / range), 0, 255); };
  IEParallelBands(H, pixelWorkers, [&](int32_t first, int32_t count, int) {
    for (int32_t y = first; y < first + count; ++y) {
      TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < W; ++x) {
        const int64_t i = P.At(x, y);
        if (Luminance) {
          int32_t Y, Cb, Cr;
          IERGB2YCbCr(p[x], Y, Cb, Cr);
          IEYCbCr2RGB(p[x], level(res[i]), Cb, Cr);
        } else {
          p[x].b = uint8_t(level(res[i]));
          p[x].g = uint8_t(level(res[S + i]));
          p[x].r = uint8_t(level(res[2 * S + i]));
        }
      }
    }
  });
  bitmap->Changed();
  if (OnProgress) OnProgress(Sender, 100);
}
