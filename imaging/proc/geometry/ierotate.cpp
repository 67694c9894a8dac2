// Rotation: three shears with exact quarter turns, nearest-pixel rotation of 1-bit and 8-bit
// buffers, interpolating rotation and the general rotation of every pixel format.
#include "imaging/proc/geometry/ierotate.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/resample/ieresample_internal.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_ROTATE_SIMD 1
#endif

using namespace ieinternal;

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr int32_t kTurnStrip = 256;  // source columns a 24-bit quarter turn takes at once

inline int32_t FastFloor(double v) {
  const int32_t t = static_cast<int32_t>(v);
  return t > v ? t - 1 : t;
}

// One pixel of C bytes (C = 0: one bit; C = -1: n bytes) from source column sx to destination column dx.
template <int C>
inline void CopyPixel(const uint8_t* s, int32_t sx, uint8_t* d, int32_t dx, int32_t n) {
  if constexpr (C == 0) {
    if (IEGetBit(s, sx)) IESetBit(d, dx);
  } else if constexpr (C == 1) {
    d[dx] = s[sx];
  } else if constexpr (C == 3) {
    d[dx * 3] = s[sx * 3];
    d[dx * 3 + 1] = s[sx * 3 + 1];
    d[dx * 3 + 2] = s[sx * 3 + 2];
  } else {
    std::memcpy(d + static_cast<size_t>(dx) * n, s + static_cast<size_t>(sx) * n, static_cast<size_t>(n));
  }
}

// Destination pixel (dx, dy) from source pixel (sx, sy), in tiles that keep both sides in cache.
template <int C, int Turn>
void TurnTilesOf(uint8_t* const* src, uint8_t* const* dst, int32_t W, int32_t H, int32_t dw, int32_t dh, int32_t n) {
  constexpr int32_t kTile = 64;
  for (int32_t ty = 0; ty < dh; ty += kTile) {
    const int32_t ty1 = std::min(dh, ty + kTile);
    for (int32_t tx = 0; tx < dw; tx += kTile) {
      const int32_t tx1 = std::min(dw, tx + kTile);
      for (int32_t dy = ty; dy < ty1; ++dy) {
        uint8_t* d = dst[dy];
        if constexpr (Turn == 1) {  // destination row W - 1 - x, column y takes source row y, column x
          const int32_t sx = W - 1 - dy;
          for (int32_t dx = tx; dx < tx1; ++dx) CopyPixel<C>(src[dx], sx, d, dx, n);
        } else if constexpr (Turn == -1) {  // destination row x, column y takes source row H - 1 - y, column x
          const int32_t sx = dy;
          for (int32_t dx = tx; dx < tx1; ++dx) CopyPixel<C>(src[H - 1 - dx], sx, d, dx, n);
        } else {
          const uint8_t* s = src[H - 1 - dy];
          for (int32_t dx = tx; dx < tx1; ++dx) CopyPixel<C>(s, W - 1 - dx, d, dx, n);
        }
      }
    }
  }
}

#ifdef IE_ROTATE_SIMD
// The twelve low bytes of v at o, without touching the bytes after them.
inline void Store12(__m128i v, uint8_t* o) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
  const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  std::memcpy(o + 8, &tail, 4);
}

// Four source rows r of 24-bit pixels, columns xa .. xv - 1 in blocks of 4 x 4: the pixels are widened
// to 32 bits, transposed in registers and narrowed again; Put(x, v) takes source column x of the four
// rows as twelve bytes in v's low lanes. With next, the same columns of those four rows are asked for
// block by block.
template <class TPut>
__attribute__((target("ssse3"))) inline void Turn24FourRows(const uint8_t* const* r, int32_t xa, int32_t xv,
                                                             TPut&& Put, const uint8_t* const* next = nullptr) {
  const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (int32_t x0 = xa; x0 < xv; x0 += 4) {
    if (next)
      for (int i = 0; i < 4; ++i) _mm_prefetch(reinterpret_cast<const char*>(next[i] + 3 * size_t(x0)), _MM_HINT_T0);
    __m128i a[4];
    for (int i = 0; i < 4; ++i)
      a[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r[i] + 3 * size_t(x0))), widen);
    const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpacklo_epi32(a[2], a[3]);
    const __m128i t2 = _mm_unpackhi_epi32(a[0], a[1]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
    Put(x0, _mm_shuffle_epi8(_mm_unpacklo_epi64(t0, t1), narrow));
    Put(x0 + 1, _mm_shuffle_epi8(_mm_unpackhi_epi64(t0, t1), narrow));
    Put(x0 + 2, _mm_shuffle_epi8(_mm_unpacklo_epi64(t2, t3), narrow));
    Put(x0 + 3, _mm_shuffle_epi8(_mm_unpackhi_epi64(t2, t3), narrow));
  }
}

// Quarter turns of 24-bit pixels in blocks of 4 x 4 for one worker (there the destination-row strips
// below measured up to a tenth slower; their gain is at several workers): four source rows of four
// pixels are widened to 32-bit pixels, transposed in registers and narrowed again, so each destination
// row takes twelve bytes at once. Blocks run in tiles that keep both sides in the first-level cache. Covers the source
// columns 0 .. XV - 1 and rows 0 .. HV - 1 (XV and HV as answered); the caller copies the rest.
__attribute__((target("ssse3"))) void Turn24BlocksSSSE3(uint8_t* const* src, uint8_t* const* dst, int32_t W,
                                                         int32_t H, int32_t turn, int32_t& XV, int32_t& HV) {
  // Each 16-byte load must stay in its row: the last block starts at least six pixels from the end.
  XV = W >= 6 ? ((W - 6) / 4 + 1) * 4 : 0;
  HV = H - H % 4;
  constexpr int32_t kTile = 128;
  for (int32_t ty = 0; ty < HV; ty += kTile) {
    const int32_t ty1 = std::min(HV, ty + kTile);
    for (int32_t tx = 0; tx < XV; tx += kTile) {
      const int32_t tx1 = std::min(XV, tx + kTile);
      for (int32_t y0 = ty; y0 < ty1; y0 += 4) {
        // Counter-clockwise, destination column y takes source row y; clockwise, source row H - 1 - y.
        // Each source line is read once and the four rows' lines are too short a run for the hardware's
        // prefetching: the next four rows are asked for while these are turned (a fifth to a quarter
        // less time).
        const uint8_t* r[4];
        const uint8_t* next[4];
        const int32_t yn = y0 + 4 < ty1 ? y0 + 4 : y0;
        for (int i = 0; i < 4; ++i) {
          r[i] = turn == 1 ? src[y0 + i] : src[H - 1 - (y0 + i)];
          next[i] = turn == 1 ? src[yn + i] : src[H - 1 - (yn + i)];
        }
        Turn24FourRows(r, tx, tx1, [&](int32_t x, __m128i v) {
          Store12(v, (turn == 1 ? dst[W - 1 - x] : dst[x]) + 3 * size_t(y0));
        }, next);
      }
    }
  }
}

// Copies n bytes (a multiple of 32) from a 32-byte aligned buffer to 32-byte aligned memory past the caches.
__attribute__((target("avx2"))) void StreamTurnedRowAVX2(const uint8_t* b, uint8_t* o, int32_t n) {
  for (int32_t k = 0; k < n; k += 32)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(o + k), _mm256_load_si256(reinterpret_cast<const __m256i*>(b + k)));
}

