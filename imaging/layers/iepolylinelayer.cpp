// The polyline layer: points kept in a fixed 0..1000 space across the layer box, so resizing never
// touches them (points outside it, set through the public list, are kept and drawn beyond the box); drawn on
// the anti-aliasing canvas, colour and alpha mask apart.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "imaging/extras/iecanvas.h"
#include "imaging/extras/ieshapes.h"
#include "imaging/extras/iesvg.h"
#include "imaging/layers/ielayer_text.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iegeom.h"
#include "platform/core/Strings.h"

using namespace ielayertext;

namespace {

// Keeps a polyline in the 0..1000 space, edits and thins it, and turns it into pixels, SVG or
// property text. SetPoints, RemovePoint and SimplifyPolygon rebuild the list through AddPoint,
// which clamps and drops repeats. CopyToBitmapEx hands the list to IEDrawPolyline, first for an
// optional alpha mask and then for colour; PlacePoint maps the coordinates there and in GetAsSVG.
// The pixel points of the latest colour pass stay in fDrawnPoints.
int64_t Dist2(const TPoint& a, const TPoint& b) {
  const int64_t dx = int64_t(a.X) - b.X, dy = int64_t(a.Y) - b.Y;
  return dx * dx + dy * dy;
}

// How far outside the layer box a drawn point may lie. The point list is public and stored as it stands,
// so a point may hold any 32-bit value; mapped across the box it may leave 32 bits and the canvas's fixed
// point range, so it is mapped wide and held within this reach: a point further off shows as a line that
// leaves the box towards it.
constexpr int64_t kPointReach = int64_t(1) << 16;

// The pixel coordinate of V, in 0..1000 across Span pixels from Origin (wide, then held within reach).
int32_t PlacePoint(int32_t Origin, int64_t V, int32_t Span) {
  // V is scaled as a double, so a far-off value cannot overflow: Origin 10, V 250 and Span 200
  // give 10 + 50 = 60.
  const int64_t at = int64_t(Origin) + Round64(static_cast<double>(V) / 1000.0 * Span);
  // Span turns negative when the pen is wider than the box; counting it as 0 here keeps lo below
  // hi, which std::clamp requires.
  const int64_t lo = int64_t(Origin) - kPointReach, hi = int64_t(Origin) + std::max(Span, 0) + kPointReach;
  return static_cast<int32_t>(std::clamp<int64_t>(std::clamp(at, lo, hi), INT32_MIN, INT32_MAX));
}

}  // namespace

