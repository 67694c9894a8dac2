/*
 * Blends foreground bytes into background bytes in B, G, R, A order, and adds a few colour
 * conversions. The BlendDirect overloads only locate the bytes and hand them to BlendBytes, which
 * picks one of three ways: a grey-weighted formula for blmColorize and blmredeye, the table filled
 * by CalcBlendLUT when transparency and mode match it, or Blendchannel for each byte. Throughout,
 * readby is the index of the last channel, not a count: 0 handles one byte, 2 handles B, G and R,
 * and larger values stop at 3.
 */
#include "PaintEngine/pe_bitmapeditor.h"

#include <algorithm>
#include <cmath>

#include "imaging/bitmaps/iemask.h"
#include "platform/core/SysUtils.h"

TpeBitmapEditor::TpeBitmapEditor(TComponent* Owner) : TDuvarEzProc(Owner), fblendlut(std::make_unique<TbeLUT2x2>()) {}

uint8_t TpeBitmapEditor::GetGrayValue(const TbeBGRAbytearray& pixel, const TbeBGRAgrayconsts& weights,
                                      int32_t readby) {
  int32_t sum = 0;
  // Each weighted channel is rounded before it is added, so the sum can differ slightly from
  // rounding once at the end.
  for (int32_t c = 0; c <= std::min(readby, 3); ++c) sum += Round(pixel[size_t(c)] * double(weights[size_t(c)]));
  return static_cast<uint8_t>(std::clamp(sum, 0, 255));
}

uint8_t TpeBitmapEditor::GetGrayValue(Tbeblendmode mode, const TbeBGRAbytearray& pixel, int32_t readby) const {
  if (mode == blmColorize) return GetGrayValue(pixel, BEColorizeGrayConsts, readby);
  if (mode == blmredeye) return GetGrayValue(pixel, fRedEyeGrayConsts, readby);
  return 127;
}

uint8_t TpeBitmapEditor::GetGrayValue(Tbeblendmode mode, uint8_t* const* rows, int32_t x, int32_t y,
                                      int32_t readby) const {
  TbeBGRAbytearray p{};
  // x is a byte offset into the row, not a pixel index; pixel 10 of a 24-bit row is x = 30.
  const uint8_t* s = rows[y] + x;
  for (int32_t c = 0; c <= std::min(readby, 3); ++c) p[size_t(c)] = s[c];
  return GetGrayValue(mode, p, readby);
}

void TpeBitmapEditor::SetRedEyeGrayConsts(TColor eyecolor) {
  const int32_t red = GetRValue(eyecolor), blue = GetBValue(eyecolor);
  // q is the share of blue in red plus blue and mixes the two weight sets: red 200 and blue 50
  // give q = 0.2, so 0.2 of set A and 0.8 of set B. The max avoids dividing by zero when both are
  // 0; q is then 0.
  const double q = double(blue) / std::max(1, red + blue);
  for (size_t i = 0; i < 4; ++i)
    fRedEyeGrayConsts[i] = static_cast<float>(q * RedEyeGrayConstsA[i] + (1 - q) * RedEyeGrayConstsB[i]);
}

void TpeBitmapEditor::BlendBytes(uint8_t* d, const uint8_t* s, int32_t readby, uint8_t inttras,
                                 Tbeblendmode blendmode) const {
  const int32_t n = std::min(readby, 3);
  if (blendmode == blmColorize || blendmode == blmredeye) {
    // The grey level depends on several channels, so the background is copied and weighed before
    // the loop below overwrites it.
    TbeBGRAbytearray back{};
    for (int32_t c = 0; c <= n; ++c) back[size_t(c)] = d[c];
    const int32_t g = GetGrayValue(blendmode, back, readby);
    for (int32_t c = 0; c <= n; ++c) {
      const int32_t F = s[c], M = F * g / 255;
      // Mixes the product M with its screen counterpart F + g - M, weighted by the grey level. F =
      // 200 and g = 100 give M = 78 and R = 134. inttras then weighs the old byte: 255 keeps it, 0
      // replaces it with R.
      const int32_t R = (g * (F + g - M) + (255 - g) * M) / 255;
      d[c] = static_cast<uint8_t>((d[c] * inttras + (255 - inttras) * R) / 255);
    }
    return;
  }
  // The table holds just one pair of transparency and mode. Other pairs fall through to
  // Blendchannel, so a table for different settings is not used by mistake.
  if (inttras == fBlendLutTransp && blendmode == fBlendLutMode) {
    const TbeLUT2x2& lut = *fblendlut;
    for (int32_t c = 0; c <= n; ++c) d[c] = lut[d[c]][s[c]];
    return;
  }
  for (int32_t c = 0; c <= n; ++c) d[c] = Blendchannel(d[c], s[c], inttras, blendmode);
}

TbeBGRAbytearray TpeBitmapEditor::Blendpixel(const TbeBGRAbytearray& backBGRA, const TbeBGRAbytearray& foreBGRA,
                                             uint8_t inttras, Tbeblendmode blendmode, int32_t readby) const {
  // Starting from the background keeps the channels beyond readby unchanged.
  TbeBGRAbytearray r = backBGRA;
  if (blendmode == blmColorize || blendmode == blmredeye) {
    BlendBytes(r.data(), foreBGRA.data(), readby, inttras, blendmode);
  } else {
    for (int32_t c = 0; c <= std::min(readby, 3); ++c)
      r[size_t(c)] = Blendchannel(backBGRA[size_t(c)], foreBGRA[size_t(c)], inttras, blendmode);
  }
  return r;
}

