// Tone masks and the fixed-point Gaussian that smooths them.
#include "ImageProcessing_Addon/bemask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ImageProcessing_Addon/filtertypes.h"
#include "ImageProcessing_Addon/iemultiproc.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "platform/core/Strings.h"
#include "platform/system/System.h"

// ==== pixel helpers ====================================================================================

int32_t PixelFormatKind(TIEBitmap* bitmap) {
  // A missing bitmap shares kind 4 with unsupported formats, so callers that return on 4 need no
  // null test of their own before they use the bitmap.
  if (!bitmap) return 4;
  switch (bitmap->PixelFormat()) {
    case ie8p:
    case ie8g: return 0;
    case ie24RGB: return 2;
    case ie32RGB: return 3;
    default: return 4;
  }
}

void PixelLayout(int32_t kind, bool withAlpha, int32_t& bytesPerPixel, int32_t& lastByte) {
  switch (kind) {
    case 0: bytesPerPixel = 1, lastByte = 0; break;
    case 2: bytesPerPixel = 3, lastByte = 2; break;
    // Without alpha the pixel step stays 4 while the last byte is 2, so a loop over 0..lastByte
    // passes over the fourth byte and still lands on the next pixel.
    case 3: bytesPerPixel = 4, lastByte = withAlpha ? 3 : 2; break;
    default: bytesPerPixel = 0, lastByte = -1; break;
  }
}

// Right and bottom are inclusive. A rectangle wholly outside comes back inverted, not empty:
// columns 120..150 at width 100 give Left 120 and Right 99, so callers have to test Right < Left
// and Bottom < Top.
TRect ClipRect(const TRect& rect, int32_t width, int32_t height) {
  return TRect(std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, width - 1),
               std::min(rect.Bottom, height - 1));
}

void CopyRectAt(TIEBitmap* source, TIEBitmap* dest, const TIERectangle& srcRect, int32_t dx, int32_t dy) {
  if (!source || !dest) return;
  source->CopyRectTo(dest, srcRect.x, srcRect.y, dx, dy, srcRect.width, srcRect.height, true);
}

void CopyBitmapAt(TIEBitmap* source, TIEBitmap* dest, int32_t x, int32_t y) {
  if (!source) return;
  CopyRectAt(source, dest, TIERectangle{0, 0, source->Width(), source->Height()}, x, y);
}

// Mode ordinals are a single digit, so the parts need no separator to stay distinct. Mode 2 with
// radius 15 gives "SmartID->2150", or "SmartID->215-1" when inverted.
String MaskKey(TBEMaskSmartMode mode, int32_t radius, bool inverted) {
  return u"SmartID->" + UTF8ToString(IntToStr(int(mode)) + IntToStr(radius) + (inverted ? "-1" : "0"));
}

// ==== Gaussian =========================================================================================

TBEGaussKernel BEGaussKernel(double r) {
  // Samples exp(-(i/r)^2 / 1.5) over 201 taps and scales them so that the weights add up to about
  // 65536, that is 1.0 in 16.16. K then shrinks past outer taps that rounded to 0. For r = 1 the
  // weight at 4 rounds to 1 and the one at 5 to 0, so K is 4. A zero r would divide by zero;
  // GaussianBlur rejects it beforehand.
  TBEGaussKernel k;
  double w[201];
  double sum = 0;
  for (int i = -100; i <= 100; ++i) {
    const double q = i / r;
    w[i + 100] = std::exp(-(q * q) / 1.5);
    sum += w[i + 100];
  }
  for (int i = 0; i < 201; ++i) k.W[i] = Round(w[i] * 65536.0 / sum);
  k.K = 100;
  while (k.K > 1 && k.At(k.K) == 0 && k.At(-k.K) == 0) --k.K;
  return k;
}

