#pragma once
// imaging/proc/analysis/: histograms, colour measures, the magic wand and vectorising.
//
// Measures of a picture: per-level histograms, mean and spread of the colours, colour counts and the
// computed palette; the two-colour detection and the 1-bit expansion table that rest on them.
//
// Rectangles are x1, y1 inclusive and x2, y2 exclusive; pixels outside the bitmap are never read. An
// empty picture answers the neutral value of each measure (zero counts, black, 0).
#include <array>
#include <cstdint>
#include <vector>

#include "imaging/util/ietypes.h"
#include "platform/core/Sets.h"

class TIEBitmap;
class TIEMask;

// Counts of one level (20 bytes, the layout the histogram copies are made of).
struct THistogramItem {
  uint32_t R = 0;
  uint32_t G = 0;
  uint32_t B = 0;
  uint32_t Gray = 0;
  uint32_t Hue = 0;
};
static_assert(sizeof(THistogramItem) == 20);
using TIEHistogram = std::vector<THistogramItem>;

enum TIEHistogramContentItem : uint8_t { iehcRed, iehcGreen, iehcBlue, iehcGray, iehcHue };
using TIEHistogramContent = TSet<TIEHistogramContentItem, 8>;

// Histogram of the pixels of the rectangle that the mask (none or empty: every pixel) selects, in bitmap
// coordinates. 360 hue bins when Content is exactly {iehcHue}; else 256 (ie8g, ie24RGB) or 65536 (ie16g).
// Grey formats count their value in every requested content but hue. Other formats: zero counts.
// A bitmap of width 0 answers an empty result. Rows are split over the band workers.
TIEHistogram IEGetHistogram(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIEMask* mask,
                            TIEHistogramContent Content);
// Grey histogram of the whole buffer, any format (ie1g counts in levels 0 and 1).
void _IEGetHistogram(TIEBitmap* bitmap, int32_t hist[256]);

// Mean colour of the rectangle's pixels that the mask selects at (x + mask X1, y + mask Y1) (the bitmap
// being the mask's bounding box); black when none. Only ie24RGB; other formats answer Result unchanged.
TRGB IEAverageRGB(TIEBitmap* bitmap, TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  TRGB Result = TRGB{0, 0, 0});
// Mean colour of a grid of about SampleCount samples (at least 5 x 5, at most one per pixel), ie24RGB;
// HueSpread gets the range of the samples' hues round the circle (359 and 0 are 1 degree apart).
TRGB IEAverageRGB_Sample(TIEBitmap* bitmap, TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t SampleCount, int32_t& HueSpread);
// Deviation per channel (blue, green, red) of the rectangle's selected pixels from the whole picture's
// means; the single-value form answers their mean. ie24RGB only, 0 otherwise.
void IEGetStandardDeviation(TIEBitmap* bitmap, TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            std::array<double, 3>& std);
double IEGetStandardDeviation(TIEBitmap* bitmap, TIEMask* mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Mean of each channel over the whole picture, in memory order (ie24RGB: blue, green, red; ie48RGB: red,
// green, blue); zeros for an empty picture or another format.
void IEGetAverageValues(TIEBitmap* bitmap, std::array<double, 3>& avg);
// Distinct colours of the rectangle: ie1g 0..2, ie24RGB the count; other formats 0.
int32_t IEGetImageNumColors(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Fills ColorMap[0 .. NCol - 1] with a computed palette of the ie24RGB picture.
void _GetImagePalette(TIEBitmap* bitmap, TRGB* ColorMap, int32_t NCol);
// Mean colour of the whole buffer (any format), averaged per row; 0, 0, 0 for an empty buffer.
void _GetMediaContrastRGB(TIEBitmap* bitmap, int32_t& R, int32_t& G, int32_t& B);
// A new ie1g copy of a two-colour picture (bit 0 the darker colour, in Color0; Color1 the other), or null
// when the picture has one colour or more than two. The caller owns the result.
TIEBitmap* _ConvertTo1bitEx(TIEBitmap* bitmap, TRGB& Color0, TRGB& Color1);

// Expansion of a 1-bit byte into its eight pixels, most significant bit first (set: white).
extern TRGB C1TO24[256][8];
// Fills C1TO24 (once; every use of the table makes it first when needed).
void MakeC1TO24();
