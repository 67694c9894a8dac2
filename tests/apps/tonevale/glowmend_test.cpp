// The correction program's main window, driven in-process on the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "apps/tonevale/core/autocorrect.h"
#include "apps/tonevale/glowmend.h"
#include "imaging/bitmaps/ieblend.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/util/iepixfmt.h"
#include "imaging_ui/duvarezmview.h"
#include "imaging_ui/iehistogrambox.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/ControlPeer.h"
#include "platform/ui/ExPanel.h"
#include "dialog_test_util.h"
#include "apps/tonevale/batch_test_util.h"
#include "apps/app_test_util.h"

namespace fs = std::filesystem;

namespace {

// ==== the arithmetic of the corrections ====================================================================

TEST(GlowAutoCorrectTest, AutoColorPullsTheAverageTowardsGray) {
  // With red at 150 and blue at 50 the channels lie 100 apart, and 25 % of 100 is 25, so the
  // highest channel falls by 25 and the lowest rises by 25. The amount is a percentage, as the
  // last call shows: at 0 the same unequal averages give no offset.
  int32_t r = 0, g = 0, b = 0;
  GlowAutoColorOffsets(150, 100, 50, 25, r, g, b);
  EXPECT_EQ(r, -25);
  EXPECT_EQ(g, 12);  // 25 x 50 / 100 = 12.5, halves to even
  EXPECT_EQ(b, 25);
  GlowAutoColorOffsets(90, 90, 90, 25, r, g, b);
  // The bitwise OR is zero just when each of the three offsets is zero. A sum would not do here,
  // because offsets of -25 and 25 would cancel out and hide a change.
  EXPECT_EQ(r | g | b, 0);
  GlowAutoColorOffsets(150, 100, 50, 0, r, g, b);
  EXPECT_EQ(r | g | b, 0);
}

// One slider position with one picture size and the radius that must come out. At 3000x2000 the
// position 0 gives way to 9 while 128 stays 128, so a radius the user has set is kept and 0 or 1
// asks for one that suits the picture.
struct TRadiusCase {
  int32_t Position, Width, Height, Expected;
};
// GoogleTest finds this overload through the namespace of the argument and uses it when it prints
// the parameter of a failing case. Without it the message would show the raw bytes of the struct.
void PrintTo(const TRadiusCase& c, std::ostream* os) {
  *os << c.Width << "x" << c.Height << "_at_" << c.Position;
}
class GlowFillBackLightRadiusTest : public ::testing::TestWithParam<TRadiusCase> {};
TEST_P(GlowFillBackLightRadiusTest, FollowsThePictureSizeOnlyFromZeroOrOne) {
  const TRadiusCase& c = GetParam();
  EXPECT_EQ(GlowFillBackLightRadius(c.Position, c.Width, c.Height), c.Expected);
}
INSTANTIATE_TEST_SUITE_P(Sizes, GlowFillBackLightRadiusTest,
                         ::testing::Values(TRadiusCase{0, 3000, 2000, 9}, TRadiusCase{1, 400, 300, 2},
                                           TRadiusCase{0, 10000, 8000, 15}, TRadiusCase{128, 3000, 2000, 128}),
                         [](const auto& info) {
                           // The position has to be part of the name because 3000x2000 occurs
                           // twice, once at 0 and once at 128. GoogleTest demands a unique name
                           // for each case of a suite.
                           return std::to_string(info.param.Width) + "x" + std::to_string(info.param.Height) +
                                  "_at_" + std::to_string(info.param.Position);
                         });

// Both results are counts of levels from the outer end inwards. Levels 0 to 19 are empty, so lo is
// 20. Levels 236 to 255 are empty, so hi is 20 as well, and the bright end of the picture lies at
// 255 - 20 = 235.
TEST(GlowAutoCorrectTest, EmptyOuterLevelsCountAsSparse) {
  uint32_t c[256];
  for (int i = 0; i < 256; ++i) c[i] = (i < 20 || i > 235) ? 0 : 1000;
  int32_t lo = -1, hi = -1;
  ASSERT_TRUE(GlowCountSparseLevels(c, 50, 0, 40, 215, 255, lo, hi));
  EXPECT_EQ(lo, 20);
  EXPECT_EQ(hi, 20);  // levels 236..255
  // With 1000 pixels at every level no outer level is sparse. The variables still hold 20 from the
  // first call, so the zeros checked below can only have been written by the second one.
  for (int i = 0; i < 256; ++i) c[i] = 1000;
  ASSERT_TRUE(GlowCountSparseLevels(c, 50, 0, 40, 215, 255, lo, hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
}

// The false return is the sole sign that nothing was counted: both outputs keep what the caller
// put there. The start value 7 is neither 0 nor a count this empty histogram would suggest, so a
// write of either kind would show.
TEST(GlowAutoCorrectTest, ADivisorOfZeroCountsNothing) {
  uint32_t c[256] = {};
  int32_t lo = 7, hi = 7;
  EXPECT_FALSE(GlowCountSparseLevels(c, 0, 0, 40, 215, 255, lo, hi));
  EXPECT_EQ(lo, 7);
  EXPECT_EQ(hi, 7);
}

// The row chosen in the blend box is used as the operation's number, so the name table and the
// enumeration must keep the same order. Checking entry 11 and entry 37 on both sides catches an
// entry added or moved in just one of them.
TEST(GlowBlendListTest, ListsThirtyEightOperationsInTheirOrder) {
  EXPECT_STREQ(GlowBlendModeNames[0], "Normal");
  EXPECT_STREQ(GlowBlendModeNames[10], "Average");
  EXPECT_STREQ(GlowBlendModeNames[11], "Screen");
  EXPECT_STREQ(GlowBlendModeNames[37], "Luminosity");
  EXPECT_EQ(int(ielScreen), 11);
  EXPECT_EQ(int(ielLuminosity), 37);
}

// ==== the window ===========================================================================================

std::string Photo(const char* Name) { return std::string(IE_PHOTOS_DIR) + "/" + Name; }
// One file answers for the whole set of photographs. Tests that need them skip when it is absent,
// so a machine without the pictures reports skipped tests and not failures.
bool HavePhotos() { return fs::exists(Photo("truncated.jpg")); }

// QFileDialog declares accept() protected, so it is called by name through the meta-object system,
// which does not look at access. The direct connection runs it at once, so the dialog has been
// answered when this returns.
void AcceptFolder(QFileDialog* d, const std::string& Folder) {
  dialogtest::FillFileDialog(d, QString::fromStdString(Folder));
  QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
}

// Compares colour values only: an alpha channel or a different pixel format makes no difference to
// the result. The sizes are compared first, which keeps the pixel reads of B inside its bounds.
bool SameRgb(TIEBitmap* A, TIEBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height()) return false;
  for (int y = 0; y < A->Height(); ++y)
    for (int x = 0; x < A->Width(); ++x) {
      const TRGB a = A->GetPixels_ie24RGB(x, y), b = B->GetPixels_ie24RGB(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
    }
  return true;
}

// Gives each test a temporary folder that serves as the program folder, a list that collects the
// message boxes, and one window. The window looks for the handed-over image.png in the program
// folder while it is created, so a test puts that file there first and calls Start or Open
// afterwards.
class GlowmendTest : public ::testing::Test {
 protected:
  // The program folder and the message collector must stand before the window exists, since
  // creating it can already read the hand-over and report an error. Folder ends in a slash, so
  // tests append file names to it directly.
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Folder = Dir.path().toStdString() + "/";
    SetProgramFolder(Folder);
    CollectMessages(Messages);
  }
  // The window goes first, while the message hook and the program folder it may still use are in
  // place. Both are global and are put back so that the next test does not inherit this test's
  // folder or write into its message list.
  void TearDown() override {
    W.reset();
    MessageBoxHook = nullptr;
    SetProgramFolder("");
  }
  // The photograph is copied under the fixed name image.png whatever its own name is, because that
  // is the name the window looks for. Without an argument nothing is copied, and a file the test
  // itself wrote there is picked up just the same.
  void Start(const char* HandOver = nullptr) {
    if (HandOver) fs::copy_file(Photo(HandOver), Folder + "image.png");
    Open();
  }
  // Starts with a picture made here as the hand-over, for the cases that need no photograph.
  void StartWithPicture() {
    // The helper reports trouble through fatal assertions, which merely leave the helper. This
    // wrapper passes such a failure on, so no window is opened on a picture that was not written.
    // The default picture is 480 by 320 pixels.
    ASSERT_NO_FATAL_FAILURE(apptest::WritePicture(Folder + "image.png"));
    Open();
  }
  // Waits until the window is both exposed and active, since the tests that follow send mouse
  // events to its controls and grab what it has painted. The fixed size of 1280 by 860 keeps the
  // layout and the fitted zoom the same from run to run.
  void Open() {
    W = std::make_unique<TGlowmend>();
    W->resize(1280, 860);
    W->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
    W->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
  }
  // This is the view's own bitmap and not a copy, so it changes with each correction. A test that
  // needs the state before a step copies it with Assign first.
  TIEBitmap* Layer() { return W->DuvarEzView1->IEBitmap(); }
  // What the view shows, live preview included, once pending paints have run.
  QImage Shown() {
    QCoreApplication::processEvents();
    return IEControlWidget(W->DuvarEzView1.get())->grab().toImage();
  }
  // The pictures are for people to look at: nothing compares them, and a failed save does not fail
  // the test. The folder is joined to its name at compile time, so IE_BUILD_DIR has to be a string
  // literal.
  void Shot(const char* Name) {
    fs::create_directories(IE_BUILD_DIR "/screenshots");
    W->grab().save(QString::fromStdString(std::string(IE_BUILD_DIR "/screenshots/tonevale_") + Name + ".png"));
  }
  // Reads the value from the filter and not from the slider, so a check through it shows that
  // moving the slider really reached the filter, scaling included.
  double Param(TIEProc_EX_Filter* F, const char16_t* Name) {
    return F->Params()->Param_Byname(Name)->GetValue_double();
  }

  // Members are destroyed in reverse order, so the window goes before the messages and the
  // temporary folder even if TearDown has not released it. Keep W last.
  QTemporaryDir Dir;
  std::string Folder;
  std::vector<std::string> Messages;
  std::unique_ptr<TGlowmend> W;
};

TEST_F(GlowmendTest, StartsEmptyWithoutAHandedOverPicture) {
  Start();
  EXPECT_EQ(W->windowTitle(), "Tonevale");
  EXPECT_TRUE(W->DuvarEzView1->IsEmpty());
  EXPECT_FALSE(W->btnSaveToPictorell->isVisible());
  EXPECT_EQ(W->pgcSkinPageControl1->currentWidget(), W->tsSkinTabSheet1);
  EXPECT_EQ(W->ImageFileName, "");
  // The chain is counted as well as probed at its end: index 13 is the last of 14 entries, so the
  // fill and back light filter has to stay at the end of the list.
  EXPECT_EQ(W->ACurrentFilterList->Count(), 14);
  EXPECT_EQ(W->ACurrentFilterList->GetFilter(13), W->fFBFilter);
  // The lock of the creation waits for the first picture.
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 1);
  Shot("empty");
}

// A handed-over picture that cannot be read is reported; the window opens empty, with no name, and the
// live chain waits for the first picture that opens.
TEST_F(GlowmendTest, AHandOverThatCannotBeReadLeavesTheWindowEmptyUntilAPictureOpens) {
  // The file has the right name but holds plain text, so it is found and then fails in the reader.
  // The report must give both the expected format and the file name.
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  std::ofstream(Folder + "image.png") << "a shopping list, not a picture\n";
  Start();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("PNG"), std::string::npos) << Messages[0];
  EXPECT_NE(Messages[0].find("image.png"), std::string::npos) << Messages[0];
  EXPECT_TRUE(W->DuvarEzView1->IsEmpty());
  EXPECT_EQ(W->ImageFileName, "");
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 1);
  // Opening a good picture releases the lock that the failed hand-over left at 1, and the count
  // falls to 0. Had the failure released it too early or locked a second time, one of the two
  // counts would differ.
  W->OpenImageFile(Photo("chelsea.png"));
  EXPECT_EQ(Layer()->Width(), 451);
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 0);
}