// Quarter turns of 24-bit pixels, source columns xa .. xb - 1 (destination rows) of every source row.
// Each destination row takes twelve bytes per four source rows; walking down the source rows fills each
// destination row from left to right: a band of destination rows writes memory no other band touches.
// Where the destination rows are 16-byte aligned, 64 source rows are turned into a buffer in the
// first-level cache and each destination row's 192 bytes are streamed past the caches: the destination
// is not read before it is written, and the caches keep the source (half the time at eight threads,
// a fifth less at one). The source is read in short runs of far apart rows, which the hardware does not
// fetch ahead: the rows eight further are asked for.
__attribute__((target("ssse3"))) void Turn24ColumnsSSSE3(uint8_t* const* src, uint8_t* const* dst, int32_t W,
                                                          int32_t H, int32_t turn, int32_t xa, int32_t xb) {
  constexpr int32_t kPrefetchRows = 8, kRows = 64;
  // Each 16-byte load must stay in its row: a block starts at least six pixels before the row's end.
  const int32_t xv = xa + std::max(0, std::min(xb, W - 2) - xa) / 4 * 4;
  const int32_t HV = H - H % 4;
  const auto row = [&](int32_t y) { return turn == 1 ? src[y] : src[H - 1 - y]; };
  const auto out = [&](int32_t x) { return turn == 1 ? dst[W - 1 - x] : dst[x]; };
  const auto blocks = [&](int32_t y0, auto&& Put) {
    const uint8_t* r[4];
    for (int i = 0; i < 4; ++i) r[i] = row(y0 + i);
    if (y0 + kPrefetchRows + 4 <= H)
      for (int i = 0; i < 4; ++i) {
        const char* n = reinterpret_cast<const char*>(row(y0 + kPrefetchRows + i));
        for (int32_t b = 3 * xa; b < 3 * xb; b += 64) _mm_prefetch(n + b, _MM_HINT_T0);
        _mm_prefetch(n + 3 * xb - 1, _MM_HINT_T0);
      }
    Turn24FourRows(r, xa, xv, Put);
  };
  int32_t y = 0;
  bool aligned = xv - xa <= kTurnStrip;
  for (int32_t x = xa; x < xv && aligned; ++x) aligned = (reinterpret_cast<uintptr_t>(out(x)) & 15) == 0;
  // 32-byte streamed stores where the rows allow them (a tenth less time at six threads).
  bool wide = IEHasAVX2();
  for (int32_t x = xa; x < xv && wide; ++x) wide = (reinterpret_cast<uintptr_t>(out(x)) & 31) == 0;
  if (aligned) {
    // A row of the buffer holds 192 bytes and the last 16-byte store's four bytes beyond them, rows 32-byte
    // aligned.
    constexpr size_t kSlot = kRows * 3 + 32;
    alignas(64) static thread_local uint8_t buf[kTurnStrip * kSlot];
    for (; y + kRows <= H; y += kRows) {
      for (int32_t y0 = y; y0 < y + kRows; y0 += 4)
        blocks(y0, [&](int32_t x, __m128i v) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + size_t(x - xa) * kSlot + 3 * size_t(y0 - y)), v);
        });
      if (wide)
        for (int32_t x = xa; x < xv; ++x)
          StreamTurnedRowAVX2(buf + size_t(x - xa) * kSlot, out(x) + 3 * size_t(y), kRows * 3);
      else
        for (int32_t x = xa; x < xv; ++x) {
          const __m128i* b = reinterpret_cast<const __m128i*>(buf + size_t(x - xa) * kSlot);
          __m128i* o = reinterpret_cast<__m128i*>(out(x) + 3 * size_t(y));
          for (int k = 0; k < kRows * 3 / 16; ++k) _mm_stream_si128(o + k, _mm_load_si128(b + k));
        }
    }
    _mm_sfence();
  }
  for (; y < HV; y += 4)
    blocks(y, [&](int32_t x, __m128i v) { Store12(v, out(x) + 3 * size_t(y)); });
  // The rest: columns xv .. xb - 1 of the blocked rows, every column of the last H - HV rows.
  for (y = 0; y < H; ++y) {
    const uint8_t* s = row(y);
    for (int32_t x = y < HV ? xv : xa; x < xb; ++x) CopyPixel<3>(s, x, out(x), y, 3);
  }
}
#endif

template <int C>
void TurnTiles(uint8_t* const* src, uint8_t* const* dst, int32_t W, int32_t H, int32_t dw, int32_t dh, int32_t turn,
               int32_t n = 0) {
#ifdef IE_ROTATE_SIMD
  if constexpr (C == 3) {
    if ((turn == 1 || turn == -1) && IEHasSSSE3()) {
      int32_t XV = 0, HV = 0;
      Turn24BlocksSSSE3(src, dst, W, H, turn, XV, HV);
      // The rest: source columns XV .. W - 1 of every row, and the rows the blocks left (the last H - HV
      // counter-clockwise, the first clockwise) in the columns before.
      for (int32_t y = 0; y < H; ++y) {
        const uint8_t* s = src[y];
        const bool blocked = turn == 1 ? y < HV : y >= H - HV;
        for (int32_t x = blocked ? XV : 0; x < W; ++x) {
          if (turn == 1)
            CopyPixel<3>(s, x, dst[W - 1 - x], y, 3);
          else
            CopyPixel<3>(s, x, dst[x], H - 1 - y, 3);
        }
      }
      return;
    }
  }
#endif
  if (turn == 1)
    TurnTilesOf<C, 1>(src, dst, W, H, dw, dh, n);
  else if (turn == -1)
    TurnTilesOf<C, -1>(src, dst, W, H, dw, dh, n);
  else
    TurnTilesOf<C, 2>(src, dst, W, H, dw, dh, n);
}

// Turns of C bytes per pixel (C = 0: 1 bit) into a destination kept in a temporary file. Writing the fresh
// file through its view costs a page fault per page (more than twice the time of the whole turn in
// memory): the destination rows are built a strip at a time in one memory block and written to the file
// through its descriptor. False, with nothing done, when the block cannot be had.
bool TurnIntoFile(uint8_t* const* src, TIEBitmap* dest, int32_t W, int32_t H, int32_t dw, int32_t dh, int32_t C,
                  int32_t turn, TIERowsProgress& progress) {
  // A block about the size of the second-level cache, at most 1024 rows (one write call).
  constexpr int64_t kBlockBytes = 1 << 20, kMaxRows = 1024;
  const int64_t rl = dest->RowLen();
  // Strips of a multiple of eight rows: on quarter turns they start at whole bytes of one-bit source rows.
  const int32_t rows =
      static_cast<int32_t>(std::min<int64_t>(dh, std::clamp<int64_t>(kBlockBytes / rl / 8 * 8, 8, kMaxRows)));
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> block(static_cast<uint8_t*>(IEAutoAlloc(int64_t(rows) * rl)),
                                                    [](uint8_t* p) { IEAutoFree(p); });
  if (!block) return false;
  std::vector<uint8_t*> out(static_cast<size_t>(rows));
  for (int32_t i = 0; i < rows; ++i) out[size_t(i)] = block.get() + int64_t(i) * rl;
  std::vector<uint8_t*> cols(turn == 2 ? 0 : static_cast<size_t>(H));
  const auto turnPart = [&](uint8_t* const* s, int32_t w, int32_t h, int32_t bw, int32_t bh) {
    switch (C) {
      case 0:
        TurnTiles<0>(s, out.data(), w, h, bw, bh, turn);
        break;
      case 1:
        TurnTiles<1>(s, out.data(), w, h, bw, bh, turn);
        break;
      case 3:
        TurnTiles<3>(s, out.data(), w, h, bw, bh, turn);
        break;
      default:
        TurnTiles<-1>(s, out.data(), w, h, bw, bh, turn, C);
        break;
    }
  };
  // Strip k covers source columns (quarter turns) or destination rows (half turn) k * rows on.
  for (int32_t a = 0; a < dh && !progress.Stopped(); a += rows) {
    const int32_t n = std::min(rows, dh - a);
    // The file holds zeros past each row's pixels, as a picture written in place would.
    if (C == 0)
      std::memset(block.get(), 0, static_cast<size_t>(int64_t(n) * rl));
    else if (const int64_t used = int64_t(dw) * C; used < rl)
      for (int32_t i = 0; i < n; ++i) std::memset(out[size_t(i)] + used, 0, static_cast<size_t>(rl - used));
    int32_t first = a;
    if (turn == 2) {
      // Destination rows a .. a + n - 1 are source rows H - a - n .. H - a - 1 turned.
      turnPart(src + (H - a - n), W, n, W, n);
    } else {
      // Source columns a .. a + n - 1 as a picture of their own: counter-clockwise they become destination
      // rows W - a - n .. W - a - 1, clockwise rows a .. a + n - 1.
      const size_t at = C == 0 ? size_t(a) / 8 : size_t(a) * size_t(C);
      for (int32_t y = 0; y < H; ++y) cols[size_t(y)] = src[y] + at;
      turnPart(cols.data(), n, H, H, n);
      if (turn == 1) first = W - a - n;
    }
    dest->PutRows(first, n, out.data());
    progress.Done(int64_t(n) * (turn == 2 ? W : H));
  }
  return true;
}

