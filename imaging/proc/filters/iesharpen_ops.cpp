// Sharpening and local filters of the processing component, each on the frame's processed bitmap.
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/frame/ietone_frame.h"

using ietone::RunFramed;

void TDuvarEzProc::Sharpen(int32_t Intensity, int32_t Neighbourhood) {
  // The frame's rectangle goes on unchanged, x2 and y2 exclusive as _Sharpen expects, and this
  // component becomes the Sender of the progress events.
  RunFramed(*this, {ie24RGB}, IEOP_Sharpen, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _Sharpen(b, x1, y1, x2, y2, Intensity, Neighbourhood, OnProgress, this);
  });
}

void TDuvarEzProc::UnsharpMask(double Radius, double Amount, double Threshold) {
  // IEUnsharpMask returns without a change for other pixel formats, so ie24RGB has to be the
  // format asked for here.
  RunFramed(*this, {ie24RGB}, IEOP_UnsharpMask, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    IEUnsharpMask(b, x1, y1, x2, y2, Radius, Amount, Threshold, OnProgress, this);
  });
}

void TDuvarEzProc::MedianFilter(int32_t WindowX, int32_t WindowY, int32_t Brightness, int32_t Contrast,
                                int32_t Multiplier, int32_t Threshold, TIEMedFilType MedianOp) {
  // The rectangle is left unnamed because the median filter takes none and works on the whole
  // bitmap it is given.
  RunFramed(*this, {ie24RGB}, IEOP_MedianFilter, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    _IEMedianFilter(b, WindowX, WindowY, Brightness, Contrast, Multiplier, Threshold, MedianOp, OnProgress, this);
  });
}

void TDuvarEzProc::WallisFilter(int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev, int32_t InGain,
                                int32_t Edge, int32_t Limit, bool Thresholding) {
  // Here too the rectangle is dropped: the window sizes are percentages of the whole bitmap's
  // shorter side, not of a selection.
  RunFramed(*this, {ie24RGB}, IEOP_WallisFilter, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    _IEWallisFilter(b, WinWidth, WinHeight, Mean, StDev, InGain, Edge, Limit, Thresholding, OnProgress, this);
  });
}
