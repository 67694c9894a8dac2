// The editing view: creation and destruction, the update step and its locks, the content operations, the
// attached objects, the private messages, cursors, the mouse-interaction rule and the small setters.
#include <algorithm>
#include <cmath>

#include "imaging/io/duvarezio.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "imaging/view/ieinteractions.h"
#include "imaging/view/iepostframes.h"
#include "imaging/view/ieviewcursors.h"
#include "imaging/view/ieviewsettings.h"
#include "platform/graphics/Graphics.h"
#include "platform/ui/Edit.h"

TDuvarEzView::TDuvarEzView(TComponent* AOwner) : TIEView(AOwner) {
  // Update returns at once while this is above 0. The constructor drops it to 0 only when the
  // layers, mask and helper objects exist, and then runs the first real update.
  fUpdateLocked = 1;
  // Layer 0 holds the picture in a buffer kept as a platform bitmap (the legacy-bitmap mode). It is made
  // before the control has a size, so it starts empty.
  auto layer0 = std::make_unique<TIEImageLayer>(this);
  layer0->fBitmap->SetLocation(ieTBitmap);
  layer0->fVisibleBox = false;
  layer0->fLocked = true;
  fLayers.push_back(std::move(layer0));
  fLayersCurrent = 0;
  SetBounds(0, 0, 105, 105);
  fOwnMouseWheelParams = std::make_unique<TIEMouseWheelParams>(iemwZoom);
  fMouseWheelParams = fOwnMouseWheelParams.get();
  fHScrollBarParams = std::make_unique<TIEScrollBarParams>();
  fVScrollBarParams = std::make_unique<TIEScrollBarParams>();
  fGestures = std::make_unique<TIEViewerGestures>();
  fUserInteractions.push_back(std::make_unique<TIECropToolInteraction>(this));
  fUserInteractions.push_back(std::make_unique<TIECreateLayerInteraction>(this));
  fAutoCursors = AOwner != nullptr;
  if (AOwner) IELoadViewCursors();
  fBackBuffer = std::make_unique<TIEBitmap>(10, 10, ie24RGB);
  fHPolySel = AnimPolygonNew(fSelColor1, fSelColor2, true, true);
  HideSelectionEx(false);
  SyncLayers();
  fSelectionMask->AllocateBits(fIEBitmap->Width(), fIEBitmap->Height(), fSelectionMaskDepth);
  fUpdateLocked = 0;
  Update();
  SetControlCursor(fCursor);
  // Cleared as the last step, so nothing done while building the view counts as an edit.
  fModified = false;
  fIEBitmap->SetModified(false);
}

