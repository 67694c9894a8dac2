// Display adjustments baked into pixels, black and white points, and whole-buffer tests.
#include <gtest/gtest.h>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"

TEST(Adjustments, AutoCalcAndStretchGrey) {
  TIEBitmap b;
  b.Allocate(3, 1, ie8g);
  b.SetPixels_ie8(0, 0, 10);
  b.SetPixels_ie8(1, 0, 105);
  b.SetPixels_ie8(2, 0, 200);
  b.AutoCalcBWValues();
  EXPECT_EQ(b.BlackValue(), 10);
  EXPECT_EQ(b.WhiteValue(), 200);
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  // The grey range 10 to 200 is spread over 0 to 255. The middle pixel gives (105 - 10) * 255 /
  // 190 = 127.5, and the expected 127 shows that the fraction is dropped, not rounded.
  b.StretchValues();
  EXPECT_EQ(b.GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(b.GetPixels_ie8(1, 0), 127);
  EXPECT_EQ(b.GetPixels_ie8(2, 0), 255);
  // Once the range is baked into the pixels it goes back to 0 and 0. Otherwise a later stretch or
  // display would apply the same range a second time.
  EXPECT_EQ(b.BlackValue(), 0);
  EXPECT_EQ(b.WhiteValue(), 0);
  EXPECT_EQ(changes, 1);
  b.StretchValues();  // equal values: nothing, no signal
  EXPECT_EQ(changes, 1);
}

TEST(Adjustments, AutoCalcOtherFormats) {
  TIEBitmap w;
  w.Allocate(2, 1, ie16g);
  w.SetPixels_ie16g(0, 0, 300);
  w.SetPixels_ie16g(1, 0, 60000);
  w.AutoCalcBWValues();
  EXPECT_EQ(w.BlackValue(), 300);
  EXPECT_EQ(w.WhiteValue(), 60000);
  w.StretchValues();
  // A 16-bit picture is stretched to its own full scale, so the white point 60000 becomes 65535,
  // not 255.
  EXPECT_EQ(w.GetPixels_ie16g(1, 0), 65535);
  TIEBitmap f;
  f.Allocate(2, 1, ie32f);
  f.SetPixels_ie32f(0, 0, -2.0f);
  f.SetPixels_ie32f(1, 0, 6.0f);
  f.AutoCalcBWValues();
  EXPECT_EQ(f.BlackValue(), -2.0);
  f.StretchValues();
  // Float samples are stretched to 0..1: (6 - -2) / (6 - -2) = 1.
  EXPECT_FLOAT_EQ(f.GetPixels_ie32f(1, 0), 1.0f);
  TIEBitmap c;
  c.Allocate(1, 1, ieCMYK);
  // The 3 is a marker. It still being there afterwards shows that the automatic calculation leaves
  // the values of a CMYK picture alone.
  c.SetBlackValue(3);
  c.AutoCalcBWValues();
  EXPECT_EQ(c.BlackValue(), 3);
  TIEBitmap e;  // empty: nothing changes
  e.SetBlackValue(4);
  e.AutoCalcBWValues();
  EXPECT_EQ(e.BlackValue(), 4);
}

TEST(Adjustments, StretchRespectsTheMask) {
  TIEBitmap b;
  b.Allocate(2, 1, ie24RGB);
  b.SetPixels_ie24RGB(0, 0, TRGB{50, 50, 50});
  b.SetPixels_ie24RGB(1, 0, TRGB{50, 50, 50});
  b.SetBlackValue(50);
  b.SetWhiteValue(100);
  // The one-bit mask selects column 1 only. Both pixels start at the black point 50, so the
  // selected one drops to 0 while the other keeps 50.
  b.GetAdjustmentsMask()->AllocateBits(2, 1, 1);
  b.GetAdjustmentsMask()->SetPixel(1, 0, 1);
  b.StretchValues();
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), (TRGB{50, 50, 50}));
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), (TRGB{0, 0, 0}));
}

