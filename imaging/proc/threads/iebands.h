#pragma once
// imaging/proc/threads/: the band helper that splits an operation's rows over workers.
//
// The one way pixel operations split their rows over threads. Bands are contiguous row ranges: the first
// Workers - 1 hold Rows / Workers rows each, the last the rest, so a band's rows do not depend on timing
// and every worker count gives the same pixels when the body is written per row.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <new>
#include <utility>
#include <vector>

#include "imaging/util/ietypes.h"

class TIEBaseBitmap;

// Workers for a band-parallel pass over buffers of this size: IEGetRequiredThreads (so
// ImageProcMaxThreads and the cores), but one when any buffer named keeps its rows in a temporary file:
// such a picture is one that memory could not hold, and one worker walks the file's pages in order
// instead of several faulting them in at once.
int IEBandWorkers(int32_t Width, int32_t Height, std::initializer_list<TIEBaseBitmap*> Buffers = {});

// True when the buffer (or the buffer a clipped view stands on) keeps its rows in a temporary file.
bool IEStoredInFile(TIEBaseBitmap* Bitmap);

// Runs Body(First, Count, Band) over the bands of [0, Rows): with one worker (or row) once on the caller's
// thread; with several on worker threads kept for the program's life (after a call they watch for the next
// for a moment, then sleep). Without OnWait the caller runs bands too; with it the caller waits, calling
// OnWait on its thread about every 30 ms and once at the end. A call from inside a band runs its bands on
// that band's thread. The first band error (in band order) is rethrown after every band has finished; an
// error raised by OnWait (an abort) leaves once the bands already started have ended, and none starts then.
void IEParallelBands(int32_t Rows, int Workers, const std::function<void(int32_t First, int32_t Count, int Band)>& Body,
                     const std::function<void()>& OnWait = nullptr);

// True when row Last lies before row First in memory, as in a bottom-up buffer. Loops over rows then
// walk them from the last to the first, in the order of their addresses: walking memory backwards row
// by row defeats the processor's prefetching (memory-bound passes took two to three times as long).
inline bool IERowsUpwards(const void* First, const void* Last) {
  return reinterpret_cast<uintptr_t>(Last) < reinterpret_cast<uintptr_t>(First);
}

// Calls Row(y) for every y of [First, First + Count), from the last one when Upwards.
template <typename RowFn>
void IEForRows(int32_t First, int32_t Count, bool Upwards, RowFn&& Row) {
  if (Upwards)
    for (int32_t y = First + Count - 1; y >= First; --y) Row(y);
  else
    for (int32_t y = First; y < First + Count; ++y) Row(y);
}

// As IEParallelBands, for bodies whose result does not depend on where the bands are cut: the rows are
// cut into kRowBandsPerWorker bands per worker, run by at most Workers threads (the caller's included),
// so a worker that starts late or runs slower leaves less of the work waiting at the end.
inline constexpr int kRowBandsPerWorker = 4;
void IEParallelRows(int32_t Rows, int Workers, const std::function<void(int32_t First, int32_t Count, int Band)>& Body,
                    const std::function<void()>& OnWait = nullptr);
// The same with the rows cut into Bands bands (at least kRowBandsPerWorker per worker, at most one per
// row), for passes so short that a quarter of a worker's share is a long wait at the end.
void IEParallelRows(int32_t Rows, int Workers, int64_t Bands,
                    const std::function<void(int32_t First, int32_t Count, int Band)>& Body,
                    const std::function<void()>& OnWait = nullptr);

// Progress of rows done by several bands, reported from the caller's thread: bands add their finished
// rows with Add; Report (used as OnWait) raises Percent(rows done) when it changed.
class TIEBandProgress {
 public:
  TIEBandProgress(int64_t TotalRows, std::function<void(int32_t Percent)> OnPercent)
      : fTotal(TotalRows), fOnPercent(std::move(OnPercent)) {}
  void Add(int64_t Rows) { fDone.fetch_add(Rows, std::memory_order_relaxed); }
  void Report();

