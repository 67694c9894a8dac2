#pragma once
// imaging/proc/draw/: merges, fills, paint mark, text and the Fourier-image wrappers.
//
// Merging another picture into the image (by a percentage, or through a grey mask picture), filling the
// selected area with a colour, the byte comparison of two buffers and the nearest palette entry.
#include <cstdint>

#include "imaging/util/ietypes.h"
#include "platform/core/Colors.h"

class TIEBitmap;
class TIEMask;

// Each channel of the rectangle becomes Round(dst * pcf / 100 + src * (100 - pcf) / 100), clamped; the
// source is stretched (nearest pixel) over the rectangle, through an ie24RGB copy when it has another
// format. The bitmap must be ie24RGB; an empty source changes nothing. Rectangle rule progress.
void _Merge(TIEBitmap* bitmap, TIEBitmap* SrcBitmap, int32_t pcf, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
            const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// Each channel of the rectangle becomes Trunc(dst * (1 - a) + src * a), a = mask / 255. Needs an ie24RGB
// bitmap and source and an ie8g mask of the same size; otherwise nothing changes.
void _MergeWithMask(TIEBitmap* bitmap, TIEBitmap* SrcBitmap, TIEBitmap* Mask, int32_t x1, int32_t y1, int32_t x2,
                    int32_t y2);
// The selected pixels of bitmap take Color (an 8-bit mask blends by its value). An empty mask changes
// nothing.
void _ClearSelMaskEx(TIEBitmap* bitmap, TIEMask* mask, TColor Color);
// Fills the whole buffer with a colour: grey formats take its grey level, 1 bit its nearer extreme.
void IEFillWithColor(TIEBitmap& b, TColor Color);
// True when both buffers have the same size, format and presence of alpha and equal pixel bytes (row
// padding is not compared), alpha included.
bool _BitmapCompareXEx(TIEBitmap* Bitmap1, TIEBitmap* Bitmap2);
// Index of the first of the NumColors entries nearest to Color (sum of channel differences); 0 when
// there are none.
int32_t _GetSimilColor(const TRGB* Palette, int32_t NumColors, TRGB Color);
