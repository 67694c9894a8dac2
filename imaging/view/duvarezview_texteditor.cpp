// The in-place text editor: a borderless single-line field laid over a text layer's box or a line layer's
// label, so that the text is typed on the image. Enter stores the text; Escape reverts the field's last edit
// and stores the result.
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iemsg.h"
#include "platform/system/Desktop.h"
#include "platform/ui/Edit.h"

namespace {
// Operation number that LayersCancelEditor hands to SaveUndo with the layer snapshot.
constexpr int32_t kEditTextOperation = 125;
// Message number that iemsg turns into the caption of that undo entry.
constexpr int32_t kEditTextCaption = 627;
}  // namespace

// Opens the field over a text or line layer; an index out of range or another kind of layer is
// ignored. The field is made once and reused, so each activation loads the text, font and handlers
// again.
void TDuvarEzView::LayersActivateTextEditor(int32_t LayerIdx) {
  if (LayerIdx < 0 || LayerIdx >= GetLayersCount()) return;
  TIELayer* l = GetLayer(LayerIdx);
  if (!l || (l->Kind() != ielkText && l->Kind() != ielkLine)) return;
  // Must be set before UpdateTextEditor, which returns at once while the index is negative.
  fEditingLayer = LayerIdx;
  if (!fTextEditor) {
    fTextEditor = std::make_unique<TIEEdit>();
    fTextEditor->SetParent(this);
    fTextEditor->SetBorderStyle(bsNone);
    fTextEditor->SetCtl3D(false);
  }
  TIEEdit* ed = fTextEditor.get();
  UpdateTextEditor();
  ed->SetFocus();
  const int lang = GetUserPrimaryLanguage();
  if (lang == LANG_GREEK)
    fFont.SetCharset(161);
  else if (lang == LANG_RUSSIAN)
    fFont.SetCharset(204);
  ed->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { TextEditorKeyDown(Sender, Key, Shift); };
  ed->OnChange = [this](TObject* Sender) { TextEditorOnChange(Sender); };
  if (auto* t = dynamic_cast<TIETextLayer*>(l)) {
    ed->SetText(t->Text());
    ed->SetFont(t->Font());
  } else if (auto* ln = dynamic_cast<TIELineLayer*>(l)) {
    ed->SetText(ln->LabelText());
    ed->SetFont(ln->LabelFont());
  }
  ed->Show();
  ed->SetFocus();
  // Raised last, so the handler finds the field placed, filled and shown.
  if (OnActivateTextEditor) OnActivateTextEditor(this, fEditingLayer, ed);
}

void TDuvarEzView::TextEditorKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift) {
  // The handler sees the key first and by reference: one that sets Key to 0 keeps both branches
  // below from running.
  if (OnTextEditorKeyDown) OnTextEditorKeyDown(Sender, Key, Shift);
  if (Key == VK_RETURN) {
    // A TIETextControl keeps Return for itself: the key stays as it is and the editor stays open.
    if (dynamic_cast<TIETextControl*>(Sender)) return;
    Key = 0;
    LayersCancelEditor(true);
  } else if (Key == VK_ESCAPE) {
    Key = 0;
    if (auto* e = dynamic_cast<TIEEdit*>(Sender); e && !dynamic_cast<TIETextControl*>(Sender)) e->Undo();
    LayersCancelEditor(true);
  }
}

void TDuvarEzView::TextEditorOnChange(TObject*) {
  TIELayer* l = GetLayer(fEditingLayer);
  if (fEditingLayer < 0 || !l || !fTextEditor) return;
  TIEEdit* ed = fTextEditor.get();
  TCanvas* c = Canvas();
  if (!c) return;
  c->Font().Assign(ed->Font());
  const int32_t tw = c->TextWidth(ed->Text());
  if (auto* t = dynamic_cast<TIETextLayer*>(l)) {
    if (!t->AutoSize() || fZoomX <= 0) return;
    ed->SetWidth(tw);
    // The canvas measures in screen pixels, so the zoom is divided out. With text 50 wide, an M 10
    // wide and zoom 200, the layer becomes 60 / 2 = 30 wide.
    t->SetWidth(Trunc((tw + c->TextWidth(u"M")) / (fZoomX / 100)));
    Update();
  } else if (l->Kind() == ielkLine) {
    ed->SetWidth(tw);
  }
}

void TDuvarEzView::UpdateTextEditor() {
  if (fEditingLayer < 0 || !fTextEditor) return;
  TIELayer* l = GetLayer(fEditingLayer);
  if (!l) return;
  // The box is worked out afresh before it is read, since ViewChange calls this after the view has
  // moved or zoomed.
  l->CalcClientAreaBox();
  const TRect& box = l->ClientAreaBox();
  if (l->Kind() == ielkText) {
    fTextEditor->SetBounds(box.Left, box.Top, box.Right - box.Left, box.Bottom - box.Top);
  } else if (auto* ln = dynamic_cast<TIELineLayer*>(l)) {
    // The label's top is scaled by the horizontal zoom too.
    const double z = fZoomX / 100;
    const TRect& lr = ln->LabelRect();
    // Only the position is scaled: a label at left 40 with zoom 150 and a box at 10 puts the field
    // at 60 + 10 = 70, with the label's own width.
    fTextEditor->SetBounds(Round(lr.Left * z) + box.Left, Round(lr.Top * z) + box.Top, lr.Right - lr.Left,
                           lr.Bottom - lr.Top);
  }
}

// With SaveChanges the text goes to the layer; without it the field just closes, with no undo
// entry and no ielEdited notice. A call while nothing is edited does nothing.
void TDuvarEzView::LayersCancelEditor(bool SaveChanges) {
  if (fEditingLayer < 0) return;
  const int32_t idx = fEditingLayer;
  TIELayer* l = GetLayer(idx);
  TIEEdit* ed = fTextEditor.get();
  // The snapshot must come before SetText or SetLabelText, or undo would bring back the new text.
  if (SaveChanges && Proc()->AutoUndo() && fLayerOptions.Contains(loAutoUndoChangesByUser))
    Proc()->SaveUndo(iemsg(kEditTextCaption), ieuLayer, true, kEditTextOperation);
  if (SaveChanges && ed) {
    if (auto* t = dynamic_cast<TIETextLayer*>(l))
      t->SetText(ed->Text());
    else if (auto* ln = dynamic_cast<TIELineLayer*>(l))
      ln->SetLabelText(ed->Text());
  }
  if (ed) {
    ed->Hide();
    if (OnDeactivateTextEditor) OnDeactivateTextEditor(this, idx, ed);
  }
  SetFocus();
  if (SaveChanges) DoLayerNotify(idx, ielEdited);
  // Cleared only now, so the index is still set while the handlers above run.
  fEditingLayer = -1;
  Update();
}
