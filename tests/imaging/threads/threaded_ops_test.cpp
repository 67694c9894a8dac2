// Operations that split their rows over the band workers: the same pixels for every worker count and
// progress that rises to 100 while the caller waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/digest_test_util.h"
#include "imaging/layers/ielayer.h"
#include "imaging/proc/colour/iechromakey.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/analysis/iewand.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/geometry/ierotate.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/proc/tone/ietone.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"
#include "imaging/proc_threads_util.h"
#include "imaging/resample_test_util.h"

using namespace ietest;

namespace {

// Sets ImageProcMaxThreads for one test and puts the previous value back.
class TThreadsScope {
 public:
  // The member initializer reads the old setting before the body overwrites it, so scopes can be
  // nested: in the abort test a scope of 1 inside one of 4 puts 4 back when its block ends.
  explicit TThreadsScope(int32_t n) : fKeep(IEGlobalSettings().ImageProcMaxThreads()) {
    IEGlobalSettings().SetImageProcMaxThreads(n);
  }
  // Runs on every way out of the block, including the return of a failed ASSERT and a thrown
  // exception, so a changed worker count does not leak into the next test.
  ~TThreadsScope() { IEGlobalSettings().SetImageProcMaxThreads(fKeep); }

 private:
  int32_t fKeep;
};

// The count 1 stays in the list although many tests take their reference from one worker: it then
// checks that a second run gives the same pixels. With 3 workers the 257 rows used below do not
// divide evenly (3 x 85 leaves 2).
constexpr int32_t kWorkerCounts[] = {1, 2, 3, 8};

// The blur as written down: every row, then every column, each tap limited to the line.
void ReferenceBlur(TIEBitmap& b, double radius) {
  // The weights are whole numbers scaled by 65536, taken from the library's own kernel builder.
  // The reference therefore checks how the weights are applied, not how they are computed.
  TIEGaussKernel k;
  _IEMakeGaussKernel(k, radius);
  // Anything that is not 8-bit grey is taken as three bytes per pixel, so this reference may be
  // called for ie8g and ie24RGB pictures alone.
  const int C = b.PixelFormat() == ie8g ? 1 : 3;
  const int W = b.Width(), H = b.Height();
  // Filters a line of count pixels. The results go to a separate buffer because later pixels still
  // need the unfiltered neighbours; writing into v directly would feed blurred values back into
  // the sum.
  auto line = [&](std::vector<uint8_t>& v, int count) {
    std::vector<uint8_t> out(v.size());
    for (int x = 0; x < count; ++x)
      for (int c = 0; c < C; ++c) {
        uint32_t acc = 0;
        // Clamping the index repeats the end pixel beyond the line: at x = 0 the tap i = -2 reads
        // pixel 0. This also keeps lines shorter than the kernel within the buffer, as in the 3 x
        // 2 case.
        for (int i = -k.Size; i <= k.Size; ++i) acc += uint32_t(k.Int(i)) * v[size_t(std::clamp(x + i, 0, count - 1)) * C + c];
        // Adding 32768, half of 65536, rounds to nearest before the shift: a sum of 98304 stands
        // for 1.5 and gives 131072 >> 16 = 2. The cap at 255 keeps the cast from wrapping.
        out[size_t(x) * C + c] = uint8_t(std::min<uint32_t>(255, (acc + 32768) >> 16));
      }
    v = out;
  };
  std::vector<uint8_t> v;
  for (int y = 0; y < H; ++y) {
    // Copies just the W * C pixel bytes, so padding at the end of a row never enters the sums.
    v.assign(Row(b, y), Row(b, y) + size_t(W) * C);
    line(v, W);
    std::copy(v.begin(), v.end(), Row(b, y));
  }
  // The columns read rows that are already blurred and rounded to bytes. The order and the
  // rounding in between are part of the expected result: swapping the passes or keeping fractions
  // could change single bytes.
  for (int x = 0; x < W; ++x) {
    // After the row pass v still holds W * C bytes. The column pass needs H * C, and line sizes
    // its output from v, so the length has to be set before the column is gathered.
    v.resize(size_t(H) * C);
    for (int y = 0; y < H; ++y) std::copy_n(Row(b, y) + size_t(x) * C, C, v.data() + size_t(y) * C);
    line(v, H);
    for (int y = 0; y < H; ++y) std::copy_n(v.data() + size_t(y) * C, C, Row(b, y) + size_t(x) * C);
  }
}

struct BlurCase {
  int32_t W, H;
  TIEPixelFormat pf;
  double radius;
};

// Test names may hold letters, digits and underscores alone, so the decimal point is replaced. The
// text 4.500000 becomes 4_500000 and is cut one digit after the underscore, giving 4_5. Two cases
// of equal size and format whose radii differ only from the second decimal on would get the same
// name, which gtest rejects.
std::string BlurCaseName(const testing::TestParamInfo<BlurCase>& i) {
  std::string r = std::to_string(i.param.radius);
  std::replace(r.begin(), r.end(), '.', '_');
  return std::to_string(i.param.W) + "x" + std::to_string(i.param.H) + (i.param.pf == ie8g ? "_gray" : "_rgb") +
         "_radius" + r.substr(0, r.find('_') + 2);
}

class GaussBlurBands : public testing::TestWithParam<BlurCase> {};

}  // namespace

TEST_P(GaussBlurBands, EveryWorkerCountGivesTheRowsThenColumnsResult) {
  const BlurCase& c = GetParam();
  TIEBitmap src, expect;
  src.Allocate(c.W, c.H, c.pf);
  Noise(src, 5);
  expect.Assign(&src);
  ReferenceBlur(expect, c.radius);
  // The expected picture is built once, outside the loops, by scalar code that uses neither bands
  // nor vector steps. All twelve combinations of level and worker count are held against it, not
  // against each other.
  for (int level : {0, 2, 3})
    for (int32_t t : kWorkerCounts) {
      TIEVectorLevelScope vec(level);
      TThreadsScope threads(t);
      TIEBitmap b;
      // The blur works in place, so each combination starts from a new copy of the noise.
      b.Assign(&src);
      _IEGBlur(&b, c.radius);
      EXPECT_TRUE(SamePixels(b, expect)) << t << " workers, vector level " << level;
    }
}

