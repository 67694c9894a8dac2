// One message for one user action: a failure that leaves an event handler is said, and the same failure
// coming back on the program's own retries (a timer, a queued call, an activation, a control's posted
// message or paint) stays quiet until the user acts again; the OK that answers a message is no action.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Desktop.h"
#include "platform/ui/ControlPeer.h"
#include "platform/ui/Controls.h"

namespace {

// A failure raised through the toolkit's handling of a click leaves the toolkit's copy of the click's event
// point behind, for good: not this program's memory, so the leak check leaves such a click out.
#if defined(__SANITIZE_ADDRESS__)
using TToolkitEventLeaksIgnored = __lsan::ScopedDisabler;
#else
struct TToolkitEventLeaksIgnored {
  TToolkitEventLeaksIgnored() {}
};
#endif
void ClickThatFails(QWidget* W) {
  const TToolkitEventLeaksIgnored ignored;
  QTest::mouseClick(W, Qt::LeftButton);
}

// Counts the message boxes and answers them; while one is "open", Answer runs (the user's OK).
struct TBoxes {
  std::vector<std::string> Texts;
  std::function<void()> Answer;
  TBoxes() {
    MessageBoxHook = [this](const String& Text, const String&, uint32_t) {
      Texts.push_back(StringToUTF8(Text));
      if (Answer) Answer();
      return IDOK;
    };
  }
  ~TBoxes() { MessageBoxHook = nullptr; }
};

struct TFailure {
  const char* Name;
  void (*Raise)();
};
void PrintTo(const TFailure& F, std::ostream* Os) { *Os << F.Name; }

// A window with a button whose click fails, and retries of the program's own that fail the same way.
class TRetryingWindow : public QWidget {
 public:
  explicit TRetryingWindow(void (*Raise)()) : fRaise(Raise) {
    auto* l = new QVBoxLayout(this);
    Button = new QPushButton(QStringLiteral("Go"), this);
    l->addWidget(Button);
    QObject::connect(Button, &QPushButton::clicked, this, [this] { fRaise(); });
    Timer = new QTimer(this);
    Timer->setInterval(0);
    QObject::connect(Timer, &QTimer::timeout, this, [this] {
      ++Ticks;
      fRaise();
    });
    resize(120, 60);
  }
  // Lets the failing retries come, n times over: ticks of the timer and queued calls.
  void Retry(int Times) {
    const int until = Ticks + Times;
    Timer->start();
    for (int i = 0; i < Times; ++i) QMetaObject::invokeMethod(this, [this] { fRaise(); }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Ticks >= until; }, 5000));
    Timer->stop();
    QCoreApplication::processEvents();
  }
  QPushButton* Button;
  QTimer* Timer;
  int Ticks = 0;

 private:
  void (*fRaise)();
};

class EventFailureTest : public ::testing::TestWithParam<TFailure> {};

