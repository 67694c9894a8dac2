#pragma once
// Process-wide imaging settings, library start-up and shutdown, and environment queries.
#include <array>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"
#include "platform/core/Colors.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"
#include "platform/graphics/Graphics.h"

// Keyboard shortcut as key code plus modifier bits.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

// Parameters of the word transition effect.
class TIEWordTransitionParams : public TObject {
 public:
  String Word = u"A";
  String FontName = u"Arial";
  TFontStyles Style{fsBold};
  uint16_t Quality = 200;
};

using TIEDialogCenterProc = std::function<void(void* WindowHandle)>;
// Codec hooks of the GIF and TIFF LZW filters; the file-format component installs them.
using TIELZWFunc = void*;
// Colour-space converter of the file formats (input row, input space, output row, output space, width,
// format parameters).
using TIEConvertColorFunction =
    std::function<void(const void* InputScanline, int InputColorSpace, void* OutputScanline,
                       int OutputColorSpace, int ImageWidth, void* IOParams)>;

class TIEDuvarEzGlobalSettings : public TObject {
 public:
  TIEDuvarEzGlobalSettings();
  ~TIEDuvarEzGlobalSettings() override;
  TIEDuvarEzGlobalSettings(const TIEDuvarEzGlobalSettings&) = delete;
  TIEDuvarEzGlobalSettings& operator=(const TIEDuvarEzGlobalSettings&) = delete;

  // Frees the single object and forgets it; the next IEGlobalSettings() makes a fresh one.
  static void DestroySingletonInstance();

  TMsgLanguage MsgLanguage() const { return fMsgLanguage; }
  // Stores a changed language and lets every component of the application refresh its texts.
  void SetMsgLanguage(TMsgLanguage Value);

  int32_t ImageProcMaxThreads() const { return fImageProcMaxThreads; }
  // Values below 1 store 1.
  void SetImageProcMaxThreads(int32_t Value);

  // iedbCustom reads as iedbDefault while there is no usable background image.
  TIEDialogBackgroundStyle DialogBackgroundStyle() const;
  void SetDialogBackgroundStyle(TIEDialogBackgroundStyle Value) { fDialogBackgroundStyle = Value; }

  // Measured once. The screen values are measured when first read with the application running, so
  // that a settings object made before the display service starts still reports the real screen.
  TIEOpSys OpSys() const { return fOpSys; }
  bool UnicodeOS() const { return fUnicodeOS; }
  bool MMX() const { return fMMX; }
  int32_t SystemColors() const { return Screen().SystemColors; }
  bool IsRemoteSession() const { return Screen().IsRemoteSession; }
  int32_t SystemDPIX() const { return Screen().SystemDPIX; }
  int32_t SystemDPIY() const { return Screen().SystemDPIY; }
  int32_t EdgeX() const { return Screen().EdgeX; }
  int32_t EdgeY() const { return Screen().EdgeY; }
  int32_t BorderX() const { return Screen().BorderX; }
  int32_t BorderY() const { return Screen().BorderY; }
  int32_t VScrollWidth() const { return Screen().VScrollWidth; }
  int32_t HScrollHeight() const { return Screen().HScrollHeight; }

