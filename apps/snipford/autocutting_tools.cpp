// The cutting window's hand tools: selections, the cutting tool, the hand tool, the restore and erase
// brushes painted by the paint engine, and the pixel details written while the mouse moves.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

#include <algorithm>
#include <cmath>

#include "apps/snipford/about.h"
#include "apps/snipford/autocutting.h"
#include "apps/snipford/magicwandsettings.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/frame/ienoautoundo.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging_ui/iehistogrambox.h"

namespace {
const TIESelectionOptions kToolSelectionOptions{iesoAnimated, iesoSizeable, iesoMoveable, iesoCanScroll};
}

bool TfrmAutoCutting::ToolStart() {
  if (DuvarEzView1->IsEmpty()) return false;
  rgModes->SetItemIndex(1);
  return true;
}

void TfrmAutoCutting::SetSelectionTool(TIEMouseInteractItem Item, TCursor Cursor) {
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetVisibleSelection(true);
  v->SetMouseInteract(TIEMouseInteractItems());
  v->SetMouseInteract(TIEMouseInteractItems{Item});
  v->SetSelectionOptions(kToolSelectionOptions);
  v->ForceALTkey = false;
  v->SetCursor(Cursor);
}

void TfrmAutoCutting::SpeedButton6Click() {
  if (!ToolStart()) return;
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetMouseInteract(TIEMouseInteractItems{miZoom, miScroll});
  v->SetSelectionOptions(TIESelectionOptions());
  v->ForceALTkey = false;
  v->SetCursor(1782);
}

void TfrmAutoCutting::SpeedButton5Click() {
  if (!ToolStart()) return;
  SetSelectionTool(miSelect, 1793);
}

void TfrmAutoCutting::SpeedButton9Click() {
  if (!ToolStart()) return;
  SetSelectionTool(miSelectCircle, 1780);
}

void TfrmAutoCutting::SpeedButton10Click() {
  if (!ToolStart()) return;
  SetSelectionTool(miSelectMagicWand, 1780);
}

void TfrmAutoCutting::SpeedButton8Click() {
  if (!ToolStart()) return;
  TDuvarEzView* v = DuvarEzView1.get();
  SaveUndo();
  v->SetVisibleSelection(true);
  v->SetMouseInteract(TIEMouseInteractItems());
  v->SetMouseInteract(TIEMouseInteractItems{miSelectPolygon, miSelectLasso});
  v->SetSelectionOptions(kToolSelectionOptions);
  v->ForceALTkey = false;
  v->SetCursor(1808);
  SaveUndo();
  v->SetFocus();
}

void TfrmAutoCutting::spSkinSpeedButton8Click() {
  if (!ToolStart()) return;
  DuvarEzView1->InvertSelection();
}

void TfrmAutoCutting::spSkinSpeedButton9Click() {
  if (!ToolStart()) return;
  DuvarEzView1->Deselect();
}

void TfrmAutoCutting::spSkinSpeedButton10Click() {
  if (!ToolStart()) return;
  TDuvarEzView* v = DuvarEzView1.get();
  if (!v->Selected()) return;
  EndStroke();
  // One snapshot before the cut, so the first Undo brings the cut-out back; the colour step takes none.
  SaveUndo();
  TDuvarEzProc* p = v->Proc();
  {
    TIENoAutoUndoScope noUndo(p);
    v->SetSelectedAreaAlpha(0);
    p->SetTransparentColors(TRGB{255, 255, 255}, TRGB{255, 255, 255}, 0);
  }
  v->Update();
}

void TfrmAutoCutting::spSkinSpeedButton6Click() {
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetSelectionMaskDepth(8);
  bool ok = false;
  const int radius = edtEdgeFeather->text().trimmed().toInt(&ok);
  v->MakeSelectionFeather(ok ? radius : 0);
  v->SetVisibleSelection(true);
}

void TfrmAutoCutting::tbPanZoomClick() {
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetMouseInteract(TIEMouseInteractItems());
  v->SetMouseInteract(TIEMouseInteractItems{miScroll});
  v->SetSelectionOptions(TIESelectionOptions());
  v->ForceALTkey = false;
  v->SetCursor(1782);
}

void TfrmAutoCutting::TBSelectClick() {
  if (rgModes->ItemIndex() == 2) rgModes->SetItemIndex(1);
  DuvarEzView1->SetMouseInteract(TIEMouseInteractItems{miSelectLasso});
  fPeModePaint = false;
  DuvarEzView1->SetCursor(1807);
}

void TfrmAutoCutting::TBPaintClick() {
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetMouseInteract(TIEMouseInteractItems());
  PEM1->Init(v, pemHistory);
  ChooseBrush(1783);
}

void TfrmAutoCutting::TBPaintUndoClick() {
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetMouseInteract(TIEMouseInteractItems());
  PEM1->Init(v, pemEraseLayer);
  ChooseBrush(1781);
}

