// The view's layers stream: writing every (or every selected) layer with a header and an optional thumbnail,
// and reading a stream back. A stream is read whole into layers held aside before the view changes, so a
// damaged file, clipboard block or undo snapshot raises a clear error and leaves the layers as they were.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayerstream.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iestreamrec.h"

namespace {

int32_t ProgressPercent(int64_t Index, int64_t Count) {
  return static_cast<int32_t>((Index * 100 + (Count / 2)) / Count);
}

// Switches LayersSelectConstrains off while the layers are written, so that a handler making layers current
// reaches every one; the setting and the current layer come back on every way out.
struct TSaveScope {
  TDuvarEzView* V;
  bool Constrains;
  int32_t Current;
  explicit TSaveScope(TDuvarEzView* View)
      : V(View), Constrains(View->LayersSelectConstrains()), Current(View->LayersCurrent()) {
    V->SetLayersSelectConstrains(false);
  }
  ~TSaveScope() {
    // The current layer first, while the constraint is still off, so that it comes back exactly.
    if (V->LayersCurrent() != Current && Current >= 0 && Current < V->GetLayersCount()) try {
        V->SetLayersCurrent(Current);
      } catch (...) {  // a failing repaint must not end the program while an error is on its way out
      }
    V->SetLayersSelectConstrains(Constrains);
  }
  TSaveScope(const TSaveScope&) = delete;
  TSaveScope& operator=(const TSaveScope&) = delete;
};

bool ValidCompression(int32_t Code) {
  return Code == -1 || Code == -2 || Code == ioTIFF || IEFileTypeWritable(Code);
}

// The visible layers flattened over layer 0 at layer 0's size, for the thumbnail.
std::unique_ptr<TIEBitmap> MergedPicture(TDuvarEzView* View, bool FastOutput) {
  TIELayer* l0 = View->GetLayer(0);
  if (!l0) return nullptr;
  const TResampleFilter filter = FastOutput ? rfNone : View->LayersMergeFilter();
  auto acc = std::make_unique<TIEImageLayer>(nullptr, l0, 1.0, false);
  acc->fPosX = l0->PosX();
  acc->fPosY = l0->PosY();
  const int32_t n = View->GetLayersCount();
  for (int32_t i = 1; i < n; ++i) {
    TIELayer* l = View->GetLayer(i);
    if (!l->Visible() || l->IsMask()) continue;
    TIELayer* mask = i + 1 < n && View->GetLayer(i + 1)->IsMask() ? View->GetLayer(i + 1) : nullptr;
    TIEBitmap merged;
    IELayersMerge(acc.get(), l, mask, &merged, filter, View->Background(), false, true);
    merged.SwitchTo(acc->fBitmap);
  }
  auto out = std::make_unique<TIEBitmap>();
  acc->fBitmap->SwitchTo(out.get());
  return out;
}

// PNG of the merged picture reduced so that its larger side is at most T; empty when it is below 5 pixels.
std::vector<uint8_t> Thumbnail(TDuvarEzView* View, int32_t T) {
  std::unique_ptr<TIEBitmap> m = MergedPicture(View, T < 1000);
  if (!m || m->Width() < 5 || m->Height() < 5) return {};
  const int32_t w = m->Width(), h = m->Height();
  if (w > T || h > T) {
    int32_t nw = T, nh = T;
    if (w >= h)
      nh = std::max(1, static_cast<int32_t>(int64_t(h) * T / w));
    else
      nw = std::max(1, static_cast<int32_t>(int64_t(w) * T / h));
    _IEResampleIEBitmap2(m.get(), rfFastLinear, nw, nh);
  }
  TMemoryStream png;
  if (!m->Write(png, ioPNG)) return {};
  return png.Bytes();
}

}  // namespace

void TDuvarEzView::LayersSaveToStream(TStream& Stream, int32_t CompressionFormat, bool SelectedOnly,
                                      bool ExcludeImageLayers, bool SaveThumbnail, const TIEProgressEvent& Progress) {
  if (!ValidCompression(CompressionFormat))
    throw EIEException("Unknown compression format " + IntToStr(CompressionFormat));
  TSaveScope scope(this);
  std::vector<int32_t> written;
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = GetLayer(i);
    if (SelectedOnly && !l->Selected()) continue;
    if (ExcludeImageLayers && l->Kind() == ielkImage) continue;
    written.push_back(i);
  }
  std::vector<TIELayer*> layers;
  for (int32_t i : written) layers.push_back(GetLayer(i));
  IECheckLayersToWrite(layers, CompressionFormat);
  TObject* sender = Progress ? static_cast<TObject*>(GetDuvarEzIO()) : nullptr;
  if (Progress) Progress(sender, 0);

  const int32_t count = static_cast<int32_t>(written.size());
  Stream.WriteBuffer(IELayersMagic, 13);
  Stream.WriteValue<int32_t>(IELayersStreamVersion);
  Stream.WriteValue<int32_t>(CompressionFormat);
  Stream.WriteValue<int32_t>(count);
  const TIERectangle r = LayersRect();
  Stream.WriteValue<int32_t>(r.width);
  Stream.WriteValue<int32_t>(r.height);
  IESaveStringToStream(Stream, fDuvarEzIO ? fDuvarEzIO->Params().IEN_Description : String());
  std::vector<uint8_t> thumb;
  const int32_t T = IEGlobalSettings().ThumbnailSize;
  if (SaveThumbnail && T > 0) thumb = Thumbnail(this, T);
  Stream.WriteValue<uint8_t>(thumb.empty() ? 0 : 1);
  if (!thumb.empty()) {
    Stream.WriteValue<int32_t>(static_cast<int32_t>(thumb.size() + 4));
    Stream.WriteBuffer(thumb.data(), static_cast<int64_t>(thumb.size()));
  }
  for (int32_t k = 0; k < count; ++k) {
    if (Progress) Progress(sender, ProgressPercent(k + 1, count + 1));
    GetLayer(written[size_t(k)])->SaveToStream(Stream, false, CompressionFormat);
  }
}

