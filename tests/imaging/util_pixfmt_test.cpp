/*
 * Checks the pixel-format helpers: depth and channel tables, row lengths, colour conversions,
 * limits, swaps, bit order, progress records and the mapping from platform formats. The tests are
 * independent of each other and work on local values, with expected results written out as
 * literals, so a change in rounding, padding or byte order shows up as a failed number.
 */
#include <gtest/gtest.h>

#include "imaging/util/iepixfmt.h"

TEST(PixFmt, BitAndChannelTables) {
  // Both arrays are indexed by the numeric value of the format, so their entries must follow the
  // enum's order from ienull to ie32RGB. A format inserted in the enum needs an entry at the same
  // place in each.
  const int bits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
  const int ch[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
  for (int f = ienull; f <= ie32RGB; ++f) {
    EXPECT_EQ(IEPixelFormat2BitCount(TIEPixelFormat(f)), bits[f]) << f;
    EXPECT_EQ(IEPixelFormat2ChannelCount(TIEPixelFormat(f)), ch[f]) << f;
  }
}

TEST(PixFmt, RowLen) {
  EXPECT_EQ(IEBitmapRowLen(5, 1, 32), 4);
  // The third argument is the alignment in bits. Five pixels of 24 bits take 120 bits, or 15
  // bytes; aligning to 32 bits pads that to 16, while aligning to 8 bits leaves 15.
  EXPECT_EQ(IEBitmapRowLen(5, 24, 32), 16);
  EXPECT_EQ(IEBitmapRowLen(5, 24, 8), 15);
  EXPECT_EQ(IEBitmapRowLen(0, 24, 32), 0);
  // One pixel too many for a single 32-bit unit: 33 bits need a second one, hence 8 bytes.
  EXPECT_EQ(IEBitmapRowLen(33, 1, 32), 8);
  EXPECT_EQ(IEBitmapRowLen(3, 8, 16), 4);
  // No 32-bit overflow for very wide deep rows.
  EXPECT_EQ(IEBitmapRowLen(100000000, 48, 32), 600000000LL);
  // 1000000000 * 48 bits / 8 is 6000000000 bytes, so both the product and the returned length need
  // 64 bits.
  EXPECT_EQ(IEBitmapRowLen(1000000000, 48, 8), 6000000000LL);
  EXPECT_EQ(IEBitmapRowLen(-5, 24, 32), 0);
  // An alignment of 0 means no padding, giving the same 15 bytes as alignment to 8 bits.
  EXPECT_EQ(IEBitmapRowLen(5, 24, 0), 15);
}

TEST(PixFmt, BPSAndSPP) {
  int bps, spp;
  struct {
    TIEPixelFormat f;
    int bps, spp;
  } cases[] = {{ie1g, 1, 1},    {ie8p, 8, 1},     {ie8g, 8, 1},      {ie16g, 16, 1},
               {ie48RGB, 8, 3}, {ie32f, 8, 3},    {ieCMYK, 8, 3},    {ieCIELab, 8, 3},
               {ie32RGB, 8, 3}, {ienull, 8, 3},   {ie24RGB, 8, 3}};
  for (auto& c : cases) {
    IEPixelFormatToBPSAndSPP(c.f, bps, spp);
    EXPECT_EQ(bps, c.bps) << int(c.f);
    EXPECT_EQ(spp, c.spp) << int(c.f);
  }
  // The alpha flag matters only at 32 bits, where it raises the samples from 3 to 4; at 24 bits it
  // is ignored. A depth of 15 is split into three samples of 5 bits.
  struct {
    int bc;
    bool alpha;
    int bps, spp;
  } bcases[] = {{1, false, 1, 1}, {4, false, 4, 1}, {8, false, 8, 1}, {15, false, 5, 3},
                {32, true, 8, 4}, {32, false, 8, 3}, {24, true, 8, 3}, {16, false, 8, 3}};
  for (auto& c : bcases) {
    BitCountToBPSAndSPP(c.bc, c.alpha, bps, spp);
    EXPECT_EQ(bps, c.bps) << c.bc;
    EXPECT_EQ(spp, c.spp) << c.bc;
  }
}

TEST(PixFmt, BitHelpers) {
  // The result is the number of bits that hold the highest index, n - 1: 256 colours end at index
  // 255 and need 8 bits, 257 need 9. One colour needs none, and zero colours give -1.
  EXPECT_EQ(_NColToBitsPixel(256), 8);
  EXPECT_EQ(_NColToBitsPixel(255), 8);
  EXPECT_EQ(_NColToBitsPixel(257), 9);
  EXPECT_EQ(_NColToBitsPixel(2), 1);
  EXPECT_EQ(_NColToBitsPixel(1), 0);
  EXPECT_EQ(_NColToBitsPixel(0), -1);
  // Counts the set bits of a channel mask: 0xF800 covers bits 11 to 15, so 5, and 0x7E0 covers
  // bits 5 to 10, so 6.
  EXPECT_EQ(_GetBitCount(0x0000F800), 5);
  EXPECT_EQ(_GetBitCount(0xFF), 8);
  EXPECT_EQ(_GetBitCount(0), 0);
  EXPECT_EQ(_GetBitCount(0x7E0), 6);
  EXPECT_EQ(_GetBitCount(0xFF000000u), 8);
  // Positions count from 1 so that 0 can mean that no bit is set. For 12, binary 1100, the lowest
  // set bit is the third.
  EXPECT_EQ(IEGetFirstSetBit(0), 0);
  EXPECT_EQ(IEGetFirstSetBit(1), 1);
  EXPECT_EQ(IEGetFirstSetBit(0x80000000u), 32);
  EXPECT_EQ(IEGetFirstSetBit(12), 3);
}

TEST(PixFmt, ColourConversions) {
  TRGB c = CreateRGB(10, 20, 30);
  EXPECT_EQ(c.r, 10);
  EXPECT_EQ(c.g, 20);
  EXPECT_EQ(c.b, 30);
  // A TColor keeps red in the lowest byte and blue in the third, so the value is 10 + 5120 +
  // 1966080 = 1971210.
  EXPECT_EQ(TRGB2TColor(c), 10 + 20 * 256 + 30 * 65536);
  EXPECT_EQ(RGB2TColor(10, 20, 30), 10 + 20 * 256 + 30 * 65536);
  EXPECT_EQ(TColor2TRGB(0x00302010), CreateRGB(0x10, 0x20, 0x30));
  TRGBA red = TColor2TRGBA(0x0000FF);
  EXPECT_EQ(red.r, 255);
  EXPECT_EQ(red.a, 0);
  // The hex text runs red, green, blue, the reverse of the TColor's digits: 0x804020 holds red
  // 0x20, green 0x40 and blue 0x80.
  EXPECT_EQ(ColorToHex(0x00804020), "#204080");
  EXPECT_TRUE(EqualRGB(CreateRGB(1, 2, 3), CreateRGB(1, 2, 3)));
  EXPECT_FALSE(EqualRGB(CreateRGB(1, 2, 3), CreateRGB(1, 2, 4)));
  // Each channel is averaged on its own and rounded down: (255 + 0) / 2 gives 127 and (3 + 4) / 2
  // gives 3.
  EXPECT_EQ(IEAverageColor(CreateRGB(255, 0, 3), CreateRGB(0, 0, 4)), CreateRGB(127, 0, 3));
  EXPECT_EQ(IEAverageColor(TColor(0x0000FF), TColor(0x000000)), 0x00007F);
  // A system colour is resolved before averaging.
  EXPECT_EQ(IEAverageColor(clWindowText, clWindowText), ColorToRGB(clWindowText));
}

TEST(PixFmt, NearestColor) {
  TRGB pal[] = {CreateRGB(0, 0, 0), CreateRGB(10, 0, 0), CreateRGB(20, 0, 0), CreateRGB(10, 0, 0)};
  // Red 12 is 2 away from entries 1 and 3, which hold the same colour; the first of the duplicates
  // is returned.
  EXPECT_EQ(IEFindNearestColor(CreateRGB(12, 0, 0), pal, 4), 1);
  EXPECT_EQ(IEFindNearestColor(CreateRGB(15, 0, 0), pal, 4), 1);  // tie keeps the lower index
  EXPECT_EQ(IEFindNearestColor(CreateRGB(5, 0, 0), pal, 4), 0);
  // With no entries to search the answer is still 0, so a result of 0 alone does not prove that
  // the palette has a colour.
  EXPECT_EQ(IEFindNearestColor(CreateRGB(200, 0, 0), pal, 0), 0);
  EXPECT_EQ(IEFindNearestColor(CreateRGB(200, 0, 0), pal, -3), 0);
}

TEST(PixFmt, NumericHelpers) {
  double a = 1.0, b = 1.0;
  EXPECT_EQ(&a == &a, true);
  EXPECT_EQ(dmin(1.0, 2.0), 1.0);
  EXPECT_EQ(dmax(1.0, 2.0), 2.0);
  EXPECT_EQ(ilimit(5, 5, 10), 5);
  EXPECT_EQ(ilimit(10, 0, 10), 10);
  EXPECT_EQ(ilimit(-3, 0, 10), 0);
  EXPECT_EQ(blimit(-1), 0);
  EXPECT_EQ(blimit(255), 255);
  EXPECT_EQ(blimit(256), 255);
  EXPECT_EQ(wlimit(70000), 65535);
  EXPECT_EQ(wlimit(-70000), 0);
  EXPECT_EQ(u64min(3, 2), 2u);
  EXPECT_EQ(i64max(-3, 2), 2);
  // The comparison has to be unsigned; as a signed number 0xFFFFFFFF would be -1 and lose against
  // 1.
  EXPECT_EQ(dwmax(0xFFFFFFFFu, 1), 0xFFFFFFFFu);
  int32_t x1 = 10, y1 = 2, x2 = 3, y2 = 8;
  // Each axis is put in order on its own: 10 and 3 change places in x, while 2 and 8 in y are
  // already ascending.
  OrdCor(x1, y1, x2, y2);
  EXPECT_EQ(x1, 3);
  EXPECT_EQ(x2, 10);
  EXPECT_EQ(y1, 2);
  EXPECT_EQ(y2, 8);
  // TRect holds the right and bottom edges, the four-number IERectangle a width and height: 11 - 1
  // = 10 and 22 - 2 = 20.
  EXPECT_EQ(IERectangle(TRect(1, 2, 11, 22)), IERectangle(1, 2, 10, 20));
  iedswap(a, b);
}

TEST(PixFmt, Swaps) {
  TIELayerMagnification m1, m2;
  m1.Enabled = true;
  m1.Rate = 3.5;
  m2.Style = iemEllipse;
  IESwap(m1, m2);
  EXPECT_FALSE(m1.Enabled);
  EXPECT_EQ(m1.Style, iemEllipse);
  EXPECT_TRUE(m2.Enabled);
  EXPECT_EQ(m2.Rate, 3.5);
  String s1 = u"a", s2 = u"bb";
  IESwap(s1, s2);
  EXPECT_EQ(s1, u"bb");
  std::vector<TRGB> v1{CreateRGB(1, 2, 3)}, v2;
  const TRGB* data = v1.data();
  // The buffer address is noted to show that swapping vectors exchanges their storage instead of
  // copying elements.
  IESwap(v1, v2);
  EXPECT_TRUE(v1.empty());
  EXPECT_EQ(v2.data(), data);
  int x = 1, y = 2;
  int *px = &x, *py = &y;
  // The pointers trade places and the integers stay put: x is still 1, but px now points to y.
  IESwap(px, py);
  EXPECT_EQ(*px, 2);
  TIERenderOperation o1 = ielAdd, o2 = ielLuminosity2;
  IESwap(o1, o2);
  EXPECT_EQ(o1, ielLuminosity2);
}

TEST(PixFmt, ByteAndBitOrder) {
  EXPECT_EQ(IESwapWord(0x1234), 0x3412);
  EXPECT_EQ(IESwapDWord(0x12345678u), 0x78563412u);
  EXPECT_EQ(IESwapInt64(0x0102030405060708ull), 0x0807060504030201ull);
  uint16_t w[] = {0x0102, 0xA0B0};
  IEChangeEndiannessWordArray(w, 2);
  EXPECT_EQ(w[0], 0x0201);
  EXPECT_EQ(w[1], 0xB0A0);
  uint32_t d[] = {0x11223344u};
  IEChangeEndiannessDWordArray(d, 1);
  EXPECT_EQ(d[0], 0x44332211u);
  uint8_t b = 0x01;
  ReverseBitsB(b);
  EXPECT_EQ(b, 0x80);
  b = 0xB1;  // 1011 0001
  ReverseBitsB(b);
  EXPECT_EQ(b, 0x8D);
  uint32_t v = 1;
  ReverseBits(v);
  EXPECT_EQ(v, 0x80000000u);
  v = 0x12345678u;
  ReverseBits(v);
  // Reversing all 32 bits reverses the order of the hex digits and the bits inside each one: the
  // last digit 8 (1000) becomes the leading 1 (0001), and 7 (0111) becomes E (1110).
  EXPECT_EQ(v, 0x1E6A2C48u);
}

TEST(PixFmt, ProgressRecords) {
  bool abort = true;
  // Passing true clears the caller's abort flag; passing false leaves it as it is. The record
  // keeps the flag's address, so the variable must outlive the record.
  TProgressRec r = NullProgressRec(abort, true);
  EXPECT_FALSE(abort);
  EXPECT_EQ(r.Aborting, &abort);
  EXPECT_FALSE(r.fOnProgress);
  abort = true;
  r = NullProgressRec(abort, false);
  EXPECT_TRUE(abort);
  // A null flag with a reset request must not be written through.
  r = NullProgressRec(static_cast<bool*>(nullptr), true);
  EXPECT_EQ(r.Aborting, nullptr);
  int got = -1;
  TObject sender;
  r = ProgressRec(&sender, [&](TObject* s, int per) { got = per + (s == &sender ? 1000 : 0); }, abort);
  r.fOnProgress(r.Sender, 42);
  // 1042 is the 42 passed as progress plus 1000 for a matching sender, so both arguments are seen
  // to arrive.
  EXPECT_EQ(got, 1042);
  EXPECT_EQ(r.Aborting, &abort);
}

TEST(PixFmt, PlatformFormats) {
  EXPECT_EQ(IEVCLPixelFormat2BitCount(pf1bit), 1);
  EXPECT_EQ(IEVCLPixelFormat2BitCount(pf15bit), 15);
  EXPECT_EQ(IEVCLPixelFormat2BitCount(pf32bit), 32);
  // Device and custom formats have no fixed depth, so they count as 0 bits, and the row length
  // below becomes 0 as well.
  EXPECT_EQ(IEVCLPixelFormat2BitCount(pfDevice), 0);
  EXPECT_EQ(IEVCLPixelFormat2BitCount(pfCustom), 0);
  EXPECT_EQ(IEVCLPixelFormat2DuvarEzPixelFormat(pf1bit), ie1g);
  // Formats without an exact counterpart are widened or reduced: 4-bit pixels become 8-bit palette
  // ones, and both 16 and 32 bits become 24-bit RGB.
  EXPECT_EQ(IEVCLPixelFormat2DuvarEzPixelFormat(pf4bit), ie8p);
  EXPECT_EQ(IEVCLPixelFormat2DuvarEzPixelFormat(pf8bit), ie8p);
  EXPECT_EQ(IEVCLPixelFormat2DuvarEzPixelFormat(pf32bit), ie24RGB);
  EXPECT_EQ(IEVCLPixelFormat2DuvarEzPixelFormat(pf16bit), ie24RGB);
  EXPECT_EQ(IEVCLPixelFormat2RowLen(5, pf24bit), 16);
  EXPECT_EQ(IEVCLPixelFormat2RowLen(5, pf1bit), 4);
  EXPECT_EQ(IEVCLPixelFormat2RowLen(5, pfDevice), 0);
}

// Only name, height, colour, charset and style change hands. The two fonts start with different
// orientations, 900 and 0, so that a swap of the whole font would be noticed.
TEST(PixFmt, FontSwapExchangesFiveProperties) {
  TFont a, b;
  a.SetName(u"Arial");
  a.SetHeight(-11);
  a.SetColor(clRed);
  a.SetCharset(0);
  a.SetStyle(TFontStyles{fsBold});
  a.SetOrientation(900);
  b.SetName(u"Courier");
  b.SetHeight(20);
  b.SetColor(clBlue);
  b.SetCharset(2);
  b.SetStyle(TFontStyles{fsItalic, fsUnderline});
  b.SetOrientation(0);
  IESwap(a, b);
  EXPECT_EQ(a.Name(), u"Courier");
  EXPECT_EQ(a.Height(), 20);
  EXPECT_EQ(a.Color(), clBlue);
  EXPECT_EQ(a.Charset(), 2);
  EXPECT_TRUE(a.Style() == (TFontStyles{fsItalic, fsUnderline}));
  EXPECT_EQ(a.Orientation(), 900);  // other properties stay
  EXPECT_EQ(b.Name(), u"Arial");
  EXPECT_EQ(b.Height(), -11);
  EXPECT_EQ(b.Color(), clRed);
  EXPECT_EQ(b.Charset(), 0);
  EXPECT_TRUE(b.Style() == TFontStyles{fsBold});
  EXPECT_EQ(b.Orientation(), 0);
}
