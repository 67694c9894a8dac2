#pragma once
// The roll-up panel: a captioned panel whose content rolls up to the caption bar and back, with a
// close button. The programs' forms place their controls into Content(). A closed panel leaves a restore
// button in its place, so whatever it holds can be had again while the program runs.
#include <QFrame>
#include <QPointer>
#include <functional>

#include "platform/core/SysUtils.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

class TscExPanel : public QFrame, public TObject {
  Q_OBJECT  // so that finding a window's panels by class finds these and no other frame

 public:
  using TCanResizeEvent = std::function<void(TObject* Sender, int& NewWidth, int& NewHeight, bool& Resize)>;
  using TPanelNotifyEvent = std::function<void(TObject* Sender)>;

  explicit TscExPanel(QWidget* Parent = nullptr);
  ~TscExPanel() override;

  QWidget* Content() const { return FContent; }
  void SetCaption(const QString& Caption);
  QString Caption() const;
  bool RollUpState() const { return FRolledUp; }
  // Rolls up (true) or down; fires OnCanResize first (which may refuse), then OnChangeRollUpState.
  void SetRollUpState(bool Value);
  // Hides the panel, shows its restore button where it was and fires OnClose, as the close button does.
  void Close();
  // Shows the closed panel again, hides the restore button and fires OnRestore, as that button does;
  // nothing on a panel that is not closed.
  void Restore();
  // The restore button's caption; the panel's caption, trimmed, when none is set.
  void SetRestoreCaption(const QString& Caption);
  QToolButton* RollButton() const { return FRollButton; }
  QToolButton* CloseButton() const { return FCloseButton; }
  // Made on the first close, beside the panel in the parent's layout (its own object name is the panel's
  // followed by "Restore"); null until then.
  QToolButton* RestoreButton() const;

  TCanResizeEvent OnCanResize;
  TPanelNotifyEvent OnChangeRollUpState;
  TPanelNotifyEvent OnClick;
  TPanelNotifyEvent OnClose;
  TPanelNotifyEvent OnRestore;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void MakeRestoreButton();
  void Relayout();
  QString RestoreCaption() const;

  QWidget* FHeader;
  QLabel* FCaption;
  QToolButton* FRollButton;
  QToolButton* FCloseButton;
  QPointer<QToolButton> FRestoreButton;
  QString FRestoreCaption;
  QWidget* FContent;
  bool FRolledUp = false;
  bool FClosed = false;
  int FUnrolledHeight = 0;
};
