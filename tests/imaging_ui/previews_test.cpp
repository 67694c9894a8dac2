// The preview dialog driven through the processor: the modal dialog is reached from OnPreview and acted
// on from a single-shot timer once its modal loop runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/core/Strings.h"
#include "dialog_test_util.h"

namespace {

// A picture whose pixels all differ a little, so that every operation shows.
void FillVaried(TIEBitmap* b, int32_t W, int32_t H) {
  // At 24 x 16 red runs from 20 to 227 and green from 40 to 145, so neither wraps; a wider picture
  // such as 160 columns wraps red through the cast to a byte.
  b->Allocate(W, H, ie24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(20 + 9 * x), uint8_t(40 + 7 * y), uint8_t((x * y * 5 + 60) & 0xFF)});
}

// Size and format are compared first, so the pixel loop stays inside both bitmaps and a format
// change counts as a difference even where the colours agree.
bool SamePixels(TIEBitmap* a, TIEBitmap* b) {
  if (a->Width() != b->Width() || a->Height() != b->Height() || a->PixelFormat() != b->PixelFormat()) return false;
  for (int32_t y = 0; y < a->Height(); ++y)
    for (int32_t x = 0; x < a->Width(); ++x)
      if (!(a->GetPixels_ie24RGB(x, y) == b->GetPixels_ie24RGB(x, y))) return false;
  return true;
}

// Buttons are found by Qt object name, so renaming one in the dialog breaks these tests at run
// time and not at compile time.
QPushButton* Button(TfPreviews* f, const char* Name) { return f->Dialog()->findChild<QPushButton*>(Name); }
void Click(TfPreviews* f, const char* Name) { QTest::mouseClick(Button(f, Name), Qt::LeftButton); }

class PreviewsTest : public ::testing::Test {
 protected:
  // The hooks go in before the processor is made. Auto undo is switched on because several tests
  // count undo entries.
  void SetUp() override {
    InstallPreviewsDialog();
    Proc = std::make_unique<TDuvarEzProc>();
    Proc->SetAutoUndo(true);
    FillVaried(Proc->IEBitmap(), 24, 16);
  }
  // The processor is destroyed while the hooks are still set, so anything it releases through them
  // still finds them. They are global and must be cleared for the next test.
  void TearDown() override {
    Proc.reset();
    QTest::qWait(1);  // released dialogs go
    IECreatePreviewsFormHook = nullptr;
    IECreateIPDialogParamsHook = nullptr;
    IEFreeIPDialogParamsHook = nullptr;
  }
  // Runs Act on the shown dialog; Act closes it.
  void WhenShown(std::function<void(TfPreviews*)> Act) {
    // DoPreviews calls this handler before the modal loop starts, so it can only register Act for
    // later. Act is captured by value because the handler outlives this call; whatever Act itself
    // captures by reference must live until DoPreviews returns. The handler stays set and serves
    // later DoPreviews calls too.
    Proc->OnPreview = [this, Act](TObject* Sender, TObject* Form) {
      EXPECT_EQ(Sender, Proc.get());
      auto* f = dynamic_cast<TfPreviews*>(Form);
      ASSERT_NE(f, nullptr);
      ++Opened;
      // Answered through the dialog watch, which leaves the dialog alone however long Act takes.
      dialogtest::DialogWatch::Get().Expect(
          "the previews dialog", [f](QWidget* W) { return W == f->Dialog(); }, [f, Act](QWidget*) { Act(f); });
    };
  }
  // A separate snapshot owned by the caller, used either as the "before" picture or as the bitmap
  // on which the expected result is worked out.
  std::unique_ptr<TIEBitmap> Copy() {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(Proc->IEBitmap());
    return c;
  }
  std::unique_ptr<TDuvarEzProc> Proc;
  // Counted in the OnPreview handler, so it stays 0 when DoPreviews gives up before offering the
  // dialog.
  int Opened = 0;
};

// ---- size and position -------------------------------------------------------------------------------

struct TDensityCase {
  // The density and the client size expected at it. The second case is the first scaled by 120 /
  // 96 = 1.25: 554 x 422 gives 692.5 x 527.5, and the expected 692 x 527 drops the halves.
  int32_t Ppi, ClientW, ClientH;
};
// GoogleTest finds this by overload and prints the density in failure messages instead of the raw
// bytes of the struct.
void PrintTo(const TDensityCase& c, std::ostream* os) { *os << c.Ppi << "ppi"; }

class PreviewsDensity : public PreviewsTest, public ::testing::WithParamInterface<TDensityCase> {};

TEST_P(PreviewsDensity, DesignedClientSizeFollowsThePixelDensity) {
  const TDensityCase c = GetParam();
  // Replaces the hook from SetUp so that the density is set right after construction, before the
  // dialog is shown. TearDown clears this one as well.
  IECreatePreviewsFormHook = [c](TComponent* Owner) -> TIEPreviewsForm* {
    auto* f = new TfPreviews(Owner);
    f->SetPixelsPerInch(c.Ppi);
    return f;
  };
  int32_t w = 0, h = 0;
  WhenShown([&](TfPreviews* f) {
    w = f->ClientWidth();
    h = f->ClientHeight();
    Click(f, "btnCancel");
  });
  // Zero width and height request no size, which leaves the designed one; -1 for left and top asks
  // for centring.
  EXPECT_FALSE(Proc->DoPreviews(TPreviewEffects{peAll}, true, 0, 0, -1, -1));
  EXPECT_EQ(w, c.ClientW);
  EXPECT_EQ(h, c.ClientH);
}

