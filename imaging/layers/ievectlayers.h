#pragma once
// Vector layer kinds: they keep no pixels and draw themselves at whatever size a bitmap is asked for.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/layers/ielayer.h"

#include "platform/graphics/Graphics.h"

class TIECanvas;

// Horizontal placement of text (justify places like centre) and its vertical placement.
enum TIEAlignment : uint8_t { iejLeft, iejRight, iejCenter, iejJustify };
enum TIELayout : uint8_t { ielTop, ielBottom, ielCenter };

// The font of new text layers and line labels: "Arial" of that size, black, no style, default character set.
void _InitFont(TFont& Font, int32_t Size);

class TIEShapeLayer : public TIELayer {
 public:
  // 100 x 100, an ellipse with a black border and a red fill.
  explicit TIEShapeLayer(TDuvarEzView* Owner);

  TIEShape fShape = iesEllipse;
  int32_t fShapeModifier = 0;

  TIEShape Shape() const { return fShape; }
  void SetShape(TIEShape Value);
  int32_t ShapeModifier() const { return fShapeModifier; }
  void SetShapeModifier(int32_t Value);

  void SetDefaults() override;
  TIEBitmap* GetBitmap() override;
  void CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing, bool EnableAlpha,
                      bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly, double Zoom) override;
  // Drawn at twice the size and halved when anti-aliased.
  void CopyToBitmap(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool EnableAlpha,
                    bool UseDisplayAR) override;
  std::string GetAsSVG() override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) override;
  bool SupportsFeature(TIELayerFeatures Feature) override;
  bool SupportsPaintWindow() override { return true; }
  double PreferredAspectRatio() override;

 protected:
  void AssignKind(TIELayer* Source) override;
  void SwapKind(TIELayer* Other) override;
  void GetKindProperties(TIELayerProps& Props) override;
  bool SetKindProperty(const std::string& Key, const String& Value, bool& Bad) override;
};

// An ellipse, rectangle or rounded rectangle (other shapes: nothing) in the box (X, Y, Width, Height), the
// border inside the box; FillColor2 makes a gradient on rectangles only. A box no larger than the pen
// draws nothing.
void IEDrawSimpleShape(TIECanvas* Canvas, int32_t X, int32_t Y, int32_t Width, int32_t Height, TColor BorderColor,
                       int32_t BorderWidth, TColor FillColor, TColor FillColor2, TIEGradientDir FillGradient,
                       double Zoom, TIEShape Shape, bool AntiAlias);

class TIETextLayer : public TIELayer {
 public:
  // 100 x 100; the text is the global settings' DefaultLayerText.
  explicit TIETextLayer(TDuvarEzView* Owner);

  TFont fFont;
  String fText;
  bool fAutoSize = false;
  TIEShape fBorderShape = iesRectangle;
  TIEAlignment fAlignment = iejLeft;
  TIELayout fLayout = ielTop;
  bool fReadOnly = false;

  const TFont& Font() const { return fFont; }
  // Copies the font's attributes.
  void SetFont(const TFont& Value);
  const String& Text() const { return fText; }
  void SetText(const String& Value);
  TIEShape BorderShape() const { return fBorderShape; }
  void SetBorderShape(TIEShape Value);
  bool AutoSize() const { return fAutoSize; }
  void SetAutoSize(bool Value);
  TIEAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TIEAlignment Value);
  TIELayout Layout() const { return fLayout; }
  void SetLayout(TIELayout Value);
  bool ReadOnly() const { return fReadOnly; }
  void SetReadOnly(bool Value);

  // Sizes the box to the text (with EnlargeOnly never smaller).
  void SizeToText(bool EnlargeOnly = false);
  // Opens the owner view's in-place text editor on this layer.
  void ActivateEditor();

  void SetDefaults() override;
  TIEBitmap* GetBitmap() override;
  void CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing, bool EnableAlpha,
                      bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly, double Zoom) override;
  void CopyToBitmap(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool EnableAlpha,
                    bool UseDisplayAR) override;
  std::string GetAsSVG() override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) override;
  bool SupportsFeature(TIELayerFeatures Feature) override;
  bool SupportsPaintWindow() override { return true; }

 protected:
  void AssignKind(TIELayer* Source) override;
  void SwapKind(TIELayer* Other) override;
  void GetKindProperties(TIELayerProps& Props) override;
  bool SetKindProperty(const std::string& Key, const String& Value, bool& Bad) override;
  void RotationChanged() override;

 private:
  void TextChanged(bool ResetCache);
};

