// Lookup-table tone operations. Every routine builds its tables once per call, then walks the rows through
// the buffer's row access and maps each value with a table lookup; floating point stays in the tables.
#include "imaging/proc/tone/ietone.h"

#include <atomic>
#include <bit>
#include <functional>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define IE_TONE_VBMI 1
#endif

using namespace ietone;

namespace ietone {

TGrayCoefs ReadGrayCoefs() {
  const auto& s = IEGlobalSettings();
  return {s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef};
}

#ifdef IE_TONE_VBMI
#define IE_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// A 256-entry byte table held in four registers: two permutes look up the low and the high half for
// 64 bytes at once, the top bit of each byte picks between them.
IE_VBMI inline __m512i Look64(__m512i v, const __m512i* t) {
  const __m512i lo = _mm512_permutex2var_epi8(t[0], v, t[1]);
  const __m512i hi = _mm512_permutex2var_epi8(t[2], v, t[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
}

// 64 pixels (three blocks of 64 bytes) per step; answers the pixels done. Block k starts at byte phase
// k (64 = 1 mod 3), so its lanes hold blue, green and red in the order the phase's masks give.
IE_VBMI int64_t MapSpan24VBMI(uint8_t* p, int64_t n, const uint8_t* TR, const uint8_t* TG, const uint8_t* TB) {
  __m512i r[4], g[4], b[4];
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm512_loadu_si512(TR + 64 * i);
    g[i] = _mm512_loadu_si512(TG + 64 * i);
    b[i] = _mm512_loadu_si512(TB + 64 * i);
  }
  const bool one = std::memcmp(TR, TG, 256) == 0 && std::memcmp(TR, TB, 256) == 0;
  __mmask64 blue[3] = {0, 0, 0}, green[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i) {
      if ((k + i) % 3 == 0) blue[k] |= __mmask64(1) << i;
      if ((k + i) % 3 == 1) green[k] |= __mmask64(1) << i;
    }
  int64_t x = 0;
  for (; x + 64 <= n; x += 64, p += 192)
    for (int k = 0; k < 3; ++k) {
      const __m512i v = _mm512_loadu_si512(p + 64 * k);
      __m512i out = Look64(v, r);
      if (!one) {
        out = _mm512_mask_blend_epi8(blue[k], out, Look64(v, b));
        out = _mm512_mask_blend_epi8(green[k], out, Look64(v, g));
      }
      _mm512_storeu_si512(p + 64 * k, out);
    }
  return x;
}
#endif

// Maps n pixels (bytes blue, green, red) through one table per channel. Four pixels are three words: reading
// and writing whole words halves the memory operations of the byte-by-byte loop. Where the processor
// permutes bytes in 64-byte registers, whole blocks of 64 pixels go that way first.
void MapSpan24(uint8_t* p, int64_t n, const uint8_t* TR, const uint8_t* TG, const uint8_t* TB) {
  static_assert(std::endian::native == std::endian::little, "word lanes are laid out little-endian");
  auto lane = [](const uint8_t* T, uint32_t w, int k) { return static_cast<uint32_t>(T[(w >> (8 * k)) & 255]) << (8 * k); };
  int64_t i = 0;
#ifdef IE_TONE_VBMI
  if (n >= 64 && IEHasAVX512VBMI()) {
    i = MapSpan24VBMI(p, n, TR, TG, TB);
    p += i * 3;
  }
#endif
  for (; i + 4 <= n; i += 4, p += 12) {
    uint32_t a, b, c;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 4, 4);
    std::memcpy(&c, p + 8, 4);
    a = lane(TB, a, 0) | lane(TG, a, 1) | lane(TR, a, 2) | lane(TB, a, 3);
    b = lane(TG, b, 0) | lane(TR, b, 1) | lane(TB, b, 2) | lane(TG, b, 3);
    c = lane(TR, c, 0) | lane(TB, c, 1) | lane(TG, c, 2) | lane(TR, c, 3);
    std::memcpy(p, &a, 4);
    std::memcpy(p + 4, &b, 4);
    std::memcpy(p + 8, &c, 4);
  }
  for (; i < n; ++i, p += 3) {
    p[0] = TB[p[0]];
    p[1] = TG[p[1]];
    p[2] = TR[p[2]];
  }
}

}  // namespace ietone

