#pragma once
// Shared by the tests of code that opens a modal dialog inside the call under test.
//
// Every program that includes this header runs a dialog watch during each test: a test names the dialogs
// a step opens (ExpectDialog, or the older WhenDialogShown) and the watch answers exactly those once they
// are the active modal widget. A modal dialog nobody expects is recorded with its texts, closed and fails
// the test, so a test never hangs on it; an expected dialog that never came fails the test at its end.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dialogtest {

// What identifies the dialog a step expects. Empty fields match anything; the type check is given by
// ExpectDialog's template argument.
struct DialogMatch {
  QString ObjectName;     // equal
  QString TitleContains;  // part of the window title
  QString TextContains;   // part of the dialog's texts (labels, message box text)
};

// The texts a person would read on W: class, object name, title and the label texts.
inline std::string DescribeDialog(QWidget* W) {
  QString s = QString::fromLatin1(W->metaObject()->className());
  if (!W->objectName().isEmpty()) s += " \"" + W->objectName() + "\"";
  s += " titled \"" + W->windowTitle() + "\"";
  if (auto* m = qobject_cast<QMessageBox*>(W)) s += ": " + m->text();
  for (QLabel* l : W->findChildren<QLabel*>())
    if (l->isVisible() && !l->text().isEmpty()) s += " | " + l->text();
  return s.toStdString();
}

inline QString DialogTexts(QWidget* W) {
  QString s = W->windowTitle();
  if (auto* m = qobject_cast<QMessageBox*>(W)) s += "\n" + m->text();
  if (auto* d = qobject_cast<QInputDialog*>(W)) s += "\n" + d->labelText();
  for (QLabel* l : W->findChildren<QLabel*>()) s += "\n" + l->text();
  return s;
}

class DialogWatch {
 public:
  static DialogWatch& Get() {
    static DialogWatch* w = new DialogWatch;  // lives as long as the program: timers may still name it
    return *w;
  }

  // Queues an answer: Act runs on the first modal dialog that passes Accepts, once, from the event loop.
  void Expect(std::string What, std::function<bool(QWidget*)> Accepts, std::function<void(QWidget*)> Act) {
    Expected.push_back({std::move(What), std::move(Accepts), std::move(Act)});
    Start();
  }

  // Unexpected dialogs seen in the current test (their descriptions).
  const std::vector<std::string>& Unexpected() const { return Seen; }

  // Ends the current test's watch: expected dialogs that never came fail it.
  void EndTest() {
    for (const auto& e : Expected) ADD_FAILURE() << "the expected dialog never appeared: " << e.What;
    Expected.clear();
    Seen.clear();
    Strange = nullptr;
    Busy.clear();
  }

  void Start() {
    if (!Timer && QCoreApplication::instance()) {
      Timer = new QTimer;
      Timer->setInterval(10);
      QObject::connect(Timer, &QTimer::timeout, [this] { Poll(); });
    }
    if (Timer && !Timer->isActive()) Timer->start();
  }
  void Stop() {
    if (Timer) Timer->stop();
  }

  // How long a modal dialog that no expectation takes may stay before it is closed as unexpected: the
  // time a test's own handler (a zero timer started before the dialog opened) has to answer it.
  static constexpr std::chrono::milliseconds kGrace{3000};

