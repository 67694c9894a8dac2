/*
 * Prepares the state a dab works from: layer rows, dab box, tables, retouch kernel and selection.
 * The Paint parameters, Be and UseBuffer must be set before the reset functions that read them.
 * SetLayer comes first, since the session map, the box clipping and the default selection box use
 * its size. SetDabBox must precede PeResetUtils when painting is selective, because the reference
 * colour is sampled around the current centre.
 */
#include "PaintEngine/pe_dab.h"

#include <algorithm>
#include <cmath>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"
#include "platform/core/SysUtils.h"

TPeDabContext::TPeDabContext()
    : PaintToAlphaTable(std::make_unique<TPeAlphaTable>()), BlendToAlphaTable(std::make_unique<TPeAlphaTable>()) {
  Brush_Build1Pixel(Brush);
  Brush.BrushArray_Fixed = Brush.BrushArray;
}

// The pointers are borrowed: they hold only while the bitmap keeps its pixel memory, and must be
// taken again after a resize or format change. A null bitmap leaves the lists empty.
void TPeDabContext::TakeRows(TIEBitmap* Bitmap, TPeRows& Rows, TPeRows* AlphaRows) {
  Rows.clear();
  if (AlphaRows) AlphaRows->clear();
  if (!Bitmap) return;
  const int32_t h = Bitmap->Height();
  Rows.resize(size_t(std::max(h, 0)));
  for (int32_t y = 0; y < h; ++y) Rows[size_t(y)] = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
  if (AlphaRows && Bitmap->HasAlphaChannel()) {
    TIEBitmap* a = Bitmap->AlphaChannel();
    AlphaRows->resize(size_t(std::max(h, 0)));
    for (int32_t y = 0; y < h; ++y) (*AlphaRows)[size_t(y)] = static_cast<uint8_t*>(a->GetScanLine(y));
  }
}

void TPeDabContext::SetLayer(TIEBitmap* Layer) {
  const Tbepixelformat pf = Layer ? BE_Getpixelformat(Layer->PixelFormat()) : bepfother;
  // Raised before a field changes, so a rejected or null layer leaves the previous binding intact.
  if (pf == bepfother) throw EIEException("Pixel Format not supported");
  ShiftBy = pf == bepf8 ? 1 : 3;
  ReadBy = std::min(ShiftBy - 1, 2);
  BitmapW = Layer->Width();
  BitmapH = Layer->Height();
  LayerhasAlpha = Layer->HasAlphaChannel();
  TakeRows(Layer, pDest, &pDestAlpha);
}

// Two bytes per pixel, so a 100 x 50 layer takes 10000 bytes.
void TPeDabContext::ResetBuffermap() { Buffermap.assign(size_t(std::max(BitmapW, 0)) * size_t(std::max(BitmapH, 0)) * 2, 0); }

void TPeDabContext::SetDabBox(int32_t x, int32_t y) {
  const int32_t r = Brush.PaintRadius;
  CurX = x;
  CurY = y;
  xret1 = x - r;
  yret1 = y - r;
  // The far edge is derived before the near edge is clipped, or the box would shift. With radius 5
  // and x = 3 the box runs from -2 to 7; clipping leaves 0 to 7 and OffSetX 2, so pixel 0 reads
  // brush column 2.
  xret2 = r == 0 ? xret1 : xret1 + 2 * r - 1;
  yret2 = r == 0 ? yret1 : yret1 + 2 * r - 1;
  Brush.OffSetX = 0;
  Brush.OffSetY = 0;
  if (xret1 < 0) {
    Brush.OffSetX = -xret1;
    xret1 = 0;
  }
  if (yret1 < 0) {
    Brush.OffSetY = -yret1;
    yret1 = 0;
  }
  // A dab wholly outside the layer ends with its far edge below its near edge, which marks an
  // empty box.
  xret2 = std::min(xret2, BitmapW - 1);
  yret2 = std::min(yret2, BitmapH - 1);
}

void PeResetTables(TPeDabContext& ctx) {
  CalcTranspTable(ctx.TranspTable, ctx.Paint->Transparence());
  CalcPaintToAlphaTable(ctx.UseBuffer, *ctx.PaintToAlphaTable, *ctx.BlendToAlphaTable);
}

