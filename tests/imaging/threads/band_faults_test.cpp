// Band operations repeated on a picture of one size take no page faults, whatever ran before them in the
// process: the scratch memory of a call is still mapped when the next call wants it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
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
  };
}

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
// operation with eight workers, passes after its first taking no page fault.
TEST(BandFaults, DISABLED_RepeatedPassesAfterOtherOperations) {
  auto& s = IEGlobalSettings();
  const int32_t saved = s.ImageProcMaxThreads(), cores = s.DefaultCoresCount;
  struct TBack {
    std::function<void()> f;
    ~TBack() { f(); }
  } back{[&] {
    s.SetImageProcMaxThreads(saved);
    s.DefaultCoresCount = cores;
  }};
  s.SetImageProcMaxThreads(8);
  s.DefaultCoresCount = 8;
  TIEBitmap src;
  Paint(src);
  {
    TIEBitmap b;
    b.AssignImage(&src);
    _IEGBlur(&b, 10);
    _IEResampleIEBitmap2(&b, rfLanczos3, kW / 3, kH / 3);
    IEMorphFilter(&b, 3, 0, 0, 0, b.Width(), b.Height());
  }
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

TEST(BandFaults, RepeatedPassesTakeNoFaultsWhateverRanBefore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator maps and unmaps large blocks on its own";
#else
  // As the C allocator starts, and as it is when a program has it give every block of 128 KiB or more
  // back to the system at once (what its own thresholds do after some other frees).
  for (const std::string env : {"", "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072"}) {
    std::string out;
    EXPECT_TRUE(RunAlone("BandFaults.DISABLED_RepeatedPassesAfterOtherOperations", env, out)) << env << "\n" << out;
  }
#endif
}
