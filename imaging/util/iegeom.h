#pragma once
// Plane geometry shared by the imaging core, the layers and the editing view: angles, distances, hit
// tests, rotation of points and one-bit planes, bounding boxes, and fitting an image into an area.
// Coordinates grow to the right and downward. The rotation helpers take degrees and turn a positive
// angle counter-clockwise on the screen; the angle and distance helpers work in radians.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "imaging/util/ietypes.h"
#include "platform/core/Types.h"

// ---------------------------------------------------------------------------------------------------
// Angles

// Arc cosine, except that exactly 1 and exactly -1 both give 0.
double IEArcCos(double x);
double IEDegreesToRadians(double d);
double IERadiansToDegrees(double r);
// Angle between the vectors P1->P2 and P2->P3; 0 when a vector has no length.
double IEAngle(double x1, double y1, double x2, double y2, double x3, double y3);
// Direction of P1->P2 in [0, 2*pi), counter-clockwise on the screen (up is pi/2).
double IEAngle2(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Turn direction of P1, P2, P3: 1, -1, or 0 when P3 lies on the segment P1-P2.
int32_t ccw(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
// Angle at P2 in [0, 2*pi), measured by the turn direction of P1, P2, P3.
double IEAngle3(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
// Degrees reduced into [0, 360) for non-negative input and into [-360, 0) for negative input.
double IEGetReferenceAngle(double a);

// ---------------------------------------------------------------------------------------------------
// Distances

double _DistPoint2Point(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
double IEDDistPoint2Point(double x1, double y1, double x2, double y2);
// Distance of (x, y) from the infinite line through (x1, y1) and (x2, y2).
double _DistPoint2Line(double x, double y, double x1, double y1, double x2, double y2);
// Distance of (x, y) from the segment; 1000000 when far beyond its ends or not computable.
double _DistPoint2Seg(double x, double y, double x1, double y1, double x2, double y2);
// Distance of a screen point from a polyline whose points are mapped to the screen by
// zoom * (p - base) + offset.
double _DistPoint2Polyline(int32_t x, int32_t y, const TPoint* Points, int32_t Count, int32_t BaseX,
                           int32_t BaseY, int32_t OffsetX, int32_t OffsetY, double ZoomX, double ZoomY,
                           bool Closed, int32_t PenWidth);
// Distance from the ellipse inscribed in (x1, y1)-(x2, y2).
double IEDistPoint2Ellipse(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool Filled,
                           int32_t PenWidth);
// Distance from the edges of the box; 0 inside a filled box.
double IEDist2Box(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool Filled,
                  int32_t PenWidth);
// Distance of P3 from the line P1P2.
double IEDistParallelLines(const TIE2DPoint& P1, const TIE2DPoint& P2, const TIE2DPoint& P3);
double IESignedTriangleArea(const TIE2DPoint& P1, const TIE2DPoint& P2, const TIE2DPoint& P3);
// Shift that moves the line P1P2 perpendicular to itself so that it passes through P3.
void IEOrthogonalTranslate(const TIE2DPoint& P1, const TIE2DPoint& P2, const TIE2DPoint& P3, double& dx,
                           double& dy);
// Foot of the perpendicular from Q onto the line through P with the given slope.
TIE2DPoint IECalcOrthogonalLinesIntersectingPoint(const TIE2DPoint& P, double Slope, const TIE2DPoint& Q);

// ---------------------------------------------------------------------------------------------------
// Point in polygon (even-odd rule)

bool IEDISPointInPoly(double x, double y, std::span<const TIE2DPoint> Points);
bool IEISPointInPoly(int32_t x, int32_t y, const TPoint* Points, int32_t Count);
// The polygon's points are mapped to the screen by zoom * (p - base) + offset first.
bool IEISPointInPoly2(int32_t x, int32_t y, const TPoint* Points, int32_t Count, int32_t BaseX, int32_t BaseY,
                      int32_t OffsetX, int32_t OffsetY, double ZoomX, double ZoomY);

// ---------------------------------------------------------------------------------------------------
// Rectangles and point sets

// Inclusive containment; the corners must be ordered.
bool IEPointInRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
bool IEPointInRect(int32_t x, int32_t y, const TRect& R);
// Inclusive containment with the corners ordered first.
bool _InRectO(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// True when the first rectangle (any corner order) touches or overlaps [x3, x4] x [y3, y4].
bool _RectXRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4);
// 1: the second rectangle crosses the first's border; 2: it lies within; 0: otherwise.
int32_t _RectPRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                   int32_t y4);
void IEGetPointsRange(const TPoint* Points, int32_t Count, int32_t& MinX, int32_t& MinY, int32_t& MaxX,
                      int32_t& MaxY);
// Maps the points' range onto (Left, Top)-(Right, Bottom). A set without extent is left unchanged.
void IEScalePoints(TPoint* Points, int32_t Count, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
                   bool KeepAspect);
// Snaps the new polygon point (nx, ny) to the horizontal, vertical or diagonal through (x, y).
void _CastPolySelCC(int32_t x, int32_t y, int32_t& nx, int32_t& ny);
// Count points of the cubic Bezier curve P0..P3, without P0 and ending on P3.
void IEBezier2D4Controls(const TPoint& P0, const TPoint& P1, const TPoint& P2, const TPoint& P3, TPoint* Points,
                         int32_t Count);

// ---------------------------------------------------------------------------------------------------
// Rotation

void IERotatePoints(TPoint* Points, int32_t Count, double Angle, int32_t CenterX, int32_t CenterY);
void IEDRotatePointsWithCenter(std::span<TIE2DPoint> Points, double Angle, double CenterX, double CenterY);
// Rotates about the polygon's centroid.
void IEDRotatePoints(std::span<TIE2DPoint> Points, double Angle);
void IEDRotatePoint(double& x, double& y, double Angle, double CenterX, double CenterY);
// Rotates both points about their midpoint.
void IEDRotateTwoPoints(double Angle, const TIE2DPoint& P1, const TIE2DPoint& P2, TIE2DPoint& Q1,
                        TIE2DPoint& Q2);
// Area centroid of the polygon; the centre of its bounding box when it encloses no area.
TIE2DPoint IECalcPolygonCentroid(std::span<const TIE2DPoint> Points);
// Bounding box of the rectangle C0-C1 rotated about Center: (min x, min y) and (max x, max y).
std::array<TIE2DPoint, 2> IECalcRotatedRectBoundingBox(const TIE2DPoint& C0, const TIE2DPoint& C1,
                                                       const TIE2DPoint& Center, double Angle);
void IECalcRotatedBitmapSizes(int32_t Width, int32_t Height, double CenterX, double CenterY, double Angle,
                              int32_t& NewWidth, int32_t& NewHeight);
// The display angle of a rotation in undo captions, within (-180, 180].
double DuvarEzRotateAngleToAngle(double Angle);
TPoint OffsetPoint(const TPoint& Pt, double Distance, double Angle);

// Rotates a one-bit plane (rows of IEBitmapRowLen(width, 1, Alignment) bytes, leftmost pixel in the
// high bit). Pixels that fall outside the source take FillBit.
void IERotateBits(const uint8_t* SrcBits, int32_t Width, int32_t Height, int32_t Alignment, double CenterX,
                  double CenterY, double Angle, bool FillBit, bool KeepSize, std::vector<uint8_t>& OutBits,
                  int32_t& NewWidth, int32_t& NewHeight);

// The two rotated planes of a one-bit cursor and its hot spot, as read from a cursor resource.
struct TIERotatedCursorPlanes {
  int32_t Width = 0;
  int32_t Height = 0;  // rows of each plane
  int32_t HotSpotX = 0;
  int32_t HotSpotY = 0;
  std::vector<uint8_t> Image;  // rows of IEBitmapRowLen(Width, 1, 32) bytes, top-down as stored
  std::vector<uint8_t> Mask;
};
// Reads a cursor resource (hot spot, bitmap header, colour table, image and mask planes) and rotates
// both planes about the hot spot. False when the data is short, malformed or not a 1-bit cursor.
bool IERotateCursorResource(const uint8_t* Data, size_t Size, double Angle, TIERotatedCursorPlanes& Out);

// A platform cursor; nullptr is none.
using TIECursorHandle = void*;
// Supplies the bytes of a named cursor resource of the program (hot spot, header, colour table, planes).
// The layer that ships the cursors installs it at start-up.
using TIECursorResourceProvider = std::function<bool(const String& Name, std::vector<uint8_t>& Data)>;
// Makes a platform cursor from two planes and a hot spot; the windowing layer installs it.
using TIECursorFactory = std::function<TIECursorHandle(const TIERotatedCursorPlanes& Planes)>;
extern TIECursorResourceProvider IECursorResourceProvider;
extern TIECursorFactory IECursorFactory;
// The named cursor resource rotated by Angle degrees about its hot spot; nullptr when the resource is
// missing or unusable, or no cursor can be made.
TIECursorHandle IECreateRotatedCursor(const String& CursorName, double Angle);

// ---------------------------------------------------------------------------------------------------
// Fitting

enum TFitMethod { _fmFitWithinRect, _fmFillRect_WithOverlap };

TRect GetImageRectWithinArea(int32_t ImageWidth, int32_t ImageHeight, int32_t AreaWidth, int32_t AreaHeight,
                             int32_t AreaLeft, int32_t AreaTop, bool CanStretch, bool CanShrink, bool CenterHorz,
                             bool CenterVert, double AutoCropPercent = 0, TFitMethod FitMethod = _fmFitWithinRect);
TRect GetImageRectWithinArea(int32_t ImageWidth, int32_t ImageHeight, const TRect& Area, bool CanStretch,
                             bool CanShrink, bool CenterHorz, bool CenterVert, double AutoCropPercent = 0,
                             TFitMethod FitMethod = _fmFitWithinRect);
TPoint GetImageSizeWithinArea(int32_t ImageWidth, int32_t ImageHeight, int32_t AreaWidth, int32_t AreaHeight,
                              bool CanStretch, TFitMethod FitMethod = _fmFitWithinRect);
void IEGetFitResampleSize(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight, int32_t& OutWidth,
                          int32_t& OutHeight);
void IEGetFitResampleSizeWithAutoCrop(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight,
                                      int32_t& ShownWidth, int32_t& ShownHeight, double AutoCropPercent,
                                      int32_t& ResampledWidth, int32_t& ResampledHeight);
// A rectangle of the ratio RatioWidth : RatioHeight derived from R within MaxWidth x MaxHeight. A ratio
// that is not positive answers R unchanged.
TRect IEAdjustRectToAspectRatio(const TRect& R, int32_t MaxWidth, int32_t MaxHeight, double RatioWidth,
                                double RatioHeight, TFitMethod FitMethod);
void IECenterRectInRect(int32_t OuterLeft, int32_t OuterTop, int32_t OuterRight, int32_t OuterBottom,
                        int32_t& InnerLeft, int32_t& InnerTop, int32_t& InnerRight, int32_t& InnerBottom);
// Width-to-height ratio of the rectangle whose corners are seen in perspective about (CenterX, CenterY).
double IERectifiedRectangleAspectRatio(double x1, double y1, double x2, double y2, double x3, double y3,
                                       double x4, double y4, double CenterX, double CenterY);
// Bilinear interpolation of the top-left a, top-right b, bottom-left c and bottom-right d values.
int32_t IEBilinear(double x, double y, int32_t a, int32_t b, int32_t c, int32_t d);
// The segment through the rectangle's centre at Angle degrees, ending on its border.
void CalcLineWithinRect(const TRect& R, int32_t Angle, TPoint& P1, TPoint& P2);
