#pragma once
// TIECanvas: anti-aliased drawing with transparency over a platform canvas. Integer shapes follow the
// platform canvas's conventions (right and bottom edges excluded, outlines through pixel centres);
// fills and pens may be partly transparent; a world transform moves, turns and scales everything.
#include <memory>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/SmoothCanvas.h"

enum TIESmoothingMode {
  ieSmoothingModeDefault,
  ieSmoothingModeHighSpeed,
  ieSmoothingModeHighQuality,
  ieSmoothingModeNone,
  ieSmoothingModeAntiAlias,
  ieSmoothingModeBestPerformance
};

enum TIETextRenderingHint {
  ieTextRenderingHintSystemDefault,
  ieTextRenderingHintSingleBitPerPixelGridFit,
  ieTextRenderingHintSingleBitPerPixel,
  ieTextRenderingHintAntiAliasGridFit,
  ieTextRenderingHintAntiAlias,
  ieTextRenderingHintClearTypeGridFit
};

enum TIECompositingMode { ieCompositingModeSourceOver, ieCompositingModeSourceCopy };

enum TIECompositingQuality {
  ieCompositingQualityDefault,
  ieCompositingQualityHighSpeed,
  ieCompositingQualityHighQuality,
  ieCompositingQualityGammaCorrected,
  ieCompositingQualityAssumeLinear
};

// Pen of the anti-aliased canvas: width in pixels (fractions allowed), Transparency 255 = opaque.
class TIEPen {
 public:
  TColor Color() const { return fColor; }
  void SetColor(TColor v) { fColor = v; }
  double Width() const { return fWidth; }
  void SetWidth(double v) { fWidth = v < 0 ? 0 : v; }
  TPenStyle Style() const { return fStyle; }
  void SetStyle(TPenStyle v) { fStyle = v; }
  // A mode other than pmCopy draws through the platform canvas (aliased) so that the raster
  // operation applies exactly.
  TPenMode Mode() const { return fMode; }
  void SetMode(TPenMode v) { fMode = v; }
  int Transparency() const { return fTransparency; }
  void SetTransparency(int v) { fTransparency = v < 0 ? 0 : v > 255 ? 255 : v; }
  void Assign(const TPen& P);

 private:
  TColor fColor = clBlack;
  double fWidth = 1;
  TPenStyle fStyle = psSolid;
  TPenMode fMode = pmCopy;
  int fTransparency = 255;
};

class TIEBrush {
 public:
  TColor Color() const { return fColor; }
  // Giving a clear brush a colour makes it solid, as the platform brush does.
  void SetColor(TColor v) {
    fColor = v;
    if (fStyle == bsClear) fStyle = bsSolid;
  }
  TBrushStyle Style() const { return fStyle; }
  void SetStyle(TBrushStyle v) { fStyle = v; }
  int Transparency() const { return fTransparency; }
  void SetTransparency(int v) { fTransparency = v < 0 ? 0 : v > 255 ? 255 : v; }
  // Colour behind the lines of a hatch brush, and its transparency (0: the hatch lines only).
  TColor BackColor() const { return fBackColor; }
  void SetBackColor(TColor v) { fBackColor = v; }
  int BackTransparency() const { return fBackTransparency; }
  void SetBackTransparency(int v) { fBackTransparency = v < 0 ? 0 : v > 255 ? 255 : v; }
  void Assign(const TBrush& B);

 private:
  TColor fColor = clWhite;
  TBrushStyle fStyle = bsSolid;
  int fTransparency = 255;
  TColor fBackColor = clWhite;
  int fBackTransparency = 0;
};

class TIECanvas : public TObject {
 public:
  // Draws onto Canvas (not owned). The pen, brush and font start as copies of the canvas's.
  explicit TIECanvas(TCanvas* Canvas, bool AntiAlias = true, bool UseGDIPlus = true);
  // Runs OnDestroy (with this canvas as Sender) before the canvas goes.
  ~TIECanvas() override;
  TIECanvas(const TIECanvas&) = delete;
  TIECanvas& operator=(const TIECanvas&) = delete;

  TCanvas* Canvas() const { return fCanvas; }
  TIEPen& Pen() { return fPen; }
  TIEBrush& Brush() { return fBrush; }
  TFont& Font() { return fFont; }
  void SetFont(const TFont& F) { fFont.Assign(F); }

  bool AntiAlias() const { return fAntiAlias; }
  bool UseGDIPlus() const { return fUseGDIPlus; }
  TIESmoothingMode SmoothingMode() const { return fSmoothingMode; }
  void SetSmoothingMode(TIESmoothingMode v);
  TIETextRenderingHint TextRendering() const { return fTextRendering; }
  void SetTextRendering(TIETextRenderingHint v);
  TIECompositingMode CompositingMode() const { return fCompositingMode; }
  TIECompositingQuality CompositingQuality() const { return fCompositingQuality; }
  void SetCompositingMode(TIECompositingMode Mode, TIECompositingQuality Quality);