namespace {

// One pass over n pixels of bpp bytes: padded holds K pixels repeating the first one, the n pixels and
// K pixels repeating the last one. Taps run in the outer loop so that the inner loop is a plain
// multiply-add over the whole line.
void BlurLine(const TBEGaussKernel& k, const uint8_t* padded, uint8_t* out, int32_t n, int32_t bpp,
              std::vector<int32_t>& acc) {
  const size_t total = size_t(n) * size_t(bpp);
  // 32768 is half of 65536, so the later shift by 16 rounds to nearest instead of cutting off. The
  // weights add up to about 65536, which keeps a sum near 255 x 65536, or 16.7 million, well
  // inside int32.
  acc.assign(total, 32768);
  int32_t* __restrict a = acc.data();
  // The kernel is symmetric: each weight multiplies the sum of its two samples.
  const uint8_t* __restrict c = padded + size_t(k.K) * size_t(bpp);
  const int32_t w0 = k.At(0);
  for (size_t i = 0; i < total; ++i) a[i] += w0 * c[i];
  for (int32_t t = 1; t <= k.K; ++t) {
    const int32_t w = k.At(t);
    // K never drops below 1, so a very small r, whose weight all lies in the centre tap, still
    // arrives here with a pair of weight 0.
    if (!w) continue;
    const uint8_t* __restrict lo = padded + size_t(k.K - t) * size_t(bpp);
    const uint8_t* __restrict hi = padded + size_t(k.K + t) * size_t(bpp);
    for (size_t i = 0; i < total; ++i) a[i] += w * (int32_t(lo[i]) + int32_t(hi[i]));
  }
  for (size_t i = 0; i < total; ++i) out[i] = static_cast<uint8_t>(std::min(a[i] >> 16, 255));
}

}  // namespace

// Blurs in two passes, rows then columns, which gives the two-dimensional Gaussian at the cost of
// two one-dimensional ones. Each pass works on copies of the original samples, because the results
// go straight back into the bitmap.
void GaussianBlur(TIEBitmap* bitmap, double r) {
  // Written as !(r > 0) so that a NaN radius is turned away together with zero and negative ones.
  if (!bitmap || !(r > 0)) return;
  const int32_t kind = PixelFormatKind(bitmap);
  if (kind != 0 && kind != 2) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  if (W <= 0 || H <= 0) return;
  const TBEGaussKernel k = BEGaussKernel(r);
  const int32_t bpp = kind == 0 ? 1 : 3;
  const size_t rowBytes = size_t(W) * size_t(bpp);
  std::vector<int32_t> acc;

  // Rows.
  std::vector<uint8_t> padded((size_t(W) + 2 * size_t(k.K)) * size_t(bpp));
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = static_cast<uint8_t*>(bitmap->GetScanLine(y));
    // Repeats the first and last pixel K times on either side, so that taps beyond the edge read
    // the edge colour and the border doesn't darken. Whole pixels are copied, which keeps the
    // channels of a 3-byte format in step.
    for (int32_t i = 0; i < k.K; ++i) {
      std::memcpy(&padded[size_t(i) * bpp], row, size_t(bpp));
      std::memcpy(&padded[(size_t(k.K) + W + i) * bpp], row + rowBytes - bpp, size_t(bpp));
    }
    // The row has to be in padded before BlurLine runs, since BlurLine writes its output over that
    // same row.
    std::memcpy(&padded[size_t(k.K) * bpp], row, rowBytes);
    BlurLine(k, padded.data(), row, W, bpp, acc);
  }

  // Columns, computed a row at a time: output row y needs the original rows y-K..y+K (the ends
  // repeated), which a ring of 2K+1 row copies keeps while the rows above are overwritten.
  const int32_t span = 2 * k.K + 1;
  std::vector<uint8_t> ring(size_t(span) * rowBytes);
  // The remainder of a negative j is negative in C++, hence the second addition and modulo. With K
  // = 4 the span is 9 and row -4 lands in slot 5, the slot that row 5 takes over at y = 1, when
  // row -4 is no longer needed.
  auto slot = [&](int32_t j) { return ring.data() + size_t(((j % span) + span) % span) * rowBytes; };
  auto load = [&](int32_t j) {
    // Clamping makes the rows above the top and below the bottom copies of the first and last row,
    // the same edge rule as in the row pass.
    const int32_t src = std::clamp(j, 0, H - 1);
    std::memcpy(slot(j), bitmap->GetScanLine(src), rowBytes);
  };
  for (int32_t j = -k.K; j <= k.K; ++j) load(j);
  for (int32_t y = 0; y < H; ++y) {
    // Only the newest row of the window is fetched, into the slot of the row that just dropped
    // out. This has to come before row y is written: near the bottom the clamped source is row H -
    // 1, which must still hold its unblurred values when y reaches it.
    if (y > 0) load(y + k.K);
    acc.assign(rowBytes, 32768);
    int32_t* __restrict a = acc.data();
    const uint8_t* __restrict c = slot(y);
    const int32_t w0 = k.At(0);
    for (size_t i = 0; i < rowBytes; ++i) a[i] += w0 * c[i];
    for (int32_t t = 1; t <= k.K; ++t) {
      const int32_t w = k.At(t);
      if (!w) continue;
      const uint8_t* __restrict lo = slot(y - t);
      const uint8_t* __restrict hi = slot(y + t);
      for (size_t i = 0; i < rowBytes; ++i) a[i] += w * (int32_t(lo[i]) + int32_t(hi[i]));
    }
    uint8_t* out = static_cast<uint8_t*>(bitmap->GetScanLine(y));
    for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(std::min(a[i] >> 16, 255));
  }
  bitmap->Changed();
}