  int32_t DefaultCoresCount = -1;
  int32_t BufferedReadStreamSize = 1024;
  TResampleFilter DefaultPreviewsZoomFilter = rfFastLinear;
  TResampleFilter DefaultResampleFilter = rfFastLinear;
  TIEAntialiasMode DefaultRotateAntiAlias = ierFast;
  TIEDialogCenterProc DefDialogCenter;
  // Made on demand by IEGetDefaultDialogFont; freed by the library shutdown.
  TFont* DefaultDialogFont = nullptr;
  int64_t DefMinFileSize = -1;
  THistogramScale DefaultPreviewHistogramScale = iehsLinearClipped;
  bool AutoLocateOnDisk = true;
  bool AutoFragmentBitmap = true;
  bool UseGDIPlus = true;
  bool UseButtonGlyphsInDialogs = false;
  TIEBackgroundStyle PreviewImageBackgroundStyle = iebsSolid;
  TColor PreviewImageBackgroundColor = clBtnFace;
  String PreviewAdditionalMultipageExts = u"mpg,mpeg,wmv,avi";
  int32_t DefaultDPIX = 300;
  int32_t DefaultDPIY = 300;
  int32_t MinZoomDisplayGrid = 400;
  int32_t CustomHintTimeout = 10000;
  int32_t GridMajorStep = 0;
  int32_t GuidelineCount = 5;
  // Made with the settings; the view module's start-up configures it and its shutdown frees it (and
  // clears the field). Freed with the settings when still set.
  TPen* GridPen = nullptr;
  TColor SelectionGridColor = 0xA0A0A0;
  String MViewExplorerThumbnailExts =
      u"*.AVI;*.MPG;*.MPE;*.MPEG;*.WMV;*.ASF;*.IVF;*.WM;*.MP4;*.MOV;*.QT;*.RM;*.M2TS;*.MTS;*.MOD;";
  TIELZWFunc DefGIF_LZWDECOMPFUNC = nullptr;
  TIELZWFunc DefGIF_LZWCOMPFUNC = nullptr;
  TIELZWFunc DefTIFF_LZWDECOMPFUNC = nullptr;
  TIELZWFunc DefTIFF_LZWCOMPFUNC = nullptr;
  // Registered file formats; owned by the file-format component that fills it.
  void* FileFormats = nullptr;
  bool UseCMYKProfile = true;
  bool UseDefaultFileExists = false;
  int32_t MaxImageEMFSize = 8000;
  // Folder of temporary files (with a trailing '/'); empty means the system temporary folder.
  std::string DefTempPath;
  TIEConvertColorFunction ConvertColorFunction;
  bool EnableCMS = false;
  int32_t ColorReductionAlgorithm = -1;
  int32_t ColorReductionQuality = -1;
  int32_t ObjectsTIFFTag = 40101;
  bool UseRelativeStreams = false;
  TResampleFilter PanZoomQualityFilter = rfNone;
  int32_t RedToGrayCoef = 21;
  int32_t GreenToGrayCoef = 71;
  int32_t BlueToGrayCoef = 8;
  TIEEXIFInteroperabilityIndexUsage EXIFInteroperabilityIndexUsage = ieiiApplyAndReset;
  TIEEXIFMakerNotesHandling EXIFMakerNotesHandling = iemhDecodeOrDiscardRaw;
  double PrintDialogMarginsIncrement = 0.01;
  double PrintDialogMarginsMinValue = 0.0;
  std::unique_ptr<TIEWordTransitionParams> WordTransitionParams;
  bool TransitionsDrawAlternative = false;
  TIEShape TransitionsDrawShape = iesStar6;
  bool ApplyColorProfileOnRendering = true;
  bool ReleaseTwainResources = false;
  uint32_t TwainTransferBufferSize = 1048576;
  bool ModelessSelectTwainSource = false;
  bool AcquireInProgress = false;
  int32_t IOPreviewsDialogWidth = 0;
  int32_t IOPreviewsDialogHeight = 0;
  int64_t ImageProcThreadsMinSize = 65536;
  std::unique_ptr<TBitmap> DialogBackgroundImage;
  String ProxyAddress;
  String ProxyUser;
  String ProxyPassword;
  int32_t ThumbnailSize = 250;
  String DefaultLayerText;
  bool EnableTheming = false;
  String ColorDialogCustomColors;
  std::array<TShortCut, IEMemoShortCutCount> MemoShortCuts{};
  std::array<String, IEUnitsCount> MeasureUnits;

 private:
  struct TScreenValues {
    int32_t SystemColors = 32;
    bool IsRemoteSession = false;
    int32_t SystemDPIX = 96, SystemDPIY = 96;
    int32_t EdgeX = 2, EdgeY = 2;
    int32_t BorderX = 1, BorderY = 1;
    int32_t VScrollWidth = 17, HScrollHeight = 17;
  };
  const TScreenValues& Screen() const;
  mutable TScreenValues fScreen;
  mutable std::atomic<bool> fScreenMeasured{false};
  mutable std::mutex fScreenLock;

  TMsgLanguage fMsgLanguage = msSystem;
  TIEOpSys fOpSys = ieosUnknown;
  bool fUnicodeOS = true;
  bool fMMX = false;
  int32_t fImageProcMaxThreads = 4;
  TIEDialogBackgroundStyle fDialogBackgroundStyle = iedbDefault;
};

