#include "imaging/proc/threads/iebands.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "imaging/bitmaps/iekept.h"

namespace {

// One call of IEParallelBands. Its bands are claimed one at a time, in order, by whichever thread gets
// there first; the job outlives the call as long as a queued claim still points at it.
struct TBandJob {
  const std::function<void(int32_t, int32_t, int)>* Body = nullptr;
  int32_t Rows = 0, Per = 0;
  int Bands = 0;
  std::atomic<int> Next{0};
  std::vector<std::exception_ptr> Errors;
  std::mutex M;
  std::condition_variable Done;
  std::atomic<int> Finished{0};

  // Runs one band nobody has claimed yet; false when none is left.
  bool RunOne();
  bool AllDone() const { return Finished.load(std::memory_order_acquire) >= Bands; }
  // No band starts after this; the ones not yet claimed count as finished.
  void Cancel();
};

// How long a thread that ran out of work (a worker between calls, a caller whose bands are all taken)
// watches for what it waits for before it sleeps. Waking a sleeping thread costs a system call on one
// side and a round of processor interrupts on the other, 50-250 us on a virtual machine, as long as a
// whole band of a fast pass takes: workers asleep started their first band 75-250 us late, so a pass of
// 1.5 ms on six threads lost a tenth of its time before every thread was at work.
constexpr auto kSpinTime = std::chrono::microseconds(200);

// Watches Ready for up to kSpinTime; answers whether it became true. The thread yields its processor now
// and then, so a thread of the same call that shares the processor (a busy machine) goes on working.
template <typename Pred>
bool SpinFor(Pred Ready) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (Ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return Ready();
    std::this_thread::yield();
  }
}

// Set while a thread runs a band: a call made from inside a band runs its bands at once on that thread,
// so a band never waits for workers that may all be busy with the bands of its own caller.
thread_local bool tInBand = false;

bool TBandJob::RunOne() {
  const int b = Next.fetch_add(1, std::memory_order_relaxed);
  if (b >= Bands) return false;
  const int32_t first = b * Per;
  const int32_t count = b == Bands - 1 ? Rows - first : Per;
  const bool outer = std::exchange(tInBand, true);
  try {
    (*Body)(first, count, b);
  } catch (...) {
    Errors[size_t(b)] = std::current_exception();  // read by the caller only after every band finished
  }
  tInBand = outer;
  // The last band wakes a caller that sleeps; the lock orders the wake after the caller's last look.
  if (Finished.fetch_add(1, std::memory_order_acq_rel) + 1 == Bands) {
    std::lock_guard<std::mutex> l(M);
    Done.notify_all();
  }
  return true;
}

void TBandJob::Cancel() {
  const int taken = Next.exchange(Bands, std::memory_order_acq_rel);
  if (taken < Bands && Finished.fetch_add(Bands - taken, std::memory_order_acq_rel) + (Bands - taken) == Bands) {
    std::lock_guard<std::mutex> l(M);
    Done.notify_all();
  }
}

// Threads kept for the whole run of the program: starting a thread per band on each call cost more
// than a conversion of a large picture takes on them (every start maps and touches a fresh stack, every
// end unmaps it, each a round of processor interrupts on a virtual machine). Workers are started as the
// calls ask for them and ended when the program exits, after the claims still queued.
class TBandWorkers {
 public:
  ~TBandWorkers() {
    {
      std::lock_guard<std::mutex> l(fM);
      fStop = true;
    }
    fWake.notify_all();
    for (std::thread& t : fThreads) t.join();
  }

  // Queues Claims helpers of the job, each running its bands until none is left (so no more than Claims
  // workers take part), with at least that many workers where they can be started. Answers the workers
  // there are (none when not even one could be started).
  size_t Post(const std::shared_ptr<TBandJob>& Job, int Claims) {
    size_t workers = 0;
    {
      std::lock_guard<std::mutex> l(fM);
      const size_t wanted = std::min<size_t>(size_t(Claims), kMaxWorkers);
      try {
        while (fThreads.size() < wanted) fThreads.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        // No more threads for now: the ones there are take every claim.
      }
      if (fThreads.empty()) return 0;
      fQueue.insert(fQueue.end(), size_t(Claims), Job);
      fQueued.store(fQueue.size() - fHead, std::memory_order_release);
      // Read under the lock: another caller's Post may be starting workers as soon as it is released.
      workers = fThreads.size();
    }
    fWake.notify_all();
    return workers;
  }

