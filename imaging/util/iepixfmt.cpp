/*
 * Small independent helpers around pixel data: bit and channel counts of formats, padded row
 * lengths, colour conversion and palette matching, bit and byte reversal, and the records that
 * carry progress callbacks. They keep no changing state; the lookup tables are built at compile
 * time. Row lengths for bitmap formats go through IEBitmapRowLen, and colour averaging goes
 * through the TRGB conversions.
 */
#include "imaging/util/iepixfmt.h"

#include <array>
#include <cstdio>

namespace {

// Both arrays are indexed by the numeric value of TIEPixelFormat, so a change to that enumeration
// must be repeated here in the same order.
constexpr int kBitCount[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
constexpr int kChannelCount[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

// Builds the mirror image of each byte: 0x01 becomes 0x80 and 0x06 becomes 0x60.
constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (i & (1 << bit)) r |= 0x80 >> bit;
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReverseTable = MakeReverseTable();

}  // namespace

int IEPixelFormat2BitCount(TIEPixelFormat Format) {
  // The comparison keeps the index inside the array; formats beyond ie32RGB answer 0.
  return Format <= ie32RGB ? kBitCount[Format] : 0;
}

int IEPixelFormat2ChannelCount(TIEPixelFormat Format) {
  return Format <= ie32RGB ? kChannelCount[Format] : 0;
}

int IEVCLPixelFormat2BitCount(TPixelFormat Format) {
  switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

// 4-bit bitmaps widen to the 8-bit palette format. Formats not listed, 32-bit among them, become
// ie24RGB.
TIEPixelFormat IEVCLPixelFormat2DuvarEzPixelFormat(TPixelFormat Format) {
  switch (Format) {
    case pf1bit: return ie1g;
    case pf4bit:
    case pf8bit: return ie8p;
    default: return ie24RGB;
  }
}

// Rows are padded to 32 bits: 10 pixels of pf24bit are 240 bits and take 32 bytes.
int64_t IEVCLPixelFormat2RowLen(int32_t Width, TPixelFormat Format) {
  return IEBitmapRowLen(Width, IEVCLPixelFormat2BitCount(Format), 32);
}

// Exchanges charset, colour, height, name and style through the setters; other font properties
// stay with their object.
void IESwap(TFont& a, TFont& b) {
  const TFontCharset charset = a.Charset();
  a.SetCharset(b.Charset());
  b.SetCharset(charset);
  const TColor color = a.Color();
  a.SetColor(b.Color());
  b.SetColor(color);
  const Integer height = a.Height();
  a.SetHeight(b.Height());
  b.SetHeight(height);
  const String name = a.Name();
  a.SetName(b.Name());
  b.SetName(name);
  const TFontStyles style = a.Style();
  a.SetStyle(b.Style());
  b.SetStyle(style);
}

int64_t IEBitmapRowLen(int32_t Width, int32_t BitCount, int32_t Alignment) {
  // Worked in 64 bits so that wide rows of deep formats cannot overflow.
  if (Width <= 0 || BitCount <= 0) return 0;
  const int64_t bits = static_cast<int64_t>(Width) * BitCount;
  // Rounds up to whole 32-bit words: 33 bits take 8 bytes.
  if (Alignment == 32) return ((bits + 31) >> 5) * 4;
  if (Alignment < 8) Alignment = 8;
  // Rounds up to whole alignment units: 17 bits at alignment 16 take 4 bytes. The unit is
  // converted to whole bytes, so Alignment should be a multiple of 8.
  return ((bits + Alignment - 1) / Alignment) * (Alignment / 8);
}

void IEPixelFormatToBPSAndSPP(TIEPixelFormat Format, int& BitsPerSample, int& SamplesPerPixel) {
  switch (Format) {
    case ie1g:
      BitsPerSample = 1;
      SamplesPerPixel = 1;
      break;
    case ie8p:
    case ie8g:
      BitsPerSample = 8;
      SamplesPerPixel = 1;
      break;
    case ie16g:
      BitsPerSample = 16;
      SamplesPerPixel = 1;
      break;
    default:
      BitsPerSample = 8;
      SamplesPerPixel = 3;
      break;
  }
}

void BitCountToBPSAndSPP(int BitCount, bool HasAlpha, int& BitsPerSample, int& SamplesPerPixel) {
  switch (BitCount) {
    case 1:
      BitsPerSample = 1;
      SamplesPerPixel = 1;
      break;
    case 4:
      BitsPerSample = 4;
      SamplesPerPixel = 1;
      break;
    case 8:
      BitsPerSample = 8;
      SamplesPerPixel = 1;
      break;
    // Three channels of five bits each.
    case 15:
      BitsPerSample = 5;
      SamplesPerPixel = 3;
      break;
    case 32:
      BitsPerSample = 8;
      SamplesPerPixel = HasAlpha ? 4 : 3;
      break;
    default:
      BitsPerSample = 8;
      SamplesPerPixel = 3;
      break;
  }
}

// Gives the length of the lowest unbroken run of set bits, as needed for channel masks: 0x7E0
// gives 6. Counting stops at the first gap, so 0x5 gives 1.
int _GetBitCount(uint32_t Mask) {
  int i = 0;
  while (i < 31 && !(Mask & (1u << i))) ++i;
  if (i == 31) return 0;
  int n = 0;
  // The bound is tested first because shifting a 32-bit value by 32 is undefined.
  while (i < 32 && (Mask & (1u << i))) {
    ++n;
    ++i;
  }
  return n;
}

// Positions count from 1, which leaves 0 free to mean that no bit is set; 8 gives 4. Zero is
// handled first because __builtin_ctz is undefined for it.
int IEGetFirstSetBit(uint32_t Value) {
  if (Value == 0) return 0;
  return __builtin_ctz(Value) + 1;
}

// Smallest number of bits that can index ColorCount colours: 256 gives 8, 257 gives 9 and 1 gives
// 0. Counts of zero or less give -1.
int _NColToBitsPixel(int32_t ColorCount) {
  if (ColorCount <= 0) return -1;
  const uint32_t n = static_cast<uint32_t>(ColorCount);
  const int high = 31 - __builtin_clz(n);
  return (n & (n - 1)) == 0 ? high : high + 1;
}

TRGB TColor2TRGB(TColor Color) {
  const uint32_t c = static_cast<uint32_t>(ColorToRGB(Color));
  // A TColor keeps red in its lowest byte, while TRGB is initialised blue first, so the bytes are
  // taken from the top down.
  return TRGB{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}

TRGBA TColor2TRGBA(TColor Color) {
  const uint32_t c = static_cast<uint32_t>(ColorToRGB(Color));
  return TRGBA{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
               static_cast<uint8_t>(c >> 24)};
}

TRGB IEAverageColor(const TRGB& x, const TRGB& y) {
  // The sums are formed as int, so 255 + 255 does not wrap; halves round down.
  return TRGB{static_cast<uint8_t>((x.b + y.b) >> 1), static_cast<uint8_t>((x.g + y.g) >> 1),
              static_cast<uint8_t>((x.r + y.r) >> 1)};
}

TColor IEAverageColor(TColor x, TColor y) { return TRGB2TColor(IEAverageColor(TColor2TRGB(x), TColor2TRGB(y))); }

// Writes red first, as in HTML: a TColor of 0x0000FF gives "#FF0000". The value is not passed
// through ColorToRGB, so its low three bytes are printed as they are.
std::string ColorToHex(TColor Color) {
  const uint32_t c = static_cast<uint32_t>(Color);
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

// Compares squared distances, which order the same way as true distances without a root. Ties keep
// the lowest index. A null or empty palette gives 0, the same answer as a match on the first
// entry.
int IEFindNearestColor(const TRGB& Color, const TRGB* Palette, int Count) {
  int best = 0;
  // One more than the largest possible distance, so the first entry is always accepted.
  int32_t bestDist = 195076;  // 3 * 255^2 + 1
  if (!Palette) return 0;
  for (int i = 0; i < Count; ++i) {
    const int32_t dr = Palette[i].r - Color.r;
    const int32_t dg = Palette[i].g - Color.g;
    const int32_t db = Palette[i].b - Color.b;
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

void OrdCor(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
}

// Swaps in place, so a second call restores the data.
void IEChangeEndiannessWordArray(uint16_t* Data, int64_t Count) {
  for (int64_t i = 0; i < Count; ++i) Data[i] = IESwapWord(Data[i]);
}

void IEChangeEndiannessDWordArray(uint32_t* Data, int64_t Count) {
  for (int64_t i = 0; i < Count; ++i) Data[i] = IESwapDWord(Data[i]);
}

void ReverseBitsB(uint8_t& b) { b = kReverseTable[b]; }

void ReverseBits(uint32_t& v) {
  // Mirrors each byte and also reverses the byte order, which together mirror all 32 bits: 1
  // becomes 0x80000000.
  v = (static_cast<uint32_t>(kReverseTable[v & 0xFF]) << 24) | (static_cast<uint32_t>(kReverseTable[(v >> 8) & 0xFF]) << 16) |
      (static_cast<uint32_t>(kReverseTable[(v >> 16) & 0xFF]) << 8) | kReverseTable[v >> 24];
}

TProgressRec ProgressRec(TObject* Sender, const TIEProgressEvent& OnProgress, bool& Aborting) {
  return ProgressRec(Sender, OnProgress, &Aborting);
}

// The record stores the address of the flag, not its value, so the flag must outlive the record.
TProgressRec ProgressRec(TObject* Sender, const TIEProgressEvent& OnProgress, bool* Aborting) {
  TProgressRec r;
  r.fOnProgress = OnProgress;
  r.Sender = Sender;
  r.Aborting = Aborting;
  return r;
}

TProgressRec NullProgressRec(bool& Aborting, bool Reset) { return NullProgressRec(&Aborting, Reset); }

// Makes a record without assigning a callback. The flag is cleared only on Reset, so an abort
// already requested survives otherwise; a null pointer is accepted.
TProgressRec NullProgressRec(bool* Aborting, bool Reset) {
  if (Reset && Aborting) *Aborting = false;
  TProgressRec r;
  r.Aborting = Aborting;
  return r;
}
