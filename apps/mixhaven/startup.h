#pragma once
// The program's main routine after the application object exists; tests run it up to the message loop.
#include <functional>

class TfrmMixhaven;

// Applies the style "Aqua Light Slate", names the application "Pictorell++Mixhaven" (its task-bar text;
// the program, which titles its messages, is "Mixhaven"), shows the splash form while the main window is
// created, then runs the message loop until the window closes. BeforeRun,
// when set, replaces the message loop (a test drives the window and answers the exit code).
int MixhavenMain(const std::function<int(TfrmMixhaven*)>& BeforeRun = nullptr);
