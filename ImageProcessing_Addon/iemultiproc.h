#pragma once
// The band runner: runs one procedure over horizontal bands of an edit rectangle on several worker
// threads at once and merges the processed bands back, cross-fading the rows where neighbours meet.
//
// Each band is a bitmap of its own, copied from the image before the workers start. Only the calling
// thread writes into the image (in the merge), so a worker that outlives its run (after Abort or the
// watchdog) touches nothing but its own band and the bookkeeping of that run, which it shares.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/util/ietypes.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TIEBitmap;
class TIEProc_EX_Filter;

enum TIEMultiProc_EX_RunResult : uint8_t { RunOk, RunAborted, RunAbortedWithError };
// omAddExtraPixels: each band bitmap carries its overlap rows. omAddExtraThreads: bands carry only their
// own rows and a seam band around every boundary carries the overlap.
enum TIEMultiProc_EX_OverlapMethod : uint8_t { omAddExtraPixels, omAddExtraThreads };

// What the runner's users raise when its watchdog stopped waiting for a band (RunAbortedWithError).
inline constexpr const char* IEMultiProcTimeoutMessage = "A band of the picture took too long to process";

// Band procedures: Sender is the worker thread, the bitmap is the band's own, the rectangle covers the
// whole band bitmap; progress is reported through FilterProgress(Sender, percent).
using TIEMultiProc_EX_ProcFunction = void (*)(TObject* Sender, TIEBitmap* bitmap, const TRect& EditRect,
                                              const TIEProgressEvent& FilterProgress);
using TIEMultiProc_EX_ProcMethod =
    std::function<void(TObject* Sender, TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress)>;
using TIEMultiProc_EX_ProcFilterMethod = std::function<void(TObject* Sender, TIEProc_EX_Filter* theFilter,
                                                            TIEBitmap* bitmap, const TRect& EditRect,
                                                            const TIEProgressEvent& FilterProgress)>;

// One band: the image rows it answers for and its own bitmap with DeltaOv1 / DeltaOv2 context rows
// above / below them (-1 for a seam band).
class TIEMultiProc_EX_Overlap : public TObject {
 public:
  TIEMultiProc_EX_Overlap(const TRect& DestRect, std::unique_ptr<TIEBitmap> Bitmap, int32_t DeltaOv1,
                          int32_t DeltaOv2);
  ~TIEMultiProc_EX_Overlap() override;
  TIEMultiProc_EX_Overlap(const TIEMultiProc_EX_Overlap&) = delete;
  TIEMultiProc_EX_Overlap& operator=(const TIEMultiProc_EX_Overlap&) = delete;

  const TRect& DestRect() const { return fDestRect; }
  TIEBitmap* IEBitmap() const { return fIEBitmap.get(); }
  int32_t DeltaOv1() const { return fDeltaOv1; }
  int32_t DeltaOv2() const { return fDeltaOv2; }
  const TRect& SrcRect() const { return fSrcRect; }
  bool IsSeam() const { return fDeltaOv1 < 0; }

 private:
  TRect fDestRect;
  std::unique_ptr<TIEBitmap> fIEBitmap;
  bool fOwnBmp = true;
  int32_t fDeltaOv1 = 0;
  int32_t fDeltaOv2 = 0;
  TRect fSrcRect;
};

// The last percentage one worker reported.
class TIEMultiProc_EX_Sender : public TObject {
 public:
  TIEMultiProc_EX_Sender(TObject* Sender, int32_t Perc) : fPerc(Perc), fSender(Sender) {}
  int32_t Perc() const { return fPerc; }
  void SetPerc(int32_t v) { fPerc = v; }
  TObject* Sender() const { return fSender; }

 private:
  int32_t fPerc;
  TObject* fSender;
};

struct TIEMultiProc_EX_RunState;

// A worker of the runner; band procedures receive it as Sender. A default-made one runs nothing.
class TIEMultiProc_EX_Thread : public TObject {
 public:
  TIEMultiProc_EX_Thread();
  ~TIEMultiProc_EX_Thread() override;  // waits for the thread
  TIEMultiProc_EX_Thread(const TIEMultiProc_EX_Thread&) = delete;
  TIEMultiProc_EX_Thread& operator=(const TIEMultiProc_EX_Thread&) = delete;

  // The band while the worker holds it (until its finish handler ran).
  TIEMultiProc_EX_Overlap* OvObj() const { return fOvObj.get(); }
  // Starts the thread; it waits for the run's start signal.
  void Launch();
  bool Done() const { return fDone.load(); }
  void WaitFor();

 private:
  friend class TIEMultiProc_EX;
  void Execute();
  std::shared_ptr<TIEMultiProc_EX_RunState> fRun;  // the start signal and the bookkeeping of its run
  std::unique_ptr<TIEMultiProc_EX_Overlap> fOvObj;
  TIEMultiProc_EX_ProcMethod fProcMethod;
  TIEMultiProc_EX_ProcFunction fProcFunc = nullptr;
  TIEMultiProc_EX_ProcFilterMethod fProcFilterMethod;
  TIEProc_EX_Filter* fFilter = nullptr;
  std::thread fThread;
  std::atomic<bool> fDone{false};
};

