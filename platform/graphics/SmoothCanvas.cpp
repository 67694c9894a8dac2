#include "platform/graphics/SmoothCanvas.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/graphics/CanvasTarget.h"

// ---------------------------------------------------------------------------------------------------
// Paths

void TSmoothPath::AddRect(double X, double Y, double W, double H) {
  fFigures.push_back({Figure::Rect, X, Y, W, H, 0, 0, {}});
}
void TSmoothPath::AddEllipse(double X, double Y, double W, double H) {
  fFigures.push_back({Figure::Ellipse, X, Y, W, H, 0, 0, {}});
}
void TSmoothPath::AddRoundRect(double X, double Y, double W, double H, double RX, double RY) {
  fFigures.push_back({Figure::RoundRect, X, Y, W, H, RX, RY, {}});
}
void TSmoothPath::AddPolygon(const TPointF* P, int N) {
  if (!P || N <= 0) return;
  fFigures.push_back({Figure::Polygon, 0, 0, 0, 0, 0, 0, std::vector<TPointF>(P, P + N)});
}
void TSmoothPath::AddPolyline(const TPointF* P, int N) {
  if (!P || N <= 0) return;
  fFigures.push_back({Figure::Polyline, 0, 0, 0, 0, 0, 0, std::vector<TPointF>(P, P + N)});
}
void TSmoothPath::AddLine(double X1, double Y1, double X2, double Y2) {
  TPointF p[2] = {{X1, Y1}, {X2, Y2}};
  AddPolyline(p, 2);
}
void TSmoothPath::AddArc(double X, double Y, double W, double H, double StartAngle, double SweepAngle, bool Pie) {
  // rx, ry carry the angles.
  fFigures.push_back({Pie ? Figure::Pie : Figure::Arc, X, Y, W, H, StartAngle, SweepAngle, {}});
}

