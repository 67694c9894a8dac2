#pragma once
// The levels dialog's drawing helpers that work on bitmaps only: the channel histogram with its
// drawn view, and the colour bar under the level sliders.
#include <vector>

#include "apps/tonevale/core/gr32.h"

enum TgmGimpHistogramScale { GIMP_HISTOGRAM_SCALE_LINEAR, GIMP_HISTOGRAM_SCALE_LOGARITHMIC };

class TgmGimpHistogram {
 public:
  TgmGimpHistogram();

  // Counts channel 0 (largest of red, green and blue), 1 red, 2 green, 3 blue of the whole region.
  void gimp_histogram_calculate(const TBitmap32& ARegion);
  // Draws channel AChannel into HistogramMap (at its present size).
  void gimp_histogram_view_expose(int AChannel);
  // Sum of the bins AStart..AEnd (limited to 0..255); channel 4 reads channel 1 of a three-channel
  // count and 5 is the sum of red, green and blue. 0 for a channel that does not exist.
  double gimp_histogram_get_count(int AChannel, int AStart, int AEnd) const;
  double gimp_histogram_get_value(int AChannel, int ABin) const;

  TBitmap32& HistogramMap() { return FHistogramMap; }
  TColor32 LineColor() const { return FLineColor; }
  void SetLineColor(TColor32 C) { FLineColor = C; }
  TColor32 BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TColor32 C) { FBackgroundColor = C; }
  TgmGimpHistogramScale Scale() const { return FScale; }
  void SetScale(TgmGimpHistogramScale S) { FScale = S; }
  int NChannels() const { return FNChannels; }

 private:
  TBitmap32 FHistogramMap;
  TColor32 FLineColor = Color32(191, 191, 191);
  TColor32 FBackgroundColor = Color32(255, 255, 255);
  TgmGimpHistogramScale FScale = GIMP_HISTOGRAM_SCALE_LINEAR;
  std::vector<double> FValues;  // FNChannels x 256
  int FNChannels = 0;
};

enum TGtkOrientation { GTK_ORIENTATION_HORIZONTAL, GTK_ORIENTATION_VERTICAL };

class TgmGimpColorBar {
 public:
  TgmGimpColorBar() { SetChannel(0); }

  int Channel() const { return FChannel; }
  // Rebuilds the buffer as the channel's gradient (grey for 0 and any channel but 1, 2 and 3).
  void SetChannel(int AChannel);
  TGtkOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TGtkOrientation O) { FOrientation = O; }
  bool IsHalfProcess() const { return FHalfProcess; }
  void SetIsHalfProcess(bool B) { FHalfProcess = B; }

  void gimp_color_bar_set_buffers(const uint8_t* ARedArray, const uint8_t* AGreenArray,
                                  const uint8_t* ABlueArray);
  // Fills the bitmap with the bar; alpha is kept. A horizontal expose leaves IsHalfProcess set.
  void gimp_color_bar_expose(TBitmap32& ADestBmp);

  // Entry i as blue, green, red.
  const uint8_t* Buf() const { return FBuf; }

 private:
  uint8_t FBuf[256 * 3] = {};
  int FChannel = 0;
  TGtkOrientation FOrientation = GTK_ORIENTATION_HORIZONTAL;
  bool FHalfProcess = false;
};
