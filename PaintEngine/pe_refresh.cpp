// The screen side of a stroke: the throttled refresh of the painted area, the selection outline
// blinking while painting, the brush outline while painting and while idle, and the auto-scroll. All of
// it runs on the main thread (synchronised from the worker) except CalcRefreshRect, which the worker
// runs between dabs; the two never touch the refresh rectangles at the same time.
#include <algorithm>
#include <cmath>

#include "PaintEngine/pe_engine.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/graphics/Graphics.h"
#include "platform/ui/MouseTrack.h"

namespace {
TRect Union(const TRect& a, const TRect& b) {
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

// In pmNotXor mode drawing the same shape twice restores the pixels beneath it, so an outline
// drawn over one still on the canvas erases it.
void PrepareOutlinePen(TCanvas* C) {
  C->Brush().SetStyle(bsClear);
  C->Pen().SetMode(pmNotXor);
  C->Pen().SetColor(clRed);
  C->Pen().SetWidth(1);
}
}  // namespace

// The margin is the plain radius for umEachStroke. For umEachLine it is 20 to 80 per cent larger,
// with small brushes getting the bigger share: radius 100 gives e = 0.75 and a margin of 175,
// radius 400 gives e = 0.2 and 480.
void TDuvarEzPaintEngine::CalcRefreshRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TPEUpdateMode Mode) {
  tPeStatus& s = fpeStatus;
  const int32_t r = fDab.Brush.PaintRadius;
  const double e = Mode == umEachLine ? std::clamp(1 - r / 400.0, 0.2, 0.8) : 0.0;
  const int32_t m = Round((1 + e) * std::max(r, 1));
  const int32_t bw = fPeIEViewStatus.BitmapW, bh = fPeIEViewStatus.BitmapH;
  TRect cur{std::min(x1, x2) - m, std::min(y1, y2) - m, std::max(x1, x2) + m, std::max(y1, y2) + m};
  cur.Left = std::clamp(cur.Left, 0, std::max(bw - 1, 0));
  cur.Top = std::clamp(cur.Top, 0, std::max(bh - 1, 0));
  cur.Right = std::clamp(cur.Right, 0, std::max(bw - 1, 0));
  cur.Bottom = std::clamp(cur.Bottom, 0, std::max(bh - 1, 0));
  s.RefreshRect_Cur = cur;
  // RefreshRect_Sync gathers the segments since the last refresh that went through, while
  // RefreshRect_Cur holds just the latest one.
  s.RefreshRect_Sync = IsRectInitialized(s.RefreshRect_Sync) ? Union(s.RefreshRect_Sync, cur) : cur;
}

// Scales from bitmap to layer size, adds the layer's position and leaves the rest to the view.
// With a 200-wide bitmap on a 100-wide layer at 10, x = 50 becomes 25 + 10 = 35 before XBmp2Scr.
// The 64-bit product keeps large coordinates from overflowing.
int32_t TDuvarEzPaintEngine::ConvBmp2ScrX(int32_t x) {
  TDuvarEzView* v = Duvarez();
  if (!v) return x;
  const TPeDuvarEzStatus& st = fPeIEViewStatus;
  const int64_t lx = st.BitmapW > 0 ? int64_t(x) * st.LayerW / st.BitmapW : x;
  return v->XBmp2Scr(int32_t(lx) + st.LayerX, false);
}

int32_t TDuvarEzPaintEngine::ConvBmp2ScrY(int32_t y) {
  TDuvarEzView* v = Duvarez();
  if (!v) return y;
  const TPeDuvarEzStatus& st = fPeIEViewStatus;
  const int64_t ly = st.BitmapH > 0 ? int64_t(y) * st.LayerH / st.BitmapH : y;
  return v->YBmp2Scr(int32_t(ly) + st.LayerY, false);
}