namespace {

QColor QCol(TColor c, uint8_t alpha) {
  TColor r = ColorToRGB(c == clNone ? clBlack : c);
  if ((static_cast<uint32_t>(r) >> 24) != 0) r &= 0xFFFFFF;
  return QColor(GetRValue(r), GetGValue(r), GetBValue(r), alpha);
}

thread_local double tWidestDrawn = 0;
std::atomic<bool> gCutting{true};

// ---- cutting lines and polygons to the area drawing reaches ----
// The rasterizer's cost follows the length of what it is handed, not of what shows: a line thousands of
// times longer than the target costs thousands of times more. Figures made of points whose lines are long
// are cut to the reachable area grown by a pad wider than anything a pen draws beyond its centre line (half
// its width, its miter, the anti-aliasing). A cut cannot be exact for the rasterizer: it snaps every end to
// its own grid and follows each line from end to end, so a smoothed edge inside moves with where the far end
// snapped, by up to a few steps of the smoothing (and an aliased pixel on the edge may flip). So only a
// figure whose lines are too long to hand over whole is cut: longer in all than kWholeLength device pixels
// (some milliseconds of the rasterizer's work on a small area) or 16 times the area's width and height where
// that is more. Any other figure is drawn exactly as it is, and figures wholly inside are never touched.
constexpr double kWholeLength = 65536;

// Which figures are cut (those longer than Budget device pixels under Dev) and to what (Cut, logical).
struct TReach {
  QRectF Cut;
  QTransform Dev;
  double Budget = 0;
};

// Whether the figure's lines (closing line included) are at most Budget long in device pixels.
bool ShortEnough(const std::vector<TPointF>& P, bool Closed, const TReach& R) {
  double length = 0;
  QPointF a = R.Dev.map(QPointF(P[0].X, P[0].Y));
  const QPointF first = a;
  for (size_t i = 1; i <= P.size(); ++i) {
    if (i == P.size() && !Closed) break;
    const QPointF b = i == P.size() ? first : R.Dev.map(QPointF(P[i].X, P[i].Y));
    length += std::hypot(b.x() - a.x(), b.y() - a.y());
    if (!(length <= R.Budget)) return false;
    a = b;
  }
  return true;
}

bool Inside(const TPointF& p, const QRectF& R) {
  return p.X >= R.left() && p.X <= R.right() && p.Y >= R.top() && p.Y <= R.bottom();
}

// The points cut to R one side at a time: what lies beyond a side is replaced by a path along that side,
// so inside R the figure is the same (the same lines with the same joins; a polygon encloses the same
// points with the same winding, so either fill rule fills the same) and it stays one figure, drawn as the
// rasterizer draws one figure. An open figure's ends beyond R are dropped.
std::vector<TPointF> CutToRect(const std::vector<TPointF>& P, bool Closed, const QRectF& R) {
  std::vector<TPointF> in = P, out;
  out.reserve(P.size() + 8);
  for (int side = 0; side < 4 && !in.empty(); ++side) {
    // Sides: left, right, top, bottom.
    const double lim = side == 0 ? R.left() : side == 1 ? R.right() : side == 2 ? R.top() : R.bottom();
    const bool vertical = side < 2;
    const auto keep = [&](const TPointF& p) {
      const double v = vertical ? p.X : p.Y;
      return side % 2 == 0 ? v >= lim : v <= lim;
    };
    const auto cross = [&](const TPointF& a, const TPointF& b) {
      if (vertical) return TPointF{lim, a.Y + (lim - a.X) / (b.X - a.X) * (b.Y - a.Y)};
      return TPointF{a.X + (lim - a.Y) / (b.Y - a.Y) * (b.X - a.X), lim};
    };
    const auto put = [&](const TPointF& p) {
      if (out.empty() || out.back().X != p.X || out.back().Y != p.Y) out.push_back(p);
    };
    out.clear();
    const size_t m = in.size();
    if (!Closed && keep(in[0])) put(in[0]);
    for (size_t i = Closed ? 0 : 1; i < m; ++i) {
      const TPointF& a = in[(i + m - 1) % m];
      const TPointF& b = in[i];
      const bool ka = keep(a), kb = keep(b);
      if (kb) {
        if (!ka) put(cross(a, b));
        put(b);
      } else if (ka) {
        put(cross(a, b));
      }
    }
    if (Closed && out.size() > 1 && out.front().X == out.back().X && out.front().Y == out.back().Y) out.pop_back();
    in.swap(out);
  }
  return in;
}

void AddFigure(QPainterPath& Q, const std::vector<TPointF>& P, bool Closed, const TReach* Reach) {
  const bool whole = !Reach ||
                     std::all_of(P.begin(), P.end(), [&](const TPointF& p) { return Inside(p, Reach->Cut); }) ||
                     ShortEnough(P, Closed, *Reach);
  const std::vector<TPointF> cut = whole ? std::vector<TPointF>() : CutToRect(P, Closed, Reach->Cut);
  const std::vector<TPointF>& f = whole ? P : cut;
  if (f.empty() || (!whole && f.size() < 2)) return;
  Q.moveTo(f[0].X, f[0].Y);
  for (size_t i = 1; i < f.size(); ++i) Q.lineTo(f[i].X, f[i].Y);
  if (Closed) Q.closeSubpath();
}

// Reach, when given, says which point figures are cut, and to what.
QPainterPath ToQPath(const TSmoothPath& P, bool ForFill, const TReach* Reach = nullptr) {
  QPainterPath q;
  q.setFillRule(P.Alternate ? Qt::OddEvenFill : Qt::WindingFill);
  for (const auto& f : P.Figures()) {
    switch (f.kind) {
      case TSmoothPath::Figure::Rect: q.addRect(QRectF(f.x, f.y, f.w, f.h)); break;
      case TSmoothPath::Figure::Ellipse: q.addEllipse(QRectF(f.x, f.y, f.w, f.h)); break;
      case TSmoothPath::Figure::RoundRect: q.addRoundedRect(QRectF(f.x, f.y, f.w, f.h), f.rx, f.ry); break;
      case TSmoothPath::Figure::Polygon:
      case TSmoothPath::Figure::Polyline: {
        if (f.pts.empty()) break;
        // An open line encloses nothing to fill.
        if (ForFill && f.kind == TSmoothPath::Figure::Polyline) break;
        AddFigure(q, f.pts, f.kind == TSmoothPath::Figure::Polygon, Reach);
        break;
      }
      case TSmoothPath::Figure::Arc:
      case TSmoothPath::Figure::Pie: {
        QRectF r(f.x, f.y, f.w, f.h);
        if (f.kind == TSmoothPath::Figure::Pie) {
          q.moveTo(r.center());
          q.arcTo(r, f.rx, f.ry);
          q.closeSubpath();
        } else {
          if (ForFill) break;
          q.arcMoveTo(r, f.rx);
          q.arcTo(r, f.rx, f.ry);
        }
        break;
      }
    }
  }
  return q;
}

QBrush ToQBrush(const TSmoothBrush& B) {
  if (B.Gradient) {
    QLinearGradient g(QPointF(B.G1.X, B.G1.Y), QPointF(B.G2.X, B.G2.Y));
    g.setColorAt(0, QCol(B.Color1, B.Alpha));
    g.setColorAt(1, QCol(B.Color2, B.Alpha));
    return QBrush(g);
  }
  Qt::BrushStyle s = Qt::SolidPattern;
  switch (B.Style) {
    case bsHorizontal: s = Qt::HorPattern; break;
    case bsVertical: s = Qt::VerPattern; break;
    case bsFDiagonal: s = Qt::FDiagPattern; break;
    case bsBDiagonal: s = Qt::BDiagPattern; break;
    case bsCross: s = Qt::CrossPattern; break;
    case bsDiagCross: s = Qt::DiagCrossPattern; break;
    case bsClear: s = Qt::NoBrush; break;
    default: break;
  }
  return QBrush(QCol(B.Color, B.Alpha), s);
}

QPen ToQPen(const TSmoothPen& P) {
  if (P.Style == psClear) return QPen(Qt::NoPen);
  QPen q(QCol(P.Color, P.Alpha));
  q.setWidthF(P.Width > 0 ? P.Width : 0);
  q.setCapStyle(Qt::FlatCap);
  q.setJoinStyle(Qt::MiterJoin);
  switch (P.Style) {
    case psDash: q.setStyle(Qt::DashLine); break;
    case psDot: q.setStyle(Qt::DotLine); break;
    case psDashDot: q.setStyle(Qt::DashDotLine); break;
    case psDashDotDot: q.setStyle(Qt::DashDotDotLine); break;
    default: q.setStyle(Qt::SolidLine); break;
  }
  return q;
}

}  // namespace

