// The one-click corrections of the "Auto Correction" page and two of the "Batch Correction" page.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <memory>
#include <new>
#include <vector>

#include "apps/app_keep.h"
#include "apps/tonevale/core/autocorrect.h"
#include "apps/tonevale/dialogs/tonedialogs.h"
#include "apps/tonevale/glowmend.h"
#include "apps/tonevale/glowmend_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/frame/ienoautoundo.h"
#include "imaging/util/iepixfmt.h"
#include "imaging_ui/iehistogrambox.h"
#include "platform/core/Strings.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"

namespace {

using glowmend::TPreviewLock;
using glowmend::TWaitCursor;
using glowmend::StrToIntDef0;

// The pages of "All Correction" (also the portrait experiments').
const TPreviewEffects kAllCorrectionPages{peContrast, peHSV,   peHSL,     peRGB,        peEqualize,
                                          peFFT,      peGamma, peSharpen, peAutoEnhance};

// The counts of one channel of the histogram.
void Channel(const TIEHistogram& H, int Which, uint32_t (&Out)[256]) {
  // Which picks the channel: 0 red, 1 green, 2 blue, and any other value gray. The caller must
  // have asked GetHistogram for that content; cmdAutoLevelsClick passes 3,
  // btnSkinSpeedButton1Click walks through 0 to 2.
  for (int i = 0; i < 256; ++i) {
    const THistogramItem& e = H[size_t(i)];
    Out[i] = Which == 0 ? e.R : Which == 1 ? e.G : Which == 2 ? e.B : e.Gray;
  }
}

// The layer's pixels as 32-bit words (opaque) and back; other pixel formats go through 24-bit colour.
void LayerToBitmap32(TIEBitmap* Src, TBitmap32& Dst) {
  // The conversion works on a copy, so the source layer keeps its own pixel format while it is
  // only being read.
  TIEBitmap rgb;
  rgb.Assign(Src);
  if (rgb.PixelFormat() != ie24RGB) rgb.SetPixelFormat(ie24RGB);
  Dst.SetSize(rgb.Width(), rgb.Height());
  for (int y = 0; y < rgb.Height(); ++y) {
    const auto* s = static_cast<const TRGB*>(rgb.GetScanLine(y));
    TColor32* d = Dst.ScanLine(y);
    for (int x = 0; x < rgb.Width(); ++x) d[x] = Color32(s[x].r, s[x].g, s[x].b);
  }
}

// The way back from LayerToBitmap32. Only red, green and blue are taken from each word, so
// whatever a filter left in the upper byte is dropped, and the layer ends up as 24-bit colour.
void Bitmap32ToLayer(const TBitmap32& Src, TIEBitmap* Dst) {
  TIEBitmap rgb;
  rgb.Allocate(Src.Width(), Src.Height(), ie24RGB);
  for (int y = 0; y < Src.Height(); ++y) {
    const TColor32* s = Src.ScanLine(y);
    auto* d = static_cast<TRGB*>(rgb.GetScanLine(y));
    for (int x = 0; x < Src.Width(); ++x) d[x] = CreateRGB(RedComponent(s[x]), GreenComponent(s[x]), BlueComponent(s[x]));
  }
  // Transparency did not travel through the 32-bit copy, so it is taken over from the layer now.
  // This has to come before the next line, which replaces the layer's content, alpha channel
  // included.
  if (Dst->HasAlphaChannel()) rgb.AlphaChannel()->Assign(Dst->AlphaChannel());
  Dst->Assign(&rgb);
}

}  // namespace

// What a correction may change besides the layers and the histories, taken before it runs and put back
// when it fails: the live chain's switches and the controls that drive it.
struct TGlowmend::TKeptPicture {
  explicit TKeptPicture(TGlowmend* W)
      : Layers(W->DuvarEzView1.get()), History(W->DuvarEzView1->Proc()), ToolHistory(W->IEProcEX1.get()) {}
  TKeptLayers Layers;
  // Two histories, because corrections run through two processors: most use the view's own Proc(),
  // while the unsharp masks run through IEProcEX1. An undo entry left by a failed run could sit in
  // either one.
  TKeptHistory History, ToolHistory;
  // One entry per filter in the order of ACurrentFilterList; RestorePicture matches them by index.
  std::vector<bool> Active;
  std::vector<std::pair<QSlider*, int>> Sliders;
  std::vector<std::pair<QCheckBox*, bool>> Boxes;
  std::vector<std::pair<QLineEdit*, QString>> Edits;
  // -1 is also what a Qt combo box reports when nothing is chosen, so that state survives keeping
  // and restoring.
  int Blend = -1;
  QString UndoHint;
};

