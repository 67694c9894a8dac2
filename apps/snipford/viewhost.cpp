#include "apps/snipford/viewhost.h"

#include <QResizeEvent>

#include "platform/ui/ControlPeer.h"

TViewHost::TViewHost(TCustomControl* Control, QWidget* Parent) : QWidget(Parent), FControl(Control) {
  // A parentless control's window is top level; under the host it becomes a child window that the
  // control still owns.
  if (TControlWidget* w = IEControlWidget(Control)) {
    w->setParent(this);
    w->setGeometry(0, 0, width(), height());
    w->show();
  }
  Control->SetBounds(0, 0, width(), height());
}

void TViewHost::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FControl->SetBounds(0, 0, width(), height());
}
