#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "bitmap_test_util.h"
#include "file_limit_util.h"
#include "temp_file_util.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "platform/core/SysUtils.h"

// A store's file has no name: a cleaner of the folder finds nothing, and a file that happens to carry the
// name the store is told by is somebody else's, which the store leaves.
TEST(BitmapFileBuffer, AFileStoreHasNoNameInItsFolder) {
  TOwnTempFolder dir;
  const TLeftBehind left(dir);
  {
    TIEFileBuffer fb;
    EXPECT_FALSE(fb.IsAllocated());
    ASSERT_TRUE(fb.AllocateFile(0, "IMG", true));
    EXPECT_TRUE(fb.IsAllocated());
    EXPECT_EQ(fb.Stream()->Size(), 0);
    EXPECT_EQ(left.DescriptorsNow(), 1);
    EXPECT_EQ(left.FilesNow(), 0);
    EXPECT_EQ(dir.Clean(), 0);
    EXPECT_EQ(fb.FileName().rfind(dir.path + "/IMG-", 0), 0u) << fb.FileName();
    EXPECT_EQ(ExtractFileExt(fb.FileName()), ".tmp");
    auto* f = dynamic_cast<TIETemporaryFileStream*>(fb.Stream());
    ASSERT_NE(f, nullptr);
    struct stat st{};
    ASSERT_EQ(::fstat(f->FHandle, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    const std::string name = fb.FileName();
    fb.DeAllocate();
    EXPECT_EQ(left.DescriptorsNow(), 0);
    EXPECT_EQ(fb.FileName(), name);  // the name is kept
    ASSERT_TRUE(fb.AllocateFile(64, "IMG", true));
    FILE* other = ::fopen(fb.FileName().c_str(), "w");
    ASSERT_NE(other, nullptr);
    ::fclose(other);
  }
  EXPECT_EQ(left.FilesNow(), 1);  // somebody else's file stays
  EXPECT_EQ(left.DescriptorsNow(), 0);
}

TEST(BitmapFileBuffer, SecondAllocationReplacesTheFirstFile) {
  TOwnTempFolder dir;
  const TLeftBehind left(dir);
  TIEFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile(10, "IMG", true));
  ASSERT_TRUE(fb.AllocateFile(20, "IMG", true));
  EXPECT_EQ(left.DescriptorsNow(), 1);
  EXPECT_EQ(fb.Stream()->Size(), 20);
}

TEST(BitmapFileBuffer, MemoryStoreCreatesNoFile) {
  TIEFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile(16, "TST", false));
  EXPECT_FALSE(FileExists(fb.FileName()));
  EXPECT_NE(ExtractFileName(fb.FileName()).find("TST-"), std::string::npos);
  uint8_t* p = static_cast<uint8_t*>(fb.Map(4, 4, {iedRead, iedWrite}));
  std::memcpy(p, "abcd", 4);
  fb.UnMap(p);
  uint8_t* q = static_cast<uint8_t*>(fb.Map(4, 4, {iedRead}));
  EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
  fb.UnMap(q);
}

TEST(BitmapFileBuffer, MapReadsAndUnMapWritesAsTheAccessSays) {
  TIEFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile(64, "IMG", true));
  uint8_t* w = static_cast<uint8_t*>(fb.Map(8, 4, {iedWrite}));
  std::memcpy(w, "WXYZ", 4);
  EXPECT_EQ(fb.IndexOf(w), 0);
  fb.UnMap(w);
  EXPECT_EQ(fb.IndexOf(w), -1);
  uint8_t* r = static_cast<uint8_t*>(fb.Map(8, 4, {iedRead}));
  EXPECT_EQ(std::memcmp(r, "WXYZ", 4), 0);
  std::memcpy(r, "zzzz", 4);
  fb.UnMap(r);  // read-only: the store keeps its bytes
  uint8_t* again = static_cast<uint8_t*>(fb.Map(8, 4, {iedRead}));
  EXPECT_EQ(std::memcmp(again, "WXYZ", 4), 0);
  // Overlapping mappings are independent copies.
  uint8_t* other = static_cast<uint8_t*>(fb.Map(6, 4, {iedRead}));
  EXPECT_NE(other, again);
  EXPECT_EQ(other[2], 'W');
  fb.UnMapAll();
  EXPECT_EQ(fb.MappedCount(), 0);
  fb.UnMap(nullptr);
}

