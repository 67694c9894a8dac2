// The editing view's selection: the outline polygons, rectangles, ellipses, rounded rectangles and free
// polygons turned into the mask, moving and resizing the selection rectangle, grips, the animated outline
// and the selection settings.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "imaging/view/ieviewutil.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/graphics/Graphics.h"

namespace {
using ieview::kPi;

// Both coordinates must equal IEPOLYBREAK, so a point with just one of them at that value is still
// an ordinary point.
bool IsBreakPt(const TPoint& p) { return p.X == IEPOLYBREAK && p.Y == IEPOLYBREAK; }

// Four points forming an axis-parallel rectangle: consecutive edges, the closing one included, alternate
// between vertical and horizontal.
bool IsRectanglePoly(const TIEAnimPoly* ap) {
  // PolyCount is tested rather than the size of Poly, which also holds spare entries. The test
  // comes first because the four reads below rely on it.
  if (!ap || ap->PolyCount != 4) return false;
  const TPoint* p = ap->Poly.data();
  // For (2,3) (8,3) (8,9) (2,9) the first edge is not vertical, so edges 0 and 2 must keep Y and
  // edges 1 and 3 must keep X. The last edge compares point 3 with point 0 through the modulo.
  const bool firstVertical = p[0].X == p[1].X;
  for (int i = 0; i < 4; ++i) {
    const TPoint& a = p[i];
    const TPoint& b = p[(i + 1) % 4];
    const bool vertical = (i % 2 == 0) == firstVertical;
    if (vertical ? a.X != b.X : a.Y != b.Y) return false;
  }
  return true;
}

// Smallest v in [lo, lo + span] for which Pred holds, Pred being false then true along the range; lo when
// it never holds there.
template <typename F>
int64_t FirstTrue(int64_t lo, int64_t span, F Pred) {
  int64_t a = lo, b = lo + span;
  // The far end is tried first because the bisection needs a true value at b. A caller cannot tell
  // the lo returned here from a lo that satisfies Pred.
  if (!Pred(b)) return lo;
  while (a < b) {
    // Rounding down keeps m below b, so both branches shrink the range. With lo 10, span 8 and
    // Pred true from 13 on, m runs 14, 12, 13 and the result is 13.
    const int64_t m = a + (b - a) / 2;
    if (Pred(m))
      b = m;
    else
      a = m + 1;
  }
  return a;
}
// Largest v in [hi - span, hi] for which Pred holds, Pred being true then false along the range.
template <typename F>
int64_t LastTrue(int64_t hi, int64_t span, F Pred) {
  int64_t a = hi - span, b = hi;
  if (!Pred(a)) return hi;
  while (a < b) {
    // The midpoint rounds up here, unlike in FirstTrue. With a = 4 and b = 5, rounding down would
    // give m = 4, and a true Pred would leave the range unchanged forever.
    const int64_t m = b - (b - a) / 2;
    if (Pred(m))
      a = m;
    else
      b = m - 1;
  }
  return a;
}

// Takes 64-bit values so that sums of two coordinates can be limited before they are narrowed. lo
// must not exceed hi, as std::clamp requires.
int32_t Clamp32(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::clamp(v, lo, hi)); }
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Animated polygons

TIEAnimPoly* TDuvarEzView::AnimPolygonNew(TColor VColor1, TColor VColor2, bool VAnimated, bool VSizeable) {
  auto ap = std::make_unique<TIEAnimPoly>();
  ap->Color1 = VColor1;
  ap->Color2 = VColor2;
  ap->Animated = VAnimated;
  ap->Sizeable = VSizeable;
  ap->Canvas = Canvas();
  // The list owns the polygon. Since it holds pointers, the raw pointer returned below stays valid
  // when the list grows, until AnimPolygonDel erases the entry.
  fAnimPoly.push_back(std::move(ap));
  // One timer serves the whole list, so it is started only when the first polygon arrives, and
  // only if the view has an owner or a parent window.
  if (fAnimPoly.size() == 1 && (Owner() || HasParentWindow())) StartAnimPolyTimer();
  return fAnimPoly.back().get();
}

// Finds the polygon by address. A pointer that is not in the list changes nothing.
void TDuvarEzView::AnimPolygonDel(TIEAnimPoly* ap) {
  for (auto it = fAnimPoly.begin(); it != fAnimPoly.end(); ++it)
    if (it->get() == ap) {
      if (ap == fHPolySel) return;  // the selection outline lives as long as the view
      fAnimPoly.erase(it);
      if (fAnimPoly.empty() && fAnimPolyTimer) fAnimPolyTimer->SetEnabled(false);
      Invalidate();
      return;
    }
}

// The shape builders and the interactive point methods all store their points through here, which
// keeps PolyCount, the storage and the bounding box RX1..RY2 in step. It does not repaint; that is
// left to the caller.
void TDuvarEzView::AnimPolygonAddPtEx(TIEAnimPoly* ap, int32_t x, int32_t y) {
  if (!ap) return;
  if (ap->PolyCount >= ap->PolyCapacity) {
    // The second operand gets the growth started from zero: the capacity goes 0, 1, 2, 4, 8.
    ap->PolyCapacity = std::max(ap->PolyCapacity * 2, ap->PolyCount + 1);
    // After this the size of Poly is the capacity and not the number of points. Code walking the
    // polygon must stop at PolyCount.
    ap->Poly.resize(size_t(ap->PolyCapacity));
  }
  ap->Poly[size_t(ap->PolyCount++)] = TPoint(x, y);
  if (!IsBreakPt(TPoint(x, y))) {
    // The box is set from the first two real points and widened by every later one.
    int32_t real = 0;
    // Counting stops at 3 because only the cases one, two and more need telling apart. Breaks do
    // not count as points.
    for (int32_t i = 0; i < ap->PolyCount && real < 3; ++i)
      if (!ap->IsBreak(i)) ++real;
    // Setting PolyCount to 0 leaves the box of the former shape in place, so the second real point
    // must overwrite it rather than widen it. Points (5,9) and (2,12) give the box 2, 9, 5, 12.
    // After a single point the box still holds its earlier values.
    if (real == 2) {
      const TPoint* first = nullptr;
      for (int32_t i = 0; i < ap->PolyCount; ++i)
        if (!ap->IsBreak(i)) {
          first = &ap->Poly[size_t(i)];
          break;
        }
      ap->RX1 = std::min(first->X, x);
      ap->RY1 = std::min(first->Y, y);
      ap->RX2 = std::max(first->X, x);
      ap->RY2 = std::max(first->Y, y);
    } else if (real > 2) {
      ap->RX1 = std::min(ap->RX1, x);
      ap->RY1 = std::min(ap->RY1, y);
      ap->RX2 = std::max(ap->RX2, x);
      ap->RY2 = std::max(ap->RY2, y);
    }
  }
  fSel = true;
}

