// Transitions of the view: the start picture kept, frames shown while the timer steps them, the end.
#include <vector>

#include "view_control_util.h"

// PrepareTransition keeps what the view holds at that moment, so it has to run between the two
// loads. The handlers are set before the run so that no step is missed.
TEST_F(ViewControlTest, ATransitionRunsFromThePreparedPictureToTheNewOne) {
  LoadPicture(500, 500, clRed);
  View->PrepareTransition();
  LoadPicture(500, 500, clBlue);
  std::vector<int32_t> steps;
  int stops = 0;
  View->OnTransitionStep = [&](TObject*, int32_t Percent) { steps.push_back(Percent); };
  View->OnTransitionStop = [&](TObject*) { ++stops; };
  View->RunTransition(1, 200);  // a cross-fade
  EXPECT_TRUE(View->TransitionRunning());
  // No events are processed between the start and this grab that would let the timer move on.
  EXPECT_EQ(Grab().pixel(250, 250), qRgb(255, 0, 0));  // the first frame is the start picture
  // Waiting runs the event loop, which the timer needs; 10 seconds is only the upper limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stops > 0; }, 10000));
  EXPECT_FALSE(View->TransitionRunning());
  EXPECT_EQ(stops, 1);
  ASSERT_FALSE(steps.empty());
  // Repeated percentages are allowed, going back is not.
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  EXPECT_EQ(steps.back(), 100);
  EXPECT_EQ(Grab().pixel(250, 250), qRgb(0, 0, 255));
}

TEST_F(ViewControlTest, AbortingATransitionStopsItOnceAndShowsTheView) {
  LoadPicture(500, 500, clRed);
  View->PrepareTransition();
  LoadPicture(500, 500, clBlue);
  int stops = 0;
  View->OnTransitionStop = [&](TObject*) { ++stops; };
  // The long duration keeps the transition from ending by itself, so the one stop comes from the
  // first abort and the second does nothing.
  View->RunTransition(1, 100000);
  View->AbortTransition();
  View->AbortTransition();
  EXPECT_FALSE(View->TransitionRunning());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Grab().pixel(250, 250), qRgb(0, 0, 255));
}

TEST(ViewTransitionFrames, PreparedBitmapsGiveTheFrameAtAPercentage) {
  TDuvarEzView view;
  TBitmap a(8, 8), b(8, 8);
  a.Canvas().Brush().SetColor(clRed);
  a.Canvas().FillRect(TRect(0, 0, 8, 8));
  b.Canvas().Brush().SetColor(clBlue);
  b.Canvas().FillRect(TRect(0, 0, 8, 8));
  // Frames take the requested 4 x 4 size, not the 8 x 8 of the sources, and preparing starts no
  // run.
  view.PrepareTransitionBitmaps(&a, &b, 1, 4, 4);
  TBitmap start, end;
  view.CreateTransitionBitmap(0, &start);
  view.CreateTransitionBitmap(100, &end);
  EXPECT_EQ(start.Width(), 4);
  EXPECT_EQ(start.GetPixelColor(1, 1), clRed);
  EXPECT_EQ(end.GetPixelColor(1, 1), clBlue);
  EXPECT_FALSE(view.TransitionRunning());
}