TEST_F(GlowmendTest, OpensTheHandedOverPictureFittedWithOneThumbnail) {
  StartWithPicture();
  EXPECT_EQ(W->ImageFileName, Folder + "image.png");
  EXPECT_FALSE(W->DuvarEzView1->IsEmpty());
  EXPECT_EQ(Layer()->Width(), 480);
  EXPECT_TRUE(W->btnSaveToPictorell->isVisible());
  EXPECT_EQ(W->btnSaveToPictorell->text(), "Save To Pictorell");
  // The picture opens at the zoom that fits the view. The zoom is a computed fraction, hence the
  // small tolerance in place of equality.
  EXPECT_NEAR(W->DuvarEzView1->Zoom(), W->DuvarEzView1->GetFitValue(), 0.01);
  ASSERT_EQ(W->iemLayers->ImageCount(), 1);
  EXPECT_EQ(W->iemLayers->ImageTopText(0), u"Layer 0");
  EXPECT_EQ(W->pgcSkinPageControlGalleries->currentWidget(), W->tsSkinTabSheetLayers);
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 0);
  Shot("photo");
  for (QWidget* page : {W->tsSkinTabSheet2, W->tsSkinTabSheet1, W->tsSkinTabSheet99}) {
    W->pgcSkinPageControl1->setCurrentWidget(page);
    Shot(page->objectName().toStdString().c_str());
  }
}

// The histogram box shows the picture as soon as it is open, handed over or opened later, not from the
// first step on.
TEST_F(GlowmendTest, TheHistogramShowsEachPictureFromItsOpening) {
  StartWithPicture();
  const std::string other = Folder + "other.png";
  ASSERT_NO_FATAL_FAILURE(apptest::WritePicture(other, 90, 60));
  // Counts the grays afresh from the filter component, so the values in the box are compared with
  // a new measurement and not with themselves.
  auto counted = [this] {
    const TIEHistogram h = W->IEProcEX1->GetHistogram(TIEHistogramContent{iehcGray});
    std::vector<uint32_t> gray;
    for (const THistogramItem& i : h) gray.push_back(i.Gray);
    return gray;
  };
  // A reference, not a copy: after a new picture is opened, the same name reads the values the box
  // holds by then. The loop below relies on this.
  const std::vector<uint32_t>& shown = W->HistogramBoxGray->Values();
  // The check comes before the opening in each round. The first round tests the handed-over
  // picture, 480 x 320 = 153600 pixels, and then opens the small one. The second tests that, 90 x
  // 60 = 5400 pixels. Since every pixel falls on one gray level, the sum of the histogram must be
  // the pixel count.
  for (const int64_t pixels : {int64_t(480) * 320, int64_t(90) * 60}) {
    SCOPED_TRACE(pixels);
    ASSERT_EQ(shown.size(), 256u);
    EXPECT_EQ(std::accumulate(shown.begin(), shown.end(), int64_t(0)), pixels);
    EXPECT_EQ(shown, counted());
    W->OpenImageFile(other);
  }
}

// The brightness slider works in hundredths of the gamma value: 150 becomes 1.5, 50 becomes 0.5,
// and the neutral 100 is 1.0. Temperature, red and back light pass their position on unchanged.
TEST_F(GlowmendTest, SlidersStartNeutralAndDriveTheirParameters) {
  Start();
  EXPECT_EQ(W->TrackBar_Brightness->minimum(), 50);
  EXPECT_EQ(W->TrackBar_Brightness->maximum(), 200);
  EXPECT_EQ(W->TrackBar_Brightness->value(), 100);
  EXPECT_DOUBLE_EQ(Param(W->aGammaFilter, u"GAMMA"), 1.0);
  EXPECT_EQ(W->TrackBar_Temp->value(), 7100);
  EXPECT_EQ(W->TrackBar_SF_Radius->minimum(), 200);
  // A bound the parameter does not state keeps the form's range.
  EXPECT_EQ(W->TrackBar_FBRadius->minimum(), 1);
  EXPECT_EQ(W->TrackBar_FBRadius->maximum(), 255);
  W->TrackBar_Brightness->setValue(150);
  EXPECT_DOUBLE_EQ(Param(W->aGammaFilter, u"GAMMA"), 1.5);
  W->TrackBar_Brightness->setValue(50);
  EXPECT_DOUBLE_EQ(Param(W->aGammaFilter, u"GAMMA"), 0.5);
  W->TrackBar_Temp->setValue(5000);
  EXPECT_EQ(Param(W->ATemperatureFilter, u"AMOUNT"), 5000);
  W->TrackBar_Red->setValue(-80);
  EXPECT_EQ(Param(W->ARGBINTFilter, u"INTENSITYRED"), -80);
  // Back light and fill light belong to the same filter, so the check of the other parameter shows
  // that moving one slider does not disturb its neighbour.
  W->TrackBar_FBBackLight->setValue(40);
  EXPECT_EQ(Param(W->fFBFilter, u"Back Light Amount"), 40);
  EXPECT_EQ(Param(W->fFBFilter, u"Fill Light Amount"), 0);
  W->chk_Auto1->setChecked(true);
  EXPECT_TRUE(W->Auto1Filter->Active());
  // Reset puts the sliders of the main chain back to neutral and switches the ticked automatic
  // filter off. The fill and back light controls are outside its reach, so the 40 set above and
  // the ticked box have to survive it.
  QTest::mouseClick(W->btnReset1, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(Param(W->aGammaFilter, u"GAMMA"), 1.0);
  EXPECT_EQ(Param(W->ATemperatureFilter, u"AMOUNT"), 7100);
  EXPECT_EQ(Param(W->ARGBINTFilter, u"INTENSITYRED"), 0);
  EXPECT_EQ(W->TrackBar_SF_Radius->value(), 200);
  EXPECT_FALSE(W->Auto1Filter->Active());
  EXPECT_EQ(Param(W->fFBFilter, u"Back Light Amount"), 40);  // not reset
  EXPECT_TRUE(W->CheckBox_FillBackLightActive->isChecked());
}

// Each live slider's handle dragged away and back, in one drag to the point it was pressed at, or in two:
// released away, pressed again and dragged back until it stands where it started. The slider stands at its start position again and
// the view shows the picture it showed before. The temperature slider has many more positions than
// pixels: in two drags the handle comes back to its start pixel by another position of that pixel's band.
class GlowmendSliderTest : public GlowmendTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GlowmendSliderTest, ASliderDraggedAwayAndBackShowsThePictureItStartedFrom) {
  const bool twoDrags = GetParam();
  StartWithPicture();
  W->pgcSkinPageControl1->setCurrentWidget(W->tsSkinTabSheet2);
  QWidget* view = IEControlWidget(W->DuvarEzView1.get());
  auto shown = [&] {
    QCoreApplication::processEvents();
    return view->grab().toImage();
  };
  // The whole view is grabbed with everything at neutral, and every slider is later compared with
  // this one image. A slider that does not come back exactly therefore also shows up in the rounds
  // of those after it.
  const QImage start = shown();
  for (QSlider* s : {W->TrackBar_Brightness, W->TrackBar_Contrast, W->TrackBar_Red, W->TrackBar_Green,
                     W->TrackBar_Blue, W->TrackBar_Satu, W->TrackBar_Temp, W->TrackBar_Tint, W->TrackBar_SF_Amt,
                     W->TrackBar_RH_Amt}) {
    SCOPED_TRACE(s->objectName().toStdString());
    const int value = s->value();
    const QPoint c = apptest::HandleCentre(s);
    // Drags 40 pixels to the right where that ends more than 10 pixels before the slider's edge,
    // and otherwise to the left. On a slider 200 wide, a handle at 100 goes right because 140 is
    // below 190, and one at 170 goes left because 210 is not.
    const int room = c.x() + 40 < s->width() - 10 ? 40 : -40;
    QTest::mousePress(s, Qt::LeftButton, {}, c);
    // Three steps imitate a real drag: with room at 40 the offsets are 13, 26 and 40 pixels, so
    // the last step ends exactly at the far point.
    for (const int k : {1, 2, 3}) QTest::mouseMove(s, c + QPoint(room * k / 3, 0));
    QPoint from = c + QPoint(room, 0);
    // After the release the handle rests where its value puts it, which need not be the pixel
    // under the pointer. Its centre is therefore measured again before the second press, or that
    // press could miss the middle of the handle.
    if (twoDrags) {
      QTest::mouseRelease(s, Qt::LeftButton, {}, from);
      EXPECT_NE(s->value(), value) << "did not move";
      from = apptest::HandleCentre(s);
      QTest::mousePress(s, Qt::LeftButton, {}, from);
    }
    // Back until the handle stands where it started.
    for (const int k : {2, 1, 0}) QTest::mouseMove(s, c + (from - c) * k / 3);
    QTest::mouseRelease(s, Qt::LeftButton, {}, c);
    EXPECT_EQ(s->value(), value);
    // Equality of the images is meant strictly. A value that is off by one position, or a preview
    // still pending from the drag, could change a few pixels and must fail.
    EXPECT_TRUE(shown() == start);
  }
  Shot(twoDrags ? "slider_returned_in_two_drags" : "slider_returned");
}

// Bool() yields false and then true, and the name function turns these into readable endings. The
// parameter decides whether the button is released at the far end of the drag.
INSTANTIATE_TEST_SUITE_P(Drags, GlowmendSliderTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "InTwoDrags" : "InOneDrag"); });

