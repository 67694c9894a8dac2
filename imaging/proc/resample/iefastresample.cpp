// Resamplers without a kernel: the fast box-and-linear resampler, 1-bit linear and area resampling,
// projective reduction to 1 bit, the nearest stretch and the row bit-depth converter.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieworkbitmap.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/resample/ieresample_internal.h"
#include "imaging/util/iesimd.h"

using namespace ieinternal;

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_FAST_AVX2 1
#endif

namespace {

#ifdef IE_FAST_AVX2
// Vector box sums of the 24-bit shrink. Box averages are below 256, so a single-precision quotient of
// a sum below 2^24 by a count up to 65535, truncated, is the integer quotient of the plain loops.

// Byte picks of a box of n pixels (up to five) from the sixteen bytes at its start: blue and green in
// the two halves of one 128-bit lane, red in the first half of another; psadbw then adds each half.
struct TBoxPicks {
  alignas(32) int8_t bg[2][16];  // [box of the lane's pixel][byte]
  alignas(32) int8_t r[2][16];
};

const TBoxPicks* BoxPickTable() {
  // [n0][n1]: the low lane picks a box of n0 pixels, the high lane one of n1.
  static const auto* table = [] {
    static TBoxPicks t[6][6];
    for (int n0 = 0; n0 < 6; ++n0)
      for (int n1 = 0; n1 < 6; ++n1)
        for (int lane = 0; lane < 2; ++lane) {
          const int n = lane ? n1 : n0;
          for (int k = 0; k < 8; ++k) {
            t[n0][n1].bg[lane][k] = static_cast<int8_t>(k < n ? 3 * k : -1);
            t[n0][n1].bg[lane][8 + k] = static_cast<int8_t>(k < n ? 3 * k + 1 : -1);
            t[n0][n1].r[lane][k] = static_cast<int8_t>(k < n ? 3 * k + 2 : -1);
            t[n0][n1].r[lane][8 + k] = -1;
          }
        }
    return &t[0][0];
  }();
  return table;
}

// Columns i0 .. i1 - 1 of one row whose boxes hold at most five pixels, two columns at a time (one per
// 128-bit lane). Each box start must leave sixteen readable bytes.
__attribute__((target("avx2"))) void BoxColumns24AVX2(const uint8_t* s, uint8_t* m, const int32_t* X0,
                                                      const int32_t* X1, const float* Count, int32_t i0, int32_t i1,
                                                      int32_t DstW) {
  const TBoxPicks* picks = BoxPickTable();
  const __m256i zero = _mm256_setzero_si256();
  int32_t i = i0;
  for (; i + 2 <= i1; i += 2) {
    const int32_t n0 = X1[i] - X0[i] + 1, n1 = X1[i + 1] - X0[i + 1] + 1;
    const TBoxPicks& pk = picks[n0 * 6 + n1];
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * size_t(X0[i])))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * size_t(X0[i + 1]))), 1);
    // Per lane, as 32-bit values: (blue, 0, green, 0) and (red, 0, 0, 0) become (blue, green, red, 0).
    const __m256i bg = _mm256_sad_epu8(_mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(pk.bg))), zero);
    const __m256i r = _mm256_sad_epu8(_mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(pk.r))), zero);
    const __m256i sums = _mm256_or_si256(_mm256_shuffle_epi32(bg, _MM_SHUFFLE(1, 1, 2, 0)),
                                         _mm256_shuffle_epi32(r, _MM_SHUFFLE(1, 0, 1, 1)));
    const __m256 count = _mm256_setr_ps(Count[i], Count[i], Count[i], Count[i], Count[i + 1], Count[i + 1],
                                        Count[i + 1], Count[i + 1]);
    __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sums), count));
    q = _mm256_packus_epi16(_mm256_packs_epi32(q, q), q);
    const uint32_t a = static_cast<uint32_t>(_mm256_cvtsi256_si32(q));
    const uint32_t b = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(q, 1)));
    // Four bytes at once; the spare one is overwritten by the next pixel.
    std::memcpy(m + 3 * size_t(i), &a, 4);
    std::memcpy(m + 3 * size_t(i + 1), &b, i + 2 < DstW ? 4 : 3);
  }
  for (; i < i1; ++i) {
    const int32_t n = X1[i] - X0[i] + 1;
    const uint8_t* p = s + 3 * size_t(X0[i]);
    uint32_t sum[3] = {};
    for (int32_t k = 0; k < n; ++k)
      for (int c = 0; c < 3; ++c) sum[c] += p[3 * k + c];
    for (int c = 0; c < 3; ++c) m[3 * size_t(i) + size_t(c)] = static_cast<uint8_t>(sum[c] / static_cast<uint32_t>(n));
  }
}