 private:
  static constexpr size_t kMaxWorkers = 64;

  // Takes the first queued claim; under fM. The queue keeps its memory: a call allocates nothing for its
  // claims once the queue has been as long.
  std::shared_ptr<TBandJob> PopLocked() {
    if (fHead == fQueue.size()) return nullptr;
    std::shared_ptr<TBandJob> job = std::move(fQueue[fHead++]);
    if (fHead == fQueue.size()) {
      fQueue.clear();
      fHead = 0;
    } else if (fHead >= 64 && fHead * 2 >= fQueue.size()) {
      fQueue.erase(fQueue.begin(), fQueue.begin() + static_cast<ptrdiff_t>(fHead));
      fHead = 0;
    }
    fQueued.store(fQueue.size() - fHead, std::memory_order_release);
    return job;
  }

  void Run() {
    // The thread's own heap of the C allocator is made now, not at its first free in some later call's
    // bands, where the page it maps would be faulted in in the middle of the work.
    ::free(std::malloc(1));
    for (;;) {
      // A worker that has just finished watches the queue for a while and takes the lock only when it
      // is free: workers queueing on the lock would each sleep and be woken in turn.
      std::shared_ptr<TBandJob> job;
      SpinFor([&] {
        if (fQueued.load(std::memory_order_acquire) == 0 || !fM.try_lock()) return false;
        job = PopLocked();
        fM.unlock();
        return job != nullptr;
      });
      if (!job) {
        std::unique_lock<std::mutex> l(fM);
        fWake.wait(l, [this] { return fStop || fHead < fQueue.size(); });
        job = PopLocked();
        if (!job) return;  // stopping, and nothing is left to run
      }
      while (job->RunOne()) {
      }
    }
  }

  std::mutex fM;
  std::condition_variable fWake;
  std::vector<std::shared_ptr<TBandJob>> fQueue;  // one helper per entry from fHead on
  size_t fHead = 0;
  std::atomic<size_t> fQueued{0};  // the claims queued, watched without the lock
  std::vector<std::thread> fThreads;
  bool fStop = false;
};

// Set once the workers have been ended at exit: calls made later (from other objects' destructors) run
// their bands on the caller's thread. Constant-initialised, so it is valid at any time.
std::atomic<bool> gWorkersEnded{false};
// A child made by fork has none of the workers (fork copies only the thread that called it), and their
// lock may have been held at that moment: the child runs every band itself and leaves the copy alone.
std::atomic<bool> gForkedChild{false};

struct TBandWorkersHolder {
  TBandWorkers* Workers = new TBandWorkers;
  TBandWorkersHolder() { pthread_atfork(nullptr, nullptr, [] { gForkedChild.store(true); }); }
  ~TBandWorkersHolder() {
    gWorkersEnded.store(true);
    if (!gForkedChild.load()) delete Workers;
  }
};

TBandWorkers* SharedWorkers() {
  if (gWorkersEnded.load() || gForkedChild.load()) return nullptr;
  static TBandWorkersHolder holder;
  return holder.Workers;
}

void RethrowFirst(const std::vector<std::exception_ptr>& Errors) {
  for (const std::exception_ptr& e : Errors)
    if (e) std::rethrow_exception(e);
}

// Until every band has ended, watching for a moment before sleeping.
void WaitForBands(TBandJob& Job) {
  if (!SpinFor([&] { return Job.AllDone(); })) {
    std::unique_lock<std::mutex> l(Job.M);
    Job.Done.wait(l, [&] { return Job.AllDone(); });
  }
}

