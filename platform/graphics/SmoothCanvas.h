#pragma once
// Anti-aliased drawing with floating-point geometry, transparency and a world transform, over the
// target of a TCanvas. On a 32-bit bitmap the fourth byte of each pixel is treated as its alpha.
#include <memory>
#include <vector>

#include "platform/graphics/Graphics.h"

struct TPointF {
  double X = 0, Y = 0;
};

struct TSizeF {
  double cx = 0, cy = 0;
};

// One outline made of closed or open figures.
class TSmoothPath {
 public:
  void AddRect(double X, double Y, double W, double H);
  void AddEllipse(double X, double Y, double W, double H);
  void AddRoundRect(double X, double Y, double W, double H, double RX, double RY);
  // Closed polygon.
  void AddPolygon(const TPointF* P, int N);
  // Open line through the points.
  void AddPolyline(const TPointF* P, int N);
  void AddLine(double X1, double Y1, double X2, double Y2);
  // Elliptical arc of the ellipse in (X, Y, W, H) from StartAngle sweeping SweepAngle degrees
  // (counter-clockwise positive, 0 at three o'clock); Pie closes it through the centre.
  void AddArc(double X, double Y, double W, double H, double StartAngle, double SweepAngle, bool Pie);
  bool Empty() const { return fFigures.empty(); }
  // Alternate (even-odd) filling instead of winding.
  bool Alternate = true;

  struct Figure {
    enum Kind { Rect, Ellipse, RoundRect, Polygon, Polyline, Arc, Pie } kind;
    double x = 0, y = 0, w = 0, h = 0, rx = 0, ry = 0;
    std::vector<TPointF> pts;
  };
  const std::vector<Figure>& Figures() const { return fFigures; }

 private:
  std::vector<Figure> fFigures;
};

struct TSmoothPen {
  TColor Color = clBlack;
  double Width = 1;
  TPenStyle Style = psSolid;
  uint8_t Alpha = 255;  // 255 opaque
};

enum TSmoothBrushKind { sbSolid, sbHatch, sbLinearGradient };

struct TSmoothBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;  // bsClear fills nothing; the hatches draw in Color over BackColor
  uint8_t Alpha = 255;
  TColor BackColor = clWhite;
  uint8_t BackAlpha = 0;  // hatch background: transparent by default
  // Linear gradient from (G1, Color1) to (G2, Color2) when Gradient is set.
  bool Gradient = false;
  TPointF G1, G2;
  TColor Color1 = clBlack, Color2 = clWhite;
};

enum TSmoothCompositing { scSourceOver, scSourceCopy };

// Text placement in DrawTextRect.
enum TSmoothTextAlign { staLeft, staCenter, staRight };
enum TSmoothTextLayout { stlTop, stlCenter, stlBottom };

class TSmoothCanvas {
 public:
  explicit TSmoothCanvas(TCanvas* Canvas);
  ~TSmoothCanvas();
  TSmoothCanvas(const TSmoothCanvas&) = delete;
  TSmoothCanvas& operator=(const TSmoothCanvas&) = delete;

  TCanvas* Canvas() const { return fCanvas; }

  bool AntiAlias = true;
  bool TextAntiAlias = true;
  TSmoothCompositing Compositing = scSourceOver;
  // Quality of resampling when drawing bitmaps.
  bool HighQuality = true;

  // World transform (applied before the canvas's own origin): device = M * logical.
  void Translate(double DX, double DY);
  void Rotate(double Degrees);
  void Scale(double SX, double SY);
  void ResetTransform();
  void GetTransform(double M[6]) const;  // m11, m12, m21, m22, dx, dy
  void SetTransform(const double M[6]);

  // Clipping in logical coordinates (intersects the canvas's clip); ResetClip removes it.
  void SetClipRect(double X, double Y, double W, double H);
  void ResetClip();

  void FillPath(const TSmoothPath& P, const TSmoothBrush& B);
  // Lines lie on pixel centres: a 1-wide horizontal line at Y = 5 covers row 5 alone.
  void StrokePath(const TSmoothPath& P, const TSmoothPen& Pen);
  void DrawPath(const TSmoothPath& P, const TSmoothPen* Pen, const TSmoothBrush* B);

  // (X, Y) is the top-left corner of the unrotated text; Angle turns it counter-clockwise about
  // that corner. Line breaks start new lines.
  void DrawText(const String& Text, double X, double Y, const TFont& Font, const TSmoothBrush& B, double Angle = 0);
  // Text laid out in the rectangle (wrapped at word boundaries when Wrap), turned by Angle about
  // the rectangle's top-left corner.
  void DrawTextRect(const String& Text, double X, double Y, double W, double H, const TFont& Font, const TSmoothBrush& B,
                    double Angle, bool Wrap, TSmoothTextAlign Align = staLeft, TSmoothTextLayout Layout = stlTop);
  // Size of unwrapped text (lines kept), or of text wrapped within MaxWidth when MaxWidth > 0.
  TSizeF MeasureText(const String& Text, const TFont& Font, double MaxWidth = 0);

  // Draws a bitmap scaled into the rectangle; Alpha scales its opacity.
  void DrawBitmap(TBitmap& Bitmap, double X, double Y, double W, double H, uint8_t Alpha = 255);

 private:
  struct Impl;
  TCanvas* fCanvas;
  std::unique_ptr<Impl> fImpl;
};

// Test support: the longest side (device pixels) of what this thread has handed the rasterizer since the
// last call, which sets it back to 0.
double TakeSmoothCanvasWidestDrawn();
// Test support: whether lines and polygons are cut to the area drawing reaches (the default) or handed to
// the rasterizer whole, for comparing the two.
void SetSmoothCanvasCutting(bool On);
