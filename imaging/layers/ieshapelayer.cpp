// The shape layer. Colour and alpha are drawn apart: the shape in colour on white, and once more in white
// on black as the alpha mask, so anti-aliased edges become partial alpha.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/extras/iecanvas.h"
#include "imaging/extras/ieshapes.h"
#include "imaging/extras/iesvg.h"
#include "imaging/layers/ielayer_text.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iegeom.h"

using namespace ielayertext;

namespace {

// Renders ellipses, rectangles and other shapes into a bitmap with optional alpha, or as SVG.
// GetBitmap asks CopyToBitmap for the layer's size; that one may double it for smoothing, lets
// CopyToBitmapEx draw, and resamples the result down. CopyToBitmapEx chooses between
// IEDrawSimpleShape and the general IEDrawShape. When alpha is wanted it runs the same drawing
// twice, with MaskOf supplying the mask's colours and MaskToAlpha carrying the mask over.
TColor MaskOf(TColor c) { return c == clNone ? clNone : clWhite; }

// Copies the red plane of a drawn mask into Dest's alpha channel.
void MaskToAlpha(TIEBitmap* Mask, TIEBitmap* Dest) {
  TIEBitmap* a = Dest->AlphaChannel();
  // Both loops follow Dest's size, so the mask must be at least as large; CopyToBitmapEx makes
  // both from the same window.
  const int32_t w = Dest->Width(), h = Dest->Height();
  for (int32_t y = 0; y < h; ++y) {
    const auto* m = static_cast<const TRGB*>(Mask->GetScanLine(y));
    auto* d = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) d[x] = m[x].r;
  }
  a->SyncFull();
}

}  // namespace

void IEDrawSimpleShape(TIECanvas* Canvas, int32_t X, int32_t Y, int32_t Width, int32_t Height, TColor BorderColor,
                       int32_t BorderWidth, TColor FillColor, TColor FillColor2, TIEGradientDir FillGradient,
                       double Zoom, TIEShape Shape, bool AntiAlias) {
  if (!Canvas) return;
  // GradientFillRect paints a rectangle, so other shapes fall back to the plain first colour here.
  if (Shape != iesRectangle) FillColor2 = clNone;
  const bool gradient = FillColor != FillColor2 && FillColor != clNone && FillColor2 != clNone;
  TIESmoothingScope smoothing(Canvas, AntiAlias);
  int32_t p = 0;
  if (BorderColor != clNone && BorderWidth > 0) p = std::max(1, Round(BorderWidth * Zoom));
  // A box no larger than the pen would come out inverted.
  if (Width - p <= 0 || Height - p <= 0) return;
  if (p <= 0) {
    Canvas->Pen().SetStyle(psClear);
  } else {
    Canvas->Pen().SetStyle(psSolid);
    Canvas->Pen().SetMode(pmCopy);
    Canvas->Pen().SetColor(BorderColor);
    Canvas->Pen().SetWidth(p);
  }
  // With a gradient the brush stays clear, or the outline call below would paint over it.
  if (gradient || FillColor == clNone) {
    Canvas->Brush().SetStyle(bsClear);
  } else {
    Canvas->Brush().SetStyle(bsSolid);
    Canvas->Brush().SetColor(FillColor);
  }
  // The box shrinks by half a pen on each side so the stroke stays inside: X 0, Width 100 and p 4
  // give x1 = 2 and x2 = 98.
  const int32_t x1 = X + p / 2, y1 = Y + p / 2, x2 = x1 + Width - p, y2 = y1 + Height - p;
  if (gradient) {
    Canvas->GradientFillRect(TRect(x1, y1, x2 - 1, y2 - 1), FillColor, FillColor2, FillGradient == gdVertical);
    Canvas->Brush().SetStyle(bsClear);
  }
  switch (Shape) {
    case iesEllipse: Canvas->Ellipse(x1, y1, x2, y2); break;
    case iesRectangle: Canvas->Rectangle(x1, y1, x2, y2); break;
    // Corners scale with Zoom, so a drawing made at double size keeps its look once reduced: 20
    // becomes 40.
    case iesRoundRect: Canvas->RoundRect(x1, y1, x2, y2, Round(Zoom * 20), Round(Zoom * 20)); break;
    default: break;
  }
}

// ---- the layer ----------------------------------------------------------------------------------------