// Bands thinner than the kernel (2000 x 40 with 8 workers and Size 41), a radius whose centre tap holds
// the whole weight, widths that leave a tail beyond the vector steps, a last strip of columns narrower
// than the kernel (1940 x 33 at radius 10: five strips of 384 pixels and one of 20), two strips whose
// rows are summed eight at a time, with bands of fewer rows than that (3000 x 21 at radius 2), and lines
// shorter than one vector step.
INSTANTIATE_TEST_SUITE_P(Cases, GaussBlurBands,
                         testing::Values(BlurCase{301, 257, ie24RGB, 2.0}, BlurCase{301, 257, ie8g, 1.0},
                                         BlurCase{2000, 40, ie8g, 10.0}, BlurCase{257, 300, ie24RGB, 0.2},
                                         BlurCase{1001, 70, ie24RGB, 4.5}, BlurCase{1940, 33, ie24RGB, 10.0},
                                         BlurCase{3000, 21, ie24RGB, 2.0},
                                         BlurCase{5, 40, ie8g, 3.0}, BlurCase{3, 2, ie24RGB, 2.0}),
                         BlurCaseName);

// Unsharp mask of a rectangle: the blurred picture is never stored, yet every worker count and vector
// path gives the formula's bytes over a blurred copy, and the pixels outside the rectangle stay.
TEST(UnsharpBands, EveryWorkerCountGivesTheFormulaOverABlurredCopy) {
  TIEBitmap src, want;
  src.Allocate(600, 160, ie24RGB);
  Noise(src, 17);
  want.Assign(&src);
  TIEBitmap blur;
  blur.Assign(&src);
  // The whole picture is blurred, not just the rectangle: pixels near the rectangle's edge take
  // their blurred value from neighbours outside it.
  ReferenceBlur(blur, 4.0);
  const int32_t x1 = 7, y1 = 3, x2 = 590, y2 = 157;
  // The rectangle excludes x2 and y2. The loop runs over bytes, so columns 7 to 589 are bytes 21
  // to 1769 of a row, and the three channels are sharpened independently.
  for (int32_t y = y1; y < y2; ++y)
    for (int32_t x = x1 * 3; x < x2 * 3; ++x) {
      uint8_t& p = Row(want, y)[x];
      // The difference is taken as a signed int before p is overwritten through its reference,
      // because it is negative where the blurred value is the larger one.
      const int d = p - Row(blur, y)[x];
      // The limit is 0.05 x 255 = 12.75 against twice the difference, so a difference of 6 (12)
      // leaves the byte alone and one of 7 (14) changes it. With p = 100 and a blurred value of 90
      // the result is 110; with p = 250 and 240 the sum 260 is clamped to 255.
      if (std::abs(2 * d) >= 0.05 * 255) p = uint8_t(std::clamp(std::nearbyint(p + d * 1.0), 0.0, 255.0));
    }
  for (int level : {0, 2, 3})
    for (int32_t t : kWorkerCounts) {
      TIEVectorLevelScope vec(level);
      TThreadsScope threads(t);
      TIEBitmap b;
      b.Assign(&src);
      IEUnsharpMask(&b, x1, y1, x2, y2, 4.0, 1.0, 0.05);
      EXPECT_TRUE(SamePixels(b, want)) << t << " workers, vector level " << level;
    }
}

TEST(GaussBlurProgress, SeveralWorkersReportRisingToOneHundred) {
  TThreadsScope threads(4);
  TIEBitmap b;
  b.Allocate(400, 300, ie24RGB);
  Noise(b, 9);
  std::vector<int> reports;
  // The handler appends to a plain vector without a lock. That holds because reports are delivered
  // on the thread that called the blur, not on the workers.
  _IEGBlur(&b, 2.0, [&](TObject*, int p) { reports.push_back(p); });
  // This has to be an ASSERT: calling back() on an empty vector further down would be undefined.
  // Other tests here guard their reports the same way.
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), 100);
}

TEST(GaussBlurProgress, OneWorkerReportsEveryRowThenEveryColumn) {
  TThreadsScope threads(1);
  TIEBitmap b;
  b.Allocate(400, 300, ie8g);
  Noise(b, 9);
  std::vector<int> reports, expect;
  _IEGBlur(&b, 2.0, [&](TObject*, int p) { reports.push_back(p); });
  // The 700 steps are 300 rows plus 400 columns, one report for each, repeats included. Rows 0 to
  // 6 all report 0, the first column reports Trunc(300 / 7) = 42, and the last one Trunc(699 / 7)
  // = 99. One worker thus ends at 99, where several end at 100.
  const double per = 100.0 / 700;
  for (int y = 0; y < 300; ++y) expect.push_back(Trunc(y * per));
  for (int x = 0; x < 400; ++x) expect.push_back(Trunc((x + 300) * per));
  EXPECT_EQ(reports, expect);
}

namespace {

// Operations whose bands report progress through the caller's thread, each on its own copy of a picture.
struct TAbortable {
  const char* Name;
  // Operations that work in place change Src and leave Dst empty; those with a separate result
  // fill Dst. The tests tell the two kinds apart by Dst.Width() > 0, so a new entry must follow
  // the same convention.
  std::function<void(TIEBitmap& Src, TIEBitmap& Dst, const TIEProgressEvent& Progress)> Run;
};

const TAbortable kAbortables[] = {
    {"Blur", [](TIEBitmap& s, TIEBitmap&, const TIEProgressEvent& p) { _IEGBlur(&s, 3.0, p); }},
    {"Resample",
     [](TIEBitmap& s, TIEBitmap& d, const TIEProgressEvent& p) {
       // The resampler scales to whatever size the destination already has, so it is allocated
       // first. Multiplying before dividing gives 960 x 720 for the 640 x 480 picture.
       d.Allocate(s.Width() * 3 / 2, s.Height() * 3 / 2, ie24RGB);
       _IEResampleIEBitmap(&s, &d, rfLanczos3, p);
     }},
    {"Rotate", [](TIEBitmap& s, TIEBitmap& d, const TIEProgressEvent& p) { IEQRotateTo(&s, &d, 17.0, clBlack, ierBicubic, p); }},
    {"Gamma", [](TIEBitmap& s, TIEBitmap&, const TIEProgressEvent& p) { _IEGammaCorrect_RGB8(&s, 1.8, TIEChannels{iecRed}, p); }},
    {"Convolve",
     [](TIEBitmap& s, TIEBitmap&, const TIEProgressEvent& p) {
       // The coefficients add up to 9 (12 minus 3), so with the factor 1/9 a flat area keeps its
       // value, while the negative centre still exercises signed sums.
       const double k[9] = {1, 2, 1, 2, -3, 2, 1, 2, 1};
       IEConvolve(&s, k, 3, 3, 1.0 / 9, 0, 0, s.Width(), s.Height(), p);
     }},
};

}  // namespace

