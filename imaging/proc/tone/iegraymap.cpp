// Negative, gray, sepia and gray-to-colour mapping.
#include "imaging/proc/tone/iegraymap.h"

#include <array>
#include <cstring>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iesettings.h"

using namespace ietone;

namespace {

// Each channel becomes 255 minus itself, so a second call restores the colour. The initialiser
// runs b, g, r, and the three values must keep that order or red and blue would swap. Palette
// entries use it directly, CMYK and Lab pixels after a conversion to RGB.
inline TRGB Inverted(TRGB c) {
  return TRGB{static_cast<uint8_t>(255 - c.b), static_cast<uint8_t>(255 - c.g), static_cast<uint8_t>(255 - c.r)};
}

// Complements n bytes, eight at a time where possible.
inline void ComplementBytes(uint8_t* p, int64_t n) {
  // The memcpy calls let the eight-byte steps start at any address, since a rectangle's first byte
  // need not be aligned. With n = 13 one step covers bytes 0 to 7 and the last loop bytes 8 to 12;
  // with n = 0 neither loop runs.
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    v = ~v;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// Columns x1..R of a 1-bit row (most significant bit is the leftmost pixel).
void Negative1Row(uint8_t* row, int32_t x1, int32_t R) {
  // R is inclusive and must not be less than x1. For x1 = 3 and R = 12 the bytes are 0 and 1, head
  // is 0x1F (columns 3 to 7) and tail is 0xF8 (columns 8 to 12), so neighbouring pixels in both
  // bytes keep their values.
  const int32_t b1 = x1 >> 3, b2 = R >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (x1 & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - (R & 7)));
  // When both ends fall in one byte the masks must be joined first: two separate XORs would flip
  // the shared columns back. For x1 = 2 and R = 5, 0x3F & 0xFC gives 0x3C, columns 2 to 5.
  if (b1 == b2) {
    row[b1] ^= static_cast<uint8_t>(head & tail);
    return;
  }
  row[b1] ^= head;
  for (int32_t b = b1 + 1; b < b2; ++b) row[b] = static_cast<uint8_t>(~row[b]);
  row[b2] ^= tail;
}

}  // namespace

void _NegativeBuffer(uint8_t* Buffer, int32_t Size) {
  if (!Buffer || Size <= 0) return;
  ComplementBytes(Buffer, Size);
}

void _Negative1BitEx(TIEBitmap* bitmap) {
  if (!bitmap || bitmap->PixelFormat() != ie1g) return;
  // The whole stored row, whatever its alignment, so that an odd row length loses no pixels.
  const int64_t n = bitmap->RowLen();
  const int32_t h = bitmap->Height();
  for (int32_t y = 0; y < h; ++y) ComplementBytes(static_cast<uint8_t*>(bitmap->GetScanLine(y)), n);
}

// Returns true only when the rectangle has been inverted. Every test comes before the first write,
// so after false the pixels are untouched and _Negative can run its general path without inverting
// anything twice.
bool IEMMX_Negative(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || !IEGlobalSettings().MMX() || bitmap->PixelFormat() != ie24RGB) return false;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return false;
  const int64_t n = static_cast<int64_t>(span.xe - span.x1) * 3;
  // The row loop has no tail for leftover bytes, so only widths that are multiples of 8 pixels
  // pass: 16 pixels are 48 bytes, six steps, while 10 pixels are 30 bytes and are refused.
  if (n % 8 != 0) return false;
  const TRectProgress pr(OnProgress, Sender, span.y1, span.ye - 1);
  for (int32_t y = span.y1; y < span.ye; ++y) {
    uint8_t* p = static_cast<uint8_t*>(bitmap->GetScanLine(y)) + static_cast<int64_t>(span.x1) * 3;
    for (int64_t i = 0; i < n; i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      v = ~v;
      std::memcpy(p + i, &v, 8);
    }
    pr.Row(y);
  }
  return true;
}

