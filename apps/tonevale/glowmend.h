#pragma once
// Tonevale's main window: the editing view, the filter component with its live chain of fourteen
// filters driven by sliders, the one-click corrections, the layer controls, the folder gallery, the
// batch into "Correction", saving and the hand-over to the album program. Its methods are split by
// topic: glowmend.cpp (creation, layout, refresh, opening), glowmend_live.cpp (sliders, preview,
// apply), glowmend_auto.cpp (one-click corrections), glowmend_files.cpp (folders, batch, save,
// hand-over), glowmend_layers.cpp (layers, tools, undo).
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ImageProcessing_Addon/filtercatalogue.h"
#include "ImageProcessing_Addon/filtertypes.h"
#include "apps/app_forms.h"
#include "apps/tonevale/core/gmlinearauto.h"
#include "apps/tonevale/core/gr32.h"
#include "ImageProcessing_Addon/ieprocex.h"
#include "imaging/proc/frame/iepreviews.h"
#include "imaging/util/iedefs.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/Controls.h"

class QAbstractButton;
class QMenu;
class QTimer;
class TCommandMessage;

class TGlowmend : public QWidget, public TObject {
 public:
  explicit TGlowmend(QWidget* Parent = nullptr);
  ~TGlowmend() override;

  // ---- fields, in declaration order --------------------------------------------------------------------
  std::string Filename;
  std::string InputPath;
  std::string ImageFileName;
  bool RefreshingControls = false;
  TIEProc_EX_Filter_IE_GammaCorrect* aGammaFilter = nullptr;
  TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation* ABrightContrastSatFilter = nullptr;
  TIEProc_EX_Filter_IE_AdjustTemperature* ATemperatureFilter = nullptr;
  TIEProc_EX_Filter_IE_AdjustTint* ATintFilter = nullptr;
  TIEProc_EX_Filter_IE_IntensityRGBAll* ARGBINTFilter = nullptr;
  TIEProc_EX_Filter_IE_AutoDuvarEzhance1* Auto1Filter = nullptr;
  TIEProc_EX_Filter_IE_AutoDuvarEzhance2* Auto2Filter = nullptr;
  TIEProc_EX_Filter_IE_AutoDuvarEzhance3* Auto3Filter = nullptr;
  TIEProc_EX_Filter_SmartFlash* SFFilter = nullptr;
  TIEProc_EX_Filter_ReduceHighlights* RHFilter = nullptr;
  TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite* AWFilter = nullptr;
  TIEProc_EX_Filter_IE_AutoSharp* AutoSharpenFilter = nullptr;
  TIEProc_EX_Filter_AutoColor* fAutoColorFilter = nullptr;
  std::unique_ptr<TIEProc_EX_Filter_Collection> ACurrentFilterList;  // owns the fourteen filters
  TIEProc_EX_Filter_FillBackLight* fFBFilter = nullptr;
  std::unique_ptr<TBitmap32> FProcessedBmp;
  std::unique_ptr<TgmLinearAutoLevel> FFilterAutoLevels;
  std::unique_ptr<TgmLinearAutoContrast> FFilterAutoContrast;
  std::unique_ptr<TBitmap32> FOriginalBitmap;
  const TBitmap32* OriginalBitmap() const { return FOriginalBitmap.get(); }

  // ---- components --------------------------------------------------------------------------------------
  std::unique_ptr<TDuvarEzView> DuvarEzView1;
  std::unique_ptr<TIEProc_EX> IEProcEX1;
  std::unique_ptr<TOpenDuvarEzDialog> OpenDuvarEzDialog1;
  std::unique_ptr<TSaveDuvarEzDialog> SaveDuvarEzDialog1;
  std::unique_ptr<TDuvarEzMView> iemLayers;
  std::unique_ptr<TDuvarEzMView> iemPhotos;
  std::unique_ptr<THistogramBox> HistogramBoxGray;

