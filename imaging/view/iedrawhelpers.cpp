// View drawing helpers.
#include "imaging/view/iedrawhelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/iecanvas.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/util/iepixfmt.h"
#include "platform/graphics/Graphics.h"

namespace {

// Lies outside the 0 to 0xFFFFFF range of plain RGB colours, so no real pixel can be mistaken for
// it. DarkenCanvas tests for it before any arithmetic.
constexpr TColor kInvalidColor = -1;  // what a canvas answers for a pixel it does not hold

// Puts the same level, 0 to 255, into the red, green and blue bytes: 0x80 gives 0x808080.
inline TColor Grey(int32_t t) { return t + t * 256 + t * 65536; }

// The factor must lie between 0 and 1 so that the product still fits a byte. Fractions are cut,
// not rounded: 101 at 0.5 gives 50.
inline uint8_t Darken(uint8_t v, double f) { return static_cast<uint8_t>(Trunc(v * f)); }

// Darkens pixels in the image buffer where it holds them as 24-bit pixels, else on the canvas.
class TShadowTarget {
 public:
  // fBitmap stays null and the size stays 0 for a missing buffer or one in another pixel format.
  // InBitmap then refuses every position and all the darkening goes to the canvas.
  TShadowTarget(TCanvas* Canvas, TIEBitmap* Bitmap) : fCanvas(Canvas) {
    if (Bitmap && Bitmap->PixelFormat() == ie24RGB) {
      fBitmap = Bitmap;
      fWidth = Bitmap->Width();
      fHeight = Bitmap->Height();
    }
  }
  // Takes 64-bit positions because the shadow loops count in 64 bits. A position must pass here
  // before it is narrowed for Row.
  bool InBitmap(int64_t x, int64_t y) const { return fBitmap && x >= 0 && y >= 0 && x < fWidth && y < fHeight; }
  // Row y of the buffer; only for rows InBitmap accepted.
  TRGB* Row(int64_t y) const { return static_cast<TRGB*>(fBitmap->GetScanLine(static_cast<int32_t>(y))); }
  void DarkenCanvas(int32_t x, int32_t y, double f) const {
    if (!fCanvas) return;
    const TColor c = fCanvas->Pixels(x, y);
    if (c == kInvalidColor) return;
    // A TColor may name a system colour, so it is resolved to plain RGB before its bytes are taken
    // apart. Red is the lowest byte, which is also the order used when the pixel is written back.
    const TColor rgb = ColorToRGB(c);
    const uint8_t r = Darken(static_cast<uint8_t>(rgb & 0xFF), f);
    const uint8_t g = Darken(static_cast<uint8_t>((rgb >> 8) & 0xFF), f);
    const uint8_t b = Darken(static_cast<uint8_t>((rgb >> 16) & 0xFF), f);
    fCanvas->SetPixels(x, y, r + g * 256 + b * 65536);
  }
  static void DarkenRGB(TRGB& p, double f) {
    p.r = Darken(p.r, f);
    p.g = Darken(p.g, f);
    p.b = Darken(p.b, f);
  }

 private:
  TCanvas* fCanvas;
  TIEBitmap* fBitmap = nullptr;
  int32_t fWidth = 0, fHeight = 0;
};

// Shadow strips longer than any screen are cut to this many pixels along their length.
constexpr int64_t kMaxStrip = 1 << 16;

// The grey ramp of a shadow strip Len long and Depth deep, along the rows of a right shadow (Vertical) or
// the columns of a bottom one: darkest at the inner edge, fading outwards and towards the far end.
void GreyShadowRamp(TCanvas* Canvas, int32_t x1, int32_t y1, int64_t Len, int64_t Depth, bool Vertical) {
  // First depth position drawn in the current step. It stays 0 until the far end is near and then
  // grows by one per step. Len and Depth must be at least 1, since both are divisors below.
  int64_t i = 0;
  for (int64_t o = 0; o <= Len; ++o) {
    // v falls from 255 at o = 0 to 93 a third of the way along. The depth term below runs from 93
    // at k = 0 to 255 at k = Depth and the larger value wins, so v matters only in that first
    // third.
    const int32_t v = blimit(Trunc(std::exp(double(Len - 3 * o) / double(Len)) / std::numbers::e * 255));
    // Cuts the far end on a slant. With Len 10 and Depth 4, steps 8, 9 and 10 start at depth 1, 2
    // and 3 instead of 0.
    if (o > Len - Depth + 1) ++i;
    for (int64_t k = i; k <= Depth; ++k) {
      const int32_t t = std::max(Trunc(std::exp(double(k) / double(Depth)) / std::numbers::e * 255), v);
      const int64_t x = Vertical ? k : o, y = Vertical ? o : k;
      Canvas->SetPixels(static_cast<int32_t>(x1 + x), static_cast<int32_t>(y1 + y), Grey(t));
    }
  }
}

}  // namespace

