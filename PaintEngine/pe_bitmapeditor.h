#pragma once
// The paint engine's blend object and colour helpers: per-channel blend modes with a weight (0 = the
// mode's full result, 255 = the background kept), a 256 x 256 table of one weight and mode for the
// stroke, the gray weights of the colorize and red-eye modes, and the attached view's selection.
#include <array>
#include <cstdint>
#include <memory>

#include "PaintEngine/pe_types.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Colors.h"

class TBitmap;
class TIEMask;

// Entry [back][fore].
using TbeLUT2x2 = std::array<std::array<uint8_t, 256>, 256>;

// Fixed weights of the colorize mode; the red-eye weights start from RedEyeGrayConstsA.
inline constexpr TbeBGRAgrayconsts BEColorizeGrayConsts{0.10f, 0.55f, 0.35f, 0.0f};
inline constexpr TbeBGRAgrayconsts RedEyeGrayConstsA{0.33f, 0.56f, 0.11f, 0.0f};
inline constexpr TbeBGRAgrayconsts RedEyeGrayConstsB{0.36f, 0.52f, 0.12f, 0.0f};

// Channel blend of the per-channel modes; blmColorize and blmredeye, which blend whole pixels, give the
// foreground here.
inline uint8_t Blendchannel(uint8_t backchan, uint8_t forechan, uint8_t inttras, Tbeblendmode blendmode) {
  const int32_t B = backchan, F = forechan;
  int32_t R;
  switch (blendmode) {
    case blmaverage: R = (F + B) / 2; break;
    case blmoverlay: R = (B * B + 2 * F * B - 2 * F * B * B / 255) / 255; break;
    case blmhardlight: {
      const int32_t M = B * F / 255;
      R = (F * (F + B - M) + (255 - F) * M) / 255;
      break;
    }
    case blmmultiply: R = B * F / 255; break;
    case blmscreen: R = 255 - (255 - B) * (255 - F) / 255; break;
    case blmdifference: R = B > F ? B - F : F - B; break;
    default: R = F; break;
  }
  if (inttras == 0) return static_cast<uint8_t>(R);
  return static_cast<uint8_t>((inttras * B + (255 - inttras) * R) / 255);
}

class TpeBitmapEditor : public TDuvarEzProc {
 public:
  explicit TpeBitmapEditor(TComponent* Owner = nullptr);

  // Sum over channels 0..readby of round(channel x weight), at most 255.
  static uint8_t GetGrayValue(const TbeBGRAbytearray& pixel, const TbeBGRAgrayconsts& weights, int32_t readby);
  // The mode's weights (colorize or this editor's red-eye set); 127 for any other mode.
  uint8_t GetGrayValue(Tbeblendmode mode, const TbeBGRAbytearray& pixel, int32_t readby) const;
  // The pixel at byte offset x of row y.
  uint8_t GetGrayValue(Tbeblendmode mode, uint8_t* const* rows, int32_t x, int32_t y, int32_t readby) const;
  // Red-eye weights from the eye colour; kept per editor, so two engines never share them.
  void SetRedEyeGrayConsts(TColor eyecolor);
  const TbeBGRAgrayconsts& RedEyeGrayConsts() const { return fRedEyeGrayConsts; }

  // Channels above readby keep the background's bytes.
  TbeBGRAbytearray Blendpixel(const TbeBGRAbytearray& backBGRA, const TbeBGRAbytearray& foreBGRA, uint8_t inttras,
                              Tbeblendmode blendmode, int32_t readby) const;
  void CalcBlendLUT(uint8_t inttras, Tbeblendmode blendmode);
  const TbeLUT2x2& BlendLut() const { return *fblendlut; }
  Tbeblendmode BlendLutMode() const { return fBlendLutMode; }
  uint8_t BlendLutTransp() const { return fBlendLutTransp; }

  // Blend into the pixel at byte offset xDest of row yDest, channels 0..readby: from rows, from one row,
  // from a pixel value. The table serves when it was built for this weight and mode.
  void BlendDirect(uint8_t* const* Dest, int32_t xDest, int32_t yDest, uint8_t* const* Src, int32_t xSrc, int32_t ySrc,
                   int32_t readby, uint8_t inttras, Tbeblendmode blendmode) const;
  void BlendDirect(uint8_t* const* Dest, int32_t xDest, int32_t yDest, const uint8_t* SrcRow, int32_t xSrc,
                   int32_t readby, uint8_t inttras, Tbeblendmode blendmode) const;
  void BlendDirect(uint8_t* const* Dest, int32_t xDest, int32_t yDest, const TbeBGRAbytearray& Src, int32_t readby,
                   uint8_t inttras, Tbeblendmode blendmode) const;
  // The pixel blend on raw bytes: the core of the three forms above.
  void BlendBytes(uint8_t* d, const uint8_t* s, int32_t readby, uint8_t inttras, Tbeblendmode blendmode) const;

  // The attached view's selection: its mask and bounding box (X2, Y2 exclusive), or the whole bitmap and
  // a null or empty mask when nothing is selected. Answers whether a selection is present.
  bool GetMaskRect(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, TIEMask*& mask);

  TBitmap* EditBitmap() const { return fbitmap; }
  void SetEditBitmap(TBitmap* v) { fbitmap = v; }

 private:
  TBitmap* fbitmap = nullptr;
  Tbeblendmode fBlendLutMode = blmnormal;
  uint8_t fBlendLutTransp = 0;
  std::unique_ptr<TbeLUT2x2> fblendlut;
  TbeBGRAgrayconsts fRedEyeGrayConsts = RedEyeGrayConstsA;
};

// Colour helpers.
void rgb2hls(float r, float g, float b, float& h, float& l, float& s);
void RGBtoLum(int32_t r, int32_t g, int32_t b, int32_t& lum);
void LumRGBToLumRGB(int32_t r, int32_t g, int32_t b, int32_t oldLum, int32_t newLum, int32_t& r2, int32_t& g2,
                    int32_t& b2);
Tbepixelformat BE_Getpixelformat(TIEPixelFormat pf);
TColor BGRAtoColor(const TbeBGRAbytearray& pixel);
TbeBGRAbytearray InvertedBGRA(const TbeBGRAbytearray& pixel);
TbeBGRAbytearray AmplifyBGRA(const TbeBGRAbytearray& pixel);
