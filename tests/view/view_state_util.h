#pragma once
// Pictures and snapshots for the load and save sweeps of the view.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/layers/ieview_intf.h"
#include "platform/core/Streams.h"

namespace viewstate {

// A picture of the format with varied pixels, and an alpha channel when asked.
inline void Fill(TIEBitmap* B, int32_t W, int32_t H, TIEPixelFormat Pf, bool Alpha, uint32_t Seed) {
  ASSERT_TRUE(B->Allocate(W, H, Pf));
  if (Pf == ie8p)
    for (int i = 0; i < B->PaletteLen(); ++i)
      B->PaletteBuffer()[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
  for (int32_t y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(B->GetScanLine(y));
    for (int32_t i = 0; i < B->RowLen(); ++i) {
      Seed = Seed * 1103515245u + 12345u;
      r[i] = uint8_t(Seed >> 16);
    }
  }
  if (!Alpha) return;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) B->AlphaChannel()->SetPixels_ie8(x, y, uint8_t(x * 17 + y * 5));
  B->AlphaChannel()->SetFull(false);
}

inline std::vector<uint8_t> Bytes(TMemoryStream& S) { return std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size()); }

// Everything a view holds: its whole state (the selection, the settings, every layer with its pixels) and
// the current layer. The view is updated first: the layers' client boxes come from its last update, which
// a refused allocation may have cut short without changing what it holds.
inline std::vector<uint8_t> Snapshot(TDuvarEzView& V) {
  V.Update();
  TMemoryStream s;
  V.SaveState(s);
  std::vector<uint8_t> b = Bytes(s);
  b.push_back(uint8_t(V.LayersCurrent()));
  b.push_back(V.Selected() ? 1 : 0);
  return b;
}

}  // namespace viewstate
