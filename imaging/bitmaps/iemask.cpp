/*
 * Keeps a per-pixel selection in one buffer and changes it with spans, shapes, resampling and
 * moves. AllocateBits sets size and depth first; the zeroed buffer appears at the first access
 * that needs to write. Rectangles, ellipses and polygons all reduce to DrawHorizontalLine, which
 * clips, writes and reports how many pixels it covered, while the shape methods widen the bounding
 * box themselves. Box and fFull are cached summaries of the pixels: drawing can widen the box but
 * does not shrink it when pixels are erased, so SyncRect and SyncFull rescan the buffer when exact
 * values are needed.
 */
#include "imaging/bitmaps/iemask.h"
#include "imaging/util/iepixfmt.h"

#include <algorithm>
#include <cstring>
#include <vector>

const uint8_t iebitmask1[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

namespace {
// An fX1 with this value marks the box as empty. As the largest int32_t it loses to any real
// coordinate in std::min, so the first drawn pixel replaces it without a special case, just as 0
// does for fX2 and fY2 in std::max.
constexpr int32_t kEmptyX = 2147483647;

// Rounds a row up to whole 32-bit words. 33 pixels at 1 bit give (33 + 31) / 32 = 2 words, so 8
// bytes; 5 pixels at 8 bits also give 8. The product is formed in 64 bits so that a wide row can't
// overflow.
int64_t MaskRowLen(int32_t width, int32_t bpp) { return ((int64_t(width) * bpp + 31) / 32) * 4; }

}  // namespace

TIEMask::TIEMask() = default;
TIEMask::~TIEMask() = default;

void TIEMask::AllocateBits(int32_t width, int32_t height, int32_t bitsperpixel) {
  // Must come before the assignments below, because FreeBits zeroes the size, depth and row
  // length.
  FreeBits();
  fWidth = std::max(0, width);
  fHeight = std::max(0, height);
  fBitsperpixel = bitsperpixel;
  // Any other depth gets a row length of 0; the drawing methods test the depth themselves and
  // return without writing.
  fRowlen = (bitsperpixel == 1 || bitsperpixel == 8) ? MaskRowLen(fWidth, bitsperpixel) : 0;
  fX1 = fY1 = kEmptyX;
  fX2 = fY2 = 0;
  fFull = false;
}

void TIEMask::CheckMemoryAllocation() {
  // The trailing () zeroes the buffer, so a fresh mask has nothing selected. At least one byte is
  // requested so that a mask with a zero side still gets a non-null pointer.
  if (!fBits) fBits.reset(new uint8_t[size_t(std::max<int64_t>(1, fRowlen * fHeight))]());
}

uint8_t* TIEMask::GetBits() {
  CheckMemoryAllocation();
  return fBits.get();
}

void TIEMask::FreeBits() {
  fTmpBmp.reset();
  fTmpBmpWidth = fTmpBmpHeight = 0;
  fTmpRowlen = 0;
  fBits.reset();
  fWidth = fHeight = fBitsperpixel = 0;
  fRowlen = 0;
}

// Keeps the overlapping top-left part of the selection. A mask without a buffer just takes the new
// size, as there are no pixels to carry over.
void TIEMask::Resize(int32_t NewWidth, int32_t NewHeight) {
  NewWidth = std::max(0, NewWidth);
  NewHeight = std::max(0, NewHeight);
  if (NewWidth == fWidth && NewHeight == fHeight) return;
  const int64_t newRowlen = (fBitsperpixel == 1 || fBitsperpixel == 8) ? MaskRowLen(NewWidth, fBitsperpixel) : 0;
  if (fBits) {
    // Zeroed, so rows and columns gained by growing start out unselected.
    std::unique_ptr<uint8_t[]> nb(new uint8_t[size_t(std::max<int64_t>(1, newRowlen * NewHeight))]());
    const int32_t rows = std::min(fHeight, NewHeight);
    const int64_t bytes = std::min(fRowlen, newRowlen);
    // Rows keep their place counted from the top; storage is bottom-up.
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(nb.get() + int64_t(NewHeight - y - 1) * newRowlen, fBits.get() + int64_t(fHeight - y - 1) * fRowlen,
                  size_t(bytes));
    fBits = std::move(nb);
  }
  fWidth = NewWidth;
  fHeight = NewHeight;
  fRowlen = newRowlen;
  // The box is clamped to the new size, not rescanned, so after shrinking it may be looser than
  // the pixels that remain.
  if (!IsEmpty()) {
    fX1 = ilimit(fX1, 0, fWidth - 1);
    fX2 = ilimit(fX2, 0, fWidth - 1);
    fY1 = ilimit(fY1, 0, fHeight - 1);
    fY2 = ilimit(fY2, 0, fHeight - 1);
    // With a zero side no coordinate is valid, so the box returns to its empty state.
    if (fWidth == 0 || fHeight == 0) {
      fX1 = fY1 = kEmptyX;
      fX2 = fY2 = 0;
    }
  }
}

// Row counts from the top although the top row is stored last: with fHeight 3, row 0 starts at 2 *
// fRowlen. Row is not checked, so callers must keep it within 0..fHeight - 1.
uint8_t* TIEMask::GetScanLine(int32_t Row) {
  CheckMemoryAllocation();
  return fBits.get() + int64_t(fHeight - Row - 1) * fRowlen;
}

// Lowers fFull when a value below full strength is about to be written, which is anything but 255
// at 8 bits and 0 at 1 bit. It does not raise the flag, since one write can't prove that the whole
// mask is full.
void TIEMask::ClearFullFor(int32_t Alpha) {
  if (fFull && ((fBitsperpixel == 8 && Alpha != 255) || (fBitsperpixel == 1 && Alpha == 0))) fFull = false;
}

void TIEMask::SetPixel(int32_t x, int32_t y, int32_t Alpha) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  // Only a selecting write widens the box. Erasing leaves it alone, because finding the new bounds
  // would take a scan of the mask.
  if (Alpha != 0) {
    fX1 = std::min(fX1, x);
    fY1 = std::min(fY1, y);
    fX2 = std::max(fX2, x);
    fY2 = std::max(fY2, y);
    // The box fields are public and may have been set from outside, so they are brought back
    // inside the mask here.
    fX1 = ilimit(fX1, 0, fWidth - 1);
    fY1 = ilimit(fY1, 0, fHeight - 1);
    fX2 = ilimit(fX2, 0, fWidth - 1);
    fY2 = ilimit(fY2, 0, fHeight - 1);
  }
  ClearFullFor(Alpha);
  uint8_t* row = GetScanLine(y);
  if (fBitsperpixel == 1) {
    if (Alpha != 0)
      row[x >> 3] |= iebitmask1[x & 7];
    else
      row[x >> 3] &= uint8_t(~iebitmask1[x & 7]);
  } else {
    row[x] = uint8_t(Alpha);
  }
}