namespace {

// Rows y0 .. ye - 1 through Map(row, y), split over the band workers. One worker calls Row(y) after every
// row; with several the caller calls Row with the last of the rows done so far (counted from y0) while it
// waits, so the progress rises to that of the last row.
template <typename MapRow, typename RowDone>
void ForRows(TIEBitmap* bitmap, int32_t y0, int32_t ye, int32_t w, bool report, MapRow&& Map, RowDone&& Row) {
  const int32_t n = ye - y0;
  if (n <= 0) return;
  const int workers = IEBandWorkers(w, n, {bitmap});
  if (workers <= 1 && (report || IEStoredInFile(bitmap))) {
    for (int32_t y = y0; y < ye; ++y) {
      Map(static_cast<uint8_t*>(bitmap->GetScanLine(y)), y);
      Row(y);
    }
    return;
  }
  // Rows in memory order within each band (the progress counts rows, whatever their order).
  std::vector<uint8_t*> rows(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) rows[size_t(i)] = static_cast<uint8_t*>(bitmap->GetScanLine(y0 + i));
  const bool upwards = IERowsUpwards(rows.front(), rows.back());
  std::atomic<int32_t> done{0};
  int32_t last = -1;
  IEParallelRows(
      n, workers,
      [&](int32_t first, int32_t count, int) {
        IEForRows(first, count, upwards, [&](int32_t i) {
          Map(rows[size_t(i)], y0 + i);
          done.fetch_add(1, std::memory_order_relaxed);
        });
      },
      report ? std::function<void()>([&] {
        const int32_t d = done.load(std::memory_order_relaxed);
        if (d > 0 && d != last) Row(y0 + d - 1);
        last = d;
      })
             : nullptr);
}

// Maps every pixel of the rectangle through one table per channel (ie24RGB: bytes blue, green, red).
void MapRect24(TIEBitmap* bitmap, const uint8_t* TR, const uint8_t* TG, const uint8_t* TB, const TRowSpan& span,
               const TIEProgressEvent& OnProgress, TObject* Sender) {
  TRectProgress pr(OnProgress, Sender, span.y1, span.ye - 1);
  ForRows(
      bitmap, span.y1, span.ye, span.xe - span.x1, static_cast<bool>(OnProgress),
      [&](uint8_t* row, int32_t) { MapSpan24(row + static_cast<int64_t>(span.x1) * 3, span.xe - span.x1, TR, TG, TB); },
      [&](int32_t y) { pr.Row(y); });
}

// Map(row) over every row of the bitmap with the buffer rule; with several workers the last report is 100.
template <typename MapRow>
void ForAllRows(TIEBitmap* bitmap, const TBufferProgress& pr, MapRow&& Map) {
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  const bool several = IEBandWorkers(w, h, {bitmap}) > 1;
  ForRows(
      bitmap, 0, h, w, pr.Active(), [&](uint8_t* row, int32_t) { Map(row); },
      [&](int32_t y) { pr.Row(several ? y + 1 : y); });
}

// Every pixel of the bitmap through one table per channel.
void MapAll24(TIEBitmap* bitmap, const uint8_t* TR, const uint8_t* TG, const uint8_t* TB, const TBufferProgress& pr) {
  const int32_t w = bitmap->Width();
  ForAllRows(bitmap, pr, [&](uint8_t* row) { MapSpan24(row, w, TR, TG, TB); });
}

void Identity(uint8_t* T) {
  for (int i = 0; i < 256; ++i) T[i] = static_cast<uint8_t>(i);
}

}  // namespace

// ---- gamma ---------------------------------------------------------------------------------------------------

