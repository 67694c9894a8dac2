// Mouse gestures of the editing view: zoom clicks, scroll drags, drawing, resizing and moving selections,
// the magic wand, and moving, resizing and rotating layers; with the programmatic layer moves they share.
// The handlers work in client coordinates (SelectionBase is switched for their duration; event handlers
// see the program's choice).
#include <algorithm>
#include <cmath>

#include "imaging/view/ieviewutil.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iesettings.h"
#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"

namespace {
using ieview::kPi;
constexpr TCursor crHourGlassCursor = -11;

// Works in client coordinates until the handler returns.
struct TClientBase {
  // The view must outlive the guard, which the handlers ensure by creating it as a local variable.
  TDuvarEzView* V;
  // Initialised from the view before the constructor body switches the base, so it holds the value
  // to go back to.
  TIESelectionBase Saved;
  explicit TClientBase(TDuvarEzView* v) : V(v), Saved(v->fSelectionBase) {
    V->fSavedSelectionBase = Saved;
    V->fSelectionBase = iesbClientArea;
  }
  // Runs on each way out of a handler, including the exception that a failed undo lets through
  // MouseMove, so the view is not left switched to client coordinates.
  ~TClientBase() {
    V->fSelectionBase = Saved;
    V->fSavedSelectionBase = Saved;
  }
};

String Str(int64_t v) { return UTF8ToString(IntToStr(v)); }

// The scroll gesture works on a picture that does not fit the view, that is one with a scroll range.
bool ImageLargerThanView(TDuvarEzView* V) {
  // GetMaxViewXY fills both values. A range on one axis is enough, so a picture that is only too
  // tall can still be dragged.
  int32_t mx = 0, my = 0;
  V->GetMaxViewXY(mx, my);
  return mx > 0 || my > 0;
}

// Opposite grips share a cursor because they stretch along the same diagonal or axis. A value
// outside the eight resize grips falls through to 1785.
TCursor GripCursor(TIEGrip g) {
  switch (g) {
    case ieTopLeft:
    case ieBottomRight:
      return 1786;
    case ieTopRight:
    case ieBottomLeft:
      return 1788;
    case ieLeftSide:
    case ieRightSide:
      return 1789;
    case ieTopSide:
    case ieBottomSide:
      return 1787;
    default:
      return 1785;
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------------
// Press

int32_t TDuvarEzView::ClickSelectLayer(int32_t X, int32_t Y, bool Shift) {
  // Returns the index of the layer that a drag may now move, or -1 when the click hit nothing or
  // took a layer out of the selection. MouseDown starts a layer move only for an index of 0 or
  // more.
  const int32_t idx = FindLayerAt(X, Y, true);
  const bool multi = fLayerOptions.Contains(loAllowMultiSelect);
  if (idx < 0) {
    if (Shift) return -1;
    // A plain click on empty space clears a multiple selection. Without multi-select, layer 0
    // becomes the current one instead, and the notification goes out only if SetLayersCurrentEx
    // reports success.
    if (multi) {
      LayersDeselectAll();
      DoLayerNotify(fLayersCurrent, ielDeselected);
    } else if (SetLayersCurrentEx(0, true, false, true)) {
      DoLayerNotify(0, ielSelected);
    }
    return -1;
  }
  TIELayer* l = GetLayer(idx);
  // Shift on a layer that is already selected works as a toggle. The -1 at the end of this branch
  // keeps the same press from dragging the layer just deselected.
  if (Shift && multi && l->fSelected) {
    l->fSelected = false;
    DoLayerNotify(idx, ielDeselected);
    SelectByGroupIndex(l->GroupIndex(), false, true);
    // A mask layer lies directly above the layer it masks and goes with it.
    if (TIELayer* m = GetLayer(idx + 1); m && m->IsMask() && m->fSelected) {
      m->fSelected = false;
      DoLayerNotify(idx + 1, ielDeselected);
    }
    Update();
    return -1;
  }
  // The third argument is true only for a click without Shift on a layer not yet selected. A plain
  // click on a member of a selection passes false, as a Shift click does.
  if (SetLayersCurrentEx(idx, true, !(l->fSelected || Shift), true)) DoLayerNotify(idx, ielSelected);
  return idx;
}

// Called when a drag begins and again at each step, so fStable goes back to its full count while
// the pointer keeps moving. In the other drawing modes neither the counter nor the timer is
// touched.
void TDuvarEzView::ArmDelayedDrawing() {
  if (LayersFastDrawing() != iefDelayed) return;
  fStable = fDelayZoomTicks;
  StartAnimPolyTimer();
}

// Records where the gesture starts and then picks one gesture. The order of the tests is the
// priority: interaction objects, polygon or lasso, rectangle, zoom rectangle, circle, wand,
// layers. The choice is kept in fields such as fRectSelecting, fSelectMoving or fMovingLayer,
// which MouseMove acts on and MouseUp clears.
void TDuvarEzView::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TIEView::MouseDown(Button, Shift, X, Y);
  // A right press during a left drag leaves before anything is recorded; otherwise it would
  // overwrite the start points of the running gesture.
  if (Button == mbRight && Shift.Contains(ssLeft)) return;
  TClientBase base(this);
  fLastMouseX = X;
  fLastMouseY = Y;
  fLastMouseShift = Shift;
  // Set by the first step that really shifts a layer. MouseUp sends ielMoved only then.
  fLayerMoved = false;
  // The fastest display filter while the button is down; the release restores it.
  if (fDelayZoomFilter && fActualZoomFilter != rfNone) {
    fActualZoomFilter = rfNone;
    // Tells MouseUp that the filter was lowered here, so a view whose filter was already rfNone is
    // not repainted for nothing.
    fZoomFilterLowered = true;
  }
  // Blocks only the drawing of another selection. The existing one can still be moved or resized,
  // because the grip tests run before this flag is looked at.
  const bool noNew = fSelectionOptions.Contains(iesoDisableNewSelection) && fSel;
  const bool alt = Shift.Contains(ssAlt) || ForceALTkey;
  const bool shift = Shift.Contains(ssShift) && EnableShiftKey;
  // The unclamped press position. MouseUp compares the release with it to tell a click from a
  // drag, and scroll drags measure their distance from it.
  fMouseDownX = X;
  fMouseDownY = Y;
  fHSX0 = std::clamp(X, fOffX, fOffX + fExtX);
  fHSY0 = std::clamp(Y, fOffY, fOffY + fExtY);
  const int32_t bw = fIEBitmap ? fIEBitmap->Width() : 0, bh = fIEBitmap ? fIEBitmap->Height() : 0;
  // The picture's corners in client pixels. The clamps below sort each pair with min and max,
  // since std::clamp needs its lower bound first. Without a bitmap both corners coincide and the
  // clamped point is that single spot.
  const int32_t lx0 = XBmp2Scr(0, true), ly0 = YBmp2Scr(0, true);
  const int32_t lx1 = XBmp2Scr(bw, true), ly1 = YBmp2Scr(bh, true);
  fHSX1 = std::clamp(X, std::min(lx0, lx1), std::max(lx0, lx1));
  fHSY1 = std::clamp(Y, std::min(ly0, ly1), std::max(ly0, ly1));
  // The view position at the press. Scroll drags compute each new position from it instead of
  // adding up small steps.
  fHSVX1 = fViewX;
  fHSVY1 = fViewY;
  int32_t PX = fHSX1, PY = fHSY1;
  // Two previous positions are kept: fPredX and fPredY are clamped to the picture and serve
  // selections, while fPredLX and fPredLY are raw and serve layers, which may be dragged beyond
  // the picture's edge.
  fPredX = PX;
  fPredY = PY;
  fPredLX = X;
  fPredLY = Y;
  fMMoveX = PX;
  fMMoveY = PY;
  // Must be taken before a gesture adds points. With Shift, the rectangle and circle gestures
  // strip the polygon back to this count at each step, which removes their own last shape and
  // keeps the older ones.
  fStartingPolyCount = GetPolySelCount();

  const TIEMouseInteractItems mi = fMouseInteract;
  const bool left = Button == mbLeft;
  // Done before the gesture is chosen, so the hit tests below do not run with a layer still being
  // edited.
  if (left && fEditingLayer >= 0) LayersCancelEditor(true);
  if (UserInteractions_MouseDownExclusive(Button, Shift, X, Y)) {
    // consumed by an interaction object
  } else if (left && (mi.Contains(miSelectPolygon) || mi.Contains(miSelectLasso))) {
    DoBeforeSelectionChange();
    // A result below 0 means that the press missed the selection. Otherwise the press moves the
    // selection and adds no vertex.
    fSelectMoving = GetMovingGrip(PX, PY, Shift);
    if (fSelectMoving < 0 && !noNew) {
      const int32_t n = GetPolySelCount();
      // Alt relates the new vertex to the last one of the polygon being drawn. When the last entry
      // is a break there is no such vertex, and the point is taken as clicked.
      if (alt && n > 0 && !fHPolySel->IsBreak(n - 1)) {
        const TPoint last = GetPolySelArray()[n - 1];
        _CastPolySelCC(XBmp2Scr(last.X, true), YBmp2Scr(last.Y, true), PX, PY);
      }
      // Only the first press of a polygon comes through here. Shift puts a break after the older
      // polygons and so keeps them; without Shift the old selection is dropped, unless the options
      // forbid deselecting by a click.
      if (!fPolySelecting) {
        if (shift)
          AddSelBreakEx();
        else if (!fSelectionOptions.Contains(iesoDisableOneClickDeselect) || !fSel)
          Deselect();
      }
      AddSelPointEx(PX, PY);
      fPolySelecting = true;
      // A lasso shares the polygon's fields and drag steps. This flag is what makes MouseUp finish
      // it at the release, whereas a polygon stays open for further clicks.
      fLassoSelecting = mi.Contains(miSelectLasso);
      DoSelectionChanging();
    }
  } else if (left && mi.Contains(miSelect)) {
    DoBeforeSelectionChange();
    // Resize grips are tried before the move test, so a press that would match both resizes the
    // selection.
    fRectResizing = GetResizingGrip(X, Y, Shift);
    if (fRectResizing == ieNone) fSelectMoving = GetMovingGrip(X, Y, Shift);
    if (fRectResizing == ieNone && fSelectMoving < 0 && !noNew) {
      fRectSelecting = true;
      // With ratio 0 the size is fixed by SelectionAbsWidth and SelectionAbsHeight, so the
      // rectangle can appear at the press. With other ratios it needs a second point and waits for
      // the first move.
      if (fSelectionAspectRatio == 0) MouseSelectRectangle(PX, PY, Shift);
      DoSelectionChanging();
    }
    if (fRectResizing != ieNone) {
      // The right and bottom bounds are stored less one: RX1 = 10 and RX2 = 20 give 10 and 19.
      flx1 = fHPolySel->RX1;
      fly1 = fHPolySel->RY1;
      flx2 = fHPolySel->RX2 - 1;
      fly2 = fHPolySel->RY2 - 1;
    }
  } else if (left && mi.Contains(miSelectZoom)) {
    fRectSelecting = true;
    DoSelectionChanging();
    // The rectangle drawn for zooming is temporary. MouseUp brings the saved selection back once
    // the zoom has used the rectangle.
    SaveSelection();
  } else if (left && mi.Contains(miSelectCircle)) {
    DoBeforeSelectionChange();
    fSelectMoving = GetMovingGrip(PX, PY, Shift);
    if (fSelectMoving < 0 && !noNew) {
      fCircSelecting = true;
      // Stays off until MouseSelectCircle has built a shape and turns it on again. MouseUp turns
      // it on in any case, so a press without a move does not leave it disabled.
      fHPolySel->Enabled = false;
      if (fSelectionAspectRatio == 0) MouseSelectCircle(PX, PY, Shift);
      DoSelectionChanging();
    }
  } else if (left && mi.Contains(miSelectMagicWand)) {
    // The press only decides whether an existing selection is to be moved. The wand itself runs in
    // MouseUp.
    DoBeforeSelectionChange();
    fSelectMoving = GetMovingGrip(PX, PY, Shift);
  } else if ((left || (Button == mbRight && fSelectionOptions.Contains(iesoRightButtonSelectLayers))) &&
             (mi.Contains(miMoveLayers) || mi.Contains(miResizeLayers) || mi.Contains(miRotateLayers))) {
    // Undo is saved at the first drag step, not at the press, so a plain click on a layer adds no
    // undo entry.
    fMovResRotLayerStarted = false;
    if (mi.Contains(miResizeLayers)) fLayerResizing = FindLayerGripAnySel(X, Y, true);
    // The rotation centre is dragged, not resized.
    if (fLayerResizing == ieRotationCenter) fLayerResizing = ieNone;
    TIELayer* cur = GetCurrentLayer();
    if (fLayerResizing != ieNone) {
      if (fLayerOptions.Contains(loAutoFixRotation)) {
        LayersFixRotations(-1);
        Update();
      }
      // Fetched, and its box read, only after the rotations were fixed, because that changes sizes
      // and positions.
      TIELayer* c = GetCurrentLayer();
      const TRect& box = c->ClientAreaBox();
      // A copy from the time of the press. Resizing with a kept ratio measures against this box,
      // while the layer's own box changes at each step.
      fLyrResizingClientAreaBox = box;
      if (c->Rotate() != 0 && c->Kind() == ielkImage) {
        std::copy(std::begin(c->DrawingInfo().RotatedDest), std::end(c->DrawingInfo().RotatedDest),
                  fLyrResizingRotatedBox);
      } else {
        // The corners run clockwise from the top left. TurnedCorner and the anchor table in
        // MouseResizeRotatedLayer number them the same way, so the order must not change.
        fLyrResizingRotatedBox[0] = TPoint(box.Left, box.Top);
        fLyrResizingRotatedBox[1] = TPoint(box.Right, box.Top);
        fLyrResizingRotatedBox[2] = TPoint(box.Right, box.Bottom);
        fLyrResizingRotatedBox[3] = TPoint(box.Left, box.Bottom);
      }
      DoLayerNotify(fLayersCurrent, ielBeginResizing);
    } else if (mi.Contains(miRotateLayers) && FindLayerGrip(X, Y) == ieRotationCenter) {
      fMovingRotationCenter = fLayersCurrent;
    } else if (mi.Contains(miRotateLayers) && cur && cur->SupportsFeature(ielfRotation) && !cur->Locked() &&
               !IsPointInsideLayer(X, Y, fLayersCurrent)) {
      // A press outside the current layer counts as a rotation for now. If the pointer has not
      // moved by the release, MouseUp treats it as a click that selects a layer.
      fRotatingLayer = fLayersCurrent;
      // Starts from the layer's present angle. Drag steps add to this value, not to the layer's
      // angle, so snapping cannot swallow small movements.
      fRotatingLayerValue = cur->Rotate();
      ArmDelayedDrawing();
    } else {
      const int32_t idx = ClickSelectLayer(X, Y, shift);
      // A double click on a layer with text editing opens its editor and starts no move.
      if (idx >= 0 && Shift.Contains(ssDouble) && GetLayer(idx)->SupportsFeature(ielfTextEditing)) {
        LayersActivateTextEditor(idx);
      } else if (idx >= 0) {
        DoLayerNotify(idx, ielBeginMoving);
        // Set for a locked layer too: MouseMove refuses to shift it and MouseUp still ends the
        // gesture normally. Only the move cursor is withheld.
        fMovingLayer = idx;
        ArmDelayedDrawing();
        if (!GetLayer(idx)->Locked()) SetTempCursor(1790, false);
      }
    }
  }
  UserInteractions_MouseDown(Button, Shift, X, Y);
  if (left && mi.Contains(miScroll) && ImageLargerThanView(this)) SetTempCursor(1782, true);
}

// ---------------------------------------------------------------------------------------------------
// Move

void TDuvarEzView::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  // With the button held, continues the one gesture that MouseDown chose; without it, only sets
  // the cursor and redraws an open polygon. The last lines store the position that the next step
  // measures from, and the scroll timer calls this method again with the last known position.
  TIEView::MouseMove(Shift, X, Y);
  TClientBase base(this);
  fLastMouseX = X;
  fLastMouseY = Y;
  fLastMouseShift = Shift;
  const bool alt = Shift.Contains(ssAlt) || ForceALTkey;
  const bool shift = Shift.Contains(ssShift) && EnableShiftKey;
  const int32_t bw = fIEBitmap ? fIEBitmap->Width() : 0, bh = fIEBitmap ? fIEBitmap->Height() : 0;
  const int32_t lx0 = XBmp2Scr(0, true), ly0 = YBmp2Scr(0, true);
  const int32_t lx1 = XBmp2Scr(bw, true), ly1 = YBmp2Scr(bh, true);
  // Clamped to the picture for selections. Layer gestures use the raw X and Y.
  int32_t PX = std::clamp(X, std::min(lx0, lx1), std::max(lx0, lx1));
  int32_t PY = std::clamp(Y, std::min(ly0, ly1), std::max(ly0, ly1));
  const TIEMouseInteractItems mi = fMouseInteract;
  const bool autoUndo = Proc()->AutoUndo() && fLayerOptions.Contains(loAutoUndoChangesByUser);
  // A layer drag whose undo state cannot be taken does not start: the layer stays and the failure is
  // shown once.
  const auto startLayerDrag = [this](const String& Caption, TIEUndoSource Source, int32_t Operation) {
    try {
      Proc()->SaveUndo(Caption, Source, true, Operation);
    } catch (...) {
      // All three drag fields are cleared, so the moves that follow with the button still down do
      // not try the undo again.
      fMovingLayer = -1;
      fRotatingLayer = -1;
      fLayerResizing = ieNone;
      RestoreCursor();
      throw;
    }
  };

  if (UserInteractions_MouseMoveExclusive(Shift, X, Y, MouseCapture())) {
    // consumed by an interaction object
  } else if (MouseCapture()) {
    if (mi.Contains(miScroll)) {
      // Computed from the press, so rounding does not build up. With the view at 100 and a rate of
      // 1, dragging 30 pixels to the left gives 100 - (-30) = 130.
      SetViewXY(fHSVX1 - Trunc((X - fMouseDownX) * fMouseScrollRate), fHSVY1 - Trunc((Y - fMouseDownY) * fMouseScrollRate));
    } else if (fRectResizing != ieNone) {
      MouseMoveScroll();
      // The grip that comes back is the one the next step continues with, so the result has to be
      // stored.
      fRectResizing = SelectResizeEx(fRectResizing, PX, PY, alt || fSelectionAspectRatio > 0);
      DoSelectionChanging();
    } else if (fSelectMoving < 0) {
      if (fRectSelecting) {
        MouseSelectRectangle(PX, PY, Shift);
      } else if (fPolySelecting) {
        // The scroll comes first, so that the conversion to bitmap pixels uses the new view
        // position.
        MouseMoveScroll();
        AnimPolygonAddPtEx(fHPolySel, XScr2Bmp(PX, true), YScr2Bmp(PY, true));
        fMMoveX = PX;
        fMMoveY = PY;
        AniPolyFunc(this, true);
        DoSelectionChanging();
      } else if (fCircSelecting) {
        MouseSelectCircle(PX, PY, Shift);
      } else if (fMovingLayer >= 0 && GetLayer(fMovingLayer) && !GetLayer(fMovingLayer)->Locked()) {
        if (!fMovResRotLayerStarted) {
          // Saved once for the whole drag and before the first change, so one undo takes back the
          // complete move. The rotating and resizing branches do the same.
          if (autoUndo) startLayerDrag(iemsg(211), ieuLayer, 119);
          fMovResRotLayerStarted = true;
        }
        MouseMoveScroll();
        // Old position minus new, and _MoveSelLayers subtracts it again. A pointer going from
        // bitmap column 40 to 45 gives dx = -5, and a layer at 100 moves to 105.
        const int32_t dx = XScr2Bmp(fPredLX) - XScr2Bmp(X), dy = YScr2Bmp(fPredLY) - YScr2Bmp(Y);
        if (dx != 0 || dy != 0) {
          _MoveSelLayers(dx, dy);
          fLayerMoved = true;
          TIELayer* l = GetLayer(fMovingLayer);
          SetInteractionHint(u"X=" + Str(l->PosX()) + u" Y=" + Str(l->PosY()), X, Y, u"X=000 Y=000");
          ArmDelayedDrawing();
          SyncLayers();
          Update();
          DoLayerNotify(fMovingLayer, ielMoving);
        } else {
          // The distance below one bitmap pixel is kept until it adds up.
          X = fPredLX;
          Y = fPredLY;
        }
      } else if (fMovingRotationCenter >= 0 && GetLayer(fMovingRotationCenter)) {
        TIELayer* l = GetLayer(fMovingRotationCenter);
        const int32_t ow = l->OriginalWidth(), oh = l->OriginalHeight();
        // The centre is stored as a fraction of the layer's original size, so a layer without a
        // size cannot take one.
        if (ow > 0 && oh > 0) {
          l->SetRotateCenterX(double(l->ConvXScr2Bmp(X)) / ow);
          l->SetRotateCenterY(double(l->ConvYScr2Bmp(Y)) / oh);
        }
        SetInteractionHint(u"X=" + Str(Trunc(l->Width() * l->RotateCenterX())) + u" Y=" +
                               Str(Trunc(l->Height() * l->RotateCenterY())),
                           X, Y, u"X=000 Y=000");
        ArmDelayedDrawing();
        Update();
      } else if (fRotatingLayer >= 0 && GetLayer(fRotatingLayer) && !GetLayer(fRotatingLayer)->Locked()) {
        if (!fMovResRotLayerStarted) {
          if (autoUndo) startLayerDrag(iemsg(228), ieuFullLayer, 121);
          fMovResRotLayerStarted = true;
        }
        TIELayer* l = GetLayer(fRotatingLayer);
        // A quarter of a degree for each bitmap pixel, so 8 pixels turn the layer by 2 degrees.
        double dX = (XScr2Bmp(X) - XScr2Bmp(fPredLX)) / 4.0, dY = (YScr2Bmp(Y) - YScr2Bmp(fPredLY)) / 4.0;
        TRect g[9];
        CalcLayerGripCoords(fRotatingLayer, g);
        const int32_t cx = (g[8].Left + g[8].Right) / 2, cy = (g[8].Top + g[8].Bottom) / 2;
        // The signs depend on the side of the rotation centre, so that going round it
        // counterclockwise always adds. Moving right adds below the centre and subtracts above it;
        // moving up adds on the right and subtracts on the left.
        if (X > cx) dY = -dY;
        if (Y < cy) dX = -dX;
        fRotatingLayerValue += dX + dY;
        _RotateSelLayers(shift);
        SetInteractionHint(UTF8ToString(FloatToStr(l->Rotate())) + u"\u00B0", X, Y, u"0000\u00B0");
        ArmDelayedDrawing();
        Update();
        DoLayerNotify(fRotatingLayer, ielRotating);
      } else if (fLayerResizing != ieNone && GetCurrentLayer() && !GetCurrentLayer()->Locked()) {
        if (!fMovResRotLayerStarted) {
          if (autoUndo) startLayerDrag(iemsg(226), ieuLayer, 120);
          fMovResRotLayerStarted = true;
          TIELayer* l = GetCurrentLayer();
          // Height divided by width, taken before the first change. A layer of 200 x 100 gives
          // 0.5.
          fLayersResizingAR = double(l->Height()) / l->Width();
        }
        MouseMoveScroll();
        MouseResizeLayer(X, Y, alt);
        TIELayer* l = GetCurrentLayer();
        SetInteractionHint(Str(l->Width()) + u" x " + Str(l->Height()), X, Y, u"0000 x 0000");
        ArmDelayedDrawing();
        SyncLayers();
        Update();
        DoLayerNotify(fLayersCurrent, ielResizing);
      }
    } else {
      if (fSelectionOptions.Contains(iesoCanScroll)) MouseMoveScroll();
      // New position minus old, the opposite of the layer move above.
      const int32_t dx = XScr2Bmp(PX, true) - XScr2Bmp(fPredX, true), dy = YScr2Bmp(PY, true) - YScr2Bmp(fPredY, true);
      if (dx != 0 || dy != 0) {
        SelectMoveEx(fSelectMoving, dx, dy, fSelectionOptions.Contains(iesoCutBorders));
        DoSelectionChanging();
      } else {
        // Keeps the old reference point when no whole bitmap pixel was crossed. At 400 percent a
        // step of one client pixel is only a quarter of a bitmap pixel, and slow drags would
        // otherwise never move the selection.
        PX = fPredX;
        PY = fPredY;
      }
    }
  } else {
    const TIEMouseInteractItems selModes{miSelect, miSelectPolygon, miSelectCircle, miSelectMagicWand, miSelectLasso};
    // Skipped while a polygon is open between clicks, when grips of the unfinished shape should
    // not change the cursor.
    if (!(fPolySelecting && !fLassoSelecting) && (mi * selModes) != TIEMouseInteractItems{}) {
      const TIEGrip g = GetResizingGrip(X, Y, Shift);
      if (OnMouseInResizingGrip) WithUserSelectionBase([&] { OnMouseInResizingGrip(this, g); });
      if (g == ieNone) {
        if (GetMovingGrip(X, Y, Shift) == 0)
          SetTempCursor(1790, false);
        else if (shift)
          SetTempCursor(fLCursor == 1793 ? 1794 : 1791, false);
        else
          RestoreCursor();
      } else {
        SetTempCursor(GripCursor(g), false);
      }
    } else if (mi.Contains(miRotateLayers)) {
      TIELayer* cur = GetCurrentLayer();
      // The same conditions under which MouseDown starts a rotation, so the rotation cursor does
      // not promise something that a press would refuse.
      if (!cur || IsPointInsideLayer(X, Y, fLayersCurrent) || !cur->SupportsFeature(ielfRotation) ||
          cur->Locked()) {
        RestoreCursor();
      } else {
        TRect g[9];
        CalcLayerGripCoords(fLayersCurrent, g);
        const int32_t cx = (g[8].Left + g[8].Right) / 2, cy = (g[8].Top + g[8].Bottom) / 2;
        SetTempCursor(X < cx ? (Y < cy ? 1814 : 1811) : (Y < cy ? 1812 : 1813), false);
      }
    } else if (mi.Contains(miResizeLayers) || mi.Contains(miMoveLayers)) {
      TIEGrip g = ieNone;
      if (mi.Contains(miResizeLayers)) {
        // With multi-select the grips of the selected layers count, as at the press. Otherwise
        // only the current layer is tested, and a locked one offers no grip.
        if (fLayerOptions.Contains(loAllowMultiSelect))
          g = FindLayerGripAnySel(X, Y, false);
        else if (GetCurrentLayer() && !GetCurrentLayer()->Locked())
          g = FindLayerGrip(X, Y);
      }
      const int32_t idx = FindLayerAt(X, Y, true);
      if (g != ieNone)
        SetTempCursor(GripCursor(g), false);
      else if (mi.Contains(miMoveLayers) && idx >= 0 && !GetLayer(idx)->Locked())
        SetTempCursor(1790, false);
      else
        RestoreCursor();
    }
    if (fPolySelecting && !fLassoSelecting) {
      // The button is up and the polygon still open: the end point follows the pointer, with the
      // same Alt rule as a click, but no vertex is added before the next press.
      const int32_t n = GetPolySelCount();
      if (alt && n > 0 && !fHPolySel->IsBreak(n - 1)) {
        const TPoint last = GetPolySelArray()[n - 1];
        _CastPolySelCC(XBmp2Scr(last.X, true), YBmp2Scr(last.Y, true), PX, PY);
      }
      fMMoveX = PX;
      fMMoveY = PY;
      Invalidate();
      DoSelectionChanging();
    }
  }
  UserInteractions_MouseMove(Shift, X, Y, MouseCapture());
  // The view pans with the pointer: its place across the client maps onto the scroll range.
  if (mi.Contains(miMovingScroll) && !MouseCapture() && (X != fPredLX || Y != fPredLY)) {
    int32_t mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    const int32_t cw = std::max(GetClientWidth(), 1), ch = std::max(GetClientHeight(), 1);
    // The range is overshot slightly at both ends, so the picture's edges are reached before the
    // pointer gets to the very border. With a client width of 1000 and a range of 500, X = 0 gives
    // -10, X = 20 gives 0, and 500 is reached near X = 972.
    SetViewXYSmooth(Trunc((double(std::clamp(X, 0, cw - 1)) / cw - 0.02) * 1.05 * mx),
                    Trunc((double(std::clamp(Y, 0, ch - 1)) / ch - 0.02) * 1.05 * my));
  }
  if (OnMouseInSel && fSel && IsPointInsideSelection(X, Y)) WithUserSelectionBase([&] { OnMouseInSel(this); });
  // Replaces whatever MouseMoveScroll shifted during this step. Where a branch above put PX or X
  // back to the old value, the unused distance carries over to the next step.
  fPredX = PX;
  fPredY = PY;
  fPredLX = X;
  fPredLY = Y;
}

// ---------------------------------------------------------------------------------------------------
// Release

void TDuvarEzView::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // Finishes the gesture in order: the selection shape is written to the mask, the layer drags end
  // with their notifications, then a polygon may close and the display filter comes back. The
  // gesture fields are cleared before DoSelectionChange runs.
  TIEView::MouseUp(Button, Shift, X, Y);
  TClientBase base(this);
  // Dropped first, so no further scroll step can replay a move after the release.
  fMouseScrollTimer.reset();
  fInteractionHint.clear();
  const bool shift = Shift.Contains(ssShift) && EnableShiftKey;
  const bool left = Button == mbLeft;
  // Automatic scrolling shifts the stored press point along with the picture, so a drag that
  // scrolled counts as moved even if the pointer came back to where it began.
  const bool moved = X != fMouseDownX || Y != fMouseDownY;
  const TIEMouseInteractItems mi = fMouseInteract;
  bool changed = false;
  if (UserInteractions_MouseUpExclusive(Button, Shift, X, Y)) {
    // consumed by an interaction object
  } else if (mi.Contains(miZoom) && !moved && !GetIsEmpty()) {
    // Must stay in ascending order. Zooming in takes the first step above the present zoom and
    // zooming out the last one below it: from 60 they give 75 and 50.
    static const double steps[] = {2, 5, 10, 25, 33, 50, 75, 100};
    double z = fZoomX;
    if (left) {
      if (mi.Contains(miScroll)) RestoreCursor();
      if (fZoomX < 100) {
        for (double s : steps)
          if (s > fZoomX) {
            z = s;
            break;
          }
      } else {
        // From 100 upwards the zoom changes by 100 at a time, so 150 becomes 250. Zooming out
        // subtracts 100 from 200 upwards and uses the table below that, so 150 becomes 100.
        z = fZoomX + 100;
      }
      if (OnZoomIn) WithUserSelectionBase([&] { OnZoomIn(this, z); });
    } else if (Button == mbRight) {
      if (fZoomX >= 200) {
        z = fZoomX - 100;
      } else {
        // The fallback when no step is smaller, which makes 2 the lowest zoom that a click can
        // reach from above.
        z = 2;
        for (double s : steps)
          if (s < fZoomX) z = s;
      }
      if (OnZoomOut) WithUserSelectionBase([&] { OnZoomOut(this, z); });
    }
    // Both axes are compared, so a picture with different horizontal and vertical zoom is evened
    // out even if z equals fZoomX.
    if (z != fZoomX || z != fZoomY) ZoomAt(X, Y, z, false);
    fPolySelecting = false;
  } else if (left && mi.Contains(miScroll) && ImageLargerThanView(this)) {
    SetViewXY(fHSVX1 - Trunc((X - fMouseDownX) * fMouseScrollRate), fHSVY1 - Trunc((Y - fMouseDownY) * fMouseScrollRate));
    RestoreCursor();
  } else if (left && mi.Contains(miSelectZoom)) {
    // The zoom reads the rectangle from the mask.
    if (fRectSelecting && GetPolySelCount() > 0) {
      // Emptied so that it holds nothing but the drawn rectangle; an older selection would
      // otherwise enlarge the area to zoom to.
      fSelectionMask->Empty();
      EndSelect();
    }
    ZoomSelectionEx(ZoomSelectionAspectRatio, true);
    fRectSelecting = false;
    // Only after the zoom, which still needs the temporary rectangle.
    RestoreSelection(true, iersMoveToAdapt);
  } else if (left && mi.Contains(miSelect)) {
    if (moved || fRectResizing != ieNone || fSelectMoving >= 0) {
      if (fRectSelecting || fRectResizing != ieNone) {
        // Without Shift the new shape replaces what the mask holds. With Shift the mask is kept
        // and EndSelect adds to it. The circle and the lasso follow the same rule.
        if (!shift) fSelectionMask->Empty();
        fRectSelecting = false;
        fRectResizing = ieNone;
        EndSelect();
      }
      fRectSelecting = false;
      fRectResizing = ieNone;
      fUpdateReason = ieurSelectionChanged;
      if (fIsNavigator)
        Invalidate();
      else
        Update();
      changed = true;
    } else if (!fSelectionOptions.Contains(iesoDisableOneClickDeselect)) {
      Deselect();
      changed = true;
    }
  } else if (left && mi.Contains(miSelectCircle)) {
    // A click without movement deselects, except with ratio 0, where the press has already drawn a
    // circle of fixed size that must be finished below.
    if (!moved && fSelectMoving < 0 && fSelectionAspectRatio != 0) {
      if (!fSelectionOptions.Contains(iesoDisableOneClickDeselect)) Deselect();
    } else if (fCircSelecting) {
      if (!shift) fSelectionMask->Empty();
      fCircSelecting = false;
      EndSelect();
    }
    fCircSelecting = false;
    fHPolySel->Enabled = true;
    fUpdateReason = ieurSelectionChanged;
    Update();
    changed = true;
  } else if (left && mi.Contains(miSelectLasso)) {
    // A press and release on one spot makes no lasso. It drops the points and works as a
    // deselecting click.
    if (!moved && fSelectMoving < 0) {
      fLassoSelecting = fPolySelecting = false;
      if (!fSelectionOptions.Contains(iesoDisableOneClickDeselect)) Deselect();
    } else if (fPolySelecting) {
      if (!shift) fSelectionMask->Empty();
      fLassoSelecting = fPolySelecting = false;
      EndSelect();
    }
    fLassoSelecting = fPolySelecting = false;
    fUpdateReason = ieurSelectionChanged;
    Update();
    changed = true;
  } else if (left && mi.Contains(miSelectPolygon)) {
    // The release does not end a polygon. Only a moved selection is reported here; closing the
    // polygon is decided at the end of this method.
    if (fSelectMoving >= 0) changed = true;
    Update();
  } else if (left && mi.Contains(miSelectMagicWand)) {
    // The same rule as noNew in MouseDown, tested again because the wand selects only now.
    if (fSelectMoving < 0 && !(fSelectionOptions.Contains(iesoDisableNewSelection) && fSel)) {
      SetTempCursor(crHourGlassCursor, false);
      SelectMagicWand(X, Y, shift ? iespAdd : iespReplace);
      RestoreCursor();
      changed = true;
    } else if (fSelectMoving >= 0) {
      changed = true;
    }
    Update();
  }

