#pragma once
// The image buffer: pixels of any format in one memory block, memory fragments, a temporary file or a
// platform bitmap, with an optional 8-bit alpha channel held as a second buffer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"
#include "platform/core/Colors.h"
#include "platform/core/Sets.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TBitmap;
class TCanvas;
class TIEICC;
class TIECanvas;
class TIOParams;
class TIEMask;
class TIEBitmap;
class TIEDibBitmap;
class TIEDIBBlock;
class TStream;
class TIECVImage;
enum TIEHashAlgorithm : uint32_t;

// A packed DIB in a movable memory block (iedib.h); the holder of the handle owns the block.
using TIEDIBHandle = TIEDIBBlock*;
// A set of pixel formats, as the format checks take it.
using TIEPixelFormatSet = TSet<TIEPixelFormat, 16>;
// Installed by the editing view: the buffer a view object shows (null for other objects), and the
// refresh of a view whose buffer was loaded anew.
extern std::function<TIEBitmap*(TObject*)> IEViewBitmapHook;
extern std::function<void(TObject*)> IEViewImageChangedHook;

// Owning pointer to an object whose class may be incomplete where the pointer is declared: the deleter
// is captured where the object is made (IEMakeOwned / IEOwn), where the class is complete.
template <class T>
struct TIEOwnedDeleter {
  void (*fn)(T*) = nullptr;
  void operator()(T* p) const {
    if (fn) fn(p);
  }
};
template <class T>
using TIEOwned = std::unique_ptr<T, TIEOwnedDeleter<T>>;
template <class T>
TIEOwned<T> IEOwn(T* p) {
  return TIEOwned<T>(p, TIEOwnedDeleter<T>{[](T* q) { delete q; }});
}
template <class T, class... A>
TIEOwned<T> IEMakeOwned(A&&... a) {
  return IEOwn(new T(std::forward<A>(a)...));
}

// Row length for a width, bit count and alignment in bits, computed in 64 bits; an alignment that is not a
// positive multiple of 8 gives 0.
int64_t IEBitmapRowLen64(int64_t Width, int64_t BitCount, int64_t BitAlignment);

// Produces one pixel of a virtual buffer: stores the address of the pixel at (SrcX, SrcY) in Pixel.
using TIERenderVirtualPixel = std::function<void(TObject* Sender, int32_t SrcX, int32_t SrcY, void*& Pixel)>;
using TIEChangedEvent = std::function<void(TObject* Sender)>;

// An outside supplier of the rows of a virtual buffer. The buffer owns its provider.
class TIEVirtualBitmapProvider : public TObject {
 public:
  // Draws the container into the drawn bounds (DestX1, DestY1)-(DestX2, DestY2) of DestBitmap; SrcCols and
  // SrcRows hold the source column (row) of each drawn column (row), starting at DestX1 (DestY1).
  virtual void Render(TIEBitmap* Container, TIEBitmap* DestBitmap, int32_t DestWidth, int32_t DestHeight,
                      int32_t DestX1, int32_t DestY1, int32_t DestX2, int32_t DestY2, const int32_t* SrcCols,
                      const int32_t* SrcRows, int32_t Transparency, TIERenderOperation RenderOperation,
                      double Opacity) = 0;
  // Width pixels of row Row starting at column Col.
  virtual void* GetSegment(TIEBitmap* Container, int32_t Row, int32_t Col, int32_t Width) = 0;
};

// Abstract root of the image buffer and the DIB buffer. Every operation of the base raises "Abstract Error".
class TIEBaseBitmap : public TObject {
 public:
  TIEDataAccess fAccess{iedRead, iedWrite};

  TIEDataAccess Access() const { return fAccess; }
  void SetAccess(TIEDataAccess Value) { fAccess = Value; }

  virtual void* GetScanLine(int32_t Row);
  virtual int32_t GetBitCount();
  virtual int32_t GetHeight();
  virtual int32_t GetWidth();
  virtual void SetWidth(int32_t Value);
  virtual void SetHeight(int32_t Value);
  virtual TIEPixelFormat GetPixelFormat();
  virtual int64_t GetRowLen();
  virtual TRGB* GetPaletteBuffer();
  virtual TRGB GetPalette(int32_t index);
  virtual void SetPalette(int32_t index, TRGB Value);
  virtual int32_t GetPaletteLen();
  virtual int32_t GetPaletteUsed();
  virtual void SetPaletteUsed(int32_t Value);
  virtual bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat);
  virtual void Assign(TObject* Source);
  virtual void AssignImage(TIEBaseBitmap* Source);
  virtual void CopyPaletteTo(TIEBaseBitmap* Dest);

  int32_t Width() { return GetWidth(); }
  int32_t Height() { return GetHeight(); }
  TIEPixelFormat PixelFormat() { return GetPixelFormat(); }
  int32_t BitCount() { return GetBitCount(); }
  int64_t Rowlen() { return GetRowLen(); }
  int64_t RowLen() { return GetRowLen(); }
  TRGB* PaletteBuffer() { return GetPaletteBuffer(); }
  int32_t PaletteLen() { return GetPaletteLen(); }
  int32_t PaletteUsed() { return GetPaletteUsed(); }
  TRGB Palette(int32_t index) { return GetPalette(index); }
};

