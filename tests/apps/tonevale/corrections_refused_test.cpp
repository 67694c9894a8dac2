// Every correction of the correction window clicked while memory runs short at one allocation after
// another: each refusal leaves the picture and everything that shows or drives it as it was, with one
// message; at the first allocation that is not refused the correction is made.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QImage>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/refusal_util.h"
#include "apps/app_test_util.h"
#include "apps/tonevale/dialogs/curvesdialog.h"
#include "apps/tonevale/dialogs/levelsdialog.h"
#include "apps/tonevale/glowmend.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging_ui/duvarezmview.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/ui/ControlPeer.h"

namespace {

// What the user sees and what the next step starts from.
struct TWindowState {
  std::vector<std::unique_ptr<TIEBitmap>> Layers;
  QImage Shown, Thumbnails;
  std::vector<bool> Active, Boxes;
  bool Selected = false;
  std::vector<int> Sliders;
  int32_t Undo = 0, Redo = 0, ToolUndo = 0, ToolRedo = 0;
};

bool SamePixels(TIEBitmap* A, TIEBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height()) return false;
  for (int y = 0; y < A->Height(); ++y)
    for (int x = 0; x < A->Width(); ++x) {
      const TRGB a = A->GetPixels_ie24RGB(x, y), b = B->GetPixels_ie24RGB(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
    }
  return true;
}

bool SameLayers(const TWindowState& A, const TWindowState& B) {
  if (A.Layers.size() != B.Layers.size()) return false;
  for (size_t i = 0; i < A.Layers.size(); ++i)
    if (!SamePixels(A.Layers[i].get(), B.Layers[i].get())) return false;
  return true;
}

TWindowState StateOf(TGlowmend* W) {
  QCoreApplication::processEvents();
  TWindowState s;
  TDuvarEzView* v = W->DuvarEzView1.get();
  // The picture's own pixels: an opaque picture's live preview stands in buffers of its own.
  for (int32_t i = 0; i < v->LayersCount(); ++i) {
    s.Layers.push_back(std::make_unique<TIEBitmap>());
    s.Layers.back()->Assign(v->Layers(i)->Bitmap());
  }
  s.Shown = IEControlWidget(v)->grab().toImage();
  s.Thumbnails = W->iemLayers->Widget()->grab().toImage();
  for (int32_t i = 0; i < W->ACurrentFilterList->Count(); ++i)
    s.Active.push_back(W->ACurrentFilterList->GetFilter(i)->Active());
  for (QCheckBox* c : W->findChildren<QCheckBox*>()) s.Boxes.push_back(c->isChecked());
  for (QSlider* b : W->findChildren<QSlider*>()) s.Sliders.push_back(b->value());
  s.Selected = v->Selected();
  s.Undo = v->Proc()->UndoCount();
  s.Redo = v->Proc()->RedoCount();
  s.ToolUndo = W->IEProcEX1->UndoCount();
  s.ToolRedo = W->IEProcEX1->RedoCount();
  return s;
}

void ExpectSame(const TWindowState& Was, const TWindowState& Is) {
  EXPECT_TRUE(SameLayers(Was, Is)) << "the picture changed";
  EXPECT_TRUE(Was.Shown == Is.Shown) << "the view shows another picture";
  EXPECT_TRUE(Was.Thumbnails == Is.Thumbnails) << "the layer thumbnails changed";
  EXPECT_EQ(Was.Active, Is.Active) << "the live chain's filters";
  EXPECT_EQ(Was.Boxes, Is.Boxes) << "the check boxes";
  EXPECT_EQ(Was.Sliders, Is.Sliders) << "the sliders";
  EXPECT_EQ(Was.Selected, Is.Selected) << "the selection";
  EXPECT_EQ(Was.Undo, Is.Undo);
  EXPECT_EQ(Was.Redo, Is.Redo);
  EXPECT_EQ(Was.ToolUndo, Is.ToolUndo);
  EXPECT_EQ(Was.ToolRedo, Is.ToolRedo);
}

struct TCorrection {
  const char* Name;
  QPushButton* TGlowmend::*Button;
  // A live slider moved before the click (Apply applies what it previews).
  TTrackBar* TGlowmend::*Moved = nullptr;
  // A tool bar button instead of Button.
  QToolButton* TGlowmend::*Tool = nullptr;
  // The dialog the click opens, answered from within it.
  void (*Answer)(QWidget* Dialog) = nullptr;
};
void PrintTo(const TCorrection& c, std::ostream* os) { *os << c.Name; }

// A fresh window, shown and at the picture's own size: the small picture then keeps the live preview,
// which works on what the view shows, quick.
void ShowWindow(std::unique_ptr<TGlowmend>& W) {
  W.reset();
  W = std::make_unique<TGlowmend>();
  W->resize(400, 300);
  W->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
  W->DuvarEzView1->SetZoom(100);
}

class CorrectionRefusedTest : public ::testing::TestWithParam<TCorrection> {
 protected:
  void SetUp() override { InstallPreviewsDialog(); }
  void TearDown() override {
    W.reset();
    QTest::qWait(1);  // released dialogs go
    IECreatePreviewsFormHook = nullptr;
    IECreateIPDialogParamsHook = nullptr;
    IEFreeIPDialogParamsHook = nullptr;
  }
  // A fresh window over the small picture, ready for the click: the picture's own history (a correction
  // before) and, for Apply, a slider moved.
  void Open() {
    ASSERT_NO_FATAL_FAILURE(ShowWindow(W));
    apptest::BringIntoView(W->btnRedPlus1y);
    QTest::mouseClick(W->btnRedPlus1y, Qt::LeftButton);
    if (GetParam().Moved) (W.get()->*GetParam().Moved)->setValue(40);
    apptest::BringIntoView(Button());
    Refusal.Around(Button());
    QCoreApplication::processEvents();
  }
  QAbstractButton* Button() {
    if (GetParam().Tool) return W.get()->*GetParam().Tool;
    return W.get()->*GetParam().Button;
  }
  // The click, the dialog it opens answered.
  void Act() {
    std::unique_ptr<TDialogAnswer> answer;
    if (GetParam().Answer) answer = std::make_unique<TDialogAnswer>(GetParam().Answer);
    // A hidden button is pressed as its caller presses it.
    if (Button()->isHidden())
      Button()->click();
    else
      QTest::mouseClick(Button(), Qt::LeftButton);
  }
  // Back from a correction made to the state To, through the program's own undo: the histories lose
  // what the correction added, the live controls stand as after Open.
  void Rewind(const TWindowState& To) {
    // A layer the command added is no step of the undo list (the portrait buttons work on a copy).
    if (W->DuvarEzView1->LayersCount() != int32_t(To.Layers.size())) return Open();
    TDuvarEzProc* p = W->DuvarEzView1->Proc();
    W->IEProcEX1->Preview_Lock();
    while (p->UndoCount() > To.Undo) p->UndoStep();
    W->IEProcEX1->Preview_Unlock();
    while (p->RedoCount() > To.Redo) p->ClearRedoAt(0);
    while (W->IEProcEX1->UndoCount() > To.ToolUndo) W->IEProcEX1->ClearUndoAt(0);
    while (W->IEProcEX1->RedoCount() > To.ToolRedo) W->IEProcEX1->ClearRedoAt(0);
    W->ResetLiveControls();
    if (GetParam().Moved) (W.get()->*GetParam().Moved)->setValue(40);
    W->DuvarEzView1->Update();
    W->RefreshLayerThumbnails();
    W->UpdateControls();
  }
  // The click with the K-th allocation of the correction refused (of the C allocator's, or of the pixel
  // allocators' only); whether one was.
  bool Click(int64_t K, bool Pixels) {
    Refusal.Arm(K, !Pixels, 1, Pixels);
    Act();
    Refusal.End();
    return Refusal.Refused();
  }
  // The correction refused at one allocation after another, each time with one message in the one form
  // and everything as it was, until it goes through; W x H the picture's size.
  void Sweep(bool Pixels, int W, int H);

