// The view state stream: "DUVAREZVIEWSTATE", version 3, the selection stream, the display settings and the
// layers stream, little-endian. Reading takes the whole stream apart and checks every record, enumeration
// and set before the view changes, so a damaged state leaves the view as it was; a load that fails later
// (memory that runs short) puts back what it changed; a repaint that fails once the state is in raises its own
// error and the state stays. A save that raises leaves the stream as it was.
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/io/iocodecs.h"
#include "imaging/layers/ielayerstream.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"

namespace {
constexpr char kMagic[16] = {'D', 'U', 'V', 'A', 'R', 'E', 'Z', 'V', 'I', 'E', 'W', 'S', 'T', 'A', 'T', 'E'};
constexpr int32_t kVersion = 3;
// Members of the stored sets.
constexpr int kSelectionOptionsCount = 15;
constexpr int kMouseInteractCount = 18;

// A load that runs short of memory.
constexpr const char* kStateShortage = "Not enough memory to load the view state";

// Whether E reports memory that ran short: the allocator's own error, or its words passed on by a codec.
bool IsMemoryShortage(const std::exception& E) {
  return dynamic_cast<const std::bad_alloc*>(&E) || dynamic_cast<const EOutOfMemory*>(&E) ||
         std::string_view(E.what()) == std::bad_alloc().what();
}

[[noreturn]] void Bad(const std::string& What) { throw EIEException("Invalid view state: " + What); }

// Reads the stream's fields with their checks.
class TReader {
 public:
  explicit TReader(TStream& S) : fS(S) {}
  template <typename T>
  T Take(const char* What) {
    if (fS.Size() - fS.Position() < int64_t(sizeof(T))) Bad(std::string("the stream ends within ") + What);
    T v;
    fS.ReadBuffer(&v, sizeof(T));
    return v;
  }
  bool Bool(const char* What) {
    const uint8_t b = Take<uint8_t>(What);
    if (b > 1) Bad(std::string(What) + " is not a boolean");
    return b != 0;
  }
  // An enumeration byte with ordinals 0 .. Last.
  template <typename E>
  E Enum(E Last, const char* What) {
    const uint8_t b = Take<uint8_t>(What);
    if (b > uint8_t(Last)) Bad(std::string(What) + " is out of range");
    return static_cast<E>(b);
  }
  double Zoom(const char* What) {
    const double z = Take<double>(What);
    if (!std::isfinite(z) || z <= 0) Bad(std::string(What) + " is not a zoom");
    // The view's own zoom range (ClampZoomValue), so that whatever zoom it shows it can save and load.
    if (z < IEMinZoom || z > IEMaxZoom) Bad(std::string(What) + " is out of range");
    return z;
  }

