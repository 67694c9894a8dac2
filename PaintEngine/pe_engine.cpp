/*
 * Paints strokes on a worker thread while the view, the message boxes and the host's events stay
 * on the main thread. StartPainting binds the bitmap, checks the parameters, fills buffers, row
 * pointers and coordinates, then raises the stroke flags under fIdleLock. Execute picks them up,
 * RunStroke follows the mouse positions recorded for the press and draws segment by segment, and
 * FinishStroke gives the view back. The flags fStrokePending, fPeGoEvent, fInStroke and
 * fStrokeAborted carry a stroke from request to end. The worker reaches the view through Sync, so
 * a main-thread wait for the worker has to keep running those calls.
 */
#include "PaintEngine/pe_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/core/Strings.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"
#include "platform/system/System.h"
#include "platform/ui/MouseTrack.h"

// A source of another type, or the object itself, changes nothing.
void TPESession::Assign(TObject* Source) {
  auto* s = dynamic_cast<TPESession*>(Source);
  if (!s || s == this) return;
  SetNew(s->New());
  Flags = s->Flags;
  LastFlag = s->LastFlag;
}

// The edges are inside out, so growing the rectangle with min and max takes over the first real
// one: a left edge of 10 gives min(50000, 10) = 10, a right edge of 30 gives max(-50000, 30) = 30.
void ResetRect(TRect& R) { R = TRect{50000, 50000, -50000, -50000}; }
// Tells the reset state by its exact four values; any other rectangle counts as set.
bool IsRectInitialized(const TRect& R) { return !(R.Left == 50000 && R.Top == 50000 && R.Right == -50000 && R.Bottom == -50000); }

TDuvarEzPaintEngine::TDuvarEzPaintEngine(bool bRunTimeMode)
    : fRunTimeMode(bRunTimeMode),
      fpeParams_Paint(std::make_unique<tPePaintParams>()),
      fpeParams_Color(std::make_unique<tPeColorParams>()),
      fpeParams_Texture(std::make_unique<tPeTextureParams>()),
      fpeParams_History(std::make_unique<tPeHistoryParams>()),
      fpeParams_Cloning(std::make_unique<tPeCloningParams>()),
      fpeParams_Warp(std::make_unique<TPeDeformationParams>()),
      fpeParams_Retouch(std::make_unique<TPeRetouchParams>()),
      fpeParams_Tablet(std::make_unique<tPeTabletParams>()),
      fProc(std::make_unique<TDuvarEzProc>()) {
  fProc->SetAutoUndo(false);
  auto hook = [this](TObject* Sender, tpeNewSessionRequest r) { HandleInfoChanged(Sender, r); };
  // The tablet parameters are not in this list, so they do not get this hook.
  for (tPeCustomParams* p : std::initializer_list<tPeCustomParams*>{
           fpeParams_Paint.get(), fpeParams_Color.get(), fpeParams_Texture.get(), fpeParams_History.get(),
           fpeParams_Cloning.get(), fpeParams_Warp.get(), fpeParams_Retouch.get()})
    p->OnChanged = hook;
  fpeStatus.Buffer = std::make_unique<TIEBitmap>();
  // Both buffers start without pixels; ResetBuffers gives them the bitmap's content when a stroke
  // needs it.
  fpeStatus.Buffer->Allocate(0, 0, ie24RGB);
  fpeStatus.Buffer_Sel = std::make_unique<TIEBitmap>();
  fpeStatus.Buffer_Sel->Allocate(0, 0, ie24RGB);
  // The dab context borrows plain pointers. The engine owns the objects and must keep them until
  // the worker has ended.
  fDab.Paint = fpeParams_Paint.get();
  fDab.Color = fpeParams_Color.get();
  fDab.Texture = fpeParams_Texture.get();
  fDab.History = fpeParams_History.get();
  fDab.Cloning = fpeParams_Cloning.get();
  fDab.Warp = fpeParams_Warp.get();
  fDab.Retouch = fpeParams_Retouch.get();
  fDab.Tablet = fpeParams_Tablet.get();
  fDab.Be = &fpeBe;
  // A dab routine that caught an error: the stroke ends through the finishing sequence and the host hears
  // of it on the main thread.
  fDab.OnDebugging = [this] {
    fStrokeAborted.store(true, std::memory_order_release);
    fPeGoEvent.store(false, std::memory_order_release);
    Sync([this] {
      if (OnDebugging) OnDebugging(this);
    });
  };
  ResetRect(fpeStatus.RefreshRect_Sync);
  // The thread starts last because Execute uses the members set up above at once.
  fThread = std::thread([this] { Execute(); });
}

// Raises the end flags, waits for the worker and then lets go of the view. The order matters: the
// worker may still use the view until it has been joined.
TDuvarEzPaintEngine::~TDuvarEzPaintEngine() {
  {
    // Holding the lock keeps the flags from changing between the worker's test and its sleep,
    // where the wake-up would be lost.
    std::lock_guard<std::mutex> g(fIdleLock);
    fPeGoEvent.store(false, std::memory_order_release);
    fStrokePending.store(false, std::memory_order_release);
    fStrokeAborted.store(true, std::memory_order_release);
    fTerminated.store(true, std::memory_order_release);
  }
  fIdleWake.notify_all();
  // A plain join could hang: the worker may be inside Sync, waiting for this very thread.
  WaitPumping([this] { return fFinished.load(std::memory_order_acquire); });
  if (fThread.joinable()) fThread.join();
  if (TDuvarEzView* v = Duvarez()) {
    if (fHoldsDrawCanvas) ReleaseDuvarEzDrawCanvas();
    v->RemoveBitmapChangeEvent(fBitmapChangeHandle);
  }
}