// Draws Text in the box (Left, Top)-(Right, Bottom), framed by BorderShape, turned by Angle degrees, and
// answers the size it needs; with MeasureOnly it only measures. An ellipse frame centres the text.
TSize IEDrawText(TIECanvas* Canvas, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, double Zoom,
                 const String& Text, const TFont& Font, TIEAlignment Alignment, TIELayout Layout, int32_t Angle,
                 TColor BorderColor, int32_t BorderWidth, TColor FillColor, TColor FillColor2,
                 TIEGradientDir FillGradient, bool AutoSize, bool AntiAlias, TIEShape BorderShape, bool MeasureOnly);

class TIEPolylineLayer : public TIELayer {
 public:
  // 100 x 100, no points, black line of width 1, white fill when closed.
  explicit TIEPolylineLayer(TDuvarEzView* Owner);

  // Points in 0..1000 across the layer box (AddPoint keeps them there; set here, any value is kept, saved and
  // drawn beyond the box); the points as last drawn, in pixels of that drawing.
  std::vector<TPoint> fPolyPoints;
  std::vector<TPoint> fDrawnPoints;
  bool fPolylineClosed = false;

  TColor LineColor() { return fBorderColor; }
  void SetLineColor(TColor Value) { SetBorderColor(Value); }
  int32_t LineWidth() { return fBorderWidth; }
  void SetLineWidth(int32_t Value) { SetBorderWidth(Value); }
  bool PolylineClosed() const { return fPolylineClosed; }
  void SetPolylineClosed(bool Value);
  int32_t PointCount() const { return static_cast<int32_t>(fPolyPoints.size()); }
  // (-1, -1) outside 0..PointCount - 1.
  TPoint Points(int32_t Index) const;

  // Clamped to 0..1000; a point equal to the last one is not added.
  void AddPoint(int32_t X, int32_t Y);
  void ClearAllPoints();
  void SetPoints(const std::vector<TPoint>& Points);
  void SetPoints(const std::vector<TPoint>& Points, bool ClosePolyline);
  // The outline of a shape.
  void SetPoints(TIEShape Shape, bool ClosePolyline);
  void RemovePoint(int32_t Index);
  // Simplifies with a growing tolerance until at most MaxPoints (at least 2) remain.
  void SimplifyPolygon(int32_t MaxPoints);

  void SetDefaults() override;
  TIEBitmap* GetBitmap() override;
  void CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing, bool EnableAlpha,
                      bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly, double Zoom) override;
  std::string GetAsSVG() override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) override;
  bool SupportsFeature(TIELayerFeatures Feature) override;
  bool SupportsPaintWindow() override { return true; }

 protected:
  void AssignKind(TIELayer* Source) override;
  void SwapKind(TIELayer* Other) override;
  void GetKindProperties(TIELayerProps& Props) override;
  bool SetKindProperty(const std::string& Key, const String& Value, bool& Bad) override;
};

// Douglas-Peucker simplification after a vertex-reduction pass; the first and last points always stay.
std::vector<TPoint> IESimplifyPolygon(double Tolerance, const std::vector<TPoint>& Points);

// Draws points given in 0..1000 across Box (scaled by ScaleX, ScaleY for the pen) turned by Angle; the mapped
// points are left in Drawn.
void IEDrawPolyline(TIECanvas* Canvas, const TRect& Box, double ScaleX, double ScaleY, int32_t Angle,
                    const std::vector<TPoint>& Points, bool Closed, TColor FillColor, TColor LineColor,
                    int32_t LineWidth, bool AntiAlias, bool KeepAspect, std::vector<TPoint>& Drawn);

enum TIELineEndShape : uint8_t { ieesNone, ieesArrow, ieesCircle };
enum TIELineLabelPos : uint8_t { ielpHide, ielpAtStart, ielpAtEnd };

// An end shape as last drawn, in layer pixels relative to the layer: an arrow's base corners (Pt1, Pt2) and
// tip (Pt3), or a circle's box (Pt1, Pt2).
struct TIEEndShapeDrawInfo {
  TIELineEndShape Shape = ieesNone;
  TPoint Pt1, Pt2, Pt3;
};

class TIELineLayer : public TIELayer {
 public:
  // 100 x 100, sized to its line at once.
  explicit TIELineLayer(TDuvarEzView* Owner);

  TFont fLabelFont;
  String fLabelText;
  double fLineLength = 0;
  double fLastLineLength = -1;
  TIELineEndShape fStartShape = ieesNone, fEndShape = ieesNone;
  int32_t fShapeSize = 20;
  TIELineLabelPos fLabelPosition = ielpAtEnd;
  bool fAutoSize = true;
  TIEShape fLabelShape = iesRectangle;
  TIEAlignment fLabelAlignment = iejLeft;
  bool fReadOnly = false;
  TColor fLineColor = clBlack;
  int32_t fLineWidth = 1;
  TColor fLineFillColor = clWhite;
  // End point (Left, Top) and start point (Right, Bottom) relative to the layer, as last drawn.
  TRect fLineRect;
  TRect fLabelRect;
  TIEEndShapeDrawInfo fStartShapePoints, fEndShapePoints;