// Marks a loop that only reads (or only overwrites) a buffer. Rows are addresses on every location, so the
// access set decides nothing while such a loop runs and the scope leaves it as it is: a reading scope that
// changed it would be a write into the picture it reads, which several threads may read at once.
class TIEAccessScope {
 public:
  TIEAccessScope(TIEBaseBitmap* /*bmp*/, TIEDataAccess /*access*/) {}
  ~TIEAccessScope() {}
  TIEAccessScope(const TIEAccessScope&) = delete;
  TIEAccessScope& operator=(const TIEAccessScope&) = delete;
};

class TIEBitmap : public TIEBaseBitmap {
 public:
  // ---- construction -----------------------------------------------------------------------------------
  TIEBitmap();
  TIEBitmap(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat);
  TIEBitmap(const std::string& FileName, TIOParams* IOParams);
  explicit TIEBitmap(TIEBitmap* image);
  // Rect corners are both inclusive.
  TIEBitmap(TIEBitmap* image, const TRect& Rect);
  TIEBitmap(TBitmap* image, const TRect& Rect);
  TIEBitmap(const void* Buffer, int64_t BufferSize, int32_t Format);
  // An opaque ie8g alpha channel (every value 255); a platform-bitmap location becomes memory.
  static std::unique_ptr<TIEBitmap> CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight,
                                                         TIELocation ImageLocation);
  // An empty buffer of the same class as this one.
  virtual std::unique_ptr<TIEBitmap> CreateInstance() const;
  ~TIEBitmap() override;
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  // ---- base operations --------------------------------------------------------------------------------
  // Address of a row. On every location, a temporary file included (its rows lie in a shared mapping of
  // the file), it stays valid until the pixels are freed, reallocated or moved, so a caller may hold any
  // number of rows at once and write through them; the access set no longer matters to rows.
  void* GetScanLine(int32_t Row) override;
  int32_t GetBitCount() override;
  int32_t GetHeight() override;
  int32_t GetWidth() override;
  void SetWidth(int32_t Value) override;   // geometry
  void SetHeight(int32_t Value) override;  // geometry
  TIEPixelFormat GetPixelFormat() override;
  int64_t GetRowLen() override;
  TRGB* GetPaletteBuffer() override;
  TRGB GetPalette(int32_t index) override;
  void SetPalette(int32_t index, TRGB Value) override;
  int32_t GetPaletteLen() override;
  int32_t GetPaletteUsed() override;
  void SetPaletteUsed(int32_t Value) override;
  // A size above the pixel limit (IEGetMaxImagePixels) is refused at once, leaving the buffer unchanged. A
  // buffer with pixels of its own has the new ones before it frees the old: when they cannot be had it keeps
  // its picture, alpha channel and palette whole and answers false. A shortage never raises out of it.
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat) override;
  // The whole copies (Assign, AssignImage, AssignRect, the copies from platform bitmaps, DIB sections, a
  // caller's memory and masks, SaveState) have everything they give before any of it is put in: one that
  // cannot be completed for want of memory raises, the buffer left exactly as it was (picture, alpha channel,
  // palette, storage, values), and one that completes fires Changed once.
  void Assign(TObject* Source) override;            // content copy
  void AssignImage(TIEBaseBitmap* Source) override;  // content copy
  void CopyPaletteTo(TIEBaseBitmap* Dest) override;

  // ---- virtual operations of the image buffer ---------------------------------------------------------
  virtual bool GetIsVirtual();
  virtual TIEBitmap* GetAlphaChannel();
  virtual TIEBitmap* GetAlphaChannelOpt();
  // Address of pixel Col of a row, with Width pixels after it (ie1g: the start of the row).
  virtual void* GetSegment(int32_t Row, int32_t Col, int32_t Width);
  // The row of GetScanLine; FreeRow releases nothing but stays for descendants that hand out copies.
  virtual void* GetRow(int32_t Row);
  virtual void FreeRow(int32_t Row);
  // Stores Count whole rows (RowLen bytes each, Rows[i] into row FirstRow + i). A buffer in a temporary
  // file takes them through the file's descriptor: writing a fresh file through its view would cost a page
  // fault per page. Other locations copy them into the rows.
  void PutRows(int32_t FirstRow, int32_t Count, const uint8_t* const* Rows);
  // Copies the common rows into Dest's (of the same row length) when this buffer lies in a temporary file:
  // they are read by offset, with neither a view (an idle file is not mapped and faulted in) nor a stream
  // position (several threads may copy one picture), or go from file to file inside the system. False, with
  // nothing copied, when the rows are kept elsewhere.
  bool CopyFileRowsTo(TIEBitmap* Dest);

  // ---- storage ----------------------------------------------------------------------------------------
  void FreeImage(bool freeAlpha);
  void Clear();
  bool IsEmpty();
  void EncapsulateTBitmap(TBitmap* obj, bool DoFreeImage);
  void EncapsulateMemory(void* mem, int32_t bmpWidth, int32_t bmpHeight, TIEPixelFormat bmpPixelFormat,
                         bool DoFreeImage, TIEBitmapOrigin Origin = ieboBOTTOMLEFT);
  // Moves the content (pixels, alpha, palette, storage) into Target; this buffer is left empty.
  void SwitchTo(TIEBitmap* Target);
  void SaveState();
  void RestoreState();
  int32_t SavedStateCount() const { return static_cast<int32_t>(fSavedBitmaps.size()); }
  // Releases every copy mapped out of the file store (written back as its access says); rows of the
  // file's view stay valid.
  void FreeAllMaps();
  // Releases a temporary-file store's copies and mapping (and the alpha channel's) until the next access,
  // and parks its file (TIETemporaryFileStream::Park): for buffers kept idle, such as undo snapshots.
  void ParkFileStore();
  void Changed();

  // Platform-bitmap bookkeeping.
  void BuildBitmapScanlines();
  void FreeBitmapScanlines();
  void UpdateFromTBitmap();
  // A field read after the platform bitmap's size and format were taken over (it may have changed them).
  template <class T>
  const T& Synced(const T& Field) {
    if (fLocation == ieTBitmap) UpdateFromTBitmap();
    return Field;
  }
  // The buffer moved into a platform bitmap, oriented for drawing; not owned by the caller.
  TBitmap* GetVclBitmap();
  TBitmap* VclBitmap() { return GetVclBitmap(); }

  // ---- properties -------------------------------------------------------------------------------------
  int32_t ChannelCount() { return GetChannelCount(); }
  int32_t GetChannelCount();
  void SetBitCount(int32_t Value) { fBitCount = Value; }
  void SetChannelCount(int32_t Value) { fChannelCount = Value; }
  void SetRowLen(int64_t Value) { fRowLen = Value; }
  TIELocation Location() const { return fLocation; }
  void SetLocation(TIELocation Value);  // storage location, canvas access
  TIEBitmapOrigin Origin() const { return fOrigin; }
  void SetOrigin(TIEBitmapOrigin Value);  // storage location, canvas access
  int32_t BitAlignment() const { return fBitAlignment; }
  void SetBitAlignment(int32_t Value);  // geometry
  int64_t MinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(int64_t Value) { fMinFileSize = Value; }
  TIEMemoryAllocator MemoryAllocator() const { return fMemoryAllocator; }
  // Ignored while the buffer holds a memory block: the block goes back to the allocator that gave it.
  void SetMemoryAllocator(TIEMemoryAllocator Value);
  TIEDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TIEDitherMethod Value) { fDefaultDitherMethod = Value; }
  double BlackValue() const { return fBlackValue; }
  void SetBlackValue(double Value) { fBlackValue = Value; }
  double WhiteValue() const { return fWhiteValue; }
  void SetWhiteValue(double Value) { fWhiteValue = Value; }
  int32_t Contrast() const { return fContrast; }
  void SetContrast(int32_t Value) { fContrast = Value; }
  bool Full() const { return fFull; }
  void SetFull(bool Value) { fFull = Value; }
  bool IsAlpha() const { return fIsAlpha; }
  void SetIsAlpha(bool Value) { fIsAlpha = Value; }
  bool EncapsulatedFromTBitmap() const { return fEncapsulatedFromTBitmap; }
  bool EncapsulatedFromMemory() const { return fEncapsulatedFromMemory; }
  bool Modified() const { return fModified; }
  void SetModified(bool Value);
  bool IsVirtual() { return GetIsVirtual(); }
  TIEVirtualBitmapProvider* VirtualBitmapProvider() const { return fVirtualBitmapProvider.get(); }
  // Takes ownership; the previous provider is freed.
  void SetVirtualBitmapProvider(std::unique_ptr<TIEVirtualBitmapProvider> Value);
  TIEBitmap* AlphaChannel() { return GetAlphaChannel(); }
  bool HasAlphaChannel() { return GetHasAlphaChannel(); }
  bool GetHasAlphaChannel() { return fAlphaChannel != nullptr; }
  TObject* Owner() const { return fOwner; }
  void SetOwner(TObject* Value) { fOwner = Value; }
  const std::string& Filename() const { return fFilename; }
  int32_t FileType() const { return fFileType; }

  // ---- alpha channel ----------------------------------------------------------------------------------
  // Takes ownership of Value (marked as an alpha channel). A channel whose size differs from the
  // buffer's is refused with EIEException and stays with the caller.
  void ReplaceAlphaChannel(std::unique_ptr<TIEBitmap>&& Value);
  // Takes the alpha channel out of the buffer; the caller owns it.
  std::unique_ptr<TIEBitmap> DetachAlphaChannel(bool CreateIfNotExists);
  void SyncAlphaChannel(bool AntiAlias = false);
  void RemoveAlphaChannel(bool Merge = false, TColor BackgroundColor = clWhite);
  void BlendAlpha(TColor Color);
  void FeatherAlphaEdges(int32_t iFeatherDepth);

  // ---- pixels, palette, fill --------------------------------------------------------------------------
  void UpdateTBitmapPalette();
  void CopyPaletteFromTBitmap(TBitmap* bitmap, int32_t count);

  bool GetPixels_ie1g(int32_t x, int32_t y);
  void SetPixels_ie1g(int32_t x, int32_t y, bool Value);
  uint8_t GetPixels_ie8(int32_t x, int32_t y);
  void SetPixels_ie8(int32_t x, int32_t y, uint8_t Value);
  uint16_t GetPixels_ie16g(int32_t x, int32_t y);
  void SetPixels_ie16g(int32_t x, int32_t y, uint16_t Value);
  float GetPixels_ie32f(int32_t x, int32_t y);
  void SetPixels_ie32f(int32_t x, int32_t y, float Value);
  TCMYK GetPixels_ieCMYK(int32_t x, int32_t y);
  void SetPixels_ieCMYK(int32_t x, int32_t y, TCMYK Value);
  TCIELab GetPixels_ieCIELab(int32_t x, int32_t y);
  void SetPixels_ieCIELab(int32_t x, int32_t y, TCIELab Value);
  TRGB GetPixels_ie24RGB(int32_t x, int32_t y);
  void SetPixels_ie24RGB(int32_t x, int32_t y, TRGB Value);
  TRGBA GetPixels_ie32RGB(int32_t x, int32_t y);
  void SetPixels_ie32RGB(int32_t x, int32_t y, TRGBA Value);
  TRGB48 GetPixels_ie48RGB(int32_t x, int32_t y);
  void SetPixels_ie48RGB(int32_t x, int32_t y, TRGB48 Value);
  TRGB* GetPPixels_ie24RGB(int32_t x, int32_t y);
  TRGBA* GetPPixels_ie32RGB(int32_t x, int32_t y);
  TRGB48* GetPPixels_ie48RGB(int32_t x, int32_t y);

  // Colour of a pixel in any format, and writing a colour into any format but ie8p.
  TRGB GetPixels(int32_t x, int32_t y);
  void SetPixels(int32_t x, int32_t y, TRGB Value);
  uint8_t GetAlpha(int32_t x, int32_t y);
  void SetAlpha(int32_t x, int32_t y, uint8_t Value);

  void Fill(double Value);
  void Fill(TRGBA Value);
  // Corners inclusive, limited to the buffer.
  void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value);

  // ---- members of the content copy, conversion, geometry and display Parts used here ------------------
  void SetPixelFormat(TIEPixelFormat Value);
  void CopyRectTo(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t RectWidth,
                  int32_t RectHeight, bool CopyAlpha = false);
  bool Read(const std::string& FileName, TIOParams* IOParams = nullptr, bool bCheckUnknown = true);
  bool Read(const void* Buffer, int64_t BufferSize, int32_t FileType = -1, TIOParams* IOParams = nullptr);
  void SyncFull();
  void AdjustCanvasOrientation();
  void ReleaseROI();

  // ---- rendering, compositing, raw dump, display adjustments and buffer services ----------------------
  // Draws this buffer (the source) into a rectangle of an ie24RGB buffer. XLUT/YLUT may keep the
  // coordinate tables between calls: a non-empty table is used (entry k for column xDst + k of the
  // drawn rectangle), an empty one receives the built table when FreeTables is false. UpdRect (corners
  // inclusive) limits the drawn pixels.
  void RenderToTIEBitmap(TIEBitmap* ABitmap, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
                         const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                         int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool SolidBackground,
                         int32_t Transparency, TResampleFilter Filter, bool FreeTables,
                         TIERenderOperation RenderOperation, double Opacity);
  void RenderToTIEBitmapEx(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                           int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool bEnableAlpha = true,
                           int32_t Transparency = 255, TResampleFilter Filter = rfNone,
                           TIERenderOperation RenderOperation = ielNormal, double Opacity = 1.0);
  void RenderToTBitmap(TBitmap* ABitmap, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT, const TRect* UpdRect,
                       int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
                       int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool SolidBackground, int32_t Transparency,
                       TResampleFilter Filter, bool FreeTables, TIERenderOperation RenderOperation, double Opacity);
  void RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                         int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency, TResampleFilter Filter,
                         TIERenderOperation RenderOperation, double Opacity);
  void RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                         int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool bEnableAlpha, int32_t Transparency,
                         TResampleFilter Filter, TIERenderOperation RenderOperation, double Opacity);
  void DrawToTIEBitmap(TIEBitmap* Dest, int32_t XDest, int32_t YDest);
  void DrawToTIEBitmap(TIEBitmap* Dest, int32_t XDest, int32_t YDest, const TIERectangle& SrcRect);
  void DrawToTIEBitmap(TIEBitmap* Dest, const TIERectangle& DestRect, const TIERectangle& SrcRect,
                       TResampleFilter Filter);

  // Per-format renderers: plain form, then alpha form. Every format honours the blend operation.