  UserInteractions_MouseUp(Button, Shift, X, Y);
  if (left) {
    if (fRectMoving) {
      // A moved selection is written back to the mask once, at the release: the mask is cleared
      // first so that the old place does not stay selected.
      fSelectionMask->Empty();
      fRectMoving = false;
      EndSelect();
      fUpdateReason = ieurSelectionChanged;
      Update();
    }
    // The canvas grows or shrinks with the layers: a centred view then places everything anew.
    const auto repaint = [this] {
      if (SyncLayers() && Center())
        Update();
      else
        Invalidate();
    };
    if (fMovingLayer >= 0) {
      // The index is copied and the field cleared before the notification, so a handler already
      // finds the view without a drag in progress.
      const int32_t l = fMovingLayer;
      fMovingLayer = -1;
      RestoreCursor();
      if (fLayerMoved) DoLayerNotify(l, ielMoved);
      repaint();
    }
    if (fRotatingLayer >= 0) {
      const int32_t l = fRotatingLayer;
      fRotatingLayer = -1;
      if (moved) {
        DoLayerNotify(l, ielRotated);
        repaint();
      } else if (mi.Contains(miRotateLayers)) {
        // The press outside the layer started a rotation; a plain click picks the layer under it instead.
        ClickSelectLayer(X, Y, shift);
      }
    }
    fMovingRotationCenter = -1;
    if (fLayerResizing != ieNone) {
      fLayerResizing = ieNone;
      if (moved) DoLayerNotify(fLayersCurrent, ielResized);
      // A line layer that sizes itself fits its box back around the stretched line.
      if (auto* line = dynamic_cast<TIELineLayer*>(GetCurrentLayer()); line && line->AutoSize()) line->SizeToFit();
      // After SizeToFit, so the canvas is computed from the line layer's final box.
      SyncLayers();
      Update();
    }
    fRectSelecting = fCircSelecting = false;
    fRectResizing = ieNone;
    if (!fPolySelecting) fSelectMoving = -1;
    fSelectMoving = -1;
    if (changed) DoSelectionChange();
  } else {
    fSelectMoving = -1;
  }

