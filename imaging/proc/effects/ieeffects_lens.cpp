// The glass lens: pixels inside an ellipse show where a ray refracted at a half-ellipsoid surface lands.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/proc/resample/ieresample_internal.h"

using namespace ieinternal;

namespace {

// Snell's law in one plane: the offset t from the centre, the surface height z.
double Refracted(double t, double z, double ri1, double ri2) {
  constexpr double half_pi = std::numbers::pi / 2;
  const double nangle = std::acos(t / std::sqrt(t * t + z * z));
  const double theta1 = half_pi - nangle;
  const double theta2 = std::asin(std::sin(theta1) * ri1 / ri2);
  const double r = t - z * std::tan(half_pi - nangle - theta2);
  // At the rim (z = 0) and at the centre the formula meets 0 / 0; its limit is the point itself.
  return std::isfinite(r) ? r : t;
}

}  // namespace

void find_projected_pos(double refraction, double a, double b, double x, double y, double& projx, double& projy) {
  const double c = std::min(a, b);
  // Rounding may put a point of the rim just outside the surface: height 0 there.
  double z = std::sqrt(std::max(0.0, (1 - x * x / (a * a) - y * y / (b * b)) * c * c));
  if (refraction <= 0) z = -z;
  const double ri1 = 1, ri2 = std::fabs(refraction);
  projx = Refracted(x, z, ri1, ri2);
  projy = Refracted(y, z, ri1, ri2);
}

void _lens(TIEBitmap* bitmap, int32_t cx, int32_t cy, int32_t Width, int32_t Height, double Refraction,
           TProgressRec& Progress) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->PixelFormat() != ie24RGB) return;
  if (!(std::fabs(Refraction) >= 1)) return;
  if (Width < 0 || Height < 0) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  const auto limit = [](int64_t v, int32_t size) { return int32_t(std::clamp<int64_t>(v, 0, size - 1)); };
  const int32_t x1 = limit(int64_t(cx) - Width / 2, W), y1 = limit(int64_t(cy) - Height / 2, H);
  const int32_t x2 = limit(int64_t(cx) + Width / 2, W), y2 = limit(int64_t(cy) + Height / 2, H);
  const int32_t w = x2 - x1, h = y2 - y1;
  if (w <= 0 || h <= 0) return;
  const double a = w / 2.0, b = h / 2.0;

  TIEBitmap* alpha = bitmap->GetAlphaChannelOpt();
  std::vector<TRGB> result(size_t(w) * h);
  std::vector<uint8_t> aresult(alpha ? size_t(w) * h : 0);
  {
    // The picture is read in place: the result goes to its own buffer and is written back at the end.
    TIEAccessScope acc(bitmap, TIEDataAccess{iedRead});
    TIEHeldRows rows(bitmap);
    std::unique_ptr<TIEHeldRows> arows;
    std::unique_ptr<TIEAccessScope> aacc;
    if (alpha) {
      aacc = std::make_unique<TIEAccessScope>(alpha, TIEDataAccess{iedRead});
      arows = std::make_unique<TIEHeldRows>(alpha);
    }
    const double lastCol = W - 1, lastRow = H - 1;
    for (int32_t j = 0; j < w; ++j) {
      const double x = j - a + 0.5;
      for (int32_t i = 0; i < h; ++i) {
        const double y = -(i - b) - 0.5;
        int32_t sx = x1 + j, sy = y1 + i;
        if (b * b - b * b * x * x / (a * a) > y * y) {
          double projx = x, projy = y;
          find_projected_pos(Refraction, a, b, x, y, projx, projy);
          sx = int32_t(std::clamp(x1 + std::trunc(projx + a), 0.0, lastCol));
          sy = int32_t(std::clamp(y1 + std::trunc(b - projy), 0.0, lastRow));
        }
        result[size_t(i) * w + j] = reinterpret_cast<const TRGB*>(rows[sy])[sx];
        if (alpha) aresult[size_t(i) * w + j] = (*arows)[sy][sx];
      }
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, Trunc((j + 1) * 100 / (w + 0.5)));
    }
  }
  {
    TIEAccessScope acc(bitmap, TIEDataAccess{iedRead, iedWrite});
    for (int32_t i = 0; i < h; ++i)
      std::memcpy(static_cast<TRGB*>(bitmap->GetScanLine(y1 + i)) + x1, &result[size_t(i) * w], size_t(w) * 3);
  }
  if (alpha) {
    TIEAccessScope acc(alpha, TIEDataAccess{iedRead, iedWrite});
    for (int32_t i = 0; i < h; ++i)
      std::memcpy(static_cast<uint8_t*>(alpha->GetScanLine(y1 + i)) + x1, &aresult[size_t(i) * w], size_t(w));
    alpha->SyncFull();
  }
}
