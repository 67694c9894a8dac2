/*
 * Checks how a work bitmap lays out its rows, writes single bits, reuses an allocation of
 * unchanged size and falls back to several smaller blocks. In a single block the last row comes
 * first in memory, while in fragments the rows run downwards. The fragment test narrows the
 * allocation limit in inner scopes, so the order of its steps matters.
 */
#include <gtest/gtest.h>

#include "bitmap_test_util.h"
#include "imaging/bitmaps/ieworkbitmap.h"

TEST(BitmapWork, EmptyWhenASideIsZero) {
  TIEWorkBitmap w(0, 10, 24);
  EXPECT_EQ(w.fBits, nullptr);
  EXPECT_EQ(w.Width(), 0);
  EXPECT_EQ(w.RowLen(), 0);
  EXPECT_THROW(w.GetScanline(0), EIEException);
}

TEST(BitmapWork, TypedPointersAndBottomUpRows) {
  TIEWorkBitmap w(3, 2, 24);
  EXPECT_EQ(w.RowLen(), 12);
  // Row 0 of two lies above row 1 in memory, so it starts 12 bytes in, and column 2 adds 2 * 3
  // bytes.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(w.GetPRGB(0, 2)), w.fBits + 12 + 6);
  EXPECT_EQ(w.GetScanline(1), w.fBits);
  TIEWorkBitmap d(5, 3, 64);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.GetPDouble(2, 4)), d.fBits + 32);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.GetPSingle(2, 4)), d.fBits + 16);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.GetPInteger(2, 4)), d.fBits + 16);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.GetPWord(2, 4)), d.fBits + 8);
  EXPECT_EQ(d.GetPByte(0, 4), d.fBits + 2 * 40 + 4);
}

TEST(BitmapWork, SetBit) {
  TIEWorkBitmap w(16, 1, 1);
  *w.GetPByte(0, 1) = 0;
  w.SetBit(0, 9, 1);
  // Bits count from the top of each byte: bit 9 is the second bit of byte 1, 128 >> 1 = 64.
  EXPECT_EQ(*w.GetPByte(0, 1), 64);
  w.SetBit(0, 9, 0);
  EXPECT_EQ(*w.GetPByte(0, 1), 0);
}

TEST(BitmapWork, SameSizeKeepsContents) {
  TIEWorkBitmap w(4, 4, 8);
  *w.GetPByte(2, 2) = 77;
  uint8_t* bits = w.fBits;
  w.AllocateBits(4, 4, 8);
  EXPECT_EQ(w.fBits, bits);
  EXPECT_EQ(*w.GetPByte(2, 2), 77);
  w.AllocateBits(4, 4, 16);
  EXPECT_EQ(w.RowLen(), 8);
}

TEST(BitmapWork, FragmentsWhenNoBlockAndRetryAfterFailure) {
  TSettingsScope keep;
  IEGlobalSettings().AutoFragmentBitmap = true;
  TIEWorkBitmap w(0, 0, 0);
  {
    // The whole picture needs 100 * 4 = 400 bytes, so a limit of 100 bytes gives four fragments of
    // 25 rows.
    TAllocLimitScope lim(25 * 4);
    w.AllocateBits(1, 100, 8);
  }
  ASSERT_EQ(w.fFragments.size(), 4u);
  EXPECT_EQ(w.fRowsPerFragment, 25);
  EXPECT_EQ(w.GetScanline(26), w.fFragments[1] + 4);
  *w.GetPByte(99, 0) = 5;
  EXPECT_EQ(*w.GetPByte(99, 0), 5);
  {
    TAllocLimitScope lim(10);
    EXPECT_THROW(w.AllocateBits(2, 100, 8), EOutOfMemory);
  }
  // The size must fall to zero on failure, or the repeated request would look like an unchanged
  // size and allocate nothing.
  EXPECT_EQ(w.Width(), 0);
  EXPECT_EQ(w.Height(), 0);
  w.AllocateBits(2, 100, 8);  // the same request again now succeeds
  EXPECT_NE(w.fBits, nullptr);
  IEGlobalSettings().AutoFragmentBitmap = false;
  {
    TAllocLimitScope lim(10);
    TIEWorkBitmap z(0, 0, 0);
    EXPECT_THROW(z.AllocateBits(1, 100, 8), EOutOfMemory);
  }
}
