// Clipboard copies and pastes of image buffers and of the processing component's working buffer.
#include "imaging/proc/frame/ieclipboard.h"
#include "imaging/proc/draw/iemerge.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "imaging/bitmaps/iedib.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ielayerstream.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/system/Clipboard.h"

namespace {

// Moves pictures and layers between the processing component's working buffer or view and the
// system clipboard. The public calls choose between image, selection and layer, and the private
// ones do the work inside a TClipboardSession, whose destructor closes what is still open. Copies
// go out as a DIB, with the raw dump beside it when asked for, or as a layer block. Pastes read
// into a bitmap or layer list of their own first and touch the picture only when that worked.
// Where undo is on, PrepareUndo comes before the change and Commit after it, so an early return
// leaves no step behind.
std::once_flag gFormatsOnce;
// Both are 0 until RegisterFormats has run, so read them through the accessor functions below,
// which register first.
uint32_t gRawFormat = 0, gLayerFormat = 0;

void RegisterFormats() {
  gRawFormat = RegisterClipboardFormat(u"DUVAREZ RAW FORMAT");
  gLayerFormat = RegisterClipboardFormat(u"DUVAREZ LAYER FORMAT");
  // Only empty hooks are filled, so a service connected earlier keeps its own functions.
  if (!IEClipboardService.Open) IEClipboardService.Open = [] { return OpenClipboard(); };
  if (!IEClipboardService.EnumFormats) IEClipboardService.EnumFormats = [] { return EnumClipboardFormats(); };
}

// The clipboard held open for one operation, closed on every way out.
class TClipboardSession {
 public:
  // Registration comes first, as it also fills the service hooks. A failed open leaves fOpen
  // false, and the destructor then has nothing to close.
  bool Open() {
    IEInitializeClipboardFormats();
    fOpen = IEOpenClipboard();
    return fOpen;
  }
  // Hands what was put over to the system: that can run short, and raises then. True when it was open.
  bool Close() {
    // The flag is cleared before CloseClipboard runs. If that call raises, the destructor sees a
    // closed session and does not close a second time.
    if (!std::exchange(fOpen, false)) return false;
    return CloseClipboard();
  }
  // A way out that failed already: a handover that runs short is dropped, as a destructor raises nothing.
  ~TClipboardSession() {
    if (fOpen) try {
        CloseClipboard();
      } catch (...) {
      }
  }

 private:
  bool fOpen = false;
};

// Copies the block's bytes out, as SetClipboardData is given a vector. The block itself stays with
// the caller, who still has to free it.
std::vector<uint8_t> BlockBytes(TIEDIBBlock* b) {
  uint8_t* p = b->Lock();
  std::vector<uint8_t> out(p, p + b->Size());
  b->Unlock();
  return out;
}

}  // namespace

// Registers on demand, so the identifier can be asked for before any start-up code has run.
uint32_t IERawClipboardFormat() {
  IEInitializeClipboardFormats();
  return gRawFormat;
}

uint32_t IELayerClipboardFormat() {
  IEInitializeClipboardFormats();
  return gLayerFormat;
}

// Repeated and concurrent calls are fine: one caller registers while the others wait. If the
// registration raises, call_once leaves the flag unset and the next call tries again.
void IEInitializeClipboardFormats() { std::call_once(gFormatsOnce, RegisterFormats); }

