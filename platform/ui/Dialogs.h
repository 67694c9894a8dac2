#pragma once
// Common dialogs: the input box and the folder selection. Both are modal and run on the main thread.
#include <string>

#include "platform/core/Types.h"

// Asks for a text with Prompt, starting from Value. Answers false when cancelled (Value unchanged).
bool InputQuery(const String& Caption, const String& Prompt, String& Value);
// The classic form: answers Default when cancelled.
String InputBox(const String& Caption, const String& Prompt, const String& Default);

// A file dialog lists its folder on a thread of its own. When no thread can be started now (memory or the
// process limit short), this says so in a message, with the cause and what helps, and answers false; the dialog is then not shown, as if
// cancelled, rather than shown with a folder it can never list.
bool FileDialogCanOpen();

// The desktop folder of the user, or the home folder when there is none (without a trailing '/').
std::string DesktopFolder();
// Lets the user choose a folder below Root ("Desktop" names the desktop folder), starting at Directory
// (at Root when it is empty). Answers false when cancelled; Directory is the chosen folder otherwise.
bool SelectDirectory(const String& Caption, const std::string& Root, std::string& Directory);
