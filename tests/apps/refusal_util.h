// A command of a program window run with the K-th allocation refused, the window driven as the user
// drives it. Only the command's own run is counted, and within it not what the toolkit allocates for its
// own bookkeeping (AllocFailSpareToolkit): the toolkit is not built to survive a refused allocation (it
// crashes in an event's constructor or its repaint machinery), and that is no part of what the command
// promises. Its images' pixels do count. Nor is painting counted: a paint that fails is no part of the
// command (it shows what it can and is done again), and is checked on its own.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QObject>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <memory>

#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"

// A run of refusals that lasts to the end of the command: memory short from the K-th allocation on.
inline constexpr int64_t kRefusedToTheEnd = INT64_MAX / 4;

class TCommandRefusal : public QObject {
 public:
  TCommandRefusal() { QCoreApplication::instance()->installEventFilter(this); }
  ~TCommandRefusal() override { QCoreApplication::instance()->removeEventFilter(this); }
  TCommandRefusal(const TCommandRefusal&) = delete;
  TCommandRefusal& operator=(const TCommandRefusal&) = delete;

  // CHeap: C allocations refused (malloc, which serves operator new and the toolkit's images too); else
  // the imaging library's pixel blocks and, unless PixelsOnly, operator new. Run: the K-th and the Run - 1
  // after it refused (memory that stays short).
  void Arm(int64_t K, bool CHeap, int64_t Run = 1, bool PixelsOnly = false) {
    fK = K;
    fRun = Run;
    fCHeap = CHeap;
    fPixelsOnly = PixelsOnly;
    fRefused = false;
  }
  // Called where the command starts and where it ends (or when the click is over, should it raise).
  void Begin() {
    if (fK <= 0) return;
    AllocFailSpareToolkit(true);
    if (fCHeap) {
      fC = std::make_unique<TCAllocFailScope>(fK);
      fC->SetRun(fRun);
    } else {
      fNew = std::make_unique<TAllocFailScope>(fK, fPixelsOnly);
      fNew->SetRun(fRun);
    }
    fK = 0;
  }
  void End() {
    if (fC) fRefused = fRefused || fC->Refused();
    if (fNew) fRefused = fRefused || fNew->Refused();
    fC.reset();
    fNew.reset();
    AllocFailSpareToolkit(false);
  }
  bool Refused() const { return fRefused; }
  // A paint while the command runs is delivered here, uncounted (an exposure too: it sizes the window's
  // drawing buffer and paints).
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    const QEvent::Type t = Event->type();
    if ((!fC && !fNew) || AllocFailCountingPaused() ||
        (t != QEvent::Paint && t != QEvent::UpdateRequest && t != QEvent::UpdateLater && t != QEvent::Expose))
      return false;
    struct TPause {
      TPause() { AllocFailPauseCounting(true); }
      ~TPause() { AllocFailPauseCounting(false); }
    } pause;
    Watched->event(Event);
    return true;
  }
  // The button's clicked handlers run between its released signal and a clicked handler connected after
  // them: this one. The connections go with this object.
  void Around(QAbstractButton* B) {
    QObject::connect(B, &QAbstractButton::released, this, [this] { Begin(); });
    QObject::connect(B, &QAbstractButton::clicked, this, [this] { End(); });
  }

 private:
  int64_t fK = 0, fRun = 1;
  bool fCHeap = true, fPixelsOnly = false, fRefused = false;
  std::unique_ptr<TCAllocFailScope> fC;
  std::unique_ptr<TAllocFailScope> fNew;
};

// Answers the modal dialog a command opens, from within the dialog's loop, as soon as it is shown; nothing
// when the command opens none (refused before it could).
class TDialogAnswer {
 public:
  explicit TDialogAnswer(std::function<void(QWidget*)> Answer) : fAnswer(std::move(Answer)) {
    fTimer.setInterval(0);
    QObject::connect(&fTimer, &QTimer::timeout, &fTimer, [this] {
      if (QWidget* d = QApplication::activeModalWidget(); d && d->isVisible()) {
        fTimer.stop();
        fAnswer(d);
      }
    });
    fTimer.start();
  }

 private:
  std::function<void(QWidget*)> fAnswer;
  QTimer fTimer;
};

// The previews dialog answered as the user answers it: the first setting of the page shown changed (the
// dialog previews it), then OK (the dialog applies it).
inline void AnswerPreviews(QWidget* Dialog) {
  if (Dialog->objectName() != "fPreviews") return;
  QWidget* page = Dialog->findChild<QTabWidget*>("PageControl1")->currentWidget();
  if (auto* i = page->findChild<QSpinBox*>("param0"))
    i->setValue(i->value() + 30);
  else if (auto* f = page->findChild<QDoubleSpinBox*>("param0"))
    f->setValue(f->value() + 0.5);
  QTest::mouseClick(Dialog->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
}
