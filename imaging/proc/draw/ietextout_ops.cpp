// Text written onto the picture and the pen marker. Text goes through the processing frame (undo
// snapshot, selection box); the marker paints the working buffer directly, without undo, as a pen does.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/iecanvas.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/draw/ietextout.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

int32_t IETextPlacement(int32_t Code, int32_t BoxSize, int32_t AreaSize) {
  const int32_t margin = AreaSize / 20;
  switch (Code) {
    case 0: return 0;
    case -901: return margin;
    case -902: return (AreaSize - BoxSize) / 2;
    case -903: return AreaSize - BoxSize - margin;
    case -904: return AreaSize - BoxSize;
    default: return Code;
  }
}

namespace {

// The processing frame of a text operation; the region is written back and committed by End, or dropped
// when an exception leaves first.
class TTextFrame {
 public:
  explicit TTextFrame(TDuvarEzProc& p) : fProc(p) {
    fOk = p.BeginImageProcessing({}, x1, y1, x2, y2, IEOP_TextOut, fBitmap, fMask, true);
  }
  ~TTextFrame() {
    if (fOk && !fEnded) fProc.AbortImageProcessing(fBitmap);
  }
  bool Ok() const { return fOk; }
  TIEBitmap* Bitmap() const { return fBitmap; }
  // A selection's box copy is written back cut to the box: it is never enlarged.
  bool MayEnlarge() const { return fBitmap == fProc.IEBitmap(); }
  void End() {
    fEnded = true;
    fProc.EndImageProcessing(fBitmap, fMask);
    fProc.DoFinishWork();
  }
  // Enlarges the buffer to at least w x h, the picture staying at the top left.
  void Enlarge(int32_t w, int32_t h, int32_t Alpha) {
    if (fBitmap->Width() >= w && fBitmap->Height() >= h) return;
    fBitmap->Resize(std::max(w, fBitmap->Width()), std::max(h, fBitmap->Height()),
                    static_cast<double>(fProc.Background()), Alpha, iehLeft, ievTop);
  }

  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;

 private:
  TDuvarEzProc& fProc;
  TIEBitmap* fBitmap = nullptr;
  TIEMask* fMask = nullptr;
  bool fOk = false;
  bool fEnded = false;
};

// Restores the platform canvas's font, brush style and font colour when the scope ends.
class TCanvasFontScope {
 public:
  explicit TCanvasFontScope(TCanvas* c) : fCanvas(c), fStyle(c->Brush().Style()) { fFont.Assign(c->Font()); }
  ~TCanvasFontScope() {
    fCanvas->Font().Assign(fFont);
    fCanvas->Brush().SetStyle(fStyle);
  }

 private:
  TCanvas* fCanvas;
  TFont fFont;
  TBrushStyle fStyle;
};

// The font a text is drawn with: AFont, or without one the font of the picture's platform canvas. A
// picture not held in a platform bitmap has no canvas yet, whose font would be the default one.
TFont TextFont(TIEBitmap* Picture, TFont* AFont) {
  TFont font;
  if (AFont)
    font.Assign(*AFont);
  else if (Picture && Picture->Location() == ieTBitmap)
    font.Assign(Picture->Canvas()->Font());
  return font;
}

// Formats a platform bitmap holds as they are; the others are drawn on through a 24-bit copy.
bool OnPlatformCanvas(TIEPixelFormat pf) {
  return pf == ie1g || pf == ie8p || pf == ie8g || pf == ie24RGB || pf == ie32RGB;
}

// A coordinate moved by an offset, held inside the integers.
int32_t Moved(int32_t v, int64_t by) { return int32_t(std::clamp<int64_t>(v + by, INT32_MIN, INT32_MAX)); }

}  // namespace

TSize IERotatedTextBox(int32_t w, int32_t h, int32_t Angle) {
  if (Angle == 0) return TSize{w, h};
  const double a = -double(Angle) * std::numbers::pi / 180;
  return TSize{Trunc(std::fabs(std::cos(a) * w) + std::fabs(std::sin(a) * h)),
               Trunc(std::fabs(std::sin(a) * w) + std::fabs(std::cos(a) * h))};
}

