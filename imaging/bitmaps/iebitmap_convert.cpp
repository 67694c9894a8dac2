// Pixel-format conversion of image buffers: the conversion matrix between the eleven formats, the
// in-place format change (memory, file and platform-bitmap storage) and the automatic format choice.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/bitmaps/iedib.h"
#include "imaging/bitmaps/iepixelrows.h"
#include "imaging/extras/iequantizer.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/graphics/Graphics.h"

namespace {

// Converts pixels between formats row by row, and changes the format of a buffer in place.
// SetPixelFormat leads to ConvertToPixelFormat, which parks the old picture in a temporary,
// allocates the new pixels and has ConvertPixelsFrom fill them; buffers on a platform bitmap take
// a separate route that converts the bitmap itself. ConvertPixelsFrom prepares palettes and the
// display range first, then runs one row converter, on band workers where rows are independent.
// Pairs without a direct conversion go through a 24-bit copy. CheckFormat sits on top and picks a
// permitted format by preference.
struct Coefs {
  int32_t r, g, b;
};

// The weights are percentages and should add up to 100, so that white stays 255. With weights 21,
// 71 and 8, the colour (200, 100, 50) gives (4200 + 7100 + 400) / 100 = 117.
inline int32_t Gray(int32_t r, int32_t g, int32_t b, const Coefs& k) { return (r * k.r + g * k.g + b * k.b) / 100; }

// Float grey to an integer range; values outside 0 .. 1 (and NaN) are clamped first.
inline double Clamp01(float f) {
  // Written as a negated test because a comparison with NaN is false, which sends NaN to 0 here.
  if (!(f > 0.0f)) return 0.0;
  if (f > 1.0f) return 1.0;
  return f;
}
// Truncates rather than rounds: 0.5 becomes 32767, and 1.0 becomes 65535.
inline uint16_t F65535(float f) { return static_cast<uint16_t>(Trunc(Clamp01(f) * 65535.0)); }

// Ordered dither of one row of levels 0 .. 64 into a 1-bit row; bits beyond the width stay.
template <typename LevelOf>
void OrderedRow(uint8_t* d, int32_t w, int32_t y, LevelOf level) {
  const int32_t ym = y & 7;
  // A bit is set where the matrix entry lies below the pixel's level, so brighter areas get more
  // set bits. y must be the row number in the whole picture, not in a band, or the 8 by 8 pattern
  // would break at band borders.
  for (int32_t x = 0; x < w; ++x) IESetBit(d, x, IEBayerMatrix8[x & 7][ym] < level(x));
}

// Destinations from this size on are stored around the caches (a processor's share of the last-level
// cache is a few tens of megabytes at most).
constexpr int64_t kStreamedBytes = int64_t(32) << 20;

// Bytes read and written per band of a conversion split over the band workers.
constexpr int64_t kConvertBandBytes = int64_t(1) << 20;

// An index past the end of the palette, or a missing palette, gives black instead of reading out
// of bounds.
inline TRGB PalEntry(const TRGB* pal, int32_t len, uint8_t i) { return i < len && pal ? pal[i] : TRGB{0, 0, 0}; }

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Conversion matrix

bool TIEBitmap::IsDirectConversion(TIEPixelFormat src, TIEPixelFormat dst) {
  if (src == dst) return true;
  switch (src) {
    case ie1g:
      return dst != ieCMYK && dst != ieCIELab && dst != ienull;
    case ie8p:
    case ie8g:
    case ie16g:
    case ie32f:
      return dst != ieCMYK && dst != ieCIELab && dst != ienull;
    case ie24RGB:
      return dst != ienull;
    case ieCMYK:
    case ieCIELab:
    case ie32RGB:
      return dst == ie24RGB || dst == ie32RGB;
    case ie48RGB:
      return dst == ie1g || dst == ie8g || dst == ie16g || dst == ie24RGB || dst == ie32f || dst == ie32RGB;
    default:
      return false;
  }
}

// Fills this buffer, which must already be allocated in its target format, from a non-null source.
// Width and height are taken from this buffer, so the source must be at least as large. False
// means that the intermediate copy could not be allocated or filled.
bool TIEBitmap::ConvertPixelsFrom(TIEBitmap* Source) {
  const TIEPixelFormat sf = Source->PixelFormat();
  const TIEPixelFormat df = PixelFormat();
  const int32_t w = Width(), h = Height();
  if (sf == ienull || df == ienull) return true;

  // For example ie48RGB to ie8p becomes ie48RGB to ie24RGB, then ie24RGB to ie8p. Both steps are
  // direct, so the recursion goes no deeper.
  if (!IsDirectConversion(sf, df)) {
    // Through a 24-bit copy of the source, which itself stays untouched.
    TIEBitmap tmp;
    // The display range is read from the buffer being written, so the temporary needs the source's
    // values for the grey to 24-bit step to apply them.
    tmp.fBlackValue = Source->fBlackValue;
    tmp.fWhiteValue = Source->fWhiteValue;
    tmp.fLocation = fLocation == ieTBitmap ? ieMemory : ieFile;
    if (!tmp.Allocate(w, h, ie24RGB)) return false;
    if (!tmp.ConvertPixelsFrom(Source)) return false;
    return ConvertPixelsFrom(&tmp);
  }

  const auto& gs = IEGlobalSettings();
  const Coefs k{gs.RedToGrayCoef, gs.GreenToGrayCoef, gs.BlueToGrayCoef};

  // Conversions to 1 bit by the threshold method work on the whole picture at once.
  if (df == ie1g && sf != ie1g) {
    if (fDefaultDitherMethod == ieDithering) return true;  // documented: nothing is written
    if (fDefaultDitherMethod == ieThreshold) {
      TProgressRec progress;
      _ConvertToBWThresholdEx(Source, this, -1, progress);
      return true;
    }
  }

  const TRGB* spal = Source->GetPaletteBuffer();
  const int32_t spalLen = Source->GetPaletteLen();

  // Destination palettes are written once, before the rows.
  std::unique_ptr<TIEQuantizer> quant;
  if (df == ie8p && fRGBPalette) {
    TRGB* pal = fRGBPalette;
    // Index 0 is black and 1 is white, matching the row code, which writes 1 for a set bit.
    if (sf == ie1g) {
      pal[0] = TRGB{0, 0, 0};
      pal[1] = TRGB{255, 255, 255};
    } else if (sf == ie8g || sf == ie16g || sf == ie32f) {
      // With this identity palette a grey level is its own index, which is why grey rows can be
      // written to ie8p as plain grey bytes.
      for (int i = 0; i < 256; ++i) pal[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    } else if (sf == ie24RGB) {
      TRGB map[256] = {};
      // The quantiser takes the whole source picture, so it is built before the first row is
      // converted. It is asked for between 1 and 256 colours, and entries it leaves unset stay
      // black because map starts zeroed.
      quant = std::make_unique<TIEQuantizer>(Source, map, std::clamp<int32_t>(fPaletteUsed, 1, 256));
      std::memcpy(pal, map, sizeof(map));
    } else if (sf == ie8p && spal) {
      std::memcpy(pal, spal, sizeof(TRGB) * std::min<int32_t>(spalLen, fRGBPaletteLen));
    }
  }

  // Display range of grey sources into 24 bits.
  const bool range = (sf == ie8g || sf == ie16g) && df == ie24RGB && (fWhiteValue - fBlackValue) != 0;
  const double bv = fBlackValue, wv = fWhiteValue;
  const int32_t rb = Trunc(bv), rw = Trunc(wv);

  TIEAccessScope readOnly(Source, TIEDataAccess{iedRead});
  // A destination far larger than the caches is stored around them: its rows are gone from the caches
  // before anything reads them again, and a store through them first reads each line in from memory.
  const TIERowStores stores = int64_t(RowLen()) * h >= kStreamedBytes && !IEStoredInFile(this) ? TIERowStores::Streamed
                                                                                               : TIERowStores::Cached;
  // Two buffers of equal width can have rows of different length, for example through alignment;
  // the shorter length keeps the copy inside both.
  const int64_t copyLen = std::min<int64_t>(RowLen(), Source->RowLen());

  // Converts one row and writes nothing but d, so calls for different rows can run at the same
  // time when no quantiser or colour profile is involved. y matters just for the dither pattern.
  auto convertRow = [&](const uint8_t* s, uint8_t* d, int32_t y) {
    if (sf == df) {
      std::memcpy(d, s, static_cast<size_t>(copyLen));
      return;
    }
    const uint16_t* s16 = reinterpret_cast<const uint16_t*>(s);
    const float* sF = reinterpret_cast<const float*>(s);
    uint16_t* d16 = reinterpret_cast<uint16_t*>(d);
    float* dF = reinterpret_cast<float*>(d);
    switch (sf) {
      case ie1g:
        switch (df) {
          case ie8p:
          case ie8g:
            // Set bits become palette index 1 for ie8p, the white entry written above, but the
            // level 255 for ie8g.
            for (int32_t x = 0; x < w; ++x) d[x] = IEGetBit(s, x) ? (df == ie8p ? 1 : 255) : 0;
            break;
          case ie16g:
            for (int32_t x = 0; x < w; ++x) d16[x] = IEGetBit(s, x) ? 65535 : 0;
            break;
          case ie24RGB:
            _ConvRow1To24(s, d, w);
            break;
          case ie32f:
            for (int32_t x = 0; x < w; ++x) dF[x] = IEGetBit(s, x) ? 1.0f : 0.0f;
            break;
          case ie48RGB:
            for (int32_t x = 0; x < w; ++x) {
              const uint16_t v = IEGetBit(s, x) ? 65535 : 0;
              d16[3 * x] = d16[3 * x + 1] = d16[3 * x + 2] = v;
            }
            break;
          case ie32RGB:
            for (int32_t x = 0; x < w; ++x) {
              const uint8_t v = IEGetBit(s, x) ? 255 : 0;
              d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = v;
              d[4 * x + 3] = 255;
            }
            break;
          default:
            break;
        }
        break;

      case ie8p:
        switch (df) {
          case ie1g:
            OrderedRow(d, w, y, [&](int32_t x) {
              const TRGB c = PalEntry(spal, spalLen, s[x]);
              // Dividing by 4 brings 0 to 255 down to the levels 0 to 63 that OrderedRow compares;
              // grey 128 gives level 32.
              return Gray(c.r, c.g, c.b, k) / 4;
            });
            break;
          case ie8g:
            for (int32_t x = 0; x < w; ++x) {
              const TRGB c = PalEntry(spal, spalLen, s[x]);
              d[x] = static_cast<uint8_t>(Gray(c.r, c.g, c.b, k));
            }
            break;
          case ie16g:
            for (int32_t x = 0; x < w; ++x) {
              const TRGB c = PalEntry(spal, spalLen, s[x]);
              // The weights add up to 257000, so dividing by 1000 also widens 8 bits to 16: white
              // gives 255 * 257000 / 1000 = 65535. The largest sum, 65,535,000, fits in 32 bits.
              d16[x] = static_cast<uint16_t>((c.r * 54484 + c.g * 183241 + c.b * 19275) / 1000);
            }
            break;
          case ie24RGB:
            for (int32_t x = 0; x < w; ++x) reinterpret_cast<TRGB*>(d)[x] = PalEntry(spal, spalLen, s[x]);
            break;
          case ie32f:
            for (int32_t x = 0; x < w; ++x) {
              const TRGB c = PalEntry(spal, spalLen, s[x]);
              dF[x] = static_cast<float>((c.r * 0.2126L + c.g * 0.7152L + c.b * 0.0722L) / 255);
            }
            break;
          case ie48RGB:
            for (int32_t x = 0; x < w; ++x) {
              const TRGB c = PalEntry(spal, spalLen, s[x]);
              // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128
              // becomes 32896. 48-bit rows store red first, whereas 24- and 32-bit rows store blue
              // first.
              d16[3 * x] = c.r * 257;
              d16[3 * x + 1] = c.g * 257;
              d16[3 * x + 2] = c.b * 257;
            }
            break;
          case ie32RGB:
            for (int32_t x = 0; x < w; ++x) {
              const TRGB c = PalEntry(spal, spalLen, s[x]);
              d[4 * x] = c.b;
              d[4 * x + 1] = c.g;
              d[4 * x + 2] = c.r;
              d[4 * x + 3] = 255;
            }
            break;
          default:
            break;
        }
        break;

      case ie8g:
        switch (df) {
          case ie1g:
            OrderedRow(d, w, y, [&](int32_t x) { return s[x] / 4; });
            break;
          case ie8p:
            // A plain copy is enough because the destination palette was set to the identity grey
            // ramp.
            std::memcpy(d, s, static_cast<size_t>(copyLen));
            break;
          case ie16g:
            for (int32_t x = 0; x < w; ++x) d16[x] = static_cast<uint16_t>(s[x] * 257);
            break;
          case ie24RGB:
            if (range) {
              for (int32_t x = 0; x < w; ++x) {
                // With black 50 and white 150, a level of 100 gives 50 / 100 * 255 = 127 after
                // truncation, and 200 is first limited to 150 and gives 255. std::max keeps the
                // upper bound from falling below the lower one, which std::clamp requires.
                const int32_t v = std::clamp<int32_t>(s[x], rb, std::max(rb, rw));
                const uint8_t o = static_cast<uint8_t>(std::clamp(Trunc((v - rb) / (wv - bv) * 255), 0, 255));
                d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = o;
              }
            } else {
              IERow8gTo24(s, d, w, stores);
            }
            break;
          case ie32f:
            for (int32_t x = 0; x < w; ++x) dF[x] = static_cast<float>(s[x] / 255.0);
            break;
          case ie48RGB:
            for (int32_t x = 0; x < w; ++x) d16[3 * x] = d16[3 * x + 1] = d16[3 * x + 2] = s[x] * 257;
            break;
          case ie32RGB:
            for (int32_t x = 0; x < w; ++x) {
              d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[x];
              d[4 * x + 3] = 255;
            }
            break;
          default:
            break;
        }
        break;

      case ie16g:
        switch (df) {
          case ie1g:
            // 65536 / 64 = 1024, so 16-bit levels also map to 0 to 63.
            OrderedRow(d, w, y, [&](int32_t x) { return s16[x] / 1024; });
            break;
          case ie8p:
          case ie8g:
            // Keeps the high byte, the counterpart of the multiplication by 257: 32896 goes back
            // to 128.
            for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(s16[x] / 256);
            break;
          case ie24RGB:
            if (range) {
              for (int32_t x = 0; x < w; ++x) {
                const int32_t v = std::clamp<int32_t>(s16[x], rb, std::max(rb, rw));
                const uint8_t o = static_cast<uint8_t>(std::clamp(Trunc((v - rb) / (wv - bv) * 255), 0, 255));
                d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = o;
              }
            } else {
              for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = static_cast<uint8_t>(s16[x] / 256);
            }
            break;
          case ie32f:
            for (int32_t x = 0; x < w; ++x) dF[x] = static_cast<float>(s16[x] / 65535.0);
            break;
          case ie48RGB:
            for (int32_t x = 0; x < w; ++x) d16[3 * x] = d16[3 * x + 1] = d16[3 * x + 2] = s16[x];
            break;
          case ie32RGB:
            for (int32_t x = 0; x < w; ++x) {
              d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = static_cast<uint8_t>(s16[x] / 256);
              d[4 * x + 3] = 255;
            }
            break;
          default:
            break;
        }
        break;

      case ie24RGB:
        switch (df) {
          case ie1g:
            OrderedRow(d, w, y, [&](int32_t x) { return Gray(s[3 * x + 2], s[3 * x + 1], s[3 * x], k) / 4; });
            break;
          case ie8p:
            // Each pixel becomes the index the shared quantiser returns for its colour. This
            // lookup is why the pair runs on a single thread.
            for (int32_t x = 0; x < w; ++x)
              d[x] = static_cast<uint8_t>(quant->GetRGBIndex(reinterpret_cast<const TRGB*>(s)[x]));
            break;
          case ie8g:
            IERow24To8g(s, d, w, k.r, k.g, k.b);
            break;
          case ie16g:
            for (int32_t x = 0; x < w; ++x, s += 3)
              d16[x] = static_cast<uint16_t>((s[2] * 54484 + s[1] * 183241 + s[0] * 19275) / 1000);
            break;
          case ie32f:
            for (int32_t x = 0; x < w; ++x, s += 3)
              dF[x] = static_cast<float>((s[2] * 0.2126L + s[1] * 0.7152L + s[0] * 0.0722L) / 255);
            break;
          case ieCMYK:
            for (int32_t x = 0; x < w; ++x)
              reinterpret_cast<TCMYK*>(d)[x] = IERGB2CMYK(reinterpret_cast<const TRGB*>(s)[x]);
            break;
          case ie48RGB:
            for (int32_t x = 0; x < w; ++x, s += 3) {
              d16[3 * x] = s[2] * 257;
              d16[3 * x + 1] = s[1] * 257;
              d16[3 * x + 2] = s[0] * 257;
            }
            break;
          case ieCIELab:
            IERGB2CIELABRow(reinterpret_cast<const TRGB*>(s), reinterpret_cast<TCIELab*>(d), w);
            break;
          case ie32RGB:
            IERow24To32(s, d, w, stores);
            break;
          default:
            break;
        }
        break;

      case ie32f:
        switch (df) {
          case ie1g:
            OrderedRow(d, w, y, [&](int32_t x) { return F255(sF[x]) / 4; });
            break;
          case ie8p:
          case ie8g:
            for (int32_t x = 0; x < w; ++x) d[x] = F255(sF[x]);
            break;
          case ie16g:
            for (int32_t x = 0; x < w; ++x) d16[x] = F65535(sF[x]);
            break;
          case ie24RGB:
            for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = F255(sF[x]);
            break;
          case ie48RGB:
            for (int32_t x = 0; x < w; ++x) d16[3 * x] = d16[3 * x + 1] = d16[3 * x + 2] = F65535(sF[x]);
            break;
          case ie32RGB:
            for (int32_t x = 0; x < w; ++x) {
              d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = F255(sF[x]);
              d[4 * x + 3] = 255;
            }
            break;
          default:
            break;
        }
        break;

      case ieCMYK:
        if (df == ie24RGB) {
          IECMYK2RGBROW(reinterpret_cast<const TCMYK*>(s), reinterpret_cast<TRGB*>(d), w, nullptr);
        } else if (df == ie32RGB) {
          for (int32_t x = 0; x < w; ++x) {
            TRGB c;
            IECMYK2RGB(reinterpret_cast<const TCMYK*>(s)[x], c);
            d[4 * x] = c.b;
            d[4 * x + 1] = c.g;
            d[4 * x + 2] = c.r;
            d[4 * x + 3] = 255;
          }
        }
        break;

      case ieCIELab:
        // The 24-bit case has a row routine and leaves the switch here. What remains is ie32RGB,
        // the one other direct target, filled pixel by pixel with opaque alpha.
        if (df == ie24RGB) {
          IECIELAB2RGBRow(reinterpret_cast<const TCIELab*>(s), reinterpret_cast<TRGB*>(d), w);
          break;
        }
        for (int32_t x = 0; x < w; ++x) {
          const TRGB c = IECIELAB2RGB(reinterpret_cast<const TCIELab*>(s)[x]);
          d[4 * x] = c.b;
          d[4 * x + 1] = c.g;
          d[4 * x + 2] = c.r;
          d[4 * x + 3] = 255;
        }
        break;

      case ie48RGB:
        switch (df) {
          case ie1g:
            OrderedRow(d, w, y, [&](int32_t x) {
              // Channels are cut to 8 bits before weighting, so the grey value and its level have
              // the same scale as for 24-bit sources.
              return Gray(s16[3 * x] >> 8, s16[3 * x + 1] >> 8, s16[3 * x + 2] >> 8, k) / 4;
            });
            break;
          case ie8g:
            for (int32_t x = 0; x < w; ++x, s16 += 3)
              d[x] = static_cast<uint8_t>(Gray(s16[0] >> 8, s16[1] >> 8, s16[2] >> 8, k));
            break;
          case ie16g:
            for (int32_t x = 0; x < w; ++x, s16 += 3)
              d16[x] = static_cast<uint16_t>((s16[0] * 212LL + s16[1] * 713LL + s16[2] * 75LL) / 1000);
            break;
          case ie24RGB:
            // Takes the high byte of each channel and reverses the order from red first to blue
            // first.
            for (int32_t x = 0; x < w; ++x, s16 += 3, d += 3) {
              d[0] = static_cast<uint8_t>(s16[2] >> 8);
              d[1] = static_cast<uint8_t>(s16[1] >> 8);
              d[2] = static_cast<uint8_t>(s16[0] >> 8);
            }
            break;
          case ie32f:
            for (int32_t x = 0; x < w; ++x, s16 += 3)
              dF[x] = static_cast<float>((s16[0] * 0.2126L / 256 + s16[1] * 0.7152L / 256 + s16[2] * 0.0722L / 256) / 255);
            break;
          case ie32RGB:
            for (int32_t x = 0; x < w; ++x, s16 += 3, d += 4) {
              d[0] = static_cast<uint8_t>(s16[2] >> 8);
              d[1] = static_cast<uint8_t>(s16[1] >> 8);
              d[2] = static_cast<uint8_t>(s16[0] >> 8);
              d[3] = 255;
            }
            break;
          default:
            break;
        }
        break;

      case ie32RGB:
        // The one target that gets here is ie24RGB, as equal formats were copied above. The alpha
        // byte has no place in the result; SynchronizeRGBA saves it in the alpha channel before it
        // changes the format.
        IERow32To24(s, d, w, stores);
        break;

      default:
        break;
    }
  };

  // Rows are independent except through the quantiser and the colour profiles; the others split over
  // the band workers, with the row addresses taken first on this thread, and are visited in the order of
  // their addresses. A bottom-up buffer holds its top row last, and walking it backwards row by row
  // defeats the processor's prefetching: a conversion at memory speed took three times as long.
  const bool independent = !(sf == ie24RGB && df == ie8p) && sf != ieCMYK && df != ieCMYK;
  const int workers = independent ? IEBandWorkers(w, h, {Source, this}) : 1;
  // The visiting order follows the buffer with the longer rows, where more memory is walked; on a
  // tie it is the destination.
  TIEBitmap* wider = RowLen() >= Source->RowLen() ? this : Source;
  const bool upwards = independent && h > 1 && !IEStoredInFile(wider) && IERowsUpwards(SL(wider, 0), SL(wider, h - 1));
  if (workers <= 1) {
    for (int32_t i = 0; i < h; ++i) {
      // With h = 4 and an upward layout the rows are taken as 3, 2, 1, 0. y remains the picture
      // row, so dithering does not depend on the direction.
      const int32_t y = upwards ? h - 1 - i : i;
      const uint8_t* s = SL(Source, y);
      uint8_t* d = SL(this, y);
      // A row without an address on either side is skipped, and the conversion still reports
      // success.
      if (s && d) convertRow(s, d, y);
    }
    if (stores == TIERowStores::Streamed) IEFinishStreamedRows();
  } else {
    std::vector<const uint8_t*> srcRows(static_cast<size_t>(h));
    std::vector<uint8_t*> dstRows(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
      srcRows[size_t(y)] = SL(Source, y);
      dstRows[size_t(y)] = SL(this, y);
    }
    // Bands of about a megabyte read and written: a conversion at memory speed spends well under 100 us
    // on one, so the threads end within that of each other (with four bands a worker, a thread that
    // ran a little slower held the others up by up to a quarter of its share).
    const int64_t bands = (int64_t(RowLen()) + Source->RowLen()) * h / kConvertBandBytes;
    IEParallelRows(h, workers, bands, [&](int32_t first, int32_t count, int) {
      IEForRows(first, count, upwards, [&](int32_t y) {
        if (srcRows[size_t(y)] && dstRows[size_t(y)]) convertRow(srcRows[size_t(y)], dstRows[size_t(y)], y);
      });
      // Streamed rows are finished at the end of each band, on the thread that stored them, rather
      // than once after the parallel run.
      if (stores == TIERowStores::Streamed) IEFinishStreamedRows();
    });
  }
  // The range is now part of the pixel values. Resetting it to the "not set" state keeps a later
  // conversion from applying it a second time.
  if (range) {
    fBlackValue = 0;
    fWhiteValue = 0;
  }
  return true;
}

// Copies the picture into this buffer's own format, without resizing: differing sizes, a
// platform-bitmap destination, a null source or the buffer itself are refused. A source without
// pixels counts as success and leaves this buffer unchanged.
bool TIEBitmap::CopyAndConvertFormat(TIEBitmap* Source) {
  if (!Source || Source == this) return false;
  if (Width() != Source->Width() || Height() != Source->Height() || fLocation == ieTBitmap) return false;
  if (Source->PixelFormat() == ienull) return true;
  if (!ConvertPixelsFrom(Source)) return false;
  // A buffer that is itself an alpha channel gets no alpha of its own.
  if (Source->HasAlphaChannel() && !fIsAlpha) {
    TIEBitmap* a = GetAlphaChannel();
    if (a) a->Assign(Source->GetAlphaChannel());
  }
  UpdateTBitmapPalette();
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// In-place format change

bool TIEBitmap::ConvertToPixelFormat(TIEPixelFormat Value) {
  if (fLocation == ieTBitmap) return ConvertTBitmapPixelFormat(Value);

  // The change handler stays with this buffer although the content passes through a temporary one.
  TIEChangedEvent onChanged = OnChanged;
  TIEBitmap tmp;
  SwitchTo(&tmp);
  OnChanged = onChanged;
  fWidth = tmp.fWidth;
  fHeight = tmp.fHeight;
  fPixelFormat = Value;
  bool ok = AllocateImage();
  // An old format of ienull means there are no pixels to convert; the new allocation is then the
  // whole result.
  if (ok && tmp.fPixelFormat != ienull) {
    ok = ConvertPixelsFrom(&tmp);
    // The alpha channel does not depend on the format: it moves over as it is.
    if (ok && !fIsAlpha) fAlphaChannel = std::move(tmp.fAlphaChannel);
  }
  if (!ok) {
    // No memory for the new pixels: give the picture back as it was.
    tmp.SwitchTo(this);
    OnChanged = onChanged;
    return false;
  }
  return true;
}

// Converts the platform bitmap itself, then brings the fields that describe it into line. It fails
// when there is no bitmap.
bool TIEBitmap::ConvertTBitmapPixelFormat(TIEPixelFormat Value) {
  TBitmap* bmp = fBitmap;
  if (!bmp) return false;
  TProgressRec progress;
  const TPixelFormat pf = bmp->PixelFormat();
  if (bmp->Width() > 0 && bmp->Height() > 0) {
    if (pf == pf1bit) {
      if (Value == ie8g) {
        bmp->SetPixelFormat(pf8bit);
        IESetGrayPalette(bmp);
      } else if (Value == ie24RGB) {
        // The converter reads one bitmap while rewriting another, so the old pixels are read from
        // a clone and bmp receives the result.
        std::unique_ptr<TBitmap> clone(IECloneBitmap(bmp));
        _Conv1to24(clone.get(), bmp, progress);
      }
    } else if (pf == pf24bit) {
      if (Value == ie1g) {
        if (fDefaultDitherMethod != ieDithering) {
          // The black-and-white routines work on a TIEBitmap, so the platform bitmap is wrapped
          // for the duration of the call.
          TIEBitmap wrap;
          wrap.EncapsulateTBitmap(bmp, true);
          if (fDefaultDitherMethod == ieOrdered)
            _ConvertToBWOrdered(&wrap, progress);
          else
            _ConvertToBWThreshold(&wrap, -1, progress);
        }
      } else if (Value == ie8g) {
        // IEConv24To8 returns without doing anything when source and destination are the same
        // bitmap, hence the clone.
        std::unique_ptr<TBitmap> clone(IECloneBitmap(bmp));
        IEConv24To8(clone.get(), bmp);
      } else if (Value == ie32RGB) {
        bmp->SetPixelFormat(pf32bit);
      }
    } else if (pf == pf32bit) {
      if (Value == ie24RGB) bmp->SetPixelFormat(pf24bit);
    } else if (pf == pf8bit) {
      if (Value == ie24RGB) bmp->SetPixelFormat(pf24bit);
    }
  } else {
    if (Value == ie1g) bmp->SetPixelFormat(pf1bit);
    if (Value == ie24RGB) bmp->SetPixelFormat(pf24bit);
  }
  // The order matters: the row length is computed from the new bit count, and the scanlines are
  // rebuilt last, when the fields describe the converted bitmap.
  fPixelFormat = Value;
  fBitCount = IEPixelFormat2BitCount(Value);
  fChannelCount = IEPixelFormat2ChannelCount(Value);
  fRowLen = IEBitmapRowLen(fWidth, fBitCount, fBitAlignment);
  BuildBitmapScanlines();
  return true;
}

// A virtual buffer just records the format. The result of the conversion is dropped here, so a
// caller that must know whether it worked compares PixelFormat() afterwards, as CheckFormat does.
void TIEBitmap::SetPixelFormat(TIEPixelFormat Value) {
  if (Value == fPixelFormat) return;
  if (GetIsVirtual()) {
    fPixelFormat = Value;
    return;
  }
  ConvertToPixelFormat(Value);
}

// Returns true if the format is permitted or could be changed to a permitted one; an empty set
// permits everything. Without AutoConvert the buffer is left untouched.
bool TIEBitmap::CheckFormat(const TIEPixelFormatSet& AllowedFormats, bool AutoConvert) {
  // Rows are indexed by the numeric value of the current format and list targets from most to
  // least preferred, with ienull ending a row. They must follow the order of the enumeration. From
  // row 1, with ie16g and ie24RGB permitted, ie16g is chosen because it comes first.
  static const TIEPixelFormat pref[11][6] = {
      {ienull, ienull, ienull, ienull, ienull, ienull},
      {ie8g, ie16g, ie32f, ie24RGB, ienull, ienull},
      {ie24RGB, ieCMYK, ie48RGB, ieCIELab, ienull, ienull},
      {ie16g, ie32f, ie24RGB, ieCMYK, ie48RGB, ienull},
      {ie32f, ie8g, ie48RGB, ie24RGB, ieCMYK, ienull},
      {ieCMYK, ieCIELab, ie48RGB, ie8p, ie16g, ie8g},
      {ie16g, ie8g, ie24RGB, ie48RGB, ieCIELab, ienull},
      {ie24RGB, ie48RGB, ieCIELab, ie8g, ienull, ienull},
      {ie24RGB, ieCMYK, ieCIELab, ie16g, ienull, ienull},
      {ie24RGB, ieCMYK, ie48RGB, ie8g, ienull, ienull},
      {ie24RGB, ieCMYK, ie48RGB, ie8g, ienull, ienull}};
  const TIEPixelFormat cur = PixelFormat();
  if (AllowedFormats.Empty() || AllowedFormats.Contains(cur)) return true;
  if (!AutoConvert) return false;
  auto apply = [&](TIEPixelFormat f) {
    SetPixelFormat(f);
    return PixelFormat() == f;
  };
  // Values above 10 use row 0, which is empty, and so go straight to the fallback loop.
  const int row = static_cast<int>(cur) <= 10 ? static_cast<int>(cur) : 0;
  for (TIEPixelFormat f : pref[row]) {
    if (f == ienull) break;
    // The first permitted entry decides. If that conversion fails, false is returned and no
    // further candidate is tried.
    if (AllowedFormats.Contains(f)) return apply(f);
  }
  // When no preferred format is permitted, the permitted one with the highest enumeration value is
  // taken.
  for (int f = 10; f >= 0; --f)
    if (AllowedFormats.Contains(static_cast<TIEPixelFormat>(f))) return apply(static_cast<TIEPixelFormat>(f));
  return false;
}

// Writes an 8-bit grey version of a bitmap whose rows hold three bytes per pixel, blue first. The
// two must differ, because Dest is shrunk before Source is read.
void IEConv24To8(TBitmap* Source, TBitmap* Dest) {
  if (!Source || !Dest || Source == Dest) return;
  const auto& gs = IEGlobalSettings();
  const Coefs k{gs.RedToGrayCoef, gs.GreenToGrayCoef, gs.BlueToGrayCoef};
  const int32_t w = Source->Width(), h = Source->Height();
  // Shrinking to a single pixel first keeps the format change from converting a full-size picture
  // that is about to be overwritten.
  Dest->SetSize(1, 1);
  Dest->SetPixelFormat(pf8bit);
  Dest->SetSize(w, h);
  IESetGrayPalette(Dest);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = Source->ScanLine(y);
    uint8_t* d = Dest->ScanLine(y);
    for (int32_t x = 0; x < w; ++x, s += 3) d[x] = static_cast<uint8_t>(Gray(s[2], s[1], s[0], k));
  }
}