// Sums of the n rows (at most 257, so 16-bit sums hold them) divided by their count; answers
// the bytes done, in blocks of sixteen.
__attribute__((target("avx2"))) size_t BoxRowsAVX2(const uint8_t* const* rows, int32_t n, size_t rowVals,
                                                   uint8_t* d) {
  const __m256 count = _mm256_set1_ps(static_cast<float>(n));
  size_t k = 0;
  for (; k + 16 <= rowVals; k += 16) {
    __m256i sum = _mm256_setzero_si256();
    for (int32_t r = 0; r < n; ++r)
      sum = _mm256_add_epi16(sum, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + k))));
    const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sum));
    const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sum, 1));
    const __m256i qlo = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(lo), count));
    const __m256i qhi = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(hi), count));
    // packs works per lane: (0-3, 8-11 | 4-7, 12-15) is put back in order by the permute.
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(qlo, qhi), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), bytes);
  }
  return k;
}
#endif

// Division of the box sums: by multiplication when every sum of the box fits in 32 bits, else plainly.
struct TBoxDiv {
  TIEFastDiv fast;
  int64_t d;
  bool small;
  TBoxDiv(int64_t Count, int64_t MaxValue)
      : fast(Count > 0 && Count <= UINT32_MAX ? uint32_t(Count) : 1u),
        d(Count > 0 ? Count : 1),
        small(Count > 0 && Count * MaxValue <= int64_t(UINT32_MAX)) {}
  int64_t operator()(int64_t Sum) const { return small ? int64_t(fast(uint32_t(Sum))) : Sum / d; }
};