void _IEGammaCorrect_RGB8(TIEBitmap* bitmap, double Gamma, TIEChannels Channel, const TIEProgressEvent& OnProgress,
                          TObject* Sender) {
  if (!Is24(bitmap) || !(Gamma > 0) || !std::isfinite(Gamma)) return;
  const bool doR = Channel.Contains(iecRed), doG = Channel.Contains(iecGreen), doB = Channel.Contains(iecBlue);
  if (!doR && !doG && !doB) return;
  uint8_t T[256];
  auto BuildLUT = [&T](double g) {
    const long double e = 1.0L / g;
    for (int i = 0; i < 256; ++i) T[i] = ClampByte(RoundL(std::pow(static_cast<long double>(i) / 255, e) * 255));
  };
  BuildLUT(Gamma);
  uint8_t I[256];
  Identity(I);
  const int32_t h = bitmap->Height();
  const TBufferProgress pr(OnProgress, Sender, h, true);
  MapAll24(bitmap, doR ? T : I, doG ? T : I, doB ? T : I, pr);
}

void _IEGammaCorrect_RGB16(TIEBitmap* bitmap, double Gamma, TIEChannels Channel, const TIEProgressEvent& OnProgress,
                           TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie48RGB || !(Gamma > 0) || !std::isfinite(Gamma)) return;
  const bool doR = Channel.Contains(iecRed), doG = Channel.Contains(iecGreen), doB = Channel.Contains(iecBlue);
  if (!doR && !doG && !doB) return;
  std::vector<uint16_t> T(65536);
  auto BuildLUT = [&T](double g) {
    const long double e = 1.0L / g;
    for (int i = 0; i < 65536; ++i)
      T[static_cast<size_t>(i)] = ClampWord(RoundL(std::pow(static_cast<long double>(i) / 65535, e) * 65535));
  };
  BuildLUT(Gamma);
  const uint16_t* t = T.data();
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  const TBufferProgress pr(OnProgress, Sender, h, true);
  ForAllRows(bitmap, pr, [&](uint8_t* row) {
    uint16_t* p = reinterpret_cast<uint16_t*>(row);
    uint16_t* const e = p + static_cast<int64_t>(w) * 3;
    if (doR && doG && doB) {
      for (; p < e; ++p) *p = t[*p];
    } else {
      for (; p < e; p += 3) {  // words red, green, blue
        if (doR) p[0] = t[p[0]];
        if (doG) p[1] = t[p[1]];
        if (doB) p[2] = t[p[2]];
      }
    }
  });
}

// ---- brightness, contrast, saturation ---------------------------------------------------------------------------

void IEAdjustBrightnessContrastSaturation(TIEBitmap* bitmap, int32_t BrightFactor, int32_t Contrast, int32_t SatFactor,
                                          const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  // Beyond +-100 the cosine passes through zero; keep the documented range so the tables stay finite.
  int32_t C = std::clamp(Contrast, -100, 100);
  if (C == 100) C = 99;
  const int64_t bf = BrightFactor;
  const int64_t sf = std::clamp(SatFactor, 0, 512);  // Saturation -100..100
  const long double k = C > 0 ? 1.0L / std::cos(C * 0.015707963267948966L) : std::cos(C * 0.015708L);
  uint8_t CT[256], L[256];
  for (int i = 0; i < 256; ++i) CT[i] = ClampByte(RoundL((i - 170) * k + 170));
  for (int i = 0; i < 256; ++i) L[i] = CT[ClampByte((bf * i + 256 - bf) / 256)];
  int32_t V[256];
  for (int j = 0; j < 256; ++j)
    V[j] = static_cast<uint16_t>(static_cast<uint32_t>(sf * (j + 1)) >> 8);
  int32_t G[768];
  for (int s = 0; s < 768; ++s) G[s] = s / 3 - V[s / 3];
  // G[s] + V[c] lies within -512..767: one table indexed with that offset saves the clamping per value.
  uint8_t LL[1280];
  for (int v = -512; v < 768; ++v) LL[v + 512] = L[ClampByte(v)];
  const uint8_t* lc = LL + 512;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  const TBufferProgress pr(OnProgress, Sender, h);
  ForAllRows(bitmap, pr, [&](uint8_t* p) {
    uint8_t* const e = p + static_cast<int64_t>(w) * 3;
    for (; p < e; p += 3) {
      const int32_t g = G[p[0] + p[1] + p[2]];
      p[0] = lc[g + V[p[0]]];
      p[1] = lc[g + V[p[1]]];
      p[2] = lc[g + V[p[2]]];
    }
  });
}

