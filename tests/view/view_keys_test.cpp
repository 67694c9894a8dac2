// Keys on the shown view, sent as real Qt key events: the Shift cursor, moving and resizing by arrow keys,
// F2, and every key reaching OnSpecialKey and OnVirtualKey.
#include <QKeyEvent>

#include <tuple>
#include <vector>

#include "imaging/layers/ievectlayers.h"
#include "platform/system/Desktop.h"
#include "platform/ui/Edit.h"
#include "view_control_util.h"

namespace {

class ViewKeys : public ViewControlTest {
 protected:
  void SetUp() override {
    ViewControlTest::SetUp();
    LoadPicture(200, 200, clGray);
    // Selections are then counted in bitmap pixels, so the mask positions below do not depend on
    // zoom or on where the picture is shown.
    View->SetSelectionBase(iesbBitmap);
  }
  // A click is a press and a release together; a test that looks at the view while a key is held
  // has to send the two apart.
  void Key(Qt::Key K, Qt::KeyboardModifiers M = Qt::NoModifier) { QTest::keyClick(Widget, K, M); }
  TIEMask* Mask() { return View->SelectionMask(); }
};

}  // namespace

TEST_F(ViewKeys, ShiftShowsThePlusCursorAndReleasingItRestoresTheCross) {
  ASSERT_EQ(View->Cursor(), 1785);
  QTest::keyPress(Widget, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(View->Cursor(), 1791);
  // The release carries no modifier, as Shift is already up when it arrives.
  QTest::keyRelease(Widget, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_EQ(View->Cursor(), 1785);
}

TEST_F(ViewKeys, ArrowKeysMoveTheSelectionByOneOrTenAndCtrlResizesIt) {
  // The end coordinates are exclusive while X2 is the last column inside, so X2 starts at 49 and
  // the first step makes it 50.
  View->Select(10, 20, 50, 60);
  Key(Qt::Key_Right);
  EXPECT_EQ(Mask()->X1(), 11);
  EXPECT_EQ(Mask()->X2(), 50);
  // With Shift the step is 10: 11 to 21 on the left and 50 to 60 on the right.
  Key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(Mask()->X1(), 21);
  EXPECT_EQ(Mask()->X2(), 60);
  // Ctrl moves the right edge alone, 60 to 61, and leaves X1 at 21.
  Key(Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(Mask()->X1(), 21);
  EXPECT_EQ(Mask()->X2(), 61);
  Key(Qt::Key_Down);
  EXPECT_EQ(Mask()->Y1(), 21);
}

TEST_F(ViewKeys, WithoutSelectionTheArrowsMoveOnlySelectedLayersAboveLayerZero) {
  std::vector<std::pair<int32_t, TIELayerEvent>> events;
  View->OnLayerNotify = [&](TObject*, int32_t l, TIELayerEvent e) { events.emplace_back(l, e); };
  // Layer 0 is the sole layer here; the key must neither move it nor report a move.
  Key(Qt::Key_Right);
  EXPECT_EQ(View->Layers(0)->PosX(), 0);
  EXPECT_TRUE(events.empty());

  View->LayersAddEx(ielkShape, 10, 10, 30, 30, nullptr, true, false, false, true);
  View->LayersAddEx(ielkShape, 50, 50, 30, 30, nullptr, true, false, false, true);
  ASSERT_EQ(View->LayersCurrent(), 2);
  // Both new layers may be selected after the adding; clearing the flag by hand leaves layer 1 out
  // of the move.
  View->Layers(1)->fSelected = false;
  // Drops what adding the layers reported, so that the events below come from the key.
  events.clear();
  Key(Qt::Key_Right);
  EXPECT_EQ(View->Layers(2)->PosX(), 51);
  EXPECT_EQ(View->Layers(1)->PosX(), 10);
  // Stops the test on an empty list, on which back() is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(2, ielMoved));
  Key(Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(View->Layers(2)->Width(), 31);
  EXPECT_EQ(events.back(), std::make_pair(2, ielResized));
}

TEST_F(ViewKeys, AHandledSpecialKeyIsClaimedWithoutMoving) {
  View->Select(10, 20, 50, 60);
  int asked = 0;
  View->OnSpecialKey = [&](TObject*, uint16_t k, TShiftState, bool& handled) {
    ++asked;
    // Claims the right arrow alone; the left arrow further down goes on to the view.
    handled = k == VK_RIGHT;
  };
  Key(Qt::Key_Right);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Mask()->X1(), 10);
  // The handler does not claim the left arrow, so now it is the missing option that keeps the
  // selection in place.
  View->SetSelectionOptions(View->SelectionOptions() - TIESelectionOptions{iesoAllowMoveByKeyboard});
  Key(Qt::Key_Left);
  EXPECT_EQ(Mask()->X1(), 10);
}

TEST_F(ViewKeys, EveryKeyDownAndUpReachesOnVirtualKey) {
  std::vector<std::tuple<uint32_t, uint32_t, bool>> keys;
  View->OnVirtualKey = [&](TObject*, uint32_t k, uint32_t data, bool down) { keys.emplace_back(k, data, down); };
  Key(Qt::Key_A);
  Key(Qt::Key_F5, Qt::AltModifier);
  // Two clicks give at least four entries; Qt's test functions also send the Alt key itself, so
  // there may be more.
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(keys[0], std::make_tuple(uint32_t('A'), 1u, true));
  // The data of a release is that of the press, 1, with the two top bits set.
  EXPECT_EQ(keys[1], std::make_tuple(uint32_t('A'), 0xC0000001u, false));
  bool sawF5 = false;
  // The function key codes are consecutive, so VK_F1 + 4 is F5. It is searched for because the Alt
  // events shift its place in the list.
  for (auto& k : keys) sawF5 = sawF5 || std::get<0>(k) == uint32_t(VK_F1 + 4);
  EXPECT_TRUE(sawF5);
}

TEST_F(ViewKeys, F2OpensTheTextEditorOnATextLayer) {
  const int32_t idx = View->LayersAddEx(ielkText, 20, 20, 100, 30, nullptr, true, false, false, true);
  Key(Qt::Key_F2);
  EXPECT_EQ(View->EditingLayer(), idx);
  // Stops the test before the null pointer would be used.
  ASSERT_NE(View->TextEditor(), nullptr);
  EXPECT_TRUE(View->TextEditor()->Visible());
  // Closes the editor first, so that the -1 at the end is not mixed up with a text edit still
  // going on.
  View->LayersCancelEditor(false);
  // A shape layer cannot be edited as text.
  View->LayersAddEx(ielkShape, 20, 20, 100, 30, nullptr, true, false, false, true);
  Key(Qt::Key_F2);
  EXPECT_EQ(View->EditingLayer(), -1);
}
