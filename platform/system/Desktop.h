#pragma once
// Queries of the display service: keyboard and mouse state, fonts, screen depth and resolution,
// system metrics, registered clipboard-format names, message boxes and the beep.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/Types.h"

// Virtual-key codes of the keys the programs ask about.
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_CANCEL = 0x03;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;
// Letters and digits are their upper-case ASCII codes ('A' = 0x41, '0' = 0x30).

// Key state with the high bit set (negative) while the key is down; bit 0 is the toggle state of
// Caps Lock. Modifier keys and mouse buttons are asked from the display service; other keys are
// followed through the application's key events.
int16_t GetKeyState(int VirtualKey);
int16_t GetAsyncKeyState(int VirtualKey);
// Records a key as down or up, as the key events do (also lets tests press keys).
void SetKeyDown(int VirtualKey, bool Down);
// The keys and buttons the program's own table records as down (not what the display reports of the
// modifiers and buttons), ascending: lets tests check that nothing is left held.
std::vector<int> KeysRecordedDown();

// Names of the installed font families, sorted.
std::vector<String> GetFontNames();
bool IsFontInstalled(const String& Name);
// The family the platform uses for dialogs.
String GetSystemDialogFontName();

int GetScreenBitsPerPixel();
// Logical screen resolution (LOGPIXELSX, LOGPIXELSY).
int GetScreenDPIX();
int GetScreenDPIY();
// Bounds of the primary screen and of the screen that contains P (the primary one when none does).
TRect GetPrimaryScreenRect();
TRect GetScreenRectAt(const TPoint& P);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CYVSCROLL = 20;
constexpr int SM_CXHSCROLL = 21;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXDRAG = 68;
constexpr int SM_CYDRAG = 69;
constexpr int SM_REMOTESESSION = 0x1000;
// Metrics the suite reads; 0 for others.
int GetSystemMetrics(int Index);
// True when the program runs on a remote desktop; this platform never reports one.
bool IsRemoteSession();

// Registered clipboard formats: a name (compared without regard to letter case) gets one stable
// identifier from 0xC000 on for the life of the process; 0 for an empty name.
constexpr uint32_t CF_TEXT = 1;
constexpr uint32_t CF_BITMAP = 2;
constexpr uint32_t CF_DIB = 8;
constexpr uint32_t CF_PALETTE = 9;
constexpr uint32_t CF_UNICODETEXT = 13;
constexpr uint32_t CF_ENHMETAFILE = 14;
constexpr uint32_t CF_DIBV5 = 17;
uint32_t RegisterClipboardFormat(const String& Name);
// The registered name of a format; empty for predefined or unknown identifiers.
String GetClipboardFormatName(uint32_t Format);

// Message boxes: flags and answers as the platform's.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_ICONHAND = 0x10;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONASTERISK = 0x40;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a modal message box and answers the button pressed; an empty Caption stands for the application's
// name. With no display (the offscreen platform) or no application nothing is shown: the text goes to
// standard error and the default button is answered. MessageBoxHook, when set, answers instead (tests,
// scripted runs).
int MessageBox(const String& Text, const String& Caption, uint32_t Flags);
extern std::function<int(const String& Text, const String& Caption, uint32_t Flags)> MessageBoxHook;

// One message for one user action. The user acts with input (a press, a key, the wheel) given outside a
// message box; a message box, however answered, answers the action it follows. What the program does
// again on its own (a timer, a queued call, an activation or refresh) is no new action: a failure there
// after the action was answered is not said again (see ShowEventException).
void NoteUserAction();
// Whether a message box was shown since the user last acted.
bool UserActionAnswered();

// A windowing key number (letters, digits, function and editing keys) as its virtual-key code; 0 for
// keys without one.
int QtKeyToVK(int QtKey);

constexpr uint32_t MB_BEEP_DEFAULT = 0xFFFFFFFFu;
// The platform's alert sound; MessageBeepHook, when set, is called instead (tests, scripted runs).
void MessageBeep(uint32_t Type);
extern std::function<void(uint32_t Type)> MessageBeepHook;
void Beep();

// The primary language of the user's locale as a Windows language identifier (LANG_GREEK 0x08,
// LANG_RUSSIAN 0x19, ...); 0 for a language without one here.
constexpr int LANG_GREEK = 0x08;
constexpr int LANG_RUSSIAN = 0x19;
int GetUserPrimaryLanguage();
