// Speck removal and kFill on 1-bit pictures.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/document/iedocument.h"

namespace {

// A w x h ie1g picture, white where f(x, y) is true.
template <typename F>
std::unique_ptr<TIEBitmap> Make1(int w, int h, F f) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie1g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixels_ie1g(x, y, f(x, y));
  return b;
}

// Row by row from the top, so pixel (x, y) stands at index y * Width() + x; the border check of
// the kFill tests relies on this order.
std::vector<bool> Bits(TIEBitmap& b) {
  std::vector<bool> r;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) r.push_back(b.GetPixels_ie1g(x, y));
  return r;
}

// Lets a test spell out a small shape as a list of its pixels.
bool In(int x, int y, std::initializer_list<std::pair<int, int>> pts) {
  for (auto [px, py] : pts)
    if (px == x && py == y) return true;
  return false;
}

}  // namespace

// ---- isolated pixels -------------------------------------------------------------------------------------------------

TEST(RemoveIsolatedPixels, ZeroPixelsChangesNothingAndTakesNoUndo) {
  auto b = Make1(8, 8, [](int x, int y) { return !(x == 3 && y == 3); });
  const auto before = Bits(*b);
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(b.get());
  p.SetAutoUndo(true);
  // A limit of 0 has to return before the undo copy is taken, otherwise the user would get an undo
  // step that restores nothing.
  p.RemoveIsolatedPixels(0, 0);
  EXPECT_EQ(Bits(*b), before);
  EXPECT_EQ(p.UndoCount(), 0);
  // The first argument is the colour of the noise, 0 for black, and the second the largest region
  // that still counts as noise. The speck turns white.
  p.RemoveIsolatedPixels(0, 4);
  EXPECT_TRUE(b->GetPixels_ie1g(3, 3));
  EXPECT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoCaptions(0), String(u"Remove Isolated Pixels"));
}

TEST(RemoveIsolatedPixels, SpecksUpToTheLimitGoAndLargerRegionsStay) {
  // A 4-pixel speck, two 3-pixel specks touching only at a corner, and a 5-pixel region.
  auto b = Make1(20, 12, [](int x, int y) {
    // The two bars meet at (10, 2) and (11, 3) by a corner. If diagonal contact joined them, they
    // would form one region of 6 pixels and stay under the limit of 4. As separate regions of 3
    // they go.
    return !In(x, y, {{2, 2}, {3, 2}, {2, 3}, {3, 3}, {8, 2}, {9, 2}, {10, 2}, {11, 3}, {12, 3}, {13, 3}, {2, 8},
                      {3, 8}, {4, 8}, {5, 8}, {6, 8}});
  });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->RemoveIsolatedPixels(0, 4);
  // The square of 4 pixels is exactly at the limit, so the limit is inclusive.
  for (auto [x, y] : {std::pair{2, 2}, {3, 3}, {8, 2}, {10, 2}, {11, 3}, {13, 3}})
    EXPECT_TRUE(b->GetPixels_ie1g(x, y)) << x << "," << y;
  for (int x = 2; x <= 6; ++x) EXPECT_FALSE(b->GetPixels_ie1g(x, 8)) << x;
}

TEST(RemoveIsolatedPixels, WhiteNoiseAndComponentsFollowedBeyondTheRectangle) {
  // Black page, a white bar of 6 pixels across x = 5 and a lone white pixel; only x < 6 is searched.
  auto b = Make1(12, 6, [](int x, int y) { return (y == 2 && x >= 3 && x <= 8) || (x == 1 && y == 4); });
  // Just three pixels of the bar, x = 3 to 5, lie inside the rectangle. Counting those alone would
  // stay within the limit of 4 and erase them, so the bar survives only because its full 6 pixels
  // are counted.
  IERemoveIsolatedPixels1Bit(b.get(), 0, 0, 6, 6, true, 4);
  EXPECT_FALSE(b->GetPixels_ie1g(1, 4));
  for (int x = 3; x <= 8; ++x) EXPECT_TRUE(b->GetPixels_ie1g(x, 2)) << x;
  // With a limit of 6 the bar goes, also its part outside the rectangle.
  IERemoveIsolatedPixels1Bit(b.get(), 0, 0, 6, 6, true, 6);
  for (int x = 3; x <= 8; ++x) EXPECT_FALSE(b->GetPixels_ie1g(x, 2)) << x;
}