// Gives the text that names a button's command, with line breaks and repeated spaces collapsed
// into single spaces. The button must not be null. A tool button without a hint falls back to its
// caption.
std::string TGlowmend::CorrectionName(const QAbstractButton* Button) {
  // A tool bar button's caption is one word; its hint names the command.
  const QString hint = qobject_cast<const QToolButton*>(Button) ? Button->toolTip() : QString();
  return (hint.isEmpty() ? Button->text() : hint).simplified().toStdString();
}

// Runs a correction as all or nothing. The state is captured first; if the operation throws,
// RestorePicture puts it back and the failure is shown through Message. If capturing itself fails,
// the operation is not started at all and only the message appears. Nested calls and calls on an
// empty view run bare, so their exceptions go on to the caller.
void TGlowmend::CorrectOrKeep(TCommandMessage& Message, const std::function<void()>& Operation) {
  // A correction run from within another is part of that one's change.
  if (fCorrecting || DuvarEzView1->IsEmpty()) {
    Operation();
    return;
  }
  std::unique_ptr<TKeptPicture> kept;
  TCommandFailure failure;
  try {
    {
      // The picture itself, not a preview standing in its layer.
      TPreviewLock lock(IEProcEX1.get());
      kept = std::make_unique<TKeptPicture>(this);
    }
    for (int32_t i = 0; i < ACurrentFilterList->Count(); ++i)
      kept->Active.push_back(ACurrentFilterList->GetFilter(i)->Active());
    // The search covers all sliders below the window, at any depth, so a new slider is kept
    // without being listed here. Check boxes and edits are named one by one: one that a correction
    // changes has to be added to its list.
    for (QSlider* s : findChildren<QSlider*>()) kept->Sliders.emplace_back(s, s->value());
    for (QCheckBox* c : {chk_Auto1, chk_Auto2, chk_Auto3, chk_AutoWhiteBalance, chkAutoColorCorrection,
                         CheckBox_FillBackLightActive, chkVisible})
      kept->Boxes.emplace_back(c, c->isChecked());
    for (QLineEdit* e : {txtSmartFlashRadius, txtReduceHighliteRadius}) kept->Edits.emplace_back(e, e->text());
    kept->Blend = cboBlendModes->currentIndex();
    kept->UndoHint = cmdUndo->toolTip();
  } catch (...) {
    failure = TCommandFailure::Caught();
    // Nothing has changed yet; only a refusal can stop the keeping.
    kept.reset();
  }
  if (kept) {
    // Marks the outer run. A nested call sees the flag and neither keeps the picture a second time
    // nor shows its own message; its exception reaches the catch below, which restores everything
    // at once.
    fCorrecting = true;
    try {
      Operation();
      // The layer thumbnails show the corrected picture (not every correction refreshes them itself).
      RefreshLayerThumbnails();
      fCorrecting = false;
      // Reached only when the operation and the thumbnail refresh both went through. An exception
      // from either one skips these calls and leads to RestorePicture instead.
      kept->History.Done();
      kept->ToolHistory.Done();
      return;
    } catch (...) {
      failure = TCommandFailure::Caught();
    }
    fCorrecting = false;
    RestorePicture(*kept);
  }
  Message.Show(failure, MB_OK | MB_ICONERROR);
}

// Puts back what CorrectOrKeep captured: first layers and histories, then the controls, and last
// the filter switches. The chain's updates are held meanwhile, so it does not work on a
// half-restored set of values. Drawing comes after the preview lock is released and may fail
// without undoing the restore.
void TGlowmend::RestorePicture(TKeptPicture& kept) {
  TDuvarEzView* v = DuvarEzView1.get();
  {
    TPreviewLock lock(IEProcEX1.get());
    kept.Layers.Restore();
    kept.History.Restore();
    kept.ToolHistory.Restore();
    // The chain and its controls: the sliders pass their values on to the filters, the switches are set
    // as they stood (an Auto Enhance button switches its filter on without its box).
    ACurrentFilterList->Update_Lock();
    {
      // These two are set without their signals, since the layers have already been restored
      // above. The other sliders have to emit theirs, because that is how their values get back to
      // the filters.
      const QSignalBlocker b1(tbTransparency), b2(cboBlendModes);
      for (auto [s, value] : kept.Sliders)
        if (s->value() != value) s->setValue(value);
      for (auto [e, text] : kept.Edits)
        if (e->text() != text) e->setText(text);
      cboBlendModes->setCurrentIndex(kept.Blend);
    }
    for (auto [c, checked] : kept.Boxes) {
      const QSignalBlocker b(c);
      c->setChecked(checked);
    }
    // Done after the sliders and edits, so the kept switches have the last word over anything a
    // control's handler did to a filter. The second bound protects against a list that is now
    // longer than when it was kept; additional filters stay as they are.
    for (int32_t i = 0; i < ACurrentFilterList->Count() && size_t(i) < kept.Active.size(); ++i)
      ACurrentFilterList->GetFilter(i)->SetActive(kept.Active[size_t(i)]);
    ACurrentFilterList->Update_Unlock(false);
    cmdUndo->setToolTip(kept.UndoHint);
  }
  // The view, the preview, the thumbnails and the histogram show the picture again; where memory is
  // still short, what cannot be drawn stays blank rather than wrong.
  try {
    v->Update();
    ACurrentFilterList->Update();
    RefreshLayerThumbnails();
    DuvarEzView1SelectionChange(this);
    UpdateControls();
  } catch (const std::exception&) {
  }
}

