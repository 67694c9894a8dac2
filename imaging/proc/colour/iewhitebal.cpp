// White balance, gain and offset, histogram matching, magic-wand recolouring and colourising.
#include "imaging/proc/colour/iewhitebal.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/proc/analysis/iewand.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/core/SysUtils.h"

namespace {
using ietone::IsEmptyPicture;

// Progress of the buffer rule Trunc(y x (100 / H)), after each row.
void RowProgress(const TIEProgressEvent& ev, TObject* Sender, int32_t y, int32_t H) {
  // y is the row just finished, counted from 0, so four rows report 0, 25, 50 and 75, and 100 is
  // not reached here.
  if (ev) ev(Sender, Trunc(y * (100.0 / H)));
}

}  // namespace

void IEApplyCoefficients(TIEBitmap* bitmap, const TIECoefficients& coeff, const TIEProgressEvent& fOnProgress,
                         TObject* Sender) {
  if (IsEmptyPicture(bitmap) || bitmap->PixelFormat() != ie24RGB) return;
  // Each result depends only on the channel and the 8-bit value, so 768 table entries replace a
  // floating-point product per sample. With a factor of 1.5 the value 100 becomes 150, while 200
  // would give 300 and is held at 255.
  uint8_t lut[3][256];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) lut[c][i] = IEClampTruncByte(i * coeff[c]);
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* p = static_cast<uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < W; ++x, p += 3) {
      p[0] = lut[0][p[0]];
      p[1] = lut[1][p[1]];
      p[2] = lut[2][p[2]];
    }
    RowProgress(fOnProgress, Sender, y, H);
  }
}

void IEGetMinMax(TIEBitmap* bitmap, TIEChannelLimits& min, TIEChannelLimits& max) {
  // The limits start at the opposite ends of the 16-bit range, so the first sample read replaces
  // them whatever its value. They are set before the early returns, so the caller gets defined
  // numbers even when no pixel is read.
  min = {65535, 65535, 65535};
  max = {0, 0, 0};
  if (IsEmptyPicture(bitmap)) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie24RGB && pf != ie48RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  for (int32_t y = 0; y < H; ++y) {
    const void* row = bitmap->GetScanLine(y);
    for (int32_t x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        const int32_t v = pf == ie24RGB ? static_cast<const uint8_t*>(row)[size_t(x) * 3 + c]
                                        : static_cast<const uint16_t*>(row)[size_t(x) * 3 + c];
        min[c] = std::min(min[c], v);
        max[c] = std::max(max[c], v);
      }
  }
}

// The brightest channel mean is the common target, so no factor falls below 1. Means of 100, 120
// and 150 give factors of 1.5, 1.25 and 1.
void IEWhiteBalance_grayworld(TIEBitmap* bitmap, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (IsEmptyPicture(bitmap) || bitmap->PixelFormat() != ie24RGB) return;
  std::array<double, 3> avg{};
  IEGetAverageValues(bitmap, avg);
  double maxval = 0;
  for (double a : avg)
    if (a > maxval) maxval = a;
  TIECoefficients coef;
  // A channel with mean 0 holds only zeros, so a factor of 1 loses nothing and avoids dividing by
  // zero. In a black picture all three factors are 1.
  for (int c = 0; c < 3; ++c) coef[c] = avg[c] == 0 ? 1.0 : maxval / avg[c];
  IEApplyCoefficients(bitmap, coef, fOnProgress, Sender);
}

bool ToRemove(double h) {
  return (h >= 0.01 && h <= 0.04) || (h >= 0.35 && h <= 0.5) || (h >= 0.57 && h <= 0.59);
}

void IEGetAverageWhites(TIEBitmap* bitmap, std::array<double, 3>& wavg) {
  // White is the answer for a picture without a usable pixel; IEWhiteBalance_2 turns it into
  // factors of 1, which change nothing.
  wavg = {255, 255, 255};
  if (IsEmptyPicture(bitmap) || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  double sum[3] = {0, 0, 0};
  int64_t count = 0;
  for (int32_t y = 0; y < H; ++y) {
    const TRGB* p = static_cast<const TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      double h, s, l;
      RGB2HSL(p[x], h, s, l);
      // The comparisons are negated so that a saturation or lightness that is not a number is
      // rejected too, instead of joining the sums. Exactly 0.3 or 0.7 is also rejected.
      if (ToRemove(h) || !(s < 0.3) || !(l > 0.7)) continue;
      sum[0] += p[x].b;
      sum[1] += p[x].g;
      sum[2] += p[x].r;
      ++count;
    }
  }
  // With no pixel counted the division is skipped and the preset 255 stands.
  if (count > 0)
    for (int c = 0; c < 3; ++c) wavg[c] = sum[c] / double(count);
}

