// Rotation of points and one-bit planes, bounding boxes, and fitting an image into an area.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "imaging/util/iegeom.h"
#include "imaging/util/iepixfmt.h"

namespace {

// Turns an angle in degrees into the radians used by the rotation matrix, with the sign flipped.
// In y-down coordinates a positive angle therefore turns counter-clockwise on screen: at 90 the
// offset (1, 0) becomes (0, -1), which is up.
inline double Theta(double Angle) { return -Angle * std::numbers::pi / 180.0; }

// Saturates at the 32-bit limits instead of wrapping, so a far-off coordinate stays on its own
// side of the plane.
inline int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Bytes of a one-bit row with the given alignment in bits; alignments below a byte count as one byte.
int64_t BitRowLen(int32_t Width, int32_t Alignment) {
  // A row 10 pixels wide takes 2 bytes at alignment 8 and 4 bytes at alignment 32.
  if (Width <= 0) return 0;
  return IEBitmapRowLen(Width, 1, std::max(Alignment, 8));
}

// A rotated one-bit plane must stay a plane a cursor or a mask can hold.
constexpr int64_t kMaxBitPlanePixels = int64_t(1) << 30;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Rotation

void IERotatePoints(TPoint* Points, int32_t Count, double Angle, int32_t CenterX, int32_t CenterY) {
  // A null array or a count of zero or less leaves everything as it was.
  if (Points == nullptr || Count <= 0) return;
  const double t = Theta(Angle), c = std::cos(t), s = std::sin(t);
  for (int32_t i = 0; i < Count; ++i) {
    // Converting to double before subtracting keeps coordinates near the 32-bit limits from
    // overflowing.
    const double dx = double(Points[i].X) - CenterX, dy = double(Points[i].Y) - CenterY;
    // Only the rotated offset is cut to an integer; the centre is added afterwards in 64 bits and
    // the sum is then clamped.
    Points[i].X = Clamp32(Trunc64(c * dx - s * dy) + CenterX);
    Points[i].Y = Clamp32(Trunc64(s * dx + c * dy) + CenterY);
  }
}

// Rotates in place with the same sign convention as IERotatePoints, but keeps the fractions.
void IEDRotatePoint(double& x, double& y, double Angle, double CenterX, double CenterY) {
  const double t = Theta(Angle), c = std::cos(t), s = std::sin(t);
  // Both offsets are taken before x is written, because the new y still needs the old x.
  const double dx = x - CenterX, dy = y - CenterY;
  x = CenterX + c * dx - s * dy;
  y = CenterY + s * dx + c * dy;
}

void IEDRotatePointsWithCenter(std::span<TIE2DPoint> Points, double Angle, double CenterX, double CenterY) {
  for (TIE2DPoint& p : Points) IEDRotatePoint(p.X, p.Y, Angle, CenterX, CenterY);
}

// Rotates the points about their own centroid. The centroid is copied out before the first point
// moves, so all points turn about the same spot.
void IEDRotatePoints(std::span<TIE2DPoint> Points, double Angle) {
  const TIE2DPoint c = IECalcPolygonCentroid(Points);
  IEDRotatePointsWithCenter(Points, Angle, c.X, c.Y);
}

// Rotates a segment about its midpoint. The midpoint is computed before the outputs are written,
// so Q1 may be P1 itself and Q2 may be P2 itself.
void IEDRotateTwoPoints(double Angle, const TIE2DPoint& P1, const TIE2DPoint& P2, TIE2DPoint& Q1,
                        TIE2DPoint& Q2) {
  const double cx = (P1.X + P2.X) / 2, cy = (P1.Y + P2.Y) / 2;
  Q1 = P1;
  Q2 = P2;
  IEDRotatePoint(Q1.X, Q1.Y, Angle, cx, cy);
  IEDRotatePoint(Q2.X, Q2.Y, Angle, cx, cy);
}

// Uses the shoelace sums over the closed outline, starting with the edge from the last point to
// the first. The square (0,0), (2,0), (2,2), (0,2) gives a = 8 and sx = sy = 24, hence the centre
// (1, 1). The winding direction does not matter, since a, sx and sy change sign together. An empty
// span yields (0, 0).
TIE2DPoint IECalcPolygonCentroid(std::span<const TIE2DPoint> Points) {
  if (Points.empty()) return {0, 0};
  double a = 0, sx = 0, sy = 0;
  size_t j = Points.size() - 1;
  for (size_t i = 0; i < Points.size(); ++i) {
    const double c = Points[j].X * Points[i].Y - Points[i].X * Points[j].Y;
    a += c;
    sx += c * (Points[j].X + Points[i].X);
    sy += c * (Points[i].Y + Points[j].Y);
    j = i;
  }
  // Here a is twice the signed area, so the usual divisor of six areas becomes 3 * a.
  if (a != 0) {
    const TIE2DPoint r{sx / (3 * a), sy / (3 * a)};
    // An area very close to zero can push the quotient to infinity; such outlines use the bounding
    // box below as well.
    if (std::isfinite(r.X) && std::isfinite(r.Y)) return r;
  }
  // No enclosed area (a line, a point): the centre of the bounding box.
  double minX = Points[0].X, maxX = Points[0].X, minY = Points[0].Y, maxY = Points[0].Y;
  for (const TIE2DPoint& p : Points) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  return {(minX + maxX) / 2, (minY + maxY) / 2};
}

// C0 and C1 are opposite corners in either order. Rotating the four corners is enough, because the
// extremes of a rotated rectangle lie on its corners. Element 0 of the result holds the minima and
// element 1 the maxima.
std::array<TIE2DPoint, 2> IECalcRotatedRectBoundingBox(const TIE2DPoint& C0, const TIE2DPoint& C1,
                                                       const TIE2DPoint& Center, double Angle) {
  TIE2DPoint pts[4] = {{C0.X, C0.Y}, {C1.X, C0.Y}, {C1.X, C1.Y}, {C0.X, C1.Y}};
  for (TIE2DPoint& p : pts) IEDRotatePoint(p.X, p.Y, Angle, Center.X, Center.Y);
  std::array<TIE2DPoint, 2> r{pts[0], pts[0]};
  for (const TIE2DPoint& p : pts) {
    r[0].X = std::min(r[0].X, p.X);
    r[0].Y = std::min(r[0].Y, p.Y);
    r[1].X = std::max(r[1].X, p.X);
    r[1].Y = std::max(r[1].Y, p.Y);
  }
  return r;
}

// Measures between the centres of the outer pixels, from 0 to Width - 1, and adds the 1 back at
// the end. A 100 x 50 bitmap turned by 90 spans 49 by 99, which gives 50 x 100. The centre shifts
// the box but not its size.
void IECalcRotatedBitmapSizes(int32_t Width, int32_t Height, double CenterX, double CenterY, double Angle,
                              int32_t& NewWidth, int32_t& NewHeight) {
  const auto box =
      IECalcRotatedRectBoundingBox({0, 0}, {double(Width) - 1, double(Height) - 1}, {CenterX, CenterY}, Angle);
  NewWidth = Round(box[1].X - box[0].X + 1);
  NewHeight = Round(box[1].Y - box[0].Y + 1);
}

// Negates the angle and wraps it once, so inputs from -540 to 540 end up within -180..180. For
// example 270 becomes -270 and then 90.
double DuvarEzRotateAngleToAngle(double Angle) {
  const double a = -Angle;
  if (a > 180) return a - 360;
  if (a < -180) return a + 360;
  return a;
}

// Moves a point along a direction given in degrees, y pointing down: distance 10 at angle 90
// lowers Y by 10 and leaves X alone.
TPoint OffsetPoint(const TPoint& Pt, double Distance, double Angle) {
  const double t = Theta(Angle);
  return {Clamp32(Pt.X + Trunc64(std::cos(t) * Distance)), Clamp32(Pt.Y + Trunc64(std::sin(t) * Distance))};
}

// Walks over the destination and looks up one source pixel for each position, so the result has no
// holes. Destination positions that map outside the source get FillBit. SrcBits must hold Height
// rows padded to Alignment, and the output rows use the same padding.
void IERotateBits(const uint8_t* SrcBits, int32_t Width, int32_t Height, int32_t Alignment, double CenterX,
                  double CenterY, double Angle, bool FillBit, bool KeepSize, std::vector<uint8_t>& OutBits,
                  int32_t& NewWidth, int32_t& NewHeight) {
  // The outputs are emptied first, so invalid input and the exception below both leave an empty
  // plane of size 0 x 0.
  OutBits.clear();
  NewWidth = 0;
  NewHeight = 0;
  if (SrcBits == nullptr || Width <= 0 || Height <= 0) return;
  const int64_t srcRow = BitRowLen(Width, Alignment);
  // Without rotation the rows are copied byte for byte, padding included, and KeepSize and the
  // size limit play no part.
  if (Angle == 0) {
    NewWidth = Width;
    NewHeight = Height;
    OutBits.assign(SrcBits, SrcBits + srcRow * Height);
    return;
  }
  int32_t w = Width, h = Height;
  if (!KeepSize) IECalcRotatedBitmapSizes(Width, Height, CenterX, CenterY, Angle, w, h);
  // The product is formed in 64 bits, where two 32-bit sides cannot overflow. A plane of 32768 x
  // 32768 is exactly at the limit and still passes.
  if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxBitPlanePixels)
    throw EIEException("Rotated plane too large");
  const int64_t dstRow = BitRowLen(w, Alignment);
  // Zeroing the buffer fixes the value of the padding bits, which the loop below does not write.
  OutBits.assign(static_cast<size_t>(dstRow * h), 0);
  NewWidth = w;
  NewHeight = h;
  const double phi = Angle * std::numbers::pi / 180.0, sn = std::sin(phi), cs = std::cos(phi);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = OutBits.data() + dstRow * y;
    const double dy = y - CenterY;
    for (int32_t x = 0; x < w; ++x) {
      const double dx = x - CenterX;
      // The offset from the centre is rotated and rounded to the nearest source pixel, with the
      // same centre in both planes. At Angle 90 the pixel one to the right of the centre reads the
      // source pixel one above it.
      const int64_t sx = Round64(CenterX + sn * dy + cs * dx);
      const int64_t sy = Round64(dy * cs + CenterY - dx * sn);
      bool v = FillBit;
      // Out-of-range positions are normal here, as the corners of a rotated plane have no source.
      // The test has to come before IEGetBit, which would otherwise be handed an address outside
      // the plane.
      if (sx >= 0 && sx < Width && sy >= 0 && sy < Height)
        v = IEGetBit(SrcBits + srcRow * sy, static_cast<int32_t>(sx));
      IESetBit(out, x, v);
    }
  }
}

