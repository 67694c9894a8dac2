// Layer merging: the upper layer composited over the lower one, pixel by pixel, into a 24-bit bitmap with
// alpha, the mask limiting the upper layer's alpha.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/ieblend.h"
#include "imaging/layers/ielayer.h"
#include "imaging/proc/duvarezproc.h"
#include "imaging/proc/iebwconv.h"
#include "imaging/proc/ieresample.h"
#include "imaging/util/iepixfmt.h"

namespace {

// One input layer as the merge reads it: an image layer (a temporary one for other kinds), its pixels at
// the displayed size, and its blending values.
struct TMergeInput {
  std::unique_ptr<TIEImageLayer> converted;
  std::unique_ptr<TIEBitmap> resized;
  std::unique_ptr<TIEBitmap> as24;
  TIEBitmap* bmp = nullptr;
  TIEBitmap* alpha = nullptr;
  int64_t x = 0, y = 0;
  int32_t w = 0, h = 0;
  int32_t t = 255;
  double o = 1.0;
  std::vector<TRGB> rowBuf;  // an ie1g row expanded

  void Prepare(TIELayer* L, TResampleFilter ZoomFilter) {
    if (!dynamic_cast<TIEImageLayer*>(L)) {
      converted = std::make_unique<TIEImageLayer>(L->Owner(), L, 2.0, true);
      L = converted.get();
    }
    w = L->Width();
    h = L->Height();
    bmp = L->GetBitmap();
    if (bmp->Width() != w || bmp->Height() != h) {
      resized = std::make_unique<TIEBitmap>();
      auto proc = TDuvarEzProc::CreateFromBitmap(bmp);
      proc->ResampleTo(resized.get(), w, h, L->UseResampleFilter() ? L->ResampleFilter() : ZoomFilter, false);
      bmp = resized.get();
      w = bmp->Width();
      h = bmp->Height();
    }
    // The row reader knows ie24RGB and ie1g; other formats are read from a 24-bit copy.
    if (bmp->PixelFormat() != ie24RGB && bmp->PixelFormat() != ie1g) {
      as24 = std::make_unique<TIEBitmap>();
      as24->Assign(bmp);
      as24->SetPixelFormat(ie24RGB);
      bmp = as24.get();
    }
    if (bmp->PixelFormat() == ie1g) rowBuf.resize(static_cast<size_t>(std::max(w, 1)));
    x = L->PosX();
    y = L->PosY();
    alpha = bmp->HasAlphaChannel() ? bmp->AlphaChannel() : nullptr;
    t = L->Transparency();
    o = L->Opacity();
  }

