#pragma once
// The layers of the editing view: the abstract layer (geometry, blending, flags, identity, drawing cache,
// the drawing frame the view calls per layer and the "IELP_" text form) and the image layer, which holds
// pixels. A layer reaches its owner only through TDuvarEzView (ieview_intf.h); without owner it still
// works as a container of settings and pixels.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"
#include "imaging/view/ieviewsettings.h"
#include "platform/core/Colors.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TDuvarEzView;

enum TIELayerFeatures : uint8_t {
  ielfBorder,
  ielfFill,
  ielfGradient,
  ielfRotation,
  ielfMoveRotationCenter,
  ielfTextEditing
};
enum TIEGradientDir : uint8_t { gdHorizontal, gdVertical };

// Where a layer was last drawn: screen rectangle, bitmap rectangle, and for a rotated image layer its four
// screen corners (top-left, top-right, bottom-right, bottom-left of the unrotated box).
struct TIEDrawingInfo {
  int32_t XDst = 0, YDst = 0, WidthDst = 0, HeightDst = 0;
  int32_t XSrc = 0, YSrc = 0, WidthSrc = 0, HeightSrc = 0;
  TPoint RotatedDest[4] = {};
};

// Position values that align a layer to layer 0 instead of placing it.
constexpr int32_t IELayerAlignLeftTop = 2147483636;
constexpr int32_t IELayerAlignCenter = 2147483637;
constexpr int32_t IELayerAlignRightBottom = 2147483638;

// Settings as text: one "key=value" line each.
using TIELayerProps = std::vector<String>;

class TIELayer : public TObject {
 public:
  explicit TIELayer(TDuvarEzView* Owner);
  ~TIELayer() override;
  TIELayer(const TIELayer&) = delete;
  TIELayer& operator=(const TIELayer&) = delete;

  // ---- fields ------------------------------------------------------------------------------------------
  std::unique_ptr<TIEBitmap> fLayerCacheBitmap;
  bool fLayerCacheValid = false;
  bool fLayerCachefastDrawn = false;
  TIELayerKind fKind = ielkImage;
  bool fIsMask = false;
  double fRotate = 0;
  double fRotateCenterX = 0.5;
  double fRotateCenterY = 0.5;
  bool fAntiAlias = true;
  double fOriginalAspectRatio = 0;
  double fResizedWidth = 0;
  double fResizedHeight = 0;
  bool fAspectRatioLocked = false;
  TColor fBorderColor = clNone;
  int32_t fBorderWidth = 1;
  TColor fFillColor = 0;
  TColor fFillColor2 = 0;
  TIEGradientDir fFillGradient = gdHorizontal;
  int32_t fLayerSize = 0;
  bool fModified = false;
  String fName;
  TIEDrawingInfo fDrawingInfo;
  bool fDrawOuter = false;
  TGUID fGuid;
  int32_t fTag = 0;
  bool fVisible = true;
  bool fVisibleBox = true;
  int32_t fTransparency = 255;
  double fOpacity = 1.0;
  int32_t fAlphaEdgeFeathering = 0;
  TRect fClientAreaBox;
  bool fCropped = false;
  bool fLocked = false;
  bool fSelectable = true;
  TIERenderOperation fOperation = ielNormal;
  TResampleFilter fResampleFilter = rfFastLinear;
  bool fUseResampleFilter = false;
  TDuvarEzView* fOwner = nullptr;
  bool fSelected = false;
  std::unique_ptr<TIEBitmap> fCachedLayerMask;
  double fPosX = 0;
  double fPosY = 0;
  int32_t fGroupIndex = 0;
  std::unique_ptr<TIEVSoftShadow> SoftShadow;
  TIELayerMagnification Magnify;

  // ---- life cycle ----------------------------------------------------------------------------------------
  // Sets Modified, drops the drawing cache when asked, and tells the owner (ImageChange).
  void LayerChange(bool ResetLayerCache);
  // The defaults of every kind, then the kind's own; frees user data the layer owns.
  virtual void SetDefaults();
  // Copies the common settings, and the kind's own when both are of one kind; user data is not copied.
  void Assign(TIELayer* Source);
  // Exchanges every setting, identity, user data and the kind's own data (pixels included) with a layer of
  // the same kind; raises "Layers must be of same type" otherwise.
  void Swap(TIELayer* OtherLayer);

