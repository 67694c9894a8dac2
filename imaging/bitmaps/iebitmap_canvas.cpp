// Storage location, row origin, canvas access, content digest and the other buffer services; regions of
// interest and alpha painting through the canvas; drawing buffers onto platform canvases.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iecvimage.h"
#include "imaging/extras/iecanvas.h"
#include "imaging/io/ioparams.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/util/iecontainers.h"
#include "imaging/util/iepixfmt.h"
#include "platform/graphics/Graphics.h"

// ------------------------------------------------------------------------------------------------------
// Storage location and origin

void TIEBitmap::SetLocation(TIELocation Value) {
  // A virtual buffer keeps its location, and asking for the current one costs nothing. Otherwise
  // the method parks the old buffer in tmp, allocates a new one of the same size and format at the
  // new location, and copies the rows across.
  if (Value == fLocation || GetIsVirtual()) return;
  // With no pixels to move, recording the location is enough; GetCanvas relies on this and makes
  // the platform bitmap itself later.
  if (IsEmpty()) {
    fLocation = Value;
    return;
  }
  fFullReallocate = true;
  TIEBitmap tmp;
  SwitchTo(&tmp);
  // SwitchTo hands over the change callback as well; it stays with this buffer.
  OnChanged = tmp.OnChanged;
  // The threshold is overridden just for the one Allocate call below and put back whether or not
  // that call succeeds.
  const int64_t savedMin = fMinFileSize;
  fLocation = Value;
  // The threshold decides between memory and file: pin it so the allocation lands where asked.
  if (Value == ieFile) fMinFileSize = -1;
  if (Value == ieMemory) fMinFileSize = INT64_MAX;
  const bool ok = Allocate(tmp.fWidth, tmp.fHeight, tmp.fPixelFormat);
  fMinFileSize = savedMin;
  // Allocate may end up at a location other than the one requested. If it failed, or landed where
  // the old buffer already was, the move gained nothing, so the old buffer is switched back in and
  // the picture is unchanged.
  if (!ok || fLocation == tmp.fLocation) {
    // The second SwitchTo would carry a callback along again, so this buffer's own is held aside
    // and restored.
    auto keep = OnChanged;
    tmp.SwitchTo(this);
    OnChanged = keep;
    return;
  }
  // Row lengths can differ between the two allocations, so the smaller height and row length bound
  // the copy and neither buffer is overrun.
  const int32_t h = std::min(tmp.GetHeight(), GetHeight());
  const size_t n = static_cast<size_t>(std::min(tmp.GetRowLen(), GetRowLen()));
  {
    TIEAccessScope ra(&tmp, TIEDataAccess{iedRead});
    TIEAccessScope wa(this, TIEDataAccess{iedWrite});
    std::vector<uint8_t> row(n);
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(row.data(), tmp.GetScanLine(y), n);
      std::memcpy(GetScanLine(y), row.data(), n);
    }
  }
  if (tmp.fRGBPalette && tmp.fRGBPaletteLen > 0) {
    tmp.CopyPaletteTo(this);
    UpdateTBitmapPalette();
  }
  // These members are carried over by hand because they stayed behind in tmp. The alpha channel is
  // moved as an object, so its own storage location is not changed here.
  fIsAlpha = tmp.fIsAlpha;
  fAlphaChannel = std::move(tmp.fAlphaChannel);
  fFull = tmp.fFull;
}

void TIEBitmap::SetOrigin(TIEBitmapOrigin Value) {
  if (Value == fOrigin) return;
  // There are no stored rows to reverse here, or they belong to a virtual buffer, so just the flag
  // changes.
  if (IsEmpty() || GetIsVirtual()) {
    fOrigin = Value;
    return;
  }
  // Rows are flipped in storage so that the picture stays the same under the new origin.
  const int32_t h = fHeight;
  const size_t n = static_cast<size_t>(fRowLen);
  std::vector<uint8_t> a(n), b(n);
  // Rows are swapped in pairs from the outside in, through two row buffers. With a height of 5,
  // rows 0 and 4 and then 1 and 3 change places, and the middle row 2 stays. Running to h instead
  // of h / 2 would swap every pair twice and undo the flip.
  for (int32_t y = 0; y < h / 2; ++y) {
    std::memcpy(a.data(), GetScanLine(y), n);
    std::memcpy(b.data(), GetScanLine(h - 1 - y), n);
    std::memcpy(GetScanLine(y), b.data(), n);
    std::memcpy(GetScanLine(h - 1 - y), a.data(), n);
  }
  FreeAllMaps();
  AdjustCanvasOrientation();
  // With the rows reversed in storage, the new origin shows the same picture.
  fOrigin = Value;
  Changed();
}

