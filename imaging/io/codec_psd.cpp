// Photoshop documents. Reading takes the merged composite; writing produces one layer that carries
// the transparency plus the merged composite, so image editors show the cut-out's alpha.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define IE_PSD_SSSE3 1
#endif

#include "imaging/io/iocodecs.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/util/iesimd.h"
#include "platform/core/Streams.h"

namespace {

const char* F = "PSD";

// PackBits decoding of exactly n bytes.
void UnpackBits(const uint8_t* s, size_t len, uint8_t* d, size_t n) {
  size_t i = 0, o = 0;
  while (o < n) {
    if (i >= len) IEDamaged(F, "a compressed row is truncated");
    int8_t c = static_cast<int8_t>(s[i++]);
    if (c >= 0) {
      size_t k = static_cast<size_t>(c) + 1;
      if (i + k > len || o + k > n) IEDamaged(F, "a compressed row is damaged");
      std::memcpy(d + o, s + i, k);
      i += k;
      o += k;
    } else if (c != -128) {
      size_t k = static_cast<size_t>(1 - c);
      if (i >= len || o + k > n) IEDamaged(F, "a compressed row is damaged");
      std::memset(d + o, s[i++], k);
      o += k;
    }
  }
}

void PutResource(std::vector<uint8_t>& o, uint16_t id, const uint8_t* data, size_t len) {
  o.insert(o.end(), {'8', 'B', 'I', 'M'});
  IEPutBE16(o, id);
  IEPutBE16(o, 0);  // empty name, padded
  IEPutBE32(o, static_cast<uint32_t>(len));
  o.insert(o.end(), data, data + len);
  if (len & 1) o.push_back(0);
}

// Walks an image-resource block; answers false at the first malformed entry.
template <typename Fn>
void ForEachResource(const uint8_t* d, size_t n, Fn fn) {
  size_t p = 0;
  while (p + 12 <= n) {
    if (std::memcmp(d + p, "8BIM", 4) != 0) return;
    const uint16_t id = static_cast<uint16_t>((d[p + 4] << 8) | d[p + 5]);
    size_t q = p + 6;
    const size_t nameLen = d[q];
    q += (nameLen + 2) & ~size_t(1);
    if (q + 4 > n) return;
    const uint32_t len = (static_cast<uint32_t>(d[q]) << 24) | (d[q + 1] << 16) | (d[q + 2] << 8) | d[q + 3];
    q += 4;
    if (len > n - q) return;
    fn(id, d + p, q + len - p, d + q, len);
    p = q + len + (len & 1);
  }
}

}  // namespace

