// The paint modes' pixel routines. Each walks the dab box row by row through row pointers, lets the
// selection gate skip unselected pixels, derives the pixel's weight from the brush cell, the pen opacity,
// Transparence, the mask and colour selectivity, and blends into the layer. The buffered variants first
// fix a target per pixel and session in the session buffer (flags in Buffermap) and then move the layer
// toward it, so overlapping dabs never go beyond it.
#include <algorithm>
#include <cmath>

#include "PaintEngine/pe_dab.h"
#include "imaging/bitmaps/iemask.h"

namespace {

// Bounds of the walk and the selection mask row of the current row.
struct TDabWalk {
  // Inclusive at both ends, so x1 > x2 or y1 > y2 stands for an empty walk.
  int32_t x1, x2, y1, y2;
  int32_t maskBpp = 0;  // 0: no selection
};

// Cuts the dab box down to what the row pointers, the brush grid and the selection can index. The
// result may be empty, and ForEachDabPixel tests for that before it forms a pointer.
TDabWalk DabWalk(const TPeDabContext& c) {
  TDabWalk w;
  const TPeBrushGrid& g = c.Brush.BrushArray;
  w.y1 = std::max(c.yret1, 0);
  w.x1 = std::max(c.xret1, 0);
  // Never past the bitmap, the layer's rows or the brush grid.
  w.y2 = std::min({c.yret2, c.BitmapH - 1, int32_t(c.pDest.size()) - 1, c.yret1 - c.Brush.OffSetY + g.Size - 1});
  // Pixel x reads brush column x - xret1 + OffSetX, so the last usable x is xret1 - OffSetX + Size
  // - 1. With xret1 = 100, OffSetX = 2 and Size = 21 that is 118, which reads column 20, the last
  // one.
  w.x2 = std::min({c.xret2, c.BitmapW - 1, c.xret1 - c.Brush.OffSetX + g.Size - 1});
  if (c.HasSelection && c.SelMask) {
    w.y1 = std::max(w.y1, c.Ymask1);
    // Ymask2 and Xmask2 lie one past the selection's last row and column, hence the - 1.
    w.y2 = std::min(w.y2, c.Ymask2 - 1);
    w.x1 = std::max(w.x1, c.Xmask1);
    w.x2 = std::min(w.x2, c.Xmask2 - 1);
    w.y2 = std::min(w.y2, c.SelMask->Height() - 1);
    w.x2 = std::min(w.x2, c.SelMask->Width() - 1);
    // A mask without bits gets 255, which matches neither depth tested in ForEachDabPixel. No mask
    // row is read then, and the whole rectangle counts as fully selected.
    w.maskBpp = c.SelMask->HasBits() ? c.SelMask->BitsPerPixel() : 255;
  }
  return w;
}

// Calls fn(x, y, X, b, m) for every pixel of the box that the selection lets through: X the byte offset,
// b the brush weight with the pen opacity, m the mask value (255 without selection).
template <class Fn>
void ForEachDabPixel(TPeDabContext& c, Fn&& fn) {
  const TDabWalk w = DabWalk(c);
  if (w.x1 > w.x2 || w.y1 > w.y2) return;
  const uint8_t o = c.Opacity;
  for (int32_t y = w.y1; y <= w.y2; ++y) {
    // The offsets use the unclipped box corner, so a dab cut off at the left edge still reads the
    // matching brush cells: with xret1 = -3, x1 = 0 and OffSetX = 0 the row starts at cell 3.
    const uint8_t* brow = c.Brush.BrushArray.Row(y - c.yret1 + c.Brush.OffSetY) + (w.x1 - c.xret1 + c.Brush.OffSetX);
    const uint8_t* mrow = (w.maskBpp == 1 || w.maskBpp == 8) ? c.SelMask->GetScanLine(y) : nullptr;
    for (int32_t x = w.x1; x <= w.x2; ++x) {
      int32_t m = 255;
      if (mrow) {
        // A set bit of a 1-bit mask gives m = 1, not 255. It only means selected, and MaskWeight
        // does not weigh with it.
        m = w.maskBpp == 1 ? ((mrow[x >> 3] & iebitmask1[x & 7]) ? 1 : 0) : mrow[x];
        if (m == 0) continue;
      }
      // brow already points at the cell of x1, so it is indexed from there. A return inside fn
      // ends the work on this one pixel, not the walk.
      fn(x, y, int64_t(x) * c.ShiftBy, GetBrushTras(brow[x - w.x1], o), m);
    }
  }
}

// Partly selected pixels (8-bit mask) get proportionally less effect.
inline uint8_t MaskWeight(const TPeDabContext& c, uint8_t w, int32_t m) {
  // Weights state how much of the old pixel stays: 255 leaves it alone, 0 gives the full effect.
  // The m = 1 of a 1-bit mask would cancel nearly all of the effect here, so other depths keep w
  // unchanged.
  if (!c.HasSelection || !c.SelMask || c.SelMask->BitsPerPixel() != 8) return w;
  // With w = 0, m = 128 gives 127, about half the effect, while m = 255 returns w itself.
  return uint8_t(((255 - m) * 255 + w * m) / 255);
}

// Compares the pixel's copy in pBuf_Sel, not the layer's current value, with AverageBGRA. The
// largest channel distance decides: differences of 4, 30 and 12 give D = 30.
inline uint8_t Selectivity(const TPeDabContext& c, uint8_t w, int32_t y, int64_t X) {
  if (!c.Paint->Selective || c.pBuf_Sel.empty()) return w;
  const uint8_t* p = c.pBuf_Sel[size_t(y)] + X;
  int32_t D = 0;
  for (int32_t ch = 0; ch <= c.ReadBy; ++ch) D = std::max(D, std::abs(p[ch] - c.Utils.AverageBGRA[size_t(ch)]));
  return SelectivityWeight(w, D, c.Paint->SelTolerance());
}

// Scales the effect by the map's value at the pixel; an unfilled map leaves the weight as it is.
inline uint8_t ThroughMap(const TPeAlphaMap& map, uint8_t w, int32_t x, int32_t y) {
  if (!map.Filled()) return w;
  const uint8_t v = map.GetValue(x, y);
  // With w = 0, v = 128 gives 127 and v = 255 gives 0. A value of 0 gives 255, so nothing is
  // painted there.
  return v > 0 ? uint8_t(255 - v * (255 - w) / 255) : uint8_t(255);
}

// Multiplies the two effects, 255 - Tr and 255 - w. Tr = 0 returns w, Tr = 255 returns 255, and w
// = 0 with Tr = 100 returns 100.
inline uint8_t WithTransparence(uint8_t w, uint8_t Tr) { return uint8_t(255 - (255 - Tr) * (255 - w) / 255); }

// Decides whether the colour and history routines may change alpha. The equal row counts allow
// pDestAlpha to be indexed with the layer's y. The erase and restore routines do not ask this,
// since alpha is all they change.
bool AlphaEdit(const TPeDabContext& c) {
  return c.Paint->EnableEditAlphaChannel() && c.LayerhasAlpha && c.pDestAlpha.size() == c.pDest.size();
}
// Buffermap holds two flag bytes per pixel: f[0] is set once the colour target is fixed, f[1] once
// the alpha target is. If the sizes don't fit, the buffered routines return without painting.
bool HasBuffer(const TPeDabContext& c) {
  return c.pBuf.size() == c.pDest.size() && c.Buffermap.size() == size_t(c.BitmapW) * size_t(c.BitmapH) * 2;
}
bool HasBufferAlpha(const TPeDabContext& c) { return c.pBufAlpha.size() == c.pDest.size(); }

// ---- history restore --------------------------------------------------------------------------------

void Paint_History(TPeDabContext& c) {
  if (c.pHistory.size() < c.pDest.size()) return;
  const bool edit = c.Paint->EnableEditAlphaChannel();
  // Alpha follows the history only when both the layer and the history bitmap have an alpha channel.
  const bool alpha = AlphaEdit(c) && edit && c.pHistoryAlpha.size() >= c.pDest.size();
  const Tbeblendmode mode = c.Paint->BlendMode();
  const int32_t n = c.ReadBy;
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t X, uint8_t b, int32_t m) {
    uint8_t w = c.TranspTable[b];
    w = Selectivity(c, MaskWeight(c, w, m), y, X);
    uint8_t* d = c.pDest[size_t(y)] + X;
    const uint8_t* h = c.pHistory[size_t(y)] + X;
    // The restore tool paints in normal mode: its blend is one weighted mean per channel.
    if (mode == blmnormal) {
      // With w = 51, d = 100 and h = 200 the result is (5100 + 40800) / 255 = 180. The mean starts
      // from the layer's current value, so further dabs bring it still closer to the history.
      for (int32_t ch = 0; ch <= n; ++ch) d[ch] = uint8_t((w * d[ch] + (255 - w) * h[ch]) / 255);
    } else {
      c.Be->BlendBytes(d, h, n, w, mode);
    }
    if (alpha) {
      uint8_t& A = c.pDestAlpha[size_t(y)][x];
      const int32_t H = c.pHistoryAlpha[size_t(y)][x];
      A = uint8_t((A * w + (255 - w) * H) / 255);
    }
  });
}

