// Colour-space operations. Each works row by row through the buffer's row access; the per-pixel work of
// HSL and HSV goes through the shared colour-space routines, so their rounding is the one other code sees.
#include "imaging/proc/colour/iecoloradj.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/colour/iecoloradj_internal.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iecolorspace.h"

using namespace ietone;
using iecoloradj::ForRows;
using iecoloradj::RowWorkers;

namespace {

// The pointer leads into the bitmap's own row, so writes through it change the picture directly. x
// counts whole pixels and is not checked here; callers pass a column already clipped to the
// bitmap.
TRGB* Row24(TIEBitmap* bitmap, int32_t y, int32_t x) { return static_cast<TRGB*>(bitmap->GetScanLine(y)) + x; }

// Progress callbacks of the two rules, for ForRows.
struct TRectRule {
  TRectProgress pr;
  void operator()(int32_t y) const { pr.Row(y); }
};
// Counterpart of TRectRule for operations on the whole bitmap: its progress object is built from
// the height alone instead of a first and last row.
struct TBufferRule {
  TBufferProgress pr;
  void operator()(int32_t y) const { pr.Row(y); }
};

// Both ends are inclusive. If lo exceeds hi in even one channel, no colour matches.
bool InBox(const TRGB& c, const TRGB& lo, const TRGB& hi) {
  return c.r >= lo.r && c.r <= hi.r && c.g >= lo.g && c.g <= hi.g && c.b >= lo.b && c.b <= hi.b;
}

// ---- black-body colours ------------------------------------------------------------------------------------

// CIE 1931 colour-matching functions as sums of piecewise Gaussians (the multi-lobe fit of Wyman, Sloan
// and Shirley), good to about 1% of the tabulated curves.
double Lobe(double l, double mu, double s1, double s2) {
  // The width differs on the two sides of the peak: s1 below mu, s2 above it. The value is 1 at mu
  // and about 0.61 one width away on either side, so the curve has no jump at the peak.
  const double t = (l - mu) / (l < mu ? s1 : s2);
  return std::exp(-0.5 * t * t);
}

// sRGB colour of a black body at t kelvin: the spectrum through the matching functions, XYZ to linear
// sRGB, negative channels cut, the brightest channel scaled to 1, then the sRGB transfer curve.
TRGB BlackBody(double t) {
  // Sums the visible range in steps of 1 nm. The sums carry an arbitrary scale, which is harmless
  // because the brightest channel is divided out further down.
  double X = 0, Y = 0, Z = 0;
  for (int nm = 380; nm <= 780; ++nm) {
    const double l = nm, m = l * 1e-9;
    // Planck's law without its constant factor. The wavelength must be in metres here, while Lobe
    // takes nanometres, hence both m and l.
    const double p = 1.0 / (std::pow(m, 5) * (std::exp(1.4387769e-2 / (m * t)) - 1));
    X += p * (1.056 * Lobe(l, 599.8, 37.9, 31.0) + 0.362 * Lobe(l, 442.0, 16.0, 26.7) -
              0.065 * Lobe(l, 501.1, 20.4, 26.2));
    Y += p * (0.821 * Lobe(l, 568.8, 46.9, 40.5) + 0.286 * Lobe(l, 530.9, 16.3, 31.1));
    Z += p * (1.217 * Lobe(l, 437.0, 11.8, 36.0) + 0.681 * Lobe(l, 459.0, 26.0, 13.8));
  }
  double c[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                 0.0557 * X - 0.2040 * Y + 1.0570 * Z};
  // Dividing by the largest channel keeps only the hue of the radiation, not its strength, which
  // grows steeply with temperature.
  const double mx = std::max({c[0], c[1], c[2]});
  uint8_t v[3];
  for (int i = 0; i < 3; ++i) {
    const double lin = std::max(0.0, c[i] / mx);
    // The straight piece near black and the power curve meet at 0.0031308. The brightest channel
    // has lin = 1, which gives 1.055 - 0.055 = 1 and so 255.
    const double e = lin <= 0.0031308 ? 12.92 * lin : 1.055 * std::pow(lin, 1 / 2.4) - 0.055;
    v[i] = ClampByte(Round(e * 255));
  }
  return TRGB{v[2], v[1], v[0]};
}

// BuildTemperatureTable relies on the anchors being in rising order, on the first and last being
// 1000 and 40000, and on each being a multiple of 100; an anchor between two table steps would
// never be hit exactly.
struct TAnchor {
  int32_t kelvin, r, g, b;
};
// Rows stored as they stand; the rows between them follow the black body, corrected by the anchors'
// differences from it (interpolated), so the table runs smoothly through every anchor.
constexpr TAnchor kAnchors[] = {{1000, 255, 56, 0},     {1500, 255, 109, 0},    {2000, 255, 137, 18},
                                {2500, 255, 161, 72},   {3000, 255, 180, 107},  {4000, 255, 209, 163},
                                {5000, 255, 228, 206},  {6000, 255, 243, 239},  {6500, 255, 249, 253},
                                {6600, 254, 249, 255},  {7000, 245, 243, 255},  {8000, 227, 233, 255},
                                {10000, 204, 219, 255}, {15000, 179, 204, 255}, {20000, 168, 197, 255},
                                {30000, 159, 191, 255}, {40000, 155, 188, 255}};

// Row k holds 1000 + 100 * k kelvin. First the error of BlackBody at each anchor is stored in
// diff, in the order r, g, b; then each row between two anchors takes the computed colour plus the
// error interpolated between them.
std::array<TRGB, 391> BuildTemperatureTable() {
  std::array<TRGB, 391> t{};
  constexpr size_t na = std::size(kAnchors);
  std::array<std::array<double, 3>, na> diff{};
  for (size_t a = 0; a < na; ++a) {
    const TRGB bb = BlackBody(kAnchors[a].kelvin);
    diff[a] = {double(kAnchors[a].r - bb.r), double(kAnchors[a].g - bb.g), double(kAnchors[a].b - bb.b)};
  }
  // The lower anchor only moves forward, since kelvin rises with k. The bound a + 2 < na stops it
  // at the last but one anchor, so a + 1 stays a valid index; 40000 is then found as hi.
  size_t a = 0;
  for (int32_t k = 0; k < 391; ++k) {
    const int32_t kelvin = 1000 + 100 * k;
    while (a + 2 < na && kAnchors[a + 1].kelvin <= kelvin) ++a;
    const TAnchor& lo = kAnchors[a];
    const TAnchor& hi = kAnchors[a + 1];
    // Anchors are copied rather than computed, so they appear in the table exactly.
    if (kelvin == lo.kelvin || kelvin == hi.kelvin) {
      const TAnchor& e = kelvin == lo.kelvin ? lo : hi;
      t[size_t(k)] = TRGB{uint8_t(e.b), uint8_t(e.g), uint8_t(e.r)};
      continue;
    }
    // For 3400 K, between 3000 and 4000, f is 0.4: the correction is 0.6 of the error at 3000 plus
    // 0.4 of the error at 4000.
    const double f = double(kelvin - lo.kelvin) / (hi.kelvin - lo.kelvin);
    const TRGB bb = BlackBody(kelvin);
    // i indexes diff, where 0 is red and 2 is blue, while TRGB is filled blue first; this is why
    // the calls below run 2, 1, 0.
    auto ch = [&](int i, uint8_t v) { return ClampByte(Round(v + diff[a][i] + f * (diff[a + 1][i] - diff[a][i]))); };
    t[size_t(k)] = TRGB{ch(2, bb.b), ch(1, bb.g), ch(0, bb.r)};
  }
  return t;
}

}  // namespace

