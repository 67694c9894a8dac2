#include "platform/ui/ExPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

TscExPanel::TscExPanel(QWidget* Parent) : QFrame(Parent) {
  setObjectName("scExPanel");
  setFrameShape(QFrame::StyledPanel);
  auto* Outer = new QVBoxLayout(this);
  Outer->setContentsMargins(1, 1, 1, 1);
  Outer->setSpacing(0);
  FHeader = new QWidget(this);
  FHeader->setObjectName("scExPanelHeader");
  auto* H = new QHBoxLayout(FHeader);
  H->setContentsMargins(4, 2, 4, 2);
  FRollButton = new QToolButton(FHeader);
  FRollButton->setObjectName("RollButton");
  FRollButton->setArrowType(Qt::UpArrow);
  FRollButton->setAutoRaise(true);
  FCaption = new QLabel(FHeader);
  FCloseButton = new QToolButton(FHeader);
  FCloseButton->setObjectName("CloseButton");
  FCloseButton->setText(QStringLiteral("\u00D7"));
  FCloseButton->setAutoRaise(true);
  H->addWidget(FRollButton);
  H->addWidget(FCaption, 1);
  H->addWidget(FCloseButton);
  FContent = new QWidget(this);
  FContent->setObjectName("scExPanelContent");
  Outer->addWidget(FHeader);
  Outer->addWidget(FContent, 1);
  QObject::connect(FRollButton, &QToolButton::clicked, this, [this] { SetRollUpState(!FRolledUp); });
  QObject::connect(FCloseButton, &QToolButton::clicked, this, [this] { Close(); });
}

void TscExPanel::SetCaption(const QString& Caption) { FCaption->setText(Caption); }
QString TscExPanel::Caption() const { return FCaption->text(); }

void TscExPanel::SetRollUpState(bool Value) {
  if (Value == FRolledUp) return;
  const int HeaderHeight = FHeader->sizeHint().height() + 2;
  int NewWidth = width();
  int NewHeight = Value ? HeaderHeight : std::max(FUnrolledHeight, HeaderHeight);
  bool Resize = true;
  if (OnCanResize) OnCanResize(this, NewWidth, NewHeight, Resize);
  if (!Resize) return;
  if (Value) FUnrolledHeight = height();
  FRolledUp = Value;
  FContent->setVisible(!Value);
  FRollButton->setArrowType(Value ? Qt::DownArrow : Qt::UpArrow);
  if (Value) {
    setFixedHeight(NewHeight);
  } else {
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(NewWidth, NewHeight);
  }
  if (OnChangeRollUpState) OnChangeRollUpState(this);
}

void TscExPanel::Close() {
  hide();
  if (OnClose) OnClose(this);
}

void TscExPanel::mouseReleaseEvent(QMouseEvent* e) {
  QFrame::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick(this);
}
