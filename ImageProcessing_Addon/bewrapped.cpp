// Wrapped processing filters: each ID runs one operation of the processing component on the filter's
// rectangle. The analysis filters, whose result depends on the whole picture, compute on a whole copy
// for a partial full apply and on a 400-pixel reduced pair during a preview.
#include <algorithm>

#include "ImageProcessing_Addon/beengine.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Strings.h"

namespace {
using beparams::P;
using beparams::PInt;
using beparams::PDbl;
using beparams::PBool;

// A filter without the flag counts as a full apply.
bool FullApplyOf(const TIEProc_EX_Filter* f) {
  const TIEProc_EX_Filter_Param* p = P(f, u"Flags_ID1_FullApply");
  return p ? p->GetValue_bool() : true;
}

}  // namespace

// Dispatches on the filter's ID. Each case reads its parameters by name first and then hands one
// operation either to framed, which confines it to the rectangle, or to AnalysisFilter, which
// decides itself what the operation sees. An ID without a case falls to the default branch and
// leaves the picture alone, without a progress call.
void TBE::Wrapped(TIEProc_EX_Filter* f, TIEBitmap* bitmap, const TRect& EditRect,
                  const TIEProgressEvent& FilterProgress) {
  // The plain operations run inside the common rectangle frame.
  auto framed = [&](const std::function<void(TDuvarEzProc*)>& op) {
    RunInRect(bitmap, EditRect, FilterProgress, [&](TIEBitmap* B) {
      // The processor is created for B, the bitmap RunInRect hands over, and not for the outer
      // bitmap, so the operation needs no rectangle of its own. It is destroyed when the lambda
      // ends, also when op throws.
      std::unique_ptr<TDuvarEzProc> proc = CreateTempProc(B, FilterProgress);
      op(proc.get());
    });
  };
  switch (f->ID()) {
    case 1000001: {
      const double radius = PDbl(f, u"RADIUS"), amount = PDbl(f, u"AMOUNT"), threshold = PDbl(f, u"THRESHOLD");
      framed([&](TDuvarEzProc* p) { p->UnsharpMask(radius, amount, threshold); });
      break;
    }
    case 1000002: {
      const double radius = PDbl(f, u"RADIUS");
      framed([&](TDuvarEzProc* p) { p->Blur(radius); });
      break;
    }
    case 1000003: {
      const int32_t hue = PInt(f, u"Hue"), sat = PInt(f, u"Sat"), lum = PInt(f, u"Lum");
      framed([&](TDuvarEzProc* p) { p->HSLvar(hue, sat, lum); });
      break;
    }
    case 1000004: {
      const int32_t hue = PInt(f, u"Hue"), sat = PInt(f, u"Sat"), val = PInt(f, u"VALUE");
      framed([&](TDuvarEzProc* p) { p->HSVvar(hue, sat, val); });
      break;
    }
    case 1000005: framed([](TDuvarEzProc* p) { p->Negative(); }); break;
    case 1000006: {
      const int32_t r = PInt(f, u"INTENSITYRED"), g = PInt(f, u"INTENSITYGREEN"), b = PInt(f, u"INTENSITYBLUE");
      framed([&](TDuvarEzProc* p) { p->IntensityRGBAll(r, g, b); });
      break;
    }
    case 1000007: {
      const int32_t lo = PInt(f, u"LOLIMIT"), hi = PInt(f, u"HILIMIT"), change = PInt(f, u"CHANGE");
      const bool avg = PBool(f, u"USEAVERAGERGB"), dr = PBool(f, u"DORED"), dg = PBool(f, u"DOGREEN"),
                 db = PBool(f, u"DOBLUE");
      framed([&](TDuvarEzProc* p) { p->Intensity(lo, hi, change, avg, dr, dg, db); });
      break;
    }
    case 1000008: {
      const double amount = PDbl(f, u"AMOUNT");
      framed([&](TDuvarEzProc* p) { p->Contrast(amount); });
      break;
    }
    case 1000009: {
      const double amount = PDbl(f, u"AMOUNT");
      framed([&](TDuvarEzProc* p) { p->Contrast2(amount); });
      break;
    }
    case 1000010: {
      const int32_t change = PInt(f, u"CHANGE"), mid = PInt(f, u"MIDPOINT");
      const bool dr = PBool(f, u"DORED"), dg = PBool(f, u"DOGREEN"), db = PBool(f, u"DOBLUE");
      framed([&](TDuvarEzProc* p) { p->Contrast3(change, mid, dr, dg, db); });
      break;
    }
    case 1000011: {
      const double gamma = PDbl(f, u"GAMMA");
      // The three switches are gathered into one channel set. With all of them off nothing is
      // included, yet GammaCorrect is still called with that set.
      TIEChannels ch;
      if (PBool(f, u"DORED")) ch.Include(iecRed);
      if (PBool(f, u"DOGREEN")) ch.Include(iecGreen);
      if (PBool(f, u"DOBLUE")) ch.Include(iecBlue);
      framed([&](TDuvarEzProc* p) { p->GammaCorrect(gamma, ch); });
      break;
    }
    case 1000014: {
      const int32_t br = PInt(f, u"BRIGHTNESS"), co = PInt(f, u"CONTRAST"), sat = PInt(f, u"SAT");
      // Tested before the values, so an unsuitable bitmap still reports 100 percent. When the
      // bitmap is suitable but all three values are 0, the case leaves with neither work nor a
      // progress report.
      if (!CanProcess(bitmap)) {
        DoFilterProgress(this, 100, FilterProgress);
        break;
      }
      if (br == 0 && co == 0 && sat == 0) break;
      framed([&](TDuvarEzProc* p) { p->AdjustBrightnessContrastSaturation(br, co, sat); });
      break;
    }
    case 1000015: {
      const int32_t amount = PInt(f, u"AMOUNT");
      framed([&](TDuvarEzProc* p) { p->AdjustTint(amount); });
      break;
    }
    case 1000016: {
      const int32_t amount = PInt(f, u"AMOUNT");
      framed([&](TDuvarEzProc* p) { p->AdjustSaturation(amount); });
      break;
    }
    case 1000017: {
      const int32_t amount = PInt(f, u"AMOUNT");
      framed([&](TDuvarEzProc* p) { p->AdjustTemperature(amount); });
      break;
    }
    case 1000018: {
      // The call below takes saturation before luminosity, while the catalogue declares LUM first.
      // Reading by name makes the order of declaration irrelevant here.
      const double sat = PDbl(f, u"SAT"), lum = PDbl(f, u"LUM");
      framed([&](TDuvarEzProc* p) { p->AdjustLumSatHistogram(sat, lum); });
      break;
    }
    // ---- automatic enhancement and white balance ----
    case 1000012: {
      const int32_t intensity = PInt(f, u"INTENSITY");
      const double rate = PDbl(f, u"RATE");
      framed([&](TDuvarEzProc* p) { p->AutoSharp(intensity, rate); });
      break;
    }
    case 1000013: {
      const int32_t hue = PInt(f, u"Hue"), sat = PInt(f, u"Sat");
      const double lum = PDbl(f, u"Lum");
      framed([&](TDuvarEzProc* p) { p->Colorize(hue, sat, lum); });
      break;
    }
    case 1000019: {
      const double r = PDbl(f, u"RED"), g = PDbl(f, u"GREEN"), b = PDbl(f, u"BLUE");
      framed([&](TDuvarEzProc* p) { p->WhiteBalance_coef(r, g, b); });
      break;
    }
    case 1000020:
      // The true argument lets a rectangle covering the whole picture run in place even during a
      // preview; a partial preview still goes through the reduced pair.
      AnalysisFilter(bitmap, EditRect, FilterProgress, FullApplyOf(f), true, rbInternalProc,
                     [](TDuvarEzProc* p, TIEBitmap*) { p->WhiteBalance_GrayWorld(); });
      break;
    case 1000021: {
      // The point is given on the whole picture; a reduced copy sees it scaled.
      const int32_t wx = PInt(f, u"WHITEX"), wy = PInt(f, u"WHITEY");
      // FullApply is passed as false whatever the filter's flag says. A whole rectangle therefore
      // runs in place, and a partial one takes the reduced pair.
      AnalysisFilter(bitmap, EditRect, FilterProgress, false, true, rbStretch, [&](TDuvarEzProc* p, TIEBitmap* t) {
        // The target is either the picture itself, with equal sizes on both sides, or the reduced
        // copy. On a copy one tenth as wide, a WHITEX of 1000 lands near column 100.
        const TPoint at = BEScaleToReduced(wx, wy, bitmap->Width(), bitmap->Height(), t->Width(), t->Height());
        p->WhiteBalance_WhiteAt(at.X, at.Y);
      });
      break;
    }
    case 1000022:
      // With false for the in-place argument, a preview of the whole picture also works on the
      // reduced pair; only a full apply of the whole picture runs directly on it.
      AnalysisFilter(bitmap, EditRect, FilterProgress, FullApplyOf(f), false, rbInternalProc,
                     [](TDuvarEzProc* p, TIEBitmap*) { p->WhiteBalance_AutoWhite(); });
      break;
    case 1000023: {
      const int32_t size = PInt(f, u"SUBSAMPLEDSIZE"), slope = PInt(f, u"SLOPE"), cut = PInt(f, u"CUT"),
                    nb = PInt(f, u"NEIGHBOUR");
      // The settings are passed unscaled even when the target is the reduced copy, so a preview
      // can differ somewhat from the full apply.
      AnalysisFilter(bitmap, EditRect, FilterProgress, FullApplyOf(f), false, rbStretch,
                     [&](TDuvarEzProc* p, TIEBitmap*) { p->AutoDuvarEzhance1(size, slope, cut, nb); });
      break;
    }
    case 1000024: {
      const int32_t count = PInt(f, u"SCALECOUNT"), curve = PInt(f, u"SCALECURVE"), high = PInt(f, u"SCALEHIGH");
      const double variance = PDbl(f, u"VARIANCE");
      const bool lum = PBool(f, u"LUMINANCE");
      AnalysisFilter(bitmap, EditRect, FilterProgress, FullApplyOf(f), false, rbStretch,
                     [&](TDuvarEzProc* p, TIEBitmap*) { p->AutoDuvarEzhance2(count, curve, variance, high, lum); });
      break;
    }
    case 1000025: {
      const double gamma = PDbl(f, u"GAMMA");
      const int32_t sat = PInt(f, u"SATURATION");
      AnalysisFilter(bitmap, EditRect, FilterProgress, FullApplyOf(f), false, rbStretch,
                     [&](TDuvarEzProc* p, TIEBitmap*) { p->AutoDuvarEzhance3(gamma, sat); });
      break;
    }
    // ---- end of automatic enhancement ----
    default: break;
  }
}