struct TSmoothCanvas::Impl {
  QTransform world;
  bool hasClip = false;
  QRectF clip;

  // The logical area holding every pixel drawing can reach (the target, its clip and this canvas's), grown
  // by Pad logical units and two pixels, and the length of lines drawn whole; false when there is none or the
  // transform has no inverse.
  bool Reach(TSmoothCanvas& C, double Pad, TReach& R) const {
    TCanvas* cv = C.fCanvas;
    if (!cv || !cv->Target() || !gCutting.load(std::memory_order_relaxed)) return false;
    const TPoint org = cv->Origin();
    const QTransform dev = world * QTransform::fromTranslate(org.X, org.Y);
    bool invertible = false;
    const QTransform back = dev.inverted(&invertible);
    if (!invertible) return false;
    const TRect lc = cv->ClipRect();
    if (lc.IsEmpty()) return false;
    QRectF d(double(lc.Left) + org.X, double(lc.Top) + org.Y, double(lc.Right) - lc.Left, double(lc.Bottom) - lc.Top);
    if (hasClip) d = d.intersected(dev.mapRect(clip).adjusted(-1, -1, 1, 1));
    if (!d.isValid()) return false;
    R.Cut = back.mapRect(d.adjusted(-2, -2, 2, 2)).adjusted(-Pad, -Pad, Pad, Pad);
    R.Dev = dev;
    R.Budget = std::max(kWholeLength, 16 * (d.width() + d.height()));
    return R.Cut.isValid();
  }

