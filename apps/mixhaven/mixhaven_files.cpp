// Pictures in and out of the effects window: the hand-over picture, open, reset, save, the previews
// dialog, the two folder batches into "Correction" and the hand-over of "Temp.png" to the album program.
#include <QApplication>
#include <QListWidget>

#include <filesystem>

#include "apps/app_files.h"
#include "apps/app_keep.h"
#include "apps/app_open.h"
#include "apps/mixhaven/mixhaven.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging_ui/duvarezmview.h"
#include "imaging_ui/iepicturedialogs.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

void ShowMixhavenMessage(const std::string& Text) { MessageBox(UTF8ToString(Text), u"Mixhaven", MB_OK); }

namespace {

// The busy cursor for the life of the object.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace

std::string TfrmMixhaven::HandOverFolder() { return ProgramFolder(); }

void TfrmMixhaven::LoadHandOver() {
  const std::string file = HandOverFolder() + "image.png";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    ImageFileName.clear();
    return;
  }
  IEOpenAsOnlyPicture(DuvarEzView1.get(), file);
  ImageFileName = file;
  fViewFit.Fit();
}

// A picture that cannot be read changes nothing: the view, its layers and both histories stay. A new
// photograph starts a new history: the snapshots of the one before belong to its layers, and Undo and
// Redo have nothing of this one to go back to.
void TfrmMixhaven::OpenPicture(const std::string& File) {
  TDuvarEzView* v = DuvarEzView1.get();
  {
    TWaitCursor wait;
    TIEUpdateLock lock(v);
    std::string name = File;
    IEOpenAsOnlyPicture(v, File, [&] {
      ImageFileName.swap(name);
      v->Proc()->ClearAllUndo();
      v->Proc()->ClearAllRedo();
    });
    fViewFit.Fit();
  }
  fViewFit.Fit();
  RefreshLayerList();
  UpdateUndoButtons();
}

void TfrmMixhaven::btnBrowseFolderClick(TObject*) {
  if (!OpenDuvarEzDialog1->Execute()) return;
  OpenPicture(OpenDuvarEzDialog1->FileName);
}

void TfrmMixhaven::DuvarEzView1DblClick(TObject* Sender) { btnBrowseFolderClick(Sender); }

void TfrmMixhaven::SpeedButton5Click(TObject*) {
  // Without a loaded picture there is nothing to go back to; the blank canvas stays.
  if (ImageFileName.empty()) return;
  OpenPicture(ImageFileName);
}

void TfrmMixhaven::MergeForSaving() {
  TDuvarEzView* v = DuvarEzView1.get();
  v->LayersMergeAll(true);
  if (v->LayersCount() > 1) {
    const int32_t top = v->LayersCount() - 1;
    v->SetLayersCurrent(top);
    v->LayersMerge(top, top - 1, true);
  }
}

// A cancelled dialog keeps the picture and its layers; merging, saving and emptying follow a confirmed
// name only.
void TfrmMixhaven::btnSaveClick(TObject*) {
  if (!SaveDuvarEzDialog1->Execute()) return;
  TDuvarEzView* v = DuvarEzView1.get();
  TAfterSave after(SaveDuvarEzDialog1->FileName, u"Mixhaven");
  SaveMerged(v, [this] { MergeForSaving(); }, SaveDuvarEzDialog1->FileName);
  after.Run([v] { v->LayersClear(); }, [v] { v->Blank(); }, [this] { RefreshLayerList(); });
}

void TfrmMixhaven::SpeedButton2Click(TObject*) {
  SaveMerged(DuvarEzView1.get(), [this] { MergeForSaving(); }, HandOverFolder() + "Temp.png");
  close();
}

void TfrmMixhaven::spSkinSpeedButton21Click(TObject*) { close(); }

void TfrmMixhaven::btn2Click(TObject*) {
  TDuvarEzView* v = DuvarEzView1.get();
  // Without a photograph (the blank canvas, or the view emptied by a save) there is nothing to correct,
  // as there is nothing to reset.
  if (ImageFileName.empty() || v->IsEmpty()) return;
  v->Proc()->SaveUndo(ieuImage, false);
  v->Proc()->DoPreviews(TPreviewEffects{peContrast, peHSV, peHSL, peRGB, peEqualize, peFFT, peGamma, peSharpen,
                                        peAutoEnhance},
                        true, -1, -1, -1, -1);
  UpdateUndoButtons();
}

// The shipped thumbnails are never used up: file i of a batch takes the gallery's thumbnail i in folder
// order, from the first again after the last.
void TfrmMixhaven::FolderBatch(const std::function<void(int)>& AddEffectTo) {
  std::string folder;
  if (!SelectDirectory(u"Select Folder", "Desktop", folder)) return;
  const fs::path out = fs::path(folder) / "Correction";
  std::error_code ec;
  if (!fs::is_directory(out, ec) && !fs::create_directories(out, ec))
    throw EWriteError("Cannot create the folder " + out.string());
  lstFiles->clear();
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    std::error_code ec2;
    if (e.is_directory(ec2)) continue;
    const std::string name = e.path().filename().string();
    if (name.size() >= 4 && LowerCase(name.substr(name.size() - 4)) == ".jpg") AddFileName(lstFiles, name);
  }
  if (lstFiles->count() == 0) {
    ShowMixhavenMessage("There are no Files in Source Folder to Process");
    return;
  }
  TDuvarEzView* v = DuvarEzView1.get();
  // Each file is loaded into an empty view: the photograph and effect layers on screen would otherwise
  // take the first file and be merged into it.
  v->LayersClear();
  v->Blank();
  v->ClearAll();
  for (int i = 0; i < lstFiles->count(); ++i) {
    const std::string name = FileNameAt(lstFiles, i);
    {
      TWaitCursor wait;
      try {
        if (!v->IO()->LoadFromFileJpeg((fs::path(folder) / name).string())) throw EIEException("Cannot read " + name);
        AddEffectTo(i);
        v->LayersMergeAll(true);
        if (!v->IO()->SaveToFileJpeg((out / name).string())) throw EIEException("Cannot write " + name);
        v->ClearAll();
      } catch (const std::exception& e) {
        ShowMixhavenMessage(std::string("Error while Saving Image.") + "\r" + e.what());
      }
    }
  }
  v->ClearAll();
  ShowMixhavenMessage("Process Completed");
  RefreshLayerList();
}

std::string TfrmMixhaven::BatchFile(TDuvarEzMView* Gallery, int I, const char* Holds) const {
  if (Gallery->ImageCount() < 1) throw EIEException(Holds);
  Gallery->SetSelectedImage(I % Gallery->ImageCount());
  return SelectedFile(Gallery);
}

void TfrmMixhaven::SpeedButton3Click(TObject*) {
  FolderBatch([this](int i) {
    const std::string file = BatchFile(iemEffectStyle(), i, "The gallery Effect Style holds no mask.");
    TIEUpdateLock lock(DuvarEzView1.get());
    AddMaskLayer(file);
  });
}

// "Double Color": the thumbnail itself, through the blue channel.
void TfrmMixhaven::SpeedButton1Click(TObject*) {
  FolderBatch([this](int i) {
    AddJpegLayer(BatchFile(imeColor(), i, "The gallery Double Color holds no picture."),
                 [](TIELayer* layer) { layer->SetOperation(ielBlue); });
  });
}