// At 1 bit the result is the masked bit, not 1: a selected pixel gives 0x80 at x = 0 and 0x01 at x
// = 7. Compare it with 0 only. Being const, it does not allocate; a mask without a buffer reads as
// unselected.
int32_t TIEMask::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || !fBits) return 0;
  const uint8_t* row = ScanLineC(y);
  if (fBitsperpixel == 8) return row[x];
  if (fBitsperpixel == 1) return row[x >> 3] & iebitmask1[x & 7];
  return 0;
}

bool TIEMask::IsPointInside(int32_t x, int32_t y) const {
  if (!fBits) return false;
  return GetPixel(x, y) != 0;
}

// Draws x1..x2 inclusive after clipping and returns the number of pixels covered. Callers may pass
// ends outside the mask and use the count to tell whether anything was drawn. The box is left to
// them.
int32_t TIEMask::DrawHorizontalLine(int32_t Alpha, int32_t x1, int32_t y, int32_t x2) {
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return 0;
  // A row outside the mask is skipped rather than drawn onto the edge row.
  if (y < 0 || y >= fHeight) return 0;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, fWidth - 1);
  if (x2 < x1) return 0;
  ClearFullFor(Alpha);
  uint8_t* row = GetScanLine(y);
  if (fBitsperpixel == 8) {
    std::memset(row + x1, uint8_t(Alpha), size_t(x2 - x1 + 1));
  } else {
    const bool set = Alpha != 0;
    int32_t x = x1;
    // At 1 bit the span is split into single bits up to a byte boundary, whole bytes, then
    // leftover bits. For x1 = 3 and x2 = 20, pixels 3..7 go one by one, byte 1 covers 8..15, and
    // 16..20 go one by one again.
    while (x <= x2 && (x & 7) != 0) {
      if (set) row[x >> 3] |= iebitmask1[x & 7]; else row[x >> 3] &= uint8_t(~iebitmask1[x & 7]);
      ++x;
    }
    // Holds only if all eight pixels of the byte at x lie in the span; otherwise the memset would
    // touch pixels beyond x2.
    if (x + 7 <= x2) {
      const int32_t nbytes = (x2 + 1 - x) >> 3;
      std::memset(row + (x >> 3), set ? 0xFF : 0x00, size_t(nbytes));
      x += nbytes * 8;
    }
    while (x <= x2) {
      if (set) row[x >> 3] |= iebitmask1[x & 7]; else row[x >> 3] &= uint8_t(~iebitmask1[x & 7]);
      ++x;
    }
  }
  return x2 - x1 + 1;
}

