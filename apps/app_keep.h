#pragma once
// The programs' commands on a picture either complete or leave it as it was: what a command may change is
// kept before it runs and put back when it raises (memory short, most often).
#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_exchange.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Desktop.h"

// A view's layers as they stand: their pixels, place, size and how they blend. Taking them copies every
// layer's pixels once and may raise (nothing has changed then); putting them back copies no pixels: the
// kept ones are exchanged into the layers (through a buffer taken with them: memory that stays short does
// not stop the exchange), and a layer the command removed comes back with them.
class TKeptLayers {
 public:
  explicit TKeptLayers(TDuvarEzView* View) : fView(View), fCurrent(View->LayersCurrent()) {
    fLayers.reserve(size_t(std::max(View->LayersCount(), 0)));
    for (int32_t i = 0; i < View->LayersCount(); ++i) {
      TIELayer* l = View->Layers(i);
      TLayer k;
      k.Guid = l->Guid();
      k.Pixels = std::make_unique<TIEBitmap>();
      if (TIEBitmap* b = l->Bitmap()) k.Pixels->Assign(b);
      k.Operation = l->Operation();
      k.Opacity = l->Opacity();
      k.Visible = l->Visible();
      k.IsMask = l->IsMask();
      k.PosX = l->PosX();
      k.PosY = l->PosY();
      k.Width = l->Width();
      k.Height = l->Height();
      k.Transparency = l->Transparency();
      fLayers.push_back(std::move(k));
    }
  }

  // Once only: the kept pixels go back into the layers.
  void Restore() {
    TDuvarEzView* v = fView;
    TIEUpdateLock update(v);
    // Kept layers the command removed (a merge makes a new layer of two) come back first, so that the
    // layers it added can all go, layer 0 among them.
    for (int32_t j = 0; j < int32_t(fLayers.size()); ++j) {
      TLayer& k = fLayers[size_t(j)];
      if (IndexInView(k.Guid) >= 0 || !k.Pixels) continue;
      const int32_t at = std::min(j, v->LayersCount());
      v->LayersInsertEx(at, ielkImage, k.PosX, k.PosY, k.Width, k.Height, k.Pixels.release(), false, false, false,
                        false);
      v->Layers(at)->SetGuid(k.Guid);
    }
    for (int32_t i = v->LayersCount() - 1; i >= 0; --i)
      if (i < v->LayersCount() && v->LayersCount() > 1 && Find(v->Layers(i)->Guid()) < 0) v->LayersRemoveEx(i, false);
    for (int32_t j = 0; j < int32_t(fLayers.size()); ++j) {
      TLayer& k = fLayers[size_t(j)];
      int32_t at = IndexInView(k.Guid);
      if (at < 0) continue;
      if (at != j && j < v->LayersCount()) {
        v->LayersMove(at, j);
        at = IndexInView(k.Guid);
      }
      if (TIEBitmap* b = v->Layers(at)->Bitmap(); b && k.Pixels) IEExchangeContent(b, k.Pixels.get(), &fHeld);
      // Only what changed is set: a layer's size given by hand is no longer its bitmap's.
      TIELayer* l = v->Layers(at);
      if (l->IsMask() != k.IsMask) l->SetIsMask(k.IsMask);
      if (l->Operation() != k.Operation) l->SetOperation(k.Operation);
      if (l->Opacity() != k.Opacity) l->SetOpacity(k.Opacity);
      if (l->Visible() != k.Visible) l->SetVisible(k.Visible);
      if (l->Transparency() != k.Transparency) l->SetTransparency(k.Transparency);
      if (l->PosX() != k.PosX) l->SetPosX(k.PosX);
      if (l->PosY() != k.PosY) l->SetPosY(k.PosY);
      if (l->Width() != k.Width) l->SetWidth(k.Width);
      if (l->Height() != k.Height) l->SetHeight(k.Height);
    }
    if (fCurrent >= 0 && fCurrent < v->LayersCount()) v->SetLayersCurrent(fCurrent);
  }

