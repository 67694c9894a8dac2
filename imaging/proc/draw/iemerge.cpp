// Merges, selection fill, buffer comparison and nearest palette entry.
#include "imaging/proc/draw/iemerge.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/tone/ietone_internal.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"

using namespace ietone;

// Blends, fills and compares pixel buffers, and looks up the nearest palette colour. The two
// merges clip their rectangle with ClipRect and rewrite the 24-bit destination in place, returning
// before any write when the input does not fit. _ClearSelMaskEx prepares a box with
// IEFillWithColor and lets the mask copy it into the selection. _BitmapCompareXEx applies
// SamePixels to the colour buffers and then to the alpha channels, row by row through SameRow.
void _Merge(TIEBitmap* bitmap, TIEBitmap* SrcBitmap, int32_t pcf, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
            const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap || !SrcBitmap || bitmap->PixelFormat() != ie24RGB) return;
  if (SrcBitmap->Width() <= 0 || SrcBitmap->Height() <= 0 || SrcBitmap->PixelFormat() == ienull) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  // The stretch copies pixels of one format only: another source is merged from a 24-bit copy.
  TIEBitmap conv;
  TIEBitmap* src = SrcBitmap;
  if (src->PixelFormat() != ie24RGB) {
    conv.SetMinFileSize(INT64_MAX);
    conv.Assign(SrcBitmap);
    if (!conv.ConvertToPixelFormat(ie24RGB)) return;
    src = &conv;
  }
  // xe and ye lie one past the last column and row, so the differences are the full width and
  // height.
  const int32_t wr = sp.xe - sp.x1, hr = sp.ye - sp.y1;
  TIEBitmap tmp;
  tmp.SetMinFileSize(INT64_MAX);
  if (!tmp.Allocate(wr, hr, ie24RGB)) return;
  _IEBmpStretchEx(src, &tmp);
  // pcf is the share of the destination that is kept, not of the source: with pcf 30, a
  // destination of 200 and a source of 100 give 60 + 70 = 130. Values outside 0..100 make one
  // weight negative, which is why the result is clamped.
  const double e = pcf / 100.0, f = (100 - static_cast<double>(pcf)) / 100.0;
  // One table per weight turns the two products into lookups; each sum is then rounded as the formula
  // does, from the same double products.
  double te[256], tf[256];
  for (int v = 0; v < 256; ++v) {
    te[v] = v * e;
    tf[v] = v * f;
  }
  TRectProgress pr(OnProgress, Sender, sp.y1, sp.ye - 1);
  for (int32_t y = sp.y1; y < sp.ye; ++y) {
    uint8_t* d = static_cast<uint8_t*>(bitmap->GetScanLine(y)) + static_cast<int64_t>(sp.x1) * 3;
    // tmp covers only the clipped rectangle, so its rows count from sp.y1 and its columns need no
    // offset.
    const uint8_t* s = static_cast<const uint8_t*>(tmp.GetScanLine(y - sp.y1));
    for (int64_t i = 0; i < static_cast<int64_t>(wr) * 3; ++i) d[i] = ClampByte(Round64(te[d[i]] + tf[s[i]]));
    pr.Row(y);
  }
}

void _MergeWithMask(TIEBitmap* bitmap, TIEBitmap* SrcBitmap, TIEBitmap* Mask, int32_t x1, int32_t y1, int32_t x2,
                    int32_t y2) {
  if (!bitmap || !SrcBitmap || !Mask) return;
  if (bitmap->PixelFormat() != ie24RGB || SrcBitmap->PixelFormat() != ie24RGB || Mask->PixelFormat() != ie8g) return;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  // Nothing is stretched here: the same x and y index all three buffers, so their sizes must match
  // exactly.
  if (SrcBitmap->Width() != w || SrcBitmap->Height() != h || Mask->Width() != w || Mask->Height() != h) return;
  const TRowSpan sp = ClipRect(bitmap, x1, y1, x2, y2);
  if (sp.Empty()) return;
  for (int32_t y = sp.y1; y < sp.ye; ++y) {
    const int64_t n = sp.xe - sp.x1;
    const uint8_t* s = static_cast<const uint8_t*>(SrcBitmap->GetScanLine(y)) + static_cast<int64_t>(sp.x1) * 3;
    const uint8_t* m = static_cast<const uint8_t*>(Mask->GetScanLine(y)) + sp.x1;
    uint8_t* d = static_cast<uint8_t*>(bitmap->GetScanLine(y)) + static_cast<int64_t>(sp.x1) * 3;
    for (int64_t i = 0; i < n; ++i) {
      const double a = m[i] / 255.0;
      for (int c = 0; c < 3; ++c) {
        uint8_t& v = d[i * 3 + c];
        // Mask 0 keeps the destination and 255 gives exactly the source. In between the fraction
        // is dropped: mask 128, destination 100 and source 200 give 150.19, stored as 150.
        v = ClampByte(Trunc64(v * (1 - a) + a * s[i * 3 + c]));
      }
    }
  }
}

