/*
 * Implements the view interface in memory, so that processing code can run against layers, a
 * selection and zoom values that a test sets directly. The vector fLayers owns the layers and
 * fLayersCurrent picks the one whose bitmap GetIEBitmap hands out. SetCurrent, a real change in
 * SetLegacyBitmap and a successful LayersLoadFromStream end in CallBitmapChangeEvents, which tells
 * registered callbacks to look at the bitmap again. Layers and selection are saved and loaded
 * field by field in the same order, so a writer and its reader have to change together.
 */
#pragma once
// A small editing view for the processing tests: image layers (some marked as other kinds), a selection
// mask, layer records and a layers stream, and a log of the calls the processor makes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/layers/ieview_intf.h"
#include "platform/core/Streams.h"

namespace proctest {

// A real image layer without owner (so that its changes do not show in the view's log). Its kind may be
// set to another one: the processor only reads the kind and the buffer.
class TTestLayer : public TIEImageLayer {
 public:
  explicit TTestLayer(TIELayerKind kind = ielkImage, int32_t w = 8, int32_t h = 6) : TIEImageLayer(nullptr, w, h) {
    // Only the mark changes: a layer of another kind still has its w x h bitmap, filled with
    // opaque black.
    fKind = kind;
    fBitmap->Fill(TRGBA{0, 0, 0, 255});
  }
  // Record: size, version, kind, GUID, position, has-pixels, then the raw dump with its length.
  void SaveToStream(TStream& S, bool MetaOnly, int32_t) override {
    const int64_t start = S.Position();
    // Holds the place of the record size, which is known only once everything else is written.
    S.WriteValue<int32_t>(0);
    S.WriteValue<int32_t>(7003);
    S.WriteValue<int32_t>(fKind);
    // The GUID goes out field by field, 4 + 2 + 2 + 8 = 16 bytes.
    S.WriteBuffer(&fGuid.D1, 4);
    S.WriteBuffer(&fGuid.D2, 2);
    S.WriteBuffer(&fGuid.D3, 2);
    S.WriteBuffer(fGuid.D4, 8);
    S.WriteValue<int32_t>(PosX());
    S.WriteValue<int32_t>(PosY());
    // Other kinds get flag 0 and no dump, and the loader reads the flag to know whether a length
    // follows.
    const bool pixels = !MetaOnly && fKind == ielkImage;
    S.WriteValue<uint8_t>(pixels ? 1 : 0);
    if (pixels) {
      // The dump is collected in memory first because its length has to stand before it in the
      // record.
      TMemoryStream m;
      fBitmap->SaveRAWToBufferOrStream(nullptr, &m, false);
      S.WriteValue<int32_t>(int32_t(m.Size()));
      S.WriteBuffer(m.Memory(), m.Size());
    }
    const int64_t end = S.Position();
    S.SetPosition(start);
    // The size counts from the record's start and includes its own four bytes. A record without
    // pixels has 4 + 4 + 4 + 16 + 4 + 4 + 1 = 37.
    S.WriteValue<int32_t>(int32_t(end - start));
    // Back to the end, or the next layer's record would overwrite this one.
    S.SetPosition(end);
  }
  void LoadFromStream(TStream& S) override {
    const int64_t start = S.Position();
    int32_t size = 0;
    TIELayerKind k;
    // This call has to consume everything up to and including the GUID, since the position is read
    // straight after it.
    ReadLayerPropsFromStream(S, false, size, k, fGuid);
    fKind = k;
    SetPosX(S.ReadValue<int32_t>());
    SetPosY(S.ReadValue<int32_t>());
    if (S.ReadValue<uint8_t>()) {
      const int32_t n = S.ReadValue<int32_t>();
      std::vector<uint8_t> raw(static_cast<size_t>(n));
      S.ReadBuffer(raw.data(), n);
      fBitmap->LoadRAWFromBufferOrStream(raw.data(), n, nullptr);
    }
    // Goes by the stored size and not by what was read, so the next record is found even if this
    // one has further fields at its end.
    S.SetPosition(start + size);
  }
};

class TTestView : public TDuvarEzView {
 public:
  explicit TTestView(int32_t w = 8, int32_t h = 6) {
    fLayers.push_back(std::make_unique<TTestLayer>(ielkImage, w, h));
    fIEBitmapValid = true;
  }
  ~TTestView() override {
    // Runs in the destructor's body, while the layers and the log still exist, so a callback can
    // still use them.
    if (NotifyOnDestroy) CallBitmapChangeEvents(true);
  }
  // Off: only the component free notification tells the processor.
  bool NotifyOnDestroy = true;

  std::vector<std::string> Log;
  std::vector<std::unique_ptr<TIELayer>> fLayers;
  // GetPolySelArray gives a pointer into this vector, which stops being valid when the vector
  // reallocates.
  std::vector<TPoint> fPoly;

