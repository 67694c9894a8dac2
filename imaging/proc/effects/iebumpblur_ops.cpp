// Bump mapping, motion blur and Gaussian noise on the processing component, inside the frame.
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/effects/iebumpblur.h"
#include "imaging/proc/frame/ietone_frame.h"

using ietone::RunFramed;

// LightX and LightY are measured in the pixel coordinates of the bitmap the callback receives, not
// from the corner of its rectangle. With pcf 30, a channel keeps 0.3 of its value and gains 0.7 of
// the light.
void TDuvarEzProc::BumpMapping(int32_t LightX, int32_t LightY, int32_t LampX, int32_t LampY, int32_t pcf,
                               TRGB Color) {
  RunFramed(*this, {ie24RGB}, IEOP_BumpMapping, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TProgressRec pr;
    pr.fOnProgress = OnProgress;
    pr.Sender = this;
    _BumpMapping(b, LightX, LightY, LampX, LampY, pcf, Color, x1, y1, x2, y2, pr);
  });
}

void TDuvarEzProc::MotionBlur(double angle, int32_t radius, int32_t sigma) {
  // The rectangle is dropped because IEMotionBlur works on the whole bitmap it is given.
  RunFramed(*this, {ie8g, ie24RGB}, IEOP_MotionBlur, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEMotionBlur(b, angle, radius, sigma, OnProgress, this);
  });
}

void TDuvarEzProc::Random(double mean, double stdDev) {
  RunFramed(*this, {ie1g, ie8g, ie24RGB}, IEOP_Random, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // IERandom ignores the handler passed here, so it raises no progress.
    IERandom(b, mean, stdDev, x1, y1, x2, y2, OnProgress, this);
  });
}