INSTANTIATE_TEST_SUITE_P(Densities, PreviewsDensity,
                         ::testing::Values(TDensityCase{96, 554, 422}, TDensityCase{120, 692, 527}),
                         [](const auto& i) { return std::to_string(i.param.Ppi) + "ppi"; });

// The stored size is read when the dialog opens and written when it closes. Writing does not
// depend on OK: the dialog is cancelled here and 640 x 480 is still kept for next time.
TEST_F(PreviewsTest, StoredSizeIsReusedAndStoredAgainAfterCancel) {
  ASSERT_NE(Proc->IPDialogParams(), nullptr);
  Proc->IPDialogParams()->DialogWidth = 600;
  Proc->IPDialogParams()->DialogHeight = 450;
  int32_t w = 0, h = 0;
  WhenShown([&](TfPreviews* f) {
    w = f->Width();
    h = f->Height();
    f->SetBounds(f->Left(), f->Top(), 640, 480);  // the user resizes the dialog
    Click(f, "btnCancel");
  });
  EXPECT_FALSE(Proc->DoPreviews(TPreviewEffects{peContrast}));
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 450);
  EXPECT_EQ(Proc->IPDialogParams()->DialogWidth, 640);
  EXPECT_EQ(Proc->IPDialogParams()->DialogHeight, 480);
}

TEST_F(PreviewsTest, GivenSizeAndPlaceWinOverTheStoredSize) {
  // A stored width is set so that there is something for the given 500 to override.
  Proc->IPDialogParams()->DialogWidth = 600;
  TRect r;
  WhenShown([&](TfPreviews* f) {
    // TRect only carries four numbers to compare at once; they are left, top, width and height,
    // not the edges of a rectangle.
    r = TRect(f->Left(), f->Top(), f->Width(), f->Height());
    Click(f, "btnCancel");
  });
  Proc->DoPreviews(TPreviewEffects{peContrast}, false, 500, 400, 30, 40);
  EXPECT_EQ(r, TRect(30, 40, 500, 400));
}

// The position is worked out from the size the form reports while shown, within the primary
// screen's available area. On an area 1920 wide starting at 0, a 500 wide dialog would sit at
// (1920 - 500) / 2 = 710.
TEST_F(PreviewsTest, NegativeLeftAndTopCentreTheDialog) {
  int32_t l = 0, t = 0, w = 0, h = 0;
  WhenShown([&](TfPreviews* f) {
    l = f->Left(), t = f->Top(), w = f->Width(), h = f->Height();
    Click(f, "btnCancel");
  });
  Proc->DoPreviews(TPreviewEffects{peContrast}, true, 500, 400, -1, -1);
  const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(l, a.x() + (a.width() - w) / 2);
  EXPECT_EQ(t, a.y() + (a.height() - h) / 2);
}

// ---- when the dialog opens ----------------------------------------------------------------------------

TEST_F(PreviewsTest, OnePixelPictureAnswersFalseWithoutOpening) {
  // One handler serves both calls below. The 1 x 1 picture is refused before OnPreview, while 1 x
  // 5 opens the dialog, so one side of length 1 is not enough to refuse.
  WhenShown([](TfPreviews* f) { Click(f, "btnCancel"); });
  Proc->IEBitmap()->Allocate(1, 1, ie24RGB);
  EXPECT_FALSE(Proc->DoPreviews(TPreviewEffects{peAll}));
  EXPECT_EQ(Opened, 0);
  Proc->IEBitmap()->Allocate(1, 5, ie24RGB);
  EXPECT_FALSE(Proc->DoPreviews(TPreviewEffects{peAll}));
  EXPECT_EQ(Opened, 1);
}

TEST_F(PreviewsTest, WithoutAnInstalledDialogNothingHappens) {
  // Undoes what SetUp installed; DoPreviews must then answer false and touch neither the picture
  // nor the undo list.
  IECreatePreviewsFormHook = nullptr;
  auto before = Copy();
  EXPECT_FALSE(Proc->DoPreviews(TPreviewEffects{peAll}));
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), before.get()));
  EXPECT_EQ(Proc->UndoCount(), 0);
}

