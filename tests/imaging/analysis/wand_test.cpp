// Magic wand: the outline of one pixel, tolerance limits, rings traced whole or filled with their hole,
// the max filter in both modes, diagonal neighbours, clicks outside the buffer, and the connected fill
// against the pixel-by-pixel seed fill it replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging/bitmap_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/io/duvarezio.h"
#include "imaging/proc/analysis/iewand.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iepixfmt.h"
#include "imaging/util/iesimd.h"
#include "imaging/tone_test_util.h"
#include "wand_reference.h"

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

// A comb (a spine along the top, one-pixel teeth down every other column) has an outline about as long
// as its area is large. Its traced marks come in blocks far below the two bytes a pixel of the box that a
// dense form of them takes: a tight allocation limit leaves the outline as it is, and marks that cannot
// be had at all are a clear error.
TEST(MagicWand, ACombIsOutlinedWithinATightAllocationLimit) {
  const int W = 512, H = 384;
  auto comb = Make24(W, H, [](int x, int y) { return y == 0 || x % 2 == 0 ? Gray(0) : Gray(255); });
  const auto expected = wandref::MagicWandPoints(comb.get(), 0, 0, false, 0);
  ASSERT_GT(expected.size(), size_t(W));
  {
    TAllocLimitScope limit(int64_t(64) << 10);
    EXPECT_EQ(IEMakeMagicWandPoints(comb.get(), 0, 0, false, 0), expected);
  }
  TAllocLimitScope limit(int64_t(1) << 10);
  try {
    IEMakeMagicWandPoints(comb.get(), 0, 0, false, 0);
    ADD_FAILURE() << "no error";
  } catch (const EIEException& e) {
    EXPECT_NE(std::string(e.what()).find("trace the outline"), std::string::npos) << e.what();
  }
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

// The connected fill works on runs of in-tolerance bits, tested per row up front over workers or as the
// fill reaches them; whatever it answers must be what the pixel-by-pixel seed fill it replaced answers:
// the mask's bytes, box and full flag, whether the mask was allocated at all, and the outline's points.
namespace {

struct TWandPicture {
  std::string Name;
  std::shared_ptr<TIEBitmap> Bitmap;
  std::vector<TPoint> Seeds;
};

// Corners, border midpoints, the centre, a few points drawn at random and points just outside.
std::vector<TPoint> SeedsFor(int w, int h, uint32_t seed) {
  std::vector<TPoint> s = {{0, 0},         {w - 1, 0},  {0, h - 1},     {w - 1, h - 1}, {w / 2, 0},
                           {0, h / 2},     {w / 2, h / 2}, {w - 1, h / 2}, {-1, 0},     {w, h - 1},
                           {0, h}};
  std::mt19937 rng(seed);
  for (int i = 0; i < 3; ++i) s.emplace_back(int(rng() % uint32_t(w)), int(rng() % uint32_t(h)));
  return s;
}

TWandPicture Picture(std::string name, std::unique_ptr<TIEBitmap> b, uint32_t seed = 1) {
  const int w = b->Width(), h = b->Height();
  return {std::move(name), std::shared_ptr<TIEBitmap>(std::move(b)), SeedsFor(w, h, seed)};
}

// Random pixels of three levels (10, 100, 120): tolerance 20 joins the two light ones.
std::unique_ptr<TIEBitmap> Levels(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  return Make24(w, h, [&](int, int) {
    const int v[] = {10, 100, 120};
    return Gray(v[rng() % 3]);
  });
}

// Gradients with grain, as the benchmark's photograph: long runs with ragged ends.
std::unique_ptr<TIEBitmap> Grain(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  return Make24(w, h, [&](int x, int y) {
    const int n = int(rng() & 31) - 16;
    return Rgb(std::clamp((x + y) * 255 / (w + h) - n, 0, 255), std::clamp(y * 255 / h + n, 0, 255),
               std::clamp(x * 255 / w + n, 0, 255));
  });
}

// A dark path winding inwards on light ground, one pixel wide with one-pixel gaps between its turns.
std::unique_ptr<TIEBitmap> Spiral(int w, int h) {
  std::vector<std::string> rows(size_t(h), std::string(size_t(w), '.'));
  int x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
  while (x0 <= x1 && y0 <= y1) {
    for (int x = x0; x <= x1; ++x) rows[size_t(y0)][size_t(x)] = '#';
    for (int y = y0; y <= y1; ++y) rows[size_t(y)][size_t(x1)] = '#';
    if (y1 > y0) for (int x = x0; x <= x1; ++x) rows[size_t(y1)][size_t(x)] = '#';
    if (x1 > x0 + 2) for (int y = y0 + 2; y <= y1; ++y) rows[size_t(y)][size_t(x0)] = '#';
    if (y0 + 2 < h) rows[size_t(y0 + 2)][size_t(std::min(x0 + 1, w - 1))] = '#';
    x0 += 2, y0 += 2, x1 -= 2, y1 -= 2;
  }
  return Draw(rows);
}

std::vector<TWandPicture> WandPictures() {
  std::vector<TWandPicture> p;
  p.push_back(Picture("one pixel", Make24(1, 1, [](int, int) { return Gray(50); })));
  p.push_back(Picture("one column", Levels(1, 37, 2)));
  p.push_back(Picture("one row", Levels(130, 1, 3)));
  p.push_back(Picture("ring with a hole", Draw(kRing)));
  p.push_back(Picture("spiral", Spiral(33, 29)));
  // One-pixel dark diagonals: the light strips between them touch only at corners.
  p.push_back(Picture("diagonals", Make24(67, 45, [](int x, int y) { return Gray((x + y) % 4 == 0 ? 10 : 200); })));
  p.push_back(Picture("crossed diagonals",
                      Make24(66, 44, [](int x, int y) { return Gray((x + y) % 5 == 0 || (x - y + 99) % 7 == 0 ? 10 : 200); })));
  p.push_back(Picture("checkerboard", Make24(65, 9, [](int x, int y) { return Gray((x + y) % 2 ? 10 : 200); })));
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{63, 20}, {64, 17}, {65, 19}, {129, 11}, {200, 9}})
    p.push_back(Picture("levels " + std::to_string(w) + "x" + std::to_string(h), Levels(w, h, uint32_t(w * h))));
  // Wide enough that one row's words are tested in several steps as the fill reaches them.
  p.push_back(Picture("grain 1000x40", Grain(1000, 40, 5)));
  p.push_back(Picture("grain 257x130", Grain(257, 130, 6)));
  // Shapes for the outline tracer: light (200) where In(x, y), dark (10) elsewhere.
  const auto shape = [&](std::string name, int w, int h, auto In) {
    p.push_back(Picture(std::move(name), Make24(w, h, [&](int x, int y) { return Gray(In(x, y) ? 200 : 10); })));
  };
  shape("flat 40x23", 40, 23, [](int, int) { return true; });
  shape("flat 1x29", 1, 29, [](int, int) { return true; });
  shape("flat 41x1", 41, 1, [](int, int) { return true; });
  shape("flat 2x2", 2, 2, [](int, int) { return true; });
  // Holes of one pixel, a block, two touching at a corner, and one touching the outside at a corner.
  shape("holes", 31, 17, [](int x, int y) {
    const bool hole = (x == 5 && y == 4) || (x >= 9 && x <= 12 && y >= 3 && y <= 6) || (x == 16 && y == 8) ||
                      (x == 17 && y == 9) || (x == 1 && y == 1) || (x == 29 && y == 15) || (x == 23 && y == 12);
    return !hole && !(x == 0 && y == 0) && !(x == 30 && y == 16);
  });
  // Teeth one pixel wide and one apart hanging from a bar, of varying length, and the same upside down.
  shape("comb", 37, 15, [](int x, int y) { return y == 0 || (x % 2 == 0 && y <= 2 + (x * 7) % 13); });
  shape("comb upside down", 36, 14, [](int x, int y) { return y == 13 || (x % 2 == 1 && 13 - y <= 1 + (x * 5) % 12); });
  // Staircases: below the falling diagonal (the box's top-left corner lies outside the area) and above
  // the rising one, in steps of one and of several pixels.
  shape("staircase falling", 33, 27, [](int x, int y) { return x + y >= 30; });
  shape("staircase rising", 27, 33, [](int x, int y) { return y <= x; });
  shape("staircase coarse", 40, 30, [](int x, int y) { return x / 3 + y / 2 >= 12; });
  // A cross touching every border with the corners cut away, and a frame along the borders.
  shape("cross", 29, 21, [](int x, int y) { return (x >= 11 && x <= 16) || (y >= 8 && y <= 12); });
  shape("frame", 30, 20, [](int x, int y) { return x == 0 || y == 0 || x == 29 || y == 19 || (x == 15 && y == 10); });
  return p;
}

