/*
 * Replaces the drawing, scrolling and layer handling of the real view with plain fields that a
 * test sets and reads directly. The current index picks the layer whose bitmap is answered as the
 * view's picture. Adding or selecting a layer moves that index first and then raises the bitmap
 * change events, so a listener that asks for the picture gets the new one. Repaint requests only
 * raise counters.
 */
#pragma once
// A small editing view for tests of code that talks to views: image layers (owned by the view but not
// told about it), counters of the repaint and image-change calls, a selection mask, and no window.
#include <memory>
#include <vector>

#include "imaging/layers/ieview_intf.h"
#include "imaging/util/iepixfmt.h"

class TStubView : public TDuvarEzView {
 public:
  // At least one layer is needed before the picture is asked for, since the getters index the list
  // without a check.
  explicit TStubView(int32_t Layers = 1) {
    for (int32_t i = 0; i < Layers; ++i) fLayers.push_back(std::make_unique<TIEImageLayer>(nullptr));
    fIEBitmapValid = true;
  }
  // The layers are members and outlive this body, so listeners called here can still reach the
  // bitmaps.
  ~TStubView() override { CallBitmapChangeEvents(true); }

  TIEBitmap* GetIEBitmap() override { return fLayers[static_cast<size_t>(fLayersCurrent)]->fBitmap; }
  TBitmap* GetFBitmap() override { return nullptr; }
  TCanvas* GetCanvas() override { return nullptr; }
  void SetBackground(TColor Value) override { fBackground = Value; }

  void Update() override { ++Updates; }
  void ImageChange() override { ++ImageChanges; }
  void UpdateRect(const TRect&) override {}
  void LockUpdate() override { ++Locks; }
  // A surplus unlock leaves the count at 0. The lock does not hold back the Updates counter.
  void UnLockUpdate() override {
    if (Locks > 0) --Locks;
  }
  // Leaves a single pixel in the background colour. The size is set first so that the fill covers
  // the new pixel. This method itself counts neither an update nor an image change.
  void Blank() override {
    TIEBitmap* b = GetIEBitmap();
    b->Allocate(1, 1, ie24RGB);
    b->Fill(TColor2TRGBA(fBackground));
    b->RemoveAlphaChannel(false);
    ++Blanks;
  }

  // An empty vector may hand out any pointer, so no selection is answered as a definite null.
  TPoint* GetPolySelArray() override { return fPoly.empty() ? nullptr : fPoly.data(); }
  int32_t GetPolySelCount() override { return static_cast<int32_t>(fPoly.size()); }
  void SaveSelectionToStream(TStream&) override {}
  bool LoadSelectionFromStream(TStream&, TIERSOptions) override { return false; }

  TIELayer* GetCurrentLayer() override { return fLayers[static_cast<size_t>(fLayersCurrent)].get(); }
  int32_t GetLayersCount() override { return static_cast<int32_t>(fLayers.size()); }
  TIELayer* GetLayer(int32_t Index) override { return fLayers[static_cast<size_t>(Index)].get(); }
  void SetLegacyBitmap(bool Value) override { fLegacyBitmap = Value; }
  int32_t LayersSelCount(bool) override { return 0; }
  // Kind, place, size and bitmap are ignored: an image layer is appended and becomes current. With
  // one layer present the answer is 1.
  int32_t LayersAddEx(TIELayerKind, int32_t, int32_t, int32_t, int32_t, TIEBitmap*, bool, bool, bool, bool) override {
    fLayers.push_back(std::make_unique<TIEImageLayer>(nullptr));
    fLayersCurrent = static_cast<int32_t>(fLayers.size()) - 1;
    CallBitmapChangeEvents();
    return fLayersCurrent;
  }
  // Removal does nothing, so indexes handed out earlier stay valid.
  void LayersRemoveEx(int32_t, bool) override {}
  void LayersSaveToStream(TStream&, int32_t, bool, bool, bool, const TIEProgressEvent&) override {}
  bool LayersLoadFromStream(TStream&, bool, const TIEProgressEvent&) override { return false; }

  // Zoom is fixed at 100, so the conversions only shift. With ScrollX at 5, screen 12 is bitmap 7,
  // and XBmp2Scr turns 7 back into 12.
  int32_t XScr2Bmp(int32_t x, bool) override { return x - ScrollX; }
  int32_t YScr2Bmp(int32_t y, bool) override { return y - ScrollY; }
  int32_t XBmp2Scr(int32_t x, bool) override { return x + ScrollX; }
  int32_t YBmp2Scr(int32_t y, bool) override { return y + ScrollY; }

  TDuvarEzProc* GetDuvarEzProc() override { return nullptr; }
  TDuvarEzIO* GetDuvarEzIO() override { return nullptr; }
  void SetEnableAlphaChannel(bool Value) override { fEnableAlphaChannel = Value; }

  double GetZoomX() override { return 100; }
  double GetZoomY() override { return 100; }
  int32_t GetOffX() override { return ScrollX; }
  int32_t GetOffY() override { return ScrollY; }
  int32_t LayersCaching() override { return 0; }
  bool LayersFastDrawingActive() override { return false; }
  bool LayersFastOutput() override { return false; }
  bool LayersCropped() override { return false; }
  TResampleFilter LayersMergeFilter() override { return rfLanczos3; }
  void SelectByGroupIndex(int32_t, bool, bool) override {}
  void LayersConvertToImageLayersEx(int32_t, double, bool, bool, bool) override {}

  // Makes another layer current, as the view does when the user picks one.
  void SelectLayer(int32_t Index) {
    fLayersCurrent = Index;
    CallBitmapChangeEvents();
  }
  // Adding layers moves only the owning pointers, not the layer objects.
  TIEBitmap& Layer(int32_t Index) { return *fLayers[static_cast<size_t>(Index)]->fBitmap; }

  int Updates = 0, ImageChanges = 0, Blanks = 0, Locks = 0;
  int32_t ScrollX = 0, ScrollY = 0;
  std::vector<TPoint> fPoly;
  // Hides the base view's list of the same name, so tests have to go through this one.
  std::vector<std::unique_ptr<TIEImageLayer>> fLayers;
};