TRGB IETemperatureColor(int32_t k) {
  // Built on the first call and kept for the rest of the run. The language guarantees a single
  // initialisation even when several threads arrive together.
  static const std::array<TRGB, 391> table = BuildTemperatureTable();
  return table[size_t(std::clamp(k, 0, 390))];
}

// ---- HSL and HSV offsets ------------------------------------------------------------------------------------

void _HSLvar(TIEBitmap* bitmap, int32_t oHue, int32_t oSat, int32_t oLum, int32_t x1, int32_t y1, int32_t x2,
             int32_t y2, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  // The HSL routines work in fractions, hue included: 90 degrees become 0.25, 20 percent becomes
  // 0.2.
  const double dh = oHue / 360.0, dl = oLum / 100.0, ds = oSat / 100.0;
  // A grey pixel has no hue of its own, so raising its saturation alone would tint it with an
  // arbitrary one.
  const double dsGray = oHue == 0 ? 0.0 : ds;
  const int32_t n = sp.xe - sp.x1;
  ForRows(
      sp.y1, sp.ye, RowWorkers(bitmap, n, sp.y1, sp.ye),
      [&](int32_t y, int) {
        // Each call touches only its own row, which is what lets ForRows hand rows to several
        // workers without locking.
        TRGB* p = Row24(bitmap, y, sp.x1);
        for (int32_t i = 0; i < n; ++i, ++p) {
          double h, s, l;
          RGB2HSL(*p, h, s, l);
          // Has to be decided before HSL2RGB, which overwrites *p.
          const bool gray = p->r == p->g && p->g == p->b;
          HSL2RGB(*p, h + dh, s + (gray ? dsGray : ds), l + dl);
        }
      },
      TRectRule{TRectProgress(OnProgress, Sender, sp.y1, sp.ye - 1)});
}