// Box average where the picture shrinks, linear interpolation where it grows: columns first, then rows.
// With one worker reporting progress, every source row goes through the columns into a buffer of
// DstW x SrcH and the progress follows every row of both passes; otherwise bands of destination rows
// run both passes on the rows they read, and with several workers the caller reports the rows done.
template <typename T, int C>
void FastLinear(TIEBaseBitmap* Src, TIEBaseBitmap* Dst, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  const int32_t SrcW = Src->GetWidth(), SrcH = Src->GetHeight();
  const int32_t DstW = Dst->GetWidth(), DstH = Dst->GetHeight();
  if (SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0) return;
  const double zx = static_cast<double>(DstW) / SrcW, zy = static_cast<double>(DstH) / SrcH;
  if (zx == 1.0 && zy == 1.0) {
    Dst->Assign(Src);
    return;
  }
  const int32_t maxv = sizeof(T) == 1 ? 255 : 65535;
  const double per = 100.0 / (SrcH + DstH + 0.5);
  TIEProgressReporter prog(fOnProgress, Sender);
  const int workers = IEBandWorkers(std::max(SrcW, DstW), std::max(SrcH, DstH), {Src, Dst});
  // Row by row in order only where one worker reports every row or reads rows through a file window.
  const bool rowProgress = workers <= 1 && (prog.Active() || IEStoredInFile(Src) || IEStoredInFile(Dst));
  std::atomic<int64_t> done{0};
  // With several workers the destination rows done count (each reads its source rows itself).
  const std::function<void()> report =
      !rowProgress && prog.Active()
          ? std::function<void()>([&] { prog.Changed(Trunc(double(done.load(std::memory_order_relaxed)) * 100.0 / (DstH + 0.5))); })
          : nullptr;

  // Column tables.
  std::vector<int32_t> x0(DstW), x1(DstW), xi(DstW), xn(DstW);
  std::vector<double> fr(DstW);
  std::vector<TBoxDiv> xdiv;
  xdiv.reserve(zx <= 1.0 ? size_t(DstW) : 0);
  for (int32_t i = 0; i < DstW; ++i) {
    const double c = i / zx;
    x0[i] = std::clamp(Round(c), 0, SrcW - 1);
    x1[i] = std::clamp(Round(std::min(i + 1, DstW - 1) / zx + 1e-10), x0[i], SrcW - 1);
    xi[i] = std::min(Trunc(c), SrcW - 1);
    xn[i] = std::min(xi[i] + 1, SrcW - 1);
    fr[i] = c - xi[i];
    if (zx <= 1.0) xdiv.emplace_back(x1[i] - x0[i] + 1, maxv);
  }
  const size_t rowVals = static_cast<size_t>(DstW) * C;
  // The vector kernels: 24-bit bytes only; columns while every box so far holds at most five pixels
  // and leaves sixteen readable bytes in the row.
  const bool useAvx2 = sizeof(T) == 1 && IEHasAVX2();
  int32_t vecCols = 0;
  std::vector<float> colCount;
  if (useAvx2 && C == 3 && zx <= 1.0) {
    colCount.resize(size_t(DstW));
    while (vecCols < DstW && x1[vecCols] - x0[vecCols] < 5 && 3 * int64_t(x0[vecCols]) + 16 <= 3 * int64_t(SrcW)) {
      colCount[size_t(vecCols)] = static_cast<float>(x1[vecCols] - x0[vecCols] + 1);
      ++vecCols;
    }
  }
  // One source row through the column tables into m.
  auto columns = [&](const T* s, T* m) {
    // Local copies of the tables: the byte stores below could otherwise alias them.
    const int32_t *X0 = x0.data(), *X1 = x1.data(), *XI = xi.data(), *XN = xn.data();
    const double* FR = fr.data();
    const TBoxDiv* XD = xdiv.data();
    if (zx <= 1.0) {
      int32_t i = 0;
#ifdef IE_FAST_AVX2
      if (vecCols > 0) {
        BoxColumns24AVX2(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<uint8_t*>(m), X0, X1, colCount.data(),
                         0, vecCols, DstW);
        i = vecCols;
      }
#endif
      for (; i < DstW; ++i) {
        const int32_t a = X0[i], b = X1[i];
        int64_t sum[C] = {};
        for (int32_t x = a; x <= b; ++x)
          for (int c = 0; c < C; ++c) sum[c] += s[x * C + c];
        const TBoxDiv div = XD[i];
        for (int c = 0; c < C; ++c) m[i * C + c] = static_cast<T>(div(sum[c]));
      }
    } else {
      for (int32_t i = 0; i < DstW; ++i) {
        const T* p = s + XI[i] * C;
        const T* q = s + XN[i] * C;
        const double f = FR[i];
        for (int c = 0; c < C; ++c) m[i * C + c] = static_cast<T>(RoundSmall(p[c] + f * (q[c] - p[c])));
      }
    }
  };
  // The source rows destination row j reads: a box where the picture shrinks, two rows to blend where
  // it grows.
  auto sourceRows = [&](int32_t j, int32_t& a, int32_t& b) {
    if (zy <= 1.0) {
      a = std::clamp(Round(j / zy), 0, SrcH - 1);
      b = std::clamp(Round(std::min(j + 1, DstH - 1) / zy), a, SrcH - 1);
    } else {
      a = std::min(Trunc(j / zy), SrcH - 1);
      b = a + 1 < SrcH ? a + 1 : a;
    }
  };
  // Destination row j from the column results of its source rows (Mid(r): that of row r). Rows holds
  // room for every row of the box, sum for a row of values.
  auto destRow = [&](int32_t j, T* d, const T** Rows, int64_t* sum, auto&& Mid) {
    int32_t a, b;
    sourceRows(j, a, b);
    if (zy <= 1.0) {
      const int32_t n = b - a + 1;
      for (int32_t r = 0; r < n; ++r) Rows[r] = Mid(a + r);
      size_t from = 0;
#ifdef IE_FAST_AVX2
      if (useAvx2 && n <= 257)
        from = BoxRowsAVX2(reinterpret_cast<const uint8_t* const*>(Rows), n, rowVals, reinterpret_cast<uint8_t*>(d));
#endif
      std::fill(sum + from, sum + rowVals, 0);
      for (int32_t r = 0; r < n; ++r) {
        const T* m = Rows[r];
        for (size_t k = from; k < rowVals; ++k) sum[k] += m[k];
      }
      const TBoxDiv div(n, maxv);
      if (div.small)
        for (size_t k = from; k < rowVals; ++k) d[k] = static_cast<T>(std::min<int64_t>(div.fast(uint32_t(sum[k])), maxv));
      else
        for (size_t k = from; k < rowVals; ++k) d[k] = static_cast<T>(std::min<int64_t>(sum[k] / div.d, maxv));
    } else {
      const double g = j / zy - a;
      const T* p = Mid(a);
      const T* q = Mid(b);
      for (size_t k = 0; k < rowVals; ++k) d[k] = static_cast<T>(std::clamp(RoundSmall(p[k] + (q[k] - p[k]) * g), 0, maxv));
    }
  };
  int32_t span = 2;  // the most source rows one destination row reads
  if (zy <= 1.0)
    for (int32_t j = 0, a, b; j < DstH; ++j) {
      sourceRows(j, a, b);
      span = std::max(span, b - a + 1);
    }
  std::vector<int64_t> sums(zy <= 1.0 ? rowVals : 0);

  TIEAccessScope readSrc(Src, TIEDataAccess{iedRead});
  if (rowProgress) {
    // Every source row, then every destination row, each reported (a file window holds one row at a time).
    const std::unique_ptr<T[]> mid(new T[rowVals * static_cast<size_t>(SrcH)]);
    for (int32_t y = 0; y < SrcH; ++y) {
      columns(reinterpret_cast<const T*>(SL(Src, y)), mid.get() + rowVals * y);
      prog.Always(Trunc(y * per));
    }
    TIEAccessScope writeDst(Dst, TIEDataAccess{iedWrite});
    std::vector<const T*> rows(static_cast<size_t>(span));
    for (int32_t j = 0; j < DstH; ++j) {
      destRow(j, reinterpret_cast<T*>(SL(Dst, j)), rows.data(), sums.data(),
              [&](int32_t r) -> const T* { return mid.get() + rowVals * r; });
      prog.Always(Trunc((SrcH + j) * per));
    }
    return;
  }
  // Bands of destination rows, each passing the source rows it reads through the columns once into a
  // ring of its own: no buffer of the whole picture between the passes, the source read once (but for
  // the rows two bands share). Bottom-up sources are read in the order of their addresses.
  std::vector<const T*> srcRows(static_cast<size_t>(SrcH));
  for (int32_t y = 0; y < SrcH; ++y) srcRows[size_t(y)] = reinterpret_cast<const T*>(SL(Src, y));
  TIEAccessScope writeDst(Dst, TIEDataAccess{iedWrite});
  std::vector<T*> dstRows(static_cast<size_t>(DstH));
  for (int32_t j = 0; j < DstH; ++j) dstRows[size_t(j)] = reinterpret_cast<T*>(SL(Dst, j));
  const bool upwards = SrcH > 1 && IERowsUpwards(srcRows.front(), srcRows.back());
  IEParallelRows(
      DstH, workers,
      [&](int32_t first, int32_t count, int) {
        std::vector<T> ring(size_t(span) * rowVals);
        std::vector<int32_t> held(size_t(span), -1);
        std::vector<int64_t> sum(sums.size());
        std::vector<const T*> rows(static_cast<size_t>(span));
        auto mid = [&](int32_t r) -> const T* {
          const size_t slot = size_t(r % span);
          T* m = ring.data() + slot * rowVals;
          if (held[slot] != r) {
            columns(srcRows[size_t(r)], m);
            held[slot] = r;
          }
          return m;
        };
        IEForRows(first, count, upwards, [&](int32_t j) {
          destRow(j, dstRows[size_t(j)], rows.data(), sum.data(), mid);
          done.fetch_add(1, std::memory_order_relaxed);
        });
      },
      report);
}

}  // namespace