TEST(BitmapFileBuffer, CopyToLandsPendingWritesFirst) {
  TIEFileBuffer a, b;
  ASSERT_TRUE(a.AllocateFile(3 * 1048576 + 5, "IMG", true));
  ASSERT_TRUE(b.AllocateFile(3 * 1048576 + 5, "IMG", true));
  uint8_t* p = static_cast<uint8_t*>(a.Map(3 * 1048576, 5, {iedRead, iedWrite}));
  std::memcpy(p, "12345", 5);
  a.CopyFrom(10, "hello", 5);
  a.CopyTo(b, 0, 3 * 1048576 + 5);
  EXPECT_EQ(a.MappedCount(), 0);
  uint8_t* q = static_cast<uint8_t*>(b.Map(3 * 1048576, 5, {iedRead}));
  EXPECT_EQ(std::memcmp(q, "12345", 5), 0);
  uint8_t* h = static_cast<uint8_t*>(b.Map(10, 5, {iedRead}));
  EXPECT_EQ(std::memcmp(h, "hello", 5), 0);
  TMemoryStream ms;
  a.CopyTo(ms, 10, 5);
  EXPECT_EQ(std::memcmp(ms.Memory(), "hello", 5), 0);
  a.CopyTo(b, 0, 0);  // nothing
}

TEST(BitmapFileBuffer, AutoAllocTags) {
  void* small = IEAutoAlloc(1048575);
  void* large = IEAutoAlloc(1048576);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(IEAutoAllocTag(small), 0);
  EXPECT_EQ(IEAutoAllocTag(large), 1);
  // Work rows of words, floats and doubles live in these blocks.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 16, 0u);
  IEAutoFree(small);
  IEAutoFree(large);
  EXPECT_EQ(small, nullptr);
  EXPECT_EQ(large, nullptr);
  {
    // A heap failure falls back on the system allocator.
    TAllocLimitScope lim(-1);
    void* s = IESystemAlloc(100);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(s)[99], 0);  // zero-filled
    IESystemFree(s);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(IEAutoAlloc(-1), nullptr);
  void* p = nullptr;
  IESilentGetMem(p, -5);
  EXPECT_EQ(p, nullptr);
}

// A store that gives up while it is made (memory refused at any one allocation, or a disk too full for its
// size) leaves neither a file nor a descriptor, and holds nothing afterwards.
TEST(BitmapFileBuffer, AStoreThatGivesUpLeavesNothingBehind) {
  TOwnTempFolder dir;
  for (int64_t k = 1;; ++k) {
    ASSERT_LT(k, 1000);
    const TLeftBehind left(dir);
    bool made = false, refused = false;
    {
      TIEFileBuffer fb;
      {
        TAllocFailScope scope(k);
        made = fb.AllocateFile(4096, "IMG", true);
        refused = scope.Refused();
      }
      EXPECT_EQ(fb.IsAllocated(), made) << "allocation " << k;
      EXPECT_EQ(left.FilesNow(), 0) << "allocation " << k;
      EXPECT_EQ(left.DescriptorsNow(), made ? 1 : 0) << "allocation " << k;
    }
    EXPECT_EQ(left.FilesNow(), 0) << "allocation " << k;
    EXPECT_EQ(left.DescriptorsNow(), 0) << "allocation " << k;
    if (!refused) break;
  }
  const TLeftBehind left(dir);
  {
    TFileSizeLimit full(4096);
    TIEFileBuffer fb;
    EXPECT_FALSE(fb.AllocateFile(1 << 20, "IMG", true));
    EXPECT_FALSE(fb.IsAllocated());
    EXPECT_EQ(left.FilesNow(), 0);
    EXPECT_EQ(left.DescriptorsNow(), 0);
  }
  EXPECT_EQ(left.FilesNow(), 0);
}