void IEFillWithColor(TIEBitmap& b, TColor Color) {
  const TRGB c = TColor2TRGB(Color);
  const auto& s = IEGlobalSettings();
  // The coefficients act as percentages; the grey level stays within 0..255 as long as they are
  // not negative and add up to no more than 100.
  const int32_t gray = (c.r * s.RedToGrayCoef + c.g * s.GreenToGrayCoef + c.b * s.BlueToGrayCoef) / 100;
  switch (b.PixelFormat()) {
    case ie1g: b.Fill(gray >= 128 ? 1.0 : 0.0); break;
    case ie8g: b.Fill(static_cast<double>(gray)); break;
    // Multiplying by 257 spreads 0..255 over the full 16-bit range, as 255 * 257 = 65535.
    case ie16g: b.Fill(static_cast<double>(gray * 257)); break;
    case ie32f: b.Fill(gray / 255.0); break;
    // Red goes in the lowest byte: r 255, g 128, b 0 becomes 255 + 32768 = 33023.
    default: b.Fill(static_cast<double>(c.r + c.g * 256 + c.b * 65536)); break;
  }
}

void _ClearSelMaskEx(TIEBitmap* bitmap, TIEMask* mask, TColor Color) {
  if (!bitmap || !mask || mask->IsEmpty()) return;
  TIEBitmap box;
  box.SetMinFileSize(INT64_MAX);
  // X2 and Y2 belong to the selection, hence the + 1: columns 10 to 19 make a box 10 wide.
  if (!box.Allocate(mask->X2() - mask->X1() + 1, mask->Y2() - mask->Y1() + 1, bitmap->PixelFormat())) return;
  bitmap->CopyPaletteTo(&box);
  IEFillWithColor(box, Color);
  mask->CopyIEBitmap(bitmap, &box, false, true, false);
}

namespace {

// Compares the pixel bytes of two rows of width pixels of bits bits each; a last partial byte is compared
// only in its pixel bits.
bool SameRow(const uint8_t* a, const uint8_t* b, int64_t width, int32_t bits) {
  const int64_t nbits = width * bits;
  const int64_t whole = nbits / 8;
  if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
  const int rest = static_cast<int>(nbits % 8);
  if (rest == 0) return true;
  // Pixels fill a byte from its high bits. Ten 1-bit pixels leave rest = 2, so keep is 0xC0 and
  // the six padding bits are ignored.
  const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a[whole] & keep) == (b[whole] & keep);
}

bool SamePixels(TIEBitmap* a, TIEBitmap* b) {
  // Equal width and format also make one bit count valid for both rows. Palettes are not compared,
  // only the stored indexes.
  if (a->Width() != b->Width() || a->Height() != b->Height() || a->PixelFormat() != b->PixelFormat()) return false;
  const int32_t bits = a->BitCount();
  for (int32_t y = 0; y < a->Height(); ++y) {
    const uint8_t* ra = static_cast<const uint8_t*>(a->GetScanLine(y));
    if (!SameRow(ra, static_cast<const uint8_t*>(b->GetScanLine(y)), a->Width(), bits)) return false;
  }
  return true;
}

}  // namespace

bool _BitmapCompareXEx(TIEBitmap* Bitmap1, TIEBitmap* Bitmap2) {
  // Two null buffers count as different, not equal.
  if (!Bitmap1 || !Bitmap2) return false;
  if (Bitmap1->HasAlphaChannel() != Bitmap2->HasAlphaChannel()) return false;
  if (!SamePixels(Bitmap1, Bitmap2)) return false;
  return !Bitmap1->HasAlphaChannel() || SamePixels(Bitmap1->AlphaChannel(), Bitmap2->AlphaChannel());
}

int32_t _GetSimilColor(const TRGB* Palette, int32_t NumColors, TRGB Color) {
  // The largest possible distance is 3 * 255 = 765, so the first entry always beats the starting
  // 1000.
  int32_t best = 0, bestDist = 1000;
  if (!Palette) return 0;
  for (int32_t i = 0; i < NumColors; ++i) {
    const TRGB& p = Palette[i];
    const int32_t d = std::abs(p.r - Color.r) + std::abs(p.g - Color.g) + std::abs(p.b - Color.b);
    // The strict comparison keeps the earlier entry on a tie: for colour (10, 10, 10), entries (0,
    // 10, 10) and (20, 10, 10) are both 10 away and index 0 wins.
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}
