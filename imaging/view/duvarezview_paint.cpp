// The editing view's painting: the back buffer rebuilt from the background and the layers (layer masks,
// soft crop), the pixel grid, guide lines, the hint and the version caption.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "imaging/view/ieviewutil.h"
#include "imaging/extras/iecanvas.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iesettings.h"
#include "imaging/view/iedrawhelpers.h"
#include "platform/core/Strings.h"

namespace {
using ieview::RoundI;
using ieview::BufferCanvas;

// A null bitmap or one with no alpha channel counts as opaque. The scan stops at the first value
// below 255, so a fully opaque channel costs a read of every pixel.
bool HasPartialAlpha(TIEBitmap* B) {
  if (!B || !B->HasAlphaChannel()) return false;
  TIEBitmap* a = B->AlphaChannel();
  const int32_t w = a->Width();
  for (int32_t y = 0; y < a->Height(); ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(a->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x)
      if (row[x] != 255) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Paint

void TDuvarEzView::Paint() {
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  // Offscreen painting passes this test without a parent window or a client area; PaintRect makes
  // its own check on the size.
  if (!fOffscreenPaint && (!HasParentWindow() || cw <= 0 || ch <= 0)) return;
  try {
    // An update that an unlock left or that raised is run before the view shows anything.
    if (fUpdatePending && fUpdateLocked == 0 && fLockPaint == 0) Update();
    // A paint lock holds back the picture, the guide lines and OnDrawCanvas, but the request flag
    // is still cleared and OnPaint still fires.
    if (fLockPaint == 0) {
      PaintRect(TRect(0, 0, cw, ch));
      DrawGuideLines(Canvas());
      if (OnDrawCanvas) OnDrawCanvas(this, Canvas(), TRect(0, 0, cw, ch));
    }
    fFullUpdateRequest = false;
    if (!fRectMoving) DrawAnimPolys();
    if (OnPaint) OnPaint(this);
  } catch (const std::exception&) {
    // What could not be drawn (memory short) shows as the background, not as what was there before;
    // the next paint draws it again.
    fUpdateBackBuffer = true;
    // The fallback fill can fail for the same reason as the painting did, so its exception is
    // swallowed and the caption and hint below still get their turn.
    try {
      TCanvas* c = Canvas();
      c->Brush().SetColor(fBackground);
      c->Brush().SetStyle(bsSolid);
      c->FillRect(TRect(0, 0, cw, ch));
    } catch (const std::exception&) {
    }
  }
  // The caption goes straight onto the view's canvas, after the picture and outside the back
  // buffer. Its measured size is taken from the client size, which puts it in the bottom right
  // corner.
  if (fDrawVersion) {
    const String text = u"DuvarEz Version " + UTF8ToString(DuvarEzVersion()) + u" - 6/4/2017";
    TCanvas* c = Canvas();
    c->Font().SetName(u"Arial");
    c->Font().SetHeight(13);
    c->Font().SetColor(clBlack);
    c->Brush().SetColor(clWhite);
    c->Brush().SetStyle(bsSolid);
    const TSize s = c->TextExtent(text);
    c->TextOut(cw - s.cx, ch - s.cy, text);
  }
  if (!fInteractionHint.empty() && fEnableInteractionHints) {
    int32_t x = fInteractionHintX, y = fInteractionHintY;
    IEDrawHint2(Canvas(), x, y, fInteractionHint, fInteractionHintMinText);
  }
  // The cursor is applied once, at the first paint that finds automatic cursors enabled; the flag
  // then keeps later paints from setting it again.
  if (fFirstTimeSetCursor && fAutoCursors) {
    fFirstTimeSetCursor = false;
    SetCursor(fCursor);
  }
}

// R does not limit the drawing of the picture: the whole client area is rebuilt when needed and
// always copied in full. Only UserInteractions_Paint receives R.
void TDuvarEzView::PaintRect(const TRect& R) {
  if (!HasParentWindow() && !fOffscreenPaint) return;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (cw <= 0 || ch <= 0) return;
  // A new client size or a buffer kept elsewhere than in ieTBitmap calls for a new allocation. The
  // fresh buffer holds no picture yet, so a rebuild is forced.
  if (fBackBuffer->Width() != cw || fBackBuffer->Height() != ch || fBackBuffer->Location() != ieTBitmap) {
    fBackBuffer->SetLocation(ieTBitmap);
    fBackBuffer->Allocate(cw, ch, ie24RGB);
    fUpdateBackBuffer = true;
  }
  if (fUpdateBackBuffer) {
    // Cleared before the drawing, so that a rebuild requested while PaintToEx runs stays set for
    // the next paint.
    fUpdateBackBuffer = false;
    // A failure while drawing the image leaves the background, never a part of the picture drawn
    // before; painting goes on, and the next paint tries the picture again.
    try {
      PaintToEx(fBackBuffer.get(), nullptr, true, true);
    } catch (const std::exception&) {
      fUpdateBackBuffer = true;
      try {
        fBackBuffer->Fill(static_cast<double>(ColorToRGB(fBackground)));
      } catch (const std::exception&) {
      }
    }
    // Fires after each rebuild, even a failed one, and before the copy to the screen, so what a
    // handler draws into the back buffer is shown in this same paint.
    if (OnDrawBackBuffer) OnDrawBackBuffer(this);
  }
  // A running transition shows its frame instead.
  if (fTransitionFrame && TransitionRunning())
    fTransitionFrame->DrawToCanvas(Canvas(), 0, 0);
  else if (TIEBitmap* marked = MarkOuterBuffer())
    marked->DrawToCanvas(Canvas(), 0, 0);
  else
    fBackBuffer->DrawToCanvas(Canvas(), 0, 0);
  // Called after the copy, so whatever it puts on the canvas lies over the picture and does not
  // end up in the back buffer.
  UserInteractions_Paint(R);
}

// Returns the back buffer's copy with the area around the navigator frame grayed, or null when
// there is nothing to mark, in which case PaintRect shows the back buffer itself. The view owns
// the returned bitmap, and the next call overwrites it.
TIEBitmap* TDuvarEzView::MarkOuterBuffer() {
  if (!fIsNavigator || !fNavigatorOptions.Contains(ienoMarkOuter) || fExtX <= 0 || fExtY <= 0) return nullptr;
  const TRect& f = fNavigatorFrame;
  if (f.Right <= f.Left || f.Bottom <= f.Top) return nullptr;
  const int32_t cw = fBackBuffer->Width(), ch = fBackBuffer->Height();
  if (!fNavBackBuffer) fNavBackBuffer = std::make_unique<TIEBitmap>();
  if (fNavBackBuffer->Width() != cw || fNavBackBuffer->Height() != ch || fNavBackBuffer->Location() != ieTBitmap) {
    fNavBackBuffer->SetLocation(ieTBitmap);
    fNavBackBuffer->Allocate(cw, ch, ie24RGB);
  }
  // The graying starts from a fresh copy on each call. Done in the back buffer itself it would
  // build up from paint to paint, and a moved frame would need all layers drawn again.
  fBackBuffer->CopyRectTo(fNavBackBuffer.get(), 0, 0, 0, 0, cw, ch);
  IEDrawGrayedOut(BufferCanvas(fNavBackBuffer.get()), fOffX, fOffY, fExtX, fExtY, XBmp2Scr(f.Left, false),
                  YBmp2Scr(f.Top, false), XBmp2Scr(f.Right, false), YBmp2Scr(f.Bottom, false));
  return fNavBackBuffer.get();
}

// An empty hook that PaintToEx calls after each layer it has painted, before the outer gadgets and
// OnDrawLayer. The casts only keep the compiler quiet about unused parameters.
void TDuvarEzView::AfterDrawLayer(int32_t LayerIndex, TIEBitmap* Bitmap, const TRect* UpdRect) {
  (void)LayerIndex, (void)Bitmap, (void)UpdRect;
}

// ---------------------------------------------------------------------------------------------------
// Layer masks

namespace {

// While alive, an image layer draws with an alpha channel limited by a mask layer (or, for soft-crop
// alpha blending, by layer 0's area); the built channel becomes the layer's cached mask afterwards.
class TLayerMaskScope {
 public:
  TLayerMaskScope(TDuvarEzView* View, TIELayer* Layer, TIELayer* Mask, TIESoftCropMode SoftCrop, int32_t SoftCropValue)
      : fLayer(Layer) {
    // Without a usable bitmap the scope stays inactive, and the destructor then leaves the layer
    // alone.
    TIEBitmap* b = Layer->GetBitmap();
    if (!b || b->Width() <= 0 || b->Height() <= 0) return;
    // Swapping channels is not an edit of the image, so the flag is remembered here and put back
    // at the end.
    fWasModified = b->Modified();
    std::unique_ptr<TIEBitmap> built = std::move(Layer->fCachedLayerMask);
    // A cached mask is reused when its size fits the bitmap; nothing else is compared. After a
    // change to the mask's pixels, or to the place or size of either layer, fCachedLayerMask must
    // be reset for the change to show.
    if (!built || built->Width() != b->Width() || built->Height() != b->Height()) built = Build(View, b, Mask, SoftCrop, SoftCropValue);
    // Detached only after Build has run, because Build reads the bitmap's own alpha. If Build
    // throws, the bitmap still has its original channel.
    fOriginal = b->DetachAlphaChannel(false);
    b->ReplaceAlphaChannel(std::move(built));
    fActive = true;
  }
  ~TLayerMaskScope() {
    if (!fActive) return;
    TIEBitmap* b = fLayer->GetBitmap();
    // The built channel has to be taken out before the original goes back in. The modified flag
    // comes last, so that it overrides whatever the swaps did to it.
    fLayer->fCachedLayerMask = b->DetachAlphaChannel(false);
    b->ReplaceAlphaChannel(std::move(fOriginal));
    b->SetModified(fWasModified);
  }
  // Two copies would both try to restore the same bitmap, so a scope stays with the one object
  // that made the swap.
  TLayerMaskScope(const TLayerMaskScope&) = delete;
  TLayerMaskScope& operator=(const TLayerMaskScope&) = delete;

 private:
  std::unique_ptr<TIEBitmap> Build(TDuvarEzView* View, TIEBitmap* b, TIELayer* Mask, TIESoftCropMode SoftCrop,
                                   int32_t SoftCropValue) {
    const int32_t w = b->Width(), h = b->Height();
    auto out = std::make_unique<TIEBitmap>(w, h, ie8g);
    TIEBitmap* mb = Mask->GetBitmap();
    // The mask layer's own bitmap is converted in place and stays 8-bit gray afterwards, so the
    // rows below can be read as one byte per pixel.
    if (mb->PixelFormat() != ie8g) {
      mb->RemoveAlphaChannel(false);
      mb->SetPixelFormat(ie8g);
    }
    const int32_t mw = mb->Width(), mh = mb->Height();
    // Layer units per mask pixel: a mask bitmap 100 wide on a layer 200 wide gives 2. An empty
    // mask gives 1, which avoids dividing by zero; sx and sy are the same ratios for the masked
    // layer.
    const double kx = mw > 0 ? static_cast<double>(Mask->Width()) / mw : 1;
    const double ky = mh > 0 ? static_cast<double>(Mask->Height()) / mh : 1;
    const double sx = static_cast<double>(fLayer->Width()) / w, sy = static_cast<double>(fLayer->Height()) / h;
    TIELayer* l0 = View->Layers(0);
    const double l0x = l0->PosX(), l0y = l0->PosY(), l0w = l0->Width(), l0h = l0->Height();
    const bool blend = SoftCrop == iesfAlphaBlend;
    const uint8_t soft = static_cast<uint8_t>(std::clamp(SoftCropValue, 0, 255));
    // Mask columns of each layer column, read once; -1 marks a column outside the mask.
    std::vector<int32_t> cols(static_cast<size_t>(w));
    std::vector<uint8_t> colOut(static_cast<size_t>(w));
    for (int32_t i = 0; i < w; ++i) {
      // Bitmap column to layer position to mask column. With sx 2, the layer at 50, the mask at 10
      // and kx 4, column 30 lies at 110, which is 100 into the mask: 60/4 - 10/4 + 50/4 = 25.
      const int32_t mx = RoundI(i * sx / kx - Mask->PosX() / kx + fLayer->PosX() / kx);
      cols[static_cast<size_t>(i)] = mx >= 0 && mx < mw ? mx : -1;
      // Distance from layer 0's left edge. The columns from 0 up to, but not including, l0w are
      // inside; the flag is raised only for alpha blending.
      const double cx = i * sx + fLayer->PosX() - l0x;
      colOut[static_cast<size_t>(i)] = blend && (cx < 0 || cx >= l0w);
    }
    TIEBitmap* own = b->HasAlphaChannel() ? b->AlphaChannel() : nullptr;
    for (int32_t j = 0; j < h; ++j) {
      uint8_t* d = static_cast<uint8_t*>(out->GetScanLine(j));
      const uint8_t* a = own ? static_cast<const uint8_t*>(own->GetScanLine(j)) : nullptr;
      const int32_t my = RoundI(j * sy / ky - Mask->PosY() / ky + fLayer->PosY() / ky);
      // A row above or below the mask has no source line, and the null makes all of its pixels
      // start at 0.
      const uint8_t* m = my >= 0 && my < mh ? static_cast<const uint8_t*>(mb->GetScanLine(my)) : nullptr;
      const double cy = j * sy + fLayer->PosY() - l0y;
      if (blend && (cy < 0 || cy >= l0h)) {
        std::memset(d, soft, static_cast<size_t>(w));
        continue;
      }
      for (int32_t i = 0; i < w; ++i) {
        const int32_t mx = cols[static_cast<size_t>(i)];
        // The lowest limit wins, and outside the mask that is 0, fully transparent. With mask 200,
        // own alpha 120 and soft 60, a pixel inside layer 0 gets 120 and one in a column outside
        // it gets 60.
        uint8_t v = m && mx >= 0 ? m[mx] : 0;
        if (a) v = std::min(v, a[i]);
        if (colOut[static_cast<size_t>(i)]) v = std::min(v, soft);
        d[i] = v;
      }
    }
    return out;
  }

  // Not owned; the layer has to outlive the scope, since the destructor writes to it.
  TIELayer* fLayer;
  std::unique_ptr<TIEBitmap> fOriginal;
  // Set as the last step of the constructor, once there is a swap to undo.
  bool fActive = false;
  bool fWasModified = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// PaintToEx

void TDuvarEzView::PaintToEx(TIEBitmap* ABitmap, const TRect* UpdRect, bool DrawBackground, bool DrawGadgets) {
  // The order of the passes decides what lies on top: background, layers from index 0 upwards,
  // soft-crop shading, layer boxes and grips, selection, pixel grid.
  if (!ABitmap) return;
  if (fLayersDrawToActive) {
    // LayersDrawTo fixed the placement.
    SyncBitmapToCurrentLayer();
  } else {
    SyncLayers();
    UpdateLimits();
  }
  // Placed after the layer sync and before the first PaintTo, which is handed the offsets and the
  // conversion tables.
  CalcPaintCoords();
  CreateCoordConvLUT();
  if (fIEBitmap_Width() <= 0 || fIEBitmap_Height() <= 0) return;
  // An alpha channel that does not match its bitmap in size stops the drawing here, and ABitmap
  // keeps what it held before, without even a new background.
  if (fIEBitmapValid && fIEBitmap->HasAlphaChannel() &&
      (fIEBitmap->AlphaChannel()->Width() != fIEBitmap->Width() ||
       fIEBitmap->AlphaChannel()->Height() != fIEBitmap->Height()))
    return;

  // Both switches must be on for rotated layers to be filtered; otherwise they are drawn with
  // ierNone.
  const TIEAntialiasMode rotationFilter =
      fLayersRotationUseFilterOnPreview && fLayersRotationAntialias ? fLayersRotationFilter : ierNone;
  // Stays true until a layer has really been painted, so skipped layers do not use up the
  // background. If it is still true after the loop, the background is drawn on its own.
  bool first = true;
  const int32_t count = GetLayersCount();
  for (int32_t i = 0; i < count; ++i) {
    TIELayer* l = fLayers[static_cast<size_t>(i)].get();
    if (!l->Visible()) continue;
    // The text under the in-place editor is the editor's to show while it is typed.
    if (i == fEditingLayer && l->Kind() == ielkText) continue;
    // Both sides must be below the minimum: with a minimum of 4, a 3 by 3 image is skipped and a 3
    // by 100 one is drawn.
    if (l->Kind() == ielkImage && l->GetBitmap()->Width() < fMinBitmapSize && l->GetBitmap()->Height() < fMinBitmapSize)
      continue;

    TIELayer* next = i + 1 < count ? fLayers[static_cast<size_t>(i + 1)].get() : nullptr;
    std::unique_ptr<TIEImageLayer> softMask;
    TIELayer* mask = nullptr;
    // A mask is the layer directly above the image it limits, and it is used only while that image
    // is not rotated. It takes precedence over the soft-crop mask, though Build still applies the
    // blend value.
    if (next && next->IsMask() && !l->IsMask() && l->Rotate() == 0 && l->Kind() == ielkImage) {
      mask = next;
    } else if (i > 0 && fSoftCrop == iesfAlphaBlend && l->Kind() == ielkImage) {
      TIEBitmap* b = l->GetBitmap();
      // A mask of solid 255 with the layer's own size and place limits nothing by itself, so only
      // layer 0's area and the layer's own alpha count in Build. Layer 0 needs none, as it defines
      // that area.
      softMask = std::make_unique<TIEImageLayer>(nullptr, b->Width(), b->Height());
      softMask->fBitmap->SetPixelFormat(ie8g);
      softMask->fBitmap->Fill(255.0);
      softMask->fPosX = l->fPosX;
      softMask->fPosY = l->fPosY;
      softMask->SetWidth(l->Width());
      softMask->SetHeight(l->Height());
      mask = softMask.get();
      l->fCachedLayerMask.reset();  // soft-crop masks are rebuilt for each drawing
    }
    // Held by a pointer so that it can end before the iteration does. If painting throws,
    // unwinding gives the layer its own alpha channel back.
    std::unique_ptr<TLayerMaskScope> maskScope;
    if (mask) maskScope = std::make_unique<TLayerMaskScope>(this, l, mask, fSoftCrop, fSoftCropValue);

    if (DrawBackground && first) {
      TIEBitmap* lb = l->Kind() == ielkImage ? l->GetBitmap() : nullptr;
      // Tested with the mask already swapped in, so a layer that is opaque by itself but cut by a
      // mask still gets a background behind it.
      const bool partialAlpha = fEnableAlphaChannel && HasPartialAlpha(lb);
      TIELayer* l0 = fLayers[0].get();
      // The background may be left out only when the first painted layer hides all of it. One
      // failed condition is enough to draw it, which costs time but leaves no stale pixels.
      const bool covered = l->PosX() == 0 && l->PosY() == 0 && l->Rotate() == 0 && fOffX < 1 && fOffY < 1 &&
                           frx >= ABitmap->Width() && fry >= ABitmap->Height() && !partialAlpha &&
                           l->Operation() == ielNormal && l->Transparency() == 255 && l->Opacity() >= 1 &&
                           l0->OriginalWidth() == fLayersRect.width && l0->OriginalHeight() == fLayersRect.height;
      if (!covered) DrawBackgroundInto(ABitmap, UpdRect);
    }

    TResampleFilter filter = fActualZoomFilter;
    // No resampling while fStable is above 0, or at 100% zoom for a layer without a set size. Only
    // past this test can an image layer's own filter replace the view's.
    if (fStable > 0 || (l->WidthD() == 0 && l->HeightD() == 0 && fZoomX == 100 && fZoomY == 100))
      filter = rfNone;
    else if (l->Kind() == ielkImage && l->UseResampleFilter())
      filter = l->ResampleFilter();
    // The screen-to-bitmap windows: what is drawn is what the conversions name.
    l->PaintTo(ABitmap, i, &fXScr2Bmp, &fYScr2Bmp, UpdRect, fOffX, fOffY, frx, fry, fo1x, fo1y, fo2x, fo2y,
               fEnableAlphaChannel, fBackgroundStyle == iebsSolid && first, filter, rotationFilter,
               fLayerResizing != ieNone);
    AfterDrawLayer(i, ABitmap, UpdRect);
    if (DrawGadgets && l->DrawOuter() && i == fLayersCurrent) DrawLayerOuter(ABitmap, i);
    // The mask is still in place at this point, so a handler that reads the layer's bitmap finds
    // the limited alpha channel, not the layer's own.
    if (OnDrawLayer) OnDrawLayer(this, ABitmap, i);
    // Ended before the line below, because its destructor stores the built channel in
    // fCachedLayerMask. Resetting the cache first would leave the soft-crop mask there for the
    // next drawing.
    maskScope.reset();
    if (softMask) l->fCachedLayerMask.reset();
    first = false;
  }

  // The loop writes TRGB pixels directly, so a target in another pixel format goes without this
  // shading.
  if ((fSoftCrop == iesfGrid || fSoftCrop == iesfAdd) && ABitmap->PixelFormat() == ie24RGB) {
    const TIEDrawingInfo& di = fLayers[0]->DrawingInfo();
    const int32_t x0 = di.XDst, y0 = di.YDst, w0 = di.WidthDst, h0 = di.HeightDst;
    const int32_t add = fSoftCropValue;
    for (int32_t y = 0; y < ABitmap->Height(); ++y) {
      TRGB* p = static_cast<TRGB*>(ABitmap->GetScanLine(y));
      for (int32_t x = 0; x < ABitmap->Width(); ++x) {
        if (fSoftCrop == iesfGrid) {
          // Gray goes on every second pixel, where x + y is even, which makes a checkerboard with
          // the picture showing through the gaps.
          if ((x < x0 || x > x0 + w0 || y < y0 || y > y0 + h0) && (x + y) % 2 == 0) p[x] = TRGB{128, 128, 128};
        } else if (x < x0 || x >= x0 + w0 || y < y0 || y >= y0 + h0) {
          // The sum is formed as an int and clamped before narrowing: 250 + 40 gives 255 instead
          // of wrapping to 34. A negative value darkens, and 20 - 40 stops at 0.
          p[x].r = static_cast<uint8_t>(std::clamp(p[x].r + add, 0, 255));
          p[x].g = static_cast<uint8_t>(std::clamp(p[x].g + add, 0, 255));
          p[x].b = static_cast<uint8_t>(std::clamp(p[x].b + add, 0, 255));
        }
      }
    }
  }

  if (DrawBackground && first) DrawBackgroundInto(ABitmap, UpdRect);
  if (!DrawGadgets) return;

  const bool move = fMouseInteract.Contains(miMoveLayers), resize = fMouseInteract.Contains(miResizeLayers),
             rotate = fMouseInteract.Contains(miRotateLayers);
  // A second pass over the layers, so that no layer painted later can cover the box or grips of
  // one below it.
  for (int32_t i = 0; i < count; ++i) {
    TIELayer* l = fLayers[static_cast<size_t>(i)].get();
    if (!l->VisibleBox()) continue;
    if (l->Selected()) {
      if (move || resize || rotate) DrawLayerBox(ABitmap, i);
      // A locked layer still shows its box when selected, but no grips to resize it by.
      if (resize && !l->Locked()) DrawLayerGrips(ABitmap, i);
      if (rotate && GetCurrentLayer() && GetCurrentLayer()->SupportsFeature(ielfMoveRotationCenter))
        DrawLayerRotationCenter(ABitmap, i);
    } else if (fLayersDrawBox) {
      DrawLayerBox(ABitmap, i);
    }
  }
  // The grid comes after the selection, so its lines also cross the selected area.
  PaintSelection(ABitmap);
  DrawPixelGrid(ABitmap);
}

// ---------------------------------------------------------------------------------------------------
// Pixel grid and guide lines

namespace {
// With a major step, every step-th line is drawn copying (inverting when the pen itself copies).
void SetGridLinePen(TCanvas* C, const TPen* GridPen, int32_t Index) {
  const int32_t step = IEGlobalSettings().GridMajorStep;
  // Worked out anew from the pen for each line, so the mode of a major line does not carry over to
  // the next one.
  TPenMode mode = GridPen ? GridPen->Mode() : pmNot;
  if (step > 1 && Index % step == 0) mode = mode == pmCopy ? pmNotCopy : pmCopy;
  C->Pen().SetMode(mode);
}

// Prepares the pen once before a run of lines; SetGridLinePen then changes just the mode. Without
// a configured pen, pmNot inverts the pixels under the line.
void ApplyGridPen(TCanvas* C) {
  const TPen* gp = IEGlobalSettings().GridPen;
  if (gp)
    C->SetPen(*gp);
  else {
    C->Pen().SetStyle(psSolid);
    C->Pen().SetWidth(1);
    C->Pen().SetMode(pmNot);
  }
}
}  // namespace

void TDuvarEzView::DrawPixelGrid(TIEBitmap* ABitmap) {
  if (fDisplayGridKind != iedgPixelGrid) return;
  TCanvas* c = BufferCanvas(ABitmap);
  if (!c || fLayers.empty()) return;
  // -1 follows the current layer. A number past the end falls back to the last layer: 7 with three
  // layers becomes 2.
  const int32_t li = std::min(fDisplayGridLyr == -1 ? fLayersCurrent : fDisplayGridLyr, GetLayersCount() - 1);
  TIELayer* l = GetLayer(li);
  if (!l || !l->Visible()) return;
  const int32_t minZoom = IEGlobalSettings().MinZoomDisplayGrid;
  // One axis at or above the minimum zoom is enough to show the grid.
  if (fZoomX < minZoom && fZoomY < minZoom) return;
  if (fLayersRect.width <= 1 && fLayersRect.height <= 1) return;
  const TIEDrawingInfo& di = l->DrawingInfo();
  if (di.WidthSrc <= 0 || di.HeightSrc <= 0) return;
  const TPen* gp = IEGlobalSettings().GridPen;
  ApplyGridPen(c);
  const int32_t top = di.YDst, left = di.XDst;
  const int32_t bottom = RoundI(double(di.YDst) + di.HeightDst), right = RoundI(double(di.XDst) + di.WidthDst);
  // A line on the first screen column (row) of each bitmap column (row), as the layer's conversions place it,
  // so the grid frames the pixels as they are drawn; only the boundaries within the buffer are visited.
  const auto range = [](int32_t From, int32_t To, int32_t Size, int32_t Limit, auto Conv, int32_t& First,
                        int32_t& Last) {
    // To is exclusive. From -40 to 1000 in a buffer 800 wide becomes 0 to 799, and a layer wholly
    // outside the buffer returns false, which skips its lines.
    const int32_t a = std::max(From, 0), b = std::min(To - 1, Limit - 1);
    if (b < a) return false;
    First = std::clamp(Conv(a), 0, Size);
    // One more than the last visible pixel, for the line that closes it: if Conv(799) gives 52,
    // Last is 53. The clamp allows Size itself, the image's far edge.
    Last = std::clamp(Conv(b) + 1, 0, Size);
    return true;
  };
  int32_t i1, i2, j1, j2;
  if (range(left, right, l->OriginalWidth(), ABitmap->Width(), [l](int32_t x) { return l->ConvXScr2Bmp(x); }, i1, i2))
    for (int32_t i = i1; i <= i2; ++i) {
      const int32_t x = l->ConvXBmp2Scr(i);
      SetGridLinePen(c, gp, i);
      c->MoveTo(x, top);
      c->LineTo(x, bottom);
    }
  if (range(top, bottom, l->OriginalHeight(), ABitmap->Height(), [l](int32_t y) { return l->ConvYScr2Bmp(y); }, j1, j2))
    for (int32_t j = j1; j <= j2; ++j) {
      const int32_t y = l->ConvYBmp2Scr(j);
      SetGridLinePen(c, gp, j);
      c->MoveTo(left, y);
      c->LineTo(right, y);
    }
  // Both loops leave the mode of their last line behind; without this, later drawing on the canvas
  // could invert.
  c->Pen().SetMode(pmCopy);
  // A negative coordinate means that no pixel is highlighted.
  if (fHighlightedPixel.X >= 0 && fHighlightedPixel.Y >= 0) {
    const int32_t x1 = l->ConvXBmp2Scr(fHighlightedPixel.X), y1 = l->ConvYBmp2Scr(fHighlightedPixel.Y);
    // The start of the next pixel serves as the far edge, so the frame grows with the zoom.
    const int32_t x2 = l->ConvXBmp2Scr(fHighlightedPixel.X + 1), y2 = l->ConvYBmp2Scr(fHighlightedPixel.Y + 1);
    TIECanvas ac(c, true);
    ac.Pen().SetColor(fHighlightedPixelColor);
    ac.Pen().SetStyle(psSolid);
    ac.Pen().SetMode(pmCopy);
    ac.Pen().SetWidth(2);
    ac.Brush().SetStyle(bsClear);
    ac.RoundRect(x1, y1, x2, y2, 5, 5);
  }
}

// Paint calls this on the view's canvas after the picture is shown, so unlike the pixel grid the
// guide lines are not part of the back buffer.
void TDuvarEzView::DrawGuideLines(TCanvas* ACanvas) {
  if (fDisplayGridKind != iedgGuideLines || !ACanvas) return;
  const int32_t g = IEGlobalSettings().GuidelineCount;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (g <= 0 || cw <= 0 || ch <= 0 || fExtX <= 0 || fExtY <= 0) return;
  const TPen* gp = IEGlobalSettings().GridPen;
  ApplyGridPen(ACanvas);
  int32_t n = std::max({RoundI(double(g) * fExtX / cw), RoundI(double(g) * fExtY / ch), 1});
  // Brings the vertical lines to about the spacing of the horizontal ones. With g 4 and an 800 by
  // 600 image filling the view, n goes from 4 to 5. A tall, narrow image can bring n to 0, and
  // then no vertical line is drawn.
  if (cw >= ch) n = RoundI(double(n) * fExtX / fExtY);
  for (int32_t i = 1; i <= n; ++i) {
    // n lines make n + 1 gaps, so none falls on the image's edge. For 800 and n = 5 the first is
    // at 133. Rounding after the multiplication keeps errors from adding up.
    const int32_t x = fOffX + RoundI(double(fExtX) / (n + 1) * i);
    SetGridLinePen(ACanvas, gp, i);
    ACanvas->MoveTo(x, fOffY);
    ACanvas->LineTo(x, fOffY + fExtY);
  }
  // At least one horizontal line is drawn, however small the image is in the view.
  const int32_t m = std::max(RoundI(double(g) * fExtY / ch), 1);
  for (int32_t j = 1; j <= m; ++j) {
    const int32_t y = fOffY + RoundI(double(fExtY) / (m + 1) * j);
    SetGridLinePen(ACanvas, gp, j);
    ACanvas->MoveTo(fOffX, y);
    ACanvas->LineTo(fOffX + fExtX, y);
  }
  ACanvas->Pen().SetMode(pmCopy);
}

// ---------------------------------------------------------------------------------------------------
// Settings

void TDuvarEzView::SetDisplayGridKind(TIEDisplayGridKind Value) {
  fDisplayGridKind = Value;
  // Set before Update, so that the reason is in place when the update runs.
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

// The number is stored unchecked; DrawPixelGrid limits it to the existing layers each time it
// draws.
void TDuvarEzView::SetDisplayGridLyr(int32_t Value) {
  fDisplayGridLyr = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

// Turning the grid on keeps a kind that is already chosen, so guide lines stay guide lines; only
// iedgNone becomes the pixel grid.
void TDuvarEzView::SetDisplayGrid(bool Value) {
  if (!Value)
    SetDisplayGridKind(iedgNone);
  else if (fDisplayGridKind == iedgNone)
    SetDisplayGridKind(iedgPixelGrid);
}

// The limit is applied while PaintToEx goes through the layers, so the picture has to be updated
// for a new value to show.
void TDuvarEzView::SetMinBitmapSize(int32_t Value) {
  fMinBitmapSize = Value;
  Update();
}

// Paint draws the caption over the finished picture, so a repaint is enough and the back buffer
// can stay as it is.
void TDuvarEzView::SetDrawVersion(bool Value) {
  fDrawVersion = Value;
  Invalidate();
}

