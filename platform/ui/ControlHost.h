#pragma once
// Places a control (a window that paints itself) inside a Qt layout. The host holds a plain parent
// control of its own size whose window lives inside the host, and the placed control fills it, so the
// control sees a parent window as on a form. The placed control must be destroyed before the host.
#include <QWidget>
#include <memory>

class TCustomControl;

class TControlHost : public QWidget {
 public:
  explicit TControlHost(TCustomControl* Control, QWidget* Parent = nullptr);
  ~TControlHost() override;
  TCustomControl* Control() const { return FControl; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  std::unique_ptr<TCustomControl> FPanel;
  TCustomControl* FControl;
};
