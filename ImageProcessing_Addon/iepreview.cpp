// The preview object: saved pixels, the scaled copies, the full-update and the flat preview.
#include "ImageProcessing_Addon/iepreview.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

TIEUtils_IEPreview::TIEUtils_IEPreview()
    : fBuffer_25p(std::make_unique<TIEBitmap>()),
      fBuffer_50p(std::make_unique<TIEBitmap>()),
      fBuffer_Orig(std::make_unique<TIEBitmap>()),
      fPreviewGUID(CreateGUID()) {}

TIEUtils_IEPreview::~TIEUtils_IEPreview() = default;

void TIEUtils_IEPreview::NewGuid() { fPreviewGUID = CreateGUID(); }

bool TIEUtils_IEPreview::CheckCanPreview() const { return fAttachedIEView && OnApplyChanges; }

bool TIEUtils_IEPreview::ViewHasMask() {
  TIEMask* m = fAttachedIEView ? fAttachedIEView->SelectionMask() : nullptr;
  return m && !m->IsEmpty();
}

// ---------------------------------------------------------------------------------------------------
// Coordinates

int32_t TIEUtils_IEPreview::ScrToLayerX(int32_t x) {
  TIELayer* l = fAttachedIEView->CurrentLayer();
  TIEBitmap* b = fAttachedIEView->IEBitmap();
  const int32_t lw = l ? l->Width() : 0;
  const int32_t bx = fAttachedIEView->XScr2Bmp(x) - (l ? l->PosX() : 0);
  if (lw <= 0 || !b) return bx;
  return Trunc(double(bx) * b->Width() / lw);
}

int32_t TIEUtils_IEPreview::ScrToLayerY(int32_t y) {
  TIELayer* l = fAttachedIEView->CurrentLayer();
  TIEBitmap* b = fAttachedIEView->IEBitmap();
  const int32_t lh = l ? l->Height() : 0;
  const int32_t by = fAttachedIEView->YScr2Bmp(y) - (l ? l->PosY() : 0);
  if (lh <= 0 || !b) return by;
  return Trunc(double(by) * b->Height() / lh);
}

int32_t TIEUtils_IEPreview::RenderToLayerX(int32_t x) {
  if (fAttachedIEView->LayersCurrent() == 0) return fAttachedIEView->XScr2Bmp(x + fAttachedIEView->OffsetX());
  return ScrToLayerX(x + fAttachedIEView->OffsetX());
}

int32_t TIEUtils_IEPreview::RenderToLayerY(int32_t y) {
  if (fAttachedIEView->LayersCurrent() == 0) return fAttachedIEView->YScr2Bmp(y + fAttachedIEView->OffsetY());
  return ScrToLayerY(y + fAttachedIEView->OffsetY());
}

// ---------------------------------------------------------------------------------------------------
// Buffers

void TIEUtils_IEPreview::SetPreviewKind(TIEUtils_IEPreview_Kind kind) {
  if (kind == fPreview_Kind) return;
  if (kind == pk_Flat) {
    EndFullUpdate();
    fPreview_Kind = kind;
  } else {
    fPreview_Kind = kind;
    InitFullUpdate(true);
  }
}

void TIEUtils_IEPreview::MakeScaledBuffer(double factor) {
  TIEBitmap* target = factor == 0.5 ? fBuffer_50p.get() : fBuffer_25p.get();
  bool& valid = factor == 0.5 ? AssignedBuffers.Buf50p : AssignedBuffers.Buf25p;
  try {
    const int32_t w = std::max(1, Round(fBuffer_Orig->Width() * factor));
    const int32_t h = std::max(1, Round(fBuffer_Orig->Height() * factor));
    std::unique_ptr<TDuvarEzProc> proc = TDuvarEzProc::CreateFromBitmap(fBuffer_Orig.get());
    proc->ResampleTo(target, w, h, rfFastLinear, false);
  } catch (const std::exception&) {
    return;  // the full-size copy serves this preview
  }
  valid = true;
  fBuffer = target;
}

void TIEUtils_IEPreview::ChooseBuffer() {
  if (!fAttachedIEView) return;
  fBuffer = fBuffer_Orig.get();
  if (!fUseFastPreview) return;
  const double z = fAttachedIEView->ZoomX();
  if (z >= 50) return;
  if (fBuffer_Orig->Width() <= 0 || fBuffer_Orig->Height() <= 0) return;
  if (z >= 25) {
    if (AssignedBuffers.Buf50p)
      fBuffer = fBuffer_50p.get();
    else
      MakeScaledBuffer(0.5);
  } else {
    if (AssignedBuffers.Buf25p)
      fBuffer = fBuffer_25p.get();
    else
      MakeScaledBuffer(0.25);
  }
}

