// Text written onto the picture and the pen marker. Text goes through the processing frame (undo
// snapshot, selection box); the marker paints the working buffer directly, without undo, as a pen does.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <type_traits>
#include <vector>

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

// A coordinate moved by an offset, held inside the integers.
int32_t Moved(int32_t v, int64_t by) { return int32_t(std::clamp<int64_t>(v + by, INT32_MIN, INT32_MAX)); }

// The picture's pixels that a text of W x H laid at (X, Y) and turned by Angle about that point can touch:
// its box widened by a line height for glyphs that overhang their measured cell, cut to the picture.
TRect TextBounds(TIEBitmap* b, double X, double Y, double W, double H, int32_t Angle) {
  const double m = H + 4;
  double x1 = X - m, y1 = Y - m, x2 = X + W + m, y2 = Y + H + m;
  if (Angle % 360 != 0) {
    const double r = std::hypot(W, H) + m;
    x1 = X - r, y1 = Y - r, x2 = X + r, y2 = Y + r;
  }
  const auto lim = [](double v, int32_t hi) { return int32_t(std::clamp(std::floor(v), 0.0, double(hi))); };
  return TRect(lim(x1, b->Width()), lim(y1, b->Height()), lim(x2 + 1, b->Width()), lim(y2 + 1, b->Height()));
}

// The text's coverage of Box (0 none .. 255 full), one byte a pixel: Paint draws it in white onto a black
// platform bitmap whose top-left corner is Box's.
std::vector<uint8_t> Coverage(const TRect& Box, const std::function<void(TCanvas*)>& Paint) {
  const int32_t w = Box.Width(), h = Box.Height();
  std::vector<uint8_t> cov;
  if (w <= 0 || h <= 0) return cov;
  TBitmap mask(w, h, pf24bit);
  mask.Canvas().Brush().SetStyle(bsSolid);
  mask.Canvas().Brush().SetColor(clBlack);
  mask.Canvas().FillRect(TRect(0, 0, w, h));
  Paint(&mask.Canvas());
  cov.resize(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = mask.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + 3 * size_t(x);
      cov[size_t(y) * size_t(w) + size_t(x)] = uint8_t((p[0] + p[1] + p[2] + 1) / 3);
    }
  }
  return cov;
}

template <typename T>
T Mix(T d, T c, double w) {
  if constexpr (std::is_floating_point_v<T>)
    return T(d + (c - d) * w);
  else
    return T(Round(d + (double(c) - d) * w));
}

// Lays Colour over the picture where the coverage says, in the picture's own samples: a pixel the text does
// not touch keeps its bits, a deep picture keeps its depth, a palette picture its palette (each touched
// pixel takes the nearest entry). Over an alpha channel the text lies on top (source over).
void LayColour(TIEBitmap* b, const TRect& Box, const std::vector<uint8_t>& Cov, TColor Colour) {
  if (Cov.empty()) return;
  const TIEPixelFormat pf = b->PixelFormat();
  const TRGB rgb = TColor2TRGB(Colour);
  // The colour in the picture's own format, through the buffer's own conversion (a bit is set for white).
  TIEBitmap one;
  one.Allocate(1, 1, ie24RGB);
  one.SetPixels_ie24RGB(0, 0, rgb);
  if (pf != ie8p && pf != ie1g) one.SetPixelFormat(pf);
  const bool white = rgb.r + rgb.g + rgb.b >= 384;
  TIEBitmap* alpha = b->HasAlphaChannel() ? b->GetAlphaChannel() : nullptr;
  const int32_t n = pf == ie1g || pf == ie8p ? 1 : b->ChannelCount();
  const TRGB* pal = pf == ie8p ? b->PaletteBuffer() : nullptr;
  const int32_t palLen = pf == ie8p ? std::min(256, b->PaletteLen()) : 0;
  TIEAccessScope access(b, TIEDataAccess{iedRead, iedWrite});
  const auto mix = [](auto* d, const auto* c, int32_t Count, double w) {
    for (int32_t i = 0; i < Count; ++i) d[i] = Mix(d[i], c[i], w);
  };
  const void* c = one.GetScanLine(0);
  for (int32_t y = Box.Top; y < Box.Bottom; ++y) {
    const uint8_t* cr = Cov.data() + size_t(y - Box.Top) * size_t(Box.Width());
    void* row = b->GetScanLine(y);
    uint8_t* ar = alpha ? static_cast<uint8_t*>(alpha->GetScanLine(y)) : nullptr;
    for (int32_t x = Box.Left; x < Box.Right; ++x) {
      const uint8_t k = cr[x - Box.Left];
      if (k == 0) continue;
      double w = k / 255.0;
      if (ar) {
        const double a = ar[x] / 255.0, out = w + a * (1 - w);
        w /= out;
        ar[x] = uint8_t(Round(out * 255));
      }
      switch (pf) {
        case ie1g:
          if (w >= 0.5) IESetBit(static_cast<uint8_t*>(row), x, white);
          break;
        case ie8p: {
          uint8_t& i = static_cast<uint8_t*>(row)[x];
          const TRGB d = i < palLen ? pal[i] : TRGB{0, 0, 0};
          const TRGB m{Mix(d.b, rgb.b, w), Mix(d.g, rgb.g, w), Mix(d.r, rgb.r, w)};
          i = uint8_t(IEFindNearestColor(m, pal, palLen));
          break;
        }
        case ie16g:
        case ie48RGB:
          mix(static_cast<uint16_t*>(row) + size_t(x) * n, static_cast<const uint16_t*>(c), n, w);
          break;
        case ie32f:
          mix(static_cast<float*>(row) + x, static_cast<const float*>(c), 1, w);
          break;
        case ieCIELab: {
          TCIELab& d = static_cast<TCIELab*>(row)[x];
          const TCIELab& s = *static_cast<const TCIELab*>(c);
          d = TCIELab{Mix(d.l, s.l, w), Mix(d.a, s.a, w), Mix(d.b, s.b, w)};
          break;
        }
        case ie32RGB:  // the fourth byte is not colour
          mix(static_cast<uint8_t*>(row) + 4 * size_t(x), static_cast<const uint8_t*>(c), 3, w);
          break;
        default:
          mix(static_cast<uint8_t*>(row) + size_t(x) * n, static_cast<const uint8_t*>(c), n, w);
          break;
      }
    }
  }
  b->Changed();
}

