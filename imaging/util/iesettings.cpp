/*
 * Holds the process-wide settings object and runs the library's start-up and shutdown around it.
 * Modules register a pair of functions in gModules; the first start-up calls them in enum order,
 * and the last shutdown calls them in IEShutdownOrder and then deletes the settings. gInitCount
 * counts the nesting, and gInitLock guards it together with the table. The remaining helpers build
 * on the settings or on hooks installed by other layers: temporary names, the dialog font, window
 * centring and clipboard lookup. A static object at the end ties start-up and shutdown to the life
 * of the program.
 */
#include "imaging/util/iesettings.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "imaging/bitmaps/ieblend.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/ierandom.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"
#include "platform/system/System.h"

namespace {

TIEDuvarEzGlobalSettings* gSettings = nullptr;

// Module hooks. Plain function pointers, so the table is ready before any static initialiser runs.
struct TIEModuleHooks {
  void (*Init)() = nullptr;
  void (*Final)() = nullptr;
};
constexpr int IEModuleCount = iemodTouch + 1;
std::array<TIEModuleHooks, IEModuleCount> gModules{};

// Start-up state: the marker is set once, the counter nests start-up/shutdown pairs.
bool gStaticInit = false;
int gInitCount = 0;
std::mutex gInitLock;

// Shutdown order differs from the reverse start-up order for the file-format and buffer modules.
constexpr TIEModule IEShutdownOrder[] = {iemodTouch, iemodPresets, iemodTextEditor, iemodFax,
                                         iemodView,  iemodProc,    iemodIO,         iemodBitmaps,
                                         iemodVect,  iemodUtils,   iemodDefs,       iemodCanvas};

// Runs in the iemodUtils slot just before that module's own Init, so modules later in the enum
// find the settings, message table and cosine table ready.
void CoreUtilsInit() {
  IEGlobalSettings();
  IEFillMessageTable();
  InitIECosineTab();
}

// Clears the field after freeing the font, because the settings destructor deletes the same
// pointer again and must then meet null.
void CoreUtilsFinal() {
  if (gSettings) {
    delete gSettings->DefaultDialogFont;
    gSettings->DefaultDialogFont = nullptr;
  }
}

// Both bounds are inclusive, so the largest result is 2147483646. Each thread has its own
// generator, so no lock is needed.
uint32_t RandomBelowMaxInt() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> d(0, 2147483646u);
  return d(gen);
}

}  // namespace

std::function<void()> IEUpdateActionsLanguageHook;

void UpdateDuvarEzActionsLanguage() {
  if (IEUpdateActionsLanguageHook) IEUpdateActionsLanguageHook();
}

TIEDuvarEzGlobalSettings::TIEDuvarEzGlobalSettings() {
  // No Windows version on this platform: the version query fails, which reads as unknown.
  fOpSys = ieosUnknown;
  fUnicodeOS = fOpSys > ieosWinME;
  DefaultDPIX = 300;
  DefaultDPIY = 300;
  fMMX = IEMMXSupported();
  GridPen = new TPen();
  const char kShortKeys[IEMemoShortCutCount] = {'L', 'E', 'R', 'J', 'C', 'X', 'V', 'F', 'B', 'I', 'U', 'G'};
  // The key code sits in the low byte and the modifier above it: 'L' is 0x4C, so Ctrl+L becomes
  // 0x404C.
  for (int i = 0; i < IEMemoShortCutCount; ++i) MemoShortCuts[i] = static_cast<TShortCut>(scCtrl | kShortKeys[i]);
  MeasureUnits = {u"pixels", u"inches", u"km", u"mt", u"cm", u"mm", u"microns", u"nanometers", u"feet", u"yards",
                  u"miles"};
  WordTransitionParams = std::make_unique<TIEWordTransitionParams>();
}

TIEDuvarEzGlobalSettings::~TIEDuvarEzGlobalSettings() {
  delete GridPen;
  delete DefaultDialogFont;
}

// Double-checked locking: the release store of the flag comes after the last field is written, so
// a thread that sees it set through the acquire load also sees the complete values. Until an
// application exists the defaults are returned and the flag stays clear, so a later call tries
// again.
const TIEDuvarEzGlobalSettings::TScreenValues& TIEDuvarEzGlobalSettings::Screen() const {
  if (fScreenMeasured.load(std::memory_order_acquire)) return fScreen;
  std::lock_guard<std::mutex> lock(fScreenLock);
  if (!fScreenMeasured.load(std::memory_order_relaxed) && ApplicationExists()) {
    fScreen.SystemColors = GetScreenBitsPerPixel();
    fScreen.SystemDPIX = GetScreenDPIX();
    fScreen.SystemDPIY = GetScreenDPIY();
    // The leading :: picks the platform function. The member of the same name would call Screen()
    // again and lock fScreenLock a second time on this thread.
    fScreen.IsRemoteSession = ::IsRemoteSession();
    fScreen.EdgeX = GetSystemMetrics(SM_CXEDGE);
    fScreen.EdgeY = GetSystemMetrics(SM_CYEDGE);
    fScreen.BorderX = GetSystemMetrics(SM_CXBORDER);
    fScreen.BorderY = GetSystemMetrics(SM_CYBORDER);
    // As the platform reports them: the "width" holds the horizontal bar's height and vice versa.
    fScreen.VScrollWidth = GetSystemMetrics(SM_CYHSCROLL);
    fScreen.HScrollHeight = GetSystemMetrics(SM_CXVSCROLL);
    fScreenMeasured.store(true, std::memory_order_release);
  }
  return fScreen;
}

