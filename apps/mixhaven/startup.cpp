#include "apps/mixhaven/startup.h"

#include <memory>

#include "apps/mixhaven/mixhaven.h"
#include "imaging_ui/iepicturedialogs.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/system/Application.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/SplashForm.h"
#include "platform/ui/Style.h"

int MixhavenMain(const std::function<int(TfrmMixhaven*)>& BeforeRun) {
  TrySetStyle("Aqua Light Slate");
  SetApplicationTitle("Pictorell++Mixhaven");
  InstallPictureDialogs();
  InstallPreviewsDialog();
  auto splash = std::make_unique<TSplashForm>(ProgramFolder() + "Splash.png", 646, 333);
  splash->show();
  splash->Update();
  auto main = std::make_unique<TfrmMixhaven>();
  main->setAttribute(Qt::WA_QuitOnClose, true);
  main->showMaximized();
  // No pending messages run before the splash goes.
  splash->hide();
  splash.reset();
  if (BeforeRun) return BeforeRun(main.get());
  return RunApplication();
}
