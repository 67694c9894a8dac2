#include "platform/ui/ExPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The layout under Root, nested ones included, that holds W itself.
QLayout* LayoutHolding(QLayout* Root, QWidget* W) {
  if (!Root) return nullptr;
  if (Root->indexOf(W) >= 0) return Root;
  for (int i = 0; i < Root->count(); ++i)
    if (QLayout* Inner = LayoutHolding(Root->itemAt(i)->layout(), W)) return Inner;
  return nullptr;
}

}  // namespace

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

// The restore button lives in the parent, beside the panel: it goes with the panel.
TscExPanel::~TscExPanel() { delete FRestoreButton.data(); }

void TscExPanel::SetCaption(const QString& Caption) {
  FCaption->setText(Caption);
  if (FRestoreButton) FRestoreButton->setText(RestoreCaption());
}
QString TscExPanel::Caption() const { return FCaption->text(); }

QToolButton* TscExPanel::RestoreButton() const { return FRestoreButton.data(); }

void TscExPanel::SetRestoreCaption(const QString& Caption) {
  FRestoreCaption = Caption;
  if (FRestoreButton) FRestoreButton->setText(RestoreCaption());
}

QString TscExPanel::RestoreCaption() const {
  return FRestoreCaption.isEmpty() ? FCaption->text().trimmed() : FRestoreCaption;
}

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
  FClosed = true;
  hide();
  if (!FRestoreButton) MakeRestoreButton();
  if (FRestoreButton) FRestoreButton->show();
  Relayout();
  if (OnClose) OnClose(this);
}

void TscExPanel::Restore() {
  // An open panel has nothing to come back from: no show, no event.
  if (!FClosed) return;
  FClosed = false;
  if (FRestoreButton) FRestoreButton->hide();
  show();
  Relayout();
  if (OnRestore) OnRestore(this);
}

// The neighbours take their new sizes now, so the events' handlers see them (a view fits its picture).
void TscExPanel::Relayout() {
  QWidget* Parent = parentWidget();
  if (auto* Splitter = qobject_cast<QSplitter*>(Parent))
    Splitter->refresh();
  else if (QLayout* L = Parent ? Parent->layout() : nullptr)
    L->activate();
}

// A side panel leaves a strip as tall as it was, a panel in a column a bar as wide: the button takes the
// panel's slot in the parent's layout, so it shows where the panel was.
void TscExPanel::MakeRestoreButton() {
  QWidget* Parent = parentWidget();
  if (!Parent) return;  // a panel standing alone is a window: closing it is the window's business
  FRestoreButton = new QToolButton(Parent);
  FRestoreButton->setObjectName(objectName() + QStringLiteral("Restore"));
  FRestoreButton->setText(RestoreCaption());
  // The arrow of a rolled-up panel: the button reads as the panel folded away, not as one of its commands.
  FRestoreButton->setArrowType(Qt::DownArrow);
  FRestoreButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FRestoreButton->setToolTip(QStringLiteral("Show the panel again"));
  FRestoreButton->hide();
  QObject::connect(FRestoreButton, &QToolButton::clicked, this, [this] { Restore(); });
  if (auto* Splitter = qobject_cast<QSplitter*>(Parent)) {
    // The splitter took the new child in at its end: it moves to the panel's place, and keeps its
    // strip however the user drags the handles.
    const bool Across = Splitter->orientation() == Qt::Horizontal;
    FRestoreButton->setSizePolicy(Across ? QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding)
                                         : QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed));
    Splitter->insertWidget(Splitter->indexOf(this), FRestoreButton);
    Splitter->setCollapsible(Splitter->indexOf(FRestoreButton), false);
    FRestoreButton->hide();
    return;
  }
  QLayout* L = LayoutHolding(Parent->layout(), this);
  if (auto* Box = qobject_cast<QBoxLayout*>(L)) {
    const bool Across = Box->direction() == QBoxLayout::LeftToRight || Box->direction() == QBoxLayout::RightToLeft;
    FRestoreButton->setSizePolicy(Across ? QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding)
                                         : QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed));
    Box->insertWidget(Box->indexOf(this), FRestoreButton);
  } else if (auto* Grid = qobject_cast<QGridLayout*>(L)) {
    int Row = 0, Column = 0, Rows = 1, Columns = 1;
    Grid->getItemPosition(Grid->indexOf(this), &Row, &Column, &Rows, &Columns);
    Grid->addWidget(FRestoreButton, Row, Column, Rows, Columns);
  } else {
    FRestoreButton->adjustSize();
    FRestoreButton->move(pos());
  }
}

void TscExPanel::mouseReleaseEvent(QMouseEvent* e) {
  QFrame::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick(this);
}