size_t IEReadPSD(const uint8_t* Data, size_t Size, TIEDecodedImage& Img, TIOParams& Params, TIEIOProgress& Progress) {
  TIEByteReader r(Data, Size, F);
  if (std::memcmp(r.Take(4), "8BPS", 4) != 0) IEDamaged(F, "the signature \"8BPS\" is missing");
  const uint16_t version = r.BE16();
  if (version != 1 && version != 2) IEUnsupported(F, "version " + IntToStr(version));
  const bool psb = version == 2;
  r.Skip(6);
  const uint16_t channels = r.BE16();
  const uint32_t H = r.BE32(), W = r.BE32();
  const uint16_t depth = r.BE16(), mode = r.BE16();
  if (channels == 0 || channels > 56) IEDamaged(F, IntToStr(channels) + " channels");
  if (W == 0 || H == 0 || W > 300000 || H > 300000) IEDamaged(F, "the picture size is " + IntToStr(W) + " x " + IntToStr(H));
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) IEUnsupported(F, IntToStr(depth) + " bits per channel");
  int base;
  switch (mode) {
    case 0: base = 1; if (depth != 1) IEDamaged(F, "a bitmap document must have 1 bit per channel"); break;
    case 1: case 2: case 7: case 8: base = 1; break;
    case 3: case 9: base = 3; break;
    case 4: base = 4; break;
    default: IEUnsupported(F, "colour mode " + IntToStr(mode));
  }
  if (channels < base) IEDamaged(F, "fewer channels than the colour mode needs");
  if (depth == 1 && mode != 0) IEDamaged(F, "1-bit channels outside bitmap mode");
  const uint32_t cmLen = r.BE32();
  const uint8_t* cm = r.Take(cmLen);
  const uint32_t resLen = r.BE32();
  const uint8_t* res = r.Take(resLen);
  std::vector<uint8_t> iptc;
  ForEachResource(res, resLen, [&](uint16_t id, const uint8_t* whole, size_t wholeLen, const uint8_t* d, uint32_t len) {
    if (id == 0x03ED && len >= 16) {
      const uint32_t hr = (static_cast<uint32_t>(d[0]) << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
      const uint32_t vr = (static_cast<uint32_t>(d[8]) << 24) | (d[9] << 16) | (d[10] << 8) | d[11];
      const uint16_t hu = static_cast<uint16_t>((d[4] << 8) | d[5]);
      const double f = hu == 2 ? 2.54 : 1.0;
      if (hr >> 16) Params.DpiX = static_cast<int32_t>(std::lround((hr / 65536.0) * f));
      if (vr >> 16) Params.DpiY = static_cast<int32_t>(std::lround((vr / 65536.0) * f));
    } else if (id == 0x040F) {
      Params.ICC_Profile.assign(d, d + len);
    } else if (id == 0x0404) {
      iptc.insert(iptc.end(), whole, whole + wholeLen);
      if (wholeLen & 1) iptc.push_back(0);
    } else if (id == 0x0424) {
      Params.XMP_Data.assign(d, d + len);
    } else if (id == 0x0422) {
      Params.EXIF_Data.assign(d, d + len);
    }
  });
  if (!iptc.empty()) Params.IPTC_Data = iptc;
  // Layer and mask section: only the sign of the layer count matters here (negative: the first
  // extra channel of the composite is its transparency).
  const uint64_t lmLen = psb ? r.BE64() : r.BE32();
  const size_t lmStart = r.Pos();
  if (lmLen > r.Left()) r.Truncated();
  int layerCount = 0;
  if (lmLen >= (psb ? 10u : 6u)) {
    const uint64_t liLen = psb ? r.BE64() : r.BE32();
    if (liLen >= 2) layerCount = static_cast<int16_t>(r.BE16());
  }
  r.Seek(lmStart + static_cast<size_t>(lmLen));
  const uint16_t comp = r.BE16();
  const int extra = channels - base;
  const bool alpha = extra > 0 && (layerCount < 0 || lmLen == 0) && mode != 0 && mode != 2 && mode != 7 && mode != 8;
  const int used = base + (alpha ? 1 : 0);
  const size_t bytesPerRow = depth == 1 ? (W + 7) / 8 : static_cast<size_t>(W) * (depth / 8);
  TIEPixelFormat pf;
  switch (mode) {
    case 0: pf = ie1g; break;
    case 2: pf = ie8p; break;
    case 1: case 7: case 8: pf = depth == 16 ? ie16g : (depth == 32 ? ie32f : ie8g); break;
    case 3: pf = depth == 8 ? ie24RGB : ie48RGB; break;
    case 4: pf = ieCMYK; break;
    default: pf = ieCIELab; break;
  }
  if (mode == 2 && depth != 8) IEUnsupported(F, "indexed colour with " + IntToStr(depth) + " bits");
  // Plane data of every channel used; checked against the data before any allocation.
  std::vector<const uint8_t*> rawRows;
  std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(used));
  if (comp == 0) {
    const double need = static_cast<double>(bytesPerRow) * H * channels;
    if (need > static_cast<double>(r.Left())) IEDamaged(F, "the pixel data is truncated");
  } else if (comp == 1) {
    const size_t cntSize = psb ? 4 : 2;
    if (static_cast<double>(H) * channels * cntSize > static_cast<double>(r.Left())) IEDamaged(F, "the row table is truncated");
    // PackBits expands at most 128 times.
    if (static_cast<double>(bytesPerRow) * H * used > static_cast<double>(r.Left()) * 128.0 + 65536.0)
      IEDamaged(F, "the picture size does not match the data");
  } else {
    IEUnsupported(F, "composite compression " + IntToStr(comp));
  }
  if (static_cast<int64_t>(W) * H > IEGetMaxImagePixels())
    throw EIEException("The PSD picture is too large: " + IntToStr(W) + " x " + IntToStr(H) + " pixels exceeds the limit of " +
                       IntToStr(IEGetMaxImagePixels()) + " pixels");
  // The row-count table is read and checked before any plane is allocated: each row needs at least two
  // bytes per 128 of its bytes, and the rows must fit in the data left.
  std::vector<uint32_t> counts;
  if (comp == 1) {
    counts.resize(static_cast<size_t>(H) * channels);
    for (auto& c : counts) c = psb ? r.BE32() : r.BE16();
    const uint64_t minRow = 2 * ((static_cast<uint64_t>(bytesPerRow) + 127) / 128);
    uint64_t sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(H) * used; ++i) {
      if (counts[i] < minRow) IEDamaged(F, "a row is shorter than its width needs");
      sum += counts[i];
    }
    if (sum > r.Left()) IEDamaged(F, "the pixel data is truncated");
  }
  for (auto& p : planes) p.resize(bytesPerRow * H);
  if (comp == 0) {
    for (int c = 0; c < used; ++c) std::memcpy(planes[c].data(), r.Take(bytesPerRow * H), bytesPerRow * H);
  } else {
    const size_t cntSize = psb ? 4 : 2;
    for (int c = 0; c < used; ++c) {
      for (uint32_t y = 0; y < H; ++y) {
        const uint32_t n = counts[static_cast<size_t>(c) * H + y];
        UnpackBits(r.Take(n), n, planes[c].data() + bytesPerRow * y, bytesPerRow);
      }
      Progress.Step(c + 1, used + 1);
    }
    (void)cntSize;
  }
  Img.Allocate(static_cast<int32_t>(W), static_cast<int32_t>(H), pf, F);
  if (alpha) Img.AllocateAlpha();
  if (pf == ie8p) {
    std::vector<TRGB> pal;
    for (int i = 0; i < 256; ++i)
      pal.push_back(cmLen >= 768 ? TRGB{cm[512 + i], cm[256 + i], cm[i]} : TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
    Img.Palette = pal;
    Params.ColorMap = pal;
  }
  Params.BitsPerSample = depth;
  Params.SamplesPerPixel = channels;
  auto s8 = [&](int c, size_t y, size_t x) -> uint8_t {
    const uint8_t* p = planes[c].data() + bytesPerRow * y;
    if (depth == 8) return p[x];
    if (depth == 16) return p[2 * x];
    uint32_t u = (static_cast<uint32_t>(p[4 * x]) << 24) | (p[4 * x + 1] << 16) | (p[4 * x + 2] << 8) | p[4 * x + 3];
    float f;
    std::memcpy(&f, &u, 4);
    if (std::isnan(f)) return 0;  // clamp lets NaN through, and NaN has no integer
    return static_cast<uint8_t>(std::clamp(f * 255.0f + 0.5f, 0.0f, 255.0f));
  };
  auto s16 = [&](int c, size_t y, size_t x) -> uint16_t {
    const uint8_t* p = planes[c].data() + bytesPerRow * y;
    if (depth == 16) return static_cast<uint16_t>((p[2 * x] << 8) | p[2 * x + 1]);
    if (depth == 8) return static_cast<uint16_t>(p[x] * 257);
    uint32_t u = (static_cast<uint32_t>(p[4 * x]) << 24) | (p[4 * x + 1] << 16) | (p[4 * x + 2] << 8) | p[4 * x + 3];
    float f;
    std::memcpy(&f, &u, 4);
    if (std::isnan(f)) return 0;
    return static_cast<uint16_t>(std::clamp(f * 65535.0f + 0.5f, 0.0f, 65535.0f));
  };
  for (uint32_t y = 0; y < H; ++y) {
    uint8_t* d = Img.Row(static_cast<int32_t>(y));
    switch (pf) {
      case ie1g: {
        const uint8_t* p = planes[0].data() + bytesPerRow * y;
        for (size_t i = 0; i < Img.RowLen; ++i) d[i] = static_cast<uint8_t>(~p[i]);  // 1 = black in the file
        if (W & 7) d[Img.RowLen - 1] &= static_cast<uint8_t>(0xFF00 >> (W & 7));
        break;
      }
      case ie8p: case ie8g:
        for (uint32_t x = 0; x < W; ++x) d[x] = s8(0, y, x);
        break;
      case ie16g:
        for (uint32_t x = 0; x < W; ++x) { uint16_t v = s16(0, y, x); std::memcpy(d + 2 * x, &v, 2); }
        break;
      case ie32f:
        for (uint32_t x = 0; x < W; ++x) {
          const uint8_t* p = planes[0].data() + bytesPerRow * y + 4 * x;
          uint32_t u = (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
          std::memcpy(d + 4 * x, &u, 4);
        }
        break;
      case ie24RGB:
        for (uint32_t x = 0; x < W; ++x) { d[3 * x + 2] = s8(0, y, x); d[3 * x + 1] = s8(1, y, x); d[3 * x] = s8(2, y, x); }
        break;
      case ie48RGB:
        for (uint32_t x = 0; x < W; ++x) {
          TRGB48 c{s16(0, y, x), s16(1, y, x), s16(2, y, x)};
          std::memcpy(d + 6 * x, &c, 6);
        }
        break;
      case ieCMYK:
        // The document stores 255 - ink, as the buffer does.
        for (uint32_t x = 0; x < W; ++x) for (int c = 0; c < 4; ++c) d[4 * x + c] = s8(c, y, x);
        break;
      case ieCIELab:
        for (uint32_t x = 0; x < W; ++x) {
          d[3 * x] = s8(0, y, x);
          d[3 * x + 1] = static_cast<uint8_t>(static_cast<int8_t>(s8(1, y, x) - 128));
          d[3 * x + 2] = static_cast<uint8_t>(static_cast<int8_t>(s8(2, y, x) - 128));
        }
        break;
      default:
        break;
    }
    if (alpha) {
      uint8_t* a = Img.AlphaRow(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < W; ++x) a[x] = s8(base, y, x);
    }
  }
  return r.Pos();
}

namespace {

// PackBits as this writer has always packed a row: a run of 2 to 128 equal bytes becomes (257 - n, byte);
// otherwise a literal of up to 128 bytes, ending where two equal bytes begin. Sixteen or eight bytes are
// compared a step; the records are the same as byte by byte.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr uint64_t kOnes = 0x0101010101010101ull;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// How many of s[0..Lim) (Lim >= 1) equal s[0] from the start.
inline size_t RunLength(const uint8_t* s, size_t Lim) {
  if (Lim < 2 || s[1] != s[0]) return 1;
  size_t run = 2;
  if constexpr (kLittleEndian) {
    const uint64_t pattern = kOnes * s[0];
    for (; run + 8 <= Lim; run += 8)
      if (const uint64_t x = Load64(s + run) ^ pattern) return run + (static_cast<size_t>(std::countr_zero(x)) >> 3);
  }
  while (run < Lim && s[run] == s[0]) ++run;
  return run;
}

// Length of a literal from s[0], Avail (>= 1) bytes left in the row: up to 128 bytes, ending before the
// first k >= 1 with s[k] == s[k + 1] inside the row.
inline size_t LiteralLength(const uint8_t* s, size_t Avail) {
  const size_t lim = std::min<size_t>(128, Avail);
  const size_t end = std::min(lim, Avail - 1);  // a pair starts before it
  size_t k = 1;
#ifdef __SSE2__
  for (; k + 16 <= end; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 1));
    if (const auto m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))))
      return k + static_cast<size_t>(std::countr_zero(m));
  }
