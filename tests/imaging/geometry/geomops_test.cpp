// Flips, canvas resize, width and height changes, crops, automatic crops and filter files.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/geometry/iegeomops.h"
#include "imaging/resample_test_util.h"

using namespace ietest;

namespace {

// One-bit rows pack eight pixels into a byte, leftmost in the highest bit: pixel 9 sits in byte 9
// >> 3 = 1 under the mask 0x80 >> 1 = 0x40.
bool GetBit(TIEBitmap& b, int x, int y) { return (Row(b, y)[x >> 3] & (0x80 >> (x & 7))) != 0; }

TEST(Flip, TwiceRestoresPictureAndAlpha) {
  for (TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB}) {
    for (TFlipDir d : {fdHorizontal, fdVertical}) {
      // Ten columns end a one-bit row in the middle of its second byte, and seven rows leave a
      // middle row that a vertical flip must keep in place.
      TIEBitmap src(10, 7, pf), b;
      Noise(src, 30 + pf);
      Noise(*src.AlphaChannel(), 31);
      b.Assign(&src);
      b.Flip(d);
      EXPECT_FALSE(SamePixels(b, src)) << int(pf);
      b.Flip(d);
      EXPECT_TRUE(SamePixels(b, src)) << int(pf) << " " << d;
      ASSERT_TRUE(b.HasAlphaChannel());
      EXPECT_TRUE(SamePixels(*b.AlphaChannel(), *src.AlphaChannel()));
    }
  }
}

TEST(Flip, OneBitRowOfTenPixels) {
  TIEBitmap b(10, 1, ie1g);
  Row(b, 0)[0] = 0x80;  // pixel 0
  Row(b, 0)[1] = 0x40;  // pixel 9
  b.Flip(fdHorizontal);
  EXPECT_EQ(Row(b, 0)[0], 0x80);
  EXPECT_EQ(Row(b, 0)[1], 0x40);
  Row(b, 0)[0] = 0x20;  // pixel 2 only
  Row(b, 0)[1] = 0x3F;  // spare bits behind pixel 9
  // Pixel 2 lands on 9 - 2 = 7, the last bit of byte 0. Mirroring whole bytes without masking
  // would bring the six spare bits 0x3F in as pixels.
  b.Flip(fdHorizontal);
  EXPECT_EQ(Row(b, 0)[0], 0x01);  // pixel 7
  EXPECT_EQ(Row(b, 0)[1], 0x00);  // the spare bits did not become pixels
}

TEST(Flip, VerticalMovesRows) {
  TIEBitmap b(3, 3, ie8g);
  for (int y = 0; y < 3; ++y) Row(b, y)[0] = static_cast<uint8_t>(y);
  _FlipEx(&b, fdVertical);
  EXPECT_EQ(Row(b, 0)[0], 2);
  EXPECT_EQ(Row(b, 2)[0], 0);
}

TEST(CanvasResize, GrowCentredHorizontally) {
  TIEBitmap b(10, 10, ie8g);
  b.Fill(9);
  b.Resize(20, 10, 0, 0, iehCenter, ievTop);
  ASSERT_EQ(b.Width(), 20);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(Row(b, y)[x], (x >= 5 && x <= 14) ? 9 : 0) << x;
}

TEST(CanvasResize, ShrinkRightKeepsTheRightColumns) {
  TIEBitmap b(10, 10, ie8g);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) Row(b, y)[x] = static_cast<uint8_t>(x);
  b.Resize(6, 10, 0, 0, iehRight, ievTop);
  ASSERT_EQ(b.Width(), 6);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Row(b, 3)[x], x + 4);
}

