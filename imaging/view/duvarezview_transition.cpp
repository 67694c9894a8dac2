// The editing view's transitions: the start picture kept by PrepareTransition, the frames of the
// transition engine shown in place of the back buffer while a timer steps them, and the pan-and-zoom forms.
#include <algorithm>
#include <chrono>

#include "imaging/extras/ietransition.h"
#include "imaging/layers/ieview_intf.h"

namespace {

// Milliseconds from the steady clock, so that setting the system time cannot make a running
// transition jump.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// R shrunk about its centre to the proportions Width : Height.
TRect FitToAspect(const TRect& R, int32_t Width, int32_t Height) {
  const int32_t w = R.Right - R.Left, h = R.Bottom - R.Top;
  // An empty rectangle or size has no proportions and would divide by zero, so R comes back
  // unchanged.
  if (w <= 0 || h <= 0 || Width <= 0 || Height <= 0) return R;
  const double ar = static_cast<double>(Width) / Height;
  int32_t nw = w, nh = h;
  // Only the side that is too long is cut. A 400 x 200 rectangle at 0, 0 fitted to 1 : 1 becomes
  // 200 x 200 and, centred, starts at x = 100.
  if (static_cast<double>(w) / h > ar)
    nw = std::max(1, Round(h * ar));
  else
    nh = std::max(1, Round(w / ar));
  const int32_t x = R.Left + (w - nw) / 2, y = R.Top + (h - nh) / 2;
  return TRect(x, y, x + nw, y + nh);
}

// A copy of B stretched to Width x Height (B itself when no size is asked).
std::unique_ptr<TBitmap> Scaled(TBitmap* B, int32_t Width, int32_t Height) {
  auto r = std::make_unique<TBitmap>();
  // Both sizes must be positive to stretch; with either missing, the new bitmap keeps B's size.
  if (Width > 0 && Height > 0) {
    r->SetPixelFormat(pf24bit);
    r->SetSize(Width, Height);
    r->Canvas().StretchDraw(TRect(0, 0, Width, Height), *B);
  } else {
    r->Assign(*B);
  }
  return r;
}

}  // namespace

// Creates the engine on first use and wires its events to the view's, with the view as sender.
// Code that only asks about a transition reads fTransition directly, so that asking does not
// create one.
TIETransitionEffects* TDuvarEzView::Transition() {
  if (!fTransition) {
    fTransition = std::make_unique<TIETransitionEffects>();
    // The view's events are read when a transition raises them, so setting them later works too.
    fTransition->OnTransitionStep = [this](TObject*, int32_t Percent) {
      if (OnTransitionStep) OnTransitionStep(this, Percent);
    };
    fTransition->OnTransitionPaint = [this](TObject*, TBitmap* Frame) {
      if (OnTransitionPaint) OnTransitionPaint(this, Frame);
    };
    fTransition->OnTransitionStop = [this](TObject*) {
      if (OnTransitionStop) OnTransitionStop(this);
    };
  }
  return fTransition.get();
}

bool TDuvarEzView::TransitionRunning() const { return fTransition && fTransition->TransitionRunning(); }

TIETransitionTiming TDuvarEzView::TransitionTiming() const { return fTransition ? fTransition->Timing : iettLinear; }

void TDuvarEzView::SetTransitionTiming(TIETransitionTiming Value) { Transition()->Timing = Value; }

// Keeps the view as it looks now as the start picture. Call it before changing what the view
// shows, then call RunTransition, which paints the end picture and uses this one up. Without a
// client area nothing happens, and a start picture kept earlier stays.
void TDuvarEzView::PrepareTransition() {
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (cw <= 0 || ch <= 0) return;
  Transition();
  TIEBitmap frame;
  frame.SetLocation(ieTBitmap);
  frame.Allocate(cw, ch, ie24RGB);
  PaintToEx(&frame, nullptr, true, true);
  fTransitionStart = std::make_unique<TBitmap>();
  frame.CopyToTBitmap(fTransitionStart.get());
}

