// Small helpers shared by the correction window's source files.
#pragma once

#include <QApplication>
#include <QString>

#include "ImageProcessing_Addon/ieprocex.h"
#include "platform/core/PairedScope.h"

namespace glowmend {

// Shows the busy cursor for the life of the object.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Holds the live preview locked for the life of the object (the layer keeps its own pixels meanwhile),
// also when an exception passes.
using TPreviewLock = TPairedScope<TIEProc_EX, &TIEProc_EX::Preview_Lock, &TIEProc_EX::Preview_Unlock>;

// The text as an integer, 0 when it is not one.
inline int StrToIntDef0(const QString& s) {
  bool ok = false;
  const int v = s.trimmed().toInt(&ok);
  return ok ? v : 0;
}

}  // namespace glowmend