void TIEBitmap::AdjustCanvasOrientation() {
  // The platform canvas draws with y = 0 on the platform bitmap's first row, which is row 0 of a
  // bottom-left buffer. It carries no world transform, so GetCanvas hands out canvases only over
  // bottom-left buffers; a top-left buffer just reports the change.
  if (fOrigin == ieboTOPLEFT) Changed();
}

// Asking for the canvas can change the buffer: a memory or file buffer moves to a platform bitmap,
// a missing pixel format becomes ie24RGB, and a top-left picture is flipped to bottom-left. The
// returned pointer belongs to fBitmap, so it must not be used after that bitmap is replaced, for
// example by a later SetLocation.
TCanvas* TIEBitmap::GetCanvas() {
  if (fLocation == ieMemory || fLocation == ieFile) {
    if (fPixelFormat == ienull) {
      if (IsEmpty()) {
        // An empty buffer has no pixels to convert, so the three format fields are set directly
        // and must agree with one another.
        fPixelFormat = ie24RGB;
        fBitCount = 24;
        fChannelCount = 3;
      } else {
        SetPixelFormat(ie24RGB);
      }
    }
    SetLocation(ieTBitmap);
  }
  if (fOrigin == ieboTOPLEFT) SetOrigin(ieboBOTTOMLEFT);
  AdjustCanvasOrientation();
  // An empty buffer gets here without a platform bitmap, because SetLocation merely recorded the
  // new location for it.
  if (!fBitmap) {
    // An empty buffer still gets a (0 x 0) platform bitmap to draw on.
    fLocation = ieTBitmap;
    if (fWidth > 0 && fHeight > 0) {
      Allocate(fWidth, fHeight, fPixelFormat == ienull ? ie24RGB : fPixelFormat);
    } else {
      fBitmap = new TBitmap(0, 0, pf24bit);
      fEncapsulatedFromTBitmap = false;
    }
  }
  // The Allocate result above is not tested there; this check catches a failure before the pointer
  // is dereferenced.
  if (!fBitmap) throw EIEException("The image has no platform bitmap to draw on");
  return &fBitmap->Canvas();
}

TIECanvas* TIEBitmap::GetIECanvas() {
  TCanvas* c = GetCanvas();
  // The wrapper is kept between calls and rebuilt when the platform canvas under it has a
  // different address, as after the buffer was reallocated. A caller should therefore fetch it
  // again after such a change instead of holding on to the old pointer.
  if (!fIECanvas || fIECanvas->Canvas() != c) fIECanvas = IEMakeOwned<TIECanvas>(c, true, true);
  return fIECanvas.get();
}

void* TIEBitmap::GetMemory() {
  if (fLocation == ieTBitmap) {
    // With a height of 0 the row index below would be -1, so the answer is null, as it is when no
    // platform bitmap exists.
    if (!fBitmap || fBitmap->Height() <= 0) return nullptr;
    return fBitmap->ScanLine(fBitmap->Height() - 1);
  }
  return fMemory;
}

void TIEBitmap::SetParamsEnabled(bool Value) {
  // Setting the same value again keeps the existing parameters. Switching off destroys them, so
  // switching on later starts with a new object and not the earlier values.
  if (Value == GetParamsEnabled()) return;
  if (Value)
    fIOParams = IEMakeOwned<TIOParams>();
  else
    fIOParams.reset();
}

