#pragma once
// Colour reduction of whole ie24RGB pictures: quantising in place to a colour count, and error diffusion
// onto a quantised palette into an ie8p picture.
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;
class TObject;

// Quantises an ie24RGB bitmap in place to NColors colours; ColorMap (NColors entries) receives the map
// when given. Other formats and counts below 1 are left alone.
void _ConvertToEx(TIEBitmap* bitmap, int32_t NColors, TRGB* ColorMap, const TIEProgressEvent& OnProgress,
                  TObject* Sender);
// Writes into Dest an ie8p picture of Source (ie24RGB) with a quantised palette of NColors (1..256)
// entries, by Floyd-Steinberg error diffusion; any other source format leaves Dest alone. No progress.
void IEColorFloydSteinberg(TIEBitmap* Source, TIEBitmap* Dest, int32_t NColors);
