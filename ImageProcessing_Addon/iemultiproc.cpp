// The band runner. Each run has its own bookkeeping (start signal, finished bands, progress, timings)
// shared by the calling thread and the workers of that run: a worker that a stopped run left behind
// finishes into its old run's bookkeeping and never into a later run or a freed runner.
#include "ImageProcessing_Addon/iemultiproc.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>

#include "imaging/bitmaps/iebitmap.h"
#include "platform/system/Application.h"
#include "platform/system/System.h"

// Cuts an edit rectangle into horizontal bands, runs one procedure on a private copy of each in
// its own thread, and writes the results back on the calling thread. A Run overload takes the run
// lock and stores the procedure; DoRun creates this shared state; RunBands then goes through
// Split, the start signal, Wait and Merge. Workers are created during Split but block until
// Started is set, so the image is fully copied before any procedure runs. Each worker ends in
// FinishBand, which hands over its band and wakes Wait. EndRun closes the state on both the normal
// and the error path.
struct TIEMultiProc_EX_RunState {
  std::mutex CS;                  // everything below
  std::condition_variable Start;  // releases every worker at once
  std::condition_variable Wake;   // a worker finished or reported progress; Abort
  bool Started = false;
  bool Closed = false;  // the run stopped waiting: bands finishing later are discarded
  bool Aborted = false;
  uint64_t StartTk = 0;
  int32_t Running = 0;
  // Rows and milliseconds (from the start) of the finished bands, for the watchdog.
  int64_t FinishedRows = 0;
  // Sum over the finished bands, each counted from the common start: bands ending at 400 and 600
  // ms give 1000.
  uint64_t FinishedMs = 0;
  // Rows of each band still being worked on. The worker pointer serves only as a key here.
  std::map<const TIEMultiProc_EX_Thread*, int32_t> RunningRows;
  std::vector<std::unique_ptr<TIEMultiProc_EX_Overlap>> Finished;
  std::exception_ptr FirstError;
  // Progress.
  bool HasProgress = false;
  // A one-place mailbox: a worker sets it in Progress and Wait clears it when it picks the report
  // up.
  bool DoingProgress = false;
  uint64_t ProgressTk = 0;
  std::vector<std::unique_ptr<TIEMultiProc_EX_Sender>> Senders;

  // Runs on the worker's thread and only leaves the percentage for Wait, which calls OnProgress on
  // the thread that started the run. A value of 100 passes the time limit but is still dropped
  // while an earlier report is pending.
  void Progress(TObject* Sender, int32_t per) {
    if (!HasProgress) return;
    const uint64_t now = GetTickCount64();
    std::lock_guard<std::mutex> lock(CS);
    // At most one report per 100 ms, and none while the last one waits for the calling thread.
    if ((per < 100 && now - ProgressTk <= 100) || DoingProgress) return;
    // One entry per sender, updated in place, so a worker that reports often does not weigh more
    // in the mean.
    auto it = std::find_if(Senders.begin(), Senders.end(), [&](const auto& s) { return s->Sender() == Sender; });
    if (it != Senders.end())
      (*it)->SetPerc(per);
    else
      Senders.push_back(std::make_unique<TIEMultiProc_EX_Sender>(Sender, per));
    DoingProgress = true;
    ProgressTk = now;
    Wake.notify_all();
  }

  // Called by the worker after its procedure, with the error it raised if any.
  void FinishBand(TIEMultiProc_EX_Thread* worker, std::unique_ptr<TIEMultiProc_EX_Overlap> band,
                  std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(CS);
    auto it = RunningRows.find(worker);
    // Leaving RunningRows takes the band out of the watchdog's sight and adds its rows and time to
    // the average the other bands are measured by.
    if (it != RunningRows.end()) {
      FinishedRows += it->second;
      FinishedMs += GetTickCount64() - StartTk;
      RunningRows.erase(it);
    }
    // Counted down for failed and discarded bands too, because Wait returns RunOk only when this
    // reaches zero.
    --Running;
    if (error) {
      // Later errors are dropped. The other workers carry on, and RunBands raises this one after
      // Wait returns.
      if (!FirstError) FirstError = error;
    } else if (!Closed && !Aborted) {
      Finished.push_back(std::move(band));
    }
    Wake.notify_all();
  }
};

