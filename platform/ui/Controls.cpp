#include "platform/ui/Controls.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/graphics/CanvasTarget.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"
#include "platform/ui/ControlPeer.h"
#include "platform/ui/MouseTrack.h"

// ---------------------------------------------------------------------------------------------------
// Latest mouse positions, readable from other threads

namespace {
struct TMouseTrack {
  TPoint Last;
  uint32_t Press = 0;   // serial of the latest press
  bool Held = false;    // a button of that press is still down
  TPoint PressPos;      // its latest position while held, its release position after
  TPoint PrevPressPos;  // the release position of the press before it
  // Every position of that press from the press to the release, and those of the press before it.
  std::vector<TPoint> Path, PrevPath;
};
// A press held for hours still keeps a bounded path; the positions beyond it are not followed.
constexpr size_t kMaxPath = size_t(1) << 22;
std::mutex g_mouseLock;
// Made at first use and never freed; read and changed under g_mouseLock.
std::map<const TCustomControl*, TMouseTrack>* g_mouseTracks = nullptr;
std::map<const TCustomControl*, TMouseTrack>& MouseTracks() {
  if (!g_mouseTracks) g_mouseTracks = new std::map<const TCustomControl*, TMouseTrack>();
  return *g_mouseTracks;
}
enum class TMouseEventKind { Press, Move, Release };
void IERecordMousePos(const TCustomControl* Control, TPoint P, TMouseEventKind Kind, bool AllUp = false) {
  std::lock_guard<std::mutex> g(g_mouseLock);
  TMouseTrack& t = MouseTracks()[Control];
  t.Last = P;
  if (Kind == TMouseEventKind::Press) {
    t.PrevPressPos = t.PressPos;
    t.PrevPath = std::move(t.Path);
    t.Path.clear();
    ++t.Press;
    t.Held = true;
  }
  if (t.Held || t.Press == 0) t.PressPos = P;
  if (t.Held && t.Path.size() < kMaxPath) t.Path.push_back(P);
  if (Kind == TMouseEventKind::Release && AllUp) t.Held = false;
}
void IEForgetMousePos(const TCustomControl* Control) {
  std::lock_guard<std::mutex> g(g_mouseLock);
  // Called from destructors: a table never made is not made to forget nothing.
  if (g_mouseTracks) g_mouseTracks->erase(Control);
}
}  // namespace

TPoint IELastMousePos(const TCustomControl* Control) {
  std::lock_guard<std::mutex> g(g_mouseLock);
  const auto& m = MouseTracks();
  const auto it = m.find(Control);
  return it == m.end() ? TPoint{} : it->second.Last;
}

uint32_t IEMousePressSerial(const TCustomControl* Control) {
  std::lock_guard<std::mutex> g(g_mouseLock);
  const auto& m = MouseTracks();
  const auto it = m.find(Control);
  return it == m.end() ? 0 : it->second.Press;
}

namespace {
// The path of press Serial, null when that press is no longer the latest nor the one before it.
const std::vector<TPoint>* PathOf(const TCustomControl* Control, uint32_t Serial) {
  const auto& m = MouseTracks();
  const auto it = m.find(Control);
  if (it == m.end() || Serial == 0) return nullptr;
  if (Serial == it->second.Press) return &it->second.Path;
  if (Serial + 1 == it->second.Press) return &it->second.PrevPath;
  return nullptr;
}
}  // namespace

size_t IEPressMousePath(const TCustomControl* Control, uint32_t Serial, size_t From, size_t Limit,
                        std::vector<TPoint>* Out) {
  std::lock_guard<std::mutex> g(g_mouseLock);
  const std::vector<TPoint>* path = PathOf(Control, Serial);
  if (!path) return 0;
  if (Out)
    for (size_t i = From; i < std::min(path->size(), Limit); ++i) Out->push_back((*path)[i]);
  return path->size();
}