#endif
  if constexpr (kLittleEndian) {
    for (; k + 8 <= end; k += 8) {
      const uint64_t x = Load64(s + k) ^ Load64(s + k + 1);
      // The lowest byte of x that is zero sets the lowest flag (borrows only run upwards).
      if (const uint64_t z = (x - kOnes) & ~x & (kOnes << 7)) return k + (static_cast<size_t>(std::countr_zero(z)) >> 3);
    }
  }
  for (; k < end; ++k)
    if (s[k] == s[k + 1]) return k;
  return lim;
}

// Copies n (at most 128) bytes in fixed-size pieces, the last one overlapping: a call of the library's
// copy for every literal cost more than the copy itself.
inline void CopyLiteral(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 16) {
    for (size_t k = 0; k + 16 < n; k += 16) std::memcpy(d + k, s + k, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (size_t k = 0; k < n; ++k) d[k] = s[k];
  }
}

// Packs n bytes into o (when Store) and answers the packed size.
template <bool Store>
size_t PackRow(const uint8_t* s, size_t n, uint8_t* o) {
  size_t i = 0, out = 0;
  while (i < n) {
    const size_t avail = n - i;
    const size_t run = RunLength(s + i, std::min<size_t>(128, avail));
    if (run >= 2) {
      if constexpr (Store) {
        o[out] = static_cast<uint8_t>(257 - run);
        o[out + 1] = s[i];
      }
      out += 2;
      i += run;
    } else {
      const size_t lit = LiteralLength(s + i, avail);
      if constexpr (Store) {
        o[out] = static_cast<uint8_t>(lit - 1);
        CopyLiteral(o + out + 1, s + i, lit);
      }
      out += 1 + lit;
      i += lit;
    }
  }
  return out;
}

