// Drawing one buffer onto a rectangle of a 24-bit buffer: clipping, coordinate tables, the unscaled fast
// copy, and dispatch to the per-format renderers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/bitmaps/ievirtual.h"
#include "imaging/extras/ieicc.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/util/iesettings.h"

namespace {
// Copies pixels of a source buffer to a destination, clipped, scaled and blended as asked. The
// drawing entry points all end in RenderToTIEBitmap, which clips both rectangles and then picks
// one of two routes. When a filter is given and the sizes differ, RenderResampled makes a
// temporary of the destination size and hands it back to RenderToTIEBitmap without a filter.
// Otherwise lookup tables map destination columns and rows to source ones, and a renderer chosen
// by pixel format writes the pixels. ResampledCopy and StretchedRect draw nothing: they return a
// new buffer, or null when the request cannot be met.
inline int32_t Lim(int64_t v, int64_t lo, int64_t hi) { return int32_t(v < lo ? lo : (v > hi ? hi : v)); }

// The destination columns cx1 .. cx2 and rows cy1 .. cy2 (inclusive) drawn of xDst .. x2 by yDst .. y2,
// limited by the update rectangle when there is one; false when nothing is drawn.
bool DrawnBounds(const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t x2, int32_t y2, int32_t W, int32_t H,
                 int32_t& cx1, int32_t& cy1, int32_t& cx2, int32_t& cy2) {
  // With no update rectangle these far limits give way to the span in the max and min below.
  cx1 = -2147483646, cy1 = -2147483646, cx2 = 2147483646, cy2 = 2147483646;
  if (UpdRect) {
    cx1 = UpdRect->Left;
    cy1 = UpdRect->Top;
    // Right and Bottom count as the last column and row drawn, not one past them: Left 10 with
    // Right 19 is ten columns.
    cx2 = UpdRect->Right;
    cy2 = UpdRect->Bottom;
  }
  cx1 = Lim(std::max(cx1, xDst), 0, W - 1);
  cx2 = Lim(std::min(cx2, x2), 0, W - 1);
  cy1 = Lim(std::max(cy1, yDst), 0, H - 1);
  cy2 = Lim(std::min(cy2, y2), 0, H - 1);
  return cx2 >= cx1 && cy2 >= cy1;
}
}  // namespace

// Returns null when no profile conversion applies. Otherwise the result is this buffer's own
// profile, with its transform ready, and the caller must not free it.
TIEICC* TIEBitmap::RenderingProfileFor() {
  // CMYK pixels go through the buffer's own profile toward the rendering profile when asked for and
  // both are usable; the transform is prepared once per rendering call.
  if (!IEGlobalSettings().ApplyColorProfileOnRendering) return nullptr;
  if (!fColorProfile || !fColorProfile->IsValid()) return nullptr;
  if (!fRenderColorProfile) return nullptr;
  // An invalid rendering profile is turned into sRGB in place, so later calls find it already set.
  if (!fRenderColorProfile->IsValid()) fRenderColorProfile->Assign_sRGBProfile();
  if (!fColorProfile->InitTransform(*fRenderColorProfile, iepfCMYK8, iepfBGR8)) return nullptr;
  return fColorProfile.get();
}

