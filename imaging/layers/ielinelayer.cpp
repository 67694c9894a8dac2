// The line layer: one straight line across its box at the layer's angle, with end shapes and a label.
// The box's padding keeps the ends and the label inside it; sizing to the line measures without drawing.
#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/extras/iecanvas.h"
#include "imaging/extras/iesvg.h"
#include "imaging/layers/ielayer_text.h"
#include "imaging/layers/ielayerbounds.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iegeom.h"
#include "platform/core/Strings.h"

using namespace ielayertext;

// Draws one end shape with its tip or centre at To; From only gives an arrow its direction. The
// points kept in Info are divided by Zoom again, so they are in unzoomed units, and they are
// filled in even when Canvas is null. A shape that is none or under 2 pixels leaves Info
// untouched, so the caller must have cleared it.
void IEDrawLineEndShape(TIECanvas* Canvas, int32_t FromX, int32_t FromY, int32_t ToX, int32_t ToY,
                        TIELineEndShape Shape, int32_t ShapeSize, double Zoom, TIEEndShapeDrawInfo& Info) {
  const int32_t s = Round(ShapeSize * Zoom);
  if (s < 2 || Shape == ieesNone || Zoom <= 0) return;
  if (Shape == ieesArrow) {
    const double dx = double(FromX) - ToX, dy = double(FromY) - ToY, len = std::sqrt(dx * dx + dy * dy);
    // Coincident points give no direction: no arrow, and the record says so.
    if (len == 0) return;
    // (ux, uy) points from the tip back along the line. The two base corners lie g * sqrt(3) back
    // and g / 2 to either side. With s = 20, To (100, 50) and From (0, 50), g is 10 and the
    // corners land on (83, 45) and (83, 55).
    const double ux = dx / len, uy = dy / len, g = s / 2.0, r3 = std::sqrt(3.0);
    const TPoint tri[3] = {TPoint(ToX, ToY), TPoint(Round(ToX + g * (r3 * ux - uy / 2)), Round(ToY + g * (r3 * uy + ux / 2))),
                           TPoint(Round(ToX + g * (r3 * ux + uy / 2)), Round(ToY + g * (r3 * uy - ux / 2)))};
    if (Canvas) Canvas->Polygon(tri, 3);
    Info.Shape = Shape;
    // Pt1 and Pt2 take the base corners and Pt3 the tip, which is another order than that of tri.
    Info.Pt1 = TPoint(Round(tri[1].X / Zoom), Round(tri[1].Y / Zoom));
    Info.Pt2 = TPoint(Round(tri[2].X / Zoom), Round(tri[2].Y / Zoom));
    Info.Pt3 = TPoint(Round(tri[0].X / Zoom), Round(tri[0].Y / Zoom));
  } else {
    const int32_t r = s / 2;
    if (Canvas) Canvas->Ellipse(ToX - r, ToY - r, ToX + r, ToY + r);
    Info.Shape = Shape;
    // A circle is recorded as the two opposite corners of its bounding box; Pt3 is not set, so
    // readers must look at Shape first.
    Info.Pt1 = TPoint(Round((ToX - s / 2.0) / Zoom), Round((ToY - s / 2.0) / Zoom));
    Info.Pt2 = TPoint(Round((ToX + s / 2.0) / Zoom), Round((ToY + s / 2.0) / Zoom));
  }
}

