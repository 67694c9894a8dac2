// Operations through the view's selection: alpha access, inverting, alpha and colour of the selected
// pixels, pasting into and copying out of the selection, fitting the background layer to the others, the
// image to and from a layer's alpha; and the colour selections (magic wand, colour ranges, alpha).
#include <algorithm>
#include <cmath>

#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/analysis/iewand.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/bitmaps/iedib.h"
#include "platform/graphics/Graphics.h"

namespace {
// Shared by the methods that refuse with an exception rather than return quietly when the current
// layer holds no image.
const char* const kImageLayersOnly = "Method only supported for image layers";
}

// Needs a current layer, the image kind and a bitmap. The methods below rely on this test and then
// use fIEBitmap without a null check of their own.
static bool CurrentIsImage(TDuvarEzView* v) {
  TIELayer* l = v->CurrentLayer();
  return l && l->Kind() == ielkImage && v->IEBitmap();
}

// The throwing form of the test. Copying out of the view, recolouring pixels and moving alpha
// between layers use it; the colour selections and the alpha setters return silently instead.
static void RequireImageLayer(TDuvarEzView* v) {
  if (!CurrentIsImage(v)) throw EIEException(kImageLayersOnly);
}

// ---------------------------------------------------------------------------------------------------
// Alpha channel

TIEBitmap* TDuvarEzView::GetAlphaChannel() {
  if (!CurrentIsImage(this)) return nullptr;
  return fIEBitmap->GetAlphaChannel();
}

bool TDuvarEzView::GetHasAlphaChannel() { return CurrentIsImage(this) && fIEBitmap->HasAlphaChannel(); }

void TDuvarEzView::RemoveAlphaChannel(bool Merge) {
  if (!CurrentIsImage(this)) return;
  // fBackground is handed over for the merge, so set the view's background before calling with
  // Merge on.
  fIEBitmap->RemoveAlphaChannel(Merge, fBackground);
  Update();
}

// ---------------------------------------------------------------------------------------------------
// Selection and pixels

void TDuvarEzView::InvertSelection() {
  TIEMask& m = *fSelectionMask;
  // Full() is read right after, so the flag is first brought in line with the pixels. A fully
  // selected mask inverts to nothing, which is handled as a plain deselect.
  m.SyncFull();
  if (m.Full()) {
    Deselect();
    return;
  }
  // After inverting, the old polygons no longer describe the selected area. They are dropped and
  // the mask alone carries the selection.
  fHPolySel->PolyCount = 0;
  ShowSelectionEx(true);
  if (m.BitsPerPixel() == 8) {
    // Degrees are mirrored so that a feathered edge stays soft.
    const int32_t top = std::clamp(fSelectionIntensity, 0, 255);
    for (int32_t y = 0; y < m.Height(); ++y) {
      uint8_t* row = m.GetScanLine(y);
      for (int32_t x = 0; x < m.Width(); ++x) row[x] = uint8_t(std::max(0, top - int32_t(row[x])));
    }
    // The loop wrote to the scan lines directly, so the bounding rectangle and the full flag have
    // to be worked out again from the pixels.
    m.SyncRect();
    m.SyncFull();
  } else {
    m.Negative(fSelectionIntensity);
  }
  fUpdateReason = ieurSelectionChanged;
  Update();
}