void Paint_History_Buffered(TPeDabContext& c) {
  if (c.pHistory.size() < c.pDest.size() || !HasBuffer(c)) return;
  const bool alpha = AlphaEdit(c) && HasBufferAlpha(c);
  const bool histAlpha = c.pHistoryAlpha.size() >= c.pDest.size();
  const int32_t Tr = c.Paint->Transparence();
  const TbeLUT2x2& lut = c.Be->BlendLut();
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t X, uint8_t b, int32_t m) {
    const uint8_t w = Selectivity(c, MaskWeight(c, b, m), y, X);
    uint8_t* f = c.MapAt(x, y);
    uint8_t* buf = c.pBuf[size_t(y)] + X;
    // On the first touch buf changes from input to target. The flag keeps a later dab from sending
    // the target through the table a second time.
    if (!f[0]) {
      const uint8_t* h = c.pHistory[size_t(y)] + X;
      for (int32_t ch = 0; ch <= c.ReadBy; ++ch) buf[ch] = lut[buf[ch]][h[ch]];
      f[0] = 1;
    }
    // Always the normal mode, because this step only moves the layer toward the finished target.
    c.Be->BlendBytes(c.pDest[size_t(y)] + X, buf, c.ReadBy, w, blmnormal);
    if (alpha) {
      uint8_t& A = c.pDestAlpha[size_t(y)][x];
      uint8_t& T = c.pBufAlpha[size_t(y)][x];
      if (!f[1]) {
        // A history bitmap without alpha rows counts as opaque here.
        const int32_t H = histAlpha ? c.pHistoryAlpha[size_t(y)][x] : 255;
        // Transparence is worked into the target instead of the weight. H = 255, A = 55 and Tr =
        // 51 give T = 204 + 11 = 215, and repeated dabs approach that value, not 255.
        T = uint8_t((H * (255 - Tr) + A * Tr) / 255);
        f[1] = 1;
      }
      // A mean of A and T can't pass T, and once A equals T it stays there whatever w is.
      A = uint8_t(((255 - w) * T + A * w) / 255);
    }
  });
}

