// Morphology and edge detection of the processing component.
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/frame/ietone_frame.h"

using ietone::RunFramed;

namespace {
using ietone::RunWhole;

// Runs the morphology filters and the two edge detectors on the component's picture, with its
// progress event and itself as the sender. Maximum, Minimum, Opening and Closing share one helper
// and differ only in the operation record and the kind number, which must match the op codes of
// IEMorphFilter. The detectors go through RunWhole and get no rectangle.
void Morph(TDuvarEzProc& p, const TIEProcOp& op, int32_t WindowSize, int32_t kind) {
  RunFramed(p, {ie1g, ie24RGB}, op, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    IEMorphFilter(b, WindowSize, kind, x1, y1, x2, y2, p.OnProgress, &p);
  });
}

}  // namespace

void TDuvarEzProc::Maximum(int32_t WindowSize) { Morph(*this, IEOP_Maximum, WindowSize, 0); }
void TDuvarEzProc::Minimum(int32_t WindowSize) { Morph(*this, IEOP_Minimum, WindowSize, 1); }
void TDuvarEzProc::Opening(int32_t WindowSize) { Morph(*this, IEOP_Opening, WindowSize, 2); }
void TDuvarEzProc::Closing(int32_t WindowSize) { Morph(*this, IEOP_Closing, WindowSize, 3); }

void TDuvarEzProc::EdgeDetect_Sobel() {
  RunWhole(*this, {}, IEOP_EdgeDetect_Sobel, [&](TIEBitmap* b) { IESobel(b, OnProgress, this); });
}

void TDuvarEzProc::EdgeDetect_ShenCastan(double Ratio, double Smooth, int32_t WindowSize, int32_t ThinFactor,
                                         bool DoHysteresis) {
  // The detector does nothing for formats other than ie24RGB. Passing b twice works because the
  // result is drawn in a separate bitmap first; b ends up as ie1g.
  RunWhole(*this, {ie24RGB}, IEOP_EdgeDetect_ShenCastan, [&](TIEBitmap* b) {
    TProgressRec Progress;
    Progress.fOnProgress = OnProgress;
    Progress.Sender = this;
    _IEEdgeDetect_ShenCastan(b, b, Ratio, Smooth, WindowSize, ThinFactor, DoHysteresis, Progress);
  });
}