void TDuvarEzView::SetSelectedAreaAlpha(int32_t Alpha) {
  if (!CurrentIsImage(this)) return;
  // Clamped before narrowing: 300 becomes 255, where a bare cast to uint8_t would wrap to 44.
  const uint8_t a = uint8_t(std::clamp(Alpha, 0, 255));
  TIEBitmap* alpha = fIEBitmap->GetAlphaChannel();
  TIEMask& m = *fSelectionMask;
  // The mask decides here, not fSel: with an empty mask the whole channel takes the value.
  if (m.IsEmpty()) {
    alpha->Fill(a);
  } else {
    const int32_t w = std::min(alpha->Width(), m.Width()), h = std::min(alpha->Height(), m.Height());
    // The mask's bounds are inclusive, hence the <= and the h - 1. With a mask 100 rows high over
    // a channel of 80, the last row touched is at most 79.
    for (int32_t y = std::max(m.Y1(), 0); y <= std::min(m.Y2(), h - 1); ++y) {
      uint8_t* ar = static_cast<uint8_t*>(alpha->GetScanLine(y));
      const uint8_t* mr = m.GetScanLine(y);
      for (int32_t x = std::max(m.X1(), 0); x <= std::min(m.X2(), w - 1); ++x) {
        // A 1-bit mask packs eight pixels to a byte: x = 13 is in byte 1, at position 5 of the bit
        // table. In an 8-bit mask a degree above 0 counts as selected in full, so a feathered edge
        // gets the same alpha as the middle, without blending.
        const bool on = m.BitsPerPixel() == 1 ? (mr[x >> 3] & iebitmask1[x & 7]) != 0 : mr[x] > 0;
        if (on) ar[x] = a;
      }
    }
    // The rows were written directly, so the channel is marked as not full. No pixels are examined
    // for this; the flag is cleared even when a is 255.
    alpha->SetFull(false);
  }
  Update();
}

void TDuvarEzView::ApplyBitmapToSelection(TIEBitmap* SrcBitmap, bool MergeAlpha, bool MaintainAspectRatio,
                                          bool CanStretch) {
  if (!CurrentIsImage(this) || !SrcBitmap || SrcBitmap->Width() <= 0 || SrcBitmap->Height() <= 0) return;
  TIEMask& m = *fSelectionMask;
  // Both conditions are needed: a mask with content but fSel off is treated like no selection, and
  // the paste then covers the whole bitmap.
  const bool hasSel = fSel && !m.IsEmpty();
  int32_t x1 = 0, y1 = 0, x2 = fIEBitmap->Width(), y2 = fIEBitmap->Height();
  if (hasSel) {
    x1 = m.X1();
    y1 = m.Y1();
    // X2 and Y2 are inclusive while x2 and y2 are exclusive ends. A mask from column 10 to 19
    // gives x2 = 20 and a width of 10.
    x2 = m.X2() + 1;
    y2 = m.Y2() + 1;
  }
  int32_t aw = x2 - x1, ah = y2 - y1;
  // With the aspect ratio kept, aw and ah may come out smaller than the area. The selected pixels
  // beyond them are cut from the mask further down and keep their old colour.
  if (MaintainAspectRatio) {
    const TPoint s = GetImageSizeWithinArea(SrcBitmap->Width(), SrcBitmap->Height(), aw, ah, CanStretch);
    aw = s.X;
    ah = s.Y;
  }
  // A very thin source can be fitted to a width or height of zero, and no temporary bitmap could
  // be made from that.
  if (aw <= 0 || ah <= 0) return;
  // Without a selection the paste covers the whole bitmap: it goes through a mask of every pixel.
  TIEMask all;
  TIEMask* target = &m;
  if (!hasSel) {
    all.AllocateBits(fIEBitmap->Width(), fIEBitmap->Height(), 1);
    all.Fill(1);
    target = &all;
  }
  TIEBitmap tmp(aw, ah, SrcBitmap->PixelFormat());
  _IEBmpStretchEx(SrcBitmap, &tmp);
  if (SrcBitmap->HasAlphaChannel()) {
    // The alpha channel is a bitmap of its own and is stretched separately, to the same size as
    // the colours, so that both match pixel for pixel.
    _IEBmpStretchEx(SrcBitmap->AlphaChannel(), tmp.AlphaChannel());
    if (MergeAlpha) target->CombineWithAlpha(tmp.AlphaChannel(), target->X1(), target->Y1(), true);
  }
  // The stretched bitmap lies at the mask's top-left corner; only selected pixels it covers take its colour.
  const int32_t px = target->X1(), py = target->Y1();
  TIEMask clipped;
  // The cut is made on a copy, because target may be the view's own selection mask.
  clipped.Assign(target);
  // Intersect takes inclusive ends, hence the - 1. The sums are 64-bit so that a large offset plus
  // width cannot overflow. With px = 90, aw = 50 and a bitmap 100 wide, the right end is min(140,
  // 100) - 1 = 99.
  clipped.Intersect(px, py, std::min<int64_t>(int64_t(px) + aw, fIEBitmap->Width()) - 1,
                    std::min<int64_t>(int64_t(py) + ah, fIEBitmap->Height()) - 1);
  if (!clipped.IsEmpty()) tmp.CopyWithMask2(fIEBitmap, &clipped);
  Update();
}