void TIEMask::Fill(int32_t Alpha) {
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  CheckMemoryAllocation();
  // At 1 bit the fill also sets the padding bits past fWidth, so code that reads whole bytes has
  // to mask those out.
  const uint8_t v = fBitsperpixel == 1 ? (Alpha != 0 ? 0xFF : 0x00) : uint8_t(Alpha);
  std::memset(fBits.get(), v, size_t(fRowlen * fHeight));
  // Every pixel has just been given the same value, so the flag can be set as well as cleared
  // here, without a scan.
  fFull = !((fBitsperpixel == 8 && Alpha != 255) || (fBitsperpixel == 1 && Alpha == 0));
  if (Alpha != 0 && fWidth > 0 && fHeight > 0) {
    fX1 = 0;
    fY1 = 0;
    fX2 = fWidth - 1;
    fY2 = fHeight - 1;
  }
}

// Deselects everything but keeps size, depth and buffer. Without a buffer there is nothing to
// clear, as a later allocation starts zeroed.
void TIEMask::Empty() {
  if (fBits) std::memset(fBits.get(), 0, size_t(fRowlen * fHeight));
  fFull = false;
  fX1 = fY1 = kEmptyX;
  fX2 = fY2 = 0;
}

void TIEMask::SetRectangle(const TRect& Rect, int32_t Alpha) {
  SetRectangle(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom, Alpha);
}

// Both corners are inclusive. Rows are clipped here and columns in DrawHorizontalLine.
void TIEMask::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Alpha) {
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  const int32_t top = std::max(y1, 0), bottom = std::min(y2, fHeight - 1);
  int32_t drawn = 0;
  for (int32_t y = top; y <= bottom; ++y) drawn += DrawHorizontalLine(Alpha, x1, y, x2);
  // The box grows only if some pixel was covered, so a rectangle wholly outside leaves an empty
  // mask empty. The clipped sides are used: x1 = -5, x2 = 3 widens the box by 0..3.
  if (Alpha != 0 && drawn > 0) {
    fX1 = std::min(fX1, std::max(x1, 0));
    fY1 = std::min(fY1, std::max(y1, 0));
    fX2 = std::max(fX2, std::min(x2, fWidth - 1));
    fY2 = std::max(fY2, std::min(y2, fHeight - 1));
  }
}

// Traces the outline with integer steps and fills it with horizontal spans. Halving the size makes
// the shape symmetric around the centre pixel, so widths 4 and 5 both reach 2 pixels to each side
// and cover 5 columns.
void TIEMask::SetEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height, int32_t Alpha) {
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  const int64_t a = Width / 2, b = Height / 2;
  // A click without a drag gives a 0- or 1-sized ellipse: nothing or its one pixel.
  if (a < 0 || b < 0 || Width == 0 || Height == 0) return;
  if (Alpha != 0) {
    const int64_t bx1 = std::max<int64_t>(CenterX - a, 0), by1 = std::max<int64_t>(CenterY - b, 0);
    const int64_t bx2 = std::min<int64_t>(CenterX + a, fWidth - 1), by2 = std::min<int64_t>(CenterY + b, fHeight - 1);
    // An ellipse wholly outside the mask selects nothing and leaves the box alone.
    if (bx1 <= bx2 && by1 <= by2) {
      fX1 = std::min<int32_t>(fX1, int32_t(bx1));
      fY1 = std::min<int32_t>(fY1, int32_t(by1));
      fX2 = std::max<int32_t>(fX2, int32_t(bx2));
      fY2 = std::max<int32_t>(fY2, int32_t(by2));
    }
  }
  // Fills the two mirrored rows at distance y from the centre, from -x to +x. The ends are clamped
  // to -1..fWidth before narrowing, so a far end can't wrap and still lies outside, where
  // DrawHorizontalLine trims it. The yb test avoids drawing the centre row twice.
  auto plot = [&](int64_t x, int64_t y) {
    const int64_t l = CenterX - x, r = CenterX + x;
    const int32_t xl = int32_t(std::clamp<int64_t>(l, -1, int64_t(fWidth))),
                  xr = int32_t(std::clamp<int64_t>(r, -1, int64_t(fWidth)));
    const int64_t ya = CenterY + y, yb = CenterY - y;
    if (ya >= 0 && ya < fHeight) DrawHorizontalLine(Alpha, xl, int32_t(ya), xr);
    if (yb != ya && yb >= 0 && yb < fHeight) DrawHorizontalLine(Alpha, xl, int32_t(yb), xr);
  };
  if (a == 0 && b == 0) {
    // Both regions would stand still here (2a² and 2b² are 0).
    plot(0, 0);
    return;
  }
  const int64_t twoA2 = 2 * a * a, twoB2 = 2 * b * b;
  // Region 1: from (a, 0) while the slope is steeper than -1.
  {
    // err tracks how far (x, y) is off the curve b²x² + a²y² = a²b², and x steps in when that
    // brings the point closer. The loop ends once 2a²y passes 2b²x, where the slope is -1. With a
    // = b = 2 it plots half-width 2 on rows 0 and ±1, then stops at x = 1, y = 2.
    int64_t x = a, y = 0;
    int64_t xChange = b * b * (1 - 2 * a), yChange = a * a, err = 0;
    int64_t stopX = twoB2 * a, stopY = 0;
    while (stopX >= stopY) {
      plot(x, y);
      ++y;
      stopY += twoA2;
      err += yChange;
      yChange += twoA2;
      if (2 * err + xChange > 0) {
        --x;
        stopX -= twoB2;
        err += xChange;
        xChange += twoB2;
      }
    }
  }
  // Region 2: from (0, b).
  {
    // Here x advances each time and y drops only when the error calls for it, so one row may be
    // plotted several times, each span wider than the last. With a = b = 2 this gives row ±2
    // half-widths 0 and 1. The repeats write the same value and are harmless.
    int64_t x = 0, y = b;
    int64_t xChange = b * b, yChange = a * a * (1 - 2 * b), err = 0;
    int64_t stopX = 0, stopY = twoA2 * b;
    while (stopX <= stopY) {
      plot(x, y);
      ++x;
      stopX += twoB2;
      err += xChange;
      xChange += twoB2;
      if (2 * err + yChange > 0) {
        --y;
        stopY -= twoA2;
        err += yChange;
        yChange += twoA2;
      }
    }
  }
}