TEST_F(PreviewsTest, NoBufferRaisesTheFrameError) {
  TDuvarEzView View;
  View.fIEBitmapValid = false;
  Proc->SetAttachedDuvarEz(&View);
  // The exception is caught by hand because its text is checked as well as its type; FAIL is
  // reached only if nothing was thrown.
  try {
    Proc->DoPreviews(TPreviewEffects{peAll});
    FAIL() << "no exception";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
}

// The handler throws from inside DoPreviews, at a point where the view's canvas is locked once.
// The lock must be released and OnFinishWork called exactly once while the exception travels on to
// the caller. WhenShown is not used, since no dialog gets to run.
TEST_F(PreviewsTest, AnExceptionStillUnlocksTheViewAndFinishes) {
  TDuvarEzView View;
  FillVaried(View.IEBitmap(), 10, 8);
  Proc->SetAttachedDuvarEz(&View);
  int finished = 0;
  Proc->OnFinishWork = [&](TObject*) { ++finished; };
  Proc->OnPreview = [&](TObject*, TObject*) {
    EXPECT_EQ(View.GetCanvas()->LockCount(), 1);
    throw EIEException("stop");
  };
  EXPECT_THROW(Proc->DoPreviews(TPreviewEffects{peAll}), EIEException);
  EXPECT_EQ(View.GetCanvas()->LockCount(), 0);
  EXPECT_EQ(finished, 1);
}

// Values such as colours and folders are compared for equality, but the log and the dialog
// parameters are compared by address: the dialog works on the processor's own objects, so what it
// writes there is seen by the processor at once.
TEST_F(PreviewsTest, DialogGetsTheProcessorsSettings) {
  Proc->SetBackground(TColor(0x203040));
  Proc->SetFiltersInitialDir(u"/tmp/filters");
  Proc->PreviewsLog().push_back(u"earlier");
  WhenShown([&](TfPreviews* f) {
    EXPECT_EQ(f->DuvarEz1->Background(), TColor(0x203040));
    EXPECT_EQ(f->DuvarEz2->Background(), TColor(0x203040));
    EXPECT_EQ(f->RotateBackground(), TColor(0x203040));
    EXPECT_EQ(f->CropBackground(), TColor(0x203040));
    EXPECT_EQ(f->OpenDialog1.InitialDir, "/tmp/filters");
    EXPECT_EQ(f->SaveDialog1.InitialDir, "/tmp/filters");
    EXPECT_FALSE(f->DuvarEz1->LegacyBitmap());
    EXPECT_EQ(f->DuvarEz1->IEBitmap()->PixelFormat(), ie24RGB);
    EXPECT_EQ(f->OpList, &Proc->PreviewsLog());
    EXPECT_EQ(f->DialogParams, Proc->IPDialogParams());
    EXPECT_EQ(f->ProgressSender, Proc.get());
    EXPECT_EQ(f->Pages(), (std::vector<TPreviewEffect>{peHSV, peWave}));
    EXPECT_EQ(f->CurrentPage(), peHSV);
    Click(f, "btnCancel");
  });
  Proc->DoPreviews(TPreviewEffects{peHSV, peWave});
}

// peAll is a single member that stands for the whole list. A new page changes this count and the
// one in the screenshot test.
TEST_F(PreviewsTest, AllOffersEveryPage) {
  size_t n = 0;
  WhenShown([&](TfPreviews* f) {
    n = f->Pages().size();
    Click(f, "btnCancel");
  });
  Proc->DoPreviews(TPreviewEffects{peAll});
  EXPECT_EQ(n, 18u);
}

// ---- options -------------------------------------------------------------------------------------------

struct TOptionsCase {
  // The option set given to the processor; the flags after it are what the dialog must show for
  // it. ResetAllTabs is the opposite of prppResetSelectedTab, so it is true for an empty set.
  TPRPreviewsParams In;
  bool Lock, ShowReset, HardReset, ResetAllTabs;
  bool LockAfter;  // the box as the user leaves it
};
void PrintTo(const TOptionsCase& c, std::ostream* os) { *os << c.In.ToBits(); }

class PreviewsOptions : public PreviewsTest, public ::testing::WithParamInterface<TOptionsCase> {};

// Options travel both ways, but only the lock comes back: the user's last state of the box
// replaces prppDefaultLockPreview, and the other options must return as they were given.
TEST_P(PreviewsOptions, GoToTheDialogAndTheLockBoxComesBack) {
  const TOptionsCase c = GetParam();
  Proc->SetPreviewsParams(c.In);
  WhenShown([&](TfPreviews* f) {
    EXPECT_EQ(f->DefaultLockPreview, c.Lock);
    EXPECT_EQ(f->ShowReset, c.ShowReset);
    EXPECT_EQ(f->HardReset, c.HardReset);
    EXPECT_EQ(f->ResetAllTabs, c.ResetAllTabs);
    auto* box = f->Dialog()->findChild<QCheckBox*>("chkLockPreview");
    EXPECT_EQ(box->isChecked(), c.Lock);
    EXPECT_EQ(Button(f, "btnReset")->isVisible(), c.ShowReset);
    box->setChecked(c.LockAfter);
    Click(f, "btnOK");
  });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peContrast}));
  // Starting from the input set catches other options being lost. In the first case an empty set
  // with the box ticked must become just the lock option; in the second the lock goes and
  // prppShowResetButton stays.
  TPRPreviewsParams want = c.In;
  if (c.LockAfter)
    want.Include(prppDefaultLockPreview);
  else
    want.Exclude(prppDefaultLockPreview);
  EXPECT_TRUE(Proc->PreviewsParams() == want);
}

INSTANTIATE_TEST_SUITE_P(
    Options, PreviewsOptions,
    ::testing::Values(TOptionsCase{TPRPreviewsParams{}, false, false, false, true, true},
                      TOptionsCase{TPRPreviewsParams{prppDefaultLockPreview, prppShowResetButton}, true, true, false,
                                   true, false},
                      TOptionsCase{TPRPreviewsParams{prppHardReset, prppResetSelectedTab}, false, false, true, false,
                                   false}),
    [](const auto& i) { return "Set" + std::to_string(i.param.In.ToBits()); });

