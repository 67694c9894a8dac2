// The editing view's zoom, scroll origin, placement, coordinate tables, scroll bars, wheel and navigator.
#include <algorithm>
#include <cmath>

#include "imaging/view/ieviewutil.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iesettings.h"
#include "imaging/view/ieviewsettings.h"
#include "platform/system/Desktop.h"

namespace {
using ieview::RoundI;
// Drops the fraction towards zero, so 3.9 gives 3 and -3.9 gives -3. NaN and infinities become 0,
// and the clamp runs before the cast because casting an out-of-range double to an integer is
// undefined.
int32_t TruncI(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}
// Pins a 64-bit sum to the int32_t range instead of letting the cast wrap it to the opposite sign.
int32_t SaturateI(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Client sizes and edges

int32_t TDuvarEzView::GetClientWidth() {
  // An offscreen paint has no client area to ask for, so the whole control size is used. The
  // window is queried only once it has a parent; otherwise a fixed 50 keeps the layout arithmetic
  // away from zero sizes.
  if (fOffscreenPaint) return Width();
  if (HasParentWindow()) return TIEView::ClientWidth();
  return 50;
}

int32_t TDuvarEzView::GetClientHeight() {
  if (fOffscreenPaint) return Height();
  if (HasParentWindow()) return TIEView::ClientHeight();
  return 50;
}

// The result is symmetric: left equals right and top equals bottom. The three special background
// styles use their own edge and ignore both flags, which matter only in the default branch.
void TDuvarEzView::GetEdges(bool UseBorderX, bool UseBorderY, int32_t& Left, int32_t& Top, int32_t& Right,
                            int32_t& Bottom) {
  int32_t ex = 0, ey = 0;
  switch (fBackgroundStyle) {
    case iebsCropped:
      ex = IEGlobalSettings().EdgeX();
      ey = IEGlobalSettings().EdgeY();
      break;
    case iebsCropShadow: ex = ey = 5; break;
    case iebsSoftShadow: ex = ey = 9; break;
    default: {
      const auto axis = [&](bool Use, int32_t Edge, int32_t Border, int32_t ControlSize, int32_t ClientSize) {
        // With the flag off, the edge is measured as half the difference between control and
        // client size, so 204 against 200 gives 2. With it on, the edge comes from the settings
        // and does not depend on the current client size.
        if (!Use) return (ControlSize - ClientSize) / 2;
        if (BorderStyle() == bsNone) return 0;
        return Edge > 0 ? Edge : Border;
      };
      ex = axis(UseBorderX, IEGlobalSettings().EdgeX(), IEGlobalSettings().BorderX(), Width(), GetClientWidth());
      ey = axis(UseBorderY, IEGlobalSettings().EdgeY(), IEGlobalSettings().BorderY(), Height(), GetClientHeight());
    }
  }
  Left = Right = ex;
  Top = Bottom = ey;
}

// Gives the control width at which the zoomed layers just fit. Without a horizontal bar in the
// style that is the zoomed width plus 1: 400 pixels at 50 % give 201. Otherwise everything the
// control currently spends outside its client area is added to the zoomed width.
int32_t TDuvarEzView::IdealComponentWidth() {
  const int32_t z = TruncI(fLayersRect.width * fZoomX / 100.0);
  if (fScrollBars == ssNone || fScrollBars == ssVertical) return z + 1;
  return Width() + z - ClientWidthLessRulers();
}

int32_t TDuvarEzView::IdealComponentHeight() {
  const int32_t z = TruncI(fLayersRect.height * fZoomY / 100.0);
  if (fScrollBars == ssNone || fScrollBars == ssHorizontal) return z + 1;
  return Height() + z - ClientHeightLessRulers();
}

int32_t TDuvarEzView::IdealImageWidth() {
  int32_t l, t, r, b;
  GetEdges(true, true, l, t, r, b);
  return Width() - l - r;
}

int32_t TDuvarEzView::IdealImageHeight() {
  int32_t l, t, r, b;
  GetEdges(true, true, l, t, r, b);
  return Height() - t - b;
}

// ---------------------------------------------------------------------------------------------------
// Zoom

// The zoom stays within IEMinZoom..IEMaxZoom, the range a view state holds, and zoomed sizes within
// IEMaxZoomedSize pixels per axis, so positions and tables stay bounded.
void TDuvarEzView::ClampZoomValue(double& z, bool Horizontal) {
  // An empty layers rectangle counts as one pixel, which avoids dividing by zero on the next line.
  const int32_t size = std::max(Horizontal ? fLayersRect.width : fLayersRect.height, 1);
  const double limit = static_cast<double>(IEMaxZoomedSize) * 100.0 / size;
  // For huge layers the size limit can fall below IEMinZoom. The outer max lifts the upper bound
  // back to it, since std::clamp requires the lower bound not to exceed the upper one; the minimum
  // zoom then wins over the size limit.
  z = std::clamp(z, IEMinZoom, std::max(std::min(limit, IEMaxZoom), IEMinZoom));
}

// Sets both axes to one zoom and scrolls so that the bitmap point in the middle of the client area
// stays there. It neither repaints nor rebuilds the coordinate tables; ApplyZoom does that
// afterwards.
void TDuvarEzView::SetZoomNoUpdate(double Value) {
  // Written as a negated comparison so that NaN is rejected along with zero and negative values.
  if (!(Value > 0) || !std::isfinite(Value)) return;
  // Clamping against both axes in turn leaves a value that respects the size limit of the longer
  // one.
  ClampZoomValue(Value, true);
  ClampZoomValue(Value, false);
  const int32_t cx = ClientWidthLessRulers() / 2, cy = ClientHeightLessRulers() / 2;
  // The centre point must be taken before the zoom fields and offsets change, because it is
  // expressed through the old ones. With a client width of 400, scroll 100, no offset and 100 %,
  // it is bitmap column 300.
  const double bx = RoundI((double(cx) + fViewX - fOffX) * 100.0 / fZoomX);
  const double by = RoundI((double(cy) + fViewY - fOffY) * 100.0 / fZoomY);
  fZoomX = fZoomY = Value;
  fZoomD100X = fZoomD100Y = Value / 100.0;
  f100DZoomX = f100DZoomY = 100.0 / Value;
  // The offsets have to match the new zoom before GetMaxViewXY runs, since that method converts
  // positions through XScr2Bmp, which subtracts them.
  UpdateLimits();
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  // Puts the remembered point back in the middle: column 300 at 200 % with a half width of 200
  // gives scroll 400, then limited to the scrollable range.
  fViewX = std::clamp(TruncI(bx * Value / 100.0 - cx), 0, std::max(mx, 0));
  fViewY = std::clamp(TruncI(by * Value / 100.0 - cy), 0, std::max(my, 0));
}

// Works like SetZoomNoUpdate for the horizontal axis alone: the vertical zoom and scroll position
// stay as they are, although UpdateLimits recomputes the placement of both axes.
void TDuvarEzView::SetZoomXNoUpdate(double Value) {
  if (!(Value > 0) || !std::isfinite(Value)) return;
  ClampZoomValue(Value, true);
  const int32_t cx = ClientWidthLessRulers() / 2;
  const double bx = RoundI((double(cx) + fViewX - fOffX) * 100.0 / fZoomX);
  fZoomX = Value;
  fZoomD100X = Value / 100.0;
  f100DZoomX = 100.0 / Value;
  UpdateLimits();
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  fViewX = std::clamp(TruncI(bx * Value / 100.0 - cx), 0, std::max(mx, 0));
}

// The vertical counterpart of SetZoomXNoUpdate; fZoomX and fViewX are not touched.
void TDuvarEzView::SetZoomYNoUpdate(double Value) {
  if (!(Value > 0) || !std::isfinite(Value)) return;
  ClampZoomValue(Value, false);
  const int32_t cy = ClientHeightLessRulers() / 2;
  const double by = RoundI((double(cy) + fViewY - fOffY) * 100.0 / fZoomY);
  fZoomY = Value;
  fZoomD100Y = Value / 100.0;
  f100DZoomY = 100.0 / Value;
  UpdateLimits();
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  fViewY = std::clamp(TruncI(by * Value / 100.0 - cy), 0, std::max(my, 0));
}

// The axis code passed to ApplyZoom is 0 for both axes, 1 for horizontal and 2 for vertical.
void TDuvarEzView::SetZoom(double Value) { ApplyZoom(Value, 0); }
void TDuvarEzView::SetZoomX(double Value) { ApplyZoom(Value, 1); }
void TDuvarEzView::SetZoomY(double Value) { ApplyZoom(Value, 2); }

// Common path of the three zoom setters: store the zoom under a paint lock, run Update, recompute
// the paint coordinates and tables, then paint once. ViewChanging is called ahead of the checks,
// so it also runs for a value that is then ignored.
void TDuvarEzView::ApplyZoom(double Value, int Axis) {
  StopSmoothScroll();
  ViewChanging(2, Value);
  // For both axes the value counts as unchanged only if each axis already has it. With 100 %
  // across and 50 % down, SetZoom(100) therefore still goes through and evens them out.
  const bool same = Axis == 1   ? Value == fZoomX
                    : Axis == 2 ? Value == fZoomY
                                : (Value == fZoomX && Value == fZoomY);
  if (!(Value > 0) || !std::isfinite(Value) || same) return;
  SetDisplayStable(false);
  LockPaint();
  // The navigator is locked only when both axes change together.
  TDuvarEzView* nav = Axis == 0 ? fNavigator : nullptr;
  if (nav) nav->LockPaint();
  if (Axis == 1)
    SetZoomXNoUpdate(Value);
  else if (Axis == 2)
    SetZoomYNoUpdate(Value);
  else
    SetZoomNoUpdate(Value);
  for (int i = 0; i < 2; ++i) {
    fUpdateReason = ieurZoomed;
    Update();
  }
  // CalcPaintCoords must come first: CreateCoordConvLUT compares and stores frx and fry and reads
  // fo1x and fo1y, all of which it sets.
  CalcPaintCoords();
  CreateCoordConvLUT();
  NPUnLockPaint();
  if (nav) nav->NPUnLockPaint();
  PaintNow();
  ViewChange(1);
}

// Zooms around a client position. The bitmap point under it ends up in the middle of the client
// area if Center is set, and otherwise close to where it was.
void TDuvarEzView::ZoomAt(int32_t x, int32_t y, double ZoomVal, bool Center) {
  TDuvarEzView* nav = fNavigator;
  if (nav) nav->LockPaint();
  ViewChanging(2, x);
  ViewChanging(2, y);
  {
    TIEPaintLock lock(this);
    // Read before SetZoom, while the tables and offsets still describe what is on screen. Passing
    // false maps through the view itself and not through the current layer.
    const int32_t bx = XScr2Bmp(x, false), by = YScr2Bmp(y, false);
    SetZoom(ZoomVal);
    // Taken from the field and not from ZoomVal, because SetZoom may have clamped the value or
    // ignored it. Without Center, bitmap column 100 shown at x = 100 and zoomed to 200 % gives 200
    // - 100 + 2 = 102 as the scroll position.
    const double f = fZoomX / 100.0;
    if (Center)
      SetViewXY(TruncI(f * bx - ClientWidthLessRulers() / 2), TruncI(f * by - ClientHeightLessRulers() / 2));
    else
      SetViewXY(TruncI(f * bx - x + f), TruncI(f * by - y + f));
  }
  CalcPaintCoords();
  CreateCoordConvLUT();
  // MoveNavigatorFrame returns at once while fLockPaint is above 0, so it is called after the
  // block holding the paint lock has ended.
  if (nav) {
    nav->NPUnLockPaint();
    MoveNavigatorFrame();
  }
}

// The next step is looked up from the horizontal zoom and then applied to both axes.
void TDuvarEzView::ZoomIn() { SetZoom(GetNextZoomValue(fZoomX, true, GetIdealZoom())); }

void TDuvarEzView::ZoomOut() { SetZoom(GetNextZoomValue(fZoomX, false, GetIdealZoom())); }

// The zoom at which the layers fill the control, with no edges taken off, unlike GetFitValue. A
// control of 800 × 600 with layers of 1600 × 600 gives min(100, 50) = 50. Empty layers give 0,
// which SetZoom ignores.
double TDuvarEzView::GetIdealZoom() {
  if (fLayersRect.width <= 0 || fLayersRect.height <= 0) return 0;
  return std::min(Height() / (fLayersRect.height / 100.0), Width() / (fLayersRect.width / 100.0));
}

double TDuvarEzView::GetFitValue() {
  // An empty layers rectangle has no fit: 0 rather than a division by zero.
  if (fLayersRect.width <= 0 || fLayersRect.height <= 0) return 0;
  int32_t l, t, r, b;
  // The edges come from the settings or the background style here, not from the measured client
  // size, so scroll bars currently on show do not reduce the fit in the default style.
  GetEdges(true, true, l, t, r, b);
  const double fitX = (Width() - l - r) / (fLayersRect.width / 100.0);
  const double fitY = (Height() - t - b) / (fLayersRect.height / 100.0);
  return std::min(fitX, fitY);
}

void TDuvarEzView::Fit(bool StretchSmall) {
  // SyncLayers comes before anything reads fLayersRect. Layers smaller than 2 pixels on either
  // axis leave the zoom as it is.
  SyncLayers();
  if (fLayersRect.width < 2 || fLayersRect.height < 2) return;
  // The fit is computed from the full control size less its edges, which leaves no room for scroll
  // bars.
  ShowScrollBar(sbHorizontal, false);
  ShowScrollBar(sbVertical, false);
  double z = GetFitValue();
  // Without StretchSmall a small image is shown at its own size: 100 pixels in a 400 pixel control
  // would give 400 % and is held at 100 %.
  if (!StretchSmall && z > 100) z = 100;
  SetZoom(z);
}

// Fits each axis on its own, so the proportions may change: layers of 200 × 100 in a 400 × 400
// area get 200 % across and 400 % down.
void TDuvarEzView::Stretch() {
  SyncLayers();
  if (fLayersRect.width < 2 || fLayersRect.height < 2) return;
  ShowScrollBar(sbHorizontal, false);
  ShowScrollBar(sbVertical, false);
  int32_t l, t, r, b;
  GetEdges(true, true, l, t, r, b);
  LockPaint();
  SetZoomX((Width() - l - r) / (fLayersRect.width / 100.0));
  SetZoomY((Height() - t - b) / (fLayersRect.height / 100.0));
  UnLockPaint();
  // Hidden once more at the end, because both zoom changes above have run Update since the first
  // time.
  ShowScrollBar(sbHorizontal, false);
  ShowScrollBar(sbVertical, false);
}

void TDuvarEzView::FitToWidth() {
  SyncLayers();
  if (fLayersRect.width < 2 || fLayersRect.height < 2) return;
  int32_t l, t, r, b;
  GetEdges(false, true, l, t, r, b);
  LockPaint();
  // The first zoom is an estimate from the control width. The second reads the client width again
  // after the first has been applied, so it accounts for whatever client area that zoom leaves.
  SetZoom((Width() - l - r) / (fLayersRect.width / 100.0));
  SetZoom(ClientWidthLessRulers() / (fLayersRect.width / 100.0));
  UnLockPaint();
}

void TDuvarEzView::FitToHeight() {
  SyncLayers();
  if (fLayersRect.width < 2 || fLayersRect.height < 2) return;
  int32_t l, t, r, b;
  GetEdges(true, false, l, t, r, b);
  LockPaint();
  // Two steps for the same reason as in FitToWidth, here measured on the height.
  SetZoom((Height() - t - b) / (fLayersRect.height / 100.0));
  SetZoom(ClientHeightLessRulers() / (fLayersRect.height / 100.0));
  UnLockPaint();
}

// Only computes a zoom and applies nothing. The result is the fitting zoom if the permitted
// direction allows it, and 100 otherwise.
double TDuvarEzView::GetOptimalZoom(bool CanStretch, bool CanShrink) {
  try {
    int32_t l, t, r, b;
    GetEdges(false, false, l, t, r, b);
    const int32_t availW = GetClientWidth() - l - r, availH = GetClientHeight() - t - b;
    const int32_t lw = fLayersRect.width, lh = fLayersRect.height;
    // Too little room or layers under 2 pixels give 100, which also keeps the divisions below away
    // from zero.
    if (availW < 1 || availH < 1 || lw < 2 || lh < 2) return 100;
    const double fit = std::min(availW / (lw / 100.0), availH / (lh / 100.0));
    // The axis with the larger ratio of layers to room is the one that limits the fit, and it
    // alone decides between shrinking and stretching. Layers of 400 × 100 in 200 × 200 have ratios
    // 2 and 0.5, so the width decides and shrinking gives 50. An axis that fits exactly takes the
    // stretch branch, where the fit is 100 as well.
    if (static_cast<double>(lw) / availW > static_cast<double>(lh) / availH) {
      if (lw > availW) return CanShrink ? fit : 100;
      return CanStretch ? fit : 100;
    }
    if (lh > availH) return CanShrink ? fit : 100;
    return CanStretch ? fit : 100;
  } catch (...) {
    // An exception during the measuring also ends in 100, so callers need not handle one.
    return 100;
  }
}

void TDuvarEzView::ZoomSelection(bool AspectRatio) { ZoomSelectionEx(AspectRatio, false); }

void TDuvarEzView::ZoomSelectionEx(bool AspectRatio, bool FireZoomIn) {
  if (!fSel) return;
  // The rectangle is copied before Deselect, since the zoom and scroll steps below still need it.
  // X2 and Y2 are inclusive, hence the + 1: columns 10 to 19 make a width of 10.
  const int32_t x1 = fSelectionMask->X1(), y1 = fSelectionMask->Y1();
  const int32_t w = fSelectionMask->X2() - x1 + 1, h = fSelectionMask->Y2() - y1 + 1;
  if (x1 < 0 || y1 < 0 || w < 2 || h < 2) return;
  Deselect();
  double z = std::min(Height() / (h / 100.0), Width() / (w / 100.0));
  // The lambda captures z by reference, so if the handler's parameter is a reference too, its
  // change reaches SetZoom below. The branch with separate axes computes its own values and does
  // not use z.
  if (FireZoomIn && OnZoomIn) WithUserSelectionBase([&] { OnZoomIn(this, z); });
  if (AspectRatio) {
    SetZoom(z);
  } else {
    SetZoomX(Width() / (w / 100.0));
    SetZoomY(Height() / (h / 100.0));
  }
  // Centres the selection by taking half of the unused client width off its zoomed left edge. With
  // x1 = 100, w = 50, 400 % and a client width of 400, this is 400 - (400 - 200) / 2 = 300. The
  // zoom fields are used because the setters may have clamped.
  SetViewXY(TruncI(x1 * fZoomX / 100.0) - (ClientWidthLessRulers() - TruncI(w * fZoomX / 100.0)) / 2,
            TruncI(y1 * fZoomY / 100.0) - (ClientHeightLessRulers() - TruncI(h * fZoomY / 100.0)) / 2);
}

// Centres the bitmap, not the layers rectangle. 1000 pixels at 200 % in a 400 pixel client area
// give scroll 800. A bitmap smaller than the client area, or none, gives a negative value that
// SetViewXY raises to 0.
void TDuvarEzView::CenterImage() {
  const int32_t w = fIEBitmapValid ? fIEBitmap->Width() : 0, h = fIEBitmapValid ? fIEBitmap->Height() : 0;
  SetViewXY(TruncI((w * fZoomX / 100.0 - ClientWidthLessRulers()) / 2),
            TruncI((h * fZoomY / 100.0 - ClientHeightLessRulers()) / 2));
}

// ---------------------------------------------------------------------------------------------------
// Scroll origin

void TDuvarEzView::GetMinViewXY(int32_t& mx, int32_t& my) {
  // The same lower bound of 0 is written directly into the clamps of SetViewXY and the zoom
  // setters, so changing it here alone would not move the limit.
  mx = 0;
  my = 0;
}

// The largest scroll position is the zoomed size less the client size, with corrections for the
// last pixel, for tiny overhangs and for a control large enough to show everything.
void TDuvarEzView::GetMaxViewXY(int32_t& mx, int32_t& my) {
  const int32_t cw = ClientWidthLessRulers(), ch = ClientHeightLessRulers();
  const int64_t lw = fLayersRect.width, lh = fLayersRect.height;
  // Computed in 64 bits, because the layers size and the extra pixel below are multiplied before
  // any limit applies.
  int64_t a = static_cast<int64_t>(std::trunc(lw * fZoomX / 100.0));
  int64_t b = static_cast<int64_t>(std::trunc(lh * fZoomY / 100.0));
  const bool equal = fZoomX == fZoomY;
  // One extra bitmap pixel is added once the overhang exceeds 10 pixels, so that the scroll range
  // reaches past the last one. A width of 1000 at 200 % with a client width of 500 counts as 2002
  // and gives 1502. With uneven zoom each axis decides for itself; with equal zoom either one
  // extends both, provided the style has scroll bars.
  if (!equal) {
    if (a > cw + 10) a = static_cast<int64_t>(std::trunc((lw + 1) * fZoomX / 100.0));
    if (b > ch + 10) b = static_cast<int64_t>(std::trunc((lh + 1) * fZoomY / 100.0));
  } else if ((a > cw + 10 || b > ch + 10) && fScrollBars != ssNone) {
    a = static_cast<int64_t>(std::trunc((lw + 1) * fZoomX / 100.0));
    b = static_cast<int64_t>(std::trunc((lh + 1) * fZoomY / 100.0));
  }
  // If either axis is empty, neither one scrolls.
  if (a <= 0 || b <= 0) {
    mx = my = 0;
    return;
  }
  int64_t x = a - cw, y = b - ch;
  // An overhang that still maps to bitmap pixel 0 is not worth a scroll range. At 800 %,
  // unscrolled and without an offset, an overhang of 5 lies within the first pixel and becomes 0.
  if (x < 0 || XScr2Bmp(static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX)), false) == 0) x = 0;
  if (y < 0 || YScr2Bmp(static_cast<int32_t>(std::min<int64_t>(y, INT32_MAX)), false) == 0) y = 0;
  // No rulers: the control size less the ruler areas is the control size.
  const bool fitsX = Width() >= a, fitsY = Height() >= b;
  // With uneven zoom an axis that fits the control loses its range by itself. With equal zoom the
  // ranges are dropped only when both axes fit.
  if (!equal) {
    if (fitsX) x = 0;
    if (fitsY) y = 0;
  } else if (fitsX && fitsY) {
    x = y = 0;
  }
  mx = static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX));
  my = static_cast<int32_t>(std::min<int64_t>(y, INT32_MAX));
}