// Each channel is scaled by 255 over its mean among the near-white pixels: a mean of 204 gives
// 1.25. The factors then apply to the whole picture, and values pushed past 255 are held there by
// IEApplyCoefficients.
void IEWhiteBalance_2(TIEBitmap* bitmap, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (IsEmptyPicture(bitmap) || bitmap->PixelFormat() != ie24RGB) return;
  std::array<double, 3> wavg{};
  IEGetAverageWhites(bitmap, wavg);
  TIECoefficients coef;
  // A counted pixel is light, so no mean can be 0; the guard keeps a factor finite all the same.
  for (int c = 0; c < 3; ++c) coef[c] = wavg[c] > 0 ? 255.0 / wavg[c] : 1.0;
  IEApplyCoefficients(bitmap, coef, fOnProgress, Sender);
}

void IEWhiteBalance_3(TIEBitmap* bitmap, int32_t white_x, int32_t white_y, const TIEProgressEvent& fOnProgress,
                      TObject* Sender) {
  if (IsEmptyPicture(bitmap) || bitmap->PixelFormat() != ie24RGB) return;
  // This test must come before the reference pixel is read below.
  if (white_x < 0 || white_y < 0 || white_x >= bitmap->Width() || white_y >= bitmap->Height()) return;
  TIEChannelLimits mn, mx;
  IEGetMinMax(bitmap, mn, mx);
  const TRGB v = bitmap->GetPixels_ie24RGB(white_x, white_y);
  // Blue, green, red, to match the memory order of the limits from IEGetMinMax and of the
  // coefficients.
  const int32_t vc[3] = {v.b, v.g, v.r};
  TIECoefficients coef;
  // If the reference pixel has blue 200 and the largest blue in the picture is 250, the blue
  // factor is 1.25. A reference value of 0 is divided as 1, which keeps the factor finite.
  for (int c = 0; c < 3; ++c) coef[c] = double(mx[c]) / std::max(1, vc[c]);
  IEApplyCoefficients(bitmap, coef, fOnProgress, Sender);
}

void IEAdjustGainOffset(TIEBitmap* bitmap, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (IsEmptyPicture(bitmap)) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie24RGB && pf != ie48RGB) return;
  TIEChannelLimits mn, mx;
  IEGetMinMax(bitmap, mn, mx);
  const double maxv = pf == ie24RGB ? 255.0 : 65535.0;
  double scale[3];
  bool keep[3];
  for (int c = 0; c < 3; ++c) {
    keep[c] = mx[c] <= mn[c];  // a flat channel would divide by zero: it keeps its values
    // For 8-bit limits of 50 and 200 the scale is 255 / 150 = 1.7, so a sample of 125 becomes 75 x
    // 1.7 = 127.5 and is stored as 127. The limits come from this same picture, so the difference
    // from the minimum is never negative.
    scale[c] = keep[c] ? 1.0 : maxv / (mx[c] - mn[c]);
  }
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  for (int32_t y = 0; y < H; ++y) {
    void* row = bitmap->GetScanLine(y);
    for (int32_t x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        if (keep[c]) continue;
        const size_t i = size_t(x) * 3 + c;
        if (pf == ie24RGB) {
          uint8_t& v = static_cast<uint8_t*>(row)[i];
          v = static_cast<uint8_t>(Trunc((v - mn[c]) * scale[c]));
        } else {
          uint16_t& v = static_cast<uint16_t*>(row)[i];
          v = static_cast<uint16_t>(Trunc((v - mn[c]) * scale[c]));
        }
      }
    RowProgress(fOnProgress, Sender, y, H);
  }
}

