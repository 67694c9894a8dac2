// The live sliders and check boxes, the preview they drive, and Apply and Reset.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <memory>

#include "apps/tonevale/core/autocorrect.h"
#include "apps/tonevale/glowmend.h"
#include "apps/tonevale/glowmend_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ieview_intf.h"

namespace {

using glowmend::TWaitCursor;
using glowmend::StrToIntDef0;

// The pixel of the handle's left (or top) edge for a slider position, as the slider's style places it.
int HandlePixel(const QSlider* s, int Position) {
  QStyleOptionSlider o;
  o.initFrom(s);
  o.orientation = s->orientation();
  o.minimum = s->minimum();
  o.maximum = s->maximum();
  o.sliderPosition = Position;
  o.sliderValue = Position;
  o.singleStep = s->singleStep();
  o.pageStep = s->pageStep();
  o.tickPosition = s->tickPosition();
  o.tickInterval = s->tickInterval();
  const bool horizontal = s->orientation() == Qt::Horizontal;
  o.upsideDown = horizontal ? s->invertedAppearance() != (s->layoutDirection() == Qt::RightToLeft)
                            : !s->invertedAppearance();
  const QRect groove = s->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderGroove, s);
  const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, s);
  const int span = horizontal ? groove.width() - handle.width() : groove.height() - handle.height();
  return QStyle::sliderPositionFromValue(s->minimum(), s->maximum(), Position, span, o.upsideDown);
}

}  // namespace

void glowmend::KeepPositionOnReturn(QSlider* Slider, std::optional<int> Neutral) {
  // The temperature slider has some 20000 positions for a few hundred pixels: each pixel of a drag stands
  // for a band of positions, and the one the drag reads at a pixel is seldom the one the slider started
  // at (7100 came back as 7078 and a slightly bluer picture). A drag gives back the position it was
  // pressed at on that pixel, and the neutral position on the neutral's pixel however the handle got
  // there (released and pressed again on the way back, say).
  auto pressed = std::make_shared<int>(0);
  QObject::connect(Slider, &QSlider::sliderPressed, Slider, [Slider, pressed] { *pressed = Slider->value(); });
  QObject::connect(Slider, &QSlider::sliderMoved, Slider, [Slider, pressed, Neutral](int Position) {
    // Runs before the value follows the handle, so the band's other position never reaches the filters.
    const int pixel = HandlePixel(Slider, Position);
    if (Position != *pressed && pixel == HandlePixel(Slider, *pressed))
      Slider->setSliderPosition(*pressed);
    else if (Neutral && Position != *Neutral && pixel == HandlePixel(Slider, *Neutral))
      Slider->setSliderPosition(*Neutral);
  });
}

std::optional<int> TGlowmend::NeutralPosition(const TTrackBar* Bar) const {
  for (const auto& [bar, position] : LiveNeutrals())
    if (bar == Bar) return position;
  return std::nullopt;
}

std::vector<std::pair<TTrackBar*, int>> TGlowmend::LiveNeutrals() const {
  return {{TrackBar_Temp, 7100}, {TrackBar_Tint, 0},   {TrackBar_Brightness, 100}, {TrackBar_Contrast, 0},
          {TrackBar_Satu, 0},    {TrackBar_Red, 0},    {TrackBar_Green, 0},        {TrackBar_Blue, 0},
          {TrackBar_SF_Amt, 0},  {TrackBar_RH_Amt, 0}};
}

void TGlowmend::TrackBarToParam(TTrackBar* Bar, const String& ParamName, TIEProc_EX_Filter* Filter) {
  if (!Filter || !Bar) return;
  TIEProc_EX_Filter_Param* p = Filter->Params()->Param_Byname(ParamName);
  if (!p) return;
  if (p->Name() == u"GAMMA")
    p->SetValue(double(Bar->value()) / 100.0, pt_double);
  else
    p->SetValue(int32_t(Bar->value()), pt_Int);
  if (ACurrentFilterList) ACurrentFilterList->Update();
}

void TGlowmend::n(TObject*) { TrackBarToParam(TrackBar_Brightness, u"GAMMA", aGammaFilter); }
void TGlowmend::TrackBar_ContrastChange(TObject*) {
  TrackBarToParam(TrackBar_Contrast, u"CONTRAST", ABrightContrastSatFilter);
}
void TGlowmend::TrackBar_SatuChange(TObject*) { TrackBarToParam(TrackBar_Satu, u"SAT", ABrightContrastSatFilter); }
void TGlowmend::TrackBar_RedChange(TObject*) { TrackBarToParam(TrackBar_Red, u"INTENSITYRED", ARGBINTFilter); }
void TGlowmend::TrackBar_GreenChange(TObject*) { TrackBarToParam(TrackBar_Green, u"INTENSITYGREEN", ARGBINTFilter); }
void TGlowmend::TrackBar_BlueChange(TObject*) { TrackBarToParam(TrackBar_Blue, u"INTENSITYBLUE", ARGBINTFilter); }
void TGlowmend::TrackBar_TempChange(TObject*) { TrackBarToParam(TrackBar_Temp, u"AMOUNT", ATemperatureFilter); }
void TGlowmend::TrackBar_TintChange(TObject*) { TrackBarToParam(TrackBar_Tint, u"AMOUNT", ATintFilter); }
void TGlowmend::TrackBar_SF_AmtChange(TObject*) { TrackBarToParam(TrackBar_SF_Amt, u"Amount", SFFilter); }
void TGlowmend::TrackBar_SF_RadiusChange(TObject*) { TrackBarToParam(TrackBar_SF_Radius, u"Radius", SFFilter); }
void TGlowmend::TrackBar_RH_AmtChange(TObject*) { TrackBarToParam(TrackBar_RH_Amt, u"Amount", RHFilter); }
void TGlowmend::TrackBar_RH_RadiusChange(TObject*) { TrackBarToParam(TrackBar_RH_Radius, u"Radius", RHFilter); }
void TGlowmend::TrackBar_FBFillLightChange(TObject*) {
  TrackBarToParam(TrackBar_FBFillLight, u"Fill Light Amount", fFBFilter);
}
void TGlowmend::TrackBar_FBBackLightChange(TObject*) {
  TrackBarToParam(TrackBar_FBBackLight, u"Back Light Amount", fFBFilter);
}
void TGlowmend::TrackBar_FBRadiusChange(TObject*) { TrackBarToParam(TrackBar_FBRadius, u"Radius", fFBFilter); }