namespace {

// Pixels kept free at each side of the box, so that the shapes and the label around the line's
// ends stay inside it.
struct TPads {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

}  // namespace

// Works in two modes. With SizeToContent it measures: LineRect and ContentSize are set and nothing
// of the line is drawn. Without it the line, the shapes and the label are painted within W x H and
// their places recorded. Both modes share the padding and the line geometry, so a measured box
// matches what is painted later. Recorded rectangles are relative to (X, Y) and unzoomed.
void IEDrawLine(TIECanvas* Canvas, int32_t X, int32_t Y, int32_t W, int32_t H, double Zoom, int32_t Angle,
                TColor LineColor, int32_t LineWidth, TIELineEndShape StartShape, TIELineEndShape EndShape,
                int32_t ShapeSize, TColor FillColor, TIELineLabelPos LabelPos, const String& LabelText,
                TIEAlignment LabelAlignment, const TFont& LabelFont, TIEShape LabelShape, TColor LabelBorderColor,
                int32_t LabelBorderWidth, TColor LabelFillColor, TColor LabelFillColor2, TIEGradientDir LabelFillGradient,
                bool AntiAlias, bool TextAntiAlias, TRect& LineRect, TRect& LabelRect, TIEEndShapeDrawInfo& StartInfo,
                TIEEndShapeDrawInfo& EndInfo, bool SizeToContent, double RequestedLength, TSize& ContentSize) {
  LineRect = TRect();
  LabelRect = TRect();
  StartInfo = TIEEndShapeDrawInfo();
  EndInfo = TIEEndShapeDrawInfo();
  // A size of -1 means that nothing was measured; CopyToBitmapEx tests for it, so the early
  // returns below leave the layer's size alone.
  ContentSize = TSize{-1, -1};
  if (!Canvas || Zoom <= 0) return;
  const bool fixed = SizeToContent && RequestedLength > 0;
  if (fixed) {
    const TPoint e = OffsetPoint(TPoint(0, 0), RequestedLength * Zoom, Angle);
    W = std::max(1, std::abs(e.X));
    H = std::max(1, std::abs(e.Y));
  }
  const bool showLabel = !LabelText.empty() && LabelPos != ielpHide;
  // A visible line stays at least 1 pixel wide however small the zoom, while a width below 1 is
  // left as it is and later selects the clear pen.
  if (LineWidth >= 1) LineWidth = std::max(1, Round(LineWidth * Zoom));
  // No colour means white here, so shapes and label are filled solidly. In the alpha mask pass
  // this also makes their insides opaque, since clNone reaches this point unchanged.
  if (FillColor == clNone) FillColor = clWhite;
  if (LabelFillColor == clNone) LabelFillColor = clWhite;
  int32_t lw = 0, lh = 0;
  if (showLabel) {
    // The label is measured before anything else because the padding depends on lw and lh.
    const TSize s = IEDrawText(Canvas, 0, 0, W, H, Zoom, LabelText, LabelFont, LabelAlignment, ielCenter, 0,
                               LabelBorderColor, LabelBorderWidth, LabelFillColor, LabelFillColor2, LabelFillGradient,
                               true, TextAntiAlias, LabelShape, true);
    lw = s.cx;
    lh = s.cy;
    // When painting, the label must fit the given box and is cut to it; when measuring, its full
    // size is kept so that the box can grow around it.
    if (!SizeToContent) {
      lw = std::min(lw, W);
      lh = std::min(lh, H);
    }
    // The label takes the place of the shape at its own end, so that shape must be gone before the
    // padding is worked out.
    if (LabelPos == ielpAtStart) StartShape = ieesNone;
    if (LabelPos == ielpAtEnd) EndShape = ieesNone;
  }
  // Brings any angle into 0 to 359, as the side tests below need: -90 % 360 is -90 in C++, which
  // becomes 270.
  const int32_t a = ((Angle % 360) + 360) % 360;
  // The sides the start looks to; the end looks the other ways; the label sits at its end.
  const bool startLeft = a >= 90 && a < 270, startTop = a < 180;
  const bool labelAtEnd = LabelPos == ielpAtEnd;
  const bool labelLeft = labelAtEnd ? !startLeft : startLeft, labelTop = labelAtEnd ? !startTop : startTop;

  // Lays the line in an unpadded w x h box to learn its extents bw and bh, then adds what the ends
  // and the label need at each side. Without withShapes the label alone counts.
  auto pads = [&](bool withShapes, int32_t w, int32_t h) {
    TPads p;
    TPoint q1, q2;
    CalcLineWithinRect(TRect(X, Y, X + w, Y + h), a, q1, q2);
    const double bw = std::abs(q2.X - q1.X), bh = std::abs(q2.Y - q1.Y);
    // Each axis is judged by itself. If the line extends far enough along it, the shape needs room
    // at its own side alone. On a nearly level or upright line the shape sticks out at both sides
    // of the short axis, so both get half the padding, by maximum rather than by sum because the
    // two ends overlap there.
    auto end = [&](TIELineEndShape shape, bool left, bool top) {
      if (shape == ieesNone) return;
      const double pad = (LineWidth / 2.0 + ShapeSize) * Zoom * (shape == ieesArrow ? 0.8 : 1.0);
      if (bw >= pad && bw >= lw)
        (left ? p.left : p.right) += Round(pad / 2) + LineWidth;
      else {
        // Trunc and Ceil split an odd amount over the two sides: with LineWidth 1 and pad 16.4 the
        // left gets 0 + 8 and the right 1 + 9.
        p.left = std::max(p.left, Trunc(LineWidth / 2.0) + Trunc(pad / 2));
        p.right = std::max(p.right, Ceil(LineWidth / 2.0) + Ceil(pad / 2));
      }
      if (bh >= pad && bh >= lh)
        (top ? p.top : p.bottom) += Round(pad / 2) + LineWidth;
      else {
        p.top = std::max(p.top, Trunc(LineWidth / 2.0) + Trunc(pad / 2));
        p.bottom = std::max(p.bottom, Ceil(LineWidth / 2.0) + Ceil(pad / 2));
      }
    };
    if (withShapes) {
      end(StartShape, startLeft, startTop);
      end(EndShape, !startLeft, !startTop);
    }
    if (showLabel) {
      // The label is centred on its end of the line, so half of it sticks out there: a label 40
      // wide adds 20.
      if (bw >= lw) (labelLeft ? p.left : p.right) += lw / 2;
      if (bh >= lh) (labelTop ? p.top : p.bottom) += lh / 2;
    }
    return p;
  };
  TPads p = pads(true, W, H);
  // When painting into a box too small for the padding, both shapes are given up and the label's
  // padding is worked out afresh. When measuring they stay, as the box is enlarged instead.
  if (!(p.left + p.right <= W && p.top + p.bottom <= H) && !SizeToContent) {
    StartShape = EndShape = ieesNone;
    p = pads(false, W, H);
  }
  TIESmoothingScope smoothing(Canvas, AntiAlias);
  // A line of requested length spans its whole box, so padding would shorten it. Otherwise the box
  // first grows to hold the padding and the line's thickness, then the line is laid out with the
  // label's padding alone; the room for the shapes is added to ContentSize further down.
  if (fixed) {
    p = TPads();
  } else if (SizeToContent) {
    W = std::max(W, LineWidth + p.left + p.right);
    H = std::max(H, LineWidth + p.top + p.bottom);
    p = pads(false, W, H);
  }
  const TRect inner(X + p.left, Y + p.top, X + W - p.right, Y + H - p.bottom);
  // Padding wider than the box leaves no room for a line; the results keep the empty values set at
  // the top.
  if (inner.Right < inner.Left || inner.Bottom < inner.Top) return;
  TPoint endPt, startPt;
  CalcLineWithinRect(inner, a, endPt, startPt);
  if (SizeToContent) {
    p = pads(true, W, H);
    int32_t cw = std::abs(endPt.X - startPt.X) + p.left + p.right, ch = std::abs(endPt.Y - startPt.Y) + p.top + p.bottom;
    if (fixed) {
      cw += lw / 2;
      ch += lh / 2;
    }
    ContentSize = TSize{std::max(cw, lw), std::max(ch, lh)};
  }
  // Left and Top hold the end point, Right and Bottom the start point. This is a pair of points
  // rather than an ordered rectangle, so Right - Left may be negative.
  LineRect = TRect(Round((endPt.X - X) / Zoom), Round((endPt.Y - Y) / Zoom), Round((startPt.X - X) / Zoom),
                   Round((startPt.Y - Y) / Zoom));
  // Measuring stops here, which leaves LabelRect and both shape records empty until the next
  // painting.
  if (SizeToContent) return;

  if (LineWidth < 1 || LineColor == clNone) {
    Canvas->Pen().SetStyle(psClear);
  } else {
    Canvas->Pen().SetStyle(psSolid);
    Canvas->Pen().SetMode(pmCopy);
    Canvas->Pen().SetColor(LineColor);
    Canvas->Pen().SetWidth(LineWidth);
  }
  // The order matters: the shapes are painted over the line's ends with the same pen, and the
  // label comes last, over everything.
  Canvas->DrawLine(startPt.X, startPt.Y, endPt.X, endPt.Y);
  Canvas->Brush().SetStyle(bsSolid);
  Canvas->Brush().SetColor(FillColor);
  IEDrawLineEndShape(Canvas, endPt.X, endPt.Y, startPt.X, startPt.Y, StartShape, ShapeSize, Zoom, StartInfo);
  IEDrawLineEndShape(Canvas, startPt.X, startPt.Y, endPt.X, endPt.Y, EndShape, ShapeSize, Zoom, EndInfo);
  if (showLabel && lw > 0 && lh > 0) {
    // Centred on its end of the line, kept within the box.
    const TPoint at = labelAtEnd ? endPt : startPt;
    // The label is pushed back into the box where it would stick out. With X = 0, W = 100, lw = 40
    // and the end at 95, the left edge of 75 becomes 60. The inner max keeps the upper limit from
    // falling below the lower one, which std::clamp requires.
    const int32_t lx = std::clamp(at.X - lw / 2, X, std::max(X, X + W - lw));
    const int32_t ly = std::clamp(at.Y - lh / 2, Y, std::max(Y, Y + H - lh));
    IEDrawText(Canvas, lx, ly, lx + lw - 1, ly + lh - 1, Zoom, LabelText, LabelFont, LabelAlignment, ielCenter, 0,
               LabelBorderColor, LabelBorderWidth, LabelFillColor, LabelFillColor2, LabelFillGradient, true,
               TextAntiAlias, LabelShape, false);
    LabelRect = TRect(Round((lx - X) / Zoom), Round((ly - Y) / Zoom), Round((lx - X + lw) / Zoom),
                      Round((ly - Y + lh) / Zoom));
  }
}

// ---- the layer ----------------------------------------------------------------------------------------

TIELineLayer::TIELineLayer(TDuvarEzView* Owner) : TIELayer(Owner) {
  fKind = ielkLine;
  _InitFont(fLabelFont, 12);
  SetDefaults();
  fResizedWidth = 100;
  fResizedHeight = 100;
  SizeToFit();
  fLineRect = TRect();
  fLabelRect = TRect();
  fStartShapePoints = TIEEndShapeDrawInfo();
  fEndShapePoints = TIEEndShapeDrawInfo();
}

// Writes the fields directly, so no setter runs and the box is not refitted; the constructor calls
// SizeToFit itself.
void TIELineLayer::SetDefaults() {
  TIELayer::SetDefaults();
  fBorderColor = clBlack;
  fBorderWidth = 1;
  fFillColor = clWhite;
  fFillColor2 = clNone;
  fFillGradient = gdVertical;
  fAutoSize = true;
  fLineColor = clBlack;
  fLineWidth = 1;
  fLineFillColor = clWhite;
  _InitFont(fLabelFont, 12);
  fLabelText.clear();
  fLabelAlignment = iejLeft;
  fLabelPosition = ielpAtEnd;
  fLabelShape = iesRectangle;
  fReadOnly = false;
  fStartShape = fEndShape = ieesNone;
  fShapeSize = 20;
  // No length is requested yet: the next drawing measures the line in its box and keeps that
  // length from then on.
  fLastLineLength = -1;
}

// Called after a change that alters the room the line needs. It must follow the new value's
// assignment, since SizeToFit measures with the fields as they stand.
void TIELineLayer::Refit() {
  if (fAutoSize) SizeToFit();
}

// The colour serves twice: fLineColor paints the line and its shapes, while the label's border is
// drawn with fBorderColor.
void TIELineLayer::SetBorderColor(TColor Value) {
  fLineColor = Value;
  TIELayer::SetBorderColor(Value);
}

// The line's width is limited to IELayerMaxPen here; the base class gets the value as it was
// passed.
void TIELineLayer::SetBorderWidth(int32_t Value) {
  fLineWidth = IEClampLayerValue(Value, IELayerMaxPen);
  TIELayer::SetBorderWidth(Value);
}

void TIELineLayer::SetFillColor(TColor Value) {
  fLineFillColor = Value;
  TIELayer::SetFillColor(Value);
}

void TIELineLayer::SetLabelFont(const TFont& Value) {
  fLabelFont.Assign(Value);
  IEClampLayerFont(fLabelFont);
  LayerChange(true);
  Refit();
}

void TIELineLayer::SetLabelText(const String& Value) {
  fLabelText = Value;
  LayerChange(true);
  Refit();
}

void TIELineLayer::SetLabelPosition(TIELineLabelPos Value) {
  fLabelPosition = Value;
  LayerChange(true);
  Refit();
}

void TIELineLayer::SetStartShape(TIELineEndShape Value) {
  fStartShape = Value;
  LayerChange(true);
  Refit();
}

void TIELineLayer::SetEndShape(TIELineEndShape Value) {
  fEndShape = Value;
  LayerChange(true);
  Refit();
}

void TIELineLayer::SetShapeSize(int32_t Value) {
  fShapeSize = IEClampLayerValue(Value, IELayerMaxPen);
  LayerChange(true);
  Refit();
}

// Switching it on fits the box at once; switching it off leaves the present size.
void TIELineLayer::SetAutoSize(bool Value) {
  fAutoSize = Value;
  LayerChange(false);
  Refit();
}

void TIELineLayer::SetReadOnly(bool Value) {
  fReadOnly = Value;
  LayerChange(false);
}

void TIELineLayer::SetLabelAlignment(TIEAlignment Value) {
  fLabelAlignment = Value;
  LayerChange(true);
}

void TIELineLayer::SetLabelShape(TIEShape Value) {
  fLabelShape = Value;
  LayerChange(true);
}

// The line keeps its length in fLastLineLength when turned, so its box must change: a long level
// line needs a wide box, the same line upright a tall one.
void TIELineLayer::RotationChanged() { Refit(); }

// Fill and gradient are offered when there is something to fill, as the line itself has no inside.
// Text editing depends on the label's place in the last drawing, so it is refused until a label
// has been painted.
bool TIELineLayer::SupportsFeature(TIELayerFeatures Feature) {
  const bool label = !fLabelText.empty() && fLabelPosition != ielpHide;
  switch (Feature) {
    case ielfBorder:
    case ielfRotation: return true;
    case ielfFill: return label || fStartShape != ieesNone || fEndShape != ieesNone;
    case ielfGradient: return label;
    case ielfTextEditing: return !fReadOnly && (fLabelRect.Left != 0 || fLabelRect.Right != 0);
    default: return false;
  }
}

// Both paints and sizes the layer. Each run overwrites the line, label and shape records and
// fLineLength; with SizeToContent it also changes the layer's size and position and leaves just a
// white bitmap in Dest. A null Dest is replaced by a new bitmap, which the caller then holds. Zoom
// is taken as given and not derived from the sizes.
void TIELineLayer::CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing,
                                  bool EnableAlpha, bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly,
                                  double Zoom) {
  (void)UseDisplayAR, (void)EnlargeOnly;
  if (CreateWidth < 1) CreateWidth = OriginalWidth();
  if (CreateHeight < 1) CreateHeight = OriginalHeight();
  // Painting may ask for a window of the drawing only; coordinates stay those of the whole drawing.
  const TRect win = SizeToContent ? TRect(0, 0, CreateWidth, CreateHeight) : DrawingWindow(CreateWidth, CreateHeight);
  if (!Dest) Dest = new TIEBitmap();
  Dest->Allocate(win.Width(), win.Height(), ie24RGB);
  Dest->Fill(static_cast<double>(clWhite));
  const bool textAA = fAntiAlias && !FastDrawing;
  TSize content;
  // Runs the same drawing in real colours or as a mask, where every colour except clNone turns
  // white. The font is a copy, so whitening it leaves the layer's own font alone.
  auto draw = [&](TIEBitmap* target, bool mask) {
    auto m = [mask](TColor c) { return mask && c != clNone ? clWhite : c; };
    TFont font;
    font.Assign(fLabelFont);
    if (mask) font.SetColor(clWhite);
    TIEDrawingWindowScope origin(target, win);
    IEDrawLine(target->GetIECanvas(), 0, 0, CreateWidth, CreateHeight, Zoom, Round(fRotate), m(fLineColor),
               fLineWidth, fStartShape, fEndShape, fShapeSize, m(fLineFillColor), fLabelPosition, fLabelText,
               fLabelAlignment, font, fLabelShape, m(fBorderColor), fBorderWidth, m(fFillColor),
               mask ? clNone : fFillColor2, fFillGradient, fAntiAlias, textAA, fLineRect, fLabelRect,
               fStartShapePoints, fEndShapePoints, SizeToContent, fLastLineLength, content);
  };
  // The drawing is made once in white on black, and its brightness becomes the alpha: background
  // 0, solid parts 255, smoothed edges in between. The largest channel counts, so a text pixel of
  // (90, 128, 200) gets 200. Measuring paints nothing and needs no mask.
  if (EnableAlpha && !SizeToContent) {
    TIEBitmap mask(win.Width(), win.Height(), ie24RGB);
    mask.Fill(0.0);
    draw(&mask, true);
    TIEBitmap* a = Dest->AlphaChannel();
    for (int32_t y = 0; y < win.Height(); ++y) {
      const auto* s = static_cast<const TRGB*>(mask.GetScanLine(y));
      auto* d = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int32_t x = 0; x < win.Width(); ++x) d[x] = std::max({s[x].r, s[x].g, s[x].b});
    }
    a->SyncFull();
  }
  draw(Dest, false);
  fLineLength = std::sqrt(std::pow(double(fLineRect.Right) - fLineRect.Left, 2) +
                          std::pow(double(fLineRect.Bottom) - fLineRect.Top, 2));
  // Without a requested length the measured one is adopted, so later fits and rotations keep it.
  // An empty line has length 0, which does not count as a request, and the next call tries again.
  if (!(fLastLineLength > 0)) fLastLineLength = fLineLength;
  if (SizeToContent) {
    if (content.cx >= 0 && content.cy >= 0) {
      const double w = std::max(content.cx, 3 * fLineWidth), h = std::max(content.cy, 3 * fLineWidth);
      // Compared in whole pixels, so a fit that changes nothing visible sends no change notice. It
      // must be worked out before the new size is stored.
      const bool changed = Round(w) != Round(fResizedWidth) || Round(h) != Round(fResizedHeight);
      // Half the difference moves the corner and the centre stays put: shrinking from 100 to 60
      // wide moves the layer 20 to the right.
      fPosX += (fResizedWidth - w) / 2;
      fPosY += (fResizedHeight - h) / 2;
      fResizedWidth = w;
      fResizedHeight = h;
      if (changed) LayerChange(true);
    }
    return;
  }
  if (!EnableAlpha) Dest->RemoveAlphaChannel(false);
}

