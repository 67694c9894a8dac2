// Copies of platform bitmaps: size, pixel format, colour table and rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "imaging/bitmaps/iedib.h"
#include "platform/graphics/Graphics.h"

namespace {

// Writes RowLength() bytes per row, values wrapping at 256. The steps of 19 per byte and 41 per
// row make a shifted or swapped row differ: row 0 starts with 3, row 1 with 44.
void Pattern(TBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.ScanLine(y);
    for (int64_t i = 0; i < b.RowLength(); ++i) p[i] = uint8_t(i * 19 + y * 41 + 3);
  }
}

// The length check comes first because memcmp reads a's row length from both bitmaps. A failed
// ASSERT leaves only this helper, and the calling test carries on.
void ExpectSameRows(TBitmap& a, TBitmap& b, const std::string& what) {
  ASSERT_EQ(a.RowLength(), b.RowLength()) << what;
  for (int y = 0; y < a.Height(); ++y)
    EXPECT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.RowLength())), 0) << what << " row " << y;
}

struct TCopyCase {
  const char* Name;
  TPixelFormat Format;
  int Width, Height;
};

class PlatformBitmapCopy : public testing::TestWithParam<TCopyCase> {};

}  // namespace

TEST_P(PlatformBitmapCopy, DestinationTakesSizeFormatColourTableAndRows) {
  const TCopyCase c = GetParam();
  TBitmap src(c.Width, c.Height, c.Format);
  Pattern(src);
  const int entries = src.ColorTableSize();
  // The three channels run differently, so a mixed-up channel or index shows: entry 200 gets 200,
  // 55 and 88 (600 modulo 256).
  for (int i = 0; i < entries; ++i)
    src.SetColorTableEntry(i, TRGBQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0});

  // The 24-bit case starts from an 8-bit destination, so no case begins with the format it
  // expects.
  TBitmap dst(3, 2, c.Format == pf24bit ? pf8bit : pf24bit);  // another size and format
  IECopyBitmap(&src, &dst);
  EXPECT_EQ(dst.Width(), c.Width);
  EXPECT_EQ(dst.Height(), c.Height);
  EXPECT_EQ(dst.PixelFormat(), c.Format);
  ExpectSameRows(src, dst, "copy");
  for (int i = 0; i < entries; ++i) EXPECT_EQ(dst.ColorTable(i), src.ColorTable(i)) << i;

  // The caller owns the returned clone, hence the unique_ptr. The null check must stop the test
  // before the dereferences below.
  std::unique_ptr<TBitmap> clone(IECloneBitmap(&src));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->Width(), c.Width);
  EXPECT_EQ(clone->PixelFormat(), c.Format);
  ExpectSameRows(src, *clone, "clone");
  for (int i = 0; i < entries; ++i) EXPECT_EQ(clone->ColorTable(i), src.ColorTable(i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, PlatformBitmapCopy,
                         testing::Values(TCopyCase{"OneBit", pf1bit, 37, 5}, TCopyCase{"EightBit", pf8bit, 13, 4},
                                         TCopyCase{"TwentyFourBit", pf24bit, 7, 6},
                                         TCopyCase{"ThirtyTwoBit", pf32bit, 5, 3}),
                         [](const testing::TestParamInfo<TCopyCase>& i) { return std::string(i.param.Name); });

TEST(PlatformBitmapEmptyCopy, GivesOneByOneDestinationOfTheSourceFormat) {
  for (TPixelFormat pf : {pf1bit, pf8bit, pf24bit}) {
    // Only the format is set on this source, never a size. The destination starts as 10 x 10 at 32
    // bits, which matches none of the expected results.
    TBitmap src;
    src.SetPixelFormat(pf);
    TBitmap dst(10, 10, pf32bit);
    IECopyBitmap(&src, &dst);
    EXPECT_EQ(dst.Width(), 1) << int(pf);
    EXPECT_EQ(dst.Height(), 1) << int(pf);
    EXPECT_EQ(dst.PixelFormat(), pf) << int(pf);

    std::unique_ptr<TBitmap> clone(IECloneBitmap(&src));
    EXPECT_EQ(clone->Width(), 1) << int(pf);
    EXPECT_EQ(clone->Height(), 1) << int(pf);
    EXPECT_EQ(clone->PixelFormat(), pf) << int(pf);
  }
}
