// Chroma key. Distances are measured in the CbCr plane, so lightness does not count, except for a white
// key, where chroma alone would take every grey down to black.
#include "imaging/proc/colour/iechromakey.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iedefs.h"
#include "imaging/util/iesimd.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

using namespace ietone;

namespace {

constexpr long double kCbR = 0.000661725490196L, kCbG = 0.00129905882353L, kCbB = 0.00196078431373L;
constexpr long double kCrR = 0.00196078431373L, kCrG = 0.00164192156863L, kCrB = 0.000318862745098L;

// The products of each channel value, so a pixel's chroma is three lookups and the same sums in the same
// precision as the formula.
struct TChromaTables {
  long double cbr[256], cbg[256], cbb[256], crr[256], crg[256], crb[256];
  TChromaTables() {
    for (int v = 0; v < 256; ++v) {
      cbr[v] = kCbR * v;
      cbg[v] = kCbG * v;
      cbb[v] = kCbB * v;
      crr[v] = kCrR * v;
      crg[v] = kCrG * v;
      crb[v] = kCrB * v;
    }
  }
  void Get(const TRGB& c, double& Cb, double& Cr) const {
    Cb = static_cast<double>(0.5L - cbr[c.r] - cbg[c.g] + cbb[c.b]);
    Cr = static_cast<double>(0.5L + crr[c.r] - crg[c.g] - crb[c.b]);
  }
};

const TChromaTables& Chroma() {
  static const TChromaTables t;
  return t;
}

double ChromaDistance(double cb1, double cr1, double cb2, double cr2) {
  const double a = cb1 - cb2, b = cr1 - cr2;
  return std::sqrt(a * a / 2 + b * b / 2);
}

// a * b / c rounded to the nearest integer, halves to even (non-negative a, b; positive c).
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  const int64_t n = int64_t(a) * b, q = n / c, r = n % c;
  return static_cast<int32_t>(2 * r > c || (2 * r == c && (q & 1)) ? q + 1 : q);
}

// Degrees between two hues round the circle (0..180).
int32_t HueGap(int32_t a, int32_t b) {
  const int32_t d = std::abs(a - b) % 360;
  return std::min(d, 360 - d);
}

}  // namespace

void RGBToCbCr(const TRGB& rgb, double& Cb, double& Cr) { Chroma().Get(rgb, Cb, Cr); }

double IEGuessTolerance(TIEBitmap* bitmap, TIEMask* mask, TRGB KeyColor, int32_t x1, int32_t y1, int32_t x2,
                        int32_t y2) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return 0;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return 0;
  TIEMask* m = mask && !mask->IsEmpty() ? mask : nullptr;
  double cb0, cr0;
  RGBToCbCr(KeyColor, cb0, cr0);
  double best = 0;
  for (int32_t y = sp.y1; y < sp.ye; ++y) {
    const TRGB* p = static_cast<const TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = sp.x1; x < sp.xe; ++x) {
      if (m && !m->IsPointInside(x + m->X1(), y + m->Y1())) continue;
      double cb, cr;
      RGBToCbCr(p[x], cb, cr);
      best = std::max(best, ChromaDistance(cb, cr, cb0, cr0));
    }
  }
  return 3 * best;
}

