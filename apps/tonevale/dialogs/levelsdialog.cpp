// The levels dialog's window and handlers; the levels model and the ".glv" file are
// apps/tonevale/core/gmlevels.h.
#include "apps/tonevale/dialogs/levelsdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/tonevale/dialogs/dialogutil.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Application.h"
#include "platform/ui/Controls.h"

namespace {
constexpr int kBarWidth = 307;  // the level bars: 3 pixels of border on each side of 301 levels
constexpr int kBarHeight = 20;
constexpr int kBarBorder = 3;

// The hourglass while an auto correction runs, restored also when it raises.
class THourGlassScope {
 public:
  // The old cursor is read in the initializer list, before the body sets the new one; the other
  // way round the destructor would restore the hourglass.
  THourGlassScope() : FOld(IEScreenCursor()) { IESetScreenCursor(crHourGlass); }
  ~THourGlassScope() { IESetScreenCursor(FOld); }
  THourGlassScope(const THourGlassScope&) = delete;
  THourGlassScope& operator=(const THourGlassScope&) = delete;

 private:
  TCursor FOld;
};

// ColorToRGB turns the system colour into plain channel values first, with red in the lowest byte:
// 0xC08040 gives red 0x40, green 0x80 and blue 0xC0.
TColor32 ButtonFace() {
  const TColor c = ColorToRGB(clBtnFace);
  return Color32(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
}

// A clip slider counts hundredths of a percent, so 0 to 999 stands for 0.00 % to 9.99 %; the
// change handlers divide by 100.
QSlider* ClipSlider(QWidget* Parent) {
  auto* s = new QSlider(Qt::Horizontal, Parent);
  s->setRange(0, 999);
  return s;
}
}  // namespace

std::string ClipLabel(const char* Name, float Percent) {
  char Buf[64];
  std::snprintf(Buf, sizeof(Buf), "%s Clip: %.2f%%", Name, double(Percent));
  return Buf;
}

TUpDown::TUpDown(int Min, int Max, int Position, QWidget* Parent) : QSpinBox(Parent) {
  // The range has to come first: a new QSpinBox ends at 99 and would cut a start position such as
  // 255.
  setRange(Min, Max);
  setValue(Position);
  lineEdit()->setVisible(false);
}

void TUpDown::mouseReleaseEvent(QMouseEvent* e) {
  // The spin box handles the release first, so OnMouseUp sees the final position and the stepping
  // of a held arrow has ended.
  QSpinBox::mouseReleaseEvent(e);
  if (OnMouseUp) GuardedHandler(OnMouseUp);
}

TfrmGimpLevelsToolDialog::TfrmGimpLevelsToolDialog(const TToneDialogHost& Host, TBitmap32& OriginalBitmap)
    : QDialog(Host.Parent), FHost(Host), FOriginalBitmap(OriginalBitmap) {
  setWindowTitle("Levels Dlg");
  setFixedSize(1094, 664);

  imgViewer = new TBitmap32View(this);
  imgViewer->setObjectName("imgViewer");
  imgViewer->setGeometry(8, 8, 720, 648);
  imgViewer->SetBackground(QColor(48, 48, 48));
  imgViewer->OnMouseDown = [this](Qt::MouseButton, QPoint, QPoint B) {
    Guarded([&] { imgViewerMouseDown(B.x(), B.y()); });
  };

  grpbxOptions = new QGroupBox(this);
  grpbxOptions->setGeometry(736, 4, 350, 656);
  QWidget* g = grpbxOptions;

  auto* lblChannel = new QLabel("Channel:", g);
  lblChannel->setGeometry(13, 24, 60, 22);
  cmbbxChannel = new QComboBox(g);
  cmbbxChannel->addItems({"Value", "Red", "Green", "Blue"});
  cmbbxChannel->setGeometry(73, 24, 100, 22);
  // QComboBox emits activated for a choice by the user, not for setCurrentIndex, so code that sets
  // the index has to do the rest of the update itself.
  connect(cmbbxChannel, &QComboBox::activated, this, [this] { Guarded([this] { cmbbxChannelChange(); }); });
  auto* lblZoom = new QLabel("Zoom:", g);
  lblZoom->setGeometry(190, 24, 44, 22);
  cmbbxZoom = new QComboBox(g);
  cmbbxZoom->addItems({"25%", "50%", "75%", "100%", "125%", "150%", "175%", "200%"});
  cmbbxZoom->setGeometry(236, 24, 83, 22);
  connect(cmbbxZoom, &QComboBox::activated, this, [this] { Guarded([this] { cmbbxZoomChange(); }); });

  imgHistogram = new TBitmap32View(g);
  imgHistogram->setGeometry(16, 56, 300, 150);
  imgHistogram->SetBackground(QColor(255, 255, 255));
  spdbtnLinearHistogram = new QToolButton(g);
  spdbtnLinearHistogram->setText("L");
  spdbtnLinearHistogram->setToolTip("Linear");
  spdbtnLogarithmicHistogram = new QToolButton(g);
  spdbtnLogarithmicHistogram->setText("G");
  spdbtnLogarithmicHistogram->setToolTip("Logarithmic");
  // A QButtonGroup is exclusive by default: checking one scale button releases the other.
  auto* scales = new QButtonGroup(this);
  for (QToolButton* b : {spdbtnLinearHistogram, spdbtnLogarithmicHistogram}) {
    b->setCheckable(true);
    scales->addButton(b);
  }
  spdbtnLinearHistogram->setChecked(true);
  spdbtnLinearHistogram->setGeometry(320, 56, 24, 24);
  spdbtnLogarithmicHistogram->setGeometry(320, 84, 24, 24);
  connect(spdbtnLinearHistogram, &QToolButton::clicked, this,
          [this] { Guarded([this] { spdbtnHistogramScaleClick(GIMP_HISTOGRAM_SCALE_LINEAR); }); });
  connect(spdbtnLogarithmicHistogram, &QToolButton::clicked, this,
          [this] { Guarded([this] { spdbtnHistogramScaleClick(GIMP_HISTOGRAM_SCALE_LOGARITHMIC); }); });

  imgInputBar = new TBitmap32View(g);
  imgInputBar->setObjectName("imgInputBar");
  imgInputBar->setGeometry(13, 212, kBarWidth, kBarHeight);
  imgInputBar->OnMouseDown = [this](Qt::MouseButton, QPoint, QPoint B) {
    Guarded([&] { imgInputBarMouseDown(B.x()); });
  };
  imgInputBar->OnMouseMove = [this](Qt::MouseButtons, QPoint, QPoint B) {
    Guarded([&] { imgInputBarMouseMove(B.x()); });
  };
  imgInputBar->OnMouseUp = [this](Qt::MouseButton, QPoint, QPoint) {
    Guarded([&] { imgInputBarMouseUp(); });
  };

  // A number field and its up-down.
  auto Field = [this, g](QLineEdit*& Edit, TUpDown*& UpDown, int X, int Y, int Min, int Max, int Position,
                         void (TfrmGimpLevelsToolDialog::*Change)()) {
    Edit = new QLineEdit(g);
    Edit->setReadOnly(true);
    Edit->setGeometry(X, Y, 40, 22);
    UpDown = new TUpDown(Min, Max, Position, g);
    UpDown->setGeometry(X + 40, Y, 18, 22);
    // The arrows change the tool's values and the bars at each step, but the picture is mapped
    // when the mouse button is released, since that is the costly part.
    UpDown->OnMouseUp = [this] { Guarded([this] { UpDownMouseUp(); }); };
    Edit->setText(QString::number(Position));
    // A step runs from the up-down's valueChanged to the field's text, and from its textChanged to
    // the Change handler, which reads the position back from the up-down. The gamma passes no
    // handler because its text is not its position.
    if (Change) {
      TUpDown* U = UpDown;
      QLineEdit* E = Edit;
      // The up-down writes its position into its field; the field's change stores it.
      connect(UpDown, &QSpinBox::valueChanged, this, [E](int v) { E->setText(QString::number(v)); });
      connect(Edit, &QLineEdit::textChanged, this, [this, Change, U] {
        (void)U;
        Guarded([&] { (this->*Change)(); });
      });
    }
  };
  Field(edtLevelsLowInput, updwnLevelsLowInput, 13, 236, 0, 255, 0, &TfrmGimpLevelsToolDialog::edtLevelsLowInputChange);
  // Gamma positions are tenths: 1 stands for 0.1, 10 for 1.0 and 100 for 10.0. The text "10" that
  // Field writes is therefore replaced by "1" below.
  Field(edtLevelsGamma, updwnLevelsGamma, 137, 236, 1, 100, 10, nullptr);
  edtLevelsGamma->setText("1");
  connect(updwnLevelsGamma, &QSpinBox::valueChanged, this,
          [this] { Guarded([this] { updwnLevelsGammaClick(); }); });
  Field(edtLevelsHighInput, updwnLevelsHighInput, 261, 236, 0, 255, 255,
        &TfrmGimpLevelsToolDialog::edtLevelsHighInputChange);

  auto* lblOutput = new QLabel("Output Levels", g);
  lblOutput->setGeometry(13, 266, 120, 20);
  imgOutputBar = new TBitmap32View(g);
  imgOutputBar->setObjectName("imgOutputBar");
  imgOutputBar->setGeometry(13, 288, kBarWidth, kBarHeight);
  imgOutputBar->OnMouseDown = [this](Qt::MouseButton, QPoint, QPoint B) {
    Guarded([&] { imgOutputBarMouseDown(B.x()); });
  };
  imgOutputBar->OnMouseMove = [this](Qt::MouseButtons, QPoint, QPoint B) {
    Guarded([&] { imgOutputBarMouseMove(B.x()); });
  };
  imgOutputBar->OnMouseUp = [this](Qt::MouseButton, QPoint, QPoint) {
    Guarded([&] { imgOutputBarMouseUp(); });
  };
  Field(edtLevelsLowOutput, updwnLevelsLowOutput, 13, 312, 0, 255, 0,
        &TfrmGimpLevelsToolDialog::edtLevelsLowOutputChange);
  Field(edtLevelsHighOutput, updwnLevelsHighOutput, 261, 312, 0, 255, 255,
        &TfrmGimpLevelsToolDialog::edtLevelsHighOutputChange);

  struct PickerDef {
    // Points at the dialog's own member, so the loop below can store each new button there.
    QToolButton** Button;
    const char* Text;
    const char* Hint;
    TgmLevelsActivePicker Picker;
  };
  const PickerDef Pickers[3] = {{&tlbtnBlackPicker, "B", "Pick black point", lapBlack},
                                {&tlbtnGrayPicker, "G", "Pick gray point", lapGray},
                                {&tlbtnWhitePicker, "W", "Pick white point", lapWhite}};
  for (int k = 0; k < 3; ++k) {
    auto* b = new QToolButton(g);
    *Pickers[k].Button = b;
    b->setText(Pickers[k].Text);
    b->setToolTip(Pickers[k].Hint);
    b->setCheckable(true);
    b->setGeometry(13 + 32 * k, 346, 28, 28);
    // Copied into a local and captured by value, because the Pickers table is gone once the
    // constructor returns while the handler lives on.
    const TgmLevelsActivePicker p = Pickers[k].Picker;
    connect(b, &QToolButton::clicked, this,
            [this, p](bool Down) { Guarded([&] { PickerButtonClick(p, Down); }); });
  }
  chckbxPreview = new QCheckBox("Preview", g);
  chckbxPreview->setChecked(true);
  chckbxPreview->setGeometry(115, 349, 80, 22);
  btnAutoAdjustment = new QPushButton("Auto", g);
  btnAutoAdjustment->setToolTip("Adjust levels automatically");
  btnAutoAdjustment->setGeometry(199, 346, 60, 28);
  connect(btnAutoAdjustment, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnAutoAdjustmentClick(); }); });
  btnResetLevelsTool = new QPushButton("Reset", g);
  btnResetLevelsTool->setGeometry(263, 346, 60, 28);
  btnResetChannel = new QPushButton("Reset Channel", g);
  btnResetChannel->hide();
  for (QPushButton* b : {btnResetLevelsTool, btnResetChannel})
    connect(b, &QPushButton::clicked, this, [this] { Guarded([this] { btnResetLevelsToolClick(); }); });

  lblShadowsClip = new QLabel("Shadows :", g);
  lblShadowsClip->setGeometry(13, 390, 150, 20);
  ggbrShadowsClip = ClipSlider(g);
  ggbrShadowsClip->setGeometry(13, 410, 150, 20);
  lblHighlightsClip = new QLabel("Highlights ", g);
  lblHighlightsClip->setGeometry(175, 390, 150, 20);
  ggbrHighlightsClip = ClipSlider(g);
  ggbrHighlightsClip->setGeometry(175, 410, 150, 20);
  btnApplyAutoLevels = new QPushButton("Auto Level   ( Lighting + Color)", g);
  btnApplyAutoLevels->setGeometry(13, 436, 312, 28);
  lblShadowsClip2 = new QLabel("Shadows :", g);
  lblShadowsClip2->setGeometry(13, 478, 150, 20);
  ggbrShadowsClip2 = ClipSlider(g);
  ggbrShadowsClip2->setGeometry(13, 498, 150, 20);
  lblHighlightsClip2 = new QLabel("Highlights", g);
  lblHighlightsClip2->setGeometry(175, 478, 150, 20);
  ggbrHighlightsClip2 = ClipSlider(g);
  ggbrHighlightsClip2->setGeometry(175, 498, 150, 20);
  btnApplyAutoContrast = new QPushButton("Auto Level   ( Lighting )", g);
  btnApplyAutoContrast->setGeometry(13, 524, 312, 28);
  connect(ggbrShadowsClip, &QSlider::valueChanged, this, [this] { Guarded([this] { ggbrShadowsClipChange(); }); });
  connect(ggbrHighlightsClip, &QSlider::valueChanged, this,
          [this] { Guarded([this] { ggbrHighlightsClipChange(); }); });
  connect(ggbrShadowsClip2, &QSlider::valueChanged, this,
          [this] { Guarded([this] { ggbrShadowsClip2Change(); }); });
  connect(ggbrHighlightsClip2, &QSlider::valueChanged, this,
          [this] { Guarded([this] { ggbrHighlightsClip2Change(); }); });
  connect(btnApplyAutoLevels, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnApplyAutoLevelsClick(); }); });
  connect(btnApplyAutoContrast, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnApplyAutoContrastClick(); }); });

  btbtnOK = new QPushButton("OK", g);
  btbtnOK->setGeometry(160, 612, 80, 28);
  btbtnOK->setDefault(true);
  connect(btbtnOK, &QPushButton::clicked, this, [this] { Guarded([this] { btbtnOKClick(); }); });
  btbtnCancel = new QPushButton("Cancel", g);
  btbtnCancel->setGeometry(246, 612, 80, 28);
  // Without auto default, Enter pressed while Cancel has the focus goes to the dialog's default
  // button, OK.
  btbtnCancel->setAutoDefault(false);
  connect(btbtnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btbtnCancelClick(); }); });

  // FormCreate: the clip sliders at 0.10 %, zoom 100 %.
  FCanChange = true;
  // The sliders start at 0, so setting 10 emits valueChanged, and the handlers connected above
  // pass 0.10 to the filters and write the labels. This loop must stay after those connections.
  for (QSlider* s : {ggbrShadowsClip, ggbrHighlightsClip, ggbrShadowsClip2, ggbrHighlightsClip2}) s->setValue(10);
  cmbbxZoom->setEnabled(true);
  cmbbxZoom->setCurrentIndex(3);
  // Called by hand, because setting the index does not emit activated.
  cmbbxZoomChange();
}

