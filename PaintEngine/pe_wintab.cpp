/*
 * Turns the platform's tablet and proximity events into packet records shaped like a tablet
 * driver's. SetActive installs the listener whose events reach HandleTabletEvent; that stores the
 * proximity or the packet first and raises the matching callback afterwards, so a handler that
 * queries the component already sees the new state.
 */
#include "PaintEngine/pe_wintab.h"

#include <algorithm>
#include <cmath>

#include "platform/core/SysUtils.h"
#include "platform/ui/Tablet.h"

TDravelWinTab::TDravelWinTab(TComponent* AOwner) : TComponent(AOwner), FParent(AOwner) {}

TDravelWinTab::~TDravelWinTab() {
  if (Active()) SetActive(false);
}

void TDravelWinTab::SetActive(bool Value) {
  if (Value) {
    if (Active()) return;
    auto* form = dynamic_cast<TCustomControl*>(FParent);
    FListener = InstallTabletListener(form, [this](const TTabletEventInfo& E) { HandleTabletEvent(E); });
    if (!FListener) return;  // no window to listen to: stays inactive, like a missing driver
    StoreActive(true);
    FWorkCTX = TLogContextA{};
    FWorkCTX.lcOptions |= 13;
    FWorkCTX.lcPktData = 15843;
    FWorkCTX.lcBtnDnMask = 255;
    FWorkCTX.lcBtnUpMask = 255;
    FWorkCTX.lcMsgBase = 32752;
    if (OnStart) OnStart(this);
    return;
  }
  if (Active()) {
    RemoveTabletListener(FListener);
    FListener = nullptr;
  }
  // Reached for an inactive component too, so OnStop can fire without an earlier OnStart; the
  // destructor tests Active() to avoid that.
  StoreActive(false);
  if (OnStop) OnStop(this);
}

void TDravelWinTab::HandleTabletEvent(const TTabletEventInfo& E) {
  if (E.Kind == tekEnterProximity || E.Kind == tekLeaveProximity) {
    const bool enter = E.Kind == tekEnterProximity;
    StoreProximity(enter);
    if (OnProximity) OnProximity(this, 0, enter);
    return;
  }
  TTabletPacket p;
  p.pkStatus = 0;
  p.pkButtons = int32_t(E.Buttons);
  p.pkPosition = E.GlobalPos;
  // Full pressure 1.0 gives 1023 and 0.25 gives 256; the clamp holds readings outside 0 to 1.
  p.pkPressure = uint32_t(std::clamp(Round(E.Pressure * 1023), 0, 1023));
  p.pkTangPress = uint32_t(std::clamp(Round(std::abs(E.TangentialPressure) * 1023), 0, 1023));
  // Altitude from the tilt (900 = upright), azimuth and twist in tenths of a degree.
  const double tilt = std::min(90.0, std::hypot(E.XTilt, E.YTilt));
  p.pkOrientation.orAltitude = Round((90 - tilt) * 10);
  // atan2 gives -180 to 180, so negatives gain 360: XTilt -30 with YTilt 0 is -90, then 270,
  // stored as 2700.
  double az = std::atan2(E.XTilt, -E.YTilt) * 180 / 3.14159265358979323846;
  if (az < 0) az += 360;
  p.pkOrientation.orAzimuth = Round(az * 10);
  p.pkOrientation.orTwist = Round(E.Rotation * 10);
  StorePacket(p);
  if (OnPacket) OnPacket(this, ++FSerial, 0, p);
}

std::string TDravelWinTab::GetInfoAsString(uint32_t, uint32_t, int32_t) const { return ""; }
void* TDravelWinTab::GetInfoAsData(uint32_t, uint32_t) const { return nullptr; }

std::string TDravelWinTab::VersionString(uint16_t Value) {
  return std::to_string(Value >> 8) + "." + std::to_string(Value & 0xFF);
}