void TDuvarEzView::RunTransition(int32_t Effect, int32_t Duration) {
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (cw <= 0 || ch <= 0) return;
  // Has to come before the engine is set up, because StopTransition resets the effect to iettNone
  // and drops the frame.
  if (TransitionRunning()) StopTransition(true);
  SetLayersCurrent(0);
  TIETransitionEffects* t = Transition();
  // An effect outside the list is brought to the nearest end: -3 becomes 0.
  t->Transition = static_cast<TIETransitionType>(std::clamp(Effect, 0, IETransitionTypeCount - 1));
  t->SetDuration(std::max(Duration, 1));
  t->BackgroundColor = ColorToRGB(fBackground);
  // The end picture is the view as it would paint itself at this moment, at client size like the
  // start picture painted by PrepareTransition.
  TIEBitmap end;
  end.SetLocation(ieTBitmap);
  end.Allocate(cw, ch, ie24RGB);
  PaintToEx(&end, nullptr, true, true);
  TBitmap endBitmap;
  end.CopyToTBitmap(&endBitmap);
  // Without a prepared start picture the transition starts from the background colour.
  if (!fTransitionStart) {
    fTransitionStart = std::make_unique<TBitmap>();
    TIEBitmap blank(cw, ch, ie24RGB);
    blank.Fill(static_cast<double>(ColorToRGB(fBackground)));
    blank.CopyToTBitmap(fTransitionStart.get());
  }
  if (fIEBitmapValid) t->SetFullImage(fIEBitmap);
  t->PrepareBitmap(fTransitionStart.get(), &endBitmap);
  // A start picture serves one run; the next run without PrepareTransition begins from the
  // background colour.
  fTransitionStart.reset();
  fTransitionFrame = std::make_unique<TIEBitmap>(cw, ch, ie24RGB);
  // The frame for progress 0 is ready before the transition counts as running, so the first
  // repaint has something to show.
  t->CreateBitmap(0.0, fTransitionFrame.get());
  t->SetTransitionRunning(true);
  // Taken after the pictures are prepared, so that slow preparation does not eat into the
  // duration.
  fTransitionStartTime = NowMs();
  // The timer is kept between runs: StopTransition only disables it.
  if (!fTransitionTimer) {
    fTransitionTimer = std::make_unique<TTimer>();
    fTransitionTimer->SetInterval(15);
    fTransitionTimer->OnTimer = [this](TObject*) { TransitionTick(); };
  }
  fTransitionTimer->SetEnabled(true);
  Invalidate();
}

void TDuvarEzView::RunTransition(int32_t Effect, int32_t Duration, TIEPanZoomType PanZoomEffect, int32_t iZoomLevel,
                                 int32_t Smoothing) {
  // Layer 0 must be current before fIEBitmap's size is read for the rectangles.
  SetLayersCurrent(0);
  TRect s, e;
  IEPanZoomRects(PanZoomEffect, iZoomLevel, fIEBitmap ? fIEBitmap->Width() : 0, fIEBitmap ? fIEBitmap->Height() : 0,
                 GetClientWidth(), GetClientHeight(), s, e);
  // The rectangles are fitted once more to the image's proportions, as bMaintainAspectRatio is
  // passed as true.
  RunTransition(Effect, Duration, s, e, true, Smoothing);
}

void TDuvarEzView::RunTransition(int32_t Effect, int32_t Duration, const TRect& StartRect, const TRect& EndRect,
                                 bool bMaintainAspectRatio, int32_t Smoothing) {
  TIETransitionEffects* t = Transition();
  const int32_t w = fIEBitmap ? fIEBitmap->Width() : 0, h = fIEBitmap ? fIEBitmap->Height() : 0;
  // The proportions are those of the image, not of the window. Without an image both sizes are 0
  // and FitToAspect returns the rectangle as given.
  t->StartRect = bMaintainAspectRatio ? FitToAspect(StartRect, w, h) : StartRect;
  t->EndRect = bMaintainAspectRatio ? FitToAspect(EndRect, w, h) : EndRect;
  t->Smoothing = Smoothing;
  RunTransition(Effect, Duration);
}