// The digest covers the pixel bytes of the rows and, for ie8p, the palette. Width, height, pixel
// format and alpha channel are not written to it.
std::string TIEBitmap::GetHash(TIEHashAlgorithm Algorithm) {
  TIEHashStream hs(Algorithm, false);
  TIEAccessScope access(this, TIEDataAccess{iedRead});
  // Only the bytes that hold pixels: row padding carries no picture and may hold anything.
  const int64_t n = (int64_t(Width()) * BitCount() + 7) / 8;
  // Rows are fed from the highest index down to 0. The digest depends on this order, so reversing
  // the loop would change the result for existing pictures.
  for (int32_t y = Height() - 1; y >= 0; --y) {
    void* row = GetRow(y);
    try {
      hs.WriteBuffer(row, n);
    } catch (...) {
      // The row is given back on the failing path too, so that each GetRow is matched by one
      // FreeRow before the exception travels on.
      FreeRow(y);
      throw;
    }
    FreeRow(y);
  }
  // Palette pictures with equal indices can show different colours, so the entries count as well,
  // at 3 bytes each: 256 entries add 768 bytes.
  if (PixelFormat() == ie8p && fRGBPalette && fRGBPaletteLen > 0) hs.WriteBuffer(fRGBPalette, 3 * int64_t(fRGBPaletteLen));
  return hs.GetHash();
}

// This can alter the buffer itself: a palette picture becomes ie24RGB, the storage moves to one
// memory block and the origin becomes top-left. The result is null for an empty buffer, a format
// without a matching channel layout, or rows that do not follow each other closely.
std::unique_ptr<TIECVImage> TIEBitmap::GetIECVImage() {
  if (IsEmpty()) return nullptr;
  if (PixelFormat() == ie8p) SetPixelFormat(ie24RGB);
  TIECVChannelFormat cf;
  int32_t channels;
  IECVConvPixelFormat(PixelFormat(), cf, channels);
  if (channels == 0) return nullptr;
  // The image addresses rows by a fixed step from the first: one top-down block is needed.
  if (fLocation != ieMemory || fFragments) SetLocation(ieMemory);
  SetOrigin(ieboTOPLEFT);
  uint8_t* first = static_cast<uint8_t*>(GetScanLine(0));
  // Row 1 must start exactly Rowlen() bytes after row 0, or the fixed step would address wrong
  // memory. A single row needs no such test.
  if (Height() > 1 && static_cast<uint8_t*>(GetScanLine(1)) != first + Rowlen()) return nullptr;
  return std::make_unique<TIECVImage>(Width(), Height(), cf, channels, Rowlen(), first);
}

void TIEBitmap::AssignIECVImage(const TIECVImage* Source) {
  if (!Source) return;
  const TIEPixelFormat pf = IECVConvPixelFormat(Source->ChannelFormat(), Source->Channels());
  if (pf == ienull) throw EIEException("The vision image has no matching pixel format");
  // A buffer wrapped around a platform bitmap loses its alpha channel but does not go through
  // FreeImage; any other buffer is released completely before the new allocation.
  if (fEncapsulatedFromTBitmap)
    RemoveAlphaChannel();
  else
    FreeImage(true);
  fFull = false;
  SetBitAlignment(32);
  if (!Allocate(Source->Width(), Source->Height(), pf)) return;
  {
    TIEAccessScope access(this, TIEDataAccess{iedWrite});
    // The two sides may pad their rows differently, so the shorter row length is copied.
    const size_t n = size_t(std::min(Source->RowLen(), Rowlen()));
    for (int32_t y = 0; y < Height(); ++y) std::memcpy(GetScanLine(y), Source->ScanLine(y), n);
  }
  if (!fIsAlpha) {
    const TIECVImage* a = Source->AlphaImage();
    // The source's alpha is taken over when it has this picture's size and a single 8-bit channel,
    // the layout of an ie8g alpha buffer; otherwise this picture ends up with no alpha channel.
    if (a && a->Width() == Width() && a->Height() == Height() && a->ChannelFormat() == ievUINT8 && a->Channels() == 1) {
      TIEBitmap* ac = GetAlphaChannel();
      const size_t n = size_t(std::min(a->RowLen(), ac->Rowlen()));
      for (int32_t y = 0; y < Height(); ++y) std::memcpy(ac->GetScanLine(y), a->ScanLine(y), n);
      // A channel created on demand starts out fully opaque. The copied values may not be, and a
      // stale flag would make RenderToCanvas skip the blending.
      ac->SetFull(false);
    } else {
      RemoveAlphaChannel();
    }
  }
  Changed();
}

