/*
 * Answers display questions through Qt and falls back to fixed or empty results where there is no
 * GUI application. Key state sits in a global table written by an application-wide event filter
 * and by SetKeyDown, and a query merges it with the modifiers and buttons Qt reports.
 * Clipboard-format names live in a registry behind its own mutex. A message goes to the hook if
 * one is set, else to a dialog, or to standard error where none can show. Shared counters record
 * which user action a box answered, and NoteUserAction must be called on input for that record to
 * move on.
 */
#include "platform/system/Desktop.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "platform/core/Strings.h"
#include "platform/system/Application.h"

std::function<int(const String&, const String&, uint32_t)> MessageBoxHook;

namespace {

// Indexed by virtual-key code. Atomic because a key query may come from another thread while the
// main thread's filter writes.
std::array<std::atomic<uint8_t>, 256> g_keys{};  // bit 7: down, bit 0: toggled

// Follows key presses and releases of the whole application.
class TKeyTracker : public QObject {
 public:
  // Only watches: the base class lets the event go on. One key press can pass here several times,
  // once for each object it is sent to; SetKeyDown flips the toggle only when the key was up, so
  // the repeats change nothing.
  bool eventFilter(QObject* o, QEvent* e) override {
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)) {
      auto* k = static_cast<QKeyEvent*>(e);
      // A held key can repeat as pairs of release and press; taking them would flip the toggle bit
      // with each pair.
      if (!k->isAutoRepeat()) {
        int vk = QtKeyToVK(k->key());
        if (vk) SetKeyDown(vk, e->type() == QEvent::KeyPress);
      }
    } else if (e->type() == QEvent::ApplicationDeactivate) {
      // Keys released while another program had the focus are never reported.
      for (auto& k : g_keys) k.fetch_and(0x01);
    } else if (e->type() == QEvent::WindowBlocked) {
      // A modal window now takes the mouse: releases of buttons pressed under it are dropped. A button
      // the user still holds reads as down from the toolkit's own state.
      for (int vk : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON}) g_keys[static_cast<size_t>(vk)].fetch_and(0x01);
    }
    return QObject::eventFilter(o, e);
  }
};

// Runs when the application is constructed and again from each key query; once the filter is in
// place, further calls do nothing. An application filter must live in the application's thread,
// hence the main-thread test.
void InstallKeyTracker() {
  static TKeyTracker* tracker = nullptr;
  if (tracker || !QCoreApplication::instance() || !IsMainThread()) return;
  tracker = new TKeyTracker;
  tracker->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(tracker);
}
Q_COREAPP_STARTUP_FUNCTION(InstallKeyTracker)

bool ModifierDown(int vk, bool async) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !IsMainThread()) return false;
  // The asynchronous form asks the window system for the state now; the other gives the state as
  // of the last event handled. Neither tells left from right, so holding left Shift reports
  // VK_RSHIFT as down too.
  Qt::KeyboardModifiers m = async ? QGuiApplication::queryKeyboardModifiers() : QGuiApplication::keyboardModifiers();
  switch (vk) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT: return m.testFlag(Qt::ShiftModifier);
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: return m.testFlag(Qt::ControlModifier);
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU: return m.testFlag(Qt::AltModifier);
    case VK_LBUTTON: return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
    case VK_RBUTTON: return QGuiApplication::mouseButtons().testFlag(Qt::RightButton);
    case VK_MBUTTON: return QGuiApplication::mouseButtons().testFlag(Qt::MiddleButton);
    default: return false;
  }
}

