// The edit field is a QLineEdit child of the parent control's window, placed in client coordinates. Keys
// go to OnKeyDown first; a key it sets to 0 stops there. Every key stays with the field, as key messages
// stay with the focused window, so none reaches the control below.
#include "platform/ui/Edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>

#include "platform/graphics/CanvasTarget.h"
#include "platform/system/Desktop.h"
#include "platform/ui/ControlPeer.h"

namespace {
// Covers the keyboard modifiers only; the mouse-button and double-click items are never set here.
TShiftState ShiftOfModifiers(Qt::KeyboardModifiers M) {
  TShiftState s;
  if (M & Qt::ShiftModifier) s.Include(ssShift);
  if (M & Qt::ControlModifier) s.Include(ssCtrl);
  if (M & Qt::AltModifier) s.Include(ssAlt);
  return s;
}
}  // namespace

class TIEEditField : public QLineEdit {
 public:
  TIEEditField(TIEEdit* Owner, QWidget* Parent) : QLineEdit(Parent), fOwner(Owner) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    uint16_t key = static_cast<uint16_t>(QtKeyToVK(e->key()));
    // A key that maps to 0 skips the handler and goes straight to the line edit.
    if (key && fOwner->OnKeyDown) {
      // The handler may delete this field, for instance by calling SetParent on the edit. The
      // guard then turns null, and no member may be touched afterwards.
      QPointer<QLineEdit> alive(this);
      fOwner->OnKeyDown(fOwner, key, ShiftOfModifiers(e->modifiers()));
      if (!alive) return;
      if (key == 0) {
        e->accept();
        return;
      }
    }
    QLineEdit::keyPressEvent(e);
    e->accept();
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    QLineEdit::keyReleaseEvent(e);
    e->accept();
  }

 private:
  TIEEdit* fOwner;
};

struct TIEEdit::TImpl {
  // The parent widget also owns the field and deletes it with itself; the guarded pointer then
  // reads null instead of dangling.
  QPointer<TIEEditField> Field;
};

TIEEdit::TIEEdit(TComponent* AOwner) : TComponent(AOwner), fImpl(std::make_unique<TImpl>()) {}

// The field holds a raw pointer back to this object, so it must not outlive it.
TIEEdit::~TIEEdit() { delete fImpl->Field.data(); }

QLineEdit* TIEEdit::Field() {
  if (fImpl->Field) return fImpl->Field.data();
  TControlWidget* parent = IEControlWidget(fParent);
  if (!parent) return nullptr;
  auto* f = new TIEEditField(this, parent);
  fImpl->Field = f;
  // The text is set before the signal is connected, so restoring stored text does not fire
  // OnChange.
  f->setText(QString::fromStdU16String(fText));
  QObject::connect(f, &QLineEdit::textChanged, f, [this](const QString&) { FireChange(); });
  Apply();
  return f;
}

void TIEEdit::FireChange() {
  if (OnChange) OnChange(this);
}

// Pushes every stored setting to the field at once. Without a field it does nothing, so setters
// can store first and call it unconditionally; Field() calls it again after creation.
void TIEEdit::Apply() {
  QLineEdit* f = fImpl->Field.data();
  if (!f) return;
  f->setFrame(fBorderStyle == bsSingle);
  const QPoint o = IEClientToWidget(fParent, fLeft, fTop);
  f->setGeometry(o.x(), o.y(), std::max(fWidth, 0), std::max(fHeight, 0));
  if (IEFontsAvailable()) f->setFont(IEToQFont(fFont));
  QPalette p = f->palette();
  const TColor c = ColorToRGB(fFont.Color());
  p.setColor(QPalette::Text, QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
  f->setPalette(p);
  f->setVisible(fVisible);
}

void TIEEdit::SetParent(TCustomControl* Value) {
  if (Value == fParent) return;
  // The text must be read before the field is deleted, since fText may be out of date while a
  // field exists. The new field then starts from it.
  fText = Text();
  delete fImpl->Field.data();
  fParent = Value;
  Field();
}

void TIEEdit::SetBorderStyle(TBorderStyle Value) {
  fBorderStyle = Value;
  Apply();
}

void TIEEdit::SetCtl3D(bool Value) {
  fCtl3D = Value;
  Apply();
}

void TIEEdit::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  fLeft = ALeft;
  fTop = ATop;
  // Negative sizes are stored as 0: a width of -5 becomes 0.
  fWidth = std::max(AWidth, 0);
  fHeight = std::max(AHeight, 0);
  Apply();
}

String TIEEdit::Text() const {
  if (fImpl->Field) return fImpl->Field->text().toStdU16String();
  return fText;
}

void TIEEdit::SetText(const String& Value) {
  // With a field, OnChange comes from its textChanged signal; without one, the code below
  // compares, stores and fires it directly. Either way an equal text fires nothing.
  if (QLineEdit* f = Field()) {
    // QLineEdit signals only a real change; the field's undo starts again as after a new text.
    if (f->text().toStdU16String() != Value) f->setText(QString::fromStdU16String(Value));
    return;
  }
  if (Value == fText) return;
  fText = Value;
  FireChange();
}

void TIEEdit::SetFont(const TFont& Value) {
  fFont.Assign(Value);
  Apply();
}

void TIEEdit::SetVisible(bool Value) {
  fVisible = Value;
  Apply();
}

void TIEEdit::SetFocus() {
  // Without a window the request is dropped, not remembered for later.
  if (QLineEdit* f = Field()) f->setFocus(Qt::OtherFocusReason);
}

bool TIEEdit::Focused() const { return fImpl->Field && fImpl->Field->hasFocus(); }

void TIEEdit::Undo() {
  if (fImpl->Field) fImpl->Field->undo();
}
