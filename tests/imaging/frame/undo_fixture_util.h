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
