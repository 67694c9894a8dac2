// Luminance enhancement: two stages of Naka-Rushton compression X (1 + G) / (X + G) of the luminance, G a
// recursive Gaussian of X (Young - van Vliet, Triggs - Sdika ends) plus half the mean of X, then the
// colour rebuilt from the compressed luminance in a gamma-2.2 space and re-encoded with the caller's gamma.
// The picture is worked on with eight extra columns on the left and rows at the bottom, which absorb the
// filters' start-up at those ends.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/colour/iecoloradj.h"
#include "imaging/bitmaps/ieresult.h"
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
  if (!p->Allocate(W, H, ie32f)) IERaiseNoMemory("Not enough memory for the luminance planes");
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

namespace {

// GaussX of one row x into o.
void GaussXRow(const TISCommonData& ctx, const float* x, float* o, int32_t W) {
  const double a1 = ctx.filter[2], a2 = ctx.filter[1], a3 = ctx.filter[0], B = ctx.filter[3];
  const double ba1 = ctx.filter[4], ba2 = ctx.filter[5], ba3 = ctx.filter[6], B2 = B * B;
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
}

// The running values of every column of GaussY (float, as the pass keeps them) and the last input row.
struct TGaussYState {
  std::vector<float> r1, r2, r3, last;
  explicit TGaussYState(int32_t W) : r1(size_t(W)), r2(size_t(W)), r3(size_t(W)), last(size_t(W)) {}
};

void GaussYStart(const TISCommonData& ctx, const float* x0, const float* xl, int32_t W, TGaussYState& st) {
  const double B = ctx.filter[3];
  for (int32_t c = 0; c < W; ++c) st.r1[size_t(c)] = st.r2[size_t(c)] = st.r3[size_t(c)] = float(x0[c] / B);
  std::copy(xl, xl + W, st.last.begin());
}

// One row of the downward pass: x in, o out.
void GaussYDown(const TISCommonData& ctx, const float* x, float* o, int32_t W, TGaussYState& st) {
  const double a1 = ctx.filter[2], a2 = ctx.filter[1], a3 = ctx.filter[0];
  float *r1 = st.r1.data(), *r2 = st.r2.data(), *r3 = st.r3.data();
  for (int32_t c = 0; c < W; ++c) {
    const float w = float(a1 * r1[c] + x[c] + a2 * r2[c] + a3 * r3[c]);
    r3[c] = r2[c];
    r2[c] = r1[c];
    r1[c] = w;
    o[c] = w;
  }
}

// The last row, which starts the upward pass, in place.
void GaussYEnd(const TISCommonData& ctx, float* o, int32_t W, float mean, TGaussYState& st) {
  for (int32_t c = 0; c < W; ++c) {
    double v1, v2, v3;
    TriggsEnd(ctx, st.last[size_t(c)], st.r1[size_t(c)], st.r2[size_t(c)], st.r3[size_t(c)], v1, v2, v3);
    st.r1[size_t(c)] = float(v1);
    st.r2[size_t(c)] = float(v2);
    st.r3[size_t(c)] = float(v3);
    o[c] = float(v1) + mean;
  }
}

// One row of the upward pass, in place.
void GaussYUp(const TISCommonData& ctx, float* o, int32_t W, float mean, TGaussYState& st) {
  const double B = ctx.filter[3];
  const double ba1 = ctx.filter[4], ba2 = ctx.filter[5], ba3 = ctx.filter[6], B2 = B * B;
  float *r1 = st.r1.data(), *r2 = st.r2.data(), *r3 = st.r3.data();
  for (int32_t c = 0; c < W; ++c) {
    const float v = float(B2 * o[c] + ba1 * r1[c] + ba2 * r2[c] + ba3 * r3[c]);
    r3[c] = r2[c];
    r2[c] = r1[c];
    r1[c] = v;
    o[c] = v + mean;
  }
}

// Naka-Rushton of one row: X (1 + G) / (X + G) where X + G > 0, else 0; o may be G. The values written
// for X + G > 0 are added to sum when it is given.
void NRRow(const float* X, const float* G, float* o, int32_t W, double* sum) {
  for (int32_t x = 0; x < W; ++x) {
    const double s = double(X[x]) + G[x];
    if (s > 0) {
      o[x] = float(X[x] * (double(G[x]) + 1) / s);
      if (sum) *sum += o[x];
    } else {
      o[x] = 0.0f;
    }
  }
}

}  // namespace

