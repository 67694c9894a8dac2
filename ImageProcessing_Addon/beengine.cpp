// Engine dispatch: the skip test, the threading decision, the common rectangle frame and the helpers
// the filter procedures share.
#include "ImageProcessing_Addon/beengine.h"

#include <algorithm>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"

namespace {
using beparams::P;
using beparams::PInt;
using beparams::PBool;

TGUID PreviewIDOf(const TIEProc_EX_Filter* f) {
  const TIEProc_EX_Filter_Param* p = P(f, u"Flags_ID2_PreviewID");
  return p ? p->GetValue_GUID() : TGUID{};
}

}  // namespace

TSize BEReducedPairSize(int32_t width, int32_t height) {
  const int64_t w = std::max(width, 0), h = std::max(height, 0);
  const int64_t lng = std::max<int64_t>(std::max(w, h), 1), shrt = std::min(w, h);
  const int32_t other = std::max(Round(double(BEReducedSize) * double(shrt) / double(lng)), 1);
  return w > h ? TSize{BEReducedSize, other} : TSize{other, BEReducedSize};
}

TPoint BEScaleToReduced(int32_t x, int32_t y, int32_t width, int32_t height, int32_t reducedWidth,
                        int32_t reducedHeight) {
  return TPoint(Round(double(x) * reducedWidth / std::max(width, 1)),
                Round(double(y) * reducedHeight / std::max(height, 1)));
}

TBE::TBE()
    : fMultiProc(std::make_unique<TIEMultiProc_EX>()), fPreviewMasks(std::make_unique<TbePreviewMasks>()),
      fInternalProc(std::make_unique<TDuvarEzProc>()) {
  BEBuildPresetCurves();
  fInternalProc->SetAutoUndo(false);
  fInternalProc->OnProgress = [this](TObject*, int per) {
    if (OnProgress) OnProgress(this, per);
  };
  fInternalProc->OnFinishWork = [this](TObject*) {
    if (OnFinishWork) OnFinishWork(this);
  };
}

TBE::~TBE() {
  // The runner first: it waits for workers of a stopped run, which may still use the rest.
  fMultiProc.reset();
  fPreviewMasks.reset();
  fInternalProc.reset();
}

void TBE::DoFilterProgress(TObject* sender, int32_t percent, const TIEProgressEvent& FilterProgress) {
  if (FilterProgress) FilterProgress(sender, percent);
}

bool TBE::CanProcess(TIEBitmap* bitmap) {
  return bitmap && bitmap->Width() > 0 && bitmap->Height() > 0 && PixelFormatKind(bitmap) != 4;
}

bool TBE::IsWholeBitmapRect(const TRect& rect, int32_t width, int32_t height) {
  return rect.Left == 0 && rect.Top == 0 && int64_t(rect.Right) - rect.Left + 1 == width &&
         int64_t(rect.Bottom) - rect.Top + 1 == height;
}

void TBE::CopyEditRect(TIEBitmap* source, const TRect& rect, std::unique_ptr<TIEBitmap>& dest) {
  if (!dest) throw EIEException("Destination cannot be nil");
  if (!source || source->Width() <= 0 || source->Height() <= 0) {
    dest.reset();
    return;
  }
  if (PixelFormatKind(source) == 4) return;
  const TRect r = ClipRect(rect, source->Width(), source->Height());
  if (r.Right < r.Left || r.Bottom < r.Top) return;
  const int32_t w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
  if (!dest->Allocate(w, h, source->PixelFormat())) IERaiseNoMemory("Not enough memory for the edit rectangle");
  if (source->PixelFormat() == ie8p) source->CopyPaletteTo(dest.get());
  source->CopyRectTo(dest.get(), r.Left, r.Top, 0, 0, w, h, false);
}

std::unique_ptr<TDuvarEzProc> TBE::CreateTempProc(TIEBitmap* bitmap, const TIEProgressEvent& FilterProgress) {
  std::unique_ptr<TDuvarEzProc> p = TDuvarEzProc::CreateFromBitmap(bitmap);
  p->SetAutoUndo(false);
  p->OnProgress = FilterProgress;
  return p;
}

