// Selection mask: pixels, lines, fills, rectangles, ellipses and polygons at both depths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/bitmaps/iemask.h"
#include "imaging/mask_test_util.h"

namespace {

// The corners are inclusive: a single selected pixel has x1 equal to x2 and y1 equal to y2.
void ExpectBox(const TIEMask& m, int x1, int y1, int x2, int y2) {
  EXPECT_EQ(m.X1(), x1);
  EXPECT_EQ(m.Y1(), y1);
  EXPECT_EQ(m.X2(), x2);
  EXPECT_EQ(m.Y2(), y2);
}

}  // namespace

TEST(MaskBasics, NewMaskIsEmptyAndZero) {
  for (int bpp : {1, 8}) {
    TIEMask m;
    m.AllocateBits(13, 5, bpp);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_FALSE(m.HasBits());
    EXPECT_FALSE(m.IsPointInside(3, 3));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) EXPECT_EQ(m.GetPixel(x, y), 0);
    // Rows are padded to multiples of four bytes: 13 bits need 2 bytes and take 4, while 13 bytes
    // take 16.
    EXPECT_EQ(m.Rowlen(), bpp == 1 ? 4 : 16);
    // An empty box has its left side beyond its right one, so its corners are no usable rectangle;
    // IsEmpty has to be asked first.
    EXPECT_EQ(m.X1(), 2147483647);
    EXPECT_EQ(m.X2(), 0);
  }
}

TEST(MaskBasics, RowsAreStoredBottomUp) {
  TIEMask m;
  m.AllocateBits(4, 3, 8);
  m.SetPixel(1, 0, 77);
  EXPECT_EQ(m.GetBits()[2 * 4 + 1], 77);  // row 0 is the last stored row
  // Two stored rows of four bytes come before row 0, hence the offset of 8.
  EXPECT_EQ(m.GetScanLine(0), m.GetBits() + 8);
}

TEST(MaskBasics, SetPixelAndBox) {
  TIEMask m;
  m.AllocateBits(20, 10, 1);
  m.SetPixel(8, 2, 1);
  m.SetPixel(15, 2, 255);  // any non-zero value selects a 1-bit pixel
  // At 1 bit, GetPixel answers the bit at its place within the byte, leftmost highest: x = 8 opens
  // a byte and gives 128, x = 15 closes it and gives 1. Callers must compare with zero, not with
  // 1.
  EXPECT_EQ(m.GetPixel(8, 2), 128);
  EXPECT_EQ(m.GetPixel(15, 2), 1);
  ExpectBox(m, 8, 2, 15, 2);
  m.SetPixel(8, 2, 0);  // clearing never shrinks the box
  EXPECT_EQ(m.GetPixel(8, 2), 0);
  ExpectBox(m, 8, 2, 15, 2);
  m.SetPixel(20, 2, 1);  // outside: nothing
  m.SetPixel(-1, 2, 1);
  ExpectBox(m, 8, 2, 15, 2);
}

TEST(MaskBasics, FullFlagFollowsWrites) {
  TIEMask m;
  m.AllocateBits(5, 5, 8);
  m.Fill(255);
  EXPECT_TRUE(m.Full());
  ExpectBox(m, 0, 0, 4, 4);
  // At 8 bits a mask is full only when every pixel is 255, so 254 already clears the flag, and so
  // does the fill with 200 below.
  m.SetPixel(1, 1, 254);
  EXPECT_FALSE(m.Full());
  m.Fill(200);
  EXPECT_FALSE(m.Full());
  m.SyncFull();
  EXPECT_FALSE(m.Full());

  TIEMask b;
  b.AllocateBits(10, 2, 1);
  b.Fill(1);
  EXPECT_TRUE(b.Full());
  b.SyncFull();
  EXPECT_TRUE(b.Full());
  // Column 9 lies in the second, partly used byte of the row, so the check of full bytes alone
  // would miss it.
  b.SetPixel(9, 1, 0);
  EXPECT_FALSE(b.Full());
  b.SyncFull();
  EXPECT_FALSE(b.Full());
  b.Fill(0);
  EXPECT_FALSE(b.Full());
  b.Fill(200);  // 1-bit: any non-zero value selects every pixel
  EXPECT_TRUE(b.Full());
  EXPECT_NE(b.GetPixel(9, 1), 0);
}

TEST(MaskBasics, FillZeroDoesNotGrowTheBox) {
  TIEMask m;
  m.AllocateBits(6, 6, 8);
  m.Fill(0);
  EXPECT_TRUE(m.IsEmpty());
  m.SetPixel(2, 3, 9);
  // Filling with zero clears the pixels but leaves the box as it was. Empty, called below, resets
  // both.
  m.Fill(0);
  ExpectBox(m, 2, 3, 2, 3);
  m.Empty();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.GetPixel(2, 3), 0);
}

