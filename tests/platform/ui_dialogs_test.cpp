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

namespace {

// Runs Act on the modal dialog of type D as soon as it is shown.
template <typename D>
void WhenShown(std::function<void(D*)> Act) {
  QTimer::singleShot(0, [Act] {
    for (int i = 0; i < 200; ++i) {
      if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
        Act(d);
        return;
      }
      QTest::qWait(5);
    }
    ADD_FAILURE() << "no dialog was shown";
  });
}

TEST(InputBoxTest, AnswersTheTypedTextWithCaptionPromptAndDefault) {
  String Seen;
  WhenShown<QInputDialog>([&](QInputDialog* d) {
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

TEST(InputBoxTest, CancelIsToldApartFromAnAnswer) {
  WhenShown<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("typed");
    d->reject();
  });
  String Value = u"User";
  EXPECT_FALSE(InputQuery(u"Caption", u"Prompt", Value));
  EXPECT_EQ(Value, u"User");
  WhenShown<QInputDialog>([](QInputDialog* d) { d->reject(); });
  EXPECT_EQ(InputBox(u"Caption", u"Prompt", u"Default"), u"Default");
}

TEST(FolderDialogTest, AnswersTheChosenFolderAndFalseOnCancel) {
  QTemporaryDir Tmp;
  ASSERT_TRUE(QDir(Tmp.path()).mkdir("Pictures"));
  const QString Chosen = Tmp.path() + "/Pictures";
  WhenShown<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Select Folder");
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(d->directory().absolutePath(), Tmp.path());
    d->setDirectory(Chosen);
    d->selectFile(Chosen);
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  });
  std::string Dir = Tmp.path().toStdString();
  ASSERT_TRUE(SelectDirectory(u"Select Folder", "Desktop", Dir));
  EXPECT_EQ(QDir(QString::fromStdString(Dir)).canonicalPath(), QDir(Chosen).canonicalPath());

  WhenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  std::string Kept = "/nowhere";
  EXPECT_FALSE(SelectDirectory(u"Select Folder", "Desktop", Kept));
  EXPECT_EQ(Kept, "/nowhere");
}

TEST(FolderDialogTest, DesktopRootStartsAtTheDesktopFolder) {
  WhenShown<QFileDialog>([](QFileDialog* d) {
    EXPECT_EQ(d->directory().absolutePath(), QDir(QString::fromStdString(DesktopFolder())).absolutePath());
    d->reject();
  });
  std::string Dir;
  EXPECT_FALSE(SelectDirectory(u"Select Folder", "Desktop", Dir));
}

}  // namespace
