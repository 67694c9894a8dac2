#pragma once
// Drawing objects (pen, brush, font), the canvas and the platform bitmap.
//
// The bitmap keeps its pixels as a bottom-up device-independent section: rows padded to 32 bits, the
// top row (ScanLine(0)) last in memory, so ScanLine(Height() - 1) is the start of the pixel block.
// Row addresses stay valid until the size or pixel format changes.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/Colors.h"
#include "platform/core/Sets.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TCanvas;
class TBitmap;
class TCanvasTarget;  // the paint target behind a canvas (platform-internal)

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Colour flags outside the system-colour range: an index into the target's palette, and an RGB value
// that a palette target maps to its nearest entry.
constexpr uint32_t clPaletteIndexFlag = 0x01000000u;
constexpr uint32_t clPaletteRelativeFlag = 0x02000000u;
constexpr TColor PaletteIndex(uint8_t i) { return static_cast<TColor>(clPaletteIndexFlag | i); }
constexpr TColor PaletteRGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(clPaletteRelativeFlag | static_cast<uint32_t>(RGB(r, g, b)));
}

#pragma pack(push, 1)
// A colour-table entry of a device-independent bitmap.
struct TRGBQuad {
  uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
// A logical-palette entry.
struct TPaletteEntry {
  uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};
// The 40-byte header of a device-independent bitmap.
struct TBitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: rows bottom-up
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;  // 0 BI_RGB, 3 BI_BITFIELDS
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(TBitmapInfoHeader) == 40);
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

// ---------------------------------------------------------------------------------------------------
// Graphic objects

class TGraphicsObject : public TObject {
 public:
  TNotifyEvent OnChange;

 protected:
  void Changed();
};

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame, psUserStyle, psAlternate };
// Binary raster operations, in the platform's order (R2_BLACK = 1 ... R2_WHITE = 16 minus one).
enum TPenMode {
  pmBlack,
  pmWhite,
  pmNop,
  pmNot,
  pmCopy,
  pmNotCopy,
  pmMergePenNot,
  pmMaskPenNot,
  pmMergeNotPen,
  pmMaskNotPen,
  pmMerge,
  pmNotMerge,
  pmMask,
  pmNotMask,
  pmXor,
  pmNotXor
};

class TPen : public TGraphicsObject {
 public:
  TColor Color() const { return fColor; }
  void SetColor(TColor v);
  Integer Width() const { return fWidth; }
  void SetWidth(Integer v);
  TPenStyle Style() const { return fStyle; }
  void SetStyle(TPenStyle v);
  TPenMode Mode() const { return fMode; }
  void SetMode(TPenMode v);
  void Assign(const TPen& Source);

 private:
  TColor fColor = clBlack;
  Integer fWidth = 1;
  TPenStyle fStyle = psSolid;
  TPenMode fMode = pmCopy;
};

enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

class TBrush : public TGraphicsObject {
 public:
  TColor Color() const { return fColor; }
  void SetColor(TColor v);
  TBrushStyle Style() const { return fStyle; }
  void SetStyle(TBrushStyle v);
  void Assign(const TBrush& Source);

 private:
  TColor fColor = clWhite;
  TBrushStyle fStyle = bsSolid;
};

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle, 8>;
enum TFontPitch { fpDefault, fpVariable, fpFixed };
enum TFontQuality { fqDefault, fqDraft, fqProof, fqNonAntialiased, fqAntialiased, fqClearType, fqClearTypeNatural };
using TFontCharset = uint8_t;
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset SYMBOL_CHARSET = 2;
constexpr TFontCharset OEM_CHARSET = 255;

class TFont : public TGraphicsObject {
 public:
  TFont();
  // Screen resolution that converts between Size (points) and Height (pixels).
  Integer PixelsPerInch() const { return fPixelsPerInch; }
  void SetPixelsPerInch(Integer v);
  const String& Name() const { return fName; }
  void SetName(const String& v);
  // Negative: the character height in pixels; positive: the cell height (with internal leading).
  Integer Height() const { return fHeight; }
  void SetHeight(Integer v);
  // Points: -Height * 72 / PixelsPerInch, rounded.
  Integer Size() const;
  void SetSize(Integer v);
  TFontStyles Style() const { return fStyle; }
  void SetStyle(TFontStyles v);
  TColor Color() const { return fColor; }
  void SetColor(TColor v);
  TFontCharset Charset() const { return fCharset; }
  void SetCharset(TFontCharset v);
  TFontPitch Pitch() const { return fPitch; }
  void SetPitch(TFontPitch v);
  TFontQuality Quality() const { return fQuality; }
  void SetQuality(TFontQuality v);
  // Escapement of the text line in tenths of a degree, counter-clockwise.
  Integer Orientation() const { return fOrientation; }
  void SetOrientation(Integer v);
  void Assign(const TFont& Source);

