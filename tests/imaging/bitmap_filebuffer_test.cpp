#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

TEST(BitmapFileBuffer, EmptyFileIsAStore) {
  TIEFileBuffer fb;
  EXPECT_FALSE(fb.IsAllocated());
  ASSERT_TRUE(fb.AllocateFile(0, "IMG", true));
  EXPECT_TRUE(fb.IsAllocated());
  EXPECT_TRUE(FileExists(fb.FileName()));
  EXPECT_EQ(fb.Stream()->Size(), 0);
  const std::string name = fb.FileName();
  fb.DeAllocate();
  EXPECT_FALSE(FileExists(name));
  EXPECT_EQ(fb.FileName(), name);  // the name is kept
}

TEST(BitmapFileBuffer, SecondAllocationReplacesTheFirstFile) {
  TIEFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile(10, "IMG", true));
  const std::string first = fb.FileName();
  ASSERT_TRUE(fb.AllocateFile(20, "IMG", true));
  EXPECT_FALSE(FileExists(first));
  EXPECT_TRUE(FileExists(fb.FileName()));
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

TEST(BitmapFileBuffer, TemporaryFileStreamRefusesAnExistingName) {
  TIEFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile(1, "IMG", true));
  try {
    TIETemporaryFileStream s(fb.FileName());
    FAIL() << "an existing file was opened";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create " + fb.FileName());
  }
  EXPECT_TRUE(FileExists(fb.FileName()));  // and it was not removed
}

TEST(BitmapFileBuffer, ReplacedNameIsNotDeleted) {
  std::string name;
  std::string moved;
  {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(4, "IMG", true));
    name = fb.FileName();
    moved = name + ".moved";
    ASSERT_EQ(::rename(name.c_str(), moved.c_str()), 0);
    // Somebody else's file now carries the name: it must survive the store.
    FILE* f = ::fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ::fclose(f);
  }
  EXPECT_TRUE(FileExists(name));
  ::unlink(name.c_str());
  ::unlink(moved.c_str());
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
      EXPECT_EQ(left.FilesNow(), made ? 1 : 0) << "allocation " << k;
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

TEST(BitmapFileBuffer, ParkedStoreLeavesNothingForACleanerToTake) {
  TOwnTempFolder dir;
  const int kept = IEKeptTempFileCount();
  {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(64, "IMG", true));
    fb.CopyFrom(8, "WXYZ", 4);
    EXPECT_TRUE(FileExists(fb.FileName()));
    fb.Park();
    EXPECT_FALSE(FileExists(fb.FileName()));
    EXPECT_EQ(dir.Clean(), 0);
    EXPECT_EQ(IEKeptTempFileCount(), kept + 1);
    EXPECT_EQ(Read4(fb, 8), "WXYZ");
    ASSERT_NE(fb.View(), nullptr);
    EXPECT_EQ(std::memcmp(fb.View() + 8, "WXYZ", 4), 0);
    fb.Park();  // again: nothing changes
    fb.CopyFrom(20, "abcd", 4);
    EXPECT_EQ(Read4(fb, 20), "abcd");
  }
  EXPECT_EQ(IEKeptTempFileCount(), kept);
}

TEST(BitmapFileBuffer, BeyondTheBudgetAParkedStoreIsReopenedByName) {
  TOwnTempFolder dir;
  TKeptBudgetScope none(0);
  TIEFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile(64, "IMG", true));
  fb.CopyFrom(8, "WXYZ", 4);
  fb.Park();
  EXPECT_TRUE(FileExists(fb.FileName()));
  EXPECT_EQ(Read4(fb, 8), "WXYZ");
  const std::string name = fb.FileName();
  fb.DeAllocate();
  EXPECT_FALSE(FileExists(name));
}

TEST(BitmapFileBuffer, AStoreWhoseNameWasTakenKeepsItsDescriptorWhenParkedWithinTheBudget) {
  TOwnTempFolder dir;
  TKeptBudgetScope one(IEKeptTempFileCount() + 1);
  const int kept = IEKeptTempFileCount();
  {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(64, "IMG", true));
    fb.CopyFrom(8, "WXYZ", 4);
    EXPECT_EQ(dir.Clean(), 1);  // while the store is in use
    fb.Park();
    EXPECT_EQ(IEKeptTempFileCount(), kept + 1);
    EXPECT_EQ(Read4(fb, 8), "WXYZ");
  }
  EXPECT_EQ(IEKeptTempFileCount(), kept);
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

