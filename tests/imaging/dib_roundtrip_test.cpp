// DIB buffers, packed DIBs (bottom-up and top-down), 1-bit run copies and platform-bitmap round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iedib.h"
#include "imaging/proc/colour/iebwconv.h"
#include "platform/graphics/Graphics.h"

namespace {

// Builds a repeatable picture: the same arguments give the same bytes, so a test can call this
// again for a fresh reference. It uses EXPECT_TRUE because an ASSERT cannot be used in a function
// that returns a value.
std::unique_ptr<TIEBitmap> Pattern(int w, int h, TIEPixelFormat pf) {
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(INT64_MAX);
  EXPECT_TRUE(b->Allocate(w, h, pf));
  for (int y = 0; y < h; ++y) {
    uint8_t* r = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int64_t i = 0; i < b->RowLen(); ++i) r[i] = static_cast<uint8_t>(i * 31 + y * 17 + 5);
  }
  return b;
}

// Compares pixel values instead of row bytes, so row padding has no say. Size and format are
// checked first, which keeps x and y inside both buffers.
bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.GetPixels(x, y) == b.GetPixels(x, y))) return false;
  return true;
}

// A packed DIB: 40-byte header, colour table, rows (bottom-up unless topDown), as bytes.
std::vector<uint8_t> MakeDIB(int w, int h, int bits, uint32_t compression, const std::vector<uint32_t>& table,
                             const std::vector<std::vector<uint8_t>>& rowsTopFirst, bool topDown = false,
                             const std::vector<uint32_t>& masks = {}) {
  // Rows are rounded up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes.
  const int stride = ((w * bits + 31) / 32) * 4;
  std::vector<uint8_t> d(40);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&d[at], &v, 4); };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(w));
  // A negative height marks a DIB whose first stored row is the top one.
  put32(8, static_cast<uint32_t>(topDown ? -h : h));
  // Planes and bit count are 16-bit fields. Writing the low byte is enough because the vector
  // starts zeroed.
  d[12] = 1;
  d[14] = static_cast<uint8_t>(bits);
  put32(16, compression);
  // This is the count of colours used. An empty table leaves it 0, which the DIB format reads as
  // the default for the depth.
  put32(32, static_cast<uint32_t>(table.size()));
  // Bit-field masks must follow the header directly, ahead of any colour table.
  for (uint32_t m : masks) d.insert(d.end(), reinterpret_cast<uint8_t*>(&m), reinterpret_cast<uint8_t*>(&m) + 4);
  for (uint32_t c : table) d.insert(d.end(), reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + 4);
  for (int k = 0; k < h; ++k) {
    // Takes rows in storage order: for h = 3, bottom-up reads rows 2, 1, 0 and top-down reads 0,
    // 1, 2. The caller must supply at least h rows.
    std::vector<uint8_t> row = rowsTopFirst[topDown ? k : h - 1 - k];
    // Callers pass just the pixel bytes; the zero fill brings the row up to the stride.
    row.resize(static_cast<size_t>(stride), 0);
    d.insert(d.end(), row.begin(), row.end());
  }
  return d;
}

}  // namespace

