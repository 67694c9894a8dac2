// The abstract layer: life cycle, setters, copying and exchange, queries, coordinates and the drawing
// frame shared by the kinds.
#include "imaging/layers/ielayer.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <cstring>
#include <utility>

#include "imaging/layers/ielayerbounds.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/effects/ieshadow.h"
#include "imaging/util/iesettings.h"

namespace {

// The bitmap shared by the non-image layers; one per process, main thread only. A plain pointer: the
// library's shutdown may run after static objects are gone.
TIEBitmap*& SharedBitmap() {
  // Handed out by reference, so that the getter below can fill the pointer and the cleanup can set
  // it back to null.
  static TIEBitmap* b = nullptr;
  return b;
}

// Narrows a 64-bit sum by pinning it to the 32-bit limits. For example 2147483647 + 10 gives
// 2147483647, where a plain cast would turn a far right coordinate into a negative one.
int32_t SaturateToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// Made on the first call and kept from then on. The bitmap stays owned here: callers must not
// delete it, nor hold the pointer past IECleanupLayers.
TIEBitmap* IELayersSharedBitmap() {
  TIEBitmap*& b = SharedBitmap();
  if (!b) {
    b = new TIEBitmap(1, 1, ie24RGB);
    b->Fill(static_cast<double>(clWhite));
  }
  return b;
}

void IECleanupLayers() {
  TIEBitmap*& b = SharedBitmap();
  delete b;
  // Without this reset the next call of IELayersSharedBitmap would hand out the deleted bitmap;
  // with it, a new one is made.
  b = nullptr;
}

// ---- view module start-up and shutdown ----------------------------------------------------------------

void IEInitialize_duvarezview() {
  // The pen may be absent, in which case there is nothing to set up. The mode pmNot inverts what
  // is already on the canvas instead of painting a colour of its own.
  if (TPen* p = IEGlobalSettings().GridPen) {
    p->SetMode(pmNot);
    p->SetStyle(psSolid);
    p->SetWidth(1);
  }
}

void IEFinalize_duvarezview() {
  TIEDuvarEzGlobalSettings& s = IEGlobalSettings();
  delete s.GridPen;
  // Cleared after the delete, so that a second shutdown deletes nothing and a later start-up's
  // test finds no pen.
  s.GridPen = nullptr;
  IECleanupLayers();
}

namespace {
// Runs after the processing module's start-up, since modules start in their enumeration order.
const bool gViewModuleRegistered = (IERegisterModule(iemodView, IEInitialize_duvarezview, IEFinalize_duvarezview), true);
}  // namespace

// ---- life cycle ---------------------------------------------------------------------------------------

TIELayer::TIELayer(TDuvarEzView* Owner) : fGuid(CreateGUID()), fOwner(Owner) {
  (void)gViewModuleRegistered;
  // Made here for every layer, since SetDefaults, Assign and RenderAdorned use the shadow object
  // without testing it for null.
  SoftShadow = std::make_unique<TIEVSoftShadow>();
}

TIELayer::~TIELayer() = default;

// ResetLayerCache is true where the layer's own drawing changes, such as its rotation or fill, and
// false where the drawing can be used again, such as after a move. GetIndex answers -1 for a layer
// without an owner, so fOwner is not touched when it is null.
void TIELayer::LayerChange(bool ResetLayerCache) {
  fModified = true;
  if (ResetLayerCache) fLayerCacheValid = false;
  // A layer being made, not yet in its view's list, changes nothing the view shows: an insert that fails
  // half-way must not have told of a change.
  if (GetIndex() >= 0) fOwner->ImageChange();
}

// Clears fUserData only when it points at the layer's own block. A pointer handed in by a caller
// is left as it is, with its length set to 0, so a method that wants no data at all must also null
// the pointer.
void TIELayer::FreeUserData() {
  if (fOwnUserData) fUserData = nullptr;
  fOwnUserData.reset();
  fUserDataLen = 0;
}

// Writes the fields directly and does not call LayerChange, so the view is not told and fModified
// keeps its value. Name, GUID, tag, border and fill are left as they were.
void TIELayer::SetDefaults() {
  fVisible = fVisibleBox = fSelectable = fAntiAlias = true;
  fCropped = fLocked = fIsMask = fDrawOuter = fSelected = fAspectRatioLocked = false;
  fTransparency = 255;
  fOpacity = 1.0;
  fPosX = fPosY = 0;
  // A size of zero is stored as such; GetWidth and GetHeight still answer 1 for it.
  fResizedWidth = fResizedHeight = 0;
  fRotate = 0;
  fAlphaEdgeFeathering = 0;
  fGroupIndex = 0;
  FreeUserData();
  // Needed besides FreeUserData, which leaves a pointer that belongs to a caller in place.
  fUserData = nullptr;
  fRotateCenterX = fRotateCenterY = 0.5;
  fOperation = ielNormal;
  fClientAreaBox = TRect();
  fDrawingInfo = TIEDrawingInfo();
  SoftShadow->Enabled = false;
  SoftShadow->Radius = 3.0;
  SoftShadow->OffsetX = 0;
  SoftShadow->OffsetY = 0;
  SoftShadow->Intensity = 100;
  SoftShadow->ShadowColor = TRGB{0, 0, 0};
  fLayerCacheValid = false;
}

// Copies the look and the placement but not the identity: GUID, tag and user data are not taken
// from the source. The owner and the slot in the list stay too. A null source or the layer itself
// changes nothing, not even the modified flag.
void TIELayer::Assign(TIELayer* Source) {
  if (!Source || Source == this) return;
  fResizedWidth = Source->fResizedWidth;
  fResizedHeight = Source->fResizedHeight;
  fVisible = Source->fVisible;
  fVisibleBox = Source->fVisibleBox;
  fSelectable = Source->fSelectable;
  fTransparency = Source->fTransparency;
  fOpacity = Source->fOpacity;
  fPosX = Source->PosX();
  fPosY = Source->PosY();
  fClientAreaBox = Source->fClientAreaBox;
  fCropped = Source->fCropped;
  fLocked = Source->fLocked;
  fOperation = Source->fOperation;
  fName = Source->fName;
  // Keeps the rule of SetIsMask that only an image layer can be a mask. Here the flag is dropped
  // for another kind instead of an exception being thrown.
  fIsMask = Source->fIsMask && fKind == ielkImage;
  fDrawOuter = Source->fDrawOuter;
  fAlphaEdgeFeathering = Source->fAlphaEdgeFeathering;
  fGroupIndex = Source->fGroupIndex;
  fSelected = Source->fSelected;
  fAspectRatioLocked = Source->fAspectRatioLocked;
  fBorderColor = Source->BorderColor();
  fBorderWidth = Source->BorderWidth();
  fFillColor = Source->FillColor();
  fFillColor2 = Source->fFillColor2;
  fFillGradient = Source->fFillGradient;
  fRotate = Source->fRotate;
  fAntiAlias = Source->fAntiAlias;
  fOriginalAspectRatio = Source->fOriginalAspectRatio;
  fRotateCenterX = Source->fRotateCenterX;
  fRotateCenterY = Source->fRotateCenterY;
  // Copies the settings into this layer's own shadow object, so later changes to one layer's
  // shadow do not show in the other.
  SoftShadow->Assign(Source->SoftShadow.get());
  // The destination's own user data is let go, not shared with the source.
  FreeUserData();
  // The data of a kind goes over only between layers of the same kind; between different kinds
  // just the shared fields above are taken.
  if (Source->fKind == fKind) AssignKind(Source);
  // A kind with smaller bounds takes what fits of the other kind's size.
  fResizedWidth = IEClampLayerSize(*this, fResizedWidth, true);
  fResizedHeight = IEClampLayerSize(*this, fResizedHeight, false);
  LayerChange(true);
}

// Exchanges everything Assign copies and also GUID, tag and user data, so the identities change
// places. The owner and fListIndex are not exchanged: each object stays in its slot and only the
// contents move. The kind is tested before the first swap, so a refused call leaves both layers as
// they were.
void TIELayer::Swap(TIELayer* OtherLayer) {
  if (!OtherLayer || OtherLayer == this) return;
  if (OtherLayer->fKind != fKind) throw EIEException("Layers must be of same type");
  TIELayer& o = *OtherLayer;
  std::swap(fResizedWidth, o.fResizedWidth);
  std::swap(fResizedHeight, o.fResizedHeight);
  std::swap(fVisible, o.fVisible);
  std::swap(fVisibleBox, o.fVisibleBox);
  std::swap(fSelectable, o.fSelectable);
  std::swap(fTransparency, o.fTransparency);
  std::swap(fOpacity, o.fOpacity);
  std::swap(fPosX, o.fPosX);
  std::swap(fPosY, o.fPosY);
  std::swap(fClientAreaBox, o.fClientAreaBox);
  std::swap(fCropped, o.fCropped);
  std::swap(fLocked, o.fLocked);
  std::swap(fOperation, o.fOperation);
  std::swap(fName, o.fName);
  std::swap(fIsMask, o.fIsMask);
  std::swap(fDrawOuter, o.fDrawOuter);
  std::swap(fAlphaEdgeFeathering, o.fAlphaEdgeFeathering);
  std::swap(fGroupIndex, o.fGroupIndex);
  std::swap(fSelected, o.fSelected);
  std::swap(fAspectRatioLocked, o.fAspectRatioLocked);
  std::swap(fBorderColor, o.fBorderColor);
  std::swap(fBorderWidth, o.fBorderWidth);
  std::swap(fFillColor, o.fFillColor);
  std::swap(fFillColor2, o.fFillColor2);
  std::swap(fFillGradient, o.fFillGradient);
  std::swap(fRotate, o.fRotate);
  std::swap(fAntiAlias, o.fAntiAlias);
  std::swap(fOriginalAspectRatio, o.fOriginalAspectRatio);
  std::swap(fRotateCenterX, o.fRotateCenterX);
  std::swap(fRotateCenterY, o.fRotateCenterY);
  // Swaps the pointers, not the settings: a shadow object obtained earlier from one layer belongs
  // to the other afterwards.
  std::swap(SoftShadow, o.SoftShadow);
  std::swap(fGuid, o.fGuid);
  std::swap(fTag, o.fTag);
  // Pointer, length and owned block move together; otherwise fUserData would point into a block
  // that the other layer owns and frees.
  std::swap(fUserData, o.fUserData);
  std::swap(fUserDataLen, o.fUserDataLen);
  std::swap(fOwnUserData, o.fOwnUserData);
  SwapKind(OtherLayer);
  // Both layers drop their cache and report, since each may sit in a view of its own.
  LayerChange(true);
  o.LayerChange(true);
}

// ---- setters ------------------------------------------------------------------------------------------

void TIELayer::SetPosition(int32_t Value, bool Horizontal) {
  // One method serves both axes. Values below IELayerAlignLeftTop are plain positions, the values
  // from there up to IELayerAlignRightBottom ask for an alignment, and anything above is ignored
  // without a change being reported.
  double& pos = Horizontal ? fPosX : fPosY;
  if (Value <= IELayerAlignLeftTop - 1) {
    pos = IEClampLayerValue(int64_t(Value), IELayerMaxPosition);
  } else if (Value <= IELayerAlignRightBottom) {
    // Alignment is measured against layer 0. Without one, or when it is at most one pixel in size,
    // the position becomes 0.
    TIELayer* l0 = fOwner && fOwner->GetLayersCount() > 0 ? fOwner->GetLayer(0) : nullptr;
    const int64_t l0size = !l0 ? 0 : Horizontal ? l0->Width() : l0->Height();
    if (l0size <= 1) {
      pos = 0;
    } else {
      const int64_t l0pos = Horizontal ? l0->PosX() : l0->PosY();
      const int64_t own = Horizontal ? Width() : Height();
      // Left or top alignment is the starting value. With layer 0 at 10 and 200 wide and this
      // layer 50 wide, left gives 10, centre 10 + 150 / 2 = 85 and right 10 + 200 - 50 = 160. The
      // sums are made in 64 bits and bounded afterwards. A layer larger than layer 0 gets a
      // centred position before l0pos.
      int64_t v = l0pos;
      if (Value == IELayerAlignCenter) v = l0pos + (l0size - own) / 2;
      if (Value == IELayerAlignRightBottom) v = l0pos + l0size - own;
      pos = IEClampLayerValue(v, IELayerMaxPosition);
    }
  } else {
    return;
  }
  LayerChange(false);
}

void TIELayer::SetPosX(int32_t Value) { SetPosition(Value, true); }
void TIELayer::SetPosY(int32_t Value) { SetPosition(Value, false); }

void TIELayer::SetWidthD(double Value) {
  // NaN compares false with everything, so it is turned away before the bounds are applied.
  if (std::isnan(Value)) return;
  Value = IEClampLayerSize(*this, Value, true);
  const int32_t before = Round(fResizedWidth);
  fResizedWidth = Value;
  // The fraction is stored in any case, but only a change in whole pixels counts. Going from 100.2
  // to 100.4 keeps the cache and tells nobody; going from 100.2 to 100.8 calls SizeChanged and
  // then LayerChange.
  if (Round(Value) != before) {
    SizeChanged();
    LayerChange(true);
  }
}

void TIELayer::SetHeightD(double Value) {
  if (std::isnan(Value)) return;
  Value = IEClampLayerSize(*this, Value, false);
  const int32_t before = Round(fResizedHeight);
  fResizedHeight = Value;
  if (Round(Value) != before) {
    SizeChanged();
    LayerChange(true);
  }
}

// Never below 1, even for a layer that has not been given a size, so that the divisions by it in
// the coordinate code have a usable divisor.
int32_t TIELayer::GetWidth() { return std::max(1, Round(fResizedWidth)); }
int32_t TIELayer::GetHeight() { return std::max(1, Round(fResizedHeight)); }
// Here the original size equals the current one, which makes the scale between the two in the Conv
// methods 1.
int32_t TIELayer::GetOriginalWidth() { return std::max(1, Round(fResizedWidth)); }
int32_t TIELayer::GetOriginalHeight() { return std::max(1, Round(fResizedHeight)); }

// Brings an angle into the open range -360 to 360 and keeps its sign: 450 becomes 90, -450 becomes
// -90 and 720 becomes 0. The first test also turns the negative zero that fmod gives for -360 into
// a plain 0.
double IENormalizeLayerAngle(double Value) {
  if (std::fmod(Value, 360.0) == 0) return 0;
  if (Value > 360 || Value < -360) return std::fmod(Value, 360.0);  // what repeated steps of 360 toward zero give
  return Value;
}

void TIELayer::SetRotate(double Value) {
  // Infinity is refused along with NaN, since fmod of an infinite value is NaN and would stay in
  // fRotate.
  if (!std::isfinite(Value)) return;
  fRotate = IENormalizeLayerAngle(Value);
  // The cache is already dropped when RotationChanged runs, so the hook does not meet a drawing at
  // the old angle marked as valid.
  LayerChange(true);
  RotationChanged();
}

void TIELayer::SetRotateCenterX(double Value) {
  if (std::isnan(Value)) return;
  fRotateCenterX = IEClampLayerValue(Value, IELayerMaxRotateCenter);
  LayerChange(true);
}

void TIELayer::SetRotateCenterY(double Value) {
  if (std::isnan(Value)) return;
  fRotateCenterY = IEClampLayerValue(Value, IELayerMaxRotateCenter);
  LayerChange(true);
}

// Turning the lock on corrects the present size at once. A polyline may fall back on its stored
// original ratio; other kinds use only a preferred one. RestoreAspectRatio may return without
// doing anything, so the change of the flag is reported separately.
void TIELayer::SetAspectRatioLocked(bool Value) {
  fAspectRatioLocked = Value;
  if (Value) RestoreAspectRatio(fKind != ielkPolyline);
  LayerChange(false);
}

// Throws before the field is written, so a refused call changes nothing. Clearing the flag is
// allowed for every kind.
void TIELayer::SetIsMask(bool Value) {
  if (Value && fKind != ielkImage) throw EIEException("IsMask can only be applied to TIEImageLayer");
  fIsMask = Value;
  LayerChange(true);
}

// There are two ways to be selected. With multiple selection each layer's own flag decides;
// without it the flag is not looked at, and only the view's current layer is selected.
bool TIELayer::Selected() {
  if (!fOwner) return false;
  if (fOwner->fLayerOptions.Contains(loAllowMultiSelect)) return fSelected;
  return fOwner->GetCurrentLayer() == this;
}

// Has no effect unless the view allows multiple selection. It does not go through LayerChange, so
// selecting a layer does not mark it as modified.
void TIELayer::SetSelected(bool Value) {
  if (!fOwner || !fOwner->fLayerOptions.Contains(loAllowMultiSelect) || Value == fSelected) return;
  fSelected = Value;
  fOwner->CallBitmapChangeEvents(false);
  fOwner->Update();
}

// Keeps a group's selection together. The index is stored first; a selected layer then has the
// view select the rest of its new group, while an unselected one looks for a group member to take
// the selection from. Index 0 stands for no group and leaves the selection alone.
void TIELayer::SetGroupIndex(int32_t Value) {
  fGroupIndex = Value;
  if (fOwner && Value != 0) {
    if (Selected()) {
      fOwner->SelectByGroupIndex(Value, true, false);
    } else {
      const int32_t n = fOwner->GetLayersCount();
      for (int32_t i = 0; i < n; ++i) {
        TIELayer* l = fOwner->GetLayer(i);
        if (l && l->fGroupIndex == Value) {
          if (l != this && l->Selected()) SetSelected(true);
          break;
        }
      }
    }
    fOwner->Update();
  }
  LayerChange(false);
}

void TIELayer::SetBorderColor(TColor Value) {
  fBorderColor = Value;
  LayerChange(true);
}

void TIELayer::SetBorderWidth(int32_t Value) {
  // Bounded as it is stored, so the drawing code has no need to check for an extreme pen width.
  fBorderWidth = IEClampLayerValue(Value, IELayerMaxPen);
  LayerChange(true);
}

void TIELayer::SetFillColor(TColor Value) {
  fFillColor = Value;
  LayerChange(true);
}

void TIELayer::SetFillColor2(TColor Value) {
  fFillColor2 = Value;
  LayerChange(true);
}

void TIELayer::SetFillGradient(TIEGradientDir Value) {
  fFillGradient = Value;
  LayerChange(true);
}

// Makes the setters that keep the layer's cached drawing. Feathering and the render operation, for
// instance, are applied in RenderAdorned while drawing, so the cached bitmap stays right. A
// property that alters the cached drawing itself must not be added here; it needs
// LayerChange(true).
#define IE_LAYER_STORE(Setter, Type, Field) \
  void TIELayer::Setter(Type Value) {       \
    Field = Value;                          \
    LayerChange(false);                     \
  }
IE_LAYER_STORE(SetVisible, bool, fVisible)
IE_LAYER_STORE(SetVisibleBox, bool, fVisibleBox)
IE_LAYER_STORE(SetAlphaEdgeFeathering, int32_t, fAlphaEdgeFeathering)
IE_LAYER_STORE(SetCropped, bool, fCropped)
IE_LAYER_STORE(SetLocked, bool, fLocked)
IE_LAYER_STORE(SetSelectable, bool, fSelectable)
IE_LAYER_STORE(SetOperation, TIERenderOperation, fOperation)
IE_LAYER_STORE(SetName, const String&, fName)
IE_LAYER_STORE(SetDrawOuter, bool, fDrawOuter)
IE_LAYER_STORE(SetGuid, const TGUID&, fGuid)
IE_LAYER_STORE(SetTag, int32_t, fTag)
#undef IE_LAYER_STORE

// As the reader takes them: the transparency within 0..255, the opacity a number.
void TIELayer::SetTransparency(int32_t Value) {
  // A value of 300 is stored as 255 and -5 as 0. The cache is kept, as transparency and opacity
  // are handed to the final render call and are not part of the cached drawing.
  fTransparency = std::clamp(Value, 0, 255);
  LayerChange(false);
}

void TIELayer::SetOpacity(double Value) {
  if (!std::isfinite(Value)) return;
  fOpacity = Value;
  LayerChange(false);
}

bool TIELayer::Modified() { return fModified; }

// Sets the flag without telling the view, unlike LayerChange. Clearing the flag leaves the cache
// as it is, so marking a layer as saved does not force it to be drawn anew.
void TIELayer::SetModified(bool Value) {
  fModified = Value;
  if (Value) fLayerCacheValid = false;
}

// Stores the caller's pointer as it is, with a length of 0. The layer does not own that memory and
// will not free it, so the caller must keep it alive while it is in use.
void TIELayer::SetUserData(void* Value) {
  FreeUserData();
  fUserData = Value;
  LayerChange(false);
}

// Takes a copy that the layer owns. A length of zero or less leaves the layer without data.
void TIELayer::SetUserData(const void* Data, int32_t Len) {
  std::unique_ptr<uint8_t[]> copy;
  if (Len > 0) {
    // make_unique fills the block with zeros, so a null Data with a positive length gives a zeroed
    // block.
    copy = std::make_unique<uint8_t[]>(static_cast<size_t>(Len));
    if (Data) std::memcpy(copy.get(), Data, static_cast<size_t>(Len));
  }
  // The old block is freed only after the copy is complete. Data may therefore point into the
  // layer's own block, and an allocation that throws leaves the old data in place.
  FreeUserData();
  fOwnUserData = std::move(copy);
  fUserData = fOwnUserData.get();
  fUserDataLen = fOwnUserData ? Len : 0;
  LayerChange(false);
}

void TIELayer::SetUserDataLen(int32_t Value) {
  // The length already fits, so nothing is allocated and no change is reported.
  if (Value > 0 && fOwnUserData && Value == fUserDataLen) return;
  if (Value > 0 && fOwnUserData) {
    // A new length of the layer's own block: keep what fits, zero the rest.
    auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(Value));
    // Growing a block from 4 to 6 bytes copies 4 and leaves two zeros; shrinking it to 2 copies
    // the first 2.
    std::memcpy(copy.get(), fOwnUserData.get(), static_cast<size_t>(std::min(Value, fUserDataLen)));
    fOwnUserData = std::move(copy);
    fUserData = fOwnUserData.get();
    fUserDataLen = Value;
    LayerChange(false);
  } else if (Value > 0) {
    // The pointer is the caller's, or null. This turns it into a block owned by the layer, so a
    // caller's memory must hold at least Value bytes.
    SetUserData(fUserData, Value);
  } else {
    FreeUserData();
    fUserData = nullptr;
    LayerChange(false);
  }
}

