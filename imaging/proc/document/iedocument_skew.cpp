// Page analysis: density profiles, orientation, skew by a Hough vote or by trial rotations, and the
// size left once a turned picture loses its empty corners.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <numbers>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieworkbitmap.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/geometry/ierotate.h"
#include "imaging/util/iesettings.h"
#include "platform/core/SysUtils.h"

// VertHist gets one entry per row and HorizHist one per column, the right and bottom bounds being
// exclusive. Both are cleared first, so a null bitmap or an empty region leaves them empty. Set
// bits count 1 and 24-bit pixels count their grey level, so light areas score high; other formats
// leave all entries 0.
void _CalcDensityHistogram(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2,
                           const TIEProgressEvent& fOnProgress, TObject* Sender, std::vector<int32_t>& VertHist,
                           std::vector<int32_t>& HorizHist, int32_t norm_vert, int32_t norm_horiz) {
  VertHist.clear();
  HorizHist.clear();
  if (!bitmap) return;
  fSelx1 = std::max(fSelx1, 0);
  fSely1 = std::max(fSely1, 0);
  fSelx2 = std::min(fSelx2, bitmap->Width());
  fSely2 = std::min(fSely2, bitmap->Height());
  const int32_t cols = fSelx2 - fSelx1, rows = fSely2 - fSely1;
  if (cols <= 0 || rows <= 0) return;
  // At up to 255 a pixel, a 32-bit sum would overflow after about 8.4 million pixels.
  std::vector<int64_t> vert(static_cast<size_t>(rows), 0), horiz(static_cast<size_t>(cols), 0);
  const TIEPixelFormat pf = bitmap->PixelFormat();
  const auto& s = IEGlobalSettings();
  const int32_t rc = s.RedToGrayCoef, gc = s.GreenToGrayCoef, bc = s.BlueToGrayCoef;
  for (int32_t y = fSely1; y < fSely2; ++y) {
    int64_t& row = vert[static_cast<size_t>(y - fSely1)];
    if (pf == ie24RGB) {
      const TRGB* p = static_cast<const TRGB*>(bitmap->GetScanLine(y));
      for (int32_t x = fSelx1; x < fSelx2; ++x) {
        const int32_t g = (p[x].r * rc + p[x].g * gc + p[x].b * bc) / 100;
        row += g;
        horiz[static_cast<size_t>(x - fSelx1)] += g;
      }
    } else if (pf == ie1g) {
      // The leftmost pixel is the highest bit: x = 10 is read from byte 1 with mask 0x20.
      const uint8_t* p = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
      for (int32_t x = fSelx1; x < fSelx2; ++x)
        if (p[x >> 3] & (0x80 >> (x & 7))) {
          ++row;
          ++horiz[static_cast<size_t>(x - fSelx1)];
        }
    }
    if (fOnProgress) fOnProgress(Sender, Trunc((y - fSely1 + 1) * 100 / (rows - 0.5)));
  }
  auto normalise = [](const std::vector<int64_t>& in, std::vector<int32_t>& out, int32_t norm) {
    // The early return on an empty region guarantees at least one element, without which this
    // dereference would be invalid. The peak becomes norm and the rest is truncated: {2, 4, 3}
    // with 1000 gives {500, 1000, 750}. A peak of 0 skips the division.
    const int64_t mx = *std::max_element(in.begin(), in.end());
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i)
      out[i] = mx != 0 ? Trunc(static_cast<double>(in[i]) / static_cast<double>(mx) * norm)
                       : static_cast<int32_t>(in[i]);
  };
  normalise(vert, VertHist, norm_vert);
  normalise(horiz, HorizHist, norm_horiz);
}