// Splits the list at the separators and fills each run by itself. Overlapping runs therefore add
// up instead of cutting holes in each other. Three points, a separator and three more points give
// runs starting at 0 and 4, each of length 3.
void TIEMask::DrawPolygon(int32_t Alpha, const TPoint* SelPoly, int32_t SelPolyCount) {
  if (SelPoly && SelPolyCount > 0) {
    int32_t start = 0;
    for (int32_t i = 0; i <= SelPolyCount; ++i) {
      if (i == SelPolyCount || SelPoly[i].X == IEPOLYBREAK) {
        // An empty run (separator at either end or two in a row) has nothing to fill.
        if (i > start) DrawSinglePolygon(Alpha, SelPoly + start, i - start);
        start = i + 1;
      }
    }
  }
  // The spans can only lower fFull, yet several polygons together may cover the whole mask, so the
  // flag is worked out from the pixels.
  SyncFull();
}

// Fills one closed outline, with no separators looked for. Unlike DrawPolygon it does not rescan
// for fFull, so a fill that completes the mask leaves the flag as it was.
void TIEMask::DrawSinglePolygon(int32_t Alpha, const TPoint* points, int32_t count) {
  FillSinglePolygon(Alpha, points, count);
}

namespace {
// A non-horizontal edge, always stored top to bottom. x is its column on the current row, endRow
// its lower row, and dx and dy its full extent with dy > 0, so it starts on endRow - dy. err is
// the part of x lost to rounding in units of 1/(2dy), kept within -dy..dy.
struct PolyEdge {
  int64_t x, endRow, dx, dy, err;
};

// The state of an edge after Steps row steps of the fill below (x by dx div dy, and one column more when the
// error term in units of 2dy passes dy): the error moves by 2 (dx mod dy) a step and is brought back into
// range by one column at a time, so the number of extra columns is the count of times it passed.
void Advance(PolyEdge& e, int64_t Steps) {
  if (Steps <= 0) return;
  const int64_t q = e.dx / e.dy, r = e.dx % e.dy;
  e.x += Steps * q;  // Steps < dy, so this stays within the edge's columns
  if (r == 0) return;
  // Counts the passes by rounding (2 * Steps * |r| - dy) / 2dy up. For dx = 3, dy = 4 and 2 steps:
  // n = 12 - 4 = 8, d = 8, so one pass, x + 1 and err 12 - 8 = 4, the same as stepping twice.
  // Steps and r can each need 32 bits, so twice their product may not fit in 64.
  const __int128 n = __int128(2) * Steps * (r < 0 ? -r : r) - e.dy, d = __int128(2) * e.dy;
  const __int128 passes = n <= 0 ? 0 : (n + d - 1) / d;
  if (r > 0) {
    e.x += int64_t(passes);
    e.err = int64_t(__int128(2) * Steps * r - passes * d);
  } else {
    e.x -= int64_t(passes);
    e.err = int64_t(__int128(2) * Steps * r + passes * d);
  }
}
}  // namespace