// ==== analysis filters =================================================================================

void TBE::MakeReducedPair(TIEBitmap* bitmap, TReduceBy reduce, std::unique_ptr<TIEBitmap>& R0,
                          std::unique_ptr<TIEBitmap>& R1) {
  // Builds two equal small pictures: R0 stays as the reference and R1 receives the operation.
  // TransferDifference subtracts one from the other, so the detail lost by reducing cancels out
  // and only the effect of the operation remains.
  const TSize sz = BEReducedPairSize(bitmap->Width(), bitmap->Height());
  R0 = std::make_unique<TIEBitmap>();
  if (reduce == rbInternalProc) {
    R0->Assign(bitmap);
    // fInternalProc outlives this call, while R0 belongs to the caller. The destructor detaches it
    // on leaving the block, also when Resample throws, so that the processor keeps no pointer to a
    // bitmap about to be freed. The guard is declared before attaching to cover that step too.
    struct Detach {
      TDuvarEzProc* p;
      ~Detach() { p->SetAttachedIEBitmap(nullptr); }
    } detach{fInternalProc.get()};
    fInternalProc->SetAttachedIEBitmap(R0.get());
    fInternalProc->Resample(sz.cx, sz.cy, rfFastLinear);
  } else if (bitmap->PixelFormat() == ie24RGB) {
    // The target must exist at its final size before the stretch draws into it. A refused
    // allocation is raised as an error here.
    if (!R0->Allocate(sz.cx, sz.cy, ie24RGB)) IERaiseNoMemory("Not enough memory for the reduced copy");
    bitmap->StretchRectTo(R0.get(), 0, 0, sz.cx, sz.cy, 0, 0, bitmap->Width(), bitmap->Height(), rfLanczos3, 255, 1.0);
  } else {
    // The stretch draws into true colour only: other formats are resampled in their own format.
    R0->Assign(bitmap);
    R0->Resample(sz.cx, sz.cy, rfLanczos3);
  }
  R1 = std::make_unique<TIEBitmap>();
  // Copied from the finished R0 instead of being reduced a second time, so that the two start out
  // identical and an operation that changes nothing gives a difference of 0 everywhere.
  R1->Assign(R0.get());
}