// Scores how sharply the row sums change, as the sum of squared steps between neighbouring rows.
// Level text lines alternate strongly with the gaps: {0, 1000, 0} scores 2000000, while the
// blurred {400, 1000, 400} of a tilted page scores 720000. _IESkewDetectionFine looks for the
// angle with the highest score.
int32_t _IECalcVertOrientationFitness(TIEBitmap* bitmap) {
  if (!bitmap) return 0;
  std::vector<int32_t> vert, horiz;
  _CalcDensityHistogram(bitmap, 0, 0, bitmap->Width(), bitmap->Height(), {}, nullptr, vert, horiz, 1000, 1000);
  double rv = 0;
  for (size_t i = 0; i + 1 < vert.size(); ++i) {
    const double d = static_cast<double>(vert[i + 1]) - vert[i];
    rv += d * d;
  }
  return Trunc(rv);
}

// ---- Hough vote ------------------------------------------------------------------------------------------------------

namespace {

// A 17-bit fixed-point product to the nearest integer, halves away from zero.
inline int32_t FixRound(int64_t v) {
  // The magnitude is rounded and the sign put back, since shifting a negative value would round
  // towards minus infinity. 196608 is 1.5 and gives 2; -196608 gives -2.
  const int64_t m = v < 0 ? -v : v;
  const int64_t r = (m >> 17) + ((m & 0x1FFFF) >= 0x10000 ? 1 : 0);
  return static_cast<int32_t>(v < 0 ? -r : r);
}

}  // namespace

// Each black pixel votes, for each angle tried, for the line through it at that angle. A straight
// row of black pixels piles its votes into one cell, and the angle of the fullest cell is the
// skew. Only ie1g is accepted; other formats and arguments out of range return 0.
double _iehough(TIEBitmap* image, const TProgressRec& Progress, int32_t anglerange, double Precision) {
  if (!image || image->PixelFormat() != ie1g) return 0;
  const double p = Trunc(Precision * 10) / 10.0;
  if (!(p >= 0.1 && p <= 1) || anglerange < 0 || anglerange > 180) return 0;
  // k is the number of angle steps per degree. A Precision of 0.25 is first cut to 0.2 and gives
  // 5; 0.3 gives 3, so the real step is then a third of a degree.
  const int32_t k = Round(1 / p);
  // The degree-to-radian factor is kept as it is, a little below pi / 180, so that angles vote alike.
  const double step = (1.0 / k) * 0.017453292519444445;
  const int32_t rows = 180 * k;
  std::vector<int64_t> sinT(static_cast<size_t>(rows)), cosT(static_cast<size_t>(rows));
  for (int32_t i = 0; i < rows; ++i) {
    // The factor is 2 to the power 17 and must match the shift and masks in FixRound.
    sinT[static_cast<size_t>(i)] = Trunc64(std::sin(i * step) * 131072);
    cosT[static_cast<size_t>(i)] = Trunc64(std::cos(i * step) * 131072);
  }
  const int32_t W = image->Width(), H = image->Height();
  if (W <= 0 || H <= 0) return -90;
  // Distances are measured from the centre, so they are bounded by half the diagonal on either
  // side.
  const int32_t cx = W / 2, cy = H / 2;
  const int32_t rmax = Trunc(std::sqrt(static_cast<double>(W) * W + static_cast<double>(H) * H) / 2);
  // Each term of a distance is rounded on its own, so a distance can pass rmax by 2: two spare columns
  // on each side keep every vote inside its row (the answer only looks at rows).
  const int32_t spare = 2, cols = 2 * rmax + 1 + 2 * spare, zero = rmax + spare;
  // The range is the full span around 90 degrees. With anglerange 30 and k 5, tmax is 75 and mid
  // 450, so rows 375 to 523 are voted, which stand for -15 to 14.6 degrees.
  const int32_t tmax = anglerange * k / 2, mid = rows / 2;
  const int32_t a1 = mid - tmax, a2 = mid + tmax - 1;  // rows voted: a1 .. a2 - 1
  TIEWorkBitmap acc(cols, rows, 32);
  std::vector<int32_t*> accRow(static_cast<size_t>(rows));
  for (int32_t a = 0; a < rows; ++a) {
    // The pointers lead into acc and are valid only while it lives. They spare a row lookup for
    // each vote in the inner loop.
    accRow[static_cast<size_t>(a)] = acc.GetPInteger(a, 0);
    std::fill_n(accRow[static_cast<size_t>(a)], cols, 0);
  }
  const int32_t rowBytes = ((W + 31) / 32) * 4;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(image->GetScanLine(y));
    const int64_t dy = y - cy;
    for (int32_t byte = 0; byte < rowBytes && byte * 8 < W; ++byte) {
      // A byte of 255 is eight white pixels, none of which votes.
      if (row[byte] == 255) continue;
      for (int32_t bit = 0; bit < 8; ++bit) {
        const int32_t x = byte * 8 + bit;
        // Stops at the padding bits of the last byte: with W = 10 only two bits of byte 1 belong
        // to the picture.
        if (x >= W) break;
        if (row[byte] & (0x80 >> bit)) continue;
        const int64_t dx = x - cx;
        for (int32_t a = a1; a < a2; ++a) {
          // At 90 degrees the sine is 1 and the cosine about 0, so d is simply dy and a level line
          // of black pixels falls into a single cell.
          const int32_t d = FixRound(dy * sinT[static_cast<size_t>(a)]) + FixRound(dx * cosT[static_cast<size_t>(a)]);
          const int32_t c = zero + d;
          if (c >= 0 && c < cols) ++accRow[static_cast<size_t>(a)][c];
        }
      }
    }
    if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, Trunc(static_cast<double>(y) * 100 / H));
  }
  // Without any vote, as for an all-white picture, bestRow stays 0 and the result is -90.
  int32_t best = 0, bestRow = 0;
  // Row a2 was not voted and holds zeros, so it cannot win. The strict comparison keeps the lowest
  // angle when counts are equal.
  for (int32_t a = std::max(a1, 0); a <= std::min(a2, rows - 1); ++a) {
    const int32_t* cell = accRow[static_cast<size_t>(a)];
    for (int32_t c = 0; c < cols; ++c)
      if (cell[c] > best) {
        best = cell[c];
        bestRow = a;
      }
  }
  // Turns the row back into degrees from level: row 460 with k 5 is 92 degrees, hence a skew of 2.
  return static_cast<double>(bestRow) / k - 90;
}

