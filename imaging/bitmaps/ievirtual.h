#pragma once
// Virtual buffers: views that own no pixels and produce their rows from another buffer.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"

// A buffer turned by any angle, produced pixel by pixel (nearest neighbour) from its source.
class TIEVirtualRotatedBitmap : public TIEBitmap {
 public:
  TIEVirtualRotatedBitmap(TIEBitmap* Source, double Rotation, TColor Background, bool FreeSourceOnDestroy);
  ~TIEVirtualRotatedBitmap() override;

  void RenderVirtualPixel(TObject* Sender, int32_t SrcX, int32_t SrcY, void*& outval);

  TIEBitmap* Source() const { return fSource; }
  double Rotation() const { return fRotation; }

 private:
  TIEBitmap* fSource;
  int32_t fSourceWidth, fSourceHeight;
  TIEPixelFormat fSourcePixelFormat;
  bool fFreeSourceOnDestroy;
  double fRotation;
  double fRotationRad;
  TRGB fBackgroundRGB;
  uint8_t fBackgroundGray;
  // Column and row terms of the source coordinates. They are kept unrounded and the sum is rounded
  // per pixel, so a turn by 0 degrees maps every row and column onto itself.
  std::vector<double> fArx1, fArx2;
  std::vector<double> fAry1, fAry2;
};

// A rectangle of a buffer, addressed in place by offsetting row addresses into the source.
class TIEVirtualClippedBitmap : public TIEBitmap {
 public:
  // Rect is in source coordinates with both corners inclusive; it is limited to the source.
  TIEVirtualClippedBitmap(TIEBitmap* Source, const TRect& Rect, bool FreeSourceOnDestroy);
  ~TIEVirtualClippedBitmap() override;

  void RenderVirtualPixel(TObject* Sender, int32_t SrcX, int32_t SrcY, void*& outval);

  void* GetScanLine(int32_t Row) override;
  void* GetSegment(int32_t Row, int32_t Col, int32_t Width) override;
  void* GetRow(int32_t Row) override;
  void FreeRow(int32_t Row) override;
  TRGB* GetPaletteBuffer() override;
  TRGB GetPalette(int32_t index) override;
  int32_t GetPaletteLen() override;
  int32_t GetPaletteUsed() override;
  TIEBitmap* GetAlphaChannel() override;
  TIEBitmap* GetAlphaChannelOpt() override;

  TIEBitmap* Source() const { return fSource; }
  const TRect& ClipRect() const { return fRect; }

 private:
  TIEBitmap* fSource;
  TRect fRect;
  bool fFreeSourceOnDestroy;
  std::unique_ptr<TIEBitmap> fAlphaView;  // view over the source's alpha, or an opaque stand-in
};
