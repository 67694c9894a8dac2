// Comparison of two pictures: per-channel errors, gray similarity with a difference map, and the
// similarity of their histograms.
#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/util/iesettings.h"

// Measures how two pictures differ, by pixel or by histogram. _IEComputeDiff gathers errors per
// channel and reports their extremes, reading both pictures as 3-byte pixels over the size of b1,
// so b2 must be no smaller. IECompareImages reduces both to gray and averages the differences over
// the area they share. IECompareImagesHistogram takes a histogram of each picture and passes them
// to IECompareHistograms, once for gray or once per colour channel, then subtracts the result from
// 1.
void _IEComputeDiff(TIEBitmap* b1, TIEBitmap* b2, double& psnr_min, double& psnr_max, double& mse_min,
                    double& mse_max, double& rmse_min, double& rmse_max, double& pae_min, double& pae_max,
                    double& mae_min, double& mae_max, bool& equal) {
  // Starting values for the extremes. Byte differences keep the squared error at 65025 or less, so
  // the first channel replaces each minimum.
  psnr_min = mse_min = rmse_min = pae_min = mae_min = 1000000000;
  psnr_max = mse_max = rmse_max = pae_max = mae_max = 0;
  equal = true;
  const int32_t W = b1->Width(), H = b1->Height();
  double sumAbs[3] = {0, 0, 0}, sumSq[3] = {0, 0, 0}, peak[3] = {0, 0, 0};
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p1 = static_cast<const uint8_t*>(b1->GetScanLine(y));
    const uint8_t* p2 = static_cast<const uint8_t*>(b2->GetScanLine(y));
    for (int32_t i = 0; i < W * 3; i += 3)
      for (int32_t c = 0; c < 3; ++c) {
        const double d = static_cast<double>(p2[i + c]) - p1[i + c];
        sumAbs[c] += std::fabs(d);
        sumSq[c] += d * d;
        peak[c] = std::max(peak[c], std::fabs(d));
      }
  }
  const double n = static_cast<double>(W) * H;
  for (int32_t c = 0; c < 3; ++c) {
    // An empty picture has n = 0 and reports zero errors, with equal left true.
    const double mae = n > 0 ? sumAbs[c] / n : 0, mse = n > 0 ? sumSq[c] / n : 0, rmse = std::sqrt(mse);
    // A channel without error gets 0, as the formula would divide by zero. Otherwise the value is
    // in decibels against a peak of 255: a root mean square error of 25.5 gives 20 * log10(10) =
    // 20.
    const double psnr = mse != 0 ? 20 * std::log10(255 / std::sqrt(mse)) : 0;
    psnr_min = std::min(psnr_min, psnr);
    psnr_max = std::max(psnr_max, psnr);
    mse_min = std::min(mse_min, mse);
    mse_max = std::max(mse_max, mse);
    rmse_min = std::min(rmse_min, rmse);
    rmse_max = std::max(rmse_max, rmse);
    pae_min = std::min(pae_min, peak[c]);
    pae_max = std::max(pae_max, peak[c]);
    mae_min = std::min(mae_min, mae);
    mae_max = std::max(mae_max, mae);
    // Tested on the peak, so a single differing byte in one channel is enough.
    if (peak[c] != 0) equal = false;
  }
}

double IECompareImages(TIEBitmap* b1, TIEBitmap* b2, TIEBitmap* DiffBitmap) {
  if (!b1 || !b2) return 0;
  // A difference bitmap of another format is ignored, not converted; the similarity is still
  // computed.
  if (DiffBitmap && DiffBitmap->PixelFormat() != ie8g && DiffBitmap->PixelFormat() != ie8p) DiffBitmap = nullptr;
  const int32_t W = std::min(b1->Width(), b2->Width()), H = std::min(b1->Height(), b2->Height());
  if (DiffBitmap) {
    // Resized to the common area before the empty check below, so the old content does not survive
    // when there is nothing to compare.
    DiffBitmap->Allocate(std::max(W, 0), std::max(H, 0), DiffBitmap->PixelFormat());
    if (W > 0 && H > 0) DiffBitmap->Fill(255.0);
  }
  if (W <= 0 || H <= 0) return 0;
  const auto& s = IEGlobalSettings();
  const int32_t rc = s.RedToGrayCoef, gc = s.GreenToGrayCoef, bc = s.BlueToGrayCoef;
  // Rows are read in place only when both pictures are ie24RGB; if either is not, both go through
  // the slower GetPixels.
  const bool direct = b1->PixelFormat() == ie24RGB && b2->PixelFormat() == ie24RGB;
  double sum = 0;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* diff = DiffBitmap ? static_cast<uint8_t*>(DiffBitmap->GetScanLine(y)) : nullptr;
    const TRGB* r1 = direct ? static_cast<const TRGB*>(b1->GetScanLine(y)) : nullptr;
    const TRGB* r2 = direct ? static_cast<const TRGB*>(b2->GetScanLine(y)) : nullptr;
    for (int32_t x = 0; x < W; ++x) {
      const TRGB c1 = direct ? r1[x] : b1->GetPixels(x, y);
      const TRGB c2 = direct ? r2[x] : b2->GetPixels(x, y);
      // Each gray value is cut to an integer before the subtraction, so colours that differ
      // slightly can count as equal.
      const int32_t g1 = (c1.r * rc + c1.g * gc + c1.b * bc) / 100, g2 = (c2.r * rc + c2.g * gc + c2.b * bc) / 100;
      const int32_t d = std::abs(g1 - g2);
      sum += d / 255.0;
      // The cap keeps the byte from wrapping if the coefficients in the settings add up to more
      // than 100.
      if (diff) diff[x] = static_cast<uint8_t>(std::min(d, 255));
    }
  }
  // Two pixels with differences 0 and 51 give a sum of 0.2 and a result of 1 - 0.2 / 2 = 0.9.
  return 1 - sum / (static_cast<double>(W) * H);
}

