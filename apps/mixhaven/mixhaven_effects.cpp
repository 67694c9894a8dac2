// The galleries and the layers they add: one effect stretched over the photograph with the gallery's
// blend operation, hidden mask layers, the hidden mask and gradient commands, and the right click that
// hands a thumbnail to the external editor.
#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QSlider>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "apps/app_keep.h"
#include "apps/mixhaven/mixhaven.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging_ui/duvarezmview.h"
#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"

namespace fs = std::filesystem;

namespace {

// The effects' messages, made with the program: a refusal then still has its one message (see
// TCommandMessage).
std::vector<TCommandMessage> MakeGalleryMessages() {
  std::vector<TCommandMessage> m;
  m.reserve(13);
  for (const TEffectGallery& g : EffectGalleries)
    m.emplace_back("apply the effect " + QString::fromLatin1(g.TabCaption).simplified().toStdString(), u"Mixhaven");
  return m;
}
std::vector<TCommandMessage> gGalleryMessages = MakeGalleryMessages();
TCommandMessage gEffectStyleMessage("apply the Effect Style", u"Mixhaven");

// Reads a JPEG picture for a new layer; a missing or unreadable file names itself in the error.
void ReadJpeg(const std::string& File, TIEBitmap& Into) {
  std::error_code ec;
  if (!fs::is_regular_file(File, ec)) throw EIEException("The file " + File + " does not exist.");
  TDuvarEzIO io(&Into);
  if (!io.LoadFromFileJpeg(File) || Into.Width() < 1 || Into.Height() < 1)
    throw EIEException("The file " + File + " cannot be read.");
}

}  // namespace

std::string EffectFileOf(const std::string& ThumbnailFile) {
  const size_t slash = ThumbnailFile.find_last_of('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string lower = LowerCase(ThumbnailFile);
  const size_t at = lower.find(".jpg", nameAt);
  if (at == std::string::npos) return ThumbnailFile;
  return ThumbnailFile.substr(0, at) + ".efc" + ThumbnailFile.substr(at + 4);
}

void TfrmMixhaven::FillGallery(int i) {
  TDuvarEzMView* g = Galleries[i].get();
  const std::string folder = ProgramFolder() + (i < 13 ? EffectGalleries[i].Folder : "Effect/EffectStyle");
  g->Clear();
  g->FillFromDirectory(folder, -1, false, "", false, "", false, true, iedtNone, iedtNone, iedtFilename, false,
                       false);
  if (g->ImageCount() > 0) g->SetSelectedImage(0);
}

std::string TfrmMixhaven::SelectedFile(TDuvarEzMView* Gallery) const {
  const int sel = Gallery->SelectedImage();
  return sel < 0 ? std::string() : Gallery->GetImageFileName(sel);
}

void TfrmMixhaven::RemoveTopEffect() {
  TDuvarEzView* v = DuvarEzView1.get();
  int32_t top = v->LayersCount() - 1;
  if (top < 1) return;
  // A mask on top masks the effect under it: both go, so one effect stays over the photograph.
  const bool wasMask = v->Layers(top)->IsMask();
  v->SetLayersCurrent(top);
  v->LayersRemove(top);
  top = v->LayersCount() - 1;
  if (wasMask && top >= 1) {
    v->SetLayersCurrent(top);
    v->LayersRemove(top);
  }
  v->SetLayersCurrent(v->LayersCount() - 1);
}

TIELayer* TfrmMixhaven::AddLayerOverCurrent(TIEBitmap& Picture) {
  TDuvarEzView* v = DuvarEzView1.get();
  TIELayer* under = v->CurrentLayer();
  const int32_t x = under->PosX(), y = under->PosY(), w = under->Width(), h = under->Height();
  v->LayersAddEx(ielkImage, 0, 0, 0, 0, &Picture, true, false, true, true);
  TIELayer* layer = v->CurrentLayer();
  layer->SetPosX(x);
  layer->SetPosY(y);
  layer->SetWidth(w);
  layer->SetHeight(h);
  return layer;
}

void TfrmMixhaven::AddEffect(int Gallery) {
  if (Gallery < 0 || Gallery >= 13) return;
  EffectOrKeep(gGalleryMessages[size_t(Gallery)], [this, Gallery] { PlaceEffect(Gallery); });
}

void TfrmMixhaven::PlaceEffect(int Gallery) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty()) return;
  const std::string thumb = SelectedFile(Galleries[Gallery].get());
  if (thumb.empty()) return;
  // The effect is read before anything changes: a missing or damaged file leaves the picture as it is
  // (the effect's guard says why).
  TIEBitmap effect;
  ReadJpeg(EffectFileOf(thumb), effect);
  if (v->LayersCount() > 1) RemoveTopEffect();
  {
    TIEUpdateLock lock(v);
    AddLayerOverCurrent(effect)->SetOperation(EffectGalleries[Gallery].Operation);
    cboBlendModes->setCurrentIndex(int(EffectGalleries[Gallery].Operation));
  }
  RefreshLayerList();
}

