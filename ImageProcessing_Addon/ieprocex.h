#pragma once
// The filter component: the processing component plus applying a filter or a chain of filters to what it
// is attached to (one undo snapshot per apply, through the view's selection), a live preview of a
// registered filter or chain on a view, progress combined over the filters of a chain, the engine's
// threading settings, and one convenience method per wrapped processing operation.
#include <cstdint>
#include <memory>
#include <mutex>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtertypes.h"
#include "ImageProcessing_Addon/iepreview.h"
#include "imaging/proc/frame/duvarezproc.h"

class TDuvarEzView;

struct TIEProc_EX_ProgressRcd {
  int32_t Progress = 0;
  int32_t FilterIdx = 0;
  int32_t FilterTot = 0;
  bool Enabled = false;
};

class TIEProc_EX : public TDuvarEzProc {
 public:
  explicit TIEProc_EX(TComponent* Owner = nullptr);
  // Unregisters a preview still registered, so the view keeps no handler of this component.
  ~TIEProc_EX() override;

  // ---- properties ------------------------------------------------------------------------------------
  bool MultiThreadEnabled() const { return fBE->MultiThreadEnabled(); }
  void SetMultiThreadEnabled(bool v) { fBE->SetMultiThreadEnabled(v); }
  uint32_t MultiThreadNrThreads() const { return fBE->MultiThreadNrThreads(); }
  void SetMultiThreadNrThreads(uint32_t v) { fBE->SetMultiThreadNrThreads(v); }
  TIEMultiProc_EX_OverlapMethod MultiThreadDefOverlapMethod() const { return fBE->MultiThreadDefOverlapMethod(); }
  void SetMultiThreadDefOverlapMethod(TIEMultiProc_EX_OverlapMethod v) { fBE->SetMultiThreadDefOverlapMethod(v); }
  bool UseFastPreview() const { return fPreviewHandler->UseFastPreview(); }
  void SetUseFastPreview(bool v) { fPreviewHandler->SetUseFastPreview(v); }
  TIEUtils_IEPreview_Mode PreviewMode() const { return fPreviewHandler->PreviewMode(); }
  void SetPreviewMode(TIEUtils_IEPreview_Mode v) { fPreviewHandler->SetPreviewMode(v); }
  // Writing OnFinishWork or OnFilter_FinishWork sets both handlers; likewise for the progress handlers.
  TIENotifyEvent GetOnFinishWork() const { return fOnFilter_FinishWork; }
  void SetOnFinishWork(TIENotifyEvent v);
  TIEProgressEvent GetOnProgress() const { return OnProgress; }
  void SetOnProgress(TIEProgressEvent v);
  TIEProgressEvent OnFilter_Progress() const { return fOnFilter_Progress; }
  void SetOnFilter_Progress(TIEProgressEvent v) { SetOnProgress(std::move(v)); }
  TIENotifyEvent OnFilter_FinishWork() const { return fOnFilter_FinishWork; }
  void SetOnFilter_FinishWork(TIENotifyEvent v) { SetOnFinishWork(std::move(v)); }
  TIEProc_Ex_CustomMultiThreadInfoEvent OnFilter_CustomMultiThreadInfo() const {
    return fBE->OnFilter_CustomMultiThreadInfo;
  }
  void SetOnFilter_CustomMultiThreadInfo(TIEProc_Ex_CustomMultiThreadInfoEvent v) {
    fBE->OnFilter_CustomMultiThreadInfo = std::move(v);
  }
  // Called with the filter as Sender before each filter runs.
  TIENotifyEvent OnDebug;

  TBE* BE() const { return fBE.get(); }
  TIEUtils_IEPreviewEventsHandler* PreviewHandler() const { return fPreviewHandler.get(); }
  TDuvarEzView* IEViewDisplay() const { return fIEViewDisplay; }
  TIEProc_EX_Filter* PreviewFilter() const { return fPreviewFilter; }
  TIEProc_EX_Filter_Collection* PreviewFilterList() const { return fPreviewFilterList; }
  const TIEProc_EX_ProgressRcd& ProgressRcd() const { return fProgressRcd; }

  // ---- applying ----------------------------------------------------------------------------------------
  // One filter, or every filter of a chain in order, with one undo snapshot (when AutoUndo).
  void Process_Apply(TIEProc_EX_Filter* theFilter);
  void Process_Apply(TIEProc_EX_Filter_Collection* theFilterList);
  // The registered filter, or else the registered chain.
  void Process_ApplyCurrent();