// Works in two passes over the channel. The first spreads its levels by its own cumulative
// histogram; the second sends each spread level to the level where the desired cumulative
// histogram comes closest to it.
void IEHistogramSpecification(TIEBitmap* image, int32_t channel, const int32_t* desiredHistogram,
                              int32_t desiredHistPixelsCount) {
  if (IsEmptyPicture(image) || !desiredHistogram || channel < 0 || channel > 2 || desiredHistPixelsCount <= 0) return;
  const TIEPixelFormat pf = image->PixelFormat();
  if (pf != ie24RGB && pf != ie48RGB) return;
  const int32_t W = image->Width(), H = image->Height();
  // Word order of ie48RGB is red, green, blue: channel 0 (blue) is word 2.
  const size_t off = pf == ie24RGB ? size_t(channel) : size_t(2 - channel);
  // Hands each sample of the chosen channel to f by reference, so one walk serves both the
  // counting and the two rewriting passes.
  auto forEach = [&](auto&& f) {
    for (int32_t y = 0; y < H; ++y) {
      void* row = image->GetScanLine(y);
      for (int32_t x = 0; x < W; ++x) {
        const size_t i = size_t(x) * 3 + off;
        if (pf == ie24RGB)
          f(static_cast<uint8_t*>(row)[i]);
        else
          f(static_cast<uint16_t*>(row)[i]);
      }
    }
  };
  auto bin = [&](auto v) { return pf == ie24RGB ? int32_t(v) : int32_t(v) >> 8; };
  // Multiplying by 257 spreads 0..255 over the full word range, 255 becoming 65535. It also
  // survives the trip back through bin: 128 is written as 32896, and 32896 >> 8 is 128 again, so
  // the second pass finds the level the first one wrote.
  auto put = [&](auto& v, int32_t level) {
    using T = std::remove_reference_t<decltype(v)>;
    v = static_cast<T>(pf == ie24RGB ? level : level * 257);
  };
  std::vector<int64_t> hist(256, 0);
  forEach([&](auto& v) { ++hist[bin(v)]; });
  std::vector<double> map(256);
  // The pixel count is formed in double because W x H may exceed 32 bits. With 100 pixels the
  // factor is 2.55, so a level with 50 pixels at or below it maps to 127.5, stored as 127.
  const double k = 255.0 / (double(W) * double(H));
  int64_t acc = 0;
  for (int i = 0; i < 256; ++i) {
    acc += hist[i];
    map[i] = double(acc) * k;
  }
  // This pass has to finish before map is filled again below with the desired distribution.
  forEach([&](auto& v) { put(v, std::clamp(Trunc(map[bin(v)]), 0, 255)); });
  // The desired histogram is scaled by its own sample count, so it may describe a picture of
  // another size than this one.
  const double kt = 255.0 / desiredHistPixelsCount;
  double dacc = 0;
  for (int i = 0; i < 256; ++i) {
    dacc += desiredHistogram[i];
    map[i] = dacc * kt;
  }
  // Inverts the desired curve by searching for the nearest entry; on a tie the strict comparison
  // keeps the lowest level. If all desired samples sit at level 100, the curve is 0 below it and
  // 255 from it on, so a spread level of 50 goes to 0 and one of 200 goes to 100.
  int32_t inv[256];
  for (int i = 0; i < 256; ++i) {
    int32_t best = 0;
    double bestd = std::fabs(i - map[0]);
    for (int j = 1; j < 256; ++j) {
      const double d = std::fabs(i - map[j]);
      if (d < bestd) {
        bestd = d;
        best = j;
      }
    }
    inv[i] = best;
  }
  forEach([&](auto& v) { put(v, inv[bin(v)]); });
  image->Changed();
}

// Only the template's format is tested here. The target may be ie24RGB or ie48RGB, and
// IEHistogramSpecification leaves other formats alone.
void IEAdjustColors(TIEBitmap* templateimage, TIEBitmap* targetimage) {
  if (IsEmptyPicture(templateimage) || IsEmptyPicture(targetimage) || templateimage->PixelFormat() != ie24RGB) return;
  const int32_t W = templateimage->Width(), H = templateimage->Height();
  const int64_t n = int64_t(W) * H;
  // The desired count is an Integer: a template beyond it cannot be described and is refused.
  if (n > INT32_MAX) return;
  std::vector<int32_t> hist[3] = {std::vector<int32_t>(256, 0), std::vector<int32_t>(256, 0),
                                  std::vector<int32_t>(256, 0)};
  for (int32_t y = 0; y < H; ++y) {
    const TRGB* p = static_cast<const TRGB*>(templateimage->GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      // No bin can exceed n, which was limited to INT32_MAX above, so the 32-bit counters cannot
      // overflow.
      ++hist[0][p[x].b];
      ++hist[1][p[x].g];
      ++hist[2][p[x].r];
    }
  }
  for (int c = 0; c < 3; ++c) IEHistogramSpecification(targetimage, c, hist[c].data(), int32_t(n));
}

