/*
 * Builds the weight grid a dab paints with, reshapes it during a stroke and fills the lookup
 * tables that combine weights with transparency and alpha. Brush_Reset builds the grid and keeps a
 * fixed copy; Brush_CalculateNew derives the current grid from that copy, so Brush_Reset must have
 * run first. Stroke direction and tablet pressure are computed as plain values in the form
 * Brush_CalculateNew takes. Reshaping goes through a bitmap whose gray is the weight: black paints
 * fully, white not at all.
 */
#include "PaintEngine/pe_brush.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include "PaintEngine/pe_wintab.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "platform/core/Random.h"
#include "platform/core/SysUtils.h"

void Brush_Build1Pixel(TPEBrushStatus& bs) {
  bs.PaintRadius = 0;
  bs.BrushArray.Resize(1, 0);
}

void Brush_BuildRound(TPEBrushStatus& bs, int32_t r, const tPePaintParams& pp) {
  if (r < 1) {
    Brush_Build1Pixel(bs);
    return;
  }
  const double q = pp.Step / (pp.Radius() + 0.05);
  const double d = std::max(0.0, 1 - std::fabs(q - 0.3));
  const double cp = pp.ContinuousPainting ? 1 : 0;
  const double tr = pp.Transparence() / 255.0;
  // Scatter reaches out to e, a fraction of the radius. It is at least 0.5 and grows with
  // transparency, without continuous painting, and as the step nears 0.3 of the radius.
  const double e = pp.SessionMode() == sm_IgnoreSessionMemory ? 0.3 * (1 - cp) + 0.5 + 1.7 * tr * tr + 0.7 * d
                                                              : 0.3 * (1 - cp) + 0.5 + tr * tr + 0.3 * d;
  bs.PaintRadius = r;
  bs.BrushArray.Resize(2 * r, 0);
  const double feather = pp.Feather() / 100.0;
  if (r == 1) {
    // A 2 x 2 grid has no room for a fade, so feather is split between the columns: feather 20
    // gives 51 in column 0 and 204 in column 1.
    const uint8_t a = uint8_t(Round(feather * 255)), b = uint8_t(Round((100 - int32_t(pp.Feather())) / 100.0 * 255));
    bs.BrushArray.At(0, 0) = a;
    bs.BrushArray.At(1, 0) = a;
    bs.BrushArray.At(0, 1) = b;
    bs.BrushArray.At(1, 1) = b;
    return;
  }
  // The floor of 0.001 keeps the division by f defined at feather 0. With radius 10, feather 50
  // and gradation 0, a cell 8 from the centre gets (0.8 - 0.5) / 0.5 = 0.6, so weight 153 before
  // scatter.
  const double f = std::max(feather, 0.001), edge = 1 - f, s = r / 15.0;
  const double dith = (pp.Dithering() / 100.0 + 0.01) * feather;
  // Gradation bends the fade: at 50 the exponent is 0.5, and the weight halfway through the fade
  // is 180 instead of 128.
  const double expo = 1 / (1 + 2 * pp.Gradation() / 100.0);
  for (int32_t i = 0; i < 2 * r; ++i) {
    Randomize();
    uint8_t* row = bs.BrushArray.Row(i);
    for (int32_t j = 0; j < 2 * r; ++j) {
      const double g1 = Random(), g2 = Random();
      const double sign = Random() > 0.5 ? 1 : -1;
      const double di = i - r, dj = j - r;
      const double m = std::sqrt(di * di + dj * dj) / r;
      const double t = std::max(0.0, dith * (1 - m));
      const double u = std::max(0.0, e - m);
      const double px = std::clamp(di + sign * g1 * t * s * u * u, double(-r), double(r));
      const double py = std::clamp(dj + sign * g2 * t * s * u * u, double(-r), double(r));
      const double m2 = std::max(0.001, std::sqrt(px * px + py * py) / r);
      // Grid corners lie beyond the radius, where the ratio exceeds 1; the cap holds them at 255.
      row[j] = m2 <= edge ? 0 : uint8_t(Round(255 * std::min(1.0, std::pow((m2 - edge) / f, expo))));
    }
  }
}

