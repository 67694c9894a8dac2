#include "platform/ui/ControlHost.h"

#include <QResizeEvent>

#include "platform/ui/ControlPeer.h"

TControlHost::TControlHost(TCustomControl* Control, QWidget* Parent)
    : QWidget(Parent), FPanel(std::make_unique<TCustomControl>()), FControl(Control) {
  // The panel's window is created top level and then moved under the host; the panel keeps owning it.
  if (TControlWidget* w = IEControlWidget(FPanel.get())) {
    w->setParent(this);
    w->setGeometry(0, 0, width(), height());
    w->show();
  }
  FPanel->SetBounds(0, 0, width(), height());
  Control->SetParent(FPanel.get());
  Control->SetAlign(alClient);
  Control->HandleNeeded();
}

TControlHost::~TControlHost() = default;

void TControlHost::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FPanel->SetBounds(0, 0, width(), height());
}
