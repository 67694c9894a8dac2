/*
 * Chooses a palette of limited size for a picture and finds the palette entry nearest to a colour.
 * Build reads the rows once, gathering totals in a coarse colour cube and, while they are few
 * enough, the exact distinct colours. Few colours become the map directly; otherwise the cube is
 * cut into boxes, the one with the largest squared error first, and each box gives its mean
 * colour. Build then sorts the entries by green for Nearest and empties the cache in front of it.
 * The constructors run all this, so lookups work at once, but GetRGBIndex writes the cache and one
 * object must not serve several threads together.
 */
#include "imaging/extras/iequantizer.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "imaging/bitmaps/iebitmap.h"

namespace {

constexpr int kBits = 5;
constexpr int kSide = 1 << kBits;  // 32 cells per channel
constexpr int kShift = 8 - kBits;
constexpr int kCells = kSide * kSide * kSide;
constexpr size_t kCacheSize = 65536;

// Red is the most significant: cell 1, 2, 3 is (1 * 32 + 2) * 32 + 3 = 1091.
inline int CellIndex(int r, int g, int b) { return (r * kSide + g) * kSide + b; }

// Sums use the full 8-bit values, not cell numbers, so means keep their precision. They need 64
// bits: squares of 255 would overflow 32 bits after 66051 pixels.
struct Cell {
  uint64_t n = 0;
  uint64_t s[3] = {0, 0, 0};   // sums of r, g, b
  uint64_t q[3] = {0, 0, 0};   // sums of squares of r, g, b
};

// A block of cells with the totals of the pixels inside. Shrink sets the totals, so it must run
// after any change of lo or hi.
struct Box {
  int lo[3], hi[3];  // inclusive cell ranges on r, g, b
  uint64_t n = 0;
  uint64_t s[3] = {0, 0, 0};
  uint64_t q[3] = {0, 0, 0};
  double sse = 0;    // total squared error around the box mean
  bool splittable = false;
};

double Sse(uint64_t n, const uint64_t s[3], const uint64_t q[3]) {
  if (n == 0) return 0;
  double e = 0;
  // Squared error without a second pass: sum of squares minus squared sum over count. For the
  // values 10 and 20 that is 500 - 900 / 2 = 50, the same as 25 + 25 around the mean 15.
  for (int c = 0; c < 3; ++c) e += static_cast<double>(q[c]) - static_cast<double>(s[c]) * static_cast<double>(s[c]) / n;
  return e;
}

// Recomputes a box's totals and shrinks it to its occupied cells.
void Shrink(Box& b, const std::vector<Cell>& cells) {
  // The limits start inverted, so the first occupied cell sets both ends.
  int lo[3] = {kSide, kSide, kSide}, hi[3] = {-1, -1, -1};
  b.n = 0;
  for (int c = 0; c < 3; ++c) b.s[c] = b.q[c] = 0;
  int occupied = 0;
  for (int r = b.lo[0]; r <= b.hi[0]; ++r)
    for (int g = b.lo[1]; g <= b.hi[1]; ++g)
      for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
        const Cell& cl = cells[CellIndex(r, g, bl)];
        if (cl.n == 0) continue;
        ++occupied;
        const int p[3] = {r, g, bl};
        for (int c = 0; c < 3; ++c) {
          lo[c] = std::min(lo[c], p[c]);
          hi[c] = std::max(hi[c], p[c]);
          b.s[c] += cl.s[c];
          b.q[c] += cl.q[c];
        }
        b.n += cl.n;
      }
  // An empty box keeps its old range, is not split again and gives no palette entry.
  if (occupied == 0) {
    b.splittable = false;
    b.sse = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    b.lo[c] = lo[c];
    b.hi[c] = hi[c];
  }
  b.sse = Sse(b.n, b.s, b.q);
  // A single cell cannot be cut, even when the pixels in it differ.
  b.splittable = occupied > 1;
}

