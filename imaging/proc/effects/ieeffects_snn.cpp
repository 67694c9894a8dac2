// Symmetric nearest neighbour smoothing on the band helper, and pixelize.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/effects/ieeffects.h"
#include "imaging/proc/resample/ieresample_internal.h"

using namespace ieinternal;

// ---- symmetric nearest neighbour ------------------------------------------------------------------------------

namespace {

// Colour distance weighted by the mean red ("redmean"), in integers.
inline int32_t SNNDistance(const TRGB& c, const TRGB& p) {
  const int32_t rmean = (c.r + p.r) >> 1;
  const int32_t dr = c.r - p.r, dg = c.g - p.g, db = c.b - p.b;
  return (((rmean + 512) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rmean) * db * db) >> 8);
}

}  // namespace

TSNNThread::TSNNThread(int32_t Radius_, const TRGB* oldbmp_, int32_t PaddedWidth, int32_t PadX, int32_t PadY,
                       TRGB* const* rows, int32_t Width, int32_t y1_, int32_t y2_, int32_t threadIndex_,
                       const TIEProgressEvent& OnProgress_, TObject* Sender_, bool useThread, std::atomic<int32_t>* Shared)
    : TIEExecutor(false),
      Radius(Radius_),
      oldbmp(oldbmp_),
      Bitmap(rows),
      y1(y1_),
      y2(y2_),
      threadIndex(threadIndex_),
      OnProgress(OnProgress_),
      Sender(Sender_),
      fPaddedWidth(PaddedWidth),
      fPadX(PadX),
      fPadY(PadY),
      fWidth(Width),
      fUseThread(useThread),
      fShared(Shared) {}

void TSNNThread::DoProgress() {
  if (OnProgress) OnProgress(Sender, percentage);
}

void TSNNThread::Execute() {
  // Offsets further than the picture's size pair two black padding pixels, which add nothing; the loops
  // stop at PadX and PadY (the radius, or the picture's size less one) while the divisor stays (R + 1)^2.
  const int64_t div = (int64_t(Radius) + 1) * (int64_t(Radius) + 1);
  const int32_t PW = fPaddedWidth;
  for (int32_t y = y1; y <= y2; ++y) {
    TRGB* out = Bitmap[y];
    const TRGB* centreRow = oldbmp + size_t(y + fPadY) * PW + fPadX;
    for (int32_t x = 0; x < fWidth; ++x) {
      const TRGB c = centreRow[x];
      int64_t sr = 0, sg = 0, sb = 0;
      for (int32_t v = -fPadY; v <= 0; ++v) {
        const TRGB* r1 = centreRow + ptrdiff_t(v) * PW + x;  // row y + v, column x
        const TRGB* r2 = centreRow - ptrdiff_t(v) * PW + x;  // row y - v, column x
        for (int32_t u = -fPadX; u <= 0; ++u) {
          const TRGB& p1 = r1[u];
          const TRGB& p2 = r2[-u];
          const TRGB& p = SNNDistance(c, p1) < SNNDistance(c, p2) ? p1 : p2;
          sr += p.r;
          sg += p.g;
          sb += p.b;
        }
      }
      out[x] = TRGB{uint8_t(sb / div), uint8_t(sg / div), uint8_t(sr / div)};
    }
    if (threadIndex == 0) {
      const int32_t per = Trunc(y / (y2 - y1 + 0.5) * 100);
      if (per != percentage) {
        percentage = per;
        if (fUseThread)
          fShared->store(per, std::memory_order_relaxed);
        else
          DoProgress();
      }
    }
  }
}

