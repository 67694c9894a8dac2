// Snipford's cutting window driven in-process with Qt Test on the offscreen platform: the hand-over
// picture is a photograph composited onto a noisy green background.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "apps/snipford/autocutting.h"
#include "apps/snipford/magicwandsettings.h"
#include "apps/snipford/startup.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iecolorspace.h"
#include "imaging_ui/iehistogrambox.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/ExPanel.h"
#include "apps/app_test_util.h"
#include "platform/ui/ControlPeer.h"
#include "dialog_test_util.h"
#include "apps/thread_refusal.h"
#include "apps/refusal_util.h"
#include "imaging/proc/frame/ienoautoundo.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kMargin = 40;

// The window with its own program folder; the cases that need no photograph in particular hand over a
// picture made here.
class SnipfordWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Program = std::make_unique<apptest::ProgramFolder>();
    Folder = Program->Path();
    CollectMessages(Messages);
  }
  void TearDown() override {
    Form.reset();
    MessageBoxHook = nullptr;
    Program.reset();
  }

  // coffee.png (or, with FromPhoto false, a picture made here) in the middle of a noisy green field (fixed
  // seed), written as the hand-over picture.
  void WriteHandOver(bool FromPhoto = true) {
    TIEBitmap photo;
    if (FromPhoto) {
      TDuvarEzIO io(&photo);
      ASSERT_TRUE(io.LoadFromFile(std::string(IE_PHOTOS_DIR) + "/coffee.png"));
      photo.ConvertToPixelFormat(ie24RGB);
    } else {
      apptest::MakePicture(photo, 400, 300);
    }
    PhotoW = photo.Width();
    PhotoH = photo.Height();
    TIEBitmap all;
    all.Allocate(PhotoW + 2 * kMargin, PhotoH + 2 * kMargin, ie24RGB);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> n(-12, 12);
    for (int32_t y = 0; y < all.Height(); ++y)
      for (int32_t x = 0; x < all.Width(); ++x)
        all.SetPixels_ie24RGB(x, y, TRGB{uint8_t(20 + n(rng)), uint8_t(190 + n(rng)), uint8_t(30 + n(rng))});
    for (int32_t y = 0; y < PhotoH; ++y)
      for (int32_t x = 0; x < PhotoW; ++x) all.SetPixels_ie24RGB(x + kMargin, y + kMargin, photo.GetPixels(x, y));
    TDuvarEzIO out(&all);
    ASSERT_TRUE(out.SaveToFile((Folder / "image.png").string()));
    Original = std::make_unique<TIEBitmap>();
    Original->Assign(&all);
  }
  void Create() {
    Form = std::make_unique<TfrmAutoCutting>();
    Form->resize(1000, 760);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    QTest::qWait(20);
  }
  TDuvarEzView* View() { return Form->DuvarEzView1.get(); }
  TIEBitmap* Layer0() { return View()->Layers(0)->Bitmap(); }
  QWidget* ViewWidget() { return IEControlWidget(View()); }
  QPoint At(int32_t x, int32_t y) { return QPoint(View()->XBmp2Scr(x), View()->YBmp2Scr(y)); }
  uint8_t Alpha(int32_t x, int32_t y) { return Layer0()->HasAlphaChannel() ? Layer0()->GetAlpha(x, y) : 255; }
  bool WaitFor(const std::function<bool()>& Pred, int Ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QTest::qWait(5);
    }
    return true;
  }
  bool WaitStrokeEnd() {
    return WaitFor([this] { return !Form->PEM1->IsRunning() && !Form->PEM1->Engine()->IsRunningNow(); });
  }
  void Drag(int32_t y, int32_t x1, int32_t x2) {
    QTest::mousePress(ViewWidget(), Qt::LeftButton, {}, At(x1, y));
    ASSERT_TRUE(WaitFor([this] { return Form->PEM1->IsRunning(); }));
    QTest::qWait(80);
    const int32_t step = x2 > x1 ? 3 : -3;
    for (int32_t x = x1; (step > 0 ? x <= x2 : x >= x2); x += step) {
      QTest::mouseMove(ViewWidget(), At(x, y));
      QTest::qWait(4);
    }
    QTest::qWait(80);
    QTest::mouseRelease(ViewWidget(), Qt::LeftButton, {}, At(x2, y));
    ASSERT_TRUE(WaitStrokeEnd());
    View()->Update();
  }
  // A mouse event handed to the view at once, without running the event loop (the paint thread waits for
  // it in between).
  void Mouse(QEvent::Type Type, int32_t x, int32_t y) {
    const Qt::MouseButtons held = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const QPointF p(At(x, y));
    QMouseEvent e(Type, p, ViewWidget()->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(ViewWidget(), &e);
  }
  // A move with no button down, handed to the view at once.
  void Hover(int32_t x, int32_t y) {
    const QPointF p(At(x, y));
    QMouseEvent e(QEvent::MouseMove, p, ViewWidget()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(ViewWidget(), &e);
  }
  void Shot(const std::string& Name) { Form->grab().save(QString::fromStdString(ScreenshotFolder() + Name)); }
  // Removes the background the way a user does: "Auto Cutting Mode", a click on the green.
  void CutBackground() {
    Form->rgModes->SetItemIndex(0);
    QTest::mouseClick(ViewWidget(), Qt::LeftButton, {}, At(5, 5));
    ASSERT_TRUE(WaitFor([this] { return !Form->tmrUpdateChromaKey->Enabled(); }));
    QTest::qWait(10);
  }

  std::unique_ptr<apptest::ProgramFolder> Program;
  fs::path Folder;
  std::vector<std::string> Messages;
  std::unique_ptr<TIEBitmap> Original;
  int32_t PhotoW = 0, PhotoH = 0;
  std::unique_ptr<TfrmAutoCutting> Form;
};

// Most cases work on the hand-over picture made from a test photograph.
class SnipfordTest : public SnipfordWindowTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(IE_PHOTOS_DIR) + "/coffee.png")) GTEST_SKIP() << "no test photographs";
    SnipfordWindowTest::SetUp();
  }
};

// The window tests' dialog watch: a modal dialog no step expected is closed and fails the test.
TEST(DialogWatchTest, AnUnexpectedModalDialogIsClosedAndFailsTheTestInsteadOfWaiting) {
  EXPECT_NONFATAL_FAILURE(
      {
        QMessageBox box(QMessageBox::Question, "Replace?", "The file already exists.", QMessageBox::Yes | QMessageBox::No);
        box.exec();
      },
      "The file already exists.");
  // An expected one is answered and nothing fails.
  dialogtest::ExpectDialog<QMessageBox>({{}, "Replace?", {}}, [](QMessageBox* m) { m->button(QMessageBox::Yes)->click(); });
  QMessageBox box(QMessageBox::Question, "Replace?", "The file already exists.", QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.exec(), QMessageBox::Yes);
}

TEST(SnipfordBrush, TheStepFollowsTheRadius) {
  struct C {
    uint32_t r, step;
  };
  for (const C c : {C{50, 9}, C{100, 19}, C{200, 39}, C{400, 85}, C{0, 1}, C{1, 1}})
    EXPECT_EQ(BrushStep(c.r), c.step) << "radius " << c.r;
}

