#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bitmap_test_util.h"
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

// A temporary folder of the test's own, given to the stores through DefTempPath; removed at the end.
struct TOwnTempFolder {
  TSettingsScope keep;
  std::string path;
  TOwnTempFolder() {
    char tmpl[] = "/tmp/ie-filebuffer-XXXXXX";
    path = ::mkdtemp(tmpl);
    IEGlobalSettings().DefTempPath = path + "/";
  }
  ~TOwnTempFolder() { std::filesystem::remove_all(path); }
  // What a cleaner of the temporary folder does: removes every file it finds there.
  int Clean() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(path)) n += std::filesystem::remove(e.path()) ? 1 : 0;
    return n;
  }
};

struct TKeptBudgetScope {
  explicit TKeptBudgetScope(int budget) { IESetKeptTempFileBudget(budget); }
  ~TKeptBudgetScope() { IESetKeptTempFileBudget(-1); }
};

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

TEST(BitmapFileBuffer, AStoreWhoseNameWasTakenKeepsItsDescriptorWhenParked) {
  TOwnTempFolder dir;
  TKeptBudgetScope none(0);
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
