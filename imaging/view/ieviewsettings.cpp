// View settings objects, scroll-bar calls and the zoom ladder.
#include "imaging/view/ieviewsettings.h"

#include <algorithm>
#include <cmath>

void TIEMouseWheelParams::Assign(const TObject* Source) {
  if (const auto* src = dynamic_cast<const TIEMouseWheelParams*>(Source)) {
    fInvertDirection = src->fInvertDirection;
    fAction = src->fAction;
    fVariation = src->fVariation;
    fValue = src->fValue;
    fZoomPosition = src->fZoomPosition;
    return;
  }
  // A null source fails the cast too and is reported as nil, unlike in TIEVSoftShadow::Assign,
  // which ignores null.
  const std::string from = Source ? Source->ClassName() : std::string("nil");
  throw EConvertError("Cannot assign a " + from + " to a " + ClassName());
}

void TIEVSoftShadow::Assign(const TIEVSoftShadow* Source) {
  if (Source == nullptr || Source == this) return;
  Enabled = Source->Enabled;
  Radius = Source->Radius;
  OffsetX = Source->OffsetX;
  OffsetY = Source->OffsetY;
  Intensity = Source->Intensity;
  ShadowColor = Source->ShadowColor;
}

int32_t IESetScrollInfo(TIEScrollBarWindow* Window, int32_t Bar, const TScrollInfo& Info, bool Redraw, bool Flat) {
  if (Window == nullptr) return 0;
  return Window->SetScrollInfo(Bar, Info, Redraw, Flat);
}

int32_t IESetScrollBar(TIEScrollBarWindow* Window, int32_t Bar, int32_t Min, int32_t Max, int32_t Page,
                       int32_t Pos, bool Redraw, bool Flat) {
  TScrollInfo si;
  si.cbSize = 28;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = Min;
  si.nMax = Max;
  // nPage is unsigned: without the floor of 0, a page of -1 would become 4294967295.
  si.nPage = static_cast<uint32_t>(std::max(Page, 0));
  si.nPos = Pos;
  return IESetScrollInfo(Window, Bar, si, Redraw, Flat);
}

bool IESetScrollRange(TIEScrollBarWindow* Window, int32_t Bar, int32_t Min, int32_t Max, bool Redraw, bool Flat) {
  TScrollInfo si;
  si.fMask = SIF_RANGE;
  si.nMin = Min;
  si.nMax = Max;
  IESetScrollInfo(Window, Bar, si, Redraw, Flat);
  return true;
}

int32_t IESetScrollPos(TIEScrollBarWindow* Window, int32_t Bar, int32_t Pos, bool Redraw, bool Flat) {
  TScrollInfo si;
  // Only the position is named in the mask, so the zero range and page in the record are not meant
  // to apply.
  si.fMask = SIF_POS;
  si.nPos = Pos;
  return IESetScrollInfo(Window, Bar, si, Redraw, Flat);
}

bool IEEnableScrollBar(TIEScrollBarWindow* Window, uint32_t BarFlags, uint32_t Arrows, bool Flat) {
  if (Window == nullptr) return false;
  return Window->EnableScrollBar(BarFlags, Arrows, Flat);
}

bool IEShowScrollBar(TIEScrollBarWindow* Window, int32_t Bar, bool Show, bool Flat) {
  if (Window == nullptr) return false;
  return Window->ShowScrollBar(Bar, Show, Flat);
}

// Moves one past the current zoom, rounds down to the step of its band and, when zooming in, adds
// one step. In from 25, z = 26 gives 25 + 25 = 50; out from 300, z = 299 gives 275.
double GetNextZoomValue(double CurrentZoom, bool ZoomIn, double SnapZoom) {
  double z;
  int64_t stepBase;
  if (ZoomIn) {
    z = CurrentZoom + 1;
    stepBase = 25;
  } else {
    // Without this, 5 would give z = 4 and round down to a zoom of 0.
    if (CurrentZoom < 6) return 1;
    z = CurrentZoom - 1;
    stepBase = 0;
  }
  // NaN passes the comparison above and has no integer value to convert to.
  if (std::isnan(z)) return CurrentZoom;
  // Far beyond any usable zoom the ladder stops growing rather than overflow.
  const int64_t n = Trunc64(std::clamp(z, -1e15, 1e15));
  double result;
  if (z < 26)
    result = double((n / 5) * 5 + stepBase / 5);
  else if (z < 300)
    result = double((n / 25) * 25 + stepBase);
  else
    result = double((n / 100) * 100 + stepBase * 4);
  // In from 75, a snap of 87.5 lies before 100 and is returned; from 87.5 the next step goes on to
  // 100. Comparing whole parts also keeps a step from 87.2 from stopping at 87.5.
  if (SnapZoom > 0 && SnapZoom != CurrentZoom && Trunc64(SnapZoom) != Trunc64(CurrentZoom)) {
    const double a = double(Trunc64(CurrentZoom)), b = double(Trunc64(result));
    if (SnapZoom > std::min(a, b) && SnapZoom < std::max(a, b)) return SnapZoom;
  }
  return result;
}
