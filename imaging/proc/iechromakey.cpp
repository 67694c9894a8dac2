// Chroma key. Distances are measured in the CbCr plane, so lightness does not count, except for a white
// key, where chroma alone would take every grey down to black.
#include "imaging/proc/iechromakey.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/iedocument.h"
#include "imaging/proc/iehist.h"
#include "imaging/proc/ietone_internal.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iedefs.h"

using namespace ietone;

namespace {

// The weights are already divided by 255, so chroma runs from about 0 to 1. Pure blue gives Cb =
// 0.5 + 255 x 0.00196 = 1.0, while any grey gives 0.5 for both, because the two subtracted weights
// add up to the third.
constexpr long double kCbR = 0.000661725490196L, kCbG = 0.00129905882353L, kCbB = 0.00196078431373L;
constexpr long double kCrR = 0.00196078431373L, kCrG = 0.00164192156863L, kCrB = 0.000318862745098L;

// The products of each channel value, so a pixel's chroma is three lookups and the same sums in the same
// precision as the formula.
struct TChromaTables {
  long double cbr[256], cbg[256], cbb[256], crr[256], crg[256], crb[256];
  TChromaTables() {
    for (int v = 0; v < 256; ++v) {
      cbr[v] = kCbR * v;
      cbg[v] = kCbG * v;
      cbb[v] = kCbB * v;
      crr[v] = kCrR * v;
      crg[v] = kCrG * v;
      crb[v] = kCrB * v;
    }
  }
  void Get(const TRGB& c, double& Cb, double& Cr) const {
    Cb = static_cast<double>(0.5L - cbr[c.r] - cbg[c.g] + cbb[c.b]);
    Cr = static_cast<double>(0.5L + crr[c.r] - crg[c.g] - crb[c.b]);
  }
};

// The tables are filled on the first call and shared by all later ones; the language makes that
// first fill happen once even with several threads.
const TChromaTables& Chroma() {
  static const TChromaTables t;
  return t;
}

// Halving the squares keeps the result within about 0 to 1 when both chroma values are.
// Differences of 0.3 and 0.4 give the root of 0.045 + 0.08, about 0.354.
double ChromaDistance(double cb1, double cr1, double cb2, double cr2) {
  const double a = cb1 - cb2, b = cr1 - cr2;
  return std::sqrt(a * a / 2 + b * b / 2);
}

// a * b / c rounded to the nearest integer, halves to even (non-negative a, b; positive c).
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // The product is made in 64 bits so it cannot overflow. For 5 x 50 / 100 the quotient is 2 with
  // an exact half left, and 2 is even, so it stays 2; 7 x 50 / 100 goes from 3.5 to 4.
  const int64_t n = int64_t(a) * b, q = n / c, r = n % c;
  return static_cast<int32_t>(2 * r > c || (2 * r == c && (q & 1)) ? q + 1 : q);
}

// Degrees between two hues round the circle (0..180).
int32_t HueGap(int32_t a, int32_t b) {
  // Hues 350 and 10 differ by 340, and going the other way round the circle gives 20.
  const int32_t d = std::abs(a - b) % 360;
  return std::min(d, 360 - d);
}

}  // namespace

void RGBToCbCr(const TRGB& rgb, double& Cb, double& Cr) { Chroma().Get(rgb, Cb, Cr); }

// Returns three times the largest chroma distance from the key inside the rectangle.
// IERemoveChromaKey divides its tolerance by three again, so the chroma limit it applies is that
// largest distance. The result is 0 for another pixel format or an empty rectangle.
double IEGuessTolerance(TIEBitmap* bitmap, TIEMask* mask, TRGB KeyColor, int32_t x1, int32_t y1, int32_t x2,
                        int32_t y2) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return 0;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return 0;
  // An empty mask is treated as no mask, so that the whole rectangle is measured.
  TIEMask* m = mask && !mask->IsEmpty() ? mask : nullptr;
  double cb0, cr0;
  RGBToCbCr(KeyColor, cb0, cr0);
  double best = 0;
  for (int32_t y = sp.y1; y < sp.ye; ++y) {
    const TRGB* p = static_cast<const TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = sp.x1; x < sp.xe; ++x) {
      if (m && !m->IsPointInside(x + m->X1(), y + m->Y1())) continue;
      double cb, cr;
      RGBToCbCr(p[x], cb, cr);
      best = std::max(best, ChromaDistance(cb, cr, cb0, cr0));
    }
  }
  return 3 * best;
}

// Samples one window in each cell of a 3 x 3 grid and takes the average colour of the most uniform
// one as the key. KeyColor keeps its incoming value when the bitmap is unusable; Tolerance is set
// to 210 in any case and replaced only when CalcTolerance asks for it.
void IEGuessChromaKeyColor(TIEBitmap* bitmap, TRGB& KeyColor, bool CalcTolerance, double& Tolerance) {
  Tolerance = 210.0;
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  if (W < 3 || H < 3) {
    // The grid's cells would be empty: the whole picture stands for the key.
    KeyColor = IEAverageRGB(bitmap, nullptr, 0, 0, W, H, KeyColor);
    if (CalcTolerance) Tolerance = IEGuessTolerance(bitmap, nullptr, KeyColor, 0, 0, W, H);
    return;
  }
  const int32_t cw = W / 3, ch = H / 3;
  const int32_t iw = MulDiv(cw, 66, 100), ih = MulDiv(ch, 66, 100);
  // Places the window inside its cell: 10% from the outer edge in the first and last cells,
  // centred in the middle one. A cell of 100 pixels has a 66 pixel window starting at 10, 17 or
  // 24.
  auto offset = [](int32_t cell, int32_t inner, int32_t j) {
    if (j == 0) return MulDiv(cell, 10, 100);
    if (j == 1) return (cell - inner) / 2;
    return cell - MulDiv(cell, 10, 100) - inner;
  };
  int32_t bestSpread = INT32_MAX, bx = 0, by = 0;
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) {
      const int32_t ax = j * cw + offset(cw, iw, j), ay = i * ch + offset(ch, ih, i);
      int32_t spread = 0;
      const TRGB avg = IEAverageRGB_Sample(bitmap, nullptr, ax, ay, ax + iw, ay + ih, 225, spread);
      // The comparison is strict, so of equally uniform windows the first one, going row by row
      // from the top left, wins.
      if (spread < bestSpread) {
        bestSpread = spread;
        KeyColor = avg;
        bx = ax;
        by = ay;
      }
    }
  // Only the winning window is measured, so the tolerance covers the variation of the key area and
  // not the subject.
  if (CalcTolerance) Tolerance = IEGuessTolerance(bitmap, nullptr, KeyColor, bx, by, bx + iw, by + ih);
}

