/*
 * Gives the canvas code one way to draw on either a TBitmap or a QImage. A caller resolves its
 * colour, calls Begin to open an area as a surface, writes through the surface's Row, then hands
 * the surface to End. QImages and 24- and 32-bit bitmaps are drawn on in place, while other bitmap
 * formats go through a 32-bit copy that End encodes back. The targets hold plain pointers and do
 * not own what they draw on. The font functions at the end build a QFont from a TFont, or estimate
 * text size without Qt's font system.
 */
#include "platform/graphics/CanvasTarget.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cstring>

#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/PixelCodec.h"

TColor TCanvasTarget::Resolve(TColor C) {
  uint32_t c = static_cast<uint32_t>(C);
  // These two are tested first because they stand for "no colour given"; the lines below would
  // otherwise turn them into some arbitrary colour.
  if (C == clNone || C == clDefault) return clBlack;
  if (C < 0) return ColorToRGB(C) & 0xFFFFFF;
  // Drops the tag byte, so 0x02112233 becomes 0x00112233. A palette index would lose its meaning
  // here, which is why the bitmap target handles that case before calling this.
  return static_cast<TColor>(c & 0xFFFFFF);
}

void TCanvasTarget::FillSolid(const TRect& A, TColor C) {
  if (A.IsEmpty()) return;
  TCanvasSurface S;
  Begin(A, S);
  const int bpp = S.BytesPerPixel();
  // Only formats with a real alpha channel get 255 in the fourth byte, which makes the fill
  // opaque. BGR888 has no fourth byte, and writing one would spill into the next pixel.
  const bool setAlpha = bpp == 4 && S.Image->format() != QImage::Format_RGB32;
  const uint8_t b = GetBValue(C), g = GetGValue(C), r = GetRValue(C);
  for (Integer y = A.Top; y < A.Bottom; ++y) {
    // Row already accounts for OY and Flip, but the horizontal origin has to be subtracted by
    // hand.
    uint8_t* p = S.Row(y) + static_cast<int64_t>(A.Left - S.OX) * bpp;
    for (Integer x = A.Left; x < A.Right; ++x, p += bpp) {
      p[0] = b;
      p[1] = g;
      p[2] = r;
      if (setAlpha) p[3] = 255;
    }
  }
  End(S, true);
}

// ---------------------------------------------------------------------------------------------------
// Bitmap target

void TBitmapCanvasTarget::FillSolid(const TRect& A, TColor C) {
  // Overrides the general fill so that palette and 16-bit formats skip the 32-bit copy made by
  // Begin and the nearest-colour work for every pixel.
  TBitmap& B = *fBitmap;
  const TPixelFormat f = B.PixelFormat();
  if (f == pf24bit || f == pf32bit) {
    TCanvasTarget::FillSolid(A, C);
    return;
  }
  // Encode the colour once in a one-pixel row, then copy the pixel value.
  TRGBQuad table[256];
  B.GetColorTable(0, 256, table);
  TPixelEncoder enc(f, table, B.ColorTableSize());
  uint8_t px[4] = {0, 0, 0, 0};
  // Encoding at x = 0 puts the value at the front of px: a whole byte for 8 bits, two bytes for 15
  // and 16 bits, the high nibble for 4 bits and the top bit for 1 bit. The cases below read it
  // from there.
  enc.Put(px, 0, static_cast<uint32_t>(C) & 0xFFFFFF);
  for (Integer y = A.Top; y < A.Bottom; ++y) {
    uint8_t* row = B.ScanLine(y);
    switch (f) {
      case pf8bit:
        std::memset(row + A.Left, px[0], static_cast<size_t>(A.Width()));
        break;
      case pf15bit:
      case pf16bit:
        for (Integer x = A.Left; x < A.Right; ++x) {
          row[2 * static_cast<int64_t>(x)] = px[0];
          row[2 * static_cast<int64_t>(x) + 1] = px[1];
        }
        break;
      case pf4bit: {
        const uint8_t v = px[0] >> 4;
        for (Integer x = A.Left; x < A.Right; ++x) {
          uint8_t& d = row[x >> 1];
          // Two pixels share a byte, the even x in the high nibble. The other nibble is kept,
          // since it may lie outside the area.
          d = (x & 1) ? static_cast<uint8_t>((d & 0xF0) | v) : static_cast<uint8_t>((d & 0x0F) | (v << 4));
        }
        break;
      }
      default: {  // 1 bit
        const bool set = (px[0] & 0x80) != 0;
        for (Integer x = A.Left; x < A.Right; ++x) {
          // The leftmost pixel is the highest bit: x = 10 gives byte 1 and mask 0x20.
          const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
          if (set) row[x >> 3] |= m;
          else row[x >> 3] &= static_cast<uint8_t>(~m);
        }
        break;
      }
    }
  }
}

