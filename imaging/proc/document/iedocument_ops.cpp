// Document operations and comparisons of the processing component.
#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/io/ieimage.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/util/iegeom.h"
#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"

using ietone::RunFramed;

namespace {
using ietone::RunWhole;

}  // namespace

// A PixelsCount of 0 returns before the frame starts, so no snapshot is taken. NoiseColor only
// selects between two cases: 1 and 255 both pass true, and 0 passes false.
void TDuvarEzProc::RemoveIsolatedPixels(int32_t NoiseColor, int32_t PixelsCount) {
  if (PixelsCount == 0) return;
  RunFramed(*this, {ie1g}, IEOP_RemoveIsolatedPixels,
            [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
              IERemoveIsolatedPixels1Bit(b, x1, y1, x2, y2, NoiseColor != 0, PixelsCount, OnProgress, this);
            });
}

// The bitmap check comes before the test of Iterations, so it runs even for a call with 0
// iterations. The rectangle handed over by the frame is ignored and _kf_kfill receives the bitmap
// alone.
void TDuvarEzProc::RemoveNoise(int32_t Iterations, bool InvertImage) {
  CheckHaveValidBitmap();
  if (Iterations == 0) return;
  // The frame takes the snapshot before the format check but keeps it only when the call is accepted.
  RunFramed(*this, {ie1g}, IEOP_RemoveNoise, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    _kf_kfill(b, true, true, Iterations, 3, InvertImage);
  });
}

void TDuvarEzProc::ConvertToBW_FloydSteinberg() {
  RunWhole(*this, {ie24RGB}, IEOP_ConvertToBW_FloydSteinberg, [&](TIEBitmap* b) { _IEfsdither(b, OnProgress, this); });
}

// A window below 2 leaves the picture as it is. The same bitmap is passed as source and
// destination, so IELocalBinarize has to cope with working in place.
void TDuvarEzProc::ConvertToBWLocalThreshold(int32_t WinSize, TIEThreshMode Mode, int32_t Offset) {
  CheckHaveValidBitmap();
  if (WinSize < 2) return;
  RunWhole(*this, {ie24RGB}, IEOP_ConvertToBWLocalThreshold,
           [&](TIEBitmap* b) { IELocalBinarize(b, b, WinSize, Mode, Offset, OnProgress, this); });
}

// The ten measures are written only by _IEComputeDiff. After an early return they still hold the
// caller's values, and false then means that the pictures could not be compared, not that they
// differ.
bool TDuvarEzProc::ComputeImageEquality(TIEBitmap* SecondImage, double& psnr_min, double& psnr_max, double& mse_min,
                                        double& mse_max, double& rmse_min, double& rmse_max, double& pae_min,
                                        double& pae_max, double& mae_min, double& mae_max) {
  if (!SecondImage || !MakeConsistentBitmap({}, true)) return false;
  TIEBitmap* b = fIEBitmap;
  // The pictures are compared pixel for pixel, so both must be 24-bit and equal in each dimension:
  // 100 x 50 against 50 x 100 returns false although the pixel counts match.
  if (b->PixelFormat() != ie24RGB || SecondImage->PixelFormat() != ie24RGB || b->Width() != SecondImage->Width() ||
      b->Height() != SecondImage->Height())
    return false;
  bool equal = false;
  _IEComputeDiff(b, SecondImage, psnr_min, psnr_max, mse_min, mse_max, rmse_min, rmse_max, pae_min, pae_max, mae_min,
                 mae_max, equal);
  DoFinishWork();
  return equal;
}

// Returns 0 without touching DiffBitmap when SecondImage is null or the own picture is refused.
double TDuvarEzProc::CompareWith(TIEBitmap* SecondImage, TIEBitmap* DiffBitmap) {
  if (!SecondImage || !MakeConsistentBitmap({}, true)) return 0;
  const double r = IECompareImages(fIEBitmap, SecondImage, DiffBitmap);
  DoFinishWork();
  return r;
}