void Brush_LoadFromBitmap(TPEBrushStatus& bs, TIEBitmap* B, int32_t r) {
  bs.PaintRadius = r;
  bs.BrushArray.Resize(std::max(2 * r, 1), 0);
  if (!B || B->Width() <= 0 || B->Height() <= 0) return;
  std::unique_ptr<TIEBitmap> copy;
  if (B->PixelFormat() != ie24RGB) {
    // The conversion works on a copy so that the caller's bitmap keeps its format. If it fails,
    // the grid stays at weight 0 throughout.
    copy = std::make_unique<TIEBitmap>();
    copy->Assign(B);
    if (!copy->ConvertToPixelFormat(ie24RGB)) return;
    B = copy.get();
  }
  // Pixels are taken from the top left without scaling, so a bitmap larger than the grid is
  // cropped.
  const int32_t rows = std::min(2 * r, B->Height()), cols = std::min(2 * r, B->Width());
  for (int32_t i = 0; i < rows; ++i) {
    const uint8_t* src = static_cast<const uint8_t*>(B->GetScanLine(i));
    uint8_t* dst = bs.BrushArray.Row(i);
    for (int32_t j = 0; j < cols; ++j, src += 3) dst[j] = uint8_t((src[0] + src[1] + src[2]) / 3);
  }
}

std::unique_ptr<TIEBitmap> Brush_To8BitsBitmap(const TPeBrushGrid& grid) {
  auto bmp = std::make_unique<TIEBitmap>();
  bmp->Allocate(grid.Size, grid.Size, ie8g);
  for (int32_t i = 0; i < grid.Size; ++i)
    std::copy_n(grid.Row(i), grid.Size, static_cast<uint8_t*>(bmp->GetScanLine(i)));
  return bmp;
}

void Brush_Reset(TPEBrushStatus& bs, const tPePaintParams& pp) {
  const int32_t r = int32_t(pp.Radius());
  bs.PaintRadiusFixed = r;
  bs.PaintRadius = r;
  bs.OffSetX = 0;
  bs.OffSetY = 0;
  if (r == 0)
    Brush_Build1Pixel(bs);
  else if (pp.BrushBitmap())
    Brush_LoadFromBitmap(bs, pp.BrushBitmap(), r);
  else
    Brush_BuildRound(bs, r, pp);
  // Taken last, so that later reshaping starts from the finished brush and resampling losses do
  // not add up from segment to segment.
  bs.BrushArray_Fixed = bs.BrushArray;
}

void Brush_CalculateNew(TPEBrushStatus& bs, bool RadiusByPressure, bool Rotate, uint8_t PressureRadiusWeight,
                        double Theta, TDuvarEzProc& Proc) {
  if (!RadiusByPressure && !Rotate) return;
  Proc.SetAutoUndo(false);
  std::unique_ptr<TIEBitmap> tmp;
  auto fromFixed = [&] {
    tmp = Brush_To8BitsBitmap(bs.BrushArray_Fixed);
    tmp->ConvertToPixelFormat(ie24RGB);
    Proc.SetAttachedIEBitmap(tmp.get());
  };
  if (RadiusByPressure) {
    // Pressure moves the radius between half and full: for a fixed radius of 20, weight 0 gives
    // 10, 128 gives 15 and 255 gives 20. The half is a whole-number division, so a fixed radius of
    // 1 gives 0 and the one-pixel brush.
    const int32_t r = Round((PressureRadiusWeight / 255.0 + 1) * (bs.PaintRadiusFixed / 2));
    if (r == 0) {
      Brush_Build1Pixel(bs);
      return;
    }
    fromFixed();
    Proc.Resample(2 * r, 2 * r, rfFastLinear);
    Brush_LoadFromBitmap(bs, tmp.get(), r);
  }
  if (Rotate) {
    // After a radius change the resized bitmap is still attached, so the rotation adds to it;
    // otherwise it starts from the fixed copy.
    if (!tmp) fromFixed();
    // Theta is in radians and Rotate gets degrees. The white background reads back as weight 255,
    // so corners exposed by the turn do not paint.
    Proc.Rotate(-Theta * 180 / std::numbers::pi, ierFast, clWhite);
    if (tmp->Width() != tmp->Height()) {
      const int32_t side = std::min(tmp->Width(), tmp->Height());
      Proc.Resample(side, side, rfFastLinear);
    }
    const int32_t r = tmp->Width() / 2;
    // A rotated brush narrower than two pixels has no cell to read: it paints as one pixel.
    if (r < 1)
      Brush_Build1Pixel(bs);
    else
      Brush_LoadFromBitmap(bs, tmp.get(), r);
  }
  // Detach before tmp is destroyed on return, or Proc would keep a dangling pointer.
  Proc.SetAttachedIEBitmap(nullptr);
}

double StrokeDirection(int32_t mem1x, int32_t mem1y, int32_t memx, int32_t memy) {
  using std::numbers::pi;
  // Widened to 64 bits so that the difference of two far-apart coordinates cannot overflow. Two
  // equal points give direction 0.
  const int64_t dx = int64_t(memx) - mem1x, dy = int64_t(memy) - mem1y;
  if (dy == 0) return dx > 0 ? pi / 2 : dx < 0 ? 3 * pi / 2 : 0;
  if (dx == 0) return dy > 0 ? 0 : pi;
  const double a = std::atan(double(std::llabs(dy)) / double(std::llabs(dx)));
  if (dx > 0) return dy > 0 ? pi / 2 - a : pi / 2 + a;
  return dy > 0 ? 3 * pi / 2 + a : 3 * pi / 2 - a;
}