void TDuvarEzView::CopySelectionToBitmap(TIEBitmap* DestBitmap, bool FillBackground) {
  RequireImageLayer(this);
  if (!DestBitmap) return;
  // Called for its effect on the bitmap, not its result: the channel should exist before the copy
  // when alpha is in use and the background is not to be filled in.
  if (fEnableAlphaChannel && !FillBackground) fIEBitmap->GetAlphaChannel();
  // In the middle of a gesture the mask lags behind the polygon being dragged. It is emptied and
  // EndSelect rebuilds it from the polygon, so the copy matches what the user sees.
  if ((fRectSelecting || fRectResizing != ieNone || fSelectMoving >= 0) && fHPolySel->PolyCount > 0) {
    fSelectionMask->Empty();
    EndSelect();
  }
  // With nothing selected the destination is left untouched.
  if (fSelectionMask->IsEmpty()) return;
  if (FillBackground)
    fIEBitmap->CopyWithMask1(DestBitmap, fSelectionMask.get(), fBackground);
  else
    fIEBitmap->CopyWithMask1(DestBitmap, fSelectionMask.get());
}

void TDuvarEzView::ApplyBitmapToSelection(TBitmap* SrcBitmap, bool MaintainAspectRatio, bool CanStretch) {
  if (!SrcBitmap) return;
  TIEBitmap src;
  src.CopyFromTBitmap(SrcBitmap);
  // One-bit sources keep their format; others are brought to 24-bit RGB before the common paste.
  // Alpha is not merged on this path.
  if (src.PixelFormat() != ie1g) src.SetPixelFormat(ie24RGB);
  ApplyBitmapToSelection(&src, false, MaintainAspectRatio, CanStretch);
}

void TDuvarEzView::CopySelectionToBitmap(TBitmap* DestBitmap, bool FillBackground) {
  RequireImageLayer(this);
  if (!DestBitmap) return;
  TIEBitmap copy;
  CopySelectionToBitmap(&copy, FillBackground);
  // An empty selection leaves the temporary copy without a size. The test then keeps DestBitmap as
  // it was.
  if (copy.Width() > 0 && copy.Height() > 0) copy.CopyToTBitmap(DestBitmap);
}

void TDuvarEzView::AssignSelTo(TObject* Dest) {
  RequireImageLayer(this);
  // The destination may be another view or a TBitmap; other objects are ignored without an error.
  // Without a selection the whole image is copied, otherwise the selection with its surroundings
  // filled with the background colour.
  if (auto* dv = dynamic_cast<TDuvarEzView*>(Dest)) {
    // Assigning to itself would make the source and the destination bitmap the same one.
    if (dv == this || !dv->IEBitmap()) return;
    if (!fSel)
      dv->IEBitmap()->Assign(fIEBitmap);
    else
      CopySelectionToBitmap(dv->IEBitmap(), true);
    // The background was used as filler in the copied area, so the receiving view takes it over
    // too.
    dv->SetBackground(fBackground);
    dv->Update();
    dv->ImageChange();
  } else if (auto* b = dynamic_cast<TBitmap*>(Dest)) {
    if (!fSel) {
      if (fBitmap)
        IECopyBitmap(fBitmap, b);
      else
        fIEBitmap->CopyToTBitmap(b);
    } else {
      CopySelectionToBitmap(b, true);
    }
  }
}

