// Operations of the view on several layers at once, and layers made from something else: alignment, selection
// and groups, layers from the selection, the clipboard, a file, an outline or a text, and baking a layer's
// display size, transparent border or rotation into its pixels; the image's resolution with all layers.
#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "imaging/io/duvarezio.h"
#include "imaging/layers/ievectlayers.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/geometry/iegeomops.h"
#include "imaging/proc/analysis/iewand.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/view/ieviewcreate.h"

namespace {

// A processing object of its own on one bitmap: no undo, no view.
struct TScratchProc {
  // The processing object works on the bitmap passed in, which stays with its layer. The changed
  // pixels are therefore in place as soon as a call on P returns.
  TDuvarEzProc P;
  explicit TScratchProc(TIEBitmap* B) {
    P.SetAutoUndo(false);
    P.SetAttachedIEBitmap(B);
  }
};

// Restores the current layer on every way out.
struct TCurrentLayerScope {
  TDuvarEzView* V;
  int32_t Saved;
  explicit TCurrentLayerScope(TDuvarEzView* View) : V(View), Saved(View->LayersCurrent()) {}
  // The saved index is checked first, because layers may have been removed while the scope was
  // open. An exception leaving a destructor would end the program, so it is swallowed.
  ~TCurrentLayerScope() {
    // A repaint that fails here leaves the view marked to repaint; the program goes on.
    if (Saved < V->GetLayersCount()) try {
        V->SetLayersCurrent(Saved);
      } catch (...) {
      }
  }
};

// The callers compute in 64 bits and test here before narrowing, so a result outside the 32-bit
// range is noticed instead of wrapping round.
bool IsFiniteRange(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

// The name decides first, but only for DXF. Otherwise the content is examined, with the stream
// taking precedence over the file, and with neither given the result is ioUnknown.
int32_t IELayersImportFormat(const std::string& FileName, TStream* Stream) {
  std::string ext;
  const size_t dot = FileName.find_last_of('.');
  // A dot followed by a slash belongs to a folder, so "a.b/plan" has no extension, while
  // "a.b/Plan.DXF" gives ".DXF", lowered on the next line.
  if (dot != std::string::npos && FileName.find('/', dot) == std::string::npos) ext = FileName.substr(dot);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".dxf") return IEImportFormatDXF;
  if (Stream) return TDuvarEzIO::FindStreamFormat(*Stream);
  if (!FileName.empty()) return TDuvarEzIO::FindFileFormat(FileName);
  return ioUnknown;
}

// ---- targets, snapshots ---------------------------------------------------------------------------------------

namespace {

// Resolves a layer argument: -1 stands for all layers, -2 for the selected ones, and any other
// value for that index alone. An index outside the list matches nothing, so the callers' loops
// simply don't run. Layer 0 is included.
std::vector<int32_t> Targets(TDuvarEzView* V, int32_t Layer) {
  std::vector<int32_t> out;
  const int32_t n = V->GetLayersCount();
  for (int32_t i = 0; i < n; ++i)
    if (Layer == -1 || (Layer == -2 && V->GetLayer(i)->Selected()) || Layer == i) out.push_back(i);
  return out;
}

// Snapshot of a change made by program code, when the processing object and the options ask for one.
void CodeSnapshot(TDuvarEzView* V, int MsgId, int32_t Operation) {
  TDuvarEzProc* p = V->Proc();
  if (p->AutoUndo() && V->LayerOptions().Contains(loAutoUndoChangesByCode))
    p->SaveUndo(iemsg(MsgId), ieuLayer, true, Operation);
}

// LayersAdd (Kind): placed automatically, defaults applied, made current.
int32_t AddLayer(TDuvarEzView* V, TIELayerKind Kind) {
  const bool undo = V->Proc()->AutoUndo() && V->LayerOptions().Contains(loAutoUndoChangesByCode);
  return V->LayersAddEx(Kind, -1, -1, 0, 0, nullptr, false, undo, true, true);
}

// Gives null for a layer of another kind, so callers test the result before touching fBitmap.
TIEImageLayer* ImageLayer(TDuvarEzView* V, int32_t Index) { return dynamic_cast<TIEImageLayer*>(V->GetLayer(Index)); }

}  // namespace

// ---- alignment, selection, groups -------------------------------------------------------------------------------

void TDuvarEzView::LayersAlign(TIEAlignLayers Alignment, int32_t Index) {
  // Works in two passes: the first finds one reference value, from layer 0 or from the target
  // layers, and the second moves or sizes each target to it. Since the reference is fixed before
  // anything moves, the order of the layers doesn't affect the result.
  int a = static_cast<int>(Alignment);
  if (a > ilaMatchHeight || GetLayersCount() == 0) return;
  if (a == ilaMatchWidth || a == ilaMatchHeight)
    CodeSnapshot(this, 226, 120);
  else
    CodeSnapshot(this, 211, 119);
  TIELayer* l0 = GetLayer(0);
  // With no background to align to, the layers align to each other.
  if (l0->Width() < 2 && l0->Height() < 2 && a <= ilaAlignToVerticalCenter) a += ilaAlignLeftEdges;
  const int32_t n = GetLayersCount();
  int32_t count;
  if (Index == -2)
    count = LayersSelCount(true);
  else if (Index == -1)
    count = n - 1;
  else if (Index < 1)
    count = 0;
  else
    count = Index < n ? 1 : 0;
  // Aligning layers to each other needs at least two of them, as a single one would be its own
  // reference. Aligning to layer 0 works with one.
  if (count <= 0 || (a >= ilaAlignLeftEdges && a <= ilaAlignVerticalCenters && count <= 1)) return;
  auto isTarget = [&](int32_t i) {
    return Index == -1 || (Index == -2 && GetLayer(i)->Selected()) || Index == i;
  };
  // Sums are made in 64 bits, because a position near the 32-bit limit plus a width would
  // overflow.
  auto valueOf = [&](TIELayer* l, int k) -> int64_t {
    switch (k) {
      case ilaAlignLeftEdges: return l->PosX();
      case ilaAlignRightEdges: return int64_t(l->PosX()) + l->Width();
      case ilaAlignTopEdges: return l->PosY();
      case ilaAlignBottomEdges: return int64_t(l->PosY()) + l->Height();
      case ilaAlignHorizontalCenters: return int64_t(l->PosY()) + l->Height() / 2;
      case ilaAlignVerticalCenters: return int64_t(l->PosX()) + l->Width() / 2;
      case ilaMatchWidth: return l->Width();
      default: return l->Height();
    }
  };
  int64_t ref = 0;
  if (a <= ilaAlignToVerticalCenter) {
    // The same quantities taken from layer 0.
    static const int kAs[] = {ilaAlignLeftEdges, ilaAlignRightEdges, ilaAlignTopEdges,
                              ilaAlignBottomEdges, ilaAlignHorizontalCenters, ilaAlignVerticalCenters};
    // The table is indexed by the mode itself, so its order must follow that of the modes up to
    // ilaAlignToVerticalCenter.
    ref = valueOf(l0, kAs[a]);
  } else {
    bool found = false;
    for (int32_t i = 1; i < n; ++i) {
      if (!isTarget(i)) continue;
      const int64_t v = valueOf(GetLayer(i), a);
      if (!found) {
        ref = v;
        found = true;
        // For centres the first target in layer order is the reference and the search stops. Left
        // and top edges take the smallest value; right and bottom edges and the size matches take
        // the largest.
        if (a == ilaAlignHorizontalCenters || a == ilaAlignVerticalCenters) break;
      } else if (a == ilaAlignLeftEdges || a == ilaAlignTopEdges) {
        ref = std::min(ref, v);
      } else {
        ref = std::max(ref, v);
      }
    }
    if (!found) return;
  }
  // Folds the modes that align to layer 0 onto the matching edge modes, so one switch places both
  // groups.
  const int kind = a <= ilaAlignToVerticalCenter ? a + ilaAlignLeftEdges : a;
  for (int32_t i = 1; i < n; ++i) {
    if (!isTarget(i)) continue;
    TIELayer* l = GetLayer(i);
    int64_t v = ref;
    // Turns the reference into a left or top position. With right edges at 50 and 80 the reference
    // is 80, and a layer 40 wide goes to 80 - 40 = 40.
    switch (kind) {
      case ilaAlignRightEdges: v = ref - l->Width(); break;
      case ilaAlignBottomEdges: v = ref - l->Height(); break;
      case ilaAlignHorizontalCenters: v = ref - l->Height() / 2; break;
      case ilaAlignVerticalCenters: v = ref - l->Width() / 2; break;
      default: break;
    }
    // A layer whose new position doesn't fit 32 bits stays where it is, and the others are still
    // aligned.
    if (!IsFiniteRange(v)) continue;
    const int32_t v32 = static_cast<int32_t>(v);
    switch (kind) {
      case ilaAlignLeftEdges:
      case ilaAlignRightEdges:
      case ilaAlignVerticalCenters: l->SetPosX(v32); break;
      case ilaMatchWidth: l->SetWidth(v32); break;
      case ilaMatchHeight: l->SetHeight(v32); break;
      default: l->SetPosY(v32); break;
    }
  }
  Update();
}

// Does nothing unless multiple selection is allowed. Layer 0 is always deselected, and a locked
// layer that isn't included keeps the selection state it had.
void TDuvarEzView::LayersSelectAll(bool bIncludeLocked) {
  if (!LayersAllowMultiSelect()) return;
  for (int32_t i = 0; i < GetLayersCount(); ++i) {
    TIELayer* l = GetLayer(i);
    if (i == 0)
      l->fSelected = false;
    else if (!l->Locked() || bIncludeLocked)
      l->fSelected = true;
  }
  Update();
}

void TDuvarEzView::LayersDeselectAll() {
  for (auto& l : fLayers) l->fSelected = false;
  Update();
}

void TDuvarEzView::LayersGroup(bool bSelectedOnly) {
  CodeSnapshot(this, 466, 125);
  int32_t top = 0;
  // The highest number is taken over all layers, even when only the selected ones are grouped, so
  // that the new group doesn't join an existing one. A highest index of 7 gives group 1000, and
  // 1003 gives 1004.
  for (auto& l : fLayers) top = std::max(top, l->GroupIndex());
  const int32_t group = top >= 1000 && top < INT32_MAX ? top + 1 : 1000;
  for (auto& l : fLayers)
    if (!bSelectedOnly || l->Selected()) l->SetGroupIndex(group);
}

void TDuvarEzView::LayersUngroup(bool bSelectedOnly) {
  CodeSnapshot(this, 468, 125);
  for (auto& l : fLayers)
    if (!bSelectedOnly || l->Selected()) l->SetGroupIndex(0);
}

// ---- layers made from something else -----------------------------------------------------------------------------

int32_t TDuvarEzView::LayersCreateFromSelection() {
  const int32_t source = fLayersCurrent;
  // The selection is kept aside while the new layer is current: laid over a smaller new layer and back,
  // it would lose what lies beyond that layer.
  const bool sel = fSel;
  if (sel) SaveSelection();
  const int32_t idx = AddLayer(this, ielkImage);
  // Adding the layer made it current, so the source must be current again before the selection is
  // restored and its pixels are copied.
  SetLayersCurrent(source);
  if (sel) RestoreSelection(true, iersNone);
  TIELayer* src = GetLayer(source);
  TIEImageLayer* dst = ImageLayer(this, idx);
  if (src && dst) {
    // Only an image layer with a non-empty selection is copied in part. In the other cases the
    // source's whole bitmap, if it has one, is taken at the source's position.
    if (fSel && !fSelectionMask->IsEmpty() && src->Kind() == ielkImage) {
      CopySelectionToBitmap(dst->fBitmap, !fEnableAlphaChannel);
      // Selection coordinates count from the source layer's corner, so a selection starting at 12
      // in a layer at 100 puts the new layer at 112.
      dst->SetPosX(SelX1() + src->PosX());
      dst->SetPosY(SelY1() + src->PosY());
    } else {
      if (TIEBitmap* b = src->GetBitmap()) dst->fBitmap->Assign(b);
      dst->SetPosX(src->PosX());
      dst->SetPosY(src->PosY());
    }
  }
  SetLayersCurrentEx(idx, false, true, true);
  return idx;
}

int32_t TDuvarEzView::LayersCreateFromClipboard() { return Proc()->PasteFromClipboard_Layer(); }

int32_t TDuvarEzView::LayersCreateFromFile(const std::string& Filename) {
  std::string name = Filename;
  if (name.empty()) name = IO()->ExecuteOpenDialog();
  if (name.empty()) return -1;
  // The layer is added before loading so that the file goes into it and not into the layer that
  // was current. If loading fails, it is removed again and -1 is returned.
  const int32_t idx = AddLayer(this, ielkImage);
  try {
    TDuvarEzIO* io = IO();
    // A false result or an abort is thrown as an exception, so it takes the same cleanup path as
    // an error raised by the loader.
    if (!io->LoadFromFile(name) || io->Aborting()) throw EIEException("Load Error");
  } catch (const std::exception&) {
    LayersRemoveEx(idx, false);
    return -1;
  }
  return idx;
}

int32_t TDuvarEzView::LayersCreateFromEdge(int32_t ScreenX, int32_t ScreenY, int32_t Tolerance, bool MaxFilter) {
  TIELayer* cur = GetCurrentLayer();
  TIEBitmap* bmp = fIEBitmap;
  if (!cur || !bmp || bmp->IsEmpty()) return -1;
  const int32_t x = XScr2Bmp(ScreenX, true), y = YScr2Bmp(ScreenY, true);
  std::vector<TPoint> pts = IEMakeMagicWandPoints(bmp, x, y, MaxFilter, Tolerance);
  if (pts.empty()) return -1;
  const int32_t n = static_cast<int32_t>(pts.size());
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  IEGetPointsRange(pts.data(), n, minX, minY, maxX, maxY);
  // A region one pixel wide or high has no extent to scale its points into.
  if (maxX <= 0 || maxY <= 0 || maxX <= minX || maxY <= minY) return -1;
  // The points are relative to the current layer's bitmap, so its position is added to place the
  // outline in the view.
  const int32_t px = cur->PosX(), py = cur->PosY();
  const int32_t idx = AddLayer(this, ielkPolyline);
  auto* poly = dynamic_cast<TIEPolylineLayer*>(GetLayer(idx));
  if (!poly) return idx;
  poly->SetPosX(px + minX);
  poly->SetPosY(py + minY);
  poly->SetWidth(maxX - minX);
  poly->SetHeight(maxY - minY);
  // The layer's position and size carry the real extent, while the points are stored in a 0 to
  // 1000 box. In an outline from x 20 to 70, a point at 45 becomes 500.
  IEScalePoints(pts.data(), n, 0, 0, 1000, 1000, false);
  poly->SetPoints(pts, true);
  Update();
  return idx;
}

int32_t TDuvarEzView::LayersCreateFromText(const String& Text, const String& sFontName, int32_t iFontSize,
                                           TColor cFontColor, TFontStyles Style, bool bAddShadow, int32_t iBlurRadius,
                                           int32_t iShadowOffset, int32_t Angle, bool bAntiAlias) {
  (void)bAntiAlias;
  TIEPaintLock lock(this);
  const int32_t idx = AddLayer(this, ielkImage);
  TIEImageLayer* layer = ImageLayer(this, idx);
  if (!layer) return idx;
  TIEBitmap* b = layer->fBitmap;
  // One pixel is only a starting point; the layer's final size comes from the drawing, shadow and
  // crop below.
  b->Allocate(1, 1, ie24RGB);
  TScratchProc s(b);
  if (Angle == 0) {
    b->AlphaChannel()->Fill(0);
    s.P.TextOut(0, 0, Text, sFontName, iFontSize, cFontColor, Style, 0, true, true);
  } else {
    // Turned text is drawn on a key colour that is then made transparent: white, or black for white text.
    const bool whiteText = (ColorToRGB(cFontColor) & 0xFFFFFF) == 0xFFFFFF;
    const TColor key = whiteText ? clBlack : clWhite;
    const TRGB keyRGB = TColor2TRGB(key);
    s.P.SetBackground(key);
    b->SetPixels_ie24RGB(0, 0, keyRGB);
    s.P.TextOut(0, 0, Text, sFontName, iFontSize, cFontColor, Style, Angle, false, true);
    // Both ends of the range are the key colour, so only pixels of exactly that colour become
    // transparent.
    s.P.SetTransparentColors(keyRGB, keyRGB, 0);
  }
  if (bAddShadow) s.P.AddSoftShadow(iBlurRadius, iShadowOffset, iShadowOffset, true, clBlack, 100);
  // Cropping comes after the shadow, so that the border is measured with the shadow's pixels
  // included.
  s.P.CropTransparentBorder();
  layer->LayerChange(true);
  return idx;
}

// ---- baking display settings into pixels -------------------------------------------------------------------------

void TDuvarEzView::LayersFixSizes(int32_t layer) {
  for (int32_t i : Targets(this, layer)) {
    TIEImageLayer* l = ImageLayer(this, i);
    // With both values zero no display size is set, and the bitmap already has the size shown.
    if (!l || (l->WidthD() == 0 && l->HeightD() == 0)) continue;
    const TResampleFilter filter = l->UseResampleFilter() ? l->ResampleFilter() : LayersMergeFilter();
    // Read before the resized fields are cleared, since the display size comes from them. A 200 x
    // 100 bitmap shown at 100 x 50 is resampled to 100 x 50, and zeros then let the bitmap's own
    // size count.
    const int32_t w = l->Width(), h = l->Height();
    TScratchProc s(l->fBitmap);
    s.P.Resample(w, h, filter, false);
    l->fResizedWidth = 0;
    l->fResizedHeight = 0;
    l->LayerChange(true);
  }
}

void TDuvarEzView::LayersFixBorders(int32_t layer) {
  for (int32_t i : Targets(this, layer)) {
    TIEImageLayer* l = ImageLayer(this, i);
    if (!l) continue;
    TScratchProc s(l->fBitmap);
    s.P.CropTransparentBorder();
    l->LayerChange(true);
  }
}

void TDuvarEzView::LayersFixRotations(int32_t layer) {
  for (int32_t i : Targets(this, layer)) {
    TIEImageLayer* l = ImageLayer(this, i);
    if (!l || l->Rotate() == 0) continue;
    // The display size is baked first, because the rotation works on bitmap pixels while the
    // corners below use the layer's width and height. The two must agree.
    LayersFixSizes(i);
    const int32_t w = l->Width(), h = l->Height();
    const int32_t oldX = l->PosX(), oldY = l->PosY();
    TPoint corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    TIEBitmap* b = l->fBitmap;
    b->AlphaChannel();  // created (opaque) when missing, so the turned corners are transparent
    TScratchProc s(b);
    s.P.SetBackground(Background());
    s.P.Rotate(l->Rotate(), fLayersRotationAntialias ? fLayersRotationFilter : ierNone, -1);
    // Follows the layer's corners round its rotation centre, given as fractions of its size. Their
    // smallest x and y show how far the turned bitmap's corner lies from the old one.
    IERotatePoints(corners, 4, l->Rotate(), Trunc(w * l->RotateCenterX()), Trunc(h * l->RotateCenterY()));
    int32_t minX = corners[0].X, minY = corners[0].Y;
    for (const TPoint& c : corners) {
      minX = std::min(minX, c.X);
      minY = std::min(minY, c.Y);
    }
    // A 100 x 50 layer at (10, 40) turned 90 degrees about its middle has corners from x 25 and y
    // -25, so it moves to (35, 15) and its centre stays put.
    l->fPosX = static_cast<double>(int64_t(oldX) + minX);
    l->fPosY = static_cast<double>(int64_t(oldY) + minY);
    l->fResizedWidth = 0;
    l->fResizedHeight = 0;
    // Cleared only after the pixels and corners have used the angle; left set, it would turn the
    // already turned picture again.
    l->fRotate = 0;
    if (i > 0) {
      const TRect r = IEGetVisibleArea(b);
      // A layer without a visible pixel keeps its bitmap and place.
      if (r.Right >= r.Left && r.Bottom >= r.Top) {
        if (r.Left != 0 || r.Top != 0 || r.Right != b->Width() - 1 || r.Bottom != b->Height() - 1)
          b->Crop(r.Left, r.Top, r.Right, r.Bottom);
        // Cropping removes columns on the left and rows at the top, so the position moves by the
        // same amount and the visible pixels stay in place.
        l->fPosX += r.Left;
        l->fPosY += r.Top;
      }
    } else {
      // Layer 0 is neither cropped nor moved: it keeps its old position and the full turned
      // bitmap.
      l->fPosX = oldX;
      l->fPosY = oldY;
    }
    l->LayerChange(true);
  }
}

// ---- import, resolution --------------------------------------------------------------------------------------------

int32_t TDuvarEzView::LayersImport(const std::string& FileName, TStream* Stream, int32_t FileFormat, bool Append) {
  (void)Append;
  const int32_t format = FileFormat == 0 ? IELayersImportFormat(FileName, Stream) : FileFormat;
  if (format == ioUnknown) return -1;
  // Vector drawings load through a vector-object view, which this suite does not have: nothing is added.
  return -1;
}

void TDuvarEzView::ChangeResolution(int32_t NewDPI, TResampleFilter ResampleFilter) {
  TIOParams& params = IO()->Params();
  // Both values are copied before the loop, which overwrites the parameters at layer 0 while later
  // layers still need the old resolution.
  const int32_t dpiX = params.DpiX, old = params.DpiY;
  // A zero resolution gives no ratio to scale by, and the vertical one is a divisor below, so the
  // image is left as it is.
  if (dpiX == 0 || old == 0) return;
  // One factor, from the vertical resolution, serves both directions. Going from 300 to 150, a
  // height of 600 becomes 300 and a position of 50 becomes 25.
  auto scale = [&](double v) { return Round(v / old * NewDPI); };
  {
    TIEUpdateLock lock(this);
    // Declared after the lock and so destroyed before it: the current layer is restored while
    // updates are still held back.
    TCurrentLayerScope current(this);
    for (int32_t i = 0; i < GetLayersCount(); ++i) {
      TIELayer* l = GetLayer(i);
      if (auto* img = dynamic_cast<TIEImageLayer*>(l)) {
        TIEBitmap* b = img->fBitmap;
        if (b->Height() > 0) {
          TScratchProc s(b);
          s.P.OnProgress = GetOnProgress();
          s.P.OnFinishWork = GetOnFinishWork();
          s.P.Resample(-1, scale(b->Height()), ResampleFilter);
        }
        if (i == 0) {
          params.DpiY = NewDPI;
          // Scaled rather than set to NewDPI, which keeps unequal resolutions in proportion: 200 x
          // 100 changed to 50 gives 100 x 50.
          params.DpiX = scale(dpiX);
        }
      } else {
        l->SetWidth(scale(l->Width()));
        l->SetHeight(scale(l->Height()));
      }
      // Layer 0 keeps its position; the others move with the scale so that they stay over the same
      // part of the picture.
      if (i > 0) {
        l->SetPosX(scale(l->PosX()));
        l->SetPosY(scale(l->PosY()));
      }
    }
  }
  CallBitmapChangeEvents();
  Update();
}
