#pragma once
// What the programs' main windows share: the start-up (style, title, the splash form while the window is
// created, then the message loop), the host of the window's view and the creation handler, whose
// exception is shown while the window still opens.
#include <functional>
#include <memory>

#include "platform/system/Application.h"
#include "platform/ui/SplashForm.h"

class QWidget;
class TControlHost;
class TCustomControl;

struct TProgramStart {
  const char* Style;  // applied where the style exists
  const char* Title;  // the application's name (the task-bar text)
  const char* Name;   // the program's name, the title of its messages
  int SplashWidth, SplashHeight;  // of the splash form, which shows "Splash.png" of the program's folder
  bool ProcessMessagesBeforeSplashGoes;  // pending messages run while the splash still shows
};

// Applies the style, names the application and the program and shows the splash form, painted at once.
std::unique_ptr<TSplashForm> BeginProgramStart(const TProgramStart& Start);
// Shows Main maximized, its closing ending the program, then takes the splash away.
void EndProgramStart(const TProgramStart& Start, QWidget* Main, std::unique_ptr<TSplashForm> Splash);

// Creates a program's main window through Create. A thread the system refuses it (memory or the process
// limit runs short), or memory refused, is said in a message box captioned Program, on the standard error
// where none can be shown, and answers false: the program ends then rather than abort on the error.
bool CreateProgramWindow(const char* Program, const std::function<void()>& Create);

// Creates the main window TForm between the two, then runs the message loop until it closes; BeforeRun,
// when set, replaces the message loop (a test drives the window and answers the exit code). The style,
// the splash and the showing are part of the start: memory or a thread refused there is said as for the
// window, once what was made is given back.
template <class TForm>
int RunProgramWindow(const TProgramStart& Start, const std::function<int(TForm*)>& BeforeRun) {
  std::unique_ptr<TForm> main;
  const bool started = CreateProgramWindow(Start.Name, [&main, &Start] {
    try {
      std::unique_ptr<TSplashForm> splash = BeginProgramStart(Start);
      main = std::make_unique<TForm>();
      EndProgramStart(Start, main.get(), std::move(splash));
    } catch (...) {
      main.reset();
      throw;
    }
  });
  if (!started) return 1;
  if (BeforeRun) return BeforeRun(main.get());
  return RunApplication();
}

// The host of a window's control, named Name for the layout and the tests.
TControlHost* HostControl(TCustomControl* Control, QWidget* Parent, const char* Name);

// Runs a window's creation handler: an exception it throws is shown in a message box captioned Program,
// and the window still opens.
void RunCreationHandler(const char* Program, const std::function<void()>& Create);
