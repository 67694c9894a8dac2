// Fill, paint mark, deinterlace, the Fourier-image wrappers, the crop to the visible area and the
// resolution queries of the processing component.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/extras/ieftimage.h"
#include "imaging/io/duvarezio.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/draw/iefill.h"
#include "imaging/proc/geometry/iegeomops.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/system/Desktop.h"

using ietone::RunFramed;

// Runs operations on the component's current picture and answers its resolution queries. Fill,
// PaintMark and FTClearZone hand a pixel routine to RunFramed, which passes it the buffer and
// rectangle to work on. Deinterlace, the other Fourier methods and CropTransparentBorder first
// call MakeConsistentBitmap, leave if it refuses, and then use fIEBitmap themselves. The DPI
// getters touch no pixels.
void TDuvarEzProc::Fill(TRGB FillColor) {
  RunFramed(*this, {}, IEOP_Fill, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _Fill(b, x1, y1, x2, y2, FillColor, OnProgress, this);
  });
}

void TDuvarEzProc::Fill(TColor FillColor) { Fill(TColor2TRGB(FillColor)); }

void TDuvarEzProc::PaintMark(int32_t Frequency, TRGB Color) {
  RunFramed(*this, {ie24RGB}, IEOP_PaintMark, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    _IEPaintMark(b, x1, y1, x2, y2, Frequency, Color, OnProgress, this);
  });
}

void TDuvarEzProc::Deinterlace(TIEDeinterlaceMode mode) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return;
  TIEBitmap* b = fIEBitmap;
  const int32_t W = b->Width(), H = b->Height();
  // iedDiscard skips the measurement and always rewrites the rows; the other modes go on only when
  // the picture passes the threshold below.
  if (mode != iedDiscard) {
    // The test only reads: the picture changes only when it shows interlacing.
    const auto& s = IEGlobalSettings();
    const int32_t cR = s.RedToGrayCoef, cG = s.GreenToGrayCoef, cB = s.BlueToGrayCoef;
    auto gray = [&](const TRGB& p) { return (p.r * cR + p.g * cG + p.b * cB) / 100; };
    double sum = 0;
    std::vector<TRGB> upper(size_t(W > 0 ? W : 0));
    for (int32_t i = 0; i < H - 2; i += 2) {
      // The upper row is copied out because fetching the next row may replace the memory this
      // pointer refers to.
      std::memcpy(upper.data(), b->GetScanLine(i), upper.size() * sizeof(TRGB));
      const TRGB* lower = static_cast<const TRGB*>(b->GetScanLine(i + 1));
      for (int32_t x = 0; x < W; ++x) sum += std::abs(gray(upper[size_t(x)]) - gray(lower[x]));
    }
    // The sum covers row pairs but is divided by all pixels, so the threshold is about twice as
    // strict as it looks. With H = 100 there are 49 pairs, and an average grey difference d gives
    // 0.49 * d, which exceeds 5.0 only when d is above about 10.2.
    const double pixels = double(W) * double(H);
    const double mean = pixels > 0 ? sum / pixels : 0;
    if (mean <= 5.0) {
      // Nothing to fix: the step is taken all the same, as the operation ran.
      if (fAutoUndo) SaveUndo(IEProcOpCaption(IEOP_Deinterlace), ieuImage, true, IEOP_Deinterlace.ID);
      MessageBeep(0);
      DoFinishWork();
      Update();
      return;
    }
  }
  // Through a copy: a buffer kept in a file shows one row at a time. A copy refused leaves the picture and
  // the undo lists as they were.
  std::vector<uint8_t> row(size_t(b->RowLen()));
  ietone::RunWholeFramed(*this, IEProcOpCaption(IEOP_Deinterlace), IEOP_Deinterlace.ID, [&](TIEBitmap* bmp) {
    // Each row r replaces the one above it, counting from the bottom. With H = 4, row 3 goes to 2
    // and row 1 to 0; with H = 5, row 4 goes to 3 and row 2 to 1, and row 0 stays as it is.
    for (int32_t r = H - 1; r >= 1; r -= 2) {
      std::memcpy(row.data(), bmp->GetScanLine(r), row.size());
      std::memcpy(bmp->GetScanLine(r - 1), row.data(), row.size());
    }
  });
  DoFinishWork();
}

