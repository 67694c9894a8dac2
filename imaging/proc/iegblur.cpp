// Separable Gaussian blur with integer taps.
#include "imaging/proc/iegblur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/iebands.h"
#include "imaging/proc/ieresample_internal.h"
#include "imaging/util/iesimd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace ieinternal;

void _IEMakeGaussKernel(TIEGaussKernel& Kernel, double Radius) {
  if (!(Radius > 0) || !std::isfinite(Radius)) {
    // No blur: one tap of the whole weight.
    Kernel = TIEGaussKernel{};
    Kernel.RealWeights[100] = 1.0;
    Kernel.IntWeights[100] = 65536;
    Kernel.Size = 1;
    return;
  }
  double sum = 0;
  for (int32_t i = -100; i <= 100; ++i) {
    const double a = i / Radius;
    Kernel.RealWeights[i + 100] = std::exp(-a * a / 2.0);
    sum += Kernel.RealWeights[i + 100];
  }
  for (int32_t i = 0; i < 201; ++i) Kernel.IntWeights[i] = Round(Kernel.RealWeights[i] * 65536.0 / sum);
  Kernel.Size = 100;
  while (Kernel.Size > 1 && Kernel.Int(Kernel.Size) == 0 && Kernel.Int(-Kernel.Size) == 0) --Kernel.Size;
}

namespace {

// The sum for byte j: ((w[0] × Lo[0][j] + Σ_{k = 1 .. S} w[k] × (Lo[k][j] + Hi[k][j])) + 32768) shr 16,
// limited to 255, for a symmetric kernel; Lo[k] and Hi[k] are the samples k taps before and after. The
// taps of equal weight are added first, which gives the same unsigned integers as summing each tap.
inline uint8_t SymTap(const uint8_t* const* Lo, const uint8_t* const* Hi, const uint32_t* w, int32_t S, size_t j) {
  uint32_t acc = w[0] * Lo[0][j] + 32768u;
  for (int32_t k = 1; k <= S; ++k) acc += w[k] * (uint32_t(Lo[k][j]) + Hi[k][j]);
  acc >>= 16;
  return static_cast<uint8_t>(acc > 255 ? 255 : acc);
}

void SymTapsScalar(const uint8_t* const* Lo, const uint8_t* const* Hi, const uint32_t* w, int32_t S, uint8_t* Dst,
                   size_t from, size_t n) {
  for (size_t j = from; j < n; ++j) Dst[j] = SymTap(Lo, Hi, w, S, j);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen bytes at a time with pmaddwd: two taps per multiply, as pairs of 16-bit sums (at most 510)
// times 16-bit weights, so the 32-bit sums are those of the scalar loop. The centre is taken as a pair
// of itself with its weight split in two halves. Needs w[0] <= 65534 and w[k] <= 32767.
__attribute__((target("avx2"), always_inline)) inline __m256i PairSum16(const uint8_t* a, const uint8_t* b) {
  return _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
}

__attribute__((target("avx2"))) void SymTapsAVX2(const uint8_t* const* Lo, const uint8_t* const* Hi, const uint32_t* w,
                                                 int32_t S, uint8_t* Dst, size_t n) {
  const __m256i w0 = _mm256_set1_epi32(int32_t(((w[0] / 2) << 16) | (w[0] - w[0] / 2)));
  const __m256i half = _mm256_set1_epi32(32768);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Lo[0] + j)));
    __m256i lo = _mm256_add_epi32(half, _mm256_madd_epi16(_mm256_unpacklo_epi16(c, c), w0));
    __m256i hi = _mm256_add_epi32(half, _mm256_madd_epi16(_mm256_unpackhi_epi16(c, c), w0));
    for (int32_t k = 1; k <= S; k += 2) {
      const __m256i a = PairSum16(Lo[k] + j, Hi[k] + j);
      const __m256i b = k < S ? PairSum16(Lo[k + 1] + j, Hi[k + 1] + j) : _mm256_setzero_si256();
      const __m256i wk = _mm256_set1_epi32(int32_t(((k < S ? w[k + 1] : 0) << 16) | w[k]));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wk));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wk));
    }
    // The unpacks took pixels 0-3 and 8-11 into lo, 4-7 and 12-15 into hi; packing per lane restores
    // the order.
    const __m256i v = _mm256_packus_epi32(_mm256_srli_epi32(lo, 16), _mm256_srli_epi32(hi, 16));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + j), _mm256_castsi256_si128(bytes));
  }
  SymTapsScalar(Lo, Hi, w, S, Dst, j, n);
}
#endif

