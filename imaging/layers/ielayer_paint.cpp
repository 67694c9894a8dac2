// The drawing frame of the non-image layers and the helpers that keep painting to what the view shows: a
// vector layer draws only the window of its zoomed drawing that reaches the screen (whatever its size), and
// layers are drawn through tables of the same screen-to-bitmap mapping that clicks are converted with.
#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/layers/ielayer.h"
#include "imaging/layers/ieview_intf.h"

namespace {

int32_t Lim(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::clamp(v, lo, hi)); }

// Resets the layer's paint window on every way out.
struct TPaintWindowReset {
  TIELayer* L;
  ~TPaintWindowReset() { L->fPaintWindow = TRect(); }
};

// The supersampled drawing brought to its size: each 2 x 2 block of Source (colour and alpha) averaged into
// one pixel. Blocks lie on the whole drawing's even grid whatever part of it Source holds, so a window and
// the whole drawing give the same pixels where both reach.
std::unique_ptr<TIEBitmap> Halved(TIEBitmap* Source) {
  const int32_t w = Source->Width() / 2, h = Source->Height() / 2;
  auto d = std::make_unique<TIEBitmap>();
  if (w <= 0 || h <= 0 || !d->Allocate(w, h, ie24RGB)) return nullptr;
  TIEBitmap* sa = Source->HasAlphaChannel() ? Source->AlphaChannel() : nullptr;
  TIEBitmap* da = sa ? d->AlphaChannel() : nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const auto* s0 = static_cast<const uint8_t*>(Source->GetScanLine(2 * y));
    const auto* s1 = static_cast<const uint8_t*>(Source->GetScanLine(2 * y + 1));
    auto* o = static_cast<uint8_t*>(d->GetScanLine(y));
    for (int32_t i = 0; i < 3 * w; ++i) {
      const int32_t k = (i / 3) * 6 + i % 3;
      o[i] = uint8_t((s0[k] + s0[k + 3] + s1[k] + s1[k + 3] + 2) / 4);
    }
    if (!da) continue;
    const auto* a0 = static_cast<const uint8_t*>(sa->GetScanLine(2 * y));
    const auto* a1 = static_cast<const uint8_t*>(sa->GetScanLine(2 * y + 1));
    auto* oa = static_cast<uint8_t*>(da->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) oa[x] = uint8_t((a0[2 * x] + a0[2 * x + 1] + a1[2 * x] + a1[2 * x + 1] + 2) / 4);
  }
  if (da) da->SyncFull();
  return d;
}

}  // namespace

TIEDrawingWindowScope::TIEDrawingWindowScope(TIEBitmap* B, const TRect& Window) {
  if (!B || (Window.Left == 0 && Window.Top == 0)) return;
  fCanvas = B->GetCanvas();
  if (!fCanvas) return;
  fSaved = fCanvas->Origin();
  fCanvas->SetOrigin(TPoint(fSaved.X - Window.Left, fSaved.Y - Window.Top));
}

TIEDrawingWindowScope::~TIEDrawingWindowScope() {
  if (fCanvas) fCanvas->SetOrigin(fSaved);
}

TRect TIELayer::DrawingWindow(int32_t CreateWidth, int32_t CreateHeight) const {
  const TRect& w = fPaintWindow;
  if (w.Right <= w.Left || w.Bottom <= w.Top) return TRect(0, 0, CreateWidth, CreateHeight);
  const TRect r(std::clamp(w.Left, 0, CreateWidth), std::clamp(w.Top, 0, CreateHeight),
                std::clamp(w.Right, 0, CreateWidth), std::clamp(w.Bottom, 0, CreateHeight));
  if (r.Right <= r.Left || r.Bottom <= r.Top) return TRect(0, 0, CreateWidth, CreateHeight);
  return r;
}

bool TIELayer::CacheAvailable(int32_t w, int32_t h, const TRect& Window) const {
  return fLayerCacheValid && fLayerCacheBitmap && fLayerCacheFullSize.cx == w && fLayerCacheFullSize.cy == h &&
         fLayerCacheWindow == Window && fLayerCacheBitmap->Width() == Window.Width() &&
         fLayerCacheBitmap->Height() == Window.Height();
}

bool TIELayer::VisibleSpan(TIEBitmap* Dst, const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst,
                           int32_t dyDst, TRect& Span) {
  if (!Dst || dxDst <= 0 || dyDst <= 0) return false;
  int64_t x1 = std::max<int64_t>(xDst, 0), y1 = std::max<int64_t>(yDst, 0);
  int64_t x2 = std::min<int64_t>(int64_t(xDst) + dxDst, Dst->Width()) - 1;
  int64_t y2 = std::min<int64_t>(int64_t(yDst) + dyDst, Dst->Height()) - 1;
  if (UpdRect) {
    x1 = std::max<int64_t>(x1, UpdRect->Left);
    y1 = std::max<int64_t>(y1, UpdRect->Top);
    x2 = std::min<int64_t>(x2, UpdRect->Right);
    y2 = std::min<int64_t>(y2, UpdRect->Bottom);
  }
  if (x2 < x1 || y2 < y1) return false;
  Span = TRect(static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2), static_cast<int32_t>(y2));
  return true;
}