// Quarter and half turns of C bytes per pixel (C = 0: 1 bit). Turn: 1 counter-clockwise,
// -1 clockwise, 2 half turn. dest is allocated in the source's format. Progress runs From..To as the
// source rows are turned, so an abort leaves dest unfinished and the source as it was.
void TurnExact(TIEBitmap* source, TIEBitmap* dest, int32_t turn, const TIEProgressEvent& OnProgress = nullptr,
               TObject* Sender = nullptr, int32_t From = 0, int32_t To = 100) {
  const int32_t W = source->Width(), H = source->Height();
  const TIEPixelFormat pf = source->PixelFormat();
  const int32_t dw = turn == 2 ? W : H, dh = turn == 2 ? H : W;
  IEAllocateOrRaise(dest, dw, dh, pf);
  if (pf == ie8p) source->CopyPaletteTo(dest);
  const int32_t C = IEBytesPerPixel(pf);
  TIEAccessScope accS(source, TIEDataAccess{iedRead});
  TIEHeldRows src(source);
  TIEAccessScope accD(dest, TIEDataAccess{iedRead, iedWrite});
  TIERowsProgress progress(int64_t(W) * H, OnProgress, Sender, From, To);
  if (dest->Location() == ieFile && TurnIntoFile(src.data(), dest, W, H, dw, dh, C, turn, progress)) return;
  TIEHeldRows dst(dest);
  if (C == 0)
    for (int32_t y = 0; y < dh; ++y) std::memset(dst[y], 0, static_cast<size_t>(dest->RowLen()));
  // Bands of source rows, each turned as a picture of its own: a band fills its own destination columns
  // (quarter turns) or rows (half turn). One-bit quarter turns set single bits of bytes that neighbouring
  // bands share, so they stay on one thread, in one piece.
  const int workers = C == 0 && turn != 2 ? 1 : IEBandWorkers(W, H, {source, dest});
#ifdef IE_ROTATE_SIMD
  if (C == 3 && turn != 2 && workers > 1 && IEHasSSSE3()) {
    // Bands of destination rows (source columns), in strips short enough for the turning buffer and
    // long enough that each source row is read in runs of twelve lines. A band per strip: with bands of
    // one and two strips, four workers took 1.7 x as long as with one strip each.
    constexpr int32_t kCols = kTurnStrip;
    const int32_t strips = (W + kCols - 1) / kCols;
    progress.Run(strips, workers, [&](int32_t First, int32_t Count, int) {
      for (int32_t i = First; i < First + Count && !progress.Stopped(); ++i) {
        const int32_t x1 = std::min(W, (i + 1) * kCols);
        Turn24ColumnsSSSE3(src.data(), dst.data(), W, H, turn, i * kCols, x1);
        progress.Done(int64_t(x1 - i * kCols) * H);
      }
    }, strips);
    return;
  }
#endif
  constexpr int32_t kUnit = 64;  // source rows: whole vector blocks and tiles, whole cache lines of columns
  // Units First .. First + Count - 1 of source rows turned as one picture.
  const auto turnRows = [&](int32_t First, int32_t Count) {
    const int32_t y0 = First * kUnit, y1 = std::min<int64_t>(H, int64_t(First + Count) * kUnit);
    const int32_t h = y1 - y0;
    uint8_t* const* s = src.data() + y0;
    uint8_t* const* d = dst.data();
    std::vector<uint8_t*> shifted;
    if (turn == 2) {
      d += H - y1;
    } else if (h < H) {
      // Counter-clockwise, source row y lands in destination column y; clockwise, in column H - 1 - y.
      const size_t at = static_cast<size_t>(turn == 1 ? y0 : H - y1) * static_cast<size_t>(C);
      shifted.resize(static_cast<size_t>(dh));
      for (int32_t i = 0; i < dh; ++i) shifted[size_t(i)] = dst[i] + at;
      d = shifted.data();
    }
    const int32_t bw = turn == 2 ? W : h, bh = turn == 2 ? h : W;
    switch (C) {
      case 0:
        TurnTiles<0>(s, d, W, h, bw, bh, turn);
        break;
      case 1:
        TurnTiles<1>(s, d, W, h, bw, bh, turn);
        break;
      case 3:
        TurnTiles<3>(s, d, W, h, bw, bh, turn);
        break;
      default:
        TurnTiles<-1>(s, d, W, h, bw, bh, turn, C);
        break;
    }
    progress.Done(int64_t(h) * W);
  };
  const int32_t units = (H + kUnit - 1) / kUnit;
  const bool whole = C == 0 && turn != 2;  // one-bit quarter turns place bits by the whole height
  progress.Run(whole ? 1 : units, workers, [&](int32_t First, int32_t Count, int) {
    if (whole) {
      turnRows(0, units);
      return;
    }
    for (int32_t u = First; u < First + Count && !progress.Stopped(); ++u) turnRows(u, 1);
  });
}