void TDuvarEzPaintEngine::RefreshDuvarEz() {
  TDuvarEzView* v = Duvarez();
  if (!v) return;
  tPeStatus& s = fpeStatus;
  const tPeCoords& c = fpeCoords;
  const tPePaintParams& pp = *fpeParams_Paint;
  const double r = fDab.Brush.PaintRadius;
  const double rr = std::max(r, 1.0);
  // sm is the last movement in brush radii, capped at 1. p falls with it from 1 for a resting
  // brush to 1/9 after a radius or more, so fast strokes refresh sooner.
  const double sm = std::min(1.0, std::abs(c.memx - c.mem1x) / rr + std::abs(c.memy - c.mem1y) / rr);
  const double p = std::pow(1.0 / 9.0, sm);
  const double prec = pp.Precision() / 100.0;
  const double extra = fUpdateMode == umEachLine ? (7 * r / 400 + 1) * 4 * p + 15 * AlphaEdit()
                                                 : r * p / 400 + 15 * AlphaEdit();
  // Computed ahead of the early exits because both cursor methods scale their own throttle from
  // it. Radius 40, Precision 100, priority ordinal 0, umEachLine and AlphaEdit 0 give 5 + 8.8 +
  // 6.8 = 20.6 at rest and 14.6 in a fast stroke.
  s.Refresh_Limit = ((1 - prec * prec) * 5 + 5) + (r / 400 + 1) * 8 * (int(fUpdatePriority) + 1) + extra;
  ++s.CtrRefreshRequests;
  if (!IsRectInitialized(s.RefreshRect_Sync)) {
    ++s.CtrRefreshAll;
    v->UpdateRect(TRect{0, 0, v->ClientWidth(), v->ClientHeight()});
    return;
  }
  const uint32_t now = Now();
  // The unsigned difference stays right when the tick counter wraps. Leaving here loses no area,
  // as RefreshRect_Sync keeps growing until a refresh gets through.
  if (double(uint32_t(now - s.Refresh_TickCount)) < s.Refresh_Limit) return;
  ++s.CtrRefreshDone;
  const TRect& b = s.RefreshRect_Sync;
  const int32_t ri = int32_t(r);
  const int32_t bw = fPeIEViewStatus.BitmapW, bh = fPeIEViewStatus.BitmapH;
  TRect sr{ConvBmp2ScrX(b.Left), ConvBmp2ScrY(b.Top), ConvBmp2ScrX(b.Right), ConvBmp2ScrY(b.Bottom)};
  // An area within one radius of a bitmap edge is stretched to the matching client edge. For a
  // bitmap 1000 wide and radius 20 that begins at b.Right = 979.
  if (b.Left <= ri) sr.Left = 0;
  if (b.Top <= ri) sr.Top = 0;
  if (b.Right >= bw - 1 - ri) sr.Right = v->ClientWidth();
  if (b.Bottom >= bh - 1 - ri) sr.Bottom = v->ClientHeight();
  myUpdateRect(sr);
  // b refers to RefreshRect_Sync itself, so the screen rectangle must be finished before this
  // line. The latest segment stays in and is painted again with the next refresh.
  s.RefreshRect_Sync = s.RefreshRect_Cur;
  s.Refresh_TickCount = now;
  if (OnPainting) {
    int32_t x = c.memx, y = c.memy;
    OnPainting(this, x, y);
  }
}

// Reduces the mask to 0 or 1 at the corners of the last dab box and compares them diagonally. A
// vertical selection edge through the box gives 1 on the left and 0 on the right, so the diagonals
// differ and the outline stays hidden for just 20; four equal corners give 300.
int32_t TDuvarEzPaintEngine::SelectionHiddenInterval() const {
  const TIEMask* m = fPeIEViewStatus.SelMask;
  if (!m) return 300;
  auto at = [m](int32_t x, int32_t y) { return std::min<int32_t>(m->GetPixel(x, y), 1); };
  const tPeStatus& s = fpeStatus;
  const int32_t tl = at(s.xret1, s.yret1), br = at(s.xret2, s.yret2);
  const int32_t tr = at(s.xret2, s.yret1), bl = at(s.xret1, s.yret2);
  return tl == br && tr == bl ? 300 : 20;
}

void TDuvarEzPaintEngine::myUpdateRect(const TRect& R) {
  TDuvarEzView* v = Duvarez();
  if (!v) return;
  tPeStatus& s = fpeStatus;
  if (fPeIEViewStatus.HasSelection && fPeIEViewStatus.SelVisible) {
    const uint32_t now = Now();
    // The blink has no timer of its own: it advances when a refresh passes through here, and the
    // interval is that of the phase now ending.
    const int32_t interval = fSelShown ? 100 : SelectionHiddenInterval();
    if (double(uint32_t(now - s.Sel_TickCount)) > interval) {
      v->LockPaint();
      fSelShown = !fSelShown;
      SetViewSelectionVisible(fSelShown);
      v->NPUnLockPaint();
      s.Sel_TickCount = now;
    }
  }
  v->UpdateRect(R);
  if (fPeIEViewStatus.ZoomFilter != rfNone && fPeIEViewStatus.ZoomF != 1) {
    if (fPeIEViewStatus.BgIsNormal)
      v->PaintRect(R);
    else
      v->UpdateRect(TRect{0, 0, v->ClientWidth(), v->ClientHeight()});
  }
}