  // ---- controls ----------------------------------------------------------------------------------------
  QWidget* pnlSkinScrollPanel1 = nullptr;
  QToolButton *btnBrowseFolder = nullptr, *btnSave = nullptr, *btn2 = nullptr, *btn3 = nullptr, *btn4 = nullptr,
              *btnSkinSpeedButton4 = nullptr, *btnSaveToPictorell = nullptr, *btnLassoSelection = nullptr,
              *btnMarqueeSelection = nullptr, *btnEllipticalSelection = nullptr, *btnMagicWand = nullptr,
              *btnZoom = nullptr, *btnApplyChannelOffset = nullptr, *btnSkinSpeedButton21 = nullptr;
  TscExPanel* spSkinExPanel3 = nullptr;
  QTabWidget* pgcSkinPageControl1 = nullptr;
  QWidget *tsSkinTabSheet2 = nullptr, *tsSkinTabSheet1 = nullptr, *tsSkinTabSheet99 = nullptr;
  TControlHost* DuvarEzView1Host = nullptr;
  QPushButton *cmdUndo = nullptr, *cmdRedo = nullptr, *spSkinSpeedButton5 = nullptr, *btnAutoLevel1 = nullptr,
              *SpeedButton2 = nullptr, *Button50 = nullptr, *Button53 = nullptr, *Apply2 = nullptr,
              *BtnNewAutoCorrection = nullptr;
  QCheckBox* chkAutoColorCorrection = nullptr;
  QLineEdit *txtSmartFlashRadius = nullptr, *txtReduceHighliteRadius = nullptr;
  TTrackBar *TrackBar_SF_Radius = nullptr, *TrackBar_RH_Radius = nullptr;
  TscExPanel* pnlNavbar = nullptr;
  QTabWidget* pgcSkinPageControlGalleries = nullptr;
  QWidget *tsSkinTabSheetLayers = nullptr, *tsSkinTabSheetBG = nullptr;
  TTrackBar* tbTransparency = nullptr;
  QComboBox* cboBlendModes = nullptr;
  QCheckBox* chkVisible = nullptr;
  QPushButton *cmdMergeLayers = nullptr, *cmdDeleteLayer = nullptr, *cmdDuplicateLayery = nullptr;
  // Live Correction page.
  TscExPanel* spSkinExPanel2 = nullptr;
  TTrackBar *TrackBar_Brightness = nullptr, *TrackBar_Contrast = nullptr, *TrackBar_Red = nullptr,
            *TrackBar_Green = nullptr, *TrackBar_Blue = nullptr, *TrackBar_Satu = nullptr, *TrackBar_Temp = nullptr,
            *TrackBar_Tint = nullptr, *TrackBar_SF_Amt = nullptr, *TrackBar_RH_Amt = nullptr;
  QCheckBox *chk_Auto1 = nullptr, *chk_Auto3 = nullptr, *chk_Auto2 = nullptr, *chk_AutoWhiteBalance = nullptr;
  QPushButton *btnReset1 = nullptr, *btnApply1 = nullptr;
  // Auto Correction page.
  QPushButton *btnSkinSpeedButton2 = nullptr, *btnSkinSpeedButton1 = nullptr, *BtnAutoColor = nullptr,
              *btnSkinSpeedButton8 = nullptr, *btnSkinSpeedButton9 = nullptr, *btnSkinSpeedButton14 = nullptr,
              *btnSkinSpeedButton10 = nullptr, *btnSkinSpeedButton12 = nullptr, *btnSkinSpeedButton11 = nullptr,
              *btnSkinSpeedButton13 = nullptr, *btnSkinSpeedButton15 = nullptr, *btnSkinSpeedButton16 = nullptr,
              *btnRedPlus1y = nullptr, *btnRedMin1y = nullptr, *btnYellowPlus1y = nullptr, *btnYellowMin1y = nullptr,
              *btnMagantaPlus1y = nullptr, *btnMagantaMiny = nullptr, *btnWhitPlus1y = nullptr,
              *btnBlackPlus1y = nullptr, *btnSkinSpeedButton17 = nullptr, *btnSkinSpeedButton22 = nullptr,
              *btnSkinSpeedButton18 = nullptr, *btnCurve = nullptr;
  QSpinBox *spSkinTrackEdit1 = nullptr, *spSkinTrackEdit5 = nullptr, *spSkinTrackEdit9 = nullptr,
           *spSkinTrackEdit10 = nullptr, *spSkinTrackEdit3 = nullptr, *spSkinTrackEdit4 = nullptr;
  QLineEdit* Edit1A = nullptr;
  // Hidden experiments of the Auto Correction page.
  QPushButton *btnSkinSelection1 = nullptr, *btnHairSelection1 = nullptr, *SpeedButton13 = nullptr,
              *btnSkinSpeedButton7 = nullptr, *btnSkinSpeedButton19 = nullptr, *btnSkinSpeedButton20 = nullptr,
              *SpeedButton1 = nullptr, *SpeedButton4 = nullptr, *SpeedButton6 = nullptr, *SpeedButton3 = nullptr,
              *btnLevels = nullptr;
  // Batch Correction page.
  QPushButton *btnBatchAutoColorCorrection = nullptr, *SpeedButton5 = nullptr, *btnAutoLevelBatch = nullptr,
              *btnAutoContrastBatch = nullptr;
  QCheckBox* CheckBox_FillBackLightActive = nullptr;
  TTrackBar *TrackBar_FBBackLight = nullptr, *TrackBar_FBFillLight = nullptr, *TrackBar_FBRadius = nullptr,
            *AuHilight = nullptr, *AuShado = nullptr, *TrackBar2 = nullptr, *TrackBar1 = nullptr;
  QListWidget* lstFiles = nullptr;
  QWidget* imgViewer = nullptr;
  QMenu* MainMenu1 = nullptr;

