#include "imaging/proc/frame/ieundo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "imaging/layers/ielayerstream.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Streams.h"

namespace {
// The state is sound, but disk or descriptors ran short while it was copied or read (memory: EIENoMemory):
// it stays for a later try. What else counts as a shortage is told by IsShortage, under Restoring.
class EUndoShortage : public EIEException {
 public:
  using EIEException::EIEException;
};

bool IsShortage(const std::exception& E, int Err);

// Raised before the picture is touched: whatever wanted the copy (an operation, an undo or redo step) did not
// take place.
constexpr std::string_view kNoUndoCopy =
    "There is not enough memory for the undo copy of the picture, so the operation was not done";
}  // namespace

// ------------------------------------------------------------------------------------------------------
// Store

TIEUndoStore::~TIEUndoStore() { ClearAll(); }

void TIEUndoStore::Add(TObject* Obj, TIEUndoSource Source, int32_t Operation, int32_t MViewIndex) {
  auto info = std::make_unique<TIEUndoStoreInfo>();
  info->Source = Source;
  info->Operation = Operation;
  info->MViewIndex = MViewIndex;
  fInfoList.reserve(fInfoList.size() + 1);
  fObjectList.push_back(Obj);
  fInfoList.push_back(std::move(info));
}

void TIEUndoStore::Reserve() {
  fObjectList.reserve(fObjectList.size() + 1);
  fInfoList.reserve(fInfoList.size() + 1);
}

void TIEUndoStore::Add(std::unique_ptr<TObject>& Obj, std::unique_ptr<TIEUndoStoreInfo>& Info) {
  Reserve();
  fObjectList.push_back(Obj.release());
  fInfoList.push_back(std::move(Info));
}

void TIEUndoStore::ClearAt(int32_t idx, bool bFreeUndoImg) {
  if (!Valid(idx)) return;
  if (bFreeUndoImg) delete fObjectList[size_t(idx)];
  fObjectList.erase(fObjectList.begin() + idx);
  fInfoList.erase(fInfoList.begin() + idx);
}

void TIEUndoStore::ClearAll() {
  for (TObject* o : fObjectList) delete o;
  fObjectList.clear();
  fInfoList.clear();
}

String TIEUndoStore::Captions(int32_t idx) const { return Valid(idx) ? fInfoList[size_t(idx)]->Caption : String(); }
void TIEUndoStore::SetCaptions(int32_t idx, const String& Value) {
  if (Valid(idx)) fInfoList[size_t(idx)]->Caption = Value;
}
TObject* TIEUndoStore::UndoObjects(int32_t idx) const { return Valid(idx) ? fObjectList[size_t(idx)] : nullptr; }
TIEUndoSource TIEUndoStore::UndoSources(int32_t idx) const {
  return Valid(idx) ? fInfoList[size_t(idx)]->Source : ieuUnknown;
}
int32_t TIEUndoStore::UndoOperations(int32_t idx) const { return Valid(idx) ? fInfoList[size_t(idx)]->Operation : 0; }
void TIEUndoStore::SetUndoOperations(int32_t idx, int32_t Value) {
  if (Valid(idx)) fInfoList[size_t(idx)]->Operation = Value;
}
int32_t TIEUndoStore::MViewIndexes(int32_t idx) const { return Valid(idx) ? fInfoList[size_t(idx)]->MViewIndex : -1; }
void TIEUndoStore::SetMViewIndexes(int32_t idx, int32_t Value) {
  if (Valid(idx)) fInfoList[size_t(idx)]->MViewIndex = Value;
}
int32_t TIEUndoStore::LayerIndexes(int32_t idx) const { return Valid(idx) ? fInfoList[size_t(idx)]->LayerIndex : -1; }
void TIEUndoStore::SetLayerIndexes(int32_t idx, int32_t Value) {
  if (Valid(idx)) fInfoList[size_t(idx)]->LayerIndex = Value;
}

// ------------------------------------------------------------------------------------------------------
// Saving