  // A polygon ends with the right button (when asked) or with a click next to its first vertex.
  if (fPolySelecting && !fLassoSelecting && mi.Contains(miSelectPolygon)) {
    // The press has already added this click as a vertex, so the test needs only the position of
    // the release.
    bool terminate = Button == mbRight && fSelectionOptions.Contains(iesoRightButtonTerminatePolySelect);
    if (!terminate && left && fSelectionOptions.Contains(iesoAutoTerminatePolySelect) && GetPolySelCount() > 1) {
      // Walks back from the last point to the start of the polygon being drawn. With the points A,
      // B, break, C, D, E it goes from index 5 down to 3, because index 2 is a break.
      int32_t first = GetPolySelCount() - 1;
      while (first > 0 && !fHPolySel->IsBreak(first - 1)) --first;
      const TPoint f = GetPolySelArray()[first];
      const int32_t bx = XScr2Bmp(X, true), by = YScr2Bmp(Y, true);
      // The polygon needs a vertex besides its first, and the click must lie less than 3 bitmap
      // pixels from the first one on both axes. The distance on screen therefore grows with the
      // zoom.
      terminate = first < GetPolySelCount() - 1 && std::abs(bx - f.X) < 3 && std::abs(by - f.Y) < 3;
    }
    if (terminate) TerminatePolySelection(Shift.Contains(ssShift), false);
  }
  if (fZoomFilterLowered) {
    fZoomFilterLowered = false;
    // Back to the program's filter, followed by a repaint, since what is on screen was drawn with
    // the fast one.
    fActualZoomFilter = fZoomFilter;
    Update();
  }
}