void MaskGray(TIEBitmap* bitmap) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  // Each channel is rounded on its own before adding, so the result can differ by a level from
  // rounding the weighted sum. Bytes 10, 100, 200 in b, g, r order give 1 + 64 + 58 = 123, and
  // white gives 18 + 163 + 74 = 255.
  uint8_t tb[256], tg[256], tr[256];
  for (int v = 0; v < 256; ++v) {
    tb[v] = uint8_t(Round(double(0.07f) * v));
    tg[v] = uint8_t(Round(double(0.64f) * v));
    tr[v] = uint8_t(Round(double(0.29f) * v));
  }
  // The gray picture is built in a bitmap of its own because a pixel shrinks from three bytes to
  // one; its content is handed to the caller's bitmap at the end.
  TIEBitmap gray(W, H, ie8g);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(bitmap->GetScanLine(y));
    uint8_t* d = static_cast<uint8_t*>(gray.GetScanLine(y));
    for (int32_t x = 0; x < W; ++x, s += 3) d[x] = uint8_t(std::min(tb[s[0]] + tg[s[1]] + tr[s[2]], 255));
  }
  gray.SwitchTo(bitmap);
}

// ==== row pointers =====================================================================================

void TbeScanlines::CreateScanlines(TIEBitmap* theBMP) {
  Scanlines.clear();
  if (!theBMP) return;
  CreateScanlines(theBMP, 0, theBMP->Height() - 1);
}

void TbeScanlines::CreateScanlines(TIEBitmap* theBMP, int32_t y1, int32_t y2) {
  Scanlines.clear();
  if (!theBMP) return;
  const int32_t H = theBMP->Height();
  // The vector has an entry for each row of the bitmap, null outside y1..y2, so that callers index
  // it by the bitmap's own y and not by an offset from y1. The pointers are taken once and don't
  // follow a later change of the pixel buffer.
  Scanlines.assign(size_t(std::max(H, 0)), nullptr);
  for (int32_t y = std::max(y1, 0); y <= std::min(y2, H - 1); ++y)
    Scanlines[size_t(y)] = static_cast<uint8_t*>(theBMP->GetScanLine(y));
}

void TbeScanlines::CreateScanlines_RGB(TIEBitmap* theBMP) {
  Scanlines_RGB.clear();
  if (!theBMP) return;
  for (int32_t y = 0; y < theBMP->Height(); ++y)
    Scanlines_RGB.push_back(static_cast<TRGB*>(theBMP->GetScanLine(y)));
}

// ==== mask =============================================================================================

TBEMask::TBEMask()
    : fTempFilter(std::make_unique<TIEProc_EX_Filter>()), fMaskMTProc(std::make_unique<TIEMultiProc_EX>()) {
  fMaskMTProc->SetProcessMessagesWhileInProgress(false);
}

// Defined here and not in the header because the unique_ptr members need the complete filter and
// multiprocessing types, which the header only declares.
TBEMask::~TBEMask() = default;

void TBEMask::SetX1(int32_t v) {
  fX1 = v;
  // X2 is inclusive: X1 = 10 with width 5 ends at 14. With width 0 it falls to X1 - 1, which makes
  // a range from X1 to X2 empty.
  fX2 = fX1 + fWidth - 1;
}

void TBEMask::Sety1(int32_t v) {
  fY1 = v;
  fY2 = fY1 + fHeight - 1;
}