// ---- queries ------------------------------------------------------------------------------------------

int32_t TIELayer::GetIndex() {
  // The slot is the list's; it counts only when the list is the owner's.
  if (!fOwner || fListIndex < 0 || fOwner->GetLayer(fListIndex) != this) return -1;
  // The slot is looked up and checked, not searched for, so the cost does not grow with the number
  // of layers. It depends on every edit of the list keeping fListIndex up to date.
  return fListIndex;
}

// ---- the list -----------------------------------------------------------------------------------------

TIELayerList& TIELayerList::operator=(TIELayerList&& Other) noexcept {
  // Moving a list onto itself must not clear it. The layers keep their order, so their slot
  // numbers stay right without a renumbering. The source is cleared explicitly because the
  // language leaves the contents of a moved-from vector open.
  if (this != &Other) {
    clear();
    fItems = std::move(Other.fItems);
    Other.fItems.clear();
  }
  return *this;
}

// Restores the rule that the layer in slot i carries fListIndex i. Only the slots from From on can
// have shifted, so the edits pass the first slot they touched. Empty slots are skipped.
void TIELayerList::Renumber(size_t From) {
  for (size_t i = From; i < fItems.size(); ++i)
    if (fItems[i]) fItems[i]->fListIndex = static_cast<int32_t>(i);
}