  apptest::ProgramFolder Folder;
  TCommandRefusal Refusal;
  std::unique_ptr<TGlowmend> W;
};

void CorrectionRefusedTest::Sweep(bool Pixels, int Width, int Height) {
  ASSERT_NO_FATAL_FAILURE(apptest::WritePicture((Folder / "image.png").string(), Width, Height));
  // The correction made with memory enough.
  ASSERT_NO_FATAL_FAILURE(Open());
  const TWindowState start = StateOf(W.get());
  Act();
  const TWindowState corrected = StateOf(W.get());
  // The dialog's answer changes the picture.
  if (GetParam().Answer) {
    ASSERT_FALSE(SameLayers(start, corrected)) << "nothing was corrected";
  }
  // The C allocator's refusals reach every operator new (it goes through malloc), the pixel blocks and
  // the toolkit's images alike.
  ASSERT_NO_FATAL_FAILURE(Open());
  TWindowState before = StateOf(W.get());
  int64_t k = 1;
  for (; k < 100000; ++k) {
    apptest::Messages messages;
    const bool refused = Click(k, Pixels);
    const TWindowState after = StateOf(W.get());
    SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
    if (!refused || messages.Texts.empty()) {
      // Made in spite of the refusal (one the program can do without), or with none.
      EXPECT_TRUE(messages.Texts.empty());
      ASSERT_TRUE(SameLayers(after, corrected));
      if (!refused) break;
      Rewind(before);
      before = StateOf(W.get());
      ASSERT_TRUE(SameLayers(before, start)) << "not back at the start";
      continue;
    }
    ASSERT_EQ(messages.Texts.size(), 1u);
    // The one message, whatever was refused.
    const QString name = GetParam().Tool ? Button()->toolTip() : Button()->text();
    EXPECT_EQ(messages.Texts[0],
              "Not enough memory to apply " + name.simplified().toStdString() + "; the picture is unchanged.");
    ExpectSame(before, after);
    if (HasFailure()) break;
  }
  EXPECT_LT(k, 100000);
}

TEST_P(CorrectionRefusedTest, ARefusalLeavesEverythingAsItWasWithOneMessage) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "this build cannot count the allocations";
  Sweep(false, 12, 8);
}

