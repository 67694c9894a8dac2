/*
 * Exercises the panel that rolls up, closes and leaves a restore button behind, and the splash
 * form with its picture. Most panel tests click the panel's real buttons and compare a log of
 * fired events, so the order of events counts as well as their number. Closing is tried in box
 * layouts and in a splitter, because the restore button has to take the panel's place in either.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "platform/ui/ExPanel.h"
#include "platform/ui/SplashForm.h"

namespace {

// Records the events of a panel in the order they fire, and can refuse a resize through Allow. The
// handlers keep a pointer to this object, so it must be alive and stay where it is while the panel
// is being clicked.
struct PanelEvents {
  std::vector<std::string> Log;
  bool Allow = true;
  void Attach(TscExPanel& P) {
    P.OnCanResize = [this](TObject*, int&, int& H, bool& Resize) {
      // Logs 1 when the height asked for is above 40 and 0 otherwise, which tells opening from
      // rolling up without fixing the exact height of the title bar.
      Log.push_back("CanResize " + std::to_string(H > 40 ? 1 : 0));
      Resize = Allow;
    };
    P.OnChangeRollUpState = [this](TObject*) { Log.push_back("ChangeRollUpState"); };
    P.OnClick = [this](TObject*) { Log.push_back("Click"); };
    P.OnClose = [this](TObject*) { Log.push_back("Close"); };
  }
};

TEST(RollUpPanelTest, RollingUpAsksFirstThenReportsTheNewState) {
  TscExPanel P;
  P.SetCaption("Layers");
  P.resize(200, 300);
  P.show();
  PanelEvents E;
  E.Attach(P);
  QTest::mouseClick(P.RollButton(), Qt::LeftButton);
  EXPECT_TRUE(P.RollUpState());
  EXPECT_FALSE(P.Content()->isVisible());
  EXPECT_LT(P.height(), 60);
  QTest::mouseClick(P.RollButton(), Qt::LeftButton);
  EXPECT_FALSE(P.RollUpState());
  EXPECT_EQ(P.height(), 300);
  // Rolling up asks for a small height (0) and then reports; opening asks for the old 300 (1) and
  // then reports. The question comes before the change both times.
  EXPECT_EQ(E.Log, (std::vector<std::string>{"CanResize 0", "ChangeRollUpState", "CanResize 1",
                                             "ChangeRollUpState"}));
}

TEST(RollUpPanelTest, ARefusedResizeKeepsThePanelAsItIs) {
  TscExPanel P;
  P.resize(200, 300);
  P.show();
  PanelEvents E;
  // The handler now answers false, so the click must end after the question: no change of state
  // and no ChangeRollUpState in the log.
  E.Allow = false;
  E.Attach(P);
  QTest::mouseClick(P.RollButton(), Qt::LeftButton);
  EXPECT_FALSE(P.RollUpState());
  EXPECT_EQ(E.Log, std::vector<std::string>{"CanResize 0"});
}

TEST(RollUpPanelTest, ClickAndCloseFireTheirEvents) {
  TscExPanel P;
  P.resize(200, 300);
  P.show();
  PanelEvents E;
  E.Attach(P);
  // The middle of the 200 by 300 panel, away from its title bar buttons. The click on the close
  // button afterwards must log Close alone, not a second Click.
  QTest::mouseClick(&P, Qt::LeftButton, {}, QPoint(100, 150));
  QTest::mouseClick(P.CloseButton(), Qt::LeftButton);
  EXPECT_FALSE(P.isVisible());
  EXPECT_EQ(E.Log, (std::vector<std::string>{"Click", "Close"}));
}

// A side panel leaves a strip as tall as it was, a panel in a column (here a nested one) a bar as wide;
// either brings the panel back as it was, rolled up or not.
TEST(RollUpPanelTest, AClosedPanelLeavesARestoreButtonInItsPlace) {
  // The window is a row: Side, 150 wide, on the left, and a column on the right with Top above
  // Below. Side therefore leaves a vertical strip and Top a horizontal bar.
  QWidget Window;
  auto* Row = new QHBoxLayout(&Window);
  auto* Side = new TscExPanel(&Window);
  Side->setObjectName("Side");
  Side->SetCaption("  Galleries");
  Side->setFixedWidth(150);
  auto* Column = new QVBoxLayout;
  auto* Top = new TscExPanel(&Window);
  Top->SetCaption("Tools");
  Top->SetRestoreCaption("Zoom");
  auto* Below = new QLabel("below", &Window);
  Column->addWidget(Top);
  Column->addWidget(Below, 1);
  Row->addWidget(Side);
  Row->addLayout(Column, 1);
  Window.resize(600, 400);
  Window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
  std::vector<std::string> Log;
  // The handlers log where Below stands at the moment they run. A 1 means the layout has already
  // moved: on close Below has slid left into the freed width, on restore it is back beyond Side's
  // 150 pixels.
  Side->OnClose = [&](TObject*) { Log.push_back("Close " + std::to_string(Below->x() < 150)); };
  Side->OnRestore = [&](TObject*) { Log.push_back("Restore " + std::to_string(Below->x() > 150)); };
  EXPECT_EQ(Side->RestoreButton(), nullptr);
  // Top is rolled up before it is closed, so that the restore can be seen to bring it back rolled
  // up.
  QTest::mouseClick(Top->RollButton(), Qt::LeftButton);

  QTest::mouseClick(Side->CloseButton(), Qt::LeftButton);
  QTest::mouseClick(Top->CloseButton(), Qt::LeftButton);
  QToolButton* Strip = Side->RestoreButton();
  QToolButton* Bar = Top->RestoreButton();
  ASSERT_TRUE(Strip && Bar);
  EXPECT_FALSE(Side->isVisible());
  EXPECT_TRUE(Strip->isVisible());
  EXPECT_EQ(Strip->objectName(), "SideRestore");
  // The button's name is the panel's name with "Restore" added. Its text is the caption without
  // the leading spaces, unless SetRestoreCaption gave another one, as it did for Top.
  EXPECT_EQ(Strip->text(), "Galleries");
  EXPECT_EQ(Bar->text(), "Zoom");
  EXPECT_EQ(Strip->geometry().left(), Window.layout()->contentsRect().left());
  EXPECT_EQ(Strip->height(), Window.layout()->contentsRect().height());
  EXPECT_EQ(Bar->geometry().top(), Window.layout()->contentsRect().top());
  EXPECT_GT(Bar->width(), 300);
  EXPECT_LT(Bar->height(), 60);

  QTest::mouseClick(Strip, Qt::LeftButton);
  QTest::mouseClick(Bar, Qt::LeftButton);
  EXPECT_TRUE(Side->isVisible());
  EXPECT_TRUE(Top->isVisible());
  EXPECT_TRUE(Top->RollUpState());
  EXPECT_FALSE(Strip->isVisible());
  EXPECT_FALSE(Bar->isVisible());
  EXPECT_EQ(Log, (std::vector<std::string>{"Close 1", "Restore 1"}));
  // Strip points to a freed button after this, so the check looks it up by name instead.
  delete Side;  // its restore button goes with it
  EXPECT_EQ(Window.findChild<QToolButton*>("SideRestore"), nullptr);
}

// Restore brings back a closed panel only: on one that is open it shows nothing and fires nothing, and a
// second Restore after the panel came back does neither.
TEST(RollUpPanelTest, RestoreOnAnOpenPanelChangesNothingAndFiresNothing) {
  QWidget Window;
  auto* Column = new QVBoxLayout(&Window);
  auto* P = new TscExPanel(&Window);
  Column->addWidget(P);
  Window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
  std::vector<std::string> Log;
  P->OnClose = [&](TObject*) { Log.push_back("Close"); };
  P->OnRestore = [&](TObject*) { Log.push_back("Restore"); };
  P->Restore();
  EXPECT_TRUE(P->isVisible());
  EXPECT_EQ(P->RestoreButton(), nullptr);
  EXPECT_TRUE(Log.empty());
  P->Close();
  P->Restore();
  P->Restore();
  EXPECT_TRUE(P->isVisible());
  // The button is kept and hidden after the restore, not deleted, so RestoreButton still answers
  // it.
  EXPECT_FALSE(P->RestoreButton()->isVisible());
  EXPECT_EQ(Log, (std::vector<std::string>{"Close", "Restore"}));
}

// In a splitter, across or down, the restore button takes the closed panel's place between its neighbours,
// and the panel comes back there.
class RollUpPanelInSplitterTest : public ::testing::TestWithParam<Qt::Orientation> {};

TEST_P(RollUpPanelInSplitterTest, AClosedPanelLeavesItsRestoreButtonInItsPlace) {
  const bool Across = GetParam() == Qt::Horizontal;
  QSplitter Splitter(GetParam());
  auto* Before = new QLabel("before", &Splitter);
  auto* P = new TscExPanel(&Splitter);
  P->SetCaption("Tools");
  auto* After = new QLabel("after", &Splitter);
  Splitter.resize(600, 400);
  Splitter.setSizes({200, 200, 200});
  Splitter.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Splitter));
  // Position along the splitter's own direction, so that the same comparisons serve both
  // orientations.
  auto Start = [&](QWidget* W) { return Across ? W->x() : W->y(); };
  // Taken before the close, to compare with where the button appears and how large the panel comes
  // back.
  const QRect Was = P->geometry();

  QTest::mouseClick(P->CloseButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  QToolButton* Back = P->RestoreButton();
  ASSERT_NE(Back, nullptr);
  EXPECT_TRUE(Back->isVisible());
  EXPECT_EQ(Splitter.indexOf(Before), 0);
  // The button goes in at the panel's index 1 and pushes the hidden panel to 2. The order must
  // stay like this for the panel to come back between the same neighbours.
  EXPECT_EQ(Splitter.indexOf(Back), 1);
  EXPECT_EQ(Splitter.indexOf(P), 2);
  EXPECT_EQ(Splitter.indexOf(After), 3);
  EXPECT_LT(Start(Before), Start(Back));
  EXPECT_LT(Start(Back), Start(After));
  EXPECT_TRUE(Back->geometry().intersects(Was)) << "not where the panel was";
  // Across the splitter's direction the button fills the full extent: its height when the panes
  // lie side by side, its width when they are stacked.
  EXPECT_EQ(Across ? Back->height() : Back->width(), Across ? Splitter.height() : Splitter.width());

  QTest::mouseClick(Back, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(P->isVisible());
  EXPECT_FALSE(Back->isVisible());
  EXPECT_LT(Start(Before), Start(P));
  EXPECT_LT(Start(P), Start(After));
  // The splitter may share out the space a little differently, so half of the old size is enough:
  // a panel that was 200 must come back with at least 100.
  EXPECT_GE(Across ? P->width() : P->height(), (Across ? Was.width() : Was.height()) / 2) << "comes back whole";
}

INSTANTIATE_TEST_SUITE_P(Orientations, RollUpPanelInSplitterTest, ::testing::Values(Qt::Horizontal, Qt::Vertical),
                         [](const auto& info) { return std::string(info.param == Qt::Horizontal ? "Across" : "Down"); });

TEST(SplashFormTest, IsABorderlessDarkFormHoldingThePicture) {
  QTemporaryDir Tmp;
  const QString File = Tmp.path() + "/Splash.png";
  // As large as the form and of one colour, so a pixel taken anywhere in the picture can be
  // compared. PNG keeps colours exactly, which the equality check below relies on.
  QImage Img(645, 325, QImage::Format_RGB32);
  Img.fill(qRgb(10, 200, 30));
  ASSERT_TRUE(Img.save(File));
  TSplashForm S(File.toStdString(), 645, 325);
  S.show();
  S.Update();
  EXPECT_EQ(S.size(), QSize(645, 325));
  EXPECT_TRUE(S.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(S.palette().color(QPalette::Window), QColor(73, 73, 73));
  EXPECT_EQ(S.Image1()->geometry(), QRect(0, 0, 645, 325));
  EXPECT_EQ(S.grab().toImage().pixel(100, 100), qRgb(10, 200, 30));
}

TEST(SplashFormTest, AMissingPictureLeavesTheDarkBackground) {
  // The last argument sets the height of the picture area, here 329 and so taller than the 324 of
  // the form. A file that cannot be loaded must neither stop the form from showing nor cover its
  // background.
  TSplashForm S("/nonexistent/Splash.png", 644, 324, 329);
  S.show();
  EXPECT_EQ(S.Image1()->height(), 329);
  EXPECT_EQ(S.grab().toImage().pixel(10, 10), qRgb(73, 73, 73));
}

}  // namespace