void SymTaps(const uint8_t* const* Lo, const uint8_t* const* Hi, const uint32_t* w, int32_t S, uint8_t* Dst,
             size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  bool fits = IEHasAVX2() && w[0] <= 65534;
  for (int32_t k = 1; fits && k <= S; ++k) fits = w[k] <= 32767;
  if (fits) return SymTapsAVX2(Lo, Hi, w, S, Dst, n);
#endif
  SymTapsScalar(Lo, Hi, w, S, Dst, 0, n);
}

// Line blur of Count pixels of C bytes each. The line is first copied with Size copies of its end
// pixels on each side, so the taps need no test; the taps then run over the interleaved bytes.
class TLineBlur {
 public:
  TLineBlur(const TIEGaussKernel& k, int C) : fS(k.Size), fC(C), fLo(size_t(k.Size) + 1), fHi(size_t(k.Size) + 1) {
    for (int32_t i = 0; i <= fS; ++i) fW[i] = static_cast<uint32_t>(k.Int(i));
  }
  void Run(const uint8_t* Src, uint8_t* Dst, int32_t Count) {
    if (Count <= 0) return;
    const size_t C = size_t(fC), S = size_t(fS), bytes = size_t(Count) * C;
    fPad.resize(bytes + 2 * S * C);
    for (size_t i = 0; i < S; ++i) {
      std::copy_n(Src, C, fPad.data() + i * C);
      std::copy_n(Src + bytes - C, C, fPad.data() + (S + size_t(Count) + i) * C);
    }
    std::copy_n(Src, bytes, fPad.data() + S * C);
    for (size_t k = 0; k <= S; ++k) {
      fLo[k] = fPad.data() + (S - k) * C;
      fHi[k] = fPad.data() + (S + k) * C;
    }
    SymTaps(fLo.data(), fHi.data(), fW, fS, Dst, bytes);
  }
  const uint32_t* Weights() const { return fW; }

 private:
  int32_t fS;
  int fC;
  uint32_t fW[101] = {};
  std::vector<uint8_t> fPad;
  std::vector<const uint8_t*> fLo, fHi;
};

}  // namespace

void _IEBlurRow24Bit(const TIEGaussKernel& Kernel, const TRGB* Src, TRGB* Dst, int32_t Count) {
  if (!Src || !Dst) return;
  static_assert(sizeof(TRGB) == 3);
  TLineBlur(Kernel, 3).Run(reinterpret_cast<const uint8_t*>(Src), reinterpret_cast<uint8_t*>(Dst), Count);
}

void _IEBlurRow8Bit(const TIEGaussKernel& Kernel, const uint8_t* Src, uint8_t* Dst, int32_t Count) {
  if (!Src || !Dst) return;
  TLineBlur(Kernel, 1).Run(Src, Dst, Count);
}