// Paints at another size without disturbing the layer's own geometry. CopyToBitmapEx overwrites
// the records, so they are saved before and put back after; otherwise the label place that editing
// relies on would be that of this copy.
void TIELineLayer::CopyToBitmap(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool EnableAlpha,
                                bool UseDisplayAR) {
  double zoom = 1;
  // The smaller ratio lets the whole drawing fit: a 100 x 100 layer copied to 200 x 150 is drawn
  // at 1.5. If either size is below 1 the zoom stays 1.
  if (CreateWidth >= 1 && CreateHeight >= 1)
    zoom = std::min(static_cast<double>(CreateWidth) / OriginalWidth(), static_cast<double>(CreateHeight) / OriginalHeight());
  const TRect lineRect = fLineRect, labelRect = fLabelRect;
  const TIEEndShapeDrawInfo s = fStartShapePoints, e = fEndShapePoints;
  const double len = fLineLength, last = fLastLineLength;
  CopyToBitmapEx(Dest, CreateWidth, CreateHeight, Owner_FastOutputActive(), EnableAlpha, UseDisplayAR, false, false,
                 zoom);
  fLineRect = lineRect;
  fLabelRect = labelRect;
  fStartShapePoints = s;
  fEndShapePoints = e;
  fLineLength = len;
  fLastLineLength = last;
}

