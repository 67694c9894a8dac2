// Colour casts by tone band: the estimate of the colours that shadows, midtones and highlights drift
// to, the per-band channel correction (ID 5) and AutoColor (ID 6), which feeds one into the other.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ImageProcessing_Addon/beengine.h"
#include "imaging/bitmaps/iebitmap.h"

namespace {

// The difference of each channel to the other two, halved (blue, green, red).
inline void CastDiffs(int32_t b, int32_t g, int32_t r, int32_t (&d)[3]) {
  // Twice the channel minus the other two, halved towards zero, so a positive value means the
  // channel stands above the pixel's grey. For b=100, g=90, r=80 the results are 15, 0 and -15.
  d[0] = ((b - g) + (b - r)) / 2;
  d[1] = ((g - b) + (g - r)) / 2;
  d[2] = ((r - b) + (r - g)) / 2;
}

}  // namespace

// Walks the rectangle once and lets near-neutral pixels pull a reference colour per tone band
// towards themselves; strongly coloured pixels are left out. A bitmap that fails the format or
// size test returns before the casts are written, so callers must initialise them.
void TBE::GetAutoColorCasts_SMH(int32_t GuessAmount, TbeBGRAbytearray& Cast_Sh, TbeBGRAbytearray& Cast_Mid,
                                TbeBGRAbytearray& Cast_Hi, TIEBitmap* bitmap, const TRect& editrect) {
  constexpr int32_t HiThreshold = 200, LoThreshold = 80, RefCast = 36;
  TbeHistogram hist;
  hist.GetHistogramAndDatafromBMP(bitmap, editrect, false, true);
  int32_t Min[3], Max[3], Avg[3];
  for (int c = 0; c < 3; ++c) {
    Min[c] = hist.BGRAGrayMinEntry()[c];
    Max[c] = hist.BGRAGrayMaxEntry()[c];
    Avg[c] = hist.BGRAGrayAverage()[c];
  }
  int32_t d[3];
  CastDiffs(Avg[0], Avg[1], Avg[2], d);
  // Scales the tolerance by how far the average colour is from grey, full at a difference of 36. A
  // grey average gives 0, so T below is 0 and no pixel is counted.
  const float s = std::min(1.0f, float(std::max({d[0], d[1], d[2]})) / float(RefCast));
  float lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    lo[c] = std::min(1.0f, float(Min[c]) / 255.0f);
    hi[c] = std::min(1.0f, float(255 - Max[c]) / 255.0f);
  }
  int32_t HiCol[3] = {227, 227, 227}, MidCol[3] = {128, 128, 128}, LoCol[3] = {40, 40, 40};
  int32_t cntHi[3] = {}, cntMid[3] = {}, cntLo[3] = {};
  if (!bitmap || (bitmap->PixelFormat() != ie24RGB && bitmap->PixelFormat() != ie32RGB) || bitmap->Width() <= 0 ||
      bitmap->Height() <= 0)
    return;
  const TRect r = ClipRect(editrect, bitmap->Width(), bitmap->Height());
  const int32_t bpp = bitmap->PixelFormat() == ie24RGB ? 3 : 4;
  for (int32_t y = r.Top; y <= r.Bottom; ++y) {
    const uint8_t* p = static_cast<const uint8_t*>(bitmap->GetScanLine(y)) + int64_t(std::max(r.Left, 0)) * bpp;
    for (int32_t x = r.Left; x <= r.Right; ++x, p += bpp) {
      const int32_t lum = (p[0] + p[1] + p[2]) / 3;
      CastDiffs(p[0], p[1], p[2], d);
      // The dominant channel; on a tie the lower index wins, so blue comes before green and green
      // before red.
      const int k = (d[0] >= d[1] && d[0] >= d[2]) ? 0 : (d[1] >= d[0] && d[1] >= d[2]) ? 1 : 2;
      // Also skips tiny differences that the halving truncates: b=g=101, r=100 gives 0 for blue
      // and green.
      if (d[k] <= 0) continue;
      float T;
      // The tolerance grows towards the extremes. With s=1 it runs from about 36 to 72 in
      // highlights and from about 7.2 to 14.4 in shadows, while midtones are strictest at 128 with
      // 5.4.
      if (lum > HiThreshold) {
        const float f = float(lum - HiThreshold) / 55.0f;
        T = float(RefCast) * s * (1 + f);
      } else if (lum < LoThreshold) {
        const float f = float(LoThreshold - lum) / 80.0f;
        T = float(RefCast) * 0.2f * s * (1 + f);
      } else {
        const float f = 2.0f * float(std::abs(lum - 128)) / 128.0f;
        T = float(RefCast) * 0.15f * s * (1 + f);
      }
      T = float(GuessAmount) * T / 100.0f;
      if (float(d[k]) >= T) continue;  // a real colour, not a cast
      // Lies between 0 and 1, because d[k] is positive and below T here; the nearer to grey, the
      // heavier the pixel.
      const float w = 1 - float(d[k]) / T;
      int32_t* col;
      if (lum > HiThreshold) {
        ++cntHi[k];
        col = HiCol;
      } else if (lum < LoThreshold) {
        ++cntLo[k];
        col = LoCol;
      } else {
        ++cntMid[k];
        col = MidCol;
      }
      // A running blend rounded at each step, so the result depends on scan order and later pixels
      // count more. All three channels move, while k only picks the counter. With w=0.5, a stored
      // 128 and a pixel byte of 100 give 114.
      for (int c = 0; c < 3; ++c) col[c] = Round(double((1 - w) * float(col[c]) + w * float(p[c])));
    }
  }
  const int32_t mLo = std::max({0, LoCol[0], LoCol[1], LoCol[2]});
  const int32_t mHi = std::max({0, HiCol[0], HiCol[1], HiCol[2]});
  for (int c = 0; c < 3; ++c) {
    // The extra 1 keeps the division valid when no pixel was counted.
    const float tot = float(cntLo[c] + cntHi[c] + cntMid[c] + 1);
    // Lifts a shadow channel by at most a fifth, more when its minimum is high and it was seldom
    // dominant; the next line lowers highlights in the same way.
    LoCol[c] = Round(double((1 + (1 - float(cntLo[c]) / tot) * lo[c] / 5) * float(LoCol[c])));
    HiCol[c] = Round(double((1 - (1 - float(cntHi[c]) / tot) * hi[c] / 5) * float(HiCol[c])));
  }
  // Scaling by old maximum over new maximum keeps the channel ratios but undoes the overall shift.
  // The added 1 prevents division by zero and darkens slightly: an untouched 40 becomes 40/41*40,
  // rounded to 39.
  const int32_t nLo = std::max({0, LoCol[0], LoCol[1], LoCol[2]}) + 1;
  const int32_t nHi = std::max({0, HiCol[0], HiCol[1], HiCol[2]}) + 1;
  for (int c = 0; c < 3; ++c) {
    Cast_Sh[size_t(c)] = uint8_t(std::clamp(Round(double(mLo) / nLo * LoCol[c]), 0, 255));
    Cast_Mid[size_t(c)] = uint8_t(std::clamp(MidCol[c], 0, 255));
    Cast_Hi[size_t(c)] = uint8_t(std::clamp(Round(double(mHi) / nHi * HiCol[c]), 0, 255));
  }
}

