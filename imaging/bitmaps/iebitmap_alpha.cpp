// The alpha channel: a second ie8g buffer of the owner's size, created on demand fully opaque.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"

TIEBitmap* TIEBitmap::GetAlphaChannel() {
  if (fIsAlpha) return nullptr;
  if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(GetWidth(), GetHeight(), fLocation);
  return fAlphaChannel.get();
}

TIEBitmap* TIEBitmap::GetAlphaChannelOpt() { return fAlphaChannel.get(); }

void TIEBitmap::ReplaceAlphaChannel(std::unique_ptr<TIEBitmap>&& Value) {
  if (Value && Value.get() == fAlphaChannel.get()) {
    // Already ours: the second owner must not free it.
    (void)Value.release();
    return;
  }
  if (Value) {
    if (fIsAlpha) throw EIEException("An alpha channel cannot have an alpha channel");
    if (Value->GetWidth() != GetWidth() || Value->GetHeight() != GetHeight())
      throw EIEException("The alpha channel must have the size of the image");
  }
  fAlphaChannel = std::move(Value);
  if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
  Changed();
}

std::unique_ptr<TIEBitmap> TIEBitmap::DetachAlphaChannel(bool CreateIfNotExists) {
  if (CreateIfNotExists && !fAlphaChannel) GetAlphaChannel();
  std::unique_ptr<TIEBitmap> r = std::move(fAlphaChannel);
  if (r) Changed();
  return r;
}

void TIEBitmap::SyncAlphaChannel(bool AntiAlias) {
  if (!fAlphaChannel) {
    GetAlphaChannel();
    return;
  }
  if (fAlphaChannel->GetPixelFormat() != ie8g) fAlphaChannel->SetPixelFormat(ie8g);
  const int32_t w = GetWidth(), h = GetHeight();
  if (fAlphaChannel->GetWidth() != w || fAlphaChannel->GetHeight() != h)
    fAlphaChannel->Resample(w, h, AntiAlias ? rfBicubic : rfNone, false);
  fAlphaChannel->SyncFull();
  SyncFull();
}

void TIEBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
  if (fIsAlpha || !fAlphaChannel) return;
  if (Merge) BlendAlpha(BackgroundColor);
  fAlphaChannel.reset();
  Changed();
}

void TIEBitmap::BlendAlpha(TColor Color) {
  if (fPixelFormat != ie24RGB || !fAlphaChannel) return;
  TIEBitmap* a = fAlphaChannel.get();
  const int32_t w = std::min(fWidth, a->fWidth), h = std::min(fHeight, a->fHeight);
  const TRGB bk = TColor2TRGB(Color);
  const int32_t bB = bk.b, bG = bk.g, bR = bk.r;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* arow = static_cast<const uint8_t*>(a->GetScanLine(y));
    TRGB* px = static_cast<TRGB*>(GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      const int32_t al = arow[x];
      if (al == 255) continue;  // opaque: exactly the pixel
      TRGB& p = px[x];
      if (al == 0) {
        p.b = static_cast<uint8_t>(bB);
        p.g = static_cast<uint8_t>(bG);
        p.r = static_cast<uint8_t>(bR);
        continue;
      }
      // bc + floor(a * (c - bc) / 256), with an arithmetic shift for the floor.
      p.b = static_cast<uint8_t>(bB + (((al * 1024) * (p.b - bB)) >> 18));
      p.g = static_cast<uint8_t>(bG + (((al * 1024) * (p.g - bG)) >> 18));
      p.r = static_cast<uint8_t>(bR + (((al * 1024) * (p.r - bR)) >> 18));
    }
  }
}

namespace {

// One pixel of a ramp: below the running value's target the pixel is raised to v + step (at most 255),
// else the running value takes the pixel.
inline void RampPixel(uint8_t& p, int32_t& v, int32_t step) {
  const int32_t val = p;
  if (v < val) {
    v = std::min(v + step, 255);
    p = static_cast<uint8_t>(v);
  } else {
    v = val;
  }
}

// The ramp of n pixels along a row, from p in direction dir.
void RampLine(uint8_t* p, ptrdiff_t dir, int32_t n, int32_t step) {
  int32_t v = 0;
  for (int32_t i = 0; i < n; ++i, p += dir) RampPixel(*p, v, step);
}

// One row of the column ramps for n columns at once: v holds each column's running value. Every column
// is a line of its own, so walking all of them a row at a time is walking each one in turn. min(v +
// step, 255) is the saturating byte sum once the step is capped at 255.
void RampAcross(uint8_t* p, uint8_t* v, size_t n, int32_t step) {
  size_t i = 0;
  const uint8_t s8 = static_cast<uint8_t>(std::min(step, 255));
#ifdef __SSE2__
  const __m128i s = _mm_set1_epi8(static_cast<char>(s8)), zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i val = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    const __m128i notBelow = _mm_cmpeq_epi8(_mm_subs_epu8(val, run), zero);  // run >= val
    const __m128i out = _mm_or_si128(_mm_and_si128(notBelow, val), _mm_andnot_si128(notBelow, _mm_adds_epu8(run, s)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), out);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), out);
  }
#endif
  for (; i < n; ++i) {
    const uint8_t val = p[i];
    if (v[i] < val) p[i] = static_cast<uint8_t>(std::min(v[i] + s8, 255));
    v[i] = p[i];
  }
}

}  // namespace