void _Negative(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress,
               TObject* Sender) {
  if (!bitmap) return;
  if (IEMMX_Negative(bitmap, x1, y1, x2, y2, OnProgress, Sender)) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  // A palette picture is inverted through its colours and the pixel indices stay as they are. The
  // palette serves the whole picture, so this branch leaves before the rectangle is clipped and
  // affects every pixel.
  if (pf == ie8p) {
    const int32_t n = bitmap->PaletteLen();
    for (int32_t i = 0; i < n; ++i) bitmap->SetPalette(i, Inverted(bitmap->Palette(i)));
    return;
  }
  if (pf == ienull) return;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  const int32_t x0 = span.x1, cnt = span.xe - span.x1;
  const TRectProgress pr(OnProgress, Sender, span.y1, span.ye - 1);
  for (int32_t y = span.y1; y < span.ye; ++y) {
    void* row = bitmap->GetScanLine(y);
    switch (pf) {
      case ie1g:
        Negative1Row(static_cast<uint8_t*>(row), x0, span.xe - 1);
        break;
      case ie8g:
        ComplementBytes(static_cast<uint8_t*>(row) + x0, cnt);
        break;
      case ie24RGB:
        ComplementBytes(static_cast<uint8_t*>(row) + static_cast<int64_t>(x0) * 3, static_cast<int64_t>(cnt) * 3);
        break;
      case ie16g:
      // k is the number of 16-bit samples per pixel, so x0 = 10 starts at sample 30 in ie48RGB and
      // at sample 10 in ie16g.
      case ie48RGB: {
        // 65535 - v is the bitwise complement of a 16-bit value.
        const int64_t k = pf == ie16g ? 1 : 3;
        uint16_t* p = static_cast<uint16_t*>(row) + x0 * k;
        uint16_t* const e = p + cnt * k;
        for (; p < e; ++p) *p = static_cast<uint16_t>(65535 - *p);
        break;
      }
      // Samples are mirrored around 0.5, which keeps 0..1 within 0..1. Nothing is clamped: 1.5
      // becomes -0.5, and a second pass brings it back but for rounding.
      case ie32f: {
        float* p = static_cast<float*>(row) + x0;
        for (int32_t i = 0; i < cnt; ++i) p[i] = 1.0f - p[i];
        break;
      }
      // The negative is taken in RGB, not by complementing the stored components, so each pixel
      // passes through two colour conversions. The ieCIELab case works the same way.
      case ieCMYK: {
        TCMYK* p = static_cast<TCMYK*>(row) + x0;
        for (int32_t i = 0; i < cnt; ++i) p[i] = IERGB2CMYK(Inverted(IECMYK2RGB(p[i])));
        break;
      }
      case ieCIELab: {
        TCIELab* p = static_cast<TCIELab*>(row) + x0;
        for (int32_t i = 0; i < cnt; ++i) p[i] = IERGB2CIELAB(Inverted(IECIELAB2RGB(p[i])));
        break;
      }
      // Only the first three bytes of each pixel are inverted and the fourth is kept, which is why
      // ComplementBytes cannot be used on the whole row here.
      case ie32RGB: {
        uint8_t* p = static_cast<uint8_t*>(row) + static_cast<int64_t>(x0) * 4;
        uint8_t* const e = p + static_cast<int64_t>(cnt) * 4;
        for (; p < e; p += 4) {
          p[0] = static_cast<uint8_t>(255 - p[0]);
          p[1] = static_cast<uint8_t>(255 - p[1]);
          p[2] = static_cast<uint8_t>(255 - p[2]);
        }
        break;
      }
      default:
        return;
    }
    pr.Row(y);
  }
}

// The weights are percentages and the fraction is dropped: weights of 30, 59 and 11 would turn r
// 100, g 50, b 200 into 8150 / 100 = 81. The result is not clamped, so it stays within 0..255 only
// while the weights are not negative and add up to at most 100.
int32_t _RGBToGray(TRGB rgb) {
  const TGrayCoefs k = ReadGrayCoefs();
  return (rgb.r * k.r + rgb.g * k.g + rgb.b * k.b) / 100;
}

