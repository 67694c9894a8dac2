// Transition frames of the processing component: the start and end pictures are fitted to the frame and
// handed to the transition engine, which draws the frames.
#include <algorithm>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/extras/ietransition.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/effects/ieresizebmp.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

// Fits two pictures to a common frame size and hands them to a transition engine that the
// component keeps, which later draws the frame for a given progress. Pictures are changed in
// place: 1-bit ones become 24-bit, each is scaled into a background-coloured frame, and that frame
// replaces the picture in the same TBitmap. Pan and zoom works from the start picture alone, with
// an unscaled copy kept beside the fitted one. A Prepare call has to come before
// CreateTransitionBitmap, which throws until the engine reports that it is prepared.
void ConvertBmpTo24Bit(TBitmap* bitmap) {
  if (!bitmap || bitmap->PixelFormat() != pf1bit) return;
  TIEBitmap src, dst;
  src.CopyFromTBitmap(bitmap);
  if (src.PixelFormat() != ie1g) return;
  TProgressRec pr;
  _Conv1to24Ex(&src, &dst, pr);
  dst.CopyToTBitmap(bitmap);
}

void DoResizeBmp(TBitmap* bitmap, int32_t NewWidth, int32_t NewHeight, TResampleFilter ResamplingFilter) {
  // A missing or empty bitmap, or a side below 1, leaves the picture as it was. Otherwise the
  // result is built in a second bitmap and copied back at the end.
  if (!bitmap || NewWidth < 1 || NewHeight < 1 || bitmap->Empty()) return;
  TIEBitmap src, dst;
  src.CopyFromTBitmap(bitmap);
  src.SetPixelFormat(ie24RGB);
  IEAllocateOrRaise(&dst, NewWidth, NewHeight, ie24RGB);
  _IEResampleIEBitmap(&src, &dst, ResamplingFilter);
  dst.CopyToTBitmap(bitmap);
}

void ResizeBitmap(TBitmap* bitmap, int32_t iWidth, int32_t iHeight, bool bStretchSmall, TColor BackgroundColor,
                  TResampleFilter ResamplingFilter) {
  if (!bitmap) return;
  const bool oneBit = bitmap->PixelFormat() == pf1bit;
  // A picture already at frame size, or a frame side below 1, gets the format change only. A 1-bit
  // picture of the right size still takes the full path below, so the 1-bit branch in here is
  // reached just for a frame side below 1.
  if ((bitmap->Width() == iWidth && bitmap->Height() == iHeight && !oneBit) || iWidth < 1 || iHeight < 1) {
    if (oneBit) ConvertBmpTo24Bit(bitmap);
    bitmap->SetPixelFormat(pf24bit);
    return;
  }
  if (oneBit) ConvertBmpTo24Bit(bitmap);
  bitmap->SetPixelFormat(pf24bit);
  // The frame starts as plain background, so whatever the fitted picture does not cover keeps that
  // colour.
  TIEBitmap frame(iWidth, iHeight, ie24RGB);
  const TRGB bg = TColor2TRGB(BackgroundColor);
  frame.Fill(TRGBA{bg.b, bg.g, bg.r, 255});
  if (!bitmap->Empty()) {
    const TRect r = GetImageRectWithinArea(bitmap->Width(), bitmap->Height(), iWidth, iHeight, 0, 0, bStretchSmall,
                                           true, true, true);
    const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
    if (w > 0 && h > 0) {
      // Resampling is skipped when the fitted rectangle already has the picture's size.
      if (w != bitmap->Width() || h != bitmap->Height()) DoResizeBmp(bitmap, w, h, ResamplingFilter);
      TIEBitmap pic;
      pic.CopyFromTBitmap(bitmap);
      pic.SetPixelFormat(ie24RGB);
      pic.CopyRectTo(&frame, 0, 0, r.Left, r.Top, w, h);
    }
  }
  // The bitmap takes the frame's size here. An empty picture also arrives at this point and
  // becomes a frame of pure background.
  frame.CopyToTBitmap(bitmap);
}

