// Automatic colour equalisation (ACE) and automatic sharpening.
#include "imaging/proc/enhance/ieautoenh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"

namespace {
using ietone::IsEmptyPicture;

// Clamping comes before the narrowing to a byte, which would otherwise wrap: 256 would turn into 0
// instead of 255.
inline uint8_t ClampRound(double v) { return uint8_t(std::clamp(Round(v), 0, 255)); }

}  // namespace

// ---- ACE -------------------------------------------------------------------------------------------------

void IEACE(TIEBitmap* bitmap, int32_t SubsampledSize, int32_t Slope, int32_t Cut, int32_t Neighbour,
           const TIEProgressEvent& OnProgress, TObject* Sender) {
  // Each pixel of a reduced copy is compared with all others of that copy, the outcome is
  // stretched to 0..255, and IELLLUT carries the change to the full picture. The work grows with
  // the square of the reduced pixel count, so SubsampledSize governs the running time.
  if (IsEmptyPicture(bitmap) || bitmap->PixelFormat() != ie24RGB || SubsampledSize < 1) return;
  // Slope is an angle in degrees and Cut a percentage. Slope 45 with Cut 50 gives a factor of 1
  // and a limit of 127.5, so larger differences count no more than 127.5.
  const double slom = std::tan(Slope * std::numbers::pi / 180.0);
  const double cutm = slom * 255.0 * Cut / 100.0;
  if (!std::isfinite(slom) || !std::isfinite(cutm)) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  // Width 1000 with SubsampledSize 300 gives step 3 and 333 columns, so the result can exceed the
  // size asked for. A picture narrower than SubsampledSize keeps step 1. The height shares the
  // step, and a height below it ends the call with the picture unchanged.
  int32_t step = Trunc(double(W) / SubsampledSize);
  if (step == 0) step = 1;
  const int32_t sw = W / step, sh = H / step;
  if (sw < 1 || sh < 1) return;

  TIEBitmap sub;
  sub.SetLocation(ieMemory);
  if (!sub.Allocate(sw, sh, ie24RGB)) IERaiseNoMemory("Not enough memory for the equalisation planes");
  _IEResampleIEBitmap(bitmap, &sub, rfNone);

  // Distances by offset, so that no square root is taken in the inner loop.
  const size_t n = size_t(sw) * size_t(sh);
  std::vector<float> dist(n);
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < sw; ++x) dist[size_t(y) * sw + x] = std::sqrt(float(x * x + y * y));
  // Offset 0 is the pixel against itself. The huge distance avoids a division by zero and makes
  // its weight negligible.
  dist[0] = 1000000.0f;

  // The subsampled channels as planes.
  std::vector<uint8_t> I[3];
  for (auto& p : I) p.resize(n);
  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(sub.GetScanLine(y));
    for (int32_t x = 0; x < sw; ++x)
      for (int c = 0; c < 3; ++c) I[c][size_t(y) * sw + x] = s[size_t(x) * 3 + c];
  }

  std::vector<float> mid(n * 3);
  double minv[3] = {100000, 100000, 100000}, maxv[3] = {-100000, -100000, -100000};
  std::vector<double> drow(n);
  for (int32_t y = 0; y < sh; ++y) {
    for (int32_t x = 0; x < sw; ++x) {
      // The distances from this pixel to all others are laid out once in plane order, so the three
      // channel loops can walk them with the same index j.
      for (int32_t row = 0; row < sh; ++row)
        for (int32_t col = 0; col < sw; ++col)
          drow[size_t(row) * sw + col] = dist[size_t(std::abs(y - row)) * sw + size_t(std::abs(x - col))];
      const size_t p = size_t(y) * sw + x;
      for (int c = 0; c < 3; ++c) {
        const uint8_t* ch = I[c].data();
        const double ip = ch[p];
        double sum1 = 0, rmax = 0;
        for (size_t j = 0; j < n; ++j) {
          double v = (ip - ch[j]) * slom;
          if (v > cutm)
            v = cutm;
          else if (v < -cutm)
            v = -cutm;
          rmax = std::max(rmax, std::fabs(v));
          sum1 += v / drow[j];
        }
        // The divisor is the sum that would arise if each difference had the largest size found,
        // which keeps the quotient within about -1..1. In a uniform channel rmax is 0, and the 1
        // put in its place yields 0.
        double sum2 = 0;
        for (size_t j = 0; j < n; ++j) sum2 += rmax / drow[j];
        if (sum2 == 0) sum2 = 1;
        const float ace = float(sum1 / sum2);
        mid[p * 3 + c] = ace;
        if (ace > maxv[c]) maxv[c] = ace;
        if (ace < minv[c]) minv[c] = ace;
      }
    }
    if (OnProgress) OnProgress(Sender, Trunc(double(y) / sh * 50));
  }
  double sc[3];
  // Stretches each channel separately: with a minimum of -0.2 and a maximum of 0.3 the scale is
  // 510, and 0.1 becomes 0.3 x 510 = 153. The equality test avoids dividing by zero for a channel
  // without any spread.
  for (int c = 0; c < 3; ++c) sc[c] = maxv[c] - minv[c] == 0 ? 255.0 : 255.0 / (maxv[c] - minv[c]);
  TIEBitmap eq;
  eq.SetLocation(ieMemory);
  if (!eq.Allocate(sw, sh, ie24RGB)) IERaiseNoMemory("Not enough memory for the equalisation planes");
  for (int32_t y = 0; y < sh; ++y) {
    uint8_t* d = static_cast<uint8_t*>(eq.GetScanLine(y));
    for (int32_t x = 0; x < sw; ++x)
      for (int c = 0; c < 3; ++c)
        d[size_t(x) * 3 + c] = ClampRound((mid[(size_t(y) * sw + x) * 3 + c] - minv[c]) * sc[c]);
  }
  // The float plane is released before the full-size lookup, which no longer needs it.
  mid.clear();
  mid.shrink_to_fit();
  IELLLUT(&sub, &eq, bitmap, Neighbour, OnProgress, Sender, 50, 50.0);
}

