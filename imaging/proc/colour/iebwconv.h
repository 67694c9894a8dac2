#pragma once
// Black-and-white conversions (ordered matrix and threshold), 1-bit to 24-bit expansion and the import
// of packed DIBs into image buffers: the cores the image buffer's format conversion calls directly.
#include <cstddef>
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TIEBaseBitmap;
class TBitmap;

// The 8 x 8 ordered-dither (Bayer) matrix, indexed [x mod 8][y mod 8].
extern const uint8_t IEBayerMatrix8[8][8];

// ie24RGB -> ie1g in place by the ordered matrix; pixels with R, G and B all above 250 stay white.
void _ConvertToBWOrdered(TIEBitmap* bitmap, TProgressRec& Progress);
// ie24RGB -> ie1g in place by a threshold (-1: mean grey, -2: maximum entropy).
void _ConvertToBWThreshold(TIEBitmap* bitmap, int32_t Threshold, TProgressRec& Progress);
// Writes into Dest (ie1g, the source's size, prepared by the caller) the source thresholded at its grey
// level; any source format. Threshold -1 takes the mean grey, -2 the maximum-entropy level.
void _ConvertToBWThresholdEx(TIEBitmap* Source, TIEBitmap* Dest, int32_t Threshold, TProgressRec& Progress);

// One 1-bit row (most significant bit first, set = white) to Width 24-bit pixels.
void _ConvRow1To24(const uint8_t* Source, uint8_t* Dest, int32_t Width);
// Whole 1-bit pictures to 24 bits: platform bitmaps, and image buffers (Dest is allocated ie24RGB).
void _Conv1to24(TBitmap* Source, TBitmap* Dest, TProgressRec& Progress);
void _Conv1to24Ex(TIEBitmap* Source, TIEBitmap* Dest, TProgressRec& Progress);

// Reads a packed DIB (40-byte or larger header, colour table or bit-field masks, rows) into Bitmap
// (ie1g for 1 bit, else ie24RGB). DIB points at the header and DIBSize bytes are readable there; Bits,
// when given, holds the pixel rows (BitsSize bytes) apart from the header. Every size, stride, colour
// count and palette index is checked against those sizes; negative heights (top-down rows) are read
// the right way up; run-length compressed DIBs, bit depths other than 1, 4, 8, 16, 24 and 32 and unknown
// video layouts are refused. Video layouts (FourCC compression) read their frame from Bits, or from the
// bytes after the header without Bits. A TIEBitmap with params enabled takes the DIB's resolution.
// Answers the bit count; raises EIEException on a malformed or unsupported DIB, leaving Bitmap unchanged.
int32_t _CopyDIB2BitmapEx(const void* DIB, size_t DIBSize, TIEBaseBitmap* Bitmap, const void* Bits = nullptr,
                          size_t BitsSize = 0);