void TBE::ForwardProgress(TObject*, int per) {
  if (OnProgress) OnProgress(this, per);
}

void TBE::RunInRect(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                    const std::function<void(TIEBitmap*)>& core) {
  if (!CanProcess(bitmap)) {
    DoFilterProgress(this, 100, FilterProgress);
    return;
  }
  if (IsWholeBitmapRect(EditRect, bitmap->Width(), bitmap->Height())) {
    core(bitmap);
    return;
  }
  const TRect r = ClipRect(EditRect, bitmap->Width(), bitmap->Height());
  if (r.Right < r.Left || r.Bottom < r.Top) {
    DoFilterProgress(this, 100, FilterProgress);
    return;
  }
  auto sub = std::make_unique<TIEBitmap>();
  CopyEditRect(bitmap, EditRect, sub);
  if (!sub) return;
  core(sub.get());
  // Pasted at the clipped corner, where the copy was taken. The copy carries no alpha channel, and
  // pasting "its alpha" would make the rectangle of the bitmap's own channel opaque: only pixels go back.
  sub->CopyRectTo(bitmap, 0, 0, r.Left, r.Top, sub->Width(), sub->Height(), false);
}

// Before the bands are cut, so that every band and the merge work in true colour. The engine's own
// procedures read 8-bit pixels as levels; a wrapped operation may change only the palette of its copy,
// which a sub-rectangle or a band does not take back: only a whole-picture run may keep the palette.
void TBE::ConvertPaletteForRun(const TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                               bool Banded) {
  if (!bitmap || bitmap->PixelFormat() != ie8p || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  const int32_t id = theFilter->ID();
  const bool own = id >= 1 && id <= 6;
  const bool wrapped = id >= 1000001 && id <= 1000025;
  if (!own && !(wrapped && (Banded || !IsWholeBitmapRect(EditRect, bitmap->Width(), bitmap->Height())))) return;
  if (!bitmap->ConvertToPixelFormat(ie24RGB)) IERaiseNoMemory("Not enough memory to convert the picture to true colour");
}

bool TBE::NeedsWholePicture(int32_t ID) {
  switch (ID) {
    case 1000008:  // Contrast: the mean colour
    case 1000009:  // Contrast2
    case 1000012:  // AutoSharp
    case 1000018:  // Lum/Sat histogram
    case 1000021:  // White at a point of the picture
    case 1000025:  // Auto enhance 3
      return true;
    default: return false;
  }
}

void TBE::ExecFilter(TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* theiebitmap, const TRect& EditedRect) {
  ExecFilterProc(sender, theFilter, theiebitmap, EditedRect,
                 [this](TObject* s, int per) { ForwardProgress(s, per); });
}

void TBE::ExecFilterProc(TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                         const TIEProgressEvent& FilterProgress) {
  if (!theFilter) return;
  // 1. Skip a filter whose no-change parameters all stand at their defaults.
  const TIEProc_EX_Filter_Params* params = theFilter->Params();
  int32_t atDefault = 0;
  bool differs = false;
  for (int32_t i = 0; i < params->Count() && !differs; ++i) {
    const TIEProc_EX_Filter_Param* p = params->GetParam(i);
    if (p->IsFlag() || !params->IsParamDefNoChange(p)) continue;
    if (p->ValueIsDefault())
      ++atDefault;
    else
      differs = true;
  }
  if (atDefault > 0 && !differs) {
    DoFilterProgress(sender, 100, FilterProgress);
    return;
  }

  // 2. Threading decision, never inside a worker. A filter whose result rests on statistics or a point
  // of the whole picture would give each band a result of its own: it runs whole.
  if (!dynamic_cast<TIEMultiProc_EX_Thread*>(sender) && fMultiThreadEnabled && !NeedsWholePicture(theFilter->ID())) {
    TIEProc_EX_Filter_MultiThreadEnabled mt = mtDisabled;
    uint32_t overlap = 0;
    bool autoOverlap = false;
    theFilter->GetMultiThreadInfo(EditRect, mt, overlap, autoOverlap);
    TIEMultiProc_EX_OverlapMethod method = fMultiThreadDefOverlapMethod;
    uint32_t threads = fMultiThreadNrThreads;
    if (OnFilter_CustomMultiThreadInfo)
      OnFilter_CustomMultiThreadInfo(theFilter, mt, threads, overlap, autoOverlap, method);
    threads = std::max<uint32_t>(threads, 1);
    if (mt == mtAlwaysEnabled || (mt == mtEnabledExceptPreview && IEIsNullGUID(PreviewIDOf(theFilter)))) {
      fMultiProc->OnInitialized = [this](TObject*) { fMultiIsRunning = true; };
      fMultiProc->OnFinished = [this](TObject*) { fMultiIsRunning = false; };
      fMultiProc->SetProcessMessagesWhileInProgress(false);
      fMultiProc->OnProgress = [this](TObject* s, int per) { ForwardProgress(s, per); };
      ConvertPaletteForRun(theFilter, bitmap, EditRect, true);
      const TIEMultiProc_EX_RunResult result = fMultiProc->Run(
          threads, bitmap, EditRect,
          [this](TObject* s, TIEProc_EX_Filter* f, TIEBitmap* b, const TRect& r, const TIEProgressEvent& fp) {
            ExecFilterProc(s, f, b, r, fp);
          },
          theFilter, overlap, method, autoOverlap);
      // The watchdog leaves bands unprocessed: that is no success.
      if (result == RunAbortedWithError) throw EIEException(IEMultiProcTimeoutMessage);
      return;
    }
  }

  // 3. Dispatch, a palette picture first made true colour where the run needs it.
  ConvertPaletteForRun(theFilter, bitmap, EditRect, false);
  switch (theFilter->ID()) {
    case 1:
      ToneFilter(bitmap, EditRect, FilterProgress, PreviewIDOf(theFilter), sm_shadows, SmartFlashCurve,
                 PInt(theFilter, u"Amount"), PInt(theFilter, u"Radius"));
      break;
    case 2:
      ToneFilter(bitmap, EditRect, FilterProgress, PreviewIDOf(theFilter), sm_hilights, BECurve<13>,
                 PInt(theFilter, u"Amount"), PInt(theFilter, u"Radius"));
      break;
    case 3:
      FillBackLight(bitmap, EditRect, FilterProgress, PreviewIDOf(theFilter), PInt(theFilter, u"Fill Light Amount"),
                    PInt(theFilter, u"Back Light Amount"), PInt(theFilter, u"Radius"));
      break;
    case 4:
      ToneFilter(bitmap, EditRect, FilterProgress, PreviewIDOf(theFilter), sm_midtones, BECurve<7>,
                 PInt(theFilter, u"Amount"), PInt(theFilter, u"Radius"));
      break;
    case 5: {
      const int32_t SH[3] = {PInt(theFilter, u"Amount_SH_Blue"), PInt(theFilter, u"Amount_SH_Green"),
                             PInt(theFilter, u"Amount_SH_Red")};
      const int32_t MID[3] = {PInt(theFilter, u"Amount_MID_Blue"), PInt(theFilter, u"Amount_MID_Green"),
                              PInt(theFilter, u"Amount_MID_Red")};
      const int32_t HI[3] = {PInt(theFilter, u"Amount_HI_Blue"), PInt(theFilter, u"Amount_HI_Green"),
                             PInt(theFilter, u"Amount_HI_Red")};
      const int32_t ALL[3] = {PInt(theFilter, u"Amount_ALL_Blue"), PInt(theFilter, u"Amount_ALL_Green"),
                              PInt(theFilter, u"Amount_ALL_Red")};
      ColorBands(bitmap, EditRect, FilterProgress, SH, MID, HI, ALL, PBool(theFilter, u"Uniform"));
      break;
    }
    case 6: AutoColor(bitmap, EditRect, FilterProgress, PInt(theFilter, u"Strength")); break;
    default:
      if (theFilter->ID() >= 1000001 && theFilter->ID() <= 1000025) Wrapped(theFilter, bitmap, EditRect, FilterProgress);
      break;
  }
}