void _ConvertToGray(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  // Read once before the loop, so all pixels of the pass use the same weights.
  const TGrayCoefs k = ReadGrayCoefs();
  const TRectProgress pr(OnProgress, Sender, span.y1, span.ye - 1);
  for (int32_t y = span.y1; y < span.ye; ++y) {
    TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y)) + span.x1;
    TRGB* const e = p + (span.xe - span.x1);
    for (; p < e; ++p) {
      const uint8_t g = GrayIndex(p->r, p->g, p->b, k);
      *p = TRGB{g, g, g};
    }
    pr.Row(y);
  }
}

void _ConvertToSepia(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t Depth,
                     const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  const int32_t d = Depth;
  const TRectProgress pr(OnProgress, Sender, span.y1, span.ye - 1);
  for (int32_t y = span.y1; y < span.ye; ++y) {
    TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y)) + span.x1;
    TRGB* const e = p + (span.xe - span.x1);
    for (; p < e; ++p) {
      // Plain mean of the channels, without the gray weights, taken before any of them is
      // overwritten. With d = 20, b 30, g 60, r 90 give h = 60 and become 60, 80, 100; for h = 250
      // green and red both stop at 255. Depth 0 gives a neutral gray.
      const int32_t h = (p->b + p->g + p->r) / 3;
      p->b = static_cast<uint8_t>(h);
      p->g = static_cast<uint8_t>(std::min(255, h + d));
      p->r = static_cast<uint8_t>(std::min(255, h + 2 * d));
    }
    pr.Row(y);
  }
}

void IEMapGrayToColor(TIEBitmap* bitmap, std::span<const TRGB> map, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const TIEProgressEvent& /*OnProgress*/, TObject* /*Sender*/) {
  // The format is checked as well: any other format would be read past the end of its rows.
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || map.size() < 256) return;
  // A local table of exactly 256 entries, one for each gray level; entries of a longer map beyond
  // those are ignored.
  std::array<TRGB, 256> m;
  std::copy(map.begin(), map.begin() + 256, m.begin());
  const TRowSpan span = ClipRect(bitmap, x1, y1, x2, y2);
  if (span.Empty()) return;
  const TGrayCoefs k = ReadGrayCoefs();
  for (int32_t y = span.y1; y < span.ye; ++y) {
    TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y)) + span.x1;
    TRGB* const e = p + (span.xe - span.x1);
    for (; p < e; ++p) *p = m[GrayIndex(p->r, p->g, p->b, k)];
  }
}

// ---- operations of the processing component ------------------------------------------------------------------

void TDuvarEzProc::Negative() {
  // No pixel format is named here, since _Negative chooses its own path by format; the operations
  // below name ie24RGB, the one format their functions accept.
  RunFramed(*this, {}, IEOP_Negative, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _Negative(b, x1, y1, x2, y2, OnProgress, this);
  });
}

void TDuvarEzProc::ConvertToGray() {
  RunFramed(*this, {ie24RGB}, IEOP_ConvertToGray, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _ConvertToGray(b, x1, y1, x2, y2, OnProgress, this);
  });
}

void TDuvarEzProc::ConvertToSepia(int32_t Depth) {
  // Values outside 0..255 wrap instead of being clamped: 300 becomes 44 and -1 becomes 255.
  const uint8_t d = static_cast<uint8_t>(Depth & 0xFF);  // the low 8 bits
  RunFramed(*this, {ie24RGB}, IEOP_ConvertToSepia, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _ConvertToSepia(b, x1, y1, x2, y2, d, OnProgress, this);
  });
}

void TDuvarEzProc::MapGrayToColor(const std::vector<TRGB>& map) {
  // Tested before RunFramed, so a short map ends the call before the operation is begun;
  // IEMapGrayToColor repeats the test for its direct callers.
  if (map.size() < 256) return;
  RunFramed(*this, {ie24RGB}, IEOP_MapGrayToColor, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    IEMapGrayToColor(b, map, x1, y1, x2, y2, OnProgress, this);
  });
}