// Sets the engine up without starting a timer: the caller then draws single frames with
// CreateTransitionBitmap, in any order of progress.
void TDuvarEzView::PrepareTransitionBitmaps(TBitmap* OriginalBitmap, TBitmap* TargetBitmap, int32_t Effect,
                                            int32_t iWidth, int32_t iHeight) {
  if (!OriginalBitmap) return;
  SetLayersCurrent(0);
  TIETransitionEffects* t = Transition();
  t->Transition = static_cast<TIETransitionType>(std::clamp(Effect, 0, IETransitionTypeCount - 1));
  t->BackgroundColor = ColorToRGB(fBackground);
  // Pan and zoom moves within one picture, so a given target is ignored. When fIEBitmap is valid,
  // its content is overwritten with the original.
  if (Effect == iettPanZoom) {
    if (fIEBitmapValid) fIEBitmap->CopyFromTBitmap(OriginalBitmap);
    TargetBitmap = OriginalBitmap;
  }
  if (!TargetBitmap) return;
  if (fIEBitmapValid) t->SetFullImage(fIEBitmap);
  // With a size given, both pictures are stretched to it; without one, each keeps its own.
  auto a = Scaled(OriginalBitmap, iWidth, iHeight), b = Scaled(TargetBitmap, iWidth, iHeight);
  t->PrepareBitmap(a.get(), b.get());
}

void TDuvarEzView::CreateTransitionBitmap(double TransitionProgress, TBitmap* DestBitmap) {
  if (!DestBitmap) return;
  // Progress comes in percent and the engine takes a fraction: 25 becomes 0.25, and 150 is held at
  // 1.
  Transition()->CreateBitmap(std::clamp(TransitionProgress / 100.0, 0.0, 1.0), DestBitmap);
}

void TDuvarEzView::AbortTransition() {
  if (TransitionRunning()) StopTransition(true);
}

void TDuvarEzView::TransitionTick() {
  // A tick that finds no running transition or no frame just switches the timer off through
  // StopTransition.
  if (!TransitionRunning() || !fTransitionFrame) {
    StopTransition(false);
    return;
  }
  TIETransitionEffects* t = fTransition.get();
  // Progress follows the time passed, not the number of ticks, so late ticks skip ahead instead of
  // stretching the run: 500 ms into a duration of 2000 gives 0.25.
  const double progress =
      std::clamp(static_cast<double>(NowMs() - fTransitionStartTime) / std::max(t->Duration(), 1), 0.0, 1.0);
  t->CreateBitmap(progress, fTransitionFrame.get());
  if (t->OnTransitionPaint) {
    TBitmap frame;
    fTransitionFrame->CopyToTBitmap(&frame);
    t->OnTransitionPaint(this, &frame);
  }
  if (t->OnTransitionStep) t->OnTransitionStep(this, Round(progress * 100));
  Invalidate();
  // The last frame, at progress 1, has been made and its events raised before the transition
  // stops.
  if (progress >= 1) StopTransition(false);
}

// Ends a transition both ways: an abort is left to the engine, while a normal end clears the
// running flag and raises the stop event here.
void TDuvarEzView::StopTransition(bool Aborted) {
  if (fTransitionTimer) fTransitionTimer->SetEnabled(false);
  // The frame goes before the stop event and the repaint, so the view no longer shows it in place
  // of its own picture.
  fTransitionFrame.reset();
  if (fTransition) {
    fTransition->Transition = iettNone;
    if (Aborted) {
      fTransition->AbortTransition();
    } else if (fTransition->TransitionRunning()) {
      // Cleared before the event, so a handler sees the transition as over and can start the next
      // one.
      fTransition->SetTransitionRunning(false);
      if (fTransition->OnTransitionStop) fTransition->OnTransitionStop(this);
    }
  }
  Update();
}