// A destination that shares the source's pixels is written from a copy of the source.
void _ResampleLinearEx(TIEBaseBitmap* Src, TIEBaseBitmap* Dst, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!Src || !Dst) return;
  std::unique_ptr<TIEBitmap> copy;
  FastLinear<uint8_t, 3>(IEUnsharedSource(Src, Dst, copy), Dst, fOnProgress, Sender);
}

void _ResampleLinear8g(TIEBitmap* Src, TIEBitmap* Dst, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!Src || !Dst) return;
  std::unique_ptr<TIEBitmap> copy;
  FastLinear<uint8_t, 1>(IEUnsharedSource(Src, Dst, copy), Dst, fOnProgress, Sender);
}

void _ResampleLinear16g(TIEBitmap* Src, TIEBitmap* Dst, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!Src || !Dst) return;
  std::unique_ptr<TIEBitmap> copy;
  FastLinear<uint16_t, 1>(IEUnsharedSource(Src, Dst, copy), Dst, fOnProgress, Sender);
}

void _ResampleLinear1BitEx(TIEBitmap* Src, TIEBitmap* Dst, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!Src || !Dst) return;
  const int32_t SrcW = Src->Width(), SrcH = Src->Height();
  const int32_t DstW = Dst->Width(), DstH = Dst->Height();
  if (SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0) return;
  const double zx = static_cast<double>(DstW) / SrcW, zy = static_cast<double>(DstH) / SrcH;
  if (zx == 1.0 && zy == 1.0) {
    Dst->Assign(Src);
    return;
  }
  if (zx < 1.0 && zy < 1.0) {
    _SubResample1bitFilteredEx(Src, 0, 0, SrcW - 1, SrcH - 1, Dst);
    return;
  }
  if (Dst->PixelFormat() != ie24RGB && !Dst->Allocate(DstW, DstH, ie24RGB)) return;
  const double per = 100.0 / (DstH + SrcH + 0.5);
  TIEProgressReporter prog(fOnProgress, Sender);
  std::vector<int32_t> xi(DstW), xn(DstW), fx(DstW);
  for (int32_t i = 0; i < DstW; ++i) {
    const double c = i / zx;
    xi[i] = std::min(Trunc(c), SrcW - 1);
    xn[i] = std::min(xi[i] + 1, SrcW - 1);
    fx[i] = Trunc((c - xi[i]) * 131072);
  }
  // One gray value per pixel: the three bytes of the 24-bit result are equal, so one is kept.
  TIEWorkBitmap mid(DstW, SrcH, 8);
  // Both passes in bands: one worker reports after every row, several report the rows done from the
  // caller's thread while it waits.
  const int workers = IEBandWorkers(std::max(SrcW, DstW), std::max(SrcH, DstH), {Src, Dst});
  std::atomic<int64_t> done{0};
  const std::function<void()> report =
      workers > 1 && prog.Active()
          ? std::function<void()>([&] { prog.Changed(Trunc(double(done.load(std::memory_order_relaxed)) * per)); })
          : nullptr;
  {
    TIEAccessScope acc(Src, TIEDataAccess{iedRead});
    std::vector<const uint8_t*> srcRows(workers > 1 ? size_t(SrcH) : 0);
    for (size_t y = 0; y < srcRows.size(); ++y) srcRows[y] = SL(Src, int32_t(y));
    IEParallelBands(
        SrcH, workers,
        [&](int32_t firstRow, int32_t count, int) {
          for (int32_t y = firstRow; y < firstRow + count; ++y) {
            const uint8_t* s = workers > 1 ? srcRows[size_t(y)] : SL(Src, y);
            uint8_t* m = mid.GetPByte(y, 0);
            for (int32_t i = 0; i < DstW; ++i) {
              const int32_t a = IEGetBit(s, xi[i]) ? 255 : 0;
              const int32_t b = IEGetBit(s, xn[i]) ? 255 : 0;
              m[i] = static_cast<uint8_t>(a + ((static_cast<int64_t>(fx[i]) * (b - a)) >> 17));
            }
            if (workers > 1)
              done.fetch_add(1, std::memory_order_relaxed);
            else
              prog.Always(Trunc(y * per));
          }
        },
        report);
  }
  TIEAccessScope acc(Dst, TIEDataAccess{iedWrite});
  std::vector<uint8_t*> dstRows(workers > 1 ? size_t(DstH) : 0);
  for (size_t y = 0; y < dstRows.size(); ++y) dstRows[y] = SL(Dst, int32_t(y));
  IEParallelBands(
      DstH, workers,
      [&](int32_t firstRow, int32_t count, int) {
        for (int32_t j = firstRow; j < firstRow + count; ++j) {
          const double d = j / zy;
          const int32_t yi = std::min(Trunc(d), SrcH - 1);
          const int32_t yn = std::min(yi + 1, SrcH - 1);
          const int64_t fy = Trunc((d - yi) * 131072);
          const uint8_t* p = mid.GetPByte(yi, 0);
          const uint8_t* q = mid.GetPByte(yn, 0);
          uint8_t* o = workers > 1 ? dstRows[size_t(j)] : SL(Dst, j);
          for (int32_t i = 0; i < DstW; ++i) {
            const uint8_t v = static_cast<uint8_t>(p[i] + ((fy * (q[i] - p[i])) >> 17));
            o[i * 3] = o[i * 3 + 1] = o[i * 3 + 2] = v;
          }
          if (workers > 1)
            done.fetch_add(1, std::memory_order_relaxed);
          else
            prog.Always(Trunc((SrcH + j) * per));
        }
      },
      report);
}

