// Measures of a picture. The histogram splits its rows over the band workers, each band counting into its
// own tables that are summed at the end, so the counts do not depend on the number of workers.
#include "imaging/proc/analysis/iehist.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iepixelrows.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/extras/iequantizer.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/analysis/iehist_internal.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iecontainers.h"
#include "imaging/util/iesettings.h"
#include "platform/core/SysUtils.h"

// Maps a byte of 1-bit pixels to its eight colours, indexed by byte and then by pixel from the
// left. The entries are zero until MakeC1TO24 has run, so a reader of the table must call that
// first.
TRGB C1TO24[256][8];

// call_once lets several threads ask for the table at once: one fills it and the others wait until
// it is complete.
void MakeC1TO24() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 8; ++j) {
        // The leftmost pixel sits in the highest bit, so byte 0x80 gives white at j = 0 and black
        // for the other seven.
        const uint8_t v = (i & (128 >> j)) ? 255 : 0;
        C1TO24[i][j] = TRGB{v, v, v};
      }
  });
}

namespace {
using ietone::TGrayCoefs;
using ietone::ReadGrayCoefs;
using ietone::GrayOf;

// Clamps before scaling, so floats outside 0..1 end at 0 or 255; the fraction is cut off, not
// rounded, so 0.5 gives 127.
inline int32_t FloatTo255(float f) { return Trunc(static_cast<double>(std::clamp(f, 0.0f, 1.0f)) * 255.0); }

// Whether a mask limits the pixels counted.
inline TIEMask* ActiveMask(TIEMask* mask) { return mask && !mask->IsEmpty() ? mask : nullptr; }

// Calls f(r, g, b) for each pixel of one row of any format (unknown formats: nothing).
template <typename F>
void ForRowRGB(TIEBitmap* src, TIEPixelFormat pf, const uint8_t* row, int32_t w, F&& f) {
  // Each case reduces its format to levels 0..255 in red, green, blue order, so callers need no
  // format logic of their own. The row must hold w pixels from its start.
  switch (pf) {
    case ie1g:
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        f(v, v, v);
      }
      break;
    case ie8p: {
      const int32_t len = src->GetPaletteLen();
      for (int32_t x = 0; x < w; ++x) {
        // An index at or past the palette length counts as black instead of reading beyond the
        // palette.
        const TRGB c = row[x] < len ? src->GetPalette(row[x]) : TRGB{0, 0, 0};
        f(c.r, c.g, c.b);
      }
      break;
    }
    case ie8g:
      for (int32_t x = 0; x < w; ++x) f(row[x], row[x], row[x]);
      break;
    case ie16g: {
      const uint16_t* p = reinterpret_cast<const uint16_t*>(row);
      // Only the high byte is kept, so 0x1234 becomes 0x12; IEGetHistogram does not come through
      // here for 16-bit grey and keeps the full level.
      for (int32_t x = 0; x < w; ++x) f(p[x] >> 8, p[x] >> 8, p[x] >> 8);
      break;
    }
    case ie24RGB:
      // 24-bit pixels are stored blue first, hence the reversed indices; the 48-bit case below is
      // stored red first and reads them in order.
      for (int32_t x = 0; x < w; ++x, row += 3) f(row[2], row[1], row[0]);
      break;
    case ie32RGB:
      for (int32_t x = 0; x < w; ++x, row += 4) f(row[2], row[1], row[0]);
      break;
    case ie32f: {
      const float* p = reinterpret_cast<const float*>(row);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = FloatTo255(p[x]);
        f(v, v, v);
      }
      break;
    }
    case ieCMYK: {
      const TCMYK* p = reinterpret_cast<const TCMYK*>(row);
      for (int32_t x = 0; x < w; ++x) {
        TRGB c;
        IECMYK2RGB(p[x], c);
        f(c.r, c.g, c.b);
      }
      break;
    }
    case ieCIELab: {
      const TCIELab* p = reinterpret_cast<const TCIELab*>(row);
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = IECIELAB2RGB(p[x]);
        f(c.r, c.g, c.b);
      }
      break;
    }
    case ie48RGB: {
      const uint16_t* p = reinterpret_cast<const uint16_t*>(row);
      for (int32_t x = 0; x < w; ++x, p += 3) f(p[0] >> 8, p[1] >> 8, p[2] >> 8);
      break;
    }
    default:
      break;
  }
}

