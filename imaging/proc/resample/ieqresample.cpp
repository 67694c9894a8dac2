// Area-interpolating resampling: one streaming pass over the source rows; a shrinking axis is
// box-averaged by overlap, an enlarging axis is sampled bilinearly or bicubically.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ievirtual.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/resample/ieresample_internal.h"

using namespace ieinternal;

namespace {
// Cubic convolution kernel, zero from distance 2 outwards. Both polynomials give 0 at distance 1,
// so the curve has no jump there. Halfway between two samples the four weights are -0.125, 0.625,
// 0.625 and -0.125, which add up to 1.
inline double CubicWeight(double d) {
  const double a = std::fabs(d);
  if (a <= 1.0) return a * a * a - 2.0 * a * a + 1.0;
  if (a < 2.0) return -a * a * a + 5.0 * a * a - 8.0 * a + 4.0;
  return 0.0;
}
}  // namespace

// Interpolates between j (dx = 0) and jp1 (dx = 1), with jm1 and jp2 as the outer neighbours. The
// negative outer weights can overshoot, hence the clamp: samples 0, 255, 255, 0 at dx = 0.5 give
// 318.75, returned as 255 when max is 255.
double Cubic(double dx, int32_t jm1, int32_t j, int32_t jp1, int32_t jp2, double min, double max) {
  const double r = jm1 * CubicWeight(dx + 1.0) + j * CubicWeight(dx) + jp1 * CubicWeight(dx - 1.0) +
                   jp2 * CubicWeight(dx - 2.0);
  return r < min ? min : (r > max ? max : r);
}

void CopyAlpha(double* Dst, const uint8_t* Src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Dst[i] = Src[i] / 255.0;
}

void FillAlpha(double* Dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Dst[i] = 1.0;
}