// ---- closing -------------------------------------------------------------------------------------------

TEST_F(PreviewsTest, CancelLeavesThePictureAndTheUndoListAlone) {
  auto before = Copy();
  WhenShown([](TfPreviews* f) {
    // A changed setting gives Cancel something to discard; an untouched page could pass without
    // proving it.
    f->SetParamValue(peContrast, 0, 50);
    Click(f, "btnCancel");
  });
  EXPECT_FALSE(Proc->DoPreviews(TPreviewEffects{peContrast}));
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), before.get()));
  EXPECT_EQ(Proc->UndoCount(), 0);
  EXPECT_TRUE(Proc->PreviewsLog().empty());
}

TEST_F(PreviewsTest, OkWritesTheResultWithOneUndoEntry) {
  auto want = Copy();
  // The expected picture comes from running the operation directly on a copy. The temporary
  // processor works on the bitmap it is handed, so the result remains in want after it is gone.
  TDuvarEzProc::CreateFromBitmap(want.get())->AdjustBrightnessContrastSaturation(30, -20, 10);
  auto before = Copy();
  WhenShown([](TfPreviews* f) {
    f->SetParamValue(peContrast, 0, 30);
    f->SetParamValue(peContrast, 1, -20);
    f->SetParamValue(peContrast, 2, 10);
    Click(f, "btnOK");
  });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peContrast}));
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), want.get()));
  ASSERT_EQ(Proc->UndoCount(), 1);
  EXPECT_EQ(Proc->UndoCaptions(0), u"Contrast");
  TIEUndoSource src;
  // Starts at -1 so that the 0 expected below must have been written by GetUndoInfo.
  int32_t op = -1;
  Proc->GetUndoInfo(0, src, op);
  EXPECT_EQ(op, 0);
  EXPECT_EQ(src, ieuImage);
  ASSERT_EQ(Proc->PreviewsLog().size(), 1u);
  EXPECT_EQ(Proc->PreviewsLog()[0], u"Contrast: Brightness=30, Contrast=-20, Saturation=10");
  // One undo has to restore the picture exactly, which shows that the entry was taken before the
  // result was written.
  Proc->Undo();
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), before.get()));
}

// No setting is changed, yet OK still answers true and the 8-bit grey buffer comes back as 24-bit.
// Grey 100 turns into 100 in all three channels, so the values survive the conversion.
TEST_F(PreviewsTest, OkMakesTheWorkingBuffer24Bit) {
  Proc->IEBitmap()->Allocate(6, 4, ie8g);
  Proc->IEBitmap()->Fill(100.0);
  WhenShown([](TfPreviews* f) { Click(f, "btnOK"); });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peContrast}));
  EXPECT_EQ(Proc->IEBitmap()->PixelFormat(), ie24RGB);
  EXPECT_EQ(Proc->IEBitmap()->GetPixels_ie24RGB(3, 2), (TRGB{100, 100, 100}));
}

// Two operations are accepted in one session: the first when its page is left, the second by OK.
// They are logged as two lines but share a single undo entry, whose caption joins the page names.
TEST_F(PreviewsTest, LeavingAChangedPageAppliesItAndOkAppliesTheCurrentOne) {
  auto want = Copy();
  {
    auto p = TDuvarEzProc::CreateFromBitmap(want.get());
    p->IntensityRGBAll(10, 0, -10);
    p->HSVvar(20, 0, 0);
  }
  WhenShown([](TfPreviews* f) {
    f->SelectPage(peRGB);
    // Setting 1 is left alone and stays at 0, which matches the middle argument of IntensityRGBAll
    // above.
    f->SetParamValue(peRGB, 0, 10);
    f->SetParamValue(peRGB, 2, -10);
    f->SelectPage(peHSV);
    EXPECT_EQ(f->ParamValue(peRGB, 0), 0);  // applied, back to its default
    f->SetParamValue(peHSV, 0, 20);
    Click(f, "btnOK");
  });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peAll}));
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), want.get()));
  EXPECT_EQ(Proc->UndoCount(), 1);
  EXPECT_EQ(Proc->UndoCaptions(0), u"RGB, HSV");
  EXPECT_EQ(Proc->PreviewsLog().size(), 2u);
}

// No options are set here, so this runs on the processor's defaults, under which the reset also
// discards operations already applied: the list is emptied and the picture returns to its first
// state. OK then still answers true although nothing has changed.
TEST_F(PreviewsTest, HardResetBringsThePictureBack) {
  auto before = Copy();
  WhenShown([](TfPreviews* f) {
    f->SelectPage(peRGB);
    f->SetParamValue(peRGB, 0, 50);
    f->SelectPage(peHSV);  // applies RGB
    Click(f, "btnReset");
    EXPECT_TRUE(f->OpList->empty());
    Click(f, "btnOK");  // HSV untouched: nothing more
  });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peAll}));
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), before.get()));
}

