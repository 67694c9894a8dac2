/*
 * Installs the dialogs and starts the timer before RunProgramWindow takes over with the main
 * window; its result is returned to the caller.
 */
#include "apps/tonevale/startup.h"

#include "apps/app_idle.h"
#include "apps/tonevale/glowmend.h"
#include "imaging_ui/iepicturedialogs.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/ui/ProgramWindow.h"

int TonevaleMain(const std::function<int(TGlowmend*)>& BeforeRun) {
  InstallPictureDialogs();
  InstallPreviewsDialog();
  StartKeptMemoryTimer();
  return RunProgramWindow<TGlowmend>({"Aqua Light Slate", "Tonevale", "Tonevale", 645, 325, true}, BeforeRun);
}
