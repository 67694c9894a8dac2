#pragma once
// Runs a tone operation's core inside the processing frame: begin (undo snapshot, format, region of
// interest), the core on the processed bitmap, write-back and commit, finish.
#include <cstdint>
#include <utility>

#include "imaging/proc/frame/duvarezproc.h"

namespace ietone {

template <typename Work>
void RunFramed(TDuvarEzProc& p, const TIEPixelFormatSet& formats, const TIEProcOp& op, Work&& work) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  if (!p.BeginImageProcessing(formats, x1, y1, x2, y2, op, pb, mask)) return;
  try {
    work(pb, x1, y1, x2, y2);
  } catch (...) {
    p.AbortImageProcessing(pb);
    throw;
  }
  p.EndImageProcessing(pb, mask);
  p.DoFinishWork();
}

// The whole-buffer frame of an operation that has checked the picture itself: undo snapshot, work, commit.
// A work that raises puts the picture back from the snapshot, which then adds no entry.
template <typename Work>
void RunWholeFramed(TDuvarEzProc& p, const String& Caption, int32_t OpID, Work&& work) {
  p.BeginWholeImageProcessing(Caption, OpID);
  try {
    work(p.IEBitmap());
  } catch (...) {
    p.AbortImageProcessing(p.IEBitmap());
    throw;
  }
  p.EndImageProcessing(p.IEBitmap(), nullptr);
}

// An operation on the whole buffer, without the frame's region and mask: format check, then the frame above.
template <typename Work>
void RunWhole(TDuvarEzProc& p, const TIEPixelFormatSet& formats, const TIEProcOp& op, Work&& work) {
  if (!p.MakeConsistentBitmap(formats, true)) return;
  RunWholeFramed(p, IEProcOpCaption(op), op.ID, std::forward<Work>(work));
  p.DoFinishWork();
}

}  // namespace ietone