// Parses a one-bit cursor resource and rotates its two planes about the hot spot. Out is written
// only on success; a false result leaves it as the caller passed it.
bool IERotateCursorResource(const uint8_t* Data, size_t Size, double Angle, TIERotatedCursorPlanes& Out) {
  // Hot spot (2 x 16 bits), then a 40-byte bitmap header.
  if (Data == nullptr || Size < 4 + 40) return false;
  const uint8_t* hdr = Data + 4;
  if (IEReadLE32(hdr) < 40) return false;
  const int32_t width = static_cast<int32_t>(IEReadLE32(hdr + 4));
  const int32_t fullHeight = static_cast<int32_t>(IEReadLE32(hdr + 8));
  const uint16_t bitCount = IEReadLE16(hdr + 14);
  // The limits on width and height also keep the plane size small: at most 512 bytes by 4096 rows.
  if (bitCount != 1 || width <= 0 || width > 4096 || fullHeight <= 0 || fullHeight > 8192) return false;
  // The header height counts both planes stacked on each other, so 64 means 32 rows each. A height
  // of 1 leaves no row and is refused next.
  const int32_t rows = fullHeight / 2;
  if (rows <= 0) return false;
  const int64_t rowLen = BitRowLen(width, 32);
  const int64_t plane = rowLen * rows;
  const size_t planesAt = 4 + IEReadLE32(hdr) + 2 * 4;  // after the header and the 2-entry colour table
  // Size - planesAt is unsigned, so it is evaluated only once planesAt is known not to exceed
  // Size. A 32 x 32 cursor with a 40-byte header has its planes at 52 and needs 2 * 128 bytes
  // more, 308 in total.
  if (planesAt > Size || static_cast<uint64_t>(2 * plane) > Size - planesAt) return false;
  const uint8_t* image = Data + planesAt;
  // The colour plane comes first in the resource and the transparency mask follows directly after
  // it.
  const uint8_t* mask = image + plane;
  TIERotatedCursorPlanes r;
  r.HotSpotX = IEReadLE16(Data);
  r.HotSpotY = IEReadLE16(Data + 2);
  int32_t w, h;
  // Uncovered pixels get 0 in the image and 1 in the mask, the combination that shows the screen
  // unchanged. Keeping the size and turning about the hot spot means the hot spot coordinates stay
  // valid and both calls report the same w and h.
  IERotateBits(image, width, rows, 32, r.HotSpotX, r.HotSpotY, Angle, false, true, r.Image, w, h);
  IERotateBits(mask, width, rows, 32, r.HotSpotX, r.HotSpotY, Angle, true, true, r.Mask, w, h);
  r.Width = w;
  r.Height = h;
  Out = std::move(r);
  return true;
}