std::unique_ptr<TIEFtImage> TDuvarEzProc::FTCreateImage(TIEFtImageType ImageType, int32_t NewWidth,
                                                        int32_t NewHeight) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return nullptr;
  TIEBitmap* source = fIEBitmap;
  std::unique_ptr<TIEBitmap> resized;
  if (NewWidth >= 0 || NewHeight >= 0) {
    const int64_t W = fIEBitmap->Width(), H = fIEBitmap->Height();
    // One negative size is derived from the other in 64 bits, keeping the proportions: an 800 x
    // 600 picture with NewWidth 400 and NewHeight -1 gives 600 * 400 / 800 = 300. Two negative
    // sizes skip this block and use the picture unscaled.
    int64_t nw = NewWidth, nh = NewHeight;
    if (nw < 0)
      nw = H > 0 ? W * nh / H : 0;
    else if (nh < 0)
      nh = W > 0 ? H * nw / W : 0;
    // Also catches a derived side that the integer division brought down to 0.
    if (nw < 1 || nh < 1 || nw > INT32_MAX || nh > INT32_MAX) return nullptr;
    resized = std::make_unique<TIEBitmap>();
    if (!resized->Allocate(int32_t(nw), int32_t(nh), fIEBitmap->PixelFormat())) return nullptr;
    _IEBmpStretchEx(fIEBitmap, resized.get());
    source = resized.get();
  }
  auto ft = std::make_unique<TIEFtImage>();
  ft->OnProgress = OnProgress;
  ft->BuildFT(source, ImageType);
  resized.reset();
  DoFinishWork();
  return ft;
}

void TDuvarEzProc::FTConvertFrom(TIEFtImage* ft) {
  if (!ft || !MakeConsistentBitmap({}, true)) return;
  ft->BuildBitmap(fIEBitmap);
  Update();
  DoFinishWork();
}

void TDuvarEzProc::FTDisplayFrom(TIEFtImage* ft) {
  if (!ft || !MakeConsistentBitmap({}, true)) return;
  ft->GetFTImage(fIEBitmap);
  Update();
  DoFinishWork();
}

void TDuvarEzProc::FTClearZone(int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, bool GrayScale) {
  RunFramed(*this, {ie24RGB}, IEOP_FTClearZone, [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Two rectangles travel together: x1..y2 comes from the frame, tx1..ty2 is the caller's zone.
    IEFTClearZone(b, x1, y1, x2, y2, tx1, ty1, tx2, ty2, GrayScale, OnProgress, this);
  });
}

void TDuvarEzProc::CropTransparentBorder() {
  if (!MakeConsistentBitmap({}, true)) return;
  const TRect r = IEGetVisibleArea(fIEBitmap);
  if (r.Right < 0 || r.Bottom < 0) return;
  // Crop runs with automatic undo off. The flag must be restored on the exception path too, or
  // later operations would go on without undo.
  const bool keep = fAutoUndo;
  fAutoUndo = false;
  try {
    Crop(r);
  } catch (...) {
    fAutoUndo = keep;
    throw;
  }
  fAutoUndo = keep;
}

int32_t TDuvarEzProc::GetDPIX() {
  // The default also serves when the attached object is of another class or has no IO component,
  // since the cast or the lookup then yields null.
  if (auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView))
    if (TDuvarEzIO* io = dv->GetDuvarEzIO()) return io->Params().DpiX;
  return IEGlobalSettings().DefaultDPIX;
}

int32_t TDuvarEzProc::GetDPIY() {
  if (auto* dv = dynamic_cast<TDuvarEzView*>(fDuvarEzView))
    if (TDuvarEzIO* io = dv->GetDuvarEzIO()) return io->Params().DpiY;
  return IEGlobalSettings().DefaultDPIY;
}
