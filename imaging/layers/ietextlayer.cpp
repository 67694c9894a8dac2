// The text layer and the text drawing it shares with line labels. Measuring and drawing are the
// anti-aliasing canvas's; the placement rules (padding, alignment, truncation, rotated bounds) are here.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "imaging/extras/iecanvas.h"
#include "imaging/extras/iesvg.h"
#include "imaging/layers/ielayer_text.h"
#include "imaging/layers/ielayerbounds.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iesettings.h"
#include "platform/core/Strings.h"

using namespace ielayertext;

// Draws and measures framed, aligned and rotated text, and builds the text layer on top of that.
// IEDrawText does the placement for both jobs: with MeasureOnly it answers the size the text
// needs, otherwise it paints the frame first and the text over it. The layer renders through
// CopyToBitmapEx, which calls IEDrawText for the colours, for the alpha mask and for sizing.
// Setters that alter the text's extent go through TextChanged, which refits the box when
// auto-sizing is on; the property reader writes the fields directly and leaves that to its caller.
void _InitFont(TFont& Font, int32_t Size) {
  Font.SetCharset(DEFAULT_CHARSET);
  Font.SetColor(clBlack);
  Font.SetSize(Size);
  Font.SetName(u"Arial");
  Font.SetStyle(TFontStyles{});
}

namespace {

// Restores the canvas's text rendering when the scope ends.
class TTextRenderingScope {
 public:
  // The old hint is saved in the initializer list, before the body replaces it. The canvas is
  // borrowed and must not be null.
  TTextRenderingScope(TIECanvas* c, bool AntiAlias) : fCanvas(c), fSaved(c->TextRendering()) {
    c->SetTextRendering(AntiAlias ? ieTextRenderingHintAntiAlias : ieTextRenderingHintSingleBitPerPixel);
  }
  ~TTextRenderingScope() { fCanvas->SetTextRendering(fSaved); }

 private:
  TIECanvas* fCanvas;
  TIETextRenderingHint fSaved;
};

}  // namespace

