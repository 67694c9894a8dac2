#pragma once
// The editing view control, as the image buffers, the processing component, the undo store, the clipboard,
// the I/O component and the layers use it. TIEView is the small base control; TDuvarEzView holds the
// layers, shows them zoomed and scrolled, maps coordinates and runs the timers. Its operations are spread
// over imaging/view/duvarezview*.cpp by topic.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/extras/ietransition.h"
#include "imaging/layers/ielayer.h"
#include "imaging/proc/frame/ieundo.h"
#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"
#include "imaging/view/iegestures.h"
#include "platform/core/Colors.h"
#include "platform/core/Component.h"
#include "platform/core/PairedScope.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/Timer.h"
#include "platform/ui/Controls.h"

class TBitmap;
class TCanvas;
class TDuvarEzProc;
class TIEUndoStep;
class TDuvarEzIO;
class TIEMouseWheelParams;
class TIEUserInteraction;
class TIECropToolInteraction;
class TIECreateLayerInteraction;
class TIEViewerGestures;
class TIEEdit;
class TIEScrollBarParams;
struct TIELoadedLayers;

// LayersAlign: 0 to 5 align to layer 0, 6 to 13 align the target layers to each other.
enum TIEAlignLayers : uint8_t {
  ilaAlignToLeft,
  ilaAlignToRight,
  ilaAlignToTop,
  ilaAlignToBottom,
  ilaAlignToHorizontalCenter,
  ilaAlignToVerticalCenter,
  ilaAlignLeftEdges,
  ilaAlignRightEdges,
  ilaAlignTopEdges,
  ilaAlignBottomEdges,
  ilaAlignHorizontalCenters,
  ilaAlignVerticalCenters,
  ilaMatchWidth,
  ilaMatchHeight
};
enum TIESoftCropMode : uint8_t { iesfNone, iesfAlphaBlend, iesfGrid, iesfAdd };
enum TIEWallpaperStyle : uint8_t { iewoNormal, iewoStretch, iewoTile };

// Called with the view as Sender; Destroying is true when the view is being destroyed.
using TIEBitmapChangeEvent = std::function<void(TObject* Sender, bool Destroying)>;
// Opaque handle of a registered bitmap-change callback; null is no handle.
using TIEBitmapChangeHandle = void*;

// Base control of the views.
class TIEView : public TCustomControl {
 public:
  explicit TIEView(TComponent* AOwner = nullptr) : TCustomControl(AOwner) { SetBorderStyle(bsSingle); }
  // Components that asked for free notification are told while the view's callback list still exists;
  // every bitmap-change callback is told that the view goes away.
  ~TIEView() override {
    Destroying();
    CallBitmapChangeEvents(true);
  }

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
  virtual void ImageChange() {}

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  // Appends a callback and answers its handle.
  TIEBitmapChangeHandle RegisterBitmapChangeEvent(TIEBitmapChangeEvent Callback) {
    auto r = std::make_unique<TBitmapChangeRecord>();
    r->Callback = std::move(Callback);
    fBitmapChangeEvents.push_back(std::move(r));
    return fBitmapChangeEvents.back().get();
  }
  // A null or unknown handle is ignored. During a call of the callbacks the record stays (so that a callback
  // that removes itself is not freed while it runs) and is no longer called; it goes once the call ends.
  void RemoveBitmapChangeEvent(TIEBitmapChangeHandle Handle) {
    if (!Handle) return;
    // Compared as numbers: a handle is only a name, never reached through.
    const auto name = reinterpret_cast<uintptr_t>(Handle);
    for (auto it = fBitmapChangeEvents.begin(); it != fBitmapChangeEvents.end(); ++it) {
      TBitmapChangeRecord* r = it->get();
      if (r->Removed || reinterpret_cast<uintptr_t>(r) != name) continue;
      if (fBitmapChangeCalls > 0)
        r->Removed = true;
      else
        fBitmapChangeEvents.erase(it);
      return;
    }
  }
  // Calls every registered callback with this view; the view calls it when it replaces the buffer it shows
  // (Destroying false) and when it is destroyed (Destroying true, after which the records are gone).
  // Every callback hears of the change whatever memory is left and whatever one of them raises (the first
  // error is raised once all have heard): a component left out would keep working on freed pixels. A
  // callback added during the call hears of the next change.
  void CallBitmapChangeEvents(bool Destroying = false) {
    if (Destroying) {
      // The records are taken out first, which allocates nothing, and a callback that removes itself finds
      // none.
      std::vector<std::unique_ptr<TBitmapChangeRecord>> records;
      records.swap(fBitmapChangeEvents);
      for (auto& r : records) {
        try {
          if (!r->Removed && r->Callback) r->Callback(this, true);
        } catch (...) {
        }
      }
      return;
    }
    const size_t n = fBitmapChangeEvents.size();
    std::exception_ptr first;
    ++fBitmapChangeCalls;
    for (size_t i = 0; i < n && i < fBitmapChangeEvents.size(); ++i) {
      TBitmapChangeRecord* r = fBitmapChangeEvents[i].get();
      if (r->Removed || !r->Callback) continue;
      try {
        r->Callback(this, false);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (--fBitmapChangeCalls == 0)
      std::erase_if(fBitmapChangeEvents, [](const std::unique_ptr<TBitmapChangeRecord>& r) { return r->Removed; });
    if (first) std::rethrow_exception(first);
  }

 protected:
  void MouseEnter() override {
    if (OnMouseEnter) OnMouseEnter(this);
  }
  void MouseLeave() override {
    if (OnMouseLeave) OnMouseLeave(this);
  }

 private:
  struct TBitmapChangeRecord {
    TIEBitmapChangeEvent Callback;
    bool Removed = false;
  };
  std::vector<std::unique_ptr<TBitmapChangeRecord>> fBitmapChangeEvents;
  int fBitmapChangeCalls = 0;  // calls of the callbacks under way (a callback may cause another)
};

// Grips of a layer's box, in the order of the grip rectangles after ieNone.
enum TIEGrip : uint8_t {
  ieNone,
  ieTopLeft,
  ieTopRight,
  ieBottomRight,
  ieBottomLeft,
  ieLeftSide,
  ieRightSide,
  ieTopSide,
  ieBottomSide,
  ieRotationCenter
};
// How layers draw while the view changes: always fast, fast during the display-stable delay, or normally.
enum TIEFastDrawing : uint8_t { iefFast, iefDelayed, iefNormal };
enum TIEGripShape : uint8_t { iegsBox, iegsCircle };
enum TIEDisplayGridKind : uint8_t { iedgNone, iedgPixelGrid, iedgGuideLines };
// Keys: OnSpecialKey may claim a key for the view; OnVirtualKey sees every key going down and up.
using TIESpecialKeyEvent = std::function<void(TObject* Sender, uint16_t CharCode, TShiftState Shift, bool& Handled)>;
using TIEVirtualKeyEvent = std::function<void(TObject* Sender, uint32_t VirtualKey, uint32_t KeyData, bool KeyDown)>;
using TIETextEditorEvent = std::function<void(TObject* Sender, int32_t Layer, TIEEdit* Editor)>;
using TIENewLayerEvent = std::function<void(TObject* Sender, int32_t LayerIdx, TIELayerKind LayerKind)>;

// Why the view updates.
enum TIEUpdateReason : uint8_t { ieurDefault, ieurScrolled, ieurZoomed, ieurSelectionChanged, ieurComponentStuffChanged };
// Smooth operations that report their end.
enum TIESmoothTask : uint8_t { iestScroll, iestZoom };
// Scroll-bar commands of the view.
enum TIEScrollCommand : uint8_t { iescPosition, iescBottom, iescTop, iescLineDown, iescLineUp, iescPageDown, iescPageUp };
enum TIENavigatorOption : uint8_t {
  ienoMouseWheelZoom,
  ienoMarkOuter,
  ienoDontAssignNavBitmap,
  ienoDontPaintSrcBitmap,
  ienoDontRefreshSrcIfNavNotFocused
};
using TIENavigatorOptions = TSet<TIENavigatorOption, 8>;

// Private messages posted to the view.
constexpr uint32_t IEM_UPDATE = 8024;
constexpr uint32_t IEM_NEWFRAME = 8025;
constexpr uint32_t IEM_EVENT = 8026;
constexpr uint32_t IEM_PROGRESS = 8027;
constexpr uint32_t IEM_FINISHWORK = 8028;
constexpr uint32_t IEM_MEDIAFOUNDATION = 8030;

// The view's own cursors (screen cursor table) and the largest zoomed layers size per axis.
constexpr TCursor IECursorFirst = 1778;
constexpr TCursor IECursorLast = 1814;
constexpr int64_t IEMaxZoomedSize = int64_t(1) << 24;
// The zooms the view takes and a view state holds (percent): one screen pixel for 10000 picture pixels up to
// 100 screen pixels for one, so that the coordinate maths and the layers drawn at screen size stay in reach.
constexpr double IEMinZoom = 0.01;
constexpr double IEMaxZoom = 10000;

class TIEPostFramesTarget;

// One animated dashed polygon of the view, in bitmap coordinates; a point with x = y = IEPOLYBREAK ends one
// sub-polygon and starts the next. The selection outline is the first of the view's list.
struct TIEAnimPoly {
  std::vector<TPoint> Poly;  // PolyCapacity entries, the first PolyCount used
  int32_t PolyCount = 0;
  int32_t PolyCapacity = 0;
  TColor Color1 = clBlack, Color2 = clWhite;
  bool Animated = true;
  int32_t AniFt = 0;
  TCanvas* Canvas = nullptr;
  bool Enabled = true;
  int32_t RX1 = 0, RY1 = 0, RX2 = 0, RY2 = 0;
  bool Sizeable = false;
  bool ShowCenter = false;
  bool IsBreak(int32_t i) const { return Poly[size_t(i)].X == IEPOLYBREAK && Poly[size_t(i)].Y == IEPOLYBREAK; }
};

using TIEOnDrawPolygon = std::function<void(TObject* Sender, int32_t polygon, int32_t point, TCanvas* Canvas,
                                            int32_t x, int32_t y)>;
using TIEMouseInResizingGripEvent = std::function<void(TObject* Sender, TIEGrip Grip)>;
using TIELayerMoveSizeEvent = std::function<void(TObject* Sender, int32_t layer, TIELayerEvent event, double& PosX,
                                                 double& PosY, double& Width, double& Height)>;

using TIEViewChangeEvent = std::function<void(TObject* Sender, int32_t Change)>;
using TIEViewChangingEvent = std::function<void(TObject* Sender, int32_t Change, double newValue)>;
using TIEZoomEvent = std::function<void(TObject* Sender, double& NewZoom)>;
using TIEFinishSmoothTaskEvent = std::function<void(TObject* Sender, TIESmoothTask Task)>;
using TIELayerNotifyEvent = std::function<void(TObject* Sender, int32_t layer, TIELayerEvent event)>;
using TIESetCursorEvent = std::function<void(TObject* Sender, TCursor& Cursor)>;
using TIEDrawCanvasEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect)>;
using TIEDrawBackgroundEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect, bool& Handled)>;
using TIEDrawLayerEvent = std::function<void(TObject* Sender, TIEBitmap* dest, int32_t LayerIndex)>;
using TIEDrawLayerBoxEvent = std::function<void(TObject* Sender, TIEBitmap* ABitmap, int32_t LayerIndex)>;
using TIEDrawLayerGripEvent =
    std::function<void(TObject* Sender, TIEBitmap* ABitmap, int32_t LayerIndex, int32_t Grip, const TRect& Rect)>;
