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

inline uint8_t Out(uint32_t acc) {
  const uint32_t v = (acc + 32768u) >> 16;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// One line of Count pixels of C bytes each. The line is first copied with Size copies of its end pixels
// on each side, so the taps need no test.
template <int C>
void BlurLine(const TIEGaussKernel& k, const uint8_t* Src, uint8_t* Dst, int32_t Count, std::vector<uint8_t>& pad) {
  if (Count <= 0) return;
  const int32_t S = k.Size;
  pad.resize((static_cast<size_t>(Count) + 2 * static_cast<size_t>(S)) * C);
  for (int32_t i = 0; i < S; ++i) {
    std::copy_n(Src, C, pad.data() + size_t(i) * C);
    std::copy_n(Src + size_t(Count - 1) * C, C, pad.data() + (size_t(S) + Count + i) * C);
  }
  std::copy_n(Src, size_t(Count) * C, pad.data() + size_t(S) * C);
  const int32_t* w = k.IntWeights + 100;
  for (int32_t x = 0; x < Count; ++x) {
    const uint8_t* s = pad.data() + (size_t(x) + S) * C;
    uint32_t acc[C] = {};
    for (int32_t i = -S; i <= S; ++i) {
      const uint32_t wi = static_cast<uint32_t>(w[i]);
      for (int c = 0; c < C; ++c) acc[c] += wi * s[i * C + c];
    }
    for (int c = 0; c < C; ++c) Dst[size_t(x) * C + c] = Out(acc[c]);
  }
}

}  // namespace

void _IEBlurRow24Bit(const TIEGaussKernel& Kernel, const TRGB* Src, TRGB* Dst, int32_t Count) {
  if (!Src || !Dst) return;
  static_assert(sizeof(TRGB) == 3);
  std::vector<uint8_t> pad;
  BlurLine<3>(Kernel, reinterpret_cast<const uint8_t*>(Src), reinterpret_cast<uint8_t*>(Dst), Count, pad);
}

void _IEBlurRow8Bit(const TIEGaussKernel& Kernel, const uint8_t* Src, uint8_t* Dst, int32_t Count) {
  if (!Src || !Dst) return;
  std::vector<uint8_t> pad;
  BlurLine<1>(Kernel, Src, Dst, Count, pad);
}

namespace {

// Columns blurred together: a strip of this many pixels is gathered from every row, blurred down its
// columns with the taps applied across the whole strip at once, and written back.
constexpr int32_t kStrip = 32;

// Rows x1 .. x2 of lines y1 .. y2, then columns y1 .. y2 of lines x1 .. x2, all inclusive. T is the
// pixel type (uint8_t or TRGB). Both passes split over the band workers (rows, then columns); with one
// worker progress follows every line, with several it is reported where each pass ends.
template <typename T>
void BlurArea(TIEBitmap* b, TIEBitmap* orig, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEGaussKernel& k,
              const TIEProgressEvent& prog, TObject* Sender, double per) {
  constexpr int C = sizeof(T);
  const int32_t n = x2 - x1 + 1, m = y2 - y1 + 1;
  const int32_t S = k.Size;
  const int workers = IEBandWorkers(n, m, {orig});
  TIEProgressReporter rep(prog, Sender);
  const bool lineProgress = workers <= 1 && rep.Active();
  std::vector<uint8_t*> rows(static_cast<size_t>(m));
  for (int32_t y = 0; y < m; ++y) rows[size_t(y)] = static_cast<uint8_t*>(b->GetScanLine(y1 + y)) + size_t(x1) * C;
  IEParallelBands(m, workers, [&](int32_t first, int32_t count, int) {
    std::vector<uint8_t> buf(size_t(n) * C), pad;
    for (int32_t y = first; y < first + count; ++y) {
      uint8_t* row = rows[size_t(y)];
      BlurLine<C>(k, row, buf.data(), n, pad);
      std::copy(buf.begin(), buf.end(), row);
      if (lineProgress) rep.Always(Trunc((y1 + y) * per));
    }
  });
  if (!lineProgress) rep.Always(Trunc(y2 * per));
  const int32_t strips = (n + kStrip - 1) / kStrip;
  const int32_t* w = k.IntWeights + 100;
  IEParallelBands(strips, workers, [&](int32_t first, int32_t count, int) {
    std::vector<uint8_t> src((size_t(m) + 2 * size_t(S)) * kStrip * C);
    std::vector<uint32_t> acc(size_t(kStrip) * C);
    for (int32_t st = first; st < first + count; ++st) {
      const int32_t sx = st * kStrip, sn = std::min(kStrip, n - sx);
      const size_t bytes = size_t(sn) * C, stride = size_t(kStrip) * C;
      // Gather, with S copies of the end rows on each side.
      for (int32_t y = -S; y < m + S; ++y)
        std::memcpy(src.data() + size_t(y + S) * stride, rows[size_t(std::clamp(y, 0, m - 1))] + size_t(sx) * C, bytes);
      for (int32_t y = 0; y < m; ++y) {
        std::fill(acc.begin(), acc.begin() + bytes, 0u);
        const uint8_t* s0 = src.data() + size_t(y + S) * stride;
        for (int32_t i = -S; i <= S; ++i) {
          const uint32_t wi = static_cast<uint32_t>(w[i]);
          const uint8_t* s = s0 + std::ptrdiff_t(i) * std::ptrdiff_t(stride);
          for (size_t j = 0; j < bytes; ++j) acc[j] += wi * s[j];
        }
        uint8_t* d = rows[size_t(y)] + size_t(sx) * C;
        for (size_t j = 0; j < bytes; ++j) d[j] = Out(acc[j]);
      }
      if (lineProgress)
        for (int32_t x = sx; x < sx + sn; ++x) rep.Always(Trunc((x1 + x + b->Height()) * per));
    }
  });
  if (!lineProgress) rep.Always(Trunc((x2 + b->Height()) * per));
}

// Row addresses are kept for the columns pass: only buffers whose rows stay put are blurred in place,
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
      BlurArea<uint8_t>(b, bitmap, 0, 0, W - 1, H - 1, k, fOnProgress, Sender, per);
    else
      BlurArea<TRGB>(b, bitmap, 0, 0, W - 1, H - 1, k, fOnProgress, Sender, per);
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
    BlurArea<uint8_t>(b, Bitmap, x1, y1, x2, y2, k, nullptr, nullptr, 0.0);
  });
  Bitmap->Changed();
}

int32_t IESoftShadowSize(double Radius, int32_t OffSetX, int32_t OffSetY) {
  const int64_t off = std::max(std::llabs(static_cast<long long>(OffSetX)), std::llabs(static_cast<long long>(OffSetY)));
  const double r = std::isfinite(Radius) ? std::clamp(Radius * 5, -2e9, 2e9) : 0.0;
  return static_cast<int32_t>(std::clamp<int64_t>(2 * off + Trunc64(r), 1, INT32_MAX));
}
