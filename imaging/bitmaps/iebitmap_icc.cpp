// Colour profiles of image buffers.
// PENDING: colour profile objects (create with or without the built-in sRGB profile, assign, clear).
#include "imaging/bitmaps/iebitmap.h"

TIEOwned<TIEICC> IECreateColorProfile(bool sRGB) {
  (void)sRGB;
  return TIEOwned<TIEICC>();
}
void IEAssignColorProfile(TIEICC* Dest, TIEICC* Source) {
  (void)Dest;
  (void)Source;
}
void IEClearColorProfile(TIEICC* Profile) { (void)Profile; }
