// Geometry operations of the processing component: each works on the whole working buffer, takes one
// undo snapshot and commits through Update.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>

#include "imaging/io/ieimage.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/geometry/iegeomops.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iepixfmt.h"

namespace {

String IntText(int64_t v) {
  const std::string s = IntToStr(v);
  return String(s.begin(), s.end());
}

// Replaces the "%d" placeholders of a caption in order.
String FormatInts(String Text, std::initializer_list<int64_t> Values) {
  size_t at = 0;
  for (int64_t v : Values) {
    at = Text.find(u"%d", at);
    if (at == String::npos) break;
    const String n = IntText(v);
    Text.replace(at, 2, n);
    at += n.size();
  }
  return Text;
}

constexpr TRect kUnsetRect{0, 0, -1, -1};

// A size no buffer may have: the caller learns that nothing happened.
[[noreturn]] void SizeAboveLimit(int64_t Width, int64_t Height) {
  throw EIEException("The image size of " + IntToStr(Width) + " x " + IntToStr(Height) +
                     " pixels exceeds the limit of " + IntToStr(IEGetMaxImagePixels()) + " pixels");
}

bool AboveLimit(int64_t Width, int64_t Height) {
  return Width > INT32_MAX || Height > INT32_MAX || IEAbovePixelLimit(int32_t(Width), int32_t(Height));
}

// Fills the whole buffer with the background, with its own undo snapshot ("Clear").
void ClearToBackground(TDuvarEzProc& p) {
  if (!p.MakeConsistentBitmap(TIEPixelFormatSet(), true)) return;
  if (p.AutoUndo()) p.SaveUndo(IEProcOpCaption(IEOP_Clear), ieuImage, true, IEOP_Clear.ID);
  p.IEBitmap()->Fill(static_cast<double>(p.Background()));
  p.Update();
  p.DoFinishWork();
}

// Runs the buffer's canvas resize to Width x Height as ImageResize does: an alpha channel is made first
// (opaque) when FillAlpha is below 255, so that the new area can take it, and with Clear the picture
// (below 2 x 2) is filled with Background first. The buffer's own resize leaves it as it was when memory
// runs short; then both are undone too and the shortage raises, so that the caller can tell it from done.
// The buffer reports a change through Changed only.
void ResizeCanvas(TIEBitmap* b, int32_t Width, int32_t Height, double Background, int32_t FillAlpha, bool Clear,
                  const std::function<void()>& Resize) {
  const bool modified = b->Modified();
  const bool made = FillAlpha < 255 && !b->HasAlphaChannel();
  if (made) {
    TIEBitmap* a = b->GetAlphaChannel();
    if (!a || a->Width() != b->Width() || a->Height() != b->Height()) {
      b->RemoveAlphaChannel(false);
      IERaiseNoMemoryFor(b->Width(), b->Height());
    }
  }
  // The one pixel a cleared picture has, to be put back.
  uint8_t pixel[8] = {};
  const size_t pixelBytes = size_t(std::clamp((b->BitCount() + 7) / 8, 0, 8));
  const bool full = b->Full();
  const bool cleared = Clear && !b->IsEmpty();
  if (cleared) std::memcpy(pixel, b->GetScanLine(0), pixelBytes);
  auto undo = [&] {
    if (cleared) {
      std::memcpy(b->GetScanLine(0), pixel, pixelBytes);
      b->SetFull(full);
    }
    if (made) b->RemoveAlphaChannel(false);
  };
  b->SetModified(false);
  try {
    if (cleared) {
      b->Fill(Background);
      b->SetModified(false);
    }
    Resize();
    if (b->Width() != Width || b->Height() != Height) IERaiseNoMemoryFor(Width, Height);
  } catch (...) {
    if (!b->Modified()) undo();
    b->fModified = true;
    throw;
  }
  b->fModified = b->fModified || modified;
}

// The change holds: its step joins, and the picture is shown and the work finished also when a save-undo
// handler raises, which then passes on.
void CommitShown(TDuvarEzProc& P, TIEUndoStep& Undo) {
  std::exception_ptr raised;
  try {
    Undo.Commit();
  } catch (...) {
    raised = std::current_exception();
  }
  P.Update();
  P.DoFinishWork();
  if (raised) std::rethrow_exception(raised);
}

}  // namespace

void TDuvarEzProc::ResampleTo(TIEBitmap* Target, int32_t TargetWidth, int32_t TargetHeight,
                              TResampleFilter FilterType, bool bMaintainAspectRatio) {
  if (!Target || Target == fIEBitmap) return;
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return;
  const int32_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
  if (w == 0 || h == 0) return;
  if (!_IEAdjustResampleDimensions(TargetWidth, TargetHeight, w, h, bMaintainAspectRatio)) return;
  IEAllocateOrRaise(Target, TargetWidth, TargetHeight, fIEBitmap->PixelFormat());
  _IEResampleIEBitmap(fIEBitmap, Target, FilterType, OnProgress, this);
  DoFinishWork();
}