// Treats negative sizes as 0 and derives the far corner from the current origin, so callers that
// also move the mask set fX1 and fY1 first. It leaves fmaskarray alone; the caller has to resize
// it to match before a row is used.
void TBEMask::TakeSize(int32_t w, int32_t h) {
  fWidth = std::max(w, 0);
  fHeight = std::max(h, 0);
  fX2 = fX1 + fWidth - 1;
  fY2 = fY1 + fHeight - 1;
}

void TBEMask::Define(int32_t theWidth, int32_t theHeight, int32_t The_x1, int32_t The_y1, uint8_t blankValue) {
  fX1 = The_x1;
  fY1 = The_y1;
  TakeSize(theWidth, theHeight);
  fmaskarray.assign(size_t(fWidth) * size_t(fHeight), blankValue);
}

void TBEMask::ReDefine(int32_t theWidth, int32_t theHeight, int32_t The_x1, int32_t The_y1) {
  // The old width is kept because it is the row stride of the old array. Values stay at their
  // column and row inside the mask, not at their place in the picture, so a new origin moves the
  // content along with it.
  const int32_t ow = fWidth, oh = fHeight;
  std::vector<uint8_t> old = std::move(fmaskarray);
  fX1 = The_x1;
  fY1 = The_y1;
  TakeSize(theWidth, theHeight);
  fmaskarray.assign(size_t(fWidth) * size_t(fHeight), 0);
  const int32_t cw = std::min(ow, fWidth), ch = std::min(oh, fHeight);
  for (int32_t y = 0; y < ch; ++y)
    std::memcpy(&fmaskarray[size_t(y) * fWidth], &old[size_t(y) * ow], size_t(std::max(cw, 0)));
}

void TBEMask::DefineFromIeMask(TIEMask* theIEMask) {
  if (!theIEMask || theIEMask->IsEmpty()) {
    Define(0, 0, 0, 0, 0);
    return;
  }
  // The bounding box is cut to the selection mask's own size, so the GetPixel calls below stay
  // within it. If nothing remains, the result is the same 0 x 0 mask as for an empty selection.
  const int32_t x1 = std::max(theIEMask->X1(), 0), y1 = std::max(theIEMask->Y1(), 0);
  const int32_t x2 = std::min(theIEMask->X2(), theIEMask->Width() - 1);
  const int32_t y2 = std::min(theIEMask->Y2(), theIEMask->Height() - 1);
  if (x2 < x1 || y2 < y1) {
    Define(0, 0, 0, 0, 0);
    return;
  }
  Define(x2 - x1 + 1, y2 - y1 + 1, x1, y1, 0);
  const int32_t bpp = theIEMask->BitsPerPixel();
  // For other depths the mask keeps the box's size and position, with zeros as values.
  if (bpp != 1 && bpp != 8) return;
  for (int32_t y = 0; y < fHeight; ++y) {
    uint8_t* d = Row(y);
    for (int32_t x = 0; x < fWidth; ++x) {
      const int32_t v = theIEMask->GetPixel(fX1 + x, fY1 + y);
      d[x] = bpp == 1 ? (v ? 255 : 0) : uint8_t(v);
    }
  }
}

uint8_t TBEMask::GetValue(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return 0;
  return fmaskarray[size_t(y) * fWidth + size_t(x)];
}

void TBEMask::SetValue(int32_t x, int32_t y, uint8_t Value) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return;
  fmaskarray[size_t(y) * fWidth + size_t(x)] = Value;
}

// The pointer goes straight into the value array, so Define, ReDefine or a load, which refill the
// array, can invalidate it.
uint8_t* TBEMask::Row(int32_t y) {
  if (y < 0 || y >= fHeight) return nullptr;
  return fmaskarray.data() + size_t(y) * size_t(fWidth);
}

void TBEMask::LoadFrom8bitBMP(TIEBitmap* theBMP, bool) {
  if (!theBMP) return;
  const int32_t W = std::max(theBMP->Width(), 0), H = std::max(theBMP->Height(), 0);
  fBitsperpixel = 8;
  TakeSize(W, H);
  fmaskarray.assign(size_t(fWidth) * size_t(fHeight), 0);
  // Rowlen counts bytes, so the smaller of the two keeps the copy inside both the bitmap row and
  // the mask row. If the bitmap row is the shorter one, the rest of the mask row stays 0.
  const size_t n = size_t(std::min<int64_t>(theBMP->Rowlen(), W));
  for (int32_t y = 0; y < H; ++y) std::memcpy(Row(y), theBMP->GetScanLine(y), n);
}

