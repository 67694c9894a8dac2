// Long strokes of the paint thread: many passes, or a release far outside the view. Kept out of the
// ThreadSanitizer program, where a pass takes ten times as long.
#include "pe_stroke_util.h"

namespace petest {
namespace {

class LongStrokeTest : public StrokeTest {
 protected:
  void SetUp() override {
    StrokeTest::SetUp();
    PEM->Init(View, pemEraseLayer);
  }
};

TEST_F(LongStrokeTest, ThePositionQueueGrowsPastAHundredPointsByAThousand) {
  int32_t consumed = 0;  // read inside the synchronised call, while the worker waits
  PEM->SetOnPainting([&](TObject*, int32_t&, int32_t&) { consumed = PEM->Engine()->Coords().ret_idx; });
  Press(At(50, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  ASSERT_TRUE(WaitFor([&] { return consumed > 101; }, 20000));
  PEM->StopPainting();
  ASSERT_TRUE(WaitStopped());
  Release(At(50, 40));
  EXPECT_EQ(PEM->Engine()->Coords().ret_array.size(), 1100u);
}

TEST_F(LongStrokeTest, AReleaseOutsideTheViewEndsTheStrokeWithoutStopPainting) {
  Press(At(50, 40));
  PEM->StartPainting();
  ASSERT_TRUE(WaitRunning());
  Move(QPoint(400, 400));
  Release(QPoint(400, 400));
  EXPECT_TRUE(WaitStopped());
}

}  // namespace
}  // namespace petest
