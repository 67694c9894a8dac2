#pragma once
// Fixtures of the layer tests: a non-image layer that draws itself as one solid colour, and pixel helpers.
#include <memory>
#include <ostream>
#include <string>

#include "imaging/layers/ielayer.h"
#include "imaging/util/iepixfmt.h"
#include "view_probe_util.h"

namespace layertest {

// Stands in for the shape kind: draws a filled box of Color (opaque) at any size.
class TSolidLayer : public TIELayer {
 public:
  TSolidLayer(TDuvarEzView* Owner, int32_t w, int32_t h, TRGB Color = TRGB{0, 0, 255}) : TIELayer(Owner), fColor(Color) {
    fKind = ielkShape;
    SetDefaults();
    fResizedWidth = w;
    fResizedHeight = h;
  }
  TIEBitmap* GetBitmap() override {
    TIEBitmap* b = IELayersSharedBitmap();
    CopyToBitmapEx(b, Width(), Height(), false, true, false, false, false, 1.0);
    return b;
  }
  void CopyToBitmapEx(TIEBitmap*& Dest, int32_t w, int32_t h, bool, bool EnableAlpha, bool, bool, bool,
                      double) override {
    if (!Dest) Dest = new TIEBitmap();
    Dest->Allocate(w < 1 ? Width() : w, h < 1 ? Height() : h, ie24RGB);
    Dest->Fill(static_cast<double>(TRGB2TColor(fColor)));
    if (EnableAlpha) Dest->AlphaChannel()->Fill(255.0);
    else Dest->RemoveAlphaChannel(false);
    ++Draws;
  }
  std::string GetAsSVG() override { return ""; }
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&, bool, int32_t) override {}

  TRGB fColor;
  int Draws = 0;
};

// An owned image layer of w x h filled with one colour (and alpha, when given).
inline std::unique_ptr<TIEImageLayer> SolidImage(TDuvarEzView* Owner, int32_t w, int32_t h, TRGB c, int alpha = -1) {
  auto l = std::make_unique<TIEImageLayer>(Owner, w, h);
  l->fBitmap->Fill(static_cast<double>(TRGB2TColor(c)));
  if (alpha >= 0) l->fBitmap->AlphaChannel()->Fill(static_cast<double>(alpha));
  return l;
}

inline TRGB Pixel(TIEBitmap* b, int32_t x, int32_t y) { return b->GetPixels(x, y); }
inline TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

}  // namespace layertest

inline void PrintTo(const TRGB& c, std::ostream* os) {
  *os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