  // World transform, applied before the platform canvas's own origin. Each call acts first on the
  // coordinates given (prepended), so Translate then Rotate turns about the translated origin.
  void Translate(double DX, double DY);
  void RotateTransform(double Angle);
  void ScaleTransform(double SX, double SY);
  void ResetTransform();
  void SetClipRect(const TRect& R);
  void ResetClip();

  // The object this canvas draws for (an image buffer), and the callback run on destruction.
  TObject* ReferencedBitmap = nullptr;
  TNotifyEvent OnDestroy;

  TPoint PenPos() const { return fPenPos; }
  void MoveTo(Integer X, Integer Y);
  void LineTo(Integer X, Integer Y);
  void DrawLine(double X1, double Y1, double X2, double Y2);
  void Rectangle(Integer X1, Integer Y1, Integer X2, Integer Y2);
  void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
  void Ellipse(Integer X1, Integer Y1, Integer X2, Integer Y2);
  void Ellipse(const TRect& R) { Ellipse(R.Left, R.Top, R.Right, R.Bottom); }
  void RoundRect(Integer X1, Integer Y1, Integer X2, Integer Y2, Integer X3, Integer Y3);
  void Polygon(const TPoint* Points, int Count);
  void Polyline(const TPoint* Points, int Count);
  void Polygon(const std::vector<TPoint>& P) { Polygon(P.data(), static_cast<int>(P.size())); }
  void Polyline(const std::vector<TPoint>& P) { Polyline(P.data(), static_cast<int>(P.size())); }
  void PolygonF(const TPointF* Points, int Count);
  void PolylineF(const TPointF* Points, int Count);
  // Pie (closed through the centre) and Arc of the ellipse in the rectangle, angles in degrees.
  void Pie(const TRect& R, double StartAngle, double SweepAngle);
  void Arc(const TRect& R, double StartAngle, double SweepAngle);
  // Fills [Left, Right) x [Top, Bottom) with the brush; no outline.
  void FillRect(const TRect& R);
  // Fills the rectangle with a linear gradient from Color1 to Color2, top to bottom when Vertical.
  void GradientFillRect(const TRect& R, TColor Color1, TColor Color2, bool Vertical);

  // Text in the font's colour (no background; fill a rectangle first for one). (X, Y) is the top-left
  // corner; Angle (degrees, counter-clockwise) turns the text about it.
  void TextOut(Integer X, Integer Y, const String& Text);
  void TextOut(Integer X, Integer Y, const String& Text, double Angle);
  // Text laid out in R (word-wrapped when MultiLine), turned by Angle about R's top-left corner.
  void DrawText(const String& Text, const TRect& R, double Angle = 0, bool MultiLine = true);
  // Unwrapped size of the text (lines kept), or, with Bounds, its size wrapped within Bounds' width.
  TSize MeasureText(const String& Text, const TRect* Bounds = nullptr);
  TSize TextExtent(const String& Text) { return MeasureText(Text); }
  Integer TextWidth(const String& Text) { return MeasureText(Text).cx; }
  Integer TextHeight(const String& Text) { return MeasureText(Text).cy; }

  // Draws a platform bitmap stretched into R with the given opacity.
  void StretchDraw(const TRect& R, TBitmap& Bitmap, int Transparency = 255);
  // Kept for callers that flush pending drawing; drawing here is immediate.
  void Flush() {}

 private:
  TSmoothPen SPen() const;
  TSmoothBrush SBrush() const;
  bool Aliased() const { return fPen.Mode() != pmCopy; }
  void ToPlatform();
  void Shape(const TSmoothPath& Fill, const TSmoothPath& Outline);

  TCanvas* fCanvas;
  TSmoothCanvas fSmooth;
  TIEPen fPen;
  TIEBrush fBrush;
  TFont fFont;
  bool fAntiAlias;
  bool fUseGDIPlus;
  TIESmoothingMode fSmoothingMode;
  TIETextRenderingHint fTextRendering;
  TIECompositingMode fCompositingMode = ieCompositingModeSourceOver;
  TIECompositingQuality fCompositingQuality = ieCompositingQualityDefault;
  TPoint fPenPos;
};

// Anti-aliased or fast drawing for the scope's lifetime; the canvas's earlier mode comes back at its end.
class TIESmoothingScope {
 public:
  TIESmoothingScope(TIECanvas* c, bool AntiAlias) : fCanvas(c), fSaved(c->SmoothingMode()) {
    c->SetSmoothingMode(AntiAlias ? ieSmoothingModeAntiAlias : ieSmoothingModeBestPerformance);
  }
  ~TIESmoothingScope() { fCanvas->SetSmoothingMode(fSaved); }
  TIESmoothingScope(const TIESmoothingScope&) = delete;
  TIESmoothingScope& operator=(const TIESmoothingScope&) = delete;

 private:
  TIECanvas* fCanvas;
  TIESmoothingMode fSaved;
};