bool IEPressMousePos(const TCustomControl* Control, uint32_t Serial, TPoint& Pos) {
  std::lock_guard<std::mutex> g(g_mouseLock);
  const auto& m = MouseTracks();
  const auto it = m.find(Control);
  if (it == m.end()) {
    if (Serial != 0) return false;
    Pos = TPoint{};
    return true;
  }
  const TMouseTrack& t = it->second;
  if (Serial == t.Press) {
    Pos = t.PressPos;
    return true;
  }
  if (Serial != 0 && Serial + 1 == t.Press) {
    Pos = t.PrevPressPos;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Screen cursors

namespace {
struct TCursorTable {
  std::mutex Lock;
  std::map<TCursor, QCursor> Cursors;
  TCursor Screen = crDefault;
};
TCursorTable& CursorTable() {
  static TCursorTable* t = new TCursorTable();  // outlives the windows that show its cursors
  return *t;
}

Qt::CursorShape StockShape(TCursor Id) {
  switch (Id) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crDrag: return Qt::DragCopyCursor;
    case crNoDrop: case crNo: return Qt::ForbiddenCursor;
    case crHSplit: return Qt::SplitHCursor;
    case crVSplit: return Qt::SplitVCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

QCursor CursorOf(TCursor Id) {
  TCursorTable& t = CursorTable();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Cursors.find(Id);
  if (it != t.Cursors.end()) return it->second;
  return QCursor(StockShape(Id));
}

uint16_t VirtualKeyOf(int Key) { return static_cast<uint16_t>(QtKeyToVK(Key)); }

TShiftState ShiftOf(Qt::KeyboardModifiers M, Qt::MouseButtons B) {
  TShiftState s;
  if (M & Qt::ShiftModifier) s.Include(ssShift);
  if (M & Qt::ControlModifier) s.Include(ssCtrl);
  if (M & Qt::AltModifier) s.Include(ssAlt);
  if (B & Qt::LeftButton) s.Include(ssLeft);
  if (B & Qt::RightButton) s.Include(ssRight);
  if (B & Qt::MiddleButton) s.Include(ssMiddle);
  return s;
}

TMouseButton ButtonOf(Qt::MouseButton B) {
  if (B == Qt::RightButton) return mbRight;
  if (B == Qt::MiddleButton) return mbMiddle;
  return mbLeft;
}

int VirtualKeyOfButton(TMouseButton B) { return B == mbRight ? VK_RBUTTON : B == mbMiddle ? VK_MBUTTON : VK_LBUTTON; }

// Runs a control's handler; an exception that leaves it is shown (once for a user action) and the program
// goes on.
template <typename F>
void Dispatch(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
    ShowEventException();
  }
}
}  // namespace

bool IEScreenCursorExists(TCursor Id) {
  TCursorTable& t = CursorTable();
  std::lock_guard<std::mutex> g(t.Lock);
  return t.Cursors.count(Id) != 0;
}

void IERegisterScreenCursor(TCursor Id, const uint32_t Image[32], const uint32_t Mask[32], int32_t HotX, int32_t HotY) {
  if (!ApplicationExists()) return;  // a cursor picture needs the GUI application
  QImage bits(32, 32, QImage::Format_Mono), mask(32, 32, QImage::Format_Mono);
  bits.setColor(0, qRgb(255, 255, 255));
  bits.setColor(1, qRgb(0, 0, 0));
  mask.setColor(0, qRgb(255, 255, 255));
  mask.setColor(1, qRgb(0, 0, 0));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint32_t bit = 1u << (31 - x);
      bits.setPixel(x, y, (Image[y] & bit) ? 1 : 0);
      mask.setPixel(x, y, (Mask[y] & bit) ? 1 : 0);
    }
  QCursor c(QBitmap::fromImage(bits), QBitmap::fromImage(mask), HotX, HotY);
  TCursorTable& t = CursorTable();
  std::lock_guard<std::mutex> g(t.Lock);
  t.Cursors[Id] = c;
}

TCursor IEScreenCursor() { return CursorTable().Screen; }

void IESetScreenCursor(TCursor Id) {
  TCursorTable& t = CursorTable();
  if (t.Screen == Id) return;
  const bool had = t.Screen != crDefault;
  t.Screen = Id;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  if (had) QGuiApplication::restoreOverrideCursor();
  if (Id != crDefault) QGuiApplication::setOverrideCursor(CursorOf(Id));
}

TPoint IEGetCursorPos() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return TPoint(0, 0);
  const QPoint p = QCursor::pos();
  return TPoint(p.x(), p.y());
}