void TDuvarEzView::DblClick() {
  TIEView::DblClick();
  // The event brings no shift state, so the key is read directly.
  TClientBase base(this);
  DoDoubleClickEx(IEIsKeyPressed(VK_SHIFT));
}

// ---------------------------------------------------------------------------------------------------
// Gesture shapes

void TDuvarEzView::MouseSelectRectangle(int32_t X, int32_t Y, TShiftState Shift) {
  MouseMoveScroll();
  // Read after the scroll, which shifts the press point together with the picture.
  int32_t ax = fHSX1, ay = fHSY1;
  if (fSelectionAspectRatio == 0) {
    // A fixed size in bitmap pixels, centred on the pointer. A width of 100 at zoom 50 is 50
    // client pixels and w = 25, so X = 200 gives 175 to 224.
    const int32_t w = Round(SelectionAbsWidth * fZoomX / 100) / 2, h = Round(SelectionAbsHeight * fZoomY / 100) / 2;
    ax = X - w;
    ay = Y - h;
    X = X + w - 1;
    Y = Y + h - 1;
  }
  TIESelOp op = iespReplace;
  // The points added since the press are the rectangle of the previous step. They go first, or
  // each step would leave another rectangle behind.
  if (Shift.Contains(ssShift) && EnableShiftKey) {
    while (GetPolySelCount() > fStartingPolyCount) AnimPolygonRemoveLastPoint(fHPolySel);
    op = iespAdd;
  }
  SelectEx(ax, ay, X, Y, op, Shift.Contains(ssAlt) || ForceALTkey, !fSelectionOptions.Contains(iesoSizeable));
  DoSelectionChanging();
}

