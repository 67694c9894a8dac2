// The in-place text editor on the shown view: typing into the field, Enter and Escape, the layers it works
// on, auto-sizing, and the font charset of Greek and Russian systems.
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include <vector>

#include "imaging/layers/ievectlayers.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/system/Desktop.h"
#include "platform/ui/Edit.h"
#include "view_control_util.h"

namespace {

// Drives the view's in-place text editor through synthetic key and mouse events and checks what
// reaches the layer. The fixture loads a picture as layer 0, so the first layer a test adds has
// index 1, the number most tests then pass on. Opening the editor fills a line edit from the
// layer; typing, Return, Escape or a press elsewhere act on that field, and the view's callbacks
// log the layer indices into the vectors the tests compare. A layer has to be added, and its
// editor opened, before the field is used.
class ViewTextEditor : public ViewControlTest {
 protected:
  void SetUp() override {
    ViewControlTest::SetUp();
    LoadPicture(300, 200, clWhite);
    // Other layer events are dropped, so the list holds one entry for each stored edit and nothing
    // for moves or selection.
    View->OnLayerNotify = [this](TObject*, int32_t l, TIELayerEvent e) {
      if (e == ielEdited) Edited.push_back(l);
    };
    View->OnActivateTextEditor = [this](TObject*, int32_t l, TIEEdit* e) {
      Activated.push_back(l);
      ActivatedEditor = e;
    };
    View->OnDeactivateTextEditor = [this](TObject*, int32_t l, TIEEdit*) { Deactivated.push_back(l); };
  }
  // The static cast is not checked at run time and rests on the ielkText kind passed just before
  // it.
  TIETextLayer* AddText(const String& Text) {
    const int32_t idx = View->LayersAddEx(ielkText, 20, 20, 150, 40, nullptr, true, false, false, true);
    auto* t = static_cast<TIETextLayer*>(View->Layers(idx));
    t->SetText(Text);
    return t;
  }
  // Call this only once an editor has been opened: TextEditor() is null until then. After Return
  // the field is still reachable, merely hidden.
  QLineEdit* Field() { return View->TextEditor()->Field(); }
  std::vector<int32_t> Edited, Activated, Deactivated;
  TIEEdit* ActivatedEditor = nullptr;
};

}  // namespace

TEST_F(ViewTextEditor, EnterStoresTheTextAndDoesNotReachTheView) {
  TIETextLayer* t = AddText(u"Hello");
  int viewKeys = 0;
  // The comparison adds 1 for Return and 0 for other keys, so the typed letters cannot disturb the
  // count.
  View->OnVirtualKey = [&](TObject*, uint32_t k, uint32_t, bool) { viewKeys += k == VK_RETURN; };
  View->LayersActivateTextEditor(1);
  ASSERT_EQ(Activated, std::vector<int32_t>{1});
  EXPECT_EQ(ActivatedEditor, View->TextEditor());
  EXPECT_EQ(Field()->text(), "Hello");
  EXPECT_TRUE(Field()->isVisible());
  EXPECT_FALSE(Field()->hasFrame());
  // Puts the cursor at the end with nothing selected, so typing appends instead of replacing the
  // text.
  Field()->end(false);
  QTest::keyClicks(Field(), " you");
  QTest::keyClick(Field(), Qt::Key_Return);
  EXPECT_EQ(t->Text(), u"Hello you");
  EXPECT_EQ(viewKeys, 0);
  EXPECT_EQ(View->EditingLayer(), -1);
  EXPECT_FALSE(Field()->isVisible());
  EXPECT_EQ(Edited, std::vector<int32_t>{1});
  EXPECT_EQ(Deactivated, std::vector<int32_t>{1});
}

TEST_F(ViewTextEditor, EscapeRevertsTheLastEditAndStillStoresWithAnUndoSnapshot) {
  TIETextLayer* t = AddText(u"Hello");
  View->Proc()->SetAutoUndo(true);
  // Taken before the editor opens, so the later check measures only the step this edit adds.
  const int32_t undos = View->Proc()->UndoCount();
  View->LayersActivateTextEditor(1);
  Field()->end(false);
  QTest::keyClick(Field(), Qt::Key_X);
  ASSERT_EQ(Field()->text(), "Hellox");
  QTest::keyClick(Field(), Qt::Key_Escape);
  EXPECT_EQ(t->Text(), u"Hello");
  EXPECT_EQ(View->Proc()->UndoCount(), undos + 1);
  EXPECT_EQ(View->Proc()->GetUndoCaptions(0), u"Edit Layer Text");
  EXPECT_EQ(Edited, std::vector<int32_t>{1});
}