// Splits box b along its widest-variance axis at the cut that leaves the least total squared error.
bool Split(Box& b, Box& other, const std::vector<Cell>& cells) {
  int axis = 0;
  double best = -1;
  for (int c = 0; c < 3; ++c) {
    if (b.hi[c] == b.lo[c]) continue;
    // This is the variance times the pixel count; the count is the same for all three axes, so the
    // comparison holds without dividing.
    double var = static_cast<double>(b.q[c]) - static_cast<double>(b.s[c]) * static_cast<double>(b.s[c]) / b.n;
    if (var > best) {
      best = var;
      axis = c;
    }
  }
  if (best < 0) return false;
  const int len = b.hi[axis] - b.lo[axis] + 1;
  // The box is flattened to one total per position on the chosen axis, so trying a cut adds one
  // slice instead of reading the cells again.
  std::vector<Cell> slice(len);
  for (int r = b.lo[0]; r <= b.hi[0]; ++r)
    for (int g = b.lo[1]; g <= b.hi[1]; ++g)
      for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
        const Cell& cl = cells[CellIndex(r, g, bl)];
        if (cl.n == 0) continue;
        const int p[3] = {r, g, bl};
        Cell& s = slice[p[axis] - b.lo[axis]];
        s.n += cl.n;
        for (int c = 0; c < 3; ++c) {
          s.s[c] += cl.s[c];
          s.q[c] += cl.q[c];
        }
      }
  Cell left;
  int cut = -1;
  double bestErr = 0;
  // A cut lies after slice k; the last slice is left out so that the right side has at least one.
  for (int k = 0; k + 1 < len; ++k) {
    left.n += slice[k].n;
    for (int c = 0; c < 3; ++c) {
      left.s[c] += slice[k].s[c];
      left.q[c] += slice[k].q[c];
    }
    if (left.n == 0 || left.n == b.n) continue;
    uint64_t rs[3], rq[3];
    for (int c = 0; c < 3; ++c) {
      // The right side is the box less the left side, and cannot go below zero because the left is
      // part of the box.
      rs[c] = b.s[c] - left.s[c];
      rq[c] = b.q[c] - left.q[c];
    }
    const double err = Sse(left.n, left.s, left.q) + Sse(b.n - left.n, rs, rq);
    if (cut < 0 || err < bestErr) {
      bestErr = err;
      cut = k;
    }
  }
  if (cut < 0) return false;
  other = b;
  // Both ranges are set before Shrink, which may move b.lo. With cells 4 to 11 and cut 2, b keeps
  // 4 to 6 and other gets 7 to 11.
  b.hi[axis] = b.lo[axis] + cut;
  other.lo[axis] = b.lo[axis] + cut + 1;
  Shrink(b, cells);
  Shrink(other, cells);
  return true;
}

}  // namespace

TIEQuantizer::TIEQuantizer(TIEBitmap* Source, TRGB* ColorMap, int32_t NColors) {
  const int32_t w = Source ? Source->Width() : 0;
  const int32_t h = Source ? Source->Height() : 0;
  const bool ok = Source && Source->PixelFormat() == ie24RGB;
  // With no source or another pixel format the size is 0 x 0, so the row function is not called
  // and the map becomes one black entry.
  Build([Source](int32_t y) { return static_cast<const TRGB*>(Source->GetScanLine(y)); }, ok ? w : 0,
        ok ? h : 0, NColors);
  if (ColorMap) {
    const int32_t n = std::max<int32_t>(1, NColors);
    // ColorMap needs room for max(1, NColors) entries; those beyond the colours found are filled
    // with black.
    for (int32_t i = 0; i < n; ++i) ColorMap[i] = i < ColorCount() ? fMap[i] : TRGB{0, 0, 0};
  }
}

TIEQuantizer::TIEQuantizer(const TRowSource& Rows, int32_t Width, int32_t Height, TRGB* ColorMap,
                           int32_t NColors) {
  Build(Rows, Width, Height, NColors);
  if (ColorMap) {
    const int32_t n = std::max<int32_t>(1, NColors);
    for (int32_t i = 0; i < n; ++i) ColorMap[i] = i < ColorCount() ? fMap[i] : TRGB{0, 0, 0};
  }
}

