// Shared by the program windows' tests: each test's own program folder, the screenshot folder, captured
// message boxes and answering the file dialogs a window opens modally (through the dialog watch of
// dialog_test_util.h, which fails a test that meets a dialog it did not expect).
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QString>
#include <QTemporaryDir>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "dialog_test_util.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"

// Every message box is answered OK at once, its text kept in Into, until MessageBoxHook is reset.
inline void CollectMessages(std::vector<std::string>& Into) {
  MessageBoxHook = [&Into](const String& Text, const String&, uint32_t) {
    Into.push_back(StringToUTF8(Text));
    return IDOK;
  };
}

inline std::string ScreenshotFolder() {
  const std::string f = std::string(IE_BUILD_DIR) + "/screenshots/";
  std::filesystem::create_directories(f);
  return f;
}

namespace apptest {

namespace fs = std::filesystem;

// A fresh temporary folder that is the program's folder for the object's lifetime; the program's files
// the test needs are copied in from the build (never linked: nothing a test does reaches the build tree).
class ProgramFolder {
 public:
  ProgramFolder() {
    EXPECT_TRUE(Dir.isValid());
    Root = fs::path(Dir.path().toStdString());
    SetProgramFolder(Root.string() + "/");
  }
  ~ProgramFolder() { SetProgramFolder(""); }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  // Copies the named files or folders (recursively) of the built program folder From, e.g.
  // IE_BUILD_DIR "/apps/mixhaven/".
  void CopyFromBuild(const std::string& From, std::initializer_list<const char*> Names) {
    for (const char* n : Names) {
      std::error_code ec;
      fs::copy(fs::path(From) / n, Root / n, fs::copy_options::recursive, ec);
      EXPECT_FALSE(ec) << "cannot copy " << (fs::path(From) / n) << ": " << ec.message();
    }
  }
  const fs::path& Path() const { return Root; }
  fs::path operator/(const std::string& Name) const { return Root / Name; }
  // The folder with a trailing '/', as the programs spell their folder.
  std::string Folder() const { return Root.string() + "/"; }

 private:
  QTemporaryDir Dir;
  fs::path Root;
};

// Message boxes answer OK and are recorded for the object's lifetime.
struct Messages {
  std::vector<std::string> Texts;
  Messages() { CollectMessages(Texts); }
  ~Messages() { MessageBoxHook = nullptr; }
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;
};

}  // namespace apptest

// Answers the next modal file dialog with Path, or cancels it when Path is empty. A folder is chosen as
// itself; a file name is typed in. Prefer the form naming the dialog (the object name a program gives
// it, e.g. "SelectDirectory", "OpenDuvarEzDialog", "SaveDuvarEzDialog").
inline void AnswerFileDialog(const QString& Path) { dialogtest::ExpectFileDialog(QString(), Path); }
inline void AnswerFileDialog(const char* DialogName, const QString& Path) {
  dialogtest::ExpectFileDialog(QString::fromLatin1(DialogName), Path);
}
