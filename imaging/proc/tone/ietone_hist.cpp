// Histogram-driven tone operations: weighted cumulative remapping of HSB brightness and saturation, and the
// gray-histogram equalisation that picks each pixel's output from its 3 x 3 neighbourhood.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/tone/ietone.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iecolorspace.h"

using namespace ietone;

namespace {

bool ValidExponent(float e) { return std::isfinite(e) && e >= 0; }

// Turns counts into weights count ^ Amount (0 ^ 0 is 1), their single-precision total and running sums, and
// turns them into the level table Trunc(255 / total * c[v]). Answers false when the total is not a usable
// number (the weights overflowed single precision); the caller then leaves the picture alone.
bool WeightedLevels(const uint32_t* hist, float Amount, uint8_t* Out) {
  float w[256], c[256];
  float total = 0;
  for (int v = 0; v < 256; ++v) {
    w[v] = static_cast<float>(std::pow(static_cast<long double>(hist[v]), static_cast<long double>(Amount)));
    total = total + w[v];
  }
  auto CumSum = [](const float* weights, float* cum) {
    cum[0] = weights[0];
    for (int v = 1; v < 256; ++v) cum[v] = cum[v - 1] + weights[v];
  };
  CumSum(w, c);
  if (!std::isfinite(total) || !(total > 0)) return false;
  const long double f = 255.0L / total;
  for (int v = 0; v < 256; ++v) Out[v] = ClampByte(TruncL(f * c[v]));
  return true;
}

// Rewrites every pixel through HSB: Remap(S, B, newS, newB) chooses the new saturation and brightness.
template <typename F>
void RemapHSB(TIEBitmap* bitmap, int32_t w, int32_t h, const TBufferProgress& pr, F Remap) {
  for (int32_t y = 0; y < h; ++y) {
    TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      uint16_t H, S, Br, So, Bo;
      IERGBtoHSB(p[x].r, p[x].g, p[x].b, H, S, Br);
      Remap(S, Br, So, Bo);
      IEHSBtoRGB(H, So, Bo, p[x].r, p[x].g, p[x].b);
    }
    pr.Row(y);
  }
}

}  // namespace

void IEContrast2(TIEBitmap* bitmap, float Amount, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || !ValidExponent(Amount)) return;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return;
  uint32_t hist[256] = {};
  auto HistCalc = [w, h](TIEBitmap* bmp, uint32_t* hb) {
    TIEAccessScope ro(bmp, {iedRead});
    for (int32_t y = 0; y < h; ++y) {
      const TRGB* p = static_cast<const TRGB*>(bmp->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x) ++hb[std::max({p[x].r, p[x].g, p[x].b})];  // HSB brightness
    }
  };
  HistCalc(bitmap, hist);
  uint8_t B[256];
  if (!WeightedLevels(hist, Amount, B)) return;
  RemapHSB(bitmap, w, h, TBufferProgress(OnProgress, Sender, h), [&](uint16_t S, uint16_t Br, uint16_t& S2, uint16_t& B2) {
    S2 = S;
    B2 = B[Br];
  });
}

void IEAutoSBHist(TIEBitmap* bitmap, float Saturation, float Luminance, const TIEProgressEvent& OnProgress,
                  TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || !ValidExponent(Saturation) || !ValidExponent(Luminance)) return;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return;
  uint32_t hS[256] = {}, hB[256] = {};
  auto HistCalc = [w, h](TIEBitmap* bmp, uint32_t* hs, uint32_t* hb) {
    TIEAccessScope ro(bmp, {iedRead});
    for (int32_t y = 0; y < h; ++y) {
      const TRGB* p = static_cast<const TRGB*>(bmp->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x) {
        uint16_t H, S, Br;
        IERGBtoHSB(p[x].r, p[x].g, p[x].b, H, S, Br);
        ++hs[S & 0xFF];
        ++hb[Br & 0xFF];
      }
    }
  };
  HistCalc(bitmap, hS, hB);
  uint8_t S2[256], B2[256];
  if (!WeightedLevels(hS, Saturation, S2) || !WeightedLevels(hB, Luminance, B2)) return;
  RemapHSB(bitmap, w, h, TBufferProgress(OnProgress, Sender, h), [&](uint16_t S, uint16_t Br, uint16_t& So, uint16_t& Bo) {
    So = S2[S & 0xFF];
    Bo = B2[Br & 0xFF];
  });
}