void TDuvarEzPaintEngine::SetViewSelectionVisible(bool Value) {
  fSelShown = Value;
  if (TDuvarEzView* v = Duvarez()) v->SetVisibleSelection(Value);
}

void TDuvarEzPaintEngine::CalcCursorRect() {
  TDuvarEzView* v = Duvarez();
  if (!v) return;
  tPeStatus& s = fpeStatus;
  tPeCoords& c = fpeCoords;
  const TPeDuvarEzStatus& st = fPeIEViewStatus;
  const double r = std::max<double>(fDab.Brush.PaintRadius, 0.6);
  const double zoom = v->ZoomX();
  TIELayer* l = v->CurrentLayer();
  const double lw = l ? l->Width() : st.BitmapW, lh = l ? l->Height() : st.BitmapH;
  const double bw = std::max(st.BitmapW, 1), bh = std::max(st.BitmapH, 1);
  // Zoom is a percentage here. Radius 20 at 200 per cent gives 40 screen pixels, or 20 if the
  // layer is half as wide as its bitmap.
  const int32_t rx = Round(lw * (zoom * r / 100) / bw);
  const int32_t ry = Round(lh * (r * zoom / 100) / bh);
  const TPoint m = IELastMousePos(v);
  c.mouse_x = m.X;
  c.mouse_y = m.Y;
  s.CursorRectOld = s.CursorRect;
  s.CursorRect = TRect{m.X - rx, m.Y - ry, m.X + rx, m.Y + ry};
  // The previous outline is included so that one update removes the old circle and shows the new
  // one.
  s.CursorRectInvalidate = IsRectInitialized(s.CursorRectOld) ? Union(s.CursorRect, s.CursorRectOld) : s.CursorRect;
  const tPeCloningParams& cp = *fpeParams_Cloning;
  if (fpeParams_Paint->Mode() == pemClone && cp.ShowBrush && cp.SrcDuvarEz() &&
      (cp.SrcType() == cst_DuvarEz || cp.SrcType() == cst_IEBitmap)) {
    TRect cr;
    // In the same view the source circle keeps the screen distance between source and target
    // points: with those at 100 and 300, a mouse at 320 puts it at 120. Another view can have its
    // own zoom and scroll, so there the offset is taken in bitmap pixels from the dab position and
    // that view converts it.
    if (cp.SrcDuvarEz() == v) {
      const int32_t cx = ConvBmp2ScrX(cp.SrcPoint().X) + m.X - ConvBmp2ScrX(cp.TgtPoint().X);
      const int32_t cy = ConvBmp2ScrY(cp.SrcPoint().Y) + m.Y - ConvBmp2ScrY(cp.TgtPoint().Y);
      cr = TRect{cx - rx, cy - ry, cx + rx, cy + ry};
    } else {
      TDuvarEzView* o = cp.SrcDuvarEz();
      const int32_t bx = cp.SrcPoint().X + c.CurX - cp.TgtPoint().X;
      const int32_t by = cp.SrcPoint().Y + c.CurY - cp.TgtPoint().Y;
      const int32_t ir = fDab.Brush.PaintRadius;
      cr = TRect{o->XBmp2Scr(bx - ir), o->YBmp2Scr(by - ir), o->XBmp2Scr(bx + ir), o->YBmp2Scr(by + ir)};
    }
    s.CursorRect_CloneOld = s.CursorRect_Clone;
    s.CursorRect_Clone = cr;
    s.CursorRect_CloneInvalidate =
        IsRectInitialized(s.CursorRect_CloneOld) ? Union(cr, s.CursorRect_CloneOld) : cr;
  }
}