// Counts of a band's 24-bit (or 8-bit grey) pixels by channel: blue, green, red, grey. Each level has
// four 16-bit counters side by side, and the four pixels of a group raise counters 0 to 3 of their levels
// one channel after another. Two reasons: an increment of a level the pixel four places before also
// raised does not wait for that store, and neighbouring pixels of a photograph mostly have levels a few
// apart, so the four stores of a channel mostly hit one cache line, which the processor writes in fewer
// steps than four lines (stores to distinct lines, about one a cycle, bound this loop). Folded into 32-bit
// totals before any counter can pass 65535.
struct TIELevelCounts {
  // Four copies of a 16-bit counter take 8 bytes, so eight neighbouring levels share one 64-byte
  // line, and level v owns entries v * 4 to v * 4 + 3. The counting loops and Fold write the 4 out
  // as offsets, so they must change together with it.
  static constexpr int kCopies = 4;
  // The limit is in pixels, not per counter, because a run of one colour left over from groups of
  // four lands entirely in counter 0. Keeping the total at 65535 or less rules out overflow
  // however the pixels are spread.
  static constexpr int32_t kFoldPixels = 65535;
  alignas(64) uint16_t Counts[4][256 * kCopies] = {};
  uint32_t Totals[4][256] = {};
  int32_t Pending = 0;

  // Makes room for n more pixels.
  void Reserve(int32_t n) {
    // With blocks of 256, 255 of them leave Pending at 65280; the next would make 65536, so the
    // counters are folded first and Pending restarts at 256. A single n must itself stay within
    // 65535.
    if (Pending + n > kFoldPixels) Fold();
    Pending += n;
  }
  // Totals lack the pixels still pending, so this must run once more after the last block and
  // before Totals is read. Folding again with nothing pending adds zero.
  void Fold() {
    for (int c = 0; c < 4; ++c) {
      const uint16_t* q = Counts[c];
      for (int v = 0; v < 256; ++v, q += kCopies) Totals[c][v] += uint32_t(q[0]) + q[1] + q[2] + q[3];
    }
    std::memset(Counts, 0, sizeof(Counts));
    Pending = 0;
  }
};

// Counts n pixels of 24-bit bytes p (blue, green, red) and grey levels gray into the channels that CB,
// CG, CR, CY name; Reserve(n) first.
template <bool CB, bool CG, bool CR, bool CY>
void CountLevels24(const uint8_t* p, const uint8_t* gray, int32_t n, TIELevelCounts& t) {
  uint16_t* qb = t.Counts[0];
  uint16_t* qg = t.Counts[1];
  uint16_t* qr = t.Counts[2];
  uint16_t* qy = t.Counts[3];
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, p += 12, gray += 4) {
    if (CB) {
      ++qb[p[0] * 4];
      ++qb[p[3] * 4 + 1];
      ++qb[p[6] * 4 + 2];
      ++qb[p[9] * 4 + 3];
    }
    if (CG) {
      ++qg[p[1] * 4];
      ++qg[p[4] * 4 + 1];
      ++qg[p[7] * 4 + 2];
      ++qg[p[10] * 4 + 3];
    }
    if (CR) {
      ++qr[p[2] * 4];
      ++qr[p[5] * 4 + 1];
      ++qr[p[8] * 4 + 2];
      ++qr[p[11] * 4 + 3];
    }
    if (CY) {
      ++qy[gray[0] * 4];
      ++qy[gray[1] * 4 + 1];
      ++qy[gray[2] * 4 + 2];
      ++qy[gray[3] * 4 + 3];
    }
  }
  // The one to three pixels left over all raise counter 0; Fold adds the four copies, so it does
  // not matter which one was used.
  for (; i < n; ++i, p += 3, ++gray) {
    if (CB) ++qb[p[0] * 4];
    if (CG) ++qg[p[1] * 4];
    if (CR) ++qr[p[2] * 4];
    if (CY) ++qy[gray[0] * 4];
  }
}

// Pixels of a block whose grey levels are made at once; they stay in the first-level cache until counted.
constexpr int32_t kLevelBlock = 256;

using TIECountLevels24 = void (*)(const uint8_t*, const uint8_t*, int32_t, TIELevelCounts&);