// Draws a text onto the picture within Box: Paint draws it in white on a platform canvas whose origin is
// Box's top-left corner, and only the pixels it covers take the colour.
void DrawCovered(TIEBitmap* b, const TRect& Box, TColor Colour, const std::function<void(TCanvas*)>& Paint) {
  if (b->IsEmpty()) return;
  LayColour(b, Box, Coverage(Box, Paint), Colour);
}

// DrawCovered through the anti-aliased canvas, in the picture's coordinates.
void DrawSmoothCovered(TIEBitmap* b, const TRect& Box, const TFont& Font, const std::function<void(TIECanvas&)>& Paint) {
  DrawCovered(b, Box, Font.Color(), [&](TCanvas* mask) {
    TIECanvas c(mask, true, true);
    c.SetFont(Font);
    c.Font().SetColor(clWhite);
    c.Brush().SetColor(clWhite);
    c.Translate(-Box.Left, -Box.Top);
    Paint(c);
  });
}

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
  // The text turns about its top-left corner (counter-clockwise): shift it so that the turned text's
  // bounds start at the placed box.
  const double a = double(Angle) * std::numbers::pi / 180, cs = std::cos(a), sn = std::sin(a);
  double minX = 0, minY = 0;
  for (const auto& [px, py] : {std::pair(t.cx, 0), std::pair(0, t.cy), std::pair(t.cx, t.cy)}) {
    minX = std::min(minX, px * cs + py * sn);
    minY = std::min(minY, -px * sn + py * cs);
  }
  const int32_t tx = Moved(x, -int64_t(Round(minX))), ty = Moved(y, -int64_t(Round(minY)));
  const TRect area = TextBounds(b, tx, ty, t.cx, t.cy, Angle);
  DrawSmoothCovered(b, area, font, [&](TIECanvas& c) { c.TextOut(tx, ty, Text, Angle); });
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
  const TRect area = TextBounds(b, x, y, t.cx, t.cy, Angle);
  DrawCovered(b, area, font.Color(), [&](TCanvas* mask) {
    mask->Font().Assign(font);
    mask->Font().SetColor(clWhite);
    mask->Brush().SetStyle(bsClear);
    mask->TextOut(x - area.Left, y - area.Top, Text);
  });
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
  TIEBitmap* b = f.Bitmap();
  TIECanvas measure(nullptr);
  measure.SetFont(font);
  const TSize t = measure.MeasureText(Text);
  const double w = double(std::max<int64_t>(t.cx, std::abs(int64_t(Rect.Right) - Rect.Left)));
  const double h = double(std::max<int64_t>(t.cy, std::abs(int64_t(Rect.Bottom) - Rect.Top)));
  const TRect area = TextBounds(b, Rect.Left, Rect.Top, w, h, Angle);
  DrawSmoothCovered(b, area, font, [&](TIECanvas& c) { c.DrawText(Text, Rect, Angle, false); });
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