namespace {

// The subsampled rows of one lookup window, original and filtered, side by side.
struct TLLWindow {
  int32_t sw = 0, rows = 0;
  std::vector<uint8_t> o, f;
  // Copies rows r1..r2, both inclusive and inside the bitmaps. With r2 below r1 the window is
  // empty, and Map then returns t unchanged, since (0, 0) and (255, 255) form a straight line.
  void Load(TIEBitmap* SubOriginal, TIEBitmap* SubFiltered, int32_t r1, int32_t r2) {
    sw = SubOriginal->Width();
    rows = std::max(0, r2 - r1 + 1);
    o.assign(size_t(rows) * sw * 3, 0);
    f.assign(size_t(rows) * sw * 3, 0);
    for (int32_t r = 0; r < rows; ++r) {
      std::memcpy(&o[size_t(r) * sw * 3], SubOriginal->GetScanLine(r1 + r), size_t(sw) * 3);
      std::memcpy(&f[size_t(r) * sw * 3], SubFiltered->GetScanLine(r1 + r), size_t(sw) * 3);
    }
  }
  // The value t of channel c interpolated between the nearest pairs below and above it within columns
  // c1..c2, scanned row by row, left to right (the first of equals wins); a missing pair is (0, 0) below
  // and (255, 255) above.
  uint8_t Map(int32_t t, int c, int32_t c1, int32_t c2) const {
    // The starting distances exceed any byte difference, so the first candidate on either side is
    // taken.
    int32_t bestU = 100000, bestL = 100000;
    int32_t oU = 255, eU = 255, oL = 0, eL = 0;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t col = c1; col <= c2; ++col) {
        const size_t i = (size_t(r) * sw + col) * 3 + c;
        const int32_t ov = o[i], ev = f[i];
        if (ov >= t && ov - t < bestU) {
          bestU = ov - t;
          oU = ov;
          eU = ev;
        }
        if (ov <= t && t - ov < bestL) {
          bestL = t - ov;
          oL = ov;
          eL = ev;
        }
      }
    // With pairs 100 to 120 and 110 to 150, t = 104 gives 30 x 4 / 10 + 120 = 132. An exact match
    // sets both sides to the same original value; the divisor is then held at 1 and the result is
    // the filtered value itself.
    return ClampRound(double((eU - eL) * (t - oL)) / std::max(1, oU - oL) + eL);
  }
};

}  // namespace

