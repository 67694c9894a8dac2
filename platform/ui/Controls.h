#pragma once
// Window controls: a control that paints itself (TCustomControl) and the top-level form that holds
// controls (TForm). The window behind a control is created on demand, when the control is placed on a
// form that has one (or asked for it with HandleNeeded); until then geometry and settings are only
// stored, so a control also lives without a display.
//
// What a control draws goes onto a client-sized surface that is the window's content: Paint runs from
// the window's paint event after Invalidate; drawing on Canvas outside Paint changes the surface and asks
// for it to be shown (SurfaceChanged) without running Paint again.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/Component.h"
#include "platform/core/Sets.h"
#include "platform/core/Types.h"
#include "platform/graphics/Graphics.h"

// Screen cursor identifiers: the stock ones are negative; programs register their own from 1 up.
using TCursor = int32_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

enum TBorderStyle { bsNone, bsSingle };
enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem, 8>;
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TScrollBarKind { sbHorizontal, sbVertical };
enum TScrollCode { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseWheelEvent =
    std::function<void(TObject* Sender, TShiftState Shift, int32_t WheelDelta, TPoint MousePos, bool& Handled)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;

class TControlPeer;  // the window (platform-internal)
struct TGestureInfo;
struct TGestureConfig;
class QWidget;

class TCustomControl : public TComponent {
 public:
  explicit TCustomControl(TComponent* AOwner = nullptr);
  ~TCustomControl() override;

  int32_t Left() const { return fLeft; }
  int32_t Top() const { return fTop; }
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  // Negative sizes count as 0.
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  void SetWidth(int32_t Value) { SetBounds(fLeft, fTop, Value, fHeight); }
  void SetHeight(int32_t Value) { SetBounds(fLeft, fTop, fWidth, Value); }
  // The size inside the border and the visible scroll bars (never negative).
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  // Screen coordinates to client coordinates and back (unchanged without a window).
  TPoint ScreenToClient(const TPoint& P) const;
  TPoint ClientToScreen(const TPoint& P) const;
  // Sets the control's size so that the client area gets this size.
  void SetClientSize(int32_t AWidth, int32_t AHeight);
  TAlign Align() const { return fAlign; }
  // alClient keeps the control filling its parent's client area.
  void SetAlign(TAlign Value);

  TCustomControl* Parent() const { return fParent; }
  void SetParent(TCustomControl* Value);
  // True once the window exists.
  bool HandleAllocated() const { return fPeer != nullptr; }
  // Creates the window (and the parent's) when the application exists; nothing otherwise.
  void HandleNeeded();
  bool Visible() const { return fVisible; }
  void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // True when the control and every parent up to a form are visible and the form is shown.
  bool Showing() const;

  // Paint runs at the next paint event; Repaint runs it at once when the window is showing.
  void Invalidate();
  void Repaint();
  // Runs a pending paint now.
  virtual void Update();
  bool Focused() const;
  void SetFocus();
  bool MouseCapture() const { return fMouseCapture; }
  void SetMouseCapture(bool Value) { fMouseCapture = Value; }

  TBorderStyle BorderStyle() const { return fBorderStyle; }
  // bsSingle draws a two-pixel sunken edge around the client area.
  virtual void SetBorderStyle(TBorderStyle Value);
  // Pixels the border takes on each side.
  int32_t BorderSize() const { return fBorderStyle == bsSingle ? 2 : 0; }
  TCursor ControlCursor() const { return fControlCursor; }
  // The cursor shown over the control.
  void SetControlCursor(TCursor Value);

  // Draws on the window's content surface (no target until the window exists).
  TCanvas* Canvas() { return fCanvas.get(); }
  // Shows what was drawn on the surface outside Paint.
  void SurfaceChanged();
  bool InPaint() const { return fInPaint; }

