// Morphology against the window scan written out plainly: every pixel of the rectangle scans its
// (2W + 1)^2 clamped window, row by row, and takes the first strictly better grey. Pictures with few
// grey levels make ties everywhere, so the first-in-scan-order rule and the centre rule are both pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"

#include "imaging/proc_threads_util.h"
#include "imaging/tone_test_util.h"

namespace {

int GreyOf(const TRGB& p) {
  const auto& s = IEGlobalSettings();
  const int64_t v = (int64_t(p.r) * s.RedToGrayCoef + int64_t(p.g) * s.GreenToGrayCoef + int64_t(p.b) * s.BlueToGrayCoef) / 100;
  return int(std::clamp<int64_t>(v, 0, 255));
}

// One pass over the rectangle, reading a snapshot of the picture taken before it.
void ReferencePass(TIEBitmap& b, int W, bool Max, int x1, int y1, int x2, int y2) {
  const bool bits = b.PixelFormat() == ie1g;
  const int ww = x2 - x1, hh = y2 - y1;
  std::vector<TRGB> col(size_t(ww) * hh);
  std::vector<int> g(size_t(ww) * hh);
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < ww; ++x) {
      const size_t i = size_t(y) * ww + x;
      if (bits) {
        g[i] = b.GetPixels_ie1g(x1 + x, y1 + y) ? 255 : 0;
      } else {
        col[i] = b.GetPixels_ie24RGB(x1 + x, y1 + y);
        g[i] = GreyOf(col[i]);
      }
    }
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < ww; ++x) {
      int best = Max ? 0 : 255;
      size_t at = size_t(y) * ww + x;
      for (int dy = -W; dy <= W; ++dy)
        for (int dx = -W; dx <= W; ++dx) {
          const size_t i = size_t(std::clamp(y + dy, 0, hh - 1)) * ww + size_t(std::clamp(x + dx, 0, ww - 1));
          if (Max ? g[i] > best : g[i] < best) {
            best = g[i];
            at = i;
          }
        }
      if (bits)
        b.SetPixels_ie1g(x1 + x, y1 + y, g[at] != 0);
      else
        b.SetPixels_ie24RGB(x1 + x, y1 + y, col[at]);
    }
}

void ReferenceMorph(TIEBitmap& b, int W, int op, int x1, int y1, int x2, int y2) {
  if (W < 0 || op < 0 || op > 3) return;
  x2 = std::min(x2, b.Width());
  y2 = std::min(y2, b.Height());
  if (x2 <= x1 || y2 <= y1) return;
  const bool order[4][2] = {{true, true}, {false, false}, {false, true}, {true, false}};
  for (int pass = 0; pass < (op < 2 ? 1 : 2); ++pass) ReferencePass(b, W, order[op][pass], x1, y1, x2, y2);
}

// Colours drawn from a small palette with several colours per grey level, so equal greys of different
// colours sit side by side; Levels 2 makes a black-and-white picture.
std::unique_ptr<TIEBitmap> Fixture(int w, int h, int levels, TIEPixelFormat pf, uint32_t seed) {
  std::mt19937 rng(seed);
  auto b = std::make_unique<TIEBitmap>(w, h, pf);
  // Pairs of colours sharing one grey: (r, g, b) and a second with the same (21 r + 71 g + 8 b) / 100.
  const std::vector<TRGB> palette = {Rgb(0, 0, 0),      Rgb(0, 0, 12),     Rgb(100, 0, 0),  Rgb(0, 30, 0),
                                     Rgb(200, 200, 200), Rgb(255, 180, 0), Rgb(0, 255, 255), Rgb(255, 255, 255),
                                     Rgb(10, 250, 0),    Rgb(255, 0, 255)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = int(rng() % uint32_t(levels));
      if (pf == ie1g)
        b->SetPixels_ie1g(x, y, v != 0);
      else
        b->SetPixels_ie24RGB(x, y, palette[size_t(v) % palette.size()]);
    }
  return b;
}

// The pixels as bytes: three per colour pixel, one per bit of a 1-bit picture.
std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      if (b.PixelFormat() == ie1g) {
        v.push_back(b.GetPixels_ie1g(x, y));
      } else {
        const TRGB p = b.GetPixels_ie24RGB(x, y);
        v.insert(v.end(), {p.r, p.g, p.b});
      }
    }
  return v;
}

