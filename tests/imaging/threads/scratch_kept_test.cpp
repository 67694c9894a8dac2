// Kept scratch blocks shared by band operations on many threads at once, nested in one another, with
// memory refused at each allocation and with stale bytes in the blocks they take: the pixels are those of
// a lone call, and what is kept stays within its bounds.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "alloc_fail_util.h"
#include "c_alloc_fail_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iekept.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/util/iesettings.h"

namespace {

struct TOp {
  std::string Name;
  std::function<void(TIEBitmap&)> Run;
};

std::vector<TOp> Ops() {
  const std::vector<double> box(81, 1.0), smooth = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  return {
      {"Blur2", [](TIEBitmap& b) { _IEGBlur(&b, 2); }},
      {"Unsharp", [](TIEBitmap& b) { IEUnsharpMask(&b, 0, 0, b.Width(), b.Height(), 2, 0.9, 0.05); }},
      {"Median5", [](TIEBitmap& b) { _IEMedianFilter(&b, 5, 5, 50, 1, 0, 50, mfMedianFilter); }},
      {"Maximum1", [](TIEBitmap& b) { IEMorphFilter(&b, 1, 0, 0, 0, b.Width(), b.Height()); }},
      {"Convolve3", [=](TIEBitmap& b) { IEConvolve(&b, smooth, 3, 3, 1.0 / 16, 0, 0, b.Width(), b.Height()); }},
      {"Convolve9", [=](TIEBitmap& b) { IEConvolve(&b, box, 9, 9, 1.0 / 81, 0, 0, b.Width(), b.Height()); }},
      {"Filter", [](TIEBitmap& b) {
         TProgressRec p;
         _ApplyFilter(&b, *IEGetFilter(8), 0, 0, b.Width() - 1, b.Height() - 1, p);
       }},
  };
}

void Fill(TIEBitmap& b, uint32_t Seed) {
  uint32_t s = Seed;
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int32_t i = 0; i < b.Width() * 3; ++i) {
      s = s * 1664525u + 1013904223u;
      r[i] = uint8_t(s >> 24);
    }
  }
}

std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> r;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(b.GetScanLine(y));
    r.insert(r.end(), p, p + size_t(b.Width()) * 3);
  }
  return r;
}

struct TWorkers {
  explicit TWorkers(int n) {
    auto& s = IEGlobalSettings();
    saved = s.ImageProcMaxThreads();
    cores = s.DefaultCoresCount;
    minSize = s.ImageProcThreadsMinSize;
    s.SetImageProcMaxThreads(n);
    s.DefaultCoresCount = n;
    s.ImageProcThreadsMinSize = 1;
  }
  ~TWorkers() {
    auto& s = IEGlobalSettings();
    s.SetImageProcMaxThreads(saved);
    s.DefaultCoresCount = cores;
    s.ImageProcThreadsMinSize = minSize;
  }
  int32_t saved, cores;
  int64_t minSize;
};

// What each operation makes of a picture of W x H from Seed, with nothing kept beforehand.
std::vector<std::vector<uint8_t>> Expected(const std::vector<TOp>& ops, int32_t W, int32_t H, uint32_t Seed) {
  std::vector<std::vector<uint8_t>> r;
  for (const TOp& o : ops) {
    IEReleaseScratchBlocks();
    TIEBitmap b(W, H, ie24RGB);
    Fill(b, Seed);
    o.Run(b);
    r.push_back(Bytes(b));
  }
  return r;
}

}  // namespace

// Blocks given back full of other bytes are taken by the next calls: no call reads what it did not write.
TEST(ScratchKept, StaleBytesInAKeptBlockChangeNoResult) {
  TWorkers w(4);
  const auto ops = Ops();
  const int32_t W = 301, H = 97;
  const auto expected = Expected(ops, W, H, 7);
  for (size_t i = 0; i < ops.size(); ++i) {
    IEReleaseScratchBlocks();
    {
      std::vector<std::unique_ptr<TIEScratchBlock>> held;
      for (size_t kib : {64, 128, 256, 1024}) {
        held.push_back(std::make_unique<TIEScratchBlock>(kib << 10));
        std::memset(held.back()->Data(), 0xA5, kib << 10);
      }
    }
    TIEBitmap b(W, H, ie24RGB);
    Fill(b, 7);
    ops[i].Run(b);
    EXPECT_EQ(Bytes(b), expected[i]) << ops[i].Name;
  }
}

