// The pixel-format conversion matrix on small fixtures with known values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/digest_test_util.h"
#include "imaging/proc/colour/iebwconv.h"
#include "imaging/util/iecolorspace.h"
#include "imaging/util/iesettings.h"

namespace {

// The cast is not checked, so T must fit the bitmap's format: uint16_t for ie16g, float for ie32f,
// and bytes for the 8-bit and 1-bit formats.
template <typename T = uint8_t>
T* Row(TIEBitmap& b, int y) {
  return static_cast<T*>(b.GetScanLine(y));
}

// A w x h buffer of format pf in memory whose every pixel is written by set(row, x).
std::unique_ptr<TIEBitmap> Make(TIEPixelFormat pf, int w, int h, const std::function<void(uint8_t*, int)>& set) {
  auto b = std::make_unique<TIEBitmap>();
  // Has to come before Allocate, which decides where the pixels are kept.
  b->SetMinFileSize(INT64_MAX);
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns a bitmap.
  EXPECT_TRUE(b->Allocate(w, h, pf));
  for (int y = 0; y < h; ++y) {
    // Clears the row first, because setters for one-bit pictures only add bits, and so that the
    // padding has a known value too.
    std::memset(b->GetScanLine(y), 0, static_cast<size_t>(b->RowLen()));
    // The setter gets no row number, so all rows of such a picture are alike.
    for (int x = 0; x < w; ++x) set(Row(*b, y), x);
  }
  return b;
}

std::unique_ptr<TIEBitmap> Dest(TIEPixelFormat pf, int w, int h) {
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(INT64_MAX);
  EXPECT_TRUE(b->Allocate(w, h, pf));
  // The 0xAB pattern marks bytes that a conversion did not write. Several tests look for it, and
  // it gives the row padding a fixed value for the digests.
  for (int y = 0; y < h; ++y) std::memset(b->GetScanLine(y), 0xAB, static_cast<size_t>(b->RowLen()));
  return b;
}

void Set24(uint8_t* r, int x, uint8_t R, uint8_t G, uint8_t B) {
  // Pixels are stored blue first. The TRGB literals below follow the same order, so TRGB{50, 100,
  // 200} is red 200, green 100, blue 50.
  r[3 * x] = B;
  r[3 * x + 1] = G;
  r[3 * x + 2] = R;
}

// The leftmost pixel is the highest bit of its byte: x = 9 reads byte 1 with the mask 0x40.
bool Bit(const uint8_t* r, int x) { return (r[x >> 3] & (0x80 >> (x & 7))) != 0; }

// Indexed with the column first, kM[x & 7][y & 7]. A pixel is expected white where its cell lies
// below the pixel's level, and grey 128 has level 32.
const uint8_t kM[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26},
                          {12, 44, 4, 36, 14, 46, 6, 38},   {60, 28, 52, 20, 62, 30, 54, 22},
                          {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
                          {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

}  // namespace

TEST(ConvertMatrix, FromRGB24) {
  auto src = Make(ie24RGB, 2, 1, [](uint8_t* r, int x) { x == 0 ? Set24(r, x, 200, 100, 50) : Set24(r, x, 0, 255, 10); });
  auto g8 = Dest(ie8g, 2, 1);
  ASSERT_TRUE(g8->CopyAndConvertFormat(src.get()));
  EXPECT_EQ(Row(*g8, 0)[0], 117);  // (200*21 + 100*71 + 50*8) div 100
  EXPECT_EQ(Row(*g8, 0)[1], (255 * 71 + 10 * 8) / 100);

  auto g16 = Dest(ie16g, 2, 1);
  ASSERT_TRUE(g16->CopyAndConvertFormat(src.get()));
  // The 16-bit grey has its own weights, 212, 713 and 75 per thousand, applied to channels widened
  // by 257: 257 * (42400 + 71300 + 3750) / 1000 = 30184.65, truncated.
  EXPECT_EQ(Row<uint16_t>(*g16, 0)[0], 30184);

  auto f = Dest(ie32f, 2, 1);
  ASSERT_TRUE(f->CopyAndConvertFormat(src.get()));
  EXPECT_FLOAT_EQ(Row<float>(*f, 0)[0], static_cast<float>((200 * 0.2126L + 100 * 0.7152L + 50 * 0.0722L) / 255));

  auto w48 = Dest(ie48RGB, 2, 1);
  ASSERT_TRUE(w48->CopyAndConvertFormat(src.get()));
  // TRGB48 lists red first, unlike TRGB and TRGBA. The factor 257 widens 0..255 to exactly
  // 0..65535.
  EXPECT_EQ(Row<TRGB48>(*w48, 0)[0], (TRGB48{200 * 257, 100 * 257, 50 * 257}));

  auto q = Dest(ie32RGB, 2, 1);
  ASSERT_TRUE(q->CopyAndConvertFormat(src.get()));
  EXPECT_EQ(Row<TRGBA>(*q, 0)[1], (TRGBA{10, 255, 0, 255}));

  auto cmyk = Dest(ieCMYK, 2, 1);
  ASSERT_TRUE(cmyk->CopyAndConvertFormat(src.get()));
  // The expected value comes from the library's own function, so this checks that the channels
  // reach it in the right order, not the CMYK formula itself.
  EXPECT_EQ(Row<TCMYK>(*cmyk, 0)[0], IERGB2CMYK(TRGB{50, 100, 200}));

  auto lab = Dest(ieCIELab, 2, 1);
  ASSERT_TRUE(lab->CopyAndConvertFormat(src.get()));
  EXPECT_EQ(Row<TCIELab>(*lab, 0)[1], IERGB2CIELAB(TRGB{10, 255, 0}));

  // A palette from the quantiser: two colours are kept exactly.
  auto p8 = Dest(ie8p, 2, 1);
  ASSERT_TRUE(p8->CopyAndConvertFormat(src.get()));
  // Looks the colour up through the index, because the order in which the quantiser places its
  // entries is not part of the check.
  EXPECT_EQ(p8->GetPalette(Row(*p8, 0)[0]), (TRGB{50, 100, 200}));
  EXPECT_EQ(p8->GetPalette(Row(*p8, 0)[1]), (TRGB{10, 255, 0}));
}

TEST(ConvertMatrix, GreyScaling) {
  auto g8 = Make(ie8g, 3, 1, [](uint8_t* r, int x) { r[x] = x == 0 ? 255 : (x == 1 ? 0 : 128); });
  auto g16 = Dest(ie16g, 3, 1);
  ASSERT_TRUE(g16->CopyAndConvertFormat(g8.get()));
  EXPECT_EQ(Row<uint16_t>(*g16, 0)[0], 65535);
  EXPECT_EQ(Row<uint16_t>(*g16, 0)[2], 128 * 257);

  auto s16 = Make(ie16g, 3, 1, [](uint8_t* r, int x) {
    reinterpret_cast<uint16_t*>(r)[x] = x == 0 ? 65535 : (x == 1 ? 256 : 255);
  });
  auto d8 = Dest(ie8g, 3, 1);
  ASSERT_TRUE(d8->CopyAndConvertFormat(s16.get()));
  EXPECT_EQ(Row(*d8, 0)[0], 255);
  // Going down to 8 bits keeps the high byte: 256 gives 1 and 255 gives 0.
  EXPECT_EQ(Row(*d8, 0)[1], 1);
  EXPECT_EQ(Row(*d8, 0)[2], 0);

  auto d24 = Dest(ie24RGB, 3, 1);
  ASSERT_TRUE(d24->CopyAndConvertFormat(s16.get()));
  EXPECT_EQ(Row<TRGB>(*d24, 0)[1], (TRGB{1, 1, 1}));
  auto d32f = Dest(ie32f, 3, 1);
  ASSERT_TRUE(d32f->CopyAndConvertFormat(s16.get()));
  // The float is taken from the full 16-bit value, so it keeps the precision that the 8-bit
  // targets above lose.
  EXPECT_FLOAT_EQ(Row<float>(*d32f, 0)[1], static_cast<float>(256 / 65535.0));
}

TEST(ConvertMatrix, DisplayRange) {
  auto src = Make(ie8g, 3, 1, [](uint8_t* r, int x) { r[x] = x == 0 ? 40 : (x == 1 ? 100 : 200); });
  auto d = Dest(ie24RGB, 3, 1);
  // The range is set on the destination, not on the source. Values up to 50 become black and
  // values from 150 white; 100 gives 50 * 255 / 100 = 127.5, truncated to 127.
  d->SetBlackValue(50);
  d->SetWhiteValue(150);
  ASSERT_TRUE(d->CopyAndConvertFormat(src.get()));
  EXPECT_EQ(Row<TRGB>(*d, 0)[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(Row<TRGB>(*d, 0)[1], (TRGB{127, 127, 127}));
  EXPECT_EQ(Row<TRGB>(*d, 0)[2], (TRGB{255, 255, 255}));
  // The conversion uses the range up and resets it, since the stretched pixels would otherwise be
  // stretched once more.
  EXPECT_EQ(d->BlackValue(), 0);
  EXPECT_EQ(d->WhiteValue(), 0);
}

TEST(ConvertMatrix, FloatTruncatesAndClamps) {
  auto f = Make(ie32f, 4, 1, [](uint8_t* r, int x) {
    const float v[4] = {0.5f, 1.5f, -0.25f, 0.999f};
    reinterpret_cast<float*>(r)[x] = v[x];
  });
  auto g = Dest(ie8g, 4, 1);
  ASSERT_TRUE(g->CopyAndConvertFormat(f.get()));
  // 0.5 * 255 = 127.5 and 0.999 * 255 = 254.7 lose their fractions, while 1.5 and -0.25 stop at
  // the ends of the range.
  EXPECT_EQ(Row(*g, 0)[0], 127);
  EXPECT_EQ(Row(*g, 0)[1], 255);
  EXPECT_EQ(Row(*g, 0)[2], 0);
  EXPECT_EQ(Row(*g, 0)[3], 254);
  auto w = Dest(ie16g, 4, 1);
  ASSERT_TRUE(w->CopyAndConvertFormat(f.get()));
  EXPECT_EQ(Row<uint16_t>(*w, 0)[0], 32767);
  EXPECT_EQ(Row<uint16_t>(*w, 0)[1], 65535);
  auto p = Dest(ie8p, 4, 1);
  ASSERT_TRUE(p->CopyAndConvertFormat(f.get()));
  EXPECT_EQ(Row(*p, 0)[0], 127);
  // The palette made for float sources is a grey ramp, so index and grey level are the same
  // number.
  EXPECT_EQ(p->GetPalette(127), (TRGB{127, 127, 127}));
}

TEST(ConvertMatrix, From48Bit) {
  auto s = Make(ie48RGB, 1, 1, [](uint8_t* r, int) {
    *reinterpret_cast<TRGB48*>(r) = TRGB48{51200, 25600, 12800};  // 200, 100, 50 in the high bytes
  });
  auto g8 = Dest(ie8g, 1, 1);
  ASSERT_TRUE(g8->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row(*g8, 0)[0], 117);
  auto g16 = Dest(ie16g, 1, 1);
  ASSERT_TRUE(g16->CopyAndConvertFormat(s.get()));
  // Gives 30067, not the 30184 of the 24-bit source: these channels are 200 * 256 and so on, not
  // 200 * 257.
  EXPECT_EQ(Row<uint16_t>(*g16, 0)[0], (51200 * 212 + 25600 * 713 + 12800 * 75) / 1000);
  auto d24 = Dest(ie24RGB, 1, 1);
  ASSERT_TRUE(d24->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row<TRGB>(*d24, 0)[0], (TRGB{50, 100, 200}));
  auto d32 = Dest(ie32RGB, 1, 1);
  ASSERT_TRUE(d32->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row<TRGBA>(*d32, 0)[0], (TRGBA{50, 100, 200, 255}));
  // No direct path: through a 24-bit copy, and the source keeps its format.
  auto cmyk = Dest(ieCMYK, 1, 1);
  ASSERT_TRUE(cmyk->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(s->PixelFormat(), ie48RGB);
  EXPECT_EQ(Row<TCMYK>(*cmyk, 0)[0], IERGB2CMYK(TRGB{50, 100, 200}));
}

TEST(ConvertMatrix, FromPalette) {
  // The pixels use indexes 0 and 7, with a gap between them, so a conversion that used the index
  // as a colour or renumbered it would show.
  auto s = Make(ie8p, 2, 1, [](uint8_t* r, int x) { r[x] = static_cast<uint8_t>(x * 7); });
  s->SetPalette(0, TRGB{50, 100, 200});
  s->SetPalette(7, TRGB{255, 255, 255});
  auto g8 = Dest(ie8g, 2, 1);
  ASSERT_TRUE(g8->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row(*g8, 0)[0], 117);
  EXPECT_EQ(Row(*g8, 0)[1], 255);
  auto g16 = Dest(ie16g, 2, 1);
  ASSERT_TRUE(g16->CopyAndConvertFormat(s.get()));
  // Same value as from the 24-bit source, so going through the palette costs no precision.
  EXPECT_EQ(Row<uint16_t>(*g16, 0)[0], 30184);
  auto d48 = Dest(ie48RGB, 2, 1);
  ASSERT_TRUE(d48->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row<TRGB48>(*d48, 0)[1], (TRGB48{65535, 65535, 65535}));
  auto d24 = Dest(ie24RGB, 2, 1);
  ASSERT_TRUE(d24->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row<TRGB>(*d24, 0)[0], (TRGB{50, 100, 200}));
  auto p = Dest(ie8p, 2, 1);
  ASSERT_TRUE(p->CopyAndConvertFormat(s.get()));  // equal formats copy pixels and palette
  EXPECT_EQ(Row(*p, 0)[1], 7);
  EXPECT_EQ(p->GetPalette(7), (TRGB{255, 255, 255}));
}

TEST(ConvertMatrix, FromOneBit) {
  auto s = Make(ie1g, 10, 1, [](uint8_t* r, int x) {
    // Sets the first pixel and pixel 9, which is bit 0x40 of the second byte, so that the step
    // across the byte border is tested.
    if (x == 0 || x == 9) r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  });
  auto p = Dest(ie8p, 10, 1);
  ASSERT_TRUE(p->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row(*p, 0)[0], 1);
  EXPECT_EQ(Row(*p, 0)[1], 0);
  EXPECT_EQ(p->GetPalette(0), (TRGB{0, 0, 0}));
  EXPECT_EQ(p->GetPalette(1), (TRGB{255, 255, 255}));
  auto d24 = Dest(ie24RGB, 10, 1);
  ASSERT_TRUE(d24->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row<TRGB>(*d24, 0)[9], (TRGB{255, 255, 255}));
  EXPECT_EQ(Row<TRGB>(*d24, 0)[8], (TRGB{0, 0, 0}));
  auto d32 = Dest(ie32RGB, 10, 1);
  ASSERT_TRUE(d32->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row<TRGBA>(*d32, 0)[1], (TRGBA{0, 0, 0, 255}));
  auto f = Dest(ie32f, 10, 1);
  ASSERT_TRUE(f->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row<float>(*f, 0)[0], 1.0f);
  // To CIELab through a 24-bit copy; the 1-bit source is not changed.
  auto lab = Dest(ieCIELab, 10, 1);
  ASSERT_TRUE(lab->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(s->PixelFormat(), ie1g);
  EXPECT_EQ(Row<TCIELab>(*lab, 0)[0], IERGB2CIELAB(TRGB{255, 255, 255}));
  EXPECT_EQ(Row<TCIELab>(*lab, 0)[1], IERGB2CIELAB(TRGB{0, 0, 0}));
}

TEST(ConvertMatrix, CmykLabAnd32ToRgb) {
  auto c = Make(ieCMYK, 1, 1, [](uint8_t* r, int) { *reinterpret_cast<TCMYK*>(r) = TCMYK{200, 100, 50, 255}; });
  auto d = Dest(ie24RGB, 1, 1);
  ASSERT_TRUE(d->CopyAndConvertFormat(c.get()));
  TRGB expect;
  // The expected colour is computed by the row function of the library, and the grey below is then
  // worked out from this RGB value.
  IECMYK2RGBROW(Row<TCMYK>(*c, 0), &expect, 1);
  EXPECT_EQ(Row<TRGB>(*d, 0)[0], expect);
  auto g = Dest(ie8g, 1, 1);
  ASSERT_TRUE(g->CopyAndConvertFormat(c.get()));
  EXPECT_EQ(Row(*g, 0)[0], (expect.r * 21 + expect.g * 71 + expect.b * 8) / 100);
  EXPECT_EQ(c->PixelFormat(), ieCMYK);

  auto l = Make(ieCIELab, 1, 1, [](uint8_t* r, int) { *reinterpret_cast<TCIELab*>(r) = TCIELab{128, 20, -30}; });
  auto d2 = Dest(ie32RGB, 1, 1);
  ASSERT_TRUE(d2->CopyAndConvertFormat(l.get()));
  const TRGB lr = IECIELAB2RGB(TCIELab{128, 20, -30});
  // IECIELAB2RGB returns a TRGB; its channels are written out blue first to match TRGBA, with
  // alpha set to 255.
  EXPECT_EQ(Row<TRGBA>(*d2, 0)[0], (TRGBA{lr.b, lr.g, lr.r, 255}));

  auto q = Make(ie32RGB, 1, 1, [](uint8_t* r, int) { *reinterpret_cast<TRGBA*>(r) = TRGBA{1, 2, 3, 4}; });
  auto d3 = Dest(ie24RGB, 1, 1);
  ASSERT_TRUE(d3->CopyAndConvertFormat(q.get()));
  // Alpha is dropped; the colour is not multiplied by the 4 that stood there.
  EXPECT_EQ(Row<TRGB>(*d3, 0)[0], (TRGB{1, 2, 3}));
}

TEST(ConvertMatrix, OrderedDitherCells) {
  auto s = Make(ie8g, 16, 16, [](uint8_t* r, int x) { r[x] = 128; });
  auto d = Dest(ie1g, 16, 16);
  d->SetDefaultDitherMethod(ieOrdered);
  ASSERT_TRUE(d->CopyAndConvertFormat(s.get()));
  int set = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(Bit(Row(*d, y), x), kM[x & 7][y & 7] < 32) << x << "," << y;
      set += Bit(Row(*d, y), x);
    }
  // The 16 x 16 picture holds four copies of the matrix with 32 white cells each.
  EXPECT_EQ(set, 128);
  // Bits beyond the width stay as they were.
  auto s3 = Make(ie8g, 3, 1, [](uint8_t* r, int x) { r[x] = 255; });
  auto d3 = Dest(ie1g, 3, 1);
  d3->SetDefaultDitherMethod(ieOrdered);
  ASSERT_TRUE(d3->CopyAndConvertFormat(s3.get()));
  // Three white pixels set the top three bits. The other five keep 0xAB & 0x1F = 0x0B, so the byte
  // is 0xEB.
  EXPECT_EQ(Row(*d3, 0)[0], 0xE0 | (0xAB & 0x1F));
}

TEST(ConvertMatrix, FloatOrderedLevel31) {
  auto s = Make(ie32f, 8, 8, [](uint8_t* r, int x) { reinterpret_cast<float*>(r)[x] = 0.5f; });
  auto d = Dest(ie1g, 8, 8);
  d->SetDefaultDitherMethod(ieOrdered);
  ASSERT_TRUE(d->CopyAndConvertFormat(s.get()));
  // Half intensity comes out as level 31, one below grey 128. The cell of value 31, at x = 7 and y
  // = 1, is therefore black here but white in the test above.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Bit(Row(*d, y), x), kM[x][y] < 31);
}

TEST(ConvertMatrix, ThresholdAndDitheringMethods) {
  // Mean grey 100: 99 is black, 100 and above white.
  auto s = Make(ie8g, 4, 1, [](uint8_t* r, int x) { r[x] = static_cast<uint8_t>(x == 0 ? 99 : (x == 1 ? 100 : (x == 2 ? 1 : 200))); });
  auto d = Dest(ie1g, 4, 1);
  // The checks below hold for the threshold method only, so the test stops here if that is not the
  // default.
  ASSERT_EQ(d->DefaultDitherMethod(), ieThreshold);
  ASSERT_TRUE(d->CopyAndConvertFormat(s.get()));
  EXPECT_FALSE(Bit(Row(*d, 0), 0));
  EXPECT_TRUE(Bit(Row(*d, 0), 1));
  EXPECT_FALSE(Bit(Row(*d, 0), 2));
  EXPECT_TRUE(Bit(Row(*d, 0), 3));
  auto n = Dest(ie1g, 4, 1);
  n->SetDefaultDitherMethod(ieDithering);
  ASSERT_TRUE(n->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row(*n, 0)[0], 0xAB);  // nothing written
}

TEST(ConvertMatrix, SizeMismatchLeavesDestination) {
  auto s = Make(ie8g, 3, 1, [](uint8_t* r, int x) { r[x] = 9; });
  auto d = Dest(ie8g, 2, 1);
  // Even with equal formats a different width is refused, and this happens before any pixel is
  // written.
  EXPECT_FALSE(d->CopyAndConvertFormat(s.get()));
  EXPECT_EQ(Row(*d, 0)[0], 0xAB);
}

// Every source format into every destination format, on a colour whose three channels differ (so that a
// red/blue swap shows): colour formats keep it, grey formats give its grey; converting through
// CopyAndConvertFormat and through SetPixelFormat gives the same row.
TEST(ConvertMatrix, EveryPairConvertsAndKeepsTheColour) {
  const TIEPixelFormat all[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};
  // Tells the formats that carry colour from the black-and-white, grey and float ones, which can
  // only give back a grey.
  auto colour = [](TIEPixelFormat f) { return f == ie8p || f == ie24RGB || f == ieCMYK || f == ie48RGB || f == ieCIELab || f == ie32RGB; };
  for (TIEPixelFormat sf : all) {
    auto orig = Make(ie24RGB, 2, 1, [](uint8_t* r, int x) { Set24(r, x, 200, 120, 40); });
    auto s = Dest(sf, 2, 1);
    // The source is itself the result of a conversion, so rounding may add up over three steps;
    // the tolerances below allow for that.
    ASSERT_TRUE(s->CopyAndConvertFormat(orig.get())) << int(sf);
    for (TIEPixelFormat df : all) {
      SCOPED_TRACE(testing::Message() << int(sf) << " -> " << int(df));
      auto d = Dest(df, 2, 1);
      ASSERT_TRUE(d->CopyAndConvertFormat(s.get()));
      EXPECT_EQ(s->PixelFormat(), sf);
      auto viaSet = std::make_unique<TIEBitmap>();
      // Works on a copy, because SetPixelFormat converts in place and s is still needed for the
      // remaining destinations.
      viaSet->Assign(s.get());
      viaSet->SetPixelFormat(df);
      ASSERT_EQ(viaSet->PixelFormat(), df);
      if (df == ie1g)  // the two pixels' bits only: the rest of the byte is padding
        EXPECT_EQ(static_cast<uint8_t*>(viaSet->GetScanLine(0))[0] & 0xC0, static_cast<uint8_t*>(d->GetScanLine(0))[0] & 0xC0);
      else
        EXPECT_EQ(std::memcmp(viaSet->GetScanLine(0), d->GetScanLine(0), size_t((2 * d->BitCount() + 7) / 8)), 0);
      auto back = Dest(ie24RGB, 2, 1);
      ASSERT_TRUE(back->CopyAndConvertFormat(d.get()));
      const TRGB c = Row<TRGB>(*back, 0)[1];
      if (sf == ie1g || df == ie1g) {
        // With one bit on the way only black or white can come back. Which of them depends on the
        // dither, so just the equality of the channels is checked.
        EXPECT_EQ(c.r, c.g);
        EXPECT_EQ(c.g, c.b);
      } else if (colour(sf) && colour(df)) {
        EXPECT_NEAR(c.r, 200, 3);
        EXPECT_NEAR(c.g, 120, 3);
        EXPECT_NEAR(c.b, 40, 3);
      } else {
        EXPECT_EQ(c.r, c.g);
        EXPECT_EQ(c.g, c.b);
        // The grey weights differ by format: (200, 120, 40) gives 130.4 with the 8-bit weights,
        // 131.0 with the 16-bit ones and 131.2 with the float ones.
        EXPECT_NEAR(c.r, 131, 4);
      }
    }
  }
}

TEST(ConvertFormat, SetPixelFormatKeepsAlphaAndHandler) {
  auto b = Make(ie24RGB, 3, 2, [](uint8_t* r, int x) { Set24(r, x, 200, 100, 50); });
  // Creates the alpha channel before the format change, so its value 77 has to be carried across.
  b->GetAlphaChannel()->Fill(77);
  int changes = 0;
  b->OnChanged = [&](TObject*) { ++changes; };
  b->SetPixelFormat(ie8g);
  EXPECT_EQ(b->PixelFormat(), ie8g);
  EXPECT_EQ(changes, 0);  // a format change fires nothing
  EXPECT_EQ(Row(*b, 1)[2], 117);
  ASSERT_TRUE(b->HasAlphaChannel());
  EXPECT_EQ(b->GetAlpha(2, 1), 77);
  // Shows that the handler is still attached after the conversion: an explicit call reaches it
  // exactly once.
  b->Changed();
  EXPECT_EQ(changes, 1);
}

TEST(ConvertFormat, CheckFormat) {
  auto b1 = Make(ie1g, 4, 4, [](uint8_t*, int) {});
  EXPECT_TRUE(b1->CheckFormat({ie24RGB, ie8g}, true));
  // The choice is not simply the first entry of the list: a one-bit picture prefers grey to 24-bit
  // colour, and so does the float picture below.
  EXPECT_EQ(b1->PixelFormat(), ie8g);
  auto f = Make(ie32f, 4, 4, [](uint8_t*, int) {});
  EXPECT_TRUE(f->CheckFormat({ie24RGB, ie8g}, true));
  EXPECT_EQ(f->PixelFormat(), ie8g);
  auto c = Make(ie24RGB, 4, 4, [](uint8_t*, int) {});
  // With false as the second argument the format is only tested, and the picture stays 24-bit.
  EXPECT_FALSE(c->CheckFormat({ie1g}, false));
  EXPECT_EQ(c->PixelFormat(), ie24RGB);
  EXPECT_TRUE(c->CheckFormat({ie1g}, true));  // no preferred entry: the fallback scan
  EXPECT_EQ(c->PixelFormat(), ie1g);
  // An empty list sets no condition, so any format passes.
  EXPECT_TRUE(c->CheckFormat({}, true));
}

TEST(ConvertFormat, PlatformBitmapStorage) {
  TIEBitmap b;
  // The location must be chosen before Allocate. Each format change after that has to leave the
  // pixels in the same kind of storage.
  b.fLocation = ieTBitmap;
  ASSERT_TRUE(b.Allocate(9, 2, ie24RGB));
  ASSERT_EQ(b.Location(), ieTBitmap);
  b.Fill(TRGBA{50, 100, 200, 255});
  b.SetPixels_ie24RGB(0, 0, TRGB{255, 255, 255});
  b.SetPixelFormat(ie8g);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.GetPixels_ie8(1, 1), 117);
  EXPECT_EQ(b.GetPixels_ie8(0, 0), 255);
  b.SetPixelFormat(ie24RGB);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  // Going back to 24 bits cannot bring the colour back; all three channels hold the grey 117.
  EXPECT_EQ(b.GetPixels(1, 1), (TRGB{117, 117, 117}));
  // 24 bits to 1 bit by the threshold method: the white pixel stays white, the rest falls below the mean.
  b.SetPixelFormat(ie1g);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  EXPECT_TRUE(b.GetPixels_ie1g(0, 0));
  // The mean of the 18 pixels is (255 + 17 * 117) / 18 = 124.7, so 117 falls below it and turns
  // black.
  EXPECT_FALSE(b.GetPixels_ie1g(1, 1));
  b.SetPixelFormat(ie24RGB);
  EXPECT_EQ(b.GetPixels(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.GetPixels(3, 1), (TRGB{0, 0, 0}));
  b.SetPixelFormat(ie32RGB);
  EXPECT_EQ(b.PixelFormat(), ie32RGB);
  EXPECT_EQ(b.GetPixels(0, 0), (TRGB{255, 255, 255}));
}

namespace {

uint64_t RowsDigest(TIEBitmap& b) {
  // Covers the whole row length including padding, so the digest can only repeat if the padding is
  // known, which the fill pattern of Dest ensures.
  return ietest::FnvRows(ietest::kFnvBasis, b, b.Height(), size_t(b.RowLen()));
}

struct TConvertDigest {
  TIEPixelFormat From;
  uint64_t Digest;  // over every destination format, in the order of the list below
};

class ConvertDigests : public testing::TestWithParam<TConvertDigest> {};

std::string SourceName(const testing::TestParamInfo<TConvertDigest>& i) {
  // Indexed by the numeric value of the format, so the order must follow the enumeration; the
  // first name only holds the place of the null format.
  static const char* const names[] = {"Null", "Bw1", "Palette8", "Grey8", "Grey16", "Rgb24",
                                      "Float32", "Cmyk", "Rgb48", "Lab", "Rgb32"};
  return names[int(i.param.From)];
}

}  // namespace

// Pictures of many rows, 203 pixels wide so that rows end in partial vector steps, from each source
// format into every destination format (ordered dither for one bit), keep their bytes.
TEST_P(ConvertDigests, KeepTheBytesOfEveryDestination) {
  // The order of this list is part of the expected digests; moving, adding or removing a format
  // changes all of them.
  const TIEPixelFormat all[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};
  const TIEPixelFormat sf = GetParam().From;
  auto seed = Make(ie24RGB, 203, 61, [](uint8_t* r, int x) { Set24(r, x, uint8_t(x * 7), uint8_t(x * 3 + 40), uint8_t(255 - x)); });
  for (int y = 0; y < 61; ++y)
    for (int i = 0; i < 203 * 3; ++i) Row(*seed, y)[i] = uint8_t(Row(*seed, y)[i] + y * 11);
  auto s = Dest(sf, 203, 61);
  ASSERT_TRUE(s->CopyAndConvertFormat(seed.get()));
  // Starts from the converted source, so a change in the step from 24 bits to the source format
  // shows as well.
  uint64_t h = RowsDigest(*s);
  for (TIEPixelFormat df : all) {
    auto d = Dest(df, 203, 61);
    // Set on every destination for simplicity of the loop.
    d->SetDefaultDitherMethod(ieOrdered);
    ASSERT_TRUE(d->CopyAndConvertFormat(s.get()));
    // Multiplying before adding makes the result depend on the order of the destinations; the
    // unsigned arithmetic simply wraps.
    h = h * 31 + RowsDigest(*d);
  }
  EXPECT_EQ(h, GetParam().Digest);
}

INSTANTIATE_TEST_SUITE_P(Sources, ConvertDigests,
                         testing::Values(TConvertDigest{ie1g, 0xe7865f57494cb0c1ull},
                                         TConvertDigest{ie8p, 0x32a1b2b548d6095aull},
                                         TConvertDigest{ie8g, 0x0dca6468870aec08ull},
                                         TConvertDigest{ie16g, 0xdfd833e13f525b0aull},
                                         TConvertDigest{ie24RGB, 0xa875b32bd5a6c73eull},
                                         TConvertDigest{ie32f, 0xcb12e309f41eb708ull},
                                         TConvertDigest{ieCMYK, 0x6a425c10068e5e63ull},
                                         TConvertDigest{ie48RGB, 0x612d60bbc815a365ull},
                                         TConvertDigest{ieCIELab, 0x83d03b297855a69eull},
                                         TConvertDigest{ie32RGB, 0x1f28da1037626084ull}),
                         SourceName);
