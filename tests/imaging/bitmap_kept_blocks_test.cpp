// Large pixel blocks freed by image buffers are kept for the next picture of their size while the program is
// at work, and go back once it is idle, short of memory or limited.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "alloc_fail_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/bitmaps/iekept.h"
#include "imaging/io/duvarezio.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/threads/iebands.h"
#include "platform/core/Streams.h"

namespace {

// 9 MB of pixels: above the size from which blocks are kept.
constexpr int32_t kW = 3000, kH = 1000;

bool AllocateInMemory(TIEBitmap& b, int32_t W = kW, int32_t H = kH) {
  b.SetLocation(ieMemory);
  b.SetMinFileSize(INT64_MAX);
  return b.Allocate(W, H, ie24RGB);
}

// Each test starts with nothing kept and gives back what it leaves.
class KeptPixelBlocks : public ::testing::Test {
 protected:
  void SetUp() override { IEReleaseKeptPixelBlocks(); }
  void TearDown() override {
    IESetAllocationLimit(-1);
    IESetKeptPixelClock(nullptr);
    IEReleaseKeptPixelBlocks();
    EXPECT_EQ(IEKeptPixelBytes(), 0);
    EXPECT_EQ(IEScratchKeptBytes(), 0u);
  }
};

void Fill(TIEBitmap& b, uint8_t v) {
  for (int32_t y = 0; y < b.Height(); ++y) std::memset(b.GetScanLine(y), v, size_t(b.GetRowLen()));
}

bool Holds(TIEBitmap& b, uint8_t v) {
  for (int32_t y = 0; y < b.Height(); y += b.Height() - 1) {
    const auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
    for (int64_t i = 0; i < b.GetRowLen(); ++i)
      if (r[i] != v) return false;
  }
  return true;
}

}  // namespace

// The block of a freed picture serves the next one of its size as it was left, instead of fresh memory.
TEST_F(KeptPixelBlocks, AFreedPictureServesTheNextOfItsSize) {
  const void* first = nullptr;
  {
    TIEBitmap a;
    ASSERT_TRUE(AllocateInMemory(a));
    Fill(a, 0x5A);
    first = a.GetScanLine(0);
  }
  EXPECT_GT(IEKeptPixelBytes(), int64_t(kW) * kH * 3);
  TIEBitmap b;
  ASSERT_TRUE(AllocateInMemory(b));
  EXPECT_EQ(b.GetScanLine(0), first);
  EXPECT_TRUE(Holds(b, 0x5A));
  EXPECT_EQ(IEKeptPixelBytes(), 0);
  // Another size well apart gets a block of its own, and the kept one stays for its size.
  b.FreeImage(true);
  const int64_t kept = IEKeptPixelBytes();
  EXPECT_GT(kept, 0);
  TIEBitmap c;
  ASSERT_TRUE(AllocateInMemory(c, kW, kH * 2));
  EXPECT_NE(c.GetScanLine(0), first);
  EXPECT_EQ(IEKeptPixelBytes(), kept);
  TIEBitmap d;
  ASSERT_TRUE(AllocateInMemory(d));
  EXPECT_EQ(d.GetScanLine(0), first);
}

// Small pictures, and pictures on the heap or in a file, keep nothing.
TEST_F(KeptPixelBlocks, OnlyLargeBlocksOfTheAutomaticAllocatorAreKept) {
  {
    TIEBitmap small;
    ASSERT_TRUE(AllocateInMemory(small, 100, 100));
  }
  {
    TIEBitmap heap;
    heap.SetMemoryAllocator(iemaVCL);
    ASSERT_TRUE(AllocateInMemory(heap));
  }
  {
    TIEBitmap system;
    system.SetMemoryAllocator(iemaSystem);
    ASSERT_TRUE(AllocateInMemory(system));
  }
  EXPECT_EQ(IEKeptPixelBytes(), 0);
}