// The frame shared by the simple corrections: lock the preview, take one snapshot, run the
// operation with automatic undo off, unlock, then refresh the selection display and the controls.
// An operation that returns early leaves only its own lambda, so the refresh still takes place.
void TGlowmend::RunCorrection(const std::function<void(TDuvarEzProc*)>& Operation) {
  if (DuvarEzView1->IsEmpty2()) return;
  TWaitCursor wait;
  {
    TPreviewLock lock(IEProcEX1.get());
    TDuvarEzProc* p = DuvarEzView1->Proc();
    // One press, one undo entry: the operation's own snapshot would hold the same picture again, and every
    // other Undo would seem to do nothing. Without automatic undo (a run that keeps none) neither is taken.
    if (!fNoUndo && p->AutoUndo()) p->SaveUndo(ieuImage, false);
    // Must stay below the AutoUndo() test: the scope switches that setting off, and the snapshot
    // would then be skipped.
    TIENoAutoUndoScope oneEntry(p);
    Operation(p);
  }
  DuvarEzView1SelectionChange(this);
  UpdateControls();
}

// ==== histogram corrections ================================================================================

void TGlowmend::cmdAutoLevelsClick(TObject*) {
  RunCorrection([this](TDuvarEzProc* p) {
    uint32_t gray[256];
    Channel(p->GetHistogram(TIEHistogramContent{iehcRed, iehcGreen, iehcBlue, iehcGray}), 3, gray);
    int32_t lo = 0, hi = 0;
    // A divisor of 0 gives no threshold: the picture stays as it is.
    if (!GlowCountSparseLevels(gray, spSkinTrackEdit5->value(), 0, 40, 215, 255, lo, hi)) return;
    // lo and hi are distances from the two ends of the scale. With lo = 12 and hi = 20 the
    // thresholds are 12 and 255 - 20 = 235. One gray value serves all three channels, so they are
    // treated alike, unlike in btnSkinSpeedButton1Click.
    p->HistEqualize(CreateRGB(uint8_t(lo), uint8_t(lo), uint8_t(lo)),
                    CreateRGB(uint8_t(255 - hi), uint8_t(255 - hi), uint8_t(255 - hi)));
  });
}

// The corrections measure with the preview locked: a layer previewed in place holds the previewed
// pixels otherwise, and the correction would follow sliders that were never applied.
void TGlowmend::btnSkinSpeedButton1Click(TObject*) {
  TDuvarEzProc* p = DuvarEzView1->Proc();
  {
    TPreviewLock lock(IEProcEX1.get());
    const TIEHistogram h = p->GetHistogram(TIEHistogramContent{iehcRed, iehcGreen, iehcBlue, iehcGray});
    int32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    const int32_t N = spSkinTrackEdit1->value();
    // Each channel gets its own pair of thresholds, which can shift the colour balance as well as
    // the contrast. All three are measured before anything is changed, so a return from inside the
    // loop leaves neither a changed picture nor an undo entry.
    for (int c = 0; c < 3; ++c) {
      uint32_t counts[256];
      Channel(h, c, counts);
      if (!GlowCountSparseLevels(counts, N, 0, 30, 225, 255, lo[c], hi[c])) return;
    }
    if (p->AutoUndo()) p->SaveUndo(ieuImage, false);
    TIENoAutoUndoScope oneEntry(p);
    p->HistEqualize(CreateRGB(uint8_t(lo[0]), uint8_t(lo[1]), uint8_t(lo[2])),
                    CreateRGB(uint8_t(255 - hi[0]), uint8_t(255 - hi[1]), uint8_t(255 - hi[2])));
  }
  DuvarEzView1SelectionChange(this);
  RefreshLayerThumbnails();
}

// Shifts each channel by an offset worked out from the picture's average colour and the number in
// Edit1A. It takes no snapshot itself: an undo entry depends on the processor's automatic undo.
// SpeedButton5Click relies on that when it turns automatic undo off and takes one snapshot for
// both of its steps.
void TGlowmend::BtnAutoColorClick(TObject*) {
  TDuvarEzProc* p = DuvarEzView1->Proc();
  TPreviewLock lock(IEProcEX1.get());
  const TRGB avg = p->CalcAverageRGB(0);
  int32_t dr = 0, dg = 0, db = 0;
  GlowAutoColorOffsets(avg.r, avg.g, avg.b, StrToIntDef0(Edit1A->text()), dr, dg, db);
  p->IntensityRGBAll(dr, dg, db);
}