TEST(CanvasResize, AlignmentTable) {
  // One new size and alignment for a 4 x 4 picture. The far side moves the old pixels by new minus
  // old, the centre by half of that: for 2 x 6, right and centred, 2 - 4 = -2 and (6 - 4) / 2 = 1.
  struct Case {
    int w, h;
    TIEHAlign ha;
    TIEVAlign va;
    int ox, oy;  // where the old top-left pixel lands (negative: cut away)
  };
  const Case cases[] = {{8, 8, iehLeft, ievTop, 0, 0},      {8, 8, iehRight, ievBottom, 4, 4},
                        {8, 8, iehCenter, ievCenter, 2, 2}, {2, 2, iehLeft, ievTop, 0, 0},
                        {2, 6, iehRight, ievCenter, -2, 1}, {6, 2, iehCenter, ievBottom, 1, -2}};
  for (const auto& c : cases) {
    TIEBitmap b(4, 4, ie8g);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) Row(b, y)[x] = static_cast<uint8_t>(1 + x + 4 * y);
    b.Resize(c.w, c.h, 200, 0, c.ha, c.va);
    ASSERT_EQ(b.Width(), c.w);
    ASSERT_EQ(b.Height(), c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // Steps back from the new position to the old one. With offset 1,-2 the new pixel 1,0
        // comes from 0,2 and holds 1 + 0 + 8 = 9, while 0,0 gives sx = -1 and shows the
        // background.
        const int sx = x - c.ox, sy = y - c.oy;
        const int want = (sx >= 0 && sx < 4 && sy >= 0 && sy < 4) ? 1 + sx + 4 * sy : 200;
        ASSERT_EQ(Row(b, y)[x], want) << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
}

TEST(CanvasResize, AddedColumnsTakeBackgroundAndFillAlpha) {
  TIEBitmap b(3, 2, ie24RGB);
  b.Fill(0);
  b.AlphaChannel()->Fill(255);
  // The counts are left columns, top rows, right columns and bottom rows, then come the background
  // and the alpha of new pixels. Two columns on the left push old pixel 0 to x = 2.
  b.Resize(2, 0, 0, 0, 255, 0);
  ASSERT_EQ(b.Width(), 5);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(Px(b, 0, y), (TRGB{0, 0, 255}));  // 255 is a colour value: red
    EXPECT_EQ(Px(b, 1, y), (TRGB{0, 0, 255}));
    EXPECT_EQ(Px(b, 2, y), Gray(0));
    EXPECT_EQ(Row(*b.AlphaChannel(), y)[1], 0);
    EXPECT_EQ(Row(*b.AlphaChannel(), y)[2], 255);
  }
  // Old row 0 becomes row 1 under the added top row, so column 2 shows the new alpha 128 in row 0
  // and the old 255 below it.
  b.Resize(0, 1, 3, 0, 7, 128);
  EXPECT_EQ(b.Width(), 8);
  EXPECT_EQ(b.Height(), 3);
  EXPECT_EQ(Px(b, 6, 0), (TRGB{0, 0, 7}));
  EXPECT_EQ(Row(*b.AlphaChannel(), 0)[2], 128);
  EXPECT_EQ(Row(*b.AlphaChannel(), 1)[2], 255);
}

TEST(CanvasResize, RemovingEverythingClears) {
  TIEBitmap b(10, 4, ie24RGB);
  b.Fill(0xFFFFFF);
  b.Resize(-10, 0, 0, 0, 0, 255);
  EXPECT_EQ(b.Width(), 0);
  TIEBitmap c(10, 4, ie8g);
  c.Fill(3);
  c.Resize(-12, 0, 0, 0, 0, 255);  // would be negative: refused
  EXPECT_EQ(c.Width(), 10);
  EXPECT_EQ(Row(c, 0)[0], 3);
}

TEST(BufferSize, NewColumnsAndRowsAreZero) {
  for (TIEPixelFormat pf : {ie1g, ie8g, ie24RGB, ie48RGB}) {
    TIEBitmap b(5, 3, pf);
    b.Fill(pf == ie1g ? 1 : 0xFFFFFF);
    b.AlphaChannel()->Fill(255);
    // In one-bit rows the five old pixels share byte 0 with three spare bits, which become pixels
    // 5 to 7 at the new width. They must read as zero whatever they held before.
    b.SetWidth(11);
    b.SetHeight(6);
    ASSERT_EQ(b.Width(), 11);
    ASSERT_EQ(b.AlphaChannel()->Height(), 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 11; ++x) {
        const bool old = x < 5 && y < 3;
        if (pf == ie1g)
          ASSERT_EQ(GetBit(b, x, y), old) << x << "," << y;
        else
          ASSERT_EQ(Row(b, y)[x * b.BitCount() / 8], old ? 255 : 0) << int(pf) << " " << x << "," << y;
        ASSERT_EQ(Row(*b.AlphaChannel(), y)[x], old ? 255 : 0) << int(pf) << " " << x << "," << y;
      }
  }
}