TSize IEDrawText(TIECanvas* Canvas, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, double Zoom,
                 const String& Text, const TFont& Font, TIEAlignment Alignment, TIELayout Layout, int32_t Angle,
                 TColor BorderColor, int32_t BorderWidth, TColor FillColor, TColor FillColor2,
                 TIEGradientDir FillGradient, bool AutoSize, bool AntiAlias, TIEShape BorderShape, bool MeasureOnly) {
  // This must come before the rendering scope, which uses the canvas at once.
  if (!Canvas) return TSize{0, 0};
  if (BorderShape == iesEllipse) {
    Alignment = iejCenter;
    Layout = ielCenter;
  }
  // Set before any measuring, so that measuring and drawing use the same rendering mode; every
  // return below restores the old one.
  TTextRenderingScope rendering(Canvas, AntiAlias);
  const bool framed = BorderColor != clNone && BorderWidth > 0;
  // Padding exists only with a visible frame: at zoom 1 a border of width 1 gives 4 pixels, at
  // zoom 2 it gives 8.
  const int32_t pad = framed ? Round(Zoom * (BorderWidth + 3)) : 0;
  // C++ keeps the sign of the remainder, so a negative angle needs the correction: -90 becomes 270
  // and -450 first becomes -90, then 270.
  int32_t A = Angle % 360;
  if (A < 0) A += 360;
  Canvas->SetFont(Font);
  // Only the canvas's font is scaled; the caller's Font stays as it is.
  Canvas->Font().SetHeight(Round(Zoom * Font.Height()));

  String text = Text;
  TSize t;
  if (AutoSize || MeasureOnly) {
    t = Canvas->MeasureText(text);
  } else {
    const TRect bounds(Left, Top, Right, Bottom);
    t = Canvas->MeasureText(text, &bounds);
  }
  const double tw = t.cx, th = t.cy;
  // A level line too wide for the box ends in "...".
  if (!MeasureOnly && A % 180 == 0 && Right - Left < tw) {
    while (!text.empty() && Canvas->MeasureText(text + u"...").cx + 2 * pad > Right - Left) text.pop_back();
    text += u"...";
  }
  const double r = -A * M_PI / 180, c = std::cos(r), s = std::sin(r);
  int32_t right = Right, bottom = Bottom;
  if (MeasureOnly) {
    // The box grows to the turned text's bounds. For text of 80 x 20 with padding 4 at (0, 0),
    // angle 0 gives 92 x 28 and angle 90 gives 32 x 88, before the 1 added to each below.
    right = Trunc(std::fabs(c * tw) + Left + std::fabs(s * th)) + 3 * pad;
    bottom = Trunc(std::fabs(s * tw) + Top + std::fabs(c * th)) + 2 * pad;
  }
  int32_t x = Left + pad;
  if (Alignment == iejRight) x = Trunc(right - Left - c * tw - s * th) + Left - pad;
  if (Alignment == iejCenter || Alignment == iejJustify) x = Trunc(right - Left - c * tw - s * th) / 2 + Left;
  int32_t y = Top + pad;
  // Vertical space left beside the turned text; bottom layout uses all of it less the padding,
  // centre layout half.
  const double vext = bottom - Top - std::fabs(s * tw) - std::fabs(c * th);
  if (Layout == ielBottom) y = Trunc(vext) + Top - pad;
  if (Layout == ielCenter) y = Trunc(vext) / 2 + Top;

  // Counted from coordinate 0 and not from Left and Top, so it is a box size only when the box
  // starts at the origin. When drawing it merely repeats the given box.
  TSize needed{right + 1, bottom + 1};
  // An ellipse narrows towards its corners, so one "W" of extra room is added on each axis.
  if (MeasureOnly && BorderShape == iesEllipse) {
    const TSize w = Canvas->MeasureText(u"W");
    needed.cx += w.cx;
    needed.cy += w.cy;
  }
  if (MeasureOnly) return needed;

  if (framed || FillColor != clNone)
    IEDrawSimpleShape(Canvas, Left, Top, Right - Left + 1, Bottom - Top, BorderColor, BorderWidth, FillColor,
                      FillColor2, FillGradient, Zoom, BorderShape, AntiAlias);
  // Tested after the frame is drawn, so a layer without text still shows its border and fill.
  if (text.empty()) return needed;
  if (A == 0) {
    // The far edges are kept at least one pixel past x and y, so the rectangle never turns empty
    // or inverted.
    Canvas->DrawText(text, TRect(x, y, std::max(x + 1, right), std::max(y + 1, bottom)), A, !AutoSize);
    return needed;
  }
  // The canvas turns the text counter-clockwise about its layout box's top-left corner: that corner goes
  // where the turned text (tw x th from the corner) has its bounds start at (x, y). The layout box is the
  // measured one (lines wrapped at the width they were measured with), so the turned text is neither cut
  // nor wrapped anew at the unturned box's width.
  const double lw = AutoSize ? tw : std::max<double>(tw, Right - Left), lh = th;
  const double a = A * M_PI / 180, cs = std::cos(a), sn = std::sin(a);
  double minX = 0, minY = 0;
  // Turns the other three corners; the fourth is the origin, covered by the starting zeros. For 80
  // x 20 at 90 degrees the minimum is (0, -80), so the layout corner goes 80 pixels below y.
  for (const auto& [px, py] : {std::pair(tw, 0.0), std::pair(0.0, th), std::pair(tw, th)}) {
    minX = std::min(minX, px * cs + py * sn);
    minY = std::min(minY, -px * sn + py * cs);
  }
  const int64_t ox = x - int64_t(Round(minX)), oy = y - int64_t(Round(minY));
  // The sums are made in 64 bits and pinned to the 32-bit range, so extreme positions saturate
  // where they would otherwise wrap round.
  const auto lim = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  Canvas->DrawText(text, TRect(lim(ox), lim(oy), lim(ox + std::max(1, Ceil(lw))), lim(oy + std::max(1, Ceil(lh)))), A,
                   !AutoSize);
  return needed;
}

// ---- the layer ----------------------------------------------------------------------------------------

TIETextLayer::TIETextLayer(TDuvarEzView* Owner) : TIELayer(Owner) {
  fKind = ielkText;
  SetDefaults();
  fResizedWidth = 100;
  fResizedHeight = 100;
}

