// Every test starts from the process-wide imaging settings the one before it started from: a test that
// changes one and leaves it changed fails, and the value is put back so that the tests after it still
// see what they would see alone. A test's verdict then does not depend on the order the tests run in.
// The same holds for the keys and mouse buttons recorded as down (the program's table, and Qt Test's
// of the buttons its mouse functions pressed): a test that presses must release, or every later test
// would see a drag or a held modifier.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Qt Test's mouse functions exist in the programs that drive widgets.
#if defined(QT_TESTLIB_LIB) && defined(QT_GUI_LIB)
#include <QTest>
#define IE_GUARD_QT_TEST_MOUSE 1
#endif

#include "platform/system/Desktop.h"
#ifndef IE_GUARD_PLATFORM_ONLY
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"
#endif

namespace {

// One guarded value: how to read it as text and how to put a saved text back.
struct TGuarded {
  const char* Name;
  std::function<std::string()> Read;
  std::function<void(const std::string&)> Write;
};

#ifdef IE_GUARD_PLATFORM_ONLY
// The platform's own suite has no imaging library, so no imaging settings to guard.
std::vector<TGuarded> Guarded() { return {}; }
#else
template <typename T>
TGuarded Field(const char* Name, T TIEDuvarEzGlobalSettings::*Member) {
  return {Name, [Member] { return std::to_string(IEGlobalSettings().*Member); },
          [Member](const std::string& v) { IEGlobalSettings().*Member = static_cast<T>(std::stoll(v)); }};
}

std::vector<TGuarded> Guarded() {
  using S = TIEDuvarEzGlobalSettings;
  return {
      {"ImageProcMaxThreads", [] { return std::to_string(IEGlobalSettings().ImageProcMaxThreads()); },
       [](const std::string& v) { IEGlobalSettings().SetImageProcMaxThreads(std::stoi(v)); }},
      {"MsgLanguage", [] { return std::to_string(int(IEGlobalSettings().MsgLanguage())); },
       [](const std::string& v) { IEGlobalSettings().SetMsgLanguage(TMsgLanguage(std::stoi(v))); }},
      {"DefTempPath", [] { return IEGlobalSettings().DefTempPath; },
       [](const std::string& v) { IEGlobalSettings().DefTempPath = v; }},
      {"vector kernel level", [] { return std::to_string(ieinternal::IEVectorLevel.load()); },
       [](const std::string& v) { ieinternal::IEVectorLevel.store(std::stoi(v)); }},
      {"allocation limit", [] { return std::to_string(IEAllocationLimit()); },
       [](const std::string& v) { IESetAllocationLimit(std::stoll(v)); }},
      Field("ImageProcThreadsMinSize", &S::ImageProcThreadsMinSize),
      Field("DefMinFileSize", &S::DefMinFileSize),
      Field("AutoLocateOnDisk", &S::AutoLocateOnDisk),
      Field("AutoFragmentBitmap", &S::AutoFragmentBitmap),
      Field("UseCMYKProfile", &S::UseCMYKProfile),
      Field("EnableCMS", &S::EnableCMS),
      Field("ApplyColorProfileOnRendering", &S::ApplyColorProfileOnRendering),
      Field("BufferedReadStreamSize", &S::BufferedReadStreamSize),
      Field("RedToGrayCoef", &S::RedToGrayCoef),
      Field("GreenToGrayCoef", &S::GreenToGrayCoef),
      Field("BlueToGrayCoef", &S::BlueToGrayCoef),
      Field("DefaultResampleFilter", &S::DefaultResampleFilter),
      Field("DefaultRotateAntiAlias", &S::DefaultRotateAntiAlias),
      Field("DefaultDPIX", &S::DefaultDPIX),
      Field("DefaultDPIY", &S::DefaultDPIY),
      Field("MinZoomDisplayGrid", &S::MinZoomDisplayGrid),
      Field("GuidelineCount", &S::GuidelineCount),
      Field("ThumbnailSize", &S::ThumbnailSize),
  };
}
#endif

std::string KeyName(int vk) {
  switch (vk) {
    case VK_LBUTTON: return "the left button";
    case VK_RBUTTON: return "the right button";
    case VK_MBUTTON: return "the middle button";
    case VK_SHIFT: return "Shift";
    case VK_CONTROL: return "Ctrl";
    case VK_MENU: return "Alt";
    case VK_SPACE: return "Space";
    default: break;
  }
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string("key ") + char(vk);
  return "key code " + std::to_string(vk);
}

// The program's own record is checked and cleared, and Qt Test's record of the buttons its mouse
// functions pressed, which it sends with every later event (a move would become a drag). The modifiers
// and buttons the toolkit reads from the last input event it delivered are not: they are the display's
// (the real pointer and keyboard under an X server), each event a test sends carries its own, and the
// toolkit cannot be told them without sending one more input event into whatever window is open.
void ReleaseHeldKeys() {
  std::string names;
  for (int vk : KeysRecordedDown()) {
    names += (names.empty() ? "" : ", ") + KeyName(vk);
    SetKeyDown(vk, false);
  }
  if (!names.empty())
    ADD_FAILURE() << "the test left " << names << " recorded as held; released for the tests that follow";
#ifdef IE_GUARD_QT_TEST_MOUSE
  if (QTestPrivate::qtestMouseButtons != Qt::NoButton) {
    ADD_FAILURE() << "the test left buttons " << QTestPrivate::qtestMouseButtons.toInt()
                  << " pressed through Qt Test; released for the tests that follow";
    QTestPrivate::qtestMouseButtons = Qt::NoButton;
  }
#endif
}

class TGlobalStateGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    // Each test is a new action of the user's: a message a test before it said keeps none of its quiet.
    NoteUserAction();
    fSaved.clear();
    for (const TGuarded& g : fGuarded) fSaved.push_back(g.Read());
  }
  // End events reach the listeners in reverse order, so this runs before the result is printed and a
  // failure added here is this test's.
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (fSaved.size() != fGuarded.size()) return;
    for (size_t i = 0; i < fGuarded.size(); ++i) {
      const std::string now = fGuarded[i].Read();
      if (now == fSaved[i]) continue;
      ADD_FAILURE() << "the test left the setting " << fGuarded[i].Name << " at " << now << " (was " << fSaved[i]
                    << "); it is put back for the tests that follow";
      fGuarded[i].Write(fSaved[i]);
    }
    fSaved.clear();
    ReleaseHeldKeys();
  }

 private:
  std::vector<TGuarded> fGuarded = Guarded();
  std::vector<std::string> fSaved;
};

// Registered before main runs; listeners appended before InitGoogleTest stay.
const bool gRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TGlobalStateGuard);
  return true;
}();

}  // namespace