// ---- erase and restore of the alpha channel ---------------------------------------------------------

void Paint_Erase(TPeDabContext& c) {
  if (!c.LayerhasAlpha || c.pDestAlpha.size() < c.pDest.size()) return;
  const uint8_t Tr = c.Paint->Transparence();
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t, uint8_t b, int32_t m) {
    const uint8_t w = MaskWeight(c, WithTransparence(b, Tr), m);
    uint8_t& A = c.pDestAlpha[size_t(y)][x];
    A = uint8_t(A * w / 255);
  });
}

void Paint_Erase_Buffered(TPeDabContext& c) {
  if (!c.LayerhasAlpha || c.pDestAlpha.size() < c.pDest.size() || !HasBuffer(c) || !HasBufferAlpha(c)) return;
  const int32_t Tr = c.Paint->Transparence();
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t, uint8_t b, int32_t m) {
    const uint8_t w = MaskWeight(c, b, m);
    uint8_t& A = c.pDestAlpha[size_t(y)][x];
    uint8_t& T = c.pBufAlpha[size_t(y)][x];
    uint8_t* f = c.MapAt(x, y);
    if (!f[1]) {
      // Takes 255 - Tr off the alpha found at the first touch, down to 0 at the lowest: A = 200
      // with Tr = 100 gives a target of 45. f[1] keeps later dabs from lowering the target again.
      T = uint8_t(std::max(0, A + Tr - 255));
      f[1] = 1;
    }
    A = uint8_t(((255 - w) * T + A * w) / 255);
  });
}