// The counting loop for a set of channels (bit 0 blue, 1 green, 2 red, 3 grey).
template <size_t... I>
constexpr std::array<TIECountLevels24, sizeof...(I)> CountLevels24Table(std::index_sequence<I...>) {
  // The position in the table is the bit set itself: entry 5 (binary 0101) counts blue and red
  // only, and entry 0 counts nothing.
  return {&CountLevels24<(I & 1) != 0, (I & 2) != 0, (I & 4) != 0, (I & 8) != 0>...};
}
inline constexpr auto kCountLevels24 = CountLevels24Table(std::make_index_sequence<16>{});

// Grey bytes counted as the grey channel: n levels into counter i mod 4.
inline void CountLevels8(const uint8_t* p, int32_t n, TIELevelCounts& t) {
  uint16_t* q = t.Counts[3];
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, p += 4) {
    ++q[p[0] * 4];
    ++q[p[1] * 4 + 1];
    ++q[p[2] * 4 + 2];
    ++q[p[3] * 4 + 3];
  }
  for (; i < n; ++i, ++p) ++q[p[0] * 4];
}

// TRGB is initialised blue first, hence the order b, g, r. The clamp guarantees an index that fits
// both the 360 hue bins and the hue table of the sampled average.
inline int32_t HueOf(uint8_t r, uint8_t g, uint8_t b) {
  int32_t h = 0, s = 0, v = 0;
  RGB2HSV(TRGB{b, g, r}, h, s, v);
  return std::clamp(h, 0, 359);
}

}  // namespace