// Stopping an operation (its progress handler raises) at any point: the error reaches the caller once no
// band works on the buffers any more, which the caller then frees (ThreadSanitizer and AddressSanitizer
// see any band still at work), and the same operation runs to its end afterwards.
TEST(AbortBands, AnOperationStoppedAtAnyPercentageLeavesNoBandAtWork) {
  TThreadsScope threads(4);
  TIEBitmap picture;
  picture.Allocate(640, 480, ie24RGB);
  Noise(picture, 21);
  for (const TAbortable& op : kAbortables) {
    // At 0 the first report already stops the operation. At 99 nearly all of the work is done, so
    // the stop falls among the last bands.
    for (const int at : {0, 1, 10, 35, 60, 90, 99}) {
      // Both pictures live on the heap so that reset() can free their buffers straight after the
      // throw. A band still running would then touch freed memory while the test goes on.
      auto src = std::make_unique<TIEBitmap>();
      auto dst = std::make_unique<TIEBitmap>();
      src->Assign(&picture);
      int seen = -1;
      EXPECT_THROW(op.Run(*src, *dst,
                          [&](TObject*, int p) {
                            // The percentage is stored before the throw, so that the check after
                            // it can tell how far the operation had come.
                            seen = p;
                            // The comparison is >= and not ==, because reports from several
                            // workers may skip a percentage.
                            if (p >= at) throw EIEException("Operation stopped");
                          }),
                   EIEException)
          << op.Name << " at " << at << "%";
      // Shows that the exception came from the handler's own limit: an error raised elsewhere in
      // the operation would leave seen at -1 or below the limit.
      EXPECT_GE(seen, at) << op.Name;
      src.reset();
      dst.reset();
    }
    TIEBitmap one, oneDst, many, manyDst;
    one.Assign(&picture);
    many.Assign(&picture);
    {
      // Lowers the count to one for the reference run alone; the surrounding four workers are back
      // for the run with reports below.
      TThreadsScope single(1);
      op.Run(one, oneDst, nullptr);
    }
    std::vector<int> reports;
    op.Run(many, manyDst, [&](TObject*, int p) { reports.push_back(p); });
    EXPECT_TRUE(SamePixels(many, one)) << op.Name;
    if (oneDst.Width() > 0) {
      EXPECT_TRUE(SamePixels(manyDst, oneDst)) << op.Name;
    }
    ASSERT_FALSE(reports.empty()) << op.Name;
    // Accepts 99 as well as 100, since the operations in the table need not all close with a
    // report of 100.
    EXPECT_GE(reports.back(), 99) << op.Name;
  }
}

// Two threads running banded operations at once share the workers: each gets the pixels it gets alone.
TEST(AbortBands, TwoThreadsRunningBandedOperationsAtOnceGetTheirOwnPixels) {
  TThreadsScope threads(4);
  TIEBitmap picture;
  picture.Allocate(500, 400, ie24RGB);
  Noise(picture, 22);
  // The expected results are worked out before the second thread starts, so nothing else competes
  // for the workers while they are made. Later both threads only compare against them.
  TIEBitmap want[std::size(kAbortables)], wantDst[std::size(kAbortables)];
  for (size_t i = 0; i < std::size(kAbortables); ++i) {
    want[i].Assign(&picture);
    kAbortables[i].Run(want[i], wantDst[i], nullptr);
  }
  // Each thread copies from a source of its own: a copy marks its source as being read.
  TIEBitmap pictureThere;
  pictureThere.Assign(&picture);
  // Mismatches are collected as names in a vector that belongs to the calling thread, so no lock
  // is needed, and the gtest checks are made on the test's own thread after the join.
  auto runAll = [&](bool withProgress, std::vector<std::string>& wrong) {
    TIEBitmap& source = withProgress ? picture : pictureThere;
    for (int round = 0; round < 3; ++round)
      for (size_t i = 0; i < std::size(kAbortables); ++i) {
        TIEBitmap b, d;
        b.Assign(&source);
        int last = -1;
        // One thread passes a handler and the other none, so a caller waiting to deliver reports
        // and a caller that takes bands itself run side by side.
        kAbortables[i].Run(b, d, withProgress ? TIEProgressEvent([&](TObject*, int p) { last = p; }) : nullptr);
        if (!SamePixels(b, want[i]) || (wantDst[i].Width() > 0 && !SamePixels(d, wantDst[i])))
          wrong.push_back(kAbortables[i].Name);
      }
  };
  std::vector<std::string> wrongHere, wrongThere;
  std::thread other([&] { runAll(false, wrongThere); });
  runAll(true, wrongHere);
  // The lambda refers to locals of this test, so the thread must end before wrongThere is read and
  // before those locals go out of scope.
  other.join();
  // The message after the check is evaluated only when the check fails, so front() is not called
  // on an empty vector.
  EXPECT_TRUE(wrongHere.empty()) << wrongHere.front();
  EXPECT_TRUE(wrongThere.empty()) << wrongThere.front();
}

namespace {

struct ConvertCase {
  TIEPixelFormat from, to;
  const char* name;
};

class ConvertBands : public testing::TestWithParam<ConvertCase> {};

}  // namespace

TEST_P(ConvertBands, EveryWorkerCountGivesTheSamePixels) {
  const ConvertCase& c = GetParam();
  TIEBitmap src;
  src.Allocate(301, 257, c.from);
  Noise(src, 12);
  TIEBitmap one;
  {
    TThreadsScope threads(1);
    // The format given to the destination here selects the conversion; the source keeps the format
    // it was filled in.
    one.Allocate(301, 257, c.to);
    ASSERT_TRUE(one.CopyAndConvertFormat(&src));
  }
  for (int32_t t : kWorkerCounts) {
    TThreadsScope threads(t);
    TIEBitmap b;
    b.Allocate(301, 257, c.to);
    ASSERT_TRUE(b.CopyAndConvertFormat(&src));
    EXPECT_TRUE(SamePixels(b, one)) << t << " workers";
  }
}

// The third member becomes part of the test's name, so it must be unique and free of spaces,
// unlike the labels in the large-destination test below, which appear in messages alone.
INSTANTIATE_TEST_SUITE_P(Pairs, ConvertBands,
                         testing::Values(ConvertCase{ie24RGB, ie8g, "RGB24_to_Gray"},
                                         ConvertCase{ie24RGB, ie32RGB, "RGB24_to_RGB32"},
                                         ConvertCase{ie32RGB, ie24RGB, "RGB32_to_RGB24"},
                                         ConvertCase{ie8g, ie24RGB, "Gray_to_RGB24"},
                                         ConvertCase{ie24RGB, ieCIELab, "RGB24_to_CIELab"},
                                         ConvertCase{ieCIELab, ie24RGB, "CIELab_to_RGB24"},
                                         ConvertCase{ie24RGB, ie1g, "RGB24_to_OneBit"}),
                         [](const testing::TestParamInfo<ConvertCase>& i) { return std::string(i.param.name); });

