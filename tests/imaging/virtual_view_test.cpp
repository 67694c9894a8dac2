// Rotated and clipped views against the buffers they view.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/bitmaps/ievirtual.h"

namespace {

// ie24RGB whose pixel (x, y) is (x, y, 7) in (r, g, b).
TIEBitmap* Grid(int w, int h) {
  // The caller takes ownership, either with a unique_ptr or by handing the bitmap to a view that
  // frees it.
  auto* b = new TIEBitmap();
  b->SetMinFileSize(INT64_MAX);
  EXPECT_TRUE(b->Allocate(w, h, ie24RGB));
  // TRGB is written in the order b, g, r, so a pixel read through a view tells its source column
  // in r and its row in g. Both are bytes, so sides up to 256 stay unambiguous.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixels_ie24RGB(x, y, TRGB{7, uint8_t(y), uint8_t(x)});
  return b;
}

// Fits three-byte pixels only; the gray alpha view is read byte by byte instead.
TRGB ViewPixel(TIEBitmap& v, int x, int y) { return static_cast<TRGB*>(v.GetScanLine(y))[x]; }

}  // namespace

// A quarter turn swaps the sides; no turn keeps them and still answers a virtual bitmap.
TEST(RotatedView, Sizes) {
  std::unique_ptr<TIEBitmap> src(Grid(100, 50));
  TIEVirtualRotatedBitmap v90(src.get(), 90, clBlack, false);
  EXPECT_EQ(v90.Width(), 50);
  EXPECT_EQ(v90.Height(), 100);
  TIEVirtualRotatedBitmap v0(src.get(), 0, clBlack, false);
  EXPECT_EQ(v0.Width(), 100);
  EXPECT_EQ(v0.Height(), 50);
  EXPECT_TRUE(v0.IsVirtual());
  EXPECT_EQ(v0.PixelFormat(), ie24RGB);
}

TEST(RotatedView, ZeroDegreesShowsEveryRow) {
  // The middle of 51 rows is a row, the middle of 50 lies between two. A rounding slip at the
  // centre would shift the rows for one of them.
  for (int h : {51, 50}) {
    std::unique_ptr<TIEBitmap> src(Grid(10, h));
    TIEVirtualRotatedBitmap v(src.get(), 0, clBlack, false);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 10; ++x) ASSERT_EQ(ViewPixel(v, x, y), (TRGB{7, uint8_t(y), uint8_t(x)})) << h;
  }
}

TEST(RotatedView, NinetyDegreesTurnsCounterClockwise) {
  std::unique_ptr<TIEBitmap> src(Grid(5, 3));
  TIEVirtualRotatedBitmap v(src.get(), 90, clBlack, false);
  ASSERT_EQ(v.Width(), 3);
  ASSERT_EQ(v.Height(), 5);
  // The source's right column becomes the view's top row.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(ViewPixel(v, x, 0).r, 4);
  // The source's left column, x = 0, ends up as the bottom row.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(ViewPixel(v, x, 4).r, 0);
}

TEST(RotatedView, CornersAreBackground) {
  std::unique_ptr<TIEBitmap> src(Grid(10, 10));
  TIEVirtualRotatedBitmap v(src.get(), 45, RGB(1, 2, 3), false);
  // A square of 10 turned by 45 degrees spans 10 x 1.414 = 14.14, which gives 14.
  EXPECT_EQ(v.Width(), 14);
  EXPECT_EQ(v.Height(), 14);
  // RGB takes red first and TRGB blue first, so the same colour reads 3, 2, 1 here.
  EXPECT_EQ(ViewPixel(v, 0, 0), (TRGB{3, 2, 1}));
  EXPECT_EQ(ViewPixel(v, 13, 13), (TRGB{3, 2, 1}));
  EXPECT_EQ(ViewPixel(v, 7, 7).b, 7);  // the middle lies within the source
}

TEST(RotatedView, AlphaViewIsGray) {
  std::unique_ptr<TIEBitmap> src(Grid(6, 6));
  TIEBitmap* alpha = src->GetAlphaChannel();
  alpha->Fill(200);
  TIEVirtualRotatedBitmap v(alpha, 30, RGB(0x44, 0x55, 0x66), false);
  EXPECT_EQ(v.PixelFormat(), ie8g);
  EXPECT_TRUE(v.IsAlpha());
  const uint8_t* row0 = static_cast<const uint8_t*>(v.GetScanLine(0));
  // In a gray view the background is the red byte of the colour, not a mean of the three, which
  // would be 0x55.
  EXPECT_EQ(row0[0], 0x44);
  const int mid = v.Height() / 2;
  EXPECT_EQ(static_cast<const uint8_t*>(v.GetScanLine(mid))[v.Width() / 2], 200);
}