using TIEAcquireBitmapEvent =
    std::function<void(TObject* Sender, TIEBitmap* ABitmap, int32_t DpiX, int32_t DpiY, bool& Handled)>;

// The editing view.
class TDuvarEzView : public TIEView {
 public:
  explicit TDuvarEzView(TComponent* AOwner = nullptr);
  ~TDuvarEzView() override;

  // ---- the base control's operations ------------------------------------------------------------------
  TIEBitmap* GetIEBitmap() override;
  TBitmap* GetFBitmap() override;
  TCanvas* GetCanvas() override { return Canvas(); }
  // Stores the colour, then Update and ImageChange with reason ieurComponentStuffChanged.
  void SetBackground(TColor Value) override;
  TBitmap* Bitmap() { return GetFBitmap(); }
  TIEBitmap* IEBitmap() { return GetIEBitmap(); }
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;

  // ---- update ------------------------------------------------------------------------------------------
  // Recomputes what depends on the image, the layers, the size and the settings; schedules a repaint.
  void Update() override;
  // Update with painting blocked while it runs.
  void UpdateNoPaint();
  // Marks the image as modified and fires the image-change event; called after Update.
  void ImageChange() override;
  // Repaints only the given window rectangle.
  virtual void UpdateRect(const TRect& R);
  virtual void LockUpdate();
  // Decreases the lock count when above zero; updates when it reaches zero.
  virtual void UnLockUpdate();
  // Decreases the lock count without updating.
  void UnLockUpdateEx();
  // Decreases the lock count; at zero the update is left for the next paint (an unlock while an error
  // passes).
  void UnLockUpdateDeferred() noexcept;
  int32_t LockUpdateCount() const { return fUpdateLocked; }
  virtual void LockPaint();
  // Answer the new count; UnLockPaint updates when it reaches zero.
  virtual int32_t UnLockPaint();
  virtual int32_t NPUnLockPaint();
  int32_t UnLockPaintDeferred() noexcept;
  int32_t LockPaintCount() const { return fLockPaint; }
  TIEUpdateReason UpdateReason() const { return fUpdateReason; }
  void SetUpdateReason(TIEUpdateReason Value) { fUpdateReason = Value; }

  // ---- content -----------------------------------------------------------------------------------------
  // Fills the current bitmap with Background, removes its alpha channel, Update, ImageChange.
  void Clear();
  // Stops frame play and transitions, a 1 x 1 bitmap, Clear; no image is set afterwards.
  virtual void Blank();
  // Removes every layer but the first, then Blank, under an update lock.
  void ClearAll();
  // Source: another view (layers copied), a TIEBitmap, a TBitmap, or null (Clear).
  virtual void Assign(TObject* Source);
  bool LegacyBitmap() const { return fLegacyBitmap; }
  virtual void SetLegacyBitmap(bool Value);
  // The current image layer shows Bmp (owned by the caller); null gives it a new buffer of its own.
  void SetExternalBitmap(TIEBitmap* Bmp);
  bool IsEmpty() { return GetIsEmpty(); }
  bool IsEmpty2() { return GetIsEmpty2(); }
  virtual bool GetIsEmpty();
  virtual bool GetIsEmpty2();
  // Default settings lines for new layers (key=value), created empty on first use.
  std::vector<std::string>* GetLayerDefaults();

  // ---- attached objects --------------------------------------------------------------------------------
  // The view's own processing and file components, created on first use; never null.
  virtual TDuvarEzProc* GetDuvarEzProc();
  virtual TDuvarEzIO* GetDuvarEzIO();
  TDuvarEzProc* Proc() { return GetDuvarEzProc(); }
  TDuvarEzIO* IO() { return GetDuvarEzIO(); }
  virtual void SetOnProgress(TIEProgressEvent Value);
  virtual TIEProgressEvent GetOnProgress() { return fOnProgress; }
  virtual void SetOnFinishWork(TNotifyEvent Value);
  virtual TNotifyEvent GetOnFinishWork() { return fOnFinishWork; }
  virtual void SetOnAcquireBitmap(TIEAcquireBitmapEvent Value);
  virtual TIEAcquireBitmapEvent GetOnAcquireBitmap() { return fOnAcquireBitmap; }
  void SetOnSaveUndo(TIESaveUndoEvent Value);
  int32_t DpiX();
  int32_t DpiY();
  virtual void SetDPIX(int32_t Value);
  virtual void SetDPIY(int32_t Value);
  virtual void SetDPI(int32_t dpiX, int32_t dpiY);
  std::string DuvarEzVersion() const { return "7.0.0"; }

  // ---- settings ----------------------------------------------------------------------------------------
  TIEBackgroundStyle BackgroundStyle() const { return fBackgroundStyle; }
  void SetBackgroundStyle(TIEBackgroundStyle Value);
  TColor GradientEndColor() const { return fGradientEndColor; }
  void SetGradientEndColor(TColor Value);
  TResampleFilter ZoomFilter() const { return fZoomFilter; }
  void SetZoomFilter(TResampleFilter Value);
  bool DelayZoomFilter() const { return fDelayZoomFilter; }
  void SetDelayZoomFilter(bool Value) { fDelayZoomFilter = Value; }
  int32_t DelayZoomTime() const { return fDelayZoomTicks; }
  void SetDelayZoomTime(int32_t Value) { fDelayZoomTicks = Value; }
  virtual bool LayersCropped() { return fLayersCropped; }
  void SetLayersCropped(bool Value);
  TIELayerOptionsSet LayerOptions() const { return fLayerOptions; }
  void SetLayerOptions(TIELayerOptionsSet Value);
  bool LayersDrawBox() const { return fLayersDrawBox; }
  void SetLayersDrawBox(bool Value);
  bool ScrollBarsAlwaysVisible() const { return fScrollBarsAlwaysVisible; }
  void SetScrollBarsAlwaysVisible(bool Value);
  TIEMouseInteractItems MouseInteract() const { return fMouseInteract; }
  virtual void SetMouseInteract(TIEMouseInteractItems Value);
  // The layer kind that dragging creates, while a creation item is in MouseInteract.
  bool CreateLayersEnabled() const { return fCreateLayersEnabled; }
  TIELayerKind CreateLayersKind() const { return fCreateLayersKind; }
  bool CropToolEnabled() const { return fCropToolEnabled; }
  TIESelectionOptions SelectionOptions() const { return fSelectionOptions; }
  void SetSelectionOptions(TIESelectionOptions Value);
  bool AutoFit() const { return fAutoFit; }
  void SetAutoFit(bool Value);
  bool AutoStretch() const { return fAutoStretch; }
  void SetAutoStretch(bool Value);
  bool AutoShrink() const { return fAutoShrink; }
  void SetAutoShrink(bool Value);
  bool EnableInteractionHints() const { return fEnableInteractionHints; }
  void SetEnableInteractionHints(bool Value) { fEnableInteractionHints = Value; }
  bool EnableAlphaChannel() const { return fEnableAlphaChannel; }
  virtual void SetEnableAlphaChannel(bool Value);
  TIEMouseWheelParams* MouseWheelParams() { return fMouseWheelParams; }
  void SetMouseWheelParams(const TIEMouseWheelParams* Value);
  TIEScrollBarParams* HScrollBarParams() { return fHScrollBarParams.get(); }
  TIEScrollBarParams* VScrollBarParams() { return fVScrollBarParams.get(); }
  double MouseScrollRate() const { return fMouseScrollRate; }
  void SetMouseScrollRate(double Value) { fMouseScrollRate = Value; }
  bool OffScreenPaint() const { return fOffscreenPaint; }
  void SetOffScreenPaint(bool Value) { fOffscreenPaint = Value; }

  // ---- cursors -----------------------------------------------------------------------------------------
  TCursor Cursor() const { return fCursor; }
  // Fires OnSetCursor, then shows the (possibly replaced) value and keeps it as the lasting cursor.
  void SetCursor(TCursor Value);
  bool AutoCursors() const { return fAutoCursors; }
  void SetAutoCursors(bool Value) { fAutoCursors = Value; }
  // A passing cursor (keys and mouse handling); only with AutoCursors. ScreenToo also sets the screen cursor.
  void SetTempCursor(TCursor Value, bool ScreenToo);
  void RestoreCursor();

  // ---- layer list -----------------------------------------------------------------------------------
  // Layer targets: -2 the selected layers (the current one alone without loAllowMultiSelect), -1 all.
  virtual TIELayer* GetCurrentLayer();
  virtual int32_t GetLayersCount() { return static_cast<int32_t>(fLayers.size()); }
  int32_t LayersCount() { return GetLayersCount(); }
  // Null for an index outside the list.
  virtual TIELayer* GetLayer(int32_t Index);
  TIELayer* Layers(int32_t Index) { return GetLayer(Index); }
  TIELayer* CurrentLayer() { return GetCurrentLayer(); }
  int32_t LayersCurrent() const { return fLayersCurrent; }
  virtual void SetLayersCurrent(int32_t Value);
  // Makes Value current (the nearest selectable layer at or below it while LayersSelectConstrains) and
  // re-binds the working bitmap; answers whether anything changed.
  bool SetLayersCurrentEx(int32_t Value, bool UserAction, bool DeselectOthers, bool DoUpdate);
  // SetLayersCurrentEx without its notice and update: Moved tells whether the current layer changed, so
  // that a caller tells of it once its own change is complete.
  bool ChangeLayersCurrent(int32_t Value, bool UserAction, bool DeselectOthers, bool& Moved);
  virtual void SelectByGroupIndex(int32_t GroupIndex, bool Select, bool UserAction);
  // With loAutoSelectMask, the mask above LayerIdx follows Select.
  void SelectMaskOfLayer(int32_t LayerIdx, bool Select, bool UserAction);
  // Recomputes the canvas rectangle; answers whether it changed.
  bool SyncLayers();
  // Binds the working bitmap to the current layer (layer 0's bitmap when that is not an image layer).
  void SyncBitmapToCurrentLayer();
  int32_t fIEBitmap_Width();
  int32_t fIEBitmap_Height();
  // The view's own flag or the working bitmap's.
  bool GetModified();
  bool Modified() { return GetModified(); }
  // False also clears the working bitmap's flag.
  void SetModified(bool Value);
  // A mouse gesture is moving, rotating or resizing a layer.
  bool MouseChangingLayers();
  virtual int32_t LayersSelCount(bool bCountBackgroundLayer);