// Destinations from 32 MB on are stored around the caches, each row from its first aligned pixel on (an
// odd width puts every row at another offset): the plain loops' pixels for one worker and for several.
TEST(ConvertBands, LargeDestinationsGiveThePlainPixelsForEveryWorkerCount) {
  const ConvertCase cases[] = {{ie24RGB, ie32RGB, "24 to 32"}, {ie32RGB, ie24RGB, "32 to 24"}, {ie8g, ie24RGB, "grey to 24"}};
  for (const ConvertCase& c : cases) {
    TIEBitmap src;
    ASSERT_TRUE(src.Allocate(2901, 3900, c.from));
    const size_t n = PixelBytes(src);
    // Row y starts y % 251 bytes into the pattern, at most 250, so a copy of n bytes ends within n
    // + 251.
    std::vector<uint8_t> pattern(n + 251);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // Neighbouring rows get the pattern at different offsets, so a row stored in the wrong place
    // shows up. The contents repeat after 251 rows.
    for (int y = 0; y < src.Height(); ++y) std::memcpy(Row(src, y), pattern.data() + y % 251, n);
    TIEBitmap plain;
    {
      // Vector level 0 and one worker together give the plain loops that the other runs are
      // measured against.
      TIEVectorLevelScope scope(0);
      TThreadsScope threads(1);
      ASSERT_TRUE(plain.Allocate(src.Width(), src.Height(), c.to));
      ASSERT_TRUE(plain.CopyAndConvertFormat(&src));
    }
    // Guards the point of the test: should the picture be made smaller, the special storing would
    // no longer be reached. The 24-bit result has 2901 x 3 x 3900 = 33,941,700 bytes before any
    // padding, just above the 33,554,432 of 32 MB.
    ASSERT_GE(int64_t(plain.RowLen()) * plain.Height(), int64_t(32) << 20) << c.name;
    for (int32_t t : {1, 8}) {
      TThreadsScope threads(t);
      TIEBitmap b;
      ASSERT_TRUE(b.Allocate(src.Width(), src.Height(), c.to));
      ASSERT_TRUE(b.CopyAndConvertFormat(&src));
      EXPECT_TRUE(SamePixels(b, plain)) << c.name << ", " << t << " workers";
    }
  }
}

TEST(FlipBands, EveryWorkerCountMirrorsEveryFormat) {
  for (TIEPixelFormat pf : {ie24RGB, ie8g, ie1g, ie32RGB}) {
    TIEBitmap src;
    // With 333 pixels a 1-bit row ends in a partly used byte (41 x 8 + 5), so a horizontal flip
    // has to shift bits and not merely reverse bytes.
    src.Allocate(333, 257, pf);
    Noise(src, 4);
    for (TFlipDir dir : {fdHorizontal, fdVertical}) {
      TIEBitmap one;
      {
        TThreadsScope threads(1);
        one.Assign(&src);
        one.Flip(dir);
      }
      for (int32_t t : kWorkerCounts) {
        TThreadsScope threads(t);
        TIEBitmap b;
        b.Assign(&src);
        b.Flip(dir);
        EXPECT_TRUE(SamePixels(b, one)) << int(pf) << " " << int(dir) << " " << t << " workers";
        // A second flip must give the source again. This checks against the original picture and
        // not just against the one-worker run, which could share a mistake with the banded ones.
        b.Flip(dir);
        EXPECT_TRUE(SamePixels(b, src)) << int(pf) << " " << int(dir) << " " << t << " workers, flipped back";
      }
      // One pixel checked by hand: the first of the result is the last of its row or column.
      const int32_t C = pf == ie24RGB ? 3 : (pf == ie32RGB ? 4 : 1);
      if (pf != ie1g) {
        // Column 332 is the last of 333 and row 256 the last of 257. The 1-bit format is left out
        // because its pixels are not whole bytes.
        const uint8_t* expect = dir == fdHorizontal ? Row(src, 0) + size_t(332) * C : Row(src, 256);
        EXPECT_EQ(std::vector<uint8_t>(Row(one, 0), Row(one, 0) + C), std::vector<uint8_t>(expect, expect + C));
      }
    }
  }
}

TEST(TurnBands, EveryWorkerCountTurnsEveryFormatExactly) {
  for (TIEPixelFormat pf : {ie24RGB, ie8g, ie1g, ie32RGB, ie48RGB}) {
    TIEBitmap src;
    src.Allocate(333, 257, pf);
    Noise(src, 7);
    for (int32_t turn : {90, -90, 180}) {
      // Picks the function for each turn. The output is handed over unallocated, as the turned
      // picture's size, 257 x 333 for quarter turns, is set by the callee.
      const auto run = [&](TIEBitmap& out) {
        if (turn == 90)
          _Rot90Ex(&src, &out);
        else if (turn == -90)
          _Rot90oEx(&src, &out);
        else
          IEGRotateTo(&src, &out, 180, 0, nullptr, nullptr);
      };
      TIEBitmap one;
      {
        TThreadsScope threads(1);
        run(one);
      }
      for (int32_t t : kWorkerCounts) {
        TThreadsScope threads(t);
        TIEBitmap b;
        run(b);
        EXPECT_TRUE(SamePixels(b, one)) << int(pf) << " " << turn << " " << t << " workers";
      }
      // The source's first pixel, by hand: counter-clockwise it lands bottom left, clockwise top right,
      // half turned bottom right.
      if (pf != ie1g) {
        const int32_t C = pf == ie24RGB ? 3 : pf == ie8g ? 1 : pf == ie32RGB ? 4 : 6;
        // A quarter turn swaps the sides, so the last column is 256 and the last row 332: turn -90
        // looks at (256, 0) and turn 90 at (0, 332). The half turn keeps the sides and looks at
        // (332, 256).
        const int32_t x = turn == -90 ? 256 : (turn == 180 ? 332 : 0);
        const int32_t y = turn == 90 ? 332 : (turn == 180 ? 256 : 0);
        EXPECT_EQ(std::vector<uint8_t>(Row(one, y) + size_t(x) * C, Row(one, y) + size_t(x + 1) * C),
                  std::vector<uint8_t>(Row(src, 0), Row(src, 0) + C))
            << int(pf) << " " << turn;
      }
    }
  }
}

namespace {

struct ResizeCase {
  TResampleFilter filter;
  int32_t W, H;
  const char* name;
};

class ResampleBands : public testing::TestWithParam<ResizeCase> {};

}  // namespace