// The result is the shared bitmap, which SizeToFit and LinePoints draw into as well: use it before
// calling them, and do not free it.
TIEBitmap* TIELineLayer::GetBitmap() {
  TIEBitmap* shared = IELayersSharedBitmap();
  CopyToBitmap(shared, std::max(1, Round(fResizedWidth)), std::max(1, Round(fResizedHeight)),
               Owner_EnableAlphaChannel(), false);
  return shared;
}

void TIELineLayer::SizeToFit() {
  TIEBitmap* shared = IELayersSharedBitmap();
  CopyToBitmapEx(shared, std::max(1, Round(fResizedWidth)), std::max(1, Round(fResizedHeight)), true, false, true,
                 true, false, 1.0);
}

// A fit keeps the centre in place, so the position is put back to let the box grow from its top
// left corner instead. It fits even when fAutoSize is off. A value of 0 or less drops the request,
// and the length is measured from the present box.
void TIELineLayer::SetLineLength(int32_t Value) {
  const double x = fPosX, y = fPosY;
  fLastLineLength = Value;
  SizeToFit();
  fPosX = x;
  fPosY = y;
}

// Points are relative to the layer's corner, the end point in Left and Top. If none are recorded,
// one drawing without sizing fills them in, so neither size nor position changes.
TRect TIELineLayer::LinePoints() {
  if (fLineRect == TRect()) {
    TIEBitmap* shared = IELayersSharedBitmap();
    CopyToBitmapEx(shared, std::max(1, Round(fResizedWidth)), std::max(1, Round(fResizedHeight)), true, false, false,
                   false, false, 1.0);
  }
  return fLineRect;
}

