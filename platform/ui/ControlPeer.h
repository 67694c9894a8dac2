#pragma once
// The window behind a control. Platform-internal: includes Qt; tests use it to reach a control's widget
// to send events to and grab.
#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include "platform/ui/Controls.h"

class TControlWidget : public QWidget {
 public:
  TControlWidget(TCustomControl* Control, QWidget* Parent);
  ~TControlWidget() override;
  TCustomControl* Control() const { return fControl; }
  // Where the client area starts inside the widget.
  QPoint ClientOrigin() const;
  QImage fSurface;
  bool fNeedsPaint = true;
  QScrollBar* fBars[2] = {nullptr, nullptr};

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void Press(QMouseEvent* e, bool Double);
  // Forgets the buttons this widget saw pressed and not released: their releases will not reach it.
  void LetGo();
  TCustomControl* fControl;
  uint8_t fHeld = 0;               // bit per TMouseButton: pressed here and not released yet
};

class TControlPeer {
 public:
  TControlWidget* Widget = nullptr;  // owned by the Qt parent, or by the peer for a top-level window
  bool TopLevel = false;
  ~TControlPeer();
};

// The widget of a control, creating the window when needed; null without an application.
TControlWidget* IEControlWidget(TCustomControl* Control);
// Client coordinates of a control to widget coordinates.
QPoint IEClientToWidget(TCustomControl* Control, int X, int Y);

// Gestures (Gestures.cpp): touch input is accepted where a touch device exists; a touch start and Qt's
// gesture events reach the control as gesture notifications and messages. True when the event was handled.
void IEPrepareGestureWidget(QWidget* W);
bool IEDispatchGestureEvent(TCustomControl* Control, QEvent* E);