void TIEUtils_IEPreview::InitFullUpdate(bool bResetBuffers) {
  if (!fAttachedIEView || fPreview_Kind != pk_FullUpdate) return;
  if (fFullUpdateInitialized) {
    if (bResetBuffers) KeepResizedLayer();
    return;
  }
  if (fLocked) {
    fResetPending = fResetPending || bResetBuffers;
    return;
  }
  fPreviewCount = 0;
  TIELayer* l = fAttachedIEView->CurrentLayer();
  if (!l) return;
  if (bResetBuffers || l->Guid() != fBuffer_LayGUID) {
    AssignedBuffers.Buf25p = false;
    AssignedBuffers.Buf50p = false;
    fBuffer_LayGUID = l->Guid();
    fBuffer_Orig->Assign(l->GetBitmap());
  }
  fFullUpdateInitialized = true;
}

// A picture put into the layer without a lock (a load) may not be taken for previewed pixels: the next
// EndFullUpdate would write the previous picture over it. The preview never changes the size, so a layer
// of another size than the saved pixels holds such a picture, and its pixels are saved instead.
void TIEUtils_IEPreview::KeepResizedLayer() {
  TIELayer* l = fAttachedIEView ? fAttachedIEView->CurrentLayer() : nullptr;
  TIEBitmap* lb = l ? l->GetBitmap() : nullptr;
  if (!lb || l->Guid() != fBuffer_LayGUID) return;
  if (lb->Width() == fBuffer_Orig->Width() && lb->Height() == fBuffer_Orig->Height()) return;
  AssignedBuffers.Buf25p = false;
  AssignedBuffers.Buf50p = false;
  fBuffer_Orig->Assign(lb);
}

void TIEUtils_IEPreview::EndFullUpdate() {
  if (!fAttachedIEView || fPreview_Kind != pk_FullUpdate || !fFullUpdateInitialized) return;
  fPreviewCount = 0;
  KeepResizedLayer();
  // The saved pixels go back into the layer they came from, also when another layer became current in
  // the meantime: that layer would otherwise keep the processed pixels for good.
  TIELayer* owner = nullptr;
  TIELayer* cur = fAttachedIEView->CurrentLayer();
  if (cur && cur->Guid() == fBuffer_LayGUID) {
    owner = cur;
  } else {
    for (int32_t i = 0; i < fAttachedIEView->LayersCount() && !owner; ++i) {
      TIELayer* l = fAttachedIEView->GetLayer(i);
      if (l && l->Guid() == fBuffer_LayGUID) owner = l;
    }
  }
  if (owner && owner->GetBitmap()) owner->GetBitmap()->Assign(fBuffer_Orig.get());
  fFullUpdateInitialized = false;
}

void TIEUtils_IEPreview::ClearBuffers() {
  if (fBuffer) fBuffer_Orig->FreeImage(true);
  fBuffer_50p->FreeImage(true);
  fBuffer_25p->FreeImage(true);
  AssignedBuffers = TIEUtils_IEPreview_AssignedBuffersRcd();
  fBuffer = nullptr;
}

void TIEUtils_IEPreview::SetUseFastPreview(bool Value) {
  if (Value == fUseFastPreview) return;
  fUseFastPreview = Value;
  if (fAttachedIEView) fAttachedIEView->Refresh();
}

// ---------------------------------------------------------------------------------------------------
// Previews

void TIEUtils_IEPreview::DoPreview(bool on) {
  if (fPreview_Kind == pk_FullUpdate)
    PreviewFullUpdate(on);
  else
    PreviewFlat(on);
}

