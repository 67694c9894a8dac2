// A picture put into the previewed layer without locking the preview (a load of another size) is kept:
// the next lock does not write the previous picture's saved pixels over it.
#include <QCoreApplication>

#include "ImageProcessing_Addon/iepreview.h"
#include "view/view_control_util.h"

namespace {

// The three colours differ in every channel, so one pixel tells whether it holds the first
// picture, the loaded one or the processing result.
constexpr TRGB Shown{0x60, 0x40, 0x20}, Loaded{0x80, 0x50, 0x30}, Processed{10, 200, 30};

void Picture(TIEBitmap* b, int32_t W, int32_t H, TRGB c) {
  b->Allocate(W, H, ie24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->SetPixels_ie24RGB(x, y, c);
}

class PreviewPictureChangeTest : public ViewControlTest {
 protected:
  void SetUp() override {
    ViewControlTest::SetUp();
    Picture(View->IEBitmap(), 30, 20, Shown);
    View->Update();
    Handler = std::make_unique<TIEUtils_IEPreviewEventsHandler>();
    Handler->SetPreviewMode(pm_FullUpdate);
    // Right and Bottom belong to the rectangle, hence the <= in both loops.
    Handler->RegisterIEView(View, [](const TGUID&, TIEBitmap* b, TIEMask*, const TRect& r, bool) {
      for (int32_t y = r.Top; y <= r.Bottom; ++y)
        for (int32_t x = r.Left; x <= r.Right; ++x) b->SetPixels_ie24RGB(x, y, Processed);
    });
    Handler->RefreshPreview();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void TearDown() override {
    // The handler goes before the base class tears down, while the view it is registered on still
    // exists.
    Handler.reset();
    ViewControlTest::TearDown();
  }
  std::unique_ptr<TIEUtils_IEPreviewEventsHandler> Handler;
};

}  // namespace

TEST_F(PreviewPictureChangeTest, ALayerOfAnotherSizeIsKeptAtTheNextLockAndPreviewedFromThen) {
  ASSERT_EQ(View->IEBitmap()->GetPixels_ie24RGB(5, 5), Processed);
  // Grows the layer from 30 x 20 to 50 x 40 behind the preview's back, with no lock around it.
  Picture(View->IEBitmap(), 50, 40, Loaded);
  View->Update();
  View->ImageChange();
  Handler->LockPreview();
  // The size is asserted first because the pixel read below, at (45, 35), lies outside a 30 x 20
  // picture.
  ASSERT_EQ(View->IEBitmap()->Width(), 50);
  ASSERT_EQ(View->IEBitmap()->Height(), 40);
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(45, 35), Loaded);
  Handler->UnlockPreview(false);
  Handler->RefreshPreview();
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(45, 35), Processed);
  Handler->UnregisterIEView();
  // Getting Loaded back shows that the preview now saves the new picture's pixels, not the first
  // one's.
  EXPECT_EQ(View->IEBitmap()->GetPixels_ie24RGB(45, 35), Loaded);
}
