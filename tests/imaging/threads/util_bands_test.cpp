#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <thread>
#include <stdexcept>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "imaging/bitmaps/iebitmap.h"
#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"
#include "imaging/bitmaps/iekept.h"
#include "imaging/proc/threads/iebands.h"

namespace {

struct Band {
  int32_t first, count;
  int band;
  bool operator==(const Band&) const = default;
};

std::vector<Band> BandsOf(int32_t rows, int workers) {
  // Each band writes only its own slot.
  std::vector<Band> seen(static_cast<size_t>(std::max(0, std::min(rows, workers))), Band{-1, -1, -1});
  IEParallelBands(rows, workers, [&](int32_t f, int32_t c, int b) { seen.at(b) = {f, c, b}; });
  return seen;
}

}  // namespace

TEST(ParallelBands, LastBandTakesTheRemainderRows) {
  EXPECT_EQ(BandsOf(7, 4), (std::vector<Band>{{0, 1, 0}, {1, 1, 1}, {2, 1, 2}, {3, 4, 3}}));
  EXPECT_EQ(BandsOf(10, 1), (std::vector<Band>{{0, 10, 0}}));
  EXPECT_EQ(BandsOf(2, 8), (std::vector<Band>{{0, 1, 0}, {1, 1, 1}}));
  EXPECT_TRUE(BandsOf(0, 4).empty());
}