namespace {
// The layer an image snapshot belongs to, or null when it is gone or no longer holds a bitmap.
TIELayer* SnapshotLayer(TDuvarEzView* dv, const TIEUndoStoreInfo& Info) {
  const int32_t n = dv->GetLayersCount();
  TIELayer* layer = nullptr;
  if (Info.HasLayerGuid) {
    if (Info.LayerIndex >= 0 && Info.LayerIndex < n && dv->GetLayer(Info.LayerIndex)->fGuid == Info.LayerGuid)
      layer = dv->GetLayer(Info.LayerIndex);
    for (int32_t i = 0; !layer && i < n; ++i)
      if (dv->GetLayer(i)->fGuid == Info.LayerGuid) layer = dv->GetLayer(i);
  } else if (Info.LayerIndex >= 0 && Info.LayerIndex < n) {
    layer = dv->GetLayer(Info.LayerIndex);
  }
  if (layer && layer->Kind() != ielkImage) layer = nullptr;
  return layer;
}
}  // namespace

TIELayer* TDuvarEzProc::CounterpartLayer(const TIEUndoStore* Other) {
  auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView);
  const int32_t n = Other->Count();
  if (!dv || n == 0 || Other->UndoSources(n - 1) != ieuImage) return nullptr;
  const TIEUndoStoreInfo& info = *Other->Info(n - 1);
  return info.LayerIndex >= 0 ? SnapshotLayer(dv, info) : nullptr;
}

std::unique_ptr<TObject> TDuvarEzProc::BuildUndoState(TIEUndoSource Source, bool& Stop, TIELayer* Layer) {
  Stop = false;
  auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView);
  switch (Source) {
    case ieuImage: {
      if (!MakeConsistentBitmap(TIEPixelFormatSet(), false)) {
        Stop = true;
        return nullptr;
      }
      // The current layer's pixels are those of the working buffer.
      TIEBitmap* source = fIEBitmap;
      if (Layer && dv && Layer != dv->GetCurrentLayer() && Layer->GetBitmap()) source = Layer->GetBitmap();
      const int32_t w = source->Width(), h = source->Height();
      if (w < 2 || h < 2) return nullptr;
      auto b = std::make_unique<TIEBitmap>();
      // A platform bitmap holds 1-, 8-, 24- and 32-bit pixels only: other formats are kept in memory, so
      // that they come back whole.
      const TIEPixelFormat pf = source->PixelFormat();
      const bool platformHolds = pf == ie1g || pf == ie8p || pf == ie8g || pf == ie24RGB || pf == ie32RGB;
      const TIELocation location = fUndoLocation == ieTBitmap && !platformHolds ? ieMemory : fUndoLocation;
      // Memory snapshots stay in memory and file snapshots go to their temporary file, whatever the size.
      b->SetMinFileSize(location == ieMemory ? INT64_MAX : 0);
      b->SetLocation(location);
      try {
        b->Assign(source);
        // A copy that could not hold the picture would blank it on restore: it is an error, never "nothing
        // to keep".
        TIEBitmap* sa = source->GetAlphaChannelOpt();
        TIEBitmap* ba = b->GetAlphaChannelOpt();
        if (b->Width() != w || b->Height() != h || b->PixelFormat() != pf ||
            (sa && (!ba || ba->Width() != sa->Width() || ba->Height() != sa->Height())))
          throw EIENoMemory(std::string(kNoUndoCopy));
        if (ba && location != ieTBitmap) ba->SetLocation(location);
        // An idle snapshot holds no file descriptor: a long undo list must not use them up.
        b->ParkFileStore();
      } catch (const EIENoMemory&) {
        throw;
      } catch (const std::bad_alloc&) {
        // The refusal rides along: a caller that says "not enough memory" in its own words can tell.
        std::throw_with_nested(EIENoMemory(std::string(kNoUndoCopy)));
      } catch (const EOutOfMemory&) {
        std::throw_with_nested(EIENoMemory(std::string(kNoUndoCopy)));
      } catch (const EStreamError& e) {
        const std::string what = std::string("The undo copy of the picture could not be written: ") + e.what();
        if (IsShortage(e, errno)) throw EUndoShortage(what);
        throw EIEException(what);
      }
      return b;
    }
    case ieuSelection: {
      if (!dv) return nullptr;
      auto s = std::make_unique<TMemoryStream>();
      dv->SaveSelectionToStream(*s);
      return s;
    }
    case ieuLayer:
    case ieuFullLayer: {
      if (!dv) return nullptr;
      auto s = std::make_unique<TMemoryStream>();
      const int32_t n = dv->GetLayersCount();
      for (int32_t i = 0; i < n; ++i)
        dv->GetLayer(i)->SaveToStream(*s, !(Source == ieuFullLayer && i == dv->fLayersCurrent), -2);
      return s;
    }
    case ieuObjectsAndLayers: {
      if (!dv) return nullptr;
      auto s = std::make_unique<TMemoryStream>();
      dv->LayersSaveToStream(*s, -2, false, false, false, nullptr);
      return s;
    }
    case ieuObject:  // no vector-object view exists here
    case ieuUnknown:
      return nullptr;
  }
  return nullptr;
}

