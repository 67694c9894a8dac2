// Kernel resampling and the routing of every resample filter to its algorithm.
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/threads/iebands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ievirtual.h"
#include "imaging/bitmaps/ieworkbitmap.h"
#include "imaging/proc/resample/ieresample_internal.h"
#include "imaging/proc/resample/ieresample_rows.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iethreadpool.h"

using namespace ieinternal;

// ---- kernels -------------------------------------------------------------------------------------

double SinC(double x) {
  // The quotient would be 0/0 here and give NaN, which would spoil a weight wherever a destination
  // pixel falls exactly on a source pixel. The limit of sin(px)/px at zero is 1.
  if (x == 0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double TriangleFilter(double x) {
  const double a = std::fabs(x);
  return a < 1.0 ? 1.0 - a : 0.0;
}

double HermiteFilter(double x) {
  const double a = std::fabs(x);
  // A cubic with zero slope at both ends of its range: a = 0 gives 1, a = 0.5 gives (1 - 3) * 0.25
  // + 1 = 0.5, and a = 1 gives 0, so the curve joins the outside without a step.
  return a < 1.0 ? (2.0 * a - 3.0) * a * a + 1.0 : 0.0;
}

double BellFilter(double x) {
  const double a = std::fabs(x);
  // The two pieces must agree at the joint: a = 0.5 gives 0.75 - 0.25 = 0.5 here, and 0.5 * (-1) *
  // (-1) = 0.5 below.
  if (a < 0.5) return 0.75 - a * a;
  if (a < 1.5) {
    const double t = a - 1.5;
    return 0.5 * t * t;
  }
  return 0.0;
}

double SplineFilter(double x) {
  const double a = std::fabs(x);
  // The value at zero is 2/3 and at one 1/6, so this kernel smooths even a pixel that sits exactly
  // on a source pixel: 2/3 of it and 1/6 of each neighbour, together 1. Both pieces give 1/6 at a
  // = 1.
  if (a < 1.0) return 0.5 * a * a * a - a * a + 2.0 / 3.0;
  if (a < 2.0) {
    const double t = 2.0 - a;
    return t * t * t / 6.0;
  }
  return 0.0;
}

double Lanczos3Filter(double x) {
  // The product goes below zero between the lobes: x = 1.5 gives about -0.212 * 0.637 = -0.135.
  // Lists built from it can therefore produce sums below 0 or above the sample maximum, which
  // DivClamp limits.
  if (std::fabs(x) < 3.0) return SinC(x) * SinC(x / 3.0);
  return 0.0;
}

double MitchellFilter(double x) {
  const double a = std::fabs(x);
  // Both pieces give 1/18 at a = 1. The outer one dips slightly below zero (about -0.035 at a =
  // 1.5), so this kernel too relies on the clamping of the sums.
  if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
  if (a < 2.0) return (-7.0 / 3.0 * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
  return 0.0;
}

// The interval is half open so that a centre halfway between two pixels takes exactly one of them:
// for centre 2.5, pixel 2 gives x = 0.5 and counts, pixel 3 gives x = -0.5 and does not.
double NearestFilter(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

double LinearFilter(double x) {
  if (x >= -1.0 && x < 0.0) return 1.0 + x;
  if (x >= 0.0 && x < 1.0) return 1.0 - x;
  return 0.0;
}

namespace {
// Indexed by the filter value minus rfTriangle, so the order must follow the enumeration. The
// number is the half width, in source pixels, that IEBuildContributors scans around a centre; it
// may exceed the range where the kernel is nonzero, as for NearestFilter, since zero weights are
// dropped.
const TIEResampleKernel kKernels[8] = {
    {TriangleFilter, 1.0}, {HermiteFilter, 1.0}, {BellFilter, 1.5},  {SplineFilter, 2.0},
    {Lanczos3Filter, 3.0}, {MitchellFilter, 2.0}, {NearestFilter, 1.0}, {LinearFilter, 1.0}};
}

// A null answer also serves callers as the test for a filter without a kernel, which must then be
// routed to another algorithm.
const TIEResampleKernel* IEResampleKernel(TResampleFilter f) {
  if (f >= rfTriangle && f <= rfLinear) return &kKernels[f - rfTriangle];
  return nullptr;
}

// ---- weight lists --------------------------------------------------------------------------------

double IEKernelScale(int32_t SrcSize, int32_t DstSize) {
  // With a size of 1 the formula below would give a zero scale or divide by zero, so the plain
  // ratio of the sizes is used.
  if (SrcSize == 1 || DstSize == 1) return static_cast<double>(DstSize) / SrcSize;
  // Maps the first pixel to the first and the last to the last: from 4 to 7 pixels the scale is 6
  // / 3 = 2, and destination pixel 6 lies at 6 / 2 = 3, the last source pixel.
  return static_cast<double>(DstSize - 1) / (SrcSize - 1);
}

// Builds, for each destination pixel, the source positions and integer weights that make it up,
// with 256 standing for 1.0. Enlarging 4 pixels to 7 with the triangle, destination pixel 1 has
// its centre at 0.5, and source pixels 0 and 1 get 128 each. Rounding can leave a total other than
// 256, which is why the consumers divide by the list's real total. Sizes of zero or less give
// empty lists.
std::vector<TCList> IEBuildContributors(int32_t SrcSize, int32_t DstSize, const TIEResampleKernel& k, bool Clamp) {
  std::vector<TCList> lists(DstSize > 0 ? DstSize : 0);
  if (SrcSize <= 0 || DstSize <= 0) return lists;
  const double scale = IEKernelScale(SrcSize, DstSize);
  const bool shrink = scale < 1.0;
  // When shrinking, the kernel is stretched so that it covers the source pixels that fall
  // together, and the weights are reduced by the same factor. From 9 to 5 pixels the scale is 0.5
  // and the triangle reaches 2 pixels: centre 2 gets 64, 128, 64 from pixels 1, 2 and 3, again 256
  // in total.
  const double width = shrink ? k.Support / scale : k.Support;
  const double fscale = 1.0 / scale;
  for (int32_t i = 0; i < DstSize; ++i) {
    const double center = i / scale;
    const int64_t lo = static_cast<int64_t>(std::floor(center - width));
    const int64_t hi = static_cast<int64_t>(std::ceil(center + width));
    TCList& l = lists[i];
    l.p.reserve(static_cast<size_t>(hi - lo + 1));
    for (int64_t j = lo; j <= hi; ++j) {
      int32_t w;
      if (shrink)
        w = Round(k.Filter((center - j) / fscale) * 256.0 / fscale);
      else
        w = Round(k.Filter(center - j) * 256.0);
      // Zero weights change no sum, and dropping them shortens the loops and narrows the span of
      // rows the ring must hold. A list can end up empty when its weights all round to zero.
      if (w == 0) continue;
      int64_t n;
      // Positions outside the source are reflected back in. On the left -1 reads pixel 1, so pixel
      // 0 is not repeated; on the right, with 4 pixels, position 4 reads pixel 3 again and
      // position 5 reads pixel 2.
      if (j < 0)
        n = -j;
      else if (j < SrcSize)
        n = j;
      else
        n = 2 * static_cast<int64_t>(SrcSize) - 1 - j;
      // One reflection is not enough when the kernel is wider than the picture: with 2 pixels,
      // position -3 becomes 3, still outside, and is limited to 1.
      if (Clamp) n = std::clamp<int64_t>(n, 0, SrcSize - 1);
      l.p.push_back({static_cast<int32_t>(n), w});
    }
    l.n = static_cast<int32_t>(l.p.size());
  }
  return lists;
}

namespace {

// Division truncating toward zero by a positive constant, done as a multiplication while the sums
// stay small enough for the result to be exact; the result is limited to 0 .. maxv.
struct TIEDivisor {
  // The divisor itself, used by the ordinary division when the multiplication does not apply.
  int32_t d = 256;
  // The reciprocal floor(2^32 / d) + 1; it is meaningful only while fast is set.
  uint64_t m = 0;
  bool fast = false;
};

// maxAbsSum must bound the magnitude of any sum to be divided, since the choice of the fast way is
// made once per list and not checked again per sample. The rounded-up reciprocal adds an error of
// at most sum / 2^32, which cannot carry the quotient to the next integer while sum is below 2^32
// / d.
TIEDivisor MakeDivisor(int32_t total, int64_t maxAbsSum) {
  TIEDivisor r;
  // An empty list, or one whose weights cancel out, has a total of 0; dividing by 256 instead
  // avoids a division by zero.
  r.d = total != 0 ? total : 256;
  // For a total of 256 the limit is 16777216. Bytes stay far below it, and 16-bit samples just fit
  // while no weight is negative: 65535 * 256 = 16776960. Negative lobes raise the sum of absolute
  // weights, and such 16-bit lists take the ordinary division.
  if (r.d > 0 && maxAbsSum >= 0 && maxAbsSum < (int64_t(1) << 32) / r.d) {
    r.m = ((uint64_t(1) << 32) / static_cast<uint64_t>(r.d)) + 1;
    if (static_cast<uint64_t>(maxAbsSum) <= UINT64_MAX / r.m) r.fast = true;
  }
  return r;
}

template <typename S>
inline int32_t DivClamp(S sum, const TIEDivisor& dv, int32_t maxv) {
  if (dv.fast) {
    // Negative sums must leave before the cast, which would turn them into huge unsigned values
    // and so into maxv.
    if (sum <= 0) return 0;
    // For d = 256, m is 16777217; a sum of 65280 gives 255 after the shift, the same as 65280 /
    // 256.
    const uint64_t q = (static_cast<uint64_t>(sum) * dv.m) >> 32;
    return q > static_cast<uint64_t>(maxv) ? maxv : static_cast<int32_t>(q);
  }
  const S q = sum / dv.d;
  return q < 0 ? 0 : (q > maxv ? maxv : static_cast<int32_t>(q));
}

// Flattened weight lists of one axis: positions already limited to the source.
struct TIEWeightTable {
  // Holds one entry more than there are lists: the taps of list i are the indices start[i] up to
  // but not including start[i + 1] in pix and wt. Equal neighbours mean an empty list.
  std::vector<int32_t> start;
  // Position times posMul: a sample offset within the row for columns, a plain row number for
  // rows.
  std::vector<int32_t> pix;
  std::vector<int32_t> wt;
  std::vector<TIEDivisor> div;
  // Sum of the weights as it is, possibly 0, unlike the divisor, which never is; the vector row
  // kernel takes this one.
  std::vector<int32_t> total;
};

// Packs the lists into contiguous arrays for the inner loops. posMul must equal the channel count
// for a horizontal table and 1 for a vertical one; maxVal is the largest sample value and decides
// how large the sums can grow.
TIEWeightTable MakeWeightTable(const std::vector<TCList>& lists, int32_t SrcSize, int32_t posMul, int64_t maxVal) {
  TIEWeightTable t;
  t.start.resize(lists.size() + 1);
  size_t count = 0;
  for (const auto& l : lists) count += l.p.size();
  t.pix.reserve(count);
  t.wt.reserve(count);
  t.div.resize(lists.size());
  t.total.resize(lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    t.start[i] = static_cast<int32_t>(t.pix.size());
    int32_t total = 0;
    int64_t absSum = 0;
    for (const auto& c : lists[i].p) {
      // Limited again here because lists may also be built without clamping; the row loops index
      // with these values unchecked.
      t.pix.push_back(std::clamp(c.pixel, 0, SrcSize - 1) * posMul);
      t.wt.push_back(c.weight);
      total += c.weight;
      absSum += std::abs(static_cast<int64_t>(c.weight));
    }
    // Absolute weights are used because a bright pixel under a positive weight and a dark one
    // under a negative weight make the largest sum; the signed total would underestimate it.
    t.div[i] = MakeDivisor(total, absSum * maxVal);
    t.total[i] = total;
  }
  t.start[lists.size()] = static_cast<int32_t>(t.pix.size());
  return t;
}

// One row of the horizontal pass: C channels of type T in, the same out.
template <typename T, int C>
void KernelRowH(const T* src, T* out, const TIEWeightTable& t, int32_t DstW, int32_t maxv) {
  using S = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  const int32_t* pix = t.pix.data();
  const int32_t* wt = t.wt.data();
  for (int32_t i = 0; i < DstW; ++i) {
    const int32_t k0 = t.start[i], k1 = t.start[i + 1];
    S s[C] = {};
    for (int32_t k = k0; k < k1; ++k) {
      // pix already includes the channel factor, so this table must have been made with a posMul
      // equal to C.
      const T* p = src + pix[k];
      const S w = wt[k];
      for (int c = 0; c < C; ++c) s[c] += w * p[c];
    }
    const TIEDivisor& dv = t.div[i];
    for (int c = 0; c < C; ++c) out[i * C + c] = static_cast<T>(DivClamp<S>(s[c], dv, maxv));
  }
}

// One destination row of the vertical pass; Rows holds the horizontally filtered rows of its list, in
// the list's order.
template <typename T>
void KernelRowV(const T* const* Rows, const TIEWeightTable& t, int32_t i, int32_t n, T* out,
                std::vector<std::conditional_t<sizeof(T) == 1, int32_t, int64_t>>& acc, int32_t maxv) {
  using S = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  // In blocks, so the sums stay in the first-level cache while every tap row is added.
  constexpr int32_t kBlock = 2048;
  const int32_t k0 = t.start[i], k1 = t.start[i + 1];
  const TIEDivisor& dv = t.div[i];
  // acc needs room for min(n, kBlock) sums; it is scratch space, overwritten for each block, and
  // must not be shared between threads.
  S* a = acc.data();
  // For bytes the vector kernel makes the leading samples and answers how many it did; the loop
  // below continues from there. Wider samples start at 0.
  int32_t from = 0;
  if constexpr (sizeof(T) == 1)
    from = static_cast<int32_t>(IEKernelRowV8(Rows, t.wt.data() + k0, k1 - k0, t.total[i], out, size_t(n)));
  for (int32_t x0 = from; x0 < n; x0 += kBlock) {
    // The last block is shorter: a row of 5000 samples started at 0 is done as 2048, 2048 and 904.
    const int32_t m = std::min(kBlock, n - x0);
    std::fill(a, a + m, S(0));
    for (int32_t k = k0; k < k1; ++k) {
      // Rows is indexed from 0 for each list, while the weights keep their place in the whole
      // table.
      const T* r = Rows[size_t(k - k0)] + x0;
      const S w = t.wt[k];
      for (int32_t x = 0; x < m; ++x) a[x] += w * r[x];
    }
    for (int32_t x = 0; x < m; ++x) out[x0 + x] = static_cast<T>(DivClamp<S>(a[x], dv, maxv));
  }
}

// The same from a whole intermediate picture.
template <typename T>
void KernelRowV(const TIEWorkBitmap& work, const TIEWeightTable& t, int32_t i, int32_t n, T* out,
                std::vector<std::conditional_t<sizeof(T) == 1, int32_t, int64_t>>& acc, std::vector<const T*>& rows,
                int32_t maxv) {
  // The vector belongs to the caller and is reused from row to row, so its storage is allocated
  // once rather than per destination row.
  rows.clear();
  for (int32_t k = t.start[i]; k < t.start[i + 1]; ++k)
    rows.push_back(reinterpret_cast<const T*>(work.GetScanline(t.pix[k])));
  KernelRowV<T>(rows.data(), t, i, n, out, acc, maxv);
}

// ---- streamed rows -------------------------------------------------------------------------------
// The vertical pass reads each horizontally filtered source row only while the destination rows whose
// lists hold it are made. Rather than filter every source row into a whole intermediate picture
// (DstW x SrcH), the rows are filtered on demand into a ring of as many rows as the widest span of one
// destination row's list: source row y lives in slot y mod ring size. Since one list's rows differ by
// less than the ring size they never share a slot, and as the spans move down the picture a row stays
// until no later list needs it, so each is filtered once.

std::atomic<bool> gStreamRows{true};
}  // namespace

// Turning this off sends the kernel resamplers through the whole intermediate picture. Relaxed
// order is enough because no other data is published through the flag, and each resampling call
// reads it once.
void ieinternal::IESetResampleStreamRows(bool On) { gStreamRows.store(On, std::memory_order_relaxed); }

namespace {

// Rows of the ring: the widest span of source rows one destination row's list reaches.
int32_t RingRows(const TIEWeightTable& t, int32_t DstH) {
  // Starts at 1 so that the ring has a slot even if no list has a tap; TFilteredRows takes a
  // remainder by its height.
  int32_t widest = 1;
  for (int32_t i = 0; i < DstH; ++i) {
    const int32_t k0 = t.start[i], k1 = t.start[i + 1];
    // An empty range has no minimum or maximum to dereference.
    if (k0 == k1) continue;
    const auto [lo, hi] = std::minmax_element(t.pix.begin() + k0, t.pix.begin() + k1);
    // The span counts, not the number of taps: a list holding rows 3 and 6 needs 4 slots, because
    // rows dropped for a zero weight in between still take up slot numbers.
    widest = std::max(widest, *hi - *lo + 1);
  }
  return widest;
}

// How many source rows the bands IEParallelBands cuts for Workers filter in all, each band with a ring
// of its own (rows near a cut are filtered by both bands).
int64_t RowsFiltered(const TIEWeightTable& t, int32_t DstH, int32_t Ring, int Workers) {
  // Replays the slot bookkeeping of TFilteredRows without touching pixels, so the count matches
  // the real work as long as the slot rule and the cut into bands stay the same in both places.
  std::vector<int32_t> tag(static_cast<size_t>(Ring));
  const int32_t per = DstH / Workers;
  int64_t filtered = 0;
  for (int b = 0; b < Workers; ++b) {
    std::fill(tag.begin(), tag.end(), -1);
    // The last band takes the remainder: 10 rows for 3 workers are cut into 3, 3 and 4.
    const int32_t first = b * per, last = b == Workers - 1 ? DstH : first + per;
    for (int32_t i = first; i < last; ++i)
      for (int32_t k = t.start[i]; k < t.start[i + 1]; ++k) {
        int32_t& slot = tag[size_t(t.pix[k] % Ring)];
        if (slot != t.pix[k]) {
          slot = t.pix[k];
          ++filtered;
        }
      }
  }
  return filtered;
}

// Workers that stream rows for a DstH-row result from SrcH source rows, or 0 when the bands would filter
// too many rows twice (a strong reduction of the height on several workers): then the whole
// intermediate picture is cheaper.
int StreamWorkers(const TIEWeightTable& t, int32_t SrcH, int32_t DstH, int32_t Ring, int Workers) {
  if (!gStreamRows.load(std::memory_order_relaxed)) return 0;
  // More workers than rows would make the rows per band 0 and leave nearly everything to the last
  // band.
  Workers = std::max(1, std::min<int>(Workers, DstH));
  // A single band never filters a row for a second band, so there is nothing to weigh up.
  if (Workers == 1) return 1;
  // Up to one eighth of extra work is accepted: with 800 source rows, streaming is chosen while
  // the bands together filter at most 900.
  return RowsFiltered(t, DstH, Ring, Workers) <= SrcH + SrcH / 8 ? Workers : 0;
}

// The ring of one band. Row(y, Filter) answers filtered row y, calling Filter(y, slot) to make it when
// the slot holds another row.
class TFilteredRows {
 public:
  // The tag -1 matches no row number, so the first request for any slot filters its row.
  TFilteredRows(int32_t Width, int32_t Rows, int32_t BitCount) : fRows(Width, Rows, BitCount), fTag(size_t(Rows), -1) {}
  template <typename F>
  uint8_t* Row(int32_t y, F&& Filter) {
    // The returned address stays good until another row with the same remainder is asked for. With
    // a ring of 4, row 7 replaces row 3 in slot 3; one destination row never needs both, since its
    // span is at most the ring size.
    const int32_t s = y % fRows.Height();
    auto* r = static_cast<uint8_t*>(fRows.GetScanline(s));
    if (fTag[size_t(s)] != y) {
      Filter(y, r);
      fTag[size_t(s)] = y;
    }
    return r;
  }

 private:
  TIEWorkBitmap fRows;
  std::vector<int32_t> fTag;
};

bool IsTIEBitmap(TIEBaseBitmap* b) { return dynamic_cast<TIEBitmap*>(b) != nullptr; }

// Makes a destination buffer the given format (size kept) when it is a TIEBitmap; answers false
// when the format cannot be had.
bool EnsureFormat(TIEBaseBitmap* b, TIEPixelFormat pf) {
  // A buffer already in the right format is accepted whatever its class; only a change of format
  // requires a TIEBitmap.
  if (b->GetPixelFormat() == pf) return true;
  auto* ib = dynamic_cast<TIEBitmap*>(b);
  if (!ib) return false;
  return ib->Allocate(ib->Width(), ib->Height(), pf);
}

// Gives _ResampleEx a replacement when bilinear or bicubic cannot handle the pixel formats. The
// configured default may itself lack a kernel, and rfFastLinear then takes its place, so the
// answer is never bilinear or bicubic again.
TResampleFilter FallbackFilter() {
  TResampleFilter f = IEGlobalSettings().DefaultResampleFilter;
  if (!IEResampleKernel(f)) f = rfFastLinear;
  return f;
}

// ---- horizontal worker ---------------------------------------------------------------------------

struct TResampleHorizSharedFields {
  // Number of bands; it also scales the first band's progress up to an estimate for the whole
  // pass.
  int32_t ThreadsCount = 1;
  int32_t DstWidth = 0;
  const TIEWeightTable* contrib = nullptr;
  const TIEDenseTaps* dense = nullptr;  // the vector kernel's taps, when usable
  TIEBaseBitmap* Src = nullptr;
  TIEWorkBitmap* Work = nullptr;
  // Percent per row, counted over the rows of both passes.
  double per1 = 0;
  TIEProgressEvent OnProgress;
  TObject* Sender = nullptr;
  int32_t* LastReport = nullptr;  // the first band's last report, continued by the vertical pass
};

class TResampleHorizThread : public TIEExecutor {
 public:
  TResampleHorizThread(bool useThread, int32_t startY, int32_t rowCount, const TResampleHorizSharedFields& sharedFields,
                       int32_t threadIndex)
      : TIEExecutor(useThread), fShared(sharedFields), fStartY(startY), fRowCount(rowCount), fThreadIndex(threadIndex) {}
  void Execute() override {
    TIEProgressReporter prog(fShared.OnProgress, fShared.Sender);
    // Only the first band reports, so the progress event is not raised from several bands at once.
    const bool report = fThreadIndex == 0 && prog.Active();
    const TIEDenseTaps* dense = fShared.dense;
    // The vector kernel reads whole groups of taps past the row's end: it works on a padded copy.
    const size_t rowBytes = static_cast<size_t>(fShared.Src->GetWidth()) * 3;
    std::vector<uint8_t> padded(dense ? rowBytes + IEDenseRowPadding(*dense) : 0);
    for (int32_t y = fStartY; y < fStartY + fRowCount; ++y) {
      // Each band reads and writes its own range of rows, so the bands need no locking among
      // themselves.
      const uint8_t* s = SL(fShared.Src, y);
      auto* o = static_cast<uint8_t*>(fShared.Work->GetScanline(y));
      if (dense) {
        std::memcpy(padded.data(), s, rowBytes);
        IEKernelRow24H(padded.data(), o, *dense, fShared.DstWidth);
      } else {
        KernelRowH<uint8_t, 3>(s, o, *fShared.contrib, fShared.DstWidth, 255);
      }
      // The first band stands for the others: with 4 bands, its row 10 counts as 41 rows done.
      if (report) prog.Changed(Trunc((static_cast<double>(y) * fShared.ThreadsCount + 1) * fShared.per1));
    }
    if (report && fShared.LastReport) *fShared.LastReport = prog.last;
  }

 private:
  // A copy of the structure, but the tables, bitmaps and LastReport it points to belong to the
  // caller, which must join the pool before they go away.
  TResampleHorizSharedFields fShared;
  int32_t fStartY, fRowCount, fThreadIndex;
};


// The 24-bit kernel resampler through a whole intermediate picture: every source row filtered
// horizontally first (bands of source rows), then the destination rows from it.
void KernelResample24Whole(TIEBaseBitmap* Src, TIEBaseBitmap* Dst, const TIEWeightTable& cols,
                           const TIEDenseTaps& dense, const TIEWeightTable& rows, double per1,
                           const TIEProgressEvent& fOnProgress, TObject* Sender) {
  const int32_t SrcW = Src->GetWidth(), SrcH = Src->GetHeight();
  const int32_t DstW = Dst->GetWidth(), DstH = Dst->GetHeight();
  // Width of the destination but height of the source: the horizontal pass has been applied and
  // the vertical one has not.
  TIEWorkBitmap work(DstW, SrcH, 24);
  int32_t lastReport = std::numeric_limits<int32_t>::min();
  {
    // A source kept in a file is read by one thread.
    const int32_t n = IEStoredInFile(Src) ? 1 : std::max(1, IEGetRequiredThreads(SrcW, SrcH));
    TResampleHorizSharedFields shared;
    shared.ThreadsCount = n;
    shared.DstWidth = DstW;
    shared.contrib = &cols;
    shared.dense = dense.Usable ? &dense : nullptr;
    shared.Src = Src;
    shared.Work = &work;
    shared.per1 = per1;
    shared.OnProgress = fOnProgress;
    shared.Sender = Sender;
    shared.LastReport = &lastReport;
    TIEAccessScope acc(Src, TIEDataAccess{iedRead});
    const int32_t rowsPerThread = SrcH / n;
    TIEThreadPool pool;
    for (int32_t b = 0; b < n; ++b) {
      const int32_t start = b * rowsPerThread;
      // The last band also takes the rows left by the division: 10 rows for 4 bands give 2, 2, 2
      // and 4.
      const int32_t count = (b == n - 1) ? SrcH - (n - 1) * rowsPerThread : rowsPerThread;
      pool.Add(new TResampleHorizThread(n > 1, start, count, shared, b));
    }
    // The vertical pass reads rows from any band, so all of them must be finished first. From here
    // on the source is no longer read, which is what lets this path serve a destination that
    // overlaps it.
    pool.Join();
  }
  TIEProgressReporter prog(fOnProgress, Sender);
  // Continues from the horizontal pass's last report, since the two passes use separate reporters
  // for one percentage.
  prog.last = lastReport;
  TIEAccessScope acc(Dst, TIEDataAccess{iedWrite});
  // Destination rows in bands; with several workers the caller reports the rows done as it waits.
  const int workers = IEBandWorkers(DstW, DstH, {Dst});
  // With several workers the row addresses are fetched beforehand on the caller's thread, so the
  // bands do not call into the destination bitmap concurrently; a single worker fetches each row
  // as it goes.
  std::vector<uint8_t*> dstRows(static_cast<size_t>(workers > 1 ? DstH : 0));
  for (size_t i = 0; i < dstRows.size(); ++i) dstRows[i] = SL(Dst, int32_t(i));
  std::atomic<int32_t> done{0};
  IEParallelBands(
      DstH, workers,
      [&](int32_t first, int32_t count, int) {
        // Scratch buffers are made inside the band because bands run at the same time.
        std::vector<int32_t> accum(static_cast<size_t>(std::min(DstW * 3, 2048)));
        std::vector<const uint8_t*> tapRows;
        for (int32_t i = first; i < first + count; ++i) {
          if (workers <= 1) {
            KernelRowV<uint8_t>(work, rows, i, DstW * 3, SL(Dst, i), accum, tapRows, 255);
            prog.Changed(Trunc((SrcH + i + 1) * per1));
          } else {
            KernelRowV<uint8_t>(work, rows, i, DstW * 3, dstRows[size_t(i)], accum, tapRows, 255);
            // Bands just count; the caller turns the count into progress in the callback below.
            // Relaxed order suffices, as the number guards no pixel data.
            done.fetch_add(1, std::memory_order_relaxed);
          }
        }
      },
      workers > 1 && prog.Active()
          ? std::function<void()>([&] { prog.Changed(Trunc((SrcH + done.load(std::memory_order_relaxed)) * per1)); })
          : nullptr);
}

// The 24-bit kernel resampler. Both buffers are ie24RGB; the destination has its final size. Bands of
// destination rows, each filtering the source rows it needs into a ring of its own.
void KernelResample24(TIEBaseBitmap* Src, TIEBaseBitmap* Dst, const TIEResampleKernel& k,
                      const TIEProgressEvent& fOnProgress, TObject* Sender) {
  const int32_t SrcW = Src->GetWidth(), SrcH = Src->GetHeight();
  const int32_t DstW = Dst->GetWidth(), DstH = Dst->GetHeight();
  if (SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0) return;
  // The extra half row keeps the truncated percentage below 100: with 60 source and 40 destination
  // rows, the last report is 100 * 0.995 = 99.
  const double per1 = 100.0 / (SrcH + DstH + 0.5);
  // Kept in a variable because the flat table and the vector kernel's taps are both made from it.
  const std::vector<TCList> colLists = IEBuildContributors(SrcW, DstW, k, true);
  const TIEWeightTable cols = MakeWeightTable(colLists, SrcW, 3, 255);
  const TIEDenseTaps dense = IEMakeDenseTaps(colLists, SrcW);
  const TIEWeightTable rows = MakeWeightTable(IEBuildContributors(SrcH, DstH, k, true), SrcH, 1, 255);
  const int32_t ringRows = std::min(RingRows(rows, DstH), SrcH);
  // Streaming writes destination rows while later source rows are still unread, so overlapping
  // buffers get 0 and go through the whole intermediate picture. Otherwise the larger worker count
  // suggested by the two picture sizes is offered to StreamWorkers, which may also answer 0.
  const int workers =
      IEMayOverlap(Src, Dst)
          ? 0
          : StreamWorkers(rows, SrcH, DstH, ringRows,
                          std::max(IEBandWorkers(SrcW, SrcH, {Src, Dst}), IEBandWorkers(DstW, DstH, {Src, Dst})));
  if (workers == 0) {
    KernelResample24Whole(Src, Dst, cols, dense, rows, per1, fOnProgress, Sender);
    return;
  }
  TIEProgressReporter prog(fOnProgress, Sender);
  // Both passes' rows are counted as the destination rows are done.
  const auto percent = [&](int32_t done) { return Trunc(double(done) * (SrcH + DstH) / DstH * per1); };
  TIEAccessScope readSrc(Src, TIEDataAccess{iedRead});
  TIEAccessScope writeDst(Dst, TIEDataAccess{iedWrite});
  std::vector<uint8_t*> dstRows(static_cast<size_t>(workers > 1 ? DstH : 0));
  for (size_t i = 0; i < dstRows.size(); ++i) dstRows[i] = SL(Dst, int32_t(i));
  const size_t rowBytes = static_cast<size_t>(SrcW) * 3;
  std::atomic<int32_t> done{0};
  IEParallelBands(
      DstH, workers,
      [&](int32_t first, int32_t count, int) {
        // One ring per band, so slots and tags are not shared between threads; the price is that
        // rows near a cut are filtered twice.
        TFilteredRows ring(DstW, ringRows, 24);
        // The vector kernel reads whole groups of taps past the row's end: it works on a padded copy.
        std::vector<uint8_t> padded(dense.Usable ? rowBytes + IEDenseRowPadding(dense) : 0);
        const auto filter = [&](int32_t y, uint8_t* o) {
          const uint8_t* s = SL(Src, y);
          if (dense.Usable) {
            std::memcpy(padded.data(), s, rowBytes);
            IEKernelRow24H(padded.data(), o, dense, DstW);
          } else {
            KernelRowH<uint8_t, 3>(s, o, cols, DstW, 255);
          }
        };
        std::vector<int32_t> accum(static_cast<size_t>(std::min(DstW * 3, 2048)));
        std::vector<const uint8_t*> tapRows;
        for (int32_t i = first; i < first + count; ++i) {
          tapRows.clear();
          // Collects the addresses of the whole list before combining them. The ring is at least
          // as tall as the list's span, so making a later row cannot overwrite an earlier one of
          // the same list.
          for (int32_t t = rows.start[i]; t < rows.start[i + 1]; ++t) tapRows.push_back(ring.Row(rows.pix[t], filter));
          if (workers <= 1) {
            KernelRowV<uint8_t>(tapRows.data(), rows, i, DstW * 3, SL(Dst, i), accum, 255);
            prog.Changed(percent(i + 1));
          } else {
            KernelRowV<uint8_t>(tapRows.data(), rows, i, DstW * 3, dstRows[size_t(i)], accum, 255);
            done.fetch_add(1, std::memory_order_relaxed);
          }
        }
      },
      workers > 1 && prog.Active()
          ? std::function<void()>([&] { prog.Changed(percent(done.load(std::memory_order_relaxed))); })
          : nullptr);
}

// The single-channel kernel resampler of the 8-bit, 16-bit and 1-bit variants, on the caller's thread.
// T is the sample type; OneBit reads a 1-bit source (set bit 255) and writes gray into ie24RGB.
template <typename T, bool OneBit>
void KernelResample1(TIEBitmap* Src, TIEBitmap* Dst, const TIEResampleKernel& k) {
  const int32_t SrcW = Src->Width(), SrcH = Src->Height();
  const int32_t DstW = Dst->Width(), DstH = Dst->Height();
  if (SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0) return;
  const int32_t maxv = sizeof(T) == 1 ? 255 : 65535;
  const TIEWeightTable cols = MakeWeightTable(IEBuildContributors(SrcW, DstW, k, true), SrcW, 1, maxv);
  const TIEWeightTable rows = MakeWeightTable(IEBuildContributors(SrcH, DstH, k, true), SrcH, 1, maxv);
  std::vector<uint8_t> expanded(OneBit ? SrcW : 0);
  const auto filter = [&](int32_t y, uint8_t* o) {
    const uint8_t* s = SL(Src, y);
    if constexpr (OneBit) {
      // Bits become full black or white bytes first, so the byte kernel can average them into gray
      // levels.
      for (int32_t x = 0; x < SrcW; ++x) expanded[x] = IEGetBit(s, x) ? 255 : 0;
      s = expanded.data();
    }
    KernelRowH<T, 1>(reinterpret_cast<const T*>(s), reinterpret_cast<T*>(o), cols, DstW, maxv);
  };
  std::vector<std::conditional_t<sizeof(T) == 1, int32_t, int64_t>> accum(std::min(DstW, 2048));
  std::vector<const T*> tapRows;
  // The one-bit variant has one gray sample per pixel but a destination of three bytes per pixel,
  // so a row is finished here and then copied into all three channels.
  std::vector<T> line(OneBit ? DstW : 0);
  // Writes destination row i from the rows of its list (in tapRows).
  const auto writeRow = [&](int32_t i) {
    uint8_t* d = SL(Dst, i);
    if constexpr (OneBit) {
      KernelRowV<T>(tapRows.data(), rows, i, DstW, line.data(), accum, maxv);
      for (int32_t x = 0; x < DstW; ++x) d[x * 3] = d[x * 3 + 1] = d[x * 3 + 2] = static_cast<uint8_t>(line[x]);
    } else {
      KernelRowV<T>(tapRows.data(), rows, i, DstW, reinterpret_cast<T*>(d), accum, maxv);
    }
  };
  // Running on one thread, streaming never repeats a row, so the choice depends just on the switch
  // and on overlap, without StreamWorkers.
  if (!gStreamRows.load(std::memory_order_relaxed) || IEMayOverlap(Src, Dst)) {
    TIEWorkBitmap work(DstW, SrcH, sizeof(T) * 8);
    {
      TIEAccessScope acc(Src, TIEDataAccess{iedRead});
      for (int32_t y = 0; y < SrcH; ++y) filter(y, static_cast<uint8_t*>(work.GetScanline(y)));
    }
    // Opened after the read scope has closed: with overlapping buffers the source is read
    // completely before the first destination row is written.
    TIEAccessScope acc(Dst, TIEDataAccess{iedWrite});
    for (int32_t i = 0; i < DstH; ++i) {
      tapRows.clear();
      for (int32_t t = rows.start[i]; t < rows.start[i + 1]; ++t)
        tapRows.push_back(reinterpret_cast<const T*>(work.GetScanline(rows.pix[t])));
      writeRow(i);
    }
    return;
  }
  // The ring has the sample depth of T, and its rows are cast back to T when collected.
  TFilteredRows ring(DstW, std::min(RingRows(rows, DstH), SrcH), sizeof(T) * 8);
  TIEAccessScope readSrc(Src, TIEDataAccess{iedRead});
  TIEAccessScope writeDst(Dst, TIEDataAccess{iedWrite});
  for (int32_t i = 0; i < DstH; ++i) {
    tapRows.clear();
    for (int32_t t = rows.start[i]; t < rows.start[i + 1]; ++t)
      tapRows.push_back(reinterpret_cast<const T*>(ring.Row(rows.pix[t], filter)));
    writeRow(i);
  }
}

}  // namespace

// ---- sizes ---------------------------------------------------------------------------------------

bool _IEAdjustResampleDimensions(int32_t& iTargetWidth, int32_t& iTargetHeight, int32_t iBitmapWidth,
                                 int32_t iBitmapHeight, bool bMaintainAspectRatio) {
  // Resolves special sizes in place: 0 means the source's size, -1 means derived from the other
  // side by the source's proportions, and other negative values lose their sign. Such requests
  // switch the aspect ratio fitting off, because one side is not a real limit to fit within.
  if (iTargetWidth < 1 || iTargetHeight < 1) bMaintainAspectRatio = false;
  // With both sides negative neither can be derived from the other; the arguments are left as they
  // were.
  if (iTargetWidth < 0 && iTargetHeight < 0) return false;
  const auto limit = [](int64_t v) -> int32_t {
    if (v < 1) return 1;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(v);
  };
  int64_t w = iTargetWidth, h = iTargetHeight;
  // For an 800 x 600 source and a target of -1 x 300 this gives 800 * 300 / 600 = 400. The product
  // is formed in 64 bits, since two large sizes would overflow 32.
  if (w == -1)
    w = iBitmapHeight != 0 ? static_cast<int64_t>(iBitmapWidth) * iTargetHeight / iBitmapHeight : 1;
  else if (w == 0)
    w = iBitmapWidth;
  else if (w < 0)
    w = -w;
  const int32_t fw = limit(w);
  // Uses the width already resolved, so a width of 0 has become the source's width by now: 400 x
  // -1 for an 800 x 600 source gives 600 * 400 / 800 = 300.
  if (h == -1)
    h = iBitmapWidth != 0 ? static_cast<int64_t>(iBitmapHeight) * fw / iBitmapWidth : 1;
  else if (h == 0)
    h = iBitmapHeight;
  else if (h < 0)
    h = -h;
  const int32_t fh = limit(h);
  iTargetWidth = fw;
  iTargetHeight = fh;
  if (bMaintainAspectRatio && iBitmapWidth > 0 && iBitmapHeight > 0) {
    const TPoint p = GetImageSizeWithinArea(iBitmapWidth, iBitmapHeight, fw, fh, true, _fmFitWithinRect);
    // Fitting a very long or very flat picture can bring one side down to 0; at least one pixel is
    // kept.
    iTargetWidth = std::max(1, p.X);
    iTargetHeight = std::max(1, p.Y);
  }
  return true;
}

// ---- entry points --------------------------------------------------------------------------------

void Resample1x1(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg) {
  auto* s = dynamic_cast<TIEBitmap*>(SrcImg);
  auto* d = dynamic_cast<TIEBitmap*>(DstImg);
  if (!s || !d || s->IsEmpty()) return;
  const TRGB c = s->GetPixels(0, 0);
  // Red goes into the lowest byte: (10, 20, 30) becomes 10 + 5120 + 1966080 = 1971210.
  d->Fill(static_cast<double>(c.r + c.g * 256 + c.b * 65536));
}

// The order of the tests decides the route: filters with their own algorithms for matching formats
// first, then gray pictures, and at last everything else as 24-bit. DstImg must already have its
// final size; unsuitable input returns without touching it.
void _ResampleEx(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, TIEBitmap* SrcAlpha, TResampleFilter FilterType,
                 const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!SrcImg || !DstImg) return;
  const int32_t SrcW = SrcImg->GetWidth(), SrcH = SrcImg->GetHeight();
  if (SrcW <= 0 || SrcH <= 0) return;
  if (SrcW == 1 && SrcH == 1) {
    Resample1x1(SrcImg, DstImg);
    return;
  }
  if (DstImg->GetWidth() <= 0 || DstImg->GetHeight() <= 0) return;
  const TIEPixelFormat spf = SrcImg->GetPixelFormat(), dpf = DstImg->GetPixelFormat();
  // The dedicated routines need source and destination in the same format. Any other pairing
  // changes the filter and goes on down the function.
  if (FilterType == rfBilinear || FilterType == rfBicubic) {
    if ((spf == ie24RGB && dpf == ie24RGB) || (spf == ie8g && dpf == ie8g)) {
      _IEQResampleBytes(SrcImg, DstImg, SrcAlpha, FilterType == rfBicubic ? 1 : 0, fOnProgress, Sender);
      return;
    }
    if ((spf == ie48RGB && dpf == ie48RGB) || (spf == ie16g && dpf == ie16g)) {
      _IEQResampleWords(SrcImg, DstImg, FilterType == rfBicubic ? 1 : 0, fOnProgress, Sender);
      return;
    }
    FilterType = FallbackFilter();
  }
  if (FilterType >= rfWICNearestNeighbor && FilterType <= rfWICFant) {
    IEWICResample(SrcImg, DstImg, SrcAlpha, FilterType, fOnProgress, Sender);
    return;
  }
  // ResampleGray sends bilinear and bicubic back to this function, but no endless loop arises: for
  // gray pairs they are handled above, and otherwise the filter has been replaced.
  if (spf == ie8g && dpf == ie8g && IsTIEBitmap(SrcImg) && IsTIEBitmap(DstImg)) {
    _Resampleie8g(static_cast<TIEBitmap*>(SrcImg), static_cast<TIEBitmap*>(DstImg), FilterType);
    return;
  }
  if (spf == ie16g && dpf == ie16g && IsTIEBitmap(SrcImg) && IsTIEBitmap(DstImg)) {
    _Resampleie16g(static_cast<TIEBitmap*>(SrcImg), static_cast<TIEBitmap*>(DstImg), FilterType);
    return;
  }
  TIEBaseBitmap* src = SrcImg;
  // Owns the converted source until the function returns, since src then points into it.
  std::unique_ptr<TIEBitmap> copy;
  if (spf != ie24RGB) {
    if (!IsTIEBitmap(SrcImg) || !IsTIEBitmap(DstImg)) return;
    copy = std::make_unique<TIEBitmap>();
    if (!IECopyAs24(static_cast<TIEBitmap*>(SrcImg), *copy)) return;
    src = copy.get();
  }
  // Tested before the destination is forced to 24 bits, so the projection routine receives it in
  // the format it came with.
  if (FilterType == rfProjectBW || FilterType == rfProjectWB) {
    auto* s = dynamic_cast<TIEBitmap*>(src);
    auto* d = dynamic_cast<TIEBitmap*>(DstImg);
    if (s && d) _ResampleProject24Bit(s, d, FilterType == rfProjectWB, fOnProgress, Sender);
    return;
  }
  if (!EnsureFormat(DstImg, ie24RGB)) return;
  if (FilterType == rfFastLinear) {
    _ResampleLinearEx(src, DstImg, fOnProgress, Sender);
    return;
  }
  // Null remains possible at this point, so the pointer must be checked before KernelResample24
  // dereferences it.
  const TIEResampleKernel* k = IEResampleKernel(FilterType);
  if (!k) {
    // Only rfNone has neither kernel nor algorithm of its own here: a nearest stretch.
    _IEBmpStretchEx(src, DstImg, fOnProgress, Sender);
    return;
  }
  KernelResample24(src, DstImg, *k, fOnProgress, Sender);
}

namespace {

bool IsWICFilter(TResampleFilter f) { return f >= rfWICNearestNeighbor && f <= rfWICFant; }

// Empty buffers need nothing and a one-pixel source fills the destination.
bool HandledWithoutKernel(TIEBitmap* Src, TIEBitmap* Dst) {
  // True tells the caller to stop, whether because nothing can be done or because the fill has
  // already done it.
  if (!Src || !Dst || Src->IsEmpty() || Dst->IsEmpty()) return true;
  if (Src->Width() == 1 && Src->Height() == 1) {
    Resample1x1(Src, Dst);
    return true;
  }
  return false;
}

// The single-channel resamplers of gray pictures: T is the sample type; FastLinear is the fast
// resampler of that depth.
template <typename T>
void ResampleGray(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter FilterType,
                  void (*FastLinear)(TIEBitmap*, TIEBitmap*, const TIEProgressEvent&, TObject*)) {
  if (HandledWithoutKernel(Src, Dst)) return;
  if (IsWICFilter(FilterType)) {
    IEWICResample(Src, Dst, nullptr, FilterType);
    return;
  }
  switch (FilterType) {
    case rfBilinear:
    case rfBicubic:
      // _ResampleEx has the quadratic routines for matching gray formats, so these filters are
      // passed there with the source's alpha.
      _ResampleEx(Src, Dst, Src->HasAlphaChannel() ? Src->AlphaChannel() : nullptr, FilterType);
      return;
    case rfFastLinear:
    // The projection filters have no gray version here and share the fast resampler of the depth.
    case rfProjectBW:
    case rfProjectWB:
      FastLinear(Src, Dst, nullptr, nullptr);
      return;
    case rfNone:
      _IEBmpStretchEx(Src, Dst);
      return;
    default:
      break;
  }
  if (const TIEResampleKernel* k = IEResampleKernel(FilterType)) KernelResample1<T, false>(Src, Dst, *k);
}

}  // namespace

void _Resampleie8g(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter FilterType) {
  ResampleGray<uint8_t>(Src, Dst, FilterType, _ResampleLinear8g);
}

void _Resampleie16g(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter FilterType) {
  ResampleGray<uint16_t>(Src, Dst, FilterType, _ResampleLinear16g);
}

void _Resample1bitEx(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter FilterType) {
  if (HandledWithoutKernel(Src, Dst)) return;
  switch (FilterType) {
    // The projection runs before the change to 24 bits below, on the destination as given;
    // _IEResampleIEBitmap has made it 1-bit for this case.
    case rfProjectBW:
    case rfProjectWB:
      _ResampleProject1Bit(Src, Dst, FilterType == rfProjectWB);
      return;
    case rfNone:
      if (EnsureFormat(Dst, ie1g)) _IEBmpStretchEx(Src, Dst);
      return;
    default:
      break;
  }
  // Every other filter writes gray levels: the destination must hold them.
  if (!EnsureFormat(Dst, ie24RGB)) return;
  if (IsWICFilter(FilterType)) {
    IEWICResample(Src, Dst, nullptr, FilterType);
    return;
  }
  // The two smoother filters have no separate 1-bit form and use the linear one too.
  switch (FilterType) {
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic:
      _ResampleLinear1BitEx(Src, Dst);
      return;
    default:
      break;
  }
  if (const TIEResampleKernel* k = IEResampleKernel(FilterType)) KernelResample1<uint8_t, true>(Src, Dst, *k);
}

void IEWICResample(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, TIEBitmap* SrcAlpha, TResampleFilter FilterType,
                   const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!SrcImg || !DstImg || SrcImg->GetWidth() <= 0 || SrcImg->GetHeight() <= 0 || DstImg->GetWidth() <= 0 ||
      DstImg->GetHeight() <= 0)
    return;
  TIEBaseBitmap* src = SrcImg;
  std::unique_ptr<TIEBitmap> copy;
  TIEPixelFormat spf = SrcImg->GetPixelFormat();
  // These formats are resampled directly; others are first copied to 24 bits.
  const bool own = spf == ie24RGB || spf == ie8g || spf == ie48RGB || spf == ie16g;
  // Nearest neighbour mixes no values, so any known format can be stretched as it is and the
  // destination takes the source's format. Hence the test before the conversion.
  if (FilterType == rfWICNearestNeighbor && spf != ienull) {
    if (EnsureFormat(DstImg, spf)) _IEBmpStretchEx(SrcImg, DstImg, fOnProgress, Sender);
    return;
  }
  if (!own) {
    if (!IsTIEBitmap(SrcImg)) return;
    copy = std::make_unique<TIEBitmap>();
    if (!IECopyAs24(static_cast<TIEBitmap*>(SrcImg), *copy)) return;
    src = copy.get();
    // From here the copy counts as the source, so the destination is also made 24-bit and the byte
    // routine is chosen.
    spf = ie24RGB;
  }
  if (!EnsureFormat(DstImg, spf)) return;
  // 0 and 1 are the values _ResampleEx passes for bilinear and bicubic; 2 covers the WIC filters
  // that remain.
  const int32_t filter = FilterType == rfWICLinear ? 0 : (FilterType == rfWICCubic ? 1 : 2);
  if (spf == ie24RGB || spf == ie8g)
    _IEQResampleBytes(src, DstImg, spf == ie24RGB ? SrcAlpha : nullptr, filter, fOnProgress, Sender);
  else
    _IEQResampleWords(src, DstImg, filter, fOnProgress, Sender);
}

// Resamples into dest at the size dest already has, first the colours, then the alpha channel as a
// separate gray picture. dest's pixel format may change on the way.
void _IEResampleIEBitmap(TIEBitmap* source, TIEBitmap* dest, TResampleFilter FilterType,
                         const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!source || !dest) return;
  // Equal sizes need no filtering, so the filter is ignored and the content is assigned.
  if (source->Width() == dest->Width() && source->Height() == dest->Height()) {
    dest->Assign(source);
    return;
  }
  if (source->IsEmpty() || dest->Width() <= 0 || dest->Height() <= 0) return;
  if (FilterType == rfNone) {
    if (EnsureFormat(dest, source->PixelFormat())) _IEBmpStretchEx(source, dest, fOnProgress, Sender);
  } else if (source->PixelFormat() == ie1g) {
    const bool project = FilterType == rfProjectBW || FilterType == rfProjectWB;
    // The projection keeps two levels, whereas the other filters produce gray levels that a 1-bit
    // destination could not hold.
    if (!EnsureFormat(dest, project ? ie1g : ie24RGB)) return;
    _Resample1bitEx(source, dest, FilterType);
  } else {
    _ResampleEx(source, dest, source->HasAlphaChannel() ? source->AlphaChannel() : nullptr, FilterType, fOnProgress,
                Sender);
  }
  if (source->HasAlphaChannel()) {
    TIEBitmap* sa = source->AlphaChannel();
    TIEBitmap* da = dest->AlphaChannel();
    if (FilterType == rfNone)
      _IEBmpStretchEx(sa, da);
    else
      _Resampleie8g(sa, da, FilterType);
    // The full mark belongs to the channel rather than to its samples, so it is carried over
    // separately.
    da->SetFull(sa->Full());
  }
}

void _IEResampleIEBitmap2(TIEBitmap* sourceANDdest, TResampleFilter FilterType, int32_t NewWidth, int32_t NewHeight,
                          const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!sourceANDdest) return;
  if (sourceANDdest->Width() == NewWidth && sourceANDdest->Height() == NewHeight) return;
  if (NewWidth <= 0 || NewHeight <= 0) return;
  TIEBitmap copy;
  // Source and destination are one object, so the pixels must be copied before Resize changes
  // them. The copy then serves as the source and the resized bitmap is overwritten.
  copy.Assign(sourceANDdest);
  sourceANDdest->Resize(NewWidth, NewHeight, 0.0, 255, iehLeft, ievTop);
  _IEResampleIEBitmap(&copy, sourceANDdest, FilterType, fOnProgress, Sender);
}

// Replaces the colour of fully transparent pixels in place; an alpha of 1 already leaves a pixel
// alone. Formats other than ie24RGB are ignored, because the rows are accessed as arrays of TRGB.
void _IESetAlpha0Color(TIEBitmap* bitmap, TRGB cl) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  TIEBitmap* a = bitmap->AlphaChannel();
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ar = SL(a, y);
    auto* px = reinterpret_cast<TRGB*>(SL(bitmap, y));
    for (int32_t x = 0; x < w; ++x)
      if (ar[x] == 0) px[x] = cl;
  }
}