// The radius is set at the moment the box becomes ticked. The box starts out ticked, and ticking a
// ticked box sends no signal, so each half of the test unticks it first. For 400x300 the position
// 1 becomes 2, while 128 is kept.
TEST_F(GlowmendTest, TickingFillLightSetsTheRadiusFromThePictureSize) {
  Start();
  W->DuvarEzView1->IEBitmap()->Allocate(400, 300, ie24RGB);
  W->DuvarEzView1->Update();
  W->CheckBox_FillBackLightActive->setChecked(false);
  W->TrackBar_FBRadius->setValue(1);
  W->CheckBox_FillBackLightActive->setChecked(true);
  EXPECT_EQ(W->TrackBar_FBRadius->value(), 2);
  EXPECT_EQ(Param(W->fFBFilter, u"Radius"), 2);
  W->CheckBox_FillBackLightActive->setChecked(false);
  W->TrackBar_FBRadius->setValue(128);
  W->CheckBox_FillBackLightActive->setChecked(true);
  EXPECT_EQ(W->TrackBar_FBRadius->value(), 128);
}

TEST_F(GlowmendTest, AutoLevelsStretchesBetweenTheSparseLevels) {
  Start();
  // Gray levels 20..235 in equal numbers: the outer bands are empty.
  TIEBitmap* b = W->DuvarEzView1->IEBitmap();
  // Column x holds gray 20 + x, so the 216 columns cover 20 to 235, and with four rows each of
  // these levels has exactly four pixels. Levels 0 to 19 and 236 to 255 stay empty.
  b->Allocate(216, 4, ie24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 216; ++x) b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(20 + x), uint8_t(20 + x), uint8_t(20 + x)));
  W->DuvarEzView1->Update();
  // The expected picture is made directly with the black and white points 20 and 235, the two ends
  // of the occupied range. The button has to find these levels by itself from its sparse-level
  // settings.
  TIEBitmap expected;
  expected.Assign(b);
  TDuvarEzProc::CreateFromBitmap(&expected)->HistEqualize(CreateRGB(20, 20, 20), CreateRGB(235, 235, 235));
  QTest::mouseClick(W->btnSkinSpeedButton2, Qt::LeftButton);
  EXPECT_TRUE(SameRgb(Layer(), &expected));
  // A divisor of 0 leaves the picture alone.
  TIEBitmap before;
  before.Assign(Layer());
  // The edit holds the divisor of the sparse-level count. With 0 the count reports failure, and
  // the correction must then leave the pixels as they are and not stretch between levels that were
  // never found.
  W->spSkinTrackEdit5->setValue(0);
  QTest::mouseClick(W->btnSkinSpeedButton2, Qt::LeftButton);
  EXPECT_TRUE(SameRgb(Layer(), &before));
}

TEST_F(GlowmendTest, BrightnessAppliedThenUndoneTwiceThenHandedOver) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start("astronaut.png");
  TIEBitmap original;
  original.Assign(Layer());

  W->TrackBar_Brightness->setValue(150);
  QTest::mouseClick(W->btnApply1, Qt::LeftButton);
  // The expected result is computed on a copy of the untouched picture with the gamma that slider
  // position 150 stands for. Comparing with it shows that Apply wrote the live preview into the
  // layer once.
  TIEBitmap gamma;
  gamma.Assign(&original);
  TDuvarEzProc::CreateFromBitmap(&gamma)->GammaCorrect(1.5, TIEChannels{iecRed, iecGreen, iecBlue});
  EXPECT_TRUE(SameRgb(Layer(), &gamma));
  // Apply has to put the slider back to neutral. If it stayed at 150, the live chain would
  // brighten the already corrected picture a second time.
  EXPECT_EQ(W->TrackBar_Brightness->value(), 100);
  EXPECT_EQ(W->cmdUndo->toolTip(), "Smart");

  // A second, different correction gives the history two steps. The first click on Undo must stop
  // at the gamma picture, and just the second one may reach the original.
  W->TrackBar_Contrast->setValue(20);
  QTest::mouseClick(W->btnApply1, Qt::LeftButton);
  EXPECT_FALSE(SameRgb(Layer(), &gamma));
  QTest::mouseClick(W->btnSkinSpeedButton4, Qt::LeftButton);
  EXPECT_TRUE(SameRgb(Layer(), &gamma));
  QTest::mouseClick(W->btnSkinSpeedButton4, Qt::LeftButton);
  EXPECT_TRUE(SameRgb(Layer(), &original));

  // The hand-over writes Temp.png into the program folder and closes the window. Both corrections
  // have been undone by now, so the file must hold the original pixels, with nothing left over
  // from the preview chain.
  QTest::mouseClick(W->btnSaveToPictorell, Qt::LeftButton);
  EXPECT_FALSE(W->isVisible());
  TIEBitmap handed;
  TDuvarEzIO io(&handed);
  ASSERT_TRUE(io.LoadFromFile(Folder + "Temp.png"));
  EXPECT_TRUE(SameRgb(&handed, &original));
}

TEST_F(GlowmendTest, BatchCorrectsEveryJpegIntoCorrectionAndReportsTheDamagedOne) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start();
  const std::string src = Folder + "in";
  fs::create_directories(src);
  // The three files cover a normal name, an extension in capitals, and a damaged picture among
  // good ones. The bad file must not stop the batch or leave an output behind.
  fs::copy_file(Photo("rocket.jpg"), src + "/rocket.jpg");
  fs::copy_file(Photo("rocket.jpg"), src + "/X.JPG");
  fs::copy_file(Photo("truncated.jpg"), src + "/truncated.jpg");
  // The answer is arranged before the click because the click runs the folder dialog and the whole
  // batch before it returns. Arranged afterwards, it would come too late to close the dialog.
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) { AcceptFolder(d, src); });
  QTest::mouseClick(W->btnBatchAutoColorCorrection, Qt::LeftButton);

  ASSERT_EQ(Messages.size(), 2u);
  // rfind with position 0 can only match at the start, so this tests for a prefix. The rest of the
  // message depends on the file and the reader.
  EXPECT_EQ(Messages[0].rfind("Error while Saving Image.\r", 0), 0u) << Messages[0];
  EXPECT_EQ(Messages[1], "Process Completed");
  // The lock count has to be back at 0 although one file failed half-way. A lock left behind would
  // keep the view from updating afterwards.
  EXPECT_EQ(W->DuvarEzView1->LockUpdateCount(), 0);
  EXPECT_FALSE(W->DuvarEzView1->Proc()->CanUndo());
  Shot("emptied_after_batch");

  ASSERT_NO_FATAL_FAILURE(WriteBatchCorrected(Photo("rocket.jpg"), Folder + "expected.jpg"));
  // Reads the files as raw bytes so that the outputs are compared exactly, including how they were
  // compressed and not just the decoded picture. Both copies of the photograph must give the same
  // bytes as the separately made expected file.
  auto bytes = [](const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<char> want = bytes(Folder + "expected.jpg");
  EXPECT_EQ(bytes(src + "/Correction/rocket.jpg"), want);
  EXPECT_EQ(bytes(src + "/Correction/X.JPG"), want);
  EXPECT_FALSE(fs::exists(src + "/Correction/truncated.jpg"));

  // A folder without pictures.
  Messages.clear();
  const std::string none = Folder + "none";
  fs::create_directories(none);
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) { AcceptFolder(d, none); });
  QTest::mouseClick(W->btnBatchAutoColorCorrection, Qt::LeftButton);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "There are no Files in Source Folder to Process");
  // The early way out, with no picture to work on, must release the update lock just as the full
  // run does.
  EXPECT_EQ(W->DuvarEzView1->LockUpdateCount(), 0);
}

// File names are the file system's bytes: the folder gallery and the batch read (and the batch writes) a
// name that is not UTF-8 (Latin-1 "caf\xe9") as well as one that is.
TEST_F(GlowmendTest, TheGalleryAndTheBatchKeepFileNamesThatAreNotUtf8) {
  Start();
  const std::string src = Folder + "in";
  fs::create_directories(src);
  // The temporary folder's own removal goes by Qt's names, which miss a name that is not UTF-8.
  struct TRemove {
    std::string Dir;
    // Runs at the end of the test body, before the fixture removes its temporary folder. The
    // overload with an error code reports failure without throwing, which matters because an
    // exception leaving a destructor ends the program.
    ~TRemove() {
      std::error_code ec;
      fs::remove_all(Dir, ec);
    }
  } cleanup{src};
  // The two names look alike but differ in bytes: a single byte e9 in one, the UTF-8 pair c3 a9 in
  // the other. Code that converts names on the way would lose the first or confuse the two.
  const std::set<std::string> names = {"caf\xe9.jpg", "caf\xc3\xa9.jpg"};
  for (const std::string& n : names) ASSERT_NO_FATAL_FAILURE(apptest::WritePicture(src + "/" + n, 64, 48));
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) { AcceptFolder(d, src); });
  QTest::mouseClick(W->btnBrowseFolder, Qt::LeftButton);
  ASSERT_EQ(W->iemPhotos->ImageCount(), 2);
  // The order of the two entries does not matter here. What counts is that each name comes back
  // with its original bytes and still leads to a file that exists.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(names.count(fs::path(W->iemPhotos->GetImageFileName(i)).filename().string())) << i;
    EXPECT_TRUE(fs::exists(W->iemPhotos->GetImageFileName(i))) << i;
  }
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) { AcceptFolder(d, src); });
  QTest::mouseClick(W->btnBatchAutoColorCorrection, Qt::LeftButton);
  // Comparing the whole list shows that the completion message came alone, so neither file was
  // reported as failed.
  EXPECT_EQ(Messages, std::vector<std::string>{"Process Completed"});
  for (const std::string& n : names) EXPECT_TRUE(fs::exists(src + "/Correction/" + n)) << n;
}

// A small picture with a horizontal ramp in each channel.
void LoadRamp(TGlowmend* W, int Wd = 64, int Ht = 16) {
  TIEBitmap* b = W->DuvarEzView1->IEBitmap();
  b->Allocate(Wd, Ht, ie24RGB);
  // Red is 40 + 2x, green 60 + x and blue 90 + 3y, so the last pixel (63, 15) is 166, 123, 135. At
  // the default size nothing passes 255. A wider ramp would wrap around in red from x = 108 on,
  // where 40 + 216 = 256.
  for (int y = 0; y < Ht; ++y)
    for (int x = 0; x < Wd; ++x)
      b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(40 + x * 2), uint8_t(60 + x), uint8_t(90 + y * 3)));
  W->DuvarEzView1->Update();
  W->RefreshLayerThumbnails();
  W->UpdateControls();  // as after opening a picture: the creation's preview lock goes
}

