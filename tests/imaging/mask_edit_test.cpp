// Selection mask: resizing, copies, negative, translation, intersection, box and full recomputation.
#include <gtest/gtest.h>

#include <string>

#include "imaging/bitmaps/iemask.h"
#include "imaging/mask_test_util.h"

TEST(MaskEdit, ResizeKeepsRowsFromTheTop) {
  TIEMask m;
  m.AllocateBits(4, 3, 8);
  m.SetPixel(1, 0, 10);
  m.SetPixel(3, 2, 30);
  // Row 2 and its pixel are dropped, while row 0 stays on top although rows are stored bottom-up.
  // Six 8-bit pixels need 6 bytes, padded to a row length of 8.
  m.Resize(6, 2);
  EXPECT_EQ(m.Width(), 6);
  EXPECT_EQ(m.Rowlen(), 8);
  EXPECT_EQ(m.GetPixel(1, 0), 10);
  EXPECT_EQ(m.GetPixel(3, 1), 0);
  // The box is cut to the new size but not recomputed: its right side stays 3 although the pixel
  // that put it there went with row 2.
  EXPECT_EQ(m.X2(), 3);
  EXPECT_EQ(m.Y2(), 1);  // box limited to the new size
  m.Resize(2, 2);
  EXPECT_EQ(m.X2(), 1);
}

TEST(MaskEdit, AssignCopiesEverything) {
  TIEMask a, b;
  a.AllocateBits(9, 4, 1);
  a.SetRectangle(2, 1, 5, 2, 1);
  b.Assign(&a);
  EXPECT_EQ(Picture(b), Picture(a));
  EXPECT_EQ(b.X1(), 2);
  EXPECT_EQ(b.Y2(), 2);
  // A null source leaves the target as it was, so the width is still 9.
  b.Assign(static_cast<const TIEMask*>(nullptr));
  EXPECT_EQ(b.Width(), 9);
  TIEMask c, d;
  c.AllocateBits(3, 3, 8);
  // The source has a size but no selection, and the copy must report the same.
  d.Assign(&c);
  EXPECT_FALSE(d.HasBits());
}

TEST(MaskEdit, NegativeBothDepths) {
  TIEMask m;
  m.AllocateBits(3, 2, 8);
  m.SetPixel(0, 0, 100);
  m.Negative(255);
  // The box held only (0, 0), yet the negative selects the other five pixels, so it has to grow to
  // the whole mask. The cleared pixel keeps the mask from being full.
  EXPECT_EQ(m.GetPixel(0, 0), 0);
  EXPECT_EQ(m.GetPixel(1, 0), 255);
  EXPECT_EQ(m.X1(), 0);
  EXPECT_EQ(m.Y1(), 0);
  EXPECT_EQ(m.X2(), 2);
  EXPECT_EQ(m.Y2(), 1);
  EXPECT_FALSE(m.Full());

  TIEMask b;
  b.AllocateBits(10, 2, 1);
  b.SetRectangle(0, 0, 8, 1, 1);
  b.Negative(1);
  EXPECT_EQ(Picture(b), Lines({".........#", ".........#"}));
  EXPECT_EQ(b.X1(), 9);  // padding bits beyond the width stay clear

  TIEMask e;
  e.AllocateBits(3, 3, 8);
  e.Negative(255);  // empty: nothing
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(e.GetPixel(0, 0), 0);
}

TEST(MaskEdit, TranslateReducesOffsetsWithoutCut) {
  for (int bpp : {1, 8}) {
    TIEMask m;
    m.AllocateBits(100, 10, bpp);
    // Gives 255 at 8 bits and 1 at 1 bit.
    m.SetRectangle(20, 2, 29, 3, 255 * (bpp == 8) + (bpp == 1));
    // The box starts at column 20, so without cutting it can move left by 20 at most. The offset
    // is passed by reference and comes back as -20, which takes columns 20 to 29 to 0 to 9. The
    // vertical move of 1 fits and is kept.
    int ox = -50, oy = 1;
    m.TranslateBitmap(ox, oy, false);
    EXPECT_EQ(ox, -20);
    EXPECT_EQ(oy, 1);
    EXPECT_EQ(m.X1(), 0);
    EXPECT_EQ(m.X2(), 9);
    EXPECT_EQ(m.Y1(), 3);
    EXPECT_EQ(m.Y2(), 4);
    EXPECT_NE(m.GetPixel(0, 3), 0);
    EXPECT_NE(m.GetPixel(9, 4), 0);
    EXPECT_EQ(m.GetPixel(10, 4), 0);
    // The old place has to be cleared, as this is a move and not a copy.
    EXPECT_EQ(m.GetPixel(20, 2), 0);
  }
}