bool IEFeatherSmoothRow(const uint8_t* up, const uint8_t* cur, const uint8_t* dn, uint8_t* out, int32_t w) {
  auto one = [&](int32_t x) {
    if (cur[x] == 0) return out[x] = 0;
    const int32_t left = x > 0 ? cur[x - 1] : 0;
    const int32_t right = x < w - 1 ? cur[x + 1] : 0;
    return out[x] = static_cast<uint8_t>((left + right + up[x] + dn[x]) / 4);
  };
  bool full = one(0) == 255;
  int32_t x = 1;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  __m128i all = _mm_set1_epi8(-1);
  auto sum16 = [&](__m128i a, __m128i b, __m128i c, __m128i d, bool hi) {
    auto w16 = [&](__m128i q) { return hi ? _mm_unpackhi_epi8(q, zero) : _mm_unpacklo_epi8(q, zero); };
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(w16(a), w16(b)), _mm_add_epi16(w16(c), w16(d))), 2);
  };
  for (; x + 17 <= w; x += 16) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + x - 1));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + x + 1));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dn + x));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + x));
    const __m128i avg = _mm_packus_epi16(sum16(l, r, u, d, false), sum16(l, r, u, d, true));
    const __m128i res = _mm_andnot_si128(_mm_cmpeq_epi8(c, zero), avg);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), res);
    all = _mm_and_si128(all, res);
  }
  full = full && _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) == 0xFFFF;
#endif
  for (; x < w; ++x) full = (one(x) == 255) && full;
  return full;
}

void IEFeatherRamps(uint8_t* a, int32_t w, int32_t h, int32_t iFeatherDepth, int workers) {
  // A depth beyond 255 would give a step of 0 and wipe out every non-zero value.
  const int32_t depth = std::min(iFeatherDepth, 255);
  if (depth <= 0 || w <= 0 || h <= 0) return;
  const size_t W = static_cast<size_t>(w);
  const int32_t step = 256 / depth;
  IEParallelBands(h, workers, [&](int32_t first, int32_t count, int) {
    for (int32_t y = first; y < first + count; ++y) {
      uint8_t* row = &a[y * W];
      RampLine(row, 1, w, step);
      RampLine(row + (w - 1), -1, w, step);
    }
  });
  // Each band of columns carries its run row by row: the runs of all bands lie side by side in one block
  // of the kept memory (a band's columns apart from the next band's), so a call repeated maps nothing afresh.
  constexpr int32_t kBlock = 256;
  const TIEScratchBlock runs(W + 64);
  uint8_t* const run0 = runs.Data() + (64 - reinterpret_cast<uintptr_t>(runs.Data()) % 64) % 64;
  IEParallelBands((w + kBlock - 1) / kBlock, workers, [&](int32_t first, int32_t count, int) {
    const size_t x0 = size_t(first) * kBlock, n = std::min(W, size_t(first + count) * kBlock) - x0;
    uint8_t* const v = run0 + x0;
    std::fill_n(v, n, uint8_t(0));
    for (int32_t y = 0; y < h; ++y) RampAcross(&a[y * W + x0], v, n, step);
    std::fill_n(v, n, uint8_t(0));
    for (int32_t y = h - 1; y >= 0; --y) RampAcross(&a[y * W + x0], v, n, step);
  });
}

// The ramps of rows run on the band workers by rows, those of columns by blocks of columns, and the
// smoothing reads the ramped copy and writes the alpha rows directly, so no second copy is needed.
void TIEBitmap::FeatherAlphaEdges(int32_t iFeatherDepth) {
  if (fIsAlpha || !fAlphaChannel) return;
  TIEBitmap* A = fAlphaChannel.get();
  const int32_t w = A->GetWidth(), h = A->GetHeight();
  if (w > 0 && h > 0 && !A->IsEmpty()) {
    const size_t W = static_cast<size_t>(w);
    // Every byte is copied in below, so the working copy (kept memory: a call repeated maps nothing afresh)
    // is left uninitialised rather than zeroed first.
    const TIEScratchBlock block(W * static_cast<size_t>(h));
    uint8_t* const a = block.Data();
    {
      TIEAccessScope rd(A, {iedRead});
      for (int32_t y = 0; y < h; ++y) std::memcpy(&a[y * W], A->GetScanLine(y), W);
    }
    const int workers = IEBandWorkers(w, h, {A});
    IEFeatherRamps(a, w, h, iFeatherDepth, workers);
    {
      TIEAccessScope wr(A, {iedWrite});
      // Several workers take the row addresses first on this thread; one (always so for rows kept in a
      // temporary file) asks for each row as it comes.
      std::vector<uint8_t*> rows(workers > 1 ? static_cast<size_t>(h) : 0);
      for (size_t y = 0; y < rows.size(); ++y) rows[y] = static_cast<uint8_t*>(A->GetScanLine(int32_t(y)));
      std::vector<uint8_t> bandFull(size_t(std::max(workers, 1)), 1);
      IEParallelBands(h, workers, [&](int32_t first, int32_t count, int band) {
        bool full = true;
        for (int32_t y = first; y < first + count; ++y) {
          const uint8_t* up = &a[static_cast<size_t>(std::max(y - 1, 0)) * W];
          const uint8_t* dn = &a[static_cast<size_t>(std::min(y + 1, h - 1)) * W];
          uint8_t* out = rows.empty() ? static_cast<uint8_t*>(A->GetScanLine(y)) : rows[size_t(y)];
          full = IEFeatherSmoothRow(up, &a[y * W], dn, out, w) && full;
        }
        bandFull[size_t(band)] = full;
      });
      A->fFull = std::all_of(bandFull.begin(), bandFull.end(), [](uint8_t f) { return f != 0; });
    }
  }
  Changed();
}
