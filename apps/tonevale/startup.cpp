#include "apps/tonevale/startup.h"

#include <memory>

#include "apps/tonevale/glowmend.h"
#include "imaging_ui/iepicturedialogs.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/system/Application.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/SplashForm.h"
#include "platform/ui/Style.h"

int TonevaleMain(const std::function<int(TGlowmend*)>& BeforeRun) {
  TrySetStyle("Aqua Light Slate");
  SetApplicationTitle("Tonevale");
  InstallPictureDialogs();
  InstallPreviewsDialog();
  auto SplashForm = std::make_unique<TSplashForm>(ProgramFolder() + "Splash.png", 645, 325);
  SplashForm->show();
  SplashForm->Update();
  auto main = std::make_unique<TGlowmend>();
  main->setAttribute(Qt::WA_QuitOnClose, true);
  main->showMaximized();
  ProcessMessages();
  SplashForm->hide();
  SplashForm.reset();
  if (BeforeRun) return BeforeRun(main.get());
  return RunApplication();
}