// The pixel blocks refused alone, as a limit on the address space refuses them: the blocks the system
// allocator gives (the work planes of several corrections), which the C allocator's refusals do not reach.
TEST_P(CorrectionRefusedTest, APixelBlockRefusedLeavesEverythingAsItWasWithOneMessage) {
  Sweep(true, 160, 120);
}

INSTANTIATE_TEST_SUITE_P(
    Corrections, CorrectionRefusedTest,
    ::testing::Values(TCorrection{"Apply", &TGlowmend::btnApply1, &TGlowmend::TrackBar_Red},
                      TCorrection{"AutoLevels", &TGlowmend::btnSkinSpeedButton2},
                      TCorrection{"AutoColorHistogram", &TGlowmend::btnSkinSpeedButton1},
                      TCorrection{"AutoColor", &TGlowmend::BtnAutoColor},
                      TCorrection{"AutoSmartFlash", &TGlowmend::btnSkinSpeedButton8},
                      TCorrection{"ReduceHighlight", &TGlowmend::btnSkinSpeedButton9},
                      TCorrection{"GrayBalance", &TGlowmend::btnSkinSpeedButton14},
                      TCorrection{"AutoEnhance1", &TGlowmend::btnSkinSpeedButton10},
                      TCorrection{"AutoEnhance2", &TGlowmend::btnSkinSpeedButton12},
                      TCorrection{"AutoEnhance3", &TGlowmend::btnSkinSpeedButton11},
                      TCorrection{"AutoEnhance4", &TGlowmend::btnSkinSpeedButton13},
                      TCorrection{"AutoBrightness", &TGlowmend::btnSkinSpeedButton15},
                      TCorrection{"AutoContrast", &TGlowmend::btnSkinSpeedButton16},
                      TCorrection{"RedPlus", &TGlowmend::btnRedPlus1y},
                      TCorrection{"RedMin", &TGlowmend::btnRedMin1y},
                      TCorrection{"YellowPlus", &TGlowmend::btnYellowPlus1y},
                      TCorrection{"YellowMin", &TGlowmend::btnYellowMin1y},
                      TCorrection{"MagentaPlus", &TGlowmend::btnMagantaPlus1y},
                      TCorrection{"MagentaMin", &TGlowmend::btnMagantaMiny},
                      TCorrection{"WhitePlus", &TGlowmend::btnWhitPlus1y},
                      TCorrection{"BlackPlus", &TGlowmend::btnBlackPlus1y},
                      TCorrection{"ClearImage1", &TGlowmend::btnSkinSpeedButton17},
                      TCorrection{"ClearImage2", &TGlowmend::btnSkinSpeedButton22},
                      TCorrection{"ClearImage3", &TGlowmend::btnSkinSpeedButton18},
                      TCorrection{"AutoCorrection", &TGlowmend::SpeedButton5},
                      TCorrection{"AutoLightingAndColor", &TGlowmend::btnAutoLevelBatch},
                      TCorrection{"AutoLighting", &TGlowmend::btnAutoContrastBatch}),
    [](const auto& info) { return std::string(info.param.Name); });

