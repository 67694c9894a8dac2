// The processor's preview call: hands a copy of the picture (or of the selection) to the preview dialog
// and writes the accepted result back with one undo entry.
#include "imaging/proc/frame/iepreviews.h"

#include <cmath>

#include "imaging/bitmaps/iemask.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/util/iesettings.h"
#include "imaging/view/ieviewsettings.h"
#include "platform/core/Strings.h"

std::function<TIEPreviewsForm*(TComponent* Owner)> IECreatePreviewsFormHook;

namespace {

// Every pixel of the W x H picture fully selected (255 in an 8-bit mask, set in a 1-bit one). The pixels
// are read, not the mask's full flag: a wrong answer would write outside the selection.
bool SelectsEveryPixel(TIEMask* mask, int32_t W, int32_t H) {
  if (mask->Width() < W || mask->Height() < H || !mask->HasBits()) return false;
  const int32_t bpp = mask->BitsPerPixel();
  if (bpp != 8 && bpp != 1) return false;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = mask->GetScanLine(y);
    if (bpp == 8) {
      for (int32_t x = 0; x < W; ++x)
        if (row[x] != 255) return false;
    } else {
      for (int32_t x = 0; x < W; ++x)
        if (mask->GetPixel(x, y) == 0) return false;
    }
  }
  return true;
}

}  // namespace