// Hooks the host program has to set: the first fetches the resource bytes by name, the second
// turns rotated planes into a cursor handle. While either is unset, IECreateRotatedCursor returns
// null.
TIECursorResourceProvider IECursorResourceProvider;
TIECursorFactory IECursorFactory;

// Chains provider, rotation and factory; the first step that fails ends the call with a null
// handle.
TIECursorHandle IECreateRotatedCursor(const String& CursorName, double Angle) {
  if (!IECursorResourceProvider || !IECursorFactory) return nullptr;
  std::vector<uint8_t> data;
  if (!IECursorResourceProvider(CursorName, data)) return nullptr;
  TIERotatedCursorPlanes planes;
  if (!IERotateCursorResource(data.data(), data.size(), Angle, planes)) return nullptr;
  return IECursorFactory(planes);
}

// ---------------------------------------------------------------------------------------------------
// Fitting

namespace {

// One side of the fit: the scale that brings `side` to `area`, with the auto-crop rule that lets the
// other side overflow but caps it at its own area.
double FitScale(double side, double area, double other, double otherArea, double AutoCropPercent) {
  // Without auto-crop the scale fits `side` exactly into `area`.
  if (AutoCropPercent <= 0) return area / side;
  // Scales so that the given percentage of `side` falls outside `area`. With side 200, area 100
  // and 20 percent, s is 100 / 160 = 0.625; the side becomes 125, of which 25, or 20 percent, is
  // cut. At 100 percent the divisor would be zero, so a large fixed scale is used and the next
  // line normally reduces it.
  double s = AutoCropPercent == 100 ? 1000.0 : area / ((100 - AutoCropPercent) * side / 100);
  // Caps the scale where the other side just fills its own area, since growing further would crop
  // both directions.
  if (Round64(other * s) > otherArea) s = otherArea / other;
  return s;
}

}  // namespace

