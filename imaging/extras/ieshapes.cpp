// Shape outlines are built from a few primitives (arcs, regular polygons, stars, point lists) in a
// 1000 x 1000 box; drawing maps them into the target box, turns them, and fills with holes cut out
// through one "keyhole" polygon per part, so no background is painted into a hole.
#include "imaging/extras/ieshapes.h"

#include <algorithm>
#include <cmath>

#include "imaging/extras/iecanvas.h"
#include "imaging/util/iegeom.h"

namespace {

using Pts = std::vector<TPoint>;

// Rounds to whole box units, so every outline built through here is exact to about 1/1000 of the
// target box.
TPoint P(double x, double y) { return TPoint(Round(x), Round(y)); }

// Arc of the ellipse (cx, cy, rx, ry) from angle a0 to a1 (degrees, counter-clockwise on the screen), n steps.
void Arc(Pts& out, double cx, double cy, double rx, double ry, double a0, double a1, int n) {
  // Both ends are included, so n steps give n + 1 points; n must not be 0. With a1 below a0 the
  // arc runs clockwise, which callers use to trace corners and inner edges.
  for (int i = 0; i <= n; ++i) {
    const double a = (a0 + (a1 - a0) * i / n) * M_PI / 180;
    // Screen Y grows downwards, so the sine is subtracted: 90 degrees lands at the top, (cx, cy -
    // ry).
    out.push_back(P(cx + rx * std::cos(a), cy - ry * std::sin(a)));
  }
}

// Gives exactly n points, starting at the top middle and running counter-clockwise. For the full
// box the first is (500, 0).
Pts Ellipse(double x1, double y1, double x2, double y2, int n = 100) {
  Pts p;
  Arc(p, (x1 + x2) / 2, (y1 + y2) / 2, (x2 - x1) / 2, (y2 - y1) / 2, 90, 450, n);
  p.pop_back();  // the last point repeats the first
  return p;
}

// A regular polygon (or star with inner radius ratio) of n corners, first corner at the top.
Pts Star(int n, double inner) {
  Pts p;
  // With inner above 0, outer and inner corners alternate, so Star(5, 0.38) has 10 points with the
  // inner ones at radius 190. Star(5, 0) is a plain pentagon of 5 points.
  const int steps = inner > 0 ? 2 * n : n;
  for (int i = 0; i < steps; ++i) {
    const double r = inner > 0 && i % 2 ? 500 * inner : 500;
    const double a = M_PI / 2 + 2 * M_PI * i / steps;
    p.push_back(P(500 + r * std::cos(a), 500 - r * std::sin(a)));
  }
  return p;
}

// Flips inside the 1000 box. One flip reverses the winding of the outline, two flips restore it.
Pts Mirror(Pts p, bool horz, bool vert) {
  for (TPoint& q : p) {
    if (horz) q.X = 1000 - q.X;
    if (vert) q.Y = 1000 - q.Y;
  }
  return p;
}

// Reflects across the main diagonal, turning a left-pointing outline into an upward one: the tip
// (0, 500) becomes (500, 0).
Pts Transpose(Pts p) {
  for (TPoint& q : p) std::swap(q.X, q.Y);
  return p;
}

// Four quarter arcs, clockwise from the top right corner. The straight sides are not listed: they
// appear where the end of one arc joins the start of the next. r must not exceed half a side, or
// the arcs overlap.
Pts RoundRect(double x1, double y1, double x2, double y2, double r) {
  Pts p;
  Arc(p, x2 - r, y1 + r, r, r, 90, 0, 6);
  Arc(p, x2 - r, y2 - r, r, r, 0, -90, 6);
  Arc(p, x1 + r, y2 - r, r, r, -90, -180, 6);
  Arc(p, x1 + r, y1 + r, r, r, 180, 90, 6);
  return p;
}

// A rounded balloon over the top 3/4 of the box with a tail to the bottom edge: the tail leaves the balloon
// between bx1 and bx2 and ends at (tipX, 1000).
Pts Speech(double bottom, double bx1, double bx2, double tipX) {
  // Traced clockwise, so the lower edge is walked from right to left and bx2 must be the larger of
  // the two. The tail base has to stay between the corner arcs, that is within 150 to 850.
  Pts p;
  const double r = 150;
  Arc(p, 1000 - r, r, r, r, 90, 0, 6);
  Arc(p, 1000 - r, bottom - r, r, r, 0, -90, 6);
  p.push_back(P(bx2, bottom));
  p.push_back(P(tipX, 1000));
  p.push_back(P(bx1, bottom));
  Arc(p, r, bottom - r, r, r, -90, -180, 6);
  Arc(p, r, r, r, r, 180, 90, 6);
  return p;
}

Pts Heart(double x1, double y1, double x2, double y2, int n = 100) {
  Pts p;
  for (int i = 0; i < n; ++i) {
    // Starts at the notch and runs clockwise. At t = 0, x is 0 and y is 13 - 5 - 2 - 1 = 5, which
    // maps to (12 - 5) / 29, about 24% down the box. At t = pi, y is -17, which maps to the bottom
    // edge.
    const double t = 2 * M_PI * i / n;
    const double x = 16 * std::pow(std::sin(t), 3);
    const double y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
    // x in -16..16, y in about -17..12 (up)
    p.push_back(P(x1 + (x + 16) / 32 * (x2 - x1), y1 + (12 - y) / 29 * (y2 - y1)));
  }
  return p;
}

Pts Explosion(int n) {
  Pts p;
  // Even entries are spike lengths and odd entries are the dents between them, as fractions of
  // 500. The pattern repeats after 6 spikes, so the default 12 spikes go through it twice.
  static const double radii[] = {1.0, 0.55, 0.9, 0.6, 0.97, 0.5, 0.85, 0.62, 1.0, 0.58, 0.8, 0.52};
  for (int i = 0; i < 2 * n; ++i) {
    const double r = i % 2 ? 500 * radii[(i / 2 * 2 + 1) % 12] : 500 * radii[(i / 2 * 2) % 12];
    // The dents are turned a further 0.08 radians (about 4.6 degrees), so the spikes lean instead
    // of standing symmetrically.
    const double a = M_PI / 2 + 2 * M_PI * i / (2 * n) + (i % 2 ? 0.08 : 0);
    p.push_back(P(500 + r * std::cos(a), 500 - r * std::sin(a)));
  }
  return p;
}

// A value outside lo..hi is replaced by the default, not clamped: with 3..50 and default 5, both 2
// and 51 give 5.
int Modified(int32_t m, int def, int lo, int hi) { return m >= lo && m <= hi ? m : def; }

}  // namespace

