#pragma once
// Rotation of image buffers: three-shear rotation with exact quarter turns, nearest-pixel rotation of
// 1-bit and 8-bit buffers, interpolating (bilinear, bicubic) rotation and the general rotation of every
// pixel format. A positive angle (degrees) turns the picture counter-clockwise on the screen.
#include <cstdint>

#include "imaging/util/iedefs.h"
#include "imaging/util/ietypes.h"

class TIEBitmap;

// ---- three-shear rotation and quarter turns ------------------------------------------------------

void _RotateEx(TIEBitmap* fBitmap, double fangle, bool antialias, TRGB Background,
               const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void _RotateEx8(TIEBitmap* fBitmap, double fangle, bool antialias, int32_t Background,
                const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void _Rot90Ex(TIEBitmap* source, TIEBitmap* dest);
void _Rot90oEx(TIEBitmap* source, TIEBitmap* dest);
void _Rot90Ex8(TIEBitmap* source, TIEBitmap* dest);
void _Rot90oEx8(TIEBitmap* source, TIEBitmap* dest);

// Sizes of the three shears for a w x h picture and a remaining angle within +-45 degrees.
struct TIEShearSizes {
  int32_t W1 = 0;  // width after the first shear
  int32_t ys = 0;
  int32_t H0 = 0;
  int32_t xs = 0;
  int32_t H = 0;  // final height
  int32_t W = 0;  // final width
};
TIEShearSizes IEShearSizes(int32_t w, int32_t h, double angleDeg);

// ---- nearest-pixel rotation of 1-bit and 8-bit buffers -------------------------------------------

void _rotate1bitEx(TIEBitmap* fBitmap, double angle, int32_t background, TProgressRec& Progress);
void _rotate8bit(TIEBitmap* fBitmap, double angle, int32_t background);
int32_t _GetPixelbw(const uint8_t* row, int32_t pix);
void _SetPixelbw(uint8_t* row, int32_t pix, int32_t vv);

// ---- interpolating and general rotation ----------------------------------------------------------

void IEQRotate(TIEBitmap* src, double angle, TColor Background, TIEAntialiasMode Filter,
               const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void IEQRotateTo(TIEBitmap* src, TIEBitmap* dst, double angle, TColor Background, TIEAntialiasMode Filter,
                 const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void IEQRotateTo24(TIEBitmap* src, TIEBitmap* dst, double angle, TColor Background, TIEAntialiasMode Filter,
                   const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
void IEQRotateTo8(TIEBitmap* src, TIEBitmap* dst, double angle, int32_t Background, TIEAntialiasMode Filter);
void IEQRotate8(TIEBitmap* src, double angle, int32_t Background, TIEAntialiasMode Filter);
void IEGRotate(TIEBitmap* src, double angle, TColor Background, const TIEProgressEvent& fOnProgress = nullptr,
               TObject* Sender = nullptr);
void IEGRotateTo(TIEBitmap* src, TIEBitmap* dst, double angle, TColor Background,
                 const TIEProgressEvent& fOnProgress = nullptr, TObject* Sender = nullptr);