// Threads running band operations at once while another gives the kept blocks back: every result is a lone
// call's, and what is kept never passes the bound.
TEST(ScratchKept, ManyThreadsAtOnceWithReleasesBetween) {
  TWorkers w(3);
  const auto ops = Ops();
  const int32_t sizes[][2] = {{211, 67}, {97, 301}, {400, 40}};
  std::vector<std::vector<std::vector<uint8_t>>> expected;
  for (const auto& s : sizes) expected.push_back(Expected(ops, s[0], s[1], 11));
  std::atomic<bool> stop{false}, overBound{false};
  std::atomic<int> wrong{0};
  std::thread releaser([&] {
    while (!stop.load()) {
      IEReleaseScratchBlocks();
      if (IEScratchKeptBytes() > IEKeptBytesMax()) overBound = true;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round)
        for (size_t i = 0; i < ops.size(); ++i) {
          const size_t s = size_t(t + round + int(i)) % 3;
          TIEBitmap b(sizes[s][0], sizes[s][1], ie24RGB);
          Fill(b, 11);
          ops[i].Run(b);
          if (Bytes(b) != expected[s][i]) ++wrong;
          if (IEScratchKeptBytes() > IEKeptBytesMax()) overBound = true;
        }
    });
  for (auto& t : threads) t.join();
  stop = true;
  releaser.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(overBound.load());
}

// A band operation run from another's progress handler and from inside another's band.
TEST(ScratchKept, NestedCallsGiveTheResultsOfLoneOnes) {
  TWorkers w(4);
  const auto ops = Ops();
  const int32_t W = 211, H = 67;
  const auto expected = Expected(ops, W, H, 3);
  const std::vector<double> box(25, 1.0);
  const auto outerExpected = [&] {
    IEReleaseScratchBlocks();
    TIEBitmap b(W, H, ie24RGB);
    Fill(b, 5);
    IEConvolve(&b, box, 5, 5, 1.0 / 25, 0, 0, W, H);
    return Bytes(b);
  }();
  for (size_t i = 0; i < ops.size(); ++i) {
    TIEBitmap outer(W, H, ie24RGB);
    Fill(outer, 5);
    int wrong = 0, calls = 0;
    IEConvolve(&outer, box, 5, 5, 1.0 / 25, 0, 0, W, H, [&](TObject*, int32_t) {
      if (calls++ > 2) return;
      TIEBitmap inner(W, H, ie24RGB);
      Fill(inner, 3);
      ops[i].Run(inner);
      if (Bytes(inner) != expected[i]) ++wrong;
    });
    EXPECT_EQ(Bytes(outer), outerExpected) << ops[i].Name;
    EXPECT_EQ(wrong, 0) << ops[i].Name << " from a progress handler";
    std::atomic<int> inBand{0};
    IEParallelBands(4, 4, [&](int32_t, int32_t, int) {
      TIEBitmap inner(W, H, ie24RGB);
      Fill(inner, 3);
      ops[i].Run(inner);
      if (Bytes(inner) != expected[i]) ++inBand;
    });
    EXPECT_EQ(inBand.load(), 0) << ops[i].Name << " inside a band";
  }
  EXPECT_LE(IEScratchKeptBytes(), IEKeptBytesMax());
}

