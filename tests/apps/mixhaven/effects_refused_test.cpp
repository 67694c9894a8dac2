// Every effect of the effects window asked for while memory runs short at one allocation after another:
// each refusal leaves the picture and everything that shows or drives it as it was, with one message; at
// the first allocation that is not refused the effect is made.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/refusal_util.h"
#include "apps/app_test_util.h"
#include "apps/mixhaven/mixhaven.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging_ui/duvarezmview.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/ui/ControlPeer.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuilt = std::string(IE_BUILD_DIR) + "/apps/mixhaven/";

struct TLayerState {
  std::unique_ptr<TIEBitmap> Pixels;
  int Operation, PosX, PosY, Width, Height;
  double Opacity;
  bool Visible, IsMask;
};

// What the user sees and what the next step starts from.
struct TWindowState {
  std::vector<TLayerState> Layers;
  int32_t Current = 0;
  QImage Shown;
  QStringList List;
  int Blend = 0, Opacity = 0;
  bool Preview = false;
  int32_t Undo = 0, Redo = 0;
};

bool SamePixels(TIEBitmap* A, TIEBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height()) return false;
  for (int y = 0; y < A->Height(); ++y)
    for (int x = 0; x < A->Width(); ++x) {
      const TRGB a = A->GetPixels(x, y), b = B->GetPixels(x, y);
      const int aa = A->HasAlphaChannel() ? A->GetAlpha(x, y) : 255, ba = B->HasAlphaChannel() ? B->GetAlpha(x, y) : 255;
      if (a.r != b.r || a.g != b.g || a.b != b.b || aa != ba) return false;
    }
  return true;
}

bool SameLayers(const TWindowState& A, const TWindowState& B) {
  if (A.Layers.size() != B.Layers.size() || A.Current != B.Current) return false;
  for (size_t i = 0; i < A.Layers.size(); ++i) {
    const TLayerState &a = A.Layers[i], &b = B.Layers[i];
    if (!SamePixels(a.Pixels.get(), b.Pixels.get()) || a.Operation != b.Operation || a.PosX != b.PosX ||
        a.PosY != b.PosY || a.Width != b.Width || a.Height != b.Height || a.Opacity != b.Opacity ||
        a.Visible != b.Visible || a.IsMask != b.IsMask)
      return false;
  }
  return true;
}

TWindowState StateOf(TfrmMixhaven* F) {
  QCoreApplication::processEvents();
  TWindowState s;
  TDuvarEzView* v = F->DuvarEzView1.get();
  for (int32_t i = 0; i < v->LayersCount(); ++i) {
    TIELayer* l = v->Layers(i);
    TLayerState k{std::make_unique<TIEBitmap>(), int(l->Operation()), l->PosX(), l->PosY(), l->Width(), l->Height(),
                  l->Opacity(), l->Visible(), l->IsMask()};
    k.Pixels->Assign(l->Bitmap());
    s.Layers.push_back(std::move(k));
  }
  s.Current = v->LayersCurrent();
  s.Shown = IEControlWidget(v)->grab().toImage();
  for (int i = 0; i < F->ListBox1->count(); ++i) s.List << F->ListBox1->item(i)->text();
  s.Blend = F->cboBlendModes->currentIndex();
  s.Opacity = F->tbTransparency->value();
  s.Preview = F->cxVisible->isChecked();
  s.Undo = v->Proc()->UndoCount();
  s.Redo = v->Proc()->RedoCount();
  return s;
}

void ExpectSame(const TWindowState& Was, const TWindowState& Is) {
  EXPECT_TRUE(SameLayers(Was, Is)) << "the picture or its layers changed";
  EXPECT_TRUE(Was.Shown == Is.Shown) << "the view shows another picture";
  EXPECT_EQ(Was.List, Is.List) << "the layer list";
  EXPECT_EQ(Was.Blend, Is.Blend);
  EXPECT_EQ(Was.Opacity, Is.Opacity);
  EXPECT_EQ(Was.Preview, Is.Preview);
  EXPECT_EQ(Was.Undo, Is.Undo);
  EXPECT_EQ(Was.Redo, Is.Redo);
}

// An effect: a gallery's thumbnail double-clicked (Gallery 0 to 13, 13 the masks), or a tool button.
struct TEffect {
  const char* Name;
  int Gallery = -1;
  QToolButton* TfrmMixhaven::*Button = nullptr;
  // The dialog the button opens, answered from within it.
  void (*Answer)(QWidget* Dialog) = nullptr;
};
void PrintTo(const TEffect& e, std::ostream* os) { *os << e.Name; }

