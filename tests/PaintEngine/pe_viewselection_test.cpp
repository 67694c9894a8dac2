// The engine's reading of the editing view's own selection: the blend object's mask query, the stroke
// start's selection snapshot and an erase stroke gated by a selection the view made itself.
#include "pe_stroke_util.h"

#include "PaintEngine/pe_bitmapeditor.h"
#include "PaintEngine/pe_dab.h"
#include "imaging/bitmaps/iemask.h"

namespace petest {
namespace {

class ViewSelectionTest : public StrokeTest {};

TEST_F(ViewSelectionTest, MaskRectIsTheWholePictureWithoutASelectionAndTheSelectionsBoxWithOne) {
  TpeBitmapEditor be;
  be.SetAttachedDuvarEz(View);
  int32_t x1 = -1, y1 = -1, x2 = -1, y2 = -1;
  TIEMask* mask = nullptr;
  EXPECT_FALSE(be.GetMaskRect(x1, y1, x2, y2, mask));
  EXPECT_EQ(TRect(x1, y1, x2, y2), TRect(0, 0, 100, 80));

  View->SetSelectionBase(iesbBitmap);  // bitmap coordinates
  View->Select(10, 20, 30, 40);
  ASSERT_TRUE(View->Selected());
  EXPECT_TRUE(be.GetMaskRect(x1, y1, x2, y2, mask));
  EXPECT_EQ(mask, View->SelectionMask());
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(x1, 10);
  EXPECT_EQ(y1, 20);
  // Right and bottom are exclusive: one past the last selected pixel.
  EXPECT_EQ(x2, mask->X2() + 1);
  EXPECT_EQ(y2, mask->Y2() + 1);
  EXPECT_NE(mask->GetPixel(x2 - 1, y2 - 1), 0);
  EXPECT_EQ(mask->GetPixel(x2, y2 - 1), 0);

  View->Deselect();
  EXPECT_FALSE(be.GetMaskRect(x1, y1, x2, y2, mask));
  EXPECT_EQ(TRect(x1, y1, x2, y2), TRect(0, 0, 100, 80));
  be.SetAttachedDuvarEz(nullptr);
}

TEST_F(ViewSelectionTest, StrokeStartTakesTheViewsSelectionAndDetachesTheBlendObject) {
  TpeBitmapEditor be;
  TPeDabContext ctx;
  ctx.Be = &be;
  ctx.BitmapW = 100;
  ctx.BitmapH = 80;
  PeResetSelection(ctx, View);
  EXPECT_FALSE(ctx.HasSelection);
  EXPECT_EQ(TRect(ctx.Xmask1, ctx.Ymask1, ctx.Xmask2, ctx.Ymask2), TRect(0, 0, 100, 80));

  View->SetSelectionBase(iesbBitmap);  // bitmap coordinates
  View->SelectEllipse(50, 40, 20, 10);
  ASSERT_TRUE(View->Selected());
  PeResetSelection(ctx, View);
  ASSERT_TRUE(ctx.HasSelection);
  EXPECT_EQ(ctx.SelMask, View->SelectionMask());
  const TIEMask* m = View->SelectionMask();
  EXPECT_EQ(TRect(ctx.Xmask1, ctx.Ymask1, ctx.Xmask2, ctx.Ymask2), TRect(m->X1(), m->Y1(), m->X2() + 1, m->Y2() + 1));
  EXPECT_GE(ctx.Xmask1, 39);
  EXPECT_LE(ctx.Xmask2, 61);
  EXPECT_EQ(be.AttachedDuvarEz(), nullptr);
}

TEST_F(ViewSelectionTest, AnEraseStrokeClearsOnlyTheSelectedPixels) {
  View->SetSelectionBase(iesbBitmap);  // bitmap coordinates
  View->Select(40, 30, 60, 50);
  ASSERT_TRUE(View->Selected());
  const TIEMask* m = View->SelectionMask();
  PEM->Init(View, pemEraseLayer);
  PEM->Params_Paint()->SetRadius(20);
  Dab(50, 40);
  EXPECT_EQ(Alpha(50, 40), 0);
  EXPECT_EQ(Alpha(m->X1(), m->Y1()), 0);
  EXPECT_EQ(Alpha(m->X1() - 1, 40), 255);  // within the brush, outside the selection
  EXPECT_EQ(Alpha(50, m->Y2() + 1), 255);
  // Every cleared pixel is a selected one.
  int32_t cleared = 0, outside = 0;
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 100; ++x)
      if (Alpha(x, y) < 255) {
        ++cleared;
        outside += m->GetPixel(x, y) == 0;
      }
  EXPECT_GT(cleared, 0);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace petest
