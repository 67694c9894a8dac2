// What the shown view does with its default settings under real Qt mouse events: the scroll gesture over a
// picture larger than the view, and the undo snapshots that the user's layer edits take.
#include <QMouseEvent>

#include "imaging/proc/frame/duvarezproc.h"
#include "view_control_util.h"

namespace {

class ViewMouseDefaults : public ViewControlTest {
 protected:
  // The view's client area becomes W x H.
  void Resize(int32_t W, int32_t H) {
    Form->SetBounds(0, 0, W, H);
    View->SetBounds(0, 0, W, H);
    QApplication::processEvents();
  }
};

}  // namespace

TEST_F(ViewMouseDefaults, AScrollDragOverALargerPictureShowsTheHandAndEndsWhereReleased) {
  Resize(760, 560);
  View->SetScrollBars(ssNone);
  LoadPicture(1000, 800, clGray);
  View->SetMouseInteract(TIEMouseInteractItems{miScroll});
  View->SetViewXY(200, 200);
  Press(QPoint(250, 250));
  EXPECT_EQ(View->Cursor(), 1782);
  Move(QPoint(240, 240));
  EXPECT_EQ(View->ViewX(), 210);
  EXPECT_EQ(View->ViewY(), 210);
  Release(QPoint(-40, -40));  // beyond the view: the origin stops at the far end of the scroll range
  EXPECT_EQ(View->ViewX(), 240);
  EXPECT_EQ(View->ViewY(), 240);
  EXPECT_EQ(View->Cursor(), 1785);
}

TEST_F(ViewMouseDefaults, AScrollPressOverAPictureThatFitsKeepsTheViewsCursor) {
  LoadPicture(300, 200, clGray);
  View->SetMouseInteract(TIEMouseInteractItems{miScroll});
  Press(QPoint(100, 100));
  EXPECT_EQ(View->Cursor(), 1785);
  Release(QPoint(20, 20));
  EXPECT_EQ(View->ViewX(), 0);
  EXPECT_EQ(View->ViewY(), 0);
}

TEST_F(ViewMouseDefaults, MovingALayerWithTheMouseTakesAnUndoSnapshotThatUndoes) {
  LoadPicture(300, 300, clGray);
  TIEBitmap bmp(60, 40, ie24RGB);
  const int32_t idx = View->LayersAddEx(ielkImage, 50, 50, 60, 40, &bmp, true, false, false, true);
  View->Update();
  View->Repaint();
  ASSERT_TRUE(View->Proc()->AutoUndo());
  View->SetMouseInteract(TIEMouseInteractItems{miMoveLayers});
  const QPoint a(View->XBmp2Scr(70), View->YBmp2Scr(60));
  Press(a);
  Move(a + QPoint(10, 5));
  Move(a + QPoint(30, 20));
  Release(a + QPoint(30, 20));
  ASSERT_EQ(View->Layers(idx)->PosX(), 80);
  ASSERT_EQ(View->Proc()->UndoCount(), 1);
  EXPECT_EQ(View->Proc()->UndoCaptions(0), u"Move Layers");
  View->Proc()->Undo();
  EXPECT_EQ(View->Layers(idx)->PosX(), 50);
  EXPECT_EQ(View->Layers(idx)->PosY(), 50);
}

TEST(ViewProcessingObject, TakesUndoSnapshotsByDefaultAndKeepsTheSettingAProgramGivesIt) {
  TDuvarEzView v;
  v.IEBitmap()->Allocate(40, 30, ie24RGB);
  v.Proc()->Negative();
  EXPECT_EQ(v.Proc()->UndoCount(), 1);
  v.Proc()->SetAutoUndo(false);
  v.Proc()->Negative();
  EXPECT_EQ(v.Proc()->UndoCount(), 1);
}