TDuvarEzView::~TDuvarEzView() {
  Destroying();
  // Callbacks learn of the end before anything goes: a paint thread may still be writing the layer.
  CallBitmapChangeEvents(true);
  IECleanupLayers();
  fUserInteractions.clear();
  fGestures.reset();
  fTextEditor.reset();
  fPostFrames.clear();
  fSmoothScrollTimer.reset();
  fSmoothZoomTimer.reset();
  fPlayTimer.reset();
  // The navigator lets the picture go with the spare made at its attachment; only its repaint can fail.
  try {
    if (fNavigator) SetNavigator(nullptr);
  } catch (...) {
  }
  fDuvarEzIO.reset();
  fDuvarEzProc.reset();
  delete fAnimPolyTimer;
  fAnimPolyTimer = nullptr;
  fLayers.clear();
  fIEBitmap = nullptr;
  fBitmap = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Bitmaps and layers

TIEBitmap* TDuvarEzView::GetIEBitmap() { return fIEBitmap; }

TBitmap* TDuvarEzView::GetFBitmap() { return fBitmap; }


// Passes a layer event on. OnLayerNotify gets every event, OnLayerSelectionChange only selecting
// and deselecting, and events that alter the layer's place or content also go through ImageChange,
// which marks the view modified. Selecting a layer does not do so here.
void TDuvarEzView::DoLayerNotify(int32_t layer, TIELayerEvent event) {
  if (OnLayerNotify) WithUserSelectionBase([&] { OnLayerNotify(this, layer, event); });
  if ((event == ielSelected || event == ielDeselected) && OnLayerSelectionChange) OnLayerSelectionChange(this);
  if (event == ielMoved || event == ielResized || event == ielRotated || event == ielEdited || event == ielCreated)
    ImageChange();
}

// ---------------------------------------------------------------------------------------------------
// Update

void TDuvarEzView::Update() {
  // Read and cleared at entry, so the request covers just the one nested call made below when the
  // scroll bars changed the client area. Other calls that arrive during an update end at the
  // fUpdating test.
  const bool isRepeat = fRepeatRequested;
  fRepeatRequested = false;
  // A call under a lock does nothing and records nothing; the UnLockUpdate that brings the count
  // to 0 runs the update instead.
  if (fUpdateLocked > 0 || IsDestroying()) return;
  if (fUpdating && !isRepeat) return;
  // Stays true until the last line. An exception on the way leaves it set, so the update is still
  // known to be owed.
  fUpdatePending = true;
  struct TRunning {
    TDuvarEzView* V;
    bool Was;
    // Runs on each way out, exceptions included. In the nested repeat Was is true, so fUpdating
    // stays set and the reason lives until the outer call ends. The early returns above come
    // before this guard, so a reason set under a lock lasts until an update really runs.
    ~TRunning() {
      V->fUpdating = Was;
      if (!Was) V->fUpdateReason = ieurDefault;
    }
  } running{this, fUpdating};
  fUpdating = true;

  fUpdate_MaskCache = -1;
  // The cached masks are dropped, so that they are made afresh from the layers as they stand now.
  for (auto& l : fLayers) l->fCachedLayerMask.reset();
  SyncLayers();

  if ((fAutoStretch || fAutoShrink || fAutoFit) && fLayersRect.width > 0 && fLayersRect.height > 0) {
    ViewChanging(2, fZoomX);
    // fAutoFit counts as stretching and shrinking at once, so it goes into both flags.
    double z = GetOptimalZoom(fAutoStretch || fAutoFit, fAutoShrink || fAutoFit);
    if (z < 1) z = 1;
    SetZoomNoUpdate(z);
    UpdateLimits();
    CalcPaintCoords();
    CreateCoordConvLUT();
    ViewChange(1);
    fStable = 0;
    fStable2 = 0;
  }

  if (fIEBitmapValid && (fIEBitmap->Width() != fBitmapWidth || fIEBitmap->Height() != fBitmapHeight)) {
    // The size is taken once the mask and the alpha channel fit it, so that an update cut short redoes them.
    const int32_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
    // Only a mask that holds a selection goes through Resize; without one, a new mask in the
    // current depth is enough.
    if (fSelectionMask->Width() != w || fSelectionMask->Height() != h) {
      if (fSel)
        fSelectionMask->Resize(w, h);
      else
        fSelectionMask->AllocateBits(w, h, fSelectionMaskDepth);
    }
    if (fIEBitmap->HasAlphaChannel()) {
      TIEBitmap* a = fIEBitmap->AlphaChannel();
      // An alpha channel of another size no longer matches the pixels, so it is allocated again
      // and starts fully opaque at 255.
      if (a->Width() != w || a->Height() != h) {
        a->Allocate(w, h, ie8g);
        a->Fill(255.0);
      }
    }
    fBitmapWidth = w;
    fBitmapHeight = h;
  }

  if (HandleAllocated()) {
    if (HasParentWindow()) {
      const int32_t cw = GetClientWidth(), ch = GetClientHeight();
      UpdateLimits();
      int32_t mx = 0, my = 0;
      GetMaxViewXY(mx, my);
      bool clamped = false;
      if (fViewX > mx || fViewX < 0) {
        // With mx 320 a position of 500 goes to 320, and a negative mx gives 0. The std::max keeps
        // the upper bound from falling below the lower one, which std::clamp does not permit.
        const int32_t v = std::clamp(fViewX, 0, std::max(mx, 0));
        ViewChanging(0, v);
        fViewX = v;
        clamped = true;
      }
      if (fViewY > my || fViewY < 0) {
        const int32_t v = std::clamp(fViewY, 0, std::max(my, 0));
        ViewChanging(1, v);
        fViewY = v;
        clamped = true;
      }
      if (clamped) ViewChange(0);
      // An error from the scroll bars is dropped, so the back buffer, the text editor and the
      // navigator are still brought up to date.
      try {
        SetupScrollBars();
      } catch (...) {
      }
      // A scroll bar that appeared or vanished changed the client area: once more with the new size.
      if ((GetClientWidth() != cw || GetClientHeight() != ch) && !isRepeat) {
        // Tells the nested call that it may run although fUpdating is set. There isRepeat is true,
        // which bars a further pass, so scroll bars that keep appearing and vanishing cannot cause
        // endless recursion.
        fRepeatRequested = true;
        Update();
      }
    }
    UpdateLimits();
    UpdateTextEditor();
    fUpdateBackBuffer = true;
    fFullUpdateRequest = true;
    // UpdateNoPaint raises fBlockPaint: the back buffer is marked stale all the same, only the
    // request to repaint is left out.
    if (HasParentWindow() && fBlockPaint == 0 && fUpdateInvalidate) Invalidate();
    if (fNavigator && fNavigator->fLockPaint == 0) {
      // A change of settings or size carries another reason, and then the navigator only gets its
      // frame moved. It is fully updated just for the default reason.
      if (fUpdateReason == ieurDefault) fNavigator->Update();
      MoveNavigatorFrame();
    }
  } else {
    // Without a window there is no client area to fit the view to, so only the limits are renewed
    // and the buffer is marked stale for later painting.
    UpdateLimits();
    fUpdateBackBuffer = true;
    fFullUpdateRequest = true;
  }
  fUpdatePending = false;
}

void TDuvarEzView::UpdateNoPaint() {
  ++fBlockPaint;
  // Lowers the count even when Update throws; otherwise repaints would stay blocked for good.
  struct TUnblock {
    TDuvarEzView* V;
    ~TUnblock() { --V->fBlockPaint; }
  } unblock{this};
  Update();
}

void TDuvarEzView::UpdateRect(const TRect& R) { PaintRect(R); }

// Locks nest. After two calls the first UnLockUpdate only lowers the count from 2 to 1, and the
// second one runs the update.
void TDuvarEzView::LockUpdate() { ++fUpdateLocked; }

void TDuvarEzView::UnLockUpdate() {
  if (fUpdateLocked > 0) --fUpdateLocked;
  if (fUpdateLocked > 0) return;
  // Marked first: an update that raises is still owed to the next paint.
  fUpdatePending = true;
  Update();
}

// Gives the lock back without updating or marking an update as owed. A caller that changed
// something under the lock has to call Update itself.
void TDuvarEzView::UnLockUpdateEx() {
  if (fUpdateLocked > 0) --fUpdateLocked;
}

// For places that must not throw. Nothing is updated here; the two flags leave the work to a later
// paint.
void TDuvarEzView::UnLockUpdateDeferred() noexcept {
  if (fUpdateLocked > 0) --fUpdateLocked;
  fUpdatePending = true;
  fUpdateBackBuffer = true;
}

void TDuvarEzView::LockPaint() { ++fLockPaint; }

// Returns the locks still held. At 0 it marks an update as pending and runs it, also when no lock
// was held to begin with.
int32_t TDuvarEzView::UnLockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  if (fLockPaint == 0) {
    fUpdatePending = true;
    Update();
  }
  return fLockPaint;
}

