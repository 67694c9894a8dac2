// Multi-scale Retinex with colour restoration over third-order recursive Gaussians (Young - van Vliet),
// whose cost per sample does not depend on the scale. Planes and filter coefficients are single precision;
// the recursion itself runs in double.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/util/iecolorspace.h"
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
  const int workers = IEBandWorkers(width, height);
  IEParallelBands(height, workers, [&](int32_t first, int32_t count, int) {
    std::vector<double> work(size_t(3) * size_t(width));
    for (int32_t y = first; y < first + count; ++y) GaussX(src + y * W, dst + y * W, work.data(), width, B, b);
  });
  // Columns in blocks: a block is gathered row by row, so the column pass reads memory in row order.
  constexpr int32_t Block = 16;
  const int32_t blocks = (width + Block - 1) / Block;
  IEParallelBands(blocks, IEBandWorkers(blocks, height), [&](int32_t first, int32_t count, int) {
    std::vector<float> cols(size_t(Block) * size_t(height));
    std::vector<double> work(size_t(3) * size_t(height));
    for (int32_t blk = first; blk < first + count; ++blk) {
      const int32_t x0 = blk * Block, nc = std::min(Block, width - x0);
      for (int32_t y = 0; y < height; ++y)
        for (int32_t c = 0; c < nc; ++c) cols[size_t(c) * height + y] = dst[y * W + x0 + c];
      for (int32_t c = 0; c < nc; ++c) {
        float* col = &cols[size_t(c) * height];
        GaussY(col, 1, col, 1, work.data(), height, B, b);
      }
      for (int32_t y = 0; y < height; ++y)
        for (int32_t c = 0; c < nc; ++c) dst[y * W + x0 + c] = cols[size_t(c) * height + y];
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

void IERetinex(TIEBitmap* bitmap, int32_t ScaleCount, int32_t ScaleCurve, float Variance, int32_t ScaleHigh,
               bool Luminance, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  // No scale at all divides the weight by zero; a spread curve over ScaleHigh - 2 <= 0 takes the
  // logarithm of a non-positive number.
  if (ScaleCount < 1 || ScaleCount > kMaxRetinexScales || !std::isfinite(Variance)) return;
  if (ScaleCount > 2 && (ScaleCurve == 0 || ScaleCurve == 1) && ScaleHigh <= 2) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  const int64_t N = int64_t(W) * H;
  const int planesUsed = Luminance ? 3 : 9;
  std::unique_ptr<float[]> planes(new (std::nothrow) float[size_t(N) * size_t(planesUsed)]());
  if (!planes) return;
  std::vector<float> scales(size_t(ScaleCount) + 1 + 1);
  IERetinexScales(ScaleCount, ScaleCurve, ScaleHigh, scales.data());
  if (OnProgress) OnProgress(Sender, 0);
  for (int32_t y = 0; y < H; ++y) {
    const TRGB* p = static_cast<const TRGB*>(bitmap->GetScanLine(y));
    const int64_t o = int64_t(y) * W;
    for (int32_t x = 0; x < W; ++x) {
      if (Luminance) {
        int32_t Y, Cb, Cr;
        IERGB2YCbCr(p[x], Y, Cb, Cr);
        planes[size_t(o + x)] = float(Y + 1);
      } else {
        planes[size_t(o + x)] = float(p[x].b + 1);
        planes[size_t(N + o + x)] = float(p[x].g + 1);
        planes[size_t(2 * N + o + x)] = float(p[x].r + 1);
      }
    }
  }
  if (OnProgress) OnProgress(Sender, 10);
  MRSCR(planes.get(), W, H, scales.data(), ScaleCount, Luminance, OnProgress, Sender);
  const float* out = planes.get() + (Luminance ? 2 : 6) * N;
  float mean, dev;
  CalcMeanVar(out, Luminance ? N : 3 * N, mean, dev);
  const float mini = mean - Variance * dev, maxi = mean + Variance * dev;
  float range = maxi - mini;
  if (range == 0) range = 1;
  if (!std::isfinite(mini) || !std::isfinite(range)) return;
  if (OnProgress) OnProgress(Sender, 90);
  auto level = [&](float v) { return std::clamp(Trunc((double(v) - mini) * 255.0 / range), 0, 255); };
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y));
    const int64_t o = int64_t(y) * W;
    for (int32_t x = 0; x < W; ++x) {
      if (Luminance) {
        int32_t Y, Cb, Cr;
        IERGB2YCbCr(p[x], Y, Cb, Cr);
        IEYCbCr2RGB(p[x], level(out[o + x]), Cb, Cr);
      } else {
        p[x].b = uint8_t(level(out[o + x]));
        p[x].g = uint8_t(level(out[N + o + x]));
        p[x].r = uint8_t(level(out[2 * N + o + x]));
      }
    }
  }
  bitmap->Changed();
  if (OnProgress) OnProgress(Sender, 100);
}