void TIELayerList::CheckBottom(const TIELayer* L) const {
  // The edits below call this before they change anything, so a refused edit leaves the list as it
  // was.
  if (!CanBeBottom(L)) throw EIEException("Layer 0 must be an image layer");
}

void TIELayerList::push_back(Item&& L) {
  // Only the first layer appended becomes the bottom; later ones leave slot 0 alone.
  if (fItems.empty()) CheckBottom(L.get());
  fItems.push_back(std::move(L));
  Renumber(fItems.size() - 1);
}

TIELayerList::const_iterator TIELayerList::insert(const_iterator Pos, Item&& L) {
  if (Pos == fItems.cbegin()) CheckBottom(L.get());
  const auto at = fItems.insert(Pos, std::move(L));
  // Everything from the new layer upwards has moved up by one slot.
  Renumber(static_cast<size_t>(at - fItems.begin()));
  return at;
}

void TIELayerList::erase(const_iterator First, const_iterator Last) {
  // Erasing from the start makes the layer at Last the new bottom. Taking the first two of four
  // layers away, for example, requires that the third can be the bottom. Erasing all layers is
  // allowed and needs no check.
  if (First == fItems.cbegin() && Last != fItems.cend() && First != Last) CheckBottom(Last->get());
  // Worked out before the erase, which makes First invalid.
  const size_t from = static_cast<size_t>(First - fItems.cbegin());
  // Layers about to be destroyed lose their slot first, so a LayerChange made while they go does
  // not reach the view.
  for (auto i = First; i != Last; ++i)
    if (*i) (*i)->fListIndex = -1;
  fItems.erase(First, Last);
  Renumber(from);
}

