// Handing a view's picture and layers to another view, showing a given part of the picture, and the
// setters of display settings that the painting draws (highlighted pixel, interaction hint, soft crop,
// wallpaper).
#include <memory>
#include <utility>

#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iegeom.h"
#include "platform/graphics/Graphics.h"

void TDuvarEzView::MoveContentTo(TDuvarEzView* Destination) {
  if (!Destination || Destination == this) return;
  SetLayersCurrent(0);
  TDuvarEzView* ownNav = fNavigator;
  TDuvarEzView* destNav = Destination->fNavigator;
  SetNavigator(nullptr);
  Destination->SetNavigator(nullptr);
  Destination->IO()->Params().Assign(IO()->Params());

  Destination->fLayers.clear();
  Destination->fLayers = std::move(fLayers);
  Destination->fLayersCurrent = fLayersCurrent;
  for (auto& l : Destination->fLayers) l->fOwner = Destination;

  // This view starts afresh, as a new view does.
  fLayers.clear();
  auto layer0 = std::make_unique<TIEImageLayer>(this);
  if (fLegacyBitmap) layer0->fBitmap->SetLocation(ieTBitmap);
  layer0->fVisibleBox = false;
  layer0->fLocked = true;
  fLayers.push_back(std::move(layer0));
  fLayersCurrent = 0;
  SyncLayers();
  Destination->SyncLayers();

  Destination->CallBitmapChangeEvents();
  CallBitmapChangeEvents();
  Destination->Update();
  Update();
  if (ownNav) SetNavigator(ownNav, TIENavigatorOptions());
  if (destNav) Destination->SetNavigator(destNav, TIENavigatorOptions());
}

TRect TDuvarEzView::VisibleBitmapRect() {
  TRect r;
  r.Left = XScr2Bmp(fOffX, false);
  r.Top = YScr2Bmp(fOffY, false);
  r.Right = XScr2Bmp(ClientWidthLessRulers() - fOffX, false) - 1;
  r.Bottom = YScr2Bmp(ClientHeightLessRulers() - fOffY, false) - 1;
  return r;
}

void TDuvarEzView::SetVisibleBitmapRect(const TRect& Value) {
  TIEPaintLock lock(this);
  TRect r = Value;
  if (fIEBitmapValid && fIEBitmap->Width() > 0 && fIEBitmap->Height() > 0)
    r = IEAdjustRectToAspectRatio(Value, fIEBitmap->Width(), fIEBitmap->Height(), ClientWidthLessRulers(),
                                  ClientHeightLessRulers(), _fmFitWithinRect);
  // An empty or inverted rectangle would give no zoom, or a negative one.
  if (r.Bottom <= r.Top) return;
  const double f = static_cast<double>(ClientHeightLessRulers()) / (r.Bottom - r.Top);
  SetZoom(f * 100);
  SetViewXY(Round(r.Left * f), Round(r.Top * f));
}

void TDuvarEzView::SetHighlightedPixel(const TPoint& Value) {
  // The mark is drawn into the back buffer with the pixel grid: both the old and the new one need a rebuild.
  fUpdateBackBuffer = true;
  if (fHighlightedPixel.X >= 0 && fHighlightedPixel.Y >= 0) {
    const int32_t x = fHighlightedPixel.X, y = fHighlightedPixel.Y;
    TRect r;
    r.Left = XBmp2Scr(x, true) - 5;
    r.Top = YBmp2Scr(y, true) - 5;
    r.Right = XBmp2Scr(x + 1, true) + 5;
    r.Bottom = YBmp2Scr(y + 1, true) + 5;
    fHighlightedPixel = TPoint{-1, -1};
    UpdateRect(r);
  }
  fHighlightedPixel = Value;
  Paint();
}

void TDuvarEzView::SetInteractionHint(const String& Text, int32_t x, int32_t y, const String& minText) {
  fInteractionHint = Text;
  fInteractionHintX = x;
  fInteractionHintY = y;
  fInteractionHintMinText = minText;
}

void TDuvarEzView::SetSoftCrop(TIESoftCropMode Value) {
  fSoftCrop = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TDuvarEzView::SetSoftCropValue(int32_t Value) {
  fSoftCropValue = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TDuvarEzView::SetWallpaper(const TBitmap* Value) {
  if (Value)
    Wallpaper()->Assign(*Value);
  else
    fWallpaper = std::make_unique<TBitmap>();
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TDuvarEzView::SetWallpaperStyle(TIEWallpaperStyle Value) {
  if (Value == fWallpaperStyle) return;
  fWallpaperStyle = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}
