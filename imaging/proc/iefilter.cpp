// Convolution and the 3 x 3 filters. Both work a row at a time on padded copies of the source rows (the
// edge pixels repeated), so the inner loops run over plain contiguous bytes without clamping; the sums
// are made in the same order as the per-pixel formula, so the pixels do not depend on the banding.
#include "imaging/proc/iefilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/duvarezproc.h"
#include "platform/core/SysUtils.h"

namespace {

// Row r of the source, copied with pad pixels repeated at each end (pixel size C bytes).
void PadRow(const uint8_t* src, int32_t w, int32_t pad, int C, uint8_t* dst) {
  // Needs at least one pixel in the row. Pixels A B C with a pad of 2 become A A A B C C C, so
  // source column x ends up at column x + pad.
  for (int32_t i = 0; i < pad; ++i) std::memcpy(dst + static_cast<size_t>(i) * C, src, static_cast<size_t>(C));
  std::memcpy(dst + static_cast<size_t>(pad) * C, src, static_cast<size_t>(w) * C);
  for (int32_t i = 0; i < pad; ++i)
    std::memcpy(dst + (static_cast<size_t>(pad) + w + i) * C, src + static_cast<size_t>(w - 1) * C,
                static_cast<size_t>(C));
}

inline uint8_t RoundClampByte(double v) {
  // In the default rounding mode halves go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes
  // 4.
  const double r = std::nearbyint(v);
  if (!(r > 0)) return 0;  // also NaN
  return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

}  // namespace

// ---- convolution ----------------------------------------------------------------------------------------------------

TConvolveThread::TConvolveThread(bool useThread, int32_t x1_, int32_t y1_, int32_t x2_, int32_t y2_,
                                 const TConvolveSharedFields& sharedFields_, int32_t threadIndex_)
    : TIEExecutor(useThread),
      fShared(sharedFields_),
      fX1(x1_),
      fY1(y1_),
      fX2(x2_),
      fY2(y2_),
      fThreadIndex(threadIndex_),
      fInline(!useThread) {}

void TConvolveThread::DoProgress() {
  if (fShared.OnProgress) fShared.OnProgress(fShared.Sender, fLastPer);
}

// Builds each output row by adding, for every kernel row and column, the weighted bytes of a
// shifted source row into a row of doubles, which is scaled and rounded once at the end. Bands
// share the source for reading only and write separate rows of newbmp, so they need no lock.
void TConvolveThread::Execute() {
  if (fY2 < fY1 || fX2 < fX1) return;
  const TConvolveSharedFields& s = fShared;
  const int32_t W = s.bitmapMaxX + 1;
  // Kernel extents from the maps (row by row, centred).
  int32_t hx = 0, hy = 0;
  for (int32_t k = 0; k < s.ksize; ++k) {
    // The largest offset gives the half size: offsets -1 to 1 mean hx = 1 and a kernel 3 wide.
    hx = std::max(hx, std::abs(s.coXMap[k]));
    hy = std::max(hy, std::abs(s.coYMap[k]));
  }
  const int32_t kw = 2 * hx + 1, kh = 2 * hy + 1;
  const int32_t n = fX2 - fX1 + 1;  // output columns
  const size_t bytes = static_cast<size_t>(n) * 3;
  std::vector<uint8_t> pad(static_cast<size_t>(W + 2 * hx) * 3);
  std::vector<double> acc(bytes);
  for (int32_t y = fY1; y <= fY2; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int32_t j = 0; j < kh; ++j) {
      // Rows beyond the top or bottom are replaced by the edge row: for y = 0 and hy = 1 the first
      // kernel row reads row 0.
      const int32_t r = std::clamp(y + j - hy, 0, s.bitmapMaxY);
      PadRow(static_cast<const uint8_t*>(s.bitmap->GetScanLine(r)), W, hx, 3, pad.data());
      for (int32_t i = 0; i < kw; ++i) {
        const double kv = s.kernel[j * kw + i];
        // Output column x reads padded column x + i (source column x + i - hx).
        const uint8_t* src = pad.data() + static_cast<size_t>(fX1 + i) * 3;
        double* a = acc.data();
        // Shifts are whole pixels of 3 bytes, so each sum gathers bytes of one channel and the
        // loop need not tell the channels apart.
        for (size_t b = 0; b < bytes; ++b) a[b] += kv * src[b];
      }
    }
    uint8_t* d = static_cast<uint8_t*>(s.newbmp->GetScanLine(y)) + static_cast<size_t>(fX1) * 3;
    for (size_t b = 0; b < bytes; ++b) d[b] = RoundClampByte(acc[b] * s.factor);
    // Only the first band keeps a percentage, and its own share of rows stands for the whole job,
    // so the callback is not called from several bands.
    if (fThreadIndex == 0 && s.OnProgress) {
      // A band of one row is done with its row.
      const int32_t per = fY2 == fY1 ? 100 : std::min(100, Trunc(static_cast<double>(y - fY1) / (fY2 - fY1) * 100));
      if (per != fLastPer) {
        fLastPer = per;
        if (fInline) DoProgress();
      }
    }
  }
}