// Draws two strokes that both start at the bottom-left corner. That pixel is painted twice and
// ends up in Color2, while the top-right pixel ends both strokes and is painted by neither. The
// canvas pen is left solid, one pixel wide and in Color2.
void IEDraw3DRect(TCanvas* Canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor Color1, TColor Color2) {
  if (!Canvas) return;
  TPen& pen = Canvas->Pen();
  pen.SetStyle(psSolid);
  pen.SetMode(pmCopy);
  pen.SetWidth(1);
  pen.SetColor(Color1);
  Canvas->MoveTo(x1, y2);
  Canvas->LineTo(x1, y1);
  Canvas->LineTo(x2, y1);
  pen.SetColor(Color2);
  Canvas->MoveTo(x1, y2);
  Canvas->LineTo(x2, y2);
  Canvas->LineTo(x2, y1);
}

void IEDraw3DRect2(TIECanvas* Canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor Color1,
                   TColor Color2) {
  if (!Canvas) return;
  TIEPen& pen = Canvas->Pen();
  pen.SetStyle(psSolid);
  pen.SetMode(pmCopy);
  pen.SetColor(Color1);
  Canvas->MoveTo(x1, y2);
  Canvas->LineTo(x1, y1);
  Canvas->LineTo(x2, y1);
  pen.SetColor(Color2);
  Canvas->MoveTo(x1, y2);
  Canvas->LineTo(x2, y2);
  Canvas->LineTo(x2, y1);
}

void IEDrawHint(TCanvas* Canvas, int32_t& x, int32_t& y, const String& Text, const TFont* Font, const TBrush* Brush,
                std::unique_ptr<TBitmap>& SaveBitmap, int32_t MaxX, int32_t MaxY, TColor Color1, TColor Color2) {
  if (!Canvas) return;
  if (Font) Canvas->SetFont(*Font);
  if (Brush) Canvas->SetBrush(*Brush);
  const TSize ext = Canvas->TextExtent(Text);
  // The 12 extra pixels are a 6-pixel gap above and to the left of the frame, plus 3 pixels
  // between frame and text on either side. The box therefore starts at x + 6 and the text at x +
  // 9.
  const int32_t w = ext.cx + 12, h = ext.cy + 12;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // The right and bottom limits are applied after the zero limit and so win over it: MaxX 100 with
  // a box 120 wide puts x at -21.
  x = std::min(x, MaxX - w - 1);
  y = std::min(y, MaxY - h - 1);
  if (!SaveBitmap) SaveBitmap = std::make_unique<TBitmap>();
  SaveBitmap->SetPixelFormat(pf24bit);
  SaveBitmap->SetSize(w, h);
  // Must run before the box is filled, or the saved picture would already hold the hint. The copy
  // covers the whole w by h area from (x, y), gap included, so it goes back at the returned x and
  // y.
  SaveBitmap->Canvas().CopyRect(TRect(0, 0, w, h), *Canvas, TRect(x, y, x + w, y + h));
  Canvas->FillRect(TRect(x + 6, y + 6, x + w, y + h));
  IEDraw3DRect(Canvas, x + 6, y + 6, x + w - 1, y + h - 1, Color1, Color2);
  Canvas->TextOut(x + 9, y + 9, Text);
}

