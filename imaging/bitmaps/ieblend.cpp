/*
 * Blends rows of source pixels onto destination pixels, replacing the destination with the result.
 * IEBlendRow does the work: it chooses the operation once and runs a per-channel template, a
 * lookup table, an HSL conversion or a loop of its own over the row, while the single-pixel
 * functions call it with a count of one. The channel loops treat pixels as a plain run of bytes,
 * so TRGB must stay three packed bytes. IECosineTab is filled at load time, the two floating-point
 * tables on first use, and the gray weights are read from the global settings on each call that
 * needs them.
 */
#include "imaging/bitmaps/ieblend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "imaging/util/iecolorspace.h"
#include "imaging/util/iesettings.h"




int32_t IECosineTab[256];

// Rises from 0 at i = 0 to 128 at i = 255. Two full entries add up to 256, which is why
// ielInterpolation limits the sum to 255.
void InitIECosineTab() {
  for (int i = 0; i < 256; ++i) IECosineTab[i] = Round(64.0 - 64.0 * std::cos(i * M_PI / 255.0));
}

namespace {

// Fills the table during static initialisation. The order between source files is not fixed, so a
// static initialiser elsewhere may still see zeros unless it calls InitIECosineTab itself.
struct CosineTabInit {
  CosineTabInit() { InitIECosineTab(); }
} gCosineTabInit;

inline int32_t clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Per-channel operations: s and d are 0..255, the result is the new destination channel.
template <int OP>
inline uint8_t Ch(int32_t s, int32_t d) {
  // Products are shifted right by 8 instead of divided by 255, so ielMul of 255 and 255 gives
  // 65025 >> 8 = 254. Operations that divide handle a zero divisor first. ielOverlay and
  // ielHardLight share their formulas, but the first chooses by d and the second by s.
  if constexpr (OP == ielAdd) return uint8_t(clamp255(s + d));
  else if constexpr (OP == ielSub) return uint8_t(std::abs(d - s));
  else if constexpr (OP == ielDiv) return uint8_t(clamp255(d / (s < 1 ? 1 : s)));
  else if constexpr (OP == ielMul) return uint8_t((uint32_t(d * s)) >> 8);
  else if constexpr (OP == ielOR) return uint8_t(d | s);
  else if constexpr (OP == ielAND) return uint8_t(d & s);
  else if constexpr (OP == ielXOR) return uint8_t(d ^ s);
  else if constexpr (OP == ielMAX) return uint8_t(d > s ? d : s);
  else if constexpr (OP == ielMIN) return uint8_t(d < s ? d : s);
  else if constexpr (OP == ielAverage) return uint8_t(uint32_t(d + s) >> 1);
  else if constexpr (OP == ielNegation) return uint8_t(255 - std::abs(255 - s - d));
  else if constexpr (OP == ielExclusion) return uint8_t(s + d - int32_t(uint32_t(s * d) >> 7));
  else if constexpr (OP == ielOverlay)
    return d < 128 ? uint8_t(uint32_t(s * d) >> 7) : uint8_t(255 - int32_t(uint32_t((255 - s) * (255 - d)) >> 7));
  else if constexpr (OP == ielHardLight)
    return s < 128 ? uint8_t(uint32_t(s * d) >> 7) : uint8_t(255 - int32_t(uint32_t((255 - s) * (255 - d)) >> 7));
  else if constexpr (OP == ielXFader) {
    // m is the product of the channels and k that of their inverses; the rest, 255 - k - m, is
    // weighted by d. For s = d = 128: m = 64, k = 63, and 64 + (128 * 128 >> 8) = 128.
    int32_t m = int32_t(uint32_t(d * s) >> 8);
    int32_t k = int32_t(uint32_t((255 - d) * (255 - s)) >> 8);
    return uint8_t(m + int32_t(uint32_t((255 - k - m) * d) >> 8));
  } else if constexpr (OP == ielColorEdge)
    return s == 255 ? 255 : uint8_t(std::min(255, (d * 256) / (255 - s)));
  else if constexpr (OP == ielColorBurn)
    return s == 0 ? 0 : uint8_t(std::max(0, 255 - ((255 - d) * 256) / s));
  else if constexpr (OP == ielInverseColorDodge)
    return d == 255 ? 255 : uint8_t(std::min(255, (s * 256) / (255 - d)));
  else if constexpr (OP == ielInverseColorBurn)
    return d == 0 ? 0 : uint8_t(std::max(0, 255 - ((255 - s) * 256) / d));
  else if constexpr (OP == ielSoftDodge) {
    // In this branch s = 255 can only meet d = 0, and the test keeps 255 - s from being a zero
    // divisor. For s = d = 100 the result is 12800 / 155 = 82.
    if (s + d < 256) return s == 255 ? 255 : uint8_t(std::min(255, (d * 128) / (255 - s)));
    // Here s + d is at least 256, so d is at least 1 and the division needs no test.
    return uint8_t(std::max(0, 255 - ((255 - s) * 128) / d));
  } else if constexpr (OP == ielSoftBurn) {
    // The same two branches as ielSoftDodge with s and d exchanged, so the divisors are nonzero
    // for the same reasons.
    if (s + d < 256) return d == 255 ? 255 : uint8_t(std::min(255, (s * 128) / (255 - d)));
    return uint8_t(std::max(0, 255 - ((255 - d) * 128) / s));
  } else if constexpr (OP == ielReflect)
    return s == 255 ? 255 : uint8_t(std::min(255, (d * d) / (255 - s)));
  else if constexpr (OP == ielGlow)
    return d == 255 ? 255 : uint8_t(std::min(255, (s * s) / (255 - d)));
  else if constexpr (OP == ielFreeze)
    return s == 0 ? 0 : uint8_t(std::max(0, 255 - ((255 - d) * (255 - d)) / s));
  else if constexpr (OP == ielEat)
    return d == 0 ? 0 : uint8_t(std::max(0, 255 - ((255 - s) * (255 - s)) / d));
  else if constexpr (OP == ielSubtractive) return uint8_t(clamp255(s + d - 256));
  else if constexpr (OP == ielInterpolation) return uint8_t(std::min(255, IECosineTab[s] + IECosineTab[d]));
  else if constexpr (OP == ielStamp) return uint8_t(clamp255(d + 2 * s - 256));
  else return uint8_t(d);
}

// The fraction is cut off, not rounded: s = d = 128 gives 255 - 63.25 = 191.75, stored as 191.
inline uint8_t ScreenCh(int32_t s, int32_t d) { return uint8_t(Trunc(255.0 - (255 - d) * (255 - s) / 255.0)); }

// Works on channels scaled to 0..1. A source of 255 leaves the square root of the destination: d =
// 64 gives about 0.501, stored as 127.
inline uint8_t SoftLightCh(int32_t s, int32_t d) {
  double a = s / 255.0, b = d / 255.0, r;
  if (a < 0.5)
    r = (1 - 2 * a) * b * b + 2 * b * a;
  else
    r = std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a);
  return uint8_t(Trunc(r * 255));
}

