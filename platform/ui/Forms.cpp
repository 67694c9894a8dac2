/*
 * Wraps a QDialog as a modal form and keeps the geometry asked for apart from the window's real
 * one. The geometry setters record their request in fGeom, with width and height flagged
 * separately as outer or client, and ApplyGeometry turns it into the client size Qt takes.
 * ShowModal applies it again after the show, then runs the dialog's event loop until
 * SetModalResult or the user ends it. Without a QApplication fDialog stays null, and the methods
 * that need it do nothing or answer zero, false or mrCancel.
 */
#include "platform/ui/Forms.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "platform/graphics/CanvasTarget.h"

namespace {
// The length is passed along, so an embedded null does not cut the text short.
QString ToQ(const String& S) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(S.data()), static_cast<qsizetype>(S.size()));
}
}  // namespace

TDialogForm::TDialogForm(TComponent* AOwner) : TComponent(AOwner) {
  // Widgets need a full QApplication: the cast gives null for a plain core application as well as
  // for none.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  fDialog = new QDialog();
  fDialog->setModal(true);
  fGeom.W = fDialog->width();
  fGeom.H = fDialog->height();
  if (QScreen* s = QGuiApplication::primaryScreen())
    fPixelsPerInch = static_cast<int32_t>(std::lround(s->logicalDotsPerInch()));
  ApplyWindowFlags();
}

// A free queued by Release may still be waiting; the cleared flag and the expired weak pointer
// turn it into a no-op.
TDialogForm::~TDialogForm() {
  *fAlive = false;
  delete fDialog;
}

void TDialogForm::ApplyWindowFlags() {
  if (!fDialog) return;
  Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (fBorderIcons.Contains(biSystemMenu)) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (fBorderStyle == bsSizeable) {
    if (fBorderIcons.Contains(biMinimize)) f |= Qt::WindowMinimizeButtonHint;
    if (fBorderIcons.Contains(biMaximize)) f |= Qt::WindowMaximizeButtonHint;
  }
  // setWindowFlags hides a visible window, so its state is read first and the dialog shown again
  // at the end.
  const bool shown = fDialog->isVisible();
  fDialog->setWindowFlags(f);
  fDialog->setSizeGripEnabled(fBorderStyle == bsSizeable);
  // A dialog frame keeps the size it was given.
  if (fBorderStyle == bsDialog)
    fDialog->setFixedSize(fDialog->size());
  else {
    // Undoes an earlier setFixedSize, whose equal minimum and maximum would keep a sizeable frame
    // locked.
    fDialog->setMinimumSize(0, 0);
    fDialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (shown) fDialog->show();
}

void TDialogForm::SetCaption(const String& Value) {
  if (fDialog) fDialog->setWindowTitle(ToQ(Value));
}

void TDialogForm::SetBorderStyle(TFormBorderStyle Value) {
  fBorderStyle = Value;
  ApplyWindowFlags();
}

void TDialogForm::SetBorderIcons(TBorderIcons Value) {
  fBorderIcons = Value;
  ApplyWindowFlags();
}

int32_t TDialogForm::Left() const { return fDialog ? fDialog->frameGeometry().x() : 0; }
int32_t TDialogForm::Top() const { return fDialog ? fDialog->frameGeometry().y() : 0; }
int32_t TDialogForm::Width() const { return fDialog ? fDialog->frameGeometry().width() : 0; }
int32_t TDialogForm::Height() const { return fDialog ? fDialog->frameGeometry().height() : 0; }
int32_t TDialogForm::ClientWidth() const { return fDialog ? fDialog->width() : 0; }
int32_t TDialogForm::ClientHeight() const { return fDialog ? fDialog->height() : 0; }

void TDialogForm::SyncGeometry() {
  // While hidden, fGeom keeps the request with its outer or client flags; a visible window
  // replaces it with measured outer values.
  if (!fDialog || !fDialog->isVisible()) return;
  fGeom = TGeometry{Left(), Top(), Width(), Height(), true, true};
}

void TDialogForm::ApplyGeometry() {
  if (!fDialog) return;
  // The frame's share is outer minus client. With a frame 16 wide in total, an outer width of 400
  // becomes a client width of 384, while a client width of 400 stays 400.
  const int32_t fw = Width() - ClientWidth(), fh = Height() - ClientHeight();
  const int32_t w = std::max(fGeom.OuterW ? fGeom.W - fw : fGeom.W, 1);
  const int32_t h = std::max(fGeom.OuterH ? fGeom.H - fh : fGeom.H, 1);
  // The fixed limits move first, or the old ones would hold the resize back.
  if (fBorderStyle == bsDialog) fDialog->setFixedSize(w, h);
  fDialog->resize(w, h);
  fDialog->move(fGeom.L, fGeom.T);
}

void TDialogForm::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  fGeom = TGeometry{ALeft, ATop, AWidth, AHeight, true, true};
  ApplyGeometry();
}

