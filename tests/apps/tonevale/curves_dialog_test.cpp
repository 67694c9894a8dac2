// The curves dialog driven like a user: point editing on the graph, the preview, "&Apply" and "Ok"
// into the main view, the presets, and the whole opening sequence on a photograph.
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>
#include <fstream>
#include <iterator>

#include "apps/tonevale/dialogs/curvesdialog.h"
#include "apps/tonevale/dialogs/tonedialogs.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/ui/ControlPeer.h"
#include "tone_dialog_util.h"

namespace {

using namespace tonetest;

// A file that cannot be opened yields an empty vector, so a missing preset shows up as a failed
// comparison with the expected bytes.
std::vector<uint8_t> ReadAll(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before the caller goes on to open the dialog.
void WriteAll(const std::string& f, const std::vector<uint8_t>& b) {
  std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Source mapped Times times through the combined tables of S.
void ApplyTables(TIEBitmap& Dest, TIEBitmap& Source, const TCurvesState& S, int Times) {
  // Both bitmaps must hold three bytes per pixel, because the walk below steps by 3. The lookup is
  // repeated for Times greater than 1, as a second "&Apply" works on the levels that the first one
  // left behind.
  uint8_t R[256], G[256], B[256];
  S.CombinedTables(R, G, B);
  Dest.Assign(&Source);
  for (int y = 0; y < Dest.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(Dest.GetScanLine(y));
    for (int x = 0; x < Dest.Width(); ++x, p += 3)
      for (int t = 0; t < Times; ++t) {
        // The bytes of a pixel lie in the order blue, green, red, which is also the order in the
        // expected vectors of the MainPixel checks.
        p[0] = B[p[0]];
        p[1] = G[p[1]];
        p[2] = R[p[2]];
      }
  }
}

// The graph pixel of a level pair.
QPoint At(int x, int y) { return QPoint(x + 8, 263 - y); }

// Every test starts with a gradient in the main view, a copy of it in Original and an open dialog.
// At() turns levels into graph pixels: (0, 0) lies at pixel (8, 263) and (255, 255) at (263, 8),
// since y grows downwards on the screen.
class CurvesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillGradient(*View.IEBitmap());
    View.Update();
    // The copy is taken before the dialog opens, so later comparisons show what the dialog itself
    // changed.
    Original.Assign(View.IEBitmap());
    Open();
  }
  // Calling this again replaces the dialog: the new one is built first, then the assignment
  // destroys the old one. Tests use it when the picture or the preset folder has changed since
  // SetUp.
  void Open() {
    TToneDialogHost Host;
    Host.View = &View;
    Dlg = std::make_unique<TFormCurvesCorrection>(Host);
    Dlg->LoadPicture(View.IEBitmap());
    Dlg->show();
  }
  // With equal ends this is a plain click, which may add a point but leaves it where it was
  // pressed.
  void Drag(QPoint From, QPoint To) {
    Press(Dlg->imgCurve, From);
    MoveHeld(Dlg->imgCurve, To);
    Release(Dlg->imgCurve, To);
  }
  void SaveAs(const QString& Name) {
    // The handler has to be in place before the click, because the click opens a modal box that
    // keeps control until it is closed.
    WhenModal<QInputDialog>([Name](QInputDialog* d) {
      d->setTextValue(Name);
      d->accept();
    });
    QTest::mouseClick(Dlg->btnAdd, Qt::LeftButton);
  }
  std::vector<uint8_t> MainPixel(int x, int y) { return Pixel(*View.IEBitmap(), x, y); }

  // Members are destroyed in reverse order, so Dlg goes first, while the view it points to and the
  // temporary folder still exist. Keep Dlg last.
  TempProgramFolder Folder;
  CapturedMessages Messages;
  TDuvarEzView View;
  TIEBitmap Original;
  std::unique_ptr<TFormCurvesCorrection> Dlg;
};

TEST_F(CurvesDialogTest, ANewDialogShowsTheDiagonalTwoCornerPointsAndTheUntouchedPicture) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(Dlg->Curves.nPts[c], 2);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(Dlg->Curves.CurveLUT[c][v], v);
  }
  TBitmap& P = Dlg->imgCurve->Picture();
  EXPECT_EQ(P.GetPixelColor(136, 135), clBlack);  // (128, 128) on the diagonal
  // The corner point itself lies at x = 8; sampling 3 pixels to its left shows that a square is
  // drawn around it and not just the end of the curve.
  EXPECT_EQ(P.GetPixelColor(5, 263), clBlack);    // the square of (0, 0)
  EXPECT_EQ(P.GetPixelColor(260, 8), clBlack);    // and of (255, 255)
  EXPECT_EQ(P.GetPixelColor(20, 20), clWhite);    // above the curve and every histogram bar
  EXPECT_TRUE(SamePixels(*Dlg->imgView->IEBitmap(), Original));
  EXPECT_TRUE(SamePixels(*Dlg->PreviewSource, Original));  // never enlarged
  SaveScreenshot(Dlg.get(), "tonevale_curves_dialog.png");
}

