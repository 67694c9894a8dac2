/*
 * Checks how a TBitmap32 is painted, hit by the mouse, converted to and from QImage and clipped
 * when filled, and then the resource files in the build folder. The view tests give a small bitmap
 * a fixed widget size and scale, so each expected position follows by arithmetic from the centred
 * origin. The resource tests read what the generator has already written there, so it must have
 * run first; the last one runs it again and compares bytes.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/tonevale/core/curvesdata.h"
#include "apps/tonevale/widgets/bitmap32view.h"

namespace {

TEST(Bitmap32ViewTest, ShowsTheBitmapAtItsScaleCentredOnTheBackground) {
  TBitmap32View V;
  V.resize(100, 60);
  V.SetBackground(QColor(1, 2, 3));
  TBitmap32 B(20, 10);
  B.Clear(Color32(200, 100, 50, 0));  // alpha is not shown
  B.SetPixelS(19, 9, Color32(0, 0, 255));
  V.SetBitmap(B);
  V.SetScale(2.0);
  V.show();
  const QImage Shot = V.grab().toImage();
  // At scale 2 the 20 x 10 bitmap covers 40 x 20, which leaves (100 - 40) / 2 = 30 and (60 - 20) /
  // 2 = 20 before it.
  EXPECT_EQ(V.Origin(), QPoint(30, 20));
  EXPECT_EQ(Shot.pixel(5, 5), qRgb(1, 2, 3));
  EXPECT_EQ(Shot.pixel(31, 21), qRgb(200, 100, 50));
  // Bitmap pixel (19, 9) covers x 68 to 69 and y 38 to 39, so this is the last screen pixel of the
  // picture.
  EXPECT_EQ(Shot.pixel(69, 39), qRgb(0, 0, 255));
  // A scale of zero is refused and the earlier one stays.
  V.SetScale(0);
  EXPECT_EQ(V.Scale(), 2.0);
  std::filesystem::create_directories(IE_BUILD_DIR "/screenshots");
  Shot.save(IE_BUILD_DIR "/screenshots/tonevale_bitmap32view.png");
}

TEST(Bitmap32ViewTest, MousePressesArriveInBitmapCoordinates) {
  TBitmap32View V;
  V.resize(100, 60);
  V.SetBitmap(TBitmap32(20, 10));
  V.SetScale(2.0);
  V.show();
  QPoint Got(-99, -99);
  V.OnMouseDown = [&](Qt::MouseButton, QPoint, QPoint B) { Got = B; };
  QTest::mousePress(&V, Qt::LeftButton, {}, QPoint(35, 27));
  // (35 - 30) / 2 = 2.5 and (27 - 20) / 2 = 3.5 round down to 2 and 3.
  EXPECT_EQ(Got, QPoint(2, 3));
  QTest::mouseRelease(&V, Qt::LeftButton, {}, QPoint(35, 27));
  QTest::mousePress(&V, Qt::LeftButton, {}, QPoint(5, 5));
  // -12.5 and -7.5 round down as well; cutting towards zero would put points just left of or above
  // the picture on its pixel 0.
  EXPECT_EQ(Got, QPoint(-13, -8));  // outside: the caller ignores it
  QTest::mouseRelease(&V, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST(Bitmap32ViewTest, ConversionsKeepTheWordsAndAlpha) {
  TBitmap32 B(3, 2);
  // Colours this dark at alpha 4 would be lost if the conversion went through premultiplied alpha.
  B.SetPixelS(1, 1, Color32(1, 2, 3, 4));
  B.SetPixelS(2, 0, Color32(250, 128, 7, 255));
  const QImage Img = Bitmap32ToImage(B);
  EXPECT_EQ(Img.pixel(1, 1), qRgba(1, 2, 3, 4));
  EXPECT_EQ(ImageToBitmap32(Img), B);
}

// Rectangles wholly outside the bitmap draw nothing; one across an edge is clipped to it.
TEST(Bitmap32Test, FillRectSDrawsOnlyWhatLiesInsideTheBitmap) {
  // The last two rectangles lie right against the bitmap: one ends at column -1, the other starts
  // at column 20, one past the last.
  const struct {
    int X1, Y1, X2, Y2;
  } Outside[] = {{-30, 2, -10, 5}, {25, 2, 40, 5}, {3, -9, 8, -2}, {3, 14, 8, 30}, {-5, 2, -1, 2}, {20, 0, 20, 11}};
  for (const auto& r : Outside) {
    TBitmap32 B(20, 12);
    B.Clear(Color32(1, 2, 3));
    const TBitmap32 Before = B;
    B.FillRectS(r.X1, r.Y1, r.X2, r.Y2, Color32(200, 0, 0));
    EXPECT_TRUE(B == Before) << r.X1 << "," << r.Y1 << " - " << r.X2 << "," << r.Y2;
    B.HorzLineS(r.X1, r.Y1, r.X2, Color32(200, 0, 0));
    EXPECT_TRUE(B == Before) << r.X1 << "," << r.Y1 << " - " << r.X2;
  }
  TBitmap32 B(20, 12);
  // Both corners are inclusive: columns -4 to 2 clip to 0 to 2 and rows 10 to 40 clip to 10 and
  // 11, which gives 3 x 2 pixels.
  B.FillRectS(-4, 10, 2, 40, Color32(9, 9, 9));
  int Filled = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) Filled += B.PixelS(x, y) != 0;
  EXPECT_EQ(Filled, 3 * 2);
}

// The generator writes beside the program: the style, the splash picture and the curves presets.
const std::string kProgram = IE_BUILD_DIR "/apps/tonevale/";

// A file that cannot be opened reads as empty, so the emptiness check on the style also catches a
// missing one.
std::vector<char> ReadAll(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ResourcesTest, TheSplashPicturesHaveTheProgramsSizes) {
  EXPECT_EQ(QImage(QString::fromStdString(kProgram + "Splash.png")).size(), QSize(645, 325));
  EXPECT_EQ(QImage(IE_BUILD_DIR "/apps/mixhaven/Splash.png").size(), QSize(646, 333));
  EXPECT_EQ(QImage(IE_BUILD_DIR "/apps/snipford/Splash.png").size(), QSize(644, 324));
  EXPECT_FALSE(ReadAll(kProgram + "AquaLightSlate.qss").empty());
}

TEST(ResourcesTest, TheCurvesPresetsAreWrittenWithThePresetRoutine) {
  std::vector<std::string> Names = FillPresetList(kProgram + "Curves/");
  EXPECT_EQ(Names, (std::vector<std::string>{"Brighten", "Cool", "Darken", "Less Contrast", "More Contrast",
                                             "Warm"}));
  TCurvesState S;
  EXPECT_EQ(LoadCurveFile(kProgram + "Curves/Brighten.acv", S), "");
  // Unchanged, entry 128 would hold 128; the preset lifts it to 160.
  EXPECT_EQ(S.CurveLUT[0][128], 160);
}

TEST(ResourcesTest, TheGeneratorIsDeterministic) {
  // A folder of its own: suites of other checkouts may run this test at the same time.
  std::string Tmpl = (std::filesystem::temp_directory_path() / "tonevale_resgen_XXXXXX").string();
  // mkdtemp writes the final name over the X's in Tmpl itself, so the path is copied only
  // afterwards.
  ASSERT_NE(mkdtemp(Tmpl.data()), nullptr);
  const std::string Tmp = Tmpl;
  const std::string Cmd = "QT_QPA_PLATFORM=offscreen '" IE_BUILD_DIR "/resources/ie_resgen' tonevale '" + Tmp + "'";
  ASSERT_EQ(std::system(Cmd.c_str()), 0);
  for (const char* f : {"Splash.png", "AquaLightSlate.qss", "Curves/Warm.acv"})
    EXPECT_EQ(ReadAll(Tmp + "/" + f), ReadAll(kProgram + f)) << f;
  std::filesystem::remove_all(Tmp);
}

}  // namespace