// ==== through the live chain ===============================================================================

void TGlowmend::btnSkinSpeedButton8Click(TObject* Sender) {
  // Moving the slider is what hands the value to the live chain, so no filter is touched here.
  // Apply2Click has to come second, or it would work with the previous amount.
  TrackBar_SF_Amt->setValue(spSkinTrackEdit9->value());
  Apply2Click(Sender);
}

void TGlowmend::btnSkinSpeedButton9Click(TObject* Sender) {
  TrackBar_RH_Amt->setValue(spSkinTrackEdit10->value());
  Apply2Click(Sender);
}

void TGlowmend::btnSkinSpeedButton10Click(TObject* Sender) {
  // The filter is switched on directly and its check box stays as it was; RestorePicture therefore
  // keeps switches and boxes separately. The chain is updated before Apply2Click so that it
  // already includes this filter.
  Auto1Filter->SetActive(true);
  ACurrentFilterList->Update();
  Apply2Click(Sender);
}

void TGlowmend::btnSkinSpeedButton12Click(TObject* Sender) {
  Auto2Filter->SetActive(true);
  ACurrentFilterList->Update();
  Apply2Click(Sender);
}

void TGlowmend::btnSkinSpeedButton11Click(TObject* Sender) {
  Auto3Filter->SetActive(true);
  ACurrentFilterList->Update();
  Apply2Click(Sender);
}

void TGlowmend::btnSkinSpeedButton13Click(TObject* Sender) {
  // Unlike the three buttons above, this one follows its check box: with the box clear the filter
  // is switched off, and the chain is still updated and applied.
  AWFilter->SetActive(chk_AutoWhiteBalance->isChecked());
  ACurrentFilterList->Update();
  Apply2Click(Sender);
}

// ==== fixed operations =====================================================================================

void TGlowmend::GrayBalance1Click(TObject* Sender) {
  RunCorrection([](TDuvarEzProc* p) { p->WhiteBalance_GrayWorld(); });
  DuvarEzView1SelectionChange(Sender);
}

void TGlowmend::btnRedPlus1yClick(TObject*) { RunCorrection([](TDuvarEzProc* p) { p->IntensityRGBAll(15, 0, 0); }); }
void TGlowmend::btnRedMin1yClick(TObject*) { RunCorrection([](TDuvarEzProc* p) { p->IntensityRGBAll(-15, 0, 0); }); }
void TGlowmend::btnYellowPlus1yClick(TObject*) {
  // Yellow is the complement of blue, so more yellow means 15 less blue. The magenta buttons work
  // the same way on green: plus takes 15 away, minus adds 15.
  RunCorrection([](TDuvarEzProc* p) { p->IntensityRGBAll(0, 0, -15); });
}
void TGlowmend::btnYellowMin1yClick(TObject*) { RunCorrection([](TDuvarEzProc* p) { p->IntensityRGBAll(0, 0, 15); }); }
void TGlowmend::btnMagantaPlus1yClick(TObject*) {
  RunCorrection([](TDuvarEzProc* p) { p->IntensityRGBAll(0, -15, 0); });
}
void TGlowmend::btnMagantaMinyClick(TObject*) { RunCorrection([](TDuvarEzProc* p) { p->IntensityRGBAll(0, 15, 0); }); }
void TGlowmend::btnWhitPlus1yClick(TObject*) {
  RunCorrection([](TDuvarEzProc* p) { p->GammaCorrect(1.3, TIEChannels{iecRed, iecGreen, iecBlue}); });
}
void TGlowmend::btnBlackPlus1yClick(TObject*) {
  // Only the lower threshold moves, from 0 to 15; the upper one stays at 255, so the highlights
  // keep their place.
  RunCorrection([](TDuvarEzProc* p) { p->HistEqualize(CreateRGB(15, 15, 15), CreateRGB(255, 255, 255)); });
}
void TGlowmend::UnsharpMask1Click(TObject*) {
  // The lambda ignores the processor it is given and works through IEProcEX1, the same object
  // whose preview RunCorrection holds locked during the call.
  RunCorrection([this](TDuvarEzProc*) { IEProcEX1->UnsharpMask(2.0, 0.9, 0.05); });
}
void TGlowmend::btnSkinSpeedButton22Click(TObject*) {
  RunCorrection([this](TDuvarEzProc*) { IEProcEX1->UnsharpMask(4.0, 1.0, 0.05); });
}
void TGlowmend::btnSkinSpeedButton18Click(TObject*) {
  RunCorrection([](TDuvarEzProc* p) { p->AutoSharp(68, 0.035); });
}

