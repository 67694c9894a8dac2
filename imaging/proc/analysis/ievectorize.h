#pragma once
// Outlines of a selection mask as polygons, and the separate objects lying on a plain background.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/util/ietypes.h"
#include "platform/core/Types.h"

class TIEBitmap;
class TIEMask;

// A growable chain of direction digits '0' (east) .. '7' (south-east), counter-clockwise, y down.
class TIEChainCode {
 public:
  explicit TIEChainCode(int32_t aSCALE);
  int32_t SCALE;       // magnification the chain was traced at
  int32_t alength = 0;  // codes stored
  int32_t length = 512;  // capacity, the terminating NUL included
  // The codes as NUL-terminated text.
  const char* code() const { return fCode.data(); }
  // Appends c, doubling the capacity when fewer than two bytes are free.
  void add(char c);
  // The chain at pixel scale: a run of SCALE equal codes becomes one code, a run of SCALE - 1 none.
  std::unique_ptr<TIEChainCode> postProcess() const;

 private:
  std::vector<char> fCode;
};

// Marks the end of each polygon in the list IEVectorize answers (and its start).
inline constexpr TPoint IEVectorizeSeparator{2147483647, 2147483647};

// Outlines of the selected pixels of mask within x1..x2, y1..y2 (inclusive), traced at SCALE cells per
// pixel (below 1 counts as 1): a separator, then each polygon's vertices followed by a separator. An
// empty selection answers a single separator, and so does a magnified map beyond the memory bound.
std::vector<TPoint> IEVectorize(TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t SCALE);

// Bounding boxes (Right and Bottom inclusive) of the objects standing out from the background of
// bitmap. Dark objects on light ground; with UseBackgroundRange (ie24RGB) the background is every pixel
// within BackgroundColorBegin..BackgroundColorEnd on all channels. Quality is the tracing scale.
std::vector<TRect> IESeparateObjects(TIEBitmap* bitmap, bool MergeCommonAreas, int32_t Quality,
                                     bool UseBackgroundRange, TRGB BackgroundColorBegin, TRGB BackgroundColorEnd);