TEST(DibBitmap, LayoutAndLimits) {
  TIEDibBitmap d;
  ASSERT_TRUE(d.AllocateBits(3, 2, 24));
  EXPECT_EQ(d.GetRowLen(), 12);
  // Storage is bottom-up: of the two 12-byte rows, picture row 0 is the second, so it starts 12
  // bytes into Bits().
  EXPECT_EQ(d.GetScanLine(0), d.Bits() + 12);
  EXPECT_EQ(d.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(static_cast<uint8_t*>(d.GetScanLine(1))[5], 0);  // new pixels are zero
  EXPECT_FALSE(d.Allocate(10, 10, ie8g));
  EXPECT_FALSE(d.AllocateBits(0, 5, 24));
  // FAIL() returns from the test and throws nothing, so the catch block runs only if SetWidth
  // itself throws.
  try {
    d.SetWidth(5);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Cannot resize TIEDibBitmap");
  }
  TIEDibBitmap c;
  c.Assign(&d);
  // A width of 3 also shows that the refused calls above left the size of d alone.
  EXPECT_EQ(c.GetWidth(), 3);
}

TEST(DibBitmap, MergeAndCopyClip) {
  auto b = Pattern(10, 4, ie24RGB);
  TIEDibBitmap d;
  ASSERT_TRUE(d.AllocateBits(5, 3, 24));
  std::memset(d.Bits(), 0x11, static_cast<size_t>(d.GetRowLen()) * 3);
  // Read before the merge, as a reference for a pixel outside the merged area, which covers
  // columns 8 and 9 of rows 1 to 3.
  const TRGB before = b->GetPixels_ie24RGB(7, 0);
  b->MergeFromTDibBitmap(&d, 8, 1);  // only 2 pixels of each row fit
  EXPECT_EQ(b->GetPixels_ie24RGB(8, 1), (TRGB{0x11, 0x11, 0x11}));
  EXPECT_EQ(b->GetPixels_ie24RGB(9, 3), (TRGB{0x11, 0x11, 0x11}));
  EXPECT_EQ(b->GetPixels_ie24RGB(7, 0), before);
  // With offset (-3, -2) the 5 x 3 source keeps only its columns 3 and 4 of row 2, which land on
  // pixels (0, 0) and (1, 0).
  b->MergeFromTDibBitmap(&d, -3, -2);  // partly above and left: the source's first pixels are skipped
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), (TRGB{0x11, 0x11, 0x11}));

  auto bw = Pattern(20, 3, ie1g);
  TIEDibBitmap d1;
  ASSERT_TRUE(d1.AllocateBits(8, 8, 1));
  // The requested 100 x 100 is cut down on both sides: the source has two rows left from row 1,
  // and the destination is eight pixels wide.
  bw->CopyToTDibBitmap(&d1, 5, 1, 100, 100);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool want = bw->GetPixels_ie1g(5 + x, 1 + y);
      // Pixels are packed from the high bit down, so x = 0 is 0x80 and x = 7 is 0x01.
      const bool got = (static_cast<uint8_t*>(d1.GetScanLine(y))[x >> 3] & (0x80 >> (x & 7))) != 0;
      ASSERT_EQ(got, want);
    }
  TIEBitmap back;
  back.CopyFromTDibBitmap(&d1);
  EXPECT_EQ(back.PixelFormat(), ie1g);
  EXPECT_EQ(back.Width(), 8);
}

TEST(CopyBits, MatchesTheBitByBitCopy) {
  uint8_t dest[2] = {0, 0xFF};
  const uint8_t src[1] = {0xC0};
  // Copies two bits from source bit 0 to destination bit 5. Counting from the high bit, bits 5 and
  // 6 are 0x04 and 0x02, hence 0x06; the 0xFF byte after them must survive.
  IECopyBits_large(dest, src, 5, 1, 2, 0);
  EXPECT_EQ(dest[0], 0x06);  // only bits 5 and 6
  EXPECT_EQ(dest[1], 0xFF);
  // The fixed seed repeats the same 2000 cases on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int it = 0; it < 2000; ++it) {
    uint8_t s[12], a[12], b[12];
    for (auto& v : s) v = static_cast<uint8_t>(rng());
    // Both destinations start with the same random bytes, so the full compare also catches a
    // routine that disturbs bits outside the run.
    for (int i = 0; i < 12; ++i) a[i] = b[i] = static_cast<uint8_t>(rng());
    // Start positions go up to 29 and n stays below 96 minus the larger one, so both runs end
    // inside the 96 bits of the 12-byte arrays. A length of 0 can occur.
    const int sp = rng() % 30, dp = rng() % 30, n = rng() % (96 - std::max(sp, dp));
    IECopyBits_large(a, s, dp, 12, n, sp);
    IECopyBits_small(b, s, dp, 12, n, sp);
    ASSERT_EQ(0, std::memcmp(a, b, 12)) << sp << " " << dp << " " << n;
  }
}