 private:
  TStream& fS;
};

struct TViewSettings {
  double ZoomX = 100, ZoomY = 100;
  int32_t ViewX = 0, ViewY = 0;
  bool LegacyBitmap = false;
  TIEHAlign HAlign = iehCenter;
  TIEVAlign VAlign = ievCenter;
  TResampleFilter ZoomFilter = rfNone;
  TIEBackgroundStyle BackgroundStyle = iebsSolid;
  TIEDisplayGridKind GridKind = iedgNone;
  bool AutoFit = false, AutoStretch = false, AutoShrink = false;
  TIESelectionOptions SelectionOptions;
  TIEMouseInteractItems MouseInteract;
  bool ScrollBarsAlwaysVisible = false, EnableAlphaChannel = false;
  TScrollStyle ScrollBars = ssBoth;
};

TViewSettings ReadSettings(TStream& S, int32_t Version) {
  TReader r(S);
  TViewSettings v;
  v.ZoomX = r.Zoom("ZoomX");
  v.ZoomY = r.Zoom("ZoomY");
  v.ViewX = r.Take<int32_t>("ViewX");
  v.ViewY = r.Take<int32_t>("ViewY");
  v.LegacyBitmap = r.Bool("LegacyBitmap");
  if (Version == 1) {
    const bool centred = r.Take<uint8_t>("the centre flag") != 0;
    v.HAlign = centred ? iehCenter : iehLeft;
    v.VAlign = centred ? ievCenter : ievTop;
  } else {
    v.HAlign = r.Enum(iehRight, "ImageHorizAlignment");
    v.VAlign = r.Enum(ievBottom, "ImageVertAlignment");
  }
  v.ZoomFilter = r.Enum(rfWICFant, "ZoomFilter");
  v.BackgroundStyle = r.Enum(iebsBlurredImage, "BackgroundStyle");
  if (Version <= 2)
    v.GridKind = r.Take<uint8_t>("the display grid") != 0 ? iedgPixelGrid : iedgNone;
  else
    v.GridKind = r.Enum(iedgGuideLines, "DisplayGridKind");
  v.AutoFit = r.Bool("AutoFit");
  v.AutoStretch = r.Bool("AutoStretch");
  v.AutoShrink = r.Bool("AutoShrink");
  const uint16_t so = r.Take<uint16_t>("SelectionOptions");
  if (so >> kSelectionOptionsCount) Bad("SelectionOptions holds an unknown member");
  v.SelectionOptions = TIESelectionOptions::FromBits(so);
  const uint32_t mi = r.Take<uint32_t>("MouseInteract");
  if (mi >> kMouseInteractCount) Bad("MouseInteract holds an unknown member");
  v.MouseInteract = TIEMouseInteractItems::FromBits(mi);
  v.ScrollBarsAlwaysVisible = r.Bool("ScrollBarsAlwaysVisible");
  v.EnableAlphaChannel = r.Bool("EnableAlphaChannel");
  v.ScrollBars = r.Enum(ssBoth, "ScrollBars");
  // Client and control sizes: written for information only.
  for (int i = 0; i < 4; ++i) (void)r.Take<int32_t>("the window sizes");
  return v;
}
}  // namespace

void TDuvarEzView::SaveState(TStream& Stream) {
  // The selection and the layers are checked as their writers check them, but before the header: a state
  // the reader would refuse leaves the caller's stream as it was.
  IECheckSelectionToWrite(*fSelectionMask);
  std::vector<TIELayer*> layers;
  for (int32_t i = 0; i < GetLayersCount(); ++i) layers.push_back(GetLayer(i));
  IECheckLayersToWrite(layers, -1);
  auto write = [&](TStream& Out) {
    Out.WriteBuffer(kMagic, sizeof(kMagic));
    Out.WriteValue<int32_t>(kVersion);
    SaveSelectionToStream(Out);
    Out.WriteValue<double>(ZoomX());
    Out.WriteValue<double>(ZoomY());
    Out.WriteValue<int32_t>(fViewX);
    Out.WriteValue<int32_t>(fViewY);
    Out.WriteValue<uint8_t>(fLegacyBitmap ? 1 : 0);
    Out.WriteValue<uint8_t>(fHAlign);
    Out.WriteValue<uint8_t>(fVAlign);
    Out.WriteValue<uint8_t>(fZoomFilter);
    Out.WriteValue<uint8_t>(fBackgroundStyle);
    Out.WriteValue<uint8_t>(fDisplayGridKind);
    Out.WriteValue<uint8_t>(fAutoFit ? 1 : 0);
    Out.WriteValue<uint8_t>(fAutoStretch ? 1 : 0);
    Out.WriteValue<uint8_t>(fAutoShrink ? 1 : 0);
    Out.WriteValue<uint16_t>(static_cast<uint16_t>(fSelectionOptions.ToBits()));
    Out.WriteValue<uint32_t>(static_cast<uint32_t>(fMouseInteract.ToBits()));
    Out.WriteValue<uint8_t>(fScrollBarsAlwaysVisible ? 1 : 0);
    Out.WriteValue<uint8_t>(fEnableAlphaChannel ? 1 : 0);
    Out.WriteValue<uint8_t>(static_cast<uint8_t>(fScrollBars));
    Out.WriteValue<int32_t>(GetClientWidth());
    Out.WriteValue<int32_t>(GetClientHeight());
    Out.WriteValue<int32_t>(Width());
    Out.WriteValue<int32_t>(Height());
    // The selection is pushed while the layers are written and popped again, adapted to the current layer.
    // The pop reloads it and may run short of memory: the view's mask object and outline are held aside
    // first, so that a failed pop hands them back whole, without allocating, and the save raises.
    auto asideMask = std::make_unique<TIEMask>();
    TIEAnimPoly asidePoly = *fHPolySel;
    const int32_t depth = SavedSelectionsCount();
    auto dropPushed = [&] {
      while (SavedSelectionsCount() > depth) DiscardSavedSelection();
    };
    SaveSelection();
    try {
      LayersSaveToStream(Out, -1, false, false, false, nullptr);
    } catch (...) {
      // The selection has not changed: only the pushed copy goes.
      dropPushed();
      throw;
    }
    const bool wasSelected = fSel;
    fSelectionMask.swap(asideMask);
    try {
      RestoreSelection(true, iersMoveToAdapt);
    } catch (...) {
      dropPushed();
      fSelectionMask.swap(asideMask);
      std::swap(*fHPolySel, asidePoly);
      fSel = wasSelected;
      throw;
    }
  };
  // A save that raises leaves the stream as it was.
  IEWriteRestoring(Stream, write);
}

