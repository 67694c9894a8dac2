#pragma once
// The modal levels dialog: levels of the value and colour channels edited with sliders over colour
// bars, number fields and colour pickers on a copy of the main window's picture, a histogram view,
// automatic levels, and the two linear auto corrections with their clip percentages. OK hands the
// result back in the window's OriginalBitmap.
#include <QDialog>
#include <QSpinBox>
#include <functional>
#include <memory>

#include "apps/tonevale/core/gmgimphistogram.h"
#include "apps/tonevale/core/gmlevels.h"
#include "apps/tonevale/core/gmlinearauto.h"
#include "apps/tonevale/dialogs/dialogutil.h"
#include "apps/tonevale/dialogs/tonedialogs.h"
#include "apps/tonevale/widgets/bitmap32view.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

// An up-down control: the arrows of a spin box without its text (the number shows in its own
// read-only field). OnMouseUp fires when a mouse button is released on it.
class TUpDown : public QSpinBox {
 public:
  TUpDown(int Min, int Max, int Position, QWidget* Parent);
  std::function<void()> OnMouseUp;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

class TfrmGimpLevelsToolDialog : public QDialog {
 public:
  // FormCreate. OriginalBitmap is the main window's picture, read at show and written by OK.
  TfrmGimpLevelsToolDialog(const TToneDialogHost& Host, TBitmap32& OriginalBitmap);
  ~TfrmGimpLevelsToolDialog() override;

  // A refused allocation in one of the dialog's handlers, raised by the opener once the dialog returned.
  TDialogFailure Failure;

  void FormShow();
  // AUpdate: 1 black input, 2 gamma, 4 white input, 8 black output, 16 white output (the number
  // fields), 32 input colour bar, 64 output colour bar, 128 input sliders, 256 output sliders;
  // 4095 all.
  void LevelsUpdate(int AUpdate);
  // Maps the tool's source into FProcessedBmp and shows it when "Preview" is checked.
  void ExecuteGimpLevels();

  // Handlers.
  void imgInputBarMouseDown(int X);
  void imgInputBarMouseMove(int X);
  void imgInputBarMouseUp();
  void imgOutputBarMouseDown(int X);
  void imgOutputBarMouseMove(int X);
  void imgOutputBarMouseUp();
  void edtLevelsLowInputChange();
  void edtLevelsHighInputChange();
  void edtLevelsLowOutputChange();
  void edtLevelsHighOutputChange();
  void updwnLevelsGammaClick();
  void UpDownMouseUp() { ExecuteGimpLevels(); }
  void cmbbxChannelChange();
  void cmbbxZoomChange();
  void spdbtnHistogramScaleClick(TgmGimpHistogramScale Scale);
  void PickerButtonClick(TgmLevelsActivePicker Picker, bool Down);
  // X, Y in bitmap pixels of the picture; outside it nothing happens.
  void imgViewerMouseDown(int X, int Y);
  void btnAutoAdjustmentClick();
  void btnResetLevelsToolClick();
  void ggbrShadowsClipChange();
  void ggbrHighlightsClipChange();
  void ggbrShadowsClip2Change();
  void ggbrHighlightsClip2Change();
  void btnApplyAutoLevelsClick();
  void btnApplyAutoContrastClick();
  void btbtnOKClick();
  void btbtnCancelClick();

  // Fields.
  std::unique_ptr<TgmLevelsTool> FLevelsTool;  // from show to close
  std::unique_ptr<TgmGimpColorBar> FColorBar;
  std::unique_ptr<TgmGimpHistogram> FHistogram;
  TgmLinearAutoLevel FFilterAutoLevels;
  TgmLinearAutoContrast FFilterAutoContrast;
  TBitmap32 FProcessedBmp;
  TBitmap32 FInputColorBarBmp;
  TBitmap32 FOutputColorBarBmp;
  bool FDrawing = false;
  bool FCanChange = true;

  // Controls.
  TBitmap32View* imgViewer = nullptr;
  QGroupBox* grpbxOptions = nullptr;
  QComboBox* cmbbxChannel = nullptr;
  QComboBox* cmbbxZoom = nullptr;
  TBitmap32View* imgHistogram = nullptr;
  QToolButton* spdbtnLinearHistogram = nullptr;
  QToolButton* spdbtnLogarithmicHistogram = nullptr;
  TBitmap32View* imgInputBar = nullptr;
  QLineEdit* edtLevelsLowInput = nullptr;
  TUpDown* updwnLevelsLowInput = nullptr;
  QLineEdit* edtLevelsGamma = nullptr;
  TUpDown* updwnLevelsGamma = nullptr;
  QLineEdit* edtLevelsHighInput = nullptr;
  TUpDown* updwnLevelsHighInput = nullptr;
  TBitmap32View* imgOutputBar = nullptr;
  QLineEdit* edtLevelsLowOutput = nullptr;
  TUpDown* updwnLevelsLowOutput = nullptr;
  QLineEdit* edtLevelsHighOutput = nullptr;
  TUpDown* updwnLevelsHighOutput = nullptr;
  QToolButton* tlbtnBlackPicker = nullptr;
  QToolButton* tlbtnGrayPicker = nullptr;
  QToolButton* tlbtnWhitePicker = nullptr;
  QCheckBox* chckbxPreview = nullptr;
  QPushButton* btnAutoAdjustment = nullptr;
  QPushButton* btnResetLevelsTool = nullptr;
  QPushButton* btnResetChannel = nullptr;  // hidden
  QPushButton* btbtnOK = nullptr;
  QPushButton* btbtnCancel = nullptr;
  QLabel* lblShadowsClip = nullptr;
  QSlider* ggbrShadowsClip = nullptr;
  QLabel* lblHighlightsClip = nullptr;
  QSlider* ggbrHighlightsClip = nullptr;
  QPushButton* btnApplyAutoLevels = nullptr;
  QLabel* lblShadowsClip2 = nullptr;
  QSlider* ggbrShadowsClip2 = nullptr;
  QLabel* lblHighlightsClip2 = nullptr;
  QSlider* ggbrHighlightsClip2 = nullptr;
  QPushButton* btnApplyAutoContrast = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  // Runs a handler of the dialog (see GuardedHandler).
  template <typename F>
  void Guarded(F&& f) {
    GuardedHandler(Failure, this, std::forward<F>(f));
  }
  void ApplyInputSlider(int X);
  void ApplyOutputSlider(int X);
  void DrawHistogram();
  void ShowChannelPoint(QLineEdit* Edit, TUpDown* UpDown, int Value);
  void SetPickerButtons();
  void RunLinearAuto(const std::function<void(TBitmap32*)>& Execute);
  TToneDialogHost FHost;
  TBitmap32& FOriginalBitmap;
};

// "Shadows Clip: 0.10%" and "Highlights Clip: 0.10%".
std::string ClipLabel(const char* Name, float Percent);