TEST_F(PreviewsTest, ResetOfTheSelectedTabKeepsTheOthers) {
  // Replaces the whole option set. Leaving prppHardReset out is what lets the applied wave survive
  // the reset.
  Proc->SetPreviewsParams(TPRPreviewsParams{prppShowResetButton, prppResetSelectedTab});
  WhenShown([](TfPreviews* f) {
    f->SelectPage(peWave);
    f->SetParamValue(peWave, 0, 30);
    f->SelectPage(peLens);  // applies the wave
    f->SetParamValue(peLens, 4, 3);
    // Gamma is changed while Lens is the current page, to show that the reset leaves other pages'
    // settings alone. Lens setting 4 goes from 3 back to its default of 1.7.
    f->SetParamValue(peGamma, 0, 2);
    Click(f, "btnReset");
    EXPECT_EQ(f->ParamValue(peLens, 4), 1.7);
    EXPECT_EQ(f->ParamValue(peGamma, 0), 2);
    EXPECT_EQ(f->OpList->size(), 1u);  // no hard reset
    Click(f, "btnCancel");
  });
  Proc->DoPreviews(TPreviewEffects{peAll});
}

// DuvarEz2 shows the preview. With the lock on, a new value is stored but its pixels stay as they
// were until btnPreview is clicked.
TEST_F(PreviewsTest, LockedPreviewWaitsForTheButton) {
  Proc->SetPreviewsParams(TPRPreviewsParams{prppDefaultLockPreview});
  WhenShown([](TfPreviews* f) {
    auto before = std::make_unique<TIEBitmap>();
    before->Assign(f->DuvarEz2->IEBitmap());
    f->SetParamValue(peRGB, 0, 80);
    EXPECT_TRUE(SamePixels(f->DuvarEz2->IEBitmap(), before.get()));
    Click(f, "btnPreview");
    EXPECT_FALSE(SamePixels(f->DuvarEz2->IEBitmap(), before.get()));
    Click(f, "btnCancel");
  });
  Proc->DoPreviews(TPreviewEffects{peRGB});
}

// Clearing fIEBitmapValid makes the next operation on that view fail on purpose. It is done first
// on the preview, where the error text appears and the pixels stay, then on DuvarEz1, where OK
// must fail without closing the dialog. Each flag is put back afterwards so that the rest of the
// session runs on valid bitmaps.
TEST_F(PreviewsTest, AFailingOperationShowsItsTextAndKeepsTheDialogOpen) {
  WhenShown([](TfPreviews* f) {
    auto before = std::make_unique<TIEBitmap>();
    before->Assign(f->DuvarEz2->IEBitmap());
    f->DuvarEz2->fIEBitmapValid = false;
    f->SetParamValue(peRGB, 0, 30);
    EXPECT_EQ(f->LastError(), u"Active layer does not contain bitmap");
    EXPECT_EQ(f->Dialog()->findChild<QLabel*>("lblError")->text(), "Active layer does not contain bitmap");
    EXPECT_TRUE(SamePixels(f->DuvarEz2->IEBitmap(), before.get()));
    f->DuvarEz2->fIEBitmapValid = true;
    f->DuvarEz1->fIEBitmapValid = false;
    Click(f, "btnOK");
    EXPECT_TRUE(f->Visible());
    f->DuvarEz1->fIEBitmapValid = true;
    Click(f, "btnCancel");
  });
  EXPECT_FALSE(Proc->DoPreviews(TPreviewEffects{peRGB}));
  EXPECT_TRUE(Proc->PreviewsLog().empty());
}

// Limits can depend on the picture: Crop's setting 2 is a column index, so with 24 columns 1000
// becomes 23. Others are fixed, such as 100 for brightness and 0.01 for gamma, which keeps gamma
// above zero.
TEST_F(PreviewsTest, SettingsOutsideTheirRangeAreClamped) {
  WhenShown([](TfPreviews* f) {
    f->SetParamValue(peContrast, 0, 500);
    EXPECT_EQ(f->ParamValue(peContrast, 0), 100);
    f->SetParamValue(peCrop, 2, 1000);
    EXPECT_EQ(f->ParamValue(peCrop, 2), 23);  // last column of 24
    f->SetParamValue(peGamma, 0, -1);
    EXPECT_DOUBLE_EQ(f->ParamValue(peGamma, 0), 0.01);
    Click(f, "btnCancel");
  });
  Proc->DoPreviews(TPreviewEffects{peAll});
}

// ---- write-back --------------------------------------------------------------------------------------

class PreviewsSelection : public PreviewsTest {
 protected:
  // The base SetUp must run first, as it creates the processor that the view is attached to.
  void SetUp() override {
    PreviewsTest::SetUp();
    FillVaried(View.IEBitmap(), 24, 16);
    Proc->SetAttachedDuvarEz(&View);
  }
  // The mask has one bit per pixel and the same 24 x 16 size as the picture. Both corners belong
  // to the selection: 4 to 11 is 8 columns and 3 to 9 is 7 rows.
  void Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    View.fSel = true;
    View.fSelectionMask->AllocateBits(24, 16, 1);
    View.fSelectionMask->SetRectangle(x1, y1, x2, y2, 1);
  }
  // A member, so it outlives the processor attached to it, which TearDown destroys before the
  // fixture's members go.
  TDuvarEzView View;
};