// The order matters: the angle comes first because the length is fitted at it, and the position
// last because a refit after the rotation may move the box. The points (0, 0) and (30, 40) give a
// length of 50.
void TIELineLayer::SetLinePoints(const TRect& Value) {
  SetRotate(IERadiansToDegrees(IEAngle2(Value.Left, Value.Top, Value.Right, Value.Bottom)));
  SetLineLength(Round(_DistPoint2Point(Value.Left, Value.Top, Value.Right, Value.Bottom)));
  SetPosX(std::min(Value.Left, Value.Right));
  SetPosY(std::min(Value.Top, Value.Bottom));
}

// Copies settings but not the records of the last drawing, which describe the other layer's
// picture. A source of another kind changes nothing here.
void TIELineLayer::AssignKind(TIELayer* Source) {
  if (auto* l = dynamic_cast<TIELineLayer*>(Source)) {
    fAutoSize = l->fAutoSize;
    fLineColor = l->fLineColor;
    fLineWidth = l->fLineWidth;
    fLineFillColor = l->fLineFillColor;
    fLabelFont.Assign(l->fLabelFont);
    fLabelText = l->fLabelText;
    fLabelAlignment = l->fLabelAlignment;
    fLabelPosition = l->fLabelPosition;
    fLabelShape = l->fLabelShape;
    fReadOnly = l->fReadOnly;
    fStartShape = l->fStartShape;
    fEndShape = l->fEndShape;
    fShapeSize = l->fShapeSize;
    fLastLineLength = l->fLastLineLength;
  }
}