void TGlowmend::txtSmartFlashRadiusChange(TObject*) {
  TrackBar_SF_Radius->setValue(StrToIntDef0(txtSmartFlashRadius->text()));
}
void TGlowmend::txtReduceHighliteRadiusChange(TObject*) {
  TrackBar_RH_Radius->setValue(StrToIntDef0(txtReduceHighliteRadius->text()));
}

void TGlowmend::chk_Auto1Click(TObject* Sender) {
  SyncFilterStates();
  DuvarEzView1SelectionChange(Sender);
}
void TGlowmend::chk_Auto2Click(TObject*) { SyncFilterStates(); }
void TGlowmend::chk_Auto3Click(TObject*) { SyncFilterStates(); }
void TGlowmend::chk_AutoWhiteBalanceClick(TObject*) { SyncFilterStates(); }

void TGlowmend::chkAutoColorCorrectionClick(TObject*) {
  if (!fAutoColorFilter) return;
  fAutoColorFilter->SetActive(chkAutoColorCorrection->isChecked());
  if (ACurrentFilterList) ACurrentFilterList->Update();
}

void TGlowmend::CheckBox_FillBackLightActiveClick(TObject*) {
  {
    // The snapshot is of the picture, not of the preview the layer may hold.
    glowmend::TPreviewLock lock(IEProcEX1.get());
    DuvarEzView1->Proc()->SaveUndo(ieuImage, false);
  }
  if (CheckBox_FillBackLightActive->isChecked()) AutoFillBackLightRadius(TrackBar_FBRadius);
  SyncFilterStates();
}

void TGlowmend::SyncFilterStates() {
  // The boxes fire while the form is built, before the chain exists.
  if (!ACurrentFilterList) return;
  Auto1Filter->SetActive(chk_Auto1->isChecked());
  Auto2Filter->SetActive(chk_Auto2->isChecked());
  Auto3Filter->SetActive(chk_Auto3->isChecked());
  AWFilter->SetActive(chk_AutoWhiteBalance->isChecked());
  fFBFilter->SetActive(CheckBox_FillBackLightActive->isChecked());
  ACurrentFilterList->Update();
}

void TGlowmend::AutoFillBackLightRadius(TTrackBar* Bar) {
  TIELayer* layer = DuvarEzView1->CurrentLayer();
  TIEBitmap* bmp = layer ? layer->Bitmap() : DuvarEzView1->IEBitmap();
  if (!bmp) return;
  Bar->setValue(GlowFillBackLightRadius(Bar->value(), bmp->Width(), bmp->Height()));
}

void TGlowmend::btnApply1Click(TObject*) {
  TWaitCursor wait;
  {
    glowmend::TPreviewLock lock(IEProcEX1.get());
    DuvarEzView1->Proc()->SaveUndo(ieuImage, false);
    cmdUndo->setToolTip(QStringLiteral("Smart"));
    IEProcEX1->Preview_Apply();
    ResetLiveControls();
  }
  UpdateControls();
}

void TGlowmend::Apply2Click(TObject*) {
  // Locked as "Apply" is, so that the snapshot holds the picture and not the preview.
  glowmend::TPreviewLock lock(IEProcEX1.get());
  DuvarEzView1->Proc()->SaveUndo(ieuImage, false);
  cmdUndo->setToolTip(QStringLiteral("Smart"));
  IEProcEX1->Preview_Apply();
  ResetLiveControls();
}

void TGlowmend::btnReset1Click(TObject*) {
  TWaitCursor wait;
  ResetLiveControls();
  IEProcEX1->Update();
}

void TGlowmend::ResetLiveControls() {
  if (ACurrentFilterList) ACurrentFilterList->Update_Lock();
  try {
    for (const auto& [bar, position] : LiveNeutrals()) bar->setValue(position);
    txtSmartFlashRadius->setText(QStringLiteral("0"));
    txtReduceHighliteRadius->setText(QStringLiteral("1"));
    chk_Auto1->setChecked(false);
    chk_Auto2->setChecked(false);
    chk_Auto3->setChecked(false);
    chk_AutoWhiteBalance->setChecked(false);
    SyncFilterStates();
  } catch (...) {
    if (ACurrentFilterList) ACurrentFilterList->Update_Unlock(false);
    throw;
  }
  if (ACurrentFilterList) ACurrentFilterList->Update_Unlock(false);
}

void TGlowmend::SpeedButton2Click(TObject*) {
  if (fFBFilter) fFBFilter->SetActive(true);
}

void TGlowmend::btnApplyChannelOffsetClick(TObject* Sender) {
  TWaitCursor wait;
  {
    glowmend::TPreviewLock lock(IEProcEX1.get());
    if (DuvarEzView1->LayersCount() > 1) cmdMergeLayersClick(Sender);
    IEProcEX1->Preview_Apply();
  }
  Close();
}

void TGlowmend::TogglePreview1MouseDown(TObject*) { IEProcEX1->Preview_Toggle(false); }
void TGlowmend::TogglePreview1MouseUp(TObject*) { IEProcEX1->Preview_Toggle(true); }
