#pragma once
// Fitting platform bitmaps into a frame, for the transition pictures.
#include <cstdint>

#include "imaging/util/iedefs.h"
#include "platform/core/Colors.h"

class TBitmap;

// A 1-bit bitmap becomes 24-bit (set bits white); any other is left alone.
void ConvertBmpTo24Bit(TBitmap* bitmap);
// Resamples the bitmap to NewWidth x NewHeight, 24 bits per pixel, with the filter.
void DoResizeBmp(TBitmap* bitmap, int32_t NewWidth, int32_t NewHeight, TResampleFilter ResamplingFilter);
// Makes the bitmap an iWidth x iHeight 24-bit picture in BackgroundColor with the old picture fitted into
// it keeping its proportions, centred, enlarged only with bStretchSmall. A bitmap already of that size
// (and not 1-bit) only becomes 24-bit; a size below 1 changes only the bit depth.
void ResizeBitmap(TBitmap* bitmap, int32_t iWidth, int32_t iHeight, bool bStretchSmall, TColor BackgroundColor,
                  TResampleFilter ResamplingFilter);
