// Single-pixel access in every format, the palette, and whole-buffer and rectangle fills.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"

namespace {

// Reads and writes single pixels in each buffer format, manages the palette, and fills whole
// buffers or rectangles. GetPixels and SetPixels switch on fPixelFormat and pass the work to the
// per-format accessors, converting colours on the way. Writes also maintain fFull, the flag for a
// buffer whose samples are all at their maximum: a pixel setter can lower it but not raise it,
// while Fill knows the whole content and sets it either way. The pixel setters do not call
// Changed, so a caller that writes through them has to announce the change itself; SetPalette,
// SetAlpha and the fills do call it.
uint8_t IEGrayOf(const TRGB& c) {
  const auto& s = IEGlobalSettings();
  // The coefficients are percentages, hence the division by 100: when they add up to 100, white
  // gives 255 * 100 / 100 = 255. They come from settings and may add up to something else, so the
  // result is clamped to a byte.
  const int64_t g = (static_cast<int64_t>(c.r) * s.RedToGrayCoef + static_cast<int64_t>(c.g) * s.GreenToGrayCoef +
                     static_cast<int64_t>(c.b) * s.BlueToGrayCoef) / 100;
  return static_cast<uint8_t>(g < 0 ? 0 : (g > 255 ? 255 : g));
}

}  // namespace

// ---- palette ---------------------------------------------------------------------------------------------

TRGB* TIEBitmap::GetPaletteBuffer() { return fRGBPalette; }
int32_t TIEBitmap::GetPaletteLen() { return fRGBPaletteLen; }
int32_t TIEBitmap::GetPaletteUsed() { return fPaletteUsed; }
void TIEBitmap::SetPaletteUsed(int32_t Value) { fPaletteUsed = Value; }

// An index outside the palette, or a missing palette, reads as black, so GetPixels can pass on an
// ie8p pixel value without checking it against the palette length.
TRGB TIEBitmap::GetPalette(int32_t index) {
  if (!fRGBPalette || index < 0 || index >= fRGBPaletteLen) return TRGB{0, 0, 0};
  return fRGBPalette[index];
}

// Each call updates the platform bitmap's palette and notifies the owner, so setting many entries
// one by one repeats both steps for every entry.
void TIEBitmap::SetPalette(int32_t index, TRGB Value) {
  if (!fRGBPalette || index < 0 || index >= fRGBPaletteLen) return;
  fRGBPalette[index] = Value;
  UpdateTBitmapPalette();
  Changed();
}

// A source without a palette takes the destination's away and resets its used count to 256;
// PlaceOnCanvas relies on this when it copies from an empty temporary. Copying to itself, or to a
// buffer that is not a TIEBitmap, does nothing. Changed is not called.
void TIEBitmap::CopyPaletteTo(TIEBaseBitmap* Dest) {
  TIEBitmap* d = dynamic_cast<TIEBitmap*>(Dest);
  if (!d || d == this) return;
  // The new palette is had before the old one goes: refused, the destination keeps its own.
  TRGB* p = nullptr;
  if (fRGBPalette && fRGBPaletteLen > 0) {
    // Room for 256 entries is taken whatever the source length, and calloc leaves the entries past
    // the copied ones black. The length recorded below is still the copied count, so GetPalette
    // and SetPalette refuse the rest.
    p = static_cast<TRGB*>(std::calloc(256, sizeof(TRGB)));
    if (!p) throw EOutOfMemory();
    std::memcpy(p, fRGBPalette, static_cast<size_t>(std::min(fRGBPaletteLen, 256)) * sizeof(TRGB));
  }
  std::free(d->fRGBPalette);
  d->fRGBPalette = p;
  d->fRGBPaletteLen = p ? std::min(fRGBPaletteLen, 256) : 0;
  d->fPaletteUsed = p ? fPaletteUsed : 256;
  if (p) d->UpdateTBitmapPalette();
}