TEST_F(CurvesDialogTest, DraggingTheMasterMiddleUpBrightensEveryChannel) {
  // The press lands on the diagonal, far from both corner points, so it adds a third point, and
  // the held move then lifts that point to 160.
  Drag(At(128, 128), At(128, 160));
  EXPECT_EQ(Dlg->Curves.nPts[0], 3);
  EXPECT_EQ(Dlg->Curves.CurveLUT[0][128], 160);
  QTest::mouseClick(Dlg->Ok1, Qt::LeftButton);
  EXPECT_EQ(MainPixel(32, 32), (std::vector<uint8_t>{160, 160, 160}));  // was 128, 128, 128
}

TEST_F(CurvesDialogTest, TheRedCurveAloneChangesOnlyRed) {
  QTest::mouseClick(Dlg->rbRed, Qt::LeftButton);
  EXPECT_EQ(Dlg->Curves.CurveChannel, 1);
  Drag(At(128, 128), At(128, 160));
  // The master curve still has its two corner points, so the drag edited only the channel chosen
  // by the radio button.
  EXPECT_EQ(Dlg->Curves.nPts[0], 2);
  QTest::mouseClick(Dlg->Ok1, Qt::LeftButton);
  EXPECT_EQ(MainPixel(32, 32), (std::vector<uint8_t>{128, 128, 160}));
}

TEST_F(CurvesDialogTest, TheMasterCurveActsOnTheResultOfTheRedCurve) {
  QTest::mouseClick(Dlg->rbRed, Qt::LeftButton);
  Drag(At(128, 128), At(128, 160));
  QTest::mouseClick(Dlg->rbRGB, Qt::LeftButton);
  // The master is raised at 160 because that is what the red curve makes of 128. Red therefore
  // runs 128 to 160 to 200, while blue and green enter the master table directly at 128.
  Drag(At(160, 160), At(160, 200));
  const uint8_t* M = Dlg->Curves.CurveLUT[0];
  EXPECT_EQ(M[160], 200);
  QTest::mouseClick(Dlg->Ok1, Qt::LeftButton);
  EXPECT_EQ(MainPixel(32, 32), (std::vector<uint8_t>{M[128], M[128], 200}));
}

TEST_F(CurvesDialogTest, APressWithinFivePixelsGrabsThePointAndOneFurtherAddsAPoint) {
  Drag(At(128, 128), At(128, 160));
  // The offset from (128, 160) is 3 pixels each way, and the square root of 18 is about 4.2, so
  // the existing point moves and the count stays at 3.
  Drag(At(131, 157), At(140, 100));  // 4.2 pixels away
  ASSERT_EQ(Dlg->Curves.nPts[0], 3);
  EXPECT_EQ(Dlg->Curves.ptX[0][1], 140);
  EXPECT_EQ(Dlg->Curves.ptY[0][1], 100);
  Drag(At(146, 100), At(146, 100));  // 6 pixels away
  EXPECT_EQ(Dlg->Curves.nPts[0], 4);
  // After the release no point is held any more, which -1 stands for.
  EXPECT_EQ(Dlg->SelectedPoint, -1);
}

