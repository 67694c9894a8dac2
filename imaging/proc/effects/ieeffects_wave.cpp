// Geometric effects: concentric waves, radial stretch, floor reflection and rounded corners.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/resample/ieresample_internal.h"
#include "imaging/util/iegeom.h"

using namespace ieinternal;

// ---- wave -----------------------------------------------------------------------------------------------------

namespace {

bool WaveFormat(TIEPixelFormat pf) { return pf == ie8g || pf == ie24RGB || pf == ieCMYK || pf == ie32RGB; }

void WavePixels(TIEBitmap* Bitmap, int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective,
                TProgressRec& Progress) {
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int32_t bpp = Bitmap->BitCount() / 8;
  const size_t rowBytes = size_t(W) * bpp;
  // Every pixel is read from this copy, so the rows can be written in place.
  std::vector<uint8_t> copy(rowBytes * H);
  {
    TIEAccessScope acc(Bitmap, TIEDataAccess{iedRead});
    for (int32_t y = 0; y < H; ++y) std::memcpy(&copy[rowBytes * y], Bitmap->GetScanLine(y), rowBytes);
  }
  const auto p = [&](int32_t x, int32_t y, int32_t c) -> int32_t {
    if (x < 0 || x >= W || y < 0 || y >= H) return 0;
    return copy[rowBytes * y + size_t(x) * bpp + c];
  };
  Progress.per1 = 100.0 / H;
  const double f = phase * std::numbers::pi / 180;
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const double hx = W / 2.0, hy = H / 2.0;
  double xscale = 1, yscale = 1;
  if (hx < hy)
    xscale = hy / hx;
  else if (hx > hy)
    yscale = hx / hy;
  const double k = 2 * std::numbers::pi / (2.0 * wavelength);
  TIEAccessScope acc(Bitmap, TIEDataAccess{iedWrite});
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    const double dy = (y - cy) * yscale;
    for (int32_t x = 0; x < W; ++x) {
      const double dx = (x - cx) * xscale;
      const double v = f + std::sqrt(dx * dx + dy * dy) * k;
      double sx, sy;
      if (reflective) {
        const double a = std::fabs(std::sin(v)) * amplitude;
        sx = cx + a * dx / xscale;
        sy = cy + a * dy / yscale;
      } else {
        const double a = amplitude * std::sin(v);
        sx = cx + (dx + a) / xscale;
        sy = cy + (dy + a) / yscale;
      }
      // An index past the last pair reads its missing neighbour as 0 (pictures of one column or row).
      int32_t xi = std::min(Trunc(sx), W - 2), yi = std::min(Trunc(sy), H - 2);
      xi = std::max(xi, 0);
      yi = std::max(yi, 0);
      uint8_t* out = row + size_t(x) * bpp;
      for (int32_t c = 0; c < bpp; ++c)
        out[c] = static_cast<uint8_t>(
            IEBilinear(sx, sy, p(xi, yi, c), p(xi + 1, yi, c), p(xi, yi + 1, c), p(xi + 1, yi + 1, c)));
    }
    if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, Trunc(y * 100.0 / H));
  }
}

}  // namespace

void IEWave(TIEBitmap* Bitmap, int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective,
            TProgressRec& Progress) {
  if (!Bitmap || Bitmap->IsEmpty() || !WaveFormat(Bitmap->PixelFormat())) return;
  if (amplitude == 0 || wavelength == 0) return;
  if (TIEBitmap* alpha = Bitmap->GetAlphaChannelOpt()) {
    WavePixels(alpha, amplitude, wavelength, phase, reflective, Progress);
    alpha->SyncFull();
  }
  WavePixels(Bitmap, amplitude, wavelength, phase, reflective, Progress);
}

// ---- radial stretch -------------------------------------------------------------------------------------------