// The dialogs that change the picture, answered as the user answers them: a setting changed, which the
// dialog previews, then OK, which applies it.
void AnswerCurves(QWidget* Dialog) {
  auto* d = dynamic_cast<TFormCurvesCorrection*>(Dialog);
  if (!d) return;
  // A point above the diagonal lifts the middle tones.
  const QPoint p(8 + 100, 263 - 160);
  QTest::mousePress(d->imgCurve, Qt::LeftButton, {}, p);
  QTest::mouseRelease(d->imgCurve, Qt::LeftButton, {}, p);
  QTest::mouseClick(d->Ok1, Qt::LeftButton);
}

void AnswerLevels(QWidget* Dialog) {
  auto* d = dynamic_cast<TfrmGimpLevelsToolDialog*>(Dialog);
  if (!d) return;
  d->edtLevelsLowInput->setText("40");
  QTest::mouseClick(d->btbtnOK, Qt::LeftButton);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, CorrectionRefusedTest,
    ::testing::Values(TCorrection{"Curves", &TGlowmend::btnCurve, nullptr, nullptr, AnswerCurves},
                      TCorrection{"Levels", &TGlowmend::btnLevels, nullptr, nullptr, AnswerLevels},
                      TCorrection{"AllCorrection", nullptr, nullptr, &TGlowmend::btn2, AnswerPreviews},
                      TCorrection{"Effect", nullptr, nullptr, &TGlowmend::btn3, AnswerPreviews},
                      // The hidden portrait buttons: a colour selection of their own, then the previews.
                      TCorrection{"PortraitFront", &TGlowmend::btnSkinSpeedButton7, nullptr, nullptr, AnswerPreviews},
                      TCorrection{"PortraitBack", &TGlowmend::btnSkinSpeedButton19, nullptr, nullptr, AnswerPreviews}),
    [](const auto& info) { return std::string(info.param.Name); });