// Sizes must be positive, while positions may lie partly outside the destination. XLUT and YLUT
// are optional tables kept by the caller between draws: a usable one is read, and an empty one is
// filled when FreeTables is false. Requests that cannot be drawn return silently.
void TIEBitmap::RenderToTIEBitmap(TIEBitmap* ABitmap, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
                                  const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                  int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha,
                                  bool SolidBackground, int32_t Transparency, TResampleFilter Filter, bool FreeTables,
                                  TIERenderOperation RenderOperation, double Opacity) {
  if (!ABitmap || ABitmap == this) return;
  TIEAccessScope access(this, TIEDataAccess{iedRead});
  // Zero sizes must leave here, before the divisions that give the scale.
  if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0) return;
  // Only 3-byte destination pixels are written.
  if (ABitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = ABitmap->Width(), H = ABitmap->Height();
  if (yDst > H - 1 || xDst > W - 1) return;
  if (dxDst < 0 || dyDst < 0 || dxSrc < 0 || dySrc < 0) return;
  const int32_t SW = Width(), SH = Height();
  if (SW <= 0 || SH <= 0 || fPixelFormat == ienull) return;
  // NaN compares false with everything, so it would pass the Opacity < 1 test below and could
  // reach Trunc through a Transparency under 255.
  if (std::isnan(Opacity)) return;

  // The scale comes from the sizes as requested, before clipping, so a picture hanging over an
  // edge keeps its proportions.
  const double zy = double(dySrc) / dyDst, zx = double(dxSrc) / dxDst;
  // The clipping runs in 64 bits because sums such as yd + dyd may not fit in 32.
  int64_t xd = xDst, yd = yDst, dxd = dxDst, dyd = dyDst, xs = xSrc, ys = ySrc, dxs = dxSrc, dys = dySrc;
  if (yd < 0) {
    const int64_t t = -yd;
    yd = 0;
    dyd -= t;
    ys += Round(t * zy);
    dys -= Round(t * zy);
  }
  // What is cut at the left is skipped in the source by the same scale. With 100 source columns
  // over 50 and xDst = -10, zx is 2: 40 destination columns remain, and the source starts 20
  // further on with 80 columns left.
  if (xd < 0) {
    const int64_t t = -xd;
    xd = 0;
    dxd -= t;
    xs += Round(t * zx);
    dxs -= Round(t * zx);
  }
  if (yd + dyd > H) {
    const int64_t t = yd + dyd - H;
    dyd = H - yd;
    dys -= Trunc(t * zy);
  }
  // At the far edge only the sizes shrink. Trunc cuts no more source than the scale asks for: 5
  // columns lost at a scale of 1.5 are 7.5 source columns, and 7 are removed.
  if (xd + dxd > W) {
    const int64_t t = xd + dxd - W;
    dxd = W - xd;
    dxs -= Trunc(t * zx);
  }
  xDst = Lim(xd, 0, W - 1);
  yDst = Lim(yd, 0, H - 1);
  // A span clipped away entirely has a negative size by now, for example 50 columns at xDst = -60
  // leave -10. The limit makes that 0, and the test below ends the call.
  dxDst = Lim(dxd, 0, W);
  dyDst = Lim(dyd, 0, H);
  xSrc = Lim(xs, 0, SW - 1);
  ySrc = Lim(ys, 0, SH - 1);
  dxSrc = Lim(dxs, 0, SW);
  dySrc = Lim(dys, 0, SH);
  if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0) return;

  // Equal sizes need no filter and take the direct path. This also ends the recursion, since
  // RenderResampled calls back with rfNone and matching sizes.
  if (Filter != rfNone && (dxSrc != dxDst || dySrc != dyDst)) {
    RenderResampled(ABitmap, UpdRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, EnableAlpha,
                    SolidBackground, Transparency, Filter, RenderOperation, Opacity);
    return;
  }

  // Direct path.
  std::vector<uint8_t> simAlphaRow;
  const bool sim = Transparency < 255 || Opacity < 1;
  // One constant alpha stands for both settings: Transparency 200 with Opacity 0.5 gives 100. The
  // clamp keeps the product within a byte when Opacity is above 1.
  if (sim) simAlphaRow.assign(size_t(SW), uint8_t(std::clamp(Trunc(Transparency * Opacity), 0, 255)));

  // The ratios are fixed point with 16384 as 1.0: 100 source columns over 50 give 32768, and 50
  // over 100 give 8192. They use the clipped sizes, while the tables below use zx and zy.
  const int32_t rx = Trunc(double(dxSrc) / dxDst * 16384), ry = Trunc(double(dySrc) / dyDst * 16384);
  const int32_t x2 = std::min(xDst + dxDst - 1, W - 1), y2 = std::min(yDst + dyDst - 1, H - 1);
  int32_t cx1, cy1, cx2, cy2;
  if (!DrawnBounds(UpdRect, xDst, yDst, x2, y2, W, H, cx1, cy1, cx2, cy2)) return;

  // Kept tables are indexed from the drawn rectangle's first column (row), so the same table serves any
  // update rectangle of the same geometry. A kept table that does not cover the drawn span or points
  // outside the source is not trusted: a private one is built instead.
  auto usable = [](const std::vector<int32_t>* t, int32_t from, int32_t to, int32_t limit) {
    if (!t || t->empty() || from < 0 || int64_t(to) >= int64_t(t->size())) return false;
    for (int32_t i = from; i <= to; ++i)
      if ((*t)[size_t(i)] < 0 || (*t)[size_t(i)] >= limit) return false;
    return true;
  };
  if (YLUT && !YLUT->empty()) {
    // Rows whose kept entry falls beyond the source are left out, as the table says.
    while (cy2 >= cy1 && int64_t(cy2 - yDst) < int64_t(YLUT->size()) && (*YLUT)[size_t(cy2 - yDst)] >= SH) --cy2;
  }
  // Only the end of the span is trimmed: with SW = 100 and kept entries ending in 98, 99, 100, the
  // last column is dropped. A bad entry elsewhere in the drawn span is left for usable() to
  // refuse.
  if (XLUT && !XLUT->empty()) {
    while (cx2 >= cx1 && int64_t(cx2 - xDst) < int64_t(XLUT->size()) && (*XLUT)[size_t(cx2 - xDst)] >= SW) --cx2;
  }
  if (cx2 < cx1 || cy2 < cy1) return;

  // An alpha channel marked Full is treated as no alpha, so it does not force the alpha renderers.
  const bool useAlpha = EnableAlpha && fAlphaChannel && !fAlphaChannel->Full();
  // A plain 1:1 draw needs no tables, and the renderer then gets null for both. No table limits
  // the coordinates in that case, so the last four conditions must prove that the drawn span lies
  // inside the source: with xDst = 10, xSrc = 5 and cx2 = 59, the last source column is 54 and
  // must be below SW.
  const bool fast = rx == 16384 && ry == 16384 && fPixelFormat == ie24RGB && !GetIsVirtual() && Transparency >= 255 &&
                    Opacity >= 1 && !useAlpha && !fEnableChannelOffset && fContrast == 0 &&
                    RenderOperation == ielNormal && fBlackValue == 0 && fWhiteValue == 0 &&
                    int64_t(cx2) + xSrc - xDst < SW && int64_t(cy2) + ySrc - yDst < SH && cx1 + xSrc - xDst >= 0 &&
                    cy1 + ySrc - yDst >= 0;

  // These vectors are declared out here because xt and yt may point into them until the renderer
  // has returned.
  std::vector<int32_t> ownX, ownY;
  const int32_t* xt = nullptr;
  const int32_t* yt = nullptr;
  if (!fast) {
    if (usable(XLUT, cx1 - xDst, cx2 - xDst, SW)) {
      // The pointer is moved so that xt[0] belongs to cx1, the first drawn column, and not to
      // xDst.
      xt = XLUT->data() + (cx1 - xDst);
    } else {
      // The table covers the whole span up to x2, not just the drawn part, so that a caller who
      // keeps it can use it with another update rectangle.
      ownX.resize(size_t(x2 - xDst + 1));
      // With xSrc = 0, a scale of 2 gives 0, 2, 4, 6 and a scale of 0.5 gives 0, 0, 1, 1. Lim
      // keeps a last entry that would pass the source on its edge column.
      for (int32_t x = xDst; x <= x2; ++x) ownX[size_t(x - xDst)] = Lim(Trunc((x - xDst) * zx + xSrc), 0, SW - 1);
      xt = ownX.data() + (cx1 - xDst);
    }
    // Rows are decided apart from columns, so a kept table for one may be paired with a private
    // table for the other.
    if (usable(YLUT, cy1 - yDst, cy2 - yDst, SH)) {
      yt = YLUT->data() + (cy1 - yDst);
    } else {
      ownY.resize(size_t(y2 - yDst + 1));
      for (int32_t y = yDst; y <= y2; ++y) ownY[size_t(y - yDst)] = Lim(Trunc((y - yDst) * zy + ySrc), 0, SH - 1);
      yt = ownY.data() + (cy1 - yDst);
    }
  }

  const bool alphaForm = sim || useAlpha;
  const uint8_t* sar = sim ? simAlphaRow.data() : nullptr;
  // Virtual buffers are sorted out before the pixel format is looked at, as they have renderers of
  // their own.
  if (GetIsVirtual()) {
    if (alphaForm)
      Render_ieVirtual_alpha(ABitmap, Transparency, useAlpha, sar, xt, yt, xSrc, ySrc, xDst, yDst, cx1, cy1, cx2, cy2,
                             rx, ry, SolidBackground, RenderOperation, Opacity);
    else
      Render_ieVirtual(ABitmap, xt, yt, xSrc, ySrc, xDst, yDst, cx1, cy1, cx2, cy2, rx, ry, SolidBackground,
                       RenderOperation);
  } else {
// The format name is pasted into the method names, so ie8g calls Render_ie8g or Render_ie8g_alpha.
// A format added to the switch needs both methods.
#define IE_DISPATCH(FMT)                                                                                         \
  case FMT:                                                                                                      \
    if (alphaForm)                                                                                               \
      Render_##FMT##_alpha(ABitmap, Transparency, useAlpha, sar, xt, yt, xSrc, ySrc, xDst, yDst, cx1, cy1, cx2,  \
                           cy2, rx, ry, SolidBackground, RenderOperation, Opacity);                              \
    else                                                                                                         \
      Render_##FMT(ABitmap, xt, yt, xSrc, ySrc, xDst, yDst, cx1, cy1, cx2, cy2, rx, ry, SolidBackground,         \
                   RenderOperation);                                                                             \
    break;
    switch (fPixelFormat) {
      IE_DISPATCH(ie24RGB)
      IE_DISPATCH(ie32RGB)
      IE_DISPATCH(ie1g)
      IE_DISPATCH(ie8g)
      IE_DISPATCH(ie8p)
      IE_DISPATCH(ie16g)
      IE_DISPATCH(ie32f)
      IE_DISPATCH(ieCMYK)
      IE_DISPATCH(ieCIELab)
      IE_DISPATCH(ie48RGB)
      default:
        // A format without a renderer draws nothing, yet the call still goes on to Changed().
        break;
    }