// Scan-line fill by the even-odd rule. On each row the crossing edges are sorted by column and the
// gaps between pairs are filled. Right and bottom sides are excluded: the square (2,2)-(6,6)
// covers columns and rows 2..5, so adjoining polygons don't overlap. Returns whether any pixel was
// covered.
bool TIEMask::FillSinglePolygon(int32_t Alpha, const TPoint* points, int32_t count) {
  if (!points || count < 2 || (fBitsperpixel != 1 && fBitsperpixel != 8)) return false;
  int64_t minY = points[0].Y, maxY = points[0].Y;
  for (int32_t i = 1; i < count; ++i) {
    minY = std::min<int64_t>(minY, points[i].Y);
    maxY = std::max<int64_t>(maxY, points[i].Y);
  }
  // Edges filed by their upper row.
  std::vector<PolyEdge> edges;
  edges.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const TPoint& p = points[i];
    const TPoint& q = points[(i + 1) % count];
    // Horizontal edges enclose no row of their own, and a dy of 0 would divide by zero in the
    // stepping.
    if (p.Y == q.Y) continue;
    const TPoint& top = p.Y < q.Y ? p : q;
    const TPoint& bot = p.Y < q.Y ? q : p;
    edges.push_back(PolyEdge{top.X, bot.Y, int64_t(bot.X) - top.X, int64_t(bot.Y) - top.Y, 0});
  }
  std::vector<size_t> order(edges.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices by starting row, so that next can walk the edges once as the rows advance.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return (edges[a].endRow - edges[a].dy) < (edges[b].endRow - edges[b].dy);
  });
  auto less = [](const PolyEdge& a, const PolyEdge& b) {
    if (a.x != b.x) return a.x < b.x;
    // Same column: the edge leaning further left goes first (dx/dy compared without division; the products
    // of 33-bit differences need more than 64 bits).
    return __int128(a.dx) * b.dy < __int128(b.dx) * a.dy;
  };
  std::vector<PolyEdge> active;
  size_t next = 0;
  int64_t filled = 0;
  // Rows above the mask draw nothing: the edges that cross them are stepped to the row before the first
  // visible one at once, so a vertex far above costs no more than one near.
  const int64_t firstRow = std::max<int64_t>(minY, 0), lastRow = maxY;
  if (firstRow > minY) {
    // Edges are brought to the row before the first visible one because the main loop steps each
    // active edge once before drawing. Those starting on firstRow itself are picked up inside that
    // loop, unstepped.
    const int64_t before = firstRow - 1;
    while (next < order.size() && edges[order[next]].endRow - edges[order[next]].dy <= before) {
      PolyEdge e = edges[order[next++]];
      if (e.endRow <= before) continue;  // it left on or before that row
      Advance(e, before - (e.endRow - e.dy));
      active.push_back(e);
    }
  }
  for (int64_t row = firstRow; row <= lastRow; ++row) {
    // Edges ending here leave; the others step to this row.
    size_t w = 0;
    for (size_t i = 0; i < active.size(); ++i) {
      PolyEdge e = active[i];
      // Dropping an edge on its last row, while the edge that continues from the same vertex joins
      // there, makes that vertex count once. Counting both would break the pairing of columns.
      if (e.endRow == row) continue;
      // Division truncates towards zero, so the remainder has the sign of dx and both directions
      // need a correction. For dx = 3, dy = 4 the edge moves 1, 1 and 2 columns from its start
      // after one, two and three rows.
      e.x += e.dx / e.dy;
      e.err += 2 * (e.dx % e.dy);
      if (e.err > e.dy) {
        ++e.x;
        e.err -= 2 * e.dy;
      } else if (e.err < -e.dy) {
        --e.x;
        e.err += 2 * e.dy;
      }
      active[w++] = e;
    }
    active.resize(w);
    while (next < order.size() && edges[order[next]].endRow - edges[order[next]].dy == row) {
      active.push_back(edges[order[next]]);
      ++next;
    }
    // Sorted anew on each row, because edges may cross between rows and the pairs below rely on
    // column order.
    std::stable_sort(active.begin(), active.end(), less);
    if (row < 0 || row >= fHeight) {
      if (row >= fHeight) break;
      continue;
    }
    for (size_t i = 0; i + 1 < active.size(); i += 2) {
      // Limits the ends before they are narrowed to int32_t; the row drawing trims what is still
      // outside.
      const int64_t xl = std::max<int64_t>(active[i].x, -1);
      const int64_t xr = std::min<int64_t>(active[i + 1].x - 1, int64_t(fWidth));
      if (xr >= xl) filled += DrawHorizontalLine(Alpha, int32_t(xl), int32_t(row), int32_t(xr));
    }
  }
  // A polygon that draws nothing leaves the selection and its box as they were.
  if (filled == 0) return false;
  if (Alpha != 0) {
    // The box comes from the vertices, not the drawn pixels. Right and bottom vertices lie one
    // past the last filled pixel, hence the - 1. Clamping waits until all vertices are in, since
    // they may lie outside the mask.
    for (int32_t i = 0; i < count; ++i) {
      const TPoint& p = points[i];
      fX1 = std::min(fX1, p.X);
      fY1 = std::min(fY1, p.Y);
      if (p.X > fX2) fX2 = p.X - 1;
      if (p.Y > fY2) fY2 = p.Y - 1;
    }
    fX1 = ilimit(fX1, 0, fWidth - 1);
    fY1 = ilimit(fY1, 0, fHeight - 1);
    fX2 = ilimit(fX2, 0, fWidth - 1);
    fY2 = ilimit(fY2, 0, fHeight - 1);
  }
  return true;
}

