// Sharpening and local filters. The band-parallel ones compute each output row from the source only, so
// rows can be split over workers; with one worker progress follows the rows, with several it is reported
// where the pass ends.
#include "imaging/proc/filters/iesharpen.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/filters/ietaps.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"

namespace {

// Sharpened channel: clamped Trunc(c + (c - a) x k).
inline uint8_t Sharp(int32_t c, int64_t a, double k) { return IEClampTruncByte(c + static_cast<double>(c - a) * k); }

// Copies rows of a picture held in a file through the row access, one at a time.
void ReadRow(TIEBitmap* b, int32_t y, uint8_t* dst, size_t bytes) {
  // The bytes are copied out so that the row can be released at once and the caller holds no row
  // pointer.
  std::memcpy(dst, b->GetRow(y), bytes);
  b->FreeRow(y);
}

}  // namespace

// ---- neighbourhood sharpening -----------------------------------------------------------------------------------

TRGB GetNeighbourhood(TIEBitmap* bitmap, int32_t x, int32_t y, int32_t n) {
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  n = std::max(n, 0);
  const int32_t r1 = std::max(0, y - n), r2 = std::min(H - 1, y + n);
  const int32_t c1 = std::max(0, x - n), c2 = std::min(W - 1, x + n);
  // The differences already leave out one row and one column, so (x, y) must lie within the
  // picture. Inside it with n = 1 this is 2 x 2 = 4, the diagonal neighbours; at a corner it is 1.
  const int64_t count = static_cast<int64_t>(r2 - r1) * (c2 - c1);
  if (count <= 0) return TRGB{0, 0, 0};
  int64_t s[3] = {0, 0, 0};
  for (int32_t r = r1; r <= r2; ++r) {
    // Skipped before GetRow, so every row fetched here is also freed.
    if (r == y) continue;
    const uint8_t* row = static_cast<const uint8_t*>(bitmap->GetRow(r));
    for (int32_t c = c1; c <= c2; ++c) {
      if (c == x) continue;
      for (int i = 0; i < 3; ++i) s[i] += row[size_t(c) * 3 + i];
    }
    bitmap->FreeRow(r);
  }
  return TRGB{static_cast<uint8_t>(s[0] / count), static_cast<uint8_t>(s[1] / count),
              static_cast<uint8_t>(s[2] / count)};
}

void SharpAt(TIEBitmap* source, TIEBitmap* dest, int32_t x, int32_t y, int32_t Intensity, int32_t Neighbourhood) {
  if (!source || !dest || source->PixelFormat() != ie24RGB || dest->PixelFormat() != ie24RGB) return;
  // The two bitmaps may differ in size, so the point has to lie in both.
  if (x < 0 || y < 0 || x >= source->Width() || y >= source->Height() || x >= dest->Width() || y >= dest->Height())
    return;
  const TRGB a = GetNeighbourhood(source, x, y, Neighbourhood / 2);
  const TRGB c = source->GetPixels_ie24RGB(x, y);
  // Intensity 5 gives k = 0.5: a channel of 100 over an average of 90 becomes 105.
  const double k = Intensity / 10.0;
  dest->SetPixels_ie24RGB(x, y, TRGB{Sharp(c.b, a.b, k), Sharp(c.g, a.g, k), Sharp(c.r, a.r, k)});
}

