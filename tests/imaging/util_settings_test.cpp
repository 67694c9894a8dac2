/*
 * Covers the global settings object and the services built around it: temporary names, counted
 * start-up and shutdown, module registration, window centring and the clipboard. Tests of defaults
 * and setters build their own settings object, so changes to the shared one do not affect them.
 * The others replace shared fields or platform hooks, drive the code through them and put the old
 * values back at the end.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>

#include "imaging/util/iedefs.h"
#include "imaging/util/iesettings.h"
#include "platform/system/Desktop.h"
#include "platform/system/System.h"

TEST(Settings, FreshDefaults) {
  TIEDuvarEzGlobalSettings s;
  EXPECT_EQ(s.DefMinFileSize, -1);
  EXPECT_EQ(s.ImageProcMaxThreads(), 4);
  EXPECT_EQ(s.ImageProcThreadsMinSize, 65536);
  EXPECT_EQ(s.RedToGrayCoef, 21);
  EXPECT_EQ(s.GreenToGrayCoef, 71);
  EXPECT_EQ(s.BlueToGrayCoef, 8);
  // The grey weights are percentages, 21 + 71 + 8, so changing one means adjusting another.
  EXPECT_EQ(s.RedToGrayCoef + s.GreenToGrayCoef + s.BlueToGrayCoef, 100);
  EXPECT_EQ(s.MsgLanguage(), msSystem);
  EXPECT_EQ(s.DefaultCoresCount, -1);
  EXPECT_EQ(s.BufferedReadStreamSize, 1024);
  EXPECT_EQ(s.DefaultResampleFilter, rfFastLinear);
  EXPECT_EQ(s.DefaultPreviewsZoomFilter, rfFastLinear);
  EXPECT_EQ(s.DefaultRotateAntiAlias, ierFast);
  EXPECT_EQ(s.DefaultPreviewHistogramScale, iehsLinearClipped);
  EXPECT_TRUE(s.AutoLocateOnDisk);
  EXPECT_TRUE(s.AutoFragmentBitmap);
  EXPECT_EQ(s.PreviewImageBackgroundColor, static_cast<TColor>(0xFF00000F));
  EXPECT_EQ(s.DefaultDPIX, 300);
  EXPECT_EQ(s.DefaultDPIY, 300);
  EXPECT_EQ(s.MinZoomDisplayGrid, 400);
  EXPECT_EQ(s.GuidelineCount, 5);
  EXPECT_EQ(s.SelectionGridColor, 0xA0A0A0);
  EXPECT_TRUE(s.UseCMYKProfile);
  EXPECT_EQ(s.ObjectsTIFFTag, 40101);
  EXPECT_EQ(s.PanZoomQualityFilter, rfNone);
  EXPECT_EQ(s.TransitionsDrawShape, iesStar6);
  EXPECT_EQ(s.TwainTransferBufferSize, 1048576u);
  EXPECT_EQ(s.ThumbnailSize, 250);
  EXPECT_EQ(s.EXIFInteroperabilityIndexUsage, ieiiApplyAndReset);
  EXPECT_EQ(s.EXIFMakerNotesHandling, iemhDecodeOrDiscardRaw);
  EXPECT_EQ(s.MemoShortCuts[iesLEFTALIGN], scCtrl | 'L');
  EXPECT_EQ(s.MemoShortCuts[iesBACKCOLORSELECT], scCtrl | 'G');
  EXPECT_EQ(s.MeasureUnits[ieuMETERS], u"mt");
  EXPECT_EQ(s.MeasureUnits[ieuMILES], u"miles");
  ASSERT_NE(s.WordTransitionParams, nullptr);
  EXPECT_EQ(s.WordTransitionParams->Word, u"A");
  EXPECT_EQ(s.WordTransitionParams->FontName, u"Arial");
  EXPECT_EQ(s.WordTransitionParams->Quality, 200);
  EXPECT_TRUE(s.UnicodeOS());
  EXPECT_EQ(s.OpSys(), ieosUnknown);
}

TEST(Settings, MaxThreadsClamped) {
  TIEDuvarEzGlobalSettings s;
  // The smallest int is written as a difference because 2147483648 does not fit an int before the
  // minus sign is applied.
  for (int v : {0, -5, -2147483647 - 1}) {
    s.SetImageProcMaxThreads(v);
    EXPECT_EQ(s.ImageProcMaxThreads(), 1) << v;
  }
  s.SetImageProcMaxThreads(7);
  EXPECT_EQ(s.ImageProcMaxThreads(), 7);
}

TEST(Settings, SameLanguageDoesNotWalkComponents) {
  int calls = 0;
  // The hook is global and the replacement refers to the local counter, so the old hook must be
  // back before this test returns.
  auto old = IEUpdateActionsLanguageHook;
  IEUpdateActionsLanguageHook = [&] { ++calls; };
  TIEDuvarEzGlobalSettings s;
  // A fresh object already holds msSystem, so setting it again changes nothing and must not
  // trigger the update of the components.
  s.SetMsgLanguage(msSystem);
  EXPECT_EQ(calls, 0);
  s.SetMsgLanguage(msItalian);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.MsgLanguage(), msItalian);
  s.SetMsgLanguage(msItalian);
  EXPECT_EQ(calls, 1);
  IEUpdateActionsLanguageHook = old;
}

TEST(Settings, CustomBackgroundWithoutImageReadsDefault) {
  TIEDuvarEzGlobalSettings s;
  // The custom style is only reported once there is an image to draw; until then the getter
  // answers with the default.
  s.SetDialogBackgroundStyle(iedbCustom);
  EXPECT_EQ(s.DialogBackgroundStyle(), iedbDefault);
  s.SetDialogBackgroundStyle(iedbMetal);
  EXPECT_EQ(s.DialogBackgroundStyle(), iedbMetal);
}

TEST(Settings, SingletonIsStable) {
  TIEDuvarEzGlobalSettings* a = &IEGlobalSettings();
  EXPECT_EQ(a, &IEGlobalSettings());
}

// Accepts folder, description, a dash, eight uppercase hex digits and ".tmp". The 8 + 4 characters
// after the prefix are checked by length first, so the substr calls stay in range.
static bool IsTempName(const std::string& name, const std::string& folder, const std::string& descr) {
  std::string prefix = folder + descr + "-";
  if (name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.substr(name.size() - 4) != ".tmp") return false;
  std::string hex = name.substr(prefix.size(), 8);
  for (char c : hex)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return false;
  // Drawn below 2147483647, so the top digit is 0..7.
  return hex[0] <= '7';
}

TEST(Settings, TempFileNames) {
  std::string saved = IEGlobalSettings().DefTempPath;
  // With no default path set, names go to the system's temporary folder.
  IEGlobalSettings().DefTempPath.clear();
  std::string n = IEGetTempFileName2();
  EXPECT_TRUE(IsTempName(n, GetTempFolder(), "ietemp")) << n;
  // Only a name is made up; no file is created for it.
  EXPECT_FALSE(FileExists(n));

  // Folder and description are joined without a separator, so the folder passed in has to end with
  // a slash.
  std::string n2 = IEGetTempFileName("IMG", "/some/folder/");
  EXPECT_TRUE(IsTempName(n2, "/some/folder/", "IMG")) << n2;

  IEGlobalSettings().DefTempPath = "/custom/";
  EXPECT_TRUE(IsTempName(IEGetTempFileName2(), "/custom/", "ietemp"));
  IEGlobalSettings().DefTempPath = saved;
}

TEST(Settings, NestedStartupOnlyCounts) {
  // Counts are compared with this starting value, so the test holds however many start-ups came
  // before it.
  int base = IEInitializationCount();
  ASSERT_GE(base, 1);  // started before any program code
  TIEDuvarEzGlobalSettings* s = &IEGlobalSettings();
  s->GuidelineCount = 77;
  IEInitializeDuvarEz();
  EXPECT_EQ(IEInitializationCount(), base + 1);
  // This call only lowers the count. The count stays above zero, so the settings object lives on
  // with its address and values.
  IEFinalizeDuvarEz();
  EXPECT_EQ(IEInitializationCount(), base);
  // The settings survived the inner pair.
  EXPECT_EQ(&IEGlobalSettings(), s);
  EXPECT_EQ(IEGlobalSettings().GuidelineCount, 77);
  IEGlobalSettings().GuidelineCount = 5;
}

namespace {
// The callbacks take no arguments, so they report through globals: each run appends its number,
// and gOrderN tells how many have run.
int gOrder[4];
int gOrderN = 0;
void ModInitA() { gOrder[gOrderN++] = 1; }
void ModFinalA() { gOrder[gOrderN++] = 2; }
}  // namespace

TEST(Settings, LateModuleRegistrationRunsAtOnce) {
  gOrderN = 0;
  IERegisterModule(iemodTouch, ModInitA, ModFinalA);
  EXPECT_EQ(gOrderN, 1);  // library already started
  // A nested pair does not rerun module start-ups.
  IEInitializeDuvarEz();
  IEFinalizeDuvarEz();
  EXPECT_EQ(gOrderN, 1);
  IERegisterModule(iemodTouch, nullptr, nullptr);
}

TEST(Settings, PhysicalMemory) {
  EXPECT_GT(IEGetMemory(false), 0u);
  EXPECT_LE(IEGetMemory(true), IEGetMemory(false));
}

TEST(Settings, ScreenValuesAndPlatformObjects) {
  TIEDuvarEzGlobalSettings s;
  EXPECT_GT(s.SystemColors(), 0);
  EXPECT_GT(s.SystemDPIX(), 0);
  EXPECT_EQ(s.EdgeX(), 2);
  EXPECT_EQ(s.BorderY(), 1);
  EXPECT_GT(s.VScrollWidth(), 0);
  ASSERT_NE(s.GridPen, nullptr);
  EXPECT_EQ(s.GridPen->Width(), 1);
  EXPECT_TRUE(s.WordTransitionParams->Style == TFontStyles{fsBold});
  s.SetDialogBackgroundStyle(iedbCustom);
  s.DialogBackgroundImage = std::make_unique<TBitmap>();
  // A bitmap without any pixels counts as no image, so the style still reads as default.
  EXPECT_EQ(s.DialogBackgroundStyle(), iedbDefault);  // 0 x 0 image
  s.DialogBackgroundImage = std::make_unique<TBitmap>(4, 3);
  EXPECT_EQ(s.DialogBackgroundStyle(), iedbCustom);
}

TEST(Settings, DefaultDialogFont) {
  TFont* f = IEGetDefaultDialogFont();
  ASSERT_NE(f, nullptr);
  // Repeated calls return the same font object, so a caller must not delete it, and changes to it
  // would be seen by later callers.
  EXPECT_EQ(IEGetDefaultDialogFont(), f);
  EXPECT_EQ(f->Charset(), 1);
  EXPECT_EQ(f->Color(), clWindowText);
  EXPECT_TRUE(f->Style().Empty());
  // Which font is used depends on the machine, and the height goes with it: -12 for Segoe UI, -11
  // for Tahoma.
  if (IsFontInstalled(u"Segoe UI")) {
    EXPECT_EQ(f->Name(), u"Segoe UI");
    EXPECT_EQ(f->Height(), -12);
  } else {
    EXPECT_EQ(f->Name(), u"Tahoma");
    EXPECT_EQ(f->Height(), -11);
  }
}

TEST(Settings, KeyPressed) {
  SetKeyDown('Q', true);
  EXPECT_TRUE(IEIsKeyPressed('Q'));
  SetKeyDown('Q', false);
  EXPECT_FALSE(IEIsKeyPressed('Q'));
}

TEST(Settings, CenterWindow) {
  // Horizontally the spare room is halved, vertically a third goes above the window: (1000 - 200)
  // / 2 = 400 and (700 - 100) / 3 = 200.
  EXPECT_EQ(IECenteredWindowPos(TRect(0, 0, 200, 100), TRect(0, 0, 1000, 700)), TPoint(400, 200));
  // The monitor's own corner is added to the offsets, as needed for a second screen. The uneven
  // height leaves 702 - 101 = 601, and a third of that rounds down to 200.
  EXPECT_EQ(IECenteredWindowPos(TRect(0, 0, 201, 101), TRect(100, 50, 1101, 752)), TPoint(100 + 400, 50 + 200));
  // Wider than the monitor: negative offsets truncate toward zero.
  EXPECT_EQ(IECenteredWindowPos(TRect(0, 0, 1003, 800), TRect(0, 0, 1000, 700)), TPoint(-1, -33));

  auto saved = IEWindowPlacement;
  TPoint moved(-999, -999);
  // Query and Move stand between the centring code and the window system. These replacements
  // ignore the handle, which is why a null window works here.
  IEWindowPlacement.Query = [](void*, TRect& w, TRect& m) {
    w = TRect(5, 5, 105, 55);
    m = TRect(0, 0, 800, 600);
    return true;
  };
  IEWindowPlacement.Move = [&](void*, int32_t x, int32_t y) { moved = TPoint(x, y); };
  int hookCalls = 0;
  IECenterWindow(nullptr);
  // (800 - 100) / 2 = 350 and (600 - 50) / 3 = 183, rounded down.
  EXPECT_EQ(moved, TPoint(350, 183));
  // A hook set here takes the place of the built-in centring, so Move is not called and moved
  // keeps its value.
  IEGlobalSettings().DefDialogCenter = [&](void*) { ++hookCalls; };
  moved = TPoint(0, 0);
  IECenterWindow(nullptr);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(moved, TPoint(0, 0));
  // The hook refers to a local counter and must be cleared before that goes out of scope.
  IEGlobalSettings().DefDialogCenter = nullptr;
  IEWindowPlacement = saved;
}

TEST(Settings, Clipboard) {
  auto saved = IEClipboardService;
  int attempts = 0;
  // Two refusals and then success: opening is retried, and it stops at the first success. When it
  // keeps failing, the limit below is ten attempts.
  IEClipboardService.Open = [&] { return ++attempts >= 3; };
  EXPECT_TRUE(IEOpenClipboard());
  EXPECT_EQ(attempts, 3);
  attempts = 0;
  IEClipboardService.Open = [&] {
    ++attempts;
    return false;
  };
  EXPECT_FALSE(IEOpenClipboard());
  EXPECT_EQ(attempts, 10);

  const uint32_t raw = RegisterClipboardFormat(u"DUVAREZ RAW FORMAT");
  const uint32_t layer = RegisterClipboardFormat(u"DUVAREZ LAYER FORMAT");
  // The list mixes two registered formats with CF_DIB and an unregistered number. The latter two
  // have no registered name and are left out; the others keep the order of the list.
  IEClipboardService.EnumFormats = [&] { return std::vector<uint32_t>{CF_DIB, layer, 0xFFF0u, raw}; };
  auto names = IEEnumClipboardNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].first, u"DUVAREZ LAYER FORMAT");
  EXPECT_EQ(names[0].second, layer);
  EXPECT_EQ(names[1].second, raw);
  // The lookup ignores upper and lower case, and a format that is not on the clipboard gives 0.
  EXPECT_EQ(IEGetClipboardDataByName(u"duvarez raw format"), raw);
  EXPECT_EQ(IEGetClipboardDataByName(u"PNG"), 0u);
  IEClipboardService = saved;
}