void TfrmMixhaven::EffectOrKeep(TCommandMessage& Message, const std::function<void()>& Effect) {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty()) {
    Effect();
    return;
  }
  std::unique_ptr<TKeptLayers> layers;
  std::unique_ptr<TKeptHistory> history;
  const int blend = cboBlendModes->currentIndex(), opacity = tbTransparency->value();
  const bool shown = cxVisible->isChecked();
  TCommandFailure failure;
  try {
    layers = std::make_unique<TKeptLayers>(v);
    history = std::make_unique<TKeptHistory>(v->Proc());
    Effect();
    history->Done();
    return;
  } catch (...) {
    failure = TCommandFailure::Caught();
  }
  if (layers && history) {
    layers->Restore();
    history->Restore();
    const QSignalBlocker b1(cboBlendModes), b2(tbTransparency), b3(cxVisible);
    cboBlendModes->setCurrentIndex(blend);
    tbTransparency->setValue(opacity);
    cxVisible->setChecked(shown);
    // Where memory is still short, what cannot be drawn stays blank rather than wrong.
    try {
      v->Update();
      RefreshLayerList();
      UpdateUndoButtons();
    } catch (const std::exception&) {
    }
  }
  Message.Show(failure, MB_OK);
}

void TfrmMixhaven::AddJpegLayer(const std::string& File, const std::function<void(TIELayer*)>& Set) {
  TIEBitmap picture;
  ReadJpeg(File, picture);
  {
    TIEUpdateLock lock(DuvarEzView1.get());
    TIELayer* layer = AddLayerOverCurrent(picture);
    if (Set) Set(layer);
  }
  RefreshLayerList();
}

void TfrmMixhaven::AddMaskLayer(const std::string& File) {
  AddJpegLayer(File, [](TIELayer* layer) {
    layer->SetIsMask(true);
    layer->SetVisible(false);
  });
}

void TfrmMixhaven::iemEffectStyleDblClick(TObject*) {
  EffectOrKeep(gEffectStyleMessage, [this] { PlaceEffectStyle(); });
}

void TfrmMixhaven::PlaceEffectStyle() {
  TDuvarEzView* v = DuvarEzView1.get();
  if (v->IsEmpty() || v->LayersCount() < 2) return;
  const std::string file = SelectedFile(iemEffectStyle());
  if (file.empty()) return;
  if (v->LayersCount() > 2) v->LayersRemove(v->LayersCurrent());
  AddMaskLayer(file);
}

void TfrmMixhaven::btnAddMaskFromFileClick(TObject*) {
  if (!DuvarEzView1->IsEmpty()) AddMaskLayer(ProgramFolder() + "Masks/A001.jpg");
}

// The gradient is read from the program's folder.
void TfrmMixhaven::btnAddGradientToLayerClick(TObject*) {
  if (!DuvarEzView1->IsEmpty()) AddJpegLayer(ProgramFolder() + "MyGradient.jpg");
}

void TfrmMixhaven::btnBatchMaskClick(TObject*) {
  const std::string file = SelectedFile(iemEffectStyle());
  if (!file.empty()) AddMaskLayer(file);
}

void TfrmMixhaven::GalleryMouseUp(int Gallery, int Button) {
  if (Button != 1 || Gallery < 0 || Gallery >= 13) return;
  const std::string file = SelectedFile(Galleries[Gallery].get());
  if (!file.empty()) OpenInExternalEditor(file);
}

// The picture goes to the editor named by MIXHAVEN_EDITOR as its only argument; no shell is involved,
// so no character of the file name can become a command.
void TfrmMixhaven::OpenInExternalEditor(const std::string& File) {
  const char* editor = std::getenv("MIXHAVEN_EDITOR");
  if (!editor || !*editor) {
    ShowMixhavenMessage("No external editor is set: name its program in the environment variable MIXHAVEN_EDITOR.");
    return;
  }
  if (!QProcess::startDetached(QString::fromLocal8Bit(editor), QStringList{QString::fromStdString(File)}))
    ShowMixhavenMessage(std::string("The external editor ") + editor + " could not be started.");
}