  // Scroll bars: children placed along the right and the bottom edge inside the border.
  void ShowScrollBar(TScrollBarKind Kind, bool Show);
  bool ScrollBarVisible(TScrollBarKind Kind) const;
  void EnableScrollBar(TScrollBarKind Kind, bool Enable);
  bool ScrollBarEnabled(TScrollBarKind Kind) const;
  void SetScrollRange(TScrollBarKind Kind, int32_t Min, int32_t Max);
  void SetScrollPage(TScrollBarKind Kind, int32_t Page);
  void SetScrollPos(TScrollBarKind Kind, int32_t Pos);
  int32_t ScrollPos(TScrollBarKind Kind) const;
  int32_t ScrollPage(TScrollBarKind Kind) const;
  int32_t ScrollMin(TScrollBarKind Kind) const;
  int32_t ScrollMax(TScrollBarKind Kind) const;
  // Thickness of a scroll bar.
  static int32_t ScrollBarSize();

  // Queues a message for this control; it is dropped when the control is gone before it runs.
  void PostMessage(uint32_t Msg, intptr_t WParam, intptr_t LParam);

  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;

  // Touch gestures (platform/ui/Gestures.h): the gestures the window asks for.
  void SetGestureConfig(const TGestureConfig& Config);
  // A touch starts on the window: the time to configure gestures.
  virtual void GestureNotify() {}
  // A gesture message; answers whether it was handled.
  virtual bool DoGesture(const TGestureInfo& Info) {
    (void)Info;
    return false;
  }

 protected:
  virtual void Paint() {}
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  // Answers whether the wheel was handled; the base fires OnMouseWheel.
  virtual bool DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos);
  virtual void DblClick();
  virtual void KeyDown(uint16_t& Key, TShiftState Shift);
  virtual void KeyUp(uint16_t& Key, TShiftState Shift);
  // After the size changed; the base fires OnResize.
  virtual void Resize();
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  virtual void DoEnter();
  virtual void DoExit();
  // A scroll-bar action; Pos is the bar's position after it.
  virtual void ScrollEvent(TScrollBarKind Kind, TScrollCode Code, int32_t Pos) {
    (void)Kind, (void)Code, (void)Pos;
  }
  // A message posted with PostMessage.
  virtual void HandleMessage(uint32_t Msg, intptr_t WParam, intptr_t LParam) { (void)Msg, (void)WParam, (void)LParam; }
  // True for a top-level window.
  virtual bool IsForm() const { return false; }
  void CreatePeer();

 private:
  friend class TControlPeer;
  friend class TControlWidget;
  friend class TForm;
  friend class TControlHost;
  // Places the window of a control without parent inside a Qt widget: the control fills Host and follows
  // its size. The control must be freed (or unhosted with null) before Host goes. Forms reach this
  // through TControlHost.
  void SetHostWidget(QWidget* Host);
  void RemoveChild(TCustomControl* C);
  void AlignChildren();
  void LayoutScrollBars();

  std::unique_ptr<TControlPeer> fPeer;
  std::unique_ptr<TCanvas> fCanvas;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  TCustomControl* fParent = nullptr;
  QWidget* fHost = nullptr;
  std::vector<TCustomControl*> fChildren;
  int32_t fLeft = 0, fTop = 0, fWidth = 0, fHeight = 0;
  TAlign fAlign = alNone;
  bool fVisible = true;
  bool fMouseCapture = false;
  bool fInPaint = false;
  TBorderStyle fBorderStyle = bsNone;
  TCursor fControlCursor = crDefault;
  struct TBarState {
    bool Visible = false, Enabled = true;
    int32_t Min = 0, Max = 100, Page = 0, Pos = 0;
  } fBars[2];
};

// A top-level window. Its window exists from creation when the application exists.
class TForm : public TCustomControl {
 public:
  explicit TForm(TComponent* AOwner = nullptr);
  ~TForm() override;
  void SetCaption(const String& Value);

 protected:
  bool IsForm() const override { return true; }
};

// The screen cursor table: pictures registered under identifiers, and the cursor shown over every
// window while it is not crDefault.
bool IEScreenCursorExists(TCursor Id);
// Registers a 32 x 32 picture: Mask pixels that are set are drawn in black where Image is set, white
// elsewhere; (HotX, HotY) is the hot spot. Rows are given top-down, bit 31 the leftmost pixel.
void IERegisterScreenCursor(TCursor Id, const uint32_t Image[32], const uint32_t Mask[32], int32_t HotX, int32_t HotY);
TCursor IEScreenCursor();
void IESetScreenCursor(TCursor Id);
// The pointer position in screen coordinates.
TPoint IEGetCursorPos();
