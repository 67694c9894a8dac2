// Small helpers shared by the correction window's source files.
#pragma once

#include <QApplication>
#include <QString>
#include <optional>

class QSlider;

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

// A drag that brings the slider's handle back to the pixel it was pressed at gives back the position it
// had at the press; one that brings it to the pixel of the slider's neutral position gives that position.
void KeepPositionOnReturn(QSlider* Slider, std::optional<int> Neutral = std::nullopt);

}  // namespace glowmend