// The two single buttons are pressed first and their result is kept. Then the starting picture is
// put back by hand, and the combined button has to reach the same pixels in one go.
TEST_F(GlowmendTest, AutoCorrectionRunsAutoColorThenAutoLevels) {
  Start();
  LoadRamp(W.get());
  TIEBitmap expected;
  expected.Assign(Layer());
  QTest::mouseClick(W->BtnAutoColor, Qt::LeftButton);
  QTest::mouseClick(W->btnSkinSpeedButton2, Qt::LeftButton);
  TIEBitmap twoSteps;
  twoSteps.Assign(Layer());
  // Despite its name, expected holds the starting picture. Assigning it back changes the pixels
  // without going through Undo, so this test does not depend on the history.
  Layer()->Assign(&expected);
  W->DuvarEzView1->Update();
  QTest::mouseClick(W->SpeedButton5, Qt::LeftButton);
  EXPECT_TRUE(SameRgb(Layer(), &twoSteps));
  EXPECT_FALSE(SameRgb(Layer(), &expected));
  // AutoColor at 0 % changes nothing.
  TIEBitmap before;
  before.Assign(Layer());
  // The edit holds the strength of the colour correction in percent. At 0 the offsets come out as
  // zero and the picture must stay exactly as it is.
  W->Edit1A->setText("0");
  QTest::mouseClick(W->BtnAutoColor, Qt::LeftButton);
  EXPECT_TRUE(SameRgb(Layer(), &before));
}

TEST_F(GlowmendTest, LinearAutoLevelStretchesTheCurrentLayerWithTheBlackAndWhiteLevels) {
  Start();
  LoadRamp(W.get());
  // The same ramp is built in the bitmap type the correction class works on, and corrected there
  // with 0.77 percent clipped at each end. The pixels must be the ones LoadRamp writes, so the two
  // formulas have to be changed together.
  TBitmap32 expected(64, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x)
      expected.SetPixelS(x, y, Color32(uint8_t(40 + x * 2), uint8_t(60 + x), uint8_t(90 + y * 3)));
  TgmLinearAutoLevel level;
  level.SetShadowsClipPercent(0.77f);
  level.SetHighlightsClipPercent(0.77f);
  level.Execute(&expected);
  QTest::mouseClick(W->btnAutoLevelBatch, Qt::LeftButton);
  // Both corners of the ramp and a point near its middle are enough for a stretch: the corners
  // show where the ends land, and the middle shows the slope between them.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{31, 7}, std::pair{63, 15}}) {
    const TRGB p = Layer()->GetPixels_ie24RGB(x, y);
    const TColor32 e = expected.PixelS(x, y);
    EXPECT_EQ(p.r, RedComponent(e));
    EXPECT_EQ(p.g, GreenComponent(e));
    EXPECT_EQ(p.b, BlueComponent(e));
  }
  // The working copy of the picture must be gone once the correction is done, and the step must
  // have left an undo entry.
  EXPECT_EQ(W->OriginalBitmap(), nullptr);
  EXPECT_TRUE(W->DuvarEzView1->Proc()->CanUndo());
}

TEST_F(GlowmendTest, SaveWritesThePictureAndEmptiesTheWindowButCancelKeepsIt) {
  Start();
  LoadRamp(W.get());
  // Rejecting the dialog must leave the picture in place. Emptying the window is tied to a
  // completed save, because after a cancel the picture exists nowhere else.
  WhenDialogShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  QTest::mouseClick(W->btnSave, Qt::LeftButton);
  EXPECT_FALSE(W->DuvarEzView1->IsEmpty());

  const std::string file = Folder + "saved.png";
  // The name filter is chosen before the file name is filled in, and its text has to match an
  // entry of the dialog exactly. The answer is set up ahead of the click, which does not return
  // until the dialog is closed.
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) {
    d->selectNameFilter("Portable Network Graphics (*.png)");
    dialogtest::FillFileDialog(d, QString::fromStdString(file));
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  });
  QTest::mouseClick(W->btnSave, Qt::LeftButton);
  EXPECT_TRUE(W->DuvarEzView1->IsEmpty());
  Shot("emptied_after_save");
  TIEBitmap saved;
  TDuvarEzIO io(&saved);
  ASSERT_TRUE(io.LoadFromFile(file));
  // The window is empty by now, so the file is the remaining evidence. The last pixel of the ramp
  // is checked, 166, 123 and 135, which has the highest value of each channel.
  const TRGB p = saved.GetPixels_ie24RGB(63, 15);
  EXPECT_EQ(p.r, 40 + 63 * 2);
  EXPECT_EQ(p.g, 60 + 63);
  EXPECT_EQ(p.b, 90 + 15 * 3);
}

TEST_F(GlowmendTest, OpenFolderStartsAtTheParentOfTheLastFolder) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start();
  const std::string photos = Folder + "photos";
  fs::create_directories(photos);
  fs::copy_file(Photo("chelsea.png"), photos + "/chelsea.png");
  fs::copy_file(Photo("coffee.png"), photos + "/coffee.png");
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) { AcceptFolder(d, photos); });
  QTest::mouseClick(W->btnBrowseFolder, Qt::LeftButton);
  EXPECT_EQ(W->InputPath, photos);
  EXPECT_EQ(W->iemPhotos->ImageCount(), 2);
  EXPECT_EQ(W->iemPhotos->SelectedImage(), 0);
  EXPECT_EQ(W->pgcSkinPageControlGalleries->currentWidget(), W->tsSkinTabSheetBG);
  // The gallery loads its pictures in the background, so the test waits for them. The handler is
  // then called directly and opens the selected image, entry 0, which is recognised by its width
  // of 451.
  W->iemPhotos->WaitLoaded();
  W->iemPhotosDblClick(nullptr);
  EXPECT_EQ(Layer()->Width(), 451);  // chelsea.png
  EXPECT_EQ(W->pgcSkinPageControlGalleries->currentWidget(), W->tsSkinTabSheetLayers);

  std::string shownAt;
  // The second dialog is used just to read where it starts and is then rejected. The folder is
  // noted inside the callback because the dialog is gone once the click returns.
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) {
    shownAt = d->directory().absolutePath().toStdString();
    d->reject();
  });
  QTest::mouseClick(W->btnBrowseFolder, Qt::LeftButton);
  EXPECT_EQ(shownAt, fs::path(photos).parent_path().string());
}

// Undo and Redo are called as handlers because these controls are hidden and cannot be clicked.
// They walk the snapshots of the filter component, a history separate from the one behind the
// view's Undo button.
TEST_F(GlowmendTest, HiddenUndoAndRedoWalkTheFilterComponentsSnapshots) {
  Start();
  LoadRamp(W.get());
  TIEBitmap original;
  original.Assign(Layer());
  W->TrackBar_Red->setValue(30);
  QTest::mouseClick(W->btnApply1, Qt::LeftButton);
  TIEBitmap applied;
  applied.Assign(Layer());
  ASSERT_FALSE(SameRgb(&applied, &original));
  EXPECT_TRUE(W->IEProcEX1->CanUndo());
  W->cmdUndoClick(nullptr);
  EXPECT_TRUE(SameRgb(Layer(), &original));
  EXPECT_TRUE(W->IEProcEX1->CanRedo());
  W->cmdRedoClick(nullptr);
  EXPECT_TRUE(SameRgb(Layer(), &applied));
  // The handlers must leave the live preview unlocked, or the sliders would no longer have any
  // effect after an undo.
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 0);
}



// An undo or redo whose saved picture cannot be read says so once and leaves no entry for the present
// picture behind, on the view's snapshots and on the filter component's alike.
TEST_F(GlowmendTest, AnUndoOrRedoThatFailsLeavesNoEntryForThePresentPicture) {
  Start();
  LoadRamp(W.get());
  // The newest entry sits at the end of the list and is the next one to be restored. Freeing its
  // image leaves the entry in its place with no picture behind it, so the step has something to
  // take but cannot read it.
  auto damageNewest = [](TIEUndoStore* s) { dynamic_cast<TIEBitmap*>(s->UndoObjects(s->Count() - 1))->FreeImage(true); };
  // The step says it could not be taken, once.
  auto expectSaid = [](const std::function<void()>& Step, const std::string& Start) {
    apptest::Messages messages;
    Step();
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0].rfind(Start, 0), 0u) << messages.Texts[0];
    EXPECT_NE(messages.Texts[0].find("removed"), std::string::npos) << messages.Texts[0];
  };
  // The filter component's hidden undo and redo.
  W->TrackBar_Red->setValue(30);
  QTest::mouseClick(W->btnApply1, Qt::LeftButton);
  TDuvarEzProc* fx = W->IEProcEX1.get();
  ASSERT_TRUE(fx->CanUndo());
  // Both counts are noted before the damage. A failed undo uses up the broken entry, hence undo -
  // 1, and must not have pushed the present picture onto the redo list, hence the unchanged redo.
  int32_t undo = fx->UndoCount(), redo = fx->RedoCount();
  damageNewest(fx->UndoList());
  expectSaid([&] { W->cmdUndoClick(nullptr); }, "Could not undo: ");
  EXPECT_EQ(fx->UndoCount(), undo - 1);
  EXPECT_EQ(fx->RedoCount(), redo);
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 0);
  // A sound snapshot is saved and undone so that the redo list has an entry to damage. The counts
  // are read again afterwards, because this step changes both lists.
  fx->SaveUndo();
  W->cmdUndoClick(nullptr);
  undo = fx->UndoCount();
  redo = fx->RedoCount();
  ASSERT_GE(redo, 1);
  damageNewest(fx->RedoList());
  expectSaid([&] { W->cmdRedoClick(nullptr); }, "Could not redo: ");
  EXPECT_EQ(fx->UndoCount(), undo);
  EXPECT_EQ(fx->RedoCount(), redo - 1);
  // The view's undo and redo buttons.
  TDuvarEzProc* p = W->DuvarEzView1->Proc();
  p->SaveUndo();
  undo = p->UndoCount();
  redo = p->RedoCount();
  damageNewest(p->UndoList());
  expectSaid([&] { W->btnSkinSpeedButton4Click(nullptr); }, "Could not undo: ");
  EXPECT_EQ(p->UndoCount(), undo - 1);
  EXPECT_EQ(p->RedoCount(), redo);
  p->SaveUndo();
  W->btnSkinSpeedButton4Click(nullptr);
  undo = p->UndoCount();
  redo = p->RedoCount();
  ASSERT_GE(redo, 1);
  damageNewest(p->RedoList());
  expectSaid([&] { W->Redo1Click(nullptr); }, "Could not redo: ");
  EXPECT_EQ(p->UndoCount(), undo);
  EXPECT_EQ(p->RedoCount(), redo - 1);
}

