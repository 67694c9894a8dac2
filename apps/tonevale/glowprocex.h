#pragma once
// The filter component as the correction window uses it: the live chain registered on the editing
// view, a preview lock that never drops below 0, applying the chain to the view's current layer with
// one undo snapshot, and the sharpening it offers directly.
#include <cstdint>
#include <memory>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtertypes.h"
#include "imaging/proc/duvarezproc.h"

class TDuvarEzView;

class TGlowProcEX : public TDuvarEzProc {
 public:
  explicit TGlowProcEX(TComponent* Owner = nullptr);
  ~TGlowProcEX() override;

  bool UseFastPreview() const { return fUseFastPreview; }
  void SetUseFastPreview(bool Value) { fUseFastPreview = Value; }
  // Writing sets the inherited event too.
  void SetOnFinishWork(TIENotifyEvent v) {
    OnFinishWork = v;
    fOnFilter_FinishWork = std::move(v);
  }
  void SetOnProgress(TIEProgressEvent v) { OnProgress = std::move(v); }

  // The chain stays the caller's; its update event is routed here.
  void Preview_Register(TDuvarEzView* theIEView, TIEProc_EX_Filter_Collection* theFilterList);
  void Preview_Lock() { ++fPreviewLock; }
  void Preview_Unlock() {
    if (fPreviewLock > 0) --fPreviewLock;
  }
  int32_t PreviewLockCount() const { return fPreviewLock; }
  void Preview_Toggle(bool bPreviewIsOn) { (void)bPreviewIsOn; }
  // Runs every active filter of the registered chain, in order, on the view's current layer, after one
  // undo snapshot. "No Display for Preview is Attached" without a registered view.
  void Preview_Apply();
  // Applies one filter to the attached target with one undo snapshot.
  void Process_Apply(TIEProc_EX_Filter* theFilter);
  void UnsharpMask(double Radius, double Amount, double Threshold);

 private:
  void ApplyToLayer(TIEProc_EX_Filter* theFilter, int32_t FilterIdx, int32_t FilterTot);

  std::unique_ptr<TBE> fBE;
  TIENotifyEvent fOnFilter_FinishWork;
  TDuvarEzView* fIEViewDisplay = nullptr;
  TIEProc_EX_Filter_Collection* fPreviewFilterList = nullptr;
  int32_t fPreviewLock = 0;
  bool fUseFastPreview = false;
};