bool TIELayer::ConversionTables(TRect& Span, int32_t BmpW, int32_t BmpH, std::vector<int32_t>& XT,
                                std::vector<int32_t>& YT) {
  if (!fOwner || BmpW <= 0 || BmpH <= 0 || Span.Right < Span.Left || Span.Bottom < Span.Top) return false;
  // The conversions never decrease along an axis: cut the ends that fall outside the bitmap, limit the rest.
  const auto axis = [](int32_t& a, int32_t& b, int32_t Size, std::vector<int32_t>& T, auto Conv) {
    T.clear();
    while (a <= b && Conv(a) < 0) ++a;
    while (b >= a && Conv(b) >= Size) --b;
    if (b < a) return false;
    T.resize(static_cast<size_t>(int64_t(b) - a + 1));
    for (int64_t x = a; x <= b; ++x) T[static_cast<size_t>(x - a)] = std::clamp(Conv(static_cast<int32_t>(x)), 0, Size - 1);
    return true;
  };
  return axis(Span.Left, Span.Right, BmpW, XT, [this](int32_t x) { return ConvXScr2Bmp(x); }) &&
         axis(Span.Top, Span.Bottom, BmpH, YT, [this](int32_t y) { return ConvYScr2Bmp(y); });
}

bool TIELayer::HasAdornments(int32_t LyrIdx) {
  return !Owner_FastDrawingActive() && (fAlphaEdgeFeathering > 0 || (LyrIdx > 0 && SoftShadow->Enabled));
}