// An unsupported bitmap leaves the mask as it was. Otherwise size and values are replaced while
// the origin stays. The mean is an integer division: bytes 10, 100, 201 give 311 / 3 = 103, or 152
// when inverted.
void TBEMask::LoadfromBMP(TIEBitmap* theBMP, bool bInvertMAsk) {
  const int32_t kind = PixelFormatKind(theBMP);
  if (kind == 4) return;
  int32_t bpp = 0, last = 0;
  PixelLayout(kind, false, bpp, last);
  const int32_t W = std::max(theBMP->Width(), 0), H = std::max(theBMP->Height(), 0);
  fBitsperpixel = 8;
  TakeSize(W, H);
  fmaskarray.assign(size_t(fWidth) * size_t(fHeight), 0);
  try {
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(theBMP->GetScanLine(y));
      uint8_t* d = Row(y);
      for (int32_t x = 0; x < W; ++x, s += bpp) {
        const int32_t mean = bpp == 1 ? s[0] : (s[0] + s[1] + s[2]) / 3;
        d[x] = uint8_t(bInvertMAsk ? 255 - mean : mean);
      }
    }
  } catch (const std::exception&) {
    // A buffer that cannot hand out a row leaves the rows copied so far.
  }
}

// Sorts the pixels of each block into shadow, midtone, highlight and variation sums, divides these
// by the pixel count and mixes them into one coefficient by mode. Blocksize is set even when the
// picture is refused; coeffarray is then empty, which GetMap turns into zeros.
void TBEMask::GetMap_Coefs(TBeMaskCoeffArray& coeffarray, int32_t& blocksize, TIEBitmap* theBMP, float radius,
                           TBEMaskSmartMode mode, bool InvertCoef) {
  blocksize = std::max(Round(2.0 * double(radius)), 1);
  coeffarray = TBeMaskCoeffArray();
  if (PixelFormatKind(theBMP) != 0) return;
  const int32_t W = theBMP->Width(), H = theBMP->Height();
  if (W <= 0 || H <= 0) return;
  const int32_t s = blocksize;
  // Rounds up so that a partial block at the right or bottom edge counts too: width 100 with
  // blocks of 30 gives 4 columns, the last 10 pixels wide. The 64-bit sum keeps a large block size
  // from overflowing.
  const int32_t nx = int32_t((int64_t(W) + s - 1) / s), ny = int32_t((int64_t(H) + s - 1) / s);
  coeffarray.Columns = nx;
  coeffarray.Rows = ny;
  coeffarray.Values.assign(size_t(nx) * size_t(ny), 0);
  // These modes judge a pixel against the mean of its own block, which takes a first pass over the
  // block row. Shadows and highlights split at the fixed level 128 and skip that pass.
  const bool useMean = mode == sm_midtones || mode == sm_shadows_midtones || mode == sm_lum_Variation;
  float sqrtShadow[128];
  // The square root moves dark levels towards the midtones: level 32 counts 0.50 as midtone here,
  // against 0.25 on a linear scale.
  for (int v = 0; v < 128; ++v) sqrtShadow[v] = std::sqrt(float(v) / 127.0f);

  const size_t n = static_cast<size_t>(nx);
  // One accumulator per block column, reset for each block row, so the picture is read line by
  // line rather than block by block.
  std::vector<float> S(n), M(n), Hs(n), V(n);
  std::vector<int64_t> sum(n);
  std::vector<int32_t> ref(n);
  for (int32_t by = 0; by < ny; ++by) {
    const int32_t ya = by * s, yb = std::min(ya + s, H);
    std::fill(S.begin(), S.end(), 0.0f);
    std::fill(M.begin(), M.end(), 0.0f);
    std::fill(Hs.begin(), Hs.end(), 0.0f);
    std::fill(V.begin(), V.end(), 0.0f);
    std::fill(ref.begin(), ref.end(), 127);
    if (useMean) {
      std::fill(sum.begin(), sum.end(), 0);
      for (int32_t y = ya; y < yb; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(theBMP->GetScanLine(y));
        for (int32_t x = 0; x < W; ++x) sum[size_t(x / s)] += row[x];
      }
      for (int32_t bx = 0; bx < nx; ++bx) {
        // Counts the pixels really present, so smaller edge blocks get a true mean. Rounding up
        // the block count leaves at least one pixel in each block, so cnt is never 0.
        const int64_t cnt = int64_t(std::min(bx * s + s, W) - bx * s) * (yb - ya);
        ref[size_t(bx)] = int32_t(sum[size_t(bx)] / cnt);
      }
    }
    // Matters for an all-black block in sm_shadows_midtones: with a mean of 1 its pixels lie below
    // the mean and add 1.85 to the shadows, giving coefficient 255. With 0 they would fall into
    // the next branch, add 0.5 to the midtones and end at 102.
    for (int32_t& m : ref) m = std::max(m, 1);
    for (int32_t y = ya; y < yb; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(theBMP->GetScanLine(y));
      for (int32_t x = 0; x < W; ++x) {
        const size_t b = size_t(x / s);
        const int32_t v = row[x];
        const float m = float(ref[b]);
        switch (mode) {
          case sm_shadows:
          case sm_hilights:
            if (v < 128) {
              const float t = mode == sm_shadows ? sqrtShadow[v] : float(v) / 127.0f;
              M[b] += t;
              S[b] += 1 - t;
              if (mode == sm_shadows && v < 30) S[b] += 0.65f;
            } else {
              const float t = float(v - 128) / 128.0f;
              Hs[b] += t;
              M[b] += 1 - t;
            }
            break;
          case sm_midtones: {
            // Closeness to the block mean, with extra penalties for pixels far below or above it.
            // At mean 100, level 50 scores 0.80 - 0.3 = 0.50 and level 130 scores 0.88 - 0.4 =
            // 0.48; negative scores count as 0.
            float u = 1 - std::fabs(float(v) - m) / 255.0f;
            if (float(v) < 0.6f * m) u -= 0.3f;
            if (float(v) > 1.2f * m) u -= 0.4f;
            M[b] += std::max(u, 0.0f);
            break;
          }
          case sm_shadows_midtones:
            if (float(v) < m) {
              const float t = float(v) / m;
              M[b] += t;
              S[b] += 1 - t;
              if (float(v) < 0.35f * m) S[b] += 0.85f;
            } else if (v < 175) {
              // Here m <= v < 175, so the divisor is positive.
              const float t = (float(v) - m) / (175.0f - m);
              Hs[b] += 0.5f * t;
              M[b] += 0.5f * (1 - t);
            } else {
              Hs[b] += float(v - 175) / 80.0f;
              if (v > 210) Hs[b] += 0.75f;
            }
            break;
          case sm_lum_Variation:
            // Grows with the distance from the block mean and with brightness; a flat block gives
            // 0.
            V[b] += float(v) * std::sqrt(std::fabs(float(v) - m) / 255.0f) / 255.0f;
            break;
          case sm_hue_Variation: break;
        }
      }
    }
    for (int32_t bx = 0; bx < nx; ++bx) {
      const float cnt = float(int64_t(std::min(bx * s + s, W) - bx * s) * (yb - ya));
      const size_t b = size_t(bx);
      const float sb = S[b] / cnt, mb = M[b] / cnt, hb = Hs[b] / cnt, vb = V[b] / cnt;
      auto clamp01 = [](float c) { return std::clamp(c, 0.0f, 1.0f); };
      // For a block all at level 100 in sm_shadows, S is 0.113 and M 0.887, so c = 0.270 + 0.044 =
      // 0.315 and the coefficient is 80, or 175 inverted. In sm_hilights, level 224 gives H 0.75
      // and M 0.25, so c = 0.85 and 217.
      float c = 0;
      switch (mode) {
        case sm_shadows: c = clamp01(2.4f * sb + 0.05f * mb - 0.35f * hb); break;
        case sm_hilights: c = clamp01(1.2f * hb - 0.2f * mb - 0.6f * sb); break;
        case sm_midtones: c = mb; break;
        case sm_shadows_midtones: c = clamp01(3.2f * sb + 0.8f * mb - 0.3f * hb); break;
        case sm_lum_Variation: c = clamp01(vb); break;
        case sm_hue_Variation: c = 0; break;
      }
      const int32_t q = std::clamp(Round(double(255.0f * c)), 0, 255);
      coeffarray.At(bx, by) = uint8_t(InvertCoef ? 255 - q : q);
    }
  }
}