void _HistAutoEqualize(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  const TGrayCoefs k = ReadGrayCoefs();

  // Gray histogram of the whole bitmap.
  uint64_t gray[256] = {};
  {
    TIEAccessScope ro(bitmap, {iedRead});
    for (int32_t y = 0; y < H; ++y) {
      const TRGB* p = static_cast<const TRGB*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < W; ++x) ++gray[GrayIndex(p[x].r, p[x].g, p[x].b, k)];
    }
  }

  // Each level owns the output interval Lo[i]..Hi[i].
  uint8_t Lo[256], Hi[256];
  const double avg = static_cast<double>(W) * H / 256;
  int64_t count = 0;
  double acc = 0.0;
  for (int i = 0; i < 256; ++i) {
    Lo[i] = ClampByte(count);
    acc = acc + static_cast<double>(gray[i]);
    while (acc > avg) {
      acc = acc - avg;
      ++count;
    }
    Hi[i] = ClampByte(count);
  }

  // The result covers the rectangle only; the source stays as it was so every neighbourhood sees the
  // original values.
  const int32_t rw = span.xe - span.x1, rh = span.ye - span.y1;
  TIEBitmap T;
  if (!T.Allocate(rw, rh, ie24RGB)) return;
  const TRectProgress pr(OnProgress, Sender, span.y1, span.ye - 1);
  std::vector<TRGB> src[3];
  for (auto& r : src) r.resize(static_cast<size_t>(W));
  {
    TIEAccessScope ro(bitmap, {iedRead});
    for (int32_t y = span.y1; y < span.ye; ++y) {
      const int32_t ya = std::max(y - 1, 0), yb = std::min(y + 1, H - 1);
      // Each source row is copied out: a virtual buffer may answer every row in one shared row buffer.
      const int32_t rows[3] = {ya, y, yb};
      for (int i = 0; i < 3; ++i) {
        std::memcpy(src[i].data(), bitmap->GetRow(rows[i]), src[i].size() * sizeof(TRGB));
        bitmap->FreeRow(rows[i]);
      }
      const TRGB* ra = src[0].data();
      const TRGB* rc = src[1].data();
      const TRGB* rb = src[2].data();
      TRGB* out = static_cast<TRGB*>(T.GetScanLine(y - span.y1));
      for (int32_t x = span.x1; x < span.xe; ++x) {
        const int32_t xl = std::max(x - 1, 0), xr = std::min(x + 1, W - 1);
        int32_t sr = 0, sg = 0, sb = 0;
        for (const TRGB* r : {ra, rc, rb}) {
          sr += r[xl].r + r[x].r + r[xr].r;
          sg += r[xl].g + r[x].g + r[xr].g;
          sb += r[xl].b + r[x].b + r[xr].b;
        }
        const uint8_t mr = ClampByte(sr / 9), mg = ClampByte(sg / 9), mb = ClampByte(sb / 9);
        const int32_t Z = GrayIndex(mr, mg, mb, k);
        const TRGB px = rc[x];
        const int32_t g = GrayIndex(px.r, px.g, px.b, k);
        TRGB& o = out[x - span.x1];
        if (Lo[g] == Hi[g]) {
          o = TRGB{Lo[px.b], Lo[px.g], Lo[px.r]};
        } else if (Hi[g] < Z) {
          o = TRGB{Hi[px.b], Hi[px.g], Hi[px.r]};
        } else if (Lo[g] > Z) {
          o = TRGB{Lo[px.b], Lo[px.g], Lo[px.r]};
        } else {
          o = TRGB{mb, mg, mr};
        }
      }
      pr.Row(y);
    }
  }
  T.CopyRectTo(bitmap, 0, 0, span.x1, span.y1, rw, rh);
}
