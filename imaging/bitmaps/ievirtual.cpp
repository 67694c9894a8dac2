/*
 * Presents a turned or cut-out picture without storing a second one. The rotated view works
 * backwards: its constructor fixes the size and tabulates source coordinates for columns and rows,
 * and RenderVirtualPixel combines one entry of each to find the source pixel. The clipped view
 * renders nothing and shifts row and column requests into the source instead. Both hold a plain
 * pointer to the source, which has to outlive the view unless the view was told to delete it.
 */
#include "imaging/bitmaps/ievirtual.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/util/iepixfmt.h"

// ---------------------------------------------------------------------------------------------------------------
// Rotated view

TIEVirtualRotatedBitmap::TIEVirtualRotatedBitmap(TIEBitmap* Source, double Rotation, TColor Background,
                                                 bool FreeSourceOnDestroy)
    : fSource(Source),
      fSourceWidth(Source ? Source->GetWidth() : 0),
      fSourceHeight(Source ? Source->GetHeight() : 0),
      fSourcePixelFormat(Source ? Source->GetPixelFormat() : ienull),
      fFreeSourceOnDestroy(FreeSourceOnDestroy),
      fRotation(Rotation),
      fRotationRad(Rotation * M_PI / 180.0) {
  OnRenderVirtualPixel = [this](TObject* Sender, int32_t x, int32_t y, void*& out) {
    RenderVirtualPixel(Sender, x, y, out);
  };
  // The view is the box enclosing the turned source; absolute values keep both sides positive in
  // every quadrant. A 200 x 100 source at 90 degrees gives 100 x 200.
  const double s = std::sin(fRotationRad), c = std::cos(fRotationRad);
  const int32_t w = Round(std::fabs(c * fSourceWidth) + std::fabs(s * fSourceHeight));
  const int32_t h = Round(std::fabs(s * fSourceWidth) + std::fabs(c * fSourceHeight));
  fIsAlpha = Source && Source->fIsAlpha;
  fWidth = std::max(0, w);
  fHeight = std::max(0, h);
  fPixelFormat = fIsAlpha ? ie8g : ie24RGB;
  fBitCount = IEPixelFormat2BitCount(fPixelFormat);
  fChannelCount = IEPixelFormat2ChannelCount(fPixelFormat);
  fRowLen = IEBitmapRowLen(fWidth, fBitCount, 8);
  fBackgroundRGB = TColor2TRGB(Background);
  fBackgroundGray = static_cast<uint8_t>(Background & 0xFF);
  if (Source) {
    fContrast = Source->fContrast;
    for (int i = 0; i < 4; ++i) fChannelOffset[i] = Source->fChannelOffset[i];
    fBlackValue = Source->fBlackValue;
    fWhiteValue = Source->fWhiteValue;
  }
  const double cxSrc = (fSourceWidth - 1) / 2.0, cySrc = (fSourceHeight - 1) / 2.0;
  const double cxDest = (fWidth - 1) / 2.0, cyDest = (fHeight - 1) / 2.0;
  fArx1.resize(fWidth);
  fArx2.resize(fWidth);
  // The tables hold the inverse rotation split by axis, so a pixel needs no trigonometry. A 3 x 2
  // source at 90 degrees becomes 2 x 3: its pixel (0, 0) reads x = 1 + 1 = 2 and y = 0.5 - 0.5 =
  // 0, the source's top right corner, so positive angles turn counterclockwise.
  for (int32_t i = 0; i < fWidth; ++i) {
    fArx1[i] = cxSrc + c * (i - cxDest);
    fArx2[i] = cySrc + s * (i - cxDest);
  }
  fAry1.resize(fHeight);
  fAry2.resize(fHeight);
  for (int32_t j = 0; j < fHeight; ++j) {
    fAry1[j] = s * (j - cyDest);
    fAry2[j] = c * (j - cyDest);
  }
}