#define IE_RENDERER_PAIR(FMT)                                                                                    \
  virtual void Render_##FMT(TIEBitmap* ABitmap, const int32_t* XLUT, const int32_t* YLUT, int32_t xSrc,          \
                            int32_t ySrc, int32_t xDst, int32_t yDst, int32_t cx1, int32_t cy1, int32_t cx2,      \
                            int32_t cy2, int32_t rx, int32_t ry, bool SolidBackground,                             \
                            TIERenderOperation RenderOperation);                                                  \
  virtual void Render_##FMT##_alpha(TIEBitmap* ABitmap, int32_t Transparency, bool UseAlpha,                      \
                                    const uint8_t* SimAlphaRow, const int32_t* XLUT, const int32_t* YLUT,         \
                                    int32_t xSrc, int32_t ySrc, int32_t xDst, int32_t yDst, int32_t cx1,          \
                                    int32_t cy1, int32_t cx2, int32_t cy2, int32_t rx, int32_t ry,                \
                                    bool SolidBackground, TIERenderOperation RenderOperation, double Opacity);
  IE_RENDERER_PAIR(ie24RGB)
  IE_RENDERER_PAIR(ie32RGB)
  IE_RENDERER_PAIR(ie1g)
  IE_RENDERER_PAIR(ie8g)
  IE_RENDERER_PAIR(ie8p)
  IE_RENDERER_PAIR(ie16g)
  IE_RENDERER_PAIR(ie32f)
  IE_RENDERER_PAIR(ieCMYK)
  IE_RENDERER_PAIR(ieCIELab)
  IE_RENDERER_PAIR(ie48RGB)
  IE_RENDERER_PAIR(ieVirtual)