void TIETextLayer::SetDefaults() {
  TIELayer::SetDefaults();
  // No colour means no frame, even though the width is 1: IEDrawText wants both a colour and a
  // width above 0.
  fBorderColor = clNone;
  fBorderWidth = 1;
  fFillColor = clNone;
  fFillColor2 = clNone;
  fFillGradient = gdVertical;
  _InitFont(fFont, 14);
  fBorderShape = iesRectangle;
  fText = IEGlobalSettings().DefaultLayerText;
  fAutoSize = false;
  fReadOnly = false;
  fAlignment = iejLeft;
  fLayout = ielTop;
}

// The change is announced before the refit, which measures with the fields already stored by the
// caller.
void TIETextLayer::TextChanged(bool ResetCache) {
  LayerChange(ResetCache);
  if (fAutoSize) SizeToText(false);
}

void TIETextLayer::SetFont(const TFont& Value) {
  fFont.Assign(Value);
  // Clamped before TextChanged, so an auto-sized box is measured with the font that is kept.
  IEClampLayerFont(fFont);
  TextChanged(true);
}

void TIETextLayer::SetText(const String& Value) {
  fText = Value;
  TextChanged(true);
}

void TIETextLayer::SetBorderShape(TIEShape Value) {
  fBorderShape = Value;
  // The shape affects the measured size (an ellipse needs more), hence the refit.
  TextChanged(true);
}

void TIETextLayer::SetAutoSize(bool Value) {
  fAutoSize = Value;
  TextChanged(false);
}

void TIETextLayer::SetAlignment(TIEAlignment Value) {
  fAlignment = Value;
  // Alignment and layout move the text but do not enter the measured size, so no refit is needed.
  LayerChange(true);
}

void TIETextLayer::SetLayout(TIELayout Value) {
  fLayout = Value;
  LayerChange(true);
}

void TIETextLayer::SetReadOnly(bool Value) {
  fReadOnly = Value;
  LayerChange(false);
}

void TIETextLayer::RotationChanged() {
  // Turned text has other bounds, so an auto-sized box is measured again.
  if (fAutoSize) SizeToText(false);
}

bool TIETextLayer::SupportsFeature(TIELayerFeatures Feature) {
  switch (Feature) {
    case ielfBorder:
    case ielfFill:
    case ielfGradient:
    case ielfRotation: return true;
    case ielfTextEditing: return !fReadOnly;
    default: return false;
  }
}

// A source of another kind changes nothing. Only the fields declared by this class are copied, and
// no change is announced.
void TIETextLayer::AssignKind(TIELayer* Source) {
  if (auto* t = dynamic_cast<TIETextLayer*>(Source)) {
    fFont.Assign(t->fFont);
    fBorderShape = t->fBorderShape;
    fText = t->fText;
    fAutoSize = t->fAutoSize;
    fReadOnly = t->fReadOnly;
    fAlignment = t->fAlignment;
    fLayout = t->fLayout;
  }
}

void TIETextLayer::SwapKind(TIELayer* Other) {
  if (auto* t = dynamic_cast<TIETextLayer*>(Other)) {
    // The fonts trade attributes through a temporary; each layer keeps its own font object.
    TFont f;
    f.Assign(fFont);
    fFont.Assign(t->fFont);
    t->fFont.Assign(f);
    std::swap(fBorderShape, t->fBorderShape);
    std::swap(fText, t->fText);
    std::swap(fAutoSize, t->fAutoSize);
    std::swap(fReadOnly, t->fReadOnly);
    std::swap(fAlignment, t->fAlignment);
    std::swap(fLayout, t->fLayout);
  }
}