// The budget of kept descriptors bounds what idle stores hold whatever a cleaner of the temporary folder
// does: a store beyond it whose name was taken loses its file, and says so when it is read.
TEST(BitmapFileBuffer, TheKeptBudgetHoldsWhenACleanerTakesTheNamesOfStoresInUse) {
  TOwnTempFolder dir;
  const int kept = IEKeptTempFileCount();
  TKeptBudgetScope two(kept + 2);
  std::vector<std::unique_ptr<TIEFileBuffer>> stores;
  const int before = OpenDescriptors();
  for (int i = 0; i < 6; ++i) {
    stores.push_back(std::make_unique<TIEFileBuffer>());
    ASSERT_TRUE(stores.back()->AllocateFile(64, "IMG", true));
    stores.back()->CopyFrom(8, "WXYZ", 4);
  }
  EXPECT_EQ(dir.Clean(), 6);  // while the stores are in use
  for (auto& s : stores) s->Park();
  EXPECT_EQ(IEKeptTempFileCount(), kept + 2);
  EXPECT_EQ(OpenDescriptors(), before + 2);
  int readable = 0, lost = 0;
  for (auto& s : stores) {
    try {
      EXPECT_EQ(ReadAt(*s, 8, 4), "WXYZ");
      ++readable;
    } catch (const EIEStoreUnreadable& e) {
      EXPECT_NE(std::string(e.what()).find("was removed"), std::string::npos) << e.what();
      ++lost;
    }
  }
  EXPECT_EQ(readable, 2);
  EXPECT_EQ(lost, 4);
  stores.clear();
  EXPECT_EQ(IEKeptTempFileCount(), kept);
  EXPECT_EQ(OpenDescriptors(), before);
}

// A store parked by name and reopened for a read, whose name a cleaner takes while it is open, cannot
// keep its descriptor when parked again beyond the budget.
TEST(BitmapFileBuffer, AStoreReopenedByNameWhoseNameIsTakenIsLostWhenParkedBeyondTheBudget) {
  TOwnTempFolder dir;
  TKeptBudgetScope none(IEKeptTempFileCount());
  const int kept = IEKeptTempFileCount();
  TIEFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile(64, "IMG", true));
  fb.CopyFrom(8, "WXYZ", 4);
  const int before = OpenDescriptors();
  fb.Park();
  EXPECT_EQ(OpenDescriptors(), before - 1);
  EXPECT_EQ(ReadAt(fb, 8, 4), "WXYZ");  // reopened by name
  EXPECT_EQ(dir.Clean(), 1);
  fb.Park();
  EXPECT_EQ(IEKeptTempFileCount(), kept);
  EXPECT_EQ(OpenDescriptors(), before - 1);
  EXPECT_THROW(ReadAt(fb, 8, 4), EIEStoreUnreadable);
  EXPECT_THROW(fb.View(), EIEStoreUnreadable);
}

