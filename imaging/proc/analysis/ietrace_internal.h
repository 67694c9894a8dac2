#pragma once
// The border tracer shared by the magic wand and the vectoriser: a map of 2-bit cells and the walk
// along its border cells that records a chain of direction codes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ietrace {

// Steps of the tracer by direction index (y grows downward) and the chain code of each.
inline constexpr int kDirX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
inline constexpr int kDirY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
inline constexpr int kDirCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
// Step of each chain code (0 east, counter-clockwise to 7 south-east).
inline constexpr int kCodeX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int kCodeY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Cells of 0..3, four to a byte so that a large area needs a quarter of the memory. Cells outside the
// map read as 0.
class TCellMap {
 public:
  TCellMap(int64_t w, int64_t h) : fW(w), fH(h), fRow(static_cast<size_t>((w + 3) / 4)), fCells(fRow * size_t(h), 0) {}
  int64_t W() const { return fW; }
  int64_t H() const { return fH; }
  int Get(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= fW || y >= fH) return 0;
    return (fCells[size_t(y) * fRow + size_t(x >> 2)] >> ((x & 3) * 2)) & 3;
  }
  void Set(int64_t x, int64_t y, int v) {
    uint8_t& c = fCells[size_t(y) * fRow + size_t(x >> 2)];
    const int sh = static_cast<int>((x & 3) * 2);
    c = static_cast<uint8_t>((c & ~(3 << sh)) | (v << sh));
  }

 private:
  int64_t fW, fH;
  size_t fRow;
  std::vector<uint8_t> fCells;
};

// Walks from (sx, sy) over cells of value Border, marking each (and the start) Traced: first the
// preferred direction (index 4 at the start), then the indexes 0 to 7, the index found there becoming the
// preferred one; ends when no neighbour is Border, closing with the step back to the start when it is a
// neighbour. Add(code) receives each direction code. Map is a TCellMap or anything with its Get and Set.
template <typename Map, typename AddCode>
void TraceBorder(Map& m, int64_t sx, int64_t sy, int Border, int Traced, AddCode&& Add) {
  int64_t cx = sx, cy = sy;
  m.Set(cx, cy, Traced);
  int pref = 4;
  for (;;) {
    if (m.Get(cx + kDirX[pref], cy + kDirY[pref]) == Border) {
      cx += kDirX[pref];
      cy += kDirY[pref];
      m.Set(cx, cy, Traced);
      Add(kDirCode[pref]);
    }
    int found = -1;
    for (int d = 0; d < 8; ++d)
      if (m.Get(cx + kDirX[d], cy + kDirY[d]) == Border) {
        found = d;
        break;
      }
    if (found < 0) break;
    cx += kDirX[found];
    cy += kDirY[found];
    m.Set(cx, cy, Traced);
    Add(kDirCode[found]);
    pref = found;
  }
  for (int d = 0; d < 8; ++d)
    if (cx + kDirX[d] == sx && cy + kDirY[d] == sy) {
      Add(kDirCode[d]);
      break;
    }
}

}  // namespace ietrace
