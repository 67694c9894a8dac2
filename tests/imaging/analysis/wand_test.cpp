// Magic wand: the outline of one pixel, tolerance limits, rings traced whole or filled with their hole,
// the max filter in both modes, diagonal neighbours and clicks outside the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/proc/analysis/iewand.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesimd.h"
#include "imaging/tone_test_util.h"

namespace {

// A picture drawn from rows of characters: '#' dark (10), '.' light (200), 'o' 190.
std::unique_ptr<TIEBitmap> Draw(const std::vector<std::string>& rows) {
  return Make24(int(rows[0].size()), int(rows.size()), [&](int x, int y) {
    const char c = rows[size_t(y)][size_t(x)];
    return Gray(c == '#' ? 10 : c == 'o' ? 190 : 200);
  });
}

std::vector<std::string> MaskRows(const TIEMask& m) {
  std::vector<std::string> r;
  for (int y = 0; y < m.Height(); ++y) {
    std::string s;
    for (int x = 0; x < m.Width(); ++x) s += m.GetPixel(x, y) ? '#' : '.';
    r.push_back(s);
  }
  return r;
}

std::unique_ptr<TIEMask> NewMask(TIEBitmap& b) {
  auto m = std::make_unique<TIEMask>();
  m->AllocateBits(b.Width(), b.Height(), 8);
  return m;
}

using Corners = std::set<std::pair<int, int>>;
Corners CornersOf(const std::vector<TPoint>& pts) {
  Corners c;
  for (const TPoint& p : pts) c.insert({p.X, p.Y});
  return c;
}

const std::vector<std::string> kRing = {
    ".......",
    ".#####.",
    ".#...#.",
    ".#...#.",
    ".#####.",
    ".......",
};

}  // namespace

TEST(MagicWand, OnePixelIsOutlinedAlongItsCorners) {
  auto b = Make24(12, 12, [](int x, int y) { return x == 5 && y == 7 ? Gray(0) : Gray(255); });
  const auto pts = IEMakeMagicWandPoints(b.get(), 5, 7, false, 0);
  ASSERT_FALSE(pts.empty());
  EXPECT_EQ(pts.front(), TPoint(5, 7));
  EXPECT_EQ(CornersOf(pts), (Corners{{5, 7}, {6, 7}, {6, 8}, {5, 8}}));
}

TEST(MagicWand, RectangleOutlineHasItsFourCorners) {
  auto b = Draw({"......", ".###..", ".###..", "......"});
  EXPECT_EQ(CornersOf(IEMakeMagicWandPoints(b.get(), 2, 1, false, 0)), (Corners{{1, 1}, {4, 1}, {4, 3}, {1, 3}}));
}

TEST(MagicWand, ToleranceLimitsEachChannel) {
  auto b = Draw({"..o#"});
  auto m = NewMask(*b);
  _MakeMagicWandPointsEx(b.get(), 0, 0, false, 0, m.get(), 255);
  EXPECT_EQ(MaskRows(*m), (std::vector<std::string>{"##.."}));
  _MakeMagicWandPointsEx(b.get(), 0, 0, false, 10, m.get(), 255);
  EXPECT_EQ(MaskRows(*m), (std::vector<std::string>{"###."}));
  _MakeMagicWandPointsEx(b.get(), 0, 0, false, 255, m.get(), 255);
  EXPECT_EQ(MaskRows(*m), (std::vector<std::string>{"####"}));
  EXPECT_EQ(m->X1(), 0);
  EXPECT_EQ(m->X2(), 3);
}

TEST(MagicWand, RingInclusiveOutlinesTheWholeRingExclusiveLeavesTheHole) {
  auto b = Draw(kRing);
  EXPECT_EQ(CornersOf(IEMakeMagicWandPoints(b.get(), 1, 1, false, 0)), (Corners{{1, 1}, {6, 1}, {6, 5}, {1, 5}}));
  auto m = NewMask(*b);
  _MakeMagicWandPointsEx(b.get(), 1, 1, false, 0, m.get(), 200);
  EXPECT_EQ(MaskRows(*m), (std::vector<std::string>{".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."}));
  EXPECT_EQ(m->GetPixel(3, 1), 200);
}

