/*
 * Takes a program from its first step to a visible main window and turns failures on the way into
 * message boxes. BeginProgramStart hands the splash form to its caller, who creates the window
 * while it shows and gives both to EndProgramStart. CreateProgramWindow runs that sequence as its
 * Create and decides whether the program goes on, while RunCreationHandler lets a window open in
 * spite of a failed handler.
 */
#include "platform/ui/ProgramWindow.h"

#include <QWidget>
#include <sys/resource.h>

#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Desktop.h"
#include "platform/system/ProgramFolder.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/SplashForm.h"
#include "platform/ui/Style.h"

std::unique_ptr<TSplashForm> BeginProgramStart(const TProgramStart& Start) {
  // Named first: a style that cannot be loaded is said under the program's name.
  SetApplicationTitle(Start.Title);
  SetProgramName(Start.Name);
  // The answer is not used: a style that cannot be read leaves the default look and the start goes
  // on.
  TrySetStyle(Start.Style);
  auto splash = std::make_unique<TSplashForm>(ProgramFolder() + "Splash.png", Start.SplashWidth, Start.SplashHeight);
  splash->show();
  splash->Update();
  return splash;
}

void EndProgramStart(const TProgramStart& Start, QWidget* Main, std::unique_ptr<TSplashForm> Splash) {
  Main->setAttribute(Qt::WA_QuitOnClose, true);
  Main->showMaximized();
  if (Start.ProcessMessagesBeforeSplashGoes) ProcessMessages();
  Splash->hide();
  Splash.reset();
}

TControlHost* HostControl(TCustomControl* Control, QWidget* Parent, const char* Name) {
  auto* host = new TControlHost(Control, Parent);
  host->setObjectName(QString::fromLatin1(Name));
  return host;
}

// Every std::exception stops here, std::bad_alloc included, so such a failure inside Create does
// not reach CreateProgramWindow.
void RunCreationHandler(const char* Program, const std::function<void()>& Create) {
  try {
    Create();
  } catch (const std::exception& e) {
    MessageBox(UTF8ToString(e.what()), UTF8ToString(Program), MB_OK | MB_ICONERROR);
  }
}

bool CreateProgramWindow(const char* Program, const std::function<void()>& Create) {
  try {
    Create();
    return true;
  } catch (const std::system_error& e) {
    // This is the code std::thread reports when no thread can be made; other system errors go on
    // to the caller.
    if (e.code() != std::errc::resource_unavailable_try_again) throw;
    MessageBox(UTF8ToString(ThreadRefusedMessage(std::string(Program) + " cannot start", true)), UTF8ToString(Program),
               MB_OK | MB_ICONERROR);
    return false;
  } catch (const std::bad_alloc&) {
  } catch (const EOutOfMemory&) {
  }
  // Memory refused while the window was made: what it had made is given back by now, so the message can be.
  rlimit r{};
  // A finite soft limit puts the blame on the program's own allowance; a failed query counts as no
  // limit.
  const bool ownLimit = ::getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY;
  MessageBox(UTF8ToString(std::string(Program) + " cannot start: " +
                          (ownLimit ? "the program has used all the memory it is allowed (its address-space limit). "
                                      "Start it with a higher memory limit."
                                    : "the system is short of memory. Close some programs and start it again.")),
             UTF8ToString(Program), MB_OK | MB_ICONERROR);
  return false;
}
