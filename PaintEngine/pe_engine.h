#pragma once
// The paint engine: a worker thread that paints strokes on the current layer of an editing view. The
// worker samples the mouse, walks the brush along the path and writes the layer's rows itself; whatever
// touches the view (refresh, outline, selection blinking, scrolling, events) runs as a call synchronised
// into the main thread. The worker converts mouse positions only through a snapshot of the view's
// coordinate mapping that the main thread publishes inside those calls, never through the view's own
// tables, which the main thread may be rebuilding.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PaintEngine/pe_dab.h"
#include "PaintEngine/pe_params.h"
#include "PaintEngine/pe_types.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iedefs.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"
#include "platform/system/System.h"

class TDuvarEzView;
class TIEBitmap;
class TIEMask;
class TCanvas;

enum TPEUpdateMode { umEachLine, umEachStroke };
enum TPEUpdatePriority { upHigh, upMedium, upLow };

using tpeNotifyEvent = std::function<void(TObject* Sender, int32_t& x, int32_t& y)>;
using tPeGetRadiusEvent = std::function<void(uint32_t& radius)>;

// Whether the next stroke begins a new session, and named flags a host keeps with the session.
class TPESession : public TObject {
 public:
  bool New() const { return fNew.load(std::memory_order_acquire); }
  void SetNew(bool Value) { fNew.store(Value, std::memory_order_release); }
  std::vector<std::string> Flags;
  std::string LastFlag;
  // Copies all three fields from another session; anything else is ignored.
  void Assign(TObject* Source);

 private:
  std::atomic<bool> fNew{true};
};

using tPeParamsSessionEvent = std::function<void(tPeCustomParams* ChangedParams, TPESession* Session)>;

// The uninitialised box: left and top 50000, right and bottom -50000.
void ResetRect(TRect& R);
bool IsRectInitialized(const TRect& R);

struct tPeStatus {
  bool HasRunningRequisites = false;
  TRect EditedRect{0, 0, 0, 0};
  bool UseBuffer = false, UseBuffer_Deform = false, UseBuffer_Selectivity = false;
  std::unique_ptr<TIEBitmap> Buffer, Buffer_Sel;
  int32_t Xmask1 = 0, Xmask2 = 0, Ymask1 = 0, Ymask2 = 0;
  TRect RefreshRect_Cur, RefreshRect_Sync;
  double Refresh_Limit = 0;
  uint32_t Refresh_TickCount = 0, Sel_TickCount = 0, Paint_TickCount = 0, Cursor_TickCount = 0;
  uint32_t CtrRefreshRequests = 0, CtrRefreshDone = 0, CtrRefreshAll = 0, CtrAcqPosSingle = 0, CtrAcqPosMulti = 0;
  TRect CursorRect_Clone, CursorRect_CloneOld, CursorRect_CloneInvalidate, CursorRect, CursorRectOld,
      CursorRectInvalidate;
  int32_t xret1 = 0, yret1 = 0, xret2 = 0, yret2 = 0;
  int32_t NStrokes = 0;
};

struct tPeNotRunningStatus {
  bool ShowingBrush = false;
  bool OverView = false;  // the cursor was last seen over the bound view
};

struct tPeCoords {
  int32_t mouse_x = 0, mouse_y = 0;
  int32_t CurX = 0, CurY = 0, CurPrevX = 0, CurPrevY = 0;
  int32_t memx = 0, memy = 0, mem1x = 0, mem1y = 0, mem2x = 0, mem2y = 0;
  std::vector<TPoint> ret_array;
  int32_t ret_counter = 0;
  int32_t ret_idx = -1;
};

struct TPeDuvarEzStatus {
  TIEMask* SelMask = nullptr;
  bool HasSelection = false, SelAnimated = false, SelVisible = false;
  double ZoomF = 1.0;
  TResampleFilter ZoomFilter = rfNone;
  int32_t Scrx = 0, Scry = 0;
  bool BgIsNormal = true;
  Tbepixelformat PixelFmt = bepfother;
  int32_t ShiftBy = 0, ReadBy = 0;
  int32_t BitmapW = 0, BitmapH = 0;
  int32_t LayerW = 0, LayerH = 0, LayerX = 0, LayerY = 0;
  bool LayerhasAlpha = false;
  int32_t LayerCount = 0;
};

