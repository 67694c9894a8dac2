// Soft and inner shadows over the Gaussian blur of the alpha channel.
#include "imaging/proc/effects/ieshadow.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/io/ieimage.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/filters/iefilter.h"
#include "imaging/proc/filters/iegblur.h"
#include "platform/core/SysUtils.h"

namespace {

// A shift of a whole side or more moves everything out of a picture of that side; limiting it to that
// keeps the moved rectangle's coordinates inside the integers.
int32_t ClampShift(int32_t Offset, int32_t Side) { return std::clamp(Offset, -Side, Side); }

// Applies the shadow rules to the pixels of columns x1..x2 and rows y1..y2 (inclusive, within the
// picture): ao the alpha before the blur (none: opaque), alpha holding the blurred, shifted one.
void ShadowPixels(TIEBitmap* bitmap, TIEBitmap* oldalpha, TIEBitmap* alpha, int32_t x1, int32_t y1, int32_t x2,
                  int32_t y2, int32_t Intensity, TRGB ShadowColor, bool DivideOneBit) {
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie24RGB && pf != ie1g) return;
  std::vector<uint8_t> opaque(oldalpha ? 0 : size_t(x2) + 1, 255);
  const double e = 3 - std::clamp(Intensity, 0, 100) / 100.0 * 2;
  const auto Faded = [e](int32_t an) { return static_cast<uint8_t>(e == 1 ? an : Trunc(an / e)); };
  const uint8_t sc[3] = {ShadowColor.b, ShadowColor.g, ShadowColor.r};
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* ao = oldalpha ? static_cast<const uint8_t*>(oldalpha->GetScanLine(y)) : opaque.data();
    uint8_t* an = static_cast<uint8_t*>(alpha->GetScanLine(y));
    uint8_t* row = static_cast<uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = x1; x <= x2; ++x) {
      const int32_t o = ao[x], n = an[x];
      if (pf == ie24RGB) {
        uint8_t* p = row + static_cast<size_t>(x) * 3;
        if (o == 0 && n != 0) {
          p[0] = sc[0];
          p[1] = sc[1];
          p[2] = sc[2];
          an[x] = Faded(n);
        } else if (o > 0 && o < 255) {
          const double f = n / 255.0, u = o / 255.0;
          for (int c = 0; c < 3; ++c) {
            const int32_t sh = Trunc((1 - f) * p[c] + f * sc[c]);
            p[c] = static_cast<uint8_t>(std::clamp(Trunc((1 - u) * sh + u * p[c]), 0, 255));
          }
          an[x] = static_cast<uint8_t>(std::clamp(Trunc((u + f * (1 - u)) * 255), 0, 255));
        } else {
          an[x] = static_cast<uint8_t>(o);
        }
      } else {
        if (o != 0 || o == n) {
          an[x] = static_cast<uint8_t>(o);
        } else {
          row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
          an[x] = DivideOneBit ? Faded(n) : static_cast<uint8_t>(n);
        }
      }
    }
  }
}

}  // namespace

