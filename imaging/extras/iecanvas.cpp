/*
 * Draws shapes, text and bitmaps onto a platform canvas by one of two routes. Where a method has
 * an aliased branch, ToPlatform hands over the pen and brush and OnPlatform runs the platform's
 * own call; otherwise the shape becomes paths that fSmooth fills and strokes. Pen, brush, font and
 * pen position are copies taken at construction, so later changes on the platform canvas are not
 * seen here. Without a canvas the drawing methods draw nothing.
 */
#include "imaging/extras/iecanvas.h"

#include <algorithm>
#include <cmath>

// Transparency is not part of what is copied and keeps its earlier value; the same holds for the
// brush below.
void TIEPen::Assign(const TPen& P) {
  fColor = P.Color();
  fWidth = P.Width();
  fStyle = P.Style();
  fMode = P.Mode();
}

void TIEBrush::Assign(const TBrush& B) {
  fColor = B.Color();
  fStyle = B.Style();
}

TIECanvas::TIECanvas(TCanvas* Canvas, bool AntiAlias, bool UseGDIPlus)
    : fCanvas(Canvas),
      fSmooth(Canvas),
      fAntiAlias(AntiAlias),
      fUseGDIPlus(UseGDIPlus),
      fSmoothingMode(AntiAlias ? ieSmoothingModeAntiAlias : ieSmoothingModeNone),
      fTextRendering(AntiAlias ? ieTextRenderingHintAntiAlias : ieTextRenderingHintSingleBitPerPixel) {
  if (Canvas) {
    fPen.Assign(Canvas->Pen());
    fBrush.Assign(Canvas->Brush());
    fFont.Assign(Canvas->Font());
    fPenPos = Canvas->PenPos();
  }
  fSmooth.AntiAlias = AntiAlias;
  fSmooth.TextAntiAlias = AntiAlias;
}

TIECanvas::~TIECanvas() {
  // Runs while the members are still alive, so the handler can use the canvas it is given.
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      // A failing commit must not escape a destructor.
    }
  }
}

void TIECanvas::SetSmoothingMode(TIESmoothingMode v) {
  fSmoothingMode = v;
  fSmooth.AntiAlias = v == ieSmoothingModeAntiAlias || v == ieSmoothingModeHighQuality;
}

void TIECanvas::SetTextRendering(TIETextRenderingHint v) {
  fTextRendering = v;
  fSmooth.TextAntiAlias = !(v == ieTextRenderingHintSingleBitPerPixel || v == ieTextRenderingHintSingleBitPerPixelGridFit);
}

void TIECanvas::SetCompositingMode(TIECompositingMode Mode, TIECompositingQuality Quality) {
  fCompositingMode = Mode;
  fCompositingQuality = Quality;
  fSmooth.Compositing = Mode == ieCompositingModeSourceCopy ? scSourceCopy : scSourceOver;
  fSmooth.HighQuality = Quality != ieCompositingQualityHighSpeed;
}

void TIECanvas::Translate(double DX, double DY) { fSmooth.Translate(DX, DY); }
void TIECanvas::RotateTransform(double Angle) { fSmooth.Rotate(Angle); }
void TIECanvas::ScaleTransform(double SX, double SY) { fSmooth.Scale(SX, SY); }
void TIECanvas::ResetTransform() { fSmooth.ResetTransform(); }
void TIECanvas::SetClipRect(const TRect& R) { fSmooth.SetClipRect(R.Left, R.Top, R.Width(), R.Height()); }
void TIECanvas::ResetClip() { fSmooth.ResetClip(); }

// Transparency is passed on as alpha, so a larger value means a more opaque pen. SBrush does the
// same.
TSmoothPen TIECanvas::SPen() const {
  TSmoothPen p;
  p.Color = fPen.Color();
  p.Width = fPen.Width();
  p.Style = fPen.Style();
  p.Alpha = static_cast<uint8_t>(fPen.Transparency());
  return p;
}

TSmoothBrush TIECanvas::SBrush() const {
  TSmoothBrush b;
  b.Color = fBrush.Color();
  b.Style = fBrush.Style();
  b.Alpha = static_cast<uint8_t>(fBrush.Transparency());
  b.BackColor = fBrush.BackColor();
  b.BackAlpha = static_cast<uint8_t>(fBrush.BackTransparency());
  return b;
}