// The picture screened over itself, pixel by pixel.
void ScreenOverItself(TIEBitmap* B) {
  // Source and destination start as the same colour, and the blend writes its result into dst,
  // which goes back to the picture. This gives the result to expect from a duplicated layer set to
  // Screen and merged.
  for (int y = 0; y < B->Height(); ++y)
    for (int x = 0; x < B->Width(); ++x) {
      const TRGB src = B->GetPixels_ie24RGB(x, y);
      TRGB dst = src;
      IEBlend(src, dst, ielScreen, y);
      B->SetPixels_ie24RGB(x, y, dst);
    }
}

// Setting the index from code changes the box but does not send activated, which QComboBox sends
// for a choice made by the user. The signal is therefore sent by hand, so the window reacts as it
// would to a click.
void ChooseBlend(TGlowmend* W, int Index) {
  W->cboBlendModes->setCurrentIndex(Index);
  emit W->cboBlendModes->activated(Index);
}

// Row 11 of the blend box is Screen, so merging the duplicate must equal the picture screened over
// itself. The expected picture is computed before the layers are touched.
TEST_F(GlowmendTest, ScreenedDuplicateMergedReachesThePictureAndTheHandOver) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start("astronaut.png");
  TIEBitmap want;
  want.Assign(Layer());
  ScreenOverItself(&want);

  QTest::mouseClick(W->cmdDuplicateLayery, Qt::LeftButton);
  ASSERT_EQ(W->DuvarEzView1->LayersCount(), 2);
  EXPECT_EQ(W->DuvarEzView1->LayersCurrent(), 1);
  ASSERT_EQ(W->iemLayers->ImageCount(), 2);
  EXPECT_EQ(W->iemLayers->ImageTopText(1), u"Layer 1");
  ChooseBlend(W.get(), 11);
  EXPECT_EQ(W->DuvarEzView1->CurrentLayer()->Operation(), ielScreen);
  QTest::qWait(20);  // the view repaints with the live preview
  QTest::mouseClick(W->cmdMergeLayers, Qt::LeftButton);
  ASSERT_EQ(W->DuvarEzView1->LayersCount(), 1);
  EXPECT_EQ(W->iemLayers->ImageCount(), 1);
  EXPECT_TRUE(SameRgb(Layer(), &want));
  // The picture is compared once more after the event loop has run. A late repaint of the live
  // preview must not blend a second time or put old pixels back into the merged layer.
  QTest::qWait(20);
  EXPECT_TRUE(SameRgb(Layer(), &want));

  QTest::mouseClick(W->btnSaveToPictorell, Qt::LeftButton);
  EXPECT_FALSE(W->isVisible());
  TIEBitmap handed;
  TDuvarEzIO io(&handed);
  ASSERT_TRUE(io.LoadFromFile(Folder + "Temp.png"));
  EXPECT_TRUE(SameRgb(&handed, &want));
}

// The hand-over performs a single merge: three layers become two, not one. The file is written and
// the window closes all the same.
TEST_F(GlowmendTest, HandOverWithThreeLayersMergesOnlyTheTopTwo) {
  Start();
  LoadRamp(W.get());
  QTest::mouseClick(W->cmdDuplicateLayery, Qt::LeftButton);
  QTest::mouseClick(W->cmdDuplicateLayery, Qt::LeftButton);
  ASSERT_EQ(W->DuvarEzView1->LayersCount(), 3);
  W->btnSaveToPictorellClick(nullptr);
  EXPECT_EQ(W->DuvarEzView1->LayersCount(), 2);
  EXPECT_TRUE(fs::exists(Folder + "Temp.png"));
  EXPECT_FALSE(W->isVisible());
}

TEST_F(GlowmendTest, EachDuplicateAddsALayerAndAThumbnailAlsoAfterAMerge) {
  Start();
  LoadRamp(W.get());
  // The layers and their thumbnails must grow together, from one to two and then to three. The
  // short wait lets the view repaint between the clicks, so that the second duplicate starts from
  // a settled state.
  for (int n : {2, 3}) {
    QTest::mouseClick(W->cmdDuplicateLayery, Qt::LeftButton);
    EXPECT_EQ(W->DuvarEzView1->LayersCount(), n);
    EXPECT_EQ(W->iemLayers->ImageCount(), n);
    QTest::qWait(20);
  }
  EXPECT_EQ(W->iemLayers->ImageTopText(2), u"Layer 2");
  ChooseBlend(W.get(), 11);
  QTest::mouseClick(W->cmdMergeLayers, Qt::LeftButton);
  // The merge takes the count from three to two, and the next duplicate must bring it back to
  // three with as many thumbnails. An index or a preview lock left over from the merge would show
  // here.
  EXPECT_EQ(W->DuvarEzView1->LayersCount(), 2);
  QTest::mouseClick(W->cmdDuplicateLayery, Qt::LeftButton);
  EXPECT_EQ(W->DuvarEzView1->LayersCount(), 3);
  EXPECT_EQ(W->iemLayers->ImageCount(), 3);
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 0);
}


// ==== hidden selection experiments and tools ===============================================================

// Left half skin-coloured, right half a cold blue.
void LoadSkinAndSky(TGlowmend* W) {
  TIEBitmap* b = W->DuvarEzView1->IEBitmap();
  b->Allocate(80, 40, ie24RGB);
  // The border runs between columns 39 and 40, and each half is one flat colour, so a selection by
  // colour can be checked with a single pixel on each side.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 80; ++x) b->SetPixels_ie24RGB(x, y, x < 40 ? CreateRGB(200, 120, 90) : CreateRGB(30, 60, 200));
  W->DuvarEzView1->Update();
  W->RefreshLayerThumbnails();
  W->UpdateControls();
}

TEST_F(GlowmendTest, SkinSelectionSelectsTheSkinColoursFeatheredAndShown) {
  Start();
  LoadSkinAndSky(W.get());
  // The display of the selection is switched off first, so that finding it on afterwards is the
  // work of the handler and not the starting state.
  W->DuvarEzView1->SetVisibleSelection(false);
  W->spSkinTrackEdit3->setValue(2);
  W->btnSkinSelection1Click(nullptr);
  TDuvarEzView* v = W->DuvarEzView1.get();
  ASSERT_TRUE(v->Selected());
  EXPECT_EQ(v->SelectionMaskDepth(), 8);
  EXPECT_TRUE(v->VisibleSelection());
  // Both points lie 30 columns from the border at column 40, out of reach of the softened edge.
  // They must therefore be fully selected and fully clear, 255 and 0, with no value in between.
  EXPECT_EQ(v->SelectionMask()->GetPixel(10, 20), 255);
  EXPECT_EQ(v->SelectionMask()->GetPixel(70, 20), 0);
}

TEST_F(GlowmendTest, PortraitEffectWorksOnACopyInTheCorrectionsDialogAndUnlocksEverything) {
  InstallPreviewsDialog();
  Start();
  LoadSkinAndSky(W.get());
  TIEBitmap before;
  before.Assign(Layer());
  std::vector<TPreviewEffect> pages;
  bool selectedWhileOpen = false;
  // The callback comes before the dialog waits for input, so the click on Cancel is put off with a
  // timer of 0 ms and runs in the dialog's own event loop. The selection is read here because the
  // handler removes it again before it returns.
  W->DuvarEzView1->Proc()->OnPreview = [&](TObject*, TObject* Form) {
    auto* f = dynamic_cast<TfPreviews*>(Form);
    ASSERT_NE(f, nullptr);
    selectedWhileOpen = W->DuvarEzView1->Selected();
    // Bound to the dialog: the answer goes with it, and never runs past this test.
    QTimer::singleShot(0, f->Dialog(), [f, &pages] {
      pages = f->Pages();
      QTest::mouseClick(f->Dialog()->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    });
  };
  W->btnSkinSpeedButton19Click(nullptr);
  TDuvarEzView* v = W->DuvarEzView1.get();
  // The copy made for the effect stays as the second, current layer after Cancel, and its pixels
  // equal the picture before. Just the selection and the locks are taken back.
  EXPECT_EQ(v->LayersCount(), 2);
  EXPECT_EQ(v->LayersCurrent(), 1);
  EXPECT_TRUE(selectedWhileOpen);
  EXPECT_EQ(pages, (std::vector<TPreviewEffect>{peContrast, peHSV, peHSL, peRGB, peEqualize, peFFT, peGamma,
                                                peSharpen, peAutoEnhance}));
  EXPECT_FALSE(v->Selected());
  EXPECT_TRUE(SameRgb(Layer(), &before));
  EXPECT_EQ(v->LockUpdateCount(), 0);
  EXPECT_EQ(v->LockPaintCount(), 0);
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 0);
  // The window is destroyed while the dialog hooks still stand, and the hooks are cleared
  // afterwards. The fixture's TearDown later resets an empty pointer, which does nothing.
  W.reset();
  IECreatePreviewsFormHook = nullptr;
  IECreateIPDialogParamsHook = nullptr;
  IEFreeIPDialogParamsHook = nullptr;
}

TEST_F(GlowmendTest, SelectionToolsShowTheSelectionAndLeaveTheAltKeyFree) {
  Start();
  LoadRamp(W.get());
  TDuvarEzView* v = W->DuvarEzView1.get();
  // Both settings start opposite to what is expected, here and again before the second tool. Each
  // tool therefore has to set them itself and cannot pass on what the first one left.
  v->SetVisibleSelection(false);
  v->ForceALTkey = true;
  W->btnMarqueeSelectionClick(nullptr);
  EXPECT_TRUE(v->VisibleSelection());
  EXPECT_FALSE(v->ForceALTkey);
  EXPECT_TRUE(v->MouseInteract().Contains(miSelect));
  v->SetVisibleSelection(false);
  v->ForceALTkey = true;
  QTest::mouseClick(W->btn4, Qt::LeftButton);  // the hand
  EXPECT_FALSE(v->VisibleSelection());
  EXPECT_FALSE(v->ForceALTkey);
  EXPECT_TRUE(v->MouseInteract().Contains(miScroll));
}

// ==== the previews dialog ==================================================================================

struct TPreviewsCase {
  // The object name of the tool button. It finds the button in the window and also names the test
  // case, so it has to be unique and made of letters, digits or underscores.
  const char* Button;
  // The pages the dialog must offer for this button, compared in this order.
  std::vector<TPreviewEffect> Pages;
  TPreviewEffect Page;
  std::vector<double> Settings;  // the page's first settings
  // Carries out the same operation straight on a bitmap, without window or dialog. Its result is
  // the picture that OK must produce.
  std::function<void(TDuvarEzProc*)> Direct;
};
void PrintTo(const TPreviewsCase& c, std::ostream* os) { *os << c.Button; }

