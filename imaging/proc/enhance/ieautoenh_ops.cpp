// The automatic enhancements of the processing component, each running its core on the processed bitmap
// within the frame.
#include <cfloat>
#include <cmath>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/frame/ietone_frame.h"

using ietone::RunFramed;

void TDuvarEzProc::AutoDuvarEzhance1(int32_t SubsampledSize, int32_t Slope, int32_t Cut, int32_t Neighbour) {
  RunFramed(*this, {ie24RGB}, IEOP_AutoDuvarEzhance1, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEACE(b, SubsampledSize, Slope, Cut, Neighbour, OnProgress, this);
  });
}

void TDuvarEzProc::AutoDuvarEzhance2(int32_t ScaleCount, int32_t ScaleCurve, double Variance, int32_t ScaleHigh,
                                     bool Luminance) {
  RunFramed(*this, {ie24RGB}, IEOP_AutoDuvarEzhance2, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // A variance beyond single precision is refused as NaN, like any other non-finite one.
    const float v = std::fabs(Variance) <= FLT_MAX ? static_cast<float>(Variance) : NAN;
    IERetinex(b, ScaleCount, ScaleCurve, v, ScaleHigh, Luminance, OnProgress, this);
  });
}

void TDuvarEzProc::AutoDuvarEzhance3(double Gamma, int32_t Saturation) {
  RunFramed(*this, {ie24RGB}, IEOP_AutoDuvarEzhance3, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IELuminanceEnhancement(b, Gamma, Saturation, OnProgress, this);
  });
}

void TDuvarEzProc::AutoSharp(int32_t Intensity, double rate) {
  RunFramed(*this, {ie24RGB}, IEOP_AutoSharp, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEAutoSharp(b, Intensity, rate, OnProgress, this);
  });
}
