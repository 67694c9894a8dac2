/*
 * Cuts a run of picture rows into consecutive bands and runs a callback on each, on pool threads
 * when several workers are wanted. A caller gets its worker count from the function that looks at
 * picture size and storage, then passes it to the runner, which returns normally once all bands
 * are done. While waiting, the runner can call back about every 30 ms, which suits the percentage
 * reporter. Filters that write in place save the rows around the cuts first, using the same row
 * count and worker count so that both sides agree on where the bands meet.
 */
#include "imaging/proc/iebands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ievirtual.h"
#include "imaging/util/iethreadpool.h"

// Follows clipped views, nested ones too, down to the bitmap they are cut from, since that
// bitmap's location decides. A buffer that is not a TIEBitmap counts as not stored in a file.
bool IEStoredInFile(TIEBaseBitmap* Bitmap) {
  auto* ib = dynamic_cast<TIEBitmap*>(Bitmap);
  while (auto* v = dynamic_cast<TIEVirtualClippedBitmap*>(ib)) ib = v->Source();
  return ib && ib->Location() == ieFile;
}

int IEBandWorkers(int32_t Width, int32_t Height, std::initializer_list<TIEBaseBitmap*> Buffers) {
  // One file-stored buffer is enough to force a single band; null entries are skipped.
  for (TIEBaseBitmap* b : Buffers)
    if (b && IEStoredInFile(b)) return 1;
  return std::max(1, IEGetRequiredThreads(Width, Height));
}

namespace {

struct TBandsDone {
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;
};

class TBandTask : public TIEExecutor {
 public:
  TBandTask(const std::function<void(int32_t, int32_t, int)>& Body, int32_t First, int32_t Count, int Band,
            TBandsDone& Done)
      : TIEExecutor(true), fBody(Body), fFirst(First), fCount(Count), fBand(Band), fDone(Done) {}
  void Execute() override {
    // Counted as finished also when the body raised: the pool hands the error on after joining.
    struct Finish {
      TBandsDone& d;
      ~Finish() {
        // The count changes under the mutex the waiter tests it with, so a band ending between
        // that test and the sleep is not missed.
        std::lock_guard<std::mutex> l(d.m);
        ++d.finished;
        d.cv.notify_one();
      }
    } finish{fDone};
    fBody(fFirst, fCount, fBand);
  }

 private:
  // Held by reference, like the counter: both must stay alive until the pool has been joined.
  const std::function<void(int32_t, int32_t, int)>& fBody;
  int32_t fFirst, fCount;
  int fBand;
  TBandsDone& fDone;
};

}  // namespace

void IEParallelBands(int32_t Rows, int Workers, const std::function<void(int32_t, int32_t, int)>& Body,
                     const std::function<void()>& OnWait) {
  if (Rows <= 0) return;
  // There are never more bands than rows, so each band has at least one row.
  const int n = static_cast<int>(std::clamp<int64_t>(Workers, 1, Rows));
  if (n == 1) {
    Body(0, Rows, 0);
    if (OnWait) OnWait();
    return;
  }
  TBandsDone done;
  const int32_t per = Rows / n;
  TIEThreadPool pool;
  try {
    for (int b = 0; b < n; ++b) {
      const int32_t first = b * per;
      // The last band takes the remainder: 10 rows for 4 workers give bands of 2, 2, 2 and 4 rows.
      const int32_t count = b == n - 1 ? Rows - first : per;
      pool.Add(new TBandTask(Body, first, count, b, done));
    }
  } catch (...) {
    pool.Join();  // a thread that could not start: let the started ones end first
    throw;
  }
  if (OnWait) {
    // At least one call, after the last band: bands may all end before the caller gets here.
    bool all = false;
    while (!all) {
      {
        std::unique_lock<std::mutex> l(done.m);
        all = done.cv.wait_for(l, std::chrono::milliseconds(30), [&] { return done.finished >= n; });
      }
      OnWait();
    }
  }
  pool.Join();
}

void TIEBandProgress::Report() {
  if (!fOnPercent || fTotal <= 0) return;
  // Capped at the total so the percentage stays within 100; 37 of 150 rows gives 24.
  const int64_t done = std::min(fDone.load(std::memory_order_relaxed), fTotal);
  const auto p = static_cast<int32_t>(done * 100 / fTotal);
  if (p != fLast) {
    fLast = p;
    fOnPercent(p);
  }
}

TIEBandEdgeRows::TIEBandEdgeRows(int32_t Rows, int Workers, int32_t Reach, size_t RowBytes,
                                 const std::function<void(int32_t, uint8_t*)>& CopyRow)
    : fBytes(RowBytes) {
  if (Rows <= 0) return;
  const int n = static_cast<int>(std::clamp<int64_t>(Workers, 1, Rows));
  if (n == 1 || Reach <= 0) return;
  // Maps a row to its slot in fRows, -1 meaning not saved. It stays empty when there is one band,
  // and Row then returns null for every row.
  fAt.assign(size_t(Rows), -1);
  const int32_t per = Rows / n;  // as IEParallelBands cuts them
  for (int b = 1; b < n; ++b)
    for (int32_t r = std::max(0, b * per - Reach); r < std::min<int64_t>(Rows, int64_t(b) * per + Reach); ++r)
      if (fAt[size_t(r)] < 0) {
        fAt[size_t(r)] = int64_t(fRows.size() / std::max<size_t>(fBytes, 1));
        fRows.resize(fRows.size() + fBytes);
        CopyRow(r, fRows.data() + size_t(fAt[size_t(r)]) * fBytes);
      }
}

// The pointer leads into this object's own storage; null tells the caller that the row was not
// saved.
const uint8_t* TIEBandEdgeRows::Row(int32_t r) const {
  if (r < 0 || size_t(r) >= fAt.size() || fAt[size_t(r)] < 0) return nullptr;
  return fRows.data() + size_t(fAt[size_t(r)]) * fBytes;
}