TEST(BitmapFileBuffer, UnwritableFolderAnswersFalse) {
  TSettingsScope keep;
  IEGlobalSettings().DefTempPath = "/nonexistent-folder-for-tests/";
  TIEFileBuffer fb;
  EXPECT_FALSE(fb.AllocateFile(10, "IMG", true));
  EXPECT_FALSE(fb.IsAllocated());
  TIEBitmap b;
  b.SetMinFileSize(0);
  // The file cannot be had: the pixels go to memory instead.
  ASSERT_TRUE(b.Allocate(4, 4, ie8g));
  EXPECT_EQ(b.Location(), ieMemory);
}

namespace {

std::string Read4(TIEFileBuffer& fb, int64_t pos) {
  uint8_t* p = static_cast<uint8_t*>(fb.Map(pos, 4, {iedRead}));
  std::string s(reinterpret_cast<char*>(p), 4);
  fb.UnMap(p);
  return s;
}

}  // namespace

TEST(BitmapFileBuffer, AParkedStoreWithinTheBudgetKeepsItsDescriptor) {
  TOwnTempFolder dir;
  const int kept = IEKeptTempFileCount();
  const TLeftBehind left(dir);
  {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(64, "IMG", true));
    fb.CopyFrom(8, "WXYZ", 4);
    fb.Park();
    EXPECT_EQ(dir.Clean(), 0);
    EXPECT_EQ(IEKeptTempFileCount(), kept + 1);
    EXPECT_EQ(left.DescriptorsNow(), 1);
    EXPECT_EQ(Read4(fb, 8), "WXYZ");
    ASSERT_NE(fb.View(), nullptr);
    EXPECT_EQ(std::memcmp(fb.View() + 8, "WXYZ", 4), 0);
    fb.Park();  // again: nothing changes
    fb.CopyFrom(20, "abcd", 4);
    EXPECT_EQ(Read4(fb, 20), "abcd");
  }
  EXPECT_EQ(IEKeptTempFileCount(), kept);
  EXPECT_EQ(left.DescriptorsNow(), 0);
}

TEST(BitmapFileBuffer, KeptBudgetIsHalfTheDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(48, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const int budget = IEKeptTempFileBudget();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(budget, int(low.rlim_cur / 2));
  TKeptBudgetScope set(5);
  EXPECT_EQ(IEKeptTempFileBudget(), 5);
}

namespace {

// Reads Count bytes at Pos by offset.
std::string ReadAt(TIEFileBuffer& fb, int64_t Pos, int64_t Count) {
  std::string s(size_t(Count), '\0');
  uint8_t* row = reinterpret_cast<uint8_t*>(s.data());
  fb.ReadRows(Pos, &row, 1, Count);
  return s;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + i / 251);
  return s;
}

}  // namespace