  // ---- creation and refresh (glowmend.cpp) -------------------------------------------------------------
  void FormCreate(TObject* Sender);
  void FormActivate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void BindParamToTrackBar(TIEProc_EX_Filter_Param* Param, TTrackBar* Bar);
  void InitTrackBarRanges();
  void UpdateControls();
  void OpenImageFile(const std::string& FileName);
  // Fits the picture into the view (small ones enlarged); it stays fitted as the window's size changes,
  // until the user zooms by hand.
  void FitView();
  void DuvarEzView1ImageChange(TObject* Sender);
  void DuvarEzView1LayerNotify(TObject* Sender, int32_t layer, int event);
  void DuvarEzView1SelectionChange(TObject* Sender);
  void IEProcEX1Filter_FinishWork(TObject* Sender);
  void IEProcEX1Filter_Progress(TObject* Sender, int per);
  void btnZoomClick(TObject* Sender);
  void spSkinSpeedButton5Click(TObject* Sender);
  void btnSkinSpeedButton21Click(TObject* Sender);

  // ---- live sliders, preview, apply (glowmend_live.cpp) --------------------------------------------------
  void TrackBarToParam(TTrackBar* Bar, const String& ParamName, TIEProc_EX_Filter* Filter);
  void n(TObject* Sender);  // brightness
  void TrackBar_ContrastChange(TObject* Sender);
  void TrackBar_SatuChange(TObject* Sender);
  void TrackBar_RedChange(TObject* Sender);
  void TrackBar_GreenChange(TObject* Sender);
  void TrackBar_BlueChange(TObject* Sender);
  void TrackBar_TempChange(TObject* Sender);
  void TrackBar_TintChange(TObject* Sender);
  void TrackBar_SF_AmtChange(TObject* Sender);
  void TrackBar_SF_RadiusChange(TObject* Sender);
  void TrackBar_RH_AmtChange(TObject* Sender);
  void TrackBar_RH_RadiusChange(TObject* Sender);
  void TrackBar_FBFillLightChange(TObject* Sender);
  void TrackBar_FBBackLightChange(TObject* Sender);
  void TrackBar_FBRadiusChange(TObject* Sender);
  void txtSmartFlashRadiusChange(TObject* Sender);
  void txtReduceHighliteRadiusChange(TObject* Sender);
  void chk_Auto1Click(TObject* Sender);
  void chk_Auto2Click(TObject* Sender);
  void chk_Auto3Click(TObject* Sender);
  void chk_AutoWhiteBalanceClick(TObject* Sender);
  void chkAutoColorCorrectionClick(TObject* Sender);
  void CheckBox_FillBackLightActiveClick(TObject* Sender);
  void SyncFilterStates();
  void AutoFillBackLightRadius(TTrackBar* Bar);
  void btnApply1Click(TObject* Sender);
  void Apply2Click(TObject* Sender);
  void btnReset1Click(TObject* Sender);
  void ResetLiveControls();
  // The live sliders with their neutral positions, in the order the reset sets them.
  std::vector<std::pair<TTrackBar*, int>> LiveNeutrals() const;
  // The neutral position of a live slider; none for the others.
  std::optional<int> NeutralPosition(const TTrackBar* Bar) const;
  void SpeedButton2Click(TObject* Sender);
  void btnApplyChannelOffsetClick(TObject* Sender);
  void TogglePreview1MouseDown(TObject* Sender);
  void TogglePreview1MouseUp(TObject* Sender);