// Unlike AssignKind this exchanges the drawing records too, so each layer's geometry goes along
// with its settings. The fonts go through a temporary, as they are copied with Assign.
void TIELineLayer::SwapKind(TIELayer* Other) {
  if (auto* l = dynamic_cast<TIELineLayer*>(Other)) {
    TFont f;
    f.Assign(fLabelFont);
    fLabelFont.Assign(l->fLabelFont);
    l->fLabelFont.Assign(f);
    std::swap(fAutoSize, l->fAutoSize);
    std::swap(fLineColor, l->fLineColor);
    std::swap(fLineWidth, l->fLineWidth);
    std::swap(fLineFillColor, l->fLineFillColor);
    std::swap(fLabelText, l->fLabelText);
    std::swap(fLabelAlignment, l->fLabelAlignment);
    std::swap(fLabelPosition, l->fLabelPosition);
    std::swap(fLabelShape, l->fLabelShape);
    std::swap(fReadOnly, l->fReadOnly);
    std::swap(fStartShape, l->fStartShape);
    std::swap(fEndShape, l->fEndShape);
    std::swap(fShapeSize, l->fShapeSize);
    std::swap(fLastLineLength, l->fLastLineLength);
    std::swap(fLineLength, l->fLineLength);
    std::swap(fLineRect, l->fLineRect);
    std::swap(fLabelRect, l->fLabelRect);
    std::swap(fStartShapePoints, l->fStartShapePoints);
    std::swap(fEndShapePoints, l->fEndShapePoints);
  }
}