#undef IE_RENDERER_PAIR

  void SetChannelOffset(int32_t idx, int32_t value);
  int32_t GetChannelOffset(int32_t idx) const;
  bool EnableChannelOffset() const { return fEnableChannelOffset; }
  TIEMask* GetAdjustmentsMask();
  TIEMask* AdjustmentsMask() { return GetAdjustmentsMask(); }

  // Alpha compositing and masked copies.
  void MergeWithAlpha(TIEBitmap* Bitmap, int32_t DstX = 0, int32_t DstY = 0, int32_t DstWidth = -1,
                      int32_t DstHeight = -1, int32_t Transparency = 255, TResampleFilter ResampleFilter = rfNone,
                      TIERenderOperation Operation = ielNormal, bool Resample = false, int32_t SrcX = 0,
                      int32_t SrcY = 0, double Opacity = 1.0);
  void StretchRectTo(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                     int32_t ySrc, int32_t dxSrc, int32_t dySrc, TResampleFilter Filter, int32_t Transparency = 255,
                     double Opacity = 1.0);
  void CopyWithMask1(TIEBitmap* Dest, TIEMask* SourceMask);
  void CopyWithMask1(TIEBitmap* Dest, TIEMask* SourceMask, TColor Background);
  void CopyWithMask2(TIEBitmap* Dest, TIEMask* DestMask);
  // Only for ie32RGB buffers; any other format is left alone.
  void SynchronizeRGBA(bool RGBAtoAlpha, bool UpdatePixelFormat = true);

  // Raw image dump ("TIEBITMAPRAW" record). BufferSize bounds what is read or written in a memory
  // block; a record that does not fit it, or is damaged, loads nothing and answers false.
  int64_t CalcRAWSize();
  void SaveRAWToBufferOrStream(void* Buffer, TStream* Stream, bool StreamHasSize, int64_t BufferSize = -1);
  bool LoadRAWFromBufferOrStream(const void* Buffer, int64_t BufferSize, TStream* Stream);

  // Display adjustments baked into the pixels, and whole-buffer tests.
  void AutoCalcBWValues();
  void StretchValues();
  void FixContrast();
  void FixChannelOffset();
  bool IsAllBlack();
  bool IsGrayScale();

  // Storage location, canvas access and buffer services.
  // The platform canvas over the pixels; the buffer moves into a platform bitmap first.
  TCanvas* GetCanvas();
  TCanvas* Canvas() { return GetCanvas(); }
  TIECanvas* GetIECanvas();
  TIECanvas* IECanvas() { return GetIECanvas(); }
  void* GetMemory();
  // The input/output parameters object the buffer may own.
  bool GetParamsEnabled() const { return fIOParams != nullptr; }
  bool ParamsEnabled() const { return GetParamsEnabled(); }
  void SetParamsEnabled(bool Value);
  TIOParams* GetParams() { return fIOParams.get(); }
  TIOParams* Params() { return GetParams(); }
  // The colour profile of the pixels (empty until one is assigned; cleared with the pixels) and the
  // profile rendering converts toward (sRGB from construction).
  TIEICC* ColorProfile() { return fColorProfile.get(); }
  TIEICC* RenderColorProfile() { return fRenderColorProfile.get(); }
  // The computer-vision bridge: an image laid over this buffer's rows (top-left origin, memory
  // storage), or none for a format without counterpart; and taking the pixels of such an image.
  std::unique_ptr<TIECVImage> GetIECVImage();
  void AssignIECVImage(const TIECVImage* Source);
  // Digest of the pixel bytes (row padding left out) and, for ie8p, of the palette.
  std::string GetHash(TIEHashAlgorithm Algorithm);
  // Executable resources do not exist here: both raise EIEException.
  void LoadFromResource(const std::string& Instance, const std::string& ResName, const std::string& ResType,
                        int32_t Format);
  void LoadFromResource(const std::string& Instance, int32_t ResID, const std::string& ResType, int32_t Format);

  // Regions of interest: freeing the ROI buffer (or the ROI canvas) writes it back into this buffer.
  std::unique_ptr<TIEBitmap> CreateROIBitmap(const TRect& Rect, TIEPixelFormat ROIPixelFormat = ienull,
                                             bool PerformAlphaCompositing = false);
  std::unique_ptr<TIECanvas> CreateROICanvas(const TRect& Rect, bool AntiAlias = true, bool UseGDIPlus = true,
                                             bool PerformAlphaCompositing = true);
  std::unique_ptr<TIECanvas> CreateROICanvas(bool AntiAlias = true, bool UseGDIPlus = true,
                                             bool PerformAlphaCompositing = true);
  void DestroyMe(TObject* Sender);
  int32_t CanvasCurrentAlpha() const { return fCanvasCurrentAlpha; }
  void SetCanvasCurrentAlpha(int32_t Value);

  // Drawing onto platform canvases.
  void RenderToCanvas(TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                      TResampleFilter Filter = rfNone, double Gamma = 0, TColor BackgroundColor = TColor(0xFFFFFF));
  void DrawToCanvas(TCanvas* DestCanvas, int32_t xDst, int32_t yDst);
  void RenderToCanvasWithAlpha(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                               int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency = 255,
                               TResampleFilter Filter = rfNone, TIERenderOperation RenderOperation = ielNormal,
                               double Opacity = 1.0);
  void DrawToCanvasWithAlpha(TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t Transparency = 255,
                             double Opacity = 1.0);
  static void PrintPict(TCanvas* DestCanvas, int32_t x, int32_t y, TIEBitmap* Bitmap, int32_t srcx, int32_t srcy,
                        int32_t srcdx, int32_t srcdy);
  static void _DIBDrawTo(TCanvas* DestCanvas, TBitmap* dib, int32_t orgx, int32_t orgy, int32_t orgdx, int32_t orgdy,
                         int32_t destx, int32_t desty, int32_t destdx, int32_t destdy);

  // Arguments shared by the per-format renderers (internal).
  struct RenderParams;

 private:
  void RenderFormat(const RenderParams& p);
  void RenderVirtual(const RenderParams& p);
  TIEICC* RenderingProfileFor();
  void RenderResampled(TIEBitmap* ABitmap, const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst,
                       int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha,
                       bool SolidBackground, int32_t Transparency, TResampleFilter Filter,
                       TIERenderOperation RenderOperation, double Opacity);
  std::unique_ptr<TIEBitmap> ResampledCopy(TIEBitmap* Source, int32_t NewWidth, int32_t NewHeight,
                                           TResampleFilter Filter);
  std::unique_ptr<TIEBitmap> StretchedRect(int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t dxDst,
                                           int32_t dyDst, TResampleFilter Filter);
  void CopyWithMask1Impl(TIEBitmap* Dest, TIEMask* SourceMask, bool withBackground, TColor Background);
  bool AdjustSelected(int32_t x, int32_t y);
  int64_t PixelBytesPerRow();

 public:
  // ---- end of rendering, compositing, raw dump, display adjustments and buffer services ---------------

  // ==== pixel-format conversion, platform bitmaps and DIBs, content copy =============================
  // Fills this buffer (already allocated at Source's size, in its own format) from Source converted to
  // it; false when sizes differ, the buffer lies in a platform bitmap or memory is short. Source is never
  // changed: conversions without a direct path go through a 24-bit copy.
  bool CopyAndConvertFormat(TIEBitmap* Source);
  // True when AllowedFormats is empty or holds the current format; otherwise, with AutoConvert, converts
  // to the preferred allowed format and answers whether that succeeded.
  bool CheckFormat(const TIEPixelFormatSet& AllowedFormats, bool AutoConvert);
  // In-place format change; false (picture unchanged) when memory is short.
  bool ConvertToPixelFormat(TIEPixelFormat Value);

  void CopyToTBitmap(TBitmap* Dest);
  void CopyFromTBitmap(TBitmap* Source);
  void CopyFromTDibBitmap(TIEDibBitmap* Source);
  void MergeFromTDibBitmap(TIEDibBitmap* Source, int32_t x, int32_t y);
  void CopyToTDibBitmap(TIEDibBitmap* Dest, int32_t source_x, int32_t source_y, int32_t sourceWidth,
                        int32_t sourceHeight);
  // Reads a packed DIB (a block, or a header and pixels apart with their sizes); raises EIEException on a
  // malformed DIB.
  void CopyFromDIB(TIEDIBHandle Source);
  void CopyFromDIB(const void* BitmapInfo, size_t BitmapInfoSize, const void* Pixels, size_t PixelsSize);
  // The whole buffer, or [x1, x2) x [y1, y2), as a packed DIB owned by the caller.
  TIEDIBHandle CreateDIB();
  TIEDIBHandle CreateDIB(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // The whole buffer to the clipboard as a DIB of that resolution, with the raw dump beside it when asked;
  // and the clipboard's picture into the buffer. False when nothing was copied or pasted.
  bool CopyToClipboard(bool IncludeDuvarEzFormat = true, int32_t DpiX = 0, int32_t DpiY = 0);
  bool PasteFromClipboard();

  void AssignMetaInfo(TIEBitmap* bitmap);
  // SourceRect corners inclusive; Source is a TIEBitmap, a TBitmap or an editing view.
  void AssignRect(TObject* Source, const TRect& SourceRect);
  void MergeAlphaRectTo(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                        int32_t RectWidth, int32_t RectHeight);
  void CopyFromMemory(const void* SrcBuffer, int32_t SrcWidth, int32_t SrcHeight, TIEPixelFormat SrcPixelFormat,
                      TIEBitmapOrigin SrcOrigin, int64_t SrcRowLen);
  void CopyFromTIEMask(TIEMask* Source);
  void CopyToTIEMask(TIEMask* Dest);
  bool Read(TStream& Stream, int32_t FileType = -1, TIOParams* IOParams = nullptr);
  bool Write(const std::string& FileName, TIOParams* IOParams = nullptr);
  bool Write(TStream& Stream, int32_t FileType, TIOParams* IOParams = nullptr);
  // Refreshes the editing view that shows this buffer, after a load.
  void UpdateOwner();

 protected:
  bool ConvertPixelsFrom(TIEBitmap* Source);
  bool ConvertTBitmapPixelFormat(TIEPixelFormat Value);
  static bool IsDirectConversion(TIEPixelFormat Source, TIEPixelFormat Dest);
  void CopyRectPixels(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t RectWidth,
                      int32_t RectHeight);

 public:
  // ==== end of pixel-format conversion, platform bitmaps and DIBs, content copy ==============================
  // ==== geometry: canvas size, regions, crops, flips, rotation and resampling ==========================
  // (SetWidth, SetHeight and SetBitAlignment above belong here too; their new columns and rows are 0.)
  // Canvas resize: the old picture is placed by the alignments; the new area holds BackgroundValue and,
  // in the alpha channel, FillAlpha. A negative size or one above the pixel limit is refused.
  void Resize(int32_t NewWidth, int32_t NewHeight, double BackgroundValue, int32_t FillAlpha, TIEHAlign HorizAlign,
              TIEVAlign VertAlign);
  void Resize(int32_t NewWidth, int32_t NewHeight, int32_t BackgroundValue, int32_t FillAlpha, TIEHAlign HorizAlign,
              TIEVAlign VertAlign) {
    Resize(NewWidth, NewHeight, static_cast<double>(BackgroundValue), FillAlpha, HorizAlign, VertAlign);
  }
  // Adds (negative: removes) columns and rows at the four sides; refused when the result would be negative
  // or above the pixel limit.
  void Resize(int32_t AddLeft, int32_t AddTop, int32_t AddRight, int32_t AddBottom, double BackgroundValue,
              int32_t FillAlpha);
  // Moves the inclusive rectangle to (DstX, DstY); with FillSource its old place takes BackgroundValue.
  void MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX, int32_t DstY, double BackgroundValue,
                  bool FillSource);
  // Inclusive corners, clipped to the buffer; the whole buffer or an inverted rectangle changes nothing.
  void Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Crop(const TRect& Rect);
  // Crops to the pixels whose alpha is not 0; false (nothing changed) when there are none.
  bool CropAlpha();
  void Flip(TFlipDir Dir);
  void Rotate(double Angle, TIEAntialiasMode AntiAliasMode = ierFast, TColor BackgroundColor = clBlack);
  void Rotate(double Angle, bool AntiAlias, TIEAntialiasMode AntialiasMode, TColor BackgroundColor);
  void RotateEx(double Angle, TIEAntialiasMode AntialiasMode, TColor BackgroundColor,
                const TIEProgressEvent& OnProgress = nullptr, TObject* Sender = nullptr);
  void Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType = rfNone,
                bool bMaintainAspectRatio = false);
  void Resample(double ScaleBy, TResampleFilter FilterType = rfNone);
  // ==== end of geometry =================================================================================

  // ---- fields -----------------------------------------------------------------------------------------
  TIEFileBuffer fmemmap;
  TRGB* fRGBPalette = nullptr;  // 256 entries when present
  int32_t fRGBPaletteLen = 0;
  int32_t fPaletteUsed = 256;
  std::unique_ptr<TIEBitmap> fAlphaChannel;
  uint8_t* fMemory = nullptr;
  uint8_t* fRealMemory = nullptr;
  TBitmap* fBitmap = nullptr;  // owned unless fEncapsulatedFromTBitmap
  std::vector<uint8_t*> fBitmapScanlines;
  TIEBitmapOrigin fOrigin = ieboBOTTOMLEFT;
  std::string fFilename;
  int32_t fFileType = 0;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitCount = 0;
  int32_t fChannelCount = 0;
  int64_t fRowLen = 0;
  TIEPixelFormat fPixelFormat = ienull;
  bool fIsAlpha = false;
  TIELocation fLocation = ieFile;
  bool fFull = false;
  bool fEncapsulatedFromTBitmap = false;
  bool fEncapsulatedFromMemory = false;
  int64_t fMinFileSize = 0;
  TIEDitherMethod fDefaultDitherMethod = ieThreshold;
  TIEOwned<TIEICC> fColorProfile;
  TIEOwned<TIEICC> fRenderColorProfile;
  double fBlackValue = 0;
  double fWhiteValue = 0;
  int32_t fChannelOffset[4] = {0, 0, 0, 0};
  bool fEnableChannelOffset = false;
  int32_t fContrast = 0;
  TIEOwned<TIEMask> fAdjustmentsMask;
  int32_t fBitAlignment = 32;
  TIEMemoryAllocator fMemoryAllocator = iemaAuto;
  bool fFullReallocate = true;
  int32_t fCanvasCurrentAlpha = -1;
  TIEOwned<TIECanvas> fIECanvas;
  TIEChangedEvent OnChanged;
  bool fModified = false;
  int32_t fFragmentsCount = 0;
  int32_t fRowsPerFragment = 0;
  uint8_t** fFragments = nullptr;
  TIERenderVirtualPixel OnRenderVirtualPixel;
  std::unique_ptr<TIEVirtualBitmapProvider> fVirtualBitmapProvider;
  uint8_t* fVirtualBitmapRowBuffer = nullptr;
  TIEBitmap* fROIOriginalBitmap = nullptr;
  TRect fROIOriginalRect;
  TIEOwned<TIECanvas> fROICanvas;
  bool fIsResource = false;
  std::vector<std::unique_ptr<TIEBitmap>> fSavedBitmaps;
  TIEOwned<TIOParams> fIOParams;
  TObject* fOwner = nullptr;

 protected:
  bool AllocateImage();
  // Allocate without the change notice.
  bool AllocateQuiet(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat);
  // AllocateQuiet for a copy: raises, the buffer as it was, when the pixels of a non-empty size cannot be had;
  // false for an empty size.
  bool AllocateForCopy(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat);
  // Allocate's new pixels for a buffer that holds pixels of its own (see there).
  bool ReplaceStorage(int32_t ImageWidth, int32_t ImageHeight, TIEPixelFormat ImagePixelFormat);
  // An empty buffer with Like's storage settings (location, size threshold, allocator, alignment, origin,
  // alpha role) and nothing else, no colour profiles either: new storage is had in it beside Like's own, and
  // exchanged with it once everything is had.
  struct TAsideTag {};
  TIEBitmap(const TIEBitmap& Like, TAsideTag);
  // Exchanges the pixels and all that describes them (storage, palette, size, format, layout, location, full
  // flag, the canvas over them) with Other's; nothing else. Allocates nothing and raises nothing.
  void ExchangeStorage(TIEBitmap& Other) noexcept;
  // The whole copy behind Assign (Content), AssignImage and AssignRect (SourceRect, inclusive corners).
  void TakeWhole(TIEBitmap* Source, bool Content, const TRect* SourceRect);
  // Whether this buffer's own storage takes a picture of this layout as it is: the pixels are then copied in
  // place, after everything else is had, by plain reads of the source that cannot be refused.
  bool CanRefill(TIEBitmap* Source, int32_t Width, int32_t Height, TIEPixelFormat PixelFormat, int32_t Alignment,
                 TIEBitmapOrigin Origin);
  void AllocateMemory(int64_t size, uint8_t*& RealMemory, uint8_t*& Memory);
  void FreeMemoryBlock();
  bool FragmentedAlloc(int64_t RowLen, int32_t Height);
  void FreeFragments();
  bool AllocatePlatformBitmap();
  void FreePlatformBitmap();
  void FreeIECanvas();
  void ClearColorProfile();
  // Physical row: the row index with the origin applied.
  int32_t PhysRow(int32_t Row) const { return fOrigin == ieboBOTTOMLEFT ? Row : fHeight - 1 - Row; }
  // Raises EIEException when the buffer has no pixel storage to address.
  [[noreturn]] void NoPixels() const;
  // Raises EIEStoreUnreadable: the temporary file holds fewer bytes than the rows.
  [[noreturn]] void FileTooShort() const;
};

// Lines of the printing progress log; a program may install the hook to see them.
extern std::function<void(const std::string&)> IEPrintLogHook;
void IEPrintLogWrite(const std::string& Line);

// Colour profiles belong to the colour-management code; the buffer only creates, assigns and clears them.
TIEOwned<TIEICC> IECreateColorProfile(bool sRGB);
void IEAssignColorProfile(TIEICC* Dest, TIEICC* Source);
void IEClearColorProfile(TIEICC* Profile);
// Whether a profile is held; and the exchange of two profiles, which cannot fail.
bool IEColorProfileHeld(TIEICC* Profile);
void IESwapColorProfiles(TIEICC* A, TIEICC* B) noexcept;
