// Convolution, the 3 x 3 filters, the Gaussian blur and the shadows of the processing component.
#include <cstdint>

#include "imaging/io/ieimage.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/effects/ieshadow.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/proc/frame/ieundo.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"

using ietone::RunFramed;

void TDuvarEzProc::Convolve(std::span<const double> Kernel, int32_t KernelWidth, int32_t KernelHeight, double Factor) {
  // The snapshot automatic undo takes joins the undo list as its newest entry before the work, and the
  // selection's box is a copy the frame drops when the work stops: either way the old pixels are held
  // already, and the convolution need not keep its own copy of them to be stopped.
  const int32_t undoBefore = fUndoList->Count();
  TObject* newestBefore = undoBefore > 0 ? fUndoList->UndoObjects(undoBefore - 1) : nullptr;
  RunFramed(*this, {ie24RGB}, IEOP_Convolve, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TIEBitmap* before = nullptr;
    const int32_t n = fUndoList->Count();
    if (b == fIEBitmap && n == undoBefore + 1 && fUndoList->UndoObjects(n - 1) != newestBefore)
      before = dynamic_cast<TIEBitmap*>(fUndoList->UndoObjects(n - 1));
    IEConvolve(b, Kernel, KernelWidth, KernelHeight, Factor, x1, y1, x2, y2, OnProgress, this, before, b != fIEBitmap);
  });
}

void TDuvarEzProc::ApplyFilter(const TGraphFilter& filter) {
  RunFramed(*this, {ie24RGB}, IEOP_ApplyFilter, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TProgressRec Progress;
    Progress.fOnProgress = OnProgress;
    Progress.Sender = this;
    _ApplyFilter(b, filter, x1, y1, x2, y2, Progress);
  });
}

void TDuvarEzProc::Blur(double radius) {
  RunFramed(*this, {ie8g, ie24RGB}, IEOP_Blur,
            [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) { _IEGBlur(b, radius, OnProgress, this); });
}

namespace {
using ietone::RunWhole;

}  // namespace

void TDuvarEzProc::AddSoftShadow(double radius, int32_t OffSetX, int32_t OffSetY, bool AdaptSize, TColor ShadowColor,
                                 int32_t Intensity) {
  if (!MakeConsistentBitmap({}, true)) return;
  if (AdaptSize && !IEBitmap()->IsEmpty()) {
    // The margin is refused before the snapshot: a picture that cannot grow would get no room for it.
    const int64_t s = IESoftShadowSize(radius, OffSetX, OffSetY);
    const int64_t w = IEBitmap()->Width() + s, h = IEBitmap()->Height() + s;
    if (w > INT32_MAX || h > INT32_MAX || IEAbovePixelLimit(int32_t(w), int32_t(h)))
      throw EIEException("A shadow margin of " + IntToStr(s) + " pixels would make the picture larger than the limit of " +
                         IntToStr(IEGetMaxImagePixels()) + " pixels");
  }
  RunWhole(*this, {}, IEOP_AddSoftShadow, [&](TIEBitmap* b) {
    _IEAddSoftShadow(b, radius, OffSetX, OffSetY, Intensity, AdaptSize, TColor2TRGB(ShadowColor), OnProgress, this);
  });
}

void TDuvarEzProc::AddInnerShadow(double radius, int32_t OffSetX, int32_t OffSetY, TColor ShadowColor) {
  RunWhole(*this, {}, IEOP_AddInnerShadow, [&](TIEBitmap* b) {
    _IEAddInnerShadow(b, radius, OffSetX, OffSetY, TColor2TRGB(ShadowColor), OnProgress, this);
  });
}