void TDuvarEzView::SaveState(const std::string& FileName) {
  try {
    TSafeFileStream f(FileName);
    SaveState(f);
    f.Commit();
  } catch (const EStreamError& e) {
    throw EIEException("Cannot write the file \"" + ExtractFileName(FileName) + "\": " + e.what());
  }
}

void TDuvarEzView::LoadState(TStream& Stream) {
  // A stream that holds no view state is passed over as it was found, its position included, so the caller
  // can read it otherwise.
  const int64_t start = Stream.Position();
  char magic[sizeof(kMagic)];
  if (Stream.Read(magic, sizeof(magic)) != int64_t(sizeof(magic)) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) {
    Stream.SetPosition(start);
    return;
  }
  const int32_t version = TReader(Stream).Take<int32_t>("the version");
  if (version <= 0) {
    Stream.SetPosition(start);
    return;
  }
  if (version > kVersion) Bad("unknown version " + std::to_string(version));

  // The whole stream is read and checked first.
  TMemoryStream selection;
  TViewSettings v;
  TIELoadedLayers layers;
  try {
    const int64_t selStart = Stream.Position();
    IECheckSelectionRecord(Stream);
    const int64_t selSize = Stream.Position() - selStart;
    Stream.SetPosition(selStart);
    selection.CopyFrom(Stream, selSize);
    selection.SetPosition(0);
    v = ReadSettings(Stream, version);
    if (!IEReadLayersStream(Stream, layers, nullptr)) Bad("the layers are missing");
  } catch (const std::exception& e) {
    if (IsMemoryShortage(e)) throw EIEException(kStateShortage);
    throw;
  }
  if (layers.Layers.empty() || layers.Layers[0]->Kind() != ielkImage) Bad("the first layer is not an image layer");

  // From here on the view changes, and a failure puts back what it changed: the selection is set aside
  // whole (the loaded one takes its place), the settings are kept as they are stored, and the layers go
  // back as LayersTakeLoaded keeps them. Nothing is allocated on the way back.
  std::unique_ptr<TIEMask> asideMask;
  try {
    asideMask = std::make_unique<TIEMask>();
  } catch (const std::bad_alloc&) {
    throw EIEException(kStateShortage);
  }
  TIEPaintLock lock(this);
  bool committed = false;  // the layers and the settings are in: what fails after is a repaint's
  TIEAnimPoly& poly = *fHPolySel;
  TIEAnimPoly asidePoly;
  auto exchangeSelection = [&] {
    fSelectionMask.swap(asideMask);
    poly.Poly.swap(asidePoly.Poly);
    std::swap(poly.PolyCount, asidePoly.PolyCount);
    std::swap(poly.PolyCapacity, asidePoly.PolyCapacity);
    std::swap(poly.RX1, asidePoly.RX1);
    std::swap(poly.RY1, asidePoly.RY1);
    std::swap(poly.RX2, asidePoly.RX2);
    std::swap(poly.RY2, asidePoly.RY2);
  };
  exchangeSelection();
  const bool wasSelected = fSel;
  fSel = false;
  try {
    LayersTakeLoaded(layers, false, [&] {
      const bool legacy = fLegacyBitmap;
      const TIEHAlign hAlign = fHAlign;
      const TIEVAlign vAlign = fVAlign;
      const double zx = fZoomX, zy = fZoomY, zdx = fZoomD100X, zdy = fZoomD100Y, dzx = f100DZoomX, dzy = f100DZoomY;
      const int32_t vx = fViewX, vy = fViewY;
      const TResampleFilter zoomFilter = fZoomFilter;
      const TIEBackgroundStyle style = fBackgroundStyle;
      const TIEDisplayGridKind grid = fDisplayGridKind;
      const bool autoFit = fAutoFit, autoStretch = fAutoStretch, autoShrink = fAutoShrink;
      const TIESelectionOptions selectionOptions = fSelectionOptions;
      const TIEMouseInteractItems mouseInteract = fMouseInteract;
      const bool alwaysVisible = fScrollBarsAlwaysVisible, alpha = fEnableAlphaChannel;
      const TScrollStyle scrollBars = fScrollBars;
      try {
        SetLegacyBitmap(v.LegacyBitmap);
        SetImageHorizAlignment(v.HAlign);
        SetImageVertAlignment(v.VAlign);
        SetZoomX(v.ZoomX);
        SetZoomY(v.ZoomY);
        SetViewX(v.ViewX);
        SetViewY(v.ViewY);
        SetZoomFilter(v.ZoomFilter);
        SetBackgroundStyle(v.BackgroundStyle);
        SetDisplayGridKind(v.GridKind);
        fAutoFit = v.AutoFit;
        fAutoStretch = v.AutoStretch;
        fAutoShrink = v.AutoShrink;
        SetSelectionOptions(v.SelectionOptions);
        SetMouseInteract(v.MouseInteract);
        SetScrollBarsAlwaysVisible(v.ScrollBarsAlwaysVisible);
        SetEnableAlphaChannel(v.EnableAlphaChannel);
        SetScrollBars(v.ScrollBars);
        LoadSelectionFromStream(selection, iersMoveToAdapt);
        committed = true;
      } catch (...) {
        // The settings as they were stored; the update owed since the paint lock lays the view out again
        // at its next paint.
        fLegacyBitmap = legacy;
        fHAlign = hAlign;
        fVAlign = vAlign;
        fZoomX = zx;
        fZoomY = zy;
        fZoomD100X = zdx;
        fZoomD100Y = zdy;
        f100DZoomX = dzx;
        f100DZoomY = dzy;
        fViewX = vx;
        fViewY = vy;
        fZoomFilter = zoomFilter;
        fBackgroundStyle = style;
        fDisplayGridKind = grid;
        fAutoFit = autoFit;
        fAutoStretch = autoStretch;
        fAutoShrink = autoShrink;
        fSelectionOptions = selectionOptions;
        fMouseInteract = mouseInteract;
        fScrollBarsAlwaysVisible = alwaysVisible;
        fEnableAlphaChannel = alpha;
        fScrollBars = scrollBars;
        throw;
      }
    });
  } catch (const std::exception& e) {
    if (committed) throw;
    exchangeSelection();
    fSel = wasSelected;
    if (IsMemoryShortage(e)) throw EIEException(kStateShortage);
    throw;
  }
  // The state is in; the repaint held since the start comes now and reports its own failure.
  lock.Close();
}

