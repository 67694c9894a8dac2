// Text written onto the picture and the pen marker. Text goes through the processing frame (undo
// snapshot, selection box); the marker paints the working buffer directly, without undo, as a pen does.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/iecanvas.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/duvarezproc.h"
#include "imaging/proc/ietextout.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

// Draws text into the picture and paints round pen marks. A text call opens a TTextFrame, gives up
// if that is not Ok, copies the font, draws on the frame's bitmap and calls End; leaving before
// End aborts the frame. The overloads with X and Y also measure the text and may enlarge the
// buffer, which has to come before IETextPlacement because the alignment codes depend on the final
// size. The overloads taking a font name build a TFont and forward to those taking a pointer.
int32_t IETextPlacement(int32_t Code, int32_t BoxSize, int32_t AreaSize) {
  // A twentieth of the area, 0 below 20 pixels. With an area of 200 and a box of 50, codes -901 to
  // -904 give 10, 75, 140 and 150.
  const int32_t margin = AreaSize / 20;
  switch (Code) {
    case 0: return 0;
    case -901: return margin;
    case -902: return (AreaSize - BoxSize) / 2;
    case -903: return AreaSize - BoxSize - margin;
    case -904: return AreaSize - BoxSize;
    // Other values, negative ones included, are plain coordinates.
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
    // Set before the commit, so that an exception from the calls below does not make the
    // destructor abort the frame as well.
    fEnded = true;
    fProc.EndImageProcessing(fBitmap, fMask);
    fProc.DoFinishWork();
  }
  // Enlarges the buffer to at least w x h, the picture staying at the top left.
  void Enlarge(int32_t w, int32_t h, int32_t Alpha) {
    if (fBitmap->Width() >= w && fBitmap->Height() >= h) return;
    // Each side grows on its own: a 300 x 40 buffer asked for 200 x 60 becomes 300 x 60.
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

}  // namespace

TSize IERotatedTextBox(int32_t w, int32_t h, int32_t Angle) {
  if (Angle == 0) return TSize{w, h};
  const double a = -Angle * std::numbers::pi / 180;
  // The absolute values make the box independent of the turning direction. A 100 x 20 text at 45
  // degrees gives 84 x 84, the fraction of 84.85 being dropped.
  return TSize{Trunc(std::fabs(std::cos(a) * w) + std::fabs(std::sin(a) * h)),
               Trunc(std::fabs(std::sin(a) * w) + std::fabs(std::cos(a) * h))};
}

void TDuvarEzProc::TextOut(int32_t X, int32_t Y, const String& Text, TFont* AFont, int32_t Angle, bool bAntiAlias,
                           bool bAutoEnlarge) {
  // Handed over before a frame is opened here, since the other method opens its own.
  if (!bAntiAlias) {
    TextOut_Legacy(X, Y, Text, AFont, Angle, false, bAutoEnlarge);
    return;
  }
  TTextFrame f(*this);
  if (!f.Ok()) return;
  TIEBitmap* b = f.Bitmap();
  TFont font;
  if (AFont) font.Assign(*AFont);
  TIECanvas measure(nullptr);
  measure.SetFont(font);
  const TSize t = measure.MeasureText(Text);
  const TSize box = IERotatedTextBox(t.cx, t.cy, Angle);
  // The added area takes the alpha of the top-left pixel, or 255 when there is no alpha channel or
  // no picture yet.
  if (bAutoEnlarge && f.MayEnlarge()) f.Enlarge(box.cx, box.cy, b->HasAlphaChannel() && !b->IsEmpty() ? b->GetAlpha(0, 0) : 255);
  const int32_t x = IETextPlacement(X, box.cx, b->Width()), y = IETextPlacement(Y, box.cy, b->Height());
  {
    // Created only after the enlargement, and gone at the end of this block, before End commits
    // the bitmap.
    auto c = b->CreateROICanvas(true, true, true);
    c->SetFont(font);
    c->Brush().SetColor(font.Color());
    // The text turns about its top-left corner (counter-clockwise): shift it so that the turned text's
    // bounds start at the placed box.
    const double a = Angle * std::numbers::pi / 180, cs = std::cos(a), sn = std::sin(a);
    // Starting from 0 accounts for the fourth corner, the pivot itself. A 100 x 20 text at 90
    // degrees reaches up to minY = -100, so it is drawn 100 pixels below y.
    double minX = 0, minY = 0;
    for (const auto& [px, py] : {std::pair(t.cx, 0), std::pair(0, t.cy), std::pair(t.cx, t.cy)}) {
      minX = std::min(minX, px * cs + py * sn);
      minY = std::min(minY, -px * sn + py * cs);
    }
    c->TextOut(x - Round(minX), y - Round(minY), Text, Angle);
  }
  f.End();
}

void TDuvarEzProc::TextOut_Legacy(int32_t X, int32_t Y, const String& Text, TFont* AFont, int32_t Angle,
                                  bool bAntiAlias, bool bAutoEnlarge) {
  TTextFrame f(*this);
  if (!f.Ok()) return;
  TIEBitmap* b = f.Bitmap();
  TFont font;
  if (AFont) font.Assign(*AFont);
  // The orientation is in tenths of a degree: 45 becomes 450.
  font.SetOrientation(Angle * 10);
  font.SetQuality(bAntiAlias ? fqAntialiased : fqNonAntialiased);
  TSize t;
  {
    // A 1 x 1 bitmap is enough to get a canvas for measuring, before the real buffer has its final
    // size.
    TBitmap scratch(1, 1);
    scratch.Canvas().SetFont(font);
    t = scratch.Canvas().TextExtent(Text);
  }
  // A turned text is drawn about its start point; the offset keeps its turned cell inside the box.
  const int32_t offset = Angle != 0 ? t.cy : 0;
  TSize box = t;
  if (Angle != 0) {
    // The box ignores the actual angle: a 100 x 20 text gets 120 x 100 for every non-zero one.
    const int32_t m = std::max(t.cx, t.cy);
    box = TSize{offset + m, m};
  }
  if (bAutoEnlarge && f.MayEnlarge()) f.Enlarge(box.cx, box.cy, 255);
  const int32_t x = IETextPlacement(X, box.cx, b->Width()) + offset, y = IETextPlacement(Y, box.cy, b->Height());
  TCanvas* c = b->Canvas();
  {
    TCanvasFontScope keep(c);
    c->Font().Assign(font);
    // A clear brush keeps the picture visible between the letters.
    c->Brush().SetStyle(bsClear);
    c->TextOut(x, y, Text);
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
  TFont font;
  if (AFont) font.Assign(*AFont);
  {
    // Rect is used as given, in the coordinates of the frame's bitmap, with no placement codes and
    // no enlargement.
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
  // A centre outside the picture drops the whole mark, even if its rim would reach inside.
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  const TRGB pen = TColor2TRGB(Color), bg = TColor2TRGB(BackgroundColor);
  TIEBitmap* alpha = b->HasAlphaChannel() ? b->GetAlphaChannel() : nullptr;
  auto paint = [&](int32_t px, int32_t py) {
    TRGB* p = b->GetPPixels_ie24RGB(px, py);
    // The largest channel difference decides: 240, 250, 245 against 250, 250, 250 gives 10 and is
    // painted from Tolerance 10 upwards.
    const int32_t d = std::max({std::abs(p->r - bg.r), std::abs(p->g - bg.g), std::abs(p->b - bg.b)});
    if (d > Tolerance) return;
    *p = pen;
    if (alpha) alpha->SetPixels_ie8(px, py, 255);
  };
  paint(x, y);
  const double twoPi = 2 * std::numbers::pi;
  // The disc is built from rings around the centre: Width 5 gives radii 1 and 2, Width 1 the
  // centre alone.
  for (int32_t i = 1; i <= Width / 2; ++i) {
    // About two samples per pixel of circumference, so that the ring has no gaps: 12 for radius 1,
    // 38 for radius 3.
    const int32_t n = 2 * Round(i * twoPi);
    for (int32_t k = 0; k < n; ++k) {
      const double angle = k * twoPi / n;
      // Points beyond the border are moved onto the edge pixels, which keeps the pixel access in
      // range.
      paint(std::clamp(Round(i * std::cos(angle) + x), 0, w - 1), std::clamp(Round(i * std::sin(angle) + y), 0, h - 1));
    }
  }
  if (auto* v = dynamic_cast<TDuvarEzView*>(fDuvarEzView)) {
    const int32_t cx = v->XBmp2Scr(x, false), cy = v->YBmp2Scr(y, false);
    // The radius in screen pixels plus one picture pixel of reserve: Width 10 at zoom 200 gives
    // 12.
    const int32_t d = Round(v->GetZoomX() / 100 * (Width / 2 + 1));
    v->UpdateRect(TRect(cx - d, cy - d, cx + d + 1, cy + d + 1));
  }
}