// ==== blends with a corrected copy =========================================================================

void TGlowmend::BlendWithCorrectedCopy(bool AlwaysDuplicate, const std::function<void(TDuvarEzProc*)>& Operation) {
  if (DuvarEzView1->IsEmpty2()) return;
  TWaitCursor wait;
  // A single layer has to be duplicated, or there would be nothing below to average with. When
  // there are several and AlwaysDuplicate is false, the current layer itself is corrected and
  // merged down.
  if (AlwaysDuplicate || DuvarEzView1->LayersCount() == 1) cmdDuplicateLayeryClick(this);
  DuvarEzView1->CurrentLayer()->SetOperation(ielAverage);
  cboBlendModes->setCurrentIndex(10);
  {
    TPreviewLock lock(IEProcEX1.get());
    Operation(DuvarEzView1->Proc());
    // Merged while the preview is still locked, so the layers go in with their own pixels and not
    // with previewed ones.
    cmdMergeLayersClick(this);
  }
  DuvarEzView1SelectionChange(this);
  UpdateControls();
}

void TGlowmend::btnSkinSpeedButton15Click(TObject*) {
  BlendWithCorrectedCopy(false, [](TDuvarEzProc* p) { p->WhiteBalance_AutoWhite(); });
}

void TGlowmend::btnSkinSpeedButton16Click(TObject*) {
  BlendWithCorrectedCopy(true, [](TDuvarEzProc* p) { p->Contrast2(0.3); });
}

// ==== batch page ===========================================================================================

void TGlowmend::SpeedButton5Click(TObject* Sender) {
  if (DuvarEzView1->IsEmpty2()) return;
  // Both steps are one press: one snapshot of the picture before them, so that one Undo takes both back.
  TDuvarEzProc* p = DuvarEzView1->Proc();
  // Taken before the scope below switches automatic undo off. With it off, BtnAutoColorClick
  // leaves no entry, and RunCorrection inside cmdAutoLevelsClick finds AutoUndo() false and takes
  // none either. In a run that keeps no undo this snapshot is skipped too.
  if (!fNoUndo && p->AutoUndo()) {
    TPreviewLock lock(IEProcEX1.get());
    p->SaveUndo(ieuImage, false);
  }
  TIENoAutoUndoScope oneEntry(p);
  BtnAutoColorClick(Sender);
  cmdAutoLevelsClick(Sender);
}

// Runs the auto levels filter (Level true) or the auto contrast filter (false) on the current
// layer by way of 32-bit copies. Each filter reads its own pair of clip sliders, and the result is
// written back with the layer's alpha channel preserved.
void TGlowmend::LinearAuto(bool Level) {
  TIEBitmap* layer = DuvarEzView1->IEBitmap();
  if (!layer || layer->Width() <= 0 || layer->Height() <= 0) return;
  TPreviewLock lock(IEProcEX1.get());
  // Frees both full-size working bitmaps on every way out, an exception included. It is declared
  // after the lock, so they are gone before the preview is unlocked.
  struct TEnd {
    TGlowmend* W;
    ~TEnd() {
      W->FProcessedBmp.reset();
      W->FOriginalBitmap.reset();
    }
  } end{this};
  DuvarEzView1->Proc()->SaveUndo(ieuImage, false);
  TWaitCursor wait;
  FOriginalBitmap = std::make_unique<TBitmap32>();
  LayerToBitmap32(layer, *FOriginalBitmap);
  FProcessedBmp = std::make_unique<TBitmap32>();
  if (Level) {
    // The sliders count in hundredths: a position of 250 passes 2.5. Dividing by a float keeps the
    // fraction, which an integer division would cut off.
    FFilterAutoLevels->SetShadowsClipPercent(float(AuShado->value()) / 100.0f);
    FFilterAutoLevels->SetHighlightsClipPercent(float(AuHilight->value()) / 100.0f);
    // The filter changes the bitmap it is given, so it gets a copy of the layer's pixels.
    FProcessedBmp->Assign(*FOriginalBitmap);
    FFilterAutoLevels->Execute(FProcessedBmp.get());
  } else {
    FFilterAutoContrast->SetShadowsClipPercent(float(TrackBar1->value()) / 100.0f);
    FFilterAutoContrast->SetHighlightsClipPercent(float(TrackBar2->value()) / 100.0f);
    FProcessedBmp->Assign(*FOriginalBitmap);
    FFilterAutoContrast->Execute(FProcessedBmp.get());
  }
  FOriginalBitmap->Assign(*FProcessedBmp);
  Bitmap32ToLayer(*FOriginalBitmap, layer);
  DuvarEzView1->Update();
  ProcessMessages();
}

void TGlowmend::btnAutoLevelBatchClick(TObject*) { LinearAuto(true); }
void TGlowmend::btnAutoContrastBatchClick(TObject*) { LinearAuto(false); }