// Every scroll movement in the view ends here. Callers may pass any position, as it is limited to
// the range from GetMaxViewXY; ViewChanging receives the requested values, before that limit.
void TDuvarEzView::SetViewXY(int32_t x, int32_t y) {
  ViewChanging(0, x);
  ViewChanging(1, y);
  if (x == fViewX && y == fViewY) return;
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  x = std::clamp(x, 0, std::max(mx, 0));
  y = std::clamp(y, 0, std::max(my, 0));
  // Tested again after clamping, so pushing against the end of the range causes no repaint and no
  // ViewChange.
  if (x == fViewX && y == fViewY) return;
  SetDisplayStable(false);
  fViewX = x;
  fViewY = y;
  fUpdateBackBuffer = true;
  fFullUpdateRequest = true;
  // The conversions follow the new origin at once, also while the window is hidden and paints nothing.
  CalcPaintCoords();
  CreateCoordConvLUT();
  PaintNow();
  ViewChange(0);
  // The bars work in their own steps, so the position is divided by the zoomed pixels per step
  // that SetupScrollBars stores.
  if (fScrollBars == ssHorizontal || fScrollBars == ssBoth) SetScrollPos(sbHorizontal, TruncI(fViewX / fRXScroll));
  if (fScrollBars == ssVertical || fScrollBars == ssBoth) SetScrollPos(sbVertical, TruncI(fViewY / fRYScroll));
}

