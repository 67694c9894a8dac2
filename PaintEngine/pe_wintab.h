#pragma once
// The pen tablet component as far as the paint engine reads it: whether it is active, whether the pen is
// in proximity and the pressure of the latest packet. The engine's worker reads these while the main
// thread updates them, so each is kept as one atomic value. The binding to the system's tablet events
// builds on this class.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/core/Component.h"
#include "platform/core/Types.h"

struct TOrientation {
  int32_t orAzimuth = 0;
  int32_t orAltitude = 0;
  int32_t orTwist = 0;
};
struct TRotation {
  int32_t roPitch = 0;
  int32_t roRoll = 0;
  int32_t roYaw = 0;
};
// The packet record of the requested data bits (56 bytes).
struct TTabletPacket {
  uint32_t pkContext = 0;
  uint32_t pkStatus = 0;
  uint32_t pkCursor = 0;
  int32_t pkButtons = 0;
  TPoint pkPosition;
  uint32_t pkPressure = 0;
  uint32_t pkTangPress = 0;
  TOrientation pkOrientation;
  TRotation pkRotation;
};
static_assert(sizeof(TTabletPacket) == 56);

class TDravelWinTab : public TComponent {
 public:
  explicit TDravelWinTab(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

  bool Active() const { return FActive.load(std::memory_order_acquire); }
  bool InProximity() const { return FInProximity.load(std::memory_order_acquire); }
  // Pressure of the latest packet; safe to read from any thread.
  uint32_t CurrentPressure() const { return FPressure.load(std::memory_order_acquire); }
  // A copy of the latest packet.
  TTabletPacket CurrentPacket() const {
    std::lock_guard<std::mutex> lock(FPacketLock);
    return FPacket;
  }

 protected:
  // Called by the event binding (main thread) when a packet or a proximity change arrives.
  void StorePacket(const TTabletPacket& Packet) {
    {
      std::lock_guard<std::mutex> lock(FPacketLock);
      FPacket = Packet;
    }
    FPressure.store(Packet.pkPressure, std::memory_order_release);
  }
  void StoreProximity(bool Value) { FInProximity.store(Value, std::memory_order_release); }
  void StoreActive(bool Value) { FActive.store(Value, std::memory_order_release); }

 private:
  std::atomic<bool> FInProximity{false};
  std::atomic<bool> FActive{false};
  std::atomic<uint32_t> FPressure{0};
  mutable std::mutex FPacketLock;
  TTabletPacket FPacket;
};
