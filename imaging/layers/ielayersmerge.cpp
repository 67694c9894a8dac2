// Layer merging: the upper layer composited over the lower one, pixel by pixel, into a 24-bit bitmap with
// alpha, the mask limiting the upper layer's alpha.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "imaging/bitmaps/ieblend.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/io/ieimage.h"
#include "imaging/layers/ielayer.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/util/iepixfmt.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    x = L->PosX();
    y = L->PosY();
    alpha = bmp->HasAlphaChannel() ? bmp->AlphaChannel() : nullptr;
    t = L->Transparency();
    o = L->Opacity();
  }

  // The colour row (null: outside the bitmap) and the alpha row (null: opaque) of result row Y; an ie1g
  // row is expanded into Buf (w pixels).
  const TRGB* Row(int64_t Y, const uint8_t*& AlphaRow, TRGB* Buf) const {
    AlphaRow = nullptr;
    const int64_t r = Y - y;
    if (r < 0 || r >= h) return nullptr;
    const int32_t row = static_cast<int32_t>(r);
    if (alpha) AlphaRow = static_cast<const uint8_t*>(alpha->GetScanLine(row));
    if (bmp->PixelFormat() == ie1g) {
      _ConvRow1To24(static_cast<const uint8_t*>(bmp->GetScanLine(row)), reinterpret_cast<uint8_t*>(Buf), w);
      return Buf;
    }
    return static_cast<const TRGB*>(bmp->GetScanLine(row));
  }
};

// Round half to even and clamp to 0..255, as IEClampByte(Round64(v)): adding and taking away 1.5 * 2^52
// rounds any |v| < 2^51 to an integer in the current (nearest, ties to even) mode; larger values, the
// infinities and NaN fall on the clamps as Round64 lets them.
inline uint8_t RoundByte(double v) {
  constexpr double kMagic = 6755399441055744.0;
  const double r = (v + kMagic) - kMagic;
  return r > 0 ? (r < 255 ? static_cast<uint8_t>(r) : 255) : 0;
}

// What the pixel loop reads per layer alpha value a (0..255), the layer's transparency cap folded in:
// the blend weight min(a, t) / 255 * o and the alpha Trunc(min(a, t) * o) of a pixel only this layer
// covers. Index 256 stands for a pixel the mask does not reach (weight and alpha 0).
struct TAlphaTable {
  double weight[257];
  uint8_t alone[257];
  void Build(int32_t t, double o) {
    for (int32_t a = 0; a < 256; ++a) {
      const int32_t e = std::min(a, t);
      weight[a] = e / 255.0 * o;
      alone[a] = IEClampByte(Trunc64(e * o));
    }
    weight[256] = 0;
    alone[256] = 0;
  }
};

// Per-row inputs of the pixel loop, in result columns [Left, Right).
struct TMergeRow {
  const TRGB* p1;
  const TRGB* p2;
  const uint8_t* a1;  // never null: a row of 255 stands for a layer without alpha
  const uint8_t* a2;
  const uint8_t* m;   // mask row, null without a mask
  const TRGB* blended;  // IEBlend of the overlap, null for ielNormal
};