  // ---- properties ----------------------------------------------------------------------------------------
  TIELayerKind Kind() const { return fKind; }
  TDuvarEzView* Owner() const { return fOwner; }
  const TIEDrawingInfo& DrawingInfo() const { return fDrawingInfo; }
  const TRect& ClientAreaBox() const { return fClientAreaBox; }

  int32_t PosX() const { return Trunc(fPosX); }
  int32_t PosY() const { return Trunc(fPosY); }
  // Up to 2147483635 places the layer; the three IELayerAlign values align it to layer 0; above them
  // nothing changes.
  void SetPosX(int32_t Value);
  void SetPosY(int32_t Value);
  int32_t Width() { return GetWidth(); }
  int32_t Height() { return GetHeight(); }
  void SetWidth(int32_t Value) { SetWidthD(Value); }
  void SetHeight(int32_t Value) { SetHeightD(Value); }
  double WidthD() const { return fResizedWidth; }
  double HeightD() const { return fResizedHeight; }
  void SetWidthD(double Value);
  void SetHeightD(double Value);
  int32_t OriginalWidth() { return GetOriginalWidth(); }
  int32_t OriginalHeight() { return GetOriginalHeight(); }

  double Rotate() const { return fRotate; }
  void SetRotate(double Value);
  double RotateCenterX() const { return fRotateCenterX; }
  double RotateCenterY() const { return fRotateCenterY; }
  void SetRotateCenterX(double Value);
  void SetRotateCenterY(double Value);
  bool AspectRatioLocked() const { return fAspectRatioLocked; }
  void SetAspectRatioLocked(bool Value);
  // False for every kind but image layers.
  bool IsMask() const { return fKind == ielkImage && fIsMask; }
  void SetIsMask(bool Value);
  bool Selected();
  void SetSelected(bool Value);
  int32_t GroupIndex() const { return fGroupIndex; }
  void SetGroupIndex(int32_t Value);

  virtual TColor BorderColor() { return fBorderColor; }
  virtual void SetBorderColor(TColor Value);
  virtual int32_t BorderWidth() { return fBorderWidth; }
  virtual void SetBorderWidth(int32_t Value);
  virtual TColor FillColor() { return fFillColor; }
  virtual void SetFillColor(TColor Value);
  TColor FillColor2() const { return fFillColor2; }
  void SetFillColor2(TColor Value);
  TIEGradientDir FillGradient() const { return fFillGradient; }
  void SetFillGradient(TIEGradientDir Value);

  bool Visible() const { return fVisible; }
  void SetVisible(bool Value);
  bool VisibleBox() const { return fVisibleBox; }
  void SetVisibleBox(bool Value);
  int32_t Transparency() const { return fTransparency; }
  void SetTransparency(int32_t Value);
  double Opacity() const { return fOpacity; }
  void SetOpacity(double Value);
  int32_t AlphaEdgeFeathering() const { return fAlphaEdgeFeathering; }
  void SetAlphaEdgeFeathering(int32_t Value);
  bool Cropped() const { return fCropped; }
  void SetCropped(bool Value);
  bool Locked() const { return fLocked; }
  void SetLocked(bool Value);
  bool Selectable() const { return fSelectable; }
  void SetSelectable(bool Value);
  TIERenderOperation Operation() const { return fOperation; }
  void SetOperation(TIERenderOperation Value);
  const String& Name() const { return fName; }
  void SetName(const String& Value);
  bool DrawOuter() const { return fDrawOuter; }
  void SetDrawOuter(bool Value);
  const TGUID& Guid() const { return fGuid; }
  void SetGuid(const TGUID& Value);
  int32_t Tag() const { return fTag; }
  void SetTag(int32_t Value);