void TDialogForm::SetLeft(int32_t Value) {
  SyncGeometry();
  fGeom.L = Value;
  ApplyGeometry();
}

void TDialogForm::SetTop(int32_t Value) {
  SyncGeometry();
  fGeom.T = Value;
  ApplyGeometry();
}

void TDialogForm::SetWidth(int32_t Value) {
  SyncGeometry();
  fGeom.W = Value;
  // Only the width turns outer: a client height set before the show stays a client height.
  fGeom.OuterW = true;
  ApplyGeometry();
}

void TDialogForm::SetHeight(int32_t Value) {
  SyncGeometry();
  fGeom.H = Value;
  fGeom.OuterH = true;
  ApplyGeometry();
}

void TDialogForm::SetClientSize(int32_t AWidth, int32_t AHeight) {
  SyncGeometry();
  fGeom.W = AWidth;
  fGeom.H = AHeight;
  fGeom.OuterW = fGeom.OuterH = false;
  ApplyGeometry();
}

void TDialogForm::SetClientWidth(int32_t Value) {
  SyncGeometry();
  fGeom.W = Value;
  fGeom.OuterW = false;
  ApplyGeometry();
}

void TDialogForm::SetClientHeight(int32_t Value) {
  SyncGeometry();
  fGeom.H = Value;
  fGeom.OuterH = false;
  ApplyGeometry();
}

void TDialogForm::SetFont(const TFont& Value) {
  fFont.Assign(Value);
  if (fDialog) fDialog->setFont(IEToQFont(fFont));
}

TModalResult TDialogForm::ShowModal() {
  if (!fDialog) return mrCancel;
  fModalResult = mrNone;
  if (OnShow) OnShow(this);
  // Shown first: the frame's size is known from then on, and a size asked for before applies as meant.
  fDialog->show();
  ApplyGeometry();
  // Centring needs the final outer size, so it follows ApplyGeometry: 400 wide on an available
  // 1920 starting at 0 gives x = 760.
  if (fPosition == poScreenCenter)
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      const QRect a = s->availableGeometry();
      fDialog->move(a.x() + (a.width() - Width()) / 2, a.y() + (a.height() - Height()) / 2);
    }
  fDialog->exec();
  SyncGeometry();
  if (fModalResult == mrNone) fModalResult = mrCancel;
  return fModalResult;
}

void TDialogForm::SetModalResult(TModalResult Value) {
  fModalResult = Value;
  // done() ends the exec() in ShowModal, which answers with fModalResult. On a hidden form the
  // value is just stored.
  if (Value != mrNone && fDialog && fDialog->isVisible()) fDialog->done(Value);
}

bool TDialogForm::Visible() const { return fDialog && fDialog->isVisible(); }

void TDialogForm::Release() {
  if (!fDialog) return;  // no event loop to come back to: the owner frees the form
  fDialog->hide();
  // Called on the way out of an error as well: it raises nothing. Should memory not even hold the
  // deferred free, the form stays hidden until its owner frees it.
  try {
    // The timer holds no strong reference, so it can tell that the owner freed the form first.
    std::weak_ptr<bool> alive = fAlive;
    QTimer::singleShot(0, [this, alive] {
      if (auto a = alive.lock(); a && *a) delete this;
    });
  } catch (...) {
  }
}

void TDialogForm::Refresh() {
  if (fDialog) fDialog->update();
}
