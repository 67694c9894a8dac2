#pragma once
// Chroma key: a uniform background colour made transparent in the alpha channel, the key colour and a
// tolerance guessed from the picture, a colour box made transparent, and the dominant colour.
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TIEMask;

// Full-range chroma of a colour divided by 255 and offset by 0.5 (both in 0..1), in extended precision.
void RGBToCbCr(const TRGB& rgb, double& Cb, double& Cr);
// Three times the largest chroma distance from KeyColor of the rectangle's pixels that the mask (none or
// empty: every pixel) selects at (x + mask X1, y + mask Y1); 0 when none was looked at. ie24RGB.
double IEGuessTolerance(TIEBitmap* bitmap, TIEMask* mask, TRGB KeyColor, int32_t x1, int32_t y1, int32_t x2,
                        int32_t y2);
// The average colour of the cell of a 3 x 3 grid whose samples' hues spread least; with CalcTolerance
// also its tolerance (else Tolerance is 210). A picture under 3 pixels across takes its average colour.
// ie24RGB.
void IEGuessChromaKeyColor(TIEBitmap* bitmap, TRGB& KeyColor, bool CalcTolerance, double& Tolerance);
// Pixels within chroma distance Tolerance / 3 of the key and of saturation at least Saturation become black
// and transparent (with a white key, pixels light enough instead of saturated enough); the others opaque,
// their saturation lowered by closeness of hue when HueReduction > 0. RemoveNoise then cleans the alpha
// with kFill (window 6, at most six passes); FeatherEdges feathers it. ie24RGB.
void IERemoveChromaKey(TIEBitmap* bitmap, TRGB KeyColor, double Tolerance, int32_t Saturation, int32_t FeatherEdges,
                       int32_t HueReduction, bool RemoveNoise, const TIEProgressEvent& OnProgress = {},
                       TObject* Sender = nullptr);
// Pixels of the rectangle within MinColor..MaxColor (ie24RGB) or of the colour MinColor.r picks (ie1g:
// above 0 white, else black) get alpha Alpha.
void _SetTransparentColors(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB MinColor,
                           TRGB MaxColor, int32_t Alpha, const TIEProgressEvent& OnProgress = {},
                           TObject* Sender = nullptr);