TEST(BufferSize, BitAlignmentOfEightBits) {
  TIEBitmap b(3, 2, ie24RGB);
  Noise(b, 40);
  TIEBitmap ref;
  ref.Assign(&b);
  b.SetBitAlignment(8);
  EXPECT_EQ(b.RowLen(), 9);
  EXPECT_TRUE(SamePixels(b, ref));
}

TEST(Crop, WholeBufferDoesNothingAndRectanglesAreInclusive) {
  TIEBitmap b(30, 20, ie24RGB);
  Noise(b, 41);
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  // Corners are inclusive, so 0,0 to 29,19 is already the whole 30 x 20 buffer and no change may
  // be announced.
  b.Crop(0, 0, 29, 19);
  EXPECT_EQ(changes, 0);
  b.Crop(5, 5, 4, 9);  // inverted
  EXPECT_EQ(b.Width(), 30);
  TIEBitmap ref;
  ref.Assign(&b);
  b.Crop(Rect(10, 10, 19, 19));
  ASSERT_EQ(b.Width(), 10);
  ASSERT_EQ(b.Height(), 10);
  EXPECT_EQ(Px(b, 0, 0), Px(ref, 10, 10));
  EXPECT_EQ(Px(b, 9, 9), Px(ref, 19, 19));
  b.Crop(-5, -5, 4, 2);  // clipped to the picture
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Height(), 3);
  EXPECT_EQ(Px(b, 0, 0), Px(ref, 10, 10));
}

TEST(Crop, AlphaCropFindsTheVisiblePixels) {
  TIEBitmap b(10, 8, ie24RGB);
  b.Fill(0);
  b.AlphaChannel()->Fill(0);
  // With no visible pixel the result is inverted, left and top at the size and right and bottom at
  // -1, so it can't be taken for a real area.
  EXPECT_EQ(IEGetVisibleArea(&b), TRect(10, 8, -1, -1));
  EXPECT_FALSE(b.CropAlpha());
  // An alpha of 1 is enough to be visible. The two pixels are opposite corners of the inclusive
  // box 3..6 by 2..5, hence the 4 x 4 result.
  Row(*b.AlphaChannel(), 2)[3] = 9;
  Row(*b.AlphaChannel(), 5)[6] = 1;
  EXPECT_EQ(IEGetVisibleArea(&b), TRect(3, 2, 6, 5));
  EXPECT_TRUE(b.CropAlpha());
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 4);
  TIEBitmap n(4, 3, ie8g);
  EXPECT_EQ(IEGetVisibleArea(&n), TRect(0, 0, 3, 2));
}

