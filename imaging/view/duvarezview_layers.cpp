// The editing view's layer list: the current layer and the working bitmap that follows it, adding,
// inserting, removing, clearing, moving, reconfiguring, converting and merging layers, hit tests, and the
// undo snapshots these operations take before they change anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iemsg.h"
#include "imaging/view/ieviewutil.h"
#include "platform/core/Strings.h"

namespace {

struct TUndoEntry {
  int Caption;
  TIEUndoSource Source;
  int32_t Operation;
};
constexpr TUndoEntry kUndoRemove{IEMSG_REMOVELAYER, ieuObjectsAndLayers, 122};
constexpr TUndoEntry kUndoMerge{IEMSG_MERGELAYERS, ieuObjectsAndLayers, 123};
constexpr TUndoEntry kUndoArrange{IEMSG_ARRANGELAYERS, ieuObjectsAndLayers, 124};
constexpr TUndoEntry kUndoConvert{IEMSG_CONVERTTOIMAGELAYER, ieuObjectsAndLayers, 999};

// Caption and operation number of inserting a layer of each kind.
bool InsertUndoEntry(TIELayerKind Kind, TUndoEntry& Entry) {
  switch (Kind) {
    case ielkImage: Entry = {IEMSG_ADDIMAGELAYER, ieuObjectsAndLayers, 114}; return true;
    case ielkShape: Entry = {IEMSG_ADDSHAPELAYER, ieuObjectsAndLayers, 115}; return true;
    case ielkLine: Entry = {IEMSG_ADDLINELAYER, ieuObjectsAndLayers, 116}; return true;
    case ielkPolyline: Entry = {IEMSG_ADDPOLYLINELAYER, ieuObjectsAndLayers, 117}; return true;
    case ielkText: Entry = {IEMSG_ADDTEXTLAYER, ieuObjectsAndLayers, 118}; return true;
  }
  return false;
}

// Restores a view's navigator link when the scope ends.
struct TNavigatorDetach {
  TDuvarEzView* View;
  TDuvarEzView* Nav;
  explicit TNavigatorDetach(TDuvarEzView* V) : View(V), Nav(V->Navigator()) {
    if (Nav) View->SetNavigator(nullptr);
  }
  ~TNavigatorDetach() {
    if (Nav) try {
        View->SetNavigator(Nav);
      } catch (...) {
      }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Queries and the current layer

TIELayer* TDuvarEzView::GetCurrentLayer() { return GetLayer(fLayersCurrent); }

TIELayer* TDuvarEzView::GetLayer(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(fLayers.size())) return nullptr;
  return fLayers[static_cast<size_t>(Index)].get();
}

int32_t TDuvarEzView::fIEBitmap_Width() {
  if (fIEBitmapValid && fIEBitmap) return fIEBitmap->Width();
  TIELayer* l = GetCurrentLayer();
  return l ? l->Width() : 0;
}

int32_t TDuvarEzView::fIEBitmap_Height() {
  if (fIEBitmapValid && fIEBitmap) return fIEBitmap->Height();
  TIELayer* l = GetCurrentLayer();
  return l ? l->Height() : 0;
}

bool TDuvarEzView::GetModified() { return fModified || (fIEBitmap && fIEBitmap->Modified()); }

void TDuvarEzView::SetModified(bool Value) {
  fModified = Value;
  if (!Value && fIEBitmap) fIEBitmap->SetModified(false);
}

bool TDuvarEzView::MouseChangingLayers() {
  return fMovingLayer >= 0 || fRotatingLayer >= 0 || fLayerResizing != ieNone;
}

int32_t TDuvarEzView::LayersSelCount(bool bCountBackgroundLayer) {
  if (!fLayerOptions.Contains(loAllowMultiSelect)) {
    // One layer at a time: the current one counts as selected.
    if (bCountBackgroundLayer) return fLayersCurrent >= 0 ? 1 : 0;
    return fLayersCurrent > 0 ? 1 : 0;
  }
  int32_t n = 0;
  for (size_t i = bCountBackgroundLayer ? 0 : 1; i < fLayers.size(); ++i)
    if (fLayers[i]->Selected()) ++n;
  return n;
}

int32_t TDuvarEzView::MultiSelectedLayersCount() {
  int32_t n = 0;
  for (auto& l : fLayers)
    if (l->Selected()) ++n;
  return n;
}

std::vector<int32_t> TDuvarEzView::MultiSelectedLayersList() {
  std::vector<int32_t> list;
  for (int32_t i = 0; i < GetLayersCount(); ++i)
    if (fLayers[static_cast<size_t>(i)]->Selected()) list.push_back(i);
  return list;
}

void TDuvarEzView::SyncBitmapToCurrentLayer() {
  if (fLayers.empty()) {
    fIEBitmap = nullptr;
    fBitmap = nullptr;
    fIEBitmapValid = false;
    return;
  }
  if (fLayersCurrent >= GetLayersCount()) fLayersCurrent = GetLayersCount() - 1;
  // The layer kinds other than image draw into a shared scratch bitmap: the working bitmap stays layer 0's.
  TIELayer* cur = GetCurrentLayer();
  fIEBitmapValid = cur && cur->Kind() == ielkImage;
  fIEBitmap = fIEBitmapValid ? cur->GetBitmap() : fLayers[0]->GetBitmap();
  fBitmap = fIEBitmap && fIEBitmap->Location() == ieTBitmap ? fIEBitmap->VclBitmap() : nullptr;
}

bool TDuvarEzView::SyncLayers() {
  SyncBitmapToCurrentLayer();
  if (Center() && MouseChangingLayers()) return false;
  TIERectangle r;
  if (fLayerOptions.Contains(loDynamicCanvas)) {
    r = LayersRect(false, false);
  } else {
    TIELayer* l0 = fLayers[0].get();
    r = TIERectangle{l0->PosX(), l0->PosY(), l0->Width(), l0->Height()};
  }
  const bool changed = !(r == fLayersRect);
  fLayersRect = r;
  return changed;
}

void TDuvarEzView::SetLayersCurrent(int32_t Value) { SetLayersCurrentEx(Value, false, false, true); }

bool TDuvarEzView::SetLayersCurrentEx(int32_t Value, bool UserAction, bool DeselectOthers, bool DoUpdate) {
  bool moved = false;
  const bool changed = ChangeLayersCurrent(Value, UserAction, DeselectOthers, moved);
  if (moved) CallBitmapChangeEvents();
  if (changed && DoUpdate) {
    if (UserAction && fLayersFastDrawing == iefDelayed) {
      fStable = fDelayZoomTicks;
      StartAnimPolyTimer();
    } else
      Update();
  }
  return changed;
}

bool TDuvarEzView::ChangeLayersCurrent(int32_t Value, bool UserAction, bool DeselectOthers, bool& Moved) {
  Moved = false;
  bool changed = false;
  const int32_t count = GetLayersCount();
  const bool multi = fLayerOptions.Contains(loAllowMultiSelect);
  if (DeselectOthers && multi)
    for (int32_t i = 0; i < count; ++i) {
      TIELayer* l = fLayers[static_cast<size_t>(i)].get();
      if (i == Value || !l->fSelected) continue;
      l->fSelected = false;
      if (UserAction) DoLayerNotify(i, ielDeselected);
      changed = true;
    }
  if (Value >= 0 && Value < count && Value != fLayersCurrent) {
    // The selection goes with the change: pushed here, laid back over the new layer at the same place of
    // the picture.
    // A change that fails half-way is undone whole: the index, the working bitmap (which the processing
    // object still holds, since it hears of the change only at the end), the stack and the selection.
    const int32_t oldCurrent = fLayersCurrent;
    const size_t oldSaved = fSavedSelection.size();
    bool carry = false;
    if (fLayersCurrent >= 0 && fLayersCurrent < count) {
      SyncBitmapToCurrentLayer();
      carry = fSel;
      if (carry) SaveSelection();
    }
    try {
      fLayersCurrent = Value;
      while (!fLayers[static_cast<size_t>(Value)]->Selectable() && Value != 0 && fLayersSelectConstrains) {
        --Value;
        fLayersCurrent = Value;
      }
      SyncBitmapToCurrentLayer();
      if (carry) RestoreSelection(true, iersSyncLayers);
    } catch (...) {
      fLayersCurrent = oldCurrent;
      SyncBitmapToCurrentLayer();
      if (fSavedSelection.size() > oldSaved) {
        try {
          RestoreSelection(false, iersNone);
        } catch (...) {
          // The selection read back as it was saved a moment ago; failing here leaves what the first
          // failure left.
        }
        fSavedSelection.resize(oldSaved);
      }
      throw;
    }
    Moved = true;
    changed = true;
  }
  if (multi && Value >= 0 && Value < count && !fLayers[static_cast<size_t>(Value)]->fSelected) {
    TIELayer* l = fLayers[static_cast<size_t>(Value)].get();
    l->fSelected = true;
    SelectByGroupIndex(l->GroupIndex(), true, UserAction);
    SelectMaskOfLayer(Value, true, UserAction);
    changed = true;
  }
  return changed;
}

void TDuvarEzView::SelectByGroupIndex(int32_t GroupIndex, bool Select, bool UserAction) {
  if (GroupIndex == 0) return;
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = fLayers[static_cast<size_t>(i)].get();
    if (l->GroupIndex() != GroupIndex) continue;
    l->fSelected = Select;
    SelectMaskOfLayer(i, Select, UserAction);
    if (UserAction) DoLayerNotify(i, Select ? ielSelected : ielDeselected);
  }
}

void TDuvarEzView::SelectMaskOfLayer(int32_t LayerIdx, bool Select, bool UserAction) {
  if (!fLayerOptions.Contains(loAutoSelectMask)) return;
  TIELayer* m = GetLayer(LayerIdx + 1);
  if (LayerIdx < 0 || !m || !m->IsMask() || m->fSelected == Select) return;
  m->fSelected = Select;
  if (UserAction) DoLayerNotify(LayerIdx + 1, Select ? ielSelected : ielDeselected);
}

// ---------------------------------------------------------------------------------------------------
// Inserting

int32_t TDuvarEzView::LayersInsertEx(int32_t Position, TIELayerKind Kind, int32_t PosX, int32_t PosY, int32_t Width,
                                     int32_t Height, TIEBitmap* SrcBitmap, bool DoCopyBitmap, bool DoSaveUndo,
                                     bool AssignDefaults, bool SelLayer) {
  SyncBitmapToCurrentLayer();
  TUndoEntry undo{};
  if (!InsertUndoEntry(Kind, undo))
    throw EIEException("Layer insertion error - Invalid Type: " + std::to_string(static_cast<int>(Kind)));
  // The step joins once the layer is in the list: an insert that fails leaves the undo lists as they were.
  TIEUndoStep step;
  if (DoSaveUndo) step = GetDuvarEzProc()->PrepareUndo(iemsg(undo.Caption), undo.Source, true, undo.Operation);

  const int32_t count = GetLayersCount();
  int32_t target = std::clamp(Position, 0, count);
  // A new layer never separates a layer from its mask.
  if (target < count && fLayers[static_cast<size_t>(target)]->IsMask()) --target;
  if (target <= 0) target = Kind == ielkImage ? 0 : 1;

  std::unique_ptr<TIELayer> layer;
  switch (Kind) {
    case ielkImage:
      if (SrcBitmap) {
        std::unique_ptr<TIEBitmap> own;
        if (DoCopyBitmap) {
          own = std::make_unique<TIEBitmap>();
          own->Assign(SrcBitmap);
        }
        TIEBitmap* b = own ? own.get() : SrcBitmap;
        layer = std::make_unique<TIEImageLayer>(this, b, true);
        own.release();
      } else {
        std::unique_ptr<TIEImageLayer> img;
        if (Width > 0 && Height > 0) {
          img = std::make_unique<TIEImageLayer>(this, Width, Height);
        } else {
          img = std::make_unique<TIEImageLayer>(this, fIEBitmap, false);
          if (!fIEBitmapValid) {
            img->SetWidth(fIEBitmap_Width());
            img->SetHeight(fIEBitmap_Height());
          }
        }
        img->fBitmap->Fill(static_cast<double>(ColorToRGB(fBackground)));
        img->fBitmap->RemoveAlphaChannel(false);
        layer = std::move(img);
      }
      break;
    case ielkShape: layer = std::make_unique<TIEShapeLayer>(this); break;
    case ielkLine: layer = std::make_unique<TIELineLayer>(this); break;
    case ielkPolyline: layer = std::make_unique<TIEPolylineLayer>(this); break;
    case ielkText: layer = std::make_unique<TIETextLayer>(this); break;
  }
  if (Width > 0) layer->SetWidth(Width);
  if (Height > 0) layer->SetHeight(Height);

  if (PosX != -1 && PosY != -1) {
    layer->SetPosX(PosX);
    layer->SetPosY(PosY);
  } else {
    // Automatic placement cascades from the top-left corner in steps of 40 and wraps back.
    const double w = layer->Width(), h = layer->Height();
    const double cw = fZoomX > 0 ? GetClientWidth() / (fZoomX / 100.0) : 0;
    const double ch = fZoomY > 0 ? GetClientHeight() / (fZoomY / 100.0) : 0;
    if (w + 90 < cw && h + 90 < ch) {
      fNextLayerPosition += 40;
      if (w + fNextLayerPosition + 50 > cw || h + fNextLayerPosition + 50 > ch) fNextLayerPosition = 40;
      layer->SetPosX(fNextLayerPosition);
      layer->SetPosY(fNextLayerPosition);
    }
  }
  if (AssignDefaults && fLayerDefaults && !fLayerDefaults->empty()) {
    TIELayerProps props;
    for (const std::string& line : *fLayerDefaults) props.push_back(UTF8ToString(line));
    layer->SetProperties(props);
  }
  fLayers.insert(fLayers.begin() + target, std::move(layer));
  step.Commit();

  const int32_t newCurrent = SelLayer ? target : fLayersCurrent;
  fLayersCurrent = -1;
  SetLayersCurrentEx(newCurrent, false, true, true);
  return target;
}

int32_t TDuvarEzView::LayersAddEx(TIELayerKind Kind, int32_t PosX, int32_t PosY, int32_t Width, int32_t Height,
                                  TIEBitmap* SrcBitmap, bool DoCopyBitmap, bool DoSaveUndo, bool AssignDefaults,
                                  bool SelLayer) {
  return LayersInsertEx(GetLayersCount(), Kind, PosX, PosY, Width, Height, SrcBitmap, DoCopyBitmap, DoSaveUndo,
                        AssignDefaults, SelLayer);
}

namespace {
bool UndoByCode(TDuvarEzView* V) {
  return V->GetDuvarEzProc()->AutoUndo() && V->LayerOptions().Contains(loAutoUndoChangesByCode);
}

// The layer objects in order: a conversion or a merge replaces them, so a change shows.
std::vector<TIELayer*> LayerObjects(TDuvarEzView* V) {
  std::vector<TIELayer*> out;
  for (int32_t i = 0; i < V->GetLayersCount(); ++i) out.push_back(V->GetLayer(i));
  return out;
}

// The undo step of a change that failed: it joins (and is told of) only when the layers had already
// changed, so that what was done can be undone; otherwise it goes.
void SettleFailedStep(TIEUndoStep& Step, bool Changed) noexcept {
  if (!Changed) {
    Step.Drop();
    return;
  }
  try {
    Step.Commit();
  } catch (...) {
  }
}
}  // namespace

// Every short insert form ends alike: the event with the position asked for and the current layer's kind.
#define IE_INSERT_DONE(Position)                                                       \
  do {                                                                                 \
    if (OnNewLayer) OnNewLayer(this, Position, GetCurrentLayer()->Kind());             \
    ImageChange();                                                                     \
  } while (false)

void TDuvarEzView::LayersInsert(int32_t Position, TIELayerKind Kind) {
  LayersInsertEx(Position, Kind, -1, -1, 0, 0, nullptr, false, UndoByCode(this), true, true);
  IE_INSERT_DONE(Position);
}

void TDuvarEzView::LayersInsert(int32_t Position, int32_t Width, int32_t Height, TIEPixelFormat PixelFormat,
                                int32_t PosX, int32_t PosY) {
  // The layer owns the bitmap from its creation on.
  LayersInsertEx(Position, ielkImage, PosX, PosY, -1, -1,
                 new TIEBitmap(std::max(Width, 1), std::max(Height, 1), PixelFormat), false, UndoByCode(this), true,
                 true);
  IE_INSERT_DONE(Position);
}

void TDuvarEzView::LayersInsert(int32_t Position, const String& FileName, int32_t PosX, int32_t PosY) {
  // A file that cannot be read leaves the view as it was: the layer goes again without a change notice, the
  // current layer and the marks of the others come back, and the undo step taken before the insert is
  // dropped, so that it joins (and is told of) only once the file is in.
  const int32_t oldCurrent = fLayersCurrent;
  std::vector<std::pair<TIELayer*, bool>> old;
  for (const auto& l : fLayers) old.emplace_back(l.get(), l->fSelected);
  const auto takeBack = [&] {
    // The new layer is the one the old list does not have at its place (the insert may have failed after
    // it joined).
    size_t idx = 0;
    while (idx < old.size() && idx < fLayers.size() && fLayers[idx].get() == old[idx].first) ++idx;
    if (fLayers.size() <= old.size()) return;
    std::unique_ptr<TIELayer> gone = fLayers.Take(idx);
    fLayersCurrent = -1;
    SetLayersCurrentEx(oldCurrent, false, false, true);
    for (size_t i = 0; i < old.size(); ++i) fLayers[i]->fSelected = old[i].second;
  };
  TIEUndoStep step;
  try {
    if (UndoByCode(this)) {
      SyncBitmapToCurrentLayer();
      TUndoEntry undo{};
      InsertUndoEntry(ielkImage, undo);
      step = GetDuvarEzProc()->PrepareUndo(iemsg(undo.Caption), undo.Source, true, undo.Operation);
    }
    LayersInsertEx(Position, ielkImage, PosX, PosY, 0, 0, nullptr, false, false, true, true);
    if (!GetDuvarEzIO()->LoadFromFile(FileName, true)) {
      takeBack();
      return;
    }
  } catch (...) {
    takeBack();
    throw;
  }
  step.Commit();
  IE_INSERT_DONE(Position);
}

void TDuvarEzView::LayersInsert(int32_t Position, TIEBitmap* Bitmap, bool DoCopy) {
  LayersInsertEx(Position, ielkImage, -1, -1, 0, 0, Bitmap, DoCopy, UndoByCode(this), true, true);
  IE_INSERT_DONE(Position);
}

void TDuvarEzView::LayersInsert(int32_t Position, TIEShape Shape, int32_t PosX, int32_t PosY, int32_t Width,
                                int32_t Height) {
  LayersInsertEx(Position, ielkShape, PosX, PosY, Width, Height, nullptr, false, UndoByCode(this), true, true);
  if (auto* s = dynamic_cast<TIEShapeLayer*>(GetCurrentLayer())) s->SetShape(Shape);
  IE_INSERT_DONE(Position);
}

void TDuvarEzView::LayersInsert(int32_t Position, const String& Text, int32_t FontSize, TColor FontColor,
                                const String& FontName, TFontStyles FontStyle, int32_t PosX, int32_t PosY) {
  LayersInsertEx(Position, ielkText, PosX, PosY, 0, 0, nullptr, false, UndoByCode(this), true, true);
  if (auto* t = dynamic_cast<TIETextLayer*>(GetCurrentLayer())) {
    t->SetText(Text);
    TFont f(t->Font());
    if (!FontName.empty()) f.SetName(FontName);
    if (FontSize > 0) f.SetSize(FontSize);
    if (FontColor != clNone) f.SetColor(FontColor);
    if (!FontStyle.Empty()) f.SetStyle(FontStyle);
    t->SetFont(f);
    t->SizeToText();
  }
  IE_INSERT_DONE(Position);
}

#undef IE_INSERT_DONE

int32_t TDuvarEzView::LayersAdd(TIELayerKind Kind) {
  const int32_t n = GetLayersCount();
  LayersInsert(n, Kind);
  return n;
}

int32_t TDuvarEzView::LayersAdd(int32_t Width, int32_t Height, TIEPixelFormat PixelFormat, int32_t PosX, int32_t PosY) {
  const int32_t n = GetLayersCount();
  LayersInsert(n, Width, Height, PixelFormat, PosX, PosY);
  return n;
}

int32_t TDuvarEzView::LayersAdd(const String& FileName, int32_t PosX, int32_t PosY) {
  const int32_t n = GetLayersCount();
  LayersInsert(n, FileName, PosX, PosY);
  return n;
}

int32_t TDuvarEzView::LayersAdd(TIEBitmap* Bitmap, bool DoCopy) {
  const int32_t n = GetLayersCount();
  LayersInsert(n, Bitmap, DoCopy);
  return n;
}

int32_t TDuvarEzView::LayersAdd(TIEShape Shape, int32_t PosX, int32_t PosY, int32_t Width, int32_t Height) {
  const int32_t n = GetLayersCount();
  LayersInsert(n, Shape, PosX, PosY, Width, Height);
  return n;
}

int32_t TDuvarEzView::LayersAdd(const String& Text, int32_t FontSize, TColor FontColor, const String& FontName,
                                TFontStyles FontStyle, int32_t PosX, int32_t PosY) {
  const int32_t n = GetLayersCount();
  LayersInsert(n, Text, FontSize, FontColor, FontName, FontStyle, PosX, PosY);
  return n;
}

// ---------------------------------------------------------------------------------------------------
// Removing and clearing

void TDuvarEzView::LayersRemove(int32_t Idx) { LayersRemoveEx(Idx, UndoByCode(this)); }

void TDuvarEzView::LayersRemoveEx(int32_t LyrIndex, bool SaveUndo) {
  if (LyrIndex == -1) {
    LayersClear();
    return;
  }
  if (LyrIndex != -2 && (LyrIndex < 0 || LyrIndex >= GetLayersCount())) return;
  // The step joins once the removal is done: one that fails before a layer went (or layer 0 was emptied)
  // leaves the undo lists as they were, one that fails partway keeps its step.
  TIEUndoStep undo;
  if (SaveUndo)
    undo = GetDuvarEzProc()->PrepareUndo(iemsg(kUndoRemove.Caption), kUndoRemove.Source, true, kUndoRemove.Operation);
  if (LyrIndex == -2 && !fLayerOptions.Contains(loAllowMultiSelect)) LyrIndex = fLayersCurrent;

  const int32_t oldCurrent = fLayersCurrent;
  SyncBitmapToCurrentLayer();
  int32_t cur = fLayersCurrent;
  // Removing one entry shifts the current index the way the list shifts.
  bool changed = false;
  std::exception_ptr failed;
  const auto eraseAt = [&](int32_t k) {
    changed = true;
    fLayers.erase(fLayers.begin() + k);
    if (cur == k)
      cur = -1;
    else if (cur > k)
      --cur;
    if (cur >= GetLayersCount()) cur = -1;
  };
  try {
    for (int32_t i = GetLayersCount() - 1; i >= 0; --i) {
      if (i >= GetLayersCount()) continue;
      TIELayer* l = fLayers[static_cast<size_t>(i)].get();
      const bool target = LyrIndex == -2 ? l->Selected() : i == LyrIndex;
      if (!target) continue;
      if (i == 0) {
        // Layer 0 goes only when an image layer that is not a mask takes its place; otherwise it is emptied.
        TIELayer* next = GetLayer(1);
        if (next && next->IsMask()) next = GetLayer(2);
        if (!next || next->Kind() != ielkImage || next->IsMask()) {
          static_cast<TIEImageLayer*>(l)->Clear(clWhite, 1, 1);
          changed = true;
          if (LyrIndex != -2) break;
          continue;
        }
      }
      TIELayer* above = GetLayer(i + 1);
      if (above && above->IsMask()) eraseAt(i + 1);
      eraseAt(i);
      if (LyrIndex != -2) break;
    }
  } catch (...) {
    fLayersCurrent = cur;
    if (!changed) throw;
    failed = std::current_exception();
  }
  fLayersCurrent = cur;
  // What was removed stays removed: the step joins, and the view gets a current layer and is shown also
  // when a notice's handler raises or a later layer failed.
  ieview::TNotices notices;
  notices.Run([&] { undo.Commit(); });
  notices.Run([&] {
    if (cur == -1)
      SetLayersCurrent(std::min(oldCurrent, GetLayersCount() - 1));
    else
      Update();  // the removed layers must leave the screen whichever layer stays current
  });
  notices.Run([&] { ImageChange(); });
  if (failed) std::rethrow_exception(failed);
  notices.RaiseFirst();
}

void TDuvarEzView::LayersClear() { LayersClear(true, nullptr); }

void TDuvarEzView::LayersClear(bool ClearPicture, const std::function<void()>& Then) {
  // Layer 0 stays and is cleared first: that is the only step that can fail, and it fails before the other
  // layers go. The notices come once the clear is complete, so one that fails cannot leave the view with
  // its layers gone and the clear half done.
  if (TIEBitmap* b = fLayers[0]->GetBitmap(); b && ClearPicture) {
    b->Fill(static_cast<double>(ColorToRGB(fBackground)));
    b->RemoveAlphaChannel(false);
  }
  while (fLayers.size() > 1) fLayers.pop_back();
  fLayersCurrent = -1;  // no selection is carried over from a removed layer
  bool moved = false;
  ChangeLayersCurrent(0, false, false, moved);
  TIELayer* l0 = fLayers[0].get();
  l0->SetDefaults();
  l0->fVisibleBox = false;
  l0->fLocked = true;
  ieview::TNotices notices;
  // The caller's end of the clear comes before the notices, which come whatever it raises.
  if (Then) notices.Run(Then);
  if (moved) notices.Run([&] { CallBitmapChangeEvents(); });
  notices.Run([&] { Update(); });
  notices.Run([&] { ImageChange(); });
  notices.RaiseFirst();
}

void TDuvarEzView::FinishListChange(int32_t Index, TIEUndoStep& Step) {
  // From no current layer nothing is carried over: this allocates nothing and cannot fail.
  fLayersCurrent = -1;
  bool moved = false;
  ChangeLayersCurrent(Index, false, false, moved);
  ieview::TNotices notices;
  if (moved) notices.Run([&] { CallBitmapChangeEvents(); });
  notices.Run([&] { Step.Commit(); });
  notices.Run([&] { Update(); });
  notices.RaiseFirst();
}

// ---------------------------------------------------------------------------------------------------
// Moving

void TDuvarEzView::LayersMove(int32_t CurIndex, int32_t NewIndex) {
  const int32_t count = GetLayersCount();
  if (CurIndex != -2 && (CurIndex < 0 || CurIndex >= count)) return;
  // The step joins once the move is done (one that moves nothing takes it too, as it ran), not when it fails.
  TIEUndoStep undo;
  if (UndoByCode(this))
    undo = GetDuvarEzProc()->PrepareUndo(iemsg(kUndoArrange.Caption), kUndoArrange.Source, true,
                                         kUndoArrange.Operation);
  if (CurIndex == -2 && !fLayerOptions.Contains(loAllowMultiSelect)) CurIndex = fLayersCurrent;

  SyncBitmapToCurrentLayer();
  TIELayer* current = GetCurrentLayer();
  // The new order is worked out aside; the list takes it whole, or not at all when it would leave another
  // kind than an image layer at 0 (the picture moved above a shape is a shape moved to 0).
  std::vector<TIELayer*> order = LayerObjects(this);
  const auto indexOf = [&order](TIELayer* l) {
    return static_cast<int32_t>(std::find(order.begin(), order.end(), l) - order.begin());
  };
  const auto moveTo = [&order](int32_t From, int32_t To) {
    TIELayer* item = order[static_cast<size_t>(From)];
    order.erase(order.begin() + From);
    order.insert(order.begin() + To, item);
  };
  const auto arrange = [&] {
    if (CurIndex >= 0) {
      TIELayer* layer = order[static_cast<size_t>(CurIndex)];
      switch (NewIndex) {
        case -9: NewIndex = 0; break;
        case -8: NewIndex = CurIndex - 1; break;
        case -7: NewIndex = CurIndex + 1; break;
        case -6: NewIndex = count - 1; break;
        default: break;
      }
      if (NewIndex == 0 && layer->Kind() != ielkImage) NewIndex = 1;
      if (NewIndex < 0 || NewIndex >= count || NewIndex == CurIndex) return;
      TIELayer* mask = layer->GetLayerMask();
      // One step up passes over the layer's own mask; with the mask on top there is nothing to pass.
      if (mask && NewIndex == CurIndex + 1) NewIndex = CurIndex + 2;
      if (NewIndex >= count) return;
      moveTo(CurIndex, NewIndex);
      if (mask) moveTo(indexOf(mask), indexOf(layer) + (indexOf(mask) > indexOf(layer) ? 1 : 0));
      return;
    }
    std::vector<TIELayer*> items;
    bool allImages = true;
    for (int32_t i = 0; i < count; ++i) {
      TIELayer* l = order[static_cast<size_t>(i)];
      const bool ownerSelected = l->IsMask() && i > 0 && order[static_cast<size_t>(i - 1)]->Selected();
      if (!l->Selected() && !ownerSelected) continue;
      items.push_back(l);
      allImages = allImages && l->Kind() == ielkImage;
    }
    if (items.empty()) return;
    const int32_t first = indexOf(items.front()), last = indexOf(items.back());
    switch (NewIndex) {
      case -9: NewIndex = 0; break;
      case -8: NewIndex = std::max(first - 1, 0); break;
      case -7: NewIndex = std::min(last + 1, count - 1); break;
      case -6: NewIndex = count - 1; break;
      default: break;
    }
    if (NewIndex == 0 && !allImages) NewIndex = 1;
    if (NewIndex < 0 || NewIndex >= count) return;
    if (first < NewIndex) {
      for (TIELayer* l : items) moveTo(indexOf(l), NewIndex);
    } else {
      for (auto it = items.rbegin(); it != items.rend(); ++it) moveTo(indexOf(*it), NewIndex);
    }
  };
  arrange();

  // Nothing below allocates until the layer that was current is current again at its new place.
  if (TIELayerList::CanBeBottom(order.front())) fLayers.Arrange(order);
  FinishListChange(current ? std::max(current->GetIndex(), 0) : 0, undo);
}

// ---------------------------------------------------------------------------------------------------
// Properties and conversion

void TDuvarEzView::LayersSetPropertiesEx(int32_t LayerIndex, const TIELayerProps* Props, const String& PropName,
                                         const String& Value, bool SaveUndo, const String& UndoMsg) {
  if (LayerIndex < -2 || LayerIndex >= GetLayersCount()) return;
  if (LayerIndex == -2 && !fLayerOptions.Contains(loAllowMultiSelect)) LayerIndex = fLayersCurrent;
  // The step joins once the properties are set; a change that fails on a later layer keeps it for those set.
  TIEUndoStep undo;
  if (SaveUndo && GetDuvarEzProc()->AutoUndo())
    undo = GetDuvarEzProc()->PrepareUndo(UndoMsg.empty() ? iemsg(IEMSG_SETLAYERPROPERTIES) : UndoMsg, ieuLayer,
                                         true, 125);
  bool changed = false;
  const auto set = [&](TIELayer* l) {
    if (Props)
      l->SetProperties(*Props);
    else
      l->SetProperties(PropName, Value);
    changed = true;
  };
  try {
    if (LayerIndex >= 0) {
      set(fLayers[static_cast<size_t>(LayerIndex)].get());
    } else {
      for (int32_t i = GetLayersCount() - 1; i >= 0; --i) {
        TIELayer* l = fLayers[static_cast<size_t>(i)].get();
        if (LayerIndex == -1 || l->Selected()) set(l);
      }
    }
  } catch (...) {
    if (changed) try {
        undo.Commit();
      } catch (...) {
      }
    throw;
  }
  undo.Commit();
  Update();
}

void TDuvarEzView::LayersSetProperties(int32_t LayerIndex, const TIELayerProps& Props) {
  LayersSetPropertiesEx(LayerIndex, &Props, String(), String(), fLayerOptions.Contains(loAutoUndoChangesByCode),
                        String());
}

void TDuvarEzView::LayersSetProperties(int32_t LayerIndex, const String& PropName, const String& Value) {
  LayersSetPropertiesEx(LayerIndex, nullptr, PropName, Value, fLayerOptions.Contains(loAutoUndoChangesByCode),
                        String());
}

void TDuvarEzView::LayersConvertToImageLayersEx(int32_t LayerIdx, double QualityFactor, bool CropAlpha,
                                                bool ConvertImages, bool DoSaveUndo) {
  if (LayerIdx != -1 && LayerIdx != -2 && (LayerIdx < 1 || LayerIdx >= GetLayersCount())) return;
  TIEUndoStep step;
  std::vector<TIELayer*> before;
  if (DoSaveUndo) {
    before = LayerObjects(this);
    step = GetDuvarEzProc()->PrepareUndo(iemsg(kUndoConvert.Caption), kUndoConvert.Source, true,
                                         kUndoConvert.Operation);
  }
  int32_t current = fLayersCurrent;
  try {
    SyncBitmapToCurrentLayer();
    for (int32_t i = 0; i < GetLayersCount(); ++i) {
      TIELayer* l = fLayers[static_cast<size_t>(i)].get();
      const bool target = LayerIdx == -1 || (LayerIdx == -2 ? l->Selected() : i == LayerIdx);
      if (!target) continue;
      if (l->Kind() != ielkImage) {
        auto img = std::make_unique<TIEImageLayer>(this, l, QualityFactor, CropAlpha);
        fLayers.Replace(static_cast<size_t>(i), std::move(img));
        current = i;
      } else if (ConvertImages) {
        // A rotation baked into the pixels is a change whether or not the rest follows.
        before.clear();
        LayersFixRotations(i);
      }
    }
  } catch (...) {
    SettleFailedStep(step, step.Pending() && LayerObjects(this) != before);
    throw;
  }
  step.Commit();
  fLayersCurrent = -1;
  SetLayersCurrentEx(current, false, true, false);
}

void TDuvarEzView::LayersConvertToImageLayers(int32_t LayerIdx, double QualityFactor, bool CropAlpha,
                                              bool ConvertImages) {
  LayersConvertToImageLayersEx(LayerIdx, QualityFactor, CropAlpha, ConvertImages, UndoByCode(this));
  Update();
}

// ---------------------------------------------------------------------------------------------------
// Merging
//
// A merge makes everything it needs aside (the merged layer, and the image layers it draws other kinds
// into) while the list stays as it was: a merge that fails leaves the layers, the current layer and the
// undo lists untouched. Only then the list changes, without allocating, and the view takes its new current
// layer before anyone hears of it; the bitmap change, the undo step and the repaint follow, each one run
// whatever an earlier one raised (FinishListChange).

namespace {
// Position and flags of a merged layer that replaces Lower (and Upper).
void PlaceMerged(TIELayer* Merged, TIELayer* Lower, TIELayer* Upper, bool LowerIsLayer0, bool LayersCropped) {
  if (LowerIsLayer0) {
    const bool cropped = LayersCropped || Upper->Cropped();
    int32_t x = Lower->PosX(), y = Lower->PosY();
    if (!cropped && Upper->PosX() < x) x = Upper->PosX();
    if (!cropped && Upper->PosY() < y) y = Upper->PosY();
    Merged->SetPosX(x);
    Merged->SetPosY(y);
  } else {
    Merged->SetPosX(std::min(Lower->PosX(), Upper->PosX()));
    Merged->SetPosY(std::min(Lower->PosY(), Upper->PosY()));
  }
  Merged->fLocked = Lower->Locked();
  Merged->fVisibleBox = Lower->VisibleBox();
  Merged->fSelectable = Lower->Selectable();
}

// A merge too large to make is refused before any layer is drawn into an image layer or undo is taken.
// Crop: the result is cut to the lower layer's box.
void CheckMergeOfTwo(TIELayer* Lower, TIELayer* Upper, bool Crop) {
  IELayersMergeCheck({{Lower, false}, {Upper, Crop}, {Upper->GetLayerMask(), true}}, 2.0);
}

// Lo and Up (image layers) merged into Destination: Up over Lo limited by Mask, or, when Up is itself a
// mask, Lo limited by it over full transparency.
void MergePair(TDuvarEzView* V, TIELayer* Lo, TIELayer* Up, TIELayer* Mask, bool LowerAbove0, TIEBitmap* Destination) {
  if (Up->IsMask()) {
    TIEImageLayer scratch(V, Lo->GetBitmap(), false);
    scratch.fBitmap->Fill(0.0);
    scratch.fBitmap->AlphaChannel()->Fill(0.0);
    IELayersMerge(&scratch, Lo, Up, Destination, V->LayersMergeFilter(), V->Background(), LowerAbove0, false);
  } else {
    IELayersMerge(Lo, Up, Mask, Destination, V->LayersMergeFilter(), V->Background(), LowerAbove0, false);
  }
}
}  // namespace

void TDuvarEzView::LayersMergeTo(int32_t Layer1, int32_t Layer2, TIEBitmap* Destination) {
  const int32_t count = GetLayersCount();
  if (!Destination || Layer1 == Layer2 || Layer1 < 0 || Layer2 < 0 || Layer1 >= count || Layer2 >= count) return;
  const int32_t lower = std::min(Layer1, Layer2), upper = std::max(Layer1, Layer2);
  TIELayer* up0 = fLayers[static_cast<size_t>(upper)].get();
  CheckMergeOfTwo(fLayers[static_cast<size_t>(lower)].get(), up0, up0->Cropped() && lower == 0);
  for (int32_t i : {Layer1, Layer2})
    if (fLayers[static_cast<size_t>(i)]->Kind() != ielkImage) LayersConvertToImageLayersEx(i, 2.0, true, false, false);
  TIELayer* up = fLayers[static_cast<size_t>(upper)].get();
  MergePair(this, fLayers[static_cast<size_t>(lower)].get(), up, up->GetLayerMask(), lower > 0, Destination);
}

void TDuvarEzView::LayersMerge(int32_t Layer1, int32_t Layer2, bool RemoveUpperLayer) {
  const int32_t count = GetLayersCount();
  // Equal indices would free one layer twice.
  if (Layer1 == Layer2 || Layer1 < 0 || Layer2 < 0 || Layer1 >= count || Layer2 >= count) return;
  const int32_t lower = std::min(Layer1, Layer2), upper = std::max(Layer1, Layer2);
  TIELayer* lo0 = fLayers[static_cast<size_t>(lower)].get();
  TIELayer* up0 = fLayers[static_cast<size_t>(upper)].get();
  CheckMergeOfTwo(lo0, up0, (up0->Cropped() || fLayersCropped) && lower == 0);
  TIEUndoStep step;
  if (UndoByCode(this))
    step = GetDuvarEzProc()->PrepareUndo(iemsg(kUndoMerge.Caption), kUndoMerge.Source, true, kUndoMerge.Operation);
  TNavigatorDetach nav(this);

  // The layers of other kinds are drawn into image layers as LayersMergeTo draws them; an upper layer that
  // stays, stays so drawn.
  TIELayer* mask = up0->GetLayerMask();
  const bool wasCropped = up0->fCropped;
  std::unique_ptr<TIEImageLayer> merged, loImage, upImage;
  try {
    if (fLayersCropped) up0->fCropped = true;
    merged = std::make_unique<TIEImageLayer>(this, lo0->GetBitmap(), false);
    if (lo0->Kind() != ielkImage) loImage = std::make_unique<TIEImageLayer>(this, lo0, 2.0, true);
    if (up0->Kind() != ielkImage) upImage = std::make_unique<TIEImageLayer>(this, up0, 2.0, true);
    TIELayer* lo = loImage ? loImage.get() : lo0;
    TIELayer* up = upImage ? upImage.get() : up0;
    MergePair(this, lo, up, mask, lower > 0, merged->fBitmap);
    PlaceMerged(merged.get(), lo, up, lower == 0, fLayersCropped);
  } catch (...) {
    up0->fCropped = wasCropped;
    throw;
  }

  // Nothing below allocates until the new current layer is taken. The layers that leave live until the
  // end, so that nothing told of the change before the bitmap change reaches freed pixels.
  std::unique_ptr<TIELayer> goneMask, goneUpper, goneLower;
  if (RemoveUpperLayer) {
    if (mask) goneMask = fLayers.Take(static_cast<size_t>(upper) + 1);
    goneUpper = fLayers.Take(static_cast<size_t>(upper));
  } else if (upImage) {
    goneUpper = fLayers.Replace(static_cast<size_t>(upper), std::move(upImage));
  }
  goneLower = fLayers.Replace(static_cast<size_t>(lower), std::move(merged));
  FinishListChange(lower, step);
}

void TDuvarEzView::LayersMerge(const std::vector<int32_t>& LayerList) {
  const int32_t count = GetLayersCount();
  std::vector<int32_t> list = LayerList;
  for (int32_t i : list)
    if (i < 0 || i >= count) return;
  // The target is the lowest index; a layer listed twice is merged once.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.size() == 1) return;
  if (list.size() == 2) {
    LayersMerge(list[0], list[1], true);
    return;
  }
  if (list.empty() && count == 2) {
    LayersMerge(0, 1, true);
    return;
  }
  if (list.empty() && count < 2) return;

  std::vector<TIELayer*> items;
  int32_t target = 0;
  if (list.empty()) {
    for (auto& l : fLayers)
      if (!l->IsMask()) items.push_back(l.get());
  } else {
    target = list[0];
    for (int32_t i : list)
      if (!fLayers[static_cast<size_t>(i)]->IsMask()) items.push_back(fLayers[static_cast<size_t>(i)].get());
  }
  // Later layers are drawn into image layers as they are merged; the first is drawn by the merge itself.
  std::vector<std::pair<TIELayer*, bool>> steps;
  for (size_t j = 0; j < items.size(); ++j) {
    steps.emplace_back(items[j], j > 0 && (fLayersCropped || (items[j]->Cropped() && target == 0)));
    if (j > 0) steps.emplace_back(items[j]->GetLayerMask(), true);
  }
  IELayersMergeCheck(steps, 1.0);
  if (!items.empty()) IELayersMergeCheck({{items[0], false}}, 2.0);

  TIEUndoStep step;
  if (UndoByCode(this))
    step = GetDuvarEzProc()->PrepareUndo(iemsg(kUndoMerge.Caption), kUndoMerge.Source, true, kUndoMerge.Operation);
  TNavigatorDetach nav(this);

  // Each item is merged over what was merged so far, aside: the first into a new layer, the others into that
  // layer in turn (it is the merge's own). The list is followed on a copy: the merged layer goes in at the
  // target, the first item, and each item and its mask, go out.
  std::unique_ptr<TIEImageLayer> acc;
  std::vector<TIELayer*> order = LayerObjects(this), removed;
  if (!items.empty()) removed.push_back(items[0]);
  for (size_t j = 1; j < items.size(); ++j) {
    TIELayer* item = items[j];
    TIELayer* mask = item->GetLayerMask();
    std::unique_ptr<TIEImageLayer> converted;
    if (item->Kind() != ielkImage) converted = std::make_unique<TIEImageLayer>(this, item, 1.0, true);
    TIELayer* drawn = converted ? converted.get() : item;
    TIELayer* base = acc ? acc.get() : items[0];
    if (!acc) acc = std::make_unique<TIEImageLayer>(this, base->GetBitmap(), false);
    IELayersMerge(base, drawn, mask, acc->fBitmap, fLayersMergeFilter, fBackground, target > 0, fLayersCropped);
    PlaceMerged(acc.get(), base, drawn, target == 0, fLayersCropped);
    if (base != acc.get()) order.insert(order.begin() + std::min<size_t>(size_t(target), order.size()), acc.get());
    for (TIELayer* l : {base, mask, item}) {
      const auto at = std::find(order.begin(), order.end(), l);
      if (l && l != acc.get() && at != order.end()) order.erase(at);
    }
    for (TIELayer* l : {mask, item})
      if (l) removed.push_back(l);
  }
  // Nothing to merge (the list named masks only): the target is made current, as after a merge.
  if (!acc) return FinishListChange(std::min(target, GetLayersCount() - 1), step);
  if (!TIELayerList::CanBeBottom(order.front())) throw EIEException("Layer 0 must be an image layer");
  // The merged layer goes in before the first layer that stays above it.
  const auto at = std::find(order.begin(), order.end(), acc.get());
  size_t insertAt = fLayers.size();
  if (at + 1 != order.end()) insertAt = static_cast<size_t>((*(at + 1))->GetIndex());
  fLayers.reserve(fLayers.size() + 1);
  std::vector<std::unique_ptr<TIELayer>> gone;
  gone.reserve(removed.size());

  // Nothing below allocates until the new current layer is taken; the layers that leave live until the end.
  // They go from the top, so that the merged layer is at the bottom before layer 0 goes.
  fLayers.insert(fLayers.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(acc));
  for (size_t i = fLayers.size(); i-- > 0;)
    if (std::find(removed.begin(), removed.end(), fLayers[i].get()) != removed.end()) gone.push_back(fLayers.Take(i));
  FinishListChange(std::min(target, GetLayersCount() - 1), step);
}

void TDuvarEzView::LayersMerge() {
  if (MultiSelectedLayersCount() > 0) LayersMerge(MultiSelectedLayersList());
}

// ---------------------------------------------------------------------------------------------------
// Hit tests

int32_t TDuvarEzView::FindLayerAt(int32_t x, int32_t y, bool SelectablesOnly) {
  for (int32_t i = GetLayersCount() - 1; i >= 0; --i) {
    TIELayer* l = fLayers[static_cast<size_t>(i)].get();
    const TRect& r = l->ClientAreaBox();
    if (!l->Visible() || x < r.Left || x > r.Right || y < r.Top || y > r.Bottom) continue;
    if (!(l->Selectable() || !fLayersSelectConstrains || !SelectablesOnly)) continue;
    TIEBitmap* b = l->Kind() == ielkImage ? l->GetBitmap() : nullptr;
    if (!b || !b->HasAlphaChannel() || fSelectionOptions.Contains(iesoSelectTranspLayers)) return i;
    const int32_t bx = std::clamp(l->ConvXScr2Bmp(x), 0, std::max(b->Width() - 1, 0));
    const int32_t by = std::clamp(l->ConvYScr2Bmp(y), 0, std::max(b->Height() - 1, 0));
    if (b->Width() > 0 && b->Height() > 0 && b->AlphaChannel()->GetPixels_ie8(bx, by) > 0) return i;
  }
  return -1;
}

bool TDuvarEzView::IsPointInsideLayer(int32_t x, int32_t y, int32_t LayerIdx) {
  TIELayer* l = GetLayer(LayerIdx);
  if (!l || !l->Visible()) return false;
  if (l->Rotate() != 0) return IEISPointInPoly(x, y, l->DrawingInfo().RotatedDest, 4);
  const TRect& r = l->ClientAreaBox();
  return x >= r.Left && x <= r.Right && y >= r.Top && y <= r.Bottom;
}