std::unique_ptr<TIEBitmap> ISGaussX(TISCommonData& ctx, TIEBitmap* SourceBitmap) {
  const int32_t W = SourceBitmap->Width(), H = SourceBitmap->Height();
  auto out = NewPlane(W, H);
  for (int32_t y = 0; y < H; ++y) {
    GaussXRow(ctx, FloatRow(SourceBitmap, y), FloatRow(out.get(), y), W);
    StepProgress(ctx.pr, Fraction(y, H));
  }
  EndStep(ctx.pr);
  return out;
}

std::unique_ptr<TIEBitmap> ISGaussY(TISCommonData& ctx, TIEBitmap* SourceBitmap) {
  const int32_t W = SourceBitmap->Width(), H = SourceBitmap->Height();
  auto out = NewPlane(W, H);
  const float mean = float(ctx.MeanLuminance2);
  // Running values of every column, so that each pass walks the planes row by row.
  TGaussYState st(W);
  GaussYStart(ctx, FloatRow(SourceBitmap, 0), FloatRow(SourceBitmap, H - 1), W, st);
  for (int32_t y = 0; y < H; ++y) {
    GaussYDown(ctx, FloatRow(SourceBitmap, y), FloatRow(out.get(), y), W, st);
    StepProgress(ctx.pr, Fraction(y, H));
  }
  EndStep(ctx.pr);
  GaussYEnd(ctx, FloatRow(out.get(), H - 1), W, mean, st);
  for (int32_t y = H - 2; y >= 0; --y) {
    GaussYUp(ctx, FloatRow(out.get(), y), W, mean, st);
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
    NRRow(X, G, FloatRow(out.get(), y), W, &sum);
    StepProgress(ctx.pr, Fraction(y, H));
  }
  ctx.MeanLuminance2 = sum * 0.5 / ((double(W) - 1) * (double(H) - 1));
  EndStep(ctx.pr);
  return out;
}

void ISBuildLUT(double AValue, uint8_t LUT[256]) {
  for (int i = 0; i < 256; ++i) LUT[i] = uint8_t(std::clamp(Round(255.0 * std::pow(i / 255.0, 1.0 / AValue)), 0, 255));
}

namespace {

// One row of ISRestoreChrominance: L luminance, N compressed luminance, s source, d result pixels.
void RestoreRow(const uint8_t lut[256], const uint8_t lut2[256], const float* L, const float* N, const uint8_t* s,
                uint8_t* d, int32_t W) {
  for (int32_t x = 0; x < W; ++x) {
    const double Ygamma = lut[std::clamp(Trunc(L[x] * 255.0), 0, 255)];
    const double ratio = N[x] * 255.0 / Ygamma;
    for (int c = 0; c < 3; ++c) {
      const size_t i = size_t(x) * 3 + c;
      d[i] = lut2[std::clamp(Trunc(lut[s[i]] * ratio), 0, 255)];
    }
  }
}

void RestoreLUTs(double Gamma, double Gamma2, uint8_t lut[256], uint8_t lut2[256]) {
  ISBuildLUT(Gamma, lut);
  lut[0] = 1;  // black counts as 1, so no ratio divides by zero
  ISBuildLUT(Gamma2, lut2);
}

}  // namespace

std::unique_ptr<TIEBitmap> ISRestoreChrominance(TISCommonData& ctx, double Gamma, double Gamma2,
                                                TIEBitmap* SourceBitmap, TIEBitmap* LuminanceBitmap,
                                                TIEBitmap* NRBitmap) {
  uint8_t lut[256], lut2[256];
  RestoreLUTs(Gamma, Gamma2, lut, lut2);
  const int32_t W = NRBitmap->Width(), H = NRBitmap->Height();
  auto r = std::make_unique<TIEBitmap>();
  r->SetLocation(ieMemory);
  if (!r->Allocate(W, H, ie24RGB)) IERaiseNoMemory("Not enough memory for the luminance planes");
  for (int32_t y = 0; y < H; ++y) {
    RestoreRow(lut, lut2, FloatRow(LuminanceBitmap, y), FloatRow(NRBitmap, y),
               static_cast<const uint8_t*>(SourceBitmap->GetScanLine(y)), static_cast<uint8_t*>(r->GetScanLine(y)), W);
    StepProgress(ctx.pr, Fraction(y, H));
  }
  EndStep(ctx.pr);
  return r;
}

