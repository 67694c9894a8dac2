// Channel extraction, shift and reordering: planes of known pixels, shift fills, channel codes and the
// component's refusals.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iechannels.h"
#include "platform/core/Strings.h"
#include "imaging/tone_test_util.h"

namespace {

// Red depends on column and row, green on the row alone and blue on the column alone, so a swapped
// channel or axis shows. At the default size the values stay within a byte; the largest red is 10
// + 120 + 2 = 132.
std::unique_ptr<TIEBitmap> Sample(int w = 4, int h = 3) {
  return Make24(w, h, [](int x, int y) { return Rgb(10 + x * 40 + y, 20 + y * 50, 200 - x * 30); });
}

// The first byte of every pixel (the grey value) of an extracted plane.
std::vector<int> Plane(TIEBitmap& b) {
  std::vector<int> r;
  for (TRGB c : Pixels(b)) {
    // An extracted plane is still a 24-bit picture with its value repeated in all three bytes, so
    // one byte can stand for the pixel once they are known to agree.
    EXPECT_TRUE(c.r == c.g && c.g == c.b);
    r.push_back(c.r);
  }
  return r;
}
template <typename F>
std::vector<int> Expected(TIEBitmap& src, F f) {
  std::vector<int> r;
  for (TRGB c : Pixels(src)) r.push_back(f(c));
  return r;
}

}  // namespace

TEST(ChannelGet, ChannelFormsAndPositionsAgree) {
  auto b = Sample();
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  // Numbered positions follow the stored order blue, green, red, so 2 means red and 0 means blue.
  auto red = p->GetRGBChannel(iecRed), two = p->GetRGBChannel(2), blue = p->GetRGBChannel(0);
  ASSERT_TRUE(red && two && blue);
  EXPECT_EQ(red->PixelFormat(), ie24RGB);
  EXPECT_EQ(Plane(*red), Expected(*b, [](TRGB c) { return c.r; }));
  EXPECT_EQ(Plane(*two), Plane(*red));
  EXPECT_EQ(Plane(*blue), Expected(*b, [](TRGB c) { return c.b; }));
  // Positions out of range go to the nearest end, 7 to red and -3 to blue, whereas an unknown
  // TIEChannel value yields null.
  EXPECT_EQ(Plane(*p->GetRGBChannel(7)), Plane(*red));
  EXPECT_EQ(Plane(*p->GetRGBChannel(-3)), Plane(*blue));
  EXPECT_EQ(p->GetRGBChannel(static_cast<TIEChannel>(9)), nullptr);
}

TEST(ChannelGet, HsvPlanesOfWhiteAndRed) {
  auto b = Make24(2, 1, [](int x, int) { return x == 0 ? Gray(255) : Rgb(0, 0, 255); });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  // Blue: hue 240 -> Trunc(240 / 359 * 255) = 170; saturation and value 99 -> 255.
  EXPECT_EQ(Plane(*p->GetHSVChannel(7)), (std::vector<int>{0, 170}));
  // Position 7 gave the hue plane just above, so out-of-range positions fall back to 0 here
  // instead of going to the nearest end as in GetRGBChannel.
  EXPECT_EQ(Plane(*p->GetHSVChannel(0)), (std::vector<int>{0, 170}));
  EXPECT_EQ(Plane(*p->GetHSVChannel(1)), (std::vector<int>{0, 255}));
  EXPECT_EQ(Plane(*p->GetHSVChannel(2)), (std::vector<int>{255, 255}));
}

TEST(ChannelGet, AllFormsReallocateTheTargets) {
  auto b = Sample();
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  // The targets start with a wrong size and format or with none, so the calls must set up both
  // themselves.
  TIEBitmap r(1, 1, ie8g), g, bl, h, s, v;
  p->GetRGBChannelAll(&r, &g, &bl);
  EXPECT_EQ(r.Width(), 4);
  EXPECT_EQ(Plane(r), Expected(*b, [](TRGB c) { return c.r; }));
  EXPECT_EQ(Plane(g), Expected(*b, [](TRGB c) { return c.g; }));
  EXPECT_EQ(Plane(bl), Expected(*b, [](TRGB c) { return c.b; }));
  p->GetHSVChannelAll(&h, &s, &v);
  EXPECT_EQ(Plane(h), Plane(*p->GetHSVChannel(0)));
  EXPECT_EQ(Plane(v), Plane(*p->GetHSVChannel(2)));
}

TEST(ChannelGet, OtherFormatsAreConvertedOrRefused) {
  TIEBitmap g(2, 2, ie8g);
  g.Fill(9.0);
  auto p = TDuvarEzProc::CreateFromBitmap(&g);
  // The free function refuses an 8-bit picture outright; the component converts it first, but only
  // while automatic conversion is on.
  EXPECT_EQ(_GetRGBChannel(&g, 0), nullptr);
  p->SetAutoConvertFormat(false);
  EXPECT_EQ(p->GetRGBChannel(1), nullptr);
  p->SetAutoConvertFormat(true);
  EXPECT_EQ(Plane(*p->GetRGBChannel(1)), (std::vector<int>{9, 9, 9, 9}));
}