// Makes pixels near the key colour black and transparent, and the remaining ones opaque,
// optionally with less of the key's hue. Whatever the alpha channel held before is overwritten.
// Cleaning and feathering then work on the finished alpha.
void IERemoveChromaKey(TIEBitmap* bitmap, TRGB KeyColor, double Tolerance, int32_t Saturation, int32_t FeatherEdges,
                       int32_t HueReduction, bool RemoveNoise, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  const double t = Tolerance / 3;
  const bool whiteKey = KeyColor.r == 255 && KeyColor.g == 255 && KeyColor.b == 255;
  // White has no saturation, so a minimum saturation would keep the very pixels a white key has to
  // remove.
  if (whiteKey) Saturation = 0;
  double cb0, cr0;
  RGBToCbCr(KeyColor, cb0, cr0);
  int32_t H0, S0, V0;
  RGB2HSV(KeyColor, H0, S0, V0);
  double exponent = 2, factor = 3;
  // Sets how much saturation a kept pixel loses: closeness to the key's hue, raised to the
  // exponent, times the factor. At closeness 0.5 and saturation 80, setting 1 takes nothing after
  // truncation, setting 3 takes 20 and setting 4 takes 40. A higher exponent confines the loss to
  // hues near the key.
  switch (HueReduction) {
    case 1: exponent = 8, factor = 1; break;
    case 2: exponent = 4, factor = 1; break;
    case 3: exponent = 2, factor = 1; break;
    case 4: exponent = 2, factor = 2; break;
    default: break;
  }
  TIEBitmap* alpha = bitmap->AlphaChannel();
  const TChromaTables& ct = Chroma();
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y));
    uint8_t* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      TRGB& c = p[x];
      double cb, cr;
      ct.Get(c, cb, cr);
      const double d = ChromaDistance(cb, cr, cb0, cr0);
      int32_t h, s, v;
      RGB2HSV(c, h, s, v);
      bool key = d <= t && s >= Saturation;
      // Chroma ignores lightness: a white key also asks the pixel to be light.
      if (key && whiteKey) key = (255 - (0.299 * c.r + 0.587 * c.g + 0.114 * c.b)) / 255 <= t;
      if (key) {
        c = TRGB{0, 0, 0};
        a[x] = 0;
        continue;
      }
      a[x] = 255;
      if (HueReduction > 0) {
        // Closeness is 1 at the key's own hue and falls to 0 at the opposite one, whose pixels are
        // left as they are.
        const double closeness = 1 - HueGap(h, H0) / 180.0;
        if (closeness > 0) HSV2RGB(c, h, s - Trunc(std::pow(closeness, exponent) * s * factor), v);
      }
    }
    if (OnProgress) OnProgress(Sender, Trunc(static_cast<double>(y) / H * 100));
  }
  alpha->SetFull(false);
  // Specks and pinholes of the key left in the alpha channel.
  if (RemoveNoise) _kf_kfill(alpha, false, false, 6, 6, false);
  // Feathering comes after the noise removal, so specks are gone before edges are softened.
  if (FeatherEdges > 0) bitmap->FeatherAlphaEdges(FeatherEdges);
}

// Writes Alpha to the pixels whose three channels all lie between MinColor and MaxColor, both
// limits included. Other pixels keep their alpha, so calls with different ranges add up. In 1-bit
// pictures only MinColor.r counts: above 0 it selects the set bits, at 0 the clear ones.
void _SetTransparentColors(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB MinColor,
                           TRGB MaxColor, int32_t Alpha, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie24RGB && pf != ie1g) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  const double step = 100 / (static_cast<double>(sp.ye - sp.y1) - 0.5);
  const uint8_t av = static_cast<uint8_t>(Alpha);
  TIEBitmap* alpha = bitmap->AlphaChannel();
  const bool white = MinColor.r > 0;
  for (int32_t y = sp.y1; y < sp.ye; ++y) {
    uint8_t* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
    const uint8_t* r = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = sp.x1; x < sp.xe; ++x) {
      bool hit;
      if (pf == ie24RGB) {
        const TRGB& c = reinterpret_cast<const TRGB*>(r)[x];
        hit = c.r >= MinColor.r && c.r <= MaxColor.r && c.g >= MinColor.g && c.g <= MaxColor.g && c.b >= MinColor.b &&
              c.b <= MaxColor.b;
      } else {
        // The leftmost pixel is the highest bit: x = 10 is in byte 1 under mask 0x20.
        hit = ((r[x >> 3] & (0x80 >> (x & 7))) != 0) == white;
      }
      if (hit) a[x] = av;
    }
    if (OnProgress) OnProgress(Sender, Trunc((y - sp.y1 + 1) * step));
  }
  alpha->SyncFull();
}