TEST(SnipfordWandDialog, StartsAt15UncheckedAndKeepsSliderAndUpDownTogether) {
  TfrmMagicWandSettings d;
  EXPECT_EQ(d.windowTitle(), "Magic Wand Settings");
  EXPECT_EQ(d.udTolerance->value(), 15);
  EXPECT_EQ(d.txtTolerance->text(), "15");
  EXPECT_FALSE(d.chkContegious->isChecked());
  EXPECT_EQ(d.chkContegious->text(), "&Contiguous");
  d.tbTolerance->setValue(200);
  EXPECT_EQ(d.udTolerance->value(), 200);
  EXPECT_EQ(d.txtTolerance->text(), "200");
  d.udTolerance->setValue(40);
  EXPECT_EQ(d.tbTolerance->value(), 40);
}

TEST(SnipfordWandDialog, OkWritesToleranceAndContiguousBackAndCancelKeepsThem) {
  int32_t tol = 15;
  bool contiguous = false;
  WhenDialogShown<TfrmMagicWandSettings>([](TfrmMagicWandSettings* d) {
    EXPECT_EQ(d->tbTolerance->value(), 15);
    EXPECT_FALSE(d->chkContegious->isChecked());
    QTest::mouseClick(d->OKBtn, Qt::LeftButton);
  });
  EXPECT_TRUE(TfrmMagicWandSettings::Execute(nullptr, tol, contiguous));
  EXPECT_EQ(tol, 15);
  EXPECT_FALSE(contiguous);

  WhenDialogShown<TfrmMagicWandSettings>([](TfrmMagicWandSettings* d) {
    d->tbTolerance->setValue(200);
    d->chkContegious->setChecked(true);
    QTest::mouseClick(d->OKBtn, Qt::LeftButton);
  });
  EXPECT_TRUE(TfrmMagicWandSettings::Execute(nullptr, tol, contiguous));
  EXPECT_EQ(tol, 200);
  EXPECT_TRUE(contiguous);

  WhenDialogShown<TfrmMagicWandSettings>([](TfrmMagicWandSettings* d) {
    EXPECT_EQ(d->udTolerance->value(), 200);
    EXPECT_TRUE(d->chkContegious->isChecked());
    d->tbTolerance->setValue(3);
    d->chkContegious->setChecked(false);
    QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
  });
  EXPECT_FALSE(TfrmMagicWandSettings::Execute(nullptr, tol, contiguous));
  EXPECT_EQ(tol, 200);
  EXPECT_TRUE(contiguous);
}

TEST_F(SnipfordTest, AStartWithoutTheHandOverPictureHidesTheView) {
  Create();
  EXPECT_TRUE(Form->ImageFileName.empty());
  EXPECT_FALSE(Form->ViewHost->isVisible());
  Shot("snipford-empty.png");
}

TEST_F(SnipfordTest, TheHandOverPictureIsLoadedAndTheControlsReset) {
  WriteHandOver();
  Create();
  EXPECT_EQ(Form->ImageFileName, (Folder / "image.png").string());
  EXPECT_TRUE(Form->ViewHost->isVisible());
  EXPECT_EQ(Layer0()->Width(), PhotoW + 2 * kMargin);
  EXPECT_EQ(Form->updEdgeFeather->value(), 2);
  EXPECT_EQ(Form->edtEdgeFeather->text(), "2");
  EXPECT_EQ(Form->trkTolerance->value(), 1);
  EXPECT_FALSE(Form->fPeModePaint);
  EXPECT_EQ(Form->lblTolerance->text(), "Tolerance:");
  EXPECT_EQ(Form->PEM1->Params_Paint()->Mode(), pemHistory);
  EXPECT_EQ(Form->PEM1->Params_History()->HistoryBitmap(), Form->fpeHistoryBMP.get());
}

TEST_F(SnipfordTest, AClickOnTheGreenRemovesTheBackgroundAfterTheTick) {
  WriteHandOver();
  Create();
  CutBackground();
  const TRGB picked = Form->KeyColor();
  const TRGB src = Original->GetPixels(5, 5);
  EXPECT_EQ(picked.r, src.r);
  EXPECT_EQ(picked.g, src.g);
  EXPECT_EQ(Form->trkTolerance->value(), 210);
  EXPECT_EQ(Form->lblTolerance->text(), "Tolerance (210)");
  ASSERT_TRUE(Layer0()->HasAlphaChannel());
  for (const auto& p : {std::pair{2, 2}, std::pair{20, 300}, std::pair{PhotoW + kMargin + 20, 60}})
    EXPECT_EQ(Alpha(p.first, p.second), 0) << p.first << "," << p.second;
  // The subject's inside stays.
  EXPECT_EQ(Alpha(kMargin + PhotoW / 2, kMargin + PhotoH / 2), 255);
  Shot("snipford-cut.png");
}

TEST_F(SnipfordTest, EraseAndRestoreStrokesChangeAlphaAlongTheirPath) {
  WriteHandOver();
  Create();
  CutBackground();
  Form->tbRadius->setValue(6);
  // Erase across the subject.
  Form->TBPaintUndo->click();
  EXPECT_EQ(Form->PEM1->Params_Paint()->Mode(), pemEraseLayer);
  const int32_t y = kMargin + PhotoH / 2;
  Drag(y, kMargin + 100, kMargin + 300);
  for (int32_t x = kMargin + 110; x <= kMargin + 280; x += 30) EXPECT_EQ(Alpha(x, y), 0) << "x = " << x;
  EXPECT_EQ(Alpha(kMargin + 200, y - 40), 255);
  Shot("snipford-erased.png");
  // Restore across the removed background: pixels and alpha as loaded.
  Form->TBPaint->click();
  EXPECT_EQ(Form->PEM1->Params_Paint()->Mode(), pemHistory);
  Drag(20, 60, 260);
  for (int32_t x = 70; x <= 240; x += 30) {
    EXPECT_EQ(Alpha(x, 20), 255) << "x = " << x;
    const TRGB a = Layer0()->GetPixels(x, 20), b = Original->GetPixels(x, 20);
    EXPECT_EQ(a.g, b.g) << "x = " << x;
  }
  EXPECT_EQ(Alpha(150, 36), 0);  // beyond the brush: still removed
  Shot("snipford-restored.png");
  // Each stroke took one snapshot: Undo brings the erase back.
  Form->btnUndoClick();
  EXPECT_EQ(Alpha(100, 20), 0);
}

