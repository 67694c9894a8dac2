// Controls and timers of the platform layer, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>

#include "platform/system/Timer.h"
#include "platform/ui/ControlPeer.h"
#include "platform/ui/Controls.h"

namespace {
class TCountingControl : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  int Paints = 0;
  int Messages = 0;

 protected:
  void Paint() override {
    ++Paints;
    Canvas()->Brush().SetColor(clRed);
    Canvas()->FillRect(TRect(0, 0, ClientWidth(), ClientHeight()));
  }
  void HandleMessage(uint32_t, intptr_t, intptr_t) override { ++Messages; }
};
}  // namespace

TEST(PlatformControls, TheClientAreaExcludesTheBorderAndVisibleScrollBars) {
  TCustomControl c;
  c.SetBounds(0, 0, 200, 100);
  EXPECT_EQ(c.ClientWidth(), 200);
  c.SetBorderStyle(bsSingle);
  EXPECT_EQ(c.ClientWidth(), 196);
  EXPECT_EQ(c.ClientHeight(), 96);
  c.ShowScrollBar(sbVertical, true);
  EXPECT_EQ(c.ClientWidth(), 196 - TCustomControl::ScrollBarSize());
  c.SetClientSize(50, 40);
  EXPECT_EQ(c.ClientWidth(), 50);
  EXPECT_EQ(c.ClientHeight(), 40);
}

TEST(PlatformControls, AControlOnAShownFormPaintsIntoWhatIsGrabbed) {
  TForm form;
  form.SetBounds(0, 0, 120, 80);
  auto* c = new TCountingControl(&form);
  c->SetParent(&form);
  c->SetBounds(10, 10, 50, 40);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(IEControlWidget(&form)));
  const QImage g = IEControlWidget(c)->grab().toImage();
  EXPECT_GE(c->Paints, 1);
  EXPECT_EQ(g.pixel(25, 20), qRgb(255, 0, 0));
  // Drawing outside Paint shows without running Paint again.
  const int paints = c->Paints;
  c->Canvas()->Brush().SetColor(clBlue);
  c->Canvas()->FillRect(TRect(0, 0, 5, 5));
  c->SurfaceChanged();
  const QImage g2 = IEControlWidget(c)->grab().toImage();
  EXPECT_EQ(g2.pixel(2, 2), qRgb(0, 0, 255));
  EXPECT_EQ(c->Paints, paints);
}

TEST(PlatformControls, PostedMessagesArriveAndAreDroppedOnceTheControlIsGone) {
  auto c = std::make_unique<TCountingControl>();
  TCountingControl* raw = c.get();
  raw->PostMessage(1, 0, 0);
  QApplication::processEvents();
  EXPECT_EQ(raw->Messages, 1);
  raw->PostMessage(1, 0, 0);
  c.reset();
  QApplication::processEvents();  // must not reach the freed control
  SUCCEED();
}

TEST(PlatformTimers, ATimerTicksAndMayBeFreedFromItsOwnHandler) {
  auto t = std::make_unique<TTimer>();
  int ticks = 0;
  t->SetInterval(5);
  t->OnTimer = [&](TObject*) {
    if (++ticks == 3) t.reset();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t; }, 2000));
  QTest::qWait(30);
  EXPECT_EQ(ticks, 3);
}

TEST(PlatformTimers, ADisabledTimerDoesNotTick) {
  TTimer t;
  int ticks = 0;
  t.SetInterval(5);
  t.SetEnabled(false);
  t.OnTimer = [&](TObject*) { ++ticks; };
  QTest::qWait(40);
  EXPECT_EQ(ticks, 0);
}