void TDuvarEzView::SetViewX(int32_t Value) { SetViewXY(Value, fViewY); }

void TDuvarEzView::SetViewY(int32_t Value) { SetViewXY(fViewX, Value); }

// ---------------------------------------------------------------------------------------------------
// Placement and the visible source rectangle

void TDuvarEzView::UpdateLimits() {
  // Places the zoomed layers in the client area: fZZWW and fZZHH are the full zoomed size, fExtX
  // and fExtY the part that can be visible, fOffX and fOffY the margin before it. CalcPaintCoords
  // and the conversions rely on these values, so it must run after a change of zoom, layers size
  // or client size.
  const int32_t cw = ClientWidthLessRulers(), ch = ClientHeightLessRulers();
  fZZWW = RoundI(fLayersRect.width * fZoomX / 100.0);
  fZZHH = RoundI(fLayersRect.height * fZoomY / 100.0);
  fOffX = fOffY = 0;
  fExtX = std::min(fZZWW, cw);
  fExtY = std::min(fZZHH, ch);
  // A layers rectangle far left or up puts the offset beyond the integer range: it saturates.
  switch (fHAlign) {
    case iehCenter:
      // Zoomed layers of 200 in a client width of 500 get a margin of 150; layers larger than the
      // client area get none. Only the centred alignments also subtract the origin of the layers
      // rectangle, so an x of -20 makes it 170.
      fOffX = SaturateI((fZZWW < cw ? (int64_t(cw) - fExtX) / 2 : 0) - int64_t(fLayersRect.x));
      break;
    case iehRight:
      if (fZZWW < cw) fOffX = cw - fZZWW;
      break;
    case iehLeft: fOffX = 0; break;
  }
  switch (fVAlign) {
    case ievCenter:
      fOffY = SaturateI((fZZHH < ch ? (int64_t(ch) - fExtY) / 2 : 0) - int64_t(fLayersRect.y));
      break;
    case ievBottom:
      if (fZZHH < ch) fOffY = ch - fZZHH;
      break;
    case ievTop: fOffY = 0; break;
  }
}

