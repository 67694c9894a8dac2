// TCanvas: shapes are rasterised (by QPainter or, for thin lines, point by point) into a coverage image
// of the touched area, which one pass then combines with the target by the pen mode.
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/graphics/CanvasTarget.h"

namespace {

// These tables hold run lengths in pixels, a dash and then a gap in turn. Their lengths are even,
// so a pattern that starts over begins with a dash again; TStyledPlotter relies on that when it
// tells dashes by an even index.
constexpr int kStyleDash[] = {18, 6};
constexpr int kStyleDot[] = {3, 3};
constexpr int kStyleDashDot[] = {9, 6, 3, 6};
constexpr int kStyleDashDotDot[] = {9, 3, 3, 3, 3, 3};
constexpr int kStyleAlternate[] = {1, 1};

// A view of one of the tables above. A count of 0 means an unbroken line, and runs is null then,
// so test the count first.
struct TStyleRuns {
  const int* runs = nullptr;
  int count = 0;
};

TStyleRuns RunsOf(TPenStyle s) {
  switch (s) {
    case psDash: return {kStyleDash, 2};
    case psDot: return {kStyleDot, 2};
    case psDashDot: return {kStyleDashDot, 4};
    case psDashDotDot: return {kStyleDashDotDot, 6};
    case psAlternate: return {kStyleAlternate, 2};
    // Styles without a table come back with a count of 0 and are drawn unbroken.
    default: return {};
  }
}

// Alpha is forced to 255 because CommitBand takes alpha 0 as "not painted". Red and blue change
// places: the TColor 0x000000FF becomes 0xFFFF0000.
inline QRgb ToQRgb(TColor c) {
  return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

// Binary raster operation on 24-bit colour values.
inline uint32_t Rop2(TPenMode m, uint32_t P, uint32_t D) {
  uint32_t r;
  switch (m) {
    case pmBlack: r = 0; break;
    case pmWhite: r = 0xFFFFFF; break;
    case pmNop: r = D; break;
    case pmNot: r = ~D; break;
    case pmCopy: r = P; break;
    case pmNotCopy: r = ~P; break;
    case pmMergePenNot: r = P | ~D; break;
    case pmMaskPenNot: r = P & ~D; break;
    case pmMergeNotPen: r = ~P | D; break;
    case pmMaskNotPen: r = ~P & D; break;
    case pmMerge: r = P | D; break;
    case pmNotMerge: r = ~(P | D); break;
    case pmMask: r = P & D; break;
    case pmNotMask: r = ~(P & D); break;
    case pmXor: r = P ^ D; break;
    case pmNotXor: r = ~(P ^ D); break;
    default: r = P; break;
  }
  // The complements also set the top eight bits; the mask brings the result back to 24 bits, so
  // pmNot on black gives 0xFFFFFF.
  return r & 0xFFFFFF;
}

// Ternary raster operation (the truth table in bits 16..23 of the code) on 24-bit values.
inline uint32_t Rop3(uint32_t code, uint32_t P, uint32_t S, uint32_t D) {
  const uint32_t t = (code >> 16) & 0xFF;
  // These tables have a direct formula that gives the same answer as the loop below without
  // building it bit by bit.
  switch (t) {
    case 0xCC: return S;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    case 0x66: return S ^ D;
    case 0x88: return S & D;
    case 0xEE: return S | D;
    default: break;
  }
  uint32_t r = 0;
  // Bit i of the table is the result where the operand bits spell i, with P as 4, S as 2 and D as
  // 1. For 0x5A bits 1, 3, 4 and 6 are set, and their four terms together make P ^ D.
  for (int i = 0; i < 8; ++i) {
    if (!((t >> i) & 1)) continue;
    uint32_t term = ((i & 4) ? P : ~P) & ((i & 2) ? S : ~S) & ((i & 1) ? D : ~D);
    r |= term;
  }
  return r & 0xFFFFFF;
}

// Colour value (0x00RRGGBB order of the surface bytes b, g, r read as b | g<<8 | r<<16).
inline uint32_t ReadPx(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
// Leaves the fourth byte of a 32-bit pixel alone; CommitBand and Blit set it themselves where the
// format has alpha.
inline void WritePx(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}
// QRgb (0xAARRGGBB) to the surface order (b | g<<8 | r<<16).
inline uint32_t QToPx(QRgb q) { return q & 0xFFFFFF; }
// TColor (0x00BBGGRR) to the surface order.
inline uint32_t ColorToPx(TColor c) { return GetBValue(c) | (GetGValue(c) << 8) | (GetRValue(c) << 16); }

// Rectangles that merely touch count as not overlapping. The zeroed result on failure lets callers
// go on with out as an ordinary empty rectangle.
bool Intersect(TRect& out, const TRect& a, const TRect& b) {
  out.Left = std::max(a.Left, b.Left);
  out.Top = std::max(a.Top, b.Top);
  out.Right = std::min(a.Right, b.Right);
  out.Bottom = std::min(a.Bottom, b.Bottom);
  if (out.Right <= out.Left || out.Bottom <= out.Top) {
    out = TRect();
    return false;
  }
  return true;
}

TRect BoundsOf(const QRectF& r, double pad) {
  // Converting a double beyond the Integer range is undefined, so it is clamped first; the limit
  // of 1e9 also leaves room for the + 1 below.
  auto clampI = [](double v) { return static_cast<Integer>(std::clamp(v, -1.0e9, 1.0e9)); };
  // Rounds outwards, with one more pixel at the right and bottom because those edges are excluded.
  // A span from 0 to 10 with a pad of 1.5 becomes -2 to 13.
  return TRect(clampI(std::floor(r.left() - pad)), clampI(std::floor(r.top() - pad)),
               clampI(std::ceil(r.right() + pad)) + 1, clampI(std::ceil(r.bottom() + pad)) + 1);
}

Qt::BrushStyle QtBrushStyle(TBrushStyle s) {
  switch (s) {
    case bsSolid: return Qt::SolidPattern;
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::FDiagPattern;
    case bsBDiagonal: return Qt::BDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
    default: return Qt::NoBrush;
  }
}

}  // namespace

// Coverage image of one operation, in device coordinates. Large areas are worked through in bands of
// rows so that the coverage image stays small.
class TCanvasPainter {
 public:
  // Bounds are logical; the area is kept in device coordinates.
  TCanvasPainter(TCanvas& C, const TRect& Bounds) : fC(C) {
    // fFull stays empty without a target or an overlap, and Run then returns before any change is
    // announced.
    if (!C.fTarget) return;
    if (!Intersect(fFull, Bounds, C.ClipRect())) return;
    // Bounds and ClipRect are both logical, so the origin is added after they have been
    // intersected; from here on the coordinates are those of the device.
    OffsetRect(fFull, C.fOrigin.X, C.fOrigin.Y);
  }
  bool Empty() const { return fFull.IsEmpty(); }
  // The whole area, and the band being painted.
  const TRect& Full() const { return fFull; }
  const TRect& Area() const { return fArea; }
  QImage& Mask() { return fMask; }

  // A painter over the band's mask with device coordinates.
  void Setup(QPainter& p) {
    // Without antialiasing a shape's pixel is either covered or not, which the bitwise pen modes
    // need. PaintText switches it back on for smooth fonts.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Lets callers paint in device coordinates although pixel (0, 0) of the mask is the band's
    // upper-left corner.
    p.translate(-fArea.Left, -fArea.Top);
    p.setBrushOrigin(0, 0);
  }

  // Overwrites the mask, so a later colour wins. Points outside the band are dropped, which lets
  // the caller replay a whole shape for each band.
  void Plot(Integer x, Integer y, QRgb c) {
    if (x < fArea.Left || y < fArea.Top || x >= fArea.Right || y >= fArea.Bottom) return;
    reinterpret_cast<QRgb*>(fMask.scanLine(y - fArea.Top))[x - fArea.Left] = c;
  }

  // Paint() fills the band's mask; each band is then combined with the target.
  template <typename F>
  void Run(TPenMode Mode, F&& Paint) {
    if (Empty()) return;
    // Paint is called once for each band and has to produce the whole picture again each time;
    // anything that advances while painting, such as a dash position, must start afresh inside it.
    constexpr int64_t kBandPixels = 1 << 20;
    const int64_t w = fFull.Width();
    // An area 4000 wide gets bands of 1048576 / 4000 = 262 rows. The lower limit of 1 keeps the
    // loop moving when a single row exceeds the budget.
    const int64_t bandH = std::clamp<int64_t>(kBandPixels / w, 1, fFull.Height());
    // Listeners are told once before the first band and once after the last, however many bands
    // there are.
    fC.Changing();
    for (int64_t top = fFull.Top; top < fFull.Bottom; top += bandH) {
      fArea = TRect(fFull.Left, static_cast<Integer>(top), fFull.Right,
                    static_cast<Integer>(std::min<int64_t>(top + bandH, fFull.Bottom)));
      fMask = QImage(fArea.Width(), fArea.Height(), QImage::Format_ARGB32_Premultiplied);
      if (fMask.isNull()) throw EOutOfMemory();
      // A new QImage holds undefined pixels; zero means transparent, which CommitBand passes over.
      fMask.fill(0);
      Paint();
      CommitBand(Mode);
    }
    // Gives the band's memory back before the listeners run.
    fMask = QImage();
    fC.fTarget->Changed();
    fC.Changed();
  }

 private:
  // Combines the mask with the target: pmCopy lays it over (partial coverage blends), other modes
  // combine every covered pixel with the destination.
  void CommitBand(TPenMode Mode) {
    TCanvasTarget& T = *fC.fTarget;
    TCanvasSurface S;
    // Begin opens the band's pixels for direct access and End below closes them, so no exit may be
    // added between the two.
    T.Begin(fArea, S);
    const int bpp = S.BytesPerPixel();
    // The colour helpers handle three bytes, so a 32-bit format with alpha needs its fourth byte
    // set apart; otherwise painted pixels could stay transparent.
    const bool setAlpha = bpp == 4 && S.Image->format() != QImage::Format_RGB32;
    for (Integer y = fArea.Top; y < fArea.Bottom; ++y) {
      const QRgb* m = reinterpret_cast<const QRgb*>(fMask.constScanLine(y - fArea.Top));
      // The surface's first column is S.OX in device coordinates, so the band starts that much
      // further left in memory than its Left says.
      uint8_t* row = S.Row(y) + static_cast<int64_t>(fArea.Left - S.OX) * bpp;
      for (Integer i = 0, n = fArea.Width(); i < n; ++i, row += bpp) {
        const QRgb q = m[i];
        const uint32_t a = q >> 24;
        // Uncovered pixels stay untouched in all modes, even in those such as pmNot that ignore
        // the pen colour.
        if (a == 0) continue;
        const uint32_t D = ReadPx(row);
        uint32_t v;
        if (Mode == pmCopy) {
          if (a == 255) {
            v = QToPx(q);
          } else {
            // Premultiplied source over the destination.
            const uint32_t ia = 255 - a;
            uint32_t out = 0;
            // The source channel is already multiplied by its alpha, so just the destination is
            // scaled. Black at alpha 128 over white gives 0 + (255 * 127 + 127) / 255 = 127.
            for (int sh = 0; sh < 24; sh += 8) {
              uint32_t s = (q >> sh) & 0xFF, d = (D >> sh) & 0xFF;
              uint32_t c = s + (d * ia + 127) / 255;
              out |= std::min<uint32_t>(c, 255) << sh;
            }
            v = out;
          }
        } else {
          // Here coverage is yes or no: a partly covered pixel is combined in full. As the mask
          // holds one colour per pixel, strokes that cross within one shape are combined once, and
          // pmXor does not cancel itself there.
          v = Rop2(Mode, QToPx(q), D);
        }
        WritePx(row, v);
        if (setAlpha) row[3] = 255;
      }
    }
    T.End(S, true);
  }

  TCanvas& fC;
  // fFull is fixed by the constructor, while fArea and fMask are replaced for each band and mean
  // something only while Run is at work.
  TRect fFull;
  TRect fArea;
  QImage fMask;
};

namespace {

// Counts the thin-line points really visited on this thread; TakeCanvasThinPointsWalked reads it
// and sets it back to 0.
thread_local int64_t tThinPointsWalked = 0;

// Points of a thin line from (x0, y0) towards (x1, y1), the end point excluded, those whose coordinate along
// the line's long axis lies in [Lo, Hi) of that axis (x when the line is wider than tall, else y). Only those
// steps are walked: the steps before them are counted to Skip in one call, as are those after, so a line
// far longer than the area costs what the area holds of it, and each point is where a whole walk puts it.
template <typename F, typename S>
void LinePoints(Integer x0, Integer y0, Integer x1, Integer y1, int64_t LoX, int64_t HiX, int64_t LoY, int64_t HiY,
                F&& put, S&& Skip) {
  // Widened to 64 bits first, because the distance between two Integer coordinates can need 33
  // bits with its sign.
  const int64_t dx = std::abs(static_cast<int64_t>(x1) - x0), dy = std::abs(static_cast<int64_t>(y1) - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // A perfect diagonal counts as running along x.
  const bool alongX = dx >= dy;
  const int64_t major = alongX ? dx : dy, minor = alongX ? dy : dx;
  const int64_t m0 = alongX ? x0 : y0, lo = alongX ? LoX : LoY, hi = alongX ? HiX : HiY;
  const int sm = alongX ? sx : sy;
  // Steps i in [0, major) put the long coordinate at m0 + sm * i.
  int64_t first = sm > 0 ? lo - m0 : m0 - hi + 1, last = sm > 0 ? hi - m0 : m0 - lo + 1;
  // Limits both ends to the line itself. For a line from x = 0 to 100 and an area of [40, 60),
  // first is 40 and last 60: 40 steps are skipped, 20 walked and 40 skipped. A line wholly outside
  // gets first == last and is skipped entirely.
  first = std::clamp<int64_t>(first, 0, major);
  last = std::clamp<int64_t>(last, first, major);
  if (first > 0) Skip(first);
  tThinPointsWalked += last - first;
  // The walk's state after `first` steps: the error term stays in [0, major), so the short axis has stepped
  // the fewest times that keep it there.
  const int64_t e0 = major / 2;
  // The product of two such distances can exceed 63 bits, hence __int128. For (0, 0) to (10, 4)
  // with first = 5, e0 is 5, owed is 5 * 4 - 5 = 15, k is (15 + 9) / 10 = 2 and err is 5 - 20 + 20
  // = 5, so the walk resumes at (5, 2), as stepping from the start would.
  const __int128 owed = static_cast<__int128>(first) * minor - e0;
  // Rounds up. A line of no length has major 0, but then owed is 0 as well and the division is not
  // reached.
  const int64_t k = owed <= 0 ? 0 : static_cast<int64_t>((owed + major - 1) / major);
  int64_t err = static_cast<int64_t>(e0 - static_cast<__int128>(first) * minor + static_cast<__int128>(k) * major);
  int64_t a = m0 + sm * first, b = (alongX ? y0 : x0) + (alongX ? sy : sx) * k;
  const int sb = alongX ? sy : sx;
  // The short coordinate is not checked against the area here; Plot drops the points that miss it.
  for (int64_t i = first; i < last; ++i) {
    if (alongX) put(static_cast<Integer>(a), static_cast<Integer>(b));
    else put(static_cast<Integer>(b), static_cast<Integer>(a));
    a += sm;
    err -= minor;
    // Below zero the short axis is due for a step. One is enough, since minor never exceeds major.
    if (err < 0) {
      b += sb;
      err += major;
    }
  }
  // Reporting the rest keeps the dash pattern in step for the segment that follows.
  if (last < major) Skip(major - last);
}

// Walks the pen style along successive segments: dashes in the pen colour, gaps in the background
// colour when the background is opaque.
struct TStyledPlotter {
  TCanvasPainter& P;
  QRgb pen;
  QRgb bk;
  bool opaque;
  TStyleRuns runs;
  // Index of the current run, even for a dash and odd for a gap; left is the number of points
  // still to come in it.
  int run = 0;
  int left = 0;
  TStyledPlotter(TCanvasPainter& p, QRgb pc, QRgb bc, bool op, TStyleRuns r) : P(p), pen(pc), bk(bc), opaque(op), runs(r) {
    if (runs.count) left = runs.runs[0];
  }
  // Moves the style on by N points without plotting them.
  void Skip(int64_t N) {
    if (!runs.count) return;
    int period = 0;
    for (int i = 0; i < runs.count; ++i) period += runs.runs[i];
    // Whole periods bring the pattern back to the same place, so just the remainder is walked.
    // Skipping 50 points of psDash, whose period is 24, moves on by 2 and turns left from 18 into
    // 16.
    N %= period;
    while (N > 0) {
      // Goes at most to the end of the current run, so that the switch below happens exactly at
      // its border.
      const int64_t step = std::min<int64_t>(N, left);
      N -= step;
      left -= static_cast<int>(step);
      if (left <= 0) {
        run = (run + 1) % runs.count;
        left = runs.runs[run];
      }
    }
  }
  void operator()(Integer x, Integer y) {
    if (!runs.count) {
      P.Plot(x, y, pen);
      return;
    }
    const bool on = (run % 2) == 0;
    // In a gap without an opaque background nothing is plotted and the target shows through, but
    // the point still counts in the pattern.
    if (on) P.Plot(x, y, pen);
    else if (opaque) P.Plot(x, y, bk);
    if (--left <= 0) {
      run = (run + 1) % runs.count;
      left = runs.runs[run];
    }
  }
};

// With dashed false the pen is unbroken even for a dashed style; DrawShape uses that to lay the
// background colour under the dashes.
QPen ThinQPen(QRgb c, const TStyleRuns& r, bool dashed) {
  QPen p{QColor::fromRgba(c)};
  p.setWidth(1);
  // A flat cap ends a dash at its exact length, where a square or round one would eat into the
  // gap.
  p.setCapStyle(Qt::FlatCap);
  p.setJoinStyle(Qt::MiterJoin);
  if (dashed && r.count) {
    QList<qreal> pattern;
    // Qt measures dash lengths in pen widths, which the width of 1 makes equal to pixels.
    for (int i = 0; i < r.count; ++i) pattern << r.runs[i];
    p.setDashPattern(pattern);
  }
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

TCanvas::TCanvas() = default;
TCanvas::TCanvas(std::unique_ptr<TCanvasTarget> Target) : fTarget(std::move(Target)) {}
TCanvas::~TCanvas() = default;

// The previous target is destroyed here, so pointers obtained from Target() before the call end
// with it. Origin, clip and pen position carry over to the new one.
void TCanvas::SetTarget(std::unique_ptr<TCanvasTarget> Target) { fTarget = std::move(Target); }

void TCanvas::Changing() {
  if (OnChanging) OnChanging(this);
}
void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

TRect TCanvas::ClipRect() const {
  if (!fTarget) return TRect();
  TSize s = fTarget->Size();
  TRect r(0, 0, s.cx, s.cy);
  // fClip is kept in device coordinates and is cut to the target each time, so it may reach beyond
  // the target's edges.
  if (fHasClip) {
    TRect o;
    Intersect(o, r, fClip);
    r = o;
  }
  // Goes back to logical coordinates: with an origin of (10, 0) a target 100 wide answers -10 to
  // 90.
  return TRect(r.Left - fOrigin.X, r.Top - fOrigin.Y, r.Right - fOrigin.X, r.Bottom - fOrigin.Y);
}

void TCanvas::IntersectClipRect(const TRect& R) {
  // Stored with the origin of this moment added, so moving the origin later does not move the
  // clip.
  TRect d(R.Left + fOrigin.X, R.Top + fOrigin.Y, R.Right + fOrigin.X, R.Bottom + fOrigin.Y);
  if (fHasClip) {
    TRect o;
    Intersect(o, fClip, d);
    // The clip can only shrink until ResetClip. Once the intersection is empty, fHasClip stays
    // true and nothing more is painted.
    fClip = o;
  } else {
    fClip = d;
    fHasClip = true;
  }
}

void TCanvas::ResetClip() { fHasClip = false; }

TColor TCanvas::Pixels(Integer X, Integer Y) {
  // -1 stands for "no target"; the clip is not consulted when reading.
  if (!fTarget) return -1;
  return fTarget->GetPixel(X + fOrigin.X, Y + fOrigin.Y);
}

void TCanvas::SetPixels(Integer X, Integer Y, TColor Value) {
  if (!fTarget) return;
  const Integer dx = X + fOrigin.X, dy = Y + fOrigin.Y;
  TRect clip = ClipRect();
  // Checked in logical coordinates, as ClipRect answers them; a point outside raises no change
  // events.
  if (!PtInRect(clip, TPoint(X, Y))) return;
  Changing();
  fTarget->SetPixel(dx, dy, fTarget->Resolve(Value));
  fTarget->Changed();
  Changed();
}

void TCanvas::MoveTo(Integer X, Integer Y) { fPenPos = TPoint(X, Y); }

// With a thin pen the end point itself is left unpainted, so a following LineTo paints it as its
// first point. The pen position moves even when nothing could be drawn, and the dash pattern
// starts anew with each call.
void TCanvas::LineTo(Integer X, Integer Y) {
  TPoint pts[2] = {fPenPos, TPoint(X, Y)};
  Polyline(pts, 2);
  fPenPos = TPoint(X, Y);
}

// Fills a logical rectangle with a resolved colour straight into the target, when it can.
static void SolidFill(TCanvas& C, const TRect& R, TColor RGBColor) {
  TCanvasTarget* T = C.Target();
  if (!T) return;
  TRect clip = C.ClipRect(), a;
  // A rectangle that is clipped away returns before the events, so listeners hear of real fills
  // alone.
  if (!Intersect(a, R, clip)) return;
  OffsetRect(a, C.Origin().X, C.Origin().Y);
  // Each call raises its own pair of events; a caller that fills several rectangles, as Rectangle
  // does, notifies several times.
  if (C.OnChanging) C.OnChanging(&C);
  T->FillSolid(a, RGBColor);
  T->Changed();
  if (C.OnChange) C.OnChange(&C);
}

// Shared body of the closed shapes: Fill is the brush area, Outline the pen's centre line (both in
// device coordinates); Thin draws a one-pixel outline point by point instead.
namespace {
struct TShapeJob {
  QPainterPath Fill;
  QPainterPath Outline;
  std::vector<TPoint> ThinPoly;  // closed thin outline through these points, when not empty
  // Makes DrawShape walk ThinPoly and ignore Outline.
  bool UseThinPoly = false;
  // Leaves out the segment back to the first point and keeps the brush off.
  bool OpenPath = false;
  bool PenFill = false;  // Fill is painted with the pen colour
};
}  // namespace

static void DrawShape(TCanvas& C, TCanvasTarget* T, const TShapeJob& J, const TPoint& Org) {
  if (!T) return;
  TPen& pen = C.Pen();
  TBrush& brush = C.Brush();
  const bool penOn = pen.Style() != psClear && pen.Mode() != pmNop;
  // A PenFill job follows the pen, since its area stands for the outline. An open path has no
  // inside to fill.
  const bool brushOn = J.PenFill ? penOn : brush.Style() != bsClear && !J.OpenPath;
  if (!penOn && !brushOn) return;
  const int w = std::max(1, pen.Width());
  // An empty path has a null rectangle, which united() ignores, so it does not pull the area
  // towards (0, 0).
  QRectF b = J.Fill.boundingRect().united(J.Outline.boundingRect());
  for (const TPoint& p : J.ThinPoly) b = b.united(QRectF(p.X, p.Y, 1, 1));
  // Half the pen width lies outside the centre line; the extra pixel allows for rounding. Too
  // small an area would cut the stroke off.
  TCanvasPainter P(C, BoundsOf(b, w / 2.0 + 1));
  // The painter works in logical coordinates relative to the area.
  const QRgb penC = ToQRgb(T->Resolve(pen.Color()));
  const QRgb brushC = ToQRgb(T->Resolve(brush.Color()));
  // The brush also decides whether the gaps of a dashed thin pen are filled: a solid one fills
  // them with its own colour, others leave them open.
  const bool opaqueBk = brush.Style() == bsSolid;
  // Styles break the line for thin pens alone; a wider pen is drawn solid in each visible style.
  const TStyleRuns runs = w <= 1 ? RunsOf(pen.Style()) : TStyleRuns{};
  // Brush and pen go into the same mask, the pen on top, and the pen mode then combines both with
  // the target in one go.
  P.Run(pen.Mode(), [&] {
  {
    // The inner block ends this QPainter before the thin outline writes to the mask's rows
    // directly.
    QPainter p(&P.Mask());
    P.Setup(p);
    p.translate(Org.X, Org.Y);
    // Undoes the shift by the origin for the pattern, so a hatch is anchored to the target and
    // runs on without a seam between neighbouring shapes and bands.
    p.setBrushOrigin(-Org.X, -Org.Y);
    if (brushOn && !J.Fill.isEmpty()) {
      p.setPen(Qt::NoPen);
      if (J.PenFill) p.setBrush(QColor::fromRgba(penC));
      else p.setBrush(QBrush(QColor::fromRgba(brushC), QtBrushStyle(brush.Style())));
      p.drawPath(J.Fill);
    }
    if (penOn && !J.UseThinPoly && !J.Outline.isEmpty()) {
      p.setBrush(Qt::NoBrush);
      if (w <= 1) {
        if (runs.count && opaqueBk) {
          // Paints the whole line in the background colour first; the dashes drawn next leave it
          // visible in their gaps.
          p.setPen(ThinQPen(brushC, runs, false));
          p.drawPath(J.Outline);
        }
        p.setPen(ThinQPen(penC, runs, true));
      } else {
        QPen qp{QColor::fromRgba(penC)};
        qp.setWidthF(w);
        qp.setCapStyle(Qt::RoundCap);
        qp.setJoinStyle(Qt::RoundJoin);
        p.setPen(qp);
      }
      p.drawPath(J.Outline);
    }
  }
  if (penOn && J.UseThinPoly && !J.ThinPoly.empty()) {
    // Created afresh for each band, so the pattern starts at the first point each time. LinePoints
    // reports the steps it leaves out, which makes the dashes of adjoining bands meet.
    TStyledPlotter plot(P, penC, brushC, opaqueBk, runs);
    auto put = [&](Integer x, Integer y) { plot(x + Org.X, y + Org.Y); };
    auto skip = [&](int64_t Count) { plot.Skip(Count); };
    // The band, in the points' coordinates.
    const TRect& band = P.Area();
    // The subtraction is done in 64 bits so that a large origin cannot overflow it.
    const int64_t loX = int64_t(band.Left) - Org.X, hiX = int64_t(band.Right) - Org.X;
    const int64_t loY = int64_t(band.Top) - Org.Y, hiY = int64_t(band.Bottom) - Org.Y;
    const size_t n = J.ThinPoly.size();
    // A closed outline has as many segments as points, the last one leading back to the first.
    // Since a segment leaves out its end point, each corner is painted by the segment that starts
    // there.
    const size_t segs = J.OpenPath ? n - 1 : n;
    for (size_t i = 0; i < segs; ++i) {
      const TPoint& a = J.ThinPoly[i];
      const TPoint& b2 = J.ThinPoly[(i + 1) % n];
      LinePoints(a.X, a.Y, b2.X, b2.Y, loX, hiX, loY, hiY, put, skip);
    }
    // A single point makes a segment of no length, which yields nothing, so it is plotted here.
    if (!J.OpenPath && n == 1) put(J.ThinPoly[0].X, J.ThinPoly[0].Y);
  }
  });
}

void TCanvas::Rectangle(Integer X1, Integer Y1, Integer X2, Integer Y2) {
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  // X2 and Y2 are excluded, so equal coordinates enclose no pixel.
  if (X1 == X2 || Y1 == Y2 || !fTarget) return;
  // Plain solid pens and brushes fill straight into the target.
  if (fPen.Mode() == pmCopy && (fBrush.Style() == bsSolid || fBrush.Style() == bsClear)) {
    const TColor bc = fTarget->Resolve(fBrush.Color());
    if (fPen.Style() == psClear) {
      // Without a pen the last column and row stay free: (0, 0, 10, 10) fills pixels 0 to 8 each
      // way.
      if (fBrush.Style() == bsSolid && X2 - X1 > 1 && Y2 - Y1 > 1) SolidFill(*this, TRect(X1, Y1, X2 - 1, Y2 - 1), bc);
      return;
    }
    if ((fPen.Style() == psSolid || fPen.Style() == psInsideFrame) && fPen.Width() <= 1) {
      const TColor pc = fTarget->Resolve(fPen.Color());
      // The interior leaves one pixel on each side for the frame, so a rectangle up to 2 pixels
      // wide or high has none. The corners are filled twice below, which does no harm when copying
      // but is why other pen modes do not come this way.
      if (fBrush.Style() == bsSolid && X2 - X1 > 2 && Y2 - Y1 > 2) SolidFill(*this, TRect(X1 + 1, Y1 + 1, X2 - 1, Y2 - 1), bc);
      SolidFill(*this, TRect(X1, Y1, X2, Y1 + 1), pc);
      SolidFill(*this, TRect(X1, Y2 - 1, X2, Y2), pc);
      SolidFill(*this, TRect(X1, Y1, X1 + 1, Y2), pc);
      SolidFill(*this, TRect(X2 - 1, Y1, X2, Y2), pc);
      return;
    }
  }
  TShapeJob J;
  const bool penOn = fPen.Style() != psClear;
  const int w = std::max(1, fPen.Width());
  if (penOn) {
    J.Fill.addRect(QRectF(X1, Y1, X2 - X1, Y2 - Y1));
    if (w <= 1 || fPen.Style() == psInsideFrame) {
      if (w <= 1) {
        // At a width of 2 the columns X1 and X2 - 1 are the whole shape, so filling it with the
        // pen colour equals the outline.
        if (X2 - X1 <= 2 || Y2 - Y1 <= 2) {
          // Too small for an interior: the pen covers it all.
          TShapeJob K;
          K.PenFill = true;
          K.Fill.addRect(QRectF(X1, Y1, X2 - X1, Y2 - Y1));
          DrawShape(*this, fTarget.get(), K, fOrigin);
          return;
        }
        J.UseThinPoly = true;
        // The points name pixels, not edges, so the right and bottom ones lie at X2 - 1 and Y2 -
        // 1.
        J.ThinPoly = {TPoint(X1, Y1), TPoint(X2 - 1, Y1), TPoint(X2 - 1, Y2 - 1), TPoint(X1, Y2 - 1)};
      } else {
        // Moves the centre line inwards by half the pen. For 0 to 20 and a width of 4 it runs from
        // 2 to 18, and the stroke covers exactly 0 to 20.
        const double in = w / 2.0;
        J.Outline.addRect(QRectF(X1 + in, Y1 + in, X2 - X1 - 2 * in, Y2 - Y1 - 2 * in));
      }
    } else {
      // Puts the centre line through the middle of the border pixels: 0 to 10 gives 0.5 to 9.5,
      // and a wide pen reaches beyond the rectangle on all sides.
      J.Outline.addRect(QRectF(X1 + 0.5, Y1 + 0.5, X2 - X1 - 1, Y2 - Y1 - 1));
    }
  } else {
    // Without a pen the filled area is one pixel smaller on the right and at the bottom.
    if (X2 - X1 > 1 && Y2 - Y1 > 1) J.Fill.addRect(QRectF(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1));
  }
  DrawShape(*this, fTarget.get(), J, fOrigin);
}

void TCanvas::Ellipse(Integer X1, Integer Y1, Integer X2, Integer Y2) {
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (X1 == X2 || Y1 == Y2) return;
  TShapeJob J;
  J.Fill.addEllipse(QRectF(X1, Y1, X2 - X1, Y2 - Y1));
  const int w = std::max(1, fPen.Width());
  if (fPen.Style() == psInsideFrame && w > 1) {
    const double in = w / 2.0;
    // A pen thicker than the shape would make the inset size negative, hence the lower limit of 0.
    J.Outline.addEllipse(QRectF(X1 + in, Y1 + in, std::max(0.0, X2 - X1 - 2 * in), std::max(0.0, Y2 - Y1 - 2 * in)));
  } else {
    J.Outline.addEllipse(QRectF(X1 + 0.5, Y1 + 0.5, X2 - X1 - 1, Y2 - Y1 - 1));
  }
  DrawShape(*this, fTarget.get(), J, fOrigin);
}

void TCanvas::RoundRect(Integer X1, Integer Y1, Integer X2, Integer Y2, Integer X3, Integer Y3) {
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (X1 == X2 || Y1 == Y2) return;
  // X3 and Y3 are the full width and height of the corner ellipse, so they are halved, and capped
  // at half the side. With X3 = 20 on a shape 12 wide the radius is 6, not 10.
  const double rx = std::min(std::abs(X3) / 2.0, (X2 - X1) / 2.0), ry = std::min(std::abs(Y3) / 2.0, (Y2 - Y1) / 2.0);
  TShapeJob J;
  J.Fill.addRoundedRect(QRectF(X1, Y1, X2 - X1, Y2 - Y1), rx, ry);
  const int w = std::max(1, fPen.Width());
  if (fPen.Style() == psInsideFrame && w > 1) {
    const double in = w / 2.0;
    // The corner radii shrink along with the inset so that the stroke follows the shape's
    // rounding; they stop at 0, a square corner.
    J.Outline.addRoundedRect(QRectF(X1 + in, Y1 + in, std::max(0.0, X2 - X1 - 2 * in), std::max(0.0, Y2 - Y1 - 2 * in)),
                             std::max(0.0, rx - in + 0.5), std::max(0.0, ry - in + 0.5));
  } else {
    J.Outline.addRoundedRect(QRectF(X1 + 0.5, Y1 + 0.5, X2 - X1 - 1, Y2 - Y1 - 1), std::max(0.0, rx - 0.5),
                             std::max(0.0, ry - 0.5));
  }
  DrawShape(*this, fTarget.get(), J, fOrigin);
}

void TCanvas::Polygon(const TPoint* Points, int Count) {
  if (!Points || Count <= 0) return;
  TShapeJob J;
  QPolygonF poly;
  for (int i = 0; i < Count; ++i) poly << QPointF(Points[i].X, Points[i].Y);
  // Areas that the outline encloses twice stay unfilled, such as the centre of a five-pointed star
  // drawn in one stroke.
  J.Fill.setFillRule(Qt::OddEvenFill);
  // Fewer than three points enclose nothing and get an outline alone.
  if (Count >= 3) J.Fill.addPolygon(poly), J.Fill.closeSubpath();
  const int w = std::max(1, fPen.Width());
  if (w <= 1) {
    J.UseThinPoly = true;
    J.ThinPoly.assign(Points, Points + Count);
  } else {
    QPolygonF c;
    // The half pixel moves the line from the pixel's corner to its centre, where the thin walk
    // also puts it.
    for (int i = 0; i < Count; ++i) c << QPointF(Points[i].X + 0.5, Points[i].Y + 0.5);
    J.Outline.addPolygon(c);
    J.Outline.closeSubpath();
  }
  DrawShape(*this, fTarget.get(), J, fOrigin);
}

void TCanvas::Polyline(const TPoint* Points, int Count) {
  if (!Points || Count < 2) return;
  TShapeJob J;
  // Keeps the brush off and the ends unjoined, even when the last point equals the first.
  J.OpenPath = true;
  const int w = std::max(1, fPen.Width());
  if (w <= 1) {
    J.UseThinPoly = true;
    J.ThinPoly.assign(Points, Points + Count);
  } else {
    QPolygonF c;
    for (int i = 0; i < Count; ++i) c << QPointF(Points[i].X + 0.5, Points[i].Y + 0.5);
    J.Outline.addPolygon(c);
  }
  DrawShape(*this, fTarget.get(), J, fOrigin);
}

void TCanvas::FillRect(const TRect& R) {
  if (!fTarget || fBrush.Style() == bsClear) return;
  // Works on a copy so that a rectangle given with its edges reversed fills the same area, in
  // contrast to FrameRect, which ignores one.
  TRect r = R;
  if (r.Right < r.Left) std::swap(r.Left, r.Right);
  if (r.Bottom < r.Top) std::swap(r.Top, r.Bottom);
  if (fBrush.Style() == bsSolid) {
    SolidFill(*this, r, fTarget->Resolve(fBrush.Color()));
    return;
  }
  TCanvasPainter P(*this, r);
  const QRgb c = ToQRgb(fTarget->Resolve(fBrush.Color()));
  P.Run(pmCopy, [&] {
    if (fBrush.Style() == bsSolid) {
      P.Mask().fill(c);
    } else {
      QPainter p(&P.Mask());
      P.Setup(p);
      // The space between the hatch lines stays transparent in the mask, so the target shows
      // through there.
      p.fillRect(QRect(r.Left + fOrigin.X, r.Top + fOrigin.Y, r.Width(), r.Height()),
                 QBrush(QColor::fromRgba(c), QtBrushStyle(fBrush.Style())));
    }
  });
}

void TCanvas::FrameRect(const TRect& R) {
  if (!fTarget || fBrush.Style() == bsClear) return;
  if (R.Right <= R.Left || R.Bottom <= R.Top) return;
  const TColor c = fTarget->Resolve(fBrush.Color());
  // The frame is one pixel wide and lies inside R. It takes the brush's colour without its
  // pattern, and the pen has no say in it.
  const TRect edges[4] = {TRect(R.Left, R.Top, R.Right, R.Top + 1), TRect(R.Left, R.Bottom - 1, R.Right, R.Bottom),
                          TRect(R.Left, R.Top, R.Left + 1, R.Bottom), TRect(R.Right - 1, R.Top, R.Right, R.Bottom)};
  for (const TRect& e : edges) SolidFill(*this, e, c);
}

void TCanvas::FloodFill(Integer X, Integer Y, TColor Color, TFillStyle FillStyle) {
  if (!fTarget || fBrush.Style() == bsClear) return;
  const TRect clip = ClipRect();
  if (!PtInRect(clip, TPoint(X, Y))) return;
  // The same area in device coordinates; img, seen and pattern below all start at its upper-left
  // corner.
  const TRect dev(clip.Left + fOrigin.X, clip.Top + fOrigin.Y, clip.Right + fOrigin.X, clip.Bottom + fOrigin.Y);
  QImage img = fTarget->Read(dev);
  const int w = img.width(), h = img.height();
  auto px = [&](int x, int y) { return reinterpret_cast<const QRgb*>(img.constScanLine(y))[x] & 0xFFFFFF; };
  const QRgb ref = ToQRgb(fTarget->Resolve(Color)) & 0xFFFFFF;
  const int sx = X - clip.Left, sy = Y - clip.Top;
  // fsSurface spreads over pixels that have Color, the other style spreads until it meets Color.
  // The comparison ignores alpha.
  auto inside = [&](int x, int y) { return FillStyle == fsSurface ? px(x, y) == ref : px(x, y) != ref; };
  // A start pixel that does not qualify ends the call without any change event.
  if (!inside(sx, sy)) return;
  // One byte per pixel of the clip area, set once the pixel belongs to the fill; it also stops the
  // search from going round in circles.
  std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
  std::vector<std::pair<int, int>> stack{{sx, sy}};
  QImage pattern(w, h, QImage::Format_ARGB32_Premultiplied);
  const QRgb bc = ToQRgb(fTarget->Resolve(fBrush.Color()));
  if (fBrush.Style() == bsSolid) {
    pattern.fill(bc);
  } else {
    pattern.fill(0);
    QPainter p(&pattern);
    // Shifts the pattern so that it is anchored to the target's (0, 0), as in the other shapes,
    // and not to the clip's corner.
    p.setBrushOrigin(-dev.Left, -dev.Top);
    p.fillRect(QRect(0, 0, w, h), QBrush(QColor::fromRgba(bc), QtBrushStyle(fBrush.Style())));
  }
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    // A pixel can be pushed from the row above and the row below, or turn out not to qualify; the
    // test on popping deals with both.
    if (seen[static_cast<size_t>(y) * w + x] || !inside(x, y)) continue;
    int l = x, r = x;
    while (l > 0 && !seen[static_cast<size_t>(y) * w + l - 1] && inside(l - 1, y)) --l;
    while (r + 1 < w && !seen[static_cast<size_t>(y) * w + r + 1] && inside(r + 1, y)) ++r;
    // Marks the whole horizontal run at once and queues the neighbours above and below. Just the
    // four direct neighbours are followed, so the fill does not slip through a diagonal gap.
    for (int i = l; i <= r; ++i) {
      seen[static_cast<size_t>(y) * w + i] = 1;
      if (y > 0 && !seen[static_cast<size_t>(y - 1) * w + i]) stack.push_back({i, y - 1});
      if (y + 1 < h && !seen[static_cast<size_t>(y + 1) * w + i]) stack.push_back({i, y + 1});
    }
  }
  // The selection is complete before the painter writes, so freshly filled pixels cannot influence
  // it.
  TCanvasPainter P(*this, clip);
  P.Run(pmCopy, [&] {
    const TRect& a = P.Area();
    for (Integer y = a.Top; y < a.Bottom; ++y) {
      const int iy = y - dev.Top;
      const QRgb* pr = reinterpret_cast<const QRgb*>(pattern.constScanLine(iy));
      for (int i = 0; i < w; ++i)
        if (seen[static_cast<size_t>(iy) * w + i]) P.Plot(i + dev.Left, y, pr[i]);
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Text

TSize TCanvas::TextExtent(const String& Text) {
  // Without fonts a rough estimate takes the place of the measurement, so layout code still gets a
  // size.
  if (!IEFontsAvailable()) return IERoughTextExtent(fFont, Text);
  QFontMetricsF fm(IEToQFont(fFont));
  const double w = fm.horizontalAdvance(QString::fromStdU16String(Text));
  // The small deduction keeps floating-point noise from adding a pixel: 12.0000001 gives 12, not
  // 13. The height comes from the font alone, so an empty text still has a line's height.
  return TSize{static_cast<Integer>(std::ceil(w - 1e-6)), static_cast<Integer>(std::ceil(fm.ascent() + fm.descent() - 1e-6))};
}

namespace {
// Draws text into a canvas painter: Opaque fills Back first with the brush colour.
void PaintText(TCanvasPainter& P, TCanvas& C, TCanvasTarget& T, const QFont& F, const QPointF& Origin, double Angle,
               const QString& S, const QRectF* Back, const QRectF* Clip, const QRectF* Box, int Flags) {
  QPainter p(&P.Mask());
  P.Setup(p);
  // Set before the rotation, so the clip stays upright in device coordinates.
  if (Clip) p.setClipRect(*Clip);
  const bool aa = F.styleStrategy() != QFont::NoAntialias;
  p.setRenderHint(QPainter::TextAntialiasing, aa);
  p.setRenderHint(QPainter::Antialiasing, aa);
  if (Back && C.Brush().Style() == bsSolid) {
    p.save();
    p.translate(Origin);
    // Qt turns clockwise for positive angles on a screen whose y runs down, while Angle counts the
    // other way, hence the minus. The saved state keeps this turn from adding to the one below.
    p.rotate(-Angle);
    p.fillRect(*Back, QColor::fromRgba(ToQRgb(T.Resolve(C.Brush().Color()))));
    p.restore();
  }
  p.setFont(F);
  p.setPen(QColor::fromRgba(ToQRgb(T.Resolve(C.Font().Color()))));
  p.translate(Origin);
  p.rotate(-Angle);
  if (Box) {
    p.drawText(*Box, Flags, S);
  } else {
    QFontMetricsF fm(F);
    // Qt places the text by its baseline; going down by the ascent makes Origin the upper-left
    // corner of the text cell.
    p.drawText(QPointF(0, fm.ascent()), S);
  }
}
}  // namespace

void TCanvas::TextOut(Integer X, Integer Y, const String& Text) {
  const TSize ext = TextExtent(Text);
  if (fTarget && !Text.empty() && IEFontsAvailable()) {
    const QFont f = IEToQFont(fFont);
    // The orientation is in tenths of a degree: 450 is 45 degrees.
    const double angle = fFont.Orientation() / 10.0;
    const QRectF cell(0, 0, ext.cx, ext.cy);
    QTransform tr;
    tr.translate(X + fOrigin.X, Y + fOrigin.Y);
    tr.rotate(-angle);
    // Glyphs can reach beyond their advance widths, as slanted ones do, so the cell gets a margin,
    // the largest on the right. The rotated cell's upright bounding box then decides the area.
    const QRectF dev = tr.mapRect(cell.adjusted(-2, -2, 2 + ext.cy / 2.0, 2));
    TRect b = BoundsOf(dev, 1);
    // The painter expects logical bounds and adds the origin itself, so it is taken off again
    // here.
    TCanvasPainter P(*this, TRect(b.Left - fOrigin.X, b.Top - fOrigin.Y, b.Right - fOrigin.X, b.Bottom - fOrigin.Y));
    P.Run(pmCopy, [&] {
      PaintText(P, *this, *fTarget, f, QPointF(X + fOrigin.X, Y + fOrigin.Y), angle, QString::fromStdU16String(Text),
                &cell, nullptr, nullptr, 0);
    });
  }
  // Moves on by the text width even without a target or fonts, so that a run of calls keeps its
  // positions.
  fPenPos = TPoint(X + ext.cx, Y);
}

void TCanvas::TextRect(const TRect& R, Integer X, Integer Y, const String& Text) {
  if (!fTarget || !IEFontsAvailable()) return;
  TCanvasPainter P(*this, R);
  const QFont f = IEToQFont(fFont);
  const QRectF clip(R.Left + fOrigin.X, R.Top + fOrigin.Y, R.Width(), R.Height());
  P.Run(pmCopy, [&] {
    {
      // This painter has to end before PaintText opens its own, because a QImage takes one active
      // painter at a time. The background covers all of R, also where the text does not reach.
      QPainter p(&P.Mask());
      P.Setup(p);
      if (fBrush.Style() == bsSolid) p.fillRect(clip, QColor::fromRgba(ToQRgb(fTarget->Resolve(fBrush.Color()))));
    }
    PaintText(P, *this, *fTarget, f, QPointF(X + fOrigin.X, Y + fOrigin.Y), 0, QString::fromStdU16String(Text),
              nullptr, &clip, nullptr, 0);
  });
}

void TCanvas::TextRect(TRect& R, const String& Text, TTextFormat Format) {
  if (!IEFontsAvailable()) {
    // Measuring still works without fonts, by estimate; drawing does nothing.
    if (Format.Contains(tfCalcRect)) {
      const TSize e = IERoughTextExtent(fFont, Text);
      R.Right = R.Left + e.cx;
      R.Bottom = R.Top + e.cy;
    }
    return;
  }
  const QFont f = IEToQFont(fFont);
  QFontMetricsF fm(f);
  int flags = 0;
  if (Format.Contains(tfCenter)) flags |= Qt::AlignHCenter;
  else if (Format.Contains(tfRight)) flags |= Qt::AlignRight;
  else flags |= Qt::AlignLeft;
  // Vertical alignment counts for single lines alone; a text of several lines starts at the top.
  if (Format.Contains(tfSingleLine)) {
    flags |= Qt::TextSingleLine;
    if (Format.Contains(tfVerticalCenter)) flags |= Qt::AlignVCenter;
    else if (Format.Contains(tfBottom)) flags |= Qt::AlignBottom;
    else flags |= Qt::AlignTop;
  } else {
    flags |= Qt::AlignTop;
  }
  if (Format.Contains(tfWordBreak)) flags |= Qt::TextWordWrap;
  if (Format.Contains(tfExpandTabs)) flags |= Qt::TextExpandTabs;
  // Unless tfNoPrefix is given, an ampersand is not drawn but underlines the letter after it.
  if (!Format.Contains(tfNoPrefix)) flags |= Qt::TextShowMnemonic;
  QString s = QString::fromStdU16String(Text);
  // The text is shortened before it is measured, so tfCalcRect answers the size of the shortened
  // form. Wrapped text is not shortened.
  if (Format.Contains(tfEndEllipsis) && !Format.Contains(tfWordBreak))
    s = fm.elidedText(s, Qt::ElideRight, std::max(0, R.Width()));
  const QRectF box(R.Left, R.Top, std::max(0, R.Width()), std::max(0, R.Height()));
  const QRectF need = fm.boundingRect(box, flags, s);
  // Measuring changes the right and bottom edges alone and paints nothing.
  if (Format.Contains(tfCalcRect)) {
    R.Right = R.Left + static_cast<Integer>(std::ceil(need.width() - 1e-6));
    R.Bottom = R.Top + static_cast<Integer>(std::ceil(need.height() - 1e-6));
    return;
  }
  if (!fTarget || s.isEmpty()) return;
  const bool noClip = Format.Contains(tfNoClip);
  // Unclipped text may spill over the box, so the area covers both; otherwise R is the limit.
  TRect area = noClip ? BoundsOf(need.united(box), 2) : R;
  TCanvasPainter P(*this, area);
  const QRectF devBox = box.translated(fOrigin.X, fOrigin.Y);
  const QRectF back = need.translated(fOrigin.X, fOrigin.Y);
  // PaintText moves its origin to the box's corner, so the box it gets starts at (0, 0).
  const QRectF localBox(0, 0, devBox.width(), devBox.height());
  P.Run(pmCopy, [&] {
    {
      QPainter p(&P.Mask());
      P.Setup(p);
      // The background lies behind the measured text, not behind all of R as in the other
      // TextRect.
      if (fBrush.Style() == bsSolid)
        p.fillRect(noClip ? back : back.intersected(devBox), QColor::fromRgba(ToQRgb(fTarget->Resolve(fBrush.Color()))));
    }
    PaintText(P, *this, *fTarget, f, devBox.topLeft(), 0, s, nullptr, noClip ? nullptr : &devBox, &localBox, flags);
  });
}

// ---------------------------------------------------------------------------------------------------
// Blits

namespace {
// Stretches Src (an RGB32 image of the source rectangle) onto the device rectangle Dst of canvas C by
// the ternary raster code; a negative extent mirrors.
void Blit(TCanvas& C, TCanvasTarget& T, const TRect& DstDev, const QImage& Src, TCopyMode Mode, TColor BrushColor,
          const TRect& ClipDev) {
  const int64_t dw = static_cast<int64_t>(DstDev.Right) - DstDev.Left, dh = static_cast<int64_t>(DstDev.Bottom) - DstDev.Top;
  if (dw == 0 || dh == 0) return;
  TRect nr(std::min(DstDev.Left, DstDev.Right), std::min(DstDev.Top, DstDev.Bottom), std::max(DstDev.Left, DstDev.Right),
           std::max(DstDev.Top, DstDev.Bottom));
  TRect area;
  if (!Intersect(area, nr, ClipDev)) return;
  const int sw = Src.width(), sh = Src.height();
  // Compares the half of the truth table where S is 1 with the half where it is 0; if they match,
  // the source does not matter. 0xCC gives 0x33 against 0 and needs it, 0x5A gives 0x12 on both
  // sides and does not.
  const bool needSrc = (((Mode >> 16) & 0xFF) >> 2 & 0x33) != ((((Mode >> 16) & 0xFF)) & 0x33);
  if (needSrc && (sw <= 0 || sh <= 0)) return;
  const uint32_t P = ColorToPx(BrushColor);
  // The source column for each target column is worked out once and used for all rows.
  std::vector<int> xs(static_cast<size_t>(area.Width()));
  for (Integer x = area.Left; x < area.Right; ++x) {
    // Counts from the edge where the picture begins. With Left 10 and Right 6, x = 9 is step 0 and
    // x = 6 is step 3, which mirrors it.
    int64_t i = dw > 0 ? x - DstDev.Left : DstDev.Left - 1 - x;
    // Samples at the middle of the target pixel. Stretching 2 columns to 4 takes 0, 0, 1, 1;
    // shrinking 4 to 2 takes 1 and 3.
    int64_t sxv = sw > 0 ? ((2 * i + 1) * sw) / (2 * std::abs(dw)) : 0;
    xs[static_cast<size_t>(x - area.Left)] = static_cast<int>(std::clamp<int64_t>(sxv, 0, std::max(0, sw - 1)));
  }
  TCanvasSurface S;
  T.Begin(area, S);
  const int bpp = S.BytesPerPixel();
  const bool setAlpha = bpp == 4 && S.Image->format() != QImage::Format_RGB32;
  const uint32_t t = (Mode >> 16) & 0xFF;
  for (Integer y = area.Top; y < area.Bottom; ++y) {
    int64_t j = dh > 0 ? y - DstDev.Top : DstDev.Top - 1 - y;
    int64_t syv = sh > 0 ? ((2 * j + 1) * sh) / (2 * std::abs(dh)) : 0;
    // With no source rows srow is null, and the pixels below count as 0; the test on needSrc has
    // made sure the code does not depend on them.
    const QRgb* srow = sh > 0 ? reinterpret_cast<const QRgb*>(Src.constScanLine(static_cast<int>(std::clamp<int64_t>(syv, 0, sh - 1)))) : nullptr;
    uint8_t* row = S.Row(y) + static_cast<int64_t>(area.Left - S.OX) * bpp;
    for (Integer i = 0, n = area.Width(); i < n; ++i, row += bpp) {
      const uint32_t s = srow ? QToPx(srow[xs[static_cast<size_t>(i)]]) : 0;
      // A plain copy does not need the old pixel, so it is neither read nor combined.
      WritePx(row, t == 0xCC ? s : Rop3(Mode, P, s, ReadPx(row)));
      if (setAlpha) row[3] = 255;
    }
  }
  T.End(S, true);
  T.Changed();
  (void)C;
}
}  // namespace

void TCanvas::CopyRect(const TRect& Dest, TCanvas& Canvas, const TRect& Source) {
  if (!fTarget || !Canvas.fTarget) return;
  // Put in ascending order for reading; the direction is applied to the picture afterwards.
  TRect srcDev(std::min(Source.Left, Source.Right) + Canvas.fOrigin.X, std::min(Source.Top, Source.Bottom) + Canvas.fOrigin.Y,
               std::max(Source.Left, Source.Right) + Canvas.fOrigin.X, std::max(Source.Top, Source.Bottom) + Canvas.fOrigin.Y);
  QImage src = Canvas.fTarget->Read(srcDev);
  // A mirrored source rectangle mirrors the picture.
  if (Source.Right < Source.Left || Source.Bottom < Source.Top)
    src = src.mirrored(Source.Right < Source.Left, Source.Bottom < Source.Top);
  TRect clip = ClipRect();
  TRect clipDev(clip.Left + fOrigin.X, clip.Top + fOrigin.Y, clip.Right + fOrigin.X, clip.Bottom + fOrigin.Y);
  // The events fire around the blit even when the clip leaves nothing of it to draw.
  Changing();
  // Dest keeps its direction, and Blit mirrors when it is reversed. Reversing both Source and Dest
  // on one axis therefore cancels out.
  Blit(*this, *fTarget, TRect(Dest.Left + fOrigin.X, Dest.Top + fOrigin.Y, Dest.Right + fOrigin.X, Dest.Bottom + fOrigin.Y), src,
       fCopyMode, fTarget->Resolve(fBrush.Color()), clipDev);
  Changed();
}

void TCanvas::Draw(Integer X, Integer Y, TBitmap& Graphic) {
  StretchDraw(Bounds(X, Y, Graphic.Width(), Graphic.Height()), Graphic);
}

void TCanvas::StretchDraw(const TRect& R, TBitmap& Graphic) {
  StretchDraw(R, Graphic, TRect(0, 0, Graphic.Width(), Graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& R, TBitmap& Graphic, const TRect& Source) {
  if (!fTarget || Graphic.Empty()) return;
  TBitmapCanvasTarget src(&Graphic);
  TRect sr(std::min(Source.Left, Source.Right), std::min(Source.Top, Source.Bottom), std::max(Source.Left, Source.Right),
           std::max(Source.Top, Source.Bottom));
  // Tested after sorting, so a reversed source is accepted and just one without area is turned
  // away.
  if (sr.IsEmpty()) return;
  QImage img = src.Read(sr);
  if (Source.Right < Source.Left || Source.Bottom < Source.Top)
    img = img.mirrored(Source.Right < Source.Left, Source.Bottom < Source.Top);
  TRect clip = ClipRect();
  TRect clipDev(clip.Left + fOrigin.X, clip.Top + fOrigin.Y, clip.Right + fOrigin.X, clip.Bottom + fOrigin.Y);
  Changing();
  // The canvas's copy mode applies to bitmaps too, with the brush colour as the raster code's P.
  Blit(*this, *fTarget, TRect(R.Left + fOrigin.X, R.Top + fOrigin.Y, R.Right + fOrigin.X, R.Bottom + fOrigin.Y), img, fCopyMode,
       fTarget->Resolve(fBrush.Color()), clipDev);
  Changed();
}

void TCanvas::Lock() {
  fLock.lock();
  // Counted after the lock is taken, and taken off in Unlock before it is released, so the holder
  // is the one who changes it.
  ++fLockCount;
}
bool TCanvas::TryLock() {
  if (!fLock.try_lock()) return false;
  ++fLockCount;
  return true;
}
void TCanvas::Unlock() {
  // An Unlock with no lock counted does nothing, as releasing a lock that is not held would be
  // undefined.
  if (fLockCount <= 0) return;
  --fLockCount;
  fLock.unlock();
}

// ---------------------------------------------------------------------------------------------------
// Device-independent bitmaps

bool DIBToBitmap(const void* Info, int64_t InfoSize, const void* Bits, int64_t BitsSize, TBitmap& Out) {
  if (!Info || InfoSize < 40 || !Bits || BitsSize < 0) return false;
  TBitmapInfoHeader h;
  std::memcpy(&h, Info, sizeof h);
  // INT32_MIN is refused because it has no positive counterpart in 32 bits; other negative heights
  // mean rows stored from the top down.
  if (h.biSize < 40 || h.biSize > InfoSize || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
  const int64_t w = h.biWidth, hh = std::abs(static_cast<int64_t>(h.biHeight));
  // With these limits the products below stay far within 64 bits, so the size check cannot be
  // fooled by overflow.
  if (w > 1000000 || hh > 1000000) return false;
  TPixelFormat f;
  switch (h.biBitCount) {
    case 1: f = pf1bit; break;
    case 4: f = pf4bit; break;
    case 8: f = pf8bit; break;
    // 16 bits mean five per colour unless the masks below ask for six bits of green.
    case 16: f = pf15bit; break;
    case 24: f = pf24bit; break;
    case 32: f = pf32bit; break;
    default: return false;
  }
  const uint8_t* extra = static_cast<const uint8_t*>(Info) + h.biSize;
  const int64_t extraSize = InfoSize - h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    if (extraSize < 12 || (h.biBitCount != 16 && h.biBitCount != 32)) return false;
    uint32_t m[3];
    std::memcpy(m, extra, 12);
    if (h.biBitCount == 16) {
      // Just two layouts are accepted for 16 bits, 5-6-5 and 5-5-5, as the rows are copied without
      // conversion; for 32 bits it is the plain blue, green, red order.
      if (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F) f = pf16bit;
      else if (!(m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F)) return false;
    } else if (!(m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF)) {
      return false;
    }
  } else if (h.biCompression != BI_RGB) {
    return false;
  }
  // Rows are padded to whole groups of 4 bytes. Ten pixels of 24 bits are 240 bits: 271 / 32 = 8
  // groups, or 32 bytes.
  const int64_t rowLen = ((w * h.biBitCount + 31) / 32) * 4;
  if (rowLen * hh > BitsSize) return false;
  TBitmap tmp;
  tmp.SetPixelFormat(f);
  if (h.biBitCount <= 8) {
    const int n = 1 << h.biBitCount;
    // A count of 0 or one beyond the depth's limit means a full table: 16 entries for 4 bits. The
    // cap also keeps the copy within q.
    int used = h.biClrUsed == 0 || h.biClrUsed > static_cast<uint32_t>(n) ? n : static_cast<int>(h.biClrUsed);
    if (extraSize < int64_t(used) * 4) return false;
    TRGBQuad q[256];
    std::memcpy(q, extra, static_cast<size_t>(used) * 4);
    tmp.SetColorTable(0, used, q);
  }
  tmp.SetSize(static_cast<Integer>(w), static_cast<Integer>(hh));
  const uint8_t* src = static_cast<const uint8_t*>(Bits);
  for (int64_t y = 0; y < hh; ++y) {
    // Row y of the picture (0 = top) sits at y in a top-down DIB and at hh - 1 - y in a bottom-up one.
    const int64_t fileRow = h.biHeight < 0 ? y : hh - 1 - y;
    // Copies the padding along with the pixels, so a scan line of tmp must hold at least rowLen
    // bytes.
    std::memcpy(tmp.ScanLine(static_cast<Integer>(y)), src + fileRow * rowLen, static_cast<size_t>(rowLen));
  }
  // The picture is built in tmp, so Out keeps its old content whenever this function answers
  // false.
  Out.Assign(tmp);
  return true;
}

int StretchDIBits(TCanvas& Canvas, Integer XDest, Integer YDest, Integer DestWidth, Integer DestHeight, Integer XSrc,
                  Integer YSrc, Integer SrcWidth, Integer SrcHeight, const void* Bits, int64_t BitsSize, const void* Info,
                  int64_t InfoSize) {
  TBitmap b;
  if (!DIBToBitmap(Info, InfoSize, Bits, BitsSize, b)) return 0;
  TBitmapInfoHeader h;
  // The header can be read again without checks, since DIBToBitmap has just accepted it.
  std::memcpy(&h, Info, sizeof h);
  // A bottom-up picture measures the source rectangle from its lower-left corner.
  const Integer top = h.biHeight > 0 ? b.Height() - (YSrc + SrcHeight) : YSrc;
  Canvas.StretchDraw(Bounds(XDest, YDest, DestWidth, DestHeight), b, Bounds(XSrc, top, SrcWidth, SrcHeight));
  // Answers the source rows asked for, not those that reached the target; 0 is the answer for a
  // bitmap that could not be read.
  return std::abs(SrcHeight);
}

// Reading also resets the count, so a caller measures one operation by calling it before and
// after, on the thread that draws.
int64_t TakeCanvasThinPointsWalked() {
  const int64_t n = tThinPointsWalked;
  tThinPointsWalked = 0;
  return n;
}