void TDuvarEzProc::PrepareTransitionBitmaps(TBitmap* StartBitmap, TBitmap* EndBitmap, TIETransitionType Effect,
                                            int32_t iWidth, int32_t iHeight, TColor BackgroundColor,
                                            TResampleFilter ResamplingFilter) {
  // The two empty rectangles stand for the whole picture; small pictures are not stretched,
  // Smoothing is 96 and the timing linear.
  PrepareTransitionBitmapsEx(StartBitmap, EndBitmap, Effect, TRect(), TRect(), true, iWidth, iHeight, false,
                             BackgroundColor, ResamplingFilter, 96, iettLinear);
}

void TDuvarEzProc::PrepareTransitionBitmapsEx(TBitmap* StartBitmap, TBitmap* EndBitmap, TIETransitionType Effect,
                                              const TRect& StartRect, const TRect& EndRect,
                                              bool RectMaintainAspectRatio, int32_t iWidth, int32_t iHeight,
                                              bool bStretchSmall, TColor BackgroundColor,
                                              TResampleFilter ResamplingFilter, int32_t Smoothing,
                                              TIETransitionTiming Timing) {
  if (!StartBitmap || !EndBitmap) return;
  // The engine is created on first use and reused afterwards; its settings are overwritten on each
  // call.
  if (!fTransition) fTransition = IEMakeOwned<TIETransitionEffects>();
  if (BackgroundColor == TColor(-1)) BackgroundColor = Background();
  TIETransitionEffects& t = *fTransition;
  t.Transition = Effect;
  t.Timing = Timing;
  t.BackgroundColor = BackgroundColor;
  t.Smoothing = Smoothing;
  const bool panZoom = Effect == iettPanZoom;
  // One negative side is enough to derive both. Start 300 x 200 and end 200 x 400 give a 300 x 400
  // frame; pan and zoom takes the start size, 300 x 200. Zero is not negative: it passes through,
  // and ResizeBitmap then changes the format only.
  if (iWidth < 0 || iHeight < 0) {
    iWidth = StartBitmap->Width();
    iHeight = StartBitmap->Height();
    if (!panZoom) {
      iWidth = std::max(iWidth, EndBitmap->Width());
      iHeight = std::max(iHeight, EndBitmap->Height());
    }
  }
  t.StartRect = StartRect;
  t.EndRect = EndRect;
  if (panZoom) {
    // The copy has to be taken before ResizeBitmap overwrites StartBitmap, as the rectangles refer
    // to the unscaled picture. It lives in a member so that the pointer given to SetFullImage
    // outlasts this call.
    fTransitionFullBitmap = std::make_unique<TIEBitmap>();
    fTransitionFullBitmap->CopyFromTBitmap(StartBitmap);
    if (RectMaintainAspectRatio && iWidth > 0 && iHeight > 0) {
      const int32_t fw = fTransitionFullBitmap->Width(), fh = fTransitionFullBitmap->Height();
      auto fit = [&](const TRect& r) {
        if (r.Right <= r.Left || r.Bottom <= r.Top) return r;  // empty: the whole picture
        return IEAdjustRectToAspectRatio(r, fw, fh, iWidth, iHeight, _fmFitWithinRect);
      };
      t.StartRect = fit(StartRect);
      t.EndRect = fit(EndRect);
    }
  }
  ResizeBitmap(StartBitmap, iWidth, iHeight, bStretchSmall, BackgroundColor, ResamplingFilter);
  // With pan and zoom EndBitmap is neither read nor changed, yet it must not be null, or the check
  // at the top returns early.
  if (!panZoom) ResizeBitmap(EndBitmap, iWidth, iHeight, bStretchSmall, BackgroundColor, ResamplingFilter);
  if (panZoom) {
    t.SetFullImage(fTransitionFullBitmap.get());
    t.PrepareBitmap(StartBitmap, StartBitmap);
  } else {
    t.PrepareBitmap(StartBitmap, EndBitmap);
  }
}

void TDuvarEzProc::CreateTransitionBitmap(float TransitionProgress, TBitmap* DestBitmap) {
  // The null test also covers an engine never created because the first Prepare call was given a
  // null picture.
  if (!fTransition || !fTransition->Prepared()) throw EIEException("Transition has not been prepared!");
  fTransition->CreateBitmap(TransitionProgress, DestBitmap);
}