TfrmGimpLevelsToolDialog::~TfrmGimpLevelsToolDialog() = default;

void TfrmGimpLevelsToolDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A spontaneous show comes from the window system, for example when a minimized window is
  // restored. Running FormShow then would build a new tool and drop the user's edits.
  if (!e->spontaneous()) Guarded([this] { FormShow(); });
}

void TfrmGimpLevelsToolDialog::done(int r) {
  // Both accept and reject end here. The tool objects are freed after the dialog has closed, and
  // the handlers that use the tool test for null, so a late event does nothing.
  QDialog::done(r);
  FLevelsTool.reset();
  FColorBar.reset();
  FHistogram.reset();
}

// Prepares the dialog for one showing. The bitmaps are sized and the three helper objects built
// before LevelsUpdate and DrawHistogram use them, and the histogram is calculated before it is
// drawn.
void TfrmGimpLevelsToolDialog::FormShow() {
  imgInputBar->Bitmap().SetSize(imgInputBar->width(), kBarHeight);
  imgOutputBar->Bitmap().SetSize(imgOutputBar->width(), kBarHeight);
  // The colour strip is 307 - 2 * 3 = 301 pixels wide and 12 rows high. The bar has 20 rows, which
  // leaves the lower 8 for the sliders.
  FInputColorBarBmp.SetSize(imgInputBar->width() - 2 * kBarBorder, 12);
  FOutputColorBarBmp.SetSize(imgOutputBar->width() - 2 * kBarBorder, 12);
  cmbbxChannel->setCurrentIndex(0);
  FLevelsTool = std::make_unique<TgmLevelsTool>(FOriginalBitmap);
  FColorBar = std::make_unique<TgmGimpColorBar>();
  FHistogram = std::make_unique<TgmGimpHistogram>();
  FHistogram->SetLineColor(0);
  // The scale buttons keep their state when the dialog is shown again, so the new histogram takes
  // its scale from them.
  FHistogram->SetScale(spdbtnLogarithmicHistogram->isChecked() ? GIMP_HISTOGRAM_SCALE_LOGARITHMIC
                                                               : GIMP_HISTOGRAM_SCALE_LINEAR);
  FHistogram->HistogramMap().SetSize(imgHistogram->width(), imgHistogram->height());
  FHistogram->gimp_histogram_calculate(FOriginalBitmap);
  DrawHistogram();
  LevelsUpdate(4095);
  FLevelsTool->SetActivePicker(lapNone);
  SetPickerButtons();
  imgViewer->SetBitmap(FOriginalBitmap);
  // The default mapping from the start, so that OK without an edit keeps the picture.
  ExecuteGimpLevels();
}