// Beyond the budget of kept descriptors parked stores hold one descriptor between them, that of a file they
// share; each comes back whole and works from there, parks again without moving, and the shared file goes
// with the last.
TEST(BitmapFileBuffer, BeyondTheBudgetParkedStoresShareOneFile) {
  TOwnTempFolder dir;
  const int kept = IEKeptTempFileCount();
  TKeptBudgetScope two(kept + 2);
  const TLeftBehind left(dir);
  {
    std::vector<std::unique_ptr<TIEFileBuffer>> stores;
    std::vector<std::string> data;
    for (int i = 0; i < 6; ++i) {
      data.push_back(Pattern(size_t(5000 + 3000 * i)));
      for (char& c : data.back()) c = char(c + i);
      stores.push_back(std::make_unique<TIEFileBuffer>());
      ASSERT_TRUE(stores.back()->AllocateFile(int64_t(data.back().size()), "IMG", true));
      stores.back()->CopyFrom(0, data.back().data(), int64_t(data.back().size()));
    }
    EXPECT_EQ(left.DescriptorsNow(), 6);
    for (int round = 0; round < 3; ++round) {
      for (auto& s : stores) s->Park();
      EXPECT_EQ(IEKeptTempFileCount(), kept + 2);
      EXPECT_EQ(left.DescriptorsNow(), 3) << round;
      EXPECT_EQ(left.FilesNow(), 0) << round;
      EXPECT_EQ(dir.Clean(), 0);
      for (size_t i = 0; i < stores.size(); ++i) {
        EXPECT_EQ(ReadAt(*stores[i], 0, int64_t(data[i].size())), data[i]) << round << " " << i;
        ASSERT_NE(stores[i]->View(), nullptr);
        EXPECT_EQ(std::memcmp(stores[i]->View(), data[i].data(), data[i].size()), 0) << round << " " << i;
        // Written in place, through the stream and through the view.
        data[i][size_t(round)] = char(round + 1);
        stores[i]->CopyFrom(round, &data[i][size_t(round)], 1);
        data[i][size_t(round) + 9] = char(round + 7);
        stores[i]->View()[round + 9] = uint8_t(round + 7);
      }
      // Back and written, they still hold no descriptor of their own.
      EXPECT_EQ(left.DescriptorsNow(), 3) << round;
      EXPECT_EQ(stores[1]->Stream()->Size(), int64_t(data[1].size()));
    }
    // The shared file gives back the room of those that go; the others keep their bytes.
    stores.pop_back();
    stores.erase(stores.begin() + 2);
    data.pop_back();
    data.erase(data.begin() + 2);
    for (size_t i = 0; i < stores.size(); ++i) {
      stores[i]->Park();
      EXPECT_EQ(ReadAt(*stores[i], 0, int64_t(data[i].size())), data[i]) << i;
    }
  }
  EXPECT_EQ(IEKeptTempFileCount(), kept);
  EXPECT_EQ(left.DescriptorsNow(), 0);
  EXPECT_EQ(left.FilesNow(), 0);
}

// A store parked beyond the budget, and brought back, with memory refused at any one allocation: parking
// never raises and the store stays whole (in the shared file or still open); bringing it back takes no
// memory at all. Nothing is left behind.
TEST(BitmapFileBuffer, ParkingBeyondTheBudgetWithMemoryRefusedKeepsTheStoreWhole) {
  TOwnTempFolder dir;
  TKeptBudgetScope none(IEKeptTempFileCount());
  const std::string data = Pattern(50000);
  const int64_t n = int64_t(data.size());
  for (bool back : {false, true})
    for (int64_t k = 1;; ++k) {
      ASSERT_LT(k, 1000);
      const TLeftBehind left(dir);
      bool refused = false;
      {
        TIEFileBuffer fb;
        ASSERT_TRUE(fb.AllocateFile(n, "IMG", true));
        fb.CopyFrom(0, data.data(), n);
        if (back) fb.Park();
        std::string head(16, '\0');
        {
          TAllocFailScope scope(k);
          if (!back) {
            fb.Park();
          } else {
            uint8_t* row = reinterpret_cast<uint8_t*>(head.data());
            fb.ReadRows(0, &row, 1, 16);
          }
          refused = scope.Refused();
        }
        if (back) {
          EXPECT_EQ(head, data.substr(0, 16)) << k;
        }
        EXPECT_EQ(left.DescriptorsNow(), 1) << back << " " << k;
        EXPECT_EQ(ReadAt(fb, 0, n), data) << back << " " << k;
      }
      EXPECT_EQ(left.DescriptorsNow(), 0) << back << " " << k;
      EXPECT_EQ(left.FilesNow(), 0) << back << " " << k;
      if (!refused) {
        // Parking allocates (the sweep refused something), coming back does not.
        if (TAllocFailScope::CountsHeap()) {
          EXPECT_EQ(k > 1, !back) << back;
        }
        break;
      }
    }
}

