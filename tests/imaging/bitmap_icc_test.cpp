// Colour profiles carried by image buffers.
#include <gtest/gtest.h>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ieicc.h"

namespace {

void MakeWithCMYKProfile(TIEBitmap& b) {
  b.Allocate(3, 2, ie24RGB);
  b.ColorProfile()->Assign_CMYKProfile();
  ASSERT_TRUE(b.ColorProfile()->IsValid());
}

}  // namespace

TEST(BitmapICC, NewBufferHasNoPixelProfileAndRendersTowardSRGB) {
  TIEBitmap b;
  ASSERT_NE(b.ColorProfile(), nullptr);
  ASSERT_NE(b.RenderColorProfile(), nullptr);
  EXPECT_FALSE(b.ColorProfile()->IsValid());
  EXPECT_TRUE(b.RenderColorProfile()->IsValid());
  EXPECT_TRUE(b.RenderColorProfile()->IsSRGB());
  EXPECT_EQ(b.RenderColorProfile()->Raw(), TIEICC::sRGBProfileData());
}

TEST(BitmapICC, HelpersCreateAssignAndClear) {
  TIEOwned<TIEICC> empty = IECreateColorProfile(false);
  TIEOwned<TIEICC> srgb = IECreateColorProfile(true);
  EXPECT_FALSE(empty->IsValid());
  EXPECT_TRUE(srgb->IsSRGB());
  IEAssignColorProfile(empty.get(), srgb.get());
  EXPECT_TRUE(empty->IsSRGB());
  EXPECT_EQ(empty->Raw(), srgb->Raw());
  IEAssignColorProfile(empty.get(), nullptr);  // no source clears
  EXPECT_FALSE(empty->IsValid());
  IEClearColorProfile(srgb.get());
  EXPECT_FALSE(srgb->IsValid());
  IEAssignColorProfile(nullptr, srgb.get());
  IEClearColorProfile(nullptr);
}

// Copies take the source's profile, an empty one included; the render profile is the buffer's own.
TEST(BitmapICC, CopiesTakeTheProfile) {
  struct Case {
    const char* name;
    void (*copy)(TIEBitmap& dst, TIEBitmap& src);
  };
  const Case cases[] = {
      {"Assign", [](TIEBitmap& d, TIEBitmap& s) { d.Assign(&s); }},
      {"AssignImage", [](TIEBitmap& d, TIEBitmap& s) { d.AssignImage(&s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap src, dst;
    MakeWithCMYKProfile(src);
    dst.RenderColorProfile()->Assign_CMYKProfile();
    c.copy(dst, src);
    EXPECT_EQ(dst.ColorProfile()->Raw(), src.ColorProfile()->Raw());
    EXPECT_EQ(dst.ColorProfile()->ColorSpace(), iecsCMYK);
    EXPECT_EQ(dst.RenderColorProfile()->ColorSpace(), iecsCMYK);  // untouched by the copy

    TIEBitmap plain;
    plain.Allocate(2, 2, ie24RGB);
    c.copy(dst, plain);
    EXPECT_FALSE(dst.ColorProfile()->IsValid());
  }
}

TEST(BitmapICC, FreeingPixelsClearsTheProfileAndSwitchingMovesIt) {
  TIEBitmap a;
  MakeWithCMYKProfile(a);
  a.FreeImage(true);
  EXPECT_FALSE(a.ColorProfile()->IsValid());

  MakeWithCMYKProfile(a);
  a.Allocate(5, 5, ie24RGB);  // a new size reallocates, which frees the old pixels
  EXPECT_FALSE(a.ColorProfile()->IsValid());

  MakeWithCMYKProfile(a);
  const std::vector<uint8_t> raw = a.ColorProfile()->Raw();
  TIEBitmap t;
  t.ColorProfile()->Assign_sRGBProfile();
  a.SwitchTo(&t);
  EXPECT_EQ(t.ColorProfile()->Raw(), raw);
  EXPECT_FALSE(a.ColorProfile()->IsValid());
  EXPECT_TRUE(a.RenderColorProfile()->IsSRGB());

  // A saved state comes back with its profile.
  t.SaveState();
  t.ColorProfile()->Clear();
  t.RestoreState();
  EXPECT_EQ(t.ColorProfile()->Raw(), raw);
}
