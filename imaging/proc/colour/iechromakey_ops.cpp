// Chroma key on the processing component: removal and transparent colours inside the frame, the guess
// and the dominant colour as measures.
#include <algorithm>
#include <memory>

#include "imaging/bitmaps/iemask.h"
#include "imaging/layers/ieview_intf.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iechromakey.h"
#include "imaging/proc/analysis/iehist.h"
#include "imaging/proc/frame/ietone_frame.h"
#include "imaging/util/iecontainers.h"

using ietone::RunFramed;

// The lambda ignores the rectangle it is handed, because keying works on the whole buffer b that
// RunFramed supplies. Limiting b to the wanted area is therefore left to RunFramed.
void TDuvarEzProc::RemoveChromaKey(TRGB KeyColorRGB, double Tolerance, int32_t Saturation, int32_t FeatherEdges,
                                   int32_t HueReduction, bool RemoveNoise) {
  RunFramed(*this, {ie24RGB}, IEOP_RemoveChromaKey, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    IERemoveChromaKey(b, KeyColorRGB, Tolerance, Saturation, FeatherEdges, HueReduction, RemoveNoise, OnProgress,
                      this);
  });
}

// The key is settled inside the lambda, so KeyPixelX and KeyPixelY count from the corner of buffer
// b. It is also read before IERemoveChromaKey starts blackening pixels. Only the pair -1, -1 asks
// for a guess; -1 with any other value falls through to the return.
void TDuvarEzProc::RemoveChromaKey(int32_t KeyPixelX, int32_t KeyPixelY, double Tolerance, int32_t Saturation,
                                   int32_t FeatherEdges, int32_t HueReduction, bool RemoveNoise) {
  RunFramed(*this, {ie24RGB}, IEOP_RemoveChromaKey, [&](TIEBitmap* b, int32_t, int32_t, int32_t, int32_t) {
    TRGB key{0, 0, 0};
    if (KeyPixelX == -1 && KeyPixelY == -1) {
      double t;
      IEGuessChromaKeyColor(b, key, false, t);
    } else if (KeyPixelX >= 0 && KeyPixelY >= 0 && KeyPixelX < b->Width() && KeyPixelY < b->Height()) {
      key = b->GetPixels_ie24RGB(KeyPixelX, KeyPixelY);
    } else {
      return;  // a key pixel outside the processed buffer changes nothing
    }
    IERemoveChromaKey(b, key, Tolerance, Saturation, FeatherEdges, HueReduction, RemoveNoise, OnProgress, this);
  });
}

namespace {

// Shared by both GuessChromaKeyColor overloads. Without a selection the whole picture goes to the
// grid guess; with one, the key is the selection's average colour.
TRGB GuessKey(TDuvarEzProc& p, double& Tolerance, bool CalcTolerance) {
  TRGB key{0, 0, 0};
  // Set before the first early return, so a failed call still leaves the caller a defined
  // tolerance, next to a black key.
  Tolerance = 210.0;
  if (!p.MakeConsistentBitmap({}, true)) return key;
  auto* dv = dynamic_cast<TDuvarEzView*>(p.AttachedDuvarEz());
  if (!dv || !dv->fSel) {
    // The guess reads 24-bit pixels: another format is guessed from a converted copy.
    TIEBitmap* b = p.IEBitmap();
    // Declared outside the if so that the converted copy outlives the block; b points into it
    // until the guess is done.
    std::unique_ptr<TIEBitmap> copy;
    if (b->PixelFormat() != ie24RGB) {
      copy = std::make_unique<TIEBitmap>();
      copy->SetMinFileSize(INT64_MAX);
      copy->Assign(b);
      copy->RemoveAlphaChannel(false);
      if (!copy->ConvertToPixelFormat(ie24RGB)) return key;
      b = copy.get();
    }
    IEGuessChromaKeyColor(b, key, CalcTolerance, Tolerance);
    return key;
  }
  int32_t x1, y1, x2, y2;
  TIEBitmap* pb = nullptr;
  TIEMask* mask = nullptr;
  if (!p.BeginImageAnalysis({ie24RGB}, x1, y1, x2, y2, pb, mask)) return key;
  int32_t spread = 0;
  key = IEAverageRGB_Sample(pb, mask, x1, y1, x2, y2, 225, spread);
  if (CalcTolerance) Tolerance = IEGuessTolerance(pb, mask, key, x1, y1, x2, y2);
  // Reached only after BeginImageAnalysis succeeded, and needed once pb and mask have served both
  // measurements.
  p.EndImageAnalysis(pb);
  p.DoFinishWork();
  return key;
}

}  // namespace

TRGB TDuvarEzProc::GuessChromaKeyColor() {
  double t;
  return GuessKey(*this, t, false);
}

TRGB TDuvarEzProc::GuessChromaKeyColor(double& Tolerance) { return GuessKey(*this, Tolerance, true); }

void TDuvarEzProc::SetTransparentColors(TRGB MinColor, TRGB MaxColor, int32_t Alpha) {
  RunFramed(*this, {ie1g, ie24RGB}, IEOP_SetTransparentColors,
            [&](TIEBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
              _SetTransparentColors(b, x1, y1, x2, y2, MinColor, MaxColor, Alpha, OnProgress, this);
            });
}

// Returns the share in percent of the most frequent colour, or -1 on failure, in which case Color
// keeps its old value.
double TDuvarEzProc::GetDominantColor(TRGB& Color) {
  if (!MakeConsistentBitmap({}, true)) return -1;
  TIEBitmap* b = fIEBitmap;
  const int32_t w = b->Width(), h = b->Height();
  // Multiplied as double, since width times height can exceed 32 bits.
  const double total = static_cast<double>(w) * h;
  if (total <= 0) return -1;
  double result = -1;
  if (b->PixelFormat() == ie1g) {
    int64_t set = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* r = static_cast<const uint8_t*>(b->GetScanLine(y));
      // The leftmost pixel sits in the highest bit: x = 10 reads byte 1, shifted right by 5.
      for (int32_t x = 0; x < w; ++x) set += (r[x >> 3] >> (7 - (x & 7))) & 1;
    }
    const int64_t clear = int64_t(w) * h - set;
    // An exact tie counts as white.
    Color = set >= clear ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    result = static_cast<double>(std::max(set, clear)) / total * 100;
  } else if (b->PixelFormat() == ie24RGB) {
    TIEIntegerMap map(262144);
    for (int32_t y = 0; y < h; ++y) {
      const TRGB* r = static_cast<const TRGB*>(b->GetScanLine(y));
      for (int32_t x = 0; x < w; ++x) {
        TIEIntegerMapItem* item = nullptr;
        // Red goes into the high byte: r 1, g 2, b 3 gives 66051. The unpacking below must mirror
        // this order.
        map.Insert(r[x].r * 65536 + r[x].g * 256 + r[x].b, item);
        ++item->value;
      }
    }
    // Starting at -1 makes the first entry win at once; on equal counts the colour met first in
    // the map's order stays.
    int32_t best = -1, key = 0;
    for (bool more = map.IterateBegin(); more; more = map.IterateNext())
      if (map.IterateGetValue() > best) best = map.IterateGetValue(), key = map.IterateGetKey();
    // TRGB is filled blue first, so the low byte of the key comes first: 66051 & 255 is 3, the
    // blue.
    Color = TRGB{uint8_t(key & 255), uint8_t((key >> 8) & 255), uint8_t((key >> 16) & 255)};
    result = best / total * 100;
  } else {
    return -1;
  }
  DoFinishWork();
  return result;
}