// Chooses the side that decides the scale, scales if the flags permit it, then positions the
// result. The rectangle can extend beyond the area when shrinking is not allowed, when the method
// fills, or when auto-crop is on.
TRect GetImageRectWithinArea(int32_t ImageWidth, int32_t ImageHeight, int32_t AreaWidth, int32_t AreaHeight,
                             int32_t AreaLeft, int32_t AreaTop, bool CanStretch, bool CanShrink, bool CenterHorz,
                             bool CenterVert, double AutoCropPercent, TFitMethod FitMethod) {
  // Nothing to fit: an empty rectangle at the area's origin.
  if (ImageWidth <= 0 || ImageHeight <= 0 || AreaWidth <= 0 || AreaHeight <= 0)
    return {AreaLeft, AreaTop, AreaLeft, AreaTop};
  const double iw = ImageWidth, ih = ImageHeight, aw = AreaWidth, ah = AreaHeight;
  // The comparison tells whether the width is the tighter side. Fitting within follows the tighter
  // side, the other method the looser one, hence the inequality of the two flags. A 200 x 100
  // image in a 100 x 100 area becomes 100 x 50 when fitted within and stays 200 x 100 otherwise.
  const bool fitToHeight = (FitMethod == _fmFitWithinRect) != (iw / aw > ih / ah);
  bool scale;
  // Only the deciding side determines whether this counts as shrinking or stretching. Equal sizes
  // count as stretching.
  if (fitToHeight)
    scale = AreaHeight < ImageHeight ? CanShrink : CanStretch;
  else
    scale = AreaWidth < ImageWidth ? CanShrink : CanStretch;
  int64_t w = ImageWidth, h = ImageHeight;
  if (scale) {
    if (fitToHeight) {
      const double s = FitScale(ih, ah, iw, aw, AutoCropPercent);
      w = Round64(iw * s);
      h = Round64(ih * s);
    } else {
      const double s = FitScale(iw, aw, ih, ah, AutoCropPercent);
      w = Round64(iw * s);
      h = Round64(ih * s);
    }
  }
  int64_t left = AreaLeft, top = AreaTop;
  // The offset is negative when the image is larger than the area: 200 in 100 starts 50 before the
  // area's left edge.
  if (CenterHorz) left += Trunc64(aw / 2 - double(w) / 2);
  if (CenterVert) top += Trunc64(ah / 2 - double(h) / 2);
  return {Clamp32(left), Clamp32(top), Clamp32(left + w), Clamp32(top + h)};
}