void TDuvarEzPaintEngine::RefreshCursor() {
  TDuvarEzView* v = Duvarez();
  if (!v) return;
  tPeStatus& s = fpeStatus;
  const uint32_t now = Now();
  if (double(uint32_t(now - s.Cursor_TickCount)) < 0.3 * s.Refresh_Limit) return;
  s.Cursor_TickCount = now;
  CalcCursorRect();
  if (fpeParams_Paint->ShowBrushShape) v->UpdateRect(s.CursorRectInvalidate);
  const tPeCloningParams& cp = *fpeParams_Cloning;
  if (fpeParams_Paint->Mode() == pemClone && cp.ShowBrush && cp.SrcDuvarEz() &&
      (cp.SrcType() == cst_DuvarEz || cp.SrcType() == cst_IEBitmap)) {
    if (cp.SrcDuvarEz() == v) {
      v->UpdateRect(s.CursorRect_CloneInvalidate);
    } else {
      TDuvarEzView* o = cp.SrcDuvarEz();
      // The draw handlers sit on the engine's own view, so in another view the circle is drawn
      // straight onto the canvas, after the update has dealt with the previous one.
      o->UpdateRect(s.CursorRect_CloneInvalidate);
      if (TCanvas* cv = o->Canvas()) {
        PrepareOutlinePen(cv);
        cv->Ellipse(s.CursorRect_Clone);
        o->SurfaceChanged();
      }
    }
  }
}

void TDuvarEzPaintEngine::RefreshCursorNP() {
  TDuvarEzView* v = Duvarez();
  if (!v || Terminated()) return;
  tPeStatus& s = fpeStatus;
  const uint32_t now = Now();
  if (double(uint32_t(now - s.Cursor_TickCount)) < 0.1 * s.Refresh_Limit) return;
  s.Cursor_TickCount = now;
  if (OnGetRadiusValue) {
    uint32_t radius = fpeParams_Paint->Radius();
    OnGetRadiusValue(radius);
    // Read back after SetRadius, so the dab follows the value the parameters hold and not the
    // handler's raw answer.
    fpeParams_Paint->SetRadius(radius);
    fDab.Brush.PaintRadius = fDab.Brush.PaintRadiusFixed = int32_t(fpeParams_Paint->Radius());
  }
  CalcCursorRect();
  const TPoint m = IELastMousePos(v);
  const bool over = m.X >= 0 && m.Y >= 0 && m.X < v->ClientWidth() && m.Y < v->ClientHeight();
  if (over) {
    fpeNotRunningStatus.OverView = true;
    // Handle_DrawCanvas takes itself out after one draw, so the capture is repeated on each pass,
    // ahead of the update.
    CaptureDuvarEzDrawCanvas();
    if (fPeIEViewStatus.BgIsNormal || (fPeIEViewStatus.HasSelection && fPeIEViewStatus.SelAnimated))
      v->UpdateRect(s.CursorRectInvalidate);
    else
      v->Update();
  } else if (fpeNotRunningStatus.OverView) {
    // Runs once after the mouse has left; clearing OverView stops further repaints.
    v->Update();
    fpeNotRunningStatus.OverView = false;
  }
}

void TDuvarEzPaintEngine::CheckAutoScroll() {
  TDuvarEzView* v = Duvarez();
  if (!v || !fpeParams_Paint->EnableAutoScroll) return;
  const tPeCoords& c = fpeCoords;
  const double zf = fPeIEViewStatus.ZoomF;
  const int32_t rz = Round(fDab.Brush.PaintRadius * zf);
  const int32_t cw = v->ClientWidth(), ch = v->ClientHeight();
  const int32_t hbar = Round(fPeIEViewStatus.BitmapW * zf) > cw ? 1 : 0;
  const int32_t vbar = Round(fPeIEViewStatus.BitmapH * zf) > ch ? 1 : 0;
  // How far the brush circle passes the right or bottom edge, with 20 pixels kept for a scroll bar
  // where the zoomed bitmap exceeds the client. Mouse 790, screen radius 20 and width 800 scroll
  // by 10, or by 30 with a vertical bar. Left and top are looked at only if neither edge is
  // passed.
  int32_t dx = c.mouse_x + rz + 20 * vbar - cw, dy = c.mouse_y + rz + 20 * hbar - ch;
  if (dx > 0 || dy > 0) {
    v->SetViewXY(v->ViewX() + std::max(dx, 0), v->ViewY() + std::max(dy, 0));
  } else {
    dx = c.mouse_x - rz;
    dy = c.mouse_y - rz;
    if (dx < 0 || dy < 0) v->SetViewXY(v->ViewX() + std::min(dx, 0), v->ViewY() + std::min(dy, 0));
  }
  // The worker converts mouse positions through the published map, so it has to be renewed once
  // the view has moved.
  PublishCoordMap();
}