// Brings the picture to the 1-bit form that _iehough needs, optionally at another width, and lets
// it vote. A 1-bit picture votes as it is unless EdgeDetect is set; any other format goes through
// edge detection. Only the vote reports progress.
double _IESkewDetection(TIEBitmap* Bitmap, int32_t ResampleWidth, int32_t AngleRange, double Precision,
                        bool EdgeDetect, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->IsEmpty()) return 0;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const bool oneBit = Bitmap->PixelFormat() == ie1g;
  auto edges = [](TIEBitmap* src, TIEBitmap* dst) {
    TProgressRec none;
    _IEEdgeDetect_ShenCastan(src, dst, 0.99, 0.9, 7, 0, true, none);
  };
  // Edge detection reads 24-bit pixels: other pictures are expanded or converted first.
  auto as24 = [](TIEBitmap* src, TIEBitmap& dst) {
    if (src->PixelFormat() == ie1g) {
      TProgressRec none;
      _Conv1to24Ex(src, &dst, none);
    } else {
      dst.Assign(src);
      if (dst.PixelFormat() != ie24RGB) dst.ConvertToPixelFormat(ie24RGB);
    }
  };
  TIEBitmap work;
  // Points either to the local copy or to the caller's own bitmap, which is read but not changed.
  TIEBitmap* voted = &work;
  if (ResampleWidth < 1 || ResampleWidth == W) {
    if (oneBit && !EdgeDetect) {
      voted = Bitmap;
    } else if (!oneBit && Bitmap->PixelFormat() == ie24RGB) {
      edges(Bitmap, &work);
    } else {
      TIEBitmap rgb;
      as24(Bitmap, rgb);
      edges(&rgb, &work);
    }
  } else {
    // Keeps the proportions: 2480 x 3508 at width 500 gives 707 rows. The product is taken in 64
    // bits because height times width can pass the 32-bit range, and a very flat picture still
    // keeps one row.
    const int32_t nh = std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(H) * ResampleWidth / W));
    const TResampleFilter filter = IEGlobalSettings().DefaultResampleFilter;
    if (oneBit && !EdgeDetect) {
      work.Allocate(ResampleWidth, nh, ie1g);
      _IEBmpStretchEx(Bitmap, &work);
    } else {
      work.Allocate(ResampleWidth, nh, oneBit ? ie24RGB : Bitmap->PixelFormat());
      _IEResampleIEBitmap(Bitmap, &work, filter);
      // A colour picture is always edge-detected, with or without EdgeDetect, as it is without
      // resampling: the vote reads black pixels of a 1-bit picture only.
      if (work.PixelFormat() != ie24RGB) {
        TIEBitmap rgb;
        as24(&work, rgb);
        work.Assign(&rgb);
      }
      edges(&work, &work);
    }
  }
  TProgressRec progress;
  progress.fOnProgress = fOnProgress;
  progress.Sender = Sender;
  return _iehough(voted, progress, AngleRange, Precision);
}