void Paint_Restore(TPeDabContext& c, const TPeAlphaMap& map) {
  if (!c.LayerhasAlpha || c.pDestAlpha.size() < c.pDest.size()) return;
  const uint8_t Tr = c.Paint->Transparence();
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t, uint8_t b, int32_t m) {
    uint8_t& A = c.pDestAlpha[size_t(y)][x];
    // An opaque pixel has nothing left to restore.
    if (A == 255) return;
    const uint8_t w = MaskWeight(c, WithTransparence(ThroughMap(map, b, x, y), Tr), m);
    // Shrinks the missing part of alpha: A = 55 with w = 51 leaves 51 * 200 / 255 = 40 missing, so
    // A becomes 215.
    A = uint8_t(255 - w * (255 - A) / 255);
  });
}

void Paint_Restore_Buffered(TPeDabContext& c, const TPeAlphaMap& map) {
  if (!c.LayerhasAlpha || c.pDestAlpha.size() < c.pDest.size() || !HasBuffer(c) || !HasBufferAlpha(c)) return;
  const int32_t Tr = c.Paint->Transparence();
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t, uint8_t b, int32_t m) {
    uint8_t& A = c.pDestAlpha[size_t(y)][x];
    if (A == 255) return;
    const uint8_t w = MaskWeight(c, ThroughMap(map, b, x, y), m);
    uint8_t& T = c.pBufAlpha[size_t(y)][x];
    uint8_t* f = c.MapAt(x, y);
    if (!f[1]) {
      // The mirror image of the erase target: alpha at the first touch plus 255 - Tr, at most 255.
      // A = 100 with Tr = 200 gives 155.
      T = uint8_t(std::min(255, A - Tr + 255));
      f[1] = 1;
    }
    A = uint8_t(((255 - w) * T + A * w) / 255);
  });
}

// ---- colour, texture and clone ----------------------------------------------------------------------

// Source colour of a pixel, or null where the mode paints nothing.
struct TSource {
  tpemode mode;
  TbeBGRAbytearray color{};
  const TPeDabContext* c;
  int64_t dx = 0, dy = 0;
  // In the colour case the pointer leads into this object, so the TSource must outlive its use.
  // The callers keep it on the stack for the whole walk.
  const uint8_t* At(int32_t x, int32_t y) const {
    switch (mode) {
      case pemTexture: {
        const int32_t tw = c->Utils.TextureW, th = c->Utils.TextureH;
        // Tiles the texture from the layer's origin, not from the dab, so neighbouring dabs join
        // without a seam. With a width of 32, x = 70 reads column 6.
        return c->pTexture[size_t(y % th)] + int64_t(x % tw) * c->ShiftBy;
      }
      case pemClone: {
        const int64_t sx = x + dx, sy = y + dy;
        // Positions outside the clone source have no pixel to read, and the callers skip them.
        if (sx < 0 || sy < 0 || sx >= c->Utils.CloneW || sy >= c->Utils.CloneH) return nullptr;
        return c->pCloneBuf[size_t(sy)] + sx * c->ShiftBy;
      }
      default: return color.data();
    }
  }
};

