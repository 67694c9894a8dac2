#pragma once
// A view whose processing object records the undo snapshots asked of it, for the layer-list and painting
// tests.
#include <vector>

#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"

// A processing object that records the snapshots asked of it (saved at once or prepared for a change) and the
// layer count at that moment.
class TRecordingProc : public TDuvarEzProc {
 public:
  struct TEntry {
    String Caption;
    TIEUndoSource Source;
    bool ClearRedo;
    int32_t Operation;
    int32_t LayersAtSnapshot;
  };
  using TDuvarEzProc::SaveUndo;
  void SaveUndo(const String& Caption, TIEUndoSource Source, bool ClearRedo, int32_t Operation) override {
    Entries.push_back({Caption, Source, ClearRedo, Operation, View ? View->LayersCount() : -1});
  }
  // A step asked for before a change that can still fail is recorded the same way, when it is asked for.
  TIEUndoStep PrepareUndo(const String& Caption, TIEUndoSource Source, bool ClearRedo, int32_t Operation) override {
    SaveUndo(Caption, Source, ClearRedo, Operation);
    return TIEUndoStep();
  }
  TDuvarEzView* View = nullptr;
  std::vector<TEntry> Entries;
};

class TRecordingView : public TDuvarEzView {
 public:
  TRecordingView() {
    Recorder.View = this;
    Recorder.SetAutoUndo(true);
  }
  TDuvarEzProc* GetDuvarEzProc() override { return &Recorder; }
  TRecordingProc Recorder;
};

