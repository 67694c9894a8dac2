#pragma once
// The magic wand as it was before its fill worked on runs of in-tolerance bits: Heckbert's scan-line seed
// fill, pixel by pixel, into a bit map, the mask painted from the map's runs afterwards. The fast fill must
// answer exactly what this does.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/analysis/ietrace_internal.h"
#include "imaging/util/iecontainers.h"

namespace wandref {

// Channel ranges of the colours similar to a reference.
struct TSimilar {
  uint8_t lo[3], hi[3];  // blue, green, red
  TSimilar(TRGB ref, int32_t T) {
    const uint8_t c[3] = {ref.b, ref.g, ref.r};
    for (int i = 0; i < 3; ++i) {
      lo[i] = static_cast<uint8_t>(std::clamp<int64_t>(int64_t(c[i]) - T, 0, 255));
      hi[i] = static_cast<uint8_t>(std::clamp<int64_t>(int64_t(c[i]) + T, 0, 255));
    }
    // A negative tolerance matches nothing.
    if (T < 0) lo[0] = 1, hi[0] = 0;
  }
  bool operator()(const TRGB& p) const {
    return p.b >= lo[0] && p.b <= hi[0] && p.g >= lo[1] && p.g <= hi[1] && p.r >= lo[2] && p.r <= hi[2];
  }
};

// The buffer as ie24RGB rows: the buffer itself, or a converted copy for other formats (whose pixels
// are those GetPixels answers).
struct TRgbSource {
  TIEBitmap* b = nullptr;
  std::unique_ptr<TIEBitmap> copy;
  explicit TRgbSource(TIEBitmap* bitmap) : b(bitmap) {
    if (bitmap->PixelFormat() == ie24RGB) return;
    copy = std::make_unique<TIEBitmap>();
    copy->SetMinFileSize(INT64_MAX);
    copy->Assign(bitmap);
    copy->RemoveAlphaChannel(false);
    if (!copy->ConvertToPixelFormat(ie24RGB)) copy.reset();
    b = copy ? copy.get() : nullptr;
  }
  const TRGB* Row(int32_t y) const { return static_cast<const TRGB*>(b->GetScanLine(y)); }
};

struct TSegment {
  int32_t y, x1, x2, dy;
};

// One bit per pixel, rows of width div 8 + 1 bytes, and the bounding box of the set bits.
class TFillMap {
 public:
  TFillMap(int32_t w, int32_t h) : fRow(static_cast<size_t>(w / 8 + 1)), fBits(fRow * size_t(h), 0) {}
  bool Get(int32_t x, int32_t y) const { return fBits[size_t(y) * fRow + size_t(x >> 3)] & (0x80 >> (x & 7)); }
  void Set(int32_t x, int32_t y) {
    fBits[size_t(y) * fRow + size_t(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    X1 = std::min(X1, x);
    X2 = std::max(X2, x);
    Y1 = std::min(Y1, y);
    Y2 = std::max(Y2, y);
  }
  bool Empty() const { return X2 < X1; }
  // Calls Run(a, b) for each run of set bits a..b of row y within the box.
  template <typename F>
  void Runs(int32_t y, F&& Run) const {
    int32_t x = X1;
    while (x <= X2) {
      while (x <= X2 && !Get(x, y)) ++x;
      if (x > X2) break;
      const int32_t a = x;
      while (x <= X2 && Get(x, y)) ++x;
      Run(a, x - 1);
    }
  }
  int32_t X1 = INT32_MAX, Y1 = INT32_MAX, X2 = -1, Y2 = -1;

 private:
  size_t fRow;
  std::vector<uint8_t> fBits;
};

// Fills the 4-connected area of similar pixels around (x, y), which lies in the buffer.
inline void SeedFill(const TRgbSource& src, int32_t x, int32_t y, const TSimilar& similar, TFillMap& map) {
  const int32_t W = src.b->Width(), H = src.b->Height();
  TIERecordList stack(sizeof(TSegment));
  stack.SetCount(2 * W);  // capacity of two segments per column; grows when full
  stack.SetCount(0);
  auto push = [&](int32_t sy, int32_t a, int32_t b, int32_t dy) {
    const TSegment s{sy, a, b, dy};
    stack.Add(&s);
  };
  push(y, x, x, 1);
  push(y + 1, x, x, -1);
  while (stack.Count() > 0) {
    TSegment s;
    std::memcpy(&s, stack.GetItem(stack.Count() - 1), sizeof s);
    stack.SetCount(stack.Count() - 1);
    const int32_t row = s.y + s.dy;
    if (row < 0 || row >= H) continue;  // rows outside the buffer hold nothing
    const TRGB* p = src.Row(row);
    auto open = [&](int32_t px) { return similar(p[px]) && !map.Get(px, row); };
    const int32_t x1 = s.x1, x2 = s.x2, dy = s.dy;
    int32_t px = x1, l = 0;
    while (px >= 0 && open(px)) map.Set(px--, row);
    bool skip = px == x1;
    if (!skip) {
      l = px + 1;
      if (l < x1) push(row, l, x1 - 1, -dy);
      px = x1 + 1;
    }
    do {
      if (!skip) {
        while (px < W && open(px)) map.Set(px++, row);
        push(row, l, px - 1, dy);
        if (px > x2 + 1) push(row, x2 + 1, px - 1, -dy);
      }
      skip = false;
      ++px;
      while (px <= x2 && !(px < W && open(px))) ++px;
      l = px;
    } while (px <= x2);
  }
}

// Fills from (x, y); false when (x, y) is outside the buffer or the buffer cannot be read as RGB.
inline bool Fill(TIEBitmap* bitmap, int32_t x, int32_t y, int32_t Tolerance, std::unique_ptr<TFillMap>& map) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->Width() || y >= bitmap->Height()) return false;
  const TRgbSource src(bitmap);
  if (!src.b) return false;
  const TSimilar similar(bitmap->GetPixels(x, y), Tolerance);
  map = std::make_unique<TFillMap>(bitmap->Width(), bitmap->Height());
  SeedFill(src, x, y, similar, *map);
  return true;
}

// Sets Intensity on x1..x2 of row y of the mask, as SetPixel would pixel by pixel (box included).
inline void MaskRun(TIEMask* mask, int32_t y, int32_t x1, int32_t x2, int32_t Intensity) {
  x1 = std::max(x1, 0);
  x2 = std::min(x2, mask->Width() - 1);
  if (y < 0 || y >= mask->Height() || x2 < x1) return;
  if (mask->DrawHorizontalLine(Intensity, x1, y, x2) > 0 && Intensity != 0) {
    mask->fX1 = std::min(mask->fX1, x1);
    mask->fY1 = std::min(mask->fY1, y);
    mask->fX2 = std::max(mask->fX2, x2);
    mask->fY2 = std::max(mask->fY2, y);
  }
}

// ---- outline ------------------------------------------------------------------------------------------------

using ietrace::kCodeX;
using ietrace::kCodeY;
using ietrace::TCellMap;

inline std::vector<TPoint> TraceOutline(const TFillMap& fill, bool MaxFilter) {
  const int32_t left = fill.X1, top = fill.Y1;
  const int32_t bw = fill.X2 - fill.X1 + 1, bh = fill.Y2 - fill.Y1 + 1;
  // Area map of the bounding box; the max filter's 3 x 3 blocks stay within the box.
  std::vector<uint8_t> area(size_t(bw) * size_t(bh), 0);
  for (int32_t r = 0; r < bh; ++r)
    fill.Runs(top + r, [&](int32_t a, int32_t b) {
      for (int32_t c = a - left; c <= b - left; ++c) {
        if (!MaxFilter) {
          area[size_t(r) * size_t(bw) + size_t(c)] = 1;
          continue;
        }
        for (int32_t rr = std::max(r - 1, 0); rr <= std::min(r + 1, bh - 1); ++rr)
          for (int32_t cc = std::max(c - 1, 0); cc <= std::min(c + 1, bw - 1); ++cc)
            area[size_t(rr) * size_t(bw) + size_t(cc)] = 1;
      }
    });
  const int64_t mw = int64_t(bw) * 4 + 4, mh = int64_t(bh) * 4 + 4;
  TCellMap m(mw, mh);
  for (int32_t r = 0; r < bh; ++r)
    for (int32_t c = 0; c < bw; ++c)
      if (area[size_t(r) * size_t(bw) + size_t(c)])
        for (int64_t y = 4 * int64_t(r) + 2; y < 4 * int64_t(r) + 6; ++y)
          for (int64_t x = 4 * int64_t(c) + 2; x < 4 * int64_t(c) + 6; ++x) m.Set(x, y, 1);
  area.clear();
  area.shrink_to_fit();
  // Border marking: the cell before each run of area cells, in each of the four directions.
  for (int64_t y = 0; y < mh; ++y) {
    bool flag = false;
    for (int64_t x = 1; x < mw; ++x) {
      if (m.Get(x, y) != 1) flag = false;
      else if (!flag) m.Set(x - 1, y, 3), flag = true;
    }
    flag = false;
    for (int64_t x = mw - 1; x >= 0; --x) {
      if (m.Get(x, y) != 1) flag = false;
      else if (!flag) {
        if (x + 1 < mw) m.Set(x + 1, y, 3);
        flag = true;
      }
    }
  }
  for (int64_t x = 0; x < mw; ++x) {
    bool flag = false;
    for (int64_t y = 0; y < mh; ++y) {
      if (m.Get(x, y) != 1) flag = false;
      else if (!flag) {
        if (y > 0) m.Set(x, y - 1, 3);
        flag = true;
      }
    }
    flag = false;
    for (int64_t y = mh - 1; y >= 0; --y) {
      if (m.Get(x, y) != 1) flag = false;
      else if (!flag) {
        if (y + 1 < mh) m.Set(x, y + 1, 3);
        flag = true;
      }
    }
  }
  // Start: the border cell nearest the top-left corner of the border cells' box, first in row order.
  int64_t bx1 = INT64_MAX, by1 = INT64_MAX;
  for (int64_t y = 0; y < mh; ++y)
    for (int64_t x = 1; x < mw; ++x)
      if (m.Get(x, y) == 3) bx1 = std::min(bx1, x), by1 = std::min(by1, y);
  if (bx1 == INT64_MAX) return {};
  int64_t sx = -1, sy = -1, best = INT64_MAX;
  for (int64_t y = by1; y < mh; ++y) {
    if ((y - by1) * (y - by1) >= best) break;
    for (int64_t x = 0; x < mw; ++x)
      if (m.Get(x, y) == 3) {
        const int64_t d = (x - bx1) * (x - bx1) + (y - by1) * (y - by1);
        if (d < best) best = d, sx = x, sy = y;
      }
  }
  // Trace, keeping the preferred direction.
  std::vector<uint8_t> codes;
  ietrace::TraceBorder(m, sx, sy, 3, 2, [&](int c) { codes.push_back(static_cast<uint8_t>(c)); });
  // Vertices where the code changes, on the magnified grid, then back to pixel corners.
  int64_t px = sx + 4 * int64_t(left) - 1, py = sy + 4 * int64_t(top) - 1;
  std::vector<TPoint> pts;
  pts.emplace_back(static_cast<int32_t>(px / 4), static_cast<int32_t>(py / 4));
  for (size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (i > 0 && c != codes[i - 1]) pts.emplace_back(static_cast<int32_t>(px / 4), static_cast<int32_t>(py / 4));
    px += kCodeX[c];
    py += kCodeY[c];
  }
  return pts;
}

inline std::vector<TPoint> MagicWandPoints(TIEBitmap* bitmap, int32_t x, int32_t y, bool MaxFilter,
                                          int32_t Tolerance) {
  std::unique_ptr<TFillMap> map;
  if (!Fill(bitmap, x, y, Tolerance, map) || map->Empty()) return {};
  return TraceOutline(*map, MaxFilter);
}

inline void MagicWandMask(TIEBitmap* bitmap, int32_t x, int32_t y, bool MaxFilter, int32_t Tolerance, TIEMask* mask,
                            int32_t Intensity) {
  if (!mask) return;
  std::unique_ptr<TFillMap> map;
  if (!Fill(bitmap, x, y, Tolerance, map) || map->Empty()) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  for (int32_t r = map->Y1; r <= map->Y2; ++r)
    map->Runs(r, [&](int32_t a, int32_t b) {
      if (!MaxFilter) {
        MaskRun(mask, r, a, b, Intensity);
        return;
      }
      // The 3 x 3 blocks of a run cover the run widened by one on the rows around it, within the buffer.
      for (int32_t rr = std::max(r - 1, 0); rr <= std::min(r + 1, H - 1); ++rr)
        MaskRun(mask, rr, std::max(a - 1, 0), std::min(b + 1, W - 1), Intensity);
    });
}

}  // namespace wandref
