// Luminance enhancement: two stages of Naka-Rushton compression X (1 + G) / (X + G) of the luminance, G a
// recursive Gaussian of X (Young - van Vliet, Triggs - Sdika ends) plus half the mean of X, then the
// colour rebuilt from the compressed luminance in a gamma-2.2 space and re-encoded with the caller's gamma.
// The picture is worked on with eight extra columns on the left and rows at the bottom, which absorb the
// filters' start-up at those ends.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/colour/iecoloradj.h"
#include "imaging/util/iecolorspace.h"
#include "platform/core/SysUtils.h"

namespace {

// Progress of one step: tot + Trunc(per1 x f x 100) in extended precision, where the share of a step
// truncates to 8 (per1 lies just below 0.09).
int32_t StepShare(const TProgressRec& pr) {
  return static_cast<int32_t>(std::trunc(static_cast<long double>(pr.per1) * 100.0L));
}
void StepProgress(const TProgressRec& pr, long double f) {
  if (pr.fOnProgress)
    pr.fOnProgress(pr.Sender, pr.tot + static_cast<int32_t>(std::trunc(static_cast<long double>(pr.per1) * f * 100.0L)));
}
void EndStep(TProgressRec& pr) { pr.tot += StepShare(pr); }
long double Fraction(int32_t y, int32_t H) { return H > 1 ? static_cast<long double>(y) / (H - 1) : 1.0L; }

std::unique_ptr<TIEBitmap> NewPlane(int32_t W, int32_t H) {
  auto p = std::make_unique<TIEBitmap>();
  p->SetLocation(ieMemory);
  if (!p->Allocate(W, H, ie32f)) throw EIEException("Not enough memory for the luminance planes");
  for (int32_t y = 0; y < H; ++y) std::fill_n(static_cast<float*>(p->GetScanLine(y)), W, 0.0f);
  return p;
}

inline float* FloatRow(TIEBitmap* b, int32_t y) { return static_cast<float*>(b->GetScanLine(y)); }

}  // namespace

std::unique_ptr<TIEBitmap> ISMakeLuminanceBitmap(TISCommonData& ctx, TIEBitmap* SourceBitmap) {
  const int32_t W = SourceBitmap->Width(), H = SourceBitmap->Height();
  auto out = NewPlane(W, H);
  double sum = 0;
  for (int32_t y = 0; y < H; ++y) {
    const TRGB* s = static_cast<const TRGB*>(SourceBitmap->GetScanLine(y));
    float* d = FloatRow(out.get(), y);
    for (int32_t x = 0; x < W; ++x) {
      int32_t Y, Cb, Cr;
      IERGB2YCbCr(s[x], Y, Cb, Cr);
      d[x] = float(Y / 255.0);
      sum += d[x];
    }
    StepProgress(ctx.pr, Fraction(y, H));
  }
  ctx.MeanLuminance2 = sum * 0.5 / ((double(W) - 1) * (double(H) - 1));
  EndStep(ctx.pr);
  return out;
}

void ISYvVfilterCoef(TISCommonData& ctx, double sigma) {
  using LD = long double;
  const LD s = sigma;
  const LD q = s < 3.556L ? 0.5784L * s - 0.2568L + 0.0561L * s * s : 0.9804L * (s - 3.556L) + 2.5091L;
  const LD scale = (2.21566L * q + 3.2037296485L + q * q) * (1.1668L + q);
  const LD b1 = -q * (5.7889617365L + 6.76492L * q + 3 * q * q) / scale;
  const LD b2 = (3.38246L + 3 * q) * q * q / scale;
  const LD b3 = -q * q * q / scale;
  const LD B = 3.7381117538698L / scale;
  const double f[7] = {double(-b3), double(-b2), double(-b1), double(B), double(-b1), double(-b2), double(-b3)};
  std::copy(f, f + 7, ctx.filter);
}