void IELLLUT(TIEBitmap* SubOriginal, TIEBitmap* SubFiltered, TIEBitmap* Bitmap, int32_t Neighbour,
             const TIEProgressEvent& OnProgress, TObject* Sender, int32_t ProgressOffset, double ProgressMultiplier) {
  if (IsEmptyPicture(Bitmap) || IsEmptyPicture(SubOriginal) || !SubFiltered) return;
  if (Bitmap->PixelFormat() != ie24RGB || SubOriginal->PixelFormat() != ie24RGB ||
      SubFiltered->PixelFormat() != ie24RGB || SubFiltered->Width() != SubOriginal->Width() ||
      SubFiltered->Height() != SubOriginal->Height())
    return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int32_t sw = SubOriginal->Width(), sh = SubOriginal->Height();
  // The cell size comes from the widths alone and serves for rows too, so both bitmaps should
  // share one aspect ratio.
  const double d = double(W) / sw;
  // Held in 64 bits so that adding a very large Neighbour to a column cannot overflow.
  const int64_t nb = Neighbour;
  auto columns = [&](int32_t E, int32_t& c1, int32_t& c2) {
    c1 = int32_t(std::max<int64_t>(0, E - nb));
    c2 = int32_t(std::min<int64_t>(sw - 1, E + nb));
  };
  // Every target pixel of one subsampled cell (B, E) searches the same window: with cells of many pixels
  // the answer for each of the 256 values is worked out once per cell and channel.
  const bool tables = d >= 8;
  // Laid out by cell, then channel, then value; it stays empty when pixels are mapped directly.
  std::vector<uint8_t> lut(tables ? size_t(sw) * 3 * 256 : 0);
  TLLWindow win;
  // A window holds at most three rows: its memory is had before the first row of the picture changes,
  // so that memory running short cannot leave it half mapped.
  win.o.reserve(size_t(3) * size_t(sw) * 3);
  win.f.reserve(size_t(3) * size_t(sw) * 3);
  // -1 matches no real row or percentage, so the first row loads its window and the first progress
  // value is reported.
  int32_t winRow = -1, last = -1;
  for (int32_t y = 0; y < H; ++y) {
    const int32_t B = Trunc(y / d);
    if (B != winRow) {
      winRow = B;
      // B can run one past the last reduced row. A 9 x 11 picture reduced by 3 has 3 rows, and y =
      // 9 gives B = 3; the clipping leaves row 2 as the window.
      win.Load(SubOriginal, SubFiltered, std::max(0, B - 1), std::min(sh - 1, B + 1));
      if (tables)
        for (int32_t E = 0; E < sw; ++E) {
          int32_t c1, c2;
          columns(E, c1, c2);
          for (int c = 0; c < 3; ++c)
            for (int32_t t = 0; t < 256; ++t) lut[(size_t(E) * 3 + c) * 256 + t] = win.Map(t, c, c1, c2);
        }
    }
    // Pixels can be overwritten in place because a result depends on the pixel's own old value and
    // the reduced copies, not on its full-size neighbours.
    uint8_t* p = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      const int32_t E = Trunc(x / d);
      uint8_t* px = p + size_t(x) * 3;
      if (tables) {
        const size_t e = size_t(std::min(E, sw - 1));
        for (int c = 0; c < 3; ++c) px[c] = lut[(e * 3 + c) * 256 + px[c]];
      } else {
        int32_t c1, c2;
        columns(E, c1, c2);
        for (int c = 0; c < 3; ++c) px[c] = win.Map(px[c], c, c1, c2);
      }
    }
    if (OnProgress) {
      const int32_t per = Trunc(double(y) / H * ProgressMultiplier + ProgressOffset);
      if (per != last) {
        last = per;
        OnProgress(Sender, per);
      }
    }
  }
  Bitmap->Changed();
}

// ---- automatic sharpening --------------------------------------------------------------------------------

