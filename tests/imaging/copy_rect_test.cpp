// Content copies: rectangles with clipping on every edge, alpha merging, masks, memory and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "platform/system/System.h"

namespace {

// An ie8g buffer whose pixel (x, y) is 10 * y + x.
std::unique_ptr<TIEBitmap> Numbered(int w, int h) {
  auto b = std::make_unique<TIEBitmap>();
  // The huge threshold keeps the buffer in memory; the file store test below uses 0 to get the
  // opposite.
  b->SetMinFileSize(INT64_MAX);
  EXPECT_TRUE(b->Allocate(w, h, ie8g));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) static_cast<uint8_t*>(b->GetScanLine(y))[x] = static_cast<uint8_t>(10 * y + x);
  return b;
}

std::unique_ptr<TIEBitmap> Filled(int w, int h, TIEPixelFormat pf, double v) {
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(INT64_MAX);
  EXPECT_TRUE(b->Allocate(w, h, pf));
  b->Fill(v);
  return b;
}

uint8_t At(TIEBitmap& b, int x, int y) { return static_cast<uint8_t*>(b.GetScanLine(y))[x]; }

}  // namespace

// The expected bounds are inclusive, so a case with ex1 above ex2 expects nothing to be copied.
// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct RectCase {
  int sx, sy, dx, dy, w, h;
  // Expected copied area in destination coordinates and the source pixel that lands at its corner.
  int ex1, ey1, ex2, ey2, srcx, srcy;
  const char* name;
};

class CopyRectClip : public ::testing::TestWithParam<RectCase> {};

TEST_P(CopyRectClip, CopiesTheClippedPart) {
  const RectCase c = GetParam();
  auto src = Numbered(10, 10);
  // The 10 by 10 source holds values from 0 to 99, so a background of 255 cannot be mistaken for a
  // copied pixel.
  auto dst = Filled(8, 8, ie8g, 255);
  int changed = 0;
  dst->OnChanged = [&](TObject*) { ++changed; };
  src->CopyRectTo(dst.get(), c.sx, c.sy, c.dx, c.dy, c.w, c.h, false);
  // The change is signalled exactly once for every case, even when clipping leaves nothing to
  // copy.
  EXPECT_EQ(changed, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= c.ex1 && x <= c.ex2 && y >= c.ey1 && y <= c.ey2;
      // The source pixel moves in step with the distance from the expected corner. For
      // DestinationLeftAndTop, three columns and two rows are cut off, so (0, 0) must hold 10 * 2
      // + 3 = 23.
      const int expect = inside ? 10 * (c.srcy + y - c.ey1) + (c.srcx + x - c.ex1) : 255;
      ASSERT_EQ(At(*dst, x, y), expect) << x << "," << y;
    }
}

// Cutting the source's left or top also shifts the target: a start of (-2, -1) with size 5 by 5
// lands on columns 2 to 4 and rows 1 to 4.
INSTANTIATE_TEST_SUITE_P(
    Edges, CopyRectClip,
    ::testing::Values(RectCase{0, 0, -3, -2, 10, 10, 0, 0, 6, 7, 3, 2, "DestinationLeftAndTop"},
                      RectCase{-2, -1, 0, 0, 5, 5, 2, 1, 4, 4, 0, 0, "SourceLeftAndTop"},
                      RectCase{6, 7, 1, 1, 8, 8, 1, 1, 4, 3, 6, 7, "SourceRightAndBottom"},
                      RectCase{0, 0, 5, 6, 8, 8, 5, 6, 7, 7, 0, 0, "DestinationRightAndBottom"},
                      RectCase{2, 2, 2, 2, 3, 3, 2, 2, 4, 4, 2, 2, "Inside"},
                      RectCase{12, 0, 0, 0, 5, 5, 1, 1, 0, 0, 0, 0, "WhollyOutsideTheSource"},
                      RectCase{0, 0, -9, 0, 5, 5, 1, 1, 0, 0, 0, 0, "WhollyOutsideTheDestination"}),
    [](const ::testing::TestParamInfo<RectCase>& i) { return std::string(i.param.name); });