// Draws the tool's current channel from the histogram calculated in FormShow. That one describes
// the original picture, so edits of the levels do not call for a redraw; a new channel or scale
// does.
void TfrmGimpLevelsToolDialog::DrawHistogram() {
  if (!FHistogram || !FLevelsTool) return;
  FHistogram->gimp_histogram_view_expose(FLevelsTool->Channel());
  imgHistogram->SetBitmap(FHistogram->HistogramMap());
}

void TfrmGimpLevelsToolDialog::ShowChannelPoint(QLineEdit* Edit, TUpDown* UpDown, int Value) {
  UpDown->setValue(Value);
  // The text is taken from the up-down, which limits Value to its range, so both show the same
  // number. It is written explicitly because setValue emits nothing when the position stays the
  // same.
  Edit->setText(QString::number(UpDown->value()));
}

// Brings the controls chosen by the AUpdate bits in line with the tool. It does not map the
// picture; callers that need that call ExecuteGimpLevels afterwards.
void TfrmGimpLevelsToolDialog::LevelsUpdate(int AUpdate) {
  if (!FLevelsTool) return;
  TgmLevelsTool& T = *FLevelsTool;
  int Channel = T.Channel();
  // For a picture without colour, selection 1 becomes 4 and any other becomes 0. Both lie outside
  // 1 to 3, so the input bar below is drawn from a single table.
  if (!T.IsColored()) Channel = Channel == 1 ? 4 : 0;
  T.LevelsCalculateTransfers();
  // Writing the fields fires their change handlers, which would store the values again and
  // re-enter LevelsUpdate. For the gamma that would also lose precision: 1.23 from the slider
  // gives position 12, and position 12 reads back as 1.2.
  FCanChange = false;
  if (AUpdate & 1) ShowChannelPoint(edtLevelsLowInput, updwnLevelsLowInput, T.LevelsLowInput());
  if (AUpdate & 2) {
    updwnLevelsGamma->setValue(Round((T.LevelsGamma() - 1.0) * 10.0) + 10);
    edtLevelsGamma->setText(QString::fromStdString(FloatToStr(T.LevelsGamma())));
  }
  if (AUpdate & 4) ShowChannelPoint(edtLevelsHighInput, updwnLevelsHighInput, T.LevelsHighInput());
  if (AUpdate & 8) ShowChannelPoint(edtLevelsLowOutput, updwnLevelsLowOutput, T.LevelsLowOutput());
  if (AUpdate & 16) ShowChannelPoint(edtLevelsHighOutput, updwnLevelsHighOutput, T.LevelsHighOutput());
  FCanChange = true;

  FColorBar->SetChannel(Channel);
  TBitmap32& In = imgInputBar->Bitmap();
  TBitmap32& Out = imgOutputBar->Bitmap();
  if (AUpdate & 32) {
    // This clears the whole bar, the slider rows included, so bit 32 has to come with bit 128. The
    // handlers pass 160 = 32 + 128 for that reason.
    In.Clear(ButtonFace());
    const TgmLevels& L = T.Levels();
    if (Channel >= 1 && Channel <= 3)
      FColorBar->gimp_color_bar_set_buffers(L.Input(1), L.Input(2), L.Input(3));
    else {
      const uint8_t* t = L.Input(std::clamp(Channel, 0, 4));
      FColorBar->gimp_color_bar_set_buffers(t, t, t);
    }
    FColorBar->gimp_color_bar_expose(FInputColorBarBmp);
    In.Draw(kBarBorder, 0, FInputColorBarBmp);
  }
  if (AUpdate & 64) {
    Out.Clear(ButtonFace());
    // Both bars share FColorBar, so its mode and channel are set again before the output strip is
    // drawn.
    FColorBar->SetIsHalfProcess(false);
    FColorBar->SetChannel(Channel);
    FColorBar->gimp_color_bar_expose(FOutputColorBarBmp);
    Out.Draw(kBarBorder, 0, FOutputColorBarBmp);
  }
  if (AUpdate & 128) {
    // Clears from row 12 down, which removes the old slider marks and keeps the colour strip above
    // them.
    In.FillRectS(0, 12, In.Width() - 1, In.Height() - 1, ButtonFace());
    T.LevelsInputAreaExpose(In, kBarBorder);
  }
  if (AUpdate & 256) {
    Out.FillRectS(0, 12, Out.Width() - 1, Out.Height() - 1, ButtonFace());
    T.LevelsOutputAreaExpose(Out, kBarBorder);
  }
  imgInputBar->Changed();
  imgOutputBar->Changed();
}