// Hands ownership to the caller; i must be a valid slot. The last remaining layer may be taken,
// which leaves an empty list. The removed layer has index -1, so later changes to it do not tell
// the view.
TIELayerList::Item TIELayerList::Take(size_t i) {
  if (i == 0 && fItems.size() > 1) CheckBottom(fItems[1].get());
  Item gone = std::move(fItems[i]);
  fItems.erase(fItems.begin() + static_cast<std::ptrdiff_t>(i));
  if (gone) gone->fListIndex = -1;
  Renumber(i);
  return gone;
}

// Puts a new layer in the slot and returns the old one to the caller. No other layer moves, so
// only these two slot numbers are written.
TIELayerList::Item TIELayerList::Replace(size_t i, Item&& L) {
  if (i == 0) CheckBottom(L.get());
  Item gone = std::move(fItems[i]);
  fItems[i] = std::move(L);
  if (gone) gone->fListIndex = -1;
  if (fItems[i]) fItems[i]->fListIndex = static_cast<int32_t>(i);
  return gone;
}

// Reorders the list in place. Order holds plain pointers and must name every layer of the list
// exactly once; ownership stays with the list. All checks come before the first swap, so an
// exception leaves the old order.
void TIELayerList::Arrange(const std::vector<TIELayer*>& Order) {
  const size_t n = fItems.size();
  bool same = Order.size() == n;
  // Equal length, membership in this list and a count of one for each entry together prove that
  // Order is a rearrangement of the list. The slot is tested against the range before it is used
  // as a subscript.
  for (size_t i = 0; same && i < n; ++i) {
    const TIELayer* l = Order[i];
    same = l && l->fListIndex >= 0 && size_t(l->fListIndex) < n && fItems[size_t(l->fListIndex)].get() == l &&
           std::count(Order.begin(), Order.end(), l) == 1;
  }
  if (!same) throw EIEException("The layers to arrange are not those of the list");
  if (n > 0) CheckBottom(Order[0]);
  // Each slot takes its layer from where that layer is now; the slots kept by the layers say where.
  for (size_t i = 0; i < n; ++i) {
    // For A B C arranged as C A B: slot 0 finds C in slot 2 and swaps, giving C B A; slot 1 finds
    // A in slot 2 and swaps, giving C A B; slot 2 is already right. Both numbers must be updated
    // after each swap, because later rounds look their layers up through them.
    const size_t j = size_t(Order[i]->fListIndex);
    if (j == i) continue;
    std::swap(fItems[i], fItems[j]);
    fItems[i]->fListIndex = static_cast<int32_t>(i);
    fItems[j]->fListIndex = static_cast<int32_t>(j);
  }
}