#undef IE_DISPATCH
  }

  // Tables built here pass to the caller when asked for.
  if (!FreeTables) {
    // Only an empty table is filled: one that was refused above stays as it was, and a fast draw
    // has nothing to pass on. The move comes after the rendering, which still reads the table.
    if (XLUT && XLUT->empty() && !ownX.empty()) *XLUT = std::move(ownX);
    if (YLUT && YLUT->empty() && !ownY.empty()) *YLUT = std::move(ownY);
  }
  // The early returns above leave without this notice.
  ABitmap->Changed();
}

// The short form: no kept tables, no update rectangle and no solid background.
void TIEBitmap::RenderToTIEBitmapEx(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                    int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool bEnableAlpha,
                                    int32_t Transparency, TResampleFilter Filter, TIERenderOperation RenderOperation,
                                    double Opacity) {
  RenderToTIEBitmap(Dest, nullptr, nullptr, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, bEnableAlpha,
                    false, Transparency, Filter, true, RenderOperation, Opacity);
}

// The bitmap is drawn on through a temporary wrapper, so the rules of RenderToTIEBitmap hold here
// too: if the wrapper is not ie24RGB, nothing is drawn.
void TIEBitmap::RenderToTBitmap(TBitmap* ABitmap, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
                                const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha,
                                bool SolidBackground, int32_t Transparency, TResampleFilter Filter, bool FreeTables,
                                TIERenderOperation RenderOperation, double Opacity) {
  if (!ABitmap) return;
  TIEBitmap wrapper;
  wrapper.EncapsulateTBitmap(ABitmap, true);
  RenderToTIEBitmap(&wrapper, XLUT, YLUT, UpdRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, EnableAlpha,
                    SolidBackground, Transparency, Filter, FreeTables, RenderOperation, Opacity);
}