TEST_P(ResampleBands, EveryWorkerCountGivesTheSamePixelsAndRisingProgress) {
  const ResizeCase& c = GetParam();
  TIEBitmap src;
  src.Allocate(401, 301, ie24RGB);
  Noise(src, 6);
  TIEBitmap one;
  {
    TThreadsScope threads(1);
    // The destination's size fixes the scale, so it has to be allocated before the call, also for
    // the runs in the loop below.
    one.Allocate(c.W, c.H, ie24RGB);
    _IEResampleIEBitmap(&src, &one, c.filter);
  }
  for (int32_t t : kWorkerCounts) {
    TThreadsScope threads(t);
    TIEBitmap b;
    b.Allocate(c.W, c.H, ie24RGB);
    std::vector<int> reports;
    _IEResampleIEBitmap(&src, &b, c.filter, [&](TObject*, int p) { reports.push_back(p); });
    EXPECT_TRUE(SamePixels(b, one)) << t << " workers";
    // is_sorted accepts equal neighbours: progress may repeat a percentage but must not fall back,
    // even when bands finish out of order.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << t << " workers";
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.back(), 99) << t << " workers";
    // Without a progress handler the caller takes bands too.
    TIEBitmap quiet;
    quiet.Allocate(c.W, c.H, ie24RGB);
    _IEResampleIEBitmap(&src, &quiet, c.filter);
    EXPECT_TRUE(SamePixels(quiet, one)) << t << " workers, no progress";
  }
}

// Each filter kind meets the 401 x 301 source with its own scale, enlarging or reducing; the fast
// linear and Lanczos filters get both directions.
INSTANTIATE_TEST_SUITE_P(Filters, ResampleBands,
                         testing::Values(ResizeCase{rfFastLinear, 100, 75, "FastLinearDown"},
                                         ResizeCase{rfFastLinear, 1203, 602, "FastLinearUp"},
                                         ResizeCase{rfLanczos3, 200, 150, "Lanczos3Down"},
                                         ResizeCase{rfLanczos3, 802, 602, "Lanczos3Up"},
                                         ResizeCase{rfBilinear, 150, 100, "AreaBilinearDown"},
                                         ResizeCase{rfBicubic, 802, 602, "AreaBicubicUp"}),
                         [](const testing::TestParamInfo<ResizeCase>& i) { return std::string(i.param.name); });

TEST(ResampleBands, OneBitSourcesGiveTheSameGraysForEveryWorkerCount) {
  TIEBitmap src;
  src.Allocate(401, 301, ie1g);
  Noise(src, 7);
  // One size reduces the 401 x 301 source to about a quarter, the other enlarges it to about twice
  // its sides. The destination is 24-bit in both, so 1-bit pixels are mixed into intermediate
  // greys.
  for (const auto& [w, h] : {std::pair{100, 75}, std::pair{802, 602}}) {
    TIEBitmap one;
    {
      TThreadsScope threads(1);
      one.Allocate(w, h, ie24RGB);
      _IEResampleIEBitmap(&src, &one, rfFastLinear);
    }
    for (int32_t t : kWorkerCounts) {
      TThreadsScope threads(t);
      TIEBitmap b;
      b.Allocate(w, h, ie24RGB);
      _IEResampleIEBitmap(&src, &b, rfFastLinear);
      EXPECT_TRUE(SamePixels(b, one)) << w << "x" << h << ", " << t << " workers";
    }
  }
}

TEST(RotateBands, EveryWorkerCountGivesTheSamePixelsAndRisingProgress) {
  TIEBitmap src;
  src.Allocate(401, 301, ie24RGB);
  Noise(src, 8);
  // Bands are cut by each row's share of the turned picture, which depends on the angle's quadrant.
  for (const double angle : {17.0, -73.5, 152.0}) {
    for (TIEAntialiasMode filter : {ierBilinear, ierBicubic}) {
      TIEBitmap one;
      {
        TThreadsScope threads(1);
        IEQRotateTo(&src, &one, angle, clBlack, filter);
      }
      for (int32_t t : kWorkerCounts) {
        TThreadsScope threads(t);
        TIEBitmap b;
        std::vector<int> reports;
        IEQRotateTo(&src, &b, angle, clBlack, filter, [&](TObject*, int p) { reports.push_back(p); });
        EXPECT_TRUE(SamePixels(b, one)) << angle << " degrees, filter " << int(filter) << ", " << t << " workers";
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        ASSERT_FALSE(reports.empty());
        EXPECT_GE(reports.back(), 99);
      }
    }
  }
}

TEST(ToneBands, GammaGivesTheSamePixelsForEveryWorkerCount) {
  TIEBitmap src;
  src.Allocate(401, 301, ie24RGB);
  Noise(src, 10);
  TIEBitmap one;
  std::vector<int> oneReports;
  {
    TThreadsScope threads(1);
    one.Assign(&src);
    _IEGammaCorrect_RGB8(&one, 1.8, TIEChannels{iecRed, iecBlue}, [&](TObject*, int p) { oneReports.push_back(p); });
  }
  // One worker reports once per row, 301 times, repeated percentages included.
  ASSERT_EQ(oneReports.size(), 301u);
  // The row index counts from 0, so the last report is Trunc(300 x 100 / 301) = 99. This is why
  // 100 is asked for below with more than one worker only.
  EXPECT_EQ(oneReports.back(), Trunc(300 * (100.0 / 301)));
  for (int32_t t : kWorkerCounts) {
    TThreadsScope threads(t);
    TIEBitmap b;
    b.Assign(&src);
    std::vector<int> reports;
    _IEGammaCorrect_RGB8(&b, 1.8, TIEChannels{iecRed, iecBlue}, [&](TObject*, int p) { reports.push_back(p); });
    EXPECT_TRUE(SamePixels(b, one)) << t << " workers";
    TIEBitmap quiet;
    quiet.Assign(&src);
    _IEGammaCorrect_RGB8(&quiet, 1.8, TIEChannels{iecRed, iecBlue});
    EXPECT_TRUE(SamePixels(quiet, one)) << t << " workers, no progress";
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << t << " workers";
    ASSERT_FALSE(reports.empty());
    if (t > 1) {
      EXPECT_EQ(reports.back(), 100) << t << " workers";
    }
  }
}

