#pragma once
// Tone masks: 8-bit maps that say how strongly each pixel belongs to a tonal region, built from block
// statistics and smoothed with a 16.16 fixed-point Gaussian; plus the engine's small pixel helpers.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/util/ietypes.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Types.h"

class TIEBitmap;
class TIEMask;
class TIEMultiProc_EX;
class TIEProc_EX_Filter;

enum TBEMaskSmartMode : uint8_t {
  sm_shadows,
  sm_hilights,
  sm_midtones,
  sm_shadows_midtones,
  sm_lum_Variation,
  sm_hue_Variation
};

// One coefficient per block, indexed [block column][block row].
struct TBeMaskCoeffArray {
  int32_t Columns = 0;
  int32_t Rows = 0;
  std::vector<uint8_t> Values;
  uint8_t& At(int32_t col, int32_t row) { return Values[size_t(col) * size_t(Rows) + size_t(row)]; }
  uint8_t At(int32_t col, int32_t row) const { return Values[size_t(col) * size_t(Rows) + size_t(row)]; }
};

// Row pointers of a bitmap.
class TbeScanlines : public TObject {
 public:
  std::vector<uint8_t*> Scanlines;
  std::vector<TRGB*> Scanlines_RGB;
  void CreateScanlines(TIEBitmap* theBMP);
  // Entries for every row, filled for rows y1 to y2 only.
  void CreateScanlines(TIEBitmap* theBMP, int32_t y1, int32_t y2);
  void CreateScanlines_RGB(TIEBitmap* theBMP);
};

class TBEMask : public TObject {
 public:
  TBEMask();
  ~TBEMask() override;
  TBEMask(const TBEMask&) = delete;
  TBEMask& operator=(const TBEMask&) = delete;

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitsperPixel() const { return fBitsperpixel; }
  int32_t X1() const { return fX1; }
  int32_t y1() const { return fY1; }
  int32_t X2() const { return fX2; }
  int32_t y2() const { return fY2; }
  // Moving keeps the size.
  void SetX1(int32_t v);
  void Sety1(int32_t v);

  void Define(int32_t theWidth, int32_t theHeight, int32_t The_x1, int32_t The_y1, uint8_t blankValue);
  // As Define, keeping the values where the old array overlaps (others 0).
  void ReDefine(int32_t theWidth, int32_t theHeight, int32_t The_x1, int32_t The_y1);
  // The selection mask's bounding box with its values (1-bit: 255 where selected); an empty selection
  // gives a 0 x 0 mask.
  void DefineFromIeMask(TIEMask* theIEMask);
  // Mask column x, row y; outside the mask 0 (reads) or nothing (writes).
  uint8_t GetValue(int32_t x, int32_t y) const;
  void SetValue(int32_t x, int32_t y, uint8_t Value);
  bool GetValue_bool(int32_t x, int32_t y) const { return GetValue(x, y) != 0; }
  void SetValue_bool(int32_t x, int32_t y, bool Value) { SetValue(x, y, Value ? 1 : 0); }
  // Row y of the values (Width bytes); null outside.
  uint8_t* Row(int32_t y);

  // Takes theBMP's size and copies its rows byte for byte (meant for ie8g); Inverted has no effect.
  void LoadFrom8bitBMP(TIEBitmap* theBMP, bool Inverted);
  // Mean of the colour bytes of each pixel (ie8p, ie8g, ie24RGB, ie32RGB), or 255 minus it.
  void LoadfromBMP(TIEBitmap* theBMP, bool bInvertMAsk);

  // One coefficient per block of Round(2 x radius) pixels (at least 1) of the ie8g picture theBMP.
  static void GetMap_Coefs(TBeMaskCoeffArray& coeffarray, int32_t& blocksize, TIEBitmap* theBMP, float radius,
                           TBEMaskSmartMode smartmask_mode, bool InvertCoef);
  // BMP becomes an ie8g map of flat blocks of the coefficients, blurred with radius when asked.
  void GetMap(bool bMultithreaded, const TBeMaskCoeffArray& coeffarray, TIEBitmap* BMP, int32_t blocksize,
              float radius, bool bApplyBlur);
  // Builds this mask over the whole picture from its tones.
  void GetFromBMPTones(bool bMultiThreaded, TBEMaskSmartMode mode, TIEBitmap* theBMP, int32_t radius,
                       bool bInvertMAsk);
  // Blends Source into Dest through the mask: w = amount x m div 255 (or amount x (255 - m) div 255),
  // byte = (w x source + (255 - w) x dest) div 255; alpha untouched.
  void CopyBitmap(TIEBitmap* Dest, TIEBitmap* Source, int32_t amount, bool alignSourcetoMask, bool bInverted);

 private:
  void BlurMap(bool bMultithreaded, TIEBitmap* bitmap, double r);
  void BlurMapBand(TObject* Sender, TIEProc_EX_Filter* filter, TIEBitmap* bitmap, const TRect& rect,
                   const TIEProgressEvent& progress);
  void TakeSize(int32_t w, int32_t h);

  std::unique_ptr<TIEProc_EX_Filter> fTempFilter;
  std::unique_ptr<TIEMultiProc_EX> fMaskMTProc;
  std::vector<uint8_t> fmaskarray;  // rows of fWidth values
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitsperpixel = 8;
  int32_t fX1 = 0, fY1 = 0, fX2 = 0, fY2 = 0;
};

// Taps of the mask blur: W(i) for i = -100..100 in 16.16 fixed point, and the half-width K in use.
struct TBEGaussKernel {
  int32_t W[201] = {};
  int32_t K = 1;
  int32_t At(int32_t i) const { return W[i + 100]; }
};
TBEGaussKernel BEGaussKernel(double r);
// Blurs an ie8p, ie8g or ie24RGB bitmap in place; nothing for r <= 0 or another format.
void GaussianBlur(TIEBitmap* bitmap, double r);
// ie24RGB to ie8g with gray = Round(0.07 b) + Round(0.64 g) + Round(0.29 r).
void MaskGray(TIEBitmap* bitmap);
// "SmartID->" + mode ordinal + radius + ("-1" when inverted, else "0").
String MaskKey(TBEMaskSmartMode mode, int32_t radius, bool inverted);
// 0 for ie8p and ie8g, 2 for ie24RGB, 3 for ie32RGB, 4 for anything else (or no bitmap).
int32_t PixelFormatKind(TIEBitmap* bitmap);
// Bytes per pixel and the index of the last byte to process.
void PixelLayout(int32_t kind, bool withAlpha, int32_t& bytesPerPixel, int32_t& lastByte);
// Left and top at least 0, right at most width - 1, bottom at most height - 1.
TRect ClipRect(const TRect& rect, int32_t width, int32_t height);
// Copies the rectangle (x, y, width, height) of source into dest at (dx, dy), alpha included.
void CopyRectAt(TIEBitmap* source, TIEBitmap* dest, const TIERectangle& srcRect, int32_t dx, int32_t dy);
void CopyBitmapAt(TIEBitmap* source, TIEBitmap* dest, int32_t x, int32_t y);
