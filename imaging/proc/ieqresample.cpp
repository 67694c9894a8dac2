// Area-interpolating resampling: one streaming pass over the source rows; a shrinking axis is
// box-averaged by overlap, an enlarging axis is sampled bilinearly or bicubically.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/ieresample.h"
#include "imaging/proc/ieresample_internal.h"

using namespace ieinternal;

namespace {
// Cubic convolution kernel: 1 at distance 0, 0 at distances 1 and 2, and negative in between
// (-0.125 at 1.5), so a sample exactly on a pixel returns that pixel.
inline double CubicWeight(double d) {
  const double a = std::fabs(d);
  if (a <= 1.0) return a * a * a - 2.0 * a * a + 1.0;
  if (a < 2.0) return -a * a * a + 5.0 * a * a - 8.0 * a + 4.0;
  return 0.0;
}
}  // namespace

// dx is the distance from j towards jp1, 0 to 1. The negative weights can overshoot, hence the
// limits: 0, 255, 255, 0 at dx 0.5 sums to 318.75 and is cut to a max of 255.
double Cubic(double dx, int32_t jm1, int32_t j, int32_t jp1, int32_t jp2, double min, double max) {
  const double r = jm1 * CubicWeight(dx + 1.0) + j * CubicWeight(dx) + jp1 * CubicWeight(dx - 1.0) +
                   jp2 * CubicWeight(dx - 2.0);
  return r < min ? min : (r > max ? max : r);
}

void CopyAlpha(double* Dst, const uint8_t* Src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Dst[i] = Src[i] / 255.0;
}

// Gives the same 1.0 that CopyAlpha makes from 255, so rows without an alpha bitmap compare as
// fully opaque.
void FillAlpha(double* Dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Dst[i] = 1.0;
}

// Cuts one axis at every source and destination pixel border and returns the piece lengths in
// source pixels. For 3 to 2 the ratio is 1.5 and the pieces are 1, 0.5, 0.5, 1 and a trailing 0.
// Non-positive sizes give an empty list.
std::vector<double> IEQResamplePieces(int32_t SrcSize, int32_t DstSize) {
  std::vector<double> x_frac;
  if (SrcSize <= 0 || DstSize <= 0) return x_frac;
  const double x_rat = static_cast<double>(SrcSize) / DstSize;
  x_frac.resize(static_cast<size_t>(SrcSize) + DstSize);
  int32_t src_col = 0;
  double x_cum = 0, x_last = 0;
  for (auto& piece : x_frac) {
    // The tolerance absorbs drift from the repeated additions, so borders that should coincide
    // count as one. The destination pixel then finishes first and the source step that follows
    // gets a piece of length 0.
    if (x_cum + x_rat > src_col + 1 + 0.0001) {
      ++src_col;
      piece = src_col - x_last;
    } else {
      x_cum += x_rat;
      piece = x_cum - x_last;
    }
    x_last += piece;
  }
  return x_frac;
}