// ==== dialogs ==============================================================================================

void TGlowmend::OpenPreviews(TPreviewEffects Pages) {
  if (DuvarEzView1->IsEmpty()) return;
  // Held across the whole call, so the previews start from the layer's own pixels and not from the
  // result of sliders that were not applied.
  TPreviewLock lock(IEProcEX1.get());
  DuvarEzView1->Proc()->DoPreviews(Pages, true, -1, -1, -1, -1);
}

void TGlowmend::btn2Click(TObject*) {
  OpenPreviews(kAllCorrectionPages);
}

void TGlowmend::btn3Click(TObject*) {
  OpenPreviews(
      TPreviewEffects{peUserFilt, peBumpMap, peLens, peWave, peMorph, peRotate, peResize, peSoftShadow, peCrop});
}

namespace {

TToneDialogHost HostOf(TGlowmend* W) {
  TToneDialogHost h;
  h.Parent = W;
  h.View = W->DuvarEzView1.get();
  // The callbacks hold the bare window pointer, so a host must not outlive the window. Each
  // Preview_Lock call needs its Preview_Unlock.
  h.Preview_Lock = [W] { W->IEProcEX1->Preview_Lock(); };
  h.Preview_Unlock = [W] { W->IEProcEX1->Preview_Unlock(); };
  return h;
}

}  // namespace

void TGlowmend::btnCurveClick(TObject*) { ShowCurvesDialog(HostOf(this)); }

void TGlowmend::btnLevelsClick(TObject*) {
  if (DuvarEzView1->IsEmpty()) return;
  {
    TPreviewLock lock(IEProcEX1.get());
    struct TEnd {
      TGlowmend* W;
      ~TEnd() { W->FOriginalBitmap.reset(); }
    } end{this};
    DuvarEzView1->Deselect();
    // The snapshot comes before the merge, so it holds the picture as it was before the two layers
    // became one.
    DuvarEzView1->Proc()->SaveUndo(ieuImage, false);
    if (DuvarEzView1->LayersCount() > 1) MergeTopIntoBelow();
    // Fetched only after the merge, which can change which bitmap is the current one. The dialog
    // works on the 32-bit copy, and the pixels go back to the layer only when it returns true.
    TIEBitmap* layer = DuvarEzView1->IEBitmap();
    FOriginalBitmap = std::make_unique<TBitmap32>();
    LayerToBitmap32(layer, *FOriginalBitmap);
    if (ShowLevelsDialog(HostOf(this), *FOriginalBitmap)) Bitmap32ToLayer(*FOriginalBitmap, layer);
  }
  DuvarEzView1->Update();
  RefreshLayerThumbnails();
}

// ==== hidden experiments ===================================================================================

void TGlowmend::btnAutoLevel1Click(TObject*) {}

void TGlowmend::BtnNewAutoCorrectionClick(TObject* Sender) { cmdAutoLevelsClick(Sender); }

void TGlowmend::SpeedButton1Click(TObject*) {
  if (DuvarEzView1->IsEmpty()) return;
  // The lambda limits the lock to the measurement: the preview is released again before the first
  // message box waits for the user.
  const TIEHistogram h = [this] {
    TPreviewLock lock(IEProcEX1.get());
    return DuvarEzView1->Proc()->GetHistogram(TIEHistogramContent{iehcGray});
  }();
  // 64 bits are needed for the weighted sum: at level 255 about 16.8 million pixels would already
  // overflow 32 bits. -1 means that no level has been found yet and is shown as 0.
  int64_t total = 0, weighted = 0;
  int lowest = -1, highest = -1;
  for (int i = 0; i < 256; ++i) {
    const uint32_t c = h[size_t(i)].Gray;
    total += c;
    weighted += int64_t(c) * i;
    if (c > 0) {
      if (lowest < 0) lowest = i;
      highest = i;
    }
  }
  // Integer division drops the fraction: two pixels of level 10 and one of level 20 give 40 / 3 =
  // 13.
  const int64_t average = total > 0 ? weighted / total : 0;
  auto show = [](const std::string& s) { MessageBox(UTF8ToString(s), u"Tonevale", MB_OK); };
  show("Average Gray: " + std::to_string(average));
  show("Lowest Gray: " + std::to_string(lowest < 0 ? 0 : lowest));
  show("Total Gray: " + std::to_string(total));
  show("LowestGray: " + std::to_string(lowest < 0 ? 0 : lowest));
  show("HighestGray: " + std::to_string(highest < 0 ? 0 : highest));
  show(std::to_string(HistogramBoxGray->MaxSelected()));
}