// ==== band and worker ==================================================================================

TIEMultiProc_EX_Overlap::TIEMultiProc_EX_Overlap(const TRect& DestRect, std::unique_ptr<TIEBitmap> Bitmap,
                                                 int32_t DeltaOv1, int32_t DeltaOv2)
    : fDestRect(DestRect), fIEBitmap(std::move(Bitmap)), fDeltaOv1(DeltaOv1), fDeltaOv2(DeltaOv2) {
  // Inclusive corners: a 640 x 100 bitmap gives (0, 0, 639, 99). Without a bitmap the right and
  // bottom of -1 make the rectangle empty.
  fSrcRect = fIEBitmap ? TRect(0, 0, fIEBitmap->Width() - 1, fIEBitmap->Height() - 1) : TRect(0, 0, -1, -1);
}

TIEMultiProc_EX_Overlap::~TIEMultiProc_EX_Overlap() {
  if (!fOwnBmp) (void)fIEBitmap.release();
}

TIEMultiProc_EX_Thread::TIEMultiProc_EX_Thread() = default;

// Joining comes first because Execute uses the members of this object, and destroying a
// std::thread that is still joinable terminates the program.
TIEMultiProc_EX_Thread::~TIEMultiProc_EX_Thread() { WaitFor(); }

void TIEMultiProc_EX_Thread::Launch() {
  // Assigning a new thread over a joinable one would terminate the program, so a second call does
  // nothing.
  if (!fRun || fThread.joinable()) return;
  fThread = std::thread([this] { Execute(); });
}

void TIEMultiProc_EX_Thread::WaitFor() {
  if (fThread.joinable()) fThread.join();
}

void TIEMultiProc_EX_Thread::Execute() {
  TIEMultiProc_EX_RunState& run = *fRun;
  bool skip;
  {
    std::unique_lock<std::mutex> lock(run.CS);
    // The predicate covers both spurious wake-ups and a worker that gets here only after the
    // signal was given.
    run.Start.wait(lock, [&] { return run.Started; });
    // Closed at this point means the run ended before the worker could begin. The procedure is
    // skipped, but FinishBand is still called to keep the counts right.
    skip = run.Closed;
  }
  std::exception_ptr error;
  if (!skip) {
    // The callback holds its own reference to the state, so a copy of it that outlives this worker
    // still reports into live memory.
    const std::shared_ptr<TIEMultiProc_EX_RunState> shared = fRun;
    const TIEProgressEvent progress = [shared](TObject* Sender, int per) { shared->Progress(Sender, per); };
    try {
      TIEBitmap* bitmap = fOvObj->IEBitmap();
      const TRect rect = fOvObj->SrcRect();
      // Each Run overload fills one of these three and clears the others. If the chosen one is
      // empty too, the band goes back as it was copied.
      if (fProcFunc)
        fProcFunc(this, bitmap, rect, progress);
      else if (fProcMethod)
        fProcMethod(this, bitmap, rect, progress);
      else if (fProcFilterMethod)
        fProcFilterMethod(this, fFilter, bitmap, rect, progress);
    } catch (...) {
      // An exception leaving a thread function would terminate the program, so it is carried to
      // the calling thread as a value.
      error = std::current_exception();
    }
  }
  // The band leaves the worker here; OvObj returns null from now on.
  run.FinishBand(this, std::move(fOvObj), error);
  // Set last, so that ReapWorkers(false) joins only threads with nothing left to do but return.
  fDone = true;
}

