#pragma once
// Clipboard copies of image buffers: a DIB for other programs and, beside it, the buffer's raw dump
// ("DUVAREZ RAW FORMAT") for lossless copies within the suite. The processing component's copy, cut and
// paste operations build on these.
#include <cstdint>

#include "imaging/bitmaps/iebitmap.h"
#include "platform/core/Colors.h"
#include "platform/core/Types.h"

class TIEMask;

enum TIECopyPasteType { iecpAuto, iecpFullImage, iecpSelection, iecpLayer };

// The own formats' identifiers, registered by the processing module's start-up (and on first use).
uint32_t IERawClipboardFormat();
uint32_t IELayerClipboardFormat();
// Registers the own formats and connects the core's clipboard service to the platform clipboard.
void IEInitializeClipboardFormats();

// Puts the rectangle x1, y1, x2, y2 of bitmap (x2 or y2 0: to the edge; exclusive), or with a non-empty
// mask the mask's bounding box with unselected pixels in Background, on the clipboard as a DIB of the
// given resolution; with IncludeDuvarEzFormat also the raw dump (the whole bitmap, or the masked part
// with alpha 0 outside the selection). OpenClipboard false: the caller has opened and emptied it. False
// for a bitmap under 2 x 2 pixels, when the clipboard cannot be opened or refuses the DIB; a failed
// raw dump does not change the answer.
bool _CopyBitmaptoClipboardEx(TIEBitmap* bitmap, bool OpenClipboard, bool IncludeDuvarEzFormat, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2, const TPoint* PolySel, int32_t PolySelCount, TIEMask* mask,
                              TColor Background, int32_t DPIX, int32_t DPIY);
// The DIB of the same rules; null when none could be made. The caller owns the block.
TIEDIBHandle _CopyBitmaptoDibPolyEx(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                    const TPoint* PolySel, int32_t PolySelCount, TIEMask* mask, TColor Background,
                                    int32_t DPIX, int32_t DPIY);