// Starts with one solid contour and lets the chosen case fill it, then append holes or further
// solid parts. A hole must come after the solid part it belongs to, because IEDrawShape attaches
// it to the last solid one. A shape without a case returns a single contour with no points.
std::vector<TIEShapeContour> IEShapeContours(TIEShape Shape, int32_t Modifier) {
  std::vector<TIEShapeContour> c(1);
  // p refers into c[0], and growing c may move its elements. Finish the main outline before
  // calling hole or c.push_back; p must not be used afterwards.
  Pts& p = c[0].Points;
  auto list = [&](std::initializer_list<TPoint> l) { p.assign(l); };
  auto hole = [&](Pts h) { c.push_back({std::move(h), true}); };
  switch (Shape) {
    case iesEllipse: p = Ellipse(0, 0, 1000, 1000); break;
    case iesHalfEllipse:
      // The centre lies on the bottom edge with a vertical radius of the full height, so the arc
      // fills the box. Closing the outline from (1000, 1000) back to (0, 1000) makes the flat
      // base.
      Arc(p, 500, 1000, 500, 1000, 180, 0, 100);
      break;
    case iesQuarterEllipse:
      // Centred on the bottom left corner; the centre is added as the last point to form the two
      // straight sides.
      Arc(p, 0, 1000, 1000, 1000, 0, 90, 99);
      p.push_back(TPoint(0, 1000));
      break;
    case iesEllipseSegment:
      // Three quarters of a full ellipse; the centre point closes it like a pie, leaving the lower
      // right quarter open.
      Arc(p, 500, 500, 500, 500, 0, 270, 99);
      p.push_back(TPoint(500, 500));
      break;
    case iesRectangle: list({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}); break;
    case iesRoundRect: p = RoundRect(0, 0, 1000, 1000, 150); break;
    case iesTriangle: list({{500, 0}, {1000, 1000}, {0, 1000}}); break;
    case iesCorner: list({{0, 0}, {300, 0}, {300, 700}, {1000, 700}, {1000, 1000}, {0, 1000}}); break;
    case iesDiamond: list({{500, 0}, {1000, 500}, {500, 1000}, {0, 500}}); break;
    case iesPentagon: p = Star(5, 0); break;
    case iesHexagon: p = Star(6, 0); break;
    case iesHeptagon: p = Star(7, 0); break;
    case iesOctagon: p = Star(8, 0); break;
    case iesCustomShape: p = Star(Modified(Modifier, 5, 3, 50), 0); break;
    case iesStar5: p = Star(5, 0.38); break;
    case iesStar6: p = Star(6, 0.5); break;
    case iesCustomStar: p = Star(Modified(Modifier, 8, 3, 50), 0.5); break;
    case iesArrowLeft:
    case iesArrowRight:
    case iesArrowUp:
    case iesArrowDown: {
      // Only the left arrow is stored. Right is its mirror image, up its transpose, and down the
      // transpose flipped vertically. Change the proportions here and all four directions follow.
      Pts a{{0, 500}, {400, 0}, {400, 300}, {1000, 300}, {1000, 700}, {400, 700}, {400, 1000}};
      if (Shape == iesArrowRight) a = Mirror(a, true, false);
      if (Shape == iesArrowUp) a = Transpose(a);
      if (Shape == iesArrowDown) a = Mirror(Transpose(a), false, true);
      p = a;
      break;
    }
    case iesArrowLeftRight:
    case iesArrowUpDown: {
      Pts a{{0, 500}, {250, 0}, {250, 300}, {750, 300}, {750, 0}, {1000, 500}, {750, 1000}, {750, 700}, {250, 700}, {250, 1000}};
      // The arrow is symmetrical end to end, so the vertical form needs the transpose alone.
      p = Shape == iesArrowUpDown ? Transpose(a) : a;
      break;
    }
    case iesArrowNW:
    case iesArrowNE:
    case iesArrowSW:
    case iesArrowSE: {
      // Drawn pointing to the top left. The east variants flip horizontally, the south ones
      // vertically, and SE does both.
      Pts a{{0, 0}, {600, 0}, {400, 200}, {1000, 800}, {800, 1000}, {200, 400}, {0, 600}};
      p = Mirror(a, Shape == iesArrowNE || Shape == iesArrowSE, Shape == iesArrowSW || Shape == iesArrowSE);
      break;
    }
    case iesFatArrowLeft:
    case iesFatArrowRight:
    case iesFatArrowUp:
    case iesFatArrowDown: {
      Pts a{{0, 500}, {500, 0}, {500, 200}, {1000, 200}, {1000, 800}, {500, 800}, {500, 1000}};
      if (Shape == iesFatArrowRight) a = Mirror(a, true, false);
      if (Shape == iesFatArrowUp) a = Transpose(a);
      if (Shape == iesFatArrowDown) a = Mirror(Transpose(a), false, true);
      p = a;
      break;
    }
    case iesShootingArrowNW:
    case iesShootingArrowNE:
    case iesShootingArrowSW:
    case iesShootingArrowSE: {
      // The same mirroring as the plain diagonal arrows, but here the shaft ends in a point at
      // (1000, 1000).
      Pts a{{0, 0}, {500, 0}, {340, 160}, {900, 720}, {1000, 1000}, {720, 900}, {160, 340}, {0, 500}};
      p = Mirror(a, Shape == iesShootingArrowNE || Shape == iesShootingArrowSE,
                 Shape == iesShootingArrowSW || Shape == iesShootingArrowSE);
      break;
    }
    case iesLightningLeft:
    case iesLightningRight: {
      Pts a{{380, 0}, {700, 0}, {520, 350}, {800, 350}, {200, 1000}, {380, 520}, {100, 520}};
      p = Shape == iesLightningRight ? Mirror(a, true, false) : a;
      break;
    }
    case iesExplosion: p = Explosion(12); break;
    case iesCustomExplosion: p = Explosion(Modified(Modifier, 12, 3, 50)); break;
    case iesCross:
      list({{350, 0}, {650, 0}, {650, 350}, {1000, 350}, {1000, 650}, {650, 650}, {650, 1000}, {350, 1000}, {350, 650},
            {0, 650}, {0, 350}, {350, 350}});
      break;
    case iesHeart: p = Heart(0, 0, 1000, 1000); break;
    case iesDoubleHeart:
      // Two overlapping solid parts, neither of them a hole: IEDrawShape fills and outlines each
      // one separately, the second over the first.
      p = Heart(0, 0, 700, 800, 60);
      c.push_back({Heart(400, 300, 1000, 1000, 40), false});
      break;
    case iesCloud:
      for (int i = 0; i < 100; ++i) {
        const double a = 2 * M_PI * i / 100;
        // The sine term is 0 at every 45 degrees, which gives eight dents at radius 0.82 and eight
        // lobes reaching 1.0 between them. The square root keeps the lobes round and the dents
        // sharp.
        const double r = 0.82 + 0.18 * std::sqrt(std::fabs(std::sin(4 * a)));
        p.push_back(P(500 + 500 * r * std::cos(a), 500 - 500 * r * std::sin(a)));
      }
      break;
    case iesMoon:
      // The outer edge goes counter-clockwise round the left side, then the inner arc comes back
      // clockwise. Both arcs end at the same heights: the outer one stops at about (750, 933) and
      // the inner one starts at (560, 933), so each horn ends in a short flat edge.
      Arc(p, 500, 500, 500, 500, 60, 300, 60);
      Arc(p, 800, 500, 480, 500, 240, 120, 40);
      break;
    // The first argument is the lower edge of the balloon: 750 leaves a tail 250 high, 600 one of
    // 400. The tip lies under the tail's base for the In shapes (250 within 200..400) and outside
    // it for the Out shapes (50).
    case iesSpeechBubbleLeftInShort: p = Speech(750, 200, 400, 250); break;
    case iesSpeechBubbleLeftOutShort: p = Speech(750, 200, 400, 50); break;
    case iesSpeechBubbleRightInShort: p = Speech(750, 600, 800, 750); break;
    case iesSpeechBubbleRightOutShort: p = Speech(750, 600, 800, 950); break;
    case iesSpeechBubbleLeftInLong: p = Speech(600, 200, 400, 250); break;
    case iesSpeechBubbleLeftOutLong: p = Speech(600, 200, 400, 50); break;
    case iesSpeechBubbleRightInLong: p = Speech(600, 600, 800, 750); break;
    case iesSpeechBubbleRightOutLong: p = Speech(600, 600, 800, 950); break;
    case iesThoughtBubbleLeft:
    case iesThoughtBubbleRight: {
      p = Ellipse(0, 0, 1000, 750, 80);
      const bool left = Shape == iesThoughtBubbleLeft;
      const double x1 = left ? 180 : 700, x2 = left ? 60 : 860;
      // The small bubbles are separate solid contours below the main one, which ends at 750, so a
      // caller that takes only the first contour loses them.
      c.push_back({Ellipse(x1, 770, x1 + 130, 880, 12), false});
      c.push_back({Ellipse(x2, 910, x2 + 80, 990, 8), false});
      break;
    }
    case iesShield:
      list({{0, 0}, {1000, 0}, {1000, 450}});
      // Continues from (1000, 450) along the lower half of an ellipse to (0, 450); closing the
      // outline adds the left side.
      Arc(p, 500, 450, 500, 550, 0, -90, 30);
      Arc(p, 500, 450, 500, 550, -90, -180, 30);
      break;
    case iesBadge: p = Star(24, 0.9); break;
    case iesNamePlate:
      // Arcs centred on the box corners themselves bite quarter circles out of the plate. The
      // first runs from (880, 0) to (1000, 120), and the others follow clockwise.
      Arc(p, 1000, 0, 120, 120, 180, 270, 8);
      Arc(p, 1000, 1000, 120, 120, 90, 180, 8);
      Arc(p, 0, 1000, 120, 120, 0, 90, 8);
      Arc(p, 0, 0, 120, 120, 270, 360, 8);
      break;
    case iesFrame:
    case iesNarrowFrame:
    case iesFatFrame: {
      const int w = Shape == iesNarrowFrame ? 50 : Shape == iesFatFrame ? 200 : 100;
      list({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
      // Wound in the same direction as the outer outline. IEDrawShape relies on that when it walks
      // the hole backwards.
      hole({{w, w}, {1000 - w, w}, {1000 - w, 1000 - w}, {w, 1000 - w}});
      break;
    }
    case iesCircularFrame:
      p = Ellipse(0, 0, 1000, 1000);
      hole(Ellipse(150, 150, 850, 850, 80));
      break;
  }
  return c;
}

std::vector<TPoint> IEGenerateShapePoints(TIEShape Shape, int32_t Modifier) {
  return IEShapeContours(Shape, Modifier).front().Points;
}

// Width divided by height. The vertical arrows have the reciprocal of the horizontal ones, such as
// 1.5 and 2/3.
double IEShapePreferredAspectRatio(TIEShape Shape) {
  switch (Shape) {
    case iesHalfEllipse: return 1.0;
    case iesArrowLeft:
    case iesArrowRight:
    case iesArrowLeftRight: return 2.0;
    case iesArrowUp:
    case iesArrowDown:
    case iesArrowUpDown: return 0.5;
    case iesFatArrowLeft:
    case iesFatArrowRight: return 1.5;
    case iesFatArrowUp:
    case iesFatArrowDown: return 2.0 / 3.0;
    case iesLightningLeft:
    case iesLightningRight: return 0.6;
    case iesSpeechBubbleLeftInShort:
    case iesSpeechBubbleLeftOutShort:
    case iesSpeechBubbleRightInShort:
    case iesSpeechBubbleRightOutShort:
    case iesSpeechBubbleLeftInLong:
    case iesSpeechBubbleLeftOutLong:
    case iesSpeechBubbleRightInLong:
    case iesSpeechBubbleRightOutLong:
    case iesThoughtBubbleLeft:
    case iesThoughtBubbleRight: return 1.4;
    case iesShield: return 0.8;
    case iesNamePlate: return 2.5;
    default: return 1.0;
  }
}

namespace {

// Clips a polygon to the half-plane (axis coordinate >= v when keepAbove, else <= v).
std::vector<TPointF> ClipHalf(const std::vector<TPointF>& in, bool vertical, double v, bool keepAbove) {
  // Walks the closed polygon edge by edge, keeping the corners inside and adding a point wherever
  // an edge crosses the line. Points on the line count as inside. A concave shape cut into several
  // pieces stays one polygon, joined by edges lying on the line; a polygon wholly outside gives an
  // empty result.
  std::vector<TPointF> out;
  const size_t n = in.size();
  auto coord = [&](const TPointF& q) { return vertical ? q.Y : q.X; };
  auto inside = [&](const TPointF& q) { return keepAbove ? coord(q) >= v : coord(q) <= v; };
  for (size_t i = 0; i < n; ++i) {
    const TPointF& a = in[i];
    const TPointF& b = in[(i + 1) % n];
    const bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    if (ia != ib) {
      // Only reached when exactly one end is inside, so the coordinates differ and the divisor is
      // not 0. Going from 0 to 10 with v = 4 gives t = 0.4.
      const double t = (v - coord(a)) / (coord(b) - coord(a));
      out.push_back(TPointF{a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t});
    }
  }
  return out;
}

TColor MixColors(TColor a, TColor b, double t) {
  // Turned into plain RGB first, since the channel shifts below are meaningless for a symbolic
  // system colour.
  a = ColorToRGB(a);
  b = ColorToRGB(b);
  auto ch = [&](int s) {
    const int x = (a >> s) & 0xFF, y = (b >> s) & 0xFF;
    return static_cast<int>(Round(x + (y - x) * t)) << s;
  };
  return ch(0) | ch(8) | ch(16);
}

}  // namespace

void IEDrawShape(TIECanvas* Canvas, TIEShape Shape, int32_t X, int32_t Y, int32_t W, int32_t H, bool KeepAspect,
                 TColor BorderColor, int32_t BorderWidth, TColor FillColor, TColor FillColor2, bool VerticalGradient,
                 int32_t Angle, int32_t Modifier) {
  if (!Canvas || W <= 0 || H <= 0) return;
  if (KeepAspect) {
    const double r = IEShapePreferredAspectRatio(Shape);
    // The largest box of the wanted ratio that fits. For W = 200, H = 100 and ratio 0.5, w is 50
    // and h stays 100, and X then moves by 75. The lower limit of 1 keeps very thin boxes from
    // vanishing.
    const int32_t w = std::min(W, std::max(1, Round(H * r))), h = std::min(H, std::max(1, Round(W / r)));
    X += (W - w) / 2;
    Y += (H - h) / 2;
    W = w;
    H = h;
  }
  const int32_t p = BorderColor == clNone || BorderWidth <= 0 ? 0 : BorderWidth;
  if (p * 2 >= W || p * 2 >= H) {
    // When the border is at least as wide as the box in one direction, nothing is drawn, not even
    // the fill.
    if (p > 0 && (W <= p || H <= p)) return;
  }
  std::vector<TIEShapeContour> contours = IEShapeContours(Shape, Modifier);
  // Into the box less half the pen on each side.
  const double bx = X + p / 2.0, by = Y + p / 2.0, bw = std::max(1, W - p), bh = std::max(1, H - p);
  // Kept index for index with contours, empty ones included, because the hole pass below looks up
  // both by the same i.
  std::vector<std::vector<TPointF>> pts;
  for (const TIEShapeContour& c : contours) {
    std::vector<TPointF> q;
    for (const TPoint& pt : c.Points) q.push_back(TPointF{bx + pt.X / 1000.0 * bw, by + pt.Y / 1000.0 * bh});
    pts.push_back(std::move(q));
  }
  // Brings negative and large angles into 0..359: -90 becomes 270.
  const int32_t a = ((Angle % 360) + 360) % 360;
  if (a != 0) {
    // Turned about the box centre, then scaled back into the box.
    const double cx = bx + bw / 2, cy = by + bh / 2, rad = a * M_PI / 180, cs = std::cos(rad), sn = std::sin(rad);
    // One extent over all contours together, so holes and small parts keep their place relative to
    // the main outline.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (auto& q : pts)
      for (TPointF& t : q) {
        const double dx = t.X - cx, dy = t.Y - cy;
        // Counter-clockwise with Y pointing down: at 90 degrees a point to the right of the centre
        // moves above it.
        t = TPointF{cx + dx * cs + dy * sn, cy - dx * sn + dy * cs};
        minX = std::min(minX, t.X);
        minY = std::min(minY, t.Y);
        maxX = std::max(maxX, t.X);
        maxY = std::max(maxY, t.Y);
      }
    // A square of side 100 turned by 45 degrees spans 141.4 and is scaled by 0.707. Without
    // KeepAspect each axis is stretched on its own to fill the box; with it the smaller scale
    // serves both and the next line centres the result.
    double sx = maxX > minX ? bw / (maxX - minX) : 1, sy = maxY > minY ? bh / (maxY - minY) : 1;
    if (KeepAspect) sx = sy = std::min(sx, sy);
    const double ox = bx + (bw - (maxX - minX) * sx) / 2, oy = by + (bh - (maxY - minY) * sy) / 2;
    for (auto& q : pts)
      for (TPointF& t : q) t = TPointF{ox + (t.X - minX) * sx, oy + (t.Y - minY) * sy};
  }

  // Each solid part with the holes that follow it, as one polygon bridged through its first point.
  std::vector<std::vector<TPointF>> fills;
  for (size_t i = 0; i < contours.size(); ++i) {
    if (!contours[i].Hole) {
      fills.push_back(pts[i]);
      continue;
    }
    if (fills.empty() || pts[i].empty()) continue;
    std::vector<TPointF>& f = fills.back();
    // A copy, because the push_backs below may move the storage of f and leave a reference
    // dangling.
    const TPointF start = f.front();
    f.push_back(start);
    // The hole runs against the outer outline, and the bridge from start is walked out and back,
    // so its two edges cancel. A square frame becomes 4 + 1 + 4 + 1 + 1 = 11 points.
    for (auto it = pts[i].rbegin(); it != pts[i].rend(); ++it) f.push_back(*it);
    f.push_back(pts[i].back());
    f.push_back(start);
  }
  const bool gradient = FillColor != clNone && FillColor2 != clNone && FillColor != FillColor2;
  // No outline while filling, or the pen would trace the band edges and the bridges into holes.
  // The canvas keeps the pen and brush set here; they are not restored.
  Canvas->Pen().SetStyle(psClear);
  if (gradient) {
    // Bands across the gradient direction, each clipped from the shape and filled with its colour.
    const double lo = VerticalGradient ? Y : X, span = VerticalGradient ? H : W;
    // One band per pixel up to 64 bands, then wider ones: a span of 640 gives bands of 10 pixels.
    const int bands = std::max(1, std::min(64, static_cast<int>(span)));
    for (int b = 0; b < bands; ++b) {
      const double v1 = lo + span * b / bands, v2 = lo + span * (b + 1) / bands;
      Canvas->Brush().SetStyle(bsSolid);
      // Dividing by bands - 1 makes the last band exactly FillColor2; a single band would divide
      // by 0 and takes FillColor.
      Canvas->Brush().SetColor(MixColors(FillColor, FillColor2, bands == 1 ? 0 : static_cast<double>(b) / (bands - 1)));
      for (const auto& f : fills) {
        // Each band reaches half a pixel into the next, so the anti-aliased edges leave no visible
        // seam.
        auto part = ClipHalf(ClipHalf(f, VerticalGradient, v1, true), VerticalGradient, v2 + 0.5, false);
        if (part.size() >= 3) Canvas->PolygonF(part.data(), static_cast<int>(part.size()));
      }
    }
  } else if (FillColor != clNone) {
    Canvas->Brush().SetStyle(bsSolid);
    Canvas->Brush().SetColor(FillColor);
    for (const auto& f : fills) Canvas->PolygonF(f.data(), static_cast<int>(f.size()));
  }
  if (p > 0) {
    Canvas->Brush().SetStyle(bsClear);
    Canvas->Pen().SetStyle(psSolid);
    Canvas->Pen().SetColor(BorderColor);
    Canvas->Pen().SetWidth(p);
    // Strokes the separate contours, not the bridged fills, so no line shows between outline and
    // hole. The first point is repeated because a polyline does not close itself.
    for (auto& q : pts) {
      if (q.empty()) continue;
      q.push_back(q.front());
      Canvas->PolylineF(q.data(), static_cast<int>(q.size()));
    }
  }
}