TEST_F(PreviewsSelection, OnlySelectedPixelsChange) {
  Select(4, 3, 11, 9);
  auto before = Copy();
  WhenShown([](TfPreviews* f) {
    // The dialog works on the part enclosed by the selection, not on the whole picture.
    EXPECT_EQ(f->DuvarEz1->IEBitmap()->Width(), 8);
    EXPECT_EQ(f->DuvarEz1->IEBitmap()->Height(), 7);
    f->SetParamValue(peRGB, 0, 40);
    Click(f, "btnOK");
  });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peRGB}));
  TIEBitmap* b = Proc->IEBitmap();
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 24; ++x) {
      TRGB want = before->GetPixels_ie24RGB(x, y);
      // Builds the expected pixel from the snapshot: inside the selection red rises by 40, capped
      // at 255. At x = 4 it goes from 20 + 36 = 56 to 96. Outside, the snapshot's pixel must be
      // unchanged.
      if (x >= 4 && x <= 11 && y >= 3 && y <= 9) want.r = uint8_t(std::min(255, want.r + 40));
      ASSERT_EQ(b->GetPixels_ie24RGB(x, y), want) << x << "," << y;
    }
}

// The 8 x 7 part is resized to a width of 30, more than the picture has, yet the picture must keep
// its 24 x 16 size.
TEST_F(PreviewsSelection, ResizeInsideASelectionStaysInItsPlace) {
  Select(4, 3, 11, 9);
  WhenShown([](TfPreviews* f) {
    f->SetParamValue(peResize, 0, 30);
    Click(f, "btnOK");
  });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peResize}));
  EXPECT_EQ(Proc->IEBitmap()->Width(), 24);
  EXPECT_EQ(Proc->IEBitmap()->Height(), 16);
}

TEST_F(PreviewsSelection, ResizeOfASelectionCoveringThePictureReplacesIt) {
  // Inclusive corners 0 to 23 and 0 to 15 take in the whole picture; in that case the resized
  // result replaces it and sets its new size.
  Select(0, 0, 23, 15);
  WhenShown([](TfPreviews* f) {
    f->SetParamValue(peResize, 0, 30);
    f->SetParamValue(peResize, 1, 10);
    Click(f, "btnOK");
  });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peResize}));
  EXPECT_EQ(Proc->IEBitmap()->Width(), 30);
  EXPECT_EQ(Proc->IEBitmap()->Height(), 10);
}

TEST_F(PreviewsTest, AWorkingCopyRefusedRaisesWithoutTheDialog) {
  const auto was = Copy();
  auto& settings = IEGlobalSettings();
  // These settings are global, so they are saved for restoring. Both have to be off for the
  // refusal, as otherwise a bitmap could be placed by another means than one plain allocation.
  const bool fragment = settings.AutoFragmentBitmap, disk = settings.AutoLocateOnDisk;
  WhenShown([](TfPreviews* f) { Click(f, "btnCancel"); });
  settings.AutoFragmentBitmap = settings.AutoLocateOnDisk = false;
  // Less than the 24 x 16 picture's copy.
  IESetAllocationLimit(1000);
  // At 3 bytes per pixel the copy needs 24 x 16 x 3 = 1152 bytes, above the limit of 1000.
  // EXPECT_THROW does not leave the test on failure, so the limit and the settings are restored
  // either way.
  EXPECT_THROW(Proc->DoPreviews(TPreviewEffects{peResize}), EOutOfMemory);
  IESetAllocationLimit(-1);
  settings.AutoFragmentBitmap = fragment;
  settings.AutoLocateOnDisk = disk;
  EXPECT_EQ(Opened, 0);
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), was.get()));
}

TEST_F(PreviewsTest, AResizeWhosePictureIsRefusedRaisesAndLeavesThePicture) {
  const auto was = Copy();
  auto& settings = IEGlobalSettings();
  const bool fragment = settings.AutoFragmentBitmap, disk = settings.AutoLocateOnDisk;
  // Once the dialog is answered, memory for a 24 x 16 picture, not for 40 x 12 (no undo copy is taken).
  Proc->SetAutoUndo(false);
  WhenShown([&](TfPreviews* f) {
    f->SetParamValue(peResize, 0, 40);
    f->SetParamValue(peResize, 1, 12);
    // The limit is set after the click so that it does not hinder the dialog's own work, only what
    // DoPreviews does afterwards. 24 x 16 needs 1152 bytes and fits under 1300; 40 x 12 needs 1440
    // and does not.
    Click(f, "btnOK");
    settings.AutoFragmentBitmap = settings.AutoLocateOnDisk = false;
    IESetAllocationLimit(1300);
  });
  EXPECT_THROW(Proc->DoPreviews(TPreviewEffects{peResize}), EOutOfMemory);
  IESetAllocationLimit(-1);
  settings.AutoFragmentBitmap = fragment;
  settings.AutoLocateOnDisk = disk;
  EXPECT_EQ(Opened, 1);
  // The new picture's memory must be obtained before the old one is given up, or the refusal would
  // lose the picture.
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), was.get()));
}

