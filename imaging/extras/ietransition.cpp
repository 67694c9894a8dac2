/*
 * Builds transition frames by mixing a start and an end picture, both held as 24-bit copies of
 * equal size. PrepareBitmap has to run first, because the drawing code returns without output
 * while fStart is empty. For each frame the progress is shaped by Timed, the effect number is
 * looked up in the family table, and the rows are then composed from the two stored pictures. Pan
 * and zoom leaves that path early: it interpolates a rectangle and hands it to PanZoomFrame, using
 * the full-size picture if one was set. The running flag has no influence on what is drawn.
 */
#include "imaging/extras/ietransition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

namespace {

std::unique_ptr<TIEBitmap> CopyAs24(TBitmap* Source) {
  auto b = std::make_unique<TIEBitmap>();
  b->CopyFromTBitmap(Source);
  b->SetPixelFormat(ie24RGB);
  return b;
}

// The cast holds only for ie24RGB bitmaps, so both stored pictures are converted to that format
// before their rows are read here.
inline const TRGB* RGBRow(TIEBitmap* b, int32_t y) { return static_cast<const TRGB*>(b->GetScanLine(y)); }

// Pixels x0 .. x0 + n - 1 of a row.
inline void CopyRun(TRGB* d, const TRGB* s, int32_t n) {
  // At the ends of a transition one of the two runs has length 0, which copies nothing.
  if (n > 0) std::memcpy(d, s, size_t(n) * sizeof(TRGB));
}

// The part R of Full (corners inclusive at the right and bottom edge: R as a width and height), outside
// the picture in Background, resampled to w x h.
void PanZoomFrame(TIEBitmap* Full, TRect R, TColor Background, int32_t w, int32_t h, TIEBitmap* Dest) {
  // An empty or reversed rectangle shows the whole picture, which also keeps the size of part
  // positive.
  if (R.Right <= R.Left || R.Bottom <= R.Top) R = TRect(0, 0, Full->Width(), Full->Height());
  TIEBitmap part(R.Right - R.Left, R.Bottom - R.Top, ie24RGB);
  const TRGB bg = TColor2TRGB(Background);
  part.Fill(TRGBA{bg.b, bg.g, bg.r, 255});
  // Only the overlap with the picture is copied, shifted to its place in part. With R.Left = -10,
  // sx is 0 and the copy starts at column 10, leaving ten columns of background.
  const int32_t sx = std::max(0, R.Left), sy = std::max(0, R.Top);
  const int32_t ex = std::min(Full->Width(), R.Right), ey = std::min(Full->Height(), R.Bottom);
  if (ex > sx && ey > sy) Full->CopyRectTo(&part, sx, sy, sx - R.Left, sy - R.Top, ex - sx, ey - sy);
  // A part that already has the frame's size is taken over pixel for pixel, without resampling.
  if (part.Width() == w && part.Height() == h) {
    Dest->Assign(&part);
    return;
  }
  Dest->Allocate(w, h, ie24RGB);
  _IEResampleIEBitmap(&part, Dest, rfFastLinear);
}

}  // namespace

