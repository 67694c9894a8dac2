// Controls and timers of the platform layer, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QTest>

#include <functional>
#include <memory>

#include "platform/system/Desktop.h"
#include "platform/system/Timer.h"
#include "platform/ui/ControlPeer.h"
#include "platform/ui/Controls.h"

namespace {
// Counts its paints and posted messages. Paint fills the whole client area with red, so one red
// pixel in a grabbed image proves that the drawing got there.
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
  // The single border takes 2 pixels on each side: 200 - 4 = 196 across and 100 - 4 = 96 down.
  EXPECT_EQ(c.ClientWidth(), 196);
  EXPECT_EQ(c.ClientHeight(), 96);
  c.ShowScrollBar(sbVertical, true);
  EXPECT_EQ(c.ClientWidth(), 196 - TCustomControl::ScrollBarSize());
  // The border and the scroll bar are still on, so the size asked for here is what is left inside
  // them, not the outer size of the control.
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
  // The grab is in the control's own coordinates, so (25, 20) is the middle of its 50 by 40 area.
  EXPECT_EQ(g.pixel(25, 20), qRgb(255, 0, 0));
  // Drawing outside Paint shows without running Paint again.
  const int paints = c->Paints;
  c->Canvas()->Brush().SetColor(clBlue);
  c->Canvas()->FillRect(TRect(0, 0, 5, 5));
  // Tells the control that its canvas was drawn on from outside. The blue corner must then be in
  // the next grab, while an unchanged paint count shows that red was not filled over it.
  c->SurfaceChanged();
  const QImage g2 = IEControlWidget(c)->grab().toImage();
  EXPECT_EQ(g2.pixel(2, 2), qRgb(0, 0, 255));
  EXPECT_EQ(c->Paints, paints);
}

// The first message proves that posting works at all. The second is still queued when the control
// is freed, so the events processed after that are the real test; raw is not used from then on.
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

// A press whose release can no longer reach its control does not leave the button held.
TEST(PlatformControls, AControlThatCanNoLongerGetTheReleaseLetsItsButtonsGo) {
  struct TCase {
    const char* Name;
    // Takes the owning pointer by reference so that a case can free the control itself, which
    // leaves the pointer null for the checks that follow.
    std::function<void(TForm&, std::unique_ptr<TCustomControl>&)> Lose;
    bool CaptureEnds = true;  // a blocked control keeps it until the mouse comes back without buttons
  };
  const TCase cases[] = {
      {"destroyed", [](TForm&, std::unique_ptr<TCustomControl>& c) { c.reset(); }},
      {"hidden", [](TForm&, std::unique_ptr<TCustomControl>& c) { c->Hide(); }},
      {"window closed", [](TForm& f, std::unique_ptr<TCustomControl>&) { f.Hide(); }},
      {"disabled", [](TForm&, std::unique_ptr<TCustomControl>& c) { IEControlWidget(c.get())->setEnabled(false); }},
      {"modal window opened",
       [](TForm& f, std::unique_ptr<TCustomControl>&) {
         // The dialog is closed as soon as it is shown and frees itself on close. Opening it is
         // enough to let the button go, though the form is free again by the time of the checks.
         auto* d = new QDialog(IEControlWidget(&f));
         d->setAttribute(Qt::WA_DeleteOnClose);
         d->setWindowModality(Qt::ApplicationModal);
         d->show();
         d->close();
       },
       false},
  };
  const std::pair<Qt::MouseButton, int> buttons[] = {{Qt::LeftButton, VK_LBUTTON}, {Qt::RightButton, VK_RBUTTON}};
  for (const TCase& k : cases) {
    for (const auto& [qb, vk] : buttons) {
      SCOPED_TRACE(std::string(k.Name) + (vk == VK_LBUTTON ? ", left" : ", right"));
      TForm form;
      form.SetBounds(0, 0, 120, 80);
      auto c = std::make_unique<TCountingControl>();
      c->SetParent(&form);
      c->SetBounds(10, 10, 50, 40);
      form.Show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(IEControlWidget(&form)));
      QWidget* w = IEControlWidget(c.get());
      // The press is sent straight to the widget and no release ever follows, so the button can
      // come up only through what Lose does. A key state below zero means held.
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))), qb, qb,
                        Qt::NoModifier);
      QApplication::sendEvent(w, &press);
      ASSERT_LT(GetKeyState(vk), 0);
      ASSERT_TRUE(c->MouseCapture());
      // Lose wants a pointer to the base class, so ownership moves from c to held, and c is null
      // from here on.
      std::unique_ptr<TCustomControl> held(c.release());
      k.Lose(form, held);
      EXPECT_GE(GetKeyState(vk), 0);
      EXPECT_GE(GetAsyncKeyState(vk), 0);
      if (held && k.CaptureEnds) {
        EXPECT_FALSE(held->MouseCapture());
      }
    }
  }
}

TEST(PlatformTimers, ATimerTicksAndMayBeFreedFromItsOwnHandler) {
  auto t = std::make_unique<TTimer>();
  int ticks = 0;
  // With a tick each 5 ms, the third one frees the timer while its handler is still running. The
  // 30 ms wait afterwards leaves room for about six more ticks, and one that still came would push
  // the count past 3.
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
  // Room for about eight ticks of 5 ms, had the timer been running.
  QTest::qWait(40);
  EXPECT_EQ(ticks, 0);
}