// Derives the source rectangle (fo1 origin, fo2 size) and the drawn size (frx, fry) from the
// scroll position and the results of UpdateLimits. At 200 % with 1000 source columns, scroll 300
// and 500 visible pixels, the source starts at 150, is 250 wide and is drawn 500 wide.
void TDuvarEzView::CalcPaintCoords() {
  fo1x = fo1y = fo2x = fo2y = 0;
  const int32_t lw = fLayersRect.width, lh = fLayersRect.height;
  if (fZZWW > 0) {
    const double r = static_cast<double>(lw) / fZZWW;
    // The scroll position is first snapped to the start of a bitmap pixel, so the drawing and the
    // coordinate tables begin on the same column.
    fo1x = RoundI(QuantizeViewX(fViewX) * r);
    fo2x = RoundI(r * fExtX);
    // Origin and size are rounded separately and may together pass the right edge by one pixel,
    // which is taken back here.
    if (int64_t(fo1x) + fo2x > lw) --fo2x;
  }
  if (fZZHH > 0) {
    const double r = static_cast<double>(lh) / fZZHH;
    fo1y = RoundI(QuantizeViewY(fViewY) * r);
    fo2y = RoundI(r * fExtY);
    if (int64_t(fo1y) + fo2y > lh) --fo2y;
  }
  if (fZoomX > 100) {
    frx = TruncI(fo2x * fZoomX / 100.0);
    // When enlarged, whole source pixels may not cover the visible width. At 300 % with 100
    // visible pixels, 33 columns cover only 99, so a 34th is added and frx becomes 102. The drawn
    // width may thus exceed fExtX.
    if (frx < fExtX && int64_t(fo1x) + fo2x + 1 <= lw) {
      ++fo2x;
      frx = TruncI(fo2x * fZoomX / 100.0);
    }
  } else {
    frx = fExtX;
  }
  if (fZoomY > 100) {
    fry = TruncI(fo2y * fZoomY / 100.0);
    if (fry < fExtY && int64_t(fo1y) + fo2y + 1 <= lh) {
      ++fo2y;
      fry = TruncI(fo2y * fZoomY / 100.0);
    }
  } else {
    fry = fExtY;
  }
}