// Cuts the source axis at every source and every destination pixel boundary and returns the piece
// widths in source pixels. For 3 to 2 pixels the ratio is 1.5 and the result is 1, 0.5, 0.5, 1, 0:
// the first two pieces make up destination pixel 0, the next two pixel 1. A size of zero or less
// gives an empty vector.
std::vector<double> IEQResamplePieces(int32_t SrcSize, int32_t DstSize) {
  std::vector<double> x_frac;
  if (SrcSize <= 0 || DstSize <= 0) return x_frac;
  const double x_rat = static_cast<double>(SrcSize) / DstSize;
  // Every step either completes a destination pixel or moves on one source pixel, so the sum of
  // both sizes is enough. Surplus entries at the end belong to no destination pixel.
  x_frac.resize(static_cast<size_t>(SrcSize) + DstSize);
  int32_t src_col = 0;
  double x_cum = 0, x_last = 0;
  for (auto& piece : x_frac) {
    // The 0.0001 absorbs rounding drift in x_cum, which could otherwise split off a sliver at a
    // shared boundary. When a destination pixel ends exactly on a source boundary, src_col stays
    // behind, and the next step yields a piece of width 0 that merely advances it.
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

// One strip of the vertical walk: source row src_row contributes y_frac of its height to a destination
// row, sampled at dy.
struct TQStrip {
  int32_t src_row;
  // dy is taken at the strip's lower end, relative to the top of src_row: 1.0 if the strip runs to
  // the end of that source row, otherwise the point where the destination row ends.
  double y_frac, dy;
};

// Source rows of a strip, in memory: plain addresses when every row can be had at once, else copies
// made for each strip (a buffer in a temporary file, read on one worker).
template <typename T>
class TQRows {
 public:
  TQRows(TIEBaseBitmap* Img, TIEBitmap* Alpha, int32_t C, bool AllAtOnce)
      : fImg(Img), fAlpha(Alpha), fLen(size_t(Img->GetWidth()) * C), fAlphaLen(size_t(Img->GetWidth())) {
    const int32_t h = Img->GetHeight();
    if (AllAtOnce) {
      fRows.resize(size_t(h));
      for (int32_t y = 0; y < h; ++y) fRows[size_t(y)] = reinterpret_cast<const T*>(SL(Img, y));
      if (Alpha) {
        fAlphaRows.resize(size_t(h));
        for (int32_t y = 0; y < h; ++y) fAlphaRows[size_t(y)] = SL(Alpha, y);
      }
    } else {
      for (auto& c : fCopy) c.resize(fLen);
      if (Alpha)
        for (auto& c : fAlphaCopy) c.resize(fAlphaLen);
    }
  }
  // Row y for slot 0 .. 3 (the four rows of a strip); alpha is null without an alpha channel.
  const T* Row(int32_t y, int slot) {
    // A filled fRows marks the all-at-once mode, where slot is ignored. Otherwise the returned
    // pointer holds only until the next call with the same slot, so rows needed together must use
    // different slots.
    if (!fRows.empty()) return fRows[size_t(y)];
    std::memcpy(fCopy[slot].data(), SL(fImg, y), fLen * sizeof(T));
    return fCopy[slot].data();
  }
  const uint8_t* AlphaRow(int32_t y, int slot) {
    if (!fAlpha) return nullptr;
    if (!fAlphaRows.empty()) return fAlphaRows[size_t(y)];
    std::memcpy(fAlphaCopy[slot].data(), SL(fAlpha, y), fAlphaLen);
    return fAlphaCopy[slot].data();
  }

 private:
  TIEBaseBitmap* fImg;
  TIEBitmap* fAlpha;
  size_t fLen, fAlphaLen;
  std::vector<const T*> fRows;
  std::vector<const uint8_t*> fAlphaRows;
  std::vector<T> fCopy[4];
  std::vector<uint8_t> fAlphaCopy[4];
};

// filter: 0 bilinear, 1 bicubic, 2 area averaging (every piece takes its own source pixel).
// The vertical walk is laid out first as strips per destination row; the destination rows then run in
// bands, each summing its strips in the walk's order, so any number of workers gives the same values.
template <typename T>
void QResample(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, TIEBitmap* SrcAlpha, int32_t filter, int32_t C,
               const TIEProgressEvent& fOnProgress, TObject* Sender) {
  const int32_t SrcW = SrcImg->GetWidth(), SrcH = SrcImg->GetHeight();
  const int32_t DstW = DstImg->GetWidth(), DstH = DstImg->GetHeight();
  if (SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0) return;
  // An alpha channel that is too small or not ie8g is dropped rather than treated as an error; the
  // colours are then resampled without it.
  if (SrcAlpha && (SrcAlpha->Width() < SrcW || SrcAlpha->Height() < SrcH || SrcAlpha->PixelFormat() != ie8g))
    SrcAlpha = nullptr;
  const double maxv = sizeof(T) == 1 ? 255.0 : 65535.0;
  const double x_rat = static_cast<double>(SrcW) / DstW;
  const double y_rat = static_cast<double>(SrcH) / DstH;
  // 0 means both axes enlarge, 1 only x, 2 only y, 3 neither. A ratio of exactly 1 counts as not
  // enlarging, so that axis is not interpolated.
  const int32_t scale_type = (x_rat < 1 && y_rat < 1) ? 0 : (x_rat < 1 ? 1 : (y_rat < 1 ? 2 : 3));
  const std::vector<double> x_frac = IEQResamplePieces(SrcW, DstW);
  const size_t nPieces = x_frac.size();

  // The vertical walk: strips of destination row j are strips[first[j]] .. strips[first[j + 1] - 1].
  std::vector<TQStrip> strips;
  strips.reserve(size_t(SrcH) + size_t(DstH) + 1);
  std::vector<size_t> first(1, 0);
  first.reserve(size_t(DstH) + 1);
  {
    int32_t src_row = 0, finished = 0;
    double y_cum = 0, y_last = 0;
    while (finished < DstH) {
      double y_frac, dy;
      bool rowDone;
      // Same stepping and tolerance as IEQResamplePieces, applied to rows. For 3 to 2 rows the
      // strips are (row 0, 1), (row 1, 0.5) for destination row 0 and (row 1, 0.5), (row 2, 1) for
      // row 1, so first becomes 0, 2, 4.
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
      strips.push_back({src_row, y_frac, dy});
      if (rowDone) {
        ++finished;
        first.push_back(strips.size());
      } else if (++src_row >= SrcH) {
        break;  // only reachable through rounding drift: the rows left stay as they are
      }
    }
  }
  // Counts completed rows only. Strips of a row left unfinished by the break lie past the last
  // entry of first and are not read.
  const int32_t rowsOut = static_cast<int32_t>(first.size()) - 1;

  TIEAccessScope accS(SrcImg, TIEDataAccess{iedRead});
  TIEAccessScope accA(SrcAlpha, TIEDataAccess{iedRead});
  TIEAccessScope accD(DstImg, TIEDataAccess{iedWrite});
  const int workers = IEBandWorkers(std::max(SrcW, DstW), std::max(SrcH, DstH), {SrcImg, DstImg, SrcAlpha});
  const bool inMemory = !IEStoredInFile(SrcImg) && !(SrcAlpha && IEStoredInFile(SrcAlpha));
  // With several workers the destination addresses are collected before the bands start, so the
  // bands need no SL calls on DstImg. A single worker fetches each row as it writes it.
  std::vector<T*> dstRows(workers > 1 ? size_t(rowsOut) : 0);
  for (size_t j = 0; j < dstRows.size(); ++j) dstRows[j] = reinterpret_cast<T*>(SL(DstImg, int32_t(j)));
  // The alpha rule applies only to 8-bit, three-channel bilinear resampling where both axes
  // enlarge; in all other cases SrcAlpha has no influence on the colours.
  const bool alphaRule = sizeof(T) == 1 && filter == 0 && scale_type == 0 && C == 3 && SrcAlpha;
  // Source area covered by one destination pixel, which is also the sum of its piece weights. For
  // 3 to 2 on both axes it is 2.25, and the first pixel's weights are 1, 0.5, 0.5 and 0.25.
  const double area = x_rat * y_rat;
  TIEProgressReporter prog(fOnProgress, Sender);
  std::atomic<int32_t> done{0};
  const int32_t last = SrcH - 1;

  const auto band = [&](int32_t firstRow, int32_t count, int) {
    // Row source, accumulator and output buffer are created per band, so bands share no mutable
    // row data.
    TQRows<T> src(SrcImg, SrcAlpha, C, inMemory && workers > 1);
    std::vector<double> row(static_cast<size_t>(DstW) * C, 0.0);
    std::vector<T> dest(static_cast<size_t>(DstW) * C);
    for (int32_t j = firstRow; j < firstRow + count; ++j) {
      for (size_t st = first[size_t(j)]; st < first[size_t(j) + 1]; ++st) {
        const int32_t src_row = strips[st].src_row;
        const double y_frac = strips[st].y_frac, dy = strips[st].dy;
        // Neighbour rows are clamped by repeating the edge row. With 4 source rows and src_row 2,
        // both r_p1 and r_p2 are 3; with a single row all four are 0.
        const int32_t r_m1 = src_row < 1 ? src_row : src_row - 1;
        const int32_t r_p1 = src_row >= last ? src_row : src_row + 1;
        const int32_t r_p2 = src_row + 1 < last ? src_row + 2 : r_p1;
        const T* s = src.Row(src_row, 0);
        const T* s_m1 = src.Row(r_m1, 1);
        const T* s_p1 = src.Row(r_p1, 2);
        const T* s_p2 = src.Row(r_p2, 3);
        const uint8_t* a_s = alphaRule ? src.AlphaRow(src_row, 0) : nullptr;
        const uint8_t* a_p1 = alphaRule ? src.AlphaRow(r_p1, 2) : nullptr;
        int32_t src_col = 0, dcol = 0;
        size_t piece = 0;
        double x_cum = 0;
        while (dcol < DstW) {
          double dx;
          bool pixDone;
          // This must remain the same test on the same values as in IEQResamplePieces, because
          // piece indexes x_frac in step with it. A change to only one of them would pair widths
          // with the wrong source columns.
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
          // Keeps the reads inside the row should src_col run past the last column. The offsets
          // pl, pr and pr2 likewise shrink at the edges, so edge pixels stand in for neighbours
          // that do not exist.
          const int32_t sc = std::min(src_col, SrcW - 1);
          const int32_t pl = sc == 0 ? 0 : -1;
          const int32_t pr = sc >= SrcW - 1 ? 0 : 1;
          const int32_t pr2 = sc + 1 < SrcW - 1 ? 2 : pr;
          double* acc = row.data() + static_cast<size_t>(dcol) * C;
          int32_t alphaPos = -1;
          if (alphaRule) {
            // Alpha bytes compare as the alpha fractions alpha / 255 do.
            const uint8_t al[4] = {a_s[sc], a_s[sc + pr], a_p1[sc], a_p1[sc + pr]};
            // If the four alphas differ, blending is replaced by one pixel's colour: the last in
            // the order here, right, below, below right whose alpha exceeds the minimum. That need
            // not be the highest: 255, 0, 128, 0 picks position 2. This keeps colour from the
            // least opaque pixels out of the result.
            if (!(al[0] == al[1] && al[1] == al[2] && al[2] == al[3])) {
              const uint8_t mn = std::min(std::min(al[0], al[1]), std::min(al[2], al[3]));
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
            // Here the plain source pixel is enough, since tot_frac turns the sum over the pieces
            // into an area average.
            if (filter == 2 || scale_type == 3) {
              value = s[here];
            } else if (filter == 1) {
              if (scale_type == 0) {
                // Bicubic on both axes: four rows are interpolated along x, then their results
                // along y. The intermediate values are rounded because Cubic takes integer
                // samples.
                const T* rr[4] = {s_m1, s, s_p1, s_p2};
                int32_t v[4];
                for (int q = 0; q < 4; ++q)
                  v[q] = Round(Cubic(dx, rr[q][left], rr[q][here], rr[q][right], rr[q][right2], 0, maxv));
                value = Cubic(dy, v[0], v[1], v[2], v[3], 0, maxv);
              } else if (scale_type == 1) {
                // Only x is interpolated; the shrinking or unchanged y axis is averaged through
                // y_frac. The next branch does the reverse.
                value = Cubic(dx, s[left], s[here], s[right], s[right2], 0, maxv);
              } else {
                value = Cubic(dy, s_m1[here], s[here], s_p1[here], s_p2[here], 0, maxv);
              }
            } else {
              // Bilinear, which also serves any filter value other than 1 or 2.
              if (scale_type == 0) {
                if (alphaPos >= 0) {
                  const T* pos[4] = {s + here, s + right, s_p1 + here, s_p1 + right};
                  value = *pos[alphaPos];
                } else {
                  value =
                      ((1 - dx) * s[here] + dx * s[right]) * (1 - dy) + dy * ((1 - dx) * s_p1[here] + dx * s_p1[right]);
                }
              } else if (scale_type == 1) {
                value = (1 - dx) * s[here] + dx * s[right];
              } else {
                value = s[here] * (1 - dy) + dy * s_p1[here];
              }
            }
            acc[c] += value * tot_frac;
          }
          // Only one of the two advances: a finished destination pixel may still lie within the
          // current source column, and a finished source column may still belong to the current
          // destination pixel.
          if (pixDone)
            ++dcol;
          else
            ++src_col;
        }
      }
      for (size_t k = 0; k < row.size(); ++k) {
        // Dividing by area turns the weighted sum into a mean. The clamp has to come before the
        // cast, which would wrap an out-of-range value.
        const int32_t v = Round(row[k] / area);
        dest[k] = static_cast<T>(std::clamp<int32_t>(v, 0, static_cast<int32_t>(maxv)));
      }
      T* out = workers > 1 ? dstRows[size_t(j)] : reinterpret_cast<T*>(SL(DstImg, j));
      std::memcpy(out, dest.data(), dest.size() * sizeof(T));
      // The accumulator must be zero again before the next destination row adds its strips.
      std::fill(row.begin(), row.end(), 0.0);
      if (workers > 1)
        done.fetch_add(1, std::memory_order_relaxed);
      else
        prog.Always(Trunc(static_cast<double>(j + 1) / DstH * 100));
    }
  };
  // With several workers the bands only count finished rows, and this callback turns the count
  // into a percentage; it is null when no progress is wanted. A single worker reports from within
  // the band.
  IEParallelBands(rowsOut, workers, band,
                  workers > 1 && prog.Active() ? std::function<void()>([&] {
                    prog.Changed(Trunc(static_cast<double>(done.load(std::memory_order_relaxed)) / DstH * 100));
                  })
                                               : nullptr);
}

}  // namespace

namespace ieinternal {

// Errs towards true: it compares whole address ranges, not the individual pixels. Bitmaps stored
// in files are settled before any scan line addresses are compared.
bool IEMayOverlap(TIEBaseBitmap* A, TIEBaseBitmap* B) {
  if (A == B) return true;
  // Clipped views stand on a buffer of their own: two views of one buffer count as overlapping.
  auto under = [](TIEBaseBitmap* b) -> TIEBaseBitmap* {
    while (auto* v = dynamic_cast<TIEVirtualClippedBitmap*>(b)) b = v->Source();
    return b;
  };
  if (under(A) == under(B)) return true;
  if (IEStoredInFile(A) || IEStoredInFile(B)) return false;
  auto span = [](TIEBaseBitmap* b) {
    const auto* p0 = static_cast<const uint8_t*>(b->GetScanLine(0));
    const auto* p1 = static_cast<const uint8_t*>(b->GetScanLine(b->GetHeight() - 1));
    const size_t len = (static_cast<size_t>(b->GetWidth()) * IEPixelFormat2BitCount(b->GetPixelFormat()) + 7) / 8;
    // The first row may have the higher address in a bottom-up bitmap, hence min and max. The
    // range is half open, so buffers that merely touch do not overlap. The length rounds up to
    // whole bytes: 10 pixels of 1 bit take 2.
    return std::pair{reinterpret_cast<uintptr_t>(std::min(p0, p1)), reinterpret_cast<uintptr_t>(std::max(p0, p1)) + len};
  };
  const auto a = span(A), b = span(B);
  return a.first < b.second && b.first < a.second;
}

// Returns Src itself, leaving Copy untouched, or a copy owned by Copy. The caller must therefore
// keep Copy alive for as long as it uses the result.
TIEBaseBitmap* IEUnsharedSource(TIEBaseBitmap* Src, TIEBaseBitmap* Dst, std::unique_ptr<TIEBitmap>& Copy) {
  if (!IEMayOverlap(Src, Dst)) return Src;
  const int32_t W = Src->GetWidth(), H = Src->GetHeight();
  const TIEPixelFormat pf = Src->GetPixelFormat();
  Copy = std::make_unique<TIEBitmap>();
  Copy->SetLocation(ieMemory);
  if (!Copy->Allocate(W, H, pf)) IERaiseNoMemory("Not enough memory for a copy of the picture to resample");
  const size_t len = (static_cast<size_t>(W) * IEPixelFormat2BitCount(pf) + 7) / 8;
  {
    TIEAccessScope acc(Src, TIEDataAccess{iedRead});
    for (int32_t y = 0; y < H; ++y) std::memcpy(Copy->GetScanLine(y), Src->GetScanLine(y), len);
  }
  // In ie8p the bytes are palette indices, so the copied pixels need the palette as well to keep
  // their colours.
  if (pf == ie8p) Src->CopyPaletteTo(Copy.get());
  return Copy.get();
}

}  // namespace ieinternal

// A destination that shares the source's pixels would be written while rows of the source are still to
// be read (by other bands too): the source is read from a copy then.
void _IEQResampleBytes(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, TIEBitmap* SrcAlpha, int32_t filter,
                       const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!SrcImg || !DstImg) return;
  const TIEPixelFormat pf = SrcImg->GetPixelFormat();
  // An unsupported or differing pixel format ends the call silently, with the destination
  // unchanged. There is no conversion between formats.
  if ((pf != ie24RGB && pf != ie8g) || DstImg->GetPixelFormat() != pf) return;
  // Declared outside the call so that a copy made by IEUnsharedSource outlives the whole
  // resampling.
  std::unique_ptr<TIEBitmap> copy;
  QResample<uint8_t>(IEUnsharedSource(SrcImg, DstImg, copy), DstImg, SrcAlpha, filter, pf == ie24RGB ? 3 : 1,
                     fOnProgress, Sender);
}

// 16-bit counterpart with samples up to 65535. It takes no alpha channel, so bilinear enlarging
// blends the four neighbours throughout.
void _IEQResampleWords(TIEBaseBitmap* SrcImg, TIEBaseBitmap* DstImg, int32_t filter,
                       const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!SrcImg || !DstImg) return;
  const TIEPixelFormat pf = SrcImg->GetPixelFormat();
  if ((pf != ie48RGB && pf != ie16g) || DstImg->GetPixelFormat() != pf) return;
  std::unique_ptr<TIEBitmap> copy;
  QResample<uint16_t>(IEUnsharedSource(SrcImg, DstImg, copy), DstImg, nullptr, filter, pf == ie48RGB ? 3 : 1,
                      fOnProgress, Sender);
}