void TDuvarEzPaintEngine::CaptureDuvarEzDrawBackBuffer() {
  TDuvarEzView* v = Duvarez();
  // The flag stops a second capture, which would save the engine's own handler as the old one and
  // make it call itself without end. The lambda holds this, so the release must come before the
  // engine is destroyed.
  if (!v || fHoldsDrawBackBuffer) return;
  fOldDrawBackBuffer = v->OnDrawBackBuffer;
  v->OnDrawBackBuffer = [this](TObject* Sender) { Handle_DrawBackBuffer(Sender); };
  fHoldsDrawBackBuffer = true;
}

void TDuvarEzPaintEngine::ReleaseDuvarEzDrawBackBuffer() {
  TDuvarEzView* v = Duvarez();
  if (!v || !fHoldsDrawBackBuffer) return;
  v->OnDrawBackBuffer = fOldDrawBackBuffer;
  fOldDrawBackBuffer = nullptr;
  fHoldsDrawBackBuffer = false;
}

void TDuvarEzPaintEngine::CaptureDuvarEzDrawCanvas() {
  TDuvarEzView* v = Duvarez();
  if (!v || fHoldsDrawCanvas) return;
  fOldDrawCanvas = v->OnDrawCanvas;
  v->OnDrawCanvas = [this](TObject* Sender, TCanvas* ACanvas, const TRect& ARect) {
    Handle_DrawCanvas(Sender, ACanvas, ARect);
  };
  fHoldsDrawCanvas = true;
}

void TDuvarEzPaintEngine::ReleaseDuvarEzDrawCanvas() {
  TDuvarEzView* v = Duvarez();
  if (!v || !fHoldsDrawCanvas) return;
  v->OnDrawCanvas = fOldDrawCanvas;
  fOldDrawCanvas = nullptr;
  fHoldsDrawCanvas = false;
}

void TDuvarEzPaintEngine::Handle_DrawBackBuffer(TObject* Sender) {
  TDuvarEzView* v = Duvarez();
  if (!v) return;
  // After termination the hook removes itself, and the restored handler still gets this draw.
  if (Terminated()) {
    ReleaseDuvarEzDrawBackBuffer();
    if (v->OnDrawBackBuffer) v->OnDrawBackBuffer(Sender);
    return;
  }
  if (fOldDrawBackBuffer) fOldDrawBackBuffer(Sender);
  if (!fpeParams_Paint->ShowBrushShape) return;
  TIEBitmap* bb = v->BackBuffer();
  TCanvas* cv = bb ? bb->Canvas() : nullptr;
  if (!cv) return;
  PrepareOutlinePen(cv);
  if (IsRectInitialized(fpeStatus.CursorRect)) cv->Ellipse(fpeStatus.CursorRect);
  const tPeCloningParams& cp = *fpeParams_Cloning;
  if (fpeParams_Paint->Mode() == pemClone && cp.ShowBrush && cp.SrcDuvarEz() == v &&
      (cp.SrcType() == cst_DuvarEz || cp.SrcType() == cst_IEBitmap) && IsRectInitialized(fpeStatus.CursorRect_Clone))
    cv->Ellipse(fpeStatus.CursorRect_Clone);
}

void TDuvarEzPaintEngine::Handle_DrawCanvas(TObject* Sender, TCanvas* ACanvas, const TRect& ARect) {
  // Acts once per replacement: the saved handler goes back first.
  ReleaseDuvarEzDrawCanvas();
  TDuvarEzView* v = Duvarez();
  // This is now the saved handler, so the call doesn't lead back here.
  if (v && v->OnDrawCanvas) v->OnDrawCanvas(Sender, ACanvas, ARect);
  if (!fpeParams_Paint->ShowBrushShape || !ACanvas) return;
  PrepareOutlinePen(ACanvas);
  if (IsRectInitialized(fpeStatus.CursorRect)) ACanvas->Ellipse(fpeStatus.CursorRect);
}
