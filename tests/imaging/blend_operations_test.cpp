// The 44 blend operations against their formulas over a grid of source and destination values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "imaging/bitmaps/ieblend.h"

namespace {

// The values crowd around 0, 128 and 255, where the formulas switch branch, divide by zero or
// clamp.
const int kGrid[] = {0, 1, 2, 3, 31, 63, 64, 100, 127, 128, 129, 150, 191, 200, 253, 254, 255};

int clampB(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Reference channel formulas written directly from the operation table; -1 means "not per channel".
int RefChannel(int op, int s, int d) {
  // The integer divisions and shifts round as part of the expected result, so rewriting a formula
  // in an algebraically equal form can change it by one. The -1 of the default case can equal no
  // byte, so an operation tested without a formula here fails.
  switch (op) {
    case ielAdd: return clampB(s + d);
    case ielSub: return std::abs(d - s);
    // A source of 0 divides by 1 and so leaves the destination as it is.
    case ielDiv: return d / std::max(1, s);
    // The shift divides by 256 and not 255, so white times white gives 65025 >> 8 = 254.
    case ielMul: return (d * s) >> 8;
    case ielOR: return d | s;
    case ielAND: return d & s;
    case ielXOR: return d ^ s;
    case ielMAX: return std::max(d, s);
    case ielMIN: return std::min(d, s);
    case ielAverage: return (d + s) >> 1;
    // For 128 over 128 this is 255 - 127 * 127 / 255 = 191.75, cut to 191.
    case ielScreen: return int(std::trunc(255 - (255 - d) * (255 - s) / 255.0));
    // The result peaks where s + d is 255 and falls again beyond it: 255 with 255 gives 0.
    case ielNegation: return 255 - std::abs(255 - s - d);
    case ielExclusion: return s + d - ((s * d) >> 7);
    // The destination picks the branch here and the source picks it in ielHardLight; otherwise the
    // two formulas are the same. A destination of 127 under a source of 128 still takes the dark
    // branch: 16256 >> 7 = 127.
    case ielOverlay: return d < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    case ielHardLight: return s < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    case ielSoftLight: {
      double a = s / 255.0, b = d / 255.0;
      // With s = 0 only b * b is left, so d = 128 gives 128 * 128 / 255 = 64.25, cut to 64.
      double r = a < 0.5 ? (1 - 2 * a) * b * b + 2 * b * a : std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a);
      return int(std::trunc(r * 255));
    }
    case ielXFader: {
      int m = (d * s) >> 8, k = ((255 - d) * (255 - s)) >> 8;
      // For 255 with 255, m is 254 and k is 0, which leaves a weight of 1, and (1 * 255) >> 8 adds
      // nothing: 254.
      return m + (((255 - k - m) * d) >> 8);
    }
    // The test for 255 keeps the divisor from being zero, and it wins even when the destination is
    // 0.
    case ielColorEdge: return s == 255 ? 255 : std::min(255, (d * 256) / (255 - s));
    case ielColorBurn: return s == 0 ? 0 : std::max(0, 255 - ((255 - d) * 256) / s);
    case ielInverseColorDodge: return d == 255 ? 255 : std::min(255, (s * 256) / (255 - d));
    case ielInverseColorBurn: return d == 0 ? 0 : std::max(0, 255 - ((255 - s) * 256) / d);
    case ielSoftDodge:
      if (s + d < 256) return s == 255 ? 255 : std::min(255, (d * 128) / (255 - s));
      // Here s + d is at least 256 and s at most 255, so d is at least 1 and needs no zero test.
      return std::max(0, 255 - ((255 - s) * 128) / d);
    case ielSoftBurn:
      if (s + d < 256) return d == 255 ? 255 : std::min(255, (s * 128) / (255 - d));
      // By the same sum s is at least 1 in this branch.
      return std::max(0, 255 - ((255 - d) * 128) / s);
    case ielReflect: return s == 255 ? 255 : std::min(255, (d * d) / (255 - s));
    case ielGlow: return d == 255 ? 255 : std::min(255, (s * s) / (255 - d));
    case ielFreeze: return s == 0 ? 0 : std::max(0, 255 - ((255 - d) * (255 - d)) / s);
    case ielEat: return d == 0 ? 0 : std::max(0, 255 - ((255 - s) * (255 - s)) / d);
    case ielSubtractive: return clampB(s + d - 256);
    case ielInterpolation: {
      // One term runs from 0 to 128, so two full terms add up to 256 and need the cap at 255.
      auto c = [](int i) { return int(std::nearbyint(64 - 64 * std::cos(i * M_PI / 255))); };
      return std::min(255, c(s) + c(d));
    }
    case ielStamp: return clampB(d + 2 * s - 256);
    default: return -1;
  }
}

// The arguments come as red, green, blue, but TRGB stores blue first. Brace initialisers elsewhere
// in these tests list blue first too.
TRGB Px(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }

TRGB Blend(TRGB s, TRGB d, int op, int row = 0) {
  // IEBlend writes its result into the destination, which is this function's own copy, so the
  // caller's pixel stays usable for the next check.
  IEBlend(s, d, TIERenderOperation(op), row);
  return d;
}

}  // namespace