void TDuvarEzProc::TrimStore(TIEUndoStore* Store, int32_t Keep) {
  while (Store->Count() > std::max(Keep, 0)) Store->ClearAt(0, true);
}

std::unique_ptr<TIEUndoStoreInfo> TDuvarEzProc::DescribeEntry(const String& Caption, TIEUndoSource Source,
                                                              int32_t Operation, TIELayer* Layer) {
  auto info = std::make_unique<TIEUndoStoreInfo>();
  info->Source = Source;
  info->Operation = Operation;
  info->MViewIndex = fMViewIndex;
  if (!Caption.empty()) info->Caption = Caption;
  if (Source == ieuImage)
    if (auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView)) {
      // The snapshot remembers the layer it came from.
      int32_t index = dv->fLayersCurrent;
      if (Layer)
        for (int32_t i = 0; i < dv->GetLayersCount(); ++i)
          if (dv->GetLayer(i) == Layer) index = i;
      info->LayerIndex = index;
      if (index >= 0 && index < dv->GetLayersCount())
        if (TIELayer* l = dv->GetLayer(index)) {
          info->LayerGuid = l->fGuid;
          info->HasLayerGuid = true;
        }
    }
  return info;
}

void TDuvarEzProc::AddToStore(TIEUndoStore* Store, std::unique_ptr<TObject> State, const String& Caption,
                              TIEUndoSource Source, int32_t Operation, TIELayer* Layer, bool Trim) {
  // The oldest entry goes only once the new one is in: an add that fails leaves the list as it was.
  std::unique_ptr<TIEUndoStoreInfo> info = DescribeEntry(Caption, Source, Operation, Layer);
  Store->Add(State, info);
  if (Trim) TrimStore(Store, fUndoLimit);
}

TIEUndoStep& TIEUndoStep::operator=(TIEUndoStep&& Other) noexcept {
  if (this != &Other) {
    fProc = std::exchange(Other.fProc, nullptr);
    fSource = Other.fSource;
    fClearRedo = Other.fClearRedo;
    fState = std::move(Other.fState);
    fInfo = std::move(Other.fInfo);
  }
  return *this;
}

void TIEUndoStep::Commit() {
  if (TDuvarEzProc* p = std::exchange(fProc, nullptr)) p->CommitUndoStep(*this);
}

void TIEUndoStep::Drop() noexcept {
  fProc = nullptr;
  fState.reset();
  fInfo.reset();
}

void TDuvarEzProc::CommitUndoStep(TIEUndoStep& Step) {
  if (Step.fState) {
    // The room was made when the step was taken: nothing here runs short.
    fUndoList->Add(Step.fState, Step.fInfo);
    TrimStore(fUndoList.get(), fUndoLimit);
    if (Step.fClearRedo) ClearAllRedo();
  }
  if (OnSaveUndo) OnSaveUndo(this, Step.fSource);
}

TIEUndoStep TDuvarEzProc::PrepareUndo(const String& Caption, TIEUndoSource Source, bool ClearRedo,
                                      int32_t Operation) {
  TIEUndoStep step;
  if (fUndoLimit <= 0) return step;
  // Kept redo entries are about to be redone: the undo state comes from the layer the next one restores.
  TIELayer* layer = Source == ieuImage && !ClearRedo ? CounterpartLayer(fRedoList.get()) : nullptr;
  bool stop = false;
  std::unique_ptr<TObject> state = BuildUndoState(Source, stop, layer);
  if (stop) return step;
  if (state) {
    step.fInfo = DescribeEntry(Caption, Source, Operation, layer);
    fUndoList->Reserve();
  }
  step.fState = std::move(state);
  step.fSource = Source;
  step.fClearRedo = ClearRedo;
  step.fProc = this;
  return step;
}

void TDuvarEzProc::SaveUndo(TIEUndoSource Source, bool ClearRedo) { SaveUndo(String(), Source, ClearRedo, 0); }