TSize TBitmapCanvasTarget::Size() const { return {fBitmap->Width(), fBitmap->Height()}; }

void TBitmapCanvasTarget::Begin(const TRect& A, TCanvasSurface& S) {
  TBitmap& B = *fBitmap;
  S.Area = A;
  const TPixelFormat f = B.PixelFormat();
  // Here the QImage only wraps the bitmap's memory, so drawing changes the bitmap at once and End
  // has nothing to copy. The bitmap must not be resized, reformatted or reloaded before End,
  // because that frees the wrapped block.
  if (f == pf24bit || f == pf32bit) {
    // The rows are bottom-up: the last row of memory is image row 0 of a flipped surface.
    S.Temp = QImage(B.Bits(), B.Width(), B.Height(), static_cast<qsizetype>(B.RowLength()),
                    f == pf24bit      ? QImage::Format_BGR888
                    : S.WantAlpha ? QImage::Format_ARGB32
                                  : QImage::Format_RGB32);
    S.Image = &S.Temp;
    S.OX = 0;
    S.OY = 0;
    S.Flip = true;
    return;
  }
  // Other formats: a top-down 32-bit copy of the area.
  S.Temp = QImage(A.Width(), A.Height(), QImage::Format_RGB32);
  // The toolkit answers a shortage of memory with a null image: never written through.
  if (S.Temp.isNull() && A.Width() > 0 && A.Height() > 0) throw EOutOfMemory();
  TRGBQuad table[256];
  B.GetColorTable(0, 256, table);
  for (Integer y = A.Top; y < A.Bottom; ++y) {
    const uint8_t* src = B.ScanLine(y);
    uint8_t* dst = S.Temp.scanLine(y - A.Top);
    for (Integer x = A.Left; x < A.Right; ++x) {
      // GetRowPixel returns red in the low byte, while the surface stores blue first, hence the
      // swapped shifts below.
      uint32_t c = GetRowPixel(f, table, src, x);
      uint8_t* p = dst + 4 * (x - A.Left);
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
      p[3] = 255;
    }
  }
  S.Image = &S.Temp;
  // Pixel (0, 0) of the copy is the corner of the area, so the origin moves there. The direct case
  // keeps (0, 0) because its image covers the whole bitmap.
  S.OX = A.Left;
  S.OY = A.Top;
  S.Flip = false;
}

void TBitmapCanvasTarget::End(TCanvasSurface& S, bool Changed) {
  TBitmap& B = *fBitmap;
  // Only a converted copy that was drawn on needs writing back; a flipped surface is the bitmap's
  // own memory.
  if (!S.Flip && Changed && S.Image == &S.Temp) {
    const TPixelFormat f = B.PixelFormat();
    TRGBQuad table[256];
    B.GetColorTable(0, 256, table);
    TPixelEncoder enc(f, table, B.ColorTableSize());
    const TRect& A = S.Area;
    for (Integer y = A.Top; y < A.Bottom; ++y) {
      uint8_t* dst = B.ScanLine(y);
      const uint8_t* src = S.Temp.constScanLine(y - A.Top);
      for (Integer x = A.Left; x < A.Right; ++x) {
        const uint8_t* p = src + 4 * (x - A.Left);
        // Rebuilds the colour in the red-low order of GetRowPixel, so that the two can be
        // compared. With duplicate palette entries, say 9 and 196 both pure red, an untouched
        // pixel 196 stays 196 instead of becoming 9.
        uint32_t c = p[2] | (p[1] << 8) | (p[0] << 16);
        // Only touched pixels are written, so untouched ones keep their exact value.
        if (c != GetRowPixel(f, table, dst, x)) enc.Put(dst, x, c);
      }
    }
  }
  S.Image = nullptr;
  // Releases the copy, or drops the wrapper so that it does not outlive the bitmap's memory.
  S.Temp = QImage();
}

