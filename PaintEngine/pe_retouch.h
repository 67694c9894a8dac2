#pragma once
// Retouch pixel functions, the blur and sharpen kernels and the neighbourhood convolution. Pixel
// functions read and write channels 0..ReadBy of a pixel in layer order; a = the retouch Amount.
#include <cstdint>
#include <vector>

#include "PaintEngine/pe_types.h"

struct tconvCoeffs {
  std::vector<int32_t> convmatrix;  // (2 convradius + 1)^2, rows top to bottom
  int32_t convdiv = 1;
  int32_t convradius = 0;
  int32_t At(int32_t row, int32_t col) const { return convmatrix[size_t(row) * size_t(2 * convradius + 1) + size_t(col)]; }
};

using TPeRetouchFunction = TbeBGRAbytearray (*)(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount);

// The 5 x 5 blur kernel (divisor 84) for rk_blur, the 3 x 3 sharpen kernel (divisor 16) for rk_Sharpen;
// an empty kernel for the other kinds.
tconvCoeffs getConvCoeffs(TpeRetouchKind Kind);
// The pixel function of rk_dodge .. rk_Desaturate; null for the other kinds.
TPeRetouchFunction GetRetouchFunction(TpeRetouchKind Kind);

TbeBGRAbytearray RetouchSaturate(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount);
TbeBGRAbytearray RetouchDesaturate(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount);
TbeBGRAbytearray RetouchLighten(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount);
TbeBGRAbytearray RetouchDarken(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount);
TbeBGRAbytearray RetouchDodge(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount);
TbeBGRAbytearray RetouchBurn(const TbeBGRAbytearray& p, int32_t ReadBy, int32_t Amount);

// Brightness curves by position: 0 screen-like, 1 contrast-preserving (lighten, darken), 2 scaling,
// 3 offset; |a| < 0.01 gives v.
double BE_Brightness(double a, double v, int32_t mode);

// Kernel sum over the neighbourhood of the pixel at column x, row y, divided by convdiv and limited to
// 0..255; neighbours outside Width x Height take the centre's value.
TbeBGRAbytearray _averagepixel(uint8_t* const* Rows, int32_t x, int32_t y, int32_t Width, int32_t Height,
                               int32_t ShiftBy, int32_t ReadBy, const tconvCoeffs& k);
