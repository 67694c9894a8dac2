#pragma once
// What the processor's preview call hands to the preview dialog and takes back. The dialog itself (its
// pages and controls) lives in imaging_ui, which installs the factory below at start-up; the library
// reaches it only through that hook.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "imaging/util/ietypes.h"
#include "platform/core/Sets.h"
#include "platform/core/Types.h"
#include "platform/ui/Forms.h"

class TDuvarEzView;

// The pages the dialog offers.
enum TPreviewEffect : uint8_t {
  peAll,
  peContrast,
  peHSV,
  peHSL,
  peRGB,
  peUserFilt,
  peEqualize,
  peBumpMap,
  peLens,
  peWave,
  peMorph,
  peRotate,
  peFFT,
  peGamma,
  peSharpen,
  peResize,
  peSoftShadow,
  peAutoEnhance,
  peCrop
};
using TPreviewEffects = TSet<TPreviewEffect, 32>;

// Settings of the preview dialog kept by the processor between calls: the dialog's last size (0: none).
class TIPDialogParams : public TObject {
 public:
  int32_t DialogWidth = 0;
  int32_t DialogHeight = 0;
};

// The preview dialog as the processor drives it.
class TIEPreviewsForm : public TDialogForm {
 public:
  using TDialogForm::TDialogForm;

  // The picture being edited (its buffer carries the result when the dialog is accepted) and the live
  // result; both made by the dialog.
  TDuvarEzView* DuvarEz1 = nullptr;
  TDuvarEzView* DuvarEz2 = nullptr;

  // Read when the dialog is shown; DefaultLockPreview follows the dialog's "lock preview" box.
  bool DefaultLockPreview = false;
  bool ShowReset = true;
  bool HardReset = true;
  bool ResetAllTabs = true;

  // Progress of the pages' operations.
  TIEProgressEvent ProgressCallback;
  TObject* ProgressSender = nullptr;

  TPreviewEffects Effects;  // pages offered; peAll offers every page
  int32_t InitialPage = -1;  // a TPreviewEffect, or -1: none chosen (the first offered)
  TIPDialogParams* DialogParams = nullptr;
  std::vector<String>* OpList = nullptr;  // one line per page applied
  String UndoCaption;  // what was applied, once the dialog is accepted
  // A refused allocation that ended the dialog; the preview call raises it once the dialog returned.
  std::exception_ptr Failure;

  // Colour of the background panels of the rotate and crop pages.
  virtual void SetBackgroundPanelsColor(TColor Value) = 0;
  // Folder the filter open and save dialogs start in.
  virtual void SetFiltersInitialDir(const std::string& Dir) = 0;
  virtual void UpdateLanguage() = 0;
};

// Installed by imaging_ui; without it the preview call answers false.
extern std::function<TIEPreviewsForm*(TComponent* Owner)> IECreatePreviewsFormHook;