void TfrmAutoCutting::spSkinSpeedButton7Click() {
  if (!ToolStart()) return;
  TDuvarEzView* v = DuvarEzView1.get();
  int32_t tolerance = v->MagicWandTolerance;
  bool contiguous = v->MagicWandMode == iewGlobal;
  if (!TfrmMagicWandSettings::Execute(this, tolerance, contiguous)) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  v->MagicWandTolerance = tolerance;
  // As the settings always had it: a ticked "&Contiguous" selects similar colours in the whole picture.
  v->MagicWandMode = contiguous ? iewGlobal : iewExclusive;
  QApplication::restoreOverrideCursor();
}

void TfrmAutoCutting::HelpAboutItemClick() {
  if (AboutBox) AboutBox->exec();
}

// ---------------------------------------------------------------------------------------------------
// Mouse

uint32_t BrushStep(uint32_t Radius) {
  // The spacing of imprints along a stroke; the engine cannot use 0, which the formula gives for radii 0
  // and 1.
  const double r = Radius;
  return uint32_t(std::max(1, Round((r / 12000 + 0.18) * r)));
}

void TfrmAutoCutting::DuvarEzView1MouseDown(TObject*, TMouseButton, TShiftState, int32_t X, int32_t Y) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (fPeModePaint) {
    // No picture (none opened yet, or closed): the brush has nothing to restore or erase.
    if (!fForegroundSrc) return;
    // The paint thread may still be finishing the last stroke (it ends a stroke itself once the view lets
    // the mouse go): end it and wait, so the snapshot holds all of it and no stroke paints into the copy.
    EndStroke();
    SaveUndo();
    TDuvarEzPaintEngineManager& m = *PEM1;
    m.Params_Color()->SetColor(clWhite);
    const uint32_t r = uint32_t(tbRadius->value());
    m.Params_Paint()->SetRadius(r);
    m.Params_Paint()->SetTransparence(uint8_t(255 - tbOpacity->value()));
    m.Params_Paint()->Step = BrushStep(r);
    m.StartPainting();
    return;
  }
  if (!rdbSetBackground->isChecked() || cmbSetBackground->currentIndex() != 0 || !fForegroundSrc) return;
  TIELayer* l0 = v->Layers(0);
  if (!l0) return;
  const int32_t x = l0->ConvXScr2Bmp(X), y = l0->ConvYScr2Bmp(Y);
  if (x < 0 || y < 0 || x >= fForegroundSrc->Width() || y >= fForegroundSrc->Height()) return;
  SetKeyColor(fForegroundSrc->GetPixels(x, y));
  trkTolerance->setValue(210);
  DelayedApplyChromaKey();
}

void TfrmAutoCutting::DuvarEzView1MouseUp(TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
  if (rgModes->ItemIndex() <= 0 && PEM1->IsRunning()) PEM1->StopPainting();
}

void TfrmAutoCutting::DuvarEzView1MouseMove(TObject*, TShiftState, int32_t X, int32_t Y) {
  // While the paint thread writes the layer its pixels are not read here; the details follow the next
  // move after the stroke.
  if (PEM1 && PEM1->IsRunning()) return;
  TDuvarEzView* v = DuvarEzView1.get();
  TIELayer* l0 = v->Layers(0);
  if (!l0 || !l0->Bitmap() || !fForegroundSrc) return;
  TIEBitmap* b = l0->Bitmap();
  const int32_t x = l0->ConvXScr2Bmp(X), y = l0->ConvYScr2Bmp(Y);
  if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return;
  if (x >= fForegroundSrc->Width() || y >= fForegroundSrc->Height()) return;
  const TRGB c = fForegroundSrc->GetPixels(x, y);
  const int alpha = b->HasAlphaChannel() ? b->GetAlpha(x, y) : 255;
  double hh = 0, ss = 0, ll = 0;
  RGB2HSL(c, hh, ss, ll);
  int32_t yy = 0, cb = 0, cr = 0;
  IERGB2YCbCr(c, yy, cb, cr);
  int32_t h = 0, s = 0, vv = 0;
  RGB2HSV(c, h, s, vv);
  uint16_t bh = 0, bs = 0, bb = 0;
  IERGBtoHSB(c.r, c.g, c.b, bh, bs, bb);
  QString text = QString::asprintf("Details for X=%d Y=%d:", x, y);
  text += QString::asprintf("   RGBA=%d %d %d %d", c.r, c.g, c.b, alpha);
  text += QString::asprintf("   HSV=%.2f %.2f %.2f", hh, ss, ll);
  text += QString::asprintf("   YCbCr=%d %d %d", yy, cb, cr);
  text += QString::asprintf("   HSV=%d %d %d", h, s, vv);
  HistogramBox1->SetMouseInteract(mhSelectValue);
  HistogramBox1->SetMinSelected(h);
  text += QString::asprintf("   HSB=%d %d %d", bh, bs, bb);
  DetailText = text.toStdString();
  lblDetail->setText(text);
  lblDetail->repaint();
}
