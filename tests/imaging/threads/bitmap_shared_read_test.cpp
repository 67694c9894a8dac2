// One picture read by several threads at once: copies made together are all whole and equal, and the
// picture read is left as it was, wherever its pixels are kept.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/bitmap_test_util.h"
#include "imaging/bitmaps/iebitmap.h"

namespace {

constexpr int32_t kW = 800, kH = 600;

uint8_t PixelByte(int32_t x, int32_t y, int c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 71); }
uint8_t AlphaByte(int32_t x, int32_t y) { return static_cast<uint8_t>(x ^ (y * 3)); }

// Pixel rows differing from the pattern (alpha included), or -1 for a copy of the wrong shape.
int32_t BadRows(TIEBitmap& b) {
  if (b.Width() != kW || b.Height() != kH || b.PixelFormat() != ie24RGB || !b.HasAlphaChannel()) return -1;
  TIEBitmap* a = b.AlphaChannel();
  int32_t bad = 0;
  std::vector<uint8_t> row(size_t(kW) * 3), arow(kW);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = PixelByte(x, y, c);
      arow[size_t(x)] = AlphaByte(x, y);
    }
    if (std::memcmp(b.GetScanLine(y), row.data(), row.size()) != 0 ||
        std::memcmp(a->GetScanLine(y), arow.data(), arow.size()) != 0)
      ++bad;
  }
  return bad;
}

// Four threads each make ten copies of one idle picture kept as Kind asks.
void FourThreadsCopyOnePictureTenTimesEach(TStorageKind Kind) {
  TSettingsScope keep;
  const bool inFile = Kind == TStorageKind::TempFile;
  // The copies are kept where the picture is.
  IEGlobalSettings().DefMinFileSize = inFile ? 0 : INT64_MAX;
  TIEBitmap src;
  ASSERT_TRUE(AllocateIn(src, Kind, kW, kH, ie24RGB));
  TIEBitmap* alpha = src.GetAlphaChannel();
  ASSERT_NE(alpha, nullptr);
  ASSERT_EQ(alpha->Location(), inFile ? ieFile : ieMemory);
  for (int32_t y = 0; y < kH; ++y) {
    auto* p = static_cast<uint8_t*>(src.GetScanLine(y));
    auto* q = static_cast<uint8_t*>(alpha->GetScanLine(y));
    for (int32_t x = 0; x < kW; ++x) {
      for (int c = 0; c < 3; ++c) p[x * 3 + c] = PixelByte(x, y, c);
      q[x] = AlphaByte(x, y);
    }
  }
  // An idle picture, as an undo snapshot is: the first reads find no view and make it together.
  src.ParkFileStore();
  const TIEDataAccess access = src.Access();

  constexpr int kThreads = 4, kCopies = 10;
  std::vector<std::string> errors(kThreads);
  std::vector<int> badCopies(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < kCopies; ++i) {
          TIEBitmap copy;
          copy.Assign(&src);
          if (copy.Location() != src.Location() || BadRows(copy) != 0) ++badCopies[size_t(t)];
        }
      } catch (const std::exception& e) {
        errors[size_t(t)] = e.what();
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[size_t(t)], "") << "thread " << t;
    EXPECT_EQ(badCopies[size_t(t)], 0) << "thread " << t;
  }
  // Reading changed nothing in the picture read.
  EXPECT_EQ(BadRows(src), 0);
  EXPECT_EQ(src.Access(), access);
}

class SharedRead : public ::testing::TestWithParam<TStorageKind> {};

TEST_P(SharedRead, FourThreadsCopyOnePictureTenTimesEach) { FourThreadsCopyOnePictureTenTimesEach(GetParam()); }

// Beyond the budget of kept descriptors an idle file is closed: the first reads reopen and check it
// together.
TEST(SharedRead, FourThreadsCopyOneFilePictureParkedByName) {
  struct TNoKeptPlace {
    TNoKeptPlace() { IESetKeptTempFileBudget(IEKeptTempFileCount()); }
    ~TNoKeptPlace() { IESetKeptTempFileBudget(-1); }
  } budget;
  FourThreadsCopyOnePictureTenTimesEach(TStorageKind::TempFile);
}

INSTANTIATE_TEST_SUITE_P(Storage, SharedRead,
                         ::testing::Values(TStorageKind::MemoryBlock, TStorageKind::Fragments,
                                           TStorageKind::TempFile),
                         [](const auto& info) { return StorageName(info.param); });

}  // namespace