void TDuvarEzProc::SaveUndo(const String& Caption, TIEUndoSource Source, bool ClearRedo, int32_t Operation) {
  PrepareUndo(Caption, Source, ClearRedo, Operation).Commit();
}

void TDuvarEzProc::SaveUndoCaptioned(const String& Caption, TIEUndoSource Source) {
  SaveUndo(Caption, Source, false, 0);
}

void TDuvarEzProc::SaveRedo(TIEUndoSource Source) { SaveRedo(String(), Source); }

void TDuvarEzProc::SaveRedo(const String& Caption, TIEUndoSource Source) {
  if (fUndoLimit <= 0) return;
  TIELayer* layer = Source == ieuImage ? CounterpartLayer(fUndoList.get()) : nullptr;
  bool stop = false;
  std::unique_ptr<TObject> state = BuildUndoState(Source, stop, layer);
  if (stop || !state) return;
  AddToStore(fRedoList.get(), std::move(state), Caption, Source, 0, layer);
}

void TDuvarEzProc::HandOverImageSnapshots(const std::vector<TGUID>& From, TIELayer* To) {
  auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView);
  TIEBitmap* target = To && To->Kind() == ielkImage ? To->GetBitmap() : nullptr;
  if (!dv || !target) return;
  int32_t index = -1;
  for (int32_t i = 0; i < dv->GetLayersCount(); ++i)
    if (dv->GetLayer(i) == To) index = i;
  if (index < 0) return;
  for (TIEUndoStore* store : {fUndoList.get(), fRedoList.get()})
    for (int32_t i = 0; i < store->Count(); ++i) {
      TIEUndoStoreInfo* info = store->Info(i);
      auto* saved = dynamic_cast<TIEBitmap*>(store->UndoObjects(i));
      if (info->Source != ieuImage || !info->HasLayerGuid || !saved) continue;
      if (std::find(From.begin(), From.end(), info->LayerGuid) == From.end()) continue;
      if (saved->Width() != target->Width() || saved->Height() != target->Height()) continue;
      info->LayerGuid = To->fGuid;
      info->LayerIndex = index;
    }
}

// ------------------------------------------------------------------------------------------------------
// Restoring

namespace {
bool DescriptorsShort(int Err) {
  if (Err == EMFILE || Err == ENFILE) return true;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == EMFILE || errno == ENFILE;
  ::close(fd);
  return false;
}

// Whether a restore failed for want of memory, disk or descriptors rather than because of its saved state.
// Err is errno as the failure left it: a temporary file that cannot be opened is gone or damaged unless
// descriptors ran out.
bool IsShortage(const std::exception& E, int Err) {
  if (dynamic_cast<const std::bad_alloc*>(&E) || dynamic_cast<const EOutOfMemory*>(&E) ||
      dynamic_cast<const EIENoMemory*>(&E) || dynamic_cast<const EUndoShortage*>(&E) ||
      dynamic_cast<const EWriteError*>(&E))
    return true;
  if (dynamic_cast<const EStreamError*>(&E)) return DescriptorsShort(Err);
  // A mapping refused by the system.
  return std::string_view(E.what()).starts_with("Not enough memory");
}

// Whether a shortage is one of memory, which the programs report as such.
bool IsMemoryShortage(const std::exception& E) {
  return dynamic_cast<const std::bad_alloc*>(&E) || dynamic_cast<const EOutOfMemory*>(&E) ||
         dynamic_cast<const EIENoMemory*>(&E) || std::string_view(E.what()).starts_with("Not enough memory");
}

// The refusal of a step that changed nothing, for want of what Cause ran short of.
[[noreturn]] void ThrowStepRefused(const std::string& Message, const std::exception& Cause) {
  if (IsMemoryShortage(Cause)) throw EIENoMemory(Message);
  throw EIEException(Message);
}

// The refusal of a step whose present state could not be saved.
[[noreturn]] void ThrowPresentNotSaved(const std::string& Word, const std::exception& E, int Err) {
  ThrowStepRefused(Word + " Error: the present state cannot be saved" + (IsShortage(E, Err) ? " now" : "") +
                       ", so the saved state was kept; nothing was changed (" + E.what() + ")",
                   E);
}

// Keeps a buffer's change notice aside while the guard lives.
class TChangeNoticeHeld {
 public:
  explicit TChangeNoticeHeld(TIEBitmap* B) : fB(B), fOnChanged(std::move(B->OnChanged)) { fB->OnChanged = nullptr; }
  ~TChangeNoticeHeld() { fB->OnChanged = std::move(fOnChanged); }
  TChangeNoticeHeld(const TChangeNoticeHeld&) = delete;
  TChangeNoticeHeld& operator=(const TChangeNoticeHeld&) = delete;