TIEVirtualRotatedBitmap::~TIEVirtualRotatedBitmap() {
  if (fFreeSourceOnDestroy) delete fSource;
  fSource = nullptr;
}

void TIEVirtualRotatedBitmap::RenderVirtualPixel(TObject*, int32_t SrcX, int32_t SrcY, void*& outval) {
  uint8_t* out = static_cast<uint8_t*>(outval);
  if (!out) return;
  const bool gray = fPixelFormat == ie8g;
  int32_t sx = -1, sy = -1;
  if (SrcX >= 0 && SrcX < static_cast<int32_t>(fArx1.size()) && SrcY >= 0 &&
      SrcY < static_cast<int32_t>(fAry1.size())) {
    sx = Round(fArx1[SrcX] - fAry1[SrcY]);
    sy = Round(fArx2[SrcX] + fAry2[SrcY]);
  }
  // Corners of the enclosing box, and requests beyond the tables (still at -1), show the
  // background. The limits are the source size taken at construction, so the source must keep that
  // size while the view is in use.
  if (!fSource || sx < 0 || sy < 0 || sx >= fSourceWidth || sy >= fSourceHeight) {
    if (gray) {
      *out = fBackgroundGray;
    } else {
      out[0] = fBackgroundRGB.b;
      out[1] = fBackgroundRGB.g;
      out[2] = fBackgroundRGB.r;
    }
    return;
  }
  const TIEPixelFormat spf = fSource->GetPixelFormat();
  // Matching formats copy the stored bytes; the rest go through GetPixels, and a gray result takes
  // the red component.
  if (spf == ie24RGB && !gray) {
    std::memcpy(out, static_cast<const uint8_t*>(fSource->GetScanLine(sy)) + static_cast<int64_t>(sx) * 3, 3);
  } else if (spf == ie8g && gray) {
    *out = static_cast<const uint8_t*>(fSource->GetScanLine(sy))[sx];
  } else {
    const TRGB c = fSource->GetPixels(sx, sy);
    if (gray) {
      *out = c.r;
    } else {
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Clipped view

TIEVirtualClippedBitmap::TIEVirtualClippedBitmap(TIEBitmap* Source, const TRect& Rect, bool FreeSourceOnDestroy)
    : fSource(Source), fFreeSourceOnDestroy(FreeSourceOnDestroy) {
  OnRenderVirtualPixel = [this](TObject* Sender, int32_t x, int32_t y, void*& out) {
    RenderVirtualPixel(Sender, x, y, out);
  };
  // The rectangle is limited to the source, so every row and span lies within it.
  const int32_t sw = Source ? Source->GetWidth() : 0, sh = Source ? Source->GetHeight() : 0;
  // Both corners are inclusive, hence the - 1 here and the + 1 below: columns -10 to 120 of a
  // source 100 wide become 0 to 99, a width of 100.
  fRect = TRect(std::max(0, Rect.Left), std::max(0, Rect.Top), std::min(sw - 1, Rect.Right),
                std::min(sh - 1, Rect.Bottom));
  // A rectangle that misses the source would give a negative size; this one gives exactly 0 x 0.
  if (fRect.Right < fRect.Left || fRect.Bottom < fRect.Top) fRect = TRect(0, 0, -1, -1);
  fWidth = fRect.Right - fRect.Left + 1;
  fHeight = fRect.Bottom - fRect.Top + 1;
  if (Source) {
    fPixelFormat = Source->GetPixelFormat();
    fIsAlpha = Source->fIsAlpha;
    fBitCount = Source->GetBitCount();
    // The length covers the view's own width, while its rows lie as far apart as the source's. Go
    // from row to row through GetScanLine, not by adding this length.
    fRowLen = IEBitmapRowLen(fWidth, fBitCount, Source->fBitAlignment);
    fChannelCount = Source->GetChannelCount();
    fContrast = Source->fContrast;
    for (int i = 0; i < 4; ++i) fChannelOffset[i] = Source->fChannelOffset[i];
    fBlackValue = Source->fBlackValue;
    fWhiteValue = Source->fWhiteValue;
  }
}

TIEVirtualClippedBitmap::~TIEVirtualClippedBitmap() {
  // The alpha view may read the source's alpha channel, so it goes before the source does.
  fAlphaView.reset();
  if (fFreeSourceOnDestroy) delete fSource;
  fSource = nullptr;
}

void TIEVirtualClippedBitmap::RenderVirtualPixel(TObject*, int32_t, int32_t, void*&) {}

namespace {
[[noreturn]] void RowOutside(int32_t Row) { throw EIEException("Row " + IntToStr(Row) + " is outside the image"); }
}  // namespace

void* TIEVirtualClippedBitmap::GetScanLine(int32_t Row) {
  // The unsigned comparison catches negative rows too, since -1 becomes a huge number, and an
  // empty view refuses every row.
  if (!fSource || static_cast<uint32_t>(Row) >= static_cast<uint32_t>(fHeight)) RowOutside(Row);
  return static_cast<uint8_t*>(fSource->GetScanLine(Row + fRect.Top)) +
         static_cast<int64_t>(fBitCount / 8) * fRect.Left;
}

void* TIEVirtualClippedBitmap::GetSegment(int32_t Row, int32_t Col, int32_t Width) {
  if (!fSource || static_cast<uint32_t>(Row) >= static_cast<uint32_t>(fHeight)) RowOutside(Row);
  // The segment is cut at the view's right edge, not the source's: in a view 100 wide, column 90
  // with width 50 yields 10 columns.
  Col = std::clamp(Col, 0, std::max(0, fWidth - 1));
  Width = std::clamp(Width, 0, fWidth - Col);
  return fSource->GetSegment(Row + fRect.Top, Col + fRect.Left, Width);
}

void* TIEVirtualClippedBitmap::GetRow(int32_t Row) {
  if (!fSource || static_cast<uint32_t>(Row) >= static_cast<uint32_t>(fHeight)) RowOutside(Row);
  return static_cast<uint8_t*>(fSource->GetRow(Row + fRect.Top)) + static_cast<int64_t>(fBitCount / 8) * fRect.Left;
}

// Takes the same view row that was given to GetRow and shifts it the same way; a row outside is
// ignored here, not raised.
void TIEVirtualClippedBitmap::FreeRow(int32_t Row) {
  if (fSource && static_cast<uint32_t>(Row) < static_cast<uint32_t>(fHeight)) fSource->FreeRow(Row + fRect.Top);
}

TRGB* TIEVirtualClippedBitmap::GetPaletteBuffer() { return fSource ? fSource->GetPaletteBuffer() : nullptr; }
TRGB TIEVirtualClippedBitmap::GetPalette(int32_t index) { return fSource ? fSource->GetPalette(index) : TRGB{0, 0, 0}; }
int32_t TIEVirtualClippedBitmap::GetPaletteLen() { return fSource ? fSource->GetPaletteLen() : 0; }
int32_t TIEVirtualClippedBitmap::GetPaletteUsed() { return fSource ? fSource->GetPaletteUsed() : 0; }

TIEBitmap* TIEVirtualClippedBitmap::GetAlphaChannel() {
  if (fIsAlpha || !fSource) return nullptr;
  if (!fAlphaView) {
    if (TIEBitmap* sa = fSource->GetAlphaChannelOpt()) {
      fAlphaView = std::make_unique<TIEVirtualClippedBitmap>(sa, fRect, false);
    } else {
      // The source has no alpha channel and gets none: the view answers an opaque one of its own.
      fAlphaView = TIEBitmap::CreateAsAlphaChannel(fWidth, fHeight, ieMemory);
    }
  }
  return fAlphaView.get();
}

TIEBitmap* TIEVirtualClippedBitmap::GetAlphaChannelOpt() {
  if (!fAlphaView && !fIsAlpha && fSource && fSource->GetAlphaChannelOpt()) return GetAlphaChannel();
  return fAlphaView.get();
}