void _SubResample1bitFilteredEx(TIEBaseBitmap* src, int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2,
                                TIEBitmap* dst) {
  if (!src || !dst) return;
  const int32_t SrcW = src->GetWidth(), SrcH = src->GetHeight();
  const int32_t DstW = dst->Width(), DstH = dst->Height();
  if (SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0 || sx2 < sx1 || sy2 < sy1) return;
  if (dst->PixelFormat() != ie24RGB && !dst->Allocate(DstW, DstH, ie24RGB)) return;
  const double zdy = static_cast<double>(sy2 - sy1 + 1) / DstH;
  const int32_t hy = Trunc(zdy);
  const double zdx = static_cast<double>(sx2 - sx1 + 1) / DstW;
  std::vector<int32_t> c0(DstW), c1(DstW);
  for (int32_t i = 0; i < DstW; ++i) {
    c0[i] = std::clamp(sx1 + Trunc(zdx * i - zdx / 2), 0, SrcW - 1);
    c1[i] = std::clamp(sx1 + Trunc(zdx / 2 + zdx * i), 0, SrcW - 1);
  }
  const int32_t cmin = *std::min_element(c0.begin(), c0.end());
  const int32_t cmax = *std::max_element(c1.begin(), c1.end());
  TIEAccessScope accS(src, TIEDataAccess{iedRead});
  TIEAccessScope accD(dst, TIEDataAccess{iedWrite});
  // Destination rows in bands; with several workers every row address is taken on this thread first.
  const int workers = IEBandWorkers(std::max(SrcW, DstW), std::max(SrcH, DstH), {src, dst});
  std::vector<const uint8_t*> srcRows(workers > 1 ? size_t(SrcH) : 0);
  std::vector<uint8_t*> dstRows(workers > 1 ? size_t(DstH) : 0);
  for (size_t y = 0; y < srcRows.size(); ++y) srcRows[y] = SL(src, int32_t(y));
  for (size_t y = 0; y < dstRows.size(); ++y) dstRows[y] = SL(dst, int32_t(y));
  IEParallelBands(DstH, workers, [&](int32_t firstRow, int32_t count, int) {
    std::vector<int32_t> colCount(SrcW + 1);
    for (int32_t i = firstRow; i < firstRow + count; ++i) {
      const int32_t r0 = std::clamp(sy1 + Trunc(zdy * i - zdy / 2), 0, SrcH - 1);
      const int32_t r1 = std::clamp(sy1 + Trunc(hy / 2.0 + zdy * i), 0, SrcH - 1);
      std::fill(colCount.begin(), colCount.end(), 0);
      int32_t nrows = 0;
      for (int32_t r = r0; r <= r1; ++r, ++nrows) {
        const uint8_t* s = workers > 1 ? srcRows[size_t(r)] : SL(src, r);
        for (int32_t x = cmin; x <= cmax; ++x) colCount[x + 1] += IEGetBit(s, x) ? 1 : 0;
      }
      // Prefix sums: colCount[x] = set pixels of columns 0 .. x - 1 over the rows of the box.
      for (int32_t x = 1; x <= SrcW; ++x) colCount[x] += colCount[x - 1];
      uint8_t* o = workers > 1 ? dstRows[size_t(i)] : SL(dst, i);
      for (int32_t j = 0; j < DstW; ++j) {
        const int64_t cnt = static_cast<int64_t>(c1[j] >= c0[j] ? c1[j] - c0[j] + 1 : 0) * nrows;
        const int64_t set = c1[j] >= c0[j] ? colCount[c1[j] + 1] - colCount[c0[j]] : 0;
        const uint8_t v = cnt > 0 ? static_cast<uint8_t>(255 * set / cnt) : 0;
        o[j * 3] = o[j * 3 + 1] = o[j * 3 + 2] = v;
      }
    }
  });
}

