/*
 * Builds the filter strings of the picture formats and runs the modal open and save dialogs with
 * them. A filter travels as one string: Join writes it from kFormats, IEDialogNameFilters splits
 * it into entries, and Prepare hands those to the Qt dialog. File names are kept as bytes in the
 * file system's encoding and converted with encodeName and decodeName at the dialog's edge.
 */
#include "imaging_ui/iepicturedialogs.h"

#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include "imaging/io/duvarezio.h"
#include "platform/ui/Dialogs.h"

namespace {
struct TFormatEntry {
  const char* Name;
  const char* Patterns;
  bool Writes;
};
// The formats of the input/output component.
const TFormatEntry kFormats[] = {
    {"JPEG Bitmap", "*.jpg *.jpeg *.jpe", true},
    {"Portable Network Graphics", "*.png", true},
    {"TIFF Bitmap", "*.tif *.tiff", true},
    {"Windows Bitmap", "*.bmp *.dib", true},
    {"CompuServe Bitmap", "*.gif", true},
    {"PaintBrush", "*.pcx", true},
    {"Targa Bitmap", "*.tga *.targa", true},
    {"Photoshop", "*.psd", true},
    {"JPEG 2000", "*.jp2 *.j2k", true},
};

// Each entry is added with a leading ";;", so the open filter can append the list straight after
// "All pictures (...)", while the save filter cuts the first two characters off. That cut needs at
// least one writable format in the table.
std::string Join(bool WritableOnly) {
  std::string All, Each;
  for (const auto& f : kFormats) {
    if (WritableOnly && !f.Writes) continue;
    if (!All.empty()) All += ' ';
    All += f.Patterns;
    Each += std::string(";;") + f.Name + " (" + f.Patterns + ")";
  }
  return WritableOnly ? Each.substr(2) : "All pictures (" + All + ")" + Each;
}

}  // namespace

std::vector<std::string> IEDialogNameFilters(const std::string& Filter) {
  std::vector<std::string> Out;
  const QString f = QString::fromStdString(Filter);
  if (f.contains(QStringLiteral(";;")) || !f.contains(QLatin1Char('|'))) {
    for (const QString& e : f.split(QStringLiteral(";;"))) Out.push_back(e.toStdString());
    return Out;
  }
  // "Name|*.a;*.b|...": the dialog reads the patterns from the entry's closing parentheses, space-separated.
  const QStringList Parts = f.split(QLatin1Char('|'));
  // "Pics|*.a;*.b" becomes "Pics (*.a *.b)". A name that already ends in its patterns, as "Pics
  // (*.a;*.b)", has that tail replaced instead of getting a second one. A last part without a
  // partner is dropped.
  for (int i = 0; i + 1 < Parts.size(); i += 2) {
    QString Name = Parts[i];
    const QString Patterns = Parts[i + 1];
    QString Spaced = Patterns;
    Spaced.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString Tail = QStringLiteral("(") + Patterns + QStringLiteral(")");
    if (Name.endsWith(Tail))
      Name = Name.left(Name.size() - Tail.size()) + QStringLiteral("(") + Spaced + QStringLiteral(")");
    else
      Name += QStringLiteral(" (") + Spaced + QStringLiteral(")");
    Out.push_back(Name.toStdString());
  }
  return Out;
}

namespace {

// A non-native dialog: the same on every desktop, and tests can fill it in.
void Prepare(QFileDialog& d, const std::string& Title, const std::string& Dir, const std::string& Filter) {
  d.setWindowTitle(QString::fromStdString(Title));
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  QStringList Entries;
  for (const std::string& e : IEDialogNameFilters(Filter)) Entries << QString::fromStdString(e);
  d.setNameFilters(Entries);
  if (!Dir.empty()) d.setDirectory(QFile::decodeName(QByteArray::fromStdString(Dir)));
}
}  // namespace

std::string IEPictureOpenFilter() { return Join(false); }
std::string IEPictureSaveFilter() { return Join(true); }

bool TOpenDuvarEzDialog::Execute() {
  if (!FileDialogCanOpen()) return false;
  QFileDialog d;
  d.setObjectName("OpenDuvarEzDialog");
  Prepare(d, Title, InitialDir, Filter);
  d.setFileMode(QFileDialog::ExistingFile);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  // Cancelling returns before FileName is written, so it keeps its earlier value.
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
  FileName = QFile::encodeName(d.selectedFiles().first()).toStdString();
  return true;
}

bool TSaveDuvarEzDialog::Execute() {
  if (!FileDialogCanOpen()) return false;
  QFileDialog d;
  d.setObjectName("SaveDuvarEzDialog");
  Prepare(d, Title, InitialDir, Filter);
  d.setFileMode(QFileDialog::AnyFile);
  d.setAcceptMode(QFileDialog::AcceptSave);
  if (!FileName.empty()) d.selectFile(QFile::decodeName(QByteArray::fromStdString(FileName)));
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
  QString Chosen = d.selectedFiles().first();
  // "photo" saved under "JPEG Bitmap (*.jpg *.jpeg *.jpe)" becomes "photo.jpg", as the match stops
  // at the first pattern. "All files (*)" has no extension to match and falls back to DefaultExt.
  // A name like "a.b" counts as having an extension and stays.
  if (QFileInfo(Chosen).suffix().isEmpty()) {
    // The chosen filter's first extension, as "*.png" in "Portable Network Graphics (*.png)".
    const QRegularExpressionMatch m = QRegularExpression(R"(\*\.(\w+))").match(d.selectedNameFilter());
    Chosen += "." + (m.hasMatch() ? m.captured(1) : QString::fromStdString(DefaultExt));
  }
  FileName = QFile::encodeName(Chosen).toStdString();
  return true;
}

void InstallPictureDialogs() {
  // An empty string tells the caller that no file was chosen.
  IEOpenPictureDialogHook = [](TDuvarEzIO*) {
    TOpenDuvarEzDialog d;
    return d.Execute() ? d.FileName : std::string();
  };
}