// Runs Proc on the main thread and returns when it is done, so callers can capture locals by
// reference and read the results right after.
void TDuvarEzPaintEngine::Sync(const std::function<void()>& Proc) {
  // The fence pairs make the hand-over explicit on both sides of the main-thread call.
  fSyncFence.fetch_add(1, std::memory_order_acq_rel);
  Synchronize([&] {
    fSyncFence.fetch_add(1, std::memory_order_acq_rel);
    Proc();
    fSyncFence.fetch_add(1, std::memory_order_acq_rel);
  });
  fSyncFence.fetch_add(1, std::memory_order_acq_rel);
}

void TDuvarEzPaintEngine::WaitPumping(const std::function<bool()>& Pred) {
  // Only the calls the worker waits for run meanwhile. The wait stands inside a handler, inside a view
  // that replaces its picture, or inside the destructor of the window that holds the engine: a timer, a
  // queued call or a repaint run here would meet that half-changed or half-destroyed state, and the user's
  // input would start a stroke inside another press's handler. They all run after the wait.
  while (!Pred()) {
    // Without this call a worker waiting in Sync and a main thread waiting here would block each
    // other.
    RunSynchronizedCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fSyncFence.fetch_add(1, std::memory_order_acq_rel);
}

// Sleeps until the time is up, the engine terminates or an already ended stroke is pending. A
// stroke still going does not satisfy the condition, so Execute takes it up when its 40 ms run
// out.
void TDuvarEzPaintEngine::IdleSleep(uint32_t ms) {
  std::unique_lock<std::mutex> l(fIdleLock);
  // A stroke that was ended before the worker began it is begun at once: a host waits for it.
  fIdleWake.wait_for(l, std::chrono::milliseconds(ms), [this] {
    return Terminated() ||
           (fStrokePending.load(std::memory_order_acquire) && !fPeGoEvent.load(std::memory_order_acquire));
  });
}

// ---------------------------------------------------------------------------------------------------
// Binding and parameters

void TDuvarEzPaintEngine::Init(TDuvarEzView* theduvarez, tpemode theMode) {
  // Binding comes first because it can throw; the paint mode then stays as it was.
  SetDuvarez(theduvarez);
  if (theMode != fpeParams_Paint->Mode()) fpeSession.SetNew(true);
  fpeParams_Paint->SetMode(theMode);
}

// Binds a view and takes its current bitmap. Calling it with the same view is meaningful: the
// bitmap is fetched again while the event registration stays.
void TDuvarEzPaintEngine::SetDuvarez(TDuvarEzView* Value) {
  // The worker may be writing into the old bitmap's rows, so the stroke has to end before anything
  // is exchanged.
  StopPaintingAndWait();
  TDuvarEzView* old = Duvarez();
  if (Value != old) {
    fpeSession.SetNew(true);
    if (old) {
      if (fHoldsDrawCanvas) ReleaseDuvarEzDrawCanvas();
      // There is one handle field, so the old registration is removed before a new one overwrites
      // it.
      old->RemoveBitmapChangeEvent(fBitmapChangeHandle);
      fBitmapChangeHandle = nullptr;
    }
    fpeDuvarez.store(Value, std::memory_order_release);
    if (Value)
      fBitmapChangeHandle =
          Value->RegisterBitmapChangeEvent([this](TObject*, bool Destroying) { BitmapChanged(Destroying); });
  }
  fpeBitmap = Value ? Value->GetIEBitmap() : nullptr;
  fBitmapRefused = false;
  const Tbepixelformat pf = fpeBitmap ? BE_Getpixelformat(fpeBitmap->PixelFormat()) : bepfother;
  fPeIEViewStatus.PixelFmt = pf;
  if (pf == bepfother && fpeBitmap) {
    // The flag outlives the exception: the bitmap stays bound, and CheckThreadRunningRequisites
    // refuses to paint on it with a message.
    fBitmapRefused = true;
    throw EIEException("Pixel Format not supported");
  }
}

// The view replaced its bitmap or goes away: nothing may write through the old rows any more.
void TDuvarEzPaintEngine::BitmapChanged(bool Destroying) {
  if (Destroying) {
    // The calls the worker waits for must not reach a view being destroyed.
    fpeDuvarez.store(nullptr, std::memory_order_release);
    fHoldsDrawBackBuffer = false;
    fHoldsDrawCanvas = false;
    // The view is going away and takes its event list along, so the handle is dropped without
    // unregistering.
    fBitmapChangeHandle = nullptr;
    AbortStroke();
    fpeBitmap = nullptr;
    return;
  }
  // The stale bitmap pointer is left for the next StartPainting, which compares it with the view's
  // bitmap and binds again.
  AbortStroke();
}

void TDuvarEzPaintEngine::HandleInfoChanged(TObject* Sender, tpeNewSessionRequest bNewSession) {
  // During a stroke a parameter change neither starts a new session nor reaches the host through
  // OnSessionEvent.
  if (fPeIsRunning.load(std::memory_order_acquire)) return;
  auto* params = dynamic_cast<tPeCustomParams*>(Sender);
  if (!params) throw EIEException("Assertion failure: paint parameters expected");
  if (bNewSession == ns_Needed) fpeSession.SetNew(true);
  if (OnSessionEvent) OnSessionEvent(params, &fpeSession);
}

// Copies the sender's values into the engine's own object of the same kind. A sender of a type not
// tested here has no effect beyond the session flag.
void TDuvarEzPaintEngine::FireInfoChanged(TObject* Sender, bool bNewSession) {
  if (bNewSession) fpeSession.SetNew(true);
  if (dynamic_cast<tPeTabletParams*>(Sender))
    fpeParams_Tablet->Assign(Sender);
  else if (dynamic_cast<tPePaintParams*>(Sender))
    fpeParams_Paint->Assign(Sender);
  else if (dynamic_cast<tPeCloningParams*>(Sender))
    fpeParams_Cloning->Assign(Sender);
  else if (dynamic_cast<TPeDeformationParams*>(Sender))
    fpeParams_Warp->Assign(Sender);
  else if (dynamic_cast<TPeRetouchParams*>(Sender))
    fpeParams_Retouch->Assign(Sender);
}

TRect TDuvarEzPaintEngine::EditedRect() const {
  // The rectangle is copied under the lock so that a reader cannot get edges from two different
  // updates.
  std::lock_guard<std::mutex> g(fEditedRectLock);
  return fpeStatus.EditedRect;
}

// ---------------------------------------------------------------------------------------------------
// Starting and stopping

namespace {
void InfoMessage(const char* Text) { MessageBox(UTF8ToString(Text), u"", MB_OK | MB_ICONINFORMATION); }
void PlainMessage(const char* Text) { MessageBox(UTF8ToString(Text), u"", MB_OK); }
bool SameFormat(TIEBitmap* a, TIEBitmap* b) { return a->PixelFormat() == b->PixelFormat(); }
}  // namespace

// Goes on after a failure, so several messages can appear for one press. It shows message boxes
// and is therefore called through Sync.
bool TDuvarEzPaintEngine::CheckThreadRunningRequisites() {
  bool ok = true;
  TDuvarEzView* view = Duvarez();
  if (!view) {
    InfoMessage("duvarez not assigned");
    ok = false;
  }
  if (!fpeBitmap) {
    InfoMessage("Bitmap not assigned ");
    ok = false;
  }
  // Remembers that view and bitmap exist before the brush test can clear ok: a bad brush then does
  // not hide errors of the mode, and the layer pointer below is not null.
  const bool bound = ok;
  if (TIEBitmap* brush = fpeParams_Paint->BrushBitmap())
    if (brush->Width() == 0 || brush->Height() == 0) {
      InfoMessage("Brush Bitmap has one dimension = 0");
      ok = false;
    }
  if (bound && fBitmapRefused) {
    PlainMessage("Pixel Format not supported");
    ok = false;
  }
  if (bound) {
    TIEBitmap* layer = fpeBitmap;
    switch (fpeParams_Paint->Mode()) {
      case pemRetouch:
        if (fpeParams_Retouch->Kind() == rk_Custom && !fpeParams_Retouch->RetouchCustom().Assigned()) {
          PlainMessage("Error: Custom Retouch function must be assigned.");
          ok = false;
        }
        break;
      case pemHistory: {
        TIEBitmap* h = fpeParams_History->HistoryBitmap();
        // When the layer has an alpha channel and the history bitmap has none, the history's
        // channel is filled with 255 ahead of the comparison, so an opaque picture is not refused
        // for that difference.
        if (h && layer->HasAlphaChannel() && !h->HasAlphaChannel()) h->AlphaChannel()->Fill(255.0);
        // History must match the layer in size as well; clone and texture sources need the same
        // pixel format but may have any size above zero.
        if (!h || !SameFormat(h, layer) || h->Width() != layer->Width() || h->Height() != layer->Height() ||
            h->HasAlphaChannel() != layer->HasAlphaChannel()) {
          PlainMessage(
              "Error: History Bitmap and the current layer must have the same format:  pixel format, width, height "
              "and alpha channel availability must match.");
          ok = false;
        }
        break;
      }
      case pemClone: {
        TIEBitmap* c = fpeParams_Cloning->SrcIeBitmap();
        if (!c || !SameFormat(c, layer) || c->Width() <= 0 || c->Height() <= 0) {
          PlainMessage(
              "Error: Clone-Source Bitmap must be assigned and must have the same pixel format as the current layer.");
          ok = false;
        }
        break;
      }
      case pemTexture: {
        TIEBitmap* t = fpeParams_Texture->TextureBitmap();
        if (!t || !SameFormat(t, layer) || t->Width() <= 0 || t->Height() <= 0) {
          PlainMessage(
              "Error: Texture Bitmap must be assigned and must have the same pixel format as the current layer.");
          ok = false;
        }
        break;
      }
      default:
        break;
    }
  }
  fpeStatus.HasRunningRequisites = ok;
  return ok;
}

// Prepares a stroke on the calling thread and hands it to the worker with the flags at the end.
// While a stroke is going, a further call does nothing.
void TDuvarEzPaintEngine::StartPainting(bool ForceNewSession) {
  // A press while the last stroke is finishing waits for it instead of being lost.
  if (fPeGoEvent.load(std::memory_order_acquire)) return;
  if (fInStroke.load(std::memory_order_acquire) || fStrokePending.load(std::memory_order_acquire)) {
    // A stroke that was stopped before the worker began it is started now instead of after the
    // idle time, which shortens the wait below.
    fIdleWake.notify_all();
    WaitPumping([this] { return StrokeSettled(); });
  }
  if (Terminated() || !fRunTimeMode) return;
  // The view may have replaced its bitmap since binding (a load, a new layer): bind what it shows now.
  if (TDuvarEzView* v = Duvarez())
    if (v->GetIEBitmap() != fpeBitmap) {
      fpeSession.SetNew(true);
      try {
        SetDuvarez(v);
      } catch (const EIEException&) {
      }
    }
  bool ok = false;
  Sync([&] { ok = CheckThreadRunningRequisites(); });
  if (!ok) return;
  // The stroke follows the press that holds the mouse now (the one that started it).
  if (TDuvarEzView* v = Duvarez()) fStrokePress = IEMousePressSerial(v);
  ResetSession(ForceNewSession);
  Sync([this] {
    // Row pointers are taken after ResetSession has assigned the buffers, since an assignment can
    // move their rows.
    ResetRowPointers();
    ResetBrush();
    PeResetUtils(fDab);
    PeResetBlending(fDab);
    PeResetSelection(fDab, Duvarez());
    // These copies must follow PeResetSelection, which is given the context they are read from.
    fPeIEViewStatus.SelMask = fDab.SelMask;
    fPeIEViewStatus.HasSelection = fDab.HasSelection;
    fpeStatus.Xmask1 = fDab.Xmask1;
    fpeStatus.Ymask1 = fDab.Ymask1;
    fpeStatus.Xmask2 = fDab.Xmask2;
    fpeStatus.Ymask2 = fDab.Ymask2;
    if (TDuvarEzView* v = Duvarez()) fPeIEViewStatus.SelAnimated = v->SelectionOptions().Contains(iesoAnimated);
    fPeIEViewStatus.SelVisible = Duvarez() && Duvarez()->VisibleSelection();
    ResetEditedRect();
  });
  fSyncFence.fetch_add(1, std::memory_order_acq_rel);
  {
    // The flags change together under the lock, after all preparation, so the worker does not pick
    // up a half-prepared stroke. An abort flag left by the last stroke is cleared here; otherwise
    // RunStroke would leave before its first pass.
    std::lock_guard<std::mutex> g(fIdleLock);
    fStrokeAborted.store(false, std::memory_order_release);
    fStrokePending.store(true, std::memory_order_release);
    fPeGoEvent.store(true, std::memory_order_release);
  }
}

void TDuvarEzPaintEngine::StopPainting() {
  // The end of the path is fixed before the go flag falls. In the other order the worker could see
  // the flag down and still paint positions recorded after the stop.
  if (fPeGoEvent.load(std::memory_order_acquire)) EndPathHere();
  fPeGoEvent.store(false, std::memory_order_release);
}

// Ends the stroke but lets the worker paint what was recorded until now, unlike AbortStroke.
// Called off the main thread it requests the stop and returns without waiting.
void TDuvarEzPaintEngine::StopPaintingAndWait() {
  bool busy;
  {
    std::lock_guard<std::mutex> g(fIdleLock);
    StopPainting();
    // Execute moves a stroke from pending to running under the same lock, so one of the two flags
    // is seen set.
    busy = fInStroke.load(std::memory_order_acquire) || fStrokePending.load(std::memory_order_acquire);
  }
  fIdleWake.notify_all();
  if (busy && IsMainThread())
    WaitPumping([this] { return StrokeSettled(); });
}

// Drops a stroke that has not begun and cuts a running one short, leaving the rest of its path
// unpainted. On the main thread it returns once the worker has left the stroke.
void TDuvarEzPaintEngine::AbortStroke() {
  {
    std::lock_guard<std::mutex> g(fIdleLock);
    fStrokeAborted.store(true, std::memory_order_release);
    fStrokePending.store(false, std::memory_order_release);
    fPeGoEvent.store(false, std::memory_order_release);
  }
  // The wait stands outside the lock, because the worker needs that lock to go on.
  if (fInStroke.load(std::memory_order_acquire) && IsMainThread())
    WaitPumping([this] { return !fInStroke.load(std::memory_order_acquire) || fFinished.load(); });
}

// Lowers the path end to the number of positions recorded so far. Of several calls the smallest
// number stays: from SIZE_MAX it drops to 15, and a later 18 is ignored. A failed exchange reloads
// end, so the loop compares again.
void TDuvarEzPaintEngine::EndPathHere() {
  TDuvarEzView* v = Duvarez();
  const size_t n = v ? IEPressMousePath(v, fStrokePress) : 0;
  size_t end = fPathEnd.load(std::memory_order_acquire);
  while (n < end && !fPathEnd.compare_exchange_weak(end, n, std::memory_order_acq_rel)) {
  }
}

// Appends the positions not read yet and moves fPathRead past them: with 4 read and 3 new ones it
// becomes 7. A press number of 0 is taken as no recorded press.
bool TDuvarEzPaintEngine::ReadPressPath(std::vector<TPoint>& Out) {
  TDuvarEzView* v = Duvarez();
  if (!v || fStrokePress == 0) return false;
  const size_t before = Out.size();
  IEPressMousePath(v, fStrokePress, fPathRead, fPathEnd.load(std::memory_order_acquire), &Out);
  fPathRead += Out.size() - before;
  return Out.size() > before;
}

bool TDuvarEzPaintEngine::PathLeft() {
  if (fStrokeAborted.load(std::memory_order_acquire)) return false;
  // ret_idx is the last point used: with 3 points queued and ret_idx 1, 1 < 2 says that one is
  // left.
  if (fpeCoords.ret_idx < fpeCoords.ret_counter - 1) return true;
  TDuvarEzView* v = Duvarez();
  if (!v || fStrokePress == 0) return false;
  // Positions recorded after the stroke's end do not count, hence the smaller of the two numbers.
  return std::min(IEPressMousePath(v, fStrokePress), fPathEnd.load(std::memory_order_acquire)) > fPathRead;
}

// Decides whether the session starts afresh and which buffers the stroke uses. Session memory
// carries over in sm_KeepSessionMemory_UntilManualReset alone, and then only if no one asked for a
// new session.
void TDuvarEzPaintEngine::ResetSession(bool ForceNewSession) {
  const tPePaintParams& pp = *fpeParams_Paint;
  bool isNew = fpeSession.New() || ForceNewSession || pp.SessionMode() != sm_KeepSessionMemory_UntilManualReset;
  if (pp.Mode() == pemDeformations) {
    // Deformations begin a new session for each stroke and work from their own copy of the bitmap
    // instead of the session buffer.
    isNew = true;
    fpeStatus.UseBuffer = false;
    fpeStatus.UseBuffer_Deform = true;
  } else {
    fpeStatus.UseBuffer = pp.SessionMode() != sm_IgnoreSessionMemory;
    fpeStatus.UseBuffer_Deform = false;
  }
  fpeStatus.UseBuffer_Selectivity = pp.Selective;
  // The flag is stored before ResetBuffers runs, which reads it to decide whether the buffer map
  // is cleared.
  fpeSession.SetNew(isNew);
  fDab.UseBuffer = fpeStatus.UseBuffer;
  fDab.UseBuffer_Deform = fpeStatus.UseBuffer_Deform;
  fDab.UseBuffer_Selectivity = fpeStatus.UseBuffer_Selectivity;
  Sync([this] {
    ResetDuvarEzStatus();
    // The map comes before the coordinates, because ResetCoordinates converts the press position
    // through it.
    PublishCoordMap();
    ResetCoordinates();
    ResetBuffers();
  });
  fpeParams_Warp->CurrentStep = 0;
}

// Takes a snapshot of view, bitmap and layer for the stroke. Without a view the earlier values
// stay.
void TDuvarEzPaintEngine::ResetDuvarEzStatus() {
  TPeDuvarEzStatus& s = fPeIEViewStatus;
  TDuvarEzView* v = Duvarez();
  if (!v) return;
  const TIEBackgroundStyle bs = v->BackgroundStyle();
  s.BgIsNormal = !(bs == iebsChessboard || bs == iebsPhotoLike);
  s.ZoomFilter = v->ZoomFilter();
  // Zoom is a percentage: 200 gives 2.0, and a view offset of 300 then lies at bitmap pixel 150. A
  // zoom of 0 gives offset 0 instead of a division by zero.
  s.ZoomF = v->Zoom() / 100.0;
  s.Scrx = s.ZoomF > 0 ? Round(v->ViewX() / s.ZoomF) : 0;
  s.Scry = s.ZoomF > 0 ? Round(v->ViewY() / s.ZoomF) : 0;
  s.PixelFmt = fpeBitmap ? BE_Getpixelformat(fpeBitmap->PixelFormat()) : bepfother;
  s.ShiftBy = s.PixelFmt == bepf8 ? 1 : s.PixelFmt == bepf16 ? 2 : s.PixelFmt == bepf24 ? 3 : s.PixelFmt == bepf32 ? 4 : 0;
  // Capped at 2, so 24 and 32 bit formats both give 2; 8 bit gives 0 and an unsupported format -1.
  s.ReadBy = std::min(s.ShiftBy - 1, 2);
  s.BitmapW = fpeBitmap ? fpeBitmap->Width() : 0;
  s.BitmapH = fpeBitmap ? fpeBitmap->Height() : 0;
  if (TIELayer* l = v->CurrentLayer()) {
    s.LayerW = l->Width();
    s.LayerH = l->Height();
    s.LayerX = l->PosX();
    s.LayerY = l->PosY();
  } else {
    // Without a current layer the whole bitmap serves as a layer at the origin.
    s.LayerW = s.BitmapW;
    s.LayerH = s.BitmapH;
    s.LayerX = s.LayerY = 0;
  }
  s.LayerhasAlpha = fpeBitmap && fpeBitmap->HasAlphaChannel();
  s.LayerCount = v->LayersCount();
  fDab.LayerCount = s.LayerCount;
}

// Copies the view's mapping for later conversions. RunStroke repeats this during a stroke, so
// scrolling or zooming meanwhile is followed.
void TDuvarEzPaintEngine::PublishCoordMap() {
  if (TDuvarEzView* v = Duvarez()) fCoordMap.Take(v);
}

TPoint TDuvarEzPaintEngine::ReadClientMouse() const {
  TDuvarEzView* v = Duvarez();
  if (!v) return TPoint{};
  // Once the button is up the stroke's position rests at the release, whatever the mouse and the next
  // press do before the worker ends the stroke; a record already gone keeps the last position read.
  TPoint p;
  return IEPressMousePos(v, fStrokePress, p) ? p : TPoint{fpeCoords.mouse_x, fpeCoords.mouse_y};
}

// The view still holds the mouse for the press that started the stroke (not for a later press).
bool TDuvarEzPaintEngine::StrokePressHeld(TDuvarEzView* View) const {
  return View && View->MouseCapture() && IEMousePressSerial(View) == fStrokePress;
}

void TDuvarEzPaintEngine::ResetCoordinates() {
  tPeCoords& c = fpeCoords;
  // The stroke begins where its press did and follows every position recorded since.
  fPathEnd.store(SIZE_MAX, std::memory_order_release);
  fPathRead = 0;
  std::vector<TPoint> first;
  TPoint p = ReadClientMouse();
  if (TDuvarEzView* v = Duvarez(); v && fStrokePress != 0 && IEPressMousePath(v, fStrokePress, 0, 1, &first) > 0) {
    p = first.front();
    // The first position is used here, so ReadPressPath goes on with the second.
    fPathRead = 1;
  }
  c.mouse_x = p.X;
  c.mouse_y = p.Y;
  c.CurX = fCoordMap.ToBitmapX(p.X);
  c.CurY = fCoordMap.ToBitmapY(p.Y);
  c.CurPrevX = c.CurX;
  c.CurPrevY = c.CurY;
  // All remembered points start at the press, so the first distance and direction are measured
  // from there.
  c.memx = c.mem1x = c.mem2x = c.CurX;
  c.memy = c.mem1y = c.mem2y = c.CurY;
  c.ret_array.assign(100, TPoint{});
  c.ret_counter = 0;
  // The queue is empty with ret_idx one before its first entry: the first point taken has index 0.
  c.ret_idx = -1;
  fDab.CurX = c.CurX;
  fDab.CurY = c.CurY;
}

void TDuvarEzPaintEngine::ResetBuffers() {
  tPeStatus& s = fpeStatus;
  // A new session forgets the buffer map. In a continued session the map keeps its entries, and
  // the test below then leaves the buffer as the earlier strokes had it.
  if (fpeSession.New()) fDab.Buffermap.clear();
  if (!fpeBitmap) return;
  fDab.BitmapW = fpeBitmap->Width();
  fDab.BitmapH = fpeBitmap->Height();
  if (s.UseBuffer && fDab.Buffermap.empty()) {
    s.Buffer->Assign(fpeBitmap);
    fDab.ResetBuffermap();
  }
  // A deformation takes a fresh copy for each stroke, whatever the buffer map holds.
  if (s.UseBuffer_Deform) s.Buffer->Assign(fpeBitmap);
  if (s.UseBuffer_Selectivity)
    s.Buffer_Sel->Assign(fpeBitmap);
  else
    s.Buffer_Sel->Allocate(0, 0, ie24RGB);
}

// Collects row pointers of the layer, the buffers and the source bitmaps for the dabs. It must run
// again whenever one of these bitmaps is assigned or resized, as the old pointers would then refer
// to freed rows.
void TDuvarEzPaintEngine::ResetRowPointers() {
  if (!fpeBitmap) return;
  // The dabs write the alpha rows directly: the channel is no longer known to be wholly opaque, so the
  // view draws through it instead of showing the colours of erased pixels.
  if (fpeBitmap->HasAlphaChannel()) fpeBitmap->AlphaChannel()->SetFull(false);
  fDab.SetLayer(fpeBitmap);
  if (fpeStatus.UseBuffer || fpeStatus.UseBuffer_Deform)
    TPeDabContext::TakeRows(fpeStatus.Buffer.get(), fDab.pBuf, &fDab.pBufAlpha);
  else
    TPeDabContext::TakeRows(nullptr, fDab.pBuf, &fDab.pBufAlpha);
  if (fpeStatus.UseBuffer_Selectivity)
    TPeDabContext::TakeRows(fpeStatus.Buffer_Sel.get(), fDab.pBuf_Sel, nullptr);
  else
    fDab.pBuf_Sel.clear();
  TPeDabContext::TakeRows(fpeParams_Cloning->SrcIeBitmap(), fDab.pCloneBuf, &fDab.pCloneAlphaBuf);
  TPeDabContext::TakeRows(fpeParams_History->HistoryBitmap(), fDab.pHistory, &fDab.pHistoryAlpha);
  TPeDabContext::TakeRows(fpeParams_Texture->TextureBitmap(), fDab.pTexture, nullptr);
  fDab.LayerCount = fPeIEViewStatus.LayerCount;
}

void TDuvarEzPaintEngine::ResetBrush() { Brush_Reset(fDab.Brush, *fpeParams_Paint); }

void TDuvarEzPaintEngine::ResetEditedRect() {
  std::lock_guard<std::mutex> g(fEditedRectLock);
  // Starts inside out, as ResetRect does, but from the bitmap size: 100 by 80 pixels give 99, 79,
  // 0, 0, so the first edited area replaces all four edges.
  fpeStatus.EditedRect = TRect{fPeIEViewStatus.BitmapW - 1, fPeIEViewStatus.BitmapH - 1, 0, 0};
}

void TDuvarEzPaintEngine::ResetTicks() {
  tPeStatus& s = fpeStatus;
  // One time serves all the counters, so their intervals start together.
  const uint32_t now = Now();
  s.Refresh_Limit = 0;
  s.Refresh_TickCount = s.Sel_TickCount = s.Paint_TickCount = s.Cursor_TickCount = now;
  s.CtrRefreshRequests = s.CtrRefreshDone = s.CtrRefreshAll = s.CtrAcqPosSingle = s.CtrAcqPosMulti = 0;
  ResetRect(s.RefreshRect_Sync);
  ResetRect(s.CursorRect_Clone);
  ResetRect(s.CursorRect_CloneOld);
  ResetRect(s.CursorRect_CloneInvalidate);
  ResetRect(s.CursorRect);
  ResetRect(s.CursorRectOld);
  ResetRect(s.CursorRectInvalidate);
}

void TDuvarEzPaintEngine::HideSelectionAnimation() {
  TDuvarEzView* v = Duvarez();
  if (!v || !fPeIEViewStatus.HasSelection) return;
  TIESelectionOptions o = v->SelectionOptions();
  // The former state is kept for RestoreSelectionDisplay, which switches the animation on again
  // only if it was on here.
  fSelAnimationWasOn = o.Contains(iesoAnimated);
  o.Exclude(iesoAnimated);
  v->SetSelectionOptions(o);
}

// Puts back the visibility recorded by StartPainting. It tests for a selection as
// HideSelectionAnimation does, so the two act as a pair.
void TDuvarEzPaintEngine::RestoreSelectionDisplay() {
  TDuvarEzView* v = Duvarez();
  if (!v || !fPeIEViewStatus.HasSelection) return;
  if (v->VisibleSelection() != fPeIEViewStatus.SelVisible) v->SetVisibleSelection(fPeIEViewStatus.SelVisible);
  fSelShown = true;
  if (fSelAnimationWasOn) {
    TIESelectionOptions o = v->SelectionOptions();
    o.Include(iesoAnimated);
    v->SetSelectionOptions(o);
  }
}

// Answers 1 when the layer has an alpha channel, the parameters allow editing it and there is more
// than one layer; otherwise 0.
int32_t TDuvarEzPaintEngine::AlphaEdit() const {
  return fPeIEViewStatus.LayerhasAlpha && fpeParams_Paint->EnableEditAlphaChannel() && fPeIEViewStatus.LayerCount > 1
             ? 1
             : 0;
}

// ---------------------------------------------------------------------------------------------------
// The worker

void TDuvarEzPaintEngine::Execute() {
  if (!fRunTimeMode) {
    IdleSleep(200);
    // Outside run-time mode no strokes are run, but the flag must still be set: the destructor
    // waits for it.
    fFinished.store(true, std::memory_order_release);
    return;
  }
  while (!Terminated()) {
    IdleSleep(40);
    if (Terminated()) break;
    bool go;
    {
      std::lock_guard<std::mutex> g(fIdleLock);
      // A pending stroke counts even if it has been stopped already, so a quick click still gets
      // its pass.
      go = fPeGoEvent.load(std::memory_order_acquire) || fStrokePending.load(std::memory_order_acquire);
      if (go) {
        // fInStroke rises before fStrokePending falls, so a thread that reads the flags without
        // the lock in that order does not take the stroke for finished in between.
        fInStroke.store(true, std::memory_order_release);
        fStrokePending.store(false, std::memory_order_release);
      }
    }
    if (go) RunStroke();
    // A stroke dropped before its first pass did not set this flag and is not sent through the
    // finishing sequence.
    if (fPeIsRunning.load(std::memory_order_acquire)) FinishStroke();
    if (go) {
      // Cleared after FinishStroke, so a waiting main thread goes on only once the view has been
      // given back.
      fInStroke.store(false, std::memory_order_release);
    } else if (!Terminated() && Duvarez()) {
      Sync([this] {
        // Tested again on the main thread, because the view may have gone between the test above
        // and this call.
        fpeNotRunningStatus.ShowingBrush = !Terminated() && Duvarez() && fpeParams_Paint->ShowBrushWhenNotRunning;
        if (fpeNotRunningStatus.ShowingBrush) RefreshCursorNP();
      });
    }
  }
  fFinished.store(true, std::memory_order_release);
}

// Draws from the last painted point to the newest and then shifts the points along. With A, B, C
// in mem2, mem1 and mem, the line runs from B to C, after which mem2 is B and mem1 is C.
void TDuvarEzPaintEngine::PaintSegment() {
  tPeCoords& c = fpeCoords;
  const tPeTabletParams& tp = *fpeParams_Tablet;
  const tPePaintParams& pp = *fpeParams_Paint;
  const bool byPressure = tp.PressureSensitive() && tp.PressureDynamics().Contains(pdBrushRadius) && IsTabletActive(tp);
  // The brush is recalculated before the line is drawn, so the segment already has the new
  // pressure radius and direction.
  if (byPressure || pp.RotateBrush)
    Brush_CalculateNew(fDab.Brush, byPressure, pp.RotateBrush, GetPressureRadius(tp),
                       StrokeDirection(c.mem1x, c.mem1y, c.memx, c.memy), *fProc);
  DrawLine(c.mem1x, c.mem1y, c.memx, c.memy);
  c.mem2x = c.mem1x;
  c.mem2y = c.mem1y;
  c.mem1x = c.memx;
  c.mem1y = c.memy;
}

// Takes at most one new point from the queue in each pass and paints when it is far enough from
// the last painted one. The starting flag grants a first pass even if the stroke was stopped
// before the worker reached it.
void TDuvarEzPaintEngine::RunStroke() {
  bool starting = true;
  // The jitter filter held the newest point back: a later point paints through it.
  bool heldBack = false;
  tPeCoords& c = fpeCoords;
  tPeStatus& s = fpeStatus;
  try {
    // Once the press is up or the host ended the stroke, the positions recorded until then are painted.
    while (!Terminated() && !fStrokeAborted.load(std::memory_order_acquire) &&
           (starting || fPeGoEvent.load(std::memory_order_acquire) || PathLeft())) {
      if (starting) {
        fpeNotRunningStatus.ShowingBrush = false;
        ResetTicks();
        Sync([this] {
          PeResetTables(fDab);
          if (OnStartedPainting) OnStartedPainting(this);
          HideSelectionAnimation();
          // FinishStroke releases this lock, so the two must stay paired.
          if (TDuvarEzView* v = Duvarez()) v->LockUpdate();
          CaptureDuvarEzDrawBackBuffer();
        });
        // Set once the view is prepared; it tells Execute that FinishStroke has something to undo.
        fPeIsRunning.store(true, std::memory_order_release);
        Sync([this] { fPeIsRunningSynch.store(true, std::memory_order_release); });
      }
      std::this_thread::yield();
      // Passes that catch up with positions already queued skip the screen calls: the refresh rectangle
      // keeps growing, and the pass that empties the queue shows it all.
      fCatchingUp = c.ret_idx + 2 < c.ret_counter;
      if (fPeGoEvent.load(std::memory_order_acquire) && !fCatchingUp)
        Sync([this] {
          // Releasing the button, or a later press taking the mouse, ends the stroke here;
          // StopPainting fixes how much of the path still belongs to it.
          if (!StrokePressHeld(Duvarez())) StopPainting();
          PublishCoordMap();
        });
      AcquirePositions();
      fCatchingUp = c.ret_idx + 2 < c.ret_counter;
      if (!fCatchingUp) Sync([this] { RefreshDuvarEz(); });
      // The queue is never read past its end: without a new point the pass paints nothing new.
      const bool fresh = c.ret_idx + 1 < c.ret_counter;
      if (fresh) {
        ++c.ret_idx;
        const TPoint p = c.ret_array[size_t(c.ret_idx)];
        c.CurX = c.memx = p.X;
        c.CurY = c.memy = p.Y;
      }
      const tPePaintParams& pp = *fpeParams_Paint;
      const double step = std::max<uint32_t>(pp.Step, 1);
      // Measured from the last painted point, so short moves add up: with a step of 10, moves of 4
      // along a line give 4, 8 and 12, and the third one paints.
      const double dist = std::hypot(double(c.memx) - c.mem1x, double(c.memy) - c.mem1y);
      // A distance of 24 with a step of 10 gives 2 dabs; a segment gets at least one.
      s.NStrokes = pp.LargeSteps ? 1 : std::max(1, Round(dist / step));
      bool paint = fresh && (starting || pp.ContinuousPainting || pp.Mode() == pemDeformations || dist >= step);
      starting = false;
      bool filtered = false;
      if (!pp.LargeSteps && !pp.ContinuousPainting && pp.Mode() != pemDeformations && paint) {
        // Compares the move on each axis with the one before it. After a segment of 20 across, a
        // move of 5 differs by 15, more than its length, and is held back; a move of 12 differs by
        // 8 and is painted.
        const double d1 = std::abs(std::abs(c.memx - c.mem1x) - std::abs(c.mem1x - c.mem2x));
        const double d2 = std::abs(std::abs(c.memy - c.mem1y) - std::abs(c.mem1y - c.mem2y));
        paint = d1 <= dist && d2 <= dist;
        filtered = !paint;
      }
      if (paint) {
        PaintSegment();
        heldBack = false;
      } else if (fresh) {
        // A point that was merely closer than a step is not marked as held back, as it lies within
        // one step of the last painted point.
        heldBack = filtered;
      }
      if (!fCatchingUp)
        Sync([this] {
          RefreshCursor();
          CheckAutoScroll();
        });
    }
    // The held-back point is where the stroke ended: no later point follows to paint through it. Moves the
    // window system merged while the main thread was busy make the last segment the shortest one.
    if (heldBack && !Terminated() && !fStrokeAborted.load(std::memory_order_acquire)) {
      const double step = std::max<uint32_t>(fpeParams_Paint->Step, 1);
      s.NStrokes = std::max(1, Round(std::hypot(double(c.memx) - c.mem1x, double(c.memy) - c.mem1y) / step));
      fCatchingUp = false;
      PaintSegment();
      Sync([this] { RefreshDuvarEz(); });
    }
  } catch (...) {
    // An error inside a pass ends the stroke through the finishing sequence; the host hears of it.
    fStrokeAborted.store(true, std::memory_order_release);
    fPeGoEvent.store(false, std::memory_order_release);
    // The host's handler may throw as well, and an exception leaving the thread function would end
    // the program.
    try {
      Sync([this] {
        if (OnDebugging) OnDebugging(this);
      });
    } catch (...) {
    }
  }
}

// Undoes the preparations of the first pass. Each step is guarded by itself, so an error in one
// does not keep the view locked or the host uninformed.
void TDuvarEzPaintEngine::FinishStroke() {
  // The next stroke continues this session unless ResetSession or a changed parameter asks for a
  // new one.
  fpeSession.SetNew(false);
  auto guarded = [](const std::function<void()>& f) {
    try {
      f();
    } catch (...) {
    }
  };
  Sync([&] {
    guarded([this] { ReleaseDuvarEzDrawBackBuffer(); });
    if (TDuvarEzView* v = Duvarez()) guarded([v] { v->UnLockUpdate(); });
    guarded([this] { RestoreSelectionDisplay(); });
    guarded([this] {
      if (OnFinishedPainting) OnFinishedPainting(this);
    });
  });
  // The flag falls after OnFinishedPainting, so parameter changes made in that handler are still
  // ignored by HandleInfoChanged.
  fPeIsRunning.store(false, std::memory_order_release);
  Sync([&] {
    fPeIsRunningSynch.store(false, std::memory_order_release);
    // The view is redrawn last, with its update lock released and both running flags down.
    if (TDuvarEzView* v = Duvarez()) guarded([v] { v->Update(); });
  });
}