void TDuvarEzView::CopyToBitmapWithAlpha(TBitmap* Dest, int32_t DestX, int32_t DestY) {
  RequireImageLayer(this);
  if (!Dest) return;
  Dest->SetPixelFormat(pf24bit);
  if (!fIEBitmap->HasAlphaChannel()) throw EIEException("Bitmap does not have an alpha channel");
  const int32_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
  // Source and destination sizes are both w by h, so the whole image is drawn unscaled at DestX,
  // DestY.
  fIEBitmap->RenderToTBitmapEx(Dest, DestX, DestY, w, h, 0, 0, w, h, true, 255, rfNone, ielNormal, 1.0);
}

void TDuvarEzView::SetSelectedPixelsColor(TRGB color) {
  RequireImageLayer(this);
  // The rows below are addressed as TRGB, which is valid for 24-bit RGB alone. Other formats, and
  // a view without a selection, are left unchanged without an error.
  if (fIEBitmap->PixelFormat() != ie24RGB || !fSel || fSelectionMask->IsEmpty()) return;
  TIEMask& m = *fSelectionMask;
  const int32_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
  for (int32_t y = std::max(m.Y1(), 0); y <= std::min(m.Y2(), h - 1); ++y) {
    TRGB* row = static_cast<TRGB*>(fIEBitmap->GetScanLine(y));
    for (int32_t x = std::max(m.X1(), 0); x <= std::min(m.X2(), w - 1); ++x)
      if (m.IsPointInside(x, y)) row[x] = color;
  }
  Update();
}

// Works on the whole image whatever is selected. Both limits are inclusive, so alphaMin = alphaMax
// picks one value, and alphaMin above alphaMax matches nothing.
void TDuvarEzView::SetAlphaRangePixelsColor(int32_t alphaMin, int32_t alphaMax, TRGB color) {
  RequireImageLayer(this);
  if (!fIEBitmap->HasAlphaChannel()) return;
  if (fIEBitmap->PixelFormat() == ie24RGB) {
    TIEBitmap* a = fIEBitmap->AlphaChannel();
    // The loops stay within the smaller of the two sizes, so neither the image nor its alpha
    // channel is read past its end.
    const int32_t w = std::min(fIEBitmap->Width(), a->Width()), h = std::min(fIEBitmap->Height(), a->Height());
    for (int32_t y = 0; y < h; ++y) {
      TRGB* row = static_cast<TRGB*>(fIEBitmap->GetScanLine(y));
      const uint8_t* ar = static_cast<const uint8_t*>(a->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x)
        if (ar[x] >= alphaMin && ar[x] <= alphaMax) row[x] = color;
    }
  }
  Update();
}

// ---------------------------------------------------------------------------------------------------
// Layers and alpha