void ISTriggsM(TISCommonData& ctx) {
  const double a1 = ctx.filter[2], a2 = ctx.filter[1], a3 = ctx.filter[0];
  const double s = 1.0 / ((1 + a1 - a2 + a3) * (1 - a1 - a2 - a3) * (1 + a2 + (a1 - a3) * a3));
  double* M = ctx.M;
  M[0] = s * (1 - a1 * a3 - a3 * a3 - a2);
  M[1] = s * (a3 + a1) * (a2 + a1 * a3);
  M[2] = s * a3 * (a1 + a2 * a3);
  M[3] = s * (a1 + a2 * a3);
  M[4] = -s * (a2 - 1) * (a2 + a1 * a3);
  M[5] = -s * a3 * (a1 * a3 + a3 * a3 + a2 - 1);
  M[6] = s * (a1 * a3 + a2 + a1 * a1 - a2 * a2);
  M[7] = s * (a1 * a2 + a3 * a2 * a2 - a1 * a3 * a3 - a3 * a3 * a3 - a2 * a3 + a3);
  M[8] = s * a3 * (a1 + a2 * a3);
}

namespace {

// The three backward start values from the last three forward values w1 (last), w2, w3 and the last input.
void TriggsEnd(const TISCommonData& ctx, double last, double w1, double w2, double w3, double& v1, double& v2,
               double& v3) {
  const double a1 = ctx.filter[4], a2 = ctx.filter[5], a3 = ctx.filter[6], B = ctx.filter[3];
  const double B2 = B * B;
  const double uplus = last / (1 - a1 - a2 - a3);
  const double vplus = uplus / (1 - a1 - a2 - a3);
  const double e1 = w1 - uplus, e2 = w2 - uplus, e3 = w3 - uplus;
  const double* M = ctx.M;
  v1 = B2 * (vplus + M[0] * e1 + M[1] * e2 + M[2] * e3);
  v2 = B2 * (vplus + M[3] * e1 + M[4] * e2 + M[5] * e3);
  v3 = B2 * (vplus + M[6] * e1 + M[7] * e2 + M[8] * e3);
}

}  // namespace

std::unique_ptr<TIEBitmap> ISGaussX(TISCommonData& ctx, TIEBitmap* SourceBitmap) {
  const int32_t W = SourceBitmap->Width(), H = SourceBitmap->Height();
  auto out = NewPlane(W, H);
  const double a1 = ctx.filter[2], a2 = ctx.filter[1], a3 = ctx.filter[0], B = ctx.filter[3];
  const double ba1 = ctx.filter[4], ba2 = ctx.filter[5], ba3 = ctx.filter[6], B2 = B * B;
  for (int32_t y = 0; y < H; ++y) {
    const float* x = FloatRow(SourceBitmap, y);
    float* o = FloatRow(out.get(), y);
    double w1 = x[0] / B, w2 = w1, w3 = w1;
    double wl[3] = {0, 0, 0};  // the last three forward values, in Double
    for (int32_t k = 0; k < W; ++k) {
      const double w = x[k] + a1 * w1 + a2 * w2 + a3 * w3;
      w3 = w2;
      w2 = w1;
      w1 = w;
      o[k] = float(w);
    }
    wl[0] = w1;
    wl[1] = w2;
    wl[2] = w3;
    double v1, v2, v3;
    TriggsEnd(ctx, x[W - 1], wl[0], wl[1], wl[2], v1, v2, v3);
    o[W - 1] = float(v1);
    // v1 = v[k + 1], v2 = v[k + 2], v3 = v[k + 3].
    for (int32_t k = W - 2; k >= 0; --k) {
      const double v = B2 * o[k] + ba1 * v1 + ba2 * v2 + ba3 * v3;
      v3 = v2;
      v2 = v1;
      v1 = v;
      o[k] = float(v);
    }
    StepProgress(ctx.pr, Fraction(y, H));
  }
  EndStep(ctx.pr);
  return out;
}