void TDuvarEzView::LoadState(const std::string& FileName) {
  // Linux has no share modes: the file is read as it stands.
  TFileStream f(FileName, fmOpenRead);
  // A stream that is not a view state is passed over; a file the user named as one is an error.
  char head[sizeof(kMagic) + 4] = {};
  const bool whole = f.Read(head, sizeof(head)) == int64_t(sizeof(head));
  int32_t version = 0;
  std::memcpy(&version, head + sizeof(kMagic), 4);
  if (!whole || std::memcmp(head, kMagic, sizeof(kMagic)) != 0 || version <= 0)
    throw EIEException("Load Error: \"" + ExtractFileName(FileName) + "\" is not a view state");
  f.SetPosition(0);
  LoadState(f);
}

void TDuvarEzView::ResetState() {
  SetPlaying(false);
  Deselect();
  LayersClear();
  Blank();
  if (fDuvarEzIO) fDuvarEzIO->Params().ResetToDefaults();
  SetZoom(100);
  SetViewXY(0, 0);
  SetImageHorizAlignment(iehCenter);
  SetImageVertAlignment(ievCenter);
  Proc()->ClearAllUndo();
  Proc()->ClearAllRedo();
  if (!fLegacyBitmap && fIEBitmap) fIEBitmap->SetLocation(ieMemory);
  Update();
}