  bool AntiAlias() const { return fAntiAlias; }
  void SetAntiAlias(bool Value) { fAntiAlias = Value; }
  TResampleFilter ResampleFilter() const { return fResampleFilter; }
  void SetResampleFilter(TResampleFilter Value) { fResampleFilter = Value; }
  bool UseResampleFilter() const { return fUseResampleFilter; }
  void SetUseResampleFilter(bool Value) { fUseResampleFilter = Value; }

  virtual bool Modified();
  virtual void SetModified(bool Value);

  // Application bytes. A positive length means the layer holds its own copy of them and frees it; a
  // pointer set without length stays the caller's.
  void* UserData() const { return fUserData; }
  int32_t UserDataLen() const { return fUserDataLen; }
  // The caller's pointer, not owned; an own copy is freed first.
  void SetUserData(void* Value);
  // Copies Len bytes (Len > 0) into the layer's own block; Len <= 0 clears the user data.
  void SetUserData(const void* Data, int32_t Len);
  // Positive: the bytes the pointer shows become the layer's own copy; 0 or less clears the user data.
  void SetUserDataLen(int32_t Value);

  TIEBitmap* Bitmap() { return GetBitmap(); }
  std::string AsSVG() { return GetAsSVG(); }

  // ---- virtual operations ------------------------------------------------------------------------------
  // The layer's pixels. Non-image layers draw themselves into one bitmap shared by all of them, valid only
  // until the next such call.
  virtual TIEBitmap* GetBitmap() = 0;
  // Draws the layer into Dest (created when null); sizes below 1 mean the original size.
  virtual void CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing,
                              bool EnableAlpha, bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly,
                              double Zoom) = 0;
  // An SVG element for the layer (UTF-8).
  virtual std::string GetAsSVG() = 0;
  virtual void CopyToBitmap(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool EnableAlpha,
                            bool UseDisplayAR);
  // Draws the layer onto the view's back buffer DstBitmap; the eight coordinates are the view's mapping of
  // layer 0 onto the buffer.
  virtual void PaintTo(TIEBitmap* DstBitmap, int32_t LyrIdx, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
                       const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                       int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool SolidBackground,
                       TResampleFilter Filter, TIEAntialiasMode RotationFilter, bool ResizingLayer);
  // The layer record of the layers stream (ielayerstream.cpp). LoadFromStream reads a record of the layer's
  // own kind whole before the layer changes; a damaged record raises EIEException and changes nothing.
  virtual void LoadFromStream(TStream& Stream) = 0;
  // CompressionFormat: -2 raw dump, -1 deflated raw dump, else an I/O file format (TIFF is written as PNG).
  virtual void SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) = 0;
  // The common part of a record, its size field a placeholder; answers where the record starts.
  int64_t SaveMetaToStream(TStream& Stream);
  // Reads the common part of the record at the position into this layer (of the record's kind); answers the
  // record version and sets fLayerSize.
  int32_t LoadMetaFromStream(TStream& Stream);

  // ---- queries -----------------------------------------------------------------------------------------
  // Index in the owner's layer list; -1 without one.
  int32_t GetIndex();
  // The layer directly above when it is a mask; otherwise null.
  TIELayer* GetLayerMask();
  virtual bool SupportsFeature(TIELayerFeatures Feature);
  virtual double PreferredAspectRatio() { return 0; }
  void RestoreAspectRatio(bool PreferredOnly = true);
  bool Owner_EnableAlphaChannel();
  bool Owner_FastDrawingActive();
  bool Owner_FastOutputActive();

  // ---- coordinates -------------------------------------------------------------------------------------
  int32_t ConvXScr2Bmp(int32_t x);
  int32_t ConvYScr2Bmp(int32_t y);
  int32_t ConvXBmp2Scr(int32_t x);
  int32_t ConvYBmp2Scr(int32_t y);
  void CalcClientAreaBox();
  void CalcPaintPos(int32_t BmpWidth, int32_t BmpHeight, int32_t& xDst, int32_t& yDst, int32_t& dxDst,
                    int32_t& dyDst, int32_t& xSrc, int32_t& ySrc, int32_t& dxSrc, int32_t& dySrc);
  void ConvertToImageLayer(double QualityFactor = 1.0, bool CropAlpha = true);

  // Renders Source with the layer's feathering and soft shadow (on a copy unless SourceIsTemporary), its
  // transparency, blend operation and opacity.
  void RenderLayerWithAdornments(TIEBitmap* DstBitmap, int32_t LyrIdx, TIEBitmap* Source, bool SourceIsTemporary,
                                 std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT, const TRect* UpdRect,
                                 int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
                                 int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool SolidBackground,
                                 TResampleFilter Filter);

  // ---- drawing only what the view shows (ielayer_paint.cpp) --------------------------------------------
  // The part of the destination rectangle that Dst (and UpdRect, edges included) lets through, as inclusive
  // columns and rows; false when nothing is left.
  static bool VisibleSpan(TIEBitmap* Dst, const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst,
                          int32_t dyDst, TRect& Span);
  // Tables of the layer's screen-to-bitmap conversions (ConvXScr2Bmp, ConvYScr2Bmp) over the inclusive Span,
  // for a bitmap of BmpW x BmpH: the span shrinks to the columns and rows that name a pixel of it. False when
  // none do or the layer has no view.
  bool ConversionTables(TRect& Span, int32_t BmpW, int32_t BmpH, std::vector<int32_t>& XT, std::vector<int32_t>& YT);
  // Feathering or a soft shadow is added to the drawing (they grow it and change its edges).
  bool HasAdornments(int32_t LyrIdx);
  // Kinds whose CopyToBitmapEx can make only a part of their drawing (fPaintWindow).
  virtual bool SupportsPaintWindow() { return false; }
  // While not empty, CopyToBitmapEx of a kind that supports it makes Dest only this part (drawing pixels,
  // right and bottom exclusive) of the CreateWidth x CreateHeight drawing; set by PaintTo around the call.
  TRect fPaintWindow;
  // The part of the whole drawing the cache holds, and that drawing's size.
  TRect fLayerCacheWindow;
  TSize fLayerCacheFullSize;

  // ---- settings as text --------------------------------------------------------------------------------
  void GetProperties(TIELayerProps& Props);
  // Every "key=value" line; lines without "=" are skipped.
  void SetProperties(const TIELayerProps& Props);
  // Never raises: a value that does not convert is dropped without notification.
  void SetProperties(const String& PropName, const String& Value);

 protected:
  virtual int32_t GetWidth();
  virtual int32_t GetHeight();
  virtual int32_t GetOriginalWidth();
  virtual int32_t GetOriginalHeight();
  // The kind's own part of Assign (Source is of the same kind), Swap, and the text form. SetKindProperty
  // answers whether the key (upper case) belongs to the kind; Bad reports a value that did not convert.
  virtual void AssignKind(TIELayer* Source) { (void)Source; }
  virtual void SwapKind(TIELayer* Other) { (void)Other; }
  virtual void GetKindProperties(TIELayerProps& Props) { (void)Props; }
  virtual bool SetKindProperty(const std::string& Key, const String& Value, bool& Bad) {
    (void)Key, (void)Value, (void)Bad;
    return false;
  }
  // Called after the rotation or the rounded stored size changed (line and text layers resize themselves).
  virtual void RotationChanged() {}
  virtual void SizeChanged() {}
  // A valid cache of the w x h drawing holding the window Window of it.
  bool CacheAvailable(int32_t w, int32_t h, const TRect& Window) const;
  // The part of a CreateWidth x CreateHeight drawing CopyToBitmapEx makes: the paint window within it, or the
  // whole drawing.
  TRect DrawingWindow(int32_t CreateWidth, int32_t CreateHeight) const;
  // RenderLayerWithAdornments; a positive BaseW x BaseH is the size of the whole drawing when Source holds
  // only a part of it (the soft shadow's growth is placed by it).
  void RenderAdorned(TIEBitmap* DstBitmap, int32_t LyrIdx, TIEBitmap* Source, bool SourceIsTemporary,
                     std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT, const TRect* UpdRect, int32_t xDst,
                     int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                     int32_t dySrc, bool EnableAlpha, bool SolidBackground, TResampleFilter Filter, int32_t BaseW,
                     int32_t BaseH);

 private:
  void FreeUserData();
  void SetPosition(int32_t Value, bool Horizontal);

  void* fUserData = nullptr;
  int32_t fUserDataLen = 0;
  std::unique_ptr<uint8_t[]> fOwnUserData;
  // The slot this layer holds in the list that owns it (-1 in none), kept by that list: a layer finds itself
  // without walking its view's layers.
  int32_t fListIndex = -1;
  friend class TIELayerList;
};