// A layer's mask is the layer directly above it, if that one is flagged as a mask. The top layer
// has none, nor has a layer outside its view's list.
TIELayer* TIELayer::GetLayerMask() {
  const int32_t i = GetIndex();
  if (i < 0 || i + 1 >= fOwner->GetLayersCount()) return nullptr;
  TIELayer* above = fOwner->GetLayer(i + 1);
  return above && above->IsMask() ? above : nullptr;
}

bool TIELayer::SupportsFeature(TIELayerFeatures Feature) { return Feature == ielfBorder || Feature == ielfRotation; }

// Fits the layer into its present box at the wanted ratio: one side shrinks, the other stays, and
// the centre is kept. Without a usable ratio nothing changes.
void TIELayer::RestoreAspectRatio(bool PreferredOnly) {
  double rw = 0, rh = 0;
  if (fKind == ielkImage && dynamic_cast<TIEImageLayer*>(this)) {
    rw = GetBitmap()->Width();
    rh = GetBitmap()->Height();
  } else {
    double ratio = PreferredAspectRatio();
    if (ratio == 0 && !PreferredOnly) ratio = fOriginalAspectRatio;
    if (std::isfinite(ratio)) {
      // The ratio is held as a width to a height of 1000, so 1.5 becomes 1500 to 1000. A ratio
      // that rounds to 0 ends at the test below.
      rw = Round(ratio * 1000);
      rh = 1000;
    }
  }
  if (!(rw > 0) || !(rh > 0)) return;
  const double w = Width(), h = Height();
  double nw = w, nh = h;
  // Compares the two ratios by cross multiplication. A box of 200 x 100 with a ratio of 1 to 1 is
  // too wide, so the width becomes 100 * 1000 / 1000 = 100.
  if (w * rh > h * rw)
    nw = h * rw / rh;
  else
    nh = w * rh / rw;
  // Half of what was cut off is added to the position: from 200 down to 100 wide, the layer moves
  // 50 to the right.
  fPosX = IEClampLayerValue(int64_t(PosX()) + Trunc((w - nw) / 2), IELayerMaxPosition);
  fPosY = IEClampLayerValue(int64_t(PosY()) + Trunc((h - nh) / 2), IELayerMaxPosition);
  fResizedWidth = nw;
  fResizedHeight = nh;
  LayerChange(true);
}