TEST(MagicWand, MaxFilterWidensTheMaskButNotTheOutlinesBox) {
  auto b = Draw({"......", "..#...", "......"});
  auto m = NewMask(*b);
  _MakeMagicWandPointsEx(b.get(), 2, 1, true, 0, m.get(), 255);
  EXPECT_EQ(MaskRows(*m), (std::vector<std::string>{".###..", ".###..", ".###.."}));
  // The outline of a lone pixel stays within its own box with the max filter.
  auto g = Draw({"#.#"});
  EXPECT_EQ(CornersOf(IEMakeMagicWandPoints(g.get(), 0, 0, true, 0)), (Corners{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  auto edge = Draw({"#.", ".."});
  auto me = NewMask(*edge);
  _MakeMagicWandPointsEx(edge.get(), 0, 0, true, 0, me.get(), 255);
  EXPECT_EQ(MaskRows(*me), (std::vector<std::string>{"##", "##"}));
}

TEST(MagicWand, DiagonalNeighboursAreApart) {
  auto b = Draw({"#.", ".#"});
  auto m = NewMask(*b);
  _MakeMagicWandPointsEx(b.get(), 0, 0, false, 0, m.get(), 255);
  EXPECT_EQ(MaskRows(*m), (std::vector<std::string>{"#.", ".."}));
  EXPECT_EQ(CornersOf(IEMakeMagicWandPoints(b.get(), 1, 1, false, 0)), (Corners{{1, 1}, {2, 1}, {2, 2}, {1, 2}}));
}

TEST(MagicWand, GlobalTakesEverySimilarPixel) {
  auto b = Draw(kRing);
  auto m = NewMask(*b);
  _MakeMagicWandPointsEx2(b.get(), 0, 0, 0, m.get(), 255);
  EXPECT_EQ(MaskRows(*m), (std::vector<std::string>{"#######", "#.....#", "#.###.#", "#.###.#", "#.....#", "#######"}));
  auto all = NewMask(*b);
  _MakeMagicWandPointsEx2(b.get(), 3, 3, 255, all.get(), 255);
  EXPECT_EQ(all->X1(), 0);
  EXPECT_EQ(all->Y2(), 5);
}

TEST(MagicWand, ClicksOutsideChangeNothing) {
  auto b = Draw(kRing);
  auto m = NewMask(*b);
  EXPECT_TRUE(IEMakeMagicWandPoints(b.get(), -1, 0, false, 10).empty());
  EXPECT_TRUE(IEMakeMagicWandPoints(b.get(), 0, 6, false, 10).empty());
  _MakeMagicWandPointsEx(b.get(), 7, 0, false, 10, m.get(), 255);
  _MakeMagicWandPointsEx2(b.get(), 0, -3, 10, m.get(), 255);
  EXPECT_TRUE(m->IsEmpty());
}

TEST(MagicWand, OtherFormatsAreReadAsTheirColours) {
  TIEBitmap g(4, 1, ie8g);
  g.SetPixels_ie8(0, 0, 10);
  g.SetPixels_ie8(1, 0, 12);
  g.SetPixels_ie8(2, 0, 40);
  g.SetPixels_ie8(3, 0, 11);
  auto m = NewMask(g);
  _MakeMagicWandPointsEx(&g, 0, 0, false, 2, m.get(), 255);
  EXPECT_EQ(MaskRows(*m), (std::vector<std::string>{"##.."}));
}

// The colour range marks exactly what SetPixel pixel by pixel would, box and full flag included, in 1-bit
// and 8-bit masks; a row width that is not a multiple of 8 checks the bit packing's tail.
class MaskColorRange : public ::testing::TestWithParam<int> {};

TEST_P(MaskColorRange, MarksWhatSetPixelWouldAndIgnoresAnEmptyRange) {
  const std::vector<std::string> rows = {
      ".....................................",
      "...ooo.......#.........oo..........o.",
      "o..........ooooooooooo...............",
      ".....................................",
  };
  auto b = Draw(rows);
  const int bpp = GetParam(), value = bpp == 1 ? 1 : 128;
  TIEMask ours, ref;
  ours.AllocateBits(b->Width(), b->Height(), bpp);
  ref.AllocateBits(b->Width(), b->Height(), bpp);
  ours.fFull = ref.fFull = true;
  IEMaskColorRange(b.get(), TRGB{185, 185, 185}, TRGB{195, 195, 195}, &ours, value);
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x)
      if (rows[size_t(y)][size_t(x)] == 'o') ref.SetPixel(x, y, value);
  EXPECT_EQ(MaskRows(ours), MaskRows(ref));
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x) ASSERT_EQ(ours.GetPixel(x, y), ref.GetPixel(x, y)) << x << "," << y;
  EXPECT_EQ(ours.X1(), 0);
  EXPECT_EQ(ours.Y1(), 1);
  EXPECT_EQ(ours.X2(), 35);
  EXPECT_EQ(ours.Y2(), 2);
  EXPECT_EQ(ours.fFull, ref.fFull);
  // A channel whose low end exceeds its high end selects nothing.
  TIEMask none;
  none.AllocateBits(b->Width(), b->Height(), bpp);
  IEMaskColorRange(b.get(), TRGB{195, 185, 185}, TRGB{185, 195, 195}, &none, value);
  EXPECT_TRUE(none.IsEmpty());
}
INSTANTIATE_TEST_SUITE_P(BitsPerPixel, MaskColorRange, ::testing::Values(1, 8),
                         [](const auto& i) { return std::to_string(i.param) + "bit"; });

// Random rows of widths around the 32-pixel steps, each channel on, just inside or just outside the
// box's edges, over a mask holding earlier marks: every vector path leaves the bytes, box and full flag
// that SetPixel on each inside pixel leaves, clearing (intensity 0) included.
namespace {
struct TRangeCase {
  int Bits, Intensity, Level;
};
void PrintTo(const TRangeCase& c, std::ostream* os) {
  *os << c.Bits << "-bit mask, intensity " << c.Intensity << ", vector level " << c.Level;
}
}  // namespace
class MaskColorRangePaths : public ::testing::TestWithParam<TRangeCase> {};

TEST_P(MaskColorRangePaths, MarkWhatSetPixelWouldOnRandomRowsOfEveryTailWidth) {
  const TRangeCase c = GetParam();
  const TRGB lo = CreateRGB(7, 100, 30), hi = CreateRGB(250, 100, 60);
  std::mt19937 rng(11);
  const auto near = [&](uint8_t l, uint8_t h) {
    const uint8_t v[] = {uint8_t(l - 1), l, uint8_t((l + h) / 2), h, uint8_t(h + 1)};
    return v[rng() % 5];
  };
  for (int w : {1, 5, 31, 32, 33, 63, 64, 95, 97, 130}) {
    auto b = Make24(w, 6, [&](int, int) { return CreateRGB(near(lo.r, hi.r), near(lo.g, hi.g), near(lo.b, hi.b)); });
    TIEMask ours, ref;
    ours.AllocateBits(w, 6, c.Bits);
    ref.AllocateBits(w, 6, c.Bits);
    ours.fFull = ref.fFull = true;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < w; ++x)
        if (rng() % 3 == 0) {
          const int v = int(rng() % 255) + 1;
          ours.SetPixel(x, y, v);
          ref.SetPixel(x, y, v);
        }
    {
      TIEVectorLevelScope scope(c.Level);
      IEMaskColorRange(b.get(), lo, hi, &ours, c.Intensity);
    }
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB p = b->GetPixels(x, y);
        if (p.r >= lo.r && p.r <= hi.r && p.g >= lo.g && p.g <= hi.g && p.b >= lo.b && p.b <= hi.b)
          ref.SetPixel(x, y, c.Intensity);
      }
    for (int y = 0; y < 6; ++y)
      ASSERT_EQ(std::memcmp(ours.GetScanLine(y), ref.GetScanLine(y), size_t(ref.Rowlen())), 0) << "width " << w << " row " << y;
    EXPECT_EQ(ours.X1(), ref.X1()) << "width " << w;
    EXPECT_EQ(ours.Y1(), ref.Y1()) << "width " << w;
    EXPECT_EQ(ours.X2(), ref.X2()) << "width " << w;
    EXPECT_EQ(ours.Y2(), ref.Y2()) << "width " << w;
    EXPECT_EQ(ours.fFull, ref.fFull) << "width " << w;
  }
}
INSTANTIATE_TEST_SUITE_P(Paths, MaskColorRangePaths,
                         ::testing::Values(TRangeCase{1, 1, 2}, TRangeCase{1, 0, 2}, TRangeCase{8, 128, 2},
                                           TRangeCase{8, 255, 2}, TRangeCase{8, 0, 2}, TRangeCase{1, 1, 0},
                                           TRangeCase{1, 0, 0}, TRangeCase{8, 128, 0}),
                         [](const auto& i) {
                           return std::to_string(i.param.Bits) + "bit_intensity" + std::to_string(i.param.Intensity) +
                                  "_level" + std::to_string(i.param.Level);
                         });