TEST(Crop, RotatedRectangleWithoutRotationKeepsTheRectangle) {
  TIEBitmap src(20, 16, ie24RGB), b;
  Noise(src, 42);
  b.Assign(&src);
  IECrop(&b, Rect(2, 3, 9, 7), 0, ierBilinear);
  ASSERT_EQ(b.Width(), 8);
  ASSERT_EQ(b.Height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(Px(b, x, y), Px(src, x + 2, y + 3));
  EXPECT_FALSE(b.HasAlphaChannel());  // fully opaque: the channel is dropped
  TIEBitmap c;
  c.Assign(&src);
  // The size stays that of the rectangle, -4 to 5 inclusive or 10 pixels, even where it leaves the
  // picture. Such pixels have no source, so the channel is kept to mark them transparent.
  IECrop(&c, Rect(-4, -4, 5, 5), 20, ierBilinear);
  EXPECT_EQ(c.Width(), 10);
  ASSERT_TRUE(c.HasAlphaChannel());
  EXPECT_EQ(Row(*c.AlphaChannel(), 0)[0], 0);
}

TEST(Crop, PerspectiveOfAnAxisAlignedRectangle) {
  TIEBitmap src(20, 20, ie24RGB), b;
  Noise(src, 43);
  b.Assign(&src);
  // The corners run clockwise from the top left. The width is the distance between them, 12 - 2 =
  // 10, not the inclusive count of 11.
  const std::array<TIE2DPoint, 4> q = {TIE2DPoint{2, 2}, TIE2DPoint{12, 2}, TIE2DPoint{12, 8}, TIE2DPoint{2, 8}};
  IEPerspectiveCrop(&b, q);
  EXPECT_EQ(b.Width(), 10);
  EXPECT_TRUE(b.Height() == 6 || b.Height() == 5);
  EXPECT_EQ(Px(b, 0, 0), Px(src, 2, 2));
  TIEBitmap d;
  d.Assign(&src);
  // Four equal points, and below four points on one line, enclose no area; both leave the picture
  // alone, so d can serve for both checks.
  const std::array<TIE2DPoint, 4> dq = {TIE2DPoint{5, 5}, TIE2DPoint{5, 5}, TIE2DPoint{5, 5}, TIE2DPoint{5, 5}};
  IEPerspectiveCrop(&d, dq);
  EXPECT_TRUE(SamePixels(d, src));
  const std::array<TIE2DPoint, 4> line = {TIE2DPoint{0, 0}, TIE2DPoint{10, 0}, TIE2DPoint{20, 0}, TIE2DPoint{30, 0}};
  IEPerspectiveCrop(&d, line);
  EXPECT_TRUE(SamePixels(d, src));
}

TEST(AutoCrop, FramedPictureAndSingleColour) {
  TIEBitmap b(12, 9, ie24RGB);
  b.Fill(0xFFFFFF);
  for (int y = 2; y <= 6; ++y)
    for (int x = 3; x <= 8; ++x) SetPx(b, x, y, Gray(static_cast<uint8_t>(10 + x)));
  EXPECT_EQ(IEAutoCrop(&b, 0, Gray(255)), TRect(3, 2, 8, 6));
  // The inner greys run from 13 to 18 and differ from 255 by at most 242, which is within 250. The
  // result is then column 0 at full height, not an empty rectangle.
  EXPECT_EQ(IEAutoCrop(&b, 250, Gray(255)), TRect(0, 0, 0, 8));  // everything matches
  TIEBitmap u(7, 5, ie24RGB);
  // A colour number keeps red in its lowest byte, while TRGB lists blue first, so 0x102030 is the
  // same colour as TRGB{0x10, 0x20, 0x30}.
  u.Fill(0x102030);
  EXPECT_EQ(IEAutoCrop(&u, 0, TRGB{0x10, 0x20, 0x30}), TRect(0, 0, 0, 4));
}

TEST(AutoCrop, RowAndColumnSumsWithoutABorder) {
  TIEBitmap b(9, 6, ie24RGB);
  b.Fill(0x646464);
  EXPECT_EQ(IEAutoCrop2(&b, 10), TRect(0, 0, 8, 5));
  for (int y = 0; y < 6; ++y) {
    SetPx(b, 0, y, Gray(0));
    SetPx(b, 8, y, Gray(0));
  }
  // The black columns 0 and 8 stand out in the column sums and are cut. The rows are all alike, so
  // their sums show no border.
  const TRect r = IEAutoCrop2(&b, 2);
  EXPECT_EQ(r.Left, 1);
  EXPECT_EQ(r.Right, 7);
}

TEST(FilterFile, RoundTripAndHeaderCheck) {
  const std::string path = (std::filesystem::temp_directory_path() / "resample_filter_test.flt").string();
  TGraphFilter f;
  int v = -4;
  for (auto& row : f.Values)
    for (int& c : row) c = v++;
  f.Divisor = 7;
  // Three header bytes, nine 4-byte values and the 4-byte divisor make 3 + 36 + 4 = 43, which puts
  // the divisor at byte 39.
  SaveFilterToFile(path, f);
  EXPECT_EQ(std::filesystem::file_size(path), 43u);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 3);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[3], 0xFC);  // -4, little-endian
  EXPECT_EQ(bytes[39], 7);
  const TGraphFilter g = LoadFilterFromFile(path);
  EXPECT_EQ(std::memcmp(&g, &f, sizeof f), 0);
  // A first byte other than 1 leaves the filter as it was.
  bytes[0] = 2;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 43);
  TGraphFilter keep;
  keep.Divisor = 99;
  EXPECT_EQ(LoadFilterFromFile(path, keep).Divisor, 99);
  // A short file fills only what it holds.
  bytes[0] = 1;
  // Eight bytes after the header hold just two values. The others come from keep: zeros in the
  // matrix and the divisor 99.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 3 + 8);
  const TGraphFilter s = LoadFilterFromFile(path, keep);
  EXPECT_EQ(s.Values[0][0], -4);
  EXPECT_EQ(s.Values[0][1], -3);
  EXPECT_EQ(s.Values[0][2], 0);
  EXPECT_EQ(s.Divisor, 99);
  std::remove(path.c_str());
  // With the file gone, loading has to raise an error instead of handing back a default filter.
  EXPECT_THROW(LoadFilterFromFile(path), EFOpenError);
}

}  // namespace