// Takes one of two routes. A non-empty mask decides the area by itself and x1 to y2 are ignored;
// otherwise the rectangle goes straight to _CopyBitmaptoDIBEx.
TIEDIBHandle _CopyBitmaptoDibPolyEx(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                    const TPoint* PolySel, int32_t PolySelCount, TIEMask* mask, TColor Background,
                                    int32_t DPIX, int32_t DPIY) {
  (void)PolySel;
  (void)PolySelCount;  // the mask already holds the polygon's area
  if (!bitmap || bitmap->IsEmpty()) return nullptr;
  if (mask && !mask->IsEmpty()) {
    TIEBitmap box;
    box.SetMinFileSize(INT64_MAX);
    // X2 and Y2 of a mask are inclusive, hence the + 1: a box from 10 to 19 is 10 pixels wide.
    if (!box.Allocate(mask->X2() - mask->X1() + 1, mask->Y2() - mask->Y1() + 1, bitmap->PixelFormat())) return nullptr;
    bitmap->CopyPaletteTo(&box);
    // The fill has to precede the masked copy: the copy writes the selected pixels only, and the
    // rest of the box keeps this colour.
    IEFillWithColor(box, Background);
    mask->CopyIEBitmap(&box, bitmap, true, false, false);
    // The box is already the cut-out, so the zero rectangle takes it whole.
    return _CopyBitmaptoDIBEx(&box, 0, 0, 0, 0, DPIX, DPIY);
  }
  return _CopyBitmaptoDIBEx(bitmap, x1, y1, x2, y2, DPIX, DPIY);
}

bool _CopyBitmaptoClipboardEx(TIEBitmap* bitmap, bool OpenClipboard, bool IncludeDuvarEzFormat, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2, const TPoint* PolySel, int32_t PolySelCount, TIEMask* mask,
                              TColor Background, int32_t DPIX, int32_t DPIY) {
  if (!bitmap || bitmap->Width() < 2 || bitmap->Height() < 2) return false;
  IEInitializeClipboardFormats();
  TClipboardSession session;
  // In this function OpenClipboard is the bool parameter and hides the platform call of that name.
  // When it is false the session stays unopened, so its destructor leaves the caller's open
  // clipboard alone.
  if (OpenClipboard) {
    if (!session.Open()) return false;
    EmptyClipboard();
  }
  std::unique_ptr<TIEDIBBlock> dib(
      _CopyBitmaptoDibPolyEx(bitmap, x1, y1, x2, y2, PolySel, PolySelCount, mask, Background, DPIX, DPIY));
  if (!dib) return false;
  // The DIB is the part that decides the answer. On a refusal the session's destructor closes the
  // clipboard if it was opened here.
  if (!SetClipboardData(CF_DIB, BlockBytes(dib.get()))) return false;
  if (IncludeDuvarEzFormat) {
    try {
      TIEBitmap masked;
      TIEBitmap* src = bitmap;
      // Without a mask the dump holds the whole bitmap even when x1 to y2 name a smaller
      // rectangle; only the DIB is cropped to it.
      if (mask && !mask->IsEmpty()) {
        bitmap->CopyWithMask1(&masked, mask);
        src = &masked;
      }
      const int64_t size = src->CalcRAWSize();
      // A dump that is empty or over the block limit is left out, and the copy still succeeds with
      // the DIB alone. The sign is tested before the cast, since a negative size would turn into a
      // huge unsigned one.
      if (size > 0 && static_cast<uint64_t>(size) <= MaxClipboardBlockSize) {
        std::vector<uint8_t> raw(static_cast<size_t>(size));
        src->SaveRAWToBufferOrStream(raw.data(), nullptr, false, size);
        SetClipboardData(IERawClipboardFormat(), std::move(raw));
      }
    } catch (const std::exception&) {
      // The DIB is on the clipboard; the own format is an extra.
    }
  }
  // The copy holds only once the system has it.
  return OpenClipboard ? session.Close() : true;
}

// ---- TDuvarEzProc --------------------------------------------------------------------------------------

