/*
 * Checks the alpha channel that a TIEBitmap owns, itself an ie8g TIEBitmap: how it comes into
 * being, changes hands, is blended into the pixels and is feathered at its edges. Several calls
 * create the channel on demand, so the tests look at its absence before making any of them. The
 * feathering tests rebuild the expected bytes with Ramps, then Smooth, and compare them with what
 * ReadAlpha takes from the bitmap. Feathering works in place, so the starting values have to be
 * kept or rebuilt before each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "bitmap_test_util.h"
#include "proc_threads_util.h"

TEST(BitmapAlpha, CreatedOpaqueOnFirstRequest) {
  TIEBitmap b(10, 10, ie24RGB);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
  TIEBitmap* a = b.GetAlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b.GetAlphaChannel(), a);
  EXPECT_TRUE(a->IsAlpha());
  EXPECT_EQ(a->PixelFormat(), ie8g);
  EXPECT_EQ(a->Width(), 10);
  EXPECT_EQ(a->Height(), 10);
  EXPECT_TRUE(a->Full());
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(a->GetPixels_ie8(x, y), 255);
  // The chain ends here: an alpha channel answers null instead of creating one of its own.
  EXPECT_EQ(a->GetAlphaChannel(), nullptr);
  EXPECT_FALSE(a->HasAlphaChannel());
}

TEST(BitmapAlpha, FollowsTheOwnersFileLocation) {
  TIEBitmap b;
  ASSERT_TRUE(AllocateIn(b, TStorageKind::TempFile, 4, 4, ie24RGB));
  TIEBitmap* a = b.GetAlphaChannel();
  // The location is decided again by size; the owner's threshold is not inherited.
  EXPECT_TRUE(a->Location() == ieMemory || a->Location() == ieFile);
  EXPECT_EQ(b.GetAlpha(2, 2), 255);
}

TEST(BitmapAlpha, GetAlphaCreatesAndSetAlphaClearsFull) {
  TIEBitmap b(3, 3, ie24RGB);
  EXPECT_EQ(b.GetAlpha(1, 1), 255);
  ASSERT_TRUE(b.HasAlphaChannel());
  // Set by hand so that the Full() check below can pass only if SetAlpha cleared the flag.
  b.fFull = true;
  b.SetAlpha(1, 1, 100);
  EXPECT_EQ(b.GetAlpha(1, 1), 100);
  EXPECT_FALSE(b.Full());
  EXPECT_FALSE(b.AlphaChannel()->Full());
  EXPECT_TRUE(b.Modified());
}

TEST(BitmapAlpha, RemoveWithMergeBlendsOverBackground) {
  TIEBitmap b(3, 1, ie24RGB);
  b.Fill(0);
  b.SetPixels_ie24RGB(1, 0, CreateRGB(10, 200, 100));
  b.SetPixels_ie24RGB(2, 0, CreateRGB(10, 200, 100));
  b.SetAlpha(0, 0, 128);
  b.SetAlpha(1, 0, 255);
  b.SetAlpha(2, 0, 0);
  b.RemoveAlphaChannel(true, clWhite);
  EXPECT_FALSE(b.HasAlphaChannel());
  // The floor goes towards minus infinity: -127.5 becomes -128, which gives 127 and not 128.
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), CreateRGB(127, 127, 127));  // 255 + floor(128 * -255 / 256)
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), CreateRGB(10, 200, 100));   // opaque: exactly the pixel
  EXPECT_EQ(b.GetPixels_ie24RGB(2, 0), CreateRGB(255, 255, 255));  // transparent: exactly the background
}

TEST(BitmapAlpha, BlendFormulaBetweenTheEnds) {
  TIEBitmap b(1, 1, ie24RGB);
  b.SetPixels_ie24RGB(0, 0, CreateRGB(200, 0, 100));
  b.SetAlpha(0, 0, 64);
  // Red is 96 + 64 * 104 / 256 = 122, green 64 - 16 = 48, blue 32 + 17 = 49. Each product divides
  // evenly, so rounding plays no part here.
  b.BlendAlpha(0x00204060);  // r 0x60, g 0x40, b 0x20
  // bc + floor(64 * (c - bc) / 256)
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), CreateRGB(0x60 + 26, 0x40 - 16, 0x20 + 17));
  // Blending alone keeps the channel; RemoveAlphaChannel with merge drops it.
  EXPECT_TRUE(b.HasAlphaChannel());
}

TEST(BitmapAlpha, RemoveWithoutAlphaDoesNothing) {
  TIEBitmap b(2, 2, ie24RGB);
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  b.RemoveAlphaChannel(true, clBlack);
  EXPECT_EQ(changes, 0);
}

TEST(BitmapAlpha, DetachAndReplace) {
  TIEBitmap b(4, 3, ie24RGB);
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  // With false a missing channel is not created, so there is nothing to hand over and no change to
  // report. With true one is made for the caller.
  EXPECT_EQ(b.DetachAlphaChannel(false), nullptr);
  EXPECT_EQ(changes, 0);
  std::unique_ptr<TIEBitmap> a = b.DetachAlphaChannel(true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(b.HasAlphaChannel());
  a->SetPixels_ie8(0, 0, 9);
  // Kept because the move empties a; the same address afterwards shows that the object itself was
  // adopted, not copied.
  TIEBitmap* raw = a.get();
  b.ReplaceAlphaChannel(std::move(a));
  EXPECT_EQ(b.GetAlphaChannel(), raw);
  EXPECT_EQ(b.GetAlpha(0, 0), 9);
  EXPECT_EQ(changes, 2);

  auto wrong = std::make_unique<TIEBitmap>(5, 3, ie8g);
  // std::move is only a cast, so wrong keeps its bitmap as long as the size check throws before
  // ownership is taken.
  EXPECT_THROW(b.ReplaceAlphaChannel(std::move(wrong)), EIEException);
  ASSERT_NE(wrong, nullptr);  // refused: still the caller's
  EXPECT_EQ(b.GetAlphaChannel(), raw);

  auto right = std::make_unique<TIEBitmap>(4, 3, ie8g);
  b.ReplaceAlphaChannel(std::move(right));
  EXPECT_TRUE(b.GetAlphaChannel()->IsAlpha());
}

TEST(BitmapAlpha, SyncAlphaChannelFollowsTheOwnersSize) {
  TIEBitmap b(4, 4, ie24RGB);
  b.SyncAlphaChannel(false);
  ASSERT_TRUE(b.HasAlphaChannel());
  b.GetAlphaChannel()->Fill(255);
  ASSERT_TRUE(b.Allocate(4, 4, ie24RGB));  // same size: the alpha channel stays
  auto a = std::make_unique<TIEBitmap>(2, 2, ie8g);
  a->Fill(255);
  // Stored straight into the field because ReplaceAlphaChannel throws on a size that differs from
  // the owner's.
  b.fAlphaChannel = std::move(a);  // a channel left at another size
  b.SyncAlphaChannel(false);
  EXPECT_EQ(b.GetAlphaChannel()->Width(), 4);
  EXPECT_EQ(b.GetAlphaChannel()->Height(), 4);
  EXPECT_TRUE(b.GetAlphaChannel()->Full());
}

namespace {

// Row by row, so pixel (x, y) is at y * width + x, the layout Smooth and Ramps use. A bitmap
// without a channel gets one from this call.
std::vector<uint8_t> ReadAlpha(TIEBitmap& b) {
  TIEBitmap* a = b.GetAlphaChannel();
  std::vector<uint8_t> v;
  for (int y = 0; y < a->Height(); ++y)
    for (int x = 0; x < a->Width(); ++x) v.push_back(a->GetPixels_ie8(x, y));
  return v;
}

// The smoothing pass, computed independently from its description.
std::vector<uint8_t> Smooth(const std::vector<uint8_t>& c, int w, int h) {
  // Neighbours are read from c and results go to a, so no smoothed value feeds into the next
  // pixel.
  std::vector<uint8_t> a = c;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (c[y * w + x] == 0) continue;
      // The edges differ by direction: beyond the left and right sides counts as 0, while above
      // the first row and below the last the edge row is repeated.
      const int left = x > 0 ? c[y * w + x - 1] : 0;
      const int right = x < w - 1 ? c[y * w + x + 1] : 0;
      const int up = c[std::max(y - 1, 0) * w + x];
      const int down = c[std::min(y + 1, h - 1) * w + x];
      // The pixel's own value takes no part except through a repeated edge row. The sum is at most
      // 1020, so the quotient fits a byte.
      a[y * w + x] = static_cast<uint8_t>((left + right + up + down) / 4);
    }
  return a;
}

}  // namespace

TEST(BitmapAlpha, FeatherRampsThenSmooths) {
  TIEBitmap b(10, 10, ie24RGB);
  b.GetAlphaChannel();
  b.FeatherAlphaEdges(4);
  // Before smoothing: row 5 reads 64 128 192 255 255 255 255 192 128 64, rows 0 and 9 read 64 throughout.
  const int ramp[10] = {64, 128, 192, 255, 255, 255, 255, 192, 128, 64};
  std::vector<uint8_t> pre(100);
  // The column passes cap what the row passes left, hence the smaller of the two ramps: (1, 5) is
  // min(128, 255) = 128.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) pre[y * 10 + x] = static_cast<uint8_t>(std::min(ramp[x], ramp[y]));
  EXPECT_EQ(ReadAlpha(b), Smooth(pre, 10, 10));
  EXPECT_EQ(b.GetAlpha(0, 0), (0 + 64 + 64 + 64) / 4);
  EXPECT_EQ(b.GetAlpha(5, 5), 255);
  EXPECT_FALSE(b.GetAlphaChannel()->Full());
}

TEST(BitmapAlpha, FeatherZeroOnlySmooths) {
  TIEBitmap b(3, 3, ie24RGB);
  b.GetAlphaChannel();
  b.SetAlpha(1, 1, 0);
  const std::vector<uint8_t> before = ReadAlpha(b);
  b.FeatherAlphaEdges(0);
  EXPECT_EQ(ReadAlpha(b), Smooth(before, 3, 3));
  EXPECT_EQ(b.GetAlpha(1, 1), 0);  // transparent stays transparent
}

TEST(BitmapAlpha, FeatherDepthIsLimitedSoNothingVanishes) {
  TIEBitmap b(6, 6, ie24RGB);
  b.GetAlphaChannel();
  // An unlimited depth would make the step 256 / 1000 = 0, and a ramp that starts at 0 would then
  // never rise.
  b.FeatherAlphaEdges(1000);
  const std::vector<uint8_t> v = ReadAlpha(b);
  EXPECT_GT(*std::max_element(v.begin(), v.end()), 0);
}

TEST(BitmapAlpha, FeatherOnFileStore) {
  TIEBitmap m(8, 5, ie24RGB), f;
  ASSERT_TRUE(AllocateIn(f, TStorageKind::TempFile, 8, 5, ie24RGB));
  m.GetAlphaChannel();
  // The channel's place is chosen by its own size, so it is forced into a file here and filled
  // again to start opaque like m's.
  f.GetAlphaChannel()->SetMinFileSize(0);
  f.GetAlphaChannel()->fFullReallocate = true;
  f.GetAlphaChannel()->Allocate(8, 5, ie8g);
  f.GetAlphaChannel()->Fill(255);
  ASSERT_EQ(f.GetAlphaChannel()->Location(), ieFile);
  m.FeatherAlphaEdges(3);
  f.FeatherAlphaEdges(3);
  EXPECT_EQ(ReadAlpha(m), ReadAlpha(f));
}

namespace {

// The four ramps as written down: every row left to right and back, then every column down and up.
std::vector<uint8_t> Ramps(std::vector<uint8_t> a, int w, int h, int depth) {
  // depth must be above 0. Depth 3 gives steps of 85; depth 1 gives 256, which the cap turns into
  // 255.
  const int step = 256 / depth;
  auto line = [&](int start, int stride, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      uint8_t& p = a[size_t(start + i * stride)];
      // v starts at 0, climbs one step per pixel and drops at once to any pixel not above it. With
      // step 128, 255 255 255 0 255 becomes 128 255 255 0 128 going forward, then 128 255 128 0
      // 128 coming back. A pixel can also be raised: v 170, step 85 and pixel 200 give 255.
      if (v < p) {
        v = std::min(v + step, 255);
        p = uint8_t(v);
      } else {
        v = p;
      }
    }
  };
  for (int y = 0; y < h; ++y) {
    line(y * w, 1, w);
    line(y * w + w - 1, -1, w);
  }
  // Columns run on the result of the rows, so this order is part of the expected values.
  for (int x = 0; x < w; ++x) {
    line(x, w, h);
    line((h - 1) * w + x, -w, h);
  }
  return a;
}

struct FeatherCase {
  int w, h, depth;
};

// GoogleTest finds this by argument lookup and prints the case with it in failure messages.
void PrintTo(const FeatherCase& c, std::ostream* os) { *os << c.w << "x" << c.h << "_depth" << c.depth; }

class FeatherShapes : public testing::TestWithParam<FeatherCase> {};

}  // namespace

// Blobs of transparency in a picture whose width leaves partial vector steps and column blocks; every
// worker count gives the documented ramps and smoothing.
TEST_P(FeatherShapes, GiveTheDocumentedRampsAndSmoothingOnEveryWorkerCount) {
  const FeatherCase c = GetParam();
  std::vector<uint8_t> start(size_t(c.w) * c.h);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      // Squared distance from (w / 3, h / 2); the hole has a radius of about h / 3. For 1x9 the
      // limit is 81 / 9 = 9, so rows 2 to 6 are transparent. The scattered 200s give the ramps
      // pixels that are neither clear nor opaque.
      const int d = (x - c.w / 3) * (x - c.w / 3) + (y - c.h / 2) * (y - c.h / 2);
      start[size_t(y) * c.w + x] = d < c.h * c.h / 9 ? 0 : ((x * 7 + y * 3) % 11 == 0 ? 200 : 255);
    }
  // Depth 0 skips Ramps, which would divide by it.
  const std::vector<uint8_t> expect = Smooth(c.depth > 0 ? Ramps(start, c.w, c.h, c.depth) : start, c.w, c.h);
  for (int workers : {1, 3, 8}) {
    TIEBitmap b(c.w, c.h, ie24RGB);
    TIEBitmap* a = b.GetAlphaChannel();
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) a->SetPixels_ie8(x, y, start[size_t(y) * c.w + x]);
    WithThreads(workers, [&] { b.FeatherAlphaEdges(c.depth); });
    EXPECT_EQ(ReadAlpha(b), expect) << workers << " workers";
    EXPECT_FALSE(a->Full());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FeatherShapes,
                         testing::Values(FeatherCase{1, 9, 2}, FeatherCase{17, 5, 1}, FeatherCase{33, 40, 2},
                                         FeatherCase{300, 70, 3}, FeatherCase{530, 31, 0}, FeatherCase{64, 64, 255}),
                         [](const testing::TestParamInfo<FeatherCase>& i) {
                           // Test names may hold only letters, digits and underscores, as in
                           // 1x9_depth2.
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_depth" +
                                  std::to_string(i.param.depth);
                         });

TEST(BitmapAlpha, FeatherWithoutRampsSoftensOnlyTheSideColumnsOfAnOpaquePicture) {
  TIEBitmap b(40, 3, ie24RGB);
  b.GetAlphaChannel();
  b.FeatherAlphaEdges(0);
  // Column 0 and the last column average with a 0 beyond the edge; nothing else changes.
  EXPECT_EQ(b.GetAlpha(0, 1), (0 + 255 + 255 + 255) / 4);
  // The top and bottom rows stay at 255 too, since the repeated edge row is itself opaque.
  EXPECT_EQ(b.GetAlpha(20, 1), 255);
  EXPECT_FALSE(b.GetAlphaChannel()->Full());
}