TEST(ChannelShift, FillValueOrRepeatedEdge) {
  auto src = Make24(8, 2, [](int x, int y) { return Rgb(100 + x * 10 + y, 7, 9); });
  auto b = Make24(8, 2, [&](int x, int y) { return src->GetPixels_ie24RGB(x, y); });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->ShiftChannel(5, 0, iecRed, 0);
  for (int x = 0; x < 8; ++x) {
    const TRGB c = b->GetPixels_ie24RGB(x, 1);
    // Pixels move right by 5, so x = 6 in row 1 shows the old x = 1, 100 + 10 + 1 = 111, and the
    // first five columns take the fill value. Green and blue must stay in place.
    EXPECT_EQ(c, Rgb(x < 5 ? 0 : 100 + (x - 5) * 10 + 1, 7, 9)) << x;
  }
  auto e = Make24(8, 2, [&](int x, int y) { return src->GetPixels_ie24RGB(x, y); });
  auto pe = TDuvarEzProc::CreateFromBitmap(e.get());
  pe->ShiftChannel(5, 1, iecRed, -1);
  // A fill of -1 repeats the nearest edge pixel. Row 0 has no row above it to take from, so it
  // repeats itself, and its first five columns show the old column 0.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(e->GetPixels_ie24RGB(x, 0).r, x < 5 ? 100 : 100 + (x - 5) * 10) << x;
  pe->ShiftChannel(0, 0, iecGreen, 3);
  // A shift of zero uncovers nothing, so the fill value 3 must not appear.
  EXPECT_EQ(e->GetPixels_ie24RGB(7, 1).g, 7);
}

TEST(ChannelShift, UpwardAndLeftShiftsAndBigOffsets) {
  auto b = Make24(3, 3, [](int x, int y) { return Rgb(0, 0, x + 3 * y); });
  // Each blue value names its position as x + 3 * y. Moving up and left by one brings 1 + 3 = 4 to
  // the first pixel, and the uncovered last one gets 200.
  IEShift(b.get(), -1, -1, 0, 200);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0).b, 4);
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1).b, 8);
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 2).b, 200);
  // INT32_MIN has no positive counterpart in 32 bits, so the offset arithmetic must not negate it
  // or overflow. The corner it repeats holds 200 from the fill of the first shift.
  IEShift(b.get(), INT32_MIN, INT32_MAX, 0, -1);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0).b, 200);  // every pixel repeats row 0, column 2
}

TEST(ChannelShift, FortyEightBitRedIsWordZeroAndBadChannelsAreRefused) {
  TIEBitmap b(3, 1, ie48RGB);
  for (int x = 0; x < 3; ++x) static_cast<TRGB48*>(b.GetScanLine(0))[x] = TRGB48{uint16_t(1000 + x), 2, 3};
  auto p = TDuvarEzProc::CreateFromBitmap(&b);
  p->SetAutoUndo(true);
  p->ShiftChannel(1, 0, iecRed, 70000);
  const TRGB48* r = static_cast<TRGB48*>(b.GetScanLine(0));
  // The fill is cut to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(r[0], (TRGB48{uint16_t(70000 & 0xFFFF), 2, 3}));
  EXPECT_EQ(r[2], (TRGB48{1001, 2, 3}));
  const int32_t undo = p->UndoCount();
  p->ShiftChannel(1, 0, static_cast<TIEChannel>(5), 0);
  // The bad channel must be refused before the undo step is saved, or the count would rise with
  // nothing changed.
  EXPECT_EQ(p->UndoCount(), undo);
  EXPECT_EQ(r[2], (TRGB48{1001, 2, 3}));
}

TEST(ChannelDispose, CodesReorderAndZero) {
  struct Case {
    const char16_t* code;
    TRGB expected;
  };
  // The letters fill the stored bytes in order blue, green, red, so BGR changes nothing and RGB
  // swaps red and blue. A 0 clears its byte: B00 keeps only blue. Case does not matter.
  for (const Case& c : {Case{u"BGR", Rgb(10, 20, 30)}, Case{u"RGB", Rgb(30, 20, 10)}, Case{u"rgb", Rgb(30, 20, 10)},
                        Case{u"GGG", Gray(20)}, Case{u"B00", Rgb(0, 0, 30)}, Case{u"00r", Rgb(10, 0, 0)}}) {
    auto b = Make24(1, 1, [](int, int) { return Rgb(10, 20, 30); });
    auto p = TDuvarEzProc::CreateFromBitmap(b.get());
    p->DisposeChannels(c.code);
    EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), c.expected) << StringToUTF8(c.code);
  }
}

TEST(ChannelDispose, InvalidCodesChangeNothingAndTakeNoUndo) {
  auto b = Make24(1, 1, [](int, int) { return Rgb(10, 20, 30); });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->SetAutoUndo(true);
  // The codes are empty, too short, carry an unknown letter, or use a digit other than 0.
  for (const char16_t* code : {u"", u"RG", u"RGX", u"1GB"}) p->DisposeChannels(code);
  EXPECT_EQ(p->UndoCount(), 0);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(10, 20, 30));
}

TEST(ChannelDispose, FortyEightBitWordsAreNamedByColour) {
  TIEBitmap b(1, 1, ie48RGB);
  *static_cast<TRGB48*>(b.GetScanLine(0)) = TRGB48{100, 200, 300};
  IEDisposeChannels(&b, u"RGB");
  // Red is stored first in these pixels, yet RGB still swaps red and blue as in the 24-bit case,
  // because the code does not follow the word order here.
  EXPECT_EQ(*static_cast<TRGB48*>(b.GetScanLine(0)), (TRGB48{300, 200, 100}));
}