namespace {

// Gives null both for no view and for a view of another class, so callers need a single test.
TDuvarEzView* EditingView(TIEView* v) { return dynamic_cast<TDuvarEzView*>(v); }

// Reads the clipboard's picture into Dest, trying the raw dump, a PNG file, then a DIB; a block that
// cannot be read is passed over for the next one. RawOnly/DibOnly limit the choice. Answers whether a
// picture was read; Dest is only written then.
enum TClipSource { csAny, csRawOrDib };
// The clipboard must already be open; the callers hold a session around this. Each attempt loads
// into a bitmap of its own, which keeps a half-read picture out of Dest.
bool ReadClipboardPicture(TIEBitmap& Dest, TClipSource Sources) {
  std::vector<uint8_t> data;
  const uint32_t raw = IERawClipboardFormat();
  if (IsClipboardFormatAvailable(raw) && GetClipboardData(raw, data)) {
    TIEBitmap b;
    if (b.LoadRAWFromBufferOrStream(data.data(), static_cast<int64_t>(data.size()), nullptr) && !b.IsEmpty()) {
      Dest.Assign(&b);
      return true;
    }
  }
  // Only the whole-image paste asks for csAny. The selection and point pastes go from the raw dump
  // straight to the DIB.
  if (Sources == csAny) {
    const uint32_t png = IEGetClipboardDataByName(u"PNG");
    if (png && GetClipboardData(png, data) && !data.empty()) {
      // An EIEException from the decoder counts as an unreadable block and the DIB is tried next.
      // Other exceptions go on to the caller.
      try {
        TIEBitmap b;
        TDuvarEzIO io(&b);
        if (io.LoadFromBuffer(data.data(), static_cast<int64_t>(data.size()), ioPNG) && !b.IsEmpty()) {
          Dest.Assign(&b);
          return true;
        }
      } catch (const EIEException&) {
      }
    }
  }
  if (IsClipboardFormatAvailable(CF_DIB) && GetClipboardData(CF_DIB, data)) {
    try {
      TIEBitmap b;
      if (_CopyDIB2BitmapEx(data.data(), data.size(), &b) != 0 && !b.IsEmpty()) {
        Dest.Assign(&b);
        return true;
      }
    } catch (const EIEException&) {
    }
  }
  return false;
}

}  // namespace

bool TDuvarEzProc::CanCopyToClipboard(TIECopyPasteType Source) {
  switch (Source) {
    // The same 2 x 2 minimum that _CopyBitmaptoClipboardEx enforces, so the answer agrees with
    // what the copy will do.
    case iecpFullImage: return fIEBitmap && fIEBitmap->Width() >= 2 && fIEBitmap->Height() >= 2;
    case iecpSelection: {
      TDuvarEzView* dv = EditingView(fDuvarEzView);
      return dv && dv->fSel;
    }
    case iecpLayer: {
      TDuvarEzView* dv = EditingView(fDuvarEzView);
      return dv && dv->LayersSelCount(false) > 0;
    }
    case iecpAuto:
    default:
      // Each inner call names a concrete source, so the recursion is one level deep. The order
      // matches the one in which CopyToClipboard picks its source.
      return CanCopyToClipboard(iecpSelection) || CanCopyToClipboard(iecpLayer) || CanCopyToClipboard(iecpFullImage);
  }
}

bool TDuvarEzProc::CopyToClipboard(TIECopyPasteType Source) {
  switch (Source) {
    case iecpFullImage: return CopyToClipboard_Image(true, false);
    case iecpSelection: return CopyToClipboard_Selection(true, false, false);
    case iecpLayer: return CopyToClipboard_Layer(false);
    case iecpAuto:
    default:
      // The narrowest source wins: a selection before selected layers, and those before the whole
      // image.
      if (CanCopyToClipboard(iecpSelection)) return CopyToClipboard_Selection(true, false, false);
      if (CanCopyToClipboard(iecpLayer)) return CopyToClipboard_Layer(false);
      return CopyToClipboard_Image(true, false);
  }
}

bool TDuvarEzProc::CanCutToClipboard(TIECopyPasteType Source) {
  // Leaves out the full image on purpose of the automatic choice: CutToClipboard with iecpAuto
  // answers false when there is neither a selection nor a selected layer, instead of blanking the
  // whole picture.
  if (Source == iecpAuto) return CanCopyToClipboard(iecpSelection) || CanCopyToClipboard(iecpLayer);
  return CanCopyToClipboard(Source);
}

// CutAlpha reaches the selection cut only; the image and layer cuts take no such choice.
bool TDuvarEzProc::CutToClipboard(TIECopyPasteType Source, bool CutAlpha) {
  switch (Source) {
    case iecpFullImage: return CopyToClipboard_Image(true, true);
    case iecpSelection: return CopyToClipboard_Selection(true, true, CutAlpha);
    case iecpLayer: return CopyToClipboard_Layer(true);
    case iecpAuto:
    default:
      if (CanCopyToClipboard(iecpSelection)) return CopyToClipboard_Selection(true, true, CutAlpha);
      if (CanCopyToClipboard(iecpLayer)) return CopyToClipboard_Layer(true);
      return false;
  }
}

