/*
 * Keeps finished tone masks for one preview at a time and gathers tonal statistics of a picture
 * region. The mask list is guarded by a mutex, and a lookup under a different preview id empties
 * it, so masks of an earlier preview are not handed out. The histogram first counts levels per
 * channel and for a weighted gray, then derives densities, averages and black and white limits
 * from those counts. The derived figures therefore need a count to have run first, as
 * GetHistogramAndDatafromBMP does.
 */
#include "ImageProcessing_Addon/bepreview.h"

#include <algorithm>

#include "imaging/bitmaps/iebitmap.h"

// ==== preview masks ====================================================================================

void TbePreviewMasks::Clear() {
  std::lock_guard<std::mutex> lock(fCS);
  while (!fList.empty()) fList.pop_back();  // last entry first
}

int32_t TbePreviewMasks::Count() {
  std::lock_guard<std::mutex> lock(fCS);
  return int32_t(fList.size());
}

// Expects the caller to hold fCS; std::mutex isn't recursive, so locking here again would hang or
// worse. It is more than a lookup: an entry of another preview makes it drop the whole list. As
// SaveMask calls it before adding, the entries it leaves share one preview id.
int32_t TbePreviewMasks::Find(const TGUID& thePreviewId, const String& theMaskId) {
  for (size_t i = 0; i < fList.size(); ++i) {
    if (!(fList[i]->PreviewID() == thePreviewId)) {
      while (!fList.empty()) fList.pop_back();
      return -1;
    }
    if (fList[i]->MaskID() == theMaskId) return int32_t(i);
  }
  return -1;
}

// The list keeps ownership of the mask. The pointer lasts until Clear, a SaveMask under the same
// ids, or a lookup for another preview removes the entry; the lock covers the search only.
TBEMask* TbePreviewMasks::RequireMask(const TGUID& thePreviewId, const String& theMaskId) {
  std::lock_guard<std::mutex> lock(fCS);
  const int32_t i = Find(thePreviewId, theMaskId);
  return i >= 0 ? fList[size_t(i)]->Mask() : nullptr;
}

void TbePreviewMasks::SaveMask(const TGUID& thePreviewId, const String& theMaskId, std::unique_ptr<TBEMask> theMask) {
  std::lock_guard<std::mutex> lock(fCS);
  // Find has to run before the insertion, as it also clears out another preview's masks. An
  // existing mask with the same id is replaced in place.
  const int32_t i = Find(thePreviewId, theMaskId);
  auto entry = std::make_unique<TbePreviewMask>(thePreviewId, theMaskId, std::move(theMask));
  if (i >= 0)
    fList[size_t(i)] = std::move(entry);
  else
    fList.push_back(std::move(entry));
}

// ==== histogram ========================================================================================

void TbeHistogram::SetGrayConsts(uint8_t BlueConst, uint8_t GreenConst, uint8_t RedConst) {
  fGRAYConsts[0] = BlueConst;
  fGRAYConsts[1] = GreenConst;
  fGRAYConsts[2] = RedConst;
}