// Composites one result row. x1, x2, mx: the layers' and the mask's left edges in result columns.
template <bool Masked>
void MergeRow(const TMergeRow& R, TRGB* Out, uint8_t* OutA, int64_t Left, int64_t Right, int64_t x1, int64_t w1,
              int64_t x2, int64_t w2, int64_t mx, int64_t mw, const TAlphaTable& T1,
              const TAlphaTable& T2, TRGB Bg) {
  const int64_t ovL = std::max({Left, x1, x2}), ovR = std::min({Right, x1 + w1, x2 + w2});
  // The mask index of layer 2's alpha at column X: min(a2, m), or 256 where the mask does not reach.
  const auto e2At = [&](int64_t X, int64_t j) -> int32_t {
    if constexpr (!Masked) return R.a2[j];
    const int64_t k = X - mx;
    return k >= 0 && k < mw ? int32_t(std::min(R.a2[j], R.m[k])) : 256;
  };
  // Columns outside the overlap: one layer or none.
  const auto single = [&](int64_t X) {
    const int64_t i = X - x1, j = X - x2;
    TRGB& out = Out[X - Left];
    uint8_t& outA = OutA[X - Left];
    if (i >= 0 && i < w1) {
      out = R.p1[i];
      outA = T1.alone[R.a1[i]];
    } else if (j >= 0 && j < w2) {
      out = R.p2[j];
      outA = T2.alone[e2At(X, j)];
    } else {
      out = Bg;
      outA = 0;
    }
  };
  const int64_t firstEnd = ovR > ovL ? ovL : Right;
  for (int64_t X = Left; X < firstEnd; ++X) single(X);
  if (ovR <= ovL) return;
  const TRGB* p1 = R.p1 + (ovL - x1);
  const TRGB* p2 = R.blended ? R.blended : R.p2 + (ovL - x2);
  const uint8_t* a1 = R.a1 + (ovL - x1);
  const uint8_t* a2 = R.a2 + (ovL - x2);
  TRGB* out = Out + (ovL - Left);
  uint8_t* outA = OutA + (ovL - Left);
  const int64_t n = ovR - ovL;
  int64_t k = 0;
#if defined(__SSE2__)
  // Two pixels at a time: the same operations in the same order, so every lane rounds as the scalar
  // loop below does (no fused multiply-add: the build targets plain x86-64).
  const __m128d one = _mm_set1_pd(1.0), magic = _mm_set1_pd(6755399441055744.0), zero = _mm_setzero_pd(),
                top = _mm_set1_pd(255.0);
  const auto round2 = [&](__m128d v, int32_t& lo, int32_t& hi) {
    v = _mm_sub_pd(_mm_add_pd(v, magic), magic);
    v = _mm_min_pd(_mm_max_pd(v, zero), top);  // maxpd answers its second operand (0) for NaN
    const __m128i i = _mm_cvttpd_epi32(v);
    lo = _mm_cvtsi128_si32(i);
    hi = _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
  };
  for (; k + 2 <= n; k += 2) {
    const __m128d al1 = _mm_set_pd(T1.weight[a1[k + 1]], T1.weight[a1[k]]);
    const __m128d al2 = Masked ? _mm_set_pd(T2.weight[e2At(ovL + k + 1, ovL + k + 1 - x2)], T2.weight[e2At(ovL + k, ovL + k - x2)])
                               : _mm_set_pd(T2.weight[a2[k + 1]], T2.weight[a2[k]]);
    const __m128d q = _mm_mul_pd(_mm_sub_pd(one, al2), al1);
    const __m128d A = _mm_add_pd(al2, q);
    const TRGB c0 = p2[k], c1 = p2[k + 1], b0 = p1[k], b1 = p1[k + 1];
    const auto channel = [&](uint8_t cc0, uint8_t cc1, uint8_t bb0, uint8_t bb1, uint8_t& o0, uint8_t& o1) {
      const __m128d num = _mm_add_pd(_mm_mul_pd(_mm_set_pd(cc1, cc0), al2), _mm_mul_pd(_mm_set_pd(bb1, bb0), q));
      int32_t v0, v1;
      round2(_mm_div_pd(num, A), v0, v1);
      o0 = uint8_t(v0);
      o1 = uint8_t(v1);
    };
    TRGB r0, r1;
    channel(c0.r, c1.r, b0.r, b1.r, r0.r, r1.r);
    channel(c0.g, c1.g, b0.g, b1.g, r0.g, r1.g);
    channel(c0.b, c1.b, b0.b, b1.b, r0.b, r1.b);
    const int zeroA = _mm_movemask_pd(_mm_cmpeq_pd(A, zero));
    out[k] = zeroA & 1 ? c0 : r0;
    out[k + 1] = zeroA & 2 ? c1 : r1;
    int32_t A0, A1;
    round2(_mm_mul_pd(A, top), A0, A1);
    outA[k] = uint8_t(A0);
    outA[k + 1] = uint8_t(A1);
  }
#endif
  for (; k < n; ++k) {
    const double al1 = T1.weight[a1[k]];
    const double al2 = T2.weight[Masked ? e2At(ovL + k, ovL + k - x2) : a2[k]];
    const double q = (1 - al2) * al1;
    const double A = al2 + q;
    const TRGB c = p2[k], b = p1[k];
    if (A != 0) {
      out[k].r = RoundByte((c.r * al2 + b.r * q) / A);
      out[k].g = RoundByte((c.g * al2 + b.g * q) / A);
      out[k].b = RoundByte((c.b * al2 + b.b * q) / A);
    } else {
      out[k] = c;
    }
    outA[k] = RoundByte(A * 255);
  }
  for (int64_t X = ovR; X < Right; ++X) single(X);
}

}  // namespace