bool TDuvarEzProc::CanPasteFromClipboard(TIECopyPasteType Dest, bool InclImagesAsLayers) {
  TDuvarEzView* dv = EditingView(fDuvarEzView);
  if (Dest == iecpSelection && !(dv && dv->fSel)) return false;
  if (Dest == iecpLayer && !dv) return false;
  // The session ends on return, so the paste methods can open their own afterwards.
  TClipboardSession session;
  if (!session.Open()) return false;
  // Without InclImagesAsLayers a plain picture does not count as a layer, and only the suite's
  // layer block will do.
  if (Dest == iecpLayer && !InclImagesAsLayers) return IsClipboardFormatAvailable(IELayerClipboardFormat());
  return IsClipboardFormatAvailable(IERawClipboardFormat()) || IEGetClipboardDataByName(u"PNG") != 0 ||
         IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(CF_ENHMETAFILE);
}

bool TDuvarEzProc::PasteFromClipboard(TIECopyPasteType Dest, bool MergeAlpha, bool MaintainAspectRatio,
                                      bool CanStretch) {
  switch (Dest) {
    case iecpFullImage: return PasteFromClipboard_Image();
    case iecpSelection: return PasteFromClipboard_Selection(MergeAlpha, MaintainAspectRatio, CanStretch);
    case iecpLayer: return PasteFromClipboard_Layer() != -1;
    case iecpAuto:
    default:
      // Passing false matters here: with true, any picture on the clipboard would be taken for a
      // layer and the selection and image pastes would not be reached.
      if (CanPasteFromClipboard(iecpLayer, false)) return PasteFromClipboard_Layer() != -1;
      if (CanPasteFromClipboard(iecpSelection, true))
        return PasteFromClipboard_Selection(MergeAlpha, MaintainAspectRatio, CanStretch);
      return PasteFromClipboard_Image();
  }
}

bool TDuvarEzProc::CopyToClipboard(bool IncludeDuvarEzFormat) { return CopyToClipboard_Image(IncludeDuvarEzFormat, false); }

// Falls back to the whole picture when nothing is selected. SelCutToClip has no such fallback, so
// a cut without a selection does not blank the image.
bool TDuvarEzProc::SelCopyToClip(bool IncludeDuvarEzFormat) {
  if (CanCopyToClipboard(iecpSelection)) return CopyToClipboard_Selection(IncludeDuvarEzFormat, false, false);
  return CopyToClipboard_Image(IncludeDuvarEzFormat, false);
}

bool TDuvarEzProc::SelCutToClip(bool IncludeDuvarEzFormat, bool CutAlpha) {
  return CopyToClipboard_Selection(IncludeDuvarEzFormat, true, CutAlpha);
}

bool TDuvarEzProc::SelPasteFromClip(bool MergeAlpha, bool MaintainAspectRatio, bool CanStretch) {
  TDuvarEzView* dv = EditingView(fDuvarEzView);
  if (dv && dv->fSel) return PasteFromClipboard_Selection(MergeAlpha, MaintainAspectRatio, CanStretch);
  return PasteFromClipboard_Image();
}

// Ignores the picture's proportions, so it is stretched to fill the selection's box.
bool TDuvarEzProc::SelPasteFromClipStretch(bool MergeAlpha) { return SelPasteFromClip(MergeAlpha, false, true); }

