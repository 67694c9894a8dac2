// While its text is edited in place a text layer is left out of the drawing (the field shows it); only the
// special keys are offered to OnSpecialKey.
#include <QKeyEvent>

#include <vector>

#include "imaging/layers/ievectlayers.h"
#include "platform/system/Desktop.h"
#include "platform/ui/Edit.h"
#include "view_control_util.h"

namespace {

TEST_F(ViewControlTest, ATextLayerIsNotDrawnWhileItsTextIsEdited) {
  LoadPicture(300, 200, clWhite);
  const int32_t idx = View->LayersAddEx(ielkText, 20, 20, 150, 40, nullptr, true, false, false, true);
  auto* t = static_cast<TIETextLayer*>(View->Layers(idx));
  t->SetText(u"Hello");
  t->SetFillColor(clRed);
  View->Update();
  // The back buffer as rebuilt now.
  const auto shown = [this](int x, int y) {
    View->Update();
    View->Repaint();
    return View->BackBuffer()->GetPixels_ie24RGB(View->XBmp2Scr(x), View->YBmp2Scr(y));
  };
  const TRGB red{0, 0, 255}, white{255, 255, 255};
  EXPECT_EQ(shown(100, 55), red);  // the frame's fill
  View->LayersActivateTextEditor(idx);
  ASSERT_EQ(View->EditingLayer(), idx);
  EXPECT_EQ(shown(100, 55), white);
  View->LayersCancelEditor(false);
  EXPECT_EQ(shown(100, 55), red);
}

TEST_F(ViewControlTest, OnlySpecialKeysAreOfferedToOnSpecialKey) {
  LoadPicture(200, 200, clGray);
  std::vector<uint16_t> asked;
  View->OnSpecialKey = [&](TObject*, uint16_t k, TShiftState, bool&) { asked.push_back(k); };
  QTest::keyClick(Widget, Qt::Key_A);
  QTest::keyClick(Widget, Qt::Key_F5);
  QTest::keyClick(Widget, Qt::Key_Right);
  QTest::keyClick(Widget, Qt::Key_Escape);
  EXPECT_EQ(asked, (std::vector<uint16_t>{VK_RIGHT, VK_ESCAPE}));
}

}  // namespace