TRect GetImageRectWithinArea(int32_t ImageWidth, int32_t ImageHeight, const TRect& Area, bool CanStretch,
                             bool CanShrink, bool CenterHorz, bool CenterVert, double AutoCropPercent,
                             TFitMethod FitMethod) {
  return GetImageRectWithinArea(ImageWidth, ImageHeight, Area.Right - Area.Left, Area.Bottom - Area.Top, Area.Left,
                                Area.Top, CanStretch, CanShrink, CenterHorz, CenterVert, AutoCropPercent,
                                FitMethod);
}

// Places the area at the origin without centring, so the right and bottom edges are the width and
// height. Shrinking is always allowed here, and empty input gives (0, 0).
TPoint GetImageSizeWithinArea(int32_t ImageWidth, int32_t ImageHeight, int32_t AreaWidth, int32_t AreaHeight,
                              bool CanStretch, TFitMethod FitMethod) {
  const TRect r = GetImageRectWithinArea(ImageWidth, ImageHeight, AreaWidth, AreaHeight, 0, 0, CanStretch, true,
                                         false, false, 0, FitMethod);
  return {r.Right, r.Bottom};
}

// The smaller of the two scales keeps both sides within the maximum, and it may also enlarge.
// Neither side drops below 1: 1000 x 1 in 100 x 100 gives 100 x 1. If Width or Height is not
// positive the outputs are not touched, so the caller should initialise them.
void IEGetFitResampleSize(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight, int32_t& OutWidth,
                          int32_t& OutHeight) {
  if (Width <= 0 || Height <= 0) return;
  const double s = std::min(double(MaxHeight) / Height, double(MaxWidth) / Width);
  OutWidth = std::max(1, Trunc(Width * s));
  OutHeight = std::max(1, Trunc(Height * s));
}

