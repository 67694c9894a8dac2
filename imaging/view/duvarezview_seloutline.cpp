// The selection outline: dashed polygons walked pixel by pixel, grips, the selection grid and the mask's
// outline, drawn over the back buffer at every paint; the outline timer moves the dashes.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/graphics/Graphics.h"

namespace {
// True when the four edges alternate between vertical and horizontal. The drawing code relies on
// this to take points 0 and 2 as opposite corners.
bool IsRect4(const TIEAnimPoly* ap) {
  if (ap->PolyCount != 4) return false;
  const TPoint* p = ap->Poly.data();
  const bool firstVertical = p[0].X == p[1].X;
  for (int i = 0; i < 4; ++i) {
    const TPoint& a = p[i];
    const TPoint& b = p[(i + 1) % 4];
    // Edges 0 and 2 must run like the first one, edges 1 and 3 across it. For (0,0), (10,0),
    // (10,5), (0,5) the first edge is horizontal, so edges 1 and 3 are tested for equal X.
    const bool vertical = (i % 2 == 0) == firstVertical;
    if (vertical ? a.X != b.X : a.Y != b.Y) return false;
  }
  return true;
}

// Dashes of 4 pixels of each colour; the counter runs on along the edges of one polygon.
struct TDashPen {
  TCanvas* C;
  TColor C1, C2;
  // Position within the dash, carried over from one Line call to the next so that the pattern does
  // not restart at a corner.
  int32_t Count;
  void Plot(int32_t x, int32_t y) {
    TColor col;
    // Counts 0 to 3 give four pixels of C1; 4 to 6 and the final branch give four of C2, a period
    // of 8. A starting count above 7 takes the final branch as well, so it acts like 7.
    if (Count <= 3) {
      col = C1;
      ++Count;
    } else if (Count <= 6) {
      col = C2;
      ++Count;
    } else {
      col = C2;
      Count = 0;
    }
    C->SetPixels(x, y, col);
  }
  // Every pixel of the line from (x1, y1) up to but not including (x2, y2).
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Bresenham stepping in 64-bit, so that far-off coordinates at high zoom cannot overflow. From
    // (0,0) to (3,1) it plots (0,0), (1,0) and (2,1). Leaving out the end lets the next edge start
    // there without plotting the corner twice, and a line of no length plots nothing.
    int64_t dx = std::abs(int64_t(x2) - x1), dy = -std::abs(int64_t(y2) - y1);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int64_t err = dx + dy;
    int64_t x = x1, y = y1;
    while (!(x == x2 && y == y2)) {
      Plot(int32_t(x), int32_t(y));
      const int64_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  }
};
// The visible part of the selection mask: its client rectangle (sx0, sy0)-(sx1, sy1), exclusive ends, and
// the mask rectangle drawn there (mx, my, mw, mh). False when nothing of it is on screen.
struct TMaskOnScreen {
  int32_t sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0, mx = 0, my = 0, mw = 0, mh = 0;
  bool Compute(TDuvarEzView* V, TIEMask* M) {
    const int32_t w = M->Width(), h = M->Height();
    if (w <= 0 || h <= 0) return false;
    const int32_t lx0 = V->XBmp2Scr(0, true), ly0 = V->YBmp2Scr(0, true);
    const int32_t lx1 = V->XBmp2Scr(w, true), ly1 = V->YBmp2Scr(h, true);
    // Cuts the mask's place on screen to the client area, which bounds the drawing work to what
    // can be seen, whatever the zoom.
    sx0 = std::max(lx0, 0);
    sy0 = std::max(ly0, 0);
    sx1 = std::min(lx1, V->GetClientWidth());
    sy1 = std::min(ly1, V->GetClientHeight());
    if (sx1 <= sx0 || sy1 <= sy0) return false;
    // The clamps keep rounding in the conversion from pointing outside the mask.
    mx = std::clamp(V->XScr2Bmp(sx0, true), 0, w - 1);
    my = std::clamp(V->YScr2Bmp(sy0, true), 0, h - 1);
    // sx1 is exclusive, so the last visible pixel is sx1 - 1. If the first and last visible pixels
    // fall in mask columns 10 and 34, mw is 34 - 10 + 1 = 25.
    mw = std::clamp(V->XScr2Bmp(sx1 - 1, true), 0, w - 1) - mx + 1;
    mh = std::clamp(V->YScr2Bmp(sy1 - 1, true), 0, h - 1) - my + 1;
    return true;
  }
};
}  // namespace

