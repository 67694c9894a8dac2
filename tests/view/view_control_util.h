#pragma once
// A shown form holding one editing view with a given client size, for tests that drive the view with real
// Qt events and grab what it paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <memory>

#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Colors.h"
#include "platform/ui/ControlPeer.h"

class ViewControlTest : public ::testing::Test {
 protected:
  // A form whose client area is exactly the view's 500 x 500 client area (no border).
  void SetUp() override {
    Form = std::make_unique<TForm>();
    Form->SetBounds(0, 0, 500, 500);
    View = new TDuvarEzView(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 500, 500);
    Form->Show();
    Widget = IEControlWidget(View);
    ASSERT_NE(Widget, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(IEControlWidget(Form.get())));
  }
  // A test may stop with a button down (a drag left half done) or the modifiers of its last event down. They
  // are let go once the view is gone, on a widget of their own that no handler of the test sees, so that
  // neither Qt Test nor the application reports them held in the tests that follow.
  void TearDown() override {
    Form.reset();
    if (!Held && QGuiApplication::keyboardModifiers() == Qt::NoModifier) return;
    struct TElsewhere : QWidget {
      void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
      void keyReleaseEvent(QKeyEvent* e) override { e->accept(); }
    } elsewhere;
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
      if (Held.testFlag(b)) QTest::mouseRelease(&elsewhere, b);
    Held = {};
    if (QGuiApplication::keyboardModifiers() != Qt::NoModifier) QTest::keyRelease(&elsewhere, Qt::Key_Shift);
  }

  // A picture of W x H filled with Color, shown at 100 %.
  void LoadPicture(int32_t W, int32_t H, TColor Color) {
    TIEBitmap* b = View->IEBitmap();
    b->Allocate(W, H, ie24RGB);
    b->Fill(static_cast<double>(ColorToRGB(Color)));
    View->Update();
  }
  // Columns alternate between black and white.
  void LoadStripes(int32_t W, int32_t H) {
    TIEBitmap* b = View->IEBitmap();
    b->Allocate(W, H, ie24RGB);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) b->SetPixels_ie24RGB(x, y, (x % 2) ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    View->Update();
  }
  // Mouse events on the view's client area; a move reports the buttons held.
  void Press(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mousePress(Widget, b, m, p);
    Held.setFlag(b);
  }
  void Release(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseRelease(Widget, b, m, p);
    Held.setFlag(b, false);
  }
  void Move(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButtons held = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(Widget->mapToGlobal(p)), Qt::NoButton, held, m);
    QApplication::sendEvent(Widget, &e);
  }
  void Drag(QPoint a, QPoint b, Qt::KeyboardModifiers m = Qt::NoModifier) {
    Press(a, m);
    Move((a + b) / 2, m);
    Move(b, m);
    Release(b, m);
  }
  QImage Grab() { return Widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  static QRgb Rgb(TColor C) {
    const TColor c = ColorToRGB(C);
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
  }

  std::unique_ptr<TForm> Form;
  TDuvarEzView* View = nullptr;  // owned by the form
  TControlWidget* Widget = nullptr;

 private:
  Qt::MouseButtons Held;  // pressed through Press and not released
};