// The two floating-point channel operations are pure functions of two bytes: computed once into
// 64 KiB tables so that rendering costs one lookup per channel.
struct FloatTables {
  uint8_t screen[256 * 256];
  uint8_t softlight[256 * 256];
  FloatTables() {
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d) {
        // The source selects the block of 256 and the destination the entry within it; TableRow
        // must index in the same order.
        screen[s * 256 + d] = ScreenCh(s, d);
        softlight[s * 256 + d] = SoftLightCh(s, d);
      }
  }
};
const FloatTables& Tables() {
  // Built on the first call that needs it. The language guarantees that simultaneous first calls
  // build it once, and it is only read afterwards.
  static const FloatTables t;
  return t;
}

template <int OP>
void ChannelRow(const TRGB* src, TRGB* dst, int64_t count) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  const int64_t n = count * 3;
  for (int64_t i = 0; i < n; ++i) d[i] = Ch<OP>(s[i], d[i]);
}

void TableRow(const uint8_t* tab, const TRGB* src, TRGB* dst, int64_t count) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  const int64_t n = count * 3;
  for (int64_t i = 0; i < n; ++i) d[i] = tab[s[i] * 256 + d[i]];
}

// Both pixels are split into hue, saturation and lightness before dst[i] is written; op decides
// which parts come from the source, and the others stay those of the destination.
void HSLRow(const TRGB* src, TRGB* dst, int64_t count, TIERenderOperation op) {
  for (int64_t i = 0; i < count; ++i) {
    double sh, ss, sl, dh, ds, dl;
    RGB2HSL(src[i], sh, ss, sl);
    RGB2HSL(dst[i], dh, ds, dl);
    switch (op) {
      case ielHue: HSL2RGB(dst[i], sh, ds, dl); break;
      case ielSaturation: HSL2RGB(dst[i], dh, ss, dl); break;
      case ielColor: HSL2RGB(dst[i], sh, ss, dl); break;
      default: HSL2RGB(dst[i], dh, ds, sl); break;  // ielLuminosity
    }
  }
}