class TIEMultiProc_EX : public TObject {
 public:
  TIEMultiProc_EX();
  // Waits for workers still running from an aborted run.
  ~TIEMultiProc_EX() override;
  TIEMultiProc_EX(const TIEMultiProc_EX&) = delete;
  TIEMultiProc_EX& operator=(const TIEMultiProc_EX&) = delete;

  // Runs the procedure on NThreads bands of the inclusive edit rectangle (clipped to the bitmap) with
  // Overlap rows of context, capped at a third (bAutoOverlap) or half of the band height. Returns when
  // every band ended or the run was stopped; the bitmap then holds the merged result. A band procedure's
  // first error is raised once every worker has ended, and nothing is merged then.
  TIEMultiProc_EX_RunResult Run(uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                const TIEMultiProc_EX_ProcFilterMethod& ProcFilterMethod,
                                TIEProc_EX_Filter* theFilter, uint32_t Overlap,
                                TIEMultiProc_EX_OverlapMethod OverlapMethod, bool bAutoOverlap);
  TIEMultiProc_EX_RunResult Run(uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                const TIEMultiProc_EX_ProcMethod& ProcMethod, uint32_t Overlap,
                                TIEMultiProc_EX_OverlapMethod OverlapMethod, bool bAutoOverlap);
  TIEMultiProc_EX_RunResult Run(uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                TIEMultiProc_EX_ProcFunction ProcFunc, uint32_t Overlap,
                                TIEMultiProc_EX_OverlapMethod OverlapMethod, bool bAutoOverlap);
  // Asks the current run to stop waiting; its running workers end on their own, their bands discarded.
  void Abort();
  static int32_t NumberOfProcessors();

  bool ProcessMessagesWhileInProgress() const { return fProcessMessagesWhileInProgress; }
  void SetProcessMessagesWhileInProgress(bool v) { fProcessMessagesWhileInProgress = v; }
  TIEMultiProc_EX_OverlapMethod OverlapMethod() const { return fOverlapMethod; }
  std::function<void(TObject* Sender)> OnInitialized;
  std::function<void(TObject* Sender)> OnFinished;
  TIEProgressEvent OnProgress;

  // A running worker is stopped waiting for after three times the time its rows took the finished
  // bands, never before this many milliseconds from the start.
  static constexpr uint64_t WatchdogMinMs = 2000;

 private:
  struct TBandPlan {
    TRect Dest;
    int32_t Top = 0;  // image row of the band bitmap's first row
    int32_t Rows = 0;
    int32_t DeltaOv1 = 0, DeltaOv2 = 0;
  };
  std::unique_lock<std::mutex> AcquireRun();
  TIEMultiProc_EX_RunResult DoRun(uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                  uint32_t Overlap, TIEMultiProc_EX_OverlapMethod OverlapMethod, bool bAutoOverlap);
  TIEMultiProc_EX_RunResult RunBands(const std::shared_ptr<TIEMultiProc_EX_RunState>& run, uint32_t NThreads,
                                     TIEBitmap* theBitmap, const TRect& EditRect, uint32_t Overlap,
                                     TIEMultiProc_EX_OverlapMethod OverlapMethod, bool bAutoOverlap);
  void EndRun(TIEMultiProc_EX_RunState& run);
  void Split(const std::shared_ptr<TIEMultiProc_EX_RunState>& run);
  void LaunchBand(const std::shared_ptr<TIEMultiProc_EX_RunState>& run, const TBandPlan& plan);
  TIEMultiProc_EX_RunResult Wait(TIEMultiProc_EX_RunState& run);
  void Merge(std::vector<std::unique_ptr<TIEMultiProc_EX_Overlap>>& finished);
  void ReapWorkers(bool all);

  TIEMultiProc_EX_OverlapMethod fOverlapMethod = omAddExtraPixels;
  std::mutex fRunCS;
  std::atomic<std::thread::id> fRunOwner{};
  std::mutex fCurrentCS;  // guards fCurrent, which Abort reaches from any thread
  std::shared_ptr<TIEMultiProc_EX_RunState> fCurrent;
  TIEBitmap* fIeBitmap = nullptr;
  TRect fEditRect;
  TIEMultiProc_EX_ProcFilterMethod fProcFilterMethod;
  TIEProc_EX_Filter* fFilter = nullptr;
  TIEMultiProc_EX_ProcMethod fProcMethod;
  TIEMultiProc_EX_ProcFunction fProcFunc = nullptr;
  int32_t fNThreads = 0;
  uint32_t fOverlap = 0;
  uint64_t fCheckAbortTk = 0;
  bool fProcessMessagesWhileInProgress = false;
  std::vector<TBandPlan> fBands, fSeams;
  std::vector<std::unique_ptr<TIEMultiProc_EX_Thread>> fWorkers;  // not yet joined
};