// A press that comes while the paint thread still finishes the last stroke ends that stroke first, so the
// new stroke's undo snapshot holds all of the last one and Undo takes back the new stroke only; the last
// stroke never reaches towards the new press.
TEST_F(SnipfordTest, UndoAfterAQuickSecondStrokeTakesBackThatStrokeOnly) {
  WriteHandOver();
  Create();
  CutBackground();
  Form->TBPaintUndo->click();     // the erase brush: alpha 0 along the path
  Form->rgModes->SetItemIndex(2);  // "Eraser Mode": the engine ends a stroke itself after the release
  Form->tbRadius->setValue(5);
  const int32_t w = Layer0()->Width();
  constexpr int32_t kReach = 5 + 6;  // the radius and the rounding of screen to picture positions
  // Both strokes cross the photograph, which the cut left opaque.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int32_t y1 = kMargin + 20 + 90 * round, y2 = y1 + 45;
    const int32_t x1 = kMargin + 20, x1End = kMargin + 220, x2 = kMargin + PhotoW - 40, x2End = x2 - 80;
    ASSERT_EQ(Alpha(x1, y1), 255);
    ASSERT_EQ(Alpha(x2, y2), 255);
    TIEBitmap before;
    before.Assign(Layer0());
    Mouse(QEvent::MouseButtonPress, x1, y1);
    ASSERT_TRUE(WaitFor([this] { return Form->PEM1->IsRunning(); }));
    for (int32_t x = x1 + 8; x < x1End; x += 8) {
      Mouse(QEvent::MouseMove, x, y1);
      QTest::qWait(3);
    }
    Mouse(QEvent::MouseMove, x1End, y1);
    Mouse(QEvent::MouseButtonRelease, x1End, y1);
    Mouse(QEvent::MouseButtonPress, x2, y2);  // at once: the first stroke is still being painted
    for (int32_t x = x2; x >= x2End; x -= 6) {
      Mouse(QEvent::MouseMove, x, y2);
      QTest::qWait(3);
    }
    QTest::qWait(30);
    Mouse(QEvent::MouseButtonRelease, x2End, y2);
    ASSERT_TRUE(WaitStrokeEnd());
    ASSERT_EQ(Alpha(x2, y2), 0);
    TIEBitmap second;
    second.Assign(Layer0());
    // The strokes changed the pixels along their own paths only: nothing between the end of the first and
    // the start of the second.
    auto onStroke = [&](int32_t x, int32_t y) {
      return (std::abs(y - y1) <= kReach && x >= x1 - kReach && x <= x1End + kReach) ||
             (std::abs(y - y2) <= kReach && x >= x2End - kReach && x <= x2 + kReach);
    };
    int32_t stray = 0, strayX = -1, strayY = -1;
    for (int32_t y = 0; y < Layer0()->Height(); ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t was = before.HasAlphaChannel() ? before.GetAlpha(x, y) : 255;
        if (was == Alpha(x, y) || onStroke(x, y)) continue;
        if (stray++ == 0) strayX = x, strayY = y;
      }
    EXPECT_EQ(stray, 0) << "first at " << strayX << "," << strayY;
    Form->btnUndoClick();
    // Undo changed pixels near the second stroke's path only.
    int32_t outside = 0, firstX = -1, firstY = -1;
    for (int32_t y = 0; y < Layer0()->Height(); ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t before = second.HasAlphaChannel() ? second.GetAlpha(x, y) : 255;
        if (before == Alpha(x, y)) continue;
        if (std::abs(y - y2) <= kReach && x >= x2End - kReach && x <= x2 + kReach) continue;
        if (outside++ == 0) firstX = x, firstY = y;
      }
    EXPECT_EQ(outside, 0) << "first at " << firstX << "," << firstY;
    EXPECT_EQ(Alpha(x1, y1), 0);
  }
  Shot("snipford-two-quick-strokes.png");
}

TEST_F(SnipfordTest, AStrokeTakesRadiusOpacityAndStepFromTheSliders) {
  WriteHandOver();
  Create();
  Form->TBPaint->click();
  Form->tbRadius->setValue(50);
  Form->tbOpacity->setValue(0);
  QTest::mousePress(ViewWidget(), Qt::LeftButton, {}, At(100, 100));
  EXPECT_EQ(Form->PEM1->Params_Paint()->Radius(), 50u);
  EXPECT_EQ(Form->PEM1->Params_Paint()->Transparence(), 255);
  EXPECT_EQ(Form->PEM1->Params_Paint()->Step, 9u);
  EXPECT_EQ(Form->PEM1->Params_Color()->Color(), clWhite);
  QTest::mouseRelease(ViewWidget(), Qt::LeftButton, {}, At(100, 100));
  EXPECT_TRUE(WaitStrokeEnd());
}

TEST_F(SnipfordTest, AClickAtTheRightEdgeCoordinatePicksNoColour) {
  WriteHandOver();
  Create();
  Form->rgModes->SetItemIndex(0);
  const TRGB key{1, 2, 3};
  Form->SetKeyColor(key);
  const int32_t w = Layer0()->Width();
  int32_t sx = INT32_MIN;
  for (int32_t x = -2000; x < 6000 && sx == INT32_MIN; ++x)
    if (View()->Layers(0)->ConvXScr2Bmp(x) == w) sx = x;
  ASSERT_NE(sx, INT32_MIN);
  // The press as the view reports it (the point may lie beyond the control).
  Form->DuvarEzView1MouseDown(View(), mbLeft, TShiftState(), sx, At(0, 10).y());
  EXPECT_EQ(Form->KeyColor().r, key.r);
  EXPECT_EQ(Form->KeyColor().g, key.g);
  EXPECT_EQ(Form->KeyColor().b, key.b);
  EXPECT_FALSE(Form->tmrUpdateChromaKey->Enabled());
}

TEST_F(SnipfordTest, QuickToleranceMovesGiveOneApplicationAfterTheLast) {
  WriteHandOver();
  Create();
  Form->rgModes->SetItemIndex(0);
  Form->SetKeyColor(Original->GetPixels(5, 5));
  for (int v : {100, 150, 200, 250, 300}) Form->trkTolerance->setValue(v);
  EXPECT_TRUE(Form->tmrUpdateChromaKey->Enabled());
  EXPECT_FALSE(Layer0()->HasAlphaChannel() && Alpha(2, 2) == 0);  // nothing applied yet
  EXPECT_EQ(Form->fToleranceLastPosition, 300);
  ASSERT_TRUE(WaitFor([this] { return !Form->tmrUpdateChromaKey->Enabled(); }));
  EXPECT_EQ(Alpha(2, 2), 0);
  // The same position again schedules nothing.
  Form->trkToleranceChange();
  EXPECT_FALSE(Form->tmrUpdateChromaKey->Enabled());
}

TEST_F(SnipfordTest, APendingApplicationWaitsForAutoCuttingMode) {
  WriteHandOver();
  Create();
  Form->rgModes->SetItemIndex(1);
  QTest::mouseClick(ViewWidget(), Qt::LeftButton, {}, At(5, 5));
  EXPECT_EQ(Form->trkTolerance->value(), 210);
  QTest::qWait(60);
  EXPECT_TRUE(Form->tmrUpdateChromaKey->Enabled());
  EXPECT_FALSE(Layer0()->HasAlphaChannel() && Alpha(2, 2) == 0);
  Form->rgModes->SetItemIndex(0);
  ASSERT_TRUE(WaitFor([this] { return !Form->tmrUpdateChromaKey->Enabled(); }));
  EXPECT_EQ(Alpha(2, 2), 0);
}

TEST_F(SnipfordTest, UndoThenRedoReturnsToTheSameImage) {
  WriteHandOver();
  Create();
  CutBackground();
  Form->SaveUndo();
  TDuvarEzProc* p = View()->Proc();
  const int32_t undo = p->UndoCount(), redo = p->RedoCount();
  Form->btnUndoClick();
  Form->btnRedoClick();
  EXPECT_EQ(p->UndoCount(), undo);
  EXPECT_EQ(p->RedoCount(), redo);
  EXPECT_EQ(Alpha(2, 2), 0);
}