void TIEBitmap::LoadFromResource(const std::string& Instance, const std::string& ResName, const std::string& ResType,
                                 int32_t Format) {
  (void)Instance;
  (void)ResName;
  (void)ResType;
  (void)Format;
  throw EIEException("Loading images from executable resources is not available on this platform");
}

void TIEBitmap::LoadFromResource(const std::string& Instance, int32_t ResID, const std::string& ResType,
                                 int32_t Format) {
  // The number is passed on as decimal text, so 12 becomes "12", and the call ends in the same
  // exception as the other overload.
  LoadFromResource(Instance, IntToStr(ResID), ResType, Format);
}

// ------------------------------------------------------------------------------------------------------
// Regions of interest and alpha painting

std::unique_ptr<TIEBitmap> TIEBitmap::CreateROIBitmap(const TRect& Rect, TIEPixelFormat ROIPixelFormat,
                                                      bool PerformAlphaCompositing) {
  int32_t x1 = Rect.Left, y1 = Rect.Top, x2 = Rect.Right, y2 = Rect.Bottom;
  OrdCor(x1, y1, x2, y2);
  const TRect r(x1, y1, x2, y2);
  std::unique_ptr<TIEBitmap> roi;
  if (PerformAlphaCompositing) {
    roi = std::make_unique<TIEBitmap>();
    // Both corners belong to the region: Left 10 and Right 19 give a width of 10. The sum is done
    // in 64 bits because the span of two 32-bit coordinates can exceed 32 bits. If the size does
    // not fit or the allocation fails, the region bitmap stays empty.
    const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
    if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX && roi->Allocate(int32_t(w), int32_t(h), ie32RGB))
      roi->Fill(TRGBA{0, 0, 0, 0});
  } else {
    roi = std::make_unique<TIEBitmap>(this, r);
    // The requested format applies on this path alone; with compositing the region is ie32RGB
    // whatever the caller asked for.
    if (ROIPixelFormat != ienull && roi->PixelFormat() != ROIPixelFormat) roi->SetPixelFormat(ROIPixelFormat);
  }
  // These two fields tell ReleaseROI where the pixels go back. The pointer is not owning, so the
  // original must still exist when the region is released or destroyed.
  roi->fROIOriginalBitmap = this;
  roi->fROIOriginalRect = r;
  return roi;
}

std::unique_ptr<TIECanvas> TIEBitmap::CreateROICanvas(const TRect& Rect, bool AntiAlias, bool UseGDIPlus,
                                                      bool PerformAlphaCompositing) {
  int32_t x1 = Rect.Left, y1 = Rect.Top, x2 = Rect.Right, y2 = Rect.Bottom;
  OrdCor(x1, y1, x2, y2);
  std::unique_ptr<TIEBitmap> roi = CreateROIBitmap(TRect(x1, y1, x2, y2), ie24RGB, PerformAlphaCompositing);
  auto canvas = std::make_unique<TIECanvas>(roi->GetCanvas(), AntiAlias, UseGDIPlus);
  // The canvas is built while the unique_ptr still owns the region, so an exception in its
  // constructor frees the region too.
  TIEBitmap* roiRaw = roi.release();  // from here on the canvas's destruction frees (and commits) it
  canvas->ReferencedBitmap = roiRaw;
  canvas->OnDestroy = [roiRaw](TObject* Sender) { roiRaw->DestroyMe(Sender); };
  // Callers keep drawing in the coordinates of the whole picture. For a region starting at (100,
  // 50), a point drawn at (100, 50) lands on pixel (0, 0) of the region.
  canvas->Translate(-x1, -y1);
  // The compositing region starts fully transparent. In source-copy mode drawing stores its colour
  // and alpha as they are, and the blending with the picture waits until ReleaseROI.
  if (PerformAlphaCompositing)
    canvas->SetCompositingMode(ieCompositingModeSourceCopy, ieCompositingQualityHighQuality);
  return canvas;
}

std::unique_ptr<TIECanvas> TIEBitmap::CreateROICanvas(bool AntiAlias, bool UseGDIPlus, bool PerformAlphaCompositing) {
  // The rectangle includes its right and bottom edges, hence the - 1.
  return CreateROICanvas(TRect(0, 0, Width() - 1, Height() - 1), AntiAlias, UseGDIPlus, PerformAlphaCompositing);
}

