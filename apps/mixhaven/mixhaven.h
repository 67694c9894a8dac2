#pragma once
// Mixhaven's main window: the photograph in an editing view, fourteen galleries of effect images beside
// it; a double click lays the gallery's effect over the photograph as a stretched layer with the
// gallery's blend operation (or adds a hidden mask), which the user tunes, merges, saves, batches or
// hands back. Split by topic: mixhaven.cpp (creation, layout, zoom, roll-up panels), mixhaven_effects.cpp
// (galleries, effect and mask layers, the external editor), mixhaven_layers.cpp (layer list, opacity,
// blend, rotation, inversion, duplicate, merge, "Skin", undo), mixhaven_files.cpp (open, save, batch,
// hand-over).
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "PaintEngine/pe_manager.h"
#include "PaintEngine/pe_wintab.h"
#include "apps/app_forms.h"
#include "imaging/util/iedefs.h"
#include "platform/core/SysUtils.h"

// One effect gallery of the window: its tab, folder and the blend operation its effects get.
struct TEffectGallery {
  const char* TabCaption;
  const char* Name;
  const char* Folder;  // below the program's folder
  TIERenderOperation Operation;
};
// The thirteen effect galleries in tab order; the mask gallery "Effect/EffectStyle" is apart.
extern const TEffectGallery EffectGalleries[13];
// The blend list's 38 entries, indexed by render operation.
extern const char* const MixBlendModeNames[38];

// The effect image beside a thumbnail: the first ".jpg" of the file name (letter case ignored) replaced
// by ".efc"; the folders of the path are left as they are. Unchanged when the name holds no ".jpg".
std::string EffectFileOf(const std::string& ThumbnailFile);

// A message box with the program's caption.
void ShowMixhavenMessage(const std::string& Text);

class TCommandMessage;

class TfrmMixhaven : public QWidget, public TObject {
 public:
  // Builds the controls and runs FormCreate.
  explicit TfrmMixhaven(QWidget* Parent = nullptr);
  ~TfrmMixhaven() override;

  // The picture last loaded (hand-over or open dialog); "Reset Image" reloads it.
  std::string ImageFileName;

  // ---- components --------------------------------------------------------------------------------------
  std::unique_ptr<TDuvarEzView> DuvarEzView1;
  std::unique_ptr<TDuvarEzView> DuvarEzView5;  // hidden preview of the selected layer
  std::unique_ptr<TOpenDuvarEzDialog> OpenDuvarEzDialog1;
  std::unique_ptr<TSaveDuvarEzDialog> SaveDuvarEzDialog1;
  std::unique_ptr<TDravelWinTab> DravelWinTab1;
  std::unique_ptr<TDuvarEzPaintEngineManager> PE_MANAGER;
  // The galleries in tab order, then the mask gallery (index 13).
  std::unique_ptr<TDuvarEzMView> Galleries[14];
  TDuvarEzMView* iemMultiple() const { return Galleries[0].get(); }
  TDuvarEzMView* iemScreen() const { return Galleries[1].get(); }
  TDuvarEzMView* iemHardLight() const { return Galleries[2].get(); }
  TDuvarEzMView* iemSoftLight() const { return Galleries[3].get(); }
  TDuvarEzMView* imeXFedar() const { return Galleries[4].get(); }
  TDuvarEzMView* imeBurnColour() const { return Galleries[5].get(); }
  TDuvarEzMView* imeInverseColourBurn() const { return Galleries[6].get(); }
  TDuvarEzMView* imeRed() const { return Galleries[7].get(); }
  TDuvarEzMView* imeGreen() const { return Galleries[8].get(); }
  TDuvarEzMView* imeBlue() const { return Galleries[9].get(); }
  TDuvarEzMView* imeHue() const { return Galleries[10].get(); }
  TDuvarEzMView* imeColor() const { return Galleries[11].get(); }
  TDuvarEzMView* imeColorize() const { return Galleries[12].get(); }
  TDuvarEzMView* iemEffectStyle() const { return Galleries[13].get(); }