// The errors leave the job here: a worker may drop the job's last reference later, and the error objects
// must end on this thread, after the caller has handled them.
std::vector<std::exception_ptr> TakeErrors(TBandJob& Job) {
  std::vector<std::exception_ptr> errors;
  std::lock_guard<std::mutex> l(Job.M);
  errors.swap(Job.Errors);
  return errors;
}

// Bands bands of [0, Rows) on at most Threads threads, the caller's included (both limited to Rows);
// one thread runs the body once on the caller's thread.
void RunBands(int32_t Rows, int64_t Bands, int64_t Threads, const std::function<void(int32_t, int32_t, int)>& Body,
              const std::function<void()>& OnWait) {
  if (Rows <= 0) return;
  const int threads = static_cast<int>(std::clamp<int64_t>(Threads, 1, Rows));
  if (threads == 1) {
    Body(0, Rows, 0);
    if (OnWait) OnWait();
    return;
  }
  const int n = static_cast<int>(std::clamp<int64_t>(Bands, 1, Rows));
  auto job = std::make_shared<TBandJob>();
  job->Body = &Body;
  job->Rows = Rows;
  job->Per = Rows / n;
  job->Bands = n;
  job->Errors.resize(size_t(n));
  // Without progress to report the caller takes bands too; with it, it stays free to report.
  const int claims = OnWait ? threads : threads - 1;
  TBandWorkers* workers = tInBand ? nullptr : SharedWorkers();
  const bool posted = workers && workers->Post(job, claims) > 0;
  if (!posted || !OnWait)
    while (job->RunOne()) {
    }
  if (!OnWait) {
    WaitForBands(*job);
  } else {
    // At least one call, after the last band: bands may all end before the caller gets here.
    bool all = false;
    while (!all) {
      {
        std::unique_lock<std::mutex> l(job->M);
        all = job->Done.wait_for(l, std::chrono::milliseconds(30), [&] { return job->AllDone(); });
      }
      try {
        OnWait();
      } catch (...) {
        // The way an operation is stopped: its progress handler raises. The bands use the caller's
        // body and buffers, which go as soon as the error leaves, so none may start after this and the
        // running ones must end first; their own errors give way to the caller's.
        job->Cancel();
        WaitForBands(*job);
        TakeErrors(*job);
        throw;
      }
    }
  }
  RethrowFirst(TakeErrors(*job));
}

}  // namespace

void IEParallelBands(int32_t Rows, int Workers, const std::function<void(int32_t, int32_t, int)>& Body,
                     const std::function<void()>& OnWait) {
  RunBands(Rows, Workers, Workers, Body, OnWait);
}

void IEParallelRows(int32_t Rows, int Workers, const std::function<void(int32_t, int32_t, int)>& Body,
                    const std::function<void()>& OnWait) {
  RunBands(Rows, int64_t(Workers) * kRowBandsPerWorker, Workers, Body, OnWait);
}

void IEParallelRows(int32_t Rows, int Workers, int64_t Bands, const std::function<void(int32_t, int32_t, int)>& Body,
                    const std::function<void()>& OnWait) {
  RunBands(Rows, std::max(Bands, int64_t(Workers) * kRowBandsPerWorker), Workers, Body, OnWait);
}

void TIEBandProgress::Report() {
  if (!fOnPercent || fTotal <= 0) return;
  const int64_t done = std::min(fDone.load(std::memory_order_relaxed), fTotal);
  const auto p = static_cast<int32_t>(done * 100 / fTotal);
  if (p != fLast) {
    fLast = p;
    fOnPercent(p);
  }
}

int IEBandCount(int32_t Rows, int Workers) {
  return Rows <= 0 ? 0 : static_cast<int>(std::clamp<int64_t>(Workers, 1, Rows));
}

std::pair<int32_t, int32_t> IEBandSpan(int32_t Rows, int Workers, int Band) {
  const int n = IEBandCount(Rows, Workers);
  if (Band < 0 || Band >= n) return {0, 0};
  const int32_t per = Rows / n, first = Band * per;  // as RunBands cuts them
  return {first, Band == n - 1 ? Rows - first : per};
}

