/*
 * Shows modal prompts for a line of text and for a folder, built on Qt's dialogs. Texts are
 * converted from UTF-16 to QString and back, while folder paths travel as std::string in Qt's
 * file-name encoding. Both prompts write the caller's variable only after acceptance, so a cancel
 * leaves it as it was. The folder prompt gives up before it is shown when no thread can be
 * started.
 */
#include "platform/ui/Dialogs.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QStandardPaths>

#include "platform/core/Strings.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"

namespace {
QString Q(const String& s) { return QString::fromStdU16String(s); }
String S(const QString& s) { return s.toStdU16String(); }
}  // namespace

bool InputQuery(const String& Caption, const String& Prompt, String& Value) {
  QInputDialog d;
  d.setObjectName("InputBox");
  d.setWindowTitle(Q(Caption));
  d.setLabelText(Q(Prompt));
  d.setTextValue(Q(Value));
  d.setInputMode(QInputDialog::TextInput);
  if (d.exec() != QDialog::Accepted) return false;
  Value = S(d.textValue());
  return true;
}

String InputBox(const String& Caption, const String& Prompt, const String& Default) {
  String v = Default;
  return InputQuery(Caption, Prompt, v) ? v : Default;
}

std::string DesktopFolder() {
  QString d = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Without a desktop folder (servers, fresh accounts) the home folder stands for it.
  if (d.isEmpty() || !QDir(d).exists()) d = QDir::homePath();
  // The encoded bytes match the decodeName call in SelectDirectory, so the path survives the round
  // trip.
  return QFile::encodeName(d).toStdString();
}

bool FileDialogCanOpen() {
  if (CanStartThread()) return true;
  MessageBox(UTF8ToString(ThreadRefusedMessage("The file window cannot be opened", false)),
             ProgramName(), MB_OK | MB_ICONERROR);
  return false;
}

bool SelectDirectory(const String& Caption, const std::string& Root, std::string& Directory) {
  // Root matters only while Directory is empty: Root "Desktop" then starts in DesktopFolder(),
  // whereas Directory "/tmp" starts there whatever Root is.
  const std::string RootPath = Root == "Desktop" ? DesktopFolder() : Root;
  // The non-native dialog behaves alike on every desktop and can be driven by tests.
  QFileDialog d(nullptr, Q(Caption), QFile::decodeName(QByteArray::fromStdString(Directory.empty() ? RootPath : Directory)));
  if (!FileDialogCanOpen()) return false;
  d.setObjectName("SelectDirectory");
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  d.setOption(QFileDialog::ShowDirsOnly, true);
  d.setFileMode(QFileDialog::Directory);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
  Directory = QFile::encodeName(d.selectedFiles().first()).toStdString();
  return true;
}
