#pragma once
// A picture with its processing object, for the tests of the processing operations.
#include <memory>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "tone_test_util.h"

// A processor made for the picture (no undo).
struct TProcOn {
  std::unique_ptr<TIEBitmap> b;
  std::unique_ptr<TDuvarEzProc> p;
  explicit TProcOn(std::unique_ptr<TIEBitmap> bmp) : b(std::move(bmp)), p(TDuvarEzProc::CreateFromBitmap(b.get())) {}
  TRGB At(int x = 0, int y = 0) { return b->GetPixels_ie24RGB(x, y); }
};

// A processor attached to the picture, keeping up to ten undo snapshots.
struct TUndoProcOn {
  std::unique_ptr<TIEBitmap> b;
  TDuvarEzProc p;
  explicit TUndoProcOn(std::unique_ptr<TIEBitmap> bitmap) : b(std::move(bitmap)) {
    p.SetAttachedIEBitmap(b.get());
    p.SetAutoUndo(true);
    p.SetUndoLimit(10);
  }
};

// A w x h picture of many colours, every channel varying along both axes.
inline std::unique_ptr<TIEBitmap> Sample(int w, int h) {
  return Make24(w, h, [](int x, int y) { return Rgb((x * 53 + y * 7) % 256, (x * 31 + y * 90) % 256, (x * 97 + y) % 256); });
}