TEST(MaskBasics, HorizontalLineClipsColumnsAndSkipsOutsideRows) {
  TIEMask m;
  m.AllocateBits(10, 3, 1);
  // The arguments are value, first column, row and last column, and the result is the number of
  // pixels left after clipping: -5 to 3 becomes 0 to 3, which is 4.
  EXPECT_EQ(m.DrawHorizontalLine(1, -5, 1, 3), 4);
  EXPECT_EQ(m.DrawHorizontalLine(1, 8, 1, 40), 2);
  EXPECT_EQ(m.DrawHorizontalLine(1, 0, -1, 9), 0);
  EXPECT_EQ(m.DrawHorizontalLine(1, 0, 3, 9), 0);
  EXPECT_EQ(Picture(m), Lines({"..........", "####....##", ".........."}));
  EXPECT_EQ(m.DrawHorizontalLine(255, 0, 2, 9), 10);  // non-zero selects on a 1-bit mask
  // Cleared pixels count as well: columns 1 to 8 give 8.
  EXPECT_EQ(m.DrawHorizontalLine(0, 1, 2, 8), 8);
  EXPECT_EQ(Picture(m), Lines({"..........", "####....##", "#........#"}));
  EXPECT_TRUE(m.IsEmpty());  // lines never change the box
}

TEST(MaskBasics, LongOneBitLineAcrossBytes) {
  TIEMask m;
  m.AllocateBits(40, 1, 1);
  // The line starts inside byte 0, covers bytes 1 to 3 whole and ends inside byte 4, so both
  // partial ends and the whole bytes between them are exercised.
  m.DrawHorizontalLine(1, 3, 0, 36);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(m.GetPixel(x, 0) != 0, x >= 3 && x <= 36) << x;
}

TEST(MaskShapes, RectangleBothDepths) {
  for (int bpp : {1, 8}) {
    TIEMask m;
    m.AllocateBits(8, 5, bpp);
    // Clipping leaves columns 0 to 3 here and, for the next rectangle, columns 6 to 7 and rows 3
    // to 4. The box then spans both, including the unselected pixels between them.
    m.SetRectangle(-2, 1, 3, 2, 255);
    m.SetRectangle(TRect(6, 3, 20, 9), 255);
    EXPECT_EQ(Picture(m), Lines({"........", "####....", "####....", "......##", "......##"}));
    ExpectBox(m, 0, 1, 7, 4);
    if (bpp == 8) {
      EXPECT_EQ(m.GetPixel(0, 1), 255);
    }
  }
}

TEST(MaskShapes, RectangleOfZeroClearsWithoutGrowingTheBox) {
  TIEMask m;
  m.AllocateBits(8, 4, 8);
  m.SetRectangle(1, 1, 2, 2, 50);
  m.SetRectangle(0, 0, 7, 3, 0);
  EXPECT_EQ(m.GetPixel(1, 1), 0);
  ExpectBox(m, 1, 1, 2, 2);
}

TEST(MaskShapes, Ellipse) {
  TIEMask m;
  m.AllocateBits(11, 7, 1);
  // The arguments are centre, width and height. The shape reaches half of each size to either
  // side: 5 - 3 to 5 + 3 across and 3 - 2 to 3 + 2 down, so it is 7 x 5 pixels.
  m.SetEllipse(5, 3, 6, 4, 1);
  EXPECT_EQ(Picture(m), Lines({"...........", "....###....", "..#######..", "..#######..", "..#######..",
                               "....###....", "..........."}));
  ExpectBox(m, 2, 1, 8, 5);

  TIEMask g;
  g.AllocateBits(11, 9, 8);
  g.SetEllipse(5, 4, 10, 8, 200);
  EXPECT_EQ(Picture(g), Lines({"...#####...", "..#######..", ".#########.", "###########", "###########",
                               "###########", ".#########.", "..#######..", "...#####..."}));
  EXPECT_EQ(g.GetPixel(5, 4), 200);
  ExpectBox(g, 0, 0, 10, 8);
}

TEST(MaskShapes, EllipseCutByTheEdges) {
  TIEMask m;
  m.AllocateBits(6, 4, 8);
  // The centre sits on the corner pixel, so only the lower right quarter lies inside, and the box
  // is cut to match.
  m.SetEllipse(0, 0, 6, 4, 255);
  EXPECT_EQ(Picture(m), Lines({"####..", "####..", "##....", "......"}));
  ExpectBox(m, 0, 0, 3, 2);
}

// Sizes 0..3 each way: a 0-sized ellipse selects nothing, a 1 x 1 one its pixel, then a line of three
// and a plus of five.
TEST(MaskShapes, TinyEllipsesEndAndSelectTheirPixels) {
  // The first index is the width, the second the height. Sizes 2 and 3 select equal numbers of
  // pixels.
  const int expected[4][4] = {{0, 0, 0, 0}, {0, 1, 3, 3}, {0, 3, 5, 5}, {0, 3, 5, 5}};
  for (int bpp : {1, 8}) {
    for (int w = 0; w <= 3; ++w) {
      for (int h = 0; h <= 3; ++h) {
        SCOPED_TRACE(testing::Message() << bpp << " bits, " << w << " x " << h);
        TIEMask m;
        m.AllocateBits(7, 7, bpp);
        m.SetEllipse(3, 3, w, h, 255);
        const std::string p = Picture(m);
        // The count runs over the whole 7 x 7 picture, so a stray pixel anywhere fails, not just
        // one near the centre.
        EXPECT_EQ(std::count(p.begin(), p.end(), '#'), expected[w][h]);
        if (expected[w][h] > 0) {
          EXPECT_NE(m.GetPixel(3, 3), 0);
        }
        if (w == 1) {
          // Pixel values are never negative, so a sum of zero means that both neighbours are
          // clear.
          EXPECT_EQ(m.GetPixel(2, 3) + m.GetPixel(4, 3), 0);
        }
        if (h == 1) {
          EXPECT_EQ(m.GetPixel(3, 2) + m.GetPixel(3, 4), 0);
        }
      }
    }
  }
}