// Caps Lock pressed once leaves 0x81 in the table while held, so GetKeyState answers 0x8001, and
// 0x01 after release, so it answers 1. The asynchronous form leaves the toggle bit out and answers
// 0 after the release.
int16_t KeyState(int vk, bool async) {
  if (vk < 0 || vk > 255) return 0;
  InstallKeyTracker();
  uint8_t s = g_keys[static_cast<size_t>(vk)].load();
  // The side-specific modifier codes share the state of the generic one.
  int generic = vk == VK_LSHIFT || vk == VK_RSHIFT ? VK_SHIFT
                : vk == VK_LCONTROL || vk == VK_RCONTROL ? VK_CONTROL
                : vk == VK_LMENU || vk == VK_RMENU ? VK_MENU
                                                   : vk;
  // The tracker records only generic modifier codes, since QtKeyToVK knows no sides, so a
  // side-specific query must look at the generic entry.
  bool down = (s & 0x80) || (generic != vk && (g_keys[static_cast<size_t>(generic)].load() & 0x80)) ||
              ModifierDown(vk, async);
  int16_t r = down ? static_cast<int16_t>(0x8000) : 0;
  if (!async && (s & 0x01)) r |= 1;
  return r;
}

QScreen* Primary() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  return QGuiApplication::primaryScreen();
}

// QRect::right() is the last pixel, 1919 for a 1920-wide screen at 0; adding the width gives the
// edge just past it, 1920.
TRect ToTRect(const QRect& r) { return TRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); }

// Built on first use: modules register their formats from their start-up, which may run while static
// objects are still being constructed.
struct TFormatRegistry {
  // Both maps are changed together under Lock and lose no entries, so the size of Ids gives the
  // next identifier.
  std::mutex Lock;
  std::map<std::u16string, uint32_t> Ids;  // keyed by the upper-case name
  std::map<uint32_t, String> Names;
};
TFormatRegistry& Formats() {
  static TFormatRegistry r;
  return r;
}

std::u16string UpperKey(const String& s) {
  std::u16string u = s;
  for (auto& c : u) c = static_cast<char16_t>(QChar(c).toUpper().unicode());
  return u;
}

}  // namespace

// Qt's codes for letters and digits are the same ASCII values, and function keys keep their
// distance: F5 is 0x70 + 4 = 0x74.
int QtKeyToVK(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    // Qt reports the character, not the key's place, so plus and minus of the main row also get
    // the keypad codes.
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    default: return 0;
  }
}

int16_t GetKeyState(int VirtualKey) { return KeyState(VirtualKey, false); }
int16_t GetAsyncKeyState(int VirtualKey) { return KeyState(VirtualKey, true); }

void SetKeyDown(int VirtualKey, bool Down) {
  if (VirtualKey < 0 || VirtualKey > 255) return;
  auto& k = g_keys[static_cast<size_t>(VirtualKey)];
  if (Down) {
    uint8_t old = k.fetch_or(0x80);
    if (!(old & 0x80)) k.fetch_xor(0x01);  // a new press flips the toggle
  } else {
    k.fetch_and(0x7F);
  }
}

std::vector<int> KeysRecordedDown() {
  std::vector<int> down;
  for (size_t vk = 0; vk < g_keys.size(); ++vk)
    if (g_keys[vk].load() & 0x80) down.push_back(static_cast<int>(vk));
  return down;
}

std::vector<String> GetFontNames() {
  std::vector<String> out;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
  for (const QString& f : QFontDatabase::families()) out.push_back(f.toStdU16String());
  std::sort(out.begin(), out.end());
  return out;
}

bool IsFontInstalled(const String& Name) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QString n = QString::fromStdU16String(Name);
  for (const QString& f : QFontDatabase::families())
    if (f.compare(n, Qt::CaseInsensitive) == 0) return true;
  return false;
}

String GetSystemDialogFontName() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return u"Tahoma";
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toStdU16String();
}

int GetScreenBitsPerPixel() {
  QScreen* s = Primary();
  int d = s ? s->depth() : 0;
  return d > 0 ? d : 32;
}