void TIETextLayer::GetKindProperties(TIELayerProps& Props) {
  // Keys are written in mixed case but SetKindProperty compares upper case, so its caller must
  // convert them first. Enumerations are stored as their numbers, so reordering them would alter
  // the meaning of saved properties.
  Props.push_back(Line("IELP_FontName", fFont.Name()));
  Props.push_back(Line("IELP_FontSize", FromInt(fFont.Size())));
  Props.push_back(Line("IELP_FontColor", FromColor(fFont.Color())));
  Props.push_back(Line("IELP_BorderShape", FromInt(fBorderShape)));
  Props.push_back(Line("IELP_ReadOnly", FromBool(fReadOnly)));
  Props.push_back(Line("IELP_Text", fText));
  Props.push_back(Line("IELP_AutoSize", FromBool(fAutoSize)));
  Props.push_back(Line("IELP_TextAlignment", FromInt(fAlignment)));
  Props.push_back(Line("IELP_TextLayout", FromInt(fLayout)));
}

// False means the key is not of this kind. A known key with an unusable value answers true, sets
// Bad and leaves the field alone; Bad is never cleared here.
bool TIETextLayer::SetKindProperty(const std::string& Key, const String& Value, bool& Bad) {
  int32_t i = 0;
  TColor c = 0;
  if (Key == "IELP_FONTNAME") fFont.SetName(Value);
  else if (Key == "IELP_FONTSIZE") {
    if (ToInt(Value, i)) {
      fFont.SetSize(i);
      IEClampLayerFont(fFont);
    }
    else Bad = true;
  } else if (Key == "IELP_FONTCOLOR") {
    if (ToColor(Value, c)) fFont.SetColor(c);
    else Bad = true;
  } else if (Key == "IELP_BORDERSHAPE") {
    if (ToInt(Value, i) && i >= 0 && i <= iesCircularFrame) fBorderShape = static_cast<TIEShape>(i);
    else Bad = true;
  } else if (Key == "IELP_READONLY") fReadOnly = ToBool(Value);
  else if (Key == "IELP_TEXT") fText = Value;
  else if (Key == "IELP_AUTOSIZE") fAutoSize = ToBool(Value);
  else if (Key == "IELP_TEXTALIGNMENT") {
    // The range check guards the cast: 3 (justify) is the last accepted value, and 4 or -1 sets
    // Bad.
    if (ToInt(Value, i) && i >= 0 && i <= iejJustify) fAlignment = static_cast<TIEAlignment>(i);
    else Bad = true;
  } else if (Key == "IELP_TEXTLAYOUT") {
    if (ToInt(Value, i) && i >= 0 && i <= ielCenter) fLayout = static_cast<TIELayout>(i);
    else Bad = true;
  } else if (Key == "IELP_SIZETOFIT") SizeToText(false);
  else return false;
  return true;
}