double TDuvarEzProc::CompareHistogramWith(TIEBitmap* SecondImage, TIECmpMode Mode, bool GrayScale) {
  if (!SecondImage || !MakeConsistentBitmap({ie24RGB}, true)) return 0;
  const double r = IECompareImagesHistogram(fIEBitmap, SecondImage, Mode, GrayScale);
  DoFinishWork();
  return r;
}

// When the analysis cannot begin, both vectors keep their old contents, because they are cleared
// only inside _CalcDensityHistogram. The mask is not passed on, so the profiles cover the full
// rectangle.
void TDuvarEzProc::CalcDensityHistogram(std::vector<int32_t>& VertHist, std::vector<int32_t>& HorizHist,
                                        int32_t norm_vert, int32_t norm_horiz) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  if (!BeginImageAnalysis({}, x1, y1, x2, y2, pb, mask)) return;
  _CalcDensityHistogram(pb, x1, y1, x2, y2, OnProgress, this, VertHist, HorizHist, norm_vert, norm_horiz);
  // Pairs with BeginImageAnalysis and must get the same pb; the early return above skips it
  // because nothing was begun.
  EndImageAnalysis(pb);
  DoFinishWork();
}

// Compares how abruptly the row sums and the column sums change. Lines of text running across make
// the row profile jump, which gives 0; a rougher column profile gives 90, and a tie gives 0.
int32_t TDuvarEzProc::CalcOrientation() {
  if (!MakeConsistentBitmap({}, true)) return 0;
  std::vector<int32_t> vert, horiz;
  // The selection plays no part here: the whole picture is measured. Both profiles are scaled to a
  // peak of 1000, so a wide or tall page does not favour one of them.
  _CalcDensityHistogram(fIEBitmap, 0, 0, fIEBitmap->Width(), fIEBitmap->Height(), OnProgress, this, vert, horiz, 1000,
                        1000);
  auto steps = [](const std::vector<int32_t>& h) {
    double r = 0;
    // Written as i + 1 < size because size() - 1 would wrap round for an empty profile. The
    // profile {0, 1000, 0} gives 2000000, while {900, 1000, 900} gives only 20000.
    for (size_t i = 0; i + 1 < h.size(); ++i) {
      const double d = static_cast<double>(h[i + 1]) - h[i];
      r += d * d;
    }
    return r;
  };
  const int32_t result = steps(horiz) > steps(vert) ? 90 : 0;
  DoFinishWork();
  return result;
}

// The second argument is 0.0 here and StartingAngle in SkewDetectionFine, the same values the two
// detectors return for an empty picture.
double TDuvarEzProc::SkewDetection(int32_t ResampleWidth, int32_t AngleRange, double Precision, bool EdgeDetect) {
  return RunImageAnalysis({ie1g, ie24RGB}, 0.0, [&](TIEBitmap* pb, TIEMask*, int32_t, int32_t, int32_t, int32_t) {
    return _IESkewDetection(pb, ResampleWidth, AngleRange, Precision, EdgeDetect, OnProgress, this);
  });
}

// The result is the full angle, StartingAngle plus the best offset, not the correction alone.
double TDuvarEzProc::SkewDetectionFine(double StartingAngle, double resolution, int32_t range, bool maxQuality) {
  return RunImageAnalysis({ie1g, ie24RGB}, StartingAngle,
                          [&](TIEBitmap* pb, TIEMask*, int32_t, int32_t, int32_t, int32_t) {
                            return _IESkewDetectionFine(pb, StartingAngle, resolution, range, maxQuality,
                                                        OnProgress, this);
                          });
}

