// The main thread that waits for the paint thread runs the calls the thread waits for, and nothing else:
// the wait stands inside a handler, a view that drops its picture, or the destructor of the window that
// holds the engine, and a timer or queued call of the host run there would meet that state half changed.
#include <QObject>
#include <QTimer>

#include <thread>

#include "pe_stroke_util.h"

namespace petest {
namespace {

// Counts its calls, apart for those that come while a wait runs.
class TProbe : public QObject {
 public:
  bool Waiting = false;
  int During = 0, After = 0;
  // A queued call, a timer of no delay and one that is due by the time the wait begins.
  void Arm() {
    QMetaObject::invokeMethod(this, [this] { Count(); }, Qt::QueuedConnection);
    QTimer::singleShot(0, this, [this] { Count(); });
    QTimer::singleShot(1, this, [this] { Count(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  static constexpr int kArmed = 3;

 private:
  void Count() { ++(Waiting ? During : After); }
};

using TManager = std::unique_ptr<TDuvarEzPaintEngineManager>;
using TOwnForm = std::unique_ptr<TForm>;

struct TWait {
  const char* Name;
  bool Stroke;  // a stroke runs when the wait begins
  void (*Run)(TManager& PEM, TOwnForm& Form);
};
void PrintTo(const TWait& W, std::ostream* Os) { *Os << W.Name; }

class PaintWaitTest : public StrokeTest, public ::testing::WithParamInterface<TWait> {
 protected:
  void SetUp() override {
    StrokeTest::SetUp();
    PEM->Init(View, pemEraseLayer);
  }
  void Wait() { GetParam().Run(PEM, Form); }
};

TEST_P(PaintWaitTest, RunsOnlyThePaintThreadsCallsAndTheRestAfterIt) {
  if (GetParam().Stroke) {
    Press(At(50, 40));
    PEM->StartPainting();
    ASSERT_TRUE(WaitRunning());
  }
  TProbe probe;
  probe.Arm();
  probe.Waiting = true;
  Wait();
  probe.Waiting = false;
  EXPECT_EQ(probe.During, 0) << "a timer or queued call ran inside the wait";
  // They run once the wait is over, as the event loop comes round.
  EXPECT_TRUE(WaitFor([&] { return probe.After == TProbe::kArmed; }, 5000));
  // The stroke ended through the calls it waited for.
  if (PEM) {
    EXPECT_FALSE(PEM->Engine()->IsRunningNow());
  }
  if (Form) {
    EXPECT_EQ(View->LockUpdateCount(), 0);
  }
  if (GetParam().Stroke) {
    if (Form)
      Release(At(50, 40));
    else  // no window of the test is left to take the release: only Qt Test's record of it is let go
      QTestPrivate::qtestMouseButtons.setFlag(Qt::LeftButton, false);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, PaintWaitTest,
    ::testing::Values(
        TWait{"StopAndWait", true, [](TManager& PEM, TOwnForm&) { PEM->StopPaintingAndWait(); }},
        TWait{"APressWhileTheLastStrokeEnds", true,
              [](TManager& PEM, TOwnForm&) {
                PEM->StopPainting();
                PEM->StartPainting();
                PEM->StopPaintingAndWait();
              }},
        TWait{"TheManagerDestroyedInAStroke", true, [](TManager& PEM, TOwnForm&) { PEM.reset(); }},
        TWait{"TheManagerDestroyedIdle", false, [](TManager& PEM, TOwnForm&) { PEM.reset(); }},
        TWait{"TheViewDestroyedInAStroke", true, [](TManager&, TOwnForm& Form) { Form.reset(); }}),
    [](const ::testing::TestParamInfo<TWait>& I) { return std::string(I.param.Name); });

}  // namespace
}  // namespace petest