void TDuvarEzProc::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType,
                            bool bMaintainAspectRatio) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return;
  if (fIEBitmap->Width() == 0 || fIEBitmap->Height() == 0) return;
  if (fIEBitmap->Width() == NewWidth && fIEBitmap->Height() == NewHeight) return;
  // Sizes that resample nothing must not take a snapshot or blank the picture.
  int32_t tw = NewWidth, th = NewHeight;
  if (!_IEAdjustResampleDimensions(tw, th, fIEBitmap->Width(), fIEBitmap->Height(), bMaintainAspectRatio)) return;
  if (IEAbovePixelLimit(tw, th)) SizeAboveLimit(tw, th);
  auto tmp = std::make_unique<TIEBitmap>();
  IEPrepareResult(tmp.get(), fIEBitmap);
  // A result that cannot be had raises with the picture as it was, and no undo entry.
  ResampleTo(tmp.get(), NewWidth, NewHeight, FilterType, bMaintainAspectRatio);
  if (tmp->IsEmpty()) IERaiseNoMemoryFor(tw, th);
  TIEUndoStep undo;
  if (fAutoUndo) undo = PrepareUndo(IEProcOpCaption(IEOP_Resample), ieuImage, true, IEOP_Resample.ID);
  // The result's storage takes the picture's place: nothing is left to run short of.
  IEPutResult(fIEBitmap, tmp.get());
  CommitShown(*this, undo);
}

void TDuvarEzProc::Resample(double ScaleBy, TResampleFilter FilterType) {
  if (!fIEBitmap || fIEBitmap->Width() == 0 || fIEBitmap->Height() == 0 || ScaleBy == 0 || !std::isfinite(ScaleBy))
    return;
  const double nw = fIEBitmap->Width() * ScaleBy, nh = fIEBitmap->Height() * ScaleBy;
  // Sizes beyond any buffer are refused before they reach integer arithmetic.
  if (std::fabs(nw) > 1e9 || std::fabs(nh) > 1e9) SizeAboveLimit(Trunc64(std::fabs(nw)), Trunc64(std::fabs(nh)));
  Resample(Round(nw), Round(nh), FilterType, false);
}

void TDuvarEzProc::Rotate(double Angle, TIEAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  if (Angle == 0 || !std::isfinite(Angle)) return;
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return;
  if (BackgroundColor == -1) BackgroundColor = Background();
  // A stopped rotation leaves the picture and both undo lists as they were.
  BeginWholeImageProcessing(
      IEProcOpCaption(IEOP_Rotate) + u" " + IntText(Trunc64(DuvarEzRotateAngleToAngle(Angle))) + u"\u00B0",
      IEOP_Rotate.ID);
  try {
    fIEBitmap->RotateEx(Angle, AntiAliasMode, BackgroundColor, OnProgress, this);
  } catch (...) {
    AbortImageProcessing(fIEBitmap);
    throw;
  }
  EndImageProcessing(fIEBitmap, nullptr);
  DoFinishWork();
}

void TDuvarEzProc::Rotate(double Angle, bool AntiAlias, TIEAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  Rotate(Angle, AntiAlias ? AntiAliasMode : ierNone, BackgroundColor);
}

void TDuvarEzProc::Flip(TFlipDir dir) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return;
  const TIEProcOp& op = dir == fdHorizontal ? IEOP_FlipHorizontal : IEOP_FlipVertical;
  BeginWholeImageProcessing(iemsg(80) + u" " + iemsg(dir == fdHorizontal ? 81 : 82), op.ID);
  try {
    _FlipEx(fIEBitmap, dir, OnProgress, this);
  } catch (...) {
    AbortImageProcessing(fIEBitmap);
    throw;
  }
  EndImageProcessing(fIEBitmap, nullptr);
  DoFinishWork();
}

void TDuvarEzProc::ImageResize(int32_t newWidth, int32_t newHeight, TIEHAlign HorizAlign, TIEVAlign VertAlign,
                               int32_t FillAlpha) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return;
  if (newWidth <= 0 || newHeight <= 0) return;
  if (IEAbovePixelLimit(newWidth, newHeight)) SizeAboveLimit(newWidth, newHeight);
  if (fIEBitmap->Width() == newWidth && fIEBitmap->Height() == newHeight) return;
  // The resize leaves the picture as it was when it fails: its undo step joins only once it holds.
  TIEUndoStep undo;
  if (fAutoUndo)
    undo = PrepareUndo(FormatInts(IEProcOpCaption(IEOP_ImageResize), {newWidth, newHeight}), ieuImage, true,
                       IEOP_ImageResize.ID);
  // A picture below 2 x 2 is cleared to the background first: with automatic undo as its own step, after
  // this one's (the clearing stays whatever the resize does).
  const bool clear = fIEBitmap->Width() < 2 && fIEBitmap->Height() < 2;
  if (clear && fAutoUndo) {
    undo.Commit();
    ClearToBackground(*this);
  }
  const double bk = static_cast<double>(Background());
  ResizeCanvas(fIEBitmap, newWidth, newHeight, bk, FillAlpha, clear && !fAutoUndo,
               [&] { fIEBitmap->Resize(newWidth, newHeight, bk, FillAlpha, HorizAlign, VertAlign); });
  CommitShown(*this, undo);
}