void TIEUtils_IEPreview::PreviewFullUpdate(bool on) {
  if (!CheckCanPreview() || !fFullUpdateInitialized) return;
  TDuvarEzView* v = fAttachedIEView;
  const bool inPaint = v->InPaint();
  // The repaint at the end of a preview asks for a preview again: that one request is swallowed. Only a
  // request made while the view paints can be it; a toggle or a refresh always runs, and the repaint it
  // makes is the one the guard then waits for. (A preview made inside a paint can only ask for a later
  // paint: a toggle coming before that paint would otherwise be taken for it.)
  if (fPreviewCount >= 1) {
    if (inPaint) {
      --fPreviewCount;
      return;
    }
    fPreviewCount = 0;
  }
  TIELayer* layer = v->CurrentLayer();
  if (!layer || layer->Guid() != fBuffer_LayGUID) return;
  TIEBitmap* lb = layer->GetBitmap();
  if (!lb) return;
  KeepResizedLayer();

  v->LockUpdate();
  struct TFinally {
    TIEUtils_IEPreview* P;
    TDuvarEzView* V;
    bool InPaint;
    ~TFinally() {
      try {
        if (P->OnAfterPreview) P->OnAfterPreview(P);
      } catch (...) {
      }
      V->UnLockUpdateEx();
      // An update that fails here stays owed to the view's next paint (the view marks it before it runs);
      // a destructor cannot pass the error on.
      try {
        V->UpdateNoPaint();
        // The guard is armed only for a repaint that will draw: a view that is not shown never asks, and
        // a guard left standing would swallow the next real request.
        if (V->Showing()) ++P->fPreviewCount;
        V->Repaint();
        // Inside the view's own paint the repaint cannot run now: ask for the next one, which shows the
        // processed pixels (and whose preview request the counter swallows).
        if (InPaint) V->Invalidate();
      } catch (...) {
      }
    }
  } fin{this, v, inPaint};
  if (OnBeforePreview) OnBeforePreview(this);
  ChooseBuffer();

  const int32_t L = std::max(0, ScrToLayerX(0));
  const int32_t T = std::max(0, ScrToLayerY(0));
  const int32_t R = std::min(lb->Width() - 1, ScrToLayerX(2 * v->OffsetX() + v->ExtentX() - 1));
  const int32_t B = std::min(lb->Height() - 1, ScrToLayerY(2 * v->OffsetY() + v->ExtentY() - 1));
  const TRect rect(L, T, R, B);
  const bool useMask = ViewHasMask();
  if (!on) {
    lb->Assign(fBuffer_Orig.get());
  } else if (fUseFastPreview) {
    WriteFastPreview(lb, fBuffer, useMask, rect, v->SelectionMask());
  } else {
    lb->Assign(fBuffer_Orig.get());
    OnApplyChanges(fPreviewGUID, lb, v->SelectionMask(), rect, useMask);
  }
}

void TIEUtils_IEPreview::WriteFastPreview(TIEBitmap* target, TIEBitmap* buffer, bool bUseMask, const TRect& rect,
                                          TIEMask* mask) {
  if (!target || !buffer) return;
  const TIEPixelFormat pf = target->PixelFormat();
  if ((pf != ie8g && pf != ie24RGB) || buffer->PixelFormat() != pf) return;
  const int32_t tw = target->Width(), th = target->Height();
  const int32_t bw = buffer->Width(), bh = buffer->Height();
  if (tw <= 0 || th <= 0 || bw <= 0 || bh <= 0) return;
  const double sx = double(bw) / tw, sy = double(bh) / th;

  TIEBitmap work;
  work.Assign(buffer);
  const TRect r(std::clamp(Round(rect.Left * sx), 0, bw - 1), std::clamp(Round(rect.Top * sy), 0, bh - 1),
                std::clamp(Round(rect.Right * sx), 0, bw - 1), std::clamp(Round(rect.Bottom * sy), 0, bh - 1));
  OnApplyChanges(fPreviewGUID, &work, nullptr, r, false);
  if (work.Width() != bw || work.Height() != bh || work.PixelFormat() != pf) return;

  const bool masked = bUseMask && mask && !mask->IsEmpty();
  const bool mask8 = masked && mask->BitsPerPixel() == 8;
  const int32_t bpp = pf == ie24RGB ? 3 : 1;
  // The unprocessed value of a partly selected pixel is the saved full-size pixel.
  TIEBitmap* orig = fBuffer_Orig.get();
  const bool haveOrig = orig && orig->Width() == tw && orig->Height() == th && orig->PixelFormat() == pf;
  const int32_t x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, tw - 1);
  const int32_t y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, th - 1);
  if (x1 < x0) return;
  // Source columns once per call, not per row.
  std::vector<int32_t> srcX(size_t(x1 - x0 + 1));
  for (int32_t x = x0; x <= x1; ++x) srcX[size_t(x - x0)] = std::min(Trunc(x * sx), bw - 1) * bpp;
  for (int32_t y = y0; y <= y1; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(work.GetScanLine(std::min(Trunc(y * sy), bh - 1)));
    uint8_t* d = static_cast<uint8_t*>(target->GetScanLine(y));
    const uint8_t* q = haveOrig ? static_cast<const uint8_t*>(orig->GetScanLine(y)) : nullptr;
    for (int32_t x = x0; x <= x1; ++x) {
      const uint8_t* p = s + srcX[size_t(x - x0)];
      uint8_t* t = d + int64_t(x) * bpp;
      if (!masked) {
        std::memcpy(t, p, size_t(bpp));
        continue;
      }
      const int32_t m = mask->GetPixel(x, y);
      if (m == 0) continue;
      const int32_t a = mask8 ? m : 255;
      if (a == 255) {
        std::memcpy(t, p, size_t(bpp));
        continue;
      }
      const uint8_t* u = q ? q + int64_t(x) * bpp : t;
      for (int32_t k = 0; k < bpp; ++k) t[k] = uint8_t((p[k] * a + (255 - a) * u[k]) / 255);
    }
  }
  target->Changed();
}

