#pragma once
// Shapes of shape layers, line labels and text frames: outlines in a 1000 x 1000 box, their natural
// proportions, and drawing at any size and angle on the anti-aliasing canvas.
#include <cstdint>
#include <vector>

#include "imaging/util/iedefs.h"
#include "platform/core/Colors.h"
#include "platform/core/Types.h"

class TIECanvas;

// One closed outline. A hole (the inside of a frame) is cut out of the shape.
struct TIEShapeContour {
  std::vector<TPoint> Points;
  bool Hole = false;
};

// Every outline of the shape in a 1000 x 1000 box: the main one first, then holes and separate parts
// (the small bubbles of a thought bubble). Modifier: the point count of iesCustomStar, iesCustomExplosion
// and the corner count of iesCustomShape (3 to 50; other values take the shape's default).
std::vector<TIEShapeContour> IEShapeContours(TIEShape Shape, int32_t Modifier = 0);
// The main outline alone (at most 102 points).
std::vector<TPoint> IEGenerateShapePoints(TIEShape Shape, int32_t Modifier = 0);
// Width : height at which the shape looks as designed.
double IEShapePreferredAspectRatio(TIEShape Shape);

// Draws the shape in the box (X, Y, W, H) turned by Angle degrees (counter-clockwise) about the box
// centre and fitted into the box again; with KeepAspect at its preferred proportions, centred. The border
// (clNone or width 0: none) is drawn inside the box; the fill is FillColor, or with FillColor2 (not clNone
// and different) a linear gradient, vertical when VerticalGradient.
void IEDrawShape(TIECanvas* Canvas, TIEShape Shape, int32_t X, int32_t Y, int32_t W, int32_t H, bool KeepAspect,
                 TColor BorderColor, int32_t BorderWidth, TColor FillColor, TColor FillColor2, bool VerticalGradient,
                 int32_t Angle, int32_t Modifier);
