// Pictures in and out of the window: the folder gallery, the batch into "Correction", Save and the
// hand-over of "Temp.png" to the album program.
#include <QApplication>
#include <QListWidget>
#include <QTabWidget>
#include <filesystem>
#include <optional>

#include "apps/app_files.h"
#include "apps/app_keep.h"
#include "apps/tonevale/glowmend.h"
#include "apps/tonevale/glowmend_util.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/ienoautoundo.h"
#include "imaging_ui/duvarezmview.h"
#include "imaging_ui/iepicturedialogs.h"
#include "platform/core/Strings.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

namespace {

using glowmend::TWaitCursor;
using TNoUndoRun = TPairedScope<TGlowmend, &TGlowmend::BeginNoUndoRun, &TGlowmend::EndNoUndoRun>;
using glowmend::StrToIntDef0;

void ShowMessage(const std::string& Text) { MessageBox(UTF8ToString(Text), u"Tonevale", MB_OK); }

// A "*.ext" mask against a file name; the extension is compared without regard to letter case.
bool MatchesMask(const std::string& Name, const std::string& Mask) {
  if (Mask.size() < 2 || Mask[0] != '*') return Name == Mask;
  const std::string ext = Mask.substr(1);
  if (Name.size() < ext.size()) return false;
  return LowerCase(Name.substr(Name.size() - ext.size())) == LowerCase(ext);
}

}  // namespace

void TGlowmend::btnBrowseFolderClick(TObject*) {
  if (!InputPath.empty()) {
    std::string p = InputPath;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    InputPath = fs::path(p).parent_path().string();
  } else {
    InputPath = "Desktop";
  }
  std::string dir = InputPath == "Desktop" ? std::string() : InputPath;
  if (!SelectDirectory(u"Select Folder", "Desktop", dir)) return;
  InputPath = dir;
  TWaitCursor wait;
  ProcessMessages();
  iemPhotos->Clear();
  iemPhotos->SetLookAhead(500);
  iemPhotos->SetShowText(true);
  iemPhotos->FillFromDirectory(InputPath, -1, false, "", false, "", false, true, iedtNone, iedtNone, iedtFilename,
                               false, false);
  ProcessMessages();
  if (iemPhotos->ImageCount() > 0) iemPhotos->SetSelectedImage(0);
  pgcSkinPageControlGalleries->setCurrentWidget(tsSkinTabSheetBG);
}

void TGlowmend::iemPhotosDblClick(TObject*) {
  const int sel = iemPhotos->SelectedImage();
  if (sel < 0) return;
  const std::string file = iemPhotos->GetImageFileName(sel);
  if (file.empty()) return;
  OpenImageFile(file);
}

void TGlowmend::ListFiles(const std::string& Folder, const std::string& Mask) {
  lstFiles->clear();
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(Folder, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const std::string name = e.path().filename().string();
    if (MatchesMask(name, Mask)) AddFileName(lstFiles, name);
  }
}

void TGlowmend::FolderRun(const std::function<void()>& Correct) {
  TDuvarEzView* v = DuvarEzView1.get();
  // Updates are held until the closing message (the scope also releases them on the early ways out).
  std::optional<TIEUpdateLock> lock(std::in_place, v);
  std::string folder;
  if (!SelectDirectory(u"Select Folder", "Desktop", folder)) return;
  const std::string out = (fs::path(folder) / "Correction").string();
  if (!fs::is_directory(out)) fs::create_directories(out);
  ListFiles(folder, "*.jpg");
  if (lstFiles->count() == 0) {
    ShowMessage("There are no Files in Source Folder to Process");
    return;
  }
  // The run keeps no undo: full-size snapshots of every file would fill the temporary folder.
  TIENoAutoUndoScope noAutoUndo(v->Proc());
  TNoUndoRun noUndo(this);
  // Each file is loaded, corrected and saved with the preview locked: a layer that holds previewed
  // pixels would otherwise get the saved pixels of the picture on screen written over the file.
  std::optional<glowmend::TPreviewLock> previewLock(std::in_place, IEProcEX1.get());
  for (int i = 0; i < lstFiles->count(); ++i) {
    const std::string name = FileNameAt(lstFiles, i);
    TWaitCursor wait;
    try {
      if (!v->IO()->LoadFromFileJpeg((fs::path(folder) / name).string())) throw EIEException("Cannot read " + name);
      Correct();
      if (!v->IO()->SaveToFileJpeg((fs::path(out) / name).string())) throw EIEException("Cannot write " + name);
      v->ClearAll();
    } catch (const std::exception& e) {
      ShowMessage(std::string("Error while Saving Image.") + "\r" + e.what());
    }
  }
  previewLock.reset();
  lock.reset();
  ShowMessage("Process Completed");
}

void TGlowmend::btnBatchAutoColorCorrectionClick(TObject* Sender) {
  FolderRun([this, Sender] {
    BtnAutoColorClick(Sender);
    cmdAutoLevelsClick(Sender);
  });
}

// The experiment only measured each picture; its copies go to the chosen folder's "Correction" rather
// than to a folder fixed in the program.
void TGlowmend::SpeedButton3Click(TObject*) {
  FolderRun([] {});
}

void TGlowmend::btnSaveClick(TObject*) {
  // A cancelled dialog keeps the picture and its layers: only a confirmed save merges and empties.
  if (!SaveDuvarEzDialog1->Execute()) return;
  TDuvarEzView* v = DuvarEzView1.get();
  // Locked, the layers hold their own pixels: a preview that was not applied is not written.
  glowmend::TPreviewLock lock(IEProcEX1.get());
  TAfterSave after(SaveDuvarEzDialog1->FileName, u"Tonevale");
  // The file holds the top layer merged into the one below.
  std::vector<TGUID> merged;
  SaveMerged(
      v,
      [&] {
        v->SetLayersCurrent(v->LayersCount() - 1);
        merged = MergeCurrentIntoBelow();
      },
      SaveDuvarEzDialog1->FileName);
  after.Run([&] { HandOverSnapshots(merged); }, [v] { v->LayersClear(); }, [v] { v->Blank(); });
}

void TGlowmend::btnSaveToPictorellClick(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  {
    glowmend::TPreviewLock lock(IEProcEX1.get());
    SaveMerged(
        v,
        [&] {
          // The window closes once the file is written: the snapshots stay with the layers they were of.
          v->SetLayersCurrent(v->LayersCount() - 1);
          MergeCurrentIntoBelow();
        },
        ProgramFolder() + "Temp.png");
  }
  Close();
}