class GlowmendPreviewsTest : public GlowmendTest, public ::testing::WithParamInterface<TPreviewsCase> {
 protected:
  // The hooks are installed after the common preparation and before a test creates its window, so
  // the window's processors find them from the beginning.
  void SetUp() override {
    GlowmendTest::SetUp();
    InstallPreviewsDialog();
  }
  // The order matters: the window goes while the hooks are still set, then the event loop runs for
  // a moment so that deferred deletions happen, and the hooks are cleared last.
  void TearDown() override {
    GlowmendTest::TearDown();
    QTest::qWait(1);  // released dialogs go
    IECreatePreviewsFormHook = nullptr;
    IECreateIPDialogParamsHook = nullptr;
    IEFreeIPDialogParamsHook = nullptr;
  }
  // Clicks the case's button; Act gets the shown dialog and closes it.
  void ClickWithDialog(const TPreviewsCase& c, std::function<void(TfPreviews*)> Act) {
    // The callback counts the dialog and puts Act off until the dialog's event loop is running.
    // The timer is bound to the dialog, so it cannot fire after that is gone. Act has to close the
    // dialog, because the click below does not return before then.
    W->DuvarEzView1->Proc()->OnPreview = [this, Act](TObject*, TObject* Form) {
      auto* f = dynamic_cast<TfPreviews*>(Form);
      ASSERT_NE(f, nullptr);
      ++Opened;
      QTimer::singleShot(0, f->Dialog(), [f, Act] { Act(f); });
    };
    QTest::mouseClick(W->findChild<QToolButton*>(c.Button), Qt::LeftButton);
  }
  // Counts the dialogs, so that a button that opens none, or two, fails even if the picture looks
  // right.
  int Opened = 0;
};

TEST_P(GlowmendPreviewsTest, OkAppliesTheChosenPageOnceWithOneUndoEntry) {
  const TPreviewsCase& c = GetParam();
  Start();
  LoadRamp(W.get());
  TIEBitmap want;
  want.Assign(Layer());
  // The expected picture is made before the dialog opens, on a copy. For btn2 this is a gamma of
  // 1.5, and the dialog must reach the same pixels when setting 0 of its gamma page is given 1.5.
  c.Direct(TDuvarEzProc::CreateFromBitmap(&want).get());
  const int32_t undos = W->DuvarEzView1->Proc()->UndoCount();
  std::vector<TPreviewEffect> pages;
  ClickWithDialog(c, [&](TfPreviews* f) {
    pages = f->Pages();
    EXPECT_TRUE(f->SelectPage(c.Page));
    for (size_t i = 0; i < c.Settings.size(); ++i) f->SetParamValue(c.Page, int32_t(i), c.Settings[i]);
    QTest::mouseClick(f->Dialog()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  EXPECT_EQ(Opened, 1);
  EXPECT_EQ(pages, c.Pages);
  EXPECT_TRUE(SameRgb(Layer(), &want));
  // Trying out settings in the dialog must not fill the history. Choosing the page, changing each
  // value and pressing OK together add one entry.
  EXPECT_EQ(W->DuvarEzView1->Proc()->UndoCount(), undos + 1);
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 0);
}

TEST_P(GlowmendPreviewsTest, CancelLeavesThePictureAndTheUndoList) {
  const TPreviewsCase& c = GetParam();
  Start();
  LoadRamp(W.get());
  TIEBitmap before;
  before.Assign(Layer());
  const int32_t undos = W->DuvarEzView1->Proc()->UndoCount();
  // The settings are really changed before Cancel, so there is a preview to discard. Cancelling an
  // untouched dialog would prove little.
  ClickWithDialog(c, [&](TfPreviews* f) {
    f->SelectPage(c.Page);
    for (size_t i = 0; i < c.Settings.size(); ++i) f->SetParamValue(c.Page, int32_t(i), c.Settings[i]);
    QTest::mouseClick(f->Dialog()->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
  });
  EXPECT_EQ(Opened, 1);
  EXPECT_TRUE(SameRgb(Layer(), &before));
  EXPECT_EQ(W->DuvarEzView1->Proc()->UndoCount(), undos);
  EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, GlowmendPreviewsTest,
    ::testing::Values(
        TPreviewsCase{"btn2",
                      {peContrast, peHSV, peHSL, peRGB, peEqualize, peFFT, peGamma, peSharpen, peAutoEnhance},
                      peGamma,
                      {1.5},
                      [](TDuvarEzProc* p) { p->GammaCorrect(1.5, TIEChannels{iecRed, iecGreen, iecBlue}); }},
        TPreviewsCase{"btn3",
                      {peUserFilt, peBumpMap, peLens, peWave, peMorph, peRotate, peResize, peSoftShadow, peCrop},
                      peMorph,
                      {1, 2},
                      [](TDuvarEzProc* p) { p->Minimum(2); }}),
    [](const auto& i) { return std::string(i.param.Button); });

// ==== corrections that measure the picture ================================================================

// A correction that measures the picture gives the same result whether or not a preview that was never
// applied stands in the layer (it does with transparency, the preview then working in the layer).
struct TMeasuringCase {
  const char* Name;
  // A pointer to the click handler, so the same test body can run each correction without looking
  // for its button.
  void (TGlowmend::*Handler)(TObject*);
};
void PrintTo(const TMeasuringCase& c, std::ostream* os) { *os << c.Name; }
class GlowmendMeasuringTest : public GlowmendTest, public ::testing::WithParamInterface<TMeasuringCase> {};

TEST_P(GlowmendMeasuringTest, MeasuresThePictureAndNotThePreview) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start();
  // The photograph once more with an opaque alpha channel.
  const std::string withAlpha = Folder + "alpha.png";
  {
    TIEBitmap b;
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.LoadFromFile(Photo("chelsea.png")));
    // An alpha value of 255 everywhere leaves the colours as they were but gives the picture
    // transparency data. That switches the live preview to working inside the layer, the condition
    // this test is after.
    b.AlphaChannel()->Fill(255.0);
    ASSERT_TRUE(io.SaveToFile(withAlpha, -1));
  }
  // Opens the file, sets up a preview without applying it if asked, and runs the correction. Reset
  // at the end brings the sliders back to neutral, so the second call does not start with the
  // temperature of the first.
  auto correct = [&](const std::string& File, bool Preview) {
    W->OpenImageFile(File);
    if (Preview) W->TrackBar_Temp->setValue(2500);
    (W.get()->*GetParam().Handler)(W.get());
    // The preview is locked while the pixels are copied, so the copy holds the layer's own picture
    // and not the preview standing in it. The unlock must follow, or the count would stay raised
    // for the next call.
    W->IEProcEX1->Preview_Lock();
    auto result = std::make_unique<TIEBitmap>();
    result->Assign(Layer());
    W->IEProcEX1->Preview_Unlock();
    QTest::mouseClick(W->btnReset1, Qt::LeftButton);
    return result;
  };
  const auto plain = correct(Photo("chelsea.png"), false);
  const auto previewed = correct(withAlpha, true);
  // Makes sure that the second run really used a preview that works in the layer. Without this
  // check the comparison could succeed because the case it is meant for never came up.
  ASSERT_EQ(W->IEProcEX1->PreviewHandler()->Preview()->fPreview_Kind, pk_FullUpdate);
  EXPECT_TRUE(SameRgb(previewed.get(), plain.get()));
}

INSTANTIATE_TEST_SUITE_P(Corrections, GlowmendMeasuringTest,
                         ::testing::Values(TMeasuringCase{"AutoColor", &TGlowmend::BtnAutoColorClick},
                                           TMeasuringCase{"AutoColorHistogram", &TGlowmend::btnSkinSpeedButton1Click},
                                           TMeasuringCase{"AutoCorrection", &TGlowmend::SpeedButton5Click}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ==== undo ==================================================================================================

// The blends with a corrected copy merge the copy away; one Undo still gives back the picture before.
class GlowmendBlendUndoTest : public GlowmendTest, public ::testing::WithParamInterface<TMeasuringCase> {};

TEST_P(GlowmendBlendUndoTest, OneUndoGivesBackThePictureBeforeTheCorrection) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start("astronaut.png");
  TIEBitmap before;
  before.Assign(Layer());
  (W.get()->*GetParam().Handler)(W.get());
  // The blend works on a corrected copy in a layer of its own, so the count of 1 shows that the
  // copy has been merged away. Undo has to cope with this and restore the picture in a single
  // step.
  ASSERT_EQ(W->DuvarEzView1->LayersCount(), 1);
  ASSERT_FALSE(SameRgb(Layer(), &before));
  TIEBitmap corrected;
  corrected.Assign(Layer());
  QTest::mouseClick(W->btnSkinSpeedButton4, Qt::LeftButton);
  EXPECT_TRUE(SameRgb(Layer(), &before));
  // The thumbnail strip keeps pictures of its own, so it is checked separately: after an undo it
  // must show the restored picture as well.
  EXPECT_TRUE(SameRgb(W->iemLayers->IEBitmap(), &before));
  W->Redo1Click(nullptr);
  EXPECT_TRUE(SameRgb(Layer(), &corrected));
}

INSTANTIATE_TEST_SUITE_P(Blends, GlowmendBlendUndoTest,
                         ::testing::Values(TMeasuringCase{"AutoBrightness", &TGlowmend::btnSkinSpeedButton15Click},
                                           TMeasuringCase{"AutoContrast", &TGlowmend::btnSkinSpeedButton16Click}),
                         [](const auto& info) { return std::string(info.param.Name); });

// "Auto Enhance 1" applies the chain after one snapshot, "Auto Levels" takes its own and none besides. So
// after both, Undo shows the picture before "Auto Levels", then the one before "Auto Enhance 1"; no click
// shows any other picture.
TEST_F(GlowmendTest, UndoAfterAutoEnhanceAndAutoLevelsWalksBackThroughThePicturesBeforeEach) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start("coffee.png");
  TIEBitmap original, enhanced;
  original.Assign(Layer());
  QTest::mouseClick(W->btnSkinSpeedButton10, Qt::LeftButton);
  enhanced.Assign(Layer());
  ASSERT_FALSE(SameRgb(&enhanced, &original));
  QTest::mouseClick(W->btnSkinSpeedButton2, Qt::LeftButton);
  ASSERT_FALSE(SameRgb(Layer(), &enhanced));
  // Two corrections, two entries. A third would be a snapshot taken twice, and one of the clicks
  // below would then appear to do nothing.
  ASSERT_EQ(W->DuvarEzView1->Proc()->UndoCount(), 2);
  // The newest state to return to comes first: one click leads back to the enhanced picture and
  // the next to the original. After that the history must be empty.
  for (TIEBitmap* want : {&enhanced, &original}) {
    QTest::mouseClick(W->btnSkinSpeedButton4, Qt::LeftButton);
    EXPECT_TRUE(SameRgb(Layer(), want));
  }
  EXPECT_FALSE(W->DuvarEzView1->Proc()->CanUndo());
}

// A file that cannot be read raises and leaves the picture, its layers and both histories as they were.
TEST_F(GlowmendTest, AnOpenThatFailsLeavesThePictureAndBothHistories) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start("astronaut.png");
  QTest::mouseClick(W->btnSkinSpeedButton2, Qt::LeftButton);
  ASSERT_TRUE(W->DuvarEzView1->Proc()->CanUndo());
  const bool toolUndo = W->IEProcEX1->CanUndo();
  const int32_t layers = W->DuvarEzView1->LayersCount();
  TIEBitmap before;
  before.Assign(Layer());
  const std::string damaged = Folder + "damaged.png";
  std::ofstream(damaged, std::ios::binary) << "\x89PNG\r\n\x1a\n but no picture follows";
  // Two kinds of failure: a file that starts with a PNG signature but has no picture behind it,
  // and a file that does not exist. In both cases the exception reaches the caller and nothing may
  // have been cleared on the way.
  for (const std::string& file : {damaged, Folder + "gone.png"}) {
    SCOPED_TRACE(file);
    EXPECT_THROW(W->OpenImageFile(file), EIEException);
    EXPECT_EQ(W->DuvarEzView1->LayersCount(), layers);
    EXPECT_TRUE(SameRgb(Layer(), &before));
    EXPECT_TRUE(W->DuvarEzView1->Proc()->CanUndo());
    EXPECT_EQ(W->IEProcEX1->CanUndo(), toolUndo);
  }
  // The entry in the history must still work and not merely be counted. Undoing the correction
  // made before the failures has to change the picture.
  QTest::mouseClick(W->btnSkinSpeedButton4, Qt::LeftButton);
  EXPECT_FALSE(SameRgb(Layer(), &before));
}