namespace {
// One axis of the coordinate mapping over the whole zoomed canvas: screen-to-bitmap entries for the zoomed
// positions 0 .. Len + 1, bitmap-to-screen entries for the bitmap coordinates 0 .. K + 1 (K = Trunc((Len + 1)
// × 100 / zoom)). Above 100 % every zoomed position names the bitmap pixel under it and every bitmap pixel
// the first position showing it; at or below 100 % every bitmap pixel names its position and every position
// the first (smallest) bitmap pixel landing on it. Entries that nothing lands on are 0. Each entry is computed
// on its own, so a lookup or a window costs what it reads, not what the layers measure.
struct TAxisMap {
  // In percent, as in the view's zoom fields.
  double Zoom = 100;
  int64_t Len = 0;
  int64_t K = 0;
  // The highest valid layers coordinate. The view builds the map longer than the zoomed canvas, so
  // results are capped here to stay inside the layers.
  int32_t Last = 0;
  TAxisMap(double AZoom, int64_t ALen, int32_t LayersSize)
      : Zoom(AZoom), Len(ALen), K(std::max<int64_t>(static_cast<int64_t>(std::trunc((ALen + 1) * 100.0 / AZoom)), 0)),
        Last(std::max(LayersSize - 1, 0)) {}
  int64_t Scr2BmpCount() const { return Len + 2; }
  int64_t Bmp2ScrCount() const { return K + 2; }
  // The last bitmap coordinate that some zoomed position shows.
  int64_t Bmp2ScrLast() const { return Zoom > 100 ? Back(Len) : K; }
  // The zoomed position of bitmap coordinate t and the bitmap coordinate under zoomed position s.
  int64_t Fwd(int64_t t) const { return static_cast<int64_t>(std::trunc(t * Zoom / 100.0)); }
  // Both directions truncate, so they are not exact inverses: at 300 %, position 4 goes back to
  // pixel 1, and pixel 1 goes forward to position 3.
  int64_t Back(int64_t s) const { return static_cast<int64_t>(std::trunc(s * 100.0 / Zoom)); }
  // The smallest v >= 0 with F(v) >= Target, for a non-decreasing F that grows by the given slope.
  template <typename F>
  static int64_t FirstAtLeast(F f, int64_t Target, double Slope) {
    // The division only gives a starting guess. The two loops then step down or up to the exact
    // answer, which absorbs floating-point error. For target 2 at 300 % the search over Back ends
    // at 6, since position 5 still belongs to pixel 1.
    int64_t g = std::max<int64_t>(static_cast<int64_t>(std::ceil(Target / Slope)), 0);
    while (g > 0 && f(g - 1) >= Target) --g;
    while (f(g) < Target) ++g;
    return g;
  }
  int32_t Scr2Bmp(int64_t s) const {
    if (s < 0 || s >= Scr2BmpCount()) return 0;
    if (Zoom > 100) return s <= Len ? static_cast<int32_t>(std::min<int64_t>(Back(s), Last)) : 0;
    // When reducing, several pixels share a position and the first one is wanted. At 50 %, pixels
    // 6 and 7 both land on position 3, and the answer is 6. The check afterwards returns 0 if the
    // pixel found lies beyond K or lands on another position.
    const int64_t t = FirstAtLeast([this](int64_t v) { return Fwd(v); }, s, Zoom / 100.0);
    return t <= K && Fwd(t) == s ? static_cast<int32_t>(std::min<int64_t>(t, Last)) : 0;
  }
  int32_t Bmp2Scr(int64_t b) const {
    if (b < 0 || b >= Bmp2ScrCount()) return 0;
    if (Zoom <= 100) return b <= K ? static_cast<int32_t>(Fwd(b)) : 0;
    // Searches Back instead of using Fwd, because Fwd can name a position that still shows the
    // previous pixel. At 250 %, pixel 1 goes forward to 2, yet position 2 maps back to pixel 0;
    // the first position showing pixel 1 is 3.
    const int64_t s = FirstAtLeast([this](int64_t v) { return Back(v); }, b, 100.0 / Zoom);
    return s <= Len && Back(s) == b ? static_cast<int32_t>(s) : 0;
  }
};
}  // namespace

// Moves a scroll position back to the first screen position of the pixel it falls in, by mapping
// it to the bitmap and back. At 300 %, position 7 lies in pixel 2 and becomes 6. Negative input
// gives 0, and without a valid map the value is returned unchanged.
int32_t TDuvarEzView::QuantizeViewX(int32_t v) {
  if (v < 0) return 0;
  if (v < fZZWW && fLutValid) {
    // Built from the stored fLut values and not from the current zoom, so the result agrees with
    // the tables last made by CreateCoordConvLUT.
    const TAxisMap m(fLutLastZoomX, fLutLenX, fLutLastMaxLayerWidth);
    if (v < m.Scr2BmpCount()) return m.Bmp2Scr(m.Scr2Bmp(v));
  }
  return v;
}

int32_t TDuvarEzView::QuantizeViewY(int32_t v) {
  if (v < 0) return 0;
  if (v < fZZHH && fLutValid) {
    const TAxisMap m(fLutLastZoomY, fLutLenY, fLutLastMaxLayerHeight);
    if (v < m.Scr2BmpCount()) return m.Bmp2Scr(m.Scr2Bmp(v));
  }
  return v;
}

