#pragma once
// Small helpers the tone dialogs share.
#include <exception>
#include <string>

#include "platform/core/Strings.h"
#include "platform/system/Desktop.h"

// Shows a message the way the dialogs report to the user.
inline void ShowToneMessage(const std::string& Text) { MessageBox(UTF8ToString(Text), u"", MB_OK); }

// Runs a handler of a Qt signal or event: an exception that leaves it is shown in a message box and
// the dialog goes on, as for the platform's own controls.
template <typename F>
void GuardedHandler(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    MessageBox(UTF8ToString(e.what()), u"Error", MB_ICONERROR);
  }
}
