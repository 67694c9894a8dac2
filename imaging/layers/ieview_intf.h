#pragma once
// The editing view as the image buffers, the processing component, the undo store, the clipboard, the I/O
// component and the layers see it. The layer classes are the real ones (ielayer.h); the view control
// derives from TDuvarEzView and fills in every virtual operation.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ielayer.h"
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

  // What the layers ask of their owner. Zoom per axis in percent; the screen position of the bitmap's
  // origin (the view's offsets).
  virtual double GetZoomX() = 0;
  virtual double GetZoomY() = 0;
  virtual int32_t GetOffX() = 0;
  virtual int32_t GetOffY() = 0;
  // Layers below this index keep a drawing cache; -1: all.
  virtual int32_t LayersCaching() = 0;
  // Layers draw quickly (no adornments, no supersampling) while this is true.
  virtual bool LayersFastDrawingActive() = 0;
  // Copies of layers are made quickly (the fast-output setting).
  virtual bool LayersFastOutput() = 0;
  // Every layer is drawn clipped to layer 0.
  virtual bool LayersCropped() = 0;
  virtual TResampleFilter LayersMergeFilter() = 0;
  // Selects (or deselects) every layer of the group.
  virtual void SelectByGroupIndex(int32_t GroupIndex, bool Select, bool DeselectOthers) = 0;
  // Replaces the layer (-1 all, -2 the selected ones) by an image layer drawn from it.
  virtual void LayersConvertToImageLayersEx(int32_t LayerIdx, double QualityFactor, bool CropAlpha,
                                            bool ConvertImages, bool DoSaveUndo) = 0;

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
