// Separable Gaussian blur with integer taps.
#include "imaging/proc/iegblur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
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

// Rows x1 .. x2 of lines y1 .. y2, then columns y1 .. y2 of lines x1 .. x2, all inclusive. T is the
// pixel type (uint8_t or TRGB).
template <typename T>
void BlurArea(TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEGaussKernel& k,
              const TIEProgressEvent& prog, TObject* Sender, double per) {
  auto line = [&k](const T* s, T* d, int32_t n, std::vector<uint8_t>& pad) {
    BlurLine<sizeof(T)>(k, reinterpret_cast<const uint8_t*>(s), reinterpret_cast<uint8_t*>(d), n, pad);
  };
  const int32_t n = x2 - x1 + 1, m = y2 - y1 + 1;
  std::vector<T> buf(static_cast<size_t>(std::max(n, m))), col(static_cast<size_t>(m));
  std::vector<uint8_t> pad;
  TIEProgressReporter rep(prog, Sender);
  for (int32_t y = y1; y <= y2; ++y) {
    T* row = static_cast<T*>(b->GetScanLine(y)) + x1;
    line(row, buf.data(), n, pad);
    std::copy(buf.begin(), buf.begin() + n, row);
    rep.Always(Trunc(y * per));
  }
  std::vector<T*> rows(static_cast<size_t>(m));
  for (int32_t y = 0; y < m; ++y) rows[size_t(y)] = static_cast<T*>(b->GetScanLine(y1 + y));
  for (int32_t x = x1; x <= x2; ++x) {
    for (int32_t y = 0; y < m; ++y) buf[size_t(y)] = rows[size_t(y)][x];
    line(buf.data(), col.data(), m, pad);
    for (int32_t y = 0; y < m; ++y) rows[size_t(y)][x] = col[size_t(y)];
    rep.Always(Trunc((x + b->Height()) * per));
  }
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
      BlurArea<uint8_t>(b, 0, 0, W - 1, H - 1, k, fOnProgress, Sender, per);
    else
      BlurArea<TRGB>(b, 0, 0, W - 1, H - 1, k, fOnProgress, Sender, per);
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
    BlurArea<uint8_t>(b, x1, y1, x2, y2, k, nullptr, nullptr, 0.0);
  });
  Bitmap->Changed();
}

int32_t IESoftShadowSize(double Radius, int32_t OffSetX, int32_t OffSetY) {
  const int64_t off = std::max(std::llabs(static_cast<long long>(OffSetX)), std::llabs(static_cast<long long>(OffSetY)));
  const double r = std::isfinite(Radius) ? std::clamp(Radius * 5, -2e9, 2e9) : 0.0;
  return static_cast<int32_t>(std::clamp<int64_t>(2 * off + Trunc64(r), 1, INT32_MAX));
}
