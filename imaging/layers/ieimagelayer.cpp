// The image layer: a layer that owns a bitmap, shows it at its stored size (0 = the bitmap's own), and draws
// itself onto the view's back buffer with rotation, magnifier and border.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>

#include "imaging/bitmaps/iebitmap_exchange.h"
#include "imaging/bitmaps/ievirtual.h"
#include "imaging/extras/iecanvas.h"
#include "imaging/extras/iesvg.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/geometry/ierotate.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iepixfmt.h"
#include "platform/core/Strings.h"
#include "platform/graphics/Graphics.h"

TIEImageLayer::TIEImageLayer(TDuvarEzView* Owner, TIEBitmap* TemplateBitmap, bool JustAssign) : TIELayer(Owner) {
  fKind = ielkImage;
  InitBitmap(TemplateBitmap, JustAssign);
  SetDefaults();
}

TIEImageLayer::TIEImageLayer(TDuvarEzView* Owner, int32_t Width, int32_t Height) : TIELayer(Owner) {
  fKind = ielkImage;
  InitBitmap(nullptr, false);
  SetDefaults();
  try {
    fBitmap->Allocate(Width, Height, ie24RGB);
    fBitmap->SetModified(false);
  } catch (...) {
    FreeBitmap();
    throw;
  }
}

TIEImageLayer::TIEImageLayer(TDuvarEzView* Owner, TIELayer* TemplateLayer, double QualityFactor, bool CropAlpha)
    : TIELayer(Owner) {
  fKind = ielkImage;
  std::unique_ptr<TIEBitmap> drawn;
  if (TemplateLayer) {
    TIEBitmap* dest = nullptr;
    try {
      TemplateLayer->CopyToBitmap(dest, Trunc(QualityFactor * TemplateLayer->Width()),
                                  Trunc(TemplateLayer->Height() * QualityFactor), true, false);
    } catch (...) {
      delete dest;
      throw;
    }
    drawn.reset(dest);
  }
  InitBitmap(drawn.release(), true);
  try {
    SetDefaults();
    if (TemplateLayer) {
      Assign(TemplateLayer);
      fRotate = 0;
      SetBorderColor(clNone);
      // Otherwise the stored size stays the template's: the larger bitmap shows at the template's size.
      if (QualityFactor == 1) RestoreSize();
      if (CropAlpha) this->CropAlpha();
    }
  } catch (...) {
    FreeBitmap();
    throw;
  }
}

TIEImageLayer::~TIEImageLayer() { FreeBitmap(); }

void TIEImageLayer::InitBitmap(TIEBitmap* TemplateBitmap, bool JustAssign) {
  fFreeBitmapOnDestroy = true;
  if (JustAssign && TemplateBitmap) {
    fBitmap = TemplateBitmap;
    return;
  }
  auto b = std::make_unique<TIEBitmap>();
  if (TemplateBitmap) {
    if (TemplateBitmap->EncapsulatedFromTBitmap() && TemplateBitmap->fBitmap) {
      auto pb = std::make_unique<TBitmap>(1, 1, TemplateBitmap->fBitmap->PixelFormat());
      pb->SetSize(TemplateBitmap->Width(), TemplateBitmap->Height());
      b->EncapsulateTBitmap(pb.get(), true);
      (void)pb.release();  // freed with the layer (FreeBitmap)
    } else {
      b->SetLocation(TemplateBitmap->Location());
      b->Allocate(TemplateBitmap->Width(), TemplateBitmap->Height(), TemplateBitmap->PixelFormat());
    }
  }
  fBitmap = b.release();
}

void TIEImageLayer::FreeBitmap() {
  if (!fBitmap || !fFreeBitmapOnDestroy) return;
  TBitmap* wrapped = fBitmap->EncapsulatedFromTBitmap() ? fBitmap->fBitmap : nullptr;
  delete fBitmap;
  delete wrapped;
  fBitmap = nullptr;
}

void TIEImageLayer::SetDefaults() {
  TIELayer::SetDefaults();
  fBorderColor = clNone;
  fBorderWidth = 1;
  Magnify = TIELayerMagnification{false, 2.0, iemRectangle, iemCanvas};
  fResampleFilter = rfFastLinear;
  fUseResampleFilter = false;
}

int32_t TIEImageLayer::GetWidth() { return fResizedWidth == 0 ? fBitmap->Width() : std::max(1, Round(fResizedWidth)); }
int32_t TIEImageLayer::GetHeight() {
  return fResizedHeight == 0 ? fBitmap->Height() : std::max(1, Round(fResizedHeight));
}
int32_t TIEImageLayer::GetOriginalWidth() { return fBitmap->Width(); }
int32_t TIEImageLayer::GetOriginalHeight() { return fBitmap->Height(); }

