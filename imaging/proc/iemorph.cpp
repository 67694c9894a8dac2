// Morphology of 24-bit and 1-bit pictures (maximum, minimum, opening, closing) by grey level.
//
// A pass copies into each pixel the first window pixel, in scan order (rows top down, columns left to
// right, coordinates clamped into the rectangle), of the highest grey, or keeps the centre when that grey
// is the start value 0. Ordering pixels by grey, then row, then column is a total order, so the window's
// first highest is the first highest among its rows' first highest: one search along each row's window,
// then one down each column of those results. Each is a run of "first strictly greater" steps over whole
// rows, which SSE2 does sixteen columns at a time; the cost is 2 (2W + 1) steps per pixel instead of
// (2W + 1)^2. A minimum pass is a maximum pass on inverted grey.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iepixelrows.h"
#include "imaging/proc/iebands.h"
#include "imaging/proc/ieedges.h"
#include "imaging/util/iesettings.h"
#include "platform/core/SysUtils.h"

namespace {

// Where v[x] > best[x]: best[x] = v[x] and idx[x] = k. Byte indices take sixteen columns per step.
void FirstGreater(const uint8_t* v, uint8_t* best, uint8_t* idx, uint8_t k, int32_t n) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i kv = _mm_set1_epi8(static_cast<char>(k));
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(best + x));
    const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(idx + x));
    const __m128i notGreater = _mm_cmpeq_epi8(_mm_max_epu8(a, b), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(best + x), _mm_max_epu8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(idx + x),
                     _mm_or_si128(_mm_and_si128(notGreater, i), _mm_andnot_si128(notGreater, kv)));
  }
#endif
  for (; x < n; ++x)
    if (v[x] > best[x]) {
      best[x] = v[x];
      idx[x] = k;
    }
}
void FirstGreater(const uint8_t* v, uint8_t* best, uint32_t* idx, uint32_t k, int32_t n) {
  for (int32_t x = 0; x < n; ++x)
    if (v[x] > best[x]) {
      best[x] = v[x];
      idx[x] = k;
    }
}

// One maximum pass over a ww x hh rectangle with half window Wn (>= 0) on the rows of one band. The band
// object supplies the rows and writes the results:
//   Enter(r, grey): row r enters the window (rows in increasing order, each once); fills grey[0 .. ww).
//   Put(y, y0, k, xs): writes row y; pixel x takes the pixel at row y0 + k[x], column xs[x], a row that
//   entered at most 2 Wy rows before the last one.
// Idx holds window offsets: bytes when every offset is below 256.
template <typename Idx, typename Band>
void MaxPassBand(int32_t ww, int32_t hh, int32_t Wn, int32_t first, int32_t count, Band& band,
                 const std::function<void(int32_t y)>& rowDone) {
  // Offsets beyond the rectangle only repeat its edge pixels, which never come first.
  const int32_t Wx = std::min(Wn, ww - 1), Wy = std::min(Wn, hh - 1);
  const size_t w = size_t(ww), ring = size_t(2 * Wy + 1);
  std::vector<uint8_t> padded(w + 2 * size_t(Wx)), rowBest(ring * w), colBest(w);
  std::vector<Idx> rowOff(ring * w), colSel(w);
  std::vector<int32_t> ks(w), xs(w);
  std::vector<const Idx*> offRows(ring);  // the rows' offsets for the current window, top down
  int32_t next = std::max(0, first - Wy);
  for (int32_t y = first; y < first + count; ++y) {
    const int32_t y0 = std::max(0, y - Wy), y1 = std::min(hh - 1, y + Wy);
    // Row search: padded[x + k] stands for column x - Wx + k clamped into the rectangle.
    for (; next <= y1; ++next) {
      uint8_t* g = padded.data() + Wx;
      band.Enter(next, g);
      std::memset(padded.data(), g[0], size_t(Wx));
      std::memset(g + ww, g[ww - 1], size_t(Wx));
      uint8_t* best = rowBest.data() + size_t(next) % ring * w;
      Idx* off = rowOff.data() + size_t(next) % ring * w;
      std::memcpy(best, padded.data(), w);
      std::fill(off, off + w, Idx(0));
      for (int32_t k = 1; k <= 2 * Wx; ++k) FirstGreater(padded.data() + k, best, off, Idx(k), ww);
    }
    // Column search over the rows' results, top row first.
    std::memcpy(colBest.data(), rowBest.data() + size_t(y0) % ring * w, w);
    std::fill(colSel.begin(), colSel.end(), Idx(0));
    for (int32_t k = 1; k <= y1 - y0; ++k)
      FirstGreater(rowBest.data() + size_t(y0 + k) % ring * w, colBest.data(), colSel.data(), Idx(k), ww);
    for (int32_t k = 0; k <= y1 - y0; ++k) offRows[size_t(k)] = rowOff.data() + size_t(y0 + k) % ring * w;
    for (int32_t x = 0; x < ww; ++x) {
      // A window whose best is the start value keeps its centre.
      const bool centre = colBest[size_t(x)] == 0;
      const int32_t k = int32_t(colSel[size_t(x)]);
      const int32_t xx = std::clamp(x - Wx + int32_t(offRows[size_t(k)][x]), 0, ww - 1);
      ks[size_t(x)] = centre ? y - y0 : k;
      xs[size_t(x)] = centre ? x : xx;
    }
    band.Put(y, y0, ks.data(), xs.data());
    rowDone(y);
  }
}