size_t IEScratchKeptBytes() { return IEKeptBytes(iekuScratch); }

bool IEReleaseScratchBlocks() { return IEKeptRelease(); }

void TIEScratchBlock::Reset(size_t Bytes) {
  if (fBlock) {
    IEKeptGive(fBlock, fSize, iekuScratch);
    fBlock = nullptr;
    fSize = 0;
  }
  if (Bytes == 0) return;
  // Not value-initialised: bands touch their shares first, on their own threads.
  size_t got = 0;
  uint8_t* b = IEKeptTake(Bytes, iekuScratch, got);
  if (!b) throw std::bad_alloc();
  fBlock = b;
  fSize = got;
}

TIEBandScratch::TIEBandScratch(int Bands) : fPools(size_t(std::max(Bands, 0))) {}

void TIEBandScratch::Reserve() {
  size_t total = TPool::kLine;  // to align the first share
  for (const TPool& p : fPools)
    if (__builtin_add_overflow(total, p.Need, &total)) throw std::bad_alloc();
  fBlock.Reset(total);
  auto* at = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(fBlock.Data()) + TPool::kLine - 1) / TPool::kLine * TPool::kLine);
  for (TPool& p : fPools) {
    p.At = at;
    p.Left = p.Need;
    at += p.Need;
  }
}

void* TIEBandScratch::TPool::do_allocate(size_t Bytes, size_t Align) {
  const size_t n = Rounded(Bytes);
  // Only what was counted is taken: a band never allocates.
  if (Align > kLine || n > Left || n < Bytes) throw std::bad_alloc();
  void* p = At;
  At += n;
  Left -= n;
  return p;
}

TIEBandEdgeRows::TIEBandEdgeRows(int32_t Rows, int Workers, int32_t Reach, size_t RowBytes,
                                 const std::function<void(int32_t, uint8_t*)>& CopyRow)
    : fBytes(RowBytes) {
  if (Rows <= 0) return;
  const int n = static_cast<int>(std::clamp<int64_t>(Workers, 1, Rows));
  if (n == 1 || Reach <= 0) return;
  const int32_t per = Rows / n;  // as IEParallelBands cuts them
  const auto near = [&](auto&& Each) {
    for (int b = 1; b < n; ++b)
      for (int32_t r = std::max(0, b * per - Reach); r < std::min<int64_t>(Rows, int64_t(b) * per + Reach); ++r)
        Each(r);
  };
  // The rows near the boundaries, counted once where the boundaries' reaches overlap: the block holding
  // the index and the copies is had before any row is copied.
  int64_t count = 0, end = 0;
  for (int b = 1; b < n; ++b) {
    const int64_t lo = std::max<int64_t>({0, int64_t(b) * per - Reach, end});
    const int64_t hi = std::min<int64_t>(Rows, int64_t(b) * per + Reach);
    if (hi > lo) count += hi - lo;
    end = std::max(end, hi);
  }
  size_t bytes = 0;
  if (__builtin_mul_overflow(size_t(count), fBytes, &bytes) ||
      __builtin_add_overflow(bytes, size_t(Rows) * sizeof(int64_t), &bytes))
    throw std::bad_alloc();
  fBlock.Reset(bytes);
  auto* at = reinterpret_cast<int64_t*>(fBlock.Data());
  std::fill_n(at, Rows, int64_t(-1));
  int64_t next = 0;
  near([&](int32_t r) {
    if (at[r] < 0) at[r] = next++;
  });
  auto* rows = fBlock.Data() + size_t(Rows) * sizeof(int64_t);
  near([&](int32_t r) { CopyRow(r, rows + size_t(at[r]) * fBytes); });
  fAt = at;
  fRows = rows;
  fCount = Rows;
}

const uint8_t* TIEBandEdgeRows::Row(int32_t r) const {
  if (r < 0 || r >= fCount || fAt[r] < 0) return nullptr;
  return fRows + size_t(fAt[r]) * fBytes;
}
