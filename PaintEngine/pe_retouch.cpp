/*
 * Computes new pixel values for the retouch kinds and shifts pixels for the deformation brushes.
 * Tone and colour kinds are functions of a single pixel, picked through GetRetouchFunction; blur
 * and sharpen take a kernel from getConvCoeffs, which _averagepixel applies to the neighbourhood.
 * Deformation handles a whole dab: for a target pixel it works out a source position, reads the
 * colour there from pBuf and writes it to pDest. CurrentStep in the warp parameters carries the
 * growing strength from one dab to the next.
 */
#include "PaintEngine/pe_retouch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "PaintEngine/pe_bitmapeditor.h"
#include "PaintEngine/pe_dab.h"
#include "imaging/bitmaps/iemask.h"
#include "platform/core/SysUtils.h"

tconvCoeffs getConvCoeffs(TpeRetouchKind Kind) {
  tconvCoeffs k;
  if (Kind == rk_blur) {
    // The entries add up to the divisor, 84 here and 16 for sharpening, so flat areas keep their
    // value. Sharpening a pixel of 110 among neighbours of 100 gives (3080 - 1200) / 16 = 117.
    k.convmatrix = {1, 2, 4, 2, 1, 2, 4, 6, 4, 2, 4, 6, 8, 6, 4, 2, 4, 6, 4, 2, 1, 2, 4, 2, 1};
    k.convdiv = 84;
    k.convradius = 2;
  } else if (Kind == rk_Sharpen) {
    k.convmatrix = {-1, -2, -1, -2, 28, -2, -1, -2, -1};
    k.convdiv = 16;
    k.convradius = 1;
  }
  return k;
}

TPeRetouchFunction GetRetouchFunction(TpeRetouchKind Kind) {
  switch (Kind) {
    case rk_dodge: return RetouchDodge;
    case rk_burn: return RetouchBurn;
    case rk_Lighten: return RetouchLighten;
    case rk_Darken: return RetouchDarken;
    case rk_Saturate: return RetouchSaturate;
    case rk_Desaturate: return RetouchDesaturate;
    default: return nullptr;
  }
}