// Splits rows y1 to Y2 - 1 into n bands with inclusive ends, the last one running to the final
// row. Rows 0 to 9 in 4 bands give a step of 2 and the bands 0-2, 3-5, 6-8 and 9-9. With more
// bands than rows, some end before they start, and Execute returns at once for those.
std::vector<TConvolveBand> IEConvolveBands(int32_t y1, int32_t Y2, int32_t n) {
  std::vector<TConvolveBand> r;
  if (n < 1) n = 1;
  const int32_t step = (Y2 - 1 - y1) / n;
  int32_t first = y1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t last = i == n - 1 ? Y2 - 1 : first + step;
    // A band starting below the last row is empty.
    r.push_back({first, std::min(last, Y2 - 1)});
    first = last + 1;
  }
  return r;
}

// Convolves the rectangle from x1, y1 up to but not including x2, y2, after clipping it to the
// picture. Pixels outside the rectangle still count as neighbours of those inside. Unsuitable
// arguments leave the bitmap untouched, without an error.
void IEConvolve(TIEBitmap* bitmap, std::span<const double> kernel, int32_t kernelWidth, int32_t kernelHeight,
                double factor, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& fOnProgress,
                TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || factor == 0 || !std::isfinite(factor)) return;
  // Both sizes must be odd so that the kernel has a centre pixel.
  if (kernelWidth <= 0 || kernelHeight <= 0 || kernelWidth % 2 == 0 || kernelHeight % 2 == 0) return;
  // Multiplied in 64 bits, so huge sizes cannot wrap round and pass the length test below.
  const int64_t ksize64 = static_cast<int64_t>(kernelWidth) * kernelHeight;
  if (static_cast<int64_t>(kernel.size()) < ksize64) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  const int32_t X2 = std::min(x2, W), Y2 = std::min(y2, H);
  if (X2 <= x1 || Y2 <= y1) return;
  const int32_t ksize = static_cast<int32_t>(ksize64);
  std::vector<int32_t> coX(static_cast<size_t>(ksize)), coY(static_cast<size_t>(ksize));
  int32_t k = 0;
  // Row by row, the order in which Execute indexes the weights: in a 3 x 3 kernel k = 0 is offset
  // (-1, -1) and k = 5 is (1, 0).
  for (int32_t dy = -(kernelHeight / 2); dy <= kernelHeight / 2; ++dy)
    for (int32_t dx = -(kernelWidth / 2); dx <= kernelWidth / 2; ++dx, ++k) {
      coX[static_cast<size_t>(k)] = dx;
      coY[static_cast<size_t>(k)] = dy;
    }
  // Workers write the result while others read the source: it stays in memory, never in a shared window.
  TIEBitmap newbmp;
  newbmp.SetLocation(ieMemory);
  if (!newbmp.Allocate(W, H, ie24RGB)) return;
  // A file-stored source gets a single worker, as several would read its rows at the same time.
  const int32_t n = bitmap->Location() == ieFile ? 1 : std::max(1, IEGetRequiredThreads(W, H));
  TConvolveSharedFields sh;
  sh.kernel = kernel.data();
  sh.factor = factor;
  sh.bitmap = bitmap;
  sh.ksize = ksize;
  sh.newbmp = &newbmp;
  sh.coXMap = coX.data();
  sh.coYMap = coY.data();
  sh.bitmapMaxX = W - 1;
  sh.bitmapMaxY = H - 1;
  sh.OnProgress = fOnProgress;
  sh.Sender = Sender;
  {
    TIEThreadPool pool;
    const auto bands = IEConvolveBands(y1, Y2, n);
    for (size_t i = 0; i < bands.size(); ++i)
      pool.Add(new TConvolveThread(n > 1, x1, bands[i].First, X2 - 1, bands[i].Last, sh, static_cast<int32_t>(i)));
    // All bands must have ended before the copy below overwrites the source they read.
    pool.Join();
  }
  // Only the rectangle is copied, because the rest of newbmp was never filled.
  newbmp.CopyRectTo(bitmap, x1, y1, x1, y1, X2 - x1, Y2 - y1, false);
  bitmap->Changed();
}

// ---- 3 x 3 filters --------------------------------------------------------------------------------------------------

