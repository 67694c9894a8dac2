#pragma once
// The dialog form: a modal top-level window over a Qt dialog. The program builds its content from Qt
// widgets placed into Dialog() (controls of the project are hosted with TControlHost);
// the form gives the modal show and result, the border and its icons, the position, the size and the
// pixel density. Main thread only.
#include <cstdint>
#include <memory>

#include "platform/core/Component.h"
#include "platform/core/Sets.h"
#include "platform/core/Types.h"
#include "platform/graphics/Graphics.h"

class QDialog;

using TModalResult = int32_t;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

// bsSizeable: a frame the user can resize; bsDialog: a fixed dialog frame.
enum TFormBorderStyle : uint8_t { bsSizeable, bsDialog };
enum TBorderIcon : uint8_t { biSystemMenu, biMinimize, biMaximize };
using TBorderIcons = TSet<TBorderIcon, 8>;
// poScreenCenter centres the form on the screen when it is shown; poDesigned keeps Left and Top.
enum TPosition : uint8_t { poDesigned, poScreenCenter };

class TDialogForm : public TComponent {
 public:
  explicit TDialogForm(TComponent* AOwner = nullptr);
  ~TDialogForm() override;

  // The dialog widget that holds the form's content (null without a GUI application).
  QDialog* Dialog() const { return fDialog; }

  void SetCaption(const String& Value);
  TFormBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  TBorderIcons BorderIcons() const { return fBorderIcons; }
  void SetBorderIcons(TBorderIcons Value);
  TPosition Position() const { return fPosition; }
  void SetPosition(TPosition Value) { fPosition = Value; }

  // Outer geometry: the window frame included. The frame's size is known once the form shows; a size
  // set before that is applied again then, so an outer size stays outer and a client size stays client.
  int32_t Left() const;
  int32_t Top() const;
  int32_t Width() const;
  int32_t Height() const;
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  void SetLeft(int32_t Value);
  void SetTop(int32_t Value);
  void SetWidth(int32_t Value);
  void SetHeight(int32_t Value);
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  void SetClientSize(int32_t AWidth, int32_t AHeight);
  void SetClientWidth(int32_t Value);
  void SetClientHeight(int32_t Value);

  // The density the form's sizes were made for: the screen's logical density unless set.
  int32_t PixelsPerInch() const { return fPixelsPerInch; }
  void SetPixelsPerInch(int32_t Value) { fPixelsPerInch = Value > 0 ? Value : fPixelsPerInch; }

  TFont* Font() { return &fFont; }
  // Copies Value and applies it to the dialog's widgets.
  void SetFont(const TFont& Value);

  // Shows the form modally and answers how it was closed (mrCancel when closed by its frame or Escape).
  TModalResult ShowModal();
  TModalResult ModalResult() const { return fModalResult; }
  // A result other than mrNone closes a modal form.
  void SetModalResult(TModalResult Value);
  bool Visible() const;
  // Frees the form once control is back in the event loop (the owner frees it first if it goes before).
  void Release();
  // Repaints the dialog's widgets.
  void Refresh();

  // Just before the form is shown modally.
  TNotifyEvent OnShow;

 private:
  QDialog* fDialog = nullptr;  // owned
  TFormBorderStyle fBorderStyle = bsSizeable;
  TBorderIcons fBorderIcons{biSystemMenu, biMinimize, biMaximize};
  TPosition fPosition = poDesigned;
  int32_t fPixelsPerInch = 96;
  TFont fFont;
  TModalResult fModalResult = mrNone;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  // The geometry asked for; W and H are outer or client sizes as flagged.
  struct TGeometry {
    int32_t L = 0, T = 0, W = 0, H = 0;
    bool OuterW = false, OuterH = false;
  } fGeom;
  void ApplyWindowFlags();
  // Takes the window's present geometry when it shows (the user may have moved or sized it).
  void SyncGeometry();
  void ApplyGeometry();
};