QImage TBitmapCanvasTarget::Read(const TRect& A) {
  // A reversed area gives a size of 0 rather than a negative one. The image starts opaque black,
  // and the clipped loops below leave that colour wherever the area lies outside the bitmap.
  QImage out(std::max(0, A.Width()), std::max(0, A.Height()), QImage::Format_RGB32);
  if (out.isNull() && A.Width() > 0 && A.Height() > 0) throw EOutOfMemory();
  out.fill(0xFF000000u);
  TBitmap& B = *fBitmap;
  TRGBQuad table[256];
  B.GetColorTable(0, 256, table);
  const TPixelFormat f = B.PixelFormat();
  const Integer x0 = std::max(A.Left, 0), x1 = std::min(A.Right, B.Width());
  for (Integer y = std::max(A.Top, 0); y < std::min(A.Bottom, B.Height()); ++y) {
    const uint8_t* src = B.ScanLine(y);
    uint32_t* dst = reinterpret_cast<uint32_t*>(out.scanLine(y - A.Top));
    if (f == pf32bit) {
      // The 32- and 24-bit loops bypass GetRowPixel, as their bytes already stand in the order the
      // result needs.
      for (Integer x = x0; x < x1; ++x) {
        const uint8_t* p = src + 4 * static_cast<int64_t>(x);
        dst[x - A.Left] = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
      }
    } else if (f == pf24bit) {
      for (Integer x = x0; x < x1; ++x) {
        const uint8_t* p = src + 3 * static_cast<int64_t>(x);
        dst[x - A.Left] = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
      }
    } else {
      for (Integer x = x0; x < x1; ++x) {
        uint32_t c = GetRowPixel(f, table, src, x);
        dst[x - A.Left] = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
      }
    }
  }
  return out;
}

TColor TBitmapCanvasTarget::GetPixel(int X, int Y) { return fBitmap->GetPixelColor(X, Y); }

// The 0x02 tag makes SetPixelColor take the low 24 bits as plain RGB, without a system colour or
// palette index lookup.
void TBitmapCanvasTarget::SetPixel(int X, int Y, TColor C) { fBitmap->SetPixelColor(X, Y, PaletteRGB(0, 0, 0) | C); }

TColor TBitmapCanvasTarget::Resolve(TColor C) {
  uint32_t c = static_cast<uint32_t>(C);
  // A top byte of 0x01 marks a palette index in the low byte: 0x01000009 yields the colour of
  // entry 9. It must be caught before the base method, which would read the 9 as a red value.
  if ((c >> 24) == 0x01) {
    TRGBQuad q = fBitmap->ColorTable(static_cast<int>(c & 0xFF));
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  return TCanvasTarget::Resolve(C);
}

void TBitmapCanvasTarget::Changed() { fBitmap->Changed(); }

// ---------------------------------------------------------------------------------------------------
// QImage target

namespace {
// Converts in place any format the drawing code cannot write as 3 or 4 bytes with blue first. The
// QImage object stays the same, so pointers to it hold, but pointers into its old pixels do not.
void EnsureDrawable(QImage* img) {
  switch (img->format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_BGR888:
      return;
    default:
      *img = img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
}
}  // namespace

TSize TQImageCanvasTarget::Size() const {
  if (!fImage) return {0, 0};
  return {fImage->width(), fImage->height()};
}

void TQImageCanvasTarget::Begin(const TRect& A, TCanvasSurface& S) {
  // Has to run before the caller asks for a row, since a conversion replaces the pixel memory.
  // Unlike Size and the pixel methods, Begin needs a non-null image pointer.
  EnsureDrawable(fImage);
  S.Area = A;
  S.Image = fImage;
  S.OX = 0;
  S.OY = 0;
  S.Flip = false;
}

void TQImageCanvasTarget::End(TCanvasSurface& S, bool) { S.Image = nullptr; }

QImage TQImageCanvasTarget::Read(const TRect& A) {
  QImage out(std::max(0, A.Width()), std::max(0, A.Height()), QImage::Format_RGB32);
  out.fill(0xFF000000u);
  if (!fImage || fImage->isNull()) return out;
  // With both images in RGB32, each row can be copied as whole 32-bit pixels. The converted image
  // is a separate one, so the target keeps its format.
  QImage src = fImage->format() == QImage::Format_RGB32 ? *fImage : fImage->convertToFormat(QImage::Format_RGB32);
  const int x0 = std::max(A.Left, 0), x1 = std::min(A.Right, src.width());
  for (int y = std::max(A.Top, 0); y < std::min(A.Bottom, src.height()); ++y) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
    uint32_t* d = reinterpret_cast<uint32_t*>(out.scanLine(y - A.Top));
    // The test skips an area wholly left or right of the image, where x1 - x0 would be negative
    // and turn into a huge size.
    if (x1 > x0) std::memcpy(d + (x0 - A.Left), s + x0, sizeof(uint32_t) * static_cast<size_t>(x1 - x0));
  }
  return out;
}

TColor TQImageCanvasTarget::GetPixel(int X, int Y) {
  // -1 cannot be mistaken for a colour, as real results stay within 0x00FFFFFF.
  if (!fImage || X < 0 || Y < 0 || X >= fImage->width() || Y >= fImage->height()) return -1;
  QRgb p = fImage->pixel(X, Y);
  return RGB(static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)), static_cast<uint8_t>(qBlue(p)));
}