// Fills s for the mode and returns false if its bitmap can't be read, in which case the caller
// paints nothing. Clone mode needs c.Cloning, which DoPaint tests beforehand.
bool MakeSource(const TPeDabContext& c, tpemode mode, TSource& s) {
  s.mode = mode;
  s.c = &c;
  if (mode == pemTexture)
    return c.Utils.TextureW > 0 && c.Utils.TextureH > 0 && int64_t(c.pTexture.size()) >= c.Utils.TextureH;
  if (mode == pemClone) {
    // The offset leads from a layer pixel to its source. With the source point at X = 100 and the
    // target point at X = 300, dx is -200 and layer column 310 reads column 110.
    s.dx = int64_t(c.Cloning->SrcPoint().X) - c.Cloning->TgtPoint().X;
    s.dy = int64_t(c.Cloning->SrcPoint().Y) - c.Cloning->TgtPoint().Y;
    return c.Utils.CloneW > 0 && c.Utils.CloneH > 0 && int64_t(c.pCloneBuf.size()) >= c.Utils.CloneH;
  }
  const TColor col = c.Color ? c.Color->Color() : clBlack;
  s.color = {GetBValue(col), GetGValue(col), GetRValue(col), 0};
  return true;
}

void Paint_Source(TPeDabContext& c, tpemode mode, const TPeAlphaMap& map) {
  TSource s;
  if (!MakeSource(c, mode, s)) return;
  const bool alpha = AlphaEdit(c);
  const Tbeblendmode mode0 = c.Paint->BlendMode();
  const TPeAlphaTable& P2A = *c.PaintToAlphaTable;
  const TPeAlphaTable& B2A = *c.BlendToAlphaTable;
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t X, uint8_t b, int32_t m) {
    const uint8_t* src = s.At(x, y);
    if (!src) return;
    uint8_t w = Selectivity(c, MaskWeight(c, c.TranspTable[b], m), y, X);
    w = ThroughMap(map, w, x, y);
    int32_t A2 = 255;
    uint8_t wc = w;
    if (alpha) {
      uint8_t& A = c.pDestAlpha[size_t(y)][x];
      if (A != 255) {
        const int32_t p = P2A[w][A];
        // Alpha is raised before the colour is blended, because the colour weight below is looked
        // up with the new alpha.
        A = uint8_t(255 - p * (255 - A) / 255);
      }
      A2 = A;
      wc = B2A[w][A2];
    }
    // At alpha 0 the stored colour is invisible, so the blend mode must not mix it into the
    // result.
    c.Be->BlendBytes(c.pDest[size_t(y)] + X, src, c.ReadBy, wc, A2 == 0 ? blmnormal : mode0);
  });
}

void Paint_Source_Buffered(TPeDabContext& c, tpemode mode, const TPeAlphaMap& map) {
  TSource s;
  if (!MakeSource(c, mode, s) || !HasBuffer(c)) return;
  const bool alpha = AlphaEdit(c);
  const bool bufAlpha = HasBufferAlpha(c);
  const uint8_t Tr = c.Paint->Transparence();
  const Tbeblendmode mode0 = c.Paint->BlendMode();
  const TPeAlphaTable& P2A = *c.PaintToAlphaTable;
  const TPeAlphaTable& B2A = *c.BlendToAlphaTable;
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t X, uint8_t b, int32_t m) {
    const uint8_t* src = s.At(x, y);
    if (!src) return;
    uint8_t w = Selectivity(c, MaskWeight(c, b, m), y, X);
    w = ThroughMap(map, w, x, y);
    // Alpha before this dab changes it; the colour weights and the alpha step below all use this
    // one value.
    const int32_t A = alpha ? c.pDestAlpha[size_t(y)][x] : 255;
    const uint8_t wc = alpha ? B2A[w][A] : w;
    const uint8_t wt = alpha ? B2A[Tr][A] : Tr;
    uint8_t* f = c.MapAt(x, y);
    uint8_t* buf = c.pBuf[size_t(y)] + X;
    if (!f[0]) {
      // The blend mode and Transparence act once per pixel and session, here in the target. Using
      // the mode again in the move below would strengthen it with every dab.
      c.Be->BlendBytes(buf, src, c.ReadBy, wt, A == 0 ? blmnormal : mode0);
      f[0] = 1;
    }
    c.Be->BlendBytes(c.pDest[size_t(y)] + X, buf, c.ReadBy, wc, blmnormal);
    if (alpha && A != 255 && bufAlpha) {
      const int32_t p = P2A[w][A];
      uint8_t& T = c.pBufAlpha[size_t(y)][x];
      if (!f[1]) {
        // Same target as in Paint_Restore_Buffered: painting on a partly transparent pixel raises
        // its alpha by at most 255 - Tr in a session.
        T = uint8_t(std::min(255, A - Tr + 255));
        f[1] = 1;
      }
      c.pDestAlpha[size_t(y)][x] = uint8_t(((255 - p) * T + A * p) / 255);
    }
  });
}