// ---------------------------------------------------------------------------------------------------
// The widget

TControlWidget::TControlWidget(TCustomControl* Control, QWidget* Parent) : QWidget(Parent), fControl(Control) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  IEPrepareGestureWidget(this);
  for (int k = 0; k < 2; ++k) {
    auto* bar = new QScrollBar(k == sbHorizontal ? Qt::Horizontal : Qt::Vertical, this);
    bar->hide();
    bar->setFocusPolicy(Qt::NoFocus);
    const auto kind = static_cast<TScrollBarKind>(k);
    QObject::connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar, kind](int action) {
      TScrollCode code = scEndScroll;
      switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = scLineDown; break;
        case QAbstractSlider::SliderSingleStepSub: code = scLineUp; break;
        case QAbstractSlider::SliderPageStepAdd: code = scPageDown; break;
        case QAbstractSlider::SliderPageStepSub: code = scPageUp; break;
        case QAbstractSlider::SliderToMinimum: code = scTop; break;
        case QAbstractSlider::SliderToMaximum: code = scBottom; break;
        case QAbstractSlider::SliderMove: code = scTrack; break;
        default: return;
      }
      // The bar would move itself after this signal: the control sets the position it wants instead.
      const int pos = bar->sliderPosition();
      bar->setSliderPosition(bar->value());
      Dispatch([&] { fControl->ScrollEvent(kind, code, pos); });
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, this, [this, bar, kind]() {
      Dispatch([&] { fControl->ScrollEvent(kind, scPosition, bar->sliderPosition()); });
    });
    fBars[k] = bar;
  }
}

QPoint TControlWidget::ClientOrigin() const { return QPoint(fControl->BorderSize(), fControl->BorderSize()); }

void TControlWidget::paintEvent(QPaintEvent*) {
  const int cw = fControl->ClientWidth(), ch = fControl->ClientHeight();
  if (fSurface.width() != cw || fSurface.height() != ch) {
    fSurface = QImage(std::max(cw, 0), std::max(ch, 0), QImage::Format_RGB32);
    fSurface.fill(Qt::white);
    fNeedsPaint = true;
  }
  // A surface that could not be had (memory short) shows blank, never what the window showed before,
  // and is asked for again at the next paint.
  const bool blank = fSurface.isNull() && cw > 0 && ch > 0;
  if (fNeedsPaint && !blank) {
    fNeedsPaint = false;
    fControl->fInPaint = true;
    try {
      fControl->Paint();
    } catch (const std::exception&) {
      // What it drew stays; the control paints again at the next paint.
      fNeedsPaint = true;
      PaintException(this);
    }
    fControl->fInPaint = false;
  }
  QPainter p(this);
  const QPoint o = ClientOrigin();
  if (blank)
    p.fillRect(QRect(o, QSize(cw, ch)), Qt::white);
  else if (!fSurface.isNull())
    p.drawImage(o, fSurface);
  const int b = fControl->BorderSize();
  if (b > 0) {
    p.setPen(QColor(160, 160, 160));
    p.drawLine(0, 0, width() - 1, 0);
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(QColor(105, 105, 105));
    p.drawLine(1, 1, width() - 2, 1);
    p.drawLine(1, 1, 1, height() - 2);
    p.setPen(QColor(255, 255, 255));
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
    p.setPen(QColor(227, 227, 227));
    p.drawLine(1, height() - 2, width() - 2, height() - 2);
    p.drawLine(width() - 2, 1, width() - 2, height() - 2);
  }
  // The corner square between two visible bars.
  if (fControl->ScrollBarVisible(sbHorizontal) && fControl->ScrollBarVisible(sbVertical)) {
    const int s = TCustomControl::ScrollBarSize();
    p.fillRect(o.x() + cw, o.y() + ch, s, s, QColor(240, 240, 240));
  }
}

