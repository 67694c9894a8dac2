/*
 * Builds the chain of host, panel and control from the outside in, so each window is created
 * inside an existing one.
 */
#include "platform/ui/ControlHost.h"

#include "platform/ui/Controls.h"

TControlHost::TControlHost(TCustomControl* Control, QWidget* Parent)
    : QWidget(Parent), FPanel(std::make_unique<TCustomControl>()), FControl(Control) {
  FPanel->SetHostWidget(this);
  Control->SetParent(FPanel.get());
  Control->SetAlign(alClient);
  Control->HandleNeeded();
}

TControlHost::~TControlHost() = default;
