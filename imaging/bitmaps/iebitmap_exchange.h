#pragma once
// Exchanging two buffers' contents in place.
#include "imaging/bitmaps/iebitmap.h"

// Exchanges the contents of A and B through Held, an empty buffer, without copying pixels; each buffer keeps
// its change callback, which belongs to its owner rather than to the pixels.
void IEExchangeContent(TIEBitmap* A, TIEBitmap* B, TIEBitmap* Held);
