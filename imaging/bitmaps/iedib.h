#pragma once
// DIB-section buffers (TIEDibBitmap), packed-DIB building, 1-bit run copies, platform-bitmap copies and
// the palette helpers of 8-bit platform bitmaps.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "platform/graphics/Graphics.h"

#pragma pack(push, 1)
// TBitmapInfoHeader (the 40-byte BITMAPINFOHEADER) comes from the platform graphics header.
// The header of a DIB-section buffer: the information header and a two-entry colour table.
struct TBitmapInfoHeader256 {
  TBitmapInfoHeader bmiHeader;
  TRGBQuad bmiColors[2];
};
#pragma pack(pop)
static_assert(sizeof(TBitmapInfoHeader) == 40 && sizeof(TBitmapInfoHeader256) == 48);

// A packed DIB in a movable memory block: header, colour table and rows, as the clipboard carries it.
// The holder of the handle owns the block.
class TIEDIBBlock {
 public:
  explicit TIEDIBBlock(size_t Size) : fData(Size, 0) {}
  uint8_t* Lock() { return fData.data(); }
  void Unlock() {}
  size_t Size() const { return fData.size(); }

 private:
  std::vector<uint8_t> fData;
};

// Pixels in a DIB section: rows bottom-up, 32-bit aligned, 1 or 24 bits per pixel, zero when allocated.
class TIEDibBitmap : public TIEBaseBitmap {
 public:
  TIEDibBitmap();
  ~TIEDibBitmap() override;

  bool AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount);
  void FreeBits();
  void CopyToTBitmap(TBitmap* Dest);

  void* GetScanLine(int32_t Row) override;
  int32_t GetBitCount() override;
  int32_t GetHeight() override;
  int32_t GetWidth() override;
  void SetWidth(int32_t Value) override;
  void SetHeight(int32_t Value) override;
  TIEPixelFormat GetPixelFormat() override;
  int64_t GetRowLen() override;
  TRGB* GetPaletteBuffer() override;
  TRGB GetPalette(int32_t index) override;
  void SetPalette(int32_t index, TRGB Value) override;
  int32_t GetPaletteLen() override;
  int32_t GetPaletteUsed() override;
  void SetPaletteUsed(int32_t Value) override;
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) override;
  void Assign(TObject* Source) override;
  void AssignImage(TIEBaseBitmap* Source) override;
  void CopyPaletteTo(TIEBaseBitmap* Dest) override;

  // The section's header, as a device-independent drawing of it needs.
  const TBitmapInfoHeader256& BitmapInfo() const { return fBitmapInfoHeader1; }
  uint8_t* Bits() { return fBits; }

 private:
  uint32_t fWidth = 0, fHeight = 0, fBitCount = 0, fRowLen = 0;
  TBitmapInfoHeader256 fBitmapInfoHeader1;
  std::unique_ptr<uint8_t[]> fDIB;  // the section's pixel memory; owned
  uint8_t* fBits = nullptr;
};