struct TMaskState {
  bool Allocated;
  std::vector<uint8_t> Bytes;
  int32_t X1, Y1, X2, Y2;
  bool Full;
  bool operator==(const TMaskState&) const = default;
};
TMaskState StateOf(TIEMask& m) {
  TMaskState s{m.HasBits(), {}, m.fX1, m.fY1, m.fX2, m.fY2, m.fFull};
  if (s.Allocated) s.Bytes.assign(m.GetBits(), m.GetBits() + m.Rowlen() * m.Height());
  return s;
}

// The masks a fill starts from: fresh 8-bit and 1-bit ones, an 8-bit one already marked and full, and one
// smaller than the picture (the fill is clipped to it).
enum TMaskStart { msFresh8, msFresh1, msMarkedFull8, msSmaller8 };
void StartMask(TIEMask& m, TMaskStart start, int w, int h) {
  switch (start) {
    case msFresh8: m.AllocateBits(w, h, 8); break;
    case msFresh1: m.AllocateBits(w, h, 1); break;
    case msMarkedFull8:
      m.AllocateBits(w, h, 8);
      m.SetPixel(w / 3, h / 2, 40);
      m.fFull = true;
      break;
    case msSmaller8: m.AllocateBits(std::max(1, w - 3), std::max(1, h - 2), 8); break;
  }
}