void TBEMask::GetMap(bool bMultithreaded, const TBeMaskCoeffArray& coeffarray, TIEBitmap* BMP, int32_t blocksize,
                     float radius, bool bApplyBlur) {
  if (!BMP) return;
  const int32_t W = BMP->Width(), H = BMP->Height();
  if (W <= 0 || H <= 0) return;
  const int32_t s = std::max(blocksize, 1);
  // BMP is reshaped and overwritten here, so when it is also the picture the coefficients come
  // from, as in GetFromBMPTones, GetMap_Coefs has to run first. Blocksize must be the one it
  // returned, or the blocks won't line up.
  BMP->Allocate(W, H, ie8g);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = static_cast<uint8_t*>(BMP->GetScanLine(y));
    const int32_t by = y / s;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t bx = x / s;
      row[x] = (bx < coeffarray.Columns && by < coeffarray.Rows) ? coeffarray.At(bx, by) : 0;
    }
  }
  if (bApplyBlur) BlurMap(bMultithreaded, BMP, radius);
}

void TBEMask::BlurMapBand(TObject*, TIEProc_EX_Filter* filter, TIEBitmap* bitmap, const TRect&,
                          const TIEProgressEvent&) {
  // The radius travels as a filter parameter because the multiprocessor passes the filter on to
  // each call. Without the parameter the radius is 0 and GaussianBlur leaves the bitmap alone.
  const TIEProc_EX_Filter_Param* p = filter ? filter->Params()->Param_Byname(u"RADIUS") : nullptr;
  GaussianBlur(bitmap, p ? p->GetValue_double() : 0);
}

