// Black-and-white conversion by serpentine error diffusion and by a threshold local to each pixel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iesettings.h"
#include "platform/core/SysUtils.h"

namespace {
using ietone::TGrayCoefs;
using ietone::ReadGrayCoefs;

}  // namespace

// Turns pictures into ie1g in two ways. For error diffusion, _IEfsdither owns two error rows and a
// direction; fsditherRow spends one row, fills the other and flips the direction, so picture rows
// must come in order, with the error rows swapped between them. For the local threshold,
// IELocalBinarize makes a gray copy, gathers the clipped window around each pixel and lets a
// CalcThreshold function give the cut. Both build the result in a separate bitmap and hand it over
// last, so the source stays readable throughout.
void fsditherRow(const TRGB* src_row, uint8_t* dest_row, double* error, double* nexterror, int32_t row_width,
                 int32_t& dir) {
  const TGrayCoefs k = ReadGrayCoefs();
  // Cleared here because the caller swaps the two rows: this one still holds the errors already
  // spent on the row before.
  std::fill_n(nexterror, row_width, 0.0);
  const int32_t first = dir > 0 ? 0 : row_width - 1;
  for (int32_t i = 0, c = first; i < row_width; ++i, c += dir) {
    const TRGB& p = src_row[c];
    const double v = (p.r * k.r + p.g * k.g + p.b * k.b) / 100;
    // A sum of 127.5 already rounds up to white. Gray 100 with no carried error gives black and
    // leaves e = 100: 43.75 goes ahead, 31.25 below, 18.75 below behind and 6.25 below ahead,
    // together 100 again.
    const double newval = std::floor(v + error[c] + 0.5) >= 128 ? 255 : 0;
    const uint8_t m = static_cast<uint8_t>(0x80 >> (c & 7));
    if (newval == 255)
      dest_row[c >> 3] |= m;
    else
      dest_row[c >> 3] &= static_cast<uint8_t>(~m);
    const double e = v + error[c] - newval;
    nexterror[c] += e * 5 / 16;
    // Ahead and behind follow the direction of travel, so the weights mirror themselves on rows
    // that run right to left. Shares that would fall outside the row are dropped.
    const int32_t ahead = c + dir, behind = c - dir;
    if (ahead >= 0 && ahead < row_width) {
      error[ahead] += e * 7 / 16;
      nexterror[ahead] += e * 1 / 16;
    }
    if (behind >= 0 && behind < row_width) nexterror[behind] += e * 3 / 16;
  }
  dir = -dir;
}

void _IEfsdither(TIEBitmap* bitmap, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  TIEBitmap out;
  IEPrepareResult(&out, bitmap);
  if (!out.Allocate(W, H, ie1g)) throw EOutOfMemory("Not enough memory for a black and white copy of a " +
                                                    IntToStr(W) + " x " + IntToStr(H) + " picture");
  std::vector<double> error(static_cast<size_t>(W), 0.0), nexterror(static_cast<size_t>(W), 0.0);
  int32_t dir = 1;
  for (int32_t y = 0; y < H; ++y) {
    fsditherRow(static_cast<const TRGB*>(bitmap->GetScanLine(y)), static_cast<uint8_t*>(out.GetScanLine(y)),
                error.data(), nexterror.data(), W, dir);
    // What this row pushed down becomes the carried error of the next one.
    std::swap(error, nexterror);
    if (fOnProgress) fOnProgress(Sender, Trunc(static_cast<double>(y) * 100 / H));
  }
  IEPutResult(bitmap, &out);
}

void QuickSort(uint8_t* a, int32_t count) {
  if (count > 1) std::sort(a, a + count);
}

// Needs count above 0, since it divides by it. A positive Offset lowers the threshold and so
// leaves fewer pixels black.
int32_t CalcThreshold_Mean(const uint8_t* w, int32_t count, int32_t Offset) {
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += w[i];
  return static_cast<int32_t>(sum / count) - Offset;
}

// Sorts the caller's window in place, so its order is lost. With an even count the upper middle
// value is taken: 10, 20, 30, 40 gives 30.
int32_t CalcThreshold_Median(uint8_t* w, int32_t count, int32_t Offset) {
  QuickSort(w, count);
  return w[count / 2] - Offset;
}

