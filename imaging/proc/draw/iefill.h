#pragma once
// Region fill, the dot grid of the paint mark, the text key of a 3x3 filter, and the clearing of a zone of
// the picture's spectrum. Rectangles are x1, y1 inclusive and x2, y2 exclusive, clipped to the bitmap;
// row progress is Trunc((row - y1 + 1) * (100 / (ye - y1 + 0.5))) with ye the last row.
#include <cstdint>
#include <string>

#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"

class TIEBitmap;

// iedDiscard keeps one field and doubles its rows; iedIntelliMerge discards only when the frame is found
// interlaced.
enum TIEDeinterlaceMode : uint8_t { iedDiscard, iedIntelliMerge };
class TObject;

// ie1g: bit 1 when FillColor's red is non-zero; ie8g: its grey level by the settings' coefficients; ie16g
// the grey level x 257, ie32f the grey level / 255; ie24RGB the colour; any other format the buffer's
// rectangle fill with the colour's platform value (no progress there).
void _Fill(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB FillColor,
           const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// Single pixels of color on a grid of pitch frequency + 1 from the region's first pixel (every pixel for
// frequency <= 0). ie24RGB only.
void _IEPaintMark(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2,
                  int32_t frequency, TRGB color, const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
// "v/d" for each of the nine values in row order, d the divisor, nothing between the entries.
std::string IEGraphFilterToString(const TGraphFilter& filter);
// Zeroes the spectrum of the whole Bitmap (ie24RGB) within the zone tx1..ty2, given in the coordinates of
// the spectrum picture of this buffer, and writes the inverse transform back. x1..y2 are not used.
void IEFTClearZone(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t tx1, int32_t ty1,
                   int32_t tx2, int32_t ty2, bool GrayScale, const TIEProgressEvent& OnProgress = {},
                   TObject* Sender = nullptr);
