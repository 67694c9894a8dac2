// Band operations repeated on a picture of one size take no page faults, whatever ran before them in the
// process and right before each pass: the scratch memory of a call is still mapped when the next call wants
// it. So do pictures made, filled and freed one after another, and copies of a parked file picture into
// memory: the program at work gets its blocks back, not fresh memory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/bitmap_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/proc/colour/iechromakey.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/util/iesettings.h"

namespace {

constexpr int32_t kW = 3000, kH = 1000;

int64_t MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Has the caller and every band worker touch the top StackBytes of its stack, each taking one band of a
// call that waits until all have begun. A thread running an operation's bands for the first time faults in
// the stack pages of that depth, once in its life; which threads take a pass's bands depends on the load of
// the machine, so without this a pass could fault where the thread that took a band never had before.
// False when they did not all begin within a minute.
__attribute__((noinline)) void TouchStack(size_t StackBytes) {
  auto* p = static_cast<volatile uint8_t*>(__builtin_alloca(StackBytes));
  for (size_t i = 0; i < StackBytes; i += 4096) p[i] = 0;
  asm volatile("" ::"r"(p) : "memory");
}
bool TouchEveryWorkersStack() {
  constexpr size_t kStackBytes = size_t(512) << 10;
  // The caller's band and one for each of the most workers an operation posts (as many as its threads).
  const int bands = IEGlobalSettings().ImageProcMaxThreads() + 1;
  std::atomic<int> begun{0};
  std::atomic<bool> all{true};
  IEParallelBands(bands, bands, [&](int32_t, int32_t, int) {
    TouchStack(kStackBytes);
    begun.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (begun.load() < bands) {
      if (std::chrono::steady_clock::now() > until) {
        all = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  return all;
}

struct TOp {
  std::string Name;
  std::function<void(TIEBitmap*)> Run;
};

std::vector<TOp> BandOps() {
  const std::vector<double> box(81, 1.0), smooth = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  return {
      {"Blur2", [](TIEBitmap* b) { _IEGBlur(b, 2); }},
      {"Blur10", [](TIEBitmap* b) { _IEGBlur(b, 10); }},
      {"Unsharp", [](TIEBitmap* b) { IEUnsharpMask(b, 0, 0, kW, kH, 2, 0.9, 0.05); }},
      {"Median5", [](TIEBitmap* b) { _IEMedianFilter(b, 5, 5, 50, 1, 0, 50, mfMedianFilter); }},
      {"Median9Sharpen", [](TIEBitmap* b) { _IEMedianFilter(b, 9, 9, 0, 0, 2, 0, mfSharpen); }},
      {"Maximum1", [](TIEBitmap* b) { IEMorphFilter(b, 1, 0, 0, 0, kW, kH); }},
      {"Minimum3", [](TIEBitmap* b) { IEMorphFilter(b, 3, 1, 0, 0, kW, kH); }},
      {"Convolve3", [=](TIEBitmap* b) { IEConvolve(b, smooth, 3, 3, 1.0 / 16, 0, 0, kW, kH); }},
      {"Convolve9", [=](TIEBitmap* b) { IEConvolve(b, box, 9, 9, 1.0 / 81, 0, 0, kW, kH); }},
      {"Filter", [](TIEBitmap* b) {
         TProgressRec p;
         _ApplyFilter(b, *IEGetFilter(8), 0, 0, kW - 1, kH - 1, p);
       }},
      {"SymmetricNearest2", [](TIEBitmap* b) { IESymmetricNearestNeighbourOpt(b, 2); }},
      {"ChromaKey", [](TIEBitmap* b) { IERemoveChromaKey(b, TRGB{40, 200, 30}, 0.21, 0, 0, 0, false); }},
      {"ChromaKeyFeathered", [](TIEBitmap* b) { IERemoveChromaKey(b, TRGB{40, 200, 30}, 0.21, 20, 4, 2, false); }},
  };
}

// Eight workers while it lives, as on the machine the faults were first seen on.
struct TEightWorkers {
  TIEDuvarEzGlobalSettings& s = IEGlobalSettings();
  const int32_t saved = s.ImageProcMaxThreads(), cores = s.DefaultCoresCount;
  TEightWorkers() {
    s.SetImageProcMaxThreads(8);
    s.DefaultCoresCount = 8;
  }
  ~TEightWorkers() {
    s.SetImageProcMaxThreads(saved);
    s.DefaultCoresCount = cores;
  }
};

void Paint(TIEBitmap& b) {
  b.SetLocation(ieMemory);
  ASSERT_TRUE(b.Allocate(kW, kH, ie24RGB));
  uint32_t s = 1;
  for (int32_t y = 0; y < kH; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int32_t i = 0; i < kW * 3; ++i) {
      s = s * 1664525u + 1013904223u;
      r[i] = uint8_t((i / 3 * 255 / kW + y * 255 / kH) / 2 + (s >> 28));
    }
  }
}

// The output of this program's own test in a process of its own, with Env set; false when it failed.
[[maybe_unused]] bool RunAlone(const std::string& Test, const std::string& Env, std::string& Out) {
  const std::string command = Env + " '" + std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_also_run_disabled_tests --gtest_filter='" + Test + "' 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return false;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, child)) > 0;) Out.append(buf, n);
  return ::pclose(child) == 0 && Out.find("[  PASSED  ] 1 test") != std::string::npos;
}

}  // namespace