int GetScreenDPIX() {
  QScreen* s = Primary();
  // Adding 0.5 rounds to nearest: 95.6 becomes 96 where plain truncation gives 95. A missing
  // screen or a result of 0 falls back to 96.
  int d = s ? static_cast<int>(s->logicalDotsPerInchX() + 0.5) : 0;
  return d > 0 ? d : 96;
}

int GetScreenDPIY() {
  QScreen* s = Primary();
  int d = s ? static_cast<int>(s->logicalDotsPerInchY() + 0.5) : 0;
  return d > 0 ? d : 96;
}

TRect GetPrimaryScreenRect() {
  QScreen* s = Primary();
  return s ? ToTRect(s->geometry()) : TRect(0, 0, 1024, 768);
}

TRect GetScreenRectAt(const TPoint& P) {
  if (!Primary()) return GetPrimaryScreenRect();
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().contains(P.X, P.Y)) return ToTRect(s->geometry());
  return GetPrimaryScreenRect();
}

int GetSystemMetrics(int Index) {
  auto scrollExtent = []() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()); app && QApplication::style())
      return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return 17;
  };
  switch (Index) {
    case SM_CXSCREEN: return GetPrimaryScreenRect().Width();
    case SM_CYSCREEN: return GetPrimaryScreenRect().Height();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL: return scrollExtent();
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    case SM_REMOTESESSION: return IsRemoteSession() ? 1 : 0;
    default: return 0;
  }
}

bool IsRemoteSession() { return false; }

uint32_t RegisterClipboardFormat(const String& Name) {
  if (Name.empty()) return 0;
  TFormatRegistry& r = Formats();
  std::lock_guard<std::mutex> g(r.Lock);
  const std::u16string key = UpperKey(Name);
  auto it = r.Ids.find(key);
  if (it != r.Ids.end()) return it->second;
  // The first name gets 0xC000, the next 0xC001. After 16384 names the next would be 0x10000, so
  // it is refused with 0 and nothing is stored.
  const uint32_t id = 0xC000u + static_cast<uint32_t>(r.Ids.size());
  if (id > 0xFFFFu) return 0;
  r.Ids.emplace(key, id);
  // The spelling registered first is kept: "Foo" and then "FOO" share one identifier, named "Foo".
  r.Names.emplace(id, Name);
  return id;
}

String GetClipboardFormatName(uint32_t Format) {
  TFormatRegistry& r = Formats();
  std::lock_guard<std::mutex> g(r.Lock);
  auto it = r.Names.find(Format);
  return it == r.Names.end() ? String() : it->second;
}

namespace {
// Picks the button MessageBox would preselect. MB_YESNO with MB_DEFBUTTON2 is 0x104: row 4, column
// 1, IDNO. Short rows repeat their last answer, which matches the limit MessageBox puts on the
// default button.
int DefaultAnswer(uint32_t Flags) {
  static const int kButtons[6][3] = {{IDOK, IDOK, IDOK},         {IDOK, IDCANCEL, IDCANCEL},
                                     {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                     {IDYES, IDNO, IDNO},          {IDRETRY, IDCANCEL, IDCANCEL}};
  const uint32_t kind = std::min<uint32_t>(Flags & 0x0F, 5);
  const uint32_t def = std::min<uint32_t>((Flags >> 8) & 0x0F, 2);
  return kButtons[kind][def];
}

// On the offscreen and minimal platforms nobody could press a button, and a modal box would wait
// for ever. Widgets are also limited to the main thread.
bool CanShowDialogs() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !IsMainThread()) return false;
  const QString p = QGuiApplication::platformName();
  return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}
}  // namespace

namespace {
// The user's actions are counted; a message box records the count it answered. Input given to an open
// message box (its OK) is no action.
std::atomic<uint64_t> g_userAction{1};
// Starts one behind g_userAction, so that the first failure is not taken as already answered.
std::atomic<uint64_t> g_answeredAction{0};
std::atomic<int> g_boxesOpen{0};
}  // namespace