void IEGuessChromaKeyColor(TIEBitmap* bitmap, TRGB& KeyColor, bool CalcTolerance, double& Tolerance) {
  Tolerance = 210.0;
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  if (W < 3 || H < 3) {
    // The grid's cells would be empty: the whole picture stands for the key.
    KeyColor = IEAverageRGB(bitmap, nullptr, 0, 0, W, H, KeyColor);
    if (CalcTolerance) Tolerance = IEGuessTolerance(bitmap, nullptr, KeyColor, 0, 0, W, H);
    return;
  }
  const int32_t cw = W / 3, ch = H / 3;
  const int32_t iw = MulDiv(cw, 66, 100), ih = MulDiv(ch, 66, 100);
  auto offset = [](int32_t cell, int32_t inner, int32_t j) {
    if (j == 0) return MulDiv(cell, 10, 100);
    if (j == 1) return (cell - inner) / 2;
    return cell - MulDiv(cell, 10, 100) - inner;
  };
  int32_t bestSpread = INT32_MAX, bx = 0, by = 0;
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) {
      const int32_t ax = j * cw + offset(cw, iw, j), ay = i * ch + offset(ch, ih, i);
      int32_t spread = 0;
      const TRGB avg = IEAverageRGB_Sample(bitmap, nullptr, ax, ay, ax + iw, ay + ih, 225, spread);
      if (spread < bestSpread) {
        bestSpread = spread;
        KeyColor = avg;
        bx = ax;
        by = ay;
      }
    }
  if (CalcTolerance) Tolerance = IEGuessTolerance(bitmap, nullptr, KeyColor, bx, by, bx + iw, by + ih);
}