void TDuvarEzView::MouseSelectCircle(int32_t X, int32_t Y, TShiftState Shift) {
  MouseMoveScroll();
  // The press point is the centre, and the distance to the pointer gives the radii. The ellipse is
  // stored as a polygon, rebuilt at each step.
  int32_t ax = fHSX1, ay = fHSY1;
  if (fSelectionAspectRatio == 0) {
    // With ratio 0 the centre is the pointer itself and the radii come from the fixed size: a
    // width of 100 at zoom 50 gives 25 client pixels, which becomes 50 bitmap pixels below.
    ax = X;
    ay = Y;
    X = ax + Round(SelectionAbsWidth * fZoomX / 100) / 2;
    Y = ay + Round(SelectionAbsHeight * fZoomY / 100) / 2;
  }
  if (Shift.Contains(ssShift) && EnableShiftKey) {
    while (GetPolySelCount() > fStartingPolyCount) AnimPolygonRemoveLastPoint(fHPolySel);
    AddSelBreakEx();
  } else {
    fHPolySel->PolyCount = 0;
  }
  const int64_t dx = std::abs(int64_t(X) - ax), dy = std::abs(int64_t(Y) - ay);
  double rx = double(dx), ry = double(dy);
  // Alt forces a circle only when the ratio is -1. A positive ratio sets the height from the
  // larger distance: ratio 0.5 with distances 40 and 10 gives radii 40 and 20.
  if ((Shift.Contains(ssAlt) || ForceALTkey) && fSelectionAspectRatio == -1) {
    rx = ry = double(std::max(dx, dy));
  } else if (fSelectionAspectRatio > 0) {
    rx = double(std::max(dx, dy));
    ry = Round(rx * fSelectionAspectRatio);
  }
  // Each radius is converted with the zoom of its own axis, so a circle on screen becomes an
  // ellipse in the bitmap when the two differ.
  const int32_t brx = Trunc(rx * 100 / fZoomX), bry = Trunc(ry * 100 / fZoomY);
  // About one vertex per pixel of the circumference with the smaller radius, but at least 50 so
  // that small shapes stay round. Radii 100 and 40 give 251.
  const int32_t n = std::max<int32_t>(50, Trunc(std::min(brx, bry) * 2 * kPi));
  const int32_t cx = XScr2Bmp(ax, true), cy = YScr2Bmp(ay, true);
  const int32_t bw = fIEBitmap ? fIEBitmap->Width() : 0, bh = fIEBitmap ? fIEBitmap->Height() : 0;
  for (int32_t i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    // Points beyond the picture are moved onto its edge, so an ellipse that sticks out is
    // flattened there.
    AnimPolygonAddPtEx(fHPolySel, std::clamp(Round(cx + std::cos(a) * brx), 0, bw),
                       std::clamp(Round(cy + std::sin(a) * bry), 0, bh));
  }
  fSel = true;
  fHPolySel->Enabled = true;
  AniPolyFunc(this, true);
  DoSelectionChanging();
}