// At most kKeptBlocksMax blocks are kept; the oldest goes back first.
TEST_F(KeptPixelBlocks, AtMostTheBoundsAreKeptTheOldestGoingFirst) {
  // Sizes a quarter apart, so that no kept block serves another's picture.
  const auto height = [](int i) {
    int32_t h = kH;
    while (i-- > 0) h = h * 5 / 4;
    return h;
  };
  constexpr int kMade = kKeptBlocksMax + 2;
  std::vector<const void*> at;
  {
    TIEBitmap b[kMade];
    for (int i = 0; i < kMade; ++i) {
      ASSERT_TRUE(AllocateInMemory(b[i], kW, height(i)));
      at.push_back(b[i].GetScanLine(0));
    }
    for (TIEBitmap& f : b) f.FreeImage(true);
  }
  EXPECT_LE(IEKeptPixelBytes(), int64_t(IEKeptBytesMax()));
  // The newest are there, as many as the bounds let stay; the oldest are not.
  int kept = 0;
  std::vector<TIEBitmap> again(kMade);
  for (int i = kMade - 1; i >= 0; --i) {
    ASSERT_TRUE(AllocateInMemory(again[size_t(i)], kW, height(i)));
    const bool same = again[size_t(i)].GetScanLine(0) == at[size_t(i)];
    if (same) ++kept;
    EXPECT_EQ(same, kept == kMade - i) << i << ": only the newest are kept";
  }
  EXPECT_GE(kept, 2);
  EXPECT_LE(kept, kKeptBlocksMax);
  EXPECT_EQ(IEKeptPixelBytes(), 0);
}