// Resampled is the size to scale the image to, Shown the part of it that fits the maximum. With
// 200 x 80 in 100 x 100 and 20 percent the scale is 0.625, so 125 x 50 is resampled and 100 x 50
// is shown.
void IEGetFitResampleSizeWithAutoCrop(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight,
                                      int32_t& ShownWidth, int32_t& ShownHeight, double AutoCropPercent,
                                      int32_t& ResampledWidth, int32_t& ResampledHeight) {
  // Above 100 the divisor in FitScale would turn negative and so would the scale.
  if (AutoCropPercent > 100) AutoCropPercent = 100;
  if (Width <= 0 || Height <= 0 || MaxWidth <= 0 || MaxHeight <= 0) {
    ShownWidth = ShownHeight = ResampledWidth = ResampledHeight = 0;
    return;
  }
  const double w = Width, h = Height, mw = MaxWidth, mh = MaxHeight;
  const bool wide = w / mw > h / mh;
  if (AutoCropPercent > 0) {
    const double t = wide ? FitScale(w, mw, h, mh, AutoCropPercent) : FitScale(h, mh, w, mw, AutoCropPercent);
    ResampledWidth = Round(w * t);
    ResampledHeight = Round(h * t);
    ShownWidth = std::min(MaxWidth, ResampledWidth);
    ShownHeight = std::min(MaxHeight, ResampledHeight);
    return;
  }
  // The tighter side is assigned its maximum directly, so rounding cannot make it miss by a pixel;
  // only the other side is computed.
  if (wide) {
    ShownWidth = MaxWidth;
    ShownHeight = Round(h * mw / w);
  } else {
    ShownHeight = MaxHeight;
    ShownWidth = Round(w * mh / h);
  }
  ResampledWidth = ShownWidth;
  ResampledHeight = ShownHeight;
}

TRect IEAdjustRectToAspectRatio(const TRect& R, int32_t MaxWidth, int32_t MaxHeight, double RatioWidth,
                                double RatioHeight, TFitMethod FitMethod) {
  // Written as negated comparisons so that a NaN ratio is refused along with zero and negative
  // ones.
  if (!(RatioWidth > 0) || !(RatioHeight > 0)) return R;
  const bool fill = FitMethod == _fmFillRect_WithOverlap;
  int64_t x = std::max(0, R.Left), y = std::max(0, R.Top);
  const int64_t w = std::min<int64_t>(MaxWidth, int64_t(R.Right) - R.Left);
  const int64_t h = std::min<int64_t>(MaxHeight, int64_t(R.Bottom) - R.Top);
  // Both sides measured in units of the ratio. Equal values mean the rectangle already has it: 300
  // x 100 at 3:1 gives 100 and 100, and the size comes out unchanged.
  const double qw = double(w) / RatioWidth, qh = double(h) / RatioHeight;
  const bool heightStays = fill ? qw > qh : qw < qh;
  int64_t nw = w, nh = h;
  if (heightStays) {
    nw = Round64(double(h) * RatioWidth / RatioHeight);
    // Half of the width change goes to the left edge, which keeps the rectangle centred where it
    // was. The height branch does the same with the top edge.
    x -= (nw - w) / 2;
    if (fill) {
      x = std::max<int64_t>(0, x);
      if (nw > MaxWidth) {
        nw = MaxWidth;
        nh = Round64(double(nw) * RatioHeight / RatioWidth);
        y -= (nh - h) / 2;
      }
    }
  } else {
    nh = Round64(double(w) * RatioHeight / RatioWidth);
    y -= (nh - h) / 2;
    if (fill) {
      y = std::max<int64_t>(0, y);
      if (nh > MaxHeight) {
        nh = MaxHeight;
        nw = Round64(double(nh) * RatioWidth / RatioHeight);
        x -= (nw - w) / 2;
      }
    }
  }
  if (fill) {
    // Slides the rectangle back inside the right limit without changing its size.
    if (x + nw > MaxWidth) x = int64_t(MaxWidth) - nw;
    if (y + nh > MaxHeight) y = int64_t(MaxHeight) - nh;
  }
  return {Clamp32(x), Clamp32(y), Clamp32(x + nw), Clamp32(y + nh)};
}

