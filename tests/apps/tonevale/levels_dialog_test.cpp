// The levels dialog driven like a user: the level sliders, the number fields, the pickers, the
// automatic corrections, the histogram view, OK and Cancel, and the whole dialog on a photograph.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest/QTest>

#include "apps/tonevale/dialogs/levelsdialog.h"
#include "apps/tonevale/dialogs/tonedialogs.h"
#include "tone_dialog_util.h"

namespace {

using namespace tonetest;

// Pixel (x, y): red 4x, green 4y, blue 2(x + y).
TBitmap32 Gradient(int W = 64, int H = 48) {
  TBitmap32 B(W, H);
  // At the default 64 by 48 the largest components are 252, 188 and 220, so no cast to a byte
  // wraps and neighbouring pixels keep distinct colours.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) B.SetPixelS(x, y, Color32(uint8_t(4 * x), uint8_t(4 * y), uint8_t(2 * (x + y))));
  return B;
}

// Gives the picture a tool produces for the red, green and blue channels. The tests run it on a
// second tool holding the same levels, so the dialog's result is compared with a mapping made
// outside the dialog.
TBitmap32 Mapped(TgmLevelsTool& T) {
  TBitmap32 Out;
  T.Map(Out, TgmChannelSet{csRed, csGreen, csBlue});
  return Out;
}

// Each test starts with the dialog already shown on the gradient. OK writes into Bitmap, while
// Original keeps the starting pixels for comparison. Dlg is declared last and so destroyed first,
// while the bitmap and the counters its callbacks touch still exist.
class LevelsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(Gradient()); }
  // A test may call this again to swap the picture; the earlier dialog is then replaced by one
  // built on the new pixels.
  void Open(const TBitmap32& Picture) {
    Bitmap = Picture;
    Original = Picture;
    TToneDialogHost Host;
    Host.Preview_Lock = [this] { ++Locks; };
    Host.Preview_Unlock = [this] { ++Unlocks; };
    Dlg = std::make_unique<TfrmGimpLevelsToolDialog>(Host, Bitmap);
    Dlg->show();
  }
  // Valid while the dialog is open: closing it frees the tool, so read the levels before clicking
  // OK or Cancel.
  TgmLevelsTool& Tool() { return *Dlg->FLevelsTool; }
  // Presses at From, passes through each place in To and releases at the last one. To must hold at
  // least one place, because the release reads its last element.
  void DragInput(int From, std::initializer_list<int> To) {
    Press(Dlg->imgInputBar, QPoint(From, 15));
    for (int x : To) MoveHeld(Dlg->imgInputBar, QPoint(x, 15));
    Release(Dlg->imgInputBar, QPoint(*(To.end() - 1), 15));
  }

  int Locks = 0, Unlocks = 0;
  TBitmap32 Bitmap, Original;
  std::unique_ptr<TfrmGimpLevelsToolDialog> Dlg;
};

TEST_F(LevelsDialogTest, ShowingPreparesTheDefaultMappingSoOkAloneWritesIt) {
  ASSERT_TRUE(Dlg->FLevelsTool);
  // A tool built on the untouched picture supplies the default mapping, which showing the dialog
  // must already have computed without any input.
  TgmLevelsTool Fresh(Original);
  const TBitmap32 Expected = Mapped(Fresh);
  EXPECT_TRUE(Dlg->FProcessedBmp == Expected);
  EXPECT_TRUE(Dlg->imgViewer->Bitmap() == Expected);
  EXPECT_EQ(Dlg->edtLevelsGamma->text(), "1");
  EXPECT_EQ(Dlg->edtLevelsHighInput->text(), "255");
  EXPECT_EQ(Dlg->lblShadowsClip->text(), "Shadows Clip: 0.10%");
  SaveScreenshot(Dlg.get(), "tonevale_levels_dialog.png");
  QTest::mouseClick(Dlg->btbtnOK, Qt::LeftButton);
  EXPECT_TRUE(Bitmap == Expected);
  // The counts run from the opening of the dialog, so showing, mapping and writing together take
  // the lock once and give it back once.
  EXPECT_EQ(Locks, 1);
  EXPECT_EQ(Unlocks, 1);
  EXPECT_EQ(Dlg->result(), QDialog::Accepted);
  EXPECT_FALSE(Dlg->FLevelsTool);  // closing frees the tool
}

