// The view's layers stream: writing every (or every selected) layer with a header and an optional thumbnail,
// and reading a stream back. A stream is read whole into layers held aside before the view changes, so a
// damaged file, clipboard block or undo snapshot raises a clear error and leaves the layers as they were; so
// does memory that runs short. The view repaints and tells of a load only once it is complete: a failure
// there raises its own error and the layers stay. A save that raises leaves the stream as it was.
#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "imaging/bitmaps/iebitmap_exchange.h"
#include "imaging/io/duvarezio.h"
#include "imaging/io/iocodecs.h"
#include "imaging/layers/ielayerstream.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iestreamrec.h"
#include "imaging/view/ieviewutil.h"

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

// A load that runs short of memory.
constexpr const char* kNotEnoughMemory = "Not enough memory to load the layers";

// Whether E reports memory that ran short: the allocator's own error, or its words passed on by a codec.
bool IsShortage(const std::exception& E) {
  return dynamic_cast<const std::bad_alloc*>(&E) || dynamic_cast<const EOutOfMemory*>(&E) ||
         std::string_view(E.what()) == std::bad_alloc().what();
}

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
  auto write = [&](TStream& Out) {
    Out.WriteBuffer(IELayersMagic, 13);
    Out.WriteValue<int32_t>(IELayersStreamVersion);
    Out.WriteValue<int32_t>(CompressionFormat);
    Out.WriteValue<int32_t>(count);
    const TIERectangle r = LayersRect();
    Out.WriteValue<int32_t>(r.width);
    Out.WriteValue<int32_t>(r.height);
    IESaveStringToStream(Out, fDuvarEzIO ? fDuvarEzIO->Params().IEN_Description : String());
    std::vector<uint8_t> thumb;
    const int32_t T = IEGlobalSettings().ThumbnailSize;
    if (SaveThumbnail && T > 0) thumb = Thumbnail(this, T);
    Out.WriteValue<uint8_t>(thumb.empty() ? 0 : 1);
    if (!thumb.empty()) {
      Out.WriteValue<int32_t>(static_cast<int32_t>(thumb.size() + 4));
      Out.WriteBuffer(thumb.data(), static_cast<int64_t>(thumb.size()));
    }
    for (int32_t k = 0; k < count; ++k) {
      if (Progress) Progress(sender, ProgressPercent(k + 1, count + 1));
      IEWriteLayerRecord(*GetLayer(written[size_t(k)]), Out, CompressionFormat);
    }
  };
  // A save that raises leaves the stream as it was.
  IEWriteRestoring(Stream, write);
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
  try {
    if (!IEReadLayersStream(Stream, loaded, progress)) return false;
  } catch (const std::exception& e) {
    if (IsShortage(e)) throw EIEException(kNotEnoughMemory);
    throw;
  }
  LayersTakeLoaded(loaded, Append);
  // The update the load held comes now; the layers stay whatever it meets.
  lock.Close();
  return true;
}

void TDuvarEzView::LayersTakeLoaded(TIELoadedLayers& Loaded, bool Append) { LayersTakeLoaded(Loaded, Append, nullptr); }