bool TDuvarEzProc::CopyToClipboard_Image(bool IncludeDuvarEzFormat, bool Cut) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return false;
  // A cut's step joins only once the picture is blanked: a copy that fails leaves the undo lists as they were.
  TIEUndoStep undo;
  if (Cut && fAutoUndo) undo = PrepareUndo(IEProcOpCaption(IEOP_CutToClip), ieuImage, true, IEOP_CutToClip.ID);
  const int32_t dpiX = GetDPIX(), dpiY = GetDPIY();
  // The zero rectangle and the null mask stand for the whole picture.
  const bool ok = _CopyBitmaptoClipboardEx(fIEBitmap, true, IncludeDuvarEzFormat, 0, 0, 0, 0, nullptr, 0, nullptr,
                                           Background(), dpiX, dpiY);
  if (Cut && ok) {
    // Told of once the picture is blanked: a handler that raises does so with the cut done.
    if (TDuvarEzView* dv = EditingView(fDuvarEzView)) {
      // With an editing view attached the blanking goes through the view; otherwise the buffer is
      // cleared directly and Update reports it.
      dv->Blank();
      undo.Commit();
    } else {
      fIEBitmap->Clear();
      undo.Commit();
      Update();
    }
  }
  return ok;
}

bool TDuvarEzProc::CopyToClipboard_Selection(bool IncludeDuvarEzFormat, bool Cut, bool CutAlpha) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), false)) return false;
  int32_t x1, y1, x2, y2, polyCount;
  std::vector<TPoint> poly;
  TIEMask* mask = nullptr;
  // The rectangle's x2 and y2 are exclusive, while the mask's X2 and Y2 are inclusive. The size
  // calculations below depend on keeping the two apart.
  if (!GetReSel(x1, y1, x2, y2, poly, polyCount, mask)) return false;
  TIEUndoStep undo;
  if (Cut && fAutoUndo) undo = PrepareUndo(IEProcOpCaption(IEOP_SelCutToClip), ieuImage, true, IEOP_SelCutToClip.ID);
  const int32_t dpiX = GetDPIX(), dpiY = GetDPIY();
  const bool ok = _CopyBitmaptoClipboardEx(fIEBitmap, true, IncludeDuvarEzFormat, x1, y1, x2, y2,
                                           poly.empty() ? nullptr : poly.data(), polyCount, mask, Background(), dpiX,
                                           dpiY);
  // The picture is cleared only after the clipboard has taken the copy, so a failed copy loses no
  // pixels.
  if (Cut && ok) {
    // What the clearing needs is had before the picture changes: a refusal leaves the picture and the undo
    // lists as they were (the copy stays on the clipboard).
    TIEBitmap box, zero;
    box.SetMinFileSize(INT64_MAX);
    zero.SetMinFileSize(INT64_MAX);
    // Needed only without a mask. With x1 = 10 and x2 = 30 the box is 20 wide; an empty rectangle
    // leaves it unallocated, which the IsEmpty test below relies on.
    if ((!mask || mask->IsEmpty()) && x2 > x1 && y2 > y1 && !box.Allocate(x2 - x1, y2 - y1, fIEBitmap->PixelFormat()))
      IERaiseNoMemoryFor(x2 - x1, y2 - y1);
    if (mask && !mask->IsEmpty() && CutAlpha) {
      const int32_t w = mask->X2() - mask->X1() + 1, h = mask->Y2() - mask->Y1() + 1;
      // One 8-bit zero for each pixel of the mask's box, to be written into the alpha channel
      // through the mask.
      if (!zero.Allocate(w, h, ie8g)) IERaiseNoMemoryFor(w, h);
    }
    // The alpha channel the cut writes is made before any pixel changes.
    if (CutAlpha) fIEBitmap->AlphaChannel();
    if (!mask || mask->IsEmpty()) {
      if (!box.IsEmpty()) {
        fIEBitmap->CopyPaletteTo(&box);
        IEFillWithColor(box, Background());
        box.CopyRectTo(fIEBitmap, 0, 0, x1, y1, x2 - x1, y2 - y1, false);
      }
      if (CutAlpha) {
        TIEBitmap* a = fIEBitmap->AlphaChannel();
        // FillRect gets inclusive corners, hence the - 1: x1 = 10 and x2 = 30 clear columns 10 to
        // 29.
        a->FillRect(x1, y1, x2 - 1, y2 - 1, 0);
        a->SyncFull();
      }
    } else {
      _ClearSelMaskEx(fIEBitmap, mask, Background());
      if (CutAlpha) {
        TIEBitmap* a = fIEBitmap->AlphaChannel();
        zero.Fill(0.0);
        // The source is only as large as the mask's box and the destination is the whole channel.
        // The flags are therefore the reverse of those in _CopyBitmaptoDibPolyEx, where the
        // destination is the small one.
        mask->CopyIEBitmap(a, &zero, false, true, false);
        // The zeros just written may have ended the channel's full opacity, so the flag is dropped
        // before SyncFull.
        a->SetFull(false);
        a->SyncFull();
      }
    }
    undo.Commit();
    Update();
  }
  return ok;
}

