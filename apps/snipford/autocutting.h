#pragma once
// Snipford's main window: one photograph in an editing view whose background is removed by chroma key
// (key colour picked by a click or guessed from a selection; tolerance, saturation, feathering and hue
// reduction re-applied to an unedited copy 10 ms after the last change), refined with selection tools
// and with a restore and an erase brush painted by the paint engine, and saved as PSD or PNG or handed
// back to the album program. Split by topic: autocutting.cpp (creation, modes, chroma key, zoom, undo),
// autocutting_tools.cpp (selection tools, brushes, pixel details), autocutting_files.cpp (open, save,
// hand-over).
#include <QWidget>

#include <memory>
#include <string>

#include "PaintEngine/pe_manager.h"
#include "PaintEngine/pe_wintab.h"
#include "apps/app_forms.h"
#include "imaging/util/iedefs.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/Controls.h"

class QAction;
class QButtonGroup;
class QFrame;
class QGroupBox;
class QLabel;
class QMenuBar;
class QProgressBar;
class QRadioButton;
class TAboutBox;
class TIEBitmap;
class TTimer;

// A group of radio buttons with an item index; setting another index runs OnClick, as a click does.
class TRadioGroup : public QWidget {
 public:
  TRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent = nullptr);
  int ItemIndex() const { return fIndex; }
  void SetItemIndex(int Value);
  QRadioButton* Button(int i) const;
  std::function<void()> OnClick;

 private:
  QGroupBox* fBox;
  QButtonGroup* fGroup;
  int fIndex = -1;
};

// The spacing of brush imprints for a radius: round((r / 12000 + 0.18) x r), at least 1.
uint32_t BrushStep(uint32_t Radius);

class TfrmAutoCutting : public QWidget, public TObject {
 public:
  // Runs FormCreate: hand-over picture, controls.
  explicit TfrmAutoCutting(QWidget* Parent = nullptr);
  ~TfrmAutoCutting() override;

  // ---- fields ------------------------------------------------------------------------------------------
  TRGB KeyColor() const { return fKeyColor; }
  void SetKeyColor(TRGB Value);
  std::unique_ptr<TIEBitmap> fForegroundSrc;
  int fToleranceLastPosition = 0;
  std::unique_ptr<TIEBitmap> fpeHistoryBMP;
  bool fPeModePaint = false;
  std::string ImageFileName;
  // The pixel details text last written (the label stays hidden).
  std::string DetailText;

  // ---- controls ----------------------------------------------------------------------------------------
  std::unique_ptr<TDuvarEzView> DuvarEzView1;
  TControlHost* ViewHost = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QWidget* Panel1 = nullptr;
  QWidget* Panel3 = nullptr;
  QToolButton* SpeedButton7 = nullptr;   // open
  QToolButton* SpeedButton1 = nullptr;   // save
  QPushButton* SpeedButton21 = nullptr;  // "Save To Pictorell"
  TscExPanel* spSkinExPanel4 = nullptr;
  QRadioButton* rdbSetBackground = nullptr;
  QComboBox* cmbSetBackground = nullptr;
  QRadioButton* rdbMoveForeground = nullptr;
  QLabel* lblTolerance = nullptr;
  TTrackBar* trkTolerance = nullptr;
  QLabel* lblSaturation = nullptr;
  TTrackBar* trkSaturation = nullptr;
  TscExPanel* scExPanel1 = nullptr;
  QLineEdit* edtEdgeFeather = nullptr;
  QSpinBox* updEdgeFeather = nullptr;
  QComboBox* cmbHueReduction = nullptr;
  TscExPanel* scExPanel2 = nullptr;
  QToolButton* TBPaint = nullptr;
  QToolButton* TBPaintUndo = nullptr;
  QToolButton* tbPanZoom = nullptr;
  QToolButton* TBSelect = nullptr;
  TTrackBar* tbRadius = nullptr;
  TTrackBar* tbOpacity = nullptr;
  TRadioGroup* rgModes = nullptr;
  TscExPanel* scExPanel3 = nullptr;
  QPushButton* btnFit = nullptr;
  TTrackBar* trkZoom = nullptr;
  QPushButton* btnUndo = nullptr;
  QPushButton* btnRedo = nullptr;
  QPushButton* btnReset = nullptr;
  QWidget* pnlVerticleToolBar1 = nullptr;
  QToolButton* SpeedButton6 = nullptr;         // hand
  QToolButton* spSkinSpeedButton10 = nullptr;  // cutting tool
  QToolButton* SpeedButton5 = nullptr;         // rectangle
  QToolButton* SpeedButton9 = nullptr;         // ellipse
  QToolButton* SpeedButton8 = nullptr;         // polygonal lasso
  QToolButton* SpeedButton10 = nullptr;        // magic wand
  QToolButton* spSkinSpeedButton7 = nullptr;   // magic wand settings
  QToolButton* spSkinSpeedButton6 = nullptr;   // feather
  QToolButton* spSkinSpeedButton8 = nullptr;   // inverse
  QToolButton* spSkinSpeedButton9 = nullptr;   // deselect
  QWidget* Panel2 = nullptr;
  QLabel* lblDetail = nullptr;
  std::unique_ptr<THistogramBox> HistogramBox1;
  QFrame* pnlKeyColor = nullptr;
  QCheckBox* chkRemoveNoise = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  std::unique_ptr<TTimer> tmrUpdateChromaKey;
  std::unique_ptr<TDravelWinTab> DravelWinTab1;
  std::unique_ptr<TDuvarEzPaintEngineManager> PEM1;
  // Menu items.
  QAction* FileOpenItem = nullptr;
  QAction* FileSavePsdItem = nullptr;
  QAction* FileSaveToPictorellItem = nullptr;
  QAction* FileCloseItem = nullptr;
  QAction* FileExitItem = nullptr;
  QAction* EditUndoItem = nullptr;
  QAction* EditRedoItem = nullptr;
  QAction* ZoomIn1 = nullptr;
  QAction* ZoomOut1 = nullptr;
  QAction* ResetImageSelection1 = nullptr;
  QAction* Deselect1 = nullptr;
  QAction* CutSellection1 = nullptr;
  QAction* HelpAboutItem = nullptr;
  // The about box the start-up creates (not owned).
  TAboutBox* AboutBox = nullptr;

