// The picture a view shows, replaced by a copy of another size that is refused for memory at one allocation
// after another: the view then repaints the picture it had; granted, it shows the new one.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <string>

#include "alloc_fail_util.h"
#include "imaging/bitmap_test_util.h"
#include "imaging/temp_file_util.h"
#include "view_control_util.h"

namespace {

// The view's own storage (a platform bitmap), or a temporary file.
class ViewAssignShortage : public ViewControlTest, public ::testing::WithParamInterface<bool> {
 protected:
  TOwnTempFolder fFolder;
};

TEST_P(ViewAssignShortage, TheViewRepaintsTheOldPictureAfterARefusedCopyAndTheNewOneAfterAGrantedOne) {
  const bool inFile = GetParam();
  View->SetBackground(clSilver);
  View->SetScrollBars(ssNone);
  if (inFile) {
    View->IEBitmap()->SetMinFileSize(0);
    View->IEBitmap()->SetLocation(ieFile);
  }
  // Both centred in the 500 x 500 view: the old one reaches (250, 180), the new one (130, 250).
  TIEBitmap old(200, 150, ie24RGB), next(250, 120, ie24RGB);
  old.Fill(static_cast<double>(ColorToRGB(clRed)));
  old.GetAlphaChannel()->Fill(255);
  next.Fill(static_cast<double>(ColorToRGB(clBlue)));
  next.GetAlphaChannel()->Fill(255);
  int64_t k = 1;
  for (; k < 100000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
    View->IEBitmap()->Assign(&old);
    View->Update();
    ASSERT_EQ(View->IEBitmap()->Location(), inFile ? ieFile : ieTBitmap);
    ASSERT_EQ(Grab().pixel(250, 250), Rgb(clRed));
    bool refused = false;
    std::string raised;
    {
      TAllocFailScope fail(k);
      raised = ietest::RunCaught([&] { View->IEBitmap()->Assign(&next); });
      refused = fail.Refused();
    }
    View->Update();
    const QImage shown = Grab();
    const bool kept = !raised.empty();
    EXPECT_EQ(View->IEBitmap()->Width(), kept ? 200 : 250);
    EXPECT_EQ(shown.pixel(250, 250), Rgb(kept ? clRed : clBlue)) << raised;
    EXPECT_EQ(shown.pixel(250, 180), Rgb(kept ? clRed : clSilver)) << raised;
    EXPECT_EQ(shown.pixel(130, 250), Rgb(kept ? clSilver : clBlue)) << raised;
    if (HasFailure() || !refused) break;
  }
  EXPECT_LT(k, 100000);
  EXPECT_GT(k, 1);
}

INSTANTIATE_TEST_SUITE_P(OwnStorageAndFile, ViewAssignShortage, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TempFile" : "PlatformBitmap"; });

}  // namespace
