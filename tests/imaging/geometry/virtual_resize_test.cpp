// A virtual buffer (its pixels rendered on request) resized as a canvas: both forms of the canvas resize
// only take the new size, as its width and height setters do; no pixels are allocated or kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"

namespace {

struct TVirtualResizeCase {
  std::string Name;
  std::function<void(TIEBitmap&)> Resize;
  int32_t Width, Height;
};

void PrintTo(const TVirtualResizeCase& c, std::ostream* os) { *os << c.Name; }

class VirtualResize : public ::testing::TestWithParam<TVirtualResizeCase> {};

}  // namespace

TEST_P(VirtualResize, OnlyTheSizeChanges) {
  const TVirtualResizeCase& c = GetParam();
  TIEBitmap v;
  v.OnRenderVirtualPixel = [](TObject*, int32_t x, int32_t y, void*& px) {
    static_cast<uint8_t*>(px)[0] = static_cast<uint8_t>(y * 10 + x);
  };
  ASSERT_TRUE(v.Allocate(4, 3, ie8g));
  const TIELocation location = v.Location();
  c.Resize(v);
  EXPECT_EQ(v.Width(), c.Width);
  EXPECT_EQ(v.Height(), c.Height);
  EXPECT_TRUE(v.IsVirtual());
  EXPECT_EQ(v.PixelFormat(), ie8g);
  EXPECT_EQ(v.Location(), location);
  EXPECT_EQ(v.fMemory, nullptr) << "a canvas was allocated";
  EXPECT_FALSE(v.HasAlphaChannel());
  // The rows still come from the callback, at the new size.
  EXPECT_EQ(v.GetPixels_ie8(c.Width - 1, 0), uint8_t(c.Width - 1));
}

INSTANTIATE_TEST_SUITE_P(
    BothForms, VirtualResize,
    ::testing::ValuesIn(std::vector<TVirtualResizeCase>{
        {"Grown", [](TIEBitmap& b) { b.Resize(9, 7, 0, 255, iehCenter, ievCenter); }, 9, 7},
        {"Shrunk", [](TIEBitmap& b) { b.Resize(2, 2, 0, 255, iehRight, ievBottom); }, 2, 2},
        {"GrownWithTransparentBorders", [](TIEBitmap& b) { b.Resize(6, 5, 0, 0, iehLeft, ievTop); }, 6, 5},
        {"SidesAdded", [](TIEBitmap& b) { b.Resize(1, 2, 3, 4, 0, 255); }, 8, 9},
        {"SidesRemoved", [](TIEBitmap& b) { b.Resize(-1, 0, -1, -1, 0, 255); }, 2, 2},
        {"SidesRemovedBeyondThePicture", [](TIEBitmap& b) { b.Resize(-5, 0, 3, 0, 0, 255); }, 2, 3}}),
    [](const ::testing::TestParamInfo<TVirtualResizeCase>& i) { return i.param.Name; });
