// A view painted while memory runs short at one allocation after another: what it shows is its background
// and what of the picture it could draw, never what it showed before; the next paint shows the picture.
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "c_alloc_fail_util.h"
#include "view_control_util.h"

namespace {

TEST_F(ViewControlTest, APaintShortOfMemoryShowsTheBackgroundAndNothingItShowedBefore) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "this build cannot count the allocations";
  View->SetBackground(clSilver);
  View->SetScrollBars(ssNone);
  LoadPicture(200, 200, clRed);
  ASSERT_EQ(Grab().pixel(250, 250), Rgb(clRed));
  int64_t k = 1;
  for (; k < 10000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
    // A new picture in a view of a new size: the drawing buffer is made anew at the paint.
    LoadPicture(200, 200, k % 2 ? clBlue : clLime);
    const QRgb picture = Rgb(k % 2 ? clBlue : clLime);
    View->SetBounds(0, 0, 500 - int32_t(k % 2), 500);
    bool refused = false;
    {
      AllocFailSpareToolkit(true);
      TCAllocFailScope fail(k);
      Widget->repaint();
      refused = fail.Refused();
      AllocFailSpareToolkit(false);
    }
    // What that paint left on the window.
    const QImage shown = Grab();
    const QRgb before = Rgb(k % 2 ? clLime : clBlue), red = Rgb(clRed);
    int stale = 0, other = 0;
    for (int y = 0; y < shown.height(); y += 7)
      for (int x = 0; x < shown.width(); x += 7) {
        const QRgb p = shown.pixel(x, y);
        if (p == before || p == red) ++stale;
        else if (p != picture && p != Rgb(clSilver) && p != qRgb(255, 255, 255)) ++other;
      }
    EXPECT_EQ(stale, 0) << "what the view showed before";
    EXPECT_EQ(other, 0) << "neither the picture nor the background";
    View->Update();
    const QImage again = Grab();
    EXPECT_EQ(again.pixel(250, 250), picture) << "the next paint shows the picture";
    if (HasFailure() || !refused) break;
  }
  EXPECT_LT(k, 10000);
  EXPECT_GT(k, 1);
}

}  // namespace