// A kept block taken still counts as an allocation: the limit refuses it as it would a new block, the
// sweeps count the same allocations, and a refusal gives back whatever is kept.
TEST_F(KeptPixelBlocks, AKeptBlockCountsAsAnAllocationAndAShortageGivesItBack) {
  int64_t fresh = 0;
  {
    TIEBitmap a;
    TAllocFailScope s(INT64_MAX);
    ASSERT_TRUE(AllocateInMemory(a));
    fresh = s.Count();
    a.FreeImage(true);
  }
  ASSERT_GT(IEKeptPixelBytes(), 0);
  {
    TIEBitmap a;
    TAllocFailScope s(INT64_MAX);
    ASSERT_TRUE(AllocateInMemory(a));
    EXPECT_EQ(s.Count(), fresh);
    a.FreeImage(true);
  }
  // Every allocation of the picture refused in turn, with a block of its size kept: the one that is the
  // block's leaves the picture without it (in fragments here) and nothing kept.
  int blockRefusals = 0;
  for (int64_t k = 1; k <= fresh; ++k) {
    const void* keptAt = nullptr;
    {
      TIEBitmap keep;
      ASSERT_TRUE(AllocateInMemory(keep));
      keptAt = keep.GetScanLine(0);
    }
    TIEBitmap a;
    bool had = false;
    {
      TAllocFailScope s(k);
      had = AllocateInMemory(a);
      EXPECT_TRUE(s.Refused()) << k;
    }
    if (!had || a.GetScanLine(0) != keptAt) {
      ++blockRefusals;
      EXPECT_EQ(IEKeptPixelBytes(), 0) << k;
    }
  }
  EXPECT_EQ(blockRefusals, 1);
  // So does the allocation limit.
  {
    TIEBitmap keep;
    ASSERT_TRUE(AllocateInMemory(keep));
  }
  ASSERT_GT(IEKeptPixelBytes(), 0);
  IESetAllocationLimit(int64_t(kW) * kH * 3 - 1);
  void* p = IEAutoAllocPixels(int64_t(kW) * kH * 3);
  EXPECT_EQ(p, nullptr);
  IEAutoFreePixels(p);
  EXPECT_EQ(IEKeptPixelBytes(), 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Memory that really runs short gives the kept blocks back. (A sanitizer's allocator stops the process on
// a request this large instead of answering null.)
TEST_F(KeptPixelBlocks, AnAllocationThatFailsGivesTheKeptBlocksBack) {
  {
    TIEBitmap a;
    ASSERT_TRUE(AllocateInMemory(a));
  }
  ASSERT_GT(IEKeptPixelBytes(), 0);
  void* huge = IESystemAlloc(int64_t(1) << 56);
  EXPECT_EQ(huge, nullptr);
  IESystemFree(huge);
  EXPECT_EQ(IEKeptPixelBytes(), 0);
}
#endif

// Many threads taking and freeing blocks of two sizes at once: no block serves two pictures.
TEST_F(KeptPixelBlocks, ManyThreadsShareTheKeptBlocksSafely) {
  constexpr int kThreads = 8, kRounds = 30;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &bad] {
      for (int r = 0; r < kRounds; ++r) {
        TIEBitmap b;
        if (!AllocateInMemory(b, kW, kH + (t + r) % 2)) {
          ++bad;
          continue;
        }
        const auto v = static_cast<uint8_t>(t * kRounds + r + 1);
        for (int32_t y = 0; y < b.Height(); y += b.Height() - 1) std::memset(b.GetScanLine(y), v, size_t(b.GetRowLen()));
        std::this_thread::yield();
        if (!Holds(b, v)) ++bad;
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(IEKeptPixelBytes(), kKeptBlocksMax * (int64_t(kW) * (kH + 1) * 3 + (int64_t(64) << 10)));
}

// A program at work that makes, fills and frees one picture after another (its only one) gets the same block
// each time, and a band operation repeated its scratch: nothing goes back at the first free. Once the
// program has been idle, its next look (the event loop's trim, a give-back) gives everything back.
TEST_F(KeptPixelBlocks, AProgramAtWorkKeepsItsBlocksUntilItIsIdle) {
  static std::atomic<int64_t> now{int64_t(60) * 1000000000};
  IESetKeptPixelClock([] { return now.load(); });
  const auto work = [] {
    TIEBitmap b;
    if (!AllocateInMemory(b)) return static_cast<const void*>(nullptr);
    b.Fill(0x00336699);
    IEMorphFilter(&b, 1, 0, 0, 0, b.Width(), b.Height());
    return static_cast<const void*>(b.GetScanLine(0));
  };
  const void* first = work();
  ASSERT_NE(first, nullptr);
  EXPECT_GT(IEKeptPixelBytes(), 0);
  EXPECT_GT(IEScratchKeptBytes(), 0u);
  for (int i = 0; i < 3; ++i) {
    now += int64_t(20) * 1000000000;  // work now and then, never idle for the whole time
    IETrimKeptPixelBlocks();
    EXPECT_EQ(work(), first) << i;
  }
  now += int64_t(31) * 1000000000;
  IETrimKeptPixelBlocks();
  EXPECT_EQ(IEKeptPixelBytes(), 0) << "idle";
  EXPECT_EQ(IEScratchKeptBytes(), 0u) << "idle";
  // A picture freed after the program was idle goes back at once, with whatever was kept.
  {
    TIEBitmap other;
    ASSERT_TRUE(AllocateInMemory(other, kW, kH * 2));
    { TIEScratchBlock scratch(size_t(1) << 20); }
    ASSERT_GT(IEScratchKeptBytes(), 0u);
    now += int64_t(31) * 1000000000;
  }
  EXPECT_EQ(IEKeptPixelBytes(), 0) << "freed when idle";
  EXPECT_EQ(IEScratchKeptBytes(), 0u) << "freed when idle";
}

// A block larger than all that may be kept goes back at once; what is kept stays.
TEST_F(KeptPixelBlocks, ABlockTooLargeToKeepGoesAtOnce) {
  void* big = IEAutoAllocPixels(int64_t(IEKeptBytesMax()) + 1);  // never touched
  ASSERT_NE(big, nullptr);
  {
    TIEBitmap a;
    ASSERT_TRUE(AllocateInMemory(a));
  }
  const int64_t kept = IEKeptPixelBytes();
  ASSERT_GT(kept, 0);
  IEAutoFreePixels(big);
  EXPECT_EQ(IEKeptPixelBytes(), kept);
}

namespace {
std::atomic<int64_t> gFakeNow{0};

// A 16 x 16 picture saved as a BMP, into Out when given.
void SmallBmp(TMemoryStream* Out = nullptr) {
  TIEBitmap b(16, 16, ie24RGB);
  TDuvarEzIO io(&b);
  TMemoryStream m;
  io.SaveToStream(Out ? *Out : m, ioBMP);
}

int64_t FakeNow() { return gFakeNow.load(); }
}  // namespace

// Kept blocks go back once the program has asked for no large block for a while: at the next free, and
// before a load or a save, whose codecs allocate on their own.
TEST_F(KeptPixelBlocks, BlocksGoBackAfterAWhileWithoutALargeAllocation) {
  constexpr int64_t kMinute = int64_t(60) * 1000000000;
  TMemoryStream bmp;
  SmallBmp(&bmp);
  gFakeNow = kMinute;
  IESetKeptPixelClock(FakeNow);
  struct TCase {
    const char* Name;
    std::function<void()> Next;  // what comes after the idle time
  };
  const TCase cases[] = {
      {"trim", [] { IETrimKeptPixelBlocks(); }},
      {"free",
       [] {
         void* p = IEAutoAllocPixels(int64_t(kW) * kH * 3);
         gFakeNow += kMinute;
         IEAutoFreePixels(p);
       }},
      {"save", [] { SmallBmp(); }},
      // Formats whose writers take the stream themselves.
      {"tiff save",
       [] {
         TIEBitmap b(16, 16, ie24RGB);
         TDuvarEzIO io(&b);
         TMemoryStream m;
         io.SaveToStream(m, ioTIFF);
       }},
      {"psd save",
       [] {
         TIEBitmap b(16, 16, ie24RGB);
         TDuvarEzIO io(&b);
         TMemoryStream m;
         io.SaveToStream(m, ioPSD);
       }},
      {"load", [&bmp] {
         TIEBitmap b;
         TDuvarEzIO io(&b);
         io.LoadFromBuffer(bmp.Memory(), bmp.Size());
       }}};
  for (const TCase& c : cases) {
    {
      TIEBitmap a;
      ASSERT_TRUE(AllocateInMemory(a));
    }
    gFakeNow += kMinute / 4;
    IETrimKeptPixelBlocks();
    EXPECT_GT(IEKeptPixelBytes(), 0) << c.Name;
    gFakeNow += kMinute;
    c.Next();
    EXPECT_EQ(IEKeptPixelBytes(), 0) << c.Name;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// 8000 x 5000 RGB pictures (114 MiB each) in a process whose address space may grow by 400 MiB.
constexpr int32_t kBigW = 8000, kBigH = 5000;
constexpr int64_t kRoom = int64_t(400) << 20, kAsk = int64_t(300) << 20;

int64_t MappedBytes() {
  long long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  const bool got = std::fscanf(f, "%lld", &pages) == 1;
  std::fclose(f);
  return got ? pages * ::sysconf(_SC_PAGESIZE) : -1;
}

// Lets the address space grow by kRoom from From bytes.
bool LimitAddressSpace(int64_t From = MappedBytes()) {
  rlimit r{};
  if (From < 0 || ::getrlimit(RLIMIT_AS, &r) != 0) return false;
  r.rlim_cur = rlim_t(From + kRoom);
  return ::setrlimit(RLIMIT_AS, &r) == 0;
}

// Two pictures made at once and freed: what a program that kept their blocks would hold.
bool MakeAndFreeTwoPictures() {
  TIEBitmap a, b;
  return AllocateInMemory(a, kBigW, kBigH) && AllocateInMemory(b, kBigW, kBigH);
}

// Runs Step in a child process and answers its result: 0 when it succeeded. Whatever Step raises ends the
// child there, never in the test program's own code.
int InChild(const std::function<bool()>& Step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = Step();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The blocks pass through a volatile pointer: an allocation freed unused may be left out by the compiler.
bool OperatorNewFits() {
  try {
    void* volatile p = ::operator new(size_t(kAsk));
    ::operator delete(p);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool MallocFits() {
  void* volatile p = std::malloc(size_t(kAsk));
  std::free(p);
  return p != nullptr;
}

// A black 8000 x 5000 24-bit BMP (its pixels a hole in the file).
std::string WriteBigBmp(const std::string& Dir) {
  const uint32_t row = kBigW * 3, pixels = row * kBigH, size = 54 + pixels;
  uint8_t h[54] = {'B', 'M'};
  const auto put = [&h](int at, uint32_t v) { std::memcpy(h + at, &v, 4); };
  put(2, size);
  put(10, 54);
  put(14, 40);
  put(18, kBigW);
  put(22, kBigH);
  put(26, 1 | (24 << 16));
  put(34, pixels);
  const std::string name = Dir + "/big.bmp";
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return {};
  const bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h && ::ftruncate(::fileno(f), size) == 0;
  return std::fclose(f) == 0 && ok ? name : std::string();
}

}  // namespace

// Kept memory never makes another allocation fail: under an address-space limit, pictures made and freed
// leave room for operator new, for the C allocator the codecs use, and for the load of a file of their
// size, as they would if nothing were kept.
TEST_F(KeptPixelBlocks, FreedPicturesLeaveTheRoomOfAnAddressSpaceLimitToEveryAllocator) {
  char tmpl[] = "/tmp/kept_blocks_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, bmp = WriteBigBmp(dir);
  ASSERT_FALSE(bmp.empty());
  const auto loads = [&bmp] {
    TIEBitmap b;
    TDuvarEzIO io(&b);
    return io.LoadFromFileBMP(bmp) && b.Width() == kBigW && b.Height() == kBigH;
  };
  const struct {
    const char* Name;
    std::function<bool()> Fits;
  } cases[] = {{"operator new", OperatorNewFits}, {"malloc", MallocFits}, {"BMP load", loads}};
  for (const auto& c : cases) {
    // Without pictures before, the step fits: the limit is not too tight for it.
    EXPECT_EQ(InChild([&c] { return LimitAddressSpace() && c.Fits(); }), 0) << c.Name << " alone";
    EXPECT_EQ(InChild([&c] { return LimitAddressSpace() && MakeAndFreeTwoPictures() && c.Fits(); }), 0) << c.Name;
  }
  std::filesystem::remove_all(dir);
}

// Blocks kept before a limit was set go back before a load, so that the codec's own malloc has their room.
TEST_F(KeptPixelBlocks, BlocksKeptBeforeALimitGoBackBeforeALoad) {
  char tmpl[] = "/tmp/kept_blocks_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, small = dir + "/small.bmp";
  {
    TIEBitmap b(16, 16, ie24RGB);
    TDuvarEzIO io(&b);
    ASSERT_TRUE(io.SaveToFileBMP(small));
  }
  EXPECT_EQ(InChild([&small] {
              TIEBitmap inUse;
              if (!AllocateInMemory(inUse, kBigW, kBigH + 1)) return false;
              const int64_t before = MappedBytes();
              if (!MakeAndFreeTwoPictures() || IEKeptPixelBytes() == 0 || !LimitAddressSpace(before)) return false;
              TIEBitmap b;
              TDuvarEzIO io(&b);
              return io.LoadFromFileBMP(small) && IEKeptPixelBytes() == 0 && MallocFits();
            }),
            0);
  std::filesystem::remove_all(dir);
}

// Blocks kept before a limit was set go back to operator new when it would fail for them.
TEST_F(KeptPixelBlocks, BlocksKeptBeforeALimitGoBackToOperatorNew) {
  EXPECT_EQ(InChild([] {
              const int64_t before = MappedBytes();
              return MakeAndFreeTwoPictures() && IEKeptPixelBytes() > 0 && LimitAddressSpace(before) &&
                     OperatorNewFits() && IEKeptPixelBytes() == 0;
            }),
            0);
}
#endif
