// The layer thumbnails and the current layer's controls, duplicate, merge and delete, the mouse tools,
// and undo and redo on the view's processing object and on the filter component.
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <initializer_list>
#include <utility>
#include <vector>

#include "apps/app_keep.h"
#include "apps/app_step.h"
#include "apps/tonevale/glowmend.h"
#include "apps/tonevale/glowmend_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging_ui/duvarezmview.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"

namespace {

// Runs Body between a preview lock and its unlock, also when Body throws.
template <class F>
void WithPreviewLock(TIEProc_EX* P, F&& Body) {
  glowmend::TPreviewLock lock(P);
  Body();
}

TStepMessages gStepMessages(u"Tonevale");

}  // namespace

bool TGlowmend::RefreshLayerThumbnails() {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty()) return true;
  bool whole = true;
  // A refusal leaves what it could not make blank; another fault is raised.
  auto shown = [&whole](auto&& Part) {
    try {
      Part();
    } catch (const std::exception& e) {
      if (!IsMemoryShortage(e)) throw;
      whole = false;
    }
  };
  {
    glowmend::TPreviewLock lock(IEProcEX1.get());
    iemLayers->LockUpdate();
    struct TEnd {
      TGlowmend* W;
      ~TEnd() {
        W->iemLayers->SetSelectedImage(W->DuvarEzView1->LayersCurrent());
        W->iemLayers->UnlockUpdate();
        W->iemLayers->Update();
      }
    } end{this};
    iemLayers->Clear();
    shown([&] {
      for (int32_t i = 0; i < v->LayersCount(); ++i)
        iemLayers->SetImageTopText(iemLayers->AppendImage(), UTF8ToString("Layer " + std::to_string(i)));
    });
    for (int32_t i = 0; i < v->LayersCount() && i < iemLayers->ImageCount(); ++i)
      shown([&] { iemLayers->SetIEBitmap(i, v->Layers(i)->Bitmap()); });
  }
  // The gallery's own picture shows the current layer (the top one in the usual case).
  if (TIELayer* cur = v->CurrentLayer())
    if (TIEBitmap* b = cur->Bitmap()) shown([&] { iemLayers->IEBitmap()->Assign(b); });
  iemLayers->Update();
  if (!whole) ShowAgainLater(false);
  return whole;
}

void TGlowmend::ShowAgainLater(bool All) {
  fShowAllAgain = fShowAllAgain || All;
  if (!fShowAgain->isActive()) fShowAgain->start();
}

void TGlowmend::ShowAgain() {
  // A failure here was said (or left unsaid) where the refresh was first asked for.
  try {
    if (std::exchange(fShowAllAgain, false)) {
      if (!RefreshShown()) ShowAgainLater(true);
    } else {
      RefreshLayerThumbnails();
    }
  } catch (const std::exception&) {
  }
}

void TGlowmend::iemLayersImageSelect(TObject*, int idx) {
  glowmend::TPreviewLock lock(IEProcEX1.get());
  if (DuvarEzView1->IsEmpty()) return;
  for (int32_t i = 0; i < DuvarEzView1->LayersCount(); ++i) DuvarEzView1->Layers(i)->SetSelected(false);
  DuvarEzView1->SetLayersCurrent(idx);
  DuvarEzView1->Update();
}

void TGlowmend::cboBlendModesChange(TObject*) {
  if (DuvarEzView1->IsEmpty() || cboBlendModes->currentIndex() < 0) return;
  DuvarEzView1->CurrentLayer()->SetOperation(TIERenderOperation(cboBlendModes->currentIndex()));
  DuvarEzView1->Update();
}

void TGlowmend::tbTransparencyChange(TObject*) {
  if (DuvarEzView1->IsEmpty()) return;
  DuvarEzView1->CurrentLayer()->SetOpacity(tbTransparency->value() / 100.0);
  DuvarEzView1->Update();
}