void IEDrawHint2(TCanvas* Canvas, int32_t& x, int32_t& y, const String& Text, const String& WidthText) {
  if (!Canvas) return;
  TIECanvas c(Canvas);
  c.Font().SetName(u"Arial");
  c.Font().SetSize(9);
  c.Font().SetColor(clBlack);
  c.Brush().SetColor(0x60FFFF);
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetTransparency(128);
  // WidthText sets a minimum width, so a text whose digits change while dragging does not make the
  // box jump. Unlike IEDrawHint, the position is limited only at zero.
  const int32_t w = std::max(c.TextWidth(Text), c.TextWidth(WidthText)) + 12;
  const int32_t h = c.TextHeight(Text);
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  c.FillRect(TRect(x + 6, y + 6, x + w, y + h + 12));
  IEDraw3DRect2(&c, x + 6, y + 6, x + w - 1, y + h + 11, 0xFFFFFF, 0x808080);
  // The box is already filled. With a clear brush the text adds only its glyphs and no second
  // background.
  c.Brush().SetStyle(bsClear);
  c.TextOut(x + 9, y + 9, Text);
}

void IERightShadow(TCanvas* Canvas, TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   TIEShadowType ShadowType, TColor /*Color*/) {
  // Both corners count as part of the strip, hence the + 1. The arithmetic is 64-bit so that
  // extreme coordinates cannot overflow.
  const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  // An empty, inverted or overlong strip draws nothing. This also guarantees that w and h are at
  // least 1 before they are used as divisors.
  if (w <= 0 || h <= 0 || w > kMaxStrip || h > kMaxStrip) return;
  switch (ShadowType) {
    case iestNone:
      break;
    case iestSolid:
      if (Canvas) Canvas->FillRect(TRect(x1, static_cast<int32_t>(y1 + w), x2, y2 + 1));
      break;
    case iestSmooth1: {
      const TShadowTarget target(Canvas, Bitmap);
      const double third = double(w) / 3;
      for (int64_t c = 0; c < w; ++c) {
        // l falls from 3 at the inner column towards 0 at the outer one, which gives a bell-shaped
        // fade. With w = 6 the factor is about 0.20 in column 0 and about 0.87 in column 5.
        const double l = double(w - c) / third;
        const double f = std::exp(-0.1 - l * l / 6);
        const int64_t x = x1 + c;
        // The strip starts w rows below y1, and each column further out ends one row lower, so its
        // far end is slanted.
        for (int64_t r = y1 + w; r <= y2 + c - w + 3; ++r) {
          if (target.InBitmap(x, r))
            TShadowTarget::DarkenRGB(target.Row(r)[x], f);
          else
            target.DarkenCanvas(static_cast<int32_t>(x), static_cast<int32_t>(r), f);
        }
      }
      break;
    }
    case iestSmooth2:
      if (Canvas) GreyShadowRamp(Canvas, x1, y1, h, w, true);
      break;
  }
}

void IEBottomShadow(TCanvas* Canvas, TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    TIEShadowType ShadowType, TColor /*Color*/) {
  const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  if (w <= 0 || h <= 0 || w > kMaxStrip || h > kMaxStrip) return;
  switch (ShadowType) {
    case iestNone:
      break;
    case iestSolid:
      if (Canvas) Canvas->FillRect(TRect(static_cast<int32_t>(x1 + h), y1, x2 + 1, y2));
      break;
    case iestSmooth1: {
      const TShadowTarget target(Canvas, Bitmap);
      const double third = double(h) / 3;
      for (int64_t r = 0; r < h; ++r) {
        // Negative here, but only its square is used, so the fade matches that of IERightShadow:
        // strongest in row 0 and weakest in the last row.
        const double l = double(r - h) / third;
        const double f = std::exp(-0.1 - l * l / 6);
        const int64_t y = y1 + r;
        // Column 0 stands in for the whole row, so this settles only whether y lies in the buffer.
        // The row pointer is fetched once, and each column is still checked before it is used.
        TRGB* row = target.InBitmap(0, y) ? target.Row(y) : nullptr;
        for (int64_t c = x1 + h; c <= x2 + r - h + 1; ++c) {
          if (row && target.InBitmap(c, y))
            TShadowTarget::DarkenRGB(row[c], f);
          else
            target.DarkenCanvas(static_cast<int32_t>(c), static_cast<int32_t>(y), f);
        }
      }
      break;
    }
    case iestSmooth2:
      // Length and depth change places against the right shadow: here the width is the long side
      // and the height is the depth.
      if (Canvas) GreyShadowRamp(Canvas, x1, y1, w, h, false);
      break;
  }
}

