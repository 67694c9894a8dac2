/*
 * Runs filters over the picture, either the registered chain in list order or one filter alone.
 * Both paths take any undo snapshot before the first pixel changes, pass each filter to
 * ApplyToLayer, then update the view. Preview_Register has to come before Preview_Apply, which
 * throws without a view; Process_Apply also works without one, on the attached bitmap.
 */
#include "apps/tonevale/glowprocex.h"

#include "ImageProcessing_Addon/filtercatalogue.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ieview_intf.h"

TGlowProcEX::TGlowProcEX(TComponent* Owner) : TDuvarEzProc(Owner), fBE(std::make_unique<TBE>()) {}

TGlowProcEX::~TGlowProcEX() = default;

void TGlowProcEX::Preview_Register(TDuvarEzView* theIEView, TIEProc_EX_Filter_Collection* theFilterList) {
  fPreviewFilterList = theFilterList;
  fIEViewDisplay = theIEView;
  SetAttachedDuvarEz(theIEView);
}

void TGlowProcEX::ApplyToLayer(TIEProc_EX_Filter* theFilter, int32_t FilterIdx, int32_t FilterTot) {
  // A skipped filter still counts: in a chain of three whose last is inactive, index 3 equals
  // total 3, so the finish event fires here.
  if (!theFilter || !theFilter->Active()) {
    if (FilterIdx == FilterTot && fOnFilter_FinishWork) fOnFilter_FinishWork(this);
    return;
  }
  TIEBitmap* bmp = fIEViewDisplay ? fIEViewDisplay->IEBitmap() : AttachedIEBitmap();
  if (bmp && bmp->Width() > 0 && bmp->Height() > 0)
    fBE->ExecFilter(this, theFilter, bmp, TRect{0, 0, bmp->Width() - 1, bmp->Height() - 1});
  if (FilterIdx == FilterTot && fOnFilter_FinishWork) fOnFilter_FinishWork(this);
}

void TGlowProcEX::Preview_Apply() {
  if (!fIEViewDisplay) throw EIEException("No Display for Preview is Attached");
  if (!fPreviewFilterList) return;
  // Taken once ahead of the loop, so a single snapshot covers the whole chain.
  if (AutoUndo()) SaveUndoCaptioned(fPreviewFilterList->UserCaption(), ieuImage);
  const int32_t n = fPreviewFilterList->Count();
  for (int32_t i = 0; i < n; ++i) ApplyToLayer(fPreviewFilterList->GetFilter(i), i + 1, n);
  fIEViewDisplay->Update();
}

void TGlowProcEX::Process_Apply(TIEProc_EX_Filter* theFilter) {
  if (!theFilter) return;
  if (AutoUndo()) SaveUndoCaptioned(theFilter->UserCaption(), ieuImage);
  ApplyToLayer(theFilter, 1, 1);
  if (fIEViewDisplay) fIEViewDisplay->Update();
}

void TGlowProcEX::UnsharpMask(double Radius, double Amount, double Threshold) {
  TIEProc_EX_Filter_IE_UnsharpMask f;
  f.SetParamValue(u"RADIUS", Radius);
  f.SetParamValue(u"AMOUNT", Amount);
  f.SetParamValue(u"THRESHOLD", Threshold);
  Process_Apply(&f);
}