// Starting masks with the intensities painted into them: setting and clearing in both depths, a full
// mask that an intensity below 255 leaves no longer full, and clipping.
const std::pair<TMaskStart, int> kMaskStarts[] = {{msFresh8, 255},     {msFresh1, 255},     {msFresh1, 0},
                                                  {msMarkedFull8, 77}, {msMarkedFull8, 0}, {msSmaller8, 255}};

// Workers for the up-front test: 1 (rows tested as the fill reaches them) or several, whatever the size.
struct TWorkersScope {
  int32_t MaxThreads = IEGlobalSettings().ImageProcMaxThreads();
  int64_t MinSize = IEGlobalSettings().ImageProcThreadsMinSize;
  explicit TWorkersScope(int Workers) {
    IEGlobalSettings().SetImageProcMaxThreads(Workers);
    IEGlobalSettings().ImageProcThreadsMinSize = 0;
  }
  ~TWorkersScope() {
    IEGlobalSettings().SetImageProcMaxThreads(MaxThreads);
    IEGlobalSettings().ImageProcThreadsMinSize = MinSize;
  }
};

// Compares the fill with the old one on every seed of a picture under the tolerances given, both max
// filter settings and every starting mask; the outline too when Outline.
void ExpectAsTheOldFill(const TWandPicture& p, const std::vector<int>& tolerances, bool Outline) {
  TIEBitmap* b = p.Bitmap.get();
  const int w = b->Width(), h = b->Height();
  for (const TPoint& s : p.Seeds)
    for (const int t : tolerances)
      for (const bool mf : {false, true}) {
        SCOPED_TRACE(p.Name + " seed " + std::to_string(s.X) + "," + std::to_string(s.Y) + " tolerance " +
                     std::to_string(t) + (mf ? " max filter" : ""));
        for (const auto& [start, intensity] : kMaskStarts) {
          TIEMask ours, old;
          StartMask(ours, start, w, h);
          StartMask(old, start, w, h);
          _MakeMagicWandPointsEx(b, s.X, s.Y, mf, t, &ours, intensity);
          wandref::MagicWandMask(b, s.X, s.Y, mf, t, &old, intensity);
          ASSERT_TRUE(StateOf(ours) == StateOf(old)) << "mask start " << int(start) << " intensity " << intensity;
        }
        if (Outline) {
          const auto pts = IEMakeMagicWandPoints(b, s.X, s.Y, mf, t);
          ASSERT_EQ(pts, wandref::MagicWandPoints(b, s.X, s.Y, mf, t));
        }
      }
}

}  // namespace