void TIEBitmap::DestroyMe(TObject* Sender) {
  if (auto* c = dynamic_cast<TIECanvas*>(Sender)) c->ResetTransform();
  // The region must have come from new, as in CreateROIBitmap, and must not be touched after this
  // line.
  delete this;  // the destructor writes the region back
}

void TIEBitmap::ReleaseROI() {
  TIEBitmap* orig = fROIOriginalBitmap;
  if (!orig) return;
  // Clearing the link first makes a second call do nothing, so an explicit release followed by
  // destruction writes the region back once.
  fROIOriginalBitmap = nullptr;
  const TRect r = fROIOriginalRect;
  // An ie32RGB region carries its own alpha, so it is merged and its transparent pixels leave the
  // picture as it was. The other formats have no such mark and are copied or compared below.
  if (PixelFormat() == ie32RGB) {
    orig->MergeWithAlpha(this, r.Left, r.Top, -1, -1, 255, rfNone, ielNormal, false, 0, 0, 1.0);
  } else if (!IsEmpty()) {
    const TIEPixelFormat pf = orig->PixelFormat();
    // With equal formats nothing is lost in a conversion, so the whole rectangle is copied
    // straight back.
    if (PixelFormat() == pf || pf == ienull) {
      CopyRectTo(orig, 0, 0, r.Left, r.Top, Width(), Height(), true);
      return;
    }
    // Converting the whole drawn copy back would pass every pixel through this copy's format (16-bit
    // samples losing their low byte, a palette replaced by a new one): only the pixels the drawing changed
    // go back, each converted alone, a palette picture taking its own nearest entry.
    TIEBitmap before(orig, r);
    // The picture's present content goes through the same conversion as the region did, so that
    // rounding does not count as a change. The comparison is with the original as it is now:
    // anything altered there since the region was made also differs and gets the region's value.
    before.SetPixelFormat(PixelFormat());
    // The range is cut so that r.Left + x stays inside the original. With a picture 100 wide and a
    // 20-wide region at Left 90, w is 10.
    const int32_t w = std::min({Width(), before.Width(), orig->Width() - r.Left});
    const int32_t h = std::min({Height(), before.Height(), orig->Height() - r.Top});
    const TRGB* pal = pf == ie8p ? orig->PaletteBuffer() : nullptr;
    const int32_t palLen = pf == ie8p ? std::min(256, orig->PaletteLen()) : 0;
    // A region reaching above or left of the picture starts at its first pixel inside: a Top of -5
    // starts at y = 5.
    for (int32_t y = std::max(0, -r.Top); y < h; ++y)
      for (int32_t x = std::max(0, -r.Left); x < w; ++x) {
        const TRGB c = GetPixels(x, y);
        if (c == before.GetPixels(x, y)) continue;
        // The limit is an average level of 128: a grey of 128 sums to 384 and sets the bit, while
        // 127 sums to 381 and clears it.
        if (pf == ie1g)
          orig->SetPixels_ie1g(r.Left + x, r.Top + y, c.r + c.g + c.b >= 384);
        else if (pf == ie8p)
          orig->SetPixels_ie8(r.Left + x, r.Top + y, uint8_t(IEFindNearestColor(c, pal, palLen)));
        else
          orig->SetPixels(r.Left + x, r.Top + y, c);
      }
    orig->Changed();
  }
}