// ---------------------------------------------------------------------------------------------------
// Automatic scrolling

void TDuvarEzView::MouseMoveScroll() {
  // Layer drags do not scroll the view. The flag stops a nested call while the view is being
  // moved.
  if (fMovingLayer >= 0 || fRotatingLayer >= 0 || fLayerResizing != ieNone || fMouseMoveScrolling) return;
  fMouseMoveScrolling = true;
  // Clears the flag on every return below and on an exception. If it stayed set, automatic
  // scrolling would not work again.
  struct TDone {
    TDuvarEzView* V;
    ~TDone() { V->fMouseMoveScrolling = false; }
  } done{this};
  const int32_t x = fLastMouseX, y = fLastMouseY;
  // The step is the distance by which the pointer has left the displayed area, so scrolling gets
  // faster further out. With fOffX = 0 and fExtX = 500, x = 520 gives 520 - 499 = 21.
  int32_t dx = 0, dy = 0;
  if (x < fOffX)
    dx = x - fOffX;
  else if (x > fOffX + fExtX - 1)
    dx = x - (fOffX + fExtX - 1);
  if (y < fOffY)
    dy = y - fOffY;
  else if (y > fOffY + fExtY - 1)
    dy = y - (fOffY + fExtY - 1);
  if (dx == 0 && dy == 0) {
    fMouseScrollTimer.reset();
    return;
  }
  const int32_t ox = fViewX, oy = fViewY;
  SetViewXY(fViewX + dx, fViewY + dy);
  // SetViewXY may move the view less than asked, so the real change is measured. If nothing
  // changed, the end is reached and the timer is not needed.
  const int32_t mx = fViewX - ox, my = fViewY - oy;
  if (mx == 0 && my == 0) {
    fMouseScrollTimer.reset();
    return;
  }
  SubMouseMoveScroll(mx, my);
  // One step per pass: while the button stays down outside the image, the timer repeats the move.
  if (!fMouseScrollTimer && MouseCapture()) {
    fMouseScrollTimer = std::make_unique<TTimer>(nullptr);
    fMouseScrollTimer->SetInterval(30);
    fMouseScrollTimer->OnTimer = [this](TObject*) {
      if (!MouseCapture()) {
        fMouseScrollTimer.reset();
        return;
      }
      // Leads back into MouseMoveScroll, so a still pointer outside the picture keeps scrolling
      // and the gesture grows over the part that comes into view.
      MouseMove(fLastMouseShift, fLastMouseX, fLastMouseY);
    };
    fMouseScrollTimer->SetEnabled(true);
  }
}

void TDuvarEzView::SubMouseMoveScroll(int32_t dx, int32_t dy) {
  // The stored client positions belong to points of the picture, so they move against the view.
  // When the view advances by 21, a press recorded at 100 is now at 79. Without this, the anchor
  // of a selection would slide across the picture.
  fMouseDownX -= dx;
  fMouseDownY -= dy;
  fHSX0 -= dx;
  fHSY0 -= dy;
  fHSX1 -= dx;
  fHSY1 -= dy;
  fPredX -= dx;
  fPredY -= dy;
  fPredLX -= dx;
  fPredLY -= dy;
  fMMoveX -= dx;
  fMMoveY -= dy;
}

// ---------------------------------------------------------------------------------------------------
// Layers

void TDuvarEzView::_MoveSelLayers(int32_t dx, int32_t dy) {
  // dx and dy are subtracted: they are the old pointer position minus the new one. The dragged
  // layer moves even if it is not marked as selected; locked layers stay.
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = GetLayer(i);
    if (l->Locked() || !(l->fSelected || i == fMovingLayer)) continue;
    const double w0 = l->Width(), h0 = l->Height();
    double px = double(l->PosX()) - dx, py = double(l->PosY()) - dy, w = w0, h = h0;
    // The handler sees the planned position and size before they are applied and can change them.
    // The size is written only if it differs from the layer's own.
    if (OnLayerMoveSize) OnLayerMoveSize(this, i, ielMoving, px, py, w, h);
    l->SetPosX(Round(px));
    l->SetPosY(Round(py));
    if (w != w0) l->SetWidthD(w);
    if (h != h0) l->SetHeightD(h);
  }
  ImageChange();
}

void TDuvarEzView::_RotateSelLayers(bool Snap) {
  double v = fRotatingLayerValue;
  // Snaps a copy towards zero and leaves the running total alone. With a step of 15, a total of 47
  // gives 45, and the next snap comes at 60 however slowly the pointer moves.
  if (Snap && LayersRotateStep != 0) v = double(Trunc(v / LayersRotateStep) * LayersRotateStep);
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = GetLayer(i);
    if (l->Locked() || !(l->fSelected || i == fRotatingLayer)) continue;
    // All the layers concerned get the same absolute angle; their earlier differences are not
    // kept.
    l->SetRotate(v);
  }
}

