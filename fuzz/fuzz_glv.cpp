// Levels files (".glv") from anywhere, read into a levels tool with and without lookup tables: the record
// loads, or is refused with the tool unchanged. What loads is used as the levels dialog uses it: transfer
// tables, the slider bars of every channel at the dialog's width and at no width, and the mapping.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "apps/tonevale/core/gmlevels.h"
#include "platform/core/Streams.h"

namespace {
std::vector<uint8_t> Saved(const TgmLevelsTool& T) {
  TMemoryStream m;
  T.SaveToStream(&m);
  return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TBitmap32 Source(5, 3);
  for (int i = 0; i < 15; ++i) Source.Bits()[i] = Color32(uint8_t(i * 17), uint8_t(255 - i * 9), uint8_t(i * 40), 200);
  for (bool Tables : {false, true}) {
    TgmLevelsTool T(Source);
    if (Tables) T.LUTSetup(3);
    const std::vector<uint8_t> Before = Saved(T);
    TMemoryStream m;
    m.Write(Data, static_cast<int64_t>(Size));
    m.SetPosition(0);
    if (!T.LoadFromStream(&m)) {
      if (Saved(T) != Before) __builtin_trap();
      continue;
    }
    T.LevelsCalculateTransfers();
    for (int c = 0; c < 5; ++c) {
      T.SetChannel(c);
      for (int Width : {306, 6, 1}) {
        TBitmap32 Bar(Width, 20);
        T.LevelsInputAreaExpose(Bar, 3);
        T.LevelsOutputAreaExpose(Bar, 3);
      }
    }
    TBitmap32 Out;
    T.Map(Out, TgmChannelSet{csRed, csGreen, csBlue});
    T.Map(Out, TgmChannelSet{csGrayscale});
  }
  return 0;
}
