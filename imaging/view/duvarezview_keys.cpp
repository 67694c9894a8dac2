// Keys of the editing view: special keys are offered to OnSpecialKey first, the arrow keys move or resize the
// selection or the selected layers, Shift shows the plus variant of the selection cursor, F2 starts the
// in-place text editor, and every key going down or up reaches the interaction objects and OnVirtualKey.
#include "imaging/layers/ieview_intf.h"
#include "platform/system/Desktop.h"

namespace {
constexpr int VK_F2 = VK_F1 + 1;
// Key message data: repeat count 1; a release also has the previous-state and transition bits.
constexpr uint32_t kKeyDownData = 1;
constexpr uint32_t kKeyUpData = 0xC0000001u;

constexpr int VK_EXECUTE = 0x2B;

bool IsArrow(uint16_t Key) { return Key == VK_LEFT || Key == VK_UP || Key == VK_RIGHT || Key == VK_DOWN; }
// The keys a window is asked whether it wants before they serve the dialog (focus moves, default and
// cancel buttons); other keys always reach the control.
bool IsSpecialKey(uint16_t Key) {
  return IsArrow(Key) || Key == VK_TAB || Key == VK_RETURN || Key == VK_EXECUTE || Key == VK_ESCAPE ||
         Key == VK_CANCEL;
}
}  // namespace

bool TDuvarEzView::WantSpecialKey(uint16_t Key, TShiftState Shift) {
  bool handled = false;
  if (OnSpecialKey) OnSpecialKey(this, Key, Shift, handled);
  if (handled) return true;
  if (IsArrow(Key) && fSelectionOptions.Contains(iesoAllowMoveByKeyboard) && GetKeyState(Key) < 0) {
    MoveByKey(Key, Shift);
    return true;
  }
  return false;
}

void TDuvarEzView::MoveByKey(uint16_t Key, TShiftState Shift) {
  const int32_t step = Shift.Contains(ssShift) && EnableShiftKey ? 10 : 1;
  const bool sizing = Shift.Contains(ssCtrl);
  int32_t dx = 0, dy = 0;
  switch (Key) {
    case VK_LEFT: dx = -step; break;
    case VK_UP: dy = -step; break;
    case VK_RIGHT: dx = step; break;
    case VK_DOWN: dy = step; break;
    default: return;
  }
  if (fSel) {
    MoveSelection(dx, dy, sizing);
  } else if (fLayersCurrent > 0) {
    LayersRepositionAll(dx, dy, true, sizing);
    DoLayerNotify(fLayersCurrent, sizing ? ielResized : ielMoved);
  }
}

void TDuvarEzView::KeyDown(uint16_t& Key, TShiftState Shift) {
  const uint16_t key = Key;
  // The view is asked about special keys before the key goes down.
  if (IsSpecialKey(key)) WantSpecialKey(key, Shift);
  TIEView::KeyDown(Key, Shift);
  if ((Shift.Contains(ssShift) || key == VK_SHIFT) && EnableShiftKey) {
    if (fCursor == 1785)
      SetTempCursor(1791, false);
    else if (fCursor == 1793)
      SetTempCursor(1794, false);
  }
  if (key == VK_F2) {
    TIELayer* l = GetCurrentLayer();
    if (l && l->SupportsFeature(ielfTextEditing)) LayersActivateTextEditor(fLayersCurrent);
  }
  KeyReachedView(key, true);
}

void TDuvarEzView::KeyUp(uint16_t& Key, TShiftState Shift) {
  const uint16_t key = Key;
  TIEView::KeyUp(Key, Shift);
  // Only the cursors Shift put up are taken down again.
  if ((!Shift.Contains(ssShift) || key == VK_SHIFT) && EnableShiftKey && (fCursor == 1791 || fCursor == 1794))
    RestoreCursor();
  KeyReachedView(key, false);
}

void TDuvarEzView::KeyReachedView(uint16_t Key, bool Down) {
  const uint32_t data = Down ? kKeyDownData : kKeyUpData;
  UserInteractions_VirtualKey(Key, data, Down);
  if (OnVirtualKey) OnVirtualKey(this, Key, data, Down);
}
