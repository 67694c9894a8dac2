#pragma once
// imaging/proc/document/: scanned documents: specks, noise, black and white, comparison, skew.
//
// Operations for scanned documents and line art, and measures that compare pictures: removal of specks
// and kFill noise from 1-bit pictures, black-and-white conversion by error diffusion and by a local
// threshold, picture and histogram comparison, density profiles, orientation and skew.
//
// Rectangles are x1, y1 inclusive and x2, y2 exclusive. In a 1-bit picture a set bit is white.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/proc/analysis/iehist.h"
#include "imaging/util/ietypes.h"
#include "platform/core/Types.h"

class TIEBitmap;
class TIEWorkBitmap;
class TObject;

// ---- noise removal on 1-bit pictures ---------------------------------------------------------------------------------

struct TIEBlackWhiteFloodFillItem {
  int32_t yy, xl, xr, dy;
};

// Finds the 4-connected component of one colour around a seed of a 1-bit picture, with a stack of line
// segments (no recursion). Map() marks the pixels of the last fill (width x height bytes, row-major).
class TIEBlackWhiteFloodFill {
 public:
  explicit TIEBlackWhiteFloodFill(TIEBitmap* Bitmap);
  // A seed outside the bitmap finds nothing and leaves the map. invertFoundPixels flips what it finds.
  void Process(int32_t x, int32_t y, bool invertFoundPixels);
  int32_t PixelCount() const { return m_pixelCount; }
  const uint8_t* Map() const { return m_map.data(); }
  // Inclusive bounding box; (MaxInt, MaxInt, 0, 0) after a fill that found nothing.
  const TRect& Rect() const { return m_rect; }

 private:
  TIEBitmap* m_bitmap;
  int32_t m_pixelCount = 0;
  std::vector<uint8_t> m_map;
  TRect m_rect;
  std::vector<TIEBlackWhiteFloodFillItem> m_buffer;
  bool m_marked = false;  // the map holds marks of a previous fill inside m_rect
};

// Every 4-connected component of the colour NoiseColor (true: white) with a seed in the rectangle and at
// most IsolationMax pixels takes the other colour; components are followed beyond the rectangle. ie1g.
void IERemoveIsolatedPixels1Bit(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2,
                                bool NoiseColor, int32_t IsolationMax, const TIEProgressEvent& fOnProgress = {},
                                TObject* Sender = nullptr);

// kFill parameter block.
struct kf_rec {
  int32_t _OFF = 0;
  int32_t _ON = 255;
  uint8_t FILL0 = 1;
  uint8_t FILL1 = 254;
  int32_t fDiff = 0;
  bool cFlag = false;
  bool eFlag = false;
  int32_t imgSizex = 0, imgSizey = 0;
  int32_t ySizeM1 = 0, xSizeM1 = 0;
  std::vector<std::vector<int32_t>> xRun;  // per row: count, then start, end pairs
  std::unique_ptr<TIEWorkBitmap> image;
  // The largest window and the ring tables per window size k (index k), off and on kinds.
  int32_t WindowSize = 3;
  std::vector<std::vector<uint8_t>> offTable, onTable;
  kf_rec();
  ~kf_rec();
};

// Address of the work pixel at (row, col); a column beyond the last reads the last.
uint8_t* kf_GetPByte(kf_rec& rec, int32_t row, int32_t col);
// Largest window whose core around (x, y) is still to fill (0: the pixel is already of the fill kind).
int32_t kf_ksize(kf_rec& rec, int32_t x, int32_t y, bool onFill);
// Ring of the k window around (x, y), clockwise from the top-left corner, bit 0 first; 1 = on.
uint32_t kf_getring(kf_rec& rec, int32_t x, int32_t y, int32_t k, bool onFill);
// Whether the core of a k window with this ring pattern is filled.
bool kf_filltest(const kf_rec& rec, uint32_t pack, int32_t k, bool onFill);
void kf_fillsqr(kf_rec& rec, int32_t x, int32_t y, int32_t k, bool onFill);
// First pass (off kind), which also builds the run lists; answers the number of fills.
int32_t kf_fill0(kf_rec& rec);
// A later pass over the neighbourhood of the run lists; answers the number of fills.
int32_t kf_fill(kf_rec& rec, bool onFill);
// kFill noise filter of an ie1g or ie8g picture (white / above 128 is on); the outermost rows and columns
// stay. MaxIterations above 100 count as 100; a WindowSize outside 3..7 changes nothing.
void _kf_kfill(TIEBitmap* bitmap, bool RetainConnectivity, bool RetainEndpoints, int32_t MaxIterations,
               int32_t WindowSize, bool InvertImage);

