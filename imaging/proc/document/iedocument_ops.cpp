// Document operations and comparisons of the processing component.
#include <algorithm>
#include <memory>

#include "imaging/io/ieimage.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/frame/ieresult.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/util/iegeom.h"
#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"

using ietone::RunFramed;

namespace {
using ietone::RunWhole;

}  // namespace

void TDuvarEzProc::RemoveIsolatedPixels(int32_t NoiseColor, int32_t PixelsCount) {
  if (PixelsCount == 0) return;
  RunFramed(*this, {ie1g}, IEOP_RemoveIsolatedPixels,
            [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
              IERemoveIsolatedPixels1Bit(b, x1, y1, x2, y2, NoiseColor != 0, PixelsCount, OnProgress, this);
            });
}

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

void TDuvarEzProc::ConvertToBWLocalThreshold(int32_t WinSize, TIEThreshMode Mode, int32_t Offset) {
  CheckHaveValidBitmap();
  if (WinSize < 2) return;
  RunWhole(*this, {ie24RGB}, IEOP_ConvertToBWLocalThreshold,
           [&](TIEBitmap* b) { IELocalBinarize(b, b, WinSize, Mode, Offset, OnProgress, this); });
}

bool TDuvarEzProc::ComputeImageEquality(TIEBitmap* SecondImage, double& psnr_min, double& psnr_max, double& mse_min,
                                        double& mse_max, double& rmse_min, double& rmse_max, double& pae_min,
                                        double& pae_max, double& mae_min, double& mae_max) {
  if (!SecondImage || !MakeConsistentBitmap({}, true)) return false;
  TIEBitmap* b = fIEBitmap;
  if (b->PixelFormat() != ie24RGB || SecondImage->PixelFormat() != ie24RGB || b->Width() != SecondImage->Width() ||
      b->Height() != SecondImage->Height())
    return false;
  bool equal = false;
  _IEComputeDiff(b, SecondImage, psnr_min, psnr_max, mse_min, mse_max, rmse_min, rmse_max, pae_min, pae_max, mae_min,
                 mae_max, equal);
  DoFinishWork();
  return equal;
}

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

void TDuvarEzProc::CalcDensityHistogram(std::vector<int32_t>& VertHist, std::vector<int32_t>& HorizHist,
                                        int32_t norm_vert, int32_t norm_horiz) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  if (!BeginImageAnalysis({}, x1, y1, x2, y2, pb, mask)) return;
  _CalcDensityHistogram(pb, x1, y1, x2, y2, OnProgress, this, VertHist, HorizHist, norm_vert, norm_horiz);
  EndImageAnalysis(pb);
  DoFinishWork();
}

int32_t TDuvarEzProc::CalcOrientation() {
  if (!MakeConsistentBitmap({}, true)) return 0;
  std::vector<int32_t> vert, horiz;
  _CalcDensityHistogram(fIEBitmap, 0, 0, fIEBitmap->Width(), fIEBitmap->Height(), OnProgress, this, vert, horiz, 1000,
                        1000);
  auto steps = [](const std::vector<int32_t>& h) {
    double r = 0;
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

double TDuvarEzProc::SkewDetection(int32_t ResampleWidth, int32_t AngleRange, double Precision, bool EdgeDetect) {
  return RunImageAnalysis({ie1g, ie24RGB}, 0.0, [&](TIEBitmap* pb, TIEMask*, int32_t, int32_t, int32_t, int32_t) {
    return _IESkewDetection(pb, ResampleWidth, AngleRange, Precision, EdgeDetect, OnProgress, this);
  });
}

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
    SaveUndo(caption, ieuImage, true, IEOP_RotateAndCrop.ID);
  }
  const int32_t w0 = fIEBitmap->Width(), h0 = fIEBitmap->Height();
  int32_t w = w0, h = h0;
  const bool finite = CropAlgorithm == iecaAngledPhoto ? CalcUnRotateSize_Photo(w0, h0, Angle, w, h)
                                                       : CalcUnRotateSize_Document(w0, h0, Rate, Angle, w, h);
  // Without automatic undo the cut picture's memory is had before the picture turns, so that memory
  // running short cannot leave it turned but uncut.
  TIEBitmap cut;
  const TIEPixelFormat pf = fIEBitmap->PixelFormat();
  const bool alpha = fIEBitmap->HasAlphaChannel();
  if (finite && !fAutoUndo && w >= 1 && h >= 1 && !IEAbovePixelLimit(w, h)) {
    IEPrepareResult(&cut, fIEBitmap);
    if (!cut.Allocate(w, h, pf)) return;
    TIEBitmap* ca = alpha ? cut.GetAlphaChannel() : nullptr;
    if (alpha && (!ca || ca->Width() != w || ca->Height() != h)) return;
  }
  const void* storage = fIEBitmap->IsEmpty() ? nullptr : fIEBitmap->GetScanLine(0);
  Rotate(Angle, AntiAliasMode, -1);
  // A rule without a finite size (near 45 degrees, Rate -1) leaves the turned picture whole; other sizes
  // stay within the turned picture.
  if (!finite) return;
  const int32_t rw = fIEBitmap->Width(), rh = fIEBitmap->Height();
  const int32_t cw = std::clamp(w, 1, std::max(rw, 1)), ch = std::clamp(h, 1, std::max(rh, 1));
  if (cut.Width() == cw && cut.Height() == ch && fIEBitmap->PixelFormat() == pf &&
      fIEBitmap->HasAlphaChannel() == alpha && (rw >= 2 || rh >= 2)) {
    // A turn that memory refused in silence leaves the picture whole and uncut.
    const bool turned = rw != w0 || rh != h0 || fIEBitmap->GetScanLine(0) != storage;
    if (!turned || (cw == rw && ch == rh)) return;
    // The centre of the turned picture, as the canvas resize cuts it; it covers the whole cut picture.
    if (pf == ie8p) fIEBitmap->CopyPaletteTo(&cut);
    fIEBitmap->CopyRectTo(&cut, (rw - cw) / 2, (rh - ch) / 2, 0, 0, cw, ch, true);
    IEPutResult(fIEBitmap, &cut);
    if (TIEBitmap* a = fIEBitmap->GetAlphaChannelOpt()) a->SyncFull();
    Update();
    DoFinishWork();
    return;
  }
  ImageResize(cw, ch, iehCenter, ievCenter, 255);
}

void TDuvarEzProc::RotateAndCrop(double Angle, bool AntiAlias, TIEAntialiasMode AntiAliasMode, double Rate) {
  RotateAndCrop(Angle, AntiAlias ? AntiAliasMode : ierNone, Rate, iecaSkewedDocument);
}
