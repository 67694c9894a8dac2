// The cutting window's files: the open and save dialogs, the hand-over of the result to the album
// program as "Temp.png", and the close and exit commands.
#include "apps/snipford/autocutting.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/io/duvarezio.h"
#include "imaging_ui/iepicturedialogs.h"
#include "platform/ui/ControlHost.h"

namespace {
const char* const kOpenFilter =
    "All graphics|*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.pcx;*.png;*.bmp;*.wmf;*.emf;*.ico;*.cur;*.avi|JPEG Bitmap "
    "(JPG;JPEG)|*.jpg;*.jpeg|CompuServe Bitmap (GIF)|*.gif|TIFF Bitmap (TIF;TIFF)|*.tif;*.tiff|PaintBrush "
    "(PCX)|*.pcx|Portable Network Graphics (PNG)|*.png|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp|Enhanced "
    "Windows Metafile (EMF)|*.emf|Windows Metafile (WMF)|*.wmf|Icon resource (ICO)|*.ico|Cursor Resource "
    "(CUR)|*.cur|Video for Windows (AVI)|*.avi";
}

void TfrmAutoCutting::SpeedButton7Click() {
  ViewHost->show();
  if (!OpenDuvarEzDialog1) {
    OpenDuvarEzDialog1 = std::make_unique<TOpenDuvarEzDialog>();
    OpenDuvarEzDialog1->Title = "Open skin";
    OpenDuvarEzDialog1->Filter = kOpenFilter;
  }
  if (!OpenDuvarEzDialog1->Execute()) return;
  EndStroke();
  if (!DuvarEzView1->IO()->LoadFromFileAuto(OpenDuvarEzDialog1->FileName))
    throw EIEException("Cannot open the picture " + OpenDuvarEzDialog1->FileName);
  SetupAutoCutting();
}

void TfrmAutoCutting::SpeedButton1Click() {
  if (!SaveDialogPSD) {
    SaveDialogPSD = std::make_unique<TSaveDuvarEzDialog>();
    SaveDialogPSD->Title = "Save file";
    SaveDialogPSD->DefaultExt = "psd";
    SaveDialogPSD->Filter = "Photoshop File|*.psd|PNG File|*.png";
  }
  if (!SaveDialogPSD->Execute()) return;
  EndStroke();
  DuvarEzView1->IO()->SaveToFile(SaveDialogPSD->FileName, -1);
}

void TfrmAutoCutting::SpeedButton21Click() {
  EndStroke();
  TDuvarEzView* v = DuvarEzView1.get();
  // Only the top two layers are merged; lower ones stay as they are.
  if (v->LayersCount() > 1) {
    const int32_t top = v->LayersCount() - 1;
    v->SetLayersCurrent(top);
    v->LayersMerge(top, top - 1, true);
  }
  v->IO()->SaveToFile(HandOverFolder() + "Temp.png", -1);
  close();
}

void TfrmAutoCutting::FileCloseItemClick() {
  EndStroke();
  DuvarEzView1->LayersClear();
  DuvarEzView1->Blank();
  DuvarEzView1->Clear();
  // The closed picture's unedited copies and its history go with it (each as large as the picture), as an
  // opened one starts afresh: nothing remains that Undo, the chroma key or the restore brush could bring
  // back into the empty view.
  PEM1->Params_History()->SetHistoryBitmap(nullptr);
  fpeHistoryBMP.reset();
  fForegroundSrc.reset();
  TDuvarEzProc* p = DuvarEzView1->Proc();
  p->ClearAllUndo();
  p->ClearAllRedo();
}

void TfrmAutoCutting::FileExitItemClick() { close(); }
