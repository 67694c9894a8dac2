/*
 * Sets up the picture dialogs, the previews dialog and the kept-memory timer, then hands control
 * to RunProgramWindow, whose result is the exit code, so the set-up must come first.
 */
#include "apps/mixhaven/startup.h"

#include "apps/app_idle.h"
#include "apps/mixhaven/mixhaven.h"
#include "imaging_ui/iepicturedialogs.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/ui/ProgramWindow.h"

int MixhavenMain(const std::function<int(TfrmMixhaven*)>& BeforeRun) {
  InstallPictureDialogs();
  InstallPreviewsDialog();
  StartKeptMemoryTimer();
  // No pending messages run before the splash goes.
  return RunProgramWindow<TfrmMixhaven>({"Aqua Light Slate", "Pictorell++Mixhaven", "Mixhaven", 646, 333, false},
                                        BeforeRun);
}
