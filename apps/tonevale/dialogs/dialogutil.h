#pragma once
// Small helpers the tone dialogs share.
#include <QDialog>
#include <QMetaObject>
#include <exception>
#include <string>
#include <utility>

#include "apps/app_keep.h"

#include "platform/core/Strings.h"
#include "platform/system/Application.h"
#include "platform/system/Desktop.h"

// Shows a message the way the dialogs report to the user.
inline void ShowToneMessage(const std::string& Text) { MessageBox(UTF8ToString(Text), u"", MB_OK); }

// Runs a handler of a Qt signal or event: an exception that leaves it is shown in a message box (once for
// a user action) and the dialog goes on, as for the platform's own controls.
template <typename F>
void GuardedHandler(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
    ShowEventException();
  }
}

// The same for a handler of a modal dialog that may change the picture: a refused allocation ends the
// dialog (as Cancel does, after the handler has gone) and Failure keeps it, for the command that opened
// the dialog to raise once it returned. A dialog whose handler was refused runs no other.
template <typename F>
void GuardedHandler(TDialogFailure& Failure, QDialog* Dialog, F&& f) {
  if (Failure.Failed()) return;
  try {
    std::forward<F>(f)();
  } catch (const std::exception&) {
    if (!Failure.Keep()) {
      ShowEventException();
      return;
    }
    // Queued: the handler may run while the dialog is being shown, before its loop could be ended.
    QMetaObject::invokeMethod(Dialog, &QDialog::reject, Qt::QueuedConnection);
  }
}
