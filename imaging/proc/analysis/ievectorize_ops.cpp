// Object separation of the processing component: an analysis of the selection's box (the whole picture
// without a selection); nothing changes and no undo entry is taken.
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/analysis/ievectorize.h"
#include "platform/core/SysUtils.h"

namespace {

std::vector<TRect> Separate(TDuvarEzProc& p, int32_t Quality, bool MergeCommonAreas, bool UseRange, TRGB Begin,
                            TRGB End) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  try {
    if (!p.IEBitmap() || !p.BeginImageAnalysis({}, x1, y1, x2, y2, pb, mask)) return {};
  } catch (const EIEException&) {
    return {};  // no valid buffer: no objects
  }
  std::vector<TRect> r;
  try {
    r = IESeparateObjects(pb, MergeCommonAreas, Quality, UseRange, Begin, End);
  } catch (...) {
    p.EndImageAnalysis(pb);
    throw;
  }
  p.EndImageAnalysis(pb);
  p.DoFinishWork();
  return r;
}

}  // namespace

std::vector<TRect> TDuvarEzProc::SeparateObjects(int32_t Quality, bool MergeCommonAreas) {
  return Separate(*this, Quality, MergeCommonAreas, false, TRGB{}, TRGB{});
}

std::vector<TRect> TDuvarEzProc::SeparateObjects(int32_t Quality, bool MergeCommonAreas, TRGB BackgroundColorBegin,
                                                 TRGB BackgroundColorEnd) {
  return Separate(*this, Quality, MergeCommonAreas, true, BackgroundColorBegin, BackgroundColorEnd);
}