TEST(ParallelBands, AnErrorOfABandReachesTheCallerAfterAllBandsFinished) {
  std::atomic<int> finished{0};
  EXPECT_THROW(IEParallelBands(4, 4,
                               [&](int32_t, int32_t, int b) {
                                 if (b == 1) throw std::runtime_error("band");
                                 ++finished;
                               }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);
}

TEST(ParallelBands, ProgressIsReportedOnTheCallersThreadEndingAtAHundred) {
  std::vector<int32_t> seen;
  const auto caller = std::this_thread::get_id();
  TIEBandProgress prog(400, [&](int32_t p) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    seen.push_back(p);
  });
  IEParallelBands(400, 4, [&](int32_t, int32_t c, int) { prog.Add(c); }, [&] { prog.Report(); });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(ParallelBands, ABufferInATemporaryFileGetsOneWorker) {
  TIEBitmap file(300, 300, ie24RGB);
  file.SetLocation(ieFile);
  TIEBitmap mem(300, 300, ie24RGB);
  mem.SetLocation(ieMemory);
  EXPECT_EQ(IEBandWorkers(3000, 3000, {&mem, &file}), 1);
  EXPECT_TRUE(IEStoredInFile(&file));
  EXPECT_FALSE(IEStoredInFile(&mem));
}

TEST(ParallelBands, TheErrorOfTheFirstFailingBandInBandOrderReachesTheCaller) {
  try {
    IEParallelBands(8, 8, [&](int32_t, int32_t, int b) {
      if (b == 6) throw std::runtime_error("band 6");
      if (b == 2) throw std::runtime_error("band 2");
    });
    FAIL() << "no error reached the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "band 2");
  }
}

TEST(ParallelBands, ACallFromInsideABandRunsItsBandsOnThatBandsThread) {
  std::vector<std::vector<Band>> inner(8);
  std::vector<int> foreign(8, 0);
  IEParallelBands(64, 8, [&](int32_t, int32_t, int b) {
    const auto self = std::this_thread::get_id();
    IEParallelBands(10, 4, [&](int32_t f, int32_t c, int ib) {
      if (std::this_thread::get_id() != self) ++foreign[size_t(b)];
      inner[size_t(b)].push_back({f, c, ib});
    });
  });
  for (int b = 0; b < 8; ++b) {
    EXPECT_EQ(foreign[size_t(b)], 0);
    EXPECT_EQ(inner[size_t(b)], (std::vector<Band>{{0, 2, 0}, {2, 2, 1}, {4, 2, 2}, {6, 4, 3}})) << "band " << b;
  }
}

TEST(ParallelBands, WorkerThreadsAreKeptFromCallToCall) {
  // Counted per thread: threads started afresh for every call would each run one band only (200 bands
  // are more than there are workers at most).
  static thread_local int bandsOnThisThread = 0;
  std::atomic<int> most{0};
  for (int call = 0; call < 100; ++call)
    IEParallelBands(
        2, 2,
        [&](int32_t, int32_t, int) {
          const int n = ++bandsOnThisThread;
          int m = most.load();
          while (n > m && !most.compare_exchange_weak(m, n)) {
          }
        },
        [] {});
  EXPECT_GT(most.load(), 1);
}

// The caller holds the first band until a second thread is in the second: a worker must take it whether
// it still watches for calls (right after one) or has gone to sleep (after a pause).
TEST(ParallelBands, AWorkerTakesABandRightAfterACallAndAfterAPause) {
  auto twoThreadsMeet = [] {
    std::atomic<int> inside{0};
    std::atomic<bool> met{false};
    IEParallelBands(2, 2, [&](int32_t, int32_t, int) {
      ++inside;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (inside.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (inside.load() == 2) met = true;
    });
    return met.load();
  };
  EXPECT_TRUE(twoThreadsMeet());
  EXPECT_TRUE(twoThreadsMeet());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(twoThreadsMeet());
}

TEST(ParallelBands, CallsFromSeveralThreadsAndFromTheProgressHandlerAllFinish) {
  std::vector<std::atomic<int64_t>> sums(4);
  auto sumRows = [](std::atomic<int64_t>& sum) {
    IEParallelBands(1000, 6, [&](int32_t f, int32_t c, int) {
      int64_t s = 0;
      for (int32_t y = f; y < f + c; ++y) s += y;
      sum += s;
    });
  };
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) callers.emplace_back([&, t] { sumRows(sums[size_t(t)]); });
  bool nested = false;
  IEParallelBands(
      100, 4, [](int32_t, int32_t, int) { std::this_thread::sleep_for(std::chrono::milliseconds(40)); },
      [&] {
        if (!std::exchange(nested, true)) sumRows(sums[3]);
      });
  for (std::thread& t : callers) t.join();
  for (const auto& s : sums) EXPECT_EQ(s.load(), 999 * 1000 / 2);
}

TEST(ParallelBands, AChildMadeByForkRunsTheBandsItself) {
  IEParallelBands(8, 4, [](int32_t, int32_t, int) {});  // the workers exist before the fork
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<int> rows{0};
    IEParallelBands(100, 4, [&](int32_t, int32_t c, int) { rows += c; }, [] {});
    ::_exit(rows.load() == 100 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ParallelRows, CutsFourBandsPerWorkerAndRunsThemOnNoMoreThreadsThanWorkers) {
  IEParallelBands(8, 8, [](int32_t, int32_t, int) {});  // more workers started than this call may use
  std::vector<Band> seen(8, Band{-1, -1, -1});
  std::atomic<int> running{0}, most{0};
  IEParallelRows(66, 2, [&](int32_t f, int32_t c, int b) {
    const int now = ++running;
    int m = most.load();
    while (now > m && !most.compare_exchange_weak(m, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    seen.at(size_t(b)) = {f, c, b};
    --running;
  });
  EXPECT_EQ(seen, (std::vector<Band>{{0, 8, 0}, {8, 8, 1}, {16, 8, 2}, {24, 8, 3}, {32, 8, 4}, {40, 8, 5}, {48, 8, 6},
                                     {56, 10, 7}}));
  EXPECT_LE(most.load(), 2);
  // Fewer rows than bands: one row each.
  std::atomic<int> bands{0};
  IEParallelRows(3, 2, [&](int32_t, int32_t c, int) { bands += c == 1; });
  EXPECT_EQ(bands.load(), 3);
}

TEST(ParallelRows, CutsTheBandsAskedForWithAtLeastFourPerWorkerAndAtMostOnePerRow) {
  auto cut = [](int32_t rows, int workers, int64_t bands) {
    std::vector<Band> seen(size_t(rows), Band{-1, -1, -1});
    std::atomic<int> n{0};
    IEParallelRows(rows, workers, bands, [&](int32_t f, int32_t c, int b) {
      seen.at(size_t(b)) = {f, c, b};
      ++n;
    });
    seen.resize(size_t(n.load()));
    return seen;
  };
  EXPECT_EQ(cut(100, 2, 10), (std::vector<Band>{{0, 10, 0}, {10, 10, 1}, {20, 10, 2}, {30, 10, 3}, {40, 10, 4},
                                                {50, 10, 5}, {60, 10, 6}, {70, 10, 7}, {80, 10, 8}, {90, 10, 9}}));
  EXPECT_EQ(cut(100, 2, 3).size(), 8u);
  EXPECT_EQ(cut(10, 2, 50).size(), 10u);
  EXPECT_EQ(cut(10, 1, 50), (std::vector<Band>{{0, 10, 0}}));
}

// Stopping an operation raises from its progress handler. The bands work on the caller's buffers, which
// go as the error leaves: every band already started must have ended by then, and no band may start
// later. The bands are held until the handler raises, so that several are inside when it does.
TEST(ParallelBands, AnAbortRaisedByTheProgressHandlerLeavesAfterTheStartedBandsAndStartsNoMore) {
  // Outlives the call, so that a band starting after it (the fault) is counted, not a crash.
  struct TState {
    std::atomic<int> started{0}, running{0}, late{0};
    std::atomic<bool> open{false}, returned{false};
  };
  for (const int workers : {2, 4, 8}) {
    auto st = std::make_shared<TState>();
    int runningAtReturn = -1, startedAtReturn = -1;
    try {
      IEParallelBands(
          64, workers,
          [st](int32_t, int32_t, int) {
            if (st->returned.load()) ++st->late;
            ++st->started;
            ++st->running;
            while (!st->open.load()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --st->running;
          },
          [st] {
            // Raises once two bands are inside (they wait for it).
            if (st->started.load() >= 2) {
              st->open = true;
              throw std::runtime_error("stopped");
            }
          });
      FAIL() << "the abort did not reach the caller";
    } catch (const std::runtime_error& e) {
      runningAtReturn = st->running.load();
      startedAtReturn = st->started.load();
      st->returned = true;
      EXPECT_STREQ(e.what(), "stopped");
    }
    EXPECT_EQ(runningAtReturn, 0) << workers << " workers";
    EXPECT_GE(startedAtReturn, 2) << workers << " workers";
    // The claims still queued for the call find nothing left to run.
    IEParallelBands(64, workers, [](int32_t, int32_t, int) {});
    EXPECT_EQ(st->late.load(), 0) << workers << " workers";
    EXPECT_EQ(st->started.load(), startedAtReturn) << workers << " workers";
  }
}

// Calls from two threads at once while the workers are still being started: each call sees the workers
// its own Post started (checked by ThreadSanitizer) and every band runs once.
TEST(ParallelBands, TwoThreadsStartingWorkersAtOnceRunEveryBandOnce) {
  std::atomic<int64_t> rows[2] = {0, 0};
  auto calls = [&](int t) {
    for (int workers = 9; workers <= 40; ++workers)
      IEParallelBands(
          workers * 3, workers, [&](int32_t, int32_t c, int) { rows[t] += c; }, t == 0 ? std::function<void()>([] {}) : nullptr);
  };
  std::thread other(calls, 1);
  calls(0);
  other.join();
  int64_t want = 0;
  for (int workers = 9; workers <= 40; ++workers) want += workers * 3;
  EXPECT_EQ(rows[0].load(), want);
  EXPECT_EQ(rows[1].load(), want);
}

// The bands' scratch is one block had on the caller's thread: a band sizing its vectors allocates nothing
// (every allocation refused then), and the bands' shares start on their own cache lines, apart.
TEST(BandScratch, IsOneBlockHadBeforeTheBandsWhichAllocateNothing) {
  struct TScratch {
    std::pmr::memory_resource* pool;
    std::pmr::vector<uint8_t> bytes{pool};
    std::pmr::vector<const uint8_t*> rows{pool};
    std::pmr::vector<double> none{pool};
  };
  constexpr int kBands = 5;
  const auto size = [](TScratch& s, int b, bool Touch) {
    IEBandScratch(s.bytes, size_t(1000 + 77 * b), Touch);
    IEBandScratch(s.rows, size_t(3 + b), Touch);
    IEBandScratch(s.none, 0, Touch);
  };
  // None kept from earlier calls: one block is had. A call after it takes the block this one gives back.
  IEReleaseScratchBlocks();
  {
    TIEBandScratch first(kBands);
    std::vector<TScratch> scratch;
    for (int b = 0; b < kBands; ++b) size(scratch.emplace_back(TScratch{first.Pool(b)}), b, false);
    TCAllocFailScope counted(INT64_MAX);
    first.Reserve();
    if (TCAllocFailScope::CountsHeap()) {
      EXPECT_EQ(counted.Count(), 1);
    }
  }
  EXPECT_GT(IEScratchKeptBytes(), 0u);
  TIEBandScratch memory(kBands);
  std::vector<TScratch> scratch;
  for (int b = 0; b < kBands; ++b) size(scratch.emplace_back(TScratch{memory.Pool(b)}), b, false);
  {
    TCAllocFailScope counted(INT64_MAX);
    memory.Reserve();
    if (TCAllocFailScope::CountsHeap()) {
      EXPECT_EQ(counted.Count(), 0);
    }
  }
  std::vector<std::pair<uintptr_t, uintptr_t>> spans;
  spans.reserve(kBands);
  TAllocFailScope refused(1);
  for (int b = 0; b < kBands; ++b) {
    ASSERT_NO_THROW(size(scratch[size_t(b)], b, true)) << "band " << b;
    const auto at = reinterpret_cast<uintptr_t>(scratch[size_t(b)].bytes.data());
    EXPECT_EQ(at % 64, 0u) << "band " << b;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch[size_t(b)].rows.data()) % 64, 0u) << "band " << b;
    EXPECT_EQ(scratch[size_t(b)].bytes.size(), size_t(1000 + 77 * b));
    spans.emplace_back(at, reinterpret_cast<uintptr_t>(scratch[size_t(b)].rows.data() + 3 + b));
  }
  EXPECT_FALSE(refused.Refused());
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
  // More than a band counted is refused rather than taken from another band's share.
  EXPECT_THROW(scratch[0].bytes.resize(5000), std::bad_alloc);
}

// Memory short for the block: the call stops on the caller's thread, before a band could start.
TEST(BandScratch, MemoryShortForTheBlockRaisesOnTheCallersThread) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "malloc is not counted in this build";
  IEReleaseScratchBlocks();
  TIEBandScratch memory(3);
  std::pmr::vector<uint8_t> v(memory.Pool(1));
  IEBandScratch(v, 4096, false);
  TCAllocFailScope refused(1);
  EXPECT_THROW(memory.Reserve(), std::bad_alloc);
  EXPECT_TRUE(refused.Refused());
}

// A count no block could hold is refused while it is counted, on the caller's thread.
TEST(BandScratch, ACountNoBlockCouldHoldRaisesAsItIsCounted) {
  TIEBandScratch memory(2);
  std::pmr::vector<double> v(memory.Pool(0)), w(memory.Pool(1));
  EXPECT_THROW(IEBandScratch(v, SIZE_MAX / 4, false), std::bad_alloc);
  IEBandScratch(v, SIZE_MAX / 64, false);
  IEBandScratch(w, SIZE_MAX / 64, false);
  IEBandScratch(w, SIZE_MAX / 64, false);
  EXPECT_THROW(IEBandScratch(w, SIZE_MAX / 64, false), std::bad_alloc);
}

// Scratch blocks given back are kept within their bounds, the oldest going back first; one that holds what
// is asked is taken again without allocating, and a block larger than the bound is not kept.
TEST(ScratchBlock, KeptWithinTheBoundsTheNewestFirst) {
  IEReleaseScratchBlocks();
  const size_t most = IEKeptBytesMax();
  {
    std::vector<std::unique_ptr<TIEScratchBlock>> held;
    for (int i = 0; i < kKeptBlocksMax + 2; ++i)
      held.push_back(std::make_unique<TIEScratchBlock>(size_t(100 + i) << 10));
    held.clear();
  }
  // The oldest went back beyond the count.
  EXPECT_LE(IEScratchKeptBytes(), most);
  EXPECT_EQ(IEScratchKeptBytes(), size_t(64 << 10) * 2 * kKeptBlocksMax);
  {
    TCAllocFailScope counted(INT64_MAX);
    TIEScratchBlock again(size_t(100) << 10);
    EXPECT_NE(again.Data(), nullptr);
    if (TCAllocFailScope::CountsHeap()) {
      EXPECT_EQ(counted.Count(), 0);
    }
  }
  { TIEScratchBlock big(most + 1); }
  EXPECT_LE(IEScratchKeptBytes(), most);
  { TIEScratchBlock nearly(most - (64 << 10)); }
  EXPECT_LE(IEScratchKeptBytes(), most);
  IEReleaseScratchBlocks();
  EXPECT_EQ(IEScratchKeptBytes(), 0u);
}

// A new block refused gives the kept ones back and is tried again; refused again, the call raises.
TEST(ScratchBlock, RefusedGivesTheKeptBlocksBackFirst) {
  if (!TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "malloc is not counted in this build";
  IEReleaseScratchBlocks();
  { TIEScratchBlock small(4096); }
  ASSERT_GT(IEScratchKeptBytes(), 0u);
  {
    TCAllocFailScope refused(1);
    TIEScratchBlock large(size_t(1) << 20);
    EXPECT_TRUE(refused.Refused());
    EXPECT_NE(large.Data(), nullptr);
    EXPECT_EQ(IEScratchKeptBytes(), 0u);
  }
  IEReleaseScratchBlocks();
  TCAllocFailScope refused(1);
  EXPECT_THROW(TIEScratchBlock(size_t(1) << 20), std::bad_alloc);
  EXPECT_EQ(IEScratchKeptBytes(), 0u);
}