// Moves the inner rectangle and keeps its size; it may be larger than the outer one and then
// sticks out on both sides. An inner width of 31 in 0..100 gives left 34 and right 65, the odd
// pixel going to the right.
void IECenterRectInRect(int32_t OuterLeft, int32_t OuterTop, int32_t OuterRight, int32_t OuterBottom,
                        int32_t& InnerLeft, int32_t& InnerTop, int32_t& InnerRight, int32_t& InnerBottom) {
  const int64_t iw = int64_t(InnerRight) - InnerLeft, ih = int64_t(InnerBottom) - InnerTop;
  const int64_t ow = int64_t(OuterRight) - OuterLeft, oh = int64_t(OuterBottom) - OuterTop;
  const int64_t l = OuterLeft + (ow - iw) / 2, t = OuterTop + (oh - ih) / 2;
  InnerLeft = Clamp32(l);
  InnerTop = Clamp32(t);
  InnerRight = Clamp32(l + iw);
  InnerBottom = Clamp32(t + ih);
}

// Estimates the true side ratio of a rectangle seen in perspective: the side from corner 4 to
// corner 3 divided by the side from corner 4 to corner 1. Corner 2 lies opposite corner 4. The
// centre serves as the optical axis of the view, which is why the corners are first made relative
// to it.
double IERectifiedRectangleAspectRatio(double x1, double y1, double x2, double y2, double x3, double y3,
                                       double x4, double y4, double CenterX, double CenterY) {
  x1 -= CenterX; x2 -= CenterX; x3 -= CenterX; x4 -= CenterX;
  y1 -= CenterY; y2 -= CenterY; y3 -= CenterY; y4 -= CenterY;
  // Fallback that divides the side lengths as they appear in the picture. It gives 0 when corners
  // 1 and 4 coincide.
  auto plain = [&]() {
    const double d14 = IEDDistPoint2Point(x1, y1, x4, y4);
    if (!(d14 > 0)) return 0.0;
    return IEDDistPoint2Point(x3, y3, x4, y4) / d14;
  };
  const double den3 = x1 * (y3 - y2) - y1 * (x3 - x2) + y2 * x3 - x2 * y3;
  // Zero when corners 1, 2 and 3 lie on one line, where no perspective can be solved.
  if (den3 == 0) return plain();
  const double k3 = ((y4 - y2) * x1 - (x4 - x2) * y1 + y2 * x4 - y4 * x2) / den3;
  // k3 and k2 are the relative depths of corners 3 and 1 against corner 4. A value of 1 means no
  // depth change along that side and would make the divisor of F zero.
  if (k3 == 1) return plain();
  const double den2 = x3 * (y1 - y2) - y3 * (x1 - x2) + y2 * x1 - x2 * y1;
  if (den2 == 0) return plain();
  const double k2 = (y2 * x4 + (y4 - y2) * x3 - (x4 - x2) * y3 - y4 * x2) / den2;
  if (k2 == 1) return plain();
  const double A = k3 * y3 - y4, B = k2 * y1 - y4, C = k2 * x1 - x4, D = k3 * x3 - x4;
  // F is the squared focal length, obtained from the condition that the two sides meeting at
  // corner 4 are perpendicular in space.
  const double F = -(B * A + C * D) / ((k2 - 1) * (k3 - 1));
  if (F == 0 || !std::isfinite(F)) return plain();
  const double num = (k3 - 1) * (k3 - 1) + A * A / F + D * D / F;
  const double den = (k2 - 1) * (k2 - 1) + B * B / F + C * C / F;
  if (den == 0) return plain();
  const double r2 = num / den;
  // A negative F can make the quotient negative, so the root is taken only of a positive finite
  // value.
  if (r2 > 0 && std::isfinite(r2)) return std::sqrt(r2);
  return plain();
}