// Undo and Redo refused memory at one allocation after another, from each place the window has them: the
// picture, the view and both lists of both processing objects stay as they were, with one message; a step
// taken in spite of a refusal (it failed only after the picture changed) says nothing and shows what a step
// with memory enough shows; at the first allocation not refused the step is taken. Run: the refusals in a
// row from the K-th allocation on.
void SweepSteps(int64_t Run) {
  using ::testing::Test;
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "this build cannot count the allocations";
  apptest::ProgramFolder folder;
  ASSERT_NO_FATAL_FAILURE(apptest::WritePicture((folder / "image.png").string(), 12, 8));
  std::unique_ptr<TGlowmend> w;
  ASSERT_NO_FATAL_FAILURE(ShowWindow(w));
  TDuvarEzProc* p = w->DuvarEzView1->Proc();
  TDuvarEzProc* tool = w->IEProcEX1.get();
  // Corrections enough for every undo below, and one undo, so that both lists hold entries.
  apptest::BringIntoView(w->btnRedPlus1y);
  for (int i = 0; i < 4; ++i) QTest::mouseClick(w->btnRedPlus1y, Qt::LeftButton);
  apptest::BringIntoView(w->btnSkinSpeedButton4);
  QTest::mouseClick(w->btnSkinSpeedButton4, Qt::LeftButton);
  ASSERT_GE(p->UndoCount(), 1);
  ASSERT_GE(p->RedoCount(), 1);
  auto action = [&](const char* Text) -> QAction* {
    for (QAction* a : w->MainMenu1->findChildren<QAction*>())
      if (a->text() == QLatin1String(Text)) return a;
    return nullptr;
  };
  QAction *undo = action("Undo"), *redo = action("Redo");
  ASSERT_TRUE(undo && redo);
  TCommandRefusal refusal;
  struct TStep {
    const char* Name;
    TDuvarEzProc* Proc;
    bool IsUndo;
    std::function<void()> Run;
  };
  const std::vector<TStep> steps = {
      {"Undo button", p, true, [&] { QTest::mouseClick(w->btnSkinSpeedButton4, Qt::LeftButton); }},
      {"Undo menu", p, true, [&] { undo->trigger(); }},
      {"Redo menu", p, false, [&] { redo->trigger(); }},
      // The live chain's own history, of the picture after each change.
      {"live chain Undo", tool, true, [&] { w->cmdUndo->click(); }},
      {"live chain Redo", tool, false, [&] { w->cmdRedo->click(); }},
  };
  auto back = [&](const TStep& Step) {
    Step.IsUndo ? Step.Proc->RedoStep() : Step.Proc->UndoStep();
    w->DuvarEzView1->Update();
    w->RefreshLayerThumbnails();
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    // The step with memory enough, and back. A step of the view that changes nothing (an entry of the
    // picture as it stands) is passed over.
    TWindowState before, taken;
    for (int tries = 0;; ++tries) {
      ASSERT_TRUE(step.IsUndo ? step.Proc->CanUndo() : step.Proc->CanRedo());
      before = StateOf(w.get());
      step.Run();
      taken = StateOf(w.get());
      if (step.Proc != p || !SameLayers(before, taken)) break;
      ASSERT_LT(tries, 2) << "the step changes nothing here";
    }
    back(step);
    before = StateOf(w.get());
    int64_t k = 1;
    for (; k < 100000; ++k) {
      apptest::Messages messages;
      refusal.Arm(k, true, Run);
      refusal.Begin();
      step.Run();
      refusal.End();
      TWindowState after = StateOf(w.get());
      SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
      if (!refusal.Refused() || messages.Texts.empty()) {
        EXPECT_TRUE(messages.Texts.empty()) << messages.Texts.front();
        // What memory still refused to show is shown again a while later.
        for (int i = 0; i < 100 && !(after.Shown == taken.Shown && after.Thumbnails == taken.Thumbnails); ++i) {
          QTest::qWait(20);
          after = StateOf(w.get());
        }
        // Taken, and shown whole: the picture, the view, the thumbnails, the lists.
        EXPECT_TRUE(SameLayers(after, taken)) << "neither taken nor said";
        EXPECT_TRUE(after.Shown == taken.Shown) << "the view does not show the step";
        EXPECT_TRUE(after.Thumbnails == taken.Thumbnails) << "the thumbnails do not show the step";
        EXPECT_EQ(after.Undo - before.Undo, taken.Undo - before.Undo);
        EXPECT_EQ(after.Redo - before.Redo, taken.Redo - before.Redo);
        // Memory short again where it is taken afresh: the live chain goes on without that state.
        if (Run == 1) {
          EXPECT_EQ(after.ToolUndo - before.ToolUndo, taken.ToolUndo - before.ToolUndo) << "the live chain's snapshot";
          EXPECT_EQ(after.ToolRedo - before.ToolRedo, taken.ToolRedo - before.ToolRedo);
        }
        if (Test::HasFailure() || !refusal.Refused()) break;
        back(step);
        before = StateOf(w.get());
        continue;
      }
      ASSERT_EQ(messages.Texts.size(), 1u);
      const std::string word = step.IsUndo ? "undo" : "redo";
      EXPECT_EQ(messages.Texts[0], "Not enough memory to " + word + "; the picture is unchanged.");
      ExpectSame(before, after);
      if (Test::HasFailure()) return;
    }
    EXPECT_LT(k, 100000);
    EXPECT_GT(k, 1);
    if (Test::HasFailure()) return;
  }
}

TEST(StepRefusedTest, ARefusedUndoOrRedoLeavesThePictureAndBothListsAsTheyWere) { SweepSteps(1); }

// Memory that stays short: every allocation from the refused one to the end of the click is refused too.
// The step's message is still its own (never a refusal of its making), and a step taken still shows.
TEST(StepRefusedTest, AShortageThatLastsStillSaysItsOneMessageOrShowsTheStep) { SweepSteps(kRefusedToTheEnd); }

