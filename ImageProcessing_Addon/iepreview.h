#pragma once
// Live preview of a filter chain on the editing view. TIEUtils_IEPreview keeps the current layer's
// unprocessed pixels (and half- and quarter-size copies of them) and produces one preview: either written
// into the layer itself (full update, restored when the preview ends) or painted flat over the view's
// canvas from a screen-size rendering. TIEUtils_IEPreviewEventsHandler hooks the view's events so the
// preview follows painting, mouse presses, selections, layer changes and new pictures.
#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"
#include "platform/core/Types.h"
#include "platform/ui/Controls.h"

class TCanvas;
class TDuvarEzView;
class TIEBitmap;
class TIEMask;

// Processes theiebitmap in place within the inclusive EditedRect, through mask when bUseMask; previewID
// keys cached intermediate results (null: no preview).
using TIEUtils_IEPreviewEvent = std::function<void(const TGUID& previewID, TIEBitmap* theiebitmap, TIEMask* mask,
                                                   const TRect& EditedRect, bool bUseMask)>;

enum TIEUtils_IEPreview_Mode : uint8_t { pm_FullUpdate, pm_Flat, pm_Auto };
enum TIEUtils_IEPreview_Kind : uint8_t { pk_FullUpdate, pk_Flat };

struct TIEUtils_IEPreview_AssignedBuffersRcd {
  bool Buf25p = false;
  bool Buf50p = false;
};

class TIEUtils_IEPreview : public TObject {
 public:
  TIEUtils_IEPreview();
  ~TIEUtils_IEPreview() override;
  TIEUtils_IEPreview(const TIEUtils_IEPreview&) = delete;
  TIEUtils_IEPreview& operator=(const TIEUtils_IEPreview&) = delete;

  void NewGuid();
  // A view is attached and OnApplyChanges is set.
  bool CheckCanPreview() const;
  const TGUID& PreviewGUID() const { return fPreviewGUID; }

  void SetPreviewKind(TIEUtils_IEPreview_Kind kind);
  // Points fBuffer at the copy for the view's zoom (making a scaled copy on first use).
  void ChooseBuffer();
  void MakeScaledBuffer(double factor);
  // Saves the current layer's pixels (when asked or when the layer changed) and enters the full-update
  // state; when already in it, saves them again only when asked and the layer's size changed.
  void InitFullUpdate(bool bResetBuffers);
  // The current layer's pixels replace the saved ones when its size is no longer theirs.
  void KeepResizedLayer();
  // Puts the saved pixels back and leaves the full-update state.
  void EndFullUpdate();
  void ClearBuffers();
  void DoPreview(bool on);
  void PreviewFullUpdate(bool on);
  void WriteFastPreview(TIEBitmap* target, TIEBitmap* buffer, bool bUseMask, const TRect& rect, TIEMask* mask);
  void PreviewFlat(bool on);
  void ComposeFlat(TIEBitmap* rendering, TIEBitmap* processed, TIEMask* mask);
  bool UseFastPreview() const { return fUseFastPreview; }
  void SetUseFastPreview(bool Value);

  // Client coordinates of the view to pixels of the current layer's bitmap.
  int32_t ScrToLayerX(int32_t x);
  int32_t ScrToLayerY(int32_t y);
  // Pixels of a rendering that starts at the displayed image part's corner to pixels of the layer.
  int32_t RenderToLayerX(int32_t x);
  int32_t RenderToLayerY(int32_t y);

  TDuvarEzView* fAttachedIEView = nullptr;
  TIEUtils_IEPreview_Kind fPreview_Kind = pk_FullUpdate;
  bool fUseFastPreview = true;
  int32_t fPreviewCount = 0;
  TGUID fBuffer_LayGUID{};
  TIEBitmap* fBuffer = nullptr;
  std::unique_ptr<TIEBitmap> fBuffer_25p;
  std::unique_ptr<TIEBitmap> fBuffer_50p;
  std::unique_ptr<TIEBitmap> fBuffer_Orig;
  bool fFullUpdateInitialized = false;
  TGUID fPreviewGUID{};
  TNotifyEvent OnBeforePreview;
  TNotifyEvent OnAfterPreview;
  TIEUtils_IEPreviewEvent OnApplyChanges;
  TIEUtils_IEPreview_AssignedBuffersRcd AssignedBuffers;
  bool Busy = false;
  // Set by the handler while its preview is locked: the full-update state is not entered then, a
  // request to save the layer again is kept for the unlock, so every change made while locked is saved.
  bool fLocked = false;
  bool fResetPending = false;
  // Whether the selection mask is to be used: the view has one and it is not empty.
  bool ViewHasMask();
};