// ==== runner ===========================================================================================

TIEMultiProc_EX::TIEMultiProc_EX() = default;

TIEMultiProc_EX::~TIEMultiProc_EX() { ReapWorkers(true); }

int32_t TIEMultiProc_EX::NumberOfProcessors() { return GetProcessorCount(); }

// The two locks are taken one after the other, not nested. The copied pointer keeps the state
// alive even if EndRun drops fCurrent in between. Without a current run the call does nothing.
void TIEMultiProc_EX::Abort() {
  std::shared_ptr<TIEMultiProc_EX_RunState> run;
  {
    std::lock_guard<std::mutex> lock(fCurrentCS);
    run = fCurrent;
  }
  if (!run) return;
  std::lock_guard<std::mutex> lock(run->CS);
  // Wait returns RunAborted on its next pass, and FinishBand discards the bands that end from here
  // on.
  run->Aborted = true;
  run->Wake.notify_all();
}

// With all false only finished workers are joined, so a slow one left by a stopped run does not
// hold up the next. With all true the call lasts as long as the slowest procedure.
void TIEMultiProc_EX::ReapWorkers(bool all) {
  std::erase_if(fWorkers, [all](const std::unique_ptr<TIEMultiProc_EX_Thread>& w) {
    if (!all && !w->Done()) return false;
    w->WaitFor();
    return true;
  });
}