// Turns a copy by trial angles around StartingAngle and keeps the one whose row profile scores
// highest. Offsets stay strictly inside half the range: range 4 with resolution 0.5 tries 0 down
// to -1.5, then 0.5 up to 1.5, but not 2 on either side.
double _IESkewDetectionFine(TIEBitmap* bitmap, double StartingAngle, double resolution, int32_t range,
                            bool maxQuality, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  // A step or range of 0 or less would never end the first sweep or divide by zero.
  if (!bitmap || bitmap->IsEmpty() || !(resolution > 0) || range <= 0) return StartingAngle;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  TIEBitmap work;
  if (maxQuality) {
    work.Assign(bitmap);
  } else {
    // An eighth of the width, but at least 256: 2480 becomes 310, and a width of 200 is enlarged.
    // The smaller copy makes each trial turn cheaper.
    const int32_t w = std::max(W / 8, 256);
    const int32_t h = std::max(1, Trunc(static_cast<double>(H) / W * w));
    work.Allocate(w, h, ie24RGB);
    _IEResampleIEBitmap(bitmap, &work, IEGlobalSettings().DefaultResampleFilter);
    if (work.PixelFormat() != ie24RGB) work.ConvertToPixelFormat(ie24RGB);
  }
  const double half = range / 2.0;
  // Only a score above 0 can win, so a blank picture returns StartingAngle. On equal scores the
  // earlier trial stays, and offset 0 is tried first.
  int32_t best = 0;
  double bestOffset = 0;
  auto attempt = [&](double offset) {
    TIEBitmap turned;
    // Each trial starts from the untouched copy, so losses from turning do not add up.
    turned.Assign(&work);
    // Black adds 0 to the density sums, so areas filled with it do not raise the score.
    _RotateEx(&turned, StartingAngle + offset, false, TRGB{0, 0, 0});
    const int32_t f = _IECalcVertOrientationFitness(&turned);
    if (f > best) {
      best = f;
      bestOffset = offset;
    }
  };
  for (double offset = 0; std::fabs(offset) < half; offset -= resolution) {
    attempt(offset);
    if (fOnProgress) fOnProgress(Sender, Trunc(std::fabs(offset) / range * 100));
  }
  // Starts one step out because 0 was tried above. This sweep reports the second half of the
  // progress: with range 4, offset -1 reports 25 and offset 1 reports 75.
  for (double offset = resolution; std::fabs(offset) < half; offset += resolution) {
    attempt(offset);
    if (fOnProgress) fOnProgress(Sender, Trunc((std::fabs(offset) + half) / range * 100));
  }
  return StartingAngle + bestOffset;
}