 private:
  TIEBitmap* fB;
  TIEChangedEvent fOnChanged;
};

// Saves the present state through Save onto an empty list put in Slot for the while, so that the list in
// Slot is not trimmed yet, then appends that entry, description and all, to the list in Slot. Answers
// whether an entry was added. When Save raises, the list is as it was and what Save made is freed.
template <class TSave>
bool AppendPresentState(std::unique_ptr<TIEUndoStore>& Slot, TSave&& Save) {
  std::unique_ptr<TIEUndoStore> kept = std::exchange(Slot, std::make_unique<TIEUndoStore>());
  try {
    Save();
  } catch (...) {
    const int err = errno;  // what the caller tells a shortage by, whatever freeing the partial save does
    Slot = std::move(kept);
    errno = err;
    throw;
  }
  const std::unique_ptr<TIEUndoStore> present = std::exchange(Slot, std::move(kept));
  if (present->Count() == 0) return false;
  TIEUndoStoreInfo& from = *present->Info(0);
  Slot->Add(present->UndoObjects(0), from.Source, from.Operation, from.MViewIndex);
  TIEUndoStoreInfo& to = *Slot->Info(Slot->Count() - 1);
  to.Caption.swap(from.Caption);
  to.LayerIndex = from.LayerIndex;
  to.LayerGuid = from.LayerGuid;
  to.HasLayerGuid = from.HasLayerGuid;
  present->ClearAt(0, false);
  return true;
}

// The report of a step taken without its present state.
EIEException PresentLost(const std::string& Word, bool IsUndo, const std::string& Fault) {
  return EIEException(Word + " done, but it cannot be " + (IsUndo ? "redone" : "undone") +
                      ": the present state could not be saved (" + Fault + ")");
}

void CopyInfo(TIEUndoStoreInfo& To, const TIEUndoStoreInfo& From) {
  To.Caption = From.Caption;
  To.Source = From.Source;
  To.Operation = From.Operation;
  To.MViewIndex = From.MViewIndex;
  To.LayerIndex = From.LayerIndex;
  To.LayerGuid = From.LayerGuid;
  To.HasLayerGuid = From.HasLayerGuid;
}
}  // namespace

void TDuvarEzProc::RestoreBitmapFrom(TIEBitmap* Target, TIEBitmap* Saved) {
  const int32_t w = Saved->Width(), h = Saved->Height();
  const TIEPixelFormat pf = Saved->PixelFormat();
  if (w <= 0 || h <= 0 || pf == ienull) throw EIEException("the saved picture is empty");
  // The saved storage is reached before anything is allocated, so that what fails there is its own fault.
  Saved->GetScanLine(0);
  // Buffers that lend their storage (a platform bitmap, a caller's memory, a virtual image) are written
  // in place once the saved picture has been read; every other buffer takes over the new storage whole.
  const bool inPlace =
      Target->EncapsulatedFromTBitmap() || Target->EncapsulatedFromMemory() || Target->IsVirtual() || Target->IsAlpha();
  auto fresh = std::make_unique<TIEBitmap>();
  if (!inPlace) {
    fresh->SetMinFileSize(Target->MinFileSize());
    fresh->SetMemoryAllocator(Target->MemoryAllocator());
    fresh->SetLocation(Target->Location());
  }
  fresh->Assign(Saved);
  TIEBitmap* sa = Saved->GetAlphaChannelOpt();
  TIEBitmap* fa = fresh->GetAlphaChannelOpt();
  const bool whole = fresh->Width() == w && fresh->Height() == h && fresh->PixelFormat() == pf &&
                     (!sa || (fa && fa->Width() == sa->Width() && fa->Height() == sa->Height()));
  if (!whole) throw EIENoMemory("there is not enough memory for the saved picture");
  // The change notice is the caller's to give once the picture is in place: one that raised in here would
  // be taken for a restore that failed.
  const TChangeNoticeHeld held(Target);
  if (inPlace) {
    // Raises when the target's storage cannot take the picture; it then keeps the one it had.
    Target->Assign(fresh.get());
    if (Target->Width() != w || Target->Height() != h)
      throw EIENoMemory("there is not enough memory to put the saved picture back");
    return;
  }
  // The buffer stays the same object with its own callbacks; only its content is exchanged.
  fresh->SwitchTo(Target);
  Target->AssignMetaInfo(Saved);
}

