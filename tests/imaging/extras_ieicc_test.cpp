/*
 * Checks colour profiles through TIEICC: an object holding a profile builds a transform towards a
 * second one with InitTransform, and Transform then converts a given count of pixels. An empty
 * profile on either side makes InitTransform fail. The CMYK test needs a transform for each
 * direction, so it works with three profile objects, and it ends by saving the profile to a stream
 * and loading it into a fresh object.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/extras/ieicc.h"

TEST(ExtrasIEICC, EmptyProfileTransformsNothing) {
  TIEICC a, b;
  EXPECT_FALSE(a.IsValid());
  b.Assign_sRGBProfile();
  EXPECT_FALSE(a.InitTransform(b, iepfRGB8, iepfRGB8));
  EXPECT_FALSE(b.InitTransform(a, iepfRGB8, iepfRGB8));
  uint8_t px[3] = {1, 2, 3};
  EXPECT_FALSE(a.Transform(px, px, 1));
  // Garbage is refused and leaves the profile as it was.
  uint8_t junk[200] = {};
  EXPECT_FALSE(b.LoadFromBuffer(junk, sizeof junk));
  EXPECT_TRUE(b.IsValid());
  EXPECT_TRUE(b.IsSRGB());
  EXPECT_FALSE(b.LoadFromBuffer(junk, 10));
}

TEST(ExtrasIEICC, SRGBToSRGBIsIdentity) {
  TIEICC a, b;
  a.Assign_sRGBProfile();
  b.Assign(&a);
  ASSERT_TRUE(b.IsValid());
  EXPECT_EQ(a.ColorSpace(), iecsRGB);
  ASSERT_TRUE(a.InitTransform(b, iepfBGR8, iepfBGR8));
  uint8_t in[4 * 3] = {0, 0, 0, 255, 255, 255, 10, 128, 240, 77, 3, 199};
  uint8_t out[4 * 3] = {};
  ASSERT_TRUE(a.Transform(in, out, 4));
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i], in[i], 1) << i;
}

TEST(ExtrasIEICC, GenericCMYKRoundTripAndStream) {
  TIEICC cmyk, srgb, back;
  cmyk.Assign_CMYKProfile();
  ASSERT_TRUE(cmyk.IsValid());
  EXPECT_EQ(cmyk.ColorSpace(), iecsCMYK);
  EXPECT_EQ(cmyk.Description(), "Generic CMYK");
  srgb.Assign_sRGBProfile();
  back.Assign(&srgb);
  ASSERT_TRUE(srgb.InitTransform(cmyk, iepfRGB16, iepfCMYK16));
  ASSERT_TRUE(cmyk.InitTransform(back, iepfCMYK16, iepfRGB16));
  // Each 8-bit level v is widened as v x 257, so 200 becomes 51400 and a shift right by 8 gives
  // 200 again. The comparison below is therefore in 8-bit steps.
  const uint16_t rgb[5][3] = {{0, 0, 0}, {65535, 65535, 65535}, {65535, 0, 0}, {200 * 257, 120 * 257, 30 * 257}, {90 * 257, 90 * 257, 200 * 257}};
  for (const auto& c : rgb) {
    uint16_t ink[4], res[3];
    ASSERT_TRUE(srgb.Transform(c, ink, 1));
    ASSERT_TRUE(cmyk.Transform(ink, res, 1));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(res[i] >> 8, c[i] >> 8, 8) << i;
  }
  // No ink is white, full black ink is black.
  uint16_t none[4] = {0, 0, 0, 0}, full[4] = {0, 0, 0, 65535}, out[3];
  cmyk.Transform(none, out, 1);
  EXPECT_GE(out[0] >> 8, 250);
  cmyk.Transform(full, out, 1);
  EXPECT_LE(out[1] >> 8, 5);
  // The profile's bytes load back.
  TMemoryStream ms;
  cmyk.SaveToStream(ms);
  // Loading has to start at the first saved byte, so the stream is rewound first.
  ms.SetPosition(0);
  TIEICC loaded;
  ASSERT_TRUE(loaded.LoadFromStream(ms));
  EXPECT_EQ(loaded.Raw(), cmyk.Raw());
  EXPECT_FALSE(loaded.HasTransform());
}
