/*
 * Checks how TIEBitmap writes and reads single pixels, whole fills, clipped rectangles and palette
 * entries in its various pixel formats. The tests use tiny bitmaps, write through one path and
 * read back through another: a typed getter, the generic GetPixels, or the raw row bytes. Much of
 * it follows the Full flag, which says that the colour samples are at their maximum and which the
 * writing methods must keep true to the pixels. Tests that touch CMYK values first declare a
 * PlainCMYK, because the conversion depends on a global setting.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "bitmap_test_util.h"
#include "imaging/util/iesettings.h"

namespace {
// The CMYK values below are those of the profile-free formulas.
struct PlainCMYK {
  // The member initialiser runs before the constructor body, so saved holds the setting as it was
  // before the body switches it off.
  bool saved = IEGlobalSettings().UseCMYKProfile;
  PlainCMYK() { IEGlobalSettings().UseCMYKProfile = false; }
  ~PlainCMYK() { IEGlobalSettings().UseCMYKProfile = saved; }
};
}  // namespace

// Fill must set the flag in both directions: 255 raises it and 254 takes it down again. The float
// and 24-bit parts repeat this with 1.0 and 0xFFFFFF as their maximum.
TEST(BitmapPixels, FillSetsFullFromTheValue) {
  TIEBitmap g(4, 4, ie8g);
  g.Fill(255);
  EXPECT_TRUE(g.Full());
  g.Fill(254);
  EXPECT_FALSE(g.Full());
  EXPECT_EQ(g.GetPixels_ie8(3, 3), 254);

  TIEBitmap f(3, 2, ie32f);
  f.Fill(0.5);
  EXPECT_FLOAT_EQ(f.GetPixels_ie32f(2, 1), 0.5f);
  // The corner (10, 10) lies outside the 3 by 2 bitmap and is clipped. Unlike Fill, which stored
  // 0.5 just above, the rectangle path loses the fraction and stores 0.
  f.FillRect(0, 0, 10, 10, 0.5);
  EXPECT_FLOAT_EQ(f.GetPixels_ie32f(2, 1), 0.0f);
  f.Fill(1.0);
  EXPECT_TRUE(f.Full());

  TIEBitmap c(3, 3, ie24RGB);
  c.Fill(0xFFFFFF);
  EXPECT_TRUE(c.Full());
  EXPECT_EQ(c.GetPixels_ie24RGB(1, 1), CreateRGB(255, 255, 255));
  // One channel one step below 255 in a single pixel is enough to clear the flag.
  c.SetPixels_ie24RGB(1, 1, CreateRGB(255, 255, 254));
  EXPECT_FALSE(c.Full());
}

TEST(BitmapPixels, TwentyFourBitFillLeavesAlignmentBytesZero) {
  TIEBitmap c(5, 2, ie24RGB);  // rows of 16 bytes, 15 used
  // The padding byte is dirtied first, so that the zero expected later can only come from Fill.
  static_cast<uint8_t*>(c.GetScanLine(0))[15] = 0xAA;
  c.Fill(0x123456);
  EXPECT_EQ(static_cast<uint8_t*>(c.GetScanLine(0))[15], 0);
  // The fill value carries red in its lowest byte: 0x123456 splits into red 0x56, green 0x34 and
  // blue 0x12.
  EXPECT_EQ(c.GetPixels(4, 1), CreateRGB(0x56, 0x34, 0x12));
}

// The table pairs a fill value with the flag it must give. Formats of several channels take a
// 24-bit colour even when their samples are wider, so 0xFFFFFF is the maximum for ie48RGB too,
// while ie16g takes the raw sample 65535. In 0xFEFFFF only blue falls short.
TEST(BitmapPixels, FillEveryFormat) {
  struct Case {
    TIEPixelFormat pf;
    double v;
    bool full;
  } cases[] = {{ie1g, 1, true},        {ie1g, 0, false},       {ie8p, 255, true},          {ie16g, 65535, true},
               {ie16g, 65534, false},  {ieCMYK, 0xFFFFFF, true}, {ie48RGB, 0xFFFFFF, true}, {ieCIELab, 0xFFFFFF, true},
               {ie32RGB, 0xFFFFFF, true}, {ie32RGB, 0xFEFFFF, false}};
  for (const auto& c : cases) {
    TIEBitmap b(9, 2, c.pf);
    b.Fill(c.v);
    EXPECT_EQ(b.Full(), c.full) << int(c.pf) << " " << c.v;
  }
  TIEBitmap m(10, 1, ie1g);
  m.Fill(1);
  // Ten pixels use two bits of the second byte; the expected 0xFF shows that Fill(1) sets the six
  // unused bits as well.
  EXPECT_EQ(static_cast<uint8_t*>(m.GetScanLine(0))[1], 0xFF);
  EXPECT_TRUE(m.GetPixels_ie1g(9, 0));
  PlainCMYK plain;
  TIEBitmap k(2, 1, ieCMYK);
  k.Fill(0);
  // Samples are stored inverted, 255 standing for no ink: black has no colour ink and full black
  // ink, hence 0 in the last field.
  EXPECT_EQ(k.GetPixels_ieCMYK(1, 0), (TCMYK{255, 255, 255, 0}));
  TIEBitmap w(2, 1, ie48RGB);
  w.Fill(0x0000FF);
  // An 8-bit channel is widened by 257, so red 255 becomes 65535.
  EXPECT_EQ(w.GetPixels_ie48RGB(1, 0), CreateRGB48(65535, 0, 0));
}

TEST(BitmapPixels, FillWithAlphaFillsTheAlphaChannel) {
  TIEBitmap b(3, 2, ie24RGB);
  // The top byte of the value is the alpha. A 24-bit pixel has no room for it, so the 40 goes to
  // the separate alpha channel, which then is not full.
  b.Fill(CreateRGBA(10, 20, 30, 40));
  EXPECT_EQ(b.GetPixels_ie24RGB(2, 1), CreateRGB(10, 20, 30));
  EXPECT_EQ(b.GetAlpha(2, 1), 40);
  EXPECT_FALSE(b.GetAlphaChannel()->Full());
  TIEBitmap q(3, 2, ie32RGB);
  q.Fill(CreateRGBA(255, 255, 255, 7));
  EXPECT_EQ(q.GetPixels_ie32RGB(0, 0), CreateRGBA(255, 255, 255, 7));
  // Full looks at the colour samples alone in this format: alpha 7 does not clear it.
  EXPECT_TRUE(q.Full());
  EXPECT_EQ(q.GetAlpha(0, 0), 7);
}

TEST(BitmapPixels, FillRectIsClippedAndKeepsFullHonest) {
  TIEBitmap b(5, 4, ie8g);
  b.Fill(255);
  ASSERT_TRUE(b.Full());
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  // Both corners belong to the rectangle. Clipped to the 5 by 4 bitmap it covers columns 0 to 1
  // and rows 2 to 3, so (1, 3) changes and (2, 3) does not.
  b.FillRect(-3, 2, 1, 99, 7);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(b.GetPixels_ie8(0, 2), 7);
  EXPECT_EQ(b.GetPixels_ie8(1, 3), 7);
  EXPECT_EQ(b.GetPixels_ie8(2, 3), 255);
  EXPECT_EQ(b.GetPixels_ie8(0, 1), 255);
  EXPECT_FALSE(b.Full());
  b.FillRect(0, 3, 4, 2, 0);  // empty: only the signal
  EXPECT_EQ(changes, 2);

  TIEBitmap q(2, 1, ie32RGB);
  q.Fill(CreateRGBA(1, 2, 3, 4));
  // A colour without an alpha byte replaces red, green and blue only; the pixel keeps its alpha of
  // 4.
  q.FillRect(0, 0, 0, 0, 0x0000FF);
  EXPECT_EQ(q.GetPixels_ie32RGB(0, 0), CreateRGBA(255, 0, 0, 4));

  // An alpha channel recomputes its flag.
  TIEBitmap c(4, 4, ie24RGB);
  TIEBitmap* a = c.GetAlphaChannel();
  a->FillRect(0, 0, 1, 1, 0);
  EXPECT_FALSE(a->Full());
  // Putting the single 0 back to 255 must raise the flag again, which needs a look at the other
  // pixels and not just at the value written.
  a->FillRect(0, 0, 1, 1, 255);
  EXPECT_TRUE(a->Full());

  TIEBitmap m(12, 1, ie1g);
  m.Fill(0);
  // Columns 3 to 9 begin inside the first byte and end inside the second, so both edges need
  // masking; the neighbours 2 and 10 must stay clear.
  m.FillRect(3, 0, 9, 0, 1);
  EXPECT_FALSE(m.GetPixels_ie1g(2, 0));
  EXPECT_TRUE(m.GetPixels_ie1g(3, 0));
  EXPECT_TRUE(m.GetPixels_ie1g(9, 0));
  EXPECT_FALSE(m.GetPixels_ie1g(10, 0));
}

TEST(BitmapPixels, ColourAccessInEveryFormat) {
  TIEBitmap m(3, 1, ie1g);
  m.Fill(0);
  // Even a colour as dark as (1, 0, 0) sets the bit, and the pixel then reads back as white.
  m.SetPixels(1, 0, CreateRGB(1, 0, 0));
  EXPECT_TRUE(m.GetPixels_ie1g(1, 0));
  EXPECT_EQ(m.GetPixels(1, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(m.GetPixels(0, 0), CreateRGB(0, 0, 0));
  m.Fill(1);
  m.SetPixels(2, 0, CreateRGB(0, 0, 0));
  EXPECT_FALSE(m.Full());

  TIEBitmap g(1, 1, ie8g);
  g.SetPixels(0, 0, CreateRGB(100, 200, 50));
  // The grey is weighted towards green: the plain mean of 100, 200 and 50 would be 116.
  EXPECT_EQ(g.GetPixels_ie8(0, 0), 167);

  TIEBitmap w(1, 1, ie16g);
  w.SetPixels(0, 0, CreateRGB(100, 200, 50));
  EXPECT_EQ(w.GetPixels_ie16g(0, 0), 167 * 257);
  EXPECT_EQ(w.GetPixels(0, 0), CreateRGB(167, 167, 167));

  TIEBitmap f(1, 1, ie32f);
  f.SetPixels_ie32f(0, 0, 0.5f);
  // 0.5 times 255 is 127.5, and the fraction is dropped.
  EXPECT_EQ(f.GetPixels(0, 0), CreateRGB(127, 127, 127));
  f.SetPixels_ie32f(0, 0, 2.0f);  // low 8 bits of 510
  EXPECT_EQ(f.GetPixels(0, 0).r, 254);

  TIEBitmap h(1, 1, ie48RGB);
  h.SetPixels(0, 0, CreateRGB(1, 2, 3));
  // Multiplying by 257 repeats the byte in both halves of the sample, so 1, 2, 3 become 257, 514,
  // 771 and return unchanged.
  EXPECT_EQ(h.GetPixels_ie48RGB(0, 0), CreateRGB48(257, 514, 771));
  EXPECT_EQ(h.GetPixels(0, 0), CreateRGB(1, 2, 3));

  TIEBitmap q(1, 1, ie32RGB);
  q.SetPixels(0, 0, CreateRGB(9, 8, 7));
  EXPECT_EQ(q.GetPixels_ie32RGB(0, 0), CreateRGBA(9, 8, 7, 255));

  PlainCMYK plain;
  TIEBitmap k(1, 1, ieCMYK);
  k.SetPixels(0, 0, CreateRGB(255, 128, 0));
  EXPECT_EQ(k.GetPixels_ieCMYK(0, 0), (TCMYK{255, 128, 0, 255}));
  EXPECT_EQ(k.GetPixels(0, 0), CreateRGB(255, 128, 0));

  TIEBitmap l(1, 1, ieCIELab);
  l.SetPixels(0, 0, CreateRGB(255, 255, 255));
  // The trip through Lab is not exact: white is stored with lightness 254 and comes back as grey
  // 254.
  EXPECT_EQ(l.GetPixels_ieCIELab(0, 0), (TCIELab{254, 0, 0}));
  EXPECT_EQ(l.GetPixels(0, 0), CreateRGB(254, 254, 254));

  TIEBitmap p(2, 1, ie8p);
  p.SetPalette(5, CreateRGB(1, 2, 3));
  p.SetPixels_ie8(1, 0, 5);
  EXPECT_EQ(p.GetPixels(1, 0), CreateRGB(1, 2, 3));
  p.SetPixels(1, 0, CreateRGB(200, 200, 200));  // palette buffers are not written by colour
  EXPECT_EQ(p.GetPixels_ie8(1, 0), 5);
}

TEST(BitmapPixels, PaletteBounds) {
  TIEBitmap p(2, 2, ie8p);
  ASSERT_EQ(p.PaletteLen(), 256);
  int changes = 0;
  p.OnChanged = [&](TObject*) { ++changes; };
  p.SetPalette(255, CreateRGB(9, 9, 9));
  EXPECT_EQ(changes, 1);
  // Indexes outside 0 to 255 are ignored on writing, without a change signal, and read as black.
  p.SetPalette(256, CreateRGB(1, 1, 1));
  p.SetPalette(-1, CreateRGB(1, 1, 1));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(p.GetPalette(255), CreateRGB(9, 9, 9));
  EXPECT_EQ(p.GetPalette(256), CreateRGB(0, 0, 0));
  EXPECT_EQ(p.GetPalette(-5), CreateRGB(0, 0, 0));
  // A pixel whose index lies beyond a short palette reads black.
  p.fRGBPaletteLen = 4;
  p.SetPixels_ie8(0, 0, 200);
  EXPECT_EQ(p.GetPixels(0, 0), CreateRGB(0, 0, 0));
  // The full length is put back because the copy below must carry all 256 entries, entry 255
  // included.
  p.fRGBPaletteLen = 256;

  TIEBitmap d(1, 1, ie24RGB);
  p.SetPaletteUsed(16);
  p.CopyPaletteTo(&d);
  EXPECT_EQ(d.PaletteLen(), 256);
  EXPECT_EQ(d.PaletteUsed(), 16);
  EXPECT_EQ(d.GetPalette(255), CreateRGB(9, 9, 9));
  TIEBitmap none(1, 1, ie24RGB);
  // A source without a palette empties the destination's palette, and the used count returns to
  // its default of 256.
  none.CopyPaletteTo(&d);
  EXPECT_EQ(d.PaletteLen(), 0);
  EXPECT_EQ(d.PaletteUsed(), 256);
}

// Every writer here stores a value just below or far from the maximum and must clear a flag that
// was raised by hand, whatever the other pixels hold.
TEST(BitmapPixels, WritersClearFull) {
  struct Case {
    TIEPixelFormat pf;
    void (*write)(TIEBitmap&);
  } cases[] = {
      {ie8g, [](TIEBitmap& b) { b.SetPixels_ie8(0, 0, 254); }},
      {ie16g, [](TIEBitmap& b) { b.SetPixels_ie16g(0, 0, 65534); }},
      {ie32f, [](TIEBitmap& b) { b.SetPixels_ie32f(0, 0, 0.99f); }},
      {ie48RGB, [](TIEBitmap& b) { b.SetPixels_ie48RGB(0, 0, CreateRGB48(65535, 65535, 0)); }},
      {ie32RGB, [](TIEBitmap& b) { b.SetPixels_ie32RGB(0, 0, CreateRGBA(255, 254, 255, 255)); }},
      {ieCMYK, [](TIEBitmap& b) { b.SetPixels_ieCMYK(0, 0, TCMYK{0, 0, 0, 0}); }},
      {ie1g, [](TIEBitmap& b) { b.SetPixels_ie1g(0, 0, false); }},
  };
  for (const auto& c : cases) {
    TIEBitmap b(2, 2, c.pf);
    b.fFull = true;
    c.write(b);
    EXPECT_FALSE(b.Full()) << int(c.pf);
  }
  TIEBitmap b(2, 2, ie8g);
  b.fFull = true;
  // A maximum value leaves a raised flag alone.
  b.SetPixels_ie8(0, 0, 255);
  EXPECT_TRUE(b.Full());
}

// The address is the row start plus column 3 times the pixel size: 9 bytes for 24 bits, 12 for 32
// and 18 for 48.
TEST(BitmapPixels, PointerAccessors) {
  TIEBitmap b(4, 2, ie24RGB);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(b.GetPPixels_ie24RGB(3, 1)), static_cast<uint8_t*>(b.GetScanLine(1)) + 9);
  TIEBitmap q(4, 2, ie32RGB);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(q.GetPPixels_ie32RGB(3, 1)), static_cast<uint8_t*>(q.GetScanLine(1)) + 12);
  TIEBitmap h(4, 2, ie48RGB);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(h.GetPPixels_ie48RGB(3, 1)), static_cast<uint8_t*>(h.GetScanLine(1)) + 18);
}