// A view's layers, bottom first. Every change goes through here, so each layer always knows its slot; the
// layers are reached read-only (no slot can be overwritten from outside). The bottom layer holds the picture:
// a change that would leave another kind than an image layer there is refused (EIEException) before anything
// changes; the list is empty only while its view is made or taken apart.
class TIELayerList {
 public:
  using Item = std::unique_ptr<TIELayer>;
  using const_iterator = std::vector<Item>::const_iterator;

  TIELayerList() = default;
  TIELayerList(const TIELayerList&) = delete;
  TIELayerList& operator=(const TIELayerList&) = delete;
  // Takes over Other's layers with their slots; Other is left empty. The layers held before go.
  TIELayerList& operator=(TIELayerList&& Other) noexcept;
  ~TIELayerList() { clear(); }

  size_t size() const { return fItems.size(); }
  bool empty() const { return fItems.empty(); }
  const Item& operator[](size_t i) const { return fItems[i]; }
  const Item& back() const { return fItems.back(); }
  const_iterator begin() const { return fItems.begin(); }
  const_iterator end() const { return fItems.end(); }
  size_t capacity() const { return fItems.capacity(); }
  void reserve(size_t n) { fItems.reserve(n); }

  // As a vector's: L is left with the caller when there is no memory to add it.
  void push_back(Item&& L);
  const_iterator insert(const_iterator Pos, Item&& L);
  void erase(const_iterator Pos) { erase(Pos, Pos + 1); }
  void erase(const_iterator First, const_iterator Last);
  void pop_back() { erase(end() - 1); }
  void clear() { erase(begin(), end()); }
  // Removes the layer at i and hands it over (out of any list).
  Item Take(size_t i);
  // Puts L in slot i and hands over the layer that was there.
  Item Replace(size_t i, Item&& L);
  // Puts the same layers in Order, bottom first, without allocating.
  void Arrange(const std::vector<TIELayer*>& Order);

