// A window whose paint raises: short of memory it is painted again a while later, without a word and
// without keeping the processor busy; any other failure of its paint is said once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <QtTest/QTest>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Desktop.h"

namespace {

class TFailingWidget : public QWidget {
 public:
  std::function<void()> Fail;
  int Paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++Paints;
    if (Fail) Fail();
    QPainter(this).fillRect(rect(), Qt::green);
  }
};

struct TMessages {
  std::vector<std::string> Texts;
  TMessages() {
    MessageBoxHook = [this](const String& Text, const String&, uint32_t) {
      Texts.push_back(StringToUTF8(Text));
      return IDOK;
    };
  }
  ~TMessages() { MessageBoxHook = nullptr; }
};

// Paints the widget once with its failure, then lets the events come many times over without waiting.
int PaintsWhileSpinning(TFailingWidget& W) {
  W.Paints = 0;
  W.repaint();
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents();
  return W.Paints;
}

class PaintFailureTest : public ::testing::TestWithParam<int> {};

TEST_P(PaintFailureTest, AShortageIsPaintedAgainLaterAndSaysNothing) {
  TMessages messages;
  TFailingWidget w;
  w.resize(60, 40);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  if (GetParam() == 0)
    w.Fail = [] { throw std::bad_alloc(); };
  else
    w.Fail = [] { throw EOutOfMemory(); };
  // A shortage that lasts does not have the window painted over and over.
  EXPECT_LE(PaintsWhileSpinning(w), 3);
  EXPECT_TRUE(messages.Texts.empty());
  // Once memory is there again, the window is painted without anything else asking for it.
  w.Fail = nullptr;
  const int paints = w.Paints;
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.Paints > paints; }, 5000));
  EXPECT_TRUE(messages.Texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Shortages, PaintFailureTest, ::testing::Values(0, 1));

TEST(PaintFault, AFaultOfThePaintIsSaidOnceAndNotPaintedOverAndOver) {
  TMessages messages;
  TFailingWidget w;
  w.resize(60, 40);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.Fail = [] { throw std::logic_error("the paint is broken"); };
  EXPECT_LE(PaintsWhileSpinning(w), 3);
  w.repaint();
  ASSERT_FALSE(messages.Texts.empty()) << "the fault is said";
  EXPECT_EQ(messages.Texts.size(), 1u);
  EXPECT_NE(messages.Texts[0].find("the paint is broken"), std::string::npos);
}

}  // namespace
