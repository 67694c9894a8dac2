#include "apps/tonevale/dialogs/tonedialogs.h"

#include "apps/tonevale/core/gr32.h"
#include "imaging/layers/ieview_intf.h"

void ShowCurvesDialog(const TToneDialogHost& Host) {
  if (!Host.View || Host.View->IsEmpty()) return;
}

bool ShowLevelsDialog(const TToneDialogHost& Host, TBitmap32& OriginalBitmap) {
  (void)Host;
  (void)OriginalBitmap;
  return false;
}
