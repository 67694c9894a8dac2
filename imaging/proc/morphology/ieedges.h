#pragma once
// imaging/proc/morphology/: maximum, minimum, opening, closing, the median filter and edge detection.
//
// Morphology (maximum, minimum, opening, closing) of 24-bit and 1-bit pictures, the Sobel gradient
// magnitude and the Shen-Castan edge detector (ISEF smoothing, zero crossings of the band-limited
// Laplacian, adaptive gradient, hysteresis thresholds).
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TIEWorkBitmap;
class TObject;

// op 0 maximum, 1 minimum, 2 opening (minimum then maximum), 3 closing (maximum then minimum), over the
// (2 WindowSize + 1)^2 window by grey level; the first extreme in scan order wins, the centre when none
// beats the start value. The rectangle's x2, y2 are exclusive. Other formats or ops change nothing.
void IEMorphFilter(TIEBitmap* bitmap, int32_t WindowSize, int32_t op, int32_t fSelx1, int32_t fSely1, int32_t fSelx2,
                   int32_t fSely2, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
void IEMorphFilter_ie24RGB(TIEBitmap* bitmap, int32_t WindowSize, int32_t op, int32_t fSelx1, int32_t fSely1,
                           int32_t fSelx2, int32_t fSely2, const TIEProgressEvent& fOnProgress = {},
                           TObject* Sender = nullptr);
void IEMorphFilter_ie1g(TIEBitmap* bitmap, int32_t WindowSize, int32_t op, int32_t fSelx1, int32_t fSely1,
                        int32_t fSelx2, int32_t fSely2, const TIEProgressEvent& fOnProgress = {},
                        TObject* Sender = nullptr);

// Replaces the picture by its Sobel magnitude, Trunc(sqrt(Gx^2 + Gy^2) / 4) limited to 255, in ie8g
// (ie24RGB when the buffer is a platform bitmap); the border rows and columns are 0.
void IESobel(TIEBitmap* bitmap, const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Parameters and maps of one Shen-Castan run.
struct tsh_rc {
  int32_t imwidth = 0, imheight = 0;
  double b = 0;
  double high_thresh = 22.0;
  double low_thresh = 20.0;
  double ratio = 0;
  int32_t window_size = 0;
  bool do_hysteresis = false;
  TIEWorkBitmap* lap = nullptr;  // 32-bit floats
  int32_t nr = 0, nc = 0;
  TIEWorkBitmap* edges = nullptr;  // bytes
  int32_t thinFactor = 0;
  TProgressRec Progress;
};

// Black edges on white: Dest becomes an ie1g picture of the ie24RGB source's size (Dest may be Source).
// An empty or other-format source changes nothing.
void _IEEdgeDetect_ShenCastan(TIEBitmap* SrcBitmap, TIEBitmap* DstBitmap, double Ratio, double Smooth,
                              int32_t WindowSize, int32_t ThinFactor, bool DoHysteresis, TProgressRec& Progress);
