#pragma once
// Turns automatic undo off for a scope and puts back the previous setting on every way out: for a
// command that took its own snapshot before several framed steps.
#include "imaging/proc/frame/duvarezproc.h"

class TIENoAutoUndoScope {
 public:
  explicit TIENoAutoUndoScope(TDuvarEzProc* Proc) : fProc(Proc), fSaved(Proc->AutoUndo()) { Proc->SetAutoUndo(false); }
  ~TIENoAutoUndoScope() { fProc->SetAutoUndo(fSaved); }
  TIENoAutoUndoScope(const TIENoAutoUndoScope&) = delete;
  TIENoAutoUndoScope& operator=(const TIENoAutoUndoScope&) = delete;

 private:
  TDuvarEzProc* fProc;
  bool fSaved;
};