TEST(BitmapFileBuffer, AParkedStoreIsReadByOffsetAndCopiedWhole) {
  TOwnTempFolder dir;
  for (bool spilled : {false, true}) {
    TKeptBudgetScope budget(spilled ? IEKeptTempFileCount() : -1);
    const std::string data = Pattern(3 * 1048576 + 11);
    const int64_t n = int64_t(data.size());
    TIEFileBuffer a, b;
    ASSERT_TRUE(a.AllocateFile(n, "IMG", true));
    ASSERT_TRUE(b.AllocateFile(n + 5, "IMG", true));
    a.CopyFrom(0, data.data(), n);
    a.Park();
    EXPECT_EQ(ReadAt(a, 0, n), data) << spilled;
    // Rows apart in memory, read together.
    std::vector<std::string> rows(3, std::string(100, '\0'));
    uint8_t* ptrs[3] = {reinterpret_cast<uint8_t*>(rows[0].data()), reinterpret_cast<uint8_t*>(rows[1].data()),
                        reinterpret_cast<uint8_t*>(rows[2].data())};
    a.Park();
    a.ReadRows(1000, ptrs, 3, 100);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[size_t(i)], data.substr(size_t(1000 + i * 100), 100)) << spilled;
    a.Park();
    b.Park();
    ASSERT_TRUE(a.CopyRangeTo(b, 0, 5, n));
    EXPECT_EQ(ReadAt(b, 5, n), data) << spilled;
    EXPECT_EQ(ReadAt(b, 0, 5), std::string(5, '\0')) << spilled;
    EXPECT_THROW(ReadAt(a, n - 1, 2), EIEException);  // past the store
    // A store back in the shared file holds its own bytes alone.
    EXPECT_EQ(a.Stream()->Size(), n) << spilled;
  }
  TIEFileBuffer m, f;
  ASSERT_TRUE(m.AllocateFile(8, "TST", false));
  ASSERT_TRUE(f.AllocateFile(8, "IMG", true));
  EXPECT_FALSE(m.CopyRangeTo(f, 0, 0, 8));  // not a file: nothing copied
  m.CopyFrom(2, "ab", 2);
  EXPECT_EQ(ReadAt(m, 2, 2), "ab");
}

namespace {

struct TDamageCase {
  TFileDamage Damage;
  bool Spilled;  // parked beyond the budget of kept descriptors
};

class DamagedStore : public ::testing::TestWithParam<TDamageCase> {};

}  // namespace