// Without an alpha argument the alpha channel is taken into account.
void TIEBitmap::RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                  int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency,
                                  TResampleFilter Filter, TIERenderOperation RenderOperation, double Opacity) {
  RenderToTBitmapEx(Dest, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, Transparency, Filter,
                    RenderOperation, Opacity);
}

void TIEBitmap::RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                  int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool bEnableAlpha,
                                  int32_t Transparency, TResampleFilter Filter, TIERenderOperation RenderOperation,
                                  double Opacity) {
  RenderToTBitmap(Dest, nullptr, nullptr, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, bEnableAlpha,
                  false, Transparency, Filter, true, RenderOperation, Opacity);
}

// Draws the whole buffer unscaled at full opacity, with its alpha; parts beyond the destination
// are clipped by RenderToTIEBitmap.
void TIEBitmap::DrawToTIEBitmap(TIEBitmap* Dest, int32_t XDest, int32_t YDest) {
  RenderToTIEBitmapEx(Dest, XDest, YDest, Width(), Height(), 0, 0, Width(), Height(), true, 255, rfNone, ielNormal, 1);
}

void TIEBitmap::DrawToTIEBitmap(TIEBitmap* Dest, int32_t XDest, int32_t YDest, const TIERectangle& SrcRect) {
  if (SrcRect.width == 0 || SrcRect.height == 0) return;
  const int32_t w = std::min(SrcRect.width, Width()), h = std::min(SrcRect.height, Height());
  RenderToTIEBitmapEx(Dest, XDest, YDest, w, h, SrcRect.x, SrcRect.y, w, h, true, 255, rfNone, ielNormal, 1);
}

