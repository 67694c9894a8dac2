// The filter component: applying filters and chains, the preview callback, progress.
#include "ImageProcessing_Addon/ieprocex.h"

#include <algorithm>

#include "ImageProcessing_Addon/bemask.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/core/ImageControl.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

TIEProc_EX::TIEProc_EX(TComponent* Owner)
    : TDuvarEzProc(Owner),
      fBE(std::make_unique<TBE>()),
      fPreviewHandler(std::make_unique<TIEUtils_IEPreviewEventsHandler>(nullptr)) {}

TIEProc_EX::~TIEProc_EX() {
  // The handler unhooks a view it is still registered with when it is freed.
  fPreviewHandler.reset();
}

void TIEProc_EX::SetOnFinishWork(TIENotifyEvent v) {
  fOnFilter_FinishWork = v;
  OnFinishWork = std::move(v);
}

void TIEProc_EX::SetOnProgress(TIEProgressEvent v) {
  fOnFilter_Progress = v;
  OnProgress = std::move(v);
}

// ---------------------------------------------------------------------------------------------------
// One filter on one bitmap

double TIEProc_EX::PreviewScaleFor(TIEBitmap* Bitmap, bool IsPreview) {
  if (!IsPreview || !fIEViewDisplay || !Bitmap) return 1.0;
  TIELayer* l = fIEViewDisplay->CurrentLayer();
  if (!l || l->Width() <= 0) return 1.0;
  if (fPreviewHandler->Preview()->fPreview_Kind == pk_Flat) {
    // The flat preview processes the screen rendering: one layer pixel spans zoom / 100 screen pixels
    // times the layer's displayed-to-bitmap width.
    TIEBitmap* lb = l->GetBitmap();
    if (!lb || lb->Width() <= 0) return 1.0;
    return fIEViewDisplay->ZoomX() / 100.0 * double(l->Width()) / lb->Width();
  }
  return double(Bitmap->Width()) / l->Width();
}