  // Whether L may be layer 0.
  static bool CanBeBottom(const TIELayer* L) { return L && L->Kind() == ielkImage; }

 private:
  void CheckBottom(const TIELayer* L) const;
  void Renumber(size_t From);
  std::vector<Item> fItems;
};

class TIEImageLayer : public TIELayer {
 public:
  // An empty bitmap; with a template, one of its size and format (no pixels); with JustAssign the layer
  // takes the template object itself.
  explicit TIEImageLayer(TDuvarEzView* Owner, TIEBitmap* TemplateBitmap = nullptr, bool JustAssign = false);
  // An ie24RGB bitmap of that size.
  TIEImageLayer(TDuvarEzView* Owner, int32_t Width, int32_t Height);
  // Renders another layer of any kind at QualityFactor times its size and takes its settings.
  TIEImageLayer(TDuvarEzView* Owner, TIELayer* TemplateLayer, double QualityFactor, bool CropAlpha);
  ~TIEImageLayer() override;

  TIEBitmap* fBitmap = nullptr;
  bool fFreeBitmapOnDestroy = true;

  void SetDefaults() override;
  TIEBitmap* GetBitmap() override { return fBitmap; }
  void CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing, bool EnableAlpha,
                      bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly, double Zoom) override;
  std::string GetAsSVG() override;
  void PaintTo(TIEBitmap* DstBitmap, int32_t LyrIdx, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
               const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
               int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool SolidBackground,
               TResampleFilter Filter, TIEAntialiasMode RotationFilter, bool ResizingLayer) override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) override;
  // A record of a stream of version 1 to 6399, pixels at the position the record names (FileFormat -1, -2
  // or an I/O format); needs an owner ("Onwer not assigned").
  void LoadFromLegacyStream(TStream& Stream, int32_t HdrVersion, int32_t FileFormat);

  bool Modified() override;
  void SetModified(bool Value) override;
  bool SupportsFeature(TIELayerFeatures Feature) override;
  double PreferredAspectRatio() override;

  // Crops the bitmap to its non-transparent pixels, keeping the layer's centre; false (nothing changed)
  // when that crops nothing.
  bool CropAlpha();
  // A max(1, Width) x max(1, Height) ie24RGB bitmap in FillColor at bitmap size; a side of 1 or less also
  // puts that coordinate at 1.
  void Clear(TColor FillColor = clWhite, int32_t Width = 1, int32_t Height = 1);
  // Shows the bitmap at its own size again (no notification).
  void RestoreSize();
  // Loads a picture chosen in the I/O component's open dialog; false when cancelled or without owner.
  bool ExecuteOpenDialog();

 protected:
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  int32_t GetOriginalWidth() override;
  int32_t GetOriginalHeight() override;
  void AssignKind(TIELayer* Source) override;
  void SwapKind(TIELayer* Other) override;
  void GetKindProperties(TIELayerProps& Props) override;
  bool SetKindProperty(const std::string& Key, const String& Value, bool& Bad) override;
  void _DrawBorder(TIEBitmap* Canvas, int32_t PenWidth, int32_t X, int32_t Y, int32_t W, int32_t H);

 private:
  void InitBitmap(TIEBitmap* TemplateBitmap, bool JustAssign);
  void FreeBitmap();
};