// An undo or redo whose saved picture cannot be read says so and leaves no entry for the present picture
// behind: there is nothing to go back to.
TEST_F(SnipfordTest, AnUndoOrRedoThatFailsLeavesNoEntryForThePresentPicture) {
  WriteHandOver();
  Create();
  TDuvarEzProc* p = View()->Proc();
  Form->SaveUndo();
  const int32_t undo = p->UndoCount(), redo = p->RedoCount();
  ASSERT_GE(undo, 1);
  dynamic_cast<TIEBitmap*>(p->UndoList()->UndoObjects(undo - 1))->FreeImage(true);
  Messages.clear();
  Form->btnUndoClick();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Could not undo: ", 0), 0u) << Messages[0];
  EXPECT_EQ(p->UndoCount(), undo - 1);
  EXPECT_EQ(p->RedoCount(), redo);
  EXPECT_EQ(Layer0()->Width(), PhotoW + 2 * kMargin);

  Form->SaveUndo();
  Form->btnUndoClick();
  const int32_t undoNow = p->UndoCount(), redoNow = p->RedoCount();
  ASSERT_GE(redoNow, 1);
  dynamic_cast<TIEBitmap*>(p->RedoList()->UndoObjects(redoNow - 1))->FreeImage(true);
  Messages.clear();
  Form->btnRedoClick();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Could not redo: ", 0), 0u) << Messages[0];
  EXPECT_EQ(p->UndoCount(), undoNow);
  EXPECT_EQ(p->RedoCount(), redoNow - 1);
}

// Colours and alpha (255 without an alpha channel) of A and B are the same everywhere.
bool SamePixels(TIEBitmap* A, TIEBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height()) return false;
  for (int32_t y = 0; y < A->Height(); ++y)
    for (int32_t x = 0; x < A->Width(); ++x) {
      const TRGB a = A->GetPixels(x, y), b = B->GetPixels(x, y);
      const int aa = A->HasAlphaChannel() ? A->GetAlpha(x, y) : 255, ba = B->HasAlphaChannel() ? B->GetAlpha(x, y) : 255;
      if (a.r != b.r || a.g != b.g || a.b != b.b || aa != ba) return false;
    }
  return true;
}

// Undo and Redo, from their buttons and from the menu (and so its shortcuts), refused memory at one
// allocation after another: the picture, the view and both lists stay as they were, with one message; a
// step taken in spite of a refusal says nothing and shows what a step with memory enough shows; at the
// first allocation not refused the step is taken. So too where memory stays short (every allocation from
// the refused one to the end of the click refused as well): the message is still the step's own.
TEST_F(SnipfordWindowTest, ARefusedUndoOrRedoLeavesThePictureAndBothListsAsTheyWere) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "this build cannot count the allocations";
  WriteHandOver(false);
  Create();
  TDuvarEzProc* p = View()->Proc();
  // Two changes, each with its snapshot.
  for (int i = 0; i < 2; ++i) {
    Form->SaveUndo();
    TIENoAutoUndoScope noUndo(p);
    p->IntensityRGBAll(40, 0, 0);
  }
  View()->Update();
  struct TState {
    TIEBitmap Pixels;
    QImage Shown;
    int32_t Undo = 0, Redo = 0;
  };
  auto stateOf = [&](TState& S) {
    QCoreApplication::processEvents();
    S.Pixels.Assign(Layer0());
    S.Shown = ViewWidget()->grab().toImage();
    S.Undo = p->UndoCount();
    S.Redo = p->RedoCount();
  };
  auto expectSame = [&](TState& Was, TState& Is) {
    EXPECT_TRUE(SamePixels(&Was.Pixels, &Is.Pixels)) << "the picture";
    EXPECT_TRUE(Was.Shown == Is.Shown) << "the view";
    EXPECT_EQ(Was.Undo, Is.Undo);
    EXPECT_EQ(Was.Redo, Is.Redo);
  };
  struct TStep {
    const char* Name;
    bool IsUndo;
    std::function<void()> Run;
  };
  const std::vector<TStep> steps = {
      {"Undo button", true, [&] { QTest::mouseClick(Form->btnUndo, Qt::LeftButton); }},
      {"Redo button", false, [&] { QTest::mouseClick(Form->btnRedo, Qt::LeftButton); }},
      {"Undo menu", true, [&] { Form->EditUndoItem->trigger(); }},
      {"Redo menu", false, [&] { Form->EditRedoItem->trigger(); }},
  };
  TCommandRefusal refusal;
  for (const int64_t run : {int64_t(1), kRefusedToTheEnd}) {
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name + std::string(run > 1 ? ", memory short to the end of the click" : ""));
      auto back = [&] {
        step.IsUndo ? p->RedoStep() : p->UndoStep();
        View()->Update();
      };
      TState before, taken, after;
      stateOf(before);
      step.Run();
      stateOf(taken);
      ASSERT_FALSE(SamePixels(&before.Pixels, &taken.Pixels)) << "the step changes nothing here";
      back();
      stateOf(before);
      int64_t k = 1;
      for (; k < 100000; ++k) {
        apptest::Messages messages;
        const std::vector<std::string>& said = messages.Texts;
        refusal.Arm(k, true, run);
        refusal.Begin();
        step.Run();
        refusal.End();
        stateOf(after);
        SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
        if (!refusal.Refused() || said.empty()) {
          EXPECT_TRUE(said.empty());
          expectSame(taken, after);
          if (HasFailure() || !refusal.Refused()) break;
          back();
          stateOf(before);
          continue;
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], std::string("Not enough memory to ") + (step.IsUndo ? "undo" : "redo") +
                               "; the picture is unchanged.");
        expectSame(before, after);
        if (HasFailure()) return;
      }
      EXPECT_LT(k, 100000);
      EXPECT_GT(k, 1);
      if (HasFailure()) return;
    }
  }
}

// A photograph opened after another starts a history of its own: neither Undo nor Redo brings back a picture
// of the one before, so the restore brush, whose history is the new photograph, paints that photograph only,
// and Save writes it.
TEST_F(SnipfordTest, AnOpenedPhotographStartsItsOwnHistory) {
  WriteHandOver();
  Create();
  CutBackground();
  Form->TBPaint->click();  // the restore brush, "Eraser Mode"
  Form->tbRadius->setValue(8);
  Drag(20, 60, 200);
  Drag(30, 60, 200);
  QTest::mouseClick(Form->btnUndo, Qt::LeftButton);
  ASSERT_GT(View()->Proc()->UndoCount(), 0);
  ASSERT_GT(View()->Proc()->RedoCount(), 0);

  // The second photograph: another size, other pixels.
  const std::string second = (Folder / "second.png").string();
  ASSERT_NO_FATAL_FAILURE(apptest::WritePicture(second, 520, 360));
  TIEBitmap opened;
  ASSERT_TRUE(TDuvarEzIO(&opened).LoadFromFile(second));
  AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString(second));
  QTest::mouseClick(Form->SpeedButton7, Qt::LeftButton);
  ASSERT_TRUE(SamePixels(Layer0(), &opened));
  QTest::mouseClick(Form->btnUndo, Qt::LeftButton);
  EXPECT_TRUE(SamePixels(Layer0(), &opened)) << "Undo brought back " << Layer0()->Width() << " x " << Layer0()->Height();
  QTest::mouseClick(Form->btnRedo, Qt::LeftButton);
  EXPECT_TRUE(SamePixels(Layer0(), &opened)) << "Redo brought back " << Layer0()->Width() << " x " << Layer0()->Height();

  Form->rgModes->Button(2)->click();  // "Eraser Mode"
  ASSERT_EQ(Form->PEM1->Params_Paint()->Mode(), pemHistory);
  Drag(100, 20, 480);
  EXPECT_TRUE(SamePixels(Layer0(), &opened));
  Shot("snipford-second-photograph.png");
  const std::string saved = (Folder / "saved.png").string();
  AnswerFileDialog("SaveDuvarEzDialog", QString::fromStdString(saved));
  QTest::mouseClick(Form->SpeedButton1, Qt::LeftButton);
  TIEBitmap back;
  ASSERT_TRUE(TDuvarEzIO(&back).LoadFromFile(saved));
  EXPECT_TRUE(SamePixels(&back, &opened));
  EXPECT_TRUE(Messages.empty());
}

