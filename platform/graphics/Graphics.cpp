/*
 * Holds the drawing attributes (pen, brush, font), the codec that reads and writes single pixels
 * in each format, and the bitmap built on both. Attribute setters report a real change through
 * OnChange. A bitmap keeps its pixels in one malloc block, bottom row first with rows padded to 4
 * bytes, next to a colour table that always has 256 entries. Size and format changes go through
 * Reallocate, which builds the new block before it frees the old one. Because the memory is laid
 * out as in a BMP file, saving writes the block as it stands and loading mostly reads it straight
 * in.
 */
#include "platform/graphics/Graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/graphics/CanvasTarget.h"
#include "platform/graphics/PixelCodec.h"

// ---------------------------------------------------------------------------------------------------
// Graphic objects

void TGraphicsObject::Changed() {
  // The handler is optional. The setters below return early on an equal value, so it runs only
  // when something changed, whereas Assign from another object notifies even if all the values
  // match.
  if (OnChange) OnChange(this);
}

void TPen::SetColor(TColor v) {
  if (fColor == v) return;
  fColor = v;
  Changed();
}
void TPen::SetWidth(Integer v) {
  // Negative widths become 0 before the comparison, so setting -1 on a pen of width 0 notifies
  // nobody.
  if (v < 0) v = 0;
  if (fWidth == v) return;
  fWidth = v;
  Changed();
}
void TPen::SetStyle(TPenStyle v) {
  if (fStyle == v) return;
  fStyle = v;
  Changed();
}
void TPen::SetMode(TPenMode v) {
  if (fMode == v) return;
  fMode = v;
  Changed();
}
void TPen::Assign(const TPen& s) {
  if (&s == this) return;
  fColor = s.fColor;
  fWidth = s.fWidth;
  fStyle = s.fStyle;
  fMode = s.fMode;
  Changed();
}

void TBrush::SetColor(TColor v) {
  // A clear brush goes on even when the colour is the same, because the call still has to turn it
  // solid.
  if (fColor == v && fStyle != bsClear) return;
  fColor = v;
  // Giving a clear brush a colour makes it solid, as the platform does.
  if (fStyle == bsClear) fStyle = bsSolid;
  Changed();
}
void TBrush::SetStyle(TBrushStyle v) {
  if (fStyle == v) return;
  fStyle = v;
  Changed();
}
void TBrush::Assign(const TBrush& s) {
  if (&s == this) return;
  fColor = s.fColor;
  fStyle = s.fStyle;
  Changed();
}

TFont::TFont() : fName(u"Tahoma") {}
void TFont::SetPixelsPerInch(Integer v) {
  // Changes only the scale used by Size and SetSize. The height in pixels stays, so the same font
  // then reports another point size, and no notification is sent.
  if (v > 0) fPixelsPerInch = v;
}
void TFont::SetName(const String& v) {
  // An empty name is ignored, so the font keeps the name it had.
  if (v.empty() || fName == v) return;
  fName = v;
  Changed();
}
void TFont::SetHeight(Integer v) {
  if (fHeight == v) return;
  fHeight = v;
  Changed();
}
Integer TFont::Size() const {
  // -MulDiv(Height, 72, PixelsPerInch), rounded half away from zero.
  int64_t n = static_cast<int64_t>(fHeight) * 72;
  // Half the divisor is added away from zero before the truncating division. Height -11 at 96
  // pixels per inch gives (-792 - 48) / 96 = -8, so size 8; a positive cell height gives a
  // negative size.
  int64_t q = (n >= 0 ? n + fPixelsPerInch / 2 : n - fPixelsPerInch / 2) / fPixelsPerInch;
  return static_cast<Integer>(-q);
}
void TFont::SetSize(Integer v) {
  // MulDiv(v, PixelsPerInch, 72), rounded half away from zero.
  int64_t n = static_cast<int64_t>(v) * fPixelsPerInch;
  // Size 8 at 96 pixels per inch gives (768 + 36) / 72 = 11, stored as height -11, which Size
  // turns back into 8. The negative sign marks an em height rather than a cell height.
  int64_t h = (n >= 0 ? n + 36 : n - 36) / 72;
  SetHeight(static_cast<Integer>(-h));
}
void TFont::SetStyle(TFontStyles v) {
  if (fStyle == v) return;
  fStyle = v;
  Changed();
}
void TFont::SetColor(TColor v) {
  if (fColor == v) return;
  fColor = v;
  Changed();
}
void TFont::SetCharset(TFontCharset v) {
  if (fCharset == v) return;
  fCharset = v;
  Changed();
}
void TFont::SetPitch(TFontPitch v) {
  if (fPitch == v) return;
  fPitch = v;
  Changed();
}
void TFont::SetQuality(TFontQuality v) {
  if (fQuality == v) return;
  fQuality = v;
  Changed();
}
void TFont::SetOrientation(Integer v) {
  if (fOrientation == v) return;
  fOrientation = v;
  Changed();
}
void TFont::Assign(const TFont& s) {
  if (&s == this) return;
  fName = s.fName;
  fHeight = s.fHeight;
  fPixelsPerInch = s.fPixelsPerInch;
  fStyle = s.fStyle;
  fColor = s.fColor;
  fCharset = s.fCharset;
  fPitch = s.fPitch;
  fQuality = s.fQuality;
  fOrientation = s.fOrientation;
  Changed();
}