void TIEBitmap::DrawToTIEBitmap(TIEBitmap* Dest, const TIERectangle& DestRect, const TIERectangle& SrcRect,
                                TResampleFilter Filter) {
  if (DestRect.width == 0 || DestRect.height == 0 || SrcRect.width == 0 || SrcRect.height == 0) return;
  // The source is cut to what lies right of and below its corner, but the destination keeps its
  // size. With Width() = 100, x = 80 and width = 40, the 20 columns left are stretched over all of
  // DestRect. A corner beyond the buffer gives a size of zero or less, which RenderToTIEBitmap
  // turns away.
  const int32_t w = std::min(SrcRect.width, Width() - SrcRect.x), h = std::min(SrcRect.height, Height() - SrcRect.y);
  RenderToTIEBitmapEx(Dest, DestRect.x, DestRect.y, DestRect.width, DestRect.height, SrcRect.x, SrcRect.y, w, h, true,
                      255, Filter, ielNormal, 1);
}

// Expects rectangles already clipped by RenderToTIEBitmap, with the filter still to be applied.
void TIEBitmap::RenderResampled(TIEBitmap* ABitmap, const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst,
                                int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                                bool EnableAlpha, bool SolidBackground, int32_t Transparency, TResampleFilter Filter,
                                TIERenderOperation RenderOperation, double Opacity) {
  // The filtered picture is made once into a temporary of the destination size, then drawn 1:1.
  std::vector<int32_t>* none = nullptr;
  const bool project = Filter == rfProjectBW || Filter == rfProjectWB;
  const bool usedAlpha = EnableAlpha && HasAlphaChannel();
  // One-bit pictures that do not grow in width have their own reducer, which yields 24-bit pixels
  // and does not take Filter. The projection filters are kept out because their result stays
  // one-bit, and alpha because this branch does not resample it.
  if (fPixelFormat == ie1g && !usedAlpha && !project && dxDst <= dxSrc) {
    if (dxDst <= 0 || dyDst <= 0) return;
    TIEBitmap tmp;
    if (!tmp.Allocate(dxDst, dyDst, ie24RGB)) return;
    // The reducer takes the last column and row, not sizes, hence the - 1.
    _SubResample1bitFilteredEx(this, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1, &tmp);
    tmp.RenderToTIEBitmap(ABitmap, none, none, UpdRect, xDst, yDst, dxDst, dyDst, 0, 0, dxDst, dyDst, EnableAlpha,
                          SolidBackground, Transparency, rfNone, true, RenderOperation, Opacity);
    return;
  }
  if (dxSrc <= 0 || dySrc <= 0) return;
  const int32_t W = ABitmap->Width(), H = ABitmap->Height();
  const int32_t x2 = std::min(xDst + dxDst - 1, W - 1), y2 = std::min(yDst + dyDst - 1, H - 1);
  int32_t cx1, cy1, cx2, cy2;
  // Only the yes or no matters here: it saves the resampling when nothing would be drawn. The
  // final draw works out the bounds again.
  if (!DrawnBounds(UpdRect, xDst, yDst, x2, y2, W, H, cx1, cy1, cx2, cy2)) return;
  // The whole span is resampled at the full scale and the update rectangle limits only what is drawn, so a
  // partial repaint shows exactly the pixels of a full one.
  TIEVirtualClippedBitmap view(this, TRect(xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1), false);
  if (view.Width() <= 0 || view.Height() <= 0) return;
  TIEBitmap tmp;
  // The one-bit resampler is given a real copy of the area in place of the view.
  if (fPixelFormat == ie1g) {
    TIEBitmap part;
    if (!part.Allocate(view.Width(), view.Height(), ie1g)) return;
    CopyRectTo(&part, xSrc, ySrc, 0, 0, view.Width(), view.Height());
    if (!tmp.Allocate(dxDst, dyDst, project ? ie1g : ie24RGB)) return;
    _Resample1bitEx(&part, &tmp, Filter);
  } else {
    if (!tmp.Allocate(dxDst, dyDst, view.PixelFormat())) return;
    // The temporary holds palette indexes in this case, so it needs the same palette.
    if (view.PixelFormat() == ie8p) CopyPaletteTo(&tmp);
    _ResampleEx(&view, &tmp, nullptr, Filter);
  }
  // Alpha is resampled on its own with the same filter. Carrying the Full flag over lets the final
  // draw ignore an opaque channel, as it would for this buffer.
  if (EnableAlpha && HasAlphaChannel()) {
    TIEBitmap* va = view.GetAlphaChannel();
    TIEBitmap* ta = tmp.GetAlphaChannel();
    if (va && ta) {
      _Resampleie8g(va, ta, Filter);
      ta->SetFull(va->Full());
    }
  }
  // The final draw reads these settings from the temporary, not from this buffer, so without the
  // copy the picture would lose its contrast, levels and channel offsets.
  for (int i = 0; i < 4; ++i) tmp.fChannelOffset[i] = fChannelOffset[i];
  tmp.fEnableChannelOffset = fEnableChannelOffset;
  tmp.fContrast = fContrast;
  tmp.fBlackValue = fBlackValue;
  tmp.fWhiteValue = fWhiteValue;
  tmp.RenderToTIEBitmap(ABitmap, none, none, UpdRect, xDst, yDst, dxDst, dyDst, 0, 0, dxDst, dyDst, EnableAlpha,
                        SolidBackground, Transparency, rfNone, true, RenderOperation, Opacity);
}