void TIETextLayer::CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing,
                                  bool EnableAlpha, bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly,
                                  double Zoom) {
  (void)FastDrawing, (void)Zoom;
  if (CreateWidth < 1) CreateWidth = OriginalWidth();
  if (CreateHeight < 1) CreateHeight = OriginalHeight();
  // Painting may ask for a window of the drawing only; coordinates stay those of the whole drawing.
  const TRect win = SizeToContent ? TRect(0, 0, CreateWidth, CreateHeight) : DrawingWindow(CreateWidth, CreateHeight);
  // A bitmap created here is handed to the caller through the reference.
  if (!Dest) Dest = new TIEBitmap();
  Dest->Allocate(win.Width(), win.Height(), ie24RGB);
  Dest->Fill(static_cast<double>(clWhite));
  TRect box(0, 0, CreateWidth, CreateHeight);
  if (UseDisplayAR)
    box = GetImageRectWithinArea(Width(), Height(), CreateWidth, CreateHeight, 0, 0, true, true, true, true, 0,
                                 _fmFitWithinRect);
  // The smaller ratio keeps font and border in proportion: a 200 x 100 layer drawn at 400 x 300
  // uses 2, not 3.
  const double scale = std::min(static_cast<double>(CreateWidth) / Width(), static_cast<double>(CreateHeight) / Height());
  const int32_t rot = Round(fRotate);
  auto draw = [&](TIEBitmap* target, const TFont& font, TColor border, TColor fill, TColor fill2, bool measure) {
    TIEDrawingWindowScope origin(target, win);
    // IEDrawText takes the last pixel as its far edge and adds 1 to its answer, so a box 100 wide
    // goes in as 0 to 99.
    return IEDrawText(target->GetIECanvas(), box.Left, box.Top, box.Right - 1, box.Bottom - 1, scale, fText, font,
                      fAlignment, fLayout, rot, border, fBorderWidth, fill, fill2, fFillGradient, fAutoSize, fAntiAlias,
                      fBorderShape, measure);
  };
  if (SizeToContent) {
    // Nothing is painted; Dest only lends its canvas. Both dimensions are measured before either
    // setter runs.
    const TSize need = draw(Dest, fFont, fBorderColor, fFillColor, fFillColor2, true);
    if (EnlargeOnly) {
      SetWidth(std::max(Width(), need.cx));
      SetHeight(std::max(Height(), need.cy));
    } else {
      SetWidth(need.cx);
      SetHeight(need.cy);
    }
    return;
  }
  if (EnableAlpha) {
    // The alpha: the same drawing in white on black.
    TIEBitmap mask(win.Width(), win.Height(), ie24RGB);
    mask.Fill(0.0);
    TFont white;
    white.Assign(fFont);
    white.SetColor(clWhite);
    // Absent parts stay absent, so they remain black in the mask and become transparent.
    auto maskOf = [](TColor c) { return c == clNone ? clNone : clWhite; };
    draw(&mask, white, maskOf(fBorderColor), maskOf(fFillColor), clNone, false);
    TIEBitmap* a = Dest->AlphaChannel();
    for (int32_t y = 0; y < win.Height(); ++y) {
      const auto* m = static_cast<const TRGB*>(mask.GetScanLine(y));
      auto* d = static_cast<uint8_t*>(a->GetScanLine(y));
      // The brightest channel becomes the opacity, so smoothed edges stay partly transparent:
      // (128, 90, 200) gives 200.
      for (int32_t x = 0; x < win.Width(); ++x) d[x] = std::max({m[x].r, m[x].g, m[x].b});
    }
    a->SyncFull();
  } else {
    Dest->RemoveAlphaChannel(false);
  }
  draw(Dest, fFont, fBorderColor, fFillColor, fFillColor2, false);
}

void TIETextLayer::CopyToBitmap(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool EnableAlpha,
                                bool UseDisplayAR) {
  // Noted beforehand because CopyToBitmapEx reallocates Dest as 24-bit; the caller's format is put
  // back at the end.
  const TIEPixelFormat format = Dest && Dest->PixelFormat() != ienull ? Dest->PixelFormat() : ie24RGB;
  CopyToBitmapEx(Dest, CreateWidth, CreateHeight, Owner_FastOutputActive(), EnableAlpha, UseDisplayAR, false, false,
                 1.0);
  if (Dest->PixelFormat() != format) Dest->SetPixelFormat(format);
}

TIEBitmap* TIETextLayer::GetBitmap() {
  // The result is the shared bitmap, not a copy: the caller does not own it, and a later GetBitmap
  // or SizeToText draws over it.
  TIEBitmap* shared = IELayersSharedBitmap();
  CopyToBitmap(shared, std::max(1, Round(fResizedWidth)), std::max(1, Round(fResizedHeight)),
               Owner_EnableAlphaChannel(), false);
  return shared;
}

void TIETextLayer::SizeToText(bool EnlargeOnly) {
  TIEBitmap* shared = IELayersSharedBitmap();
  // With SizeToContent set this changes the layer's width and height and draws no text.
  CopyToBitmapEx(shared, std::max(1, Round(fResizedWidth)), std::max(1, Round(fResizedHeight)), true, false, false,
                 true, EnlargeOnly, 1.0);
}

std::string TIETextLayer::GetAsSVG() {
  return CreateSVGTextTag(StringToUTF8(fText), StringToUTF8(fFont.Name()), fFont.Size(), fFont.Color(), PosX(), PosY(),
                          Width(), Height(), static_cast<int32_t>(fAlignment), static_cast<int32_t>(fLayout), fRotate,
                          fBorderWidth, fBorderColor, fFillColor, fBorderShape, fTransparency);
}

void TIETextLayer::ActivateEditor() {
  if (fOwner) fOwner->LayersActivateTextEditor(GetIndex());
}