namespace {

// Rows x1 .. x2 of lines y1 .. y2, then columns y1 .. y2 of lines x1 .. x2, all inclusive, in one pass
// over the rows: a band keeps its last 2 Size + 1 row-blurred lines in a ring and sums them, weighted, as
// whole rows into its output row. Bands write their rows in place, so the rows a band reads beyond its
// own edges are copied before any band writes. With one worker the progress is the row-then-column
// sequence, spread over the rows as they finish; with several it is the share of rows done.
template <int C>
void BlurArea(TIEBitmap* b, TIEBitmap* orig, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEGaussKernel& k,
              const TIEProgressEvent& prog, TObject* Sender, double per) {
  const int32_t n = x2 - x1 + 1, m = y2 - y1 + 1;
  const int32_t S = k.Size, R = 2 * S + 1;
  const size_t bytes = size_t(n) * C;
  const int workers = IEBandWorkers(n, m, {orig});
  TIEProgressReporter rep(prog, Sender);
  const bool lineProgress = workers <= 1 && rep.Active();
  std::vector<uint8_t*> rows(static_cast<size_t>(m));
  for (int32_t y = 0; y < m; ++y) rows[size_t(y)] = static_cast<uint8_t*>(b->GetScanLine(y1 + y)) + size_t(x1) * C;

  // Rows within Size of a band's edge, as they were, for the neighbouring bands.
  std::vector<std::vector<uint8_t>> edges(workers > 1 ? size_t(m) : 0);
  if (workers > 1)
    IEParallelBands(m, workers, [&](int32_t first, int32_t count, int) {
      for (int32_t y = first; y < first + count; ++y)
        if (y - first < S || first + count - 1 - y < S) edges[size_t(y)].assign(rows[size_t(y)], rows[size_t(y)] + bytes);
    });

  // One worker: event i of the m + n of the row-then-column sequence.
  const int64_t events = int64_t(m) + n;
  int64_t sent = 0;
  auto eventValue = [&](int64_t i) {
    return i < m ? Trunc((y1 + i) * per) : Trunc((x1 + (i - m) + b->Height()) * per);
  };
  TIEBandProgress bands(m, [&](int32_t p) { rep.Always(p); });

  IEParallelBands(
      m, workers,
      [&](int32_t first, int32_t count, int) {
        TLineBlur line(k, C);
        std::vector<uint8_t> ring(size_t(R) * bytes);
        std::vector<const uint8_t*> lo(size_t(S) + 1), hi(size_t(S) + 1);
        auto slot = [&](int32_t yy) { return ring.data() + size_t(((yy % R) + R) % R) * bytes; };
        int32_t lastSource = -1;
        // Row yy of the row-blurred picture into its ring slot; beyond the picture the end rows repeat.
        auto rowBlur = [&](int32_t yy) {
          const int32_t ys = std::clamp(yy, 0, m - 1);
          uint8_t* d = slot(yy);
          if (ys == lastSource)
            std::memcpy(d, slot(yy - 1), bytes);
          else
            line.Run(ys >= first && ys < first + count ? rows[size_t(ys)] : edges[size_t(ys)].data(), d, n);
          lastSource = ys;
        };
        for (int32_t yy = first - S; yy < first + S; ++yy) rowBlur(yy);
        for (int32_t y = first; y < first + count; ++y) {
          rowBlur(y + S);
          for (int32_t i = 0; i <= S; ++i) {
            lo[size_t(i)] = slot(y - i);
            hi[size_t(i)] = slot(y + i);
          }
          SymTaps(lo.data(), hi.data(), line.Weights(), S, rows[size_t(y)], bytes);
          if (lineProgress) {
            const int64_t upTo = (int64_t(y) + 1) * events / m;
            for (; sent < upTo; ++sent) rep.Always(eventValue(sent));
          } else if (rep.Active()) {
            bands.Add(1);
          }
        }
      },
      rep.Active() && !lineProgress ? std::function<void()>([&] { bands.Report(); }) : nullptr);
}

// Row addresses are taken once: only buffers whose rows stay put are blurred in place,
// the others through a copy in memory.
template <typename F>
void OnStableRows(TIEBitmap* bitmap, F&& f) {
  if (bitmap->Location() != ieFile) {
    f(bitmap);
    return;
  }
  TIEBitmap copy;
  copy.Assign(bitmap);
  copy.SetLocation(ieMemory);
  f(&copy);
  for (int32_t y = 0; y < bitmap->Height(); ++y)
    std::copy_n(static_cast<uint8_t*>(copy.GetScanLine(y)), copy.GetRowLen(), static_cast<uint8_t*>(bitmap->GetScanLine(y)));
}

}  // namespace

void _IEGBlur(TIEBitmap* bitmap, double radius, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || !(radius > 0)) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie8g && pf != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  const double per = 100.0 / (static_cast<double>(H) + W);
  TIEGaussKernel k;
  _IEMakeGaussKernel(k, radius);
  OnStableRows(bitmap, [&](TIEBitmap* b) {
    if (pf == ie8g)
      BlurArea<1>(b, bitmap, 0, 0, W - 1, H - 1, k, fOnProgress, Sender, per);
    else
      BlurArea<3>(b, bitmap, 0, 0, W - 1, H - 1, k, fOnProgress, Sender, per);
  });
  bitmap->Changed();
}

void _IEGBlurRect8(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double radius) {
  if (!Bitmap || Bitmap->PixelFormat() != ie8g) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (W <= 0 || H <= 0) return;
  x1 = std::clamp(x1, 0, W - 1);
  x2 = std::clamp(x2, 0, W - 1);
  y1 = std::clamp(y1, 0, H - 1);
  y2 = std::clamp(y2, 0, H - 1);
  if (!(radius > 0) || x2 < x1 || y2 < y1) return;
  TIEGaussKernel k;
  _IEMakeGaussKernel(k, radius);
  OnStableRows(Bitmap, [&](TIEBitmap* b) {
    BlurArea<1>(b, Bitmap, x1, y1, x2, y2, k, nullptr, nullptr, 0.0);
  });
  Bitmap->Changed();
}

int32_t IESoftShadowSize(double Radius, int32_t OffSetX, int32_t OffSetY) {
  const int64_t off = std::max(std::llabs(static_cast<long long>(OffSetX)), std::llabs(static_cast<long long>(OffSetY)));
  const double r = std::isfinite(Radius) ? std::clamp(Radius * 5, -2e9, 2e9) : 0.0;
  return static_cast<int32_t>(std::clamp<int64_t>(2 * off + Trunc64(r), 1, INT32_MAX));
}
