#pragma once
// What a change of the layer list leaves, for the tests that follow it with an undo, a redo, a paint or a
// save: each layer's identity, kind, place, size and pixels, and whether the view and its processing
// object work on the current layer's pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Strings.h"

namespace layerprint {

inline void Paint(TIEBitmap* B, int32_t W, int32_t H, int Seed) {
  B->Allocate(W, H, ie24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      B->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 11 + Seed), uint8_t(y * 7 + Seed), uint8_t(x ^ y)});
}

// A picture, an image layer and a shape layer over it, layer 0 current; undo by code, snapshots in memory
// up to UndoLimit, one undo entry of this very state ("mine") and one redo entry ("theirs").
inline void PrepareScene(TDuvarEzView& v, int32_t UndoLimit) {
  v.SetLayerOptions(v.LayerOptions() + TIELayerOptionsSet{loAutoUndoChangesByCode});
  Paint(v.IEBitmap(), 12, 10, 3);
  v.LayersAddEx(ielkImage, 1, 1, 6, 5, nullptr, false, false, false, true);
  Paint(v.IEBitmap(), 6, 5, 40);
  v.LayersAddEx(ielkShape, 2, 2, 5, 4, nullptr, false, false, false, true);
  v.SetLayersCurrent(0);
  TDuvarEzProc* p = v.Proc();
  p->SetAutoUndo(true);
  p->SetUndoLocation(ieMemory);
  p->SetUndoLimit(UndoLimit);
  p->SaveUndoCaptioned(UTF8ToString("mine"), ieuObjectsAndLayers);
  p->SaveRedo(UTF8ToString("theirs"), ieuObjectsAndLayers);
  v.Update();
}

inline uint64_t Hash(uint64_t H, const void* P, size_t N) {
  const auto* b = static_cast<const uint8_t*>(P);
  for (size_t i = 0; i < N; ++i) H = (H ^ b[i]) * 1099511628211ull;
  return H;
}

// The pixels of each row, without the padding at its end.
inline uint64_t PixelsHash(TIEBitmap* B) {
  uint64_t h = 1469598103934665603ull;
  for (TIEBitmap* b : {B, B->GetAlphaChannelOpt()}) {
    if (!b) continue;
    const size_t row = (size_t(b->Width()) * size_t(b->BitCount()) + 7) / 8;
    for (int32_t y = 0; y < b->Height(); ++y) h = Hash(h, b->GetScanLine(y), row);
  }
  return h;
}

// Each layer bottom up: GUID (unless left out: a new layer has a new one each time), kind, mask flag, place,
// size and, for image layers, the pixels.
inline std::vector<uint64_t> Layers(TDuvarEzView& V, bool WithGuids = true) {
  std::vector<uint64_t> out{uint64_t(V.LayersCount())};
  for (int32_t i = 0; i < V.LayersCount(); ++i) {
    TIELayer* l = V.GetLayer(i);
    const TGUID& g = l->Guid();
    out.insert(out.end(), {WithGuids ? Hash(1469598103934665603ull, &g, sizeof g) : 0, uint64_t(l->Kind()), uint64_t(l->IsMask()),
                           uint64_t(int64_t(l->PosX())), uint64_t(int64_t(l->PosY())), uint64_t(l->Width()),
                           uint64_t(l->Height())});
    if (l->Kind() != ielkImage) continue;
    TIEBitmap* b = l->GetBitmap();
    out.insert(out.end(), {uint64_t(b->Width()), uint64_t(b->Height()), uint64_t(b->PixelFormat()), PixelsHash(b)});
  }
  return out;
}

struct TUndoLists {
  int32_t Undo = 0, Redo = 0;
  std::string Newest;
  bool operator==(const TUndoLists&) const = default;
};
inline TUndoLists UndoLists(TDuvarEzView& V) {
  TDuvarEzProc* p = V.Proc();
  return {p->UndoCount(), p->RedoCount(), p->UndoCount() > 0 ? StringToUTF8(p->UndoCaptions(0)) : std::string()};
}
inline void PrintTo(const TUndoLists& U, std::ostream* Os) {
  *Os << "{undo " << U.Undo << ", redo " << U.Redo << ", newest \"" << U.Newest << "\"}";
}

// The view holds a current layer, layer 0 is an image layer, and the view and its processing object work on
// the current layer's pixels (layer 0's while another kind is current).
inline ::testing::AssertionResult Sound(TDuvarEzView& V) {
  const int32_t n = V.LayersCount();
  if (n < 1) return ::testing::AssertionFailure() << "no layer";
  if (V.GetLayer(0)->Kind() != ielkImage) return ::testing::AssertionFailure() << "layer 0 is not an image layer";
  const int32_t c = V.LayersCurrent();
  if (c < 0 || c >= n) return ::testing::AssertionFailure() << "current layer " << c << " of " << n;
  TIELayer* cur = V.GetLayer(c);
  TIEBitmap* want = cur->Kind() == ielkImage ? cur->GetBitmap() : V.GetLayer(0)->GetBitmap();
  if (V.IEBitmap() != want) return ::testing::AssertionFailure() << "the working bitmap is not the current layer's";
  if (V.Proc()->IEBitmap() != want)
    return ::testing::AssertionFailure() << "the processing object works on another bitmap";
  return ::testing::AssertionSuccess();
}

}  // namespace layerprint
