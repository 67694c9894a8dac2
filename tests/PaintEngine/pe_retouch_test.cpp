/*
 * Tests the retouch arithmetic first as plain functions and then through the brush, followed by
 * the deformations. Blur and sharpen take their coefficients from getConvCoeffs and are worked out
 * by _averagepixel from a pixel's surroundings, whereas kinds such as dodge or saturate use a
 * function from GetRetouchFunction that sees one pixel and an amount. The dab tests can therefore
 * take their expected colours from functions whose values are fixed separately here.
 */
#include <gtest/gtest.h>

#include <string>

#include "PaintEngine/pe_retouch.h"
#include "pe_test_util.h"

using petest::TDabFixture;

namespace {

TRGB Rgb(uint8_t b, uint8_t g, uint8_t r) { return TRGB{b, g, r}; }

// The parameter is a retouch kind that has a convolution matrix; a kind without one, such as
// dodge, would give an empty matrix to index.
class ConvolutionTest : public ::testing::TestWithParam<TpeRetouchKind> {};

}  // namespace

TEST(Kernels, HaveTheDocumentedSumsAndSizes) {
  const tconvCoeffs blur = getConvCoeffs(rk_blur), sharpen = getConvCoeffs(rk_Sharpen);
  EXPECT_EQ(blur.convradius, 2);
  EXPECT_EQ(blur.convdiv, 84);
  EXPECT_EQ(blur.At(2, 2), 8);
  EXPECT_EQ(blur.At(0, 2), 4);
  int sum = 0;
  for (int v : blur.convmatrix) sum += v;
  // The coefficients add up to the divisor, which is what keeps an even area at its brightness.
  // For sharpen the centre's 28 is balanced by -12 in total around it, giving 16.
  EXPECT_EQ(sum, 84);
  EXPECT_EQ(sharpen.convradius, 1);
  EXPECT_EQ(sharpen.convdiv, 16);
  EXPECT_EQ(sharpen.At(1, 1), 28);
  sum = 0;
  for (int v : sharpen.convmatrix) sum += v;
  EXPECT_EQ(sum, 16);
  EXPECT_TRUE(getConvCoeffs(rk_dodge).convmatrix.empty());
  // A kind has either a matrix or a pixel function: blur yields a null pointer here, and dodge an
  // empty matrix above.
  EXPECT_EQ(GetRetouchFunction(rk_blur), nullptr);
  EXPECT_EQ(GetRetouchFunction(rk_dodge), &RetouchDodge);
}

TEST_P(ConvolutionTest, UniformAreaStaysAndBordersRepeatTheCentre) {
  const tconvCoeffs k = getConvCoeffs(GetParam());
  // Four rows of four 3-byte pixels, with channels 60, 61 and 62. At this size the blur's 5 x 5
  // window sticks out at every position, so each pixel depends on the border rule.
  uint8_t px[4][12];
  for (auto& row : px)
    for (int i = 0; i < 12; ++i) row[i] = uint8_t(60 + i % 3);
  uint8_t* rows[4] = {px[0], px[1], px[2], px[3]};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(_averagepixel(rows, x, y, 4, 4, 3, 2, k), (TbeBGRAbytearray{60, 61, 62, 0}));
  // A corner pixel unlike its neighbours: missing neighbours take its own value.
  px[0][0] = 0;
  const TbeBGRAbytearray corner = _averagepixel(rows, 0, 0, 4, 4, 3, 2, k);
  const int r = k.convradius;
  // Adds up the coefficients that fall on the corner pixel: its own and those of neighbours left
  // of or above the image. They multiply 0, and the remaining ones multiply the 60 of the blue
  // channel.
  int64_t own = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (dx < 0 || dy < 0 || (dx == 0 && dy == 0)) own += k.At(r + dy, r + dx);
  const int64_t sum = own * 0 + (k.convdiv - own) * 60;
  // The clamp is needed for sharpen, whose negative coefficients can take the weighted sum out of
  // 0..255.
  EXPECT_EQ(corner[0], std::clamp<int64_t>(sum / k.convdiv, 0, 255));
}