namespace {

// Shares of dark (0..128) and light (129..255) gray levels of the picture, in percent.
void DarkLightShares(TIEProc_EX* Preview, TDuvarEzProc* p, double& Dark, double& Light) {
  const TIEHistogram h = [&] {
    TPreviewLock lock(Preview);
    return p->GetHistogram(TIEHistogramContent{iehcGray});
  }();
  int64_t dark = 0, light = 0;
  for (int i = 0; i < 256; ++i) (i <= 128 ? dark : light) += h[size_t(i)].Gray;
  const int64_t all = dark + light;
  // A histogram without counts gives 0 for both shares instead of a division by zero; callers then
  // see a difference of 0, which they treat as dark.
  Dark = all > 0 ? 100.0 * double(dark) / double(all) : 0;
  Light = all > 0 ? 100.0 * double(light) / double(all) : 0;
}

// The band of a difference: 0 for [0, 5), 1 for [5, 10), 2 for [10, 20) ... 10 for [90, 100).
int BandOf(double d) {
  if (d < 5) return 0;
  if (d < 10) return 1;
  // A difference of 15 gives 1 + 1 = 2. A picture that is entirely dark or entirely light differs
  // by exactly 100, which would give 11, so the result is capped at 10, the last index of the
  // tables.
  const int b = int(d / 10) + 1;
  return b > 10 ? 10 : b;
}

const int kBandTop[11] = {5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

}  // namespace

void TGlowmend::SpeedButton4Click(TObject*) {
  if (DuvarEzView1->IsEmpty()) return;
  double dark = 0, light = 0;
  DarkLightShares(IEProcEX1.get(), DuvarEzView1->Proc(), dark, light);
  // A tie counts as dark. With 70 percent dark and 30 percent light the difference is 40, BandOf
  // gives 5, and the message reads "Dark 50", the upper end of that band.
  const bool isDark = dark - light >= 0;
  const int band = BandOf(isDark ? dark - light : light - dark);
  const std::string text = std::string(isDark ? "Dark " : "LIGHT ") + std::to_string(kBandTop[band]);
  MessageBox(UTF8ToString(text), u"Tonevale", MB_OK);
}

void TGlowmend::SpeedButton6Click(TObject* Sender) {
  if (DuvarEzView1->IsEmpty()) return;
  TWaitCursor wait;
  double dark = 0, light = 0;
  {
    // One lock for the measure and the correction: the picture is not put back into the preview between.
    TPreviewLock lock(IEProcEX1.get());
    // DarkLightShares takes a preview lock of its own inside this one, so the lock has to nest:
    // the inner release must not end the outer hold.
    DarkLightShares(IEProcEX1.get(), DuvarEzView1->Proc(), dark, light);
    static const int kFlash[11] = {60, 62, 65, 68, 70, 72, 75, 78, 80, 82, 85};
    static const int kHigh[11] = {40, 42, 45, 48, 50, 52, 55, 58, 60, 65, 105};
    const bool isDark = dark - light >= 0;
    const int band = BandOf(isDark ? dark - light : light - dark);
    // The black threshold grows with the imbalance: 5 below a difference of 30, 10 from 30 up to
    // 70, 15 from there on. With 70 percent dark and 30 light, band 5 sets the sliders to 72 and
    // 50 and the threshold to 10. With 20 dark and 80 light, band 7 sets them to 60 and 58, again
    // with 10.
    const uint8_t a = band < 4 ? 5 : band < 8 ? 10 : 15;
    TrackBar_SF_Amt->setValue(isDark ? kFlash[band] : 60);
    TrackBar_RH_Amt->setValue(isDark ? 50 : kHigh[band]);
    DuvarEzView1->Proc()->HistEqualize(CreateRGB(a, a, a), CreateRGB(255, 255, 255));
    Apply2Click(Sender);
    DuvarEzView1->Proc()->AdjustBrightnessContrastSaturation(0, 0, 10);
  }
  UpdateControls();
}

// ==== hidden selection experiments =========================================================================

void TGlowmend::SelectColourRange(TRGB From, TRGB To, int32_t Feather) {
  TDuvarEzView* v = DuvarEzView1.get();
  // A feathered edge consists of partly selected pixels, and only a mask with more than one bit
  // per pixel can hold them. The colour range replaces any earlier selection.
  v->SetSelectionMaskDepth(8);
  v->SelectColors(From, To, iespReplace);
  v->MakeSelectionFeather(Feather);
}

void TGlowmend::btnSkinSelection1Click(TObject* Sender) {
  SelectColourRange(CreateRGB(80, 40, 30), CreateRGB(255, 150, 110), spSkinTrackEdit3->value());
  DuvarEzView1->SetVisibleSelection(true);
  DuvarEzView1SelectionChange(Sender);
}

void TGlowmend::btnHairSelection1Click(TObject* Sender) {
  SelectColourRange(CreateRGB(15, 30, 30), CreateRGB(70, 170, 170), spSkinTrackEdit4->value());
  DuvarEzView1->SetVisibleSelection(true);
  DuvarEzView1SelectionChange(Sender);
}

void TGlowmend::SpeedButton13Click(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  // Adds to the selection already there, where SelectColourRange would replace it.
  v->SelectColors(CreateRGB(80, 50, 35), CreateRGB(245, 255, 210), iespAdd);
  v->SetSelectionMaskDepth(8);
  v->MakeSelectionFeather(3);
}

// The experiments below change pixels: like the other corrections they hold the preview lock, so that
// the live preview neither works on nor reverts their result.
void TGlowmend::Button50Click(TObject* Sender) {
  cmdDuplicateLayeryClick(Sender);
  TPreviewLock lock(IEProcEX1.get());
  SelectColourRange(CreateRGB(15, 30, 30), CreateRGB(70, 170, 170), 10);
  DuvarEzView1->SetVisibleSelection(true);
  DuvarEzView1SelectionChange(Sender);
  TDuvarEzProc* p = DuvarEzView1->Proc();
  // Reaches only the selected colours. After Deselect the contrast step applies to the whole
  // layer, so the order of these three calls matters.
  p->IntensityRGBAll(0, -12, 0);
  DuvarEzView1->Deselect();
  p->AdjustBrightnessContrastSaturation(0, 10, 0);
}

void TGlowmend::Button53Click(TObject*) {
  TWaitCursor wait;
  TPreviewLock lock(IEProcEX1.get());
  TDuvarEzView* v = DuvarEzView1.get();
  // Uses the selection that stands when the button is pressed, so it has to run before
  // SelectColourRange replaces that selection.
  v->LayersCreateFromSelection();
  v->Update();
  SelectColourRange(CreateRGB(80, 40, 30), CreateRGB(255, 150, 110), 80);
  v->Proc()->GammaCorrect(1.3, TIEChannels{iecRed, iecGreen, iecBlue});
  v->Deselect();
}

// Makes a layer current that can be altered with something beneath it: a lone layer is duplicated,
// otherwise the topmost is chosen, whose index is the count less one.
void TGlowmend::WorkOnTopLayer() {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->LayersCount() == 1)
    cmdDuplicateLayeryClick(this);
  else
    v->SetLayersCurrent(v->LayersCount() - 1);
}

