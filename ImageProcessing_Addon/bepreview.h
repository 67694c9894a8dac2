#pragma once
// The tone masks cached during one live preview, and the histogram with tone-band densities, clipped
// limits and averages that the colour-cast estimate reads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ImageProcessing_Addon/bemask.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TIEBitmap;

class TbePreviewMask : public TObject {
 public:
  TbePreviewMask(const TGUID& thePreviewId, const String& theMaskId, std::unique_ptr<TBEMask> memoryMask)
      : fMask(std::move(memoryMask)), fPreviewID(thePreviewId), fMaskId(theMaskId) {}
  TBEMask* Mask() const { return fMask.get(); }
  const TGUID& PreviewID() const { return fPreviewID; }
  const String& MaskID() const { return fMaskId; }

 private:
  std::unique_ptr<TBEMask> fMask;
  TGUID fPreviewID;
  String fMaskId;
};

// Every entry carries the same preview identifier: asking for another one empties the cache.
class TbePreviewMasks : public TObject {
 public:
  ~TbePreviewMasks() override { Clear(); }
  // The cached mask (the cache keeps it), or null.
  TBEMask* RequireMask(const TGUID& thePreviewId, const String& theMaskId);
  // Takes the mask; an entry of the same key is replaced in place.
  void SaveMask(const TGUID& thePreviewId, const String& theMaskId, std::unique_ptr<TBEMask> theMask);
  void Clear();
  int32_t Count();

 private:
  // Walks the entries: a foreign identifier empties the cache (-1); else the index of the key, or -1.
  int32_t Find(const TGUID& thePreviewId, const String& theMaskId);
  std::vector<std::unique_ptr<TbePreviewMask>> fList;
  std::mutex fCS;
};

// Columns of the histogram: blue, green, red, alpha, gray.
class TbeHistogram : public TObject {
 public:
  TbeHistogram() { ResetGrayConsts(); }

  void SetGrayConsts(uint8_t BlueConst, uint8_t GreenConst, uint8_t RedConst);
  void ResetGrayConsts() { SetGrayConsts(9, 58, 33); }
  // Counts the inclusive rectangle clipped to the bitmap.
  void GetHistogramfromBMP(TIEBitmap* Bitmap, const TRect& editrect);
  void GetHistogramAndDatafromBMP(TIEBitmap* Bitmap, const TRect& editrect, bool grayOnly, bool bScale);
  void AdjournHistogramData(bool grayOnly, float PicScale);
  void AdjournHistogramDensity(bool grayOnly);
  void AdjournHistogramLimits(bool grayOnly, float PicScale);
  void GetHistogramvariances(float (&variances)[5], int64_t (&integralsS)[5], int64_t (&integralsM)[5],
                             int64_t (&integralsH)[5]);

  int32_t Count(int32_t level, int32_t column) const { return fBGRAGraydata[level][column]; }
  int32_t NumberofValues() const { return fNumberOfValues; }
  const float* BGRAGrayDensityS() const { return fBGRAGrayDensityS; }
  const float* BGRAGrayDensityM() const { return fBGRAGrayDensityM; }
  const float* BGRAGrayDensityH() const { return fBGRAGrayDensityH; }
  const int32_t* BGRAGrayAverage() const { return fBGRAGrayAverage; }
  float Ssignificant_shadows_ratio() const { return fsignificant_shadows_ratio; }
  float Highest_hilights_ratio() const { return fHighest_hilights_ratio; }
  float AverageGrayDensityS() const { return fAverageGrayDensityS; }
  float AverageGrayDensityM() const { return fAverageGrayDensityM; }
  float AverageGrayDensityH() const { return fAverageGrayDensityH; }
  uint8_t* BGRAGrayMinEntry() { return fBGRAGrayMinEntry; }
  uint8_t* BGRAGrayMaxEntry() { return fBGRAGrayMaxEntry; }
  // Pixel budgets of the last AdjournHistogramLimits: colour shadows, colour highlights, gray shadows,
  // gray highlights.
  int64_t Budget(int32_t i) const { return fBudgets[i]; }
  // PicScale of GetHistogramAndDatafromBMP.
  static float PicScaleOf(TIEBitmap* Bitmap, bool bScale);

 private:
  int32_t fBGRAGraydata[256][5] = {};
  uint8_t fBGRAGrayMinEntry[5] = {};
  uint8_t fBGRAGrayMaxEntry[5] = {};
  int32_t fBGRAGrayAverage[5] = {};
  int32_t fNumberOfValues = 0;
  int32_t fNumberOfValuesinShadows[5] = {};
  int32_t fNumberOfValuesinMidTones[5] = {};
  int32_t fNumberOfValuesinHilights[5] = {};
  float fBGRAGrayDensityS[5] = {};
  float fBGRAGrayDensityM[5] = {};
  float fBGRAGrayDensityH[5] = {};
  float fsignificant_shadows_ratio = 0;
  float fHighest_hilights_ratio = 0;
  float fAverageGrayDensityS = 0;
  float fAverageGrayDensityM = 0;
  float fAverageGrayDensityH = 0;
  uint8_t fGRAYConsts[4] = {};
  int64_t fBudgets[4] = {};
};