class TIEUtils_IEPreviewEventsHandler : public TObject {
 public:
  explicit TIEUtils_IEPreviewEventsHandler(TDuvarEzView* theIeView = nullptr);
  // Unhooks a view that is still registered, so the view never calls into a freed handler.
  ~TIEUtils_IEPreviewEventsHandler() override;
  TIEUtils_IEPreviewEventsHandler(const TIEUtils_IEPreviewEventsHandler&) = delete;
  TIEUtils_IEPreviewEventsHandler& operator=(const TIEUtils_IEPreviewEventsHandler&) = delete;

  void RegisterIEView(TDuvarEzView* theIEView, TIEUtils_IEPreviewEvent theOnApplyChanges);
  void UnregisterIEView();
  // Leaves the full-update state (the layer holds its own pixels) until the matching UnlockPreview.
  void LockPreview();
  // Never below 0; at 0 the full-update state is entered again and the view repainted.
  void UnlockPreview(bool bResetBuffers);
  void TogglePreview(bool bPreviewIsOn);
  void RefreshPreview();
  // Applies the processing to the whole current bitmap through the selection.
  void ApplyPreview();
  void FireUpdateNeeded(TObject* Sender);
  void FireBufferNeeded(TObject* Sender);

  bool UseFastPreview() const;
  void SetUseFastPreview(bool Value);
  TIEUtils_IEPreview_Mode PreviewMode() const { return fPreviewMode; }
  void SetPreviewMode(TIEUtils_IEPreview_Mode mode);
  TIEUtils_IEPreview* Preview() const { return fPreview.get(); }
  TDuvarEzView* AttachedIEView() const { return fAttachedIEView; }
  int32_t LockCount() const { return fLockCount; }
  bool PreviewToggleOn() const { return fPreviewToggleOn; }
  TNotifyEvent OnUpdateNeeded() const { return fOnUpdateNeeded; }
  void SetOnUpdateNeeded(TNotifyEvent v) { fOnUpdateNeeded = std::move(v); }
  TNotifyEvent OnUpdateBufferNeeded() const { return fOnUpdateBufferNeeded; }
  void SetOnUpdateBufferNeeded(TNotifyEvent v) { fOnUpdateBufferNeeded = std::move(v); }

  bool Registered = false;
  bool fSelectionChanging = false;
  bool flagMouseDown = false;
  TNotifyEvent OnBeforePreview;
  TNotifyEvent OnAfterPreview;

 private:
  using TViewChangeHandler = std::function<void(TObject* Sender, int32_t Change)>;
  using TLayerNotifyHandler = std::function<void(TObject* Sender, int32_t layer, TIELayerEvent event)>;
  using TDrawCanvasHandler = std::function<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect)>;

  void HookEvents();
  void UnhookEvents();
  void ForgetView();

  TIEUtils_IEPreview_Mode fPreviewMode = pm_Auto;
  bool fPreviewToggleOn = true;
  std::unique_ptr<TIEUtils_IEPreview> fPreview;
  TDuvarEzView* fAttachedIEView = nullptr;
  TNotifyEvent fOnUpdateNeeded;
  TNotifyEvent fOnUpdateBufferNeeded;
  TMouseEvent fOldMouseDown;
  TMouseEvent fOldMouseUp;
  TNotifyEvent fOLDSelectionChange;
  TNotifyEvent fOLDSelectionChanging;
  TDrawCanvasHandler fOLDDrawCanvas;
  TNotifyEvent fOLDImageChange;
  TViewChangeHandler fOLDViewChange;
  TLayerNotifyHandler fOldLayerNotify;
  int32_t fLockCount = 0;
  // The view the events were hooked on, and its destruction callback: a view freed first is forgotten.
  TDuvarEzView* fHookedView = nullptr;
  void* fViewGoneHandle = nullptr;
};

// Holds a handler's preview locked for a scope (LockPreview, then UnlockPreview(true) on every way out);
// the release may run while an exception passes, so an error of its own is dropped.
class TIEPreviewLockScope {
 public:
  explicit TIEPreviewLockScope(TIEUtils_IEPreviewEventsHandler* Handler) : fHandler(Handler) {
    fHandler->LockPreview();
  }
  ~TIEPreviewLockScope() {
    try {
      fHandler->UnlockPreview(true);
    } catch (...) {
    }
  }
  TIEPreviewLockScope(const TIEPreviewLockScope&) = delete;
  TIEPreviewLockScope& operator=(const TIEPreviewLockScope&) = delete;

 private:
  TIEUtils_IEPreviewEventsHandler* fHandler;
};