inline uint8_t EdgeMix(int32_t left, int32_t pixel, int32_t f) {
  const int32_t v = (left * f + pixel * (4096 - f) + 2048) >> 12;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Three-shear rotation of C bytes per pixel. progressAlways reports every row and column.
template <int C>
void ShearRotate(TIEBitmap* bmp, double fangle, bool antialias, const uint8_t* bg, bool progressAlways,
                 const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (fangle == 0) return;
  double a = static_cast<double>(Trunc64(fangle * 1000) % 360000) / 1000.0;
  // Quarter turns that are the whole rotation share its progress; before shears they report nothing.
  int32_t turns = 0;
  for (double r = a; r > 45 || r < -45; r += r > 45 ? -90 : 90) ++turns;
  const bool turnsOnly = std::fmod(a, 90.0) == 0;
  int32_t turned = 0;
  std::unique_ptr<TIEBitmap> S;
  const auto turnOnce = [&](int32_t dir) {
    auto T = std::make_unique<TIEBitmap>();
    IEPrepareResult(T.get(), bmp);
    TIEBitmap* from = S ? S.get() : bmp;
    if (turnsOnly)
      TurnExact(from, T.get(), dir, fOnProgress, Sender, turned * 100 / turns, (turned + 1) * 100 / turns);
    else
      TurnExact(from, T.get(), dir);
    ++turned;
    return T;
  };
  while (a > 45) {
    S = turnOnce(1);
    a -= 90;
  }
  while (a < -45) {
    S = turnOnce(-1);
    a += 90;
  }
  if (a == 0) {
    if (S) IEPutResult(bmp, S.get(), true);
    return;
  }
  TIEBitmap* src = S ? S.get() : bmp;
  const int32_t w = src->Width(), h = src->Height();
  if (w <= 0 || h <= 0) return;
  const double r = a * kDegToRad;
  const double t = std::fabs(std::sin(r / 2) / std::cos(r / 2));
  const double s = std::fabs(std::sin(r));
  const TIEShearSizes z = IEShearSizes(w, h, a);
  const int32_t W1 = z.W1, ys = z.ys, H = z.H, xs = z.xs, W = z.W;
  if (W1 <= 0 || H <= 0 || W <= 0) return;
  const double per = 100.0 / (h + W1 + H);
  TIEProgressReporter prog(fOnProgress, Sender);
  const auto report = [&](int32_t v) {
    if (progressAlways)
      prog.Always(v);
    else
      prog.Changed(v);
  };
  const auto fill = [&](uint8_t* p, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
      for (int c = 0; c < C; ++c) p[i * C + c] = bg[c];
  };

  // First shear: rows of S into W1 x h.
  std::vector<uint8_t> B1(static_cast<size_t>(W1) * h * C);
  {
    TIEAccessScope acc(src, TIEDataAccess{iedRead});
    for (int32_t y = 0; y < h; ++y) {
      const double u = r > 0 ? y : h - y;
      const double skew = u * t;
      const int32_t k = Trunc(skew);
      const int32_t f = Trunc((skew - k) * 4096);
      uint8_t* o = B1.data() + static_cast<size_t>(y) * W1 * C;
      fill(o, W1);
      const uint8_t* in = SL(src, y);
      const uint8_t* left = bg;
      for (int32_t x = 0; x < w; ++x) {
        const int32_t X = k + x;
        const uint8_t* px = in + x * C;
        if (X >= 0 && X < W1)
          for (int c = 0; c < C; ++c) o[X * C + c] = antialias ? EdgeMix(left[c], px[c], f) : px[c];
        left = px;
      }
      if (antialias && f > 0 && k + w < W1 && k + w >= 0)
        for (int c = 0; c < C; ++c) o[(k + w) * C + c] = EdgeMix(left[c], bg[c], f);
      report(Trunc(y * per));
    }
  }
  S.reset();

  // Second shear: columns of the first result moved vertically into W1 x H, done row by row.
  std::vector<int32_t> kc(W1), fc(W1);
  for (int32_t x = 0; x < W1; ++x) {
    const double u = r <= 0 ? x : W1 - x;
    const double skew = u * s;
    kc[x] = Trunc(skew) - ys;
    fc[x] = Trunc((skew - Trunc(skew)) * 4096);
  }
  std::vector<uint8_t> B2(static_cast<size_t>(W1) * H * C);
  const size_t row1 = static_cast<size_t>(W1) * C;
  for (int32_t Y = 0; Y < H; ++Y) {
    uint8_t* o = B2.data() + static_cast<size_t>(Y) * row1;
    for (int32_t x = 0; x < W1; ++x) {
      const int32_t y = Y - kc[x];
      uint8_t* d = o + x * C;
      if (y >= 0 && y < h) {
        const uint8_t* px = B1.data() + static_cast<size_t>(y) * row1 + x * C;
        if (antialias) {
          const uint8_t* left = (y >= 1 && Y >= 1) ? px - row1 : bg;
          for (int c = 0; c < C; ++c) d[c] = EdgeMix(left[c], px[c], fc[x]);
        } else {
          for (int c = 0; c < C; ++c) d[c] = px[c];
        }
      } else if (y == h && antialias && fc[x] > 0) {
        const uint8_t* left = Y >= 1 ? B1.data() + static_cast<size_t>(h - 1) * row1 + x * C : bg;
        for (int c = 0; c < C; ++c) d[c] = EdgeMix(left[c], bg[c], fc[x]);
      } else {
        for (int c = 0; c < C; ++c) d[c] = bg[c];
      }
    }
    const int64_t col = std::max<int64_t>(0, static_cast<int64_t>(Y + 1) * W1 / H - 1);
    report(Trunc((h + col) * per));
  }
  B1.clear();
  B1.shrink_to_fit();

  // Third shear: rows of the second result moved horizontally into the image, W x H.
  const TIEPixelFormat pf = bmp->PixelFormat();
  // The turned picture is made beside the picture and takes its place whole; like a reallocation of the
  // picture, it drops the alpha channel.
  TIEBitmap out;
  IEPrepareResult(&out, bmp);
  IEAllocateOrRaise(&out, W, H, pf);
  if (pf == ie8p) bmp->CopyPaletteTo(&out);
  for (int32_t y = 0; y < H; ++y) {
    const double u = r > 0 ? y : H - y;
    const double skew = u * t;
    const int32_t k = Trunc(skew) - xs;
    const int32_t f = Trunc((skew - Trunc(skew)) * 4096);
    uint8_t* o = SL(&out, y);
    fill(o, W);
    const uint8_t* in = B2.data() + static_cast<size_t>(y) * row1;
    const uint8_t* left = bg;
    const int32_t x0 = std::max(0, -k), x1 = std::min(W1, W - k);
    for (int32_t x = x0; x < x1; ++x) {
      const uint8_t* px = in + x * C;
      uint8_t* d = o + (k + x) * C;
      for (int c = 0; c < C; ++c) d[c] = antialias ? EdgeMix(left[c], px[c], f) : px[c];
      left = px;
    }
    if (antialias && f > 0 && k + W1 < W && k + W1 >= 0)
      for (int c = 0; c < C; ++c) o[(k + W1) * C + c] = EdgeMix(left[c], bg[c], f);
    report(Trunc((h + W1 + y) * per));
  }
  IEPutResult(bmp, &out);
}

}  // namespace

TIEShearSizes IEShearSizes(int32_t w, int32_t h, double angleDeg) {
  TIEShearSizes z;
  const double r = angleDeg * kDegToRad;
  const double t = std::fabs(std::sin(r / 2) / std::cos(r / 2));
  const double s = std::fabs(std::sin(r));
  z.W1 = Round(h * t + w + 1);
  z.ys = Round((z.W1 - w) * s);
  z.H0 = Round(z.W1 * s + h + 1);
  z.xs = Round((z.H0 - h - z.ys) * t);
  z.H = z.H0 - 2 * z.ys;
  z.W = Round(z.H * t + z.W1 + 1 - 2 * z.xs);
  return z;
}

void _Rot90Ex(TIEBitmap* source, TIEBitmap* dest) {
  if (source && dest && !source->IsEmpty()) TurnExact(source, dest, 1);
}
void _Rot90oEx(TIEBitmap* source, TIEBitmap* dest) {
  if (source && dest && !source->IsEmpty()) TurnExact(source, dest, -1);
}
void _Rot90Ex8(TIEBitmap* source, TIEBitmap* dest) {
  if (source && dest && !source->IsEmpty()) TurnExact(source, dest, 1);
}
void _Rot90oEx8(TIEBitmap* source, TIEBitmap* dest) {
  if (source && dest && !source->IsEmpty()) TurnExact(source, dest, -1);
}

void _RotateEx(TIEBitmap* fBitmap, double fangle, bool antialias, TRGB Background,
               const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!fBitmap || fangle == 0 || fBitmap->IsEmpty()) return;
  if (fBitmap->PixelFormat() != ie24RGB) {
    TProgressRec rec;
    rec.fOnProgress = fOnProgress;
    rec.Sender = Sender;
    const int32_t bk = (Background.r != 0 && Background.g != 0 && Background.b != 0) ? 1 : 0;
    _rotate1bitEx(fBitmap, fangle, bk, rec);
    return;
  }
  const uint8_t bg[3] = {Background.b, Background.g, Background.r};
  ShearRotate<3>(fBitmap, fangle, antialias, bg, false, fOnProgress, Sender);
}

void _RotateEx8(TIEBitmap* fBitmap, double fangle, bool antialias, int32_t Background,
                const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!fBitmap || fBitmap->IsEmpty()) return;
  if (fBitmap->PixelFormat() != ie8g && fBitmap->PixelFormat() != ie8p) return;
  const uint8_t bg[1] = {static_cast<uint8_t>(Background)};
  ShearRotate<1>(fBitmap, fangle, antialias, bg, true, fOnProgress, Sender);
}

int32_t _GetPixelbw(const uint8_t* row, int32_t pix) { return row[pix >> 3] & (0x80 >> (pix & 7)); }

void _SetPixelbw(uint8_t* row, int32_t pix, int32_t vv) {
  if (vv != 0)
    row[pix >> 3] |= static_cast<uint8_t>(0x80 >> (pix & 7));
  else
    row[pix >> 3] &= static_cast<uint8_t>(~(0x80 >> (pix & 7)));
}

