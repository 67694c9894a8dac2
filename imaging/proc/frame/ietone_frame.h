#pragma once
// Runs a tone operation's core inside the processing frame: begin (undo snapshot, format, region of
// interest), the core on the processed bitmap, write-back and commit, finish.
#include <cstdint>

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

// An operation on the whole buffer, without the frame's region and mask: format check, undo entry, core,
// commit. A core that raises puts the picture back from the snapshot, which then adds no entry.
template <typename Work>
void RunWhole(TDuvarEzProc& p, const TIEPixelFormatSet& formats, const TIEProcOp& op, Work&& work) {
  if (!p.MakeConsistentBitmap(formats, true)) return;
  p.BeginWholeImageProcessing(IEProcOpCaption(op), op.ID);
  try {
    work(p.IEBitmap());
  } catch (...) {
    p.AbortImageProcessing(p.IEBitmap());
    throw;
  }
  p.EndImageProcessing(p.IEBitmap(), nullptr);
  p.DoFinishWork();
}

}  // namespace ietone