void TIEMask::Assign(const TIEMask* Source) {
  // Assigning a mask to itself has to stop here, as AllocateBits would free the pixels before they
  // were copied.
  if (!Source || Source == this) return;
  AllocateBits(Source->fWidth, Source->fHeight, Source->fBitsperpixel);
  if (Source->fBits) {
    CheckMemoryAllocation();
    std::memcpy(fBits.get(), Source->fBits.get(), size_t(fRowlen * fHeight));
  }
  fX1 = Source->fX1;
  fY1 = Source->fY1;
  fX2 = Source->fX2;
  fY2 = Source->fY2;
  fFull = Source->fFull;
}

// Picks the nearest source pixel by truncation, without averaging. Going from 10 to 4 columns
// gives zx = 2.5 and source columns 0, 2, 5 and 7. They are computed once and reused for each row.
std::unique_ptr<TIEMask> TIEMask::CreateResampledMask(int32_t NewWidth, int32_t NewHeight) {
  auto r = std::make_unique<TIEMask>();
  if (NewWidth <= 0 || NewHeight <= 0 || fWidth <= 0 || fHeight <= 0) {
    r->AllocateBits(std::max(0, NewWidth), std::max(0, NewHeight), fBitsperpixel);
    return r;
  }
  r->AllocateBits(NewWidth, NewHeight, fBitsperpixel);
  const double zx = double(fWidth) / NewWidth, zy = double(fHeight) / NewHeight;
  if (fBits && (fBitsperpixel == 1 || fBitsperpixel == 8)) {
    r->CheckMemoryAllocation();
    std::vector<int32_t> cols(static_cast<size_t>(NewWidth), 0);
    for (int32_t j = 0; j < NewWidth; ++j) cols[size_t(j)] = std::min(fWidth - 1, Trunc(j * zx));
    for (int32_t i = 0; i < NewHeight; ++i) {
      const uint8_t* s = ScanLineC(std::min(fHeight - 1, Trunc(i * zy)));
      uint8_t* d = r->GetScanLine(i);
      if (fBitsperpixel == 8) {
        for (int32_t j = 0; j < NewWidth; ++j) d[j] = s[cols[size_t(j)]];
      } else {
        for (int32_t j = 0; j < NewWidth; ++j) {
          const int32_t sx = cols[size_t(j)];
          // Only set bits are written, which relies on the new buffer starting zeroed.
          if (s[sx >> 3] & iebitmask1[sx & 7]) d[j >> 3] |= iebitmask1[j & 7];
        }
      }
    }
  }
  if (!IsEmpty()) {
    r->fX1 = Trunc(fX1 / zx);
    r->fY1 = Trunc(fY1 / zy);
    r->fX2 = Trunc(fX2 / zx);
    r->fY2 = Trunc(fY2 / zy);
  }
  r->fFull = fFull;
  return r;
}

// Deselects what lies outside the inclusive rectangle, visiting just the current box, since pixels
// beyond it are taken to be unselected already. With a box of 0..9 and x1 = 3, x2 = 6, each kept
// row loses 0..2 and 7..9. The rescans then tighten the box.
void TIEMask::Intersect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (IsEmpty() || !fBits) {
    SyncRect();
    SyncFull();
    return;
  }
  const int32_t bx1 = std::max(fX1, 0), by1 = std::max(fY1, 0);
  const int32_t bx2 = std::min(fX2, fWidth - 1), by2 = std::min(fY2, fHeight - 1);
  for (int32_t y = by1; y <= by2; ++y) {
    if (y < y1 || y > y2) {
      DrawHorizontalLine(0, bx1, y, bx2);
      continue;
    }
    if (x1 > bx1) DrawHorizontalLine(0, bx1, y, std::min(bx2, x1 - 1));
    if (x2 < bx2) DrawHorizontalLine(0, std::max(bx1, x2 + 1), y, bx2);
  }
  SyncRect();
  SyncFull();
}

// Swaps selected and unselected pixels; an empty mask stays empty. At 8 bits it is no grey
// inversion: any nonzero strength becomes 0 and each 0 becomes MaxVal.
void TIEMask::Negative(int32_t MaxVal) {
  if (IsEmpty()) return;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  fFull = false;
  fX1 = fY1 = kEmptyX;
  fX2 = fY2 = 0;
  CheckMemoryAllocation();
  for (int32_t y = 0; y < fHeight; ++y) {
    uint8_t* row = GetScanLine(y);
    if (fBitsperpixel == 8) {
      for (int32_t x = 0; x < fWidth; ++x) row[x] = row[x] != 0 ? 0 : uint8_t(MaxVal);
    } else {
      const int32_t nbytes = (fWidth + 7) / 8;
      for (int32_t i = 0; i < nbytes; ++i) row[i] = (MaxVal != 0) ? uint8_t(~row[i]) : 0;
      // Inverting whole bytes also flips the padding, so the bits past fWidth in the last byte are
      // cleared. For a width of 10 the mask is 0xC0, keeping pixels 8 and 9.
      if ((fWidth & 7) != 0 && nbytes > 0) row[nbytes - 1] &= uint8_t(0xFF << (8 - (fWidth & 7)));
    }
  }
  SyncRect();
}