namespace {

// The steps from ISMakeLuminanceBitmap to ISRestoreChrominance in less memory, with the same values and
// progress: the luminance is kept as bytes (Y / 255 is recomputed), each stage's GaussX runs row by row
// into its GaussY, whose plane turns into the stage's Naka-Rushton output row by row on the way up (the
// sum of the output is then taken in row order, as ISNRprocess takes it). GaussX reports its rows before
// its GaussY starts, as if it had run alone.
class TLeanLuminance {
 public:
  TLeanLuminance(TISCommonData& ctx, TIEBitmap* Bitmap)
      : fCtx(ctx), fBitmap(Bitmap), fW(Bitmap->Width()), fH(Bitmap->Height()), fRow(size_t(fW)), fRow2(size_t(fW)) {
    for (int v = 0; v < 256; ++v) fLum[v] = float(v / 255.0);
  }

  void Run(double Gamma) {
    MakeLuminance();
    ISYvVfilterCoef(fCtx, 3.0);
    ISTriggsM(fCtx);
    auto nr = Stage([&](int32_t y) { return LumRow(y, fRow.data()); });
    ISYvVfilterCoef(fCtx, 1.5);
    ISTriggsM(fCtx);
    const float* X = nr->get();
    auto nr2 = Stage([&](int32_t y) { return X + int64_t(y) * fW; });
    nr.reset();
    Restore(Gamma, nr2->get());
  }

  std::unique_ptr<TIEBitmap> Result() { return std::move(fResult); }

 private:
  static std::unique_ptr<TIESystemArray<float>> NewFloats(int64_t n) {
    auto p = std::make_unique<TIESystemArray<float>>(n);
    if (!*p) IERaiseNoMemory("Not enough memory for the luminance planes");
    return p;
  }

  void MakeLuminance() {
    fY = std::make_unique<TIESystemArray<uint8_t>>(int64_t(fW) * fH);
    if (!*fY) IERaiseNoMemory("Not enough memory for the luminance planes");
    double sum = 0;
    for (int32_t y = 0; y < fH; ++y) {
      const TRGB* s = static_cast<const TRGB*>(fBitmap->GetScanLine(y));
      uint8_t* d = fY->get() + int64_t(y) * fW;
      for (int32_t x = 0; x < fW; ++x) {
        int32_t Y, Cb, Cr;
        IERGB2YCbCr(s[x], Y, Cb, Cr);
        d[x] = uint8_t(Y);
        sum += fLum[Y];
      }
      StepProgress(fCtx.pr, Fraction(y, fH));
    }
    fCtx.MeanLuminance2 = sum * 0.5 / ((double(fW) - 1) * (double(fH) - 1));
    EndStep(fCtx.pr);
  }

  const float* LumRow(int32_t y, float* row) const {
    const uint8_t* s = fY->get() + int64_t(y) * fW;
    for (int32_t x = 0; x < fW; ++x) row[size_t(x)] = fLum[s[x]];
    return row;
  }