TEST(PackedDib, BuildHeaderAndRows) {
  auto b = Pattern(13, 5, ie1g);
  // Starting at column 3 with zero for the end leaves 13 - 3 = 10 columns and all five rows.
  std::unique_ptr<TIEDIBBlock> blk(_CopyBitmaptoDIBEx(b.get(), 3, 0, 0, 0, 200, 200));
  ASSERT_TRUE(blk);
  const uint8_t* p = blk->Lock();
  TBitmapInfoHeader h;
  std::memcpy(&h, p, 40);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 10);
  EXPECT_EQ(h.biHeight, 5);
  EXPECT_EQ(h.biBitCount, 1);
  // 200 dots per inch are 200 / 0.0254 = 7874.02 pixels per metre, stored as 7874.
  EXPECT_EQ(h.biXPelsPerMeter, 7874);
  EXPECT_EQ(h.biYPelsPerMeter, 7874);
  // That makes 72 bytes, while the header (40), two colours (8) and five 4-byte rows (20) take 68.
  // The rows still start at offset 48.
  EXPECT_EQ(blk->Size(), 44u + 8 + 4 * 5);
  // Colour 1 is white; the last stored row is picture row 0, starting at its fourth pixel.
  EXPECT_EQ(p[44], 255);
  const uint8_t* row0 = p + 48 + 4 * 4;
  for (int x = 0; x < 10; ++x) EXPECT_EQ((row0[x >> 3] & (0x80 >> (x & 7))) != 0, b->GetPixels_ie1g(3 + x, 0));
  // Ten pixels fill byte 0 and two bits of byte 1, so byte 2 holds no pixels.
  EXPECT_EQ(row0[2], 0);  // padding is zero
}

TEST(PackedDib, RoundTripsEveryFormat) {
  for (TIEPixelFormat pf : {ie1g, ie8g, ie8p, ie24RGB, ie48RGB, ie32RGB}) {
    auto b = Pattern(7, 3, pf);
    std::unique_ptr<TIEDIBBlock> blk(b->CreateDIB());
    ASSERT_TRUE(blk) << int(pf);
    EXPECT_EQ(b->PixelFormat(), pf);  // the caller's buffer keeps its format
    TIEBitmap r;
    r.CopyFromDIB(blk.get());
    // Only 1-bit pictures keep their format through a packed DIB; the other formats in the list
    // come back as 24-bit.
    ASSERT_EQ(r.PixelFormat(), pf == ie1g ? ie1g : ie24RGB);
    // The reference is rebuilt and converted with SetPixelFormat, so the DIB path has to agree
    // with the ordinary format conversion.
    auto expect = Pattern(7, 3, pf);
    if (pf != ie1g) expect->SetPixelFormat(ie24RGB);
    EXPECT_TRUE(SamePixels(r, *expect)) << int(pf);
  }
}