  // Runs Draw with a painter whose coordinates are logical; Bounds (logical) limit the pixels touched.
  template <typename F>
  void Paint(TSmoothCanvas& C, const QRectF& Bounds, double Pad, F&& Draw) {
    TCanvas* cv = C.fCanvas;
    if (!cv || !cv->Target()) return;
    TCanvasTarget& T = *cv->Target();
    const TPoint org = cv->Origin();
    const QTransform dev = world * QTransform::fromTranslate(org.X, org.Y);
    QRectF d = dev.mapRect(Bounds);
    tWidestDrawn = std::max({tWidestDrawn, d.width(), d.height()});
    d.adjust(-Pad - 2, -Pad - 2, Pad + 2, Pad + 2);
    if (hasClip) d = d.intersected(dev.mapRect(clip).adjusted(-1, -1, 1, 1));
    const TRect lc = cv->ClipRect();
    TRect area(std::max<Integer>(lc.Left + org.X, static_cast<Integer>(std::max(-1e9, std::floor(d.left())))),
               std::max<Integer>(lc.Top + org.Y, static_cast<Integer>(std::max(-1e9, std::floor(d.top())))),
               std::min<Integer>(lc.Right + org.X, static_cast<Integer>(std::min(1e9, std::ceil(d.right())))),
               std::min<Integer>(lc.Bottom + org.Y, static_cast<Integer>(std::min(1e9, std::ceil(d.bottom())))));
    if (area.IsEmpty() || !d.isValid()) return;
    cv->Changing();
    // Bands of rows keep converted copies of palette targets small.
    constexpr int64_t kBandPixels = 1 << 22;
    const int64_t bandH = std::clamp<int64_t>(kBandPixels / area.Width(), 1, area.Height());
    for (int64_t top = area.Top; top < area.Bottom; top += bandH) {
      const TRect band(area.Left, static_cast<Integer>(top), area.Right,
                       static_cast<Integer>(std::min<int64_t>(top + bandH, area.Bottom)));
      TCanvasSurface S;
      S.WantAlpha = true;
      T.Begin(band, S);
      {
        QPainter p(S.Image);
        if (S.Flip) {
          p.translate(0, S.Image->height());
          p.scale(1, -1);
        }
        p.translate(-S.OX, -S.OY);
        p.setClipRect(QRect(band.Left, band.Top, band.Width(), band.Height()));
        p.setTransform(dev, true);
        if (hasClip) p.setClipRect(clip, Qt::IntersectClip);
        p.setRenderHint(QPainter::Antialiasing, C.AntiAlias);
        p.setRenderHint(QPainter::TextAntialiasing, C.TextAntiAlias);
        p.setRenderHint(QPainter::SmoothPixmapTransform, C.HighQuality);
        p.setCompositionMode(C.Compositing == scSourceCopy ? QPainter::CompositionMode_Source
                                                           : QPainter::CompositionMode_SourceOver);
        Draw(p);
      }
      T.End(S, true);
    }
    T.Changed();
    cv->Changed();
  }
};

TSmoothCanvas::TSmoothCanvas(TCanvas* Canvas) : fCanvas(Canvas), fImpl(std::make_unique<Impl>()) {}
TSmoothCanvas::~TSmoothCanvas() = default;

