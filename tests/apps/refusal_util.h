// A command of a program window run with the K-th allocation refused, the window driven as the user
// drives it. Only the command's own run is counted, and within it not what the toolkit allocates for its
// own bookkeeping (AllocFailSpareToolkit): the toolkit is not built to survive a refused allocation (it
// crashes in an event's constructor or its repaint machinery), and that is no part of what the command
// promises. Its images' pixels do count. Nor is painting counted: a paint that fails is no part of the
// command (it shows what it can and is done again), and is checked on its own.
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <memory>

#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"

class TCommandRefusal : public QObject {
 public:
  TCommandRefusal() { QCoreApplication::instance()->installEventFilter(this); }
  ~TCommandRefusal() override { QCoreApplication::instance()->removeEventFilter(this); }
  TCommandRefusal(const TCommandRefusal&) = delete;
  TCommandRefusal& operator=(const TCommandRefusal&) = delete;

  // CHeap: C allocations refused (malloc, which serves operator new and the toolkit's images too); else
  // the imaging library's pixel blocks and operator new.
  void Arm(int64_t K, bool CHeap) {
    fK = K;
    fCHeap = CHeap;
    fRefused = false;
  }
  // Called where the command starts and where it ends (or when the click is over, should it raise).
  void Begin() {
    if (fK <= 0) return;
    AllocFailSpareToolkit(true);
    if (fCHeap)
      fC = std::make_unique<TCAllocFailScope>(fK);
    else
      fNew = std::make_unique<TAllocFailScope>(fK);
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
  // A paint while the command runs is delivered here, uncounted.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    const QEvent::Type t = Event->type();
    if ((!fC && !fNew) || AllocFailCountingPaused() ||
        (t != QEvent::Paint && t != QEvent::UpdateRequest && t != QEvent::UpdateLater))
      return false;
    struct TPause {
      TPause() { AllocFailPauseCounting(true); }
      ~TPause() { AllocFailPauseCounting(false); }
    } pause;
    Watched->event(Event);
    return true;
  }
  // The button's clicked handlers run between its released signal and a clicked handler connected after
  // them: this one.
  void Around(QAbstractButton* B) {
    QObject::connect(B, &QAbstractButton::released, B, [this] { Begin(); });
    QObject::connect(B, &QAbstractButton::clicked, B, [this] { End(); });
  }

 private:
  int64_t fK = 0;
  bool fCHeap = true, fRefused = false;
  std::unique_ptr<TCAllocFailScope> fC;
  std::unique_ptr<TAllocFailScope> fNew;
};
