// Every test starts from the process-wide imaging settings the one before it started from: a test that
// changes one and leaves it changed fails, and the value is put back so that the tests after it still
// see what they would see alone. A test's verdict then does not depend on the order the tests run in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"

namespace {

// One guarded value: how to read it as text and how to put a saved text back.
struct TGuarded {
  const char* Name;
  std::function<std::string()> Read;
  std::function<void(const std::string&)> Write;
};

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

class TGlobalStateGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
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