// A layer without an owner counts as having alpha enabled, while the two fast modes below count as
// off.
bool TIELayer::Owner_EnableAlphaChannel() { return !fOwner || fOwner->fEnableAlphaChannel; }
bool TIELayer::Owner_FastDrawingActive() { return fOwner && fOwner->LayersFastDrawingActive(); }
bool TIELayer::Owner_FastOutputActive() { return fOwner && fOwner->LayersFastOutput(); }

// ---- coordinates --------------------------------------------------------------------------------------

int32_t TIELayer::ConvXScr2Bmp(int32_t x) {
  const int32_t w = Width();
  if (!fOwner || w == 0) return 0;
  // The layer's offset is taken off in screen pixels first: at position 50 and zoom 200 that is
  // 100, so screen x 300 goes to the view as 200. The result is then scaled from the shown size to
  // the original size.
  const int32_t b = fOwner->XScr2Bmp(SaturateToInt(int64_t(x) - Trunc(PosX() * fOwner->GetZoomX() / 100)), false);
  return Trunc(static_cast<double>(b) * OriginalWidth() / w);
}

int32_t TIELayer::ConvYScr2Bmp(int32_t y) {
  const int32_t h = Height();
  if (!fOwner || h == 0) return 0;
  const int32_t b = fOwner->YScr2Bmp(SaturateToInt(int64_t(y) - Trunc(PosY() * fOwner->GetZoomY() / 100)), false);
  return Trunc(static_cast<double>(b) * OriginalHeight() / h);
}

int32_t TIELayer::ConvXBmp2Scr(int32_t x) {
  const int32_t ow = OriginalWidth();
  if (!fOwner || ow <= 0) return 0;
  // The reverse order of ConvXScr2Bmp: scale to the shown size, map through the view, then add the
  // offset. The product is made in double, as two large 32-bit factors could overflow. Each step
  // truncates, so going there and back may land a pixel off.
  const int32_t s = fOwner->XBmp2Scr(Trunc(static_cast<double>(Width()) * x / ow), false);
  return SaturateToInt(int64_t(s) + Trunc(PosX() * fOwner->GetZoomX() / 100));
}

int32_t TIELayer::ConvYBmp2Scr(int32_t y) {
  const int32_t oh = OriginalHeight();
  if (!fOwner || oh <= 0) return 0;
  const int32_t s = fOwner->YBmp2Scr(Trunc(static_cast<double>(Height()) * y / oh), false);
  return SaturateToInt(int64_t(s) + Trunc(PosY() * fOwner->GetZoomY() / 100));
}

// Works out the layer's rectangle on screen. CalcPaintPos starts from this box, so it must be
// brought up to date first whenever position, size, zoom or scrolling has changed.
void TIELayer::CalcClientAreaBox() {
  if (!fOwner) return;
  // The screen edge whose bitmap coordinate is the layer's edge: the view's mapping may be a pixel off.
  auto alignX = [this](int64_t bx) {
    const int32_t b = SaturateToInt(bx);
    int32_t s = fOwner->XBmp2Scr(b, false);
    // Maps the screen position back and corrects it by at most one pixel. If bitmap column 10 maps
    // to screen 14 but 14 maps back to 9, the edge moves to 15. The limit tests keep the step from
    // overflowing.
    const int32_t back = fOwner->XScr2Bmp(s, false);
    if (back < b && s < INT32_MAX) ++s;
    else if (back > b && s > INT32_MIN) --s;
    return s;
  };
  auto alignY = [this](int64_t by) {
    const int32_t b = SaturateToInt(by);
    int32_t s = fOwner->YBmp2Scr(b, false);
    const int32_t back = fOwner->YScr2Bmp(s, false);
    if (back < b && s < INT32_MAX) ++s;
    else if (back > b && s > INT32_MIN) --s;
    return s;
  };
  // Kept within the box bound, so that the box is written as it stands; an edge that far lies off screen.
  auto bound = [](int32_t v) { return IEClampLayerValue(int64_t(v), IELayerMaxBoxCoord); };
  fClientAreaBox.Left = bound(alignX(PosX()));
  fClientAreaBox.Top = bound(alignY(PosY()));
  // The far edge is mapped from its own bitmap coordinate, not from the left edge plus a scaled
  // width, so two layers that touch in the bitmap get the same screen edge.
  fClientAreaBox.Right = bound(alignX(int64_t(PosX()) + Width()));
  fClientAreaBox.Bottom = bound(alignY(int64_t(PosY()) + Height()));
  // A layer that reaches the far edge of the layers rectangle ends where the picture alone ends on screen:
  // the edge's own screen position may lie a pixel beyond it. Up to 100 % the canvas ends at its rounded
  // size; enlarged, the picture shows the whole screen pixels of its visible part (the painted run), so
  // where its last pixel is in view the canvas ends there.
  const TDuvarEzView* v = fOwner;
  const TIERectangle& r = v->fLayersRect;
  auto canvasEnd = [](int32_t Start, int32_t Zoomed, double Zoom, int32_t Off, int32_t O1, int32_t O2, int32_t Run,
                      int32_t Len) -> std::optional<int64_t> {
    if (Zoom <= 100) return int64_t(Start) + Zoomed;
    // With O1 40, O2 60 and Len 100 the sum reaches the end, so the answer is Off + Run. With O2
    // 50 it does not, and the box edge found above stays.
    if (int64_t(O1) + O2 >= Len) return int64_t(Off) + Run;
    return std::nullopt;  // the canvas's end lies beyond the part painted
  };
  // Applies only when the layer's edge falls exactly on the edge of the rectangle. The minimum
  // lets the correction pull the box inwards but never widen it; the same holds for the height
  // below.
  if (r.width > 0 && int64_t(PosX()) + Width() == int64_t(r.x) + r.width)
    if (const auto e = canvasEnd(alignX(r.x), v->fZZWW, v->fZoomX, v->fOffX, v->fo1x, v->fo2x, v->frx, r.width))
      fClientAreaBox.Right = std::min(fClientAreaBox.Right, bound(SaturateToInt(*e)));
  if (r.height > 0 && int64_t(PosY()) + Height() == int64_t(r.y) + r.height)
    if (const auto e = canvasEnd(alignY(r.y), v->fZZHH, v->fZoomY, v->fOffY, v->fo1y, v->fo2y, v->fry, r.height))
      fClientAreaBox.Bottom = std::min(fClientAreaBox.Bottom, bound(SaturateToInt(*e)));
}

