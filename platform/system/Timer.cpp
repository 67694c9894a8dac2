#include "platform/system/Timer.h"

#include <QCoreApplication>
#include <QTimer>

class TTimerPeer {
 public:
  QTimer* Timer = nullptr;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), fPeer(std::make_unique<TTimerPeer>()) {
  if (QCoreApplication::instance()) {
    fPeer->Timer = new QTimer();
    QObject::connect(fPeer->Timer, &QTimer::timeout, [this]() { Fire(); });
  }
  Apply();
}

TTimer::~TTimer() {
  Destroying();
  *fAlive = false;
  if (QTimer* t = fPeer->Timer) {
    t->stop();
    t->disconnect();
    // Freed from its own handler: Qt is still inside the timer's signal.
    if (fInHandler)
      t->deleteLater();
    else
      delete t;
  }
}

void TTimer::SetInterval(uint32_t Value) {
  if (Value == fInterval) return;
  fInterval = Value;
  Apply();
}

void TTimer::SetEnabled(bool Value) {
  if (Value == fEnabled) return;
  fEnabled = Value;
  Apply();
}

void TTimer::Apply() {
  QTimer* t = fPeer->Timer;
  if (!t) return;
  // A handler set after enabling is found at the tick.
  if (fEnabled && fInterval > 0)
    t->start(static_cast<int>(fInterval));
  else
    t->stop();
}

void TTimer::Fire() {
  if (!OnTimer) return;
  // The handler may free this timer: nothing of it is touched after the call.
  std::shared_ptr<bool> alive = fAlive;
  fInHandler = true;
  auto handler = OnTimer;
  handler(this);
  if (*alive) fInHandler = false;
}
