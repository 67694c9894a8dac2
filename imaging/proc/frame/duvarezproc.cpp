#include "imaging/proc/frame/duvarezproc.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iesettings.h"
#include "platform/core/ImageControl.h"
#include "platform/graphics/Graphics.h"

std::function<TIPDialogParams*()> IECreateIPDialogParamsHook;
std::function<void(TIPDialogParams*)> IEFreeIPDialogParamsHook;
std::function<void(TDuvarEzProc*, int32_t)> TDuvarEzProc::ApplyFilterPresetHook;

String IEProcOpCaption(const TIEProcOp& Op) { return Op.Caption > 0 ? iemsg(Op.Caption) : String(); }

// ------------------------------------------------------------------------------------------------------
// Module start-up. Registered from a static initialiser, so it may run before other static objects of
// the program exist: everything it reaches is built on first use.

void IEInitialize_duvarezproc() {
  MakeC1TO24();
  IEInitFilterPresets();
  IEInitializeClipboardFormats();
}

void IEFinalize_duvarezproc() { IEFreeFilterPresets(); }

namespace {
const bool gProcModuleRegistered = [] {
  IERegisterModule(iemodProc, IEInitialize_duvarezproc, IEFinalize_duvarezproc);
  return true;
}();
}  // namespace

// ------------------------------------------------------------------------------------------------------
// Construction

TDuvarEzProc::TDuvarEzProc(TComponent* Owner) : TComponent(Owner) {
  fAutoUndo = Owner != nullptr;
  fIEBitmap = new TIEBitmap();
  fIEBitmapCreated = true;
  fUndoList = std::make_unique<TIEUndoStore>();
  fRedoList = std::make_unique<TIEUndoStore>();
  fPreviewFont = std::make_unique<TFont>();
  if (IECreateIPDialogParamsHook) fIPDialogParams = IECreateIPDialogParamsHook();
}

std::unique_ptr<TDuvarEzProc> TDuvarEzProc::CreateFromBitmap(TIEBitmap* Bitmap) {
  auto p = std::make_unique<TDuvarEzProc>(nullptr);
  p->SetAutoUndo(false);
  p->SetAttachedIEBitmap(Bitmap);
  return p;
}

std::unique_ptr<TDuvarEzProc> TDuvarEzProc::CreateFromBitmap(TBitmap* Bitmap) {
  auto p = std::make_unique<TDuvarEzProc>(nullptr);
  p->SetAutoUndo(false);
  p->SetAttachedBitmap(Bitmap);
  return p;
}

TDuvarEzProc::~TDuvarEzProc() {
  Destroying();
  UnregisterFromView();
  fDuvarEzView = nullptr;
  ClearAllUndo();
  ClearAllRedo();
  fUndoList.reset();
  fRedoList.reset();
  fPreviewFont.reset();
  if (fIPDialogParams && IEFreeIPDialogParamsHook) IEFreeIPDialogParamsHook(fIPDialogParams);
  fIPDialogParams = nullptr;
  fPreviewsLog.clear();
  fTransition.reset();
  if (fIEBitmapCreated) delete fIEBitmap;
  fIEBitmap = nullptr;
  fTransitionFullBitmap.reset();
}

String TDuvarEzProc::DuvarEzVersion() const { return u"DuvarEz 1.0"; }

// ------------------------------------------------------------------------------------------------------
// Attachment

void TDuvarEzProc::ReplaceIEBitmap(TIEBitmap* Value, bool Owned) {
  if (fIEBitmapCreated && fIEBitmap != Value) delete fIEBitmap;
  fIEBitmap = Value;
  fIEBitmapCreated = Owned;
}

void TDuvarEzProc::ResetToOwnedBitmap() {
  fBitmap = nullptr;
  ReplaceIEBitmap(new TIEBitmap(), true);
}

void TDuvarEzProc::TakeSpareBitmap() {
  fBitmap = nullptr;
  ReplaceIEBitmap(fSpareBitmap ? fSpareBitmap.release() : new TIEBitmap(), true);
}

void TDuvarEzProc::UnregisterFromView() {
  if (!fDuvarEzView) return;
  fDuvarEzView->RemoveBitmapChangeEvent(fDuvarEzViewBitmapChangeHandle);
  fDuvarEzViewBitmapChangeHandle = nullptr;
  RemoveFreeNotification(fDuvarEzView);
}

void TDuvarEzProc::RewrapTBitmap() {
  if (fBitmap && fIEBitmap) fIEBitmap->EncapsulateTBitmap(fBitmap, false);
}