  // ---- preview -----------------------------------------------------------------------------------------
  void Preview_Register(TDuvarEzView* theIEView, TIEProc_EX_Filter* theFilter);
  void Preview_Register(TDuvarEzView* theIEView, TIEProc_EX_Filter_Collection* theFilterList);
  // Forgets the single filter and unhooks the view; the chain, the display and the attachment stay.
  void Preview_Unregister();
  // Applies the registered filter or chain to the display view for good; "No Display for Preview is
  // Attached" without one.
  void Preview_Apply();
  void Preview_Lock();
  void Preview_Unlock();
  void Preview_Toggle(bool bPreviewIsOn);

  // ---- one filter per wrapped operation --------------------------------------------------------------
  void Contrast(long double vv);
  void Contrast2(double Amount);
  void Contrast3(int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen, bool DoBlue);
  void GammaCorrect(double Gamma, TIEChannels Channel);
  void UnsharpMask(double Radius, double Amount, double Threshold);
  void WhiteBalance_AutoWhite();
  void WhiteBalance_coef(double Red, double Green, double Blue);
  void WhiteBalance_GrayWorld();
  void WhiteBalance_WhiteAt(int32_t WhiteX, int32_t WhiteY);
  void HSLvar(int32_t oHue, int32_t oSat, int32_t oLum);
  void HSVvar(int32_t oHue, int32_t oSat, int32_t oVal);
  void Intensity(int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB, bool DoRed, bool DoGreen,
                 bool DoBlue);
  void IntensityRGBAll(int32_t r, int32_t g, int32_t b);
  void Negative();
  void AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast, int32_t Saturation);
  void AdjustLumSatHistogram(double Saturation, double Luminance);
  void AdjustSaturation(int32_t Amount);
  void AdjustTemperature(int32_t temperature);
  void AdjustTint(int32_t Amount);
  void AutoDuvarEzhance1(int32_t SubsampledSize, int32_t Slope, int32_t Cut, int32_t Neighbour);
  void AutoDuvarEzhance2(int32_t ScaleCount, int32_t ScaleCurve, double Variance, int32_t ScaleHigh, bool Luminance);
  void AutoDuvarEzhance3(double Gamma, int32_t Saturation);
  void AutoSharp(int32_t Intensity, double rate);
  void Blur(double radius);

  // The engine reports p percent of the current filter: Progress = (100 div FilterTot) x (FilterIdx - 1)
  // + p div FilterTot, then OnFilter_Progress; nothing while progress is off.
  void FilterProgress(TObject* Sender, int32_t p);

 private:
  // Runs one filter on one bitmap: flags and radius scaled to the preview, the parameters restored
  // afterwards, and through the selection when FullApply and UseMask.
  void ApplyFilterToBitmap(const TGUID& PreviewID, TIEProc_EX_Filter* theFilter, bool FullApply, bool IsPreview,
                           bool UseMask, TRect EditRect, TIEMask* Mask, TIEBitmap* Bitmap);
  void ApplyFilterToTarget(TIEProc_EX_Filter* theFilter, int32_t FilterTot, int32_t FilterIdx, bool ToDisplay);
  void ApplyFilterToView(TIEProc_EX_Filter* theFilter, TDuvarEzView* View);
  void PreviewCallback(const TGUID& previewID, TIEBitmap* theiebitmap, TIEMask* mask, const TRect& EditedRect,
                       bool bUseMask);
  double PreviewScaleFor(TIEBitmap* Bitmap, bool IsPreview);
  void ApplyRegistered(bool ToDisplay);
  void RegisterWithHandler(TDuvarEzView* theIEView);
  // The registered filter's or chain's update handler: refreshes the preview while the component lives.
  TIEProc_EX_NotifyEvent RefreshHandler();

  // Re-entrant, as the progress handler may be reached again from within itself.
  std::recursive_mutex fMTCS;
  // Expires with the component: a filter or chain that outlives it keeps a refresh handler that then does
  // nothing.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  TIEProc_EX_ProgressRcd fProgressRcd;
  std::unique_ptr<TBE> fBE;
  int32_t fPreviewApplyCtr = 0;
  std::unique_ptr<TIEUtils_IEPreviewEventsHandler> fPreviewHandler;
  TDuvarEzView* fIEViewDisplay = nullptr;
  TIEProc_EX_Filter* fPreviewFilter = nullptr;
  TIEProc_EX_Filter_Collection* fPreviewFilterList = nullptr;
  TIEProgressEvent fOnFilter_Progress;
  TIENotifyEvent fOnFilter_FinishWork;
};
