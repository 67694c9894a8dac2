// The correction program's start-up up to its message loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QToolButton>
#include <filesystem>

#include "apps/tonevale/glowmend.h"
#include "apps/tonevale/startup.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/iepreviews.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/Style.h"
#include "apps/app_test_util.h"

namespace fs = std::filesystem;

namespace {

// The callback given to TonevaleMain receives the opened window, and TonevaleMain returns only
// after it. The checks on a running program therefore stand inside it, and those on what is left
// behind follow the call.
TEST(TonevaleStartupTest, StylesTheProgramAndOpensTheHandOverBehindTheSplash) {
  apptest::TAppStateKept kept;  // the start's style, title, timer and dialogs go with the test
  apptest::ProgramFolder program;
  // The style and splash files must be in the program folder before TonevaleMain runs.
  program.CopyFromBuild(IE_BUILD_DIR "/apps/tonevale/", {"AquaLightSlate.qss", "Splash.png"});
  const std::string folder = program.Folder();
  const std::string photo = std::string(IE_PHOTOS_DIR) + "/coffee.png";
  const bool withPhoto = fs::exists(photo);
  // The picture is handed over as image.png in the program folder; without the photograph only the
  // view checks drop out.
  if (withPhoto) fs::copy_file(photo, folder + "image.png");
  apptest::Messages captured;
  const std::vector<std::string>& messages = captured.Texts;
  const int code = TonevaleMain([&](TGlowmend* W) {
    EXPECT_EQ(Glowmend, W);
    EXPECT_EQ(W->windowTitle(), "Tonevale");
    EXPECT_EQ(QApplication::applicationName(), "Tonevale");
    EXPECT_TRUE(W->isVisible());
    EXPECT_EQ(ActiveStyleName(), "Aqua Light Slate");
    EXPECT_TRUE(bool(IECreatePreviewsFormHook));  // the previews dialog is installed
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->objectName() == "SplashForm" && w->isVisible());
    if (withPhoto) {
      EXPECT_FALSE(W->DuvarEzView1->IsEmpty());
      EXPECT_TRUE(W->btnSaveToPictorell->isVisible());
    }
    // The callback's result must come back as the exit code, and 7 cannot be mistaken for a plain
    // 0 or 1.
    return 7;
  });
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Glowmend, nullptr);
}

}  // namespace