TEST(MaskShapes, TwoTrianglesAndBottomRowsUnfilled) {
  // The separator takes up an array entry and is included in the point count: 3 + 1 + 3 = 7.
  TPoint pts[] = {{1, 1}, {8, 1}, {1, 6}, {IEPOLYBREAK, IEPOLYBREAK}, {9, 3}, {12, 6}, {6, 6}};
  for (int bpp : {1, 8}) {
    TIEMask m;
    m.AllocateBits(14, 8, bpp);
    m.DrawPolygon(bpp == 1 ? 1 : 255, pts, 7);
    // The top edge runs from 1 to 8, but row 1 is filled only up to 7. The lowest vertices lie at
    // y = 6, and the last filled row is 5.
    EXPECT_EQ(Picture(m), Lines({"..............", ".#######......", ".######.......", ".####.........",
                                 ".###....##....", ".#.....####...", "..............", ".............."}));
    // Vertices beyond the box's right or bottom side set it one short (right and bottom edges unfilled).
    ExpectBox(m, 1, 1, 11, 5);
    EXPECT_FALSE(m.Full());
  }
}

TEST(MaskShapes, SquareAndPartlyOutside) {
  TPoint sq[] = {{2, 1}, {6, 1}, {6, 5}, {2, 5}};
  TIEMask m;
  m.AllocateBits(9, 7, 8);
  // Corners at 2 and 6 across and 1 and 5 down fill columns 2 to 5 and rows 1 to 4, so a side of 4
  // gives exactly 4 pixels.
  m.DrawPolygon(255, sq, 4);
  EXPECT_EQ(Picture(m), Lines({".........", "..####...", "..####...", "..####...", "..####...", ".........",
                               "........."}));
  ExpectBox(m, 2, 1, 5, 4);

  TPoint big[] = {{-3, -2}, {4, -2}, {4, 3}, {-3, 3}};
  TIEMask c;
  c.AllocateBits(6, 4, 1);
  c.DrawPolygon(1, big, 4);
  EXPECT_EQ(Picture(c), Lines({"####..", "####..", "####..", "......"}));
  ExpectBox(c, 0, 0, 3, 2);
}

TEST(MaskShapes, PolygonCoveringTheMaskSetsFull) {
  // The far corner lies one past the last pixel (3, 2), because the right and bottom edges are
  // left unfilled; corners at 3 and 2 would not cover the mask.
  TPoint sq[] = {{0, 0}, {4, 0}, {4, 3}, {0, 3}};
  TIEMask m;
  m.AllocateBits(4, 3, 1);
  m.DrawPolygon(1, sq, 4);
  EXPECT_TRUE(m.Full());
}

TEST(MaskShapes, DegeneratePolygonKeepsSelectionAndBox) {
  TIEMask m;
  m.AllocateBits(10, 10, 8);
  m.SetRectangle(2, 2, 4, 4, 255);
  // All vertices share one y, so the polygon has no height and fills nothing. It must neither
  // widen an existing box nor create one on an empty mask.
  TPoint flat[] = {{0, 5}, {9, 5}, {4, 5}};
  m.DrawPolygon(255, flat, 3);
  ExpectBox(m, 2, 2, 4, 4);
  EXPECT_EQ(m.GetPixel(3, 3), 255);
  TIEMask e;
  e.AllocateBits(10, 10, 8);
  e.DrawPolygon(255, flat, 3);
  EXPECT_TRUE(e.IsEmpty());
}

TEST(MaskShapes, EmptySubPolygonsAreSkipped) {
  // The separators at the start and the two at the end enclose sub-polygons without points. Only
  // their x holds the break value here.
  TPoint pts[] = {{IEPOLYBREAK, 0}, {1, 1}, {5, 1}, {5, 4}, {1, 4}, {IEPOLYBREAK, 0}, {IEPOLYBREAK, 0}};
  TIEMask m;
  m.AllocateBits(7, 6, 1);
  m.DrawPolygon(1, pts, 7);
  EXPECT_EQ(Picture(m), Lines({".......", ".####..", ".####..", ".####..", ".......", "......."}));
  // A null array is allowed with a count of zero, and the earlier selection and box stay.
  m.DrawPolygon(1, nullptr, 0);
  ExpectBox(m, 1, 1, 4, 3);
}