bool TDuvarEzProc::PasteFromClipboard_Image() {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return false;
  TClipboardSession session;
  if (!session.Open()) return false;
  TIEBitmap picture;
  // Read before the undo step is prepared, so an unreadable clipboard costs no snapshot.
  if (!ReadClipboardPicture(picture, csAny)) return false;
  TIEUndoStep undo;
  if (fAutoUndo) undo = PrepareUndo(IEProcOpCaption(IEOP_PasteFromClip), ieuImage, true, IEOP_PasteFromClip.ID);
  IEPutResult(fIEBitmap, &picture);
  undo.Commit();
  Update();
  return true;
}

bool TDuvarEzProc::PasteFromClipboard_Selection(bool MergeAlpha, bool MaintainAspectRatio, bool CanStretch) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return false;
  int32_t x1, y1, x2, y2, polyCount;
  std::vector<TPoint> poly;
  TIEMask* mask = nullptr;
  if (!GetReSel(x1, y1, x2, y2, poly, polyCount, mask)) return false;
  // The pixels go in through the mask, so a selection without mask bits or with an empty box
  // cannot be pasted into.
  if (!mask || mask->IsEmpty() || x2 <= x1 || y2 <= y1) return false;
  TClipboardSession session;
  if (!session.Open()) return false;
  TIEBitmap source;
  if (!ReadClipboardPicture(source, csRawOrDib)) return false;
  const TIEProcOp op = MaintainAspectRatio && !CanStretch ? IEOP_SelPasteFromClip : IEOP_SelPasteFromClipStretch;
  // The paste's step joins once the pixels are in: a paste that cannot be had leaves the undo lists as they
  // were.
  TIEUndoStep undo;
  if (fAutoUndo) undo = PrepareUndo(IEProcOpCaption(op), ieuImage, true, op.ID);
  if (MaintainAspectRatio) {
    // Shrinks the target to the size that keeps the proportions, anchored at the box's top left.
    // The floor of 1 covers very thin pictures: a result of 100 x 0 becomes 100 x 1, which can
    // still be allocated.
    const TPoint sz = GetImageSizeWithinArea(source.Width(), source.Height(), x2 - x1, y2 - y1, CanStretch);
    x2 = x1 + std::max(1, sz.X);
    y2 = y1 + std::max(1, sz.Y);
  }
  // The pasted pixels take the working buffer's format, so that the masked copy can write them.
  if (source.PixelFormat() != fIEBitmap->PixelFormat()) source.SetPixelFormat(fIEBitmap->PixelFormat());
  TIEBitmap target;
  target.SetMinFileSize(INT64_MAX);
  // A return here drops the uncommitted undo step, and the picture has not been touched yet.
  if (!target.Allocate(x2 - x1, y2 - y1, source.PixelFormat())) return false;
  source.CopyPaletteTo(&target);
  _IEBmpStretchEx(&source, &target);
  if (source.HasAlphaChannel()) {
    // The alpha channel is a bitmap of its own and is scaled by a separate call, to the same size
    // as the pixels.
    _IEBmpStretchEx(source.AlphaChannel(), target.AlphaChannel());
    if (MergeAlpha) mask->CombineWithAlpha(target.AlphaChannel(), mask->X1(), mask->Y1(), false);
    target.CopyWithMask2(fIEBitmap, mask);
  } else {
    // No alpha to carry over, so the pixels alone are copied through the mask.
    mask->CopyIEBitmap(fIEBitmap, &target, false, true, false);
  }
  undo.Commit();
  Update();
  return true;
}