 private:
  String fName;
  Integer fHeight = -11;
  Integer fPixelsPerInch = 96;
  TFontStyles fStyle;
  TColor fColor = clWindowText;
  TFontCharset fCharset = DEFAULT_CHARSET;
  TFontPitch fPitch = fpDefault;
  TFontQuality fQuality = fqDefault;
  Integer fOrientation = 0;
};

// ---------------------------------------------------------------------------------------------------
// Canvas

// Ternary raster operations for CopyRect and Draw.
using TCopyMode = uint32_t;
constexpr TCopyMode cmBlackness = 0x00000042;
constexpr TCopyMode cmDstInvert = 0x00550009;
constexpr TCopyMode cmMergeCopy = 0x00C000CA;
constexpr TCopyMode cmMergePaint = 0x00BB0226;
constexpr TCopyMode cmNotSrcCopy = 0x00330008;
constexpr TCopyMode cmNotSrcErase = 0x001100A6;
constexpr TCopyMode cmPatCopy = 0x00F00021;
constexpr TCopyMode cmPatInvert = 0x005A0049;
constexpr TCopyMode cmPatPaint = 0x00FB0A09;
constexpr TCopyMode cmSrcAnd = 0x008800C6;
constexpr TCopyMode cmSrcCopy = 0x00CC0020;
constexpr TCopyMode cmSrcErase = 0x00440328;
constexpr TCopyMode cmSrcInvert = 0x00660046;
constexpr TCopyMode cmSrcPaint = 0x00EE0086;
constexpr TCopyMode cmWhiteness = 0x00FF0062;

enum TCanvasState { csHandleValid, csFontValid, csPenValid, csBrushValid };

// Text formatting flags of TextRect.
enum TTextFormats {
  tfBottom,
  tfCalcRect,
  tfCenter,
  tfEndEllipsis,
  tfExpandTabs,
  tfNoClip,
  tfRight,
  tfSingleLine,
  tfVerticalCenter,
  tfWordBreak,
  tfNoPrefix
};
using TTextFormat = TSet<TTextFormats, 16>;

// Draws with GDI conventions: the right and bottom edges of rectangles and ellipses are excluded; the
// pen is centred on the outline (inside it with psInsideFrame); lines leave out their last point; the
// pen mode combines pen and brush with the destination; a solid brush fills the background of text and
// the gaps of styled lines.
class TCanvas : public TObject {
 public:
  // A canvas with no target draws nothing.
  TCanvas();
  explicit TCanvas(std::unique_ptr<TCanvasTarget> Target);
  ~TCanvas() override;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  void SetTarget(std::unique_ptr<TCanvasTarget> Target);
  TCanvasTarget* Target() const { return fTarget.get(); }
  bool HasTarget() const { return fTarget != nullptr; }

  TPen& Pen() { return fPen; }
  TBrush& Brush() { return fBrush; }
  TFont& Font() { return fFont; }
  void SetPen(const TPen& v) { fPen.Assign(v); }
  void SetBrush(const TBrush& v) { fBrush.Assign(v); }
  void SetFont(const TFont& v) { fFont.Assign(v); }
  TCopyMode CopyMode() const { return fCopyMode; }
  void SetCopyMode(TCopyMode v) { fCopyMode = v; }
  TPoint PenPos() const { return fPenPos; }
  void SetPenPos(const TPoint& p) { fPenPos = p; }

  // The area drawing reaches: the target's bounds limited by IntersectClipRect.
  TRect ClipRect() const;
  void IntersectClipRect(const TRect& R);
  void ResetClip();
  // Moves the origin of logical coordinates (device = logical + origin).
  TPoint Origin() const { return fOrigin; }
  void SetOrigin(const TPoint& p) { fOrigin = p; }

  // Outside the target Pixels answers -1 (CLR_INVALID) and writes nothing.
  TColor Pixels(Integer X, Integer Y);
  void SetPixels(Integer X, Integer Y, TColor Value);