void TIELayer::PaintTo(TIEBitmap* DstBitmap, int32_t LyrIdx, std::vector<int32_t>* XLUT, std::vector<int32_t>* YLUT,
                       const TRect* UpdRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                       int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool SolidBackground,
                       TResampleFilter Filter, TIEAntialiasMode RotationFilter, bool ResizingLayer) {
  (void)XLUT, (void)YLUT, (void)RotationFilter, (void)ResizingLayer;
  if (fOriginalAspectRatio == 0) fOriginalAspectRatio = static_cast<double>(OriginalWidth()) / OriginalHeight();
  CalcClientAreaBox();
  const bool fast = Owner_FastDrawingActive();
  const int32_t caching = fOwner ? fOwner->LayersCaching() : 0;
  const bool useCache = fOwner && (caching == -1 || LyrIdx < caching);
  int32_t w = Width(), h = Height();
  if (fOwner && (useCache || !fast)) {
    w = Round(w * fOwner->GetZoomX() / 100);
    h = Round(h * fOwner->GetZoomY() / 100);
  }
  if (w <= 0 || h <= 0) return;
  CalcPaintPos(w, h, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
  const bool doubled = fAntiAlias && fKind == ielkShape && w <= INT32_MAX / 2 && h <= INT32_MAX / 2 &&
                       (!fast || (fLayerCacheValid && fLayerCacheFullSize == TSize{2 * w, 2 * h} &&
                                  !fLayerCachefastDrawn));
  const TResampleFilter displayFilter = Filter;
  if (doubled) {
    w *= 2;
    h *= 2;
    xSrc *= 2;
    ySrc *= 2;
    dxSrc *= 2;
    dySrc *= 2;
    if (Filter == rfNone) Filter = rfFastLinear;
  }

  // A drawing much larger than the destination is made only in the window that the visible destination
  // columns and rows read, with a margin for the resampling filter and the adornments; a smaller one is made
  // whole, so that its cache still serves after a scroll.
  const bool adorned = HasAdornments(LyrIdx);
  const int64_t destArea = DstBitmap ? std::max<int64_t>(int64_t(DstBitmap->Width()) * DstBitmap->Height(), 65536) : 0;
  const bool windowed = fOwner && DstBitmap && SupportsPaintWindow() && int64_t(w) * h > 4 * destArea;
  TRect window(0, 0, w, h), span;
  double zx = 1, zy = 1;
  if (windowed) {
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
    if (!VisibleSpan(DstBitmap, UpdRect, xDst, yDst, dxDst, dyDst, span)) return;
    zx = static_cast<double>(dxSrc) / dxDst;
    zy = static_cast<double>(dySrc) / dyDst;
    int64_t m = Filter != rfNone ? 2 + static_cast<int64_t>(std::ceil(std::max(zx, zy))) : 0;
    if (adorned) {
      const double z = fOwner->GetZoomX() + fOwner->GetZoomY();
      const double extent = std::max(0, fAlphaEdgeFeathering) + 3 * std::abs(z * SoftShadow->Radius / 200) +
                            std::abs(SoftShadow->OffsetX * fOwner->GetZoomX() / 100) +
                            std::abs(SoftShadow->OffsetY * fOwner->GetZoomY() / 100) + 4;
      m += static_cast<int64_t>(std::min(std::ceil(extent), 1e6)) * (doubled ? 2 : 1);
    }
    const auto src = [](int64_t x, int32_t d, double z, int32_t s) {
      return static_cast<int64_t>(std::trunc((x - d) * z + s));
    };
    window = TRect(Lim(src(span.Left, xDst, zx, xSrc) - m, 0, w), Lim(src(span.Top, yDst, zy, ySrc) - m, 0, h),
                   Lim(src(span.Right, xDst, zx, xSrc) + 1 + m, 0, w), Lim(src(span.Bottom, yDst, zy, ySrc) + 1 + m, 0, h));
    // A supersampled window starts and ends on the whole drawing's 2 x 2 blocks.
    if (doubled)
      window = TRect(window.Left & ~1, window.Top & ~1, Lim((int64_t(window.Right) + 1) & ~int64_t(1), 0, w),
                     Lim((int64_t(window.Bottom) + 1) & ~int64_t(1), 0, h));
    if (window.Right <= window.Left || window.Bottom <= window.Top) return;
  }

  TIEBitmap* source = nullptr;
  bool temporary = false;
  {
    TPaintWindowReset reset{this};
    if (windowed) fPaintWindow = window;
    if (useCache) {
      if (!fast && fLayerCachefastDrawn) fLayerCacheValid = false;
      if (!CacheAvailable(w, h, window)) {
        TIEBitmap* cache = fLayerCacheBitmap.get();
        CopyToBitmapEx(cache, w, h, fast, EnableAlpha, false, false, false, 1.0);
        if (cache != fLayerCacheBitmap.get()) fLayerCacheBitmap.reset(cache);
        fLayerCachefastDrawn = fast;
        fLayerCacheWindow = window;
        fLayerCacheFullSize = TSize{w, h};
      }
      source = fLayerCacheBitmap.get();
      fLayerCacheValid = source != nullptr;
    } else {
      source = IELayersSharedBitmap();
      CopyToBitmapEx(source, w, h, fast, EnableAlpha, false, false, false, 1.0);
      temporary = true;
    }
  }
  if (!source) return;

  // The supersampled drawing is halved block by block, then drawn as a drawing of the layer's screen size.
  std::unique_ptr<TIEBitmap> halved;
  if (doubled && source->PixelFormat() == ie24RGB && (halved = Halved(source))) {
    source = halved.get();
    temporary = true;
    w /= 2, h /= 2, xSrc /= 2, ySrc /= 2, dxSrc /= 2, dySrc /= 2;
    window = TRect(window.Left / 2, window.Top / 2, window.Right / 2, window.Bottom / 2);
    zx /= 2, zy /= 2;
    Filter = displayFilter;
  }

  if (!windowed) {
    RenderLayerWithAdornments(DstBitmap, LyrIdx, source, temporary, nullptr, nullptr, UpdRect, xDst, yDst, dxDst, dyDst,
                              xSrc, ySrc, dxSrc, dySrc, EnableAlpha, SolidBackground, Filter);
  } else if (!adorned) {
    // Each visible column and row reads the drawing pixel the whole drawing's mapping gives it.
    const auto table = [](int32_t a, int32_t b, int32_t d, double z, int32_t s, int32_t Full, int32_t From,
                          int32_t Size) {
      std::vector<int32_t> t(static_cast<size_t>(int64_t(b) - a + 1));
      for (int64_t x = a; x <= b; ++x) {
        const int64_t v = Lim(static_cast<int64_t>(std::trunc((x - d) * z + s)), 0, Full - 1) - int64_t(From);
        t[static_cast<size_t>(x - a)] = Lim(v, 0, Size - 1);
      }
      return t;
    };
    std::vector<int32_t> xt = table(span.Left, span.Right, xDst, zx, xSrc, w, window.Left, source->Width());
    std::vector<int32_t> yt = table(span.Top, span.Bottom, yDst, zy, ySrc, h, window.Top, source->Height());
    RenderLayerWithAdornments(DstBitmap, LyrIdx, source, temporary, &xt, &yt, UpdRect, span.Left, span.Top,
                              span.Width() + 1, span.Height() + 1, xt.front(), yt.front(), xt.back() - xt.front() + 1,
                              yt.back() - yt.front() + 1, EnableAlpha, SolidBackground, Filter);
  } else {
    // Feathering and the shadow change the drawing's size and edges: the window goes through them whole, placed
    // where it lies in the whole drawing.
    const auto scr = [](int64_t v, int32_t d, double z, int32_t s) {
      return static_cast<int64_t>(std::llround(d + (v - s) / z));
    };
    const int64_t x1 = scr(window.Left, xDst, zx, xSrc), x2 = scr(window.Right, xDst, zx, xSrc);
    const int64_t y1 = scr(window.Top, yDst, zy, ySrc), y2 = scr(window.Bottom, yDst, zy, ySrc);
    RenderAdorned(DstBitmap, LyrIdx, source, temporary, nullptr, nullptr, UpdRect, Lim(x1, INT32_MIN, INT32_MAX),
                  Lim(y1, INT32_MIN, INT32_MAX), Lim(x2 - x1, 0, INT32_MAX), Lim(y2 - y1, 0, INT32_MAX), 0, 0,
                  window.Width(), window.Height(), EnableAlpha, SolidBackground, Filter, w, h);
  }
}