  // Inserts a layer at Position (below a mask at that index, never a non-image layer at 0); answers its index.
  int32_t LayersInsertEx(int32_t Position, TIELayerKind Kind, int32_t PosX, int32_t PosY, int32_t Width, int32_t Height,
                         TIEBitmap* SrcBitmap, bool DoCopyBitmap, bool DoSaveUndo, bool AssignDefaults,
                         bool SelLayer);
  virtual int32_t LayersAddEx(TIELayerKind Kind, int32_t PosX, int32_t PosY, int32_t Width, int32_t Height,
                              TIEBitmap* SrcBitmap, bool DoCopyBitmap, bool DoSaveUndo, bool AssignDefaults,
                              bool SelLayer);
  // The short forms: undo by code, defaults, the new layer current, then OnNewLayer and ImageChange.
  // Without DoCopy the layer takes Bitmap over.
  void LayersInsert(int32_t Position, TIELayerKind Kind);
  void LayersInsert(int32_t Position, int32_t Width, int32_t Height, TIEPixelFormat PixelFormat, int32_t PosX = -1,
                    int32_t PosY = -1);
  void LayersInsert(int32_t Position, const String& FileName, int32_t PosX = -1, int32_t PosY = -1);
  void LayersInsert(int32_t Position, TIEBitmap* Bitmap, bool DoCopy = true);
  void LayersInsert(int32_t Position, TIEShape Shape, int32_t PosX = -1, int32_t PosY = -1, int32_t Width = 0,
                    int32_t Height = 0);
  void LayersInsert(int32_t Position, const String& Text, int32_t FontSize, TColor FontColor, const String& FontName,
                    TFontStyles FontStyle, int32_t PosX = -1, int32_t PosY = -1);
  int32_t LayersAdd(TIELayerKind Kind);
  int32_t LayersAdd(int32_t Width, int32_t Height, TIEPixelFormat PixelFormat, int32_t PosX = -1, int32_t PosY = -1);
  int32_t LayersAdd(const String& FileName, int32_t PosX = -1, int32_t PosY = -1);
  int32_t LayersAdd(TIEBitmap* Bitmap, bool DoCopy = true);
  int32_t LayersAdd(TIEShape Shape, int32_t PosX = -1, int32_t PosY = -1, int32_t Width = 0, int32_t Height = 0);
  int32_t LayersAdd(const String& Text, int32_t FontSize, TColor FontColor, const String& FontName,
                    TFontStyles FontStyle, int32_t PosX = -1, int32_t PosY = -1);
  // -1 removes every layer (LayersClear), -2 the selected layers. Layer 0 is cleared to 1 x 1 white unless an
  // image layer that is not a mask can take its place.
  virtual void LayersRemoveEx(int32_t LyrIndex, bool SaveUndo);
  virtual void LayersRemove(int32_t Idx);
  // Removes every layer but layer 0, resets layer 0 and clears its image (unless ClearPicture is false: the
  // caller has just put a picture there). Then, which must not fail, runs once the layers are cleared and
  // before the repaint and the notices: a notice that fails after the clear is raised with the clear (and
  // what Then did) kept.
  void LayersClear();
  void LayersClear(bool ClearPicture, const std::function<void()>& Then);
  // NewIndex: -9 bottom, -8 one down, -7 one up, -6 top, else an index. Masks travel with their layers.
  void LayersMove(int32_t CurIndex, int32_t NewIndex);
  // Props when given, else PropName=Value, on the target layers; UndoMsg empty: "Set Layer Properties".
  void LayersSetPropertiesEx(int32_t LayerIndex, const TIELayerProps* Props, const String& PropName,
                             const String& Value, bool SaveUndo, const String& UndoMsg);
  void LayersSetProperties(int32_t LayerIndex, const TIELayerProps& Props);
  void LayersSetProperties(int32_t LayerIndex, const String& PropName, const String& Value);
  // Layer 0 is never converted by index.
  virtual void LayersConvertToImageLayersEx(int32_t LayerIdx, double QualityFactor, bool CropAlpha, bool ConvertImages,
                                            bool DoSaveUndo);
  void LayersConvertToImageLayers(int32_t LayerIdx, double QualityFactor = 1.0, bool CropAlpha = true,
                                  bool ConvertImages = false);
  // Renders the two layers into Destination; equal or invalid indices do nothing.
  void LayersMergeTo(int32_t Layer1, int32_t Layer2, TIEBitmap* Destination);
  // Replaces the lower layer by the merge of both; equal or invalid indices do nothing.
  void LayersMerge(int32_t Layer1, int32_t Layer2, bool RemoveUpperLayer = true);
  // Merges the listed layers into the lowest one; an empty list merges every layer into layer 0 (or, with
  // exactly two layers, those two). A list with an index outside the list does nothing.
  void LayersMerge(const std::vector<int32_t>& LayerList);
  void LayersMerge(std::initializer_list<int32_t> LayerList) { LayersMerge(std::vector<int32_t>(LayerList)); }
  // Merges the selected layers.
  void LayersMerge();
  // The topmost layer under a screen point, -1 when none.
  int32_t FindLayerAt(int32_t x, int32_t y, bool SelectablesOnly = true);
  bool IsPointInsideLayer(int32_t x, int32_t y, int32_t LayerIdx);
  int32_t MultiSelectedLayersCount();
  std::vector<int32_t> MultiSelectedLayersList();
  bool LayersSelectConstrains() const { return fLayersSelectConstrains; }
  void SetLayersSelectConstrains(bool Value) { fLayersSelectConstrains = Value; }
  TIEFastDrawing LayersFastDrawing() const { return fLayersFastDrawing; }
  void SetLayersFastDrawing(TIEFastDrawing Value) { fLayersFastDrawing = Value; }
  void SetLayersFastOutput(bool Value) { fLayersFastOutput = Value; }
  void SetLayersMergeFilter(TResampleFilter Value) { fLayersMergeFilter = Value; }
  TIENewLayerEvent OnNewLayer;

  // Writes the layers stream at the position: every layer, or the selected ones, image layers left out on
  // request; Progress (when set) gets the I/O component as sender.
  virtual void LayersSaveToStream(TStream& Stream, int32_t CompressionFormat, bool SelectedOnly, bool ExcludeImageLayers,
                          bool SaveThumbnail, const TIEProgressEvent& Progress);
  // Reads a layers stream at the position, replacing the layers (the first record goes to layer 0) or
  // appended on top. False when the stream does not start with a layers header; a damaged stream raises
  // EIEException and leaves layers, current layer and pixels as they were.
  virtual bool LayersLoadFromStream(TStream& Stream, bool Append, const TIEProgressEvent& Progress);
  virtual int32_t LayersCaching() { return fLayersCaching; }
  virtual bool LayersFastDrawingActive();
  virtual bool LayersFastOutput() { return fLayersFastOutput; }
  virtual TResampleFilter LayersMergeFilter() { return fLayersMergeFilter; }
  // Fires OnLayerNotify, OnLayerSelectionChange for (de)selection, ImageChange for finished edits.
  virtual void DoLayerNotify(int32_t layer, TIELayerEvent event);
  // Mouse gesture state read by the layer list (set by the mouse handling).
  int32_t fMovingLayer = -1;
  int32_t fRotatingLayer = -1;
  TIEGrip fLayerResizing = ieNone;
  int32_t fNextLayerPosition = 0;

  // ---- selection (what other code reads; the selection model completes it) -----------------------------
  virtual TPoint* GetPolySelArray() { return fHPolySel->PolyCount ? fHPolySel->Poly.data() : nullptr; }
  virtual int32_t GetPolySelCount() { return fHPolySel->PolyCount; }
  virtual void SaveSelectionToStream(TStream& Stream);
  virtual bool LoadSelectionFromStream(TStream& Stream, TIERSOptions Options);
  bool Selected() const { return fSel; }
  int32_t SelectionMaskDepth() const { return fSelectionMaskDepth; }
  // 1 or 8 (others ignored): removes the selection and reallocates the mask.
  void SetSelectionMaskDepth(int32_t Value);
  int32_t SelectionIntensity() const { return fSelectionIntensity; }
  void SetSelectionIntensity(int32_t Value);
  // Removes the selection.
  virtual void Deselect();