// Test names must be unique, so a third kind added to Values needs a name of its own here;
// otherwise it would also be called Sharpen.
INSTANTIATE_TEST_SUITE_P(Kinds, ConvolutionTest, ::testing::Values(rk_blur, rk_Sharpen),
                         [](const auto& info) { return std::string(info.param == rk_blur ? "Blur" : "Sharpen"); });

TEST(PixelFunctions, AmountZeroKeepsThePixel) {
  // The fourth byte is 9 so that a function which clears or recomputes it is noticed.
  const TbeBGRAbytearray p{30, 100, 200, 9};
  for (TpeRetouchKind k : {rk_dodge, rk_burn, rk_Lighten, rk_Darken, rk_Saturate, rk_Desaturate})
    EXPECT_EQ(GetRetouchFunction(k)(p, 2, 0), p) << k;
}

TEST(PixelFunctions, DocumentedValues) {
  // Dodge 255 doubles the luminance: L = round(0.3 x 40 + 0.6 x 50 + 0.1 x 20) = 44, L' = 88.
  EXPECT_EQ(RetouchDodge({20, 50, 40, 0}, 2, 255), (TbeBGRAbytearray{40, 100, 80, 0}));
  // Limited to 255: L = 150, L' = 255.
  EXPECT_EQ(RetouchDodge({150, 150, 150, 0}, 2, 255), (TbeBGRAbytearray{255, 255, 255, 0}));
  // Burn: L = 100, L' = 100 - 255 x 155 / 255 = 0.
  EXPECT_EQ(RetouchBurn({100, 100, 100, 0}, 2, 255), (TbeBGRAbytearray{0, 0, 0, 0}));
  // Saturate: m = 100; c' = c + round(255 x (c - m) / 255).
  EXPECT_EQ(RetouchSaturate({50, 100, 150, 0}, 2, 255), (TbeBGRAbytearray{0, 100, 200, 0}));
  // Desaturate goes the opposite way, c - (c - m): with m = 100 both 50 and 150 meet at 100.
  EXPECT_EQ(RetouchDesaturate({50, 100, 150, 0}, 2, 255), (TbeBGRAbytearray{100, 100, 100, 0}));
  // Lighten: round(c + 2a c (255 - c) / 255^2).
  EXPECT_EQ(RetouchLighten({100, 0, 255, 0}, 2, 100)[0], Round(100 + 200.0 * 100 * 155 / 65025));
  // The term is 200 x 100 x 155 / 65025, about 47.67, so lighten gives 148 and darken 52.
  EXPECT_EQ(RetouchDarken({100, 0, 255, 0}, 2, 100)[0], Round(100 - 200.0 * 100 * 155 / 65025));
  // Negative amounts are limited to 0..255 on both sides.
  EXPECT_EQ(RetouchLighten({128, 0, 0, 0}, 2, -1000)[0], 0);
  // With amount -1000 the term for 128 is about -500, which pushes lighten below 0 and darken
  // above 255.
  EXPECT_EQ(RetouchDarken({128, 0, 0, 0}, 2, -1000)[0], 255);
  // An 8-bit pixel changes channel 0 only.
  EXPECT_EQ(RetouchSaturate({50, 7, 7, 7}, 0, 255), (TbeBGRAbytearray{50, 7, 7, 7}));
}

TEST(PixelFunctions, BrightnessCurvesByPosition) {
  // A tiny first argument counts as zero: the formula of the next line would add 0.005 x 178 /
  // 255, about 0.0035, and fail this comparison.
  EXPECT_DOUBLE_EQ(BE_Brightness(0.005, 77, 0), 77);
  // The third argument picks the curve. For the same 51 and 100, values 0 to 3 give 131, about
  // 124.3, 120 and 151.
  EXPECT_DOUBLE_EQ(BE_Brightness(51, 100, 0), 100 + 51 * 155 / 255.0);
  EXPECT_DOUBLE_EQ(BE_Brightness(51, 100, 1), (2 * 51 * 100 * 155 / 255.0 + 25500) / 255);
  EXPECT_DOUBLE_EQ(BE_Brightness(51, 100, 2), 120);
  EXPECT_DOUBLE_EQ(BE_Brightness(51, 100, 3), 151);
}

