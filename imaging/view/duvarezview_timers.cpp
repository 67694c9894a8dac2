// The editing view's painting frame, view-change notification, display-stable delays, the outline timer,
// smooth scroll and zoom, frame play, post frames and the transition hand-over.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "imaging/view/ieviewutil.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "imaging/view/iepostframes.h"
#include "platform/graphics/Graphics.h"

namespace {
using ieview::RoundI;
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Painting frame

void TDuvarEzView::PaintNow() {
  // A call made while painting is blocked is dropped, not remembered: whoever lifts the block has
  // to ask for the repaint.
  if (fBlockPaint > 0) return;
  Repaint();
}

// ---------------------------------------------------------------------------------------------------
// View change

void TDuvarEzView::ViewChange(int32_t Change) {
  // The text field moves first, so an OnViewChange handler finds it already at its new place.
  UpdateTextEditor();
  if (OnViewChange) OnViewChange(this, Change);
  MoveNavigatorFrame();
}

void TDuvarEzView::ViewChanging(int32_t Change, double newValue) {
  if (OnViewChanging) OnViewChanging(this, Change, newValue);
}

// False starts two countdowns, counted in ticks of the outline timer: fStable for the delayed zoom
// filter and fStable2 for the animated selection. AnimPolyTick runs them down; true ends both at
// once.
void TDuvarEzView::SetDisplayStable(bool Stable) {
  if (!Stable) {
    // The filter's delay is armed only when a filter is set and at least one axis is zoomed away
    // from 100; otherwise fStable keeps the value it had.
    if (fDelayZoomFilter && fZoomFilter != rfNone && (fZoomX != 100 || fZoomY != 100)) fStable = fDelayZoomTicks;
    fStable2 = fDelayAniSelTicks;
    if (fStable > 0 || fStable2 > 0) StartAnimPolyTimer();
    return;
  }
  fStable2 = 0;
  // The repaint is needed only if the filter was still waiting, so repeated calls with true cost
  // nothing.
  if (fStable > 0) {
    fStable = 0;
    Update();
  }
}

// ---------------------------------------------------------------------------------------------------
// Outline timer

TTimer* TDuvarEzView::AnimPolyTimer() {
  // Made on first use and left disabled; StartAnimPolyTimer switches it on. Without a positive
  // fDelayTimer it ticks every 210 ms, so a countdown of 3 lasts about 630 ms.
  if (!fAnimPolyTimer) {
    fAnimPolyTimer = new TTimer(nullptr);
    fAnimPolyTimer->SetEnabled(false);
    fAnimPolyTimer->SetInterval(fDelayTimer > 0 ? static_cast<uint32_t>(fDelayTimer) : 210);
    fAnimPolyTimer->OnTimer = [this](TObject*) { AnimPolyTick(); };
  }
  return fAnimPolyTimer;
}

void TDuvarEzView::StartAnimPolyTimer() { AnimPolyTimer()->SetEnabled(true); }

void TDuvarEzView::SetDelayTimer(int32_t Value) {
  fDelayTimer = Value;
  // Zero or less is stored but does not touch an existing timer, which keeps its interval; only a
  // timer made later falls back to 210.
  if (Value > 0) AnimPolyTimer()->SetInterval(static_cast<uint32_t>(Value));
}

void TDuvarEzView::AnimPolyTick() {
  if (fStable > 0) {
    --fStable;
    // Just the tick that brings the count to 0 asks for the repaint, so the view is redrawn once
    // per delay.
    if (fStable == 0) Update();
  }
  if (fStable2 > 0) --fStable2;
  // The animated outlines keep the timer too; without one it stops when both delays ended.
  AniPolyFunc(fAnimPolyTimer, true);
}

// ---------------------------------------------------------------------------------------------------
// Smooth scroll and zoom

void TDuvarEzView::SetViewXYSmooth(int32_t x, int32_t y) {
  // Zero means no smoothing, and leaving here also keeps it from becoming the divisor in
  // SmoothScrollStep.
  if (fSmoothScrollValue == 0) {
    SetViewXY(x, y);
    return;
  }
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
  fSmoothScrollDestX = std::clamp(x, 0, std::max(mx, 0));
  fSmoothScrollDestY = std::clamp(y, 0, std::max(my, 0));
  // A scroll already under way just gets the new destination and goes on from where it is; a new
  // one takes its first step at once instead of after 30 ms.
  if (!fSmoothScrollTimer) {
    fSmoothScrollTimer = std::make_unique<TTimer>(nullptr);
    fSmoothScrollTimer->SetInterval(30);
    fSmoothScrollTimer->OnTimer = [this](TObject*) { SmoothScrollStep(); };
    fSmoothScrollTimer->SetEnabled(true);
    SmoothScrollStep();
  }
}

void TDuvarEzView::SmoothScrollStep() {
  const int32_t ox = fViewX, oy = fViewY;
  // Each step covers 1/fSmoothScrollValue of the distance left, so the scroll slows down as it
  // nears the end: from 0 to 100 with a value of 4 it goes to 25, then 44.
  const int32_t nx = RoundI(fViewX - (fViewX - static_cast<double>(fSmoothScrollDestX)) / fSmoothScrollValue);
  const int32_t ny = RoundI(fViewY - (fViewY - static_cast<double>(fSmoothScrollDestY)) / fSmoothScrollValue);
  SetViewXY(nx, ny);
  // Rounding leaves the last steps short of the destination: a step that no longer moves lands on it.
  if (fViewX == ox && fViewY == oy) {
    SetViewXY(fSmoothScrollDestX, fSmoothScrollDestY);
    StopSmoothScroll();
    return;
  }
  // Pressing the left button ends the scroll where it stands, short of the destination.
  if (IEIsLeftMouseButtonPressed()) StopSmoothScroll();
}

void TDuvarEzView::StopSmoothScroll() {
  // The timer goes before the event, so a handler that starts another smooth scroll gets a new
  // timer. The event is raised after an interrupted scroll too.
  fSmoothScrollTimer.reset();
  if (OnFinishSmoothTask) OnFinishSmoothTask(this, iestScroll);
}

void TDuvarEzView::SetZoomSmooth(double z) {
  if (fSmoothZoomValue == 0) {
    SetZoom(z);
    return;
  }
  // Written as !(z > 0) so that NaN is refused as well; a refused zoom leaves a running one
  // heading for its old destination.
  if (!(z > 0) || !std::isfinite(z)) return;
  fSmoothZoomDest = z;
  if (!fSmoothZoomTimer) {
    fSmoothZoomTimer = std::make_unique<TTimer>(nullptr);
    fSmoothZoomTimer->SetInterval(30);
    fSmoothZoomTimer->OnTimer = [this](TObject*) { SmoothZoomStep(); };
    fSmoothZoomTimer->SetEnabled(true);
    SmoothZoomStep();
  }
}

void TDuvarEzView::SmoothZoomStep() {
  const double a = (fZoomX - fSmoothZoomDest) / fSmoothZoomValue;
  SetZoom(fZoomX - a);
  // The step is the distance divided by fSmoothZoomValue, so this holds once the zoom was within 1
  // of the destination before the step. With a value of 4, going from 199 to 200 gives a step of
  // 0.25, and the zoom lands exactly.
  if (std::fabs(a) <= 1.0 / fSmoothZoomValue) {
    SetZoom(fSmoothZoomDest);
    StopSmoothZoom();
    return;
  }
  if (IEIsLeftMouseButtonPressed()) StopSmoothZoom();
}

void TDuvarEzView::StopSmoothZoom() {
  fSmoothZoomTimer.reset();
  if (OnFinishSmoothTask) OnFinishSmoothTask(this, iestZoom);
}

// ---------------------------------------------------------------------------------------------------
// Frame play

void TDuvarEzView::SetPlaying(bool Value) {
  fPlaying = Value;
  if (Value)
    StartPlayTimer();
  else
    fPlayTimer.reset();
}

void TDuvarEzView::StartPlayTimer() {
  // Dropped before the checks, so each early return leaves play without a timer, although fPlaying
  // may stay true.
  fPlayTimer.reset();
  if (!fPlaying || !fDuvarEzIO || fDuvarEzIO->Params().ImageCount < 2) return;
  if (!HasParentWindow()) return;
  fPlayTimer = std::make_unique<TTimer>(nullptr);
  fPlayTimer->SetInterval(100);
  fPlayTimer->OnTimer = [this](TObject*) { PlayTick(); };
}

void TDuvarEzView::PlayTick() {
  // Seeking frames needs a multi-frame source kept open by the I/O component, which this build lacks:
  // play stops at the end of a run without loop.
  TIOParams& p = GetDuvarEzIO()->Params();
  // ImageIndex counts from 0: with 10 frames the run ends at index 9.
  if (p.ImageIndex >= p.ImageCount - 1 && !fPlayLoop) SetPlaying(false);
}

// ---------------------------------------------------------------------------------------------------
// Post frames

void TDuvarEzView::BeginPostFrames(TDuvarEzView* Target, int32_t Delay, int32_t Interval) {
  if (!Target) return;
  // The old link to this target goes before the values are checked, so a call with an unusable
  // delay or interval still ends the mirroring.
  EndPostFrames(Target);
  // The ring length divides by the interval: no mirroring without a positive interval.
  if (Interval <= 0 || Delay < 0) return;
  auto t = std::make_unique<TIEPostFramesTarget>();
  t->FSource = this;
  t->FTarget = Target;
  t->FDelay = Delay;
  t->FInterval = Interval;
  // A delay of 1000 with an interval of 100 gives 12 buffers and a ring of 11.
  const size_t n = static_cast<size_t>(Delay / Interval) + 2;
  t->FRing = n - 1;
  for (size_t i = 0; i < n; ++i) t->FBuffers.push_back(std::make_unique<TIEBitmap>());
  // The timer's handler needs a pointer that outlives the move into fPostFrames; the object itself
  // stays where it is when the list grows.
  TIEPostFramesTarget* raw = t.get();
  t->FTimer = std::make_unique<TTimer>(nullptr);
  t->FTimer->SetInterval(static_cast<uint32_t>(Interval));
  t->FTimer->OnTimer = [raw](TObject*) { raw->Tick(); };
  fPostFrames.push_back(std::move(t));
}

void TDuvarEzView::EndPostFrames(TDuvarEzView* Target) {
  for (auto it = fPostFrames.begin(); it != fPostFrames.end(); ++it)
    if ((*it)->FTarget == Target) {
      fPostFrames.erase(it);
      // The erase makes the iterator invalid, so the loop must end here. One removal is enough, as
      // BeginPostFrames clears a target before adding it.
      return;
    }
}