struct TMorphRefCase {
  int w, h, levels;
  TIEPixelFormat pf;
  int window, op;
  int x1, y1, x2, y2;  // x2, y2 may lie beyond the picture
};
void PrintTo(const TMorphRefCase& c, std::ostream* os) {
  *os << c.w << "x" << c.h << (c.pf == ie1g ? " bits" : " rgb") << " window " << c.window << " op " << c.op;
}
std::string CaseName(const testing::TestParamInfo<TMorphRefCase>& i) {
  const auto& c = i.param;
  return std::to_string(c.w) + "x" + std::to_string(c.h) + (c.pf == ie1g ? "_bits" : "_rgb") + "_levels" +
         std::to_string(c.levels) + "_window" + std::to_string(c.window) + "_op" + std::to_string(c.op) + "_rect" +
         std::to_string(c.x1) + "_" + std::to_string(c.y1) + "_" + std::to_string(c.x2) + "_" + std::to_string(c.y2);
}

class MorphologyMatchesTheWindowScan : public testing::TestWithParam<TMorphRefCase> {};

std::vector<TMorphRefCase> Cases() {
  std::vector<TMorphRefCase> v;
  for (int op = 0; op < 4; ++op) {
    for (int window : {1, 2, 3}) {
      v.push_back({37, 23, 3, ie24RGB, window, op, 0, 0, 37, 23});
      v.push_back({41, 19, 10, ie24RGB, window, op, 3, 2, 30, 90});
      v.push_back({43, 21, 2, ie1g, window, op, 5, 1, 40, 21});
    }
    v.push_back({70, 9, 4, ie24RGB, 5, op, 0, 0, 70, 9});     // window taller than the rectangle
    v.push_back({6, 40, 10, ie24RGB, 12, op, 0, 0, 6, 40});   // wider than the rectangle
    v.push_back({140, 2, 10, ie24RGB, 130, op, 0, 0, 140, 2});  // more than 255 window columns
    v.push_back({1, 1, 10, ie24RGB, 2, op, 0, 0, 1, 1});
    v.push_back({17, 13, 2, ie1g, 9, op, 0, 0, 17, 13});
    // Rows of several vector steps and a ragged end, the rectangle off the vector grid.
    v.push_back({150, 11, 3, ie24RGB, 1, op, 0, 0, 150, 11});
    v.push_back({203, 12, 10, ie24RGB, 3, op, 5, 1, 190, 12});
    v.push_back({197, 10, 2, ie1g, 2, op, 3, 0, 197, 10});
    // Row searches spanning 24, 64 (the widest a byte permute serves) and 66 columns.
    v.push_back({100, 9, 8, ie24RGB, 12, op, 2, 0, 99, 9});
    v.push_back({131, 7, 6, ie24RGB, 32, op, 0, 0, 131, 7});
    v.push_back({150, 5, 6, ie24RGB, 33, op, 0, 0, 150, 5});
    // Searches down 129 and 131 rows.
    v.push_back({9, 150, 6, ie24RGB, 64, op, 0, 0, 9, 150});
    v.push_back({9, 150, 6, ie24RGB, 65, op, 0, 0, 9, 150});
  }
  return v;
}

}  // namespace

