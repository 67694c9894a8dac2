/*
 * Drives the histogram box with small pictures made in memory and with simulated clicks. Attaching
 * an image processor fills the counts, and painting turns them into bars. Where a screenshot is
 * checked, the widget is as many pixels wide as there are levels or hues, so a pixel's x is the
 * level itself.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <QtTest/QTest>
#include <filesystem>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging_ui/iehistogrambox.h"

namespace {

TEST(HistogramBoxTest, CountsTheGreyLevelsOfTheAttachedPicture) {
  TIEBitmap B(10, 10, ie24RGB);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      // Five rows of ten pixels for each grey, which gives the two counts of 50.
      const uint8_t v = y < 5 ? 40 : 200;
      B.SetPixels_ie24RGB(x, y, TRGB{v, v, v});
    }
  auto Proc = TDuvarEzProc::CreateFromBitmap(&B);
  // Declared after the processor, so the box is destroyed first and never outlives what it is
  // attached to.
  THistogramBox Box;
  Box.Widget()->resize(256, 100);
  Box.Widget()->show();
  EXPECT_TRUE(Box.Values().empty());
  Box.SetAttachedImageProc(Proc.get());
  ASSERT_EQ(Box.Values().size(), 256u);
  EXPECT_EQ(Box.Values()[40], 50u);
  EXPECT_EQ(Box.Values()[200], 50u);
  const QImage Shot = Box.Widget()->grab().toImage();
  // Both levels share the highest count, so their bars fill the height.
  EXPECT_EQ(Shot.pixel(40, 98), qRgb(64, 64, 64));    // a full-height bar
  EXPECT_EQ(Shot.pixel(100, 98), qRgb(255, 255, 255));  // an empty level
  std::filesystem::create_directories(IE_BUILD_DIR "/screenshots");
  Shot.save(IE_BUILD_DIR "/screenshots/histogram_box_gray.png");
}

TEST(HistogramBoxTest, HueKindCountsThreeHundredSixtyHues) {
  TIEBitmap B(4, 1, ie24RGB);
  for (int x = 0; x < 4; ++x) B.SetPixels_ie24RGB(x, 0, TRGB{0, 0, 255});  // pure red: hue 0
  auto Proc = TDuvarEzProc::CreateFromBitmap(&B);
  THistogramBox Box;
  Box.SetHistogramKind(hkHue);
  Box.SetAttachedImageProc(Proc.get());
  ASSERT_EQ(Box.Values().size(), 360u);
  EXPECT_EQ(Box.Values()[0], 4u);
  // Detaching empties the counts instead of keeping the last ones.
  Box.SetAttachedImageProc(nullptr);
  EXPECT_TRUE(Box.Values().empty());
}


TEST(HistogramBoxTest, SingleValueSelectionFollowsTheSetValueAndAPress) {
  THistogramBox Box;
  Box.SetHistogramKind(hkHue);
  Box.Widget()->resize(360, 40);
  Box.Widget()->show();
  Box.SetMouseInteract(mhSelectValue);
  // In this mode the two ends move together, and no picture has to be attached for it.
  Box.SetMinSelected(120);
  EXPECT_EQ(Box.MinSelected(), 120);
  EXPECT_EQ(Box.MaxSelected(), 120);
  Box.SetMinSelected(400);  // beyond the last hue
  EXPECT_EQ(Box.MaxSelected(), 359);
  const QImage Shot = Box.Widget()->grab().toImage();
  EXPECT_NE(Shot.pixel(359, 5), qRgb(255, 255, 255));  // the selected hue is marked
  EXPECT_EQ(Shot.pixel(100, 5), qRgb(255, 255, 255));
  QTest::mouseClick(Box.Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(45, 20));
  EXPECT_EQ(Box.MinSelected(), 45);
  EXPECT_EQ(Box.MaxSelected(), 45);
  // Without interaction the press at 200 is ignored and the selection stays at 45.
  Box.SetMouseInteract(mhNone);
  QTest::mouseClick(Box.Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
  EXPECT_EQ(Box.MinSelected(), 45);
}

}  // namespace
