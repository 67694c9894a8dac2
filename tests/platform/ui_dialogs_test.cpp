/*
 * Drives the text input and folder dialogs as a user would and checks what their callers get back.
 * The calls block until the dialog closes, so each test first hands WhenDialogShown a function
 * that inspects the open dialog, fills it in and accepts or rejects it. On a cancel the caller's
 * variable must keep its value.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>

#include "platform/system/Desktop.h"
#include "platform/ui/Dialogs.h"
#include "dialog_test_util.h"

namespace {

TEST(InputBoxTest, AnswersTheTypedTextWithCaptionPromptAndDefault) {
  String Seen;
  WhenDialogShown<QInputDialog>([&](QInputDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Give the curve a name");
    EXPECT_EQ(d->labelText(), "Please type a name ");
    EXPECT_EQ(d->textValue(), "User");
    d->setTextValue("Warm");
    d->accept();
  });
  String Value = u"User";
  EXPECT_TRUE(InputQuery(u"Give the curve a name", u"Please type a name ", Value));
  EXPECT_EQ(Value, u"Warm");
}

// The text is changed before the cancel, so copying it back regardless of the answer would show up
// in Value. InputBox has no flag to return and gives the default instead.
TEST(InputBoxTest, CancelIsToldApartFromAnAnswer) {
  WhenDialogShown<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("typed");
    d->reject();
  });
  String Value = u"User";
  EXPECT_FALSE(InputQuery(u"Caption", u"Prompt", Value));
  EXPECT_EQ(Value, u"User");
  WhenDialogShown<QInputDialog>([](QInputDialog* d) { d->reject(); });
  EXPECT_EQ(InputBox(u"Caption", u"Prompt", u"Default"), u"Default");
}

TEST(FolderDialogTest, AnswersTheChosenFolderAndFalseOnCancel) {
  QTemporaryDir Tmp;
  ASSERT_TRUE(QDir(Tmp.path()).mkdir("Pictures"));
  const QString Chosen = Tmp.path() + "/Pictures";
  WhenDialogShown<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Select Folder");
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    // A start folder passed in Dir wins over the "Desktop" root.
    EXPECT_EQ(d->directory().absolutePath(), Tmp.path());
    dialogtest::FillFileDialog(d, Chosen);
    // accept is protected in QFileDialog, so it is called by name; the direct connection runs it
    // at once.
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  });
  std::string Dir = Tmp.path().toStdString();
  ASSERT_TRUE(SelectDirectory(u"Select Folder", "Desktop", Dir));
  // Canonical paths are compared because the temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(QDir(QString::fromStdString(Dir)).canonicalPath(), QDir(Chosen).canonicalPath());

  WhenDialogShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  std::string Kept = "/nowhere";
  EXPECT_FALSE(SelectDirectory(u"Select Folder", "Desktop", Kept));
  EXPECT_EQ(Kept, "/nowhere");
}

TEST(FolderDialogTest, DesktopRootStartsAtTheDesktopFolder) {
  WhenDialogShown<QFileDialog>([](QFileDialog* d) {
    EXPECT_EQ(d->directory().absolutePath(), QDir(QString::fromStdString(DesktopFolder())).absolutePath());
    d->reject();
  });
  // With no start folder given, the root decides where the dialog opens.
  std::string Dir;
  EXPECT_FALSE(SelectDirectory(u"Select Folder", "Desktop", Dir));
}

}  // namespace
