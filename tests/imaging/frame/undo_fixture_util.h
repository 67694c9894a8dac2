#pragma once
// The picture that the restore tests undo and redo: 300 x 200 of 100 (alpha 77 when asked), made negative
// twice and undone once: 155, with one entry in each list, both holding 100.
#include <gtest/gtest.h>

#include <string>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/view_probe_util.h"

struct TRestoreFixture {
  TIEBitmap b{300, 200, ie24RGB};
  TDuvarEzProc p;
  explicit TRestoreFixture(TIELocation Loc, bool Alpha = false) {
    b.Fill(TRGBA{100, 100, 100, 255});
    if (Alpha) b.GetAlphaChannel()->Fill(77);
    p.SetAttachedIEBitmap(&b);
    p.SetAutoUndo(true);
    p.SetUndoLimit(10);
    p.SetUndoLocation(Loc);
    p.Negative();
    p.Negative();
    EXPECT_TRUE(p.Undo(true));
  }
  // The picture is whole and of one value, which it answers (-1 when it is not whole, -2 when it is not of
  // one value, -3 when its alpha of 77 changed).
  int Value(bool Alpha = false) {
    if (b.Width() != 300 || b.Height() != 200 || b.PixelFormat() != ie24RGB) return -1;
    if (Alpha && (!b.HasAlphaChannel() || b.GetAlpha(0, 0) != 77 || b.GetAlpha(299, 199) != 77)) return -3;
    const int v = viewtest::Px(&b, 0, 0).r;
    return viewtest::Px(&b, 299, 199).r == v && viewtest::Px(&b, 150, 100).r == v ? v : -2;
  }
  // Undo or redo, with or without moving the entry; the message of the failure, empty when none.
  std::string Step(bool IsUndo, bool AutoMove) {
    try {
      IsUndo ? p.Undo(AutoMove) : p.Redo(AutoMove);
    } catch (const EIEException& e) {
      return e.what();
    }
    return {};
  }
};

// What a test runs: a step back or forth, moving the entries (Undo, Redo) or the programs' one-call step,
// or an operation (a turn by 90 degrees), also one its progress callback stops.
enum class TStep { Undo, Redo, ProgramUndo, ProgramRedo, Operation, StoppedOperation };
// The four steps back or forth.
constexpr TStep kSteps[] = {TStep::Undo, TStep::Redo, TStep::ProgramUndo, TStep::ProgramRedo};

inline bool IsUndo(TStep s) { return s == TStep::Undo || s == TStep::ProgramUndo; }

// The step that goes back the other way, taken the same way.
inline TStep Opposite(TStep s) {
  switch (s) {
    case TStep::Undo: return TStep::Redo;
    case TStep::Redo: return TStep::Undo;
    case TStep::ProgramUndo: return TStep::ProgramRedo;
    case TStep::ProgramRedo: return TStep::ProgramUndo;
    default: return s;
  }
}

inline std::string StepName(TStep s) {
  switch (s) {
    case TStep::Undo: return "Undo";
    case TStep::Redo: return "Redo";
    case TStep::ProgramUndo: return "ProgramUndo";
    case TStep::ProgramRedo: return "ProgramRedo";
    case TStep::Operation: return "Operation";
    case TStep::StoppedOperation: return "StoppedOperation";
  }
  return "?";
}

// Takes the step on p; false when the step answered that it could not be taken.
inline bool TakeStep(TDuvarEzProc& p, TStep Step) {
  switch (Step) {
    case TStep::Undo: return p.Undo(true);
    case TStep::Redo: return p.Redo(true);
    case TStep::ProgramUndo: return p.UndoStep();
    case TStep::ProgramRedo: return p.RedoStep();
    case TStep::Operation: p.Rotate(90, ierNone); return true;
    case TStep::StoppedOperation:
      p.OnProgress = [](TObject*, int32_t) { throw EIEException("stopped"); };
      p.Rotate(90, ierNone);
      return true;
  }
  return true;
}