#ifdef IE_PSD_SSSE3
// Shuffles that gather byte k of sixteen 3-byte pixels out of each of their three 16-byte thirds.
constexpr auto kPick = [] {
  std::array<std::array<int8_t, 48>, 3> m{};
  for (int k = 0; k < 3; ++k)
    for (int x = 0; x < 16; ++x) {
      const int o = 3 * x + k;
      m[k][x] = static_cast<int8_t>(o < 16 ? o : -1);
      m[k][16 + x] = static_cast<int8_t>(o >= 16 && o < 32 ? o - 16 : -1);
      m[k][32 + x] = static_cast<int8_t>(o >= 32 ? o - 32 : -1);
    }
  return m;
}();

// d[x] = s[3 x + k] for the first pixels in steps of sixteen; answers how many were done.
__attribute__((target("ssse3"))) int32_t PickSSSE3(const uint8_t* s, uint8_t* d, int32_t W, int k) {
  const auto* m = reinterpret_cast<const __m128i*>(kPick[static_cast<size_t>(k)].data());
  const __m128i m0 = _mm_loadu_si128(m), m1 = _mm_loadu_si128(m + 1), m2 = _mm_loadu_si128(m + 2);
  int32_t x = 0;
  for (; x + 16 <= W; x += 16) {
    const auto* p = reinterpret_cast<const __m128i*>(s + 3 * static_cast<size_t>(x));
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(p), m0), _mm_shuffle_epi8(_mm_loadu_si128(p + 1), m1)),
                                   _mm_shuffle_epi8(_mm_loadu_si128(p + 2), m2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), v);
  }
  return x;
}
#endif