TIEShapeLayer::TIEShapeLayer(TDuvarEzView* Owner) : TIELayer(Owner) {
  fKind = ielkShape;
  SetDefaults();
  fResizedWidth = 100;
  fResizedHeight = 100;
}

void TIEShapeLayer::SetDefaults() {
  TIELayer::SetDefaults();
  fBorderColor = clBlack;
  fBorderWidth = 1;
  fFillColor = clRed;
  fFillColor2 = clNone;
  fFillGradient = gdVertical;
  fShape = iesEllipse;
  fShapeModifier = 0;
}

void TIEShapeLayer::SetShape(TIEShape Value) {
  fShape = Value;
  LayerChange(true);
}

void TIEShapeLayer::SetShapeModifier(int32_t Value) {
  fShapeModifier = Value;
  LayerChange(true);
}

bool TIEShapeLayer::SupportsFeature(TIELayerFeatures Feature) {
  return Feature == ielfBorder || Feature == ielfFill || Feature == ielfGradient || Feature == ielfRotation;
}

double TIEShapeLayer::PreferredAspectRatio() { return IEShapePreferredAspectRatio(fShape); }

void TIEShapeLayer::AssignKind(TIELayer* Source) {
  if (auto* s = dynamic_cast<TIEShapeLayer*>(Source)) {
    fShape = s->fShape;
    fShapeModifier = s->fShapeModifier;
  }
}

void TIEShapeLayer::SwapKind(TIELayer* Other) {
  if (auto* s = dynamic_cast<TIEShapeLayer*>(Other)) {
    std::swap(fShape, s->fShape);
    std::swap(fShapeModifier, s->fShapeModifier);
  }
}

void TIEShapeLayer::GetKindProperties(TIELayerProps& Props) {
  // The shape is stored as its number, so reordering TIEShape would change what saved values mean.
  Props.push_back(Line("IELP_Shape", FromInt(fShape)));
  Props.push_back(Line("IELP_ShapeModifier", FromInt(fShapeModifier)));
}

bool TIEShapeLayer::SetKindProperty(const std::string& Key, const String& Value, bool& Bad) {
  int32_t i = 0;
  if (Key == "IELP_SHAPE") {
    // The range is checked before the cast; a shape added after iesCircularFrame is refused until
    // this bound moves.
    if (!ToInt(Value, i) || i < 0 || i > iesCircularFrame)
      Bad = true;
    else
      fShape = static_cast<TIEShape>(i);
    return true;
  }
  if (Key == "IELP_SHAPEMODIFIER") {
    if (!ToInt(Value, i))
      Bad = true;
    else
      fShapeModifier = i;
    return true;
  }
  return false;
}

TIEBitmap* TIEShapeLayer::GetBitmap() {
  TIEBitmap* shared = IELayersSharedBitmap();
  CopyToBitmap(shared, std::max(1, Round(fResizedWidth)), std::max(1, Round(fResizedHeight)),
               Owner_EnableAlphaChannel(), false);
  return shared;
}

void TIEShapeLayer::CopyToBitmap(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool EnableAlpha,
                                 bool UseDisplayAR) {
  // Settled before the doubling: CopyToBitmapEx would otherwise choose the original size itself,
  // undoubled, and Resample would still receive the size below 1.
  if (CreateWidth < 1) CreateWidth = OriginalWidth();
  if (CreateHeight < 1) CreateHeight = OriginalHeight();
  const bool fast = Owner_FastOutputActive();
  // Supersampled at twice the size, unless that size would leave the integers.
  const int32_t f = fAntiAlias && !fast && CreateWidth <= INT32_MAX / 2 && CreateHeight <= INT32_MAX / 2 ? 2 : 1;
  // With f = 2, a 100 by 50 request is drawn at 200 by 100; the scale found there doubles too, so
  // the border keeps its proportion after the reduction.
  CopyToBitmapEx(Dest, f * CreateWidth, f * CreateHeight, fast, EnableAlpha, UseDisplayAR, false, false, 1.0);
  if (f == 2) {
    TResampleFilter filter = fResampleFilter;
    // A layer filter of rfNone defers to the owner's merge filter; without an owner, rfNone is
    // passed on.
    if (filter == rfNone && fOwner) filter = fOwner->LayersMergeFilter();
    Dest->Resample(CreateWidth, CreateHeight, filter);
  }
}