// Adds to each pixel of the rectangle the change the operation made at the matching reduced pixel,
// which keeps the fine detail of the full picture. With 100 in B, 90 in R0 and 110 in R1 the
// result is 120; with 250 in B the sum 270 is clamped to 255.
void TBE::TransferDifference(TIEBitmap* B, const TRect& rect, TIEBitmap* R0, TIEBitmap* R1) {
  if (!B || !R0 || !R1) return;
  const TIEPixelFormat fmt = B->PixelFormat();
  // All three bitmaps must share one format, since the same bpp steps through their rows. If the
  // operation changed the format of R1, nothing is transferred.
  if ((fmt != ie8g && fmt != ie24RGB) || R1->PixelFormat() != fmt || R0->PixelFormat() != fmt) return;
  const int32_t RW = R1->Width(), RH = R1->Height();
  // Rules out division by zero below, and a reference and a result of different size, whose rows
  // and columns would not correspond.
  if (RW <= 0 || RH <= 0 || R0->Width() != RW || R0->Height() != RH || B->Width() <= 0 || B->Height() <= 0) return;
  const double sx = double(RW) / B->Width(), sy = double(RH) / B->Height();
  const TRect r = ClipRect(rect, B->Width(), B->Height());
  const int32_t bpp = fmt == ie8g ? 1 : 3;
  std::vector<int32_t> xs;
  // The source column of each x is worked out once for all rows and stored as a byte offset. With
  // B 1000 wide and RW 400, x = 999 gives 399.6, cut to 399, which is offset 1197 at 3 bytes per
  // pixel. The min keeps rounding from reaching column RW.
  for (int32_t x = r.Left; x <= r.Right; ++x) xs.push_back(std::min(Trunc(x * sx), RW - 1) * bpp);
  for (int32_t y = r.Top; y <= r.Bottom; ++y) {
    const int32_t ys = std::min(Trunc(y * sy), RH - 1);
    const uint8_t* a = static_cast<const uint8_t*>(R0->GetScanLine(ys));
    const uint8_t* b = static_cast<const uint8_t*>(R1->GetScanLine(ys));
    uint8_t* d = static_cast<uint8_t*>(B->GetScanLine(y)) + int64_t(r.Left) * bpp;
    // The sum is formed in int, so it may fall below 0 or exceed 255 for a moment; clamping has to
    // come before the cast, or the byte would wrap round. The offsets in xs already include bpp,
    // while d advances by it.
    for (size_t i = 0; i < xs.size(); ++i, d += bpp)
      for (int32_t k = 0; k < bpp; ++k) d[k] = uint8_t(std::clamp(d[k] + b[xs[i] + k] - a[xs[i] + k], 0, 255));
  }
  B->Changed();
}