void IELayersMergeCheck(const std::vector<std::pair<TIELayer*, bool>>& Layers, double QualityFactor) {
  const auto fits = [](int64_t w, int64_t h) {
    return w <= INT32_MAX && h <= INT32_MAX && w * h <= IEGetMaxImagePixels();
  };
  bool first = true;
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  for (const auto& [L, crop] : Layers) {
    if (!L) continue;
    const int64_t w = std::max(0, L->Width()), h = std::max(0, L->Height());
    bool ok = fits(w, h);
    if (ok && !dynamic_cast<TIEImageLayer*>(L))
      ok = fits(Trunc64(QualityFactor * L->Width()), Trunc64(QualityFactor * L->Height()));
    const int64_t x = L->PosX(), y = L->PosY();
    if (first) {
      left = x, top = y, right = x + w, bottom = y + h;
      first = false;
    } else if (!crop) {
      left = std::min(left, x), top = std::min(top, y);
      right = std::max(right, x + w), bottom = std::max(bottom, y + h);
    }
    if (!ok || !fits(right - left, bottom - top)) throw EIEException("The merged layers are too large");
  }
}

void IELayersMerge(TIELayer* Layer1, TIELayer* Layer2, TIELayer* LayerMask, TIEBitmap* Destination,
                   TResampleFilter ZoomFilter, TColor Background, bool IgnoreCropped, bool CropToLayer1) {
  if (!Layer1 || !Layer2 || !Destination) return;
  const bool crop = CropToLayer1 || (Layer2->Cropped() && !IgnoreCropped);
  IELayersMergeCheck({{Layer1, false}, {Layer2, crop}, {LayerMask, true}}, 2.0);
  TMergeInput in1, in2;
  in1.Prepare(Layer1, ZoomFilter);
  in2.Prepare(Layer2, ZoomFilter);

  // The mask is read as 8-bit grey, from a copy when it is not: the mask layer is left as it was, by a merge
  // that fails too.
  std::unique_ptr<TIEImageLayer> maskConverted;
  std::unique_ptr<TIEBitmap> maskGrey, maskStretched;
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
    if (mask->PixelFormat() != ie8g) {
      maskGrey = std::make_unique<TIEBitmap>();
      maskGrey->AssignImage(mask);
      maskGrey->SetPixelFormat(ie8g);
      mask = maskGrey.get();
    }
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

  // A destination that is also read, or that is a layer's own picture (the merge may read a copy of it), is
  // written in place when it is layer 1's picture over layer 1's box, in memory: each pixel is read before it
  // is written, at its own place, and nothing is had once the first row is written, so a refusal leaves it as
  // it was. Any other is made aside and put in its place whole.
  const auto own = [](TIELayer* L) -> TIEBitmap* {
    auto* image = dynamic_cast<TIEImageLayer*>(L);
    return image ? image->GetBitmap() : nullptr;
  };
  TIEBitmap* const read[] = {in1.bmp, in1.alpha, in2.bmp, in2.alpha, mask, own(Layer1), own(Layer2), own(LayerMask)};
  const bool aliased = std::find(std::begin(read), std::end(read), Destination) != std::end(read);
  const bool inPlace = aliased && Destination == in1.bmp && Destination != in2.bmp && Destination != mask &&
                       Destination->PixelFormat() == ie24RGB && !IEStoredInFile(Destination) && left == x1 &&
                       top == y1 && W == w1 && H == h1;
  TIEBitmap aside;
  TIEBitmap* const target = aliased && !inPlace ? &aside : Destination;
  if (target == &aside) IEPrepareResult(&aside, Destination);

  const TRGB bg = TColor2TRGB(Background);
  const TIERenderOperation op = Layer2->Operation();
  TAlphaTable T1, T2;
  T1.Build(in1.t, in1.o);
  T2.Build(in2.t, in2.o);
  const size_t span = static_cast<size_t>(std::max<int64_t>(std::max<int64_t>(std::max(w1, w2), mw), 1));
  const std::vector<TRGB> bgRow(span, bg);
  const std::vector<uint8_t> zeroRow(span, 0), opaqueRow(span, 255);
  // The bands' scratch is had before the destination changes.
  const int workers = IEBandWorkers(static_cast<int32_t>(W), static_cast<int32_t>(H),
                                    {target, in1.bmp, in1.alpha, in2.bmp, in2.alpha, mask});
  struct TBandRows {
    std::vector<TRGB> buf1, buf2, blended;
  };
  std::vector<TBandRows> bandRows(size_t(std::max(IEBandCount(static_cast<int32_t>(H), workers), 1)));
  for (TBandRows& b : bandRows) {
    b.buf1.resize(in1.bmp->PixelFormat() == ie1g ? span : 0);
    b.buf2.resize(in2.bmp->PixelFormat() == ie1g ? span : 0);
    b.blended.resize(op != ielNormal ? static_cast<size_t>(W) : 0);
  }

  if (target->Width() != W || target->Height() != H || target->PixelFormat() != ie24RGB)
    if (!target->Allocate(static_cast<int32_t>(W), static_cast<int32_t>(H), ie24RGB))
      IERaiseNoMemory("Not enough memory to merge the layers");
  const bool hadAlpha = target->HasAlphaChannel();
  TIEBitmap* dAlpha = target->AlphaChannel();
  dAlpha->SetFull(false);

  // Rows are independent (IEBlend's pattern depends on the row number only), so bands give the same
  // bytes for any worker count.
  const auto bands = [&](int32_t First, int32_t Count, int Band) {
    TBandRows& b = bandRows[size_t(Band)];
    std::vector<TRGB>&buf1 = b.buf1, &buf2 = b.buf2, &blended = b.blended;
    for (int64_t Y = top + First; Y < top + First + Count; ++Y) {
      TMergeRow R{};
      R.p1 = in1.Row(Y, R.a1, buf1.data());
      R.p2 = in2.Row(Y, R.a2, buf2.data());
      // A row outside a layer's bitmap reads as the background with alpha 0.
      if (!R.p1) {
        R.p1 = bgRow.data();
        R.a1 = zeroRow.data();
      } else if (!R.a1) {
        R.a1 = opaqueRow.data();
      }
      if (!R.p2) {
        R.p2 = bgRow.data();
        R.a2 = zeroRow.data();
      } else if (!R.a2) {
        R.a2 = opaqueRow.data();
      }
      if (mask) {
        const int64_t r = Y - my;
        R.m = r >= 0 && r < mh ? static_cast<const uint8_t*>(mask->GetScanLine(static_cast<int32_t>(r))) : zeroRow.data();
      }
      // The blend of the overlap, one call per row.
      const int64_t ovL = std::max({left, x1, x2}), ovR = std::min({right, x1 + w1, x2 + w2});
      if (op != ielNormal && ovR > ovL) {
        const int64_t n = ovR - ovL;
        std::memcpy(blended.data(), R.p1 + (ovL - x1), static_cast<size_t>(n) * sizeof(TRGB));
        IEBlendRow(R.p2 + (ovL - x2), blended.data(), n, op, static_cast<int32_t>(Y));
        R.blended = blended.data();
      }
      auto* drow = static_cast<TRGB*>(target->GetScanLine(static_cast<int32_t>(Y - top)));
      auto* darow = static_cast<uint8_t*>(dAlpha->GetScanLine(static_cast<int32_t>(Y - top)));
      if (mask)
        MergeRow<true>(R, drow, darow, left, right, x1, w1, x2, w2, mx, mw, T1, T2, bg);
      else
        MergeRow<false>(R, drow, darow, left, right, x1, w1, x2, w2, mx, mw, T1, T2, bg);
    }
  };
  try {
    IEParallelBands(static_cast<int32_t>(H), workers, bands);
  } catch (...) {
    // The bands allocate nothing: a refusal comes before any row is written.
    if (target == Destination && !hadAlpha) target->RemoveAlphaChannel(false, clWhite);
    throw;
  }

  dAlpha->SyncFull();
  if (dAlpha->Full()) target->RemoveAlphaChannel(false, clWhite);
  if (target == &aside) IEPutResult(Destination, &aside);
}
