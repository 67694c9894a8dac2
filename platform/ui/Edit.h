#pragma once
// TIEEdit: a single-line edit field laid over a control's client area (the view's in-place text editor). The
// field is a child of the parent control's window and exists once that window does; settings made before
// are kept and applied then. TIETextControl stands for the multi-line text control, where Enter is text.
#include <cstdint>
#include <memory>

#include "platform/core/Component.h"
#include "platform/graphics/Graphics.h"
#include "platform/ui/Controls.h"

class TIEEdit : public TComponent {
 public:
  explicit TIEEdit(TComponent* AOwner = nullptr);
  ~TIEEdit() override;

  TCustomControl* Parent() const { return fParent; }
  void SetParent(TCustomControl* Value);
  TBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  bool Ctl3D() const { return fCtl3D; }
  void SetCtl3D(bool Value);

  // Client coordinates of the parent.
  int32_t Left() const { return fLeft; }
  int32_t Top() const { return fTop; }
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  void SetWidth(int32_t Value) { SetBounds(fLeft, fTop, Value, fHeight); }

  // Setting a different text fires OnChange and forgets the undo step.
  String Text() const;
  void SetText(const String& Value);
  const TFont& Font() const { return fFont; }
  void SetFont(const TFont& Value);
  bool Visible() const { return fVisible; }
  void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  void SetFocus();
  bool Focused() const;
  // The edit control's undo: reverts the last edit.
  void Undo();

  // Called first for every key pressed in the field; Key 0 stops it there.
  TKeyEvent OnKeyDown;
  TNotifyEvent OnChange;

  // The Qt field (platform-internal; tests send it key events), created on demand; null without a window.
  class QLineEdit* Field();

 private:
  friend class TIEEditField;
  void Apply();
  void FireChange();

  TCustomControl* fParent = nullptr;
  TBorderStyle fBorderStyle = bsSingle;
  bool fCtl3D = true;
  int32_t fLeft = 0, fTop = 0, fWidth = 121, fHeight = 21;
  TFont fFont;
  String fText;
  bool fVisible = true;
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

// A multi-line text control: Enter belongs to the text.
class TIETextControl : public TIEEdit {
 public:
  using TIEEdit::TIEEdit;
};