void TIEProc_EX::ApplyFilterToBitmap(const TGUID& PreviewID, TIEProc_EX_Filter* theFilter, bool FullApply,
                                     bool IsPreview, bool UseMask, TRect EditRect, TIEMask* Mask, TIEBitmap* Bitmap) {
  if (!theFilter || !theFilter->Active() || !Bitmap) return;
  if (OnDebug) OnDebug(theFilter);
  if (fPreviewApplyCtr > 0) FullApply = true;

  std::unique_ptr<TBEMask> selMask;
  std::unique_ptr<TIEBitmap> kept;
  if (FullApply && UseMask && Mask) {
    // The unselected pixels go back by value: a filter that changes a palette would change them too.
    if (Bitmap->PixelFormat() == ie8p && Bitmap->Width() > 0 && Bitmap->Height() > 0 &&
        !Bitmap->ConvertToPixelFormat(ie24RGB))
      IERaiseNoMemory("Not enough memory to convert the picture to true colour");
    selMask = std::make_unique<TBEMask>();
    selMask->DefineFromIeMask(Mask);
    kept = std::make_unique<TIEBitmap>();
    kept->AssignImage(Bitmap);
    EditRect.Left = std::max(EditRect.Left, selMask->X1());
    EditRect.Top = std::max(EditRect.Top, selMask->y1());
    EditRect.Right = std::min(EditRect.Right, selMask->X2());
    EditRect.Bottom = std::min(EditRect.Bottom, selMask->y2());
  }

  TIEProc_EX_Filter_Params* params = theFilter->Params();
  TIEProc_EX_Filter_Params saved;
  saved.Assign(params);
  // Values go back into the same parameter objects: windows may hold on to them.
  auto restore = [&] {
    if (saved.Count() == params->Count())
      for (int32_t i = 0; i < saved.Count(); ++i) params->SetParam(i, saved.GetParam(i));
    else
      theFilter->AssignParams(&saved);
  };
  try {
    theFilter->SetParamValue(IEFlag_FullApply, TIEFilterValue(FullApply));
    theFilter->SetParamValue(IEFlag_PreviewID, TIEFilterValue(IEGUIDToString(PreviewID)));
    const double scale = PreviewScaleFor(Bitmap, IsPreview);
    theFilter->SetParamValue(IEFlag_PreviewScale, TIEFilterValue(scale));
    const int32_t id = theFilter->ID();
    if (id >= 1 && id <= 4) {
      if (TIEProc_EX_Filter_Param* p = params->Param_Byname(u"Radius"))
        p->SetValue(TIEFilterValue(Round(scale * p->GetValue_int())), p->ValueType());
    } else if (id == 1000001 || id == 1000002) {
      if (TIEProc_EX_Filter_Param* p = params->Param_Byname(u"RADIUS"))
        p->SetValue(TIEFilterValue(scale * p->GetValue_double()), p->ValueType());
    }
    // A selection entirely outside the rectangle leaves nothing to process.
    if (EditRect.Left <= EditRect.Right && EditRect.Top <= EditRect.Bottom)
      fBE->ExecFilter(this, theFilter, Bitmap, EditRect);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (selMask) selMask->CopyBitmap(Bitmap, kept.get(), 255, false, true);
}

// ---------------------------------------------------------------------------------------------------
// Targets

void TIEProc_EX::ApplyFilterToView(TIEProc_EX_Filter* theFilter, TDuvarEzView* View) {
  TIEBitmap* b = View->IEBitmap();
  if (!b || b->Width() <= 0 || b->Height() <= 0) return;
  TIEMask* m = View->SelectionMask();
  const bool useMask = m && !m->IsEmpty();
  ApplyFilterToBitmap(TGUID{}, theFilter, true, false, useMask, TRect(0, 0, b->Width() - 1, b->Height() - 1), m, b);
  View->Update();
}

void TIEProc_EX::ApplyFilterToTarget(TIEProc_EX_Filter* theFilter, int32_t FilterTot, int32_t FilterIdx,
                                     bool ToDisplay) {
  {
    std::lock_guard<std::recursive_mutex> lock(fMTCS);
    fProgressRcd.FilterIdx = FilterIdx;
    fProgressRcd.FilterTot = FilterTot;
    fProgressRcd.Enabled = true;
  }
  fBE->OnProgress = [this](TObject* Sender, int per) { FilterProgress(Sender, per); };
  fBE->OnFinishWork = [](TObject*) {};
  auto finish = [&] {
    {
      std::lock_guard<std::recursive_mutex> lock(fMTCS);
      fProgressRcd.Enabled = false;
    }
    fBE->OnProgress = nullptr;
    fBE->OnFinishWork = nullptr;
    if (FilterIdx == FilterTot && fOnFilter_FinishWork) fOnFilter_FinishWork(this);
  };
  try {
    if (ToDisplay) {
      if (fIEViewDisplay) ApplyFilterToView(theFilter, fIEViewDisplay);
    } else if (auto* view = dynamic_cast<TDuvarEzView*>(AttachedDuvarEz())) {
      ApplyFilterToView(theFilter, view);
    } else if (TIEBitmap* b = AttachedIEBitmap(); b && b->Width() > 0 && b->Height() > 0) {
      ApplyFilterToBitmap(TGUID{}, theFilter, true, false, false, TRect(0, 0, b->Width() - 1, b->Height() - 1),
                          nullptr, b);
      Update();
    } else if (TBitmap* tb = AttachedBitmap() ? AttachedBitmap()
                             : AttachedTImage()  ? AttachedTImage()->PictureBitmap()
                                                 : nullptr) {
      if (tb->Width() > 0 && tb->Height() > 0) {
        // The platform bitmap changes only with the whole result: a copy that cannot be had raises before the
        // filter, a filter that raises leaves it as it was, and the result is written back whole or not at all.
        TIEBitmap copy;
        copy.CopyFromTBitmap(tb);
        if (copy.Width() != tb->Width() || copy.Height() != tb->Height())
          IERaiseNoMemoryFor(tb->Width(), tb->Height());
        ApplyFilterToBitmap(TGUID{}, theFilter, true, false, false,
                            TRect(0, 0, copy.Width() - 1, copy.Height() - 1), nullptr, &copy);
        TBitmap result;
        copy.CopyToTBitmap(&result);
        if (result.Width() != copy.Width() || result.Height() != copy.Height())
          IERaiseNoMemoryFor(copy.Width(), copy.Height());
        tb->Assign(result);
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TIEProc_EX::FilterProgress(TObject* Sender, int32_t p) {
  (void)Sender;
  std::lock_guard<std::recursive_mutex> lock(fMTCS);
  if (!fProgressRcd.Enabled || fProgressRcd.FilterTot <= 0) return;
  const int32_t tot = fProgressRcd.FilterTot;
  fProgressRcd.Progress = (100 / tot) * (fProgressRcd.FilterIdx - 1) + p / tot;
  if (fOnFilter_Progress) fOnFilter_Progress(this, fProgressRcd.Progress);
}

// ---------------------------------------------------------------------------------------------------
// Process_Apply

namespace {
// Runs Count filters under one undo step (kept redo entries stay, as a captioned step keeps them). The step
// joins once they are applied, or once one was when a later one fails: the picture holds that part. A first
// filter that fails leaves the undo lists and the notices as they were.
template <typename Apply>
void ApplyUnderOneStep(TIEProc_EX& p, const String& Caption, int32_t Count, Apply&& apply) {
  TIEUndoStep undo;
  if (p.AutoUndo()) undo = p.PrepareUndo(Caption, ieuImage, false, 0);
  int32_t i = 0;
  try {
    for (; i < Count; ++i) apply(i);
  } catch (...) {
    if (i > 0) try {
        undo.Commit();
      } catch (...) {
      }
    throw;
  }
  undo.Commit();
}
}  // namespace

void TIEProc_EX::Process_Apply(TIEProc_EX_Filter* theFilter) {
  if (!theFilter) return;
  ApplyUnderOneStep(*this, theFilter->UserCaption(), 1,
                    [&](int32_t) { ApplyFilterToTarget(theFilter, 1, 1, false); });
}

void TIEProc_EX::Process_Apply(TIEProc_EX_Filter_Collection* theFilterList) {
  if (!theFilterList) return;
  const int32_t n = theFilterList->Count();
  ApplyUnderOneStep(*this, theFilterList->UserCaption(), n,
                    [&](int32_t i) { ApplyFilterToTarget(theFilterList->GetFilter(i), n, i + 1, false); });
}

void TIEProc_EX::Process_ApplyCurrent() {
  if (fPreviewFilter)
    Process_Apply(fPreviewFilter);
  else if (fPreviewFilterList)
    Process_Apply(fPreviewFilterList);
}

// ---------------------------------------------------------------------------------------------------
// Preview

void TIEProc_EX::PreviewCallback(const TGUID& previewID, TIEBitmap* theiebitmap, TIEMask* mask,
                                 const TRect& EditedRect, bool bUseMask) {
  if (fPreviewApplyCtr > 0) return;
  // Progress reporting is off during previews.
  {
    std::lock_guard<std::recursive_mutex> lock(fMTCS);
    fProgressRcd.Enabled = false;
  }
  if (fPreviewFilter) {
    fProgressRcd.FilterIdx = fProgressRcd.FilterTot = 1;
    ApplyFilterToBitmap(previewID, fPreviewFilter, false, true, bUseMask, EditedRect, mask, theiebitmap);
  } else if (fPreviewFilterList) {
    const int32_t n = fPreviewFilterList->Count();
    fProgressRcd.FilterTot = n;
    for (int32_t i = 0; i < n; ++i) {
      fProgressRcd.FilterIdx = i + 1;
      ApplyFilterToBitmap(previewID, fPreviewFilterList->GetFilter(i), false, true, bUseMask, EditedRect, mask,
                          theiebitmap);
    }
  }
}

void TIEProc_EX::RegisterWithHandler(TDuvarEzView* theIEView) {
  fIEViewDisplay = theIEView;
  fPreviewHandler->RegisterIEView(theIEView, [this](const TGUID& id, TIEBitmap* b, TIEMask* m, const TRect& r,
                                                    bool useMask) { PreviewCallback(id, b, m, r, useMask); });
  SetAttachedDuvarEz(theIEView);
}

TIEProc_EX_NotifyEvent TIEProc_EX::RefreshHandler() {
  std::weak_ptr<bool> alive = fAlive;
  return [this, alive](TObject*) {
    if (!alive.expired()) fPreviewHandler->RefreshPreview();
  };
}

void TIEProc_EX::Preview_Register(TDuvarEzView* theIEView, TIEProc_EX_Filter* theFilter) {
  fPreviewFilter = theFilter;
  fPreviewFilterList = nullptr;
  if (theFilter) theFilter->OnFilterUpdate = RefreshHandler();
  RegisterWithHandler(theIEView);
}

void TIEProc_EX::Preview_Register(TDuvarEzView* theIEView, TIEProc_EX_Filter_Collection* theFilterList) {
  fPreviewFilterList = theFilterList;
  fPreviewFilter = nullptr;
  if (theFilterList) theFilterList->OnFilterUpdate = RefreshHandler();
  RegisterWithHandler(theIEView);
}

void TIEProc_EX::Preview_Unregister() {
  fPreviewFilter = nullptr;
  fPreviewHandler->UnregisterIEView();
}

void TIEProc_EX::ApplyRegistered(bool ToDisplay) {
  if (fPreviewFilter) {
    ApplyUnderOneStep(*this, fPreviewFilter->UserCaption(), 1,
                      [&](int32_t) { ApplyFilterToTarget(fPreviewFilter, 1, 1, ToDisplay); });
  } else if (fPreviewFilterList) {
    const int32_t n = fPreviewFilterList->Count();
    ApplyUnderOneStep(*this, fPreviewFilterList->UserCaption(), n, [&](int32_t i) {
      ApplyFilterToTarget(fPreviewFilterList->GetFilter(i), n, i + 1, ToDisplay);
    });
  }
}

void TIEProc_EX::Preview_Apply() {
  if (!fIEViewDisplay) throw EIEException("No Display for Preview is Attached");
  // The preview lock puts the unprocessed pixels back first, so the apply never runs on previewed ones;
  // it nests with a lock the caller holds.
  TIEPreviewLockScope lock(fPreviewHandler.get());
  ++fPreviewApplyCtr;
  try {
    ApplyRegistered(true);
  } catch (...) {
    --fPreviewApplyCtr;
    throw;
  }
  --fPreviewApplyCtr;
  fPreviewHandler->FireBufferNeeded(fPreviewHandler.get());
}

void TIEProc_EX::Preview_Lock() { fPreviewHandler->LockPreview(); }

void TIEProc_EX::Preview_Unlock() { fPreviewHandler->UnlockPreview(true); }

void TIEProc_EX::Preview_Toggle(bool bPreviewIsOn) { fPreviewHandler->TogglePreview(bPreviewIsOn); }