// One pass (maximum, or minimum through inverted grey) over the rectangle on the band workers; MakeBand
// (first, count) gives the band object of MaxPassBand.
template <typename MakeBand>
void MorphPass(int32_t ww, int32_t hh, int32_t Wn, int workers, int32_t pass, int32_t passes,
               const TIEProgressEvent& prog, TObject* Sender, MakeBand&& makeBand) {
  const double f = 100.0 / (hh - 0.5) / passes;
  const bool rowProgress = workers <= 1 && prog;
  TIEBandProgress bands(hh, [&](int32_t p) { prog(Sender, (pass * 100 + p) / passes); });
  const bool wide = std::min(Wn, std::max(ww, hh) - 1) > 127;
  IEParallelBands(
      hh, workers,
      [&](int32_t first, int32_t count, int) {
        const std::function<void(int32_t)> rowDone = [&](int32_t y) {
          if (rowProgress)
            prog(Sender, Trunc((y + 1 + pass * hh) * f));
          else if (prog)
            bands.Add(1);
        };
        auto band = makeBand(first, count);
        if (wide)
          MaxPassBand<uint32_t>(ww, hh, Wn, first, count, band, rowDone);
        else
          MaxPassBand<uint8_t>(ww, hh, Wn, first, count, band, rowDone);
      },
      prog && !rowProgress ? std::function<void()>([&] { bands.Report(); }) : nullptr);
}

// The passes of an op: 0 max, 1 min, 2 min then max, 3 max then min.
int32_t PassList(int32_t op, bool out[2]) {
  switch (op) {
    case 0:
      out[0] = true;
      return 1;
    case 1:
      out[0] = false;
      return 1;
    case 2:
      out[0] = false;
      out[1] = true;
      return 2;
    case 3:
      out[0] = true;
      out[1] = false;
      return 2;
    default:
      return 0;
  }
}

struct TRectArea {
  int32_t x1, y1, ww, hh;
};
bool MorphRect(TIEBitmap* b, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2, TRectArea& r) {
  const int32_t x1 = std::max(fSelx1, 0), y1 = std::max(fSely1, 0);
  const int32_t x2 = std::min(fSelx2, b->Width()), y2 = std::min(fSely2, b->Height());
  r = {x1, y1, x2 - x1, y2 - y1};
  return r.ww > 0 && r.hh > 0;
}

void Invert(uint8_t* p, int32_t n) {
  for (int32_t x = 0; x < n; ++x) p[x] = static_cast<uint8_t>(255 - p[x]);
}

}  // namespace

void IEMorphFilter_ie24RGB(TIEBitmap* bitmap, int32_t WindowSize, int32_t op, int32_t fSelx1, int32_t fSely1,
                           int32_t fSelx2, int32_t fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  bool kinds[2];
  const int32_t passes = PassList(op, kinds);
  TRectArea r;
  if (passes == 0 || WindowSize < 0 || !MorphRect(bitmap, fSelx1, fSely1, fSelx2, fSely2, r)) return;
  const auto& s = IEGlobalSettings();
  const int32_t kr = s.RedToGrayCoef, kg = s.GreenToGrayCoef, kb = s.BlueToGrayCoef;
  // Within these bounds the grey never leaves 0..255, so the shared row kernel gives it unclamped.
  const bool plainCoefs = kr >= 0 && kg >= 0 && kb >= 0 && int64_t(kr) + kg + kb <= 100;
  const size_t ww = size_t(r.ww), bytes = ww * 3;
  const int32_t Wy = std::min(WindowSize, r.hh - 1);
  const int workers = IEBandWorkers(r.ww, r.hh, {bitmap});
  const auto rowOf = [&](int32_t y) { return static_cast<uint8_t*>(bitmap->GetScanLine(r.y1 + y)) + size_t(r.x1) * 3; };
  // Each band keeps the colours of its window rows in a ring, taken from the picture before the band
  // rewrites them; rows of the neighbouring bands come from copies made before the pass.
  class TColourBand {
   public:
    TColourBand(int32_t first, int32_t count, int32_t Wy, size_t bytes, bool invert, const TIEBandEdgeRows& boundary,
                const decltype(rowOf)& row, int32_t kr, int32_t kg, int32_t kb, bool plainCoefs)
        : fFirst(first), fEnd(first + count), fR(2 * Wy + 1), fBytes(bytes), fInvert(invert), fBoundary(boundary),
          fRowOf(row), fKr(kr), fKg(kg), fKb(kb), fPlain(plainCoefs), fRing(size_t(fR) * bytes), fRows(size_t(fR)) {}
    void Enter(int32_t y, uint8_t* g) {
      uint8_t* c = fRing.data() + size_t(y % fR) * fBytes;
      std::memcpy(c, y >= fFirst && y < fEnd ? fRowOf(y) : fBoundary.Row(y), fBytes);
      const int32_t n = static_cast<int32_t>(fBytes / 3);
      if (fPlain) {
        IERow24To8g(c, g, n, fKr, fKg, fKb);
      } else {
        for (int32_t x = 0; x < n; ++x) {
          const uint8_t* p = c + size_t(x) * 3;
          const int64_t v = (int64_t(p[2]) * fKr + int64_t(p[1]) * fKg + int64_t(p[0]) * fKb) / 100;
          g[x] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
        }
      }
      if (fInvert) Invert(g, n);
    }
    void Put(int32_t y, int32_t y0, const int32_t* ks, const int32_t* xs) {
      for (int32_t k = 0; k < fR; ++k) fRows[size_t(k)] = fRing.data() + size_t((y0 + k) % fR) * fBytes;
      uint8_t* d = fRowOf(y);
      const int32_t n = static_cast<int32_t>(fBytes / 3);
      for (int32_t x = 0; x < n; ++x) std::memcpy(d + size_t(x) * 3, fRows[size_t(ks[x])] + size_t(xs[x]) * 3, 3);
    }

   private:
    int32_t fFirst, fEnd, fR;
    size_t fBytes;
    bool fInvert;
    const TIEBandEdgeRows& fBoundary;
    const decltype(rowOf)& fRowOf;
    int32_t fKr, fKg, fKb;
    bool fPlain;
    std::vector<uint8_t> fRing;
    std::vector<const uint8_t*> fRows;
  };
  for (int32_t pass = 0; pass < passes; ++pass) {
    const TIEBandEdgeRows boundary(r.hh, workers, Wy, bytes,
                                   [&](int32_t y, uint8_t* d) { std::memcpy(d, rowOf(y), bytes); });
    // Rows of a buffer kept in a file are written one at a time by the single worker.
    MorphPass(r.ww, r.hh, WindowSize, workers, pass, passes, fOnProgress, Sender, [&](int32_t first, int32_t count) {
      return TColourBand(first, count, Wy, bytes, !kinds[pass], boundary, rowOf, kr, kg, kb, plainCoefs);
    });
  }
  bitmap->Changed();
}