namespace {

// C is the number of bytes per pixel, 3 for colour and 1 for grey; it sets the distance between
// horizontal neighbours, so both formats share this code. The result goes to a separate bitmap,
// since each row still needs the unfiltered row above it.
template <int C>
void ApplyFilterRows(TIEBitmap* bitmap, const TGraphFilter& filter, int32_t fSelx1, int32_t fSely1, int32_t fSelx2,
                     int32_t fSely2, TProgressRec* Progress) {
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  const int32_t x1 = std::max(fSelx1, 0), y1 = std::max(fSely1, 0);
  const int32_t X2 = std::min(fSelx2, W), Y2 = std::min(fSely2, H);
  if (X2 <= x1 || Y2 <= y1) return;
  // A divisor of 0 means no division, which the "None" preset relies on.
  const int32_t div = filter.Divisor == 0 ? 1 : filter.Divisor;
  // T[3r + c][v] = Values[r][c] x v.
  std::vector<int32_t> T(9 * 256);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) T[static_cast<size_t>((3 * r + c) * 256 + v)] = filter.Values[r][c] * v;
  TIEBitmap result;
  result.SetLocation(ieMemory);
  if (!result.Allocate(W, H, C == 3 ? ie24RGB : ie8g)) return;
  // Padded copies of the three rows: column x of the picture at x + 1.
  std::vector<uint8_t> rows[3];
  for (auto& r : rows) r.resize(static_cast<size_t>(W + 2) * C);
  const size_t n = static_cast<size_t>(X2 - x1) * C;
  // Aims slightly past 100 so that truncation cannot leave the last row short: 10 rows give 10.53
  // per row, and the final 105 is capped at 100 below.
  if (Progress) Progress->per1 = 100.0 / (Y2 - y1 - 1 + 0.5);
  // No percentage equals -1, so the first one is reported even when it is 0.
  int32_t last = -1;
  const int32_t* t = T.data();
  for (int32_t y = y1; y < Y2; ++y) {
    // The edge rows stand in for missing neighbours: the top row uses rows 0, 0 and 1.
    const int32_t src[3] = {std::max(y - 1, 0), y, std::min(y + 1, H - 1)};
    for (int i = 0; i < 3; ++i) {
      PadRow(static_cast<const uint8_t*>(bitmap->GetRow(src[i])), W, 1, C, rows[i].data());
      // The pixels are copied by now, so the row can be released; each GetRow is paired with one
      // FreeRow, also when an edge row is fetched twice.
      bitmap->FreeRow(src[i]);
    }
    const uint8_t* a = rows[0].data() + static_cast<size_t>(x1) * C;  // left neighbour of the first column
    const uint8_t* o = rows[1].data() + static_cast<size_t>(x1) * C;
    const uint8_t* b = rows[2].data() + static_cast<size_t>(x1) * C;
    uint8_t* d = static_cast<uint8_t*>(result.GetScanLine(y)) + static_cast<size_t>(x1) * C;
    for (size_t i = 0; i < n; ++i) {
      const int32_t s = t[a[i]] + t[256 + a[i + C]] + t[512 + a[i + 2 * C]] + t[768 + o[i]] + t[1024 + o[i + C]] +
                        t[1280 + o[i + 2 * C]] + t[1536 + b[i]] + t[1792 + b[i + C]] + t[2048 + b[i + 2 * C]];
      // The sign is dropped before dividing, so a negative response shows as brightness: with
      // divisor 1, a sum of -40 gives 40 and -300 is limited to 255. A negative divisor gives 0 or
      // less, hence black.
      const int32_t v = std::abs(s) / div;
      d[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    if (Progress) {
      const int32_t per = std::min(100, Trunc((y - y1 + 1) * Progress->per1));
      if (per != last) {
        last = per;
        if (Progress->fOnProgress) Progress->fOnProgress(Progress->Sender, per);
      }
    }
  }
  result.CopyRectTo(bitmap, x1, y1, x1, y1, X2 - x1, Y2 - y1, false);
  bitmap->Changed();
}

}  // namespace

void _ApplyFilter(TIEBitmap* bitmap, const TGraphFilter& filter, int32_t fSelx1, int32_t fSely1, int32_t fSelx2,
                  int32_t fSely2, TProgressRec& Progress) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  ApplyFilterRows<3>(bitmap, filter, fSelx1, fSely1, fSelx2, fSely2, &Progress);
}

void _ApplyFilter8g(TIEBitmap* bitmap, const TGraphFilter& filter, int32_t fSelx1, int32_t fSely1, int32_t fSelx2,
                    int32_t fSely2) {
  if (!bitmap || bitmap->PixelFormat() != ie8g) return;
  ApplyFilterRows<1>(bitmap, filter, fSelx1, fSely1, fSelx2, fSely2, nullptr);
}

// ---- presets --------------------------------------------------------------------------------------------------------

