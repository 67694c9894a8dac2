// View states as files of any origin read into a real view: a state is taken whole, or refused with
// EIEException leaving the view's layers, selection and display settings exactly as they were (a stream
// that is not a view state is passed over). A state that was taken must paint at fit within the fuzzer's
// limits, and save and load again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_view.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"

namespace {

// A picture, a shape layer and a selection, at 150 %.
void Prepare(TDuvarEzView& V) {
  V.SetSelectionBase(iesbBitmap);
  TIEBitmap* b = V.IEBitmap();
  b->Allocate(6, 4, ie24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 40), uint8_t(y * 60), 9});
  V.Update();
  V.LayersAddEx(ielkShape, 2, 1, 8, 6, nullptr, true, false, false, true);
  V.Select(1, 1, 4, 3);
  V.SetZoom(150);
}

// Everything the view would write as its state.
std::vector<uint8_t> Snapshot(TDuvarEzView& V) {
  TMemoryStream s;
  V.SaveState(s);
  std::vector<uint8_t> b = s.Bytes();
  b.push_back(static_cast<uint8_t>(V.LayersCurrent()));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  iefuzz::InitViewFuzzer(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TDuvarEzView v;
  Prepare(v);
  const std::vector<uint8_t> before = Snapshot(v);
  TMemoryStream s;
  if (Size) s.WriteBuffer(Data, static_cast<int64_t>(Size));
  s.SetPosition(0);
  try {
    v.LoadState(s);
  } catch (const EIEException&) {
    if (Snapshot(v) != before || v.SavedSelectionsCount() != 0) __builtin_trap();
    return 0;
  }
  if (v.SavedSelectionsCount() != 0) __builtin_trap();
  iefuzz::PaintAtFit(v);
  TMemoryStream again;
  v.SaveState(again);
  again.SetPosition(0);
  TDuvarEzView w;
  try {
    w.LoadState(again);
  } catch (const EIEException&) {
    __builtin_trap();
  }
  return 0;
}

// The font library keeps one-time allocations for the life of the process (text layers load fonts).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libfreetype.so\n"; }