// Maps even when "Preview" is off, because OK hands over FProcessedBmp; the check box decides only
// whether the viewer shows the result.
void TfrmGimpLevelsToolDialog::ExecuteGimpLevels() {
  if (!FLevelsTool) return;
  TgmChannelSet Set;
  Set.Include(csRed);
  Set.Include(csGreen);
  Set.Include(csBlue);
  FLevelsTool->Map(FProcessedBmp, Set);
  if (chckbxPreview->isChecked()) imgViewer->SetBitmap(FProcessedBmp);
}

// ---- sliders ------------------------------------------------------------------------------------------

void TfrmGimpLevelsToolDialog::imgInputBarMouseDown(int X) {
  if (!FLevelsTool) return;
  // Picks the nearest of the input sliders 0 to 2. The comparison is strict, so a tie goes to the
  // lower number: with distances 75, 75 and 225 slider 0 is taken. It stays active for the whole
  // drag.
  int Best = 0;
  for (int s = 1; s <= 2; ++s)
    if (std::abs(X - FLevelsTool->SliderPos(s)) < std::abs(X - FLevelsTool->SliderPos(Best))) Best = s;
  FLevelsTool->SetActiveSlider(Best);
  ApplyInputSlider(X);
  FDrawing = true;
}

void TfrmGimpLevelsToolDialog::imgInputBarMouseMove(int X) {
  if (FDrawing) ApplyInputSlider(X);
}