TEST(CopyRect, FormatsAndAlpha) {
  // Different formats copy nothing but still signal the change.
  auto rgb = Filled(4, 4, ie24RGB, 0);
  auto g = Filled(4, 4, ie8g, 9);
  int changed = 0;
  g->OnChanged = [&](TObject*) { ++changed; };
  rgb->CopyRectTo(g.get(), 0, 0, 0, 0, 4, 4, false);
  EXPECT_EQ(At(*g, 1, 1), 9);
  EXPECT_EQ(changed, 1);

  // 1-bit into 24-bit: set bits are white.
  auto bw = Filled(10, 1, ie1g, 0);
  bw->SetPixels_ie1g(3, 0, true);
  auto d24 = Filled(10, 1, ie24RGB, 0);
  // The copy starts at source column 2, so the set bit at column 3 arrives at column 1.
  bw->CopyRectTo(d24.get(), 2, 0, 0, 0, 5, 1, false);
  EXPECT_EQ(d24->GetPixels_ie24RGB(1, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(d24->GetPixels_ie24RGB(0, 0), (TRGB{0, 0, 0}));

  // 1-bit into 1-bit at other bit offsets.
  auto d1 = Filled(16, 1, ie1g, 0);
  // Bit 3 of the first byte goes to column 9, in the second byte, so whole bytes cannot simply be
  // copied. Column 8 shares that byte and must stay clear.
  bw->CopyRectTo(d1.get(), 3, 0, 9, 0, 1, 1, false);
  EXPECT_TRUE(d1->GetPixels_ie1g(9, 0));
  EXPECT_FALSE(d1->GetPixels_ie1g(8, 0));

  // Alpha: the destination's full flag follows the source's.
  auto a = Filled(4, 4, ie24RGB, 0);
  a->GetAlphaChannel()->Fill(100);
  a->GetAlphaChannel()->SetFull(false);
  auto b = Filled(4, 4, ie24RGB, 0);
  b->GetAlphaChannel()->Fill(255);
  // Filling with 255 leaves the flag set, which gives the copy below something to clear.
  EXPECT_TRUE(b->GetAlphaChannel()->Full());
  a->CopyRectTo(b.get(), 0, 0, 1, 1, 2, 2, true);
  EXPECT_FALSE(b->GetAlphaChannel()->Full());
  EXPECT_EQ(b->GetAlpha(1, 1), 100);
  // Only the 2 by 2 square at (1, 1) takes the new alpha; pixels outside it keep theirs.
  EXPECT_EQ(b->GetAlpha(0, 0), 255);
  // A source without alpha makes the covered destination alpha opaque.
  auto c = Filled(4, 4, ie24RGB, 0);
  c->GetAlphaChannel()->Fill(0);
  // Shifted by -1, the 3 by 3 block covers only columns and rows 0 and 1, so (2, 2) keeps its
  // alpha of 0.
  rgb->CopyRectTo(c.get(), 0, 0, -1, -1, 3, 3, true);
  EXPECT_EQ(c->GetAlpha(0, 0), 255);
  EXPECT_EQ(c->GetAlpha(1, 1), 255);
  EXPECT_EQ(c->GetAlpha(2, 2), 0);
}

TEST(CopyRect, AssignRectAndMergeAlpha) {
  auto src = Numbered(10, 10);
  TIEBitmap r;
  // The left edge 5 lies beyond the right edge 4, so the result is an empty bitmap.
  r.AssignRect(src.get(), TRect(5, 5, 4, 9));
  EXPECT_TRUE(r.IsEmpty());
  // Both corners belong to the rectangle, so 2 to 4 gives a width of 3. The first pixel is row 3,
  // column 2, which is 32, and the last is row 5, column 4, which is 54.
  r.AssignRect(src.get(), TRect(2, 3, 4, 5));
  EXPECT_EQ(r.Width(), 3);
  EXPECT_EQ(r.Height(), 3);
  EXPECT_EQ(At(r, 0, 0), 32);
  EXPECT_EQ(At(r, 2, 2), 54);

  auto a = Filled(2, 1, ie24RGB, 0);
  a->GetAlphaChannel()->Fill(100);
  a->SetAlpha(1, 0, 220);
  auto b = Filled(2, 1, ie24RGB, 0);
  b->GetAlphaChannel()->Fill(200);
  // Merging keeps the larger alpha of each pair: 200 over 100 in the first pixel, 220 over 200 in
  // the second.
  a->MergeAlphaRectTo(b.get(), 0, 0, 0, 0, 2, 1);
  EXPECT_EQ(b->GetAlpha(0, 0), 200);
  EXPECT_EQ(b->GetAlpha(1, 0), 220);
}

TEST(CopyWhole, AssignCopiesPixelsAlphaAndMeta) {
  auto src = Numbered(5, 4);
  src->GetAlphaChannel()->Fill(7);
  src->SetBlackValue(3);
  src->SetContrast(12);
  TIEBitmap d;
  d.Assign(src.get());
  EXPECT_EQ(d.Width(), 5);
  EXPECT_EQ(At(d, 4, 3), 34);
  ASSERT_TRUE(d.HasAlphaChannel());
  EXPECT_EQ(d.GetAlpha(2, 2), 7);
  EXPECT_EQ(d.BlackValue(), 3);
  EXPECT_EQ(d.Contrast(), 12);
  auto plain = Numbered(2, 2);
  // Assigning a source without alpha must also drop the channel left over from the earlier
  // assignment.
  d.Assign(plain.get());
  EXPECT_FALSE(d.HasAlphaChannel());
}

TEST(CopyWhole, AssignBetweenFileStores) {
  auto src = std::make_unique<TIEBitmap>();
  src->SetMinFileSize(0);
  ASSERT_TRUE(src->Allocate(7, 5, ie24RGB));
  // Without this check the test could pass on memory buffers and never touch the file store.
  ASSERT_EQ(src->Location(), ieFile);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) src->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x), uint8_t(y), 9});
  TIEBitmap d;
  d.SetMinFileSize(0);
  d.Assign(src.get());
  ASSERT_EQ(d.Location(), ieFile);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(d.GetPixels_ie24RGB(x, y), (TRGB{uint8_t(x), uint8_t(y), 9}));
}