void TControlWidget::resizeEvent(QResizeEvent*) {
  fControl->LayoutScrollBars();
  fNeedsPaint = true;
}

void TControlWidget::mousePressEvent(QMouseEvent* e) { Press(e, false); }

// The window system turns the second of two quick presses into a double-click: it is a press all the
// same (capture, position record, focus), so a drag that starts with it is followed like any other.
void TControlWidget::Press(QMouseEvent* e, bool Double) {
  const QPoint p = e->position().toPoint() - ClientOrigin();
  const TMouseButton b = ButtonOf(e->button());
  fHeld |= uint8_t(1u << b);
  SetKeyDown(VirtualKeyOfButton(b), true);
  if (fControl->fVisible && focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  fControl->fMouseCapture = true;
  IERecordMousePos(fControl, TPoint{p.x(), p.y()}, TMouseEventKind::Press);
  TShiftState s = ShiftOf(e->modifiers(), e->buttons());
  if (Double) s.Include(ssDouble);
  Dispatch([&] { fControl->MouseDown(b, s, p.x(), p.y()); });
  if (Double && b == mbLeft) Dispatch([&] { fControl->DblClick(); });
}

void TControlWidget::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint() - ClientOrigin();
  const TMouseButton b = ButtonOf(e->button());
  fHeld &= uint8_t(~(1u << b));
  SetKeyDown(VirtualKeyOfButton(b), false);
  if (e->buttons() == Qt::NoButton) fControl->fMouseCapture = false;
  IERecordMousePos(fControl, TPoint{p.x(), p.y()}, TMouseEventKind::Release, e->buttons() == Qt::NoButton);
  Dispatch([&] { fControl->MouseUp(b, ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y()); });
  if (b == mbLeft && rect().contains(e->position().toPoint()))
    Dispatch([&] {
      if (fControl->OnClick) fControl->OnClick(fControl);
    });
}

void TControlWidget::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint() - ClientOrigin();
  // A window opened by the press (a dialog from a double-click) took its release: the control lets the
  // mouse go here, so that the move is not taken for a drag. No release reaches the handlers: the gesture
  // the press began was broken off, not completed (a completed one would count as a click).
  if (fControl->fMouseCapture && e->buttons() == Qt::NoButton) LetGo();
  IERecordMousePos(fControl, TPoint{p.x(), p.y()}, TMouseEventKind::Move);
  Dispatch([&] { fControl->MouseMove(ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y()); });
}

// The held-key table is the program's own: a button it records as down stays down until someone
// records its release. Once this widget can no longer receive that release (hidden, disabled, its
// window blocked by a modal one, destroyed), it takes back what it recorded.
void TControlWidget::LetGo() {
  for (int b = mbLeft; b <= mbMiddle; ++b)
    if (fHeld & (1u << b)) SetKeyDown(VirtualKeyOfButton(TMouseButton(b)), false);
  const bool wasHeld = fHeld != 0 || fControl->fMouseCapture;
  fHeld = 0;
  // A control being destroyed has dropped its position record already; it must not come back.
  if (!wasHeld || !*fControl->fAlive) return;
  fControl->fMouseCapture = false;
  IERecordMousePos(fControl, IELastMousePos(fControl), TMouseEventKind::Release, true);
}

TControlWidget::~TControlWidget() {
  // A destructor ends nothing: a release that cannot be recorded for want of memory is dropped.
  try {
    LetGo();
  } catch (...) {
  }
}

