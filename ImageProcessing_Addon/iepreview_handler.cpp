// The preview handler: hooks the view's events, keeps the lock counter and the preview mode.
#include <exception>

#include "ImageProcessing_Addon/iepreview.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"

TIEUtils_IEPreviewEventsHandler::TIEUtils_IEPreviewEventsHandler(TDuvarEzView* theIeView)
    : fPreview(std::make_unique<TIEUtils_IEPreview>()) {
  SetPreviewMode(pm_Auto);
  fAttachedIEView = theIeView;
}

TIEUtils_IEPreviewEventsHandler::~TIEUtils_IEPreviewEventsHandler() {
  try {
    if (Registered && fAttachedIEView) UnregisterIEView();
  } catch (...) {
  }
  ForgetView();
}

// ---------------------------------------------------------------------------------------------------
// Registration

void TIEUtils_IEPreviewEventsHandler::ForgetView() {
  if (fHookedView && fViewGoneHandle) fHookedView->RemoveBitmapChangeEvent(fViewGoneHandle);
  fViewGoneHandle = nullptr;
  fHookedView = nullptr;
}

void TIEUtils_IEPreviewEventsHandler::HookEvents() {
  TDuvarEzView* v = fAttachedIEView;
  fHookedView = v;
  // A view freed while registered takes its handlers with it; only the pointers are dropped here.
  fViewGoneHandle = v->RegisterBitmapChangeEvent([this](TObject*, bool Destroying) {
    if (!Destroying) return;
    fViewGoneHandle = nullptr;
    if (fAttachedIEView == fHookedView) fAttachedIEView = nullptr;
    if (fPreview->fAttachedIEView == fHookedView) fPreview->fAttachedIEView = nullptr;
    fPreview->fFullUpdateInitialized = false;
    fHookedView = nullptr;
    Registered = false;
  });
  fOldMouseDown = v->OnMouseDown;
  fOldMouseUp = v->OnMouseUp;
  fOLDSelectionChange = v->OnSelectionChange;
  fOLDSelectionChanging = v->OnSelectionChanging;
  fOLDDrawCanvas = v->OnDrawCanvas;
  fOLDImageChange = v->OnImageChange;
  fOLDViewChange = v->OnViewChange;
  fOldLayerNotify = v->OnLayerNotify;

  v->OnMouseDown = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    flagMouseDown = true;
    LockPreview();
    if (fOldMouseDown) fOldMouseDown(Sender, Button, Shift, X, Y);
  };
  v->OnMouseUp = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    flagMouseDown = false;
    UnlockPreview(false);
    if (fOldMouseUp) fOldMouseUp(Sender, Button, Shift, X, Y);
  };
  v->OnSelectionChanging = [this](TObject* Sender) {
    if (!fSelectionChanging) LockPreview();
    fSelectionChanging = true;
    if (fOLDSelectionChanging) fOLDSelectionChanging(Sender);
  };
  v->OnSelectionChange = [this](TObject* Sender) {
    if (fSelectionChanging) UnlockPreview(false);
    fSelectionChanging = false;
    if (fOLDSelectionChange) fOLDSelectionChange(Sender);
  };
  v->OnLayerNotify = [this](TObject* Sender, int32_t layer, TIELayerEvent event) {
    if (event == ielSelected && fAttachedIEView) {
      TIELayer* cur = fAttachedIEView->CurrentLayer();
      if (cur && cur->Guid() != fPreview->fBuffer_LayGUID) {
        // The layer that was previewed gets its own pixels back before the new one is saved.
        fPreview->EndFullUpdate();
        FireBufferNeeded(Sender);
      }
    }
    if (fOldLayerNotify) fOldLayerNotify(Sender, layer, event);
  };
  v->OnDrawCanvas = [this](TObject* Sender, TCanvas* ACanvas, const TRect& ARect) {
    FireUpdateNeeded(Sender);
    if (fOLDDrawCanvas) fOLDDrawCanvas(Sender, ACanvas, ARect);
  };
  v->OnImageChange = [this](TObject* Sender) {
    SetPreviewMode(fPreviewMode);
    FireBufferNeeded(Sender);
    if (fOLDImageChange) fOLDImageChange(Sender);
  };
  // While registered the view's own view-change handler is not called.
  v->OnViewChange = [this](TObject*, int32_t) { fPreview->NewGuid(); };
}

