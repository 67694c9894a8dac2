#pragma once
// Channels as separate planes: one channel (RGB or HSV) as a grey picture, all three at once, a channel
// shifted against the others, and channels reordered or zeroed by a three-letter code.
//
// Extraction reads ie24RGB sources only (another format gives none, or leaves the targets as they are);
// results are ie24RGB of the source's size with every pixel (v, v, v). Progress: buffer rule
// Trunc(y * 100 / H) after each row; the final 100 is the caller's.
#include <cstdint>
#include <memory>

#include "imaging/util/ietypes.h"
#include "platform/core/Types.h"

class TIEBitmap;

// The byte at Position of each pixel: 0 blue, 1 green, 2 red (3 and more: 2, negative: 0).
std::unique_ptr<TIEBitmap> _GetRGBChannel(TIEBitmap* bitmap, int32_t Position, const TIEProgressEvent& OnProgress = {},
                                          TObject* Sender = nullptr);
// HSV saturation (ch 1), value (ch 2) or hue (any other ch), scaled to 0..255.
std::unique_ptr<TIEBitmap> _GetHSVChannel(TIEBitmap* bitmap, int32_t ch, const TIEProgressEvent& OnProgress = {},
                                          TObject* Sender = nullptr);
// The three channels into the three buffers, which are reallocated to the source's size.
void _GetRGBChannelAll(TIEBitmap* bitmap, TIEBitmap* BitmapR, TIEBitmap* BitmapG, TIEBitmap* BitmapB,
                       const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
void _GetHSVChannelAll(TIEBitmap* bitmap, TIEBitmap* BitmapH, TIEBitmap* BitmapS, TIEBitmap* BitmapV,
                       const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Moves the value at Channel (ie24RGB: byte 0 blue .. 2 red; ie48RGB: word 0 red .. 2 blue) by offsetX,
// offsetY. Uncovered pixels take fillValue (its low 8 or 16 bits) or, with fillValue < 0, the nearest
// edge value. Other formats or channels change nothing.
void IEShift(TIEBitmap* bitmap, int32_t offsetX, int32_t offsetY, int32_t Channel, int32_t fillValue,
             const TIEProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// True when the first three characters of Code are each B, G, R or 0 (any case).
bool IEValidChannelCode(const String& Code);
// New blue, green and red from the first three characters of Code: B, G, R take that old channel, 0
// gives 0. ie24RGB and ie48RGB; an invalid code changes nothing.
void IEDisposeChannels(TIEBitmap* bitmap, const String& newDispo, const TIEProgressEvent& OnProgress = {},
                       TObject* Sender = nullptr);