TEST(ToneBands, BrightnessContrastSaturationAndWordGammaGiveTheSamePixelsForEveryWorkerCount) {
  using TTone = std::function<void(TIEBitmap*, const TIEProgressEvent&)>;
  // The two functions take different arguments, so each is wrapped to one signature and paired
  // with the pixel format it works on: 8-bit channels for the first, 16-bit ones for the second.
  const std::pair<TIEPixelFormat, TTone> tones[] = {
      {ie24RGB, [](TIEBitmap* b, const TIEProgressEvent& p) { IEAdjustBrightnessContrastSaturation(b, 300, 40, 200, p); }},
      {ie48RGB, [](TIEBitmap* b, const TIEProgressEvent& p) { _IEGammaCorrect_RGB16(b, 1.7, TIEChannels{iecGreen}, p); }},
  };
  for (const auto& [pf, tone] : tones) {
    TIEBitmap src;
    src.Allocate(401, 301, pf);
    Noise(src, 11);
    TIEBitmap one;
    std::vector<int> oneReports;
    {
      TThreadsScope threads(1);
      one.Assign(&src);
      tone(&one, [&](TObject*, int p) { oneReports.push_back(p); });
    }
    ASSERT_EQ(oneReports.size(), 301u) << int(pf);
    for (int32_t t : kWorkerCounts) {
      TThreadsScope threads(t);
      TIEBitmap b, quiet;
      // Tones are applied in place, so the run with reports and the run without need a copy each.
      b.Assign(&src);
      quiet.Assign(&src);
      std::vector<int> reports;
      tone(&b, [&](TObject*, int p) { reports.push_back(p); });
      tone(&quiet, nullptr);
      EXPECT_TRUE(SamePixels(b, one)) << int(pf) << ", " << t << " workers";
      EXPECT_TRUE(SamePixels(quiet, one)) << int(pf) << ", " << t << " workers, no progress";
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << int(pf) << ", " << t << " workers";
      ASSERT_FALSE(reports.empty());
      if (t > 1) {
        EXPECT_EQ(reports.back(), 100) << int(pf) << ", " << t << " workers";
      }
    }
  }
}

TEST(MorphBands, ClosingGivesTheSamePixelsForEveryWorkerCountAndRisingProgress) {
  TIEBitmap src;
  src.Allocate(331, 203, ie24RGB);  // above the one-worker size
  Noise(src, 11);
  TIEBitmap one;
  {
    TThreadsScope threads(1);
    one.Assign(&src);
    IEMorphFilter(&one, 3, 3, 0, 0, 331, 203);
  }
  for (int32_t t : kWorkerCounts) {
    TThreadsScope threads(t);
    TIEBitmap b;
    b.Assign(&src);
    std::vector<int> reports;
    // The same rectangle and settings as the reference run; the handler is the one difference, so
    // this also shows that asking for progress does not change the pixels.
    IEMorphFilter(&b, 3, 3, 0, 0, 331, 203, [&](TObject*, int p) { reports.push_back(p); });
    EXPECT_TRUE(SamePixels(b, one)) << t << " workers";
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << t << " workers";
    if (t > 1) {
      EXPECT_EQ(reports.back(), 100) << t << " workers";
    }
  }
}

TEST(FilterBands, ApplyFilterGivesTheSamePixelsForEveryWorkerCountAndTheRowSequenceForOne) {
  TIEBitmap src;
  src.Allocate(401, 301, ie24RGB);
  Noise(src, 12);
  // The coefficients add up to the divisor 16, so a flat area comes out unchanged.
  const TGraphFilter f{{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16};
  TIEBitmap one;
  std::vector<int> oneReports;
  {
    TThreadsScope threads(1);
    one.Assign(&src);
    TProgressRec pr;
    pr.fOnProgress = [&](TObject*, int p) { oneReports.push_back(p); };
    _ApplyFilter(&one, f, 0, 0, 401, 301, pr);
  }
  // The rectangle rule: Trunc((y + 1) x 100 / 300.5) whenever it changes, ending at 100.
  std::vector<int> want;
  for (int y = 0; y < 301; ++y) {
    // Rows 0 to 2 give 0 (3 x 100 / 300.5 is 0.998), row 3 gives 1 and row 299 gives 99. Row 300
    // gives 100.17, which truncates to 100. A row adds a third of a percent, so no value is
    // skipped and the list is 0 to 100, once each.
    const int p = std::min(100, Trunc((y + 1) * (100.0 / 300.5)));
    if (want.empty() || want.back() != p) want.push_back(p);
  }
  EXPECT_EQ(oneReports, want);
  for (int32_t t : kWorkerCounts) {
    TThreadsScope threads(t);
    TIEBitmap b;
    b.Assign(&src);
    std::vector<int> reports;
    TProgressRec pr;
    pr.fOnProgress = [&](TObject*, int p) { reports.push_back(p); };
    _ApplyFilter(&b, f, 0, 0, 401, 301, pr);
    EXPECT_TRUE(SamePixels(b, one)) << t << " workers";
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << t << " workers";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100) << t << " workers";
  }
}

TEST(ChromaKeyBands, RemovalAndFeatheringGiveTheSamePixelsAndAlphaForEveryWorkerCount) {
  TIEBitmap src;
  src.Allocate(403, 211, ie24RGB);
  Noise(src, 14);
  // The thread scope lives inside the lambda, so the worker count is restored before any
  // comparison is made.
  auto run = [&](int32_t t, TIEBitmap& b) {
    TThreadsScope threads(t);
    b.Assign(&src);
    IERemoveChromaKey(&b, TRGB{40, 200, 30}, 1.2, 10, 3, 2, false);
  };
  TIEBitmap one;
  run(1, one);
  for (int32_t t : kWorkerCounts) {
    TIEBitmap b;
    run(t, b);
    EXPECT_TRUE(SamePixels(b, one)) << t << " workers";
    // The alpha channel is a bitmap of its own and is compared separately; the colour comparison
    // above does not stand in for it.
    EXPECT_TRUE(SamePixels(*b.AlphaChannel(), *one.AlphaChannel())) << t << " workers";
  }
}

TEST(HistogramBands, EveryWorkerCountCountsTheSame) {
  // 24-bit rows either way up and 8-bit grey rows, each through its own counting.
  for (const TIEPixelFormat pf : {ie24RGB, ie8g})
    for (const TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
      TIEBitmap src;
      src.Allocate(403, 211, pf);
      src.SetOrigin(origin);
      Noise(src, 15);
      auto run = [&](int32_t t) {
        TThreadsScope threads(t);
        // The rectangle starts at column 3 and row 1, so counting has to begin inside a row and
        // bands do not start at the picture's first line. The four kinds are requested together
        // for both formats.
        return IEGetHistogram(&src, 3, 1, 400, 211, nullptr, {iehcRed, iehcGreen, iehcBlue, iehcGray});
      };
      const TIEHistogram one = run(1);
      for (int32_t t : kWorkerCounts) {
        const TIEHistogram h = run(t);
        // Equal sizes are asserted first, because memcmp below reads as many bytes from one as h
        // holds.
        ASSERT_EQ(h.size(), one.size());
        // Compares the items as raw bytes, so any padding inside THistogramItem would count as
        // well.
        EXPECT_EQ(std::memcmp(h.data(), one.data(), h.size() * sizeof(THistogramItem)), 0)
            << t << " workers, format " << int(pf) << ", origin " << int(origin);
      }
    }
}