namespace {

// Nearest-pixel rotation of ie1g (OneBit) or ie8g/ie8p buffers, result in memory.
template <bool OneBit>
void NearestRotate(TIEBitmap* bmp, double angle, int32_t background, TProgressRec* Progress) {
  if (!bmp || bmp->IsEmpty()) return;
  const TIEPixelFormat pf = bmp->PixelFormat();
  if (OneBit ? pf != ie1g : (pf != ie8g && pf != ie8p)) return;
  // A whole number of turns leaves the picture as it is.
  if (angle == std::trunc(angle) && std::fmod(angle, 360.0) == 0) return;
  int32_t turn = 0;
  if (angle == 90 || angle == -270)
    turn = 1;
  else if (angle == -90 || angle == 270)
    turn = -1;
  else if (angle == 180 || angle == -180)
    turn = 2;
  TIEBitmap res;
  IEPrepareResult(&res, bmp);
  if (turn != 0) {
    if (Progress)
      TurnExact(bmp, &res, turn, Progress->fOnProgress, Progress->Sender);
    else
      TurnExact(bmp, &res, turn);
    if (!res.IsEmpty()) IEPutResult(bmp, &res, true);
    return;
  }
  const int32_t W = bmp->Width(), H = bmp->Height();
  const double rad = -angle / 57.295779513082320877;
  const double c = Trunc(std::cos(rad) * 10000) / 10000.0;
  const double s = Trunc(std::sin(rad) * 10000) / 10000.0;
  const int32_t NW = Trunc(std::fabs(W * c) + std::fabs(H * s));
  const int32_t NH = Trunc(std::fabs(-W * s) + std::fabs(c * H));
  if (NW <= 0 || NH <= 0) return;
  IEAllocateOrRaise(&res, NW, NH, pf);
  if (pf == ie8p) bmp->CopyPaletteTo(&res);
  std::vector<int32_t> dx(NW), dy(NW);
  for (int32_t j = 0; j < NW; ++j) {
    const double m = j - (NW / 2.0 - 0.5);
    dx[j] = Trunc(c * m);
    dy[j] = Trunc(-s * m);
  }
  TIEAccessScope acc(bmp, TIEDataAccess{iedRead});
  TIEHeldRows src(bmp);
  const double per1 = 100.0 / NH;
  int32_t last = std::numeric_limits<int32_t>::min();
  for (int32_t i = 0; i < NH; ++i) {
    const double n = i - (NH / 2.0 - 0.5);
    const int32_t x0 = Trunc(s * n + (W / 2.0 - 0.5));
    const int32_t y0 = Trunc(c * n + (H / 2.0 - 0.5));
    uint8_t* d = SL(&res, i);
    if constexpr (OneBit) {
      std::memset(d, 0, static_cast<size_t>(res.RowLen()));
      for (int32_t j = 0; j < NW; ++j) {
        const int32_t sx = x0 + dx[j], sy = y0 + dy[j];
        const bool v = (sx >= 0 && sx < W && sy >= 0 && sy < H) ? IEGetBit(src[sy], sx) : background != 0;
        if (v) IESetBit(d, j);
      }
      if (Progress && Progress->fOnProgress) {
        const int32_t p = Trunc(i * per1);
        if (p != last) {
          last = p;
          Progress->fOnProgress(Progress->Sender, p);
        }
      }
    } else {
      for (int32_t j = 0; j < NW; ++j) {
        const int32_t sx = x0 + dx[j], sy = y0 + dy[j];
        d[j] = (sx >= 0 && sx < W && sy >= 0 && sy < H) ? src[sy][sx] : static_cast<uint8_t>(background);
      }
    }
  }
  IEPutResult(bmp, &res, true);
}

}  // namespace

void _rotate1bitEx(TIEBitmap* fBitmap, double angle, int32_t background, TProgressRec& Progress) {
  NearestRotate<true>(fBitmap, angle, background, &Progress);
}

void _rotate8bit(TIEBitmap* fBitmap, double angle, int32_t background) {
  NearestRotate<false>(fBitmap, angle, background, nullptr);
}

// ---- interpolating rotation ----------------------------------------------------------------------

namespace {

// Columns [x0, x1) of 0 .. n - 1 where lo <= f(x) <= hi, for f monotone in x (either way).
template <typename F>
void MonotoneRun(F f, int32_t n, int32_t lo, int32_t hi, int32_t& x0, int32_t& x1) {
  x0 = x1 = 0;
  if (n <= 0) return;
  // First x in [0, n) where the monotone predicate p turns true (n when it never does).
  const auto firstTrue = [n](auto p) {
    int32_t a = 0, b = n;
    while (a < b) {
      const int32_t m = a + (b - a) / 2;
      if (p(m))
        b = m;
      else
        a = m + 1;
    }
    return a;
  };
  if (f(0) <= f(n - 1)) {
    x0 = firstTrue([&](int32_t x) { return f(x) >= lo; });
    x1 = firstTrue([&](int32_t x) { return f(x) > hi; });
  } else {
    x0 = firstTrue([&](int32_t x) { return f(x) <= hi; });
    x1 = firstTrue([&](int32_t x) { return f(x) < lo; });
  }
  if (x1 < x0) x1 = x0;
}

#ifdef IE_ROTATE_SIMD
// Bilinear samples of the columns x .. xb - 1 (every tap inside the source, and eight bytes readable
// from each top-left tap), four columns at a time in double precision with the scalar operations in
// the scalar order, so the bytes are the scalar loop's. Answers the first column left to the caller.
__attribute__((target("avx2"))) int32_t QRotateRun24AVX2(uint8_t* const* rows, const double* ax, const double* cx,
                                                         double by, double dy, int32_t x, int32_t xb, uint8_t* d) {
  const __m256d vby = _mm256_set1_pd(by), vdy = _mm256_set1_pd(dy);
  // Per lane: one channel of the two pixels of the lane at the left tap (int32 0, 1) and the right
  // tap (int32 2, 3); the permute then puts the four pixels' left taps low and right taps high.
  const __m256i pick[3] = {
      _mm256_setr_epi8(0, -1, -1, -1, 8, -1, -1, -1, 3, -1, -1, -1, 11, -1, -1, -1,  //
                       0, -1, -1, -1, 8, -1, -1, -1, 3, -1, -1, -1, 11, -1, -1, -1),
      _mm256_setr_epi8(1, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1, 12, -1, -1, -1,  //
                       1, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1, 12, -1, -1, -1),
      _mm256_setr_epi8(2, -1, -1, -1, 10, -1, -1, -1, 5, -1, -1, -1, 13, -1, -1, -1,  //
                       2, -1, -1, -1, 10, -1, -1, -1, 5, -1, -1, -1, 13, -1, -1, -1)};
  const __m128i interleave = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  alignas(16) int32_t J[4], K[4];
  for (; x + 4 <= xb; x += 4) {
    const __m256d fx = _mm256_sub_pd(_mm256_loadu_pd(ax + x), vby);
    const __m256d fy = _mm256_add_pd(_mm256_loadu_pd(cx + x), vdy);
    const __m256d jf = _mm256_floor_pd(fx), kf = _mm256_floor_pd(fy);
    const __m256d ux = _mm256_sub_pd(fx, jf), uy = _mm256_sub_pd(fy, kf);
    _mm_store_si128(reinterpret_cast<__m128i*>(J), _mm256_cvttpd_epi32(jf));
    _mm_store_si128(reinterpret_cast<__m128i*>(K), _mm256_cvttpd_epi32(kf));
    int64_t top[4], bottom[4];
    for (int q = 0; q < 4; ++q) {
      std::memcpy(&top[q], rows[K[q]] + 3 * static_cast<size_t>(J[q]), 8);
      std::memcpy(&bottom[q], rows[K[q] + 1] + 3 * static_cast<size_t>(J[q]), 8);
    }
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    __m128i out[3];
    for (int c = 0; c < 3; ++c) {
      const __m256i tc = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(t, pick[c]), 0xD8);
      const __m256i bc = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(b, pick[c]), 0xD8);
      const __m256d p00 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(tc));
      const __m256d p10 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(tc, 1));
      const __m256d p01 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(bc));
      const __m256d p11 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(bc, 1));
      const __m256d m0 = _mm256_add_pd(p00, _mm256_mul_pd(_mm256_sub_pd(p10, p00), ux));
      const __m256d m1 = _mm256_add_pd(p01, _mm256_mul_pd(_mm256_sub_pd(p11, p01), ux));
      out[c] = _mm256_cvttpd_epi32(_mm256_add_pd(m0, _mm256_mul_pd(_mm256_sub_pd(m1, m0), uy)));
    }
    const __m128i bytes = _mm_shuffle_epi8(
        _mm_packus_epi16(_mm_packs_epi32(out[0], out[1]), _mm_packs_epi32(out[2], _mm_setzero_si128())), interleave);
    uint8_t* o = d + 3 * static_cast<size_t>(x);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
    const uint32_t tail = static_cast<uint32_t>(_mm_extract_epi32(bytes, 2));
    std::memcpy(o + 8, &tail, 4);
  }
  return x;
}

