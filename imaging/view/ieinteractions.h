#pragma once
// Interaction objects of the editing view: pluggable tools that see the mouse, the keys and the painting
// before the view's own handling. The crop tool selects a rectangle (or a free quadrilateral) over the
// current layer that can be resized, moved and rotated, then crops to it; the create-layer tool drags out a
// rectangle and adds a layer of a chosen kind there. The view owns one of each, created disabled;
// MouseInteract enables them.
#include <array>
#include <cstdint>

#include "imaging/layers/ieview_intf.h"
#include "imaging/util/ietypes.h"

class TIEUserInteraction : public TObject {
 public:
  explicit TIEUserInteraction(TDuvarEzView* Parent) : fParent(Parent) {}
  ~TIEUserInteraction() override = default;
  TDuvarEzView* GetParent() const { return fParent; }
  bool Enabled() const { return fEnabled; }
  virtual void SetEnabled(bool Value) { fEnabled = Value; }

  // An exclusive operation answering true consumes the event: the view skips its own handling.
  virtual bool MouseDownExclusive(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) = 0;
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) = 0;
  virtual bool MouseMoveExclusive(TShiftState Shift, int32_t X, int32_t Y, bool Captured) = 0;
  virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y, bool Captured) = 0;
  virtual bool MouseUpExclusive(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) = 0;
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) = 0;
  virtual void VirtualKey(uint32_t VKey, uint32_t KeyData, bool KeyDown) = 0;
  virtual void Paint(const TRect& UpdateRect) = 0;

 protected:
  void SetTempCursor(TCursor Value) { fParent->SetTempCursor(Value, false); }
  void RestoreCursor() { fParent->RestoreCursor(); }

  TDuvarEzView* fParent;
  bool fEnabled = false;
};

enum TIECropToolInteractionState : uint8_t {
  iectisUNSELECTED,
  iectisCREATING,
  iectisSELECTED,
  iectisTOP_LEFT_SIZE,
  iectisTOP_SIZE,
  iectisTOP_RIGHT_SIZE,
  iectisRIGHT_SIZE,
  iectisBOTTOM_RIGHT_SIZE,
  iectisBOTTOM_SIZE,
  iectisBOTTOM_LEFT_SIZE,
  iectisLEFT_SIZE,
  iectisMOVING,
  iectisROTATE
};
enum TIECropToolInteractionMode : uint8_t { iectmRECTANGLE, iectmPERSPECTIVE };
enum TIECropToolOption : uint8_t {
  iecoAllowResizing,
  iecoAllowRotating,
  iecoAllowMoving,
  iecoSideGripsRespectLocks,
  iecoSizeLocksAreMinimums
};
using TIECropToolOptions = TSet<TIECropToolOption, 8>;
// Four corners: top-left, top-right, bottom-right, bottom-left.
using TIE2DQuad = std::array<TIE2DPoint, 4>;

class TIECropToolInteraction : public TIEUserInteraction {
 public:
  explicit TIECropToolInteraction(TDuvarEzView* Parent) : TIEUserInteraction(Parent) {}

  TIECropToolInteractionState State() const { return fState; }
  bool Selected() const { return fState == iectisSELECTED; }
  // False cancels.
  void SetSelected(bool Value);
  TIECropToolInteractionMode Mode() const { return fMode; }
  // Perspective to rectangle: the rectangle over the larger of each pair of opposite values, selected.
  void SetMode(TIECropToolInteractionMode Value);
  double Rotation() const { return fRotation; }
  void SetRotation(double Value);

  TIECropToolOptions Options{iecoAllowResizing, iecoAllowRotating, iecoAllowMoving};
  int32_t GripSize = 8;
  bool DrawGuides = true;
  TIEAntialiasMode AntialiasMode = ierFast;
  double LockAspectRatio = -1;
  int32_t LockWidth = 0, LockHeight = 0;

  TIE2DQuad ScreenPolygon{}, BitmapPolygon{}, RotatedPolygon{};
  // The rotated corners in bitmap coordinates.
  TIE2DQuad GetRotatedBitmapPolygon();
  TIE2DQuad RotatedBitmapPolygon() { return GetRotatedBitmapPolygon(); }