void TIEShapeLayer::CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing,
                                   bool EnableAlpha, bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly,
                                   double Zoom) {
  (void)FastDrawing, (void)SizeToContent, (void)EnlargeOnly, (void)Zoom;
  const int32_t rot = Round(fRotate);
  const bool gradient = fFillColor != fFillColor2 && fFillColor != clNone && fFillColor2 != clNone;
  // These three fit the same box after a quarter turn, so they need no angle. A gradient ellipse
  // or rounded rectangle takes the other route, because IEDrawSimpleShape blends colours for a
  // rectangle alone.
  const bool simple = (fShape == iesEllipse || fShape == iesRectangle || fShape == iesRoundRect) && rot % 90 == 0 &&
                      (fShape == iesRectangle || !gradient);
  if (CreateWidth < 1) CreateWidth = OriginalWidth();
  if (CreateHeight < 1) CreateHeight = OriginalHeight();
  TRect box(0, 0, CreateWidth, CreateHeight);
  if (UseDisplayAR)
    box = GetImageRectWithinArea(Width(), Height(), CreateWidth, CreateHeight, 0, 0, true, true, true, true, 0,
                                 _fmFitWithinRect);
  // Painting may ask for a window of the drawing only; coordinates stay those of the whole drawing.
  const TRect win = DrawingWindow(CreateWidth, CreateHeight);
  if (!Dest) Dest = new TIEBitmap();
  Dest->Allocate(win.Width(), win.Height(), ie24RGB);
  Dest->Fill(static_cast<double>(clWhite));
  // The smaller ratio sets the border: a 100 by 100 layer drawn at 200 by 100 gets scale 1.
  const double scale = std::min(static_cast<double>(CreateWidth) / Width(), static_cast<double>(CreateHeight) / Height());
  int32_t x = box.Left, y = box.Top, w = box.Right - box.Left, h = box.Bottom - box.Top;
  // IEDrawShape receives the aspect flag itself, so the centred square is worked out here just for
  // the simple route.
  if (simple && fAspectRatioLocked) {
    const int32_t side = std::min(w, h);
    if (w > h) x = (CreateWidth - side) / 2;
    else y = (CreateHeight - side) / 2;
    w = h = side;
  }
  // bw is for IEDrawShape; IEDrawSimpleShape gets the unscaled width and multiplies by scale
  // itself.
  const int32_t bw = fBorderWidth > 0 ? std::max(1, Round(scale * fBorderWidth)) : 0;
  // Both passes share this geometry, so mask and colour match pixel for pixel.
  auto draw = [&](TIEBitmap* target, TColor border, TColor fill, TColor fill2) {
    TIEDrawingWindowScope origin(target, win);
    TIECanvas* c = target->GetIECanvas();
    if (simple) {
      IEDrawSimpleShape(c, x, y, w, h, border, fBorderWidth, fill, fill2, fFillGradient, scale, fShape, false);
    } else {
      TIESmoothingScope smoothing(c, true);
      IEDrawShape(c, fShape, x, y, w, h, fAspectRatioLocked, border, bw, fill, fill2, fFillGradient == gdVertical, rot,
                  fShapeModifier);
    }
  };
  if (EnableAlpha) {
    TIEBitmap mask(win.Width(), win.Height(), ie24RGB);
    mask.Fill(0.0);
    // A gradient between two colours is opaque throughout, so the mask needs no second colour.
    draw(&mask, MaskOf(fBorderColor), MaskOf(fFillColor), clNone);
    MaskToAlpha(&mask, Dest);
  } else {
    Dest->RemoveAlphaChannel(false);
  }
  draw(Dest, fBorderColor, fFillColor, fFillColor2);
}

std::string TIEShapeLayer::GetAsSVG() {
  std::string s = CreateSVGShapeTag(fShape, fShapeModifier, PosX(), PosY(), Width(), Height(), fBorderWidth,
                                    fBorderColor, fFillColor, fRotate, fTransparency);
  // An empty tag means no vector form was produced, so a temporary image layer made from this one
  // supplies the SVG instead.
  if (!s.empty()) return s;
  TIEImageLayer img(nullptr, this, 2.0, false);
  return img.GetAsSVG();
}