std::unique_ptr<TIEBitmap> ISGaussY(TISCommonData& ctx, TIEBitmap* SourceBitmap) {
  const int32_t W = SourceBitmap->Width(), H = SourceBitmap->Height();
  auto out = NewPlane(W, H);
  const double a1 = ctx.filter[2], a2 = ctx.filter[1], a3 = ctx.filter[0], B = ctx.filter[3];
  const double ba1 = ctx.filter[4], ba2 = ctx.filter[5], ba3 = ctx.filter[6], B2 = B * B;
  const float mean = float(ctx.MeanLuminance2);
  // Running values of every column, so that each pass walks the planes row by row.
  const size_t nw = static_cast<size_t>(W);
  std::vector<float> r1(nw), r2(nw), r3(nw), last(nw);
  {
    const float* x0 = FloatRow(SourceBitmap, 0);
    for (int32_t c = 0; c < W; ++c) r1[size_t(c)] = r2[size_t(c)] = r3[size_t(c)] = float(x0[c] / B);
    const float* xl = FloatRow(SourceBitmap, H - 1);
    std::copy(xl, xl + W, last.begin());
  }
  for (int32_t y = 0; y < H; ++y) {
    const float* x = FloatRow(SourceBitmap, y);
    float* o = FloatRow(out.get(), y);
    for (int32_t c = 0; c < W; ++c) {
      const float w = float(a1 * r1[size_t(c)] + x[c] + a2 * r2[size_t(c)] + a3 * r3[size_t(c)]);
      r3[size_t(c)] = r2[size_t(c)];
      r2[size_t(c)] = r1[size_t(c)];
      r1[size_t(c)] = w;
      o[c] = w;
    }
    StepProgress(ctx.pr, Fraction(y, H));
  }
  EndStep(ctx.pr);
  {
    float* o = FloatRow(out.get(), H - 1);
    for (int32_t c = 0; c < W; ++c) {
      double v1, v2, v3;
      TriggsEnd(ctx, last[size_t(c)], r1[size_t(c)], r2[size_t(c)], r3[size_t(c)], v1, v2, v3);
      r1[size_t(c)] = float(v1);
      r2[size_t(c)] = float(v2);
      r3[size_t(c)] = float(v3);
      o[c] = float(v1) + mean;
    }
  }
  for (int32_t y = H - 2; y >= 0; --y) {
    float* o = FloatRow(out.get(), y);
    for (int32_t c = 0; c < W; ++c) {
      const float v = float(B2 * o[c] + ba1 * r1[size_t(c)] + ba2 * r2[size_t(c)] + ba3 * r3[size_t(c)]);
      r3[size_t(c)] = r2[size_t(c)];
      r2[size_t(c)] = r1[size_t(c)];
      r1[size_t(c)] = v;
      o[c] = v + mean;
    }
    StepProgress(ctx.pr, Fraction(H - 1 - y, H));
  }
  EndStep(ctx.pr);
  return out;
}

std::unique_ptr<TIEBitmap> ISNRprocess(TISCommonData& ctx, TIEBitmap* InputBitmap, TIEBitmap* X0Bitmap) {
  const int32_t W = InputBitmap->Width(), H = InputBitmap->Height();
  auto out = NewPlane(W, H);
  double sum = 0;
  for (int32_t y = 0; y < H; ++y) {
    const float* X = FloatRow(InputBitmap, y);
    const float* G = FloatRow(X0Bitmap, y);
    float* o = FloatRow(out.get(), y);
    for (int32_t x = 0; x < W; ++x) {
      const double s = double(X[x]) + G[x];
      if (s > 0) {
        o[x] = float(X[x] * (double(G[x]) + 1) / s);
        sum += o[x];
      }
    }
    StepProgress(ctx.pr, Fraction(y, H));
  }
  ctx.MeanLuminance2 = sum * 0.5 / ((double(W) - 1) * (double(H) - 1));
  EndStep(ctx.pr);
  return out;
}

void ISBuildLUT(double AValue, uint8_t LUT[256]) {
  for (int i = 0; i < 256; ++i) LUT[i] = uint8_t(std::clamp(Round(255.0 * std::pow(i / 255.0, 1.0 / AValue)), 0, 255));
}

