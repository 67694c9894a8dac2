/*
 * Converts a picture to another pixel format by working on a private copy and assigning the
 * destination last. Formats without a palette are left to the bitmap's own conversion. For ie8p
 * and ie1g the copy becomes ie24RGB, a palette is fixed, computed or taken from the caller, and
 * pixels are turned into entry indexes row by row. Those indexes come from error diffusion or from
 * a nearest-colour search after an optional threshold offset, and both routes hand their rows to
 * one writer that packs them and reports progress.
 */
#include "imaging/extras/ieformatconv.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/iequantizer.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/SysUtils.h"

namespace {

// Convert accepts palette types 0 to 12 inclusive, 0 being the custom palette, but dither types
// only 0 to 8. An enumerator added to either enum is refused until its count is raised here.
constexpr int32_t kPaletteTypes = 12;
constexpr int32_t kDitherTypes = 9;

// n levels spread evenly over 0..255.
std::vector<uint8_t> Levels(int32_t n) {
  // Needs n of at least 2, since the step divides by n - 1. With n = 4 the levels are 0, 85, 170
  // and 255.
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[size_t(i)] = static_cast<uint8_t>(Round(255.0 * i / (n - 1)));
  return v;
}

// Blue varies fastest and red slowest, so entry 0 is black and the last is white. The product of
// the three counts must stay within 256 for the indexes to fit an ie8p pixel.
std::vector<TRGB> Cube(int32_t nr, int32_t ng, int32_t nb) {
  const auto r = Levels(nr), g = Levels(ng), b = Levels(nb);
  std::vector<TRGB> p;
  p.reserve(size_t(nr) * size_t(ng) * size_t(nb));
  for (uint8_t rv : r)
    for (uint8_t gv : g)
      for (uint8_t bv : b) p.push_back(TRGB{bv, gv, rv});
  return p;
}

std::vector<TRGB> Grays(int32_t n) {
  std::vector<TRGB> p;
  for (uint8_t v : Levels(n)) p.push_back(TRGB{v, v, v});
  return p;
}

// Levels per channel a palette offers, which sets how far an ordered dither moves a channel.
int32_t ChannelLevels(int32_t PaletteType, size_t Count) {
  // The converter's field is the ordinal plus 1, so a custom palette gives -1 and takes the
  // default. There the count is treated as a colour cube: 252 entries have a cube root near 6.3
  // and give 6 levels. The minimum of 2 keeps the caller's division by levels - 1 valid.
  switch (PaletteType - 1) {
    case ieptFixedGray4: return 4;
    case ieptFixedGray16: return 16;
    case ieptFixedGray256: return 256;
    default: return std::max(2, static_cast<int32_t>(std::lround(std::cbrt(static_cast<double>(Count)))));
  }
}

// Bayer matrix of size n (a power of two), built from the 2 x 2 one.
std::vector<uint8_t> Bayer(int32_t n) {
  std::vector<uint8_t> m{0};
  for (int32_t s = 1; s < n; s *= 2) {
    std::vector<uint8_t> next(size_t(4 * s * s));
    for (int32_t y = 0; y < s; ++y)
      for (int32_t x = 0; x < s; ++x) {
        // Each pass spreads a cell's rank over four cells half a matrix apart, so successive ranks
        // land far from each other. The first pass gives 0 2 / 3 1, the second starts with the row
        // 0 8 2 10. Size 16 reaches rank 255, the most a byte holds.
        const int v = 4 * m[size_t(y * s + x)];
        const int w = 2 * s;
        next[size_t(y * w + x)] = uint8_t(v);
        next[size_t(y * w + x + s)] = uint8_t(v + 2);
        next[size_t((y + s) * w + x)] = uint8_t(v + 3);
        next[size_t((y + s) * w + x + s)] = uint8_t(v + 1);
      }
    m.swap(next);
  }
  return m;
}

// Ranks growing outward from the centre, by distance and then angle: a clustered dot.
std::vector<uint8_t> Spiral(int32_t n) {
  std::vector<int32_t> order(size_t(n * n));
  std::iota(order.begin(), order.end(), 0);
  // For even n the centre falls between cells, so the four middle ones tie on distance and the
  // angle orders them. For n = 4 ranks 0 to 3 go clockwise on screen from cell (1, 1).
  const double c = (n - 1) / 2.0;
  auto key = [&](int32_t i) {
    const double dx = i % n - c, dy = i / n - c;
    return std::pair(dx * dx + dy * dy, std::atan2(dy, dx));
  };
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
  std::vector<uint8_t> m(order.size());
  for (size_t r = 0; r < order.size(); ++r) m[size_t(order[r])] = uint8_t(r);
  return m;
}

// Four spirals of half the size: the diagonal quadrants grow dots, the others grow holes, interleaved.
std::vector<uint8_t> DualSpiral(int32_t n) {
  const int32_t h = n / 2;
  const auto s = Spiral(h);
  const int32_t q = h * h;
  std::vector<uint8_t> m(size_t(n * n));
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const int32_t r = s[size_t((y % h) * h + x % h)];
      const bool diag = (x < h) == (y < h);
      // Diagonal quadrants take the even ranks and the others the odd ones in reverse, so each
      // rank occurs twice. For n = 4, q is 4 and the top row is 0 2 7 5.
      m[size_t(y * n + x)] = uint8_t(diag ? 2 * r : 2 * (q - 1 - r) + 1);
    }
  return m;
}