void _HSVvar(TIEBitmap* bitmap, int32_t oHue, int32_t oSat, int32_t oVal, int32_t x1, int32_t y1, int32_t x2,
             int32_t y2, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  // Hues wrap fully and saturation and value are limited to 0..99, so these reductions change nothing but
  // keep the sums within range.
  const int32_t dh = oHue % 360;
  // Unlike the HSL version, these stay whole numbers on the 0..99 scale, without division by 100.
  const int32_t ds = std::clamp(oSat, -1000, 1000), dv = std::clamp(oVal, -1000, 1000);
  const int32_t dsGray = oHue == 0 ? 0 : ds;
  const int32_t n = sp.xe - sp.x1;
  ForRows(
      sp.y1, sp.ye, RowWorkers(bitmap, n, sp.y1, sp.ye),
      [&](int32_t y, int) {
        TRGB* p = Row24(bitmap, y, sp.x1);
        for (int32_t i = 0; i < n; ++i, ++p) {
          int32_t h, s, v;
          RGB2HSV(*p, h, s, v);
          // Compared on the RGB channels rather than on s, because s is a whole number and a
          // nearly grey pixel could also come out as 0.
          const bool gray = p->r == p->g && p->g == p->b;
          HSV2RGB(*p, h + dh, s + (gray ? dsGray : ds), v + dv);
        }
      },
      TRectRule{TRectProgress(OnProgress, Sender, sp.y1, sp.ye - 1)});
}

// ---- saturation and tint --------------------------------------------------------------------------------------

void IEAdjustSaturation(TIEBitmap* bitmap, int32_t Factor, TProgressRec& Progress) {
  if (!Is24(bitmap)) return;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return;
  // Not limited: a negative Factor carries the colours past grey to the opposite side.
  const double f = Factor / 100.0;
  ForRows(
      0, h, RowWorkers(bitmap, w, 0, h),
      [&](int32_t y, int) {
        TRGB* p = Row24(bitmap, y, 0);
        for (int32_t i = 0; i < w; ++i, ++p) {
          const double R = p->r, G = p->g, B = p->b;
          const double gray = 0.3 * R + 0.59 * G + 0.11 * B;
          // The bracket is R minus grey, as 1 - 0.3 = 0.7; the next two lines do the same for G
          // and B. With R 200, G 100, B 50 and Factor 200, grey is 124.5, red becomes 124.5 + 2 *
          // 75.5 = 275.5, cut to 255, and blue becomes -24.5, cut to 0. A huge Factor can push the
          // sums past 32 bits, hence Round64.
          const int64_t r = Round64(gray + f * (0.7 * R - 0.59 * G - 0.11 * B));
          const int64_t g = Round64(gray + f * (-0.3 * R + 0.41 * G - 0.11 * B));
          const int64_t b = Round64(gray + f * (-0.3 * R - 0.59 * G + 0.89 * B));
          *p = TRGB{ClampByte(b), ClampByte(g), ClampByte(r)};
        }
      },
      [&](int32_t y) {
        // Progress covers only this operation's slice of a longer job: with tot 20, per1 0.5 and
        // row 50 of 200 the report is 20 + Trunc(12.5) = 32.
        if (Progress.fOnProgress)
          Progress.fOnProgress(Progress.Sender,
                               Progress.tot + Trunc(Progress.per1 * (static_cast<double>(y) / h) * 100));
      });
}