void _IERadialStretch(TIEBitmap* bitmap, double ARed, double BRed, double CRed, double DRed, double AGreen,
                      double BGreen, double CGreen, double DGreen, double ABlue, double BBlue, double CBlue,
                      double DBlue, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  const int32_t cx = W / 2, cy = H / 2;
  const double unit = std::min(W, H) * 0.5;
  // Indexed by the channel's place in the pixel: 0 blue, 1 green, 2 red.
  const double A[3] = {ABlue, AGreen, ARed}, B[3] = {BBlue, BGreen, BRed}, C[3] = {CBlue, CGreen, CRed},
               D[3] = {DBlue, DGreen, DRed};
  TIEBitmap* alpha = bitmap->GetAlphaChannelOpt();
  const size_t n = size_t(W) * H;
  std::vector<uint8_t> src(n * 3), dst(n * 3);
  std::vector<uint8_t> asrc(alpha ? n : 0), adst(alpha ? n : 0);
  {
    TIEAccessScope acc(bitmap, TIEDataAccess{iedRead});
    for (int32_t y = 0; y < H; ++y) std::memcpy(&src[size_t(W) * 3 * y], bitmap->GetScanLine(y), size_t(W) * 3);
    if (alpha) {
      TIEAccessScope aacc(alpha, TIEDataAccess{iedRead});
      for (int32_t y = 0; y < H; ++y) std::memcpy(&asrc[size_t(W) * y], alpha->GetScanLine(y), size_t(W));
    }
  }
  TIEProgressReporter progress(fOnProgress, Sender);
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t y = 0; y < H; ++y) {
      const int32_t dy = y - cy;
      for (int32_t x = 0; x < W; ++x) {
        const int32_t dx = x - cx;
        const double r = std::sqrt(double(dx) * dx + double(dy) * dy) / unit;
        const double s = ((A[c] * r + B[c]) * r + C[c]) * r + D[c];
        const double fx = dx * s, fy = dy * s;
        const size_t o = size_t(W) * y + x;
        bool inside = false;
        int32_t sx = 0, sy = 0;
        // Far or non-finite positions are outside without reaching an integer conversion.
        if (std::fabs(fx) < 1e9 && std::fabs(fy) < 1e9) {
          sx = Round(fx) + cx;
          sy = Round(fy) + cy;
          inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
        }
        const size_t so = size_t(W) * sy + sx;
        dst[o * 3 + c] = inside ? src[so * 3 + c] : 0;
        if (c == 0 && alpha) adst[o] = inside ? asrc[so] : 0;
      }
      progress.Changed(Trunc((double(y) / H / 3 + c / 3.0) * 100));
    }
  }
  TIEAccessScope acc(bitmap, TIEDataAccess{iedWrite});
  for (int32_t y = 0; y < H; ++y) std::memcpy(bitmap->GetScanLine(y), &dst[size_t(W) * 3 * y], size_t(W) * 3);
  if (alpha) {
    TIEAccessScope aacc(alpha, TIEDataAccess{iedWrite});
    for (int32_t y = 0; y < H; ++y) std::memcpy(alpha->GetScanLine(y), &adst[size_t(W) * y], size_t(W));
    alpha->SyncFull();
  }
}

// ---- reflection -----------------------------------------------------------------------------------------------

