// Convolution and the 3 x 3 filters. Both work a row at a time on padded copies of the source rows (the
// edge pixels repeated), so the inner loops run over plain contiguous bytes without clamping; the sums
// are made in the same order as the per-pixel formula, so the pixels do not depend on the banding.
#include "imaging/proc/filters/iefilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iefilebuffer.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/filters/ietaps.h"
#include "platform/core/SysUtils.h"

namespace {

// Row r of the source, copied with pad pixels repeated at each end (pixel size C bytes).
void PadRow(const uint8_t* src, int32_t w, int32_t pad, int C, uint8_t* dst) {
  for (int32_t i = 0; i < pad; ++i) std::memcpy(dst + static_cast<size_t>(i) * C, src, static_cast<size_t>(C));
  std::memcpy(dst + static_cast<size_t>(pad) * C, src, static_cast<size_t>(w) * C);
  for (int32_t i = 0; i < pad; ++i)
    std::memcpy(dst + (static_cast<size_t>(pad) + w + i) * C, src + static_cast<size_t>(w - 1) * C,
                static_cast<size_t>(C));
}

inline uint8_t RoundClampByte(double v) {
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

void TConvolveThread::SetEdgeRows(int32_t AboveFrom, const uint8_t* Above, int32_t AboveRows, const uint8_t* Below,
                                  int32_t BelowRows) {
  fAboveFrom = AboveFrom;
  fAbove = Above;
  fAboveRows = AboveRows;
  fBelow = Below;
  fBelowRows = BelowRows;
}

void TConvolveThread::DoProgress() {
  if (fShared.OnProgress) fShared.OnProgress(fShared.Sender, fLastPer);
}

namespace {

// Columns From .. To of row Src (W pixels of C bytes), those outside the picture repeating the edge pixel.
void PadSegment(const uint8_t* Src, int32_t W, int32_t From, int32_t To, int C, uint8_t* Dst) {
  const int32_t in1 = std::max(From, 0), in2 = std::min(To, W - 1);
  uint8_t* d = Dst;
  for (int32_t c = From; c < in1; ++c, d += C) std::memcpy(d, Src, size_t(C));
  if (in2 >= in1) {
    std::memcpy(d, Src + size_t(in1) * C, size_t(in2 - in1 + 1) * C);
    d += size_t(in2 - in1 + 1) * C;
  }
  for (int32_t c = std::max(in2 + 1, From); c <= To; ++c, d += C) std::memcpy(d, Src + size_t(W - 1) * C, size_t(C));
}

}  // namespace

// The kernel types live outside the anonymous namespace: a band's scratch, declared in the header, holds
// one.

// M (kh rows of kw 16-bit integers) as the product of a column A and a row B of integers: B is the first
// non-zero row divided by the gcd of its entries, A[j] the multiple of B that row j is. The row sums
// sum(B[i] x v) less Bias fit 16 bits (Bias is 0 when the sums themselves do), the column sums of those
// plus Init = Bias x sum(A) make the whole sums, and every partial sum stays within 32 bits. False when
// M has no such form.
struct TRankOne {
  std::vector<int16_t> A, B;
  int32_t Bias = 0, Init = 0;
};

namespace {

bool RankOne(const int16_t* M, int32_t kw, int32_t kh, TRankOne& R) {
  auto at = [&](int32_t j, int32_t i) { return int32_t(M[size_t(j) * kw + i]); };
  int32_t r0 = 0;
  while (r0 < kh && std::all_of(M + size_t(r0) * kw, M + size_t(r0 + 1) * kw, [](int16_t v) { return v == 0; })) ++r0;
  if (r0 == kh) return false;
  int32_t g = 0;
  for (int32_t i = 0; i < kw; ++i) g = std::gcd(g, std::abs(at(r0, i)));
  std::vector<int16_t> b(static_cast<size_t>(kw)), a(static_cast<size_t>(kh));
  int32_t i0 = -1;
  for (int32_t i = 0; i < kw; ++i) {
    b[size_t(i)] = static_cast<int16_t>(at(r0, i) / g);
    if (i0 < 0 && b[size_t(i)] != 0) i0 = i;
  }
  int64_t sumA = 0, absA = 0, sumB = 0, posB = 0, negB = 0;
  for (int32_t j = 0; j < kh; ++j) {
    if (at(j, i0) % b[size_t(i0)] != 0) return false;
    const int32_t aj = at(j, i0) / b[size_t(i0)];
    for (int32_t i = 0; i < kw; ++i)
      if (at(j, i) != aj * b[size_t(i)]) return false;
    if (aj < -32767 || aj > 32767) return false;
    a[size_t(j)] = static_cast<int16_t>(aj);
    sumA += aj;
    absA += std::abs(aj);
  }
  for (int16_t v : b) {
    sumB += std::abs(int32_t(v));
    (v > 0 ? posB : negB) += v;
  }
  if (absA * sumB * 255 > INT32_MAX || sumB * 255 > 65535) return false;
  const int64_t bias = negB * 255 < -32768 || posB * 255 > 32767 ? negB * 255 + 32768 : 0;
  if (std::llabs(bias * sumA) + absA * 32768 > INT32_MAX) return false;
  R.A = std::move(a);
  R.B = std::move(b);
  R.Bias = int32_t(bias);
  R.Init = int32_t(bias * sumA);
  return true;
}

}  // namespace

// A kernel whose coefficients are all M[k] x 2^-Shift with small integers M: the Double products and
// sums of the per-pixel formula are then exact, so integer sums scaled by 2^-Shift are the same numbers,
// and Round(sum x factor) = Round(integer sum x (factor x 2^-Shift)). When M is the product of a column
// and a row of integers it is also applied as two passes, which sum the same integers.
struct TIntKernel {
  bool Ok = false;
  double Factor = 0;  // factor x 2^-Shift
  std::vector<int16_t> M;
  bool Separable = false;
  TRankOne R;  // M[j][i] = A[j] x B[i]
};

namespace {

TIntKernel IntegerKernel(const double* k, int32_t kw, int32_t kh, double factor) {
  TIntKernel r;
  const size_t ks = size_t(kw) * size_t(kh);
  int32_t shift = 0;
  for (size_t i = 0; i < ks; ++i) {
    if (!std::isfinite(k[i])) return r;
    int32_t s = 0;
    while (s <= 24 && std::ldexp(k[i], s) != std::trunc(std::ldexp(k[i], s))) ++s;
    if (s > 24) return r;
    shift = std::max(shift, s);
  }
  int64_t total = 0;
  r.M.resize(ks);
  for (size_t i = 0; i < ks; ++i) {
    const double m = std::ldexp(k[i], shift);
    if (std::fabs(m) > 32767) return r;
    r.M[i] = static_cast<int16_t>(m);
    total += std::abs(int32_t(r.M[i]));
  }
  if (total * 255 > INT32_MAX) return r;
  r.Factor = std::ldexp(factor, -shift);
  if (!std::isnormal(r.Factor) || std::ldexp(r.Factor, shift) != factor) return r;
  r.Ok = true;

  r.Separable = RankOne(r.M.data(), kw, kh, r.R);
  return r;
}

}  // namespace

// A band's scratch memory, sized for its kernel and columns, on the band's share of the call's block.
struct TConvolveScratch {
  int32_t hx = 0, hy = 0, kw = 1, kh = 1, n = 0;
  size_t bytes = 0, padBytes = 0;
  TIntKernel ik;
  bool box = false;
  // The box kernel's rounding, made with the rest on the caller's thread: its table is allocated.
  ieinternal::TIEBoxRound round;
  std::pmr::memory_resource* pool;
  std::pmr::vector<uint8_t> pad{pool}, ring8{pool};
  std::pmr::vector<int16_t> ring16{pool}, zeros{pool};
  std::pmr::vector<int32_t> acc{pool}, colSums{pool};
  std::pmr::vector<double> accD{pool};
  std::pmr::vector<const uint8_t*> hsrc{pool}, src{pool};
  std::pmr::vector<const int16_t*> vsrc{pool};
  explicit TConvolveScratch(std::pmr::memory_resource* Pool) : pool(Pool) {}
  int32_t ksize = 0;
  void Size(bool Touch) {
    IEBandScratch(pad, padBytes, Touch);
    if (ik.Ok && ik.Separable) {
      IEBandScratch(ring16, size_t(box ? kh + 1 : kh) * bytes, Touch);
      IEBandScratch(acc, bytes, Touch);
      IEBandScratch(hsrc, static_cast<size_t>(kw), Touch);
      IEBandScratch(vsrc, static_cast<size_t>(kh), Touch);
      if (box) {
        IEBandScratch(colSums, bytes, Touch);
        IEBandScratch(zeros, bytes, Touch);
      }
    } else if (ik.Ok) {
      IEBandScratch(ring8, size_t(kh) * padBytes, Touch);
      IEBandScratch(acc, bytes, Touch);
      IEBandScratch(src, static_cast<size_t>(ksize), Touch);
    } else {
      IEBandScratch(ring8, size_t(kh) * padBytes, Touch);
      IEBandScratch(accD, bytes, Touch);
    }
  }
};

TConvolveThread::~TConvolveThread() = default;

void TConvolveThread::Reserve(std::pmr::memory_resource* Pool, const TConvolveThread* Like) {
  if (fScratch || fY2 < fY1 || fX2 < fX1) return;
  const TConvolveSharedFields& s = fShared;
  auto c = std::make_unique<TConvolveScratch>(Pool ? Pool : std::pmr::get_default_resource());
  // Kernel extents from the maps (row by row, centred).
  for (int32_t k = 0; k < s.ksize; ++k) {
    c->hx = std::max(c->hx, std::abs(s.coXMap[k]));
    c->hy = std::max(c->hy, std::abs(s.coYMap[k]));
  }
  c->kw = 2 * c->hx + 1;
  c->kh = 2 * c->hy + 1;
  c->n = fX2 - fX1 + 1;  // output columns
  c->bytes = static_cast<size_t>(c->n) * 3;
  c->padBytes = static_cast<size_t>(c->n + 2 * c->hx) * 3;
  if (Like && Like->fScratch) {
    c->ik = Like->fScratch->ik;
    c->box = Like->fScratch->box;
    c->round = Like->fScratch->round;
  } else {
    c->ik = IntegerKernel(s.kernel, c->kw, c->kh, s.factor);
    const TIntKernel& ik = c->ik;
    if (ik.Ok && ik.Separable)
      c->box = std::all_of(ik.R.B.begin(), ik.R.B.end(), [&](int16_t v) { return v == ik.R.B[0]; }) &&
               std::all_of(ik.R.A.begin(), ik.R.A.end(), [&](int16_t v) { return v == ik.R.A[0]; }) &&
               ik.R.Bias == 0 && c->kw * 255 <= 32767;
    // The whole sums are A[0] x B[0] (B[0] is 1 or -1) times the column sums of the plain row sums, which
    // never exceed kw x kh x 255.
    if (c->box)
      c->round = ieinternal::IEMakeBoxRound(int32_t(ik.R.A[0]) * ik.R.B[0], ik.Factor, c->kw * c->kh * 255);
  }
  c->ksize = s.ksize;
  c->Size(false);
  fScratch = std::move(c);
}

void TConvolveThread::Execute() {
  if (fY2 < fY1 || fX2 < fX1) return;
  Reserve();
  TConvolveScratch& c = *fScratch;
  c.Size(true);
  const TConvolveSharedFields& s = fShared;
  const int32_t W = s.bitmapMaxX + 1;
  const int32_t hx = c.hx, hy = c.hy, kw = c.kw, kh = c.kh, n = c.n;
  const size_t bytes = c.bytes, padBytes = c.padBytes;
  // Source row yy (beyond the picture the edge rows), columns fX1 - hx .. fX2 + hx. Each band reads its
  // own rows before it rewrites them; the rows of other bands come from the copies.
  // The padded copy of row r, or nullptr when the band reads the row in the picture.
  auto edgeCopy = [&](int32_t r) -> const uint8_t* {
    if (r < fY1 && r >= fAboveFrom && r - fAboveFrom < fAboveRows) return fAbove + size_t(r - fAboveFrom) * padBytes;
    if (r > fY2 && r - fY2 <= fBelowRows) return fBelow + size_t(r - fY2 - 1) * padBytes;
    return nullptr;
  };
  auto padRow = [&](int32_t yy, uint8_t* dst) {
    const int32_t r = std::clamp(yy, 0, s.bitmapMaxY);
    if (const uint8_t* e = edgeCopy(r))
      std::memcpy(dst, e, padBytes);
    else
      PadSegment(static_cast<const uint8_t*>(s.bitmap->GetScanLine(r)), W, fX1 - hx, fX2 + hx, 3, dst);
  };
  // False once an abort has been raised: the band stops.
  auto progress = [&](int32_t y) {
    if (s.Rows) {
      s.Rows->Done(1);
      return !s.Rows->Stopped();
    }
    if (fThreadIndex == 0 && s.OnProgress) {
      // A band of one row is done with its row.
      const int32_t per = fY2 == fY1 ? 100 : std::min(100, Trunc(static_cast<double>(y - fY1) / (fY2 - fY1) * 100));
      if (per != fLastPer) {
        fLastPer = per;
        if (fInline) DoProgress();
      }
    }
    return true;
  };
  TIEBitmap* target = s.newbmp ? s.newbmp : s.bitmap;
  // Row y is about to be written: in the bitmap itself its pixels are kept first.
  auto dstRow = [&](int32_t y) {
    uint8_t* d = static_cast<uint8_t*>(target->GetScanLine(y)) + static_cast<size_t>(fX1) * 3;
    if (s.kept) std::memcpy(s.kept + size_t(y - s.keptY1) * bytes, d, bytes);
    ++fWritten;
    return d;
  };
  const TIntKernel& ik = c.ik;
  auto& pad = c.pad;

  if (ik.Ok && ik.Separable) {
    // Row sums of the last kh source rows in a ring, then the column taps over whole rows. A kernel of
    // equal coefficients takes plain row sums and keeps running column sums instead: each new row's
    // sums added, those of the row that leaves subtracted (one ring slot more holds it).
    const bool box = c.box;
    const int32_t slots = box ? kh + 1 : kh;
    auto& ring = c.ring16;
    auto& acc = c.acc;
    auto& hsrc = c.hsrc;
    auto& vsrc = c.vsrc;
    auto slot = [&](int32_t yy) { return ring.data() + size_t(((yy % slots) + slots) % slots) * bytes; };
    // The row sums of Count values from Src, the first tap's column for the first output.
    auto hpass = [&](const uint8_t* Src, int16_t* Out, size_t Count) {
      if (box) return ieinternal::IEBoxSumU8To16(Src, kw, 3, Out, Count);
      for (int32_t i = 0; i < kw; ++i) hsrc[size_t(i)] = Src + size_t(i) * 3;
      ieinternal::IETapsU8To16(hsrc.data(), ik.R.B.data(), kw, Out, Count, ik.R.Bias);
    };
    // Output columns cLo .. cHi read only columns inside the picture: their row sums come straight from
    // the source row, and only the columns at the picture's sides go through a padded segment.
    const int32_t cLo = std::max(0, hx - fX1), cHi = std::min(n - 1, W - 1 - hx - fX1);
    auto rowSums = [&](int32_t yy) {
      const int32_t r = std::clamp(yy, 0, s.bitmapMaxY);
      const uint8_t* e = edgeCopy(r);
      if (e || cLo > cHi) {
        padRow(yy, pad.data());
        hpass(pad.data(), slot(yy), bytes);
        return;
      }
      const auto* row = static_cast<const uint8_t*>(s.bitmap->GetScanLine(r));
      int16_t* out = slot(yy);
      if (cLo > 0) {
        PadSegment(row, W, fX1 - hx, fX1 + cLo - 1 + hx, 3, pad.data());
        hpass(pad.data(), out, size_t(cLo) * 3);
      }
      hpass(row + size_t(fX1 + cLo - hx) * 3, out + size_t(cLo) * 3, size_t(cHi - cLo + 1) * 3);
      if (cHi < n - 1) {
        PadSegment(row, W, fX1 + cHi + 1 - hx, fX2 + hx, 3, pad.data());
        hpass(pad.data(), out + size_t(cHi + 1) * 3, size_t(n - 1 - cHi) * 3);
      }
    };
    for (int32_t yy = fY1 - hy; yy < fY1 + hy; ++yy) rowSums(yy);
    if (box) {
      const ieinternal::TIEBoxRound& round = c.round;
      auto& colSums = c.colSums;
      const auto& zeros = c.zeros;
      for (int32_t yy = fY1 - hy; yy < fY1 + hy; ++yy) {
        const int16_t* rs = slot(yy);
        for (size_t b = 0; b < bytes; ++b) colSums[b] += rs[b];
      }
      for (int32_t y = fY1; y <= fY2; ++y) {
        rowSums(y + hy);
        const int16_t* leaving = y == fY1 ? zeros.data() : slot(y - hy - 1);
        ieinternal::IEBoxStep(colSums.data(), slot(y + hy), leaving, round, dstRow(y), bytes);
        if (!progress(y)) return;
      }
      return;
    }
    for (int32_t y = fY1; y <= fY2; ++y) {
      rowSums(y + hy);
      for (int32_t j = 0; j < kh; ++j) vsrc[size_t(j)] = slot(y + j - hy);
      ieinternal::IETapsI16(vsrc.data(), ik.R.A.data(), kh, acc.data(), bytes, ik.R.Init);
      ieinternal::IEScaleRoundBytes(acc.data(), ik.Factor, dstRow(y), bytes);
      if (!progress(y)) return;
    }
    return;
  }

  if (ik.Ok) {
    // Every coefficient over the last kh padded source rows, held in a ring.
    auto& ring = c.ring8;
    auto& acc = c.acc;
    auto& src = c.src;
    auto slot = [&](int32_t yy) { return ring.data() + size_t(((yy % kh) + kh) % kh) * padBytes; };
    for (int32_t yy = fY1 - hy; yy < fY1 + hy; ++yy) padRow(yy, slot(yy));
    for (int32_t y = fY1; y <= fY2; ++y) {
      padRow(y + hy, slot(y + hy));
      for (int32_t j = 0; j < kh; ++j)
        for (int32_t i = 0; i < kw; ++i) src[size_t(j) * kw + i] = slot(y + j - hy) + size_t(i) * 3;
      ieinternal::IETapsU8(src.data(), ik.M.data(), s.ksize, acc.data(), bytes);
      ieinternal::IEScaleRoundBytes(acc.data(), ik.Factor, dstRow(y), bytes);
      if (!progress(y)) return;
    }
    return;
  }

  // Other coefficients: the Double sums of the formula, coefficient after coefficient, over the last kh
  // padded source rows held in a ring.
  auto& ring = c.ring8;
  auto slot = [&](int32_t yy) { return ring.data() + size_t(((yy % kh) + kh) % kh) * padBytes; };
  auto& acc = c.accD;
  for (int32_t yy = fY1 - hy; yy < fY1 + hy; ++yy) padRow(yy, slot(yy));
  for (int32_t y = fY1; y <= fY2; ++y) {
    padRow(y + hy, slot(y + hy));
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int32_t j = 0; j < kh; ++j) {
      const uint8_t* row = slot(y + j - hy);
      for (int32_t i = 0; i < kw; ++i) {
        const double kv = s.kernel[j * kw + i];
        // Output column x reads padded column x + i (source column x + i - hx).
        const uint8_t* src = row + static_cast<size_t>(i) * 3;
        double* a = acc.data();
        for (size_t b = 0; b < bytes; ++b) a[b] += kv * src[b];
      }
    }
    uint8_t* d = dstRow(y);
    for (size_t b = 0; b < bytes; ++b) d[b] = RoundClampByte(acc[b] * s.factor);
    if (!progress(y)) return;
  }
}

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

void IEConvolve(TIEBitmap* bitmap, std::span<const double> kernel, int32_t kernelWidth, int32_t kernelHeight,
                double factor, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& fOnProgress,
                TObject* Sender, TIEBitmap* Before, bool Scratch) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || factor == 0 || !std::isfinite(factor)) return;
  if (kernelWidth <= 0 || kernelHeight <= 0 || kernelWidth % 2 == 0 || kernelHeight % 2 == 0) return;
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
  for (int32_t dy = -(kernelHeight / 2); dy <= kernelHeight / 2; ++dy)
    for (int32_t dx = -(kernelWidth / 2); dx <= kernelWidth / 2; ++dx, ++k) {
      coX[static_cast<size_t>(k)] = dx;
      coY[static_cast<size_t>(k)] = dy;
    }
  const int32_t n = bitmap->Location() == ieFile ? 1 : std::max(1, IEGetRequiredThreads(W, H));
  const int32_t hx = kernelWidth / 2, hy = kernelHeight / 2, rows = Y2 - y1;
  // A picture in memory is rewritten in place: every band reads each source row once, in order, before
  // it writes the row, and the rows next to a band that another band rewrites are copied first. A
  // file-backed picture, or one whose copies would outgrow the picture (a kernel taller than the bands),
  // goes through a result buffer, which stays in memory.
  bool inPlace = !IEStoredInFile(bitmap) && int64_t(n) * std::min<int64_t>(2 * int64_t(hy), rows) <= 4 * int64_t(rows);
  // Only a progress handler can stop the work (by raising). With one, a stop puts back the rows the
  // bands wrote in place from the caller's copy of the picture when it has one; without such a copy, the bands
  // write into storage of the picture's own kind beside it, which is exchanged with the picture's once
  // every band is done: a stop simply drops it, and the old pixels are never copied. On a repeated call
  // that storage is the block the last exchange freed, which the pixel allocator keeps mapped, so only
  // the first call pays for fresh pages. A picture that lends its storage (a platform bitmap, a caller's
  // memory) cannot give it up: there the bands keep the old pixels as they overwrite each row. A result
  // buffer is simply not copied back.
  const size_t rowBytes = static_cast<size_t>(X2 - x1) * 3;
  const bool fromBefore = Before && Before != bitmap && Before->PixelFormat() == ie24RGB && Before->Width() == W &&
                          Before->Height() == H && Before->Location() == ieMemory;
  bool keep = inPlace && fOnProgress && !Scratch && !fromBefore;
  TIEBitmap beside;
  if (keep) {
    IEPrepareResult(&beside, bitmap);
    if (beside.Allocate(W, H, ie24RGB) && IECanExchangeStorage(bitmap, &beside)) {
      // What lies outside the rectangle stays as it is.
      if (x1 > 0 || y1 > 0 || X2 < W || Y2 < H) bitmap->CopyRectTo(&beside, 0, 0, 0, 0, W, H, false);
      keep = false;
      inPlace = false;
    } else {
      beside.FreeImage(true);
    }
  }
  const bool exchange = !beside.IsEmpty();
  TIESystemArray<uint8_t> kept(keep ? int64_t(rows) * int64_t(rowBytes) : -1);
  if (keep) inPlace = bool(kept);
  TIEBitmap newbmp;
  if (!inPlace && !exchange) {
    newbmp.SetLocation(ieMemory);
    IEAllocateOrRaise(&newbmp, W, H, ie24RGB);
  }
  TConvolveSharedFields sh;
  sh.kernel = kernel.data();
  sh.factor = factor;
  sh.bitmap = bitmap;
  sh.ksize = ksize;
  sh.newbmp = inPlace ? nullptr : exchange ? &beside : &newbmp;
  sh.coXMap = coX.data();
  sh.coYMap = coY.data();
  sh.bitmapMaxX = W - 1;
  sh.bitmapMaxY = H - 1;
  sh.OnProgress = fOnProgress;
  sh.Sender = Sender;
  sh.kept = inPlace && keep ? kept.get() : nullptr;
  sh.keptY1 = y1;
  // Several bands report the rows done from the caller's thread while it waits; one reports its rows.
  ieinternal::TIERowsProgress rowsDone(rows, fOnProgress, Sender);
  if (n > 1 && fOnProgress) sh.Rows = &rowsDone;
  {
    const auto bands = IEConvolveBands(y1, Y2, n);
    TIEBandScratch memory(int(bands.size()));
    std::vector<std::unique_ptr<TConvolveThread>> threads;
    // The rows of the bands' neighbours each band reads, padded, in one scratch block.
    const size_t padBytes = static_cast<size_t>(X2 - x1 + 2 * hx) * 3;
    struct TEdges {
      int32_t AboveFrom, AboveTo, BelowFrom, BelowTo;
    };
    std::vector<TEdges> edges;
    size_t edgeRows = 0;
    for (size_t i = 0; i < bands.size(); ++i) {
      threads.push_back(
          std::make_unique<TConvolveThread>(n > 1, x1, bands[i].First, X2 - 1, bands[i].Last, sh, static_cast<int32_t>(i)));
      threads.back()->Reserve(memory.Pool(int(i)), i > 0 ? threads.front().get() : nullptr);
      const int32_t F = bands[i].First, L = bands[i].Last;
      // The band's rows are copied as it reads them; rows outside the rectangle are never rewritten.
      const TEdges e{std::max(F - hy, y1), F - 1, L + 1, std::min(L + hy, Y2 - 1)};
      edges.push_back(e);
      if (inPlace && n > 1 && F <= L)
        edgeRows += size_t(std::max(0, e.AboveTo - e.AboveFrom + 1) + std::max(0, e.BelowTo - e.BelowFrom + 1));
    }
    size_t edgeBytes = 0;
    if (__builtin_mul_overflow(edgeRows, padBytes, &edgeBytes)) throw std::bad_alloc();
    TIEScratchBlock edgeBlock(edgeBytes);
    uint8_t* at = edgeBlock.Data();
    const auto copy = [&](int32_t from, int32_t to) {
      const uint8_t* d = at;
      for (int32_t r = from; r <= to; ++r, at += padBytes)
        PadSegment(static_cast<const uint8_t*>(bitmap->GetScanLine(r)), W, x1 - hx, X2 - 1 + hx, 3, at);
      return d;
    };
    for (size_t i = 0; i < bands.size(); ++i) {
      if (!inPlace || n == 1 || bands[i].First > bands[i].Last) continue;
      const TEdges& e = edges[i];
      const uint8_t* above = copy(e.AboveFrom, e.AboveTo);
      const uint8_t* below = copy(e.BelowFrom, e.BelowTo);
      threads[i]->SetEdgeRows(e.AboveFrom, above, std::max(0, e.AboveTo - e.AboveFrom + 1), below,
                              std::max(0, e.BelowTo - e.BelowFrom + 1));
    }
    // Every copy and every band's scratch is had before the first band starts.
    memory.Reserve();
    const int32_t nb = static_cast<int32_t>(threads.size());
    try {
      rowsDone.Run(nb, n, [&](int32_t First, int32_t Count, int) {
        for (int32_t i = First; i < First + Count; ++i) threads[size_t(i)]->Execute();
      }, nb);
    } catch (...) {
      // Stopped: every band has ended; the rows written go back as they were. Without a handler nothing
      // stops the work: what fails is a band's own scratch memory, had before the band writes a row.
      if (inPlace && !Scratch && (keep || fromBefore))
        for (size_t i = 0; i < bands.size(); ++i)
          for (int32_t r = 0; r < threads[i]->RowsWritten(); ++r) {
            const int32_t y = bands[i].First + r;
            const uint8_t* old =
                keep ? kept.get() + size_t(y - y1) * rowBytes
                     : static_cast<const uint8_t*>(Before->GetScanLine(y)) + size_t(x1) * 3;
            std::memcpy(static_cast<uint8_t*>(bitmap->GetScanLine(y)) + size_t(x1) * 3, old, rowBytes);
          }
      throw;
    }
  }
  if (exchange) {
    // The alpha channel and everything else that makes the picture stay with it.
    IEPutResult(bitmap, &beside, true);
    return;
  }
  if (!inPlace) newbmp.CopyRectTo(bitmap, x1, y1, x1, y1, X2 - x1, Y2 - y1, false);
  bitmap->Changed();
}