TEST_F(LevelsDialogTest, CancelLeavesThePictureAlone) {
  // The automatic correction gives the dialog a pending result, so the unchanged picture shows
  // that Cancel drops it.
  QTest::mouseClick(Dlg->btnAutoAdjustment, Qt::LeftButton);
  QTest::mouseClick(Dlg->btbtnCancel, Qt::LeftButton);
  EXPECT_TRUE(Bitmap == Original);
  EXPECT_EQ(Dlg->result(), QDialog::Rejected);
}

// One drag of the gamma slider. Target indexes the array of end places built in the test, and
// UpDown is the expected gamma times ten.
struct GammaDragCase {
  const char* Name;
  int Target;  // 0 black slider, 1 middle, 2 white slider
  double Gamma;
  int UpDown;
};

class LevelsGammaDragTest : public LevelsDialogTest, public ::testing::WithParamInterface<GammaDragCase> {};

TEST_P(LevelsGammaDragTest, SetsTheGammaFromTheSliderPlace) {
  const int p0 = Tool().SliderPos(0), p1 = Tool().SliderPos(1), p2 = Tool().SliderPos(2);
  // These places fix the arithmetic below: with gamma 1 the middle slider lies halfway, (3 + 303)
  // / 2 = 153.
  ASSERT_EQ(p0, 3);
  ASSERT_EQ(p2, 303);
  ASSERT_EQ(p1, 153);
  const int To[3] = {p0, (p0 + p2) / 2, p2};
  // The detour 40 pixels to the right changes the gamma first. Without it the middle case would
  // end where it began and pass even if dragging did nothing.
  DragInput(p1, {p1 + 40, To[GetParam().Target]});
  // The half span is 150 pixels, and gamma is 10 to the power (153 - x) / 150: x = 3 gives 10, 153
  // gives 1 and 303 gives 0.1.
  EXPECT_DOUBLE_EQ(Tool().LevelsGamma(), GetParam().Gamma);
  EXPECT_EQ(Dlg->updwnLevelsGamma->value(), GetParam().UpDown);
  // The drag can end right on the black or white slider, yet the slider taken at the press keeps
  // the drag and the end points stay put.
  EXPECT_EQ(Tool().LevelsLowInput(), 0);
  EXPECT_EQ(Tool().LevelsHighInput(), 255);
}