  // The colour row (null: outside the bitmap) and the alpha row (null: opaque) of result row Y.
  const TRGB* Row(int64_t Y, const uint8_t*& AlphaRow) {
    AlphaRow = nullptr;
    const int64_t r = Y - y;
    if (r < 0 || r >= h) return nullptr;
    const int32_t row = static_cast<int32_t>(r);
    if (alpha) AlphaRow = static_cast<const uint8_t*>(alpha->GetScanLine(row));
    if (bmp->PixelFormat() == ie1g) {
      _ConvRow1To24(static_cast<const uint8_t*>(bmp->GetScanLine(row)), reinterpret_cast<uint8_t*>(rowBuf.data()), w);
      return rowBuf.data();
    }
    return static_cast<const TRGB*>(bmp->GetScanLine(row));
  }
};

inline uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

void IELayersMerge(TIELayer* Layer1, TIELayer* Layer2, TIELayer* LayerMask, TIEBitmap* Destination,
                   TResampleFilter ZoomFilter, TColor Background, bool IgnoreCropped, bool CropToLayer1) {
  if (!Layer1 || !Layer2 || !Destination) return;
  TMergeInput in1, in2;
  in1.Prepare(Layer1, ZoomFilter);
  in2.Prepare(Layer2, ZoomFilter);

  // The mask is read as 8-bit grey; its conversion stays on the mask layer.
  std::unique_ptr<TIEImageLayer> maskConverted;
  std::unique_ptr<TIEBitmap> maskStretched;
  TIEBitmap* mask = nullptr;
  int64_t mx = 0, my = 0;
  int32_t mw = 0, mh = 0;
  if (LayerMask) {
    TIELayer* m = LayerMask;
    if (!dynamic_cast<TIEImageLayer*>(m)) {
      maskConverted = std::make_unique<TIEImageLayer>(m->Owner(), m, 1.0, false);
      m = maskConverted.get();
    }
    mask = m->GetBitmap();
    if (mask->PixelFormat() != ie8g) mask->SetPixelFormat(ie8g);
    mw = m->Width();
    mh = m->Height();
    if (mask->Width() != mw || mask->Height() != mh) {
      maskStretched = std::make_unique<TIEBitmap>(mw, mh, ie8g);
      _IEBmpStretchEx(mask, maskStretched.get());
      mask = maskStretched.get();
    }
    mx = m->PosX();
    my = m->PosY();
  }

  const bool crop = CropToLayer1 || (Layer2->Cropped() && !IgnoreCropped);
  int64_t& x1 = in1.x;
  int64_t& y1 = in1.y;
  int64_t& x2 = in2.x;
  int64_t& y2 = in2.y;
  if (x1 < 0) {
    x2 -= x1;
    mx -= x1;
    x1 = 0;
  }
  if (y1 < 0) {
    y2 -= y1;
    my -= y1;
    y1 = 0;
  }
  if (!crop) {
    if (x2 < 0) {
      x1 -= x2;
      mx -= x2;
      x2 = 0;
    }
    if (y2 < 0) {
      y1 -= y2;
      my -= y2;
      y2 = 0;
    }
  }
  const int64_t w1 = in1.w, h1 = in1.h, w2 = in2.w, h2 = in2.h;
  int64_t left, top, right, bottom;
  if (crop) {
    left = x1;
    top = y1;
    right = x1 + w1;
    bottom = y1 + h1;
  } else {
    left = std::min(x1, x2);
    top = std::min(y1, y2);
    right = std::max(x1 + w1, x2 + w2);
    bottom = std::max(y1 + h1, y2 + h2);
  }
  const int64_t W = right - left, H = bottom - top;
  // Nothing covers a single pixel: the destination stays as it was.
  if (W <= 0 || H <= 0) return;
  if (W > INT32_MAX || H > INT32_MAX) throw EIEException("The merged layers are too large");

  if (Destination->Width() != W || Destination->Height() != H || Destination->PixelFormat() != ie24RGB)
    if (!Destination->Allocate(static_cast<int32_t>(W), static_cast<int32_t>(H), ie24RGB))
      throw EIEException("Not enough memory to merge the layers");
  TIEBitmap* dAlpha = Destination->AlphaChannel();
  dAlpha->SetFull(false);

  const TRGB bg = TColor2TRGB(Background);
  const TIERenderOperation op = Layer2->Operation();
  const double o1 = in1.o, o2 = in2.o;
  const int32_t t1 = in1.t, t2 = in2.t;
  std::vector<TRGB> bgRow(static_cast<size_t>(std::max<int64_t>(std::max(w1, w2), 1)), bg);
  std::vector<uint8_t> zeroRow(static_cast<size_t>(std::max<int64_t>(std::max<int64_t>(std::max(w1, w2), mw), 1)), 0);
  std::vector<TRGB> blended(static_cast<size_t>(W));

  for (int64_t Y = top; Y < bottom; ++Y) {
    const uint8_t* a1row;
    const uint8_t* a2row;
    const TRGB* p1row = in1.Row(Y, a1row);
    const TRGB* p2row = in2.Row(Y, a2row);
    // A row outside a layer's bitmap reads as the background with alpha 0.
    bool a1opaque = !a1row, a2opaque = !a2row;
    if (!p1row) {
      p1row = bgRow.data();
      a1row = zeroRow.data();
      a1opaque = false;
    }
    if (!p2row) {
      p2row = bgRow.data();
      a2row = zeroRow.data();
      a2opaque = false;
    }
    const uint8_t* mrow = nullptr;
    if (mask) {
      const int64_t r = Y - my;
      mrow = r >= 0 && r < mh ? static_cast<const uint8_t*>(mask->GetScanLine(static_cast<int32_t>(r))) : zeroRow.data();
    }
    auto* drow = static_cast<TRGB*>(Destination->GetScanLine(static_cast<int32_t>(Y - top)));
    auto* darow = static_cast<uint8_t*>(dAlpha->GetScanLine(static_cast<int32_t>(Y - top)));

    // The blend of the overlap, one call per row.
    const int64_t ovL = std::max({left, x1, x2}), ovR = std::min({right, x1 + w1, x2 + w2});
    if (op != ielNormal && ovR > ovL) {
      const int64_t n = ovR - ovL;
      std::memcpy(blended.data(), p1row + (ovL - x1), static_cast<size_t>(n) * sizeof(TRGB));
      IEBlendRow(p2row + (ovL - x2), blended.data(), n, op, static_cast<int32_t>(Y));
    }

    for (int64_t X = left; X < right; ++X) {
      const int64_t i = X - x1, j = X - x2, k = X - mx;
      const bool c1 = i >= 0 && i < w1, c2 = j >= 0 && j < w2;
      const bool inMask = k >= 0 && k < mw;
      TRGB& out = drow[X - left];
      uint8_t& outA = darow[X - left];
      if (c1 && c2) {
        const TRGB p1 = p1row[i], p2 = p2row[j];
        const int32_t a1 = a1opaque ? 255 : a1row[i];
        const int32_t a2 = a2opaque ? 255 : a2row[j];
        const double al1 = std::min(a1, t1) / 255.0 * o1;
        double al2;
        if (!mask)
          al2 = std::min(a2, t2) / 255.0 * o2;
        else
          al2 = inMask ? std::min({a2, static_cast<int32_t>(mrow[k]), t2}) / 255.0 * o2 : 0;
        const double q = (1 - al2) * al1;
        const double A = al2 + q;
        const TRGB c = op == ielNormal ? p2 : blended[static_cast<size_t>(X - ovL)];
        if (A != 0) {
          out.r = ClampByte(Round64((c.r * al2 + p1.r * q) / A));
          out.g = ClampByte(Round64((c.g * al2 + p1.g * q) / A));
          out.b = ClampByte(Round64((c.b * al2 + p1.b * q) / A));
        } else {
          out = c;
        }
        outA = ClampByte(Round64(A * 255));
      } else if (c1) {
        out = p1row[i];
        const int32_t a1 = a1opaque ? 255 : a1row[i];
        outA = ClampByte(Trunc64(std::min(a1, t1) * o1));
      } else if (c2) {
        out = p2row[j];
        const int32_t a2 = a2opaque ? 255 : a2row[j];
        if (!mask)
          outA = ClampByte(Trunc64(std::min(a2, t2) * o2));
        else
          outA = inMask ? ClampByte(Trunc64(std::min({a2, static_cast<int32_t>(mrow[k]), t2}) * o2)) : 0;
      } else {
        out = bg;
        outA = 0;
      }
    }
  }

  dAlpha->SyncFull();
  if (dAlpha->Full()) Destination->RemoveAlphaChannel(false, clWhite);
}