void TDuvarEzView::AnimPolygonAddPt(TIEAnimPoly* ap, int32_t x, int32_t y) {
  AnimPolygonAddPtEx(ap, x, y);
  Invalidate();
}

void TDuvarEzView::AnimPolygonAddBreak(TIEAnimPoly* ap) {
  // Breaks only ever separate points: none is stored at the start, and two never follow each
  // other.
  if (!ap || ap->PolyCount == 0 || ap->IsBreak(ap->PolyCount - 1)) return;
  AnimPolygonAddPtEx(ap, IEPOLYBREAK, IEPOLYBREAK);
}

void TDuvarEzView::AnimPolygonClear(TIEAnimPoly* ap) {
  if (!ap) return;
  ap->Poly.clear();
  ap->PolyCount = 0;
  // The capacity has to drop to 0 together with the storage; otherwise AnimPolygonAddPtEx would
  // skip its resize and write into an empty vector.
  ap->PolyCapacity = 0;
  ap->RX1 = ap->RY1 = ap->RX2 = ap->RY2 = 0;
  if (fLockPaint == 0) Invalidate();
}

void TDuvarEzView::AnimPolygonRemoveLast(TIEAnimPoly* ap) {
  if (!ap) return;
  // Three scans drop trailing breaks, then the points of the last part, then the break before it.
  // Two points, a break and three points make 6 entries; n goes from 6 to 3 and then to 2.
  int32_t n = ap->PolyCount;
  while (n > 0 && ap->IsBreak(n - 1)) --n;
  while (n > 0 && !ap->IsBreak(n - 1)) --n;
  while (n > 0 && ap->IsBreak(n - 1)) --n;
  if (n == 0)
    AnimPolygonClear(ap);
  else
    ap->PolyCount = n;
}

void TDuvarEzView::AnimPolygonRemoveLastPoint(TIEAnimPoly* ap) {
  if (!ap || ap->PolyCount == 0) return;
  // When the removed point was the only one of its part, the break before it goes too, so the
  // outline does not end in a break.
  --ap->PolyCount;
  while (ap->PolyCount > 0 && ap->IsBreak(ap->PolyCount - 1)) --ap->PolyCount;
}

void TDuvarEzView::AnimPolygonMove(TIEAnimPoly* ap, int32_t dx, int32_t dy, int32_t MaxX, int32_t MaxY,
                                   bool CutBorders) {
  if (!ap || ap->PolyCount == 0) return;
  // The offsets are widened so that adding them to box coordinates cannot overflow.
  int64_t ox = dx, oy = dy;
  if (!CutBorders) {
    // LimitOXOY: the box stays inside 0 .. Max.
    if (ap->RX1 + ox < 0) ox = -int64_t(ap->RX1);
    // The offset is shortened rather than refused: with RX2 = 90, MaxX = 100 and dx = 15, ox
    // becomes 10.
    if (ap->RX2 + ox > MaxX) ox = int64_t(MaxX) - ap->RX2;
    if (ap->RY1 + oy < 0) oy = -int64_t(ap->RY1);
    if (ap->RY2 + oy > MaxY) oy = int64_t(MaxY) - ap->RY2;
    // A box larger than the limits cannot fit, because correcting one side pushes the other out.
    // With RX1 = 0, RX2 = 120 and MaxX = 100, ox becomes -20, the left side would be at -20, and
    // nothing moves on either axis.
    if (ap->RX1 + ox < 0 || ap->RX2 + ox > MaxX || ap->RY1 + oy < 0 || ap->RY2 + oy > MaxY) return;
  } else {
    // Some part of the box stays inside.
    if (ap->RX1 + ox > MaxX) ox = int64_t(MaxX) - ap->RX1;
    // The box may shrink to nothing at the border. With RX1 = 20, RX2 = 60 and dx = -100, ox is
    // held at -60 and the clamping below leaves 0 to 0.
    if (ap->RX2 + ox < 0) ox = -int64_t(ap->RX2);
    if (ap->RY1 + oy > MaxY) oy = int64_t(MaxY) - ap->RY1;
    if (ap->RY2 + oy < 0) oy = -int64_t(ap->RY2);
  }
  ap->RX1 = Clamp32(ap->RX1 + ox, 0, MaxX);
  ap->RX2 = Clamp32(ap->RX2 + ox, 0, MaxX);
  ap->RY1 = Clamp32(ap->RY1 + oy, 0, MaxY);
  ap->RY2 = Clamp32(ap->RY2 + oy, 0, MaxY);
  for (int32_t i = 0; i < ap->PolyCount; ++i) {
    // A break has to keep its exact value; shifting or clamping it would turn it into a real point
    // and join the two parts.
    if (ap->IsBreak(i)) continue;
    TPoint& p = ap->Poly[size_t(i)];
    // Points beyond the border are flattened onto it. That part of the shape is lost, so moving
    // back by the same distance does not restore it.
    p.X = Clamp32(p.X + ox, 0, MaxX);
    p.Y = Clamp32(p.Y + oy, 0, MaxY);
  }
}

void TDuvarEzView::AnimPolygonEnabled(TIEAnimPoly* ap, bool Value) {
  if (!ap) return;
  ap->Enabled = Value;
  AniPolyFunc(this, true);
}

// ---------------------------------------------------------------------------------------------------
// Making selections

namespace {
struct TBmpSize {
  int32_t W = 0, H = 0;
};
}  // namespace

// Without a bitmap the size is 0 x 0, so callers clamp their coordinates to 0 instead of testing
// for null.
static TBmpSize WorkSize(TIEBitmap* b) { return b ? TBmpSize{b->Width(), b->Height()} : TBmpSize{}; }