namespace {

// Runs Paint(x, y) over every pixel that the magic wand marks around (x, y).
template <typename Paint>
void OverWandArea(TIEBitmap* Bitmap, int32_t x, int32_t y, int32_t tolerance, const TIEProgressEvent& fOnProgress,
                  TObject* Sender, Paint&& paint) {
  TIEMask pixmap;
  pixmap.AllocateBits(Bitmap->Width(), Bitmap->Height(), 8);
  // The whole area is marked in a separate mask before the first paint call, so painting cannot
  // influence which pixels belong to it.
  _MakeMagicWandPointsEx(Bitmap, x, y, false, tolerance, &pixmap, 255);
  if (pixmap.IsEmpty()) return;
  // The mask's bounds are inclusive, hence the + 1 here and the <= in both loops. Pixels inside
  // the box but outside the area are 0 in the mask and skipped.
  const int32_t rows = pixmap.fY2 - pixmap.fY1 + 1;
  for (int32_t r = pixmap.fY1; r <= pixmap.fY2; ++r) {
    for (int32_t c = pixmap.fX1; c <= pixmap.fX2; ++c)
      if (pixmap.GetPixel(c, r) != 0) paint(c, r);
    // Progress counts rows of the marked box, not of the picture: a box of five rows reports 0,
    // 20, 40, 60 and 80.
    if (fOnProgress) fOnProgress(Sender, Trunc((r - pixmap.fY1) * (100.0 / rows)));
  }
}

}  // namespace

void IECastColor(TIEBitmap* Bitmap, int32_t x, int32_t y, TRGB newColor, int32_t tolerance,
                 const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (IsEmptyPicture(Bitmap) || Bitmap->PixelFormat() != ie24RGB) return;
  OverWandArea(Bitmap, x, y, tolerance, fOnProgress, Sender, [&](int32_t c, int32_t r) {
    static_cast<TRGB*>(Bitmap->GetScanLine(r))[c] = newColor;
  });
}

void IECastAlpha(TIEBitmap* Bitmap, int32_t x, int32_t y, int32_t newAlpha, int32_t tolerance,
                 const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (IsEmptyPicture(Bitmap) || Bitmap->PixelFormat() != ie24RGB) return;
  TIEBitmap* alpha = nullptr;
  // Only the low 8 bits are kept, so 255 stays 255 but 256 becomes 0.
  const uint8_t a = static_cast<uint8_t>(newAlpha);
  OverWandArea(Bitmap, x, y, tolerance, fOnProgress, Sender, [&](int32_t c, int32_t r) {
    // The alpha channel is asked for at the first marked pixel, so a wand that marks nothing does
    // not give the picture one.
    if (!alpha) alpha = Bitmap->AlphaChannel();
    static_cast<uint8_t*>(alpha->GetScanLine(r))[c] = a;
  });
  // Done once, after the last write; a null pointer here means that no pixel was painted.
  if (alpha) alpha->SyncFull();
}

void IEColorize(TIEBitmap* bitmap, int32_t hue, int32_t saturation, double luminosity,
                const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (IsEmptyPicture(bitmap)) return;
  const auto& s = IEGlobalSettings();
  // The weights are read once before the loops, so the whole picture is tinted with the same set.
  const int32_t cR = s.RedToGrayCoef, cG = s.GreenToGrayCoef, cB = s.BlueToGrayCoef;
  auto tint = [&](TRGB& c) {
    // The weighted sum is divided by 256, so weights that add up to 256 keep a grey pixel at its
    // own level.
    const int32_t g = (c.r * cR + c.g * cG + c.b * cB) >> 8;
    // Hue and saturation are the same for the whole picture and only the value follows the pixel:
    // grey 200 with luminosity 0.5 passes 100.
    HSV2RGB(c, hue, saturation, Trunc(luminosity * g));
  };
  // For a palette picture only the colour table is rewritten. The pixel indices stay as they are,
  // and no progress is raised on this path.
  if (bitmap->PixelFormat() == ie8p) {
    const int32_t n = std::min(256, bitmap->PaletteLen());
    for (int32_t i = 0; i < n; ++i) {
      TRGB c = bitmap->Palette(i);
      tint(c);
      bitmap->SetPalette(i, c);
    }
    return;
  }
  if (bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) tint(p[x]);
    RowProgress(fOnProgress, Sender, y, H);
  }
}