void TGlowmend::PortraitEffect(bool Background) {
  if (DuvarEzView1->IsEmpty()) return;
  TWaitCursor wait;
  WorkOnTopLayer();
  TDuvarEzView* v = DuvarEzView1.get();
  v->SetSelectionMaskDepth(8);
  {
    TPreviewLock lock(IEProcEX1.get());
    TIEUpdateLock update(v);
    TIEPaintLock paint(v);
    // The colour selection is the effect's own: it goes also when the effect is refused on the way.
    struct TDeselect {
      TDuvarEzView* View;
      ~TDeselect() {
        try {
          View->Deselect();
        } catch (const std::exception&) {
        }
      }
    } deselect{v};
    v->SelectColors(CreateRGB(80, 40, 30), CreateRGB(255, 150, 110), iespReplace);
    // Inverted before feathering, so the soft edge is made on the final selection. With Background
    // set, the previews work on everything outside the colour range.
    if (Background) v->InvertSelection();
    v->MakeSelectionFeather(35);
    v->Proc()->SaveUndo(ieuImage, false);
    v->Proc()->DoPreviews(kAllCorrectionPages, true, -1, -1, -1, -1);
  }
  UpdateControls();
}

void TGlowmend::btnSkinSpeedButton7Click(TObject*) { PortraitEffect(false); }
void TGlowmend::btnSkinSpeedButton19Click(TObject*) { PortraitEffect(true); }

void TGlowmend::btnSkinSpeedButton20Click(TObject*) {
  if (DuvarEzView1->IsEmpty()) return;
  TWaitCursor wait;
  WorkOnTopLayer();
  TDuvarEzView* v = DuvarEzView1.get();
  {
    TPreviewLock lock(IEProcEX1.get());
    TIEUpdateLock update(v);
    TIEPaintLock paint(v);
    v->SetSelectionMaskDepth(8);
    // The two ranges overlap (red 100 to 125, green 75 to 90, blue 65 to 85) and together follow
    // the tone from darker to lighter. One box from the lowest to the highest corner would also
    // take in mixtures that neither range contains.
    v->SelectColors(CreateRGB(80, 55, 55), CreateRGB(125, 90, 85), iespAdd);
    v->SelectColors(CreateRGB(100, 75, 65), CreateRGB(145, 120, 105), iespAdd);
    v->MakeSelectionFeather(10);
    v->Proc()->AdjustBrightnessContrastSaturation(10, 10, -90);
  }
  UpdateControls();
}