bool TDuvarEzProc::DoPreviews(TPreviewEffects pe, bool IsResizeable, int32_t FormWidth, int32_t FormHeight,
                              int32_t FormLeft, int32_t FormTop) {
  CheckHaveValidBitmap();
  bool Result = false;

  // The attached view does not paint while the dialog works on its picture; every exit unlocks it and
  // reports the end.
  struct TFinish {
    TDuvarEzProc* Proc;
    TCanvas* Canvas;
    ~TFinish() {
      if (Canvas) Canvas->Unlock();
      Proc->DoFinishWork();
    }
  } finish{this, fDuvarEzView ? fDuvarEzView->GetCanvas() : nullptr};
  if (finish.Canvas) finish.Canvas->Lock();

  if (!MakeConsistentBitmap(TIEPixelFormatSet(), true)) return false;
  if (fIEBitmap->Width() < 2 && fIEBitmap->Height() < 2) return false;
  if (fIEBitmap->Width() < 1 || fIEBitmap->Height() < 1) return false;

  int32_t x1, y1, x2, y2, polyCount;
  std::vector<TPoint> poly;
  TIEMask* mask = nullptr;
  const bool selected = GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
  if (x2 - x1 < 1 || y2 - y1 < 1) return false;

  if (!IECreatePreviewsFormHook) return false;
  TIEPreviewsForm* dlg = IECreatePreviewsFormHook(this);
  if (!dlg) return false;
  // Released on every exit; the owner (this processor) frees it when it goes first.
  struct TRelease {
    TIEPreviewsForm* Form;
    ~TRelease() { Form->Release(); }
  } release{dlg};

  if (IsResizeable) {
    dlg->SetBorderStyle(bsSizeable);
    dlg->SetBorderIcons(TBorderIcons{biSystemMenu, biMaximize});
  } else {
    dlg->SetBorderStyle(bsDialog);
    dlg->SetBorderIcons(TBorderIcons{biSystemMenu});
  }

  auto* attached = dynamic_cast<TDuvarEzView*>(fDuvarEzView);
  const TColor back = Background();
  dlg->DuvarEz1->SetBackground(back);
  dlg->DuvarEz2->SetBackground(back);
  dlg->SetBackgroundPanelsColor(back);
  if (attached) {
    dlg->DuvarEz1->SetEnableAlphaChannel(attached->EnableAlphaChannel());
    dlg->DuvarEz2->SetEnableAlphaChannel(attached->EnableAlphaChannel());
  }

  // Size: the given one, else the one stored by the last call, else the designed client size at the
  // dialog's density.
  const TIPDialogParams* params = fIPDialogParams;
  const double scale = dlg->PixelsPerInch() / 96.0;
  if (FormWidth >= 1)
    dlg->SetWidth(FormWidth);
  else if (params && params->DialogWidth >= 1)
    dlg->SetWidth(params->DialogWidth);
  else
    dlg->SetClientWidth(static_cast<int32_t>(std::trunc(scale * 554)));
  if (FormHeight >= 1)
    dlg->SetHeight(FormHeight);
  else if (params && params->DialogHeight >= 1)
    dlg->SetHeight(params->DialogHeight);
  else
    dlg->SetClientHeight(static_cast<int32_t>(std::trunc(scale * 422)));
  if (FormLeft < 0 && FormTop < 0) {
    dlg->SetPosition(poScreenCenter);
  } else {
    dlg->SetPosition(poDesigned);
    dlg->SetLeft(FormLeft);
    dlg->SetTop(FormTop);
  }

  dlg->DefaultLockPreview = fPreviewsParams.Contains(prppDefaultLockPreview);
  dlg->ShowReset = fPreviewsParams.Contains(prppShowResetButton);
  dlg->HardReset = fPreviewsParams.Contains(prppHardReset);
  dlg->ResetAllTabs = !fPreviewsParams.Contains(prppResetSelectedTab);
  dlg->UpdateLanguage();

  dlg->SetFont(fPreviewFontEnabled ? *fPreviewFont : *IEGetDefaultDialogFont());
  dlg->ProgressCallback = OnProgress;
  dlg->ProgressSender = this;

  dlg->DuvarEz1->SetLegacyBitmap(false);
  dlg->SetFiltersInitialDir(StringToUTF8(fFiltersInitialDir));

  TIEBitmap* work = dlg->DuvarEz1->IEBitmap();
  // Refused, the dialog cannot show: said as a shortage, not taken for a Cancel.
  if (!work->Allocate(x2 - x1, y2 - y1, fIEBitmap->PixelFormat())) IERaiseNoMemoryFor(x2 - x1, y2 - y1);
  if (fIEBitmap->PixelFormat() == ie8p || fIEBitmap->PixelFormat() == ie1g) fIEBitmap->CopyPaletteTo(work);
  fIEBitmap->CopyRectTo(work, x1, y1, 0, 0, x2 - x1, y2 - y1, true);
  dlg->DuvarEz1->Proc()->MakeConsistentBitmap(TIEPixelFormatSet{ie24RGB}, true);
  dlg->DuvarEz1->Update();
  dlg->Refresh();

  dlg->Effects = pe;
  dlg->InitialPage = -1;
  dlg->DialogParams = fIPDialogParams;
  dlg->OpList = &fPreviewsLog;
  if (attached) {
    dlg->DuvarEz1->SetMouseWheelParams(attached->MouseWheelParams());
    dlg->DuvarEz2->SetMouseWheelParams(attached->MouseWheelParams());
  }

  if (OnPreview) OnPreview(this, dlg);

  const TModalResult answer = dlg->ShowModal();
  // The picture is untouched until here: a preview or page refused memory ended the dialog.
  if (dlg->Failure) std::rethrow_exception(dlg->Failure);
  if (answer == mrOk) {
    Result = true;
    if (dlg->DefaultLockPreview)
      fPreviewsParams.Include(prppDefaultLockPreview);
    else
      fPreviewsParams.Exclude(prppDefaultLockPreview);
    // The step joins once the result is in: a result that cannot be put in leaves the undo lists as they were.
    TIEUndoStep undo;
    if (fAutoUndo) undo = PrepareUndo(dlg->UndoCaption, ieuImage, true, IEOP_DoPreviews.ID);
    MakeConsistentBitmap(TIEPixelFormatSet{ie24RGB}, true);
    TIEBitmap* res = dlg->DuvarEz1->IEBitmap();
    const int32_t W = fIEBitmap->Width(), H = fIEBitmap->Height();
    // The result replaces the picture (and may change its size) unless a selection leaves part of it
    // out; then it goes through the mask at the selection's place.
    // A selection whose box spans the picture still leaves out every pixel its mask does not hold: only
    // a mask that selects each pixel fully stands for the whole picture.
    const bool whole = !selected || !mask || mask->IsEmpty() ||
                       (x1 <= 0 && y1 <= 0 && x2 >= W && y2 >= H && SelectsEveryPixel(mask, W, H));
    if (whole) {
      // A new size refused leaves the picture whole: the result must not be cut into it.
      if ((W != res->Width() || H != res->Height()) && !fIEBitmap->Allocate(res->Width(), res->Height(), ie24RGB))
        IERaiseNoMemoryFor(res->Width(), res->Height());
      res->CopyRectTo(fIEBitmap, 0, 0, x1, y1, res->Width(), res->Height(), true);
      if (fIEBitmap->HasAlphaChannel()) fIEBitmap->AlphaChannel()->SyncFull();
    } else {
      mask->CopyIEBitmap(fIEBitmap, res, false, true, false);
    }
    undo.Commit();
    Update();
  }

  if (fIPDialogParams) {
    fIPDialogParams->DialogWidth = dlg->Width();
    fIPDialogParams->DialogHeight = dlg->Height();
  }
  return Result;
}