namespace {

template <bool OneBit>
void Project(TIEBitmap* OrigBmp, TIEBitmap* DestBmp, bool Negative, const TIEProgressEvent& fOnProgress,
             TObject* Sender) {
  if (!OrigBmp || !DestBmp) return;
  const int32_t SrcW = OrigBmp->Width(), SrcH = OrigBmp->Height();
  const int32_t DstW = DestBmp->Width(), DstH = DestBmp->Height();
  if (SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0) return;
  if (OrigBmp->PixelFormat() != (OneBit ? ie1g : ie24RGB)) return;
  if (DestBmp->PixelFormat() != ie1g && !DestBmp->Allocate(DstW, DstH, ie1g)) return;
  TIEAccessScope accS(OrigBmp, TIEDataAccess{iedRead});
  TIEAccessScope accD(DestBmp, TIEDataAccess{iedWrite});
  const double zx = static_cast<double>(SrcW) / DstW, zy = static_cast<double>(SrcH) / DstH;
  std::vector<int32_t> col(DstW);
  for (int32_t i = 0; i < DstW; ++i) col[i] = std::min(Trunc(zx * i), SrcW - 1);
  std::vector<uint8_t> hit(SrcW);
  TIEProgressReporter prog(fOnProgress, Sender);
  const int32_t rowBytes = (DstW + 7) / 8;
  for (int32_t j = 0; j < DstH; ++j) {
    const int32_t r0 = j == 0 ? 0 : std::min(Trunc(zy * (j - 1)), SrcH - 1);
    const int32_t r1 = j == 0 ? 0 : std::min(Trunc(zy * j), SrcH - 1);
    std::fill(hit.begin(), hit.end(), 0);
    for (int32_t r = r0; r <= r1; ++r) {
      const uint8_t* s = SL(OrigBmp, r);
      for (int32_t x = 0; x < SrcW; ++x) {
        bool h;
        if constexpr (OneBit) {
          h = IEGetBit(s, x) == Negative;  // white hit when Negative, black hit otherwise
        } else {
          const uint8_t* p = s + x * 3;
          h = Negative ? (p[0] > 128 && p[1] > 128 && p[2] > 128) : (p[0] < 128 && p[1] < 128 && p[2] < 128);
        }
        hit[x] |= h ? 1 : 0;
      }
    }
    uint8_t* o = SL(DestBmp, j);
    std::memset(o, Negative ? 0 : 255, rowBytes);
    for (int32_t i = 0; i < DstW; ++i) {
      const int32_t a = i == 0 ? 0 : col[i - 1], b = i == 0 ? 0 : col[i];
      bool any = false;
      for (int32_t x = a; x <= b && !any; ++x) any = hit[x] != 0;
      if (any) {
        if (Negative)
          IESetBit(o, i);
        else
          IEClearBit(o, i);
      }
    }
    prog.Always(Trunc(j * 100 / (DstH + 0.5)));
  }
}

}  // namespace

