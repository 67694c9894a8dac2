// Colour profiles of image buffers: made, copied and cleared here so that the buffer code needs only the
// incomplete TIEICC type.
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ieicc.h"

TIEOwned<TIEICC> IECreateColorProfile(bool sRGB) {
  TIEOwned<TIEICC> p = IEMakeOwned<TIEICC>();
  if (sRGB) p->Assign_sRGBProfile();
  return p;
}

// A missing or empty source clears the destination.
void IEAssignColorProfile(TIEICC* Dest, TIEICC* Source) {
  if (!Dest || Dest == Source) return;
  Dest->Assign(Source);
}

void IEClearColorProfile(TIEICC* Profile) {
  if (Profile) Profile->Clear();
}

bool IEColorProfileHeld(TIEICC* Profile) { return Profile && Profile->IsValid(); }

void IESwapColorProfiles(TIEICC* A, TIEICC* B) noexcept {
  if (A && B) A->Swap(*B);
}