// ---- 3 x 3 filters --------------------------------------------------------------------------------------------------

namespace {

template <int C>
void ApplyFilterRows(TIEBitmap* bitmap, const TGraphFilter& filter, int32_t fSelx1, int32_t fSely1, int32_t fSelx2,
                     int32_t fSely2, TProgressRec* Progress) {
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  const int32_t x1 = std::max(fSelx1, 0), y1 = std::max(fSely1, 0);
  const int32_t X2 = std::min(fSelx2, W), Y2 = std::min(fSely2, H);
  if (X2 <= x1 || Y2 <= y1) return;
  const int32_t div = filter.Divisor == 0 ? 1 : filter.Divisor;
  // Small coefficients: the nine products summed as whole rows in 32 bits; others through the product
  // tables with 64-bit sums.
  int16_t w[9];
  int64_t total = 0;
  bool small = true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int32_t v = filter.Values[r][c];
      small = small && v >= -32767 && v <= 32767;
      w[3 * r + c] = static_cast<int16_t>(small ? v : 0);
      total += std::llabs(static_cast<long long>(v));
    }
  small = small && total * 255 <= INT32_MAX;
  // A product of a column and a row of integers: the row sums of each source row once (kept for the next
  // two output rows), then the column taps; the sums are the same integers.
  TRankOne R;
  const bool separable = small && RankOne(w, 3, 3, R);
  // T[3r + c][v] = Values[r][c] x v.
  std::vector<int64_t> T(small ? 0 : 9 * 256);
  if (!small)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) T[static_cast<size_t>((3 * r + c) * 256 + v)] = int64_t(filter.Values[r][c]) * v;
  const size_t n = static_cast<size_t>(X2 - x1) * C;
  const int32_t rowsN = Y2 - y1;
  // Rows split over the band workers (one for a file-backed picture, see IEBandWorkers). One
  // worker reports the documented per-row sequence; several report the share of rows done from the
  // caller's thread.
  const int workers = IEBandWorkers(W, rowsN, {bitmap});
  // A picture in memory is rewritten in place: each band keeps the original rows it still needs (padded,
  // or as row sums) in a ring, and the rows next to another band are copied before any band starts. A
  // file-backed one goes through a result buffer, its rows read through the row access.
  const bool inPlace = !IEStoredInFile(bitmap);
  TIEBitmap result;
  if (!inPlace) {
    result.SetLocation(ieMemory);
    IEAllocateOrRaise(&result, W, H, C == 3 ? ie24RGB : ie8g);
  }
  const size_t rowBytes = static_cast<size_t>(W) * C;
  const TIEBandEdgeRows edgeRows(inPlace ? rowsN : 0, workers, 1, rowBytes, [&](int32_t i, uint8_t* d) {
    std::memcpy(d, bitmap->GetScanLine(y1 + i), rowBytes);
  });
  if (Progress) Progress->per1 = 100.0 / (rowsN - 1 + 0.5);
  const bool rowProgress = workers <= 1 && Progress;
  TIEBandProgress bands(rowsN, [&](int32_t p) {
    if (Progress && Progress->fOnProgress) Progress->fOnProgress(Progress->Sender, p);
  });
  int32_t last = -1;
  const int64_t* t = T.data();
  // Every band's scratch is had before any band starts: memory running short cannot stop one band after
  // another has rewritten rows in place.
  const size_t padBytes = static_cast<size_t>(W + 2) * C;
  struct TScratch {
    std::pmr::memory_resource* pool;
    std::pmr::vector<uint8_t> pad{pool};
    std::pmr::vector<int32_t> acc{pool};
    std::pmr::vector<int16_t> sums{pool};
  };
  auto size = [&](TScratch& b, bool Touch) {
    IEBandScratch(b.pad, separable ? padBytes : 3 * padBytes, Touch);
    IEBandScratch(b.acc, small ? n : 0, Touch);
    IEBandScratch(b.sums, separable ? 3 * n : 0, Touch);
  };
  const int bandCount = IEBandCount(rowsN, workers);
  TIEBandScratch memory(bandCount);
  std::vector<TScratch> scratch;
  scratch.reserve(size_t(bandCount));
  for (int b = 0; b < bandCount; ++b) size(scratch.emplace_back(TScratch{memory.Pool(b)}), false);
  memory.Reserve();
  auto progressRow = [&](int32_t y) {
    if (rowProgress) {
      const int32_t per = std::min(100, Trunc((y - y1 + 1) * Progress->per1));
      if (per != last) {
        last = per;
        if (Progress->fOnProgress) Progress->fOnProgress(Progress->Sender, per);
      }
    } else if (Progress) {
      bands.Add(1);
    }
  };
  IEParallelBands(
      rowsN, workers,
      [&](int32_t first, int32_t count, int band) {
        // Original row yy (beyond the picture the edge rows), padded: column x of the picture at x + 1.
        auto padOriginal = [&](int32_t yy, uint8_t* dst) {
          const int32_t r = std::clamp(yy, 0, H - 1);
          if (!inPlace) {
            PadRow(static_cast<const uint8_t*>(bitmap->GetRow(r)), W, 1, C, dst);
            bitmap->FreeRow(r);
            return;
          }
          const int32_t i = r - y1;
          const uint8_t* e = i >= first && i < first + count ? nullptr : edgeRows.Row(i);
          PadRow(e ? e : static_cast<const uint8_t*>(bitmap->GetScanLine(r)), W, 1, C, dst);
        };
        size(scratch[size_t(band)], true);
        auto& pad = scratch[size_t(band)].pad;
        auto& acc = scratch[size_t(band)].acc;
        auto& sums = scratch[size_t(band)].sums;
        auto padSlot = [&](int32_t yy) { return pad.data() + size_t(((yy % 3) + 3) % 3) * padBytes; };
        auto sumSlot = [&](int32_t yy) { return sums.data() + size_t(((yy % 3) + 3) % 3) * n; };
        // The ring's entry for row yy: its row sums, or the padded row.
        auto take = [&](int32_t yy) {
          if (!separable) return padOriginal(yy, padSlot(yy));
          padOriginal(yy, pad.data());
          const uint8_t* p = pad.data() + static_cast<size_t>(x1) * C;
          const uint8_t* taps[3] = {p, p + C, p + 2 * C};
          ieinternal::IETapsU8To16(taps, R.B.data(), 3, sumSlot(yy), n, R.Bias);
        };
        take(y1 + first - 1);
        take(y1 + first);
        for (int32_t y = y1 + first; y < y1 + first + count; ++y) {
          take(y + 1);
          uint8_t* d = static_cast<uint8_t*>(inPlace ? bitmap->GetScanLine(y) : result.GetScanLine(y)) +
                       static_cast<size_t>(x1) * C;
          if (separable) {
            const int16_t* cols[3] = {sumSlot(y - 1), sumSlot(y), sumSlot(y + 1)};
            ieinternal::IETapsI16(cols, R.A.data(), 3, acc.data(), n, R.Init);
            ieinternal::IEAbsDivBytes(acc.data(), div, d, n);
          } else {
            const uint8_t* a = padSlot(y - 1) + static_cast<size_t>(x1) * C;  // left neighbour of the first column
            const uint8_t* o = padSlot(y) + static_cast<size_t>(x1) * C;
            const uint8_t* b = padSlot(y + 1) + static_cast<size_t>(x1) * C;
            if (small) {
              const uint8_t* taps[9] = {a, a + C, a + 2 * C, o, o + C, o + 2 * C, b, b + C, b + 2 * C};
              ieinternal::IETapsU8(taps, w, 9, acc.data(), n);
              ieinternal::IEAbsDivBytes(acc.data(), div, d, n);
            } else {
              for (size_t i = 0; i < n; ++i) {
                const int64_t s = t[a[i]] + t[256 + a[i + C]] + t[512 + a[i + 2 * C]] + t[768 + o[i]] +
                                  t[1024 + o[i + C]] + t[1280 + o[i + 2 * C]] + t[1536 + b[i]] + t[1792 + b[i + C]] +
                                  t[2048 + b[i + 2 * C]];
                const int64_t v = (s < 0 ? -s : s) / div;
                d[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
              }
            }
          }
          progressRow(y);
        }
      },
      Progress && !rowProgress ? std::function<void()>([&] { bands.Report(); }) : nullptr);
  if (!inPlace) result.CopyRectTo(bitmap, x1, y1, x1, y1, X2 - x1, Y2 - y1, false);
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
std::recursive_mutex& PresetsLock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

struct TBuiltIn {
  const char16_t* name;
  TGraphFilter f;
};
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
  if (index < 0 || index >= IEGetFiltersCount()) return;
  p->ApplyFilter(*IEGetFilter(index));
}