void TBEMask::BlurMap(bool bMultithreaded, TIEBitmap* bitmap, double r) {
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  const TIEPixelFormat original = bitmap->PixelFormat();
  // GaussianBlur ignores other formats, so they take a detour through ie24RGB and are converted
  // back at the end.
  const bool convert = original != ie8p && original != ie8g && original != ie24RGB;
  if (convert && !bitmap->ConvertToPixelFormat(ie24RGB)) return;
  // The filter object is reused between calls, so the previous radius is removed first. Filter and
  // multiprocessor belong to the mask, so one mask must not run two blurs at the same time.
  fTempFilter->ClearParams();
  fTempFilter->Params()->AddParam(u"RADIUS", pt_double)->SetValue(r, pt_double);
  const TRect whole(0, 0, bitmap->Width() - 1, bitmap->Height() - 1);
  const int processors = GetProcessorCount();
  if (bMultithreaded && processors > 1) {
    // Round(r) is passed as the extra pixels for each part. BlurMapBand blurs the whole bitmap it
    // receives and GaussianBlur repeats the edge rows, so a part without its neighbours would show
    // a seam.
    const TIEMultiProc_EX_RunResult result = fMaskMTProc->Run(
        uint32_t(processors), bitmap, whole,
        [this](TObject* Sender, TIEProc_EX_Filter* f, TIEBitmap* b, const TRect& rc, const TIEProgressEvent& pr) {
          BlurMapBand(Sender, f, b, rc, pr);
        },
        fTempFilter.get(), uint32_t(std::max(Round(r), 0)), omAddExtraPixels, true);
    if (result == RunAbortedWithError) throw EIEException(IEMultiProcTimeoutMessage);
  } else {
    BlurMapBand(nullptr, fTempFilter.get(), bitmap, whole, nullptr);
  }
  if (convert) bitmap->ConvertToPixelFormat(original);
}