// Moves the boxed pixels by ox, oy. With CutSel the part that would leave the mask is trimmed off;
// otherwise the offsets are reduced so the box stays inside, and the caller gets them back. In a
// 100-wide mask with box 80..90 and ox = 15, cutting keeps 80..84 and lands on 95..99, while the
// other mode lowers ox to 9.
void TIEMask::TranslateBitmap(int32_t& ox, int32_t& oy, bool CutSel) {
  if (IsEmpty()) SyncRect();
  if (IsEmpty()) return;
  // Offsets may be anything an int holds: the sides are worked out wide and brought back into range (a side
  // beyond it leaves an empty box below).
  const auto c32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  if (CutSel) {
    if (int64_t(ox) + fX1 < 0) fX1 = c32(-int64_t(ox));
    if (int64_t(ox) + fX2 >= fWidth) fX2 = c32(int64_t(fWidth) - ox - 1);
    if (int64_t(oy) + fY1 < 0) fY1 = c32(-int64_t(oy));
    if (int64_t(oy) + fY2 >= fHeight) fY2 = c32(int64_t(fHeight) - oy - 1);
  } else {
    if (int64_t(ox) + fX1 < 0) ox = c32(-int64_t(fX1));
    if (int64_t(ox) + fX2 >= fWidth) ox = c32(int64_t(fWidth) - fX2 - 1);
    if (int64_t(oy) + fY1 < 0) oy = c32(-int64_t(fY1));
    if (int64_t(oy) + fY2 >= fHeight) oy = c32(int64_t(fHeight) - fY2 - 1);
  }
  if (ox == 0 && oy == 0) return;
  if (fX2 < fX1 || fY2 < fY1 || (fBitsperpixel != 1 && fBitsperpixel != 8)) {
    Empty();
    return;
  }
  CheckMemoryAllocation();
  const int32_t bx1 = std::max(fX1, 0), by1 = std::max(fY1, 0);
  const int32_t bx2 = std::min(fX2, fWidth - 1), by2 = std::min(fY2, fHeight - 1);
  if (bx2 < bx1 || by2 < by1) {
    Empty();
    return;
  }
  const int32_t bw = bx2 - bx1 + 1, bh = by2 - by1 + 1;
  // The old and new positions may overlap in the same buffer, so the box is copied out before
  // anything is cleared. At 1 bit the copied bytes are bit masks, which is why they are later
  // tested for nonzero.
  std::vector<uint8_t> box(size_t(std::max(0, bw)) * size_t(std::max(0, bh)));
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) box[size_t(y) * size_t(bw) + size_t(x)] = uint8_t(GetPixel(bx1 + x, by1 + y));
  // Clears the whole mask, which also removes pixels that trimming left outside the box.
  std::memset(fBits.get(), 0, size_t(fRowlen * fHeight));
  for (int32_t y = 0; y < bh; ++y) {
    const int64_t ty = int64_t(by1) + y + oy;
    if (ty < 0 || ty >= fHeight) continue;
    uint8_t* row = GetScanLine(int32_t(ty));
    for (int32_t x = 0; x < bw; ++x) {
      const int64_t tx = int64_t(bx1) + x + ox;
      if (tx < 0 || tx >= fWidth) continue;
      const uint8_t v = box[size_t(y) * size_t(bw) + size_t(x)];
      if (fBitsperpixel == 8)
        row[tx] = v;
      else if (v)
        row[tx >> 3] |= iebitmask1[tx & 7];
    }
  }
  fFull = false;  // pixels were cleared behind the moved box
  fX1 = ilimit(c32(int64_t(bx1) + ox), 0, fWidth - 1);
  fX2 = ilimit(c32(int64_t(bx2) + ox), 0, fWidth - 1);
  fY1 = ilimit(c32(int64_t(by1) + oy), 0, fHeight - 1);
  fY2 = ilimit(c32(int64_t(by2) + oy), 0, fHeight - 1);
}

// Rebuilds the box from the pixels by noting the first and last selected column of each row. It
// reads the whole mask, so call it after a batch of changes, not after each pixel. Without a
// buffer the box ends up empty.
void TIEMask::SyncRect() {
  fX1 = fY1 = kEmptyX;
  fX2 = fY2 = 0;
  if (!fBits || (fBitsperpixel != 1 && fBitsperpixel != 8)) return;
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* row = ScanLineC(y);
    int32_t first = -1, last = -1;
    if (fBitsperpixel == 8) {
      for (int32_t x = 0; x < fWidth; ++x)
        if (row[x]) {
          if (first < 0) first = x;
          last = x;
        }
    } else {
      const int32_t nbytes = (fWidth + 7) / 8;
      for (int32_t i = 0; i < nbytes; ++i) {
        if (!row[i]) continue;
        for (int32_t b = 0; b < 8; ++b) {
          const int32_t x = i * 8 + b;
          // The width test skips padding bits, which Fill may have set: with 10 columns, bits 2..7
          // of the second byte are no pixels.
          if (x < fWidth && (row[i] & iebitmask1[b])) {
            if (first < 0) first = x;
            last = x;
          }
        }
      }
    }
    if (first >= 0) {
      fX1 = std::min(fX1, first);
      fX2 = std::max(fX2, last);
      fY1 = std::min(fY1, y);
      fY2 = std::max(fY2, y);
    }
  }
}

