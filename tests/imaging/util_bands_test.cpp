/*
 * Checks how rows are split among workers, how an exception and progress get back to the caller,
 * and when work stays on one worker. The split is read from a slot per band, which the band's
 * callback fills and the caller compares after the call returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <stdexcept>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/iebands.h"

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
  // 7 rows on 4 workers give 7 div 4 = 1 row each, and the last band starts at 3 and takes the
  // other 4.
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
  // Band 1 throws before its increment, so 3 means that the other bands ran to their end.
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

// One buffer in a file is enough to bring the whole list down to one worker.
TEST(ParallelBands, ABufferInATemporaryFileGetsOneWorker) {
  TIEBitmap file(300, 300, ie24RGB);
  file.SetLocation(ieFile);
  TIEBitmap mem(300, 300, ie24RGB);
  mem.SetLocation(ieMemory);
  EXPECT_EQ(IEBandWorkers(3000, 3000, {&mem, &file}), 1);
  EXPECT_TRUE(IEStoredInFile(&file));
  EXPECT_FALSE(IEStoredInFile(&mem));
}
