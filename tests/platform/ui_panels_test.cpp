#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "platform/ui/ExPanel.h"
#include "platform/ui/SplashForm.h"

namespace {

struct PanelEvents {
  std::vector<std::string> Log;
  bool Allow = true;
  void Attach(TscExPanel& P) {
    P.OnCanResize = [this](TObject*, int&, int& H, bool& Resize) {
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
  EXPECT_EQ(E.Log, (std::vector<std::string>{"CanResize 0", "ChangeRollUpState", "CanResize 1",
                                             "ChangeRollUpState"}));
}

TEST(RollUpPanelTest, ARefusedResizeKeepsThePanelAsItIs) {
  TscExPanel P;
  P.resize(200, 300);
  P.show();
  PanelEvents E;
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
  QTest::mouseClick(&P, Qt::LeftButton, {}, QPoint(100, 150));
  QTest::mouseClick(P.CloseButton(), Qt::LeftButton);
  EXPECT_FALSE(P.isVisible());
  EXPECT_EQ(E.Log, (std::vector<std::string>{"Click", "Close"}));
}

TEST(SplashFormTest, IsABorderlessDarkFormHoldingThePicture) {
  QTemporaryDir Tmp;
  const QString File = Tmp.path() + "/Splash.png";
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
  TSplashForm S("/nonexistent/Splash.png", 644, 324, 329);
  S.show();
  EXPECT_EQ(S.Image1()->height(), 329);
  EXPECT_EQ(S.grab().toImage().pixel(10, 10), qRgb(73, 73, 73));
}

}  // namespace