// Like UnLockPaint, but runs no update and marks none, even when the last lock goes.
int32_t TDuvarEzView::NPUnLockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  return fLockPaint;
}

// Counterpart of UnLockUpdateDeferred for the paint lock: it cannot throw, and marks the update as
// owed whatever the remaining count.
int32_t TDuvarEzView::UnLockPaintDeferred() noexcept {
  if (fLockPaint > 0) --fLockPaint;
  fUpdatePending = true;
  fUpdateBackBuffer = true;
  return fLockPaint;
}

// Called after each change of the picture. fModified is set before OnImageChange runs, so the
// handler already sees it.
void TDuvarEzView::ImageChange() {
  fModified = true;
  if (OnImageChange) OnImageChange(this);
  fNeedUpdateLiveBackground = true;
  if (fPlaying) StartPlayTimer();
  // Records that layer 0 was given content. Changes that come from a setting, or that are made
  // while another layer is current, do not count. GetIsEmpty2 relies on this to tell a picture
  // that merely looks blank from an empty view.
  if (!fImageSet && fUpdateReason != ieurComponentStuffChanged && fLayersCurrent == 0) fImageSet = true;
}

bool TDuvarEzView::HasParentWindow() { return Parent() != nullptr && HandleAllocated(); }

void TDuvarEzView::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  TIEView::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TDuvarEzView::Resize() {
  TIEView::Resize();
  // Update itself can cause a resize when scroll bars come or go. Its own second pass deals with
  // that, so nothing is started here.
  if (fUpdating) return;
  AbortTransition();
  fNeedUpdateLiveBackground = true;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TDuvarEzView::DoEnter() {
  TIEView::DoEnter();
  Invalidate();
}

void TDuvarEzView::DoExit() {
  TIEView::DoExit();
  Invalidate();
}

void TDuvarEzView::Notification(TComponent* AComponent, TOperation Operation) {
  TIEView::Notification(AComponent, Operation);
  // The navigator is being freed by someone else. Update and the destructor would otherwise use a
  // dangling pointer.
  if (Operation == opRemove && AComponent == fNavigator) fNavigator = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Content

void TDuvarEzView::SetBackground(TColor Value) {
  fBackground = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
  // Set a second time because Update puts the reason back to ieurDefault when it ends. With the
  // default reason ImageChange would take the new background colour for new picture content and
  // set fImageSet.
  fUpdateReason = ieurComponentStuffChanged;
  ImageChange();
  // ImageChange does not reset the reason. Left in place, it would keep the next real change from
  // setting fImageSet.
  fUpdateReason = ieurDefault;
}

void TDuvarEzView::Clear() {
  if (fIEBitmapValid) {
    fIEBitmap->Fill(static_cast<double>(ColorToRGB(fBackground)));
    fIEBitmap->RemoveAlphaChannel(false);
  }
  Update();
  ImageChange();
}

void TDuvarEzView::Blank() {
  SetPlaying(false);
  AbortTransition();
  // When the 1 x 1 picture cannot be allocated in the present format, ie24RGB is used instead.
  if (fIEBitmapValid && !fIEBitmap->Allocate(1, 1, fIEBitmap->PixelFormat())) fIEBitmap->Allocate(1, 1, ie24RGB);
  Clear();
  // Must follow Clear, whose ImageChange may have set the flag.
  fImageSet = false;
}

void TDuvarEzView::ClearAll() {
  // Holds updates back while the layers and the picture are cleared, so the steps in between do
  // not each cause one.
  TIEUpdateLock lock(this);
  LayersClear();
  Blank();
}

// Null clears the picture, and another view is copied with its background, parameters and layers.
// A TBitmap or TIEBitmap goes into the current layer if that is an image layer, else into layer 0.
// Other objects leave the view as it is.
void TDuvarEzView::Assign(TObject* Source) {
  if (!Source) {
    Clear();
    return;
  }
  if (auto* src = dynamic_cast<TDuvarEzView*>(Source)) {
    if (src == this) return;
    // The layers report their changes one by one; the copy as a whole is one image change.
    TNotifyEvent saved = std::move(OnImageChange);
    OnImageChange = nullptr;
    {
      // Puts the handler back at the end of the block, also after an exception. It is declared
      // before the lock and so destroyed after it: what the release of the lock sets off is still
      // silent, while the ImageChange after the block reaches the handler.
      struct TRestore {
        TNotifyEvent& Target;
        TNotifyEvent& Saved;
        ~TRestore() { Target = std::move(Saved); }
      } restore{OnImageChange, saved};
      TIEUpdateLock lock(this);
      SetNavigator(nullptr);
      fBackground = src->fBackground;
      GetDuvarEzIO()->Params().Assign(src->GetDuvarEzIO()->Params());
      LayersClear();
      for (int32_t i = 0; i < src->GetLayersCount(); ++i) {
        TIELayer* s = src->GetLayer(i);
        // Layer 0 remains after LayersClear, so layers are added only from index 1 on.
        if (i > 0) LayersAddEx(s->Kind(), 0, 0, 0, 0, nullptr, false, false, false, false);
        fLayers[static_cast<size_t>(i)]->Assign(s);
      }
      // Limited to the last layer this view really has, in case fewer were added than the source
      // holds.
      fLayersCurrent = std::min(src->fLayersCurrent, GetLayersCount() - 1);
      SyncLayers();
      CallBitmapChangeEvents();
    }
    ImageChange();
    return;
  }
  if (auto* bmp = dynamic_cast<TBitmap*>(Source)) {
    if (!GetCurrentLayer() || GetCurrentLayer()->Kind() != ielkImage) SetLayersCurrent(0);
    fIEBitmap->CopyFromTBitmap(bmp);
    // Platform bitmaps end up as 1-bit or 24-bit RGB here; any other format is converted to
    // ie24RGB.
    if (fIEBitmap->PixelFormat() != ie1g && fIEBitmap->PixelFormat() != ie24RGB) fIEBitmap->SetPixelFormat(ie24RGB);
    Update();
    ImageChange();
    return;
  }
  if (auto* ie = dynamic_cast<TIEBitmap*>(Source)) {
    if (!GetCurrentLayer() || GetCurrentLayer()->Kind() != ielkImage) SetLayersCurrent(0);
    fIEBitmap->Assign(ie);
    Update();
    ImageChange();
  }
}

void TDuvarEzView::SetLegacyBitmap(bool Value) {
  if (Value == fLegacyBitmap) return;
  fLegacyBitmap = Value;
  // Layer 0 is made current first, because its bitmap is the one whose storage changes below.
  if (fLayersCurrent != 0) {
    fLayersCurrent = 0;
    SyncBitmapToCurrentLayer();
  }
  TIEBitmap* b = fLayers[0]->GetBitmap();
  if (b) b->SetLocation(Value ? ieTBitmap : ieFile);
  SyncBitmapToCurrentLayer();
  CallBitmapChangeEvents();
  Update();
}

void TDuvarEzView::SetExternalBitmap(TIEBitmap* Bmp) { SetExternalBitmap(Bmp, nullptr); }

// Lends Bmp to the current image layer, or to layer 0 if the current one is of another kind. The
// view does not take ownership, so Bmp must live until it is replaced or detached. A null Bmp
// detaches it and gives the layer a bitmap of its own: Empty if supplied, which spares an
// allocation at that point, else a new one. An unused Empty is freed on return.
void TDuvarEzView::SetExternalBitmap(TIEBitmap* Bmp, std::unique_ptr<TIEBitmap> Empty) {
  if (!GetCurrentLayer()) return;
  if (GetCurrentLayer()->Kind() != ielkImage) {
    fLayersCurrent = 0;
    SyncBitmapToCurrentLayer();
  }
  auto* layer = static_cast<TIEImageLayer*>(GetCurrentLayer());
  if (Bmp) {
    // Setting the bitmap already in place must not reach the delete, which could free the very
    // object passed in.
    if (layer->fBitmap != Bmp) {
      if (layer->fFreeBitmapOnDestroy) delete layer->fBitmap;
      layer->fBitmap = Bmp;
      layer->fFreeBitmapOnDestroy = false;
    }
    SyncLayers();
    CallBitmapChangeEvents();
  } else {
    // A layer that owns its bitmap has nothing borrowed to give back, so its picture stays.
    if (!layer->fFreeBitmapOnDestroy) {
      layer->fBitmap = Empty ? Empty.release() : new TIEBitmap();
      layer->fFreeBitmapOnDestroy = true;
    }
    SyncLayers();
  }
  Update();
}

bool TDuvarEzView::GetIsEmpty() {
  // Both sides must be below 2, so a picture of 1 x 50 is not empty here. GetIsEmpty2 calls it
  // empty unless fImageSet vouches for it.
  return !fIEBitmapValid || (fIEBitmap->Width() < 2 && fIEBitmap->Height() < 2);
}

bool TDuvarEzView::GetIsEmpty2() {
  if (!fIEBitmapValid) return true;
  if (fImageSet && fLayersCurrent == 0) return false;
  if (fIEBitmap->Width() <= 1 || fIEBitmap->Height() <= 1) return true;
  // From here on the view is empty only if the picture has exactly the size of the control and its
  // top left pixel shows the background colour. That one pixel stands for the whole picture.
  if (fIEBitmap->Width() != Width() || fIEBitmap->Height() != Height()) return false;
  const TRGB p = fIEBitmap->GetPixels(0, 0);
  const TColor bg = ColorToRGB(fBackground);
  return p.r == GetRValue(bg) && p.g == GetGValue(bg) && p.b == GetBValue(bg);
}

std::vector<std::string>* TDuvarEzView::GetLayerDefaults() {
  if (!fLayerDefaults) fLayerDefaults = std::make_unique<std::vector<std::string>>();
  return fLayerDefaults.get();
}

// ---------------------------------------------------------------------------------------------------
// Attached objects

TDuvarEzProc* TDuvarEzView::GetDuvarEzProc() {
  // Made on first use, with the handlers set so far. Later changes reach it through SetOnProgress,
  // SetOnFinishWork and SetOnSaveUndo, so a new shared event has to be added both here and in its
  // setter.
  if (!fDuvarEzProc) {
    fDuvarEzProc = std::make_unique<TDuvarEzProc>();
    // The view owns it, so it starts as a component created with an owner: taking undo snapshots.
    fDuvarEzProc->SetAutoUndo(true);
    fDuvarEzProc->SetAttachedDuvarEz(this);
    fDuvarEzProc->OnProgress = fOnProgress;
    fDuvarEzProc->OnFinishWork = fOnFinishWork;
    fDuvarEzProc->OnSaveUndo = fOnSaveUndo;
  }
  return fDuvarEzProc.get();
}

TDuvarEzIO* TDuvarEzView::GetDuvarEzIO() {
  // Follows the pattern of GetDuvarEzProc, with progress and finish events only.
  if (!fDuvarEzIO) {
    fDuvarEzIO = std::make_unique<TDuvarEzIO>();
    fDuvarEzIO->SetAttachedIEView(this);
    fDuvarEzIO->OnProgress = fOnProgress;
    fDuvarEzIO->OnFinishWork = fOnFinishWork;
  }
  return fDuvarEzIO.get();
}

void TDuvarEzView::SetOnProgress(TIEProgressEvent Value) {
  // The view keeps its own copy for helpers that are created later; those that exist get the
  // handler at once.
  fOnProgress = Value;
  if (fDuvarEzProc) fDuvarEzProc->OnProgress = Value;
  if (fDuvarEzIO) fDuvarEzIO->OnProgress = Value;
}

void TDuvarEzView::SetOnFinishWork(TNotifyEvent Value) {
  fOnFinishWork = Value;
  if (fDuvarEzProc) fDuvarEzProc->OnFinishWork = Value;
  if (fDuvarEzIO) fDuvarEzIO->OnFinishWork = Value;
}

void TDuvarEzView::SetOnAcquireBitmap(TIEAcquireBitmapEvent Value) { fOnAcquireBitmap = Value; }

void TDuvarEzView::SetOnSaveUndo(TIESaveUndoEvent Value) {
  fOnSaveUndo = Value;
  if (fDuvarEzProc) fDuvarEzProc->OnSaveUndo = Value;
}

// The resolution is kept in the parameters of the TDuvarEzIO object, so even reading it creates
// that object on first use.
int32_t TDuvarEzView::DpiX() { return GetDuvarEzIO()->Params().DpiX; }
int32_t TDuvarEzView::DpiY() { return GetDuvarEzIO()->Params().DpiY; }
void TDuvarEzView::SetDPIX(int32_t Value) { GetDuvarEzIO()->Params().DpiX = Value; }
void TDuvarEzView::SetDPIY(int32_t Value) { GetDuvarEzIO()->Params().DpiY = Value; }
void TDuvarEzView::SetDPI(int32_t dpiX, int32_t dpiY) {
  SetDPIX(dpiX);
  SetDPIY(dpiY);
}

void TDuvarEzView::HandleMessage(uint32_t Msg, intptr_t WParam, intptr_t LParam) {
  (void)LParam;
  switch (Msg) {
    case IEM_UPDATE: Update(); break;
    case IEM_PROGRESS:
      // The progress value travels in WParam, and the handler gets the view as its sender.
      if (fOnProgress) fOnProgress(this, static_cast<int>(WParam));
      break;
    case IEM_FINISHWORK:
      if (fOnFinishWork) fOnFinishWork(this);
      break;
    default: break;  // video messages: no video source exists here
  }
}

// ---------------------------------------------------------------------------------------------------
// Settings

void TDuvarEzView::SetBackgroundStyle(TIEBackgroundStyle Value) {
  fBackgroundStyle = Value;
  Invalidate();
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TDuvarEzView::SetGradientEndColor(TColor Value) {
  fGradientEndColor = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TDuvarEzView::SetScrollBarsAlwaysVisible(bool Value) {
  fScrollBarsAlwaysVisible = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TDuvarEzView::SetLayersDrawBox(bool Value) {
  if (Value == fLayersDrawBox) return;
  fLayersDrawBox = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TDuvarEzView::SetZoomFilter(TResampleFilter Value) {
  if (Value == fZoomFilter) return;
  fZoomFilter = Value;
  fActualZoomFilter = Value;
  Update();
}

void TDuvarEzView::SetLayersCropped(bool Value) {
  if (Value == fLayersCropped) return;
  fLayersCropped = Value;
  Update();
}

void TDuvarEzView::SetLayerOptions(TIELayerOptionsSet Value) {
  const TIELayerOptionsSet old = fLayerOptions;
  fLayerOptions = Value;
  if (old.Contains(loAllowMultiSelect) && !Value.Contains(loAllowMultiSelect)) {
    for (auto& l : fLayers) l->fSelected = false;
  } else if (old.Contains(loDynamicCanvas) != Value.Contains(loDynamicCanvas)) {
    Update();
  }
}

void TDuvarEzView::SetAutoFit(bool Value) {
  // The three automatic modes act only inside Update, which works out the zoom. Switching one off
  // leaves the zoom where it was.
  fAutoFit = Value;
  Update();
}
void TDuvarEzView::SetAutoStretch(bool Value) {
  fAutoStretch = Value;
  Update();
}
void TDuvarEzView::SetAutoShrink(bool Value) {
  fAutoShrink = Value;
  Update();
}

void TDuvarEzView::SetEnableAlphaChannel(bool Value) {
  fEnableAlphaChannel = Value;
  Update();
}

void TDuvarEzView::SetMouseWheelParams(const TIEMouseWheelParams* Value) {
  // The settings are copied into the object in use, so the caller keeps Value; null changes
  // nothing.
  if (Value) fMouseWheelParams->Assign(Value);
}

// ---------------------------------------------------------------------------------------------------
// Cursors

void TDuvarEzView::SetCursor(TCursor Value) {
  if (OnSetCursor) OnSetCursor(this, Value);
  // fLCursor is the lasting choice and fCursor the one shown now. SetTempCursor changes only
  // fCursor, which lets RestoreCursor return to fLCursor.
  fLCursor = Value;
  fCursor = Value;
  SetControlCursor(Value);
}

void TDuvarEzView::SetTempCursor(TCursor Value, bool ScreenToo) {
  // The handler is told even when fAutoCursors is off, in which case nothing else happens.
  if (OnSetCursor) OnSetCursor(this, Value);
  if (!fAutoCursors) return;
  fCursor = Value;
  SetControlCursor(Value);
  if (ScreenToo) {
    // Saved only by the first of several temporary cursors. A second call would otherwise save the
    // first temporary one, and RestoreCursor would bring that back.
    if (!fHasWasScreenCursor) {
      fWasScreenCursor = IEScreenCursor();
      fHasWasScreenCursor = true;
    }
    IESetScreenCursor(Value);
  }
}

void TDuvarEzView::RestoreCursor() {
  TCursor c = fLCursor;
  if (OnSetCursor) OnSetCursor(this, c);
  fCursor = c;
  SetControlCursor(c);
  if (fHasWasScreenCursor) {
    IESetScreenCursor(fWasScreenCursor);
    fHasWasScreenCursor = false;
  }
}

// ---------------------------------------------------------------------------------------------------
// Mouse interaction

void TDuvarEzView::SetMouseInteract(TIEMouseInteractItems Value) {
  // Reduces the requested set to modes that can work together. Comparing it with the old set shows
  // which mode is new, and the new one wins over those already on. The tools for cropping and
  // layer creation, and the layers after rotation, are settled before the result is stored.
  const TIEMouseInteractItems old = fMouseInteract;
  if (Value == old) return;
  // A polygon still being drawn is given up on any change of the set, even if miSelectPolygon
  // stays in it.
  if (fPolySelecting && old.Contains(miSelectPolygon)) {
    AnimPolygonRemoveLastPoint(fHPolySel);
    fSelectionMask->Empty();
    EndSelect();
    fPolySelecting = false;
    Invalidate();
  }
  RestoreCursor();

  static const TIEMouseInteractItem exclusive[] = {miScroll, miSelect, miSelectPolygon, miSelectCircle,
                                                   miSelectLasso, miSelectZoom, miCreateImageLayers,
                                                   miCreateShapeLayers, miCreateLineLayers,
                                                   miCreatePolylineLayers, miCreateTextLayers};
  const TIEMouseInteractItems creation{miCreateImageLayers, miCreateShapeLayers, miCreateLineLayers,
                                       miCreatePolylineLayers, miCreateTextLayers};
  // Wider than the list above: the magic wand, rotation and the crop tool are not walked as
  // exclusive modes, yet they must give way to one.
  const TIEMouseInteractItems cleared = TIEMouseInteractItems{miScroll, miSelect, miSelectPolygon, miSelectCircle,
                                                              miSelectZoom, miSelectMagicWand, miSelectLasso,
                                                              miRotateLayers, miCropTool} +
                                        creation;
  const TIEMouseInteractItems selectionItems{miScroll, miSelect, miSelectPolygon, miSelectCircle, miSelectZoom,
                                             miSelectMagicWand, miSelectLasso};
  bool exclusiveAdded = false;
  bool create = false;
  TIELayerKind kind = ielkImage;
  TIEMouseInteractItems v = Value;
  // The items are walked as given, so [polygon, lasso] ends as lasso, as when set one after the other.
  for (TIEMouseInteractItem item : exclusive) {
    if (!Value.Contains(item)) continue;
    // Only modes that were not on before push others out. With miScroll on, a request for miScroll
    // and miSelect skips the first and lets the second clear both and add itself, which leaves
    // miSelect.
    if (!old.Contains(item)) {
      v = v - cleared;
      // Creating layers may go together with moving and resizing them; the other exclusive modes
      // take those out as well.
      const bool isCreation = creation.Contains(item);
      if (!isCreation)
        v = v - TIEMouseInteractItems{miMoveLayers, miResizeLayers, miRotateLayers};
      else if (v.Contains(miRotateLayers))
        v = v - TIEMouseInteractItems{miMoveLayers, miResizeLayers};
      else
        v.Exclude(miRotateLayers);
      v.Include(item);
      exclusiveAdded = true;
    }
  }
  for (int k = miCreateImageLayers; k <= miCreateTextLayers; ++k)
    if (v.Contains(static_cast<TIEMouseInteractItem>(k))) {
      create = true;
      // The layer kind is the distance from miCreateImageLayers: the first creation mode gives
      // kind 0, the next one 1. Both enums must therefore keep the same order.
      kind = static_cast<TIELayerKind>(k - miCreateImageLayers);
    }

  // Without a new exclusive mode the order of these tests decides: new zoom, new magic wand,
  // rotating, moving, resizing, cropping. Rotation requested together with resizing leaves
  // rotation. An exclusive mode that was already on does not hold its ground: with miSelect on,
  // adding miMoveLayers ends as miMoveLayers alone.
  if (!exclusiveAdded) {
    if (v.Contains(miZoom) && !old.Contains(miZoom)) {
      v = v - TIEMouseInteractItems{miSelectPolygon, miSelectMagicWand};
    } else if (v.Contains(miSelectMagicWand) && !old.Contains(miSelectMagicWand)) {
      v = v - TIEMouseInteractItems{miZoom, miScroll, miSelect, miSelectPolygon, miSelectCircle, miSelectZoom,
                                    miSelectLasso, miMoveLayers, miResizeLayers, miRotateLayers, miCropTool};
    } else if (v.Contains(miRotateLayers)) {
      v = v - selectionItems - TIEMouseInteractItems{miResizeLayers, miCropTool};
    } else if (v.Contains(miMoveLayers)) {
      v = v - selectionItems - TIEMouseInteractItems{miCropTool};
      if (v.Contains(miResizeLayers)) v.Exclude(miRotateLayers);
    } else if (v.Contains(miResizeLayers)) {
      v = v - selectionItems - TIEMouseInteractItems{miZoom, miRotateLayers, miCropTool};
    } else if (v.Contains(miCropTool)) {
      v = v - TIEMouseInteractItems{miScroll, miSelectPolygon, miSelectCircle, miSelectZoom, miSelectMagicWand,
                                    miSelectLasso, miMoveLayers, miResizeLayers, miRotateLayers};
    }
  }
  // Taken from the reduced set, not from Value, so a crop tool that lost to another mode stays
  // off.
  fCropToolEnabled = v.Contains(miCropTool);
  fCreateLayersEnabled = create;
  fCreateLayersKind = kind;
  // Leaving rotation bakes the turns into the pixels; staying in it trims what earlier turns left transparent.
  if (old.Contains(miRotateLayers)) {
    if (v.Contains(miRotateLayers)) {
      if (fLayerOptions.Contains(loAutoFixBorders)) LayersFixBorders(-1);
    } else if (fLayerOptions.Contains(loAutoFixRotation)) {
      LayersFixRotations(-1);
    }
  }
  // Stored before the two calls below, so they run with the new set.
  fMouseInteract = v;
  SyncUserInteractions();
  Update();
}

// ---------------------------------------------------------------------------------------------------
// Selection settings kept here

void TDuvarEzView::SetSelectionMaskDepth(int32_t Value) {
  // The mask has either 1 or 8 bits per pixel; other depths are ignored.
  if ((Value != 1 && Value != 8) || Value == fSelectionMaskDepth) return;
  // The selection is dropped while the mask still has its old depth, since its pixels do not carry
  // over to the new one.
  Deselect();
  fSelectionMaskDepth = Value;
  fSelectionMask->AllocateBits(fSelectionMask->Width(), fSelectionMask->Height(), Value);
  // Full strength is the largest value a mask pixel can hold: 1 at one bit, 255 at eight.
  fSelectionIntensity = Value == 1 ? 1 : 255;
}

void TDuvarEzView::SetSelectionIntensity(int32_t Value) {
  // Kept even when there is no selection to change. An existing one is rewritten below, but only
  // at 8 bits, since a 1-bit mask has no levels in between.
  fSelectionIntensity = Value;
  if (!fSel || fSelectionMask->BitsPerPixel() != 8) return;
  const TRect box(fSelectionMask->X1(), fSelectionMask->Y1(), fSelectionMask->X2(), fSelectionMask->Y2());
  // Only the value written to the mask is limited: 300 stays 300 in fSelectionIntensity and
  // becomes 255 in the pixels.
  const uint8_t v = static_cast<uint8_t>(std::clamp(Value, 0, 255));
  // The box includes its right and bottom edges, hence the <=. It is cut to the mask, so with a
  // height of 100 and a Bottom of 120 the last row is 99.
  for (int32_t y = std::max(box.Top, 0); y <= std::min(box.Bottom, fSelectionMask->Height() - 1); ++y) {
    uint8_t* row = fSelectionMask->GetScanLine(y);
    // Pixels at 0 lie outside the selection and stay there. The others all become v, so soft edges
    // with differing values are levelled.
    for (int32_t x = std::max(box.Left, 0); x <= std::min(box.Right, fSelectionMask->Width() - 1); ++x)
      if (row[x]) row[x] = v;
  }
}