  void MoveTo(Integer X, Integer Y);
  void LineTo(Integer X, Integer Y);
  void Rectangle(Integer X1, Integer Y1, Integer X2, Integer Y2);
  void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
  void FillRect(const TRect& R);
  void FrameRect(const TRect& R);
  void Ellipse(Integer X1, Integer Y1, Integer X2, Integer Y2);
  void Ellipse(const TRect& R) { Ellipse(R.Left, R.Top, R.Right, R.Bottom); }
  void RoundRect(Integer X1, Integer Y1, Integer X2, Integer Y2, Integer X3, Integer Y3);
  void Polygon(const TPoint* Points, int Count);
  void Polyline(const TPoint* Points, int Count);
  template <typename C>
  void Polygon(const C& pts) { Polygon(pts.data(), static_cast<int>(pts.size())); }
  template <typename C>
  void Polyline(const C& pts) { Polyline(pts.data(), static_cast<int>(pts.size())); }
  // Fills the area of the colour at (X, Y) (fsSurface) or bounded by Color (fsBorder) with the brush.
  enum TFillStyle { fsSurface, fsBorder };
  void FloodFill(Integer X, Integer Y, TColor Color, TFillStyle FillStyle);

  // Text: (X, Y) is the top-left corner of the text cell. TextOut moves PenPos to the end of the text.
  void TextOut(Integer X, Integer Y, const String& Text);
  void TextRect(const TRect& R, Integer X, Integer Y, const String& Text);
  // Formatted text in a rectangle; with tfCalcRect only R is updated to the text's extent.
  void TextRect(TRect& R, const String& Text, TTextFormat Format);
  TSize TextExtent(const String& Text);
  Integer TextWidth(const String& Text) { return TextExtent(Text).cx; }
  Integer TextHeight(const String& Text) { return TextExtent(Text).cy; }

  // Stretches Source's rectangle of Canvas onto Dest by CopyMode (nearest pixel).
  void CopyRect(const TRect& Dest, TCanvas& Canvas, const TRect& Source);
  void Draw(Integer X, Integer Y, TBitmap& Graphic);
  void StretchDraw(const TRect& R, TBitmap& Graphic);
  // Stretches the Source rectangle of Graphic onto R.
  void StretchDraw(const TRect& R, TBitmap& Graphic, const TRect& Source);

  // Serialises drawing from several threads on one canvas.
  void Lock();
  bool TryLock();
  void Unlock();
  Integer LockCount() const { return fLockCount; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void Changing();
  void Changed();

 private:
  friend class TCanvasPainter;
  friend class TSmoothCanvas;
  std::unique_ptr<TCanvasTarget> fTarget;
  TPen fPen;
  TBrush fBrush;
  TFont fFont;
  TCopyMode fCopyMode = cmSrcCopy;
  TPoint fPenPos;
  TPoint fOrigin;
  bool fHasClip = false;
  TRect fClip;
  std::recursive_mutex fLock;
  Integer fLockCount = 0;
};

// ---------------------------------------------------------------------------------------------------
// Platform bitmap

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TBitmapHandleType { bmDIB, bmDDB };

class TBitmap : public TObject {
 public:
  TBitmap();
  TBitmap(Integer AWidth, Integer AHeight, TPixelFormat AFormat = pf24bit);
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  Integer Width() const { return fWidth; }
  Integer Height() const { return fHeight; }
  // Sizes are kept as far as they overlap, anchored at the top-left; new pixels are white. Raises
  // EOutOfMemory when the pixels cannot be held and Exception for a negative size; nothing changes then.
  void SetWidth(Integer v) { SetSize(v, fHeight); }
  void SetHeight(Integer v) { SetSize(fWidth, v); }
  void SetSize(Integer AWidth, Integer AHeight);
  bool Empty() const { return fWidth == 0 || fHeight == 0; }

  // pfDevice stands for the screen's format (32 bits) and is reported as pf32bit. Changing the format
  // converts the pixels; palette formats take their default colour table (a larger one keeps the
  // previous entries in front) and map every pixel to its nearest entry.
  TPixelFormat PixelFormat() const { return fPixelFormat; }
  void SetPixelFormat(TPixelFormat v);
  // Bits per pixel of the current format.
  int BitsPerPixel() const;
  bool Monochrome() const { return fPixelFormat == pf1bit; }

