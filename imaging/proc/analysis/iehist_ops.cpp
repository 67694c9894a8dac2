// The measuring operations of the processing component and Contrast, which pivots on the mean colour.
#include <algorithm>
#include <cstring>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/tone/ietone.h"
#include "imaging/proc/frame/ietone_frame.h"

// Measures the picture and changes its contrast around the mean colour. The histogram and palette
// calls first ask for a pixel format they can work on, and a refusal gives an empty histogram or
// an untouched palette. Histogram, average, deviation and colour count work on a rectangle, while
// the palette and the contrast pivot come from the whole bitmap. The pointer form of the histogram
// wraps the vector form and needs room for 256 items at Hist.
void TDuvarEzProc::GetHistogram(void* Hist, TIEHistogramContent Content) {
  if (!Hist) return;
  const TIEHistogram h = GetHistogram(Content);
  // A result with more levels, such as 360 hue bins, is cut to its first 256.
  const size_t n = std::min<size_t>(h.size(), 256);
  auto* d = static_cast<THistogramItem*>(Hist);
  if (n) std::memcpy(d, h.data(), n * sizeof(THistogramItem));
  // Clears the levels the copy did not reach, so an empty result leaves 256 zero items instead of
  // old data.
  std::fill(d + n, d + 256, THistogramItem{});
}

TIEHistogram TDuvarEzProc::GetHistogram(TIEHistogramContent Content) {
  if (!MakeConsistentBitmap({ie8g, ie16g, ie24RGB}, true)) return {};
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, count = 0;
  std::vector<TPoint> poly;
  TIEMask* mask = nullptr;
  GetReSel(x1, y1, x2, y2, poly, count, mask);
  return IEGetHistogram(fIEBitmap, x1, y1, x2, y2, mask, Content);
}

TRGB TDuvarEzProc::CalcAverageRGB(int32_t iSampleCount) {
  return RunImageAnalysis({ie24RGB}, TRGB{0, 0, 0},
                          [&](TIEBitmap* b, TIEMask* m, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                            if (iSampleCount <= 0) return IEAverageRGB(b, m, x1, y1, x2, y2);
                            int32_t spread = 0;
                            return IEAverageRGB_Sample(b, m, x1, y1, x2, y2, iSampleCount, spread);
                          });
}

double TDuvarEzProc::CalcStdDev() {
  return RunImageAnalysis({ie24RGB}, 0.0, [](TIEBitmap* b, TIEMask* m, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return IEGetStandardDeviation(b, m, x1, y1, x2, y2);
  });
}

int32_t TDuvarEzProc::CalcImageNumColors() {
  return RunImageAnalysis({ie1g, ie24RGB}, int32_t{0},
                 [](TIEBitmap* b, TIEMask*, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                   return IEGetImageNumColors(b, x1, y1, x2, y2);
                 });
}

void TDuvarEzProc::CalcImagePalette(std::vector<TRGB>& Palette, int32_t MaxCol) {
  if (MaxCol < 1 || !MakeConsistentBitmap({ie24RGB}, true)) return;
  // The vector grows but does not shrink: with 20 entries and MaxCol 16, entries 16 to 19 keep
  // their old colours.
  if (Palette.size() < static_cast<size_t>(MaxCol)) Palette.resize(static_cast<size_t>(MaxCol));
  _GetImagePalette(fIEBitmap, Palette.data(), MaxCol);
}

void TDuvarEzProc::Contrast(double vv) {
  ietone::RunFramed(*this, {ie24RGB}, IEOP_Contrast, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t R = 0, G = 0, B = 0;
    // The pivot is measured on all of fIEBitmap, not just the rectangle, and before _ContrastRGB
    // changes any pixel.
    _GetMediaContrastRGB(fIEBitmap, R, G, B);
    _ContrastRGB(b, vv, R, G, B, x1, y1, x2, y2, OnProgress, this);
  });
}