// ---- black-and-white conversion ------------------------------------------------------------------------------------

enum TIEThreshMode { ietMean, ietMedian, ietMeanMinMax };

// One row of serpentine Floyd-Steinberg diffusion; dir (+1 / -1) is reversed at the end.
void fsditherRow(const TRGB* src_row, uint8_t* dest_row, double* error, double* nexterror, int32_t row_width,
                 int32_t& dir);
// ie24RGB -> ie1g by error diffusion.
void _IEfsdither(TIEBitmap* bitmap, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);

void QuickSort(uint8_t* a, int32_t count);
// Thresholds of a window of gray values (count values at w), Offset already subtracted.
int32_t CalcThreshold_Mean(const uint8_t* w, int32_t count, int32_t Offset);
int32_t CalcThreshold_Median(uint8_t* w, int32_t count, int32_t Offset);
int32_t CalcThreshold_MeanMinMax(const uint8_t* w, int32_t count, int32_t Offset);
// OutBitmap (may be InBitmap) becomes ie1g: black where the gray value is below the threshold of the
// window of rows i - h + 1 .. i + h and columns j - h + 1 .. j + h, h = WinSize div 2. WinSize below 2
// changes nothing.
void IELocalBinarize(TIEBitmap* InBitmap, TIEBitmap* OutBitmap, int32_t WinSize, TIEThreshMode Mode, int32_t Offset,
                     const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// ---- comparison ----------------------------------------------------------------------------------------------------

enum TIECmpMode { iecmpRMSE, iecmpHamming, iecmpCovariance };

// Per-channel errors of b2 against b1 (both ie24RGB of one size), smallest and largest over the channels.
void _IEComputeDiff(TIEBitmap* b1, TIEBitmap* b2, double& psnr_min, double& psnr_max, double& mse_min,
                    double& mse_max, double& rmse_min, double& rmse_max, double& pae_min, double& pae_max,
                    double& mae_min, double& mae_max, bool& equal);
// 1 - mean gray difference / 255 over the common top-left area (0 when it is empty); an ie8g or ie8p
// DiffBitmap gets the differences.
double IECompareImages(TIEBitmap* b1, TIEBitmap* b2, TIEBitmap* DiffBitmap);
// channel: 0 R, 1 G, 2 B, 3 Gray.
double IECompareHistograms(const TIEHistogram& h1, const TIEHistogram& h2, TIECmpMode Mode, int32_t channel);
double IECompareImagesHistogram(TIEBitmap* bitmap1, TIEBitmap* bitmap2, TIECmpMode Mode, bool GrayScale);

// ---- density profiles, orientation and skew ------------------------------------------------------------------------

enum TIECropAlgorithm { iecaSkewedDocument, iecaAngledPhoto };

// Row sums (VertHist) and column sums (HorizHist) of the rectangle's gray values (ie24RGB) or set bits
// (ie1g), each scaled so that its largest entry becomes its norm. Other formats give zeros.
void _CalcDensityHistogram(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2,
                           const TIEProgressEvent& fOnProgress, TObject* Sender, std::vector<int32_t>& VertHist,
                           std::vector<int32_t>& HorizHist, int32_t norm_vert, int32_t norm_horiz);
// Sum of the squared steps of the row profile (norm 1000): high when text lines run across.
int32_t _IECalcVertOrientationFitness(TIEBitmap* bitmap);
// Skew in degrees by a Hough vote of the black pixels of an ie1g picture over AngleRange degrees about
// the horizontal, in steps of Precision (0.1 .. 1); 0 for other pictures or arguments, -90 when no
// pixel voted.
double _iehough(TIEBitmap* image, const TProgressRec& Progress, int32_t anglerange, double Precision);
double _IESkewDetection(TIEBitmap* Bitmap, int32_t ResampleWidth, int32_t AngleRange, double Precision,
                        bool EdgeDetect, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
// The angle near StartingAngle (within +-range / 2, in steps of resolution) whose rotation gives the
// sharpest row profile; StartingAngle when resolution or range is 0 or less.
double _IESkewDetectionFine(TIEBitmap* bitmap, double StartingAngle, double resolution, int32_t range,
                            bool maxQuality, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
// Size left after a turn by Angle degrees of a document (Rate: width to height) or of a photograph.
// Answer false, with the outputs unchanged, when the rule gives no finite size.
bool CalcUnRotateSize_Document(int32_t RotatedWidth, int32_t RotatedHeight, double Rate, double Angle,
                               int32_t& UnRotatedWidth, int32_t& UnRotatedHeight);
bool CalcUnRotateSize_Photo(int32_t OrigWidth, int32_t OrigHeight, double Angle, int32_t& NewWidth,
                            int32_t& NewHeight);