TEST_F(CurvesDialogTest, APointAtTheInputOfAnotherIsNotInserted) {
  Drag(At(128, 128), At(128, 160));
  // The press is 100 pixels below the existing point, too far to grab it, yet it has the same
  // input 128. Inputs must increase strictly, so the new point is dropped and the old one keeps
  // its output 160.
  Drag(At(128, 60), At(128, 60));
  EXPECT_EQ(Dlg->Curves.nPts[0], 3);
  EXPECT_EQ(Dlg->Curves.ptY[0][1], 160);
}

TEST_F(CurvesDialogTest, AThirtySecondPointCannotBeAdded) {
  std::string s;
  // Inputs 0, 8, ... 240 make 31 points. The press at 250 is then clear of all of them and has an
  // input of its own, so the count alone can be the reason for the refusal.
  for (int x = 0; x <= 240; x += 8) {
    if (!s.empty()) s += ",";
    s += std::to_string(x);
    s += ",";
    s += std::to_string(x);
  }
  Dlg->SetCurve(s);
  ASSERT_EQ(Dlg->Curves.nPts[0], 31);
  Drag(At(250, 100), At(250, 100));
  EXPECT_EQ(Dlg->Curves.nPts[0], 31);
}

TEST_F(CurvesDialogTest, ARightClickWithTwoPointsShowsTheMessageAndOnAPointDeletesIt) {
  // This press is on no point at all and still brings up the message, so the lower limit of two
  // points holds wherever the click lands.
  Press(Dlg->imgCurve, At(100, 30), Qt::RightButton);
  EXPECT_EQ(Messages.Texts, std::vector<std::string>{"At least two points must exist."});
  EXPECT_EQ(Dlg->Curves.nPts[0], 2);
  Drag(At(128, 128), At(128, 160));
  Press(Dlg->imgCurve, At(128, 160), Qt::RightButton);
  EXPECT_EQ(Dlg->Curves.nPts[0], 2);
  EXPECT_EQ(Dlg->Curves.CurveLUT[0][128], 128);
  // Deleting the third point adds no message, as two points remain afterwards.
  EXPECT_EQ(Messages.Texts.size(), 1u);
}

TEST_F(CurvesDialogTest, PressesOnTheGraphsLeftAndRightEdgesAreIgnored) {
  // Columns 8 and 263 are the levels 0 and 255, the inputs of the two corner points. Row 100 is
  // far from both, so neither press could count as grabbing one.
  Drag(QPoint(8, 100), QPoint(8, 100));
  Drag(QPoint(263, 100), QPoint(263, 100));
  EXPECT_EQ(Dlg->Curves.nPts[0], 2);
}

struct ApplyCase {
  const char* Name;
  std::vector<int> Presses;  // 0 "&Apply", 1 "Ok"
  int Times;
};

// The fixture already derives from the test base class, so only the parameter interface is added
// here; TestWithParam would bring in that base a second time.
class CurvesApplyTest : public CurvesDialogTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(CurvesApplyTest, WritesTheCurvesIntoTheMainViewOncePerApplyAndOkOnlyWhenNothingWasApplied) {
  Dlg->SetCurve("0,0,128,160,255,255");
  for (int b : GetParam().Presses) QTest::mouseClick(b == 0 ? Dlg->Apply1 : Dlg->Ok1, Qt::LeftButton);
  TIEBitmap Expected;
  // The expectation starts from Original and not from the view, so one application too many or too
  // few changes the result: twice takes 128 to 160 and then to the table's value at 160.
  ApplyTables(Expected, Original, Dlg->Curves, GetParam().Times);
  EXPECT_TRUE(SamePixels(*View.IEBitmap(), Expected));
  EXPECT_TRUE(Dlg->ACurveApplied);
}