// ---- retouch ----------------------------------------------------------------------------------------

// The pixel's four bytes: its channels, then the layer alpha (255 without one).
TbeBGRAbytearray ReadPixel(const TPeDabContext& c, const uint8_t* p, int32_t x, int32_t y) {
  TbeBGRAbytearray v{};
  for (int32_t ch = 0; ch <= c.ReadBy; ++ch) v[size_t(ch)] = p[ch];
  // Overwrites whatever the loop may have put there. Alpha comes from the layer even when p points
  // into the session buffer.
  v[3] = c.pDestAlpha.size() == c.pDest.size() ? c.pDestAlpha[size_t(y)][x] : 255;
  return v;
}

// The retouch result of a pixel of Rows: the pixel function, the custom function or the convolution.
template <class Fn>
void Paint_RetouchWith(TPeDabContext& c, Fn&& result) {
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t X, uint8_t b, int32_t m) {
    const uint8_t w = Selectivity(c, MaskWeight(c, c.TranspTable[b], m), y, X);
    // The result is computed from the layer as it is now, so another dab over the same place
    // retouches it again.
    const TbeBGRAbytearray r = result(c.pDest.data(), x, y, X);
    c.Be->BlendBytes(c.pDest[size_t(y)] + X, r.data(), c.ReadBy, w, blmnormal);
  });
}

template <class Fn>
void Paint_RetouchWith_Buffered(TPeDabContext& c, Fn&& result) {
  if (!HasBuffer(c)) return;
  const TbeLUT2x2& lut = c.Be->BlendLut();
  ForEachDabPixel(c, [&](int32_t x, int32_t y, int64_t X, uint8_t b, int32_t m) {
    const uint8_t w = Selectivity(c, MaskWeight(c, b, m), y, X);
    uint8_t* f = c.MapAt(x, y);
    uint8_t* buf = c.pBuf[size_t(y)] + X;
    // The retouch reads the session buffer and runs once per pixel and session. Afterwards buf
    // holds the target, and further dabs only move the layer toward it.
    if (!f[0]) {
      const TbeBGRAbytearray r = result(c.pBuf.data(), x, y, X);
      for (int32_t ch = 0; ch <= c.ReadBy; ++ch) buf[ch] = lut[buf[ch]][r[size_t(ch)]];
      f[0] = 1;
    }
    c.Be->BlendBytes(c.pDest[size_t(y)] + X, buf, c.ReadBy, w, blmnormal);
  });
}

