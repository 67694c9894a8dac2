/*
 * Exercises the thumbnail gallery with entries from a folder, with entries made by the program and
 * with mouse input. Filling from a folder answers the number of entries found, while the
 * thumbnails are still being loaded, so a test has to wait for the loaders before it asks which
 * entries have one. Entries are then addressed by their index. The tests that need photographs
 * skip themselves when those are not there.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest/QTest>
#include <filesystem>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging_ui/duvarezmview.h"
#include "platform/core/Strings.h"

namespace {

const QString kPhotos = IE_PHOTOS_DIR;

// Only this one photograph is looked for; it stands for the whole set.
bool HavePhotos() { return QFile::exists(kPhotos + "/rocket.jpg"); }

// A folder with two photographs, a damaged JPEG, a text file and a hidden picture.
struct PhotoFolder {
  // The folder is deleted with this object. The tests declare it before the gallery, so the
  // gallery goes first.
  QTemporaryDir Tmp;
  PhotoFolder() {
    QFile::copy(kPhotos + "/rocket.jpg", Tmp.path() + "/rocket.jpg");
    QFile::copy(kPhotos + "/chelsea.png", Tmp.path() + "/Chelsea.png");
    QFile::copy(kPhotos + "/truncated.jpg", Tmp.path() + "/truncated.jpg");
    QFile::copy(kPhotos + "/rocket.jpg", Tmp.path() + "/.hidden.jpg");
    // The file is closed at the end of the constructor, which also writes out its content.
    QFile f(Tmp.path() + "/notes.txt");
    f.open(QIODevice::WriteOnly);
    f.write("x");
  }
  std::string Path() const { return Tmp.path().toStdString(); }
};

TEST(ThumbnailGalleryTest, FillsFromAFolderWithFileNamesBelowTheThumbnails) {
  if (!HavePhotos()) GTEST_SKIP() << "photographs not fetched by scripts/setup";
  PhotoFolder F;
  TDuvarEzMView V;
  V.Widget()->resize(400, 300);
  V.Widget()->show();
  V.SetShowText(true);
  // Counted are the two photographs and the damaged JPEG; the text file and the hidden picture are
  // left out.
  EXPECT_EQ(V.FillFromDirectory(F.Path(), -1, false, "", false, "", false, true, iedtNone, iedtNone, iedtFilename,
                                false, false),
            3);
  V.WaitLoaded();
  ASSERT_EQ(V.ImageCount(), 3);
  // The entries come in name order, not in the order in which the files were copied.
  EXPECT_EQ(StringToUTF8(V.ImageBottomText(0)), "Chelsea.png");
  EXPECT_EQ(StringToUTF8(V.ImageBottomText(1)), "rocket.jpg");
  EXPECT_EQ(V.GetImageFileName(1), F.Path() + "/rocket.jpg");
  EXPECT_TRUE(V.ImageTopText(0).empty());
  EXPECT_TRUE(V.HasThumbnail(0));
  EXPECT_TRUE(V.HasThumbnail(1));
  EXPECT_FALSE(V.HasThumbnail(2));  // the damaged JPEG keeps an empty frame
  std::filesystem::create_directories(IE_BUILD_DIR "/screenshots");
  V.Widget()->grab().save(IE_BUILD_DIR "/screenshots/thumbnail_gallery.png");
}

TEST(ThumbnailGalleryTest, LimitsAndExcludedExtensionsNarrowTheFill) {
  if (!HavePhotos()) GTEST_SKIP() << "photographs not fetched by scripts/setup";
  PhotoFolder F;
  TDuvarEzMView V;
  EXPECT_EQ(V.FillFromDirectory(F.Path(), 1), 1);
  V.Clear();
  // Excluding jpg drops the rocket and the damaged picture and leaves the PNG.
  EXPECT_EQ(V.FillFromDirectory(F.Path(), -1, false, "jpg"), 1);
  V.Clear();
  // All file types are admitted, yet the hidden picture still does not count: three pictures and
  // the text file.
  EXPECT_EQ(V.FillFromDirectory(F.Path(), -1, true), 4);  // the text file too
  V.Clear();  // stops the loaders; nothing arrives afterwards
  EXPECT_EQ(V.ImageCount(), 0);
  EXPECT_EQ(V.FillFromDirectory("/nonexistent/folder"), 0);
}

TEST(ThumbnailGalleryTest, ProgramEntriesTakeBitmapsAndTexts) {
  TDuvarEzMView V;
  V.Widget()->resize(300, 400);
  V.Widget()->show();
  V.LockUpdate();
  for (int i = 0; i < 3; ++i) {
    const int Idx = V.AppendImage();
    TIEBitmap B(40, 20, ie24RGB);
    // The number is taken as a colour whose lowest byte is red, so the pictures are black and two
    // reds of 80 and 160.
    B.Fill(double(80 * i));
    V.SetIEBitmap(Idx, &B);
    V.SetImageTopText(Idx, u"Layer " + UTF8ToString(std::to_string(i)));
  }
  V.SetSelectedImage(2);
  // The entries and the selection were changed under the lock without altering its count.
  EXPECT_EQ(V.LockUpdateCount(), 1);
  V.UnlockUpdate();
  V.UnlockUpdate();  // never below 0
  EXPECT_EQ(V.LockUpdateCount(), 0);
  EXPECT_EQ(StringToUTF8(V.ImageTopText(2)), "Layer 2");
  EXPECT_EQ(V.SelectedImage(), 2);
  EXPECT_TRUE(V.HasThumbnail(1));
  // An index past the last entry clears the selection; it is neither limited to 2 nor ignored.
  V.SetSelectedImage(7);
  EXPECT_EQ(V.SelectedImage(), -1);
  V.SetIEBitmap(9, nullptr);  // out of range: nothing
  EXPECT_NE(V.IEBitmap(), nullptr);
}

TEST(ThumbnailGalleryTest, PressSelectsAndDoubleClickAndReleaseAreReported) {
  TDuvarEzMView V;
  V.SetThumbWidth(100);
  V.SetThumbHeight(80);
  V.Widget()->resize(300, 300);
  V.Widget()->show();
  V.AppendImage();
  V.AppendImage();
  int Selected = -1, Dbl = 0, UpButton = -1;
  V.OnImageSelect = [&](TObject*, int i) { Selected = i; };
  V.OnDblClick = [&](TObject*) { ++Dbl; };
  V.OnMouseUp = [&](TObject*, int b, int, int) { UpButton = b; };
  // Qt delivers the mouse events of a scroll area to this inner widget, so the clicks have to go
  // there and not to the outer one.
  QWidget* Port = V.Widget()->findChild<QWidget*>("qt_scrollarea_viewport");
  ASSERT_NE(Port, nullptr);
  // The second cell covers x 112 to 223, so 162 is well inside it.
  QTest::mouseClick(Port, Qt::LeftButton, {}, QPoint(112 + 50, 50));  // second cell (cells 112 wide)
  EXPECT_EQ(Selected, 1);
  EXPECT_EQ(V.SelectedImage(), 1);
  // Buttons are reported as numbers: 0 for the left one, and 1 for the right one further down.
  EXPECT_EQ(UpButton, 0);
  QTest::mouseClick(Port, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseDClick(Port, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(Dbl, 1);
  QTest::mouseRelease(Port, Qt::LeftButton, {}, QPoint(50, 50));  // a double-click ends with a release
  // Two cells end at x 224, so this point lies outside both. The release is reported all the same.
  QTest::mouseClick(Port, Qt::RightButton, {}, QPoint(250, 250));
  EXPECT_EQ(UpButton, 1);
  EXPECT_EQ(V.SelectedImage(), 0);  // a press outside every thumbnail keeps the selection
}

}  // namespace
