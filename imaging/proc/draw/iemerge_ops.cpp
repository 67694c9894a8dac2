// Merge, clear and crop to selection on the processing component. Merge runs inside the frame; Clear,
// ClearSel and CropSel take their own undo snapshot and work on the working buffer directly.
#include <string>

#include "imaging/bitmaps/iemask.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/draw/iemerge.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/util/iemsg.h"
#include "platform/core/Strings.h"

using ietone::RunFramed;

void TDuvarEzProc::Merge(TIEBitmap* SrcBitmap, int32_t pcf) {
  const String caption = iemsg(IEOP_MergePercent.Caption) + u" " + UTF8ToString(std::to_string(pcf)) + u"%";
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  if (!BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, caption, pb, mask, IEOP_MergePercent.ID)) return;
  try {
    _Merge(pb, SrcBitmap, pcf, x1, y1, x2, y2, OnProgress, this);
  } catch (...) {
    AbortImageProcessing(pb);
    throw;
  }
  EndImageProcessing(pb, mask);
  DoFinishWork();
}

void TDuvarEzProc::Merge(TBitmap* SrcBitmap, int32_t pcf) {
  TIEBitmap wrap;
  wrap.EncapsulateTBitmap(SrcBitmap, false);
  Merge(&wrap, pcf);
  DoFinishWork();
}

void TDuvarEzProc::Merge(TIEBitmap* SrcBitmap, TIEBitmap* Mask) {
  RunFramed(*this, {ie24RGB}, IEOP_MergeMask, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _MergeWithMask(b, SrcBitmap, Mask, x1, y1, x2, y2);
  });
}

void TDuvarEzProc::Clear() {
  if (!MakeConsistentBitmap({}, true)) return;
  ietone::RunWholeFramed(*this, IEProcOpCaption(IEOP_Clear), IEOP_Clear.ID,
                         [&](TIEBitmap* b) { IEFillWithColor(*b, Background()); });
  DoFinishWork();
}

void TDuvarEzProc::ClearSel() {
  if (!MakeConsistentBitmap({}, true)) return;
  ietone::RunWholeFramed(*this, IEProcOpCaption(IEOP_ClearSel), IEOP_ClearSel.ID, [&](TIEBitmap* b) {
    int32_t x1, y1, x2, y2, count;
    std::vector<TPoint> poly;
    TIEMask* mask = nullptr;
    GetReSel(x1, y1, x2, y2, poly, count, mask);
    if (mask && !mask->IsEmpty()) _ClearSelMaskEx(b, mask, Background());
  });
  DoFinishWork();
}

namespace {

// The alpha channel of b becomes the selection: an 8-bit mask of b's size is copied as it is, a 1-bit
// one is widened to 0 and 255 (an alpha channel holds 8 bits).
void AlphaFromMask(TIEBitmap* b, TIEMask* mask) {
  TIEBitmap* alpha = b->AlphaChannel();
  if (mask->BitsPerPixel() == 8 && mask->Width() == b->Width() && mask->Height() == b->Height()) {
    alpha->CopyFromTIEMask(mask);
  } else {
    const int32_t w = alpha->Width(), h = alpha->Height();
    const bool one = mask->BitsPerPixel() == 1;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = mask->GetPixel(x, y);
        a[x] = static_cast<uint8_t>(one ? (v ? 255 : 0) : v);
      }
    }
    alpha->Changed();
  }
  alpha->SyncFull();
}

}  // namespace

void TDuvarEzProc::CropSel(bool TransparencyOnly) {
  if (!MakeConsistentBitmap({}, true)) return;
  // A crop that cannot be had raises, and puts the picture back from the snapshot, which adds no entry.
  // Without a selection nothing changes, but the step is taken as the operation ran.
  ietone::RunWholeFramed(*this, IEProcOpCaption(IEOP_CropSel), IEOP_CropSel.ID, [&](TIEBitmap* b) {
    int32_t x1, y1, x2, y2, count;
    std::vector<TPoint> poly;
    TIEMask* mask = nullptr;
    if (!GetReSel(x1, y1, x2, y2, poly, count, mask) || !mask || mask->IsEmpty()) return;
    if (TransparencyOnly) {
      AlphaFromMask(b, mask);
      return;
    }
    const int32_t w = mask->X2() - mask->X1() + 1, h = mask->Y2() - mask->Y1() + 1;
    TIEBitmap box;
    box.SetMinFileSize(INT64_MAX);
    if (!box.Allocate(w, h, b->PixelFormat())) IERaiseNoMemoryFor(w, h);
    b->CopyPaletteTo(&box);
    IEFillWithColor(box, Background());
    mask->CopyIEBitmap(&box, b, true, false, true);
    IEPutResult(b, &box);
    TIEBitmap* alpha = b->AlphaChannel();
    alpha->SyncFull();
    if (alpha->Full()) b->RemoveAlphaChannel(false, TColor(0xFFFFFF));
  });
  DoFinishWork();
}