// Nearest palette entry with a direct-mapped cache of looked-up colours.
class TNearest {
 public:
  // The map is not copied: it must outlive this object and stay unchanged, or cached indexes go
  // stale.
  TNearest(const TRGB* Map, int32_t Count) : fMap(Map), fCount(Count), fKey(kSize, 0), fIdx(kSize, 0) {}
  int32_t operator()(const TRGB& c) {
    // Zero marks an empty slot, so 1 is added to keep a colour whose key is 0 from matching one.
    const uint32_t key = IERGBToKey(c) + 1;
    const size_t slot = ((key * 2654435761u) >> 16) & (kSize - 1);
    // Two colours sharing a slot evict each other. The full key is compared, so a collision costs
    // a new search but does not return the other colour's index.
    if (fKey[slot] != key) {
      fKey[slot] = key;
      fIdx[slot] = IEFindNearestColor(c, fMap, fCount);
    }
    return fIdx[slot];
  }

 private:
  static constexpr size_t kSize = 65536;
  const TRGB* fMap;
  int32_t fCount;
  std::vector<uint32_t> fKey;
  std::vector<int32_t> fIdx;
};

inline uint8_t AddClamped(uint8_t v, int32_t d) { return static_cast<uint8_t>(std::clamp(int32_t(v) + d, 0, 255)); }

}  // namespace

std::vector<TRGB> IEFixedPalette(TIEPaletteType Type) {
  switch (Type) {
    case ieptMedianCut: return {};
    case ieptFixedBW: return Grays(2);
    case ieptFixedHalftone8: return Cube(2, 2, 2);
    case ieptFixedHalftone27: return Cube(3, 3, 3);
    case ieptFixedHalftone64: return Cube(4, 4, 4);
    case ieptFixedHalftone125: return Cube(5, 5, 5);
    case ieptFixedWebPalette: return Cube(6, 6, 6);
    case ieptFixedHalftone252: return Cube(6, 7, 6);
    case ieptFixedHalftone256: return Cube(8, 8, 4);
    case ieptFixedGray4: return Grays(4);
    case ieptFixedGray16: return Grays(16);
    case ieptFixedGray256: return Grays(256);
  }
  return {};
}

TIEDitherMatrix IEDitherMatrix(TIEDitherType Type) {
  TIEDitherMatrix m;
  switch (Type) {
    case iedtOrdered4x4: m.Size = 4, m.Rank = Bayer(4); break;
    case iedtOrdered8x8: m.Size = 8, m.Rank = Bayer(8); break;
    case iedtOrdered16x16: m.Size = 16, m.Rank = Bayer(16); break;
    case iedtSpiral4x4: m.Size = 4, m.Rank = Spiral(4); break;
    case iedtSpiral8x8: m.Size = 8, m.Rank = Spiral(8); break;
    case iedtDualSpiral4x4: m.Size = 4, m.Rank = DualSpiral(4); break;
    case iedtDualSpiral8x8: m.Size = 8, m.Rank = DualSpiral(8); break;
    default: return m;
  }
  // Taken from the highest rank rather than Size x Size because dual spirals repeat ranks: the 4 x
  // 4 one has 8 levels, not 16. Types without a matrix have returned by now, as an empty Rank has
  // no maximum to read.
  m.Levels = static_cast<int32_t>(*std::max_element(m.Rank.begin(), m.Rank.end())) + 1;
  return m;
}