namespace {
int32_t BitmapW(TIEBitmap* b) { return b ? b->Width() : 0; }
int32_t BitmapH(TIEBitmap* b) { return b ? b->Height() : 0; }
}  // namespace

void PeResetUtils(TPeDabContext& ctx) {
  TpeUtilsStatus& u = ctx.Utils;
  TIEBitmap* tex = ctx.Texture ? ctx.Texture->TextureBitmap() : nullptr;
  TIEBitmap* clone = ctx.Cloning ? ctx.Cloning->SrcIeBitmap() : nullptr;
  TIEBitmap* hist = ctx.History ? ctx.History->HistoryBitmap() : nullptr;
  u.TextureW = BitmapW(tex);
  u.TextureH = BitmapH(tex);
  u.CloneW = BitmapW(clone);
  u.CloneH = BitmapH(clone);
  u.HistoryW = BitmapW(hist);
  u.HistoryH = BitmapH(hist);
  u.HistoryHasAlphaChannel = hist && hist->HasAlphaChannel();
  ctx.RetouchFunction = nullptr;
  ctx.ConvCoeffs = tconvCoeffs();
  if (ctx.Retouch) {
    const TpeRetouchKind k = ctx.Retouch->Kind();
    if (k == rk_blur || k == rk_Sharpen)
      ctx.ConvCoeffs = getConvCoeffs(k);
    else
      ctx.RetouchFunction = GetRetouchFunction(k);
  }
  // The copy from stroke start is preferred; without it the reference comes from the live layer.
  const TPeRows& selRows = ctx.pBuf_Sel.empty() ? ctx.pDest : ctx.pBuf_Sel;
  if (ctx.Paint->Selective && !selRows.empty()) {
    u.AverageBGRA = CalcSelectivityReference(selRows.data(), ctx.BitmapW, ctx.BitmapH, ctx.ShiftBy, ctx.ReadBy,
                                             ctx.CurX, ctx.CurY, ctx.Brush.PaintRadius);
    rgb2hls(u.AverageBGRA[2] / 255.0f, u.AverageBGRA[1] / 255.0f, u.AverageBGRA[0] / 255.0f, u.AverageBGRAhue,
            u.AverageBGRAlum, u.AverageBGRAsat);
  }
}

void PeResetBlending(TPeDabContext& ctx) {
  const tPePaintParams& pp = *ctx.Paint;
  if (pp.Mode() == pemRetouch && ctx.UseBuffer && ctx.Retouch &&
      (ctx.Retouch->Kind() == rk_blur || ctx.Retouch->Kind() == rk_Sharpen)) {
    // Amount is scaled by the root of the opacity: at amount 100, transparency 0 gives weight 155
    // and transparency 191 gives 205.
    const double w = 255 - std::sqrt((255 - pp.Transparence()) / 255.0) * ctx.Retouch->Amount();
    ctx.Be->CalcBlendLUT(uint8_t(std::clamp(Round(w), 0, 255)), blmnormal);
  } else {
    ctx.Be->CalcBlendLUT(pp.Transparence(), pp.BlendMode());
  }
}

void PeResetSelection(TPeDabContext& ctx, TDuvarEzView* View) {
  ctx.SelMask = nullptr;
  ctx.HasSelection = false;
  // These defaults cover the whole layer and stand when there is no view or blend object.
  ctx.Xmask1 = 0;
  ctx.Ymask1 = 0;
  ctx.Xmask2 = ctx.BitmapW;
  ctx.Ymask2 = ctx.BitmapH;
  if (!View || !ctx.Be) return;
  TIEMask* mask = nullptr;
  ctx.Be->SetAttachedDuvarEz(View);
  ctx.Be->GetMaskRect(ctx.Xmask1, ctx.Ymask1, ctx.Xmask2, ctx.Ymask2, mask);
  ctx.Be->SetAttachedDuvarEz(nullptr);
  // The context does not own the mask, so the pointer is good only as long as the mask itself
  // lives.
  ctx.SelMask = mask;
  ctx.HasSelection = mask && !mask->IsEmpty();
}