void TIEBitmap::SetCanvasCurrentAlpha(int32_t Value) {
  // A current value of -1 means that alpha painting is not in progress, so the buffer is prepared
  // on the first call and left alone while further values are set.
  if (fCanvasCurrentAlpha == -1) {
    SetLocation(ieTBitmap);
    if (PixelFormat() != ie8g) SetPixelFormat(ie8g);
    if (fBitmap) {
      // An 8-bit platform bitmap with the grey palette: palette index = grey level = alpha.
      TRGBQuad grey[256];
      for (int i = 0; i < 256; ++i) grey[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
      fBitmap->SetColorTable(0, 256, grey);
    }
  }
  // Passing -1 ends the painting and leaves pen and brush as they are; the next call prepares the
  // buffer again.
  if (Value != -1) {
    TCanvas* c = GetCanvas();
    // Out-of-range values are clamped, so 300 paints as 255. The grey level set on pen and brush
    // is the alpha value that drawing stores.
    const uint8_t v = uint8_t(std::clamp(Value, 0, 255));
    c->Pen().SetColor(PaletteRGB(v, v, v));
    c->Brush().SetColor(PaletteRGB(v, v, v));
  }
  fCanvasCurrentAlpha = Value;
  Changed();
}

// ------------------------------------------------------------------------------------------------------
// Drawing onto platform canvases

std::function<void(const std::string&)> IEPrintLogHook;

void IEPrintLogWrite(const std::string& Line) {
  // Calling an empty std::function throws, so without a hook the line is dropped.
  if (IEPrintLogHook) IEPrintLogHook(Line);
}

namespace {

// A 24-bit platform bitmap holding a rectangle of a buffer.
std::unique_ptr<TBitmap> BitmapOfRect(TIEBitmap* B, int32_t x, int32_t y, int32_t w, int32_t h) {
  auto bmp = std::make_unique<TBitmap>(w, h, pf24bit);
  // The wrapper draws into the memory of bmp, which the caller receives. Source and destination
  // have the same size, so no pixel is scaled.
  TIEBitmap wrap;
  wrap.EncapsulateTBitmap(bmp.get(), true);
  B->RenderToTIEBitmapEx(&wrap, 0, 0, w, h, x, y, w, h, false, 255, rfNone, ielNormal, 1.0);
  return bmp;
}

void GammaRows(TIEBitmap* B, double Gamma) {
  // All 256 results are computed once and then looked up per byte. With a Gamma of 2, level 64
  // becomes 128, while 0 and 255 stay put. Gamma must be above 0, which both callers check, and
  // the rows must hold 3 bytes per pixel.
  uint8_t lut[256];
  for (int i = 0; i < 256; ++i)
    lut[i] = uint8_t(std::clamp(Round(std::pow(i / 255.0, 1.0 / Gamma) * 255.0), 0, 255));
  const int64_t n = int64_t(B->Width()) * 3;
  for (int32_t y = 0; y < B->Height(); ++y) {
    uint8_t* r = static_cast<uint8_t*>(B->GetScanLine(y));
    for (int64_t i = 0; i < n; ++i) r[i] = lut[r[i]];
  }
}

}  // namespace

void TIEBitmap::_DIBDrawTo(TCanvas* DestCanvas, TBitmap* dib, int32_t orgx, int32_t orgy, int32_t orgdx,
                           int32_t orgdy, int32_t destx, int32_t desty, int32_t destdx, int32_t destdy) {
  if (!DestCanvas || !dib || orgdx <= 0 || orgdy <= 0 || destdx <= 0 || destdy <= 0) return;
  const TCopyMode saved = DestCanvas->CopyMode();
  DestCanvas->SetCopyMode(cmSrcCopy);
  // StretchDraw takes a whole bitmap, so a partial source is first cut out into a bitmap of its
  // own. Unlike the region rectangles above, the right and bottom edges here are exclusive: left +
  // width.
  if (orgx == 0 && orgy == 0 && orgdx == dib->Width() && orgdy == dib->Height()) {
    DestCanvas->StretchDraw(TRect(destx, desty, destx + destdx, desty + destdy), *dib);
  } else {
    TBitmap part(orgdx, orgdy, pf24bit);
    part.Canvas().CopyRect(TRect(0, 0, orgdx, orgdy), dib->Canvas(), TRect(orgx, orgy, orgx + orgdx, orgy + orgdy));
    DestCanvas->StretchDraw(TRect(destx, desty, destx + destdx, desty + destdy), part);
  }
  DestCanvas->SetCopyMode(saved);
}

void TIEBitmap::PrintPict(TCanvas* DestCanvas, int32_t x, int32_t y, TIEBitmap* Bitmap, int32_t srcx, int32_t srcy,
                          int32_t srcdx, int32_t srcdy) {
  if (!DestCanvas || !Bitmap || srcdx <= 0 || srcdy <= 0) return;
  IEPrintLogWrite("PrintPict: calling _CopyBitmaptoDIBEx");
  std::unique_ptr<TBitmap> dib = BitmapOfRect(Bitmap, srcx, srcy, srcdx, srcdy);
  IEPrintLogWrite("PrintPict: calling _DIBDrawTo");
  _DIBDrawTo(DestCanvas, dib.get(), 0, 0, srcdx, srcdy, x, y, srcdx, srcdy);
  IEPrintLogWrite("PrintPict: calling GlobalFree");
}

void TIEBitmap::RenderToCanvas(TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                               TResampleFilter Filter, double Gamma, TColor BackgroundColor) {
  IEPrintLogWrite("TIEBitmap.RenderToCanvas: begin");
  if (!DestCanvas || Width() == 0 || Height() == 0 || dxDst <= 0 || dyDst <= 0) {
    IEPrintLogWrite("TIEBitmap.RenderToCanvas: end");
    return;
  }
  // A flattened copy is drawn: the buffer keeps its own alpha.
  TIEBitmap* src = this;
  std::unique_ptr<TIEBitmap> flat;
  // A fully opaque channel would change nothing, since BlendAlpha skips every pixel with alpha
  // 255, and the copy is saved.
  if (fAlphaChannel && !fAlphaChannel->Full()) {
    flat = std::make_unique<TIEBitmap>(this);
    flat->BlendAlpha(BackgroundColor);
    src = flat.get();
  }
  if (Filter == rfNone) {
    IEPrintLogWrite("TIEBitmap.RenderToCanvas: filter=none, gamma=1, gamma=0");
    // Without a filter the picture is rendered at its own size, and the scaling to the target is
    // left to StretchDraw on the canvas.
    TIEBitmap dib;
    dib.Allocate(src->Width(), src->Height(), ie24RGB);
    src->RenderToTIEBitmapEx(&dib, 0, 0, dib.Width(), dib.Height(), 0, 0, src->Width(), src->Height(), false);
    if (Gamma != 1 && Gamma != 0 && Gamma > 0) GammaRows(&dib, Gamma);
    std::unique_ptr<TBitmap> bmp = BitmapOfRect(&dib, 0, 0, dib.Width(), dib.Height());
    IEPrintLogWrite("TIEBitmap.RenderToCanvas: calling _DIBDrawTo");
    _DIBDrawTo(DestCanvas, bmp.get(), 0, 0, dib.Width(), dib.Height(), xDst, yDst, dxDst, dyDst);
    IEPrintLogWrite("TIEBitmap.RenderToCanvas: end");
    return;
  }
  const int64_t rowbytes = IEBitmapRowLen(dxDst, 24, fBitAlignment > 0 ? fBitAlignment : 32);
  // The strip height limits the temporary bitmap PrintPict makes per call: a quarter of
  // fMinFileSize in bytes, at most the target height, at least one row. A 1000-pixel row takes
  // 3000 bytes, so a threshold of 12000000 gives 1000 rows. The loop below also caps a strip at
  // 41943040 bytes.
  int64_t strip = rowbytes > 0 ? std::max<int64_t>(1, std::min<int64_t>(dyDst, (fMinFileSize / 4) / rowbytes)) : 1;
  while (strip > 1 && rowbytes * strip > 41943040) --strip;
  IEPrintLogWrite("TIEBitmap.RenderToCanvas: stripHeight=" + IntToStr(strip));
  IEPrintLogWrite("TIEBitmap.RenderToCanvas: allocating " + IntToStr(dxDst) + "x" + IntToStr(dyDst));
  TIEBitmap tmp;
  if (src->PixelFormat() == ie1g) {
    // The two projection filters keep a 1-bit result; the others need ie24RGB to hold the levels
    // in between.
    tmp.Allocate(dxDst, dyDst, Filter == rfProjectBW || Filter == rfProjectWB ? ie1g : ie24RGB);
    IEPrintLogWrite("TIEBitmap.RenderToCanvas: _Resample1BitEx");
    _Resample1bitEx(src, &tmp, Filter);
  } else if (src->PixelFormat() == ie24RGB) {
    tmp.Allocate(dxDst, dyDst, ie24RGB);
    IEPrintLogWrite("TIEBitmap.RenderToCanvas: _ResampleEx");
    _ResampleEx(src, &tmp, nullptr, Filter);
  } else {
    // For the remaining formats the filter is not passed on, and the result keeps the source
    // format. An ie8p result needs the source's palette, or its indices would have no matching
    // colours.
    tmp.Allocate(dxDst, dyDst, src->PixelFormat());
    if (src->PixelFormat() == ie8p) src->CopyPaletteTo(&tmp);
    IEPrintLogWrite("TIEBitmap.RenderToCanvas: _IEBmpStretchEx");
    _IEBmpStretchEx(src, &tmp);
  }
  // The display adjustments apply as on the unfiltered path: through a 1:1 render of the resampled picture.
  if (fEnableChannelOffset || fContrast != 0 || fBlackValue != 0 || fWhiteValue != 0) {
    for (int i = 0; i < 4; ++i) tmp.fChannelOffset[i] = fChannelOffset[i];
    tmp.fEnableChannelOffset = fEnableChannelOffset;
    tmp.fContrast = fContrast;
    tmp.fBlackValue = fBlackValue;
    tmp.fWhiteValue = fWhiteValue;
    TIEBitmap adjusted;
    if (adjusted.Allocate(tmp.Width(), tmp.Height(), ie24RGB)) {
      tmp.RenderToTIEBitmapEx(&adjusted, 0, 0, tmp.Width(), tmp.Height(), 0, 0, tmp.Width(), tmp.Height(), false);
      // After this tmp is ie24RGB whatever it was before, so the gamma step below applies to it as
      // well.
      tmp.Assign(&adjusted);
    }
  }
  const TCopyMode saved = DestCanvas->CopyMode();
  DestCanvas->SetCopyMode(cmSrcCopy);
  if (tmp.PixelFormat() == ie24RGB && Gamma != 1 && Gamma > 0) {
    IEPrintLogWrite("TIEBitmap.RenderToCanvas: gamma");
    GammaRows(&tmp, Gamma);
  }
  int32_t y0 = 0;
  int32_t h = int32_t(strip);
  while (y0 < dyDst && h > 0) {
    IEPrintLogWrite("TIEBitmap.RenderToCanvas: PrintPict y=" + IntToStr(y0));
    PrintPict(DestCanvas, xDst, yDst + y0, &tmp, 0, y0, dxDst, h);
    y0 += h;
    // With a height of 250 and strips of 100 the heights are 100, 100, 50 and then 0, which ends
    // the loop.
    h = std::min(dyDst - y0, h);
  }
  DestCanvas->SetCopyMode(saved);
  IEPrintLogWrite("TIEBitmap.RenderToCanvas: end");
}

void TIEBitmap::DrawToCanvas(TCanvas* DestCanvas, int32_t xDst, int32_t yDst) {
  // A gamma of 0 means no correction, and a picture with alpha is flattened onto white.
  RenderToCanvas(DestCanvas, xDst, yDst, Width(), Height(), rfNone, 0, TColor(0xFFFFFF));
}

void TIEBitmap::RenderToCanvasWithAlpha(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                        int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                                        int32_t Transparency, TResampleFilter Filter,
                                        TIERenderOperation RenderOperation, double Opacity) {
  if (!Dest || dxDst <= 0 || dyDst <= 0) return;
  TBitmap section(dxDst, dyDst, pf24bit);
  // The canvas content under the target is read first, the picture is blended over it in section,
  // and the result is drawn back. The canvas must therefore be readable as well as writable.
  section.Canvas().CopyRect(TRect(0, 0, dxDst, dyDst), *Dest, TRect(xDst, yDst, xDst + dxDst, yDst + dyDst));
  {
    // The wrapper refers to section, a local bitmap, so its scope closes before section is drawn.
    TIEBitmap wrap;
    wrap.EncapsulateTBitmap(&section, true);
    RenderToTIEBitmapEx(&wrap, 0, 0, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, Transparency, Filter,
                        RenderOperation, Opacity);
  }
  const TCopyMode saved = Dest->CopyMode();
  Dest->SetCopyMode(cmSrcCopy);
  Dest->Draw(xDst, yDst, section);
  Dest->SetCopyMode(saved);
}

void TIEBitmap::DrawToCanvasWithAlpha(TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t Transparency,
                                      double Opacity) {
  RenderToCanvasWithAlpha(DestCanvas, xDst, yDst, Width(), Height(), 0, 0, Width(), Height(), Transparency, rfNone,
                          ielNormal, Opacity);
}
