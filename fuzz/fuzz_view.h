#pragma once
// What the view fuzz targets share: an offscreen application with a pixel limit low enough that every
// picture and layer a stream may hold paints within the fuzzer's limits, and the paint at fit.
#include <cstdlib>

#include "imaging/io/ieimage.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"
#include "platform/system/Application.h"

namespace iefuzz {

// 256 Ki pixels: a loaded picture is at most 768 KB a layer, a vector layer (with its shadow) at most 64 Ki
// pixels, so that painting any input stays far within the per-input time limit under the sanitizers.
constexpr int64_t kViewPixelLimit = int64_t(1) << 18;

inline void InitViewFuzzer(int* argc, char*** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  InitApplication(*argc, *argv);
  IESetMaxImagePixels(kViewPixelLimit);
}

// Paints the view as a small window shows it at fit (never above 100 %): every visible layer drawn at
// screen size with its feathering and soft shadow, the boxes and grips over them.
inline void PaintAtFit(TDuvarEzView& V) {
  V.SetBounds(0, 0, 96, 64);
  V.Fit(false);
  TIEBitmap out(V.GetClientWidth(), V.GetClientHeight(), ie24RGB);
  V.PaintToEx(&out, nullptr, true, true);
}

}  // namespace iefuzz