// Enumerations are listed as their numbers, which SetKindProperty reads back with a range check.
void TIELineLayer::GetKindProperties(TIELayerProps& Props) {
  Props.push_back(Line("IELP_LineColor", FromColor(fLineColor)));
  Props.push_back(Line("IELP_LineFillColor", FromColor(fLineFillColor)));
  Props.push_back(Line("IELP_LineWidth", FromInt(fLineWidth)));
  Props.push_back(Line("IELP_FontName", fLabelFont.Name()));
  Props.push_back(Line("IELP_FontSize", FromInt(fLabelFont.Size())));
  Props.push_back(Line("IELP_FontColor", FromColor(fLabelFont.Color())));
  Props.push_back(Line("IELP_LabelText", fLabelText));
  Props.push_back(Line("IELP_LabelAlignment", FromInt(fLabelAlignment)));
  Props.push_back(Line("IELP_LabelPosition", FromInt(fLabelPosition)));
  Props.push_back(Line("IELP_BorderShape", FromInt(fLabelShape)));
  Props.push_back(Line("IELP_ReadOnly", FromBool(fReadOnly)));
  Props.push_back(Line("IELP_LineEndShape", FromInt(fEndShape)));
  Props.push_back(Line("IELP_LineStartShape", FromInt(fStartShape)));
  Props.push_back(Line("IELP_LineShapeSize", FromInt(fShapeSize)));
  Props.push_back(Line("IELP_LineLength", FromInt(LineLength())));
}