// The caller owns the result, which has the requested size; null means a bad argument or a failed
// step.
std::unique_ptr<TIEBitmap> TIEBitmap::ResampledCopy(TIEBitmap* Source, int32_t NewWidth, int32_t NewHeight,
                                                    TResampleFilter Filter) {
  if (!Source || NewWidth <= 0 || NewHeight <= 0 || Source->Width() <= 0 || Source->Height() <= 0) return nullptr;
  TIEBitmap* src = Source;
  std::unique_ptr<TIEBitmap> alphaSplit;
  if (Source->PixelFormat() == ie32RGB) {
    // The resamplers work on three channels: alpha kept in the fourth byte moves to the alpha channel first,
    // so that it is resampled too instead of being lost.
    alphaSplit = std::make_unique<TIEBitmap>();
    // The split is done on a copy, so Source keeps its fourth byte. The copy must live until the
    // resampling is done, because src points into it.
    alphaSplit->Assign(Source);
    alphaSplit->SynchronizeRGBA(true, false);
    src = alphaSplit.get();
  }
  auto r = std::make_unique<TIEBitmap>();
  if (!r->Allocate(NewWidth, NewHeight, src->PixelFormat())) return nullptr;
  if (src->PixelFormat() == ie8p) src->CopyPaletteTo(r.get());
  _IEResampleIEBitmap(src, r.get(), Filter);
  // A result of another size counts as a failure, so callers can rely on the dimensions.
  if (r->Width() != NewWidth || r->Height() != NewHeight) return nullptr;
  return r;
}