 private:
  struct TLayer {
    TGUID Guid;
    std::unique_ptr<TIEBitmap> Pixels;
    TIERenderOperation Operation = ielNormal;
    double Opacity = 1;
    bool Visible = true, IsMask = false;
    int32_t PosX = 0, PosY = 0, Width = 0, Height = 0, Transparency = 255;
  };
  int32_t Find(const TGUID& Guid) const {
    for (size_t i = 0; i < fLayers.size(); ++i)
      if (fLayers[i].Guid == Guid) return int32_t(i);
    return -1;
  }
  int32_t IndexInView(const TGUID& Guid) const {
    for (int32_t i = 0; i < fView->LayersCount(); ++i)
      if (fView->Layers(i)->Guid() == Guid) return i;
    return -1;
  }
  TDuvarEzView* fView;
  int32_t fCurrent;
  std::vector<TLayer> fLayers;
  TIEBitmap fHeld;  // empty between exchanges
};

// Writes the view's picture to FileName (its format by the name) after Merge has merged its layers for the
// file. The layers are kept first: when the merge or the write fails they go back as the user had them (the
// current one too) and the failure passes on, so a save that wrote nothing changes nothing.
template <class M>
void SaveMerged(TDuvarEzView* View, M&& Merge, const std::string& FileName) {
  std::optional<TKeptLayers> kept;
  if (View->LayersCount() > 1) kept.emplace(View);
  try {
    if (kept) Merge();
    if (!View->IO()->SaveToFile(FileName, -1)) throw EIEException("Cannot write " + FileName);
  } catch (...) {
    if (kept) {
      try {
        kept->Restore();
        View->Update();
      } catch (...) {
        // What failed first is what the user is told.
      }
    }
    throw;
  }
}

// A processing object's undo and redo lists while a command runs: no entry older than the command's goes
// before the command is done (the limit waits), and a command that fails takes its own entries away again.
class TKeptHistory {
 public:
  explicit TKeptHistory(TDuvarEzProc* Proc)
      : fProc(Proc), fLimit(Proc->UndoLimit()), fUndo(Proc->UndoCount()), fRedo(Proc->RedoCount()) {
    // A limit of 0 takes no snapshots at all, and stays so.
    if (fLimit > 0) Proc->SetUndoLimit(INT32_MAX / 2);
  }
  ~TKeptHistory() { fProc->SetUndoLimit(fLimit); }
  TKeptHistory(const TKeptHistory&) = delete;
  TKeptHistory& operator=(const TKeptHistory&) = delete;

  // The command is done: the oldest entries beyond the limit go, as they would have while it ran.
  void Done() {
    fProc->SetUndoLimit(fLimit);
    if (fLimit > 0)
      while (fProc->UndoCount() > fLimit) fProc->ClearUndoAt(fProc->UndoCount() - 1);
  }
  // The command failed: the entries it added go.
  void Restore() {
    fProc->SetUndoLimit(fLimit);
    while (fProc->UndoCount() > fUndo) fProc->ClearUndoAt(0);
    while (fProc->RedoCount() > fRedo) fProc->ClearRedoAt(0);
  }

 private:
  TDuvarEzProc* fProc;
  int32_t fLimit, fUndo, fRedo;
};

// Whether E is a refused allocation, the library's memory refusal, or an error of its raised for one
// (nesting the refusal).
inline bool IsMemoryShortage(const std::exception& E) noexcept {
  if (dynamic_cast<const std::bad_alloc*>(&E) || dynamic_cast<const EOutOfMemory*>(&E) ||
      dynamic_cast<const EIENoMemory*>(&E))
    return true;
  try {
    std::rethrow_if_nested(E);
  } catch (const std::exception& inner) {
    return IsMemoryShortage(inner);
  } catch (...) {
  }
  return false;
}

// What made a command fail: memory refused, or another fault with its text.
struct TCommandFailure {
  bool Memory = false;
  std::string Text;

  // Only inside a catch: the exception being handled.
  static TCommandFailure Caught() {
    TCommandFailure f;
    try {
      throw;
    } catch (const std::exception& e) {
      f.Memory = IsMemoryShortage(e);
      try {
        if (!f.Memory) f.Text = e.what();
      } catch (const std::bad_alloc&) {
        f.Memory = true;
      }
    } catch (...) {
      f.Text = "unknown error";
    }
    while (!f.Text.empty() && (f.Text.back() == '.' || f.Text.back() == ' ')) f.Text.pop_back();
    return f;
  }
  // The one message of the command Name that failed and left the picture as it was.
  std::string Message(const std::string& Name) const {
    return Memory ? "Not enough memory to apply " + Name + "; the picture is unchanged."
                  : "Could not apply " + Name + ": " + Text + "; the picture is unchanged.";
  }
};