// Writes w grey levels to out, which must have room for them. The levels are not clamped: weights
// that are negative or add up to more than 100 can leave 0..255, so callers that index with them
// clamp first.
void IERowGray(TIEBitmap* src, const uint8_t* row, int32_t w, int32_t cr, int32_t cg, int32_t cb, int32_t* out) {
  const TGrayCoefs k{cr, cg, cb};
  if (src->PixelFormat() == ie1g) {
    // Only two levels can occur in a 1-bit row, so white is weighted once and black is 0 under any
    // weights.
    const int32_t white = GrayOf(255, 255, 255, k);
    for (int32_t x = 0; x < w; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? white : 0;
    return;
  }
  // ForRowRGB calls nothing for an unknown format, so the row is cleared first and such a format
  // yields zeros rather than stale values.
  std::fill(out, out + w, 0);
  int32_t* o = out;
  ForRowRGB(src, src->PixelFormat(), row, w, [&](int32_t r, int32_t g, int32_t b) { *o++ = GrayOf(r, g, b, k); });
}

// ---- histograms ---------------------------------------------------------------------------------------------------

TIEHistogram IEGetHistogram(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIEMask* mask,
                            TIEHistogramContent Content) {
  TIEHistogram result;
  // A null or zero-width bitmap gives an empty result, while the later early returns give
  // zero-filled bins; callers must check the size before indexing.
  if (!bitmap || bitmap->Width() <= 0) return result;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  // Compares the whole set, so 360 bins, one per degree, are used only when hue is the sole
  // content. Hue asked for together with another content shares that content's 256 bins.
  const bool hueOnly = Content == TIEHistogramContent{iehcHue};
  int32_t bins = 256;
  if (hueOnly)
    bins = 360;
  else if (pf == ie16g)
    bins = 65536;
  result.assign(static_cast<size_t>(bins), THistogramItem{});
  if (pf != ie8g && pf != ie16g && pf != ie24RGB) return result;

  // The rectangle is half open: x2 and y2 are excluded, so clipping to width and height covers the
  // last column and row.
  const int32_t xs = std::max(x1, 0), ys = std::max(y1, 0);
  const int32_t xe = std::min(x2, bitmap->Width()), ye = std::min(y2, bitmap->Height());
  if (xe <= xs || ye <= ys) return result;
  TIEMask* m = ActiveMask(mask);
  const bool cR = Content.Contains(iehcRed), cG = Content.Contains(iehcGreen), cB = Content.Contains(iehcBlue);
  const bool cGray = Content.Contains(iehcGray), cHue = Content.Contains(iehcHue);
  // Grey formats count each pixel once, its level then added to every requested content but hue.
  const bool grayFormat = pf != ie24RGB;
  if (grayFormat && !cR && !cG && !cB && !cGray) return result;
  const TGrayCoefs k = ReadGrayCoefs();
  // Whole rows without a mask go through the level counters; 24-bit grey levels come from the row kernel
  // when the weights keep every level within 0..255.
  const bool rows24 = pf == ie24RGB && !m;
  const bool rows8 = pf == ie8g && !m;
  // The weights are percentages, so non-negative ones adding up to at most 100 cannot push a level
  // above 255 and the bytes of the row kernel suffice. The sum is taken in 64 bits so that large
  // settings cannot overflow.
  const bool grayRow = rows24 && cGray && k.r >= 0 && k.g >= 0 && k.b >= 0 && int64_t(k.r) + k.g + k.b <= 100;
  // Bits in the order kCountLevels24 expects: red and grey together give 4 + 8 = 12. The grey bit
  // is set only with grayRow, so the block buffer is read only after it has been filled.
  const size_t channels = (cB ? 1 : 0) | (cG ? 2 : 0) | (cR ? 4 : 0) | (grayRow ? 8 : 0);
  // 24-bit grey that the row kernel cannot take is computed pixel by pixel and clamped into the
  // bins.
  const bool plainGray = cGray && !grayRow && !grayFormat;
  const int32_t rows = ye - ys;
  const int32_t w = xe - xs;
  const int workers = IEBandWorkers(w, rows, {bitmap});
  // The tests run left to right, so the two rows are fetched for comparison only when there are
  // several and the bitmap is not stored in a file. The flag affects only the visiting order,
  // which cannot change sums.
  const bool upwards =
      rows > 1 && !IEStoredInFile(bitmap) && IERowsUpwards(bitmap->GetScanLine(ys), bitmap->GetScanLine(ye - 1));
  // Per band: the level counters of whole rows, and plain tables of bins counts for the rest (red, green,
  // blue, grey, hue for 24-bit pictures; the level for grey formats).
  struct TBand {
    std::unique_ptr<TIELevelCounts> Levels;
    std::vector<uint32_t> Plain;
  };
  const size_t plainTables = grayFormat ? 1 : 5;
  // Sized before the workers start, with a slot for each band, so the vector never reallocates
  // under them and no lock is needed: a band writes only to its own slot. There are never more
  // bands than rows.
  std::vector<TBand> bands(static_cast<size_t>(std::min<int64_t>(int64_t(workers) * kRowBandsPerWorker, rows)));
  IEParallelRows(rows, workers, [&](int32_t first, int32_t count, int band) {
    TBand& t = bands[static_cast<size_t>(band)];
    alignas(64) uint8_t gray[kLevelBlock];
    // Tables are allocated inside the band that uses them, and only if its path needs them. A slot
    // left without tables is skipped by the null checks in the summing loop.
    if ((rows24 && channels != 0) || rows8) t.Levels = std::make_unique<TIELevelCounts>();
    if (!rows24 || plainGray || cHue) t.Plain.assign(plainTables * static_cast<size_t>(bins), 0);
    uint32_t* h[5] = {};
    // Grey formats have a single table, so only h[0], named hr below, is set and the other
    // pointers stay null; the grey branch must touch no other.
    if (!t.Plain.empty())
      for (size_t c = 0; c < plainTables; ++c) h[c] = t.Plain.data() + c * static_cast<size_t>(bins);
    uint32_t *hr = h[0], *hg = h[1], *hb = h[2], *hgray = h[3], *hhue = h[4];
    IEForRows(ys + first, count, upwards, [&](int32_t y) {
      const uint8_t* row = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
      if (rows24) {
        const uint8_t* p = row + static_cast<size_t>(xs) * 3;
        // With no channel bits set, as for hue alone, Levels was never allocated, so the loop must
        // not be entered.
        for (int32_t x = 0; channels != 0 && x < w; x += kLevelBlock) {
          const int32_t n = std::min(kLevelBlock, w - x);
          // Has to come before the counting call, which reads this block's levels from gray.
          if (grayRow) IERow24To8g(p + static_cast<size_t>(x) * 3, gray, n, k.r, k.g, k.b);
          t.Levels->Reserve(n);
          kCountLevels24[channels](p + static_cast<size_t>(x) * 3, gray, n, *t.Levels);
        }
        // Leaves only this row's call. The second pass is for what the level counters cannot hold:
        // hue, and grey under unusual weights.
        if (!plainGray && !cHue) return;
        for (int32_t x = 0; x < w; ++x, p += 3) {
          const uint8_t b = p[0], g = p[1], r = p[2];
          if (plainGray) ++hgray[std::clamp(GrayOf(r, g, b, k), 0, bins - 1)];
          // Scales degrees to the bins in use: with 256 bins, hue 359 gives 359 * 256 / 360 = 255,
          // the last one; with 360 bins the hue is its own index.
          if (cHue) ++hhue[HueOf(r, g, b) * bins / 360];
        }
        return;
      }
      if (rows8) {
        for (int32_t x = xs; x < xe; x += kLevelBlock) {
          const int32_t n = std::min(kLevelBlock, xe - x);
          t.Levels->Reserve(n);
          CountLevels8(row + x, n, *t.Levels);
        }
        return;
      }
      for (int32_t x = xs; x < xe; ++x) {
        if (m && !m->IsPointInside(x, y)) continue;
        if (grayFormat) {
          // The raw level is the index: an 8-bit level fits 256 bins and a 16-bit one fits 65536,
          // so no clamp is needed.
          ++hr[pf == ie8g ? row[x] : reinterpret_cast<const uint16_t*>(row)[x]];
          continue;
        }
        const uint8_t* p = row + static_cast<size_t>(x) * 3;
        const uint8_t b = p[0], g = p[1], r = p[2];
        if (cR) ++hr[r];
        if (cG) ++hg[g];
        if (cB) ++hb[b];
        if (cGray) ++hgray[std::clamp(GrayOf(r, g, b, k), 0, bins - 1)];
        if (cHue) ++hhue[HueOf(r, g, b) * bins / 360];
      }
    });
    // Moves the last pending counts into Totals, the only part the summing loop reads.
    if (t.Levels) t.Levels->Fold();
  });
  for (const TBand& t : bands) {
    const uint32_t* q = t.Plain.empty() ? nullptr : t.Plain.data();
    const auto* levels = t.Levels ? t.Levels->Totals : nullptr;
    const size_t n = static_cast<size_t>(bins);
    for (size_t i = 0; i < n; ++i) {
      THistogramItem& it = result[i];
      // The level counters hold 256 levels; with hue alone (360 bins) they stay empty.
      const bool inLevels = levels && n == 256;
      // The single count of a level is copied into each requested content, so those columns are
      // equal for grey pictures, and contents not requested stay zero.
      if (grayFormat) {
        const uint32_t v = (q ? q[i] : 0) + (inLevels ? levels[3][i] : 0);
        if (cR) it.R += v;
        if (cG) it.G += v;
        if (cB) it.B += v;
        if (cGray) it.Gray += v;
        continue;
      }
      // Both sources may feed one item without counting twice: on unmasked 24-bit rows the red,
      // green and blue tables of Plain stay zero, and grey goes to one source or the other.
      if (q) {
        it.R += q[i];
        it.G += q[n + i];
        it.B += q[2 * n + i];
        it.Gray += q[3 * n + i];
        it.Hue += q[4 * n + i];
      }
      if (inLevels) {
        it.B += levels[0][i];
        it.G += levels[1][i];
        it.R += levels[2][i];
        it.Gray += levels[3][i];
      }
    }
  }
  return result;
}

void _IEGetHistogram(TIEBitmap* bitmap, int32_t hist[256]) {
  std::fill(hist, hist + 256, 0);
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return;
  if (bitmap->PixelFormat() == ie1g) {
    int64_t set = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x) set += (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    // A 1-bit picture is counted by bit value, so set pixels are in hist[1], not in hist[255].
    hist[1] = static_cast<int32_t>(set);
    // The product is taken in 64 bits, since width times height can exceed 32 bits before the set
    // pixels are subtracted.
    hist[0] = static_cast<int32_t>(static_cast<int64_t>(w) * h - set);
    return;
  }
  const TGrayCoefs k = ReadGrayCoefs();
  // 24-bit rows through the level counters when the weights keep every grey level within 0..255.
  if (bitmap->PixelFormat() == ie24RGB && k.r >= 0 && k.g >= 0 && k.b >= 0 && int64_t(k.r) + k.g + k.b <= 100) {
    auto t = std::make_unique<TIELevelCounts>();
    alignas(64) uint8_t gray[kLevelBlock];
    const bool upwards = h > 1 && !IEStoredInFile(bitmap) && IERowsUpwards(bitmap->GetScanLine(0), bitmap->GetScanLine(h - 1));
    IEForRows(0, h, upwards, [&](int32_t y) {
      const uint8_t* row = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < w; x += kLevelBlock) {
        const int32_t n = std::min(kLevelBlock, w - x);
        IERow24To8g(row + static_cast<size_t>(x) * 3, gray, n, k.r, k.g, k.b);
        t->Reserve(n);
        // The grey bytes go through the 8-bit counter, which fills channel 3; that is why
        // Totals[3] is read below.
        CountLevels8(gray, n, *t);
      }
    });
    t->Fold();
    for (int i = 0; i < 256; ++i) hist[i] = static_cast<int32_t>(t->Totals[3][i]);
    return;
  }
  std::vector<int32_t> gray(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    IERowGray(bitmap, static_cast<const uint8_t*>(bitmap->GetScanLine(y)), w, k.r, k.g, k.b, gray.data());
    // The clamp keeps the index valid for weights that give levels outside 0..255; such pixels are
    // counted in the end bins.
    for (int32_t x = 0; x < w; ++x) ++hist[std::clamp(gray[static_cast<size_t>(x)], 0, 255)];
  }
}