namespace {

int32_t ChannelMean(const TbeBGRAbytearray& p, int32_t ReadBy) {
  int32_t s = 0;
  for (int32_t c = 0; c <= ReadBy; ++c) s += p[size_t(c)];
  return s / (ReadBy + 1);
}

uint8_t Clamp255(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

// Luminance scaled from L to L2, the colour kept.
TbeBGRAbytearray ScaleLum(const TbeBGRAbytearray& p, int32_t L, int32_t L2) {
  TbeBGRAbytearray r = p;
  int32_t r2, g2, b2;
  LumRGBToLumRGB(p[2], p[1], p[0], L, L2, r2, g2, b2);
  r[0] = uint8_t(b2);
  r[1] = uint8_t(g2);
  r[2] = uint8_t(r2);
  return r;
}

}  // namespace

// Pushes the channels away from their mean by Amount / 255 of the distance. For 200, 100, 60 the
// mean is 120 and Amount 51 gives 216, 96, 48; RetouchDesaturate turns the same input into 184,
// 104, 72.
TbeBGRAbytearray RetouchSaturate(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount) {
  TbeBGRAbytearray r = p;
  const int32_t m = ChannelMean(p, ReadBy);
  for (int32_t c = 0; c <= ReadBy; ++c)
    r[size_t(c)] = Clamp255(p[size_t(c)] + Round(double(Amount) * (p[size_t(c)] - m) / 255));
  return r;
}

TbeBGRAbytearray RetouchDesaturate(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount) {
  TbeBGRAbytearray r = p;
  const int32_t m = ChannelMean(p, ReadBy);
  for (int32_t c = 0; c <= ReadBy; ++c)
    r[size_t(c)] = Clamp255(p[size_t(c)] - Round(double(p[size_t(c)] - m) * Amount / 255));
  return r;
}

TbeBGRAbytearray RetouchLighten(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount) {
  TbeBGRAbytearray r = p;
  for (int32_t c = 0; c <= ReadBy; ++c) r[size_t(c)] = Clamp255(Round(BE_Brightness(Amount, p[size_t(c)], 1)));
  return r;
}

TbeBGRAbytearray RetouchDarken(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount) {
  TbeBGRAbytearray r = p;
  for (int32_t c = 0; c <= ReadBy; ++c) r[size_t(c)] = Clamp255(Round(BE_Brightness(-double(Amount), p[size_t(c)], 1)));
  return r;
}

// Adds a share of the luminance itself, so black stays black: L = 100 with Amount 51 becomes 120.
// Bytes 0 to 2 are used whatever ReadBy is.
TbeBGRAbytearray RetouchDodge(const TbeBGRAbytearray& p, int32_t, int32_t Amount) {
  int32_t L;
  RGBtoLum(p[2], p[1], p[0], L);
  const int32_t L2 = int32_t(std::clamp<int64_t>(int64_t(Amount) * L / 255 + L, 0, 255));
  return ScaleLum(p, L, L2);
}

// Takes away a share of the distance to white, so white stays white: L = 100 with Amount 51 loses
// 31 and becomes 69.
TbeBGRAbytearray RetouchBurn(const TbeBGRAbytearray& p, int32_t, int32_t Amount) {
  int32_t L;
  RGBtoLum(p[2], p[1], p[0], L);
  const int32_t L2 = int32_t(std::clamp<int64_t>(L - int64_t(Amount) * (255 - L) / 255, 0, 255));
  return ScaleLum(p, L, L2);
}

double BE_Brightness(double a, double v, int32_t mode) {
  if (std::fabs(a) < 0.01) return v;
  // With a = 51 and v = 100 modes 0 to 3 give 131, 124.3, 120 and 151. Mode 1 leaves 0 and 255 in
  // place. Results can fall outside 0..255, so callers have to clamp.
  switch (mode) {
    case 0: return v + a * (255 - v) / 255;
    case 1: return (2 * a * v * (255 - v) / 255 + 255 * v) / 255;
    case 2: return v + a * v / 255;
    default: return v + a;
  }
}

TbeBGRAbytearray _averagepixel(uint8_t* const* Rows, int32_t x, int32_t y, int32_t Width, int32_t Height,
                               int32_t ShiftBy, int32_t ReadBy, const tconvCoeffs& k) {
  TbeBGRAbytearray out{};
  const uint8_t* centre = Rows[y] + int64_t(x) * ShiftBy;
  for (int32_t c = 0; c < 4; ++c) out[size_t(c)] = c < ShiftBy ? centre[c] : 0;
  // out already holds the centre pixel, so an empty kernel returns it unchanged, and channels
  // above ReadBy keep it after a convolution.
  if (k.convmatrix.empty() || k.convdiv == 0) return out;
  const int32_t r = k.convradius;
  std::array<int64_t, 4> sum{};
  for (int32_t dy = -r; dy <= r; ++dy) {
    const int32_t yy = y + dy;
    for (int32_t dx = -r; dx <= r; ++dx) {
      const int32_t xx = x + dx;
      const uint8_t* p = (xx < 0 || yy < 0 || xx >= Width || yy >= Height) ? centre : Rows[yy] + int64_t(xx) * ShiftBy;
      const int32_t kv = k.At(r + dy, r + dx);
      for (int32_t c = 0; c <= ReadBy; ++c) sum[size_t(c)] += int64_t(kv) * p[c];
    }
  }
  for (int32_t c = 0; c <= ReadBy; ++c) out[size_t(c)] = Clamp255(sum[size_t(c)] / k.convdiv);
  return out;
}

// ---- deformation --------------------------------------------------------------------------------------

namespace {

// Bilinear value of one byte plane at (sx, sy), ix = trunc(sx), iy = trunc(sy) inside the plane.
inline uint8_t Bilinear(uint8_t* const* rows, int32_t ix, int32_t iy, int32_t stride, int32_t ch, double fx, double fy) {
  const uint8_t* r0 = rows[iy] + int64_t(ix) * stride + ch;
  const uint8_t* r1 = rows[iy + 1] + int64_t(ix) * stride + ch;
  const double v = (1 - fx) * (1 - fy) * r0[0] + fx * (1 - fy) * r0[stride] + (1 - fx) * fy * r1[0] + fx * fy * r1[stride];
  return uint8_t(std::clamp(Round(v), 0, 255));
}

void DeformationDab(TPeDabContext& c) {
  using std::numbers::pi;
  const int32_t R = c.Brush.PaintRadius;
  const int32_t h = R / 2;
  const TpeDeformationKind kind = c.Warp->Kind();
  // The displacement formulas divide by the radius, and pinch by h: such a dab changes nothing.
  if (R <= 0 || (kind == dk_Pinch && h == 0)) return;
  if (c.pBuf.size() != c.pDest.size()) return;
  TPeDeformationParams& warp = *c.Warp;
  // The pause is skipped while CurrentStep is 0. The step then grows by Step x Opacity / 255 up to
  // 255, where k reaches the full Amount; Step 10 at Opacity 51 adds 2.
  if (warp.CurrentStep != 0) std::this_thread::sleep_for(std::chrono::milliseconds(warp.StepTime()));
  warp.CurrentStep = uint8_t(std::min(255, warp.CurrentStep + Round(warp.Step() * c.Opacity / 255.0)));
  const double k = double(warp.Amount()) * warp.CurrentStep / 255;
  const double cx = c.CurX, cy = c.CurY;
  const bool alpha = c.Paint->EnableEditAlphaChannel() && c.LayerhasAlpha && c.pDestAlpha.size() == c.pDest.size();
  const double q = h / 4.0;

  int32_t y1 = std::max(c.yret1, 0), y2 = std::min({c.yret2, c.BitmapH - 1, int32_t(c.pDest.size()) - 1});
  int32_t x1 = std::max(c.xret1, 0), x2 = std::min(c.xret2, c.BitmapW - 1);
  int32_t maskBpp = 0;
  if (c.HasSelection && c.SelMask) {
    y1 = std::max(y1, c.Ymask1);
    y2 = std::min({y2, c.Ymask2 - 1, c.SelMask->Height() - 1});
    x1 = std::max(x1, c.Xmask1);
    x2 = std::min({x2, c.Xmask2 - 1, c.SelMask->Width() - 1});
    // With 255, for a mask without bits, no row is fetched and the mask box alone limits the dab.
    maskBpp = c.SelMask->HasBits() ? c.SelMask->BitsPerPixel() : 255;
  }
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* mrow = (maskBpp == 1 || maskBpp == 8) ? c.SelMask->GetScanLine(y) : nullptr;
    for (int32_t x = x1; x <= x2; ++x) {
      if (mrow && (maskBpp == 1 ? (mrow[x >> 3] & iebitmask1[x & 7]) == 0 : mrow[x] == 0)) continue;
      const double ddx = x - cx, ddy = y - cy;
      const double d = std::sqrt(ddx * ddx + ddy * ddy);
      double sx = cx, sy = cy;
      if (kind == dk_WhirlCW || kind == dk_WhirlACW) {
        // The turn is strongest at the centre and zero at the rim; min keeps the box corners
        // beyond R still. g = 255 means three whole turns.
        const double g = k * (1 - std::pow(std::min(1.0, d / R), 0.1));
        const double phi = (kind == dk_WhirlCW ? -g : g) / 255 * 6 * pi;
        sx = std::cos(phi) * ddx - std::sin(phi) * ddy + cx;
        sy = std::cos(phi) * ddy + std::sin(phi) * ddx + cy;
      } else if (d > 0) {
        double g, t;
        if (kind == dk_Bulge) {
          // t is the distance to read from on the same ray. Bulge reads nearer the centre: R = 40,
          // k = 20, d = 20 gives g = 10, so the pixel from distance 10 appears at 20.
          g = k * std::max(0.0, h - std::fabs(h - d)) / R;
          t = std::max(0.0, d - g);
        } else {
          // Pinch reads further out, for distances between q and h: h = 40, q = 10, k = 20, d = 25
          // gives e = 15, g = 15 and t = 40.
          const double e = std::max(0.0, d - q);
          g = k * std::max(0.0, 1 - e / (h - q)) * e / (h / 2.0 - q);
          t = d + g;
        }
        // The angle is taken without its sign and the next two lines restore the quadrant; ddx = 0
        // is split off to avoid a division by zero.
        const double beta = (ddx != 0 && ddy != 0) ? std::fabs(std::atan(ddy / ddx)) : (ddx == 0 ? pi / 2 : 0.0);
        sx = cx + (ddx > 0 ? 1 : -1) * std::cos(beta) * t;
        sy = cy + (ddy > 0 ? 1 : -1) * std::sin(beta) * t;
      }
      if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
      const int32_t ix = Trunc(sx), iy = Trunc(sy);
      // Bilinear also reads the right and lower neighbours, so a source without them is skipped
      // and the target keeps its value. ix > 0 also rejects -0.5, which truncates to 0.
      if (!(ix > 0 && ix < c.BitmapW - 1 && iy > 0 && iy < c.BitmapH - 1)) continue;
      const double fx = sx - ix, fy = sy - iy;
      uint8_t* dst = c.pDest[size_t(y)] + int64_t(x) * c.ShiftBy;
      for (int32_t ch = 0; ch <= c.ReadBy; ++ch) dst[ch] = Bilinear(c.pBuf.data(), ix, iy, c.ShiftBy, ch, fx, fy);
      if (alpha) c.pDestAlpha[size_t(y)][x] = Bilinear(c.pDestAlpha.data(), ix, iy, 1, 0, fx, fy);
    }
  }
}

}  // namespace

void Paint_Deformation(TPeDabContext& c) {
  if (!c.Warp || !c.Paint) return;
  try {
    DeformationDab(c);
  } catch (...) {
    // An exception ends this dab but goes no further; pixels already written stay.
    if (c.OnDebugging) c.OnDebugging();
  }
}
