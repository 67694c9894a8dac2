// Display adjustments baked into the pixels, the black and white points measured from them, and whole
// buffer tests.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/util/iepixfmt.h"


// Permanently rewrites pixel values for stretch, contrast and channel offset, and scans buffers to
// measure or test them. The three rewriting methods ask AdjustSelected about each pixel, then zero
// the setting they consumed and call Changed, so the same adjustment is not applied twice. The
// black and white points are shared state: AutoCalcBWValues fills them from the pixels, and
// StretchValues spends them, so measuring comes first unless they were set some other way. The
// measuring and testing methods ignore the adjustment mask and look at whole rows.
bool TIEBitmap::AdjustSelected(int32_t x, int32_t y) {
  TIEMask* m = fAdjustmentsMask.get();
  // A missing or empty mask selects the whole image; otherwise any nonzero mask value counts as
  // fully selected, with no partial blending.
  return !m || m->IsEmpty() || m->GetPixel(x, y) != 0;
}

// For ie24RGB the three channels share one pair of extremes, so a later stretch scales them alike.
// Formats without a case keep their previous values.
void TIEBitmap::AutoCalcBWValues() {
  const int32_t W = Width(), H = Height();
  if (W <= 0 || H <= 0) return;
  TIEAccessScope access(this, TIEDataAccess{iedRead});
  switch (PixelFormat()) {
    case ie8g:
    case ie24RGB: {
      int32_t lo = 255, hi = -255;
      const int64_t n = PixelFormat() == ie8g ? W : int64_t(W) * 3;
      for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(GetScanLine(y));
        for (int64_t i = 0; i < n; ++i) {
          lo = std::min<int32_t>(lo, row[i]);
          hi = std::max<int32_t>(hi, row[i]);
        }
      }
      fBlackValue = lo;
      fWhiteValue = hi;
      break;
    }
    case ie16g: {
      int32_t lo = 65535, hi = -65535;
      for (int32_t y = 0; y < H; ++y) {
        const uint16_t* row = static_cast<const uint16_t*>(GetScanLine(y));
        for (int32_t x = 0; x < W; ++x) {
          lo = std::min<int32_t>(lo, row[x]);
          hi = std::max<int32_t>(hi, row[x]);
        }
      }
      fBlackValue = lo;
      fWhiteValue = hi;
      break;
    }
    case ie32f: {
      double lo = 100000000.0, hi = -100000000.0;
      for (int32_t y = 0; y < H; ++y) {
        const float* row = static_cast<const float*>(GetScanLine(y));
        for (int32_t x = 0; x < W; ++x) {
          // A NaN must not reach the comparisons, since it has no order and would make the
          // extremes meaningless.
          if (std::isnan(row[x])) continue;
          lo = std::min<double>(lo, row[x]);
          hi = std::max<double>(hi, row[x]);
        }
      }
      fBlackValue = lo;
      fWhiteValue = hi;
      break;
    }
    default:
      break;
  }
}

void TIEBitmap::StretchValues() {
  const double range = fWhiteValue - fBlackValue;
  // Equal points would divide by zero below. This exit leaves the points as they are and does not
  // call Changed.
  if (range == 0 || std::isnan(range)) return;
  const int32_t W = Width(), H = Height();
  if (W <= 0 || H <= 0) return;
  const int32_t black = Trunc(fBlackValue), white = Trunc(fWhiteValue);
  const TIEPixelFormat pf = PixelFormat();
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = static_cast<uint8_t*>(GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      if (!AdjustSelected(x, y)) continue;
      switch (pf) {
        case ie8g:
          // With black 50 and white 200, a value of 110 gives 60 / 150 * 255 = 102; values at or
          // below 50 become 0, and those at or above 200 become 255.
          row[x] = IEClampByte(Trunc((ilimit(row[x], black, white) - black) / range * 255.0));
          break;
        case ie24RGB:
          for (int c = 0; c < 3; ++c) {
            uint8_t& v = row[int64_t(x) * 3 + c];
            v = IEClampByte(Trunc((ilimit(v, black, white) - black) / range * 255.0));
          }
          break;
        case ie16g: {
          uint16_t& v = reinterpret_cast<uint16_t*>(row)[x];
          v = uint16_t(std::clamp(Trunc((ilimit(v, black, white) - black) / range * 65535.0), 0, 65535));
          break;
        }
        case ie32f: {
          float& f = reinterpret_cast<float*>(row)[x];
          double d = f;
          // Written as a negated test so that NaN, which fails every comparison, is also replaced
          // by the black point and ends up as 0.
          if (!(d > fBlackValue)) d = fBlackValue;
          if (d > fWhiteValue) d = fWhiteValue;
          // Float pixels are scaled to 0..1 rather than to an integer range: black 2 and white 6
          // turn 3 into 0.25.
          f = float((d - fBlackValue) / range);
          break;
        }
        default:
          break;
      }
    }
  }
  // Equal points make a repeated call return at the range test until new ones are set.
  fBlackValue = 0;
  fWhiteValue = 0;
  Changed();
}