// The other tests loop over plain numbers and cast them to the enumeration, so a shifted value
// would pair operations with the wrong formula.
TEST(BlendOperations, EnumerationNumbers) {
  EXPECT_EQ(int(ielNormal), 0);
  EXPECT_EQ(int(ielScreen), 11);
  EXPECT_EQ(int(ielSoftLight), 16);
  EXPECT_EQ(int(ielInterpolation), 29);
  EXPECT_EQ(int(ielHue), 34);
  EXPECT_EQ(int(ielLuminosity), 37);
  EXPECT_EQ(int(ielStereoBW), 38);
  EXPECT_EQ(int(ielLuminosity2), 43);
  EXPECT_EQ(sizeof(TIERenderOperation), 1u);
}

TEST(BlendOperations, CosineTable) {
  EXPECT_EQ(IECosineTab[0], 0);
  EXPECT_EQ(IECosineTab[255], 128);
  EXPECT_EQ(IECosineTab[128], 64);  // 64 - 64*cos(128pi/255) = 64.39..
  for (int i = 1; i < 256; ++i) EXPECT_GE(IECosineTab[i], IECosineTab[i - 1]);
  // Filling the table a second time must give the same end value, so the function may not build on
  // what the table already holds.
  InitIECosineTab();
  EXPECT_EQ(IECosineTab[255], 128);
}

// Every per-channel operation, each channel with its own pair, over the whole grid.
TEST(BlendOperations, ChannelOperationsOverGrid) {
  // Numbers 1 to 30 are the operations that treat each channel alone; those from 31 on have tests
  // of their own.
  for (int op = 1; op <= 30; ++op) {
    for (int s : kGrid)
      for (int d : kGrid) {
        // The three channels carry different pairs so a mix-up between channels shows.
        int s2 = 255 - s, d2 = d / 2, s3 = (s * 7) % 256, d3 = 255 - d;
        TRGB r = Blend(Px(s, s2, s3), Px(d, d2, d3), op);
        ASSERT_EQ(r.r, RefChannel(op, s, d)) << "op " << op << " s " << s << " d " << d;
        ASSERT_EQ(r.g, RefChannel(op, s2, d2)) << "op " << op << " s " << s2 << " d " << d2;
        ASSERT_EQ(r.b, RefChannel(op, s3, d3)) << "op " << op << " s " << s3 << " d " << d3;
      }
  }
}

// The whole 256 x 256 square for the table-driven floating operations.
TEST(BlendOperations, ScreenAndSoftLightEveryPair) {
  // Both formulas truncate a floating result, so a tiny rounding difference can move any single
  // pair by one, and the grid could miss that pair.
  for (int op : {int(ielScreen), int(ielSoftLight)})
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d) {
        TRGB r = Blend(Px(s, s, s), Px(d, d, d), op);
        ASSERT_EQ(r.r, RefChannel(op, s, d)) << op << " " << s << " " << d;
      }
}

struct Worked {
  int op, s, d, want;
};

TEST(BlendOperations, WorkedValues) {
  // These results are written out by hand, so they also guard against a mistake shared by the
  // implementation and RefChannel. Most sit on a guard or a branch limit, such as a zero divisor
  // or a sum of exactly 256.
  const Worked cases[] = {
      {ielDiv, 0, 77, 77},          {ielDiv, 2, 200, 100},        {ielColorEdge, 255, 3, 255},
      {ielColorBurn, 0, 200, 0},    {ielInverseColorDodge, 9, 255, 255}, {ielInverseColorBurn, 200, 0, 0},
      {ielSoftDodge, 255, 0, 255},  {ielSoftDodge, 255, 1, 255},  {ielInterpolation, 255, 255, 255},
      {ielInterpolation, 0, 0, 0},  {ielSubtractive, 128, 128, 0}, {ielSubtractive, 255, 255, 254},
      {ielNegation, 0, 0, 0},       {ielNegation, 255, 0, 255},   {ielMul, 255, 255, 254},
      {ielScreen, 128, 128, 191},   {ielSoftLight, 255, 255, 255}, {ielSoftLight, 0, 128, 64},
      {ielExclusion, 255, 255, 2},  {ielStamp, 128, 100, 100},    {ielXFader, 255, 255, 254},
      {ielAverage, 255, 254, 254},  {ielOverlay, 128, 127, 127},  {ielHardLight, 127, 128, 127},
  };
  for (const auto& c : cases) {
    TRGB r = Blend(Px(c.s, c.s, c.s), Px(c.d, c.d, c.d), c.op);
    EXPECT_EQ(r.r, c.want) << "op " << c.op << " s " << c.s << " d " << c.d;
    EXPECT_EQ(r.g, c.want);
    EXPECT_EQ(r.b, c.want);
  }
}