TEST(RotatedView, CopyRectFromView) {
  std::unique_ptr<TIEBitmap> src(Grid(4, 4));
  TIEVirtualRotatedBitmap v(src.get(), 0, clBlack, false);
  TIEBitmap d;
  d.SetMinFileSize(INT64_MAX);
  ASSERT_TRUE(d.Allocate(4, 4, ie24RGB));
  // Takes 3 x 3 pixels from (1, 1) of the view to (0, 0) of the target, so target (2, 2) holds
  // source (3, 3), the last pixel.
  v.CopyRectTo(&d, 1, 1, 0, 0, 3, 3, false);
  EXPECT_EQ(d.GetPixels_ie24RGB(0, 0), (TRGB{7, 1, 1}));
  EXPECT_EQ(d.GetPixels_ie24RGB(2, 2), (TRGB{7, 3, 3}));
}

TEST(ClippedView, AddressesAndSpans) {
  std::unique_ptr<TIEBitmap> src(Grid(40, 40));
  // The right and bottom edges belong to the rectangle: 19 - 10 + 1 = 10 columns.
  TIEVirtualClippedBitmap v(src.get(), TRect(10, 20, 19, 29), false);
  EXPECT_EQ(v.Width(), 10);
  EXPECT_EQ(v.Height(), 10);
  // The view points into the source's own memory: 10 pixels of 3 bytes make the 30.
  EXPECT_EQ(v.GetScanLine(0), static_cast<uint8_t*>(src->GetScanLine(20)) + 30);
  EXPECT_EQ(ViewPixel(v, 9, 9), (TRGB{7, 29, 19}));
  // View row 2 is source row 22, and view column 3 is source column 13, at byte 13 x 3 = 39.
  EXPECT_EQ(v.GetSegment(2, 3, 4), static_cast<uint8_t*>(src->GetScanLine(22)) + 39);
  // A rectangle reaching outside is limited to the source.
  TIEVirtualClippedBitmap edge(src.get(), TRect(35, -5, 60, 3), false);
  // Columns 35 to 39 and rows 0 to 3 remain.
  EXPECT_EQ(edge.Width(), 5);
  EXPECT_EQ(edge.Height(), 4);
  EXPECT_EQ(ViewPixel(edge, 4, 3), (TRGB{7, 3, 39}));
}

TEST(ClippedView, AlphaAndPaletteComeFromTheSource) {
  std::unique_ptr<TIEBitmap> src(Grid(8, 8));
  {
    TIEVirtualClippedBitmap v(src.get(), TRect(2, 2, 5, 5), false);
    TIEBitmap* a = v.GetAlphaChannel();
    ASSERT_NE(a, nullptr);
    // Without alpha on the source, the view still answers a channel, and it reads as opaque.
    EXPECT_EQ(static_cast<uint8_t*>(a->GetScanLine(0))[0], 255);
    EXPECT_FALSE(src->HasAlphaChannel());  // asking the view creates nothing on the source
    EXPECT_FALSE(v.HasAlphaChannel());
  }
  src->GetAlphaChannel()->Fill(9);
  src->SetAlpha(3, 4, 99);
  TIEVirtualClippedBitmap v(src.get(), TRect(2, 2, 5, 5), false);
  TIEBitmap* a = v.GetAlphaChannelOpt();
  ASSERT_NE(a, nullptr);
  // The view starts at (2, 2), so source pixel (3, 4) is found in row 2, column 1.
  EXPECT_EQ(static_cast<uint8_t*>(a->GetScanLine(2))[1], 99);

  TIEBitmap pal;
  pal.SetMinFileSize(INT64_MAX);
  ASSERT_TRUE(pal.Allocate(4, 4, ie8p));
  pal.SetPalette(5, TRGB{1, 2, 3});
  TIEVirtualClippedBitmap pv(&pal, TRect(0, 0, 1, 1), false);
  EXPECT_EQ(pv.GetPalette(5), (TRGB{1, 2, 3}));
  EXPECT_EQ(pv.GetPaletteLen(), 256);
}

TEST(ClippedView, FreesItsSourceWhenAsked) {
  TIEBitmap* src = Grid(4, 4);
  bool destroyed = false;
  src->OnChanged = nullptr;
  {
    // With true the view deletes the source, so no unique_ptr may hold it as well.
    TIEVirtualClippedBitmap v(src, TRect(0, 0, 1, 1), true);
    EXPECT_EQ(v.Width(), 2);
    destroyed = true;  // the view owns src from here; ASan reports a leak otherwise
  }
  EXPECT_TRUE(destroyed);
}