void TControlWidget::mouseDoubleClickEvent(QMouseEvent* e) { Press(e, true); }

void TControlWidget::wheelEvent(QWheelEvent* e) {
  const QPoint g = e->globalPosition().toPoint();
  const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
  bool handled = false;
  Dispatch([&] { handled = fControl->DoMouseWheel(ShiftOf(e->modifiers(), e->buttons()), delta, TPoint(g.x(), g.y())); });
  (void)handled;
  e->accept();
}

void TControlWidget::keyPressEvent(QKeyEvent* e) {
  uint16_t key = VirtualKeyOf(e->key());
  if (key) SetKeyDown(key, true);
  if (key) Dispatch([&] { fControl->KeyDown(key, ShiftOf(e->modifiers(), Qt::NoButton)); });
  // Escape that the control leaves as it is (does not clear) goes on to its window, so that a dialog
  // holding the control still closes with it.
  if (e->key() == Qt::Key_Escape && key != 0) e->ignore();
}

void TControlWidget::keyReleaseEvent(QKeyEvent* e) {
  uint16_t key = VirtualKeyOf(e->key());
  if (key) SetKeyDown(key, false);
  if (key) Dispatch([&] { fControl->KeyUp(key, ShiftOf(e->modifiers(), Qt::NoButton)); });
}

void TControlWidget::enterEvent(QEnterEvent*) {
  Dispatch([&] { fControl->MouseEnter(); });
}
void TControlWidget::leaveEvent(QEvent*) {
  Dispatch([&] { fControl->MouseLeave(); });
}
void TControlWidget::focusInEvent(QFocusEvent*) {
  Dispatch([&] { fControl->DoEnter(); });
}
void TControlWidget::focusOutEvent(QFocusEvent*) {
  Dispatch([&] { fControl->DoExit(); });
}

bool TControlWidget::event(QEvent* e) {
  if (fHeld && (e->type() == QEvent::Hide || (e->type() == QEvent::EnabledChange && !isEnabled()))) LetGo();
  // Tab and the arrow keys reach the control instead of moving the focus; a key it ignores goes on.
  if (e->type() == QEvent::KeyPress) {
    keyPressEvent(static_cast<QKeyEvent*>(e));
    return e->isAccepted();
  }
  if ((e->type() == QEvent::Gesture || e->type() == QEvent::TouchBegin) && IEDispatchGestureEvent(fControl, e))
    return true;
  return QWidget::event(e);
}

TControlPeer::~TControlPeer() {
  if (!Widget) return;
  // Hiding first spares the window a repaint; a toolkit that cannot hide it for want of memory still
  // deletes it.
  try {
    Widget->hide();
  } catch (...) {
  }
  delete Widget;
}

TControlWidget* IEControlWidget(TCustomControl* Control) {
  if (!Control) return nullptr;
  Control->HandleNeeded();
  if (!Control->HandleAllocated()) return nullptr;
  // The peer is private to the control; the widget is found among the application's widgets.
  for (QWidget* w : QApplication::allWidgets())
    if (auto* cw = dynamic_cast<TControlWidget*>(w); cw && cw->Control() == Control) return cw;
  return nullptr;
}

QPoint IEClientToWidget(TCustomControl* Control, int X, int Y) {
  return QPoint(X + Control->BorderSize(), Y + Control->BorderSize());
}

// ---------------------------------------------------------------------------------------------------
// TCustomControl

TCustomControl::TCustomControl(TComponent* AOwner) : TComponent(AOwner), fCanvas(std::make_unique<TCanvas>()) {}

TCustomControl::~TCustomControl() {
  *fAlive = false;
  IEForgetMousePos(this);
  // Allocates nothing (no copy of the list): each child leaves it as it is let go.
  while (!fChildren.empty()) fChildren.back()->SetParent(nullptr);
  if (fParent) fParent->RemoveChild(this);
  fCanvas->SetTarget(nullptr);
  fPeer.reset();
}