void TIEDuvarEzGlobalSettings::DestroySingletonInstance() {
  delete gSettings;
  gSettings = nullptr;
}

void TIEDuvarEzGlobalSettings::SetMsgLanguage(TMsgLanguage Value) {
  if (Value == fMsgLanguage) return;
  fMsgLanguage = Value;
  UpdateDuvarEzActionsLanguage();
}

void TIEDuvarEzGlobalSettings::SetImageProcMaxThreads(int32_t Value) { fImageProcMaxThreads = Value < 1 ? 1 : Value; }

// The stored style is left alone, so iedbCustom takes effect again as soon as a background image
// with a non-zero size is assigned.
TIEDialogBackgroundStyle TIEDuvarEzGlobalSettings::DialogBackgroundStyle() const {
  if (fDialogBackgroundStyle == iedbCustom &&
      (!DialogBackgroundImage || DialogBackgroundImage->Width() == 0 || DialogBackgroundImage->Height() == 0))
    return iedbDefault;
  return fDialogBackgroundStyle;
}

TIEDuvarEzGlobalSettings& IEGlobalSettings() {
  if (!gSettings) gSettings = new TIEDuvarEzGlobalSettings();
  return *gSettings;
}

// Init runs while gInitLock is held, here as well as during start-up. The mutex is not recursive,
// so a hook must not call IERegisterModule, IEInitializationCount or the start-up and shutdown
// functions. Either pointer may be null.
void IERegisterModule(TIEModule Module, void (*Init)(), void (*Final)()) {
  std::lock_guard<std::mutex> lock(gInitLock);
  if (Module >= IEModuleCount) return;
  gModules[Module] = {Init, Final};
  if (gInitCount > 0 && Init) Init();
}

void IEInitializeDuvarEz() {
  if (!gStaticInit) {
    gStaticInit = true;
    gInitCount = 0;
  }
  std::lock_guard<std::mutex> lock(gInitLock);
  if (gInitCount == 0) {
    for (int m = 0; m < IEModuleCount; ++m) {
      if (m == iemodUtils) CoreUtilsInit();
      if (gModules[m].Init) gModules[m].Init();
    }
  }
  // Nested start-ups just raise the count: after two calls it is 2, the first shutdown lowers it
  // to 1 and runs no hooks, and the second reaches 0 and does the work.
  ++gInitCount;
}

void IEFinalizeDuvarEz() {
  if (!gStaticInit) return;
  std::lock_guard<std::mutex> lock(gInitLock);
  if (gInitCount <= 0) return;
  --gInitCount;
  if (gInitCount == 0) {
    for (TIEModule m : IEShutdownOrder) {
      if (gModules[m].Final) gModules[m].Final();
      // Mirrors the start-up: the module's own Final goes first, while the core utilities it was
      // started on are still there.
      if (m == iemodUtils) CoreUtilsFinal();
    }
    // The settings go last because module shutdowns still use them; the view module, for one,
    // frees GridPen and clears the field.
    TIEDuvarEzGlobalSettings::DestroySingletonInstance();
    gStaticInit = false;
  }
}

int IEInitializationCount() {
  std::lock_guard<std::mutex> lock(gInitLock);
  return gInitCount;
}

uint64_t IEGetMemory(bool Available) { return Available ? GetAvailablePhysicalMemory() : GetPhysicalMemory(); }

std::string IEGetTempFileName(const std::string& Descriptor, const std::string& Folder) {
  for (;;) {
    char hex[16];
    // Pads to eight digits, so a draw of 255 with the descriptor "ietemp" gives
    // "ietemp-000000FF.tmp". A name already in use leads to another draw.
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(RandomBelowMaxInt()));
    std::string name = Folder + Descriptor + "-" + hex + ".tmp";
    if (!FileExists(name)) return name;
  }
}

std::string IEGetTempFolder() {
  const std::string& p = IEGlobalSettings().DefTempPath;
  if (p.empty()) return GetTempFolder().substr(0, 250);
  return p;
}

std::string IEGetTempFileName2() { return IEGetTempFileName("ietemp", IEGetTempFolder()); }

bool IEIsWindowsVistaOrNewer() { return IEGlobalSettings().OpSys() >= ieosWinVista; }

