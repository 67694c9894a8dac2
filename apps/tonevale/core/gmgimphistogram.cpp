/*
 * Pixels are counted into blocks of 256 bins, one block per channel, and the counts are read back
 * as range sums or as a drawn column chart; a separate 256-entry colour table is painted as a
 * gradient bar. Counting has to come before summing or drawing, because until then the channel
 * count is 0 and reads give 0. The bar keeps state between paints: a horizontal one changes how
 * many rows the next one covers.
 */
#include "apps/tonevale/core/gmgimphistogram.h"

#include <algorithm>
#include <cmath>

#include "platform/core/SysUtils.h"

TgmGimpHistogram::TgmGimpHistogram() { FHistogramMap.SetSize(256, 256); }

void TgmGimpHistogram::gimp_histogram_calculate(const TBitmap32& ARegion) {
  std::vector<int64_t> Counts(4 * 256, 0);
  const TColor32* p = ARegion.Bits();
  const int64_t N = ARegion.PixelCount();
  for (int64_t i = 0; i < N; ++i) {
    const uint8_t r = RedComponent(p[i]), g = GreenComponent(p[i]), b = BlueComponent(p[i]);
    ++Counts[std::max({r, g, b})];
    ++Counts[256 + r];
    ++Counts[512 + g];
    ++Counts[768 + b];
  }
  FValues.assign(Counts.begin(), Counts.end());
  FNChannels = 4;
}

double TgmGimpHistogram::gimp_histogram_get_value(int AChannel, int ABin) const {
  // The channel test also covers the time before a first count, when FValues is still empty.
  if (AChannel < 0 || AChannel >= FNChannels || ABin < 0 || ABin > 255) return 0;
  return FValues[size_t(AChannel) * 256 + size_t(ABin)];
}

double TgmGimpHistogram::gimp_histogram_get_count(int AChannel, int AStart, int AEnd) const {
  if (AChannel == 4 && FNChannels == 3) AChannel = 1;
  AStart = std::clamp(AStart, 0, 255);
  AEnd = std::clamp(AEnd, 0, 255);
  if (AEnd < AStart) return 0;
  // Channel 5 has no block of its own: this method adds three recursive sums, while
  // gimp_histogram_get_value gives 0 for it.
  if (AChannel == 5) {
    return gimp_histogram_get_count(1, AStart, AEnd) + gimp_histogram_get_count(2, AStart, AEnd) +
           gimp_histogram_get_count(3, AStart, AEnd);
  }
  if (AChannel < 0 || AChannel >= FNChannels) return 0;
  double Sum = 0;
  for (int i = AStart; i <= AEnd; ++i) Sum += FValues[size_t(AChannel) * 256 + size_t(i)];
  return Sum;
}

void TgmGimpHistogram::gimp_histogram_view_expose(int AChannel) {
  FHistogramMap.Clear(FBackgroundColor);
  const int w = FHistogramMap.Width(), h = FHistogramMap.Height();
  if (w <= 0 || h <= 0) return;
  const bool Log = FScale == GIMP_HISTOGRAM_SCALE_LOGARITHMIC;
  double Largest = 0;
  for (int i = 0; i < 256; ++i) Largest = std::max(Largest, gimp_histogram_get_value(AChannel, i));
  double Max = Log ? (Largest > 0 ? std::log(Largest) : 0) : Largest;
  // A logarithmic view whose largest bin is 1 would divide by ln 1 = 0.
  int64_t IMax = Round64(Max);
  if (IMax <= 0) IMax = 1;
  for (int x = 0; x < w; ++x) {
    // Every column reads at least its first bin, so wider views repeat bins rather than skip them.
    int i = int(int64_t(x) * 256 / w);
    // At width 128, column 0 covers bins 0 and 1 and shows the taller; at width 512, i equals j
    // and the body still runs once.
    const int j = int((int64_t(x) + 1) * 256 / w);
    double v = 0;
    do {
      v = std::max(v, gimp_histogram_get_value(AChannel, i));
      ++i;
    } while (i < j);
    // Empty bins leave the background showing and keep zero away from the logarithm.
    if (v <= 0) continue;
    const double Len = (Log ? std::log(v) : v) * (h - 1) / double(IMax);
    const int64_t y = h - 1 - Round64(Len);
    // IMax is rounded, so a column can be taller than the map: with a largest bin of 3, ln 3 =
    // 1.0986 rounds to 1, and at height 256 Len is about 280 and y is -25, held to 0 here.
    FHistogramMap.VertLineS(x, int(std::max<int64_t>(y, 0)), h - 1, FLineColor);
  }
}

void TgmGimpColorBar::SetChannel(int AChannel) {
  FChannel = AChannel;
  int r = 1, g = 1, b = 1;
  if (AChannel == 1) g = b = 0;
  if (AChannel == 2) r = b = 0;
  if (AChannel == 3) r = g = 0;
  for (int i = 0; i < 256; ++i) {
    FBuf[i * 3 + 0] = uint8_t(i * b);
    FBuf[i * 3 + 1] = uint8_t(i * g);
    FBuf[i * 3 + 2] = uint8_t(i * r);
  }
}

void TgmGimpColorBar::gimp_color_bar_set_buffers(const uint8_t* ARedArray, const uint8_t* AGreenArray,
                                                 const uint8_t* ABlueArray) {
  for (int i = 0; i < 256; ++i) {
    FBuf[i * 3 + 0] = ABlueArray[i];
    FBuf[i * 3 + 1] = AGreenArray[i];
    FBuf[i * 3 + 2] = ARedArray[i];
  }
}

void TgmGimpColorBar::gimp_color_bar_expose(TBitmap32& ADestBmp) {
  const int w = ADestBmp.Width(), h = ADestBmp.Height();
  if (w <= 0 || h <= 0) return;
  auto Entry = [this](TColor32 Old, int k) {
    return (Old & 0xFF000000u) | (TColor32(FBuf[k * 3 + 2]) << 16) | (TColor32(FBuf[k * 3 + 1]) << 8) |
           FBuf[k * 3];
  };
  if (FOrientation == GTK_ORIENTATION_HORIZONTAL) {
    // With the flag set, just the upper h / 2 rows are painted and the rest keep their pixels, so
    // a second horizontal paint leaves the lower half of the first visible until
    // SetIsHalfProcess(false).
    const int Rows = FHalfProcess ? h / 2 : h;
    for (int y = 0; y < Rows; ++y) {
      TColor32* row = ADestBmp.ScanLine(y);
      for (int x = 0; x < w; ++x) row[x] = Entry(row[x], int(int64_t(x) * 256 / w));
    }
    FHalfProcess = true;
  } else {
    for (int y = 0; y < h; ++y) {
      // Row 0 shows entry 255, so a vertical bar runs from bright at the top to dark at the
      // bottom.
      const int k = 255 - int(int64_t(y) * 256 / h);
      TColor32* row = ADestBmp.ScanLine(y);
      for (int x = 0; x < w; ++x) row[x] = Entry(row[x], k);
    }
  }
}