  // ---- operations --------------------------------------------------------------------------------------
  void InitializeControls();
  void SetupAutoCutting();
  void ApplyChromaKey();
  void DelayedApplyChromaKey();
  void ResetChromaKeyImage();
  void SaveUndo();
  // The hand-over folder: the executable's folder with a trailing delimiter.
  static std::string HandOverFolder();

  // ---- handlers ----------------------------------------------------------------------------------------
  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormDestroy();
  void DuvarEzView1SelectionChange(TObject* Sender);
  void DuvarEzView1ViewChange(TObject* Sender, int32_t Change);
  void DuvarEzView1Progress(TObject* Sender, int32_t per);
  void DuvarEzView1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void DuvarEzView1MouseMove(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y);
  void DuvarEzView1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void tmrUpdateChromaKeyTimer(TObject* Sender);
  void trkToleranceChange();
  void ControlChange();
  void CursorControlChange();
  void rgModesClick();
  void trkZoomChange();
  void btnFitClick();
  void ZoomIn1Click();
  void ZoomOut1Click();
  void btnUndoClick();
  void btnRedoClick();
  // Undo (IsUndo) or Redo: a step refused leaves the picture and both lists as they were and says so once;
  // one taken before something after it failed stays taken and is shown afresh.
  void StepOrKeep(bool IsUndo);
  void btnResetClick();
  void cmdApplyClick() {}
  void cmdCancelClick() { close(); }
  // Tools (autocutting_tools.cpp).
  void SpeedButton6Click();
  void spSkinSpeedButton10Click();
  void SpeedButton5Click();
  void SpeedButton9Click();
  void SpeedButton8Click();
  void SpeedButton10Click();
  void spSkinSpeedButton7Click();
  void spSkinSpeedButton6Click();
  void spSkinSpeedButton8Click();
  void spSkinSpeedButton9Click();
  void TBPaintClick();
  void TBPaintUndoClick();
  void tbPanZoomClick();
  void TBSelectClick();
  void HelpAboutItemClick();
  // Files (autocutting_files.cpp).
  void SpeedButton7Click();
  void SpeedButton1Click();
  void SpeedButton21Click();
  void FileCloseItemClick();
  void FileExitItemClick();

  std::unique_ptr<TOpenDuvarEzDialog> OpenDuvarEzDialog1;
  std::unique_ptr<TSaveDuvarEzDialog> SaveDialogPSD;

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildControls();
  void BuildMenu();
  // A paint stroke may be writing layer 0: end it before its buffer is replaced.
  void EndStroke();
  // Writes the view's zoom, rounded, to the zoom slider without zooming the view to it.
  void ShowZoomOnSlider();
  // Common start of the tools that need a picture: "Selection Mode".
  bool ToolStart();
  // Shows "Eraser Mode" and lets a press paint with the brush the engine is bound to.
  void ChooseBrush(TCursor Cursor);
  void SetSelectionTool(TIEMouseInteractItem Item, TCursor Cursor);
  TRGB fKeyColor{0, 0, 0};
  bool fShownOnce = false;
  bool fActivatedOnce = false;
  bool fDestroyed = false;
  // The "Fit" button's fit, kept as the window or a panel beside the view changes size until the user
  // zooms by hand.
  TViewFitKeeper fViewFit;
};