// A parked file cut behind the store's back (through the process's descriptor table) is never taken for
// what the store wrote: the store says it is unreadable, not short of anything, and gives it up at once.
TEST_P(DamagedStore, IsUnreadableWhenItComesBack) {
  const TDamageCase c = GetParam();
  TOwnTempFolder dir;
  TKeptBudgetScope budget(c.Spilled ? IEKeptTempFileCount() : -1);
  const std::string data = Pattern(20000);
  const TLeftBehind left(dir);
  {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(int64_t(data.size()), "IMG", true));
    fb.CopyFrom(0, data.data(), int64_t(data.size()));
    fb.Park();
    ASSERT_TRUE(DamageParkedFile(fb, c.Damage));
    EXPECT_THROW(ReadAt(fb, 0, 16), EIEStoreUnreadable);
    EXPECT_EQ(left.DescriptorsNow(), 0);
    EXPECT_THROW(fb.View(), EIEStoreUnreadable);
    EXPECT_THROW(ReadAt(fb, 100, 16), EIEStoreUnreadable);  // every time
  }
  EXPECT_EQ(left.DescriptorsNow(), 0);
  EXPECT_EQ(left.FilesNow(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStore,
    ::testing::Values(TDamageCase{TFileDamage::CutToHalf, false}, TDamageCase{TFileDamage::CutToZero, false},
                      TDamageCase{TFileDamage::CutToHalf, true}, TDamageCase{TFileDamage::CutToZero, true}),
    [](const auto& info) {
      return FileDamageName(info.param.Damage) + (info.param.Spilled ? "ParkedInTheSharedFile" : "ParkedWithItsDescriptor");
    });

// Every store's file is without a name, so its folder looks empty, and cleaners remove empty folders: a
// store parked beyond the budget still comes back, its bytes being in the shared file.
TEST(BitmapFileBuffer, AStoreParkedBeyondTheBudgetComesBackAfterItsEmptyFolderWent) {
  TOwnTempFolder dir;
  TKeptBudgetScope none(IEKeptTempFileCount());
  const std::string data = Pattern(70000);
  const int64_t n = int64_t(data.size());
  const int before = OpenDescriptors();
  {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(n, "IMG", true));
    fb.CopyFrom(0, data.data(), n);
    fb.Park();
    ASSERT_EQ(::rmdir(dir.path.c_str()), 0);
    EXPECT_EQ(ReadAt(fb, 0, n), data);
    fb.CopyFrom(5, "abcd", 4);
    fb.Park();
    EXPECT_EQ(ReadAt(fb, 5, 4), "abcd");
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// A disk too full for a store's size: a store parked beyond the budget comes back all the same, its bytes
// whole, read by offset and through its view, and its pixels change in place; it goes without a trace.
TEST(BitmapFileBuffer, AStoreParkedBeyondTheBudgetComesBackOnAFullDisk) {
  TOwnTempFolder dir;
  TKeptBudgetScope none(IEKeptTempFileCount());
  const std::string data = Pattern(300000);
  const int64_t n = int64_t(data.size());
  const TLeftBehind left(dir);
  {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(n, "IMG", true));
    fb.CopyFrom(0, data.data(), n);
    fb.Park();
    const TFileSizeLimit full(4096);
    EXPECT_EQ(ReadAt(fb, 0, n), data);
    EXPECT_EQ(fb.Stream()->Size(), n);
    ASSERT_NE(fb.View(), nullptr);
    EXPECT_EQ(std::memcmp(fb.View(), data.data(), data.size()), 0);
    fb.View()[n - 1] = 'z';
    fb.Park();
    EXPECT_EQ(ReadAt(fb, n - 2, 2), data.substr(size_t(n - 2), 1) + "z");
    // A new store does not fit: the disk really is full.
    TIEFileBuffer other;
    EXPECT_FALSE(other.AllocateFile(n, "IMG", true));
  }
  EXPECT_EQ(left.DescriptorsNow(), 0);
  EXPECT_EQ(left.FilesNow(), 0);
}

// Threads parking and bringing back stores of their own at once, beyond the budget, through the one shared
// file: every store stays whole and no descriptor is left.
TEST(BitmapFileBuffer, ThreadsParkingBeyondTheBudgetAtOnceKeepEveryStoreWhole) {
  TOwnTempFolder dir;
  TKeptBudgetScope none(IEKeptTempFileCount());
  const TLeftBehind left(dir);
  constexpr int kThreads = 6, kStores = 4, kRounds = 40;
  std::atomic<int> wrong{0};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t, &wrong] {
        std::vector<std::unique_ptr<TIEFileBuffer>> stores;
        std::vector<std::string> data;
        for (int i = 0; i < kStores; ++i) {
          data.push_back(Pattern(size_t(3000 + 5000 * i + 777 * t)));
          for (char& c : data.back()) c = char(c ^ (t * kStores + i));
          stores.push_back(std::make_unique<TIEFileBuffer>());
          if (!stores.back()->AllocateFile(int64_t(data.back().size()), "IMG", true)) {
            ++wrong;
            return;
          }
          stores.back()->CopyFrom(0, data.back().data(), int64_t(data.back().size()));
        }
        for (int r = 0; r < kRounds; ++r)
          for (int i = 0; i < kStores; ++i) {
            stores[size_t(i)]->Park();
            const size_t j = size_t((i + r) % kStores);
            if (ReadAt(*stores[j], 0, int64_t(data[j].size())) != data[j]) ++wrong;
            data[j][size_t(r) % data[j].size()] = char(r + t);
            stores[j]->CopyFrom(int64_t(size_t(r) % data[j].size()), &data[j][size_t(r) % data[j].size()], 1);
          }
      });
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(left.DescriptorsNow(), 0);
  EXPECT_EQ(left.FilesNow(), 0);
}
