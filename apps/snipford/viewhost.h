#pragma once
// Places the editing view (a control that paints itself) inside the window's Qt layout: the host keeps
// the control's bounds equal to its own size. The view must be destroyed before the host.
#include <QWidget>

class TCustomControl;

class TViewHost : public QWidget {
 public:
  explicit TViewHost(TCustomControl* Control, QWidget* Parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  TCustomControl* FControl;
};