void _ResampleProject1Bit(TIEBitmap* OrigBmp, TIEBitmap* DestBmp, bool Negative, const TIEProgressEvent& fOnProgress,
                          TObject* Sender) {
  Project<true>(OrigBmp, DestBmp, Negative, fOnProgress, Sender);
}

void _ResampleProject24Bit(TIEBitmap* OrigBmp, TIEBitmap* DestBmp, bool Negative,
                           const TIEProgressEvent& fOnProgress, TObject* Sender) {
  Project<false>(OrigBmp, DestBmp, Negative, fOnProgress, Sender);
}

void _IEBmpStretchEx(TIEBaseBitmap* origBmp, TIEBaseBitmap* destBmp, const TIEProgressEvent& fOnProgress,
                     TObject* Sender) {
  if (!origBmp || !destBmp) return;
  const int32_t SrcW = origBmp->GetWidth(), SrcH = origBmp->GetHeight();
  const int32_t DstW = destBmp->GetWidth(), DstH = destBmp->GetHeight();
  if (DstW <= 0 || DstH <= 0 || SrcW <= 0 || SrcH <= 0) return;
  const TIEPixelFormat pf = origBmp->GetPixelFormat();
  if (pf == ienull || destBmp->GetPixelFormat() != pf) return;
  std::unique_ptr<TIEBitmap> copy;
  origBmp = IEUnsharedSource(origBmp, destBmp, copy);
  TIEAccessScope accS(origBmp, TIEDataAccess{iedRead});
  TIEAccessScope accD(destBmp, TIEDataAccess{iedWrite});
  std::vector<int32_t> sx(DstW);
  for (int32_t x = 0; x < DstW; ++x)
    sx[x] = std::min(Round(static_cast<double>(x) * SrcW / DstW), SrcW - 1);
  const int32_t bpp = IEBytesPerPixel(pf);
  TIEProgressReporter prog(fOnProgress, Sender);
  for (int32_t y = 0; y < DstH; ++y) {
    const int32_t sy = std::min(Round(static_cast<double>(y) * SrcH / DstH), SrcH - 1);
    const uint8_t* s = SL(origBmp, sy);
    uint8_t* d = SL(destBmp, y);
    switch (bpp) {
      case 0:
        for (int32_t x = 0; x < DstW; ++x) {
          if (IEGetBit(s, sx[x]))
            IESetBit(d, x);
          else
            IEClearBit(d, x);
        }
        break;
      case 1:
        for (int32_t x = 0; x < DstW; ++x) d[x] = s[sx[x]];
        break;
      case 2: {
        auto* dd = reinterpret_cast<uint16_t*>(d);
        auto* ss = reinterpret_cast<const uint16_t*>(s);
        for (int32_t x = 0; x < DstW; ++x) dd[x] = ss[sx[x]];
        break;
      }
      case 3:
        for (int32_t x = 0; x < DstW; ++x) {
          const uint8_t* p = s + sx[x] * 3;
          d[x * 3] = p[0];
          d[x * 3 + 1] = p[1];
          d[x * 3 + 2] = p[2];
        }
        break;
      case 4: {
        auto* dd = reinterpret_cast<uint32_t*>(d);
        for (int32_t x = 0; x < DstW; ++x) std::memcpy(dd + x, s + sx[x] * 4, 4);
        break;
      }
      default:
        for (int32_t x = 0; x < DstW; ++x) std::memcpy(d + x * bpp, s + sx[x] * bpp, bpp);
        break;
    }
    prog.Changed(Trunc(y * 100 / (DstH + 0.5)));
  }
  if (pf == ie8p) origBmp->CopyPaletteTo(destBmp);
}