  // ---- one-click corrections (glowmend_auto.cpp) ---------------------------------------------------------
  void cmdAutoLevelsClick(TObject* Sender);
  void btnSkinSpeedButton1Click(TObject* Sender);
  void BtnAutoColorClick(TObject* Sender);
  void btnSkinSpeedButton8Click(TObject* Sender);
  void btnSkinSpeedButton9Click(TObject* Sender);
  void GrayBalance1Click(TObject* Sender);
  void btnSkinSpeedButton10Click(TObject* Sender);
  void btnSkinSpeedButton12Click(TObject* Sender);
  void btnSkinSpeedButton11Click(TObject* Sender);
  void btnSkinSpeedButton13Click(TObject* Sender);
  void btnSkinSpeedButton15Click(TObject* Sender);
  void btnSkinSpeedButton16Click(TObject* Sender);
  void btnRedPlus1yClick(TObject* Sender);
  void btnRedMin1yClick(TObject* Sender);
  void btnYellowPlus1yClick(TObject* Sender);
  void btnYellowMin1yClick(TObject* Sender);
  void btnMagantaPlus1yClick(TObject* Sender);
  void btnMagantaMinyClick(TObject* Sender);
  void btnWhitPlus1yClick(TObject* Sender);
  void btnBlackPlus1yClick(TObject* Sender);
  void UnsharpMask1Click(TObject* Sender);
  void btnSkinSpeedButton22Click(TObject* Sender);
  void btnSkinSpeedButton18Click(TObject* Sender);
  void SpeedButton5Click(TObject* Sender);
  void btnAutoLevelBatchClick(TObject* Sender);
  void btnAutoContrastBatchClick(TObject* Sender);
  void btn2Click(TObject* Sender);
  void btn3Click(TObject* Sender);
  void btnAutoLevel1Click(TObject* Sender);
  void BtnNewAutoCorrectionClick(TObject* Sender);
  void btnLevelsClick(TObject* Sender);
  void btnCurveClick(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void SpeedButton4Click(TObject* Sender);
  void SpeedButton6Click(TObject* Sender);
  // Hidden selection experiments.
  void btnSkinSelection1Click(TObject* Sender);
  void btnHairSelection1Click(TObject* Sender);
  void SpeedButton13Click(TObject* Sender);
  void Button50Click(TObject* Sender);
  void Button53Click(TObject* Sender);
  void btnSkinSpeedButton7Click(TObject* Sender);
  void btnSkinSpeedButton19Click(TObject* Sender);
  void btnSkinSpeedButton20Click(TObject* Sender);

  // ---- folders, batch, save, hand-over (glowmend_files.cpp) ----------------------------------------------
  void btnBrowseFolderClick(TObject* Sender);
  void iemPhotosDblClick(TObject* Sender);
  void ListFiles(const std::string& Folder, const std::string& Mask);
  void btnBatchAutoColorCorrectionClick(TObject* Sender);
  void btnSaveClick(TObject* Sender);
  void btnSaveToPictorellClick(TObject* Sender);
  void SpeedButton3Click(TObject* Sender);

  // ---- layers, tools, undo (glowmend_layers.cpp) ---------------------------------------------------------
  // One entry with its caption per layer, then each layer's thumbnail: one that memory refuses stays blank
  // under its caption, and the thumbnails are made again a while later, quietly, until they are whole.
  // False when one was refused.
  bool RefreshLayerThumbnails();
  void iemLayersImageSelect(TObject* Sender, int idx);
  void cboBlendModesChange(TObject* Sender);
  void tbTransparencyChange(TObject* Sender);
  void chkVisibleClick(TObject* Sender);
  void cmdDuplicateLayeryClick(TObject* Sender);
  void cmdMergeLayersClick(TObject* Sender);
  void cmdDeleteLayerClick(TObject* Sender);
  void btn4Click(TObject* Sender);
  void btnMarqueeSelectionClick(TObject* Sender);
  void btnEllipticalSelectionClick(TObject* Sender);
  void btnLassoSelectionClick(TObject* Sender);
  void btnMagicWandClick(TObject* Sender);
  void btnSkinSpeedButton4Click(TObject* Sender);
  void Undo1Click(TObject* Sender);
  void Redo1Click(TObject* Sender);
  void cmdUndoClick(TObject* Sender);
  void cmdRedoClick(TObject* Sender);

  // Closing the window ends the program (the hand-over and the hidden close buttons).
  void Close();

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void BuildForm();
  void BuildAutoPage(QWidget* Page);
  void BuildBatchPage(QWidget* Page);
  void BuildLayersPage(QWidget* Page);
  // Runs a correction the user asked for, a dialog that changes the picture among them (see
  // TDialogFailure). When it raises, the picture, its layers, the live chain with every control, both undo
  // lists, the view and the thumbnails are put back as they were, and Message, made with the button (its
  // caption, a tool bar button's hint, names the command), says once what could not be done.
  void CorrectOrKeep(TCommandMessage& Message, const std::function<void()>& Operation);
  // The command a correction's button runs, as its message names it.
  static std::string CorrectionName(const QAbstractButton* Button);
  // Puts back what CorrectOrKeep kept (its own record) and refreshes what shows it.
  struct TKeptPicture;
  void RestorePicture(TKeptPicture& Kept);
  // True while a correction runs under CorrectOrKeep (one it calls is part of it).
  bool fCorrecting = false;
  // Undo (IsUndo) or Redo on P, the view's processing object or the live chain's. The step itself is
  // taken whole or not at all; one refused says so once and leaves the picture and both lists as they
  // were. Once the picture changed the step stays taken: what failed after it (the live chain's snapshot,
  // a refresh) is done again here, or left blank where memory is still short.
  void StepOrKeep(TDuvarEzProc* P, bool IsUndo);
  // The view, the preview, the thumbnails, the histogram and the controls shown afresh; false when one
  // of them could not be (memory short).
  bool RefreshShown();
  // The live chain's snapshot of the picture on its change notice, while a step of the view's
  // processing object runs: Wanted until the notice takes it or it is refused there.
  enum class TStepSnapshot { None, Wanted, Refused, Taken };
  TStepSnapshot fStepSnapshot = TStepSnapshot::None;
  // What memory refused to show is shown again a while later, quietly, until whole: the thumbnails, or
  // (All) everything RefreshShown shows. The timer is made with the window, so asking for it later takes
  // no memory of the program's.
  void ShowAgainLater(bool All);
  void ShowAgain();
  QTimer* fShowAgain = nullptr;
  bool fShowAllAgain = false;
  // The common frame of the one-click corrections: empty test, wait cursor, preview lock, undo
  // snapshot, the operation, preview unlock, histogram refresh and control refresh.
  void RunCorrection(const std::function<void(TDuvarEzProc*)>& Operation);
  // Blends the current layer with a corrected copy of itself ("Auto Brightness", "AutoContrast").
  void BlendWithCorrectedCopy(bool AlwaysDuplicate, const std::function<void(TDuvarEzProc*)>& Operation);
  void LinearAuto(bool Level);
  // Selects the colours between From and To (mask depth 8) and feathers the selection by Feather.
  void SelectColourRange(TRGB From, TRGB To, int32_t Feather);
  // The portrait experiments: a layer to work on, a skin-colour selection (inverted for the background),
  // an undo snapshot and the previews dialog with the corrections.
  void PortraitEffect(bool Background);
  // Duplicates a single layer, else makes the top layer current.
  void WorkOnTopLayer();
  // The processor's previews dialog with these pages, under the preview lock.
  void OpenPreviews(TPreviewEffects Pages);
  void SetTool(TIEMouseInteractItems Interact, bool Selection, TCursor Cursor);
  void MergeTopIntoBelow();
  // Merges the current layer into the one below it; answers the two layers' GUIDs for HandOverSnapshots.
  std::vector<TGUID> MergeCurrentIntoBelow();
  // The merged layer carries on both: their snapshots restore into it.
  void HandOverSnapshots(const std::vector<TGUID>& Merged);
  // The folder run of the batch and of the hidden "skin" button: each "*.jpg" of a chosen folder loaded,
  // passed to Correct and written under the same name into its "Correction" subfolder.
  void FolderRun(const std::function<void()>& Correct);
  bool fCreated = false;
  // The lock taken at creation, released by the first refresh that finds a picture.
  bool fCreationLock = false;
  TViewFitKeeper fViewFit;

 public:
  // True while the batch runs: its corrections take no undo snapshots.
  bool fNoUndo = false;
  void BeginNoUndoRun() { fNoUndo = true; }
  void EndNoUndoRun() { fNoUndo = false; }
};

// The program's one main window (the tone dialogs reach it here); null before creation.
extern TGlowmend* Glowmend;

// The filter of both picture dialogs: "All (...)" and one entry per picture format, in the
// "Name (*.a;*.b)|*.a;*.b" form.
std::string GraphicFileFilter();

// The blend list's 38 entries, in the order of the layer operations they select.
extern const char* const GlowBlendModeNames[38];