void TIEQuantizer::Build(const TRowSource& Rows, int32_t Width, int32_t Height, int32_t NColors) {
  const int32_t want = std::max<int32_t>(1, NColors);
  std::vector<Cell> cells(kCells);
  std::unordered_set<uint32_t> distinct;
  bool fewColors = true;
  // No 24-bit key has this value, so the first pixel is always recorded. Runs of one colour then
  // skip the set.
  uint32_t lastKey = 0xFFFFFFFFu;
  for (int32_t y = 0; y < Height; ++y) {
    const TRGB* row = Rows(y);
    // A row the source cannot give is left out of the totals.
    if (!row) continue;
    for (int32_t x = 0; x < Width; ++x) {
      const TRGB p = row[x];
      Cell& cl = cells[CellIndex(p.r >> kShift, p.g >> kShift, p.b >> kShift)];
      ++cl.n;
      cl.s[0] += p.r;
      cl.s[1] += p.g;
      cl.s[2] += p.b;
      cl.q[0] += static_cast<uint32_t>(p.r) * p.r;
      cl.q[1] += static_cast<uint32_t>(p.g) * p.g;
      cl.q[2] += static_cast<uint32_t>(p.b) * p.b;
      if (fewColors) {
        const uint32_t key = p.b + p.g * 256u + p.r * 65536u;
        if (key != lastKey) {
          lastKey = key;
          distinct.insert(key);
          // One colour too many settles the question, and the set is dropped so it cannot grow
          // with the picture.
          if (static_cast<int64_t>(distinct.size()) > want) {
            fewColors = false;
            distinct.clear();
          }
        }
      }
    }
  }

  fMap.clear();
  if (fewColors) {
    // The picture has no more colours than asked: the map holds them exactly.
    std::vector<uint32_t> keys(distinct.begin(), distinct.end());
    // The set has no defined order; sorting by red, green, then blue makes the same picture give
    // the same map.
    std::sort(keys.begin(), keys.end());
    for (uint32_t k : keys)
      fMap.push_back(TRGB{static_cast<uint8_t>(k & 255), static_cast<uint8_t>((k >> 8) & 255),
                          static_cast<uint8_t>(k >> 16)});
    // The map must hold an entry even for an empty picture, because index 0 is the answer when
    // nothing is nearer.
    if (fMap.empty()) fMap.push_back(TRGB{0, 0, 0});
  } else {
    std::vector<Box> boxes;
    boxes.reserve(want);
    Box all;
    for (int c = 0; c < 3; ++c) {
      all.lo[c] = 0;
      all.hi[c] = kSide - 1;
    }
    Shrink(all, cells);
    boxes.push_back(all);
    while (static_cast<int32_t>(boxes.size()) < want) {
      int pick = -1;
      // Takes the box with the largest error; on a tie the earlier one wins.
      for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].splittable && (pick < 0 || boxes[i].sse > boxes[pick].sse)) pick = static_cast<int>(i);
      if (pick < 0) break;
      Box other;
      if (!Split(boxes[pick], other, cells)) {
        // Without this the same box would be picked forever.
        boxes[pick].splittable = false;
        continue;
      }
      boxes.push_back(other);
    }
    for (const Box& b : boxes) {
      if (b.n == 0) continue;
      // Mean rounded to nearest in integers: sum 5 over 2 pixels gives (10 + 2) / 4 = 3.
      auto mean = [&](int c) { return static_cast<uint8_t>(std::min<uint64_t>(255, (2 * b.s[c] + b.n) / (2 * b.n))); };
      fMap.push_back(TRGB{mean(2), mean(1), mean(0)});
    }
    if (fMap.empty()) fMap.push_back(TRGB{0, 0, 0});
  }

  fByGreen.resize(fMap.size());
  for (size_t i = 0; i < fMap.size(); ++i) fByGreen[i] = static_cast<int32_t>(i);
  std::stable_sort(fByGreen.begin(), fByGreen.end(), [&](int32_t a, int32_t b) { return fMap[a].g < fMap[b].g; });
  fSortedGreen.resize(fMap.size());
  for (size_t i = 0; i < fMap.size(); ++i) fSortedGreen[i] = fMap[fByGreen[i]].g;
  // Key 0 marks an unused slot; GetRGBIndex adds 1 to each colour so that black does not look like
  // one.
  fCacheKey.assign(kCacheSize, 0);
  fCacheIdx.assign(kCacheSize, 0);
}

int32_t TIEQuantizer::Nearest(const TRGB& c) const {
  // Walk outward from the entries of the same green; stop once green alone is farther than the best.
  const size_t n = fByGreen.size();
  // The first entry whose green is not below the wanted one; up starts there and down covers the
  // entries before it.
  const size_t start = std::lower_bound(fSortedGreen.begin(), fSortedGreen.end(), c.g) - fSortedGreen.begin();
  int32_t best = 0x7FFFFFFF, bestIdx = 0;
  auto test = [&](size_t k) {
    const TRGB& m = fMap[fByGreen[k]];
    const int32_t dr = m.r - c.r, dg = m.g - c.g, db = m.b - c.b;
    const int32_t d = dr * dr + dg * dg + db * db;
    const int32_t idx = fByGreen[k];
    // Equal distances go to the lower index, so the answer does not depend on the order of the
    // walk.
    if (d < best || (d == best && idx < bestIdx)) {
      best = d;
      bestIdx = idx;
    }
  };
  size_t up = start;
  size_t down = start;  // next candidate below is down - 1
  while (up < n || down > 0) {
    bool progressed = false;
    if (up < n) {
      const int32_t dg = fSortedGreen[up] - c.g;
      // Equality is still tested, as such an entry may tie and win by its index. With best 9, a
      // green 3 away is tested and one 4 away (16) ends this side, since the greens beyond are
      // farther still.
      if (dg * dg <= best) {
        test(up);
        ++up;
        progressed = true;
      } else {
        up = n;
      }
    }
    if (down > 0) {
      const int32_t dg = c.g - fSortedGreen[down - 1];
      if (dg * dg <= best) {
        test(down - 1);
        --down;
        progressed = true;
      } else {
        down = 0;
      }
    }
    if (!progressed) break;
  }
  return bestIdx;
}

int32_t TIEQuantizer::GetRGBIndex(const TRGB& Color) {
  const uint32_t key = (Color.b + Color.g * 256u + Color.r * 65536u) + 1;
  // The product wraps in 32 bits and its top 16 bits pick one of the 65536 slots; key 1, black,
  // lands in slot 40503.
  const size_t slot = (key * 2654435761u) >> 16;
  if (fCacheKey[slot] == key) return fCacheIdx[slot];
  const int32_t idx = Nearest(Color);
  // A colour sharing the slot is overwritten. As the whole key is compared above, a clash costs a
  // new search but cannot give another colour's index.
  fCacheKey[slot] = key;
  fCacheIdx[slot] = idx;
  return idx;
}