namespace {

// filter: 0 bilinear, 1 bicubic, 2 area averaging (every piece takes its own source pixel).
template <typename T>
void QResample(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, TIEBitmap* SrcAlpha, int32_t filter, int32_t C,
               const TIEProgressEvent& fOnProgress, TObject* Sender) {
  const int32_t SrcW = SrcImg->GetWidth(), SrcH = SrcImg->GetHeight();
  const int32_t DstW = DstImg->GetWidth(), DstH = DstImg->GetHeight();
  if (SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0) return;
  // An alpha bitmap that is too small or not 8-bit is ignored, and the picture is treated as
  // opaque.
  if (SrcAlpha && (SrcAlpha->Width() < SrcW || SrcAlpha->Height() < SrcH || SrcAlpha->PixelFormat() != ie8g))
    SrcAlpha = nullptr;
  const double maxv = sizeof(T) == 1 ? 255.0 : 65535.0;
  const double x_rat = static_cast<double>(SrcW) / DstW;
  const double y_rat = static_cast<double>(SrcH) / DstH;
  // 0 enlarges both axes, 1 only the width, 2 only the height, 3 neither; a ratio of exactly 1
  // counts as not enlarging.
  const int32_t scale_type = (x_rat < 1 && y_rat < 1) ? 0 : (x_rat < 1 ? 1 : (y_rat < 1 ? 2 : 3));
  const std::vector<double> x_frac = IEQResamplePieces(SrcW, DstW);
  const size_t rowN = static_cast<size_t>(SrcW) * C;
  std::vector<T> ring[4];
  std::vector<double> aring[4];
  for (int k = 0; k < 4; ++k) {
    ring[k].assign(rowN, 0);
    aring[k].assign(SrcW, 1.0);
  }
  // Ring slots: 0 = src_m1, 1 = src, 2 = src_p1, 3 = src_p2 (indexes rotate).
  int32_t slot[4] = {0, 1, 2, 3};
  TIEAccessScope accS(SrcImg, TIEDataAccess{iedRead});
  TIEAccessScope accA(SrcAlpha, TIEDataAccess{iedRead});
  TIEAccessScope accD(DstImg, TIEDataAccess{iedWrite});
  const auto readRow = [&](int32_t y, int32_t s) {
    std::memcpy(ring[s].data(), SL(SrcImg, y), rowN * sizeof(T));
    if (SrcAlpha)
      CopyAlpha(aring[s].data(), SL(SrcAlpha, y), SrcW);
    else
      FillAlpha(aring[s].data(), SrcW);
  };
  // Slot 0 stays unread here because source row 0 serves as its own previous row.
  readRow(0, slot[1]);
  if (SrcH > 1) readRow(1, slot[2]);
  if (SrcH > 2) readRow(2, slot[3]);
  const bool alphaRule = sizeof(T) == 1 && filter == 0 && scale_type == 0 && C == 3;
  std::vector<double> row(static_cast<size_t>(DstW) * C, 0.0);
  std::vector<T> dest(static_cast<size_t>(DstW) * C);
  // The piece weights of one destination pixel add up to this, so dividing by it turns the sum
  // into a mean.
  const double area = x_rat * y_rat;
  TIEProgressReporter prog(fOnProgress, Sender);
  int32_t src_row = 0, finished = 0;
  double y_cum = 0, y_last = 0;
  const size_t nPieces = x_frac.size();
  while (finished < DstH) {
    double y_frac, dy;
    bool rowDone;
    // Each turn handles one source row's share of one destination row. For heights 3 to 2 the
    // shares are 1 and 0.5, then 0.5 and 1; the accumulators carry over until rowDone.
    if (y_cum + y_rat > src_row + 1 + 0.0001) {
      y_frac = src_row + 1 - y_last;
      dy = 1.0;
      rowDone = false;
    } else {
      y_cum += y_rat;
      dy = y_cum - src_row;
      y_frac = y_cum - y_last;
      rowDone = true;
    }
    y_last += y_frac;
    const int32_t last = SrcH - 1;
    const int32_t is = slot[1];
    // Neighbours beyond the first or last source row repeat the edge row, so a slot without a
    // valid row is never used.
    const int32_t im1 = src_row < 1 ? slot[1] : slot[0];
    const int32_t ip1 = src_row >= last ? slot[1] : slot[2];
    const int32_t ip2 = src_row + 1 < last ? slot[3] : ip1;
    const T* s = ring[is].data();
    const T* s_m1 = ring[im1].data();
    const T* s_p1 = ring[ip1].data();
    const T* s_p2 = ring[ip2].data();
    const double* a_s = aring[is].data();
    const double* a_p1 = aring[ip1].data();
    int32_t src_col = 0, dcol = 0;
    size_t piece = 0;
    double x_cum = 0;
    while (dcol < DstW) {
      double dx;
      bool pixDone;
      // Must take the same decisions as IEQResamplePieces, since piece indexes its list in step.
      // dx marks the piece's right end within the source pixel: for widths 3 to 4, the second
      // destination pixel takes 0.25 at dx 1 and 0.5 at dx 0.5.
      if (x_cum + x_rat > src_col + 1 + 0.0001) {
        dx = 1.0;
        pixDone = false;
      } else {
        x_cum += x_rat;
        dx = x_cum - src_col;
        pixDone = true;
      }
      const double tot_frac = (piece < nPieces ? x_frac[piece] : 0.0) * y_frac;
      ++piece;
      const int32_t sc = std::min(src_col, SrcW - 1);
      const int32_t pl = sc == 0 ? 0 : -1;
      const int32_t pr = sc >= SrcW - 1 ? 0 : 1;
      const int32_t pr2 = sc + 1 < SrcW - 1 ? 2 : pr;
      double* acc = row.data() + static_cast<size_t>(dcol) * C;
      int32_t alphaPos = -1;
      if (alphaRule) {
        const double al[4] = {a_s[sc], a_s[sc + pr], a_p1[sc], a_p1[sc + pr]};
        // Where the four alphas differ, one pixel's colour is copied instead of blended, keeping
        // the least opaque pixels' colour out. The last one above the minimum wins, not the most
        // opaque: 1, 0, 0.5, 0 picks index 2, the pixel below.
        if (!(al[0] == al[1] && al[1] == al[2] && al[2] == al[3])) {
          const double mn = std::min(std::min(al[0], al[1]), std::min(al[2], al[3]));
          for (int32_t q = 3; q >= 0; --q)
            if (al[q] > mn) {
              alphaPos = q;
              break;
            }
        }
      }
      for (int32_t c = 0; c < C; ++c) {
        const int32_t here = sc * C + c, left = here + pl * C, right = here + pr * C, right2 = here + pr2 * C;
        double value;
        // With no axis enlarged the source value is taken as it is; weighting it by overlap makes
        // the box average.
        if (filter == 2 || scale_type == 3) {
          value = s[here];
        } else if (filter == 1) {
          // Only enlarged axes are interpolated; the other one is averaged through the piece
          // weights. With both enlarged, four rows are resolved along x, rounded because Cubic
          // takes integers, then combined along y.
          if (scale_type == 0) {
            const T* rr[4] = {s_m1, s, s_p1, s_p2};
            int32_t v[4];
            for (int q = 0; q < 4; ++q)
              v[q] = Round(Cubic(dx, rr[q][left], rr[q][here], rr[q][right], rr[q][right2], 0, maxv));
            value = Cubic(dy, v[0], v[1], v[2], v[3], 0, maxv);
          } else if (scale_type == 1) {
            value = Cubic(dx, s[left], s[here], s[right], s[right2], 0, maxv);
          } else {
            value = Cubic(dy, s_m1[here], s[here], s_p1[here], s_p2[here], 0, maxv);
          }
        } else {
          if (scale_type == 0) {
            if (alphaPos >= 0) {
              const T* pos[4] = {s + here, s + right, s_p1 + here, s_p1 + right};
              value = *pos[alphaPos];
            } else {
              value = ((1 - dx) * s[here] + dx * s[right]) * (1 - dy) + dy * ((1 - dx) * s_p1[here] + dx * s_p1[right]);
            }
          } else if (scale_type == 1) {
            value = (1 - dx) * s[here] + dx * s[right];
          } else {
            value = s[here] * (1 - dy) + dy * s_p1[here];
          }
        }
        acc[c] += value * tot_frac;
      }
      if (pixDone)
        ++dcol;
      else
        ++src_col;
    }
    // The ring does not move when a destination row ends, because the same source row may still
    // feed the next one.
    if (rowDone) {
      ++finished;
      for (size_t k = 0; k < row.size(); ++k) {
        const int32_t v = Round(row[k] / area);
        dest[k] = static_cast<T>(std::clamp<int32_t>(v, 0, static_cast<int32_t>(maxv)));
      }
      std::memcpy(SL(DstImg, finished - 1), dest.data(), dest.size() * sizeof(T));
      std::fill(row.begin(), row.end(), 0.0);
      prog.Always(Trunc(static_cast<double>(finished) / DstH * 100));
    } else {
      // Only slot numbers rotate, no pixels are copied. The oldest buffer receives the row two
      // below the new current one; near the bottom it keeps stale data, which the row selection
      // above avoids.
      const int32_t old = slot[0];
      slot[0] = slot[1];
      slot[1] = slot[2];
      slot[2] = slot[3];
      slot[3] = old;
      ++src_row;
      if (src_row >= SrcH) break;  // only reachable through rounding drift
      if (src_row + 2 < SrcH) readRow(src_row + 2, slot[3]);
    }
  }
}

}  // namespace

// Unless both bitmaps share one of the two accepted formats, this returns with the destination
// untouched.
void _IEQResampleBytes(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, TIEBitmap* SrcAlpha, int32_t filter,
                       const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!SrcImg || !DstImg) return;
  const TIEPixelFormat pf = SrcImg->GetPixelFormat();
  if ((pf != ie24RGB && pf != ie8g) || DstImg->GetPixelFormat() != pf) return;
  QResample<uint8_t>(SrcImg, DstImg, SrcAlpha, filter, pf == ie24RGB ? 3 : 1, fOnProgress, Sender);
}

// The 16-bit counterpart passes no alpha, so bilinear enlarging always blends here.
void _IEQResampleWords(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, int32_t filter,
                       const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!SrcImg || !DstImg) return;
  const TIEPixelFormat pf = SrcImg->GetPixelFormat();
  if ((pf != ie48RGB && pf != ie16g) || DstImg->GetPixelFormat() != pf) return;
  QResample<uint16_t>(SrcImg, DstImg, nullptr, filter, pf == ie48RGB ? 3 : 1, fOnProgress, Sender);
}