void NoteUserAction() {
  if (g_boxesOpen.load(std::memory_order_relaxed) == 0) g_userAction.fetch_add(1, std::memory_order_relaxed);
}

// A box shown during action 5 stores 5, and this holds until the next input makes the action 6.
bool UserActionAnswered() {
  return g_answeredAction.load(std::memory_order_relaxed) == g_userAction.load(std::memory_order_relaxed);
}

int MessageBox(const String& Text, const String& Given, uint32_t Flags) {
  // A message without a caption of its own carries the program's name, as every other message does. A
  // given caption is not copied, and a name memory refuses leaves the title empty: the message is said
  // where memory stays short.
  String named;
  if (Given.empty() && QCoreApplication::instance()) {
    try {
      named = ProgramName();
    } catch (const std::bad_alloc&) {
    }
  }
  const String& Caption = named.empty() ? Given : named;
  // Recorded before the hook, the standard-error path and the dialog, so the action counts as
  // answered in all three cases and while the box is still open.
  g_answeredAction.store(g_userAction.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Counts the box out on each way out of the function, an exception from the hook included; a
  // count left above zero would stop NoteUserAction for good.
  struct TOpen {
    TOpen() { g_boxesOpen.fetch_add(1, std::memory_order_relaxed); }
    ~TOpen() { g_boxesOpen.fetch_sub(1, std::memory_order_relaxed); }
  } open;
  if (MessageBoxHook) return MessageBoxHook(Text, Caption, Flags);
  if (!CanShowDialogs()) {
    std::fprintf(stderr, "%s: %s\n", StringToUTF8(Caption).c_str(), StringToUTF8(Text).c_str());
    return DefaultAnswer(Flags);
  }
  QMessageBox box;
  box.setWindowTitle(QString::fromStdU16String(Caption));
  box.setText(QString::fromStdU16String(Text));
  switch (Flags & 0xF0) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct B {
    QMessageBox::StandardButton q;
    int id;
  };
  // The row order must match kButtons in DefaultAnswer, as both are indexed by the low four bits
  // of Flags.
  static const std::vector<B> kinds[6] = {
      {{QMessageBox::Ok, IDOK}},
      {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}},
      {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}},
      {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}},
      {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}},
      {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}};
  const auto& bs = kinds[std::min<uint32_t>(Flags & 0x0F, 5)];
  for (const B& b : bs) box.addButton(b.q);
  const size_t def = std::min<size_t>((Flags >> 8) & 0x0F, bs.size() - 1);
  box.setDefaultButton(bs[def].q);
  box.exec();
  const auto clicked = box.standardButton(box.clickedButton());
  for (const B& b : bs)
    if (b.q == clicked) return b.id;
  // Closed without a button: the cancel answer where there is one.
  for (const B& b : bs)
    if (b.id == IDCANCEL) return IDCANCEL;
  // An OK box has no cancel answer, so closing it answers IDOK.
  return bs.front().id;
}

std::function<void(uint32_t)> MessageBeepHook;

// Type reaches only the hook; the platform's beep is the same for each type.
void MessageBeep(uint32_t Type) {
  if (MessageBeepHook) {
    MessageBeepHook(Type);
    return;
  }
  Beep();
}

void Beep() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) && IsMainThread()) QApplication::beep();
}

// Only the language counts, not the country: English of the United States and of Britain both
// answer 0x09.
int GetUserPrimaryLanguage() {
  // The application's default locale, which follows the system's unless a program sets another.
  switch (QLocale().language()) {
    case QLocale::Greek: return LANG_GREEK;
    case QLocale::Russian: return LANG_RUSSIAN;
    case QLocale::English: return 0x09;
    case QLocale::German: return 0x07;
    case QLocale::French: return 0x0C;
    case QLocale::Italian: return 0x10;
    case QLocale::Spanish: return 0x0A;
    case QLocale::Turkish: return 0x1F;
    default: return 0;
  }
}
