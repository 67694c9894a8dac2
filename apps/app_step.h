#pragma once
// The programs' Undo and Redo: a step is taken whole or not at all. One that fails before the picture
// changed leaves the picture and both lists as they were (the processing object puts them back) and is
// said once; one that fails after (a change notice, a repaint) stays taken, and its caller shows the
// picture afresh instead of saying anything.
#include <string>

#include "apps/app_keep.h"

struct TIEStepOutcome {
  bool Taken = false;    // the picture changed (or nothing was there to step)
  bool Raised = false;   // something failed on the way, said or not
  std::string Message;   // what to say; empty: nothing
};

// Runs the step through Run(Committed) (Run calls P->UndoStep or P->RedoStep with it, under whatever
// lock the program holds for it). Nothing is kept here: a copy of the picture would only double what the
// step needs.
template <class F>
TIEStepOutcome IEProgramStep(bool IsUndo, F&& Run) {
  TIEStepOutcome out;
  bool committed = false;
  TCommandFailure caught;
  try {
    Run(&committed);
    out.Taken = true;
    return out;
  } catch (...) {
    caught = TCommandFailure::Caught();
  }
  const bool memory = caught.Memory;
  const std::string& failure = caught.Text;
  out.Taken = committed;
  out.Raised = true;
  const std::string word = IsUndo ? "undo" : "redo";
  if (committed) {
    // Taken, but it cannot be taken back (its present state could not be kept): said as the step says it.
    // What ran short of memory after the change is shown again by the caller.
    if (!memory) out.Message = failure + ".";
  } else if (memory) {
    out.Message = "Not enough memory to " + word + "; the picture is unchanged.";
  } else {
    out.Message = "Could not " + word + ": " + failure + "; the picture is unchanged.";
  }
  return out;
}
