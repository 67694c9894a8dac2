// Colour reduction and pixel-format conversion of the processing component. These operations act on the
// whole working buffer (the selection is ignored) and take their own undo snapshot.
#include <algorithm>
#include <climits>

#include "imaging/extras/ieformatconv.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/proc/colour/iecolorreduce.h"
#include "imaging/util/iemsg.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/Graphics.h"

namespace {

const TIEPixelFormatSet kServiceFormats{ie1g, ie8p, ie8g, ie16g, ie24RGB, ieCMYK, ie48RGB};

// The undo step of a conversion built beside the picture: it joins once the result is in.
TIEUndoStep Snapshot(TDuvarEzProc& p, const TIEProcOp& Op) {
  return p.AutoUndo() ? p.PrepareUndo(IEProcOpCaption(Op), ieuImage, true, Op.ID) : TIEUndoStep();
}

// Black and white as a colour count below 3 asks for it.
void ToBlackAndWhite(TIEBitmap* b, TIEDitherMethod DitherMethod, TProgressRec& pr) {
  if (DitherMethod == ieOrdered)
    _ConvertToBWOrdered(b, pr);
  else
    _ConvertToBWThreshold(b, -1, pr);
}

}  // namespace

void TDuvarEzProc::ConvertTo(int32_t NumColors, TIEDitherMethod DitherMethod) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return;
  String caption = IEProcOpCaption(IEOP_ConvertToColors);
  if (const size_t at = caption.find(u"%d"); at != String::npos) {
    const std::string n = IntToStr(NumColors);
    caption.replace(at, 2, String(n.begin(), n.end()));
  }
  // Converted in place: a conversion that fails puts the picture back, with no undo entry.
  ietone::RunWholeFramed(*this, caption, IEOP_ConvertToColors.ID, [&](TIEBitmap*) {
    TProgressRec pr{OnProgress, this};
    if (NumColors < 3) {
      ToBlackAndWhite(fIEBitmap, DitherMethod, pr);
    } else if (NumColors <= 1024) {
      if (DitherMethod == ieDithering && NumColors <= 256) {
        TIEBitmap t;
        IEPrepareResult(&t, fIEBitmap);
        IEColorFloydSteinberg(fIEBitmap, &t, NumColors);
        // A platform bitmap holds no palette picture.
        if (fIEBitmap->Location() == ieTBitmap) t.SetPixelFormat(ie24RGB);
        if (!t.IsEmpty()) IEPutResult(fIEBitmap, &t, true);
      } else {
        _ConvertToEx(fIEBitmap, NumColors, nullptr, OnProgress, this);
      }
    }
  });
  DoFinishWork();
}

void TDuvarEzProc::ConvertToPalette(int32_t NumColors, std::span<TRGB> Palette, TIEDitherMethod DitherMethod) {
  if (NumColors == 0) return;
  // A palette too short for what would be written is refused before anything changes.
  const size_t needed = NumColors < 3 ? 2 : NumColors <= 1024 ? size_t(NumColors) : 0;
  if (Palette.size() < needed) return;
  if (!MakeConsistentBitmap({ie24RGB}, true)) return;
  ietone::RunWholeFramed(*this, IEProcOpCaption(IEOP_ConvertToPalette), IEOP_ConvertToPalette.ID, [&](TIEBitmap*) {
    TProgressRec pr{OnProgress, this};
    if (NumColors < 3) {
      ToBlackAndWhite(fIEBitmap, DitherMethod, pr);
      Palette[0] = TRGB{0, 0, 0};
      Palette[1] = TRGB{255, 255, 255};
    } else if (NumColors <= 1024) {
      _ConvertToEx(fIEBitmap, NumColors, Palette.data(), OnProgress, this);
    }
  });
  DoFinishWork();
}

void TDuvarEzProc::ConvertToBWOrdered() {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return;
  ietone::RunWholeFramed(*this, IEProcOpCaption(IEOP_ConvertToBWOrdered), IEOP_ConvertToBWOrdered.ID, [&](TIEBitmap*) {
    TProgressRec pr{OnProgress, this};
    _ConvertToBWOrdered(fIEBitmap, pr);
  });
  DoFinishWork();
}

void TDuvarEzProc::ConvertToBWThreshold(int32_t Threshold) {
  if (!MakeConsistentBitmap({ie24RGB}, true)) return;
  ietone::RunWholeFramed(*this, IEProcOpCaption(IEOP_ConvertToBWThreshold), IEOP_ConvertToBWThreshold.ID, [&](TIEBitmap*) {
    TProgressRec pr{OnProgress, this};
    _ConvertToBWThreshold(fIEBitmap, Threshold, pr);
  });
  DoFinishWork();
}

void TDuvarEzProc::ConvertTo24Bit() {
  if (fIEBitmap && fIEBitmap->PixelFormat() != ie1g) return;
  if (fBitmap && fBitmap->PixelFormat() != pf1bit) return;
  if (!MakeConsistentBitmap({ie1g}, true)) return;
  TIEUndoStep undo = Snapshot(*this, IEOP_ConvertTo24Bit);
  TProgressRec pr{OnProgress, this};
  // Converted beside the picture, which takes the result whole (without an alpha channel, as a
  // reallocation of the picture would leave it).
  TIEBitmap r;
  IEPrepareResult(&r, fIEBitmap);
  _Conv1to24Ex(fIEBitmap, &r, pr);
  if (!r.IsEmpty()) {
    IEPutResult(fIEBitmap, &r);
    undo.Commit();
  }
  Update();
  DoFinishWork();
}

bool TDuvarEzProc::ConvertThroughService(TIEWICFormatConverter& Converter, TIEPixelFormat PixelFormat,
                                         bool CheckParametersOnly, const TIEProcOp& Op) {
  if (!MakeConsistentBitmap(kServiceFormats, true)) return false;
  TProgressRec pr{OnProgress, this};
  TIEBitmap r;
  IEPrepareResult(&r, fIEBitmap);
  const bool possible = Converter.Convert(fIEBitmap, &r, PixelFormat, true, pr);
  if (CheckParametersOnly) {
    DoFinishWork();
    return possible;
  }
  // A conversion the converter refuses takes no undo entry and leaves the picture as it is.
  if (!possible) return false;
  TIEUndoStep undo = Snapshot(*this, Op);
  const bool done = Converter.Convert(fIEBitmap, &r, PixelFormat, false, pr);
  if (done) {
    CheckLegacyBitmap(r.PixelFormat());
    IEPutResult(fIEBitmap, &r, true);
    undo.Commit();
    Update();
  }
  DoFinishWork();
  return done;
}

bool TDuvarEzProc::ConvertTo(TIEPixelFormat PixelFormat, TIEPaletteType PaletteType, TIEDitherType DitherType,
                             bool CheckParametersOnly) {
  TIEWICFormatConverter c;
  c.PaletteType = int32_t(PaletteType) + 1;
  c.DitherType = int32_t(DitherType);
  return ConvertThroughService(c, PixelFormat, CheckParametersOnly, IEOP_ConvertToPixelFormat);
}

bool TDuvarEzProc::ConvertTo(TIEPixelFormat PixelFormat, std::span<const TRGB> Palette, TIEDitherType DitherType,
                             bool CheckParametersOnly) {
  TIEWICFormatConverter c;
  c.PaletteType = 0;
  c.SetPalette(Palette.data(), static_cast<int32_t>(std::min<size_t>(Palette.size(), INT32_MAX)));
  c.DitherType = int32_t(DitherType);
  return ConvertThroughService(c, PixelFormat, CheckParametersOnly, IEOP_ConvertToGivenPalette);
}
