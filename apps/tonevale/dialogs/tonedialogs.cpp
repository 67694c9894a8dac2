/*
 * Runs the curves and the levels dialog modally for the main window and, once the dialog has
 * returned, raises a failure it kept, so the caller's guard meets an ordinary exception.
 */
#include "apps/tonevale/dialogs/tonedialogs.h"

#include "apps/tonevale/core/gr32.h"
#include "apps/tonevale/dialogs/curvesdialog.h"
#include "apps/tonevale/dialogs/levelsdialog.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"

void ShowCurvesDialog(const TToneDialogHost& Host) {
  if (!Host.View || Host.View->IsEmpty()) return;
  // Declared before the dialog and so destroyed after it: the preview is unlocked once the dialog
  // is freed.
  TPreviewLockScope Lock(&Host);
  auto Dialog = std::make_unique<TFormCurvesCorrection>(Host);
  FormCurvesCorrection = Dialog.get();
  if (TDuvarEzProc* Proc = Host.View->Proc()) Proc->SaveUndo(ieuImage, false);
  Dialog->LoadPicture(Host.View->IEBitmap());
  Dialog->exec();
  Dialog->Failure.Raise();
}

bool ShowLevelsDialog(const TToneDialogHost& Host, TBitmap32& OriginalBitmap) {
  TfrmGimpLevelsToolDialog Dialog(Host, OriginalBitmap);
  const bool accepted = Dialog.exec() == QDialog::Accepted;
  Dialog.Failure.Raise();
  return accepted;
}