void TfrmGimpLevelsToolDialog::imgInputBarMouseUp() {
  if (!FDrawing) return;
  FDrawing = false;
  // A drag redraws only the bar, so the number fields catch up here, and the picture is mapped
  // once instead of at each mouse move.
  LevelsUpdate(4095);
  ExecuteGimpLevels();
}

void TfrmGimpLevelsToolDialog::ApplyInputSlider(int X) {
  if (!FLevelsTool) return;
  TgmLevelsTool& T = *FLevelsTool;
  const int u = imgInputBar->Bitmap().Width() - 2 * kBarBorder;
  if (u <= 0) return;
  // Turns the mouse position into a level: with u = 301, X = 3 gives 0, X = 304 gives 255 and X =
  // 100 gives 97 / 301 * 255 = 82.2, rounded to 82.
  const double t = double(X - kBarBorder) / u * 255.0;
  switch (T.ActiveSlider()) {
    // Black stops at white, and white stops at black in the next case. The inner max and min also
    // keep the lower bound of std::clamp from exceeding the upper one, which it requires.
    case 0: T.SetLevelsLowInput(std::clamp(Round(t), 0, std::max(T.LevelsHighInput(), 0))); break;
    case 2: T.SetLevelsHighInput(std::clamp(Round(t), std::min(T.LevelsLowInput(), 255), 255)); break;
    case 1: {
      const int p0 = T.SliderPos(0), p2 = T.SliderPos(2);
      const double Delta = (p2 - p0) / 2.0;
      // Black and white at one place leave no range for the gamma.
      if (Delta <= 0) break;
      // Holding x between the outer sliders keeps the gamma within 0.1 to 10, the range of its
      // up-down. With p0 = 3 and p2 = 303, Delta is 150: x = 3 gives 10, x = 153 gives 1, x = 228
      // gives 0.32 and x = 303 gives 0.1.
      const double x = std::clamp(double(X), double(p0), double(p2));
      const double Gamma = 1.0 / std::pow(10.0, (x - p0 - Delta) / Delta);
      T.SetLevelsGamma(Round(Gamma * 100.0) / 100.0);
      break;
    }
    default: break;
  }
  LevelsUpdate(160);
}