void IEPanZoomRects(TIEPanZoomType Kind, int32_t ZoomLevel, int32_t ImageWidth, int32_t ImageHeight,
                    int32_t ClientWidth, int32_t ClientHeight, TRect& StartRect, TRect& EndRect) {
  StartRect = EndRect = TRect();
  if (ImageWidth < 1 || ImageHeight < 1 || ClientWidth < 1 || ClientHeight < 1) return;
  // The largest rectangle of the frame's proportions within the picture, and the zoomed one.
  const double ratio = double(ClientWidth) / ClientHeight;
  // Starts from the full width and falls back to the full height when that is too tall. A 400 x
  // 300 picture in a 100 x 100 frame gives fh = 400, which exceeds 300, so both sides become 300.
  double fw = ImageWidth, fh = fw / ratio;
  if (fh > ImageHeight) fh = ImageHeight, fw = fh * ratio;
  // The clamp to 99 keeps the factor at 0.01 or more. Level 25 gives 0.75, turning the 300 x 300
  // rectangle into 225 x 225.
  const double z = 1 - std::clamp(ZoomLevel, 0, 99) / 100.0;
  const int32_t bw = std::max(1, Round(fw)), bh = std::max(1, Round(fh));
  const int32_t zw = std::max(1, Round(fw * z)), zh = std::max(1, Round(fh * z));
  auto at = [](int32_t x, int32_t y, int32_t w, int32_t h) { return TRect(x, y, x + w, y + h); };
  // rx and by are the furthest left and top positions at which the zoomed rectangle still lies
  // inside the picture; cx and cy centre it.
  const int32_t rx = ImageWidth - zw, by = ImageHeight - zh, cx = (ImageWidth - zw) / 2, cy = (ImageHeight - zh) / 2;
  switch (Kind) {
    case iepzPanTopLeftToBottomRight: StartRect = at(0, 0, zw, zh), EndRect = at(rx, by, zw, zh); break;
    case iepzPanTopRightToBottomLeft: StartRect = at(rx, 0, zw, zh), EndRect = at(0, by, zw, zh); break;
    case iepzPanBottomLeftToTopRight: StartRect = at(0, by, zw, zh), EndRect = at(rx, 0, zw, zh); break;
    case iepzPanBottomRightToTopLeft: StartRect = at(rx, by, zw, zh), EndRect = at(0, 0, zw, zh); break;
    case iepzPanLeftToRight: StartRect = at(0, cy, zw, zh), EndRect = at(rx, cy, zw, zh); break;
    case iepzPanRightToLeft: StartRect = at(rx, cy, zw, zh), EndRect = at(0, cy, zw, zh); break;
    case iepzPanTopToBottom: StartRect = at(cx, 0, zw, zh), EndRect = at(cx, by, zw, zh); break;
    case iepzPanBottomToTop: StartRect = at(cx, by, zw, zh), EndRect = at(cx, 0, zw, zh); break;
    case iepzZoomIn:
    case iepzZoomOut: {
      // Both rectangles are centred on the picture, so interpolating their edges zooms about the
      // centre, apart from rounding.
      const TRect whole = at((ImageWidth - bw) / 2, (ImageHeight - bh) / 2, bw, bh), close = at(cx, cy, zw, zh);
      StartRect = Kind == iepzZoomIn ? whole : close;
      EndRect = Kind == iepzZoomIn ? close : whole;
      break;
    }
  }
}

TIETransitionEffects::TIETransitionEffects() = default;
TIETransitionEffects::~TIETransitionEffects() = default;

// The flag is cleared before the event is raised, so a handler that calls back into
// AbortTransition returns at once instead of recursing.
void TIETransitionEffects::AbortTransition() {
  if (!fRunning) return;
  fRunning = false;
  if (OnTransitionStop) OnTransitionStop(nullptr);
}

// Passing null drops the stored picture, and pan and zoom then works on the start picture.
void TIETransitionEffects::SetFullImage(TIEBitmap* Bitmap) {
  if (!Bitmap) {
    fFull.reset();
    return;
  }
  fFull = std::make_unique<TIEBitmap>();
  fFull->Assign(Bitmap);
  fFull->SetPixelFormat(ie24RGB);
}

// The members are replaced only after both copies are ready. A null argument leaves the previous
// pair in place.
void TIETransitionEffects::PrepareBitmap(TBitmap* StartBitmap, TBitmap* EndBitmap) {
  if (!StartBitmap || !EndBitmap) return;
  auto s = CopyAs24(StartBitmap);
  auto e = CopyAs24(EndBitmap);
  if (e->Width() != s->Width() || e->Height() != s->Height()) {
    // CreateBitmap walks the rows of both pictures with the start picture's width and height, so
    // the end picture must have exactly that size.
    TIEBitmap fitted(s->Width(), s->Height(), ie24RGB);
    if (s->Width() > 0 && s->Height() > 0 && e->Width() > 0 && e->Height() > 0)
      _IEResampleIEBitmap(e.get(), &fitted, rfFastLinear);
    e->Assign(&fitted);
  }
  fStart = std::move(s);
  fEnd = std::move(e);
}

int32_t TIETransitionEffects::Width() const { return fStart ? fStart->Width() : 0; }
int32_t TIETransitionEffects::Height() const { return fStart ? fStart->Height() : 0; }

// NaN is caught first because clamp would let it through. Both curves keep the ends fixed: 0 stays
// 0, and 1 gives 1023 / 1023 or log10(10). Halfway, the exponential curve gives 31 / 1023, about
// 0.03, and the logarithmic one log10(5.5), about 0.74.
double TIETransitionEffects::Timed(double Progress) const {
  const double p = std::isnan(Progress) ? 0.0 : std::clamp(Progress, 0.0, 1.0);
  switch (Timing) {
    case iettExponential: return (std::pow(2.0, 10 * p) - 1) / 1023;
    case iettLogarithmic: return std::log10(1 + 9 * p);
    default: return p;
  }
}