void TBEMask::GetFromBMPTones(bool bMultiThreaded, TBEMaskSmartMode mode, TIEBitmap* theBMP, int32_t radius,
                              bool bInvertMAsk) {
  if (PixelFormatKind(theBMP) == 4 || theBMP->Width() <= 0 || theBMP->Height() <= 0) return;
  // Everything below runs on a copy, since MaskGray and GetMap both overwrite the bitmap they are
  // given.
  TIEBitmap work;
  work.Assign(theBMP);
  // Palette pictures go through ie24RGB as well: their bytes are palette indexes, not tones,
  // although PixelFormatKind puts them with ie8g.
  if (work.PixelFormat() != ie8g) {
    if (work.PixelFormat() != ie24RGB && !work.ConvertToPixelFormat(ie24RGB))
      IERaiseNoMemory("Not enough memory for the tone mask");
    MaskGray(&work);
  }
  TBeMaskCoeffArray coefs;
  int32_t s = 1;
  GetMap_Coefs(coefs, s, &work, float(radius), mode, false);
  // The blur radius is a multiple of the block size, wide enough to smooth the block grid away.
  // Radius 10 gives blocks of 20 and a blur of 62 for midtones or 64 for shadows.
  const float f = mode == sm_midtones ? 3.1f : mode == sm_shadows_midtones ? 3.4f : 3.2f;
  GetMap(bMultiThreaded, coefs, &work, s, float(s) * f, true);
  fBitsperpixel = 8;
  fX1 = 0;
  fY1 = 0;
  // Inversion is applied once, to the finished map; the coefficients above were computed
  // uninverted.
  if (bInvertMAsk)
    LoadfromBMP(&work, true);
  else
    LoadFrom8bitBMP(&work, false);
  fX2 = fWidth - 1;
  fY2 = fHeight - 1;
}

void TBEMask::CopyBitmap(TIEBitmap* Dest, TIEBitmap* Source, int32_t amount, bool alignSourcetoMask,
                         bool bInverted) {
  if (!Dest || !Source) return;
  const int32_t kind = PixelFormatKind(Source);
  if (kind == 4) return;
  if (Dest->PixelFormat() != Source->PixelFormat() && !Dest->ConvertToPixelFormat(Source->PixelFormat())) return;
  const int32_t SW = Source->Width(), SH = Source->Height();
  // The area is the overlap of mask and destination, cut further to what Source can supply.
  // Aligned, Source's top left pixel lies on the mask's origin; otherwise Source and Dest share
  // coordinates. With fX1 = 50, destination column 60 reads source column 10 when aligned and 60
  // when not.
  int32_t x1 = std::max(fX1, 0), y1 = std::max(fY1, 0);
  int32_t x2 = std::min(fX2, Dest->Width() - 1), y2 = std::min(fY2, Dest->Height() - 1);
  // The source pixel read must lie within Source in both placements.
  if (alignSourcetoMask) {
    x2 = int32_t(std::min<int64_t>(x2, int64_t(fX1) + SW - 1));
    y2 = int32_t(std::min<int64_t>(y2, int64_t(fY1) + SH - 1));
  } else {
    x2 = std::min(x2, SW - 1);
    y2 = std::min(y2, SH - 1);
  }
  if (x2 < x1 || y2 < y1) return;
  // Amounts are strengths 0..255; a value beyond would push bytes out of range.
  const int32_t a = std::clamp(amount, 0, 255);
  int32_t wt[256];
  // Precomputes the weight for each mask value. Amount 128 with mask value 200 gives 100, so
  // source 240 over destination 40 becomes (24000 + 6200) / 255 = 118. Weight 255 copies the
  // source byte exactly.
  for (int m = 0; m < 256; ++m) wt[m] = bInverted ? a * (255 - m) / 255 : a * m / 255;
  int32_t bpp = 0, last = 0;
  PixelLayout(kind, false, bpp, last);
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* mrow = Row(y - fY1);
    const int32_t sy = alignSourcetoMask ? y - fY1 : y;
    const int32_t sx0 = alignSourcetoMask ? x1 - fX1 : x1;
    const uint8_t* s = static_cast<const uint8_t*>(Source->GetScanLine(sy)) + int64_t(sx0) * bpp;
    uint8_t* d = static_cast<uint8_t*>(Dest->GetScanLine(y)) + int64_t(x1) * bpp;
    for (int32_t x = x1; x <= x2; ++x, s += bpp, d += bpp) {
      const int32_t w = wt[mrow[x - fX1]];
      if (!w) continue;
      for (int32_t k = 0; k <= last; ++k) d[k] = uint8_t((w * s[k] + (255 - w) * d[k]) / 255);
    }
  }
  Dest->Changed();
}
