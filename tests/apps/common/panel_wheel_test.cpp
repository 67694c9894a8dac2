// The mouse wheel over a scrolling panel of tools scrolls the panel, whatever number box, slider or list
// box lies under the pointer as it passes; only the control the user gave the focus takes the wheel.
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "apps/app_idle.h"
#include "apps/app_test_util.h"
#include "apps/snipford/autocutting.h"
#include "apps/snipford/startup.h"
#include "apps/tonevale/glowmend.h"
#include "apps/tonevale/startup.h"

namespace {

struct TProgram {
  const char* Name;
  std::initializer_list<const char*> Files;  // of its built folder, which its start shows
  std::function<int(const std::function<int(QWidget*)>&)> Main;
};

void PrintTo(const TProgram& P, std::ostream* Os) { *Os << P.Name; }

const TProgram kPrograms[] = {
    {"tonevale", {"AquaLightSlate.qss", "Splash.png"},
     [](const std::function<int(QWidget*)>& Body) { return TonevaleMain([&](TGlowmend* W) { return Body(W); }); }},
    {"snipford", {"AquaLightSlate.qss", "Splash.png", "About.png"},
     [](const std::function<int(QWidget*)>& Body) {
       return SnipfordMain([&](TfrmAutoCutting* W) { return Body(W); });
     }},
};

// The value of a number box, slider or list box.
QString ValueOf(QWidget* W) {
  if (auto* s = qobject_cast<QAbstractSpinBox*>(W)) return s->text();
  if (auto* s = qobject_cast<QAbstractSlider*>(W)) return QString::number(s->value());
  if (auto* c = qobject_cast<QComboBox*>(W)) return QString::number(c->currentIndex());
  return {};
}

// A wheel turn of one notch over the middle of W (Down: towards the user), delivered where the pointer is
// (to W's child there, as the window system's turn is) or, with ToW, to W itself (where Qt passes on a turn
// its child leaves; a turn made here is not passed on).
void Turn(QWidget* W, bool Down, bool ToW = false) {
  const QPoint mid = W->rect().center();
  QWidget* under = ToW ? nullptr : W->childAt(mid);
  QWidget* to = under ? under : W;
  const QPointF at(to->mapFrom(W, mid));
  QWheelEvent e(at, to->mapToGlobal(at), QPoint(), QPoint(0, Down ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(to, &e);
}

class PanelWheelTest : public ::testing::TestWithParam<TProgram> {};

TEST_P(PanelWheelTest, AWheelOverAControlWithoutFocusScrollsThePanelAndLeavesTheValue) {
  const TProgram& program = GetParam();
  apptest::TAppStateKept kept;  // the start's style, name, timer and dialogs go with the test
  apptest::ProgramFolder folder;
  folder.CopyFromBuild(std::string(IE_BUILD_DIR) + "/apps/" + program.Name + "/", program.Files);
  apptest::WritePicture((folder / "image.png").string());
  apptest::Messages messages;
  int tried = 0;
  const int code = program.Main([&](QWidget* Window) {
    // A window lower than its panels: they scroll.
    Window->showNormal();
    Window->resize(1000, 420);
    Window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Window));
    for (QScrollArea* area : Window->findChildren<QScrollArea*>()) {
      if (!area->widget()) continue;
      for (QWidget* c : area->widget()->findChildren<QWidget*>()) {
        const bool value = qobject_cast<QAbstractSpinBox*>(c) || qobject_cast<QComboBox*>(c) ||
                           (qobject_cast<QAbstractSlider*>(c) && !qobject_cast<QScrollBar*>(c));
        if (!value || !c->isEnabled()) continue;
        apptest::BringIntoView(c);
        if (!c->isVisible() || !area->isVisible()) continue;
        QScrollBar* bar = area->verticalScrollBar();
        if (bar->maximum() == 0) continue;  // nothing to scroll: this panel fits
        SCOPED_TRACE(c->objectName().toStdString() + " in " + area->objectName().toStdString());
        Window->setFocus();
        EXPECT_FALSE(c->hasFocus());
        const bool down = bar->value() < bar->maximum();
        const QString was = ValueOf(c);
        const int at = bar->value();
        Turn(c, down);
        EXPECT_EQ(ValueOf(c), was) << "the control took the wheel";
        EXPECT_NE(bar->value(), at) << "the panel did not scroll";
        EXPECT_FALSE(c->hasFocus());
        // Given the focus, the control takes the wheel (one way or, at an end of its range, the other) and
        // the panel stays.
        apptest::BringIntoView(c);
        c->setFocus();
        EXPECT_TRUE(c->hasFocus());
        const int before = bar->value();
        Turn(c, true, true);
        if (ValueOf(c) == was) Turn(c, false, true);
        EXPECT_NE(ValueOf(c), was) << "the focused control did not take the wheel";
        EXPECT_EQ(bar->value(), before);
        ++tried;
      }
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_GT(tried, 0) << "no control in a scrolling panel";
  EXPECT_TRUE(messages.Texts.empty());
  qApp->setStyleSheet(QString());  // later cases start from the default look
  delete qApp->findChild<QTimer*>(kKeptMemoryTimerName, Qt::FindDirectChildrenOnly);
}

INSTANTIATE_TEST_SUITE_P(Programs, PanelWheelTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<TProgram>& I) { return std::string(I.param.Name); });

}  // namespace