void TbeHistogram::GetHistogramfromBMP(TIEBitmap* Bitmap, const TRect& editrect) {
  const int32_t kind = PixelFormatKind(Bitmap);
  if (kind == 4 || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  // Columns 0 to 2 count blue, green and red, column 4 the gray; column 3 stays 0. An unsupported
  // or empty bitmap returns before this and keeps the previous counts, whereas an empty rectangle
  // clears them.
  std::fill(&fBGRAGraydata[0][0], &fBGRAGraydata[0][0] + 256 * 5, 0);
  const TRect r = ClipRect(editrect, Bitmap->Width(), Bitmap->Height());
  if (r.Right < r.Left || r.Bottom < r.Top) {
    fNumberOfValues = 0;
    return;
  }
  int32_t bpp = 0, last = 0;
  PixelLayout(kind, false, bpp, last);
  const int32_t wb = fGRAYConsts[0], wg = fGRAYConsts[1], wr = fGRAYConsts[2];
  for (int32_t y = r.Top; y <= r.Bottom; ++y) {
    const uint8_t* p = static_cast<const uint8_t*>(Bitmap->GetScanLine(y)) + int64_t(r.Left) * bpp;
    // An 8-bit pixel has a single value, counted as both column 0 and gray; columns 1 and 2 stay
    // 0.
    if (bpp == 1) {
      for (int32_t x = r.Left; x <= r.Right; ++x, ++p) {
        ++fBGRAGraydata[p[0]][0];
        ++fBGRAGraydata[p[0]][4];
      }
    } else {
      for (int32_t x = r.Left; x <= r.Right; ++x, p += bpp) {
        ++fBGRAGraydata[p[0]][0];
        ++fBGRAGraydata[p[1]][1];
        ++fBGRAGraydata[p[2]][2];
        // Weights that add up beyond 100 would index past the last level.
        ++fBGRAGraydata[std::min((p[2] * wr + p[1] * wg + p[0] * wb) / 100, 255)][4];
      }
    }
  }
  fNumberOfValues = (r.Right - r.Left + 1) * (r.Bottom - r.Top + 1);
}

float TbeHistogram::PicScaleOf(TIEBitmap* Bitmap, bool bScale) {
  if (!bScale || !Bitmap) return 1.0f;
  // Scale 1 stands for a mean side of 1000 pixels: 3000 x 2000 gives 2.5. It widens the budgets in
  // AdjournHistogramLimits.
  return float((Bitmap->Width() + Bitmap->Height()) / 2) / 1000.0f;
}

void TbeHistogram::GetHistogramAndDatafromBMP(TIEBitmap* Bitmap, const TRect& editrect, bool grayOnly,
                                              bool bScale) {
  GetHistogramfromBMP(Bitmap, editrect);
  AdjournHistogramData(grayOnly, PicScaleOf(Bitmap, bScale));
}

void TbeHistogram::AdjournHistogramData(bool grayOnly, float PicScale) {
  AdjournHistogramDensity(grayOnly);
  AdjournHistogramLimits(grayOnly, PicScale);
}

void TbeHistogram::AdjournHistogramDensity(bool grayOnly) {
  // With grayOnly just column 4 is computed, and the per-channel figures keep what an earlier call
  // left in them.
  const int32_t fc = grayOnly ? 4 : 0;
  int64_t s3045[5] = {}, s235[5] = {}, sS[5] = {}, sH[5] = {}, sM[5] = {};
  for (int32_t c = fc; c <= 4; ++c) {
    for (int l = 30; l <= 45; ++l) s3045[c] += fBGRAGraydata[l][c];
    for (int l = 235; l <= 255; ++l) s235[c] += fBGRAGraydata[l][c];
    // Levels 0..90, 91..190 and 191..255 cover the scale without gap or overlap. 30..45 and
    // 235..255 are parts of the first and last band, so the two ratios below stay between 0 and 1.
    for (int l = 0; l <= 90; ++l) sS[c] += fBGRAGraydata[l][c];
    for (int l = 191; l <= 255; ++l) sH[c] += fBGRAGraydata[l][c];
    for (int l = 91; l <= 190; ++l) sM[c] += fBGRAGraydata[l][c];
  }
  const float N = float(std::max(fNumberOfValues, 1));
  fsignificant_shadows_ratio = float(s3045[4]) / float(std::max<int64_t>(sS[4], 1));
  fHighest_hilights_ratio = float(s235[4]) / float(std::max<int64_t>(sH[4], 1));
  for (int32_t c = fc; c <= 4; ++c) {
    fNumberOfValuesinShadows[c] = int32_t(sS[c]);
    fNumberOfValuesinHilights[c] = int32_t(sH[c]);
    fNumberOfValuesinMidTones[c] = int32_t(sM[c]);
    fBGRAGrayDensityS[c] = float(sS[c]) / N;
    fBGRAGrayDensityH[c] = float(sH[c]) / N;
    fBGRAGrayDensityM[c] = float(sM[c]) / N;
  }
  // Averages the gray density with the largest density of the columns in use, so a band strong in
  // one colour counts for more than its gray shows: gray 0.4 and a peak of 0.6 give 0.5. The three
  // results no longer add up to 1, hence the division by their sum.
  auto band = [&](const float* d) {
    float mx = 0;
    for (int32_t c = fc; c <= 4; ++c) mx = std::max(mx, d[c]);
    return (d[4] + mx) / 2;
  };
  fAverageGrayDensityS = band(fBGRAGrayDensityS);
  fAverageGrayDensityM = band(fBGRAGrayDensityM);
  fAverageGrayDensityH = band(fBGRAGrayDensityH);
  const float sum = fAverageGrayDensityS + fAverageGrayDensityM + fAverageGrayDensityH;
  if (sum > 0) {
    fAverageGrayDensityS /= sum;
    fAverageGrayDensityM /= sum;
    fAverageGrayDensityH /= sum;
  }
}

void TbeHistogram::AdjournHistogramLimits(bool grayOnly, float PicScale) {
  const int32_t fc = grayOnly ? 4 : 0;
  const int64_t N = std::max(fNumberOfValues, 1);
  // Budgets are pixel counts that may be cut off at each end: low and high for the colours, then
  // low and high for gray. A million pixels at scale 1 give 1500, 400, 2000 and 800.
  auto budget = [&](float fraction) { return Round64(double(fraction * PicScale) * double(fNumberOfValues)); };
  fBudgets[0] = budget(0.0015f);
  fBudgets[1] = budget(0.0004f);
  fBudgets[2] = budget(0.002f);
  fBudgets[3] = budget(0.0008f);
  for (int32_t c = fc; c <= 4; ++c) {
    int64_t s = 0;
    for (int l = 0; l < 256; ++l) s += int64_t(l) * fBGRAGraydata[l][c];
    fBGRAGrayAverage[c] = int32_t(s / N);
  }
  for (int32_t c = 0; c < 5; ++c) fBGRAGrayMinEntry[c] = fBGRAGrayMaxEntry[c] = 0;
  // The walks stop at the level whose count fills the budget, or at the average.
  auto walk = [&](int32_t c, int64_t lowBudget, int64_t highBudget) {
    const int32_t avg = fBGRAGrayAverage[c];
    int32_t lvl = 0;
    int64_t sum = 0;
    // With a budget of 2000 and counts 500, 900, 700 from level 0, the sum reaches 2100 at level
    // 2, which becomes the minimum if the average isn't lower. A budget of 0 skips the walk and
    // leaves the limits at 0 and 255.
    while (lvl < avg && sum < lowBudget) {
      sum += fBGRAGraydata[lvl][c];
      if (sum >= lowBudget) break;
      ++lvl;
    }
    fBGRAGrayMinEntry[c] = uint8_t(std::clamp(lvl, 0, 255));
    lvl = 255;
    sum = 0;
    while (lvl > avg && sum < highBudget) {
      sum += fBGRAGraydata[lvl][c];
      if (sum >= highBudget) break;
      --lvl;
    }
    fBGRAGrayMaxEntry[c] = uint8_t(std::clamp(lvl, 0, 255));
  };
  // With grayOnly fc is 4, so this loop doesn't run and the colour limits stay at the 0 set above.
  for (int32_t c = fc; c <= 2; ++c) walk(c, fBudgets[0], fBudgets[1]);
  walk(4, fBudgets[2], fBudgets[3]);
  fBGRAGrayMinEntry[3] = fBGRAGrayMaxEntry[3] = 0;
}

void TbeHistogram::GetHistogramvariances(float (&variances)[5], int64_t (&integralsS)[5], int64_t (&integralsM)[5],
                                         int64_t (&integralsH)[5]) {
  int64_t total[5] = {};
  for (int32_t c = 0; c < 5; ++c) {
    integralsS[c] = integralsM[c] = integralsH[c] = 0;
    for (int l = 0; l < 256; ++l) {
      const int64_t v = int64_t(l) * fBGRAGraydata[l][c];
      total[c] += v;
      (l <= 90 ? integralsS : l <= 190 ? integralsM : integralsH)[c] += v;
    }
  }
  // Despite the name, the results are ratios of each colour's level sum to the mean of the three:
  // sums 300, 200 and 100 give 1.5, 1.0 and 0.5. The minimum of 1 avoids dividing by zero for a
  // black or empty histogram.
  const int64_t mean = std::max<int64_t>((total[0] + total[1] + total[2]) / 3, 1);
  for (int32_t c = 0; c < 3; ++c) variances[c] = float(total[c]) / float(mean);
  variances[4] = 1;
}