void TGlowmend::chkVisibleClick(TObject*) {
  if (DuvarEzView1->IsEmpty()) return;
  DuvarEzView1->CurrentLayer()->SetVisible(chkVisible->isChecked());
  DuvarEzView1->Update();
}

void TGlowmend::cmdDuplicateLayeryClick(TObject*) {
  WithPreviewLock(IEProcEX1.get(), [this] {
    TDuvarEzView* v = DuvarEzView1.get();
    const int32_t idx = v->LayersAdd(ielkImage);
    v->SetLayersCurrent(idx);
    TIELayer* layer = v->CurrentLayer();
    layer->SetLocked(false);
    layer->SetTransparency(255);
    layer->Assign(v->Layers(idx - 1));
    if (v->OnLayerNotify) v->OnLayerNotify(v, idx, ielSelected);
  });
  RefreshLayerThumbnails();
}

// The current layer flattened into the one below it, which stays current; nothing for layer 0.
std::vector<TGUID> TGlowmend::MergeCurrentIntoBelow() {
  TDuvarEzView* v = DuvarEzView1.get();
  const int32_t cur = v->LayersCurrent();
  if (cur < 1 || cur >= v->LayersCount()) return {};
  std::vector<TGUID> merged{v->Layers(cur)->Guid(), v->Layers(cur - 1)->Guid()};
  v->LayersMerge(cur, cur - 1, true);
  return merged;
}

void TGlowmend::HandOverSnapshots(const std::vector<TGUID>& Merged) {
  if (Merged.empty()) return;
  // A corrected copy's snapshots among them.
  for (TDuvarEzProc* p : std::initializer_list<TDuvarEzProc*>{DuvarEzView1->Proc(), IEProcEX1.get()})
    p->HandOverImageSnapshots(Merged, DuvarEzView1->CurrentLayer());
}

void TGlowmend::MergeTopIntoBelow() {
  HandOverSnapshots(MergeCurrentIntoBelow());
  DuvarEzView1->Update();
}

void TGlowmend::cmdMergeLayersClick(TObject*) {
  WithPreviewLock(IEProcEX1.get(), [this] { MergeTopIntoBelow(); });
  RefreshLayerThumbnails();
  ResetLiveControls();
  IEProcEX1->Update();
}

void TGlowmend::cmdDeleteLayerClick(TObject*) {
  if (DuvarEzView1->IsEmpty()) return;
  WithPreviewLock(IEProcEX1.get(), [this] {
    DuvarEzView1->Proc()->SaveUndo(ieuImage, false);
    DuvarEzView1->LayersRemove(DuvarEzView1->LayersCurrent());
  });
  RefreshLayerThumbnails();
  UpdateControls();
}

void TGlowmend::SetTool(TIEMouseInteractItems Interact, bool Selection, TCursor Cursor) {
  if (DuvarEzView1->IsEmpty()) return;
  TDuvarEzView* v = DuvarEzView1.get();
  if (Selection) v->SetVisibleSelection(true);
  v->SetMouseInteract(TIEMouseInteractItems{});
  v->SetMouseInteract(Interact);
  v->SetSelectionOptions(Selection ? TIESelectionOptions{iesoAnimated, iesoSizeable, iesoMoveable, iesoCanScroll}
                                   : TIESelectionOptions{});
  v->ForceALTkey = false;
  v->SetCursor(Cursor);
}