// Takes the buffer the view shows now; a view without one lends its platform bitmap, wrapped in an owned
// buffer.
static void TakeViewBuffer(TIEView* View, TIEBitmap*& Working, bool& Owned, TBitmap*& Platform) {
  if (TIEBitmap* vb = View->GetIEBitmap()) {
    if (Owned && Working != vb) delete Working;
    Working = vb;
    Owned = false;
    Platform = nullptr;
    return;
  }
  Platform = View->GetFBitmap();
  if (!Owned) {
    Working = new TIEBitmap();
    Owned = true;
  }
  if (Platform)
    Working->EncapsulateTBitmap(Platform, true);
  else
    Working->FreeImage(true);
}

void TDuvarEzProc::SetAttachedDuvarEz(TIEView* Value) {
  if (Value && !fSpareBitmap) fSpareBitmap = std::make_unique<TIEBitmap>();
  UnregisterFromView();
  fDuvarEzView = Value;
  if (!Value) {
    // Detached: the view's buffer is forgotten so no operation reaches pixels the view may free.
    ResetToOwnedBitmap();
    return;
  }
  if (fIEBitmapCreated) ResetToOwnedBitmap();  // frees the owned buffer (and any wrapper) first
  TakeViewBuffer(Value, fIEBitmap, fIEBitmapCreated, fBitmap);
  FreeNotification(Value);
  if (fTImage) RemoveFreeNotification(fTImage);
  fTImage = nullptr;
  fDuvarEzViewBitmapChangeHandle =
      Value->RegisterBitmapChangeEvent([this](TObject* Sender, bool Destroying) { OnBitmapChange(Sender, Destroying); });
}

bool TDuvarEzProc::LeaveOtherAttachments(bool Attaching) {
  // Clearing a buffer or bitmap attachment does not detach a view or an image control.
  if (!Attaching) return !(fDuvarEzView || fTImage);
  UnregisterFromView();
  fDuvarEzView = nullptr;
  if (fTImage) RemoveFreeNotification(fTImage);
  fTImage = nullptr;
  return true;
}

void TDuvarEzProc::SetAttachedIEBitmap(TIEBitmap* Value) {
  if (!LeaveOtherAttachments(Value != nullptr)) return;
  fBitmap = nullptr;
  ReplaceIEBitmap(Value, false);
}

void TDuvarEzProc::SetAttachedBitmap(TBitmap* Value) {
  if (!LeaveOtherAttachments(Value != nullptr)) return;
  fBitmap = Value;
  // The wrapper is always the processor's own: a caller's or a view's buffer is never re-pointed.
  if (!fIEBitmapCreated) ReplaceIEBitmap(new TIEBitmap(), true);
  if (Value)
    fIEBitmap->EncapsulateTBitmap(Value, true);
  else
    fIEBitmap->FreeImage(true);
}

void TDuvarEzProc::SetAttachedTImage(TImage* Value) {
  if (Value == fTImage) return;
  if (Value && !fSpareBitmap) fSpareBitmap = std::make_unique<TIEBitmap>();
  TImage* previous = fTImage;
  if (previous) RemoveFreeNotification(previous);
  fTImage = Value;
  if (!Value) {
    // Only the wrapper around the control's picture is dropped; a view's or caller's buffer stays intact.
    if (previous) ResetToOwnedBitmap();
    return;
  }
  UnregisterFromView();
  fDuvarEzView = nullptr;
  fBitmap = Value->PictureBitmap();
  if (!fIEBitmapCreated) ReplaceIEBitmap(new TIEBitmap(), true);
  fIEBitmap->EncapsulateTBitmap(fBitmap, true);
  FreeNotification(Value);
}

void TDuvarEzProc::OnBitmapChange(TObject* Sender, bool destroying) {
  if (destroying) {
    if (fDuvarEzView && Sender == fDuvarEzView) {
      UnregisterFromView();
      fDuvarEzView = nullptr;
      TakeSpareBitmap();
    }
    return;
  }
  if (!fDuvarEzView) return;
  TakeViewBuffer(fDuvarEzView, fIEBitmap, fIEBitmapCreated, fBitmap);
}

void TDuvarEzProc::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove || !AComponent) return;
  if (fDuvarEzView && AComponent == fDuvarEzView) {
    UnregisterFromView();
    fDuvarEzView = nullptr;
    TakeSpareBitmap();
  }
  if (fTImage && AComponent == fTImage) {
    // The control's picture goes with it: drop the wrapper around it.
    fTImage = nullptr;
    TakeSpareBitmap();
  }
}

TColor TDuvarEzProc::Background() const { return fDuvarEzView ? fDuvarEzView->fBackground : fBackground; }

