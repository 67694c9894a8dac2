// Region fill, paint mark and filter key.
#include "imaging/proc/draw/iefill.h"

#include <algorithm>
#include <cstring>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ieftimage.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesettings.h"
#include "platform/core/SysUtils.h"

namespace {

// The clipped region: last column xe and last row ye; false when it holds no pixel.
bool ClipRegion(TIEBitmap* b, int32_t& x1, int32_t& y1, int32_t x2, int32_t y2, int32_t& xe, int32_t& ye) {
  // Only x1 and y1 are changed for the caller. The right and bottom bounds come in exclusive and
  // leave inclusive: x2 = 100 on a width of 80 gives xe = 79.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  xe = std::min(x2, b->Width()) - 1;
  ye = std::min(y2, b->Height()) - 1;
  // A reversed rectangle, or one wholly outside the bitmap, fails here too.
  return xe >= x1 && ye >= y1;
}

void RegionProgress(const TIEProgressEvent& ev, TObject* Sender, int32_t row, int32_t y1, int32_t ye) {
  if (ev) ev(Sender, Trunc((row - y1 + 1) * (100.0 / (ye - y1 + 0.5))));
}

int32_t GrayLevel(TRGB c) {
  const auto& s = IEGlobalSettings();
  return (c.r * s.RedToGrayCoef + c.g * s.GreenToGrayCoef + c.b * s.BlueToGrayCoef) / 100;
}

}  // namespace

void _Fill(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB FillColor,
           const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!bitmap) return;
  int32_t xe = 0, ye = 0;
  if (!ClipRegion(bitmap, x1, y1, x2, y2, xe, ye)) return;
  const TIEPixelFormat pf = bitmap->PixelFormat();
  if (pf != ie1g && pf != ie8g && pf != ie16g && pf != ie32f && pf != ie24RGB) {
    // FillRect is given the inclusive corner xe, ye, not x2, y2.
    bitmap->FillRect(x1, y1, xe, ye, static_cast<double>(TRGB2TColor(FillColor)));
    return;
  }
  // Coefficients that add up to more than 100 can push the level past 255, and without the clamp
  // 260 would wrap to 4.
  const uint8_t gray = static_cast<uint8_t>(std::clamp(GrayLevel(FillColor), 0, 255));
  for (int32_t y = y1; y <= ye; ++y) {
    uint8_t* row = static_cast<uint8_t*>(bitmap->GetScanLine(y));
    if (pf == ie1g) {
      for (int32_t x = x1; x <= xe; ++x) {
        // Only the pixel's own bit is changed, so neighbours in the same byte outside the region
        // survive.
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        // Red alone decides: pure green, with red 0, clears the bits.
        if (FillColor.r != 0)
          row[x >> 3] |= bit;
        else
          row[x >> 3] &= uint8_t(~bit);
      }
    } else if (pf == ie8g) {
      std::memset(row + x1, gray, size_t(xe - x1 + 1));
    } else if (pf == ie16g) {
      // The grey level in the format's own scale: the platform colour number means nothing there.
      uint16_t* p = reinterpret_cast<uint16_t*>(row);
      // 257 spreads 0..255 evenly over the 16-bit range: 255 becomes 65535 and 128 becomes 32896.
      std::fill(p + x1, p + xe + 1, uint16_t(gray * 257));
    } else if (pf == ie32f) {
      float* p = reinterpret_cast<float*>(row);
      std::fill(p + x1, p + xe + 1, float(gray / 255.0));
    } else {
      TRGB* p = reinterpret_cast<TRGB*>(row);
      std::fill(p + x1, p + xe + 1, FillColor);
    }
    RegionProgress(OnProgress, Sender, y, y1, ye);
  }
}

void _IEPaintMark(TIEBitmap* bitmap, int32_t fSelx1, int32_t fSely1, int32_t fSelx2, int32_t fSely2,
                  int32_t frequency, TRGB color, const TIEProgressEvent& fOnProgress, TObject* Sender) {
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  int32_t xe = 0, ye = 0;
  if (!ClipRegion(bitmap, fSelx1, fSely1, fSelx2, fSely2, xe, ye)) return;
  // The grid starts at the clipped corner, so a region that begins outside the bitmap still marks
  // its first visible pixel. With frequency 2, columns 0, 3 and 6 from there are painted.
  int32_t rowCounter = 0;
  for (int32_t y = fSely1; y <= ye; ++y) {
    if (rowCounter == 0) {
      TRGB* p = static_cast<TRGB*>(bitmap->GetScanLine(y));
      int32_t colCounter = 0;
      for (int32_t x = fSelx1; x <= xe; ++x) {
        if (colCounter == 0) p[x] = color;
        if (++colCounter > frequency) colCounter = 0;
      }
    }
    if (++rowCounter > frequency) rowCounter = 0;
    RegionProgress(fOnProgress, Sender, y, fSely1, ye);
  }
}

// The divisor is repeated after each value: nine ones with divisor 9 give "1/91/91/9" and so on.
std::string IEGraphFilterToString(const TGraphFilter& filter) {
  std::string s;
  std::string d = "/";
  d += IntToStr(filter.Divisor);
  for (const auto& row : filter.Values)
    for (int32_t v : row) s += IntToStr(v) + d;
  return s;
}

void IEFTClearZone(TIEBitmap* Bitmap, int32_t, int32_t, int32_t, int32_t, int32_t tx1, int32_t ty1, int32_t tx2,
                   int32_t ty2, bool GrayScale, const TIEProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  TIEFtImage ft;
  // The transform reports 0..50, the inverse 50..100.
  int32_t half = 0;
  // half is captured by reference, so setting it to 50 below moves the reports of the inverse: 40
  // is passed on as 20 at first and as 70 later.
  if (OnProgress) ft.OnProgress = [&](TObject* s, int per) { OnProgress(s, half + per / 2); };
  ft.ProgressSender = Sender;
  ft.BuildFT(Bitmap, GrayScale ? ieitGrayscale : ieitRGB);
  int32_t nw = 0, nh = 0;
  TIEFtImage::CalcSuitableSourceSize(Bitmap->Width(), Bitmap->Height(), nw, nh);
  const int32_t wh = TIEFtImage::CalcFFTImageSize(nw, nh);
  // Guards the division below and leaves the picture unchanged.
  if (wh <= 0) return;
  // Converts zone coordinates from the spectrum picture to the transform's own size, which is
  // known only after BuildFT. With FFTN 1024 and wh 512, z is 2 and tx1 = 30 becomes 60.
  const double z = double(ft.FFTN()) / wh;
  ft.ClearZone(Trunc(tx1 * z), Trunc(ty1 * z), Trunc(tx2 * z), Trunc(ty2 * z), 0.0, 0.0);
  half = 50;
  ft.BuildBitmap(Bitmap);
}