// ---- mean colour and deviation ------------------------------------------------------------------------------------

TRGB IEAverageRGB(TIEBitmap* bitmap, TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB Result) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return Result;
  TIEMask* m = ActiveMask(mask);
  const int32_t xs = std::max(x1, 0), ys = std::max(y1, 0);
  const int32_t xe = std::min(x2, bitmap->Width()), ye = std::min(y2, bitmap->Height());
  int64_t sr = 0, sg = 0, sb = 0, n = 0;
  for (int32_t y = ys; y < ye; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = xs; x < xe; ++x) {
      if (m && !m->IsPointInside(x + m->X1(), y + m->Y1())) continue;
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      sb += p[0];
      sg += p[1];
      sr += p[2];
      ++n;
    }
  }
  if (n == 0) return TRGB{0, 0, 0};
  // Means are cut to whole levels, and the braces list blue first, the field order of TRGB.
  return TRGB{static_cast<uint8_t>(sb / n), static_cast<uint8_t>(sg / n), static_cast<uint8_t>(sr / n)};
}

namespace {

// Width of the shortest arc holding every hue present: hue 359 lies 1 degree from 0, so the spread is 360
// less the widest gap between neighbouring hues round the circle.
int32_t CircularHueSpread(const std::array<bool, 360>& hues) {
  int32_t first = -1, prev = -1, widest = 0;
  for (int32_t h = 0; h < 360; ++h) {
    if (!hues[static_cast<size_t>(h)]) continue;
    if (first < 0) first = h;
    else widest = std::max(widest, h - prev);
    prev = h;
  }
  if (first < 0) return 0;
  // Adds the gap from the last hue across 359 to the first. A single hue has first equal to prev,
  // which makes this gap 360 and the spread 0.
  widest = std::max(widest, first + 360 - prev);
  return 360 - widest;
}

}  // namespace

