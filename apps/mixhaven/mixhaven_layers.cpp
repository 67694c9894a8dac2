// The commands on the layers once an effect lies over the photograph: the layer list and its hidden
// preview, blend operation, opacity and visibility of the effect, rotation, inversion, delete, duplicate,
// merge, the "Skin" cut-out and undo with its one snapshot.
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>

#include "apps/app_step.h"
#include "apps/mixhaven/mixhaven.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/frame/ienoautoundo.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"

void TfrmMixhaven::RefreshLayerList() {
  TDuvarEzView* v = DuvarEzView1.get();
  ListBox1->clear();
  for (int32_t i = v->LayersCount() - 1; i >= 0; --i) ListBox1->addItem(QStringLiteral("Layer%1").arg(i));
  ShowLayerPreview(v->LayersCurrent());
}

void TfrmMixhaven::ShowLayerPreview(int32_t Layer) {
  TIELayer* layer = DuvarEzView1->Layers(Layer);
  if (!layer || !layer->Bitmap()) return;
  DuvarEzView5->IEBitmap()->Assign(layer->Bitmap());
  DuvarEzView5->Layers(0)->SetTransparency(layer->Transparency());
  DuvarEzView5->Update();
}

void TfrmMixhaven::ListBox1Click(TObject*) {
  const int k = ListBox1->currentRow();
  if (k < 0) return;
  const int32_t layer = ListBox1->count() - k - 1;
  DuvarEzView1->SetLayersCurrent(layer);
  ShowLayerPreview(layer);
}

void TfrmMixhaven::cboBlendModesChange(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  const int op = cboBlendModes->currentIndex();
  if (v->IsEmpty() || op < 0) return;
  v->CurrentLayer()->SetOperation(TIERenderOperation(op));
  v->Update();
}

// The slider always sets the effect's opacity, whichever layer is current.
void TfrmMixhaven::tbTransparencyChange(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty() || v->LayersCount() < 2) return;
  v->Layers(1)->SetOpacity(tbTransparency->value() / 100.0);
  v->Update();
}

void TfrmMixhaven::cxVisibleClick(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty() || v->LayersCount() < 2) return;
  v->SetLayersCurrent(1);
  v->Layers(1)->SetVisible(cxVisible->isChecked());
  v->Update();
}

// The layer keeps its rectangle, so a rotated effect stays stretched over the photograph.
void TfrmMixhaven::SpeedButton30Click(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty() || v->LayersCount() < 2) return;
  v->Proc()->Rotate(90.0, ierFast, TColor(-1));
  UpdateUndoButtons();
}

void TfrmMixhaven::spSkinSpeedButton8Click(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty() || v->LayersCount() < 3) return;
  v->Proc()->Negative();
  UpdateUndoButtons();
}

void TfrmMixhaven::Button_DeleteLayerClick(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->LayersCount() < 1) return;
  v->LayersRemove(v->LayersCurrent());
  RefreshLayerList();
}

// The selection is the layer's own rectangle on the picture, (PosX, PosY)-(PosX + Width, PosY + Height),
// which in the layer's bitmap is the whole bitmap; it is given in bitmap coordinates so that neither the
// zoom nor the scroll position shifts it. The copy lies over the same rectangle as its source.
void TfrmMixhaven::cmdDuplicateLayeryClick(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty()) return;
  v->Deselect();
  TIELayer* layer = v->CurrentLayer();
  TIEBitmap* bitmap = layer->Bitmap();
  if (!bitmap || bitmap->IsEmpty()) return;
  const int32_t w = layer->Width(), h = layer->Height();
  {
    const TIESelectionBase base = v->SelectionBase();
    struct TRestoreBase {
      TDuvarEzView* V;
      TIESelectionBase B;
      ~TRestoreBase() { V->SetSelectionBase(B); }
    } restore{v, base};
    v->SetSelectionBase(iesbBitmap);
    v->Select(0, 0, bitmap->Width(), bitmap->Height(), iespReplace);
  }
  v->Proc()->SaveUndo(ieuImage, false);
  const int32_t copy = v->LayersCreateFromSelection();
  if (TIELayer* dup = v->Layers(copy)) {
    dup->SetWidth(w);
    dup->SetHeight(h);
  }
  v->Deselect();
  v->Update();
  RefreshLayerList();
  UpdateUndoButtons();
}

void TfrmMixhaven::cmdMergeLayersClickClick(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  const int32_t top = v->LayersCount() - 1;
  if (top < 1) return;
  v->SetLayersCurrent(top);
  v->LayersMerge(top, top - 1, true);
  RefreshLayerList();
}

void TfrmMixhaven::cmdApplyChannelOffsetClick(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->LayersCount() < 2) return;
  v->LayersMergeAll(true);
  RefreshLayerList();
}

// The snapshot comes before any change, so Undo brings back the picture as it was; the two steps take
// none of their own, which with one snapshot kept would replace it.
void TfrmMixhaven::SpeedButton6Click(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (!v->Selected()) return;
  TDuvarEzProc* p = v->Proc();
  p->SaveUndo(ieuImage);
  {
    TIENoAutoUndoScope noUndo(p);
    v->SetSelectedAreaAlpha(0);
    p->SetTransparentColors(TRGB{0, 0, 0}, TRGB{255, 255, 255}, 0);
  }
  v->Update();
  UpdateUndoButtons();
}

void TfrmMixhaven::btn_undoClick(TObject*) { StepOrKeep(true); }

void TfrmMixhaven::btn_redoClick(TObject*) { StepOrKeep(false); }

namespace {
TStepMessages gStepMessages(u"Mixhaven");
}  // namespace

void TfrmMixhaven::StepOrKeep(bool IsUndo) {
  TDuvarEzProc* p = DuvarEzView1->Proc();
  if ((IsUndo ? p->UndoCount() : p->RedoCount()) < 1) return;
  const TIEStepOutcome step = IEProgramStep(
      gStepMessages.Of(IsUndo), [&](bool* Committed) { IsUndo ? p->UndoStep(Committed) : p->RedoStep(Committed); });
  // The view, the layer list with the current layer's preview and the buttons show the picture as it is,
  // each on its own, once more where memory ran short; what cannot be drawn stays blank rather than wrong.
  for (int round = 0; round < 2; ++round) {
    bool whole = true;
    auto show = [&whole](auto&& Part) {
      try {
        Part();
      } catch (const std::exception&) {
        whole = false;
      }
    };
    if (step.Taken) {
      show([this] { DuvarEzView1->Update(); });
      show([this] { RefreshLayerList(); });
    }
    show([this] { UpdateUndoButtons(); });
    if (whole) break;
  }
  if (step.Says()) MessageBox(step.Message(), gStepMessages.Caption(), MB_OK);
}

void TfrmMixhaven::Button7Click(TObject*) { DuvarEzView1->Deselect(); }

void TfrmMixhaven::UpdateUndoButtons() {
  TDuvarEzProc* p = DuvarEzView1->Proc();
  btn_redo->setEnabled(p->RedoCount() > 0);
  btn_undo->setEnabled(p->UndoCount() > 0);
}