  // Bytes per row, padded to 32 bits.
  int64_t RowLength() const { return fRowLen; }
  // Address of row Row (0 = top). Raises for a row outside the bitmap.
  uint8_t* ScanLine(Integer Row);
  const uint8_t* ScanLine(Integer Row) const;
  // Start of the bottom-up pixel block (the bottom row), or null when empty.
  uint8_t* Bits() { return fBits; }

  // The colour table: 256 entries kept for every format; palette formats use 2, 16 or 256 of them.
  int ColorTableSize() const;
  int GetColorTable(int Start, int Count, TRGBQuad* Out) const;
  int SetColorTable(int Start, int Count, const TRGBQuad* In);
  int GetPaletteEntries(int Start, int Count, TPaletteEntry* Out) const;
  int SetPaletteEntries(int Start, int Count, const TPaletteEntry* In);
  TRGBQuad ColorTable(int Index) const;
  void SetColorTableEntry(int Index, const TRGBQuad& Value);
  // Index of the colour-table entry nearest to an RGB colour (among the format's entries).
  uint8_t NearestIndex(uint8_t R, uint8_t G, uint8_t B) const;

  // A pixel as TColor (0x00BBGGRR); outside the bitmap -1.
  TColor GetPixelColor(Integer X, Integer Y) const;
  void SetPixelColor(Integer X, Integer Y, TColor C);

  TBitmapHandleType HandleType() const { return fHandleType; }
  void SetHandleType(TBitmapHandleType v) { fHandleType = v; }
  bool Modified() const { return fModified; }
  void SetModified(bool v);

  TCanvas& Canvas();
  bool HasCanvas() const { return fCanvas != nullptr; }
  // Copies size, format, colour table and pixels.
  void Assign(const TBitmap& Source);
  void FreeImage() {}
  void Dormant() {}
  void Clear() { SetSize(0, 0); }

  // Windows BMP file form. Saving writes BITMAPFILEHEADER + BITMAPINFOHEADER (+ colour table or
  // bit-field masks) + rows bottom-up. Loading raises EReadError/Exception on a bad or truncated file
  // and leaves the bitmap unchanged.
  void SaveToStream(TStream& Stream) const;
  void LoadFromStream(TStream& Stream);
  void SaveToFile(const std::string& FileName) const;
  void LoadFromFile(const std::string& FileName);

  TNotifyEvent OnChange;
  // Called by the canvas after drawing.
  void Changed();

 private:
  void Reallocate(Integer W, Integer H, TPixelFormat F, bool KeepPixels);
  static int BitsOf(TPixelFormat f);
  static void DefaultColorTable(TPixelFormat f, std::array<TRGBQuad, 256>& t);

  Integer fWidth = 0;
  Integer fHeight = 0;
  TPixelFormat fPixelFormat = pf32bit;  // the device format
  int64_t fRowLen = 0;
  uint8_t* fBits = nullptr;
  std::array<TRGBQuad, 256> fColorTable{};
  TBitmapHandleType fHandleType = bmDIB;
  bool fModified = false;
  std::unique_ptr<TCanvas> fCanvas;
};

// Stretch-blits a device-independent bitmap onto the canvas by its copy mode (nearest pixel, colour
// entries taken as RGB values). Info points to the header followed by the colour table (or the three
// bit-field masks); Bits to the rows, padded to 32 bits, bottom-up unless biHeight is negative. As the
// platform's call does, the source rectangle of a bottom-up bitmap is measured from its lower-left
// corner. Supports 1, 4, 8, 16, 24 and 32 bits without compression. Answers the number of lines drawn,
// 0 when the header is not usable or BitsSize is too small for it.
int StretchDIBits(TCanvas& Canvas, Integer XDest, Integer YDest, Integer DestWidth, Integer DestHeight, Integer XSrc,
                  Integer YSrc, Integer SrcWidth, Integer SrcHeight, const void* Bits, int64_t BitsSize,
                  const void* Info, int64_t InfoSize);
// Reads a DIB (header, colour table and rows as above) into a bitmap; false when it is not usable.
bool DIBToBitmap(const void* Info, int64_t InfoSize, const void* Bits, int64_t BitsSize, TBitmap& Out);

// Decodes one pixel of a row in any bitmap format into an RGB colour.
TColor DecodePixel(const TBitmap& B, const uint8_t* Row, Integer X);

// Test support: the points this thread's thin lines have walked since the last call, which sets it back to 0.
int64_t TakeCanvasThinPointsWalked();
