#pragma once
// Per-pixel replacements: the photographic negative in every pixel format, gray kept in three channels,
// sepia toning and the mapping of gray levels through a colour table. Rectangles and progress follow the
// point operations (imaging/proc/tone/ietone.h).
#include <cstdint>
#include <span>

#include "imaging/util/ietypes.h"

class TIEBitmap;

// Negative of the rectangle in any pixel format (ie8p: the palette, without progress).
void _Negative(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEProgressEvent& OnProgress = {},
               TObject* Sender = nullptr);
// The eight-bytes-a-step negative of an ie24RGB rectangle whose row span is a multiple of 8 bytes, when the
// global SIMD switch is on. Answers true when it did the work, else false without change.
bool IEMMX_Negative(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// Complements Size bytes in place; nothing when Size <= 0.
void _NegativeBuffer(uint8_t* Buffer, int32_t Size);
// Complements every bit of every row of an ie1g bitmap, padding included.
void _Negative1BitEx(TIEBitmap* bitmap);

// Gray level of every pixel of the rectangle into its three channels (ie24RGB).
void _ConvertToGray(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// Gray level of a colour with the global coefficients.
int32_t _RGBToGray(TRGB rgb);
// Sepia of depth Depth over the rectangle (ie24RGB).
void _ConvertToSepia(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t Depth,
                     const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// Every pixel of the rectangle becomes map[its gray level] (ie24RGB, no progress). A map of fewer than 256
// colours changes nothing.
void IEMapGrayToColor(TIEBitmap* bitmap, std::span<const TRGB> map, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