// Turns the pointer position into two factors, the current layer's old size divided by its new
// one, and applies them to it and to the other selected layers. A factor of 0.5 therefore doubles
// a size. Rotated image layers go to MouseResizeRotatedLayer instead.
void TDuvarEzView::MouseResizeLayer(int32_t X, int32_t Y, bool AltDown) {
  TIELayer* cur = GetCurrentLayer();
  if (!cur) return;
  int32_t BX = XScr2Bmp(X), BY = YScr2Bmp(Y);
  const int32_t PBX = XScr2Bmp(fPredLX), PBY = YScr2Bmp(fPredLY);
  // Relies on the four corner grips being consecutive in TIEGrip.
  const bool corner = fLayerResizing >= ieTopLeft && fLayerResizing <= ieBottomLeft;
  bool keep = cur->AspectRatioLocked();
  // A ratio locked on the layer itself wins over the view's setting.
  if (!keep) switch (LayersResizeAspectRatio) {
      case iearDisabled:
        break;
      case iearALTKey:
        keep = AltDown;
        break;
      case iearAlways:
        keep = true;
        break;
      case iearAlwaysOnCornerGrip:
      case iearLayerDefaultOnCornerGrip:
        keep = corner;
        break;
    }
  // A rotated image layer has its grips on its turned corners: the drawn box's edges are not its own.
  if (cur->Rotate() != 0 && cur->Kind() == ielkImage) {
    MouseResizeRotatedLayer(X, Y, keep);
    return;
  }
  const TRect& b = fLyrResizingClientAreaBox;
  const double R = fLayersResizingAR;
  // One pointer coordinate is replaced by the value that the ratio demands from the other. With a
  // press box at 100, 100 and R = 0.5, dragging the bottom right grip to X = 300 puts Y at 200.
  if (keep && R > 0 && std::isfinite(R)) {
    switch (fLayerResizing) {
      case ieTopLeft:
      case ieBottomRight:
        BY = YScr2Bmp(b.Top + Trunc((X - b.Left) * R));
        break;
      case ieTopRight:
        BY = YScr2Bmp(b.Top + Trunc(R * (b.Right - X)));
        break;
      case ieBottomLeft:
        BY = YScr2Bmp(b.Bottom + Trunc(R * (b.Left - X)));
        break;
      case ieLeftSide:
        BY = YScr2Bmp(b.Bottom + Trunc(R * (b.Left - X)));
        // A side grip changes one dimension only. Switching to a corner lets the other follow the
        // ratio, and the rest of the drag goes on as that corner.
        fLayerResizing = ieBottomLeft;
        break;
      case ieRightSide:
        BY = YScr2Bmp(b.Top + Trunc((X - b.Left) * R));
        fLayerResizing = ieBottomRight;
        break;
      case ieTopSide:
        BX = XScr2Bmp(b.Left + Trunc((Y - b.Top) / R));
        fLayerResizing = ieTopLeft;
        break;
      case ieBottomSide:
        BX = XScr2Bmp(b.Left + Trunc((Y - b.Top) / R));
        fLayerResizing = ieBottomRight;
        break;
      default:
        break;
    }
  }
  const double X1 = cur->PosX(), Y1 = cur->PosY(), W = cur->Width(), H = cur->Height();
  const double X2 = X1 + W, Y2 = Y1 + H;
  // A zero divisor or a result that is not finite becomes 1, which leaves the size as it is.
  auto div = [](double a, double d) { return d == 0 || !std::isfinite(a / d) ? 1.0 : a / d; };
  double fx = 1, fy = 1;
  switch (fLayerResizing) {
    case ieTopLeft:
    case ieBottomLeft:
      // The right edge stays, so the new width runs from the pointer to it. With PosX 100, width
      // 50 and the pointer at 80, it is 50 + 100 - 80 = 70.
      fx = div(W, W + X1 - BX);
      break;
    case ieTopRight:
      fx = div(W, BX - X1);
      break;
    case ieBottomRight:
      fx = div(W, BX - XScr2Bmp(b.Left));
      break;
    case ieLeftSide:
      // The sides add up the pointer's movement since the last step instead of using its position,
      // so grabbing the grip a little off the edge causes no jump.
      fx = div(W, W - (BX - PBX));
      break;
    case ieRightSide:
      fx = div(W, W - (PBX - BX));
      break;
    default:
      break;
  }
  switch (fLayerResizing) {
    case ieTopLeft:
    case ieTopRight:
    case ieTopSide:
      fy = div(H, H + Y1 - BY);
      break;
    case ieBottomRight:
    case ieBottomLeft:
      fy = div(H, BY - YScr2Bmp(b.Top));
      break;
    case ieBottomSide:
      fy = div(H, H - (PBY - BY));
      break;
    default:
      break;
  }
  const bool leftGrip = fLayerResizing == ieTopLeft || fLayerResizing == ieBottomLeft || fLayerResizing == ieLeftSide;
  const bool topGrip = fLayerResizing == ieTopLeft || fLayerResizing == ieTopRight || fLayerResizing == ieTopSide;
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = GetLayer(i);
    if (l->Locked() || !(l->fSelected || i == fLayersCurrent)) continue;
    const double w = l->Width(), h = l->Height();
    // Never below one pixel. A pointer dragged across the opposite edge makes the factor negative,
    // and the maximum turns that into 1 as well.
    double nw = fx == 0 ? 1 : std::max(1.0, w / fx), nh = fy == 0 ? 1 : std::max(1.0, h / fy);
    if (!std::isfinite(nw)) nw = w;
    if (!std::isfinite(nh)) nh = h;
    double px = l->PosX(), py = l->PosY();
    // A layer that is, or would become, one pixel wide keeps its position, so it does not wander
    // while the pointer is beyond the fixed edge.
    if (w > 1 && nw > 1 && fx != 0) {
      // The edge opposite the grip stays fixed. For the current layer px + w equals X2, which
      // reduces the formula to X2 - nw. Other layers have their distance from that edge scaled by
      // the same factor.
      if (leftGrip)
        px = X2 - (X2 - (px + w)) / fx - nw;
      else
        px = X1 + (px - X1) / fx;
    }
    if (h > 1 && nh > 1 && fy != 0) {
      if (topGrip)
        py = Y2 - (Y2 - (py + h)) / fy - nh;
      else
        py = Y1 + (py - Y1) / fy;
    }
    if (OnLayerMoveSize) OnLayerMoveSize(this, i, ielResizing, px, py, nw, nh);
    l->SetPosX(Round(px));
    l->SetPosY(Round(py));
    l->SetWidthD(nw);
    l->SetHeightD(nh);
    // While the ratio is free it follows the new size, so pressing Alt in the middle of a drag
    // keeps the shape reached so far.
    if (!keep && nw > 0) fLayersResizingAR = nh / nw;
  }
  ImageChange();
}

namespace {

// The corner of a layer's w x h box, turned by Angle about the layer's rotation centre the way painting
// turns it, relative to the layer's unrotated position.
TIE2DPoint TurnedCorner(const TIELayer* L, int Corner, int32_t w, int32_t h, double Angle) {
  const int32_t cx = Trunc(w * L->RotateCenterX()), cy = Trunc(h * L->RotateCenterY());
  // Corner 0 is the top left, 1 the top right, 2 the bottom right and 3 the bottom left.
  double x = Corner == 1 || Corner == 2 ? w : 0, y = Corner >= 2 ? h : 0;
  IEDRotatePoint(x, y, Angle, cx, cy);
  return {x, y};
}

}  // namespace

