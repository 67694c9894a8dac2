/*
 * Checks the colour conversions against values worked out by hand, and the fast forms against
 * slower reference forms. The scalar tests fix ranges, rounding, hue wrapping and clamping. The
 * Lab tests run each colour or Lab value through the exact formula, the one-pixel form and the row
 * form, with the vector level held by a scope object while the row form runs. The CMYK tests
 * depend on a global switch between formulas and profiles, so they set it before the first
 * conversion.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/extras/ieicc.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesimd.h"
#include "imaging/util/iesettings.h"

TEST(ColorSpace, HSL) {
  double h = -1, s = -1, l = -1;
  RGB2HSL(CreateRGB(128, 128, 128), h, s, l);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  EXPECT_DOUBLE_EQ(l, 128 / 255.0);
  RGB2HSL(CreateRGB(255, 0, 0), h, s, l);
  EXPECT_DOUBLE_EQ(h, 0);
  EXPECT_DOUBLE_EQ(s, 1);
  EXPECT_DOUBLE_EQ(l, 0.5);
  RGB2HSL(CreateRGB(0, 0, 255), h, s, l);
  EXPECT_DOUBLE_EQ(h, 4.0 / 6.0);
  // The raw hue is (0 - 128) / 255 / 6 = -0.084, and adding one turn gives 0.916.
  RGB2HSL(CreateRGB(255, 0, 128), h, s, l);  // negative raw hue wraps
  EXPECT_GT(h, 0.9);
  EXPECT_LT(h, 1.0);

  TRGB c{};
  HSL2RGB(c, 0, 1, 0.5);
  EXPECT_EQ(c, CreateRGB(255, 0, 0));
  HSL2RGB(c, 2.0 / 3.0, 1, 0.5);
  EXPECT_EQ(c, CreateRGB(0, 0, 255));
  // Without saturation the hue has no effect: 0.25 * 255 = 63.75 is rounded to 64 in each channel.
  HSL2RGB(c, 0.3, 0, 0.25);
  EXPECT_EQ(c, CreateRGB(64, 64, 64));
  // Hue wrapped whatever the number of turns; S and L clamped.
  TRGB c2{};
  HSL2RGB(c, 1.0 / 3.0, 1, 0.5);
  HSL2RGB(c2, 1.0 / 3.0 + 3, 1, 0.5);
  EXPECT_EQ(c, c2);
  // Five turns back and a saturation of 1.7 must give the same bytes as hue 1/3 with saturation 1.
  HSL2RGB(c2, 1.0 / 3.0 - 5, 1.7, 0.5);
  EXPECT_EQ(c, c2);
  HSL2RGB(c, 0, 1, 2.0);
  EXPECT_EQ(c, CreateRGB(255, 255, 255));
  // Round trip on a few colours.
  for (TRGB x : {CreateRGB(12, 200, 99), CreateRGB(250, 3, 77), CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)}) {
    RGB2HSL(x, h, s, l);
    HSL2RGB(c, h, s, l);
    EXPECT_EQ(c, x);
  }
}

TEST(ColorSpace, HSV) {
  // Hue is in whole degrees, while saturation and value run from 0 to 99, so 99 stands for a full
  // channel.
  int32_t h, s, v;
  RGB2HSV(CreateRGB(255, 0, 0), h, s, v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 99);
  EXPECT_EQ(v, 99);
  RGB2HSV(CreateRGB(0, 0, 255), h, s, v);
  EXPECT_EQ(h, 240);
  RGB2HSV(CreateRGB(0, 255, 0), h, s, v);
  EXPECT_EQ(h, 120);
  RGB2HSV(CreateRGB(255, 0, 128), h, s, v);  // r'=99 b'=50: (0-50)*60 div 99 = -30 -> 330
  EXPECT_EQ(h, 330);
  RGB2HSV(CreateRGB(0, 0, 0), h, s, v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(v, 0);

  TRGB a{}, b{};
  HSV2RGB(a, 0, 99, 99);
  EXPECT_EQ(a, CreateRGB(255, 0, 0));
  HSV2RGB(b, 360, 99, 99);
  EXPECT_EQ(a, b);
  HSV2RGB(a, 330, 80, 70);
  HSV2RGB(b, -30, 80, 70);
  EXPECT_EQ(a, b);
  // 330 + 1080 = 1410 and -30 - 720 = -750 both come back to 330, so wrapping has to cope with
  // several turns in either direction.
  HSV2RGB(b, 330 + 3 * 360, 80, 70);
  EXPECT_EQ(a, b);
  HSV2RGB(b, -30 - 720, 80, 70);
  EXPECT_EQ(a, b);
  HSV2RGB(a, 100, 99, 99);
  // Saturation and value above 99 are clamped to 99, not wrapped.
  HSV2RGB(b, 100, 150, 150);
  EXPECT_EQ(a, b);
  HSV2RGB(a, 0, 0, 99);
  EXPECT_EQ(a, CreateRGB(255, 255, 255));
  // Sector 2 (120..179): (p, V, t). H=150, S=99, V=99: f=30, p=0, t=99-99*99*30/5940=49.5->50 -> 99-49=50
  HSV2RGB(a, 150, 99, 99);
  EXPECT_EQ(a.r, 0);
  EXPECT_EQ(a.g, 255);
  // The inner division is on integers, as in the conversion: 294030 / 5940 gives 49, t is 50, and
  // 50 / 99.0 * 255 = 128.8 rounds to 129. Written in floating point, the term would be 49.5 and
  // the expected byte would change.
  EXPECT_EQ(a.b, Round((99 - 99 * 99 * 30 / 5940) / 99.0 * 255));
}

TEST(ColorSpace, HSB) {
  uint16_t h, s, br;
  IERGBtoHSB(255, 0, 0, h, s, br);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 255);
  EXPECT_EQ(br, 255);
  IERGBtoHSB(0, 0, 255, h, s, br);
  EXPECT_EQ(h, 240);
  IERGBtoHSB(0, 0, 0, h, s, br);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  // Brightness is the largest channel, and saturation is (100 - 50) * 255 / 100 = 127.5, cut to
  // 127.
  IERGBtoHSB(100, 50, 50, h, s, br);
  EXPECT_EQ(br, 100);
  EXPECT_EQ(s, 50 * 255 / 100);
  // The start values differ from the expected ones, so an output left unwritten would show.
  uint8_t r = 1, g = 2, b = 3;
  IEHSBtoRGB(0, 255, 255, r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 0);
  IEHSBtoRGB(33, 0, 77, r, g, b);
  EXPECT_EQ(r, 77);
  EXPECT_EQ(g, 77);
  EXPECT_EQ(b, 77);
  // A hue above 359 is wrapped, and the outputs are always written.
  uint8_t r2, g2, b2;
  IEHSBtoRGB(40, 200, 180, r, g, b);
  IEHSBtoRGB(400, 200, 180, r2, g2, b2);
  EXPECT_EQ(r, r2);
  EXPECT_EQ(g, g2);
  EXPECT_EQ(b, b2);
  // 360 is the first hue past the range and must land on 0.
  IEHSBtoRGB(360, 200, 180, r, g, b);
  IEHSBtoRGB(0, 200, 180, r2, g2, b2);
  EXPECT_EQ(r, r2);
  EXPECT_EQ(g, g2);
  EXPECT_EQ(b, b2);
}

TEST(ColorSpace, YCbCrAndYUV) {
  int32_t y, cb, cr;
  IERGB2YCbCr(CreateRGB(255, 255, 255), y, cb, cr);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(cb, 128);
  EXPECT_EQ(cr, 128);
  IERGB2YCbCr(CreateRGB(0, 0, 0), y, cb, cr);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(cb, 128);
  EXPECT_EQ(cr, 128);
  IERGB2YCbCr(CreateRGB(255, 0, 0), y, cb, cr);
  EXPECT_EQ(y, 76);   // trunc(76.245)
  EXPECT_EQ(cb, 84);  // trunc(84.97)
  // 0.5 * 255 + 128 = 255.5 is cut to 255, the top of the byte range.
  EXPECT_EQ(cr, 255);
  TRGB c{};
  IEYCbCr2RGB(c, 255, 128, 128);
  EXPECT_EQ(c, CreateRGB(255, 255, 255));
  // Truncation on the way there and back costs one level: red 255 returns as 254.
  IEYCbCr2RGB(c, 76, 84, 255);
  EXPECT_EQ(c.r, 254);  // trunc(76 + 1.402*127) = 254
  // Luma runs from 16 for black to 235 for white here, unlike the full 0 to 255 range of the YCbCr
  // pair above.
  YUV2RGB(16, 128, 128, c);
  EXPECT_EQ(c, CreateRGB(0, 0, 0));
  YUV2RGB(235, 128, 128, c);
  EXPECT_EQ(c, CreateRGB(255, 255, 255));  // 1.164*219 = 254.9 -> 255
  YUV2RGB(100, 128, 128, c);
  EXPECT_EQ(c.r, Round(1.164 * 84));
}

TEST(ColorSpace, CIELab) {
  TCIELab w = IERGB2CIELAB(CreateRGB(255, 255, 255));
  // White is stored with l = 254 and returns as gray 254, so the round trip is not exact at the
  // bright end.
  EXPECT_EQ(w.l, 254);
  EXPECT_EQ(w.a, 0);
  EXPECT_EQ(w.b, 0);
  EXPECT_EQ(IECIELAB2RGB(w), CreateRGB(254, 254, 254));
  TCIELab k = IERGB2CIELAB(CreateRGB(0, 0, 0));
  EXPECT_EQ(k.l, 0);
  EXPECT_EQ(k.a, 0);
  EXPECT_EQ(k.b, 0);
  EXPECT_EQ(IECIELAB2RGB(k), CreateRGB(0, 0, 0));
  TCIELab red = IERGB2CIELAB(CreateRGB(255, 0, 0));
  EXPECT_GT(red.a, 70);
  EXPECT_GT(red.b, 60);
  TCIELab blue = IERGB2CIELAB(CreateRGB(0, 0, 255));
  EXPECT_LT(blue.b, -100);
}

// Rows of 65536 pixels, one per red level, hold every colour once: the one-pixel form and the row form
// on every vector path (the plain row is the one-pixel form in a loop) give the exact formula's bytes.
TEST(ColorSpace, CIELabFromTheRootTableMatchesTheExactFormulaOnEveryColour) {
  std::vector<TRGB> row(65536);
  std::vector<TCIELab> exact(65536), out(65536);
  int64_t pixels = 0, rows[2] = {0, 0};
  for (int r = 0; r < 256; ++r) {
    for (int i = 0; i < 65536; ++i) {
      // The high byte of i is green and the low byte is blue, so i = 0x1234 gives green 0x12 and
      // blue 0x34. With the outer loop over red this visits 256 * 65536 = 16777216 colours.
      row[size_t(i)] = CreateRGB(uint8_t(r), uint8_t(i >> 8), uint8_t(i));
      exact[size_t(i)] = ieinternal::RGB2CIELABExact(row[size_t(i)]);
      // Differences are counted and checked once at the end, since an expectation per pixel could
      // print millions of failures.
      pixels += !(IERGB2CIELAB(row[size_t(i)]) == exact[size_t(i)]);
    }
    for (int level : {3, 2}) {
      TIEVectorLevelScope scope(level);
      IERGB2CIELABRow(row.data(), out.data(), 65536);
      // Level 3 counts in rows[0] and level 2 in rows[1]. A row adds at most 1 however many of its
      // pixels differ, so each count is between 0 and 256.
      rows[3 - level] += out != exact;
    }
  }
  EXPECT_EQ(pixels, 0);
  EXPECT_EQ(rows[0], 0) << "red levels whose row differs on the AVX-512 path";
  EXPECT_EQ(rows[1], 0) << "red levels whose row differs on the AVX2 path";
}

// Every Lab value once, one row per l: the one-pixel form and the row form on every vector path give
// the full power's bytes.
TEST(ColorSpace, RGBFromTheGammaStepsMatchesTheFullPowerOnEveryLab) {
  std::vector<TCIELab> row(65536);
  std::vector<TRGB> exact(65536), out(65536);
  int64_t pixels = 0, rows[2] = {0, 0};
  for (int l = 0; l < 256; ++l) {
    for (int i = 0; i < 65536; ++i) {
      // The casts to int8_t reinterpret the bytes as signed: i = 0x80FF gives a = -128 and b = -1.
      // Combinations that lie outside the RGB range, such as l = 0 with a = 127, are therefore
      // covered too.
      row[size_t(i)] = TCIELab{uint8_t(l), int8_t(i >> 8), int8_t(i)};
      exact[size_t(i)] = ieinternal::CIELAB2RGBExact(row[size_t(i)]);
      pixels += !(IECIELAB2RGB(row[size_t(i)]) == exact[size_t(i)]);
    }
    for (int level : {3, 2}) {
      TIEVectorLevelScope scope(level);
      IECIELAB2RGBRow(row.data(), out.data(), 65536);
      rows[3 - level] += out != exact;
    }
  }
  EXPECT_EQ(pixels, 0);
  EXPECT_EQ(rows[0], 0) << "values of l whose row differs on the AVX-512 path";
  EXPECT_EQ(rows[1], 0) << "values of l whose row differs on the AVX2 path";
}

// Short rows leave every tail the vector steps (4, 8 or 16 pixels) can leave.
TEST(ColorSpace, CIELabRowsOfEveryShortWidthMatchThePixelForms) {
  std::mt19937 rng(7);
  // Level 0 is run as well, so the plain loop has to meet the same expectations as the vector
  // paths.
  for (int level : {3, 2, 0}) {
    TIEVectorLevelScope scope(level);
    // Up to 37 = 2 * 16 + 5 pixels, each remainder of a 16-pixel step occurs at least twice. Width
    // 0 hands over empty rows, which must be accepted.
    for (int32_t w = 0; w <= 37; ++w) {
      const size_t n = size_t(w);
      std::vector<TRGB> rgb(n), back(n);
      std::vector<TCIELab> lab(n);
      for (TRGB& c : rgb) c = CreateRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
      IERGB2CIELABRow(rgb.data(), lab.data(), w);
      // The input is the Lab row just produced, so the way back is compared on exactly the values
      // checked in the line for lab.
      IECIELAB2RGBRow(lab.data(), back.data(), w);
      for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(lab[size_t(x)], IERGB2CIELAB(rgb[size_t(x)])) << "width " << w << " pixel " << x;
        EXPECT_EQ(back[size_t(x)], IECIELAB2RGB(lab[size_t(x)])) << "width " << w << " pixel " << x;
      }
    }
  }
}

TEST(ColorSpace, Power2) {
  // Zero to the power zero is defined as 1 here.
  EXPECT_EQ(IEPower2(0, 0), 1);
  EXPECT_EQ(IEPower2(2, -2), 0.25);
  EXPECT_EQ(IEPower2(0, 3), 0);
  EXPECT_EQ(IEPower2(3, 1), 3);
  EXPECT_EQ(IEPower2(3, 5), 243);
  EXPECT_EQ(IEPower2(2, -3), 0.125);
  EXPECT_DOUBLE_EQ(IEPower2(4, 0.5), 2);
  // The exponent is larger than a 32-bit integer can hold.
  EXPECT_EQ(IEPower2(0, 3e10), 0);
}

TEST(ColorSpace, CMYKPlain) {
  // The switch is shared by the whole process, so its value is kept and put back at the end.
  bool saved = IEGlobalSettings().UseCMYKProfile;
  IEGlobalSettings().UseCMYKProfile = false;
  // Components are stored inverted, 255 for no ink and 0 for full ink, so black is K = 0 with the
  // other three inks absent.
  TCMYK k = IERGB2CMYK(CreateRGB(0, 0, 0));
  EXPECT_EQ(k, (TCMYK{255, 255, 255, 0}));
  TCMYK o = IERGB2CMYK(CreateRGB(255, 128, 0));
  EXPECT_EQ(o, (TCMYK{255, 128, 0, 255}));
  EXPECT_EQ(IECMYK2RGB(o), CreateRGB(255, 128, 0));
  // K is the largest channel, 100, and the others are scaled by it: 50 * 255 / 100 = 127 and 25 *
  // 255 / 100 = 63, both cut. The way back cuts again, 127 * 100 / 255 = 49 and 63 * 100 / 255 =
  // 24, so two channels lose one level.
  TCMYK g = IERGB2CMYK(CreateRGB(100, 50, 25));
  EXPECT_EQ(g, (TCMYK{255, 127, 63, 100}));
  EXPECT_EQ(IECMYK2RGB(g), CreateRGB(100, 49, 24));

  TCMYK row[3] = {{255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}};
  TRGB dst[3];
  IECMYK2RGBROW(row, dst, 3);
  EXPECT_EQ(dst[0], CreateRGB(255, 255, 255));
  EXPECT_EQ(dst[1], CreateRGB(255, 0, 0));
  EXPECT_EQ(dst[2], CreateRGB(0, 0, 0));
  // Weighted: half way from the old colour to the new one, rounded down.
  TRGB old[3] = {CreateRGB(0, 0, 0), CreateRGB(0, 255, 101), CreateRGB(9, 9, 9)};
  // A weight of 262144 means the new colour alone, so 131072 is one half. Blue of the second pixel
  // goes from 101 to 0 and stops at 50.5, cut to 50. Weight 0 keeps the third pixel although its
  // new colour is black.
  int32_t w[3] = {131072, 131072, 0};
  IECMYK2RGBROW(row, old, 3, w);
  EXPECT_EQ(old[0], CreateRGB(127, 127, 127));
  EXPECT_EQ(old[1], CreateRGB(127, 127, 50));
  EXPECT_EQ(old[2], CreateRGB(9, 9, 9));
  IEGlobalSettings().UseCMYKProfile = saved;
}

TEST(ColorSpace, CMYKThroughProfiles) {
  bool saved = IEGlobalSettings().UseCMYKProfile;
  IEGlobalSettings().UseCMYKProfile = true;
  ASSERT_TRUE(InitCMYKConversion());
  // A repeated initialisation must also report success.
  EXPECT_TRUE(InitCMYKConversion());
  // No ink is white, full ink of every colour is near black.
  TRGB white = IECMYK2RGB(TCMYK{255, 255, 255, 255});
  EXPECT_GE(white.r, 240);
  EXPECT_GE(white.g, 240);
  EXPECT_GE(white.b, 240);
  TRGB black = IECMYK2RGB(TCMYK{0, 0, 0, 0});
  EXPECT_LE(black.r, 60);
  EXPECT_LE(black.g, 60);
  EXPECT_LE(black.b, 60);
  // Cyan ink alone gives a colour with little red.
  TRGB cyan = IECMYK2RGB(TCMYK{0, 255, 255, 255});
  EXPECT_LT(cyan.r, cyan.g);
  EXPECT_LT(cyan.r, cyan.b);
  // White takes no ink (stored inverted: 255).
  TCMYK w = IERGB2CMYK(CreateRGB(255, 255, 255));
  EXPECT_GE(w.c, 250);
  EXPECT_GE(w.k, 250);
  // Row form agrees with the single-pixel form and honours weights.
  TCMYK row[2] = {{0, 255, 255, 255}, {255, 255, 255, 255}};
  TRGB dst[2];
  IECMYK2RGBROW(row, dst, 2);
  EXPECT_EQ(dst[0], cyan);
  EXPECT_EQ(dst[1], white);
  int32_t weights[2] = {0, 262144};
  TRGB keep[2] = {CreateRGB(1, 2, 3), CreateRGB(0, 0, 0)};
  IECMYK2RGBROW(row, keep, 2, weights);
  EXPECT_EQ(keep[0], CreateRGB(1, 2, 3));
  EXPECT_EQ(keep[1], white);
  // A profile object without a transform falls back to the formulas.
  TIEICC none;
  TRGB plain[1];
  // The global switch is still on, so this also shows that the fallback goes to the formulas and
  // not to the profile conversion used above.
  IECMYK2RGBROW(&none, row, plain, 1);
  EXPECT_EQ(plain[0], IECMYK2RGBPlain(row[0]));
  IEGlobalSettings().UseCMYKProfile = saved;
}