bool TIEImageLayer::Modified() { return fModified || fBitmap->Modified(); }

void TIEImageLayer::SetModified(bool Value) {
  TIELayer::SetModified(Value);
  if (!Value) fBitmap->SetModified(false);
}

bool TIEImageLayer::SupportsFeature(TIELayerFeatures Feature) {
  return Feature == ielfBorder || Feature == ielfRotation || Feature == ielfMoveRotationCenter;
}

double TIEImageLayer::PreferredAspectRatio() {
  const int32_t h = Height();
  if (Magnify.Enabled || h <= 0) return 0;
  return static_cast<double>(Width()) / h;
}

void TIEImageLayer::AssignKind(TIELayer* Source) {
  auto* src = dynamic_cast<TIEImageLayer*>(Source);
  if (!src) return;
  fBitmap->Assign(src->fBitmap);
  Magnify = src->Magnify;
  fResampleFilter = src->fResampleFilter;
  fUseResampleFilter = src->fUseResampleFilter;
}

void TIEImageLayer::SwapKind(TIELayer* Other) {
  auto* o = dynamic_cast<TIEImageLayer*>(Other);
  if (!o) return;
  // A real exchange of the pixels: each layer keeps its bitmap object (which the view and an attached
  // processing object may point at), the contents trade places.
  TIEBitmap held;
  IEExchangeContent(fBitmap, o->fBitmap, &held);
  std::swap(fFreeBitmapOnDestroy, o->fFreeBitmapOnDestroy);
  std::swap(Magnify, o->Magnify);
  std::swap(fResampleFilter, o->fResampleFilter);
  std::swap(fUseResampleFilter, o->fUseResampleFilter);
}

void TIEImageLayer::CopyToBitmapEx(TIEBitmap*& Dest, int32_t CreateWidth, int32_t CreateHeight, bool FastDrawing,
                                   bool EnableAlpha, bool UseDisplayAR, bool SizeToContent, bool EnlargeOnly,
                                   double Zoom) {
  (void)FastDrawing, (void)SizeToContent, (void)EnlargeOnly, (void)Zoom;
  if (CreateWidth < 1) CreateWidth = OriginalWidth();
  if (CreateHeight < 1) CreateHeight = OriginalHeight();
  if (!Dest) {
    Dest = new TIEBitmap(1, 1, ie24RGB);
    Dest->Fill(static_cast<double>(clWhite));
  }
  Dest->Assign(fBitmap);
  if (CreateWidth < 1 || CreateHeight < 1) return;
  if (UseDisplayAR) {
    const TPoint sz = GetImageSizeWithinArea(Width(), Height(), CreateWidth, CreateHeight, true, _fmFitWithinRect);
    Dest->Resample(std::max(1, sz.X), std::max(1, sz.Y), fResampleFilter);
    if (EnableAlpha) Dest->AlphaChannel();
    Dest->Resize(CreateWidth, CreateHeight, static_cast<double>(0xFFFFFF), 0, iehCenter, ievCenter);
  } else {
    Dest->Resample(CreateWidth, CreateHeight, fResampleFilter);
  }
  if (!EnableAlpha) Dest->RemoveAlphaChannel(false);
}

bool TIEImageLayer::CropAlpha() {
  const int32_t w0 = fBitmap->Width(), h0 = fBitmap->Height();
  if (!fBitmap->HasAlphaChannel() || w0 <= 0 || h0 <= 0) return false;
  if (!fBitmap->CropAlpha()) return false;
  const int32_t w1 = fBitmap->Width(), h1 = fBitmap->Height();
  // An opaque bitmap "crops" to its own size: nothing changed.
  if (w1 == w0 && h1 == h0) return false;
  const double sx = fResizedWidth == 0 ? 1 : fResizedWidth / w0;
  const double sy = fResizedHeight == 0 ? 1 : fResizedHeight / h0;
  fPosX = PosX() + Trunc((w0 - w1) / 2.0 * sx);
  fPosY = PosY() + Trunc((h0 - h1) / 2.0 * sy);
  if (fResizedWidth != 0) fResizedWidth = w1 * fResizedWidth / w0;
  if (fResizedHeight != 0) fResizedHeight = h1 * fResizedHeight / h0;
  LayerChange(true);
  return true;
}

void TIEImageLayer::Clear(TColor FillColor, int32_t Width, int32_t Height) {
  fBitmap->Allocate(std::max(1, Width), std::max(1, Height), ie24RGB);
  fBitmap->RemoveAlphaChannel(false);
  fBitmap->Fill(static_cast<double>(TRGB2TColor(TColor2TRGB(FillColor))));
  fResizedWidth = fResizedHeight = 0;
  if (Width <= 1) fPosX = 1;
  if (Height <= 1) fPosY = 1;
  LayerChange(true);
}

