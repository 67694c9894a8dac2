// A program's window destroyed while its timers are due and calls queued to it wait: nothing of the window
// runs once its destruction began (the paint thread is waited for there, and that wait runs only the
// thread's own calls), what was due goes with the window, and the program goes on: a new window opens and
// works. Under the address sanitizer nothing reaches a member already freed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "apps/app_test_util.h"
#include "apps/mixhaven/mixhaven.h"
#include "apps/snipford/autocutting.h"
#include "apps/tonevale/glowmend.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/ui/Controls.h"

namespace {

struct TWindow {
  std::unique_ptr<QWidget> Window;
  TDuvarEzView* View = nullptr;
};

struct TProgram {
  const char* Name;
  TWindow (*Open)();
  // Arms the window's own timers beyond the view's: Snipford's chroma key, 10 ms after a slider moves.
  void (*Arm)(QWidget* Window) = nullptr;
};
void PrintTo(const TProgram& P, std::ostream* Os) { *Os << P.Name; }

template <class W>
TWindow Open() {
  auto w = std::make_unique<W>();
  TDuvarEzView* v = w->DuvarEzView1.get();
  return {std::move(w), v};
}

const TProgram kPrograms[] = {
    {"tonevale", &Open<TGlowmend>},
    {"mixhaven", &Open<TfrmMixhaven>},
    {"snipford", &Open<TfrmAutoCutting>,
     [](QWidget* Window) {
       auto* w = static_cast<TfrmAutoCutting*>(Window);
       w->rgModes->SetItemIndex(0);
       w->trkTolerance->setValue(w->trkTolerance->value() + 7);
     }},
};

class WindowDestroyedTest : public ::testing::TestWithParam<TProgram> {};

TEST_P(WindowDestroyedTest, NothingOfTheWindowRunsOnceItsDestructionBegan) {
  const TProgram& program = GetParam();
  apptest::ProgramFolder folder;
  apptest::WritePicture((folder / "image.png").string(), 160, 120);
  apptest::Messages messages;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TWindow w = program.Open();
    w.Window->resize(800, 600);
    w.Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.Window.get()));
    QTest::qWait(20);
    ASSERT_FALSE(w.View->IsEmpty()) << "the hand-over picture";
    // The view's own timers: the selection outline's animation, a smooth zoom.
    w.View->SetSelectionOptions(TIESelectionOptions{iesoAnimated});
    w.View->SetVisibleSelection(true);
    w.View->Select(10, 10, 90, 70);
    if (program.Arm) program.Arm(w.Window.get());
    // Calls queued to the window, and timers bound to it, counted where they run.
    bool destroying = false;
    int during = 0;
    for (int i = 0; i < 3; ++i) {
      QMetaObject::invokeMethod(w.Window.get(), [&] { during += destroying; }, Qt::QueuedConnection);
      QTimer::singleShot(0, w.Window.get(), [&] { during += destroying; });
    }
    // Every timer armed above is due (the outline's is the slowest, at 210 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    destroying = true;
    w.Window.reset();
    destroying = false;
    EXPECT_EQ(during, 0) << "a call of the window ran while it was destroyed";
    QTest::qWait(50);
  }
  EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowDestroyedTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<TProgram>& I) { return std::string(I.param.Name); });

}  // namespace