// Every tool panel of the right edge and a control it holds.
struct TPanelCase {
  const char* Name;
  TscExPanel* TfrmAutoCutting::*Panel;
  QWidget* (*Probe)(TfrmAutoCutting*);
};
void PrintTo(const TPanelCase& c, std::ostream* os) { *os << c.Name; }
class SnipfordPanelTest : public SnipfordWindowTest, public ::testing::WithParamInterface<TPanelCase> {};

TEST_P(SnipfordPanelTest, AClosedPanelComesBackThroughTheButtonLeftInItsPlace) {
  WriteHandOver(false);
  Create();
  TscExPanel* panel = Form.get()->*GetParam().Panel;
  apptest::CloseAndBringBack(Form.get(), panel, panel->CloseButton(), GetParam().Probe(Form.get()),
                             std::string("snipford_panel_") + GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, SnipfordPanelTest,
    ::testing::Values(TPanelCase{"spSkinExPanel4", &TfrmAutoCutting::spSkinExPanel4,
                                 [](TfrmAutoCutting* f) -> QWidget* { return f->trkTolerance; }},
                      TPanelCase{"scExPanel1", &TfrmAutoCutting::scExPanel1,
                                 [](TfrmAutoCutting* f) -> QWidget* { return f->cmbHueReduction; }},
                      TPanelCase{"scExPanel2", &TfrmAutoCutting::scExPanel2,
                                 [](TfrmAutoCutting* f) -> QWidget* { return f->tbRadius; }},
                      TPanelCase{"scExPanel3", &TfrmAutoCutting::scExPanel3,
                                 [](TfrmAutoCutting* f) -> QWidget* { return f->btnUndo; }}),
    [](const auto& i) { return std::string(i.param.Name); });

// Maximised, restored, smaller or larger, the window shows the whole picture again, as "Fit" does (the
// slider shows the zoom rounded to a whole percent), until the user zooms by hand; "Fit" keeps it so again.
TEST_F(SnipfordWindowTest, TheViewFitsThePictureAgainWhenTheWindowChangesSizeUntilZoomedByHand) {
  WriteHandOver(false);
  Create();
  apptest::ExpectFitFollowsTheWindow(Form.get(), View(), 0.01, QSize(800, 600), QSize(1000, 760), "snipford_fit");
  QTest::mouseClick(Form->btnFit, Qt::LeftButton);
  apptest::ExpectFitted(View(), 0.01, "fitted by the button");
  Form->resize(1100, 800);
  apptest::ExpectFitted(View(), 0.01, "larger after the button");
  EXPECT_EQ(Form->trkZoom->value(), Round(View()->Zoom()));
}

// At any window size a fit, the window's own after a resize and the "Fit" button's, shows the whole picture
// with no scroll bar: the right and bottom edges of the picture are on the screen.
struct TWindowSize {
  int W, H;
};
void PrintTo(const TWindowSize& s, std::ostream* os) { *os << s.W << " x " << s.H; }
class SnipfordFitSizeTest : public SnipfordWindowTest, public ::testing::WithParamInterface<TWindowSize> {};

TEST_P(SnipfordFitSizeTest, AFitNeedsNoScrollBar) {
  WriteHandOver(false);
  Create();
  Form->showNormal();
  const QSize size(GetParam().W, GetParam().H);
  Form->resize(size);
  QCoreApplication::processEvents();
  ASSERT_EQ(Form->size(), size);
  for (const char* step : {"resized", "Fit"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "Fit") QTest::mouseClick(Form->btnFit, Qt::LeftButton);
    QTest::qWait(20);
    TDuvarEzView* v = View();
    EXPECT_FALSE(v->ScrollBarVisible(sbHorizontal));
    EXPECT_FALSE(v->ScrollBarVisible(sbVertical));
    EXPECT_LE(v->Zoom(), v->GetFitValue());
    EXPECT_EQ(v->ViewX(), 0);
    EXPECT_EQ(v->ViewY(), 0);
    EXPECT_LE(v->OffsetX() + v->ExtentX(), v->ClientWidth());
    EXPECT_LE(v->OffsetY() + v->ExtentY(), v->ClientHeight());
    // The last column and row of the picture are shown.
    const int32_t w = Layer0()->Width(), h = Layer0()->Height();
    EXPECT_LT(v->XBmp2Scr(w - 1), v->ClientWidth());
    EXPECT_LT(v->YBmp2Scr(h - 1), v->ClientHeight());
    EXPECT_EQ(v->XScr2Bmp(v->OffsetX() + v->ExtentX() - 1), w - 1);
    EXPECT_EQ(v->YScr2Bmp(v->OffsetY() + v->ExtentY() - 1), h - 1);
  }
  Shot("snipford-fit-" + std::to_string(size.width()) + "x" + std::to_string(size.height()) + ".png");
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, SnipfordFitSizeTest,
                         ::testing::Values(TWindowSize{854, 725}, TWindowSize{800, 600}, TWindowSize{900, 700},
                                           TWindowSize{1000, 760}, TWindowSize{1024, 768}, TWindowSize{1100, 800},
                                           TWindowSize{1280, 800}, TWindowSize{1366, 768}, TWindowSize{1400, 900},
                                           TWindowSize{1600, 1000}, TWindowSize{1920, 1080}),
                         [](const auto& i) { return std::to_string(i.param.W) + "x" + std::to_string(i.param.H); });

TEST_F(SnipfordTest, SavedPngAndPsdReadBackWithTheViewsAlpha) {
  WriteHandOver();
  Create();
  CutBackground();
  for (const char* name : {"cut.png", "cut.psd"}) {
    const std::string path = (Folder / name).string();
    AnswerFileDialog(QString::fromStdString(path));
    Form->SpeedButton1Click();
    ASSERT_TRUE(fs::exists(path)) << name;
    TIEBitmap back;
    TDuvarEzIO io(&back);
    ASSERT_TRUE(io.LoadFromFile(path)) << name;
    ASSERT_TRUE(back.HasAlphaChannel()) << name;
    EXPECT_EQ(back.Width(), Layer0()->Width());
    for (const auto& p : {std::pair{2, 2}, std::pair{kMargin + PhotoW / 2, kMargin + PhotoH / 2}})
      EXPECT_EQ(back.GetAlpha(p.first, p.second), Alpha(p.first, p.second)) << name;
  }
  // Another reader agrees on the PSD's transparency.
  const std::string cmd = "convert '" + (Folder / "cut.psd").string() + "[0]' -format '%[pixel:p{2,2}]' info: 2>/dev/null";
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    pclose(f);
    if (n > 0) {
      EXPECT_NE(std::string(buf).find(",0)"), std::string::npos) << buf;
    }
  }
}

