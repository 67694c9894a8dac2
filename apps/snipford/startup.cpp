/*
 * Carries the program from its title and style to its exit code. The splash is on screen while the
 * main window and the about box are built, then the message loop or the caller's BeforeRun takes
 * over.
 */
#include "apps/snipford/startup.h"

#include <memory>

#include "apps/app_idle.h"
#include "apps/snipford/about.h"
#include "apps/snipford/autocutting.h"
#include "imaging_ui/iepicturedialogs.h"
#include "imaging_ui/previews/iepreviewsform.h"
#include "platform/system/Application.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/ProgramWindow.h"
#include "platform/ui/SplashForm.h"
#include "platform/ui/Style.h"

int SnipfordMain(const std::function<int(TfrmAutoCutting*)>& BeforeRun) {
  // The program sets no title of its own; the name its messages carry is the program's, not the lower-case
  // name of its file.
  SetApplicationTitle("Snipford");
  TrySetStyle("Aqua Light Slate");
  InstallPictureDialogs();
  InstallPreviewsDialog();
  StartKeptMemoryTimer();
  auto splash = std::make_unique<TSplashForm>(ProgramFolder() + "Splash.png", 644, 324, 329);
  splash->show();
  splash->Update();
  // Declared in this order so that an early return destroys the about box before the main window
  // it was built on.
  std::unique_ptr<TfrmAutoCutting> main;
  std::unique_ptr<TAboutBox> about;
  if (!CreateProgramWindow("Snipford", [&] {
        main = std::make_unique<TfrmAutoCutting>();
        about = std::make_unique<TAboutBox>(main.get());
      }))
    return 1;
  main->AboutBox = about.get();
  main->showMaximized();
  ProcessMessages();
  splash->hide();
  splash.reset();
  const int code = BeforeRun ? BeforeRun(main.get()) : RunApplication();
  // The window's pointer to the about box is cleared first, so it does not dangle while the two
  // are destroyed.
  main->AboutBox = nullptr;
  about.reset();
  main.reset();
  return code;
}