// ---- RGB offsets, contrast curves --------------------------------------------------------------------------------

void _IntensityRGBAll(TIEBitmap* bitmap, int32_t r, int32_t g, int32_t b, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  uint8_t TR[256], TG[256], TB[256];
  for (int i = 0; i < 256; ++i) {
    TR[i] = ClampByte(static_cast<int64_t>(i) + r);
    TG[i] = ClampByte(static_cast<int64_t>(i) + g);
    TB[i] = ClampByte(static_cast<int64_t>(i) + b);
  }
  MapRect24(bitmap, TR, TG, TB, span, OnProgress, Sender);
}

void _ContrastRGB(TIEBitmap* bitmap, double Amount, int32_t PivotR, int32_t PivotG, int32_t PivotB, int32_t x1,
                  int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap) || !std::isfinite(Amount)) return;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  const long double f = Amount >= 0 ? 1 + static_cast<long double>(Amount) / 10
                                    : 1 - std::sqrt(-static_cast<long double>(Amount)) / 10;
  uint8_t TR[256], TG[256], TB[256];
  auto Build = [f](uint8_t* T, int32_t p) {
    for (int i = 0; i < 256; ++i) T[i] = ClampByte(RoundL(p + (static_cast<long double>(i) - p) * f));
  };
  Build(TR, PivotR);
  Build(TG, PivotG);
  Build(TB, PivotB);
  MapRect24(bitmap, TR, TG, TB, span, OnProgress, Sender);
}

void IEContrast3(TIEBitmap* bitmap, int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen, bool DoBlue,
                 const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap) || Change == 0) return;
  Change = std::clamp(Change, -255, 255);
  Midpoint = std::clamp(Midpoint, -100, 100);
  const long double f = Change >= 0 ? static_cast<long double>(Change) / 50 + 1
                                    : 1 / (5 - (static_cast<long double>(Change) + 100) / 25);
  const int32_t q = Midpoint + 100;
  uint8_t T[256], I[256];
  for (int i = 0; i < 256; ++i) T[i] = ClampByte(TruncL((i - q) * f + q));
  Identity(I);
  MapAll24(bitmap, DoRed ? T : I, DoGreen ? T : I, DoBlue ? T : I,
           TBufferProgress(OnProgress, Sender, bitmap->Height()));
}

// ---- intensity band ----------------------------------------------------------------------------------------------

void IEIntensity(TIEBitmap* bitmap, int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB, bool DoRed,
                 bool DoGreen, bool DoBlue, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  LoLimit = std::clamp(LoLimit, 0, 255);
  HiLimit = std::clamp(HiLimit, 0, 255);
  if (LoLimit == 255 || HiLimit == 0 || HiLimit <= LoLimit || Change == 0 || HiLimit - LoLimit < 2) return;
  const int32_t h = static_cast<int32_t>(TruncL(static_cast<long double>(HiLimit - LoLimit) / 2 + LoLimit));
  const double step = static_cast<double>(Change) / (h - LoLimit);
  int64_t A[256], D[256];
  for (int i = 0; i < 256; ++i) {
    A[i] = i;
    D[i] = 0;
  }
  double s = 0.0;
  for (int i = LoLimit; i <= h; ++i) {
    s = s + step;
    A[i] = TruncL(i + static_cast<long double>(s));
    D[i] = TruncL(s);
  }
  for (int i = h + 1; i <= HiLimit; ++i) {
    s = s - step;
    A[i] = TruncL(i + static_cast<long double>(s));
    D[i] = TruncL(s);
  }
  const int32_t w = bitmap->Width(), H = bitmap->Height();
  const TBufferProgress pr(OnProgress, Sender, H);
  if (UseAverageRGB) {
    // Per average level: the value each channel value takes, as 256 x 256 would be too large; the offset
    // is limited so that adding it to 0..255 cannot overflow.
    int32_t Off[256];
    for (int i = 0; i < 256; ++i) Off[i] = static_cast<int32_t>(std::clamp<int64_t>(D[i], -256, 256));
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* p = static_cast<uint8_t*>(bitmap->GetScanLine(y));
      uint8_t* const e = p + static_cast<int64_t>(w) * 3;
      for (; p < e; p += 3) {
        const int32_t d = Off[(p[0] + p[1] + p[2]) / 3];
        if (DoBlue) p[0] = ClampByte(p[0] + d);
        if (DoGreen) p[1] = ClampByte(p[1] + d);
        if (DoRed) p[2] = ClampByte(p[2] + d);
      }
      pr.Row(y);
    }
    return;
  }
  uint8_t T[256], I[256];
  for (int i = 0; i < 256; ++i) T[i] = ClampByte(A[i]);  // A is limited to the channel range
  Identity(I);
  MapAll24(bitmap, DoRed ? T : I, DoGreen ? T : I, DoBlue ? T : I, pr);
}

