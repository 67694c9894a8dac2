#pragma once
// A timer of the event loop: OnTimer runs on the main thread every Interval milliseconds while Enabled.
// Without an application object it never fires.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/Component.h"

class TTimerPeer;

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner = nullptr);
  // A timer may be freed from its own OnTimer.
  ~TTimer() override;

  uint32_t Interval() const { return fInterval; }
  // 0 stops the timer, as a disabled one.
  void SetInterval(uint32_t Value);
  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool Value);
  std::function<void(TObject* Sender)> OnTimer;

 private:
  friend class TTimerPeer;
  void Apply();
  void Fire();
  uint32_t fInterval = 1000;
  bool fEnabled = true;
  bool fInHandler = false;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  std::unique_ptr<TTimerPeer> fPeer;
};