// Keeps the mapping parameters until zoom, drawn size or layers size change, but refills the
// visible windows on each call with a valid map, because the scroll position is not part of that
// comparison.
void TDuvarEzView::CreateCoordConvLUT() {
  const int32_t lw = fLayersRect.width, lh = fLayersRect.height;
  if (fZoomX != fLutLastZoomX || fZoomY != fLutLastZoomY || frx != fLutLastFRX || fry != fLutLastFRY ||
      lw != fLutLastMaxLayerWidth || lh != fLutLastMaxLayerHeight) {
    fLutValid = false;
    fXScr2BmpSize = fYScr2BmpSize = fXBmp2ScrSize = fYBmp2ScrSize = 0;
    // With a stored zoom of 0 the comparison above stays unequal, so a call that stops early here
    // is followed by a fresh attempt next time.
    fLutLastZoomX = fLutLastZoomY = 0;
    if (frx == 0 || fry == 0 || !fIEBitmapValid || fIEBitmap->Width() == 0 || fIEBitmap->Height() == 0) {
      // Empty windows send XScr2Bmp and YScr2Bmp to their formula.
      fXScr2Bmp.clear();
      fYScr2Bmp.clear();
      return;
    }
    fXScr2BmpSize = frx;
    fYScr2BmpSize = fry;
    fXBmp2ScrSize = TruncI(frx * 100.0 / fZoomX);
    fYBmp2ScrSize = TruncI(fry * 100.0 / fZoomY);
    // The map runs past the zoomed canvas by one drawn width, so a window starting near the right
    // edge still finds entries. A canvas of 2000 with 500 drawn gives 2500.
    fLutLenX = int64_t(fZZWW) + frx;
    fLutLenY = int64_t(fZZHH) + fry;
    fLutValid = true;
    fLutLastZoomX = fZoomX;
    fLutLastZoomY = fZoomY;
    fLutLastFRX = frx;
    fLutLastFRY = fry;
    fLutLastMaxLayerWidth = lw;
    fLutLastMaxLayerHeight = lh;
  }
  if (!fLutValid) return;
  // The windows follow the scroll origin: only the visible positions are filled.
  const auto window = [](const TAxisMap& m, int32_t q, int32_t Size, std::vector<int32_t>& W) {
    // Shortens the window where the map ends and never lets the count go below 0.
    const int64_t n = std::clamp<int64_t>(m.Scr2BmpCount() - q, 0, std::max(Size, 0));
    W.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) W[static_cast<size_t>(i)] = m.Scr2Bmp(q + i);
  };
  const TAxisMap mx(fLutLastZoomX, fLutLenX, fLutLastMaxLayerWidth);
  const TAxisMap my(fLutLastZoomY, fLutLenY, fLutLastMaxLayerHeight);
  // Quantizing reads the fLut fields, so it has to follow their assignment above. The start is
  // also held to the last entry of the map.
  const int32_t qx = static_cast<int32_t>(std::min<int64_t>(QuantizeViewX(fViewX), mx.Scr2BmpCount() - 1));
  const int32_t qy = static_cast<int32_t>(std::min<int64_t>(QuantizeViewY(fViewY), my.Scr2BmpCount() - 1));
  fXScr2BmpStart = qx;
  fYScr2BmpStart = qy;
  fXBmp2ScrStart = std::max(0, mx.Scr2Bmp(qx) - fo1x);
  fYBmp2ScrStart = std::max(0, my.Scr2Bmp(qy) - fo1y);
  // Entry 0 of each window belongs to the first visible position, which is why the conversions
  // index it with the screen coordinate less the offset.
  window(mx, qx, fXScr2BmpSize, fXScr2Bmp);
  window(my, qy, fYScr2BmpSize, fYScr2Bmp);
}

void TDuvarEzView::GetRenderRectangles(int32_t& xDst, int32_t& yDst, int32_t& dxDst, int32_t& dyDst, int32_t& xSrc,
                                       int32_t& ySrc, int32_t& dxSrc, int32_t& dySrc) {
  // The four steps form a chain, and each reads what the previous ones stored: the layers
  // rectangle, then offsets and extents, then source and drawn sizes, then the tables. Changing
  // their order would return rectangles from an earlier state.
  SyncLayers();
  UpdateLimits();
  CalcPaintCoords();
  CreateCoordConvLUT();
  xDst = fOffX;
  yDst = fOffY;
  dxDst = frx;
  dyDst = fry;
  xSrc = fo1x;
  ySrc = fo1y;
  dxSrc = fo2x;
  dySrc = fo2y;
}

// ---------------------------------------------------------------------------------------------------
// Conversions: a table lookup within the visible window, the formula outside it.

int32_t TDuvarEzView::XScr2Bmp(int32_t x, bool CurrentLayer) {
  if (CurrentLayer && GetCurrentLayer()) return GetCurrentLayer()->ConvXScr2Bmp(x);
  // Widened first, since a saturated offset subtracted from x could overflow 32 bits.
  const int64_t xp = int64_t(x) - fOffX;
  if (xp >= 0 && xp < static_cast<int64_t>(fXScr2Bmp.size())) return fXScr2Bmp[static_cast<size_t>(xp)];
  // Outside the window the source origin fo1x is the reference. At 200 % with fo1x = 150, a point
  // 10 pixels left of the image gives -5 + 150 = 145. The result is not limited to the layers, so
  // it can be negative or past the end.
  return TruncI(xp * 100.0 / fZoomX + fo1x);
}

int32_t TDuvarEzView::YScr2Bmp(int32_t y, bool CurrentLayer) {
  if (CurrentLayer && GetCurrentLayer()) return GetCurrentLayer()->ConvYScr2Bmp(y);
  const int64_t yp = int64_t(y) - fOffY;
  if (yp >= 0 && yp < static_cast<int64_t>(fYScr2Bmp.size())) return fYScr2Bmp[static_cast<size_t>(yp)];
  return TruncI(yp * 100.0 / fZoomY + fo1y);
}

int32_t TDuvarEzView::XBmp2Scr(int32_t x, bool CurrentLayer) {
  if (CurrentLayer && GetCurrentLayer()) return GetCurrentLayer()->ConvXBmp2Scr(x);
  // The first screen position showing the pixel, from the same mapping the screen windows and the drawing
  // come from, anywhere on the zoomed canvas; a fixed window of the visible columns would misplace the last,
  // partly shown one and, once scrolled, drift by a pixel.
  if (fLutValid && x >= 0) {
    const TAxisMap m(fLutLastZoomX, fLutLenX, fLutLastMaxLayerWidth);
    // Subtracts the snapped scroll position, matching the drawing. At 300 % pixel 5 starts at 15;
    // scroll 7 snaps to 6, so it appears at 9 plus the offset.
    if (x <= m.Bmp2ScrLast()) return SaturateI(int64_t(m.Bmp2Scr(x)) - QuantizeViewX(fViewX) + fOffX);
  }
  // Reached for negative coordinates, for those past the mapped range and while no map is valid.
  return RoundI((double(x) + RoundI(-QuantizeViewX(fViewX) * 100.0 / fZoomX)) * fZoomX / 100.0 + fOffX);
}

int32_t TDuvarEzView::YBmp2Scr(int32_t y, bool CurrentLayer) {
  if (CurrentLayer && GetCurrentLayer()) return GetCurrentLayer()->ConvYBmp2Scr(y);
  // The first screen position showing the pixel, from the same mapping the screen windows and the drawing
  // come from, anywhere on the zoomed canvas; a fixed window of the visible columns would misplace the last,
  // partly shown one and, once scrolled, drift by a pixel.
  if (fLutValid && y >= 0) {
    const TAxisMap m(fLutLastZoomY, fLutLenY, fLutLastMaxLayerHeight);
    if (y <= m.Bmp2ScrLast()) return SaturateI(int64_t(m.Bmp2Scr(y)) - QuantizeViewY(fViewY) + fOffY);
  }
  return RoundI((double(y) + RoundI(-QuantizeViewY(fViewY) * 100.0 / fZoomY)) * fZoomY / 100.0 + fOffY);
}

// ---------------------------------------------------------------------------------------------------
// Alignment

void TDuvarEzView::SetImageHorizAlignment(TIEHAlign Value) {
  fHAlign = Value;
  fUpdateReason = ieurScrolled;
  Update();
}

void TDuvarEzView::SetImageVertAlignment(TIEVAlign Value) {
  fVAlign = Value;
  fUpdateReason = ieurScrolled;
  Update();
}

void TDuvarEzView::SetCenter(bool Value) {
  // Turning centring off does not restore earlier alignments; it sets left and top.
  fHAlign = Value ? iehCenter : iehLeft;
  fVAlign = Value ? ievCenter : ievTop;
  fUpdateReason = ieurScrolled;
  Update();
}

