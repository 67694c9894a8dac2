// Band operations on pictures with fewer rows than workers, kernels larger than the picture and memory
// refused at each allocation: the pixels are those of one worker, or as they were when the call raises.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "alloc_fail_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/util/iesettings.h"

namespace {

// An entry of the table both tests walk. Run works in place and takes its rectangle from the
// picture it is given, so one entry serves pictures of different sizes; Format says how the
// picture must be allocated before the call.
struct TBandOp {
  std::string Name;
  TIEPixelFormat Format;
  std::function<void(TIEBitmap&)> Run;
};

// Packs the pixel bytes of the rows one after another and leaves the row padding out, so bytes
// that belong to no pixel cannot make two pictures differ. A pixel counts as one byte for ie8g and
// three otherwise; a format of another size needs a new case here and in Fill.
std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> r;
  const size_t row = size_t(b.Width()) * (b.PixelFormat() == ie8g ? 1 : 3);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(b.GetScanLine(y));
    r.insert(r.end(), p, p + row);
  }
  return r;
}

void Fill(TIEBitmap& b) {
  const size_t row = size_t(b.Width()) * (b.PixelFormat() == ie8g ? 1 : 3);
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    // The value depends on the position alone, so pictures of one size and format start out equal.
    // Byte 2 of row 1 gets 74 + 91 + 2 = 167.
    for (size_t i = 0; i < row; ++i) p[i] = uint8_t((i * 37 + size_t(y) * 91 + (i * y) % 13) & 0xff);
  }
}

std::vector<TBandOp> Ops() {
  std::vector<TBandOp> r;
  // Adds each kernel twice, the second time with a callback that does nothing, so calls with and
  // without one are both compared. The inner lambdas copy the kernel because they outlive this
  // call.
  auto conv = [&](std::string Name, int kw, int kh, std::vector<double> k, double f) {
    r.push_back({"Convolve" + Name, ie24RGB, [=](TIEBitmap& b) { IEConvolve(&b, k, kw, kh, f, 0, 0, b.Width(), b.Height()); }});
    r.push_back({"ConvolveWatched" + Name, ie24RGB, [=](TIEBitmap& b) {
                   IEConvolve(&b, k, kw, kh, f, 0, 0, b.Width(), b.Height(), [](TObject*, int32_t) {});
                 }});
  };
  conv("One", 1, 1, {2.0}, 0.5);
  conv("Box", 3, 3, std::vector<double>(9, 1.0), 1.0 / 9);
  conv("Separable", 3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 1.0 / 16);
  conv("Sharp", 3, 3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1.0);
  conv("Fraction", 3, 3, {0.1, 0.3, 0.1, 0.2, 1.7, 0.2, 0.1, 0.3, 0.1}, 0.37);
  conv("WideBox", 9, 9, std::vector<double>(81, 1.0), 1.0 / 81);
  conv("Row", 7, 1, {1, 2, 3, 4, 3, 2, 1}, 1.0 / 16);
  conv("Column", 1, 7, {1, 2, 3, 4, 3, 2, 1}, 1.0 / 16);
  {
    std::vector<double> odd(121);
    // The weights cycle from -2.5 to 3.5. As 7 does not divide 11, row 0 starts at -2.5 and row 1
    // at 1.5, so the rows differ. Eleven columns are also more than any width in kSizes.
    for (size_t i = 0; i < odd.size(); ++i) odd[i] = double(int(i) % 7) - 2.5;
    conv("Odd", 11, 11, odd, 0.05);
  }
  const TGraphFilter g{{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16}, e{{{-1, -1, -1}, {-1, 8, -1}, {-1, -1, -1}}, 1};
  for (const auto& [n, f] : {std::pair{"Smooth", g}, std::pair{"Edges", e}}) {
    r.push_back({std::string("Filter") + n, ie24RGB, [f](TIEBitmap& b) {
                   TProgressRec p;
                   // Takes the last column and row, where IEConvolve and IEMorphFilter are given
                   // width and height.
                   _ApplyFilter(&b, f, 0, 0, b.Width() - 1, b.Height() - 1, p);
                 }});
    r.push_back({std::string("Filter8g") + n, ie8g,
                 [f](TIEBitmap& b) { _ApplyFilter8g(&b, f, 0, 0, b.Width() - 1, b.Height() - 1); }});
  }
  for (double radius : {1.0, 6.0}) {
    r.push_back({"GBlur" + std::to_string(int(radius)), ie24RGB, [=](TIEBitmap& b) { _IEGBlur(&b, radius); }});
    r.push_back({"GBlur8g" + std::to_string(int(radius)), ie8g, [=](TIEBitmap& b) { _IEGBlur(&b, radius); }});
  }
  for (int op = 0; op < 4; ++op)
    for (int w : {1, 4})
      r.push_back({"Morph" + std::to_string(op) + "_" + std::to_string(w), ie24RGB,
                   [=](TIEBitmap& b) { IEMorphFilter(&b, w, op, 0, 0, b.Width(), b.Height()); }});
  for (int w : {3, 9})
    for (TIEMedFilType t : {mfMedianFilter, mfSharpen, mfEdgeExtract})
      r.push_back({"Median" + std::to_string(w) + "_" + std::to_string(int(t)), ie24RGB,
                   [=](TIEBitmap& b) { _IEMedianFilter(&b, w, w, 0, 0, 2, 0, t); }});
  return r;
}

// Runs F with Workers band workers on as many cores, small pictures splitting too.
template <typename F>
void WithWorkers(int Workers, F&& f) {
  auto& s = IEGlobalSettings();
  const int32_t saved = s.ImageProcMaxThreads(), cores = s.DefaultCoresCount;
  const int64_t savedMin = s.ImageProcThreadsMinSize;
  s.SetImageProcMaxThreads(Workers);
  s.DefaultCoresCount = Workers;
  s.ImageProcThreadsMinSize = 1;
  // Puts the global settings back when the scope ends, also when f throws, so one run cannot
  // change the worker count of the next.
  struct TBack {
    std::function<void()> f;
    ~TBack() { f(); }
  } back{[&] {
    s.SetImageProcMaxThreads(saved);
    s.DefaultCoresCount = cores;
    s.ImageProcThreadsMinSize = savedMin;
  }};
  f();
}

// Only the 2 x 17 picture has more rows than the 16 workers the sweep goes up to.
const std::vector<std::pair<int32_t, int32_t>> kSizes = {{1, 1}, {1, 5}, {5, 1}, {3, 2}, {7, 3}, {2, 17}, {9, 11}};

}  // namespace

