#pragma once
// Picture effects: bump mapping (grey levels read as a relief lit by a round lamp), motion blur (a
// one-sided Gaussian trail along a direction) and Gaussian noise.
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;

// Lamp centred at (LightX, LightY) with radii LampX, LampY; pcf percent of the image kept, the rest the
// light in Color. ie24RGB only; a zero radius changes nothing. Rectangle rule progress through Progress.
void _BumpMapping(TIEBitmap* bitmap, int32_t LightX, int32_t LightY, int32_t LampX, int32_t LampY, int32_t pcf,
                  TRGB Color, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TProgressRec& Progress);

// Each pixel becomes the weighted mean of max(2 * radius + 1, 3) taps from it along angle degrees
// (0 to the right, 90 downwards), Gaussian weights of spread sigma taps; the alpha channel is blurred the
// same way. ie8g and ie24RGB; sigma < 1 changes nothing. Progress Trunc(y / (H - 1) * 100), 100 for one row.
void IEMotionBlur(TIEBitmap* bitmap, double angle, int32_t radius, int32_t sigma,
                  const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// A normally distributed number (polar method over the process-wide uniform generator).
double IERandG(double mean, double stdDev);
// Fills the rectangle with IERandG(mean, stdDev) on the 0..1 scale: ie24RGB red, green, blue in that order,
// ie8g, ie1g (set above 0.5). Other formats are left unchanged. No progress.
void IERandom(TIEBitmap* bitmap, double mean, double stdDev, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
              const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
