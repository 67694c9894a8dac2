// The Fourier-transform image over FFTW (single precision, real to complex). Plans are made with
// FFTW_ESTIMATE, which neither measures nor touches the arrays, under one lock: FFTW's planner is not
// thread-safe, while executing a plan on new arrays is.
#include "imaging/extras/ieftimage.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/util/iesettings.h"
#include "platform/core/SysUtils.h"

namespace {

// Taken around each plan creation and destruction in this file; executions run outside it, so
// several images can be transformed at the same time.
std::mutex gPlannerLock;

// Memory from fftwf_malloc (aligned as the plans expect), freed on scope exit.
template <typename T>
struct TFftwBuffer {
  T* p = nullptr;
  explicit TFftwBuffer(int64_t count) {
    // A count of 0 or less leaves p null and ends in the same raise as a failed allocation, so a
    // constructed buffer has memory behind it.
    if (count > 0) p = static_cast<T*>(fftwf_malloc(size_t(count) * sizeof(T)));
    if (!p) IERaiseNoMemory("Not enough memory for the Fourier transform");
  }
  ~TFftwBuffer() { fftwf_free(p); }
  TFftwBuffer(const TFftwBuffer&) = delete;
  TFftwBuffer& operator=(const TFftwBuffer&) = delete;
};

// Owns one plan. The destructor takes gPlannerLock itself and std::mutex is not recursive, so a
// TPlan must not go out of scope while its thread holds the lock: that is why plans are declared
// outside the locked block.
struct TPlan {
  fftwf_plan p = nullptr;
  ~TPlan() {
    if (!p) return;
    std::lock_guard<std::mutex> lock(gPlannerLock);
    fftwf_destroy_plan(p);
  }
};

}  // namespace

// One channel's half spectrum: fHeight rows of fWidth / 2 + 1 values, from fftwf_malloc and so
// released with fftwf_free.
struct TIEFtImage::TPlane {
  fftwf_complex* data = nullptr;
  ~TPlane() { fftwf_free(data); }
};

TIEFtImage::TIEFtImage() = default;
// Defaulted here because destroying the unique_ptr elements needs the complete TPlane, which the
// header only declares.
TIEFtImage::~TIEFtImage() = default;

void TIEFtImage::Clear() {
  fPlanes.clear();
  fWidth = fHeight = 0;
  fImageType = ieitUnknown;
}

void TIEFtImage::Progress(int32_t per) {
  if (OnProgress) OnProgress(ProgressSender, per);
}

void TIEFtImage::CalcSuitableSourceSize(int32_t Width, int32_t Height, int32_t& NewWidth, int32_t& NewHeight) {
  NewWidth = Width;
  NewHeight = Height;
}

int32_t TIEFtImage::CalcFFTImageSize(int32_t Width, int32_t Height) { return std::max(Width, Height); }

std::complex<float> TIEFtImage::Coefficient(int c, int32_t kx, int32_t ky) const {
  const int32_t hw = fWidth / 2 + 1;
  // Anything out of range answers zero. On an empty transform there are no planes, so each call
  // ends here.
  if (c < 0 || size_t(c) >= fPlanes.size() || kx < 0 || kx >= hw || ky < 0 || ky >= fHeight) return {};
  const fftwf_complex& v = fPlanes[size_t(c)]->data[int64_t(ky) * hw + kx];
  return {v[0], v[1]};
}