TEST_F(ViewTextEditor, ImageOrShapeLayersAndIndicesOutsideTheListDoNothing) {
  View->LayersAddEx(ielkShape, 20, 20, 50, 50, nullptr, true, false, false, true);
  // Covers the picture (0), the shape (1), a negative index, the first index past the end (2) and
  // one far beyond it.
  for (int32_t idx : {0, 1, -1, 2, 99}) View->LayersActivateTextEditor(idx);
  EXPECT_TRUE(Activated.empty());
  EXPECT_EQ(View->TextEditor(), nullptr);
  EXPECT_EQ(View->EditingLayer(), -1);
  // Asking to end an edit when none is open must not report one either.
  View->LayersCancelEditor(true);
  EXPECT_TRUE(Edited.empty());
}

TEST_F(ViewTextEditor, TypingIntoAnAutoSizedTextLayerAtZoom200SetsHalfTheScreenWidth) {
  TIETextLayer* t = AddText(u"Ab");
  t->SetAutoSize(true);
  View->SetZoom(200);
  View->LayersActivateTextEditor(1);
  Field()->end(false);
  QTest::keyClicks(Field(), "cdW");
  // Measures with the layer's own font, so the expected width follows whatever fonts the machine
  // has.
  TCanvas c;
  c.Font().Assign(t->Font());
  const int32_t tw = c.TextWidth(u"AbcdW"), m = c.TextWidth(u"M");
  // Text width plus one M is in screen pixels, and zoom 200 halves it: 60 + 13 gives 36.5, cut to
  // 36.
  EXPECT_EQ(t->Width(), Trunc((tw + m) / 2.0));
  // The editor then follows the layer's box.
  EXPECT_EQ(View->TextEditor()->Width(), t->ClientAreaBox().Right - t->ClientAreaBox().Left);
}

TEST_F(ViewTextEditor, TheEditorLiesOverTheTextLayersBox) {
  AddText(u"Hello");
  View->LayersActivateTextEditor(1);
  const TRect& box = View->Layers(1)->ClientAreaBox();
  EXPECT_EQ(View->TextEditor()->Left(), box.Left);
  EXPECT_EQ(View->TextEditor()->Top(), box.Top);
  EXPECT_EQ(View->TextEditor()->Width(), box.Right - box.Left);
}

TEST_F(ViewTextEditor, ALineLayerEditsItsLabel) {
  const int32_t idx = View->LayersAddEx(ielkLine, 20, 20, 150, 40, nullptr, true, false, false, true);
  auto* l = static_cast<TIELineLayer*>(View->Layers(idx));
  l->SetLabelText(u"Label");
  View->LayersActivateTextEditor(idx);
  EXPECT_EQ(Field()->text(), "Label");
  Field()->end(false);
  QTest::keyClick(Field(), Qt::Key_2);
  QTest::keyClick(Field(), Qt::Key_Return);
  EXPECT_EQ(l->LabelText(), u"Label2");
}

TEST_F(ViewTextEditor, GreekAndRussianSystemsSetTheViewsFontCharset) {
  AddText(u"Hello");
  // A default-constructed QLocale copies the current default, which is process-wide; without
  // restoring it, later tests would run under Russian.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::Greek));
  View->LayersActivateTextEditor(1);
  EXPECT_EQ(View->Font().Charset(), 161);
  QLocale::setDefault(QLocale(QLocale::Russian));
  // Layer 1 is still being edited here, so opening it again must also refresh the charset.
  View->LayersActivateTextEditor(1);
  EXPECT_EQ(View->Font().Charset(), 204);
  QLocale::setDefault(saved);
}

TEST_F(ViewTextEditor, ALeftPressWhileEditingEndsTheEditingAndKeepsTheText) {
  TIETextLayer* t = AddText(u"Hello");
  View->LayersActivateTextEditor(1);
  Field()->end(false);
  QTest::keyClick(Field(), Qt::Key_Z);
  // No Return is sent, so the press alone has to store the typed z.
  QTest::mouseClick(Widget, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
  EXPECT_EQ(View->EditingLayer(), -1);
  EXPECT_EQ(t->Text(), u"Helloz");
}

TEST_F(ViewTextEditor, TheLayersOpenTheEditorThemselvesAndADoubleClickOpensItToo) {
  TIETextLayer* t = AddText(u"Hello");
  t->ActivateEditor();
  EXPECT_EQ(View->EditingLayer(), 1);
  // Closes without storing. It has to come before the double-click, or the last check would pass
  // on the first opening.
  View->LayersCancelEditor(false);
  EXPECT_EQ(t->Text(), u"Hello");
  EXPECT_TRUE(Edited.empty());

  View->SetMouseInteract({miMoveLayers});
  const TRect& box = t->ClientAreaBox();
  const QPoint p((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2);
  QTest::mouseDClick(Widget, Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseRelease(Widget, Qt::LeftButton, Qt::NoModifier, p);  // a double-click ends with a release
  EXPECT_EQ(View->EditingLayer(), 1);
}