// The view's screen-to-bitmap mapping as the main thread last published it: the view's conversion of
// every client coordinate within a margin of the control, the view's own formula beyond, then the
// current layer's position and scale.
struct TPeCoordMap {
  int32_t Lo = 0;
  std::vector<int32_t> X, Y;
  double ZoomX = 100, ZoomY = 100;
  int32_t OffX = 0, OffY = 0, O1X = 0, O1Y = 0;
  int32_t LayerX = 0, LayerY = 0, LayerW = 0, LayerH = 0, BitmapW = 0, BitmapH = 0;

  void Take(TDuvarEzView* View);
  // Client coordinates to the current layer's bitmap coordinates.
  int32_t ToBitmapX(int32_t x) const;
  int32_t ToBitmapY(int32_t y) const;
};

class TDuvarEzPaintEngine : public TObject {
 public:
  // The worker starts at once; a design-time engine's worker ends at once.
  explicit TDuvarEzPaintEngine(bool bRunTimeMode = true);
  // Ends a running stroke, asks the worker to end and joins it, running the calls it waits for.
  ~TDuvarEzPaintEngine() override;
  TDuvarEzPaintEngine(const TDuvarEzPaintEngine&) = delete;
  TDuvarEzPaintEngine& operator=(const TDuvarEzPaintEngine&) = delete;

  // Binds the view, then sets the mode (a changed mode makes the session new).
  void Init(TDuvarEzView* theduvarez, tpemode theMode);
  TDuvarEzView* Duvarez() const { return fpeDuvarez.load(std::memory_order_acquire); }
  // A different view makes the session new; takes the view's current bitmap. Raises "Pixel Format not
  // supported" for a bitmap other than ie8p and ie24RGB; such a bitmap stays bound but is never painted.
  void SetDuvarez(TDuvarEzView* Value);
  TIEBitmap* Bitmap() const { return fpeBitmap; }