// Splits each pixel into luminance Y and the differences red - Y and blue - Y, rotates that pair,
// derives the green difference from it and adds Y back. Every step is rounded to whole numbers, so
// merging steps would change pixels.
void IEAdjustTint(TIEBitmap* bitmap, int32_t Amount, bool UseFixedRange, TRGB FixedColorStart, TRGB FixedColorEnd,
                  const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return;
  // Single precision and the short constant for pi are part of the result.
  const float angle = static_cast<float>(Amount) * 3.14159f / 180.0f;
  // Sine and cosine are scaled by 256 in single precision and divided out again after the
  // rotation; only the products are formed in double.
  const double cs = static_cast<float>(std::cos(angle) * 256.0f);
  const double sn = static_cast<float>(std::sin(angle) * 256.0f);
  ForRows(
      0, h, RowWorkers(bitmap, w, 0, h),
      [&](int32_t y, int) {
        TRGB* p = Row24(bitmap, y, 0);
        for (int32_t i = 0; i < w; ++i, ++p) {
          if (UseFixedRange && InBox(*p, FixedColorStart, FixedColorEnd)) continue;
          const int32_t R = p->r, G = p->g, B = p->b;
          const int32_t RY = Round((70 * R - 59 * G - 11 * B) / 100.0);
          const int32_t BY = Round((-30 * R - 59 * G + 89 * B) / 100.0);
          const int32_t Y = Round((30 * R + 59 * G + 11 * B) / 100.0);
          // For R 200, G 0, B 0 and Amount 90: Y is 60, RY 140 and BY -60. The rotation gives BY2
          // -140 and RY2 -60, GY2 becomes 57, and the pixel ends as R 0, G 117, B 0.
          const int32_t BY2 = Round((BY * cs - RY * sn) / 256);
          const int32_t RY2 = Round((BY * sn + RY * cs) / 256);
          // The weighted differences 0.30 red, 0.59 green and 0.11 blue must add up to zero for Y
          // to stay put; solving for green gives about -0.51 and -0.19. Brightness is thus kept up
          // to rounding and clamping.
          const int32_t GY2 = Round((-51 * RY2 - 19 * BY2) / 100.0);
          *p = TRGB{ClampByte(Y + BY2), ClampByte(Y + GY2), ClampByte(Y + RY2)};
        }
      },
      TBufferRule{TBufferProgress(OnProgress, Sender, h)});
}

// ---- temperature ----------------------------------------------------------------------------------------------