// Measures the pointer from a fixed corner along the layer's own turned axes, which gives the new
// width and height directly. The position is then solved so that the fixed corner stays where it
// was.
void TDuvarEzView::MouseResizeRotatedLayer(int32_t X, int32_t Y, bool Keep) {
  TIELayer* cur = GetCurrentLayer();
  const TIEGrip g = fLayerResizing;
  if (!cur || g == ieNone || g == ieRotationCenter) return;
  // The press's corners and the pointer in bitmap coordinates of layer 0, unrounded.
  const double zx = fZoomX > 0 ? fZoomX : 100, zy = fZoomY > 0 ? fZoomY : 100;
  const int32_t offX = GetOffX(), offY = GetOffY();
  auto toBmp = [&](double sx, double sy) { return TIE2DPoint{(sx - offX) * 100 / zx, (sy - offY) * 100 / zy}; };
  // The corner that stays: opposite the dragged corner, or a corner of the opposite side.
  static constexpr int kAnchor[] = {0, 2, 3, 0, 1, 1, 0, 3, 0};  // by TIEGrip
  const int anchor = kAnchor[g];
  const TPoint& a = fLyrResizingRotatedBox[anchor];
  const TIE2DPoint A = toBmp(a.X, a.Y), P = toBmp(X, Y);
  // The layer's own axes on the picture.
  const double angle = cur->Rotate();
  double ux = 1, uy = 0, vx = 0, vy = 1;
  // Turning the two unit vectors about the origin gives the directions of the layer's width and
  // height on the picture.
  IEDRotatePoint(ux, uy, angle, 0, 0);
  IEDRotatePoint(vx, vy, angle, 0, 0);
  // Signed distances from the fixed corner along those axes. For left and top grips the pointer
  // lies on the negative side, which is why the sign is turned below.
  const double du = (P.X - A.X) * ux + (P.Y - A.Y) * uy, dv = (P.X - A.X) * vx + (P.Y - A.Y) * vy;
  const bool left = g == ieTopLeft || g == ieBottomLeft || g == ieLeftSide;
  const bool top = g == ieTopLeft || g == ieTopRight || g == ieTopSide;
  // A side grip sets one dimension and the other keeps its present value, unless the ratio is
  // kept.
  const bool horz = g != ieTopSide && g != ieBottomSide, vert = g != ieLeftSide && g != ieRightSide;
  const double W = cur->Width(), H = cur->Height();
  double nw = horz ? (left ? -du : du) : W, nh = vert ? (top ? -dv : dv) : H;
  const double R = fLayersResizingAR;
  if (Keep && R > 0 && std::isfinite(R)) {
    // The width leads wherever the grip changes it. Only the top and bottom sides derive the width
    // from the height.
    if (horz)
      nh = nw * R;
    else
      nw = nh / R;
  }
  // Leaves before any layer has been changed.
  if (!std::isfinite(nw) || !std::isfinite(nh)) return;
  nw = std::max(1.0, nw);
  nh = std::max(1.0, nh);
  const double fx = W / nw, fy = H / nh;
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = GetLayer(i);
    if (l->Locked() || !(l->fSelected || i == fLayersCurrent)) continue;
    const int32_t w = l->Width(), h = l->Height();
    double lw = i == fLayersCurrent ? nw : std::max(1.0, w / fx), lh = i == fLayersCurrent ? nh : std::max(1.0, h / fy);
    // The anchor corner stays put: the current layer's where it was drawn at the press, another layer's
    // where it lies now.
    const TIE2DPoint old = TurnedCorner(l, anchor, w, h, l->Rotate());
    // Fixing the current layer to the corner from the press, not to its last position, keeps
    // rounding from adding up into a slow drift.
    const TIE2DPoint keepAt = i == fLayersCurrent ? A : TIE2DPoint{l->PosX() + old.X, l->PosY() + old.Y};
    const TIE2DPoint now = TurnedCorner(l, anchor, Round(lw), Round(lh), l->Rotate());
    // Resizing also moves the rotation centre, so the turned corner lies elsewhere relative to the
    // position. Subtracting its new offset puts it back on the same spot.
    double px = keepAt.X - now.X, py = keepAt.Y - now.Y;
    if (OnLayerMoveSize) OnLayerMoveSize(this, i, ielResizing, px, py, lw, lh);
    l->SetPosX(Round(px));
    l->SetPosY(Round(py));
    l->SetWidthD(lw);
    l->SetHeightD(lh);
  }
  if (!Keep) fLayersResizingAR = nh / nw;
  ImageChange();
}

// Adds the same offset to each unlocked layer, either to its position or, with Sizing, to its
// width and height.
void TDuvarEzView::LayersRepositionAll(int32_t MoveX, int32_t MoveY, bool SelectedOnly, bool Sizing) {
  if (MoveX == 0 && MoveY == 0) return;
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = GetLayer(i);
    if (l->Locked() || (SelectedOnly && !l->fSelected)) continue;
    if (Sizing) {
      const int64_t w = l->Width(), h = l->Height();
      // The change is limited so that at least one pixel is left: a width of 10 with MoveX = -20
      // uses -9 and ends at 1.
      l->SetWidthD(double(w + std::max<int64_t>(MoveX, 1 - w)));
      l->SetHeightD(double(h + std::max<int64_t>(MoveY, 1 - h)));
    } else {
      // Added in 64 bits and then clamped, so a large offset stops at the limit instead of
      // wrapping round.
      l->SetPosX(static_cast<int32_t>(std::clamp<int64_t>(int64_t(l->PosX()) + MoveX, INT32_MIN, 2147483635)));
      l->SetPosY(static_cast<int32_t>(std::clamp<int64_t>(int64_t(l->PosY()) + MoveY, INT32_MIN, 2147483635)));
    }
  }
  SyncLayers();
  Update();
}

// Turns each layer by Value from its own angle, so differences between layers remain, unlike in
// _RotateSelLayers.
void TDuvarEzView::LayersRotateAll(double Value, bool bSelectedOnly, bool bFixRotations) {
  if (!std::isfinite(Value)) return;
  // Undo for changes by code has its own option, separate from the one that MouseMove checks for
  // drags. It is saved before the first layer is turned.
  if (Proc()->AutoUndo() && fLayerOptions.Contains(loAutoUndoChangesByCode))
    Proc()->SaveUndo(iemsg(228), bFixRotations ? ieuObjectsAndLayers : ieuLayer, true, 121);
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = GetLayer(i);
    if (l->Locked() || (bSelectedOnly && !l->fSelected)) continue;
    l->SetRotate(l->Rotate() + Value);
  }
  // Baking the rotations changes sizes and positions: the canvas is recomputed before the repaint.
  if (bFixRotations) {
    LayersFixRotations(bSelectedOnly ? -2 : -1);
    SyncLayers();
  }
  Update();
}

// Multiplies the sizes by the two factors. With ScalePosition the positions are multiplied too, so
// the whole arrangement grows from the origin; otherwise each layer grows about its own centre.
void TDuvarEzView::LayersSizeAll(double HorzSizing, double VertSizing, bool bSelectedOnly, bool bFixSizes,
                                 bool ScalePosition) {
  if (!std::isfinite(HorzSizing) || !std::isfinite(VertSizing)) return;
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = GetLayer(i);
    if (l->Locked() || (bSelectedOnly && !l->fSelected)) continue;
    const double w = l->Width(), h = l->Height();
    // A factor of 0 or below ends at one pixel.
    const double nw = HorzSizing == 0 ? 1 : std::max(w * HorzSizing, 1.0);
    const double nh = VertSizing == 0 ? 1 : std::max(h * VertSizing, 1.0);
    // Without ScalePosition half of the growth goes to each side: a width of 100 at position 50
    // with factor 2 becomes 200 at position 0.
    if (w > 1 && nw > 1) l->SetPosX(ScalePosition ? Round(HorzSizing * l->PosX()) : Round(l->PosX() - (nw - w) / 2));
    if (h > 1 && nh > 1) l->SetPosY(ScalePosition ? Round(VertSizing * l->PosY()) : Round(l->PosY() - (nh - h) / 2));
    l->SetWidthD(nw);
    l->SetHeightD(nh);
  }
  // Comes after the loop because it works on the new sizes, and before SyncLayers, which
  // recomputes the canvas from the final result.
  if (bFixSizes) LayersFixSizes(bSelectedOnly ? -2 : -1);
  ImageChange();
  SyncLayers();
  Update();
}