void _Sharpen(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2, int32_t Intensity,
              int32_t Neighbourhood, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  const int32_t x1 = std::max(fSelx1, 0), y1 = std::max(fSely1, 0);
  // X2 is exclusive, but L is the last row itself, hence the + 1 in the row counts below.
  const int32_t X2 = std::min(fSelx2, W), L = std::min(fSely2, H) - 1;
  if (X2 <= x1 || L < y1) return;
  const int32_t n = std::max(Neighbourhood / 2, 0);
  const double k = Intensity / 10.0;
  const double per1 = 100.0 / (L - y1 + 0.5);
  // Output goes to a separate picture because windows of later rows still read the unsharpened
  // source. If its allocation fails, the source stays as it was.
  TIEBitmap result;
  result.SetLocation(ieMemory);
  if (!result.Allocate(W, H, ie24RGB)) return;
  const int workers = IEBandWorkers(W, L - y1 + 1, {bitmap});
  const bool rowProgress = workers <= 1 && fOnProgress;
  const size_t rowBytes = size_t(W) * 3;
  // Each band has its own sums and buffers and writes only its own rows of result.
  IEParallelBands(L - y1 + 1, workers, [&](int32_t first, int32_t count, int) {
    // Column sums over the window's rows (whole width), kept as the window moves down; prefix sums of
    // them and of the centre row give each window's sum without its centre row and column.
    std::vector<int64_t> col(rowBytes, 0), pcol(rowBytes + 3), prow(rowBytes + 3);
    std::vector<uint8_t> tmp(rowBytes), own(rowBytes);
    const auto addRow = [&](int32_t r, int sign) {
      ReadRow(bitmap, r, tmp.data(), rowBytes);
      for (size_t i = 0; i < rowBytes; ++i) col[i] += sign * tmp[i];
    };
    const int32_t yFirst = y1 + first;
    int32_t top = std::max(0, yFirst - n), bottom = std::min(H - 1, yFirst + n);
    // A band cannot take over the sums of the band above it, so it adds up its first window in
    // full.
    for (int32_t r = top; r <= bottom; ++r) addRow(r, 1);
    for (int32_t y = yFirst; y < yFirst + count; ++y) {
      const int32_t nt = std::max(0, y - n), nb = std::min(H - 1, y + n);
      // top and bottom are the first and last rows now in col. With n = 1, going from y = 5 to 6
      // subtracts row 4 and adds row 7; at the picture's edges the clamped limits stop moving.
      for (; top < nt; ++top) addRow(top, -1);
      for (; bottom < nb;) addRow(++bottom, 1);
      ReadRow(bitmap, y, own.data(), rowBytes);
      for (size_t i = 0; i < rowBytes; ++i) {
        // The prefix sums are shifted by one pixel and kept per channel: entry 3 x + c sums
        // channel c of the columns before x, and the first three entries stay 0.
        pcol[i + 3] = pcol[i] + col[i];
        prow[i + 3] = prow[i] + own[i];
      }
      uint8_t* d = static_cast<uint8_t*>(result.GetScanLine(y));
      const int64_t rows = nb - nt;
      for (int32_t x = x1; x < X2; ++x) {
        const int32_t c1 = std::max(0, x - n), c2 = std::min(W - 1, x + n);
        const int64_t cnt = rows * (c2 - c1);
        for (int c = 0; c < 3; ++c) {
          const size_t lo = size_t(c1) * 3 + c, hi = size_t(c2 + 1) * 3 + c, at = size_t(x) * 3 + c;
          // Stays 0 when nothing is left outside the centre row and column, matching the black
          // that GetNeighbourhood returns.
          int64_t a = 0;
          // The centre pixel is subtracted with its row and again with its column, so it is added
          // back once. A 3 x 3 window of tens gives 90 - 30 - 30 + 10 = 40, and 40 / 4 = 10.
          if (cnt > 0) a = ((pcol[hi] - pcol[lo]) - (prow[hi] - prow[lo]) - col[at] + own[at]) / cnt;
          d[at] = Sharp(own[at], a, k);
        }
      }
      if (rowProgress) fOnProgress(Sender, Trunc((y - y1 + 1) * per1));
    }
  });
  if (fOnProgress && !rowProgress) fOnProgress(Sender, Trunc((L - y1 + 1) * per1));
  // Only the rectangle is copied back, since no other pixel of result was written.
  result.CopyRectTo(bitmap, x1, y1, x1, y1, X2 - x1, L - y1 + 1, false);
  bitmap->Changed();
}

// ---- unsharp mask -------------------------------------------------------------------------------------------------

void IEUnsharpMask(TIEBitmap* Bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2, double Radius,
                   double Amount, double Threshold, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int32_t x1 = std::max(fSelx1, 0), y1 = std::max(fSely1, 0);
  const int32_t X2 = std::min(fSelx2, W), Y2 = std::min(fSely2, H);
  // An infinite Amount times a zero difference would be NaN, and a NaN Threshold would slip past
  // both comparisons below into an undefined integer conversion.
  if (X2 <= x1 || Y2 <= y1 || !std::isfinite(Amount) || std::isnan(Threshold)) return;
  // 2 |d| >= thr for an integer d is 2 |d| >= ceil(thr); 2 |d| is at most 510.
  const double thr = Threshold * 255;
  // Threshold 0.1 gives 25.5 and so 26: differences from 13 up are sharpened. 511 is beyond any 2
  // |d|, so nothing changes, and it still fits the 16-bit lanes of the row kernel.
  const int32_t thr2 = thr <= 0 ? 0 : (thr > 510 ? 511 : static_cast<int32_t>(std::ceil(thr)));
  // The blurred copy is never stored: each piece of the rectangle is sharpened as soon as its blurred
  // bytes exist (the blur keeps what it still has to read).
  ieinternal::IEGBlurInto(
      Bitmap, Radius, x1, y1, X2, Y2,
      [&](uint8_t* P, const uint8_t* B, size_t Bytes) { ieinternal::IEUnsharpRow(P, B, Bytes, Amount, thr2); },
      fOnProgress, Sender);
  Bitmap->Changed();
}

