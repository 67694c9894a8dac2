#pragma once
// Windowless editing views for the tests of components that work through a view: the real view with a
// picture of a given size, and the real view noting the calls those components make on it.
#include <memory>
#include <string>
#include <vector>

#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"

namespace viewtest {

// Layer 0 becomes a W x H ie24RGB picture of one colour; the view is updated.
inline TIEBitmap* Picture(TDuvarEzView& V, int32_t W, int32_t H, TRGB Fill = TRGB{0, 0, 0}) {
  TIEBitmap* b = V.Layers(0)->GetBitmap();
  b->Allocate(W, H, ie24RGB);
  b->Fill(static_cast<double>(TRGB2TColor(Fill)));
  V.Update();
  return b;
}

// Appends an image layer of W x H filled with Fill at (0, 0); the current layer stays. Answers its index.
inline int32_t AddImageLayer(TDuvarEzView& V, int32_t W, int32_t H, TRGB Fill = TRGB{0, 0, 0}) {
  const int32_t current = V.LayersCurrent();
  TIEBitmap b(W, H, ie24RGB);
  b.Fill(static_cast<double>(TRGB2TColor(Fill)));
  const int32_t i = V.LayersAddEx(ielkImage, 0, 0, W, H, &b, true, false, false, false);
  V.SetLayersCurrent(current);
  return i;
}

// Appends a layer of that kind (an image layer is 8 x 6 black) at (0, 0); the current layer stays.
inline int32_t AddLayer(TDuvarEzView& V, TIELayerKind Kind, int32_t W = 8, int32_t H = 6) {
  if (Kind == ielkImage) return AddImageLayer(V, W, H);
  const int32_t current = V.LayersCurrent();
  const int32_t i = V.LayersAddEx(Kind, 0, 0, W, H, nullptr, false, false, false, false);
  V.SetLayersCurrent(current);
  return i;
}

// Appends a layer made by the test (owned by the view from then on); answers its index.
inline int32_t AddLayer(TDuvarEzView& V, std::unique_ptr<TIELayer> Layer) {
  V.fLayers.push_back(std::move(Layer));
  V.SyncLayers();
  return V.LayersCount() - 1;
}

// Zooms with the picture at the client's top-left corner, so bitmap point (x, y) is at (x, y) x Zoom / 100.
inline void ZoomAtOrigin(TDuvarEzView& V, double Zoom) {
  V.SetImageHorizAlignment(iehLeft);
  V.SetImageVertAlignment(ievTop);
  V.SetZoom(Zoom);
  V.SetViewXY(0, 0);
  V.Update();
}

inline TIEBitmap& LayerBitmap(TDuvarEzView& V, int32_t Index) { return *V.Layers(Index)->GetBitmap(); }

// The real view; it also notes its updates, image changes and the layer calls the components make.
class TProbeView : public TDuvarEzView {
 public:
  explicit TProbeView(int32_t W = 8, int32_t H = 6) {
    Picture(*this, W, H);
    Clear();
  }
  void Update() override {
    Note("update");
    TDuvarEzView::Update();
  }
  void ImageChange() override {
    Note("imagechange");
    TDuvarEzView::ImageChange();
  }
  void SelectByGroupIndex(int32_t GroupIndex, bool Select, bool UserAction) override {
    Note("selectgroup " + std::to_string(GroupIndex));
    TDuvarEzView::SelectByGroupIndex(GroupIndex, Select, UserAction);
  }
  void LayersConvertToImageLayersEx(int32_t LayerIdx, double QualityFactor, bool CropAlpha, bool ConvertImages,
                                    bool DoSaveUndo) override {
    Note("convert " + std::to_string(LayerIdx) + (DoSaveUndo ? " undo" : ""));
    TDuvarEzView::LayersConvertToImageLayersEx(LayerIdx, QualityFactor, CropAlpha, ConvertImages, DoSaveUndo);
  }
  // Forgets what was noted so far.
  void Clear() {
    Log.clear();
    Updates = ImageChanges = 0;
  }
  int Count(const std::string& What) const {
    int n = 0;
    for (const std::string& s : Log) n += s == What;
    return n;
  }

  std::vector<std::string> Log;
  int Updates = 0, ImageChanges = 0;
  // Another log that also receives the notes, to check their order among other events.
  std::vector<std::string>* Also = nullptr;

 private:
  void Note(const std::string& s) {
    Log.push_back(s);
    if (s == "update") ++Updates;
    if (s == "imagechange") ++ImageChanges;
    if (Also) Also->push_back("view " + s);
  }
};

// Pixel helpers for ie24RGB buffers.
inline TRGB Px(TIEBitmap* b, int32_t x, int32_t y) { return static_cast<TRGB*>(b->GetScanLine(y))[x]; }
inline void SetPx(TIEBitmap* b, int32_t x, int32_t y, uint8_t v) {
  static_cast<TRGB*>(b->GetScanLine(y))[x] = TRGB{v, v, v};
}

}  // namespace viewtest
