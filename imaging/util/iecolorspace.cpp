/*
 * Converts single colours between RGB and the hue-based, luma-based and CMYK models, and supplies
 * the power function that the L*a*b* curves use. The hue conversions take the largest and smallest
 * channel, derive a position among six hue sectors, and rebuild the channels from that sector on
 * the way back. CMYK work first tries a pair of ICC transforms, built once and shared by all
 * threads, and falls back to the plain formulas when the setting is off, the preparation failed or
 * a transform refuses. Rows can be blended into the destination by weights, and both routes use
 * the same mixing step.
 */
#include "imaging/util/iecolorspace.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/extras/ieicc.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"

namespace {

// Wraps a hue into [0, Period) whatever the number of turns; NaN reads as 0.
inline double WrapUnit(double h) {
  // Infinities read as 0 as well, since subtracting their floor would give NaN.
  if (!std::isfinite(h)) return 0.0;
  if (h >= 0.0 && h <= 1.0) return h;
  h -= std::floor(h);
  // A tiny negative hue such as -1e-20 becomes exactly 1.0 when 1 is added, so it is folded to 0
  // here.
  return h >= 1.0 ? 0.0 : h;
}
// The remainder keeps the sign of h, so -30 stays -30 and needs the added turn to become 330.
inline int32_t WrapDegrees(int64_t h) {
  int64_t r = h % 360;
  return static_cast<int32_t>(r < 0 ? r + 360 : r);
}

// Walks one channel around the hue circle: it climbs from m1 to m2 in the first sixth, holds m2 up
// to one half, falls back by two thirds and then stays at m1. Callers shift a hue in 0..1 by at
// most a third, so one added or removed turn is enough.
inline double HueToChannel(double m1, double m2, double h) {
  if (h < 0) h += 1;
  else if (h > 1) h -= 1;
  if (6 * h < 1) return m1 + (m2 - m1) * h * 6;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

inline uint8_t StepMix(uint8_t oldv, uint8_t newv, int32_t w) {
  // Floor of the weighted step, so a falling channel never overshoots.
  w = w < 0 ? 0 : (w > 262144 ? 262144 : w);
  // The weight has 18 fraction bits. At half weight (131072) a step from 10 to 9 is -0.5, floored
  // to -1, giving 9; a step from 9 to 10 is floored to 0 and stays 9. Full weight lands exactly on
  // the new value.
  const int64_t d = (static_cast<int64_t>(newv) - oldv) * w;
  return static_cast<uint8_t>(oldv + (d >> 18));
}

}  // namespace

void RGB2HSL(const TRGB& rgb, double& H, double& S, double& L) {
  const double r = rgb.r / 255.0, g = rgb.g / 255.0, b = rgb.b / 255.0;
  const double mx = std::max(r, std::max(g, b));
  const double mn = std::min(r, std::min(g, b));
  L = (mx + mn) / 2;
  // Greys leave here, which also keeps the divisions by d below away from zero.
  if (mx == mn) {
    H = 0;
    S = 0;
    return;
  }
  const double d = mx - mn;
  S = L < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  if (r == mx) H = (g - b) / d;
  else if (g == mx) H = 2 + (b - r) / d;
  else H = 4 + (r - g) / d;
  H /= 6;
  // Only the red branch can go negative, when blue exceeds green: magenta gives -1/6, which
  // becomes 5/6.
  if (H < 0) H += 1;
}

void HSL2RGB(TRGB& rgb, double H, double S, double L) {
  H = WrapUnit(H);
  // NaN needs its own test because clamp would let it through.
  S = std::isnan(S) ? 0.0 : std::clamp(S, 0.0, 1.0);
  L = std::isnan(L) ? 0.0 : std::clamp(L, 0.0, 1.0);
  double r, g, b;
  if (S == 0) {
    r = g = b = L;
  } else {
    // m2 is the highest channel value and m1 the lowest, with L halfway between them; L = 0.5 and
    // S = 1 give 1 and 0.
    const double m2 = L <= 0.5 ? L * (1 + S) : L + S - L * S;
    const double m1 = 2 * L - m2;
    r = HueToChannel(m1, m2, H + 1.0 / 3.0);
    g = HueToChannel(m1, m2, H);
    b = HueToChannel(m1, m2, H - 1.0 / 3.0);
  }
  rgb.r = IEClampByte(Round(r * 255));
  rgb.g = IEClampByte(Round(g * 255));
  rgb.b = IEClampByte(Round(b * 255));
}

void RGB2HSV(const TRGB& rgb, int32_t& H, int32_t& S, int32_t& V) {
  // The channels are scaled to 0..99 before anything else, so hue and saturation come from these
  // coarser whole numbers, and nearby colours can share one result.
  const int32_t r = Round(rgb.r * 99 / 255.0);
  const int32_t g = Round(rgb.g * 99 / 255.0);
  const int32_t b = Round(rgb.b * 99 / 255.0);
  V = std::max(r, std::max(g, b));
  const int32_t d = V - std::min(r, std::min(g, b));
  S = V == 0 ? 0 : d * 99 / V;
  // V is at most 99, so any d of 1 or more gives S of at least 1. S is therefore 0 exactly when d
  // is 0, and the hue divisions below cannot divide by zero.
  if (S == 0) {
    H = 0;
    return;
  }
  if (V == r) H = (g - b) * 60 / d;
  else if (V == g) H = (b - r) * 60 / d + 120;
  else H = (r - g) * 60 / d + 240;
  if (H < 0) H += 360;
}

void HSV2RGB(TRGB& rgb, int32_t H, int32_t S, int32_t V) {
  H = WrapDegrees(H);
  S = std::clamp(S, 0, 99);
  V = std::clamp(V, 0, 99);
  int32_t r, g, b;
  if (S == 0) {
    r = g = b = V;
  } else {
    const int32_t f = H % 60;
    const int32_t sector = H / 60;
    const int32_t p = V - V * S / 99;
    // 5940 is 99 * 60, which scales saturation and sector position in one division. For H = 30, S
    // = V = 99 the quotient 49.5 is cut to 49, so t is 50 and the colour becomes 255, 129, 0.
    const int32_t q = V - V * S * f / 5940;
    const int32_t t = V - V * S * (60 - f) / 5940;
    switch (sector) {
      case 0: r = V; g = t; b = p; break;
      case 1: r = q; g = V; b = p; break;
      case 2: r = p; g = V; b = t; break;
      case 3: r = p; g = q; b = V; break;
      case 4: r = t; g = p; b = V; break;
      default: r = V; g = p; b = q; break;
    }
  }
  rgb.r = IEClampByte(Round(r / 99.0 * 255));
  rgb.g = IEClampByte(Round(g / 99.0 * 255));
  rgb.b = IEClampByte(Round(b / 99.0 * 255));
}

// The same method as RGB2HSV but on the full 0..255 range: 200, 100, 50 gives H 20, S 191, Br 200.
// As there, S is 0 only when the channels are equal, which guards the division by d.
void IERGBtoHSB(uint8_t R, uint8_t G, uint8_t B, uint16_t& H, uint16_t& S, uint16_t& Br) {
  const int32_t mx = std::max<int32_t>(R, std::max<int32_t>(G, B));
  const int32_t mn = std::min<int32_t>(R, std::min<int32_t>(G, B));
  Br = static_cast<uint16_t>(mx);
  const int32_t d = mx - mn;
  const int32_t s = mx == 0 ? 0 : d * 255 / mx;
  S = static_cast<uint16_t>(s);
  if (s == 0) {
    H = 0;
    return;
  }
  int32_t h;
  if (mx == R) h = (G - B) * 60 / d;
  else if (mx == G) h = (B - R) * 60 / d + 120;
  else h = (R - G) * 60 / d + 240;
  if (h < 0) h += 360;
  H = static_cast<uint16_t>(h);
}

void IEHSBtoRGB(uint16_t H, uint16_t S, uint16_t Br, uint8_t& R, uint8_t& G, uint8_t& B) {
  const int32_t s = std::min<int32_t>(S, 255);
  const int32_t br = std::min<int32_t>(Br, 255);
  if (s == 0) {
    R = G = B = static_cast<uint8_t>(br);
    return;
  }
  const int32_t h = WrapDegrees(H);
  const int32_t f = h % 60;
  const int32_t p = br - br * s / 255;
  // 15300 is 255 * 60. Truncation makes the round trip approximate: H 20, S 191, Br 200 returns
  // 200, 101, 51 for an original 200, 100, 50. p, q and t stay within 0..br, so the casts below
  // need no clamp.
  const int32_t q = br - br * s * f / 15300;
  const int32_t t = br - br * s * (60 - f) / 15300;
  int32_t r, g, b;
  switch (h / 60) {
    case 0: r = br; g = t; b = p; break;
    case 1: r = q; g = br; b = p; break;
    case 2: r = p; g = br; b = t; break;
    case 3: r = p; g = q; b = br; break;
    case 4: r = t; g = p; b = br; break;
    default: r = br; g = p; b = q; break;
  }
  R = static_cast<uint8_t>(r);
  G = static_cast<uint8_t>(g);
  B = static_cast<uint8_t>(b);
}

void IERGB2YCbCr(const TRGB& rgb, int32_t& Y, int32_t& Cb, int32_t& Cr) {
  const double R = rgb.r, G = rgb.g, B = rgb.b;
  Y = blimit(Trunc(0.299 * R + 0.587 * G + 0.114 * B));
  // Both colour differences are centred on 128; pure blue reaches 255.5 here, truncated to 255.
  Cb = blimit(Trunc(-0.16874 * R - 0.33126 * G + 0.5 * B + 128));
  Cr = blimit(Trunc(0.5 * R - 0.41869 * G - 0.08131 * B + 128));
}

void IEYCbCr2RGB(TRGB& rgb, int32_t Y, int32_t Cb, int32_t Cr) {
  rgb.r = static_cast<uint8_t>(blimit(Trunc(Y + 1.402 * (Cr - 128))));
  rgb.g = static_cast<uint8_t>(blimit(Trunc(Y - 0.34414 * (Cb - 128) - 0.71414 * (Cr - 128))));
  rgb.b = static_cast<uint8_t>(blimit(Trunc(Y + 1.772 * (Cb - 128))));
}

void YUV2RGB(int32_t Y, int32_t U, int32_t V, TRGB& rgb) {
  // Level 16 is black and 235 is white: 1.164 * 219 is 254.9, which rounds to 255.
  const double y = 1.164 * (Y - 16);
  rgb.b = static_cast<uint8_t>(blimit(Round(y + 2.018 * (U - 128))));
  rgb.g = static_cast<uint8_t>(blimit(Round(y - 0.813 * (V - 128) - 0.391 * (U - 128))));
  rgb.r = static_cast<uint8_t>(blimit(Round(y + 1.596 * (V - 128))));
}


double IEPower2(double Base, double Exponent) {
  // Whole exponents avoid the logarithm, so negative bases work for them; the bound keeps the cast
  // to an integer in range.
  if (std::fabs(Exponent) < 2147483647.0 && Exponent == std::trunc(Exponent)) {
    const int64_t n = static_cast<int64_t>(Exponent);
    // A zero base gives 0 even for negative exponents, where a plain reciprocal would give
    // infinity.
    if (Base == 0) return n == 0 ? 1.0 : 0.0;
    if (n == 0) return 1.0;
    if (n == 1) return Base;
    if (n == 2) return Base * Base;
    if (n == -1) return 1.0 / Base;
    if (n == -2) return 1.0 / (Base * Base);
    uint64_t e = static_cast<uint64_t>(n < 0 ? -n : n);
    double result = 1.0, x = Base;
    // Squares x once per bit of the exponent and multiplies in the set bits: for 5, binary 101,
    // the result is x times x^4.
    while (e) {
      if (e & 1) result *= x;
      x *= x;
      e >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
  }
  if (std::fabs(Exponent) >= 2147483647.0 && Base == 0) return 0.0;
  // A negative base with a fractional exponent yields NaN, since its logarithm does not exist.
  return std::exp(Exponent * std::log(Base));
}

// ---- CMYK ----

namespace {

// Built-in profiles and their two transforms, prepared once on first use.
struct TCMYKProfiles {
  // Holds the CMYK to RGB direction; SRGB holds the way back.
  std::unique_ptr<TIEICC> CMYK;
  std::unique_ptr<TIEICC> SRGB;
  bool Ready = false;
};

TCMYKProfiles& Profiles() {
  static TCMYKProfiles p;
  return p;
}

std::once_flag gCMYKOnce;

// The setting is tested first, so the profiles are not prepared while it is off.
bool UseProfiles() { return IEGlobalSettings().UseCMYKProfile && InitCMYKConversion(); }

// Scratch rows of 16-bit samples, per thread so that workers can convert at once.
std::vector<uint16_t>& ScratchIn() {
  thread_local std::vector<uint16_t> v;
  return v;
}
std::vector<uint16_t>& ScratchOut() {
  thread_local std::vector<uint16_t> v;
  return v;
}

// Converts through a CMYK (16-bit inks) to RGB (16-bit) transform; false when the transform refuses.
bool ProfileRow(const TIEICC& Transform, const TCMYK* Src, TRGB* Dst, int32_t Count, const int32_t* Weights) {
  std::vector<uint16_t>& in = ScratchIn();
  std::vector<uint16_t>& out = ScratchOut();
  in.resize(static_cast<size_t>(Count) * 4);
  out.resize(static_cast<size_t>(Count) * 3);
  for (int32_t i = 0; i < Count; ++i) {
    uint16_t* p = &in[static_cast<size_t>(i) * 4];
    // The records store inverted inks, so each is flipped to a real ink amount; times 257 spreads
    // 0..255 over exactly 0..65535.
    p[0] = static_cast<uint16_t>((255 - Src[i].c) * 257);
    p[1] = static_cast<uint16_t>((255 - Src[i].m) * 257);
    p[2] = static_cast<uint16_t>((255 - Src[i].y) * 257);
    p[3] = static_cast<uint16_t>((255 - Src[i].k) * 257);
  }
  // Refusal is reported before Dst is touched, so the caller can still blend the plain result with
  // the old pixels.
  if (!Transform.Transform(in.data(), out.data(), Count)) return false;
  for (int32_t i = 0; i < Count; ++i) {
    const uint16_t* q = &out[static_cast<size_t>(i) * 3];
    // The transform delivers red, green, blue, while TRGB is filled blue first.
    const TRGB n{static_cast<uint8_t>(q[2] >> 8), static_cast<uint8_t>(q[1] >> 8), static_cast<uint8_t>(q[0] >> 8)};
    if (Weights) {
      TRGB& d = Dst[i];
      d.r = StepMix(d.r, n.r, Weights[i]);
      d.g = StepMix(d.g, n.g, Weights[i]);
      d.b = StepMix(d.b, n.b, Weights[i]);
    } else {
      Dst[i] = n;
    }
  }
  return true;
}

void PlainRow(const TCMYK* Src, TRGB* Dst, int32_t Count, const int32_t* Weights) {
  if (!Weights) {
    for (int32_t i = 0; i < Count; ++i) Dst[i] = IECMYK2RGBPlain(Src[i]);
    return;
  }
  for (int32_t i = 0; i < Count; ++i) {
    const TRGB n = IECMYK2RGBPlain(Src[i]);
    const int32_t w = Weights[i];
    TRGB& d = Dst[i];
    d.r = StepMix(d.r, n.r, w);
    d.g = StepMix(d.g, n.g, w);
    d.b = StepMix(d.b, n.b, w);
  }
}

}  // namespace

bool InitCMYKConversion() {
  // The attempt happens once, and a failed one is remembered: the early return still completes the
  // call, so later callers get false without a retry.
  std::call_once(gCMYKOnce, [] {
    TCMYKProfiles& p = Profiles();
    p.CMYK = std::make_unique<TIEICC>();
    p.CMYK->Assign_CMYKProfile();
    if (!p.CMYK->IsValid()) return;
    p.SRGB = std::make_unique<TIEICC>();
    p.SRGB->Assign_sRGBProfile();
    p.Ready = p.CMYK->InitTransform(*p.SRGB, iepfCMYK16, iepfRGB16) &&
              p.SRGB->InitTransform(*p.CMYK, iepfRGB16, iepfCMYK16);
  });
  return Profiles().Ready;
}

TCMYK IERGB2CMYKPlain(const TRGB& rgb) {
  const int32_t k = std::max<int32_t>(rgb.r, std::max<int32_t>(rgb.g, rgb.b));
  // Black would divide by zero; it becomes no coloured ink (255) and full black ink (0).
  if (k == 0) return TCMYK{255, 255, 255, 0};
  // k is the brightest channel and the others are stored relative to it: 200, 100, 50 gives 255,
  // 127, 63 with k = 200.
  return TCMYK{static_cast<uint8_t>(rgb.r * 255 / k), static_cast<uint8_t>(rgb.g * 255 / k),
               static_cast<uint8_t>(rgb.b * 255 / k), static_cast<uint8_t>(k)};
}

void IECMYK2RGB(const TCMYK& cmyk, TRGB& rgb) {
  if (UseProfiles() && ProfileRow(*Profiles().CMYK, &cmyk, &rgb, 1, nullptr)) return;
  rgb = IECMYK2RGBPlain(cmyk);
}

TRGB IECMYK2RGB(const TCMYK& cmyk) {
  TRGB rgb;
  IECMYK2RGB(cmyk, rgb);
  return rgb;
}

TCMYK IERGB2CMYK(const TRGB& rgb) {
  if (UseProfiles()) {
    const uint16_t in[3] = {static_cast<uint16_t>(rgb.r * 257), static_cast<uint16_t>(rgb.g * 257),
                            static_cast<uint16_t>(rgb.b * 257)};
    uint16_t out[4];
    // The high byte of each ink is kept and flipped by the xor, so full ink, 65535, is stored as
    // 0.
    if (Profiles().SRGB->Transform(in, out, 1))
      return TCMYK{static_cast<uint8_t>((out[0] >> 8) ^ 255), static_cast<uint8_t>((out[1] >> 8) ^ 255),
                   static_cast<uint8_t>((out[2] >> 8) ^ 255), static_cast<uint8_t>((out[3] >> 8) ^ 255)};
  }
  return IERGB2CMYKPlain(rgb);
}

void IECMYK2RGBROW(const TCMYK* Src, TRGB* Dst, int32_t Count, const int32_t* Weights) {
  if (!Src || !Dst || Count <= 0) return;
  if (UseProfiles() && ProfileRow(*Profiles().CMYK, Src, Dst, Count, Weights)) return;
  PlainRow(Src, Dst, Count, Weights);
}

void IECMYK2RGBROW(TIEICC* Profile, const TCMYK* Src, TRGB* Dst, int32_t Count, const int32_t* Weights) {
  if (!Src || !Dst || Count <= 0) return;
  // This overload does not consult the UseCMYKProfile setting, and without a usable transform it
  // goes straight to the plain formulas, not to the built-in profiles.
  if (Profile && Profile->HasTransform() && ProfileRow(*Profile, Src, Dst, Count, Weights)) return;
  PlainRow(Src, Dst, Count, Weights);
}