void TIEUtils_IEPreviewEventsHandler::UnhookEvents() {
  TDuvarEzView* v = fAttachedIEView;
  v->OnMouseDown = fOldMouseDown;
  v->OnMouseUp = fOldMouseUp;
  v->OnSelectionChange = fOLDSelectionChange;
  v->OnSelectionChanging = fOLDSelectionChanging;
  v->OnDrawCanvas = fOLDDrawCanvas;
  v->OnImageChange = fOLDImageChange;
  v->OnViewChange = fOLDViewChange;
  v->OnLayerNotify = fOldLayerNotify;
}

void TIEUtils_IEPreviewEventsHandler::RegisterIEView(TDuvarEzView* theIEView,
                                                     TIEUtils_IEPreviewEvent theOnApplyChanges) {
  fAttachedIEView = theIEView;
  SetPreviewMode(fPreviewMode);
  fPreview->fAttachedIEView = theIEView;
  fPreview->OnApplyChanges = std::move(theOnApplyChanges);
  if (!Registered && theIEView) HookEvents();
  Registered = true;
  FireBufferNeeded(this);
  FireUpdateNeeded(this);
}

void TIEUtils_IEPreviewEventsHandler::UnregisterIEView() {
  if (!fAttachedIEView) return;
  fPreview->EndFullUpdate();
  if (Registered) UnhookEvents();
  ForgetView();
  Registered = false;
  fPreview->ClearBuffers();
  fAttachedIEView->Refresh();
}

// ---------------------------------------------------------------------------------------------------
// Lock, toggle, refresh

void TIEUtils_IEPreviewEventsHandler::LockPreview() {
  ++fLockCount;
  fPreview->fLocked = true;
  fPreview->EndFullUpdate();
}

void TIEUtils_IEPreviewEventsHandler::UnlockPreview(bool bResetBuffers) {
  if (fLockCount > 0) --fLockCount;
  if (fLockCount == 0) {
    fPreview->fLocked = false;
    const bool reset = bResetBuffers || fPreview->fResetPending;
    fPreview->fResetPending = false;
    fPreview->InitFullUpdate(reset);
    if (fAttachedIEView) fAttachedIEView->Repaint();
  }
}

void TIEUtils_IEPreviewEventsHandler::TogglePreview(bool bPreviewIsOn) {
  fPreviewToggleOn = bPreviewIsOn;
  FireUpdateNeeded(nullptr);
}

void TIEUtils_IEPreviewEventsHandler::RefreshPreview() { FireUpdateNeeded(nullptr); }

bool TIEUtils_IEPreviewEventsHandler::UseFastPreview() const { return fPreview->UseFastPreview(); }

void TIEUtils_IEPreviewEventsHandler::SetUseFastPreview(bool Value) { fPreview->SetUseFastPreview(Value); }

void TIEUtils_IEPreviewEventsHandler::SetPreviewMode(TIEUtils_IEPreview_Mode mode) {
  fPreviewMode = mode;
  TDuvarEzView* v = fAttachedIEView;
  if (!v) return;
  switch (mode) {
    case pm_FullUpdate: fPreview->SetPreviewKind(pk_FullUpdate); break;
    case pm_Flat: fPreview->SetPreviewKind(pk_Flat); break;
    case pm_Auto: {
      TIEBitmap* b = v->IEBitmap();
      const bool flat = v->LayersCount() <= 1 && !(b && b->HasAlphaChannel());
      fPreview->SetPreviewKind(flat ? pk_Flat : pk_FullUpdate);
      break;
    }
  }
  FireUpdateNeeded(this);
}

void TIEUtils_IEPreviewEventsHandler::FireUpdateNeeded(TObject* Sender) {
  if (!Registered || fLockCount > 0) return;
  fPreview->OnBeforePreview = OnBeforePreview;
  fPreview->OnAfterPreview = OnAfterPreview;
  fPreview->DoPreview(fPreviewToggleOn);
  if (fOnUpdateNeeded) fOnUpdateNeeded(Sender);
}

void TIEUtils_IEPreviewEventsHandler::FireBufferNeeded(TObject* Sender) {
  if (!Registered) return;
  fPreview->NewGuid();
  fPreview->InitFullUpdate(true);
  SetPreviewMode(fPreviewMode);
  if (fOnUpdateBufferNeeded) fOnUpdateBufferNeeded(Sender);
}

void TIEUtils_IEPreviewEventsHandler::ApplyPreview() {
  if (!fPreview->CheckCanPreview()) return;
  TIEPreviewLockScope lock(this);
  TDuvarEzView* v = fAttachedIEView;
  TIEBitmap* b = v->IEBitmap();
  if (!b) return;
  TIEMask* m = v->SelectionMask();
  fPreview->OnApplyChanges(TGUID{}, b, m, TRect(0, 0, b->Width() - 1, b->Height() - 1), m && !m->IsEmpty());
  FireBufferNeeded(this);
}
