// Small helpers shared by the correction window's source files.
#pragma once

#include <QApplication>
#include <QString>

namespace glowmend {

// Shows the busy cursor for the life of the object.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The text as an integer, 0 when it is not one.
inline int StrToIntDef0(const QString& s) {
  bool ok = false;
  const int v = s.trimmed().toInt(&ok);
  return ok ? v : 0;
}

}  // namespace glowmend