  // Crops the working bitmap to the tool's rectangle (rotated) or quadrilateral, then Cancel.
  void Crop();
  // Unselected, rotation 0, repaint, the normal cursor.
  void Cancel();
  // Repaints the view, then draws the tool.
  void Refresh();
  // The rectangle's corners (bitmap coordinates of the current layer) become the selected polygon.
  void SetBitmapPolygon(const TRect& Rect);
  // The grip state under the screen point, iectisMOVING inside, iectisROTATE outside, or 0.
  TIECropToolInteractionState GetGrip(int32_t x, int32_t y);
  TIE2DPoint ScreenToBitmap(const TIE2DPoint& p);
  TIE2DPoint BitmapToScreen(const TIE2DPoint& p);
  void UpdateBitmapPolygon();
  void UpdateScreenPolygon();
  // Enforces the working aspect ratio on Poly for a drag in State.
  void AdjustAspectRatio(TIE2DQuad& Poly, TIECropToolInteractionState State);
  void Draw(TCanvas* Canvas);
  double AspectRatio() const { return fAspectRatio; }

  bool MouseDownExclusive(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseDown(TMouseButton, TShiftState, int32_t, int32_t) override {}
  bool MouseMoveExclusive(TShiftState Shift, int32_t X, int32_t Y, bool Captured) override;
  void MouseMove(TShiftState, int32_t, int32_t, bool) override {}
  bool MouseUpExclusive(TMouseButton, TShiftState, int32_t, int32_t) override { return false; }
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void VirtualKey(uint32_t VKey, uint32_t KeyData, bool KeyDown) override;
  void Paint(const TRect& UpdateRect) override;

  // The eight grip squares as last drawn (states 3 .. 10).
  std::array<TRect, 8> fGrips{};

 private:
  TIE2DQuad RotatedScreen(const TIE2DQuad& Poly, double Rotation) const;
  void UpdatePolySize(TIE2DQuad& Poly, bool DraggingRight, bool DraggingDown);
  void MakeRectangle(TIE2DQuad& Poly, int32_t Fixed, const TIE2DPoint& Dragged);

  TIECropToolInteractionState fState = iectisUNSELECTED;
  TIECropToolInteractionMode fMode = iectmRECTANGLE;
  double fRotation = 0;
  double fAspectRatio = 1;
  TIE2DPoint fMouseDownCoords{};
  TIE2DQuad fDownScreenPolygon{}, fDownRotatedPolygon{};
  double fDownRotation = 0;
};

class TIECreateLayerInteraction : public TIEUserInteraction {
 public:
  explicit TIECreateLayerInteraction(TDuvarEzView* Parent) : TIEUserInteraction(Parent) {}

  TIELayerKind LayerKind = ielkImage;
  double LockAspectRatio = -1;
  int32_t LockWidth = 0, LockHeight = 0;

  // The dragged rectangle in bitmap coordinates of layer 0.
  int32_t SelX();
  int32_t SelY();
  int32_t SelWidth();
  int32_t SelHeight();
  // Sets the rectangle back from bitmap values, keeping the direction it was dragged in on each axis.
  void SetSel(int32_t X, int32_t Y, int32_t Width, int32_t Height);
  bool Creating() const { return fCreatingRect; }

  // Creates the layer over the dragged rectangle when it is wider and taller than 4 bitmap pixels.
  void Enact();
  void Cancel();
  void Refresh();
  void Draw(TCanvas* Canvas);

  bool MouseDownExclusive(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseDown(TMouseButton, TShiftState, int32_t, int32_t) override {}
  bool MouseMoveExclusive(TShiftState Shift, int32_t X, int32_t Y, bool Captured) override;
  void MouseMove(TShiftState, int32_t, int32_t, bool) override {}
  bool MouseUpExclusive(TMouseButton, TShiftState, int32_t, int32_t) override { return false; }
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void VirtualKey(uint32_t VKey, uint32_t KeyData, bool KeyDown) override;
  void Paint(const TRect&) override {}

  TIE2DPoint fScreenPt1{}, fScreenPt2{};
  bool fCreatingRect = false;
};
