#pragma once
// The pen tablet component. The paint engine reads whether it is active, whether the pen is in proximity
// and the pressure of the latest packet; the engine's worker reads these while the main thread updates
// them, so each is kept as one atomic value. Activation listens to the owner form's tablet events and
// the application's proximity events through the platform; the queries that only a tablet driver could
// answer give their inactive values.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/core/Component.h"
#include "platform/core/Types.h"
#include "platform/graphics/Graphics.h"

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

// The tablet context record (172 bytes, 8-bit name).
struct TLogContextA {
  char lcName[40] = {};
  uint32_t lcOptions = 0, lcStatus = 0, lcLocks = 0, lcMsgBase = 0, lcDevice = 0, lcPktRate = 0, lcPktData = 0,
           lcPktMode = 0, lcMoveMask = 0, lcBtnDnMask = 0, lcBtnUpMask = 0;
  int32_t lcInOrgX = 0, lcInOrgY = 0, lcInOrgZ = 0, lcInExtX = 0, lcInExtY = 0, lcInExtZ = 0;
  int32_t lcOutOrgX = 0, lcOutOrgY = 0, lcOutOrgZ = 0, lcOutExtX = 0, lcOutExtY = 0, lcOutExtZ = 0;
  int32_t lcSensX = 0, lcSensY = 0, lcSensZ = 0;
  int32_t lcSysMode = 0;
  int32_t lcSysOrgX = 0, lcSysOrgY = 0, lcSysExtX = 0, lcSysExtY = 0, lcSysSensX = 0, lcSysSensY = 0;
};
static_assert(sizeof(TLogContextA) == 172);

struct TAxis {
  int32_t axMin = 0;
  int32_t axMax = 0;
  uint32_t axUnits = 0;
  int32_t axResolution = 0;
};

using TPacketEvent = std::function<void(TObject* Sender, uint32_t PacketSerial, uint32_t Handle, const TTabletPacket& Packet)>;
using TCTXEvent = std::function<void(TObject* Sender, uint32_t CTXHandle, uint32_t Flags)>;
using TProximityEvent = std::function<void(TObject* Sender, uint32_t CTXHandle, bool Enter)>;
using TInfoChangedEvent = std::function<void(TObject* Sender, uint32_t ManagerHandle, uint32_t Category, uint32_t Index)>;

class TDravelWinTab : public TComponent {
 public:
  // The owner should be a form (a control); its window's tablet events are the ones listened to.
  explicit TDravelWinTab(TComponent* AOwner = nullptr);
  // Deactivates first, so no listener outlives the component.
  ~TDravelWinTab() override;

  bool Active() const { return FActive.load(std::memory_order_acquire); }
  // Activation: listen, take the default context with the binding's settings, OnStart. Deactivation (also
  // when inactive): stop listening, mark inactive, OnStop. Without a window nothing is activated.
  void SetActive(bool Value);
  bool InProximity() const { return FInProximity.load(std::memory_order_acquire); }
  // Pressure of the latest packet; safe to read from any thread.
  uint32_t CurrentPressure() const { return FPressure.load(std::memory_order_acquire); }
  // A copy of the latest packet.
  TTabletPacket CurrentPacket() const {
    std::lock_guard<std::mutex> lock(FPacketLock);
    return FPacket;
  }

  TLogContextA Context() const { return FWorkCTX; }
  void SetContext(const TLogContextA& Value) {
    if (Active()) FWorkCTX = Value;
  }
  bool Enabled() const { return Active(); }
  void SetEnabled(bool) {}
  // The pressure axis the packets use: 0..1023 while active.
  TAxis Pressure() const { return Active() ? TAxis{0, 1023, 0, 0} : TAxis{}; }
  TAxis GetPressure() const { return Pressure(); }
  std::string WinTabId() const { return "No active Tablet found"; }
  void SetWinTabId(const std::string& Value) { FWinTabID = Value; }
  std::string SpecVersion() const { return "0"; }
  std::string ImplVersion() const { return "0"; }
  uint32_t NDevices() const { return 0; }
  uint32_t NCursors() const { return 0; }
  uint32_t NContexts() const { return 0; }
  uint32_t Contexts() const { return 0; }
  uint32_t PktRate() const { return 0; }
  std::string DeviceName() const { return "No active Tablet found"; }
  std::string CursorName() const { return "No active Tablet found"; }
  std::string ExtensionName() const { return "No active Tablet found"; }
  // Information queries of a driver: empty (and null) here.
  std::string GetInfoAsString(uint32_t Category, uint32_t Index, int32_t DataType) const;
  void* GetInfoAsData(uint32_t Category, uint32_t Index) const;
  // The version value as major.minor (high byte, low byte).
  static std::string VersionString(uint16_t Value);

  TNotifyEvent OnStart;
  TNotifyEvent OnStop;
  TPacketEvent OnPacket;
  TPacketEvent OnCSRChange;
  TCTXEvent OnContextOpen;
  TCTXEvent OnContextClose;
  TCTXEvent OnContextUpdate;
  TCTXEvent OnContextOverlap;
  TProximityEvent OnProximity;
  TInfoChangedEvent OnInfoChange;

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
  void HandleTabletEvent(const struct TTabletEventInfo& E);

  std::atomic<bool> FInProximity{false};
  std::atomic<bool> FActive{false};
  std::atomic<uint32_t> FPressure{0};
  TComponent* FParent = nullptr;
  void* FListener = nullptr;
  TLogContextA FWorkCTX;
  mutable std::mutex FPacketLock;
  TTabletPacket FPacket;
  std::string FWinTabID;
  uint32_t FSerial = 0;
};
