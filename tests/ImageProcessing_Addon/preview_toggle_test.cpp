// The preview toggle on a view with two layers (the automatic mode previews into the layer): turning the
// preview off shows the unprocessed pixels at once, whatever came before, and the guard against the
// preview's own repaint never swallows a request of the user.
#include <QCoreApplication>

#include <cstdlib>
#include <random>
#include <string>

#include "ImageProcessing_Addon/iepreview.h"
#include "alloc_fail_util.h"
#include "view/view_control_util.h"

namespace {

constexpr TRGB Processed{10, 200, 30};

class PreviewToggleTest : public ViewControlTest {
 protected:
  void SetUp() override {
    ViewControlTest::SetUp();
    TIEBitmap* b = View->IEBitmap();
    b->Allocate(200, 100, ie24RGB);
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 200; ++x) b->SetPixels_ie24RGB(x, y, Orig(x, y));
    TIEBitmap top(20, 20, ie24RGB);
    top.Fill(double(0x0000FF));
    View->LayersAddEx(ielkImage, 150, 50, 20, 20, &top, true, false, true, true);
    View->SetLayersCurrent(0);
    View->Update();
    Handler = std::make_unique<TIEUtils_IEPreviewEventsHandler>();
    Handler->RegisterIEView(View, [this](const TGUID&, TIEBitmap* b, TIEMask*, const TRect& r, bool) {
      ++Runs;
      for (int32_t y = r.Top; y <= r.Bottom; ++y)
        for (int32_t x = r.Left; x <= r.Right; ++x) b->SetPixels_ie24RGB(x, y, Processed);
    });
    Settle();
  }
  void TearDown() override {
    Handler.reset();
    ViewControlTest::TearDown();
  }
  static TRGB Orig(int32_t x, int32_t y) { return TRGB{100, uint8_t(y), uint8_t(x)}; }
  static void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  TRGB InLayer() { return View->Layers(0)->GetBitmap()->GetPixels_ie24RGB(50, 50); }

  std::unique_ptr<TIEUtils_IEPreviewEventsHandler> Handler;
  int Runs = 0;
};

}  // namespace

TEST_F(PreviewToggleTest, TurningOffRightAfterAnUnlockShowsTheUnprocessedPixelsAtOnce) {
  ASSERT_EQ(Handler->Preview()->fPreview_Kind, pk_FullUpdate);
  ASSERT_EQ(InLayer(), Processed);
  Handler->LockPreview();
  Handler->UnlockPreview(false);  // its repaint previews again
  ASSERT_EQ(InLayer(), Processed);
  Handler->TogglePreview(false);
  EXPECT_EQ(InLayer(), Orig(50, 50));
  // The preview's own repaints come and go without leaving the guard armed: the next draw previews.
  Handler->TogglePreview(true);
  Settle();
  const int before = Runs;
  View->Repaint();
  EXPECT_EQ(Runs, before + 1);
}

TEST_F(PreviewToggleTest, EveryToggleOffOfARandomSequenceShowsTheUnprocessedPixelsAtOnce) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> pick(0, 6);
  int offs = 0, swallowed = 0;
  std::string trail;
  for (int step = 0; step < 500; ++step) {
    const int op = pick(rng);
    if (op == 0 && Handler->LockCount() >= 2) continue;
    trail += "LU+-Rr."[op];
    switch (op) {
      case 0: Handler->LockPreview(); break;
      case 1: Handler->UnlockPreview(false); break;
      case 2: Handler->TogglePreview(true); break;
      case 3:
        Handler->TogglePreview(false);
        if (Handler->LockCount() == 0) {
          ++offs;
          if (!(InLayer() == Orig(50, 50))) {
            ++swallowed;
            ADD_FAILURE() << "swallowed after ..." << trail.substr(trail.size() > 12 ? trail.size() - 12 : 0);
          }
        }
        break;
      case 4: Handler->RefreshPreview(); break;
      case 5: View->Repaint(); break;
      default: Settle(); break;
    }
  }
  EXPECT_GT(offs, 20);
  EXPECT_EQ(swallowed, 0);
  // Nothing is left armed: unlocked and settled, a draw runs the processing.
  while (Handler->LockCount() > 0) Handler->UnlockPreview(false);
  Handler->TogglePreview(true);
  Settle();
  const int before = Runs;
  View->Repaint();
  EXPECT_EQ(Runs, before + 1);
}

// Run in a child process: an update that raised from the end of a preview would end the program.
TEST_F(PreviewToggleTest, APreviewShortOfMemoryAtAnyPointLeavesTheProgramRunning) {
  const auto sweep = [this] {
    int64_t k = 1;
    for (; k < 100000; ++k) {
      View->IEBitmap()->Resize(200 + int32_t(k % 2), 100, 0, 0, iehLeft, ievTop);  // the update has work
      bool refused = false;
      {
        TAllocFailScope fail(k);
        try {
          Handler->RefreshPreview();
        } catch (const std::exception&) {
        }
        refused = fail.Refused();
      }
      if (!refused) break;
    }
    std::exit(k < 100000 ? 0 : 4);
  };
  EXPECT_EXIT(sweep(), ::testing::ExitedWithCode(0), "");
}