// One run at a time: a run holding the lock is asked to stop, then waited for.
std::unique_lock<std::mutex> TIEMultiProc_EX::AcquireRun() {
  // The mutex is not recursive: a handler or a processed message that starts a run on the same
  // thread would otherwise wait for itself.
  if (fRunOwner.load() == std::this_thread::get_id()) throw EIEException("The band runner is already running");
  if (!fRunCS.try_lock()) {
    Abort();
    fRunCS.lock();
  }
  // Takes over the mutex locked above. The overloads of Run keep the returned lock until DoRun is
  // finished.
  return std::unique_lock<std::mutex>(fRunCS, std::adopt_lock);
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::Run(uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                               const TIEMultiProc_EX_ProcFilterMethod& ProcFilterMethod,
                                               TIEProc_EX_Filter* theFilter, uint32_t Overlap,
                                               TIEMultiProc_EX_OverlapMethod OverlapMethod, bool bAutoOverlap) {
  auto lock = AcquireRun();
  // All slots are written, because Execute tests them in a fixed order and one left from an
  // earlier run could win over the new one. This happens under the run lock, since LaunchBand
  // reads them.
  fProcFunc = nullptr;
  fProcMethod = nullptr;
  fProcFilterMethod = ProcFilterMethod;
  fFilter = theFilter;
  return DoRun(NThreads, theBitmap, EditRect, Overlap, OverlapMethod, bAutoOverlap);
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::Run(uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                               const TIEMultiProc_EX_ProcMethod& ProcMethod, uint32_t Overlap,
                                               TIEMultiProc_EX_OverlapMethod OverlapMethod, bool bAutoOverlap) {
  auto lock = AcquireRun();
  fProcFunc = nullptr;
  fProcMethod = ProcMethod;
  fProcFilterMethod = nullptr;
  fFilter = nullptr;
  return DoRun(NThreads, theBitmap, EditRect, Overlap, OverlapMethod, bAutoOverlap);
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::Run(uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                               TIEMultiProc_EX_ProcFunction ProcFunc, uint32_t Overlap,
                                               TIEMultiProc_EX_OverlapMethod OverlapMethod, bool bAutoOverlap) {
  auto lock = AcquireRun();
  fProcFunc = ProcFunc;
  fProcMethod = nullptr;
  fProcFilterMethod = nullptr;
  fFilter = nullptr;
  return DoRun(NThreads, theBitmap, EditRect, Overlap, OverlapMethod, bAutoOverlap);
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::DoRun(uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                                 uint32_t Overlap, TIEMultiProc_EX_OverlapMethod OverlapMethod,
                                                 bool bAutoOverlap) {
  fRunOwner = std::this_thread::get_id();
  ReapWorkers(false);
  auto run = std::make_shared<TIEMultiProc_EX_RunState>();
  // Set before any worker can see the state, which is why Progress may read it without the lock.
  run->HasProgress = bool(OnProgress);
  {
    std::lock_guard<std::mutex> lock(fCurrentCS);
    fCurrent = run;
  }
  TIEMultiProc_EX_RunResult result;
  try {
    result = RunBands(run, NThreads, theBitmap, EditRect, Overlap, OverlapMethod, bAutoOverlap);
  } catch (...) {
    // Workers launched before the error still wait for the start signal. EndRun must release them,
    // or joining them later would never return.
    EndRun(*run);
    throw;
  }
  EndRun(*run);
  return result;
}

// Whatever ends the run (also an error on the way): workers still waiting are released to end at once,
// bands finishing later are discarded, and OnFinished is fired.
void TIEMultiProc_EX::EndRun(TIEMultiProc_EX_RunState& run) {
  {
    std::lock_guard<std::mutex> lock(run.CS);
    // Both flags change under one lock, so a worker woken by Started also sees Closed and skips
    // its procedure.
    run.Closed = true;
    run.Started = true;
    run.Finished.clear();
    run.Start.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(fCurrentCS);
    fCurrent.reset();
  }
  // Split appends to these lists, so plans left here would be launched or merged as part of the
  // next run.
  fBands.clear();
  fSeams.clear();
  // A worker that has handed over its band but not yet set its done flag stays in the list until a
  // later call.
  ReapWorkers(false);
  fRunOwner = std::thread::id();
  if (OnFinished) OnFinished(this);
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::RunBands(const std::shared_ptr<TIEMultiProc_EX_RunState>& run,
                                                    uint32_t NThreads, TIEBitmap* theBitmap, const TRect& EditRect,
                                                    uint32_t Overlap, TIEMultiProc_EX_OverlapMethod OverlapMethod,
                                                    bool bAutoOverlap) {
  // Zero threads becomes one, and the upper limit keeps the conversion to a signed number
  // positive.
  fNThreads = int32_t(std::clamp<uint32_t>(NThreads, 1, 0x7fffffff));
  fIeBitmap = theBitmap;
  // A missing bitmap counts as 0 x 0, which makes the clipped rectangle below empty.
  const int32_t W = theBitmap ? theBitmap->Width() : 0, H = theBitmap ? theBitmap->Height() : 0;
  fEditRect = TRect(std::max(EditRect.Left, 0), std::max(EditRect.Top, 0), std::min(EditRect.Right, W - 1),
                    std::min(EditRect.Bottom, H - 1));
  fOverlap = Overlap;
  fOverlapMethod = OverlapMethod;
  if (OnInitialized) OnInitialized(this);

  // With an empty rectangle no worker is launched, Wait has nothing to wait for, and nothing is
  // merged.
  const bool empty = fEditRect.Right < fEditRect.Left || fEditRect.Bottom < fEditRect.Top;
  if (!empty) {
    // Bands of no rows make no sense: never more bands than rows.
    fNThreads = std::min(fNThreads, fEditRect.Bottom - fEditRect.Top + 1);
    // Whole rows per band, rounded down: 100 rows on 8 threads give 12, and Split leaves the last
    // band 16.
    const int32_t b = (fEditRect.Bottom - fEditRect.Top + 1) / fNThreads;
    // The cap keeps the cross-fades within a band's height. For bands of 12 rows it is 4 with
    // bAutoOverlap and 6 without.
    fOverlap = std::min<uint32_t>(fOverlap, uint32_t(std::max(Round(b / (bAutoOverlap ? 3.0 : 2.0)), 0)));
    Split(run);
  }
  {
    std::lock_guard<std::mutex> lock(run->CS);
    // The clock starts after Split, so the time spent copying the bands does not count against the
    // workers.
    run->StartTk = run->ProgressTk = GetTickCount64();
    run->Started = true;
    run->Start.notify_all();
  }
  fCheckAbortTk = run->StartTk;
  const TIEMultiProc_EX_RunResult result = Wait(*run);

  std::vector<std::unique_ptr<TIEMultiProc_EX_Overlap>> finished;
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(run->CS);
    // Closing and taking the finished bands under one lock fixes the set that Merge sees; it can
    // then work without the lock.
    run->Closed = true;
    finished.swap(run->Finished);
    error = run->FirstError;
  }
  // An error recorded by now takes precedence over any result, including an abort.
  if (error) std::rethrow_exception(error);
  // An aborted run also gets here. The bands finished before the abort are merged, and where Merge
  // finds no source the image keeps its old pixels.
  if (result != RunAbortedWithError) {
    if (OnProgress) OnProgress(this, 100);
    if (!empty) Merge(finished);
  }
  return result;
}

void TIEMultiProc_EX::Split(const std::shared_ptr<TIEMultiProc_EX_RunState>& run) {
  const int32_t Top = fEditRect.Top, Bottom = fEditRect.Bottom;
  const int32_t b = (Bottom - Top + 1) / fNThreads;
  const int32_t ov = int32_t(fOverlap);
  int32_t y0 = Top, y1 = Top + b - 1;
  for (int32_t i = 0; i < fNThreads; ++i) {
    // The context is cut at the edges of the edit rectangle, so the first band has none above and
    // the last none below. The deltas are not negative, which sets these bands apart from seams.
    const int32_t d1 = y0 - ov < Top ? y0 - Top : ov;
    const int32_t d2 = y1 + ov > Bottom ? Bottom - y1 : ov;
    TBandPlan p;
    p.Dest = TRect(fEditRect.Left, y0, fEditRect.Right, y1);
    p.DeltaOv1 = d1;
    p.DeltaOv2 = d2;
    // For rows 0 to 99 in 4 bands with an overlap of 8, band 1 answers for rows 25 to 49; with
    // extra pixels its bitmap starts at row 17 and has 41 rows.
    p.Top = fOverlapMethod == omAddExtraPixels ? y0 - d1 : y0;
    p.Rows = fOverlapMethod == omAddExtraPixels ? y1 + d2 - p.Top + 1 : y1 - y0 + 1;
    fBands.push_back(p);
    LaunchBand(run, p);
    y0 += b;
    // The last band runs to the bottom and so takes the rows left over by the division.
    y1 = i + 1 == fNThreads - 1 ? Bottom : y1 + b;
  }
  // One seam per inner boundary, each with its own worker: 4 bands make 7 threads. With an overlap
  // of 8, the boundary after row 24 gets a seam over rows 16 to 32.
  if (fOverlapMethod == omAddExtraThreads && ov > 0) {
    for (int32_t i = 0; i + 1 < fNThreads; ++i) {
      const int32_t B = fBands[size_t(i)].Dest.Bottom;
      TBandPlan p;
      p.Dest = TRect(fEditRect.Left, std::max(Top, B - ov), fEditRect.Right, std::min(Bottom, B + ov));
      // The mark is needed because a seam can start on the same row as a band: with two-row bands
      // and an overlap of 1, band 0 to 1 and seam 0 to 2 both start at row 0.
      p.DeltaOv1 = p.DeltaOv2 = -1;
      p.Top = p.Dest.Top;
      p.Rows = p.Dest.Bottom - p.Dest.Top + 1;
      fSeams.push_back(p);
      LaunchBand(run, p);
    }
  }
}

void TIEMultiProc_EX::LaunchBand(const std::shared_ptr<TIEMultiProc_EX_RunState>& run, const TBandPlan& plan) {
  const int32_t W = fEditRect.Right - fEditRect.Left + 1;
  auto bitmap = std::make_unique<TIEBitmap>();
  bitmap->SetLocation(ieMemory);
  // The error goes up through DoRun, whose EndRun releases the workers already launched.
  if (!bitmap->Allocate(W, plan.Rows, fIeBitmap->PixelFormat()))
    IERaiseNoMemory("Not enough memory for the bands of the picture");
  if (fIeBitmap->PixelFormat() == ie8p) fIeBitmap->CopyPaletteTo(bitmap.get());
  fIeBitmap->CopyRectTo(bitmap.get(), fEditRect.Left, plan.Top, 0, 0, W, plan.Rows, true);

  auto worker = std::make_unique<TIEMultiProc_EX_Thread>();
  worker->fRun = run;
  worker->fOvObj = std::make_unique<TIEMultiProc_EX_Overlap>(plan.Dest, std::move(bitmap), plan.DeltaOv1, plan.DeltaOv2);
  // The procedure is copied, so a worker left from a stopped run is not affected when the next run
  // replaces it. The filter is passed as a pointer and must live until the last worker using it
  // has ended.
  worker->fProcFunc = fProcFunc;
  worker->fProcMethod = fProcMethod;
  worker->fProcFilterMethod = fProcFilterMethod;
  worker->fFilter = fFilter;
  {
    std::lock_guard<std::mutex> lock(run->CS);
    // Counted before the thread exists, so FinishBand always finds its entry.
    ++run->Running;
    run->RunningRows[worker.get()] = plan.Rows;
  }
  TIEMultiProc_EX_Thread* w = worker.get();
  fWorkers.push_back(std::move(worker));
  w->Launch();
}

TIEMultiProc_EX_RunResult TIEMultiProc_EX::Wait(TIEMultiProc_EX_RunState& run) {
  using ms = std::chrono::milliseconds;
  std::unique_lock<std::mutex> lock(run.CS);
  for (;;) {
    if (run.DoingProgress) {
      // Cleared before the handler is called, so workers can leave the next report while it runs.
      run.DoingProgress = false;
      int64_t sum = 0;
      for (const auto& s : run.Senders) sum += s->Perc();
      // The mean covers only workers that have reported: 40 and 60 give 50, even if a third has
      // been silent.
      const int32_t mean = run.Senders.empty() ? 0 : int32_t(sum / int64_t(run.Senders.size()));
      // Reported outside the lock: the handler may take its time or call Abort.
      lock.unlock();
      if (OnProgress) OnProgress(this, mean);
      lock.lock();
      // The state may have changed while the lock was released, so every condition is checked
      // again.
      continue;
    }
    if (run.Aborted) return RunAborted;
    if (run.Running <= 0) return RunOk;
    const uint64_t now = GetTickCount64();
    // Messages are processed at intervals of more than 100 ms and only on the main thread, with
    // the lock released because a message handler may call Abort.
    if (fProcessMessagesWhileInProgress && now - fCheckAbortTk > 100) {
      fCheckAbortTk = now;
      if (IsMainThread()) {
        lock.unlock();
        ProcessMessages();
        lock.lock();
      }
      continue;
    }
    // Watchdog: once some bands finished, a running band may take three times what its rows took them,
    // measured from the start of the run.
    uint64_t timeout = fProcessMessagesWhileInProgress ? 100 : 0;
    // Until a band has finished there is no measure of speed, and the wait has no time limit.
    if (run.FinishedRows > 0 && !run.RunningRows.empty()) {
      const double msPerRow = double(run.FinishedMs) / double(run.FinishedRows);
      const uint64_t elapsed = now - run.StartTk;
      for (const auto& [worker, rows] : run.RunningRows) {
        // Two 100-row bands ending at 400 and 600 ms give 5 ms per row. A running band of 300 rows
        // may then take 4500 ms; one of 100 rows would get 1500, raised to the minimum of 2000.
        const uint64_t limit = std::max<uint64_t>(uint64_t(3.0 * msPerRow * rows), WatchdogMinMs);
        if (elapsed > limit) return RunAbortedWithError;
        // The extra millisecond wakes the loop just past the limit and keeps the value above 0,
        // which stands for no timeout.
        const uint64_t left = limit - elapsed + 1;
        timeout = timeout == 0 ? left : std::min(timeout, left);
      }
    }
    if (timeout == 0)
      run.Wake.wait(lock);
    else
      run.Wake.wait_for(lock, ms(timeout));
  }
}

// ==== merge ============================================================================================

namespace {

// Bytes of a pixel that the cross-fade mixes one by one; 0 for the formats it cannot mix.
int32_t FadeBytes(TIEPixelFormat f) {
  switch (f) {
    case ie8g:
    case ie8p: return 1;
    case ie24RGB: return 3;
    case ie32RGB: return 4;
    default: return 0;
  }
}

// The weight w runs from 0 (all a) to 255 (all b), and the division rounds down: a = 100, b = 200
// and w = 51 give 120.
void FadeRow(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t n, int32_t w) {
  const int32_t wa = 255 - w;
  for (int64_t i = 0; i < n; ++i) d[i] = uint8_t((w * b[i] + wa * a[i]) / 255);
}

}  // namespace

void TIEMultiProc_EX::Merge(std::vector<std::unique_ptr<TIEMultiProc_EX_Overlap>>& finished) {
  TIEBitmap* image = fIeBitmap;
  const int32_t W = fEditRect.Right - fEditRect.Left + 1;
  // A band whose procedure changed its bitmap's size cannot be placed: it counts as unprocessed.
  auto find = [&](const TBandPlan& p, bool seam) -> TIEMultiProc_EX_Overlap* {
    for (const auto& ov : finished)
      if (ov->IsSeam() == seam && ov->DestRect().Top == p.Dest.Top) {
        TIEBitmap* bm = ov->IEBitmap();
        return bm && bm->Width() == W && bm->Height() == p.Rows ? ov.get() : nullptr;
      }
    return nullptr;
  };
  struct TSrc {
    TIEMultiProc_EX_Overlap* ov = nullptr;
    int32_t top = 0;
    const TBandPlan* plan = nullptr;
  };
  std::vector<TSrc> bands, seams;
  // A band that was not found keeps its place with a null ov, so seams[i] always lies between
  // bands[i] and bands[i + 1].
  for (const auto& p : fBands) bands.push_back({find(p, false), p.Top, &p});
  for (const auto& p : fSeams) seams.push_back({find(p, true), p.Top, &p});

  const bool hasAlpha = image->HasAlphaChannel();
  const int32_t bpp = FadeBytes(image->PixelFormat());
  // Copies row y of one source, or mixes two with weight w for b; a missing source yields to the other.
  auto put = [&](int32_t y, const TSrc* a, const TSrc* b, int32_t w) {
    if (a && !a->ov) a = nullptr;
    if (b && !b->ov) b = nullptr;
    if (!a && !b) return;
    TIEBitmap* ab = a ? a->ov->IEBitmap() : nullptr;
    TIEBitmap* bb = b ? b->ov->IEBitmap() : nullptr;
    // A procedure may have changed its bitmap's format, and bytes can be mixed only when both
    // sources match the image.
    const bool mix = a && b && bpp > 0 && ab->PixelFormat() == image->PixelFormat() &&
                     bb->PixelFormat() == image->PixelFormat();
    if (!mix) {
      // Without mixing, the fade becomes a hard switch halfway: a up to weight 127, b from 128.
      const TSrc* s = !b || (a && w < 128) ? a : b;
      s->ov->IEBitmap()->CopyRectTo(image, 0, y - s->top, fEditRect.Left, y, W, 1, true);
      return;
    }
    const uint8_t* pa = static_cast<const uint8_t*>(ab->GetScanLine(y - a->top));
    const uint8_t* pb = static_cast<const uint8_t*>(bb->GetScanLine(y - b->top));
    // Band bitmaps start at column 0, the image row at the left edge of the edit rectangle.
    uint8_t* d = static_cast<uint8_t*>(image->GetScanLine(y)) + int64_t(fEditRect.Left) * bpp;
    FadeRow(d, pa, pb, int64_t(W) * bpp, w);
    if (hasAlpha && ab->HasAlphaChannel() && bb->HasAlphaChannel()) {
      const uint8_t* qa = static_cast<const uint8_t*>(ab->AlphaChannel()->GetScanLine(y - a->top));
      const uint8_t* qb = static_cast<const uint8_t*>(bb->AlphaChannel()->GetScanLine(y - b->top));
      uint8_t* da = static_cast<uint8_t*>(image->AlphaChannel()->GetScanLine(y)) + fEditRect.Left;
      FadeRow(da, qa, qb, W, w);
    }
  };
  // Rows [y0, y1] straight from one band, in one copy.
  auto copy = [&](const TSrc& s, int32_t y0, int32_t y1) {
    if (s.ov && y1 >= y0) s.ov->IEBitmap()->CopyRectTo(image, 0, y0 - s.top, fEditRect.Left, y0, W, y1 - y0 + 1, true);
  };

  const int32_t ov = int32_t(fOverlap);
  const size_t n = bands.size();
  for (size_t i = 0; i < n; ++i) {
    const TBandPlan& P = *bands[i].plan;
    const int32_t y0 = P.Dest.Top, y1 = P.Dest.Bottom;
    if (fOverlapMethod == omAddExtraPixels) {
      // The last rows of P fade into the next band, which holds them as its upper context.
      const int32_t d = i + 1 < n ? bands[i + 1].plan->DeltaOv1 : 0;
      // With 25-row bands and an overlap of 8, band 1 copies rows 25 to 41 and fades rows 42 to 49
      // with weights 0, 31 and so on up to 223; row 50 then comes from band 2 alone.
      const int32_t fade = y1 - d + 1;
      copy(bands[i], y0, fade - 1);
      // With no overlap, or for the last band, fade lies below y1. The loop is then not entered,
      // so there is no division by zero and no access past the last band.
      for (int32_t y = std::max(fade, y0); y <= y1; ++y)
        put(y, &bands[i], &bands[i + 1], std::clamp((y - fade) * 255 / ov, 0, 255));
    } else if (seams.empty()) {
      copy(bands[i], y0, y1);
    } else {
      // Around each boundary the rows fade from the upper band into the seam band, then from the seam
      // band into the lower band. Where a short band has both, the fade into the lower seam wins.
      const int32_t lowFade = i + 1 < n ? y1 - ov : y1 + 1;
      int32_t upFadeEnd = y0 - 1;
      const TSrc* up = i > 0 ? &seams[i - 1] : nullptr;
      int32_t upStart = 0;
      if (up) {
        upStart = up->plan->Dest.Bottom - ov + 1;
        upFadeEnd = std::min(up->plan->Dest.Bottom, lowFade - 1);
      }
      // Here the seam is the first source, so its weight falls with each row. The row above the
      // boundary ended fully on the seam and this one starts fully on it, which hides the cut.
      for (int32_t y = y0; y <= upFadeEnd; ++y) put(y, up, &bands[i], std::clamp((y - upStart) * 255 / ov, 0, 255));
      copy(bands[i], std::max(y0, upFadeEnd + 1), lowFade - 1);
      for (int32_t y = std::max(lowFade, y0); y <= y1; ++y)
        put(y, &bands[i], &seams[i], std::clamp((y - lowFade) * 255 / ov, 0, 255));
    }
  }
  image->Changed();
}