// Packs the rectangle [x1, x2) x [y1, y2) of Bitmap (x2 or y2 = 0: to the edge) into a packed DIB;
// formats other than ie1g, ie8p, ie8g and ie24RGB are packed from a 24-bit copy. Null when the
// rectangle is empty or memory is short. The caller owns the block.
TIEDIBHandle _CopyBitmaptoDIBEx(TIEBaseBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                int32_t DPIX, int32_t DPIY);
// Video frames in YUV layouts into Bitmap, which must already be ie24RGB at the frame's size. Source holds
// SourceSize readable bytes; a frame shorter than its layout needs raises EIEException before anything is
// written. TopDown: source row k goes to bitmap row k, else to row Height - 1 - k. Packed layouts convert
// the groups whose first column lies below Width - 1; planar layouts hold the Y plane first.
using TIEYUVCopy = void (*)(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyI420ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyYV12ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyYVU9ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyIYU1ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyIYU2ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyUYVYToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyYVYUToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyYUY2ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyY41PToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyY211ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyCLJRToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
void _CopyNV12ToBitmap(const uint8_t* Source, size_t SourceSize, TIEBaseBitmap* Bitmap, bool TopDown);
// Builds the clamp tables of the integer conversion (YUY2, NV12) once.
void IESetupYUVClamps();
// The layout a DIB's FourCC compression names (NV12 is not among them), or null. RowsReversed: the
// layout's rows run top-down when the DIB's height is negative rather than positive.
struct TIEYUVLayout {
  uint32_t FourCC;
  TIEYUVCopy Copy;
  size_t (*FrameSize)(int32_t Width, int32_t Height);  // bytes a frame of that size needs
  bool RowsReversed;
};
const TIEYUVLayout* IEFindYUVLayout(uint32_t FourCC);
size_t IENV12FrameSize(int32_t Width, int32_t Height);
// Gamma correction of an uncompressed 24-bit DIB in place: each byte b of the W pixels of each row becomes
// Round((b / 255) ^ (1 / Gamma) * 255); the rows' padding and other DIBs stay as they are, and so does a
// DIB whose rows do not fit its block or a Gamma that is not positive.
void IEDIBGamma(TIEDIBHandle DIB, double Gamma);
// Byte-order swaps between BGR and RGB: a copy of Count pixels, and in place (the first and third values).
void _CopyBGR_RGB(TRGB* Dest, const TRGB* Source, int32_t Count);
void _BGR2RGB(TRGB* Pixels, int32_t Count);
void _BGR2RGB48(TRGB48* Pixels, int32_t Count);
// The first Count entries of the array (at most its size).
void _RGB2BGR(std::vector<TRGB>& Pixels, int32_t Count);
// A packed DIB into a DIB section: 1 bit for 1-bit DIBs, else 24 bits; answers the DIB's bit count (0 for
// no DIB). The checks and refusals are those of _CopyDIB2BitmapEx.
int32_t _IECopyDIB2Bitmap2Ex(const void* DIB, size_t DIBSize, TIEDibBitmap* Dest, const void* Bits = nullptr,
                             size_t BitsSize = 0);

// Polygon copies between platform bitmaps. Polygon holds PolygonLen points (at most its size) in one or
// more runs split by entries whose X is IEPOLYBREAK; fewer than three entries copy nothing. The box is
// that of the points. _CopyPolygonToPoint copies the area of Source inside the polygon to Dest with the
// box's corner at Point, widening Dest as needed; _CopyPointToPolygon copies the box-sized area of Source
// at Point into the polygon's place in Dest.
void _CopyPolygonToPoint(TBitmap* Source, const std::vector<TPoint>& Polygon, int32_t PolygonLen, TBitmap* Dest,
                         TPoint Point);
void _CopyPointToPolygon(TBitmap* Source, const std::vector<TPoint>& Polygon, int32_t PolygonLen, TBitmap* Dest,
                         TPoint Point);

// Copies BitCount 1-bit pixels from bit SrcBitPos of Src to bit DestBitPos of Dest (most significant bit
// first); the destination bits around the run are kept. Src holds SrcSize readable bytes.
void IECopyBits_large(uint8_t* Dest, const uint8_t* Src, int32_t DestBitPos, int32_t SrcSize, int32_t BitCount,
                      int32_t SrcBitPos);
void IECopyBits_small(uint8_t* Dest, const uint8_t* Src, int32_t DestBitPos, int32_t SrcSize, int32_t BitCount,
                      int32_t SrcBitPos);
// Platform bitmap copies: Dst takes Src's size, format, colour table and pixels.
void IECopyBitmap(TBitmap* Src, TBitmap* Dst);
TBitmap* IECloneBitmap(TBitmap* Src);

// Rewrites Dest as an 8-bit grey platform bitmap of the 24-bit Source (global grey coefficients).
void IEConv24To8(TBitmap* Source, TBitmap* Dest);
// Palette helpers of 8-bit platform bitmaps.
void IESetGrayPalette(TBitmap* Bitmap);
bool IEIsGrayPalette(TBitmap* Bitmap);
void IECopyTBitmapPaletteToTIEBitmap(TBitmap* Bitmap, TIEBitmap* Buffer);