void TIEFtImage::BuildFT(TIEBitmap* source, TIEFtImageType ImageType) {
  // Emptying first means that every early return or exception below leaves an empty transform, not
  // the previous picture's.
  Clear();
  if (!source || source->Width() <= 0 || source->Height() <= 0 || ImageType == ieitUnknown) return;
  TIEBitmap converted;
  if (source->PixelFormat() != ie24RGB) {
    converted.Assign(source);
    if (!converted.ConvertToPixelFormat(ie24RGB)) return;
    source = &converted;
  }
  const int32_t W = source->Width(), H = source->Height(), hw = W / 2 + 1;
  const int channels = ImageType == ieitRGB ? 3 : 1;
  const int64_t n = int64_t(H) * hw;
  // One real buffer serves all channels in turn; it is refilled before each execution.
  TFftwBuffer<float> in(int64_t(W) * H);
  std::vector<std::unique_ptr<TPlane>> planes;
  for (int c = 0; c < channels; ++c) {
    auto pl = std::make_unique<TPlane>();
    pl->data = static_cast<fftwf_complex*>(fftwf_malloc(size_t(n) * sizeof(fftwf_complex)));
    if (!pl->data) IERaiseNoMemory("Not enough memory for the Fourier transform");
    planes.push_back(std::move(pl));
  }
  TPlan plan;
  {
    std::lock_guard<std::mutex> lock(gPlannerLock);
    // Height comes first because FFTW takes row-major sizes, and the last dimension is the one it
    // halves to W / 2 + 1. The plan is made on plane 0 but run on the others too, which is allowed
    // because all come from fftwf_malloc and share its alignment.
    plan.p = fftwf_plan_dft_r2c_2d(H, W, in.p, planes[0]->data, FFTW_ESTIMATE);
  }
  if (!plan.p) throw EIEException("The Fourier transform could not be planned");
  const auto& s = IEGlobalSettings();
  const int32_t cR = s.RedToGrayCoef, cG = s.GreenToGrayCoef, cB = s.BlueToGrayCoef;
  Progress(0);
  for (int c = 0; c < channels; ++c) {
    for (int32_t y = 0; y < H; ++y) {
      const TRGB* p = static_cast<const TRGB*>(source->GetScanLine(y));
      float* d = in.p + int64_t(y) * W;
      // The weights count as hundredths and the integer division drops the fraction: with weights
      // 21, 71 and 8, the pixel r 200, g 100, b 50 gives 11700 / 100 = 117. In colour, channel c
      // is simply byte c of TRGB.
      if (channels == 1)
        for (int32_t x = 0; x < W; ++x) d[x] = float((p[x].r * cR + p[x].g * cG + p[x].b * cB) / 100);
      else
        for (int32_t x = 0; x < W; ++x) d[x] = reinterpret_cast<const uint8_t*>(p + x)[c];
    }
    fftwf_execute_dft_r2c(plan.p, in.p, planes[size_t(c)]->data);
    // Three channels report 33, 66 and 100.
    Progress(Trunc((c + 1) * 100.0 / channels));
  }
  // The object changes only after the last channel, so a raise on the way, even from the progress
  // handler, leaves it empty and the local planes are freed.
  fPlanes = std::move(planes);
  fWidth = W;
  fHeight = H;
  fImageType = ImageType;
}

void TIEFtImage::BuildBitmap(TIEBitmap* Bitmap) {
  if (!Bitmap || fPlanes.empty()) return;
  const int32_t W = fWidth, H = fHeight, hw = W / 2 + 1;
  const int64_t n = int64_t(H) * hw;
  // The complex-to-real transform overwrites its input: it runs on a scratch copy.
  TFftwBuffer<fftwf_complex> scratch(n);
  TFftwBuffer<float> out(int64_t(W) * H);
  TPlan plan;
  {
    std::lock_guard<std::mutex> lock(gPlannerLock);
    plan.p = fftwf_plan_dft_c2r_2d(H, W, scratch.p, out.p, FFTW_ESTIMATE);
  }
  if (!plan.p) throw EIEException("The Fourier transform could not be planned");
  // A bitmap that already fits is reused without clearing, since the loops below write all three
  // bytes of each pixel.
  if (Bitmap->Width() != W || Bitmap->Height() != H || Bitmap->PixelFormat() != ie24RGB)
    if (!Bitmap->Allocate(W, H, ie24RGB)) IERaiseNoMemory("Not enough memory for the inverse transform");
  // FFTW does not normalise: forward and inverse together multiply by W * H. A 4 x 2 picture
  // filled with 10 has a zero-frequency value of 80, comes back as 80 in each pixel, and 80 / 8
  // restores 10.
  const double norm = 1.0 / (double(W) * double(H));
  const int channels = int(fPlanes.size());
  Progress(0);
  for (int c = 0; c < channels; ++c) {
    // Copied again for each channel; the stored planes must survive so that the image can be
    // edited and inverted repeatedly.
    std::memcpy(scratch.p, fPlanes[size_t(c)]->data, size_t(n) * sizeof(fftwf_complex));
    fftwf_execute_dft_c2r(plan.p, scratch.p, out.p);
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* d = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
      const float* v = out.p + int64_t(y) * W;
      for (int32_t x = 0; x < W; ++x) {
        // Zones set by ClearZone can push results outside the byte range, where a plain cast would
        // wrap: 262 becomes 255 here.
        const uint8_t b = uint8_t(std::clamp(Round(v[x] * norm), 0, 255));
        if (channels == 1)
          d[size_t(x) * 3] = d[size_t(x) * 3 + 1] = d[size_t(x) * 3 + 2] = b;
        else
          d[size_t(x) * 3 + size_t(c)] = b;
      }
    }
    Progress(Trunc((c + 1) * 100.0 / channels));
  }
  Bitmap->Changed();
}