class EffectRefusedTest : public ::testing::TestWithParam<TEffect> {
 protected:
  void SetUp() override {
    InstallPreviewsDialog();
    Program.CopyFromBuild(kBuilt, {"Effect"});
    TIEBitmap b;
    b.Allocate(24, 16, ie24RGB);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 24; ++x) b.SetPixels(x, y, TRGB{uint8_t(y * 15), uint8_t(128), uint8_t(x * 10)});
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.SaveToFile((Program / "image.png").string()));
  }
  void TearDown() override {
    Form.reset();
    QTest::qWait(1);  // released dialogs go
    IECreatePreviewsFormHook = nullptr;
    IECreateIPDialogParamsHook = nullptr;
    IEFreeIPDialogParamsHook = nullptr;
  }
  // A fresh window over the small photograph with an effect over it (the next one replaces it), a mask
  // over that for the inversion, and the thumbnail or button to use found.
  void Open() {
    Form.reset();
    Form = std::make_unique<TfrmMixhaven>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    for (int i = 0; i < 14; ++i) Form->Galleries[i]->WaitLoaded();
    ASSERT_TRUE(DoubleClick(1, "Plain.jpg"));
    if (GetParam().Button == &TfrmMixhaven::spSkinSpeedButton8) {
      ASSERT_TRUE(DoubleClick(13, "Plain.jpg"));
    }
    if (GetParam().Gallery >= 0) {
      ASSERT_TRUE(Find(GetParam().Gallery, "Plain.jpg"));
    } else {
      apptest::BringIntoView(Form.get()->*GetParam().Button);
    }
    Watch();
    QCoreApplication::processEvents();
  }
  // Brings the gallery's page up and finds the point of its thumbnail named Name, selecting it.
  bool Find(int Gallery, const std::string& Name) {
    TDuvarEzMView* g = Form->Galleries[Gallery].get();
    if (Gallery < 13) {
      QTabBar* tabs = Form->PageControl1->tabBar();
      QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(Gallery).center());
    }
    QCoreApplication::processEvents();
    Port = g->Widget()->findChild<QWidget*>("qt_scrollarea_viewport");
    if (!Port || !Port->isVisible()) return false;
    int want = -1;
    for (int i = 0; i < g->ImageCount(); ++i)
      if (fs::path(g->GetImageFileName(i)).filename() == Name) want = i;
    for (int y = 20; y < Port->height(); y += 40)
      for (int x = 20; x < Port->width(); x += 40) {
        QTest::mouseClick(Port, Qt::LeftButton, {}, QPoint(x, y));
        if (g->SelectedImage() == want) {
          At = QPoint(x, y);
          return true;
        }
      }
    return false;
  }
  bool DoubleClick(int Gallery, const std::string& Name) {
    if (!Find(Gallery, Name)) return false;
    QTest::mouseDClick(Port, Qt::LeftButton, {}, At);
    QTest::mouseRelease(Port, Qt::LeftButton, {}, At);
    return true;
  }
  // The effect asked for: the double click on its thumbnail (found last), or the click on its button.
  void Act() {
    if (GetParam().Gallery < 0) {
      std::unique_ptr<TDialogAnswer> answer;
      if (GetParam().Answer) answer = std::make_unique<TDialogAnswer>(GetParam().Answer);
      QTest::mouseClick(Form.get()->*GetParam().Button, Qt::LeftButton);
      return;
    }
    QTest::mouseDClick(Port, Qt::LeftButton, {}, At);
    QTest::mouseRelease(Port, Qt::LeftButton, {}, At);
  }
  // The effect asked for with the K-th allocation of its run refused; whether one was.
  bool Click(int64_t K) {
    Refusal.Arm(K, true);
    Act();
    Refusal.End();
    return Refusal.Refused();
  }
  // The refusal counts from where the effect's handler starts to where it ends.
  void Watch() {
    if (GetParam().Gallery < 0) {
      Refusal.Around(Form.get()->*GetParam().Button);
      return;
    }
    TDuvarEzMView* g = Form->Galleries[GetParam().Gallery].get();
    g->OnDblClick = [this, run = g->OnDblClick](TObject* Sender) {
      struct TEnd {
        TCommandRefusal& R;
        ~TEnd() { R.End(); }
      } end{Refusal};
      Refusal.Begin();
      run(Sender);
    };
  }

  apptest::ProgramFolder Program;
  TCommandRefusal Refusal;
  std::unique_ptr<TfrmMixhaven> Form;
  QWidget* Port = nullptr;
  QPoint At;
};