TEST(BlendOperations, NormalAndChannelCopies) {
  TRGB s = Px(10, 20, 30), d = Px(200, 210, 220);
  EXPECT_EQ(Blend(s, d, ielNormal), s);
  EXPECT_EQ(Blend(s, d, ielRed), Px(10, 210, 220));
  EXPECT_EQ(Blend(s, d, ielGreen), Px(200, 20, 220));
  EXPECT_EQ(Blend(s, d, ielBlue), Px(200, 210, 30));
  // Red stays from the destination, while green and blue come from the source.
  EXPECT_EQ(Blend(s, d, ielStereoColor), Px(200, 20, 30));
}

TEST(BlendOperations, HueSaturationColorLuminosity) {
  // Pure red source over a mid blue destination.
  TRGB s = Px(255, 0, 0), d = Px(0, 0, 128);
  // dst HSL: H = 2/3, S = 1, L = 128/510. Hue of red (0): (128, 0, 0).
  EXPECT_EQ(Blend(s, d, ielHue), Px(128, 0, 0));
  // The source gives hue 0 and saturation 1 and the destination keeps its lightness, so this
  // equals the hue result, both pixels being fully saturated.
  EXPECT_EQ(Blend(s, d, ielColor), Px(128, 0, 0));
  EXPECT_EQ(Blend(s, d, ielSaturation), Px(0, 0, 128));
  // Lightness of the source (0.5) with the destination's blue hue: pure blue.
  EXPECT_EQ(Blend(s, d, ielLuminosity), Px(0, 0, 255));
  // A grey source has no saturation: saturation and colour give the destination's lightness in grey.
  EXPECT_EQ(Blend(Px(90, 90, 90), d, ielSaturation), Px(64, 64, 64));
  // HSL lightness is the mean of the largest and smallest channel, so blue 128 becomes grey 64 and
  // not 128.
  EXPECT_EQ(Blend(Px(90, 90, 90), d, ielColor), Px(64, 64, 64));
  // Grey destination keeps its lightness under hue (saturation 0).
  EXPECT_EQ(Blend(s, Px(77, 77, 77), ielHue), Px(77, 77, 77));
}

TEST(BlendOperations, Luminosity2) {
  // Y of white (255) with the destination's chroma of black (128, 128) gives white.
  EXPECT_EQ(Blend(Px(255, 255, 255), Px(0, 0, 0), ielLuminosity2), Px(255, 255, 255));
  // Y of black onto pure red: Y 0, Cb = trunc(-0.16874*255+128) = 84, Cr = trunc(0.5*255+128) = 255.
  // R = trunc(0 + 1.402*127) = 178, G = trunc(-0.34414*-44 - 0.71414*127) < 0 -> 0, B = trunc(1.772*-44) -> 0.
  EXPECT_EQ(Blend(Px(0, 0, 0), Px(255, 0, 0), ielLuminosity2), Px(178, 0, 0));
}

TEST(BlendOperations, StereoBW) {
  // gs = (100*21 + 150*71 + 200*8) div 100 = 143; gd = (10*21 + 20*71 + 30*8) div 100 = 18.
  EXPECT_EQ(Blend(Px(100, 150, 200), Px(10, 20, 30), ielStereoBW), Px(18, 143, 143));
}

TEST(BlendOperations, StereoDubois) {
  auto ref = [](TRGB s, TRGB d) {
    // Each output channel mixes all six inputs, and some weights are negative, so the sums can
    // leave the byte range at both ends. They are rounded to the nearest integer before the clamp,
    // where ielScreen and ielSoftLight truncate.
    double r = 0.4561 * d.r + 0.500484 * d.g + 0.176381 * d.b - 0.0434706 * s.r - 0.0879388 * s.g - 0.00155529 * s.b;
    double g = -0.0400822 * d.r - 0.0378246 * d.g - 0.0157589 * d.b + 0.378476 * s.r + 0.73364 * s.g - 0.0184503 * s.b;
    double b = -0.0152161 * d.r - 0.0205971 * d.g - 0.00546856 * d.b - 0.0721527 * s.r - 0.112961 * s.g + 1.2264 * s.b;
    auto c = [](double v) { return uint8_t(clampB(int(std::nearbyint(v)))); };
    return TRGB{c(b), c(g), c(r)};
  };
  for (int a : kGrid)
    for (int b : kGrid) {
      TRGB s = Px(a, b, 255 - a), d = Px(b, 255 - b, a);
      ASSERT_EQ(Blend(s, d, ielStereoColorDubois), ref(s, d));
    }
  // Red comes to -0.40 and green to -4.70, both ending at 0, and blue to 312.73, ending at 255.
  EXPECT_EQ(Blend(Px(0, 0, 255), Px(0, 0, 0), ielStereoColorDubois), Px(0, 0, 255));  // 1.2264*255 clamps
}

