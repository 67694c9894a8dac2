// Layers streams as they arrive from files, from the clipboard of any process and from undo data, read into
// a real view: a stream is taken whole, or refused with EIEException leaving the view's layers, current layer
// and pixels exactly as they were. A stream that was taken must write out again and read back, and the view
// must paint at fit within the fuzzer's limits on time and memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_view.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Streams.h"

namespace {

// A picture and one shape layer above it, the second current.
void Prepare(TDuvarEzView& V) {
  TIEBitmap* b = V.IEBitmap();
  b->Allocate(5, 3, ie24RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 40), uint8_t(y * 70), 9});
  V.LayersAddEx(ielkShape, 2, 1, 8, 6, nullptr, true, false, false, true);
}

std::vector<uint8_t> State(TDuvarEzView& V) {
  TMemoryStream s;
  V.LayersSaveToStream(s, -2, false, false, false, nullptr);
  std::vector<uint8_t> b = s.Bytes();
  b.push_back(static_cast<uint8_t>(V.LayersCurrent()));
  return b;
}

bool Load(TDuvarEzView& V, const uint8_t* Data, size_t Size, bool Append) {
  TMemoryStream s;
  if (Size) s.WriteBuffer(Data, static_cast<int64_t>(Size));
  s.SetPosition(0);
  try {
    return V.LayersLoadFromStream(s, Append, nullptr);
  } catch (const EIEException&) {
    return false;
  }
}

void Check(const uint8_t* Data, size_t Size, bool Append) {
  TDuvarEzView v;
  Prepare(v);
  const std::vector<uint8_t> before = State(v);
  if (!Load(v, Data, Size, Append)) {
    if (State(v) != before) __builtin_trap();
    return;
  }
  // Appending reads the same records, so one of the two loads is painted.
  if (!Append) iefuzz::PaintAtFit(v);
  TMemoryStream again;
  v.LayersSaveToStream(again, -2, false, false, false, nullptr);
  TDuvarEzView w;
  again.SetPosition(0);
  try {
    if (!w.LayersLoadFromStream(again, false, nullptr)) __builtin_trap();
  } catch (const EIEException&) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  iefuzz::InitViewFuzzer(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Check(Data, Size, false);
  Check(Data, Size, true);
  return 0;
}

// The font library keeps one-time allocations for the life of the process (text layers load fonts).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libfreetype.so\n"; }