// Prepares the outline for new points. Adding to an existing outline starts a new part after a
// break; in the other cases the count returns to 0 while the storage is kept for reuse.
void TDuvarEzView::BeginSelectionShape(TIESelOp Op) {
  fSel = true;
  if (Op == iespAdd && fHPolySel->PolyCount > 0)
    AnimPolygonAddBreak(fHPolySel);
  else
    fHPolySel->PolyCount = 0;
}

// Puts the rectangle into the outline as four corners and shows it, but draws nothing into the
// mask; that happens in EndSelect, which Select calls afterwards.
void TDuvarEzView::SelectEx(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIESelOp Op, bool Square, bool Confine) {
  // An empty width or height leaves the present outline and mask untouched.
  if (x1 == x2 || y1 == y2) return;
  if (fSelectionBase == iesbClientArea) {
    x1 = XScr2Bmp(x1, true);
    y1 = YScr2Bmp(y1, true);
    x2 = XScr2Bmp(x2, true);
    y2 = YScr2Bmp(y2, true);
  }
  const TBmpSize bs = WorkSize(fIEBitmap);
  BeginSelectionShape(Op);
  if (Op == iespReplace) fSelectionMask->Empty();
  int64_t X1 = x1, Y1 = y1, X2 = x2, Y2 = y2;
  const double ratio = fSelectionAspectRatio;
  if (Square && ratio == -1) {
    // The signed width is used, so dragging left also goes up: from (10,20) to x = 4 gives Y2 =
    // 14.
    Y2 = Y1 + (X2 - X1);
  } else if (ratio > 0 && std::isfinite(ratio)) {
    // The ratio is height per width. With ratio 0.5, X from 10 to 110 and Y1 = 20, Y2 becomes 70.
    // In a bitmap 60 high that is too far, so X2 is solved for the last row instead: (59 - 20 + 5)
    // / 0.5 = 88. Y2 itself stays 70 until the clamping below.
    Y2 = Y1 + Round(ratio * double(X2 - X1));
    if (Y2 >= bs.H)
      X2 = Round((double(bs.H) - 1 - double(Y1) + double(X1) * ratio) / ratio);
    else if (Y2 < 0)
      X2 = Round((double(X1) * ratio - double(Y1)) / ratio);
  }
  if (Confine) {
    // AdjustRectangle: shift inside keeping the size, one axis at a time.
    const auto shiftInside = [](int64_t& Lo, int64_t& Hi, int64_t Size) {
      // Lo = -5 and Hi = 20 become 0 and 25.
      if (Lo < 0) {
        Hi -= Lo;
        Lo = 0;
      }
      // With Size 100, 90 to 110 becomes 79 to 99. A range longer than the bitmap gets a negative
      // Lo here, which the clamping below cuts off.
      if (Hi >= Size) {
        Lo -= Hi - (Size - 1);
        Hi = Size - 1;
      }
    };
    shiftInside(X1, X2, bs.W);
    shiftInside(Y1, Y2, bs.H);
  }
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  // The right and bottom edges are exclusive, so the first corner stops at the last pixel while
  // the second may reach the full width or height. The inner max keeps the clamp range valid when
  // there is no bitmap and the size is 0.
  const int32_t a = Clamp32(X1, 0, std::max(bs.W - 1, 0)), b = Clamp32(Y1, 0, std::max(bs.H - 1, 0));
  const int32_t c = Clamp32(X2, 0, bs.W), d = Clamp32(Y2, 0, bs.H);
  AnimPolygonAddPtEx(fHPolySel, a, b);
  AnimPolygonAddPtEx(fHPolySel, c, b);
  AnimPolygonAddPtEx(fHPolySel, c, d);
  AnimPolygonAddPtEx(fHPolySel, a, d);
  ShowSelectionEx(true);
}

void TDuvarEzView::Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIESelOp Op) {
  SelectEx(x1, y1, x2, y2, Op, false, false);
  // SelectEx returns early for an empty rectangle and then has not emptied the mask. In that case
  // EndSelect redraws the mask from the outline that is still there.
  if (Op == iespReplace) fSelectionMask->Empty();
  EndSelect();
  fUpdateReason = ieurSelectionChanged;
  Update();
}

void TDuvarEzView::SelectEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height, TIESelOp Op) {
  if (fSelectionBase == iesbClientArea) {
    CenterX = XScr2Bmp(CenterX, true);
    CenterY = YScr2Bmp(CenterY, true);
    // Lengths are only scaled by the zoom percentage, while positions go through the coordinate
    // conversion. At zoom 200 a width of 50 becomes 25.
    Width = Trunc(Width * 100.0 / fZoomX);
    Height = Trunc(Height * 100.0 / fZoomY);
  }
  // Tested after the scaling, because a small size can shrink to 0 there: a width of 1 at zoom 400
  // does.
  if (Width <= 0 || Height <= 0) return;
  const TBmpSize bs = WorkSize(fIEBitmap);
  BeginSelectionShape(Op);
  const int32_t rx = Width / 2, ry = Height / 2;
  // The number of points is about a quarter of the circumference of the circle on the smaller
  // radius. For 100 x 60 the smaller radius is 30, which gives 188 / 4 = 47 points. At least 3 are
  // used, so that tiny ellipses still form a polygon.
  const int32_t n = std::max(3, Trunc(std::min(rx, ry) * 2 * kPi) / 4);
  for (int32_t i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    const int32_t x = Clamp32(Round(std::cos(a) * rx + CenterX), 0, bs.W);
    const int32_t y = Clamp32(Round(std::sin(a) * ry + CenterY), 0, bs.H);
    AnimPolygonAddPtEx(fHPolySel, x, y);
  }
  if (Op == iespReplace) fSelectionMask->Empty();
  EndSelect();
  fUpdateReason = ieurSelectionChanged;
  Update();
  ShowSelectionEx(true);
}

