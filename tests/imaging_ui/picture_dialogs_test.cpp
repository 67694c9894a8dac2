/*
 * Drives the file dialogs behind the picture open and save classes and compares the names they
 * answer. Execute is modal, so a test first registers a callback with WhenDialogShown, and that
 * callback fills in and closes the dialog while Execute is still running. The same route is then
 * taken through the library's hook, and a last test converts filter strings without opening a
 * dialog.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <fstream>
#include <functional>

#include "imaging/io/duvarezio.h"
#include "imaging_ui/iepicturedialogs.h"
#include "dialog_test_util.h"

namespace {

// accept is a protected slot of QFileDialog, so it is invoked by name; the direct connection runs
// it before this returns.
void Accept(QFileDialog* d) { QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection); }

TEST(PictureDialogsTest, OpenDialogIsNonNativeAndAnswersTheChosenFile) {
  QTemporaryDir Tmp;
  const std::string File = Tmp.path().toStdString() + "/photo.jpg";
  std::ofstream(File) << "x";
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d->objectName(), "OpenDuvarEzDialog");
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(d->nameFilters().first().startsWith("All pictures (*.jpg *.jpeg *.jpe *.png"));
    dialogtest::FillFileDialog(d, QString::fromStdString(File));
    Accept(d);
  });
  TOpenDuvarEzDialog Open;
  Open.InitialDir = Tmp.path().toStdString();
  ASSERT_TRUE(Open.Execute());
  EXPECT_EQ(Open.FileName, File);
  WhenDialogShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  EXPECT_FALSE(Open.Execute());
}

TEST(PictureDialogsTest, SaveDialogAddsTheChosenFormatsExtension) {
  QTemporaryDir Tmp;
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d->objectName(), "SaveDuvarEzDialog");
    d->selectNameFilter("Portable Network Graphics (*.png)");
    // The typed name has no extension, so the .png expected below can come only from the selected
    // filter.
    dialogtest::FillFileDialog(d, Tmp.path() + "/result");
    Accept(d);
  });
  TSaveDuvarEzDialog Save;
  Save.InitialDir = Tmp.path().toStdString();
  ASSERT_TRUE(Save.Execute());
  EXPECT_EQ(Save.FileName, Tmp.path().toStdString() + "/result.png");
}

TEST(PictureDialogsTest, InstalledAsTheLibrarysOpenDialogHook) {
  QTemporaryDir Tmp;
  const std::string File = Tmp.path().toStdString() + "/a.png";
  std::ofstream(File) << "x";
  InstallPictureDialogs();
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) {
    dialogtest::FillFileDialog(d, QString::fromStdString(File));
    Accept(d);
  });
  TDuvarEzIO IO;
  EXPECT_EQ(IO.ExecuteOpenDialog(), File);
  WhenDialogShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  EXPECT_EQ(IO.ExecuteOpenDialog(), "");
  // The hook is global; clearing it keeps later tests from reaching a dialog.
  IEOpenPictureDialogHook = nullptr;
}

}  // namespace

TEST(PictureDialogsTest, ClassicFiltersBecomeEntriesWhosePatternsTheDialogReads) {
  // Patterns are appended in brackets unless the caption already ends with them: "Common
  // (*.tif;*.gif)" only has its semicolon turned into a space.
  EXPECT_EQ(IEDialogNameFilters("JPEG Bitmap (JPG)|*.jpg|Common (*.tif;*.gif)|*.tif;*.gif|Tutti (*.*)|*.*"),
            (std::vector<std::string>{"JPEG Bitmap (JPG) (*.jpg)", "Common (*.tif *.gif)", "Tutti (*.*)"}));
  EXPECT_EQ(IEDialogNameFilters("A (*.a);;B (*.b *.c)"), (std::vector<std::string>{"A (*.a)", "B (*.b *.c)"}));
}