namespace {

struct TKeyParams {
  double t;
  int32_t Saturation;
  bool WhiteKey;
  double cb0, cr0;
  int32_t H0;
  int32_t HueReduction;
  double Exponent, Factor;
};

// A pixel that stays: opaque, its saturation lowered by closeness of hue when asked.
inline void KeepPixel(TRGB& c, uint8_t& a, int32_t h, int32_t s, int32_t v, const TKeyParams& k) {
  a = 255;
  if (k.HueReduction > 0) {
    const double closeness = 1 - HueGap(h, k.H0) / 180.0;
    if (closeness > 0) HSV2RGB(c, h, s - Trunc(std::pow(closeness, k.Exponent) * s * k.Factor), v);
  }
}

// The documented step of one pixel, every measure taken in full.
inline void KeyPixel(TRGB& c, uint8_t& a, const TKeyParams& k, const TChromaTables& ct) {
  double cb, cr;
  ct.Get(c, cb, cr);
  const double d = ChromaDistance(cb, cr, k.cb0, k.cr0);
  int32_t h, s, v;
  RGB2HSV(c, h, s, v);
  bool key = d <= k.t && s >= k.Saturation;
  // Chroma ignores lightness: a white key also asks the pixel to be light.
  if (key && k.WhiteKey) key = (255 - (0.299 * c.r + 0.587 * c.g + 0.114 * c.b)) / 255 <= k.t;
  if (key) {
    c = TRGB{0, 0, 0};
    a = 0;
    return;
  }
  KeepPixel(c, a, h, s, v, k);
}

// The same step for a pixel whose side of the tolerance is already settled (not for a white key). The
// saturation is only needed to remove a pixel under a saturation limit or to lower a kept one's.
inline void KeyPixelSettled(TRGB& c, uint8_t& a, bool within, const TKeyParams& k) {
  if (within && k.Saturation <= 0) {  // every saturation is at least 0
    c = TRGB{0, 0, 0};
    a = 0;
    return;
  }
  if (!within && k.HueReduction <= 0) {
    a = 255;
    return;
  }
  int32_t h, s, v;
  RGB2HSV(c, h, s, v);
  if (within && s >= k.Saturation) {
    c = TRGB{0, 0, 0};
    a = 0;
    return;
  }
  KeepPixel(c, a, h, s, v, k);
}

// Single-precision chroma distances stray from the extended-precision ones by less than 1e-6; a pixel
// farther than kChromaNear from the tolerance is on the same side of it either way.
constexpr double kChromaNear = 1e-5;

#if defined(__x86_64__) && defined(__GNUC__)
#define IE_CHROMA_AVX2 1
#define IE_AVX2 __attribute__((target("avx2")))

// The first four bytes of l and of h as eight floats.
IE_AVX2 inline __m256 Wide8(__m128i l, __m128i h) {
  return _mm256_cvtepi32_ps(_mm256_set_m128i(_mm_cvtepu8_epi32(h), _mm_cvtepu8_epi32(l)));
}

// Eight pixels per step from two 16-byte loads 12 bytes apart: the chroma distance in single precision
// against the tolerance widened and narrowed by kChromaNear; settled pixels take the settled step, the
// others the full one. Answers the pixels done.
IE_AVX2 int32_t KeyRowAVX2(TRGB* p, uint8_t* a, int32_t W, const TKeyParams& k, const TChromaTables& ct) {
  const __m128i split = _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 cbR = _mm256_set1_ps(float(kCbR)), cbG = _mm256_set1_ps(float(kCbG)), cbB = _mm256_set1_ps(float(kCbB));
  const __m256 crR = _mm256_set1_ps(float(kCrR)), crG = _mm256_set1_ps(float(kCrG)), crB = _mm256_set1_ps(float(kCrB));
  const __m256 cb0 = _mm256_set1_ps(float(k.cb0)), cr0 = _mm256_set1_ps(float(k.cr0));
  const __m256 tIn = _mm256_set1_ps(float(k.t - kChromaNear)), tOut = _mm256_set1_ps(float(k.t + kChromaNear));
  const bool plain = k.Saturation <= 0 && k.HueReduction <= 0;
  int32_t x = 0;
  for (; int64_t(x) * 3 + 28 <= int64_t(W) * 3; x += 8) {
    uint8_t* q = reinterpret_cast<uint8_t*>(p + x);
    const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), split);
    const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), split);
    const __m256 B = Wide8(lo, hi);
    const __m256 G = Wide8(_mm_srli_si128(lo, 4), _mm_srli_si128(hi, 4));
    const __m256 R = Wide8(_mm_srli_si128(lo, 8), _mm_srli_si128(hi, 8));
    const __m256 cb = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(half, _mm256_mul_ps(cbR, R)), _mm256_mul_ps(cbG, G)),
                                    _mm256_mul_ps(cbB, B));
    const __m256 cr = _mm256_sub_ps(_mm256_sub_ps(_mm256_add_ps(half, _mm256_mul_ps(crR, R)), _mm256_mul_ps(crG, G)),
                                    _mm256_mul_ps(crB, B));
    const __m256 da = _mm256_sub_ps(cb, cb0), db = _mm256_sub_ps(cr, cr0);
    const __m256 d = _mm256_sqrt_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(da, da), _mm256_mul_ps(db, db)), half));
    const int in = _mm256_movemask_ps(_mm256_cmp_ps(d, tIn, _CMP_LE_OQ));
    const int out = _mm256_movemask_ps(_mm256_cmp_ps(d, tOut, _CMP_GT_OQ));
    if (plain && (in | out) == 0xFF) {
      uint64_t alpha = 0;
      for (int i = 0; i < 8; ++i) {
        if (in & (1 << i)) p[x + i] = TRGB{0, 0, 0};
        else alpha |= uint64_t(255) << (8 * i);
      }
      std::memcpy(a + x, &alpha, 8);
      continue;
    }
    for (int i = 0; i < 8; ++i) {
      if ((in | out) & (1 << i)) KeyPixelSettled(p[x + i], a[x + i], (in >> i) & 1, k);
      else KeyPixel(p[x + i], a[x + i], k, ct);
    }
  }
  return x;
}
#endif

void KeyRow(TRGB* p, uint8_t* a, int32_t W, const TKeyParams& k, const TChromaTables& ct) {
  int32_t x = 0;
#ifdef IE_CHROMA_AVX2
  if (!k.WhiteKey && IEHasAVX2()) x = KeyRowAVX2(p, a, W, k, ct);
#endif
  for (; x < W; ++x) KeyPixel(p[x], a[x], k, ct);
}