// ---- thresholds ----------------------------------------------------------------------------------------------------

void IEApplyThreshold(TIEBitmap* bitmap, TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal, int32_t x1,
                      int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  if (DownLimit == TRGB{0, 0, 0} && UpLimit == TRGB{255, 255, 255}) return;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  uint8_t TR[256], TG[256], TB[256];
  auto Build = [](uint8_t* T, uint8_t dl, uint8_t ul, uint8_t dv, uint8_t uv) {
    for (int i = 0; i < 256; ++i) {
      int c = i;
      if (c <= dl) c = dv;
      if (c > ul) c = uv;
      T[i] = static_cast<uint8_t>(c);
    }
  };
  Build(TR, DownLimit.r, UpLimit.r, DownVal.r, UpVal.r);
  Build(TG, DownLimit.g, UpLimit.g, DownVal.g, UpVal.g);
  Build(TB, DownLimit.b, UpLimit.b, DownVal.b, UpVal.b);
  MapRect24(bitmap, TR, TG, TB, span, OnProgress, Sender);
}

void IEThreshold2(TIEBitmap* bitmap, int32_t LoThreshold, int32_t HiThreshold, bool Red, bool Green, bool Blue,
                  int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  LoThreshold = std::clamp(LoThreshold, 0, 255);
  HiThreshold = std::clamp(HiThreshold, 0, 255);
  const double k1 = LoThreshold == 0 ? 255.0 : 255.0 / LoThreshold;
  const double k2 = HiThreshold == 0 ? 255.0 : 255.0 / HiThreshold;
  uint8_t T[256], I[256];
  for (int i = 0; i < 256; ++i) {
    int64_t t = ClampByte(TruncL(i + (255 - i) / static_cast<long double>(k1)));
    if (t > LoThreshold) t = TruncL(t / static_cast<long double>(k2));
    T[i] = ClampByte(t);
  }
  Identity(I);
  MapRect24(bitmap, Red ? T : I, Green ? T : I, Blue ? T : I, span, OnProgress, Sender);
}

// ---- levels stretch ------------------------------------------------------------------------------------------------

void IEHistEqualize(TIEBitmap* bitmap, TRGB LoThresh, TRGB HiThresh, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(bitmap)) return;
  HiThresh.r = std::max<uint8_t>(HiThresh.r, 1);
  HiThresh.g = std::max<uint8_t>(HiThresh.g, 1);
  HiThresh.b = std::max<uint8_t>(HiThresh.b, 1);
  if (LoThresh == HiThresh) return;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  uint8_t TR[256], TG[256], TB[256];
  auto Build = [](uint8_t* T, int32_t lo, int32_t hi) {
    const int32_t d = 255 - lo == 0 ? 1 : 255 - lo;
    uint8_t T1[256], T2[256];
    for (int i = 0; i < 256; ++i) {
      T1[i] = ClampByte(RoundL(static_cast<long double>(i - lo) / d * 255));
      T2[i] = ClampByte(RoundL(static_cast<long double>(i) / hi * 255));
    }
    for (int i = 0; i < 256; ++i) T[i] = T2[T1[i]];
  };
  Build(TR, LoThresh.r, HiThresh.r);
  Build(TG, LoThresh.g, HiThresh.g);
  Build(TB, LoThresh.b, HiThresh.b);
  MapRect24(bitmap, TR, TG, TB, span, OnProgress, Sender);
}