void TSmoothCanvas::Translate(double DX, double DY) { fImpl->world = QTransform::fromTranslate(DX, DY) * fImpl->world; }
void TSmoothCanvas::Rotate(double Degrees) {
  QTransform r;
  r.rotate(Degrees);
  fImpl->world = r * fImpl->world;
}
void TSmoothCanvas::Scale(double SX, double SY) { fImpl->world = QTransform::fromScale(SX, SY) * fImpl->world; }
void TSmoothCanvas::ResetTransform() { fImpl->world = QTransform(); }
void TSmoothCanvas::GetTransform(double M[6]) const {
  const QTransform& t = fImpl->world;
  M[0] = t.m11();
  M[1] = t.m12();
  M[2] = t.m21();
  M[3] = t.m22();
  M[4] = t.dx();
  M[5] = t.dy();
}
void TSmoothCanvas::SetTransform(const double M[6]) { fImpl->world = QTransform(M[0], M[1], M[2], M[3], M[4], M[5]); }

void TSmoothCanvas::SetClipRect(double X, double Y, double W, double H) {
  fImpl->hasClip = true;
  fImpl->clip = QRectF(X, Y, W, H);
}
void TSmoothCanvas::ResetClip() { fImpl->hasClip = false; }

void TSmoothCanvas::FillPath(const TSmoothPath& P, const TSmoothBrush& B) {
  if (P.Empty() || (B.Style == bsClear && !B.Gradient)) return;
  TReach reach;
  const bool cut = fImpl->Reach(*this, 0, reach);
  QPainterPath q = ToQPath(P, true, cut ? &reach : nullptr);
  if (q.isEmpty()) return;
  fImpl->Paint(*this, q.boundingRect(), 0, [&](QPainter& p) {
    if (!B.Gradient && B.Style != bsSolid && B.BackAlpha > 0) p.fillPath(q, QCol(B.BackColor, B.BackAlpha));
    p.fillPath(q, ToQBrush(B));
  });
}

void TSmoothCanvas::StrokePath(const TSmoothPath& P, const TSmoothPen& Pen) {
  if (P.Empty() || Pen.Style == psClear) return;
  // A dash pattern runs along the whole outline: cutting it would move the dashes, so it is drawn whole.
  TReach reach;
  const QPen pen = ToQPen(Pen);
  const bool cut = pen.style() == Qt::SolidLine && fImpl->Reach(*this, std::max(1.0, Pen.Width) * (pen.miterLimit() + 1), reach);
  QPainterPath q = ToQPath(P, false, cut ? &reach : nullptr);
  if (q.isEmpty()) return;
  // Pixel centres: device offset of half a pixel.
  fImpl->Paint(*this, q.boundingRect(), std::max(1.0, Pen.Width) * 2, [&](QPainter& p) {
    QTransform t = p.transform();
    p.setTransform(t * QTransform::fromTranslate(0.5, 0.5));
    p.strokePath(q, pen);
  });
}

void SetSmoothCanvasCutting(bool On) { gCutting.store(On, std::memory_order_relaxed); }

double TakeSmoothCanvasWidestDrawn() {
  const double w = tWidestDrawn;
  tWidestDrawn = 0;
  return w;
}

void TSmoothCanvas::DrawPath(const TSmoothPath& P, const TSmoothPen* Pen, const TSmoothBrush* B) {
  if (B) FillPath(P, *B);
  if (Pen) StrokePath(P, *Pen);
}

namespace {
QFont SmoothFont(const TFont& F, bool AntiAlias) {
  QFont f = IEToQFont(F);
  f.setStyleStrategy(AntiAlias && F.Quality() != fqNonAntialiased && F.Quality() != fqDraft ? QFont::PreferAntialias
                                                                                             : QFont::NoAntialias);
  return f;
}
constexpr double kHuge = 1.0e6;
}  // namespace