void TDuvarEzView::LayersCropBackground(bool SelectedOnly, int32_t FillAlpha, bool AllowReduce, bool AllowEnlarge) {
  if (!AllowReduce && !AllowEnlarge) return;
  if (fLayers.empty()) return;
  TDuvarEzProc* proc = Proc();
  // Saved before layers are moved or the bitmap is resized, so that the undo record holds the
  // earlier state.
  if (proc->AutoUndo() && fLayerOptions.Contains(loAutoUndoChangesByCode))
    proc->SaveUndo(iemsg(591), ieuObjectsAndLayers, true, 38);
  TIELayer* l0 = fLayers[0].get();
  TIEBitmap* b0 = l0->GetBitmap();
  if (!b0) return;
  // Layer units per bitmap pixel: a layer 200 wide showing a bitmap of 100 gives 2. Layer
  // distances are divided by it to get bitmap columns, and the result is multiplied back at the
  // end.
  double sx = b0->Width() > 1 ? double(l0->Width()) / b0->Width() : 1;
  double sy = b0->Height() > 1 ? double(l0->Height()) / b0->Height() : 1;
  // Written as a negated > so that NaN is caught along with zero and negative scales; both axes
  // then fall back to 1.
  if (!(sx > 0) || !(sy > 0)) sx = sy = 1;
  // The background counts as lying at (0, 0) whatever its stored position; it is put there for
  // real further down.
  const int64_t bx = 0, by = 0, bw = l0->Width(), bh = l0->Height();
  // Starting values for the union of the other layers' rectangles. If rx1 still holds INT64_MAX
  // after the loop, no layer took part.
  int64_t rx1 = INT64_MAX, ry1 = INT64_MAX, rx2 = INT64_MIN, ry2 = INT64_MIN;
  for (size_t i = 1; i < fLayers.size(); ++i) {
    TIELayer* l = fLayers[i].get();
    if (SelectedOnly && !l->fSelected) continue;
    rx1 = std::min<int64_t>(rx1, l->PosX());
    ry1 = std::min<int64_t>(ry1, l->PosY());
    rx2 = std::max<int64_t>(rx2, int64_t(l->PosX()) + l->Width());
    ry2 = std::max<int64_t>(ry2, int64_t(l->PosY()) + l->Height());
  }
  if (rx1 == INT64_MAX || rx2 <= rx1 || ry2 <= ry1) return;
  int64_t rx = rx1, ry = ry1;
  const int64_t rw = rx2 - rx1, rh = ry2 - ry1;
  TIEUpdateLock lock(this);
  // Each amount is positive for growth on that side and negative for a cut. At scale 1, with a
  // background 100 wide and layers spanning -20 to 80, addLeft is 20 and addRight is -20, so the
  // width stays 100.
  int64_t addLeft = Round(double(bx - rx) / sx), addTop = Round(double(by - ry) / sy);
  int64_t addRight = Round(double(rx + rw - bx - bw) / sx), addBottom = Round(double(ry + rh - by - bh) / sy);
  // Cuts are turned into zero. The new origin must follow: with layers starting at 30, addLeft
  // goes from -30 to 0 and rx from 30 to 0, since otherwise the layers would shift although
  // nothing was cut on the left.
  if (!AllowReduce) {
    addLeft = std::max<int64_t>(addLeft, 0);
    addTop = std::max<int64_t>(addTop, 0);
    addRight = std::max<int64_t>(addRight, 0);
    addBottom = std::max<int64_t>(addBottom, 0);
    rx = std::min<int64_t>(rx, 0);
    ry = std::min<int64_t>(ry, 0);
  }
  // The mirror case: growth is turned into zero, and an origin left of or above the background is
  // pulled back to 0.
  if (!AllowEnlarge) {
    addLeft = std::min<int64_t>(addLeft, 0);
    addTop = std::min<int64_t>(addTop, 0);
    addRight = std::min<int64_t>(addRight, 0);
    addBottom = std::min<int64_t>(addBottom, 0);
    rx = std::max<int64_t>(rx, 0);
    ry = std::max<int64_t>(ry, 0);
  }
  const int64_t limit = IEMaxZoomedSize;
  // Refused before a layer has been moved or the bitmap changed.
  if (std::abs(addLeft) + std::abs(addRight) > limit || std::abs(addTop) + std::abs(addBottom) > limit) return;
  // Shifts the layers so that the new top-left corner becomes (0, 0). With rx = -20 they move 20
  // to the right, matching the columns added on the left. The background itself is then pinned to
  // the origin.
  LayersRepositionAll(int32_t(-rx), int32_t(-ry), SelectedOnly, false);
  l0->SetPosX(0);
  l0->SetPosY(0);
  const int64_t nw = b0->Width() + addLeft + addRight, nh = b0->Height() + addTop + addBottom;
  if (nw > 0 && nh > 0) {
    // New columns get FillAlpha, which needs an alpha channel to hold it.
    if (FillAlpha != 255) b0->GetAlphaChannel();
    b0->Resize(int32_t(addLeft), int32_t(addTop), int32_t(addRight), int32_t(addBottom),
               static_cast<double>(ColorToRGB(fBackground)), FillAlpha);
  } else {
    // Reached when the cuts use up the old bitmap. Without enlarging, a background 100 wide and
    // layers from 300 to 350 give addLeft = -300 and addRight = 0, so nw = -200. A fresh bitmap of
    // the layers' size replaces it, measured in layer units, which is why the scale is reset to 1.
    b0->Allocate(int32_t(std::clamp<int64_t>(rw, 1, limit)), int32_t(std::clamp<int64_t>(rh, 1, limit)),
                 b0->PixelFormat());
    b0->Fill(static_cast<double>(ColorToRGB(fBackground)));
    b0->GetAlphaChannel()->Fill(uint8_t(std::clamp(FillAlpha, 0, 255)));
    sx = sy = 1;
  }
  // The old scale is applied to the new bitmap size, so its pixels keep their size on screen: 120
  // columns at scale 2 give a layer 240 wide.
  l0->SetWidthD(Round(b0->Width() * sx));
  l0->SetHeightD(Round(b0->Height() * sy));
}