void IEDiffuseToPalette(TIEBitmap* Source, const TRGB* Map, int32_t NColors,
                        const std::function<void(int32_t y, const int32_t* Index)>& PutRow) {
  // Unusable arguments end the call without a single PutRow, so the caller must check them
  // beforehand if it needs to know.
  if (!Source || !Map || NColors < 1 || Source->PixelFormat() != ie24RGB) return;
  const int32_t w = Source->Width(), h = Source->Height();
  if (w <= 0 || h <= 0) return;
  auto row = [&](int32_t y) { return static_cast<const TRGB*>(Source->GetScanLine(y)); };
  // Errors accumulate in copies of two rows, the current one and the one below, which leaves
  // Source unmodified.
  std::vector<TRGB> cur(row(0), row(0) + w), next;
  if (h > 1) next.assign(row(1), row(1) + w);
  std::vector<int32_t> idx(static_cast<size_t>(w));
  TNearest nearest(Map, NColors);
  for (int32_t y = 0; y < h; ++y) {
    const bool below = y + 1 < h;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = nearest(cur[size_t(x)]);
      idx[size_t(x)] = i;
      // Channels in the order red, green, blue (TRGB stores blue, green, red).
      for (uint8_t TRGB::*ch : {&TRGB::r, &TRGB::g, &TRGB::b}) {
        // The error is measured from the pixel with its received errors included, not from the
        // source pixel. An error of 100 hands on 43, 18, 31 and 6; the remaining 2 is dropped by
        // the truncating divisions.
        const int32_t err = int32_t(cur[size_t(x)].*ch) - int32_t(Map[i].*ch);
        auto add = [&](TRGB& c, int32_t d) { c.*ch = AddClamped(c.*ch, d); };
        if (x + 1 < w) add(cur[size_t(x + 1)], err * 7 / 16);
        if (below) {
          if (x >= 1) add(next[size_t(x - 1)], err * 3 / 16);
          add(next[size_t(x)], err * 5 / 16);
          if (x + 1 < w) add(next[size_t(x + 1)], err / 16);
        }
      }
    }
    PutRow(y, idx.data());
    // The row below, already carrying its errors, becomes current, and the other buffer is
    // refilled with the untouched row after it. On the last row that buffer holds old data, which
    // the test on below keeps from being used.
    cur.swap(next);
    if (y + 2 < h) next.assign(row(y + 2), row(y + 2) + w);
  }
}

// The colours are copied, so the caller may release its array. More than 256 are stored here too;
// Convert refuses them when an ie8p target uses the custom palette.
void TIEWICFormatConverter::SetPalette(const TRGB* Colors, int32_t Count) {
  if (!Colors || Count <= 0)
    fPalette.clear();
  else
    fPalette.assign(Colors, Colors + Count);
}