void TBE::AutoColor(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress, int32_t S) {
  // The estimate may leave the casts unwritten (a picture it does not read): they then stay 0.
  TbeBGRAbytearray sh{}, mid{}, hi{};
  // S widens the tolerance: 0 gives 80 percent, 10 gives 100 percent.
  GetAutoColorCasts_SMH(2 * S + 80, sh, mid, hi, bitmap, EditRect);
  const int32_t mSh = (sh[0] + sh[1] + sh[2]) / 3, mMid = (mid[0] + mid[1] + mid[2]) / 3,
                mHi = (hi[0] + hi[1] + hi[2]) / 3;
  int32_t SH[3], MID[3], HI[3], ALL[3] = {0, 0, 0};
  for (size_t c = 0; c < 3; ++c) {
    // Pushes each channel towards its band's mean. Shadow casts 46, 40, 34 have mean 40, so S=5
    // gives -30, 0 and 30. Only shadows and highlights are multiplied by S.
    SH[c] = (mSh - sh[c]) * S;
    MID[c] = mMid - mid[c];
    HI[c] = (mHi - hi[c]) * S;
  }
  ColorBands(bitmap, EditRect, FilterProgress, SH, MID, HI, ALL, false);
}

void TBE::ColorBands(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                     const int32_t (&SH)[3], const int32_t (&MID)[3], const int32_t (&HI)[3], const int32_t (&ALL)[3],
                     bool Uniform) {
  if (!bitmap) return;
  bool active[3];
  for (int c = 0; c < 3; ++c) active[c] = SH[c] || MID[c] || HI[c] || ALL[c];
  if (!active[0] && !active[1] && !active[2]) {
    DoFilterProgress(this, 100, FilterProgress);
    return;
  }
  // Rows of inactive channels stay uninitialised, so each lookup must first test active.
  uint8_t table[3][256];
  for (int c = 0; c < 3; ++c) {
    if (!active[c]) continue;
    const float sh = float(SH[c]), md = float(MID[c]), hi = float(HI[c]), all = float(ALL[c]);
    for (int i = 0; i < 256; ++i) {
      float v = float(i);
      // A parabola that leaves 0 and 255 fixed and peaks mid-scale: md=40 adds about 20 at level
      // 128. The later steps work on this result, so their order matters.
      if (std::fabs(md) >= 0.01f) v = v + 2 * md * v * (255 - v) / 65025;
      // Mixes in curve 0 for a positive amount or curve 2 for a negative one, with weight
      // |sh|/255; 51 mixes in a fifth. Highlights do the same with curves 1 and 3.
      if (std::fabs(sh) >= 0.01f)
        v = sh > 0 ? ((255 - sh) * v + sh * BECurveValue(0, v)) / 255 : ((255 + sh) * v - sh * BECurveValue(2, v)) / 255;
      if (std::fabs(hi) >= 0.01f)
        v = hi > 0 ? ((255 - hi) * v + hi * BECurveValue(1, v)) / 255 : ((255 + hi) * v - hi * BECurveValue(3, v)) / 255;
      if (std::fabs(all) >= 0.01f) v = v + all;
      table[c][i] = uint8_t(std::clamp(Round(double(v)), 0, 255));
    }
  }
  if ((bitmap->PixelFormat() != ie24RGB && bitmap->PixelFormat() != ie32RGB) || bitmap->Width() <= 0 ||
      bitmap->Height() <= 0)
    return;
  const TRect r = ClipRect(EditRect, bitmap->Width(), bitmap->Height());
  const int32_t bpp = bitmap->PixelFormat() == ie24RGB ? 3 : 4;
  for (int32_t y = r.Top; y <= r.Bottom; ++y) {
    if ((y - r.Top) % 100 == 0 && OnProgress)
      DoFilterProgress(this, Trunc(100.0 * (y - r.Top) / std::max(r.Bottom - r.Top, 1)), FilterProgress);
    uint8_t* p = static_cast<uint8_t*>(bitmap->GetScanLine(y)) + int64_t(r.Left) * bpp;
    for (int32_t x = r.Left; x <= r.Right; ++x, p += bpp) {
      int32_t out[3], q[3] = {0, 0, 0};
      for (int c = 0; c < 3; ++c) {
        out[c] = p[c];
        if (!active[c]) continue;
        out[c] = table[c][p[c]];
        if (Uniform) {
          // Applies half the change and hands a quarter of that half, with opposite sign, to each
          // other channel. A byte of 100 with table value 140 becomes 120, and the other two lose
          // 5 each.
          out[c] = (p[c] + out[c]) / 2;
          q[c] = (p[c] - out[c]) / 4;
        }
      }
      // Runs after all three q values are known, so no channel's share is computed from an already
      // adjusted neighbour. Inactive channels receive shares too.
      if (Uniform) {
        out[1] += q[0], out[2] += q[0];
        out[0] += q[1], out[2] += q[1];
        out[0] += q[2], out[1] += q[2];
      }
      // The shares can push a value outside the byte range. Only three bytes are written, so a
      // fourth byte keeps its value.
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(out[c], 0, 255));
    }
  }
  bitmap->Changed();
  DoFilterProgress(this, 100, FilterProgress);
}