// The rows of the document's channels as the file stores them, made from the picture's rows on demand:
// colour channels 0 to Base - 1 (red, green, blue or grey), then the transparency (255 without alpha).
class TPsdChannels {
 public:
  explicit TPsdChannels(const TIEImageRows& Src)
      : fSrc(Src),
        fGray(Src.PixelFormat == ie8g || Src.PixelFormat == ie16g || Src.PixelFormat == ie1g),
        fWide(Src.PixelFormat == ie16g || Src.PixelFormat == ie48RGB),
        fAlpha(Src.HasAlpha()),
        fBase(fGray ? 1 : 3),
        fRowBytes(static_cast<size_t>(Src.Width) * (fWide ? 2 : 1)),
        fOpaque(fRowBytes, 255) {}

  bool Gray() const { return fGray; }
  bool Wide() const { return fWide; }
  bool Alpha() const { return fAlpha; }
  int Base() const { return fBase; }
  size_t RowBytes() const { return fRowBytes; }

  // Room a thread needs for Row.
  struct TScratch {
    std::vector<uint8_t> Row, Bgr;
    explicit TScratch(const TPsdChannels& C) : Row(C.fRowBytes), Bgr(static_cast<size_t>(C.fSrc.Width) * 3) {}
  };

  // Channel c of row y (fRowBytes bytes), in S or where the picture keeps it.
  const uint8_t* Row(int32_t y, int c, TScratch& S) const {
    const int32_t W = fSrc.Width;
    uint8_t* d = S.Row.data();
    if (c == fBase) {
      if (!fAlpha) return fOpaque.data();
      const uint8_t* a = fSrc.AlphaRow(y);
      if (!fWide) return a;
      for (int32_t x = 0; x < W; ++x) d[2 * x] = d[2 * x + 1] = a[x];
      return d;
    }
    const uint8_t* s = fSrc.Row(y);
    switch (fSrc.PixelFormat) {
      case ie8g:
        return s;
      case ie16g:
        for (int32_t x = 0; x < W; ++x) {
          uint16_t v;
          std::memcpy(&v, s + 2 * x, 2);
          d[2 * x] = static_cast<uint8_t>(v >> 8);
          d[2 * x + 1] = static_cast<uint8_t>(v);
        }
        return d;
      case ie48RGB:
        for (int32_t x = 0; x < W; ++x) {
          TRGB48 p;
          std::memcpy(&p, s + 6 * x, 6);
          const uint16_t v = c == 0 ? p.r : (c == 1 ? p.g : p.b);
          d[2 * x] = static_cast<uint8_t>(v >> 8);
          d[2 * x + 1] = static_cast<uint8_t>(v);
        }
        return d;
      case ie24RGB:
        break;
      default:
        if (fGray) {
          IERowToGray(fSrc, y, d);
          return d;
        }
        IERowToBGR(fSrc, y, S.Bgr.data());
        s = S.Bgr.data();
        break;
    }
    // Blue, green, red pixels: red is channel 0.
    int32_t x = 0;
#ifdef IE_PSD_SSSE3
    if (fShuffle) x = PickSSSE3(s, d, W, 2 - c);
#endif
    const uint8_t* p = s + (2 - c);
    for (; x < W; ++x) d[x] = p[3 * x];
    return d;
  }