void TCustomControl::RemoveChild(TCustomControl* C) {
  fChildren.erase(std::remove(fChildren.begin(), fChildren.end(), C), fChildren.end());
}

int32_t TCustomControl::ScrollBarSize() { return 17; }

int32_t TCustomControl::ClientWidth() const {
  int32_t w = fWidth - 2 * BorderSize();
  if (fBars[sbVertical].Visible) w -= ScrollBarSize();
  return std::max(w, 0);
}

int32_t TCustomControl::ClientHeight() const {
  int32_t h = fHeight - 2 * BorderSize();
  if (fBars[sbHorizontal].Visible) h -= ScrollBarSize();
  return std::max(h, 0);
}

TPoint TCustomControl::ScreenToClient(const TPoint& P) const {
  if (!fPeer) return P;
  const QPoint q = fPeer->Widget->mapFromGlobal(QPoint(P.X, P.Y)) - fPeer->Widget->ClientOrigin();
  return TPoint(q.x(), q.y());
}

TPoint TCustomControl::ClientToScreen(const TPoint& P) const {
  if (!fPeer) return P;
  const QPoint q = fPeer->Widget->mapToGlobal(QPoint(P.X, P.Y) + fPeer->Widget->ClientOrigin());
  return TPoint(q.x(), q.y());
}

void TCustomControl::SetClientSize(int32_t AWidth, int32_t AHeight) {
  SetBounds(fLeft, fTop, AWidth + fWidth - ClientWidth(), AHeight + fHeight - ClientHeight());
}

void TCustomControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  const bool resized = AWidth != fWidth || AHeight != fHeight;
  fLeft = ALeft;
  fTop = ATop;
  fWidth = AWidth;
  fHeight = AHeight;
  if (fPeer) {
    if (IsForm())
      fPeer->Widget->resize(fWidth, fHeight);
    else
      fPeer->Widget->setGeometry(fLeft, fTop, fWidth, fHeight);
  }
  if (resized) {
    LayoutScrollBars();
    AlignChildren();
    Resize();
    Invalidate();
  }
}

void TCustomControl::SetAlign(TAlign Value) {
  fAlign = Value;
  if (fParent) fParent->AlignChildren();
}

void TCustomControl::AlignChildren() {
  for (TCustomControl* c : fChildren)
    if (c->fAlign == alClient) c->SetBounds(0, 0, ClientWidth(), ClientHeight());
}

void TCustomControl::SetParent(TCustomControl* Value) {
  if (Value == fParent) return;
  if (fParent) fParent->RemoveChild(this);
  fParent = Value;
  if (fPeer) {
    fCanvas->SetTarget(nullptr);
    fPeer.reset();
  }
  if (!fParent) return;
  fParent->fChildren.push_back(this);
  if (fAlign == alClient) SetBounds(0, 0, fParent->ClientWidth(), fParent->ClientHeight());
  if (fParent->HandleAllocated()) CreatePeer();
}

namespace {
// Keeps a hosted control as large as its host.
class THostSizer : public QObject {
 public:
  THostSizer(TCustomControl* C, QWidget* Host, std::weak_ptr<bool> Alive)
      : QObject(Host), fControl(C), fHost(Host), fAlive(std::move(Alive)) {
    Host->installEventFilter(this);
  }
  TCustomControl* Control() const { return fControl; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == fHost && e->type() == QEvent::Resize)
      if (auto a = fAlive.lock(); a && *a) fControl->SetBounds(0, 0, fHost->width(), fHost->height());
    return false;
  }

 private:
  TCustomControl* fControl;
  QWidget* fHost;
  std::weak_ptr<bool> fAlive;
};
}  // namespace