  // Makes another layer current and tells the registered callbacks.
  void SetCurrent(int32_t i) {
    fLayersCurrent = i;
    // Set before the callbacks run, so that they already see whether the new current layer has
    // image pixels.
    fIEBitmapValid = fLayers[size_t(i)]->fKind == ielkImage;
    CallBitmapChangeEvents(false);
  }
  int32_t AddLayer(TIELayerKind kind, int32_t w = 8, int32_t h = 6) {
    fLayers.push_back(std::make_unique<TTestLayer>(kind, w, h));
    // The new layer's index. The current layer stays the same and no callback runs.
    return int32_t(fLayers.size()) - 1;
  }
  // Any layer, usually one owned by this view.
  int32_t AddLayer(std::unique_ptr<TIELayer> Layer) {
    fLayers.push_back(std::move(Layer));
    return int32_t(fLayers.size()) - 1;
  }
  TIELayer* L(int32_t i) { return fLayers[size_t(i)].get(); }

  // The index is not checked: fLayersCurrent must lie within fLayers, which therefore may not be
  // empty when this is called.
  TIEBitmap* GetIEBitmap() override { return fLayers[size_t(fLayersCurrent)]->GetBitmap(); }
  TBitmap* GetFBitmap() override { return nullptr; }
  TCanvas* GetCanvas() override { return nullptr; }
  void SetBackground(TColor Value) override { fBackground = Value; }

  void Update() override { Note("update"); }
  void ImageChange() override { Note("imagechange"); }
  // Another log that also receives the view's calls, to check their order among other events.
  std::vector<std::string>* Also = nullptr;
  void Note(const std::string& s) {
    Log.push_back(s);
    if (Also) Also->push_back("view " + s);
  }
  void UpdateRect(const TRect&) override {}
  void LockUpdate() override {}
  void UnLockUpdate() override {}
  void Blank() override {}

  TPoint* GetPolySelArray() override { return fPoly.data(); }
  int32_t GetPolySelCount() override { return int32_t(fPoly.size()); }
  // Selection record: flag, mask size and depth, bounding box, full flag, rows.
  void SaveSelectionToStream(TStream& S) override {
    TIEMask& m = *fSelectionMask;
    S.WriteValue<uint8_t>(fSel ? 1 : 0);
    S.WriteValue<int32_t>(m.fWidth);
    S.WriteValue<int32_t>(m.fHeight);
    S.WriteValue<int32_t>(m.fBitsperpixel);
    S.WriteValue<int32_t>(m.fX1);
    S.WriteValue<int32_t>(m.fY1);
    S.WriteValue<int32_t>(m.fX2);
    S.WriteValue<int32_t>(m.fY2);
    S.WriteValue<uint8_t>(m.fFull ? 1 : 0);
    const uint8_t has = m.HasBits() ? 1 : 0;
    S.WriteValue<uint8_t>(has);
    // The row length itself is not stored. The loader gets it again from AllocateBits with the
    // same width, height and depth.
    if (has) S.WriteBuffer(m.fBits.get(), m.fRowlen * m.fHeight);
  }
  bool LoadSelectionFromStream(TStream& S, TIERSOptions) override {
    TIEMask& m = *fSelectionMask;
    fSel = S.ReadValue<uint8_t>() != 0;
    const int32_t w = S.ReadValue<int32_t>(), h = S.ReadValue<int32_t>(), bpp = S.ReadValue<int32_t>();
    const int32_t x1 = S.ReadValue<int32_t>(), y1 = S.ReadValue<int32_t>(), x2 = S.ReadValue<int32_t>(),
                  y2 = S.ReadValue<int32_t>();
    const bool full = S.ReadValue<uint8_t>() != 0;
    if (S.ReadValue<uint8_t>()) {
      // Has to come before the read, because fRowlen for the byte count comes from this
      // allocation.
      m.AllocateBits(w, h, bpp);
      S.ReadBuffer(m.GetBits(), m.fRowlen * m.fHeight);
    }
    // The box and the full flag are set after the allocation, so the stored values hold whatever
    // it leaves there.
    m.fX1 = x1;
    m.fY1 = y1;
    m.fX2 = x2;
    m.fY2 = y2;
    m.fFull = full;
    // Written to Log directly and not through Note, so the log in Also does not receive it.
    Log.push_back("loadselection");
    return true;
  }