TEST_P(MorphologyMatchesTheWindowScan, OnOneAndSeveralWorkersAndEveryVectorPath) {
  const TMorphRefCase c = GetParam();
  const uint32_t seed = uint32_t(c.w * 131 + c.h * 7 + c.window);
  auto want = Fixture(c.w, c.h, c.levels, c.pf, seed);
  ReferenceMorph(*want, c.window, c.op, c.x1, c.y1, c.x2, c.y2);
  for (int level = 0; level <= 3; ++level) {
    TIEVectorLevelScope vec(level);
    for (int workers : {1, 4}) {
      auto b = Fixture(c.w, c.h, c.levels, c.pf, seed);
      WithThreads(workers, [&] { IEMorphFilter(b.get(), c.window, c.op, c.x1, c.y1, c.x2, c.y2); });
      EXPECT_EQ(Bytes(*b), Bytes(*want)) << "vector level " << level << ", " << workers << " workers";
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Fixtures, MorphologyMatchesTheWindowScan, testing::ValuesIn(Cases()), CaseName);

TEST(MorphologyOrder, AllBlackWindowKeepsEachCentreColourUnderMaximum) {
  // Black and a very dark blue share grey 0: nothing beats the start value, so no colour moves.
  const TRGB K = Rgb(0, 0, 0), D = Rgb(0, 0, 12);
  auto b = Make24(4, 3, [&](int x, int y) { return (x + y) % 2 ? D : K; });
  const auto before = Pixels(*b);
  IEMorphFilter(b.get(), 1, 0, 0, 0, 4, 3);
  EXPECT_EQ(Pixels(*b), before);
}

TEST(MorphologyFileStore, PictureKeptInATemporaryFileGivesTheSamePixels) {
  auto want = Fixture(40, 30, 10, ie24RGB, 3);
  TIEBitmap file;
  file.SetMinFileSize(1);
  ASSERT_TRUE(file.Allocate(40, 30, ie24RGB));
  ASSERT_EQ(file.Location(), ieFile);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) file.SetPixels_ie24RGB(x, y, want->GetPixels_ie24RGB(x, y));
  ReferenceMorph(*want, 2, 3, 0, 0, 40, 30);
  IEMorphFilter(&file, 2, 3, 0, 0, 40, 30);
  EXPECT_EQ(Bytes(file), Bytes(*want));
}

TEST(MorphologyProgress, OneWorkerReportsEveryRowOfEveryPassInOrder) {
  // Rows may be visited in either order; the percentages still count the rows done, pass by pass.
  auto b = Fixture(20, 7, 10, ie24RGB, 9);
  std::vector<int> reports;
  WithThreads(1, [&] { IEMorphFilter(b.get(), 1, 3, 0, 0, 20, 7, [&](TObject*, int p) { reports.push_back(p); }); });
  EXPECT_EQ(reports, (std::vector<int>{7, 15, 23, 30, 38, 46, 53, 61, 69, 76, 84, 92, 100, 107}));
}

// Random colours under grey coefficients of several kinds (the last two outside 0 .. 100 or summing past
// 100, where the grey is clamped), rows of several vector steps and a ragged end.
struct TMorphCoefCase {
  int kr, kg, kb, window, op;
};
void PrintTo(const TMorphCoefCase& c, std::ostream* os) {
  *os << "grey " << c.kr << "/" << c.kg << "/" << c.kb << " window " << c.window << " op " << c.op;
}
class MorphologyUnderGreyCoefficients : public testing::TestWithParam<TMorphCoefCase> {};

TEST_P(MorphologyUnderGreyCoefficients, MatchesTheWindowScanOnEveryVectorPath) {
  const TMorphCoefCase c = GetParam();
  auto& s = IEGlobalSettings();
  const int saved[3] = {s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef};
  s.RedToGrayCoef = c.kr, s.GreenToGrayCoef = c.kg, s.BlueToGrayCoef = c.kb;
  std::mt19937 rng(uint32_t(c.kr * 7 + c.kg * 3 + c.kb + c.window));
  const int w = 517, h = 23;
  std::vector<TRGB> colours(size_t(w) * h);
  for (TRGB& p : colours) p = Rgb(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
  const auto make = [&] {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b->SetPixels_ie24RGB(x, y, colours[size_t(y) * w + x]);
    return b;
  };
  auto want = make();
  ReferenceMorph(*want, c.window, c.op, 0, 1, w, h);
  for (int level = 0; level <= 3; ++level) {
    TIEVectorLevelScope vec(level);
    for (int workers : {1, 3}) {
      auto b = make();
      WithThreads(workers, [&] { IEMorphFilter(b.get(), c.window, c.op, 0, 1, w, h); });
      EXPECT_EQ(Bytes(*b), Bytes(*want)) << "vector level " << level << ", " << workers << " workers";
    }
  }
  s.RedToGrayCoef = saved[0], s.GreenToGrayCoef = saved[1], s.BlueToGrayCoef = saved[2];
}
INSTANTIATE_TEST_SUITE_P(
    Coefficients, MorphologyUnderGreyCoefficients,
    testing::Values(TMorphCoefCase{21, 71, 8, 1, 0}, TMorphCoefCase{21, 71, 8, 3, 1}, TMorphCoefCase{21, 71, 8, 3, 2},
                    TMorphCoefCase{0, 0, 100, 1, 3}, TMorphCoefCase{100, 0, 0, 3, 0}, TMorphCoefCase{0, 100, 0, 2, 1},
                    TMorphCoefCase{33, 33, 34, 7, 0}, TMorphCoefCase{10, 20, 30, 1, 1}, TMorphCoefCase{0, 0, 0, 1, 0},
                    TMorphCoefCase{60, 60, 60, 1, 0}, TMorphCoefCase{-20, 110, 10, 3, 1}),
    [](const testing::TestParamInfo<TMorphCoefCase>& i) {
      const auto n = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
      return "grey" + n(i.param.kr) + "_" + n(i.param.kg) + "_" + n(i.param.kb) + "_window" +
             std::to_string(i.param.window) + "_op" + std::to_string(i.param.op);
    });