void TDuvarEzView::SelectRoundRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, int32_t RoundWidth,
                                   int32_t RoundHeight, TIESelOp Op) {
  if (fSelectionBase == iesbClientArea) {
    Left = XScr2Bmp(Left, true);
    Top = YScr2Bmp(Top, true);
    Right = XScr2Bmp(Right, true);
    Bottom = YScr2Bmp(Bottom, true);
    RoundWidth = Trunc(RoundWidth * 100.0 / fZoomX);
    RoundHeight = Trunc(RoundHeight * 100.0 / fZoomY);
  }
  const TBmpSize bs = WorkSize(fIEBitmap);
  BeginSelectionShape(Op);
  // RoundWidth x RoundHeight samples per corner would give none at 0 and millions for large corners.
  const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(int64_t(RoundWidth) * RoundHeight, 2, 4096));
  // One buffer of samples serves all four corners in turn. Radii of 20 x 20 give 400 samples each,
  // while 100 x 100 is held at 4096.
  std::vector<TPoint> pts(static_cast<size_t>(n));
  const int32_t rw = RoundWidth, rh = RoundHeight;
  auto corner = [&](TPoint p0, TPoint p1, TPoint p2, TPoint p3, bool reversed) {
    IEBezier2D4Controls(p0, p1, p2, p3, pts.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      const TPoint& p = pts[size_t(reversed ? n - 1 - i : i)];
      AnimPolygonAddPtEx(fHPolySel, std::clamp(p.X, 0, bs.W), std::clamp(p.Y, 0, bs.H));
    }
  };
  // The control points run from the vertical side towards the horizontal edge at each corner.
  // Reading the second and fourth corners backwards makes the whole outline go round in one
  // direction, and the straight sides arise from joining one corner to the next. For Left = Top =
  // 10 and radii 8 x 6 the first corner goes from (10,16) to (18,10).
  corner(TPoint(Left, Top + rh), TPoint(Left, Top), TPoint(Left + rw, Top), TPoint(Left + rw, Top), false);
  corner(TPoint(Right, Top + rh), TPoint(Right, Top), TPoint(Right - rw, Top), TPoint(Right - rw, Top), true);
  corner(TPoint(Right, Bottom - rh), TPoint(Right, Bottom), TPoint(Right - rw, Bottom), TPoint(Right - rw, Bottom),
         false);
  corner(TPoint(Left, Bottom - rh), TPoint(Left, Bottom), TPoint(Left + rw, Bottom), TPoint(Left + rw, Bottom), true);
  if (Op == iespReplace) fSelectionMask->Empty();
  EndSelect();
  fUpdateReason = ieurSelectionChanged;
  Update();
  ShowSelectionEx(true);
}

void TDuvarEzView::AddSelPointEx(int32_t x, int32_t y) {
  if (fSelectionBase == iesbClientArea) {
    x = XScr2Bmp(x, true);
    y = YScr2Bmp(y, true);
  }
  const TBmpSize bs = WorkSize(fIEBitmap);
  // The upper limits are the full width and height, matching the exclusive right and bottom edges
  // of the outline. The mask does not change until the selection is ended.
  AnimPolygonAddPtEx(fHPolySel, std::clamp(x, 0, bs.W), std::clamp(y, 0, bs.H));
  ShowSelectionEx(true);
}

void TDuvarEzView::AddSelPoint(int32_t x, int32_t y) {
  AddSelPointEx(x, y);
  Invalidate();
}

void TDuvarEzView::AddSelBreakEx() {
  if (fHPolySel->PolyCount > 0) AnimPolygonAddBreak(fHPolySel);
}

void TDuvarEzView::AddSelBreak() { AddSelBreakEx(); }

void TDuvarEzView::DelLastSelPoint() {
  // The first point is never removed here, so an outline being drawn keeps its starting point.
  if (fHPolySel->PolyCount < 2) return;
  AnimPolygonRemoveLastPoint(fHPolySel);
  Invalidate();
}

// Draws the outline into the mask without emptying it first. Callers that replace a selection must
// empty the mask beforehand; callers that add to it leave it as it is.
void TDuvarEzView::EndSelect() {
  fSelectionMask->DrawPolygon(fSelectionIntensity, GetPolySelArray(), GetPolySelCount());
  // If nothing ended up in the mask there is no selection, so the outline is dropped as well and
  // the two stay consistent.
  if (fSelectionMask->IsEmpty()) {
    fSel = false;
    fHPolySel->PolyCount = 0;
  }
}

// For a mask whose contents were set directly: whether a selection exists is read from the mask,
// and the outline points are left alone.
void TDuvarEzView::SelectCustom() {
  fSel = !fSelectionMask->IsEmpty();
  ShowSelectionEx(true);
  fUpdateReason = ieurSelectionChanged;
  Update();
}

void TDuvarEzView::Deselect() {
  if (fSel) {
    fSel = false;
    // No repaint is asked for here because the Update at the end does it.
    HideSelectionEx(false);
  }
  fHPolySel->PolyCount = 0;
  fSelectionMask->Empty();
  // Clearing these states along with the two below makes SelX1 and its siblings read the mask
  // again instead of the outline box.
  fPolySelecting = fLassoSelecting = fRectSelecting = fCircSelecting = false;
  fRectResizing = ieNone;
  // -1 means no move is going on; 0 would not do, since GetMovingGrip returns 0 for a valid grip.
  fSelectMoving = -1;
  RestoreCursor();
  fUpdateReason = ieurSelectionChanged;
  Update();
}

void TDuvarEzView::TerminatePolySelection(bool KeepMask, bool RemoveLastPoint) {
  if (RemoveLastPoint) AnimPolygonRemoveLastPoint(fHPolySel);
  // The earlier mask survives only if the caller asks for it and EnableShiftKey is on; the new
  // outline is then drawn on top of it.
  if (!(KeepMask && EnableShiftKey)) fSelectionMask->Empty();
  EndSelect();
  fUpdateReason = ieurSelectionChanged;
  Update();
  // Reset before the event is raised, so that a handler asking for SelX1 no longer gets the box of
  // the outline on account of this flag.
  fPolySelecting = false;
  DoSelectionChange();
}

void TDuvarEzView::DoDoubleClickEx(bool KeepMask) {
  if (fPolySelecting && !fLassoSelecting) TerminatePolySelection(KeepMask, true);
}

// ---------------------------------------------------------------------------------------------------
// Moving and resizing