void Paint_Retouch(TPeDabContext& c, bool buffered) {
  const TpeRetouchKind kind = c.Retouch->Kind();
  if (kind == rk_blur || kind == rk_Sharpen) {
    if (c.ConvCoeffs.convmatrix.empty()) return;
    auto conv = [&](uint8_t* const* rows, int32_t x, int32_t y, int64_t) {
      return _averagepixel(rows, x, y, c.BitmapW, c.BitmapH, c.ShiftBy, c.ReadBy, c.ConvCoeffs);
    };
    // An exception ends the dab at the pixel it reached; pixels blended before that keep their new
    // values. OnDebugging is told if it is set, and the stroke can go on.
    try {
      if (buffered)
        Paint_RetouchWith_Buffered(c, conv);
      else
        Paint_RetouchWith(c, conv);
    } catch (...) {
      if (c.OnDebugging) c.OnDebugging();
    }
    return;
  }
  if (kind == rk_Custom) {
    const TPERetouchCustomFunction fn = c.Retouch->RetouchCustom();
    // Without an assigned function this kind leaves the layer unchanged.
    if (!fn.Assigned()) return;
    auto custom = [&](uint8_t* const* rows, int32_t x, int32_t y, int64_t X) {
      TbeBGRAbytearray v = ReadPixel(c, rows[y] + X, x, y);
      return fn(v);
    };
    if (buffered)
      Paint_RetouchWith_Buffered(c, custom);
    else
      Paint_RetouchWith(c, custom);
    return;
  }
  const TPeRetouchFunction fn = c.RetouchFunction;
  if (!fn) return;
  const int32_t amount = c.Retouch->Amount();
  auto pixel = [&](uint8_t* const* rows, int32_t x, int32_t y, int64_t X) {
    return fn(ReadPixel(c, rows[y] + X, x, y), c.ReadBy, amount);
  };
  if (buffered)
    Paint_RetouchWith_Buffered(c, pixel);
  else
    Paint_RetouchWith(c, pixel);
}

}  // namespace

void DoPaint(TPeDabContext& c) {
  if (!c.Paint || !c.Be || c.pDest.empty()) return;
  // Must be set before any routine runs, since ForEachDabPixel reads it for the brush weights.
  c.Opacity = c.Tablet ? GetPressureOpacity(*c.Tablet) : 255;
  const tpemode mode = c.Paint->Mode();
  TPeAlphaMap map;
  // Only clone mode fills the map, using the same source-to-target offset as MakeSource, so the
  // source's alpha limits the paint at the matching pixel.
  if (mode == pemClone && c.Cloning && int64_t(c.pCloneAlphaBuf.size()) >= c.Utils.CloneH && !c.pCloneAlphaBuf.empty()) {
    map.Rows.assign(c.pCloneAlphaBuf.begin(), c.pCloneAlphaBuf.end());
    map.dx = c.Cloning->SrcPoint().X - c.Cloning->TgtPoint().X;
    map.dy = c.Cloning->SrcPoint().Y - c.Cloning->TgtPoint().Y;
    map.Width = c.Utils.CloneW;
    map.Height = c.Utils.CloneH;
  }
  if ((mode == pemColor || mode == pemTexture || mode == pemClone) && c.Paint->BlendMode() == blmredeye)
    c.Be->SetRedEyeGrayConsts(c.Color ? c.Color->Color() : clBlack);
  // Only a context with UseBuffer_Deform set and UseBuffer clear gets past this block. There the
  // deformation mode is the only one that does anything.
  if (c.UseBuffer || !c.UseBuffer_Deform) {
    const bool buffered = c.UseBuffer;
    switch (mode) {
      case pemColor:
      case pemTexture:
        if (buffered)
          Paint_Source_Buffered(c, mode, map);
        else
          Paint_Source(c, mode, map);
        break;
      case pemClone:
        if (!c.Cloning) break;
        if (buffered)
          Paint_Source_Buffered(c, mode, map);
        else
          Paint_Source(c, mode, map);
        break;
      case pemRetouch:
        if (c.Retouch) Paint_Retouch(c, buffered);
        break;
      case pemHistory:
        if (buffered)
          Paint_History_Buffered(c);
        else
          Paint_History(c);
        break;
      case pemEraseLayer:
        if (buffered)
          Paint_Erase_Buffered(c);
        else
          Paint_Erase(c);
        break;
      case pemRestoreLayer:
        if (buffered)
          Paint_Restore_Buffered(c, map);
        else
          Paint_Restore(c, map);
        break;
      default: break;  // object stamp: nothing; deformations need their buffer
    }
    return;
  }
  if (mode == pemDeformations) Paint_Deformation(c);
}
