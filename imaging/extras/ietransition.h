#pragma once
// Transition frames between two pictures of the same size: a cross-fade, wipes and slides from the four
// sides, a box growing from or shrinking to the centre, and pan and zoom over a full-size picture. Every
// effect number draws one of these families (table below); the engine draws a frame for a progress 0..1
// and holds what a running transition needs (duration, events, abort), which the view's timer drives.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/util/ietypes.h"
#include "platform/core/Colors.h"
#include "platform/core/Types.h"

class TBitmap;
class TIEBitmap;
class TObject;

// Effect number 0 .. 250; the numbers between the two named ones are effects of the table below.
enum TIETransitionType : uint8_t { iettNone = 0, iettPanZoom = 250 };
inline constexpr int IETransitionTypeCount = 251;

enum TIETransitionTiming : uint8_t { iettLinear, iettExponential, iettLogarithmic };

// What a frame looks like.
enum TIETransitionFamily : uint8_t {
  ietfNone,  // the end picture
  ietfCrossFade,
  ietfWipeLeft,   // the end picture uncovered from the left edge
  ietfWipeRight,
  ietfWipeTop,
  ietfWipeBottom,
  ietfSlideLeft,  // the end picture slides in from the left edge
  ietfSlideRight,
  ietfSlideTop,
  ietfSlideBottom,
  ietfBoxOut,  // the end picture in a box growing from the centre
  ietfBoxIn,   // the start picture in a box shrinking to the centre
  ietfPanZoom
};

// The family of every effect number: 0 none, 250 pan and zoom, the others cycle through the eleven
// drawn families in order.
inline constexpr std::array<TIETransitionFamily, IETransitionTypeCount> IETransitionFamilies = [] {
  std::array<TIETransitionFamily, IETransitionTypeCount> t{};
  for (int i = 1; i < IETransitionTypeCount - 1; ++i)
    t[size_t(i)] = static_cast<TIETransitionFamily>(ietfCrossFade + (i - 1) % (ietfBoxIn - ietfCrossFade + 1));
  t[0] = ietfNone;
  t[iettPanZoom] = ietfPanZoom;
  return t;
}();

// Kinds of pan and zoom: a pan between two corners or edges at a fixed zoom, or a zoom in or out about
// the centre.
enum TIEPanZoomType : uint8_t {
  iepzPanTopLeftToBottomRight,
  iepzPanTopRightToBottomLeft,
  iepzPanBottomLeftToTopRight,
  iepzPanBottomRightToTopLeft,
  iepzPanLeftToRight,
  iepzPanRightToLeft,
  iepzPanTopToBottom,
  iepzPanBottomToTop,
  iepzZoomIn,
  iepzZoomOut
};

// Start and end rectangles (right and bottom exclusive) over an ImageWidth x ImageHeight picture shown in
// a ClientWidth x ClientHeight frame: rectangles of the frame's proportions; ZoomLevel (percent, 0..99)
// is how much smaller than the largest such rectangle the zoomed one is. Empty rectangles for empty sizes.
void IEPanZoomRects(TIEPanZoomType Kind, int32_t ZoomLevel, int32_t ImageWidth, int32_t ImageHeight,
                    int32_t ClientWidth, int32_t ClientHeight, TRect& StartRect, TRect& EndRect);

class TIETransitionEffects {
 public:
  TIETransitionEffects();
  ~TIETransitionEffects();
  TIETransitionEffects(const TIETransitionEffects&) = delete;
  TIETransitionEffects& operator=(const TIETransitionEffects&) = delete;

  TIETransitionType Transition = iettNone;
  TIETransitionTiming Timing = iettLinear;
  TColor BackgroundColor = clBlack;
  // Kept for the running transition (the view's timer); frames do not depend on it.
  int32_t Smoothing = 96;
  // Pan and zoom: the part of the full-size picture shown at the start and at the end.
  TRect StartRect;
  TRect EndRect;
  // Milliseconds a running transition lasts (at least 1).
  int32_t Duration() const { return fDuration; }
  void SetDuration(int32_t v) { fDuration = v < 1 ? 1 : v; }

  // Events of a running transition: each step with its progress in percent, each painted frame, the end.
  std::function<void(TObject* Sender, int32_t Percent)> OnTransitionStep;
  std::function<void(TObject* Sender, TBitmap* Frame)> OnTransitionPaint;
  std::function<void(TObject* Sender)> OnTransitionStop;
  bool TransitionRunning() const { return fRunning; }
  void SetTransitionRunning(bool v) { fRunning = v; }
  // Ends a running transition (raising OnTransitionStop); nothing when none runs.
  void AbortTransition();

  // The full-size picture pan and zoom shows (copied).
  void SetFullImage(TIEBitmap* Bitmap);
  // Takes copies of the two pictures as 24-bit frames of the start picture's size; the end picture is
  // fitted to it when its size differs.
  void PrepareBitmap(TBitmap* StartBitmap, TBitmap* EndBitmap);
  bool Prepared() const { return fStart != nullptr; }
  int32_t Width() const;
  int32_t Height() const;
  // The timing curve applied to a progress 0..1 (clamped).
  double Timed(double Progress) const;
  // Draws the frame for Progress (0: start picture, 1: end picture) into Dest as a 24-bit bitmap; nothing
  // when not prepared.
  void CreateBitmap(double Progress, TBitmap* Dest);
  // The same frame into an ie24RGB buffer.
  void CreateBitmap(double Progress, TIEBitmap* Dest);

 private:
  std::unique_ptr<TIEBitmap> fStart, fEnd, fFull;
  int32_t fDuration = 1000;
  bool fRunning = false;
};