// Only the two extremes count: values from 10 to 201 give 211 >> 1 = 105 before Offset.
int32_t CalcThreshold_MeanMinMax(const uint8_t* w, int32_t count, int32_t Offset) {
  int32_t mn = 255, mx = 0;
  for (int32_t i = 0; i < count; ++i) {
    mn = std::min<int32_t>(mn, w[i]);
    mx = std::max<int32_t>(mx, w[i]);
  }
  return ((mn + mx) >> 1) - Offset;
}

void IELocalBinarize(TIEBitmap* InBitmap, TIEBitmap* OutBitmap, int32_t WinSize, TIEThreshMode Mode, int32_t Offset,
                     const TIEProgressEvent& OnProgress, TObject* Sender) {
  // Below 2 the window is empty: no mean, no median.
  if (!InBitmap || !OutBitmap || WinSize < 2) return;
  const int32_t W = InBitmap->Width(), H = InBitmap->Height();
  if (W <= 0 || H <= 0) return;
  TIEBitmap gray;
  gray.Assign(InBitmap);
  // A failed conversion leaves OutBitmap as it was.
  if (gray.PixelFormat() != ie8g && !gray.ConvertToPixelFormat(ie8g)) return;
  // Made beside the destination, which may be the source, and given to it whole at the end.
  TIEBitmap result;
  IEPrepareResult(&result, OutBitmap);
  if (!result.Allocate(W, H, ie1g))
    throw EOutOfMemory("Not enough memory for a black and white copy of a " + IntToStr(W) + " x " + IntToStr(H) +
                       " picture");
  // An odd WinSize acts like the even one below it: 15 gives h = 7 and a window of 14 x 14, from 6
  // before the pixel to 7 after it.
  const int32_t h = WinSize / 2;
  // The window clipped to the picture never holds more than W x H values, whatever WinSize asks.
  const size_t winW = static_cast<size_t>(std::min<int64_t>(2 * int64_t(h), W));
  const size_t winH = static_cast<size_t>(std::min<int64_t>(2 * int64_t(h), H));
  std::vector<uint8_t> win(winW * winH);
  std::vector<const uint8_t*> rows(static_cast<size_t>(H));
  for (int32_t y = 0; y < H; ++y) rows[static_cast<size_t>(y)] = static_cast<const uint8_t*>(gray.GetScanLine(y));
  int32_t last = -1;
  for (int32_t i = 0; i < H; ++i) {
    uint8_t* out = static_cast<uint8_t*>(result.GetScanLine(i));
    // As h is at least 1, the clipped window always contains the pixel itself, so n never reaches
    // the threshold functions as 0.
    const int32_t r1 = std::max(i - h + 1, 0), r2 = std::min(i + h, H - 1);
    for (int32_t j = 0; j < W; ++j) {
      const int32_t c1 = std::max(j - h + 1, 0), c2 = std::min(j + h, W - 1);
      int32_t n = 0;
      for (int32_t r = r1; r <= r2; ++r) {
        const uint8_t* src = rows[static_cast<size_t>(r)];
        for (int32_t c = c1; c <= c2; ++c) win[static_cast<size_t>(n++)] = src[c];
      }
      int32_t t;
      switch (Mode) {
        case ietMedian: t = CalcThreshold_Median(win.data(), n, Offset); break;
        case ietMeanMinMax: t = CalcThreshold_MeanMinMax(win.data(), n, Offset); break;
        default: t = CalcThreshold_Mean(win.data(), n, Offset); break;
      }
      const uint8_t m = static_cast<uint8_t>(0x80 >> (j & 7));
      // The comparison is strict: a flat area of 200 with Offset 0 has the threshold 200 and turns
      // white, while Offset -5 raises it to 205 and turns the area black.
      if (rows[static_cast<size_t>(i)][j] < t)
        out[j >> 3] &= static_cast<uint8_t>(~m);
      else
        out[j >> 3] |= m;
    }
    const int32_t p = Trunc(static_cast<double>(i) / H * 100);
    if (p != last) {
      last = p;
      if (OnProgress) OnProgress(Sender, p);
    }
  }
  IEPutResult(OutBitmap, &result);
}