void IEAdjustTemperature(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t temperature,
                         const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  const int32_t t = std::clamp(temperature, 1000, 40000);
  // Turns kelvin into a table row, rounding down to a step of 100: 6550 gives 55.5, so row 55, the
  // colour of 6500 K.
  const TRGB c = IETemperatureColor(std::min(Trunc(t / 100.0 - 10), 390));
  // One table per channel, filled once and then only read by the workers. Scaling never brightens:
  // a factor of 255 keeps the channel, and white turns into the temperature's colour itself. At
  // 3000 K (255, 180, 107) a grey of 200 becomes 200, 141, 83, fractions being cut.
  uint8_t TR[256], TG[256], TB[256];
  for (int v = 0; v < 256; ++v) {
    TR[v] = static_cast<uint8_t>(c.r * v / 255);
    TG[v] = static_cast<uint8_t>(c.g * v / 255);
    TB[v] = static_cast<uint8_t>(c.b * v / 255);
  }
  const int32_t n = sp.xe - sp.x1, last = sp.ye - 1;
  // Starts at -1 so that a first value of 0 is still reported. It is changed without a lock, which
  // relies on the progress callback running on the caller's thread only.
  int32_t reported = -1;
  ForRows(
      sp.y1, sp.ye, RowWorkers(bitmap, n, sp.y1, sp.ye),
      [&](int32_t y, int) {
        // MapSpan24 takes bytes, so the first column is multiplied by the 3 bytes of a pixel.
        MapSpan24(static_cast<uint8_t*>(bitmap->GetScanLine(y)) + static_cast<int64_t>(sp.x1) * 3, n, TR, TG, TB);
      },
      [&](int32_t y) {
        if (!OnProgress) return;
        // Counted from the rectangle's first row, so a rectangle further down still ends at 100.
        const int32_t per = last == sp.y1 ? 100 : Trunc(static_cast<double>(y - sp.y1) / (last - sp.y1) * 100);
        // On a tall rectangle many rows share one percentage; only a change reaches the caller.
        if (per != reported) {
          reported = per;
          OnProgress(Sender, per);
        }
      });
}

// ---- colour boxes -----------------------------------------------------------------------------------------------

void _CastColorRange(TIEBitmap* bitmap, TRGB BeginColor, TRGB EndColor, TRGB CastColor, int32_t x1, int32_t y1,
                     int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  const int32_t n = sp.xe - sp.x1;
  ForRows(
      sp.y1, sp.ye, RowWorkers(bitmap, n, sp.y1, sp.ye),
      [&](int32_t y, int) {
        // Each pixel is tested once, on its old colour, so a CastColor that itself lies in the box
        // causes no further replacement.
        TRGB* p = Row24(bitmap, y, sp.x1);
        for (int32_t i = 0; i < n; ++i, ++p)
          if (InBox(*p, BeginColor, EndColor)) *p = CastColor;
      },
      TRectRule{TRectProgress(OnProgress, Sender, sp.y1, sp.ye - 1)});
}

int32_t IEMatchHSVRange(TIEBitmap* bitmap, int32_t HueBegin, int32_t HueEnd, int32_t SatBegin, int32_t SatEnd,
                        int32_t ValBegin, int32_t ValEnd, bool ColorizeMatched, TRGB MatchColor,
                        bool ColorizeNonMatched, TRGB NonMatchColor, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return 0;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return 0;
  const int32_t n = sp.xe - sp.x1;
  // Kept in a variable because the counter array and ForRows must agree on the number of bands.
  const int workers = RowWorkers(bitmap, n, sp.y1, sp.ye);
  // One counter per band, so workers never add to the same one; at least one slot exists whatever
  // RowWorkers answers.
  std::vector<int64_t> counts(size_t(std::max(workers, 1)), 0);
  ForRows(
      sp.y1, sp.ye, workers,
      [&](int32_t y, int band) {
        TRGB* p = Row24(bitmap, y, sp.x1);
        int64_t c = 0;
        for (int32_t i = 0; i < n; ++i, ++p) {
          int32_t h, s, v;
          // Read before any recolouring, so the count refers to the original colours even when
          // matched pixels are overwritten.
          RGB2HSV(*p, h, s, v);
          // All six limits are inclusive. A range of reds across 0, such as 350 to 10, takes two
          // calls: 350..359 and 0..10.
          if (h >= HueBegin && h <= HueEnd && s >= SatBegin && s <= SatEnd && v >= ValBegin && v <= ValEnd) {
            ++c;
            if (ColorizeMatched) *p = MatchColor;
          } else if (ColorizeNonMatched) {
            *p = NonMatchColor;
          }
        }
        // Added once per row, since a band usually covers several rows; the local sum keeps the
        // inner loop off the shared array.
        counts[size_t(band)] += c;
      },
      TRectRule{TRectProgress(OnProgress, Sender, sp.y1, sp.ye - 1)});
  int64_t total = 0;
  for (int64_t c : counts) total += c;
  // Limited rather than wrapped: 50000 x 50000 matching pixels are 2.5 billion, more than the
  // return type holds, and are reported as 2147483647.
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}