void TDuvarEzView::PaintSelection(TIEBitmap* ABitmap) {
  // Draws the fill and the shading outside the selection into the given bitmap; the outline itself
  // is left to DrawAnimPolys.
  if (!ABitmap || !fVisibleSelection || !fSel || !fHPolySel->Enabled || fSelectionMask->IsEmpty()) return;
  const bool filled = fSelectionOptions.Contains(iesoFilled), outer = fSelectionOptions.Contains(iesoMarkOuter);
  if (!filled && !outer) return;
  // Both effects need a TBitmap, one for its canvas and one as the target, so bitmaps stored
  // elsewhere are skipped.
  if (ABitmap->Location() != ieTBitmap || !ABitmap->VclBitmap() || !GetCurrentLayer()) return;
  TMaskOnScreen m;
  if (!m.Compute(this, fSelectionMask.get())) return;
  TBitmap* dest = ABitmap->VclBitmap();
  if (filled)
    fSelectionMask->InvertCanvas(&dest->Canvas(), m.sx0, m.sy0, m.sx1 - m.sx0, m.sy1 - m.sy0, m.mx, m.my, m.mw, m.mh);
  if (outer)
    fSelectionMask->DrawOuter(dest, m.sx0, m.sy0, m.sx1 - m.sx0, m.sy1 - m.sy0, m.mx, m.my, m.mw, m.mh,
                              fSelectionMarkOuterAlpha, fSelectionMarkOuterColor);
}

void TDuvarEzView::AniPolyFunc(TObject* Sender, bool CheckLock) {
  (void)CheckLock;
  // Dashes move on timer ticks alone. Other callers come through here to repaint and to bring the
  // timer's state up to date.
  const bool fromTimer = Sender != nullptr && Sender == fAnimPolyTimer;
  bool anyAnimated = false, anyOutline = false;
  // While the user is dragging, the dashes stand still.
  const bool gesture = fRectSelecting || fPolySelecting || fCircSelecting || fRectResizing != ieNone ||
                       fSelectMoving >= 0;
  for (auto& ap : fAnimPoly) {
    if (!ap->Enabled) continue;
    // The selection counts even with no polygon points, because its outline can be drawn from the
    // mask alone, as after an exclusive wand selection.
    if (ap->PolyCount > 0 || (ap.get() == fHPolySel && fSel)) anyOutline = true;
    if (!ap->Animated) continue;
    // The selection outline only animates while there is one.
    if (ap.get() == fHPolySel && !fSel) continue;
    anyAnimated = true;
    if (fromTimer && !gesture) {
      // Runs 0 to 9 and round again; DrawAnimPolys uses it as the pen's starting count.
      // fAniCounter does the same job for the outline drawn from the mask.
      ap->AniFt = ap->AniFt >= 9 ? 0 : ap->AniFt + 1;
      ++fAniCounter;
    }
  }
  // Outlines are drawn by the paint: a tick repaints only when there is one to draw (a repaint with
  // none would only redo the preview and the layers for nothing).
  if (HasParentWindow() && fVisibleSelection && anyOutline) Invalidate();
  if (fAnimPolyTimer || Owner() || HasParentWindow()) {
    TTimer* t = AnimPolyTimer();
    // The timer also has to run while fStable or fStable2 is above zero, even if no polygon is
    // animated.
    t->SetEnabled(anyAnimated || fStable > 0 || fStable2 > 0);
  }
}

void TDuvarEzView::DrawSelectionGrid(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // One division or none means no inner lines in that direction, so there is nothing to draw when
  // both are at most 1.
  if (SelectionGridWidth <= 1 && SelectionGridHeight <= 1) return;
  OrdCor(x1, y1, x2, y2);
  TCanvas* c = Canvas();
  c->Pen().SetColor(IEGlobalSettings().SelectionGridColor);
  c->Pen().SetStyle(psSolid);
  c->Pen().SetMode(pmCopy);
  c->Pen().SetWidth(1);
  for (int32_t i = 1; i < SelectionGridHeight; ++i) {
    // Inner lines only; the border belongs to the outline. Multiplying before dividing spreads the
    // remainder: from 0 to 100 in 3 rows the lines fall at 33 and 66.
    const int32_t y = y1 + Trunc(double(i) * (int64_t(y2) - y1) / SelectionGridHeight);
    c->MoveTo(x1, y);
    c->LineTo(x2, y);
  }
  for (int32_t i = 1; i < SelectionGridWidth; ++i) {
    const int32_t x = x1 + Trunc(double(i) * (int64_t(x2) - x1) / SelectionGridWidth);
    c->MoveTo(x, y1);
    c->LineTo(x, y2);
  }
}

