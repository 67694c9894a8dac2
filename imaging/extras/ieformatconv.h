#pragma once
// Pixel-format converter: reaches any buffer format from any other. Palette targets (ie8p, ie1g) take
// their palette from a palette type (median cut of the picture, fixed halftone, web or grey palettes) or
// from the caller, and map the picture onto it with a dither type; every other target goes through the
// buffer's own format conversion. Deterministic: the same input always gives the same output.
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/util/ietypes.h"

class TIEBitmap;

// Palette of a palette target; the converter's palette-type field holds the ordinal plus 1 (0: custom).
enum TIEPaletteType : uint8_t {
  ieptMedianCut,
  ieptFixedBW,
  ieptFixedHalftone8,
  ieptFixedHalftone27,
  ieptFixedHalftone64,
  ieptFixedHalftone125,
  ieptFixedWebPalette,
  ieptFixedHalftone252,
  ieptFixedHalftone256,
  ieptFixedGray4,
  ieptFixedGray16,
  ieptFixedGray256
};

enum TIEDitherType : uint8_t {
  iedtSolid,
  iedtOrdered4x4,
  iedtOrdered8x8,
  iedtOrdered16x16,
  iedtSpiral4x4,
  iedtSpiral8x8,
  iedtDualSpiral4x4,
  iedtDualSpiral8x8,
  iedtErrorDiffusion
};

// The entries of a fixed palette type (none for ieptMedianCut, which depends on the picture).
std::vector<TRGB> IEFixedPalette(TIEPaletteType Type);

// Threshold matrix of an ordered or spiral dither type: Size x Size ranks 0 .. Levels - 1, row-major.
struct TIEDitherMatrix {
  int32_t Size = 0;
  int32_t Levels = 0;
  std::vector<uint8_t> Rank;
};
// Empty (Size 0) for iedtSolid and iedtErrorDiffusion.
TIEDitherMatrix IEDitherMatrix(TIEDitherType Type);

// Floyd-Steinberg error diffusion of an ie24RGB picture onto Map[0 .. NColors - 1]: each pixel takes the
// nearest entry and hands 7/16, 3/16, 5/16 and 1/16 of each channel's error (integer division, every
// addition clamped to 0..255) to its right, lower-left, lower and lower-right neighbours, channels in the
// order red, green, blue. PutRow receives the entry indexes of each row, rows from the top.
void IEDiffuseToPalette(TIEBitmap* Source, const TRGB* Map, int32_t NColors,
                        const std::function<void(int32_t y, const int32_t* Index)>& PutRow);

class TIEWICFormatConverter {
 public:
  // 0: the colours given to SetPalette; 1 .. 12: a TIEPaletteType ordinal plus 1.
  int32_t PaletteType = 1;
  // A TIEDitherType ordinal.
  int32_t DitherType = 0;

  // Colours of the custom palette (palette type 0); a null pointer or a negative count gives none.
  void SetPalette(const TRGB* Colors, int32_t Count);

  // Answers whether Source can be converted to PixelFormat with the current types; writes Dest only when
  // it can and CheckParametersOnly is false. An ie1g target is always black and white; a custom palette
  // needs 1 .. 256 colours for ie8p. Progress gets a percentage per row of a palette conversion.
  bool Convert(TIEBitmap* Source, TIEBitmap* Dest, TIEPixelFormat PixelFormat, bool CheckParametersOnly,
               TProgressRec& Progress);

 private:
  std::vector<TRGB> fPalette;
};