void TDuvarEzView::LayersCopyToAlpha(int32_t DestLayer) {
  RequireImageLayer(this);
  TIELayer* dest = GetLayer(DestLayer);
  if (!dest || dest->Kind() != ielkImage || !dest->GetBitmap()) return;
  TIEBitmap* db = dest->GetBitmap();
  TIEBitmap img;
  // A copy is reshaped, so the current layer keeps its own size and format. Resize anchors it at
  // the top left and fills added area with 0, which ends up as fully transparent alpha. The change
  // to 8-bit grey gives the one byte per pixel that an alpha channel holds.
  img.AssignImage(fIEBitmap);
  img.Resize(db->Width(), db->Height(), 0.0, 255, iehLeft, ievTop);
  img.SetPixelFormat(ie8g);
  db->GetAlphaChannel()->AssignImage(&img);
  db->AlphaChannel()->SetFull(false);
  Update();
}

int32_t TDuvarEzView::LayersCreateFromAlpha() {
  RequireImageLayer(this);
  TIEBitmap* a = fIEBitmap->GetAlphaChannel();
  return LayersAddEx(ielkImage, 0, 0, a->Width(), a->Height(), a, true, false, true, true);
}

// ---------------------------------------------------------------------------------------------------
// Colour selections

void TDuvarEzView::SelectMagicWand(int32_t x, int32_t y, TIESelOp Op) {
  // In client-area mode the point arrives in screen pixels. It is converted before the range test,
  // which works in bitmap coordinates.
  if (fSelectionBase == iesbClientArea) {
    x = XScr2Bmp(x, true);
    y = YScr2Bmp(y, true);
  }
  if (!CurrentIsImage(this) || x < 0 || y < 0 || x >= fIEBitmap->Width() || y >= fIEBitmap->Height()) return;
  const int32_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
  switch (MagicWandMode) {
    case iewInclusive: {
      const std::vector<TPoint> pts = IEMakeMagicWandPoints(fIEBitmap, x, y, MagicWandMaxFilter, MagicWandTolerance);
      // No outline found: the present selection stays as it is.
      if (pts.empty()) break;
      fSel = true;
      // A break separates the new outline from those already there; without it the last old vertex
      // and the first new one would be joined by an edge.
      if (Op == iespAdd && fHPolySel->PolyCount > 0) {
        AnimPolygonAddBreak(fHPolySel);
      } else {
        fHPolySel->PolyCount = 0;
        fSelectionMask->Empty();
      }
      // w and h themselves are allowed, because vertices lie on pixel borders: the right border of
      // column w - 1 is at w.
      for (const TPoint& p : pts) AnimPolygonAddPtEx(fHPolySel, std::clamp(p.X, 0, w), std::clamp(p.Y, 0, h));
      if (Op == iespReplace) fSelectionMask->Empty();
      // In this mode the wand yields a polygon, and EndSelect turns it into the mask. The other
      // two modes write into the mask directly.
      EndSelect();
      ShowSelectionEx(true);
      break;
    }
    case iewExclusive:
    case iewGlobal:
      if (Op == iespReplace) {
        fHPolySel->PolyCount = 0;
        fSelectionMask->Empty();
      }
      if (MagicWandMode == iewExclusive)
        _MakeMagicWandPointsEx(fIEBitmap, x, y, MagicWandMaxFilter, MagicWandTolerance, fSelectionMask.get(),
                               fSelectionIntensity);
      else
        _MakeMagicWandPointsEx2(fIEBitmap, x, y, MagicWandTolerance, fSelectionMask.get(), fSelectionIntensity);
      // The mask may still be empty here, and then there is no selection to show.
      fSel = !fSelectionMask->IsEmpty();
      ShowSelectionEx(true);
      break;
  }
  fUpdateBackBuffer = true;
  fUpdateReason = ieurSelectionChanged;
  Update();
}