void TIEUtils_IEPreview::PreviewFlat(bool on) {
  if (!CheckCanPreview()) return;
  TDuvarEzView* v = fAttachedIEView;
  if (!on) {
    // Within the view's paint the picture is already being shown without overlay; invalidating there
    // would only start the same paint again, for ever.
    if (!v->InPaint()) v->Invalidate();
    return;
  }
  const int32_t w = v->ExtentX(), h = v->ExtentY();
  if (w <= 0 || h <= 0) return;
  struct TAfter {
    TIEUtils_IEPreview* P;
    bool Fired = false;
    ~TAfter() {
      if (!Fired) return;
      try {
        if (P->OnAfterPreview) P->OnAfterPreview(P);
      } catch (...) {
      }
    }
  } after{this};
  TBitmap screen(w, h, pf24bit);
  TIEBitmap rendering, processed;
  if (OnBeforePreview) OnBeforePreview(this);
  after.Fired = true;
  v->DrawTo(&screen.Canvas());
  rendering.CopyFromTBitmap(&screen);
  if (rendering.PixelFormat() != ie24RGB) rendering.SetPixelFormat(ie24RGB);
  processed.AssignImage(&rendering);
  OnApplyChanges(fPreviewGUID, &processed, nullptr, TRect(0, 0, processed.Width() - 1, processed.Height() - 1), false);
  ComposeFlat(&rendering, &processed, v->SelectionMask());
  rendering.DrawToCanvas(v->Canvas(), v->OffsetX(), v->OffsetY());
  // Outside a paint the canvas is not on the screen until the window shows it again: a slider move would
  // change the canvas and leave the screen as it was until something else repainted the view.
  v->SurfaceChanged();
}

void TIEUtils_IEPreview::ComposeFlat(TIEBitmap* rendering, TIEBitmap* processed, TIEMask* mask) {
  TDuvarEzView* v = fAttachedIEView;
  if (!v || !rendering || !processed) return;
  if (rendering->PixelFormat() != ie24RGB || processed->PixelFormat() != ie24RGB) return;
  const int32_t w = std::min(rendering->Width(), processed->Width());
  const int32_t h = std::min(rendering->Height(), processed->Height());
  const int32_t c = v->LayersCurrent();
  TIELayer* cur = v->CurrentLayer();
  TIEBitmap* lb = cur ? cur->GetBitmap() : nullptr;
  if (!lb) return;
  const int32_t px = cur->PosX(), py = cur->PosY();
  const int64_t right = int64_t(px) + lb->Width() - 1, bottom = int64_t(py) + lb->Height() - 1;
  struct TBox {
    int64_t L, T, R, B;
  };
  std::vector<TBox> above;
  for (int32_t i = c + 1; i < v->LayersCount(); ++i) {
    TIELayer* l = v->GetLayer(i);
    if (!l) continue;
    above.push_back({l->PosX(), l->PosY(), int64_t(l->PosX()) + l->Width(), int64_t(l->PosY()) + l->Height()});
  }
  TIEBitmap* alpha = lb->HasAlphaChannel() ? lb->AlphaChannel() : nullptr;
  const bool maskEmpty = !mask || mask->IsEmpty();
  // Layer columns once per call.
  std::vector<int32_t> bxs(size_t(std::max(w, 0)));
  for (int32_t x = 0; x < w; ++x) bxs[size_t(x)] = RenderToLayerX(x);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t by = RenderToLayerY(y);
    const int64_t gy = int64_t(by) + py;
    uint8_t* r = static_cast<uint8_t*>(rendering->GetScanLine(y));
    const uint8_t* p = static_cast<const uint8_t*>(processed->GetScanLine(y));
    const bool rowOnLayer = gy >= py && gy <= bottom;
    const uint8_t* arow = alpha && rowOnLayer && by < alpha->Height()
                              ? static_cast<const uint8_t*>(alpha->GetScanLine(by))
                              : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      if (!rowOnLayer) break;
      const int32_t bx = bxs[size_t(x)];
      const int64_t gx = int64_t(bx) + px;
      if (gx < px || gx > right) continue;
      if (!maskEmpty && mask->GetPixel(bx, by) <= 0) continue;
      bool covered = false;
      for (const TBox& b : above)
        if (gx >= b.L && gx <= b.R && gy >= b.T && gy <= b.B) {
          covered = true;
          break;
        }
      if (covered) continue;
      int32_t a = 255;
      if (alpha) {
        a = (arow && bx < alpha->Width()) ? arow[bx] : 0;
        if (a <= 0) continue;
      }
      uint8_t* rp = r + int64_t(x) * 3;
      const uint8_t* pp = p + int64_t(x) * 3;
      for (int k = 0; k < 3; ++k) rp[k] = uint8_t((a * pp[k] + (255 - a) * rp[k]) / 255);
    }
  }
  rendering->Changed();
}