void IEMorphFilter_ie1g(TIEBitmap* bitmap, int32_t WindowSize, int32_t op, int32_t fSelx1, int32_t fSely1,
                        int32_t fSelx2, int32_t fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie1g) return;
  bool kinds[2];
  const int32_t passes = PassList(op, kinds);
  TRectArea r;
  if (passes == 0 || WindowSize < 0 || !MorphRect(bitmap, fSelx1, fSely1, fSelx2, fSely2, r)) return;
  const size_t ww = size_t(r.ww);
  std::vector<uint8_t> gray(ww * size_t(r.hh));
  const int workers = IEBandWorkers(r.ww, r.hh, {bitmap});
  // Reads the bytes copy of the bits, written back bit by bit; bits of one byte belong to one row, so
  // bands of rows never share a byte.
  struct TBitBand {
    const std::vector<uint8_t>& gray;
    const TRectArea& r;
    TIEBitmap* bitmap;
    bool invert;
    void Enter(int32_t y, uint8_t* g) {
      std::memcpy(g, gray.data() + size_t(y) * size_t(r.ww), size_t(r.ww));
      if (invert) Invert(g, r.ww);
    }
    void Put(int32_t y, int32_t y0, const int32_t* ks, const int32_t* xs) {
      uint8_t* d = static_cast<uint8_t*>(bitmap->GetScanLine(r.y1 + y));
      for (int32_t x = 0; x < r.ww; ++x) {
        const size_t bx = size_t(r.x1) + size_t(x);
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (bx & 7));
        if (gray[size_t(y0 + ks[x]) * size_t(r.ww) + size_t(xs[x])])
          d[bx >> 3] |= bit;
        else
          d[bx >> 3] &= static_cast<uint8_t>(~bit);
      }
    }
  };
  for (int32_t pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < r.hh; ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(bitmap->GetScanLine(r.y1 + y));
      for (size_t x = 0; x < ww; ++x) {
        const size_t bx = size_t(r.x1) + x;
        gray[size_t(y) * ww + x] = (s[bx >> 3] & (0x80 >> (bx & 7))) ? 255 : 0;
      }
    }
    MorphPass(r.ww, r.hh, WindowSize, workers, pass, passes, fOnProgress, Sender, [&](int32_t, int32_t) {
      return TBitBand{gray, r, bitmap, !kinds[pass]};
    });
  }
  bitmap->Changed();
}

void IEMorphFilter(TIEBitmap* bitmap, int32_t WindowSize, int32_t op, int32_t fSelx1, int32_t fSely1, int32_t fSelx2,
                   int32_t fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap) return;
  if (bitmap->PixelFormat() == ie1g)
    IEMorphFilter_ie1g(bitmap, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, fOnProgress, Sender);
  else if (bitmap->PixelFormat() == ie24RGB)
    IEMorphFilter_ie24RGB(bitmap, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, fOnProgress, Sender);
}