// Points nearer than Tolerance to the last kept one go first, then those within Tolerance of the
// line between kept points. The first and last points stay in the result.
std::vector<TPoint> IESimplifyPolygon(double Tolerance, const std::vector<TPoint>& Points) {
  const size_t n = Points.size();
  if (n < 3) return Points;
  // Distances are compared squared: with Tolerance 5, t2 is 25, so in the first pass (3,4) after
  // (0,0) is kept at 25 and (3,3) goes at 18.
  const double t2 = Tolerance * Tolerance;
  // Vertex reduction.
  std::vector<TPoint> v;
  v.push_back(Points[0]);
  size_t lastKept = 0;
  for (size_t i = 1; i < n; ++i)
    if (static_cast<double>(Dist2(Points[i], v.back())) >= t2) {
      v.push_back(Points[i]);
      lastKept = i;
    }
  // The end point is kept even close to its predecessor, so v holds at least two points and the
  // first span is valid.
  if (lastKept != n - 1) v.push_back(Points[n - 1]);
  // Douglas-Peucker over the kept points, spans taken from an explicit stack.
  std::vector<bool> marked(v.size(), false);
  marked.front() = marked.back() = true;
  std::vector<std::pair<size_t, size_t>> spans{{0, v.size() - 1}};
  while (!spans.empty()) {
    const auto [j, k] = spans.back();
    spans.pop_back();
    if (k <= j + 1) continue;
    const double ux = double(v[k].X) - v[j].X, uy = double(v[k].Y) - v[j].Y, uu = ux * ux + uy * uy;
    double best = -1;
    size_t at = j;
    for (size_t i = j + 1; i < k; ++i) {
      const double wx = double(v[i].X) - v[j].X, wy = double(v[i].Y) - v[j].Y, wu = wx * ux + wy * uy;
      double d;
      // The point projects before the start, so its distance is to v[j]. A span whose ends
      // coincide, as in a ring, has wu = 0 and lands here, which keeps the division by uu from
      // meeting zero.
      if (wu <= 0) {
        d = wx * wx + wy * wy;
      } else if (wu >= uu) {
        const double ex = double(v[i].X) - v[k].X, ey = double(v[i].Y) - v[k].Y;
        d = ex * ex + ey * ey;
      } else {
        // Distance to the foot of the perpendicular: for the span (0,0)-(100,0) and the point
        // (50,10), wu is 5000, uu 10000 and b 0.5, so d is 100.
        const double b = wu / uu, px = v[j].X + b * ux - v[i].X, py = v[j].Y + b * uy - v[i].Y;
        d = px * px + py * py;
      }
      if (d > best) {
        best = d;
        at = i;
      }
    }
    if (best > t2) {
      marked[at] = true;
      // The left span first, as the recursion would: push it last.
      spans.push_back({at, k});
      spans.push_back({j, at});
    }
  }
  std::vector<TPoint> out;
  for (size_t i = 0; i < v.size(); ++i)
    if (marked[i]) out.push_back(v[i]);
  return out;
}

void IEDrawPolyline(TIECanvas* Canvas, const TRect& Box, double ScaleX, double ScaleY, int32_t Angle,
                    const std::vector<TPoint>& Points, bool Closed, TColor FillColor, TColor LineColor,
                    int32_t LineWidth, bool AntiAlias, bool KeepAspect, std::vector<TPoint>& Drawn) {
  if (!Canvas) return;
  // Angle counts anticlockwise and n clockwise, brought into 0..359: Angle 90 gives 270 and Angle
  // -30 gives 30.
  const int32_t n = (((360 - Angle) % 360) + 360) % 360;
  // The pen takes the mean of both scales, at least one pixel: LineWidth 4 at scales 2 and 1 gives
  // 6. A p of 0 means no outline and no inset below.
  int32_t p = LineWidth > 0 ? std::max(1, Round(LineWidth * (ScaleX + ScaleY) / 2)) : 0;
  if (LineColor == clNone) p = 0;
  TIESmoothingScope smoothing(Canvas, AntiAlias);
  if (p <= 0) {
    Canvas->Pen().SetStyle(psClear);
  } else {
    Canvas->Pen().SetStyle(psSolid);
    Canvas->Pen().SetMode(pmCopy);
    Canvas->Pen().SetColor(LineColor);
    Canvas->Pen().SetWidth(p);
  }
  if (FillColor == clNone) {
    Canvas->Brush().SetStyle(bsClear);
  } else {
    Canvas->Brush().SetStyle(bsSolid);
    Canvas->Brush().SetColor(FillColor);
  }
  if (Drawn.capacity() < Points.size()) Drawn.reserve(2 * Points.size());
  Drawn.resize(Points.size());
  int32_t left = Box.Left, top = Box.Top, width = Box.Right - Box.Left, height = Box.Bottom - Box.Top;
  if (KeepAspect) {
    const int32_t side = std::min(width, height);
    left += (width - side) / 2;
    top += (height - side) / 2;
    width = height = side;
  }
  for (size_t i = 0; i < Points.size(); ++i) {
    int64_t x = Points[i].X, y = Points[i].Y;
    // Right-angle turns are done in the point space, before any rounding, so the turned shape
    // still fits the box. For n = 270, (0,0) becomes (1000,0) and after the swap (0,1000), the
    // lower left corner.
    if (n == 180 || n == 270) x = 1000 - x;
    if (n == 90 || n == 180) y = 1000 - y;
    if (n == 90 || n == 270) std::swap(x, y);
    // Half a pen of inset keeps the stroke inside the box: with width 100 and p 4, X 0 lands 2
    // pixels from left and X 1000 lands 98.
    Drawn[i] = TPoint(PlacePoint(left + p / 2, x, width - p), PlacePoint(top + p / 2, y, height - p));
  }
  // Other angles turn the placed pixels about the box centre, which can push corners outside, so
  // the points are then scaled back to the inset area.
  if (n % 90 != 0 && !Drawn.empty()) {
    IERotatePoints(Drawn.data(), static_cast<int32_t>(Drawn.size()), -n, left + width / 2, top + height / 2);
    IEScalePoints(Drawn.data(), static_cast<int32_t>(Drawn.size()), left + p / 2, top + p / 2, left + width - p / 2 - 1,
                  top + height - p / 2 - 1, KeepAspect);
  }
  if (Drawn.size() < 2) return;
  if (Closed)
    Canvas->Polygon(Drawn);
  else
    Canvas->Polyline(Drawn);
}

