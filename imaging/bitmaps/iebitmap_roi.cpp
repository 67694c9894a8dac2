// Regions of interest.
// PENDING: ReleaseROI writes a region-of-interest buffer back into the buffer it was cut from.
#include "imaging/bitmaps/iebitmap.h"

void TIEBitmap::ReleaseROI() {}