TEST_F(PreviewsTest, ResizeWithoutSelectionReplacesThePicture) {
  auto want = Copy();
  TDuvarEzProc::CreateFromBitmap(want.get())->Resample(40, 12, rfBicubic, false);
  WhenShown([](TfPreviews* f) {
    f->SetParamValue(peResize, 0, 40);
    f->SetParamValue(peResize, 1, 12);
    // Settings are doubles, so the filter is passed as the number of its enum value.
    f->SetParamValue(peResize, 2, rfBicubic);
    Click(f, "btnOK");
  });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peResize}));
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), want.get()));
}

// ---- every page against its operation -------------------------------------------------------------------

struct TPageCase {
  const char* Name;
  TPreviewEffect Page;
  std::vector<std::pair<int32_t, double>> Settings;
  std::function<void(TDuvarEzProc*)> Direct;
};
void PrintTo(const TPageCase& c, std::ostream* os) { *os << c.Name; }

class PreviewsPages : public PreviewsTest, public ::testing::WithParamInterface<TPageCase> {};

// Compares two routes to one result: Direct on a copy, and the page's settings accepted through
// the dialog. The undo caption is checked against PageCaption, so the caption and the page cannot
// drift apart unnoticed.
TEST_P(PreviewsPages, AcceptedPageGivesItsOperationsPixels) {
  const TPageCase& c = GetParam();
  auto want = Copy();
  // The temporary processor lives until the end of this statement, long enough for Direct to
  // finish on want.
  c.Direct(TDuvarEzProc::CreateFromBitmap(want.get()).get());
  WhenShown([&](TfPreviews* f) {
    EXPECT_TRUE(f->SelectPage(c.Page));
    for (const auto& [i, v] : c.Settings) f->SetParamValue(c.Page, i, v);
    EXPECT_EQ(f->LastError(), u"");
    Click(f, "btnOK");
  });
  EXPECT_TRUE(Proc->DoPreviews(TPreviewEffects{peAll}));
  EXPECT_TRUE(SamePixels(Proc->IEBitmap(), want.get()));
  EXPECT_EQ(Proc->UndoCaptions(0), TfPreviews::PageCaption(c.Page));
}

TGraphFilter Sharpening() {
  TGraphFilter f;
  const int32_t v[9] = {0, -1, 0, -1, 8, -1, 0, -1, 0};
  // Cells are filled row by row: index 4 is row 1, column 1, the centre. The UserFilter case uses
  // the same numbering for settings 0 to 8, with the divisor as setting 9. The cells add up to 8 -
  // 4 = 4, equal to the divisor, so evenly coloured areas keep their brightness.
  for (int i = 0; i < 9; ++i) f.Values[i / 3][i % 3] = v[i];
  f.Divisor = 4;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PreviewsPages,
    ::testing::Values(
        TPageCase{"Contrast", peContrast, {{0, -10}, {1, 40}, {2, -30}},
                  [](TDuvarEzProc* p) { p->AdjustBrightnessContrastSaturation(-10, 40, -30); }},
        TPageCase{"HSV", peHSV, {{0, 45}, {1, -20}, {2, 10}}, [](TDuvarEzProc* p) { p->HSVvar(45, -20, 10); }},
        TPageCase{"HSL", peHSL, {{0, -60}, {1, 30}, {2, -5}}, [](TDuvarEzProc* p) { p->HSLvar(-60, 30, -5); }},
        TPageCase{"RGB", peRGB, {{0, 25}, {1, -40}, {2, 5}}, [](TDuvarEzProc* p) { p->IntensityRGBAll(25, -40, 5); }},
        TPageCase{"UserFilter", peUserFilt, {{1, -1}, {3, -1}, {4, 8}, {5, -1}, {7, -1}, {9, 4}},
                  [](TDuvarEzProc* p) { p->ApplyFilter(Sharpening()); }},
        TPageCase{"Equalize", peEqualize, {{0, 30}, {1, 200}},
                  [](TDuvarEzProc* p) { p->HistEqualize(TRGB{30, 30, 30}, TRGB{200, 200, 200}); }},
        TPageCase{"BumpMap", peBumpMap, {{0, 10}, {1, 5}, {2, 8}, {3, 6}, {4, 40}, {5, double(0x80C0FF)}},
                  [](TDuvarEzProc* p) { p->BumpMapping(10, 5, 8, 6, 40, TColor2TRGB(0x80C0FF)); }},
        TPageCase{"Lens", peLens, {{0, 12}, {1, 8}, {2, 14}, {3, 10}, {4, 2.5}},
                  [](TDuvarEzProc* p) { p->Lens(12, 8, 14, 10, 2.5); }},
        TPageCase{"Wave", peWave, {{0, 3}, {1, 7}, {2, 90}, {3, 1}}, [](TDuvarEzProc* p) { p->Wave(3, 7, 90, true); }},
        TPageCase{"Morph", peMorph, {{0, 2}, {1, 2}}, [](TDuvarEzProc* p) { p->Opening(2); }},
        TPageCase{"Rotate", peRotate, {{0, 30}, {1, ierBilinear}},
                  [](TDuvarEzProc* p) { p->Rotate(30, ierBilinear, TColor(0)); }},
        TPageCase{"FFT", peFFT, {{0, 1}, {2, 0}, {3, 0}, {4, 5}, {5, 5}},
                  [](TDuvarEzProc* p) { p->FTClearZone(0, 0, 5, 5, true); }},
        TPageCase{"Gamma", peGamma, {{0, 1.8}, {2, 0}}, [](TDuvarEzProc* p) {
                    // Setting 2 at 0 switches green off, while red and blue stay on by default.
                    p->GammaCorrect(1.8, TIEChannels{iecRed, iecBlue});
                  }},
        TPageCase{"Sharpen", peSharpen, {{0, 20}, {1, 3}}, [](TDuvarEzProc* p) { p->Sharpen(20, 3); }},
        TPageCase{"Resize", peResize, {{0, 12}, {1, 20}, {2, rfLanczos3}},
                  [](TDuvarEzProc* p) { p->Resample(12, 20, rfLanczos3, false); }},
        TPageCase{"SoftShadow", peSoftShadow, {{0, 2.5}, {1, 4}, {2, -2}, {4, double(0x0000FF)}, {5, 70}},
                  [](TDuvarEzProc* p) { p->AddSoftShadow(2.5, 4, -2, true, TColor(0x0000FF), 70); }},
        TPageCase{"AutoEnhance", peAutoEnhance, {{0, 2}}, [](TDuvarEzProc* p) { p->AutoDuvarEzhance3(); }},
        TPageCase{"Crop", peCrop, {{0, 3}, {1, 2}, {2, 17}, {3, 11}}, [](TDuvarEzProc* p) { p->Crop(3, 2, 17, 11); }}),
    [](const auto& i) { return std::string(i.param.Name); });

