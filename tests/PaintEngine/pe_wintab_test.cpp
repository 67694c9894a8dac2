// The tablet component over the platform's tablet events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>

#include <memory>

#include "PaintEngine/pe_brush.h"
#include "PaintEngine/pe_wintab.h"
#include "platform/ui/ControlPeer.h"

namespace {

// Drives the tablet component with hand-made QTabletEvents and checks its state and handlers. Pen
// events go to the form's widget and proximity events to the application object, the way Qt
// delivers them. sendEvent returns after the event was handled, so a test can read the component
// right after a send. Pressure goes in as 0 to 1, is held on a scale of 0 to 1023 and is turned by
// GetTabletPressure into a brush value of up to 255.
class WinTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Form = std::make_unique<TForm>();
    Form->SetBounds(0, 0, 200, 200);
    Form->Show();
    Tab = std::make_unique<TDravelWinTab>(Form.get());
  }
  void TearDown() override {
    // The component was built on the form, so it is destroyed before the form is.
    Tab.reset();
    Form.reset();
  }
  void SendPen(QEvent::Type type, double pressure) {
    QWidget* w = IEControlWidget(Form.get());
    // The left button is set in each pen event, moves included, which is where the expected
    // pkButtons of 1 comes from.
    QTabletEvent e(type, QPointingDevice::primaryPointingDevice(), QPointF(10, 20), w->mapToGlobal(QPointF(10, 20)),
                   pressure, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
    QApplication::sendEvent(w, &e);
  }
  void SendProximity(QEvent::Type type) {
    QTabletEvent e(type, QPointingDevice::primaryPointingDevice(), QPointF(), QPointF(), 0, 0, 0, 0, 0, 0,
                   Qt::NoModifier, Qt::NoButton, Qt::NoButton);
    QApplication::sendEvent(QCoreApplication::instance(), &e);
  }
  std::unique_ptr<TForm> Form;
  std::unique_ptr<TDravelWinTab> Tab;
};

TEST_F(WinTabTest, AnInactiveComponentAnswersTheNeutralValues) {
  EXPECT_FALSE(Tab->Active());
  EXPECT_FALSE(Tab->Enabled());
  EXPECT_EQ(Tab->WinTabId(), "No active Tablet found");
  EXPECT_EQ(Tab->DeviceName(), "No active Tablet found");
  EXPECT_EQ(Tab->SpecVersion(), "0");
  EXPECT_EQ(Tab->NDevices(), 0u);
  EXPECT_EQ(Tab->GetInfoAsString(1, 1, 1), "");
  EXPECT_EQ(Tab->GetInfoAsData(1, 1), nullptr);
}

TEST_F(WinTabTest, DeactivatingAnInactiveComponentOnlyFiresOnStop) {
  int stops = 0;
  Tab->OnStop = [&](TObject*) { ++stops; };
  Tab->SetActive(false);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(Tab->Active());
}

TEST_F(WinTabTest, ActivationTakesTheBindingsContextSettings) {
  int starts = 0;
  Tab->OnStart = [&](TObject*) { ++starts; };
  Tab->SetActive(true);
  ASSERT_TRUE(Tab->Active());
  EXPECT_EQ(starts, 1);
  const TLogContextA c = Tab->Context();
  // 13 = 8 + 4 + 1: these three bits must be set, while the others may be anything.
  EXPECT_EQ(c.lcOptions & 13u, 13u);
  EXPECT_EQ(c.lcPktData, 15843u);
  EXPECT_EQ(c.lcBtnDnMask, 255u);
  EXPECT_EQ(c.lcBtnUpMask, 255u);
  EXPECT_EQ(c.lcMsgBase, 32752u);
  EXPECT_EQ(Tab->Pressure().axMax, 1023);
}

TEST_F(WinTabTest, TabletEventsSetThePressureAndProximity) {
  Tab->SetActive(true);
  bool entered = false;
  uint32_t packets = 0;
  Tab->OnProximity = [&](TObject*, uint32_t, bool Enter) { entered = Enter; };
  Tab->OnPacket = [&](TObject*, uint32_t Serial, uint32_t, const TTabletPacket&) { packets = Serial; };
  SendProximity(QEvent::TabletEnterProximity);
  EXPECT_TRUE(Tab->InProximity());
  EXPECT_TRUE(entered);
  SendPen(QEvent::TabletPress, 0.5);
  EXPECT_EQ(Tab->CurrentPressure(), 512u);  // round(0.5 x 1023), halves to even
  EXPECT_EQ(Tab->CurrentPacket().pkButtons, 1);
  SendPen(QEvent::TabletMove, 1.0);
  EXPECT_EQ(Tab->CurrentPressure(), 1023u);
  // The serial counts pen events here: the press is 1 and the move 2, with the proximity event not
  // counted.
  EXPECT_EQ(packets, 2u);
  SendProximity(QEvent::TabletLeaveProximity);
  EXPECT_FALSE(Tab->InProximity());
}

TEST_F(WinTabTest, PressureVariation800MapsPressureOverAThousand) {
  Tab->SetActive(true);
  tPeTabletParams tp;
  tp.SetTablet(Tab.get());
  tp.SetPressureVar(800);
  SendProximity(QEvent::TabletEnterProximity);
  SendPen(QEvent::TabletPress, 0.5);
  // 512 / 1000 = 0.512, and 255 x 0.512 = 130.56 rounds to 131.
  EXPECT_EQ(GetTabletPressure(tp), Round(255 * std::min(1.0, 512 / 1000.0)));
  SendPen(QEvent::TabletMove, 1.0);
  EXPECT_EQ(GetTabletPressure(tp), 255);  // 1023 / 1000 is limited to 1
  SendProximity(QEvent::TabletLeaveProximity);
  // In proximity this would be 102 on the tablet's scale and 26 for the brush, so a result of 255
  // shows that the pressure was ignored.
  SendPen(QEvent::TabletMove, 0.1);
  EXPECT_EQ(GetTabletPressure(tp), 255);  // out of proximity: full pressure
}

TEST_F(WinTabTest, EventsAreNoLongerSeenAfterDeactivation) {
  Tab->SetActive(true);
  SendPen(QEvent::TabletPress, 0.25);
  const uint32_t before = Tab->CurrentPressure();
  Tab->SetActive(false);
  SendPen(QEvent::TabletMove, 0.75);
  // 0.25 was held as 256 and 0.75 would give 767. Deactivation keeps the last value instead of
  // clearing it.
  EXPECT_EQ(Tab->CurrentPressure(), before);
}

TEST_F(WinTabTest, TheVersionShowsHighAndLowByte) { EXPECT_EQ(TDravelWinTab::VersionString(0x0104), "1.4"); }

}  // namespace
