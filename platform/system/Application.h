#pragma once
// The application object: the event loop, the main thread and calls synchronised into it.
#include <functional>
#include <string>

class QThreadPool;
class QWidget;

// Creates the application once (with no display, on the offscreen platform). Safe to call again.
void InitApplication(int& argc, char** argv);
// True when an application object exists.
bool ApplicationExists();
// Whether the application's windows can be drawn. The toolkit's drawing hands large fills to the threads of
// its pool and waits for them; where the system refused every one of them at start (KeepDrawingThreads),
// the first such fill would wait for ever. When not, says so, with the cause, in a message box captioned
// Program where a window can show (else on the standard error), and the program ends instead of starting.
bool ApplicationCanDraw(const char* Program);
bool IsMainThread();
// Whether a new thread can be started now (memory or the process limit may refuse one).
bool CanStartThread();
// What to tell the user when the system refused a thread just now: What ("The file window cannot be
// opened"), the cause found now (the program's own address-space limit, memory short, or the limit on the
// number of processes and threads) and what helps against it; AtStart for a program that could not start.
std::string ThreadRefusedMessage(const std::string& What, bool AtStart);
// Starts Pool's threads (up to 4, with small stacks) and keeps them, so that its tasks never wait for a thread
// the system may refuse later; a thread that cannot be started now is not asked of the pool. Answers the
// threads running.
int KeepDrawingThreads(QThreadPool& Pool);
// Runs Proc on the main thread and waits for it; runs inline when already there or when no event loop
// exists. An exception raised by Proc reaches the caller.
void Synchronize(const std::function<void()>& Proc);
// Queues Proc to run on the main thread later (a posted message).
void PostToMainThread(const std::function<void()>& Proc);
// Lets pending events run.
void ProcessMessages();
// Lets pending events run except the user's input, which stays queued for a later turn.
void ProcessMessagesExceptInput();
// Runs the calls other threads wait for in Synchronize, and nothing else: no timer, queued call, repaint
// or input. For a main thread that waits for such a thread where other events must not run (inside a
// handler, a change of a view's picture, a destructor). Main thread only.
void RunSynchronizedCalls();
// Only inside the catch of an exception that left an event handler: its text is shown in a message box
// titled Caption (the application's name when null) and the program goes on. Once for a user action: a
// failure that comes back before the user acts again (the program's own retry: a timer, a queued call,
// an activation, a refresh) stays quiet, so that a shortage that lasts does not bring its box back after
// every OK. Raises nothing.
void ShowEventException(const char16_t* Caption = nullptr) noexcept;
// Only inside the catch of an exception that left a paint of Window: a paint short of memory is no action
// of the user's: nothing is said, and Window is painted again a while later. Any other failure is a fault
// of the paint, said once for the program's run. Raises nothing.
void PaintException(QWidget* Window) noexcept;
// Runs the event loop until the last window closes; answers the exit code.
int RunApplication();
void SetApplicationTitle(const char* Title);
// The program's name, the title of its messages: the application's name unless a program whose
// application title is another text (its task-bar text) names itself apart. Main thread only.
void SetProgramName(const char* Name);
std::u16string ProgramName();
// The application object's property that holds the name SetProgramName gives.
inline constexpr const char* kProgramNameProperty = "_ie_program_name";
