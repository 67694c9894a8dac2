#pragma once
// The selection mask: 1 bit (selected or not) or 8 bits (how strongly) per pixel, with the bounding
// box of the selected pixels and a flag telling that every pixel is fully selected.
#include <cstdint>
#include <memory>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TCanvas;
class TBitmap;

// Bit of pixel x mod 8 in a 1-bit row: the leftmost pixel is the most significant bit.
extern const uint8_t iebitmask1[8];

// x of a point that separates the sub-polygons of a polygon list.
constexpr int32_t IEPOLYBREAK = 0xFFFFF;

class TIEMask {
 public:
  TIEMask();
  ~TIEMask();
  TIEMask(const TIEMask&) = delete;
  TIEMask& operator=(const TIEMask&) = delete;

  // Fields, readable (and writable where the processing code keeps the box itself).
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitsperpixel = 0;
  int64_t fRowlen = 0;
  std::unique_ptr<uint8_t[]> fBits;  // Height * Rowlen bytes, rows bottom-up; null until first use
  int32_t fX1 = 2147483647, fY1 = 2147483647, fX2 = 0, fY2 = 0;
  bool fFull = false;

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitsPerPixel() const { return fBitsperpixel; }
  int64_t Rowlen() const { return fRowlen; }
  int32_t X1() const { return fX1; }
  int32_t Y1() const { return fY1; }
  int32_t X2() const { return fX2; }
  int32_t Y2() const { return fY2; }
  bool Full() const { return fFull; }
  void SetFull(bool v) { fFull = v; }
  bool HasBits() const { return fBits != nullptr; }

  // Memory.
  void AllocateBits(int32_t width, int32_t height, int32_t bitsperpixel);
  void CheckMemoryAllocation();
  uint8_t* GetBits();
  void FreeBits();
  void Resize(int32_t NewWidth, int32_t NewHeight);
  uint8_t* GetScanLine(int32_t Row);

  // Pixels.
  void SetPixel(int32_t x, int32_t y, int32_t Alpha);
  int32_t GetPixel(int32_t x, int32_t y) const;
  bool IsPointInside(int32_t x, int32_t y) const;
  int32_t DrawHorizontalLine(int32_t Alpha, int32_t x1, int32_t y, int32_t x2);
  void Fill(int32_t Alpha);
  void Empty();
  bool IsEmpty() const { return fX1 == 2147483647; }

  // Shapes.
  void SetRectangle(const TRect& Rect, int32_t Alpha);  // Left..Right, Top..Bottom inclusive
  void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Alpha);
  void SetEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height, int32_t Alpha);
  void DrawPolygon(int32_t Alpha, const TPoint* SelPoly, int32_t SelPolyCount);
  void DrawSinglePolygon(int32_t Alpha, const TPoint* points, int32_t count);

  // Conversions and copies.
  void Assign(const TIEMask* Source);
  void Assign(TIEBitmap* Source);
  std::unique_ptr<TIEMask> CreateResampledMask(int32_t NewWidth, int32_t NewHeight);
  void CopyBitmap(TBitmap* Dest, TBitmap* Source, bool dstonlymask, bool srconlymask);
  void CopyIEBitmap(TIEBitmap* Dest, TIEBitmap* Source, bool dstonlymask, bool srconlymask, bool UseAlphaChannel);
  void CopyIEBitmapAlpha(TIEBitmap* Dest, TIEBitmap* Source, bool dstonlymask, bool srconlymask);
  void CombineWithAlpha(TIEBitmap* SourceAlpha, int32_t ox, int32_t oy, bool SynchronizeBoundingRect);
  void Intersect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Negative(int32_t MaxVal);
  void TranslateBitmap(int32_t& ox, int32_t& oy, bool CutSel);
  void SyncRect();
  void SyncFull();

  // Drawing on a canvas.
  void InvertCanvas(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                    int32_t yMask, int32_t dxMask, int32_t dyMask);
  void DrawOutline(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                   int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AniCounter, TColor Color1, TColor Color2,
                   TRect* actualRect = nullptr);
  void DrawOuter(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                 int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AlphaBlend, TColor Color);
  // Point-sampling stretch of a mask rectangle into dest (dxDst x dyDst, rows bottom-up, 32-bit padded,
  // already zero-filled), writing only the pixels that cover the box fx1..fx2 x fy1..fy2.
  static void Stretch(int32_t BitsPerPixel, uint8_t* dest, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
                      int32_t dxSrc, int32_t dySrc, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                      int32_t fx1, int32_t fy1, int32_t fx2, int32_t fy2);

 private:
  // Scratch stretch buffer of DrawOutline and DrawOuter, kept while the destination size stays.
  std::unique_ptr<uint8_t[]> fTmpBmp;
  int32_t fTmpBmpWidth = 0, fTmpBmpHeight = 0;
  int64_t fTmpRowlen = 0;
  void PrepareTmp(int32_t dxDst, int32_t dyDst);
  uint8_t* TmpScanLine(int32_t row) { return fTmpBmp.get() + int64_t(fTmpBmpHeight - row - 1) * fTmpRowlen; }
  const uint8_t* ScanLineC(int32_t Row) const {
    return fBits.get() + int64_t(fHeight - Row - 1) * fRowlen;
  }
  void ClearFullFor(int32_t Alpha);
  bool FillSinglePolygon(int32_t Alpha, const TPoint* points, int32_t count);
};
