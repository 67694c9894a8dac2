// How many workers a pass over buffers gets: the part of the band helper that knows the buffers, apart from
// the bands themselves, which the codecs use without the rest of the library.
#include <algorithm>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ievirtual.h"
#include "imaging/proc/threads/iebands.h"
#include "imaging/util/iethreadpool.h"

bool IEStoredInFile(TIEBaseBitmap* Bitmap) {
  auto* ib = dynamic_cast<TIEBitmap*>(Bitmap);
  while (auto* v = dynamic_cast<TIEVirtualClippedBitmap*>(ib)) ib = v->Source();
  return ib && ib->Location() == ieFile;
}

int IEBandWorkers(int32_t Width, int32_t Height, std::initializer_list<TIEBaseBitmap*> Buffers) {
  for (TIEBaseBitmap* b : Buffers)
    if (b && IEStoredInFile(b)) return 1;
  return std::max(1, IEGetRequiredThreads(Width, Height));
}