// Unlike the drawing methods, this refuses a source rectangle that reaches outside the buffer
// instead of clipping it. The result is 24-bit, except for a one-bit source with a projection
// filter, which may stay one-bit.
std::unique_ptr<TIEBitmap> TIEBitmap::StretchedRect(int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                                                    int32_t dxDst, int32_t dyDst, TResampleFilter Filter) {
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return nullptr;
  // Only pixels of the source are read.
  const int32_t SW = Width(), SH = Height();
  // The sums are made in 64 bits: xSrc = 10 with dxSrc = 2147483647 would overflow 32 bits and
  // might pass the test.
  if (xSrc < 0 || ySrc < 0 || int64_t(xSrc) + dxSrc > SW || int64_t(ySrc) + dySrc > SH) return nullptr;
  const bool project = Filter == rfProjectBW || Filter == rfProjectWB;
  auto out = std::make_unique<TIEBitmap>();
  if (fPixelFormat == ie1g && !HasAlphaChannel() && dxSrc >= dxDst) {
    if (!out->Allocate(dxDst, dyDst, ie24RGB)) return nullptr;
    _SubResample1bitFilteredEx(this, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1, out.get());
    return out;
  }
  TIEBitmap part;
  if (!part.Allocate(dxSrc, dySrc, fPixelFormat)) return nullptr;
  // The copied pixels are palette indexes here, and the resampler needs their colours to make
  // 24-bit output.
  if (fPixelFormat == ie8p) CopyPaletteTo(&part);
  CopyRectTo(&part, xSrc, ySrc, 0, 0, dxSrc, dySrc, true);
  if (fPixelFormat == ie1g) {
    if (!out->Allocate(dxDst, dyDst, project ? ie1g : ie24RGB)) return nullptr;
    _Resample1bitEx(&part, out.get(), Filter);
  } else {
    if (!out->Allocate(dxDst, dyDst, ie24RGB)) return nullptr;
    _ResampleEx(&part, out.get(), nullptr, Filter);
  }
  // The colour resampling above is given no alpha channel, so alpha takes its own pass and its
  // Full flag is set by hand.
  if (HasAlphaChannel()) {
    TIEBitmap* pa = part.GetAlphaChannel();
    TIEBitmap* oa = out->GetAlphaChannel();
    _Resampleie8g(pa, oa, Filter);
    oa->SetFull(pa->Full());
  }
  return out;
}