bool TDuvarEzProc::RestoreState(TIEUndoSource Source, TObject* State, const TIEUndoStoreInfo& Info, bool& Committed) {
  Committed = false;
  auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView);
  switch (Source) {
    case ieuImage: {
      auto* saved = dynamic_cast<TIEBitmap*>(State);
      if (!saved) return false;
      TIEBitmap* target = fIEBitmap;
      if (dv && Info.LayerIndex >= 0) {
        TIELayer* layer = SnapshotLayer(dv, Info);
        target = layer ? layer->GetBitmap() : nullptr;
        if (!target) return false;
      }
      RestoreBitmapFrom(target, saved);
      Committed = true;
      saved->ParkFileStore();
      // Noticed only now that it is in place (Update gives the working buffer's notice).
      if (target != fIEBitmap) target->Changed();
      Update();
      return true;
    }
    case ieuSelection: {
      auto* s = dynamic_cast<TStream*>(State);
      if (!s || !dv) return false;
      s->SetPosition(0);
      bool ok = false;
      {
        // The load repaints on its way: held back until the selection is in, so that what raises in there
        // is the load's own failure, never a repaint taken for one.
        const TIEUpdateLockEx held(dv);
        ok = dv->LoadSelectionFromStream(*s, iersMoveToAdapt);
      }
      Committed = true;
      dv->Update();
      return ok;
    }
    case ieuLayer:
    case ieuFullLayer: {
      auto* s = dynamic_cast<TStream*>(State);
      if (!s || !dv) return false;
      s->SetPosition(0);
      std::vector<TIELayer*> layers;
      for (int32_t i = 0; i < dv->GetLayersCount(); ++i) layers.push_back(dv->GetLayer(i));
      // All records are checked before any layer changes, and the layers change without a word: the notice
      // comes once all are in.
      IELoadLayerRecords(*s, layers);
      Committed = true;
      dv->ImageChange();
      dv->Update();
      return true;
    }
    case ieuObjectsAndLayers: {
      auto* s = dynamic_cast<TStream*>(State);
      if (!s || !dv) return false;
      s->SetPosition(0);
      TIELoadedLayers loaded;
      {
        const TIEUpdateLockEx held(dv);
        if (!IEReadLayersStream(*s, loaded, nullptr)) return false;
        // The layers are in once the load can no longer put the old ones back; its notices come after.
        dv->LayersTakeLoaded(loaded, false, [&Committed] { Committed = true; });
      }
      dv->Update();
      return true;
    }
    case ieuObject:
    case ieuUnknown:
      return false;
  }
  return false;
}