void _IEAddSoftShadow(TIEBitmap* bitmap, double radius, int32_t OffSetX, int32_t OffSetY, int32_t Intensity,
                      bool AdaptBitmap, TRGB ShadowColor, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  // Everything that needs memory is had before the picture changes: a grown picture is made beside it
  // (as the buffer's resize would copy it) and taken over at the end, and the shadow is blurred in a new
  // alpha channel that replaces the old one, which keeps serving as the alpha before the blur.
  TIEBitmap grown;
  TIEBitmap* work = bitmap;
  if (AdaptBitmap) {
    const int64_t s = IESoftShadowSize(radius, OffSetX, OffSetY);
    const int64_t nw = bitmap->Width() + s, nh = bitmap->Height() + s;
    // A margin no picture can have is not added (as Resize refuses sizes above the pixel limit).
    if (nw <= INT32_MAX && nh <= INT32_MAX && !IEAbovePixelLimit(int32_t(nw), int32_t(nh))) {
      const int32_t W = bitmap->Width(), H = bitmap->Height();
      // Centred, the new area black and transparent.
      const int32_t dx = int32_t((nw - W) / 2), dy = int32_t((nh - H) / 2);
      IEPrepareResult(&grown, bitmap);
      IEAllocateOrRaise(&grown, int32_t(nw), int32_t(nh), bitmap->PixelFormat());
      if (bitmap->PixelFormat() == ie8p) bitmap->CopyPaletteTo(&grown);
      grown.Fill(0.0);
      bitmap->CopyRectTo(&grown, 0, 0, dx, dy, W, H, false);
      TIEBitmap* ga = grown.GetAlphaChannel();
      if (!ga || ga->Width() != nw || ga->Height() != nh) IERaiseNoMemoryFor(nw, nh);
      ga->Fill(0.0);
      if (TIEBitmap* a = bitmap->GetAlphaChannelOpt())
        a->CopyRectTo(ga, 0, 0, dx, dy, W, H, false);
      else
        ga->FillRect(dx, dy, dx + W - 1, dy + H - 1, 255);
      work = &grown;
    }
  }
  const int32_t W = work->Width(), H = work->Height();
  TIEBitmap* oldalpha = work->GetAlphaChannelOpt();
  std::unique_ptr<TIEBitmap> alpha = TIEBitmap::CreateAsAlphaChannel(W, H, work->Location());
  if (!alpha || alpha->Width() != W || alpha->Height() != H) IERaiseNoMemoryFor(W, H);
  if (oldalpha) oldalpha->CopyRectTo(alpha.get(), 0, 0, 0, 0, W, H, false);
  alpha->SetFull(false);
  _IEGBlur(alpha.get(), radius, fOnProgress, Sender);
  if (OffSetX != 0 || OffSetY != 0)
    alpha->MoveRegion(0, 0, W - 1, H - 1, ClampShift(OffSetX, W), ClampShift(OffSetY, H), 0, true);
  ShadowPixels(work, oldalpha, alpha.get(), 0, 0, W - 1, H - 1, Intensity, ShadowColor, true);
  work->ReplaceAlphaChannel(std::move(alpha));
  work->Changed();
  if (work == &grown) IEPutResult(bitmap, &grown);
}