// Keys the picture's rows in place, making its alpha channel when it has none.
void KeyInPlace(TIEBitmap* bitmap, const TKeyParams k, const TIEProgressEvent& OnProgress, TObject* Sender) {
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  const bool hadAlpha = bitmap->HasAlphaChannel();
  TIEBitmap* alpha = bitmap->AlphaChannel();
  const TChromaTables& ct = Chroma();
  // Rows are independent. One worker reports after every row; several report the rows done while the
  // caller waits.
  const int workers = IEBandWorkers(W, H, {bitmap, alpha});
  if (workers <= 1) {
    for (int32_t y = 0; y < H; ++y) {
      KeyRow(static_cast<TRGB*>(bitmap->GetScanLine(y)), static_cast<uint8_t*>(alpha->GetScanLine(y)), W, k, ct);
      if (OnProgress) OnProgress(Sender, Trunc(static_cast<double>(y) / H * 100));
    }
  } else {
    std::atomic<bool> begun{false};
    try {
      // The rows' addresses, the picture's then the alpha channel's, in a block of the kept memory.
      const TIEScratchBlock addresses(size_t(H) * 2 * sizeof(void*));
      TRGB** const rows = reinterpret_cast<TRGB**>(addresses.Data());
      uint8_t** const alphaRows = reinterpret_cast<uint8_t**>(rows + H);
      for (int32_t y = 0; y < H; ++y) {
        rows[size_t(y)] = static_cast<TRGB*>(bitmap->GetScanLine(y));
        alphaRows[size_t(y)] = static_cast<uint8_t*>(alpha->GetScanLine(y));
      }
      TIEBandProgress progress(H, [&](int32_t per) { OnProgress(Sender, per); });
      IEParallelBands(
          H, workers,
          [&](int32_t first, int32_t count, int) {
            begun.store(true, std::memory_order_relaxed);
            for (int32_t y = first; y < first + count; ++y) {
              KeyRow(rows[size_t(y)], alphaRows[size_t(y)], W, k, ct);
              progress.Add(1);
            }
          },
          OnProgress ? std::function<void()>([&] { progress.Report(); }) : nullptr);
    } catch (...) {
      // The bands' memory ran short before any began: the picture goes back to having no alpha channel.
      if (!hadAlpha && !begun.load(std::memory_order_relaxed)) bitmap->RemoveAlphaChannel(false);
      throw;
    }
  }
  alpha->SetFull(false);
}

