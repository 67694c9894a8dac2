#pragma once
// The undo and redo lists of the processing component: each entry holds one saved state (an image
// buffer, or a byte stream of a selection or of layers) and a small description of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

// What an entry holds; the order is kept.
enum TIEUndoSource : uint8_t {
  ieuUnknown,           // nothing
  ieuImage,             // a copy of the working buffer
  ieuSelection,         // the view's selection stream
  ieuObject,            // the objects of a vector-object view
  ieuLayer,             // the properties of every layer
  ieuFullLayer,         // the properties of every layer and the pixels of the current one
  ieuObjectsAndLayers,  // the complete layers stream
};

using TIESaveUndoEvent = std::function<void(TObject* Sender, TIEUndoSource Source)>;
// Lets the owner restore an entry itself: setting bHandled skips the component's own restore.
using TIEOnUndoRedoEvent = std::function<void(TObject* Sender, bool bIsUndo, TIEUndoSource Source, TObject* UndoObj,
                                              int32_t iIndex, bool& bHandled)>;

// Description of one entry.
class TIEUndoStoreInfo : public TObject {
 public:
  String Caption;
  TIEUndoSource Source = ieuUnknown;
  int32_t Operation = 0;
  int32_t MViewIndex = 0;
  int32_t LayerIndex = -1;
  // Identity of the layer an image snapshot came from, so it is never restored into another layer.
  TGUID LayerGuid;
  bool HasLayerGuid = false;
};

// Entry 0 is the oldest, entry Count()-1 the newest. The store owns every saved state in it.
class TIEUndoStore : public TObject {
 public:
  TIEUndoStore() = default;
  ~TIEUndoStore() override;
  TIEUndoStore(const TIEUndoStore&) = delete;
  TIEUndoStore& operator=(const TIEUndoStore&) = delete;

  int32_t Count() const { return static_cast<int32_t>(fObjectList.size()); }
  // Takes ownership of Obj; the entry starts with an empty caption and LayerIndex -1.
  void Add(TObject* Obj, TIEUndoSource Source, int32_t Operation, int32_t MViewIndex);
  // Makes room for one more entry, so that the Add below allocates and raises nothing.
  void Reserve();
  // Takes Obj and its description over when it succeeds; a refusal leaves both with the caller.
  void Add(std::unique_ptr<TObject>& Obj, std::unique_ptr<TIEUndoStoreInfo>& Info);
  // Removes a valid entry, freeing its state when bFreeUndoImg; an invalid index is ignored.
  void ClearAt(int32_t idx, bool bFreeUndoImg);
  void ClearAll();

  // Indexed by entry number from the oldest. Outside 0..Count-1: empty caption, no object, ieuUnknown,
  // Operation 0, MViewIndex -1, LayerIndex -1; writes there do nothing.
  String Captions(int32_t idx) const;
  void SetCaptions(int32_t idx, const String& Value);
  TObject* UndoObjects(int32_t idx) const;
  TIEUndoSource UndoSources(int32_t idx) const;
  int32_t UndoOperations(int32_t idx) const;
  void SetUndoOperations(int32_t idx, int32_t Value);
  int32_t MViewIndexes(int32_t idx) const;
  void SetMViewIndexes(int32_t idx, int32_t Value);
  int32_t LayerIndexes(int32_t idx) const;
  void SetLayerIndexes(int32_t idx, int32_t Value);
  // The description of a valid entry, else null.
  TIEUndoStoreInfo* Info(int32_t idx) const { return Valid(idx) ? fInfoList[size_t(idx)].get() : nullptr; }

 private:
  bool Valid(int32_t idx) const { return idx >= 0 && idx < Count(); }
  std::vector<TObject*> fObjectList;  // owned saved states
  std::vector<std::unique_ptr<TIEUndoStoreInfo>> fInfoList;
};