bool TDuvarEzProc::PointPasteFromClip(int32_t XDest, int32_t YDest, bool MergeAlpha) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return false;
  TClipboardSession session;
  if (!session.Open()) return false;
  // The view's selection base tells whether the given point is in client-area coordinates; if so
  // it is turned into a bitmap position before any clipping.
  if (TDuvarEzView* dv = EditingView(fDuvarEzView))
    if (dv->fSelectionBase == iesbClientArea) {
      XDest = dv->XScr2Bmp(XDest, true);
      YDest = dv->YScr2Bmp(YDest, true);
    }
  TIEBitmap source;
  if (!ReadClipboardPicture(source, csRawOrDib)) return false;
  TIEUndoStep undo;
  if (fAutoUndo)
    undo = PrepareUndo(IEProcOpCaption(IEOP_PointPasteFromClip), ieuImage, true, IEOP_PointPasteFromClip.ID);
  if (source.PixelFormat() != fIEBitmap->PixelFormat()) source.SetPixelFormat(fIEBitmap->PixelFormat());
  const int32_t W = fIEBitmap->Width(), H = fIEBitmap->Height();
  // Only the part that lands inside the working buffer is pasted; in 64 bits, as the negation of the
  // smallest coordinate does not fit in 32.
  const int64_t sx64 = std::max<int64_t>(0, -int64_t(XDest)), sy64 = std::max<int64_t>(0, -int64_t(YDest));
  const int32_t dx = std::max(0, XDest), dy = std::max(0, YDest);
  const int64_t w64 = std::min<int64_t>(source.Width() - sx64, int64_t(W) - dx);
  const int64_t h64 = std::min<int64_t>(source.Height() - sy64, int64_t(H) - dy);
  // A picture that lands wholly outside gives a width or height of 0 or less. Nothing is written
  // then, and the narrowing casts below are not reached.
  if (w64 > 0 && h64 > 0) {
    // Both lie within the source here.
    const int32_t sx = int32_t(sx64), sy = int32_t(sy64), w = int32_t(w64), h = int32_t(h64);
    if (source.HasAlphaChannel()) {
      TIEBitmap part;
      part.SetMinFileSize(INT64_MAX);
      if (!part.Allocate(w, h, source.PixelFormat())) return false;
      source.CopyPaletteTo(&part);
      source.CopyRectTo(&part, sx, sy, 0, 0, w, h, true);
      TIEMask m;
      // The mask has the buffer's full size, and its box confines the write to the landing area.
      // The box is inclusive: dx = 40 and w = 10 give columns 40 to 49.
      m.AllocateBits(W, H, 1);
      m.Fill(1);
      m.fX1 = dx;
      m.fY1 = dy;
      m.fX2 = dx + w - 1;
      m.fY2 = dy + h - 1;
      if (MergeAlpha) m.CombineWithAlpha(part.AlphaChannel(), dx, dy, false);
      part.CopyWithMask2(fIEBitmap, &m);
    } else {
      // Without alpha no mask is needed; the clipped rectangle is copied directly.
      source.CopyRectTo(fIEBitmap, sx, sy, dx, dy, w, h, false);
    }
  }
  undo.Commit();
  Update();
  return true;
}

