// The colour-space operations of the processing component, each running its core on the processed bitmap
// within the frame.
#include <algorithm>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iecoloradj.h"
#include "imaging/proc/frame/ietone_frame.h"

using ietone::RunFramed;

// The rectangle the frame supplies is handed on to the core unchanged, unlike the saturation and
// tint operations below, which leave it unnamed and pass only the bitmap.
void TDuvarEzProc::HSLvar(int32_t oHue, int32_t oSat, int32_t oLum) {
  RunFramed(*this, {ie24RGB}, IEOP_HSLvar, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _HSLvar(b, oHue, oSat, oLum, x1, y1, x2, y2, OnProgress, this);
  });
}

void TDuvarEzProc::HSVvar(int32_t oHue, int32_t oSat, int32_t oVal) {
  RunFramed(*this, {ie24RGB}, IEOP_HSVvar, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _HSVvar(b, oHue, oSat, oVal, x1, y1, x2, y2, OnProgress, this);
  });
}

void TDuvarEzProc::AdjustSaturation(int32_t Amount) {
  // The rectangle is not used: the core gets the whole of the bitmap that the frame supplies,
  // together with a progress record filled here instead of the usual handler and sender pair.
  RunFramed(*this, {ie24RGB}, IEOP_AdjustSaturation, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    TProgressRec pr;
    pr.fOnProgress = OnProgress;
    pr.Sender = this;
    pr.tot = 0;
    pr.per1 = 1.0;
    // Amount is an offset from 100, so 0 passes 100 and -100 passes 0. The sum is made in 64 bits
    // because an Amount near the top of the range would overflow: 2147483600 + 100 is cut to
    // 2147483647. The lower end needs no limit, since adding 100 to a negative number cannot
    // overflow.
    IEAdjustSaturation(b, static_cast<int32_t>(std::min<int64_t>(int64_t(Amount) + 100, INT32_MAX)), pr);
  });
}

void TDuvarEzProc::AdjustTint(int32_t Amount) {
  RunFramed(*this, {ie24RGB}, IEOP_AdjustTint, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // The false flag goes with two blank colours; the overloads below pass true with real ones.
    IEAdjustTint(b, Amount, false, TRGB{}, TRGB{}, OnProgress, this);
  });
}

void TDuvarEzProc::AdjustTint(int32_t Amount, TRGB FixedColorStart, TRGB FixedColorEnd) {
  RunFramed(*this, {ie24RGB}, IEOP_AdjustTint, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEAdjustTint(b, Amount, true, FixedColorStart, FixedColorEnd, OnProgress, this);
  });
}

void TDuvarEzProc::AdjustTint(int32_t Amount, TPoint FixedColorPos) {
  RunFramed(*this, {ie24RGB}, IEOP_AdjustTint, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // The point is tested against b, so it is counted from the corner of the bitmap the frame
    // supplies. A point outside it ends the operation without calling the core, and the test must
    // come before the pixel is read.
    if (FixedColorPos.X < 0 || FixedColorPos.Y < 0 || FixedColorPos.X >= b->Width() || FixedColorPos.Y >= b->Height())
      return;
    // The colour is copied out before the core runs, and serves as both start and end of the fixed
    // range, which is thus a single colour.
    const TRGB c = b->GetPixels_ie24RGB(FixedColorPos.X, FixedColorPos.Y);
    IEAdjustTint(b, Amount, true, c, c, OnProgress, this);
  });
}

void TDuvarEzProc::AdjustTemperature(int32_t temperature) {
  RunFramed(*this, {ie24RGB}, IEOP_AdjustTemperature,
            [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
              IEAdjustTemperature(b, x1, y1, x2, y2, temperature, OnProgress, this);
            });
}

void TDuvarEzProc::CastColorRange(TRGB BeginColor, TRGB EndColor, TRGB CastColor) {
  RunFramed(*this, {ie24RGB}, IEOP_CastColorRange, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _CastColorRange(b, BeginColor, EndColor, CastColor, x1, y1, x2, y2, OnProgress, this);
  });
}

int32_t TDuvarEzProc::MatchHSVRange(int32_t HueBegin, int32_t HueEnd, int32_t SatBegin, int32_t SatEnd,
                                    int32_t ValBegin, int32_t ValEnd, bool ColorizeMatched, TRGB MatchColor,
                                    bool ColorizeNonMatched, TRGB NonMatchColor) {
  // Set through the reference capture when the frame runs the lambda; otherwise the answer stays
  // 0.
  int32_t count = 0;
  RunFramed(*this, {ie24RGB}, IEOP_MatchHSVRange, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    count = IEMatchHSVRange(b, HueBegin, HueEnd, SatBegin, SatEnd, ValBegin, ValEnd, ColorizeMatched, MatchColor,
                            ColorizeNonMatched, NonMatchColor, x1, y1, x2, y2, OnProgress, this);
  });
  return count;
}