TSizeF TSmoothCanvas::MeasureText(const String& Text, const TFont& Font, double MaxWidth) {
  if (!IEFontsAvailable()) {
    const TSize e = IERoughTextExtent(Font, Text);
    return {double(e.cx), double(e.cy)};
  }
  QFontMetricsF fm(SmoothFont(Font, TextAntiAlias));
  const QString s = QString::fromStdU16String(Text);
  if (s.isEmpty()) return {0, 0};
  int flags = Qt::AlignLeft | Qt::AlignTop;
  if (MaxWidth > 0) flags |= Qt::TextWordWrap;
  QRectF r = fm.boundingRect(QRectF(0, 0, MaxWidth > 0 ? MaxWidth : kHuge, kHuge), flags, s);
  return {r.width(), r.height()};
}

void TSmoothCanvas::DrawText(const String& Text, double X, double Y, const TFont& Font, const TSmoothBrush& B,
                             double Angle) {
  if (Text.empty() || B.Style == bsClear || !IEFontsAvailable()) return;
  const QFont f = SmoothFont(Font, TextAntiAlias);
  const QString s = QString::fromStdU16String(Text);
  QFontMetricsF fm(f);
  const QRectF box = fm.boundingRect(QRectF(0, 0, kHuge, kHuge), Qt::AlignLeft | Qt::AlignTop, s);
  QTransform t;
  t.translate(X, Y);
  t.rotate(-Angle);
  const QRectF bounds = t.mapRect(box.adjusted(-2, -2, 2 + fm.height() / 2, 2));
  fImpl->Paint(*this, bounds, 1, [&](QPainter& p) {
    p.translate(X, Y);
    p.rotate(-Angle);
    p.setFont(f);
    p.setPen(QPen(ToQBrush(B), 1));
    p.drawText(QRectF(0, 0, kHuge, kHuge), Qt::AlignLeft | Qt::AlignTop, s);
  });
}

void TSmoothCanvas::DrawTextRect(const String& Text, double X, double Y, double W, double H, const TFont& Font,
                                 const TSmoothBrush& B, double Angle, bool Wrap, TSmoothTextAlign Align,
                                 TSmoothTextLayout Layout) {
  if (Text.empty() || B.Style == bsClear || W <= 0 || H <= 0 || !IEFontsAvailable()) return;
  const QFont f = SmoothFont(Font, TextAntiAlias);
  const QString s = QString::fromStdU16String(Text);
  int flags = Align == staCenter ? Qt::AlignHCenter : Align == staRight ? Qt::AlignRight : Qt::AlignLeft;
  flags |= Layout == stlCenter ? Qt::AlignVCenter : Layout == stlBottom ? Qt::AlignBottom : Qt::AlignTop;
  if (Wrap) flags |= Qt::TextWordWrap;
  QTransform t;
  t.translate(X, Y);
  t.rotate(-Angle);
  QFontMetricsF fm(f);
  const QRectF need = fm.boundingRect(QRectF(0, 0, W, H), flags, s).united(QRectF(0, 0, W, H));
  const QRectF bounds = t.mapRect(need.adjusted(-2, -2, 2 + fm.height() / 2, 2));
  fImpl->Paint(*this, bounds, 1, [&](QPainter& p) {
    p.translate(X, Y);
    p.rotate(-Angle);
    p.setFont(f);
    p.setPen(QPen(ToQBrush(B), 1));
    p.drawText(QRectF(0, 0, W, H), flags, s);
  });
}

void TSmoothCanvas::DrawBitmap(TBitmap& Bitmap, double X, double Y, double W, double H, uint8_t Alpha) {
  if (Bitmap.Empty() || W == 0 || H == 0) return;
  TBitmapCanvasTarget src(&Bitmap);
  const QImage img = src.Read(TRect(0, 0, Bitmap.Width(), Bitmap.Height()));
  const QRectF r(X, Y, W, H);
  fImpl->Paint(*this, r.normalized(), 1, [&](QPainter& p) {
    p.setOpacity(Alpha / 255.0);
    p.drawImage(r, img);
  });
}