int32_t TDuvarEzView::SelectMoveEx(int32_t Grip, int32_t MoveX, int32_t MoveY, bool CutBorders) {
  // A rectangle can be redrawn exactly from its four points, so its mask is simply emptied. Other
  // shapes have their mask shifted instead, which keeps what the outline alone does not describe.
  // After the rectangle case, even for a zero move, the mask stays empty until EndSelect draws it.
  fRectMoving = IsRectanglePoly(fHPolySel);
  if (fRectMoving)
    fSelectionMask->Empty();
  else
    fSelectionMask->TranslateBitmap(MoveX, MoveY, CutBorders);
  if (MoveX == 0 && MoveY == 0) return Grip;
  const TBmpSize bs = WorkSize(fIEBitmap);
  AnimPolygonMove(fHPolySel, MoveX, MoveY, bs.W, bs.H, CutBorders);
  AniPolyFunc(this, true);
  return Grip;
}

void TDuvarEzView::MoveSelection(int32_t MoveX, int32_t MoveY, bool Sizing) {
  if (!Sizing) {
    SelectMoveEx(0, MoveX, MoveY, fSelectionOptions.Contains(iesoCutBorders));
    EndSelect();
    fRectMoving = false;
    fUpdateReason = ieurSelectionChanged;
    Update();
    return;
  }
  const TIESelectionBase saved = fSelectionBase;
  // The selection coordinates used below are bitmap pixels, and with a client area base Select
  // would convert them a second time. The destructor of back restores the setting however the
  // function is left.
  fSelectionBase = iesbBitmap;
  struct TBack {
    TDuvarEzView* V;
    TIESelectionBase B;
    ~TBack() { V->fSelectionBase = B; }
  } back{this, saved};
  const int32_t sx1 = SelX1(), sy1 = SelY1(), sx2 = SelX2(), sy2 = SelY2();
  // Limits shrinking so that the rectangle keeps some width, as SelectEx ignores an empty one. For
  // pixels 10 to 19 a move of -50 is held at -8; the new right edge is 19 - 8 + 1 = 12, leaving
  // pixels 10 and 11.
  MoveX = std::max<int64_t>(MoveX, int64_t(sx1) - sx2 + 1);
  MoveY = std::max<int64_t>(MoveY, int64_t(sy1) - sy2 + 1);
  // SelX2 and SelY2 name the last selected pixel, and the added 1 turns them into the exclusive
  // edge that Select takes.
  Select(sx1, sy1, Clamp32(int64_t(sx2) + MoveX + 1, INT32_MIN, INT32_MAX),
         Clamp32(int64_t(sy2) + MoveY + 1, INT32_MIN, INT32_MAX), iespReplace);
}

