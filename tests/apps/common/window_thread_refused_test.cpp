// A program whose main window the system refuses a thread (its paint engine's worker) says so and ends with
// 1 instead of aborting; once threads start again, the program starts as usual.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "apps/app_idle.h"
#include "apps/app_test_util.h"
#include "apps/mixhaven/mixhaven.h"
#include "apps/mixhaven/startup.h"
#include "apps/snipford/autocutting.h"
#include "apps/snipford/startup.h"
#include "apps/thread_refusal.h"

namespace {

struct TProgram {
  const char* Name;
  std::initializer_list<const char*> Files;  // of its built folder, which its start shows
  std::function<int(const std::function<int()>&)> Main;
};

void PrintTo(const TProgram& P, std::ostream* Os) { *Os << P.Name; }

const TProgram kPrograms[] = {
    {"mixhaven", {"AquaLightSlate.qss", "Splash.png"},
     [](const std::function<int()>& Body) { return MixhavenMain([&](TfrmMixhaven*) { return Body(); }); }},
    {"snipford", {"AquaLightSlate.qss", "Splash.png", "About.png"},
     [](const std::function<int()>& Body) { return SnipfordMain([&](TfrmAutoCutting*) { return Body(); }); }},
};

class WindowThreadRefusedTest : public ::testing::TestWithParam<TProgram> {};

TEST_P(WindowThreadRefusedTest, TheProgramSaysItCannotStartAndEnds) {
  const TProgram& program = GetParam();
  // The programs' starts leave their style, title, timer and dialogs: put back at the end.
  apptest::TAppStateKept kept;
  apptest::ProgramFolder folder;
  folder.CopyFromBuild(std::string(IE_BUILD_DIR) + "/apps/" + program.Name + "/", program.Files);
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused);
    apptest::Messages messages;
    bool opened = false;
    int code = -1;
    {
      std::optional<apptest::TThreadRefusal> refusal;
      if (refused) refusal.emplace();
      code = program.Main([&opened] {
        opened = true;
        return 3;
      });
    }
    EXPECT_EQ(opened, !refused);
    EXPECT_EQ(code, refused ? 1 : 3);
    ASSERT_EQ(messages.Texts.size(), refused ? 1u : 0u);
    if (refused) {
      EXPECT_NE(messages.Texts[0].find("cannot start: the system refuses"), std::string::npos) << messages.Texts[0];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowThreadRefusedTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<TProgram>& I) { return std::string(I.param.Name); });

}  // namespace