 private:
  const TIEImageRows& fSrc;
  bool fGray, fWide, fAlpha;
  int fBase;
  size_t fRowBytes;
  std::vector<uint8_t> fOpaque;
  bool fShuffle = IEHasSSSE3();
};

// Appends the resource block the writer stores: resolution, then the profile, XMP and IPTC records given.
void PutResources(std::vector<uint8_t>& res, const TIOParams& Params) {
  std::vector<uint8_t> ri;
  IEPutBE32(ri, static_cast<uint32_t>(std::clamp(Params.DpiX, 1, 30000)) << 16);
  IEPutBE16(ri, 1); IEPutBE16(ri, 1);
  IEPutBE32(ri, static_cast<uint32_t>(std::clamp(Params.DpiY, 1, 30000)) << 16);
  IEPutBE16(ri, 1); IEPutBE16(ri, 1);
  PutResource(res, 0x03ED, ri.data(), ri.size());
  if (!Params.ICC_Profile.empty()) PutResource(res, 0x040F, Params.ICC_Profile.data(), Params.ICC_Profile.size());
  if (!Params.XMP_Data.empty()) PutResource(res, 0x0424, Params.XMP_Data.data(), Params.XMP_Data.size());
  ForEachResource(Params.IPTC_Data.data(), Params.IPTC_Data.size(),
                  [&](uint16_t id, const uint8_t*, size_t, const uint8_t* d, uint32_t len) {
                    if (id == 0x0404) PutResource(res, id, d, len);
                  });
}

// Rows packed a step at a time: about this many source bytes, so the buffer stays small and every worker
// gets several bands.
constexpr size_t kPackStepBytes = size_t(4) << 20;

}  // namespace

void IEWritePSD(std::vector<uint8_t>& Out, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  IEWriteThroughStream(IEWritePSDToStream, Out, Src, Params, Progress);
}

