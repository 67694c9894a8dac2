// The tone operations of the processing component: each runs its core on the processed bitmap within the
// frame, with the component's progress event.
#include <algorithm>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/tone/ietone.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/proc/tone/ietone_internal.h"

using namespace ietone;

// One frame serves two pixel depths: the frame is told that both formats are accepted, and the
// lambda then picks the 16-bit or the 8-bit core from the bitmap it is handed, so a format added
// to the list needs its own branch here.
void TDuvarEzProc::GammaCorrect(double Gamma, TIEChannels Channel) {
  // The lambda captures by reference, parameters included, so it is valid only while this call
  // runs and must not be stored. The rectangle arguments stay unnamed because the core takes none.
  RunFramed(*this, {ie24RGB, ie48RGB}, IEOP_GammaCorrect, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    if (b->PixelFormat() == ie48RGB)
      _IEGammaCorrect_RGB16(b, Gamma, Channel, OnProgress, this);
    else
      _IEGammaCorrect_RGB8(b, Gamma, Channel, OnProgress, this);
  });
}

void TDuvarEzProc::AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast, int32_t Saturation) {
  // Saturation beyond its range would make negative or runaway factors; limit it.
  Saturation = std::clamp(Saturation, -100, 100);
  // Turns a percentage change into a factor with 256 as one: 0 gives 256, -100 gives 0, 50 gives
  // 384, and 33 gives 340.48, cut to 340. Brightness arrives here without a limit, so the clamp
  // keeps the narrowing to 32 bits in range.
  const auto Factor = [](int32_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(TruncL((static_cast<long double>(v) / 100 + 1) * 256), INT32_MIN, INT32_MAX));
  };
  const int32_t bf = Factor(Brightness), sf = Factor(Saturation);
  RunFramed(*this, {ie24RGB}, IEOP_AdjustBrightnessContrastSaturation,
            [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
              // Contrast goes in as the caller gave it, while brightness and saturation go in as
              // factors of 256; swapping the forms would compile but change the result.
              IEAdjustBrightnessContrastSaturation(b, bf, Contrast, sf, OnProgress, this);
            });
}

void TDuvarEzProc::IntensityRGBAll(int32_t r, int32_t g, int32_t b) {
  // The bitmap is called pb here because b is already the blue amount captured from the
  // parameters.
  RunFramed(*this, {ie24RGB}, IEOP_IntensityRGBAll, [&](TIEBitmap* pb, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _IntensityRGBAll(pb, r, g, b, x1, y1, x2, y2, OnProgress, this);
  });
}

void TDuvarEzProc::Contrast3(int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen, bool DoBlue) {
  RunFramed(*this, {ie24RGB}, IEOP_Contrast3, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEContrast3(b, Change, Midpoint, DoRed, DoGreen, DoBlue, OnProgress, this);
  });
}

void TDuvarEzProc::Intensity(int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB, bool DoRed,
                             bool DoGreen, bool DoBlue) {
  RunFramed(*this, {ie24RGB}, IEOP_Intensity, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEIntensity(b, LoLimit, HiLimit, Change, UseAverageRGB, DoRed, DoGreen, DoBlue, OnProgress, this);
  });
}

void TDuvarEzProc::Threshold(TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal) {
  // Unlike the operations that leave the rectangle unnamed, this one hands it on, so the core must
  // be given all four bounds in this order.
  RunFramed(*this, {ie24RGB}, IEOP_Threshold, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    IEApplyThreshold(b, DownLimit, UpLimit, DownVal, UpVal, x1, y1, x2, y2, OnProgress, this);
  });
}

void TDuvarEzProc::Threshold2(int32_t LoThreshold, int32_t HiThreshold, bool Red, bool Green, bool Blue) {
  RunFramed(*this, {ie24RGB}, IEOP_Threshold2, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    IEThreshold2(b, LoThreshold, HiThreshold, Red, Green, Blue, x1, y1, x2, y2, OnProgress, this);
  });
}

void TDuvarEzProc::HistEqualize(TRGB LoThresh, TRGB HiThresh) {
  RunFramed(*this, {ie24RGB}, IEOP_HistEqualize, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    IEHistEqualize(b, LoThresh, HiThresh, x1, y1, x2, y2, OnProgress, this);
  });
}

void TDuvarEzProc::Contrast2(double Amount) {
  RunFramed(*this, {ie24RGB}, IEOP_Contrast2, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // The amount is narrowed to float before the core sees it, so 0.1 arrives as the nearest
    // float; doing the sums in double instead could change pixels.
    IEContrast2(b, static_cast<float>(Amount), OnProgress, this);
  });
}

void TDuvarEzProc::AdjustLumSatHistogram(double Saturation, double Luminance) {
  RunFramed(*this, {ie24RGB}, IEOP_AdjustLumSatHistogram, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // Saturation goes before luminance, both narrowed to float; two arguments of one type would be
    // swapped without any complaint.
    IEAutoSBHist(b, static_cast<float>(Saturation), static_cast<float>(Luminance), OnProgress, this);
  });
}

void TDuvarEzProc::HistAutoEqualize() {
  RunFramed(*this, {ie24RGB}, IEOP_HistAutoEqualize,
            [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
              _HistAutoEqualize(b, x1, y1, x2, y2, OnProgress, this);
            });
}