TEST_F(SnipfordTest, SaveToPictorellWritesTempPngAndCloses) {
  WriteHandOver();
  Create();
  CutBackground();
  Shot("snipford-handover.png");
  Form->SpeedButton21Click();
  const std::string path = (Folder / "Temp.png").string();
  ASSERT_TRUE(fs::exists(path));
  TIEBitmap back;
  TDuvarEzIO io(&back);
  ASSERT_TRUE(io.LoadFromFile(path));
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(back.GetAlpha(2, 2), 0);
  EXPECT_EQ(back.GetAlpha(kMargin + PhotoW / 2, kMargin + PhotoH / 2), 255);
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(SnipfordTest, TheHandOverMergesOnlyTheTopTwoLayers) {
  WriteHandOver();
  Create();
  View()->LayersAdd(ielkImage);
  View()->LayersAdd(ielkImage);
  ASSERT_EQ(View()->LayersCount(), 3);
  Form->SpeedButton21Click();
  EXPECT_EQ(View()->LayersCount(), 2);
  EXPECT_EQ(View()->LayersCurrent(), 1);
  EXPECT_TRUE(fs::exists(Folder / "Temp.png"));
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(SnipfordTest, MovingOverThePictureWritesTheDetailsAndSelectsTheHue) {
  WriteHandOver();
  Create();
  const int32_t w = Layer0()->Width();
  const TRGB c = Original->GetPixels(w - 1, 3);
  int32_t h = 0, sat = 0, val = 0;
  RGB2HSV(c, h, sat, val);
  int32_t sx = INT32_MIN;
  for (int32_t x = -2000; x < 6000 && sx == INT32_MIN; ++x)
    if (View()->Layers(0)->ConvXScr2Bmp(x) == w - 1) sx = x;
  ASSERT_NE(sx, INT32_MIN);
  Form->DuvarEzView1MouseMove(View(), TShiftState(), sx, At(0, 3).y());
  const std::string head = "Details for X=" + std::to_string(w - 1) + " Y=3:   RGBA=" + std::to_string(c.r) + " " +
                           std::to_string(c.g) + " " + std::to_string(c.b) + " 255";
  EXPECT_EQ(Form->DetailText.rfind(head, 0), 0u) << Form->DetailText;
  EXPECT_EQ(Form->HistogramBox1->MouseInteract(), mhSelectValue);
  EXPECT_EQ(Form->HistogramBox1->MinSelected(), h);
  EXPECT_EQ(Form->HistogramBox1->MaxSelected(), h);
  // One column further lies outside the picture.
  const std::string before = Form->DetailText;
  for (int32_t x = sx; x < 6000; ++x)
    if (View()->Layers(0)->ConvXScr2Bmp(x) == w) {
      Form->DuvarEzView1MouseMove(View(), TShiftState(), x, At(0, 5).y());
      break;
    }
  EXPECT_EQ(Form->DetailText, before);
}


TEST_F(SnipfordTest, SelectionToolsShowTheSelectionAndLeaveTheAltKeyFree) {
  WriteHandOver();
  Create();
  View()->ForceALTkey = true;
  View()->SetVisibleSelection(false);
  Form->SpeedButton5Click();
  EXPECT_EQ(Form->rgModes->ItemIndex(), 1);
  EXPECT_TRUE(View()->VisibleSelection());
  EXPECT_FALSE(View()->ForceALTkey);
  EXPECT_TRUE(View()->MouseInteract().Contains(miSelect));
  View()->ForceALTkey = true;
  Form->SpeedButton6Click();  // the hand
  EXPECT_FALSE(View()->ForceALTkey);
}

TEST_F(SnipfordTest, InverseSelectsTheRestAndDeselectRemovesIt) {
  WriteHandOver();
  Create();
  View()->SetSelectionBase(iesbBitmap);  // bitmap coordinates
  View()->Select(10, 10, 20, 20);
  ASSERT_TRUE(View()->Selected());
  EXPECT_EQ(View()->SelectionMask()->GetPixel(50, 50), 0);
  Form->spSkinSpeedButton8Click();
  EXPECT_NE(View()->SelectionMask()->GetPixel(50, 50), 0);
  EXPECT_EQ(View()->SelectionMask()->GetPixel(15, 15), 0);
  Form->spSkinSpeedButton9Click();
  EXPECT_FALSE(View()->Selected());
}

TEST_F(SnipfordTest, FeatherSoftensTheSelectionByTheEdgeFeathering) {
  WriteHandOver();
  Create();
  View()->SetSelectionBase(iesbBitmap);  // bitmap coordinates
  View()->Select(40, 40, 120, 120);
  Form->updEdgeFeather->setValue(8);
  EXPECT_EQ(Form->edtEdgeFeather->text(), "8");
  Form->spSkinSpeedButton6Click();
  EXPECT_EQ(View()->SelectionMaskDepth(), 8);
  EXPECT_TRUE(View()->VisibleSelection());
  const TIEMask* m = View()->SelectionMask();
  const int32_t edge = m->GetPixel(40, 80), inside = m->GetPixel(80, 80);
  EXPECT_EQ(inside, 255);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
}

TEST_F(SnipfordTest, TheCuttingToolClearsTheSelectionAndOneUndoBringsItBack) {
  WriteHandOver();
  Create();
  const int32_t undos = View()->Proc()->UndoCount();
  Form->spSkinSpeedButton10Click();  // without a selection: only the mode
  EXPECT_EQ(View()->Proc()->UndoCount(), undos);
  View()->SetSelectionBase(iesbBitmap);  // bitmap coordinates
  View()->Select(kMargin + 10, kMargin + 10, kMargin + 30, kMargin + 30);
  ASSERT_TRUE(View()->Selected());
  Form->spSkinSpeedButton10Click();
  EXPECT_EQ(Alpha(kMargin + 20, kMargin + 20), 0);
  EXPECT_EQ(Alpha(kMargin + 60, kMargin + 60), 255);
  EXPECT_EQ(View()->Proc()->UndoCount(), undos + 1);
  Form->btnUndoClick();
  EXPECT_EQ(Alpha(kMargin + 20, kMargin + 20), 255);
}

TEST_F(SnipfordTest, SelectingTheSubjectGuessesTheKeyFromTheRest) {
  WriteHandOver();
  Create();
  Form->rgModes->SetItemIndex(0);
  Form->cmbSetBackground->setCurrentIndex(2);
  View()->SetSelectionBase(iesbBitmap);  // bitmap coordinates
  View()->Select(kMargin, kMargin, kMargin + PhotoW, kMargin + PhotoH);
  if (View()->Selected()) Form->DuvarEzView1SelectionChange(View());  // as the mouse gesture reports it
  EXPECT_FALSE(View()->Selected());
  const TRGB key = Form->KeyColor();
  EXPECT_GT(key.g, 150);  // the noisy green around the subject
  EXPECT_LT(key.r, 60);
  EXPECT_TRUE(Form->tmrUpdateChromaKey->Enabled());
}

// Runs Act on the next modal wand dialog of the window.
TEST_F(SnipfordTest, TheWandSettingsButtonEditsTheViewsWand) {
  WriteHandOver();
  Create();
  EXPECT_EQ(View()->MagicWandTolerance, 15);
  EXPECT_EQ(View()->MagicWandMode, iewInclusive);
  WhenDialogShown<TfrmMagicWandSettings>([](TfrmMagicWandSettings* d) {
    EXPECT_EQ(d->udTolerance->value(), 15);
    EXPECT_FALSE(d->chkContegious->isChecked());
    QTest::mouseClick(d->OKBtn, Qt::LeftButton);
  });
  Form->spSkinSpeedButton7Click();
  EXPECT_EQ(View()->MagicWandMode, iewExclusive);
  EXPECT_EQ(Form->rgModes->ItemIndex(), 1);
  WhenDialogShown<TfrmMagicWandSettings>([](TfrmMagicWandSettings* d) {
    d->tbTolerance->setValue(200);
    d->chkContegious->setChecked(true);
    QTest::mouseClick(d->OKBtn, Qt::LeftButton);
  });
  Form->spSkinSpeedButton7Click();
  EXPECT_EQ(View()->MagicWandTolerance, 200);
  EXPECT_EQ(View()->MagicWandMode, iewGlobal);
  WhenDialogShown<TfrmMagicWandSettings>([](TfrmMagicWandSettings* d) {
    d->tbTolerance->setValue(3);
    d->chkContegious->setChecked(false);
    QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
  });
  Form->spSkinSpeedButton7Click();
  EXPECT_EQ(View()->MagicWandTolerance, 200);
  EXPECT_EQ(View()->MagicWandMode, iewGlobal);
}


// What the Modes box shows and what a press on the picture does agree, after the brush buttons, the tools,
// the modes themselves and after the window's own dialogs gave it the focus back: a press paints exactly
// while "Eraser Mode" is shown.
TEST_F(SnipfordTest, TheModesBoxShowsWhetherAPressPaints) {
  WriteHandOver();
  Create();
  const QPoint at = At(kMargin + 30, kMargin + 30);
  // A press and release on the photograph: answers whether it started a stroke (at the press already).
  auto pressPaints = [&] {
    QTest::mousePress(ViewWidget(), Qt::LeftButton, {}, at);
    const bool paints = Form->PEM1->Engine()->StrokeRequested() || Form->PEM1->IsRunning();
    QTest::mouseRelease(ViewWidget(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(WaitFor([this] { return !Form->PEM1->Engine()->StrokeRequested() && !Form->PEM1->IsRunning(); }));
    return paints;
  };
  auto check = [&](const char* Step, int Mode) {
    SCOPED_TRACE(Step);
    EXPECT_EQ(Form->rgModes->ItemIndex(), Mode);
    EXPECT_EQ(Form->rgModes->Button(Mode)->isChecked(), true);
    EXPECT_EQ(pressPaints(), Mode == 2);
  };
  auto backFromDialog = [&] {
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  };
  check("start", 1);
  Form->TBPaint->click();
  check("restore brush", 2);
  AnswerFileDialog("SaveDuvarEzDialog", QString());  // cancelled
  Form->SpeedButton1->click();
  backFromDialog();
  check("after the save dialog", 2);
  Form->spSkinSpeedButton9->click();  // deselect
  check("deselect", 1);
  Form->TBPaintUndo->click();
  check("eraser", 2);
  AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString((Folder / "image.png").string()));
  Form->SpeedButton7->click();
  backFromDialog();
  check("after opening a picture", 2);
  Form->rgModes->Button(0)->click();
  check("auto cutting", 0);
  Form->rgModes->Button(2)->click();
  check("eraser mode", 2);
  Form->SpeedButton5->click();  // rectangle
  check("rectangle", 1);
  EXPECT_TRUE(Messages.empty());
}


// The second of two quick presses reaches the view as a double-click (the window system's own detection,
// fed through the window): the drag it starts is painted along its path like any other.
TEST_F(SnipfordTest, ADragThatStartsWithADoubleClickIsPainted) {
  WriteHandOver();
  Create();
  CutBackground();
  Form->TBPaint->click();  // the restore brush brings the cut background back
  Form->tbRadius->setValue(4);
  QWindow* w = Form->windowHandle();
  auto win = [&](int32_t x, int32_t y) { return ViewWidget()->mapTo(Form.get(), At(x, y)); };
  constexpr int32_t y = 20, x1 = 40, x2 = 240;
  ASSERT_EQ(Alpha(x1 + 60, y), 0);
  bool doubled = false;
  View()->OnDblClick = [&](TObject*) { doubled = true; };
  QTest::mouseClick(w, Qt::LeftButton, {}, win(x1, y));
  // Qt Test keeps separate clicks apart in time; this press follows the click at once.
  QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
  QTest::mousePress(w, Qt::LeftButton, {}, win(x1, y));
  ASSERT_TRUE(doubled);
  ASSERT_TRUE(WaitFor([this] { return Form->PEM1->IsRunning(); }));
  for (int32_t x = x1; x <= x2; x += 3) {
    QTest::mouseMove(w, win(x, y));
    QTest::qWait(4);
  }
  QTest::qWait(60);
  QTest::mouseRelease(w, Qt::LeftButton, {}, win(x2, y));
  ASSERT_TRUE(WaitFor([this] { return !Form->PEM1->Engine()->StrokeRequested() && !Form->PEM1->IsRunning(); }));
  int32_t restored = 0, total = 0;
  for (int32_t x = x1 + 5; x <= x2 - 10; ++x, ++total) restored += Alpha(x, y) == 255;
  EXPECT_EQ(restored, total);
  EXPECT_EQ(Alpha(x1 + 60, y + 12), 0);  // beyond the brush
}

// Strokes whose every event arrives at once, before the paint thread has looked, with the mouse moving
// from the end of one to the start of the next with no button down: each is painted along its own path,
// none is lost to the next press, and nothing is painted where no button was held.
TEST_F(SnipfordTest, QuickStrokesAreEachPaintedAlongTheirOwnPathOnly) {
  WriteHandOver();
  Create();
  CutBackground();
  Form->TBPaintUndo->click();  // the erase brush on the opaque photograph
  Form->tbRadius->setValue(3);
  constexpr int32_t kReach = 3 + 2;  // the radius and the rounding of screen to picture positions
  for (int pair = 0; pair < 4; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const int32_t ya = kMargin + 20 + 60 * pair, yb = ya + 25, x1 = kMargin + 30, x2 = kMargin + 130;
    TIEBitmap before;
    before.Assign(Layer0());
    for (const int32_t y : {ya, yb}) {
      Hover(x1, y);
      Mouse(QEvent::MouseButtonPress, x1, y);
      for (int32_t x = x1 + 10; x <= x2; x += 10) Mouse(QEvent::MouseMove, x, y);
      Mouse(QEvent::MouseButtonRelease, x2, y);
    }
    ASSERT_TRUE(WaitFor([this] { return !Form->PEM1->Engine()->StrokeRequested() && !Form->PEM1->IsRunning(); }));
    for (const int32_t y : {ya, yb}) {
      int32_t erased = 0, total = 0;
      for (int32_t x = x1 + 3; x <= x2 - 3; ++x, ++total) erased += Alpha(x, y) == 0;
      EXPECT_EQ(erased, total) << "row " << y;
    }
    int32_t stray = 0, strayX = -1, strayY = -1;
    for (int32_t y = 0; y < Layer0()->Height(); ++y)
      for (int32_t x = 0; x < Layer0()->Width(); ++x) {
        const uint8_t was = before.HasAlphaChannel() ? before.GetAlpha(x, y) : 255;
        const bool onStroke = (std::abs(y - ya) <= kReach || std::abs(y - yb) <= kReach) && x >= x1 - kReach &&
                              x <= x2 + kReach;
        if (was == Alpha(x, y) || onStroke) continue;
        if (stray++ == 0) strayX = x, strayY = y;
      }
    EXPECT_EQ(stray, 0) << "first at " << strayX << "," << strayY;
  }
  Shot("snipford-quick-strokes.png");
}


// A picture whose alpha channel is wholly opaque as loaded (an RGBA file with no transparent pixel): the
// pixels the erase brush clears show the checkerboard, not the picture's white.
TEST_F(SnipfordTest, PixelsErasedFromAnOpaqueAlphaPictureShowTheCheckerboard) {
  QImage img(300, 200, QImage::Format_ARGB32);
  img.fill(qRgb(255, 255, 255));
  for (int y = 60; y < 140; ++y)
    for (int x = 100; x < 200; ++x) img.setPixel(x, y, qRgb(200, 60, 50));
  ASSERT_TRUE(img.save(QString::fromStdString((Folder / "image.png").string())));
  Create();
  ASSERT_TRUE(Layer0()->HasAlphaChannel());
  Form->TBPaintUndo->click();
  Form->tbRadius->setValue(10);
  constexpr int32_t y = 30, x1 = 30, x2 = 270;
  Drag(y, x1, x2);
  ASSERT_EQ(Alpha(150, y), 0);
  QTest::qWait(20);
  const QImage shown = ViewWidget()->grab().toImage();
  int32_t light = 0, dark = 0, other = 0;
  for (int32_t x = x1 + 10; x <= x2 - 10; ++x) {
    const QRgb v = shown.pixel(At(x, y));
    if ((v & 0xFFFFFF) == 0xFFFFFF) ++light;
    else if ((v & 0xFFFFFF) == 0xC8C8C8) ++dark;
    else ++other;
  }
  EXPECT_EQ(other, 0);
  EXPECT_GT(light, 0);
  EXPECT_GT(dark, 0);
  Shot("snipford-erased-opaque-alpha.png");
}

}  // namespace

// A file that cannot be read is named in the one message that says why.
TEST_F(SnipfordTest, AFailedOpenNamesTheFileAndTheDamage) {
  WriteHandOver();
  Create();
  const std::string text = (Folder / "notes.png").string(), cut = (Folder / "cut short.png").string();
  std::ofstream(text) << "a shopping list, not a picture\n";
  {
    std::ifstream in((Folder / "image.png").string(), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(cut, std::ios::binary) << png.substr(0, png.size() / 2);
  }
  for (const std::string& bad : {text, cut}) {
    SCOPED_TRACE(bad);
    Messages.clear();
    AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString(bad));
    {
      const apptest::TToolkitEventLeaksIgnored ignored;
      QTest::mouseClick(Form->SpeedButton7, Qt::LeftButton);
    }
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find(fs::path(bad).filename().string()), std::string::npos) << Messages[0];
    EXPECT_NE(Messages[0].find("PNG"), std::string::npos) << Messages[0];
  }
}

// Where no thread can be started, Save says its window cannot be opened rather than show one that can
// never list a folder.
TEST_F(SnipfordTest, WithoutNewThreadsSaveSaysItsWindowCannotBeOpened) {
  WriteHandOver();
  Create();
  apptest::TThreadRefusal refused;
  ASSERT_FALSE(apptest::ThreadStarts());
  {
    const apptest::TToolkitEventLeaksIgnored ignored;
    QTest::mouseClick(Form->SpeedButton1, Qt::LeftButton);
  }
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("cannot be opened"), std::string::npos) << Messages[0];
}