#define IE_ROTATE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// The eight-column step uses the zero-masked forms with every lane set throughout: they compute what
// the plain forms do, but as opaque operations the compiler cannot fuse into multiply-adds (which
// would round once where the scalar loop rounds twice), and without the unset operand GCC warns about.
constexpr __mmask8 kAll8 = 0xFF;

// Byte Shift / 8 of every lane's eight tap bytes, as doubles.
template <unsigned Shift>
IE_ROTATE_AVX512 __attribute__((always_inline)) inline __m512d RotateTapByte512(__m512i v) {
  const __m512i byte = _mm512_and_si512(_mm512_maskz_srli_epi64(kAll8, v, Shift), _mm512_set1_epi64(0xFF));
  return _mm512_maskz_cvtepi32_pd(kAll8, _mm512_maskz_cvtepi64_epi32(kAll8, byte));
}

// a + (z - a) * u, rounded after each operation.
IE_ROTATE_AVX512 __attribute__((always_inline)) inline __m512d RotateLerp512(__m512d a, __m512d z, __m512d u) {
  return _mm512_maskz_add_pd(kAll8, a, _mm512_maskz_mul_pd(kAll8, _mm512_maskz_sub_pd(kAll8, z, a), u));
}

// Channel C of eight bilinear samples, the scalar loop's operations in its order, truncated to bytes
// (the low eight bytes of the answer).
template <unsigned C>
IE_ROTATE_AVX512 __attribute__((always_inline)) inline __m128i RotatePlane512(__m512i t, __m512i b, __m512d ux, __m512d uy) {
  const __m512d m0 = RotateLerp512(RotateTapByte512<8 * C>(t), RotateTapByte512<8 * (C + 3)>(t), ux);
  const __m512d m1 = RotateLerp512(RotateTapByte512<8 * C>(b), RotateTapByte512<8 * (C + 3)>(b), ux);
  return _mm256_maskz_cvtepi32_epi8(kAll8, _mm512_maskz_cvttpd_epi32(kAll8, RotateLerp512(m0, m1, uy)));
}