INSTANTIATE_TEST_SUITE_P(Places, LevelsGammaDragTest,
                         ::testing::Values(GammaDragCase{"OntoBlack", 0, 10.0, 100},
                                           GammaDragCase{"ToTheMiddle", 1, 1.0, 10},
                                           GammaDragCase{"OntoWhite", 2, 0.1, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LevelsDialogTest, TheGammaSliderStaysWhenBlackAndWhiteCoincide) {
  // With both points at 100 the half span is zero, so a pointer place has no gamma that could be
  // computed by dividing by it.
  Tool().SetLevelsLowInput(100);
  Tool().SetLevelsHighInput(100);
  Dlg->LevelsUpdate(4095);
  ASSERT_EQ(Tool().SliderPos(0), Tool().SliderPos(2));
  Tool().SetActiveSlider(1);
  Dlg->imgInputBarMouseMove(50);  // not dragging: nothing
  // Setting the flag by hand stands for a held button, so the second call reaches the drag code
  // that the first one skipped.
  Dlg->FDrawing = true;
  Dlg->imgInputBarMouseMove(50);
  EXPECT_EQ(Tool().LevelsGamma(), 1.0);
}

TEST_F(LevelsDialogTest, DraggingTheBlackInputSliderSetsTheBlackPointAndMapsOnRelease) {
  DragInput(3, {63});  // (63 - 3) / 301 × 255 = 50.8
  EXPECT_EQ(Tool().LevelsLowInput(), 51);
  EXPECT_EQ(Dlg->edtLevelsLowInput->text(), "51");
  TgmLevelsTool Fresh(Original);
  Fresh.Levels().SetLowInput(0, 51);
  // The release must refresh the processed picture too; a fresh tool with just the black point
  // changed gives the pixels to expect.
  EXPECT_TRUE(Dlg->FProcessedBmp == Mapped(Fresh));
}

TEST_F(LevelsDialogTest, TheWhiteOutputSliderIsPickedNearestAndLimitedToTheBar) {
  // 290 is 13 pixels from the white slider at 303 and far from the black one, so the press takes
  // slider 4. The move to 400 lies beyond the bar and must still give 255.
  Press(Dlg->imgOutputBar, QPoint(290, 15));
  MoveHeld(Dlg->imgOutputBar, QPoint(400, 15));
  Release(Dlg->imgOutputBar, QPoint(400, 15));
  EXPECT_EQ(Tool().ActiveSlider(), 4);
  EXPECT_EQ(Tool().LevelsHighOutput(), 255);
  // A press with no move is enough to bring the nearest slider to the pointer.
  Press(Dlg->imgOutputBar, QPoint(250, 15));
  Release(Dlg->imgOutputBar, QPoint(250, 15));
  EXPECT_EQ(Tool().LevelsHighOutput(), 209);  // (250 - 3) / 301 × 255 = 209.25
}

// One position of the up-down control, which counts tenths: 30 stands for gamma 3.0. The text
// drops a trailing zero, so 3.0 reads "3".
struct GammaUpDownCase {
  const char* Name;
  int Position;
  double Gamma;
  const char* Text;
};

class LevelsGammaUpDownTest : public LevelsDialogTest, public ::testing::WithParamInterface<GammaUpDownCase> {};

TEST_P(LevelsGammaUpDownTest, SetsTheGammaAndItsText) {
  Dlg->updwnLevelsGamma->setValue(GetParam().Position);
  EXPECT_DOUBLE_EQ(Tool().LevelsGamma(), GetParam().Gamma);
  EXPECT_EQ(Dlg->edtLevelsGamma->text(), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(Positions, LevelsGammaUpDownTest,
                         ::testing::Values(GammaUpDownCase{"Thirty", 30, 3.0, "3"},
                                           GammaUpDownCase{"One", 1, 0.1, "0.1"},
                                           GammaUpDownCase{"Hundred", 100, 10.0, "10"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LevelsDialogTest, TheNumberFieldsStoreTheirPointsAndTheChannelComboShowsThatChannel) {
  Dlg->updwnLevelsLowInput->setValue(40);
  Dlg->updwnLevelsHighOutput->setValue(200);
  EXPECT_EQ(Tool().Levels().LowInput(0), 40);
  EXPECT_EQ(Tool().Levels().HighOutput(0), 200);
  Dlg->cmbbxChannel->setCurrentIndex(1);
  // Qt sends activated when a user picks an entry and not when code changes the index, so the test
  // emits it itself.
  emit Dlg->cmbbxChannel->activated(1);
  EXPECT_EQ(Tool().Channel(), 1);
  EXPECT_EQ(Dlg->edtLevelsLowInput->text(), "0");
  Dlg->updwnLevelsLowInput->setValue(25);
  EXPECT_EQ(Tool().Levels().LowInput(1), 25);
  // Channel 0 keeps its 40 although the shared field has since displayed 0 and then taken 25 for
  // channel 1: refreshing the field must not write back into the channel left behind.
  EXPECT_EQ(Tool().Levels().LowInput(0), 40);
}

TEST_F(LevelsDialogTest, ABlackPickerPressTakesThePictureColourAtBitmapCoordinates) {
  QTest::mouseClick(Dlg->tlbtnBlackPicker, Qt::LeftButton);
  EXPECT_EQ(Tool().ActivePicker(), lapBlack);
  EXPECT_TRUE(Dlg->tlbtnBlackPicker->isChecked());
  // Origin is where the picture's top left pixel lies in the viewer. Presses are given relative to
  // it, so the expected colour follows from the gradient's formula.
  const QPoint O = Dlg->imgViewer->Origin();
  Press(Dlg->imgViewer, O - QPoint(5, 5));  // outside the picture
  // A press outside the picture has no pixel to pick and leaves the levels as they were.
  EXPECT_EQ(Tool().Levels().LowInput(1), 0);
  Press(Dlg->imgViewer, O + QPoint(10, 5));  // red 40, green 20, blue 30
  EXPECT_EQ(Tool().Levels().LowInput(1), 40);
  EXPECT_EQ(Tool().Levels().LowInput(2), 20);
  EXPECT_EQ(Tool().Levels().LowInput(3), 30);
  QTest::mouseClick(Dlg->tlbtnWhitePicker, Qt::LeftButton);
  EXPECT_EQ(Tool().ActivePicker(), lapWhite);
  EXPECT_FALSE(Dlg->tlbtnBlackPicker->isChecked());
}

// A grey pick on a strong blue asks for a blue gamma far below 0.1; the gamma stops at 0.1 and the blue
// channel's sliders stay on the bar.
TEST_F(LevelsDialogTest, AGreyPickOnStrongBlueKeepsTheBlueGammaSliderOnTheBar) {
  TBitmap32 Blue(40, 30);
  Blue.Clear(Color32(1, 1, 250));
  Open(Blue);
  QTest::mouseClick(Dlg->tlbtnGrayPicker, Qt::LeftButton);
  Press(Dlg->imgViewer, Dlg->imgViewer->Origin() + QPoint(10, 10));
  // The lightness of (1, 1, 250) is 28, so the pick asks for ln(250 / 255) / ln(28 / 255), about
  // 0.009, and the lower limit takes over.
  EXPECT_DOUBLE_EQ(Tool().Levels().Gamma(3), 0.1);
  Dlg->cmbbxChannel->setCurrentIndex(3);
  emit Dlg->cmbbxChannel->activated(3);
  EXPECT_EQ(Tool().Channel(), 3);
  EXPECT_EQ(Tool().SliderPos(1), Tool().SliderPos(2));  // log10(1 / 0.1) * delta + mid = white
  EXPECT_EQ(Dlg->edtLevelsGamma->text(), "0.1");
}

TEST_F(LevelsDialogTest, AutoStretchesTheColourChannelsFromTheHistogram) {
  QTest::mouseClick(Dlg->btnAutoAdjustment, Qt::LeftButton);
  TgmLevelsTool Fresh(Original);
  TgmGimpHistogram H;
  // Repeats the button's work by hand: a histogram of the original picture, then a stretch of the
  // default levels.
  H.gimp_histogram_calculate(Original);
  Fresh.LevelsStretch(&H);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(Tool().Levels().LowInput(c), Fresh.Levels().LowInput(c));
    EXPECT_EQ(Tool().Levels().HighInput(c), Fresh.Levels().HighInput(c));
  }
  // Guards the comparisons above, which would also hold if neither tool had been stretched.
  EXPECT_GT(Tool().Levels().LowInput(1), 0);
  EXPECT_TRUE(Dlg->FProcessedBmp == Mapped(Fresh));
  QTest::mouseClick(Dlg->btnResetLevelsTool, Qt::LeftButton);
  EXPECT_EQ(Tool().Levels().LowInput(1), 0);
}

TEST_F(LevelsDialogTest, AfterTheAutoContrastOkGivesItsResultAndNotTheLevelsMapping) {
  // The slider counts hundredths of a percent, so 250 means 2.50. The highlights percentage stays
  // at its default on both sides of the comparison.
  Dlg->ggbrShadowsClip2->setValue(250);
  EXPECT_EQ(Dlg->lblShadowsClip2->text(), "Shadows Clip: 2.50%");
  QTest::mouseClick(Dlg->btnApplyAutoContrast, Qt::LeftButton);
  QTest::mouseClick(Dlg->btbtnOK, Qt::LeftButton);
  TgmLinearAutoContrast Contrast;
  Contrast.SetShadowsClipPercent(2.5f);
  TBitmap32 Expected = Original;
  Contrast.Execute(&Expected);
  // Shows that the contrast changes this picture, so the last check cannot pass on an untouched
  // one.
  EXPECT_FALSE(Expected == Original);
  EXPECT_TRUE(Bitmap == Expected);
}

TEST_F(LevelsDialogTest, AutoLevelUsesItsOwnClipPercentages) {
  // 999 is 9.99 percent, the highest clip the correction accepts. The shadows slider is left
  // alone, so the expected picture uses the default there.
  Dlg->ggbrHighlightsClip->setValue(999);
  EXPECT_EQ(Dlg->lblHighlightsClip->text(), "Highlights Clip: 9.99%");
  QTest::mouseClick(Dlg->btnApplyAutoLevels, Qt::LeftButton);
  TgmLinearAutoLevel Level;
  Level.SetHighlightsClipPercent(9.99f);
  TBitmap32 Expected = Original;
  Level.Execute(&Expected);
  EXPECT_TRUE(Dlg->FProcessedBmp == Expected);
  EXPECT_TRUE(Bitmap == Original);  // nothing written before OK
}

TEST_F(LevelsDialogTest, TheThreeHundredColumnHistogramLeavesNoColumnEmpty) {
  TBitmap32 Ramp(256, 1);
  for (int i = 0; i < 256; ++i) Ramp.SetPixelS(i, 0, Color32(uint8_t(i), uint8_t(i), uint8_t(i)));
  Open(Ramp);  // every value bin holds one pixel
  TBitmap32& Map = Dlg->imgHistogram->Bitmap();
  ASSERT_EQ(Map.Width(), 300);
  // The bins are equally full, so each bar reaches the top row. Spreading 256 bins over 300
  // columns makes some bins cover two columns, and a skipped one would show here as a light gap.
  // The mask ignores alpha.
  for (int x = 0; x < 300; ++x) ASSERT_EQ(Map.PixelS(x, 0) & 0xFFFFFF, 0u) << "column " << x;
  // Logarithmic: ln 1 = 0, so the largest bin counts as 1 and every bar is empty but for its foot.
  QTest::mouseClick(Dlg->spdbtnLogarithmicHistogram, Qt::LeftButton);
  EXPECT_EQ(Dlg->FHistogram->Scale(), GIMP_HISTOGRAM_SCALE_LOGARITHMIC);
  EXPECT_EQ(Dlg->imgHistogram->Bitmap().PixelS(10, 0), Color32(255, 255, 255));
  EXPECT_EQ(Dlg->imgHistogram->Bitmap().PixelS(10, 149) & 0xFFFFFF, 0u);
}

TEST_F(LevelsDialogTest, TheDialogsLevelsRoundTripThroughALevelsFile) {
  TempProgramFolder Folder;
  DragInput(3, {63});
  Dlg->updwnLevelsGamma->setValue(25);
  // The tool replaces the .txt extension, which is why the file is looked for under .glv.
  Tool().SaveToFile(Folder.Path.string() + "/levels.txt");
  const std::string File = Folder.Path.string() + "/levels.glv";
  ASSERT_TRUE(fs::exists(File));
  // 2200 bytes means that the three lookup tables are in the file; a record without them has 768
  // bytes less.
  EXPECT_EQ(fs::file_size(File), 2200u);
  TgmLevelsTool Loaded(Original);
  ASSERT_TRUE(Loaded.LoadFromFile(File));
  EXPECT_EQ(Loaded.Levels().LowInput(0), 51);
  EXPECT_DOUBLE_EQ(Loaded.Levels().Gamma(0), 2.5);
  // Both tools hold the same source picture, so equal output also covers the levels not compared
  // one by one.
  EXPECT_TRUE(Mapped(Loaded) == Mapped(Tool()));
}

TEST(LevelsDialogOpeningTest, AutoAndOkOnAPhotographGiveTheToolsMapping) {
  if (!QFile::exists(QStringLiteral(IE_PHOTOS_DIR "/coffee.png"))) GTEST_SKIP() << "no test photographs";
  const QImage Photo(IE_PHOTOS_DIR "/coffee.png");
  ASSERT_FALSE(Photo.isNull());
  TBitmap32 Bitmap = ImageToBitmap32(Photo);
  const TBitmap32 Original = Bitmap;
  // The actions are registered before the dialog opens, because the call that shows it returns
  // after it has been closed.
  WhenModal<TfrmGimpLevelsToolDialog>([](TfrmGimpLevelsToolDialog* d) {
    QTest::mouseClick(d->btnAutoAdjustment, Qt::LeftButton);
    SaveScreenshot(d, "tonevale_levels_dialog_photo.png");
    QTest::mouseClick(d->btbtnOK, Qt::LeftButton);
  });
  // The host carries no lock callbacks here, so OK must also work without them. The result is true
  // because the dialog was accepted.
  EXPECT_TRUE(ShowLevelsDialog(TToneDialogHost{}, Bitmap));
  TgmLevelsTool Tool(Original);
  TgmGimpHistogram H;
  H.gimp_histogram_calculate(Original);
  Tool.LevelsStretch(&H);
  EXPECT_TRUE(Bitmap == Mapped(Tool));
  EXPECT_FALSE(Bitmap == Original);
}

}  // namespace