// ---- the layer ----------------------------------------------------------------------------------------

TIEPolylineLayer::TIEPolylineLayer(TDuvarEzView* Owner) : TIELayer(Owner) {
  fKind = ielkPolyline;
  SetDefaults();
  fResizedWidth = 100;
  fResizedHeight = 100;
}

void TIEPolylineLayer::SetDefaults() {
  TIELayer::SetDefaults();
  fBorderColor = clBlack;
  fBorderWidth = 1;
  fFillColor = clWhite;
  fFillColor2 = clNone;
  fFillGradient = gdVertical;
  fPolylineClosed = false;
  fPolyPoints.clear();
}

void TIEPolylineLayer::SetPolylineClosed(bool Value) {
  fPolylineClosed = Value;
  LayerChange(true);
}

TPoint TIEPolylineLayer::Points(int32_t Index) const {
  // AddPoint never stores a negative coordinate, so (-1,-1) cannot be mistaken for a point added
  // through it.
  if (Index < 0 || Index >= PointCount()) return TPoint(-1, -1);
  return fPolyPoints[static_cast<size_t>(Index)];
}

void TIEPolylineLayer::AddPoint(int32_t X, int32_t Y) {
  const TPoint p(std::clamp(X, 0, 1000), std::clamp(Y, 0, 1000));
  // Compared after clamping: (1200,500) following (1000,500) counts as a repeat and is skipped.
  // Just the last point is looked at, so a ring may return to its start.
  if (fPolyPoints.empty() || !(fPolyPoints.back() == p)) {
    if (fPolyPoints.size() == fPolyPoints.capacity()) fPolyPoints.reserve(2 * (fPolyPoints.size() + 1));
    fPolyPoints.push_back(p);
  }
  LayerChange(true);
}

void TIEPolylineLayer::ClearAllPoints() {
  fPolyPoints.clear();
  fPolyPoints.shrink_to_fit();
  LayerChange(true);
}

// Goes through AddPoint, so coordinates are clamped and neighbouring repeats collapse; LayerChange
// runs again for each point.
void TIEPolylineLayer::SetPoints(const std::vector<TPoint>& Points) {
  const std::vector<TPoint> copy = Points;  // Points may be this layer's own list
  ClearAllPoints();
  for (const TPoint& p : copy) AddPoint(p.X, p.Y);
}

void TIEPolylineLayer::SetPoints(const std::vector<TPoint>& Points, bool ClosePolyline) {
  SetPoints(Points);
  SetPolylineClosed(ClosePolyline);
}