// Key must arrive in upper case. The result tells whether the key is known; a known key with an
// unusable value still answers true, sets Bad and leaves the field as it was. Fields are set
// without a change notice or a refit, except that IELP_SIZETOFIT fits at once, using the
// properties set before it.
bool TIELineLayer::SetKindProperty(const std::string& Key, const String& Value, bool& Bad) {
  int32_t i = 0;
  TColor c = 0;
  // Accepts 0 to count - 1, where callers pass the last enumerator plus one, so no number outside
  // the enumeration is ever cast to it.
  auto ordinal = [&](int32_t count) { return ToInt(Value, i) && i >= 0 && i < count; };
  if (Key == "IELP_LINECOLOR") {
    if (ToColor(Value, c)) fLineColor = c;
    else Bad = true;
  } else if (Key == "IELP_LINEFILLCOLOR") {
    if (ToColor(Value, c)) fLineFillColor = c;
    else Bad = true;
  } else if (Key == "IELP_LINEWIDTH") {
    if (ToInt(Value, i)) fLineWidth = IEClampLayerValue(i, IELayerMaxPen);
    else Bad = true;
  } else if (Key == "IELP_FONTNAME") fLabelFont.SetName(Value);
  else if (Key == "IELP_FONTSIZE") {
    if (ToInt(Value, i)) {
      fLabelFont.SetSize(i);
      IEClampLayerFont(fLabelFont);
    }
    else Bad = true;
  } else if (Key == "IELP_FONTCOLOR") {
    if (ToColor(Value, c)) fLabelFont.SetColor(c);
    else Bad = true;
  } else if (Key == "IELP_LABELTEXT") fLabelText = Value;
  else if (Key == "IELP_LABELALIGNMENT") {
    if (ordinal(iejJustify + 1)) fLabelAlignment = static_cast<TIEAlignment>(i);
    else Bad = true;
  } else if (Key == "IELP_LABELPOSITION") {
    if (ordinal(ielpAtEnd + 1)) fLabelPosition = static_cast<TIELineLabelPos>(i);
    else Bad = true;
  } else if (Key == "IELP_BORDERSHAPE") {
    if (ordinal(iesCircularFrame + 1)) fLabelShape = static_cast<TIEShape>(i);
    else Bad = true;
  } else if (Key == "IELP_READONLY") fReadOnly = ToBool(Value);
  else if (Key == "IELP_LINEENDSHAPE") {
    if (ordinal(ieesCircle + 1)) fEndShape = static_cast<TIELineEndShape>(i);
    else Bad = true;
  } else if (Key == "IELP_LINESTARTSHAPE") {
    if (ordinal(ieesCircle + 1)) fStartShape = static_cast<TIELineEndShape>(i);
    else Bad = true;
  } else if (Key == "IELP_LINESHAPESIZE") {
    if (ToInt(Value, i)) fShapeSize = IEClampLayerValue(i, IELayerMaxPen);
    else Bad = true;
  } else if (Key == "IELP_LINELENGTH") {
    // The requested length: the next sizing applies it.
    if (ToInt(Value, i)) fLastLineLength = i;
    else Bad = true;
  } else if (Key == "IELP_SIZETOFIT") SizeToFit();
  else return false;
  return true;
}

// Builds the tags from the records of the last drawing, shifted by the layer's position because
// those records are relative to its corner. The tags follow the painting order, line, shapes,
// label, since later SVG elements cover earlier ones.
std::string TIELineLayer::GetAsSVG() {
  if (fLineRect == TRect()) LinePoints();
  const int32_t x = PosX(), y = PosY();
  std::string s = CreateSVGPolylineTag({TPoint(x + fLineRect.Left, y + fLineRect.Top),
                                        TPoint(x + fLineRect.Right, y + fLineRect.Bottom)},
                                       false, clNone, fLineColor, fLineWidth, 0, 0, 0, fTransparency);
  // An arrow is written as a closed polygon of its three points, a circle as an ellipse from its
  // box corner and size; an end without a shape adds nothing.
  for (const TIEEndShapeDrawInfo* e : {&fStartShapePoints, &fEndShapePoints}) {
    if (e->Shape == ieesArrow)
      s += CreateSVGPolylineTag({TPoint(x + e->Pt1.X, y + e->Pt1.Y), TPoint(x + e->Pt2.X, y + e->Pt2.Y),
                                 TPoint(x + e->Pt3.X, y + e->Pt3.Y)},
                                true, fFillColor, fLineColor, fLineWidth, 0, 0, 0, fTransparency);
    else if (e->Shape == ieesCircle)
      s += CreateSVGShapeTag(iesEllipse, 0, x + e->Pt1.X, y + e->Pt1.Y, e->Pt2.X - e->Pt1.X, e->Pt2.Y - e->Pt1.Y,
                             fLineWidth, fLineColor, fFillColor, 0, fTransparency);
  }
  if (!fLabelText.empty() && (fLabelRect.Left != 0 || fLabelRect.Right != 0))
    s += CreateSVGTextTag(StringToUTF8(fLabelText), StringToUTF8(fLabelFont.Name()), fLabelFont.Size(),
                          fLabelFont.Color(), x + fLabelRect.Left, y + fLabelRect.Top,
                          fLabelRect.Right - fLabelRect.Left, fLabelRect.Bottom - fLabelRect.Top,
                          static_cast<int32_t>(fLabelAlignment), 2, 0, fBorderWidth, fBorderColor, fFillColor,
                          fLabelShape, fTransparency);
  return s;
}

// Does nothing without an owner or before a label has been painted, as the recorded label
// rectangle is then empty.
void TIELineLayer::ActivateEditor() {
  if (fOwner && fLabelRect.Right - fLabelRect.Left > 0) fOwner->LayersActivateTextEditor(GetIndex());
}