// Each kernel kind sizes its bands' scratch its own way (equal coefficients, a separable kernel, whole
// coefficients, fractions): every worker count gives the one-worker pixels.
TEST(ConvolveBands, EveryKernelKindGivesTheSamePixelsForEveryWorkerCount) {
  TIEBitmap src;
  src.Allocate(331, 203, ie24RGB);
  Noise(src, 13);
  // Each table is built to fit one kind. The second is the product of (1, 2, 1) with itself. The
  // rows of the third are not multiples of each other, so it cannot be split, but its values are
  // whole. The 0.15 in the last corner keeps the fractions from being separable too.
  const std::vector<double> box(25, 1.0), separable = {1, 2, 1, 2, 4, 2, 1, 2, 1},
                            whole = {0, -1, 0, -1, 5, -1, 0, -2, 0}, fractions = {0.1, 0.2, 0.1, 0.2, 0.3, 0.2, 0.1, 0.2, 0.15};
  // The entries point at the vectors declared above instead of copying them, so those vectors must
  // stay alive for the whole loop.
  const struct {
    const std::vector<double>* Kernel;
    int32_t Size;
    double Factor;
  } kernels[] = {{&box, 5, 1.0 / 25}, {&separable, 3, 1.0 / 16}, {&whole, 3, 1.0}, {&fractions, 3, 0.7}};
  for (const auto& k : kernels) {
    const auto run = [&](int32_t t, TIEBitmap& b) {
      TThreadsScope threads(t);
      b.Assign(&src);
      // The rectangle leaves out the first two columns, the first row and the last column, so the
      // kernel also reads pixels outside the area it writes.
      IEConvolve(&b, *k.Kernel, k.Size, k.Size, k.Factor, 2, 1, 330, 203);
    };
    TIEBitmap one;
    run(1, one);
    for (int32_t t : kWorkerCounts) {
      TIEBitmap b;
      run(t, b);
      EXPECT_TRUE(SamePixels(b, one)) << t << " workers, " << k.Kernel->size() << " coefficients";
    }
  }
}

TEST(MedianBands, EveryWorkerCountGivesTheSamePixels) {
  TIEBitmap src;
  src.Allocate(331, 203, ie24RGB);  // above the one-worker size
  Noise(src, 12);
  // The three modes share the same window and settings, so any difference between worker counts
  // can be laid to the mode named in the message.
  for (TIEMedFilType op : {mfMedianFilter, mfSharpen, mfEdgeExtract}) {
    TIEBitmap one;
    {
      TThreadsScope threads(1);
      one.Assign(&src);
      _IEMedianFilter(&one, 5, 7, 55, 3, 10, 40, op);
    }
    for (int32_t t : kWorkerCounts) {
      TThreadsScope threads(t);
      TIEBitmap b;
      b.Assign(&src);
      _IEMedianFilter(&b, 5, 7, 55, 3, 10, 40, op);
      EXPECT_TRUE(SamePixels(b, one)) << t << " workers, op " << int(op);
    }
  }
}

namespace {

// Layer merges over small random layers (positions, alpha, transparency, opacity, blend operations,
// 1-bit layers, a mask, cropping): the result's pixels and alpha as the merge has always given them,
// whatever the worker count.
struct TMergeCase {
  int Case, W, H;
  bool Alpha;
  // One hash over the colour bytes followed by the alpha bytes, if there are any.
  uint64_t Hash;
};

// Draws a layer's contents from seed, which is passed by reference and moves on, so the order and
// number of calls determine what later layers look like.
void FillMergeLayer(TIEImageLayer& l, int w, int h, TIEPixelFormat pf, bool alpha, uint32_t& seed) {
  // The multiplication wraps at 32 bits by design. The shift drops the lowest eight bits, which
  // repeat after short periods in a generator of this kind.
  const auto rnd = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  TIEBitmap* b = l.GetBitmap();
  b->Allocate(w, h, pf);
  for (int y = 0; y < h; ++y) {
    auto* r = static_cast<uint8_t*>(b->GetScanLine(y));
    // Fills the whole row length, padding included. The number of draws thus depends on RowLen,
    // and a different row alignment would change all the pictures that follow and their hashes.
    for (int i = 0; i < b->RowLen(); ++i) r[i] = uint8_t(rnd());
  }
  if (alpha) {
    TIEBitmap* a = b->AlphaChannel();
    for (int y = 0; y < h; ++y) {
      auto* r = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < w; ++x) {
        // About a quarter of the pixels are fully transparent and a quarter fully opaque; the rest
        // take another draw for any value. The number of draws per pixel varies, so reordering
        // these tests would shift the sequence.
        const uint32_t v = rnd() % 4;
        r[x] = v == 0 ? 0 : v == 1 ? 255 : uint8_t(rnd());
      }
    }
    // The values were written straight into the rows, so the mark for a fully opaque channel is
    // cleared by hand.
    a->SetFull(false);
  }
  l.SetWidth(w);
  l.SetHeight(h);
}

class MergeBands : public testing::TestWithParam<TMergeCase> {};

