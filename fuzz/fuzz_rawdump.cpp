// Raw buffer dumps as they come from the clipboard or a layers stream of any origin, from a memory block
// and from a stream: the record loads, or is refused (false or EIEException) with the buffer unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_buffer.h"
#include "platform/core/Streams.h"

namespace {

template <typename Load>
void Check(Load&& load) {
  TIEBitmap b;
  iefuzz::Prepare(b);
  const iefuzz::TState before = iefuzz::Capture(b);
  bool loaded = false;
  try {
    loaded = load(b);
  } catch (const EIEException&) {
  }
  if (!loaded) {
    if (!iefuzz::Same(before, iefuzz::Capture(b))) __builtin_trap();
    return;
  }
  iefuzz::Touch(b);
  if (b.HasAlphaChannel()) iefuzz::Touch(*b.GetAlphaChannel());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Check([&](TIEBitmap& b) { return b.LoadRAWFromBufferOrStream(Data, int64_t(Size), nullptr); });
  Check([&](TIEBitmap& b) {
    TMemoryStream s;
    s.Write(Data, static_cast<int64_t>(Size));
    s.SetPosition(0);
    return b.LoadRAWFromBufferOrStream(nullptr, 0, &s);
  });
  return 0;
}