// While alive, drawing on B's canvas lands Window.Left, Window.Top to the left and up, so that a bitmap
// holding only that window of a larger drawing is drawn with the larger drawing's coordinates.
class TIEDrawingWindowScope {
 public:
  TIEDrawingWindowScope(TIEBitmap* B, const TRect& Window);
  ~TIEDrawingWindowScope();
  TIEDrawingWindowScope(const TIEDrawingWindowScope&) = delete;
  TIEDrawingWindowScope& operator=(const TIEDrawingWindowScope&) = delete;

 private:
  TCanvas* fCanvas = nullptr;
  TPoint fSaved;
};

// The bitmap shared by all non-image layers for GetBitmap and uncached drawing (created on first use,
// 1 x 1 white ie24RGB), and its release.
TIEBitmap* IELayersSharedBitmap();
void IECleanupLayers();

// Flattens Layer2 (with its blend operation, limited by LayerMask when given) over Layer1 into Destination
// (ie24RGB, alpha channel removed when fully opaque). Destination may be a bitmap the merge reads (Layer1's
// own, to merge one layer after another into it): the result is written over it in place when it is Layer1's
// box, else made aside and put in its place.
void IELayersMerge(TIELayer* Layer1, TIELayer* Layer2, TIELayer* LayerMask, TIEBitmap* Destination,
                   TResampleFilter ZoomFilter, TColor Background, bool IgnoreCropped, bool CropToLayer1);
// Refuses, before anything changes, merging Layers in turn (each over the merge of those before it; its flag
// cuts that step's result to the lower box) when a result, or a drawing the merge makes of a layer (a
// non-image layer at QualityFactor), would leave the integers or pass the pixel limit: throws EIEException.
void IELayersMergeCheck(const std::vector<std::pair<TIELayer*, bool>>& Layers, double QualityFactor);

namespace ieinternal {
// Test support: off draws every turned image layer through a whole turned picture, as before windows were
// drawn; both give the same pixels where the window's filter is exact.
void IESetTurnedLayerWindows(bool On);
}  // namespace ieinternal
