#pragma once
// Shadows made from the alpha channel: the soft shadow (the blurred, shifted alpha becomes the shadow's
// opacity where the picture is transparent), the same confined to a rectangle, and the inner shadow that
// tints the picture's own edges.
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TObject;

// Soft shadow of the whole picture. AdaptBitmap grows the picture by IESoftShadowSize on every side in
// total, centred, the new area black and transparent. Intensity 100 keeps the shadow's alpha as blurred,
// 0 divides it by 3. ie24RGB and ie1g pictures get the shadow's pixels; other formats only the alpha.
void _IEAddSoftShadow(TIEBitmap* bitmap, double radius, int32_t OffSetX, int32_t OffSetY, int32_t Intensity,
                      bool AdaptBitmap, TRGB ShadowColor, const TIEProgressEvent& fOnProgress = {},
                      TObject* Sender = nullptr);
// Tints the edges of the opaque area of an ie24RGB picture towards ShadowColor; the alpha stays.
void _IEAddInnerShadow(TIEBitmap* bitmap, double radius, int32_t OffSetX, int32_t OffSetY, TRGB ShadowColor,
                       const TIEProgressEvent& fOnProgress = {}, TObject* Sender = nullptr);
// Soft shadow of the inclusive rectangle x1, y1 - x2, y2 only (radius 0: the 3 x 3 box blur); answers
// the shadow size.
int32_t _IEAddSoftShadowRect(TIEBitmap* bitmap, double radius, int32_t OffSetX, int32_t OffSetY, int32_t Intensity,
                             TRGB ShadowColor, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
