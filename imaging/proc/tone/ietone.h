#pragma once
// imaging/proc/tone/: tone curves, levels, equalisation, negative, gray and sepia.
//
// Point tone operations: lookup-table remapping of channel values (gamma, brightness/contrast/saturation,
// RGB offsets, contrast curves, intensity band, thresholds, levels stretch) and the histogram-driven
// remappings (weighted brightness/saturation equalisation, neighbourhood equalisation).
//
// Rectangles are x1, y1 inclusive and x2, y2 exclusive, limited to the bitmap. Progress goes to OnProgress
// (with Sender) after each row: routines with a rectangle report Trunc((y - y1 + 1) * 100 / (L - y1 + 0.5)),
// L the last row; whole-bitmap routines report Trunc(y / H * 100) (gamma: Trunc(y * (100 / H))). The final
// 100 is the caller's. Every routine leaves a bitmap of a format it does not handle unchanged.
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;

// ---- lookup-table operations ------------------------------------------------------------------------------

// Gamma correction of the channels in Channel, whole bitmap. RGB8: ie24RGB, RGB16: ie48RGB.
// A Gamma that is not a positive finite number changes nothing.
void _IEGammaCorrect_RGB8(TIEBitmap* bitmap, double Gamma, TIEChannels Channel, const TIEProgressEvent& OnProgress = {},
                          TObject* Sender = nullptr);
void _IEGammaCorrect_RGB16(TIEBitmap* bitmap, double Gamma, TIEChannels Channel,
                           const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Brightness (factor of 256), contrast (-100..100, clamped) and saturation (factor of 256, clamped to
// 0..512), whole ie24RGB bitmap.
void IEAdjustBrightnessContrastSaturation(TIEBitmap* bitmap, int32_t BrightFactor, int32_t Contrast,
                                          int32_t SatFactor, const TIEProgressEvent& OnProgress = {},
                                          TObject* Sender = nullptr);

// Adds r, g, b to the channels of the rectangle (ie24RGB).
void _IntensityRGBAll(TIEBitmap* bitmap, int32_t r, int32_t g, int32_t b, int32_t x1, int32_t y1, int32_t x2,
                      int32_t y2, const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Contrast curve around a pivot per channel, rectangle (ie24RGB).
void _ContrastRGB(TIEBitmap* bitmap, double Amount, int32_t PivotR, int32_t PivotG, int32_t PivotB, int32_t x1,
                  int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress = {},
                  TObject* Sender = nullptr);

// Linear contrast around Midpoint + 100, whole ie24RGB bitmap.
void IEContrast3(TIEBitmap* bitmap, int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen, bool DoBlue,
                 const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Raises (Change > 0) or lowers the tonal band LoLimit..HiLimit (limited to 0..255), whole ie24RGB bitmap.
void IEIntensity(TIEBitmap* bitmap, int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB, bool DoRed,
                 bool DoGreen, bool DoBlue, const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Per channel: values <= DownLimit become DownVal, then values > UpLimit become UpVal. Rectangle (ie24RGB).
void IEApplyThreshold(TIEBitmap* bitmap, TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal, int32_t x1,
                      int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress = {},
                      TObject* Sender = nullptr);

// Two-threshold mapping of the chosen channels; thresholds limited to 0..255. Rectangle (ie24RGB).
void IEThreshold2(TIEBitmap* bitmap, int32_t LoThreshold, int32_t HiThreshold, bool Red, bool Green, bool Blue,
                  int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress = {},
                  TObject* Sender = nullptr);

// Levels stretch per channel between LoThresh and HiThresh. Rectangle (ie24RGB).
void IEHistEqualize(TIEBitmap* bitmap, TRGB LoThresh, TRGB HiThresh, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// ---- histogram-driven operations --------------------------------------------------------------------------

// Redistributes the HSB brightness by the cumulative histogram weighted by count ^ Amount, whole ie24RGB
// bitmap. A negative or non-finite Amount, or weights beyond single precision, change nothing.
void IEContrast2(TIEBitmap* bitmap, float Amount, const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// The same for saturation (exponent Saturation) and brightness (exponent Luminance) at once, hue kept,
// whole ie24RGB bitmap. A negative or non-finite exponent, or weights beyond single precision, change nothing.
void IEAutoSBHist(TIEBitmap* bitmap, float Saturation, float Luminance, const TIEProgressEvent& OnProgress = {},
                  TObject* Sender = nullptr);

// Gray-histogram equalisation choosing per pixel between the ends of its level's interval by the 3 x 3
// neighbourhood. Rectangle (ie24RGB).
void _HistAutoEqualize(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
