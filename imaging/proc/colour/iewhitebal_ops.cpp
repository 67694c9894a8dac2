// White balance, gain and offset, magic-wand recolouring, colourising, alpha feathering and tiling of the
// processing component.
#include <cstdint>

#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/proc/colour/iewhitebal.h"

using ietone::RunFramed;

void TDuvarEzProc::WhiteBalance_coef(double Red, double Green, double Blue) {
  RunFramed(*this, {ie24RGB}, IEOP_WhiteBalance_coef, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // The arguments come as red, green, blue but the coefficients are in memory order, so they are
    // turned round here. Passing them straight through would swap the red and blue corrections.
    IEApplyCoefficients(b, TIECoefficients{Blue, Green, Red}, OnProgress, this);
  });
}

void TDuvarEzProc::WhiteBalance_GrayWorld() {
  RunFramed(*this, {ie24RGB}, IEOP_WhiteBalance_GrayWorld, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEWhiteBalance_grayworld(b, OnProgress, this);
  });
}

void TDuvarEzProc::WhiteBalance_WhiteAt(int32_t WhiteX, int32_t WhiteY) {
  RunFramed(*this, {ie24RGB}, IEOP_WhiteBalance_WhiteAt, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    // The point is counted from the corner of the bitmap the frame supplies; the core checks it
    // against that bitmap and changes nothing when it lies outside.
    IEWhiteBalance_3(b, WhiteX, WhiteY, OnProgress, this);
  });
}

void TDuvarEzProc::WhiteBalance_AutoWhite() {
  RunFramed(*this, {ie24RGB}, IEOP_WhiteBalance_AutoWhite, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEWhiteBalance_2(b, OnProgress, this);
  });
}

void TDuvarEzProc::AdjustGainOffset() {
  // 16-bit pictures are admitted as well, since the core stretches words to 65535 and bytes to
  // 255.
  RunFramed(*this, {ie24RGB, ie48RGB}, IEOP_AdjustGainOffset, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEAdjustGainOffset(b, OnProgress, this);
  });
}

void TDuvarEzProc::CastColor(int32_t x, int32_t y, TRGB newColor, int32_t tolerance) {
  RunFramed(*this, {ie24RGB}, IEOP_CastColor, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IECastColor(b, x, y, newColor, tolerance, OnProgress, this);
  });
}

void TDuvarEzProc::CastAlpha(int32_t x, int32_t y, int32_t newAlpha, int32_t tolerance) {
  RunFramed(*this, {ie24RGB}, IEOP_CastAlpha, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IECastAlpha(b, x, y, newAlpha, tolerance, OnProgress, this);
  });
}

void TDuvarEzProc::Colorize(int32_t hue, int32_t saturation, double luminosity) {
  // ie8p is listed so that a palette picture can be coloured through its colour table instead of
  // its pixels.
  RunFramed(*this, {ie8p, ie24RGB}, IEOP_Colorize, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IEColorize(b, hue, saturation, luminosity, OnProgress, this);
  });
}

void TDuvarEzProc::FeatherAlphaEdges(int32_t iFeatherDepth) {
  if (!MakeConsistentBitmap({}, true)) return;
  ietone::RunWholeFramed(*this, IEProcOpCaption(IEOP_FeatherAlphaEdges), IEOP_FeatherAlphaEdges.ID,
                         [&](TIEBitmap* b) { b->FeatherAlphaEdges(iFeatherDepth); });
  // Reached only when MakeConsistentBitmap succeeded; a refusal returns before any work has begun.
  DoFinishWork();
}

void TDuvarEzProc::MakeTile(int32_t columns, int32_t rows) {
  // Counts below 1 are refused before the picture is touched.
  if (columns < 1 || rows < 1) return;
  if (!MakeConsistentBitmap({}, true)) return;
  const int32_t W = fIEBitmap->Width(), H = fIEBitmap->Height();
  // An empty picture stays as it is: there is nothing to repeat, and columns x rows copies of nothing
  // would still cost their loop.
  if (W <= 0 || H <= 0) return;
  // The sizes are formed in 64 bits so that the limit test sees the true product: 50000 columns of
  // 50000 pixels make 2500000000, above 2147483647, and the call ends before an undo step is
  // prepared. Passing the test also means that the 32-bit tile offsets below cannot overflow.
  const int64_t NW = int64_t(columns) * W, NH = int64_t(rows) * H;
  if (NW > INT32_MAX || NH > INT32_MAX) return;
  TIEUndoStep undo;
  // Prepared while the picture still holds its old content, and committed only after the tiles
  // have been taken over.
  if (fAutoUndo) undo = PrepareUndo(IEProcOpCaption(IEOP_MakeTile), ieuImage, true, IEOP_MakeTile.ID);
  // The tiles are laid beside the picture and taken over whole: memory that runs short leaves the old
  // picture, and no undo step.
  TIEBitmap tiles;
  IEPrepareResult(&tiles, fIEBitmap);
  IEAllocateOrRaise(&tiles, int32_t(NW), int32_t(NH), fIEBitmap->PixelFormat());
  TIEBitmap* a = fIEBitmap->HasAlphaChannel() ? tiles.GetAlphaChannel() : nullptr;
  // A picture with alpha needs an alpha plane of the full tiled size. If it is missing or has
  // another size, the operation raises here, before the picture is altered.
  if (fIEBitmap->HasAlphaChannel() && (!a || a->Width() != NW || a->Height() != NH)) IERaiseNoMemoryFor(NW, NH);
  // The tiles hold palette indices, which need the same palette to show the same colours.
  if (fIEBitmap->PixelFormat() == ie8p) fIEBitmap->CopyPaletteTo(&tiles);
  // Copy (c, r) lands at (c x W, r x H): with a 100 x 80 picture, column 2 and row 1 start at
  // (200, 80). The copies meet edge to edge and fill the new size exactly.
  for (int32_t c = 0; c < columns; ++c)
    for (int32_t r = 0; r < rows; ++r) fIEBitmap->CopyRectTo(&tiles, 0, 0, c * W, r * H, W, H, true);
  // The order matters: the picture takes the result, then the undo step is kept, and Update runs
  // once the new content is in place.
  IEPutResult(fIEBitmap, &tiles);
  undo.Commit();
  Update();
  DoFinishWork();
}