// Bilinear samples eight columns at a time: the same operations as QRotateRun24AVX2 in eight double lanes, the
// channels taken from each lane's eight tap bytes by shifts, and the 24 output bytes put in order by
// one byte permute. The truncating narrowing is the scalar loop's cast to a byte.
IE_ROTATE_AVX512 int32_t QRotateRun24AVX512(uint8_t* const* rows, const double* ax, const double* cx, double by,
                                            double dy, int32_t x, int32_t xb, uint8_t* d) {
  const __m512d vby = _mm512_set1_pd(by), vdy = _mm512_set1_pd(dy);
  // Byte i of the output (pixel i / 3, channel i % 3) from the narrowed channel planes, 8 bytes each.
  const __m256i order = _mm256_setr_epi8(0, 8, 16, 1, 9, 17, 2, 10, 18, 3, 11, 19, 4, 12, 20, 5, 13, 21, 6, 14, 22,
                                         7, 15, 23, 0, 0, 0, 0, 0, 0, 0, 0);
  alignas(32) int32_t J[8], K[8];
  for (; x + 8 <= xb; x += 8) {
    const __m512d fx = _mm512_maskz_sub_pd(kAll8, _mm512_loadu_pd(ax + x), vby);
    const __m512d fy = _mm512_maskz_add_pd(kAll8, _mm512_loadu_pd(cx + x), vdy);
    const __m512d jf = _mm512_maskz_roundscale_pd(kAll8, fx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d kf = _mm512_maskz_roundscale_pd(kAll8, fy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d ux = _mm512_maskz_sub_pd(kAll8, fx, jf), uy = _mm512_maskz_sub_pd(kAll8, fy, kf);
    _mm256_store_si256(reinterpret_cast<__m256i*>(J), _mm512_maskz_cvttpd_epi32(kAll8, jf));
    _mm256_store_si256(reinterpret_cast<__m256i*>(K), _mm512_maskz_cvttpd_epi32(kAll8, kf));
    const auto taps = [&](int q, int dk) {
      int64_t v;
      std::memcpy(&v, rows[K[q] + dk] + 3 * static_cast<size_t>(J[q]), 8);
      return v;
    };
    const __m512i t = _mm512_set_epi64(taps(7, 0), taps(6, 0), taps(5, 0), taps(4, 0), taps(3, 0), taps(2, 0),
                                       taps(1, 0), taps(0, 0));
    const __m512i b = _mm512_set_epi64(taps(7, 1), taps(6, 1), taps(5, 1), taps(4, 1), taps(3, 1), taps(2, 1),
                                       taps(1, 1), taps(0, 1));
    const __m128i p0 = RotatePlane512<0>(t, b, ux, uy), p1 = RotatePlane512<1>(t, b, ux, uy),
                  p2 = RotatePlane512<2>(t, b, ux, uy);
    const __m256i planes = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(p0, p1)), p2, 1);
    const __m256i bytes = _mm256_maskz_permutexvar_epi8(~__mmask32(0), order, planes);
    uint8_t* o = d + 3 * static_cast<size_t>(x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return x;
}

// True when the eight-column step may run (its byte permute needs VBMI on 256-bit registers).
inline bool HasRotateAVX512() {
  static const bool vl = __builtin_cpu_supports("avx512vl");
  return vl && IEHasAVX512VBMI();
}
#endif

// Row boundaries of Bands bands of about equal work for an interpolating rotation into dw x dh.
// Rows near the corners of the turned picture are mostly background, a plain store that costs a small
// share of an interpolated pixel, so even bands leave the middle ones with most of the work. A row's
// interpolated columns are where the source position (x - cxDest) * (c, s) + (ox - (y - cyDest) * s,
// oy + (y - cyDest) * c) lies inside W x H; the cut depends only on the sizes and the angle.
std::vector<int32_t> QRotateBandCuts(int Bands, int32_t dw, int32_t dh, double c, double s, double cxDest,
                                     double cyDest, double ox, double oy, int32_t W, int32_t H) {
  constexpr double kInsideCost = 10;  // an interpolated pixel against a background one, measured
  std::vector<double> work(size_t(dh) + 1, 0.0);
  for (int32_t y = 0; y < dh; ++y) {
    const double by = (y - cyDest) * s, dy = (y - cyDest) * c;
    double lo = 0, hi = dw;
    // Columns x where Slope * x + Offset lies in [0, Limit].
    const auto within = [&](double Slope, double Offset, double Limit) {
      if (std::fabs(Slope) < 1e-12) {
        if (Offset < 0 || Offset > Limit) hi = lo;
        return;
      }
      const double a = -Offset / Slope, b = (Limit - Offset) / Slope;
      lo = std::max(lo, std::min(a, b));
      hi = std::min(hi, std::max(a, b));
    };
    within(c, ox - by - cxDest * c, W - 1);
    within(s, oy + dy - cxDest * s, H - 1);
    work[size_t(y) + 1] = work[size_t(y)] + dw + kInsideCost * std::max(0.0, hi - lo);
  }
  std::vector<int32_t> cut(size_t(Bands) + 1, dh);
  cut[0] = 0;
  for (int b = 1; b < Bands; ++b) {
    const double share = work.back() * b / Bands;
    cut[size_t(b)] = int32_t(std::lower_bound(work.begin(), work.end(), share) - work.begin());
    cut[size_t(b)] = std::clamp(cut[size_t(b)], cut[size_t(b) - 1], dh);
  }
  return cut;
}

inline void CubicWeights(double t, double w[4]) {
  const double t2 = t * t, t3 = t2 * t;
  w[0] = -t * (1 - t) * (1 - t);
  w[1] = 1 - 2 * t2 + t3;
  w[2] = t * (1 + t - t2);
  w[3] = t2 * (t - 1);
}

// Interpolating rotation of C bytes per pixel into dst (allocated here in pf).
template <int C>
void QRotate(TIEBitmap* src, TIEBitmap* dst, double angle, const uint8_t* bg, TIEAntialiasMode Filter,
             TIEPixelFormat pf, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  const int32_t W = src->Width(), H = src->Height();
  if (W <= 0 || H <= 0) return;
  const double rad = angle * kDegToRad;
  const double tsin = std::sin(rad), tcos = std::cos(rad);
  int32_t dw = 0, dh = 0;
  IECalcRotatedBitmapSizes(W, H, (W - 1) / 2.0, (H - 1) / 2.0, -angle, dw, dh);
  if (dw <= 0 || dh <= 0) return;
  IEAllocateOrRaise(dst, dw, dh, pf);
  if (pf == ie8p) src->CopyPaletteTo(dst);
  const double cxSrc = (W - 1) / 2.0, cySrc = (H - 1) / 2.0;
  const double cxDest = (dw - 1) / 2.0, cyDest = (dh - 1) / 2.0;
  TIEAccessScope accD(dst, TIEDataAccess{iedWrite});
  if (Filter != ierBilinear && Filter != ierBicubic) {
    // Nothing is interpolated: the whole destination shows the background.
    for (int32_t y = 0; y < dh; ++y) {
      uint8_t* d = SL(dst, y);
      for (int32_t x = 0; x < dw; ++x)
        for (int c = 0; c < C; ++c) d[x * C + c] = bg[c];
    }
    return;
  }
  TIEAccessScope accS(src, TIEDataAccess{iedRead});
  TIEHeldRows rows(src);
  std::vector<double> ax(dw), cx(dw);
  for (int32_t x = 0; x < dw; ++x) {
    ax[x] = (x - cxDest) * tcos + cxSrc;
    cx[x] = (x - cxDest) * tsin + cySrc;
  }
  const auto pix = [&](int32_t j, int32_t k) -> const uint8_t* {
    if (j < 0 || j >= W || k < 0 || k >= H) return bg;
    return rows[k] + static_cast<size_t>(j) * C;
  };
  TIEProgressReporter prog(fOnProgress, Sender);
  // Destination rows in bands of about equal work (QRotateBandCuts). One worker reports after every
  // row; with several the caller reports the share of rows done while it waits.
  const int workers = std::min<int>(IEBandWorkers(dw, dh, {src, dst}), dh);
  std::vector<uint8_t*> dstRows(static_cast<size_t>(workers > 1 ? dh : 0));
  for (size_t y = 0; y < dstRows.size(); ++y) dstRows[y] = SL(dst, int32_t(y));
  std::atomic<int32_t> done{0};
  // Per row, the columns whose taps all lie inside the source are found once (the source position
  // moves monotonically along a row); only the columns outside that run test each tap.
  const bool bilinear = Filter == ierBilinear;
  const int32_t jlo = bilinear ? 0 : 1, jhi = W - 3, klo = bilinear ? 0 : 1, khi = bilinear ? H - 2 : H - 3;
  const bool avx2 = C == 3 && bilinear && IEHasAVX2();
#ifdef IE_ROTATE_SIMD
  const bool avx512 = C == 3 && bilinear && HasRotateAVX512();
#endif
  const auto one = [&](int32_t x, double by, double dy, uint8_t* d, bool inside) {
    const double fx = ax[x] - by;
    const double fy = cx[x] + dy;
    const int32_t j = FastFloor(fx), k = FastFloor(fy);
    const double ux = fx - j, uy = fy - k;
    uint8_t* o = d + static_cast<size_t>(x) * C;
    if (bilinear) {
      const uint8_t *p00, *p10, *p01, *p11;
      if (inside || (j >= 0 && j + 1 < W && k >= 0 && k + 1 < H)) {
        p00 = rows[k] + static_cast<size_t>(j) * C;
        p10 = p00 + C;
        p01 = rows[k + 1] + static_cast<size_t>(j) * C;
        p11 = p01 + C;
      } else {
        p00 = pix(j, k);
        p10 = pix(j + 1, k);
        p01 = pix(j, k + 1);
        p11 = pix(j + 1, k + 1);
      }
      for (int c = 0; c < C; ++c) {
        const double m0 = p00[c] + (p10[c] - p00[c]) * ux;
        const double m1 = p01[c] + (p11[c] - p01[c]) * ux;
        o[c] = static_cast<uint8_t>(static_cast<int32_t>(m0 + (m1 - m0) * uy));
      }
    } else {
      double wx[4], wy[4];
      CubicWeights(ux, wx);
      CubicWeights(uy, wy);
      for (int c = 0; c < C; ++c) {
        double r = 0;
        for (int q = 0; q < 4; ++q) {
          const int32_t kk = k - 1 + q;
          double rowv = 0;
          if (inside) {
            const uint8_t* rq = rows[kk] + static_cast<size_t>(j - 1) * C + c;
            for (int p = 0; p < 4; ++p) rowv += rq[p * C] * wx[p];
          } else {
            for (int p = 0; p < 4; ++p) rowv += pix(j - 1 + p, kk)[c] * wx[p];
          }
          r += rowv * wy[q];
        }
        o[c] = static_cast<uint8_t>(std::clamp(Round(r), 0, 255));
      }
    }
  };
  // Rows run in groups, and each group in column tiles: a tile's source pixels lie along a short
  // tilted strip that stays in the cache from one row of the group to the next.
  constexpr int32_t kGroupRows = 32, kTileCols = 128;
  struct TRowRuns {
    double by, dy;
    uint8_t* d;
    int32_t oa, xa, xb, ob;
  };
  const auto rowsOf = [&](int32_t first, int32_t count, int) {
    TRowRuns runs[kGroupRows];
    for (int32_t y0 = first; y0 < first + count; y0 += kGroupRows) {
      const int32_t n = std::min(kGroupRows, first + count - y0);
      for (int32_t r = 0; r < n; ++r) {
        const int32_t y = y0 + r;
        TRowRuns& u = runs[r];
        u.by = (y - cyDest) * tsin;
        u.dy = (y - cyDest) * tcos;
        u.d = workers > 1 ? dstRows[size_t(y)] : SL(dst, y);
        const double by = u.by, dy = u.dy;
        // Bilinear columns whose four taps all lie outside read the background four times, which
        // interpolates to the background exactly.
        u.oa = 0;
        u.ob = dw;
        if (bilinear) {
          int32_t a0, a1, b0, b1;
          MonotoneRun([&](int32_t x) { return FastFloor(ax[x] - by); }, dw, -1, W - 1, a0, a1);
          MonotoneRun([&](int32_t x) { return FastFloor(cx[x] + dy); }, dw, -1, H - 1, b0, b1);
          u.oa = std::max(a0, b0);
          u.ob = std::max(u.oa, std::min(a1, b1));
          for (int32_t x = 0; x < u.oa; ++x) std::memcpy(u.d + static_cast<size_t>(x) * C, bg, C);
          for (int32_t x = u.ob; x < dw; ++x) std::memcpy(u.d + static_cast<size_t>(x) * C, bg, C);
        }
        u.xa = u.xb = u.oa;
        if (jhi >= jlo && khi >= klo) {
          int32_t a0, a1, b0, b1;
          MonotoneRun([&](int32_t x) { return FastFloor(ax[x] - by); }, dw, jlo, jhi, a0, a1);
          MonotoneRun([&](int32_t x) { return FastFloor(cx[x] + dy); }, dw, klo, khi, b0, b1);
          u.xa = std::clamp(std::max(a0, b0), u.oa, u.ob);
          u.xb = std::clamp(std::min(a1, b1), u.xa, u.ob);
        }
      }
      for (int32_t tx = 0; tx < dw; tx += kTileCols) {
        const int32_t te = std::min(dw, tx + kTileCols);
        for (int32_t r = 0; r < n; ++r) {
          const TRowRuns& u = runs[r];
          for (int32_t x = std::max(u.oa, tx), e = std::min(u.xa, te); x < e; ++x) one(x, u.by, u.dy, u.d, false);
          int32_t x = std::max(u.xa, tx);
          const int32_t e = std::min(u.xb, te);
#ifdef IE_ROTATE_SIMD
          if (avx512 && x < e) x = QRotateRun24AVX512(rows.data(), ax.data(), cx.data(), u.by, u.dy, x, e, u.d);
          if (avx2 && x < e) x = QRotateRun24AVX2(rows.data(), ax.data(), cx.data(), u.by, u.dy, x, e, u.d);
#endif
          for (; x < e; ++x) one(x, u.by, u.dy, u.d, true);
          for (x = std::max(u.xb, tx); x < std::min(u.ob, te); ++x) one(x, u.by, u.dy, u.d, false);
        }
      }
      for (int32_t y = y0; y < y0 + n; ++y) {
        if (workers > 1)
          done.fetch_add(1, std::memory_order_relaxed);
        else
          prog.Always(Trunc(static_cast<double>(y) * 100 / dh));
      }
    }
  };
  // Several bands per worker, taken as workers come free, so one worker that starts late or is slowed
  // down does not leave a whole share waiting at the end.
  const int bands = workers > 1 ? int(std::min<int64_t>(int64_t(workers) * kRowBandsPerWorker, dh)) : 1;
  const std::vector<int32_t> cut = QRotateBandCuts(bands, dw, dh, tcos, tsin, cxDest, cyDest, cxSrc, cySrc, W, H);
  // The helper's band b runs the rows cut[b] .. cut[b + 1] - 1.
  const auto bandsOf = [&](int32_t First, int32_t Count, int Band) {
    rowsOf(cut[size_t(First)], cut[size_t(First + Count)] - cut[size_t(First)], Band);
  };
  IEParallelRows(bands, workers, bands, bandsOf,
                  workers > 1 && prog.Active() ? std::function<void()>([&] {
                    prog.Changed(Trunc(static_cast<double>(done.load(std::memory_order_relaxed)) * 100 / dh));
                  })
                                               : nullptr);
}

uint8_t GrayOfColor(TColor c) {
  const TRGB rgb = TColor2TRGB(ColorToRGB(c));
  const auto& g = IEGlobalSettings();
  return static_cast<uint8_t>(std::clamp(
      (rgb.r * g.RedToGrayCoef + rgb.g * g.GreenToGrayCoef + rgb.b * g.BlueToGrayCoef) / 100, 0, 255));
}

}  // namespace

void IEQRotateTo24(TIEBitmap* src, TIEBitmap* dst, double angle, TColor Background, TIEAntialiasMode Filter,
                   const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!src || !dst || src->IsEmpty() || src->PixelFormat() != ie24RGB) return;
  const TRGB b = TColor2TRGB(ColorToRGB(Background));
  const uint8_t bg[3] = {b.b, b.g, b.r};
  QRotate<3>(src, dst, angle, bg, Filter, ie24RGB, fOnProgress, Sender);
}