void TDuvarEzProc::TextOut(int32_t X, int32_t Y, const String& Text, TFont* AFont, int32_t Angle, bool bAntiAlias,
                           bool bAutoEnlarge) {
  if (!bAntiAlias) {
    TextOut_Legacy(X, Y, Text, AFont, Angle, false, bAutoEnlarge);
    return;
  }
  TTextFrame f(*this);
  if (!f.Ok()) return;
  TIEBitmap* b = f.Bitmap();
  const TFont font = TextFont(fIEBitmap, AFont);
  TIECanvas measure(nullptr);
  measure.SetFont(font);
  const TSize t = measure.MeasureText(Text);
  const TSize box = IERotatedTextBox(t.cx, t.cy, Angle);
  if (bAutoEnlarge && f.MayEnlarge()) f.Enlarge(box.cx, box.cy, b->HasAlphaChannel() && !b->IsEmpty() ? b->GetAlpha(0, 0) : 255);
  const int32_t x = IETextPlacement(X, box.cx, b->Width()), y = IETextPlacement(Y, box.cy, b->Height());
  {
    auto c = b->CreateROICanvas(true, true, true);
    c->SetFont(font);
    c->Brush().SetColor(font.Color());
    // The text turns about its top-left corner (counter-clockwise): shift it so that the turned text's
    // bounds start at the placed box.
    const double a = double(Angle) * std::numbers::pi / 180, cs = std::cos(a), sn = std::sin(a);
    double minX = 0, minY = 0;
    for (const auto& [px, py] : {std::pair(t.cx, 0), std::pair(0, t.cy), std::pair(t.cx, t.cy)}) {
      minX = std::min(minX, px * cs + py * sn);
      minY = std::min(minY, -px * sn + py * cs);
    }
    c->TextOut(Moved(x, -int64_t(Round(minX))), Moved(y, -int64_t(Round(minY))), Text, Angle);
  }
  f.End();
}

void TDuvarEzProc::TextOut_Legacy(int32_t X, int32_t Y, const String& Text, TFont* AFont, int32_t Angle,
                                  bool bAntiAlias, bool bAutoEnlarge) {
  TTextFrame f(*this);
  if (!f.Ok()) return;
  TIEBitmap* b = f.Bitmap();
  TFont font = TextFont(fIEBitmap, AFont);
  // Tenths of a degree; a whole number of turns changes nothing, and Angle x 10 may not fit 32 bits.
  font.SetOrientation(int32_t(int64_t(Angle) % 360 * 10));
  font.SetQuality(bAntiAlias ? fqAntialiased : fqNonAntialiased);
  TSize t;
  {
    TBitmap scratch(1, 1);
    scratch.Canvas().SetFont(font);
    t = scratch.Canvas().TextExtent(Text);
  }
  // A turned text is drawn about its start point; the offset keeps its turned cell inside the box.
  const int32_t offset = Angle != 0 ? t.cy : 0;
  TSize box = t;
  if (Angle != 0) {
    const int32_t m = std::max(t.cx, t.cy);
    box = TSize{offset + m, m};
  }
  if (bAutoEnlarge && f.MayEnlarge()) f.Enlarge(box.cx, box.cy, 255);
  const int32_t x = Moved(IETextPlacement(X, box.cx, b->Width()), offset), y = IETextPlacement(Y, box.cy, b->Height());
  const auto draw = [&](TCanvas* c) {
    TCanvasFontScope keep(c);
    c->Font().Assign(font);
    c->Brush().SetStyle(bsClear);
    c->TextOut(x, y, Text);
  };
  if (OnPlatformCanvas(b->PixelFormat())) {
    draw(b->Canvas());
  } else if (!b->IsEmpty()) {
    // A platform bitmap cannot hold this format: draw on a 24-bit copy, converted back when it is freed.
    std::unique_ptr<TIEBitmap> roi = b->CreateROIBitmap(TRect(0, 0, b->Width() - 1, b->Height() - 1), ie24RGB, false);
    draw(roi->Canvas());
  }
  f.End();
}