// Keying followed by steps on the alpha alone (noise removal, feathering), which take memory of their own.
// The picture must come out keyed and cleaned or not touched at all, so everything that can run short
// happens first: the keying decides each pixel into scratch without changing it, the alpha steps run on
// that scratch, and only then one pass that takes no memory puts the pixels and the alpha in.
void KeyThenCleanAlpha(TIEBitmap* bitmap, const TKeyParams k, int32_t FeatherEdges, bool RemoveNoise,
                       const TIEProgressEvent& OnProgress, TObject* Sender) {
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  const size_t RW = static_cast<size_t>(W);
  const TChromaTables& ct = Chroma();
  const int workers = IEBandWorkers(W, H, {bitmap, bitmap->GetAlphaChannelOpt()});
  // Which pixels go (0) and which stay (255). Hue reduction changes only kept pixels, never the choice.
  // Every byte is written below, so the scratch is not zeroed first; it and the feathered ramps come from the
  // kept memory, so a call repeated maps nothing afresh.
  const size_t N = RW * static_cast<size_t>(H);
  const TIEScratchBlock keyedBlock(N);
  uint8_t* const keyed = keyedBlock.Data();
  {
    TKeyParams decide = k;
    decide.HueReduction = 0;
    // The row is keyed on a copy, so the kernels that key in place give the choice untouched: each band's
    // copy on cache lines of its own, in one block of the kept memory.
    const size_t copyBytes = (RW * sizeof(TRGB) + 63) / 64 * 64;
    const TIEScratchBlock copies(copyBytes * size_t(IEBandCount(H, workers)) + 64);
    uint8_t* const firstCopy = copies.Data() + (64 - reinterpret_cast<uintptr_t>(copies.Data()) % 64) % 64;
    auto keyRows = [&](int32_t first, int32_t count, int band, const std::function<void(int32_t)>& rowDone) {
      TRGB* copy = reinterpret_cast<TRGB*>(firstCopy + size_t(band) * copyBytes);
      for (int32_t y = first; y < first + count; ++y) {
        std::memcpy(copy, bitmap->GetScanLine(y), RW * sizeof(TRGB));
        KeyRow(copy, &keyed[size_t(y) * RW], W, decide, ct);
        rowDone(y);
      }
    };
    if (workers <= 1) {
      keyRows(0, H, 0, [&](int32_t y) {
        if (OnProgress) OnProgress(Sender, Trunc(static_cast<double>(y) / H * 100));
      });
    } else {
      TIEBandProgress progress(H, [&](int32_t per) { OnProgress(Sender, per); });
      IEParallelBands(
          H, workers,
          [&](int32_t first, int32_t count, int band) { keyRows(first, count, band, [&](int32_t) { progress.Add(1); }); },
          OnProgress ? std::function<void()>([&] { progress.Report(); }) : nullptr);
    }
  }
  // The alpha after noise removal: specks and pinholes of the key cleaned.
  TIEBitmap cleaned;
  if (RemoveNoise) {
    cleaned.SetMinFileSize(INT64_MAX);
    if (!cleaned.Allocate(W, H, ie8g)) throw std::bad_alloc();
    for (int32_t y = 0; y < H; ++y) std::memcpy(cleaned.GetScanLine(y), &keyed[size_t(y) * RW], RW);
    _kf_kfill(&cleaned, false, false, 6, 6, false);
  }
  // The feathered alpha's ramps; its smoothing is written into the picture's alpha below.
  TIEScratchBlock rampedBlock;
  uint8_t* ramped = nullptr;
  if (FeatherEdges > 0) {
    rampedBlock.Reset(N);
    ramped = rampedBlock.Data();
    for (int32_t y = 0; y < H; ++y)
      std::memcpy(&ramped[size_t(y) * RW], RemoveNoise ? cleaned.GetScanLine(y) : &keyed[size_t(y) * RW], RW);
    IEFeatherRamps(ramped, W, H, FeatherEdges, workers);
  }
  const bool hadAlpha = bitmap->HasAlphaChannel();
  // Several workers take the rows' addresses first, the picture's then the alpha channel's.
  const TIEScratchBlock addresses(workers > 1 ? size_t(H) * 2 * sizeof(void*) : 0);
  TRGB** const rows = reinterpret_cast<TRGB**>(addresses.Data());
  uint8_t** const alphaRows = rows ? reinterpret_cast<uint8_t**>(rows + H) : nullptr;
  std::vector<uint8_t> bandFull(size_t(std::max(workers, 1)), 1);
  TIEBitmap* alpha = bitmap->AlphaChannel();
  const bool reduce = k.HueReduction > 0;
  auto putRows = [&](int32_t first, int32_t count, int band) {
    bool full = true;
    for (int32_t y = first; y < first + count; ++y) {
      TRGB* p = rows ? rows[size_t(y)] : static_cast<TRGB*>(bitmap->GetScanLine(y));
      uint8_t* a = alphaRows ? alphaRows[size_t(y)] : static_cast<uint8_t*>(alpha->GetScanLine(y));
      const uint8_t* key = &keyed[size_t(y) * RW];
      for (int32_t x = 0; x < W; ++x) {
        if (key[x] == 0) {
          p[x] = TRGB{0, 0, 0};
        } else if (reduce) {
          int32_t h, s, v;
          uint8_t kept;
          RGB2HSV(p[x], h, s, v);
          KeepPixel(p[x], kept, h, s, v, k);
        }
      }
      if (FeatherEdges > 0) {
        const uint8_t* up = &ramped[size_t(std::max(y - 1, 0)) * RW];
        const uint8_t* dn = &ramped[size_t(std::min(y + 1, H - 1)) * RW];
        full = IEFeatherSmoothRow(up, &ramped[size_t(y) * RW], dn, a, W) && full;
      } else {
        std::memcpy(a, cleaned.GetScanLine(y), RW);
      }
    }
    bandFull[size_t(band)] = full;
  };
  // Nothing takes memory past the start of the bands, which either runs them all or none.
  std::atomic<bool> begun{false};
  try {
    // Rows kept in a file are mapped on the first look, which can fail: it is taken before any change.
    (void)bitmap->GetScanLine(0);
    (void)alpha->GetScanLine(0);
    for (int32_t y = 0; rows && y < H; ++y) {
      rows[size_t(y)] = static_cast<TRGB*>(bitmap->GetScanLine(y));
      alphaRows[size_t(y)] = static_cast<uint8_t*>(alpha->GetScanLine(y));
    }
    if (workers <= 1) {
      begun.store(true, std::memory_order_relaxed);
      putRows(0, H, 0);
    } else {
      IEParallelBands(H, workers, [&](int32_t first, int32_t count, int band) {
        begun.store(true, std::memory_order_relaxed);
        putRows(first, count, band);
      });
    }
  } catch (...) {
    // Nothing was put in: the picture goes back to having no alpha channel.
    if (!hadAlpha && !begun.load(std::memory_order_relaxed)) bitmap->RemoveAlphaChannel(false);
    throw;
  }
  // As the keying leaves it, then as feathering finds it.
  alpha->SetFull(FeatherEdges > 0 && std::all_of(bandFull.begin(), bandFull.end(), [](uint8_t f) { return f != 0; }));
  if (FeatherEdges > 0) bitmap->Changed();
}

}  // namespace