TEST(PackedDib, ReadsDepthsAndRowOrders) {
  // 1 bit with white as colour 0: bits are flipped so that set means white.
  auto d1 = MakeDIB(3, 1, 1, 0, {0xFFFFFF, 0}, {{0x40}});
  TIEBitmap b1;
  EXPECT_EQ(_CopyDIB2BitmapEx(d1.data(), d1.size(), &b1), 1);
  // 0x40 is 0100 0000: pixel 0 has index 0, which is white here, and pixel 1 has index 1, black.
  EXPECT_TRUE(b1.GetPixels_ie1g(0, 0));
  EXPECT_FALSE(b1.GetPixels_ie1g(1, 0));
  // 4 bits, odd width: the fifth pixel is the high half of the third byte.
  auto d4 = MakeDIB(5, 1, 4, 0, {0x000000, 0x0000FF, 0x00FF00}, {{0x12, 0x00, 0x20}});
  TIEBitmap b4;
  _CopyDIB2BitmapEx(d4.data(), d4.size(), &b4);
  // The nibbles 1, 2, 0, 0, 2 are read high half first. Entry 1, 0x0000FF, is blue, and TRGB lists
  // blue first, giving {255, 0, 0}.
  EXPECT_EQ(b4.GetPixels(0, 0), (TRGB{255, 0, 0}));
  EXPECT_EQ(b4.GetPixels(1, 0), (TRGB{0, 255, 0}));
  EXPECT_EQ(b4.GetPixels(4, 0), (TRGB{0, 255, 0}));
  // 16 bits: 5-5-5 without masks, 5-6-5 with bit fields.
  auto d16 = MakeDIB(1, 1, 16, 0, {}, {{0xFF, 0x7F}});
  TIEBitmap b16;
  _CopyDIB2BitmapEx(d16.data(), d16.size(), &b16);
  // Five-bit channels are shifted up without filling the low bits: 31 * 8 = 248, not 255.
  EXPECT_EQ(b16.GetPixels(0, 0), (TRGB{248, 248, 248}));
  auto d565 = MakeDIB(1, 1, 16, 3, {}, {{0xFF, 0xFF}}, false, {0xF800, 0x07E0, 0x001F});
  TIEBitmap b565;
  _CopyDIB2BitmapEx(d565.data(), d565.size(), &b565);
  // Green has six bits in 5-6-5, so its maximum is 63 * 4 = 252.
  EXPECT_EQ(b565.GetPixels(0, 0), (TRGB{248, 252, 248}));
  // 8 bits bottom-up and top-down read the same picture.
  const std::vector<std::vector<uint8_t>> rows = {{0, 1}, {1, 0}, {1, 1}};
  auto up = MakeDIB(2, 3, 8, 0, {0x000000, 0xFFFFFF}, rows, false);
  auto down = MakeDIB(2, 3, 8, 0, {0x000000, 0xFFFFFF}, rows, true);
  TIEBitmap bu, bd;
  _CopyDIB2BitmapEx(up.data(), up.size(), &bu);
  _CopyDIB2BitmapEx(down.data(), down.size(), &bd);
  EXPECT_TRUE(SamePixels(bu, bd));
  // Comparing the two readings would not notice both being upside down. These absolute checks do:
  // the bottom row is {1, 1}, which would make pixel (0, 0) white.
  EXPECT_EQ(bu.GetPixels(1, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(bu.GetPixels(0, 0), (TRGB{0, 0, 0}));
  // Indices beyond the colour table read black.
  auto bad = MakeDIB(1, 1, 8, 0, {0xFFFFFF}, {{200}});
  TIEBitmap bb;
  _CopyDIB2BitmapEx(bad.data(), bad.size(), &bb);
  EXPECT_EQ(bb.GetPixels(0, 0), (TRGB{0, 0, 0}));
  // 32 bits take blue, green, red.
  auto d32 = MakeDIB(1, 1, 32, 0, {}, {{1, 2, 3, 4}});
  TIEBitmap b32;
  _CopyDIB2BitmapEx(d32.data(), d32.size(), &b32);
  EXPECT_EQ(b32.GetPixels(0, 0), (TRGB{1, 2, 3}));
}

TEST(PackedDib, RefusesMalformedInput) {
  auto good = MakeDIB(4, 4, 24, 0, {}, std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(12, 9)));
  TIEBitmap b;
  b.SetMinFileSize(INT64_MAX);
  // This small grey buffer is the witness for the failed reads: the final checks expect it still
  // to be 2 x 2 in origin and format.
  ASSERT_TRUE(b.Allocate(2, 2, ie8g));
  // Truncated rows, a short header, a huge size, run-length compression: clear errors, buffer unchanged.
  EXPECT_THROW(_CopyDIB2BitmapEx(good.data(), good.size() - 1, &b), EIEException);
  EXPECT_THROW(_CopyDIB2BitmapEx(good.data(), 30, &b), EIEException);
  // Works on a copy with width and height overwritten. 100000 rows of 300000 bytes claim 30
  // billion bytes from a block of 88.
  auto huge = good;
  const int32_t big = 100000;
  std::memcpy(&huge[4], &big, 4);
  std::memcpy(&huge[8], &big, 4);
  EXPECT_THROW(_CopyDIB2BitmapEx(huge.data(), huge.size(), &b), EIEException);
  auto rle = MakeDIB(2, 1, 8, 1, {0}, {{0, 0}});
  try {
    _CopyDIB2BitmapEx(rle.data(), rle.size(), &b);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Compressed DIB not supported");
  }
  auto table = MakeDIB(2, 1, 8, 0, {}, {{0, 0}});
  const uint32_t many = 5000;
  // Overwrites the colours-used field: 5000 entries would need 20000 bytes, and an 8-bit DIB can
  // index only 256.
  std::memcpy(&table[32], &many, 4);
  EXPECT_THROW(_CopyDIB2BitmapEx(table.data(), table.size(), &b), EIEException);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.PixelFormat(), ie8g);
}