// Hands pen and brush to the platform canvas for an aliased raster-mode drawing; the world
// transform's translation moves the canvas origin for the call.
void TIECanvas::ToPlatform() {
  fCanvas->Pen().SetColor(fPen.Color());
  // The platform pen takes whole widths of at least 1: 0.4 rounds to 0 and becomes 1, 2.5 becomes
  // 3. Transparency is not handed over on this route.
  fCanvas->Pen().SetWidth(std::max(1, static_cast<int>(std::lround(fPen.Width()))));
  fCanvas->Pen().SetStyle(fPen.Style());
  fCanvas->Pen().SetMode(fPen.Mode());
  fCanvas->Brush().SetColor(fBrush.Color());
  fCanvas->Brush().SetStyle(fBrush.Style());
}

namespace {
// Runs Draw on the platform canvas with the world transform's translation added to its origin.
template <typename F>
void OnPlatform(TCanvas* C, const TSmoothCanvas& S, F&& Draw) {
  double m[6];
  S.GetTransform(m);
  const TPoint saved = C->Origin();
  // Adds the rounded translation to the origin already set: origin (10, 5) with translation (2.6,
  // -1.2) gives (13, 4). The transform's other four terms are not applied here. The old origin
  // comes back even when Draw throws, or later drawings would be displaced.
  C->SetOrigin(TPoint(saved.X + static_cast<Integer>(std::lround(m[4])), saved.Y + static_cast<Integer>(std::lround(m[5]))));
  try {
    Draw();
  } catch (...) {
    C->SetOrigin(saved);
    throw;
  }
  C->SetOrigin(saved);
}
}  // namespace

// The fill goes first so that the outline lies on top of it. The callers pass two paths because
// the two need different extents.
void TIECanvas::Shape(const TSmoothPath& Fill, const TSmoothPath& Outline) {
  if (fBrush.Style() != bsClear) fSmooth.FillPath(Fill, SBrush());
  if (fPen.Style() != psClear) {
    TSmoothPen p = SPen();
    fSmooth.StrokePath(Outline, p);
  }
}

void TIECanvas::MoveTo(Integer X, Integer Y) { fPenPos = TPoint(X, Y); }

void TIECanvas::LineTo(Integer X, Integer Y) {
  if (fCanvas) {
    if (Aliased()) {
      ToPlatform();
      const TPoint from = fPenPos;
      OnPlatform(fCanvas, fSmooth, [&] {
        fCanvas->MoveTo(from.X, from.Y);
        fCanvas->LineTo(X, Y);
      });
    } else {
      DrawLine(fPenPos.X, fPenPos.Y, X, Y);
    }
  }
  // The position moves even when nothing could be drawn, so a chain of LineTo calls stays
  // consistent.
  fPenPos = TPoint(X, Y);
}

void TIECanvas::DrawLine(double X1, double Y1, double X2, double Y2) {
  if (!fCanvas || fPen.Style() == psClear) return;
  TSmoothPath p;
  p.AddLine(X1, Y1, X2, Y2);
  fSmooth.StrokePath(p, SPen());
}

void TIECanvas::Rectangle(Integer X1, Integer Y1, Integer X2, Integer Y2) {
  if (!fCanvas) return;
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (Aliased()) {
    ToPlatform();
    OnPlatform(fCanvas, fSmooth, [&] { fCanvas->Rectangle(X1, Y1, X2, Y2); });
    return;
  }
  TSmoothPath fill, outline;
  // The fill spans the full extent, while stroke coordinates name pixel centres, so the outline
  // ends one less: for 0 to 10 the fill is 10 wide and the outline runs from 0 to 9, the last
  // column.
  fill.AddRect(X1, Y1, X2 - X1, Y2 - Y1);
  if (fPen.Style() == psInsideFrame) {
    // Moves the outline inwards by half the pen so that the stroke stays inside the shape. A pen
    // of width 5 gives 2, and a side from 0 to 10 is stroked from 2 to 7. The limit of 0 below
    // covers a pen wider than the shape.
    const double in = (fPen.Width() - 1) / 2.0;
    outline.AddRect(X1 + in, Y1 + in, std::max(0.0, X2 - X1 - 1 - 2 * in), std::max(0.0, Y2 - Y1 - 1 - 2 * in));
  } else {
    outline.AddRect(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1);
  }
  Shape(fill, outline);
}