void IEDrawGrayedOut(TCanvas* Canvas, int32_t x, int32_t y, int32_t Width, int32_t Height, int32_t Left,
                     int32_t Top, int32_t Right, int32_t Bottom) {
  if (!Canvas || Left >= Right || Top >= Bottom) return;
  TIECanvas c(Canvas);
  c.Brush().SetColor(clBlack);
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetTransparency(150);
  // The left and right bands take the full height, and the top and bottom bands then fill the
  // space between them. The TIECanvas wrapper is used because its brush can be partly transparent.
  c.FillRect(TRect(x, y, Left + 2, y + Height + 1));
  c.FillRect(TRect(Right, y, x + Width + 1, y + Height + 1));
  c.FillRect(TRect(Left + 1, y, Right + 1, Top + 2));
  c.FillRect(TRect(Left + 1, Bottom + 1, Right + 1, y + Height + 1));
}

bool LoadGradLibrary() { return true; }

bool IEDrawGradient(const TRect& R, TCanvas* Canvas, TColor Color1, TColor Color2, bool Vertical) {
  if (!LoadGradLibrary() || !Canvas) return false;
  const int64_t len = Vertical ? int64_t(R.Bottom) - R.Top : int64_t(R.Right) - R.Left;
  // An empty rectangle counts as success with nothing drawn. It also keeps len, the divisor below,
  // above zero.
  if (len <= 0 || (Vertical ? R.Right <= R.Left : R.Bottom <= R.Top)) return true;
  const TColor a = ColorToRGB(Color1), b = ColorToRGB(Color2);
  // Channels as 16-bit values, interpolated linearly from the first edge to the last.
  const int64_t c1[3] = {(a & 0xFF) << 8, ((a >> 8) & 0xFF) << 8, ((a >> 16) & 0xFF) << 8};
  const int64_t c2[3] = {(b & 0xFF) << 8, ((b >> 8) & 0xFF) << 8, ((b >> 16) & 0xFF) << 8};
  TBrush saved;
  // The loop recolours the canvas's own brush, so a copy is kept and put back at the end.
  saved.Assign(Canvas->Brush());
  Canvas->Brush().SetStyle(bsSolid);
  for (int64_t i = 0; i < len; ++i) {
    int32_t ch[3];
    // The extra 8 bits keep fractions that whole levels would lose. A channel going from 0 to 255
    // over 4 strips gives 0, 63, 127 and 191: the first strip has exactly Color1, and the last
    // stops one step short of Color2.
    for (int k = 0; k < 3; ++k) ch[k] = static_cast<int32_t>((c1[k] + (c2[k] - c1[k]) * i / len) >> 8);
    Canvas->Brush().SetColor(ch[0] + ch[1] * 256 + ch[2] * 65536);
    const int32_t p = static_cast<int32_t>(i);
    Canvas->FillRect(Vertical ? TRect(R.Left, R.Top + p, R.Right, R.Top + p + 1)
                              : TRect(R.Left + p, R.Top, R.Left + p + 1, R.Bottom));
  }
  Canvas->Brush().Assign(saved);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// DIB display

struct TIEDrawDibContext {
  // Nothing is cached between draws; the handle only pairs open and close.
  int32_t Draws = 0;
};

// The caller owns the context and must hand it to IEDrawDibClose, which deletes it.
HDRAWDIB IEDrawDibOpen() { return new TIEDrawDibContext(); }

void IEDrawDibClose(HDRAWDIB Handle) { delete Handle; }

uint32_t IEDrawDibRealize(HDRAWDIB /*Handle*/, TCanvas* /*Canvas*/, bool /*Background*/) { return 0; }

namespace {

// A DIB wider or taller than this, or with more pixels, is not drawn.
constexpr int64_t kMaxDibSide = 1 << 16;
// Needed besides the side limit, because two sides of 65536 would still make 2^32 pixels.
constexpr int64_t kMaxDibPixels = int64_t(1) << 28;

// Builds a platform bitmap from a packed DIB header and its rows; false for what it cannot read.
bool DibToBitmap(const uint8_t* hdr, const uint8_t* bits, TBitmap& bmp) {
  // The first field is the header's own size. Headers under 40 bytes lack the fields read below.
  // No buffer length is passed in, so the caller must supply a complete header, colour table and
  // set of rows.
  const uint32_t size = IEReadLE32(hdr);
  if (size < 40) return false;
  const int32_t width = static_cast<int32_t>(IEReadLE32(hdr + 4));
  const int32_t rawHeight = static_cast<int32_t>(IEReadLE32(hdr + 8));
  const uint16_t bitCount = IEReadLE16(hdr + 14);
  const uint32_t compression = IEReadLE32(hdr + 16);
  const uint32_t clrUsed = IEReadLE32(hdr + 32);
  const bool topDown = rawHeight < 0;
  // Negated in 64 bits because the lowest 32-bit value has no positive counterpart.
  const int64_t height = topDown ? -int64_t(rawHeight) : rawHeight;
  if (width <= 0 || height <= 0 || width > kMaxDibSide || height > kMaxDibSide ||
      int64_t(width) * height > kMaxDibPixels)
    return false;
  TPixelFormat pf;
  switch (bitCount) {
    case 1: pf = pf1bit; break;
    case 4: pf = pf4bit; break;
    case 8: pf = pf8bit; break;
    case 16: pf = pf15bit; break;
    case 24: pf = pf24bit; break;
    case 32: pf = pf32bit; break;
    default: return false;
  }
  const uint8_t* after = hdr + size;
  // Compression 3 means that colour masks are given. They follow a 40-byte header but are part of
  // a larger one, so only the former moves the data start by 12 bytes. The red mask is at offset
  // 40 in both cases, and 0xF800 marks the 5-6-5 layout instead of 5-5-5.
  if (compression == 3 && (bitCount == 16 || bitCount == 32)) {
    // Bit-field masks follow a plain 40-byte header.
    if (size == 40) after += 12;
    if (bitCount == 16 && IEReadLE32(hdr + 40) == 0xF800) pf = pf16bit;
  } else if (compression != 0) {
    return false;
  }
  bmp.SetPixelFormat(pf);
  bmp.SetSize(width, static_cast<int32_t>(height));
  if (bitCount <= 8) {
    const int maxColors = 1 << bitCount;
    // Zero or an oversized count means a full table: at 4 bits, 0 and 300 both give 16 entries,
    // while 10 gives 10. The result never exceeds the 256 entries of the local array.
    const int n = clrUsed == 0 || clrUsed > uint32_t(maxColors) ? maxColors : static_cast<int>(clrUsed);
    TRGBQuad table[256];
    std::memcpy(table, after, size_t(n) * 4);
    bmp.SetColorTable(0, n, table);
    after += size_t(n) * 4;
  }
  // Without a separate pointer the rows are taken to follow the header, masks and colour table
  // directly.
  const uint8_t* rows = bits ? bits : after;
  const int64_t rowLen = IEBitmapRowLen(width, bitCount, 32);
  // The source rows are padded to 32 bits and the platform's may differ in length. Copying the
  // shorter of the two stays inside both.
  const size_t copy = static_cast<size_t>(std::min<int64_t>(rowLen, bmp.RowLength()));
  for (int64_t r = 0; r < height; ++r) {
    // A positive height stores the bottom row first: with 3 rows, output row 0 comes from stored
    // row 2.
    const int64_t srcRow = topDown ? r : height - 1 - r;
    std::memcpy(bmp.ScanLine(static_cast<int32_t>(r)), rows + srcRow * rowLen, copy);
  }
  return true;
}

}  // namespace

bool IEDrawDibDraw(HDRAWDIB Handle, TCanvas* Canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                   const void* Header, const void* Bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                   uint32_t /*Flags*/) {
  if (!Handle || !Canvas || !Header) return false;
  TBitmap bmp;
  if (!DibToBitmap(static_cast<const uint8_t*>(Header), static_cast<const uint8_t*>(Bits), bmp)) return false;
  // The source size is settled first because a destination size of -1 is taken from it, so with
  // all four at -1 the whole picture is drawn unscaled.
  if (dxSrc == -1) dxSrc = bmp.Width();
  if (dySrc == -1) dySrc = bmp.Height();
  if (dxDst == -1) dxDst = dxSrc;
  if (dyDst == -1) dyDst = dySrc;
  Canvas->CopyRect(TRect(xDst, yDst, xDst + dxDst, yDst + dyDst), bmp.Canvas(),
                   TRect(xSrc, ySrc, xSrc + dxSrc, ySrc + dySrc));
  ++Handle->Draws;
  return true;
}

void IERectShadow(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor Color) {
  (void)Color;
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB) return;
  // The mask is the rectangle with a margin of 5 pixels, and its origin stands for (x1 - 5, y1 -
  // 5). With x1 = 10 and x2 = 20 it is 21 wide, and its columns 0 to 20 match image columns 5 to
  // 25.
  const int64_t mw = int64_t(x2) - x1 + 11, mh = int64_t(y2) - y1 + 11;
  if (mw <= 0 || mh <= 0 || mw > INT32_MAX || mh > INT32_MAX) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  // Only the part of the halo that lies in the bitmap is drawn, so only that needs to be addressed.
  const int32_t xa = int32_t(std::max<int64_t>(int64_t(x1) - 5, 0));
  const int32_t ya = int32_t(std::max<int64_t>(int64_t(y1) - 5, 0));
  const int32_t xb = int32_t(std::min<int64_t>(int64_t(x2) + 5, W - 1));
  const int32_t yb = int32_t(std::min<int64_t>(int64_t(y2) + 5, H - 1));
  if (xb < xa || yb < ya) return;
  TIEBitmap mask;
  if (!mask.Allocate(int32_t(mw), int32_t(mh), ie8g)) return;
  mask.Fill(0.0);
  mask.FillRect(5, 5, int32_t(int64_t(x2) - x1 + 7), int32_t(int64_t(y2) - y1 + 7), 255.0);
  // Blurring the white rectangle makes its edge run out into the margin. The blurred level is then
  // used as shadow strength: 0 leaves a pixel as it was, 255 would turn it black.
  _IEGBlurRect8(&mask, 0, 0, int32_t(mw) - 1, int32_t(mh) - 1, 2.5);
  for (int32_t y = ya; y <= yb; ++y) {
    TRGB* row = static_cast<TRGB*>(Bitmap->GetScanLine(y));
    const uint8_t* m = static_cast<const uint8_t*>(mask.GetScanLine(int32_t(int64_t(y) - y1 + 5)));
    const bool insideRows = y >= y1 && y < y2;
    for (int32_t x = xa; x <= xb; ++x) {
      // Skips the framed rectangle itself, although the mask is strongest there, so that only the
      // halo is darkened.
      if (insideRows && x >= x1 && x < x2) continue;
      const double f = 1.0 - m[int64_t(x) - x1 + 5] / 255.0;
      row[x] = TRGB{Darken(row[x].b, f), Darken(row[x].g, f), Darken(row[x].r, f)};
    }
  }
  // The pixels were written directly through row pointers, so the bitmap is notified once after
  // the last row.
  Bitmap->Changed();
}