namespace {

// The two lists run in parallel by index. Filters are allocated one by one so that a pointer from
// IEGetFilter stays valid when the list grows.
struct TPresets {
  std::vector<std::unique_ptr<TGraphFilter>> filters;
  std::vector<String> names;
  bool made = false;
};
// Made on first use and never destroyed: the module's start-up may run from a static initialiser and its
// shutdown from an exit handler, before or after this file's static objects live.
TPresets& Presets() {
  static TPresets* p = new TPresets;
  return *p;
}
// Recursive because IEInitFilterPresets holds it while adding filters through IEAddNewFilter,
// which locks it again.
std::recursive_mutex& PresetsLock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

struct TBuiltIn {
  const char16_t* name;
  TGraphFilter f;
};
// The position here becomes the filter's index. Weights that add up to the divisor keep flat areas
// unchanged; "Edges" adds up to 0 and turns them black, and "Low Pass 1" has 9 over 10, so a flat
// 200 becomes 180.
const TBuiltIn kBuiltIn[9] = {
    {u"None", {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0}},
    {u"Blur", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9}},
    {u"Edges", {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1}},
    {u"Emboss", {{{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, 1}},
    {u"High Pass 1", {{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1}},
    {u"High Pass 2", {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1}},
    {u"High Pass 3", {{{1, -2, 1}, {-2, 5, -2}, {1, -2, 1}}, 1}},
    {u"Low Pass 1", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10}},
    {u"Low Pass 2", {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16}},
};

void ApplyPreset(TDuvarEzProc* p, int32_t index) {
  // An unknown index is ignored here, whereas IEGetFilter would throw.
  if (index < 0 || index >= IEGetFiltersCount()) return;
  p->ApplyFilter(*IEGetFilter(index));
}

// The list as it must be for every call: made on first use when the start-up has not made it.
TPresets& Ready() {
  // Call it with PresetsLock held, since it reads the made flag.
  TPresets& p = Presets();
  if (!p.made) IEInitFilterPresets();
  return p;
}

}  // namespace

// Reads the built-in table and not the list, so it knows only indices 0 to 8, returns an empty
// string for others and does not depend on the list having been made.
String FiltPresNames(int32_t index) { return index >= 0 && index < 9 ? String(kBuiltIn[index].name) : String(); }

void IEInitFilterPresets() {
  std::lock_guard<std::recursive_mutex> l(PresetsLock());
  TPresets& p = Presets();
  // Set on every call, even when the list already exists.
  TDuvarEzProc::ApplyFilterPresetHook = ApplyPreset;
  if (p.made) return;
  // Must be set before the loop: IEAddNewFilter goes through Ready, which would otherwise start
  // this function again without end.
  p.made = true;
  for (int32_t i = 0; i < 9; ++i) IEAddNewFilter(kBuiltIn[i].f, FiltPresNames(i));
}

// Stores a copy of the filter and returns its index. The built-in ones are made first, so the
// first filter added by a caller gets 9.
int32_t IEAddNewFilter(const TGraphFilter& filter, const String& name) {
  std::lock_guard<std::recursive_mutex> l(PresetsLock());
  TPresets& p = Ready();
  p.filters.push_back(std::make_unique<TGraphFilter>(filter));
  p.names.push_back(name);
  return static_cast<int32_t>(p.filters.size()) - 1;
}

// The list keeps ownership. The pointer is good until IEFreeFilterPresets, and changes made
// through it alter the stored filter for later users.
TGraphFilter* IEGetFilter(int32_t i) {
  std::lock_guard<std::recursive_mutex> l(PresetsLock());
  TPresets& p = Ready();
  if (i < 0 || i >= static_cast<int32_t>(p.filters.size()))
    throw EIEException("List index out of bounds (" + IntToStr(i) + ")");
  return p.filters[static_cast<size_t>(i)].get();
}

String IEGetFilterName(int32_t i) {
  std::lock_guard<std::recursive_mutex> l(PresetsLock());
  TPresets& p = Ready();
  if (i < 0 || i >= static_cast<int32_t>(p.names.size()))
    throw EIEException("List index out of bounds (" + IntToStr(i) + ")");
  return p.names[static_cast<size_t>(i)];
}

int32_t IEGetFiltersCount() {
  std::lock_guard<std::recursive_mutex> l(PresetsLock());
  return static_cast<int32_t>(Ready().filters.size());
}

// Filters added by callers are lost and pointers from IEGetFilter become invalid. Clearing the
// flag lets the next access build the nine built-in filters again; the hook stays set and so still
// works.
void IEFreeFilterPresets() {
  std::lock_guard<std::recursive_mutex> l(PresetsLock());
  TPresets& p = Presets();
  p.filters.clear();
  p.names.clear();
  p.made = false;
}