  // ---- controls ----------------------------------------------------------------------------------------
  TControlHost* DuvarEzView1Host = nullptr;
  TscExPanel* pnlBottom = nullptr;
  QTabWidget* PageControl1 = nullptr;
  TscExPanel* scExPanel1 = nullptr;
  QTabWidget* PageControl2 = nullptr;
  TscExPanel* spSkinExPanel3 = nullptr;
  QWidget* pnlToolsHidden = nullptr;  // the tool rows below the panel's visible height
  // Top row.
  QToolButton *btnBrowseFolder = nullptr, *btnSave = nullptr, *SpeedButton2 = nullptr, *SpeedButton5 = nullptr,
              *btn2 = nullptr, *SpeedButton30 = nullptr, *spSkinSpeedButton8 = nullptr;
  QCheckBox* cxVisible = nullptr;
  TTrackBar* tbTransparency = nullptr;
  // Below the visible row.
  QComboBox* cboBlendModes = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPushButton *Button_DeleteLayer = nullptr, *cmdDuplicateLayer = nullptr, *cmdMergeLayersClick = nullptr,
              *SpeedButton6 = nullptr, *btn_undo = nullptr, *btn_redo = nullptr, *SpeedButton3 = nullptr,
              *SpeedButton1 = nullptr, *spSkinSpeedButton21 = nullptr, *btnBatchMask = nullptr,
              *btnAddMaskFromFile = nullptr, *btnAddGradientToLayer = nullptr, *cmdApplyChannelOffset = nullptr;
  QSpinBox* SpinEdit_zoom = nullptr;
  QListWidget* lstFiles = nullptr;

  // ---- creation, zoom, roll-up panels (mixhaven.cpp) ----------------------------------------------------
  void FormCreate(TObject* Sender);
  void FormActivate(TObject* Sender);
  void DuvarEzView1ViewChange(TObject* Sender, int32_t Change);
  void SpinEdit_zoomChange(TObject* Sender);
  void scExPanel1CanResize(TObject* Sender, int& NewWidth, int& NewHeight, bool& Resize);
  void scExPanel1ChangeRollUpState(TObject* Sender);
  void scExPanel1Click(TObject* Sender);
  void scExPanel1Close(TObject* Sender);

  // ---- galleries, effects, masks (mixhaven_effects.cpp) -------------------------------------------------
  // Fills gallery i from its folder beside the executable and selects its first thumbnail.
  void FillGallery(int i);
  // The double click of effect gallery i (0..12): one effect over the photograph.
  // The gallery's selected effect over the photograph (the next replaces the last); a failure leaves the
  // picture as it was and says so (EffectOrKeep).
  void AddEffect(int Gallery);
  void PlaceEffect(int Gallery);
  void PlaceEffectStyle();
  // Runs an effect the user asked for. When it raises, the layers with their pixels, the undo lists, the
  // effect's controls, the layer list and the view are put back as they were, and Message (made before,
  // naming the effect) says once what could not be done.
  void EffectOrKeep(TCommandMessage& Message, const std::function<void()>& Effect);
  // A mask from File as a hidden mask layer over the current layer (no checks).
  void AddMaskLayer(const std::string& File);
  // The selected thumbnail's file of a gallery ("" when none).
  std::string SelectedFile(TDuvarEzMView* Gallery) const;
  void iemMultipleDblClick(TObject*) { AddEffect(0); }
  void iemScreenDblClick(TObject*) { AddEffect(1); }
  void iemHardLightDblClick(TObject*) { AddEffect(2); }
  void iemSoftLightDblClick(TObject*) { AddEffect(3); }
  void imeXFedarDblClick(TObject*) { AddEffect(4); }
  void imeBurnColourDblClick(TObject*) { AddEffect(5); }
  void imeInverseColourBurnDblClick(TObject*) { AddEffect(6); }
  void imeRedDblClick(TObject*) { AddEffect(7); }
  void imeGreenDblClick(TObject*) { AddEffect(8); }
  void imeBlueDblClick(TObject*) { AddEffect(9); }
  void imeHueDblClick(TObject*) { AddEffect(10); }
  void imeColorDblClick(TObject*) { AddEffect(11); }
  void imeColorizeDblClick(TObject*) { AddEffect(12); }
  void iemEffectStyleDblClick(TObject* Sender);
  // The right button released on effect gallery i opens its selected thumbnail in the external editor.
  void GalleryMouseUp(int Gallery, int Button);
  void OpenInExternalEditor(const std::string& File);
  void btnAddMaskFromFileClick(TObject* Sender);
  void btnAddGradientToLayerClick(TObject* Sender);
  void btnBatchMaskClick(TObject* Sender);