void TIEImageLayer::RestoreSize() {
  fResizedWidth = 0;
  fResizedHeight = 0;
}

bool TIEImageLayer::ExecuteOpenDialog() {
  if (!fOwner) return false;
  TDuvarEzIO* io = fOwner->GetDuvarEzIO();
  const std::string fileName = io ? io->ExecuteOpenDialog() : std::string();
  if (fileName.empty()) return false;
  TDuvarEzProc* proc = fOwner->GetDuvarEzProc();
  // A file that cannot be read leaves the picture whole: the step joins only once it is read.
  TIEUndoStep step;
  if (proc && proc->AutoUndo() && fOwner->fLayerOptions.Contains(loAutoUndoChangesByUser))
    step = proc->PrepareUndo(iemsg(601), ieuImage, true, 999);
  LayerChange(true);
  const bool ok = fBitmap->Read(fileName, io ? &io->Params() : nullptr);
  if (ok) step.Commit();
  RestoreAspectRatio(true);
  fOwner->Update();
  return ok;
}

std::string TIEImageLayer::GetAsSVG() {
  TIOFileType format = ioPNG;
  if (fOwner)
    if (TDuvarEzIO* io = fOwner->GetDuvarEzIO()) format = io->Params().SVG_ImageCompression;
  return CreateSVGImageTag(fBitmap, PosX(), PosY(), Width(), Height(), BorderWidth(), BorderColor(), fRotate,
                           fTransparency, format);
}

void TIEImageLayer::_DrawBorder(TIEBitmap* Canvas, int32_t PenWidth, int32_t X, int32_t Y, int32_t W, int32_t H) {
  if (!Canvas || PenWidth <= 0 || BorderColor() == clNone || W <= 0 || H <= 0) return;
  TIECanvas* c = Canvas->GetIECanvas();
  if (!c) return;
  c->Pen().SetStyle(psSolid);
  c->Pen().SetMode(pmCopy);
  c->Pen().SetColor(BorderColor());
  c->Pen().SetWidth(PenWidth);
  c->Pen().SetTransparency(255);
  c->Brush().SetStyle(bsClear);
  const int32_t p = PenWidth / 2;
  c->Rectangle(X + p, Y + p, X + W + 1 - p, Y + H + 1 - p);
}

namespace {

// Fills an ie8g plane with 0 and an ellipse of 255 touching its four edges.
void FillEllipseMask(TIEBitmap* Alpha) {
  const int32_t w = Alpha->Width(), h = Alpha->Height();
  Alpha->Fill(0.0);
  if (w <= 0 || h <= 0) return;
  const double rx = w / 2.0, ry = h / 2.0;
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(Alpha->GetScanLine(y));
    const double dy = (y + 0.5 - ry) / ry;
    if (dy * dy > 1) continue;
    const double half = rx * std::sqrt(1 - dy * dy);
    const int32_t x1 = std::max(0, static_cast<int32_t>(std::ceil(rx - half - 0.5)));
    const int32_t x2 = std::min(w - 1, static_cast<int32_t>(std::floor(rx + half - 0.5)));
    for (int32_t x = x1; x <= x2; ++x) row[x] = 255;
  }
  Alpha->SetFull(false);
}

// Copies the rectangle (left, top, r x s) of an ie24RGB buffer stretched (nearest) over the whole of Dest;
// pixels outside the source read black.
void StretchScreenArea(TIEBitmap* Src, int32_t left, int32_t top, int32_t r, int32_t s, TIEBitmap* Dest) {
  const int32_t w = Dest->Width(), h = Dest->Height();
  const int32_t sw = Src->Width(), sh = Src->Height();
  if (w <= 0 || h <= 0 || r <= 0 || s <= 0) return;
  std::vector<int32_t> cols(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) cols[size_t(x)] = static_cast<int32_t>(std::clamp<int64_t>(left + int64_t(x) * r / w, INT32_MIN, INT32_MAX));
  for (int32_t y = 0; y < h; ++y) {
    auto* d = static_cast<TRGB*>(Dest->GetScanLine(y));
    const int64_t sy = top + int64_t(y) * s / h;
    const TRGB* srow = sy >= 0 && sy < sh ? static_cast<const TRGB*>(Src->GetScanLine(sy)) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t sx = cols[size_t(x)];
      d[x] = srow && sx >= 0 && sx < sw ? srow[sx] : TRGB{0, 0, 0};
    }
  }
}

// Restores the stored size and position that the drawing of a rotated layer replaced.
class TGeometryRestore {
 public:
  explicit TGeometryRestore(TIELayer& L) : fL(L), fW(L.fResizedWidth), fH(L.fResizedHeight), fX(L.fPosX), fY(L.fPosY) {}
  ~TGeometryRestore() {
    if (!fActive) return;
    fL.fResizedWidth = fW;
    fL.fResizedHeight = fH;
    fL.fPosX = fX;
    fL.fPosY = fY;
  }
  void Activate() { fActive = true; }