// The single settings object, created on the first call.
TIEDuvarEzGlobalSettings& IEGlobalSettings();

// Implemented by components whose texts follow the message language.
class IIEActionsLanguage {
 public:
  virtual ~IIEActionsLanguage() = default;
  virtual void UpdateLanguage() = 0;
};
// Walks the application's components (each owner before the components it owns, in index order) and
// calls UpdateLanguage on those implementing IIEActionsLanguage; installed by the user-interface layer.
extern std::function<void()> IEUpdateActionsLanguageHook;
void UpdateDuvarEzActionsLanguage();

// Library start-up and shutdown, callable in nested pairs: only the first start-up and the last shutdown
// do work. One process-wide lock guards both.
void IEInitializeDuvarEz();
void IEFinalizeDuvarEz();
// Current nesting depth of the start-up.
int IEInitializationCount();

// Modules of the library, in start-up order; shutdowns run in reverse.
enum TIEModule : uint8_t {
  iemodCanvas,
  iemodDefs,
  iemodUtils,
  iemodVect,
  iemodIO,
  iemodBitmaps,
  iemodProc,
  iemodView,
  iemodFax,
  iemodTextEditor,
  iemodPresets,
  iemodTouch
};
// A module hooks its start-up and shutdown in here. When the library is already started, Init runs at
// once; Final runs at the last shutdown. Registering a module again replaces its pair.
void IERegisterModule(TIEModule Module, void (*Init)(), void (*Final)());

// Physical memory in bytes: available when Available is true, else total.
uint64_t IEGetMemory(bool Available);

// A name that does not exist yet: Folder + Descriptor + "-" + eight upper-case hex digits + ".tmp".
// Folder must end with a path separator. Only the name is chosen; creating the file is the caller's
// job, exclusively (CreateExclusiveTempFile), since the name may be taken meanwhile.
std::string IEGetTempFileName(const std::string& Descriptor, const std::string& Folder);
// IEGetTempFileName("ietemp", DefTempPath or the system temporary folder).
std::string IEGetTempFileName2();
// Folder of temporary files: DefTempPath, or the system temporary folder when it is empty.
std::string IEGetTempFolder();

bool IEIsWindowsVistaOrNewer();
// True while the key (virtual key code) is held down.
bool IEIsKeyPressed(int VirtualKey);
// True while the left mouse button is held down.
bool IEIsLeftMouseButtonPressed();
// True for "1", "TRUE" and "T" in any letter case, false for anything else.
bool IEStr2BoolS(const std::string& Value);
// The dialog font kept in DefaultDialogFont, made on the first call.
TFont* IEGetDefaultDialogFont();

// Window placement services of the user-interface layer, installed by it: the bounds of a window and of
// the monitor it belongs on (the active form's, else the main form's, else the first monitor), and a
// move that neither resizes, re-orders nor activates.
struct TIEWindowPlacement {
  std::function<bool(void* Window, TRect& WindowRect, TRect& MonitorRect)> Query;
  std::function<void(void* Window, int32_t X, int32_t Y)> Move;
};
extern TIEWindowPlacement IEWindowPlacement;
// Position of a window centred horizontally and at one third vertically on the monitor.
TPoint IECenteredWindowPos(const TRect& WindowRect, const TRect& MonitorRect);
// DefDialogCenter when set; otherwise moves the window to IECenteredWindowPos on its monitor.
void IECenterWindow(void* WindowHandle);

// The platform clipboard as the core sees it, installed by the clipboard implementation: an attempt to
// open it, and the identifiers of the formats it currently offers, in offer order. Format names come
// from the platform's registered clipboard-format names.
struct TIEClipboardService {
  std::function<bool()> Open;
  std::function<std::vector<uint32_t>()> EnumFormats;
};
extern TIEClipboardService IEClipboardService;
// Opens the clipboard: up to 10 attempts, sleeping 20 ms after each failed one.
bool IEOpenClipboard();
// Offered formats that have a registered name (names up to 512 characters), with their identifiers.
std::vector<std::pair<String, uint32_t>> IEEnumClipboardNames();
// Identifier of the offered format with that registered name (letter case ignored), 0 when none.
uint32_t IEGetClipboardDataByName(const String& Name);