// Fills all 65,536 pairs, background first and foreground second, the order BlendBytes indexes by.
// It pays off when many pixels share one setting.
void TpeBitmapEditor::CalcBlendLUT(uint8_t inttras, Tbeblendmode blendmode) {
  fBlendLutTransp = inttras;
  fBlendLutMode = blendmode;
  TbeLUT2x2& lut = *fblendlut;
  for (int32_t b = 0; b < 256; ++b)
    for (int32_t f = 0; f < 256; ++f) lut[size_t(b)][size_t(f)] = Blendchannel(uint8_t(b), uint8_t(f), inttras, blendmode);
}

void TpeBitmapEditor::BlendDirect(uint8_t* const* Dest, int32_t xDest, int32_t yDest, uint8_t* const* Src, int32_t xSrc,
                                  int32_t ySrc, int32_t readby, uint8_t inttras, Tbeblendmode blendmode) const {
  // Both x values are byte offsets, and the rows must be long enough to cover offset + min(readby,
  // 3).
  BlendBytes(Dest[yDest] + xDest, Src[ySrc] + xSrc, readby, inttras, blendmode);
}

void TpeBitmapEditor::BlendDirect(uint8_t* const* Dest, int32_t xDest, int32_t yDest, const uint8_t* SrcRow,
                                  int32_t xSrc, int32_t readby, uint8_t inttras, Tbeblendmode blendmode) const {
  BlendBytes(Dest[yDest] + xDest, SrcRow + xSrc, readby, inttras, blendmode);
}

void TpeBitmapEditor::BlendDirect(uint8_t* const* Dest, int32_t xDest, int32_t yDest, const TbeBGRAbytearray& Src,
                                  int32_t readby, uint8_t inttras, Tbeblendmode blendmode) const {
  BlendBytes(Dest[yDest] + xDest, Src.data(), readby, inttras, blendmode);
}

bool TpeBitmapEditor::GetMaskRect(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, TIEMask*& mask) {
  std::vector<TPoint> poly;
  int32_t polyCount = 0;
  const bool sel = GetReSel(X1, Y1, X2, Y2, poly, polyCount, mask);
  // False does not prove that nothing is selected: a selection with a null or empty mask gives
  // false too.
  return sel && mask && !mask->IsEmpty();
}

// ---- colour helpers -----------------------------------------------------------------------------------

void rgb2hls(float r, float g, float b, float& h, float& l, float& s) {
  // Expects channels from 0 to 1 and returns the hue in degrees. For r = 0, g = 0.5, b = 1 the
  // result is h = 210, l = 0.5, s = 1.
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  l = (mx + mn) / 2;
  // Greys have no hue, and leaving here avoids dividing by d = 0.
  if (mx == mn) {
    h = 0;
    s = 0;
    return;
  }
  const float d = mx - mn;
  s = l < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
  if (mx == r)
    h = (g - b) / d;
  else if (mx == g)
    h = (b - r) / d + 2;
  else
    h = (r - g) / d + 4;
  h *= 60;
  // Red as the maximum with more blue than green gives a negative angle: (1, 0, 0.5) yields -30,
  // which becomes 330.
  if (h < 0) h += 360;
}

// The weights add up to 1, so a grey keeps its level; (100, 200, 50) gives 155.
void RGBtoLum(int32_t r, int32_t g, int32_t b, int32_t& lum) { lum = Round(0.3 * r + 0.6 * g + 0.1 * b); }

void LumRGBToLumRGB(int32_t r, int32_t g, int32_t b, int32_t oldLum, int32_t newLum, int32_t& r2, int32_t& g2,
                    int32_t& b2) {
  // An old luminance of 0 counts as 1 to avoid dividing by zero. Going from 100 to 150 gives f =
  // 1.5, so a channel of 200 reaches 300 and is capped at 255, which shifts the colour ratio.
  const double f = double(newLum) / (oldLum == 0 ? 1 : oldLum);
  r2 = std::min(255, Round(r * f));
  g2 = std::min(255, Round(g * f));
  b2 = std::min(255, Round(b * f));
}

Tbepixelformat BE_Getpixelformat(TIEPixelFormat pf) {
  if (pf == ie8p) return bepf8;
  if (pf == ie24RGB) return bepf24;
  return bepfother;
}

TColor BGRAtoColor(const TbeBGRAbytearray& pixel) { return RGB(pixel[2], pixel[1], pixel[0]); }

TbeBGRAbytearray InvertedBGRA(const TbeBGRAbytearray& pixel) {
  // The fourth byte is inverted as well, so 255 there becomes 0.
  return {uint8_t(255 - pixel[0]), uint8_t(255 - pixel[1]), uint8_t(255 - pixel[2]), uint8_t(255 - pixel[3])};
}

TbeBGRAbytearray AmplifyBGRA(const TbeBGRAbytearray& pixel) {
  TbeBGRAbytearray r = pixel;
  // Channels equal to the maximum are raised and the others lowered: (60, 200, 90) becomes (40,
  // 255, 60). In a grey pixel all three tie and are raised together. The fourth byte stays as it
  // was.
  const uint8_t mx = std::max({pixel[0], pixel[1], pixel[2]});
  for (size_t c = 0; c < 3; ++c)
    r[c] = pixel[c] == mx ? uint8_t(std::min(255, Round(pixel[c] * 1.55))) : uint8_t(Round(pixel[c] / 1.5));
  return r;
}