void IERemoveChromaKey(TIEBitmap* bitmap, TRGB KeyColor, double Tolerance, int32_t Saturation, int32_t FeatherEdges,
                       int32_t HueReduction, bool RemoveNoise, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  TKeyParams k{};
  k.t = Tolerance / 3;
  k.WhiteKey = KeyColor.r == 255 && KeyColor.g == 255 && KeyColor.b == 255;
  k.Saturation = k.WhiteKey ? 0 : Saturation;
  RGBToCbCr(KeyColor, k.cb0, k.cr0);
  int32_t S0, V0;
  RGB2HSV(KeyColor, k.H0, S0, V0);
  k.HueReduction = HueReduction;
  k.Exponent = 2;
  k.Factor = 3;
  switch (HueReduction) {
    case 1: k.Exponent = 8, k.Factor = 1; break;
    case 2: k.Exponent = 4, k.Factor = 1; break;
    case 3: k.Exponent = 2, k.Factor = 1; break;
    case 4: k.Exponent = 2, k.Factor = 2; break;
    default: break;
  }
  if (RemoveNoise || FeatherEdges > 0)
    KeyThenCleanAlpha(bitmap, k, FeatherEdges, RemoveNoise, OnProgress, Sender);
  else
    KeyInPlace(bitmap, k, OnProgress, Sender);
}

void _SetTransparentColors(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB MinColor,
                           TRGB MaxColor, int32_t Alpha, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie24RGB && pf != ie1g) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  const double step = 100 / (static_cast<double>(sp.ye - sp.y1) - 0.5);
  const uint8_t av = static_cast<uint8_t>(Alpha);
  TIEBitmap* alpha = bitmap->AlphaChannel();
  const bool white = MinColor.r > 0;
  for (int32_t y = sp.y1; y < sp.ye; ++y) {
    uint8_t* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
    const uint8_t* r = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = sp.x1; x < sp.xe; ++x) {
      bool hit;
      if (pf == ie24RGB) {
        const TRGB& c = reinterpret_cast<const TRGB*>(r)[x];
        hit = c.r >= MinColor.r && c.r <= MaxColor.r && c.g >= MinColor.g && c.g <= MaxColor.g && c.b >= MinColor.b &&
              c.b <= MaxColor.b;
      } else {
        hit = ((r[x >> 3] & (0x80 >> (x & 7))) != 0) == white;
      }
      if (hit) a[x] = av;
    }
    if (OnProgress) OnProgress(Sender, Trunc((y - sp.y1 + 1) * step));
  }
  alpha->SyncFull();
}
