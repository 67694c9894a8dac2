// The view's background styles: solid and hatched fills, the chessboard, framed and shadowed image areas,
// the gradient, the blurred live background, and the wallpaper over any of them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "imaging/view/ieviewutil.h"
#include "imaging/extras/iecanvas.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iesettings.h"
#include "imaging/view/iedrawhelpers.h"
#include "platform/core/Strings.h"

namespace {
using ieview::BufferCanvas;

// Resolves the colour with ColorToRGB first, so a system colour turns into real channel values,
// then fills the pixel's fields blue first, as the bitmap rows hold them.
TRGB ColorToTRGB(TColor C) {
  const TColor c = ColorToRGB(C);
  return TRGB{static_cast<uint8_t>(GetBValue(c)), static_cast<uint8_t>(GetGValue(c)), static_cast<uint8_t>(GetRValue(c))};
}

// Cells of Size in Color1 and Color2 over the area, written straight into 24-bit rows; rows outside the
// bitmap are clamped to its first or last row.
void ChessboardDirect(TIEBitmap* B, int32_t x, int32_t y, int32_t w, int32_t h, int32_t Size, TColor Color1,
                      TColor Color2) {
  const TRGB c1 = ColorToTRGB(Color1), c2 = ColorToTRGB(Color2);
  const int32_t bw = B->Width(), bh = B->Height();
  if (bw <= 0 || bh <= 0) return;
  // Columns are cut to the bitmap here, once, so the inner loop can write without a test. The sum
  // is taken in 64 bits because x + w may pass the 32-bit range. With x = -3, w = 10 and a bitmap
  // 5 wide, columns 0 to 4 are written.
  const int32_t x1 = std::max(x, 0), x2 = std::min<int64_t>(int64_t(x) + w, bw);
  for (int32_t j = 0; j < h; ++j) {
    const int32_t row = std::clamp(y + j, 0, bh - 1);
    TRGB* p = static_cast<TRGB*>(B->GetScanLine(row));
    // The cell is counted from j, the row within the area, not from the bitmap row, so the pattern
    // stays anchored to the area's corner when the area starts above the bitmap.
    const bool oddRow = (j / Size) % 2 != 0;
    for (int32_t xx = x1; xx < x2; ++xx) {
      // Cell parity along the row, flipped on odd cell rows. With Size 8 and x = 0, column 9 of
      // row 0 lies in cell 1 and gets c2; at row 8 the same column gets c1.
      const bool odd = (((xx - x) / Size) % 2 != 0) != oddRow;
      p[xx] = odd ? c2 : c1;
    }
  }
}

// Draws the cells one by one through the canvas, for brush styles or targets that the direct
// writer does not take. Size must be at least 1, or neither loop would end; IEDrawBackground
// raises it before calling.
void ChessboardBrush(TCanvas* C, int32_t x, int32_t y, int32_t w, int32_t h, int32_t Size, TBrushStyle Style,
                     TColor Color1, TColor Color2) {
  C->Brush().SetStyle(Style);
  for (int32_t j = 0; j * Size < h; ++j)
    for (int32_t i = 0; i * Size < w; ++i) {
      C->Brush().SetColor((i + j) % 2 == 0 ? Color2 : Color1);
      C->Brush().SetStyle(Style);
      // The last column and row are cut at the area's edge. With w = 20 and Size = 8 the cells
      // span 0 to 8, 8 to 16 and 16 to 20.
      C->FillRect(TRect(x + i * Size, y + j * Size, std::min(x + (i + 1) * Size, x + w),
                        std::min(y + (j + 1) * Size, y + h)));
    }
}

// Fills through the canvas when there is one and falls back to the bitmap otherwise, where Style
// has no effect. The canvas rectangle excludes its right and bottom edge while the bitmap call
// names the last pixel: for x = 10 and w = 5 they get 15 and 14, and both fill columns 10 to 14.
void FillArea(TCanvas* C, TIEBitmap* B, TColor Color, TBrushStyle Style, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (C) {
    C->Brush().SetColor(Color);
    C->Brush().SetStyle(Style);
    C->FillRect(TRect(x, y, x + w, y + h));
  } else if (B) {
    B->FillRect(x, y, x + w - 1, y + h - 1, static_cast<double>(ColorToRGB(Color)));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Background styles

void IEDrawBackground(bool Designing, TCanvas* Canvas, TIEBitmap* Bitmap, TIEBackgroundStyle Style, TColor Color,
                      int32_t x, int32_t y, int32_t Width, int32_t Height, int32_t x1, int32_t y1, int32_t x2,
                      int32_t y2, int32_t ChessboardSize, TBrushStyle ChessboardBrushStyle, bool Color2Customized,
                      TColor Color2, TIEBitmap* Wallpaper, TIEWallpaperStyle WallpaperStyle,
                      TIEBitmap* LiveBackground) {
  // From here on at least one target exists, so a branch that finds Bitmap null may use Canvas
  // untested, as the blurred style does.
  if (Width <= 0 || Height <= 0 || (!Canvas && !Bitmap)) return;
  // The size is a divisor in one chessboard routine and the loop step in the other; zero would
  // divide by zero or loop forever.
  if (ChessboardSize < 1) ChessboardSize = 1;
  // The complement sets the top byte: it names a system colour (the scroll bar's for white).
  const TColor second = Color2Customized ? Color2 : static_cast<TColor>(~static_cast<uint32_t>(Color));
  // x1, y1, x2, y2 bound the shown image, with x2 and y2 just past it. Under two pixels either way
  // there is nothing worth framing, and callers without an image pass zeros.
  const bool bigImage = x2 - x1 >= 2 && y2 - y1 >= 2;
  // Direct pixel writing is chosen whenever the bitmap is 24-bit and the brush solid, even if a
  // canvas was given too; the canvas serves the remaining cases.
  const auto chessboard = [&](int32_t cx, int32_t cy, int32_t cw, int32_t ch) {
    if (Bitmap && Bitmap->PixelFormat() == ie24RGB && ChessboardBrushStyle == bsSolid)
      ChessboardDirect(Bitmap, cx, cy, cw, ch, ChessboardSize, Color, second);
    else if (Canvas)
      ChessboardBrush(Canvas, cx, cy, cw, ch, ChessboardSize, ChessboardBrushStyle, Color, second);
  };
  switch (Style) {
    case iebsSolid: FillArea(Canvas, Bitmap, Color, bsSolid, x, y, Width, Height); break;
    case iebsHorizontal:
    case iebsVertical:
    case iebsFDiagonal:
    case iebsBDiagonal:
    case iebsCross:
    case iebsDiagCross: {
      static constexpr TBrushStyle kHatch[] = {bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross};
      // The table is indexed by the distance from iebsHorizontal, so the six hatch styles must
      // stay consecutive in the enumeration and in the table's order: iebsFDiagonal, the third,
      // takes entry 2. Without a canvas there is no brush to hatch with, and the area gets the
      // plain colour.
      FillArea(Canvas, Bitmap, Color, Canvas ? kHatch[Style - iebsHorizontal] : bsSolid, x, y, Width, Height);
      break;
    }
    case iebsChessboard: chessboard(x, y, Width, Height); break;
    case iebsDiagonals:
      FillArea(Canvas, Bitmap, Color, bsSolid, x, y, Width, Height);
      if (Canvas) {
        // The lines take the complement of the fill so that they stand out: 0x102030 gives
        // 0xEFDFCF. System colours are resolved before the complement, and the mask clears the top
        // byte it would set.
        Canvas->Pen().SetColor(static_cast<TColor>(~static_cast<uint32_t>(ColorToRGB(Color)) & 0xFFFFFF));
        Canvas->Pen().SetStyle(psSolid);
        Canvas->Pen().SetMode(pmCopy);
        Canvas->Pen().SetWidth(1);
        Canvas->MoveTo(x, y);
        Canvas->LineTo(x + Width, y + Height);
        Canvas->MoveTo(x + Width, y);
        Canvas->LineTo(x, y + Height);
      }
      break;
    case iebsCropped:
      if (Designing) {
        FillArea(Canvas, Bitmap, Color, bsSolid, x, y, Width, Height);
        break;
      }
      // Outside design mode this style ignores Color and uses the button face, which the shadow
      // and highlight edge below is drawn to match.
      FillArea(Canvas, Bitmap, clBtnFace, bsSolid, x, y, Width, Height);
      if (bigImage && Canvas) {
        // No visual styles here: the sunken edge around the image.
        const int32_t ex = IEGlobalSettings().EdgeX(), ey = IEGlobalSettings().EdgeY();
        // The rectangle is widened by the edge size on each side, so the edge surrounds the image
        // instead of covering its border pixels.
        IEDraw3DRect(Canvas, x1 - ex, y1 - ey, x2 + ex, y2 + ey, clBtnShadow, clBtnHighlight);
      }
      break;
    case iebsCropShadow:
      FillArea(Canvas, Bitmap, Color, bsSolid, x, y, Width, Height);
      if (!Designing && bigImage) {
        // Both strips begin at x2 or y2, the first column or row past the image, so the shadow
        // falls on the background only. They come after the fill, which would otherwise wipe them
        // out.
        IERightShadow(Canvas, Bitmap, x2, y1, x2 + 5, y2 + 3, iestSmooth1, Color);
        IEBottomShadow(Canvas, Bitmap, x1, y2, x2 + 4, y2 + 5, iestSmooth1, Color);
      }
      break;
    case iebsGradient:
      if (Canvas)
        IEDrawGradient(TRect(x, y, x + Width, y + Height), Canvas, Color, Color2, true);
      else
        FillArea(Canvas, Bitmap, Color, bsSolid, x, y, Width, Height);
      break;
    case iebsSoftShadow:
      if (Designing) {
        FillArea(Canvas, Bitmap, Color, bsSolid, x, y, Width, Height);
      } else if (Bitmap) {
        FillArea(Canvas, Bitmap, Color, bsSolid, x, y, Width, Height);
        if (bigImage) IERectShadow(Bitmap, x1, y1, x2, y2, Color);
      }
      break;
    case iebsPhotoLike:
      FillArea(Canvas, Bitmap, 0xB0B0B0, bsSolid, x, y, Width, Height);
      if (x2 <= x1 || y2 <= y1) break;  // no picture shown: nothing to frame
      if (Canvas) {
        // A clear brush keeps Rectangle from filling its inside. The outline lies one pixel
        // outside the image: for x1 = 10 and x2 = 20 it runs on columns 9 and 20, around picture
        // columns 10 to 19.
        Canvas->Brush().SetStyle(bsClear);
        Canvas->Pen().SetColor(clBlack);
        Canvas->Pen().SetStyle(psSolid);
        Canvas->Pen().SetMode(pmCopy);
        Canvas->Pen().SetWidth(1);
        Canvas->Rectangle(x1 - 1, y1 - 1, x2 + 1, y2 + 1);
      }
      chessboard(x1, y1, x2 - x1, y2 - y1);
      break;
    case iebsBlurredImage:
      // The cover is already client-sized, so it is copied unscaled from the origin, limited to
      // what both bitmaps hold. While there is none, the plain colour stands in.
      if (LiveBackground && LiveBackground->Width() > 0 && LiveBackground->Height() > 0) {
        if (Bitmap)
          LiveBackground->CopyRectTo(Bitmap, 0, 0, 0, 0, std::min(LiveBackground->Width(), Bitmap->Width()),
                                     std::min(LiveBackground->Height(), Bitmap->Height()));
        else
          LiveBackground->DrawToCanvas(Canvas, 0, 0);
      } else {
        FillArea(Canvas, Bitmap, Color, bsSolid, x, y, Width, Height);
      }
      break;
  }
  if (Wallpaper && Wallpaper->Width() > 0 && Wallpaper->Height() > 0) {
    // The wallpaper goes over whichever style was drawn above. A 24-bit bitmap takes it directly;
    // otherwise each piece is rendered into a temporary bitmap and drawn on the canvas.
    TIEBitmap* dest = Bitmap && Bitmap->PixelFormat() == ie24RGB ? Bitmap : nullptr;
    const int32_t ww = Wallpaper->Width(), wh = Wallpaper->Height();
    const auto put = [&](int32_t px, int32_t py, int32_t pw, int32_t ph) {
      if (dest)
        Wallpaper->RenderToTIEBitmapEx(dest, px, py, pw, ph, 0, 0, ww, wh, true, 255, rfNone);
      else if (Canvas) {
        TIEBitmap tmp(pw, ph, ie24RGB);
        Wallpaper->RenderToTIEBitmapEx(&tmp, 0, 0, pw, ph, 0, 0, ww, wh, false, 255, rfNone);
        tmp.DrawToCanvas(Canvas, px, py);
      }
    };
    switch (WallpaperStyle) {
      case iewoNormal: put(0, 0, ww, wh); break;
      case iewoStretch: put(0, 0, Width, Height); break;
      case iewoTile:
        // The steps cannot be zero, since an empty wallpaper was ruled out above. The last tiles
        // may run past the edge: a width of 250 with 100-pixel tiles starts them at 0, 100 and
        // 200.
        for (int32_t ty = 0; ty < Height; ty += wh)
          for (int32_t tx = 0; tx < Width; tx += ww) put(tx, ty, ww, wh);
        break;
    }
  }
}

// The chessboard has no colours of its own: Color1 becomes the view's background and Color2 the
// gradient's end colour, so other styles change with them. Passing clNone keeps the stored colour;
// for Color2 it also clears the customized flag, and the second cells then use the complement of
// the background.
void TDuvarEzView::SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle, TColor Color1, TColor Color2) {
  fChessboardSize = std::max(Size, 1);
  fChessboardBrushStyle = BrushStyle;
  fChessboardColor2Customized = Color2 != clNone;
  if (Color1 != clNone) fBackground = Color1;
  if (Color2 != clNone) fGradientEndColor = Color2;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

// The wallpaper as pixels for the background drawing; null when there is none.
TIEBitmap* TDuvarEzView::WallpaperPixels() {
  if (!fWallpaper || fWallpaper->Empty()) return nullptr;
  if (!fWallpaperPixels) fWallpaperPixels = std::make_unique<TIEBitmap>();
  // The pixels are copied again at each call, so a wallpaper changed in place is picked up. The
  // view keeps ownership of the result, and the next call rewrites it.
  fWallpaperPixels->CopyFromTBitmap(fWallpaper.get());
  return fWallpaperPixels.get();
}

void TDuvarEzView::DrawBackgroundToCanvas(TCanvas* ACanvas, int32_t iWidth, int32_t iHeight) {
  if (!ACanvas) return;
  // Only -1 for both sizes selects the view's own; a single -1 goes on as it is and makes
  // IEDrawBackground return at once.
  if (iWidth == -1 && iHeight == -1) {
    iWidth = Width();
    iHeight = Height();
  }
  // The image rectangle is empty, so no style draws a frame or shadow, and the live background is
  // used as it stands, without a refresh.
  IEDrawBackground(false, ACanvas, nullptr, fBackgroundStyle, fBackground, 0, 0, iWidth, iHeight, 0, 0, 0, 0,
                   fChessboardSize, fChessboardBrushStyle, fChessboardColor2Customized, fGradientEndColor,
                   WallpaperPixels(), fWallpaperStyle, fLiveBackground.get());
}

// A client-sized blurred cover of layer 0's image for iebsBlurredImage.
void TDuvarEzView::UpdateLiveBackground() {
  // Cleared before anything can return or fail, so a picture that yields no cover is not tried
  // again at every paint.
  fNeedUpdateLiveBackground = false;
  if (!fLiveBackground) fLiveBackground = std::make_unique<TIEBitmap>();
  fLiveBackground->FreeImage(true);
  TIEBitmap* l0 = fLayers.empty() ? nullptr : fLayers[0]->GetBitmap();
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (!l0 || l0->Width() < 2 || l0->Height() < 2 || cw <= 0 || ch <= 0) return;
  try {
    fLiveBackground->Allocate(cw, ch, ie24RGB);
    // The order matters: the background colour first, the picture over it, and the blur last so
    // that it works on the finished mix.
    fLiveBackground->Fill(static_cast<double>(ColorToRGB(fBackground)));
    const TRect r = GetImageRectWithinArea(l0->Width(), l0->Height(), cw, ch, 0, 0, true, true, true, true, 0,
                                           _fmFillRect_WithOverlap);
    l0->RenderToTIEBitmapEx(fLiveBackground.get(), r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, 0, 0,
                            l0->Width(), l0->Height(), true, 255, rfNone, ielNormal, 0.75);
    _IEGBlur(fLiveBackground.get(), 8);
  } catch (...) {
    // A failure here costs only the effect: the cover is dropped and the paint goes on with the
    // solid fill.
    fLiveBackground->FreeImage(true);
  }
}

// The background under the first layer (or alone) into a buffer, within UpdRect when given.
void TDuvarEzView::DrawBackgroundInto(TIEBitmap* ABitmap, const TRect* UpdRect) {
  TCanvas* canvas = BufferCanvas(ABitmap);
  // UpdRect names its last column and row, while a clip rectangle ends just past them, hence the +
  // 1. The clip bounds only what is drawn through the canvas.
  if (canvas && UpdRect) canvas->IntersectClipRect(TRect(UpdRect->Left, UpdRect->Top, UpdRect->Right + 1, UpdRect->Bottom + 1));
  bool handled = false;
  // The handler may draw everything itself and set handled, which skips the built-in styles and
  // the wallpaper.
  if (OnDrawBackground) OnDrawBackground(this, canvas, TRect(0, 0, ABitmap->Width(), ABitmap->Height()), handled);
  if (!handled) {
    if (fBackgroundStyle == iebsBlurredImage && (fNeedUpdateLiveBackground || !fLiveBackground)) UpdateLiveBackground();
    // A picture too small to be drawn (an emptied view's 1 x 1) has no rectangle for the style to frame.
    TIELayer* l0 = fLayers.empty() ? nullptr : fLayers[0].get();
    const bool undrawn = l0 && l0->Kind() == ielkImage && l0->GetBitmap()->Width() < fMinBitmapSize &&
                         l0->GetBitmap()->Height() < fMinBitmapSize;
    IEDrawBackground(false, canvas, ABitmap, fBackgroundStyle, fBackground, 0, 0, ABitmap->Width(), ABitmap->Height(),
                     fOffX, fOffY, fOffX + (undrawn ? 0 : frx), fOffY + (undrawn ? 0 : fry), fChessboardSize, fChessboardBrushStyle,
                     fChessboardColor2Customized, fGradientEndColor, WallpaperPixels(), fWallpaperStyle,
                     fLiveBackground.get());
  }
  // The clip is lifted again, or later drawing on the same buffer canvas would stay cut to
  // UpdRect.
  if (canvas) canvas->ResetClip();
}

