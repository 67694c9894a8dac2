/*
 * Tests the brush grids, the stroke direction, the transparency and alpha tables, the tablet
 * pressure and the colour selectivity of the paint engine. A brush cell is a weight where 0 means
 * full effect and 255 none, the reverse of an opacity. Brush_Reset builds a grid from the paint
 * parameters and keeps a second, fixed grid, from which Brush_CalculateNew derives the working one
 * when pressure or rotation changes. Most expected values are recomputed from the formula beside
 * the check, and the others are fixed numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "PaintEngine/pe_brush.h"
#include "PaintEngine/pe_wintab.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"

namespace {

// A tablet whose state the test sets, as the event binding would.
class TFakeTablet : public TDravelWinTab {
 public:
  // Stores flags and packet together, so each call describes a complete tablet state. The pressure
  // functions read it on their next call.
  void Set(bool active, bool proximity, uint32_t pressure) {
    StoreActive(active);
    StoreProximity(proximity);
    TTabletPacket p;
    p.pkPressure = pressure;
    StorePacket(p);
  }
};

// Weight of the round brush without jitter, as the formula gives it.
int FormulaWeight(int i, int j, int r, double feather, double gradation) {
  // edge is the share of the radius that has full effect. The lower limit of 0.001 keeps the
  // division by f below defined when the feather is 0.
  const double f = std::max(feather, 0.001), edge = 1 - f;
  // Distance from the centre cell (r, r) as a share of the radius, so 1 is the rim.
  const double m2 = std::max(0.001, std::sqrt(double((i - r) * (i - r) + (j - r) * (j - r))) / r);
  if (m2 <= edge) return 0;
  // Gradation 0 gives exponent 1, a straight fade; gradation 1 gives 1/3, which climbs faster.
  // Halfway through the fade the weights are about 128 and 202. Corners lie beyond the rim, hence
  // the limit of 1.
  return Round(255 * std::min(1.0, std::pow((m2 - edge) / f, 1 / (1 + 2 * gradation))));
}

}  // namespace

TEST(Brush, RadiusZeroIsOneCellOfFullEffect) {
  tPePaintParams pp;
  pp.SetRadius(0);
  TPEBrushStatus bs;
  Brush_Reset(bs, pp);
  EXPECT_EQ(bs.PaintRadius, 0);
  ASSERT_EQ(bs.BrushArray.Size, 1);
  EXPECT_EQ(bs.BrushArray.At(0, 0), 0);
  // After a reset both grids are equal; they part once pressure or rotation is applied.
  EXPECT_EQ(bs.BrushArray_Fixed.Cells, bs.BrushArray.Cells);
}

TEST(Brush, FeatherZeroIsAHardDisc) {
  tPePaintParams pp;
  pp.SetRadius(6);
  pp.SetFeather(0);
  TPEBrushStatus bs;
  Brush_Reset(bs, pp);
  // The grid is twice the radius with its centre at cell (6, 6), so it is not symmetric: column 0
  // is 6 cells away and column 11 just 5.
  ASSERT_EQ(bs.BrushArray.Size, 12);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      const double m = std::sqrt(double((i - 6) * (i - 6) + (j - 6) * (j - 6))) / 6;
      // With feather 0 the fade shrinks to the last thousandth of the radius. A cell exactly on
      // the rim, such as (0, 6), has m = 1 and gets 255.
      EXPECT_EQ(bs.BrushArray.At(i, j), m <= 0.999 ? 0 : 255) << i << "," << j;
    }
  EXPECT_EQ(bs.BrushArray.At(0, 0), 255);
  EXPECT_EQ(bs.BrushArray.At(11, 11), 255);
}

TEST(Brush, SoftBrushFollowsTheFadeCurveWithinItsJitter) {
  tPePaintParams pp;
  pp.SetRadius(15);
  pp.SetFeather(100);
  pp.SetDithering(0);
  for (uint32_t gradation : {0u, 100u}) {
    pp.SetGradation(gradation);
    TPEBrushStatus bs;
    Brush_BuildRound(bs, 15, pp);
    ASSERT_EQ(bs.BrushArray.Size, 30);
    for (int i = 0; i < 30; ++i)
      for (int j = 0; j < 30; ++j)
        EXPECT_NEAR(bs.BrushArray.At(i, j), FormulaWeight(i, j, 15, 1.0, gradation / 100.0), 12) << i << "," << j;
    EXPECT_EQ(bs.BrushArray.At(0, 0), 255);
  }
}

TEST(Brush, RadiusOneKeepsItsTwoColumns) {
  tPePaintParams pp;
  pp.SetFeather(20);
  TPEBrushStatus bs;
  Brush_BuildRound(bs, 1, pp);
  ASSERT_EQ(bs.BrushArray.Size, 2);
  // Radius 1 does not follow the distance formula, which would give 255 at (0, 0), 1.41 radii from
  // the centre. Here the second index alone decides: 51 for 0 and 204 for 1.
  EXPECT_EQ(bs.BrushArray.At(0, 0), 51);
  EXPECT_EQ(bs.BrushArray.At(1, 0), 51);
  EXPECT_EQ(bs.BrushArray.At(0, 1), 204);
  EXPECT_EQ(bs.BrushArray.At(1, 1), 204);
}

TEST(Brush, BitmapBrushAveragesChannelsAndLeavesMissingCellsAtFullEffect) {
  TIEBitmap b;
  b.Allocate(3, 2, ie24RGB);
  b.Fill(TRGBA{30, 60, 90, 255});
  // The mean of 255, 255 and 254 is 254.67, so the expected 254 shows that the average is cut and
  // not rounded.
  static_cast<TRGB*>(b.GetScanLine(1))[2] = TRGB{255, 255, 254};
  TPEBrushStatus bs;
  Brush_LoadFromBitmap(bs, &b, 2);
  // Radius 2 asks for 4 x 4 cells but the bitmap has 3 columns and 2 rows. The first index is the
  // row: (0, 3) lies right of the picture and (3, 0) below it, and both get 0.
  ASSERT_EQ(bs.BrushArray.Size, 4);
  EXPECT_EQ(bs.BrushArray.At(0, 0), 60);
  EXPECT_EQ(bs.BrushArray.At(1, 2), 254);
  EXPECT_EQ(bs.BrushArray.At(0, 3), 0);
  EXPECT_EQ(bs.BrushArray.At(3, 0), 0);
  // Another pixel format is read from an ie24RGB copy.
  TIEBitmap g;
  g.Allocate(4, 4, ie8g);
  g.Fill(200.0);
  Brush_LoadFromBitmap(bs, &g, 2);
  EXPECT_EQ(bs.BrushArray.At(3, 3), 200);
  // The conversion must work on a copy and leave the caller's bitmap in its own format.
  EXPECT_EQ(g.PixelFormat(), ie8g);
}

TEST(Brush, EightBitCopyHasOnePixelPerCell) {
  TPeBrushGrid grid;
  grid.Resize(3, 9);
  grid.At(2, 1) = 77;
  auto bmp = Brush_To8BitsBitmap(grid);
  EXPECT_EQ(bmp->PixelFormat(), ie8g);
  EXPECT_EQ(bmp->Width(), 3);
  // Cell (2, 1) lands in row 2, column 1, the same order of indices that loading from a bitmap
  // uses.
  EXPECT_EQ(static_cast<uint8_t*>(bmp->GetScanLine(2))[1], 77);
  EXPECT_EQ(static_cast<uint8_t*>(bmp->GetScanLine(0))[0], 9);
}

TEST(Brush, PressureRadiusResamplesTheFixedBrush) {
  tPePaintParams pp;
  pp.SetRadius(5);
  pp.SetFeather(0);
  TPEBrushStatus bs;
  Brush_Reset(bs, pp);
  TDuvarEzProc proc;
  Brush_CalculateNew(bs, true, false, 255, 0, proc);
  // Half of 5 is cut to 2. Full pressure gives twice that, and pressure 0 further down gives the
  // half itself, so the radius does not fall to 0 with a light touch.
  EXPECT_EQ(bs.PaintRadius, 4);  // twice half of 5
  EXPECT_EQ(bs.BrushArray.Size, 8);
  // The fixed grid must keep its 10 cells, as the next call resamples from it. Working from the
  // last result would shrink the brush with each call.
  EXPECT_EQ(bs.BrushArray_Fixed.Size, 10);
  Brush_CalculateNew(bs, true, false, 0, 0, proc);
  EXPECT_EQ(bs.PaintRadius, 2);
  // Radius 1 halves to nothing: the one-pixel brush.
  pp.SetRadius(1);
  Brush_Reset(bs, pp);
  Brush_CalculateNew(bs, true, false, 255, 0, proc);
  EXPECT_EQ(bs.PaintRadius, 0);
  EXPECT_EQ(bs.BrushArray.Size, 1);
}

TEST(Brush, RotationKeepsASquareBrushAndNarrowResultsBecomeOnePixel) {
  tPePaintParams pp;
  pp.SetRadius(8);
  pp.SetFeather(0);
  TPEBrushStatus bs;
  Brush_Reset(bs, pp);
  TDuvarEzProc proc;
  Brush_CalculateNew(bs, false, true, 255, std::numbers::pi / 4, proc);
  EXPECT_EQ(bs.BrushArray.Size, 2 * bs.PaintRadius);
  // A turned square needs a larger box to hold its corners, so the radius may grow but not fall
  // below 8.
  EXPECT_GE(bs.PaintRadius, 8);
  const int c = bs.PaintRadius;
  EXPECT_EQ(bs.BrushArray.At(c, c), 0);
  EXPECT_EQ(bs.BrushArray.At(0, 0), 255);  // white background: no effect
  // Narrows the source grid by hand to a single cell, which rotation has to turn into the
  // one-pixel brush.
  bs.BrushArray_Fixed.Resize(1, 0);
  Brush_CalculateNew(bs, false, true, 255, 1.0, proc);
  EXPECT_EQ(bs.PaintRadius, 0);
  EXPECT_EQ(bs.BrushArray.Size, 1);
  // Neither option: nothing changes.
  bs.BrushArray.Resize(4, 3);
  Brush_CalculateNew(bs, false, false, 0, 1.0, proc);
  EXPECT_EQ(bs.BrushArray.Size, 4);
}

// dx and dy are steps from the start point, with y growing downwards. The angle runs from down (0)
// through right and up to left (3 * pi / 2).
struct TDirCase {
  const char* Name;
  int dx, dy;
  double Theta;
};

class StrokeDirectionTest : public ::testing::TestWithParam<TDirCase> {};

TEST_P(StrokeDirectionTest, MeasuresFromTheDownwardAxis) {
  const auto& p = GetParam();
  EXPECT_NEAR(StrokeDirection(10, 10, 10 + p.dx, 10 + p.dy), p.Theta, 1e-12);
}

constexpr double kPi = std::numbers::pi;
// RightDown moves by (2, 1), which is kA below the horizontal, and so lies at pi / 2 - kA, about
// 63 degrees. The other diagonals mirror it about the horizontal or the vertical.
const double kA = std::atan(0.5);  // |dy| / |dx| = 1 / 2

INSTANTIATE_TEST_SUITE_P(
    SignCases, StrokeDirectionTest,
    ::testing::Values(TDirCase{"Still", 0, 0, 0}, TDirCase{"Right", 4, 0, kPi / 2}, TDirCase{"Left", -4, 0, 3 * kPi / 2},
                      TDirCase{"Down", 0, 3, 0}, TDirCase{"Up", 0, -3, kPi},
                      TDirCase{"RightDown", 2, 1, kPi / 2 - kA}, TDirCase{"RightUp", 2, -1, kPi / 2 + kA},
                      TDirCase{"LeftDown", -2, 1, 3 * kPi / 2 + kA}, TDirCase{"LeftUp", -2, -1, 3 * kPi / 2 - kA}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BrushTables, TransparencyTableAndBrushWeight) {
  TPeTranspTable t;
  CalcTranspTable(t, 100);
  // Weight 0 maps to the transparency itself, 100, and weight 255 stays 255. In between, w = 100
  // gives 255 - 155 * 155 / 255 = 161.
  for (int w = 0; w < 256; ++w) EXPECT_EQ(t[size_t(w)], 255 - (255 - w) * 155 / 255);
  EXPECT_EQ(GetBrushTras(0, 255), 0);
  EXPECT_EQ(GetBrushTras(0, 128), 127);
  // 155 * 200 / 255 is cut to 121, so the result is 134.
  EXPECT_EQ(GetBrushTras(100, 200), 255 - 155 * 200 / 255);
  EXPECT_EQ(GetBlendedTras(0, 0), 0);
  EXPECT_EQ(GetBlendedTras(0, 255), 255);
}

TEST(BrushTables, AlphaTablesFollowTheirFormulas) {
  // Both tables are indexed up to 255 in two directions, so they are put on the heap and not on
  // the test's stack.
  auto P2A = std::make_unique<TPeAlphaTable>(), B2A = std::make_unique<TPeAlphaTable>();
  for (bool buffer : {true, false}) {
    CalcPaintToAlphaTable(buffer, *P2A, *B2A);
    for (int i : {0, 1, 100, 200, 255})
      for (int j : {0, 3, 128, 254, 255}) {
        const double w = std::pow((255 - j) / 25000.0, 0.45 + 0.6 * j / 255);
        // For i = 100 and j = 0, w is about 0.127 and v = 113. With a buffer p is 113 and b is 200
        // - 113 = 87; without one they are 111 and 90.
        const int v = std::min(255, Round((w + 1) * i));
        const int p = buffer ? v : Round(0.88 * v + 0.12 * i);
        const int b = buffer ? std::max(0, 2 * i - v) : std::max(0, 2 * i - Round(0.78 * v + 0.22 * i));
        EXPECT_EQ((*P2A)[size_t(i)][size_t(j)], p) << i << "," << j;
        EXPECT_EQ((*B2A)[size_t(i)][size_t(j)], b) << i << "," << j;
      }
  }
  // An opaque pixel keeps the weight as it is.
  EXPECT_EQ((*B2A)[77][255], 77);
}

TEST(Pressure, LinearAndNonLinearFromTheCurrentPacket) {
  TFakeTablet tab;
  tPeTabletParams tp;
  EXPECT_EQ(GetTabletPressure(tp), 255);  // no tablet
  tp.SetTablet(&tab);
  tp.SetPressureVar(300);  // V = 500
  tab.Set(true, true, 250);
  // 250 of 500 is half the range. In the unlinear mode the exponent is 1.5, so the same packet
  // gives about 90.
  EXPECT_EQ(GetTabletPressure(tp), Round(255 * 0.5));
  tp.SetPressureMode(pmUnlinear);
  tp.SetPressureUnlinearStrength(100);
  EXPECT_EQ(GetTabletPressure(tp), Round(255 * std::pow(0.5, 1.5)));
  // Pressure above the range is capped at 255, the value that also stands for no tablet influence
  // at all.
  tab.Set(true, true, 5000);
  EXPECT_EQ(GetTabletPressure(tp), 255);
  tab.Set(true, false, 100);  // out of proximity: the last packet is ignored
  EXPECT_EQ(GetTabletPressure(tp), 255);
  tab.Set(false, true, 100);
  EXPECT_EQ(GetTabletPressure(tp), 255);
  tab.Set(true, true, 250);
  tp.SetPressureMode(pmLinear);
  tp.SetPressureDynamics({pdBrushRadius});
  // Opacity is not in the set of dynamics, so it stays at 255 while the radius follows the same
  // packet.
  EXPECT_EQ(GetPressureOpacity(tp), 255);
  EXPECT_EQ(GetPressureRadius(tp), 128);
  tp.SetPressureSensitive(false);
  EXPECT_EQ(GetPressureRadius(tp), 255);
}

// w is the weight the brush already has, D the colour distance and T the tolerance.
struct TSelCase {
  const char* Name;
  int w, D, T, Expected;
};

class SelectivityTest : public ::testing::TestWithParam<TSelCase> {};

TEST_P(SelectivityTest, WeightsByColourDistance) {
  const auto& p = GetParam();
  // A matching colour keeps its weight and one at the tolerance gets 255, no effect. Halfway, from
  // weight 0, the value is 127.5, rounded to 128. Tolerance 0 needs its own branch, as D / T would
  // divide by zero.
  EXPECT_EQ(SelectivityWeight(uint8_t(p.w), p.D, p.T), p.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectivityTest,
                         ::testing::Values(TSelCase{"ZeroToleranceSameColour", 10, 0, 0, 10},
                                           TSelCase{"ZeroToleranceOtherColour", 10, 1, 0, 255},
                                           TSelCase{"BeyondTolerance", 0, 21, 20, 255},
                                           TSelCase{"AtTolerance", 0, 20, 20, 255},
                                           TSelCase{"HalfWay", 0, 10, 20, 128},
                                           TSelCase{"SameColour", 40, 0, 20, 40}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Selectivity, ReferenceIsTheAverageOfTheClippedBox) {
  // The last row holds 9s, so a box that reached past row 1 would change the averages.
  uint8_t px[3][9] = {{0, 0, 0, 10, 20, 30, 0, 0, 0}, {0, 0, 0, 30, 40, 50, 0, 0, 0}, {9, 9, 9, 9, 9, 9, 9, 9, 9}};
  uint8_t* rows[3] = {px[0], px[1], px[2]};
  // r = 4: half-size 1 around (1, 0), clipped to rows 0..1 and columns 0..2.
  TbeBGRAbytearray ref = CalcSelectivityReference(rows, 3, 3, 3, 2, 1, 0, 4);
  // Six pixels are averaged, two of them not black. Blue is (10 + 30) / 6, cut to 6, green 60 / 6
  // = 10 and red 80 / 6, cut to 13. The cells outside the picture do not count in the divisor.
  EXPECT_EQ(ref, (TbeBGRAbytearray{6, 10, 13, 0}));
  ref = CalcSelectivityReference(rows, 3, 3, 3, 2, 1, 1, 0);  // a one-pixel box
  EXPECT_EQ(ref, (TbeBGRAbytearray{30, 40, 50, 0}));
}
