// The crop tool and the create-layer tool, and the view's dispatch to its interaction objects.
//
// The crop tool keeps its rectangle unrotated (ScreenPolygon) plus a rotation about the rectangle's centre;
// what the user sees and grabs is the rotated polygon. A drag works in the unrotated frame: the pointer is
// turned back about the centre at the press, the rectangle is changed there, and then moved so that the
// corner or side that did not move stays where it was on the screen.
#include "imaging/view/ieviewutil.h"
#include "imaging/view/ieinteractions.h"

#include <algorithm>
#include <cmath>

#include "imaging/io/duvarezio.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iemsg.h"
#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/Desktop.h"

namespace {
using ieview::kPi;

// Uses only the diagonal corners 0 and 2. After a perspective drag the quad may be irregular, and
// the midpoint of this diagonal still serves as the pivot wherever the tool turns it.
TIE2DPoint Centre(const TIE2DQuad& q) { return {(q[0].X + q[2].X) / 2, (q[0].Y + q[2].Y) / 2}; }

// Turns p about c by Degrees, counter-clockwise on the screen.
TIE2DPoint Turn(const TIE2DPoint& p, const TIE2DPoint& c, double Degrees) {
  // Screen y grows downwards, so the signs differ from the textbook rotation. A point 10 to the
  // right of c, turned by 90 degrees, lands 10 above it.
  const double a = Degrees * kPi / 180, s = std::sin(a), co = std::cos(a);
  const double dx = p.X - c.X, dy = p.Y - c.Y;
  return {c.X + dx * co + dy * s, c.Y - dx * s + dy * co};
}

// Grip states run clockwise from the top-left corner, with corners and sides alternating. That is
// why CornerOf and GetGrip can convert between states and corner numbers by arithmetic.
bool IsCorner(TIECropToolInteractionState s) {
  return s == iectisTOP_LEFT_SIZE || s == iectisTOP_RIGHT_SIZE || s == iectisBOTTOM_RIGHT_SIZE ||
         s == iectisBOTTOM_LEFT_SIZE;
}
// The corner a corner grip drags.
int CornerOf(TIECropToolInteractionState s) { return (s - iectisTOP_LEFT_SIZE) / 2; }

// The sizing cursor closest to a direction (degrees, counter-clockwise, 0 = right).
TCursor SizingCursor(double Degrees) {
  // A sizing cursor looks the same after half a turn, so only the angle modulo 180 matters. fmod
  // keeps the sign, hence the correction: -30 becomes 150.
  double a = std::fmod(Degrees, 180.0);
  if (a < 0) a += 180;
  if (a < 22.5 || a >= 157.5) return 1789;  // left-right
  if (a < 67.5) return 1788;                 // lower-left to upper-right
  if (a < 112.5) return 1787;                // up-down
  return 1786;                               // upper-left to lower-right
}

// Rectangle edges of an unrotated quad.
struct TEdges {
  double L, T, R, B;
};
// Corners are numbered top-left, top-right, bottom-right, bottom-left. Two opposite ones describe
// an unrotated rectangle completely. During a drag L may exceed R, or T exceed B, and QuadOf keeps
// that flip.
TEdges EdgesOf(const TIE2DQuad& q) { return {q[0].X, q[0].Y, q[2].X, q[2].Y}; }
TIE2DQuad QuadOf(const TEdges& e) {
  return {TIE2DPoint{e.L, e.T}, TIE2DPoint{e.R, e.T}, TIE2DPoint{e.R, e.B}, TIE2DPoint{e.L, e.B}};
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Crop tool: coordinates

TIE2DPoint TIECropToolInteraction::ScreenToBitmap(const TIE2DPoint& p) {
  TIELayer* l = fParent->GetCurrentLayer();
  const double zx = fParent->ZoomX() / 100, zy = fParent->ZoomY() / 100;
  // With no current layer or no usable zoom there is nothing to convert by, so the point comes
  // back unchanged. BitmapToScreen does the same.
  if (!l || zx <= 0 || zy <= 0) return p;
  // A layer can be shown at a size other than that of its bitmap. These factors lead from layer
  // size to bitmap pixels.
  const double sx = l->Width() > 0 ? double(l->OriginalWidth()) / l->Width() : 1;
  const double sy = l->Height() > 0 ? double(l->OriginalHeight()) / l->Height() : 1;
  // Removes the layer position and view offset, adds the scroll position and divides by the zoom.
  // With zoom 200, offset 10, scroll 40 and an unscaled layer at 0, screen x 110 gives 50 + 20 =
  // 70.
  return {((p.X - l->PosX() * zx - fParent->OffsetX()) / zx + fParent->ViewX() / zx) * sx,
          ((p.Y - l->PosY() * zy - fParent->OffsetY()) / zy + fParent->ViewY() / zy) * sy};
}

TIE2DPoint TIECropToolInteraction::BitmapToScreen(const TIE2DPoint& p) {
  TIELayer* l = fParent->GetCurrentLayer();
  const double zx = fParent->ZoomX() / 100, zy = fParent->ZoomY() / 100;
  if (!l || zx <= 0 || zy <= 0 || l->OriginalWidth() <= 0 || l->OriginalHeight() <= 0) return p;
  // The inverse of ScreenToBitmap; a change to one needs the matching change in the other. In the
  // same example, bitmap x 70 gives 2 * (70 - 20) + 10 = 110.
  return {zx * (double(l->Width()) * p.X / l->OriginalWidth() - fParent->ViewX() / zx) + fParent->OffsetX() +
              zx * l->PosX(),
          zy * (double(l->Height()) * p.Y / l->OriginalHeight() - fParent->ViewY() / zy) + fParent->OffsetY() +
              zy * l->PosY()};
}

// Called after each change made in screen coordinates. The bitmap polygon is the lasting record of
// the selection, from which Draw rebuilds the screen polygon when the view has scrolled or zoomed.
// Both are kept unrotated.
void TIECropToolInteraction::UpdateBitmapPolygon() {
  for (int i = 0; i < 4; ++i) BitmapPolygon[size_t(i)] = ScreenToBitmap(ScreenPolygon[size_t(i)]);
}

void TIECropToolInteraction::UpdateScreenPolygon() {
  for (int i = 0; i < 4; ++i) ScreenPolygon[size_t(i)] = BitmapToScreen(BitmapPolygon[size_t(i)]);
}

TIE2DQuad TIECropToolInteraction::RotatedScreen(const TIE2DQuad& Poly, double Rotation) const {
  const TIE2DPoint c = Centre(Poly);
  TIE2DQuad r;
  for (int i = 0; i < 4; ++i) r[size_t(i)] = Turn(Poly[size_t(i)], c, Rotation);
  return r;
}

TIE2DQuad TIECropToolInteraction::GetRotatedBitmapPolygon() {
  // The turn is done on the screen and the result converted afterwards. Turning the bitmap polygon
  // instead would give another shape whenever the two axes are scaled differently.
  RotatedPolygon = RotatedScreen(ScreenPolygon, fRotation);
  TIE2DQuad r;
  for (int i = 0; i < 4; ++i) r[size_t(i)] = ScreenToBitmap(RotatedPolygon[size_t(i)]);
  return r;
}

// ---------------------------------------------------------------------------------------------------
// Crop tool: state

void TIECropToolInteraction::SetSelected(bool Value) {
  // Only false has an effect. A selection is made by dragging or through SetBitmapPolygon.
  if (!Value) Cancel();
}

void TIECropToolInteraction::SetRotation(double Value) {
  // A NaN or infinite angle would spread into every rotated corner, so it is ignored.
  if (!std::isfinite(Value)) return;
  fRotation = Value;
  Refresh();
}

void TIECropToolInteraction::SetMode(TIECropToolInteractionMode Value) {
  if (Value == fMode) return;
  // Has to be worked out before fMode is overwritten. Only this direction needs work, because a
  // rectangle is already a valid perspective shape.
  const bool toRectangle = fMode == iectmPERSPECTIVE && Value == iectmRECTANGLE;
  fMode = Value;
  if (toRectangle && fState != iectisUNSELECTED) {
    const TIE2DQuad& b = BitmapPolygon;
    // Reduces four free corners to one upright rectangle. Each edge takes the larger coordinate of
    // its two corners: left corners at 10 and 14 give 14, right corners at 90 and 80 give 90.
    SetBitmapPolygon(TRect(Round(std::max(b[0].X, b[3].X)), Round(std::max(b[0].Y, b[1].Y)),
                           Round(std::max(b[1].X, b[2].X)), Round(std::max(b[2].Y, b[3].Y))));
  }
}

void TIECropToolInteraction::SetBitmapPolygon(const TRect& Rect) {
  // The given rectangle is in bitmap pixels, so here the screen polygon follows the bitmap one.
  // The rotation is left as it is.
  BitmapPolygon = QuadOf(TEdges{double(Rect.Left), double(Rect.Top), double(Rect.Right), double(Rect.Bottom)});
  fState = iectisSELECTED;
  UpdateScreenPolygon();
  Refresh();
}

void TIECropToolInteraction::Refresh() {
  // The view's paint draws the tool (Paint); drawing it again here would invert it back.
  fParent->Invalidate();
  fParent->Repaint();
}

void TIECropToolInteraction::Cancel() {
  // The state is cleared before the repaint so that Paint skips the tool and it disappears. The
  // polygons keep their old values, which the next press overwrites.
  fState = iectisUNSELECTED;
  fRotation = 0;
  Refresh();
  RestoreCursor();
}

void TIECropToolInteraction::Crop() {
  if (fState == iectisUNSELECTED) return;
  TDuvarEzProc* proc = fParent->Proc();
  if (fMode == iectmRECTANGLE) {
    // A rectangle is handed over unrotated, with its angle passed separately. In the other mode
    // the turned corners are passed themselves and no angle is needed.
    const TRect r(Trunc(BitmapPolygon[0].X), Trunc(BitmapPolygon[0].Y), Trunc(BitmapPolygon[2].X),
                  Trunc(BitmapPolygon[2].Y));
    proc->Crop(r, fRotation, AntialiasMode);
  } else {
    const TIE2DQuad q = GetRotatedBitmapPolygon();
    proc->Crop(std::span<const TIE2DPoint>(q.data(), q.size()));
  }
  // Must come last, since it sets the rotation back to 0 and the crop above still needs it.
  Cancel();
}

// ---------------------------------------------------------------------------------------------------
// Crop tool: grips and drawing

TIECropToolInteractionState TIECropToolInteraction::GetGrip(int32_t x, int32_t y) {
  if (fState == iectisUNSELECTED) return iectisUNSELECTED;
  // Grips are tested against the turned outline, the one the user sees, computed afresh from the
  // current polygon and angle.
  RotatedPolygon = RotatedScreen(ScreenPolygon, fRotation);
  const TIE2DQuad& r = RotatedPolygon;
  const double h = GripSize / 2.0;
  for (int i = 0; i < 8; ++i) {
    const TIE2DPoint& a = r[size_t(i / 2)];
    // For even i, a and b are the same corner; for odd i, b is the next one, which makes g the
    // middle of a side. So i = 3 lies between corners 1 and 2, and i = 7 between 3 and 0.
    const TIE2DPoint& b = r[size_t((i / 2 + (i % 2)) % 4)];
    const TIE2DPoint g{(a.X + b.X) / 2, (a.Y + b.Y) / 2};
    // A hit on a grip ends the search even when resizing is not allowed. It then answers
    // unselected instead of falling through to moving or rotating.
    if (x >= g.X - h && x <= g.X + h && y >= g.Y - h && y <= g.Y + h)
      return Options.Contains(iecoAllowResizing) ? static_cast<TIECropToolInteractionState>(iectisTOP_LEFT_SIZE + i)
                                                 : iectisUNSELECTED;
  }
  if (IEDISPointInPoly(x, y, std::span<const TIE2DPoint>(r.data(), r.size())))
    return Options.Contains(iecoAllowMoving) ? iectisMOVING : iectisUNSELECTED;
  // Any point outside both the outline and the grips starts a rotation, however far away it is.
  return Options.Contains(iecoAllowRotating) ? iectisROTATE : iectisUNSELECTED;
}

void TIECropToolInteraction::Draw(TCanvas* Canvas) {
  if (fState == iectisUNSELECTED || !Canvas) return;
  // At rest the screen polygon is rebuilt so that it follows scrolling and zooming. During a drag
  // the mouse code sets it directly, so it is left alone.
  if (fState == iectisSELECTED) UpdateScreenPolygon();
  RotatedPolygon = RotatedScreen(ScreenPolygon, fRotation);
  const TIE2DQuad& r = RotatedPolygon;
  const int32_t h = GripSize / 2;
  for (int i = 0; i < 8; ++i) {
    const TIE2DPoint& a = r[size_t(i / 2)];
    const TIE2DPoint& b = r[size_t((i / 2 + (i % 2)) % 4)];
    const int32_t gx = Round((a.X + b.X) / 2), gy = Round((a.Y + b.Y) / 2);
    // The far edge is counted from the near one so that odd sizes come out in full: with GripSize
    // 9, h is 4 and the square runs from -4 to +5.
    fGrips[size_t(i)] = TRect(gx - h, gy - h, gx - h + GripSize, gy - h + GripSize);
  }
  TPen& pen = Canvas->Pen();
  // This mode inverts what is on the canvas, so the lines show on any background but drawing them
  // twice removes them. The pen is returned to copy mode at the end.
  pen.SetMode(pmNot);
  pen.SetColor(clWhite);
  pen.SetStyle(psSolid);
  pen.SetWidth(2);
  Canvas->Brush().SetStyle(bsClear);
  for (const TRect& g : fGrips) Canvas->Rectangle(g);
  pen.SetStyle(psDash);
  pen.SetWidth(1);
  TPoint pts[4];
  for (int i = 0; i < 4; ++i) pts[i] = TPoint(Round(r[size_t(i)].X), Round(r[size_t(i)].Y));
  Canvas->Polygon(pts, 4);
  if (DrawGuides) {
    auto at = [](const TIE2DPoint& a, const TIE2DPoint& b, double f) {
      return TPoint(Round(a.X + (b.X - a.X) * f), Round(a.Y + (b.Y - a.Y) * f));
    };
    for (double f : {1.0 / 3, 2.0 / 3}) {
      // Top edge to bottom edge (the bottom edge runs from corner 3 to corner 2), then left to right.
      TPoint p = at(r[0], r[1], f), q = at(r[3], r[2], f);
      Canvas->MoveTo(p.X, p.Y);
      Canvas->LineTo(q.X, q.Y);
      p = at(r[0], r[3], f);
      q = at(r[1], r[2], f);
      Canvas->MoveTo(p.X, p.Y);
      Canvas->LineTo(q.X, q.Y);
    }
  }
  pen.SetMode(pmCopy);
  pen.SetStyle(psSolid);
  pen.SetWidth(1);
}

void TIECropToolInteraction::Paint(const TRect&) {
  if (fState != iectisUNSELECTED) Draw(fParent->Canvas());
}

// ---------------------------------------------------------------------------------------------------
// Crop tool: sizing rules

void TIECropToolInteraction::UpdatePolySize(TIE2DQuad& Poly, bool DraggingRight, bool DraggingDown) {
  const bool minimums = Options.Contains(iecoSizeLocksAreMinimums);
  // A locked aspect ratio overrides fixed sizes, unless the sizes are only minimums. In that case
  // the size is raised here and the caller applies the ratio afterwards.
  if (LockAspectRatio > 0 && !minimums) return;
  TEdges e = EdgesOf(Poly);
  if (LockWidth > 0) {
    // Locks are in bitmap pixels and the polygon is in screen pixels: a lock of 200 at 50 percent
    // zoom becomes 100.
    const double w = Round(LockWidth * fParent->ZoomX() / 100);
    // As a minimum the lock acts only on a smaller rectangle. The edge on the dragged side moves
    // while the other stays, and the sign keeps a rectangle that was pulled across its fixed edge
    // flipped.
    if (!(minimums && std::fabs(e.R - e.L) >= w)) {
      if (DraggingRight)
        e.R = e.L + (e.R >= e.L ? w : -w);
      else
        e.L = e.R + (e.L <= e.R ? -w : w);
    }
  }
  if (LockHeight > 0) {
    const double hgt = Round(LockHeight * fParent->ZoomY() / 100);
    if (!(minimums && std::fabs(e.B - e.T) >= hgt)) {
      if (DraggingDown)
        e.B = e.T + (e.B >= e.T ? hgt : -hgt);
      else
        e.T = e.B + (e.T <= e.B ? -hgt : hgt);
    }
  }
  Poly = QuadOf(e);
}

void TIECropToolInteraction::AdjustAspectRatio(TIE2DQuad& Poly, TIECropToolInteractionState State) {
  const double ratio = fAspectRatio;
  // Written as a negated comparison so that NaN is refused along with zero and negative ratios.
  if (!(ratio > 0) || !std::isfinite(ratio)) return;
  TEdges e = EdgesOf(Poly);
  if (IsCorner(State)) {
    const int c = CornerOf(State);
    TIE2DPoint d = Poly[size_t(c)];
    const TIE2DPoint o = Poly[size_t((c + 2) % 4)];
    // The dragged corner is put on a diagonal through the opposite corner, leaning the way the
    // drag went. Ratio 2 with both differences positive gives slope 0.5, two pixels across for
    // each one down.
    const double slope = ((d.X - o.X) * (d.Y - o.Y) >= 0 ? 1 : -1) / ratio;
    d = IECalcOrthogonalLinesIntersectingPoint(o, slope, d);
    Poly[size_t(c)] = d;
    // The neighbours follow so that the shape stays a rectangle.
    if (c == 0 || c == 2) {
      // Each neighbour takes one coordinate from the dragged corner and one from the fixed corner.
      // Which one depends on the corner's number, so the four cases must stay in step with the
      // corner order.
      Poly[size_t((c + 1) % 4)] = c == 0 ? TIE2DPoint{o.X, d.Y} : TIE2DPoint{d.X, o.Y};
      Poly[size_t((c + 3) % 4)] = c == 0 ? TIE2DPoint{d.X, o.Y} : TIE2DPoint{o.X, d.Y};
    } else {
      Poly[size_t((c + 1) % 4)] = c == 1 ? TIE2DPoint{d.X, o.Y} : TIE2DPoint{o.X, d.Y};
      Poly[size_t((c + 3) % 4)] = c == 1 ? TIE2DPoint{o.X, d.Y} : TIE2DPoint{d.X, o.Y};
    }
    return;
  }
  if (State == iectisTOP_SIZE || State == iectisBOTTOM_SIZE) {
    // The dragged side decides one dimension and the other is spread evenly about its middle. A
    // height of 100 with ratio 1.5 gives a width of 150, 75 to either side.
    const double w = std::fabs(e.B - e.T) * ratio, cx = (e.L + e.R) / 2, s = e.R >= e.L ? 1 : -1;
    e.L = cx - s * w / 2;
    e.R = cx + s * w / 2;
  } else if (State == iectisLEFT_SIZE || State == iectisRIGHT_SIZE) {
    const double hgt = std::fabs(e.R - e.L) / ratio, cy = (e.T + e.B) / 2, s = e.B >= e.T ? 1 : -1;
    e.T = cy - s * hgt / 2;
    e.B = cy + s * hgt / 2;
  }
  Poly = QuadOf(e);
}

// ---------------------------------------------------------------------------------------------------
// Crop tool: mouse and keys

bool TIECropToolInteraction::MouseDownExclusive(TMouseButton Button, TShiftState, int32_t X, int32_t Y) {
  if (Button != mbLeft) return false;
  fMouseDownCoords = {double(X), double(Y)};
  // Each move is worked out from this snapshot and not from the previous move, so rounding and
  // limits do not add up over a long drag.
  fDownScreenPolygon = ScreenPolygon;
  fDownRotatedPolygon = RotatedScreen(ScreenPolygon, fRotation);
  fDownRotation = fRotation;
  if (LockAspectRatio > 0) fAspectRatio = LockAspectRatio;
  if (fState == iectisUNSELECTED) {
    fState = iectisCREATING;
    fRotation = 0;
    ScreenPolygon.fill(fMouseDownCoords);
    // Taken a second time because the polygon has just been collapsed to the pressed point, from
    // which the new rectangle grows.
    fDownScreenPolygon = ScreenPolygon;
    // Without a lock, a new rectangle keeps the layer's own proportions when the ratio is held
    // with Alt. Resizing an existing one uses the ratio stored at the last mouse release.
    if (LockAspectRatio <= 0)
      if (TIELayer* l = fParent->GetCurrentLayer(); l && l->OriginalHeight() > 0)
        fAspectRatio = double(l->OriginalWidth()) / l->OriginalHeight();
  } else if (const TIECropToolInteractionState g = GetGrip(X, Y); g != iectisUNSELECTED) {
    fState = g;
  }
  // The press is claimed even if no grip accepted it. The state then stays selected, and the moves
  // that follow change nothing.
  return true;
}

bool TIECropToolInteraction::MouseMoveExclusive(TShiftState Shift, int32_t X, int32_t Y, bool Captured) {
  if (fState == iectisUNSELECTED) return false;
  if (!Captured) {
    const TIECropToolInteractionState g = GetGrip(X, Y);
    if (g >= iectisTOP_LEFT_SIZE && g <= iectisLEFT_SIZE) {
      // Grip directions, counter-clockwise from the right: top-left corner 135, top side 90, ...
      static const double kDir[8] = {135, 90, 45, 0, 135, 90, 45, 0};
      // The grip directions are for an upright rectangle, so the rotation is added. The top-left
      // grip at 135 degrees, turned by 45, becomes 180 and shows the left-right cursor.
      SetTempCursor(SizingCursor(kDir[g - iectisTOP_LEFT_SIZE] + fRotation));
    } else if (g == iectisMOVING) {
      SetTempCursor(1790);
    } else if (g == iectisROTATE) {
      const TIE2DPoint c = Centre(ScreenPolygon);
      // The cursor is chosen by the quarter around the centre in which the pointer lies.
      const bool left = X < c.X, above = Y < c.Y;
      SetTempCursor(left ? (above ? 1814 : 1811) : (above ? 1812 : 1813));
    } else {
      RestoreCursor();
    }
    return true;
  }

  const TIE2DPoint p{double(X), double(Y)};
  // A locked ratio always applies in rectangle mode. Without one, Alt or the view's ForceALTkey
  // asks for it.
  const bool keepAspect = (fMode == iectmRECTANGLE && LockAspectRatio > 0) || Shift.Contains(ssAlt) ||
                          fParent->ForceALTkey;
  // The pointer in the unrotated frame of the rectangle at the press.
  const TIE2DPoint downCentre = Centre(fDownScreenPolygon);
  const TIE2DPoint q = Turn(p, downCentre, -fDownRotation);
  TIE2DQuad poly = fDownScreenPolygon;
  // Keeps an unmoved point of the old rectangle where it was on the screen after the centre moved.
  auto anchor = [&](TIE2DQuad& np, const TIE2DPoint& fixedOld, const TIE2DPoint& fixedNew) {
    if (fRotation == 0) return;
    // Resizing moves the centre, and with it the pivot, so the fixed point would drift on the
    // screen. For a square from 0 to 100 turned by 90 degrees, pulling the right edge to 200 would
    // carry the left middle from (50, 100) to (100, 150). The rectangle is therefore shifted by
    // (-50, -50).
    const TIE2DPoint want = Turn(fixedOld, downCentre, fDownRotation);
    const TIE2DPoint got = Turn(fixedNew, Centre(np), fRotation);
    for (auto& v : np) {
      v.X += want.X - got.X;
      v.Y += want.Y - got.Y;
    }
  };
  // Remembered so that a move without any effect causes no repaint.
  const TIE2DQuad before = ScreenPolygon;
  const double beforeRotation = fRotation;
  switch (fState) {
    case iectisCREATING: {
      TEdges e{poly[0].X, poly[0].Y, p.X, p.Y};
      poly = QuadOf(e);
      // Tells which way the drag goes from the pressed point, so a locked size extends towards the
      // pointer and the pressed corner stays in place.
      UpdatePolySize(poly, p.X >= e.L, p.Y >= e.T);
      if (keepAspect) AdjustAspectRatio(poly, iectisBOTTOM_RIGHT_SIZE);
      ScreenPolygon = poly;
      UpdateBitmapPolygon();
      break;
    }
    case iectisTOP_LEFT_SIZE:
    case iectisTOP_RIGHT_SIZE:
    case iectisBOTTOM_RIGHT_SIZE:
    case iectisBOTTOM_LEFT_SIZE: {
      const int c = CornerOf(fState), o = (c + 2) % 4;
      const TIE2DPoint fixedOld = fDownScreenPolygon[size_t(o)];
      if (fMode == iectmPERSPECTIVE) {
        // In perspective mode this corner alone moves, and size locks and ratio do not apply.
        poly[size_t(c)] = q;
      } else {
        TEdges e = EdgesOf(poly);
        // Corners 0 and 3 share the left edge and corners 0 and 1 the top edge, so moving two
        // edges keeps the shape a rectangle.
        if (c == 0 || c == 3) e.L = q.X; else e.R = q.X;
        if (c == 0 || c == 1) e.T = q.Y; else e.B = q.Y;
        poly = QuadOf(e);
        UpdatePolySize(poly, c == 1 || c == 2, c == 2 || c == 3);
        if (keepAspect) AdjustAspectRatio(poly, fState);
      }
      // Done after the limits, because they change the size and therefore the centre that the
      // correction depends on.
      anchor(poly, fixedOld, poly[size_t(o)]);
      ScreenPolygon = poly;
      UpdateBitmapPolygon();
      break;
    }
    case iectisTOP_SIZE:
    case iectisRIGHT_SIZE:
    case iectisBOTTOM_SIZE:
    case iectisLEFT_SIZE: {
      // Side k runs from corner k to corner k + 1.
      const int k = (fState - iectisTOP_SIZE) / 2;
      const int a = k, b = (k + 1) % 4, oa = (k + 2) % 4;
      double dx = 0, dy = 0;
      // Both ends of the side receive the same shift, so it keeps its length and direction.
      IEOrthogonalTranslate(poly[size_t(a)], poly[size_t(b)], q, dx, dy);
      poly[size_t(a)].X += dx;
      poly[size_t(a)].Y += dy;
      poly[size_t(b)].X += dx;
      poly[size_t(b)].Y += dy;
      const TIE2DPoint fixedOld = fDownScreenPolygon[size_t(oa)];
      if (fMode == iectmRECTANGLE) {
        UpdatePolySize(poly, fState == iectisRIGHT_SIZE, fState == iectisBOTTOM_SIZE);
        // The ratio resizes the other dimension about its middle. That is why the middle of the
        // opposite side, and not one of its corners, is held in place below.
        if (keepAspect && Options.Contains(iecoSideGripsRespectLocks)) AdjustAspectRatio(poly, fState);
      }
      // The middle of the opposite side stays in place.
      const TIE2DPoint midOld{(fixedOld.X + fDownScreenPolygon[size_t((oa + 1) % 4)].X) / 2,
                              (fixedOld.Y + fDownScreenPolygon[size_t((oa + 1) % 4)].Y) / 2};
      const TIE2DPoint midNew{(poly[size_t(oa)].X + poly[size_t((oa + 1) % 4)].X) / 2,
                              (poly[size_t(oa)].Y + poly[size_t((oa + 1) % 4)].Y) / 2};
      anchor(poly, midOld, midNew);
      ScreenPolygon = poly;
      UpdateBitmapPolygon();
      break;
    }
    case iectisMOVING:
      for (auto& v : poly) {
        // The offset needs no turning: shifting the unrotated rectangle shifts its rotated outline
        // by the same amount.
        v.X += p.X - fMouseDownCoords.X;
        v.Y += p.Y - fMouseDownCoords.Y;
      }
      ScreenPolygon = poly;
      UpdateBitmapPolygon();
      break;
    case iectisROTATE: {
      const TIE2DPoint c{(fDownRotatedPolygon[0].X + fDownRotatedPolygon[2].X) / 2,
                         (fDownRotatedPolygon[0].Y + fDownRotatedPolygon[2].Y) / 2};
      // With y pointing down, atan2 grows clockwise, while fRotation counts counter-clockwise,
      // hence the subtraction below. Dragging from the right of the centre to straight below it
      // gives a change of 90 and lowers the rotation by 90.
      double change = (std::atan2(p.Y - c.Y, p.X - c.X) -
                       std::atan2(fMouseDownCoords.Y - c.Y, fMouseDownCoords.X - c.X)) * 180 / kPi;
      // Shift snaps the change since the press, not the final angle, and cuts towards zero: a
      // change of 44 counts as 30, so a start at 10 ends at -20.
      if (Shift.Contains(ssShift)) change = std::trunc(change / 15) * 15;
      fRotation = fDownRotation - change;
      break;
    }
    default:
      break;
  }
  if (ScreenPolygon != before || fRotation != beforeRotation) Refresh();
  return true;
}

void TIECropToolInteraction::MouseUp(TMouseButton, TShiftState, int32_t, int32_t) {
  if (fState == iectisUNSELECTED) return;
  fState = iectisSELECTED;
  if (fMode == iectmRECTANGLE) {
    const TEdges e = EdgesOf(ScreenPolygon);
    // A drag across the fixed edge leaves the rectangle flipped. Sorting the edges makes corner 0
    // the top-left again, which the grip numbering and Crop count on.
    ScreenPolygon = QuadOf(TEdges{std::min(e.L, e.R), std::min(e.T, e.B), std::max(e.L, e.R), std::max(e.T, e.B)});
    UpdateBitmapPolygon();
    const double den = BitmapPolygon[2].Y - BitmapPolygon[0].Y + 1;
    // Keeps the finished shape's ratio for later resizing with Alt. Both end pixels count: corners
    // at 0 and 199 by 0 and 99 give 200 / 100 = 2.
    if (den != 0) fAspectRatio = (BitmapPolygon[2].X - BitmapPolygon[0].X + 1) / den;
  }
  Refresh();
}

void TIECropToolInteraction::VirtualKey(uint32_t VKey, uint32_t, bool KeyDown) {
  if (!KeyDown) return;
  if (VKey == VK_RETURN)
    Crop();
  else if (VKey == VK_ESCAPE)
    Cancel();
}

// ---------------------------------------------------------------------------------------------------
// Create-layer tool

int32_t TIECreateLayerInteraction::SelX() {
  // The smaller coordinate is used because the second point may lie to the left of or above the
  // first.
  return fParent->XScr2Bmp(Round(std::min(fScreenPt1.X, fScreenPt2.X)));
}
int32_t TIECreateLayerInteraction::SelY() {
  return fParent->YScr2Bmp(Round(std::min(fScreenPt1.Y, fScreenPt2.Y)));
}
int32_t TIECreateLayerInteraction::SelWidth() {
  // Each end is converted before subtracting, so the width is in bitmap pixels and agrees with
  // what SelX returns.
  return std::abs(fParent->XScr2Bmp(Round(fScreenPt2.X)) - fParent->XScr2Bmp(Round(fScreenPt1.X)));
}
int32_t TIECreateLayerInteraction::SelHeight() {
  return std::abs(fParent->YScr2Bmp(Round(fScreenPt2.Y)) - fParent->YScr2Bmp(Round(fScreenPt1.Y)));
}

void TIECreateLayerInteraction::SetSel(int32_t X, int32_t Y, int32_t Width, int32_t Height) {
  // Added in 64 bits and then limited to the 32-bit range, so an extreme position plus size cannot
  // wrap round.
  const int64_t x2 = int64_t(X) + Width, y2 = int64_t(Y) + Height;
  const double a = fParent->XBmp2Scr(X), b = fParent->XBmp2Scr(int32_t(std::clamp<int64_t>(x2, INT32_MIN, INT32_MAX)));
  const double c = fParent->YBmp2Scr(Y), d = fParent->YBmp2Scr(int32_t(std::clamp<int64_t>(y2, INT32_MIN, INT32_MAX)));
  // Keeps the drag direction, so that point 1 remains the pressed end. For a leftward drag with X
  // = 10 and Width = 20, point 1 gets the screen position of 30 and point 2 that of 10.
  if (fScreenPt2.X >= fScreenPt1.X) {
    fScreenPt1.X = a;
    fScreenPt2.X = b;
  } else {
    fScreenPt1.X = b;
    fScreenPt2.X = a;
  }
  if (fScreenPt2.Y >= fScreenPt1.Y) {
    fScreenPt1.Y = c;
    fScreenPt2.Y = d;
  } else {
    fScreenPt1.Y = d;
    fScreenPt2.Y = c;
  }
}

void TIECreateLayerInteraction::Enact() {
  // Needs a rectangle in progress that is more than 4 bitmap pixels in both directions, so a plain
  // click creates no layer.
  if (!fCreatingRect || SelWidth() <= 4 || SelHeight() <= 4) return;
  TDuvarEzView* v = fParent;
  std::string file;
  if (LayerKind == ielkImage && v->LayerOptions().Contains(loAutoPromptForImage)) {
    file = v->IO()->ExecuteOpenDialog();
    // Leaves before anything is changed. The rectangle is still in progress, so Enact can be
    // called again for it.
    if (file.empty()) return;
  }
  const bool undo = v->Proc()->AutoUndo() && v->LayerOptions().Contains(loAutoUndoChangesByUser);
  v->LayersAddEx(LayerKind, SelX(), SelY(), SelWidth(), SelHeight(), nullptr, true, undo, true, true);
  if (!file.empty()) {
    v->IO()->LoadFromFile(file);
    // Runs after the load, when the layer holds the new picture instead of the blank one made to
    // the dragged size.
    if (TIELayer* l = v->GetCurrentLayer()) l->RestoreAspectRatio(true);
  }
  const int32_t cur = v->LayersCurrent();
  // Both notifications come after the layer has been added and its picture loaded, so handlers see
  // it complete.
  if (v->OnNewLayer) v->OnNewLayer(v, cur, LayerKind);
  v->DoLayerNotify(cur, ielCreated);
  Cancel();
}

void TIECreateLayerInteraction::Cancel() {
  fCreatingRect = false;
  Refresh();
}

void TIECreateLayerInteraction::Refresh() {
  fParent->Invalidate();
  fParent->Repaint();
  // The rectangle inverts pixels, so it goes on a freshly painted view, where no earlier copy is
  // left to cancel it out. Cancel clears the flag first, and the repaint alone then removes it.
  if (fCreatingRect && fParent->Canvas()) {
    Draw(fParent->Canvas());
    fParent->SurfaceChanged();
  }
}

void TIECreateLayerInteraction::Draw(TCanvas* Canvas) {
  if (!Canvas) return;
  TPen& pen = Canvas->Pen();
  pen.SetMode(pmNot);
  pen.SetStyle(psDash);
  pen.SetWidth(1);
  Canvas->Brush().SetStyle(bsClear);
  Canvas->Rectangle(Round(std::min(fScreenPt1.X, fScreenPt2.X)), Round(std::min(fScreenPt1.Y, fScreenPt2.Y)),
                    Round(std::max(fScreenPt1.X, fScreenPt2.X)), Round(std::max(fScreenPt1.Y, fScreenPt2.Y)));
  pen.SetMode(pmCopy);
  pen.SetStyle(psSolid);
}

bool TIECreateLayerInteraction::MouseDownExclusive(TMouseButton Button, TShiftState, int32_t X, int32_t Y) {
  if (Button != mbLeft) return false;
  const TIEMouseInteractItems mi = fParent->MouseInteract();
  // Existing layers can still be resized and moved.
  if (mi.Contains(miResizeLayers) && fParent->FindLayerGripAnySel(X, Y, true) != ieNone) return false;
  if (mi.Contains(miMoveLayers) && fParent->FindLayerAt(X, Y, true) >= 0) return false;
  fScreenPt1 = fScreenPt2 = {double(X), double(Y)};
  fCreatingRect = true;
  return true;
}

bool TIECreateLayerInteraction::MouseMoveExclusive(TShiftState, int32_t X, int32_t Y, bool Captured) {
  if (!fCreatingRect) return false;
  // Without a captured mouse the move is claimed but the rectangle stays as it is.
  if (!Captured) return true;
  fScreenPt2 = {double(X), double(Y)};
  // Fixed sizes apply only while no aspect ratio is locked. They are in bitmap pixels, so they are
  // scaled by the zoom, and the sign keeps the direction of the drag.
  if (LockAspectRatio <= 0) {
    if (LockWidth > 0) {
      const double w = Round(LockWidth * fParent->ZoomX() / 100);
      fScreenPt2.X = fScreenPt1.X + (fScreenPt2.X >= fScreenPt1.X ? w : -w);
    }
    if (LockHeight > 0) {
      const double h = Round(LockHeight * fParent->ZoomY() / 100);
      fScreenPt2.Y = fScreenPt1.Y + (fScreenPt2.Y >= fScreenPt1.Y ? h : -h);
    }
  }
  if (fParent->OnLayerMoveSize) {
    double x = SelX(), y = SelY(), w = SelWidth(), h = SelHeight();
    // The layer index is -1 because the layer does not exist yet. Whatever the four values hold
    // after the call becomes the rectangle.
    fParent->OnLayerMoveSize(this, -1, ielCreating, x, y, w, h);
    SetSel(Trunc(x), Trunc(y), Trunc(w), Trunc(h));
  }
  // Read again here because the handler may have changed the size, and the hint should show the
  // final one.
  const int32_t w = SelWidth(), h = SelHeight();
  if (w > 0 && h > 0)
    fParent->SetInteractionHint(UTF8ToString(std::to_string(w) + " x " + std::to_string(h)), X, Y, u"0000 x 0000");
  Refresh();
  return true;
}

void TIECreateLayerInteraction::MouseUp(TMouseButton, TShiftState, int32_t, int32_t) {
  if (!fCreatingRect) return;
  // Measured before Enact, which may add a layer and load a picture into the view that these sizes
  // are converted through.
  const bool bigEnough = SelWidth() > 4 && SelHeight() > 4;
  Enact();
  // A rectangle too small for a layer is dropped; one kept by a cancelled picture dialog stays.
  if (!bigEnough) Cancel();
}

void TIECreateLayerInteraction::VirtualKey(uint32_t VKey, uint32_t, bool KeyDown) {
  if (KeyDown && VKey == VK_ESCAPE) Cancel();
}

// ---------------------------------------------------------------------------------------------------
// The view's side

const std::vector<std::unique_ptr<TIEUserInteraction>>& TDuvarEzView::UserInteractions() { return fUserInteractions; }

TIECropToolInteraction* TDuvarEzView::CropToolInteraction() {
  // Found by type and not by position, so the order of the list does not matter here. The result
  // is null when no such tool is present, and callers must check for that.
  for (auto& i : fUserInteractions)
    if (auto* c = dynamic_cast<TIECropToolInteraction*>(i.get())) return c;
  return nullptr;
}

TIECreateLayerInteraction* TDuvarEzView::CreateLayerInteraction() {
  for (auto& i : fUserInteractions)
    if (auto* c = dynamic_cast<TIECreateLayerInteraction*>(i.get())) return c;
  return nullptr;
}

void TDuvarEzView::SyncUserInteractions() {
  // Copies the view's own settings into the tool objects, skipping any tool that is not in the
  // list.
  if (TIECropToolInteraction* c = CropToolInteraction()) c->SetEnabled(fCropToolEnabled);
  if (TIECreateLayerInteraction* c = CreateLayerInteraction()) {
    c->SetEnabled(fCreateLayersEnabled);
    c->LayerKind = fCreateLayersKind;
  }
}

bool TDuvarEzView::UserInteractions_MouseDownExclusive(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The order of the list is the priority: the first enabled interaction to claim the press ends
  // the search. The loop goes by index and reads the size each round, so it holds no iterator that
  // a handler could invalidate by changing the list.
  for (size_t i = 0; i < fUserInteractions.size(); ++i)
    if (fUserInteractions[i]->Enabled() && fUserInteractions[i]->MouseDownExclusive(Button, Shift, X, Y)) return true;
  return false;
}

bool TDuvarEzView::UserInteractions_MouseMoveExclusive(TShiftState Shift, int32_t X, int32_t Y, bool MouseCaptured) {
  for (size_t i = 0; i < fUserInteractions.size(); ++i)
    if (fUserInteractions[i]->Enabled() && fUserInteractions[i]->MouseMoveExclusive(Shift, X, Y, MouseCaptured))
      return true;
  return false;
}

bool TDuvarEzView::UserInteractions_MouseUpExclusive(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  for (size_t i = 0; i < fUserInteractions.size(); ++i)
    if (fUserInteractions[i]->Enabled() && fUserInteractions[i]->MouseUpExclusive(Button, Shift, X, Y)) return true;
  return false;
}

void TDuvarEzView::UserInteractions_MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // Unlike the exclusive form, this reaches every enabled interaction and no return value can stop
  // it.
  for (size_t i = 0; i < fUserInteractions.size(); ++i)
    if (fUserInteractions[i]->Enabled()) fUserInteractions[i]->MouseDown(Button, Shift, X, Y);
}

void TDuvarEzView::UserInteractions_MouseMove(TShiftState Shift, int32_t X, int32_t Y, bool MouseCaptured) {
  for (size_t i = 0; i < fUserInteractions.size(); ++i)
    if (fUserInteractions[i]->Enabled()) fUserInteractions[i]->MouseMove(Shift, X, Y, MouseCaptured);
}

void TDuvarEzView::UserInteractions_MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // The crop and create-layer tools finish their drags in this call, so leaving it out would keep
  // them in the middle of one.
  for (size_t i = 0; i < fUserInteractions.size(); ++i)
    if (fUserInteractions[i]->Enabled()) fUserInteractions[i]->MouseUp(Button, Shift, X, Y);
}

void TDuvarEzView::UserInteractions_VirtualKey(uint32_t VKey, uint32_t KeyData, bool KeyDown) {
  for (size_t i = 0; i < fUserInteractions.size(); ++i)
    if (fUserInteractions[i]->Enabled()) fUserInteractions[i]->VirtualKey(VKey, KeyData, KeyDown);
}

void TDuvarEzView::UserInteractions_Paint(const TRect& UpdateRect) {
  // Painted in list order, so later interactions draw over earlier ones.
  for (size_t i = 0; i < fUserInteractions.size(); ++i)
    if (fUserInteractions[i]->Enabled()) fUserInteractions[i]->Paint(UpdateRect);
}