// Gives the screen rectangle to paint and the part of the layer's bitmap that belongs in it.
// Without an owner the output arguments are left untouched, so the caller must have set them.
void TIELayer::CalcPaintPos(int32_t BmpWidth, int32_t BmpHeight, int32_t& xDst, int32_t& yDst, int32_t& dxDst,
                            int32_t& dyDst, int32_t& xSrc, int32_t& ySrc, int32_t& dxSrc, int32_t& dySrc) {
  if (!fOwner) return;
  xDst = fClientAreaBox.Left;
  yDst = fClientAreaBox.Top;
  dxDst = SaturateToInt(int64_t(fClientAreaBox.Right) - fClientAreaBox.Left);
  dyDst = SaturateToInt(int64_t(fClientAreaBox.Bottom) - fClientAreaBox.Top);
  xSrc = 0;
  ySrc = 0;
  dxSrc = BmpWidth;
  dySrc = BmpHeight;
  TIELayer* l0 = fOwner->GetLayersCount() > 0 ? fOwner->GetLayer(0) : nullptr;
  const int32_t w = Width(), h = Height();
  // Cropping to layer 0 applies when either the layer or the whole view asks for it. Each side
  // that sticks out is cut on the screen and in the source alike, which keeps the scale of the
  // visible part.
  if (l0 && (fCropped || fOwner->LayersCropped()) && w > 0 && h > 0) {
    const int32_t l0x = l0->PosX(), l0y = l0->PosY(), l0w = l0->Width(), l0h = l0->Height();
    // The size of the uncropped box, kept because dxDst and dyDst change below while the right and
    // bottom cuts still need the original scale.
    const int32_t boxW = dxDst, boxH = dyDst;
    if (fOwner->XScr2Bmp(xDst, false) < l0x) {
      // The offset d is zero or negative here when the layer starts left of layer 0. At position
      // -20 against 0, with a 400 pixel bitmap shown 200 wide, d is -40: reading starts at 40 and
      // takes 360 columns.
      const int32_t d = Trunc((static_cast<double>(PosX()) - l0x) * BmpWidth / w);
      xSrc = -d;
      dxSrc = BmpWidth + d;
      xDst = fOwner->XBmp2Scr(l0x, false);
      dxDst = SaturateToInt(int64_t(fOwner->XBmp2Scr(SaturateToInt(int64_t(w) + PosX()), false)) - xDst);
    }
    if (fOwner->YScr2Bmp(yDst, false) < l0y) {
      const int32_t d = Trunc((static_cast<double>(PosY()) - l0y) * BmpHeight / h);
      ySrc = -d;
      dySrc = BmpHeight + d;
      yDst = fOwner->YBmp2Scr(l0y, false);
      dyDst = SaturateToInt(int64_t(fOwner->YBmp2Scr(SaturateToInt(int64_t(h) + PosY()), false)) - yDst);
    }
    // Uses the rectangle as the left cut has left it, so the order of the two matters. With 400
    // bitmap columns over a 200 pixel box and 150 pixels remaining, 300 columns are read.
    if (int64_t(l0x) + l0w < fOwner->XScr2Bmp(SaturateToInt(int64_t(xDst) + dxDst), false)) {
      dxDst = SaturateToInt(int64_t(fOwner->XBmp2Scr(SaturateToInt(int64_t(l0x) + l0w), false)) - xDst);
      if (boxW != 0) dxSrc = Trunc(static_cast<double>(BmpWidth) / boxW * dxDst);
    }
    if (int64_t(l0y) + l0h < fOwner->YScr2Bmp(SaturateToInt(int64_t(yDst) + dyDst), false)) {
      dyDst = SaturateToInt(int64_t(fOwner->YBmp2Scr(SaturateToInt(int64_t(l0y) + l0h), false)) - yDst);
      if (boxH != 0) dySrc = Trunc(static_cast<double>(BmpHeight) / boxH * dyDst);
    }
  }
  // The last computed placement is also kept in the layer, for use after the call.
  fDrawingInfo.XDst = xDst;
  fDrawingInfo.YDst = yDst;
  fDrawingInfo.WidthDst = dxDst;
  fDrawingInfo.HeightDst = dyDst;
  fDrawingInfo.XSrc = xSrc;
  fDrawingInfo.YSrc = ySrc;
  fDrawingInfo.WidthSrc = dxSrc;
  fDrawingInfo.HeightSrc = dySrc;
}

void TIELayer::ConvertToImageLayer(double QualityFactor, bool CropAlpha) {
  if (!fOwner) return;
  TDuvarEzProc* proc = fOwner->GetDuvarEzProc();
  // Undo is asked for only when the view has a processor with automatic undo and the view's
  // options extend that to changes made by code.
  const bool undo = proc && proc->AutoUndo() && fOwner->fLayerOptions.Contains(loAutoUndoChangesByCode);
  fOwner->LayersConvertToImageLayersEx(GetIndex(), QualityFactor, CropAlpha, false, undo);
}

// ---- drawing ------------------------------------------------------------------------------------------

