// The bounds of a layer's settings, shared by the setters, the tools, the writers and the readers.
#include "imaging/layers/ielayerbounds.h"

#include "imaging/io/ieimage.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/proc/filters/iegblur.h"

int32_t IELayerMaxSide(TIELayerKind Kind) { return Kind == ielkImage ? IEImageLayerMaxSide : IEVectorLayerMaxSide; }

int64_t IELayerMaxArea(TIELayerKind Kind) {
  return Kind == ielkImage ? IEGetMaxImagePixels() : IEGetMaxImagePixels() / 4;
}

namespace {

// The sides as the layer reports them: an image layer stored at 0 shows its bitmap's size.
int64_t ShownSide(double Stored, TIEBitmap* Kept, bool Horizontal) {
  if (Kept && Stored == 0) return Horizontal ? Kept->Width() : Kept->Height();
  return std::max(1, Round(Stored));
}

// The margin an enabled soft shadow adds to each side of the drawing.
int64_t ShadowMargin(const TIEVSoftShadow& Sh) {
  return Sh.Enabled ? IESoftShadowSize(Sh.Radius, Sh.OffsetX, Sh.OffsetY) : 0;
}

TIEBitmap* ShownBitmap(TIELayer& L) { return L.Kind() == ielkImage ? static_cast<TIEImageLayer&>(L).fBitmap : nullptr; }

}  // namespace

void IEClampLayerFont(TFont& F) {
  const int32_t h = F.Height();
  if (h < -IELayerMaxPen || h > IELayerMaxPen) F.SetHeight(IEClampLayerValue(int64_t(h), IELayerMaxPen));
}

double IEClampLayerSize(TIELayer& L, double Value, bool Horizontal) {
  const double side = IELayerMaxSide(L.Kind());
  double v = IEClampLayerValue(Value, side);
  TIEBitmap* b = ShownBitmap(L);
  const int64_t own = ShownSide(v, b, Horizontal);
  const int64_t other = ShownSide(Horizontal ? L.fResizedHeight : L.fResizedWidth, b, !Horizontal);
  const int64_t margin = ShadowMargin(*L.SoftShadow);
  const int64_t area = IELayerMaxArea(L.Kind());
  if ((own + margin) * (other + margin) > area) {
    // The largest side that still fits beside the other one (an image shown at its bitmap's size gets it stored).
    v = double(std::max<int64_t>(1, area / (other + margin) - margin));
  }
  return v;
}

const char* IELayerBoundsFault(TIELayer& L, TIEBitmap* Kept) {
  const double side = IELayerMaxSide(L.Kind());
  if (!(std::fabs(L.fResizedWidth) <= side) || !(std::fabs(L.fResizedHeight) <= side))
    return "the size of a layer is out of range";
  TIEBitmap* b = L.Kind() == ielkImage ? Kept : nullptr;
  const int64_t w = ShownSide(L.fResizedWidth, b, true);
  const int64_t h = ShownSide(L.fResizedHeight, b, false);
  const int64_t area = IELayerMaxArea(L.Kind());
  if (w * h > area) return "the size of a layer is out of range";
  if (!(std::fabs(L.fPosX) <= IELayerMaxPosition) || !(std::fabs(L.fPosY) <= IELayerMaxPosition))
    return "the position of a layer is out of range";
  if (!(std::fabs(L.fRotate) <= IELayerMaxRotate) || !(std::fabs(L.fRotateCenterX) <= IELayerMaxRotateCenter) ||
      !(std::fabs(L.fRotateCenterY) <= IELayerMaxRotateCenter))
    return "the rotation of a layer is out of range";
  auto within = [](int64_t v) { return v >= -IELayerMaxPen && v <= IELayerMaxPen; };
  bool drawn = within(L.fBorderWidth);
  if (L.Kind() == ielkLine) {
    auto& l = static_cast<TIELineLayer&>(L);
    drawn = drawn && within(l.fLineWidth) && within(l.fShapeSize) && within(l.fLabelFont.Height());
  } else if (L.Kind() == ielkText) {
    drawn = drawn && within(static_cast<TIETextLayer&>(L).fFont.Height());
  }
  if (!drawn) return "a pen or font size of a layer is out of range";
  const TRect& box = L.fClientAreaBox;
  for (int32_t v : {box.Left, box.Top, box.Right, box.Bottom})
    if (v < -IELayerMaxBoxCoord || v > IELayerMaxBoxCoord) return "the position of a layer is out of range";
  const TIEVSoftShadow& sh = *L.SoftShadow;
  auto offsetWithin = [](int32_t v) { return std::abs(int64_t(v)) <= IELayerMaxShadowOffset; };
  if (!offsetWithin(sh.OffsetX) || !offsetWithin(sh.OffsetY) || !(std::fabs(sh.Radius) <= IELayerMaxShadowRadius))
    return "the soft shadow of a layer is out of range";
  // A shadow grows the drawing by its margin on both axes, which a thin layer feels most.
  const int64_t margin = ShadowMargin(sh);
  if ((w + margin) * (h + margin) > area) return "the soft shadow of a layer is out of range";
  // Values a reader takes only when they are numbers.
  if (!std::isfinite(L.fOpacity) || !std::isfinite(L.fOriginalAspectRatio) ||
      (L.Kind() == ielkImage && !std::isfinite(L.Magnify.Rate)) ||
      (L.Kind() == ielkLine && !std::isfinite(static_cast<TIELineLayer&>(L).fLastLineLength)))
    return "a layer setting is not a number";
  return nullptr;
}

const char* IELayerBoundsFault(TIELayer& L) { return IELayerBoundsFault(L, ShownBitmap(L)); }