  // ---- zoom, scroll and coordinates --------------------------------------------------------------------
  double Zoom() const { return fZoomX; }
  double ZoomX() const { return fZoomX; }
  double ZoomY() const { return fZoomY; }
  virtual double GetZoomX() { return fZoomX; }
  virtual double GetZoomY() { return fZoomY; }
  void SetZoom(double Value);
  void SetZoomX(double Value);
  void SetZoomY(double Value);
  virtual void SetZoomNoUpdate(double Value);
  virtual void SetZoomXNoUpdate(double Value);
  virtual void SetZoomYNoUpdate(double Value);
  // Zooms keeping the screen point (x, y) in place, or centring it.
  void ZoomAt(int32_t x, int32_t y, double ZoomVal, bool Center);
  void ZoomIn();
  void ZoomOut();
  double GetIdealZoom();
  double GetFitValue();
  void Fit(bool StretchSmall = true);
  void Stretch();
  void FitToWidth();
  void FitToHeight();
  void ZoomSelection(bool AspectRatio);
  void ZoomSelectionEx(bool AspectRatio, bool FireZoomIn);
  void CenterImage();
  int32_t ViewX() const { return fViewX; }
  int32_t ViewY() const { return fViewY; }
  void SetViewX(int32_t Value);
  void SetViewY(int32_t Value);
  void SetViewXY(int32_t x, int32_t y);
  void GetMinViewXY(int32_t& mx, int32_t& my);
  void GetMaxViewXY(int32_t& mx, int32_t& my);
  virtual int32_t XScr2Bmp(int32_t x, bool CurrentLayer = false);
  virtual int32_t YScr2Bmp(int32_t y, bool CurrentLayer = false);
  virtual int32_t XBmp2Scr(int32_t x, bool CurrentLayer = false);
  virtual int32_t YBmp2Scr(int32_t y, bool CurrentLayer = false);
  virtual int32_t GetOffX() { return fOffX; }
  virtual int32_t GetOffY() { return fOffY; }
  int32_t OffsetX() const { return fOffX; }
  int32_t OffsetY() const { return fOffY; }
  int32_t ExtentX() const { return fExtX; }
  int32_t ExtentY() const { return fExtY; }
  virtual void CalcPaintCoords();
  virtual void CreateCoordConvLUT();
  virtual void UpdateLimits();
  int32_t QuantizeViewX(int32_t v);
  int32_t QuantizeViewY(int32_t v);
  void GetRenderRectangles(int32_t& xDst, int32_t& yDst, int32_t& dxDst, int32_t& dyDst, int32_t& xSrc, int32_t& ySrc,
                           int32_t& dxSrc, int32_t& dySrc);
  // The client size the view works with (50 without a window, the control size when painting off screen).
  int32_t ClientWidth() { return GetClientWidth(); }
  int32_t ClientHeight() { return GetClientHeight(); }
  virtual int32_t GetClientWidth();
  virtual int32_t GetClientHeight();
  // The client size less the ruler areas (no rulers are shown here).
  int32_t ClientWidthLessRulers() { return GetClientWidth(); }
  int32_t ClientHeightLessRulers() { return GetClientHeight(); }
  int32_t IdealComponentWidth();
  int32_t IdealComponentHeight();
  int32_t IdealImageWidth();
  int32_t IdealImageHeight();
  TIEHAlign ImageHorizAlignment() const { return fHAlign; }
  TIEVAlign ImageVertAlignment() const { return fVAlign; }
  void SetImageHorizAlignment(TIEHAlign Value);
  void SetImageVertAlignment(TIEVAlign Value);
  bool Center() const { return fHAlign == iehCenter && fVAlign == ievCenter; }
  void SetCenter(bool Value);
  TScrollStyle ScrollBars() const { return fScrollBars; }
  virtual void SetScrollBars(TScrollStyle Value);
  bool FlatScrollBars() const { return fFlatScrollBars; }
  void SetFlatScrollBars(bool Value);
  bool RequiresScrollBars();
  // Runs a scroll command on one axis (Value for iescPosition).
  void ScrollCommand(bool Horizontal, TIEScrollCommand Command, int32_t Value);
  virtual bool HasParentWindow();
  // Links a second view that shows the whole image with a frame around this view's visible part.
  void SetNavigator(TDuvarEzView* nav, TIENavigatorOptions Options = TIENavigatorOptions());
  TDuvarEzView* Navigator() const { return fNavigator; }
  bool IsNavigator() const { return fIsNavigator; }
  // On a navigator: the bitmap rectangle of the linked view's visible part.
  TRect fNavigatorFrame;

  // ---- timers, smooth scroll and zoom, view change ------------------------------------------------------
  virtual void ViewChange(int32_t Change);
  virtual void ViewChanging(int32_t Change, double newValue);
  void SetDisplayStable(bool Stable);
  int32_t DelayTimer() const { return fDelayTimer; }
  void SetDelayTimer(int32_t Value);
  // The outline timer, created on first need (disabled, 210 ms); its ticks count the delays down.
  TTimer* AnimPolyTimer();
  void StartAnimPolyTimer();
  void SetViewXYSmooth(int32_t x, int32_t y);
  void StopSmoothScroll();
  int32_t SmoothScrollValue() const { return fSmoothScrollValue; }
  void SetSmoothScrollValue(int32_t Value) { fSmoothScrollValue = Value; }
  void SetZoomSmooth(double z);
  void StopSmoothZoom();
  int32_t SmoothZoomValue() const { return fSmoothZoomValue; }
  void SetSmoothZoomValue(int32_t Value) { fSmoothZoomValue = Value; }
  bool Playing() const { return fPlaying; }
  void SetPlaying(bool Value);
  bool PlayLoop() const { return fPlayLoop; }
  void SetPlayLoop(bool Value) { fPlayLoop = Value; }
  bool PlayTimerRunning() const { return fPlayTimer != nullptr; }
  // Mirrors this view's bitmap into Target about Delay ms late, sampled every Interval ms.
  void BeginPostFrames(TDuvarEzView* Target, int32_t Delay, int32_t Interval);
  void EndPostFrames(TDuvarEzView* Target);
  // Transitions: PrepareTransition keeps what the view shows as the start picture; RunTransition shows
  // frames from it to what the view shows then, stepped by a timer over Duration ms.
  void PrepareTransition();
  void RunTransition(int32_t Effect, int32_t Duration);
  // Pan and zoom of the given kind over the picture.
  void RunTransition(int32_t Effect, int32_t Duration, TIEPanZoomType PanZoomEffect, int32_t iZoomLevel,
                     int32_t Smoothing = 96);
  // Pan and zoom between two rectangles of the picture (fitted to its proportions when asked).
  void RunTransition(int32_t Effect, int32_t Duration, const TRect& StartRect, const TRect& EndRect,
                     bool bMaintainAspectRatio = true, int32_t Smoothing = 96);
  // Prepares frames between two pictures without running (pan and zoom shows OriginalBitmap); a
  // positive size scales both pictures to it.
  void PrepareTransitionBitmaps(TBitmap* OriginalBitmap, TBitmap* TargetBitmap, int32_t Effect, int32_t iWidth = -1,
                                int32_t iHeight = -1);
  // The prepared frame at TransitionProgress percent (0..100).
  void CreateTransitionBitmap(double TransitionProgress, TBitmap* DestBitmap);
  void AbortTransition();
  bool TransitionRunning() const;
  TIETransitionTiming TransitionTiming() const;
  void SetTransitionTiming(TIETransitionTiming Value);
  std::function<void(TObject* Sender, int32_t Percent)> OnTransitionStep;
  std::function<void(TObject* Sender, TBitmap* Frame)> OnTransitionPaint;
  TNotifyEvent OnTransitionStop;