void TDuvarEzProc::SetBackground(TColor Value) {
  if (fDuvarEzView)
    fDuvarEzView->SetBackground(Value);
  else
    fBackground = Value;
}

// ------------------------------------------------------------------------------------------------------
// Frame

void TDuvarEzProc::CheckHaveValidBitmap() {
  bool valid = fIEBitmap != nullptr;
  if (valid)
    if (auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView)) valid = dv->fIEBitmapValid;
  if (!valid) throw EIEException("Active layer does not contain bitmap");
}

bool TDuvarEzProc::MakeConsistentBitmap(const TIEPixelFormatSet& AllowedFormats, bool CheckValid) {
  if (CheckValid) CheckHaveValidBitmap();
  if (!fIEBitmap) return false;
  RewrapTBitmap();
  return fIEBitmap->CheckFormat(AllowedFormats, fAutoConvertFormat);
}

bool TDuvarEzProc::GetReSel(int32_t& fSX1, int32_t& fSY1, int32_t& fSX2, int32_t& fSY2, std::vector<TPoint>& PolySel,
                            int32_t& PolySelCount, TIEMask*& mask) {
  RewrapTBitmap();
  PolySelCount = 0;
  PolySel.clear();
  mask = nullptr;
  fSX1 = 0;
  fSY1 = 0;
  fSX2 = fIEBitmap ? fIEBitmap->Width() : 0;
  fSY2 = fIEBitmap ? fIEBitmap->Height() : 0;
  auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView);
  if (!dv) return false;
  mask = dv->fSelectionMask.get();
  if (!dv->fSel) return false;
  if (mask && !mask->IsEmpty()) {
    fSX1 = mask->X1();
    fSY1 = mask->Y1();
    fSX2 = mask->X2() + 1;
    fSY2 = mask->Y2() + 1;
  }
  const int32_t n = dv->GetPolySelCount();
  const TPoint* pts = dv->GetPolySelArray();
  if (pts && n > 0) PolySel.assign(pts, pts + n);
  PolySelCount = static_cast<int32_t>(PolySel.size());
  return true;
}

bool TDuvarEzProc::BeginImageProcessing(const TIEPixelFormatSet& allowedFormats, int32_t& x1, int32_t& y1, int32_t& x2,
                                        int32_t& y2, const String& OpName, TIEBitmap*& ProcBitmap, TIEMask*& mask,
                                        int32_t OpID, bool ExtractROI) {
  CheckHaveValidBitmap();
  // The snapshot shows the buffer before any format conversion, but joins the lists only once the
  // operation is accepted: a refused operation leaves both lists as they were.
  std::unique_ptr<TObject> snapshot;
  bool takeSnapshot = fAutoUndo && fUndoLimit > 0;
  if (takeSnapshot) {
    bool stop = false;
    snapshot = BuildUndoState(ieuImage, stop);
    takeSnapshot = !stop;
  }
  if (!MakeConsistentBitmap(allowedFormats, true)) return false;
  // One still held belongs to an operation that began within this one's caller, or that left without
  // ending: it stays, as it would have.
  SettlePendingUndo();
  if (takeSnapshot) HoldUndoSnapshot(std::move(snapshot), OpName, OpID);

  // A selection or its box that cannot be had ends the operation before it changed a pixel: only a format
  // conversion may have happened, which the snapshot takes back with itself and its notice.
  ProcBitmap = fIEBitmap;
  try {
    std::vector<TPoint> poly;
    int32_t polyCount = 0;
    GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
    if (ExtractROI && mask && !mask->IsEmpty()) ProcBitmap = ExtractSelectionBox(mask, true, x1, y1, x2, y2);
  } catch (...) {
    AbortImageProcessing(nullptr);
    throw;
  }
  if (!ProcBitmap) {
    AbortImageProcessing(nullptr);
    return false;
  }
  return true;
}

void TDuvarEzProc::HoldUndoSnapshot(std::unique_ptr<TObject> Snapshot, const String& OpName, int32_t OpID) {
  // The snapshot joins now, but the oldest entry beyond the limit, the redo entries it clears and its
  // notice wait until the operation ends.
  if (Snapshot) {
    TObject* state = Snapshot.get();
    std::unique_ptr<TIEUndoStore> redo = std::exchange(fRedoList, std::make_unique<TIEUndoStore>());
    try {
      AddToStore(fUndoList.get(), std::move(Snapshot), OpName, ieuImage, OpID, nullptr, false);
    } catch (...) {
      fRedoList = std::move(redo);
      throw;
    }
    fPendingUndo.Redo = std::move(redo);
    fPendingUndo.State = state;
  }
  fPendingUndo.Notice = true;
}