TEST_P(MergeBands, EveryWorkerCountGivesThePinnedPixelsAndAlpha) {
  const int c = GetParam().Case;
  uint32_t seed = 99;
  // The layers of every case up to this one come from one random sequence.
  std::unique_ptr<TIEImageLayer> l1, l2, m;
  TIELayer* mask = nullptr;
  const TIERenderOperation ops[] = {ielNormal, ielMul, ielScreen, ielOverlay, ielAdd, ielXFader};
  // Only the layers of the last pass are merged; the earlier ones are drawn to move the seed on,
  // so a case run alone gets the same pictures. Changing a size, format or alpha rule for case k
  // therefore changes the hashes of later cases as well.
  for (int k = 0; k <= c; ++k) {
    l1 = std::make_unique<TIEImageLayer>(nullptr);
    l2 = std::make_unique<TIEImageLayer>(nullptr);
    m = std::make_unique<TIEImageLayer>(nullptr);
    const bool big = k >= 22;
    // For case 5 the first layer is 25 x 15, 1-bit, with alpha, and the second 19 x 19, 24-bit,
    // without alpha. Cases from 22 on use large layers, so that more rows are there to be shared
    // out.
    FillMergeLayer(*l1, big ? 301 : 20 + k % 7, big ? 203 : 15 + k % 5, k % 6 == 5 ? ie1g : ie24RGB, k % 3 != 0, seed);
    FillMergeLayer(*l2, big ? 287 : 18 + k % 4, big ? 211 : 17 + k % 3, k % 8 == 7 ? ie1g : ie24RGB, k % 4 != 1, seed);
    // Must be cleared on each pass: m is replaced at the top of the loop, so a pointer kept from
    // an earlier k would refer to a destroyed layer.
    mask = nullptr;
    if (k % 4 == 2) {
      FillMergeLayer(*m, 15, 12, ie8g, false, seed);
      m->SetPosX(4);
      m->SetPosY(2);
      mask = m.get();
    }
  }
  // The first layer may start left of or above the origin, the second always starts right of and
  // below it. In case 5 they stand at (-2, 1) and (7, 2), so together they cover columns -2 to 25
  // and rows 1 to 20, the 28 x 20 expected there.
  l1->SetPosX(c % 5 - 2);
  l1->SetPosY(c % 3 - 1);
  l2->SetPosX(c % 7 + 2);
  l2->SetPosY(c % 4 + 1);
  l1->SetOpacity(c % 2 ? 1.0 : 0.73);
  l2->SetOpacity(c % 3 ? 0.5 : 0.9);
  l1->SetTransparency(c % 5 == 0 ? 200 : 255);
  l2->SetTransparency(c % 6 == 0 ? 128 : 255);
  l2->SetOperation(ops[c % 6]);
  l2->SetCropped(c % 9 == 4);
  // The same layers serve all four worker counts, so the hashes also depend on the merge leaving
  // its inputs as they were.
  for (int workers : kWorkerCounts) {
    TIEBitmap out;
    WithThreads(workers, [&] {
      // The last argument is true in cases 6 and 17, and there the result has the first layer's
      // size: 26 x 16 in case 6, although the two layers together would cover 29 x 21.
      IELayersMerge(l1.get(), l2.get(), mask, &out, rfNone, TColor(0x123456), c % 5 == 3, c % 11 == 6);
    });
    ASSERT_EQ(out.Width(), GetParam().W);
    ASSERT_EQ(out.Height(), GetParam().H);
    ASSERT_EQ(out.HasAlphaChannel(), GetParam().Alpha);
    // Hashes three bytes per pixel and no padding, whose contents are not part of the result. The
    // alpha rows continue from this value, so one number covers both.
    uint64_t h = FnvRows(kFnvBasis, out, out.Height(), size_t(out.Width()) * 3);
    if (out.HasAlphaChannel()) h = FnvRows(h, *out.AlphaChannel(), out.Height(), size_t(out.Width()));
    EXPECT_EQ(h, GetParam().Hash) << workers << " workers";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeBands,
                         testing::Values(
    TMergeCase{0, 22, 19, 1, 0x70f7fbb827f19103ull},
    TMergeCase{1, 23, 20, 1, 0x93f6bc148d953749ull},
    TMergeCase{2, 24, 21, 1, 0xd7e11839e7d6fa53ull},
    TMergeCase{3, 25, 22, 1, 0xf0c5ad712821b920ull},
    TMergeCase{4, 24, 19, 1, 0xdbd24eca5d9df5e0ull},
    TMergeCase{5, 28, 20, 1, 0x676a1d1a794ee137ull},
    TMergeCase{6, 26, 16, 1, 0x9445562df43fef34ull},
    TMergeCase{7, 23, 22, 1, 0x84f8c4897bc7f4cbull},
    TMergeCase{8, 21, 19, 1, 0xcdbf5a64a1b72d06ull},
    TMergeCase{9, 22, 20, 1, 0x8b6079dcfa6dbe58ull},
    TMergeCase{10, 27, 21, 1, 0xd3bdec47ac3c249bull},
    TMergeCase{11, 28, 22, 1, 0x6022bf3e73512230ull},
    TMergeCase{12, 25, 19, 1, 0xbed60626ab4e38c9ull},
    TMergeCase{13, 26, 20, 1, 0x2acba80077ff3ec6ull},
    TMergeCase{14, 20, 21, 1, 0x4422679e98618e30ull},
    TMergeCase{15, 26, 22, 1, 0xc1fa96964fd49077ull},
    TMergeCase{16, 23, 19, 1, 0x1a4d42c881d27f5eull},
    TMergeCase{17, 23, 17, 1, 0x9d3263b0a4099da9ull},
    TMergeCase{18, 25, 21, 1, 0x03dc1d821b78d2d1ull},
    TMergeCase{19, 26, 22, 1, 0x8ebe803b3930acadull},
    TMergeCase{20, 28, 19, 1, 0xb0ccd3cd72f7f972ull},
    TMergeCase{21, 22, 20, 1, 0xecbfef1bafb6e794ull},
    TMergeCase{22, 301, 203, 1, 0xb358aa2f26619090ull},
    TMergeCase{23, 301, 214, 1, 0x8dbcbb809507f881ull}),
                         [](const testing::TestParamInfo<TMergeCase>& i) { return "Case" + std::to_string(i.param.Case); });

}  // namespace

TEST(WandBands, EveryWorkerCountMarksTheSameMask) {
  // Tolerance 200 joins most of the noise into one area, so the connected fill hands the rest of its rows
  // to the bands; 60 leaves it a small area tested row by row; the whole-picture wand is banded throughout.
  for (const TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
    TIEBitmap src;
    src.Allocate(403, 211, ie24RGB);
    src.SetOrigin(origin);
    Noise(src, 17);
    auto run = [&](int32_t t) {
      TThreadsScope threads(t);
      std::vector<std::pair<std::vector<uint8_t>, std::vector<int32_t>>> masks;  // bytes and box
      for (const int tolerance : {60, 200}) {
        // Each tolerance starts with an empty mask, and both wands then mark that same mask, with
        // 255 and 128. The second call thus also runs over a mask that already holds points and a
        // box.
        TIEMask m;
        m.AllocateBits(403, 211, 8);
        _MakeMagicWandPointsEx(&src, 201, 105, false, tolerance, &m, 255);
        // The division is between integers, so the tolerances 60 and 200 become 10 and 33 here.
        _MakeMagicWandPointsEx2(&src, 5, 7, tolerance / 6, &m, 128);
        // Keeps a copy of all the mask's bytes and of its bounding box, as the mask itself ends
        // with the loop pass. The box is compared too, since bands that mark the right points
        // could still join their boxes wrongly.
        masks.emplace_back(std::vector<uint8_t>(m.GetBits(), m.GetBits() + m.Rowlen() * m.Height()),
                           std::vector<int32_t>{m.X1(), m.Y1(), m.X2(), m.Y2()});
      }
      return masks;
    };
    const auto one = run(1);
    for (int32_t t : kWorkerCounts) EXPECT_TRUE(run(t) == one) << t << " workers, origin " << int(origin);
  }
}
