#pragma once
// What the image buffers and the processing component use of the editing view and its layers. The layers
// and view code derives the real classes from these and fills in every virtual operation.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"
#include "platform/core/Colors.h"
#include "platform/core/Component.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TBitmap;
class TCanvas;
class TDuvarEzProc;
class TDuvarEzIO;
class TIEMouseWheelParams;
class TIELayer;

// Called with the view as Sender; Destroying is true when the view is being destroyed.
using TIEBitmapChangeEvent = std::function<void(TObject* Sender, bool Destroying)>;
// Opaque handle of a registered bitmap-change callback; null is no handle.
using TIEBitmapChangeHandle = void*;

// Base control of the views.
class TIEView : public TComponent {
 public:
  explicit TIEView(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  // Components that asked for free notification are told while the view's callback list still exists.
  ~TIEView() override { Destroying(); }

  // The buffer of the current layer, or null when the view works only on a platform bitmap or holds none.
  virtual TIEBitmap* GetIEBitmap() = 0;
  // The platform bitmap while the legacy-bitmap mode is on, else null.
  virtual TBitmap* GetFBitmap() = 0;
  // The canvas the view paints on, owned by the view.
  virtual TCanvas* GetCanvas() = 0;

  TColor fBackground = clBtnFace;
  TColor Background() const { return fBackground; }
  // Stores the colour and repaints.
  virtual void SetBackground(TColor Value) = 0;

  // Appends a callback and answers its handle; never fails.
  TIEBitmapChangeHandle RegisterBitmapChangeEvent(TIEBitmapChangeEvent Callback) {
    fBitmapChangeEvents.push_back(std::make_unique<TIEBitmapChangeEvent>(std::move(Callback)));
    return fBitmapChangeEvents.back().get();
  }
  // A null or unknown handle is ignored.
  void RemoveBitmapChangeEvent(TIEBitmapChangeHandle Handle) {
    if (!Handle) return;
    for (auto it = fBitmapChangeEvents.begin(); it != fBitmapChangeEvents.end(); ++it)
      if (it->get() == Handle) {
        fBitmapChangeEvents.erase(it);
        return;
      }
  }
  // Calls every registered callback with this view; the view calls it when it replaces the buffer it shows
  // (Destroying false) and when it is destroyed (Destroying true).
  void CallBitmapChangeEvents(bool Destroying = false) {
    // A callback may remove itself: walk a copy of the handles.
    std::vector<TIEBitmapChangeEvent*> handles;
    for (auto& e : fBitmapChangeEvents) handles.push_back(e.get());
    for (TIEBitmapChangeEvent* h : handles) {
      bool present = false;
      for (auto& e : fBitmapChangeEvents) present = present || e.get() == h;
      if (present && *h) (*h)(this, Destroying);
    }
  }

 protected:
  std::vector<std::unique_ptr<TIEBitmapChangeEvent>> fBitmapChangeEvents;
};

// A layer of the editing view.
class TIELayer : public TObject {
 public:
  ~TIELayer() override = default;

  TGUID fGuid;
  bool fSelected = false;

  // The layer's kind; each kind overrides it.
  virtual TIELayerKind Kind() const { return ielkImage; }

  // The layer's pixel buffer; for layers that are not image layers a buffer drawn from the layer.
  virtual TIEBitmap* GetBitmap() = 0;
  // Renders the layer into Dest (created when null) at CreateWidth x CreateHeight, 0 or less meaning the
  // layer's original size.
  virtual void CopyToBitmap(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool EnableAlpha,
                            bool UseDisplayAR) = 0;
  // Appends one layer record. CompressionFormat -2: raw buffer dump, -1: zlib-compressed dump, other
  // values: that image file format.
  virtual void SaveToStream(TStream& Stream, bool MetaOnly, int32_t CompressionFormat) = 0;
  // Reads one record written by SaveToStream, leaving the stream after it.
  virtual void LoadFromStream(TStream& Stream) = 0;
};

// The editing view.
class TDuvarEzView : public TIEView {
 public:
  ~TDuvarEzView() override = default;

