// The curves dialog's presets: the list of the "Curves" folder, loading, saving and curves from a text.
#include <QByteArray>
#include <QComboBox>
#include <QFile>
#include <vector>

#include "apps/tonevale/dialogs/curvesdialog.h"
#include "apps/tonevale/dialogs/dialogutil.h"
#include "platform/ui/Dialogs.h"

void TFormCurvesCorrection::FillPresetList() {
  const std::vector<std::string> Names = ::FillPresetList(CurvesPath);
  cbPreset->clear();
  for (const std::string& n : Names) AddPreset(cbPreset->count(), n);
}

// A preset's name is kept as the bytes of its file's name (shown as the file system's encoding reads
// it): a name that is not UTF-8 would otherwise name no file when it is loaded.
void TFormCurvesCorrection::AddPreset(int Index, const std::string& Name) {
  cbPreset->insertItem(Index, QFile::decodeName(QByteArray::fromStdString(Name)), QByteArray::fromStdString(Name));
}

std::string TFormCurvesCorrection::PresetName(int Index) const {
  return cbPreset->itemData(Index).toByteArray().toStdString();
}

void TFormCurvesCorrection::cbPresetChange() {
  const int i = cbPreset->currentIndex();
  if (i >= 0) LoadCurveFile(i);
}

void TFormCurvesCorrection::LoadCurveFile(int Index) {
  if (Index < 0 || Index >= cbPreset->count()) return;
  const std::string File = CurvesPath + PresetName(Index) + ".acv";
  const std::string Msg = ::LoadCurveFile(File, Curves);
  if (!Msg.empty()) {
    ShowToneMessage(Msg);
    return;
  }
  SelectedPoint = -1;
  DrawCurve();
}

void TFormCurvesCorrection::btnAddClick() {
  String Name = u"User";
  // A cancelled box saves nothing.
  if (!InputQuery(u"Give the curve a name", u"Please type a name ", Name)) return;
  const std::string N = StringToUTF8(Name);
  if (N.empty()) return;
  if (const std::string Msg = CheckPresetName(N); !Msg.empty()) {
    ShowToneMessage(Msg);
    return;
  }
  SaveCurvePreset(CurvesPath, N, Curves);
  std::vector<std::string> Items;
  for (int k = 0; k < cbPreset->count(); ++k) Items.push_back(PresetName(k));
  const size_t Before = Items.size();
  const int Index = AddPresetName(Items, N);
  if (Items.size() != Before) AddPreset(Index, N);
  cbPreset->setCurrentIndex(Index);
}

void TFormCurvesCorrection::SetCurve(const std::string& s) {
  if (!::SetCurve(s, Curves)) return;
  SelectedPoint = -1;
  DrawCurve();
}