// A thumbnail whose file cannot be read, double-clicked after a correction, shows why and keeps the work:
// the shown pixels, the layers, the sliders, the undo lists and their buttons. Undo then goes on with the
// kept picture.
TEST_F(GlowmendTest, AGalleryFileThatCannotBeReadKeepsTheCorrectedPictureAndItsHistory) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start();
  const std::string photos = Folder + "photos/";
  fs::create_directories(photos);
  fs::copy_file(Photo("chelsea.png"), photos + "chelsea.png");
  fs::copy_file(Photo("truncated.jpg"), photos + "cut.jpg");
  std::ofstream(photos + "notes.jpg") << "a shopping list, not a picture\n";
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) { AcceptFolder(d, photos); });
  QTest::mouseClick(W->btnBrowseFolder, Qt::LeftButton);
  W->iemPhotos->WaitLoaded();
  struct TCorrection {
    const char* Name;
    std::function<void()> Make;
  };
  // One correction is written into the layer and leaves an undo entry, the other exists only in
  // the live chain. A failed opening could lose either of them by a different route.
  const std::vector<TCorrection> corrections = {
      {"Auto Enhance 1 applied", [&] { QTest::mouseClick(W->btnSkinSpeedButton10, Qt::LeftButton); }},
      {"a live change not applied", [&] { W->TrackBar_Red->setValue(40); }}};
  for (const TCorrection& c : corrections)
    for (const char* bad : {"cut.jpg", "notes.jpg"}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + bad);
      apptest::BringIntoView(W->iemPhotos->Widget());
      // Each round opens the good picture anew, so the four combinations of correction and bad
      // file start from the same pixels and from a fresh history.
      ASSERT_TRUE(apptest::DoubleClickThumbnail(W->iemPhotos.get(), "chelsea.png"));
      ASSERT_EQ(Layer()->Width(), 451);
      TIEBitmap opened;
      opened.Assign(Layer());
      const QImage openedShown = Shown();
      c.Make();
      TIEBitmap layer;
      layer.Assign(Layer());
      const QImage shown = Shown();
      // Confirms that the correction can be seen at all. If it changed nothing, the comparison
      // after the failed opening would hold even if the correction had been lost.
      ASSERT_NE(shown, openedShown);
      const int32_t layers = W->DuvarEzView1->LayersCount();
      const int undo = W->DuvarEzView1->Proc()->UndoCount(), toolUndo = W->IEProcEX1->UndoCount();
      const bool undoButton = W->cmdUndo->isEnabled(), redoButton = W->cmdRedo->isEnabled();
      std::vector<int> sliders;
      for (QSlider* s : W->findChildren<QSlider*>()) sliders.push_back(s->value());
      Messages.clear();
      apptest::BringIntoView(W->iemPhotos->Widget());
      {
        const apptest::TToolkitEventLeaksIgnored ignored;
        ASSERT_TRUE(apptest::DoubleClickThumbnail(W->iemPhotos.get(), bad));
      }
      ASSERT_EQ(Messages.size(), 1u);
      EXPECT_NE(Messages[0].find("JPEG"), std::string::npos) << Messages[0];
      EXPECT_NE(Messages[0].find(bad), std::string::npos) << Messages[0];
      EXPECT_FALSE(W->DuvarEzView1->IsEmpty());
      EXPECT_EQ(W->DuvarEzView1->LayersCount(), layers);
      EXPECT_TRUE(SameRgb(Layer(), &layer));
      EXPECT_EQ(Shown(), shown);
      EXPECT_EQ(W->DuvarEzView1->Proc()->UndoCount(), undo);
      EXPECT_EQ(W->IEProcEX1->UndoCount(), toolUndo);
      EXPECT_EQ(W->cmdUndo->isEnabled(), undoButton);
      EXPECT_EQ(W->cmdRedo->isEnabled(), redoButton);
      std::vector<int> after;
      for (QSlider* s : W->findChildren<QSlider*>()) after.push_back(s->value());
      EXPECT_EQ(after, sliders);
      // The live chain still works on the kept picture.
      EXPECT_EQ(W->IEProcEX1->PreviewHandler()->LockCount(), 0);
      Shot((std::string("kept_after_") + (c.Name[0] == 'A' ? "auto_" : "live_") + bad).c_str());
      // The first letter tells the two corrections apart: a capital A for the applied one, a small
      // one for the live change. Just the applied one has an entry to undo, and undoing it must
      // give the picture as it was opened.
      if (c.Name[0] == 'A') {
        ASSERT_GT(undo, 0);
        QTest::mouseClick(W->btnSkinSpeedButton4, Qt::LeftButton);
        EXPECT_TRUE(SameRgb(Layer(), &opened));
      }
      // Takes the live changes back by hand, so that the next round starts with a neutral chain.
      // The filter is switched off in code, which is why the list is then asked to update.
      W->TrackBar_Red->setValue(0);
      W->Auto1Filter->SetActive(false);
      W->ACurrentFilterList->Update();
    }
}

TEST_F(GlowmendTest, AnOpenedPhotographStartsItsOwnHistoryAndTheThumbnailsFollowUndoAndRedo) {
  if (!HavePhotos()) GTEST_SKIP() << "no test photographs";
  Start("astronaut.png");
  QTest::mouseClick(W->btnSkinSpeedButton2, Qt::LeftButton);
  ASSERT_TRUE(W->DuvarEzView1->Proc()->CanUndo());
  W->OpenImageFile(Photo("coffee.png"));
  TIEBitmap opened;
  opened.Assign(Layer());
  EXPECT_FALSE(W->DuvarEzView1->Proc()->CanUndo());
  EXPECT_FALSE(W->IEProcEX1->CanUndo());
  // The history is empty after the opening, so this click must do nothing. In particular it must
  // not bring back the photograph that was open before.
  QTest::mouseClick(W->btnSkinSpeedButton4, Qt::LeftButton);
  EXPECT_TRUE(SameRgb(Layer(), &opened));

  QTest::mouseClick(W->btnSkinSpeedButton1, Qt::LeftButton);  // "Auto Color" refreshes the thumbnails
  TIEBitmap applied;
  applied.Assign(Layer());
  ASSERT_FALSE(SameRgb(&applied, &opened));
  ASSERT_TRUE(SameRgb(W->iemLayers->IEBitmap(), &applied));
  QTest::mouseClick(W->btnSkinSpeedButton4, Qt::LeftButton);
  EXPECT_TRUE(SameRgb(Layer(), &opened));
  EXPECT_TRUE(SameRgb(W->iemLayers->IEBitmap(), &opened));
  W->Redo1Click(nullptr);
  EXPECT_TRUE(SameRgb(Layer(), &applied));
  EXPECT_TRUE(SameRgb(W->iemLayers->IEBitmap(), &applied));
  // The filter component's own undo has to refresh the thumbnails too, so whatever picture it
  // leaves in the layer must also be the one in the strip.
  W->cmdUndoClick(nullptr);
  EXPECT_TRUE(SameRgb(W->iemLayers->IEBitmap(), Layer()));
}

// ==== layout ================================================================================================

TEST_F(GlowmendTest, EveryPageTabAndThePictureFitTheSmallestWindow) {
  Start();
  W->showNormal();
  // Qt does not shrink a window below the minimum its layout asks for, so asking for 1 by 1 gives
  // the smallest window a user can reach.
  W->resize(1, 1);
  QCoreApplication::processEvents();
  EXPECT_GE(W->DuvarEzView1Host->width(), 320);
  EXPECT_GE(W->DuvarEzView1Host->height(), 240);
  QTabBar* tabs = W->pgcSkinPageControl1->tabBar();
  // The right edge of each tab must lie inside the bar. The tool buttons checked next are the
  // scroll arrows, which a tab bar shows when its tabs do not fit.
  for (int i = 0; i < tabs->count(); ++i) EXPECT_LE(tabs->tabRect(i).right(), tabs->width()) << i;
  for (QToolButton* arrow : tabs->findChildren<QToolButton*>()) EXPECT_FALSE(arrow->isVisible());
  Shot("smallest");
}

// The window made smaller or larger fits the picture again, scroll bars hidden, as long as the user has
// not zoomed by hand since the last fit; a zoom chosen by hand stays.
TEST_F(GlowmendTest, AResizedWindowFitsThePictureUnlessZoomedByHand) {
  StartWithPicture();
  TDuvarEzView* v = W->DuvarEzView1.get();
  // Handles pending events first, because the new fit comes with the resize. Besides the zoom it
  // compares the size of the shown picture with the client area, so a picture just large enough to
  // need scroll bars would fail.
  auto fitted = [&](const char* Step) {
    SCOPED_TRACE(Step);
    QCoreApplication::processEvents();
    EXPECT_NEAR(v->Zoom(), v->GetFitValue(), 0.01);
    EXPECT_FALSE(v->ScrollBarVisible(sbHorizontal));
    EXPECT_FALSE(v->ScrollBarVisible(sbVertical));
    EXPECT_LE(v->ExtentX(), v->ClientWidth());
    EXPECT_LE(v->ExtentY(), v->ClientHeight());
  };
  fitted("at start");
  W->showNormal();
  W->resize(1, 1);
  fitted("smallest");
  Shot("smallest_fitted");
  W->resize(1280, 860);
  fitted("larger again");
  // Setting the zoom counts as a choice by the user, and the window must stop fitting the picture
  // from here on. The value has to be the same after the next change of size.
  v->SetZoom(250);  // as the wheel or the zoom tool does
  W->resize(900, 700);
  QCoreApplication::processEvents();
  EXPECT_NEAR(v->Zoom(), 250, 0.01);
}