// One layer that carries the transparency (channel -1, then the colour channels), then the merged
// composite of the same channels. Every row is packed once to learn the sizes that the headers and row
// tables state, then again as the layer's and the composite's data are written, a step of rows at a time,
// so no copy of the picture or of the file is held.
void IEWritePSDToStream(TStream& Stream, const TIEImageRows& Src, const TIOParams& Params, TIEIOProgress& Progress) {
  const int32_t W = Src.Width, H = Src.Height;
  if (W <= 0 || H <= 0) throw EIEException("Cannot write an empty picture");
  if (W > 30000 || H > 30000) throw EIEException("PSD documents cannot exceed 30000 pixels per side");
  const TPsdChannels chans(Src);
  const bool wide = chans.Wide(), alpha = chans.Alpha();
  const int base = chans.Base();
  const size_t rowBytes = chans.RowBytes();
  const int workers = std::max(1, Src.Workers);
  const size_t hh = static_cast<size_t>(H);

  // Packed size of every row of every channel.
  std::vector<uint16_t> lens(static_cast<size_t>(base + 1) * hh);
  IEParallelRows(H, workers, [&](int32_t First, int32_t Count, int) {
    TPsdChannels::TScratch s(chans);
    for (int32_t y = First; y < First + Count; ++y)
      for (int c = 0; c <= base; ++c) {
        const size_t n = PackRow<false>(chans.Row(y, c, s), rowBytes, nullptr);
        if (n > 0xFFFF) throw EIEException("A PSD row does not compress into its size field");
        lens[static_cast<size_t>(c) * hh + static_cast<size_t>(y)] = static_cast<uint16_t>(n);
      }
  });
  Progress.Step(20, 100);
  std::vector<uint64_t> packed(static_cast<size_t>(base + 1), 0);
  for (int c = 0; c <= base; ++c)
    for (size_t y = 0; y < hh; ++y) packed[c] += lens[static_cast<size_t>(c) * hh + y];
  auto chanBytes = [&](int c) { return 2 + 2 * static_cast<uint64_t>(H) + packed[c]; };
  // One layer: channel -1 (transparency) then the colour channels.
  std::vector<int> layerChans{base};
  for (int c = 0; c < base; ++c) layerChans.push_back(c);
  std::vector<int> compChans;
  for (int c = 0; c < base; ++c) compChans.push_back(c);
  if (alpha) compChans.push_back(base);

  const char name[] = "Layer 1";
  std::vector<uint8_t> extraData;
  IEPutBE32(extraData, 0);  // mask
  IEPutBE32(extraData, 0);  // blending ranges
  extraData.push_back(7);
  extraData.insert(extraData.end(), name, name + 7);  // 8 bytes: padded to 4 already
  // Sizes of the layer records, the layer section and the file.
  uint64_t liSize = 2 + 16 + 2 + 6 * layerChans.size() + 8 + 4 + 4 + extraData.size();
  for (int c : layerChans) liSize += chanBytes(c);
  const bool liPad = liSize & 1;
  liSize += liPad;
  const uint64_t lmSize = 4 + liSize + 4;
  for (int c : layerChans)
    if (chanBytes(c) > 0xFFFFFFFFu) throw EIEException("The picture is too large for a PSD document");
  if (lmSize > 0xFFFFFFFFu) throw EIEException("The picture is too large for a PSD document");

  std::vector<uint8_t> o{'8', 'B', 'P', 'S'};
  IEPutBE16(o, 1);
  o.insert(o.end(), 6, 0);
  IEPutBE16(o, static_cast<uint32_t>(base + (alpha ? 1 : 0)));
  IEPutBE32(o, static_cast<uint32_t>(H));
  IEPutBE32(o, static_cast<uint32_t>(W));
  IEPutBE16(o, wide ? 16 : 8);
  IEPutBE16(o, chans.Gray() ? 1 : 3);
  IEPutBE32(o, 0);  // colour mode data
  std::vector<uint8_t> res;
  PutResources(res, Params);
  IEPutBE32(o, static_cast<uint32_t>(res.size()));
  o.insert(o.end(), res.begin(), res.end());
  IEPutBE32(o, static_cast<uint32_t>(lmSize));
  IEPutBE32(o, static_cast<uint32_t>(liSize));
  IEPutBE16(o, alpha ? 0xFFFF : 1);  // -1: the composite's first extra channel is its transparency
  IEPutBE32(o, 0); IEPutBE32(o, 0); IEPutBE32(o, static_cast<uint32_t>(H)); IEPutBE32(o, static_cast<uint32_t>(W));
  IEPutBE16(o, static_cast<uint32_t>(layerChans.size()));
  for (int c : layerChans) {
    IEPutBE16(o, c == base ? 0xFFFF : static_cast<uint32_t>(c));
    IEPutBE32(o, static_cast<uint32_t>(chanBytes(c)));
  }
  o.insert(o.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm'});
  o.push_back(255);  // opacity
  o.push_back(0);    // clipping
  o.push_back(0);    // flags: visible
  o.push_back(0);
  IEPutBE32(o, static_cast<uint32_t>(extraData.size()));
  o.insert(o.end(), extraData.begin(), extraData.end());
  uint64_t total = o.size() + liPad + 4 + 2;
  for (int c : layerChans) total += chanBytes(c);
  for (int c : compChans) total += chanBytes(c) - 2;

  // A failure puts the stream back as it was: its position and size, and the bytes the file was written
  // over when it went into the stream's middle. Bytes that cannot be read back to be kept, and a stream
  // that cannot seek, get the whole file made in memory first and written in one pass.
  TIEStreamRestore trim(Stream);
  try {
    TMemoryStream staged;
    const bool direct = trim.Keep(static_cast<int64_t>(total));
    TStream& out = direct ? Stream : staged;
    const int64_t start = direct ? trim.Start() : 0;
    // A memory stream takes the file in one block.
    if (auto* m = dynamic_cast<TMemoryStream*>(&out)) m->SetCapacity(start + static_cast<int64_t>(total));
    out.WriteBuffer(o.data(), static_cast<int64_t>(o.size()));

    auto writeTable = [&](int c) {
      o.clear();
      for (size_t y = 0; y < hh; ++y) IEPutBE16(o, lens[static_cast<size_t>(c) * hh + y]);
      out.WriteBuffer(o.data(), static_cast<int64_t>(o.size()));
    };
    const uint8_t rle[2] = {0, 1};
    // Packs the rows of channel c a step at a time, the step's rows side by side on the workers, and writes
    // them; progress runs from From to To percent over Units rows.
    const int32_t stepRows = static_cast<int32_t>(std::clamp<size_t>(kPackStepBytes / rowBytes, 1, hh));
    // Room for the largest step, taken once.
    size_t most = 0;
    for (int c = 0; c <= base; ++c)
      for (int32_t y0 = 0; y0 < H; y0 += stepRows) {
        size_t bytes = 0;
        for (int32_t y = y0; y < std::min(H, y0 + stepRows); ++y) bytes += lens[static_cast<size_t>(c) * hh + static_cast<size_t>(y)];
        most = std::max(most, bytes);
      }
    std::vector<uint8_t> buf(most);
    std::vector<size_t> offs(static_cast<size_t>(stepRows) + 1);
    int64_t done = 0;
    auto writeRows = [&](int c, int From, int To, int64_t Units) {
      const uint16_t* len = lens.data() + static_cast<size_t>(c) * hh;
      for (int32_t y0 = 0; y0 < H; y0 += stepRows) {
        const int32_t n = std::min(stepRows, H - y0);
        offs[0] = 0;
        for (int32_t k = 0; k < n; ++k) offs[k + 1] = offs[k] + len[y0 + k];
        IEParallelRows(n, workers, [&](int32_t First, int32_t Count, int) {
          TPsdChannels::TScratch s(chans);
          for (int32_t k = First; k < First + Count; ++k) PackRow<true>(chans.Row(y0 + k, c, s), rowBytes, buf.data() + offs[k]);
        });
        out.WriteBuffer(buf.data(), static_cast<int64_t>(offs[n]));
        done += n;
        Progress.Step(From + (To - From) * done / Units, 100);
      }
    };
    const int64_t layerUnits = static_cast<int64_t>(H) * static_cast<int64_t>(layerChans.size());
    for (int c : layerChans) {
      out.WriteBuffer(rle, 2);
      writeTable(c);
      writeRows(c, 20, 60, layerUnits);
    }
    const uint8_t zeros[5] = {0, 0, 0, 0, 0};
    out.WriteBuffer(zeros, 4 + (liPad ? 1 : 0));  // the pad of the layer records, the global layer mask
    // Merged composite: one compression field, the row tables of every channel, then the rows.
    out.WriteBuffer(rle, 2);
    for (int c : compChans) writeTable(c);
    done = 0;
    const int64_t compUnits = static_cast<int64_t>(H) * static_cast<int64_t>(compChans.size());
    for (int c : compChans) writeRows(c, 60, 100, compUnits);
    // The last report comes before a file made aside goes out: once out, a stop could not take it back.
    Progress.Step(100, 100);
    if (!direct) trim.WriteWhole(staged.Memory(), staged.Size());
  } catch (const std::exception& e) {
    trim.Undo(e);
    throw;
  }
  trim.Done = true;
}