TIEGrip TDuvarEzView::SelectResizeEx(TIEGrip Grip, int32_t x, int32_t y, bool KeepAspect) {
  // Only an axis-parallel rectangle can be resized; for other outlines the grip comes back
  // unchanged.
  if (!IsRectanglePoly(fHPolySel)) return Grip;
  if (fSelectionBase == iesbClientArea) {
    x = XScr2Bmp(x, true);
    y = YScr2Bmp(y, true);
  }
  const TBmpSize bs = WorkSize(fIEBitmap);
  int64_t X = x, Y = y;
  double r = 0;
  if (KeepAspect) {
    const int64_t h0 = int64_t(fly2) - fly1 + 1;
    if (h0 == 0) return Grip;
    // r is width per height, the inverse of fSelectionAspectRatio: a setting of 0.5 gives r = 2.
    // Without a usable setting it comes from the rectangle flx1..fly2, whose last pixels are
    // included, so 40 x 20 also gives 2.
    r = (fSelectionAspectRatio > 0 && std::isfinite(fSelectionAspectRatio)) ? 1 / fSelectionAspectRatio
                                                                             : double(int64_t(flx2) - flx1 + 1) / h0;
    // A ratio of 0 or not finite leaves nothing to keep: the rectangle is resized freely.
    if (!(r > 0) || !std::isfinite(r)) KeepAspect = false;
  }
  if (KeepAspect) {
    // The anchored coordinate follows from the other; where the original stepped the other one pixel at a
    // time until the result was inside, the first such value is searched directly.
    const int64_t span = 4 * (int64_t(bs.W) + bs.H) + 4 * (std::abs(X) + std::abs(Y)) + 16;
    // Each of these lines keeps the opposite corner fixed and counts both end pixels. With r = 2,
    // flx2 = 49 and fly2 = 29, v = 10 gives 1 - 20 + 29 = 10, a rectangle of 40 x 20.
    auto yTL = [&](int64_t v) { return int64_t(Round(1 + (double(v) - flx2 - 1) / r + fly2)); };
    auto yTR = [&](int64_t v) { return int64_t(Round((double(flx1) - v - 1) / r + fly2)); };
    auto yBR = [&](int64_t v) { return int64_t(Round((double(v) - flx1 + 1) / r + fly1 - 1)); };
    auto yBL = [&](int64_t v) { return int64_t(Round(1 + (double(flx2) - v + 1) / r + fly1)); };
    auto xTS = [&](int64_t v) { return int64_t(Round(r * (double(v) - fly2 - 1) + flx2 + 1)); };
    auto xBS = [&](int64_t v) { return int64_t(Round(r * (double(v) - fly1 + 1) + flx1 - 1)); };
    switch (Grip) {
      // With a fixed ratio a side cannot move alone, so a side grip is turned into a corner grip
      // and both dimensions follow.
      case ieLeftSide:
        Grip = ieTopLeft;
        [[fallthrough]];
      case ieTopLeft:
        // yTL grows with v, so the search goes right. With r = 2, flx2 = 99 and fly2 = 9, X = 20
        // would give Y = -30; X is moved to about 80, where Y reaches 0.
        if (yTL(X) < 0) X = FirstTrue(X, span, [&](int64_t v) { return yTL(v) >= 0; });
        Y = yTL(X);
        break;
      case ieTopRight:
        // yTR falls as v grows, which is why this case searches to the left with LastTrue.
        if (yTR(X) < 0) X = LastTrue(X, span, [&](int64_t v) { return yTR(v) >= 0; });
        Y = yTR(X);
        break;
      case ieRightSide:
        Grip = ieBottomRight;
        [[fallthrough]];
      case ieBottomRight:
        // No search is made here; a corner beyond the right or bottom border is pulled back by the
        // scaling further down.
        Y = yBR(X);
        break;
      case ieBottomLeft:
        if (yBL(X) > bs.H) X = FirstTrue(X, span, [&](int64_t v) { return yBL(v) <= bs.H; });
        Y = yBL(X);
        break;
      case ieTopSide:
        // For the top and bottom sides the pointer's Y leads and X is derived from it, the reverse
        // of the cases above.
        if (xTS(Y) < 0) Y = FirstTrue(Y, span, [&](int64_t v) { return xTS(v) >= 0; });
        X = xTS(Y);
        Grip = ieTopLeft;
        break;
      case ieBottomSide:
        if (xBS(Y) > bs.W) Y = LastTrue(Y, span, [&](int64_t v) { return xBS(v) <= bs.W; });
        X = xBS(Y);
        Grip = ieBottomRight;
        break;
      default:
        break;
    }
  }
  const bool right = Grip == ieTopRight || Grip == ieBottomRight || Grip == ieRightSide;
  const bool left = Grip == ieTopLeft || Grip == ieBottomLeft || Grip == ieLeftSide;
  const bool lower = Grip == ieBottomRight || Grip == ieBottomLeft || Grip == ieBottomSide;
  const bool upper = Grip == ieTopLeft || Grip == ieTopRight || Grip == ieTopSide;
  // The pointer names a pixel, while the right and bottom edges of the outline are exclusive, so
  // those edges lie one further.
  if (right) ++X;
  if (lower) ++Y;
  int64_t rx1 = fHPolySel->RX1, ry1 = fHPolySel->RY1, rx2 = fHPolySel->RX2, ry2 = fHPolySel->RY2;
  // If the dragged edge lands on the opposite one it is set one pixel off, so the width cannot
  // become 0 at this step. The three lines below do the same for their edges.
  if (right) rx2 = X == rx1 ? rx1 + 1 : X;
  if (left) rx1 = X == rx2 ? rx2 - 1 : X;
  if (upper) ry1 = Y == ry2 ? ry2 - 1 : Y;
  if (lower) ry2 = Y == ry1 ? ry1 + 1 : Y;
  // The dragged edge has passed the opposite one, so the grip is swapped for its mirror image. The
  // caller receives it as the result, and the next movement then continues with the edge under the
  // pointer. The table is indexed by the grip's value and must stay in the order of TIEGrip.
  if (rx1 > rx2) {
    static const TIEGrip mirrorH[] = {ieNone,      ieTopRight,  ieTopLeft,  ieBottomLeft,  ieBottomRight,
                                      ieRightSide, ieLeftSide,  ieTopSide,  ieBottomSide,  ieRotationCenter};
    Grip = mirrorH[Grip];
  }
  if (ry1 > ry2) {
    static const TIEGrip mirrorV[] = {ieNone,     ieBottomLeft, ieBottomRight, ieTopRight,   ieTopLeft,
                                      ieLeftSide, ieRightSide,  ieBottomSide,  ieTopSide,    ieRotationCenter};
    Grip = mirrorV[Grip];
  }
  fHPolySel->PolyCount = 0;
  if (rx1 > rx2) std::swap(rx1, rx2);
  if (ry1 > ry2) std::swap(ry1, ry2);
  if (KeepAspect && r > 0) {
    // AdjustRectWithRatio: a corner that left the bitmap is pulled back along the ratio.
    const double w = double(rx2 - rx1), h = double(ry2 - ry1);
    // s becomes the largest scale, at most 1, that removes each overhang. With rx1 = 60, rx2 = 140
    // and a bitmap 100 wide, s = 40 / 80 = 0.5, so a height of 40 shrinks to 20 as well.
    double s = 1;
    if (rx2 > bs.W && w > 0) s = std::min(s, (bs.W - double(rx1)) / w);
    if (ry2 > bs.H && h > 0) s = std::min(s, (bs.H - double(ry1)) / h);
    if (rx1 < 0 && w > 0) s = std::min(s, double(rx2) / w);
    if (ry1 < 0 && h > 0) s = std::min(s, double(ry2) / h);
    // A scale of 0 or less means that the fixed edge is itself at or beyond the border. No scaling
    // can help then, and the clamping below does the rest.
    if (s < 1 && s > 0) {
      if (rx1 < 0 || left)
        rx1 = rx2 - int64_t(Round(w * s));
      else
        rx2 = rx1 + int64_t(Round(w * s));
      if (ry1 < 0 || upper)
        ry1 = ry2 - int64_t(Round(h * s));
      else
        ry2 = ry1 + int64_t(Round(h * s));
    }
  }
  int32_t a = Clamp32(rx1, 0, bs.W), b = Clamp32(ry1, 0, bs.H), c = Clamp32(rx2, 0, bs.W), d = Clamp32(ry2, 0, bs.H);
  OrdCor(a, b, c, d);
  // The corners are added in the same order as in SelectEx, so IsRectanglePoly holds for the next
  // movement. Only the outline changes; the mask is not redrawn here.
  AnimPolygonAddPtEx(fHPolySel, a, b);
  AnimPolygonAddPtEx(fHPolySel, c, b);
  AnimPolygonAddPtEx(fHPolySel, c, d);
  AnimPolygonAddPtEx(fHPolySel, a, d);
  ShowSelectionEx(true);
  return Grip;
}

// ---------------------------------------------------------------------------------------------------
// Queries

bool TDuvarEzView::IsPointInsideSelection(int32_t x, int32_t y) {
  if (fSelectionBase == iesbClientArea) {
    x = XScr2Bmp(x, true);
    y = YScr2Bmp(y, true);
  }
  // The mask is asked and not the outline, so selections of several parts or set without an
  // outline are answered too.
  return fSelectionMask->IsPointInside(x, y);
}

TPoint TDuvarEzView::GetPolySel(int32_t idx) {
  // An index outside the list gives (0,0), which cannot be told from a real point at the origin;
  // check against GetPolySelCount first.
  if (idx < 0 || idx >= GetPolySelCount()) return TPoint(0, 0);
  return GetPolySelArray()[idx];
}