TEST(PlatformBitmap, RoundTrips) {
  for (TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie24RGB, ie32RGB}) {
    auto b = Pattern(9, 4, pf);
    if (pf == ie8p)
      for (int i = 0; i < 256; ++i) b->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    TBitmap tb;
    b->CopyToTBitmap(&tb);
    ASSERT_EQ(tb.Width(), 9);
    TIEBitmap r;
    r.CopyFromTBitmap(&tb);
    // A grey 8-bit platform bitmap comes back as a palette buffer with the grey ramp.
    const TIEPixelFormat want = pf == ie8g ? ie8p : pf;
    // The format may change for grey input, so the loop below compares colours through GetPixels
    // and not stored bytes.
    ASSERT_EQ(r.PixelFormat(), want) << int(pf);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(r.GetPixels(x, y), b->GetPixels(x, y)) << int(pf) << " " << x << "," << y;
  }
}

TEST(PlatformBitmap, GreyDepthsAndRefusals) {
  auto g16 = Pattern(2, 1, ie16g);
  g16->SetPixels_ie16g(0, 0, 0x1234);
  TBitmap tb;
  g16->CopyToTBitmap(&tb);
  EXPECT_EQ(tb.PixelFormat(), pf8bit);
  // A 16-bit grey keeps its high byte: 0x1234 becomes 0x12.
  EXPECT_EQ(tb.ScanLine(0)[0], 0x12);
  EXPECT_TRUE(IEIsGrayPalette(&tb));
  auto f = Pattern(1, 1, ie32f);
  f->SetPixels_ie32f(0, 0, 0.999f);
  f->CopyToTBitmap(&tb);
  // 0.999 * 255 = 254.7, and the expected 254 shows that the value is cut off, not rounded.
  EXPECT_EQ(tb.ScanLine(0)[0], 254);

  // Its 3 x 3 size differs from the 2 x 2 sources, so a refusal that came after resizing the
  // destination would show.
  TBitmap keep(3, 3, pf24bit);
  auto cmyk = Pattern(2, 2, ieCMYK);
  try {
    cmyk->CopyToTBitmap(&keep);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "CMYK to TBitmap not supported");
  }
  EXPECT_EQ(keep.Width(), 3);  // untouched
  auto w48 = Pattern(2, 2, ie48RGB);
  EXPECT_THROW(w48->CopyToTBitmap(&keep), EIEException);
  auto lab = Pattern(2, 2, ieCIELab);
  EXPECT_THROW(lab->CopyToTBitmap(&keep), EIEException);
}

TEST(PlatformBitmap, FromPackedDepths) {
  TBitmap b16(2, 1, pf16bit);
  b16.ScanLine(0)[0] = 0xFF;
  b16.ScanLine(0)[1] = 0xFF;
  TIEBitmap r;
  r.CopyFromTBitmap(&b16);
  EXPECT_EQ(r.GetPixels(0, 0), (TRGB{248, 252, 248}));
  // Reading the bitmap must not convert the source in place.
  EXPECT_EQ(b16.PixelFormat(), pf16bit);
  TBitmap b15(1, 1, pf15bit);
  b15.ScanLine(0)[0] = 0xFF;
  b15.ScanLine(0)[1] = 0x7F;
  r.CopyFromTBitmap(&b15);
  EXPECT_EQ(r.GetPixels(0, 0), (TRGB{248, 248, 248}));
  TBitmap b4(2, 1, pf4bit);
  b4.ScanLine(0)[0] = 0x3C;
  r.CopyFromTBitmap(&b4);
  EXPECT_EQ(r.PixelFormat(), ie8p);
  // Each 4-bit index gets its own byte, high half first: 0x3C becomes 3 and 12.
  EXPECT_EQ(static_cast<uint8_t*>(r.GetScanLine(0))[0], 3);
  EXPECT_EQ(static_cast<uint8_t*>(r.GetScanLine(0))[1], 12);
}

