#pragma once
// Snipford's start-up: the style, the splash picture while the main window and the about box are
// created, then the message loop until the main window closes. Answers the exit code.
int SnipfordMain();