// Maximised and restored as well, as Mixhaven's and Snipford's windows are.
TEST_F(GlowmendTest, AMaximisedOrRestoredWindowFitsThePictureUnlessZoomedByHand) {
  StartWithPicture();
  apptest::ExpectFitFollowsTheWindow(W.get(), W->DuvarEzView1.get(), 0.01, QSize(900, 640), QSize(1280, 860),
                                     "tonevale_fit");
}

// ==== roll-up panels =========================================================================================

// Every roll-up panel of the window, the pages' inner ones too, and a control it holds (none: every control
// of the special effects is hidden).
struct TPanelCase {
  // The object name of the panel, which also serves as the name of the test case and of its
  // screenshots.
  const char* Panel;
  // A control inside the panel that is followed while the panel is closed and brought back. Null
  // stands for a panel without a control to watch, and the test then passes a null widget on.
  const char* Probe;
};
void PrintTo(const TPanelCase& c, std::ostream* os) { *os << c.Panel; }
class GlowmendPanelTest : public GlowmendTest, public ::testing::WithParamInterface<TPanelCase> {};

TEST_P(GlowmendPanelTest, AClosedPanelComesBackThroughTheButtonLeftInItsPlace) {
  StartWithPicture();
  auto* panel = W->findChild<TscExPanel*>(GetParam().Panel);
  ASSERT_NE(panel, nullptr);
  QWidget* probe = GetParam().Probe ? W->findChild<QWidget*>(GetParam().Probe) : nullptr;
  apptest::CloseAndBringBack(W.get(), panel, panel->CloseButton(), probe,
                             std::string("tonevale_panel_") + GetParam().Panel);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, GlowmendPanelTest,
    ::testing::Values(TPanelCase{"spSkinExPanel3", "pgcSkinPageControl1"},
                      TPanelCase{"pnlNavbar", "pgcSkinPageControlGalleries"},
                      TPanelCase{"spSkinExPanel2", "TrackBar_Brightness"},
                      TPanelCase{"spAutoLighting", "btnSkinSpeedButton2"},
                      TPanelCase{"spAutoEnhance", "btnSkinSpeedButton10"},
                      TPanelCase{"spAutoColor", "btnSkinSpeedButton14"},
                      TPanelCase{"spContrastBrightness", "btnSkinSpeedButton15"},
                      TPanelCase{"spReadyPreset", "btnCurve"}, TPanelCase{"spSpecialEffect", nullptr}),
    [](const auto& i) { return std::string(i.param.Panel); });

TEST_F(GlowmendTest, PreviewsButtonsDoNothingWithoutAPicture) {
  InstallPreviewsDialog();
  Start();
  // Counts the dialogs that would open. With an empty view both buttons have to return before they
  // create one, so nothing here needs to close a dialog.
  int opened = 0;
  W->DuvarEzView1->Proc()->OnPreview = [&](TObject*, TObject*) { ++opened; };
  QTest::mouseClick(W->btn2, Qt::LeftButton);
  QTest::mouseClick(W->btn3, Qt::LeftButton);
  EXPECT_EQ(opened, 0);
  W.reset();  // its processors free their settings through the hook
  IECreatePreviewsFormHook = nullptr;
  IECreateIPDialogParamsHook = nullptr;
  IEFreeIPDialogParamsHook = nullptr;
}

}  // namespace

// Each one-click correction is one undo entry: after a correction made on top of another, one Undo takes it
// back and the next the one before; Redo walks forward the same way.
struct TOneEntryCase {
  const char* Name;
  // Points to the button member of the window class, so the compiler checks the name, and the test
  // reads the button from the window it has opened.
  QPushButton* TGlowmend::*Button;
  // A box ticked first (the one Auto Enhance 4 follows).
  QCheckBox* TGlowmend::*Ticked = nullptr;
};
void PrintTo(const TOneEntryCase& c, std::ostream* os) { *os << c.Name; }

class GlowmendOneEntryTest : public GlowmendTest, public ::testing::WithParamInterface<TOneEntryCase> {
 protected:
  using TPicture = std::vector<std::unique_ptr<TIEBitmap>>;
  // Every layer's own pixels (a correction may add and merge layers).
  TPicture Picture() {
    QCoreApplication::processEvents();
    TPicture out;
    for (int32_t i = 0; i < W->DuvarEzView1->LayersCount(); ++i) {
      out.push_back(std::make_unique<TIEBitmap>());
      out.back()->Assign(W->DuvarEzView1->Layers(i)->Bitmap());
    }
    return out;
  }
  static bool Same(const TPicture& A, const TPicture& B) {
    // A different number of layers already makes two pictures differ, so a correction that leaves
    // an extra layer behind is noticed even if the pixels agree.
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
      if (!SameRgb(A[i].get(), B[i].get())) return false;
    return true;
  }
  // The button may sit on another page or be scrolled out of sight, where a simulated click would
  // not work as it does for a user. It is therefore brought into view first.
  void Click(QAbstractButton* B) {
    apptest::BringIntoView(B);
    QTest::mouseClick(B, Qt::LeftButton);
  }
};

TEST_P(GlowmendOneEntryTest, OneUndoTakesBackOneCorrectionAndOneRedoBringsItAgain) {
  // A tinted picture with grain, which every correction changes.
  TIEBitmap made;
  made.Allocate(160, 120, ie24RGB);
  // The formulas stay inside a byte: red reaches at most 109, green at most 149, and blue at most
  // 120 + 119 + 8 = 247, so nothing wraps around. The remainders give the grain, and the different
  // base values give the tint.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      made.SetPixels_ie24RGB(x, y, TRGB{uint8_t(60 + (x * 37 + y * 91) % 50), uint8_t(90 + ((x * 13) ^ (y * 29)) % 60),
                                        uint8_t(120 + x * 3 / 4 + (x * y) % 9)});
  ASSERT_TRUE(TDuvarEzIO(&made).SaveToFile(Folder + "image.png"));
  Open();
  if (GetParam().Ticked) (W.get()->*GetParam().Ticked)->setChecked(true);
  QAction* redo = nullptr;
  // Redo is reached through the menu, where its action is found by its text. A renamed entry stops
  // the test at the assertion below and not with a null pointer later on.
  for (QAction* a : W->MainMenu1->findChildren<QAction*>())
    if (a->text() == QLatin1String("Redo")) redo = a;
  ASSERT_TRUE(redo);
  const auto original = Picture();
  // A first correction is made so that the one under test does not start from an empty history.
  // Undo then has to stop at this state before it goes on to the original, which shows that the
  // two entries are kept apart.
  Click(W->btnRedPlus1y);
  const auto first = Picture();
  ASSERT_FALSE(Same(first, original));
  TDuvarEzProc* p = W->DuvarEzView1->Proc();
  const int32_t entries = p->UndoCount();
  Click(W.get()->*GetParam().Button);
  const auto corrected = Picture();
  // One entry also where the correction finds nothing to change in this picture.
  EXPECT_EQ(p->UndoCount(), entries + 1);
  Click(W->btnSkinSpeedButton4);
  EXPECT_TRUE(Same(Picture(), first)) << "the first Undo";
  Click(W->btnSkinSpeedButton4);
  EXPECT_TRUE(Same(Picture(), original)) << "the second Undo";
  // Redo must pass through the same states in the opposite order: first the picture after the
  // first correction, then the one after both, each in one step.
  redo->trigger();
  EXPECT_TRUE(Same(Picture(), first)) << "the first Redo";
  redo->trigger();
  EXPECT_TRUE(Same(Picture(), corrected)) << "the second Redo";
  EXPECT_TRUE(Messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Corrections, GlowmendOneEntryTest,
    ::testing::Values(TOneEntryCase{"AutoLevels", &TGlowmend::btnSkinSpeedButton2},
                      TOneEntryCase{"AutoColorHistogram", &TGlowmend::btnSkinSpeedButton1},
                      TOneEntryCase{"AutoColor", &TGlowmend::BtnAutoColor},
                      TOneEntryCase{"AutoSmartFlash", &TGlowmend::btnSkinSpeedButton8},
                      TOneEntryCase{"ReduceHighlight", &TGlowmend::btnSkinSpeedButton9},
                      TOneEntryCase{"GrayBalance", &TGlowmend::btnSkinSpeedButton14},
                      TOneEntryCase{"AutoEnhance1", &TGlowmend::btnSkinSpeedButton10},
                      TOneEntryCase{"AutoEnhance2", &TGlowmend::btnSkinSpeedButton12},
                      TOneEntryCase{"AutoEnhance3", &TGlowmend::btnSkinSpeedButton11},
                      TOneEntryCase{"AutoEnhance4", &TGlowmend::btnSkinSpeedButton13, &TGlowmend::chk_AutoWhiteBalance},
                      TOneEntryCase{"AutoBrightness", &TGlowmend::btnSkinSpeedButton15},
                      TOneEntryCase{"AutoContrast", &TGlowmend::btnSkinSpeedButton16},
                      TOneEntryCase{"RedPlus", &TGlowmend::btnRedPlus1y},
                      TOneEntryCase{"RedMin", &TGlowmend::btnRedMin1y},
                      TOneEntryCase{"YellowPlus", &TGlowmend::btnYellowPlus1y},
                      TOneEntryCase{"YellowMin", &TGlowmend::btnYellowMin1y},
                      TOneEntryCase{"MagentaPlus", &TGlowmend::btnMagantaPlus1y},
                      TOneEntryCase{"MagentaMin", &TGlowmend::btnMagantaMiny},
                      TOneEntryCase{"WhitePlus", &TGlowmend::btnWhitPlus1y},
                      TOneEntryCase{"BlackPlus", &TGlowmend::btnBlackPlus1y},
                      TOneEntryCase{"ClearImage1", &TGlowmend::btnSkinSpeedButton17},
                      TOneEntryCase{"ClearImage2", &TGlowmend::btnSkinSpeedButton22},
                      TOneEntryCase{"ClearImage3", &TGlowmend::btnSkinSpeedButton18},
                      TOneEntryCase{"AutoCorrection", &TGlowmend::SpeedButton5},
                      TOneEntryCase{"AutoLightingAndColor", &TGlowmend::btnAutoLevelBatch},
                      TOneEntryCase{"AutoLighting", &TGlowmend::btnAutoContrastBatch}),
    [](const auto& info) { return std::string(info.param.Name); });
