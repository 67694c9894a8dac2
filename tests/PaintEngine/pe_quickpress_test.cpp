// A release followed at once by the next press, while the paint thread is still in the last stroke: the
// last stroke paints only what the mouse did between its own press and release (also run under
// ThreadSanitizer).
#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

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


// Moves the window system merged while the main thread was busy reach the view as one long jump followed
// by the short rest of the stroke; the jitter filter holds such a short last segment back, and no later
// point comes to paint through it. The press, the moves and the release are all recorded before the
// worker takes the stroke, so the stroke sees exactly this path.
struct TMergedPath {
  const char* Name;
  std::vector<QPoint> Points;  // bitmap pixels: the press, the moves; the release is at the last
};
void PrintTo(const TMergedPath& P, std::ostream* Os) { *Os << P.Name; }

class MergedMovesTest : public StrokeTest, public ::testing::WithParamInterface<TMergedPath> {
 protected:
  void SetUp() override {
    StrokeTest::SetUp();
    PEM->Init(View, pemEraseLayer);
    PEM->Params_Paint()->SetRadius(2);
  }
};

TEST_P(MergedMovesTest, EveryPixelUpToTheReleaseIsPainted) {
  const std::vector<QPoint>& pts = GetParam().Points;
  for (const bool hostEnds : {false, true}) {
    SCOPED_TRACE(hostEnds ? "the host ends the stroke at the release" : "the worker ends it by itself");
    View->IEBitmap()->AlphaChannel()->Fill(255.0);
    Press(At(pts.front().x(), pts.front().y()));
    PEM->StartPainting();
    for (size_t i = 1; i < pts.size(); ++i) Move(At(pts[i].x(), pts[i].y()));
    Release(At(pts.back().x(), pts.back().y()));
    if (hostEnds) PEM->StopPainting();
    ASSERT_TRUE(WaitFor([this] { return !PEM->Engine()->StrokeRequested() && !PEM->IsRunning(); }));
    int32_t missing = 0, firstX = -1, firstY = -1;
    for (size_t i = 1; i < pts.size(); ++i) {
      const QPoint a = pts[i - 1], b = pts[i];
      const int32_t n = std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
      for (int32_t k = 0; k <= n; ++k) {
        const int32_t x = a.x() + (b.x() - a.x()) * k / std::max(n, 1), y = a.y() + (b.y() - a.y()) * k / std::max(n, 1);
        if (Alpha(x, y) == 0) continue;
        if (missing++ == 0) firstX = x, firstY = y;
      }
    }
    EXPECT_EQ(missing, 0) << "first unpainted pixel of the path at " << firstX << "," << firstY;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MergedMovesTest,
    ::testing::Values(TMergedPath{"LongJumpThenAShortRest", {{10, 30}, {70, 30}, {80, 30}}},
                      TMergedPath{"EvenMovesThenAShortRest", {{10, 50}, {40, 50}, {70, 50}, {76, 50}}},
                      TMergedPath{"DownwardsThenAShortRest", {{50, 5}, {50, 60}, {50, 70}}},
                      TMergedPath{"ADiagonalThenAShortRest", {{10, 10}, {60, 60}, {66, 66}}}),
    [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace petest