bool TDuvarEzProc::UndoRedoAt(bool IsUndo, int32_t Position, bool AutoMove, bool* Committed) {
  if (Committed) *Committed = false;
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), false)) return false;
  TIEUndoStore* from = IsUndo ? fUndoList.get() : fRedoList.get();
  std::unique_ptr<TIEUndoStore>& toSlot = IsUndo ? fRedoList : fUndoList;
  TIEUndoStore* to = toSlot.get();
  const int32_t count = from->Count();
  if (count <= 0 || Position < 0 || Position >= count) return false;
  const int32_t idx = count - 1 - Position;
  const std::string word = IsUndo ? "Undo" : "Redo";

  // Until the restore is done the other list only gains entries: what it gained goes again when the
  // restore fails, and its oldest entries beyond the limit go only once it succeeded.
  const int32_t toBefore = to->Count();
  bool presentAdded = false;
  int32_t toTrim = 0;
  std::string presentFault;  // why the present state could not be kept
  auto rollback = [&] {
    // Shared states belong to this list alone again; the present state is freed.
    while (to->Count() > toBefore + (presentAdded ? 1 : 0)) to->ClearAt(to->Count() - 1, false);
    if (presentAdded) to->ClearAt(toBefore, true);
    presentAdded = false;
  };

  if (AutoMove) {
    try {
      for (int32_t i = count - 1; i >= idx; --i) {
        const TIEUndoStoreInfo& src = *from->Info(i);
        bool added = false;
        if (i == count - 1) {
          presentAdded = SavePresentState(IsUndo, src.Source, presentFault);
          if (presentAdded) toTrim = std::max(0, toBefore - std::max(fUndoLimit - 1, 0));
          added = presentAdded;
        } else {
          // The state of entry i+1 travels to the other list as it is, with the layer it came from.
          const TIEUndoStoreInfo& next = *from->Info(i + 1);
          to->Add(from->UndoObjects(i + 1), src.Source, 0, 0);
          TIEUndoStoreInfo* d = to->Info(to->Count() - 1);
          d->LayerIndex = next.LayerIndex;
          d->LayerGuid = next.LayerGuid;
          d->HasLayerGuid = next.HasLayerGuid;
          added = true;
        }
        if (added) {
          TIEUndoStoreInfo* d = to->Info(to->Count() - 1);
          d->Caption = src.Caption;
          d->Operation = src.Operation;
          d->MViewIndex = src.MViewIndex;
        }
      }
    } catch (...) {
      rollback();
      throw;
    }
  }

  TIEUndoStoreInfo info;
  try {
    CopyInfo(info, *from->Info(idx));
  } catch (...) {
    rollback();
    throw;
  }
  TObject* state = from->UndoObjects(idx);
  auto finish = [&]() {
    if (!AutoMove) return;
    // Entries above idx now belong to the other list; only idx's own state is freed.
    for (int32_t i = count - 1; i >= idx; --i) from->ClearAt(i, i == idx);
    for (int32_t i = 0; i < toTrim; ++i) to->ClearAt(0, true);
    if (auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView)) dv->ImageChange();
  };
  bool handled = false;
  try {
    if (fOnUndoRedoEvent) fOnUndoRedoEvent(this, IsUndo, info.Source, state, info.MViewIndex, handled);
  } catch (...) {
    rollback();
    throw;
  }
  bool result = handled;
  if (!handled) {
    bool committed = false;
    try {
      result = RestoreState(info.Source, state, info, committed);
    } catch (const std::exception& e) {
      const int err = errno;
      if (committed) {
        // The state is in place; only the repaint failed.
        if (Committed) *Committed = true;
        finish();
        throw;
      }
      rollback();
      if (IsShortage(e, err))
        ThrowStepRefused(
            word + " Error: the saved state cannot be restored now and was kept; nothing was changed (" + e.what() + ")",
            e);
      // A state that cannot be read would fail the same way every time: it goes, and the caller is told.
      from->ClearAt(idx, true);
      throw EIEException(word + " Error: the saved state cannot be restored and was removed (" + e.what() + ")");
    } catch (...) {
      if (committed) {
        if (Committed) *Committed = true;
        finish();
      } else {
        rollback();
      }
      throw;
    }
  }
  if (Committed) *Committed = true;
  finish();
  if (!presentFault.empty()) throw PresentLost(word, IsUndo, presentFault);
  return result;
}

bool TDuvarEzProc::SavePresentState(bool IsUndo, TIEUndoSource Source, std::string& Fault) {
  std::unique_ptr<TIEUndoStore>& slot = IsUndo ? fRedoList : fUndoList;
  try {
    return AppendPresentState(slot, [&] {
      if (IsUndo)
        SaveRedo(Source);
      else
        SaveUndo(Source, false);
    });
  } catch (const std::exception& e) {
    // Short of memory, disk or descriptors: nothing is lost by refusing, and the step can be taken later.
    // A present state that can never be saved would hold every older state back for good: the step is
    // taken without it, and says so.
    const int err = errno;
    if (IsShortage(e, err)) ThrowPresentNotSaved(IsUndo ? "Undo" : "Redo", e, err);
    Fault = e.what();
    return false;
  }
}

