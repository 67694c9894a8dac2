#pragma once
// SVG elements of the layers: a picture embedded as base64 in a raster format, placed, sized, turned and
// framed as the layer shows it.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/ieformats.h"
#include "imaging/util/iedefs.h"
#include "platform/core/Colors.h"
#include "platform/core/Types.h"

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

// An SVG element for a shape in the box (X, Y, Width, Height): an ellipse or rect element for those two
// shapes, else a path of the shape's outlines (holes cut out), with border, fill (clNone: none), rotation
// about the box centre and opacity as for the image element.
std::string CreateSVGShapeTag(TIEShape Shape, int32_t Modifier, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                              int32_t BorderWidth, TColor BorderColor, TColor FillColor, double Rotation,
                              int32_t Transparency);

// Text (UTF-8) in the box, placed by Alignment (0 left, 1 right, 2 centre, 3 justify as centre) and Layout
// (0 top, 1 bottom, 2 centre), over its frame (a shape element when framed or filled).
std::string CreateSVGTextTag(const std::string& Text, const std::string& FontName, int32_t FontSize, TColor FontColor,
                             int32_t X, int32_t Y, int32_t Width, int32_t Height, int32_t Alignment, int32_t Layout,
                             double Rotation, int32_t BorderWidth, TColor BorderColor, TColor FillColor,
                             TIEShape BorderShape, int32_t Transparency);

// A polyline (or, closed, a polygon filled with FillColor) through the points, turned about (CX, CY).
std::string CreateSVGPolylineTag(const std::vector<TPoint>& Points, bool Closed, TColor FillColor, TColor LineColor,
                                 int32_t LineWidth, double Rotation, double CX, double CY, int32_t Transparency);