  // ISGaussX, ISGaussY and ISNRprocess of the input rows Input(y) into one plane.
  template <typename InputRow>
  std::unique_ptr<TIESystemArray<float>> Stage(InputRow&& Input) {
    const int32_t W = fW, H = fH;
    auto g = NewFloats(int64_t(W) * H);
    auto row = [&](int32_t y) { return g->get() + int64_t(y) * W; };
    for (int32_t y = 0; y < H; ++y) StepProgress(fCtx.pr, Fraction(y, H));
    EndStep(fCtx.pr);
    const float mean = float(fCtx.MeanLuminance2);
    TGaussYState st(W);
    std::vector<float> first(static_cast<size_t>(W)), last(static_cast<size_t>(W));
    GaussXRow(fCtx, Input(0), first.data(), W);
    GaussXRow(fCtx, Input(H - 1), last.data(), W);
    GaussYStart(fCtx, first.data(), last.data(), W, st);
    for (int32_t y = 0; y < H; ++y) {
      GaussXRow(fCtx, Input(y), fRow2.data(), W);
      GaussYDown(fCtx, fRow2.data(), row(y), W, st);
      StepProgress(fCtx.pr, Fraction(y, H));
    }
    EndStep(fCtx.pr);
    GaussYEnd(fCtx, row(H - 1), W, mean, st);
    NRRow(Input(H - 1), row(H - 1), row(H - 1), W, nullptr);
    for (int32_t y = H - 2; y >= 0; --y) {
      GaussYUp(fCtx, row(y), W, mean, st);
      NRRow(Input(y), row(y), row(y), W, nullptr);
      StepProgress(fCtx.pr, Fraction(H - 1 - y, H));
    }
    EndStep(fCtx.pr);
    // Rows where X + G <= 0 hold zeros, which leave the sum as it is.
    double sum = 0;
    for (int32_t y = 0; y < H; ++y) {
      const float* o = row(y);
      for (int32_t x = 0; x < W; ++x) sum += o[x];
      StepProgress(fCtx.pr, Fraction(y, H));
    }
    fCtx.MeanLuminance2 = sum * 0.5 / ((double(W) - 1) * (double(H) - 1));
    EndStep(fCtx.pr);
    return g;
  }

  void Restore(double Gamma, const float* nr2) {
    uint8_t lut[256], lut2[256];
    RestoreLUTs(2.2, Gamma, lut, lut2);
    fResult = std::make_unique<TIEBitmap>();
    fResult->SetLocation(ieMemory);
    if (!fResult->Allocate(fW, fH, ie24RGB)) IERaiseNoMemory("Not enough memory for the luminance planes");
    for (int32_t y = 0; y < fH; ++y) {
      RestoreRow(lut, lut2, LumRow(y, fRow.data()), nr2 + int64_t(y) * fW,
                 static_cast<const uint8_t*>(fBitmap->GetScanLine(y)), static_cast<uint8_t*>(fResult->GetScanLine(y)),
                 fW);
      StepProgress(fCtx.pr, Fraction(y, fH));
    }
    EndStep(fCtx.pr);
    fY.reset();
  }

  TISCommonData& fCtx;
  TIEBitmap* fBitmap;
  int32_t fW, fH;
  float fLum[256];
  std::unique_ptr<TIESystemArray<uint8_t>> fY;
  std::vector<float> fRow, fRow2;
  std::unique_ptr<TIEBitmap> fResult;
};

}  // namespace

void IELuminanceEnhancement(TIEBitmap* Bitmap, double Gamma, int32_t Saturation, const TIEProgressEvent& OnProgress,
                            TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  if (!(Gamma > 0) || !std::isfinite(Gamma)) return;
  TISCommonData ctx;
  // The steps report every row; the handler hears each percent once.
  int32_t lastPercent = -1;
  if (OnProgress)
    ctx.pr.fOnProgress = [&OnProgress, &lastPercent](TObject* s, int32_t p) {
      if (p == lastPercent) return;
      lastPercent = p;
      OnProgress(s, p);
    };
  ctx.pr.Sender = Sender;
  ctx.pr.tot = 0;
  ctx.pr.per1 = 0.09;
  // The work runs on a padded copy; the picture takes the result whole at the end (keeping its alpha
  // channel), so that whatever stops the work leaves it as it was.
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  TIEBitmap padded;
  IEPrepareResult(&padded, Bitmap);
  padded.AssignImage(Bitmap);
  padded.Resize(W + 8, H + 8, 0.5, 255, iehRight, ievTop);
  if (padded.Width() != W + 8 || padded.Height() != H + 8)
    throw EOutOfMemory("Not enough memory for a copy of a " + IntToStr(W) + " x " + IntToStr(H) + " picture");
  std::unique_ptr<TIEBitmap> r;
  {
    TLeanLuminance lean(ctx, &padded);
    lean.Run(Gamma);
    r = lean.Result();
  }
  padded.FreeImage(true);
  IEAdjustSaturation(r.get(), Saturation, ctx.pr);
  r->Resize(r->Width() - 8, r->Height() - 8, 0.5, 255, iehRight, ievTop);
  if (r->Width() != W || r->Height() != H)
    throw EOutOfMemory("Not enough memory for a copy of a " + IntToStr(W) + " x " + IntToStr(H) + " picture");
  IEPutResult(Bitmap, r.get(), true);
}