// ---- Wallis filter ------------------------------------------------------------------------------------------------

void _IEWallisFilter(TIEBitmap* image, int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev, int32_t InGain,
                     int32_t Edge, int32_t Limit, bool Thresholding, const TIEProgressEvent& fOnProgress,
                     TObject* Sender) {
  if (!image || image->PixelFormat() != ie24RGB) return;
  const int32_t W = image->Width(), H = image->Height();
  if (W <= 0 || H <= 0) return;
  // The picture seen with 15 pixels of repeated edge on every side.
  const int32_t vwidth = W + 30, vheight = H + 30, aW = W + 29, aH = H + 29;
  const int32_t side = std::min(aW, aH);
  // Window sizes are percentages of the shorter virtual side, at least 21. With a side of 200, 20
  // percent gives 40, while 5 percent gives 10 and is raised to 21.
  const int32_t Nwx = std::max(Trunc(WinWidth / 100.0 * side), 21), Nwy = std::max(Trunc(WinHeight / 100.0 * side), 21);
  // Half sizes round up, 21 to 11; the 64-bit sum keeps the + 1 from overflowing.
  const int32_t Nwx2 = int32_t((int64_t(Nwx) + 1) / 2), Nwy2 = int32_t((int64_t(Nwy) + 1) / 2);
  const double Total = static_cast<double>(Nwx) * Nwy;
  // Products in double: StDev or Limit near the integer limit would overflow as integers.
  const double AMean = Mean / 100.0, SDev = double(StDev) * 3 / 100.0, Gain = InGain, EF = Edge / 100.0,
               ALim = double(Limit) * 6 / 100.0;
  // The windows read the source until the last row, so results collect here and replace it only at
  // the end.
  TIEBitmap target;
  target.SetLocation(ieFile);
  if (!target.Allocate(W, H, ie24RGB)) return;
  // Rows on which no window can be centred are not visited later and keep this filling: the source
  // pixels, or white when thresholding.
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* d = static_cast<uint8_t*>(target.GetScanLine(y));
    if (Thresholding)
      std::memset(d, 255, size_t(W) * 3);
    else
      ReadRow(image, y, d, size_t(W) * 3);
  }
  // With W = 100, virtual columns 0 to 15 all map to real column 0, and 114 to 129 to column 99.
  const auto rx = [W](int32_t x) { return std::clamp(x - 15, 0, W - 1); };
  const auto ry = [H](int32_t y) { return std::clamp(y - 15, 0, H - 1); };
  // Lightness, hue and saturation of one real row.
  struct THSL {
    double h, s, l;
  };
  std::vector<uint8_t> raw(size_t(W) * 3);
  std::vector<THSL> hsl(static_cast<size_t>(W));
  int32_t loaded = -1;
  // Keeps one converted row, so the repeated edge rows are not read again. The returned reference
  // and raw both change as soon as another row is loaded.
  const auto load = [&](int32_t realRow) -> const std::vector<THSL>& {
    if (loaded != realRow) {
      ReadRow(image, realRow, raw.data(), raw.size());
      for (int32_t x = 0; x < W; ++x) {
        THSL& v = hsl[size_t(x)];
        RGB2HSL(TRGB{raw[size_t(x) * 3], raw[size_t(x) * 3 + 1], raw[size_t(x) * 3 + 2]}, v.h, v.s, v.l);
      }
      loaded = realRow;
    }
    return hsl;
  };
  // Sums of L and L^2 of every virtual column over the window's rows, moved down a row at a time.
  std::vector<long double> colS(static_cast<size_t>(vwidth), 0), colSS(static_cast<size_t>(vwidth), 0);
  const auto addRow = [&](int32_t vy, int sign) {
    const auto& r = load(ry(vy));
    for (int32_t x = 0; x < vwidth; ++x) {
      const long double l = r[size_t(rx(x))].l;
      colS[size_t(x)] += sign * l;
      colSS[size_t(x)] += sign * l * l;
    }
  };
  int32_t winTop = -1;  // first virtual row summed, when the sums are set
  std::vector<THSL> own(static_cast<size_t>(W));
  const auto put = [&](int32_t vx, int32_t vy, TRGB c) {
    uint8_t* d = static_cast<uint8_t*>(target.GetScanLine(ry(vy))) + size_t(rx(vx)) * 3;
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
  };
  const auto realPixel = [&](int32_t vx) {
    const uint8_t* p = raw.data() + size_t(rx(vx)) * 3;
    return TRGB{p[0], p[1], p[2]};
  };
  for (int32_t y = 0; y <= aH; ++y) {
    if (fOnProgress) fOnProgress(Sender, Trunc(static_cast<double>(y) / vheight * 100) + 1);
    // The window must fit into the virtual picture, so centres run from Nwy2 to aH - Nwy2.
    // Progress is reported before this test and so advances over skipped rows too.
    if (y < Nwy2 || y + Nwy2 > aH) continue;
    const int32_t top = y - Nwy2;
    if (winTop < 0) {
      for (int32_t r = top; r < top + Nwy; ++r) addRow(r, 1);
    } else {
      // The sums cover rows winTop to winTop + Nwy - 1, so one step down drops the first and adds
      // the one after the last.
      for (; winTop < top; ++winTop) {
        addRow(winTop, -1);
        addRow(winTop + Nwy, 1);
      }
    }
    winTop = top;
    // Must follow the addRow calls, which leave other rows loaded: this brings row y back into
    // raw, where realPixel reads it, and own keeps its converted pixels.
    own = load(ry(y));
    // The margins, where the window does not fit, are written before the filtered columns. Several
    // virtual columns share a real edge pixel and the last write wins, so a filtered value
    // replaces the margin's: with Nwx2 = 11, virtual columns 11 to 15 overwrite real column 0.
    for (int32_t x = 0; x < Nwx2; ++x) put(x, y, Thresholding ? TRGB{255, 255, 255} : realPixel(x));
    for (int32_t x = aW - Nwx2 + 1; x <= aW; ++x) put(x, y, Thresholding ? TRGB{255, 255, 255} : realPixel(x));
    long double Sum = 0, SumSq = 0;
    for (int32_t c = 0; c < Nwx; ++c) {
      Sum += colS[size_t(c)];
      SumSq += colSS[size_t(c)];
    }
    for (int32_t x = Nwx2; x <= aW - Nwx2; ++x) {
      const int32_t left = x - Nwx2;
      if (x > Nwx2) {
        // The window covers columns left to left + Nwx - 1. With Nwx = 21 and x = 12, left is 1:
        // column 21 enters and column 0 leaves.
        Sum += colS[size_t(left + Nwx - 1)] - colS[size_t(left - 1)];
        SumSq += colSS[size_t(left + Nwx - 1)] - colSS[size_t(left - 1)];
      }
      const double Amy = static_cast<double>(Sum / Total);
      // The max keeps rounding left in the running sums from putting a negative number under the
      // root. A flat window has variance 0 and gives 1 before the cap.
      double Asd = std::sqrt(std::max(0.0, static_cast<double>(SumSq / Total) - Amy * Amy + 1));
      if (Asd > ALim) Asd = ALim;
      // The small constant keeps the divisor from being 0 when InGain and StDev are both 0. InGain
      // 1, StDev 10 and Asd 0.6 give 0.3 / 0.9, about 0.33.
      const double C1 = Gain * SDev / (Gain * Asd + SDev + 0.00001);
      // Edge 0 keeps the window's mean and 100 replaces it with Mean. Edge 25, Mean 50 and Amy 0.3
      // give 0.225 + 0.125 = 0.35.
      const double C2 = (1 - EF) * Amy + EF * AMean;
      const THSL& p = own[size_t(rx(x))];
      double L = (p.l - Amy) * C1 + C2;
      if (!(L >= 0)) L = 0;  // also NaN
      if (L > 1) L = 1;
      TRGB out;
      if (Thresholding) {
        const uint8_t v = L > 0.5 ? 255 : 0;
        out = TRGB{v, v, v};
      } else {
        // Only the lightness is new; hue and saturation come from the source pixel.
        HSL2RGB(out, p.h, p.s, L);
      }
      put(x, y, out);
    }
  }
  IEPutResult(image, &target, true);
}