// ---------------------------------------------------------------------------------------------------
// Scroll bars

void TDuvarEzView::SetupScrollBars() {
  // Sets visibility, enabling, range, page and position for the bars that the style includes; a
  // bar outside the style is not touched here.
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  const bool horz = fScrollBars == ssHorizontal || fScrollBars == ssBoth;
  const bool vert = fScrollBars == ssVertical || fScrollBars == ssBoth;
  if (horz) {
    // With nothing to scroll the bar is disabled, and it stays visible only if
    // fScrollBarsAlwaysVisible asks for it. The pixels-per-step value keeps its previous setting.
    if (mx < 1) {
      ShowScrollBar(sbHorizontal, fScrollBarsAlwaysVisible);
      EnableScrollBar(sbHorizontal, false);
    } else {
      const int32_t cw = ClientWidthLessRulers();
      // Zoomed pixels per bar step, chosen so that the whole scrollable length spans 65536 steps.
      // A client width of 400 with a maximum of 1600 gives 2000 / 65536, a page of 13107 and an
      // end position of 52428, which together just fill the range.
      fRXScroll = (cw + static_cast<double>(mx)) / 65536.0;
      ShowScrollBar(sbHorizontal, true);
      EnableScrollBar(sbHorizontal, true);
      SetScrollRange(sbHorizontal, 0, 65535);
      SetScrollPage(sbHorizontal, TruncI(ClientWidthLessRulers() / fRXScroll));
      SetScrollPos(sbHorizontal, TruncI(fViewX / fRXScroll));
    }
  }
  if (vert) {
    if (my < 1) {
      ShowScrollBar(sbVertical, fScrollBarsAlwaysVisible);
      EnableScrollBar(sbVertical, false);
    } else {
      const int32_t ch = ClientHeightLessRulers();
      fRYScroll = (ch + static_cast<double>(my)) / 65536.0;
      ShowScrollBar(sbVertical, true);
      EnableScrollBar(sbVertical, true);
      SetScrollRange(sbVertical, 0, 65535);
      SetScrollPage(sbVertical, TruncI(ClientHeightLessRulers() / fRYScroll));
      SetScrollPos(sbVertical, TruncI(fViewY / fRYScroll));
    }
  }
}