void TGlowmend::btn4Click(TObject*) { SetTool(TIEMouseInteractItems{miScroll}, false, 1782); }
void TGlowmend::btnMarqueeSelectionClick(TObject*) { SetTool(TIEMouseInteractItems{miSelect}, true, 1793); }
void TGlowmend::btnEllipticalSelectionClick(TObject*) { SetTool(TIEMouseInteractItems{miSelectCircle}, true, 1780); }
void TGlowmend::btnLassoSelectionClick(TObject*) {
  if (DuvarEzView1->IsEmpty()) return;
  // The snapshots are of the picture, not of the preview the layer may hold.
  WithPreviewLock(IEProcEX1.get(), [this] {
    DuvarEzView1->Proc()->SaveUndo(ieuImage, false);
    SetTool(TIEMouseInteractItems{miSelectPolygon, miSelectLasso}, true, 1808);
    DuvarEzView1->Proc()->SaveUndo(ieuImage, false);
  });
}
void TGlowmend::btnMagicWandClick(TObject*) { SetTool(TIEMouseInteractItems{miSelectMagicWand}, true, 1780); }

// Undo restores the newest snapshot without removing it: the snapshot is dropped after it, and the
// state it replaces goes to the redo store, so repeated presses walk back step by step.
void TGlowmend::btnSkinSpeedButton4Click(TObject*) { StepOrKeep(DuvarEzView1->Proc(), true); }

void TGlowmend::Undo1Click(TObject* Sender) { btnSkinSpeedButton4Click(Sender); }

void TGlowmend::Redo1Click(TObject*) { StepOrKeep(DuvarEzView1->Proc(), false); }

void TGlowmend::cmdUndoClick(TObject*) { StepOrKeep(IEProcEX1.get(), true); }

void TGlowmend::cmdRedoClick(TObject*) { StepOrKeep(IEProcEX1.get(), false); }

void TGlowmend::StepOrKeep(TDuvarEzProc* P, bool IsUndo) {
  if (IsUndo ? !P->CanUndo() : !P->CanRedo()) return;
  TIEStepOutcome step;
  {
    struct TWanted {
      TStepSnapshot& S;
      ~TWanted() { S = TStepSnapshot::None; }
    } wanted{fStepSnapshot};
    if (P == DuvarEzView1->Proc() && !fNoUndo) fStepSnapshot = TStepSnapshot::Wanted;
    step = IEProgramStep(gStepMessages.Of(IsUndo), [&](bool* Committed) {
      WithPreviewLock(IEProcEX1.get(), [&] { IsUndo ? P->UndoStep(Committed) : P->RedoStep(Committed); });
    });
    // The live chain's snapshot refused on the notice, or the notice cut short by a failure after the
    // picture changed: taken now.
    if (step.Taken &&
        (fStepSnapshot == TStepSnapshot::Refused || (step.Raised && fStepSnapshot == TStepSnapshot::Wanted))) {
      try {
        WithPreviewLock(IEProcEX1.get(), [this] { IEProcEX1->SaveUndo(ieuImage, false); });
      } catch (const std::exception&) {
        // Still short: the live chain's history goes on without this state.
      }
    }
  }
  // Memory stays short: shown again a while later, as a paint short of memory is.
  if (step.Taken && !RefreshShown() && !RefreshShown()) ShowAgainLater(true);
  if (!step.Taken) {
    try {
      UpdateControls();
    } catch (const std::exception&) {
    }
  }
  if (step.Says())
    MessageBox(step.Message(), gStepMessages.Caption(), MB_OK | (step.Taken ? MB_ICONWARNING : MB_ICONERROR));
}

bool TGlowmend::RefreshShown() {
  // Each on its own: one that fails leaves the others to show the picture. What cannot be drawn stays
  // blank rather than wrong.
  bool whole = true;
  for (bool (*show)(TGlowmend*) : {+[](TGlowmend* W) {
                                     W->DuvarEzView1->Update();
                                     return true;
                                   },
                                   +[](TGlowmend* W) { return W->RefreshLayerThumbnails(); },
                                   +[](TGlowmend* W) {
                                     W->DuvarEzView1SelectionChange(W);
                                     return true;
                                   },
                                   +[](TGlowmend* W) {
                                     W->UpdateControls();
                                     return true;
                                   }}) {
    try {
      if (!show(this)) whole = false;
    } catch (const std::exception&) {
      whole = false;
    }
  }
  return whole;
}