bool TDuvarEzProc::CopyToClipboard_Layer(bool Cut) {
  TDuvarEzView* dv = EditingView(fDuvarEzView);
  if (!dv || dv->LayersSelCount(false) <= 0) return false;
  TMemoryStream layers;
  // Saved before the clipboard is opened, so an exception here leaves its contents alone. The cut
  // below passes the same -2 to LayersRemoveEx, so that it removes the layers that were saved;
  // keep the two alike.
  dv->LayersSaveToStream(layers, -2, true, false, false, nullptr);
  bool ok = false;
  {
    TClipboardSession session;
    if (!session.Open()) return false;
    EmptyClipboard();
    // A block over the limit is not offered and ok stays false, so a cut then removes nothing. The
    // bytes are moved out, so the stream must not be used afterwards.
    if (static_cast<uint64_t>(layers.Size()) <= MaxClipboardBlockSize)
      ok = SetClipboardData(IELayerClipboardFormat(), std::move(layers.Bytes()));
    // Other programs get the current layer as a picture.
    if (TIELayer* current = dv->GetCurrentLayer()) {
      // Filled in by CopyToBitmap and owned here: it is deleted on both the normal and the raising
      // way out. The copy gets false for OpenClipboard, since this session already holds the
      // clipboard open and emptied, and its answer is ignored because the layer block decides.
      TIEBitmap* picture = nullptr;
      try {
        current->CopyToBitmap(picture, current->Width(), current->Height(), true, true);
        if (picture)
          _CopyBitmaptoClipboardEx(picture, false, true, 0, 0, 0, 0, nullptr, 0, nullptr, Background(), GetDPIX(),
                                   GetDPIY());
      } catch (...) {
        delete picture;
        throw;
      }
      delete picture;
    }
    // Close stands first so that it runs even when ok is false; the other order would skip the
    // handover of the picture.
    ok = session.Close() && ok;
  }
  // Layers are removed only once the system has the block and the clipboard is closed.
  if (Cut && ok) {
    TIEUndoStep undo;
    // Layer steps need both the processor's automatic undo and the view's own option.
    if (fAutoUndo && dv->LayerOptions().Contains(loAutoUndoChangesByUser))
      undo = PrepareUndo(IEProcOpCaption(IEOP_LayerCutToClip), ieuObjectsAndLayers, true, IEOP_LayerCutToClip.ID);
    dv->LayersRemoveEx(-2, false);
    undo.Commit();
    Update();
  }
  return ok;
}

// Answers the index of the current layer after the paste, or of the layer added for a picture, and
// -1 when nothing could be pasted.
int32_t TDuvarEzProc::PasteFromClipboard_Layer() {
  TDuvarEzView* dv = EditingView(fDuvarEzView);
  if (!dv) return -1;
  std::vector<uint8_t> block;
  bool hasLayers = false;
  {
    // The scope ends before the data is used: the block is a private copy by then, and the picture
    // route below opens sessions of its own.
    TClipboardSession session;
    if (!session.Open()) return -1;
    hasLayers = IsClipboardFormatAvailable(IELayerClipboardFormat()) &&
                GetClipboardData(IELayerClipboardFormat(), block);
  }
  if (hasLayers) {
    // The block may come from any process: it is read whole before anything is removed or recorded.
    TIELoadedLayers loaded;
    // A false answer and either exception end the same way, with -1 and the view unchanged. A
    // layer block that is present but unreadable does not fall back to a picture.
    try {
      TPointerStream s(block.data(), static_cast<int64_t>(block.size()));
      if (!IEReadLayersStream(s, loaded, nullptr)) return -1;
    } catch (const EIEException&) {
      return -1;
    } catch (const EStreamError&) {
      return -1;
    }
    // Declared before the undo step and so released after it; the removal and the insertion both
    // happen under the lock.
    TIEUpdateLock lock(dv);
    TIEUndoStep undo;
    if (fAutoUndo && dv->LayerOptions().Contains(loAutoUndoChangesByUser))
      undo = PrepareUndo(IEProcOpCaption(IEOP_LayerPasteFromClip), ieuObjectsAndLayers, true,
                         IEOP_LayerPasteFromClip.ID);
    if (dv->LayersSelCount(false) > 0) {
      // Layer 0 is deselected first to keep it out of the removal; the other selected layers give
      // way to the pasted ones.
      dv->GetLayer(0)->fSelected = false;
      dv->LayersRemoveEx(-2, false);
    }
    dv->LayersTakeLoaded(loaded, true);
    undo.Commit();
    return dv->LayersCurrent();
  }
  // Checked before the layer is added, so a clipboard without a picture format leaves no new layer
  // behind.
  if (!CanPasteFromClipboard(iecpFullImage, true)) return -1;
  // The layer has to exist before the paste, which replaces the contents of the working buffer.
  const int32_t idx = dv->LayersAddEx(ielkImage, -1, -1, 0, 0, nullptr, true, false, false, true);
  PasteFromClipboard_Image();
  return idx;
}