TEST(BlendOperations, InterleavedStereo) {
  TRGB s = Px(1, 2, 3), d = Px(9, 8, 7);
  // Negative rows are included because -1 % 2 is -1 in C++, so a parity test comparing the
  // remainder with 1 would take row -1 for even.
  for (int row : {0, 2, 4, -2}) {
    EXPECT_EQ(Blend(s, d, ielStereoEven, row), s);
    EXPECT_EQ(Blend(s, d, ielStereoOdd, row), d);
  }
  for (int row : {1, 3, 5, -1}) {
    EXPECT_EQ(Blend(s, d, ielStereoEven, row), d);
    EXPECT_EQ(Blend(s, d, ielStereoOdd, row), s);
  }
}

TEST(BlendOperations, OutOfRangeOperationChangesNothing) {
  TRGB s = Px(1, 2, 3), d = Px(9, 8, 7);
  // The last operation is 43, so 44 is the first unknown number and 255 the largest the one-byte
  // enumeration holds.
  for (int op : {44, 45, 200, 255}) EXPECT_EQ(Blend(s, d, op), d);
}

TEST(BlendOperations, RGBAKeepsAlphaBytes) {
  // The loop runs two past the last operation, so unknown numbers are held to the same rule.
  for (int op = 0; op < 46; ++op) {
    TRGBA s{10, 120, 250, 33}, d{200, 60, 5, 77};
    const TRGBA s0 = s;
    IEBlendRGBA(s, d, TIERenderOperation(op), 1);
    EXPECT_EQ(d.a, 77) << op;
    EXPECT_EQ(s, s0);
    TRGB s3{10, 120, 250}, d3{200, 60, 5};
    // The three-byte form serves as the reference: both calls get the same colours and the same
    // row, and only the alpha bytes differ.
    IEBlend(s3, d3, TIERenderOperation(op), 1);
    EXPECT_EQ(d.b, d3.b);
    EXPECT_EQ(d.g, d3.g);
    EXPECT_EQ(d.r, d3.r);
  }
}

TEST(BlendOperations, RowFormMatchesPixelForm) {
  std::vector<TRGB> src, dst;
  for (int a : kGrid)
    for (int b : kGrid) {
      src.push_back(Px(a, b, (a + b) & 255));
      dst.push_back(Px(b, (a * 3) & 255, 255 - a));
    }
  for (int op = 0; op < 44; ++op) {
    // The row is blended in place, so each operation needs a fresh copy, and dst keeps the
    // original pixels for the single-pixel calls below.
    std::vector<TRGB> row = dst;
    // Both forms get row 3, because the interleaved operations depend on the row's parity. The
    // grid gives 17 * 17 = 289 pixels, an odd length.
    IEBlendRow(src.data(), row.data(), int64_t(row.size()), TIERenderOperation(op), 3);
    for (size_t i = 0; i < row.size(); ++i) {
      TRGB d = dst[i];
      IEBlend(src[i], d, TIERenderOperation(op), 3);
      ASSERT_EQ(row[i], d) << "op " << op << " at " << i;
    }
  }
}

TEST(BlendOperations, SourceMayAliasDestination) {
  TRGB p = Px(100, 100, 100);
  // The same pixel is read and written, so the source must be read before the result overwrites
  // it.
  IEBlend(p, p, ielAdd, 0);
  EXPECT_EQ(p, Px(200, 200, 200));
}

#include "imaging/util/iesettings.h"

TEST(BlendOperations, StereoBWReadsCoefficientsEveryCall) {
  auto& gs = IEGlobalSettings();
  // The coefficients are global, and the StereoBW test counts on 21, 71 and 8, so they must be put
  // back.
  const int32_t r0 = gs.RedToGrayCoef, g0 = gs.GreenToGrayCoef, b0 = gs.BlueToGrayCoef;
  gs.RedToGrayCoef = 100;
  gs.GreenToGrayCoef = 0;
  gs.BlueToGrayCoef = 0;
  TRGB d{30, 20, 10};
  // With all the weight on red, each grey equals the red value: 100 for the source and 10 for the
  // destination. Weights cached from an earlier call would give other numbers.
  IEBlend(TRGB{200, 150, 100}, d, ielStereoBW, 0);
  gs.RedToGrayCoef = r0;
  gs.GreenToGrayCoef = g0;
  gs.BlueToGrayCoef = b0;
  EXPECT_EQ(d, (TRGB{100, 100, 10}));
}