// ---- per-format accessors --------------------------------------------------------------------------------

bool TIEBitmap::GetPixels_ie1g(int32_t x, int32_t y) {
  const uint8_t* row = static_cast<const uint8_t*>(GetScanLine(y));
  // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1 under the mask 0x80
  // >> 2 = 0x20.
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TIEBitmap::SetPixels_ie1g(int32_t x, int32_t y, bool Value) {
  uint8_t* row = static_cast<uint8_t*>(GetScanLine(y));
  // Setting a bit leaves fFull alone, since one white pixel says nothing about the others;
  // clearing a bit proves the buffer is not full.
  if (Value) {
    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  } else {
    row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    fFull = false;
  }
}

uint8_t TIEBitmap::GetPixels_ie8(int32_t x, int32_t y) {
  // With a render handler assigned, the sample comes from the handler instead of stored rows, and
  // the row it is given is PhysRow(y), not y. The scratch bytes start at 0, so a handler that
  // writes nothing yields 0, as does a pointer that is null afterwards.
  if (OnRenderVirtualPixel) {
    uint8_t buf[8] = {};
    void* px = buf;
    OnRenderVirtualPixel(this, x, PhysRow(y), px);
    return px ? *static_cast<const uint8_t*>(px) : 0;
  }
  return *static_cast<const uint8_t*>(GetSegment(y, x, 1));
}

void TIEBitmap::SetPixels_ie8(int32_t x, int32_t y, uint8_t Value) {
  static_cast<uint8_t*>(GetScanLine(y))[x] = Value;
  if (Value != 255) fFull = false;
}

uint16_t TIEBitmap::GetPixels_ie16g(int32_t x, int32_t y) {
  uint16_t v;
  // Copying the bytes avoids assuming that the address is aligned for the sample type; the other
  // multi-byte accessors that use memcpy gain the same.
  std::memcpy(&v, GetSegment(y, x, 1), 2);
  return v;
}

void TIEBitmap::SetPixels_ie16g(int32_t x, int32_t y, uint16_t Value) {
  // The offset is computed in 64 bits so that x times the pixel size cannot overflow on very wide
  // rows.
  std::memcpy(static_cast<uint8_t*>(GetScanLine(y)) + static_cast<int64_t>(x) * 2, &Value, 2);
  if (Value != 65535) fFull = false;
}

float TIEBitmap::GetPixels_ie32f(int32_t x, int32_t y) {
  float v;
  std::memcpy(&v, GetSegment(y, x, 1), 4);
  return v;
}

void TIEBitmap::SetPixels_ie32f(int32_t x, int32_t y, float Value) {
  std::memcpy(static_cast<uint8_t*>(GetScanLine(y)) + static_cast<int64_t>(x) * 4, &Value, 4);
  // Written as a negated comparison so that NaN, which fails every comparison, lowers the flag
  // too.
  if (!(Value >= 1.0f)) fFull = false;
}

TCMYK TIEBitmap::GetPixels_ieCMYK(int32_t x, int32_t y) {
  TCMYK v;
  std::memcpy(&v, GetSegment(y, x, 1), sizeof v);
  return v;
}

void TIEBitmap::SetPixels_ieCMYK(int32_t x, int32_t y, TCMYK Value) {
  std::memcpy(static_cast<uint8_t*>(GetScanLine(y)) + static_cast<int64_t>(x) * 4, &Value, sizeof Value);
  if (!(Value.c == 255 && Value.m == 255 && Value.y == 255 && Value.k == 255)) fFull = false;
}

TCIELab TIEBitmap::GetPixels_ieCIELab(int32_t x, int32_t y) {
  TCIELab v;
  std::memcpy(&v, GetSegment(y, x, 1), sizeof v);
  return v;
}

void TIEBitmap::SetPixels_ieCIELab(int32_t x, int32_t y, TCIELab Value) {
  std::memcpy(static_cast<uint8_t*>(GetScanLine(y)) + static_cast<int64_t>(x) * 3, &Value, sizeof Value);
  // No single Lab value stands for "every byte 255": the flag can no longer be vouched for.
  fFull = false;
}

TRGB TIEBitmap::GetPixels_ie24RGB(int32_t x, int32_t y) {
  TRGB v;
  std::memcpy(&v, GetSegment(y, x, 1), sizeof v);
  return v;
}

void TIEBitmap::SetPixels_ie24RGB(int32_t x, int32_t y, TRGB Value) {
  static_cast<TRGB*>(GetScanLine(y))[x] = Value;
  if (!(Value.r == 255 && Value.g == 255 && Value.b == 255)) fFull = false;
}

TRGBA TIEBitmap::GetPixels_ie32RGB(int32_t x, int32_t y) {
  TRGBA v;
  std::memcpy(&v, GetSegment(y, x, 1), sizeof v);
  return v;
}

void TIEBitmap::SetPixels_ie32RGB(int32_t x, int32_t y, TRGBA Value) {
  static_cast<TRGBA*>(GetScanLine(y))[x] = Value;
  // The fourth byte does not count towards fFull; Fill judges ie32RGB by its three colours as
  // well.
  if (!(Value.r == 255 && Value.g == 255 && Value.b == 255)) fFull = false;
}

TRGB48 TIEBitmap::GetPixels_ie48RGB(int32_t x, int32_t y) { return static_cast<const TRGB48*>(GetScanLine(y))[x]; }

void TIEBitmap::SetPixels_ie48RGB(int32_t x, int32_t y, TRGB48 Value) {
  static_cast<TRGB48*>(GetScanLine(y))[x] = Value;
  if (!(Value.r == 65535 && Value.g == 65535 && Value.b == 65535)) fFull = false;
}

// Writing through these pointers bypasses the setters, so neither fFull nor Changed is handled for
// the caller.
TRGB* TIEBitmap::GetPPixels_ie24RGB(int32_t x, int32_t y) { return static_cast<TRGB*>(GetScanLine(y)) + x; }
TRGBA* TIEBitmap::GetPPixels_ie32RGB(int32_t x, int32_t y) { return static_cast<TRGBA*>(GetScanLine(y)) + x; }
TRGB48* TIEBitmap::GetPPixels_ie48RGB(int32_t x, int32_t y) { return static_cast<TRGB48*>(GetScanLine(y)) + x; }

// ---- colour access in any format -------------------------------------------------------------------------

TRGB TIEBitmap::GetPixels(int32_t x, int32_t y) {
  switch (fPixelFormat) {
    case ie1g:
      return GetPixels_ie1g(x, y) ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    case ie8p:
      return GetPalette(GetPixels_ie8(x, y));
    case ie8g: {
      const uint8_t g = GetPixels_ie8(x, y);
      return TRGB{g, g, g};
    }
    case ie16g: {
      // Keeps the high byte, so 0xABCD reads as 0xAB. This undoes the multiplication by 257 in
      // SetPixels exactly.
      const uint8_t g = static_cast<uint8_t>(GetPixels_ie16g(x, y) >> 8);
      return TRGB{g, g, g};
    }
    case ie24RGB:
      return GetPixels_ie24RGB(x, y);
    case ie32f: {
      // Truncates rather than rounds: 0.5 * 255 = 127.5 reads as 127, and 1.0 as 255.
      const uint8_t g = static_cast<uint8_t>(Trunc64(static_cast<double>(GetPixels_ie32f(x, y)) * 255.0) & 0xFF);
      return TRGB{g, g, g};
    }
    case ieCMYK:
      return IECMYK2RGB(GetPixels_ieCMYK(x, y));
    case ie48RGB: {
      const TRGB48 v = GetPixels_ie48RGB(x, y);
      // TRGB is initialised blue first, whereas TRGB48 is initialised red first in SetPixels and
      // the fills; mixing up the two orders would swap red and blue.
      return TRGB{static_cast<uint8_t>(v.b >> 8), static_cast<uint8_t>(v.g >> 8), static_cast<uint8_t>(v.r >> 8)};
    }
    case ieCIELab:
      return IECIELAB2RGB(GetPixels_ieCIELab(x, y));
    case ie32RGB: {
      const TRGBA v = GetPixels_ie32RGB(x, y);
      return TRGB{v.b, v.g, v.r};
    }
    default:
      return TRGB{0, 0, 0};
  }
}

// There is no case for ie8p, so a colour written to a palette buffer changes nothing; its indices
// are written with SetPixels_ie8.
void TIEBitmap::SetPixels(int32_t x, int32_t y, TRGB Value) {
  switch (fPixelFormat) {
    case ie1g:
      // Any colour other than pure black sets the bit; there is no brightness threshold, so
      // TRGB{1, 0, 0} already becomes white.
      SetPixels_ie1g(x, y, Value.r != 0 || Value.g != 0 || Value.b != 0);
      break;
    case ie8g:
      SetPixels_ie8(x, y, IEGrayOf(Value));
      break;
    case ie16g:
      // Multiplying by 257 repeats the byte in both halves, which spreads 0 .. 255 over the full
      // 16-bit range: 128 becomes 0x8080 and 255 becomes 65535.
      SetPixels_ie16g(x, y, static_cast<uint16_t>(IEGrayOf(Value) * 257));
      break;
    case ie32f:
      SetPixels_ie32f(x, y, static_cast<float>(IEGrayOf(Value) / 255.0));
      break;
    case ie24RGB:
      SetPixels_ie24RGB(x, y, Value);
      break;
    case ieCMYK:
      SetPixels_ieCMYK(x, y, IERGB2CMYK(Value));
      break;
    case ie48RGB:
      SetPixels_ie48RGB(x, y, TRGB48{static_cast<uint16_t>(Value.r * 257), static_cast<uint16_t>(Value.g * 257),
                                     static_cast<uint16_t>(Value.b * 257)});
      break;
    case ieCIELab:
      SetPixels_ieCIELab(x, y, IERGB2CIELAB(Value));
      break;
    case ie32RGB:
      SetPixels_ie32RGB(x, y, TRGBA{Value.b, Value.g, Value.r, 255});
      break;
    default:
      break;
  }
}

uint8_t TIEBitmap::GetAlpha(int32_t x, int32_t y) {
  // A buffer that is itself an alpha channel holds the values in its own pixels; any other buffer
  // goes through its separate channel.
  if (fIsAlpha) return GetPixels_ie8(x, y);
  return GetAlphaChannel()->GetPixels_ie8(x, y);
}

void TIEBitmap::SetAlpha(int32_t x, int32_t y, uint8_t Value) {
  if (fIsAlpha)
    SetPixels_ie8(x, y, Value);
  else
    GetAlphaChannel()->SetPixels_ie8(x, y, Value);
  // SetPixels_ie8 has lowered the flag of the buffer it wrote to; this lowers the picture's own
  // flag as well when the value went to a separate channel.
  if (Value != 255) fFull = false;
  Changed();
}

// ---- fills -----------------------------------------------------------------------------------------------

namespace {

// One row of width pixels of a given value, alignment bytes 0.
template <typename T>
void BuildRow(std::vector<uint8_t>& row, int32_t width, const T& v) {
  // Touches only width * sizeof(T) bytes, so the row must be at least that long and zeroed
  // beforehand: five 3-byte pixels in a 16-byte row leave the last byte as it was.
  for (int32_t x = 0; x < width; ++x) std::memcpy(row.data() + static_cast<size_t>(x) * sizeof(T), &v, sizeof(T));
}

}  // namespace

// Builds one row and copies it to every line. Value is a sample for grey and float formats, an
// index for ie8p, zero or non-zero for ie1g, and a TColor with red in the low byte for the colour
// formats, so 255 fills ie24RGB with pure red. The inner block closes the write access before
// Changed is called.
void TIEBitmap::Fill(double Value) {
  {
    TIEAccessScope wr(this, {iedWrite});
    const int32_t w = GetWidth(), h = GetHeight();
    const int64_t rl = GetRowLen();
    const int32_t v = Trunc(Value);
    const TRGB c = TColor2TRGB(v);
    const bool white = c.r == 255 && c.g == 255 && c.b == 255;
    std::vector<uint8_t> row(static_cast<size_t>(std::max<int64_t>(rl, 0)), 0);
    bool full = false;
    bool ok = true;
    switch (fPixelFormat) {
      // An empty buffer has an empty (null) row: memset must not see it.
      case ie1g:
        // Whole bytes are set, so the unused bits and alignment bytes of a 1-bit row take the fill
        // value too; the 8-bit case does likewise.
        if (!row.empty()) std::memset(row.data(), v != 0 ? 255 : 0, row.size());
        full = v != 0;
        break;
      case ie8g:
      case ie8p:
        if (!row.empty()) std::memset(row.data(), static_cast<uint8_t>(v), row.size());
        // Compared after narrowing, because the low byte is what gets stored: 511 writes 255 and
        // counts as full, 256 writes 0.
        full = static_cast<uint8_t>(v) == 255;
        break;
      case ie16g:
        BuildRow(row, w, static_cast<uint16_t>(v));
        full = static_cast<uint16_t>(v) == 65535;
        break;
      case ie24RGB:
        BuildRow(row, w, c);
        full = white;
        break;
      case ie32f:
        // Uses the untruncated Value, so 0.5 is stored as 0.5.
        BuildRow(row, w, static_cast<float>(Value));
        full = Value == 1.0;
        break;
      case ieCMYK:
        BuildRow(row, w, IERGB2CMYK(c));
        full = white;
        break;
      case ie48RGB:
        BuildRow(row, w,
                 TRGB48{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                        static_cast<uint16_t>(c.b * 257)});
        full = white;
        break;
      case ieCIELab:
        BuildRow(row, w, IERGB2CIELAB(c));
        full = white;
        break;
      case ie32RGB: {
        const TRGBA ca = TColor2TRGBA(v);
        BuildRow(row, w, ca);
        full = ca.r == 255 && ca.g == 255 && ca.b == 255;
        break;
      }
      default:
        ok = false;
        break;
    }
    // fFull is updated only when rows were really written; a virtual or empty buffer or an unknown
    // format keeps its flag.
    if (ok && w > 0 && rl > 0 && !GetIsVirtual()) {
      for (int32_t y = 0; y < h; ++y) std::memcpy(GetScanLine(y), row.data(), row.size());
      fFull = full;
    }
  }
  Changed();
}

void TIEBitmap::Fill(TRGBA Value) {
  {
    TIEAccessScope wr(this, {iedWrite});
    if (fPixelFormat == ie32RGB) {
      const int32_t w = GetWidth(), h = GetHeight();
      const int64_t rl = GetRowLen();
      if (w > 0 && rl > 0 && !GetIsVirtual()) {
        std::vector<uint8_t> row(static_cast<size_t>(rl), 0);
        BuildRow(row, w, Value);
        for (int32_t y = 0; y < h; ++y) std::memcpy(GetScanLine(y), row.data(), row.size());
      }
      fFull = Value.b == 255 && Value.g == 255 && Value.r == 255;
      Changed();
    } else {
      // Packs the colour as a TColor number, red lowest, which Fill(double) takes apart again: r =
      // 1, g = 2, b = 3 gives 1 + 512 + 196608 = 197121.
      Fill(static_cast<double>(Value.r + Value.g * 256 + Value.b * 65536));
    }
  }
  // The alpha value goes to the separate channel in every format, including ie32RGB, whose pixels
  // have just stored it as their fourth byte.
  if (TIEBitmap* a = GetAlphaChannel()) a->Fill(static_cast<double>(Value.a));
}

// Both corners are inclusive and are clipped to the buffer. A rectangle that ends up empty, or a
// virtual buffer, writes nothing but still calls Changed.
void TIEBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value) {
  const int32_t w = GetWidth(), h = GetHeight();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, w - 1);
  y2 = std::min(y2, h - 1);
  if (y2 < y1 || x2 < x1 || GetIsVirtual()) {
    Changed();
    return;
  }
  const int32_t v = Trunc(Value);
  const TRGB c = TColor2TRGB(v);
  const bool white = c.r == 255 && c.g == 255 && c.b == 255;
  bool isMax = false;
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* row = static_cast<uint8_t*>(GetScanLine(y));
    switch (fPixelFormat) {
      case ie1g:
        for (int32_t x = x1; x <= x2; ++x) {
          if (v != 0)
            row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          else
            row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        }
        isMax = v != 0;
        break;
      case ie8g:
      case ie8p:
        std::memset(row + x1, static_cast<uint8_t>(v), static_cast<size_t>(x2 - x1 + 1));
        isMax = v == 255;
        break;
      case ie16g: {
        const uint16_t s = static_cast<uint16_t>(v);
        for (int32_t x = x1; x <= x2; ++x) std::memcpy(row + static_cast<int64_t>(x) * 2, &s, 2);
        isMax = v == 65535;
        break;
      }
      case ie24RGB: {
        TRGB* p = reinterpret_cast<TRGB*>(row);
        for (int32_t x = x1; x <= x2; ++x) p[x] = c;
        isMax = white;
        break;
      }
      case ie32f: {
        const float f = static_cast<float>(v);
        for (int32_t x = x1; x <= x2; ++x) std::memcpy(row + static_cast<int64_t>(x) * 4, &f, 4);
        isMax = f >= 1.0f;
        break;
      }
      case ieCMYK: {
        const TCMYK k = IERGB2CMYK(c);
        for (int32_t x = x1; x <= x2; ++x) std::memcpy(row + static_cast<int64_t>(x) * 4, &k, 4);
        // The flag is dropped for this format whatever the colour, as it is for ie CIELab below.
        isMax = false;
        break;
      }
      case ie48RGB: {
        const TRGB48 s{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                       static_cast<uint16_t>(c.b * 257)};
        TRGB48* p = reinterpret_cast<TRGB48*>(row);
        for (int32_t x = x1; x <= x2; ++x) p[x] = s;
        isMax = white;
        break;
      }
      case ieCIELab: {
        const TCIELab l = IERGB2CIELAB(c);
        for (int32_t x = x1; x <= x2; ++x) std::memcpy(row + static_cast<int64_t>(x) * 3, &l, 3);
        isMax = false;
        break;
      }
      case ie32RGB: {
        TRGBA* p = reinterpret_cast<TRGBA*>(row);
        for (int32_t x = x1; x <= x2; ++x) {
          // The fields are set one by one so that the fourth byte keeps its value, whereas Fill
          // overwrites it.
          p[x].b = c.b;
          p[x].g = c.g;
          p[x].r = c.r;
        }
        isMax = white;
        break;
      }
      default:
        // Nothing was written for an unknown format, so the flag has no reason to drop.
        isMax = true;
        break;
    }
  }
  // An alpha buffer leaves its flag to SyncFull whatever was written. Elsewhere a maximum fill
  // keeps the flag as it was rather than raising it, since pixels outside the rectangle may be
  // lower.
  if (fIsAlpha && (fPixelFormat == ie8g || fPixelFormat == ie8p))
    SyncFull();
  else if (!isMax)
    // A value below the maximum now lies somewhere in the buffer.
    fFull = false;
  Changed();
}