TEST(RemoveIsolatedPixels, ManySpecksGiveTheSameResultAsOneByOne) {
  // Bars of 1 to 6 black pixels, one per 10 x 10 cell, inside a black frame that stays.
  auto page = [] {
    return Make1(120, 90, [](int x, int y) {
      // The frame is two pixels wide and far larger than the limit.
      if (x < 2 || y < 2 || x > 117 || y > 87) return false;
      // The size depends on the cell, column plus row: cell (2, 1) gives 1 + 3 = 4, just within
      // the limit, and cell (4, 1) gives 1 + 5 = 6, which stays.
      const int size = 1 + (x / 10 + y / 10) % 6;
      // Bars in the leftmost cells begin at x = 2, right beside the frame, so they are part of its
      // region and stay whatever their size.
      return !(y % 10 == 5 && x % 10 >= 2 && x % 10 < 2 + size);
    });
  };
  auto all = page();
  IERemoveIsolatedPixels1Bit(all.get(), 0, 0, 120, 90, false, 4);
  auto single = page();
  // The reference result takes one call per black pixel with a rectangle of one pixel. It relies
  // on regions being followed beyond the rectangle, and it shows that removing one speck in the
  // combined call does not disturb the next.
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x)
      if (!single->GetPixels_ie1g(x, y)) IERemoveIsolatedPixels1Bit(single.get(), x, y, x + 1, y + 1, false, 4);
  EXPECT_EQ(Bits(*all), Bits(*single));
  EXPECT_FALSE(all->GetPixels_ie1g(0, 0));  // the frame
  EXPECT_TRUE(all->GetPixels_ie1g(22, 15));  // a bar of 3
  EXPECT_FALSE(all->GetPixels_ie1g(42, 15));  // a bar of 6
}

TEST(BlackWhiteFloodFill, FindsThe4ConnectedComponentAndItsBox) {
  auto b = Make1(6, 5, [](int x, int y) { return In(x, y, {{1, 1}, {2, 1}, {2, 2}, {2, 3}, {3, 3}, {4, 4}}); });
  TIEBlackWhiteFloodFill f(b.get());
  f.Process(1, 1, false);
  EXPECT_EQ(f.PixelCount(), 5);
  // Right and bottom are the last column and row of the region itself, not one past them as is
  // usual for a TRect.
  EXPECT_EQ(f.Rect(), TRect(1, 1, 3, 3));
  // The map has one entry per pixel in rows of the bitmap's width, here 6, with 1 for the pixels
  // of the last fill.
  EXPECT_EQ(f.Map()[3 * 6 + 3], 1);
  EXPECT_EQ(f.Map()[4 * 6 + 4], 0);  // diagonal neighbour only
  // With true the fill also changes the picture: the white pixel is black afterwards.
  f.Process(4, 4, true);
  EXPECT_EQ(f.PixelCount(), 1);
  EXPECT_EQ(f.Map()[1 * 6 + 1], 0);  // the previous fill's marks are gone
  EXPECT_FALSE(b->GetPixels_ie1g(4, 4));
  // A start outside the bitmap is allowed and finds nothing.
  f.Process(9, 9, false);
  EXPECT_EQ(f.PixelCount(), 0);
}

// ---- kFill ---------------------------------------------------------------------------------------------------------

struct RingCase {
  // pack holds the eight neighbours as bits. 0x22 is bits 1 and 5, top and bottom, so the centre
  // is the link between two arms; 0x08 is the right neighbour alone, a line end; 0x07 is the top
  // side with both its corners; 0x0B is top-left, top and right with one corner.
  uint32_t pack;
  // onFill tells the pass: true asks whether an off pixel turns on, false whether an on pixel
  // turns off. fills is the expected answer.
  bool onFill, cFlag, eFlag, fills;
  const char* what;
};
// Shows the name of the case in the output instead of the raw bytes of the struct.
void PrintTo(const RingCase& c, std::ostream* os) { *os << c.what; }

class KFillRing : public testing::TestWithParam<RingCase> {};

TEST_P(KFillRing, ThreeByThreeWindow) {
  const RingCase& c = GetParam();
  // The two flags travel in the record, while the ring, the window size and the kind of pass are
  // plain arguments.
  kf_rec rec;
  rec.cFlag = c.cFlag;
  rec.eFlag = c.eFlag;
  EXPECT_EQ(kf_filltest(rec, c.pack, 3, c.onFill), c.fills);
}

// Ring bits clockwise from the top-left: 0 TL, 1 T, 2 TR, 3 R, 4 BR, 5 B, 6 BL, 7 L (1 = on).
INSTANTIATE_TEST_SUITE_P(
    Patterns, KFillRing,
    testing::Values(RingCase{0x00, false, true, true, true, "all_off_removes_a_speck"},
                    RingCase{0xFF, true, true, true, true, "all_on_fills_a_hole"},
                    RingCase{0xFF, false, false, false, false, "all_on_keeps_an_on_pixel"},
                    RingCase{0x08, false, false, false, true, "line_end_goes_without_end_points"},
                    RingCase{0x08, false, false, true, false, "line_end_stays_with_end_points"},
                    RingCase{0x22, false, false, false, true, "two_arms_go_without_connectivity"},
                    RingCase{0x22, false, true, false, false, "two_arms_stay_with_connectivity"},
                    RingCase{0x07, false, true, false, true, "three_on_at_the_top_with_two_corners"},
                    RingCase{0x0B, false, true, false, false, "three_on_with_one_corner"}),
    [](const testing::TestParamInfo<RingCase>& i) { return std::string(i.param.what); });

