#pragma once
// imaging/proc/geometry/: mirroring, crops, rotation and the component's geometry operations.
//
// Mirroring, crops (rectangle, rotated rectangle, perspective quadrilateral, automatic borders) and
// the 3 x 3 filter file.
#include <cstdint>
#include <span>
#include <string>

#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"

class TIEBitmap;

// Mirrors a buffer in place, its alpha channel included, reporting the rows done; a progress handler
// that raises stops it with the buffer as it was.
void _FlipEx(TIEBitmap* bmp, TFlipDir dir, const TIEProgressEvent& OnProgress = nullptr, TObject* Sender = nullptr);

// Filter file: 1, 3, 3, then the 40 bytes of the filter. A file whose header differs leaves the result
// as Current holds it; a short file leaves the bytes it lacks as they were. A file that cannot be
// opened raises EFOpenError.
TGraphFilter LoadFilterFromFile(const std::string& FileName, const TGraphFilter& Current = TGraphFilter());
void SaveFilterToFile(const std::string& FileName, const TGraphFilter& filt);

// Cuts the rotated rectangle (inclusive corners, turned by Rotation degrees about its centre) out of
// the picture and straightens it; parts outside the picture come out transparent.
void IECrop(TIEBitmap* Bitmap, const TRect& Rectangle, double Rotation, TIEAntialiasMode AntialiasMode);
// True when IECrop can make its buffers: the rectangle and its rotated bounding box are within the pixel
// limit. A crop that cannot leaves the picture unchanged.
bool IECropFits(const TRect& Rectangle, double Rotation);
// Rectifies the quadrilateral (top-left, top-right, bottom-right, bottom-left) into a rectangle. A
// degenerate quadrilateral leaves the picture unchanged.
void IEPerspectiveCrop(TIEBitmap* Bitmap, std::span<const TIE2DPoint> quad);
// Inclusive bounds of the picture within a border of Background (each channel within Tolerance).
TRect IEAutoCrop(TIEBitmap* Bitmap, int32_t Tolerance, TRGB Background);
// Inclusive bounds of the picture within a uniform or dark border found from row and column sums.
TRect IEAutoCrop2(TIEBitmap* bitmap, double BorderRate);
// Each channel of a within Tolerance of b's.
bool IERGBColorsMatch(const TRGB& a, const TRGB& b, int32_t Tolerance);
// Inclusive rectangle of the pixels whose alpha is not 0 (the whole buffer without an alpha channel);
// a fully transparent buffer answers (width, height, -1, -1).
TRect IEGetVisibleArea(TIEBitmap* bitmap, const TIEProgressEvent& OnProgress = nullptr, TObject* Sender = nullptr);
