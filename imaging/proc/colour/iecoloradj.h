#pragma once
// imaging/proc/colour/: colour spaces, white balance, channels, chroma key, colour reduction, black and white.
//
// Colour operations that move pixels within a colour space: HSL and HSV offsets, saturation around a fixed
// luminance, tint (rotation of the colour-difference plane), colour temperature (scaling by a black
// body's colour), colour-box replacement and HSV-box matching. ie24RGB only.
//
// Rectangles are x1, y1 inclusive and x2, y2 exclusive, limited to the bitmap. Rows are split over the
// thread pool (IEBandWorkers); with one worker progress follows each row (rectangle rule
// Trunc((y - y1 + 1) * 100 / (L - y1 + 0.5)), or the buffer rule Trunc(y / H * 100)), with several the
// last row's value is reported once at the end, on the caller's thread. The final 100 is the caller's.
// Pixels do not depend on the worker count.
#include <array>
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;

// Adds oHue degrees, oSat and oLum percent to every pixel's HSL. A grey pixel gains no saturation unless
// the hue moves too. Other formats are left unchanged.
void _HSLvar(TIEBitmap* bitmap, int32_t oHue, int32_t oSat, int32_t oLum, int32_t x1, int32_t y1, int32_t x2,
             int32_t y2, const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// Adds oHue degrees, oSat and oVal (0..99 scale) to every pixel's HSV, with the same grey rule.
void _HSVvar(TIEBitmap* bitmap, int32_t oHue, int32_t oSat, int32_t oVal, int32_t x1, int32_t y1, int32_t x2,
             int32_t y2, const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Moves every pixel from its grey (0.3 R + 0.59 G + 0.11 B) by Factor percent of its distance: 100 keeps
// it, 0 makes it grey, 200 doubles the distance. Whole bitmap; progress per = tot + Trunc(per1 * y / H * 100).
void IEAdjustSaturation(TIEBitmap* bitmap, int32_t Factor, TProgressRec& Progress);

// Rotates the colour-difference plane by Amount degrees, whole bitmap, buffer rule. With UseFixedRange a
// pixel whose channels each lie within FixedColorStart..FixedColorEnd is kept.
void IEAdjustTint(TIEBitmap* bitmap, int32_t Amount, bool UseFixedRange, TRGB FixedColorStart, TRGB FixedColorEnd,
                  const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Scales the channels by the black-body colour of temperature kelvin (limited to 1000..40000, steps of
// 100). Progress Trunc(y / (L - y1) * 100) when it changes; a one-row rectangle reports 100.
void IEAdjustTemperature(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t temperature,
                         const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// The black-body colour of 1000 + 100 * k kelvin (k 0..390), brightest channel 255; out-of-range k is
// limited.
TRGB IETemperatureColor(int32_t k);

// Every pixel whose channels each lie within BeginColor..EndColor becomes CastColor.
void _CastColorRange(TIEBitmap* bitmap, TRGB BeginColor, TRGB EndColor, TRGB CastColor, int32_t x1, int32_t y1,
                     int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Counts the pixels whose HSV (hue 0..359, saturation and value 0..99) lies in the box, recolouring matched
// and unmatched pixels on request. A hue interval with HueBegin > HueEnd matches nothing; another format
// answers 0.
int32_t IEMatchHSVRange(TIEBitmap* bitmap, int32_t HueBegin, int32_t HueEnd, int32_t SatBegin, int32_t SatEnd,
                        int32_t ValBegin, int32_t ValEnd, bool ColorizeMatched, TRGB MatchColor,
                        bool ColorizeNonMatched, TRGB NonMatchColor, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