void TIETransitionEffects::CreateBitmap(double Progress, TBitmap* Dest) {
  if (!Dest || !fStart) return;
  TIEBitmap frame;
  CreateBitmap(Progress, &frame);
  frame.CopyToTBitmap(Dest);
}

void TIETransitionEffects::CreateBitmap(double Progress, TIEBitmap* Dest) {
  if (!Dest || !fStart) return;
  const int32_t w = Width(), h = Height();
  const double t = Timed(Progress);
  // Numbers beyond the table use entry 0, which shows the end picture at any progress.
  const TIETransitionFamily family = IETransitionFamilies[Transition < IETransitionTypeCount ? Transition : 0];
  if (family == ietfPanZoom) {
    TIEBitmap* full = fFull ? fFull.get() : fStart.get();
    // Each edge is interpolated separately, so position and size change together.
    const TRect r(Round(StartRect.Left + (EndRect.Left - StartRect.Left) * t),
                  Round(StartRect.Top + (EndRect.Top - StartRect.Top) * t),
                  Round(StartRect.Right + (EndRect.Right - StartRect.Right) * t),
                  Round(StartRect.Bottom + (EndRect.Bottom - StartRect.Bottom) * t));
    PanZoomFrame(full, r, BackgroundColor, w, h, Dest);
    return;
  }
  if (!Dest->Allocate(w, h, ie24RGB)) return;
  const int32_t kx = Round(t * w), ky = Round(t * h);
  // The box of the box families, centred: end picture inside it (out) or start picture inside it (in).
  const int32_t bw = family == ietfBoxIn ? w - kx : kx, bh = family == ietfBoxIn ? h - ky : ky;
  const int32_t bx = (w - bw) / 2, by = (h - bh) / 2;
  // The weight runs from 0 to 256, not 255, so the shift by 8 returns the start or end pixel
  // unchanged at the two extremes.
  const int32_t a = Round(t * 256);
  for (int32_t y = 0; y < h; ++y) {
    TRGB* d = static_cast<TRGB*>(Dest->GetScanLine(y));
    const TRGB* s = RGBRow(fStart.get(), y);
    const TRGB* e = RGBRow(fEnd.get(), y);
    switch (family) {
      case ietfCrossFade:
        for (int32_t x = 0; x < w; ++x) {
          d[x].r = uint8_t((s[x].r * (256 - a) + e[x].r * a + 128) >> 8);
          d[x].g = uint8_t((s[x].g * (256 - a) + e[x].g * a + 128) >> 8);
          d[x].b = uint8_t((s[x].b * (256 - a) + e[x].b * a + 128) >> 8);
        }
        break;
      case ietfWipeLeft:
        // In a wipe both runs are read from the columns they are written to, so neither picture
        // moves.
        CopyRun(d, e, kx);
        CopyRun(d + kx, s + kx, w - kx);
        break;
      case ietfWipeRight:
        CopyRun(d, s, w - kx);
        CopyRun(d + w - kx, e + w - kx, kx);
        break;
      case ietfWipeTop: CopyRun(d, y < ky ? e : s, w); break;
      case ietfWipeBottom: CopyRun(d, y >= h - ky ? e : s, w); break;
      case ietfSlideLeft:
        // In a slide the end picture moves while the start picture stays put. With w = 100 and kx
        // = 25, its columns 75 to 99 land on 0 to 24.
        CopyRun(d, e + (w - kx), kx);
        CopyRun(d + kx, s + kx, w - kx);
        break;
      case ietfSlideRight:
        CopyRun(d, s, w - kx);
        CopyRun(d + w - kx, e, kx);
        break;
      // Row 0 shows row h - ky of the end picture, so its bottom row leads the movement down.
      case ietfSlideTop: CopyRun(d, y < ky ? RGBRow(fEnd.get(), y + h - ky) : s, w); break;
      case ietfSlideBottom: CopyRun(d, y >= h - ky ? RGBRow(fEnd.get(), y - (h - ky)) : s, w); break;
      case ietfBoxOut:
      case ietfBoxIn: {
        const TRGB* inside = family == ietfBoxOut ? e : s;
        const TRGB* outside = family == ietfBoxOut ? s : e;
        // Rows above and below the box come wholly from the outer picture; the others are joined
        // from three runs.
        if (y < by || y >= by + bh) {
          CopyRun(d, outside, w);
        } else {
          CopyRun(d, outside, bx);
          CopyRun(d + bx, inside + bx, bw);
          CopyRun(d + bx + bw, outside + bx + bw, w - bx - bw);
        }
        break;
      }
      default: CopyRun(d, e, w); break;
    }
  }
}
