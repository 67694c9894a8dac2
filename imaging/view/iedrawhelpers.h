#pragma once
// Drawing routines shared by the editing view and the controls: a two-colour 3D frame, hint boxes,
// drop shadows along the displayed image, a soft halo around a rectangle, darkening outside a mark,
// a two-colour gradient, and a small DIB display service.
#include <cstdint>
#include <memory>

#include "imaging/util/iedefs.h"
#include "platform/core/Colors.h"
#include "platform/core/Types.h"

class TCanvas;
class TBitmap;
class TBrush;
class TFont;
class TIECanvas;
class TIEBitmap;

// Left and top edges in Color1, bottom and right edges in Color2; lines leave out their end point.
void IEDraw3DRect(TCanvas* Canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor Color1, TColor Color2);
// The same on the anti-aliased canvas, keeping its pen width.
void IEDraw3DRect2(TIECanvas* Canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor Color1,
                   TColor Color2);

// A hint box with Text at (x, y), kept within (MaxX, MaxY); x and y answer where it went. The canvas
// area it covers is copied into SaveBitmap first (made when empty) so the caller can restore it.
void IEDrawHint(TCanvas* Canvas, int32_t& x, int32_t& y, const String& Text, const TFont* Font, const TBrush* Brush,
                std::unique_ptr<TBitmap>& SaveBitmap, int32_t MaxX, int32_t MaxY, TColor Color1, TColor Color2);
// The interaction hint box: light yellow, half transparent, as wide as the wider of Text and WidthText.
void IEDrawHint2(TCanvas* Canvas, int32_t& x, int32_t& y, const String& Text, const String& WidthText);

// Shadow strips along the right and the bottom side of (x1, y1)-(x2, y2). Smooth shadows darken the
// image buffer's 24-bit pixels directly where Bitmap is given and holds them, else the canvas's.
// Color is not used.
void IERightShadow(TCanvas* Canvas, TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   TIEShadowType ShadowType, TColor Color);
void IEBottomShadow(TCanvas* Canvas, TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    TIEShadowType ShadowType, TColor Color);

// A soft dark halo, five pixels wide, around (x1, y1)-(x2, y2) of a 24-bit image buffer; the rectangle
// [x1, x2) x [y1, y2) itself is untouched. Color is not used.
void IERectShadow(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor Color);

// Darkens (x, y)-(x + Width, y + Height) outside (Left, Top)-(Right, Bottom); nothing for an empty mark.
void IEDrawGrayedOut(TCanvas* Canvas, int32_t x, int32_t y, int32_t Width, int32_t Height, int32_t Left,
                     int32_t Top, int32_t Right, int32_t Bottom);

// The gradient fill is the library's own, so it is always available.
bool LoadGradLibrary();
// Fills R from Color1 at its left (top when Vertical) to Color2 at its right (bottom) edge.
bool IEDrawGradient(const TRect& R, TCanvas* Canvas, TColor Color1, TColor Color2, bool Vertical);

// DIB display: a handle is opened and closed by the caller.
struct TIEDrawDibContext;
using HDRAWDIB = TIEDrawDibContext*;
HDRAWDIB IEDrawDibOpen();
void IEDrawDibClose(HDRAWDIB Handle);
// Palettes are not used by this display service: nothing is realised.
uint32_t IEDrawDibRealize(HDRAWDIB Handle, TCanvas* Canvas, bool Background);
// Draws the DIB (a BITMAPINFOHEADER with its colour table, and the pixel rows) stretched from the
// source rectangle (top-left origin) to the destination rectangle. A width or height of -1 takes the
// source's (destination) or the whole picture's (source). False for a DIB it cannot read.
bool IEDrawDibDraw(HDRAWDIB Handle, TCanvas* Canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                   const void* Header, const void* Bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                   uint32_t Flags);