void TQImageCanvasTarget::SetPixel(int X, int Y, TColor C) {
  if (!fImage || X < 0 || Y < 0 || X >= fImage->width() || Y >= fImage->height()) return;
  EnsureDrawable(fImage);
  fImage->setPixel(X, Y, qRgb(GetRValue(C), GetGValue(C), GetBValue(C)));
}

// ---------------------------------------------------------------------------------------------------
// Fonts

bool IEFontsAvailable() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// Counts half the font height per UTF-16 unit and a line of about 1.2 times the height. Ten units
// at height -16 give 80 by 19; a height of 0 counts as 12.
TSize IERoughTextExtent(const TFont& F, const String& Text) {
  const int h = F.Height() < 0 ? -F.Height() : F.Height() > 0 ? F.Height() : 12;
  return TSize{static_cast<Integer>(Text.size() * static_cast<size_t>(h) / 2), h + h / 5};
}

QFont IEToQFont(const TFont& F) {
  QFont q(QString::fromStdU16String(F.Name()));
  if (F.Pitch() == fpFixed) {
    q.setStyleHint(QFont::TypeWriter);
    q.setFixedPitch(true);
  } else {
    q.setStyleHint(QFont::SansSerif);
  }
  q.setBold(F.Style().Contains(fsBold));
  q.setItalic(F.Style().Contains(fsItalic));
  q.setUnderline(F.Style().Contains(fsUnderline));
  q.setStrikeOut(F.Style().Contains(fsStrikeOut));
  q.setHintingPreference(QFont::PreferFullHinting);
  if (F.Quality() == fqNonAntialiased || F.Quality() == fqDraft) q.setStyleStrategy(QFont::NoAntialias);
  else q.setStyleStrategy(QFont::PreferAntialias);
  const Integer h = F.Height();
  // A negative height is the em size itself, which is what setPixelSize expects. Both signs are
  // capped at 10000 pixels.
  if (h < 0) {
    q.setPixelSize(std::min(-h, 10000));
  } else if (h > 0) {
    // A positive height is the whole cell (ascent + descent): scale the em size to fit it.
    const int cell = std::min(h, 10000);
    // Measures the font at the cell size first, then shrinks it in proportion. For a cell of 20
    // whose ascent and descent add up to 24, 20 * 20 / 24 rounds to an em size of 17.
    q.setPixelSize(cell);
    QFontMetricsF fm(q);
    const double full = fm.ascent() + fm.descent();
    if (full > 0) q.setPixelSize(std::max(1, static_cast<int>(cell * cell / full + 0.5)));
  } else {
    q.setPixelSize(12);
  }
  return q;
}
