#pragma once
// The one way a form built from Qt widgets holds a control (a window that paints itself): the host is a
// plain widget for the layout; inside it a parent control of its own size, whose window lives in the
// host, and the placed control fills that parent, so the control sees a parent window as on a form.
// The placed control must be destroyed (or given another parent) before the host.
#include <QWidget>
#include <memory>

class TCustomControl;

class TControlHost : public QWidget {
 public:
  explicit TControlHost(TCustomControl* Control, QWidget* Parent = nullptr);
  ~TControlHost() override;
  TCustomControl* Control() const { return FControl; }

 private:
  std::unique_ptr<TCustomControl> FPanel;
  TCustomControl* FControl;
};