void CalcTranspTable(TPeTranspTable& Table, uint8_t Transparence) {
  for (int32_t w = 0; w < 256; ++w) Table[size_t(w)] = GetBlendedTras(uint8_t(w), Transparence);
}

void CalcPaintToAlphaTable(bool UseBuffer, TPeAlphaTable& PaintToAlphaTable, TPeAlphaTable& BlendToAlphaTable) {
  for (int32_t j = 0; j < 256; ++j) {
    // The boost w shrinks as alpha j rises and is 0 at 255, where both tables return the weight i
    // unchanged. For i = 100 and j = 0, w is about 0.127 and v is 113; with the buffer the entries
    // are 113 and 87, without it 111 and 90.
    const double w = std::pow((255 - j) / 25000.0, 0.45 + 0.6 * j / 255);
    for (int32_t i = 0; i < 256; ++i) {
      const int32_t v = std::min(255, Round((w + 1) * i));
      if (UseBuffer) {
        PaintToAlphaTable[size_t(i)][size_t(j)] = uint8_t(v);
        BlendToAlphaTable[size_t(i)][size_t(j)] = uint8_t(std::max(0, 2 * i - v));
      } else {
        PaintToAlphaTable[size_t(i)][size_t(j)] = uint8_t(std::min(255, Round(0.88 * v + 0.12 * i)));
        BlendToAlphaTable[size_t(i)][size_t(j)] = uint8_t(std::clamp(2 * i - Round(0.78 * v + 0.22 * i), 0, 255));
      }
    }
  }
}

bool IsTabletActive(const tPeTabletParams& tp) {
  const TDravelWinTab* t = tp.Tablet();
  return t && t->Active() && t->InProximity();
}

// Unlike brush weights, 255 here means full pressure.
uint8_t GetTabletPressure(const tPeTabletParams& tp) {
  if (!tp.PressureSensitive() || !IsTabletActive(tp)) return 255;
  std::this_thread::yield();
  const double P = tp.Tablet()->CurrentPressure();
  std::this_thread::yield();
  // V is the pressure at which the weight tops out. With PressureVar 300, a pressure of 250 gives
  // 0.5 and weight 128; in pmUnlinear mode at strength 100 the exponent is 1.5 and the weight 90.
  const double V = tp.PressureVar() + 200.0;
  double x = std::min(1.0, P / V);
  if (tp.PressureMode() == pmUnlinear) x = std::min(1.0, std::pow(P / V, 1 + tp.PressureUnlinearStrength() * 0.5 / 100));
  return uint8_t(Round(255 * x));
}

uint8_t GetPressureOpacity(const tPeTabletParams& tp) {
  return tp.PressureDynamics().Contains(pdBrushOpacity) ? GetTabletPressure(tp) : 255;
}

uint8_t GetPressureRadius(const tPeTabletParams& tp) {
  return tp.PressureDynamics().Contains(pdBrushRadius) ? GetTabletPressure(tp) : 255;
}

TbeBGRAbytearray CalcSelectivityReference(uint8_t* const* Rows, int32_t Width, int32_t Height, int32_t ShiftBy,
                                          int32_t ReadBy, int32_t cx, int32_t cy, int32_t r) {
  TbeBGRAbytearray ref{};
  const int32_t half = std::max(0, Round(r * 0.25));
  const int32_t x1 = std::max(0, cx - half), x2 = std::min(Width - 1, cx + half);
  const int32_t y1 = std::max(0, cy - half), y2 = std::min(Height - 1, cy + half);
  // A window wholly outside the bitmap returns an all-zero reference, which also keeps count below
  // from being zero.
  if (x1 > x2 || y1 > y2) return ref;
  std::array<int64_t, 4> sum{};
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* p = Rows[y] + int64_t(x1) * ShiftBy;
    for (int32_t x = x1; x <= x2; ++x, p += ShiftBy)
      for (int32_t c = 0; c <= ReadBy; ++c) sum[size_t(c)] += p[c];
  }
  const int64_t count = int64_t(x2 - x1 + 1) * (y2 - y1 + 1);
  for (int32_t c = 0; c <= ReadBy; ++c) ref[size_t(c)] = uint8_t(std::min<int64_t>(255, sum[size_t(c)] / count));
  return ref;
}