double IECompareHistograms(const TIEHistogram& h1, const TIEHistogram& h2, TIECmpMode Mode, int32_t channel) {
  // Only entries present in both histograms are compared; the tail of the longer one is ignored.
  const size_t n = std::min(h1.size(), h2.size());
  if (n == 0) return 0;
  // Widened to a signed 64-bit value so that the differences below can go negative.
  auto count = [channel](const THistogramItem& it) -> int64_t {
    switch (channel) {
      case 0: return it.R;
      case 1: return it.G;
      case 2: return it.B;
      default: return it.Gray;
    }
  };
  switch (Mode) {
    case iecmpRMSE: {
      double s = 0;
      int64_t mx = 0, mn = std::numeric_limits<uint32_t>::max();
      for (size_t i = 0; i < n; ++i) {
        const int64_t c1 = count(h1[i]), c2 = count(h2[i]), d = c1 - c2;
        s += static_cast<double>(d) * static_cast<double>(d);
        mx = std::max({mx, c1, c2});
        mn = std::min({mn, c1, c2});
      }
      // Equal counts everywhere leave nothing to scale by: they compare as 0.
      if (mx == mn) return 0;
      // Scaled by the range of counts over both histograms: {0, 10} against {10, 0} has a root
      // mean square of 10 and a range of 10, hence 1.
      return std::sqrt(s / static_cast<double>(n)) / static_cast<double>(mx - mn);
    }
    case iecmpHamming: {
      int64_t differ = 0;
      // Counts match or do not, by whatever amount: 64 differing entries out of 256 give 0.25.
      for (size_t i = 0; i < n; ++i) differ += count(h1[i]) != count(h2[i]);
      return static_cast<double>(differ) / static_cast<double>(n);
    }
    case iecmpCovariance: {
      // The means need a full pass of their own, since each product below is taken from deviations
      // against them.
      double m1 = 0, m2 = 0;
      for (size_t i = 0; i < n; ++i) {
        m1 += static_cast<double>(count(h1[i]));
        m2 += static_cast<double>(count(h2[i]));
      }
      m1 /= static_cast<double>(n);
      m2 /= static_cast<double>(n);
      // r is a running mean: each step moves it by 1 / (i + 1) of its distance to the new product,
      // so it ends as the average product. {0, 2} against itself has means of 1, products 1 and 1,
      // and gives 1.
      double r = 0;
      for (size_t i = 0; i < n; ++i)
        r += ((static_cast<double>(count(h1[i])) - m1) * (static_cast<double>(count(h2[i])) - m2) - r) /
             static_cast<double>(i + 1);
      return r;
    }
  }
  return 0;
}

double IECompareImagesHistogram(TIEBitmap* bitmap1, TIEBitmap* bitmap2, TIECmpMode Mode, bool GrayScale) {
  if (!bitmap1 || !bitmap2) return 0;
  // All four channels are requested whatever GrayScale says, so either branch below finds its
  // counts.
  const TIEHistogramContent content{iehcRed, iehcGreen, iehcBlue, iehcGray};
  const TIEHistogram h1 = IEGetHistogram(bitmap1, 0, 0, bitmap1->Width(), bitmap1->Height(), nullptr, content);
  const TIEHistogram h2 = IEGetHistogram(bitmap2, 0, 0, bitmap2->Width(), bitmap2->Height(), nullptr, content);
  // With iecmpRMSE and iecmpHamming, identical histograms compare as 0 and so end as 1 here.
  if (GrayScale) return 1 - IECompareHistograms(h1, h2, Mode, 3);
  // The three colour channels weigh the same: Hamming results of 0.25, 0.5 and 0 average 0.25 and
  // give 0.75.
  return 1 - (IECompareHistograms(h1, h2, Mode, 0) + IECompareHistograms(h1, h2, Mode, 1) +
              IECompareHistograms(h1, h2, Mode, 2)) /
                 3;
}