TEST(Adjustments, FixContrast) {
  TIEBitmap b;
  b.Allocate(2, 1, ie24RGB);
  b.SetPixels_ie24RGB(0, 0, TRGB{0, 100, 255});
  b.SetPixels_ie24RGB(1, 0, TRGB{10, 20, 30});
  b.FixContrast();  // contrast 0: k = 65536, nothing moves
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), (TRGB{0, 100, 255}));
  b.SetContrast(10);  // k = 2: c -> 2(c - 128) + 128
  b.FixContrast();
  // With k = 2, 100 becomes 2 * (100 - 128) + 128 = 72. The ends would become -128 and 382, so
  // they are clamped to 0 and 255.
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), (TRGB{0, 72, 255}));
  EXPECT_EQ(b.Contrast(), 0);
  // Contrast -100 brings the factor down to 0, which collapses each channel onto the midpoint 128
  // whatever it held before.
  b.SetContrast(-100);
  b.FixContrast();
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), (TRGB{128, 128, 128}));
  TIEBitmap w;
  w.Allocate(1, 1, ie48RGB);
  w.SetPixels_ie48RGB(0, 0, TRGB48{40000, 32768, 0});
  w.SetContrast(10);
  w.FixContrast();
  // Wide samples pivot on 32768 instead of 128: 2 * (40000 - 32768) + 32768 = 47232, the midpoint
  // stays put, and 0 clamps at 0.
  EXPECT_EQ(w.GetPixels_ie48RGB(0, 0), (TRGB48{47232, 32768, 0}));
}

TEST(Adjustments, FixChannelOffset) {
  TIEBitmap b;
  b.Allocate(1, 1, ie32RGB);
  // TRGBA lists blue first, so channel 0 is red, where 250 + 10 clamps to 255, and channel 2 is
  // blue, where 10 - 20 clamps to 0. The fourth byte takes no part.
  b.SetPixels_ie32RGB(0, 0, TRGBA{10, 20, 250, 7});
  b.SetChannelOffset(0, 10);
  b.SetChannelOffset(2, -20);
  b.FixChannelOffset();
  EXPECT_EQ(b.GetPixels_ie32RGB(0, 0), (TRGBA{0, 20, 255, 7}));
  EXPECT_FALSE(b.EnableChannelOffset());
  EXPECT_EQ(b.GetChannelOffset(0), 0);
}

TEST(Adjustments, SyncFullCountsOnlyPixelBytes) {
  TIEBitmap b;
  b.Allocate(10, 1, ie1g);
  uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(0));
  r[0] = 0xFF;
  // Ten pixels need two bytes. 0xC0 sets just pixels 8 and 9, so the picture is all white while
  // six unused bits are still zero.
  r[1] = 0xC0;
  b.SyncFull();
  EXPECT_FALSE(b.Full());  // the second byte's low bits count too
  r[1] = 0xFF;
  b.SyncFull();
  EXPECT_TRUE(b.Full());
  EXPECT_FALSE(b.IsAllBlack());
  TIEBitmap z;
  z.Allocate(3, 2, ie24RGB);
  z.Fill(0.0);
  EXPECT_TRUE(z.IsAllBlack());
}

TEST(Adjustments, IsGrayScale) {
  TIEBitmap b;
  b.Allocate(2, 1, ie24RGB);
  b.Fill(0.0);
  EXPECT_TRUE(b.IsGrayScale());
  b.SetPixels_ie24RGB(1, 0, TRGB{1, 2, 2});
  EXPECT_FALSE(b.IsGrayScale());
  TIEBitmap c;
  c.Allocate(2, 2, ieCMYK);
  EXPECT_TRUE(c.IsGrayScale());
  TIEBitmap p;
  p.Allocate(1, 1, ie8p);
  for (int i = 0; i < 256; ++i) p.SetPalette(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  EXPECT_TRUE(p.IsGrayScale());
  // For a palette picture the answer rests on the palette: this changes one entry and writes no
  // pixel, yet the result turns false.
  p.SetPalette(200, TRGB{0, 0, 1});
  EXPECT_FALSE(p.IsGrayScale());
}