// Chooses one of three routes: in place on the picture, on a full copy from which the rectangle is
// copied back, or on a reduced pair whose difference is added to the rectangle. The last one
// serves previews, where speed matters more than exact statistics.
void TBE::AnalysisFilter(TIEBitmap* bitmap, const TRect& EditRect, const TIEProgressEvent& FilterProgress,
                         bool FullApply, bool WholeRunsInPlaceOnPreview, TReduceBy reduce, const TAnalysisOp& op) {
  if (!CanProcess(bitmap)) {
    DoFilterProgress(this, 100, FilterProgress);
    return;
  }
  // The operation receives the target as well as the processor, because the white-point filter
  // needs the target's size to scale its point.
  auto run = [&](TIEBitmap* target) {
    std::unique_ptr<TDuvarEzProc> proc = CreateTempProc(target, FilterProgress);
    op(proc.get(), target);
  };
  const bool whole = IsWholeBitmapRect(EditRect, bitmap->Width(), bitmap->Height());
  if (whole && (FullApply || WholeRunsInPlaceOnPreview)) {
    run(bitmap);
    return;
  }
  // The rectangle is inclusive, so Right equal to Left is still one column wide. A rectangle
  // outside the picture comes out inverted and ends here, before a copy or reduction is made.
  const TRect r = ClipRect(EditRect, bitmap->Width(), bitmap->Height());
  if (r.Right < r.Left || r.Bottom < r.Top) {
    DoFilterProgress(this, 100, FilterProgress);
    return;
  }
  if (FullApply) {
    // The statistics come from the whole picture; only the rectangle is written back.
    TIEBitmap copy;
    copy.Assign(bitmap);
    run(&copy);
    // The +1 turns inclusive edges into sizes: Left 10 and Right 19 give 10 columns. Source and
    // target corner are the same because the copy has the picture's full size.
    copy.CopyRectTo(bitmap, r.Left, r.Top, r.Left, r.Top, r.Right - r.Left + 1, r.Bottom - r.Top + 1, false);
    return;
  }
  // The difference is only transferred onto ie8g and ie24RGB pictures.
  if (bitmap->PixelFormat() != ie8g && bitmap->PixelFormat() != ie24RGB) {
    DoFilterProgress(this, 100, FilterProgress);
    return;
  }
  std::unique_ptr<TIEBitmap> R0, R1;
  MakeReducedPair(bitmap, reduce, R0, R1);
  // Only R1 is processed. Running on R0 as well would make the difference vanish.
  run(R1.get());
  TransferDifference(bitmap, r, R0.get(), R1.get());
}