void TIELayer::CopyToBitmap(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool EnableAlpha,
                            bool UseDisplayAR) {
  // A size below 1 asks for the original size; each side is decided on its own.
  if (CreateWidth < 1) CreateWidth = OriginalWidth();
  if (CreateHeight < 1) CreateHeight = OriginalHeight();
  CopyToBitmapEx(Dest, CreateWidth, CreateHeight, Owner_FastOutputActive(), EnableAlpha, UseDisplayAR, false, false,
                 1.0);
}

void TIELayer::RenderLayerWithAdornments(TIEBitmap* DstBitmap, int32_t LyrIdx, TIEBitmap* Source,
                                         bool SourceIsTemporary, std::vector<int32_t>* XLUT,
                                         std::vector<int32_t>* YLUT, const TRect* UpdRect, int32_t xDst, int32_t yDst,
                                         int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                                         int32_t dySrc, bool EnableAlpha, bool SolidBackground,
                                         TResampleFilter Filter) {
  // The two zeros say that Source holds the whole drawing, so its own size is the base for scaling
  // the shadow.
  RenderAdorned(DstBitmap, LyrIdx, Source, SourceIsTemporary, XLUT, YLUT, UpdRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc,
                dxSrc, dySrc, EnableAlpha, SolidBackground, Filter, 0, 0);
}

void TIELayer::RenderAdorned(TIEBitmap* DstBitmap, int32_t LyrIdx, TIEBitmap* Source, bool SourceIsTemporary,
                             std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT, const TRect* UpdRect, int32_t xDst,
                             int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                             int32_t dySrc, bool EnableAlpha, bool SolidBackground, TResampleFilter Filter,
                             int32_t BaseW, int32_t BaseH) {
  if (!DstBitmap || !Source) return;
  const bool fast = Owner_FastDrawingActive();
  // Layer 0 gets no shadow, and fast drawing leaves out both shadow and feathering.
  const bool shadow = !fast && LyrIdx > 0 && SoftShadow->Enabled;
  const bool feather = !fast && fAlphaEdgeFeathering > 0;
  // The nested call passes SourceIsTemporary as true, so this branch is taken once at most.
  if ((shadow || feather) && !SourceIsTemporary) {
    // The layer's own bitmap and its cache keep the plain drawing; the adornments go on a copy.
    TIEBitmap copy;
    // A virtual bitmap is rendered into ordinary memory instead of being assigned. Its alpha
    // channel needs a pass of its own, since the copy is allocated as plain 24-bit colour.
    if (Source->IsVirtual()) {
      copy.Allocate(Source->Width(), Source->Height(), ie24RGB);
      Source->RenderToTIEBitmapEx(&copy, 0, 0, Source->Width(), Source->Height(), 0, 0, Source->Width(),
                                  Source->Height(), false);
      if (Source->HasAlphaChannel()) {
        TIEBitmap* sa = Source->AlphaChannel();
        TIEBitmap* da = copy.AlphaChannel();
        sa->RenderToTIEBitmapEx(da, 0, 0, sa->Width(), sa->Height(), 0, 0, sa->Width(), sa->Height(), false);
        da->SetFull(false);
      }
    } else {
      copy.Assign(Source);
    }
    RenderAdorned(DstBitmap, LyrIdx, &copy, true, XLUT, YLUT, UpdRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc,
                  dySrc, EnableAlpha, SolidBackground, Filter, BaseW, BaseH);
    return;
  }
  // Feathering comes before the shadow. The other way round, the edges of the shadow would be
  // feathered as well.
  if (feather) Source->FeatherAlphaEdges(fAlphaEdgeFeathering);
  if (shadow) {
    const double zx = fOwner ? fOwner->GetZoomX() : 100, zy = fOwner ? fOwner->GetZoomY() : 100;
    // The growth is turned into screen pixels through the size of the whole drawing: the source's own size,
    // or BaseW x BaseH when the source holds only a part of it.
    const int32_t w0 = BaseW > 0 ? BaseW : Source->Width(), h0 = BaseH > 0 ? BaseH : Source->Height();
    // Noted before the shadow is added, because the shadow enlarges the bitmap and the growth is
    // found as the difference.
    const int32_t sw0 = Source->Width(), sh0 = Source->Height();
    // The radius is scaled by the mean of the two zooms: 3 at 200 % both ways gives 400 * 3 / 200
    // = 6. The offsets follow their own axis, so 4 at 50 % gives 2.
    _IEAddSoftShadow(Source, Trunc((zx + zy) * SoftShadow->Radius / 200), Trunc(SoftShadow->OffsetX * zx / 100),
                     Trunc(SoftShadow->OffsetY * zy / 100), SoftShadow->Intensity, true, SoftShadow->ShadowColor);
    const int32_t dw = Source->Width() - sw0, dh = Source->Height() - sh0;
    if (w0 > 0 && h0 > 0) {
      // The picture sits dw div 2 columns and dh div 2 rows into the grown bitmap; half of an odd growth
      // would move it one pixel off its place.
      const double lw = Width(), lh = Height();
      // For a layer 100 wide drawn from 200 columns at zoom 200, a growth of 21 moves the left
      // edge by 100 * 10 / 200 * 2 = 10 and widens the target by 100 * 21 / 200 * 2 = 21, so the
      // picture itself stays in place.
      xDst -= Round(lw * (dw / 2) / w0 * zx / 100);
      yDst -= Round(lh * (dh / 2) / h0 * zy / 100);
      dxDst += Round(lw * dw / w0 * zx / 100);
      dyDst += Round(lh * dh / h0 * zy / 100);
    }
    xSrc = std::max(0, xSrc - dw / 2);
    ySrc = std::max(0, ySrc - dh / 2);
    dxSrc += dw;
    dySrc += dh;
  }
  // Transparency, operation and opacity take effect only in this call, on the way to the
  // destination; the source bitmap does not carry them.
  Source->RenderToTIEBitmap(DstBitmap, XLUT, YLUT, UpdRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc,
                            EnableAlpha, SolidBackground, fTransparency, Filter, true, fOperation, fOpacity);
}