INSTANTIATE_TEST_SUITE_P(Presses, CurvesApplyTest,
                         ::testing::Values(ApplyCase{"ApplyTwiceAppliesTwice", {0, 0}, 2},
                                           ApplyCase{"OkAfterApplyAddsNothing", {0, 1}, 1},
                                           ApplyCase{"OkAloneAppliesOnce", {1}, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(CurvesDialogTest, CancelWritesNothing) {
  Dlg->SetCurve("0,0,128,160,255,255");
  QTest::mouseClick(Dlg->Cancel1, Qt::LeftButton);
  EXPECT_TRUE(SamePixels(*View.IEBitmap(), Original));
  EXPECT_EQ(Dlg->result(), QDialog::Rejected);
}

TEST_F(CurvesDialogTest, AHeldPressOnThePreviewShowsTheUntouchedPicture) {
  Dlg->SetCurve("0,0,128,160,255,255");
  TIEBitmap Curved;
  ApplyTables(Curved, Original, Dlg->Curves, 1);
  // This must hold before the press, otherwise the return to Original below would prove nothing.
  ASSERT_TRUE(SamePixels(*Dlg->imgView->IEBitmap(), Curved));
  QWidget* W = IEControlWidget(Dlg->imgView.get());
  ASSERT_NE(W, nullptr);
  Press(W, QPoint(20, 20));
  EXPECT_TRUE(SamePixels(*Dlg->imgView->IEBitmap(), Original));
  Release(W, QPoint(20, 20));
  EXPECT_TRUE(SamePixels(*Dlg->imgView->IEBitmap(), Curved));
}

TEST_F(CurvesDialogTest, ResizingTheDialogResamplesThePreviewToTheNewSize) {
  FillGradient(*View.IEBitmap(), 1000, 800);
  // The dialog from SetUp still shows the small gradient, so a new one has to load the larger
  // picture.
  Open();
  EXPECT_EQ(Dlg->imgView->Width(), 536);
  EXPECT_EQ(Dlg->PreviewSource->Width(), 536);
  // The width limits the fit, and the height is rounded down: 800 × 536 / 1000 = 428.8 becomes
  // 428. After the resize, 800 × 336 / 1000 = 268.8 becomes 268.
  EXPECT_EQ(Dlg->PreviewSource->Height(), 428);
  Dlg->resize(640, 558);
  EXPECT_EQ(Dlg->PreviewSource->Width(), 336);
  EXPECT_EQ(Dlg->PreviewSource->Height(), 268);
  EXPECT_EQ(Dlg->imgView->IEBitmap()->Width(), 336);
}

TEST_F(CurvesDialogTest, AMainPictureThatIsNotRgbIsConvertedBeforeTheCurvesAreWritten) {
  TIEBitmap* B = View.IEBitmap();
  // The main picture changes its format behind the open dialog, so the conversion has to happen
  // when "Ok" writes the curves and not when the dialog loads its preview.
  B->Allocate(4, 2, ie8g);
  for (int y = 0; y < 2; ++y) std::memset(B->GetScanLine(y), 128, 4);
  Dlg->SetCurve("0,0,128,160,255,255");
  QTest::mouseClick(Dlg->Ok1, Qt::LeftButton);
  ASSERT_EQ(B->PixelFormat(), ie24RGB);
  EXPECT_EQ(Pixel(*B, 3, 1), (std::vector<uint8_t>{160, 160, 160}));
}

// ---- presets ------------------------------------------------------------------------------------------

TEST_F(CurvesDialogTest, AMissingCurvesFolderIsCreatedAndTheListIsEmpty) {
  // SetUp has already opened the dialog, and that opening is what creates the folder.
  EXPECT_TRUE(fs::is_directory(Folder.Curves()));
  EXPECT_EQ(Dlg->cbPreset->count(), 0);
  EXPECT_EQ(Dlg->CurvesPath, Folder.Curves());
}

TEST_F(CurvesDialogTest, SavingTheUntouchedCurvesAsFlatWritesTheRecordAndTwiceKeepsOneEntry) {
  SaveAs("Flat");
  // All numbers are 16 bits with the high byte first: version 4, then five curves, each a count of
  // 2 and the points (0, 0) and (255, 255). The dialog edits four curves; the fifth is written
  // flat.
  std::vector<uint8_t> Expected = {0, 4, 0, 5};
  for (int i = 0; i < 5; ++i) Expected.insert(Expected.end(), {0, 2, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF});
  EXPECT_EQ(ReadAll(Folder.Curves() + "Flat.acv"), Expected);
  SaveAs("Flat");
  ASSERT_EQ(Dlg->cbPreset->count(), 1);
  EXPECT_EQ(Dlg->cbPreset->currentText(), "Flat");
  // "Bright" sorts before "Flat", so it goes in at index 0 and the selection follows it there.
  SaveAs("Bright");
  EXPECT_EQ(Dlg->cbPreset->itemText(0), "Bright");
  EXPECT_EQ(Dlg->cbPreset->currentIndex(), 0);
}

TEST_F(CurvesDialogTest, CancellingTheNameBoxSavesNothing) {
  WhenModal<QInputDialog>([](QInputDialog* d) { d->reject(); });
  QTest::mouseClick(Dlg->btnAdd, Qt::LeftButton);
  EXPECT_TRUE(fs::is_empty(Folder.Curves()));
  EXPECT_EQ(Dlg->cbPreset->count(), 0);
}

TEST_F(CurvesDialogTest, ANameThatLeavesTheFolderIsRefusedWithAMessage) {
  SaveAs("../Outside");
  // Joined to the folder's path, the name would end up one level higher, so that is where the test
  // looks for a stray file.
  EXPECT_FALSE(fs::exists(Folder.Path / "Outside.acv"));
  EXPECT_TRUE(fs::is_empty(Folder.Curves()));
  ASSERT_EQ(Messages.Texts.size(), 1u);
  EXPECT_EQ(Dlg->cbPreset->count(), 0);
}

TEST_F(CurvesDialogTest, ASavedPresetReloadsToTheSameTables) {
  Drag(At(128, 128), At(128, 160));
  QTest::mouseClick(Dlg->rbBlue, Qt::LeftButton);
  Drag(At(64, 64), At(64, 30));
  // This is a copy by value; a reference would follow the reset below and make the comparison
  // meaningless.
  const TCurvesState Saved = Dlg->Curves;
  SaveAs("Mine");
  QTest::mouseClick(Dlg->ResetAll1, Qt::LeftButton);
  ASSERT_EQ(Dlg->Curves.nPts[0], 2);
  Dlg->cbPreset->setCurrentIndex(0);
  // Setting the index from code does not emit activated, which Qt reserves for a choice by the
  // user, so the test sends it itself.
  emit Dlg->cbPreset->activated(0);
  EXPECT_EQ(Dlg->Curves.CurveChannel, 3);  // the edited channel stays current
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(Dlg->Curves.nPts[c], Saved.nPts[c]);
    // The tables are copied into vectors to compare their contents; two plain arrays would compare
    // as addresses.
    EXPECT_EQ(std::vector<uint8_t>(Saved.CurveLUT[c], Saved.CurveLUT[c] + 256),
              std::vector<uint8_t>(Dlg->Curves.CurveLUT[c], Dlg->Curves.CurveLUT[c] + 256))
        << "channel " << c;
  }
}

struct BadPresetCase {
  const char* Name;
  std::vector<uint8_t> Bytes;
  const char* Message;
};

class CurvesBadPresetTest : public CurvesDialogTest, public ::testing::WithParamInterface<BadPresetCase> {};

TEST_P(CurvesBadPresetTest, ShowsItsMessageAndKeepsTheCurves) {
  WriteAll(Folder.Curves() + "Bad.acv", GetParam().Bytes);
  Open();  // the list is read at creation
  // Three points tell a kept curve from a reset one, which would have two. The curve is set after
  // Open because that call replaces the dialog.
  Dlg->SetCurve("0,0,100,120,255,255");
  const TCurvesState Before = Dlg->Curves;
  ASSERT_EQ(Dlg->cbPreset->count(), 1);
  emit Dlg->cbPreset->activated(0);
  EXPECT_EQ(Messages.Texts, std::vector<std::string>{GetParam().Message});
  EXPECT_EQ(0, std::memcmp(Before.CurveLUT, Dlg->Curves.CurveLUT, sizeof(Before.CurveLUT)));
  EXPECT_EQ(Dlg->Curves.nPts[0], 3);
}

// This is the flat record with only its version byte changed, so nothing but the version can cause
// the refusal.
std::vector<uint8_t> Version1() {
  std::vector<uint8_t> b = {0, 1, 0, 5};
  for (int i = 0; i < 5; ++i) b.insert(b.end(), {0, 2, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF});
  return b;
}

// The cut record announces two points but ends after the first value of the first one, and the
// empty file lacks even a version. Both give the same message.
INSTANTIATE_TEST_SUITE_P(
    Files, CurvesBadPresetTest,
    ::testing::Values(BadPresetCase{"Version1", Version1(), "This file version is not supported. Sorry!"},
                      BadPresetCase{"CutShort", {0, 4, 0, 5, 0, 2, 0, 0}, "This file is not a valid curves preset."},
                      BadPresetCase{"Empty", {}, "This file is not a valid curves preset."}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- the opening sequence -----------------------------------------------------------------------------

struct HostCounters {
  int Locks = 0, Unlocks = 0;
  // The hooks capture this, so the counters must outlive every host made from them, and the object
  // must not move while a dialog uses it.
  TToneDialogHost Host(TDuvarEzView* View) {
    TToneDialogHost H;
    H.View = View;
    H.Preview_Lock = [this] { ++Locks; };
    H.Preview_Unlock = [this] { ++Unlocks; };
    return H;
  }
};

TEST(CurvesDialogOpeningTest, AnEmptyViewOpensNothing) {
  TDuvarEzView View;
  HostCounters C;
  ShowCurvesDialog(C.Host(&View));
  // No lock is taken for an empty view, so no unlock is owed either.
  EXPECT_EQ(C.Locks, 0);
  EXPECT_EQ(FormCurvesCorrection, nullptr);
}

TEST(CurvesDialogOpeningTest, OkOnAPhotographWritesTheTablesIntoTheLayerWithOneUndoSnapshot) {
  if (!QFile::exists(QStringLiteral(IE_PHOTOS_DIR "/chelsea.png"))) GTEST_SKIP() << "no test photographs";
  TempProgramFolder Folder;
  TDuvarEzView View;
  TDuvarEzIO IO(View.IEBitmap());
  ASSERT_TRUE(IO.LoadFromFile(std::string(IE_PHOTOS_DIR "/chelsea.png")));
  View.Update();
  TIEBitmap Original;
  Original.Assign(View.IEBitmap());
  // ApplyTables steps through three bytes per pixel, so the reference copy needs that format
  // whatever the picture file held.
  Original.ConvertToPixelFormat(ie24RGB);
  // The groups are master, red, green and blue, each with different points, so a swap of two
  // channels would change the result.
  const std::string Curve = "0,0,100,140,255,255|0,0,255,230|0,10,255,255|0,0,128,100,255,255";
  HostCounters C;
  bool Seen = false;
  // The handler is registered first because ShowCurvesDialog returns only after the dialog has
  // closed. Seen then proves that it ran; without it the checks inside could be skipped unnoticed.
  WhenModal<TFormCurvesCorrection>([&](TFormCurvesCorrection* d) {
    Seen = d == FormCurvesCorrection && d->ImgLoaded;
    EXPECT_EQ(C.Locks, 1);
    d->SetCurve(Curve);
    SaveScreenshot(d, "tonevale_curves_dialog_photo.png");
    QTest::mouseClick(d->Ok1, Qt::LeftButton);
  });
  ShowCurvesDialog(C.Host(&View));
  EXPECT_TRUE(Seen);
  EXPECT_EQ(C.Unlocks, 1);
  EXPECT_EQ(FormCurvesCorrection, nullptr);
  EXPECT_EQ(View.Proc()->UndoCount(), 1);
  // The dialog is gone by now, so the same text is parsed again into a separate state to build the
  // expected tables.
  TCurvesState S;
  ASSERT_TRUE(SetCurve(Curve, S));
  TIEBitmap Expected;
  ApplyTables(Expected, Original, S, 1);
  EXPECT_TRUE(SamePixels(*View.IEBitmap(), Expected));
}

}  // namespace