bool TDuvarEzProc::ProgramStep(bool IsUndo, bool* Committed) {
  if (Committed) *Committed = false;
  TIEUndoStore* from = IsUndo ? fUndoList.get() : fRedoList.get();
  if (from->Count() == 0) return false;
  // The present picture joins the other list before the restore and leaves it when the restore fails
  // before the picture changed; the other list is trimmed only once the picture changed.
  TIEUndoStore* to = IsUndo ? fRedoList.get() : fUndoList.get();
  const int32_t toBefore = to->Count();
  std::string presentFault;
  // The present state is saved as the kind the step restores, so that the step back brings it whole.
  const bool added = SavePresentState(IsUndo, from->UndoSources(from->Count() - 1), presentFault);
  auto settle = [&] {
    // As the save would have: the newest entries up to the limit stay.
    if (added)
      for (int32_t i = toBefore - std::max(fUndoLimit - 1, 0); i > 0; --i) to->ClearAt(0, true);
    if (IsUndo)
      ClearUndo();
    else
      ClearRedo();
  };
  bool result = false;
  bool committed = false;
  try {
    result = UndoRedoAt(IsUndo, 0, false, &committed);
  } catch (...) {
    if (Committed) *Committed = committed;
    // In place, with only its repaint failed: the step is taken and the repaint's error reported.
    if (committed)
      settle();
    else if (added)
      to->ClearAt(toBefore, true);
    throw;
  }
  if (Committed) *Committed = committed;
  settle();
  if (!presentFault.empty()) throw PresentLost(IsUndo ? "Undo" : "Redo", IsUndo, presentFault);
  return result;
}

bool TDuvarEzProc::UndoAt(int32_t Position, bool AutoRedo) { return UndoRedoAt(true, Position, AutoRedo); }
bool TDuvarEzProc::RedoAt(int32_t Position, bool AutoUndo) { return UndoRedoAt(false, Position, AutoUndo); }

void TDuvarEzProc::UndoRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), false)) return;
  const int32_t n = fUndoList->Count();
  if (n == 0 || fUndoList->UndoSources(n - 1) != ieuImage) return;
  auto* saved = dynamic_cast<TIEBitmap*>(fUndoList->UndoObjects(n - 1));
  if (!saved) return;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  if (w > INT32_MAX || h > INT32_MAX) return;
  saved->CopyRectTo(fIEBitmap, x1, y1, x1, y1, int32_t(w), int32_t(h), true);
  saved->ParkFileStore();
  Update();
}

// ------------------------------------------------------------------------------------------------------
// Lists

bool TDuvarEzProc::GetCanUndo() { return fUndoList->Count() > 0; }
bool TDuvarEzProc::GetCanRedo() { return fRedoList->Count() > 0; }
int32_t TDuvarEzProc::GetUndoCount() { return fUndoList->Count(); }
int32_t TDuvarEzProc::GetRedoCount() { return fRedoList->Count(); }
String TDuvarEzProc::GetUndoCaptions(int32_t index) { return fUndoList->Captions(fUndoList->Count() - 1 - index); }
String TDuvarEzProc::GetRedoCaptions(int32_t index) { return fRedoList->Captions(fRedoList->Count() - 1 - index); }
void TDuvarEzProc::SetUndoCaptions(int32_t index, const String& Value) {
  fUndoList->SetCaptions(fUndoList->Count() - 1 - index, Value);
}

void TDuvarEzProc::ClearUndo() { fUndoList->ClearAt(fUndoList->Count() - 1, true); }

void TDuvarEzProc::ClearUndoAt(int32_t Position) {
  const int32_t n = fUndoList->Count();
  if (n > 0 && Position >= 0 && Position < n) fUndoList->ClearAt(n - 1 - Position, true);
}

void TDuvarEzProc::ClearAllUndo() { fUndoList->ClearAll(); }
void TDuvarEzProc::ClearAllRedo() { fRedoList->ClearAll(); }
void TDuvarEzProc::ClearRedo() { ClearRedoAt(0); }

void TDuvarEzProc::ClearRedoAt(int32_t Position) {
  const int32_t n = fRedoList->Count();
  if (n > 0 && Position >= 0 && Position < n) fRedoList->ClearAt(n - 1 - Position, true);
}

void TDuvarEzProc::GetUndoInfo(int32_t index, TIEUndoSource& UndoSource, int32_t& UndoOperation) {
  const int32_t i = fUndoList->Count() - 1 - index;
  UndoSource = fUndoList->UndoSources(i);
  UndoOperation = fUndoList->UndoOperations(i);
}

void TDuvarEzProc::GetRedoInfo(int32_t index, TIEUndoSource& RedoSource, int32_t& RedoOperation) {
  const int32_t i = fRedoList->Count() - 1 - index;
  RedoSource = fRedoList->UndoSources(i);
  RedoOperation = fRedoList->UndoOperations(i);
}