void TIEPolylineLayer::SetPoints(TIEShape Shape, bool ClosePolyline) {
  SetPoints(IEGenerateShapePoints(Shape, 0));
  fPolylineClosed = ClosePolyline;
  fOriginalAspectRatio = IEShapePreferredAspectRatio(Shape);
  LayerChange(true);
}

// Rebuilding the list lets neighbours that have become equal merge: removing B from A, B, A leaves
// a single A.
void TIEPolylineLayer::RemovePoint(int32_t Index) {
  if (Index < 0 || Index >= PointCount()) return;
  std::vector<TPoint> rest = fPolyPoints;
  rest.erase(rest.begin() + Index);
  SetPoints(rest);
}

void TIEPolylineLayer::SimplifyPolygon(int32_t MaxPoints) {
  // IESimplifyPolygon keeps both ends, so two is the smallest target. Each round thins the result
  // of the one before; the limit of 1415 lies just above the diagonal, about 1414.2.
  MaxPoints = std::max(MaxPoints, 2);
  // Beyond the diagonal of the point space every inner point goes: no need to grow further.
  for (double tol = 0.1; PointCount() > MaxPoints && tol <= 1415; tol += 0.1)
    SetPoints(IESimplifyPolygon(tol, fPolyPoints));
}

bool TIEPolylineLayer::SupportsFeature(TIELayerFeatures Feature) {
  return Feature == ielfBorder || Feature == ielfRotation || (Feature == ielfFill && fPolylineClosed);
}

void TIEPolylineLayer::AssignKind(TIELayer* Source) {
  if (auto* s = dynamic_cast<TIEPolylineLayer*>(Source)) {
    fPolyPoints = s->fPolyPoints;
    fPolylineClosed = s->fPolylineClosed;
  }
}

void TIEPolylineLayer::SwapKind(TIELayer* Other) {
  if (auto* s = dynamic_cast<TIEPolylineLayer*>(Other)) {
    std::swap(fPolyPoints, s->fPolyPoints);
    std::swap(fDrawnPoints, s->fDrawnPoints);
    std::swap(fPolylineClosed, s->fPolylineClosed);
  }
}

void TIEPolylineLayer::GetKindProperties(TIELayerProps& Props) {
  std::string pts;
  for (const TPoint& p : fPolyPoints) {
    if (!pts.empty()) pts += ',';
    pts += std::to_string(p.X) + "," + std::to_string(p.Y);
  }
  Props.push_back(Line("IELP_PolylinePoints", UTF8ToString(pts)));
  Props.push_back(Line("IELP_PolylineClosed", FromBool(fPolylineClosed)));
}

// The result tells whether the key belongs to this layer, and Bad whether its value failed. Keys
// must arrive in upper case, although GetKindProperties writes them in mixed case.
bool TIEPolylineLayer::SetKindProperty(const std::string& Key, const String& Value, bool& Bad) {
  if (Key == "IELP_POLYLINECLOSED") {
    fPolylineClosed = ToBool(Value);
    return true;
  }
  if (Key != "IELP_POLYLINEPOINTS") return false;
  std::vector<int32_t> nums;
  String item;
  const String text = Value + u",";
  for (char16_t ch : text) {
    if (ch != u',') {
      item += ch;
      continue;
    }
    if (!Trimmed(item).empty()) {
      int32_t v = 0;
      if (!ToInt(item, v)) {
        // fPolyPoints is still untouched here, so an unreadable number leaves the old points in
        // place.
        Bad = true;
        return true;
      }
      nums.push_back(v);
    }
    item.clear();
  }
  // An odd count leaves the last number without partner: it is dropped.
  fPolyPoints.clear();
  for (size_t i = 0; i + 1 < nums.size(); i += 2) AddPoint(nums[i], nums[i + 1]);
  return true;
}