 private:
  int64_t fTotal;
  std::function<void(int32_t)> fOnPercent;
  std::atomic<int64_t> fDone{0};
  int32_t fLast = -1;
};

namespace ieinternal {

// Rows of an operation split over the band workers with its progress, Units in all, reported as percents
// From..To when they change: bodies call Done(n) as their rows finish. With one worker the body runs on
// the caller's thread and reports at once; with several the caller reports while it waits. A report that
// raises is how an operation is aborted: bands not yet begun never start, a running body that asks
// Stopped() ends early, and the error leaves once every band has ended.
class TIERowsProgress {
 public:
  TIERowsProgress(int64_t Units, const TIEProgressEvent& OnProgress, TObject* Sender, int32_t From = 0, int32_t To = 100)
      : fUnits(Units > 0 ? Units : 1), fCb(OnProgress), fSender(Sender), fFrom(From), fTo(To) {}
  // Bands = 0: IEParallelRows's own count.
  void Run(int32_t Rows, int Workers, const std::function<void(int32_t First, int32_t Count, int Band)>& Body,
           int64_t Bands = 0) {
    fInline = Workers <= 1 || Rows <= 1;
    std::function<void()> onWait;
    if (fCb && !fInline)
      onWait = [this] {
        try {
          Report();
        } catch (...) {
          fStop.store(true, std::memory_order_relaxed);
          throw;
        }
      };
    if (Bands > 0)
      IEParallelRows(Rows, Workers, Bands, Body, onWait);
    else
      IEParallelRows(Rows, Workers, Body, onWait);
  }
  void Done(int64_t n) {
    if (!fCb) return;
    fDone.fetch_add(n, std::memory_order_relaxed);
    if (fInline) Report();
  }
  bool Stopped() const { return fStop.load(std::memory_order_relaxed); }

 private:
  void Report() {
    const int64_t done = std::min(fDone.load(std::memory_order_relaxed), fUnits);
    const auto p = static_cast<int32_t>(fFrom + (int64_t(fTo) - fFrom) * done / fUnits);
    if (p == fLast) return;
    fLast = p;
    fCb(fSender, p);
  }
  int64_t fUnits;
  const TIEProgressEvent& fCb;
  TObject* fSender;
  int32_t fFrom, fTo, fLast = -1;
  bool fInline = true;
  std::atomic<int64_t> fDone{0};
  std::atomic<bool> fStop{false};
};

}  // namespace ieinternal

// The bands IEParallelBands cuts [0, Rows) into for Workers: how many there are, and band Band's first
// row and row count.
int IEBandCount(int32_t Rows, int Workers);
std::pair<int32_t, int32_t> IEBandSpan(int32_t Rows, int Workers, int Band);

// Scratch memory of a band that rewrites rows in place. The caller has it (Touch false) for every band,
// on its own thread, before any band starts: memory that runs short then stops the operation before a
// row has changed, where a band that met the shortage late would leave rows its neighbours had already
// rewritten. It is only reserved there, untouched and with a cache line to spare so that bands do not
// share lines; each band then sizes it (Touch true), filling it on its own thread without allocating.
template <typename T>
void IEBandScratch(std::vector<T>& v, size_t n, bool Touch) {
  if (Touch)
    v.resize(n);
  else if (n > 0)
    v.reserve(n + 64 / sizeof(T));
}

// Scratch memory of one call, from the memory kept for work in progress (iekept.h): a block an earlier call
// gave back when one fits, else a new one. The C allocator alone would decide whether a freed block goes
// back to the system, by thresholds that whatever ran before in the process has moved, so a call that freed
// its scratch could fault every page of it in again on every call. Given back on destruction; a new block
// refused gives back what is kept and is tried again before std::bad_alloc.
class TIEScratchBlock {
 public:
  TIEScratchBlock() = default;
  explicit TIEScratchBlock(size_t Bytes) { Reset(Bytes); }
  ~TIEScratchBlock() { Reset(0); }
  TIEScratchBlock(const TIEScratchBlock&) = delete;
  TIEScratchBlock& operator=(const TIEScratchBlock&) = delete;
  // Gives back what is held and, when Bytes > 0, has a block of at least Bytes (not value-initialised).
  void Reset(size_t Bytes);
  uint8_t* Data() const { return fBlock; }