TIEGrip TDuvarEzView::GetGripAt(int32_t x, int32_t y) {
  if (!fHPolySel->Enabled || !fHPolySel->Sizeable || !IsRectanglePoly(fHPolySel) || fRectSelecting) return ieNone;
  const TPoint* p = fHPolySel->Poly.data();
  // Points 0 and 2 are opposite corners whichever way the rectangle runs round, and OrdCor then
  // puts them in order.
  int32_t sx1 = XBmp2Scr(p[0].X, true), sy1 = YBmp2Scr(p[0].Y, true);
  int32_t sx2 = XBmp2Scr(p[2].X, true), sy2 = YBmp2Scr(p[2].Y, true);
  OrdCor(sx1, sy1, sx2, sy2);
  const TPoint corners[4] = {TPoint(sx1, sy1), TPoint(sx2, sy1), TPoint(sx2, sy2), TPoint(sx1, sy2)};
  static const TIEGrip cornerGrips[4] = {ieTopLeft, ieTopRight, ieBottomRight, ieBottomLeft};
  // Corners are tested before sides, because a pointer near a corner is usually close to two sides
  // as well and would otherwise get a side grip.
  for (int i = 0; i < 4; ++i)
    if (std::abs(int64_t(x) - corners[i].X) <= fGripSize && std::abs(int64_t(y) - corners[i].Y) <= fGripSize)
      return cornerGrips[i];
  // Distance to a vertical segment at sx between ya and yb, and to a horizontal one.
  auto distV = [&](int64_t sx, int64_t ya, int64_t yb) {
    // Measures to the segment and not to its endless line: beyond an end, the distance to that end
    // counts. Two pixels beside the line and three below its end gives about 3.6, which is no hit.
    const double dy = y < ya ? double(ya - y) : (y > yb ? double(y - yb) : 0.0);
    return std::hypot(double(x - sx), dy);
  };
  auto distH = [&](int64_t sy, int64_t xa, int64_t xb) {
    const double dx = x < xa ? double(xa - x) : (x > xb ? double(x - xb) : 0.0);
    return std::hypot(dx, double(y - sy));
  };
  // On a very small rectangle several sides can be within reach; the first match wins, in the
  // order left, right, top, bottom.
  if (distV(sx1, sy1, sy2) < 3) return ieLeftSide;
  if (distV(sx2, sy1, sy2) < 3) return ieRightSide;
  if (distH(sy1, sx1, sx2) < 3) return ieTopSide;
  if (distH(sy2, sx1, sx2) < 3) return ieBottomSide;
  return ieNone;
}

TIEGrip TDuvarEzView::GetResizingGrip(int32_t x, int32_t y, TShiftState Shift) {
  if (Shift.Contains(ssShift)) return ieNone;
  return GetGripAt(x, y);
}

int32_t TDuvarEzView::GetMovingGrip(int32_t x, int32_t y, TShiftState Shift) {
  if (Shift.Contains(ssShift) || fSelectionMask->IsEmpty() || fRectSelecting || fPolySelecting || fCircSelecting)
    return -1;
  const TIESelectionBase saved = fSelectionBase;
  // x and y are client coordinates here whatever base is set, so the base is switched for the one
  // call and put back before the result is used.
  fSelectionBase = iesbClientArea;
  const bool inside = IsPointInsideSelection(x, y);
  fSelectionBase = saved;
  return inside && fSelectionOptions.Contains(iesoMoveable) ? 0 : -1;
}

// While a selection is being drawn, moved or resized the mask can be empty or out of date, so the
// outline's box is reported. Otherwise the mask is the authority. The three methods below follow
// the same rule.
int32_t TDuvarEzView::SelX1() {
  if (fPolySelecting || fRectSelecting || fCircSelecting || fRectResizing != ieNone || fSelectMoving >= 0)
    return fHPolySel->RX1;
  return fSelectionMask->X1();
}
int32_t TDuvarEzView::SelY1() {
  if (fPolySelecting || fRectSelecting || fCircSelecting || fRectResizing != ieNone || fSelectMoving >= 0)
    return fHPolySel->RY1;
  return fSelectionMask->Y1();
}
int32_t TDuvarEzView::SelX2() {
  // The outline's right edge is exclusive while the mask gives its last pixel. Subtracting 1 makes
  // both sources agree: an edge of 20 is reported as 19.
  if (fPolySelecting || fRectSelecting || fCircSelecting || fRectResizing != ieNone || fSelectMoving >= 0)
    return fHPolySel->RX2 - 1;
  return fSelectionMask->X2();
}
int32_t TDuvarEzView::SelY2() {
  if (fPolySelecting || fRectSelecting || fCircSelecting || fRectResizing != ieNone || fSelectMoving >= 0)
    return fHPolySel->RY2 - 1;
  return fSelectionMask->Y2();
}

TRect TDuvarEzView::SelectedRect() {
  if (fSel) {
    const int32_t x1 = SelX1(), y1 = SelY1();
    // The last two values are a width and a height. Both end pixels count, so 10 to 19 gives 10.
    return TRect(x1, y1, SelX2() - x1 + 1, SelY2() - y1 + 1);
  }
  if (fIEBitmap) return TRect(0, 0, fIEBitmap->Width(), fIEBitmap->Height());
  return TRect(0, 0, 0, 0);
}

// ---------------------------------------------------------------------------------------------------
// Visibility, options and styles

void TDuvarEzView::ShowSelectionEx(bool Redraw) {
  fHPolySel->Enabled = true;
  if (Redraw) AniPolyFunc(this, true);
}

void TDuvarEzView::HideSelectionEx(bool Repaint) {
  fHPolySel->Enabled = false;
  if (Repaint && fLockPaint == 0) Invalidate();
}

void TDuvarEzView::SetVisibleSelection(bool Value) {
  // Only the showing of the outline changes; fSel and the mask keep the selection itself.
  fVisibleSelection = Value;
  if (Value)
    ShowSelectionEx(true);
  else
    HideSelectionEx(true);
  fUpdateReason = ieurSelectionChanged;
  Update();
}

