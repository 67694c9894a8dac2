#pragma once
// Pointer input through a real X server's test extension, for the window tests that run on a display of
// their own: the program receives it as a user's.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <atomic>
#include <cstdlib>

namespace xtest {

// A connection of its own sends the input, so it can keep its pace while the program's thread is busy.
class TXPointer {
 public:
  TXPointer() {
    int screenNo = 0;
    fConn = xcb_connect(nullptr, &screenNo);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(fConn));
    for (int i = 0; i < screenNo; ++i) xcb_screen_next(&it);
    fRoot = it.data->root;
  }
  ~TXPointer() { xcb_disconnect(fConn); }
  TXPointer(const TXPointer&) = delete;
  TXPointer& operator=(const TXPointer&) = delete;
  bool Ok() const { return !xcb_connection_has_error(fConn); }
  void Move(QPoint Global) {
    xcb_test_fake_input(fConn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, fRoot, int16_t(Global.x()),
                        int16_t(Global.y()), 0);
    Sync();
  }
  void Button(bool Down) {
    xcb_test_fake_input(fConn, Down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
  }

 private:
  // A round trip: the server has taken the input when it answers.
  void Sync() { std::free(xcb_get_input_focus_reply(fConn, xcb_get_input_focus(fConn), nullptr)); }
  xcb_connection_t* fConn = nullptr;
  xcb_window_t fRoot = 0;
};

// Counts the pointer events the program handled, so a test waits until its input has arrived.
class TPointerWatch : public QObject {
 public:
  TPointerWatch() { qApp->installEventFilter(this); }
  ~TPointerWatch() override { qApp->removeEventFilter(this); }
  std::atomic<int> Presses{0}, Releases{0};
  QPoint LastMove{-1, -1};

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // Each event reaches the window and then the widget: count it once, at the window.
    if (!o->isWindowType()) return false;
    if (e->type() == QEvent::MouseMove) LastMove = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
    if (e->type() == QEvent::MouseButtonPress) ++Presses;
    if (e->type() == QEvent::MouseButtonRelease) ++Releases;
    return false;
  }
};

template <class F>
bool WaitFor(F&& Done, int Ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!Done()) {
    if (t.elapsed() > Ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace xtest