TEST(MaskEdit, TranslateCutsWithCutSel) {
  TIEMask m;
  m.AllocateBits(10, 4, 1);
  m.SetRectangle(6, 1, 8, 2, 1);
  int ox = 3, oy = 0;
  // With cutting allowed the offset stays 3. Columns 6 to 8 would become 9 to 11, and only column
  // 9 lies inside the width of 10.
  m.TranslateBitmap(ox, oy, true);
  EXPECT_EQ(ox, 3);
  EXPECT_EQ(Picture(m), Lines({"..........", ".........#", ".........#", ".........."}));
  EXPECT_EQ(m.X1(), 9);
  EXPECT_EQ(m.X2(), 9);
}

TEST(MaskEdit, TranslateEmptyDoesNothing) {
  TIEMask m;
  m.AllocateBits(5, 5, 8);
  int ox = 2, oy = 2;
  m.TranslateBitmap(ox, oy, false);
  EXPECT_TRUE(m.IsEmpty());
}

TEST(MaskEdit, IntersectClearsOutsideAndSyncs) {
  TIEMask m;
  m.AllocateBits(6, 4, 8);
  m.Fill(255);
  m.Intersect(1, 1, 3, 2);
  EXPECT_EQ(Picture(m), Lines({"......", ".###..", ".###..", "......"}));
  EXPECT_EQ(m.X1(), 1);
  EXPECT_EQ(m.X2(), 3);
  EXPECT_EQ(m.Y2(), 2);
  EXPECT_FALSE(m.Full());
}

TEST(MaskEdit, SyncRectFindsPixelsAndEmptiness) {
  TIEMask m;
  m.AllocateBits(20, 6, 1);
  m.SetPixel(17, 4, 1);
  m.SetPixel(3, 1, 1);
  m.SetPixel(3, 1, 0);
  // Clearing (3, 1) does not shrink the box, so SyncRect has to find it from the bits, where only
  // (17, 4) is left.
  m.SyncRect();
  EXPECT_EQ(m.X1(), 17);
  EXPECT_EQ(m.Y1(), 4);
  m.SetPixel(17, 4, 0);
  m.SyncRect();
  EXPECT_TRUE(m.IsEmpty());
}

TEST(MaskEdit, SyncFullOneBitChecksOnlyPixels) {
  TIEMask m;
  m.AllocateBits(10, 1, 1);
  m.DrawHorizontalLine(1, 0, 0, 9);
  // Ten pixels fill one byte and two bits of the next. The unused bits of the row stay clear and
  // must not count against a full mask.
  m.SyncFull();
  EXPECT_TRUE(m.Full());
  m.SetPixel(9, 0, 0);
  m.SyncFull();
  EXPECT_FALSE(m.Full());
}

TEST(MaskEdit, ResampledMask) {
  TIEMask m;
  m.AllocateBits(4, 4, 1);
  m.SetRectangle(2, 2, 3, 3, 1);
  auto r = m.CreateResampledMask(8, 2);
  EXPECT_EQ(r->BitsPerPixel(), 1);
  // Columns double, so 2 to 3 become 4 to 7. Rows halve, so source rows 2 and 3 fall on row 1.
  EXPECT_EQ(Picture(*r), Lines({"........", "....####"}));
  EXPECT_EQ(r->X1(), 4);
  EXPECT_EQ(r->Y1(), 1);
  EXPECT_EQ(r->X2(), 6);
  EXPECT_EQ(r->Y2(), 1);
  // A zero width is accepted and answers a mask object rather than null.
  auto z = m.CreateResampledMask(0, 3);
  EXPECT_EQ(z->Width(), 0);
}

TEST(MaskEdit, StretchPointSamples) {
  TIEMask m;
  m.AllocateBits(4, 2, 8);
  m.SetPixel(1, 0, 9);
  m.SetPixel(3, 1, 7);
  uint8_t dst[2 * 8] = {};
  // Each of the four source columns covers two target columns: column 1 goes to 2 and 3, column 3
  // to 6 and 7. The target is 8 bits deep, so its rows are 8 bytes long.
  TIEMask::Stretch(8, dst, 8, 2, 0, 0, 4, 2, m.GetBits(), 4, 2, 0, 0, 3, 1);
  // Row 0 is stored last (bottom-up).
  EXPECT_EQ(dst[8 + 2], 9);
  EXPECT_EQ(dst[8 + 3], 9);
  EXPECT_EQ(dst[6], 7);
  EXPECT_EQ(dst[7], 7);
  EXPECT_EQ(dst[5], 0);
}