void TIEFtImage::GetFTImage(TIEBitmap* Bitmap) {
  if (!Bitmap || fPlanes.empty()) return;
  const int32_t W = fWidth, H = fHeight, hw = W / 2 + 1;
  const int64_t n = int64_t(H) * hw;
  if (Bitmap->Width() != W || Bitmap->Height() != H || Bitmap->PixelFormat() != ie24RGB)
    if (!Bitmap->Allocate(W, H, ie24RGB)) IERaiseNoMemory("Not enough memory for the spectrum picture");
  const int channels = int(fPlanes.size());
  std::vector<float> mag(static_cast<size_t>(n));
  for (int c = 0; c < channels; ++c) {
    const fftwf_complex* f = fPlanes[size_t(c)]->data;
    float top = 0;
    for (int64_t i = 0; i < n; ++i) {
      // The logarithm keeps weak frequencies visible beside the strong ones. If the largest
      // magnitude is 255, a magnitude of 3 shows as 255 * ln 4 / ln 256 = 63.75, so 64, where a
      // linear scale would give 3.
      mag[size_t(i)] = std::log1p(std::hypot(f[i][0], f[i][1]));
      top = std::max(top, mag[size_t(i)]);
    }
    // The peak is taken per channel, so brightness cannot be compared between channels. A plane of
    // zeros gets scale 0 and a black picture instead of a division by zero.
    const double scale = top > 0 ? 255.0 / top : 0.0;
    // Centred picture: column u shows frequency (u - W div 2) mod W; the frequencies beyond W div 2 are
    // stored as the conjugates of their mirrors, which have the same magnitude.
    for (int32_t v = 0; v < H; ++v) {
      // H is added because % keeps the sign of a negative operand. With H = 5, rows 0 to 4 show
      // frequencies 3, 4, 0, 1, 2.
      const int32_t ky = ((v - H / 2) % H + H) % H;
      uint8_t* d = static_cast<uint8_t*>(Bitmap->GetScanLine(v));
      for (int32_t u = 0; u < W; ++u) {
        const int32_t kx = ((u - W / 2) % W + W) % W;
        // With W = 6 the stored columns are 0 to 3, so kx = 5 at ky = 1 is read from column 1 of
        // row H - 1. The % H keeps row 0 on itself instead of running one row past the plane.
        const int64_t i = kx < hw ? int64_t(ky) * hw + kx : int64_t((H - ky) % H) * hw + (W - kx);
        const uint8_t b = uint8_t(std::clamp(Round(mag[size_t(i)] * scale), 0, 255));
        if (channels == 1)
          d[size_t(u) * 3] = d[size_t(u) * 3 + 1] = d[size_t(u) * 3 + 2] = b;
        else
          d[size_t(u) * 3 + size_t(c)] = b;
      }
    }
  }
  Bitmap->Changed();
}

void TIEFtImage::ClearZone(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Real, double Imag) {
  if (fPlanes.empty()) return;
  const int32_t W = fWidth, H = fHeight, hw = W / 2 + 1;
  // A zone wholly outside the spectrum, or with swapped corners, ends with a start beyond its end,
  // and the loops do nothing.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, W - 1);
  y2 = std::min(y2, H - 1);
  for (auto& pl : fPlanes)
    for (int32_t v = y1; v <= y2; ++v) {
      const int32_t ky = ((v - H / 2) % H + H) % H;
      for (int32_t u = x1; u <= x2; ++u) {
        const int32_t kx = ((u - W / 2) % W + W) % W;
        if (kx < hw) {
          fftwf_complex& f = pl->data[int64_t(ky) * hw + kx];
          f[0] = float(Real);
          f[1] = float(Imag);
        } else {
          // This column is not stored, so the value goes to the mirror position with the imaginary
          // sign flipped: for W = 6, H = 4, frequency (5, 1) is written as the conjugate at (1,
          // 3).
          fftwf_complex& f = pl->data[int64_t((H - ky) % H) * hw + (W - kx)];
          f[0] = float(Real);
          f[1] = float(-Imag);
        }
      }
    }
}