// Every way a message reaches the user carries the program's name as its title: the window's own (a failed
// hand-over), the style's, a command's failure (a failed open), a failure in the view's own
// handlers (a refused brush press), a file window that cannot open, a window that cannot be created.
TEST(SnipfordMessagesTest, EveryMessageIsTitledWithTheProgramsName) {
  if (!std::filesystem::exists(std::string(IE_PHOTOS_DIR) + "/coffee.png")) GTEST_SKIP() << "no test photographs";
  apptest::TAppStateKept kept;  // the starts' style, name, timer and dialogs go with the test
  struct TSaid {
    std::string Text, Title;
  };
  std::vector<TSaid> said;
  MessageBoxHook = [&said](const String& Text, const String& Caption, uint32_t) {
    said.push_back({StringToUTF8(Text), StringToUTF8(Caption)});
    return IDOK;
  };
  const QString name = QApplication::applicationName();
  apptest::ProgramFolder folder;
  // No style beside the program, and a hand-over picture that is no picture.
  folder.CopyFromBuild(IE_BUILD_DIR "/apps/snipford/", {"Splash.png", "About.png"});
  std::ofstream((folder / "image.png").string()) << "not a picture";
  const std::string damaged = (folder / "damaged.png").string();
  std::ofstream(damaged) << "not a picture either";
  std::vector<std::string> paths;
  // Each path taken says one message.
  auto took = [&](std::initializer_list<const char*> Paths) {
    for (const char* p : Paths) paths.push_back(p);
    EXPECT_EQ(said.size(), paths.size()) << paths.back();
  };
  SnipfordMain([&](TfrmAutoCutting* W) {
    took({"the style", "the hand-over picture"});
    AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString(damaged));
    {
      const apptest::TToolkitEventLeaksIgnored ignored;
      QTest::mouseClick(W->SpeedButton7, Qt::LeftButton);
    }
    took({"a failed open"});
    AnswerFileDialog("OpenDuvarEzDialog", QString::fromStdString(std::string(IE_PHOTOS_DIR) + "/coffee.png"));
    QTest::mouseClick(W->SpeedButton7, Qt::LeftButton);
    EXPECT_EQ(said.size(), paths.size());
    // The brush press saves the picture for Undo first: refused, the view's handler fails.
    QTest::mouseClick(W->TBPaint, Qt::LeftButton);
    QWidget* view = IEControlWidget(W->DuvarEzView1.get());
    {
      // The window's press handler refused its first allocation.
      TDuvarEzView* v = W->DuvarEzView1.get();
      const auto handler = v->OnMouseDown;
      v->OnMouseDown = [&handler](TObject* S, TMouseButton B, TShiftState Sh, int32_t X, int32_t Y) {
        TAllocFailScope refuse(1);
        handler(S, B, Sh, X, Y);
      };
      QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
      v->OnMouseDown = handler;
    }
    // Only where operator new is counted: the sanitizers bring their own.
    if (TAllocFailScope::CountsHeap()) took({"a refused brush press"});
    {
      apptest::TThreadRefusal refused;
      const apptest::TToolkitEventLeaksIgnored ignored;
      QTest::mouseClick(W->SpeedButton1, Qt::LeftButton);
    }
    took({"a file window that cannot open"});
    return 0;
  });
  {
    apptest::TThreadRefusal refused;
    EXPECT_EQ(SnipfordMain([](TfrmAutoCutting*) { return 0; }), 1);
  }
  took({"the style", "a window that cannot be created"});
  for (const TSaid& s : said) EXPECT_EQ(s.Title, "Snipford") << s.Text;
  MessageBoxHook = nullptr;
  QApplication::setApplicationName(name);
  qApp->setStyleSheet(QString());
}
