// What the filter engine's flat preview takes from the view: the displayed image part as painted.
#include <algorithm>

#include "imaging/layers/ieview_intf.h"
#include "platform/graphics/Graphics.h"

void TDuvarEzView::DrawTo(TCanvas* ACanvas) {
  if (!ACanvas || !fBackBuffer) return;
  const int32_t w = std::min(frx, fBackBuffer->Width() - fOffX);
  const int32_t h = std::min(fry, fBackBuffer->Height() - fOffY);
  if (w <= 0 || h <= 0 || fOffX < 0 || fOffY < 0) return;
  TIEBitmap part(w, h, ie24RGB);
  fBackBuffer->CopyRectTo(&part, fOffX, fOffY, 0, 0, w, h);
  part.DrawToCanvas(ACanvas, 0, 0);
}