TEST(BitmapFileBuffer, AParkedStoreIsReadByOffsetAndCopiedWhole) {
  TOwnTempFolder dir;
  for (bool byName : {false, true}) {
    TKeptBudgetScope budget(byName ? IEKeptTempFileCount() : -1);
    const std::string data = Pattern(3 * 1048576 + 11);
    const int64_t n = int64_t(data.size());
    TIEFileBuffer a, b;
    ASSERT_TRUE(a.AllocateFile(n, "IMG", true));
    ASSERT_TRUE(b.AllocateFile(n + 5, "IMG", true));
    a.CopyFrom(0, data.data(), n);
    a.Park();
    EXPECT_EQ(FileExists(a.FileName()), byName) << byName;
    EXPECT_EQ(ReadAt(a, 0, n), data) << byName;
    // Rows apart in memory, read together.
    std::vector<std::string> rows(3, std::string(100, '\0'));
    uint8_t* ptrs[3] = {reinterpret_cast<uint8_t*>(rows[0].data()), reinterpret_cast<uint8_t*>(rows[1].data()),
                        reinterpret_cast<uint8_t*>(rows[2].data())};
    a.Park();
    a.ReadRows(1000, ptrs, 3, 100);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[size_t(i)], data.substr(size_t(1000 + i * 100), 100)) << byName;
    a.Park();
    b.Park();
    ASSERT_TRUE(a.CopyRangeTo(b, 0, 5, n));
    EXPECT_EQ(ReadAt(b, 5, n), data) << byName;
    EXPECT_EQ(ReadAt(b, 0, 5), std::string(5, '\0')) << byName;
    EXPECT_THROW(ReadAt(a, n - 1, 2), EIEException);  // past the store
    // The file holds the data alone again: the mark of a file parked by name goes when it comes back.
    EXPECT_EQ(a.Stream()->Size(), n) << byName;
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
  bool ByName;  // parked beyond the budget of kept descriptors
};

class DamagedStore : public ::testing::TestWithParam<TDamageCase> {};

}  // namespace

// What a cleaner or another program may do to a parked file (through its name or the process's descriptor
// table): the store never takes it for what it wrote, and says the file is unreadable, not short of
// anything. Its own file, found damaged, goes at once; a file made again under the name is somebody else's
// (even with the inode number the parked file had): the store leaves it.
TEST_P(DamagedStore, IsUnreadableWhenItComesBack) {
  const TDamageCase c = GetParam();
  TOwnTempFolder dir;
  TKeptBudgetScope budget(c.ByName ? IEKeptTempFileCount() : -1);
  const std::string data = Pattern(20000);
  std::string name;
  const TLeftBehind left(dir);
  {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(int64_t(data.size()), "IMG", true));
    fb.CopyFrom(0, data.data(), int64_t(data.size()));
    name = fb.FileName();
    fb.Park();
    ASSERT_EQ(FileExists(name), c.ByName);
    ASSERT_TRUE(DamageParkedFile(fb, c.Damage));
    EXPECT_THROW(ReadAt(fb, 0, 16), EIEStoreUnreadable);
    EXPECT_EQ(FileExists(name), c.Damage == TFileDamage::Replaced);
    EXPECT_THROW(fb.View(), EIEStoreUnreadable);
    EXPECT_THROW(ReadAt(fb, 100, 16), EIEStoreUnreadable);  // every time
  }
  EXPECT_EQ(left.DescriptorsNow(), 0);
  EXPECT_EQ(left.FilesNow(), c.Damage == TFileDamage::Replaced ? 1 : 0);
  if (c.Damage == TFileDamage::Replaced) {
    EXPECT_TRUE(FileExists(name));
    ::unlink(name.c_str());
  }
}

// A parked file cut short goes with its store even when nobody looked at it again; one made again under
// its name stays.
TEST_P(DamagedStore, GoesWithItsStoreUnlessItIsSomebodyElses) {
  const TDamageCase c = GetParam();
  TOwnTempFolder dir;
  TKeptBudgetScope budget(c.ByName ? IEKeptTempFileCount() : -1);
  const TLeftBehind left(dir);
  {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(20000, "IMG", true));
    fb.CopyFrom(0, "ABCD", 4);
    fb.Park();
    ASSERT_TRUE(DamageParkedFile(fb, c.Damage));
  }
  EXPECT_EQ(left.DescriptorsNow(), 0);
  EXPECT_EQ(left.FilesNow(), c.Damage == TFileDamage::Replaced ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStore,
    ::testing::Values(TDamageCase{TFileDamage::CutToHalf, false}, TDamageCase{TFileDamage::CutToZero, false},
                      TDamageCase{TFileDamage::CutToHalf, true}, TDamageCase{TFileDamage::CutToZero, true},
                      TDamageCase{TFileDamage::Replaced, true}, TDamageCase{TFileDamage::Removed, true}),
    [](const auto& info) {
      return FileDamageName(info.param.Damage) + (info.param.ByName ? "ParkedByName" : "ParkedWithItsDescriptor");
    });