void _IEAddInnerShadow(TIEBitmap* bitmap, double radius, int32_t OffSetX, int32_t OffSetY, TRGB ShadowColor,
                       const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  // A missing alpha channel is made aside and put in only once the blurred copy is had: memory that runs
  // short leaves the picture as it was.
  std::unique_ptr<TIEBitmap> made;
  TIEBitmap* alpha = bitmap->GetAlphaChannelOpt();
  if (!alpha) {
    made = TIEBitmap::CreateAsAlphaChannel(W, H, bitmap->Location());
    if (!made || made->Width() != W || made->Height() != H) IERaiseNoMemoryFor(W, H);
    alpha = made.get();
  }
  alpha->SetFull(false);
  const int32_t sz = IESoftShadowSize(radius, OffSetX, OffSetY);
  // With a margin of at least one pixel on every side the copy is the alpha padded with zeros, so the
  // shadow at (x, y) is the zero-padded blurred alpha at (x - OffSetX, y - OffSetY). Past the blur's
  // reach that is 0: a wider margin than kMargin changes nothing, and big radii or offsets would ask for
  // a copy far larger than the picture.
  constexpr int32_t kMargin = 128;
  static_assert(kMargin > 100, "the blur reaches at most 100 samples");
  const bool capped = sz / 2 > kMargin;
  const int32_t h = capped ? kMargin : sz / 2;
  TIEBitmap tmp;
  tmp.SetLocation(ieMemory);
  tmp.Assign(alpha);
  if (capped)
    tmp.Resize(W + 2 * kMargin, H + 2 * kMargin, 0.0, 0, iehCenter, ievCenter);
  else
    tmp.Resize(W + sz, H + sz, 0.0, 0, iehCenter, ievCenter);
  if (tmp.Width() < W + 2 * h || tmp.Height() < H + 2 * h) return;  // no memory for the margin
  _IEGBlur(&tmp, radius, fOnProgress, Sender);
  if (!capped && (OffSetX != 0 || OffSetY != 0))
    tmp.MoveRegion(0, 0, tmp.Width() - 1, tmp.Height() - 1, OffSetX, OffSetY, 0, true);
  if (made) bitmap->ReplaceAlphaChannel(std::move(made));
  if (bitmap->PixelFormat() != ie24RGB) return;
  // The capped copy is read shifted instead of moved; rows and columns outside it read 0.
  const int64_t sx = capped ? int64_t(h) - OffSetX : h, sy = capped ? int64_t(h) - OffSetY : h;
  const int64_t tw = tmp.Width(), th = tmp.Height();
  const int32_t sc[3] = {ShadowColor.b, ShadowColor.g, ShadowColor.r};
  for (int32_t y = 0; y < H; ++y) {
    const int64_t ty = y + sy;
    const uint8_t* a = ty >= 0 && ty < th ? static_cast<const uint8_t*>(tmp.GetScanLine(int32_t(ty))) : nullptr;
    uint8_t* p = static_cast<uint8_t*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < W; ++x, p += 3) {
      const int64_t tx = x + sx;
      const int32_t av = a && tx >= 0 && tx < tw ? a[tx] : 0;
      const int32_t t = (255 - av) * 1024;
      // Arithmetic shift: a floor, also for colours above the shadow's.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] + ((t * (sc[c] - p[c])) >> 18));
    }
  }
  bitmap->Changed();
}

int32_t _IEAddSoftShadowRect(TIEBitmap* bitmap, double radius, int32_t OffSetX, int32_t OffSetY, int32_t Intensity,
                             TRGB ShadowColor, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const bool box = radius == 0;
  const int32_t s = IESoftShadowSize(box ? 2.0 : radius, OffSetX, OffSetY), h = s / 2;
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return s;
  const int32_t W = bitmap->Width(), H = bitmap->Height();
  TIEBitmap* alpha = bitmap->GetAlphaChannel();
  alpha->SetFull(false);
  TIEBitmap oldalpha;
  oldalpha.SetLocation(ieMemory);
  oldalpha.Assign(alpha);
  const auto lim = [](int64_t v, int32_t n) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, n - 1)); };
  const int32_t bx1 = lim(int64_t(x1) - h, W), by1 = lim(int64_t(y1) - h, H);
  const int32_t bx2 = lim(int64_t(x2) + h, W), by2 = lim(int64_t(y2) + h, H);
  if (box) {
    // The "Blur" preset's coefficients, without needing the preset list.
    const TGraphFilter blur{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9};
    _ApplyFilter8g(alpha, blur, bx1, by1, bx2 + 1, by2 + 1);
  } else {
    _IEGBlurRect8(alpha, bx1, by1, bx2, by2, radius);
  }
  if ((OffSetX != 0 || OffSetY != 0) && bx2 >= bx1 && by2 >= by1)
    alpha->MoveRegion(bx1, by1, bx2, by2, bx1 + ClampShift(OffSetX, W), by1 + ClampShift(OffSetY, H), 0, true);
  const int32_t px1 = lim(int64_t(x1) - s, W), py1 = lim(int64_t(y1) - s, H);
  const int32_t px2 = lim(int64_t(x2) + s, W), py2 = lim(int64_t(y2) + s, H);
  if (px2 >= px1 && py2 >= py1)
    ShadowPixels(bitmap, &oldalpha, alpha, px1, py1, px2, py2, Intensity, ShadowColor, false);
  bitmap->Changed();
  return s;
}