  // ---- painting -----------------------------------------------------------------------------------------
  // Bounding rectangle of the layers (only the selected ones with SelOnly) in bitmap pixels; layers that
  // are cropped (or all with LayersCropped) count only within layer 0.
  TIERectangle LayersRect(bool SelOnly = false, bool ExcludeLayer0 = false);
  int32_t MaxLayerWidth() { return LayersRect(false, false).width; }
  int32_t MaxLayerHeight() { return LayersRect(false, false).height; }
  // Renders background, layers and (with DrawGadgets) boxes, grips and the pixel grid into Dest, a
  // client-sized 24-bit buffer; UpdRect limits the background.
  virtual void PaintToEx(TIEBitmap* Dest, const TRect* UpdRect, bool DrawBackground, bool DrawGadgets);
  // Rebuilds the back buffer when marked and copies R of it to the window.
  void PaintRect(const TRect& R);
  // On a navigator with ienoMarkOuter: the back buffer greyed outside the frame; else null.
  TIEBitmap* MarkOuterBuffer();
  TIEBitmap* BackBuffer() { return fBackBuffer.get(); }
  // Called after each layer is drawn into the buffer; nothing here.
  virtual void AfterDrawLayer(int32_t LayerIndex, TIEBitmap* Bitmap, const TRect* UpdRect);
  // The background style over a canvas of that size (-1: the control's size).
  void DrawBackgroundToCanvas(TCanvas* ACanvas, int32_t iWidth = -1, int32_t iHeight = -1);
  // Size and brush of the chessboard; Color1 becomes Background and Color2 GradientEndColor (the second
  // colour, then customised), each unless clNone.
  void SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle, TColor Color1 = clNone, TColor Color2 = clNone);
  int32_t ChessboardSize() const { return fChessboardSize; }
  TBrushStyle ChessboardBrushStyle() const { return fChessboardBrushStyle; }
  // Draws every layer at 100 % into Destination (resized to the layers rectangle with AdjustBitmap).
  void LayersDrawTo(TIEBitmap* Destination, bool AdjustBitmap = true);
  // Flattens the layers into layer 0: through the layer merge with AlphaCompositing, else drawn over the
  // background colour.
  void LayersMergeAll(bool AlphaCompositing = true);
  void LayersSaveMergedTo(TIEBitmap* Destination, bool FastOutput = false);
  bool LayersSaveMergedTo(const String& FileName, bool FastOutput = false);
  bool LayersSaveMergedTo(TStream& Stream, int32_t FileType, bool FastOutput = false);
  // On change stores the value and, unless -1, empties every layer's drawing cache.
  void SetLayersCaching(int32_t Value);
  // The nine grip rectangles of a layer (corners, sides, rotation centre) in screen pixels.
  void CalcLayerGripCoords(int32_t LayerIndex, TRect (&Grips)[9]);
  // The current layer's grip under a screen point; the rotation centre only with miRotateLayers.
  TIEGrip FindLayerGrip(int32_t x, int32_t y);
  // FindLayerGrip, then the selected unlocked layers above 0; bSetCurrent makes a hit layer current.
  TIEGrip FindLayerGripAnySel(int32_t x, int32_t y, bool bSetCurrent);
  // The current layer's grip whose centre is nearest to the point, with that distance.
  TIEGrip FindLayerGripDist(int32_t x, int32_t y, double& Distance);
  void DrawLayerBox(TIEBitmap* ABitmap, int32_t idx);
  void DrawLayerOuter(TIEBitmap* ABitmap, int32_t idx);
  void DrawLayerGrips(TIEBitmap* ABitmap, int32_t idx);
  void DrawLayerRotationCenter(TIEBitmap* ABitmap, int32_t idx);
  void SetLayersBoxStyle(TPenStyle PenStyle, TPenMode PenMode, int32_t PenWidth, TColor PenColor);
  void SetLayersGripStyle(TColor Color1, TColor Color2, TBrushStyle BrushStyle, int32_t Size, TIEGripShape Shape);
  TIEDisplayGridKind DisplayGridKind() const { return fDisplayGridKind; }
  void SetDisplayGridKind(TIEDisplayGridKind Value);
  int32_t DisplayGridLyr() const { return fDisplayGridLyr; }
  void SetDisplayGridLyr(int32_t Value);
  bool DisplayGrid() const { return fDisplayGridKind != iedgNone; }
  void SetDisplayGrid(bool Value);
  TColor HighlightedPixelColor() const { return fHighlightedPixelColor; }
  void SetHighlightedPixelColor(TColor Value) { fHighlightedPixelColor = Value; }
  int32_t MinBitmapSize() const { return fMinBitmapSize; }
  void SetMinBitmapSize(int32_t Value);
  bool DrawVersion() const { return fDrawVersion; }
  void SetDrawVersion(bool Value);
  bool LayersRotationUseFilterOnPreview() const { return fLayersRotationUseFilterOnPreview; }
  void SetLayersRotationUseFilterOnPreview(bool Value) { fLayersRotationUseFilterOnPreview = Value; }
  TIEDrawLayerBoxEvent OnDrawLayerBox;
  TIEDrawLayerGripEvent OnDrawLayerGrip;

  // ---- events ------------------------------------------------------------------------------------------
  TNotifyEvent OnImageChange;
  TIEViewChangingEvent OnViewChanging;
  TIEViewChangeEvent OnViewChange;
  TIEFinishSmoothTaskEvent OnFinishSmoothTask;
  TNotifyEvent OnPaint;
  TNotifyEvent OnDrawBackBuffer;
  TIEDrawCanvasEvent OnDrawCanvas;
  TIEDrawBackgroundEvent OnDrawBackground;
  TIEDrawLayerEvent OnDrawLayer;
  TIELayerNotifyEvent OnLayerNotify;
  TNotifyEvent OnLayerSelectionChange;
  TIEZoomEvent OnZoomIn;
  TIEZoomEvent OnZoomOut;
  TNotifyEvent OnSelectionChanging;
  TNotifyEvent OnBeforeSelectionChange;
  TNotifyEvent OnSelectionChange;
  TIESetCursorEvent OnSetCursor;
  TNotifyEvent OnDShowNewFrame;
  TNotifyEvent OnDShowEvent;

  // ---- state (fields as other parts of the suite read them) ---------------------------------------------
  bool fIEBitmapValid = false;
  // Selection.
  bool fSel = false;
  std::unique_ptr<TIEMask> fSelectionMask = std::make_unique<TIEMask>();
  TIESelectionBase fSelectionBase = iesbClientArea;
  TIESelectionBase fSavedSelectionBase = iesbClientArea;
  int32_t fSelectionMaskDepth = 1;
  int32_t fSelectionIntensity = 1;
  TIESelectionOptions fSelectionOptions{iesoAnimated, iesoSizeable, iesoMoveable, iesoCanScroll,
                                        iesoAllowMoveByKeyboard};
  bool fPolySelecting = false;
  // Layers.
  int32_t fLayersCurrent = 0;
  TIELayerList fLayers;
  TIERectangle fLayersRect;
  TIEBitmap* fIEBitmap = nullptr;
  TBitmap* fBitmap = nullptr;
  bool fLegacyBitmap = true;
  TIELayerOptionsSet fLayerOptions{loAllowMultiSelect, loAutoUndoChangesByUser, loAutoPromptForImage,
                                   loAutoFixBorders};
  int32_t fBitmapWidth = 0, fBitmapHeight = 0;
  int32_t fUpdate_MaskCache = -1;
  // Zoom and placement.
  double fZoomX = 100.0, fZoomY = 100.0;
  double fZoomD100X = 1.0, fZoomD100Y = 1.0, f100DZoomX = 1.0, f100DZoomY = 1.0;
  int32_t fViewX = 0, fViewY = 0;
  int32_t fOffX = 0, fOffY = 0, fExtX = 0, fExtY = 0;
  int32_t fZZWW = 0, fZZHH = 0;
  int32_t fo1x = 0, fo1y = 0, fo2x = 0, fo2y = 0, frx = 0, fry = 0;
  double fRXScroll = 1.0, fRYScroll = 1.0;
  // Coordinate mapping. Only the screen-to-bitmap windows of the visible part are held (the layers are drawn
  // through them); any other entry of the mapping over the whole zoomed canvas (fLutLenX/Y + 2 screen
  // positions) is computed when asked, so nothing is sized by the layers. Starts index that whole mapping.
  std::vector<int32_t> fXScr2Bmp, fYScr2Bmp;
  int32_t fXScr2BmpStart = 0, fYScr2BmpStart = 0, fXBmp2ScrStart = 0, fYBmp2ScrStart = 0;
  int32_t fXScr2BmpSize = 0, fYScr2BmpSize = 0, fXBmp2ScrSize = 0, fYBmp2ScrSize = 0;
  bool fLutValid = false;
  int64_t fLutLenX = 0, fLutLenY = 0;
  double fLutLastZoomX = 0, fLutLastZoomY = 0;
  int32_t fLutLastFRX = 0, fLutLastFRY = 0, fLutLastMaxLayerWidth = 0, fLutLastMaxLayerHeight = 0;
  // Update and paint state.
  int32_t fUpdateLocked = 0;
  int32_t fLockPaint = 0;
  TIEUpdateReason fUpdateReason = ieurDefault;
  bool fUpdateBackBuffer = true;
  bool fFullUpdateRequest = true;
  bool fUpdating = false;
  bool fRepeatRequested = false;
  // An update was asked for and has not completed (it raised, or an unlock left it): the next paint runs it.
  bool fUpdatePending = false;
  int32_t fBlockPaint = 0;
  bool fUpdateInvalidate = true;
  bool fOffscreenPaint = false;
  std::unique_ptr<TIEBitmap> fBackBuffer;
  // A navigator with ienoMarkOuter shows this copy of the back buffer, greyed outside the frame.
  std::unique_ptr<TIEBitmap> fNavBackBuffer;
  int32_t fStable = 0;
  int32_t fStable2 = 0;
  int32_t fDelayZoomTicks = 4;
  int32_t fDelayAniSelTicks = 2;
  bool fEnableAlphaChannel = true;
  // Owned by the view.
  TIEMouseWheelParams* fMouseWheelParams = nullptr;

  // ---- what the filter engine's live preview reads ----------------------------------------------------
  TIEMask* SelectionMask() { return fSelectionMask.get(); }
  // Repaints at once (the window's content is rebuilt).
  void Refresh() { Repaint(); }
  // Copies the displayed image part of the back buffer (from OffsetX, OffsetY) to ACanvas at (0, 0).
  void DrawTo(TCanvas* ACanvas);

  // ==== selections: model, outline, operations, stream and stack (duvarezview_select*.cpp) =============
  // Coordinates are in SelectionBase: client coordinates of the current layer, or bitmap coordinates.
  TIESelectionBase SelectionBase() const { return fSelectionBase; }
  void SetSelectionBase(TIESelectionBase Value) { fSelectionBase = Value; }
  // Rectangle; x2 and y2 are exclusive ends. A zero width or height selects nothing.
  virtual void Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIESelOp Op = iespReplace);
  // The rectangle polygon only (the mask is drawn by EndSelect).
  void SelectEx(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIESelOp Op, bool Square, bool Confine);
  // Marks the view selected and starts a shape: after a break when adding to a polygon, else in an emptied one.
  void BeginSelectionShape(TIESelOp Op);
  void SelectEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height, TIESelOp Op = iespReplace);
  void SelectRoundRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, int32_t RoundWidth,
                       int32_t RoundHeight, TIESelOp Op = iespReplace);
  virtual void AddSelPoint(int32_t x, int32_t y);
  void AddSelPointEx(int32_t x, int32_t y);
  void AddSelBreak();
  void AddSelBreakEx();
  void DelLastSelPoint();
  // Draws the polygon into the mask (adding to it); an empty result removes the selection.
  virtual void EndSelect();
  // After the caller filled the mask directly.
  void SelectCustom();
  void TerminatePolySelection(bool KeepMask, bool RemoveLastPoint);
  void DoDoubleClickEx(bool KeepMask);
  void MoveSelection(int32_t MoveX, int32_t MoveY, bool Sizing = false);
  int32_t SelectMoveEx(int32_t Grip, int32_t MoveX, int32_t MoveY, bool CutBorders);
  // Answers the grip that applies after the resize (mirrored when the rectangle flipped).
  TIEGrip SelectResizeEx(TIEGrip Grip, int32_t x, int32_t y, bool KeepAspect);
  bool IsPointInsideSelection(int32_t x, int32_t y);
  int32_t PolySelCount() { return GetPolySelCount(); }
  TPoint* PolySelPoints() { return GetPolySelArray(); }
  // (0, 0) outside 0 .. PolySelCount - 1.
  TPoint GetPolySel(int32_t idx);
  TIEGrip GetGripAt(int32_t x, int32_t y);
  TIEGrip GetResizingGrip(int32_t x, int32_t y, TShiftState Shift);
  int32_t GetMovingGrip(int32_t x, int32_t y, TShiftState Shift);
  void ShowSelectionEx(bool Redraw);
  void HideSelectionEx(bool Repaint);
  bool VisibleSelection() const { return fVisibleSelection; }
  void SetVisibleSelection(bool Value);
  int32_t SelectionGridSize() const { return std::max(SelectionGridWidth, SelectionGridHeight); }
  void SetSelectionGridSize(int32_t Value) { SelectionGridWidth = SelectionGridHeight = Value; }
  void SetSelectionGripStyle(TColor GripColor1, TColor GripColor2, TBrushStyle GripBrushStyle, int32_t GripSize,
                             bool ExtendedGrips, TIEGripShape Shape);
  void GetSelectionGripStyle(TColor& GripColor1, TColor& GripColor2, TBrushStyle& GripBrushStyle, int32_t& GripSize,
                             bool& ExtendedGrips, TIEGripShape& Shape);
  TRect AdjustRectToAspectRatio(const TRect& Rect, bool FullClient);
  TColor SelColor1() const { return fSelColor1; }
  TColor SelColor2() const { return fSelColor2; }
  void SetSelColor1(TColor Value);
  void SetSelColor2(TColor Value);
  double SelectionAspectRatio() const { return fSelectionAspectRatio; }
  void SetSelectionAspectRatio(double Value);
  void SetSelectionMarkOuterStyle(int32_t Alpha, TColor Color);
  // 8-bit masks only: blurs the selection's edge by Radius.
  void MakeSelectionFeather(double Radius);
  // While a selection is being drawn the outline polygon's box (right and bottom less 1), else the mask's.
  int32_t SelX1();
  int32_t SelY1();
  int32_t SelX2();
  int32_t SelY2();
  TRect SelectedRect();
  bool DelayDisplaySelection() const { return fDelayDisplaySelection; }
  void SetDelayDisplaySelection(bool Value) { fDelayDisplaySelection = Value; }

  // Animated polygons; the handle is the record.
  TIEAnimPoly* AnimPolygonNew(TColor VColor1, TColor VColor2, bool VAnimated, bool VSizeable);
  void AnimPolygonDel(TIEAnimPoly* ap);
  void AnimPolygonAddPt(TIEAnimPoly* ap, int32_t x, int32_t y);
  void AnimPolygonAddPtEx(TIEAnimPoly* ap, int32_t x, int32_t y);
  void AnimPolygonAddBreak(TIEAnimPoly* ap);
  void AnimPolygonClear(TIEAnimPoly* ap);
  void AnimPolygonRemoveLast(TIEAnimPoly* ap);
  void AnimPolygonRemoveLastPoint(TIEAnimPoly* ap);
  void AnimPolygonMove(TIEAnimPoly* ap, int32_t dx, int32_t dy, int32_t MaxX, int32_t MaxY, bool CutBorders);
  void AnimPolygonEnabled(TIEAnimPoly* ap, bool Value);
  // Advances the dash phases when Sender is the outline timer, then has the outlines redrawn.
  void AniPolyFunc(TObject* Sender, bool CheckLock);
  virtual void DrawSelectionGrid(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void DoBeforeSelectionChange();
  void DoSelectionChanging();
  void DoSelectionChange();

  // Operations on the selected pixels of the current image layer.
  virtual TIEBitmap* GetAlphaChannel();
  virtual bool GetHasAlphaChannel();
  TIEBitmap* AlphaChannel() { return GetAlphaChannel(); }
  bool HasAlphaChannel() { return GetHasAlphaChannel(); }
  virtual void RemoveAlphaChannel(bool Merge);
  // Mirrors 8-bit degrees (v -> SelectionIntensity - v); flips a 1-bit mask. A full selection is removed.
  void InvertSelection();
  void SetSelectedAreaAlpha(int32_t Alpha);
  void ApplyBitmapToSelection(TIEBitmap* SrcBitmap, bool MergeAlpha, bool MaintainAspectRatio, bool CanStretch);
  void CopySelectionToBitmap(TIEBitmap* DestBitmap, bool FillBackground);
  void CopySelectionToIEBitmap(TIEBitmap* DestBitmap, bool FillBackground) {
    CopySelectionToBitmap(DestBitmap, FillBackground);
  }
  // The platform-bitmap forms work on a 24-bit (or 1-bit) copy.
  void ApplyBitmapToSelection(TBitmap* SrcBitmap, bool MaintainAspectRatio, bool CanStretch);
  void CopySelectionToBitmap(TBitmap* DestBitmap, bool FillBackground);
  // Dest: another view (its bitmap), or a platform bitmap; anything else is ignored.
  void AssignSelTo(TObject* Dest);
  // Blends the working bitmap by its alpha onto Dest (made 24-bit) at (DestX, DestY).
  void CopyToBitmapWithAlpha(TBitmap* Dest, int32_t DestX, int32_t DestY);
  void SetSelectedPixelsColor(TRGB color);
  void SetAlphaRangePixelsColor(int32_t alphaMin, int32_t alphaMax, TRGB color);
  void LayersCropBackground(bool SelectedOnly, int32_t FillAlpha, bool AllowReduce, bool AllowEnlarge);
  // A bad index or a non-image target changes nothing.
  void LayersCopyToAlpha(int32_t DestLayer);
  int32_t LayersCreateFromAlpha();

  // Colour selections.
  void SelectMagicWand(int32_t x, int32_t y, TIESelOp Op);
  void SelectColors(TRGB StartColor, TRGB FinalColor, TIESelOp Op);
  void SelectColors(TRGB Color, TIESelOp Op);
  void SelectColors(int32_t ColorIndex, TIESelOp Op);
  void SelectNonAlpha(TIESelOp Op);
  int32_t MagicWandTolerance = 15;
  TIEMagicWandMode MagicWandMode = iewInclusive;
  bool MagicWandMaxFilter = false;

  // Stream, files and the stack. A bad record raises EIEException and leaves the selection as it was.
  void SaveSelectionToFile(const std::string& FileName);
  void LoadSelectionFromFile(const std::string& FileName, TIERSOptions Options = iersNone);
  bool MergeSelectionFromStream(TStream& Stream);
  void MergeSelectionFromFile(const std::string& FileName);
  void SaveSelection();
  bool RestoreSelection(bool Remove = true, TIERSOptions Options = iersNone);
  bool DiscardSavedSelection();
  int32_t SavedSelectionsCount() const { return static_cast<int32_t>(fSavedSelection.size()); }

  TNotifyEvent OnMouseInSel;
  TIEOnDrawPolygon OnDrawPolygon;

  std::vector<std::unique_ptr<TIEAnimPoly>> fAnimPoly;
  TIEAnimPoly* fHPolySel = nullptr;  // the selection outline, first of fAnimPoly
  bool fLassoSelecting = false, fRectSelecting = false, fCircSelecting = false;
  TIEGrip fRectResizing = ieNone;
  int32_t fSelectMoving = -1;
  bool fRectMoving = false;
  int32_t flx1 = 0, fly1 = 0, flx2 = 0, fly2 = 0;
  bool fVisibleSelection = true;
  TColor fSelColor1 = clBlack, fSelColor2 = clWhite;
  TColor fGripColor1 = clBlack, fGripColor2 = 0xBAFFFF;
  TBrushStyle fGripBrushStyle = bsSolid;
  int32_t fGripSize = 5;
  TIEGripShape fGripShape = iegsCircle;
  bool fExtendedGrips = true;
  int32_t SelectionGridWidth = 1, SelectionGridHeight = 1;
  int32_t fAniCounter = 0;
  double fSelectionAspectRatio = -1;
  int32_t SelectionAbsWidth = 100, SelectionAbsHeight = 100;
  bool EnableShiftKey = true;
  bool ForceALTkey = false;
  int32_t fSelectionMarkOuterAlpha = -1;
  TColor fSelectionMarkOuterColor = clWhite;
  // Screen rectangle of the last drawn selection rectangle (for a navigator).
  TRect fSelectionRectOnScreen;
  std::vector<std::unique_ptr<TMemoryStream>> fSavedSelection;
  // Milliseconds the last mask outline took to draw.
  int64_t fLastOutlineMs = 0;
  bool fMouseMoveScrolling = false;
  // Draws the enabled outline polygons over the painted frame, and the rubber band of a polygon gesture.
  void DrawAnimPolys();
  // Into the back buffer after the layers: the filled selection (iesoFilled) and the marked outside
  // (iesoMarkOuter).
  void PaintSelection(TIEBitmap* ABitmap);

  // ==== mouse interaction (duvarezview_mouse.cpp) =======================================================
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void DblClick() override;
  // The rectangle or ellipse of the gesture from the anchor to (X, Y), client coordinates.
  void MouseSelectRectangle(int32_t X, int32_t Y, TShiftState Shift);
  void MouseSelectCircle(int32_t X, int32_t Y, TShiftState Shift);
  void MouseResizeLayer(int32_t X, int32_t Y, bool AltDown);
  // A rotated image layer resized along its own axes: the corner (or side) opposite the dragged grip stays
  // where it was at the press, the dragged one follows the pointer.
  void MouseResizeRotatedLayer(int32_t X, int32_t Y, bool Keep);
  // One scroll step towards the last pointer position when it lies outside the image; a 30 ms timer
  // repeats it while the button is held.
  void MouseMoveScroll();
  virtual void SubMouseMoveScroll(int32_t dx, int32_t dy);
  // A click on the layers as the moving gesture takes it: the layer under the point becomes current (or,
  // with Shift in multi-select, is deselected); answers the layer to move, -1 for none.
  int32_t ClickSelectLayer(int32_t X, int32_t Y, bool Shift);
  // With LayersFastDrawing iefDelayed, layers draw fast until the timer's full-quality redraw.
  void ArmDelayedDrawing();
  void _MoveSelLayers(int32_t dx, int32_t dy);
  void _RotateSelLayers(bool Snap);
  void LayersRepositionAll(int32_t MoveX, int32_t MoveY, bool SelectedOnly, bool Sizing);
  void LayersRotateAll(double Value, bool bSelectedOnly, bool bFixRotations);
  void LayersSizeAll(double HorzSizing, double VertSizing, bool bSelectedOnly, bool bFixSizes, bool ScalePosition);
  // The interaction objects' turn at the mouse: the Exclusive forms answer true when an object consumed the
  // event (the view's own handling is then skipped); the others pass it to every enabled object afterwards.
  virtual bool UserInteractions_MouseDownExclusive(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual bool UserInteractions_MouseMoveExclusive(TShiftState Shift, int32_t X, int32_t Y, bool MouseCaptured);
  virtual bool UserInteractions_MouseUpExclusive(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void UserInteractions_MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void UserInteractions_MouseMove(TShiftState Shift, int32_t X, int32_t Y, bool MouseCaptured);
  virtual void UserInteractions_MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);

  TIEMouseInResizingGripEvent OnMouseInResizingGrip;
  TIELayerMoveSizeEvent OnLayerMoveSize;
  TIELayersResizeAspectRatio LayersResizeAspectRatio = iearALTKey;
  int32_t LayersRotateStep = 45;
  bool ZoomSelectionAspectRatio = true;
  int32_t fMouseDownX = 0, fMouseDownY = 0;
  int32_t fHSX0 = 0, fHSY0 = 0, fHSX1 = 0, fHSY1 = 0, fHSVX1 = 0, fHSVY1 = 0;
  int32_t fMMoveX = 0, fMMoveY = 0, fPredX = 0, fPredY = 0, fPredLX = 0, fPredLY = 0;
  int32_t fStartingPolyCount = 0;
  int32_t fMovingRotationCenter = -1;
  double fRotatingLayerValue = 0;
  TRect fLyrResizingClientAreaBox;
  // The current layer's four drawn corners at a grip press (top-left, top-right, bottom-right, bottom-left
  // of the unrotated box), screen coordinates.
  TPoint fLyrResizingRotatedBox[4] = {};
  double fLayersResizingAR = 1;
  bool fMovResRotLayerStarted = false;
  bool fLayerMoved = false;
  int32_t fEditingLayer = -1;
  // Last pointer position and keys seen by the mouse handlers (the scroll timer repeats from there).
  int32_t fLastMouseX = 0, fLastMouseY = 0;
  TShiftState fLastMouseShift;
  std::unique_ptr<TTimer> fMouseScrollTimer;
  // DelayZoomFilter lowered the display filter on the press.
  bool fZoomFilterLowered = false;
 protected:
  void Paint() override;
  bool DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) override;
  void ScrollEvent(TScrollBarKind Kind, TScrollCode Code, int32_t Pos) override;
  void HandleMessage(uint32_t Msg, intptr_t WParam, intptr_t LParam) override;
  void Resize() override;
  void DoEnter() override;
  void DoExit() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Fires an event handler with SelectionBase swapped with its saved value.
  template <typename F>
  void WithUserSelectionBase(F&& f) {
    std::swap(fSelectionBase, fSavedSelectionBase);
    struct TSwapBack {
      TDuvarEzView* V;
      ~TSwapBack() { std::swap(V->fSelectionBase, V->fSavedSelectionBase); }
    } back{this};
    f();
  }

 private:
  // SetZoom (Axis 0), SetZoomX (1), SetZoomY (2): one repaint, the navigator waits for a whole zoom.
  void ApplyZoom(double Value, int Axis);
  void ClampZoomValue(double& z, bool Horizontal);
  void SetupScrollBars();
  double GetOptimalZoom(bool CanStretch, bool CanShrink);
  void GetEdges(bool UseBorderX, bool UseBorderY, int32_t& Left, int32_t& Top, int32_t& Right, int32_t& Bottom);
  int32_t LayersWidthForZoom() { return fLayersRect.width; }
  void SmoothScrollStep();
  void SmoothZoomStep();
  void AnimPolyTick();
  void StartPlayTimer();
  void PlayTick();
  void MoveNavigatorFrame();
  void PaintNow();
  // The end of a change of the layer list once the layers are in place: Index becomes current (from no
  // current layer, so that the working bitmap is bound again), then the bitmap change, Step's commit and the
  // repaint run, each whatever an earlier one raised; the first error is raised after them.
  void FinishListChange(int32_t Index, TIEUndoStep& Step);

  TIEBackgroundStyle fBackgroundStyle = iebsSolid;
  // Painting.
  int32_t fChessboardSize = 16;
  TBrushStyle fChessboardBrushStyle = bsSolid;
  bool fChessboardColor2Customized = false;
  std::unique_ptr<TIEBitmap> fLiveBackground;
  bool fNeedUpdateLiveBackground = true;
  TPenStyle fLayersBoxPenStyle = psDot;
  TPenMode fLayersBoxPenMode = pmNot;
  int32_t fLayersBoxPenWidth = 1;
  TColor fLayersBoxPenColor = clBlack;
  TColor fLayersGripColor1 = clBlack;
  TColor fLayersGripColor2 = 0xBAFFFF;
  TBrushStyle fLayersGripBrushStyle = bsSolid;
  int32_t fLayersGripSize = 5;
  TIEGripShape fLayersGripShape = iegsCircle;
  TIEDisplayGridKind fDisplayGridKind = iedgNone;
  int32_t fDisplayGridLyr = -1;
  TColor fHighlightedPixelColor = 0x0000FF;
  int32_t fMinBitmapSize = 2;
  bool fDrawVersion = false;
  bool fLayersRotationUseFilterOnPreview = false;
  bool fLayersDrawToActive = false;
  void DrawBackgroundInto(TIEBitmap* ABitmap, const TRect* UpdRect);
  void UpdateLiveBackground();
  void DrawPixelGrid(TIEBitmap* ABitmap);
  void DrawGuideLines(TCanvas* ACanvas);
  TColor fGradientEndColor = clBtnShadow;
  TResampleFilter fZoomFilter = rfNone;
  TResampleFilter fActualZoomFilter = rfNone;
  bool fDelayZoomFilter = false;
  bool fDelayDisplaySelection = true;
  bool fLayersCropped = false;
  bool fLayersDrawBox = false;
  bool fScrollBarsAlwaysVisible = false;
  TScrollStyle fScrollBars = ssBoth;
  bool fFlatScrollBars = false;
  TIEHAlign fHAlign = iehCenter;
  TIEVAlign fVAlign = ievCenter;
  TIEMouseInteractItems fMouseInteract;
  bool fCreateLayersEnabled = false;
  TIELayerKind fCreateLayersKind = ielkImage;
  bool fCropToolEnabled = false;
  bool fAutoFit = false, fAutoStretch = false, fAutoShrink = false;
  bool fEnableInteractionHints = true;
  std::unique_ptr<TIEMouseWheelParams> fOwnMouseWheelParams;
  std::unique_ptr<TIEScrollBarParams> fHScrollBarParams, fVScrollBarParams;
  double fMouseScrollRate = 1.0;
  TCursor fCursor = 1785;
  TCursor fLCursor = 1785;
  TCursor fWasScreenCursor = crDefault;
  bool fHasWasScreenCursor = false;
  bool fAutoCursors = false;
  bool fFirstTimeSetCursor = true;
  int32_t fLayersCaching = 0;
  bool fLayersFastOutput = false;
  bool fLayersSelectConstrains = true;
  TIEFastDrawing fLayersFastDrawing = iefDelayed;
  TResampleFilter fLayersMergeFilter = rfLanczos3;
  bool fModified = false;
  bool fImageSet = false;
  std::unique_ptr<std::vector<std::string>> fLayerDefaults;
  // The view's own platform bitmap and layer 0's buffer around it while LegacyBitmap is on.
  std::unique_ptr<TBitmap> fOwnBitmap;
  std::unique_ptr<TDuvarEzProc> fDuvarEzProc;
  std::unique_ptr<TDuvarEzIO> fDuvarEzIO;
  TIEProgressEvent fOnProgress;
  TNotifyEvent fOnFinishWork;
  TIEAcquireBitmapEvent fOnAcquireBitmap;
  TIESaveUndoEvent fOnSaveUndo;
  // Timers.
  TTimer* fAnimPolyTimer = nullptr;  // owned (no owner component: freed by the view)
  int32_t fDelayTimer = -20;
  std::unique_ptr<TTimer> fSmoothScrollTimer;
  int32_t fSmoothScrollDestX = 0, fSmoothScrollDestY = 0;
  int32_t fSmoothScrollValue = 8;
  std::unique_ptr<TTimer> fSmoothZoomTimer;
  double fSmoothZoomDest = 100;
  int32_t fSmoothZoomValue = 8;
  bool fPlaying = false;
  bool fPlayLoop = true;
  std::unique_ptr<TTimer> fPlayTimer;
  std::vector<std::unique_ptr<TIEPostFramesTarget>> fPostFrames;
  // Transition.
  std::unique_ptr<TIETransitionEffects> fTransition;
  std::unique_ptr<TBitmap> fTransitionStart;
  std::unique_ptr<TIEBitmap> fTransitionFrame;
  std::unique_ptr<TTimer> fTransitionTimer;
  int64_t fTransitionStartTime = 0;
  TIETransitionEffects* Transition();
  void TransitionTick();
  void StopTransition(bool Aborted);
  // Navigator.
  TDuvarEzView* fNavigator = nullptr;
  // The empty buffer the navigator takes when it lets this view's go: made when it is attached, so that
  // the view's destructor allocates nothing to detach it.
  std::unique_ptr<TIEBitmap> fNavigatorSpare;
  // SetExternalBitmap; a null Bmp gives the layer Empty when there is one.
  void SetExternalBitmap(TIEBitmap* Bmp, std::unique_ptr<TIEBitmap> Empty);
  TIENavigatorOptions fNavigatorOptions;
  bool fIsNavigator = false;
  bool fMovingNavigatorFrame = false;
  int32_t fLastClientWidth = 0, fLastClientHeight = 0;

 public:
  // ---- layers stream and file (duvarezview_stream.cpp) ---------------------------------------------------
  // LayersSaveToStream and LayersLoadFromStream are declared with the layers above. The file is written
  // through a temporary file renamed over the target.
  void LayersSaveToFile(const std::string& FileName, int32_t CompressionFormat);
  // False when the file is not a layers stream; a damaged one raises EIEException, the view unchanged.
  bool LayersLoadFromFile(const std::string& FileName, bool Append);
  // Takes layers read by IEReadLayersStream: appended on top, or replacing every layer (the first goes to
  // layer 0 and must be an image layer, else EIEException before any change).
  void LayersTakeLoaded(TIELoadedLayers& Loaded, bool Append);
  // The same, then Then: when Then raises, the layers, their pixels, the current layer and the I/O
  // parameters are put back as they were (nothing is allocated on the way back) and the error passes on.
  void LayersTakeLoaded(TIELoadedLayers& Loaded, bool Append, const std::function<void()>& Then);

  // ---- layer creation, import and alignment (duvarezview_create.cpp) --------------------------------------
  // Layer arguments: -2 the selected layers, -1 all layers, else that index. Layer 0 is never moved.
  void LayersAlign(TIEAlignLayers Alignment, int32_t Index);
  bool LayersAllowMultiSelect() const { return fLayerOptions.Contains(loAllowMultiSelect); }
  // Only with multi-select; layer 0 ends unselected, locked layers stay unselected unless bIncludeLocked.
  void LayersSelectAll(bool bIncludeLocked);
  void LayersDeselectAll();
  // Groups are numbered from 1000; neither updates.
  void LayersGroup(bool bSelectedOnly);
  void LayersUngroup(bool bSelectedOnly);
  // Each answers the index of the new layer, or -1 when nothing was made (no layer added).
  int32_t LayersCreateFromSelection();
  int32_t LayersCreateFromClipboard();
  // An empty name asks the open dialog; a cancelled dialog or a failed load answers -1.
  int32_t LayersCreateFromFile(const std::string& Filename);
  int32_t LayersCreateFromEdge(int32_t ScreenX, int32_t ScreenY, int32_t Tolerance, bool MaxFilter);
  int32_t LayersCreateFromText(const String& Text, const String& sFontName, int32_t iFontSize, TColor cFontColor,
                               TFontStyles Style, bool bAddShadow, int32_t iBlurRadius, int32_t iShadowOffset,
                               int32_t Angle, bool bAntiAlias);
  // Bake an image layer's display size, transparent border or rotation into its pixels.
  void LayersFixSizes(int32_t layer);
  void LayersFixBorders(int32_t layer);
  void LayersFixRotations(int32_t layer);
  // Vector drawings: no vector-object view exists here, so the format is found and -1 answered.
  int32_t LayersImport(const std::string& FileName, TStream* Stream, int32_t FileFormat, bool Append);
  // Rescales every layer from the vertical resolution to NewDPI; nothing without a resolution.
  void ChangeResolution(int32_t NewDPI, TResampleFilter ResampleFilter);
  TIEAntialiasMode LayersRotationFilter() const { return fLayersRotationFilter; }
  void SetLayersRotationFilter(TIEAntialiasMode Value) { fLayersRotationFilter = Value; }
  bool LayersRotationAntialias() const { return fLayersRotationAntialias; }
  void SetLayersRotationAntialias(bool Value) { fLayersRotationAntialias = Value; }

  // ---- polygon copies and rotation settings (duvarezview_polygon.cpp) --------------------------------------
  // Polygon holds PolygonLen points (at most its size) in runs separated by IEPOLYBREAK entries; fewer than
  // three copy nothing. CopyFromPolygon copies the area of Source inside the polygon into the view's bitmap
  // with the polygon's box at Position (the bitmap grows to take it), then Update. CopyToPolygon copies the
  // box-sized area of the view's bitmap at Position into the polygon's place in Dest, without updating.
  void CopyFromPolygon(TBitmap* Source, const std::vector<TPoint>& Polygon, int32_t PolygonLen, TPoint Position);
  void CopyToPolygon(TBitmap* Dest, const std::vector<TPoint>& Polygon, int32_t PolygonLen, TPoint Position);
  // loAutoFixBorders of LayerOptions.
  bool AutoFixRotationBorders() const { return fLayerOptions.Contains(loAutoFixBorders); }
  void SetAutoFixRotationBorders(bool Value);
  // True while LayersFastDrawing is iefDelayed; setting true selects iefDelayed, false iefNormal.
  bool LayersRotationDelayFilterOnPreview() const { return fLayersFastDrawing == iefDelayed; }
  void SetLayersRotationDelayFilterOnPreview(bool Value) { fLayersFastDrawing = Value ? iefDelayed : iefNormal; }

  // ---- content transfer and display settings (duvarezview_content.cpp) ------------------------------------
  // Hands picture, layers and I/O parameters over to Destination; this view starts afresh.
  void MoveContentTo(TDuvarEzView* Destination);
  // The part of the picture in the client area, in layer-0 bitmap coordinates; setting zooms and scrolls.
  TRect VisibleBitmapRect();
  void SetVisibleBitmapRect(const TRect& Value);
  TPoint HighlightedPixel() const { return fHighlightedPixel; }
  void SetHighlightedPixel(const TPoint& Value);
  // Stores the hint Paint draws; nothing is repainted.
  void SetInteractionHint(const String& Text, int32_t x, int32_t y, const String& minText);
  TIESoftCropMode SoftCrop() const { return fSoftCrop; }
  void SetSoftCrop(TIESoftCropMode Value);
  int32_t SoftCropValue() const { return fSoftCropValue; }
  void SetSoftCropValue(int32_t Value);
  // Never null; setting null empties it.
  TBitmap* Wallpaper() {
    if (!fWallpaper) fWallpaper = std::make_unique<TBitmap>();
    return fWallpaper.get();
  }
  void SetWallpaper(const TBitmap* Value);
  TIEWallpaperStyle WallpaperStyle() const { return fWallpaperStyle; }
  void SetWallpaperStyle(TIEWallpaperStyle Value);
  TIESaveUndoEvent GetOnSaveUndo() const { return fOnSaveUndo; }
  String fInteractionHint;
  int32_t fInteractionHintX = 0, fInteractionHintY = 0;
  String fInteractionHintMinText;

 private:
  TIEAntialiasMode fLayersRotationFilter = ierFast;
  bool fLayersRotationAntialias = false;
  TPoint fHighlightedPixel{-1, -1};
  TIESoftCropMode fSoftCrop = iesfNone;
  int32_t fSoftCropValue = 60;
  std::unique_ptr<TBitmap> fWallpaper;
  std::unique_ptr<TIEBitmap> fWallpaperPixels;  // fWallpaper's pixels, refreshed per background drawing
  TIEBitmap* WallpaperPixels();
  TIEWallpaperStyle fWallpaperStyle = iewoNormal;

 public:
  // ==== view state, keys, gestures, interaction objects and the in-place text editor ===================
  // (duvarezview_state.cpp, duvarezview_keys.cpp, duvarezview_gestures.cpp, ieinteractions*.cpp,
  // duvarezview_texteditor.cpp)

  // The view state: the selection, the display settings and every layer. LoadState reads and checks the whole
  // stream before the view changes; a damaged one raises EIEException and leaves the view as it was, one
  // without the magic or with a version of 0 or less is ignored. A repaint or notice that fails once the state
  // is in raises its own error and leaves the state loaded. The file form writes a temporary file
  // renamed over the target.
  void SaveState(TStream& Stream);
  void SaveState(const std::string& FileName);
  void LoadState(TStream& Stream);
  void LoadState(const std::string& FileName);
  // No selection, one blank layer, default I/O parameters, zoom 100 at (0, 0), centred, no undo or redo.
  void ResetState();

  // Keys reach the view as virtual-key codes; KeyData follows the key message layout (repeat count 1,
  // bits 30 and 31 set on release).
  TIESpecialKeyEvent OnSpecialKey;
  TIEVirtualKeyEvent OnVirtualKey;
  // Before a key goes down: OnSpecialKey, then the arrow keys move by key; answers whether the view claims it.
  bool WantSpecialKey(uint16_t Key, TShiftState Shift);
  // An arrow key moves (Ctrl: resizes) the selection, else the selected layers when the current one is above
  // layer 0; 10 pixels with Shift.
  void MoveByKey(uint16_t Key, TShiftState Shift);

  // Touch gestures.
  TIEViewerGestures* Gestures();
  TIEDuvarEzGestureEvent OnDuvarEzGesture;
  virtual void DoDuvarEzGestureEvent(TIEGestureFlags Flags, TIEGestureID ID, TIEGesturePoint Location, int32_t Value,
                                     int16_t InertiaX, int16_t InertiaY, int32_t PressAndTapDistance, bool& Handled);
  // The system gestures the view asks for (nothing while no kind is enabled or there are no gestures).
  TGestureConfig GestureConfiguration();
  // The gesture configuration is (re)applied to the window when a touch starts.
  void GestureNotify() override;
  // One gesture message from the system: nothing without system gestures; else HandleGesture.
  bool GestureMessage(const TGestureInfo& Info);
  // Acts on a decoded gesture (OnDuvarEzGesture first); answers whether the view handled it.
  bool HandleGesture(const TGestureInfo& Info);
  bool DoGesture(const TGestureInfo& Info) override { return GestureMessage(Info); }
  double fGestureStartValue = 0;
  int32_t fGestureStartX = 0, fGestureStartY = 0;
  double fGestureBaseZoom = 100;
  int32_t fGestureBaseViewX = 0, fGestureBaseViewY = 0;
  double fGestureBaseRotate = 0;
  int32_t fGestureBasePosX = 0, fGestureBasePosY = 0;

  // Interaction objects: the crop tool, then the create-layer tool.
  const std::vector<std::unique_ptr<TIEUserInteraction>>& UserInteractions();
  TIECropToolInteraction* CropToolInteraction();
  TIECreateLayerInteraction* CreateLayerInteraction();
  void UserInteractions_VirtualKey(uint32_t VKey, uint32_t KeyData, bool KeyDown);
  void UserInteractions_Paint(const TRect& UpdateRect);
  // Enables the tools as MouseInteract asks.
  void SyncUserInteractions();

  // In-place text editor over a text layer's box or a line layer's label.
  void LayersActivateTextEditor(int32_t LayerIdx);
  // Ends editing; with SaveChanges the text is stored (undo snapshot, ielEdited).
  void LayersCancelEditor(bool SaveChanges);
  // Places the editor over the edited layer (it follows zoom and scroll).
  void UpdateTextEditor();
  void TextEditorKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void TextEditorOnChange(TObject* Sender);
  // The editor, null before the first edit.
  TIEEdit* TextEditor() { return fTextEditor.get(); }
  int32_t EditingLayer() const { return fEditingLayer; }
  TKeyEvent OnTextEditorKeyDown;
  TIETextEditorEvent OnActivateTextEditor;
  TIETextEditorEvent OnDeactivateTextEditor;
  // The view's font (its charset follows the system language while editing text).
  TFont& Font() { return fFont; }

 protected:
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;

 private:
  void KeyReachedView(uint16_t Key, bool Down);
  std::vector<std::unique_ptr<TIEUserInteraction>> fUserInteractions;
  std::unique_ptr<TIEViewerGestures> fGestures;
  std::unique_ptr<TIEEdit> fTextEditor;
  TFont fFont;
};