void TIEBitmap::FixContrast() {
  const int32_t W = Width(), H = Height();
  if (W <= 0 || H <= 0) return;
  const TIEPixelFormat pf = PixelFormat();
  const int64_t k = ContrastK(fContrast);
  const double f = ContrastF(fContrast);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = static_cast<uint8_t*>(GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      if (!AdjustSelected(x, y)) continue;
      if (pf == ie24RGB || pf == ie32RGB) {
        uint8_t* p = row + int64_t(x) * (pf == ie24RGB ? 3 : 4);
        // k is a multiplier scaled by 65536, pivoting on 128. With k = 98304 (1.5), 200 becomes 72
        // * 1.5 + 128 = 236. Division rounds toward zero, so equal distances either side of 128
        // move equally; a right shift would not do that. The fourth byte of ie32RGB is untouched.
        for (int c = 0; c < 3; ++c) p[c] = IEClampByte((k * (int64_t(p[c]) - 128)) / 65536 + 128);
      } else if (pf == ie48RGB) {
        uint16_t* p = reinterpret_cast<uint16_t*>(row) + int64_t(x) * 3;
        for (int c = 0; c < 3; ++c) p[c] = uint16_t(std::clamp(Trunc(f * (p[c] - 32768.0) + 32768), 0, 65535));
      }
    }
  }
  fContrast = 0;
  Changed();
}

void TIEBitmap::FixChannelOffset() {
  const int32_t W = Width(), H = Height();
  if (W <= 0 || H <= 0) return;
  const TIEPixelFormat pf = PixelFormat();
  const int32_t o0 = fChannelOffset[0], o1 = fChannelOffset[1], o2 = fChannelOffset[2];
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = static_cast<uint8_t*>(GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      if (!AdjustSelected(x, y)) continue;
      if (pf == ie24RGB || pf == ie32RGB) {
        TRGB* p = reinterpret_cast<TRGB*>(row + int64_t(x) * (pf == ie24RGB ? 3 : 4));
        // Widening before the addition lets the sum leave the byte range and be clamped instead of
        // wrapping: 250 + 10 gives 255, not 4.
        p->r = IEClampByte(int64_t(p->r) + o0);
        p->g = IEClampByte(int64_t(p->g) + o1);
        p->b = IEClampByte(int64_t(p->b) + o2);
      } else if (pf == ie48RGB) {
        TRGB48* p = reinterpret_cast<TRGB48*>(row) + x;
        // Offsets are applied in raw sample units, so 10 moves a 16-bit channel by 10 of 65535
        // steps, a far smaller change than in the 8-bit formats.
        p->r = uint16_t(std::clamp<int64_t>(int64_t(p->r) + o0, 0, 65535));
        p->g = uint16_t(std::clamp<int64_t>(int64_t(p->g) + o1, 0, 65535));
        p->b = uint16_t(std::clamp<int64_t>(int64_t(p->b) + o2, 0, 65535));
      }
    }
  }
  for (int i = 0; i < 4; ++i) fChannelOffset[i] = 0;
  fEnableChannelOffset = false;
  Changed();
}

int64_t TIEBitmap::PixelBytesPerRow() {
  // Rounds the bit count up to whole bytes: 10 pixels at 1 bit need 2 bytes. The product is formed
  // in 64 bits so wide rows cannot overflow.
  return (int64_t(Width()) * BitCount() + 7) / 8;
}

// Recomputes fFull from the pixels, stopping at the first byte other than 255. An empty bitmap
// leaves the flag unchanged.
void TIEBitmap::SyncFull() {
  const int32_t H = Height();
  const int64_t n = PixelBytesPerRow();
  if (H <= 0 || n <= 0) return;
  TIEAccessScope access(this, TIEDataAccess{iedRead});
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(GetScanLine(y));
    for (int64_t i = 0; i < n; ++i)
      if (row[i] != 255) {
        fFull = false;
        return;
      }
  }
  fFull = true;
}

// Compares stored bytes, not displayed colours, so a paletted image passes only when its indices
// are all 0, whatever colour that entry holds. A bitmap without rows yields true.
bool TIEBitmap::IsAllBlack() {
  const int32_t H = Height();
  const int64_t n = PixelBytesPerRow();
  TIEAccessScope access(this, TIEDataAccess{iedRead});
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(GetScanLine(y));
    for (int64_t i = 0; i < n; ++i)
      if (row[i] != 0) return false;
  }
  return true;
}

bool TIEBitmap::IsGrayScale() {
  const int32_t W = Width(), H = Height();
  const TIEPixelFormat pf = PixelFormat();
  // Paletted images are judged by the palette alone, so one coloured entry gives false even if no
  // pixel uses it.
  if (pf == ie8p) {
    if (!fRGBPalette) return true;
    for (int32_t i = 0; i < fRGBPaletteLen; ++i) {
      const TRGB& c = fRGBPalette[i];
      if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
  }
  // The remaining formats count as gray without their pixels being read.
  if (pf != ie24RGB && pf != ie32RGB && pf != ie48RGB) return true;
  TIEAccessScope access(this, TIEDataAccess{iedRead});
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      if (pf == ie48RGB) {
        const TRGB48& p = reinterpret_cast<const TRGB48*>(row)[x];
        if (p.r != p.g || p.g != p.b) return false;
      } else {
        const TRGB& p = *reinterpret_cast<const TRGB*>(row + int64_t(x) * (pf == ie24RGB ? 3 : 4));
        if (p.r != p.g || p.g != p.b) return false;
      }
    }
  }
  return true;
}
