#pragma once
// Snipford's start-up: the style, the splash picture while the main window and the about box are
// created, then the message loop until the main window closes. Answers the exit code.
#include <functional>

class TfrmAutoCutting;

// BeforeRun, when set, replaces the message loop (a test drives the window and answers the exit code).
int SnipfordMain(const std::function<int(TfrmAutoCutting*)>& BeforeRun = nullptr);