// Draws every enabled outline polygon on the canvas; called at the end of each paint.
void TDuvarEzView::DrawAnimPolys() {
  if (!HasParentWindow()) return;
  TCanvas* c = Canvas();
  // The rubber band from the last vertex to the pointer while a polygon is drawn.
  if (fPolySelecting && !fLassoSelecting && GetPolySelCount() > 0 && !fHPolySel->IsBreak(GetPolySelCount() - 1)) {
    const TPoint last = GetPolySelArray()[GetPolySelCount() - 1];
    c->Pen().SetStyle(psSolid);
    // pmNot inverts what lies beneath, which keeps the line visible on most colours. The mode is
    // set back to copy afterwards because later drawing shares this pen.
    c->Pen().SetMode(pmNot);
    c->Pen().SetWidth(1);
    c->MoveTo(XBmp2Scr(last.X, true), YBmp2Scr(last.Y, true));
    c->LineTo(fMMoveX, fMMoveY);
    c->Pen().SetMode(pmCopy);
  }
  if (!fVisibleSelection) return;
  const TRect clip = c->ClipRect();
  if (clip.Right <= clip.Left || clip.Bottom <= clip.Top) return;
  if (fMouseMoveScrolling) return;
  for (size_t k = 0; k < fAnimPoly.size(); ++k) {
    TIEAnimPoly* ap = fAnimPoly[k].get();
    if (!ap->Enabled) continue;
    const bool isSel = ap == fHPolySel;
    if (isSel && !fSel) continue;
    const bool rect = IsRect4(ap);
    // Grips need a rectangle with upright sides, and they are hidden while it is being drawn or
    // moved.
    if (ap->Sizeable && rect && !fRectSelecting && fSelectMoving < 0) {
      const TPoint* p = ap->Poly.data();
      // Converted to client coordinates first, so the grips keep their size at any zoom.
      int32_t sx1 = XBmp2Scr(p[0].X, true), sy1 = YBmp2Scr(p[0].Y, true);
      int32_t sx2 = XBmp2Scr(p[2].X, true), sy2 = YBmp2Scr(p[2].Y, true);
      OrdCor(sx1, sy1, sx2, sy2);
      std::vector<TPoint> grips = {TPoint(sx1, sy1), TPoint(sx2, sy1), TPoint(sx2, sy2), TPoint(sx1, sy2)};
      if (fExtendedGrips) {
        grips.emplace_back((sx1 + sx2) / 2, sy1);
        grips.emplace_back((sx1 + sx2) / 2, sy2);
        grips.emplace_back(sx1, (sy1 + sy2) / 2);
        grips.emplace_back(sx2, (sy1 + sy2) / 2);
      }
      c->Pen().SetColor(fGripColor1);
      c->Pen().SetStyle(psSolid);
      c->Pen().SetMode(pmCopy);
      c->Pen().SetWidth(1);
      c->Brush().SetColor(fGripColor2);
      c->Brush().SetStyle(fGripBrushStyle);
      for (const TPoint& g : grips) {
        // The right and bottom ends are exclusive, hence the + 1: a fGripSize of 3 gives a grip of
        // 7 pixels centred on the corner.
        const TRect r(g.X - fGripSize, g.Y - fGripSize, g.X + fGripSize + 1, g.Y + fGripSize + 1);
        if (fGripShape == iegsBox)
          c->Rectangle(r);
        else
          c->Ellipse(r);
      }
      DrawSelectionGrid(sx1, sy1, sx2, sy2);
    }
    const bool gesture = fRectResizing != ieNone || fRectSelecting || fCircSelecting || fPolySelecting || fRectMoving;
    // At rest the selection is outlined from the mask, which also covers shapes without a polygon.
    // During a gesture the mask is not yet up to date, so the code falls through to the dashed
    // polygon.
    if (isSel && !fSelectionMask->IsEmpty() && !gesture) {
      // While fStable2 is above zero the costly mask outline is put off; the timer keeps running
      // meanwhile.
      if (fDelayDisplaySelection && fStable2 > 0) continue;
      TMaskOnScreen m;
      if (!GetCurrentLayer() || !fIEBitmap || !m.Compute(this, fSelectionMask.get())) continue;
      const auto t0 = std::chrono::steady_clock::now();
      fSelectionMask->DrawOutline(c, m.sx0, m.sy0, m.sx1 - m.sx0, m.sy1 - m.sy0, m.mx, m.my, m.mw, m.mh, fAniCounter,
                                  fSelColor2, fSelColor1);
      fLastOutlineMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
      // A negative fDelayTimer is the percentage of time that outline drawing may take. With -20
      // and an outline of 60 ms the interval becomes 60 * 100 / 20 = 300 ms; it does not go below
      // 210.
      if (fDelayTimer < 0)
        AnimPolyTimer()->SetInterval(
            static_cast<uint32_t>(std::max<int64_t>(210, Round(double(fLastOutlineMs) * 100.0 / -fDelayTimer))));
      continue;
    }
    if (ap->PolyCount == 0) continue;
    TDashPen pen{c, ap->Color1, ap->Color2, ap->AniFt};
    auto scr = [&](const TPoint& p) { return TPoint(XBmp2Scr(p.X, true), YBmp2Scr(p.Y, true)); };
    if (rect) {
      const TPoint a = scr(ap->Poly[0]), b = scr(ap->Poly[2]);
      // Polygon corners are pixel borders, so the far side is drawn one pixel in: corners at 10
      // and 20 on screen give lines at 10 and 19.
      int32_t x1 = a.X, y1 = a.Y, x2 = b.X - 1, y2 = b.Y - 1;
      OrdCor(x1, y1, x2, y2);
      // The four sides go round in one direction, each starting where the last one stopped, so the
      // dashes run on around the corners.
      pen.Line(x1, y1, x2, y1);
      pen.Line(x2, y1, x2, y2);
      pen.Line(x2, y2, x1, y2);
      pen.Line(x1, y2, x1, y1);
      // Stored with exclusive ends again, hence the + 1.
      if (isSel) fSelectionRectOnScreen = TRect(x1, y1, x2 + 1, y2 + 1);
      if (fRectSelecting || fSelectMoving >= 0 || fRectResizing != ieNone) DrawSelectionGrid(x1, y1, x2, y2);
      for (int32_t i = 0; i < 4; ++i)
        if (OnDrawPolygon) {
          const TPoint s = scr(ap->Poly[size_t(i)]);
          OnDrawPolygon(this, int32_t(k), i, c, s.X, s.Y);
        }
    } else {
      // Index of the first vertex of the part being walked, or -1 between parts; it is needed to
      // close the part later.
      int32_t first = -1;
      TPoint prev;
      for (int32_t i = 0; i < ap->PolyCount; ++i) {
        if (ap->IsBreak(i)) {
          // A break closes the part before it with an edge back to its first vertex. Two breaks in
          // a row draw nothing.
          if (first >= 0) {
            const TPoint f = scr(ap->Poly[size_t(first)]);
            pen.Line(prev.X, prev.Y, f.X, f.Y);
          }
          first = -1;
          continue;
        }
        const TPoint s = scr(ap->Poly[size_t(i)]);
        if (first < 0)
          first = i;
        else
          pen.Line(prev.X, prev.Y, s.X, s.Y);
        prev = s;
        if (OnDrawPolygon) OnDrawPolygon(this, int32_t(k), i, c, s.X, s.Y);
      }
      // The last part has no break after it and is closed here, unless the user is still drawing
      // it; then it stays open, and its end pixel is plotted because Line leaves it out.
      if (first >= 0 && !(isSel && fPolySelecting)) {
        const TPoint f = scr(ap->Poly[size_t(first)]);
        pen.Line(prev.X, prev.Y, f.X, f.Y);
        pen.Plot(f.X, f.Y);
      } else if (first >= 0) {
        pen.Plot(prev.X, prev.Y);
      }
    }
    // RX1 to RY2 must span a real area. The cross marks its middle with arms of 11 pixels to
    // either side; the + 12 is there because the end is excluded.
    if (ap->ShowCenter && ap->PolyCount > 1 && ap->RX2 > ap->RX1 && ap->RY2 > ap->RY1) {
      const int32_t cx = XBmp2Scr((ap->RX1 + ap->RX2) / 2, true), cy = YBmp2Scr((ap->RY1 + ap->RY2) / 2, true);
      pen.Line(cx - 11, cy, cx + 12, cy);
      pen.Line(cx, cy - 11, cx, cy + 12);
    }
  }
}
