/*
 * Checks TIEBitmap when its pixels live in a platform TBitmap instead of its own memory. The tests
 * get there by setting fLocation before Allocate, by asking for VclBitmap, or by wrapping a
 * TBitmap of the caller. They then change one side and look at the other, since both must show the
 * same rows, size, format and palette. The last test works on TBitmap alone and measures the heap
 * while allocations are refused.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <exception>

#include "alloc_fail_util.h"
#include "bitmap_test_util.h"
#include "platform/graphics/Graphics.h"

TEST(BitmapPlatform, FormatsAPlatformBitmapCanHold) {
  TIEBitmap g;
  g.fLocation = ieTBitmap;
  ASSERT_TRUE(g.Allocate(5, 4, ie16g));
  // Sixteen-bit grey has no platform counterpart here and is brought down to 8 bits, with a colour
  // table that is a grey ramp: entry 200 is (200, 200, 200).
  EXPECT_EQ(g.PixelFormat(), ie8g);
  EXPECT_EQ(g.BitCount(), 8);
  ASSERT_NE(g.fBitmap, nullptr);
  EXPECT_EQ(g.fBitmap->PixelFormat(), pf8bit);
  EXPECT_EQ(g.fBitmap->ColorTable(200), (TRGBQuad{200, 200, 200, 0}));
  for (TIEPixelFormat pf : {ie32f, ieCMYK, ie48RGB, ieCIELab}) {
    TIEBitmap b;
    b.fLocation = ieTBitmap;
    // These formats are refused outright and not converted. The bitmap stays empty but keeps its
    // location.
    EXPECT_FALSE(b.Allocate(5, 4, pf)) << int(pf);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Location(), ieTBitmap);
  }
}

TEST(BitmapPlatform, RowsComeFromThePlatformBitmap) {
  TIEBitmap b;
  b.fLocation = ieTBitmap;
  ASSERT_TRUE(b.Allocate(6, 3, ie24RGB));
  // The addresses are equal, so a row is the platform bitmap's own memory and writes need no
  // copying back.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(b.GetScanLine(r), b.fBitmap->ScanLine(r));
  b.SetPixels_ie24RGB(2, 1, CreateRGB(10, 20, 30));
  EXPECT_EQ(b.fBitmap->GetPixelColor(2, 1), RGB2TColor(10, 20, 30));
  // The alpha channel of a platform bitmap lies in memory.
  EXPECT_EQ(b.GetAlphaChannel()->Location(), ieMemory);
}

TEST(BitmapPlatform, CanvasDrawingReadBackThroughRows) {
  TIEBitmap b(8, 6, ie24RGB);
  b.Fill(0);
  // Asking for the platform bitmap moves a picture held in memory into one, and the location
  // changes with it.
  TBitmap* vcl = b.VclBitmap();
  ASSERT_NE(vcl, nullptr);
  EXPECT_EQ(b.Location(), ieTBitmap);
  vcl->Canvas().Brush().SetColor(RGB2TColor(255, 0, 0));
  // The right and bottom edges are excluded: columns 2 to 4 and rows 1 to 2 turn red, while (5, 2)
  // and (2, 3) stay black.
  vcl->Canvas().FillRect(TRect(2, 1, 5, 3));
  EXPECT_EQ(b.GetPixels(2, 1), CreateRGB(255, 0, 0));
  EXPECT_EQ(b.GetPixels(4, 2), CreateRGB(255, 0, 0));
  EXPECT_EQ(b.GetPixels(5, 2), CreateRGB(0, 0, 0));
  EXPECT_EQ(b.GetPixels(2, 3), CreateRGB(0, 0, 0));
  const TRGB* row = static_cast<const TRGB*>(b.GetScanLine(1));
  EXPECT_EQ(row[3], CreateRGB(255, 0, 0));
}

TEST(BitmapPlatform, DirectChangesOfThePlatformBitmapAreSeen) {
  TIEBitmap b;
  b.fLocation = ieTBitmap;
  ASSERT_TRUE(b.Allocate(4, 4, ie24RGB));
  // The alpha channel is made before the resize, so that it has to follow the new width.
  b.GetAlphaChannel();
  b.fBitmap->SetSize(7, 2);
  EXPECT_EQ(b.Width(), 7);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.GetAlphaChannel()->Width(), 7);
  EXPECT_EQ(b.GetScanLine(1), b.fBitmap->ScanLine(1));
  b.fBitmap->SetPixelFormat(pf32bit);
  EXPECT_EQ(b.PixelFormat(), ie32RGB);
  // Seven pixels of four bytes make 28, already a multiple of 32 bits.
  EXPECT_EQ(b.Rowlen(), 28);
  b.fBitmap->SetPixelFormat(pf16bit);  // not addressable as it is: converted
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.fBitmap->PixelFormat(), pf24bit);
}

TEST(BitmapPlatform, EncapsulateTBitmap) {
  TBitmap vcl(5, 3, pf8bit);
  // The two structures order their bytes differently: the quad starts with blue, the palette entry
  // with red. Both lines therefore describe red 3, green 2, blue 1.
  TRGBQuad q{1, 2, 3, 0};
  vcl.SetColorTableEntry(7, q);
  TPaletteEntry e{3, 2, 1, 0};
  vcl.SetPaletteEntries(7, 1, &e);
  {
    TIEBitmap b(2, 2, ie24RGB);
    int changes = 0;
    b.OnChanged = [&](TObject*) { ++changes; };
    b.EncapsulateTBitmap(&vcl, true);
    EXPECT_EQ(changes, 1);  // the palette copy only
    EXPECT_TRUE(b.EncapsulatedFromTBitmap());
    EXPECT_EQ(b.Location(), ieTBitmap);
    EXPECT_EQ(b.PixelFormat(), ie8p);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.GetPalette(7), CreateRGB(3, 2, 1));
    // The write goes through to the caller's bitmap, as the next line reads from vcl itself.
    b.SetPixels_ie8(4, 2, 7);
    EXPECT_EQ(vcl.ScanLine(2)[4], 7);
    // Allocating resizes the wrapped bitmap in place.
    ASSERT_TRUE(b.Allocate(9, 9, ie24RGB));
    EXPECT_EQ(b.fBitmap, &vcl);
    EXPECT_EQ(vcl.Width(), 9);
    EXPECT_EQ(vcl.PixelFormat(), pf24bit);
  }
  // The wrapper has been destroyed by now without taking the TBitmap with it; the size that
  // Allocate gave it remains.
  EXPECT_EQ(vcl.Width(), 9);  // still the caller's
}

TEST(BitmapPlatform, ConstructFromAPartOfAPlatformBitmap) {
  TBitmap vcl(6, 6, pf24bit);
  vcl.Canvas().Brush().SetColor(RGB2TColor(0, 0, 255));
  vcl.Canvas().FillRect(TRect(0, 0, 6, 6));
  vcl.SetPixelColor(3, 2, RGB2TColor(9, 8, 7));
  // Here the right and bottom edges are included, unlike in the canvas FillRect: columns 2 to 4
  // give a width of 3, and the marked pixel (3, 2) lands at (1, 1).
  TIEBitmap b(&vcl, TRect(2, 1, 4, 3));
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 3);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetPixels(1, 1), CreateRGB(9, 8, 7));
  EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(0, 0, 255));
  EXPECT_FALSE(b.Modified());
}

TEST(BitmapPlatform, PaletteReachesThePlatformBitmap) {
  TIEBitmap b;
  b.fLocation = ieTBitmap;
  ASSERT_TRUE(b.Allocate(4, 4, ie8p));
  b.SetPalette(3, CreateRGB(40, 50, 60));
  // One palette write must reach both the colour table, which stores blue first, and the palette
  // entries, which store red first.
  EXPECT_EQ(b.fBitmap->ColorTable(3), (TRGBQuad{60, 50, 40, 0}));
  TPaletteEntry e;
  b.fBitmap->GetPaletteEntries(3, 1, &e);
  EXPECT_EQ(e, (TPaletteEntry{40, 50, 60, 0}));
}

// A platform bitmap that cannot be resized or given another format for want of memory keeps its picture,
// and no block it got on the way stays behind: the process holds as much as before.
TEST(BitmapPlatform, ARefusedResizeLeavesNoMemoryBehind) {
  if (!TAllocFailScope::CountsHeap()) GTEST_SKIP() << "operator new is not counted in this build";
  // Bytes in use are the ordinary heap blocks plus those mapped separately; malloc maps large
  // blocks on their own, so one figure alone could miss a picture.
  const auto held = [] {
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
  };
  for (const bool format : {false, true}) {
    int64_t k = 1;
    // Each pass refuses one later allocation, until a pass ends with nothing refused and so has
    // gone through them all.
    for (bool refused = true; refused && k < 1000; ++k) {
      const int64_t before = held();
      {
        TBitmap b(format ? 400 : 7, format ? 300 : 5, pf24bit);
        // Declared after the bitmap, so that only the allocations of the resize or format change
        // are counted, not those of its construction.
        TAllocFailScope fail(k);
        try {
          format ? b.SetPixelFormat(pf32bit) : b.SetSize(400, 300);
        } catch (const std::exception&) {
        }
        // Read while the scope is alive. The bitmap and the scope are both gone before the heap is
        // measured again.
        refused = fail.Refused();
      }
      // The bound is 120000 bytes, while a 400 by 300 picture takes at least 360000: small changes
      // of the heap pass, a lost pixel block does not.
      EXPECT_LT(held() - before, 400 * 300) << (format ? "format" : "size") << ", allocation " << k << " refused";
    }
    // Fails when the loop stopped at its limit instead of on a pass without refusal.
    EXPECT_LT(k, 1000);
  }
}