TEST(KFill, OneIterationIsOneOffPass) {
  // A lone white pixel on black, and a white block with a black hole in it.
  auto b = Make1(16, 12, [](int x, int y) {
    if (x == 3 && y == 3) return true;
    // A 5 x 5 block whose hole is a single pixel, so the eight neighbours of the hole are all
    // white.
    return x >= 8 && x <= 12 && y >= 3 && y <= 7 && !(x == 10 && y == 5);
  });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->SetAutoUndo(true);
  p->RemoveNoise(1, false);
  EXPECT_FALSE(b->GetPixels_ie1g(3, 3));
  EXPECT_FALSE(b->GetPixels_ie1g(10, 5));  // an on pass would fill it
  // The corner of the block has three white neighbours, right, below and diagonal, and must not be
  // eaten away.
  EXPECT_TRUE(b->GetPixels_ie1g(8, 3));
  EXPECT_EQ(p->UndoCaptions(0), String(u"Remove Noise"));
  // More passes fill the hole too.
  p->RemoveNoise(4, false);
  EXPECT_TRUE(b->GetPixels_ie1g(10, 5));
}

TEST(KFill, OutermostRowsAndColumnsNeverChange) {
  // Column 0 and row 6 are fully white and the rest is scattered, which gives many border pixels a
  // neighbourhood that would change them if they were tested.
  auto b = Make1(9, 7, [](int x, int y) { return (x * 7 + y * 3) % 5 == 0 || x == 0 || y == 6; });
  const auto before = Bits(*b);
  // A pixel is tested by the ring around it, which the border pixels do not have in full. Ten
  // iterations give any change at the border the chance to show.
  _kf_kfill(b.get(), true, true, 10, 3, false);
  const auto after = Bits(*b);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      if (x == 0 || y == 0 || x == 8 || y == 6) {
        EXPECT_EQ(after[size_t(y * 9 + x)], before[size_t(y * 9 + x)]) << x << "," << y;
      }
}

TEST(KFill, GrayPictureComesBackBlackAndWhiteInside) {
  TIEBitmap g(10, 8, ie8g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) g.SetPixels_ie8(x, y, uint8_t(x * 25 + y));
  _kf_kfill(&g, false, false, 3, 3, false);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const int v = g.GetPixels_ie8(x, y);
      // The border keeps its old grays, so the result as a whole is not a two-level picture.
      if (x == 0 || y == 0 || x == 9 || y == 7)
        EXPECT_EQ(v, x * 25 + y);
      else
        EXPECT_TRUE(v == 0 || v == 255) << x << "," << y << " " << v;
    }
}

TEST(KFill, WindowsOutsideThreeToSevenChangeNothing) {
  auto b = Make1(8, 8, [](int x, int y) { return x == 4 && y == 4; });
  for (int k : {2, 8, 12}) {
    _kf_kfill(b.get(), false, false, 3, k, false);
    EXPECT_TRUE(b->GetPixels_ie1g(4, 4)) << k;
  }
  // The same speck goes with a size inside the range, which proves that the loop above left it
  // because of the window and not because of the picture. Around (4, 4) a window of 5 covers 2 to
  // 6 and fits.
  _kf_kfill(b.get(), false, false, 3, 5, false);
  EXPECT_FALSE(b->GetPixels_ie1g(4, 4));
}

TEST(KFill, InvertedPictureRemovesBlackSpecks) {
  auto b = Make1(8, 8, [](int x, int y) { return !(x == 4 && y == 4); });
  // The last argument inverts the picture before and after the passes. The black speck is then a
  // lone white pixel, which the single off pass removes.
  _kf_kfill(b.get(), true, true, 1, 3, true);
  EXPECT_TRUE(b->GetPixels_ie1g(4, 4));
  EXPECT_TRUE(b->GetPixels_ie1g(0, 0));  // inverted twice
}

TEST(KFill, RefusedFormatLeavesTheUndoListAlone) {
  TIEBitmap b(8, 8, ie24RGB);
  b.Fill(0.0);
  auto p = TDuvarEzProc::CreateFromBitmap(&b);
  p->SetAutoUndo(true);
  // With automatic conversion switched off, a 24-bit picture cannot be brought to a format that
  // the filter takes, so the call has to give up before it saves an undo copy.
  p->SetAutoConvertFormat(false);
  p->RemoveNoise(2, false);
  EXPECT_EQ(p->UndoCount(), 0);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  p->RemoveNoise(0, false);
  EXPECT_EQ(p->UndoCount(), 0);
}