TEST_P(EventFailureTest, ARetryThatFailsAgainStaysQuietUntilTheUserActsAgain) {
  TBoxes boxes;
  TRetryingWindow w(GetParam().Raise);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The user's OK, given while the box is open, is no new action.
  boxes.Answer = [&w] { QTest::keyClick(&w, Qt::Key_Return); };
  ClickThatFails(w.Button);
  ASSERT_EQ(boxes.Texts.size(), 1u) << "the click's failure is said";
  w.Retry(20);
  EXPECT_EQ(boxes.Texts.size(), 1u) << "a retry failing again is said again";
  // The user acts again (a key, a click): the next failure is said once more, and its retries are not.
  QTest::keyClick(&w, Qt::Key_A);
  w.Retry(20);
  EXPECT_EQ(boxes.Texts.size(), 2u);
  ClickThatFails(w.Button);
  w.Retry(20);
  EXPECT_EQ(boxes.Texts.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Failures, EventFailureTest,
                         ::testing::Values(TFailure{"Refused", [] { throw std::bad_alloc(); }},
                                           TFailure{"OutOfMemory", [] { throw EOutOfMemory(); }},
                                           TFailure{"Fault", [] { throw std::logic_error("broken"); }}),
                         [](const ::testing::TestParamInfo<TFailure>& I) { return std::string(I.param.Name); });

// A key that is a shortcut (Ctrl+S of a menu item, Delete of a tool) reaches the program as the shortcut's
// own event, never as a key press: it is the user acting all the same, and its failure is said, after a
// message that answered an earlier action and the quiet retries that followed it. So is the next one.
TEST(EventFailure, AShortcutKeyIsANewActionOfTheUser) {
  TBoxes boxes;
  TRetryingWindow w([] { throw std::bad_alloc(); });
  auto* save = new QAction(QStringLiteral("Save"), &w);
  save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
  w.addAction(save);
  QObject::connect(save, &QAction::triggered, &w, [] { throw std::runtime_error("Cannot write the file"); });
  auto* cut = new QShortcut(QKeySequence(Qt::Key_Delete), &w);
  QObject::connect(cut, &QShortcut::activated, &w, [] { throw std::runtime_error("Cannot cut"); });
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  ClickThatFails(w.Button);
  ASSERT_EQ(boxes.Texts.size(), 1u);
  w.Retry(5);
  ASSERT_EQ(boxes.Texts.size(), 1u);
  QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(boxes.Texts.size(), 2u) << "the shortcut's failure is not said";
  EXPECT_EQ(boxes.Texts.back(), "Cannot write the file");
  w.Retry(5);
  QTest::keyClick(&w, Qt::Key_Delete);
  ASSERT_EQ(boxes.Texts.size(), 3u) << "the next shortcut's failure is not said";
  EXPECT_EQ(boxes.Texts.back(), "Cannot cut");
  w.Retry(5);
  EXPECT_EQ(boxes.Texts.size(), 3u);
}

// A command that says its own message (the step's "Not enough memory to undo") has had its one message:
// what fails after it on the program's own retries is not said.
TEST(EventFailure, ACommandsOwnMessageAnswersItsAction) {
  TBoxes boxes;
  TRetryingWindow w([] { throw EOutOfMemory(); });
  QObject::disconnect(w.Button, nullptr, &w, nullptr);
  QObject::connect(w.Button, &QPushButton::clicked, &w,
                   [] { MessageBox(u"Not enough memory to undo; the picture is unchanged.", u"Test", MB_OK); });
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::mouseClick(w.Button, Qt::LeftButton);
  w.Retry(20);
  ASSERT_EQ(boxes.Texts.size(), 1u);
  EXPECT_EQ(boxes.Texts[0], "Not enough memory to undo; the picture is unchanged.");
}

// A control of the platform whose posted message or paint fails: the message follows the rule above; a
// paint short of memory says nothing and the control is painted again once memory is there.
class TFailingControl : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  std::function<void()> Fail;
  int Paints = 0, Messages = 0;

 protected:
  void Paint() override {
    ++Paints;
    if (Fail) Fail();
    Canvas()->Brush().SetColor(clRed);
    Canvas()->FillRect(TRect(0, 0, ClientWidth(), ClientHeight()));
  }
  void HandleMessage(uint32_t, intptr_t, intptr_t) override {
    ++Messages;
    if (Fail) Fail();
  }
};

TEST(EventFailure, AControlsFailingPaintsAndMessagesAreNotSaidOverAndOver) {
  TBoxes boxes;
  TForm form;
  form.SetBounds(0, 0, 120, 80);
  auto* c = new TFailingControl(&form);
  c->SetParent(&form);
  c->SetBounds(10, 10, 50, 40);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(IEControlWidget(&form)));
  c->Fail = [] { throw std::bad_alloc(); };
  c->Invalidate();
  for (int i = 0; i < 50; ++i) {
    c->PostMessage(1, 0, 0);
    QTest::qWait(2);
  }
  EXPECT_GE(c->Messages, 50);
  EXPECT_LE(boxes.Texts.size(), 1u) << "said over and over";
  const size_t said = boxes.Texts.size();
  // Memory is there again: the control paints whole without anything else asking for it.
  c->Fail = nullptr;
  const int paints = c->Paints;
  EXPECT_TRUE(QTest::qWaitFor([&] { return c->Paints > paints; }, 5000));
  EXPECT_EQ(IEControlWidget(c)->grab().toImage().pixel(25, 20), qRgb(255, 0, 0));
  EXPECT_EQ(boxes.Texts.size(), said);
}

}  // namespace