void TCustomControl::SetHostWidget(QWidget* Host) {
  if (Host == fHost || fParent) return;
  if (fHost)
    for (QObject* o : fHost->children())
      if (auto* s = dynamic_cast<THostSizer*>(o); s && s->Control() == this) {
        delete s;
        break;
      }
  if (fPeer) {
    fCanvas->SetTarget(nullptr);
    fPeer.reset();
  }
  fHost = Host;
  if (!fHost) return;
  new THostSizer(this, fHost, fAlive);
  SetBounds(0, 0, fHost->width(), fHost->height());
  CreatePeer();
}

void TCustomControl::HandleNeeded() {
  if (fPeer) return;
  if (fParent) fParent->HandleNeeded();
  if (fParent && !fParent->HandleAllocated()) return;
  CreatePeer();
}

void TCustomControl::CreatePeer() {
  if (fPeer || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QWidget* parentWidget = fHost;
  if (fParent && fParent->fPeer) parentWidget = fParent->fPeer->Widget;
  auto peer = std::make_unique<TControlPeer>();
  peer->Widget = new TControlWidget(this, parentWidget);
  peer->TopLevel = parentWidget == nullptr;
  fPeer = std::move(peer);
  TControlWidget* w = fPeer->Widget;
  if (IsForm())
    w->resize(fWidth, fHeight);
  else
    w->setGeometry(fLeft, fTop, fWidth, fHeight);
  w->setCursor(CursorOf(fControlCursor));
  fCanvas->SetTarget(std::make_unique<TQImageCanvasTarget>(&w->fSurface));
  w->fSurface = QImage(ClientWidth(), ClientHeight(), QImage::Format_RGB32);
  w->fSurface.fill(Qt::white);
  LayoutScrollBars();
  // A child window shows with its parent; a form shows when asked.
  if (!IsForm() && fVisible) w->show();
  for (TCustomControl* c : fChildren) c->CreatePeer();
}

void TCustomControl::SetVisible(bool Value) {
  fVisible = Value;
  if (Value && IsForm()) HandleNeeded();
  if (fPeer) fPeer->Widget->setVisible(Value);
}

bool TCustomControl::Showing() const {
  if (!fPeer) return false;
  return fPeer->Widget->isVisible();
}

void TCustomControl::Invalidate() {
  if (!fPeer) return;
  fPeer->Widget->fNeedsPaint = true;
  fPeer->Widget->update();
}

void TCustomControl::Repaint() {
  if (!fPeer) return;
  fPeer->Widget->fNeedsPaint = true;
  if (fInPaint) return;
  fPeer->Widget->repaint();
}

void TCustomControl::Update() {
  if (fPeer && fPeer->Widget->fNeedsPaint && !fInPaint) fPeer->Widget->repaint();
}

void TCustomControl::SurfaceChanged() {
  if (fPeer && !fInPaint) fPeer->Widget->update();
}

bool TCustomControl::Focused() const { return fPeer && fPeer->Widget->hasFocus(); }

void TCustomControl::SetFocus() {
  if (fPeer) fPeer->Widget->setFocus(Qt::OtherFocusReason);
}

void TCustomControl::SetBorderStyle(TBorderStyle Value) {
  if (Value == fBorderStyle) return;
  fBorderStyle = Value;
  LayoutScrollBars();
  Resize();
  Invalidate();
}

void TCustomControl::SetControlCursor(TCursor Value) {
  fControlCursor = Value;
  if (fPeer) fPeer->Widget->setCursor(CursorOf(Value));
}

void TCustomControl::LayoutScrollBars() {
  if (!fPeer) return;
  TControlWidget* w = fPeer->Widget;
  const int b = BorderSize(), s = ScrollBarSize();
  const int cw = ClientWidth(), ch = ClientHeight();
  for (int k = 0; k < 2; ++k) {
    QScrollBar* bar = w->fBars[k];
    const TBarState& st = fBars[k];
    if (k == sbHorizontal)
      bar->setGeometry(b, b + ch, cw, s);
    else
      bar->setGeometry(b + cw, b, s, ch);
    bar->setRange(st.Min, st.Max - std::max(st.Page - 1, 0));
    bar->setPageStep(std::max(st.Page, 1));
    bar->setValue(st.Pos);
    bar->setEnabled(st.Enabled);
    bar->setVisible(st.Visible);
  }
  if (w->fSurface.width() != cw || w->fSurface.height() != ch) w->fNeedsPaint = true;
}

void TCustomControl::ShowScrollBar(TScrollBarKind Kind, bool Show) {
  if (fBars[Kind].Visible == Show) return;
  fBars[Kind].Visible = Show;
  LayoutScrollBars();
  AlignChildren();
  Invalidate();
}

bool TCustomControl::ScrollBarVisible(TScrollBarKind Kind) const { return fBars[Kind].Visible; }

void TCustomControl::EnableScrollBar(TScrollBarKind Kind, bool Enable) {
  fBars[Kind].Enabled = Enable;
  if (fPeer) fPeer->Widget->fBars[Kind]->setEnabled(Enable);
}

bool TCustomControl::ScrollBarEnabled(TScrollBarKind Kind) const { return fBars[Kind].Enabled; }

void TCustomControl::SetScrollRange(TScrollBarKind Kind, int32_t Min, int32_t Max) {
  fBars[Kind].Min = Min;
  fBars[Kind].Max = std::max(Min, Max);
  LayoutScrollBars();
}

void TCustomControl::SetScrollPage(TScrollBarKind Kind, int32_t Page) {
  fBars[Kind].Page = std::max(Page, 0);
  LayoutScrollBars();
}

void TCustomControl::SetScrollPos(TScrollBarKind Kind, int32_t Pos) {
  TBarState& st = fBars[Kind];
  // As a system bar: the position stays within range less the page.
  st.Pos = std::clamp(Pos, st.Min, std::max(st.Min, st.Max - std::max(st.Page - 1, 0)));
  if (fPeer) {
    QScrollBar* bar = fPeer->Widget->fBars[Kind];
    const QSignalBlocker block(bar);
    bar->setValue(st.Pos);
  }
}

int32_t TCustomControl::ScrollPos(TScrollBarKind Kind) const { return fBars[Kind].Pos; }
int32_t TCustomControl::ScrollPage(TScrollBarKind Kind) const { return fBars[Kind].Page; }
int32_t TCustomControl::ScrollMin(TScrollBarKind Kind) const { return fBars[Kind].Min; }
int32_t TCustomControl::ScrollMax(TScrollBarKind Kind) const { return fBars[Kind].Max; }

void TCustomControl::PostMessage(uint32_t Msg, intptr_t WParam, intptr_t LParam) {
  std::weak_ptr<bool> alive = fAlive;
  PostToMainThread([alive, this, Msg, WParam, LParam]() {
    auto a = alive.lock();
    if (!a || !*a) return;
    Dispatch([&] { HandleMessage(Msg, WParam, LParam); });
  });
}

void TCustomControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}
void TCustomControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}
void TCustomControl::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}
bool TCustomControl::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
  return handled;
}
void TCustomControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TCustomControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}
void TCustomControl::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (OnKeyUp) OnKeyUp(this, Key, Shift);
}
void TCustomControl::Resize() {
  if (OnResize) OnResize(this);
}
void TCustomControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TCustomControl::DoExit() {
  if (OnExit) OnExit(this);
}

// ---------------------------------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner) : TCustomControl(AOwner) {
  fVisible = false;
  fWidth = 320;
  fHeight = 240;
  CreatePeer();
}

TForm::~TForm() {
  while (!fChildren.empty()) fChildren.back()->SetParent(nullptr);
}

void TForm::SetCaption(const String& Value) {
  if (fPeer)
    fPeer->Widget->setWindowTitle(
        QString::fromUtf16(reinterpret_cast<const char16_t*>(Value.data()), static_cast<qsizetype>(Value.size())));
}