std::unique_ptr<TIEBitmap> ISRestoreChrominance(TISCommonData& ctx, double Gamma, double Gamma2,
                                                TIEBitmap* SourceBitmap, TIEBitmap* LuminanceBitmap,
                                                TIEBitmap* NRBitmap) {
  uint8_t lut[256], lut2[256];
  ISBuildLUT(Gamma, lut);
  lut[0] = 1;  // black counts as 1, so no ratio divides by zero
  ISBuildLUT(Gamma2, lut2);
  const int32_t W = NRBitmap->Width(), H = NRBitmap->Height();
  auto r = std::make_unique<TIEBitmap>();
  r->SetLocation(ieMemory);
  if (!r->Allocate(W, H, ie24RGB)) throw EIEException("Not enough memory for the luminance planes");
  for (int32_t y = 0; y < H; ++y) {
    const float* L = FloatRow(LuminanceBitmap, y);
    const float* N = FloatRow(NRBitmap, y);
    const uint8_t* s = static_cast<const uint8_t*>(SourceBitmap->GetScanLine(y));
    uint8_t* d = static_cast<uint8_t*>(r->GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      const double Ygamma = lut[std::clamp(Trunc(L[x] * 255.0), 0, 255)];
      const double ratio = N[x] * 255.0 / Ygamma;
      for (int c = 0; c < 3; ++c) {
        const size_t i = size_t(x) * 3 + c;
        d[i] = lut2[std::clamp(Trunc(lut[s[i]] * ratio), 0, 255)];
      }
    }
    StepProgress(ctx.pr, Fraction(y, H));
  }
  EndStep(ctx.pr);
  return r;
}

void IELuminanceEnhancement(TIEBitmap* Bitmap, double Gamma, int32_t Saturation, const TIEProgressEvent& OnProgress,
                            TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  if (!(Gamma > 0) || !std::isfinite(Gamma)) return;
  TISCommonData ctx;
  ctx.pr.fOnProgress = OnProgress;
  ctx.pr.Sender = Sender;
  ctx.pr.tot = 0;
  ctx.pr.per1 = 0.09;
  std::unique_ptr<TIEBitmap> prevAlpha = Bitmap->HasAlphaChannel() ? Bitmap->DetachAlphaChannel(false) : nullptr;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  std::unique_ptr<TIEBitmap> r;
  try {
    Bitmap->Resize(W + 8, H + 8, 0.5, 255, iehRight, ievTop);
    auto lum = ISMakeLuminanceBitmap(ctx, Bitmap);
    ISYvVfilterCoef(ctx, 3.0);
    ISTriggsM(ctx);
    auto nr = [&] {
      auto x0 = ISGaussX(ctx, lum.get());
      auto x1 = ISGaussY(ctx, x0.get());
      x0.reset();
      return ISNRprocess(ctx, lum.get(), x1.get());
    }();
    ISYvVfilterCoef(ctx, 1.5);
    ISTriggsM(ctx);
    auto nr2 = [&] {
      auto x01 = ISGaussX(ctx, nr.get());
      auto x02 = ISGaussY(ctx, x01.get());
      x01.reset();
      return ISNRprocess(ctx, nr.get(), x02.get());
    }();
    nr.reset();
    r = ISRestoreChrominance(ctx, 2.2, Gamma, Bitmap, lum.get(), nr2.get());
  } catch (...) {
    // The picture goes back to its own size and alpha before the error leaves.
    if (Bitmap->Width() != W || Bitmap->Height() != H) Bitmap->Resize(W, H, 0.5, 255, iehRight, ievTop);
    if (prevAlpha) Bitmap->ReplaceAlphaChannel(std::move(prevAlpha));
    throw;
  }
  IEAdjustSaturation(r.get(), Saturation, ctx.pr);
  r->Resize(r->Width() - 8, r->Height() - 8, 0.5, 255, iehRight, ievTop);
  Bitmap->Assign(r.get());
  if (prevAlpha) Bitmap->ReplaceAlphaChannel(std::move(prevAlpha));
}
