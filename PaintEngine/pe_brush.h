#pragma once
// Brushes and weight tables. A brush is a square grid of 8-bit weights around the dab's centre (2r x 2r
// cells for radius r, one cell for radius 0); every weight here reads 0 = full effect, 255 = none.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "PaintEngine/pe_params.h"
#include "PaintEngine/pe_types.h"

class TIEBitmap;
class TDuvarEzProc;

// A square grid of Size x Size weights, row = y offset, column = x offset.
struct TPeBrushGrid {
  int32_t Size = 0;
  std::vector<uint8_t> Cells;
  void Resize(int32_t n, uint8_t v) {
    Size = n;
    Cells.assign(size_t(n) * size_t(n), v);
  }
  uint8_t* Row(int32_t i) { return Cells.data() + size_t(i) * size_t(Size); }
  const uint8_t* Row(int32_t i) const { return Cells.data() + size_t(i) * size_t(Size); }
  uint8_t& At(int32_t row, int32_t col) { return Row(row)[col]; }
};

struct TPEBrushStatus {
  TPeBrushGrid BrushArray;        // the current brush
  TPeBrushGrid BrushArray_Fixed;  // the brush as built at stroke start
  int32_t OffSetX = 0;            // columns and rows skipped by a dab clipped at the left or top edge
  int32_t OffSetY = 0;
  int32_t PaintRadius = 0;
  int32_t PaintRadiusFixed = 0;
};

using TPeAlphaTable = std::array<std::array<uint8_t, 256>, 256>;  // [weight][alpha]
using TPeTranspTable = std::array<uint8_t, 256>;

// One cell of weight 0, radius 0.
void Brush_Build1Pixel(TPEBrushStatus& bs);
// The soft round brush of radius r >= 1 from the paint parameters; the fade zone is scattered with the
// process-wide generator, reseeded from the clock for every row.
void Brush_BuildRound(TPEBrushStatus& bs, int32_t r, const tPePaintParams& pp);
// Weights (blue + green + red) / 3 of the bitmap's pixels; cells beyond the bitmap stay 0. A bitmap of
// another format than ie24RGB is read from an ie24RGB copy.
void Brush_LoadFromBitmap(TPEBrushStatus& bs, TIEBitmap* B, int32_t r);
// A square ie8g bitmap with one pixel per cell.
std::unique_ptr<TIEBitmap> Brush_To8BitsBitmap(const TPeBrushGrid& grid);
// The brush at stroke start: one pixel for radius 0, else the brush bitmap when set, else round; then
// the fixed copy.
void Brush_Reset(TPEBrushStatus& bs, const tPePaintParams& pp);
// Before each segment: radius from the pressure weight and/or rotation by the stroke direction (radians),
// from the fixed copy, resampled and rotated through Proc. Nothing happens unless one of them is set.
void Brush_CalculateNew(TPEBrushStatus& bs, bool RadiusByPressure, bool Rotate, uint8_t PressureRadiusWeight,
                        double Theta, TDuvarEzProc& Proc);
// Direction from the previous to the newest point, 0 <= theta < 2 pi, measured from the downward axis
// toward positive x.
double StrokeDirection(int32_t mem1x, int32_t mem1y, int32_t memx, int32_t memy);

// 255 - (255 - b) x o / 255.
inline uint8_t GetBrushTras(uint8_t b, uint8_t o) { return uint8_t(255 - (255 - b) * o / 255); }
// 255 - (255 - w) x (255 - Transparence) / 255.
inline uint8_t GetBlendedTras(uint8_t w, uint8_t Transparence) {
  return uint8_t(255 - (255 - w) * (255 - Transparence) / 255);
}
void CalcTranspTable(TPeTranspTable& Table, uint8_t Transparence);
// Weight with which a dab raises a pixel's alpha, and the weight with which the colour is then blended
// into a pixel of that alpha; the session buffer's use changes both.
void CalcPaintToAlphaTable(bool UseBuffer, TPeAlphaTable& PaintToAlphaTable, TPeAlphaTable& BlendToAlphaTable);

// Pressure weight: 255 unless the parameters are pressure-sensitive and the tablet is set, active and in
// proximity.
uint8_t GetTabletPressure(const tPeTabletParams& tp);
// The weight for opacity (with pdBrushOpacity) or radius (with pdBrushRadius), else 255.
uint8_t GetPressureOpacity(const tPeTabletParams& tp);
uint8_t GetPressureRadius(const tPeTabletParams& tp);
bool IsTabletActive(const tPeTabletParams& tp);

// Reference colour for selectivity: the average of the pixels within round(r x 0.25) of (cx, cy),
// clipped to the bitmap. Rows hold pixels of ShiftBy bytes, channels 0..ReadBy.
TbeBGRAbytearray CalcSelectivityReference(uint8_t* const* Rows, int32_t Width, int32_t Height, int32_t ShiftBy,
                                          int32_t ReadBy, int32_t cx, int32_t cy, int32_t r);
// The weight after selectivity, D being the pixel's largest channel difference from the reference.
inline uint8_t SelectivityWeight(uint8_t w, int32_t D, int32_t T) {
  if (T <= 0) return D > 0 ? 255 : w;
  if (D > T) return 255;
  const double k = double(T - D) / T;
  return uint8_t(std::nearbyint((1 - k) * 255 + k * w));
}