TRGB IEAverageRGB_Sample(TIEBitmap* bitmap, TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t SampleCount, int32_t& HueSpread) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return TRGB{0, 0, 0};
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, W);
  y2 = std::min(y2, H);
  if (x2 - x1 < 1 || y2 - y1 < 1) return TRGB{0, 0, 0};
  // The samples form a square grid with the root of SampleCount on each side and at least 5: 100
  // gives 10 by 10, while 9 still gives 5 by 5. Small rectangles reduce it further.
  const int32_t side = std::max(5, Trunc(std::sqrt(std::max(0.0, static_cast<double>(SampleCount)))));
  const int32_t nx = std::min(side, x2 - x1), ny = std::min(side, y2 - y1);
  // A rectangle one pixel wide or high would make nx - 1 or ny - 1 zero in the step divisions
  // below, so its first pixel stands for it.
  if (nx < 2 || ny < 2) return bitmap->GetPixels_ie24RGB(x1, y1);
  const int32_t sx = (x2 - x1) / (nx - 1), sy = (y2 - y1) / (ny - 1);
  TIEMask* m = ActiveMask(mask);
  int64_t sr = 0, sg = 0, sb = 0, n = 0;
  std::array<bool, 360> hues{};
  for (int32_t j = 0, y = y1; j < ny; ++j, y += sy) {
    for (int32_t i = 0, x = x1; i < nx; ++i, x += sx) {
      if (m && !m->IsPointInside(x + m->X1(), y + m->Y1())) continue;
      // Steps that divide evenly carry the grid one past the end: width 100 with 5 columns steps
      // by 25 to x = 100, which is pulled back to 99.
      const TRGB c = bitmap->GetPixels_ie24RGB(std::min(x, W - 1), std::min(y, H - 1));
      hues[static_cast<size_t>(HueOf(c.r, c.g, c.b))] = true;
      sr += c.r;
      sg += c.g;
      sb += c.b;
      ++n;
    }
  }
  // The mask can miss every grid point yet still hold pixels between them, so the full average
  // over the rectangle takes over.
  if (n == 0) {
    HueSpread = 0;
    return IEAverageRGB(bitmap, mask, x1, y1, x2, y2);
  }
  HueSpread = CircularHueSpread(hues);
  return TRGB{static_cast<uint8_t>(sb / n), static_cast<uint8_t>(sg / n), static_cast<uint8_t>(sr / n)};
}