void TDuvarEzProc::BeginWholeImageProcessing(const String& OpName, int32_t OpID) {
  SettlePendingUndo();
  if (!fAutoUndo || fUndoLimit <= 0) return;
  bool stop = false;
  std::unique_ptr<TObject> snapshot = BuildUndoState(ieuImage, stop);
  if (!stop) HoldUndoSnapshot(std::move(snapshot), OpName, OpID);
}

void TDuvarEzProc::SettlePendingUndo() {
  const bool notice = std::exchange(fPendingUndo.Notice, false);
  if (fPendingUndo.State || fPendingUndo.Redo) {
    fPendingUndo.State = nullptr;
    fPendingUndo.Redo.reset();
    // As the snapshot's commit would have: the newest entries up to the limit stay, the snapshot always.
    TrimStore(fUndoList.get(), std::max(fUndoLimit, 1));
  }
  if (notice && OnSaveUndo) OnSaveUndo(this, ieuImage);
}

TIEBitmap* TDuvarEzProc::ExtractSelectionBox(TIEMask* mask, bool CopyAlpha, int32_t& x1, int32_t& y1, int32_t& x2,
                                             int32_t& y2) {
  const int32_t w = mask->X2() - mask->X1() + 1, h = mask->Y2() - mask->Y1() + 1;
  auto roi = std::make_unique<TIEBitmap>();
  if (!roi->Allocate(w, h, fIEBitmap->PixelFormat())) return nullptr;
  if (fIEBitmap->PixelFormat() == ie8p || fIEBitmap->PixelFormat() == ie1g) fIEBitmap->CopyPaletteTo(roi.get());
  fIEBitmap->CopyRectTo(roi.get(), mask->X1(), mask->Y1(), 0, 0, w, h, CopyAlpha);
  x1 = 0;
  y1 = 0;
  x2 = roi->Width();
  y2 = roi->Height();
  return roi.release();
}

bool TDuvarEzProc::BeginImageProcessing(const TIEPixelFormatSet& allowedFormats, int32_t& x1, int32_t& y1, int32_t& x2,
                                        int32_t& y2, const TIEProcOp& Op, TIEBitmap*& ProcBitmap, TIEMask*& mask,
                                        bool ExtractROI) {
  return BeginImageProcessing(allowedFormats, x1, y1, x2, y2, IEProcOpCaption(Op), ProcBitmap, mask, Op.ID,
                              ExtractROI);
}

namespace {
// Formats whose pixels an 8-bit selection mixes with the original (the mask's CopyIEBitmap).
bool MaskBlends(TIEPixelFormat pf) { return pf == ie24RGB || pf == ie8g || pf == ie8p || pf == ie1g; }

// Writes the selection box's result back wherever the mask is not 0, as a 1-bit selection does: an
// 8-bit mask cannot mix these formats, and leaving them alone would lose the operation.
void CopyWhereSelected(TIEMask* mask, TIEBitmap* Dest, TIEBitmap* Roi) {
  if (mask->IsEmpty() || Roi->PixelFormat() != Dest->PixelFormat()) return;
  const int64_t bpp = Dest->BitCount() / 8;
  if (bpp <= 0) return;
  const int32_t x1 = std::max(mask->X1(), 0), y1 = std::max(mask->Y1(), 0);
  const int32_t x2 = std::min({mask->X2(), mask->X1() + Roi->Width() - 1, Dest->Width() - 1, mask->Width() - 1});
  const int32_t y2 = std::min({mask->Y2(), mask->Y1() + Roi->Height() - 1, Dest->Height() - 1, mask->Height() - 1});
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* m = mask->GetScanLine(y);
    const uint8_t* s = static_cast<const uint8_t*>(Roi->GetScanLine(y - mask->Y1()));
    uint8_t* d = static_cast<uint8_t*>(Dest->GetScanLine(y));
    for (int32_t x = x1; x <= x2; ++x)
      if (m[x] != 0) std::memcpy(d + x * bpp, s + (x - mask->X1()) * bpp, size_t(bpp));
  }
}
}  // namespace