// The k-th allocation refused, C or C++, with blocks kept from before and with none: the picture as it was or
// the whole result, and the blocks kept never beyond the bound.
TEST(ScratchKept, RefusedAtEachAllocationWithAndWithoutKeptBlocks) {
  if (!TAllocFailScope::CountsHeap() || !TCAllocFailScope::CountsHeap()) GTEST_SKIP() << "allocations not counted";
  TWorkers w(4);
  const auto ops = Ops();
  const int32_t W = 61, H = 23;
  const auto expected = Expected(ops, W, H, 9);
  TIEBitmap src(W, H, ie24RGB);
  Fill(src, 9);
  const auto before = Bytes(src);
  for (size_t i = 0; i < ops.size(); ++i)
    for (int kept = 0; kept < 2; ++kept)
      for (int c = 0; c < 2; ++c)
        for (int64_t k = 1; k < 100000; ++k) {
          IEReleaseScratchBlocks();
          if (kept) {
            // Kept blocks of a different call, one that fits and one that does not.
            TIEBitmap other(W, H, ie24RGB);
            Fill(other, 1);
            ops[(i + 1) % ops.size()].Run(other);
            { TIEScratchBlock small(100); }
          }
          TIEBitmap b(W, H, ie24RGB);
          Fill(b, 9);
          bool raised = false, refused = false;
          {
            std::unique_ptr<TAllocFailScope> cpp;
            std::unique_ptr<TCAllocFailScope> cc;
            if (c)
              cc = std::make_unique<TCAllocFailScope>(k);
            else
              cpp = std::make_unique<TAllocFailScope>(k);
            try {
              ops[i].Run(b);
            } catch (const std::bad_alloc&) {
              raised = true;
            }
            refused = c ? cc->Refused() : cpp->Refused();
          }
          const auto got = Bytes(b);
          const std::string where = ops[i].Name + (kept ? " kept" : " none kept") + (c ? " malloc" : " new") +
                                    " k " + std::to_string(k);
          if (raised)
            ASSERT_EQ(got, before) << where;
          else
            ASSERT_TRUE(got == expected[i] || got == before) << where;
          ASSERT_LE(IEScratchKeptBytes(), IEKeptBytesMax()) << where;
          if (!refused) {
            // Every operation meets more than one allocation: a sweep that stops at once counted nothing.
            EXPECT_GT(k, 1) << where;
            break;
          }
        }
  IEReleaseScratchBlocks();
  EXPECT_EQ(IEScratchKeptBytes(), 0u);
}

// Giving the kept blocks back, and giving a block back, allocate nothing even when everything is refused.
TEST(ScratchKept, GivingBackAllocatesNothing) {
  if (!TAllocFailScope::CountsHeap()) GTEST_SKIP() << "operator new is not counted in this build";
  IEReleaseScratchBlocks();
  auto held = std::make_unique<TIEScratchBlock>(size_t(200) << 10);
  { TIEScratchBlock a(4096); }
  TAllocFailScope counted(INT64_MAX);
  TCAllocFailScope ccounted(INT64_MAX);
  held.reset();
  IEReleaseScratchBlocks();
  EXPECT_EQ(counted.Count(), 0);
  EXPECT_EQ(ccounted.Count(), 0);
}

// Under a data limit no block stays kept, and those kept before the limit go back at the next give-back:
// every byte kept would count against what operator new or a codec's malloc asks for next.
TEST(ScratchKept, NothingKeptUnderAMemoryLimit) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_DATA, &old), 0);
  if (old.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "a data limit is already set";
  IEReleaseScratchBlocks();
  { TIEScratchBlock before(size_t(100) << 10); }
  ASSERT_GT(IEScratchKeptBytes(), 0u);
  // A limit nothing reaches, yet a limit.
  rlimit limited = old;
  limited.rlim_cur = RLIM_INFINITY - 1;
  ASSERT_EQ(::setrlimit(RLIMIT_DATA, &limited), 0);
  struct TBack {
    rlimit r;
    ~TBack() { ::setrlimit(RLIMIT_DATA, &r); }
  } back{old};
  { TIEScratchBlock a(size_t(300) << 10); }
  EXPECT_EQ(IEScratchKeptBytes(), 0u);
  TIEBitmap b(211, 67, ie24RGB);
  Fill(b, 3);
  _IEGBlur(&b, 2);
  EXPECT_EQ(IEScratchKeptBytes(), 0u);
}