// Rounds before limiting, because the weighted sums of ielStereoColorDubois can fall below 0 or
// rise above 255.
inline uint8_t RoundClamp(double v) { return uint8_t(clamp255(Round(v))); }

}  // namespace

void IEBlendRow(const TRGB* src, TRGB* dst, int64_t count, TIERenderOperation RenderOperation, int32_t row) {
  if (count <= 0) return;
  switch (RenderOperation) {
    case ielNormal:
      for (int64_t i = 0; i < count; ++i) dst[i] = src[i];
      break;
// Turns the run-time operation into a template argument, so that each one gets its own loop
// without a choice per channel. A new per-channel operation needs both a branch in Ch and a line
// here.
#define IE_CH_CASE(op) \
  case op: ChannelRow<op>(src, dst, count); break;
      IE_CH_CASE(ielAdd)
      IE_CH_CASE(ielSub)
      IE_CH_CASE(ielDiv)
      IE_CH_CASE(ielMul)
      IE_CH_CASE(ielOR)
      IE_CH_CASE(ielAND)
      IE_CH_CASE(ielXOR)
      IE_CH_CASE(ielMAX)
      IE_CH_CASE(ielMIN)
      IE_CH_CASE(ielAverage)
      IE_CH_CASE(ielNegation)
      IE_CH_CASE(ielExclusion)
      IE_CH_CASE(ielOverlay)
      IE_CH_CASE(ielHardLight)
      IE_CH_CASE(ielXFader)
      IE_CH_CASE(ielColorEdge)
      IE_CH_CASE(ielColorBurn)
      IE_CH_CASE(ielInverseColorDodge)
      IE_CH_CASE(ielInverseColorBurn)
      IE_CH_CASE(ielSoftDodge)
      IE_CH_CASE(ielSoftBurn)
      IE_CH_CASE(ielReflect)
      IE_CH_CASE(ielGlow)
      IE_CH_CASE(ielFreeze)
      IE_CH_CASE(ielEat)
      IE_CH_CASE(ielSubtractive)
      IE_CH_CASE(ielInterpolation)
      IE_CH_CASE(ielStamp)
#undef IE_CH_CASE
    case ielScreen: TableRow(Tables().screen, src, dst, count); break;
    case ielSoftLight: TableRow(Tables().softlight, src, dst, count); break;
    case ielRed:
      for (int64_t i = 0; i < count; ++i) dst[i].r = src[i].r;
      break;
    case ielGreen:
      for (int64_t i = 0; i < count; ++i) dst[i].g = src[i].g;
      break;
    case ielBlue:
      for (int64_t i = 0; i < count; ++i) dst[i].b = src[i].b;
      break;
    case ielHue:
    case ielSaturation:
    case ielColor:
    case ielLuminosity: HSLRow(src, dst, count, RenderOperation); break;
    case ielStereoBW: {
      const TIEDuvarEzGlobalSettings& gs = IEGlobalSettings();
      // The weights are read before the loop, where the name gs is used again for the source's
      // gray value.
      const int32_t rc = gs.RedToGrayCoef, gc = gs.GreenToGrayCoef, bc = gs.BlueToGrayCoef;
      for (int64_t i = 0; i < count; ++i) {
        const TRGB s = src[i];
        TRGB& d = dst[i];
        // The weights count in hundredths. Their sum must not exceed 100, or a bright pixel could
        // pass 255 and wrap in the cast.
        uint8_t gs = uint8_t((s.r * rc + s.g * gc + s.b * bc) / 100);
        uint8_t gd = uint8_t((d.r * rc + d.g * gc + d.b * bc) / 100);
        // Red carries the gray of the destination picture, green and blue that of the source.
        d.r = gd;
        d.g = gs;
        d.b = gs;
      }
      break;
    }
    // Red is left alone, so it remains the destination's share of the stereo pair.
    case ielStereoColor:
      for (int64_t i = 0; i < count; ++i) {
        dst[i].g = src[i].g;
        dst[i].b = src[i].b;
      }
      break;
    case ielStereoColorDubois:
      for (int64_t i = 0; i < count; ++i) {
        // Each result depends on all six channels, so they are copied before dst is written. The
        // weights in the red sum add up to about 1: white on white stays 255.
        const double sr = src[i].r, sg = src[i].g, sb = src[i].b;
        const double dr = dst[i].r, dg = dst[i].g, db = dst[i].b;
        const double r = 0.4561 * dr + 0.500484 * dg + 0.176381 * db - 0.0434706 * sr - 0.0879388 * sg -
                         0.00155529 * sb;
        const double g = -0.0400822 * dr - 0.0378246 * dg - 0.0157589 * db + 0.378476 * sr + 0.73364 * sg -
                         0.0184503 * sb;
        const double b = -0.0152161 * dr - 0.0205971 * dg - 0.00546856 * db - 0.0721527 * sr -
                         0.112961 * sg + 1.2264 * sb;
        dst[i].r = RoundClamp(r);
        dst[i].g = RoundClamp(g);
        dst[i].b = RoundClamp(b);
      }
      break;
    // Rows of the other parity keep the destination. The caller must pass the row's position in
    // the whole destination, not in a part of it, or the interleaving shifts.
    case ielStereoEven:
      if ((row & 1) == 0)
        for (int64_t i = 0; i < count; ++i) dst[i] = src[i];
      break;
    case ielStereoOdd:
      if ((row & 1) != 0)
        for (int64_t i = 0; i < count; ++i) dst[i] = src[i];
      break;
    // Takes the luma of the source and the chroma of the destination through YCbCr, whereas
    // ielLuminosity goes through HSL.
    case ielLuminosity2:
      for (int64_t i = 0; i < count; ++i) {
        int32_t sy, scb, scr, dy, dcb, dcr;
        IERGB2YCbCr(src[i], sy, scb, scr);
        IERGB2YCbCr(dst[i], dy, dcb, dcr);
        IEYCbCr2RGB(dst[i], sy, dcb, dcr);
      }
      break;
    default:
      break;
  }
}

void IEBlend(const TRGB& src, TRGB& dst, TIERenderOperation RenderOperation, int32_t row) {
  const TRGB s = src;  // src and dst may be the same pixel
  IEBlendRow(&s, &dst, 1, RenderOperation, row);
}

void IEBlendRGBA(const TRGBA& src, TRGBA& dst, TIERenderOperation RenderOperation, int32_t row) {
  // The colours go through alpha-less copies, so IEBlendRow can serve both pixel sizes and only
  // the three colour bytes are written back.
  const TRGB s{src.b, src.g, src.r};
  TRGB d{dst.b, dst.g, dst.r};
  IEBlendRow(&s, &d, 1, RenderOperation, row);
  dst.b = d.b;
  dst.g = d.g;
  dst.r = d.r;
}
