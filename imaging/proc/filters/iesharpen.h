#pragma once
// Neighbourhood filters of 24-bit pictures: sharpening against the neighbourhood average, unsharp mask,
// the sliding-histogram median filter (outliers, sharpening, edge extraction) and the Wallis local
// contrast filter. Rectangles are x1, y1 inclusive and x2, y2 exclusive.
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TObject;

// Average colour around (x, y): the window of rows and columns within n of it, limited to the picture,
// without the whole centre row and centre column; black when that leaves no pixel.
TRGB GetNeighbourhood(TIEBitmap* bitmap, int32_t x, int32_t y, int32_t n);
// Writes into dest at (x, y) the source pixel pushed away from its neighbourhood average (Neighbourhood
// div 2 around it) by Intensity / 10. Both ie24RGB.
void SharpAt(TIEBitmap* source, TIEBitmap* dest, int32_t x, int32_t y, int32_t Intensity, int32_t Neighbourhood);

// Sharpen of the rectangle (ie24RGB), every pixel as SharpAt does it.
void _Sharpen(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2, int32_t Intensity,
              int32_t Neighbourhood, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);

// Adds Amount times the difference from a blurred copy (Gaussian of Radius) where twice that difference
// reaches Threshold x 255. ie24RGB.
void IEUnsharpMask(TIEBitmap* Bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2, double Radius,
                   double Amount, double Threshold, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);

enum TIEMedFilType : uint8_t { mfMedianFilter, mfSharpen, mfEdgeExtract };

// Median-window filter of the whole ie24RGB picture. A window wider or taller than the picture copies it
// (white for mfEdgeExtract); a one-pixel window, or a Multiplier that makes the sharpening gain infinite,
// leaves it unchanged.
void _IEMedianFilter(TIEBitmap* image, int32_t WindowX, int32_t WindowY, int32_t Brightness, int32_t Contrast,
                     int32_t Multiplier, int32_t Threshold, TIEMedFilType MedianOp,
                     const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
// The substitute pixel of the median filter for the window of half sizes Nwx2, Nwy2 centred at (x, y)
// (which must lie within the picture): the pixel nearest to the mean of the others, the first of equals;
// WinTot is the window's nominal pixel count (at least 2).
TRGB GetAveragePixelColor(TIEBitmap* image, int32_t x, int32_t y, int32_t Nwx2, int32_t Nwy2, int32_t WinTot);

// Wallis filter of the whole ie24RGB picture: each lightness mapped from its window's mean and deviation
// towards Mean and StDev (percent); Thresholding gives black and white.
void _IEWallisFilter(TIEBitmap* image, int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev, int32_t InGain,
                     int32_t Edge, int32_t Limit, bool Thresholding, const TIEProgressEvent& fOnProgress = {},
                     TObject* Sender = nullptr);