// ---- user filter files and screenshots ------------------------------------------------------------------

std::string ReadAll(const std::string& Path) {
  // Binary mode prevents line-end translation, which would spoil the size and byte comparison.
  std::ifstream f(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(PreviewsTest, UserFilterSavedAndLoadedAgainIsByteIdentical) {
  QTemporaryDir Tmp;
  const std::string a = Tmp.path().toStdString() + "/a.flt", b = Tmp.path().toStdString() + "/b.flt";
  Proc->SetFiltersInitialDir(UTF8ToString(Tmp.path().toStdString()));
  WhenShown([&](TfPreviews* f) {
    f->SelectPage(peUserFilt);
    // All ten values differ and signs are mixed, so a swapped cell or a lost sign shows up after
    // loading.
    const double v[10] = {1, -2, 3, -4, 12, 5, -6, 7, -8, 9};
    for (int i = 0; i < 10; ++i) f->SetParamValue(peUserFilt, i, v[i]);
    auto save = [f](const std::string& Path) {
      // The inner dialog is modal too, so its callback has to be registered before SaveFilter
      // opens it.
      WhenDialogShown<QFileDialog>([Path](QFileDialog* d) {
        dialogtest::FillFileDialog(d, QString::fromStdString(Path));
        QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
      });
      EXPECT_TRUE(f->SaveFilter());
    };
    save(a);
    // Clears the page, so the values checked after loading must have come from the file.
    Click(f, "btnReset");
    EXPECT_EQ(f->ParamValue(peUserFilt, 0), 0);
    WhenDialogShown<QFileDialog>([a](QFileDialog* d) {
      EXPECT_EQ(d->directory().absolutePath().toStdString(), std::filesystem::path(a).parent_path().string());
      dialogtest::FillFileDialog(d, QString::fromStdString(a));
      QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
    });
    EXPECT_TRUE(f->LoadFilter());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f->ParamValue(peUserFilt, i), v[i]) << i;
    save(b);
    Click(f, "btnCancel");
  });
  Proc->DoPreviews(TPreviewEffects{peUserFilt});
  const std::string bytesA = ReadAll(a);
  // Pins the length of the file, so a change of its layout is noticed even when saving and loading
  // still agree with each other.
  EXPECT_EQ(bytesA.size(), 43u);
  EXPECT_EQ(bytesA, ReadAll(b));
}

TEST_F(PreviewsTest, ScreenshotOfEveryPage) {
  std::filesystem::create_directories(IE_BUILD_DIR "/screenshots");
  int shots = 0;
  WhenShown([&](TfPreviews* f) {
    for (TPreviewEffect pg : f->Pages()) {
      f->SelectPage(pg);
      // Lets the newly selected page be laid out and painted before it is grabbed.
      QApplication::processEvents();
      const QImage shot = f->Dialog()->grab().toImage();
      EXPECT_FALSE(shot.isNull());
      std::string name = StringToUTF8(TfPreviews::PageCaption(pg));
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      // Only pictures that were really written are counted, so a failed save shows up in the total
      // of 18.
      if (shot.save(QString::fromStdString(std::string(IE_BUILD_DIR "/screenshots/previews_") + name + ".png")))
        ++shots;
    }
    Click(f, "btnCancel");
  });
  // A larger picture than the fixture's for the screenshots. Filling it after WhenShown is fine
  // because the handler does not run until DoPreviews.
  FillVaried(Proc->IEBitmap(), 160, 120);
  Proc->DoPreviews(TPreviewEffects{peAll});
  EXPECT_EQ(shots, 18);
}

}  // namespace
