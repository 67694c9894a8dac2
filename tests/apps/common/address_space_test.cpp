// An idle program keeps its address space small: a limit on it (a per-program memory limit) leaves room
// for pictures and for the threads the file windows need. Each case runs in a process of its own (a fresh
// one: what earlier tests allocated stays out of the measure), started as this test program itself.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

#include "apps/app_idle.h"
#include "apps/app_test_util.h"
#include "apps/mixhaven/mixhaven.h"
#include "apps/mixhaven/startup.h"
#include "apps/snipford/autocutting.h"
#include "apps/snipford/startup.h"
#include "apps/tonevale/glowmend.h"
#include "apps/tonevale/startup.h"
#include "imaging_ui/duvarezmview.h"

namespace {

// The program's file window opener and the dialog it opens, with its own idle state reached.
struct TProgram {
  const char* Name;
  std::initializer_list<const char*> Files;  // of its built folder, which its start shows
  // Starts the program and runs Body with its window once it is idle; Body answers the exit code.
  std::function<int(const std::function<int(QWidget*, QAbstractButton* Open, const char* Dialog)>&)> Main;
};

[[maybe_unused]] void PrintTo(const TProgram& P, std::ostream* Os) { *Os << P.Name; }

using TBody = std::function<int(QWidget*, QAbstractButton*, const char*)>;

const TProgram kPrograms[] = {
    {"tonevale", {"AquaLightSlate.qss", "Splash.png"},
     [](const TBody& Body) {
       return TonevaleMain([&](TGlowmend* W) { return Body(W, W->btnBrowseFolder, "SelectDirectory"); });
     }},
    {"mixhaven", {"AquaLightSlate.qss", "Splash.png", "Effect", "Masks"},
     [](const TBody& Body) {
       return MixhavenMain([&](TfrmMixhaven* W) {
         // Idle once its galleries hold their thumbnails.
         for (auto& g : W->Galleries) g->WaitLoaded();
         return Body(W, W->btnBrowseFolder, "OpenDuvarEzDialog");
       });
     }},
    {"snipford", {"AquaLightSlate.qss", "Splash.png", "About.png"},
     [](const TBody& Body) {
       return SnipfordMain([&](TfrmAutoCutting* W) { return Body(W, W->SpeedButton7, "OpenDuvarEzDialog"); });
     }},
};

// The process's address space and its peak, in KiB, from /proc.
long StatusKiB(const char* Field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string key = std::string(Field) + ":";
  while (std::getline(f, line))
    if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

const TProgram* ProgramNamed(const std::string& Name) {
  for (const TProgram& p : kPrograms)
    if (Name == p.Name) return &p;
  return nullptr;
}

// The output of this program's child case run alone for Program, under a limit of LimitMiB on its address
// space (none when 0); false when it failed. (The cases that run it are left out of sanitizer builds.)
[[maybe_unused]] bool RunChild(const std::string& Program, int LimitMiB, std::string& Out) {
  const std::string command = "IE_CHILD_PROGRAM=" + Program + " IE_CHILD_LIMIT_MIB=" + std::to_string(LimitMiB) +
                              " '" + std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_also_run_disabled_tests --gtest_filter='AddressSpaceChild.*' 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return false;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, child)) > 0;) Out.append(buf, n);
  return ::pclose(child) == 0 && Out.find("[  PASSED  ] 1 test") != std::string::npos;
}

[[maybe_unused]] long Reported(const std::string& Out, const std::string& Key) {
  const size_t at = Out.find(Key + "=");
  return at == std::string::npos ? -1 : std::strtol(Out.c_str() + at + Key.size() + 1, nullptr, 10);
}

}  // namespace

// Run only from the cases below, in processes of their own: starts the program IE_CHILD_PROGRAM (under an
// address-space limit of IE_CHILD_LIMIT_MIB when not 0), reports its address space once it is idle, then
// opens its file window, which must show (and is cancelled).
TEST(AddressSpaceChild, DISABLED_StartIdleAndOpenTheFileWindow) {
  const char* name = std::getenv("IE_CHILD_PROGRAM");
  const TProgram* program = ProgramNamed(name ? name : "");
  ASSERT_NE(program, nullptr);
  if (const long limit = std::strtol(std::getenv("IE_CHILD_LIMIT_MIB") ? std::getenv("IE_CHILD_LIMIT_MIB") : "0",
                                     nullptr, 10);
      limit > 0) {
    const rlimit r{rlim_t(limit) << 20, rlim_t(limit) << 20};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &r), 0);
  }
  apptest::TAppStateKept kept;  // the start's style, name, timer and dialogs go with the test
  apptest::ProgramFolder folder;
  folder.CopyFromBuild(std::string(IE_BUILD_DIR) + "/apps/" + program->Name + "/", program->Files);
  apptest::Messages messages;
  const int code = program->Main([&](QWidget* Window, QAbstractButton* Open, const char* Dialog) {
    QTest::qWait(100);
    std::printf("VmSize=%ld VmPeak=%ld\n", StatusKiB("VmSize"), StatusKiB("VmPeak"));
    AnswerFileDialog(Dialog, QString());
    apptest::BringIntoView(Open);
    QTest::mouseClick(Open, Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_TRUE(Window->isVisible());
    return 5;
  });
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(messages.Texts.empty()) << messages.Texts[0];
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

class AddressSpaceTest : public ::testing::TestWithParam<TProgram> {};

// Started and idle, a program reserves a small part of a 1.5 GiB address space (each started near 400 MB,
// Mixhaven at 1.3 GB, when every thread of the program kept a malloc arena and its ended thumbnail
// loaders their stacks); its file window opens.
TEST_P(AddressSpaceTest, AnIdleProgramReservesLittleAddressSpace) {
  std::string out;
  ASSERT_TRUE(RunChild(GetParam().Name, 0, out)) << out;
  const long size = Reported(out, "VmSize");
  ASSERT_GT(size, 0) << out;
  EXPECT_LT(size, 320L << 10) << out;
}

// Under a 1 GiB limit on its address space the idle program still opens its file window (Mixhaven idled at
// the limit, and its file window said it could not be opened).
TEST_P(AddressSpaceTest, UnderALimitTheFileWindowOpens) {
  std::string out;
  EXPECT_TRUE(RunChild(GetParam().Name, 1024, out)) << out;
}

INSTANTIATE_TEST_SUITE_P(Programs, AddressSpaceTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<TProgram>& I) { return std::string(I.param.Name); });

}  // namespace
#endif
