#pragma once
// The programs' Undo and Redo: a step is taken whole or not at all. One that fails before the picture
// changed leaves the picture and both lists as they were (the processing object puts them back) and is
// said once; one that fails after (a change notice, a repaint) stays taken, and its caller shows the
// picture afresh instead of saying anything.
#include <new>
#include <string>

#include "apps/app_keep.h"
#include "platform/core/Strings.h"

struct TIEStepOutcome {
  bool Taken = false;   // the picture changed (or nothing was there to step)
  bool Raised = false;  // something failed on the way, said or not
  // What to say (empty: nothing); a shortage's text is one made before the step.
  const String& Message() const { return fFixed ? *fFixed : fText; }
  bool Says() const { return !Message().empty(); }

  const String* fFixed = nullptr;
  String fText;
};

// The texts of a program's Undo and Redo, made before any step (Caption: the message boxes' title).
class TStepMessages {
 public:
  explicit TStepMessages(const char16_t* Caption) : fUndo("undo", Caption), fRedo("redo", Caption) {}
  TCommandMessage& Of(bool IsUndo) { return IsUndo ? fUndo : fRedo; }
  const String& Caption() const { return fUndo.Caption(); }

 private:
  TCommandMessage fUndo, fRedo;
};

// Runs the step through Run(Committed) (Run calls P->UndoStep or P->RedoStep with it, under whatever
// lock the program holds for it). Nothing is kept here: a copy of the picture would only double what the
// step needs. Raises nothing of its own: what follows a failure (the message, the caller's refresh) goes on
// when memory stays short.
template <class F>
TIEStepOutcome IEProgramStep(TCommandMessage& Messages, F&& Run) {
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
  out.Taken = committed;
  out.Raised = true;
  if (!committed) {
    const String& text = Messages.Text(caught);
    out.fFixed = &text;
  } else if (!caught.Memory) {
    // Taken, but it cannot be taken back (its present state could not be kept): said as the step says it.
    // What ran short of memory after the change is shown again by the caller.
    try {
      out.fText = UTF8ToString(caught.Text + ".");
    } catch (const std::bad_alloc&) {
      out.fText.clear();
    }
  }
  return out;
}