void IEReflectionEffect(TIEBitmap* bitmap, int32_t minAlpha, int32_t maxAlpha, int32_t percentage,
                        const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (H > INT32_MAX / 2) return;
  // The doubled picture is made beside the old one (as the buffer's resize would copy it) and taken over
  // whole: memory that runs short leaves the picture as it was.
  TIEBitmap doubled;
  IEPrepareResult(&doubled, bitmap);
  IEAllocateOrRaise(&doubled, W, 2 * H, ie24RGB);
  TIEBitmap* alpha = doubled.GetAlphaChannel();
  if (!alpha || alpha->Width() != W || alpha->Height() != 2 * H) IERaiseNoMemoryFor(W, 2 * H);
  TIEBitmap* oldAlpha = bitmap->GetAlphaChannelOpt();
  const double cut = (100 - double(percentage)) / 100;
  const size_t rowBytes = size_t(W) * 3;
  std::vector<uint8_t> pixels(rowBytes), alphas(W, 255);
  TIEProgressReporter progress(OnProgress, Sender);
  for (int32_t y = 0; y < H; ++y) {
    const int32_t my = 2 * H - 1 - y;
    // Through a row copy: a buffer in a temporary file shows one row at a time.
    std::memcpy(pixels.data(), bitmap->GetRow(y), rowBytes);
    bitmap->FreeRow(y);
    std::memcpy(doubled.GetRow(y), pixels.data(), rowBytes);
    doubled.FreeRow(y);
    std::memcpy(doubled.GetRow(my), pixels.data(), rowBytes);
    doubled.FreeRow(my);
    if (oldAlpha) {
      std::memcpy(alphas.data(), oldAlpha->GetRow(y), size_t(W));
      oldAlpha->FreeRow(y);
    }
    std::memcpy(alpha->GetRow(y), alphas.data(), size_t(W));
    alpha->FreeRow(y);
    const double m = double(y) / H;
    uint8_t* arow = static_cast<uint8_t*>(alpha->GetRow(my));
    for (int32_t x = 0; x < W; ++x) {
      const int32_t a = alphas[x];
      const int32_t v = std::max(minAlpha, std::min(maxAlpha, std::min(a, Trunc((m - cut) * a))));
      arow[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    alpha->FreeRow(my);
    progress.Changed(Trunc(m * 100));
  }
  alpha->SetFull(false);
  IEPutResult(bitmap, &doubled);
}

// ---- rounded corners ------------------------------------------------------------------------------------------

void _IERoundImage(TIEBitmap* ProcBitmap, int32_t RoundWidth, int32_t RoundHeight, const TIEProgressEvent&,
                   TObject*) {
  if (!ProcBitmap || ProcBitmap->IsEmpty()) return;
  if (RoundWidth <= 0 || RoundHeight <= 0) return;
  const int64_t n64 = int64_t(RoundWidth) + RoundHeight;
  if (n64 > 4194304) return;
  const int32_t W = ProcBitmap->Width(), H = ProcBitmap->Height(), n = int32_t(n64);
  // The alpha channel is made only once the memory of the corners is had: memory that runs short leaves
  // the picture as it was.
  std::vector<TPoint> pts(n);

  // The corners are unions of rectangles anchored at the picture's corners; per row only the widest one
  // matters, so each row is cleared once instead of once per curve point.
  // Top: for a point (X, Y), columns 0..min(X, W - 1) of rows 0..min(Y, H - 1), and their mirror.
  std::vector<int32_t> topLast(H, -1);
  IEBezier2D4Controls({0, RoundHeight}, {0, 0}, {RoundWidth, 0}, {RoundWidth, 0}, pts.data(), n);
  for (const TPoint& p : pts) {
    if (p.X < 0 || p.Y < 0) continue;
    const int32_t row = std::min(p.Y, H - 1);
    topLast[row] = std::max(topLast[row], std::min(p.X, W - 1));
  }
  for (int32_t y = H - 2; y >= 0; --y) topLast[y] = std::max(topLast[y], topLast[y + 1]);
  // Bottom: for a point (X, Y), columns max(X, 1) - 1..W - 1 of rows max(Y, 1) - 1..H - 1, and their mirror.
  std::vector<int32_t> bottomFirst(H, W);
  IEBezier2D4Controls({W, H - RoundHeight}, {W, H}, {W - RoundWidth, H}, {W - RoundWidth, H}, pts.data(), n);
  for (const TPoint& p : pts) {
    const int32_t x0 = std::max(p.X, 1) - 1, y0 = std::max(p.Y, 1) - 1;
    if (x0 >= W || y0 >= H) continue;
    bottomFirst[y0] = std::min(bottomFirst[y0], x0);
  }
  for (int32_t y = 1; y < H; ++y) bottomFirst[y] = std::min(bottomFirst[y], bottomFirst[y - 1]);

  TIEBitmap* alpha = ProcBitmap->GetAlphaChannel();
  if (!alpha) return;
  TIEAccessScope acc(alpha, TIEDataAccess{iedRead, iedWrite});
  for (int32_t y = 0; y < H; ++y) {
    if (topLast[y] < 0 && bottomFirst[y] >= W) continue;
    uint8_t* row = static_cast<uint8_t*>(alpha->GetScanLine(y));
    for (int32_t x = 0; x <= topLast[y]; ++x) row[x] = row[W - 1 - x] = 0;
    for (int32_t x = bottomFirst[y]; x < W; ++x) row[x] = row[W - 1 - x] = 0;
  }
  alpha->SyncFull();
}