// ---- sizes after a turn ----------------------------------------------------------------------------------------------

bool CalcUnRotateSize_Document(int32_t RotatedWidth, int32_t RotatedHeight, double Rate, double Angle,
                               int32_t& UnRotatedWidth, int32_t& UnRotatedHeight) {
  // Finds the w x h page whose bounding box, once tilted by the angle, is RW x RH. It solves RW =
  // w|cos a| + h|sin a| and RH = w|sin a| + h|cos a|. A box of 100 x 100 at 30 degrees gives 73 x
  // 73.
  const double RW = RotatedWidth, RH = RotatedHeight, a = Angle;
  double w, h;
  if (a == 0 || std::fabs(a) == 180) {
    w = RW;
    h = RH;
  } else if (std::fabs(a) == 45 || std::fabs(a) == 135) {
    // Here sine and cosine are equal and both equations give only w + h, so Rate, the page's width
    // over its height, has to settle the split. Rate 1 and a width of 100 give 70 x 70.
    w = std::sqrt(2.0) * Rate * RW / (1 + Rate);
    h = std::sqrt(2.0) * RW / (1 + Rate);
  } else {
    const double t = std::tan(a * std::numbers::pi / 180 / 2);
    const double s = a > 0 ? 1 : (a < 0 ? -1 : 0);
    // The signs stand in for the absolute values of sine and cosine in each quadrant.
    const double s1 = (a > -180 && a < -90) || (a > 0 && a <= 90) ? -s : s;
    const double t2 = t * t, t3 = t2 * t, t4 = t2 * t2;
    const double den = t4 - 6 * t2 + 1;
    w = (s1 * RW * t4 - 2 * s * RH * t3 - 2 * s * RH * t - s1 * RW) / den;
    h = (s1 * RH * t4 - 2 * s * RW * t3 - 2 * s * RW * t - s1 * RH) / den;
  }
  // The outputs are written only on success. They can be negative when no page fits the box, as
  // for 200 x 50 at 30 degrees; RotateAndCrop clamps them.
  if (!std::isfinite(w) || !std::isfinite(h)) return false;
  UnRotatedWidth = Trunc(w);
  UnRotatedHeight = Trunc(h);
  return true;
}

// Finds the largest upright rectangle of the photo's own proportions that fits inside the turned
// photo. A 100 x 100 photo at 30 degrees gives 73 x 73.
bool CalcUnRotateSize_Photo(int32_t OrigWidth, int32_t OrigHeight, double Angle, int32_t& NewWidth,
                            int32_t& NewHeight) {
  const double W = OrigWidth, H = OrigHeight, pi = std::numbers::pi;
  // Half a turn does not change the outline, so an angle beyond 90 degrees is folded back once:
  // 100 becomes -80.
  double r = Angle * pi / 180;
  if (r > pi / 2)
    r -= pi;
  else if (r < -pi / 2)
    r += pi;
  // Unturned, every ratio is 1, but in floating point a hair above it, which would cut a pixel.
  if (r == 0) {
    NewWidth = OrigWidth;
    NewHeight = OrigHeight;
    return true;
  }
  double scale = 1;
  // The two diagonals stand for all four corners, since opposite corners behave alike. For each, a
  // and b tell how far the turned corner overshoots the height and the width; the worst one sets
  // the scale, which never drops below 1.
  for (int32_t kdia : {1, -1}) {
    const double d = std::atan2(kdia * H, W);
    const double l1 = kdia * H / std::sin(d), h1 = kdia * H / std::sin(d + r), w1 = W / std::cos(d + r);
    const double a = l1 / h1, b = l1 / w1;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    scale = std::max({scale, a, b});
  }
  const double w = W / scale, h = H / scale;
  if (!std::isfinite(w) || !std::isfinite(h)) return false;
  NewWidth = Trunc(w);
  NewHeight = Trunc(h);
  return true;
}
