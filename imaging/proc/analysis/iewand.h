#pragma once
// The magic wand: the area of similar colour around a pixel, as an outline polygon, painted into a
// selection mask, or every similar pixel of the picture. Two colours are similar under a tolerance T when
// each channel differs by at most T; the reference is the clicked pixel's colour.
#include <cstdint>
#include <vector>

#include "imaging/util/ietypes.h"
#include "platform/core/Types.h"

class TIEBitmap;
class TIEMask;

// Outline of the 4-connected area of (x, y) along pixel corners (holes inside are not traced); empty when
// (x, y) lies outside the buffer. MaxFilter closes one-pixel gaps within the area's bounding box.
std::vector<TPoint> IEMakeMagicWandPoints(TIEBitmap* bitmap, int32_t x, int32_t y, bool MaxFilter,
                                          int32_t Tolerance);
// Sets Intensity on the connected area in mask (with MaxFilter also on the pixels around it). Only sets.
void _MakeMagicWandPointsEx(TIEBitmap* bitmap, int32_t x, int32_t y, bool MaxFilter, int32_t Tolerance, TIEMask* mask,
                            int32_t Intensity);
// Sets Intensity on every similar pixel of the buffer; nothing when (x, y) lies outside it.
void _MakeMagicWandPointsEx2(TIEBitmap* bitmap, int32_t x, int32_t y, int32_t Tolerance, TIEMask* mask,
                             int32_t Intensity);
// Sets Intensity, as SetPixel would (box included), on every pixel of an ie24RGB buffer whose channels
// all lie within Lo..Hi (inclusive); nothing when a channel's Lo exceeds its Hi. One pass per row.
void IEMaskColorRange(TIEBitmap* bitmap, TRGB Lo, TRGB Hi, TIEMask* mask, int32_t Intensity);
