/*
 * Both routines let TIEQuantizer fill a colour map from the picture and then express each pixel
 * through that map. The first keeps the quantizer alive, looks each pixel up and overwrites it in
 * its row. The second needs only the finished map: it copies it into the palette of Dest and
 * stores the indices that the diffusion delivers row by row.
 */
#include "imaging/proc/colour/iecolorreduce.h"

#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieresult.h"
#include "imaging/extras/ieformatconv.h"
#include "imaging/extras/iequantizer.h"
#include "platform/core/SysUtils.h"

void _ConvertToEx(TIEBitmap* bitmap, int32_t NColors, TRGB* ColorMap, const TIEProgressEvent& OnProgress,
                  TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB || NColors < 1) return;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return;
  std::vector<TRGB> own;
  // Without a map from the caller a local one is used; it has to live as long as the pixel loop,
  // which reads its colours.
  if (!ColorMap) {
    own.resize(static_cast<size_t>(NColors));
    ColorMap = own.data();
  }
  TIEQuantizer q(bitmap, ColorMap, NColors);
  for (int32_t y = 0; y < h; ++y) {
    TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y));
    for (TRGB* const e = p + w; p < e; ++p) *p = ColorMap[q.GetRGBIndex(*p)];
    // The extra 0.5 keeps the last report below 100: two rows give 40 and 80.
    if (OnProgress) OnProgress(Sender, Trunc(100.0 / (h + 0.5) * (y + 1)));
  }
}

void IEColorFloydSteinberg(TIEBitmap* Source, TIEBitmap* Dest, int32_t NColors) {
  // An ie8p palette holds 256 entries at most; other source formats would be read past their rows.
  if (!Source || !Dest || Source == Dest || NColors < 1 || NColors > 256) return;
  if (Source->PixelFormat() != ie24RGB) return;
  const int32_t w = Source->Width(), h = Source->Height();
  if (w <= 0 || h <= 0) return;
  std::vector<TRGB> map(static_cast<size_t>(NColors));
  { TIEQuantizer q(Source, map.data(), NColors); }
  IEAllocateOrRaise(Dest, w, h, ie8p);
  Dest->SetPaletteUsed(NColors);
  for (int32_t i = 0; i < NColors; ++i) Dest->SetPalette(i, map[size_t(i)]);
  IEDiffuseToPalette(Source, map.data(), NColors, [&](int32_t y, const int32_t* idx) {
    auto* d = static_cast<uint8_t*>(Dest->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(idx[x]);
  });
}