void TDuvarEzView::SetSelectionOptions(TIESelectionOptions Value) {
  fSelectionOptions = Value;
  // The outline has its own copies of these three options, so they must be passed on whenever the
  // set changes. Moving and border cutting are read from fSelectionOptions when needed.
  fHPolySel->Animated = Value.Contains(iesoAnimated);
  fHPolySel->Sizeable = Value.Contains(iesoSizeable);
  fHPolySel->ShowCenter = Value.Contains(iesoShowCenter);
  fUpdateReason = ieurSelectionChanged;
  Update();
}

void TDuvarEzView::SetSelectionGripStyle(TColor GripColor1, TColor GripColor2, TBrushStyle GripBrushStyle,
                                         int32_t GripSize, bool ExtendedGrips, TIEGripShape Shape) {
  // The values are only stored, with no repaint. The size also sets how near a corner GetGripAt
  // must be hit.
  fGripColor1 = GripColor1;
  fGripColor2 = GripColor2;
  fGripBrushStyle = GripBrushStyle;
  fGripSize = GripSize;
  fExtendedGrips = ExtendedGrips;
  fGripShape = Shape;
}

void TDuvarEzView::GetSelectionGripStyle(TColor& GripColor1, TColor& GripColor2, TBrushStyle& GripBrushStyle,
                                         int32_t& GripSize, bool& ExtendedGrips, TIEGripShape& Shape) {
  GripColor1 = fGripColor1;
  GripColor2 = fGripColor2;
  GripBrushStyle = fGripBrushStyle;
  GripSize = fGripSize;
  ExtendedGrips = fExtendedGrips;
  Shape = fGripShape;
}

TRect TDuvarEzView::AdjustRectToAspectRatio(const TRect& Rect, bool FullClient) {
  // Without an image there are no proportions to apply, so the rectangle comes back as given.
  if (!fIEBitmap || GetIsEmpty()) return Rect;
  const int32_t w = FullClient ? GetClientWidth() : ClientWidthLessRulers();
  const int32_t h = FullClient ? GetClientHeight() : ClientHeightLessRulers();
  return IEAdjustRectToAspectRatio(Rect, w, h, fIEBitmap->Width(), fIEBitmap->Height(), _fmFitWithinRect);
}

void TDuvarEzView::SetSelColor1(TColor Value) {
  fSelColor1 = Value;
  // The outline carries its own colour, so the setting and the outline are changed together.
  fHPolySel->Color1 = Value;
  Invalidate();
}

void TDuvarEzView::SetSelColor2(TColor Value) {
  fSelColor2 = Value;
  fHPolySel->Color2 = Value;
  Invalidate();
}

void TDuvarEzView::SetSelectionAspectRatio(double Value) {
  if (Value == fSelectionAspectRatio) return;
  fSelectionAspectRatio = Value;
  // The ratio also controls resizing: 0 removes iesoSizeable, while other values, the -1 that
  // SelectEx uses for squares included, add it. The outline's copy is updated to match.
  if (Value != 0)
    fSelectionOptions.Include(iesoSizeable);
  else
    fSelectionOptions.Exclude(iesoSizeable);
  fHPolySel->Sizeable = fSelectionOptions.Contains(iesoSizeable);
}

void TDuvarEzView::SetSelectionMarkOuterStyle(int32_t Alpha, TColor Color) {
  fSelectionMarkOuterAlpha = Alpha;
  fSelectionMarkOuterColor = Color;
}

void TDuvarEzView::MakeSelectionFeather(double Radius) {
  // Writing the radius test as a negation also rejects NaN, for which each comparison is false.
  if (!fSel || fSelectionMask->BitsPerPixel() != 8 || fSelectionMask->IsEmpty() || !(Radius > 0) ||
      !std::isfinite(Radius))
    return;
  // The outline no longer describes a mask with soft edges, so it is dropped and the mask alone
  // carries the selection.
  fHPolySel->PolyCount = 0;
  TIEMask& m = *fSelectionMask;
  // The blurred area reaches five radii beyond the mask's box, and at least one pixel: a radius of
  // 2 gives 10, one of 0.1 gives 1. The radius is capped before the multiplication so that the
  // conversion stays in range.
  const int64_t grow = std::max<int64_t>(1, Trunc64(std::min(Radius, 1e6) * 5));
  const int32_t x1 = Clamp32(m.X1() - grow, 0, m.Width() - 1), y1 = Clamp32(m.Y1() - grow, 0, m.Height() - 1);
  const int32_t x2 = Clamp32(m.X2() + grow, 0, m.Width() - 1), y2 = Clamp32(m.Y2() + grow, 0, m.Height() - 1);
  // The blur works on a gray buffer: the mask's bytes go through one and back.
  TIEBitmap gray(m.Width(), m.Height(), ie8g);
  for (int32_t y = y1; y <= y2; ++y)
    std::copy_n(m.GetScanLine(y) + x1, x2 - x1 + 1, static_cast<uint8_t*>(gray.GetScanLine(y)) + x1);
  _IEGBlurRect8(&gray, x1, y1, x2, y2, Radius);
  // Only the enlarged rectangle is copied back, so mask bytes outside it keep their values.
  for (int32_t y = y1; y <= y2; ++y)
    std::copy_n(static_cast<uint8_t*>(gray.GetScanLine(y)) + x1, x2 - x1 + 1, m.GetScanLine(y) + x1);
  // The bytes were written straight into the scan lines, so what the mask keeps about its contents
  // has to be brought up to date before the selection is shown.
  m.SyncRect();
  m.SyncFull();
  ShowSelectionEx(true);
  fUpdateBackBuffer = true;
  Update();
}

// ---------------------------------------------------------------------------------------------------
// Events

void TDuvarEzView::DoBeforeSelectionChange() {
  // The handler runs inside WithUserSelectionBase, as it does in DoSelectionChanging; with no
  // handler set nothing is switched.
  if (OnBeforeSelectionChange) WithUserSelectionBase([&] { OnBeforeSelectionChange(this); });
}

void TDuvarEzView::DoSelectionChanging() {
  if (OnSelectionChanging) WithUserSelectionBase([&] { OnSelectionChanging(this); });
}

void TDuvarEzView::DoSelectionChange() {
  // Unlike the two events above, this handler is called directly and sees fSelectionBase as it
  // stands at that moment.
  if (OnSelectionChange) OnSelectionChange(this);
}
