// A program whose main window the system refuses a thread (its paint engine's worker) says so, in a message
// titled with the program's name as its other messages are, and ends with 1 instead of aborting; once
// threads start again, the program starts as usual.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  const char* Title;  // of its messages
  std::initializer_list<const char*> Files;  // of its built folder, which its start shows
  std::function<int(const std::function<int()>&)> Main;
};

void PrintTo(const TProgram& P, std::ostream* Os) { *Os << P.Name; }

const TProgram kPrograms[] = {
    {"mixhaven", "Mixhaven", {"AquaLightSlate.qss", "Splash.png"},
     [](const std::function<int()>& Body) { return MixhavenMain([&](TfrmMixhaven*) { return Body(); }); }},
    {"snipford", "Snipford", {"AquaLightSlate.qss", "Splash.png", "About.png"},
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
    // Each message with its title.
    std::vector<std::pair<std::string, std::string>> said;
    const apptest::Messages messages;  // puts the hook before it back
    MessageBoxHook = [&said](const String& Text, const String& Title, uint32_t) {
      said.emplace_back(StringToUTF8(Text), StringToUTF8(Title));
      return IDOK;
    };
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
    ASSERT_EQ(said.size(), refused ? 1u : 0u);
    if (refused) {
      // Said as every message of the program is: under the program's name.
      EXPECT_EQ(said[0].first.rfind(std::string(program.Title) + " cannot start: the system refuses", 0), 0u)
          << said[0].first;
      EXPECT_EQ(said[0].second, program.Title);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowThreadRefusedTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<TProgram>& I) { return std::string(I.param.Name); });

}  // namespace