TEST(BandScratchSweep, EveryWorkerCountGivesThePixelsOfOne) {
  for (const TBandOp& o : Ops())
    for (const auto& [w, h] : kSizes) {
      TIEBitmap ref(w, h, o.Format);
      Fill(ref);
      // The reference is the same operation on one worker, so this test compares worker counts
      // with each other, not with a separate plain loop.
      WithWorkers(1, [&] { o.Run(ref); });
      const auto expected = Bytes(ref);
      for (int workers = 2; workers <= 16; ++workers) {
        TIEBitmap b(w, h, o.Format);
        Fill(b);
        WithWorkers(workers, [&] { o.Run(b); });
        ASSERT_EQ(Bytes(b), expected) << o.Name << " " << w << "x" << h << " workers " << workers;
      }
    }
}

TEST(BandScratchSweep, RefusedMemoryLeavesThePictureOrTheWholeResult) {
  if (!TAllocFailScope::CountsHeap()) GTEST_SKIP() << "operator new is not counted in this build";
  for (const TBandOp& o : Ops())
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {5, 1}, {3, 2}, {9, 11}})
      for (int workers : {1, 2, 3, 4, 7, 16}) {
        TIEBitmap ref(w, h, o.Format);
        Fill(ref);
        const auto before = Bytes(ref);
        WithWorkers(workers, [&] { o.Run(ref); });
        const auto expected = Bytes(ref);
        // Each k starts from a freshly filled picture, as the run before may have changed it. If
        // an operation allocates 12 times, k from 1 to 12 meets a refusal and 13 ends the loop.
        for (int64_t k = 1; k < 100000; ++k) {
          TIEBitmap b(w, h, o.Format);
          Fill(b);
          bool raised = false, refused = false;
          WithWorkers(workers, [&] {
            // Opened inside the callback, so the allocations WithWorkers makes for its own
            // bookkeeping are not counted.
            TAllocFailScope scope(k);
            try {
              o.Run(b);
            } catch (const std::bad_alloc&) {
              raised = true;
            }
            // Read while the scope still lives, and after the catch, so it is set for runs that
            // raised too.
            refused = scope.Refused();
          });
          const auto got = Bytes(b);
          // A refusal need not raise: the call may still finish or leave the picture alone. A
          // partly changed picture fails either way.
          if (raised)
            ASSERT_EQ(got, before) << o.Name << " " << w << "x" << h << " workers " << workers << " k " << k;
          else
            ASSERT_TRUE(got == expected || got == before)
                << o.Name << " " << w << "x" << h << " workers " << workers << " k " << k;
          // Comes after the checks, so the run without a refusal is compared as well.
          if (!refused) break;
        }
      }
}
