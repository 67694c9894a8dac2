// A release followed at once by the next press, while the paint thread is still in the last stroke: the
// last stroke paints only what the mouse did between its own press and release (also run under
// ThreadSanitizer).
#include <algorithm>
#include <cstdlib>
#include <string>

#include <QMouseEvent>

#include "pe_stroke_util.h"

namespace petest {
namespace {

class QuickPressTest : public StrokeTest {
 protected:
  void SetUp() override {
    StrokeTest::SetUp();
    PEM->Init(View, pemEraseLayer);
    PEM->Params_Paint()->SetRadius(kRadius);
    // Every pass paints, so a stroke reaches its release point (the jitter filter may skip the last one).
    PEM->Params_Paint()->ContinuousPainting = true;
  }
  // Drags from the pressed point to x along row y, one event every 3 pixels.
  void DragTo(int32_t x1, int32_t x2, int32_t y) {
    const int32_t step = x2 > x1 ? 3 : -3;
    for (int32_t x = x1 + step; step > 0 ? x < x2 : x > x2; x += step) {
      Move(At(x, y));
      QTest::qWait(3);
    }
    Move(At(x2, y));
  }
  // A move with no button down, handed to the view at once (as the window system sends it to a view that
  // tracks the mouse).
  void Hover(QPoint p) {
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(Widget->mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(Widget, &e);
  }
  static constexpr int32_t kRadius = 2;
};

struct TRow {
  int32_t y, from, to;  // a stroke along row y
  bool Holds(int32_t x, int32_t y0) const {
    constexpr int32_t reach = 3;  // the radius and the dab box's extra pixel
    return std::abs(y0 - y) <= reach && x >= std::min(from, to) - reach && x <= std::max(from, to) + reach;
  }
};

// After the release the mouse either presses again at once elsewhere, or first moves there with no button
// down; either comes while the worker waits for the main thread within a pass of the first stroke, as when
// the main thread handles the events before the worker's call gets its turn.
TEST_F(QuickPressTest, TheLastStrokeNeverPaintsWhereTheMouseWentAfterItsRelease) {
  for (const bool moveFirst : {false, true})
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(moveFirst ? "moved, then pressed" : "pressed at once") + ", round " +
                   std::to_string(round));
      View->IEBitmap()->AlphaChannel()->Fill(255.0);
      const TRow a{8 + 17 * (2 * round + moveFirst), 10, 40}, b{a.y + 8, 85, 65};
      bool released = false;
      PEM->SetOnPainting([&](TObject*, int32_t& x, int32_t&) {
        if (released || x != a.to) return;
        released = true;
        Release(At(a.to, a.y));
        if (moveFirst)
          Hover(At(b.from, b.y));
        else
          Press(At(b.from, b.y));
      });
      Press(At(a.from, a.y));
      PEM->StartPainting();
      ASSERT_TRUE(WaitRunning());
      DragTo(a.from, a.to, a.y);
      ASSERT_TRUE(WaitFor([&] { return released; }));
      PEM->SetOnPainting(nullptr);
      // The worker's next passes may come before the host's press handler ends the stroke (a pass that
      // already left its check of the start event); then the handler ends it and starts the next one.
      QTest::qWait(100);
      if (moveFirst) Press(At(b.from, b.y));
      PEM->StopPaintingAndWait();
      PEM->StartPainting();
      ASSERT_TRUE(WaitRunning());
      QTest::qWait(60);
      DragTo(b.from, b.to, b.y);
      QTest::qWait(60);
      Release(At(b.to, b.y));
      ASSERT_TRUE(WaitStopped());
      EXPECT_EQ(Alpha(a.from, a.y), 0);
      EXPECT_EQ(Alpha(a.to, a.y), 0);
      EXPECT_EQ(Alpha(b.from, b.y), 0);
      // Every pixel painted lies on one of the two strokes: nothing between the end of one and the next.
      int32_t stray = 0, firstX = -1, firstY = -1;
      TIEBitmap* bmp = View->IEBitmap();
      for (int32_t y = 0; y < bmp->Height(); ++y)
        for (int32_t x = 0; x < bmp->Width(); ++x) {
          if (Alpha(x, y) == 255 || a.Holds(x, y) || b.Holds(x, y)) continue;
          if (stray++ == 0) firstX = x, firstY = y;
        }
      EXPECT_EQ(stray, 0) << "first at " << firstX << "," << firstY;
    }
}

}  // namespace
}  // namespace petest