// Workers for the up-front test, and the vector kernels allowed (0: the plain loops only).
struct TFillPath {
  int Workers, Level;
};
void PrintTo(const TFillPath& c, std::ostream* os) { *os << c.Workers << " workers, vector level " << c.Level; }
class MagicWandAsTheOldFill : public ::testing::TestWithParam<TFillPath> {
 protected:
  TWorkersScope workers{GetParam().Workers};
  TIEVectorLevelScope level{GetParam().Level};
};

TEST_P(MagicWandAsTheOldFill, OnPicturesWithHolesSpiralsDiagonalsAndGrain) {
  for (const TWandPicture& p : WandPictures()) ExpectAsTheOldFill(p, {-1, 0, 20, 40, 255}, true);
}

TEST_P(MagicWandAsTheOldFill, OnEveryPixelFormat) {
  for (const TIEPixelFormat f : {ie1g, ie8p, ie8g, ie16g, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB}) {
    for (TWandPicture p : {Picture("levels 65x19", Levels(65, 19, 9)), Picture("grain 130x21", Grain(130, 21, 7))}) {
      auto c = std::make_shared<TIEBitmap>();
      c->Assign(p.Bitmap.get());
      ASSERT_TRUE(c->ConvertToPixelFormat(f));
      if (f == ie32RGB) c->AlphaChannel()->Fill(128);
      p.Bitmap = c;
      p.Name += " format " + std::to_string(int(f));
      p.Seeds.resize(7);  // corners, border midpoints, centre
      ExpectAsTheOldFill(p, {0, 20, 40}, true);
    }
  }
}

TEST_P(MagicWandAsTheOldFill, OnAPhotograph) {
  if (!std::filesystem::exists(IE_PHOTOS_DIR "/coffee.png")) GTEST_SKIP() << "no test photographs";
  TWandPicture p{"coffee", std::make_shared<TIEBitmap>(), {}};
  TDuvarEzIO io(p.Bitmap.get());
  ASSERT_TRUE(io.LoadFromFile(std::string(IE_PHOTOS_DIR "/coffee.png")));
  ASSERT_EQ(p.Bitmap->PixelFormat(), ie24RGB);
  const int w = p.Bitmap->Width(), h = p.Bitmap->Height();
  p.Seeds = {{w / 2, h / 2}, {10, 10}, {w - 1, h - 1}, {w / 3, 2 * h / 3}};
  ExpectAsTheOldFill(p, {0, 20, 40}, true);
}

INSTANTIATE_TEST_SUITE_P(Paths, MagicWandAsTheOldFill,
                         ::testing::Values(TFillPath{1, 3}, TFillPath{3, 3}, TFillPath{1, 0}),
                         [](const auto& i) {
                           return std::to_string(i.param.Workers) + "workers_level" + std::to_string(i.param.Level);
                         });

// The colour range and the whole-picture wand split their rows over bands: several workers mark exactly
// what one does, and a picture without an inside pixel still leaves the mask unallocated.
TEST(MaskColorRange, BandsMarkWhatOneWorkerMarks) {
  std::mt19937 rng(21);
  auto b = Make24(131, 57, [&](int, int) { return Gray(int(95 + rng() % 11)); });
  for (const int bits : {1, 8})
    for (const int intensity : {0, 1, 200}) {
      SCOPED_TRACE(std::to_string(bits) + "-bit mask, intensity " + std::to_string(intensity));
      TMaskState states[2];
      for (const int workers : {1, 3}) {
        TWorkersScope scope(workers);
        TIEMask m;
        m.AllocateBits(b->Width(), b->Height(), bits);
        m.SetPixel(3, 50, 255);
        m.fFull = true;
        IEMaskColorRange(b.get(), Gray(98), Gray(101), &m, intensity);
        _MakeMagicWandPointsEx2(b.get(), 7, 40, 1, &m, intensity);
        states[workers == 1 ? 0 : 1] = StateOf(m);
      }
      EXPECT_TRUE(states[0] == states[1]);
      EXPECT_TRUE(states[0].Allocated);
    }
  TWorkersScope scope(3);
  TIEMask none;
  none.AllocateBits(b->Width(), b->Height(), 8);
  IEMaskColorRange(b.get(), Gray(0), Gray(90), &none, 255);
  EXPECT_FALSE(none.HasBits());
  EXPECT_TRUE(none.IsEmpty());
}