TEST(RetouchMode, BlurOfAUniformLayerChangesNothing) {
  for (bool buffered : {false, true}) {
    TDabFixture f;
    f.Paint.SetMode(pemRetouch);
    f.Retouch.SetKind(rk_blur);
    f.Retouch.SetAmount(200);
    f.StartStroke(buffered);
    // A dab near the corner makes the kernel reach outside the layer, where the missing neighbours
    // must not darken the result.
    f.Dab(1, 1);
    f.Dab(8, 8);
    EXPECT_EQ(f.Px(1, 1), Rgb(40, 80, 120));
    EXPECT_EQ(f.Px(8, 8), Rgb(40, 80, 120));
  }
}

TEST(RetouchMode, DodgeAndCustomFunctionsApplyThroughTheBrush) {
  TDabFixture f;
  f.Paint.SetMode(pemRetouch);
  f.Retouch.SetKind(rk_dodge);
  f.Retouch.SetAmount(255);
  f.StartStroke();
  f.Dab(8, 8);
  // The expected colour is computed by the dodge function itself, so this checks the way through
  // the brush, not the formula.
  const TbeBGRAbytearray d = RetouchDodge({40, 80, 120, 255}, 2, 255);
  EXPECT_EQ(f.Px(8, 8), Rgb(d[0], d[1], d[2]));
  EXPECT_EQ(f.Px(0, 0), Rgb(40, 80, 120));
  EXPECT_EQ(f.A(8, 8), 255);
  TDabFixture g;
  g.Paint.SetMode(pemRetouch);
  g.Retouch.SetRetouchCustom({+[](void*, const TbeBGRAbytearray& p) {
                                return TbeBGRAbytearray{uint8_t(p[3] - 1), 0, 0, 0};
                              },
                              nullptr});
  g.StartStroke(true);
  g.Dab(8, 8);
  EXPECT_EQ(g.Px(8, 8), Rgb(254, 0, 0));  // the custom function sees the alpha byte
}

TEST(Deformation, AmountZeroAndRadiusZeroChangeNothing) {
  for (TpeDeformationKind kind : {dk_WhirlCW, dk_WhirlACW, dk_Bulge, dk_Pinch})
    for (uint32_t radius : {0u, 1u, 6u}) {
      TDabFixture f;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) static_cast<TRGB*>(f.Layer.GetScanLine(y))[x] = TRGB{uint8_t(x * 9), uint8_t(y * 7), 5};
      TIEBitmap before;
      before.Assign(&f.Layer);
      f.Paint.SetMode(pemDeformations);
      f.Paint.SetRadius(radius);
      f.Warp.SetKind(kind);
      f.Warp.SetStepTime(0);
      // Radius 6 is tested with amount 0, and the radii 0 and 1 with the full amount, so either
      // condition has to be enough to leave the layer unchanged.
      f.Warp.SetAmount(radius == 6 ? 0 : 255);
      f.StartStroke(false, true);
      f.Dab(8, 8);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(f.Px(x, y), static_cast<TRGB*>(before.GetScanLine(y))[x]) << kind << " r" << radius << " " << x << "," << y;
    }
}

TEST(Deformation, StepGrowsWithEachDabAndMovesPixels) {
  TDabFixture f(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) static_cast<TRGB*>(f.Layer.GetScanLine(y))[x] = TRGB{uint8_t(x * 8), uint8_t(y * 8), 5};
  f.Paint.SetMode(pemDeformations);
  f.Paint.SetRadius(10);
  f.Warp.SetKind(dk_WhirlCW);
  f.Warp.SetStep(30);
  // With step time 0 two dabs made right after each other both advance the step: 30, then 60.
  f.Warp.SetStepTime(0);
  f.Warp.SetAmount(255);
  f.StartStroke(false, true);
  f.Dab(16, 16);
  EXPECT_EQ(f.Warp.CurrentStep, 30);
  f.Dab(16, 16);
  EXPECT_EQ(f.Warp.CurrentStep, 60);
  // (16, 12) lies four rows above the centre, well within radius 10, where the whirl has to bring
  // in another pixel's colour.
  EXPECT_NE(f.Px(16, 12), Rgb(16 * 8, 12 * 8, 5));
  EXPECT_EQ(f.Px(16, 16), Rgb(128, 128, 5));  // the centre maps to itself
  EXPECT_EQ(f.Px(0, 0), Rgb(0, 0, 5));        // outside the box
}
