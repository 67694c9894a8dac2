#pragma once
// SVG elements of the layers: a picture embedded as base64 in a raster format, placed, sized, turned and
// framed as the layer shows it.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/ieformats.h"
#include "platform/core/Colors.h"

class TIEBitmap;

// Standard base64 (with '=' padding) of a block of bytes.
std::string IEBase64Encode(const uint8_t* Data, size_t Size);

// An SVG image element for Bitmap at (X, Y) with the given size, turned by Rotation degrees
// (counter-clockwise on the screen) about its centre, drawn with opacity Transparency / 255 and, when
// BorderWidth > 0 and BorderColor is not clNone, framed by a rectangle. The picture is embedded in
// ImageFormat (ioPNG, ioJPEG, ioBMP, ioGIF or ioTIFF; other codes, or a failed encoding, fall back to PNG).
std::string CreateSVGImageTag(TIEBitmap* Bitmap, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                              int32_t BorderWidth, TColor BorderColor, double Rotation, int32_t Transparency,
                              TIOFileType ImageFormat);