 private:
  TIELayer& fL;
  double fW, fH, fX, fY;
  bool fActive = false;
};

// The geometry of TIEVirtualRotatedBitmap, computed with the same expressions so that a window of the turned
// picture holds exactly the pixels of the whole one.
struct TTurn {
  double c = 1, s = 0, cxSrc = 0, cySrc = 0, cxDest = 0, cyDest = 0;
  int32_t W = 0, H = 0;  // the picture's shown size
  int32_t BoxW = 0, BoxH = 0;
  TTurn(int32_t Width, int32_t Height, double Rotation) : W(Width), H(Height) {
    const double rad = Rotation * M_PI / 180.0;
    s = std::sin(rad);
    c = std::cos(rad);
    BoxW = std::max(0, Round(std::fabs(c * W) + std::fabs(s * H)));
    BoxH = std::max(0, Round(std::fabs(s * W) + std::fabs(c * H)));
    cxSrc = (W - 1) / 2.0;
    cySrc = (H - 1) / 2.0;
    cxDest = (BoxW - 1) / 2.0;
    cyDest = (BoxH - 1) / 2.0;
  }
  // The terms of box row j, shared by all its pixels.
  struct TRow {
    double y1, y2;
  };
  TRow Row(int32_t j) const { return {s * (j - cyDest), c * (j - cyDest)}; }
  // The unturned pixel that box pixel (i, j) shows, R being Row(j).
  void Source(int32_t i, const TRow& R, int32_t& sx, int32_t& sy) const {
    const double x1 = cxSrc + c * (i - cxDest), x2 = cySrc + s * (i - cxDest);
    sx = Round(x1 - R.y1);
    sy = Round(x2 + R.y2);
  }
};

// The picture at its shown size W x H, read one pixel at a time. The nearest stretch is read in place
// (the pixel it would copy); another filter resamples the whole picture as the unturned drawing does, unless
// that would exceed Budget pixels: such a picture is read nearest while painting.
class TShownPixels {
 public:
  TShownPixels(TIEBitmap* Src, int32_t W, int32_t H, TResampleFilter Filter, int64_t Budget)
      : fPic(Src), fW(W), fH(H), fSrcW(Src->Width()), fSrcH(Src->Height()) {
    if (fSrcW != W || fSrcH != H) {
      if (Filter == rfNone || int64_t(W) * H > Budget) {
        fStretch = true;
      } else {
        fSized = std::make_unique<TIEBitmap>(W, H, Src->PixelFormat());
        _IEResampleIEBitmap(Src, fSized.get(), Filter);
        fPic = fSized.get();
      }
    }
    fAlpha = fPic->HasAlphaChannel() ? fPic->AlphaChannel() : nullptr;
    f24 = fPic->PixelFormat() == ie24RGB;
  }
  bool Usable() const { return fPic->Width() > 0 && (fStretch || (fPic->Width() == fW && fPic->Height() == fH)); }
  void Read(int32_t x, int32_t y, TRGB& Color, uint8_t& Alpha) const {
    if (fStretch) {
      // As _IEBmpStretchEx picks.
      x = std::min(Round(static_cast<double>(x) * fSrcW / fW), fSrcW - 1);
      y = std::min(Round(static_cast<double>(y) * fSrcH / fH), fSrcH - 1);
    }
    Color = f24 ? static_cast<const TRGB*>(fPic->GetScanLine(y))[x] : fPic->GetPixels(x, y);
    Alpha = fAlpha ? static_cast<const uint8_t*>(fAlpha->GetScanLine(y))[x] : 255;
  }

 private:
  TIEBitmap* fPic;
  TIEBitmap* fAlpha = nullptr;
  std::unique_ptr<TIEBitmap> fSized;
  int32_t fW, fH, fSrcW, fSrcH;
  bool fStretch = false, f24 = false;
};

// The columns (or rows) of a source that the renderer reads to draw Len pixels from Dst on a destination
// Limit pixels across, from source column S over SLen: [From, To), clipped as the renderer clips.
void ReadSpan(int32_t Dst, int32_t Len, int32_t S, int32_t SLen, int32_t Limit, int64_t& From, int64_t& To) {
  const double z = static_cast<double>(SLen) / Len;
  int64_t d = Dst, dl = Len, s = S, sl = SLen;
  if (d < 0) {
    const int64_t t = -d;
    d = 0;
    dl -= t;
    s += Round(t * z);
    sl -= Round(t * z);
  }
  if (d + dl > Limit) sl -= Trunc((d + dl - Limit) * z);
  From = s;
  To = s + sl;
}