void TDuvarEzProc::ImageResize(int32_t AddLeft, int32_t AddTop, int32_t AddRight, int32_t AddBottom,
                               int32_t FillAlpha) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return;
  if (AddLeft == 0 && AddTop == 0 && AddRight == 0 && AddBottom == 0) return;
  const int64_t nw = int64_t(AddLeft) + fIEBitmap->Width() + AddRight;
  const int64_t nh = int64_t(AddTop) + fIEBitmap->Height() + AddBottom;
  if (nw <= 0 || nh <= 0) return;
  if (AboveLimit(nw, nh)) SizeAboveLimit(nw, nh);
  if (fIEBitmap->Width() < 2 && fIEBitmap->Height() < 2) {
    ImageResize(int32_t(nw), int32_t(nh), iehLeft, ievTop, FillAlpha);
    return;
  }
  TIEUndoStep undo;
  if (fAutoUndo)
    undo = PrepareUndo(FormatInts(IEProcOpCaption(IEOP_ImageResize), {nw, nh}), ieuImage, true, IEOP_ImageResize.ID);
  const double bk = static_cast<double>(Background());
  ResizeCanvas(fIEBitmap, int32_t(nw), int32_t(nh), bk, FillAlpha, false,
               [&] { fIEBitmap->Resize(AddLeft, AddTop, AddRight, AddBottom, bk, FillAlpha); });
  CommitShown(*this, undo);
}

void TDuvarEzProc::Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return;
  if (x1 == 0 && y1 == 0 && x2 == fIEBitmap->Width() - 1 && y2 == fIEBitmap->Height() - 1) return;
  if (x2 < x1 || y2 < y1) return;
  TIEUndoStep undo;
  if (fAutoUndo) undo = PrepareUndo(IEProcOpCaption(IEOP_Crop), ieuImage, true, IEOP_Crop.ID);
  // The buffer cuts the rectangle as it lies within the picture, and leaves the picture as it was when
  // memory runs short: the caller learns that, and no undo step joins.
  const int32_t w = std::min(x2, fIEBitmap->Width() - 1) - std::max(x1, 0) + 1;
  const int32_t h = std::min(y2, fIEBitmap->Height() - 1) - std::max(y1, 0) + 1;
  const bool cuts = w > 0 && h > 0 && (w != fIEBitmap->Width() || h != fIEBitmap->Height());
  fIEBitmap->Crop(x1, y1, x2, y2);
  if (cuts && (fIEBitmap->Width() != w || fIEBitmap->Height() != h)) IERaiseNoMemoryFor(w, h);
  CommitShown(*this, undo);
}

void TDuvarEzProc::Crop(const TRect& Rect) { Crop(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom); }

void TDuvarEzProc::Crop(const TRect& Rectangle, double Rotation, TIEAntialiasMode AntialiasMode) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return;
  if (Rectangle.Right < Rectangle.Left || Rectangle.Bottom < Rectangle.Top || !IECropFits(Rectangle, Rotation)) return;
  // A crop that fails puts the picture back from the snapshot, which then adds no entry.
  BeginWholeImageProcessing(IEProcOpCaption(IEOP_Crop), IEOP_Crop.ID);
  try {
    IECrop(fIEBitmap, Rectangle, Rotation, AntialiasMode);
  } catch (...) {
    AbortImageProcessing(fIEBitmap);
    throw;
  }
  EndImageProcessing(fIEBitmap, nullptr);
  DoFinishWork();
}

void TDuvarEzProc::Crop(std::span<const TIE2DPoint> Quadrilater) {
  if (Quadrilater.size() != 4) return;
  if (!MakeConsistentBitmap(TIEPixelFormatSet{ie8g, ie24RGB, ieCMYK, ieCIELab, ie32RGB}, true)) return;
  // A crop that fails puts the picture back from the snapshot, which then adds no entry.
  BeginWholeImageProcessing(IEProcOpCaption(IEOP_Crop), IEOP_Crop.ID);
  try {
    IEPerspectiveCrop(fIEBitmap, Quadrilater);
  } catch (...) {
    AbortImageProcessing(fIEBitmap);
    throw;
  }
  EndImageProcessing(fIEBitmap, nullptr);
  DoFinishWork();
}

TRect TDuvarEzProc::AutoCrop(int32_t Tolerance, TRGB Background, bool DoCrop) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return kUnsetRect;
  const TRect r = IEAutoCrop(fIEBitmap, Tolerance, Background);
  if (DoCrop) Crop(r);
  return r;
}

TRect TDuvarEzProc::AutoCrop(int32_t Tolerance, TColor Background, bool DoCrop) {
  return AutoCrop(Tolerance, TColor2TRGB(Background), DoCrop);
}

TRect TDuvarEzProc::AutoCrop2(double BorderRate, bool DoCrop) {
  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true) || !(BorderRate > 0)) return kUnsetRect;
  const TRect r = IEAutoCrop2(fIEBitmap, BorderRate);
  if (DoCrop) Crop(r);
  return r;
}
