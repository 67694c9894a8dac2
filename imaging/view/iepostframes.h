#pragma once
// A view mirrored into another view with a delay (the editing view's post frames).
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/layers/ieview_intf.h"

// One mirroring of a view into another: a ring of buffers written every tick and read Delay ms later.
class TIEPostFramesTarget {
 public:
  TDuvarEzView* FSource = nullptr;
  TDuvarEzView* FTarget = nullptr;
  int32_t FDelay = 0;
  int32_t FInterval = 0;
  std::unique_ptr<TTimer> FTimer;
  std::vector<std::unique_ptr<TIEBitmap>> FBuffers;
  int64_t FElapsed = 0;
  size_t FNextToRead = 0;
  size_t FNextToWrite = 0;
  size_t FRing = 0;

  // Copies the frame due into the target, then the source's present bitmap into the ring.
  void Tick() {
    FElapsed += FInterval;
    if (FElapsed > FDelay) {
      TIEBitmap* t = FTarget->GetIEBitmap();
      if (t) {
        t->Assign(FBuffers[FNextToRead].get());
        FTarget->Update();
      }
      FNextToRead = (FNextToRead + 1) % FRing;
    }
    if (TIEBitmap* s = FSource->GetIEBitmap()) FBuffers[FNextToWrite]->Assign(s);
    FNextToWrite = (FNextToWrite + 1) % FRing;
  }
};

