#pragma once
// Pixel conversions between RGB and HSL, HSV, HSB, YCbCr, YUV, CIE L*a*b* and CMYK. The constants,
// rounding and clamping are exact: other code compares pixel values produced here.
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEICC;

// HSL with H in [0, 1), S and L in [0, 1]. Hues outside [0, 1] are wrapped.
void RGB2HSL(const TRGB& rgb, double& H, double& S, double& L);
void HSL2RGB(TRGB& rgb, double H, double S, double L);
// HSV with H in degrees 0..359, S and V 0..99. Hues are wrapped, S and V clamped.
void RGB2HSV(const TRGB& rgb, int32_t& H, int32_t& S, int32_t& V);
void HSV2RGB(TRGB& rgb, int32_t H, int32_t S, int32_t V);
// HSB with H 0..359, S and Br 0..255.
void IERGBtoHSB(uint8_t R, uint8_t G, uint8_t B, uint16_t& H, uint16_t& S, uint16_t& Br);
void IEHSBtoRGB(uint16_t H, uint16_t S, uint16_t Br, uint8_t& R, uint8_t& G, uint8_t& B);
// Full-range YCbCr, truncating.
void IERGB2YCbCr(const TRGB& rgb, int32_t& Y, int32_t& Cb, int32_t& Cr);
void IEYCbCr2RGB(TRGB& rgb, int32_t Y, int32_t Cb, int32_t Cr);
// Video-level YUV, rounding.
void YUV2RGB(int32_t Y, int32_t U, int32_t V, TRGB& rgb);
// CIE L*a*b* (sRGB primaries, D65 white); l holds L* * 2.55.
TCIELab IERGB2CIELAB(const TRGB& rgb);
TRGB IECIELAB2RGB(const TCIELab& lab);
// The same on rows of Count pixels, with the same bytes as the one-pixel forms.
void IERGB2CIELABRow(const TRGB* Src, TCIELab* Dst, int32_t Count);
void IECIELAB2RGBRow(const TCIELab* Src, TRGB* Dst, int32_t Count);
namespace ieinternal {
// IERGB2CIELAB with every cube root taken in full, the reference the faster routine is held to.
TCIELab RGB2CIELABExact(const TRGB& rgb);
// IECIELAB2RGB with every power taken in full, likewise.
TRGB CIELAB2RGBExact(const TCIELab& lab);
// The row form without vector instructions, the reference of the vector one.
void RGB2CIELABRowPlain(const TRGB* Src, TCIELab* Dst, int32_t Count);
}  // namespace ieinternal
double IEPower2(double Base, double Exponent);

// CMYK records hold inverted inks (255 = no ink). Through the built-in colour profiles when the setting
// UseCMYKProfile is on and the profiles could be prepared, else by the plain formulas.
bool InitCMYKConversion();
void IECMYK2RGB(const TCMYK& cmyk, TRGB& rgb);
TRGB IECMYK2RGB(const TCMYK& cmyk);
TCMYK IERGB2CMYK(const TRGB& rgb);
// Converts Count pixels. Without weights each destination pixel is replaced; with weights (one per pixel,
// 0..262144 meaning 0..1) each channel moves from its old value toward the new one by the weight.
void IECMYK2RGBROW(const TCMYK* Src, TRGB* Dst, int32_t Count, const int32_t* Weights = nullptr);
// The same through the transform the given profile object holds (16-bit inks C, M, Y, K in, 16-bit R, G, B
// out); the plain formulas when it holds none.
void IECMYK2RGBROW(TIEICC* Profile, const TCMYK* Src, TRGB* Dst, int32_t Count, const int32_t* Weights = nullptr);

// The plain formulas, without profiles.
inline TRGB IECMYK2RGBPlain(const TCMYK& c) {
  return TRGB{static_cast<uint8_t>(c.y * c.k / 255), static_cast<uint8_t>(c.m * c.k / 255),
              static_cast<uint8_t>(c.c * c.k / 255)};
}
TCMYK IERGB2CMYKPlain(const TRGB& rgb);