void TIECanvas::Ellipse(Integer X1, Integer Y1, Integer X2, Integer Y2) {
  if (!fCanvas) return;
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (Aliased()) {
    ToPlatform();
    OnPlatform(fCanvas, fSmooth, [&] { fCanvas->Ellipse(X1, Y1, X2, Y2); });
    return;
  }
  TSmoothPath fill, outline;
  fill.AddEllipse(X1, Y1, X2 - X1, Y2 - Y1);
  if (fPen.Style() == psInsideFrame) {
    const double in = (fPen.Width() - 1) / 2.0;
    outline.AddEllipse(X1 + in, Y1 + in, std::max(0.0, X2 - X1 - 1 - 2 * in), std::max(0.0, Y2 - Y1 - 1 - 2 * in));
  } else {
    outline.AddEllipse(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1);
  }
  Shape(fill, outline);
}

void TIECanvas::RoundRect(Integer X1, Integer Y1, Integer X2, Integer Y2, Integer X3, Integer Y3) {
  if (!fCanvas) return;
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (Aliased()) {
    ToPlatform();
    OnPlatform(fCanvas, fSmooth, [&] { fCanvas->RoundRect(X1, Y1, X2, Y2, X3, Y3); });
    return;
  }
  // X3 and Y3 are the full width and height of the corner ellipse, limited to the shape: 30 x 30
  // corners on a 40 x 20 rectangle give radii 15 and 10.
  const double rx = std::min(std::abs(X3) / 2.0, (X2 - X1) / 2.0), ry = std::min(std::abs(Y3) / 2.0, (Y2 - Y1) / 2.0);
  TSmoothPath fill, outline;
  fill.AddRoundRect(X1, Y1, X2 - X1, Y2 - Y1, rx, ry);
  // The outline runs half a pixel inside the fill's edge, so its radii are half a pixel smaller.
  outline.AddRoundRect(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1, std::max(0.0, rx - 0.5), std::max(0.0, ry - 0.5));
  Shape(fill, outline);
}

void TIECanvas::Polygon(const TPoint* Points, int Count) {
  if (!fCanvas || !Points || Count <= 0) return;
  if (Aliased()) {
    ToPlatform();
    OnPlatform(fCanvas, fSmooth, [&] { fCanvas->Polygon(Points, Count); });
    return;
  }
  std::vector<TPointF> f(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) f[static_cast<size_t>(i)] = TPointF{double(Points[i].X), double(Points[i].Y)};
  PolygonF(f.data(), Count);
}

void TIECanvas::Polyline(const TPoint* Points, int Count) {
  if (!fCanvas || !Points || Count < 2) return;
  if (Aliased()) {
    ToPlatform();
    OnPlatform(fCanvas, fSmooth, [&] { fCanvas->Polyline(Points, Count); });
    return;
  }
  std::vector<TPointF> f(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) f[static_cast<size_t>(i)] = TPointF{double(Points[i].X), double(Points[i].Y)};
  PolylineF(f.data(), Count);
}

void TIECanvas::PolygonF(const TPointF* Points, int Count) {
  if (!fCanvas || !Points || Count <= 0) return;
  // The points are pixel centres for the fill as for the outline.
  std::vector<TPointF> c(Points, Points + Count);
  // Only the fill's copy moves, because fill coordinates count from pixel edges and stroke
  // coordinates from centres: (3, 4) is filled as (3.5, 4.5).
  for (auto& p : c) p = TPointF{p.X + 0.5, p.Y + 0.5};
  TSmoothPath fill, outline;
  fill.AddPolygon(c.data(), Count);
  outline.AddPolygon(Points, Count);
  Shape(fill, outline);
}

void TIECanvas::PolylineF(const TPointF* Points, int Count) {
  if (!fCanvas || !Points || Count < 2 || fPen.Style() == psClear) return;
  TSmoothPath outline;
  outline.AddPolyline(Points, Count);
  fSmooth.StrokePath(outline, SPen());
}

// Has no platform branch, and neither has Arc: both go through fSmooth whatever the smoothing
// mode. Arc passes false as the last argument and strokes without filling.
void TIECanvas::Pie(const TRect& R, double StartAngle, double SweepAngle) {
  if (!fCanvas) return;
  TSmoothPath fill, outline;
  fill.AddArc(R.Left, R.Top, R.Width(), R.Height(), StartAngle, SweepAngle, true);
  outline.AddArc(R.Left, R.Top, R.Width() - 1, R.Height() - 1, StartAngle, SweepAngle, true);
  Shape(fill, outline);
}

