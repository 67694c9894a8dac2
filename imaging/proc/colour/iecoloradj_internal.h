#pragma once
// Row loop shared by the band-parallel colour operations.
#include <cstdint>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/threads/iebands.h"

namespace iecoloradj {

// Runs Row(y, band) for the rows y1..ye-1. With one worker Progress(y) follows each row; with
// several the bands run on the pool and Progress(ye - 1) is raised once afterwards on this thread, so a
// progress handler never runs on a worker.
template <typename RowFn, typename ProgressFn>
void ForRows(int32_t y1, int32_t ye, int Workers, RowFn&& Row, ProgressFn&& Progress) {
  if (ye <= y1) return;
  if (Workers <= 1) {
    for (int32_t y = y1; y < ye; ++y) {
      Row(y, 0);
      Progress(y);
    }
    return;
  }
  IEParallelBands(ye - y1, Workers, [&](int32_t First, int32_t Count, int Band) {
    for (int32_t y = y1 + First; y < y1 + First + Count; ++y) Row(y, Band);
  });
  Progress(ye - 1);
}

// Workers for rows y1..ye-1 of Width pixels of bitmap.
inline int RowWorkers(TIEBitmap* bitmap, int32_t Width, int32_t y1, int32_t ye) {
  return IEBandWorkers(Width, ye - y1, {bitmap});
}

}  // namespace iecoloradj