  // The base border and fill properties are the line's colour, width and end-shape fill for this kind.
  TColor BorderColor() override { return fLineColor; }
  void SetBorderColor(TColor Value) override;
  int32_t BorderWidth() override { return fLineWidth; }
  void SetBorderWidth(int32_t Value) override;
  TColor FillColor() override { return fLineFillColor; }
  void SetFillColor(TColor Value) override;
  TColor LineColor() const { return fLineColor; }
  void SetLineColor(TColor Value) { SetBorderColor(Value); }
  int32_t LineWidth() const { return fLineWidth; }
  void SetLineWidth(int32_t Value) { SetBorderWidth(Value); }

  const TFont& LabelFont() const { return fLabelFont; }
  void SetLabelFont(const TFont& Value);
  const String& LabelText() const { return fLabelText; }
  void SetLabelText(const String& Value);
  TIELineLabelPos LabelPosition() const { return fLabelPosition; }
  void SetLabelPosition(TIELineLabelPos Value);
  TIELineEndShape StartShape() const { return fStartShape; }
  void SetStartShape(TIELineEndShape Value);
  TIELineEndShape EndShape() const { return fEndShape; }
  void SetEndShape(TIELineEndShape Value);
  int32_t ShapeSize() const { return fShapeSize; }
  void SetShapeSize(int32_t Value);
  bool AutoSize() const { return fAutoSize; }
  void SetAutoSize(bool Value);
  bool ReadOnly() const { return fReadOnly; }
  void SetReadOnly(bool Value);
  TIEAlignment LabelAlignment() const { return fLabelAlignment; }
  void SetLabelAlignment(TIEAlignment Value);
  TIEShape LabelShape() const { return fLabelShape; }
  void SetLabelShape(TIEShape Value);
  const TRect& LabelRect() const { return fLabelRect; }

  // The box follows the line (and its ends and label).
  void SizeToFit();
  int32_t LineLength() const { return Round(fLineLength); }
  // A new length, keeping the position.
  void SetLineLength(int32_t Value);
  // The two points relative to the layer (end: Left, Top; start: Right, Bottom).
  TRect LinePoints();
  // Places the line through two points in view-bitmap coordinates.
  void SetLinePoints(const TRect& Value);
  // Opens the owner view's in-place text editor on the label, when the label has a width.
  void ActivateEditor();

  void SetDefaults() override;
  TIEBitmap* GetBitmap() override;
  void CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing, bool EnableAlpha,
                      bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly, double Zoom) override;
  // Drawing at another size leaves the layer's geometry as it was.
  void CopyToBitmap(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool EnableAlpha,
                    bool UseDisplayAR) override;
  std::string GetAsSVG() override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) override;
  bool SupportsFeature(TIELayerFeatures Feature) override;
  bool SupportsPaintWindow() override { return true; }

 protected:
  void AssignKind(TIELayer* Source) override;
  void SwapKind(TIELayer* Other) override;
  void GetKindProperties(TIELayerProps& Props) override;
  bool SetKindProperty(const std::string& Key, const String& Value, bool& Bad) override;
  void RotationChanged() override;
  void SizeChanged() override { fLastLineLength = -1; }

 private:
  void Refit();
};

// Draws a straight line across the box at Angle (0 right, 90 up) with its end shapes and label, and reports
// where they went (relative to the box origin, divided by Zoom). With SizeToContent nothing is drawn and
// ContentSize is the size the line needs (RequestedLength > 0: a line of that length).
void IEDrawLine(TIECanvas* Canvas, int32_t X, int32_t Y, int32_t W, int32_t H, double Zoom, int32_t Angle,
                TColor LineColor, int32_t LineWidth, TIELineEndShape StartShape, TIELineEndShape EndShape,
                int32_t ShapeSize, TColor FillColor, TIELineLabelPos LabelPos, const String& LabelText,
                TIEAlignment LabelAlignment, const TFont& LabelFont, TIEShape LabelShape, TColor LabelBorderColor,
                int32_t LabelBorderWidth, TColor LabelFillColor, TColor LabelFillColor2, TIEGradientDir LabelFillGradient,
                bool AntiAlias, bool TextAntiAlias, TRect& LineRect, TRect& LabelRect, TIEEndShapeDrawInfo& StartInfo,
                TIEEndShapeDrawInfo& EndInfo, bool SizeToContent, double RequestedLength, TSize& ContentSize);
// An arrow or circle at (ToX, ToY), pointing away from (FromX, FromY); nothing below 2 pixels.
void IEDrawLineEndShape(TIECanvas* Canvas, int32_t FromX, int32_t FromY, int32_t ToX, int32_t ToY,
                        TIELineEndShape Shape, int32_t ShapeSize, double Zoom, TIEEndShapeDrawInfo& Info);