TEST_P(EffectRefusedTest, ARefusalLeavesEverythingAsItWasWithOneMessage) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "this build cannot count the allocations";
  ASSERT_NO_FATAL_FAILURE(Open());
  const TWindowState start = StateOf(Form.get());
  {
    apptest::Messages messages;
    Act();
    ASSERT_TRUE(messages.Texts.empty()) << messages.Texts[0];
  }
  const TWindowState made = StateOf(Form.get());
  // The dialog's answer changes the picture.
  if (GetParam().Answer) {
    ASSERT_FALSE(SameLayers(start, made)) << "no effect was made";
  }
  // The C allocator's refusals reach every operator new (it goes through malloc), the pixel blocks and
  // the toolkit's images alike.
  ASSERT_NO_FATAL_FAILURE(Open());
  const TWindowState before = StateOf(Form.get());
  std::string said;
  int64_t k = 1;
  for (; k < 100000; ++k) {
    apptest::Messages messages;
    const bool refused = Click(k);
    const TWindowState after = StateOf(Form.get());
    SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
    if (!refused || messages.Texts.empty()) {
      // Made in spite of the refusal (one the program can do without), or with none.
      EXPECT_TRUE(messages.Texts.empty());
      ASSERT_TRUE(SameLayers(after, made));
      if (!refused) break;
      ASSERT_NO_FATAL_FAILURE(Open());
      continue;
    }
    ASSERT_EQ(messages.Texts.size(), 1u);
    // The one message, whatever was refused: the same each time, in the program's words.
    if (said.empty()) said = messages.Texts[0];
    EXPECT_EQ(messages.Texts[0], said);
    EXPECT_EQ(said.rfind("Not enough memory to apply ", 0), 0u) << said;
    EXPECT_TRUE(said.ends_with("; the picture is unchanged.")) << said;
    ExpectSame(before, after);
    if (HasFailure()) break;
  }
  EXPECT_LT(k, 100000);
}

// Undo and Redo of a rotated effect layer refused memory at one allocation after another: the picture, the
// view, the layer list and both lists stay as they were, with one message; a step taken in spite of a
// refusal says nothing and shows what a step with memory enough shows; at the first allocation not
// refused the step is taken.
class StepRefusedTest : public EffectRefusedTest {
 protected:
  // Run: the refusals in a row from the K-th allocation on.
  void SweepSteps(int64_t Run);
};

TEST_P(StepRefusedTest, ARefusedUndoOrRedoLeavesThePictureAndBothListsAsTheyWere) { SweepSteps(1); }

// Memory that stays short: every allocation from the refused one to the end of the click is refused too.
// The step's message is still its own, and a step taken still shows whole.
TEST_P(StepRefusedTest, AShortageThatLastsStillSaysItsOneMessageOrShowsTheStep) { SweepSteps(kRefusedToTheEnd); }

void StepRefusedTest::SweepSteps(int64_t Run) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "this build cannot count the allocations";
  ASSERT_NO_FATAL_FAILURE(Open());
  Act();
  TDuvarEzProc* p = Form->DuvarEzView1->Proc();
  ASSERT_EQ(p->UndoCount(), 1);
  for (QPushButton* b : {Form->btn_undo, Form->btn_redo}) Refusal.Around(b);
  for (const bool isUndo : {true, false}) {
    QPushButton* b = isUndo ? Form->btn_undo : Form->btn_redo;
    SCOPED_TRACE(isUndo ? "Undo" : "Redo");
    auto back = [&] {
      isUndo ? p->RedoStep() : p->UndoStep();
      Form->DuvarEzView1->Update();
      Form->RefreshLayerList();
      Form->UpdateUndoButtons();
    };
    TWindowState before = StateOf(Form.get());
    b->click();
    const TWindowState taken = StateOf(Form.get());
    ASSERT_FALSE(SameLayers(before, taken));
    back();
    before = StateOf(Form.get());
    int64_t k = 1;
    for (; k < 100000; ++k) {
      apptest::Messages messages;
      Refusal.Arm(k, true, Run);
      b->click();
      Refusal.End();
      const TWindowState after = StateOf(Form.get());
      SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
      if (!Refusal.Refused() || messages.Texts.empty()) {
        EXPECT_TRUE(messages.Texts.empty());
        ExpectSame(taken, after);
        if (HasFailure() || !Refusal.Refused()) break;
        back();
        before = StateOf(Form.get());
        continue;
      }
      ASSERT_EQ(messages.Texts.size(), 1u);
      EXPECT_EQ(messages.Texts[0], std::string("Not enough memory to ") + (isUndo ? "undo" : "redo") +
                                       "; the picture is unchanged.");
      ExpectSame(before, after);
      if (HasFailure()) return;
    }
    EXPECT_LT(k, 100000);
    EXPECT_GT(k, 1);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, StepRefusedTest, ::testing::Values(TEffect{"Rotate", -1, &TfrmMixhaven::SpeedButton30}),
                         [](const auto& info) { return std::string(info.param.Name); });

std::vector<TEffect> Effects() {
  std::vector<TEffect> e;
  static const char* const names[13] = {"LightPhoto", "CoolRandom", "Painting", "SoftLight", "Canvas",
                                        "Wood",       "MultyColor", "Red",      "Green",     "Blue",
                                        "ColorTone",  "DoubleColor", "Colorize"};
  for (int i = 0; i < 13; ++i) e.push_back({names[i], i});
  e.push_back({"EffectStyle", 13});
  e.push_back({"Rotate", -1, &TfrmMixhaven::SpeedButton30});
  e.push_back({"Inverse", -1, &TfrmMixhaven::spSkinSpeedButton8});
  e.push_back({"AllCorrection", -1, &TfrmMixhaven::btn2, AnswerPreviews});
  return e;
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectRefusedTest, ::testing::ValuesIn(Effects()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