// Each failure returns before Dest is assigned, so a false result leaves Dest as it was. Both type
// fields must be in range even for targets that use neither.
bool TIEWICFormatConverter::Convert(TIEBitmap* Source, TIEBitmap* Dest, TIEPixelFormat PixelFormat,
                                    bool CheckParametersOnly, TProgressRec& Progress) {
  if (!Source || !Dest || Source == Dest) return false;
  if (Source->Width() <= 0 || Source->Height() <= 0 || Source->PixelFormat() == ienull) return false;
  if (PaletteType < 0 || PaletteType > kPaletteTypes || DitherType < 0 || DitherType >= kDitherTypes) return false;
  const bool paletted = PixelFormat == ie8p || PixelFormat == ie1g;
  switch (PixelFormat) {
    case ie1g: case ie8p: case ie8g: case ie16g: case ie24RGB: case ie32f: case ieCMYK: case ie48RGB:
    case ieCIELab: case ie32RGB: break;
    default: return false;
  }
  if (PixelFormat == ie8p && PaletteType == 0 && (fPalette.empty() || fPalette.size() > 256)) return false;
  // This answer covers the parameters only; a real conversion can still return false if a format
  // change or the allocation below does not succeed.
  if (CheckParametersOnly) return true;

  // Every target starts from a copy; palette targets map its ie24RGB pixels.
  auto work = std::make_unique<TIEBitmap>();
  work->Assign(Source);
  if (!paletted) {
    work->SetPixelFormat(PixelFormat);
    if (work->PixelFormat() != PixelFormat) return false;
    Dest->Assign(work.get());
    return true;
  }
  work->SetPixelFormat(ie24RGB);
  // The quantizer input and the rows read as TRGB below depend on this format, and
  // IEDiffuseToPalette would return without writing a row for another one.
  if (work->PixelFormat() != ie24RGB) return false;
  const int32_t w = work->Width(), h = work->Height();

  std::vector<TRGB> pal;
  if (PixelFormat == ie1g)
    pal = IEFixedPalette(ieptFixedBW);
  else if (PaletteType == 0)
    pal = fPalette;
  else if (PaletteType - 1 == ieptMedianCut) {
    std::vector<TRGB> map(256);
    TIEQuantizer q(work.get(), map.data(), 256);
    // The map has room for 256 colours, but only the ColorCount entries in use are kept, so no
    // pixel can be matched to a leftover one.
    pal.assign(map.begin(), map.begin() + q.ColorCount());
  } else
    pal = IEFixedPalette(static_cast<TIEPaletteType>(PaletteType - 1));
  const int32_t n = static_cast<int32_t>(pal.size());

  TIEBitmap out;
  if (!out.Allocate(w, h, PixelFormat)) return false;
  if (PixelFormat == ie8p) {
    for (int32_t i = 0; i < n; ++i) out.SetPalette(i, pal[size_t(i)]);
    out.SetPaletteUsed(n);
  }
  auto put = [&](int32_t y, const int32_t* idx) {
    auto* d = static_cast<uint8_t*>(out.GetScanLine(y));
    if (PixelFormat == ie8p) {
      for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(idx[x]);
    } else {
      // Bits are only ever set below, so the row must be cleared first. Pixels go from the high
      // bit down: for w = 10 a row takes 2 bytes, and x = 9 sets 0x40 in the second.
      std::fill(d, d + (w + 7) / 8, uint8_t(0));
      for (int32_t x = 0; x < w; ++x)
        if (idx[x]) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));  // entry 1 is white
    }
    IEReportRowProgress(Progress, y, h);
  };

  if (DitherType == iedtErrorDiffusion) {
    IEDiffuseToPalette(work.get(), pal.data(), n, put);
  } else {
    const TIEDitherMatrix m = IEDitherMatrix(static_cast<TIEDitherType>(DitherType));
    // An ordered dither moves each channel by up to half a palette step either way.
    const double spread = 255.0 / ((PixelFormat == ie1g ? 2 : ChannelLevels(PaletteType, size_t(n))) - 1);
    // Adding 0.5 to the rank centres the offsets on zero, so the dither does not shift overall
    // brightness. With 16 levels and a spread of 85 they run from -40 to 40. For iedtSolid the
    // matrix is empty and the loop, with its division by Levels, does not run.
    std::vector<int32_t> offset(m.Rank.size());
    for (size_t k = 0; k < m.Rank.size(); ++k)
      offset[k] = static_cast<int32_t>(std::lround(((m.Rank[k] + 0.5) / m.Levels - 0.5) * spread));
    TNearest nearest(pal.data(), n);
    std::vector<int32_t> idx(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      const TRGB* s = static_cast<const TRGB*>(work->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x) {
        TRGB c = s[x];
        if (m.Size) {
          // The matrix is tiled from the top-left corner, and all three channels get the same
          // offset, so grey pixels stay grey.
          const int32_t d = offset[size_t((y % m.Size) * m.Size + x % m.Size)];
          c = TRGB{AddClamped(c.b, d), AddClamped(c.g, d), AddClamped(c.r, d)};
        }
        idx[size_t(x)] = nearest(c);
      }
      put(y, idx.data());
    }
  }
  // The palette route works on colour alone, so the alpha channel is carried over from Source
  // undithered, before the result is assigned.
  if (Source->HasAlphaChannel()) out.GetAlphaChannel()->AssignImage(Source->GetAlphaChannel());
  Dest->Assign(&out);
  return true;
}