// The one message of a command that failed and left the picture as it was, made before the command runs:
// memory that ran short and stays short still gets its message, for saying it allocates nothing (a text
// made after the failure would be refused too, and its own refusal said instead). Only another fault's
// own words are put in afterwards, and left out where that is refused.
class TCommandMessage {
 public:
  // Action: what the command does, as the message names it ("apply Auto Levels", "undo"); Caption: the
  // message box's title.
  TCommandMessage(const std::string& Action, const char16_t* Caption)
      : fAction(Action),
        fCaption(Caption),
        fMemory(UTF8ToString("Not enough memory to " + Action + "; the picture is unchanged.")),
        fFault(UTF8ToString("Could not " + Action + "; the picture is unchanged.")) {}

  // The text for Failure.
  const String& Text(const TCommandFailure& Failure) {
    if (Failure.Memory) return fMemory;
    try {
      fSaid = UTF8ToString("Could not " + fAction + ": " + Failure.Text + "; the picture is unchanged.");
      return fSaid;
    } catch (const std::bad_alloc&) {
      return fFault;
    }
  }
  const String& Caption() const { return fCaption; }
  // Says Failure in a message box with Flags.
  void Show(const TCommandFailure& Failure, uint32_t Flags) { MessageBox(Text(Failure), fCaption, Flags); }

 private:
  std::string fAction;
  String fCaption, fMemory, fFault, fSaid;
};

// A modal dialog's own event loop lets no exception through to the command that opened it. A handler
// of the dialog refused memory ends the dialog instead (its picture may stand half changed), and the
// refusal is raised again where the dialog was run, once it has returned: the command's guard puts
// everything back and says so once. Other failures are the handler's to report.
class TDialogFailure {
 public:
  // Only inside a catch: keeps the exception being handled when it is a refused allocation.
  bool Keep() noexcept {
    try {
      throw;
    } catch (const std::exception& e) {
      if (!IsMemoryShortage(e)) return false;
    } catch (...) {
      return false;
    }
    if (!fError) fError = std::current_exception();
    return true;
  }
  bool Failed() const { return bool(fError); }
  // Where the dialog was run, after it returned.
  void Raise() {
    if (std::exception_ptr e = std::exchange(fError, nullptr)) std::rethrow_exception(e);
  }

 private:
  std::exception_ptr fError;
};

// What a program does after a save has put its file in place (emptying the window, refreshing what shows
// it) is no part of the save: the file stays saved whatever fails there, and the user is never told that
// the save failed. Each step runs even when one before it failed, so that the window shows what it can;
// a failure is said once, as what it is, in texts made before the save (memory that ran short may stay
// short).
class TAfterSave {
 public:
  TAfterSave(const std::string& FileName, const char16_t* Caption)
      : fSaved("The picture was saved to \"" + ExtractFileName(FileName) + "\"."),
        fCaption(Caption),
        fMemory(UTF8ToString(fSaved + " Not enough memory to clear the window afterwards.")),
        fFault(UTF8ToString(fSaved + " Clearing the window afterwards failed.")) {}

  // Runs Steps in turn, then says the first failure among them. Raises nothing.
  template <class... F>
  void Run(F&&... Steps) noexcept {
    (Step(Steps), ...);
    if (!fFailed) return;
    try {
      if (fFailure.Memory) {
        MessageBox(fMemory, fCaption, MB_OK | MB_ICONWARNING);
        return;
      }
      try {
        fSaid = UTF8ToString(fSaved + " Clearing the window afterwards failed: " + fFailure.Text + ".");
      } catch (const std::bad_alloc&) {
      }
      MessageBox(fSaid.empty() ? fFault : fSaid, fCaption, MB_OK | MB_ICONWARNING);
    } catch (...) {
      // Not even the message: the file is saved all the same.
    }
  }

 private:
  template <class F>
  void Step(F& Then) noexcept {
    try {
      Then();
    } catch (...) {
      if (fFailed) return;
      fFailed = true;
      try {
        fFailure = TCommandFailure::Caught();
      } catch (...) {
        fFailure.Memory = true;
      }
    }
  }

  std::string fSaved;
  String fCaption, fMemory, fFault, fSaid;
  bool fFailed = false;
  TCommandFailure fFailure;
};