void IESymmetricNearestNeighbourOpt(TIEBitmap* Bitmap, int32_t Radius, const TIEProgressEvent& OnProgress,
                                    TObject* Sender) {
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->PixelFormat() != ie24RGB) return;
  // Radius 0 pairs the centre with itself; a negative one would divide by (R + 1)^2 = 0 at -1.
  if (Radius <= 0) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int32_t PadX = std::min(Radius, W - 1), PadY = std::min(Radius, H - 1);
  const int32_t PW = W + 2 * PadX, PH = H + 2 * PadY;
  // The picture inside a black frame, in a block of the kept memory: a call repeated maps nothing afresh.
  const TIEScratchBlock paddedBlock(size_t(PW) * PH * sizeof(TRGB));
  TRGB* const padded = reinterpret_cast<TRGB*>(paddedBlock.Data());
  {
    TIEAccessScope acc(Bitmap, TIEDataAccess{iedRead});
    std::fill_n(padded, size_t(PW) * PadY, TRGB{0, 0, 0});
    for (int32_t y = 0; y < H; ++y) {
      TRGB* row = padded + size_t(y + PadY) * PW;
      std::fill_n(row, PadX, TRGB{0, 0, 0});
      std::memcpy(row + PadX, Bitmap->GetScanLine(y), size_t(W) * 3);
      std::fill_n(row + PadX + W, PadX, TRGB{0, 0, 0});
    }
    std::fill_n(padded + size_t(PH - PadY) * PW, size_t(PW) * PadY, TRGB{0, 0, 0});
  }
  TIEHeldRows held(Bitmap);
  std::vector<TRGB*> rows(H);
  for (int32_t y = 0; y < H; ++y) rows[y] = reinterpret_cast<TRGB*>(held[y]);

  const int workers = std::min<int>(IEBandWorkers(W, H, {Bitmap}), H);
  const bool useThread = workers > 1;
  std::atomic<int32_t> shared{-1};
  int32_t reported = -1;
  // Every band's worker, with its copy of the progress handler (which may take memory), is made before any
  // band rewrites a row: memory that runs short then leaves the old picture.
  std::vector<std::unique_ptr<TSNNThread>> tasks(size_t(IEBandCount(H, workers)));
  for (size_t b = 0; b < tasks.size(); ++b) {
    const auto [first, count] = IEBandSpan(H, workers, int(b));
    tasks[b] = std::make_unique<TSNNThread>(Radius, padded, PW, PadX, PadY, rows.data(), W, first,
                                            first + count - 1, int32_t(b), OnProgress, Sender, useThread, &shared);
  }
  IEParallelBands(
      H, workers, [&](int32_t, int32_t, int Band) { tasks[size_t(Band)]->Execute(); },
      [&] {
        const int32_t p = shared.load(std::memory_order_relaxed);
        if (p >= 0 && p != reported && OnProgress) {
          reported = p;
          OnProgress(Sender, p);
        }
      });
}

// ---- pixelize -------------------------------------------------------------------------------------------------

void IEPixelize(TIEBitmap* Bitmap, TIEMask* Mask, double Amount, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->PixelFormat() != ie24RGB) return;
  if (!(Amount > 0)) return;
  // Only selected pixels change: without a selection there is nothing to do.
  if (!Mask || Mask->IsEmpty()) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, W);
  y2 = std::min(y2, H);
  if (x2 <= x1 || y2 <= y1) return;
  const int64_t s = std::max<int64_t>(1, Ceil(Amount * (double(W) + H) / 2));
  const int64_t bw = (int64_t(x2) - x1 + s - 1) / s;
  const int64_t bh = (int64_t(y2) - y1 + s - 1) / s;
  const int32_t sumLastX = int32_t(std::min<int64_t>(x1 + s * bw - 1, W - 1));
  const int32_t sumLastY = int32_t(std::min<int64_t>(y1 + s * bh - 1, H - 1));

  // One band of blocks at a time: the sums of a band are complete once its rows are read, so the band's
  // rows can be written before the next band is summed.
  struct TSums {
    int64_t r, g, b, n;
  };
  std::vector<TSums> sums(static_cast<size_t>(bw));
  std::vector<TRGB> avg(static_cast<size_t>(bw));
  TIEProgressReporter progress(OnProgress, Sender);
  const double per = double(y2) - y1 - 1 + 0.5;
  for (int64_t band = 0; band < bh; ++band) {
    const int32_t top = int32_t(y1 + band * s);
    const int32_t sumBottom = int32_t(std::min<int64_t>(top + s - 1, sumLastY));
    std::fill(sums.begin(), sums.end(), TSums{0, 0, 0, 0});
    for (int32_t y = top; y <= sumBottom; ++y) {
      const TRGB* row = static_cast<const TRGB*>(Bitmap->GetScanLine(y));
      for (int32_t x = x1; x <= sumLastX; ++x) {
        TSums& t = sums[size_t((x - x1) / s)];
        t.r += row[x].r;
        t.g += row[x].g;
        t.b += row[x].b;
        ++t.n;
      }
    }
    for (size_t k = 0; k < sums.size(); ++k) {
      const TSums& t = sums[k];
      if (t.n > 0) avg[k] = TRGB{uint8_t(t.b / t.n), uint8_t(t.g / t.n), uint8_t(t.r / t.n)};
    }
    const int32_t writeBottom = int32_t(std::min<int64_t>(top + s, y2));
    for (int32_t y = top; y < writeBottom; ++y) {
      TRGB* row = static_cast<TRGB*>(Bitmap->GetScanLine(y));
      for (int32_t x = x1; x < x2; ++x)
        if (Mask->IsPointInside(x, y)) row[x] = avg[size_t((x - x1) / s)];
      progress.Changed(Trunc((y - y1) / per * 100));
    }
  }
}
