#pragma once
// A dab context over a small ie24RGB layer with alpha, with the parameter records and a blend object, as
// the paint thread fills it at stroke start.
#include <memory>

#include "PaintEngine/pe_dab.h"
#include "imaging/bitmaps/iebitmap.h"

namespace petest {

struct TDabFixture {
  tPePaintParams Paint;
  tPeColorParams Color;
  tPeTextureParams Texture;
  tPeHistoryParams History;
  tPeCloningParams Cloning;
  TPeDeformationParams Warp;
  TPeRetouchParams Retouch;
  tPeTabletParams Tablet;
  TpeBitmapEditor Be;
  TIEBitmap Layer, Buffer, SelBuffer;
  TPeDabContext Ctx;

  explicit TDabFixture(int32_t w = 16, int32_t h = 16, bool alpha = true, TIEPixelFormat pf = ie24RGB) {
    Layer.Allocate(w, h, pf);
    Layer.Fill(TRGBA{40, 80, 120, 255});
    if (alpha)
      Layer.AlphaChannel()->Fill(255.0);
    else
      Layer.RemoveAlphaChannel();
    Paint.SetFeather(0);  // a hard disc: weight 0 inside
    Paint.SetRadius(3);
    Ctx.Paint = &Paint;
    Ctx.Color = &Color;
    Ctx.Texture = &Texture;
    Ctx.History = &History;
    Ctx.Cloning = &Cloning;
    Ctx.Warp = &Warp;
    Ctx.Retouch = &Retouch;
    Ctx.Tablet = &Tablet;
    Ctx.Be = &Be;
  }

  // What the thread does at stroke start, for the given buffer use.
  void StartStroke(bool useBuffer = false, bool deform = false) {
    Ctx.SetLayer(&Layer);
    Ctx.UseBuffer = useBuffer;
    Ctx.UseBuffer_Deform = deform;
    if (useBuffer || deform) {
      Buffer.Assign(&Layer);
      TPeDabContext::TakeRows(&Buffer, Ctx.pBuf, &Ctx.pBufAlpha);
      Ctx.ResetBuffermap();
    }
    if (Paint.Selective) {
      SelBuffer.Assign(&Layer);
      TPeDabContext::TakeRows(&SelBuffer, Ctx.pBuf_Sel, nullptr);
    }
    if (TIEBitmap* h = History.HistoryBitmap()) TPeDabContext::TakeRows(h, Ctx.pHistory, &Ctx.pHistoryAlpha);
    if (TIEBitmap* t = Texture.TextureBitmap()) TPeDabContext::TakeRows(t, Ctx.pTexture, nullptr);
    if (TIEBitmap* c = Cloning.SrcIeBitmap()) TPeDabContext::TakeRows(c, Ctx.pCloneBuf, &Ctx.pCloneAlphaBuf);
    Brush_Reset(Ctx.Brush, Paint);
    PeResetTables(Ctx);
    PeResetUtils(Ctx);
    PeResetBlending(Ctx);
    Warp.CurrentStep = 0;
  }
  void Dab(int32_t x, int32_t y) {
    Ctx.SetDabBox(x, y);
    DoPaint(Ctx);
  }
  TRGB Px(int32_t x, int32_t y) { return static_cast<TRGB*>(Layer.GetScanLine(y))[x]; }
  uint8_t& A(int32_t x, int32_t y) { return static_cast<uint8_t*>(Layer.AlphaChannel()->GetScanLine(y))[x]; }
};

}  // namespace petest