void IEAutoSharp(TIEBitmap* bitmap, int32_t Intensity, double rate, const TIEProgressEvent& OnProgress,
                 TObject* Sender) {
  // Sharpened rows go to a separate bitmap while the neighbourhoods are read from the original,
  // which is replaced at the very end.
  if (IsEmptyPicture(bitmap) || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  TIEBitmap dest, edge;
  dest.SetLocation(ieMemory);
  edge.SetLocation(ieMemory);
  // Planes that cannot be had are an error raised before the picture is touched.
  if (!dest.Allocate(W, H, ie24RGB)) IERaiseNoMemory("Not enough memory for the sharpening planes");
  TProgressRec quiet;
  _IEEdgeDetect_ShenCastan(bitmap, &edge, rate, 0.9, 7, 0, true, quiet);
  // The edge picture must match in size and hold one byte per pixel, because its rows are copied
  // below as W bytes.
  if (edge.Width() != W || edge.Height() != H || !edge.ConvertToPixelFormat(ie8g))
    IERaiseNoMemory("Not enough memory for the sharpening planes");
  // Blurring the edge picture lets the strength change gradually across pixels instead of jumping.
  _IEGBlur(&edge, 4.0);
  // Strength by blurred edge value: amount = Round((255 - e) / 255 x Intensity), factor amount / 10.
  double k[256];
  // Strength is greatest at e = 0 and zero at 255. With Intensity 40, e = 51 gives 0.8 x 40 = 32,
  // hence a factor of 3.2. Rounding before the division makes the factors whole tenths.
  for (int e = 0; e < 256; ++e) k[e] = Round((255 - e) / 255.0 * Intensity) / 10.0;
  // The neighbourhood of SharpAt with Neighbourhood 4: rows and columns within 2, without the centre row
  // and column, averaged with integer division.
  constexpr int32_t n = 2;
  const size_t rowBytes = size_t(W) * 3;
  const int workers = IEBandWorkers(W, H, {bitmap, &edge});
  // A single worker reports each row directly; with several, finished rows are counted and
  // reported through the callback passed last.
  const bool rowProgress = workers <= 1 && OnProgress;
  TIEBandProgress bandProgress(H, [&](int32_t per) { OnProgress(Sender, per); });
  IEParallelBands(
      H, workers,
      [&](int32_t first, int32_t count, int) {
        // Buffers belong to one band, so workers share the source pictures for reading and write
        // separate rows of dest. Five rows are enough for y and two on either side.
        std::vector<uint8_t> rows(size_t(2 * n + 1) * rowBytes);
        std::vector<uint8_t> erow(static_cast<size_t>(W));
        std::vector<int64_t> colsum(rowBytes);
        for (int32_t y = first; y < first + count; ++y) {
          const int32_t r1 = std::max(0, y - n), r2 = std::min(H - 1, y + n);
          for (int32_t r = r1; r <= r2; ++r) {
            std::memcpy(&rows[size_t(r - r1) * rowBytes], bitmap->GetRow(r), rowBytes);
            bitmap->FreeRow(r);
          }
          std::memcpy(erow.data(), edge.GetRow(y), size_t(W));
          edge.FreeRow(y);
          // Summing each column over the neighbouring rows once per y leaves at most four
          // additions per pixel and channel, instead of sixteen.
          std::fill(colsum.begin(), colsum.end(), 0);
          for (int32_t r = r1; r <= r2; ++r) {
            if (r == y) continue;
            const uint8_t* s = &rows[size_t(r - r1) * rowBytes];
            for (size_t i = 0; i < rowBytes; ++i) colsum[i] += s[i];
          }
          const uint8_t* own = &rows[size_t(y - r1) * rowBytes];
          uint8_t* d = static_cast<uint8_t*>(dest.GetScanLine(y));
          // The difference already leaves out the centre row, as c2 - c1 does for the centre
          // column. Inside the picture that makes 4 x 4 = 16 samples, in a corner of a larger
          // picture 2 x 2 = 4.
          const int64_t nrows = r2 - r1;
          for (int32_t x = 0; x < W; ++x) {
            const int32_t c1 = std::max(0, x - n), c2 = std::min(W - 1, x + n);
            const int64_t cnt = nrows * (c2 - c1);
            const double kk = k[erow[size_t(x)]];
            for (int c = 0; c < 3; ++c) {
              int64_t a = 0;
              if (cnt > 0) {
                for (int32_t col = c1; col <= c2; ++col)
                  if (col != x) a += colsum[size_t(col) * 3 + c];
                a /= cnt;
              }
              const int32_t v = own[size_t(x) * 3 + c];
              // Pushes the value away from its surroundings: 120 against a mean of 100 with factor
              // 3.2 becomes 120 + 64 = 184. A pixel equal to the mean stays as it is.
              d[size_t(x) * 3 + c] = IEClampTruncByte(v + double(v - a) * kk);
            }
          }
          if (rowProgress) OnProgress(Sender, Trunc(double(y) / H * 100));
          else if (OnProgress) bandProgress.Add(1);
        }
      },
      rowProgress || !OnProgress ? std::function<void()>() : std::function<void()>([&] { bandProgress.Report(); }));
  // Must wait until all bands are done, since they still read unsharpened neighbours from bitmap.
  IEPutResult(bitmap, &dest, true);
}