void TDuvarEzView::SetScrollBars(TScrollStyle Value) {
  fScrollBars = Value;
  // Update handles only bars in the style through the flags, so those the new style leaves out are
  // hidden explicitly.
  if (Value == ssNone || Value == ssVertical) ShowScrollBar(sbHorizontal, false);
  if (Value == ssNone || Value == ssHorizontal) ShowScrollBar(sbVertical, false);
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TDuvarEzView::SetFlatScrollBars(bool Value) {
  if (Value == fFlatScrollBars) return;
  fFlatScrollBars = Value;
  // Both looks are drawn alike here; on switching the bars are hidden until the next Update.
  if (Value) {
    SetScrollRange(sbHorizontal, 0, 65535);
    SetScrollRange(sbVertical, 0, 65535);
    ShowScrollBar(sbHorizontal, false);
    ShowScrollBar(sbVertical, false);
  }
}

bool TDuvarEzView::RequiresScrollBars() {
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  return mx > 0 || my > 0;
}

// Turns a command into an absolute position in zoomed pixels and leaves the range limit to
// SetViewXY. Value is read only for iescPosition.
void TDuvarEzView::ScrollCommand(bool Horizontal, TIEScrollCommand Command, int32_t Value) {
  const double zoom = Horizontal ? fZoomX : fZoomY;
  const TIEScrollBarParams* p = Horizontal ? fHScrollBarParams.get() : fVScrollBarParams.get();
  const int32_t cur = Horizontal ? fViewX : fViewY;
  // One scroll unit is about one bitmap pixel on screen: 3 at 300 %, and at least 1 when the image
  // is reduced, so a line step always moves.
  const int32_t unit = std::max(TruncI(zoom / 100.0), 1);
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  int64_t v = 0;
  switch (Command) {
    case iescPosition: v = Value; break;
    case iescBottom: v = Horizontal ? mx : my; break;
    case iescTop: v = 0; break;
    case iescLineDown:
    case iescLineUp: {
      int64_t step = unit;
      // A LineStep of -1 means one unit; other values multiply it, so 10 at 300 % moves 30 pixels.
      if (p->LineStep() != -1) step *= p->LineStep();
      v = int64_t(cur) + (Command == iescLineDown ? step : -step);
      break;
    }
    case iescPageDown:
    case iescPageUp: {
      // A PageStep of -1 moves by one client size; other values count in the same units as the
      // line step.
      const int64_t step = p->PageStep() == -1 ? (Horizontal ? ClientWidthLessRulers() : ClientHeightLessRulers())
                                               : int64_t(unit) * p->PageStep();
      v = int64_t(cur) + (Command == iescPageDown ? step : -step);
      break;
    }
  }
  const int32_t nv = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  if (Horizontal)
    SetViewX(nv);
  else
    SetViewY(nv);
}

// Translates bar events into scroll commands. Pos is in bar steps and is multiplied by the pixels
// per step: 32768 with 2000 / 65536 gives 1000.
void TDuvarEzView::ScrollEvent(TScrollBarKind Kind, TScrollCode Code, int32_t Pos) {
  const bool horz = Kind == sbHorizontal;
  const TIEScrollBarParams* p = horz ? fHScrollBarParams.get() : fVScrollBarParams.get();
  const double r = horz ? fRXScroll : fRYScroll;
  switch (Code) {
    case scLineUp: ScrollCommand(horz, iescLineUp, 0); break;
    case scLineDown: ScrollCommand(horz, iescLineDown, 0); break;
    case scPageUp: ScrollCommand(horz, iescPageUp, 0); break;
    case scPageDown: ScrollCommand(horz, iescPageDown, 0); break;
    case scTop: ScrollCommand(horz, iescTop, 0); break;
    case scBottom: ScrollCommand(horz, iescBottom, 0); break;
    case scTrack:
      // Without tracking, dragging the thumb moves nothing until scPosition arrives.
      if (!p->Tracking()) break;
      ScrollCommand(horz, iescPosition, RoundI(Pos * r));
      break;
    case scPosition: ScrollCommand(horz, iescPosition, RoundI(Pos * r)); break;
    default: ScrollCommand(horz, iescPosition, horz ? fViewX : fViewY); break;
  }
}

// ---------------------------------------------------------------------------------------------------
// Mouse wheel

bool TDuvarEzView::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  const bool handled = TIEView::DoMouseWheel(Shift, WheelDelta, MousePos);
  const TPoint p = ScreenToClient(MousePos);
  const bool ctrl = Shift.Contains(ssCtrl);
  TIEMouseWheelParams* w = fMouseWheelParams;
  // While fAutoFit is set the wheel neither scrolls nor zooms, and the base class result is passed
  // on.
  if (!w || w->Action() == iemwNone || fAutoFit) return handled;
  // Only the sign of WheelDelta counts, not its size. A positive delta gives -1, which scrolls
  // towards the origin or lowers the zoom unless InvertDirection is set.
  int32_t c = WheelDelta > 0 ? -1 : 1;
  if (w->InvertDirection()) c = -c;
  switch (w->Action()) {
    case iemwVScroll: {
      int32_t mx = 0, my = 0;
      GetMaxViewXY(mx, my);
      // Ctrl selects horizontal scrolling, and so does an image that can scroll only sideways.
      const bool horz = ctrl || (mx > 0 && my <= 0);
      const double zoom = horz ? fZoomX : fZoomY;
      int64_t d;
      // An absolute value counts in bitmap-sized units, at least one pixel each. Otherwise it is a
      // percentage of the client size: 8 with a client height of 400 moves 32 pixels.
      if (w->Variation() == iemwAbsolute)
        d = int64_t(c) * w->Value() * std::max(TruncI(zoom / 100.0), 1);
      else
        d = int64_t(c) *
            std::max(RoundI((horz ? ClientWidthLessRulers() : ClientHeightLessRulers()) * w->Value() / 100.0), 1);
      const int32_t nv = static_cast<int32_t>(std::clamp<int64_t>((horz ? fViewX : fViewY) + d, INT32_MIN, INT32_MAX));
      if (horz)
        SetViewX(nv);
      else
        SetViewY(nv);
      break;
    }
    case iemwZoom:
    case iemwZoomView: {
      // The new zoom starts from the horizontal one. A relative change is at least 1, so small
      // zoom values do not get stuck. The handlers below receive z through a reference capture,
      // ahead of its use.
      double z;
      if (w->Variation() == iemwAbsolute)
        z = fZoomX + c * w->Value();
      else
        z = fZoomX + c * std::max(RoundI(fZoomX * w->Value() / 100.0), 1);
      if (z > fZoomX && OnZoomIn) WithUserSelectionBase([&] { OnZoomIn(this, z); });
      if (z < fZoomX && OnZoomOut) WithUserSelectionBase([&] { OnZoomOut(this, z); });
      if (w->ZoomPosition() == iemwMouse)
        ZoomAt(p.X, p.Y, z, false);
      else
        SetZoom(z);
      break;
    }
    case iemwNavigate:
      // Frames are sought by the I/O component, which keeps no open multi-frame source here.
      break;
    default: break;
  }
  // Any configured action other than iemwNone reports the wheel as handled, even if the position
  // or zoom did not change.
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Navigator

void TDuvarEzView::SetNavigator(TDuvarEzView* nav, TIENavigatorOptions Options) {
  // Checked before anything is modified, so the exception leaves the existing navigator attached.
  if (nav && GetCurrentLayer() && GetCurrentLayer()->Kind() != ielkImage)
    throw EIEException("Method only supported for image layers");
  // Allocated up front, so running out of memory here changes neither view.
  std::unique_ptr<TIEBitmap> spare = nav ? std::make_unique<TIEBitmap>() : nullptr;
  if (fNavigator) {
    // Detached before the old navigator repaints, which may fail.
    TDuvarEzView* old = fNavigator;
    fNavigator = nullptr;
    old->OnSelectionChanging = nullptr;
    old->fIsNavigator = false;
    RemoveFreeNotification(old);
    // The old navigator was showing this view's bitmap, so it is switched off it and handed the
    // spare bitmap that was set aside when it was attached.
    if (fIEBitmapValid && !fIEBitmap->IsVirtual()) old->SetExternalBitmap(nullptr, std::move(fNavigatorSpare));
  }
  fNavigator = nav;
  if (!nav) return;
  // Stored only now, because detaching the old navigator above still needs the previous spare.
  fNavigatorSpare = std::move(spare);
  nav->fIsNavigator = true;
  nav->fEnableAlphaChannel = fEnableAlphaChannel;
  nav->fAutoFit = true;
  nav->SetMouseInteract(TIEMouseInteractItems{miSelect});
  nav->fSelectionBase = iesbBitmap;
  nav->fSelectionOptions = TIESelectionOptions{iesoMoveable, iesoCanScroll};
  if (!Options.Contains(ienoDontAssignNavBitmap) && fIEBitmapValid && !fIEBitmap->IsVirtual())
    nav->SetExternalBitmap(fIEBitmap);
  // The handler reads fNavigator at call time and not the nav argument, so it does nothing once
  // the navigator is detached. The fMovingNavigatorFrame test stops a frame moved by this view
  // from scrolling it again.
  nav->OnSelectionChanging = [this](TObject*) {
    TDuvarEzView* n = fNavigator;
    if (!n || fMovingNavigatorFrame) return;
    if (fNavigatorOptions.Contains(ienoDontRefreshSrcIfNavNotFocused) && !n->Focused()) return;
    // Ratio of the two bitmap widths, used for both axes. With 1000 pixels here and 200 in the
    // navigator it is 5, so a frame at column 20 scrolls to column 100, which is position 200 at
    // 200 %.
    const double r = n->fIEBitmapValid && n->fIEBitmap->Width() > 0 && fIEBitmapValid
                         ? static_cast<double>(fIEBitmap->Width()) / n->fIEBitmap->Width()
                         : 1.0;
    SetViewXY(RoundI(n->fSelectionMask->X1() * r * fZoomX / 100.0), RoundI(n->fSelectionMask->Y1() * r * fZoomY / 100.0));
  };
  fNavigatorOptions = Options;
  nav->fNavigatorOptions = Options;
  // Paired with RemoveFreeNotification in the detaching branch above.
  FreeNotification(nav);
  MoveNavigatorFrame();
}

void TDuvarEzView::MoveNavigatorFrame() {
  TDuvarEzView* nav = fNavigator;
  // A second entry while the frame is being moved would recurse through PaintNow or the selection
  // handler, so the flag turns it away.
  if (!nav || fMovingNavigatorFrame || fLockPaint > 0) return;
  fMovingNavigatorFrame = true;
  // The destructor clears the flag on every way out, including the early return below and an
  // exception from painting; otherwise the navigator would stay cut off.
  struct TDone {
    TDuvarEzView* V;
    ~TDone() { V->fMovingNavigatorFrame = false; }
  } done{this};
  if (!fNavigatorOptions.Contains(ienoDontPaintSrcBitmap)) PaintNow();
  if (!fIEBitmapValid || !nav->fIEBitmapValid || fIEBitmap->Width() <= 0) return;
  // The inverse of the ratio in the selection handler. With 200 pixels in the navigator and 1000
  // here it is 0.2, so visible columns 100 to 350 become a frame from 20 to 70.
  const double r = static_cast<double>(nav->fIEBitmap->Width()) / fIEBitmap->Width();
  // The frame is drawn by the navigator's selection once selections exist; its rectangle is kept here.
  nav->fNavigatorFrame = TRect(RoundI(r * XScr2Bmp(fOffX)), RoundI(r * YScr2Bmp(fOffY)),
                               RoundI(r * XScr2Bmp(fOffX + fExtX)), RoundI(r * YScr2Bmp(fOffY + fExtY)));
  nav->Invalidate();
}