int32_t _ConvertXBitsToYBits(uint8_t* Input, uint8_t* Output, uint16_t Xbits, uint16_t Ybits, uint16_t Width,
                             const TRGB* Palette, const TIERGBIndexFunc& Quantizer) {
  int32_t result;
  switch (Ybits) {
    case 1:
      result = (Width + 7) / 8;
      break;
    case 4:
      result = (Width + 1) / 2;
      break;
    case 8:
      result = Width;
      break;
    case 24:
      result = 3 * Width;
      break;
    default:
      return 0;
  }
  if (!Input || !Output) return result;
  const auto nibble = [&](int32_t x, int32_t v) {
    Output[x >> 1] |= static_cast<uint8_t>((v & 15) << ((x & 1) ? 0 : 4));
  };
  const auto getNibble = [&](int32_t x) { return (Input[x >> 1] >> ((x & 1) ? 0 : 4)) & 15; };
  auto* out24 = reinterpret_cast<TRGB*>(Output);
  switch (Xbits) {
    case 1:
      if (Ybits == 1)
        std::memcpy(Output, Input, (Width + 7) / 8);
      else if (Ybits == 4)
        for (int32_t x = 0; x < Width; ++x) nibble(x, IEGetBit(Input, x) ? 1 : 0);
      else if (Ybits == 8)
        for (int32_t x = 0; x < Width; ++x) Output[x] = IEGetBit(Input, x) ? 1 : 0;
      else if (Palette)
        for (int32_t x = 0; x < Width; ++x) out24[x] = Palette[IEGetBit(Input, x) ? 1 : 0];
      break;
    case 4:
      if (Ybits == 4)
        std::memcpy(Output, Input, (Width + 1) / 2);
      else if (Ybits == 8)
        for (int32_t x = 0; x < Width; ++x) Output[x] = static_cast<uint8_t>(getNibble(x));
      else if (Ybits == 24 && Palette)
        for (int32_t x = 0; x < Width; ++x) out24[x] = Palette[getNibble(x)];
      break;
    case 8:
      if (Ybits == 1) {
        std::memset(Output, 0, (Width + 7) / 8);
        for (int32_t x = 0; x < Width; ++x)
          if (Input[x]) IESetBit(Output, x);
      } else if (Ybits == 8) {
        std::memcpy(Output, Input, Width);
      } else if (Ybits == 24 && Palette) {
        for (int32_t x = 0; x < Width; ++x) out24[x] = Palette[Input[x]];
      }
      break;
    case 24: {
      const auto* in24 = reinterpret_cast<const TRGB*>(Input);
      if (Ybits == 4 && Quantizer)
        for (int32_t x = 0; x < Width; ++x) nibble(x, Quantizer(in24[x]));
      else if (Ybits == 8 && Quantizer)
        for (int32_t x = 0; x < Width; ++x) Output[x] = static_cast<uint8_t>(Quantizer(in24[x]));
      else if (Ybits == 24)
        std::memcpy(Output, Input, static_cast<size_t>(Width) * 3);
      break;
    }
    case 32:
      if (Ybits == 24)
        for (int32_t x = 0; x < Width; ++x) std::memcpy(Output + x * 3, Input + x * 4, 3);
      break;
    default:
      break;
  }
  return result;
}