void TDuvarEzView::LayersSaveToFile(const std::string& FileName, int32_t CompressionFormat) {
  try {
    TSafeFileStream f(FileName);
    LayersSaveToStream(f, CompressionFormat, false, false, false, nullptr);
    f.Commit();
  } catch (const EStreamError& e) {
    throw EIEException("Cannot write the file \"" + ExtractFileName(FileName) + "\": " + e.what());
  }
}

bool TDuvarEzView::LayersLoadFromStream(TStream& Stream, bool Append, const TIEProgressEvent& Progress) {
  TIEUpdateLock lock(this);
  TObject* sender = Progress ? static_cast<TObject*>(GetDuvarEzIO()) : nullptr;
  if (Progress) Progress(sender, 0);
  TIELoadedLayers loaded;
  std::function<void(int32_t)> progress;
  if (Progress) progress = [&](int32_t p) { Progress(sender, p); };
  if (!IEReadLayersStream(Stream, loaded, progress)) return false;
  LayersTakeLoaded(loaded, Append);
  return true;
}

void TDuvarEzView::LayersTakeLoaded(TIELoadedLayers& Loaded, bool Append) {
  const TLayerHeader& h = Loaded.Header;
  const int32_t count = static_cast<int32_t>(Loaded.Layers.size());
  // Layer 0 holds the picture: a stream that would replace it by another kind is refused.
  if (!Append && count > 0 && Loaded.Layers[0]->Kind() != ielkImage)
    throw EIEException("Load Error: the first layer of the stream is not an image layer");
  // A picture record without pixels keeps the pixels it lands on: layer 0's for the first record of a
  // replacing stream, else those a new image layer starts from (the picture current by then), so its stored
  // size is checked over them before anything changes.
  TIEBitmap* first = !Append && count > 0 ? (Loaded.HadPixels[0] ? Loaded.Layers[0]->GetBitmap() : GetLayer(0)->GetBitmap())
                                          : IEBitmap();
  for (int32_t i = 0; i < count; ++i)
    if (!Loaded.HadPixels[size_t(i)] && Loaded.Layers[size_t(i)]->Kind() == ielkImage)
      IECheckLoadedLayer(*Loaded.Layers[size_t(i)], !Append && i == 0 ? GetLayer(0)->GetBitmap() : first);
  TIEUpdateLock lock(this);
  if (fDuvarEzIO) {
    TIOParams& p = fDuvarEzIO->Params();
    p.IEN_Compression = h.Compression;
    p.IEN_LayerCount = h.LayerCount;
    p.IEN_Version = h.Version;
    p.IEN_Description.clear();
    if (h.Version >= 7000) {
      p.IEN_Description = Loaded.Description;
      p.Width = p.OriginalWidth = Loaded.MaxWidth;
      p.Height = p.OriginalHeight = Loaded.MaxHeight;
    }
  }
  if (!Append)
    for (int32_t i = GetLayersCount() - 1; i >= 1; --i) LayersRemoveEx(i, false);
  // The layers are added without becoming current one by one: the selection follows once, to the layer
  // that is current at the end (the last added, or layer 0 when the stream replaced the layers).
  int32_t last = -1;
  for (int32_t i = 0; i < count; ++i) {
    TIELayer* target;
    if (!Append && i == 0) {
      target = GetLayer(0);
    } else {
      // An image record's pixels replace whatever the new layer starts with, so it starts with one pixel
      // rather than a copy of the picture that the record held aside would keep until the load ends.
      const TIELayerKind kind = Loaded.Layers[size_t(i)]->Kind();
      const int32_t side = kind == ielkImage && Loaded.HadPixels[size_t(i)] ? 1 : 0;
      last = LayersAddEx(kind, 0, 0, side, side, nullptr, true, false, false, false);
      target = GetLayer(last);
    }
    IETakeLoadedLayer(target, Loaded.Layers[size_t(i)].get(), !Loaded.HadPixels[size_t(i)]);
  }
  if (h.Version < 7000 && fDuvarEzIO) {
    TIOParams& p = fDuvarEzIO->Params();
    TIEBitmap* b0 = GetLayer(0)->GetBitmap();
    p.Width = p.OriginalWidth = b0 ? b0->Width() : 0;
    p.Height = p.OriginalHeight = b0 ? b0->Height() : 0;
  }
  const int32_t current = !Append ? 0 : last;
  if (current >= 0) {
    // The layers are in: a selection that cannot be laid over the new current layer (a layer placed far
    // from the picture) is dropped rather than leaving the load half done.
    const int32_t saved = SavedSelectionsCount();
    try {
      SetLayersCurrent(current);
    } catch (const EIEException&) {
      while (SavedSelectionsCount() > saved) DiscardSavedSelection();
      Deselect();
      SetLayersCurrent(current);
    }
  }
  SyncLayers();
  CallBitmapChangeEvents();
}

bool TDuvarEzView::LayersLoadFromFile(const std::string& FileName, bool Append) {
  TFileStream f(FileName, fmOpenRead);
  return LayersLoadFromStream(f, Append, nullptr);
}