// The part of the turned picture (box coordinates) that the renderer reads for the given drawing, with a
// margin for its rounding; never empty.
TRect TurnedWindow(TIEBitmap* Dst, const TTurn& T, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                   int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc) {
  int64_t x1 = 0, x2 = T.BoxW, y1 = 0, y2 = T.BoxH;
  if (dxDst > 0 && dyDst > 0) {
    ReadSpan(xDst, dxDst, xSrc, dxSrc, Dst->Width(), x1, x2);
    ReadSpan(yDst, dyDst, ySrc, dySrc, Dst->Height(), y1, y2);
  }
  constexpr int64_t m = 3;
  const int32_t l = static_cast<int32_t>(std::clamp<int64_t>(x1 - m, 0, T.BoxW - 1));
  const int32_t t = static_cast<int32_t>(std::clamp<int64_t>(y1 - m, 0, T.BoxH - 1));
  const int32_t r = static_cast<int32_t>(std::clamp<int64_t>(x2 + m, l + 1, T.BoxW));
  const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(y2 + m, t + 1, T.BoxH));
  return TRect(l, t, r, b);
}

// The pixels and alpha of Window of the turned picture, as the virtual rotated view would give them
// (black and transparent outside the picture); null when it cannot be allocated.
std::unique_ptr<TIEBitmap> TurnedPixels(const TShownPixels& P, const TTurn& T, const TRect& Window) {
  const int32_t ww = Window.Right - Window.Left, wh = Window.Bottom - Window.Top;
  auto r = std::make_unique<TIEBitmap>();
  if (!r->Allocate(ww, wh, ie24RGB)) return nullptr;
  TIEBitmap* a = r->AlphaChannel();
  if (!a || a->Width() != ww || a->Height() != wh) return nullptr;
  for (int32_t j = 0; j < wh; ++j) {
    auto* row = static_cast<TRGB*>(r->GetScanLine(j));
    auto* arow = static_cast<uint8_t*>(a->GetScanLine(j));
    const TTurn::TRow tr = T.Row(Window.Top + j);
    for (int32_t i = 0; i < ww; ++i) {
      int32_t sx, sy;
      T.Source(Window.Left + i, tr, sx, sy);
      if (sx < 0 || sy < 0 || sx >= T.W || sy >= T.H) {
        row[i] = TRGB{0, 0, 0};
        arow[i] = 0;
      } else {
        P.Read(sx, sy, row[i], arow[i]);
      }
    }
  }
  a->SetFull(false);
  return r;
}

std::atomic<bool> gTurnedWindows{true};

}  // namespace

void ieinternal::IESetTurnedLayerWindows(bool On) { gTurnedWindows.store(On, std::memory_order_relaxed); }