  // Starts a stroke (main thread). A stroke still finishing is waited for first. Failed requisites show
  // their message and start nothing.
  void StartPainting(bool ForceNewSession);
  // The worker ends the stroke once it has painted the positions its press went through so far.
  void StopPainting();
  // Ends the stroke as StopPainting does and waits until the worker has finished it, also one it had not
  // begun yet (main thread); for hosts about to replace the layer's buffer.
  void StopPaintingAndWait();
  // The running flag as last published to the main thread.
  bool IsRunning() const { return fPeIsRunningSynch.load(std::memory_order_acquire); }
  void CleanUp() { fpeParams_Paint->ShowBrushWhenNotRunning = false; }
  bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }

  // Parameter notifications: sets New for ns_Needed (only while not running) and calls OnSessionEvent.
  void HandleInfoChanged(TObject* Sender, tpeNewSessionRequest bNewSession);
  // Sets New when asked, then copies Sender into the engine's object of the same class (tablet, paint,
  // cloning, deformation, retouch).
  void FireInfoChanged(TObject* Sender, bool bNewSession);
  // Session rule at stroke start: snapshot, coordinates, auxiliary values, buffers.
  void ResetSession(bool ForceNewSession);

  TPESession* Session() { return &fpeSession; }
  tPePaintParams* Params_Paint() { return fpeParams_Paint.get(); }
  tPeColorParams* Params_Color() { return fpeParams_Color.get(); }
  tPeTextureParams* Params_Texture() { return fpeParams_Texture.get(); }
  tPeHistoryParams* Params_History() { return fpeParams_History.get(); }
  tPeCloningParams* Params_Cloning() { return fpeParams_Cloning.get(); }
  TPeDeformationParams* Params_Warp() { return fpeParams_Warp.get(); }
  TPeRetouchParams* Params_Retouch() { return fpeParams_Retouch.get(); }
  tPeTabletParams* Params_Tablet() { return fpeParams_Tablet.get(); }
  TPEUpdateMode UpdateMode() const { return fUpdateMode; }
  void SetUpdateMode(TPEUpdateMode v) { fUpdateMode = v; }
  TPEUpdatePriority UpdatePriority() const { return fUpdatePriority; }
  void SetUpdatePriority(TPEUpdatePriority v) { fUpdatePriority = v; }
  TRect EditedRect() const;
  // The worker's own running flag (tests and the manager's write refusals).
  bool IsRunningNow() const { return fPeIsRunning.load(std::memory_order_acquire); }
  // A stroke was started and the worker has not ended it yet (it may not have begun it either).
  bool StrokeRequested() const {
    return fPeGoEvent.load(std::memory_order_acquire) || fInStroke.load(std::memory_order_acquire) ||
           fStrokePending.load(std::memory_order_acquire);
  }

  // Events, all called on the main thread.
  TNotifyEvent OnStartedPainting;
  tpeNotifyEvent OnPainting;
  TNotifyEvent OnDebugging;
  TNotifyEvent OnFinishedPainting;
  TNotifyEvent OnInfoChanged;  // never fired
  tPeParamsSessionEvent OnSessionEvent;
  tPeGetRadiusEvent OnGetRadiusValue;

  // State, for the screen side and for tests; the worker owns it while a stroke runs.
  const tPeStatus& Status() const { return fpeStatus; }
  const tPeCoords& Coords() const { return fpeCoords; }
  const TPeDuvarEzStatus& ViewStatus() const { return fPeIEViewStatus; }
  const TPeDabContext& Dab() const { return fDab; }
  const tPeNotRunningStatus& NotRunningStatus() const { return fpeNotRunningStatus; }

  // Requisite check (main thread); shows the failing message. True when a stroke may start.
  bool CheckThreadRunningRequisites();

  // ---- pieces of a stroke, public for the tests that drive them without the loop ----------------------
  // Samples the mouse into the position queue (worker).
  void AcquirePositions();
  // Dabs along the segment (worker).
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Screen side (Part of the refresh file).
  void CalcRefreshRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TPEUpdateMode Mode);
  void RefreshDuvarEz();
  void myUpdateRect(const TRect& R);
  void RefreshCursor();
  void RefreshCursorNP();
  void CalcCursorRect();
  void CheckAutoScroll();
  void CaptureDuvarEzDrawBackBuffer();
  void ReleaseDuvarEzDrawBackBuffer();
  void CaptureDuvarEzDrawCanvas();
  void ReleaseDuvarEzDrawCanvas();
  void Handle_DrawBackBuffer(TObject* Sender);
  void Handle_DrawCanvas(TObject* Sender, TCanvas* ACanvas, const TRect& ARect);
  // Bitmap to screen for the current layer (main thread).
  int32_t ConvBmp2ScrX(int32_t x);
  int32_t ConvBmp2ScrY(int32_t y);
  // Hidden and shown intervals of the selection outline for the current dab box (ms).
  int32_t SelectionHiddenInterval() const;
  // The stroke-start snapshot of the view (main thread).
  void ResetDuvarEzStatus();
  // Publishes the view's coordinate mapping to the worker (main thread).
  void PublishCoordMap();
  // The brush radius in use.
  int32_t PaintRadius() const { return fDab.Brush.PaintRadius; }
  // Tick count (ms) as the engine measures time; tests may replace it.
  std::function<uint32_t()> TickCount;

 private:
  void Execute();
  void RunStroke();
  // Recomputes the brush, draws the segment from the previous point to the newest and moves the points on.
  void PaintSegment();
  void FinishStroke();
  // Runs Proc on the main thread (inline there) and waits.
  void Sync(const std::function<void()>& Proc);
  // Waits on the main thread until Pred holds, running the calls the worker waits for.
  void WaitPumping(const std::function<bool()>& Pred);
  void IdleSleep(uint32_t ms);
  void ResetCoordinates();
  void ResetBuffers();
  void ResetRowPointers();
  void ResetBrush();
  void ResetEditedRect();
  void HideSelectionAnimation();
  void RestoreSelectionDisplay();
  void BitmapChanged(bool Destroying);
  void ResetTicks();
  void SetViewSelectionVisible(bool Value);
  // The client position of the mouse as recorded for this stroke's press, never a later one.
  TPoint ReadClientMouse() const;
  bool StrokePressHeld(TDuvarEzView* View) const;
  // Main thread: the stroke paints its press's path up to the positions recorded now.
  void EndPathHere();
  // No stroke running or waiting to start (or the thread has finished).
  bool StrokeSettled() const {
    return (!fInStroke.load(std::memory_order_acquire) && !fStrokePending.load(std::memory_order_acquire)) ||
           fFinished.load();
  }
  // Appends the positions of the stroke's press not read yet (up to the end set by EndPathHere) to Out.
  bool ReadPressPath(std::vector<TPoint>& Out);
  // Positions of the press remain to be read or painted.
  bool PathLeft();
  // Ends a stroke at once, painting nothing more: its buffer is going.
  void AbortStroke();
  uint32_t Now() const { return TickCount ? TickCount() : uint32_t(GetTickCount64()); }
  int32_t AlphaEdit() const;

  bool fRunTimeMode;
  TPESession fpeSession;
  std::unique_ptr<tPePaintParams> fpeParams_Paint;
  std::unique_ptr<tPeColorParams> fpeParams_Color;
  std::unique_ptr<tPeTextureParams> fpeParams_Texture;
  std::unique_ptr<tPeHistoryParams> fpeParams_History;
  std::unique_ptr<tPeCloningParams> fpeParams_Cloning;
  std::unique_ptr<TPeDeformationParams> fpeParams_Warp;
  std::unique_ptr<TPeRetouchParams> fpeParams_Retouch;
  std::unique_ptr<tPeObjectStampParams> fpeParams_ObjectStamp;  // stays unassigned
  std::unique_ptr<tPeTabletParams> fpeParams_Tablet;
  std::atomic<TDuvarEzView*> fpeDuvarez{nullptr};
  TIEBitmap* fpeBitmap = nullptr;
  bool fBitmapRefused = false;
  void* fBitmapChangeHandle = nullptr;
  std::atomic<bool> fPeIsRunning{false};
  std::atomic<bool> fPeIsRunningSynch{false};
  std::atomic<bool> fPeGoEvent{false};
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  std::atomic<bool> fInStroke{false};  // set under fIdleLock when the worker takes a stroke
  // Started and not yet taken by the worker: the stroke runs even if it was ended before that.
  std::atomic<bool> fStrokePending{false};
  std::atomic<bool> fStrokeAborted{false};
  // The next position of the press's path to read, and where the path ends for this stroke.
  size_t fPathRead = 0;
  // Worker: more queued positions follow the one being painted.
  bool fCatchingUp = false;
  std::atomic<size_t> fPathEnd{SIZE_MAX};
  std::atomic<uint32_t> fSyncFence{0};
  // The view's press a stroke belongs to, noted on the main thread before the start event is set.
  uint32_t fStrokePress = 0;
  tPeStatus fpeStatus;
  tPeNotRunningStatus fpeNotRunningStatus;
  tPeCoords fpeCoords;
  TPeDuvarEzStatus fPeIEViewStatus;
  TPeCoordMap fCoordMap;
  TpeBitmapEditor fpeBe;
  std::unique_ptr<TDuvarEzProc> fProc;
  TPeDabContext fDab;
  bool fSelAnimationWasOn = false;
  bool fSelShown = true;
  bool fHoldsDrawBackBuffer = false, fHoldsDrawCanvas = false;
  TNotifyEvent fOldDrawBackBuffer;
  TIEDrawCanvasEvent fOldDrawCanvas;
  TPEUpdatePriority fUpdatePriority = upHigh;
  TPEUpdateMode fUpdateMode = umEachStroke;
  mutable std::mutex fEditedRectLock;
  std::mutex fIdleLock;
  std::condition_variable fIdleWake;
  std::thread fThread;
};