void TfrmGimpLevelsToolDialog::imgOutputBarMouseDown(int X) {
  if (!FLevelsTool) return;
  const int d3 = std::abs(X - FLevelsTool->SliderPos(3)), d4 = std::abs(X - FLevelsTool->SliderPos(4));
  // On a tie slider 3, the low output, is taken.
  FLevelsTool->SetActiveSlider(d4 < d3 ? 4 : 3);
  ApplyOutputSlider(X);
  FDrawing = true;
}

void TfrmGimpLevelsToolDialog::imgOutputBarMouseMove(int X) {
  if (FDrawing) ApplyOutputSlider(X);
}

// Both bars share FDrawing and finish a drag in the same way.
void TfrmGimpLevelsToolDialog::imgOutputBarMouseUp() { imgInputBarMouseUp(); }

void TfrmGimpLevelsToolDialog::ApplyOutputSlider(int X) {
  if (!FLevelsTool) return;
  TgmLevelsTool& T = *FLevelsTool;
  const int u = imgOutputBar->Bitmap().Width() - 2 * kBarBorder;
  if (u <= 0) return;
  // X = 154 gives 151 / 301 * 255 = 127.9, rounded to 128. Unlike the input sliders, an output
  // slider is not limited by the other one, so the low output may be set above the high one.
  const int v = std::clamp(Round(double(X - kBarBorder) / u * 255.0), 0, 255);
  if (T.ActiveSlider() == 3) T.SetLevelsLowOutput(v);
  if (T.ActiveSlider() == 4) T.SetLevelsHighOutput(v);
  LevelsUpdate(256);
}