  // ---- layers (mixhaven_layers.cpp) --------------------------------------------------------------------
  void RefreshLayerList();
  void ShowLayerPreview(int32_t Layer);
  void ListBox1Click(TObject* Sender);
  void cboBlendModesChange(TObject* Sender);
  void tbTransparencyChange(TObject* Sender);
  void cxVisibleClick(TObject* Sender);
  void SpeedButton30Click(TObject* Sender);
  void spSkinSpeedButton8Click(TObject* Sender);
  void Button_DeleteLayerClick(TObject* Sender);
  void cmdDuplicateLayeryClick(TObject* Sender);
  void cmdMergeLayersClickClick(TObject* Sender);
  void cmdApplyChannelOffsetClick(TObject* Sender);
  void SpeedButton6Click(TObject* Sender);
  void btn_undoClick(TObject* Sender);
  void btn_redoClick(TObject* Sender);
  // Undo (IsUndo) or Redo: a step refused leaves the picture and both lists as they were and says so once;
  // one taken before something after it failed stays taken and is shown afresh.
  void StepOrKeep(bool IsUndo);
  void Button7Click(TObject* Sender);
  void UpdateUndoButtons();

  // ---- files (mixhaven_files.cpp) ----------------------------------------------------------------------
  // The hand-over folder: the executable's folder with a trailing delimiter.
  static std::string HandOverFolder();
  void LoadHandOver();
  // Open and "Reset Image": File becomes the only picture, with a history of its own.
  void OpenPicture(const std::string& File);
  void btnBrowseFolderClick(TObject* Sender);
  void DuvarEzView1DblClick(TObject* Sender);
  void SpeedButton5Click(TObject* Sender);
  void btnSaveClick(TObject* Sender);
  void SpeedButton2Click(TObject* Sender);
  void spSkinSpeedButton21Click(TObject* Sender);
  void btn2Click(TObject* Sender);
  void SpeedButton3Click(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void BuildForm();
  void BuildToolPanel();
  void ConnectHandlers();
  // Removes the top layer and, when it was a mask, the effect under it (never layer 0).
  void RemoveTopEffect();
  // Adds Picture as an image layer placed and sized as the current layer; answers the new layer.
  TIELayer* AddLayerOverCurrent(TIEBitmap& Picture);
  // Reads the JPEG File (a missing or unreadable one throws before anything changes), adds it over the
  // current layer, lets Set adjust the new layer within the same update, then lists the layers again.
  void AddJpegLayer(const std::string& File, const std::function<void(TIELayer*)>& Set = {});
  // Thumbnail I of a batch: the gallery's picture I in folder order, from the first again after the last.
  std::string BatchFile(TDuvarEzMView* Gallery, int I, const char* Holds) const;
  // Merges the layers for writing: LayersMergeAll, then the top two should more than one remain.
  void MergeForSaving();
  // The folder run of both batch variants: each "*.jpg" of a chosen folder loaded, given its effect by
  // AddEffectTo(i) and written under the same name into the folder's "Correction".
  void FolderBatch(const std::function<void(int)>& AddEffectTo);
  bool fCreated = false;
  // Every fit of the photograph goes through it, so the picture stays fitted as the window or a panel
  // beside the view changes size, until the user zooms by hand.
  TViewFitKeeper fViewFit;
};