void TDuvarEzProc::RotateAndCrop(double Angle, TIEAntialiasMode AntiAliasMode, double Rate,
                                 TIECropAlgorithm CropAlgorithm) {
  if (!MakeConsistentBitmap({}, true)) return;
  if (fAutoUndo) {
    const String caption = IEProcOpCaption(IEOP_RotateAndCrop) +
                           UTF8ToString(std::string(" ").append(IntToStr(Trunc(DuvarEzRotateAngleToAngle(Angle)))).append("\u00B0"));
    // Saved before any pixel changes. The caption carries the converted angle cut to whole
    // degrees, so 12.7 is shown as 12.
    SaveUndo(caption, ieuImage, true, IEOP_RotateAndCrop.ID);
  }
  // Taken before the turn, because Rotate changes the bitmap's size and both size calculations
  // need the unturned one.
  const int32_t w0 = fIEBitmap->Width(), h0 = fIEBitmap->Height();
  int32_t w = w0, h = h0;
  // Rate matters only to the document calculation. When the result is false, w and h keep the
  // original size and neither path below cuts.
  const bool finite = CropAlgorithm == iecaAngledPhoto ? CalcUnRotateSize_Photo(w0, h0, Angle, w, h)
                                                       : CalcUnRotateSize_Document(w0, h0, Rate, Angle, w, h);
  // The cut keeps the centre of the turned picture, as a centred canvas resize cuts it.
  auto cut = [&](TIEBitmap* b) {
    const int32_t rw = b->Width(), rh = b->Height();
    // The calculated size can be negative or exceed the turned picture, so it is held between 1
    // and the real size. The inner max keeps the bounds in order for an empty picture.
    const int32_t cw = std::clamp(w, 1, std::max(rw, 1)), ch = std::clamp(h, 1, std::max(rh, 1));
    // Right and Bottom are inclusive: a cut of 100 from a width of 120 runs from 10 to 109, hence
    // the + 1 wherever a size is taken back from the rectangle.
    return TRect((rw - cw) / 2, (rh - ch) / 2, (rw - cw) / 2 + cw - 1, (rh - ch) / 2 + ch - 1);
  };
  if (fAutoUndo) {
    // The turn and the cut record their own undo entries.
    Rotate(Angle, AntiAliasMode, -1);
    if (!finite) return;
    const TRect r = cut(fIEBitmap);
    ImageResize(r.Right - r.Left + 1, r.Bottom - r.Top + 1, iehCenter, ievCenter, 255);
    return;
  }
  // Without undo the picture is turned and cut aside and put in once: the picture changes in one step,
  // which leaves it as it was when it fails, wherever it is kept (a lent platform bitmap too).
  if (Angle == 0 || !std::isfinite(Angle)) return;
  // Memory that runs short raises, with the picture as it was.
  TIEBitmap work;
  IEPrepareResult(&work, fIEBitmap);
  work.Assign(fIEBitmap);
  // An Assign that ran short shows up as a wrong size, and is caught here before the copy is
  // turned.
  if (work.Width() != w0 || work.Height() != h0) IERaiseNoMemoryFor(w0, h0);
  work.RotateEx(Angle, AntiAliasMode, Background(), OnProgress, this);
  DoFinishWork();
  if (finite && (work.Width() >= 2 || work.Height() >= 2)) {
    const TRect r = cut(&work);
    work.Crop(r);
    // The buffer's cut leaves the copy uncut when memory runs short.
    if (work.Width() != r.Right - r.Left + 1 || work.Height() != r.Bottom - r.Top + 1)
      IERaiseNoMemoryFor(r.Right - r.Left + 1, r.Bottom - r.Top + 1);
  }
  IEPutResult(fIEBitmap, &work);
  Update();
  DoFinishWork();
}

// With AntiAlias false, the given AntiAliasMode is replaced by ierNone. This form always uses the
// document calculation.
void TDuvarEzProc::RotateAndCrop(double Angle, bool AntiAlias, TIEAntialiasMode AntiAliasMode, double Rate) {
  RotateAndCrop(Angle, AntiAlias ? AntiAliasMode : ierNone, Rate, iecaSkewedDocument);
}
