// One decoder under libFuzzer: any input either decodes or raises EIEException. Anything else (a
// crash, a sanitizer report, another exception, a hang, memory past the limit) is a finding.
#include <cstddef>
#include <cstdint>

#include "imaging/io/iocodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Pictures up to 4 megapixels: enough for every code path, small enough for the fuzzer's memory.
  static const bool limited = [] {
    IESetMaxImagePixels(int64_t(1) << 22);
    return true;
  }();
  (void)limited;
  TIEDecodedImage img;
  TIOParams params;
  TIEIOProgress progress;
  try {
    IE_FUZZ_READER(Data, Size, img, params, progress);
    if (img.Pixels.size() != img.RowLen * static_cast<size_t>(img.Height)) __builtin_trap();
  } catch (const EIEException&) {
  }
  return 0;
}