void IEQRotateTo8(TIEBitmap* src, TIEBitmap* dst, double angle, int32_t Background, TIEAntialiasMode Filter) {
  if (!src || !dst || src->IsEmpty()) return;
  const TIEPixelFormat pf = src->PixelFormat();
  if (pf != ie8g && pf != ie8p) return;
  const uint8_t bg[1] = {static_cast<uint8_t>(Background)};
  QRotate<1>(src, dst, angle, bg, Filter, pf, nullptr, nullptr);
}

void IEQRotateTo(TIEBitmap* src, TIEBitmap* dst, double angle, TColor Background, TIEAntialiasMode Filter,
                 const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!src || !dst || src->IsEmpty()) return;
  switch (src->PixelFormat()) {
    case ie8p:
    case ie8g:
      IEQRotateTo8(src, dst, angle, GrayOfColor(Background), Filter);
      return;
    case ie24RGB:
      IEQRotateTo24(src, dst, angle, Background, Filter, fOnProgress, Sender);
      return;
    default: {
      TIEBitmap tmp;
      if (IECopyAs24(src, tmp))
        IEQRotateTo24(&tmp, dst, angle, Background, Filter, fOnProgress, Sender);
      return;
    }
  }
}

void IEQRotate(TIEBitmap* src, double angle, TColor Background, TIEAntialiasMode Filter,
               const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!src || src->IsEmpty()) return;
  TIEBitmap tmp;
  IEPrepareResult(&tmp, src);
  IEQRotateTo(src, &tmp, angle, Background, Filter, fOnProgress, Sender);
  if (!tmp.IsEmpty()) IEPutResult(src, &tmp, true);
}

void IEQRotate8(TIEBitmap* src, double angle, int32_t Background, TIEAntialiasMode Filter) {
  if (!src || src->IsEmpty()) return;
  TIEBitmap tmp;
  IEPrepareResult(&tmp, src);
  IEQRotateTo8(src, &tmp, angle, Background, Filter);
  if (!tmp.IsEmpty()) IEPutResult(src, &tmp, true);
}

// ---- general rotation ----------------------------------------------------------------------------

void IEGRotateTo(TIEBitmap* src, TIEBitmap* dst, double angle, TColor Background,
                 const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!src || !dst || src->IsEmpty()) return;
  const TIEPixelFormat pf = src->PixelFormat();
  if (angle == std::trunc(angle) && std::fabs(angle) < 2147483647.0 && Trunc(angle) % 90 == 0) {
    const int32_t q = Trunc(angle) % 360;
    if (q == 0)
      dst->Assign(src);
    else if (q == 90 || q == -270)
      TurnExact(src, dst, 1, fOnProgress, Sender);
    else if (q == 180 || q == -180)
      TurnExact(src, dst, 2, fOnProgress, Sender);
    else
      TurnExact(src, dst, -1, fOnProgress, Sender);
    return;
  }
  const int32_t W = src->Width(), H = src->Height();
  const double rad = angle * kDegToRad;
  const double cs = std::cos(rad), sn = std::sin(rad);
  const int32_t dw = Round(std::fabs(cs * W) + std::fabs(sn * H));
  const int32_t dh = Round(std::fabs(sn * W) + std::fabs(cs * H));
  if (dw <= 0 || dh <= 0) return;
  IEAllocateOrRaise(dst, dw, dh, pf);
  if (pf == ie8p) src->CopyPaletteTo(dst);
  dst->Fill(pf == ie1g ? 0.0 : static_cast<double>(ColorToRGB(Background)));
  const int32_t C = IEBytesPerPixel(pf);
  const double cxSrc = (W - 1) / 2.0, cySrc = (H - 1) / 2.0;
  const double cxDest = (dw - 1) / 2.0, cyDest = (dh - 1) / 2.0;
  std::vector<double> ax(dw), cx(dw);
  for (int32_t x = 0; x < dw; ++x) {
    ax[x] = (x - cxDest) * cs + cxSrc;
    cx[x] = (x - cxDest) * sn + cySrc;
  }
  TIEAccessScope accS(src, TIEDataAccess{iedRead});
  TIEHeldRows rows(src);
  TIEProgressReporter prog(fOnProgress, Sender);
  for (int32_t y = 0; y < dh; ++y) {
    const double by = (y - cyDest) * sn, dy = (y - cyDest) * cs;
    uint8_t* d = SL(dst, y);
    for (int32_t x = 0; x < dw; ++x) {
      const int32_t sx = RoundSmall(ax[x] - by);
      const int32_t sy = RoundSmall(cx[x] + dy);
      if (sx < 0 || sx >= W || sy < 0 || sy >= H) continue;
      const uint8_t* s = rows[sy];
      switch (C) {
        case 0:
          if (IEGetBit(s, sx)) IESetBit(d, x);
          break;
        case 1:
          d[x] = s[sx];
          break;
        case 3:
          d[x * 3] = s[sx * 3];
          d[x * 3 + 1] = s[sx * 3 + 1];
          d[x * 3 + 2] = s[sx * 3 + 2];
          break;
        default:
          std::memcpy(d + static_cast<size_t>(x) * C, s + static_cast<size_t>(sx) * C, C);
          break;
      }
    }
    prog.Changed(Trunc(static_cast<double>(y) * 100 / dh));
  }
}

void IEGRotate(TIEBitmap* src, double angle, TColor Background, const TIEProgressEvent& fOnProgress,
               TObject* Sender) {
  if (!src || src->IsEmpty()) return;
  TIEBitmap tmp;
  IEPrepareResult(&tmp, src);
  IEGRotateTo(src, &tmp, angle, Background, fOnProgress, Sender);
  if (!tmp.IsEmpty()) IEPutResult(src, &tmp, true);
}
