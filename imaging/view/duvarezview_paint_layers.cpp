// Layer decorations and layer output of the view: boxes, grips and their hit tests, the layers rectangle,
// drawing caches, and the rendering of all layers into bitmaps (draw, merge, save merged).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

#include "imaging/bitmaps/ieresult.h"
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

// The layer grips' solid one-pixel outline in Line over a Fill of the given style.
void UseGripStyle(TIECanvas& C, TColor Line, TColor Fill, TBrushStyle FillStyle) {
  // Each pen and brush property that the grips rely on is set here, because the canvas keeps
  // whatever state earlier drawing left in it.
  C.Pen().SetColor(Line);
  C.Pen().SetStyle(psSolid);
  C.Pen().SetMode(pmCopy);
  C.Pen().SetWidth(1);
  C.Brush().SetColor(Fill);
  C.Brush().SetStyle(FillStyle);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Boxes and grips

void TDuvarEzView::SetLayersBoxStyle(TPenStyle PenStyle, TPenMode PenMode, int32_t PenWidth, TColor PenColor) {
  // These values are only stored here; DrawLayerBox applies them at the next paint, unless an
  // OnDrawLayerBox handler draws the box instead.
  fLayersBoxPenStyle = PenStyle;
  fLayersBoxPenMode = PenMode;
  fLayersBoxPenWidth = PenWidth;
  fLayersBoxPenColor = PenColor;
  Update();
}

// Color1 is the outline and Color2 the fill. Size is the distance from a grip's centre to its
// sides, so it sets the area that reacts to the mouse as well as the drawn one: Size 4 makes a
// rectangle from 4 before to 4 after the centre.
void TDuvarEzView::SetLayersGripStyle(TColor Color1, TColor Color2, TBrushStyle BrushStyle, int32_t Size,
                                      TIEGripShape Shape) {
  fLayersGripColor1 = Color1;
  fLayersGripColor2 = Color2;
  fLayersGripBrushStyle = BrushStyle;
  fLayersGripSize = Size;
  fLayersGripShape = Shape;
  Update();
}

void TDuvarEzView::DrawLayerBox(TIEBitmap* ABitmap, int32_t idx) {
  TIELayer* l = GetLayer(idx);
  if (!l) return;
  // A handler replaces the built-in box completely; it is asked before the canvas is fetched and
  // gets the bitmap itself.
  if (OnDrawLayerBox) {
    OnDrawLayerBox(this, ABitmap, idx);
    return;
  }
  TCanvas* c = BufferCanvas(ABitmap);
  if (!c) return;
  c->Pen().SetStyle(fLayersBoxPenStyle);
  c->Pen().SetMode(fLayersBoxPenMode);
  c->Pen().SetWidth(fLayersBoxPenWidth);
  c->Pen().SetColor(fLayersBoxPenColor);
  // The clear brush keeps the layer's picture visible inside the box.
  c->Brush().SetStyle(bsClear);
  // A rotated layer is outlined by its four turned corners, since its client box would not follow
  // the slant. The plain box names its last pixels, so one is added for Rectangle, which leaves
  // out its right and bottom edge.
  if (l->Rotate() != 0) {
    const TIEDrawingInfo& di = l->DrawingInfo();
    c->Polygon(di.RotatedDest, 4);
  } else {
    const TRect& r = l->ClientAreaBox();
    c->Rectangle(r.Left, r.Top, r.Right + 1, r.Bottom + 1);
  }
  // The box may use a mode that combines with the pixels below; the copy mode is put back so that
  // the next drawing on this canvas is not affected.
  c->Pen().SetMode(pmCopy);
}

// Marks everything outside the layer's client box with grey on every second pixel, leaving the
// others as they are, so the surroundings look dimmed but stay recognisable. The rows are written
// as TRGB, which is why bitmaps that are not 24-bit are left alone.
void TDuvarEzView::DrawLayerOuter(TIEBitmap* ABitmap, int32_t idx) {
  TIELayer* l = GetLayer(idx);
  if (!l || ABitmap->PixelFormat() != ie24RGB) return;
  const TRect r = l->ClientAreaBox();
  for (int32_t y = 0; y < ABitmap->Height(); ++y) {
    TRGB* p = static_cast<TRGB*>(ABitmap->GetScanLine(y));
    const bool rowOut = y < r.Top || y > r.Bottom;
    // Pixels whose column and row are both even or both odd are set: columns 0, 2, 4 on row 0 and
    // 1, 3, 5 on row 1. The box's own edge pixels count as inside.
    for (int32_t x = 0; x < ABitmap->Width(); ++x)
      if ((rowOut || x < r.Left || x > r.Right) && (x % 2) == (y % 2)) p[x] = TRGB{97, 97, 97};
  }
}

// Fills nine screen rectangles in a fixed order that the hit tests and drawing depend on: 0 to 3
// are the corners clockwise from the top left, 4 left, 5 right, 6 top, 7 bottom, 8 the rotation
// centre. For an index without a layer all of them stay zero.
void TDuvarEzView::CalcLayerGripCoords(int32_t LayerIndex, TRect (&Grips)[9]) {
  for (TRect& g : Grips) g = TRect(0, 0, 0, 0);
  TIELayer* l = GetLayer(LayerIndex);
  if (!l) return;
  TPoint p[9];
  // Only image layers get grips on their turned corners; other kinds keep them on the upright
  // client box even when rotated.
  if (l->Rotate() == 0 || l->Kind() != ielkImage) {
    const TRect& r = l->ClientAreaBox();
    const int32_t mx = (r.Left + r.Right) / 2, my = (r.Top + r.Bottom) / 2;
    p[0] = TPoint(r.Left, r.Top);
    p[1] = TPoint(r.Right, r.Top);
    p[2] = TPoint(r.Right, r.Bottom);
    p[3] = TPoint(r.Left, r.Bottom);
    p[4] = TPoint(r.Left, my);
    p[5] = TPoint(r.Right, my);
    p[6] = TPoint(mx, r.Top);
    p[7] = TPoint(mx, r.Bottom);
  } else {
    const TPoint* c = l->DrawingInfo().RotatedDest;
    for (int k = 0; k < 4; ++k) p[k] = c[k];
    // Side grips sit halfway between the two corners they join: (10, 20) and (30, 60) give (20,
    // 40). The pairs must match the order above, so the left one uses corners 3 and 0.
    const auto mid = [](TPoint a, TPoint b) { return TPoint((a.X + b.X) / 2, (a.Y + b.Y) / 2); };
    p[4] = mid(c[3], c[0]);
    p[5] = mid(c[1], c[2]);
    p[6] = mid(c[0], c[1]);
    p[7] = mid(c[2], c[3]);
  }
  // The centre is stored as a fraction of the layer's original size: 0.5 of a width of 200 is 100,
  // which is then converted to screen coordinates.
  p[8] = TPoint(l->ConvXBmp2Scr(RoundI(l->OriginalWidth() * l->RotateCenterX())),
                l->ConvYBmp2Scr(RoundI(l->OriginalHeight() * l->RotateCenterY())));
  const int32_t s = fLayersGripSize;
  for (int k = 0; k < 9; ++k) Grips[k] = TRect(p[k].X - s, p[k].Y - s, p[k].X + s, p[k].Y + s);
}

// Tests the current layer's grips in index order with the edges included, so on a small layer
// whose grips overlap a corner wins over a side. The result is the index plus one: the top left
// grip, index 0, is returned as 1.
TIEGrip TDuvarEzView::FindLayerGrip(int32_t x, int32_t y) {
  if (!GetCurrentLayer()) return ieNone;
  TRect g[9];
  CalcLayerGripCoords(fLayersCurrent, g);
  for (int k = 0; k < 9; ++k) {
    // The rotation centre can be hit only while layer rotation is among the mouse interactions.
    if (k == 8 && !fMouseInteract.Contains(miRotateLayers)) break;
    if (x >= g[k].Left && x <= g[k].Right && y >= g[k].Top && y <= g[k].Bottom) return static_cast<TIEGrip>(k + 1);
  }
  return ieNone;
}

// The current layer is tried first, so its grips win over those of other layers at the same point.
// The other selected layers follow only when multiple selection is allowed, from the lowest index
// up and without layer 0 or locked ones.
TIEGrip TDuvarEzView::FindLayerGripAnySel(int32_t x, int32_t y, bool bSetCurrent) {
  TIEGrip grip = FindLayerGrip(x, y);
  if (grip != ieNone || !fLayerOptions.Contains(loAllowMultiSelect)) return grip;
  const int32_t current = fLayersCurrent;
  for (int32_t i = 1; i < GetLayersCount(); ++i) {
    TIELayer* l = fLayers[static_cast<size_t>(i)].get();
    if (i == current || l->Locked() || !l->Selected()) continue;
    TRect g[9];
    CalcLayerGripCoords(i, g);
    for (int k = 0; k < 9 && grip == ieNone; ++k) {
      if (k == 8 && !fMouseInteract.Contains(miRotateLayers)) break;
      if (x >= g[k].Left && x <= g[k].Right && y >= g[k].Top && y <= g[k].Bottom) grip = static_cast<TIEGrip>(k + 1);
    }
    if (grip == ieNone) continue;
    // The selection notice is sent only if the change of the current layer succeeded. Without
    // bSetCurrent the returned grip may belong to a layer that is not the current one, and the
    // caller is not told which.
    if (bSetCurrent && SetLayersCurrentEx(i, true, false, true)) DoLayerNotify(i, ielSelected);
    return grip;
  }
  return ieNone;
}

// Finds the grip whose centre is nearest to the point, however far away it is. A centre at (10,
// 10) is 5 from (13, 14). On a tie the lower index stays, because only a smaller distance replaces
// the best; without a current layer Distance keeps its large starting value.
TIEGrip TDuvarEzView::FindLayerGripDist(int32_t x, int32_t y, double& Distance) {
  Distance = 10000000;
  if (!GetCurrentLayer()) return ieNone;
  TRect g[9];
  CalcLayerGripCoords(fLayersCurrent, g);
  TIEGrip best = ieNone;
  for (int k = 0; k < 9; ++k) {
    const double cx = (g[k].Left + g[k].Right) / 2.0, cy = (g[k].Top + g[k].Bottom) / 2.0;
    const double d = std::hypot(cx - x, cy - y);
    if (d < Distance) {
      Distance = d;
      best = static_cast<TIEGrip>(k + 1);
    }
  }
  return best;
}

void TDuvarEzView::DrawLayerGrips(TIEBitmap* ABitmap, int32_t idx) {
  TRect g[9];
  CalcLayerGripCoords(idx, g);
  if (OnDrawLayerGrip) {
    // The handler is called for all nine rectangles, the rotation centre included, with the index
    // counted from 0 and not as a TIEGrip value.
    for (int k = 0; k < 9; ++k) OnDrawLayerGrip(this, ABitmap, idx, k, g[k]);
    return;
  }
  TCanvas* c = BufferCanvas(ABitmap);
  if (!c) return;
  TIECanvas ac(c, true);
  UseGripStyle(ac, fLayersGripColor1, fLayersGripColor2, fLayersGripBrushStyle);
  // Only the corner and side grips are drawn here; the ninth is left to DrawLayerRotationCenter,
  // so it can be shown separately.
  for (int k = 0; k < 8; ++k) {
    if (fLayersGripShape == iegsBox)
      ac.Rectangle(g[k]);
    else
      ac.Ellipse(g[k]);
  }
}

void TDuvarEzView::DrawLayerRotationCenter(TIEBitmap* ABitmap, int32_t idx) {
  TRect g[9];
  CalcLayerGripCoords(idx, g);
  TCanvas* c = BufferCanvas(ABitmap);
  if (!c) return;
  TIECanvas ac(c, true);
  UseGripStyle(ac, fLayersGripColor1, fLayersGripColor2, fLayersGripBrushStyle);
  ac.Ellipse(g[8]);
}

// ---------------------------------------------------------------------------------------------------
// Layers rectangle, caching and fast drawing

TIERectangle TDuvarEzView::LayersRect(bool SelOnly, bool ExcludeLayer0) {
  if (fLayers.empty()) return TIERectangle{};
  TIELayer* l0 = fLayers[0].get();
  // Edges are computed in 64 bits, as a position plus a size may pass the 32-bit range; the
  // results are clamped at the end. Layer 0's edges are needed even when it is excluded, because
  // cropped layers are cut to them.
  const int64_t x0 = l0->PosX(), y0 = l0->PosY(), r0 = x0 + l0->Width(), b0 = y0 + l0->Height();
  int64_t left = INT32_MAX, top = INT32_MAX, right = 0, bottom = 0;
  if (!ExcludeLayer0 && (!SelOnly || l0->Selected())) {
    left = x0;
    top = y0;
    right = r0;
    bottom = b0;
  }
  for (size_t i = 1; i < fLayers.size(); ++i) {
    TIELayer* l = fLayers[i].get();
    if (SelOnly && !l->Selected()) continue;
    int64_t x1 = l->PosX(), y1 = l->PosY(), x2 = x1 + l->Width(), y2 = y1 + l->Height();
    // With layer 0 spanning 0 to 100, a cropped layer from 80 to 150 counts only up to 100.
    if (fLayersCropped || l->Cropped()) {
      x1 = std::max(x1, x0);
      y1 = std::max(y1, y0);
      x2 = std::min(x2, r0);
      y2 = std::min(y2, b0);
    }
    left = std::min(left, x1);
    top = std::min(top, y1);
    right = std::max(right, x2);
    bottom = std::max(bottom, y2);
  }
  const auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  TIERectangle r;
  // INT32_MAX still in place means that no layer was counted, and the position becomes 0.
  // Otherwise a left of -20 and a right of 100 give x = -20 and a width of 120.
  r.x = left != INT32_MAX ? clamp32(left) : 0;
  r.y = top != INT32_MAX ? clamp32(top) : 0;
  r.width = right > 0 ? clamp32(std::max<int64_t>(right - left, 0)) : 0;
  r.height = bottom > 0 ? clamp32(std::max<int64_t>(bottom - top, 0)) : 0;
  return r;
}

bool TDuvarEzView::LayersFastDrawingActive() {
  switch (fLayersFastDrawing) {
    case iefFast: return true;
    case iefNormal: return false;
    // Delayed mode draws fast only while the stable counter is above zero.
    case iefDelayed: return fStable > 0;
  }
  return false;
}

void TDuvarEzView::SetLayersCaching(int32_t Value) {
  if (Value == fLayersCaching) return;
  fLayersCaching = Value;
  // Any new value except -1 also clears the caches the layers already hold, layer 0 included.
  if (Value != -1)
    for (auto& l : fLayers) l->SetProperties(u"IELP_LAYER_CACHE_CLEAR", u"True");
}

// ---------------------------------------------------------------------------------------------------
// Rendering into bitmaps

void TDuvarEzView::LayersDrawTo(TIEBitmap* Destination, bool AdjustBitmap) {
  if (!Destination) return;
  SetDisplayStable(true);
  const TIERectangle r = LayersRect(false, false);
  if (AdjustBitmap) {
    const double bg = static_cast<double>(ColorToRGB(fBackground));
    if (Destination->Width() <= 0 || Destination->Height() <= 0) {
      // An empty destination gets at least one pixel each way, so the allocation is not asked for
      // a zero size.
      Destination->Allocate(std::max(r.width, 1), std::max(r.height, 1), ie24RGB);
      Destination->Fill(bg);
    } else {
      Destination->Resize(r.width, r.height, bg, 255, iehLeft, ievTop);
    }
  }
  struct TPlacement {
    double zx, zy, zdx, zdy, dzx, dzy;
    int32_t vx, vy, offx, offy, extx, exty, zzww, zzhh;
    TIERectangle rect;
  };
  // The restoring sits in a destructor so that it also happens when the paint throws. The fields
  // go back first, since the update and the coordinate tables are computed from them.
  struct TRestore {
    TDuvarEzView* V;
    TPlacement S;
    ~TRestore() {
      V->fLayersDrawToActive = false;
      V->fLayersRect = S.rect;
      V->fViewX = S.vx;
      V->fViewY = S.vy;
      V->fZoomX = S.zx;
      V->fZoomY = S.zy;
      V->fZoomD100X = S.zdx;
      V->fZoomD100Y = S.zdy;
      V->f100DZoomX = S.dzx;
      V->f100DZoomY = S.dzy;
      V->fOffX = S.offx;
      V->fOffY = S.offy;
      V->fExtX = S.extx;
      V->fExtY = S.exty;
      V->fZZWW = S.zzww;
      V->fZZHH = S.zzhh;
      V->fUpdateInvalidate = false;
      // An exception must not leave a destructor, least of all while another one is passing
      // through, so failures of the refresh end here.
      try {
        V->Update();
        V->CalcPaintCoords();
        V->CreateCoordConvLUT();
      } catch (...) {
      }
      V->fUpdateInvalidate = true;
    }
  } restore{this, TPlacement{fZoomX, fZoomY, fZoomD100X, fZoomD100Y, f100DZoomX, f100DZoomY, fViewX, fViewY, fOffX,
                             fOffY, fExtX, fExtY, fZZWW, fZZHH, fLayersRect}};
  // 100 %, from the origin, the layers rectangle's top-left at the buffer's (0, 0).
  TIELayer* l0 = fLayers[0].get();
  const int32_t w0 = l0->GetBitmap()->Width(), h0 = l0->GetBitmap()->Height();
  fZoomX = fZoomY = 100;
  fZoomD100X = fZoomD100Y = f100DZoomX = f100DZoomY = 1;
  fViewX = fViewY = 0;
  // The offset is the negated corner of the layers rectangle: with r.x = -20 it becomes 20, and a
  // layer at -20 lands on column 0.
  fOffX = -r.x;
  fOffY = -r.y;
  fExtX = fZZWW = w0;
  fExtY = fZZHH = h0;
  fLayersRect = TIERectangle{l0->PosX(), l0->PosY(), w0, h0};
  fLayersDrawToActive = true;
  PaintToEx(Destination, nullptr, false, false);
}

// Flattens the layers into the view's picture. With alpha compositing the work is left to
// LayersMerge; otherwise they are drawn over the background colour into a 24-bit buffer that
// replaces the picture.
void TDuvarEzView::LayersMergeAll(bool AlphaCompositing) {
  if (GetLayersCount() < 2) return;
  if (AlphaCompositing) {
    LayersMerge(std::vector<int32_t>{});
    return;
  }
  // The step joins once the layers are gone and the picture holds their drawing: a flattening that fails
  // leaves the layers, the picture and the undo lists as they were.
  TIEUndoStep step;
  if (GetDuvarEzProc()->AutoUndo() && fLayerOptions.Contains(loAutoUndoChangesByCode))
    step = GetDuvarEzProc()->PrepareUndo(iemsg(IEMSG_MERGELAYERS), ieuObjectsAndLayers, true, 123);
  SetLayersCurrent(0);
  // Taken while the layers still exist; after the clear it could no longer be computed, and it is
  // needed to put the merged picture where the layers were.
  const TIERectangle r = LayersRect(false, false);
  TIEBitmap buffer;
  IEPrepareResult(&buffer, fIEBitmap);
  IEAllocateOrRaise(&buffer, fIEBitmap->Width(), fIEBitmap->Height(), ie24RGB);
  buffer.Fill(static_cast<double>(ColorToRGB(fBackground)));
  LayersDrawTo(&buffer, true);
  // The place is set past the clear's defaults.
  const std::function<void()> placed = [&] {
    TIELayer* l0 = fLayers[0].get();
    l0->fPosX = r.x;
    l0->fPosY = r.y;
    step.Commit();
  };
  // The last step that can fail: the picture takes the drawing whole or stays as it was. The clear that
  // follows cannot fail before its notices.
  IEPutResult(fIEBitmap, &buffer);
  LayersClear(false, placed);
}

// Merges in a temporary copy of the view, so this view's layers, picture and undo lists stay
// untouched. The result is assigned to Destination before the copy is destroyed.
void TDuvarEzView::LayersSaveMergedTo(TIEBitmap* Destination, bool FastOutput) {
  if (!Destination) return;
  TDuvarEzView temp;
  temp.SetLayersFastOutput(FastOutput);
  temp.Assign(this);
  temp.LayersMergeAll(true);
  Destination->Assign(temp.IEBitmap());
}

bool TDuvarEzView::LayersSaveMergedTo(const String& FileName, bool FastOutput) {
  TDuvarEzView temp;
  temp.SetLayersFastOutput(FastOutput);
  temp.Assign(this);
  temp.LayersMergeAll(true);
  // Saving goes through the copy's own IO object, whose result is returned to the caller.
  return temp.IO()->SaveToFile(FileName);
}

bool TDuvarEzView::LayersSaveMergedTo(TStream& Stream, int32_t FileType, bool FastOutput) {
  TDuvarEzView temp;
  temp.SetLayersFastOutput(FastOutput);
  temp.Assign(this);
  temp.LayersMergeAll(true);
  // The stream has no file name to tell the format by, so the caller states it in FileType.
  return temp.IO()->SaveToStream(Stream, FileType);
}
