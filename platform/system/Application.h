#pragma once
// The application object: the event loop, the main thread and calls synchronised into it.
#include <functional>
#include <string>

class QThreadPool;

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
// Runs the event loop until the last window closes; answers the exit code.
int RunApplication();
void SetApplicationTitle(const char* Title);