 private:
  struct Expectation {
    std::string What;
    std::function<bool(QWidget*)> Accepts;
    std::function<void(QWidget*)> Act;
  };

  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) {
      Strange = nullptr;
      return;
    }
    // A dialog whose answer is under way takes no second one, and is no stranger however long the answer
    // takes (a loaded machine, a nested dialog the answer opens and closes).
    if (IsBusy(w)) {
      Strange = nullptr;
      return;
    }
    for (auto it = Expected.begin(); it != Expected.end(); ++it)
      if (it->Accepts(w)) {
        auto act = std::move(it->Act);
        Expected.erase(it);
        Strange = nullptr;
        Busy.emplace_back(w);
        QPointer<QWidget> p(w);
        // Queued, so a dialog the answer opens in turn is watched as well.
        QTimer::singleShot(0, w, [this, p, act] {
          if (p) act(p);
          Busy.erase(std::remove(Busy.begin(), Busy.end(), p), Busy.end());
        });
        return;
      }
    // Only a dialog that runs its own event loop waits for an answer; a modal window a test shows and
    // drives itself is no stranger.
    if (QThread::currentThread()->loopLevel() < 1) {
      Strange = nullptr;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (Strange != w) {
      Strange = w;
      StrangeSince = now;
      return;
    }
    if (now - StrangeSince < kGrace) return;
    const std::string d = DescribeDialog(w);
    Seen.push_back(d);
    ADD_FAILURE() << "an unexpected modal dialog appeared and was closed: " << d;
    Strange = nullptr;
    Close(w);
  }

  static void Close(QWidget* w) {
    if (auto* m = qobject_cast<QMessageBox*>(w)) {
      QAbstractButton* b = m->escapeButton();
      if (!b) b = m->defaultButton();
      if (!b && !m->buttons().isEmpty()) b = m->buttons().first();
      if (b) {
        b->click();
        if (!m->isVisible()) return;
      }
    }
    if (auto* d = qobject_cast<QDialog*>(w))
      d->done(QDialog::Rejected);
    else
      w->close();
    if (w->isVisible()) w->hide();
  }

  QTimer* Timer = nullptr;
  std::vector<Expectation> Expected;
  std::vector<std::string> Seen;
  bool IsBusy(QWidget* W) const { return std::find(Busy.begin(), Busy.end(), W) != Busy.end(); }

  std::vector<QPointer<QWidget>> Busy;  // dialogs whose answer is running
  QWidget* Strange = nullptr;
  std::chrono::steady_clock::time_point StrangeSince;
};

// Starts the watch with each test and closes its books at the test's end (before the result is printed:
// end events reach the listeners in reverse order).
class DialogWatchListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { DialogWatch::Get().Start(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    DialogWatch::Get().EndTest();
    DialogWatch::Get().Stop();
  }
};

inline const bool kDialogWatchInstalled =
    (::testing::UnitTest::GetInstance()->listeners().Append(new DialogWatchListener), true);

inline bool Matches(QWidget* W, const DialogMatch& M) {
  if (!M.ObjectName.isEmpty() && W->objectName() != M.ObjectName) return false;
  if (!M.TitleContains.isEmpty() && !W->windowTitle().contains(M.TitleContains)) return false;
  if (!M.TextContains.isEmpty() && !DialogTexts(W).contains(M.TextContains)) return false;
  return true;
}

// Answers the next modal dialog of type D that matches M: Act runs on it once it is shown.
template <typename D>
void ExpectDialog(const DialogMatch& M, std::function<void(D*)> Act) {
  std::string what = D::staticMetaObject.className();
  if (!M.ObjectName.isEmpty()) what += " \"" + M.ObjectName.toStdString() + "\"";
  if (!M.TitleContains.isEmpty()) what += " titled ..." + M.TitleContains.toStdString() + "...";
  if (!M.TextContains.isEmpty()) what += " saying ..." + M.TextContains.toStdString() + "...";
  DialogWatch::Get().Expect(
      what, [M](QWidget* W) { return dynamic_cast<D*>(W) && Matches(W, M); },
      [Act](QWidget* W) { Act(dynamic_cast<D*>(W)); });
}

// Fills in a non-native file dialog without waiting for its folder listing: a folder dialog takes Path as
// its folder, any other goes to Path's folder and gets its name typed in.
inline void FillFileDialog(QFileDialog* D, const QString& Path) {
  auto* edit = D->findChild<QLineEdit*>("fileNameEdit");
  if (D->fileMode() == QFileDialog::Directory) {
    D->setDirectory(Path);
    if (edit) edit->clear();
    return;
  }
  const QFileInfo info(Path);
  D->setDirectory(info.absolutePath());
  if (edit)
    edit->setText(info.fileName());
  else
    D->selectFile(Path);
}

// Answers the next file dialog (of ObjectName when given) with Path, or cancels it when Path is empty.
inline void ExpectFileDialog(const QString& ObjectName, const QString& Path) {
  ExpectDialog<QFileDialog>({ObjectName, {}, {}}, [Path](QFileDialog* d) {
    if (Path.isEmpty()) {
      d->reject();
      return;
    }
    FillFileDialog(d, Path);
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  });
}

}  // namespace dialogtest

// Runs Act on the next modal dialog of type D once it is shown; a dialog that never comes fails the test.
template <typename D>
void WhenDialogShown(std::function<void(D*)> Act) {
  dialogtest::ExpectDialog<D>({}, std::move(Act));
}
