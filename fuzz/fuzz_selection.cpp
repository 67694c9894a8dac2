// Selection records as they arrive from files, undo data, the view state and the view's own stack, read into
// a view of two layers with every restore option and merged: a record is taken, or refused with
// EIEException leaving the selection exactly as it was. A selection that was taken must survive what the
// user does next (an arrow-key move, a change of layer and back) and write out and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"
#include "platform/system/Application.h"

namespace {

// A 40 x 30 picture with a 20 x 16 layer at (7, 5) above it, a rectangle selected over the picture.
void Prepare(TDuvarEzView& V) {
  V.IEBitmap()->Allocate(40, 30, ie24RGB);
  TIEBitmap b(20, 16, ie24RGB);
  const int32_t i = V.LayersAddEx(ielkImage, 7, 5, 20, 16, &b, true, false, false, true);
  V.Layers(i)->SetPosX(7);
  V.Layers(i)->SetPosY(5);
  V.SetLayersCurrent(0);
  V.SetSelectionBase(iesbBitmap);
  V.Select(3, 4, 12, 9);
}

std::vector<uint8_t> Selection(TDuvarEzView& V) {
  TMemoryStream s;
  V.SaveSelectionToStream(s);
  std::vector<uint8_t> b = s.Bytes();
  b.push_back(V.Selected() ? 1 : 0);
  return b;
}

// Options 0..2 load with that restore option, 3 merges.
void Check(const uint8_t* Data, size_t Size, int Option) {
  TDuvarEzView v;
  Prepare(v);
  const std::vector<uint8_t> before = Selection(v);
  TMemoryStream s;
  if (Size) s.WriteBuffer(Data, static_cast<int64_t>(Size));
  s.SetPosition(0);
  try {
    if (Option == 3)
      v.MergeSelectionFromStream(s);
    else
      v.LoadSelectionFromStream(s, static_cast<TIERSOptions>(Option));
  } catch (const EIEException&) {
    if (Selection(v) != before) __builtin_trap();
    return;
  }
  const TIEMask* m = v.SelectionMask();
  if (m->Width() != 40 || m->Height() != 30) __builtin_trap();
  v.MoveSelection(1, 1);
  v.SetLayersCurrent(1);
  v.SetLayersCurrent(0);
  if (v.SavedSelectionsCount() != 0 || v.LayersCurrent() != 0) __builtin_trap();
  TMemoryStream again;
  v.SaveSelectionToStream(again);
  again.SetPosition(0);
  TDuvarEzView w;
  Prepare(w);
  try {
    w.LoadSelectionFromStream(again, iersNone);
  } catch (const EIEException&) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  InitApplication(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (int option = 0; option <= 3; ++option) Check(Data, Size, option);
  return 0;
}

// The font library keeps one-time allocations for the life of the process (the view's painting sets fonts up).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libfreetype.so\n"; }