// Run only from the test below, in processes of their own: other operations first, then each band
// operation with eight workers, passes after its first taking no page fault. The threads' stacks are
// touched first: they are not the operations' memory.
TEST(BandFaults, DISABLED_RepeatedPassesAfterOtherOperations) {
  TEightWorkers eight;
  TIEBitmap src;
  Paint(src);
  {
    TIEBitmap b;
    b.AssignImage(&src);
    _IEGBlur(&b, 10);
    _IEResampleIEBitmap2(&b, rfLanczos3, kW / 3, kH / 3);
    IEMorphFilter(&b, 3, 0, 0, 0, b.Width(), b.Height());
  }
  ASSERT_TRUE(TouchEveryWorkersStack());
  for (const TOp& o : BandOps()) {
    TIEBitmap b;
    b.AssignImage(&src);
    o.Run(&b);
    // The least of a few passes: the allocator may now and then map a page of its own bookkeeping.
    int64_t least = INT64_MAX;
    for (int pass = 0; pass < 3; ++pass) {
      b.AssignImage(&src);
      const int64_t before = MinorFaults();
      o.Run(&b);
      least = std::min(least, MinorFaults() - before);
    }
    EXPECT_EQ(least, 0) << o.Name;
  }
}

// Run only from the test below: each band operation right after one that takes large memory of its own
// (the chroma keys, symmetric nearest neighbour), and the chroma keys right after each other operation,
// pass after pass: after the first pair, the second operation of each takes no page fault (the least of
// three passes, as above: a thread's stack or the allocator's own pages may now and then take one).
TEST(BandFaults, DISABLED_EachRightAfterAnother) {
  TEightWorkers eight;
  TIEBitmap src;
  Paint(src);
  const std::vector<TOp> ops = BandOps();
  const auto named = [&](const std::string& Name) -> const TOp& {
    return *std::find_if(ops.begin(), ops.end(), [&](const TOp& o) { return o.Name == Name; });
  };
  std::vector<std::pair<const TOp*, const TOp*>> pairs;
  for (const char* first : {"ChromaKey", "ChromaKeyFeathered", "SymmetricNearest2"})
    for (const TOp& o : ops)
      if (o.Name != first) pairs.emplace_back(&named(first), &o);
  for (const char* second : {"ChromaKey", "ChromaKeyFeathered"})
    for (const TOp& o : ops)
      if (o.Name != second) pairs.emplace_back(&o, &named(second));
  // Each once first: the workers' stacks reach the depth of every operation, which they keep.
  for (const TOp& o : ops) {
    TIEBitmap b;
    b.AssignImage(&src);
    o.Run(&b);
  }
  ASSERT_TRUE(TouchEveryWorkersStack());
  for (const auto& [first, second] : pairs) {
    TIEBitmap b;
    int64_t least = INT64_MAX;
    for (int pass = 0; pass < 4; ++pass) {
      b.AssignImage(&src);
      first->Run(&b);
      b.AssignImage(&src);
      const int64_t before = MinorFaults();
      second->Run(&b);
      if (pass > 0) least = std::min(least, MinorFaults() - before);
    }
    EXPECT_EQ(least, 0) << second->Name << " right after " << first->Name;
  }
}

// Run only from the test below: a picture made, filled and freed, one after another with no other picture
// left, and a parked file picture copied into memory again and again, take no page fault after the first.
TEST(BandFaults, DISABLED_PicturesMadeAgainAfterTheLastOneWent) {
  int64_t most = 0;
  for (int pass = 0; pass < 4; ++pass) {
    const int64_t before = MinorFaults();
    {
      TIEBitmap b;
      b.SetLocation(ieMemory);
      b.SetMinFileSize(INT64_MAX);
      ASSERT_TRUE(b.Allocate(kW, kH, ie24RGB));
      b.Fill(0x00336699);
    }
    if (pass > 0) most = std::max(most, MinorFaults() - before);
  }
  EXPECT_EQ(most, 0) << "made, filled and freed";

  TSettingsScope settings;
  char folder[] = "/tmp/ie-bandfaults-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  struct TRemove {
    std::string Path;
    ~TRemove() { std::filesystem::remove_all(Path); }
  } remove{folder};
  IEGlobalSettings().DefTempPath = std::string(folder) + "/";
  TIEBitmap src;
  Paint(src);
  TIEBitmap parked;
  parked.SetMinFileSize(0);
  parked.Assign(&src);
  ASSERT_EQ(parked.Location(), ieFile);
  parked.ParkFileStore();
  TIEBitmap copy;
  copy.SetMinFileSize(INT64_MAX);
  copy.SetLocation(ieMemory);
  most = 0;
  for (int pass = 0; pass < 4; ++pass) {
    const int64_t before = MinorFaults();
    copy.Assign(&parked);
    parked.ParkFileStore();
    if (pass > 0) most = std::max(most, MinorFaults() - before);
  }
  EXPECT_EQ(copy.Location(), ieMemory);
  EXPECT_EQ(most, 0) << "copies of a parked file picture";
}

TEST(BandFaults, RepeatedPassesTakeNoFaultsWhateverRanBefore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator maps and unmaps large blocks on its own";
#else
  // As the C allocator starts, and as it is when a program has it give every block of 128 KiB or more back
  // to the system at once (what its own thresholds do after some other frees); the pairs, the longest, under
  // the second alone, where whatever is freed goes.
  const std::string low = "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072";
  const std::pair<std::string, std::string> runs[] = {
      {"DISABLED_RepeatedPassesAfterOtherOperations", ""},
      {"DISABLED_RepeatedPassesAfterOtherOperations", low},
      {"DISABLED_EachRightAfterAnother", low},
      {"DISABLED_PicturesMadeAgainAfterTheLastOneWent", ""},
      {"DISABLED_PicturesMadeAgainAfterTheLastOneWent", low},
  };
  for (const auto& [test, env] : runs) {
    std::string out;
    EXPECT_TRUE(RunAlone("BandFaults." + test, env, out)) << test << " " << env << "\n" << out;
  }
#endif
}
