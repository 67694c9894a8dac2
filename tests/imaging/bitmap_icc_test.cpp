// Colour profiles carried by image buffers.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/extras/ieicc.h"
#include "imaging/util/iesettings.h"

#include "alloc_fail_util.h"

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

namespace {

struct TProfileOnRenderingScope {
  bool keep = IEGlobalSettings().ApplyColorProfileOnRendering;
  TProfileOnRenderingScope() { IEGlobalSettings().ApplyColorProfileOnRendering = true; }
  ~TProfileOnRenderingScope() { IEGlobalSettings().ApplyColorProfileOnRendering = keep; }
};

// An 8 x 6 CMYK picture carrying the generic CMYK profile.
void MakeCMYK(TIEBitmap& b) {
  if (!b.Allocate(8, 6, ieCMYK)) throw std::bad_alloc();
  for (int y = 0; y < 6; ++y) {
    auto* row = static_cast<TCMYK*>(b.GetScanLine(y));
    for (int x = 0; x < 8; ++x) row[x] = TCMYK{uint8_t(x * 30), uint8_t(y * 40), uint8_t(x * y * 5), uint8_t(200 + x)};
  }
  b.ColorProfile()->Assign_CMYKProfile();
}

std::vector<uint8_t> Rendered(TIEBitmap& b) {
  TIEBitmap out(b.Width(), b.Height(), ie24RGB);
  b.DrawToTIEBitmap(&out, 0, 0);
  std::vector<uint8_t> r;
  for (int y = 0; y < out.Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(out.GetScanLine(y));
    r.insert(r.end(), p, p + out.Width() * 3);
  }
  return r;
}

}  // namespace

// Every buffer holds an sRGB rendering profile: creating and copying buffers, with or without a profile
// of their own, opens none in the colour library; converting through the profiles does.
TEST(BitmapICC, CreatingAndCopyingBuffersOpensNoProfile) {
  TIEBitmap withProfile(4, 3, ie24RGB);
  ASSERT_TRUE(withProfile.ColorProfile()->LoadFromBuffer(TIEICC::sRGBProfileData().data(),
                                                         int64_t(TIEICC::sRGBProfileData().size())));
  const int64_t opened = TIEICC::OpenedCount();
  {
    TIEBitmap plain;
    TIEBitmap sized(40, 30, ie24RGB);
    TIEBitmap copy(&sized);
    TIEBitmap copyWithProfile(&withProfile);
    TIEBitmap assigned;
    assigned.Assign(&withProfile);
    EXPECT_EQ(assigned.ColorProfile()->Raw(), withProfile.ColorProfile()->Raw());
    EXPECT_TRUE(assigned.RenderColorProfile()->IsSRGB());
    EXPECT_EQ(assigned.RenderColorProfile()->ColorSpace(), iecsRGB);
  }
  EXPECT_EQ(TIEICC::OpenedCount(), opened);
  TProfileOnRenderingScope scope;
  TIEBitmap cmyk;
  MakeCMYK(cmyk);
  TIEBitmap copy(&cmyk);
  const int64_t beforeRender = TIEICC::OpenedCount();
  Rendered(copy);
  EXPECT_GT(TIEICC::OpenedCount(), beforeRender);
}

// Refuses the k-th allocation, for every k, while Run works: each run either ends as the unrefused one
// does or raises a shortage, and none crashes.
void SweepRefusals(const std::function<std::vector<uint8_t>()>& Run) {
  const std::vector<uint8_t> expected = Run();
  bool refused = true;
  int64_t k = 1;
  for (; refused && k < 5000; ++k) {
    std::vector<uint8_t> got;
    bool shortage = false;
    {
      TAllocFailScope fail(k);
      try {
        got = Run();
      } catch (const std::bad_alloc&) {
        shortage = true;
      } catch (const EIEException&) {
        shortage = true;
      }
      refused = fail.Refused();
    }
    if (!refused) {
      EXPECT_EQ(got, expected) << "refusing allocation " << k;
    } else if (!shortage && got != expected) {
      ADD_FAILURE() << "allocation " << k << " refused without a word";
    }
  }
  EXPECT_LT(k, 5000);
}

TEST(BitmapICC, ASweepOfRefusedAllocationsOverMakingAndCopyingBuffersWithProfilesNeverCrashes) {
  SweepRefusals([] {
    TIEBitmap b;
    MakeCMYK(b);
    TIEBitmap copy(&b);
    TIEBitmap assigned;
    assigned.Assign(&copy);
    std::vector<uint8_t> r = assigned.ColorProfile()->Raw();
    const std::vector<uint8_t>& render = assigned.RenderColorProfile()->Raw();
    r.insert(r.end(), render.begin(), render.end());
    for (int y = 0; y < assigned.Height(); ++y) {
      const auto* p = static_cast<const uint8_t*>(assigned.GetScanLine(y));
      r.insert(r.end(), p, p + assigned.Width() * 4);
    }
    return r;
  });
}

TEST(BitmapICC, ASweepOfRefusedAllocationsOverAConversionThroughTheProfilesNeverCrashes) {
  TProfileOnRenderingScope scope;
  TIEBitmap b;
  MakeCMYK(b);
  TIEBitmap copy(&b);
  SweepRefusals([&] { return Rendered(copy); });
}