  TIELayer* GetCurrentLayer() override { return L(fLayersCurrent); }
  int32_t GetLayersCount() override { return int32_t(fLayers.size()); }
  TIELayer* GetLayer(int32_t Index) override { return L(Index); }
  void SetLegacyBitmap(bool Value) override {
    // Setting the same value again leaves the current layer alone, logs nothing and calls no
    // callback.
    if (Value == fLegacyBitmap) return;
    fLegacyBitmap = Value;
    fLayersCurrent = 0;
    Log.push_back(Value ? "legacy on" : "legacy off");
    CallBitmapChangeEvents(false);
  }
  int32_t LayersSelCount(bool) override { return 1; }
  int32_t LayersAddEx(TIELayerKind Kind, int32_t, int32_t, int32_t, int32_t, TIEBitmap*, bool, bool, bool,
                      bool) override {
    // Only the kind counts: the layer has the default 8 x 6 size and goes to the end of the list.
    return AddLayer(Kind);
  }
  void LayersRemoveEx(int32_t LyrIndex, bool) override {
    // An index out of range is ignored, and the last remaining layer cannot be removed.
    if (LyrIndex >= 0 && LyrIndex < GetLayersCount() && GetLayersCount() > 1) {
      fLayers.erase(fLayers.begin() + LyrIndex);
      // Keeps the index inside the list: with three layers and current 2, a removal leaves two
      // layers and current becomes 1.
      if (fLayersCurrent >= GetLayersCount()) fLayersCurrent = GetLayersCount() - 1;
    }
  }
  void LayersSaveToStream(TStream& S, int32_t Compression, bool, bool, bool, const TIEProgressEvent&) override {
    S.WriteBuffer("TESTLAYERS", 10);
    S.WriteValue<int32_t>(GetLayersCount());
    S.WriteValue<int32_t>(fLayersCurrent);
    for (auto& l : fLayers) l->SaveToStream(S, false, Compression);
  }
  bool LayersLoadFromStream(TStream& S, bool, const TIEProgressEvent&) override {
    char magic[10];
    // A stream without the signature is refused before fLayers is touched.
    if (S.Read(magic, 10) != 10 || std::memcmp(magic, "TESTLAYERS", 10) != 0) return false;
    const int32_t n = S.ReadValue<int32_t>(), cur = S.ReadValue<int32_t>();
    fLayers.clear();
    for (int32_t i = 0; i < n; ++i) {
      // Starts as an 8 x 6 black image layer. A record without pixels changes its kind, GUID and
      // position but leaves that buffer.
      fLayers.push_back(std::make_unique<TTestLayer>());
      fLayers.back()->LoadFromStream(S);
    }
    // Set before the callbacks run, so that GetIEBitmap already answers with the loaded layer.
    fLayersCurrent = cur;
    CallBitmapChangeEvents(false);
    return true;
  }

  // Bitmap to screen: zoom, then the offsets.
  int32_t XScr2Bmp(int32_t x, bool) override { return Trunc((x - OffX) * 100.0 / ZoomX); }
  // With OffY 10 and ZoomY 200, screen row 30 gives (30 - 10) * 100 / 200 = 10, and YBmp2Scr turns
  // 10 back into 20 + 10 = 30.
  int32_t YScr2Bmp(int32_t y, bool) override { return Trunc((y - OffY) * 100.0 / ZoomY); }
  int32_t XBmp2Scr(int32_t x, bool) override { return Trunc(x * ZoomX / 100) + OffX; }
  int32_t YBmp2Scr(int32_t y, bool) override { return Trunc(y * ZoomY / 100) + OffY; }
  TDuvarEzProc* GetDuvarEzProc() override { return Proc; }
  TDuvarEzIO* GetDuvarEzIO() override { return IO; }
  // Proc and IO are null until a test sets them, and the view does not own them.
  TDuvarEzProc* Proc = nullptr;
  TDuvarEzIO* IO = nullptr;
  void SetEnableAlphaChannel(bool Value) override { fEnableAlphaChannel = Value; }

  double ZoomX = 100, ZoomY = 100;
  int32_t OffX = 0, OffY = 0;
  int32_t Caching = 0;
  bool FastDrawing = false, FastOutput = false, Cropped = false;
  double GetZoomX() override { return ZoomX; }
  double GetZoomY() override { return ZoomY; }
  int32_t GetOffX() override { return OffX; }
  int32_t GetOffY() override { return OffY; }
  int32_t LayersCaching() override { return Caching; }
  bool LayersFastDrawingActive() override { return FastDrawing; }
  bool LayersFastOutput() override { return FastOutput; }
  bool LayersCropped() override { return Cropped; }
  TResampleFilter LayersMergeFilter() override { return rfLanczos3; }
  void SelectByGroupIndex(int32_t Group, bool Select, bool) override {
    Note("selectgroup " + std::to_string(Group));
    // Layers of other groups keep their selection, so selecting one group does not deselect
    // another.
    for (auto& l : fLayers)
      if (l->fGroupIndex == Group) l->fSelected = Select;
  }
  void LayersConvertToImageLayersEx(int32_t Index, double, bool, bool, bool DoSaveUndo) override {
    // Only logs the request, as in "convert 2 undo"; the layers stay as they are.
    Note("convert " + std::to_string(Index) + (DoSaveUndo ? " undo" : ""));
  }
};

// Pixel helpers for ie24RGB buffers.
inline TRGB Px(TIEBitmap* b, int32_t x, int32_t y) { return static_cast<TRGB*>(b->GetScanLine(y))[x]; }
inline void SetPx(TIEBitmap* b, int32_t x, int32_t y, uint8_t v) {
  static_cast<TRGB*>(b->GetScanLine(y))[x] = TRGB{v, v, v};
}

}  // namespace proctest