// Holds the view's updates for a scope (LockUpdate / UnLockUpdate), released on every way out; while an
// error passes the release only marks the view for its next paint. Close releases where an error may leave.
using TIEUpdateLock = TPairedScope<TDuvarEzView, &TDuvarEzView::LockUpdate, &TDuvarEzView::UnLockUpdate,
                                   &TDuvarEzView::UnLockUpdateDeferred>;
using TIEPaintLock = TPairedScope<TDuvarEzView, &TDuvarEzView::LockPaint, &TDuvarEzView::UnLockPaint,
                                  &TDuvarEzView::UnLockPaintDeferred>;
// Holds the view's updates for a scope and releases them without updating (UnLockUpdateEx).
using TIEUpdateLockEx = TPairedScope<TDuvarEzView, &TDuvarEzView::LockUpdate, &TDuvarEzView::UnLockUpdateEx>;

// Reads the common header of a layer record: record size, a second 32-bit value, the kind and the GUID.
// With ResetPos the stream goes back to where the record starts, else it stays after the GUID.
void ReadLayerPropsFromStream(TStream& Stream, bool ResetPos, int32_t& LayerSize, TIELayerKind& Kind, TGUID& Guid);

// Reads one selection record at the stream's position and checks it, changing nothing; raises EIEException
// for a damaged record. The stream ends after the record.
void IECheckSelectionRecord(TStream& Stream);
// Raises "Save Error: ..." for a mask the selection reader would refuse (more pixels than the limit).
void IECheckSelectionToWrite(const TIEMask& Mask);

// Start-up and shutdown of the view module (grid pen of the global settings).
void IEInitialize_duvarezview();

// Draws Style over the area (x, y, Width, Height) of Canvas, or of Bitmap's pixels where it holds them; the
// image rectangle (x1, y1)-(x2, y2) places the frames and shadows. Designing draws the framed styles plain.
void IEDrawBackground(bool Designing, TCanvas* Canvas, TIEBitmap* Bitmap, TIEBackgroundStyle Style, TColor Color,
                      int32_t x, int32_t y, int32_t Width, int32_t Height, int32_t x1, int32_t y1, int32_t x2,
                      int32_t y2, int32_t ChessboardSize, TBrushStyle ChessboardBrushStyle,
                      bool Color2Customized, TColor Color2, TIEBitmap* Wallpaper, TIEWallpaperStyle WallpaperStyle,
                      TIEBitmap* LiveBackground);
void IEFinalize_duvarezview();
