// The memory the imaging library keeps for work in progress goes back while a program waits for its user.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "apps/app_idle.h"
#include "apps/mixhaven/mixhaven.h"
#include "apps/mixhaven/startup.h"
#include "apps/snipford/autocutting.h"
#include "apps/snipford/startup.h"
#include "apps/tonevale/glowmend.h"
#include "apps/tonevale/startup.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/threads/iebands.h"
#include "platform/system/Application.h"
#include "apps/app_test_util.h"

namespace {

constexpr int64_t kSecond = 1000000000;

std::atomic<int64_t> gClock{0};
int64_t TestClock() { return gClock.load(); }

// 9 MB of pixels: above the size from which freed blocks are kept.
constexpr int kW = 3000, kH = 1000;

using TBody = std::function<int(QWidget* Window, TDuvarEzView* View)>;

struct TProgram {
  const char* Name;
  std::initializer_list<const char*> Files;  // of its built folder, which its start shows
  std::function<int(const TBody&)> Main;
};

void PrintTo(const TProgram& P, std::ostream* Os) { *Os << P.Name; }

const TProgram kPrograms[] = {
    {"tonevale", {"AquaLightSlate.qss", "Splash.png"},
     [](const TBody& Body) { return TonevaleMain([&](TGlowmend* W) { return Body(W, W->DuvarEzView1.get()); }); }},
    {"mixhaven", {"AquaLightSlate.qss", "Splash.png"},
     [](const TBody& Body) { return MixhavenMain([&](TfrmMixhaven* W) { return Body(W, W->DuvarEzView1.get()); }); }},
    {"snipford", {"AquaLightSlate.qss", "Splash.png", "About.png"},
     [](const TBody& Body) { return SnipfordMain([&](TfrmAutoCutting* W) { return Body(W, W->DuvarEzView1.get()); }); }},
};

QTimer* KeptMemoryTimer() { return qApp->findChild<QTimer*>(kKeptMemoryTimerName, Qt::FindDirectChildrenOnly); }

// Each case runs its program on the test's clock, and leaves neither the clock nor what the program's start
// made of the application (its timer among them) behind.
class KeptMemoryTest : public ::testing::TestWithParam<TProgram> {
 protected:
  void SetUp() override {
    IEReleaseKeptPixelBlocks();
    gClock = 1000 * kSecond;
    IESetKeptPixelClock(TestClock);
  }
  void TearDown() override {
    IESetKeptPixelClock(nullptr);
    IEReleaseKeptPixelBlocks();
  }
  apptest::TAppStateKept Kept;
};

// The program at work keeps a freed picture's block and band scratch; once it has been idle past the
// library's idle time, its event loop alone gives them back: no large allocation, free, load or save.
TEST_P(KeptMemoryTest, GoBackWhileTheProgramWaitsWithAPictureOpen) {
  const TProgram& program = GetParam();
  apptest::ProgramFolder folder;
  folder.CopyFromBuild(std::string(IE_BUILD_DIR) + "/apps/" + program.Name + "/", program.Files);
  apptest::WritePicture((folder / "image.png").string(), kW, kH);
  apptest::Messages messages;
  const int code = program.Main([&](QWidget* Window, TDuvarEzView* View) {
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(View->IEBitmap()->Width(), kW);  // the hand-over picture is open
    QTimer* timer = KeptMemoryTimer();
    EXPECT_NE(timer, nullptr);
    if (!timer) return 1;
    // A coarse timer: nothing measurable while the user works, the memory back within a minute.
    EXPECT_TRUE(timer->isActive());
    EXPECT_NE(timer->timerType(), Qt::PreciseTimer);
    EXPECT_GE(timer->interval(), 1000);
    EXPECT_LE(timer->interval(), 30000);
    {
      TIEBitmap work;
      work.SetLocation(ieMemory);
      work.SetMinFileSize(INT64_MAX);
      EXPECT_TRUE(work.Allocate(kW, kH + 1, ie24RGB));
    }
    { TIEScratchBlock scratch(size_t(1) << 20); }
    EXPECT_GT(IEKeptPixelBytes(), 0);
    EXPECT_GT(IEScratchKeptBytes(), 0u);
    // Its ticks come at once from here on; while the program is at work they leave the blocks kept. The
    // timer outlives this frame (the program's end runs events): what is changed of it is put back below.
    int ticks = 0;
    struct TPutBack {
      QTimer* Timer;
      Qt::TimerType Type;
      int Interval;
      QMetaObject::Connection Counter;
      ~TPutBack() {
        QObject::disconnect(Counter);
        Timer->setTimerType(Type);
        Timer->setInterval(Interval);
      }
    } putBack{timer, timer->timerType(), timer->interval(),
              QObject::connect(timer, &QTimer::timeout, timer, [&ticks] { ++ticks; })};
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1);
    EXPECT_TRUE(QTest::qWaitFor([&ticks] { return ticks >= 3; }, 5000));
    EXPECT_GT(IEKeptPixelBytes(), 0);
    EXPECT_GT(IEScratchKeptBytes(), 0u);
    gClock += 31 * kSecond;
    EXPECT_TRUE(QTest::qWaitFor([] { return IEKeptPixelBytes() == 0 && IEScratchKeptBytes() == 0; }, 5000));
    // The timer keeps no program from ending with its window.
    QTimer::singleShot(0, Window, [Window] { Window->close(); });
    return RunApplication() + 3;
  });
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(messages.Texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, KeptMemoryTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<TProgram>& I) { return std::string(I.param.Name); });

}  // namespace
