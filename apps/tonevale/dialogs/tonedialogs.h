#pragma once
// What the main window calls to open its two tone dialogs. The dialogs reach the window only through
// the host it hands over: its editing view (the current layer and its processing object) and the
// live-preview lock of its filter component.
#include <functional>

#include "platform/core/PairedScope.h"

class QWidget;
class TDuvarEzView;
class TBitmap32;

struct TToneDialogHost {
  QWidget* Parent = nullptr;        // the main window, parent of the modal dialogs
  TDuvarEzView* View = nullptr;     // the main view: "&Apply" and "Ok" of the curves write here
  std::function<void()> Preview_Lock;    // the filter component's Preview_Lock (may be empty)
  std::function<void()> Preview_Unlock;  // and its Preview_Unlock
  // Each calls its function where it is set.
  void LockPreview() const {
    if (Preview_Lock) Preview_Lock();
  }
  void UnlockPreview() const {
    if (Preview_Unlock) Preview_Unlock();
  }
};

// The host's Preview_Lock at construction, its Preview_Unlock at the end of the scope, also after an
// exception; either may be empty.
using TPreviewLockScope =
    TPairedScope<const TToneDialogHost, &TToneDialogHost::LockPreview, &TToneDialogHost::UnlockPreview>;

// The "  Curve" button: nothing when the view is empty. Otherwise the preview is locked, an undo
// snapshot of the image is taken (redo kept), and the curves dialog runs modally on a 24-bit copy of
// the current layer; its "&Apply" and "Ok" write the curves into the layer. The preview is unlocked
// and the dialog freed also when an exception passes. An allocation refused in the dialog ends it and is
// raised here once it has returned (the layer may then be half written: the caller's guard puts it back).
void ShowCurvesDialog(const TToneDialogHost& Host);

// The levels dialog on OriginalBitmap, the current layer's pixels the window copied. Answers true
// when closed with OK; OriginalBitmap then holds the result (the levels mapping, or the auto level
// or auto contrast result) and the window writes it back into the layer. An allocation refused in the
// dialog ends it and is raised here.
bool ShowLevelsDialog(const TToneDialogHost& Host, TBitmap32& OriginalBitmap);
