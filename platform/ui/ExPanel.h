#pragma once
// The roll-up panel: a captioned panel whose content rolls up to the caption bar and back, with a
// close button. The programs' forms place their controls into Content().
#include <QFrame>
#include <functional>

#include "platform/core/SysUtils.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

class TscExPanel : public QFrame, public TObject {
 public:
  using TCanResizeEvent = std::function<void(TObject* Sender, int& NewWidth, int& NewHeight, bool& Resize)>;
  using TPanelNotifyEvent = std::function<void(TObject* Sender)>;

  explicit TscExPanel(QWidget* Parent = nullptr);

  QWidget* Content() const { return FContent; }
  void SetCaption(const QString& Caption);
  QString Caption() const;
  bool RollUpState() const { return FRolledUp; }
  // Rolls up (true) or down; fires OnCanResize first (which may refuse), then OnChangeRollUpState.
  void SetRollUpState(bool Value);
  // Hides the panel and fires OnClose, as the close button does.
  void Close();
  QToolButton* RollButton() const { return FRollButton; }
  QToolButton* CloseButton() const { return FCloseButton; }

  TCanResizeEvent OnCanResize;
  TPanelNotifyEvent OnChangeRollUpState;
  TPanelNotifyEvent OnClick;
  TPanelNotifyEvent OnClose;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QWidget* FHeader;
  QLabel* FCaption;
  QToolButton* FRollButton;
  QToolButton* FCloseButton;
  QWidget* FContent;
  bool FRolledUp = false;
  int FUnrolledHeight = 0;
};