// A live slider moved while memory runs short at one allocation after another: the picture is never
// changed, at most one message is said, and once memory is there again the view shows the slider's preview
// as a move with memory enough shows it (nothing cut short is kept for the next preview).
TEST(SliderRefusedTest, ARefusedPreviewKeepsThePictureAndTheNextPreviewIsWhole) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "this build cannot count the allocations";
  apptest::ProgramFolder folder;
  ASSERT_NO_FATAL_FAILURE(apptest::WritePicture((folder / "image.png").string(), 12, 8));
  std::unique_ptr<TGlowmend> w;
  ASSERT_NO_FATAL_FAILURE(ShowWindow(w));
  // Every slider drives the same chain, run whole at each move.
  for (TTrackBar* TGlowmend::*bar : {&TGlowmend::TrackBar_Red}) {
    TTrackBar* b = w.get()->*bar;
    SCOPED_TRACE(b->objectName().toStdString());
    apptest::BringIntoView(b);
    const int rest = b->value();
    // The move with memory enough.
    b->setValue(40);
    const TWindowState moved = StateOf(w.get());
    b->setValue(rest);
    const TWindowState start = StateOf(w.get());
    TCommandRefusal refusal;
    int64_t k = 1;
    for (; k < 100000; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
      apptest::Messages messages;
      refusal.Arm(k, true);
      // As a drag moves it: from the event loop.
      QMetaObject::invokeMethod(
          w.get(),
          [&] {
            refusal.Begin();
            b->setValue(40);
          },
          Qt::QueuedConnection);
      QCoreApplication::processEvents();
      refusal.End();
      EXPECT_LE(messages.Texts.size(), 1u);
      const TWindowState after = StateOf(w.get());
      EXPECT_TRUE(SameLayers(start, after)) << "the picture changed";
      // Memory is there again: the slider is moved once more (back and on), as the user would.
      b->setValue(rest);
      b->setValue(40);
      const TWindowState again = StateOf(w.get());
      EXPECT_TRUE(again.Shown == moved.Shown) << "the preview once memory is back";
      EXPECT_TRUE(SameLayers(start, again));
      b->setValue(rest);
      if (HasFailure() || !refusal.Refused()) break;
    }
    EXPECT_LT(k, 100000);
    EXPECT_GT(k, 1);
    if (HasFailure()) return;
  }
}

// Undo pressed while a live slider's preview shows, memory refused at one allocation after another: a step
// refused keeps the picture, both lists and the preview as they were, with one message; one taken shows
// what the same press with memory enough shows.
TEST(StepRefusedTest, ARefusedUndoKeepsTheLivePreviewShown) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "this build cannot count the allocations";
  apptest::ProgramFolder folder;
  ASSERT_NO_FATAL_FAILURE(apptest::WritePicture((folder / "image.png").string(), 12, 8));
  std::unique_ptr<TGlowmend> w;
  ASSERT_NO_FATAL_FAILURE(ShowWindow(w));
  TDuvarEzProc* p = w->DuvarEzView1->Proc();
  apptest::BringIntoView(w->btnRedPlus1y);
  for (int i = 0; i < 2; ++i) QTest::mouseClick(w->btnRedPlus1y, Qt::LeftButton);
  apptest::BringIntoView(w->TrackBar_Red);
  w->TrackBar_Red->setValue(40);
  apptest::BringIntoView(w->btnSkinSpeedButton4);
  TWindowState before = StateOf(w.get());
  QTest::mouseClick(w->btnSkinSpeedButton4, Qt::LeftButton);
  const TWindowState taken = StateOf(w.get());
  ASSERT_FALSE(SameLayers(before, taken));
  auto back = [&] {
    w->IEProcEX1->Preview_Lock();
    p->RedoStep();
    w->IEProcEX1->Preview_Unlock();
    w->DuvarEzView1->Update();
    w->RefreshLayerThumbnails();
    w->UpdateControls();
  };
  back();
  before = StateOf(w.get());
  TCommandRefusal refusal;
  int64_t k = 1;
  for (; k < 100000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
    apptest::Messages messages;
    refusal.Arm(k, true);
    refusal.Begin();
    QTest::mouseClick(w->btnSkinSpeedButton4, Qt::LeftButton);
    refusal.End();
    const TWindowState after = StateOf(w.get());
    if (!refusal.Refused() || messages.Texts.empty()) {
      EXPECT_TRUE(messages.Texts.empty());
      EXPECT_TRUE(SameLayers(after, taken)) << "neither taken nor said";
      EXPECT_TRUE(after.Shown == taken.Shown) << "the view does not show the step with its preview";
      EXPECT_EQ(after.Undo, taken.Undo);
      EXPECT_EQ(after.Redo, taken.Redo);
      if (HasFailure() || !refusal.Refused()) break;
      back();
      before = StateOf(w.get());
      continue;
    }
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "Not enough memory to undo; the picture is unchanged.");
    ExpectSame(before, after);
    if (HasFailure()) return;
  }
  EXPECT_LT(k, 100000);
  EXPECT_GT(k, 1);
}

}  // namespace