// The means follow the order of the channels in memory, so for 24-bit pictures avg[0] is blue.
// 48-bit pictures give means on the 16-bit scale, and other formats leave zeros.
void IEGetAverageValues(TIEBitmap* bitmap, std::array<double, 3>& avg) {
  avg = {0, 0, 0};
  if (!bitmap) return;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (w <= 0 || h <= 0 || (pf != ie24RGB && pf != ie48RGB)) return;
  double s[3] = {0, 0, 0};
  for (int32_t y = 0; y < h; ++y) {
    // Whole rows in 64-bit integers first: exact, and one rounding per row only.
    int64_t r[3] = {0, 0, 0};
    if (pf == ie24RGB) {
      const uint8_t* p = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x, p += 3) {
        r[0] += p[0];
        r[1] += p[1];
        r[2] += p[2];
      }
    } else {
      const uint16_t* p = static_cast<const uint16_t*>(bitmap->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x, p += 3) {
        r[0] += p[0];
        r[1] += p[1];
        r[2] += p[2];
      }
    }
    for (int c = 0; c < 3; ++c) s[c] += static_cast<double>(r[c]);
  }
  // Converting the width first makes the multiplication a double one, so large pictures do not
  // overflow 32 bits.
  const double n = static_cast<double>(w) * h;
  for (int c = 0; c < 3; ++c) avg[static_cast<size_t>(c)] = s[c] / n;
}

void IEGetStandardDeviation(TIEBitmap* bitmap, TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            std::array<double, 3>& std) {
  std = {0, 0, 0};
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  std::array<double, 3> avg{};
  IEGetAverageValues(bitmap, avg);
  TIEMask* m = ActiveMask(mask);
  const int32_t xs = std::max(x1, 0), ys = std::max(y1, 0);
  const int32_t xe = std::min(x2, bitmap->Width()), ye = std::min(y2, bitmap->Height());
  double sum[3] = {0, 0, 0};
  int64_t n = 0;
  for (int32_t y = ys; y < ye; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = xs; x < xe; ++x) {
      if (m && !m->IsPointInside(x + m->X1(), y + m->Y1())) continue;
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) {
        const double d = p[c] - avg[static_cast<size_t>(c)];
        sum[c] += d * d;
      }
      ++n;
    }
  }
  if (n == 0) return;
  // Divides by n, not n - 1, so a single counted pixel is no special case.
  for (int c = 0; c < 3; ++c) std[static_cast<size_t>(c)] = std::sqrt(sum[c] / static_cast<double>(n));
}

// The plain mean of the three channel deviations, without the grey weights; 0 when the bitmap is
// null or not 24-bit.
double IEGetStandardDeviation(TIEBitmap* bitmap, TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  std::array<double, 3> s{};
  IEGetStandardDeviation(bitmap, mask, x1, y1, x2, y2, s);
  return (s[0] + s[1] + s[2]) / 3;
}

// ---- colours ------------------------------------------------------------------------------------------------------

