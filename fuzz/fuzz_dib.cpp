// Packed DIBs as any program puts them on the clipboard, read into an image buffer: the input loads, or
// raises EIEException with the buffer unchanged. Anything else is a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_buffer.h"
#include "imaging/proc/colour/iebwconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TIEBitmap b;
  iefuzz::Prepare(b);
  const iefuzz::TState before = iefuzz::Capture(b);
  try {
    // The answer is the header's bit count, which a video layout's header may leave at 0.
    _CopyDIB2BitmapEx(Data, Size, &b);
  } catch (const EIEException&) {
    if (!iefuzz::Same(before, iefuzz::Capture(b))) __builtin_trap();
    return 0;
  }
  iefuzz::Touch(b);
  return 0;
}