TEST(BlackWhite, CoresOnDocumentedCells) {
  uint8_t src[2] = {0x80, 0x40};
  uint8_t out[30];
  // The 0x55 fill proves that black pixels are really written as 0 and not just skipped.
  std::memset(out, 0x55, sizeof(out));
  _ConvRow1To24(src, out, 10);
  // 0x80 sets pixel 0 and 0x40 in the second byte sets pixel 8 + 1 = 9. Only the first byte of
  // each triple is looked at.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(out[3 * x], (x == 0 || x == 9) ? 255 : 0) << x;

  // These neighbouring greys lie on either side of a limit: 251 must turn all 64 cells of the 8 x
  // 8 block white, 250 must leave at least one black.
  for (uint8_t v : {251, 250}) {
    auto b = std::make_unique<TIEBitmap>();
    b->SetMinFileSize(INT64_MAX);
    ASSERT_TRUE(b->Allocate(8, 8, ie24RGB));
    b->Fill(TRGBA{v, v, v, 255});
    TProgressRec pr;
    _ConvertToBWOrdered(b.get(), pr);
    ASSERT_EQ(b->PixelFormat(), ie1g);
    int white = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) white += b->GetPixels_ie1g(x, y);
    if (v == 251)
      EXPECT_EQ(white, 64);
    else
      EXPECT_LT(white, 64);
  }

  TBitmap one(10, 1, pf1bit);
  one.ScanLine(0)[0] = 0x80;
  one.ScanLine(0)[1] = 0x40;
  TBitmap out24;
  TProgressRec pr;
  // Starts at -1, so the check below fails if progress is never reported.
  int last = -1;
  pr.fOnProgress = [&](TObject*, int per) { last = per; };
  _Conv1to24(&one, &out24, pr);
  EXPECT_EQ(out24.PixelFormat(), pf24bit);
  // Byte 27 is the first byte of pixel 9, and byte 3 that of pixel 1.
  EXPECT_EQ(out24.ScanLine(0)[27], 255);
  EXPECT_EQ(out24.ScanLine(0)[3], 0);
  // 100 / 1.5 = 66.7, so the last report for this one-row picture is 66.
  EXPECT_EQ(last, Trunc(100 / 1.5));

  TBitmap rgb(2, 1, pf24bit);
  uint8_t* p = rgb.ScanLine(0);
  p[0] = 50, p[1] = 100, p[2] = 200;  // B, G, R
  TBitmap g8;
  IEConv24To8(&rgb, &g8);
  EXPECT_EQ(g8.PixelFormat(), pf8bit);
  EXPECT_EQ(g8.ScanLine(0)[0], 117);
}

TEST(BlackWhite, ThresholdChoices) {
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(INT64_MAX);
  ASSERT_TRUE(b->Allocate(4, 1, ie8g));
  uint8_t* r = static_cast<uint8_t*>(b->GetScanLine(0));
  // Two groups with a wide gap: a cut between 20 and 200 gives the same picture, so the test does
  // not depend on the exact threshold chosen for -2.
  r[0] = 10, r[1] = 20, r[2] = 200, r[3] = 210;
  TIEBitmap d;
  d.SetMinFileSize(INT64_MAX);
  // The 1-bit destination is allocated at the source's size before the call and reused for the
  // second one.
  ASSERT_TRUE(d.Allocate(4, 1, ie1g));
  TProgressRec pr;
  _ConvertToBWThresholdEx(b.get(), &d, 100, pr);
  EXPECT_FALSE(d.GetPixels_ie1g(1, 0));
  EXPECT_TRUE(d.GetPixels_ie1g(2, 0));
  _ConvertToBWThresholdEx(b.get(), &d, -2, pr);  // maximum entropy splits the two groups
  EXPECT_FALSE(d.GetPixels_ie1g(1, 0));
  EXPECT_TRUE(d.GetPixels_ie1g(2, 0));
}
