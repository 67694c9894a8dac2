/*
 * Checks where the program's folder is taken to be, how a style sheet in it is applied or reported
 * missing, and that an exception leaving an event handler ends up as a message. Guards declared in
 * a test redirect the folder to a temporary directory and collect message texts for checking. Both
 * change process-wide state and reset it in their destructors.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>

#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/Style.h"

namespace {

// The hook captures this, so a log must stay where it was built; its end clears the hook
// altogether rather than restoring an earlier one.
struct MessageLog {
  std::vector<std::string> Texts;
  MessageLog() {
    MessageBoxHook = [this](const String& Text, const String&, uint32_t) {
      Texts.push_back(StringToUTF8(Text));
      return IDOK;
    };
  }
  ~MessageLog() { MessageBoxHook = nullptr; }
};

struct FolderOverride {
  QTemporaryDir Tmp;
  FolderOverride() { SetProgramFolder(Tmp.path().toStdString()); }
  ~FolderOverride() {
    SetProgramFolder("");
    // The sheet belongs to the one application object and would otherwise carry over into later
    // tests.
    qApp->setStyleSheet(QString());
  }
  std::string Path() const { return Tmp.path().toStdString() + "/"; }
};

TEST(ProgramFolderTest, IsTheExecutablesFolderUnlessATestPointsElsewhere) {
  const std::string Default = ProgramFolder();
  EXPECT_EQ(Default.back(), '/');
  EXPECT_EQ(Default, QCoreApplication::applicationDirPath().toStdString() + "/");
  SetProgramFolder("/tmp/somewhere");
  EXPECT_EQ(ProgramFolder(), "/tmp/somewhere/");
  SetProgramFolder("");
  EXPECT_EQ(ProgramFolder(), Default);
}

TEST(StyleTest, TrySetStyleAppliesTheStyleSheetBesideTheProgram) {
  FolderOverride F;
  // The file name is the style name without its spaces.
  EXPECT_EQ(StyleFileName("Aqua Light Slate"), F.Path() + "AquaLightSlate.qss");
  // The unnamed stream closes at the end of the statement, so the sheet is fully written before it
  // is loaded.
  std::ofstream(F.Path() + "AquaLightSlate.qss") << "QWidget { color: #123456; }";
  MessageLog Log;
  EXPECT_TRUE(TrySetStyle("Aqua Light Slate"));
  EXPECT_EQ(qApp->styleSheet(), "QWidget { color: #123456; }");
  EXPECT_EQ(ActiveStyleName(), "Aqua Light Slate");
  EXPECT_TRUE(Log.Texts.empty());
}

TEST(StyleTest, AMissingStyleIsReportedAndTheDefaultLookStays) {
  FolderOverride F;
  MessageLog Log;
  EXPECT_FALSE(TrySetStyle("Aqua Light Slate"));
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_EQ(ActiveStyleName(), "");
  ASSERT_EQ(Log.Texts.size(), 1u);
  EXPECT_EQ(Log.Texts[0], "Style \"Aqua Light Slate\" could not be loaded.");
}

TEST(EventDispatchTest, AnExceptionLeavingAHandlerIsShownAndTheProgramGoesOn) {
  MessageLog Log;
  bool After = false;
  QTimer::singleShot(0, [] { throw EIEException("Load Error"); });
  QTimer::singleShot(0, [&] { After = true; });
  // Twenty rounds at most, so a timer that never fires fails the test instead of hanging it.
  for (int i = 0; i < 20 && !After; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(After);
  ASSERT_EQ(Log.Texts.size(), 1u);
  EXPECT_EQ(Log.Texts[0], "Load Error");
}

}  // namespace