// Marks every pixel whose colour lies within Lo..Hi; 24-bit rows go through the row kernel, other
// formats are read pixel by pixel as colours.
static void MarkColorRange(TIEBitmap* b, TIEMask* m, int32_t Intensity, TRGB Lo, TRGB Hi) {
  if (b->PixelFormat() == ie24RGB) {
    IEMaskColorRange(b, Lo, Hi, m, Intensity);
    return;
  }
  const int32_t w = std::min(b->Width(), m->Width()), h = std::min(b->Height(), m->Height());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = b->GetPixels(x, y);
      // The test is per channel with both ends included, so a channel where Lo exceeds Hi matches
      // nothing. Pixels that fail are not written, which lets marks add up over earlier ones.
      if (c.r >= Lo.r && c.r <= Hi.r && c.g >= Lo.g && c.g <= Hi.g && c.b >= Lo.b && c.b <= Hi.b)
        m->SetPixel(x, y, Intensity);
    }
}

// Has to run before marking. Other operations than replace leave the mask as it is, and the new
// marks go on top.
static void BeginColorSelect(TDuvarEzView* v, TIESelOp Op) {
  if (Op != iespReplace) return;
  v->fHPolySel->PolyCount = 0;
  v->SelectionMask()->Empty();
}

static void EndColorSelect(TDuvarEzView* v) {
  // When nothing matched, fSel goes off, so no empty selection stays active.
  v->fSel = !v->SelectionMask()->IsEmpty();
  v->ShowSelectionEx(true);
  v->SetUpdateReason(ieurSelectionChanged);
  v->Update();
}

void TDuvarEzView::SelectColors(TRGB StartColor, TRGB FinalColor, TIESelOp Op) {
  if (!CurrentIsImage(this)) return;
  BeginColorSelect(this, Op);
  MarkColorRange(fIEBitmap, fSelectionMask.get(), fSelectionIntensity, StartColor, FinalColor);
  EndColorSelect(this);
}

void TDuvarEzView::SelectColors(TRGB Color, TIESelOp Op) {
  if (!CurrentIsImage(this)) return;
  BeginColorSelect(this, Op);
  // The same colour at both ends makes the range an exact match.
  MarkColorRange(fIEBitmap, fSelectionMask.get(), fSelectionIntensity, Color, Color);
  EndColorSelect(this);
}

void TDuvarEzView::SelectColors(int32_t ColorIndex, TIESelOp Op) {
  // Palette indexes exist in the 8-bit palette format alone; for other formats the existing
  // selection is not touched.
  if (!CurrentIsImage(this) || fIEBitmap->PixelFormat() != ie8p) return;
  BeginColorSelect(this, Op);
  TIEMask& m = *fSelectionMask;
  const int32_t w = std::min(fIEBitmap->Width(), m.Width()), h = std::min(fIEBitmap->Height(), m.Height());
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(fIEBitmap->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x)
      if (row[x] == ColorIndex) m.SetPixel(x, y, fSelectionIntensity);
  }
  EndColorSelect(this);
}

void TDuvarEzView::SelectNonAlpha(TIESelOp Op) {
  if (!CurrentIsImage(this) || !fEnableAlphaChannel) return;
  BeginColorSelect(this, Op);
  TIEBitmap* a = fIEBitmap->GetAlphaChannel();
  TIEMask& m = *fSelectionMask;
  const int32_t w = std::min(a->Width(), m.Width()), h = std::min(a->Height(), m.Height());
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(a->GetScanLine(y));
    // The alpha value itself becomes the degree of selection, in place of fSelectionIntensity: in
    // an 8-bit mask, alpha 128 leaves a pixel about half selected.
    for (int32_t x = 0; x < w; ++x) m.SetPixel(x, y, row[x]);
  }
  // Zeros were written too, so the bounds are recomputed before EndColorSelect asks whether the
  // mask is empty.
  m.SyncRect();
  EndColorSelect(this);
}