// The high bit of the key state means the key is down. The low bit is the toggle state of keys
// such as Caps Lock and is masked out.
bool IEIsKeyPressed(int VirtualKey) { return (GetKeyState(VirtualKey) & 0x8000) != 0; }

bool IEIsLeftMouseButtonPressed() { return IEIsKeyPressed(VK_LBUTTON); }

bool IEStr2BoolS(const std::string& Value) {
  const std::string v = UpperCase(Value);
  return v == "1" || v == "TRUE" || v == "T";
}

// The settings own the returned font, so callers must not free it, and the pointer is no longer
// valid after the last shutdown.
TFont* IEGetDefaultDialogFont() {
  TIEDuvarEzGlobalSettings& s = IEGlobalSettings();
  if (!s.DefaultDialogFont) {
    auto* f = new TFont();
    f->SetCharset(DEFAULT_CHARSET);
    f->SetColor(clWindowText);
    f->SetStyle(TFontStyles());
    // A negative height gives the character height without internal leading, where a positive one
    // would give the cell height.
    f->SetHeight(-11);
    f->SetName(u"Tahoma");
    if (IEIsWindowsVistaOrNewer() && IsFontInstalled(u"Segoe UI")) {
      f->SetHeight(-12);
      f->SetName(u"Segoe UI");
    }
    s.DefaultDialogFont = f;
  }
  return s.DefaultDialogFont;
}

TIEWindowPlacement IEWindowPlacement;

// Works in 64 bits so that differences of extreme coordinates cannot overflow. A 600 by 480 window
// on a 1920 by 1080 monitor at the origin gets x = (1920 - 600) / 2 = 660 and y = (1080 - 480) / 3
// = 200. A window larger than the monitor gets a position left of or above the monitor's corner.
TPoint IECenteredWindowPos(const TRect& WindowRect, const TRect& MonitorRect) {
  const int64_t mw = static_cast<int64_t>(MonitorRect.Right) - MonitorRect.Left;
  const int64_t mh = static_cast<int64_t>(MonitorRect.Bottom) - MonitorRect.Top;
  const int64_t ww = static_cast<int64_t>(WindowRect.Right) - WindowRect.Left;
  const int64_t wh = static_cast<int64_t>(WindowRect.Bottom) - WindowRect.Top;
  return TPoint(static_cast<int32_t>(MonitorRect.Left + (mw - ww) / 2), static_cast<int32_t>(MonitorRect.Top + (mh - wh) / 3));
}

void IECenterWindow(void* WindowHandle) {
  TIEDuvarEzGlobalSettings& s = IEGlobalSettings();
  if (s.DefDialogCenter) {
    s.DefDialogCenter(WindowHandle);
    return;
  }
  // Without both services, or when the query fails, the window stays where it is.
  if (!IEWindowPlacement.Query || !IEWindowPlacement.Move) return;
  TRect win, mon;
  if (!IEWindowPlacement.Query(WindowHandle, win, mon)) return;
  const TPoint p = IECenteredWindowPos(win, mon);
  IEWindowPlacement.Move(WindowHandle, p.X, p.Y);
}

TIEClipboardService IEClipboardService;

// Another program may hold the clipboard for a moment, hence the retries. A call that fails blocks
// its thread for about 200 ms (10 times 20).
bool IEOpenClipboard() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (IEClipboardService.Open && IEClipboardService.Open()) return true;
    Sleep(20);
  }
  return false;
}

std::vector<std::pair<String, uint32_t>> IEEnumClipboardNames() {
  std::vector<std::pair<String, uint32_t>> out;
  if (!IEClipboardService.EnumFormats) return out;
  for (uint32_t id : IEClipboardService.EnumFormats()) {
    String name = GetClipboardFormatName(id);
    // Predefined formats such as plain text have no registered name, so they are left out here.
    if (name.empty()) continue;
    if (name.size() > 512) name.resize(512);
    out.emplace_back(std::move(name), id);
  }
  return out;
}

namespace {
// Folds the letters a to z alone; accented and other letters must match exactly.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  return c;
}
bool SameTextW(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}
}  // namespace

// Searches in offer order, so the first of several matching names wins.
uint32_t IEGetClipboardDataByName(const String& Name) {
  for (const auto& [name, id] : IEEnumClipboardNames())
    if (SameTextW(name, Name)) return id;
  return 0;
}

// Program-level binding: the library is started before any program code and shut down at exit.
namespace {
struct TIELibraryBinding {
  TIELibraryBinding() { IEInitializeDuvarEz(); }
  ~TIELibraryBinding() { IEFinalizeDuvarEz(); }
};
// Defined last so that the mutex and hook objects above are constructed before start-up and
// destroyed after shutdown. It holds one level of the count, so balanced pairs in program code
// nest inside it and the library stays started until exit.
TIELibraryBinding gLibraryBinding;
}  // namespace