void TIECanvas::Arc(const TRect& R, double StartAngle, double SweepAngle) {
  if (!fCanvas || fPen.Style() == psClear) return;
  TSmoothPath outline;
  outline.AddArc(R.Left, R.Top, R.Width() - 1, R.Height() - 1, StartAngle, SweepAngle, false);
  fSmooth.StrokePath(outline, SPen());
}

void TIECanvas::FillRect(const TRect& R) {
  if (!fCanvas || fBrush.Style() == bsClear) return;
  TRect r = R;
  // Corners may come in either order; an area that is still empty after the exchange draws
  // nothing.
  if (r.Right < r.Left) std::swap(r.Left, r.Right);
  if (r.Bottom < r.Top) std::swap(r.Top, r.Bottom);
  if (r.IsEmpty()) return;
  TSmoothPath p;
  p.AddRect(r.Left, r.Top, r.Width(), r.Height());
  fSmooth.FillPath(p, SBrush());
}

void TIECanvas::GradientFillRect(const TRect& R, TColor Color1, TColor Color2, bool Vertical) {
  // Unlike FillRect, this does not reorder corners, so a reversed rectangle counts as empty. The
  // brush style is not consulted either: a clear brush still gives a gradient, with the brush's
  // transparency.
  if (!fCanvas || R.IsEmpty()) return;
  TSmoothBrush b;
  b.Gradient = true;
  b.Alpha = static_cast<uint8_t>(fBrush.Transparency());
  b.Color1 = Color1;
  b.Color2 = Color2;
  b.G1 = TPointF{double(R.Left), double(R.Top)};
  // The colours run from the top left corner straight down or straight across: for a 100 x 50
  // rectangle at (0, 0) to (0, 50) or (100, 0).
  b.G2 = Vertical ? TPointF{double(R.Left), double(R.Bottom)} : TPointF{double(R.Right), double(R.Top)};
  TSmoothPath p;
  p.AddRect(R.Left, R.Top, R.Width(), R.Height());
  fSmooth.FillPath(p, b);
}

namespace {
// Text takes its colour from the font, so the canvas brush has no effect on it.
TSmoothBrush TextBrush(const TFont& F) {
  TSmoothBrush b;
  b.Color = F.Color();
  b.Style = bsSolid;
  return b;
}
}  // namespace

void TIECanvas::TextOut(Integer X, Integer Y, const String& Text) { TextOut(X, Y, Text, 0); }

void TIECanvas::TextOut(Integer X, Integer Y, const String& Text, double Angle) {
  if (fCanvas) fSmooth.DrawText(Text, X, Y, fFont, TextBrush(fFont), Angle);
  // The pen advances by the unrotated text width whatever the angle: text 42 wide at X = 10 leaves
  // it at 52. DrawText leaves the pen where it was.
  fPenPos = TPoint(X + MeasureText(Text).cx, Y);
}

void TIECanvas::DrawText(const String& Text, const TRect& R, double Angle, bool MultiLine) {
  if (!fCanvas) return;
  fSmooth.DrawTextRect(Text, R.Left, R.Top, R.Width(), R.Height(), fFont, TextBrush(fFont), Angle, MultiLine);
}

TSize TIECanvas::MeasureText(const String& Text, const TRect* Bounds) {
  // 0 stands for no bounds, so a rectangle without width is passed as 1 to keep the two cases
  // apart.
  const TSizeF s = fSmooth.MeasureText(Text, fFont, Bounds ? std::max(1, Bounds->Width()) : 0);
  // Sizes round up so that the text fits, less a small tolerance for floating-point noise: 12.3
  // becomes 13, but 12.0000001 stays 12.
  return TSize{static_cast<Integer>(std::ceil(s.cx - 1e-6)), static_cast<Integer>(std::ceil(s.cy - 1e-6))};
}

void TIECanvas::StretchDraw(const TRect& R, TBitmap& Bitmap, int Transparency) {
  if (!fCanvas) return;
  // Clamped before narrowing to a byte, where 300 would otherwise wrap to 44 instead of staying at
  // the maximum.
  fSmooth.DrawBitmap(Bitmap, R.Left, R.Top, R.Width(), R.Height(),
                     static_cast<uint8_t>(std::clamp(Transparency, 0, 255)));
}