int32_t IEGetImageNumColors(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // 0 also stands for "not counted": a null bitmap, an empty rectangle, or a format other than
  // 1-bit and 24-bit.
  if (!bitmap) return 0;
  const int32_t xs = std::max(x1, 0), ys = std::max(y1, 0);
  const int32_t xe = std::min(x2, bitmap->Width()), ye = std::min(y2, bitmap->Height());
  if (xe <= xs || ye <= ys) return 0;
  if (bitmap->PixelFormat() == ie1g) {
    bool seenSet = false, seenClear = false;
    // Two is the most a 1-bit picture can have, so scanning stops after the row in which both
    // values have appeared.
    for (int32_t y = ys; y < ye && !(seenSet && seenClear); ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
      for (int32_t x = xs; x < xe; ++x) {
        if (row[x >> 3] & (0x80 >> (x & 7)))
          seenSet = true;
        else
          seenClear = true;
      }
    }
    return int32_t(seenSet) + int32_t(seenClear);
  }
  if (bitmap->PixelFormat() != ie24RGB) return 0;
  TIEIntegerMap map(262144);
  for (int32_t y = ys; y < ye; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = xs; x < xe; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      // Packs the three bytes into one 24-bit key, so equal colours give equal keys and the number
      // of keys is the number of colours.
      map.Insert((p[2] << 16) | (p[1] << 8) | p[0]);
    }
  }
  return map.KeysCount();
}

void _GetImagePalette(TIEBitmap* bitmap, TRGB* ColorMap, int32_t NCol) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || !ColorMap || NCol < 1) return;
  if (bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  // Nothing is called on q: building it is the whole job, with ColorMap passed to it as the
  // caller's array of NCol colours.
  TIEQuantizer q(bitmap, ColorMap, NCol);
}

void _GetMediaContrastRGB(TIEBitmap* bitmap, int32_t& R, int32_t& G, int32_t& B) {
  R = G = B = 0;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  int64_t sr = 0, sg = 0, sb = 0;
  for (int32_t y = 0; y < h; ++y) {
    int64_t rr = 0, rg = 0, rb = 0;
    ForRowRGB(bitmap, pf, static_cast<const uint8_t*>(bitmap->GetScanLine(y)), w, [&](int32_t r, int32_t g, int32_t b) {
      rr += r;
      rg += g;
      rb += b;
    });
    // Each row is reduced to a whole-number mean before the rows are averaged, so fractions are
    // dropped twice and the result can lie below the exact mean: a row of levels 0 and 1 adds 0.
    sr += rr / w;
    sg += rg / w;
    sb += rb / w;
  }
  R = static_cast<int32_t>(sr / h);
  G = static_cast<int32_t>(sg / h);
  B = static_cast<int32_t>(sb / h);
}

// Returns a new 1-bit bitmap that the caller owns, or null unless the picture has exactly two
// colours. Clear bits stand for Color0 and set bits for Color1. Both may already have been
// overwritten when null is returned, so they mean something only with a result.
TIEBitmap* _ConvertTo1bitEx(TIEBitmap* bitmap, TRGB& Color0, TRGB& Color1) {
  if (!bitmap) return nullptr;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  auto result = std::make_unique<TIEBitmap>(w, h, ie1g);
  TIEIntegerMap map(262144);
  // The count is tested between rows, so a row with a third colour is still finished; that colour
  // overwrites Color1, which does no harm because the result is then dropped.
  for (int32_t y = 0; y < h && map.KeysCount() <= 2; ++y) {
    uint8_t* d = static_cast<uint8_t*>(result->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = bitmap->GetPixels(x, y);
      // Insert is true for a colour not seen before. It has to precede the comparison below, since
      // the first pixel sets the Color0 it is compared with.
      if (map.Insert((c.r << 16) | (c.g << 8) | c.b)) {
        if (map.KeysCount() == 1)
          Color0 = c;
        else
          Color1 = c;
      }
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (c == Color0)
        d[x >> 3] &= static_cast<uint8_t>(~bit);
      else
        d[x >> 3] |= bit;
    }
  }
  if (map.KeysCount() != 2) return nullptr;
  const TGrayCoefs k = ReadGrayCoefs();
  const auto gray = [&](const TRGB& c) { return Round((c.r * k.r + c.g * k.g + c.b * k.b) / 100.0); };
  // Makes Color0 the darker colour by weighted grey. When both round to the same grey, the order
  // of first appearance stays.
  if (gray(Color1) < gray(Color0)) {
    const int64_t bytes = (static_cast<int64_t>(w) + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = static_cast<uint8_t*>(result->GetScanLine(y));
      // Flipping whole bytes also flips the spare bits at the end of a row: a width of 10 takes 2
      // bytes, 6 bits of them spare. The colours must be swapped along with the bits, or the
      // picture would come out inverted.
      for (int64_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(~d[i]);
    }
    std::swap(Color0, Color1);
  }
  return result.release();
}