TEST(CopyWhole, MemoryAndMasks) {
  const uint8_t mem[2 * 4] = {1, 2, 0, 0, 3, 4, 0, 0};  // two rows of 2 bytes, 4 bytes apart
  TIEBitmap b;
  // The last argument is the distance between rows in bytes, so the two padding bytes after each
  // pair are skipped.
  b.CopyFromMemory(mem, 2, 2, ie8g, ieboTOPLEFT, 4);
  EXPECT_EQ(At(b, 0, 0), 1);
  EXPECT_EQ(At(b, 1, 1), 4);
  // The first row in memory is now the bottom one, so the top left pixel comes from the second row
  // and is 3.
  b.CopyFromMemory(mem, 2, 2, ie8g, ieboBOTTOMLEFT, 4);
  EXPECT_EQ(At(b, 0, 0), 3);

  auto white = Filled(3, 2, ie24RGB, 0);
  white->Fill(TRGBA{255, 255, 255, 255});
  TIEMask m;
  white->CopyToTIEMask(&m);
  EXPECT_EQ(m.BitsPerPixel(), 8);
  EXPECT_EQ(m.GetPixel(2, 1), 63);

  TIEMask m1;
  // With nine columns, column 8 falls into a second byte of the row, so the copies must carry more
  // than one byte per row.
  m1.AllocateBits(9, 2, 1);
  m1.SetPixel(8, 1, 1);
  TIEBitmap fromMask;
  fromMask.CopyFromTIEMask(&m1);
  EXPECT_EQ(fromMask.PixelFormat(), ie1g);
  EXPECT_TRUE(fromMask.GetPixels_ie1g(8, 1));
  EXPECT_FALSE(fromMask.GetPixels_ie1g(7, 1));
  TIEMask back;
  fromMask.CopyToTIEMask(&back);
  EXPECT_NE(back.GetPixel(8, 1), 0);
  EXPECT_EQ(back.GetPixel(7, 1), 0);
  // The only set pixel is in column 8, so the left bound of the mask's used area is 8 as well.
  EXPECT_EQ(back.X1(), 8);
}

TEST(CopyFiles, ReadMissingAndRoundTrip) {
  TIEBitmap b;
  EXPECT_FALSE(b.Read("/nonexistent/none.png"));
  // The name is kept even though reading failed.
  EXPECT_EQ(b.Filename(), "/nonexistent/none.png");

  auto src = Filled(6, 3, ie24RGB, 0);
  src->SetPixels_ie24RGB(5, 2, TRGB{10, 20, 30});
  // The process id keeps test runs at the same time from sharing a file.
  const std::string name = GetTempFolder() + "/convert_copy_test_" + std::to_string(::getpid()) + ".png";
  ASSERT_TRUE(src->Write(name));
  TIEBitmap r;
  ASSERT_TRUE(r.Read(name));
  EXPECT_EQ(r.Width(), 6);
  // PNG stores pixels without loss, so the colour must come back exactly.
  EXPECT_EQ(r.GetPixels(5, 2), (TRGB{10, 20, 30}));
  std::remove(name.c_str());
}