void TIEImageLayer::PaintTo(TIEBitmap* DstBitmap, int32_t LyrIdx, std::vector<int32_t>* XLUT,
                            std::vector<int32_t>* YLUT, const TRect* UpdRect, int32_t xDst, int32_t yDst,
                            int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                            bool EnableAlpha, bool SolidBackground, TResampleFilter Filter,
                            TIEAntialiasMode RotationFilter, bool ResizingLayer) {
  if (!DstBitmap) return;
  if (Owner_FastDrawingActive()) {
    Filter = rfNone;
    RotationFilter = ierNone;
  }
  // An empty layer has no size to map onto the screen: it is not drawn.
  if (fBitmap->Width() <= 0 || fBitmap->Height() <= 0 || Width() <= 0 || Height() <= 0) return;
  const double zx = fOwner ? fOwner->GetZoomX() : 100, zy = fOwner ? fOwner->GetZoomY() : 100;
  TIEBitmap* src = fBitmap;
  const bool borderLater = LyrIdx == 0 || !SoftShadow->Enabled;

  // A border that the soft shadow must include is baked into a copy of the picture.
  std::unique_ptr<TIEBitmap> borderCopy;
  {
    const double sx = static_cast<double>(fBitmap->Width()) / Width(), sy = static_cast<double>(fBitmap->Height()) / Height();
    const int32_t bw = Round(BorderWidth() * std::min(sx, sy));
    if (!borderLater && bw >= 1 && BorderColor() != clNone) {
      borderCopy = std::make_unique<TIEBitmap>();
      borderCopy->Assign(fBitmap);
      _DrawBorder(borderCopy.get(), bw, 0, 0, fBitmap->Width(), fBitmap->Height());
      src = borderCopy.get();
    }
  }

  if (fOwner && fOwner->GetLayersCount() == 1 && fResizedWidth == 0 && fResizedHeight == 0 && PosX() == 0 &&
      PosY() == 0 && fRotate == 0) {
    RenderLayerWithAdornments(DstBitmap, LyrIdx, src, false, XLUT, YLUT, UpdRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc,
                              dxSrc, dySrc, EnableAlpha, SolidBackground, Filter);
    fClientAreaBox = TRect(xDst, yDst, xDst + dxDst, yDst + dyDst);
    fDrawingInfo.XDst = xDst;
    fDrawingInfo.YDst = yDst;
    fDrawingInfo.WidthDst = dxDst;
    fDrawingInfo.HeightDst = dyDst;
    fDrawingInfo.XSrc = xSrc;
    fDrawingInfo.YSrc = ySrc;
    fDrawingInfo.WidthSrc = dxSrc;
    fDrawingInfo.HeightSrc = dySrc;
    return;
  }

  // Rotation: the stored size and position become those of the rotated box until the drawing ends. The
  // fields are written directly: painting must not report a change.
  TGeometryRestore restore(*this);
  std::unique_ptr<TIEBitmap> rotated;
  // A turned picture is drawn from the window of it that the destination shows, made pixel by pixel as the
  // virtual rotated view would give it, so the cost follows the destination, not the shown size.
  std::unique_ptr<TShownPixels> shown;
  std::unique_ptr<TTurn> turn;
  int32_t srcW = src->Width(), srcH = src->Height();
  const bool magnified = fOwner && LyrIdx > 0 && Magnify.Enabled && Magnify.Rate >= 1;
  const bool adorned = HasAdornments(LyrIdx);
  if (fRotate != 0) {
    restore.Activate();
    const int32_t w = Width(), h = Height();
    const int64_t destArea = std::max<int64_t>(int64_t(DstBitmap->Width()) * DstBitmap->Height(), 65536);
    const int64_t budget = std::max<int64_t>(4 * destArea, int64_t(1) << 22);
    // The virtual view takes the display adjustments of an unresized picture, which the window does not.
    const bool plain = (src->Width() != w || src->Height() != h) ||
                       (src->Contrast() == 0 && std::all_of(std::begin(src->fChannelOffset),
                                                            std::end(src->fChannelOffset), [](int32_t v) { return v == 0; }));
    auto t = std::make_unique<TTurn>(w, h, fRotate);
    const bool virtualTurn = RotationFilter == ierNone || RotationFilter == ierFast;
    const bool large = int64_t(w) * h > budget || int64_t(t->BoxW) * t->BoxH > budget;
    // A smaller picture keeps its anti-aliased turn and the adornments made over the whole turned picture.
    if (gTurnedWindows.load(std::memory_order_relaxed) && plain && !magnified && (fOwner || !adorned) &&
        ((virtualTurn && !adorned) || large)) {
      shown = std::make_unique<TShownPixels>(src, w, h, Filter, budget);
      if (!shown->Usable()) return;
      srcW = t->BoxW;
      srcH = t->BoxH;
      turn = std::move(t);
    }
    const int32_t p0x = PosX(), p0y = PosY();
    if (!turn) {
      std::unique_ptr<TIEBitmap> sized;
      TIEBitmap* base = src;
      if (src->Width() != w || src->Height() != h) {
        sized = std::make_unique<TIEBitmap>(w, h, src->PixelFormat());
        _IEResampleIEBitmap(src, sized.get(), Filter);
        base = sized.get();
      }
      // Outside the picture the rotated alpha is 0; a picture without alpha is opaque inside.
      std::unique_ptr<TIEBitmap> opaque;
      TIEBitmap* baseAlpha = base->HasAlphaChannel() ? base->AlphaChannel() : nullptr;
      if (!baseAlpha) {
        opaque = TIEBitmap::CreateAsAlphaChannel(w, h, ieMemory);
        baseAlpha = opaque.get();
      }
      if (RotationFilter == ierNone || RotationFilter == ierFast) {
        const bool ownsSized = sized != nullptr;
        auto view = std::make_unique<TIEVirtualRotatedBitmap>(base, fRotate, clBlack, ownsSized);
        if (ownsSized) (void)sized.release();
        const bool ownsOpaque = opaque != nullptr;
        auto alphaView = std::make_unique<TIEVirtualRotatedBitmap>(baseAlpha, fRotate, 0, ownsOpaque);
        if (ownsOpaque) (void)opaque.release();
        alphaView->SetFull(false);
        view->ReplaceAlphaChannel(std::move(alphaView));
        rotated = std::move(view);
      } else {
        rotated = std::make_unique<TIEBitmap>();
        IEQRotateTo(base, rotated.get(), fRotate, clBlack, RotationFilter);
        auto a = std::make_unique<TIEBitmap>();
        IEQRotateTo8(baseAlpha, a.get(), fRotate, 0, RotationFilter);
        rotated->ReplaceAlphaChannel(std::move(a));
        rotated->AlphaChannel()->SyncFull();
        sized.reset();
      }
      src = rotated.get();
      srcW = src->Width();
      srcH = src->Height();
    }
    fResizedWidth = srcW;
    fResizedHeight = srcH;
    TPoint corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    IERotatePoints(corners, 4, fRotate, Trunc(w * fRotateCenterX), Trunc(h * fRotateCenterY));
    int32_t minX = corners[0].X, minY = corners[0].Y;
    for (const TPoint& c : corners) {
      minX = std::min(minX, c.X);
      minY = std::min(minY, c.Y);
    }
    fPosX = static_cast<double>(p0x) + minX;
    fPosY = static_cast<double>(p0y) + minY;
    const int32_t offX = fOwner ? fOwner->GetOffX() : 0, offY = fOwner ? fOwner->GetOffY() : 0;
    // Added as doubles: Trunc saturates, and the offset must not carry a saturated corner past the range.
    for (int i = 0; i < 4; ++i) {
      fDrawingInfo.RotatedDest[i].X = Trunc(std::trunc((static_cast<double>(corners[i].X) + p0x) * zx / 100) + offX);
      fDrawingInfo.RotatedDest[i].Y = Trunc(std::trunc((static_cast<double>(corners[i].Y) + p0y) * zy / 100) + offY);
    }
  }

  if (magnified) {
    if (!ResizingLayer) {
      if (fResizedWidth > 0) fBitmap->SetWidth(Round(fResizedWidth));
      if (fResizedHeight > 0) fBitmap->SetHeight(Round(fResizedHeight));
    }
    const int32_t bw = src->Width(), bh = src->Height();
    const int32_t r = Trunc(bw / (Magnify.Rate / (zx / 100))), s = Trunc(bh / (Magnify.Rate / (zy / 100)));
    // Positions far out saturate rather than wrap.
    const int32_t cx = Trunc(static_cast<double>(fOwner->XBmp2Scr(PosX(), false)) + Trunc(bw * zx / 100 / 2));
    const int32_t cy = Trunc(static_cast<double>(fOwner->YBmp2Scr(PosY(), false)) + Trunc(bh * zy / 100 / 2));
    const int32_t left = Trunc(static_cast<double>(cx) - r / 2), top = Trunc(static_cast<double>(cy) - s / 2);
    if (Magnify.Source == iemCanvas) {
      if (fBitmap->PixelFormat() != ie24RGB) fBitmap->SetPixelFormat(ie24RGB);
      if (DstBitmap->PixelFormat() == ie24RGB) StretchScreenArea(DstBitmap, left, top, r, s, fBitmap);
    } else {
      fBitmap->SetPixelFormat(ie24RGB);
      const int32_t x1 = fOwner->XScr2Bmp(left, false), y1 = fOwner->YScr2Bmp(top, false);
      const int32_t x2 = fOwner->XScr2Bmp(Trunc(static_cast<double>(left) + r), false),
                    y2 = fOwner->YScr2Bmp(Trunc(static_cast<double>(top) + s), false);
      const int64_t rr = int64_t(x2) - x1 + 1, ss = int64_t(y2) - y1 + 1;
      TIEBitmap* l0 = fOwner->GetLayer(0) ? fOwner->GetLayer(0)->GetBitmap() : nullptr;
      if (l0) {
        const int32_t l0w = l0->Width(), l0h = l0->Height();
        if (x1 >= 0 && y1 >= 0 && x1 < l0w - rr && y1 < l0h - ss && rr < l0w && ss < l0h) {
          fBitmap->Fill(0.0);
          l0->RenderToTIEBitmapEx(fBitmap, 0, 0, fBitmap->Width(), fBitmap->Height(), x1, y1, static_cast<int32_t>(rr),
                                  static_cast<int32_t>(ss), true, 255, Filter,
                                  ielNormal, 1.0);
        }
      }
    }
    if (Magnify.Style == iemRectangle) {
      fBitmap->AlphaChannel()->Fill(255.0);
      fBitmap->AlphaChannel()->SetFull(true);
    } else {
      FillEllipseMask(fBitmap->AlphaChannel());
    }
  }

  CalcClientAreaBox();
  CalcPaintPos(srcW, srcH, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
  // An upright picture is drawn through the layer's own screen-to-bitmap conversions, so what is shown is
  // the pixel a click there names; only the visible columns and rows are looked up. Rotated and magnified
  // pictures, and adornments that grow the picture, keep the renderer's scaling.
  TRect span;
  std::vector<int32_t> xt, yt;
  if (turn && adorned) {
    // As a vector layer's drawing: the adornments go through a window of the turned picture, with a margin
    // for how far they reach, placed where it lies in the whole.
    if (dxDst > 0 && dyDst > 0 && dxSrc > 0 && dySrc > 0 &&
        VisibleSpan(DstBitmap, UpdRect, xDst, yDst, dxDst, dyDst, span)) {
      const double rx = static_cast<double>(dxSrc) / dxDst, ry = static_cast<double>(dySrc) / dyDst;
      const double extent = std::max(0, fAlphaEdgeFeathering) + 3 * std::abs((zx + zy) * SoftShadow->Radius / 200) +
                            std::abs(SoftShadow->OffsetX * zx / 100) + std::abs(SoftShadow->OffsetY * zy / 100) + 4;
      const int64_t m = 3 + static_cast<int64_t>(std::ceil(std::min(extent * std::max({1.0, rx, ry}), 1e6)));
      const auto box = [](int32_t v, int32_t d, double r, int32_t s) {
        return static_cast<int64_t>(std::trunc((static_cast<double>(v) - d) * r + s));
      };
      const auto lim = [](int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); };
      const TRect win(lim(box(span.Left, xDst, rx, xSrc) - m, turn->BoxW), lim(box(span.Top, yDst, ry, ySrc) - m, turn->BoxH),
                      lim(box(span.Right, xDst, rx, xSrc) + 1 + m, turn->BoxW),
                      lim(box(span.Bottom, yDst, ry, ySrc) + 1 + m, turn->BoxH));
      std::unique_ptr<TIEBitmap> part;
      if (win.Right > win.Left && win.Bottom > win.Top) part = TurnedPixels(*shown, *turn, win);
      if (part) {
        const auto scr = [](int64_t v, int32_t d, double r, int32_t s) {
          return std::clamp<int64_t>(std::llround(d + (v - s) / r), INT32_MIN, INT32_MAX);
        };
        const int64_t x1 = scr(win.Left, xDst, rx, xSrc), x2 = scr(win.Right, xDst, rx, xSrc);
        const int64_t y1 = scr(win.Top, yDst, ry, ySrc), y2 = scr(win.Bottom, yDst, ry, ySrc);
        RenderAdorned(DstBitmap, LyrIdx, part.get(), true, nullptr, nullptr, UpdRect, static_cast<int32_t>(x1),
                      static_cast<int32_t>(y1), static_cast<int32_t>(std::min<int64_t>(x2 - x1, INT32_MAX)),
                      static_cast<int32_t>(std::min<int64_t>(y2 - y1, INT32_MAX)), 0, 0, part->Width(), part->Height(),
                      EnableAlpha, SolidBackground, Filter, turn->BoxW, turn->BoxH);
      }
    }
  } else if (turn) {
    // The window is drawn with the whole picture's geometry, moved by its corner.
    const TRect win = TurnedWindow(DstBitmap, *turn, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
    std::unique_ptr<TIEBitmap> part = TurnedPixels(*shown, *turn, win);
    if (part)
      RenderLayerWithAdornments(DstBitmap, LyrIdx, part.get(), false, nullptr, nullptr, UpdRect, xDst, yDst, dxDst,
                                dyDst, Trunc(static_cast<double>(xSrc) - win.Left),
                                Trunc(static_cast<double>(ySrc) - win.Top), dxSrc, dySrc, EnableAlpha,
                                SolidBackground, Filter);
  } else if (fOwner && fRotate == 0 && !magnified && !adorned && dxSrc > 0 && dySrc > 0) {
    if (VisibleSpan(DstBitmap, UpdRect, xDst, yDst, dxDst, dyDst, span) &&
        ConversionTables(span, src->Width(), src->Height(), xt, yt))
      RenderLayerWithAdornments(DstBitmap, LyrIdx, src, false, &xt, &yt, UpdRect, span.Left, span.Top,
                                span.Width() + 1, span.Height() + 1, xt.front(), yt.front(),
                                xt.back() - xt.front() + 1, yt.back() - yt.front() + 1, EnableAlpha, SolidBackground,
                                Filter);
  } else {
    RenderLayerWithAdornments(DstBitmap, LyrIdx, src, false, nullptr, nullptr, UpdRect, xDst, yDst, dxDst, dyDst, xSrc,
                              ySrc, dxSrc, dySrc, EnableAlpha, SolidBackground, Filter);
  }
  if (borderLater) _DrawBorder(DstBitmap, Round(BorderWidth() * zx / 100), xDst, yDst, dxDst, dyDst);
}

// ---- settings as text ---------------------------------------------------------------------------------

void TIEImageLayer::GetKindProperties(TIELayerProps& Props) {
  Props.push_back(u"IELP_ImageResampleFilter=" + UTF8ToString(IntToStr(fResampleFilter)));
  Props.push_back(String(u"IELP_ImageUseResampleFilter=") + (fUseResampleFilter ? u"True" : u"False"));
}