// Starts from false and returns at the first pixel below full strength, so the flag is raised only
// after a complete scan.
void TIEMask::SyncFull() {
  fFull = false;
  if (!fBits || fWidth <= 0 || fHeight <= 0) return;
  if (fBitsperpixel == 8) {
    for (int32_t y = 0; y < fHeight; ++y) {
      const uint8_t* row = ScanLineC(y);
      for (int32_t x = 0; x < fWidth; ++x)
        if (row[x] != 255) return;
    }
  } else if (fBitsperpixel == 1) {
    const int32_t whole = fWidth / 8, rest = fWidth % 8;
    // Selects the real pixels of a partly used last byte: width 10 gives rest = 2 and 0xC0. When
    // rest is 0 the mask is not used.
    const uint8_t restMask = uint8_t(0xFF << (8 - rest));
    for (int32_t y = 0; y < fHeight; ++y) {
      const uint8_t* row = ScanLineC(y);
      for (int32_t i = 0; i < whole; ++i)
        if (row[i] != 0xFF) return;
      if (rest && (row[whole] & restMask) != restMask) return;
    }
  } else {
    return;
  }
  fFull = true;
}

// Hands out a zeroed scratch buffer in either branch, because Stretch leaves pixels outside its
// range untouched and, at 1 bit, only sets bits.
void TIEMask::PrepareTmp(int32_t dxDst, int32_t dyDst) {
  const int64_t rl = MaskRowLen(dxDst, fBitsperpixel);
  if (!fTmpBmp || fTmpBmpWidth != dxDst || fTmpBmpHeight != dyDst || fTmpRowlen != rl) {
    fTmpBmp.reset(new uint8_t[size_t(std::max<int64_t>(1, rl * dyDst))]());
    fTmpBmpWidth = dxDst;
    fTmpBmpHeight = dyDst;
    fTmpRowlen = rl;
  } else {
    std::memset(fTmpBmp.get(), 0, size_t(rl * dyDst));
  }
}

void TIEMask::Stretch(int32_t BitsPerPixel, uint8_t* dest, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
                      int32_t dxSrc, int32_t dySrc, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                      int32_t fx1, int32_t fy1, int32_t fx2, int32_t fy2) {
  if (!dest || !src || dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || srcWidth <= 0 || srcHeight <= 0)
    return;
  if (BitsPerPixel != 1 && BitsPerPixel != 8) return;
  const int64_t drl = MaskRowLen(dxDst, BitsPerPixel), srl = MaskRowLen(srcWidth, BitsPerPixel);
  // Source steps per destination pixel in fixed point with 14 fraction bits. Stretching 100 pixels
  // to 200 gives rx = 8192, so x = 5 reads source column 40960 >> 14 = 2.
  const int64_t rx = Trunc64(double(dxSrc) / dxDst * 16384), ry = Trunc64(double(dySrc) / dyDst * 16384);
  // Maps the box to destination rows and columns so that the rest is skipped. The + 1 takes the
  // far edge of the last box pixel, so all its enlarged copies are covered.
  const int32_t r1 = std::max(0, Trunc(double(fy1 - ySrc) * dyDst / dySrc));
  const int32_t r2 = std::min(dyDst - 1, Trunc(double(fy2 - ySrc + 1) * dyDst / dySrc));
  const int32_t c1 = std::max(0, Trunc(double(fx1 - xSrc) * dxDst / dxSrc));
  const int32_t c2 = std::min(dxDst - 1, Trunc(double(fx2 - xSrc + 1) * dxDst / dxSrc));
  for (int32_t y = r1; y <= r2; ++y) {
    const int64_t sy = std::min<int64_t>(srcHeight - 1, ySrc + ((ry * y) >> 14));
    if (sy < 0) continue;
    const uint8_t* s = src + (srcHeight - sy - 1) * srl;
    uint8_t* d = dest + int64_t(dyDst - y - 1) * drl;
    for (int32_t x = c1; x <= c2; ++x) {
      const int64_t sx = xSrc + ((rx * x) >> 14);
      if (sx < 0 || sx >= srcWidth) continue;
      if (BitsPerPixel == 8)
        d[x] = s[sx];
      else if (s[sx >> 3] & iebitmask1[sx & 7])
        d[x >> 3] |= iebitmask1[x & 7];
    }
  }
}