void TIEPolylineLayer::CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing,
                                      bool EnableAlpha, bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly,
                                      double Zoom) {
  (void)SizeToContent, (void)EnlargeOnly, (void)Zoom;
  if (CreateWidth < 1) CreateWidth = OriginalWidth();
  if (CreateHeight < 1) CreateHeight = OriginalHeight();
  // Painting may ask for a window of the drawing only; coordinates stay those of the whole drawing.
  const TRect win = DrawingWindow(CreateWidth, CreateHeight);
  if (!Dest) Dest = new TIEBitmap();
  Dest->Allocate(win.Width(), win.Height(), ie24RGB);
  Dest->Fill(static_cast<double>(clWhite));
  TRect box(0, 0, CreateWidth, CreateHeight);
  if (UseDisplayAR)
    box = GetImageRectWithinArea(Width(), Height(), CreateWidth, CreateHeight, 0, 0, true, true, true, true, 0,
                                 _fmFitWithinRect);
  const double sx = static_cast<double>(CreateWidth) / Width(), sy = static_cast<double>(CreateHeight) / Height();
  const int32_t rot = Round(fRotate);
  const bool aa = fAntiAlias && !FastDrawing;
  if (EnableAlpha) {
    // The mask repeats the same geometry in white on black; a part whose colour is clNone stays
    // undrawn and so transparent.
    TIEBitmap mask(win.Width(), win.Height(), ie24RGB);
    mask.Fill(0.0);
    std::vector<TPoint> scratch;
    TIEDrawingWindowScope origin(&mask, win);
    IEDrawPolyline(mask.GetIECanvas(), box, sx, sy, rot, fPolyPoints, fPolylineClosed,
                   fFillColor == clNone ? clNone : clWhite, fBorderColor == clNone ? clNone : clWhite, fBorderWidth, aa,
                   fAspectRatioLocked, scratch);
    TIEBitmap* a = Dest->AlphaChannel();
    for (int32_t y = 0; y < win.Height(); ++y) {
      const auto* m = static_cast<const TRGB*>(mask.GetScanLine(y));
      auto* d = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int32_t x = 0; x < win.Width(); ++x) d[x] = m[x].r;
    }
    a->SyncFull();
  } else {
    Dest->RemoveAlphaChannel(false);
  }
  TIEDrawingWindowScope origin(Dest, win);
  IEDrawPolyline(Dest->GetIECanvas(), box, sx, sy, rot, fPolyPoints, fPolylineClosed, fFillColor, fBorderColor,
                 fBorderWidth, aa, fAspectRatioLocked, fDrawnPoints);
}

TIEBitmap* TIEPolylineLayer::GetBitmap() {
  TIEBitmap* shared = IELayersSharedBitmap();
  // At least 1, because CopyToBitmapEx takes a size below 1 as a request for the original size.
  CopyToBitmap(shared, std::max(1, Round(fResizedWidth)), std::max(1, Round(fResizedHeight)),
               Owner_EnableAlphaChannel(), false);
  return shared;
}

// The points are written unturned, because fRotate and the box centre go into the tag;
// IEDrawPolyline turns the points themselves instead.
std::string TIEPolylineLayer::GetAsSVG() {
  std::vector<TPoint> pts = fPolyPoints;
  const int32_t half = fBorderWidth / 2;
  if (!pts.empty()) {
    // Points across the layer's box in view-bitmap coordinates, inset by half the line.
    for (TPoint& p : pts)
      p = TPoint(PlacePoint(PosX() + half, p.X, Width() - 2 * half), PlacePoint(PosY() + half, p.Y, Height() - 2 * half));
    if (fAspectRatioLocked)
      IEScalePoints(pts.data(), static_cast<int32_t>(pts.size()), PosX() + half, PosY() + half,
                    PosX() + Width() - half, PosY() + Height() - half, true);
  }
  return CreateSVGPolylineTag(pts, fPolylineClosed, fFillColor, fBorderColor, fBorderWidth, fRotate,
                              PosX() + Width() / 2.0, PosY() + Height() / 2.0, fTransparency);
}