// ---- number fields ------------------------------------------------------------------------------------

void TfrmGimpLevelsToolDialog::edtLevelsLowInputChange() {
  // FCanChange is false while LevelsUpdate itself writes the fields, and there is no tool before
  // the first show or after closing. The other field handlers start with the same test.
  if (!FCanChange || !FLevelsTool) return;
  FLevelsTool->SetLevelsLowInput(updwnLevelsLowInput->value());
  LevelsUpdate(160);
}

void TfrmGimpLevelsToolDialog::edtLevelsHighInputChange() {
  if (!FCanChange || !FLevelsTool) return;
  FLevelsTool->SetLevelsHighInput(updwnLevelsHighInput->value());
  LevelsUpdate(160);
}

void TfrmGimpLevelsToolDialog::edtLevelsLowOutputChange() {
  if (!FCanChange || !FLevelsTool) return;
  FLevelsTool->SetLevelsLowOutput(updwnLevelsLowOutput->value());
  LevelsUpdate(256);
}

void TfrmGimpLevelsToolDialog::edtLevelsHighOutputChange() {
  if (!FCanChange || !FLevelsTool) return;
  FLevelsTool->SetLevelsHighOutput(updwnLevelsHighOutput->value());
  LevelsUpdate(256);
}

void TfrmGimpLevelsToolDialog::updwnLevelsGammaClick() {
  if (!FCanChange || !FLevelsTool) return;
  // The inverse of the position set in LevelsUpdate: 25 gives 15 / 10 + 1 = 2.5.
  const double Gamma = (updwnLevelsGamma->value() - 10) / 10.0 + 1.0;
  FLevelsTool->SetLevelsGamma(Gamma);
  edtLevelsGamma->setText(QString::fromStdString(FloatToStr(Gamma)));
  LevelsUpdate(160);
}

// ---- channel, zoom, histogram scale, pickers ----------------------------------------------------------

void TfrmGimpLevelsToolDialog::cmbbxChannelChange() {
  if (!FLevelsTool) return;
  // An index of -1, no selection, counts as 0. Switching the channel changes no level, so the
  // fields, bars and histogram are refreshed but the picture is not mapped again.
  FLevelsTool->SetChannel(std::max(cmbbxChannel->currentIndex(), 0));
  LevelsUpdate(4095);
  DrawHistogram();
}

void TfrmGimpLevelsToolDialog::cmbbxZoomChange() {
  // Each entry is a quarter step: index 0 gives 0.25, 3 gives 1.0 and 7 gives 2.0.
  imgViewer->SetScale((std::max(cmbbxZoom->currentIndex(), 0) + 1) * 0.25);
}

void TfrmGimpLevelsToolDialog::spdbtnHistogramScaleClick(TgmGimpHistogramScale Scale) {
  if (!FHistogram) return;
  FHistogram->SetScale(Scale);
  DrawHistogram();
}

void TfrmGimpLevelsToolDialog::SetPickerButtons() {
  // The buttons follow the tool's active picker, so at most one is down and none may be.
  // setChecked does not emit clicked, so this cannot call PickerButtonClick again.
  const TgmLevelsActivePicker p = FLevelsTool ? FLevelsTool->ActivePicker() : lapNone;
  tlbtnBlackPicker->setChecked(p == lapBlack);
  tlbtnGrayPicker->setChecked(p == lapGray);
  tlbtnWhitePicker->setChecked(p == lapWhite);
}

void TfrmGimpLevelsToolDialog::PickerButtonClick(TgmLevelsActivePicker Picker, bool Down) {
  if (!FLevelsTool) return;
  // Clicking the active picker a second time arrives with Down false and switches picking off.
  FLevelsTool->SetActivePicker(Down ? Picker : lapNone);
  SetPickerButtons();
}