  // Repaints from the layers unless updates are locked.
  virtual void Update() = 0;
  // Marks the image as modified and fires the image-change event; called after Update.
  virtual void ImageChange() = 0;
  // Repaints only the given window rectangle.
  virtual void UpdateRect(const TRect& R) = 0;
  virtual void LockUpdate() = 0;
  // Decreases the lock count when above zero; repaints when it reaches zero.
  virtual void UnLockUpdate() = 0;
  virtual void Blank() = 0;

  bool fIEBitmapValid = false;

  // Selection.
  bool fSel = false;
  std::unique_ptr<TIEMask> fSelectionMask = std::make_unique<TIEMask>();
  TIESelectionBase fSelectionBase = iesbClientArea;
  virtual TPoint* GetPolySelArray() = 0;
  virtual int32_t GetPolySelCount() = 0;
  // Appends the selection stream; never fails.
  virtual void SaveSelectionToStream(TStream& Stream) = 0;
  virtual bool LoadSelectionFromStream(TStream& Stream, TIERSOptions Options) = 0;

  // Layers.
  int32_t fLayersCurrent = 0;
  virtual TIELayer* GetCurrentLayer() = 0;
  virtual int32_t GetLayersCount() = 0;
  virtual TIELayer* GetLayer(int32_t Index) = 0;
  bool fLegacyBitmap = false;
  virtual void SetLegacyBitmap(bool Value) = 0;
  TIELayerOptionsSet fLayerOptions{loAllowMultiSelect, loAutoUndoChangesByUser, loAutoPromptForImage,
                                   loAutoFixBorders};
  virtual int32_t LayersSelCount(bool bCountBackgroundLayer) = 0;
  virtual int32_t LayersAddEx(TIELayerKind Kind, int32_t PosX, int32_t PosY, int32_t Width, int32_t Height,
                              TIEBitmap* SrcBitmap, bool DoCopyBitmap, bool DoSaveUndo, bool AssignDefaults,
                              bool SelLayer) = 0;
  // -1 removes every layer, -2 the selected layers.
  virtual void LayersRemoveEx(int32_t LyrIndex, bool SaveUndo) = 0;
  virtual void LayersSaveToStream(TStream& Stream, int32_t CompressionFormat, bool SelectedOnly,
                                  bool ExcludeImageLayers, bool SaveThumbnail, const TIEProgressEvent& Progress) = 0;
  virtual bool LayersLoadFromStream(TStream& Stream, bool Append, const TIEProgressEvent& Progress) = 0;

  // Coordinates between the window and the bitmap at the present zoom and scroll position.
  virtual int32_t XScr2Bmp(int32_t x, bool CurrentLayer) = 0;
  virtual int32_t YScr2Bmp(int32_t y, bool CurrentLayer) = 0;
  virtual int32_t XBmp2Scr(int32_t x, bool CurrentLayer) = 0;
  virtual int32_t YBmp2Scr(int32_t y, bool CurrentLayer) = 0;
  double fZoomX = 100.0;

  // The view's own processing and file components, created on first use; never null.
  virtual TDuvarEzProc* GetDuvarEzProc() = 0;
  virtual TDuvarEzIO* GetDuvarEzIO() = 0;

  bool fEnableAlphaChannel = true;
  virtual void SetEnableAlphaChannel(bool Value) = 0;
  // Owned by the view.
  TIEMouseWheelParams* fMouseWheelParams = nullptr;
};

// Reads the common header of a layer record: record size, a second 32-bit value, the kind and the GUID.
// With ResetPos the stream goes back to where the record starts, else it stays after the GUID.
void ReadLayerPropsFromStream(TStream& Stream, bool ResetPos, int32_t& LayerSize, TIELayerKind& Kind, TGUID& Guid);

// Start-up and shutdown of the view module (grid pen of the global settings).
void IEInitialize_duvarezview();
void IEFinalize_duvarezview();