void TDuvarEzProc::EndImageProcessing(TIEBitmap* ProcBitmap, TIEMask* mask) {
  // The change holds: its notice comes before the write-back and the commit's own notices. A handler that
  // raises does so with the change committed.
  std::exception_ptr raised;
  try {
    SettlePendingUndo();
  } catch (...) {
    raised = std::current_exception();
  }
  if (ProcBitmap && ProcBitmap != fIEBitmap) {
    std::unique_ptr<TIEBitmap> roi(ProcBitmap);
    if (mask && fIEBitmap) {
      if (mask->BitsPerPixel() == 8 && !MaskBlends(fIEBitmap->PixelFormat()))
        CopyWhereSelected(mask, fIEBitmap, roi.get());
      else
        mask->CopyIEBitmap(fIEBitmap, roi.get(), false, true, false);
      TIEBitmap* ra = roi->GetAlphaChannelOpt();
      if (ra && !ra->Full()) {
        TIEBitmap* da = fIEBitmap->GetAlphaChannel();
        if (da) {
          mask->CopyIEBitmap(da, ra, false, true, false);
          da->SetFull(false);
        }
      }
    }
  }
  Update();
  if (raised) std::rethrow_exception(raised);
}

void TDuvarEzProc::AbortImageProcessing(TIEBitmap* ProcBitmap) {
  if (ProcBitmap && ProcBitmap != fIEBitmap) delete ProcBitmap;
  const int32_t n = fUndoList->Count();
  auto* saved = dynamic_cast<TIEBitmap*>(fPendingUndo.State);
  if (!saved || n == 0 || fUndoList->UndoObjects(n - 1) != saved) {
    // Without a snapshot in the list nothing was saved for the change that failed: no notice. An abort
    // runs while the failure passes, so a handler that raises is not let through.
    if (!saved) fPendingUndo.Notice = false;
    try {
      SettlePendingUndo();
    } catch (...) {
    }
    return;
  }
  // The buffer may have been converted to the operation's format or partly rewritten: the snapshot puts
  // it back and leaves, and the redo entries return. When it cannot be read, the buffer is left as the
  // operation left it and the snapshot stays to be undone; the redo entries return all the same, and no
  // older undo entry is trimmed for it.
  try {
    if (fIEBitmap) RestoreBitmapFrom(fIEBitmap, saved);
  } catch (...) {
    fPendingUndo.State = nullptr;
    if (fPendingUndo.Redo) fRedoList = std::move(fPendingUndo.Redo);
    // The snapshot stays in the list: it is told of.
    if (std::exchange(fPendingUndo.Notice, false) && OnSaveUndo) try {
        OnSaveUndo(this, ieuImage);
      } catch (...) {
      }
    return;
  }
  fPendingUndo.State = nullptr;
  fPendingUndo.Notice = false;
  fUndoList->ClearAt(n - 1, true);
  if (fPendingUndo.Redo) fRedoList = std::move(fPendingUndo.Redo);
  try {
    Update();
  } catch (...) {
  }
}

bool TDuvarEzProc::BeginImageAnalysis(const TIEPixelFormatSet& allowedFormats, int32_t& x1, int32_t& y1, int32_t& x2,
                                      int32_t& y2, TIEBitmap*& ProcBitmap, TIEMask*& mask) {
  if (!MakeConsistentBitmap(allowedFormats, true)) return false;
  std::vector<TPoint> poly;
  int32_t polyCount = 0;
  GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
  ProcBitmap = fIEBitmap;
  if (!mask || mask->IsEmpty()) {
    x1 = 0;
    y1 = 0;
    x2 = fIEBitmap->Width();
    y2 = fIEBitmap->Height();
    return true;
  }
  ProcBitmap = ExtractSelectionBox(mask, false, x1, y1, x2, y2);
  return ProcBitmap != nullptr;
}

void TDuvarEzProc::EndImageAnalysis(TIEBitmap* ProcBitmap) {
  if (ProcBitmap && ProcBitmap != fIEBitmap) delete ProcBitmap;
}

void TDuvarEzProc::Update() {
  if (!fIEBitmap) return;
  if (fBitmap) fIEBitmap->RemoveAlphaChannel(false, TColor(0xFFFFFF));
  fIEBitmap->Changed();
  if (fDuvarEzView) {
    if (auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView)) {
      dv->Update();
      dv->ImageChange();
    }
  } else if (fBitmap) {
    fBitmap->SetModified(true);
  }
}

void TDuvarEzProc::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TDuvarEzProc::CheckLegacyBitmap(TIEPixelFormat PixelFormat) {
  auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView);
  if (!dv || !dv->fLegacyBitmap) return;
  switch (PixelFormat) {
    case ie8p:
    case ie16g:
    case ie32f:
    case ieCMYK:
    case ie48RGB:
    case ieCIELab:
      dv->SetLegacyBitmap(false);
      break;
    default:
      break;
  }
}

void TDuvarEzProc::ApplyFilterPreset(int32_t filter) {
  if (ApplyFilterPresetHook) ApplyFilterPresetHook(this, filter);
}