 private:
  uint8_t* fBlock = nullptr;
  size_t fSize = 0;
};

// What kept blocks that scratch gave back hold now, and giving every kept block back (IEKeptRelease:
// allocates nothing; whether there were any).
size_t IEScratchKeptBytes();
bool IEReleaseScratchBlocks();

// The scratch memory of all the bands of one call, as one block: each band's vectors are made on its
// pool (Pool(b)), counted by IEBandScratch(v, n, false) on the caller's thread, the block is had there
// (Reserve, untouched) before any band starts, and each band then sizes its vectors (IEBandScratch(v, n,
// true)) from its own cache-line-aligned share without allocating. One block rather than a reservation
// per vector, taken as a TIEScratchBlock, so that a call repeated finds its memory still mapped.
class TIEBandScratch {
 public:
  explicit TIEBandScratch(int Bands);
  TIEBandScratch(const TIEBandScratch&) = delete;
  TIEBandScratch& operator=(const TIEBandScratch&) = delete;
  std::pmr::memory_resource* Pool(int Band) { return &fPools[size_t(Band)]; }
  // Has the block for what the bands counted; raises std::bad_alloc when memory runs short.
  void Reserve();

  // A line of its own each: the bands move their own pool's cursor as they size their vectors.
  class alignas(64) TPool : public std::pmr::memory_resource {
   public:
    static constexpr size_t kLine = 64;
    static size_t Rounded(size_t Bytes) { return (Bytes + kLine - 1) / kLine * kLine; }
    // Adds n items of Size bytes to what the band needs; a count no block could hold raises here, on
    // the caller's thread.
    void Count(size_t n, size_t Size) {
      size_t bytes = 0;
      if (__builtin_mul_overflow(n, Size, &bytes) || bytes > SIZE_MAX / 4 || Need > SIZE_MAX / 4)
        throw std::bad_alloc();
      Need += Rounded(bytes);
    }
    size_t Need = 0;
    uint8_t* At = nullptr;
    size_t Left = 0;

   private:
    void* do_allocate(size_t Bytes, size_t Align) override;
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& Other) const noexcept override { return this == &Other; }
  };

 private:
  std::vector<TPool> fPools;
  TIEScratchBlock fBlock;
};

template <typename T>
void IEBandScratch(std::pmr::vector<T>& v, size_t n, bool Touch) {
  if (Touch)
    v.resize(n);
  else if (auto* pool = dynamic_cast<TIEBandScratch::TPool*>(v.get_allocator().resource()))
    pool->Count(n, sizeof(T));
  else if (n > 0)
    v.reserve(n + 64 / sizeof(T));
}

// Rows that a band reads beyond its own when the bands rewrite their rows in place: those within Reach
// of a boundary between the bands IEParallelBands cuts for (Rows, Workers), copied through
// CopyRow(row, dst) before the bands start, since the neighbouring band may rewrite them first.
class TIEBandEdgeRows {
 public:
  TIEBandEdgeRows(int32_t Rows, int Workers, int32_t Reach, size_t RowBytes,
                  const std::function<void(int32_t Row, uint8_t* Dst)>& CopyRow);
  // The copy of the row, or nullptr when the row lies near no boundary.
  const uint8_t* Row(int32_t r) const;

 private:
  size_t fBytes;
  int32_t fCount = 0;
  // Where each row's copy lies (-1: none), then the copies, in one scratch block.
  const int64_t* fAt = nullptr;
  const uint8_t* fRows = nullptr;
  TIEScratchBlock fBlock;
};