// Blends four neighbours: b is weighted by the x fraction, c by the y fraction and d by both. With
// x = 0.5, y = 0, a = 10 and b = 20 the result is 15.
int32_t IEBilinear(double x, double y, int32_t a, int32_t b, int32_t c, int32_t d) {
  double fx = Frac(x), fy = Frac(y);
  // Moves a negative fraction into 0..1, so that -0.25 weighs as 0.75, measured from the lower
  // whole number.
  if (fx < 0) fx += 1;
  if (fy < 0) fy += 1;
  return Trunc((1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * d));
}

// Finds where a line through the centre of R at the given angle meets its border, y pointing down.
// For angles 0 to 359 the line runs from P1 to P2 in the direction of the angle: 0 goes left to
// right, 90 bottom to top. An inverted rectangle gives (-1, -1) twice.
void CalcLineWithinRect(const TRect& R, int32_t Angle, TPoint& P1, TPoint& P2) {
  if (R.Right < R.Left || R.Bottom < R.Top) {
    P1 = {-1, -1};
    P2 = {-1, -1};
    return;
  }
  int64_t a0 = Angle;
  while (a0 < 0) a0 += 360;
  // A line looks the same after half a turn, so its slope is worked out in -89..90, while a0 keeps
  // the direction for the final swap.
  int64_t ang = Angle;
  while (ang < -89) ang += 180;
  while (ang > 90) ang -= 180;
  const double hw = (double(R.Right) - R.Left) / 2, hh = (double(R.Bottom) - R.Top) / 2;
  const double deg = std::numbers::pi / 180.0;

  // Puts the ends on the top and bottom edges. In a 100 x 100 rectangle at 60 degrees d is about
  // 28.9, giving x = 79 at the top and 21 at the bottom.
  auto topBottom = [&]() {
    P1.Y = R.Top;
    P2.Y = R.Bottom;
    double d = std::fabs(std::tan((90 - double(ang)) * deg) * hh);
    if (ang > 45) d = -d;
    P1.X = Round(R.Left + hw - d);
    P2.X = Round(R.Left + hw + d);
    // Checking the left edge is enough, because the ends lie symmetrically about the centre: when
    // one passes the right edge the other passes the left.
    return !(P1.X < R.Left || P2.X < R.Left);
  };
  auto leftRight = [&]() {
    P1.X = R.Left;
    P2.X = R.Right;
    double d = std::fabs(std::tan(double(ang) * deg) * hw);
    if (ang < 0) d = -d;
    P1.Y = Round(R.Top + hh + d);
    P2.Y = Round(R.Top + hh - d);
    return !(P1.Y < R.Top || P2.Y < R.Top);
  };

  const bool vertFirst = ang < -45 || ang > 45;
  const bool ok = vertFirst ? topBottom() : leftRight();
  // The first pair of edges was missed, as happens in oblong rectangles, so the other pair is used
  // and its ends are swapped to keep the slope. For 200 x 100 at 40 degrees the first try gives y
  // = 134 and -34; the second gives x = 40 and 160, and swapping the y values yields (40, 100) to
  // (160, 0).
  if (!ok) {
    const bool xRev = P2.X < P1.X, yRev = P2.Y < P1.Y;
    if (vertFirst)
      leftRight();
    else
      topBottom();
    if ((P2.X < P1.X) != xRev) std::swap(P1.X, P2.X);
    if ((P2.Y < P1.Y) != yRev) std::swap(P1.Y, P2.Y);
  }
  if (a0 > 45 && a0 <= 225) std::swap(P1, P2);
}