// The list as it must be for every call: made on first use when the start-up has not made it.
TPresets& Ready() {
  TPresets& p = Presets();
  if (!p.made) IEInitFilterPresets();
  return p;
}

}  // namespace

String FiltPresNames(int32_t index) { return index >= 0 && index < 9 ? String(kBuiltIn[index].name) : String(); }

void IEInitFilterPresets() {
  std::lock_guard<std::recursive_mutex> l(PresetsLock());
  TPresets& p = Presets();
  TDuvarEzProc::ApplyFilterPresetHook = ApplyPreset;
  if (p.made) return;
  p.made = true;
  for (int32_t i = 0; i < 9; ++i) IEAddNewFilter(kBuiltIn[i].f, FiltPresNames(i));
}

int32_t IEAddNewFilter(const TGraphFilter& filter, const String& name) {
  std::lock_guard<std::recursive_mutex> l(PresetsLock());
  TPresets& p = Ready();
  p.filters.push_back(std::make_unique<TGraphFilter>(filter));
  p.names.push_back(name);
  return static_cast<int32_t>(p.filters.size()) - 1;
}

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

void IEFreeFilterPresets() {
  std::lock_guard<std::recursive_mutex> l(PresetsLock());
  TPresets& p = Presets();
  p.filters.clear();
  p.names.clear();
  p.made = false;
}