void TDuvarEzProc::TextOut(int32_t X, int32_t Y, const String& Text, const String& sFontName, int32_t iFontSize,
                           TColor cFontColor, TFontStyles Style, int32_t Angle, bool bAntiAlias, bool bAutoEnlarge) {
  TFont font;
  font.SetName(sFontName);
  font.SetSize(iFontSize);
  font.SetColor(cFontColor);
  font.SetStyle(Style);
  TextOut(X, Y, Text, &font, Angle, bAntiAlias, bAutoEnlarge);
}

void TDuvarEzProc::TextOut(const TRect& Rect, const String& Text, TFont* AFont, int32_t Angle) {
  TTextFrame f(*this);
  if (!f.Ok()) return;
  const TFont font = TextFont(fIEBitmap, AFont);
  {
    auto c = f.Bitmap()->CreateROICanvas(true, true, false);
    c->SetFont(font);
    c->Brush().SetColor(font.Color());
    c->DrawText(Text, Rect, Angle, false);
  }
  f.End();
}

void TDuvarEzProc::TextOut(const TRect& Rect, const String& Text, const String& sFontName, int32_t iFontSize,
                           TColor cFontColor, TFontStyles Style, int32_t Angle) {
  TFont font;
  font.SetName(sFontName);
  font.SetSize(iFontSize);
  font.SetColor(cFontColor);
  font.SetStyle(Style);
  TextOut(Rect, Text, &font, Angle);
}

void TDuvarEzProc::PaintPenMarker(int32_t x, int32_t y, int32_t Width, TColor Color, TColor BackgroundColor,
                                  int32_t Tolerance) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return;
  TIEBitmap* b = fIEBitmap;
  const int32_t w = b->Width(), h = b->Height();
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  const TRGB pen = TColor2TRGB(Color), bg = TColor2TRGB(BackgroundColor);
  TIEBitmap* alpha = b->HasAlphaChannel() ? b->GetAlphaChannel() : nullptr;
  auto paint = [&](int32_t px, int32_t py) {
    TRGB* p = b->GetPPixels_ie24RGB(px, py);
    const int32_t d = std::max({std::abs(p->r - bg.r), std::abs(p->g - bg.g), std::abs(p->b - bg.b)});
    if (d > Tolerance) return;
    *p = pen;
    if (alpha) alpha->SetPixels_ie8(px, py, 255);
  };
  paint(x, y);
  const double twoPi = 2 * std::numbers::pi;
  // A circle of radius D lies wholly outside the picture; limited to it, its points (half a pixel apart)
  // walk the whole border. Every larger radius only reaches border pixels again, and painting a pixel
  // twice changes nothing, so the radii stop at D.
  const int32_t D = int32_t(std::ceil(std::hypot(double(w), double(h)))) + 1;
  const int32_t last = std::min(Width / 2, D);
  for (int32_t i = 1; i <= last; ++i) {
    const int32_t n = 2 * Round(i * twoPi);
    for (int32_t k = 0; k < n; ++k) {
      const double angle = k * twoPi / n;
      paint(std::clamp(Round(i * std::cos(angle) + x), 0, w - 1), std::clamp(Round(i * std::sin(angle) + y), 0, h - 1));
    }
  }
  if (auto* v = dynamic_cast<TDuvarEzView*>(fDuvarEzView)) {
    const int32_t cx = v->XBmp2Scr(x, false), cy = v->YBmp2Scr(y, false);
    // The window rectangle, held inside the integers for pens far wider than any window.
    const int64_t d = std::clamp<int64_t>(Round(v->GetZoomX() / 100 * (double(Width / 2) + 1)), 0, INT32_MAX / 4);
    const auto lim = [](int64_t c) { return int32_t(std::clamp<int64_t>(c, INT32_MIN, INT32_MAX)); };
    v->UpdateRect(TRect(lim(cx - d), lim(cy - d), lim(cx + d + 1), lim(cy + d + 1)));
  }
}