void TDuvarEzView::LayersTakeLoaded(TIELoadedLayers& Loaded, bool Append, const std::function<void()>& Then) {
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

  // Everything that can fail happens before the first layer goes: the layers are made whole aside, as the
  // view adds them (records are exchanged into them, pixels are not copied), and room is taken for the
  // lists, also for putting the old layers back.
  const int32_t base = Append ? GetLayersCount() : 1;  // where the first added layer goes
  const int32_t current0 = fLayersCurrent;
  std::unique_ptr<TIEImageLayer> layer0;  // the layer that takes layer 0's place
  std::unique_ptr<TIELayer> oldLayer0;    // and the one it replaced
  std::unique_ptr<TIEBitmap> spare;       // for the exchange of layer 0's pixels
  std::vector<std::unique_ptr<TIELayer>> added, gone;
  std::vector<uint8_t> wasSelected;
  String description;
  try {
    added.reserve(size_t(count));
    gone.reserve(fLayers.size());
    fLayers.reserve(std::max(fLayers.size(), size_t(base) + size_t(count)));
    wasSelected.reserve(fLayers.size());
    for (auto& l : fLayers) wasSelected.push_back(l->fSelected ? 1 : 0);
    TIEBitmap* kept = first;
    for (int32_t i = 0; i < count; ++i) {
      TIELayer* from = Loaded.Layers[size_t(i)].get();
      const bool keep = !Loaded.HadPixels[size_t(i)];
      if (!Append && i == 0) {
        layer0 = std::make_unique<TIEImageLayer>(nullptr);
        IETakeLoadedLayer(layer0.get(), from, false);
        if (!keep) spare = std::make_unique<TIEBitmap>();
        kept = keep ? GetLayer(0)->GetBitmap() : layer0->fBitmap;
        continue;
      }
      std::unique_ptr<TIELayer> n;
      if (from->Kind() == ielkImage) {
        // An image record's pixels replace whatever the new layer starts with, so it starts with one pixel;
        // one without pixels starts with a picture of the current picture's size in the background colour.
        auto img = keep ? std::make_unique<TIEImageLayer>(nullptr, kept, false)
                        : std::make_unique<TIEImageLayer>(nullptr, 1, 1);
        img->fBitmap->Fill(static_cast<double>(ColorToRGB(fBackground)));
        img->fBitmap->RemoveAlphaChannel(false);
        n = std::move(img);
      } else {
        n = IECreateLayerOfKind(from->Kind(), nullptr);
      }
      IETakeLoadedLayer(n.get(), from, keep);
      added.push_back(std::move(n));
    }
    if (h.Version >= 7000) description = Loaded.Description;
  } catch (const std::exception& e) {
    if (IsShortage(e)) throw EIEException(kNotEnoughMemory);
    throw;
  }

  // The view repaints and tells of the change once the load is complete: nothing it runs before can fail
  // after changing the view.
  TIEUpdateLock lock(this);
  // Replacing every layer leaves layer 0 current: the selection goes there now, and a change that fails
  // is undone whole.
  bool moved = false;
  try {
    if (!Append && fLayersCurrent != 0) ChangeLayersCurrent(0, false, false, moved);
  } catch (const std::exception& e) {
    if (IsShortage(e)) throw EIEException(kNotEnoughMemory);
    throw;
  }

  // From here on nothing allocates until the layers are in, nor on the way back.
  struct TParams {
    int32_t Compression = 0, LayerCount = 0, Version = 0, Width = 0, Height = 0, OriginalWidth = 0, OriginalHeight = 0;
  } oldParams;
  auto exchangeParams = [&] {
    if (!fDuvarEzIO) return;
    TIOParams& p = fDuvarEzIO->Params();
    std::swap(p.IEN_Compression, oldParams.Compression);
    std::swap(p.IEN_LayerCount, oldParams.LayerCount);
    std::swap(p.IEN_Version, oldParams.Version);
    std::swap(p.Width, oldParams.Width);
    std::swap(p.Height, oldParams.Height);
    std::swap(p.OriginalWidth, oldParams.OriginalWidth);
    std::swap(p.OriginalHeight, oldParams.OriginalHeight);
    p.IEN_Description.swap(description);
  };
  if (fDuvarEzIO) {
    const TIOParams& p = fDuvarEzIO->Params();
    oldParams = {h.Compression, h.LayerCount, h.Version, p.Width, p.Height, p.OriginalWidth, p.OriginalHeight};
    if (h.Version >= 7000) {
      oldParams.Width = oldParams.OriginalWidth = Loaded.MaxWidth;
      oldParams.Height = oldParams.OriginalHeight = Loaded.MaxHeight;
    }
  }
  exchangeParams();
  // Layer 0's bitmap object stays with layer 0 (the view and an attached processing object may point at
  // it): the pixels are exchanged, and the object goes to the layer that holds the loaded settings.
  auto exchangeLayer0 = [&](TIEImageLayer* a, TIEImageLayer* b) {
    if (spare) IEExchangeContent(a->fBitmap, b->fBitmap, spare.get());
    std::swap(a->fBitmap, b->fBitmap);
    std::swap(a->fFreeBitmapOnDestroy, b->fFreeBitmapOnDestroy);
  };
  if (!Append) {
    // Every layer goes: those above layer 0, then layer 0's settings.
    // From the top, so each leaves the list's end; the room for them was kept.
    for (size_t j = fLayers.size(); j-- > 1;) gone.push_back(fLayers.Take(j));
    std::reverse(gone.begin(), gone.end());
    if (layer0) {
      exchangeLayer0(static_cast<TIEImageLayer*>(fLayers[0].get()), layer0.get());
      layer0->fOwner = this;
      oldLayer0.reset(layer0.release());
      oldLayer0 = fLayers.Replace(0, std::move(oldLayer0));
      fLayers[0]->SetModified(false);
    }
  }
  // The layers are added as LayersAddEx adds them without making them current: each addition deselects the
  // other layers (with multi-select) and keeps the current one, or the first selectable one below it.
  const bool multi = fLayerOptions.Contains(loAllowMultiSelect);
  int32_t c = fLayersCurrent;
  for (auto& n : added) {
    const int32_t end = GetLayersCount();
    if (c >= 0 && c < end) {
      if (multi)
        for (int32_t j = 0; j < end; ++j)
          if (j != c) fLayers[size_t(j)]->fSelected = false;
      while (!fLayers[size_t(c)]->Selectable() && c != 0 && fLayersSelectConstrains) --c;
      TIELayer* l = fLayers[size_t(c)].get();
      if (multi && !l->fSelected) {
        l->fSelected = true;
        SelectByGroupIndex(l->GroupIndex(), true, false);
        SelectMaskOfLayer(c, true, false);
      }
    }
    n->fOwner = this;
    fLayers.push_back(std::move(n));
  }
  added.clear();
  fLayersCurrent = c;
  if (h.Version < 7000 && fDuvarEzIO) {
    TIOParams& p = fDuvarEzIO->Params();
    TIEBitmap* b0 = GetLayer(0)->GetBitmap();
    p.Width = p.OriginalWidth = b0 ? b0->Width() : 0;
    p.Height = p.OriginalHeight = b0 ? b0->Height() : 0;
  }
  SyncBitmapToCurrentLayer();

  // Puts the layers back as they were before the load, the old ones whole, without allocating: the loaded
  // layers go, the old layers return to the room the list kept.
  auto putBack = [&] {
    if (Append) {
      fLayers.erase(fLayers.begin() + base, fLayers.end());
    } else {
      if (oldLayer0) {
        exchangeLayer0(static_cast<TIEImageLayer*>(fLayers[0].get()), static_cast<TIEImageLayer*>(oldLayer0.get()));
        oldLayer0 = fLayers.Replace(0, std::move(oldLayer0));
      }
      fLayers.erase(fLayers.begin() + 1, fLayers.end());
      for (auto& l : gone) fLayers.push_back(std::move(l));
      gone.clear();
    }
    for (size_t j = 0; j < fLayers.size() && j < wasSelected.size(); ++j) fLayers[j]->fSelected = wasSelected[j] != 0;
    fLayersCurrent = current0;
    exchangeParams();
    SyncBitmapToCurrentLayer();
    SyncLayers();
  };

  const int32_t current = !Append ? 0 : (GetLayersCount() > base ? GetLayersCount() - 1 : -1);
  try {
    if (current >= 0) {
      // The layers are in: a selection that cannot be laid over the new current layer (a layer placed far
      // from the picture) is dropped rather than leaving the load half done.
      const int32_t saved = SavedSelectionsCount();
      try {
        ChangeLayersCurrent(current, false, false, moved);
      } catch (const EIEException&) {
        while (SavedSelectionsCount() > saved) DiscardSavedSelection();
        Deselect();
        ChangeLayersCurrent(current, false, false, moved);
      }
    }
    SyncLayers();
    if (Then) Then();
  } catch (const std::exception& e) {
    // ChangeLayersCurrent undoes its own change; what the load changed goes here.
    putBack();
    if (IsShortage(e)) throw EIEException(kNotEnoughMemory);
    throw;
  }
  // The load is complete. A repaint or a notice that fails now is reported as it is, the layers stay.
  ieview::TNotices notices;
  notices.Run([&] { lock.Close(); });
  notices.Run([&] { ImageChange(); });
  notices.Run([&] { CallBitmapChangeEvents(); });
  notices.RaiseFirst();
}

bool TDuvarEzView::LayersLoadFromFile(const std::string& FileName, bool Append) {
  TFileStream f(FileName, fmOpenRead);
  return LayersLoadFromStream(f, Append, nullptr);
}
