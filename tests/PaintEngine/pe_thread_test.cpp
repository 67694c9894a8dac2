// Strokes painted by the engine's worker thread, driven with real mouse events (also run under
// ThreadSanitizer).
#include "pe_stroke_util.h"

namespace petest {
namespace {

// Paints erase strokes on StrokeTest's 100 by 80 picture and checks the layer's alpha, the
// engine's status and the manager's events. A test presses the button, calls StartPainting and
// waits until the manager reports a running stroke; moves then feed it, and a release or
// StopPainting ends it, unless the manager or view is destroyed first. Painted pixels are read
// after WaitStopped, since until then the worker may still be changing them. The waits run Qt
// events, so handlers can be called while a test waits.
class PaintThreadTest : public StrokeTest {
 protected:
  void SetUp() override {
    StrokeTest::SetUp();
    // The base SetUp must come first: it makes View and PEM. The picture's alpha starts at 255, so
    // a lower value marks an erased pixel.
    PEM->Init(View, pemEraseLayer);
  }
};

TEST_F(PaintThreadTest, AnEraseDabClearsTheAlphaUnderTheBrush) {
  Dab(50, 40);
  EXPECT_EQ(Alpha(50, 40), 0);
  EXPECT_EQ(Alpha(10, 10), 255);
  EXPECT_FALSE(PEM->IsRunning());
}

TEST_F(PaintThreadTest, RadiusZeroPaintsOnePixel) {
  PEM->Params_Paint()->SetRadius(0);
  Dab(30, 20);
  EXPECT_EQ(CountAlphaBelow(255), 1);
  EXPECT_EQ(Alpha(30, 20), 0);
  const tPeStatus& s = PEM->Engine()->Status();
  EXPECT_EQ(s.xret1, s.xret2);
  EXPECT_EQ(s.yret1, s.yret2);
}

TEST_F(PaintThreadTest, ADabOverTheTopLeftCornerIsClippedWithBrushOffsets) {
  PEM->Params_Paint()->SetRadius(5);
  Dab(1, 2);
  const tPeStatus& s = PEM->Engine()->Status();
  EXPECT_EQ(s.xret1, 0);
  EXPECT_EQ(s.yret1, 0);
  // Radius 5 gives a box 10 pixels wide, from 1 - 5 = -4 to 5. The 4 columns left of the picture
  // are cut and show up as OffSetX; for y, 2 - 5 = -3 gives 3.
  EXPECT_EQ(s.xret2, 1 - 5 + 9);
  EXPECT_EQ(PEM->Engine()->Dab().Brush.OffSetX, 4);
  EXPECT_EQ(PEM->Engine()->Dab().Brush.OffSetY, 3);
  EXPECT_EQ(Alpha(0, 0), 0);
}

TEST_F(PaintThreadTest, ADabOverTheBottomRightCornerIsClippedWithoutOffsets) {
  PEM->Params_Paint()->SetRadius(5);
  Dab(98, 79);
  const tPeStatus& s = PEM->Engine()->Status();
  // Unclipped, the box would run from 93 to 102 across and from 74 to 83 down. Cutting only the
  // far edges leaves the brush's own start in place, so both offsets stay 0.
  EXPECT_EQ(s.xret2, 99);
  EXPECT_EQ(s.yret2, 79);
  EXPECT_EQ(PEM->Engine()->Dab().Brush.OffSetX, 0);
  EXPECT_EQ(PEM->Engine()->Dab().Brush.OffSetY, 0);
}

TEST_F(PaintThreadTest, ADraggedStrokeClearsAlphaAlongItsPath) {
  PEM->Params_Paint()->SetRadius(2);
  // Every pass paints: the jitter filter cannot leave the end of a stroke that slowed down unpainted.
  PEM->Params_Paint()->ContinuousPainting = true;
  Press(At(10, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  // Gives the worker time to paint the start point before the position changes.
  QTest::qWait(100);
  for (int32_t x = 12; x <= 90; x += 2) {
    Move(At(x, 40));
    QTest::qWait(3);
  }
  // Lets a pass reach x = 90 before the release ends the stroke.
  QTest::qWait(60);
  Release(At(90, 40));
  ASSERT_TRUE(WaitStopped());
  for (int32_t x = 10; x <= 90; x += 10) EXPECT_EQ(Alpha(x, 40), 0) << "x = " << x;
  EXPECT_EQ(Alpha(50, 10), 255);
  const TRect e = PEM->EditedRect();
  EXPECT_LE(e.Left, 10);
  EXPECT_GE(e.Right, 90);
}

TEST_F(PaintThreadTest, LargeStepsPutsOneDabOnEverySegment) {
  bool reached = false;
  // The handler runs on the main thread while WaitFor handles events, so a plain bool is enough.
  PEM->SetOnPainting([&](TObject*, int32_t& x, int32_t&) { reached |= x == 80; });
  PEM->Params_Paint()->LargeSteps = true;
  PEM->Params_Paint()->Step = 2;
  Press(At(10, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  QTest::qWait(100);  // the first passes dab the start point
  Move(At(80, 40));
  ASSERT_TRUE(WaitFor([&] { return reached; }));
  Release(At(80, 40));
  ASSERT_TRUE(WaitStopped());
  EXPECT_EQ(PEM->Engine()->Status().NStrokes, 1);
  EXPECT_EQ(Alpha(10, 40), 0);
  EXPECT_EQ(Alpha(80, 40), 0);
  EXPECT_EQ(Alpha(45, 40), 255);  // no dab between the two ends
}

TEST_F(PaintThreadTest, WithoutLargeStepsALongSegmentGetsDabsEveryStep) {
  bool reached = false;
  PEM->SetOnPainting([&](TObject*, int32_t& x, int32_t&) { reached |= x == 80; });
  // Dabs of radius 3 set 10 apart do not touch, so each pixel checked below needs a dab of its
  // own: 10, 20 and on to 80.
  PEM->Params_Paint()->Step = 10;
  Press(At(10, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  QTest::qWait(100);  // the first passes dab the start point
  Move(At(80, 40));
  ASSERT_TRUE(WaitFor([&] { return reached; }));
  Release(At(80, 40));
  ASSERT_TRUE(WaitStopped());
  for (int32_t x = 10; x <= 80; x += 10) EXPECT_EQ(Alpha(x, 40), 0) << "x = " << x;
}

TEST_F(PaintThreadTest, StopPaintingEndsTheStrokeWhileTheButtonIsHeld) {
  Press(At(50, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  PEM->StopPainting();
  EXPECT_TRUE(WaitStopped());
  Release(At(50, 40));
}

TEST_F(PaintThreadTest, EventsComeOnTheMainThreadInStrokeOrder) {
  std::vector<std::string> seen;
  bool offMain = false;
  PEM->SetOnStartedPainting([&](TObject*) {
    offMain |= !IsMainThread();
    seen.push_back("started");
  });
  PEM->SetOnPainting([&](TObject*, int32_t&, int32_t&) {
    offMain |= !IsMainThread();
    // Folds a run of painting events into one entry. back() needs a filled list, which holds
    // because the started event comes first.
    if (seen.back() != "painting") seen.push_back("painting");
  });
  PEM->SetOnFinishedPainting([&](TObject*) {
    offMain |= !IsMainThread();
    seen.push_back("finished");
    // Thrown after the entry is recorded: the stroke must still come to its end, and the exception
    // must not reach the test.
    throw std::runtime_error("swallowed");
  });
  Press(At(20, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  for (int32_t x = 22; x <= 60; x += 4) {
    Move(At(x, 40));
    QTest::qWait(20);
  }
  Release(At(60, 40));
  ASSERT_TRUE(WaitStopped());
  EXPECT_FALSE(offMain);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "started");
  EXPECT_EQ(seen.back(), "finished");
  EXPECT_FALSE(PEM->Engine()->Session()->New());
}

TEST_F(PaintThreadTest, WholeParameterObjectsAreRefusedWhileAStrokeRuns) {
  Press(At(50, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  tPePaintParams other;
  other.SetRadius(77);
  PEM->SetParams_Paint(&other);
  PEM->SetUpdateMode(umEachLine);
  PEM->SetUpdatePriority(upLow);
  EXPECT_EQ(PEM->Params_Paint()->Radius(), 3u);
  EXPECT_EQ(PEM->UpdateMode(), umEachStroke);
  EXPECT_EQ(PEM->UpdatePriority(), upHigh);
  PEM->Session_Reset();
  Release(At(50, 40));
  ASSERT_TRUE(WaitStopped());
  EXPECT_FALSE(PEM->Engine()->Session()->New());  // the reset during the stroke did nothing
  PEM->SetParams_Paint(&other);
  EXPECT_EQ(PEM->Params_Paint()->Radius(), 77u);
}

TEST_F(PaintThreadTest, APressWhileTheLastStrokeFinishesStartsANewStroke) {
  Press(At(20, 20));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  PEM->StopPainting();
  PEM->StartPainting();  // waits for the first stroke to finish, then starts
  EXPECT_TRUE(WaitRunning());
  Release(At(20, 20));
  EXPECT_TRUE(WaitStopped());
}

TEST_F(PaintThreadTest, DestroyingTheManagerDuringAStrokeEndsItAndJoinsTheWorker) {
  Press(At(50, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  PEM.reset();
  // The view outlives the manager here; a count above 0 would leave its updates locked.
  EXPECT_EQ(View->LockUpdateCount(), 0);
  Release(At(50, 40));
}

TEST_F(PaintThreadTest, DestroyingTheViewEndsTheStrokeFirst) {
  Press(At(50, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  // The form owns the view, so View and Widget dangle from here on and no release can be sent
  // through them.
  Form.reset();
  // The button comes up where no window of the test is: only Qt Test's record of it is let go.
  QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, false);
  EXPECT_EQ(PEM->Engine()->Duvarez(), nullptr);
  EXPECT_FALSE(PEM->Engine()->IsRunningNow());
}

TEST_F(PaintThreadTest, ADesignTimeManagerNeverPaints) {
  TDuvarEzPaintEngineManager design(nullptr, true);
  design.Init(View, pemEraseLayer);
  Press(At(50, 40));
  design.StartPainting();
  // A stroke that must not start gives nothing to wait for, so a fixed time is allowed for one to
  // show up.
  QTest::qWait(120);
  Release(At(50, 40));
  EXPECT_FALSE(design.IsRunning());
  EXPECT_EQ(Alpha(50, 40), 255);
}

}  // namespace
}  // namespace petest