void TfrmGimpLevelsToolDialog::imgViewerMouseDown(int X, int Y) {
  if (!FLevelsTool || FLevelsTool->ActivePicker() == lapNone) return;
  // A click can land beside the picture, so the position is tested before the pixel is read.
  if (X < 0 || Y < 0 || X >= FOriginalBitmap.Width() || Y >= FOriginalBitmap.Height()) return;
  // The colour comes from the original picture, not from the mapped one on view, so a pick does
  // not depend on earlier corrections.
  FLevelsTool->ColorPicked(FOriginalBitmap.PixelS(X, Y));
  LevelsUpdate(4095);
  ExecuteGimpLevels();
}

// ---- automatic corrections ----------------------------------------------------------------------------

void TfrmGimpLevelsToolDialog::btnAutoAdjustmentClick() {
  if (!FLevelsTool) return;
  FLevelsTool->LevelsStretch(FHistogram.get());
  LevelsUpdate(4095);
  ExecuteGimpLevels();
}

void TfrmGimpLevelsToolDialog::btnResetLevelsToolClick() {
  if (!FLevelsTool) return;
  FLevelsTool->Reset();
  LevelsUpdate(4095);
  ExecuteGimpLevels();
}

void TfrmGimpLevelsToolDialog::ggbrShadowsClipChange() {
  // Slider value 10 becomes 0.10 %. Only the filter's setting changes here; the picture is
  // corrected when the button below the sliders is pressed. The label shows the value read back
  // from the filter.
  FFilterAutoLevels.SetShadowsClipPercent(ggbrShadowsClip->value() / 100.0f);
  lblShadowsClip->setText(QString::fromStdString(ClipLabel("Shadows", FFilterAutoLevels.ShadowsClipPercent())));
}

void TfrmGimpLevelsToolDialog::ggbrHighlightsClipChange() {
  FFilterAutoLevels.SetHighlightsClipPercent(ggbrHighlightsClip->value() / 100.0f);
  lblHighlightsClip->setText(
      QString::fromStdString(ClipLabel("Highlights", FFilterAutoLevels.HighlightsClipPercent())));
}

void TfrmGimpLevelsToolDialog::ggbrShadowsClip2Change() {
  FFilterAutoContrast.SetShadowsClipPercent(ggbrShadowsClip2->value() / 100.0f);
  lblShadowsClip2->setText(
      QString::fromStdString(ClipLabel("Shadows", FFilterAutoContrast.ShadowsClipPercent())));
}

void TfrmGimpLevelsToolDialog::ggbrHighlightsClip2Change() {
  FFilterAutoContrast.SetHighlightsClipPercent(ggbrHighlightsClip2->value() / 100.0f);
  lblHighlightsClip2->setText(
      QString::fromStdString(ClipLabel("Highlights", FFilterAutoContrast.HighlightsClipPercent())));
}

// Runs Execute in place on the viewer's bitmap, starting from the original picture, so pressing a
// button twice does not add up and level edits are not included. The result replaces
// FProcessedBmp, as the next ExecuteGimpLevels does in turn: whichever ran last is what OK hands
// over.
void TfrmGimpLevelsToolDialog::RunLinearAuto(const std::function<void(TBitmap32*)>& Execute) {
  THourGlassScope HourGlass;
  imgViewer->SetBitmap(FOriginalBitmap);
  Execute(&imgViewer->Bitmap());
  imgViewer->Changed();
  FProcessedBmp = imgViewer->Bitmap();
}

void TfrmGimpLevelsToolDialog::btnApplyAutoLevelsClick() {
  RunLinearAuto([this](TBitmap32* B) { FFilterAutoLevels.Execute(B); });
}

void TfrmGimpLevelsToolDialog::btnApplyAutoContrastClick() {
  RunLinearAuto([this](TBitmap32* B) { FFilterAutoContrast.Execute(B); });
}

// ---- closing ------------------------------------------------------------------------------------------

void TfrmGimpLevelsToolDialog::btbtnOKClick() {
  // The lock lasts until the handler returns, so it covers the copy, the message processing and
  // accept.
  TPreviewLockScope Lock(&FHost);
  // FormShow has already mapped the picture once, so there is a result even without an edit. If
  // the copy raises, accept is not reached and Guarded rejects the dialog.
  FOriginalBitmap = FProcessedBmp;
  ProcessMessages();
  accept();
}

void TfrmGimpLevelsToolDialog::btbtnCancelClick() { reject(); }