// ---------------------------------------------------------------------------------------------------
// Pixel codec

uint8_t NearestTableIndex(const TRGBQuad* t, int n, uint8_t r, uint8_t g, uint8_t b) {
  // Searches by squared RGB distance. The start value lies above the largest possible distance, 3
  // * 255 * 255 = 195075. Among equal distances the lowest index wins, and an empty table yields
  // 0.
  int best = 0;
  int bestD = 1 << 30;
  for (int i = 0; i < n; ++i) {
    int dr = int(t[i].rgbRed) - r, dg = int(t[i].rgbGreen) - g, db = int(t[i].rgbBlue) - b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = i;
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

static inline uint32_t QuadToColor(const TRGBQuad& q) { return q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16); }

// Returns a pixel as 0x00BBGGRR. T is read only for the palette formats, and must cover every
// index the format can hold: 2, 16 or 256 entries.
uint32_t GetRowPixel(TPixelFormat F, const TRGBQuad* T, const uint8_t* row, int x) {
  switch (F) {
    case pf1bit:
      // The leftmost pixel is the top bit of its byte, so x = 0 shifts by 7 and x = 7 by 0.
      return QuadToColor(T[(row[x >> 3] >> (7 - (x & 7))) & 1]);
    case pf4bit:
      return QuadToColor(T[(x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)]);
    case pf8bit:
      return QuadToColor(T[row[x]]);
    case pf15bit: {
      uint32_t w = row[2 * x] | (row[2 * x + 1] << 8);
      // Five-bit channels are widened by a shift with zeros below, so full white reads back as
      // 0xF8F8F8. Put shifts the same bits away again, so a value read here encodes to the same
      // word.
      return (((w >> 10) & 31) << 3) | ((((w >> 5) & 31) << 3) << 8) | (((w & 31) << 3) << 16);
    }
    case pf16bit: {
      uint32_t w = row[2 * x] | (row[2 * x + 1] << 8);
      // Green has six bits here and is shifted by 2 only, so its maximum is 252 against 248 for
      // red and blue.
      return (((w >> 11) & 31) << 3) | ((((w >> 5) & 63) << 2) << 8) | (((w & 31) << 3) << 16);
    }
    case pf24bit: {
      const uint8_t* p = row + 3 * static_cast<int64_t>(x);
      return p[2] | (p[1] << 8) | (p[0] << 16);
    }
    default: {
      const uint8_t* p = row + 4 * static_cast<int64_t>(x);
      return p[2] | (p[1] << 8) | (p[0] << 16);
    }
  }
}

TPixelEncoder::TPixelEncoder(TPixelFormat F, const TRGBQuad* Table, int TableSize)
    : fFormat(F), fTable(Table), fSize(TableSize) {
  // Marks the cache slots as empty: a real key has 24 bits and can never equal 0xFFFFFFFF.
  fKeys.fill(0xFFFFFFFFu);
}

uint8_t TPixelEncoder::Nearest(uint8_t r, uint8_t g, uint8_t b) {
  uint32_t key = r | (g << 8) | (b << 16);
  // The top ten bits of the product pick one of 1024 slots. Colours that share a slot simply
  // overwrite each other, which costs a new search but never gives a wrong index, as the full key
  // is compared. Cached answers hold only while the table stays unchanged, so encoders are made
  // for one operation at a time.
  uint32_t h = (key * 2654435761u) >> 22;
  if (fKeys[h] == key) return fValues[h];
  uint8_t v = NearestTableIndex(fTable, fSize, r, g, b);
  fKeys[h] = key;
  fValues[h] = v;
  return v;
}

// Writes one 0x00BBGGRR colour at x in the format GetRowPixel reads. In the 1- and 4-bit formats
// it changes only the pixel's own bits, so the byte must already hold valid neighbours.
void TPixelEncoder::Put(uint8_t* row, int x, uint32_t c) {
  uint8_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  switch (fFormat) {
    case pf1bit: {
      uint8_t i = Nearest(r, g, b);
      uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
      if (i & 1) row[x >> 3] |= m;
      else row[x >> 3] &= static_cast<uint8_t>(~m);
      break;
    }
    case pf4bit: {
      uint8_t i = Nearest(r, g, b) & 0x0F;
      uint8_t& d = row[x >> 1];
      d = (x & 1) ? static_cast<uint8_t>((d & 0xF0) | i) : static_cast<uint8_t>((d & 0x0F) | (i << 4));
      break;
    }
    case pf8bit:
      row[x] = Nearest(r, g, b);
      break;
    case pf15bit: {
      // The low three bits of each channel are cut off, not rounded: 255 becomes 31 and 7 becomes
      // 0.
      uint16_t w = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
      row[2 * x] = w & 0xFF;
      row[2 * x + 1] = w >> 8;
      break;
    }
    case pf16bit: {
      uint16_t w = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
      row[2 * x] = w & 0xFF;
      row[2 * x + 1] = w >> 8;
      break;
    }
    case pf24bit: {
      uint8_t* p = row + 3 * static_cast<int64_t>(x);
      p[0] = b;
      p[1] = g;
      p[2] = r;
      break;
    }
    default: {
      // The fourth byte is left as it was, so an alpha value already stored there survives.
      uint8_t* p = row + 4 * static_cast<int64_t>(x);
      p[0] = b;
      p[1] = g;
      p[2] = r;
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// TBitmap

namespace {
// Largest pixel block a bitmap may hold: the platform's sections are limited the same way.
constexpr int64_t kMaxBitmapBytes = int64_t(1) << 34;

// Rounds a row up to whole 32-bit units, as BMP files require. Five pixels of 24 bits are 120
// bits, so (120 + 31) / 32 = 4 units, or 16 bytes.
int64_t RowLenOf(Integer w, int bits) { return ((static_cast<int64_t>(w) * bits + 31) / 32) * 4; }
}  // namespace

TBitmap::TBitmap() { DefaultColorTable(pf8bit, fColorTable); }

TBitmap::TBitmap(Integer AWidth, Integer AHeight, TPixelFormat AFormat) : TBitmap() {
  // The format comes first, so that SetSize allocates the pixels in their final format and nothing
  // has to be converted.
  SetPixelFormat(AFormat);
  SetSize(AWidth, AHeight);
}

TBitmap::~TBitmap() {
  // The canvas goes first, because its target points to this bitmap and may use the pixel block
  // freed next.
  fCanvas.reset();
  std::free(fBits);
}

int TBitmap::BitsOf(TPixelFormat f) {
  switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    // 15-bit pixels occupy 16 bits, with the top bit unused.
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
  }
}

int TBitmap::BitsPerPixel() const { return BitsOf(fPixelFormat); }

int TBitmap::ColorTableSize() const {
  switch (fPixelFormat) {
    case pf1bit: return 2;
    case pf4bit: return 16;
    case pf8bit: return 256;
    // Zero means that pixels hold colours directly; the 256 stored entries then play no part in
    // drawing.
    default: return 0;
  }
}

void TBitmap::DefaultColorTable(TPixelFormat f, std::array<TRGBQuad, 256>& t) {
  // Takes red, green, blue and stores them in the blue-first order of TRGBQuad.
  auto q = [](uint8_t r, uint8_t g, uint8_t b) { return TRGBQuad{b, g, r, 0}; };
  // Entries the format does not use end up black rather than undefined.
  t.fill(TRGBQuad{});
  if (f == pf1bit) {
    t[0] = q(0, 0, 0);
    t[1] = q(255, 255, 255);
    return;
  }
  static const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                     {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                     {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                     {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  for (int i = 0; i < 16; ++i) t[i] = q(vga[i][0], vga[i][1], vga[i][2]);
  if (f == pf4bit) return;
  // 8 bits: the 16 standard colours, a 6x6x6 colour cube, then a grey ramp.
  int k = 16;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) t[k++] = q(uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51));
  // Entries 232 to 255 run from grey 8 to grey 238 in steps of 10.
  for (int i = 0; k < 256; ++i, ++k) {
    uint8_t v = static_cast<uint8_t>(8 + i * 10);
    t[k] = q(v, v, v);
  }
}

// The only place that changes size or format while keeping pixels. All that can fail comes before
// the first field is changed, so an exception leaves the bitmap as it was. Pointers from ScanLine
// are invalid afterwards, and the caller must send the change notification.
void TBitmap::Reallocate(Integer W, Integer H, TPixelFormat F, bool KeepPixels) {
  if (W < 0 || H < 0) throw Exception("Invalid bitmap size");
  // A bitmap without area is always 0 by 0 with a null block, so SetSize(10, 0) does not keep the
  // width.
  if (W == 0 || H == 0) W = H = 0;
  const int bits = BitsOf(F);
  const int64_t rowLen = RowLenOf(W, bits);
  const int64_t total = rowLen * H;
  if (total > kMaxBitmapBytes) throw EOutOfMemory("Out of system resources");
  uint8_t* bits8 = nullptr;
  if (total > 0) {
    bits8 = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
    if (!bits8) throw EOutOfMemory("Out of system resources");
  }
  // New colour table: a palette format keeps the old entries when it has at least as many.
  std::array<TRGBQuad, 256> table = fColorTable;
  const int oldN = ColorTableSize();
  int newN = F == pf1bit ? 2 : F == pf4bit ? 16 : F == pf8bit ? 256 : 0;
  // A smaller palette cannot hold all the old entries, so it starts from the default colours, as
  // does a palette made from a direct colour format. In the growing case below, the old entries
  // stay in front and only the rest are defaults.
  if (F != fPixelFormat && newN > 0 && newN < oldN) {
    DefaultColorTable(F, table);
  } else if (F != fPixelFormat && newN > 0 && oldN == 0) {
    DefaultColorTable(F, table);
  } else if (F != fPixelFormat && newN > oldN) {
    std::array<TRGBQuad, 256> def;
    DefaultColorTable(F, def);
    for (int i = oldN; i < 256; ++i) table[i] = def[i];
  }
  // Fill with white, then copy what overlaps. The first row is made white and copied to the others: from
  // the block's allocation on nothing allocates, so nothing can fail and leave it behind.
  TPixelEncoder enc(F, table.data(), newN);
  if (total > 0) {
    // The row is cleared first because Put merges 1- and 4-bit pixels into existing bytes, and so
    // that the padding and any fourth bytes are zero.
    std::memset(bits8, 0, static_cast<size_t>(rowLen));
    for (Integer x = 0; x < W; ++x) enc.Put(bits8, x, 0xFFFFFF);
    for (Integer y = 1; y < H; ++y) std::memcpy(bits8 + rowLen * y, bits8, static_cast<size_t>(rowLen));
  }
  if (KeepPixels && fBits && total > 0) {
    // The overlap is anchored at the top left. Rows are stored bottom-up, so each side works out
    // its own offset from its own height.
    const Integer cw = std::min(W, fWidth), ch = std::min(H, fHeight);
    for (Integer y = 0; y < ch; ++y) {
      const uint8_t* src = fBits + fRowLen * (fHeight - 1 - y);
      uint8_t* dst = bits8 + rowLen * (H - 1 - y);
      if (F == fPixelFormat && (bits % 8 == 0 || F == pf4bit || F == pf1bit)) {
        // Whole-byte pixels can be copied in one go. In 1- and 4-bit rows the last copied byte may
        // also hold white pixels of a wider new row, so these go pixel by pixel.
        if (bits % 8 == 0) {
          std::memcpy(dst, src, static_cast<size_t>(static_cast<int64_t>(cw) * bits / 8));
        } else {
          for (Integer x = 0; x < cw; ++x) {
            if (F == pf1bit) {
              uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
              dst[x >> 3] = (src[x >> 3] & m) ? (dst[x >> 3] | m) : (dst[x >> 3] & ~m);
            } else {
              uint8_t v = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
              dst[x >> 1] = (x & 1) ? ((dst[x >> 1] & 0xF0) | v) : ((dst[x >> 1] & 0x0F) | (v << 4));
            }
          }
        }
      } else if (newN > 0 && oldN > 0 && newN >= oldN) {
        // Growing palette: indices keep their entries.
        for (Integer x = 0; x < cw; ++x) {
          int idx = fPixelFormat == pf1bit ? (src[x >> 3] >> (7 - (x & 7))) & 1
                    : fPixelFormat == pf4bit ? ((x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4))
                                             : src[x];
          if (F == pf4bit) {
            dst[x >> 1] = (x & 1) ? ((dst[x >> 1] & 0xF0) | idx) : ((dst[x >> 1] & 0x0F) | (idx << 4));
          } else {
            dst[x] = static_cast<uint8_t>(idx);
          }
        }
      } else {
        // All other conversions go through the real colour: the old table decodes, and the new
        // one, if there is one, supplies the nearest entry.
        for (Integer x = 0; x < cw; ++x) enc.Put(dst, x, GetRowPixel(fPixelFormat, fColorTable.data(), src, x));
      }
    }
  }
  // Freed only now, since the loop above still read from it.
  std::free(fBits);
  fBits = bits8;
  fWidth = W;
  fHeight = H;
  fRowLen = rowLen;
  fPixelFormat = F;
  fColorTable = table;
}

void TBitmap::SetSize(Integer AWidth, Integer AHeight) {
  if (AWidth == fWidth && AHeight == fHeight) return;
  Reallocate(AWidth, AHeight, fPixelFormat, true);
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat v) {
  if (v == pfCustom) throw Exception("Invalid pixel format");
  // The device format is stored as 32 bits, so PixelFormat never reports it after this call.
  if (v == pfDevice) v = pf32bit;
  if (v == fPixelFormat) return;
  Reallocate(fWidth, fHeight, v, true);
  Changed();
}

// Logical row 0 is the top line but lies last in memory: with 3 rows of 16 bytes it starts at byte
// 32. The pointer is good until the pixels are next reallocated, assigned or loaded, and writing
// through it sends no notification.
uint8_t* TBitmap::ScanLine(Integer Row) {
  if (Row < 0 || Row >= fHeight) throw Exception("Scan line index out of range");
  return fBits + fRowLen * (fHeight - 1 - Row);
}
const uint8_t* TBitmap::ScanLine(Integer Row) const {
  if (Row < 0 || Row >= fHeight) throw Exception("Scan line index out of range");
  return fBits + fRowLen * (fHeight - 1 - Row);
}

// Works on all 256 entries whatever the format, and returns how many were copied: Start 250 with
// Count 10 gives 6. The three methods below clip in the same way.
int TBitmap::GetColorTable(int Start, int Count, TRGBQuad* Out) const {
  if (Start < 0 || Start >= 256 || Count <= 0 || !Out) return 0;
  int n = std::min(Count, 256 - Start);
  std::copy(fColorTable.begin() + Start, fColorTable.begin() + Start + n, Out);
  return n;
}
int TBitmap::SetColorTable(int Start, int Count, const TRGBQuad* In) {
  if (Start < 0 || Start >= 256 || Count <= 0 || !In) return 0;
  int n = std::min(Count, 256 - Start);
  // Pixels keep their indices, so in a palette format they show the new colours at once. None of
  // the table setters calls Changed; that is left to the caller.
  std::copy(In, In + n, fColorTable.begin() + Start);
  return n;
}
int TBitmap::GetPaletteEntries(int Start, int Count, TPaletteEntry* Out) const {
  if (Start < 0 || Start >= 256 || Count <= 0 || !Out) return 0;
  int n = std::min(Count, 256 - Start);
  for (int i = 0; i < n; ++i) {
    const TRGBQuad& q = fColorTable[Start + i];
    Out[i] = TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
  }
  return n;
}
int TBitmap::SetPaletteEntries(int Start, int Count, const TPaletteEntry* In) {
  if (Start < 0 || Start >= 256 || Count <= 0 || !In) return 0;
  int n = std::min(Count, 256 - Start);
  for (int i = 0; i < n; ++i) fColorTable[Start + i] = TRGBQuad{In[i].peBlue, In[i].peGreen, In[i].peRed, 0};
  return n;
}
TRGBQuad TBitmap::ColorTable(int Index) const {
  return (Index >= 0 && Index < 256) ? fColorTable[Index] : TRGBQuad{};
}
void TBitmap::SetColorTableEntry(int Index, const TRGBQuad& Value) {
  if (Index >= 0 && Index < 256) fColorTable[Index] = Value;
}
uint8_t TBitmap::NearestIndex(uint8_t R, uint8_t G, uint8_t B) const {
  int n = ColorTableSize();
  // For direct colour formats the whole stored table is searched, since their table size is 0.
  return NearestTableIndex(fColorTable.data(), n > 0 ? n : 256, R, G, B);
}

TColor DecodePixel(const TBitmap& B, const uint8_t* Row, Integer X) {
  TRGBQuad t[256];
  const TRGBQuad* tp = t;
  // For direct colour formats the table stays unfilled, which is fine because GetRowPixel does not
  // read it for them.
  if (B.ColorTableSize() > 0) B.GetColorTable(0, 256, t);
  return static_cast<TColor>(GetRowPixel(B.PixelFormat(), tp, Row, X));
}

TColor TBitmap::GetPixelColor(Integer X, Integer Y) const {
  // -1 marks a point outside the bitmap; real colours are never negative.
  if (X < 0 || Y < 0 || X >= fWidth || Y >= fHeight) return -1;
  return static_cast<TColor>(GetRowPixel(fPixelFormat, fColorTable.data(), ScanLine(Y), X));
}

// Points outside are ignored. The top byte of C selects its meaning: 0x01 a palette index, 0x02
// plain RGB, anything else goes through ColorToRGB. No notification is sent.
void TBitmap::SetPixelColor(Integer X, Integer Y, TColor C) {
  if (X < 0 || Y < 0 || X >= fWidth || Y >= fHeight) return;
  uint32_t c = static_cast<uint32_t>(C);
  if ((c >> 24) == 0x01 && ColorTableSize() > 0) {
    // An explicit palette index is stored as it is.
    uint8_t i = static_cast<uint8_t>(c & 0xFF);
    uint8_t* row = ScanLine(Y);
    if (fPixelFormat == pf8bit) {
      row[X] = i;
      return;
    }
    // Table sizes are powers of two, so the mask wraps the index into range: 0x13 in a 4-bit
    // bitmap means entry 3. The pixel is then encoded by that entry's colour.
    c = QuadToColor(fColorTable[i & (ColorTableSize() - 1)]);
  } else if ((c >> 24) == 0x02) {
    c &= 0xFFFFFF;
  } else {
    c = static_cast<uint32_t>(ColorToRGB(C)) & 0xFFFFFF;
  }
  TPixelEncoder enc(fPixelFormat, fColorTable.data(), ColorTableSize());
  enc.Put(ScanLine(Y), X, c);
}

void TBitmap::SetModified(bool v) {
  // Setting the flag goes through Changed and so runs the handler; clearing it is silent.
  if (v) Changed();
  else fModified = false;
}

void TBitmap::Changed() {
  fModified = true;
  if (OnChange) OnChange(this);
}

TCanvas& TBitmap::Canvas() {
  // Created on first use. The target keeps a pointer to this bitmap and looks up the pixel memory
  // anew for each operation, so the canvas stays usable after a resize, load or Assign.
  if (!fCanvas) fCanvas = std::make_unique<TCanvas>(std::make_unique<TBitmapCanvasTarget>(this));
  return *fCanvas;
}

void TBitmap::Assign(const TBitmap& Source) {
  if (&Source == this) return;
  const int64_t total = Source.fRowLen * Source.fHeight;
  uint8_t* bits8 = nullptr;
  if (total > 0) {
    // The copy is complete before the old block is freed, so running out of memory leaves this
    // bitmap untouched. The canvas and the OnChange handler are not copied.
    bits8 = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
    if (!bits8) throw EOutOfMemory("Out of system resources");
    std::memcpy(bits8, Source.fBits, static_cast<size_t>(total));
  }
  std::free(fBits);
  fBits = bits8;
  fWidth = Source.fWidth;
  fHeight = Source.fHeight;
  fRowLen = Source.fRowLen;
  fPixelFormat = Source.fPixelFormat;
  fColorTable = Source.fColorTable;
  fHandleType = Source.fHandleType;
  Changed();
}

// ---------------------------------------------------------------------------------------------------
// BMP file form

namespace {
// BMP numbers are little-endian; writing and reading them byte by byte makes the result
// independent of the machine's byte order.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }
}  // namespace

void TBitmap::SaveToStream(TStream& Stream) const {
  const int bits = BitsPerPixel();
  const int colors = ColorTableSize();
  // Without masks, 16-bit BMP data means 5-5-5, so only the 5-6-5 format needs the bit field form
  // with three masks of 4 bytes each.
  const bool bitfields = fPixelFormat == pf16bit;
  const uint32_t extra = bitfields ? 12 : static_cast<uint32_t>(colors) * 4;
  const int64_t imageSize = fRowLen * fHeight;
  // The file size is a 32-bit field, so the 54 header bytes, the extra data and the pixels
  // together must fit in it.
  if (imageSize > 0xFFFFFFFFll - 54 - extra) throw EWriteError("Bitmap too large for the BMP form");
  std::vector<uint8_t> h;
  h.reserve(54 + extra);
  h.push_back('B');
  h.push_back('M');
  Put32(h, static_cast<uint32_t>(54 + extra + imageSize));
  Put32(h, 0);
  Put32(h, 54 + extra);
  Put32(h, 40);
  Put32(h, static_cast<uint32_t>(fWidth));
  // A positive height declares the rows bottom-up, which matches the memory order and lets the
  // block be written whole at the end.
  Put32(h, static_cast<uint32_t>(fHeight));
  Put16(h, 1);
  Put16(h, static_cast<uint32_t>(bits));
  Put32(h, bitfields ? 3 : 0);
  Put32(h, static_cast<uint32_t>(imageSize));
  Put32(h, 3780);  // 96 dpi in pixels per metre
  Put32(h, 3780);
  Put32(h, static_cast<uint32_t>(colors));
  Put32(h, 0);
  if (bitfields) {
    Put32(h, 0xF800);
    Put32(h, 0x07E0);
    Put32(h, 0x001F);
  }
  for (int i = 0; i < colors; ++i) {
    h.push_back(fColorTable[i].rgbBlue);
    h.push_back(fColorTable[i].rgbGreen);
    h.push_back(fColorTable[i].rgbRed);
    h.push_back(0);
  }
  Stream.WriteBuffer(h.data(), static_cast<int64_t>(h.size()));
  if (imageSize > 0) Stream.WriteBuffer(fBits, imageSize);
}

void TBitmap::LoadFromStream(TStream& Stream) {
  // The picture may begin anywhere in the stream, so every later seek is relative to this
  // position.
  const int64_t start = Stream.Position();
  const int64_t avail = Stream.Remaining();
  uint8_t fh[14];
  uint8_t ih[40];
  if (avail < 54) throw EReadError("Bitmap image is not valid");
  Stream.ReadBuffer(fh, 14);
  if (fh[0] != 'B' || fh[1] != 'M') throw EReadError("Bitmap image is not valid");
  const uint32_t offBits = Get32(fh + 10);
  Stream.ReadBuffer(ih, 4);
  const uint32_t hsize = Get32(ih);
  // Accepts the 40-byte header and longer ones that begin with the same fields. The seek below
  // skips whatever a longer header adds.
  if (hsize < 40 || hsize > 1024 || 14 + static_cast<int64_t>(hsize) > avail) throw EReadError("Bitmap image is not valid");
  Stream.ReadBuffer(ih + 4, 36);
  Stream.Seek(hsize - 40, soCurrent);
  const int32_t w = static_cast<int32_t>(Get32(ih + 4));
  int32_t hgt = static_cast<int32_t>(Get32(ih + 8));
  const uint32_t bits = Get16(ih + 14);
  const uint32_t compression = Get32(ih + 16);
  uint32_t clrUsed = Get32(ih + 32);
  const bool topDown = hgt < 0;
  // Together with the row padding, these limits keep rowLen * H at 4,000,000 * 1,000,000 or less,
  // well within 64 bits. A negative height means that the rows are stored top-down.
  if (hgt == INT32_MIN || w < 0 || w > 1000000 || std::abs(static_cast<int64_t>(hgt)) > 1000000)
    throw EReadError("Bitmap image is not valid");
  const Integer H = static_cast<Integer>(topDown ? -static_cast<int64_t>(hgt) : hgt);
  TPixelFormat f;
  switch (bits) {
    case 1: f = pf1bit; break;
    case 4: f = pf4bit; break;
    case 8: f = pf8bit; break;
    // 16 bits means 5-5-5 until the masks below say 5-6-5.
    case 16: f = pf15bit; break;
    case 24: f = pf24bit; break;
    case 32: f = pf32bit; break;
    default: throw EReadError("Bitmap image is not valid");
  }
  uint32_t masks[3] = {0, 0, 0};
  if (compression == 3 && (bits == 16 || bits == 32)) {
    // A longer header holds the masks at its offset 40; after a 40-byte header they follow
    // directly, where the stream already stands.
    if (hsize >= 52) {
      // The masks are part of a version 4/5 header.
      Stream.Seek(start + 14 + 40, soBeginning);
    }
    if (Stream.Remaining() < 12) throw EReadError("Bitmap image is not valid");
    uint8_t m[12];
    Stream.ReadBuffer(m, 12);
    masks[0] = Get32(m);
    masks[1] = Get32(m + 4);
    masks[2] = Get32(m + 8);
    if (bits == 16) {
      if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) f = pf16bit;
      else if (!(masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F))
        throw EReadError("Bitmap image is not valid");
    } else if (!(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)) {
      throw EReadError("Bitmap image is not valid");
    }
    Stream.Seek(start + 14 + hsize, soBeginning);
  } else if (compression != 0) {
    throw EReadError("Bitmap image is not valid");
  }
  std::array<TRGBQuad, 256> table{};
  // Defaults fill the entries that a file with a short palette leaves out.
  DefaultColorTable(f == pf1bit || f == pf4bit || f == pf8bit ? f : pf8bit, table);
  const uint32_t maxColors = bits <= 8 ? (1u << bits) : 0;
  if (bits <= 8) {
    // Zero stands for a full palette, and a larger count is cut down: 20 colours in a 4-bit file
    // are read as 16.
    if (clrUsed == 0 || clrUsed > maxColors) clrUsed = maxColors;
    Stream.Seek(start + 14 + hsize, soBeginning);
    if (Stream.Remaining() < int64_t(clrUsed) * 4) throw EReadError("Bitmap image is not valid");
    for (uint32_t i = 0; i < clrUsed; ++i) {
      uint8_t q[4];
      Stream.ReadBuffer(q, 4);
      table[i] = TRGBQuad{q[0], q[1], q[2], 0};
    }
  }
  const int64_t rowLen = RowLenOf(w, static_cast<int>(bits));
  const int64_t need = rowLen * H;
  // Checked before any allocation, so a header that claims a huge picture fails here unless the
  // stream really holds that many bytes.
  if (static_cast<int64_t>(offBits) < 14 || static_cast<int64_t>(offBits) > avail || avail - offBits < need)
    throw EReadError("Bitmap image is not valid");
  // Read into a fresh bitmap first: this one changes only when the whole picture was read.
  TBitmap tmp;
  // Setting the format beforehand stops Reallocate from treating this as a format change and
  // replacing the table with defaults.
  tmp.fPixelFormat = f;
  tmp.fColorTable = table;
  tmp.Reallocate(w, H, f, false);
  tmp.fColorTable = table;
  Stream.Seek(start + offBits, soBeginning);
  if (need > 0) {
    if (!topDown) {
      Stream.ReadBuffer(tmp.fBits, need);
    } else {
      // ScanLine turns the top-down file order into the bottom-up memory order: file row 0 goes to
      // the end of the block.
      for (Integer y = 0; y < H; ++y) Stream.ReadBuffer(tmp.ScanLine(y), rowLen);
    }
  }
  std::free(fBits);
  fBits = tmp.fBits;
  // The block now belongs to this bitmap; without this line the destructor of tmp would free it as
  // well.
  tmp.fBits = nullptr;
  fWidth = tmp.fWidth;
  fHeight = tmp.fHeight;
  fRowLen = tmp.fRowLen;
  fPixelFormat = f;
  fColorTable = table;
  Changed();
}

void TBitmap::SaveToFile(const std::string& FileName) const {
  TSafeFileStream s(FileName);
  SaveToStream(s);
  // Reached only when everything was written, since an exception from SaveToStream skips it.
  s.Commit();
}

void TBitmap::LoadFromFile(const std::string& FileName) {
  TFileStream s(FileName, fmOpenRead);
  LoadFromStream(s);
}
